# Propensities that read the time t: exact sampling by the exact methods and
# vx_single(), tau-leaping within its accuracy, given bounds, and custom laws
# that would overdraw a reactant.

close_to <- function(estimate, exact, se, z = 4.5, info = NULL) {
  if (se == 0) return(expect_equal(estimate, exact, info = info))
  expect_lt(abs(estimate - exact), z * se, label = sprintf("%s: |%g - %g| / %g", info, estimate, exact, se))
}

# 0 -> X at a(t) and X -> 0 at mu X: the immigrants present at t are Poisson
# with mean m solving m' = a(t) - mu m, m(0) = 0; X0 molecules present at 0
# survive each with probability exp(-mu t).  mean and variance at times.
time_laws <- list(
  ramp = list(law = "2*t", mu = 0, X0 = 0, end = 4,
              mean = function(t) t^2, var = function(t) t^2),
  switch_on = list(law = "k*(t > 5)", mu = 0.5, X0 = 0, end = 10,
                   mean = function(t) ifelse(t > 5, 40 * (1 - exp(-0.5 * (t - 5))), 0),
                   var = function(t) ifelse(t > 5, 40 * (1 - exp(-0.5 * (t - 5))), 0)),
  # X0 > 0, so that the constant-time method has a reaction to group
  fading = list(law = "50*exp(-t)", mu = 0.5, X0 = 10, end = 4,
                mean = function(t) 100 * (exp(-0.5 * t) - exp(-t)) + 10 * exp(-0.5 * t),
                var = function(t) {
                  p <- exp(-0.5 * t)
                  100 * (exp(-0.5 * t) - exp(-t)) + 10 * p * (1 - p)
                }),
  # a circadian input
  daily = list(law = "k*(1 + sin(2*t))", mu = 0.5, X0 = 10, end = 4,
               mean = function(t) {
                 integrate(function(s) 20 * (1 + sin(2 * s)) * exp(-0.5 * (t - s)), 0, t)$value + 10 * exp(-0.5 * t)
               },
               var = function(t) {
                 p <- exp(-0.5 * t)
                 integrate(function(s) 20 * (1 + sin(2 * s)) * exp(-0.5 * (t - s)), 0, t)$value + 10 * p * (1 - p)
               })
)

time_model <- function(case, bounds = NULL) {
  vx_model(c(X = case$X0), c(arrival = "0 -> X", decay = "X -> 0"), c(NA, "mu"),
           parameters = c(k = 20, mu = case$mu), propensities = c(arrival = case$law), bounds = bounds)
}

check_moments <- function(r, case, n, z = 4.5, info = "") {
  for (i in seq_along(r$means$time)[-1]) {
    t <- r$means$time[i]
    m <- case$mean(t)
    v <- case$var(t)
    close_to(r$means$X[i], m, sqrt(v / n), z, info = sprintf("%s mean at %g", info, t))
    close_to(r$variances$X[i], v, sqrt((v + 2 * v^2) / n), z, info = sprintf("%s variance at %g", info, t))
  }
}

test_that("every exact method samples propensities that read t exactly", {
  n <- 4000
  for (name in names(time_laws)) {
    case <- time_laws[[name]]
    model <- time_model(case)
    for (method in c("direct", "optimized", "constant")) {
      r <- vx_ensemble(model, end_time = case$end, realizations = n, intervals = 4, threads = 2, seed = 7,
                       method = method, quiet = TRUE)
      check_moments(r, case, n, info = paste(name, method))
    }
  }
  # a law that reads t and a species every event changes (a new bound after
  # each event): 50 molecules decaying at hazard mu (1 + t) each survive to t
  # with probability p = exp(-mu (t + t^2 / 2)), so X(t) ~ Binomial(50, p)
  aging <- vx_model(c(X = 50), c(decay = "X -> 0"), parameters = c(mu = 0.2),
                    propensities = c(decay = "mu*X*(1 + t)"))
  p <- function(t) exp(-0.2 * (t + t^2 / 2))
  binomial <- list(mean = function(t) 50 * p(t), var = function(t) 50 * p(t) * (1 - p(t)))
  for (method in c("direct", "optimized", "constant")) {
    r <- vx_ensemble(aging, end_time = 3, realizations = n, intervals = 3, threads = 2, seed = 4, method = method,
                     quiet = TRUE)
    check_moments(r, binomial, n, info = paste("aging", method))
  }
  r <- vx_tau_leaping(aging, end_time = 3, realizations = n, intervals = 3, threads = 2, seed = 4, quiet = TRUE)
  check_moments(r, binomial, n, z = 6, info = "aging tau-leaping")
  # the constant-time method really ran where a reaction could fire at the start
  r <- vx_ensemble(time_model(time_laws$fading), end_time = 1, realizations = 2, threads = 1, method = "constant",
                   quiet = TRUE)
  expect_identical(r$method, "constant-time")
})

test_that("tau-leaping follows propensities that read t, ending leaps where a step in t switches", {
  n <- 4000
  for (name in names(time_laws)) {
    case <- time_laws[[name]]
    r <- vx_tau_leaping(time_model(case), end_time = case$end, realizations = n, intervals = 4, threads = 2,
                        seed = 3, quiet = TRUE)
    check_moments(r, case, n, z = 6, info = paste(name, "tau-leaping"))
  }
})

test_that("vx_single() samples propensities that read t exactly", {
  # the count at the end over many trajectories: Poisson(end^2) for 2 t, and
  # Poisson(20 x 5) for 20 (t > 5) over [0, 10]
  cases <- list(list(law = "2*t", end = 3, mean = 9), list(law = "20*(t > 5)", end = 10, mean = 100))
  n <- 300
  for (case in cases) {
    model <- vx_model(c(X = 0), c(arrival = "0 -> X"), propensities = c(arrival = case$law))
    last <- vapply(seq_len(n), function(seed) {
      s <- vx_single(model, end_time = case$end, seed = seed, quiet = TRUE)
      s$X[nrow(s)]
    }, 0)
    close_to(mean(last), case$mean, sqrt(case$mean / n), info = paste(case$law, "mean"))
    close_to(var(last), case$mean, sqrt((case$mean + 2 * case$mean^2) / n), info = paste(case$law, "variance"))
  }
  # every row is an event: the count grows by one a row, and nothing fires before 5
  model <- vx_model(c(X = 0), c(arrival = "0 -> X"), propensities = c(arrival = "20*(t > 5)"))
  s <- vx_single(model, end_time = 10, seed = 1, quiet = TRUE)
  inner <- s[-c(1, nrow(s)), ]
  expect_true(all(diff(inner$X) == 1))
  expect_true(all(inner$time > 5))
})

test_that("time-dependent runs give the same numbers on any thread count and work with events", {
  model <- time_model(time_laws$fading)
  one <- vx_ensemble(model, end_time = 4, realizations = 64, intervals = 4, threads = 1, seed = 9, quiet = TRUE)
  three <- vx_ensemble(model, end_time = 4, realizations = 64, intervals = 4, threads = 3, seed = 9, quiet = TRUE)
  expect_identical(one$means, three$means)
  expect_identical(one$variances, three$variances)
  # an event at t = 2 empties X: afterwards X(t) ~ Poisson(t^2 - 4)
  reset <- vx_model(c(X = 0), c(arrival = "0 -> X"), propensities = c(arrival = "2*t"),
                    events = list(vx_event("t >= 2", X = "0", name = "empty")))
  n <- 4000
  r <- vx_ensemble(reset, end_time = 4, realizations = n, intervals = 4, threads = 2, seed = 5, quiet = TRUE)
  close_to(r$means$X[5], 12, sqrt(12 / n), info = "after the event")
  close_to(r$means$X[4], 5, sqrt(5 / n), info = "between")
})

test_that("a given bound replaces the computed one, and a law found above it stops the run", {
  # gamma() of t has no interval rule: the law needs a bound
  model <- function(bounds = NULL) {
    vx_model(c(X = 0), c(arrival = "0 -> X"), propensities = c(arrival = "10*gamma(1 + t/4)"), bounds = bounds)
  }
  e <- expect_error(vx_ensemble(model(), end_time = 4, realizations = 2, threads = 1, quiet = TRUE),
                    class = "vx_runtime_error")
  expect_match(conditionMessage(e), paste0("^the propensity of reaction arrival reads the time t, and no finite bound of it ",
                                           "over a window of time from time [0-9.e+-]+ could be computed from its expression; ",
                                           "supply a bound for it \\(the 'bounds' argument of vx_model\\(\\)\\)$"))
  n <- 4000
  mean4 <- integrate(function(t) 10 * gamma(1 + t / 4), 0, 4)$value
  for (method in c("direct", "constant")) {
    r <- vx_ensemble(model(c(arrival = "10")), end_time = 4, realizations = n, intervals = 1, threads = 2, seed = 2,
                     method = method, quiet = TRUE)
    close_to(r$means$X[2], mean4, sqrt(mean4 / n), info = paste(method, "with a bound"))
  }
  # tau-leaping needs no bound: it takes such a law at the midpoint of its
  # leaps, shortened while its values over a leap spread
  r <- vx_tau_leaping(model(), end_time = 4, realizations = n, intervals = 1, threads = 2, seed = 2, quiet = TRUE)
  close_to(r$means$X[2], mean4, sqrt(mean4 / n), z = 6, info = "tau-leaping without a bound")
  e <- expect_error(vx_ensemble(model(c(arrival = 1)), end_time = 4, realizations = 2, threads = 1, quiet = TRUE),
                    class = "vx_runtime_error")
  expect_match(conditionMessage(e), "^the propensity of reaction arrival is [0-9.]+ at time [0-9.]+, above the bound 1 given for it")
  # the bounds argument is checked when the model is built
  refusals <- list(
    list(quote(vx_model(c(X = 0), c(a = "0 -> X"), propensities = c(a = "t"), bounds = c(b = "1"))),
         "a bound is given for reaction 'b', but the model has no reaction of that name"),
    list(quote(vx_model(c(X = 0), c(a = "0 -> X", b = "X -> 0"), c(NA, 1), propensities = c(a = "t"),
                        bounds = c(b = "1"))),
         "a bound is given for reaction 'b', which has no propensity; bounds are for propensities that read t"),
    list(quote(vx_model(c(X = 0), c(a = "0 -> X"), propensities = c(a = "t"), bounds = "1")),
         "every element of 'bounds' needs the name of its reaction"),
    list(quote(vx_model(c(X = 0), c(a = "0 -> X"), propensities = c(a = "t"), bounds = c(a = "2*t"))),
         "the bound of reaction 'a' reads the time t; a bound is a number or an expression of species and parameters"),
    list(quote(vx_model(c(X = 0), c(a = "0 -> X"), propensities = c(a = "t"), bounds = c(a = "2*Y"))),
         "bound of reaction 'a': unknown identifier 'Y'"))
  for (case in refusals) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, class = "vx_model_error")
  out <- capture.output(print(model(c(arrival = "10"))))
  expect_identical(tail(out, 2), c("Bounds of propensities:", "  arrival = 10"))
})

test_that("a custom law that would make a population negative stops every method with its reaction named", {
  model <- vx_model(c(A = 2), c(R1 = "A -> 0"), propensities = c(R1 = "5"))
  pattern <- paste0("^reaction R1 would make the population of A negative: its propensity is 5 at time [0-9.e-]+ ",
                    "while A = 0; a propensity must be 0 while a species the reaction consumes is short$")
  runs <- list(
    direct = function() vx_ensemble(model, end_time = 10, realizations = 2, threads = 1, method = "direct", quiet = TRUE),
    optimized = function() vx_ensemble(model, end_time = 10, realizations = 2, threads = 1, method = "optimized",
                                       quiet = TRUE),
    constant = function() vx_ensemble(model, end_time = 10, realizations = 2, threads = 1, method = "constant",
                                      quiet = TRUE),
    tau = function() vx_tau_leaping(model, end_time = 10, realizations = 2, threads = 1, quiet = TRUE),
    single = function() vx_single(model, end_time = 10, quiet = TRUE),
    # the same refusal when the law reads t and is sampled by thinning
    timed = function() {
      timed <- vx_model(c(A = 2), c(R1 = "A -> 0"), propensities = c(R1 = "5 + 0*t"))
      vx_ensemble(timed, end_time = 10, realizations = 2, threads = 1, quiet = TRUE)
    })
  for (name in names(runs)) {
    e <- expect_error(runs[[name]](), class = "vx_runtime_error", info = name)
    expect_match(conditionMessage(e), pattern, info = name)
  }
  # a law that vanishes with its reactant runs to the end
  fine <- vx_model(c(A = 2), c(R1 = "A -> 0"), propensities = c(R1 = "5*(A > 0)"))
  r <- vx_ensemble(fine, end_time = 10, realizations = 20, intervals = 1, threads = 1, quiet = TRUE)
  expect_equal(r$means$A[2], 0)
})

test_that("interval bounds over a window of time contain every value, and find the steps in t", {
  # text, window, and what is known of the interval: exact ends where the
  # law is monotone, whether a comparison may switch, where it does
  cases <- list(
    list("2*t", c(1, 3), lo = 2, hi = 6, switches = FALSE),
    list("50*exp(-t)", c(0, 2), lo = 50 * exp(-2), hi = 50, switches = FALSE),
    list("20*(t > 5)", c(4, 6), lo = 0, hi = 20, switches = TRUE, at = 5),
    list("20*(t > 5)", c(0, 4), lo = 0, hi = 0, switches = FALSE),
    list("(t - 2)^2", c(0, 3), lo = 0, hi = 4, switches = FALSE),
    list("X*(1 + t/10) + X^2", c(0, 10), lo = 12, hi = 15, switches = FALSE),
    list("floor(t)", c(0.5, 2.5), lo = 0, hi = 2, switches = TRUE, at = 1),
    list("(t >= 2) && (t < 3)", c(0, 5), lo = 0, hi = 1, switches = TRUE, at = 2),
    list("max(t, 3 - t) + min(t, 1)", c(0, 3)),
    list("X*t - t^2/(1 + X)", c(0, 4)),
    list("log(1 + t) + sqrt(t) + abs(t - 1)", c(0, 4)),
    list("10*hill(t, 2, 2)", c(0, 4), lo = 0, hi = 8),
    list("5*(1 + sin(t))", c(0, 2), lo = 5, hi = 10, switches = FALSE),
    list("cos(2*t) + 1", c(1, 4), lo = 0, hi = 2),
    list("ifelse(t < 3, 2, 7)", c(0, 5), lo = 2, hi = 7, switches = TRUE, at = 3),
    list("t %% 2 + t %/% 2 + log(t, 2) + tanh(t) + round(t)", c(0.5, 3)),
    # no finite bound: a divisor that may be 0, a square root that may be of
    # a negative number, a function without an interval rule
    list("X/(t - 1)", c(0, 2), hi = Inf),
    list("sqrt(t - 1)", c(0, 2), hi = Inf),
    list("10*gamma(1 + t)", c(0, 4), hi = Inf))
  for (case in cases) {
    text <- case[[1]]
    w <- case[[2]]
    times <- seq(w[1], w[2], length.out = 201)
    r <- vx_hook("expression_interval", text = text, species = "X", populations = 3, t0 = w[1], t1 = w[2],
                 times = times)
    finite <- is.finite(r$values)
    expect_true(all(r$values[finite] >= r$lo & r$values[finite] <= r$upper), info = text)
    expect_gte(r$upper, r$hi, label = text)
    if (!is.null(case$lo)) expect_equal(r$lo, case$lo, info = text)
    if (!is.null(case$hi)) expect_equal(r$hi, case$hi, info = text)
    if (!is.null(case$switches)) expect_identical(r$switches, case$switches, info = text)
    if (!is.null(case$at)) {
      expect_equal(r$steady, case$at, tolerance = 1e-12, info = text)
      expect_equal(r$past, case$at, tolerance = 1e-12, info = text)
      expect_lte(r$steady, r$past)
    }
  }
})
