# Building large models: the equations' species found by name among many,
# the values and rates that are one number or one parameter's name read
# without compiling them, and the texts of runs of one number.

test_that("equations name their species by position among the declared ones, in any order", {
  set.seed(3)
  species <- sample(c(paste0("X", 1:300), paste0("Y.", 1:300), "_z"))
  ring <- paste0("X", 1:300)
  cases <- list(
    # in order: every species after the one named two terms before
    lattice = paste(ring, "->", c(ring[-1], ring[1])),
    isomer = c(paste0("X", 1:300, " -> Y.", 1:300), paste0("Y.", 1:300, " -> X", 1:300)),
    shuffled = paste(sample(species, 400, TRUE), "+", sample(species, 400, TRUE), "->", sample(species, 400, TRUE)),
    reversed = paste(rev(ring), "-> 2", rev(species)[1:300]))
  for (case in names(cases)) {
    eq <- cases[[case]]
    tab <- Vexmora2R:::read_equations(eq, species)
    expect_false(any(tab$bad), info = case)
    expected <- lapply(eq, parse_equation)
    expect_identical(tab$species, match(unlist(lapply(expected, function(p) c(names(p$reactants), names(p$products)))),
                                        species), info = case)
    expect_identical(tab$reaction, rep(seq_along(eq), vapply(expected, function(p) length(c(p$reactants, p$products)),
                                                             0L)), info = case)
  }
  # an equation that names an undeclared species is faulty and loses its
  # terms; the others keep theirs, even where the unknown name follows in order
  tab <- Vexmora2R:::read_equations(c("X1 -> X2", "X2 -> X3", "X3 -> X301", "X301 -> X1", "X1 -> _z"), species)
  expect_identical(tab$bad, c(FALSE, FALSE, TRUE, TRUE, FALSE))
  expect_identical(tab$reaction, c(1L, 1L, 2L, 2L, 5L, 5L))
  expect_identical(tab$species, match(c("X1", "X2", "X2", "X3", "X1", "_z"), species))
  # a name declared twice is found at its first position, in order or not
  twice <- c("A", "B", "A", "C", "B")
  tab <- Vexmora2R:::read_equations(c("A -> B", "C -> A", "B -> C"), twice)
  expect_identical(tab$species, c(1L, 2L, 4L, 1L, 2L, 4L))
})

test_that("a value or rate that is one number or one parameter's name is what compiling it gives", {
  # each text beside the same text in parentheses, which takes the compiler's
  # general path: values, drawn flags and the rates that read drawn ones agree
  check <- function(species_values, parameter_values, rates) {
    .Call("Vexmora2R_checkModelExpressions", paste0("S", seq_along(species_values)), species_values,
          names(parameter_values), unname(parameter_values), rates, rep(NA_character_, length(rates)),
          PACKAGE = "Vexmora2R")
  }
  wrap <- function(x) paste0("(", x, ")")
  numbers <- c("0", "7", "1.", ".5", "1e5", "1E-3", "2.5e+2", "0.1", "00012", "123456789012345678901234567890",
               "0.30000000000000004", "4.9406564584124654e-324")
  parameters <- c(a = "2", b = "a", c = "rgamma(2, 0.5)", d = "c", e = "b", pi = "3", f = "1e-300")
  species <- c(numbers, "a", "b", "e", "pi", "f", "d")
  rates <- c(numbers, "a", "e", "f", "pi", "b", "d", "c", "a", "b")
  plain <- check(species, parameters, rates)
  general <- check(wrap(species), setNames(wrap(parameters), names(parameters)), wrap(rates))
  expect_identical(plain$where, "")
  keep <- c("parameters", "populations", "rates", "drawn_parameters", "drawn_species", "drawn_rates")
  expect_identical(plain[keep], general[keep])
  expect_identical(plain$populations[seq_along(numbers)], as.numeric(numbers))
  expect_identical(plain$drawn_species, species == "d")
  expect_identical(plain$drawn_rates, rates %in% c("c", "d"))
  # texts of that form that are faulty give the compiler's messages
  refused <- list(
    list(rates = "S1", where = "rate",
         message = ": 'S1' at position 1 of \"S1\" is a species; a mass-action rate is a constant of numbers and parameters -- give a rate law that depends on species in 'propensities' instead"),
    list(rates = "k2", where = "rate",
         message = ": unknown identifier 'k2' at position 1 of \"k2\" (no parameter has this name and no species either; did you mean 'k1'?)"),
    list(rates = "1e400", where = "rate", message = " is not finite (the value of \"1e400\")"),
    list(species = "S1", where = "species",
         message = ": 'S1' at position 1 of \"S1\" is a species; initial populations may use only numbers and parameters"))
  for (r in refused) {
    res <- check(r$species %||% "1", c(k1 = "1"), r$rates %||% "1")
    expect_identical(res[c("where", "index", "message")], list(where = r$where, index = 1L, message = r$message),
                     info = r$message)
  }
})

test_that("numbers become texts one by one, runs of one value and signed zeros included", {
  x <- c(0, -0, -0, 0, 0.1, 0.1, 0.1, 1 / 3, 1e5, 1e5, -2.5, 0.30000000000000004, 0.30000000000000004)
  expect_identical(Vexmora2R:::number_texts(x), vapply(x, Vexmora2R:::number_text, ""))
  expect_identical(Vexmora2R:::number_texts(x)[1:4], c("0", "-0", "-0", "0"))
})
