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

test_that("rates, populations and parameter values read as R reads them", {
  m <- vx_model(species = c(A = "2*j", B = "1000", C = "max(k,3) %% 2", D = "2^3^2"),
                reactions = c("A -> B", "B -> 0", "0 -> C", "C -> A"),
                rates = c("(-k)^2", "2^-1", "1e-5*j", "exp(-1)*2--3"),
                parameters = c(k = "-2", j = "k*k", z = "j"))
  # and the simulator runs them
  r <- vx_single(m, end_time = 0.01, quiet = TRUE)
  expect_identical(unname(unlist(r[1, c("A", "B", "C", "D")])), c(8, 1000, 1, 512))
  # where the simulator's own evaluator read otherwise, R's reading holds
  expect_error(vx_model(c(A = 1), "A -> 0", "-k^2", parameters = c(k = 2)),
               "rate of reaction 'R1' (\"A -> 0\") is negative (-4, the value of \"-k^2\")", fixed = TRUE)
  expect_error(vx_model(c(A = "1 000"), "A -> 0", 1),
               "initial population of species 'A': unexpected '0' after a complete operand; an operator is missing at position 3 of \"1 000\"",
               fixed = TRUE)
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

test_that("sparse stoichiometry matrices give the model of their dense form", {
  skip_if_not_installed("Matrix")
  dense <- rbind(c(-1, 1, 0), c(0, -1, 0), c(2, 0, -1))
  dimnames(dense) <- list(c("conv", "deg", "make"), c("A", "B", "C"))
  expected <- vx_model(c(A = 10, B = 0, C = 1), dense, c(1, 2, 3))
  sparse <- Matrix::Matrix(dense, sparse = TRUE)
  for (given in list(sparse, Matrix::t(sparse), methods::as(sparse, "TsparseMatrix"))) {
    expect_identical(vx_model(c(A = 10, B = 0, C = 1), given, c(1, 2, 3)), expected)
  }
  # entries given twice in triplet form add up
  twice <- Matrix::sparseMatrix(i = c(1, 1, 1), j = c(1, 2, 2), x = c(-1, 1, 1), dims = c(1, 2),
                                dimnames = list(NULL, c("A", "B")))
  expect_identical(vx_model(c(A = 1, B = 0), twice, 1)$reactions[[1]]$equation, "A -> 2 B")
  # Matrix() makes a diagonal matrix of the reactants, which stores no entries
  two <- list(reactants = Matrix::Matrix(pmax(-dense, 0), sparse = TRUE), products = pmax(dense, 0))
  expect_s4_class(two$reactants, "diagonalMatrix")
  expect_identical(vx_model(c(A = 10, B = 0, C = 1), two, c(1, 2, 3))$reactions, expected$reactions)
  expect_error(vx_model(c(A = 1), Matrix::sparseMatrix(i = 1, j = 1, x = 0.5, dimnames = list(NULL, "A")), 1),
               "not a whole number")
})

test_that("problems of a model are errors of class vx_model_error", {
  expect_error(vx_model(c(X = 0), "0 -> X", "k_bith", parameters = c(k_birth = 1)), "k_bith",
               class = "vx_model_error")
  expect_error(vx_model(c(X = 0), "0 -> Y", 1), "species 'Y' is not declared", class = "vx_model_error")
})

# -- simulation of custom propensities ----------------------------------------

# |estimate - exact| within z standard errors
expect_close <- function(estimate, exact, se, z = 4.5, info = NULL) {
  expect_lt(abs(estimate - exact), z * se, label = sprintf("%s: |%g - %g| / %g", info, estimate, exact, se))
}

test_that("a birth-death process written as custom propensities agrees with its mass-action form", {
  # X(t) ~ Poisson(b/d (1 - exp(-d t))) from X(0) = 0
  custom <- vx_model(c(X = 0), c(birth = "0 -> X", death = "X -> 0"), parameters = c(b = 20, d = 2),
                     propensities = c(birth = "b", death = "d*X"))
  mass_action <- vx_model(c(X = 0), c(birth = "0 -> X", death = "X -> 0"), c("b", "d"),
                          parameters = c(b = 20, d = 2))
  n <- 4000
  m <- 10 * (1 - exp(-2 * 1))
  for (model in list(custom, mass_action)) {
    r <- vx_ensemble(model, end_time = 1, realizations = n, intervals = 1, threads = 2, seed = 3, quiet = TRUE)
    kind <- if (is.null(model$reactions[[1]]$propensity)) "mass action" else "custom"
    expect_close(r$means$X[2], m, sqrt(m / n), info = kind)
    expect_close(r$variances$X[2], m, sqrt((m + 2 * m^2) / n), info = kind)
  }
})

# Exact distribution at time t of a pure death chain from n0 with rates
# a(0..n0), by the matrix exponential of its generator.
death_chain <- function(n0, rate, t) {
  Q <- matrix(0, n0 + 1, n0 + 1)
  a <- vapply(0:n0, rate, 0)
  for (n in 1:n0) {
    Q[n + 1, n + 1] <- -a[n + 1]
    Q[n + 1, n] <- a[n + 1]
  }
  A <- Q * t
  k <- max(0, ceiling(log2(max(abs(A)))) + 1)
  A <- A / 2^k
  E <- diag(n0 + 1)
  term <- diag(n0 + 1)
  for (i in 1:20) {
    term <- term %*% A / i
    E <- E + term
  }
  for (i in seq_len(k)) E <- E %*% E
  p <- c(rep(0, n0), 1) %*% E
  c(mean = sum(p * (0:n0)), var = sum(p * (0:n0)^2) - sum(p * (0:n0))^2)
}

test_that("a Michaelis-Menten conversion by one enzyme matches its exact master equation", {
  kcat <- 3; Km <- 10; S0 <- 30; t <- 8
  model <- vx_model(c(S = S0, E = 1, P = 0), c(conversion = "S -> P"), parameters = c(kcat = kcat, Km = Km),
                    propensities = c(conversion = "kcat*E*S/(Km + S)"))
  exact <- death_chain(S0, function(n) kcat * n / (Km + n), t)
  n <- 4000
  r <- vx_ensemble(model, end_time = t, realizations = n, intervals = 1, threads = 2, seed = 11, quiet = TRUE)
  expect_close(r$means$S[2], exact[["mean"]], sqrt(exact[["var"]] / n), info = "mean")
  expect_close(r$variances$S[2], exact[["var"]], exact[["var"]] * sqrt(2 / n) * 1.5, info = "variance")
  # P mirrors S, E never changes
  expect_equal(r$means$S + r$means$P, rep(S0, 2))
  expect_equal(r$means$E, c(1, 1))
})

test_that("a Hill-repressed gene reaches the stationary mean of its master equation", {
  # birth b / (1 + (P/K)^h), death d P: the stationary distribution of the
  # birth-death chain follows pi(n + 1) / pi(n) = birth(n) / death(n + 1)
  b <- 40; K <- 15; h <- 3; d <- 1
  birth <- function(n) b / (1 + (n / K)^h)
  p <- cumprod(c(1, vapply(0:299, function(n) birth(n) / (d * (n + 1)), 0)))
  p <- p / sum(p)
  mean_ss <- sum(p * (0:300))
  var_ss <- sum(p * (0:300)^2) - mean_ss^2
  for (rate_law in c("b/(1 + (P/K)^h)", "b*(1 - hill(P, K, h))")) {
    model <- vx_model(c(P = 0), c(expression = "0 -> P", decay = "P -> 0"), c(NA, "d"),
                      parameters = c(b = b, K = K, h = h, d = d), propensities = c(expression = rate_law))
    n <- 3000
    r <- vx_ensemble(model, end_time = 12, realizations = n, intervals = 1, threads = 2, seed = 5, quiet = TRUE)
    expect_close(r$means$P[2], mean_ss, sqrt(var_ss / n), info = rate_law)
    expect_close(r$variances$P[2], var_ss, var_ss * sqrt(2 / n) * 2, info = rate_law)
  }
  # tau-leaping keeps the mean with its leap bound for general propensities
  r <- vx_tau_leaping(model, end_time = 12, realizations = n, intervals = 1, threads = 2, seed = 5, quiet = TRUE)
  expect_close(r$means$P[2], mean_ss, sqrt(var_ss / n), z = 6, info = "tau-leaping")
})

test_that("every exact method and tau-leaping follow a propensity that reads another reaction's species", {
  # Y is an immigration-death process (mass action); X is made at rate k Y
  # (custom), so X's propensity changes whenever Y does:
  #   E[Y(t)] = b/d (1 - exp(-d t)),  E[X(t)] = k b/d (t - (1 - exp(-d t))/d)
  b <- 10; d <- 1; k <- 0.5; t <- 3
  model <- vx_model(c(Y = 0, X = 0), c(immigration = "0 -> Y", death = "Y -> 0", making = "0 -> X"),
                    c("b", "d", NA), parameters = c(b = b, d = d, k = k), propensities = c(making = "k*Y"))
  ey <- b / d * (1 - exp(-d * t))
  ex <- k * b / d * (t - (1 - exp(-d * t)) / d)
  n <- 2000
  runs <- lapply(c(direct = "direct", optimized = "optimized", constant = "constant"), function(method) {
    vx_ensemble(model, end_time = t, realizations = n, intervals = 1, threads = 2, seed = 1, method = method,
                quiet = TRUE)
  })
  runs$tau <- vx_tau_leaping(model, end_time = t, realizations = n, intervals = 1, threads = 2, seed = 1,
                             quiet = TRUE)
  for (method in names(runs)) {
    r <- runs[[method]]
    expect_close(r$means$Y[2], ey, sqrt(r$variances$Y[2] / n), info = paste(method, "Y"))
    expect_close(r$means$X[2], ex, sqrt(r$variances$X[2] / n), info = paste(method, "X"))
  }
  # and one trajectory: X only grows while Y is present
  s <- vx_single(model, end_time = t, seed = 4, quiet = TRUE)
  expect_true(all(diff(s$X) >= 0))
  expect_identical(s$time[c(1, nrow(s))], c(0, t))
})

test_that("a propensity that turns negative or non-finite stops the run naming reaction, time and populations", {
  bad <- vx_model(c(X = 0, Y = 2), c(birth = "0 -> X"), propensities = c(birth = "3.5 - X + 0*Y"))
  pattern <- "^the propensity of reaction birth is -0\\.5, not a finite number of at least 0, at time [0-9.e-]+ with populations X = 4, Y = 2$"
  runs <- list(function() vx_ensemble(bad, end_time = 100, realizations = 3, threads = 1, quiet = TRUE),
               function() vx_tau_leaping(bad, end_time = 100, realizations = 3, threads = 1, quiet = TRUE),
               function() vx_single(bad, end_time = 100, quiet = TRUE))
  for (run in runs) {
    e <- expect_error(run(), class = "vx_error")
    expect_match(conditionMessage(e), pattern)
  }
  inf <- vx_model(c(X = 1), c(death = "X -> 0"), propensities = c(death = "1/(X-1)"))
  e <- expect_error(vx_ensemble(inf, end_time = 1, realizations = 1, threads = 1, quiet = TRUE), class = "vx_error")
  expect_match(conditionMessage(e), "propensity of reaction death is inf, not a finite number of at least 0, at time 0 with populations X = 1",
               fixed = TRUE)
})

test_that("equations parsed together read as each parsed alone", {
  eqs <- c("2 S1 -> S2", "S1 -> 0", "0 -> S2", " -> S2", "S2 ->", "S1+S2->x_1.a", "2S1 + S2 -> 3 x_1.a",
           "  S1   +   S1  ->  S2 ", "S1 + S2 + x_1.a -> 0", "S1 -> S1 + S2", "S2 + S1 -> 10 S1",
           "1.0 x_1.a -> _y", "1e1 S1 -> S2", "S1 + 2 S2 + S1 -> S1 + S1", "007 S1 -> 2_y")
  m <- vx_model(c(S1 = 1, S2 = 1, x_1.a = 1, `_y` = 1), eqs, propensities = setNames(rep("1", length(eqs)),
                                                                                    paste0("R", seq_along(eqs))))
  for (i in seq_along(eqs)) {
    one <- Vexmora2R:::parse_equation(eqs[i])
    expect_identical(m$reactions[[i]]$reactants, one$reactants, info = eqs[i])
    expect_identical(m$reactions[[i]]$products, one$products, info = eqs[i])
    expect_identical(m$reactions[[i]]$equation, Vexmora2R:::format_equation(one$reactants, one$products),
                     info = eqs[i])
  }
})
