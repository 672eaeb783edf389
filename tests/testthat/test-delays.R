# Delayed reactions: what a firing takes at once and what arrives after the
# delay, under every method, against the known laws; reproducibility; events
# around pending completions; the single trajectory; refusals.

delay_methods <- c("direct", "optimized", "constant", "tau-leaping")

run_delayed <- function(model, method, ...) {
  if (method == "tau-leaping") return(vx_tau_leaping(model, quiet = TRUE, progress = FALSE, ...))
  vx_ensemble(model, method = method, quiet = TRUE, progress = FALSE, ...)
}

# mean, variance and fourth central moment of a Poisson and a binomial count
poisson_moments <- function(lambda) list(mean = lambda, var = lambda, mu4 = lambda + 3 * lambda^2)
binomial_moments <- function(size, p) {
  v <- size * p * (1 - p)
  list(mean = size * p, var = v, mu4 = v * (1 + 3 * (size - 2) * p * (1 - p)))
}

# The sample mean and variance of every output time within 5 standard errors
# of the law's (a count known to be 0 must be 0 in every realization).
expect_moments <- function(r, species, law, n, label) {
  for (i in seq_along(r$means$time)) {
    m <- law(r$means$time[i])
    mean <- r$means[[species]][i]
    var <- r$variances[[species]][i]
    where <- sprintf("%s: %s at t = %s", label, species, r$means$time[i])
    if (m$var == 0) {
      expect_equal(c(mean, var), c(m$mean, 0), label = where)
      next
    }
    expect_lt(abs(mean - m$mean), 5 * sqrt(m$var / n), label = where)
    expect_lt(abs(var - m$var), 5 * sqrt((m$mu4 - m$var^2) / n) + 0.02 * m$var, label = where)
  }
}

test_that("delayed products arrive after the delay, under every method: fixed, gamma-distributed, timed, consuming", {
  n <- 4000
  k <- 3
  tau <- 1.5
  gamma_integral <- function(t) if (t <= 0) 0 else integrate(function(s) pgamma(s, 2, 2), 0, t)$value
  cases <- list(
    # 0 -> P at rate k, delay tau: P(t) is Poisson with mean k max(0, t - tau)
    list(label = "fixed delay",
         model = vx_model(c(P = 0), c(make = "0 -> P"), rates = c(make = "k"), parameters = c(k = k, tau = tau),
                          delays = c(make = "tau"), end_time = 4),
         species = "P", law = function(t) poisson_moments(k * max(0, t - tau))),
    # a delay ~ Gamma(shape 2, rate 2) drawn at each firing: P(t) is Poisson
    # with mean k * integral_0^t F(s) ds
    list(label = "gamma delay",
         model = vx_model(c(P = 0), c(make = "0 -> P"), rates = c(make = k), delays = c(make = "rgamma(2, 2)"),
                          end_time = 4),
         species = "P", law = function(t) poisson_moments(k * gamma_integral(t))),
    # a propensity that reads t (sampled by thinning in the exact methods),
    # on for t < 2: Poisson with mean k max(0, min(t - tau, 2))
    list(label = "timed propensity",
         model = vx_model(c(P = 0), c(make = "0 -> P"), rates = c(make = NA),
                          propensities = c(make = "ifelse(t < 2, k, 0)"), parameters = c(k = k),
                          delays = c(make = tau), end_time = 4),
         species = "P", law = function(t) poisson_moments(k * max(0, min(t - tau, 2)))),
    # A -> B at rate 1 from 60, delay tau: A(t) ~ Bin(60, e^-t), and B(t) counts
    # the firings before t - tau: Bin(60, 1 - e^-(t - tau))
    list(label = "consuming A",
         model = vx_model(c(A = 60, B = 0), c(convert = "A -> B"), rates = c(convert = 1),
                          delays = c(convert = tau), end_time = 4),
         species = "A", law = function(t) binomial_moments(60, exp(-t))),
    list(label = "consuming B", model = NULL,
         species = "B", law = function(t) binomial_moments(60, 1 - exp(-max(0, t - tau)))))
  cases[[5]]$model <- cases[[4]]$model
  for (method in delay_methods) {
    for (case in cases) {
      r <- run_delayed(case$model, method, realizations = n, times = c(0, 1, 1.5, 2, 3, 4), seed = 21, threads = 2)
      expect_moments(r, case$species, case$law, n, paste(method, case$label))
    }
  }
})

test_that("a species on both sides stays through the delay, and pending completions survive events", {
  # G -> G + M at rate 2 with delay 2; an event turns the gene off at 2.5.
  # G is never taken; M counts the firings before min(t - 2, 2.5): at t = 4
  # Poisson(2 * 2), at t = 6 Poisson(2 * 2.5) -- the firings of [2, 2.5]
  # arrive after the event.  (Cleared at the event, M(6) would be Poisson(1).)
  m <- vx_model(c(G = 1, M = 0), c(transcribe = "G -> G + M"), rates = c(transcribe = 2),
                delays = c(transcribe = 2), events = list(vx_event("t >= 2.5", G = 0, name = "off")))
  n <- 4000
  for (method in delay_methods) {
    r <- run_delayed(m, method, realizations = n, times = c(0, 2, 2.5, 4, 6), seed = 5, threads = 2,
                     keep = c("stats", "trajectories"))
    expect_equal(unique(r$trajectories$G[r$trajectories$time < 2.5]), 1, label = method)
    expect_moments(r, "M", function(t) poisson_moments(2 * max(0, min(t - 2, 2.5))), n, method)
  }
})

test_that("delayed runs are the same on any thread count and in chunks; vx_single is the same for its seed", {
  m <- vx_model(c(A = 30, B = 0, C = 0), c(convert = "A -> B", decay = "B -> C"), rates = c(convert = 1, decay = "g"),
                parameters = c(g = 0.5), delays = c(convert = "0.2 + rexp(2)", decay = "g"),
                events = list(vx_event("t >= 1", A = "A + 5", name = "feed")))
  run <- function(...) {
    vx_ensemble(m, end_time = 3, intervals = 6, realizations = 40, seed = 9, quiet = TRUE, method = "direct",
                keep = c("stats", "trajectories", "histograms"), ...)
  }
  one <- run(threads = 1)
  # every molecule is in A, B, C or on its way: 35 after the feed
  pending <- one$trajectories$time >= 1
  expect_true(all(one$trajectories$A + one$trajectories$B + one$trajectories$C <= ifelse(pending, 35, 30)))
  expect_identical(run(threads = 3)$trajectories, one$trajectories)
  expect_identical(run(threads = 3)$histograms, one$histograms)
  tau <- function(threads) {
    vx_tau_leaping(m, end_time = 3, intervals = 6, realizations = 40, seed = 9, quiet = TRUE, threads = threads,
                   keep = "trajectories")$trajectories
  }
  expect_identical(tau(3), tau(1))
  single <- function() as.data.frame(vx_single(m, end_time = 3, seed = 4, quiet = TRUE))
  expect_identical(single(), single())
  skip_if_not_installed("future")
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  chunked <- run(threads = 1, chunks = 3)
  expect_identical(chunked$trajectories, one$trajectories)
  expect_equal(chunked$means, one$means)
})

test_that("vx_single shows each completion exactly one delay after its firing", {
  m <- vx_model(c(A = 25, B = 0), c(convert = "A -> B"), rates = c(convert = 1), delays = c(convert = 0.75))
  s <- as.data.frame(vx_single(m, end_time = 5, seed = 3, quiet = TRUE))
  expect_equal(names(s), c("time", "A", "B"))
  fired <- s$time[-1][diff(s$A) < 0]
  arrived <- s$time[-1][diff(s$B) > 0]
  expect_true(all(diff(s$A) >= -1 & diff(s$B) <= 1))
  # (the file holds 8 significant digits)
  expect_equal(arrived, (fired + 0.75)[fired + 0.75 < 5], tolerance = 1e-7)
})

test_that("delays are checked by name and text, shown by print(), kept by update(), and refused where they cannot run", {
  base <- list(species = c(A = 5, B = 0), reactions = c(convert = "A -> B", back = "B -> A"),
               rates = c(convert = "k", back = 1), parameters = c(k = 2))
  build <- function(...) do.call(vx_model, utils::modifyList(base, list(...)))
  cases <- list(
    list(list(delays = c(conver = 1)), "'delays' names reaction 'conver', which the model does not have; did you mean 'convert'\\?"),
    list(list(delays = c(1)), "every element of 'delays' needs a name"),
    list(list(delays = list(convert = 1, convert = 2)), "reaction 'convert' is given two delays"),
    list(list(delays = c(convert = -1)), "delay of reaction 'convert' \\(\"-1\"\\) is -1; a delay is a time of at least 0"),
    list(list(delays = c(convert = "k - 3")), "delay of reaction 'convert' \\(\"k - 3\"\\) is -1; a delay is a time of at least 0"),
    list(list(delays = c(convert = "2 *")), "delay of reaction 'convert' \\(\"2 \\*\"\\): "),
    list(list(delays = c(convert = "tau")), "delay of reaction 'convert' \\(\"tau\"\\): .*tau"),
    # a draw belongs in the delay, not in the rate
    list(list(rates = c(convert = "rexp(1)", back = 1), delays = c(convert = "rexp(1)")),
         "rate of reaction 'convert'.*rexp\\(\\) draws a random number"))
  for (case in cases) {
    e <- expect_error(do.call(build, case[[1L]]), class = "vx_model_error")
    expect_match(conditionMessage(e), case[[2L]])
  }

  m <- build(delays = c(back = "rgamma(2, k)", convert = 0.5))
  expect_equal(m$delays, c(convert = "0.5", back = "rgamma(2, k)"))
  shown <- c("Delays (time from firing to the products' arrival):", "  convert = 0.5", "  back    = rgamma(2, k)")
  out <- capture.output(print(m))
  expect_equal(out[match(shown[1L], out) + 0:2], shown)
  updated <- update(m, parameters = c(k = 4))
  expect_equal(updated$delays, m$delays)
  expect_equal(updated$parameters$value, "4")

  refusals <- list(
    list(function() vx_ensemble(m, method = "hybrid", quiet = TRUE), "vx_settings_error",
         "method = \"hybrid\" does not take delayed reactions, and the model delays reactions 'convert' and 'back'"),
    list(function() vx_ode(m), "vx_model_error", "vx_ode\\(\\) does not take delayed reactions"),
    list(function() vx_write_sbml(m, tempfile(fileext = ".xml")), "vx_model_error",
         "vx_write_sbml\\(\\) does not take delayed reactions, and the model delays reactions 'convert' and 'back'$"))
  for (case in refusals) {
    e <- expect_error(case[[1L]](), class = case[[2L]])
    expect_match(conditionMessage(e), case[[3L]])
  }
})

test_that("a delay that falls below 0 at a firing stops the run naming the reaction", {
  m <- vx_model(c(P = 0), c(make = "0 -> P"), rates = c(make = 5), delays = c(make = "rnorm(0.1, 1)"))
  e <- expect_error(vx_ensemble(m, end_time = 5, realizations = 4, threads = 1, quiet = TRUE), class = "vx_error")
  expect_match(conditionMessage(e),
               "the delay of reaction make is -[0-9.e-]+ at its firing at time [0-9.e-]+; a delay must be a finite number of at least 0 \\(max\\(0, \\.\\.\\.\\) clamps")
  clamped <- vx_model(c(P = 0), c(make = "0 -> P"), rates = c(make = 5), delays = c(make = "max(0, rnorm(0.1, 1))"))
  expect_s3_class(vx_ensemble(clamped, end_time = 5, realizations = 4, threads = 1, quiet = TRUE), "vx_result")
})
