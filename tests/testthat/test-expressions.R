# The one expression language of every text in a model: R's grammar and R's
# values for rates, parameter values, initial populations, propensities and
# observables; derivatives, the species read, and messages for bad texts.

compiled <- function(text, kind = "propensity", species = c(S = 10, E = 2, P = 0),
                     parameters = c(k = 2, Km = 5, n = 2), time = 3) {
  .Call("Vexmora2R_evaluateExpression", text, kind, names(species), as.numeric(species),
        names(parameters), as.numeric(parameters), time, PACKAGE = "Vexmora2R")
}

# R's own value of a text, with the package's functions and the variables bound
r_value <- function(text, values = c(S = 10, E = 2, P = 0, k = 2, Km = 5, n = 2), time = 3) {
  env <- list2env(c(as.list(values), list(t = time, pow = function(x, y) x^y,
                                          hill = function(x, K, n) x^n / (K^n + x^n),
                                          mm = function(x, K) x / (K + x))),
                  parent = baseenv())
  as.numeric(suppressWarnings(eval(str2lang(text), env)))
}

# Texts without species (usable as rates, parameters and populations) and
# with them (propensities and observables).  Each is compared with R's value.
constant_texts <- c(
  # precedence and associativity as R reads them
  "2^3^2", "-2^2", "-2^2 + 5", "2^-1", "2^-1^2", "-2^-2", "2*-3", "2 - -3", "--2", "1---2", "-k^2", "(-k)^2",
  "10 - 4 - 3", "12/2/3", "2*3^2", "2 ** 3", "-2 %% 3", "7 %% -3", "-7 %/% 2", "7 %/% -2", "5.5 %% 2",
  "2 * 7 %% 4", "-7 %% 3 * 2", "1 + 2 > 2", "!0 + 1", "1 + !0 == 2", "!1 & 0", "0 | 1 & 0", "1 > 2 | 2 > 1",
  "1 < 2 && 2 < 3", "3 >= 3", "3 != 3", "-!0", "1.5e2 + .5 + 2E-1 + 1e+1", "0x1F + 2L", "k*Km - n",
  # functions
  "exp(1)", "log(10)", "log(8, 2)", "log(5, 0.5)", "log2(10)", "log10(1e-3)",
  "log1p(1e-10)", "expm1(1e-10)", "sqrt(2)", "abs(-3)", "sign(-2) + sign(0) + sign(5)", "floor(-2.5)",
  "ceiling(-2.5)", "round(0.5)", "round(1.5)", "round(2.5)", "round(-2.5)", "round(2.7)", "trunc(-2.7)",
  "sin(1)", "cos(2)", "tan(0.5)", "asin(0.5)", "acos(-0.3)", "atan(2)", "atan2(1, -2)", "sinh(1)", "cosh(1)",
  "tanh(0.3)", "gamma(5)", "gamma(0.5)", "gamma(-1.5)", "gamma(30)", "lgamma(100)", "lgamma(0.5)",
  "beta(2, 3)", "beta(0.5, 0.5)", "beta(100, 200)", "choose(10, 3)", "choose(50, 25)", "choose(5.5, 2)",
  "choose(-3, 2)", "choose(4, 7)", "choose(40, 35)", "factorial(6)", "factorial(20)", "min(3, k, 7)",
  "max(1, Km)", "min(4)", "ifelse(k > 1, 10, 20)", "ifelse(0, 1, 2)", "pow(2, 10)", "hill(k, Km, n)",
  "mm(k, Km)", "pi", "TRUE + FALSE", "k*(1 + sin(pi/2))")
species_texts <- c(
  "k*S", "k*S/(Km+S)", "E*k*S/(Km+S)", "hill(S, Km, n)", "hill(S, Km, 2.5)", "hill(S, E, n)",
  "mm(S, Km)", "mm(S, E)", "k/(1+(S/Km)^n)", "S^3", "S^-2", "S^0.5", "S^E", "S*S*S - S", "(S > 5) * k * S",
  "ifelse(S > 5, S, E)", "S %% 3 + S %/% 3", "choose(S, 2)", "factorial(E)", "min(S, E, 7)", "max(S, 2*E)",
  "!P", "S == 10 && E != 2", "S < 5 || E >= 2", "k*t", "exp(-t/Km)*S", "sqrt(S - 1) + log(S, E)")

test_that("every text has R's value as a propensity, with the species it reads", {
  for (text in c(constant_texts, species_texts)) {
    got <- compiled(text)
    expect_null(got$error, info = text)
    expect_equal(got$value, r_value(text), tolerance = 1e-13, info = text)
  }
  expect_identical(compiled("E*k*S/(Km+S)")$species, c(1, 2))
  expect_identical(compiled("S^E + P")$species, c(1, 2, 3))
  expect_identical(compiled("k*Km")$species, numeric(0))
  expect_true(compiled("k*t")$time)
  expect_false(compiled("k*S")$time)
})

test_that("NaN, Inf and R's NA logic come out as R gives them", {
  nonfinite <- c(
    "1/0", "-1/0", "0/0", "log(0)", "log(-1)", "sqrt(-1)", "exp(1000)", "gamma(0)", "gamma(-2)", "gamma(172)",
    "lgamma(0)", "lgamma(-3)", "factorial(-1)", "beta(0, 1)", "beta(-1, 2)", "5 %% 0", "-5 %% 0", "5 %/% 0",
    "-5 %/% 0", "0 %/% 0", "5 %% Inf", "-5 %% Inf", "Inf %% 5", "5 %/% Inf", "-5 %/% Inf", "Inf - Inf",
    "0^0", "0^-1", "(-0)^-1", "(-8)^(1/3)", "(-1)^Inf", "(-2)^Inf", "(-0.5)^-Inf", "(-Inf)^0.5", "(-Inf)^3",
    "(-Inf)^-1", "Inf^0", "NaN^0", "1^NaN", "2^Inf", "0.5^-Inf", "S^Inf",
    "min(5, sqrt(S - 20))", "max(NaN, 1)", "min(Inf, 3)", "max(-Inf, 3)",
    "NaN & 0", "0 & NaN", "NaN & 1", "NaN | 1", "1 | NaN", "NaN | 0", "NaN && 0", "NaN || 1", "!NaN",
    "NaN > 1", "NaN == NaN", "ifelse(NaN, 1, 2)", "ifelse(1, 2, NaN)", "sign(NaN)", "round(NaN)", "Inf * 0",
    "NA + 1", "choose(NaN, 2)", "atan2(0, -1)", "tan(pi/2)", "exp(-Inf)", "round(-0.5)", "-0 == 0")
  for (text in nonfinite) {
    got <- compiled(text)
    expect_null(got$error, info = text)
    want <- r_value(text)
    if (is.na(want)) expect_true(is.nan(got$value), info = text) else expect_identical(got$value, want, info = text)
  }
})

test_that("a text has the same value as a rate, parameter, population, propensity and observable", {
  values <- c(S = 10, E = 2, P = 0, k = 2, Km = 5, n = 2)
  run <- function(model, end_time) {
    vx_ensemble(model, end_time = end_time, realizations = 1, intervals = 4, keep = "trajectories", seed = 7,
                threads = 1, quiet = TRUE, progress = FALSE)$trajectories
  }
  build <- function(rate, propensity, population, parameter, observable) {
    vx_model(c(S = 10, E = 2, P = 0, W = 0, Z = 0, X = population),
             c(rated = "0 -> W", custom = "0 -> Z"), c(rate, NA),
             parameters = c(k = 2, Km = 5, n = 2, p = parameter), propensities = c(custom = propensity),
             observables = c(value = observable, parameter = "p"))
  }
  for (text in c(constant_texts, species_texts)) {
    want <- r_value(text, values, time = 0)
    if (!is.finite(want)) next
    reads_species <- text %in% species_texts
    timed <- compiled(text)$time
    wrapped <- sprintf("abs(%s)", text)
    as_population <- !reads_species && abs(want) <= 1e9
    written <- build(rate = if (reads_species) abs(want) else wrapped, propensity = wrapped,
                     population = if (as_population) sprintf("round(abs(%s) * 1000)", text) else "0",
                     parameter = if (reads_species) "0" else text, observable = text)
    numbers <- build(rate = abs(want), propensity = number_text(abs(want)),
                     population = if (as_population) round(abs(want) * 1000) else 0,
                     parameter = if (reads_species) 0 else want, observable = "0")
    end_time <- 10 / max(abs(want), 1e-3)
    a <- run(written, end_time)
    b <- run(numbers, end_time)
    # equal propensities draw the same events from the same stream
    if (!timed) {
      expect_identical(a$Z, b$Z, info = text)
      expect_identical(a$W, b$W, info = text)
    }
    expect_identical(a$X, b$X, info = text)
    expect_equal(a$value, vapply(a$time, function(time) r_value(text, values, time), 0), tolerance = 1e-13,
                 info = text)
    if (!reads_species) expect_equal(a$parameter, rep(want, nrow(a)), tolerance = 1e-13, info = text)
    if (reads_species) next
    # a model of mass-action reactions only, in an ensemble and as one trajectory
    written <- vx_model(c(W = if (as_population) sprintf("round(abs(%s) * 1000)", text) else "0"), c(rated = "0 -> W"),
                        wrapped, parameters = c(k = 2, Km = 5, n = 2))
    numbers <- vx_model(c(W = if (as_population) round(abs(want) * 1000) else 0), c(rated = "0 -> W"),
                        abs(want))
    expect_identical(run(written, end_time)$W, run(numbers, end_time)$W, info = text)
    single <- function(model) lapply(vx_single(model, end_time = end_time, seed = 3, quiet = TRUE), identity)
    expect_identical(single(written), single(numbers), info = text)
  }
})

test_that("a whole constant power, hill() and mm() compile to short programs with the written-out values", {
  # x^n with whole n by multiplication, hill and mm with constant K and n in one step after x
  expect_identical(compiled("S^3")$length, 2L)
  expect_identical(compiled("hill(S, Km, n)")$length, 3L)
  expect_identical(compiled("mm(S, Km)")$length, 2L)
  for (x in c(0, 1, 7, 123, 1e6)) {
    pop <- c(S = x, E = 2, P = 0)
    for (text in c("hill(S, Km, n)", "hill(S, Km, 4)", "hill(S, 40, 2.5)", "mm(S, Km)", "S^4", "S^-3", "S^17")) {
      expect_equal(compiled(text, species = pop)$value, r_value(text, c(pop, k = 2, Km = 5, n = 2)),
                   tolerance = 1e-14, info = paste(text, x))
    }
  }
  expect_identical(compiled("S^0", species = c(S = NaN, E = 2, P = 0))$value, 1)
})

test_that("constants are folded and parameters enter at full precision", {
  expect_identical(compiled("2*k + 3^2 - exp(0)")$length, 1L)
  expect_identical(compiled("k*S")$length, 1L)
  expect_identical(compiled("k*S*E/(Km + S)")$length, 5L)
  expect_identical(compiled("k*S*(S - 1)/2")$length, 4L)
  got <- compiled("k*S", parameters = c(k = 1.23456789012345, Km = 1, n = 1))
  expect_identical(got$value, 1.23456789012345 * 10)
  # a parameter or species named like a function is still a variable, and the function is still found
  expect_identical(compiled("beta*gamma(4)", parameters = c(beta = 3, gamma = 2))$value, 18)
  expect_identical(compiled("pi", parameters = c(pi = 3))$value, 3)
})

test_that("derivatives with respect to species match the rate laws' own", {
  x <- 10; e <- 2; K <- 5; n <- 2
  cases <- list(
    list("k*S*E", c(2 * e, 2 * x)),
    list("k*S/(Km+S)", 2 * K / (K + x)^2),
    list("hill(S, Km, n)", n * K^n * x^(n - 1) / (K^n + x^n)^2),
    list("hill(S, E, n)", c(n * e^n * x^(n - 1) / (e^n + x^n)^2, -n * e^(n - 1) * x^n / (e^n + x^n)^2)),
    list("mm(S, Km)", K / (K + x)^2),
    list("k/(1+(S/Km)^n)", -2 * (n / K) * (x / K)^(n - 1) / (1 + (x / K)^n)^2),
    list("exp(S/10) + log(E) + sqrt(S)", c(exp(1) / 10, 1 / e) + c(1 / (2 * sqrt(x)), 0)),
    list("pow(S, 3) + S^E", c(3 * x^2 + e * x^(e - 1), x^e * log(x))),
    list("S^-2", -2 * x^-3),
    list("max(S, 2*E) + min(S, E)", c(1, 1)),
    list("abs(E - S)", c(1, -1)),
    list("sin(S) * cos(E)", c(cos(x) * cos(e), -sin(x) * sin(e))),
    list("tan(S/20) + atan(E) + atan2(S, E)", c(1 / cos(x / 20)^2 / 20 + e / (x^2 + e^2), 1 / (1 + e^2) - x / (x^2 + e^2))),
    list("asin(E/4) + acos(1/S)", c(1 / x^2 / sqrt(1 - 1 / x^2), 1 / 4 / sqrt(1 - e^2 / 16))),
    list("sinh(E) + cosh(E) + tanh(S/20)", c((1 - tanh(x / 20)^2) / 20, sinh(e) + cosh(e))),
    list("log2(S) + log10(S) + log1p(S) + expm1(E) + log(S, E)",
         c(1 / (x * log(2)) + 1 / (x * log(10)) + 1 / (1 + x) + 1 / (x * log(e)), exp(e) - log(x) / (e * log(e)^2))),
    list("gamma(S) + lgamma(E)", c(gamma(x) * digamma(x), digamma(e))),
    list("beta(S, E) + factorial(E)", c(beta(x, e) * (digamma(x) - digamma(x + e)),
                                        beta(x, e) * (digamma(e) - digamma(x + e)) + gamma(e + 1) * digamma(e + 1))),
    list("choose(S, 3)", choose(x, 3) * (1 / x + 1 / (x - 1) + 1 / (x - 2))),
    list("S %% 3 + floor(S) + round(S) + sign(S) + (S > 1) + S %/% 4", 1),
    list("ifelse(S > 5, S^2, E)", c(2 * x, 0)))
  for (case in cases) {
    expect_equal(compiled(case[[1]])$derivatives, case[[2]], tolerance = 1e-10, info = case[[1]])
  }
})

test_that("bad texts are refused with the problem and its position", {
  cases <- rbind(
    c("", "the expression is empty"),
    c("k*", "an operand is missing at the end at position 2"),
    c("*S", "an operand is missing before '*' at position 1"),
    c("(S", "'(' is never closed at position 1"),
    c("S)", "')' without a matching '(' at position 2"),
    c("()", "empty parentheses at position 1"),
    c("S S", "unexpected 'S' after a complete operand; an operator is missing at position 3"),
    c("2S", "a number is directly followed by 'S'; an operator is missing at position 2"),
    c("1.2.3", "the number '1.2.3' is not well formed at position 1"),
    c("1e", "the exponent of the number '1e' has no digits at position 1"),
    c("X + 1", "unknown identifier 'X' at position 1"),
    c("sine(S)", paste("unknown function 'sine' (known: exp, log, log2, log10, log1p, expm1, sqrt, abs, sign, floor,",
                       "ceiling, round, trunc, sin, cos, tan, asin, acos, atan, atan2, sinh, cosh, tanh, gamma, lgamma,",
                       "beta, choose, factorial, min, max, ifelse, pow, hill, mm, rnorm, runif, rexp, rgamma, rbeta, rpois, rbinom) at position 1")),
    c("hill(S, Km)", "hill() takes 3 arguments, not 2 at position 1"),
    c("mm(S)", "mm() takes 2 arguments, not 1 at position 1"),
    c("exp(S, 2)", "exp() takes 1 argument, not 2 at position 1"),
    c("log(S, 2, 3)", "log() takes 1 to 2 arguments, not 3 at position 1"),
    c("max()", "max() takes at least 1 argument, not 0 at position 1"),
    c("S(2)", "'S' is a species, not a function; an operator is missing before '(' at position 2"),
    c("S < E < P", "comparisons cannot be chained; combine them with && or || at position 7"),
    c("S = 2", "unknown operator '=' (comparisons are < <= > >= == !=, logic & && | || !) at position 3"),
    c("S<-2", "'<-' is an assignment, not a comparison; write '< -' with a space for a comparison at position 2"),
    c("S % 2", "unknown operator '%' (the language knows %% and %/%) at position 3"),
    c("S %in% 2", "unknown operator '%in%' (the language knows %% and %/%) at position 3"),
    c("S $ 2", "unexpected '$' after a complete operand; an operator is missing at position 3"),
    c("max(S,,2)", "an operand is missing before ',' at position 7"),
    c(paste0(strrep("(", 40), "S", strrep(")", 40)), NA))
  for (i in seq_len(nrow(cases))) {
    got <- compiled(cases[i, 1])
    if (is.na(cases[i, 2])) {
      expect_equal(got$value, 10, info = cases[i, 1])
    } else {
      expect_identical(got$error, cases[i, 2], info = cases[i, 1])
    }
  }
  deep <- paste(c(rep("S*(", 70), "S", rep(")", 70)), collapse = "")
  expect_match(compiled(deep)$error, "nested too deeply (more than 64 pending operands)", fixed = TRUE)
})

test_that("texts that must be constants say why their value is not a number", {
  bad <- rbind(
    c("1/(2-2)", "division by zero at position 2"),
    c("5 %% (k - 2)", "remainder by zero at position 3"),
    c("exp(1000)", "the value is not finite at position 1"),
    c("sqrt(-k) + 1", "the value is not finite at position 1"),
    c("2*S", "'S' is a species at position 3"),
    c("t", "unknown identifier 't' at position 1"))
  for (i in seq_len(nrow(bad))) {
    expect_identical(compiled(bad[i, 1], "constant")$error, bad[i, 2], info = bad[i, 1])
  }
  # a step that is not finite on the way to a finite value is R's arithmetic, not a fault
  expect_identical(compiled("exp(-1/0) + ifelse(k > 1, 3, 1/0)", "constant")$value, 3)
})

test_that("nesting deep enough to exhaust the C stack is refused as a model error", {
  nests <- c(parentheses = paste0(strrep("(", 1e5), "S", strrep(")", 1e5)),
             exp = paste0(strrep("exp(", 1e5), "S", strrep(")", 1e5)),
             signs = paste0(strrep("-", 1e5), "S"),
             powers = paste0(strrep("2^", 1e5), "S"),
             not = paste0(strrep("!", 1e5), "S"))
  for (name in names(nests)) {
    expect_error(vx_model(c(S = 1), c(r = "S -> 0"), propensities = c(r = nests[[name]])),
                 "is nested too deeply (more than", fixed = TRUE, class = "vx_model_error", info = name)
    expect_error(vx_model(c(S = 1), "S -> 0", nests[[name]]), "nested too deeply", fixed = TRUE,
                 class = "vx_model_error", info = name)
  }
  # real models nest far less, and 200 levels pass
  expect_identical(compiled(paste0(strrep("abs(-(", 100), "3", strrep("))", 100)))$value, 3)
})

test_that("a propensity whose min() or max() meets a NaN stops the run", {
  m <- vx_model(c(A = 5), c(R1 = "A -> 0"), propensities = c(R1 = "min(5, sqrt(A - 10))"))
  expect_error(vx_ensemble(m, end_time = 1, realizations = 2, threads = 1, quiet = TRUE),
               paste("the propensity of reaction R1 is nan, not a finite number of at least 0, at time 0",
                     "with populations A = 5"), fixed = TRUE, class = "vx_runtime_error")
  expect_error(vx_single(m, end_time = 1, quiet = TRUE), "the propensity of reaction R1 is nan", fixed = TRUE)
  # where the NaN is not chosen, R's min() is still NaN; ifelse() picks a branch
  expect_true(is.nan(compiled("max(S, sqrt(-1))")$value))
  expect_identical(compiled("ifelse(S > 20, sqrt(-1), S)")$value, 10)
})
