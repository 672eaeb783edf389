# Random draws in the expression language: values drawn once per realization
# (parameters, initial populations), at each firing (event assignments), and
# the places where a draw is refused.

# a model in which nothing happens, so that the state at time 0 shows the draws
still <- function(species = c(X = 0), ...) {
  vx_model(species = species, reactions = c(d = "X -> 0"), rates = c(d = 0), ...)
}

at_start <- function(r, column) r$trajectories[[column]][r$trajectories$time == 0]

test_that("each draw function has R's parametrisation, defaults included", {
  # text, mean, variance
  cases <- list(
    list("rnorm(3, 2)", 3, 4), list("rnorm()", 0, 1), list("rnorm(-1)", -1, 1),
    list("runif(1, 5)", 3, 16 / 12), list("runif()", 0.5, 1 / 12),
    list("rexp(2)", 0.5, 0.25), list("rexp()", 1, 1),
    list("rgamma(2, 0.5)", 4, 8), list("rgamma(3)", 3, 3),
    list("rbeta(2, 3)", 0.4, 6 / (25 * 6)),
    list("rpois(4)", 4, 4), list("rbinom(10, 0.3)", 3, 2.1))
  texts <- vapply(cases, `[[`, "", 1L)
  names(texts) <- paste0("p", seq_along(texts))
  m <- still(parameters = texts, observables = setNames(names(texts), paste0("o", seq_along(texts))))
  n <- 4000
  r <- vx_ensemble(m, end_time = 1, intervals = 1, realizations = n, seed = 11, keep = "trajectories",
                   threads = 2, quiet = TRUE)
  for (i in seq_along(cases)) {
    x <- at_start(r, paste0("o", i))
    expected_mean <- cases[[i]][[2L]]
    expected_var <- cases[[i]][[3L]]
    expect_lt(abs(mean(x) - expected_mean), 5 * sqrt(expected_var / n))
    # the sample variance within 20%: a wrong scale or rate changes it far more
    expect_lt(abs(var(x) / expected_var - 1), 0.2)
  }
  expect_true(all(at_start(r, "o11") == round(at_start(r, "o11"))))
})

test_that("a drawn initial population rpois(20) has mean and variance 20, the same on any thread count and in chunks", {
  m <- still(c(X = "rpois(20)"))
  n <- 4000
  run <- function(...) {
    vx_ensemble(m, end_time = 1, intervals = 1, realizations = n, seed = 4, keep = c("stats", "trajectories"),
                quiet = TRUE, ...)
  }
  one <- run(threads = 1)
  x <- at_start(one, "X")
  expect_lt(abs(mean(x) - 20), 5 * sqrt(20 / n))
  # Var(s^2) = (mu4 - sigma^4) / n with mu4 = 20 (1 + 3 * 20)
  expect_lt(abs(var(x) - 20), 5 * sqrt((20 * 61 - 400) / n))
  expect_equal(one$means$X[1L], mean(x))
  expect_identical(run(threads = 3)$trajectories, one$trajectories)
  skip_if_not_installed("future")
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  chunked <- run(threads = 1, chunks = 2)
  expect_identical(chunked$trajectories, one$trajectories)
  expect_equal(chunked$means, one$means)
})

test_that("a parameter is drawn once per realization and read alike by rates, propensities, populations and observables", {
  # k ~ gamma(shape 2, rate 0.5): E[k] = 4, Var[k] = 8.  X and Z immigrate at
  # rate k (a mass-action rate and a propensity); given k, X(t) is Poisson
  # with mean k t, so E[X(t)] = 4 t and Var[X(t)] = 4 t + 8 t^2 -- with k
  # drawn afresh for every reaction the variance would be that of a Poisson
  # count, 4 t.
  m <- vx_model(species = c(X = 0, Z = 0, Y = "round(1000 * k)", W = 0),
                reactions = c(im = "0 -> X", iz = "0 -> Z", d = "W -> 0"),
                rates = c(im = "k", iz = NA, d = 0), propensities = c(iz = "k"),
                parameters = c(k = "rgamma(2, 0.5)"), observables = c(kk = "k"))
  n <- 4000
  r <- vx_ensemble(m, end_time = 2, intervals = 2, realizations = n, seed = 8, keep = c("stats", "trajectories"),
                   threads = 2, quiet = TRUE)
  tr <- r$trajectories
  start <- tr[tr$time == 0, ]
  expect_identical(start$Y, round(1000 * start$kk))
  expect_identical(tr$kk[tr$time == 2], start$kk)
  for (s in c("X", "Z")) {
    x <- tr[[s]][tr$time == 2]
    expect_lt(abs(mean(x) - 8), 5 * sqrt(40 / n))
    expect_lt(abs(var(x) / 40 - 1), 0.15)
  }
  expect_lt(abs(r$means$X[2L] - 4), 5 * sqrt((4 + 8) / n))
})

test_that("an event assignment draws at each firing", {
  m <- still(parameters = c(p = 0), observables = c(o = "p"),
             events = list(vx_event("t >= 1", p = "runif(0, 10)"), vx_event("t >= 2", p = "runif(0, 10)")))
  n <- 4000
  r <- vx_ensemble(m, end_time = 3, intervals = 6, realizations = n, seed = 2, keep = "trajectories",
                   threads = 2, quiet = TRUE)
  tr <- r$trajectories
  first <- tr$o[tr$time == 1.5]
  second <- tr$o[tr$time == 2.5]
  expect_true(all(tr$o[tr$time == 0.5] == 0))
  for (x in list(first, second)) {
    expect_lt(abs(mean(x) - 5), 5 * sqrt(100 / 12 / n))
    expect_lt(abs(var(x) / (100 / 12) - 1), 0.1)
  }
  # a new draw, not the first one again
  expect_lt(abs(cor(first, second)), 5 / sqrt(n))
})

test_that("draws are refused by name where they would make the process undefined", {
  base <- list(species = c(X = 1), reactions = c(d = "X -> 0"), rates = c(d = 1))
  build <- function(...) do.call(vx_model, utils::modifyList(base, list(...)))
  cases <- list(
    list(list(rates = c(d = NA), propensities = c(d = "rpois(2) * X")), "propensity of reaction 'd'.*rpois\\(\\) draws a random number"),
    list(list(rates = c(d = "rexp(1)")), "rate of reaction 'd'.*rexp\\(\\) draws a random number.*draw a parameter instead"),
    list(list(events = list(vx_event("X > rnorm(0, 1)", X = 1))), "trigger of event 'event1'.*rnorm\\(\\) draws a random number"),
    list(list(observables = c(o = "X * runif(0, 1)")), "observable 'o'.*runif\\(\\) draws a random number"))
  for (case in cases) {
    e <- expect_error(do.call(build, case[[1L]]), class = "vx_model_error")
    expect_match(conditionMessage(e), case[[2L]])
  }
})

test_that("a drawn population that is not a whole number of at least 0, or a drawn parameter that is not finite, stops the run naming it", {
  cases <- list(
    list(still(c(X = "rnorm(10, 2)")), "the initial population of species X drew [0-9.]+; populations must be whole numbers of at least 0 \\(round the draw"),
    list(still(c(X = "round(rnorm(-50, 1))")), "the initial population of species X drew -[0-9]+;"),
    list(still(parameters = c(k = "rgamma(-1)"), observables = c(o = "k")), "parameter k drew nan at the start of a realization; it must be finite"))
  for (case in cases) {
    e <- expect_error(vx_ensemble(case[[1L]], end_time = 1, realizations = 3, threads = 1, quiet = TRUE),
                      class = "vx_error")
    expect_match(conditionMessage(e), case[[2L]], ignore.case = TRUE)
  }
  e <- expect_error(vx_single(still(c(X = "rnorm(10, 2)")), quiet = TRUE), class = "vx_model_error")
  expect_match(conditionMessage(e), "the initial population of species X drew [0-9.]+; populations must be whole")
})

test_that("vx_single draws once from its seed", {
  m <- vx_model(species = c(X = "rpois(k)"), reactions = c(im = "0 -> X"), rates = c(im = "k"),
                parameters = c(k = "rgamma(20, 2)"))
  a <- as.data.frame(vx_single(m, end_time = 1, seed = 5, quiet = TRUE))
  expect_identical(as.data.frame(vx_single(m, end_time = 1, seed = 5, quiet = TRUE)), a)
  # X(0) ~ Poisson(k), k ~ gamma(20, rate 2): mean 10, variance 10 + 5
  x <- vapply(1:300, function(s) as.data.frame(vx_single(m, end_time = 1e-9, seed = s, quiet = TRUE))$X[1L], 0)
  expect_lt(abs(mean(x) - 10), 5 * sqrt(15 / 300))
  expect_lt(abs(var(x) / 15 - 1), 0.4)
})

test_that("vx_single runs a model with draws and events, the events reading the one draw", {
  m <- vx_model(c(X = 0), c(d = "X -> 0"), rates = c(d = 0), parameters = c(k = "rpois(50)", g = "2 * k"),
                events = list(vx_event("t >= 1", X = "g")), observables = c(kk = "k"))
  ends <- vapply(1:3, function(s) {
    s <- as.data.frame(vx_single(m, end_time = 2, seed = s, quiet = TRUE))
    expect_equal(s$X[nrow(s)], 2 * s$kk[1L])
    s$kk[1L]
  }, 0)
  expect_gt(length(unique(ends)), 1L)
})

test_that("print() marks the drawn values", {
  m <- vx_model(species = c(X = "rpois(k)", Y = 3), reactions = c(im = "0 -> X"), rates = c(im = "k"),
                parameters = c(k = "rgamma(2, 0.5)", g = 1))
  text <- capture.output(print(m))
  expect_true(all(c("  X = rpois(k)  (drawn per realization)", "  Y = 3",
                    "  k = rgamma(2, 0.5)  (drawn per realization)", "  g = 1") %in% text))
})

test_that("models without draws give the same numbers for a seed as before draws existed", {
  # recorded before the expression language had draws (the exact methods'
  # figures again when their random source became xoshiro256++, tau-leaping's
  # when its leaps and exact steps took draws of their own): a model without events,
  # one with an event and an assigned parameter (it runs through the event
  # steps, which draw only for models with draws), and one with a rate law
  m1 <- vx_model(species = c(X = 5), reactions = c(b = "0 -> X", d = "X -> 0"), rates = c(b = 10, d = 1))
  m2 <- vx_model(species = c(X = 5), reactions = c(b = "0 -> X", d = "X -> 0"), rates = c(b = "k", d = 1),
                 parameters = c(k = 10), events = list(vx_event("t >= 1", k = "k / 2", X = "X + 3")),
                 observables = c(y = "2 * X"))
  m3 <- vx_model(species = c(X = 5), reactions = c(b = "0 -> X", d = "X -> 0"), rates = c(b = NA, d = 1),
                 propensities = c(b = "10 * exp(-t)"))
  means <- function(model, ...) {
    vx_ensemble(model, end_time = 3, intervals = 3, realizations = 50, seed = 7, quiet = TRUE, ...)$means$X
  }
  expect_identical(means(m1, method = "direct"), c(5, 8.0399999999999991, 8.8599999999999994, 9.3800000000000008))
  expect_identical(means(m2, method = "direct"), c(5, 7.6600000000000001, 6.6799999999999997, 5.2800000000000002))
  expect_identical(means(m2, method = "constant"), c(5, 8.3599999999999994, 7.7999999999999998, 6.0800000000000001))
  tau <- vx_tau_leaping(m2, end_time = 3, intervals = 3, realizations = 50, seed = 7, quiet = TRUE)$means$X
  # (tau-leaping's numbers as since a leap expected to fire fewer than
  # threshold reactions gives way to exact steps before it is taken)
  expect_identical(tau, c(5, 7.9000000000000004, 7.3799999999999999, 5.8799999999999999))
  expect_identical(means(m3), c(5, 5.5199999999999996, 3.54, 1.6000000000000001))
  expect_identical(tail(as.data.frame(vx_single(m1, end_time = 1, seed = 7, quiet = TRUE))$X, 1), 11)
})

test_that("the deterministic equations refuse drawn values, and the hybrid method partitions such a model", {
  m <- vx_model(species = c(X = "rpois(2000)"), reactions = c(im = "0 -> X", d = "X -> 0"), rates = c(im = "k", d = 1),
                parameters = c(k = "rgamma(2000, 1)"))
  e <- expect_error(vx_ode(m), class = "vx_model_error")
  expect_match(conditionMessage(e), "'k' and 'X' are drawn per realization; fix them with update", fixed = TRUE)
  r <- vx_ensemble(m, method = "hybrid", end_time = 1, intervals = 1, realizations = 40, seed = 3, threads = 1,
                   quiet = TRUE, keep = "trajectories")
  expect_identical(r$settings$partition, "dynamic")
  x0 <- at_start(r, "X")
  expect_gt(var(x0), 500)
})
