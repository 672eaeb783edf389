# The expression compiler shared by propensities, rates, parameter values and
# initial populations: values, derivatives, the species read, and messages for
# bad texts.

compiled <- function(text, dialect = "standard", species = c(S = 10, E = 2, P = 0),
                     parameters = c(k = 2, Km = 5, n = 2), time = 3) {
  .Call("Vexmora2R_evaluateExpression", text, dialect, names(species), as.numeric(species),
        names(parameters), as.numeric(parameters), time, PACKAGE = "Vexmora2R")
}

test_that("propensity texts evaluate to their values, with the species they read", {
  cases <- list(
    list("k*S", 20, "S"), list("k*S/(Km+S)", 2 * 10 / 15, "S"), list("E*k*S/(Km+S)", 2 * 2 * 10 / 15, c("S", "E")),
    list("hill(S, Km, n)", 100 / 125, "S"), list("mm(S, Km)", 10 / 15, "S"),
    list("k/(1+(S/Km)^n)", 2 / 5, "S"), list("-2^2", -4, NULL), list("2^3^2", 512, NULL), list("2^-1", 0.5, NULL),
    list("exp(0) + log(1) + sqrt(16) + abs(-3)", 8, NULL), list("log10(1000)", 3, NULL),
    list("pow(S, 2)", 100, "S"), list("min(S, E, 7)", 2, c("S", "E")), list("max(1, S)", 10, "S"),
    list("floor(2.7) + ceiling(2.2)", 5, NULL),
    list("1.5e2 + .5 + 2E-1 + 1e+1", 160.7, NULL), list("10 - 4 - 3", 3, NULL), list("12/2/3", 2, NULL),
    list("S > 5", 1, "S"), list("S <= 5", 0, "S"), list("S == 10 && E != 2", 0, c("S", "E")),
    list("S < 5 || E >= 2", 1, c("S", "E")), list("!(S > 5)", 0, "S"), list("!P", 1, "P"),
    list("(S > 5) * k * S", 20, "S"), list("k*t", 6, NULL), list("S*S*S - S", 990, "S"),
    list("  k  *  S  ", 20, "S"))
  for (case in cases) {
    got <- compiled(case[[1]])
    expect_equal(got$value, case[[2]], tolerance = 1e-14, info = case[[1]])
    expect_identical(got$species, as.numeric(match(case[[3]] %||% character(0), c("S", "E", "P"))) |> sort(),
                     info = case[[1]])
  }
  expect_true(compiled("k*t")$time)
  expect_false(compiled("k*S")$time)
})

test_that("constants are folded and parameters enter at full precision", {
  expect_identical(compiled("2*k + 3^2 - exp(0)")$length, 1L)
  expect_identical(compiled("k*S")$length, 1L)
  expect_identical(compiled("k*S*E/(Km + S)")$length, 5L)
  expect_identical(compiled("k*S*(S - 1)/2")$length, 4L)
  got <- compiled("k*S", parameters = c(k = 1.23456789012345, Km = 1, n = 1))
  expect_identical(got$value, 1.23456789012345 * 10)
})

test_that("derivatives with respect to species match the rate laws' own", {
  x <- 10; e <- 2; K <- 5; n <- 2
  cases <- list(
    list("k*S*E", c(2 * e, 2 * x)),
    list("k*S/(Km+S)", 2 * K / (K + x)^2),
    list("hill(S, Km, n)", n * K^n * x^(n - 1) / (K^n + x^n)^2),
    list("mm(S, Km)", K / (K + x)^2),
    list("k/(1+(S/Km)^n)", -2 * (n / K) * (x / K)^(n - 1) / (1 + (x / K)^n)^2),
    list("exp(S/10) + log(E) + sqrt(S)", c(exp(1) / 10, 1 / e) + c(1 / (2 * sqrt(x)), 0)),
    list("pow(S, 3) + S^E", c(3 * x^2 + e * x^(e - 1), x^e * log(x))),
    list("max(S, 2*E) + min(S, E)", c(1, 1)),
    list("abs(E - S)", c(1, -1)))
  for (case in cases) {
    expect_equal(compiled(case[[1]])$derivatives, case[[2]], tolerance = 1e-12, info = case[[1]])
  }
})

test_that("bad propensity texts are refused with the problem and its position", {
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
    c("sin(S)", "unknown function 'sin' (known: exp, log, log10, sqrt, abs, floor, ceiling, pow, min, max, hill, mm) at position 1"),
    c("hill(S, Km)", "hill() takes 3 arguments, not 2 at position 1"),
    c("mm(S)", "mm() takes 2 arguments, not 1 at position 1"),
    c("exp(S, 2)", "exp() takes 1 argument, not 2 at position 1"),
    c("max(S)", "max() takes at least 2 arguments, not 1 at position 1"),
    c("S(2)", "'S' is a species, not a function; an operator is missing before '(' at position 2"),
    c("S < E < P", "comparisons cannot be chained; combine them with && or || at position 7"),
    c("S = 2", "unknown operator '=' (comparisons are < <= > >= == !=, logic && || !) at position 3"),
    c("S % 2", "unexpected '%' after a complete operand; an operator is missing at position 3"),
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
  deep <- paste(c(rep("S*(", 40), "S", rep(")", 40)), collapse = "")
  expect_match(compiled(deep)$error, "nested too deeply", fixed = TRUE)
})

test_that("rate, parameter and population texts keep the simulator's reading", {
  # a sign belongs to the number or parameter after it; % is the integer
  # remainder; digits separated by spaces join
  good <- list(
    list("-2^2", 4), list("2^-1", 0.5), list("2^3^2", 64), list("2*-3", -6), list("2--3", 5), list("--2", 2),
    list("1---2", -1), list("-k", -2), list("k^2", 4), list("-k^2", 4), list("7%3", 1), list("-7%3", -1),
    list("7.9%3", 1), list("1 000", 1000), list("1e-5", 1e-5), list("1.5E3", 1500), list("2e3^2", 4e6),
    list("max(2,3)^2", 9), list("min(k,1)", 1), list("exp(0)*3", 3), list("2*3^2", 18), list("+2", 2))
  for (case in good) expect_equal(compiled(case[[1]], "plain")$value, case[[2]], info = case[[1]])
  bad <- rbind(
    c("1/0", "division by zero at position 2"),
    c("5%0.5", "remainder by a number whose integer part is 0 at position 2"),
    c("-(3)", "a sign before a parenthesis; write 0 - (...) or (-1)*(...) instead at position 1"),
    c("-exp(1)", "a sign before a function; write 0 - f(...) instead at position 1"),
    c("max(1,2,3)", "max() takes 2 arguments, not 3 at position 1"),
    c("sqrt(2)", "unknown function 'sqrt' (known: exp, min, max) at position 1"),
    c("EXP(1)", "unknown function 'EXP' (known: exp, min, max) at position 1"),
    c("exp(1000)", "the value is not finite at position 1"),
    c("2*S", "'S' is a species at position 3"),
    c("t", "unknown identifier 't' at position 1"),
    c("S > 1", "'S' is a species at position 1"),
    c("2 > 1", "unexpected '>' after a complete operand; an operator is missing at position 3"),
    c("2 k", "unexpected 'k' after a complete operand; an operator is missing at position 3"))
  for (i in seq_len(nrow(bad))) {
    expect_identical(compiled(bad[i, 1], "plain")$error, bad[i, 2], info = bad[i, 1])
  }
})
