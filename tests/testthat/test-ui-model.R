# Building reaction networks in R: equation parsing, checks with messages that
# name the culprit, printing and the conversion to the native list layout.

parse_equation <- Vexmora2R:::parse_equation
host_model_list <- Vexmora2R:::host_model_list

test_that("well-formed equations parse into reactant and product coefficients", {
  good <- list(
    list("2 S1 -> S2", c(S1 = 2L), c(S2 = 1L)),
    list("S1 -> 0", c(S1 = 1L), integer(0)),
    list("0 -> mRNA", integer(0), c(mRNA = 1L)),
    list(" -> mRNA", integer(0), c(mRNA = 1L)),
    list("mRNA ->", c(mRNA = 1L), integer(0)),
    list("A+B->C", c(A = 1L, B = 1L), c(C = 1L)),
    list("2A + B -> 3 C", c(A = 2L, B = 1L), c(C = 3L)),
    list("  A   +   A  ->  B ", c(A = 2L), c(B = 1L)),
    list("A + B + D -> 0", c(A = 1L, B = 1L, D = 1L), integer(0)),
    list("A -> A + B", c(A = 1L), c(A = 1L, B = 1L)),
    list("B + A -> 10 A", c(B = 1L, A = 1L), c(A = 10L)),
    list("1.0 x_1.a -> _y", c(x_1.a = 1L), c(`_y` = 1L))
  )
  for (case in good) {
    parsed <- parse_equation(case[[1]])
    expect_identical(parsed$reactants, case[[2]], info = case[[1]])
    expect_identical(parsed$products, case[[3]], info = case[[1]])
  }
})

test_that("malformed equations are refused with the reason", {
  bad <- rbind(
    c("S1 S2 -> S3", "cannot read the term 'S1 S2'"),
    c("A -> B -> C", "exactly one '->'"),
    c("A => B", "exactly one '->'"),
    c("", "exactly one '->'"),
    c("A <-> B", "reversible reactions must be written as two reactions"),
    c("A + -> B", "a '+' has no species"),
    c("A + B + -> C", "a '+' has no species"),
    c("A -> B +", "a '+' has no species"),
    c("A + 0 -> B", "'0' stands for an empty side"),
    c("->", "no species on either side"),
    c("0 -> 0", "no species on either side"),
    c("1.5 A -> B", "the coefficient 1.5 of A is not a whole number"),
    c("A -> 0.5 B", "the coefficient 0.5 of B is not a whole number"),
    c("-1 A -> B", "the coefficient -1 of A is negative"),
    c("0 A -> B", "the coefficient 0 of A is zero"),
    c("3000000000 A -> B", "is too large"),
    c("2 3 A -> B", "cannot read the term '2 3 A'"),
    c("A - B -> C", "cannot read the term 'A - B'"),
    c("7 -> A", "cannot read the term '7'"))
  for (i in seq_len(nrow(bad))) {
    expect_error(parse_equation(bad[i, 1]), bad[i, 2], fixed = TRUE, info = bad[i, 1])
  }
  expect_error(parse_equation(NA_character_), "single character string")
})

test_that("vx_model() reports the first faulty equation of many with parse_equation()'s reason", {
  # each faulty equation stands among valid ones, so the model's reader must
  # flag exactly the equations that parse_equation() refuses
  faulty <- c("S1 S2 -> S3", "A -> B -> C", "A => B", "", "A <-> B", "A <- B", "A + -> B", "+ A -> B", "A -> B +",
              "A ++ B -> C", "A + 0 -> B", "->", "0 -> 0", " 0 ->  ", "1.5 A -> B", "A -> 0.5 B", "-1 A -> B",
              "-A -> B", "0 A -> B", "00 A -> B", "3000000000 A -> B", "2147483648 A -> B", "2 3 A -> B", "A - B -> C",
              "7 -> A", "2*A -> B", "A -> B.", "A -> .B", "1e-1 A -> B", "A\t-> B C", "A -> \u00e9",
              "2000000000 A + 2000000000 A -> B", "A -> Z", "2 Z -> A")
  valid <- c("A -> B", "2 A + B -> 3 A", "0 -> A")
  for (eq in faulty) {
    reason <- tryCatch({
      p <- parse_equation(eq)
      undeclared <- setdiff(c(names(p$reactants), names(p$products)), c("A", "B"))
      sprintf("species '%s' is not declared", undeclared[1L])
    }, error = conditionMessage)
    expected <- sprintf("reaction 'R4' (\"%s\"): %s", eq, reason)
    expect_error(vx_model(c(A = 1, B = 1), c(valid, eq, valid), rep(1, 7)), expected, fixed = TRUE, info = eq)
  }
})

small_model <- function() {
  vx_model(species = c(S1 = 100, S2 = "2*k1"),
           parameters = list(k1 = 5, k2 = "k1/10"),
           reactions = c(dimerise = "2 S1 -> S2", "S2 -> 0", "0 -> S1", "S1 + S2 -> S2 + S2"),
           rates = list("k2", 0.25, 1e-5, "k1"),
           name = "small")
}

test_that("the host list holds exactly the layout the native reader expects", {
  expected <- list(
    parameters = list(c("k1", "5"), c("k2", "k1/10")),
    species = list(c("S1", "100"), c("S2", "2*k1")),
    reactions = list(
      list("dimerise", "k2", list(list("S1", 2L)), list(list("S2", 1L))),
      list("R2", "0.25", list(list("S2", 1L)), list()),
      list("R3", "1e-05", list(), list(list("S1", 1L))),
      list("R4", "k1", list(list("S1", 1L), list("S2", 1L)), list(list("S2", 2L)))))
  host <- host_model_list(small_model())
  expect_identical(host[1:2], expected[1:2])
  # the reactions go as columns, which the native reader reads as it reads
  # the entries
  expect_s3_class(host$reactions, "vx_reactions")
  records <- function(h) vx_hook("model_compile", model = h, variant = "dense", products = character())$records
  expect_identical(records(host), records(expected))
})

test_that("numbers become texts that read back to the same value", {
  values <- c(1e5, 1e-5, 0.1, 1 / 3, 123456789, 2^40 + 1, 0.30000000000000004, -2.5)
  m <- vx_model(species = c(A = 0), parameters = as.list(setNames(values, paste0("p", seq_along(values)))),
                reactions = "A -> 0", rates = 1)
  expect_identical(as.numeric(m$parameters$value), values)
  expect_identical(Vexmora2R:::number_text(1e5), "100000")
  expect_identical(Vexmora2R:::number_text(1e-5), "1e-05")
  expect_identical(Vexmora2R:::number_text(1e20), "1e+20")
})

test_that("model problems are reported with the reaction or species they concern", {
  cases <- list(
    list(quote(vx_model(c(A = 1), c(conv = "A -> B"), 1)), "reaction 'conv' (\"A -> B\"): species 'B' is not declared"),
    list(quote(vx_model(c(A = 1), "A ->> B", 1)), "reaction 'R1' (\"A ->> B\"): malformed equation"),
    list(quote(vx_model(c(A = 1), c(big = "4 A -> 0"), 1)), "reaction 'big' (\"4 A -> 0\"): the reaction has order 4"),
    list(quote(vx_model(c(A = 1, B = 1), "2 A + 2 B -> 0", 1)), "the reaction has order 4"),
    list(quote(vx_model(c(A = 1), "1.5 A -> 0", 1)), "reaction 'R1' (\"1.5 A -> 0\"): the coefficient 1.5 of A is not a whole number"),
    list(quote(vx_model(c(A = 1), "-2 A -> 0", 1)), "the coefficient -2 of A is negative"),
    list(quote(vx_model(c(A = 1, A = 2), "A -> 0", 1)), "species 'A' is declared twice"),
    list(quote(vx_model(c(A = 1), "A -> 0", "k", parameters = c(k = 1, k = 2))), "parameter 'k' is declared twice"),
    list(quote(vx_model(c(A = 1), "A -> 0", "A", parameters = c(A = 1))), "'A' names both a species and a parameter"),
    list(quote(vx_model(c(A = 1), c(r = "A -> 0", r = "0 -> A"), c(1, 1))), "reaction name 'r' is used twice"),
    list(quote(vx_model(c(A = 1.5), "A -> 0", 1)), "initial population of species 'A' is not a whole number (1.5)"),
    list(quote(vx_model(c(A = -1), "A -> 0", 1)), "initial population of species 'A' is negative (-1)"),
    list(quote(vx_model(c(A = NA_real_), "A -> 0", 1)), "initial population of species 'A' is not finite"),
    list(quote(vx_model(list(A = " "), "A -> 0", 1)), "initial population of species 'A' is an empty text"),
    list(quote(vx_model(list(A = c(1, 2)), "A -> 0", 1)), "initial population of species 'A' must be a single number"),
    list(quote(vx_model(c(A = 1), c(d = "A -> 0"), -1)), "rate of reaction 'd' (\"A -> 0\") is negative (-1)"),
    list(quote(vx_model(c(A = 1), c(d = "A -> 0"), Inf)), "rate of reaction 'd' (\"A -> 0\") is not finite"),
    list(quote(vx_model(c(A = 1), c(d = "A -> 0"), list(TRUE))), "rate of reaction 'd' (\"A -> 0\") must be a single number"),
    list(quote(vx_model(c(A = 1), "A -> 0", "k", parameters = c(k = Inf))), "value of parameter 'k' is not finite"),
    list(quote(vx_model(c(`2A` = 1), "0 -> B", 1)), "species name '2A' is not valid"),
    list(quote(vx_model(c(time = 1), "time -> 0", 1)), "species name 'time' is reserved"),
    list(quote(vx_model(c(A = 1), "A -> 0", "k.1", parameters = c(k.1 = 1))), "parameter name 'k.1' is not valid"),
    list(quote(vx_model(c(1, 2), "A -> 0", 1)), "every element of 'species' needs a name"),
    list(quote(vx_model(numeric(0), "A -> 0", 1)), "at least one species"),
    list(quote(vx_model(c(A = 1), c("A -> 0", "0 -> A"), 1)),
         "2 reactions but 1 rate: no rate for reaction 'R2' (unnamed rates go by position"),
    list(quote(vx_model(c(A = 1), c(d = "A -> 0"), c(1, 2, 3))), "1 reaction but 3 rates: rates 2 to 3 have no reaction"),
    list(quote(vx_model(c(A = 1), c(conv = "A -> b"), 1)), "species 'b' is not declared; did you mean 'A'?"),
    list(quote(vx_model(c(A = 1), c(d = "A -> 0"), 1, events = vx_event("t > 1", a = "2"))),
         "event 'event1' assigns 'a', which is neither a species nor a parameter; did you mean 'A'?"),
    list(quote(vx_model(c(A = 1), "A -> 0")), "'rates' must give one rate for every reaction"),
    list(quote(vx_model(c(A = 1), list("A -> 0"), 1)), "'reactions' must be a character vector"),
    list(quote(vx_model(c(A = 1), "A -> 0", 1, name = "")), "'name' must be a single non-empty character string"),
    list(quote(vx_model(c(A = 1), "A -> 0", 1, end_time = 0)), "'end_time' must be greater than 0"))
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, info = deparse(case[[1]]))
  }
})

test_that("messages quote at most 200 characters of a long equation or expression", {
  species <- setNames(rep(1, 60), sprintf("S%02d", 1:60))
  long <- paste(names(species), collapse = " + ")
  quoted <- function(text) sprintf("\"%s... (%d characters)\"", substr(text, 1, 200), nchar(text))
  equation <- paste(long, "-> Q")
  constants <- paste(rep("k", 100), collapse = " * ")
  rate <- paste(constants, "+ k_bith")
  propensity <- paste0("(", long)
  cases <- list(
    list(quote(vx_model(species, c(r = equation), 1)),
         sprintf("reaction 'r' (%s): species 'Q' is not declared", quoted(equation))),
    list(quote(vx_model(species, c(r = "S01 -> 0"), rate, parameters = c(k = 1))),
         sprintf("unknown identifier 'k_bith' at position %d of %s", nchar(constants) + 4, quoted(rate))),
    list(quote(vx_model(species, c(r = "S01 -> 0"), propensities = c(r = propensity))), quoted(propensity)))
  for (case in cases) {
    e <- expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, info = deparse(case[[1]]))
    expect_lt(nchar(conditionMessage(e)), 500)
  }
})

test_that("named rates are matched to reactions by name, unnamed ones by position", {
  reactions <- c(birth = "0 -> X", death = "X -> 0")
  rates_of <- function(m) vapply(m$reactions, function(r) r$rate %||% NA_character_, "")
  cases <- list(
    list(c(death = "1", birth = "10"), c("10", "1")),
    list(c(death = 1, birth = 10), c("10", "1")),
    list(list(death = "k", birth = 10), c("10", "k")),
    list(c("10", "1"), c("10", "1")),
    list(list(10, "k"), c("10", "k")))
  for (case in cases) {
    m <- vx_model(c(X = 0), reactions, case[[1]], parameters = c(k = 1))
    expect_identical(rates_of(m), case[[2]], info = deparse(case[[1]]))
  }
  # reactions with a propensity may be left out of named rates
  m <- vx_model(c(X = 0), c(reactions, cap = "X -> 0"), c(death = 1, birth = 10),
                propensities = c(cap = "X^2/100"))
  expect_identical(rates_of(m)[1:2], c("10", "1"))
  expect_identical(m$reactions[[3]]$propensity, "X^2/100")
  # propensities go by name too, or one per reaction by position
  positional <- vx_model(c(X = 0), c(reactions, cap = "X -> 0"), c(10, 1, NA),
                         propensities = c(NA, NA, "X^2/100"))
  expect_identical(host_model_list(positional), host_model_list(m))
  expect_error(vx_model(c(X = 0), c(reactions, cap = "X -> 0"), c(death = 1, birth = 10),
                        propensities = c(caps = "X^2/100")),
               "reaction 'caps', but the model has no reaction of that name; did you mean 'cap'?", fixed = TRUE)
  # generated names can be used too
  m <- vx_model(c(X = 0), c("0 -> X", "X -> 0"), c(R2 = 1, R1 = 5))
  expect_identical(rates_of(m), c("5", "1"))

  refusals <- list(
    list(c(death = 1, brith = 10), "'rates' names reaction 'brith', which the model does not have; did you mean 'birth'?"),
    list(c(death = 1, x = 2, y = 3), "'rates' names reactions 'x' and 'y', which the model does not have"),
    list(c(death = 1), "'rates' gives no rate for reaction 'birth'"),
    list(c(death = 1, 2), "either every element of 'rates' is named after its reaction or none is"),
    list(c(death = 1, death = 2), "reaction 'death' is given two rates"))
  for (case in refusals) {
    expect_error(vx_model(c(X = 0), reactions, case[[1]]), case[[2]], fixed = TRUE, class = "vx_model_error",
                 info = deparse(case[[1]]))
  }
})

test_that("print counts in the singular for one", {
  out <- capture.output(print(vx_model(c(X = 0), c(birth = "0 -> X"), 1)))
  expect_identical(out[2], "1 species, 1 reaction, 0 parameters")
  out <- capture.output(print(vx_model(c(X = 0), c(birth = "0 -> X"), "k", parameters = c(k = 1))))
  expect_identical(out[2], "1 species, 1 reaction, 1 parameter")
})

test_that("reaction names are generated only where none is given, never clashing", {
  m <- vx_model(c(A = 1), c(R2 = "A -> 0", "0 -> A", "2 A -> 0", R1 = "2 A -> A"), c(1, 2, 3, 4))
  # the second reaction would be R2, which is taken; R3 is free
  expect_identical(vapply(m$reactions, `[[`, "", "name"), c("R2", "R2_2", "R3", "R1"))
})

test_that("reactions can also come as a data frame", {
  m <- vx_model(c(A = 5),
                data.frame(equation = c("0 -> A", "A -> 0"), rate = c("1", "k"), name = c("in", "out")),
                parameters = c(k = 0.5))
  expect_identical(as.list(m$reactions),
                   list(list(name = "in", equation = "0 -> A", rate = "1", reactants = integer(0), products = c(A = 1L)),
                        list(name = "out", equation = "A -> 0", rate = "k", reactants = c(A = 1L),
                             products = integer(0))))
  expect_error(vx_model(c(A = 5), data.frame(equation = "A -> 0"), NULL), "columns 'equation' and 'rate'")
})

test_that("print shows the network as equations", {
  out <- capture.output(print(small_model()))
  expect_identical(out, c(
    "Vexmora2R reaction network: small",
    "2 species, 4 reactions, 2 parameters",
    "",
    "Species (initial population):",
    "  S1 = 100",
    "  S2 = 2*k1",
    "",
    "Parameters:",
    "  k1 = 5",
    "  k2 = k1/10",
    "",
    "Reactions:",
    "  dimerise  2 S1 -> S2       rate k2",
    "  R2        S2 -> 0          rate 0.25",
    "  R3        0 -> S1          rate 1e-05",
    "  R4        S1 + S2 -> 2 S2  rate k1"))
})

test_that("print shows the head of a large model and counts the rest; n = Inf shows all", {
  # a chain A1 -> A2 -> ... -> A25: 25 species, 24 reactions, 21 parameters
  species <- stats::setNames(c(5, rep(0, 24)), paste0("A", 1:25))
  parameters <- stats::setNames(c(1, seq_len(20) / 10), c("k", paste0("p", 1:20)))
  m <- vx_model(species, sprintf("A%d -> A%d", 1:24, 2:25), rep("k", 24), parameters = parameters)
  out <- capture.output(print(m))
  shown <- function(prefix) grep(prefix, out, value = TRUE)
  expect_identical(shown("^  A[0-9]+ += "), sprintf("  A%-2d = %s", 1:10, c(5, rep(0, 9))))
  expect_identical(shown("^  p[0-9]+ = |^  k "), c("  k  = 1", sprintf("  p%d = %s", 1:9, (1:9) / 10)))
  expect_length(shown(" -> "), 10L)
  expect_identical(shown("# \\.\\.\\."), c("  # ... 15 more species (print(x, n = Inf) shows all)",
                                          "  # ... 11 more parameters (print(x, n = Inf) shows all)",
                                          "  # ... 14 more reactions (print(x, n = Inf) shows all)"))
  all <- capture.output(print(m, n = Inf))
  expect_length(grep(" -> ", all), 24L)
  expect_length(grep("^  A[0-9]+ += ", all), 25L)
  expect_false(any(grepl("more", all)))
  # n names how many of each part; one left out is counted in the singular
  three <- capture.output(print(m, n = 23))
  expect_true("  # ... 1 more reaction (print(x, n = Inf) shows all)" %in% three)
  expect_identical(capture.output(print(small_model(), n = Inf)), capture.output(print(small_model())))
  for (bad in list(-1, 2.5, NA, "all")) {
    expect_error(print(m, n = bad), "'n' must be one whole number of entries to print, or Inf for all",
                 class = "vx_settings_error")
  }
})

test_that("the shipped models build and reach the native layout", {
  models <- list(vx_dimerisation(), vx_immigration_death(), vx_schlogl(),
                 vx_lotka_volterra(), vx_autoregulation(), vx_sir(), vx_seir(), vx_vilar_oscillator(),
                 vx_telegraph())
  for (m in models) {
    expect_s3_class(m, "vx_model")
    host <- host_model_list(m)
    expect_length(host, 3L)
    expect_true(is.finite(m$end_time))
  }
  # propensity forms depend on the written coefficients: Schloegl's 2 X -> 3 X
  expect_identical(vx_schlogl()$reactions[[1]],
                   list(name = "autocatalysis", equation = "2 X -> 3 X", rate = "c1*A", reactants = c(X = 2L),
                        products = c(X = 3L)))
  expect_identical(vx_immigration_death(X = 3, immigration = 2)$species$value, "3")
  expect_identical(vx_immigration_death(X = 3, immigration = 2)$parameters$value, c("2", "1"))
})
