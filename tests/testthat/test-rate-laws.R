# Models with custom propensities, and the checks of every expression text when
# vx_model() builds a model.

mm_model <- function(...) {
  vx_model(species = c(S = 100, E = 10, P = 0),
           reactions = c(conversion = "S -> P", decay = "P -> 0"),
           rates = c(NA, "d"), parameters = c(Vmax = 2, Km = 30, d = 0.1),
           propensities = c(conversion = "Vmax*E*S/(Km+S)"), ...)
}

test_that("a reaction with a propensity keeps it beside its equation", {
  m <- mm_model(name = "enzyme")
  expect_identical(m$reactions[[1]]$propensity, "Vmax*E*S/(Km+S)")
  expect_identical(m$reactions[[1]]$rate, NA_character_)
  expect_null(m$reactions[[2]]$propensity)
  expect_identical(capture.output(print(m))[-(1:13)], c(
    "Reactions:",
    "  conversion  S -> P  propensity Vmax*E*S/(Km+S)",
    "  decay       P -> 0  rate d"))
  # rates may be left out when every reaction has a propensity, also in a data frame
  a <- vx_model(c(X = 0), c(birth = "0 -> X", death = "X -> 0"), parameters = c(b = 5),
                propensities = c(death = "X/2", birth = "b"))
  expect_identical(vapply(a$reactions, `[[`, "", "propensity"), c("b", "X/2"))
  d <- vx_model(c(X = 0), data.frame(equation = c("0 -> X", "X -> 0"), rate = c(5, NA),
                                     propensity = c(NA, "X/2")))
  expect_identical(d$reactions[[2]]$propensity, "X/2")
  expect_identical(d$reactions[[1]]$rate, "5")
  # order is a matter of mass action only
  expect_identical(vx_model(c(A = 9), "4 A -> 0", propensities = c(R1 = "A^4"))$reactions[[1]]$equation,
                   "4 A -> 0")
})

test_that("a run of a model with custom propensities is refused clearly", {
  expect_error(vx_single(mm_model(), end_time = 1, quiet = TRUE),
               "reaction 'conversion' has a custom propensity", fixed = TRUE)
})

test_that("every expression text is checked when the model is built", {
  cases <- list(
    list(quote(vx_model(c(X = 0), c(birth = "0 -> X"), "k_bith", parameters = c(k_birth = 1))),
         "rate of reaction 'birth' (\"0 -> X\"): unknown identifier 'k_bith' at position 1 of \"k_bith\" (no parameter has this name and no species either; did you mean 'k_birth'?)"),
    list(quote(vx_model(c(S = 1), c(conversion = "S -> 0"), "Vmax*S/(Km+S)", parameters = c(Vmax = 1, Km = 2))),
         "rate of reaction 'conversion' (\"S -> 0\"): 'S' at position 6 of \"Vmax*S/(Km+S)\" is a species; a mass-action rate is a constant of numbers and parameters -- give a rate law that depends on species in 'propensities' instead"),
    list(quote(vx_model(c(S = 1), c(c = "S -> 0"), propensities = c(c = "Vmax*S/(Km+Sx)"), parameters = c(Vmax = 1, Km = 2))),
         "propensity of reaction 'c' (\"S -> 0\"): unknown identifier 'Sx' at position 12 of \"Vmax*S/(Km+Sx)\" (no species or parameter has this name; did you mean 'S'?)"),
    list(quote(vx_model(c(S = 1), c(c = "S -> 0"), propensities = c(c = "V*S/(K+S"), parameters = c(V = 1, K = 2))),
         "propensity of reaction 'c' (\"S -> 0\"): '(' is never closed at position 5 of \"V*S/(K+S\""),
    list(quote(vx_model(c(S = 1), c(c = "S -> 0"), propensities = c(c = "hill(S, 2)"))),
         "propensity of reaction 'c' (\"S -> 0\"): hill() takes 3 arguments, not 2 at position 1 of \"hill(S, 2)\""),
    list(quote(vx_model(c(S = 1), c(c = "S -> 0"), 1, propensities = c(c = "S"))),
         "reaction 'c' (\"S -> 0\") has both a rate and a propensity; set its rate to NA"),
    list(quote(vx_model(c(S = 1), c(c = "S -> 0"), propensities = c(d = "S"))),
         "a propensity is given for reaction 'd', but the model has no reaction of that name"),
    list(quote(vx_model(c(S = 1), c(c = "S -> 0", d = "0 -> S"), propensities = c(d = "1"))),
         "reaction 'c' has neither a rate nor a propensity"),
    list(quote(vx_model(c(S = 1), c(c = "S -> 0"), NA)),
         "rate of reaction 'c' (\"S -> 0\") is missing: give a rate constant or a propensity"),
    list(quote(vx_model(c(S = 1), c(c = "S -> 0"), propensities = 2)), "'propensities' must be a character vector"),
    list(quote(vx_model(c(S = "2*k"), "S -> 0", 1, parameters = c(k = "a", a = "k"))),
         "value of parameter 'k': parameters refer to each other in a loop ('k' -> 'a' -> 'k')"),
    list(quote(vx_model(c(S = 1), "S -> 0", 1, parameters = c(k = "S/2"))),
         "value of parameter 'k': 'S' at position 1 of \"S/2\" is a species; parameter values may use only numbers and parameters"),
    list(quote(vx_model(c(S = 1), "S -> 0", 1, parameters = c(k = "2*kk", kx = 1))),
         "value of parameter 'k': unknown identifier 'kk' at position 3 of \"2*kk\" (no parameter has this name and no species either; did you mean 'k'?)"),
    list(quote(vx_model(c(S = 1), "S -> 0", 1, parameters = c(k = "exp(800)"))),
         "value of parameter 'k': the value is not finite at position 1 of \"exp(800)\""),
    list(quote(vx_model(c(S = 1), "S -> 0", 1, parameters = c(k = "1/(2-2)"))),
         "value of parameter 'k': division by zero at position 2 of \"1/(2-2)\""),
    list(quote(vx_model(c(S = "0-k"), "S -> 0", 1, parameters = c(k = 1))),
         "initial population of species 'S' is negative (-1, the value of \"0-k\")"),
    list(quote(vx_model(c(S = "n*(2"), "S -> 0", 1, parameters = c(n = 1))),
         "initial population of species 'S': '(' is never closed at position 3 of \"n*(2\""),
    list(quote(vx_model(c(S = 1), "S -> 0", "k*", parameters = c(k = 1))),
         "rate of reaction 'R1' (\"S -> 0\"): an operand is missing at the end at position 2 of \"k*\""),
    list(quote(vx_model(c(S = 1), "S -> 0", "0-k", parameters = c(k = 1))),
         "rate of reaction 'R1' (\"S -> 0\") is negative (-1, the value of \"0-k\")"),
    list(quote(vx_model(c(S = 1), "4 S -> 0", 1)),
         "reaction 'R1' (\"4 S -> 0\"): the reaction has order 4; mass-action reactions of order above 3 are not supported (write its rate law in 'propensities')"))
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, info = deparse(case[[1]]))
  }
})

test_that("texts the simulator's evaluator accepts are still accepted", {
  m <- vx_model(species = c(A = "2*j", B = "1 000", C = "max(k,3)%2"),
                reactions = c("A -> B", "B -> 0", "0 -> C", "C -> A"),
                rates = c("-k^2", "2^-1", "1e-5*j", "exp(-1)*2--3"),
                parameters = c(k = "-2", j = "k*k", z = "j"))
  # and the simulator runs them
  r <- vx_single(m, end_time = 0.01, quiet = TRUE)
  expect_identical(unname(unlist(r[1, c("A", "B", "C")])), c(8, 1000, 1))
})

test_that("networks can be given as stoichiometry matrices without equations", {
  net <- matrix(c(-1, 1, 0, -1), 2, byrow = TRUE, dimnames = list(c("conv", "deg"), c("A", "B")))
  expected <- vx_model(c(A = 10, B = 0), c(conv = "A -> B", deg = "B -> 0"), c(1, 2))
  for (given in list(net, t(net))) {
    m <- vx_model(c(A = 10, B = 0), given, c(1, 2))
    expect_identical(m$reactions, expected$reactions)
  }
  df <- vx_model(c(A = 10, B = 0), data.frame(name = c("conv", "deg"), A = c(-1, 0), B = c(1, -1), rate = c(1, 2)))
  expect_identical(df$reactions, expected$reactions)
  # reactants and products apart keep catalysts and autocatalysis
  two <- vx_model(c(A = 10, B = 0), list(reactants = rbind(c(1, 0), c(1, 1)), products = rbind(c(0, 1), c(2, 0))),
                  c(1, 2))
  expect_identical(vapply(two$reactions, `[[`, "", "equation"), c("A -> B", "A + B -> 2 A"))
  expect_error(vx_model(c(A = 1), matrix(0.5, 1, 1, dimnames = list(NULL, "A")), 1), "not a whole number")
  expect_error(vx_model(c(A = 1), matrix(1, 1, 1, dimnames = list(NULL, "Z")), 1),
               "has a column 'Z', which is not a declared species")
})

test_that("problems of a model are errors of class vx_model_error", {
  expect_error(vx_model(c(X = 0), "0 -> X", "k_bith", parameters = c(k_birth = 1)), "k_bith",
               class = "vx_model_error")
  expect_error(vx_model(c(X = 0), "0 -> Y", 1), "species 'Y' is not declared", class = "vx_model_error")
})
