# The equation reader on the texts where reading is subtle: coefficients with
# a decimal point or an exponent (and a split between coefficient and name
# that is not obvious), kinds of white space, characters outside ASCII.  One
# reader serves parse_equation() and vx_model()'s reading of many equations
# at once; both must agree on each text.

test_that("subtle equations read the same alone and among many", {
  good <- list(
    list("2.0 A -> B", c(A = 2L), c(B = 1L)),
    list("2. A -> 1e0B", c(A = 2L), c(B = 1L)),
    list("0 -> .5e1 A", integer(0), c(A = 5L)),
    list("B -> 2e1A", c(B = 1L), c(A = 20L)),      # the longest coefficient that leaves a name
    list("2e1 -> A", c(e1 = 2L), c(A = 1L)),       # "2e1" alone leaves no name: 2 of e1
    list("B -> 1E1 A + 10e-1e1", c(B = 1L), c(A = 10L, e1 = 1L)),  # 10e-1 of e1
    list("2\vA +\nB\t->\rB", c(A = 2L, B = 1L), c(B = 1L)),
    list("0 -> 2147483647 A", integer(0), c(A = 2147483647L)))
  species <- c(A = 1, B = 1, e1 = 1)
  for (case in good) {
    parsed <- Vexmora2R:::parse_equation(case[[1]])
    expect_identical(parsed, list(reactants = case[[2]], products = case[[3]]), info = case[[1]])
    m <- vx_model(species, c("A -> B", case[[1]]), c(1, 1))
    expect_identical(m$reactions[[2]]$reactants, case[[2]], info = case[[1]])
    expect_identical(m$reactions[[2]]$products, case[[3]], info = case[[1]])
  }
  bad <- rbind(
    c("5e-1 A -> B", "the coefficient 5e-1 of A is not a whole number"),
    c("-0 A -> B", "the coefficient -0 of A is zero; leave the species out instead"),
    c("1e400 A -> B", "the coefficient 1e400 of A is too large"),
    c("1e-400 A -> B", "the coefficient 1e-400 of A is zero; leave the species out instead"),
    c("2147483647 A + A -> B", "the coefficients of A add up to more than 2147483647"),
    c("A -> \u00e9 + B", "malformed equation: cannot read the term '\u00e9'"),
    c("2\u00a0A -> B", "malformed equation: cannot read the term '2\u00a0A'"),
    c("A +\v -> B", "malformed equation: cannot read the term '\v'"),
    c("A + -> 0.5 B", "malformed equation: a '+' has no species on one side"),
    c("1..5 A -> B", "malformed equation: cannot read the term '1..5 A'"))
  for (i in seq_len(nrow(bad))) {
    expect_error(Vexmora2R:::parse_equation(bad[i, 1]), bad[i, 2], fixed = TRUE, info = bad[i, 1])
    expect_error(vx_model(species, c("A -> B", bad[i, 1]), c(1, 1)),
                 sprintf("reaction 'R2' (\"%s\"): %s", bad[i, 1], bad[i, 2]), fixed = TRUE, info = bad[i, 1])
  }
})

test_that("equations in another encoding are read as their UTF-8 text", {
  latin <- iconv("A -> \u00e9", "UTF-8", "latin1")
  Encoding(latin) <- "latin1"
  expect_error(Vexmora2R:::parse_equation(latin), "cannot read the term '\u00e9'", fixed = TRUE)
  latin <- iconv("2 A -> B", "UTF-8", "latin1")
  expect_identical(Vexmora2R:::parse_equation(latin)$reactants, c(A = 2L))
})
