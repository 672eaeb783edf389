# Explicit adaptive tau-leaping, driven through the tau hooks with hand-made
# model products (see test-direct.R for the model layout).

tau_hook <- function(name, model, ...) do.call(vx_hook, c(list(name), model, list(...)))
tau_fatal <- "Fatal error encountered. Terminating"

# A + B -> A + C (A a catalyst), 2A -> D, 0 -> A, C -> 0, B + C -> 0
tag_model <- list(
  pop = c(6, 6, 6, 0),
  stoich = rbind(c(0, -1, 1, 0), c(-2, 0, 0, 1), c(1, 0, 0, 0), c(0, 0, -1, 0), c(0, -1, -1, 0)),
  named = rbind(c(TRUE, FALSE, FALSE, FALSE), matrix(FALSE, 4, 4)),
  reactions = list(list(k = 1, reactants = c(0L, 1L)), list(k = 1, reactants = c(0L, 0L)),
                   list(k = 1, reactants = integer(0)), list(k = 1, reactants = 2L),
                   list(k = 1, reactants = c(1L, 2L))))

test_that("reactants are the species a reaction's matrix row decreases", {
  b <- tau_hook("tau_settings", tag_model)$bookkeeping
  expect_identical(b$reactionReactants, list(1, 0, numeric(0), 2, c(1, 2)))
  expect_identical(b$speciesConsumers, list(1, c(0, 4), c(3, 4), numeric(0)))
  expect_identical(b$reactionReactantCount, c(1, 1, 0, 1, 2))
  expect_identical(b$speciesConsumerCount, c(1, 2, 2, 0))
  expect_identical(b$reactantSpecies, 0:2)
})

test_that("setEpsilon accepts values strictly between 0 and 1 and refuses the rest", {
  model <- list(pop = 10, stoich = matrix(-1, 1, 1), reactions = list(list(k = 1, reactants = 0L)))
  expect_identical(tau_hook("tau_settings", model)$epsilon, 0.03)
  for (e in c(0.03, 0.999, 1e-9)) expect_identical(tau_hook("tau_settings", model, epsilon = e)$epsilon, e)
  for (e in c(0, 1, -0.5, 1.5, NaN, Inf)) {
    out <- capture.output(expect_error(tau_hook("tau_settings", model, epsilon = e), tau_fatal, fixed = TRUE))
    expect_identical(out, paste0("Vexmora ERROR (TauLeapingExplicitAdaptive::setEpsilon): epsilon must be ",
                                 "greater than 0.0 and less than 1.0.  Terminating simulation."))
  }
  expect_identical(tau_hook("tau_settings", model)$threshold, 10)
  expect_identical(tau_hook("tau_settings", model, threshold = 0L)$threshold, 0)
  # a negative threshold wraps around to a value above any firing count
  expect_identical(tau_hook("tau_settings", model, threshold = -1L)$threshold, 2^64)
})

test_that("criticality follows the populations at the limit of 5", {
  states <- rbind(c(6, 6, 6, 0), c(5, 6, 6, 0), c(6, 5, 0, 0), c(6, 6, 0, 0), c(6, 6, 6, 0))
  tags <- tau_hook("tau_tags", tag_model, populations = states)
  # the catalyst A of reaction 0 never makes it critical; reaction 2
  # consumes nothing and is never critical; reaction 4 stays critical while C
  # is critical even when B recovers
  expect_identical(lapply(tags, `[[`, "flags"),
                   list(c(0L, 0L, 0L, 0L, 0L), c(0L, 1L, 0L, 0L, 0L), c(1L, 0L, 0L, 1L, 1L),
                        c(0L, 0L, 0L, 1L, 1L), c(0L, 0L, 0L, 0L, 0L)))
  expect_identical(lapply(tags, `[[`, "critical"), list(integer(0), 0L, 1:2, 2L, integer(0)))
  expect_identical(lapply(tags, `[[`, "noncritical"), list(0:2, 1:2, 0L, 0:1, c(0L, 1L, 2L)))
})

# 0 -> A (1000), A -> 0 (1), B -> 0 (2), B -> C (1); B at 3 is critical
select_model <- list(
  pop = c(100, 3, 0),
  stoich = rbind(c(1, 0, 0), c(-1, 0, 0), c(0, -1, 0), c(0, -1, 1)),
  reactions = list(list(k = 1000, reactants = integer(0)), list(k = 1, reactants = 0L),
                   list(k = 2, reactants = 1L), list(k = 1, reactants = 1L)))

test_that("selectTau bounds the mean and variance of every consumed species", {
  for (eps in c(0.03, 0.3)) {
    sel <- tau_hook("tau_select", select_model, seed = 4, epsilon = eps)
    expect_identical(sel$rates$propensities, c(1000, 100, 6, 3))
    expect_identical(sel$rates$mu, c(900, -9, 3))
    expect_identical(sel$rates$sigmaSquared, c(1100, 9, 3))
    bound <- pmax(eps * c(100, 3) / 3, 1)
    expect_identical(sel$tau1, min(bound / c(900, 9), bound^2 / c(1100, 9)))
    expect_identical(sel$criticalSum, 9)
    u <- mt19937_r(4, 1) * 2^-32
    expect_identical(sel$tau2, (-1 / 9) * log(1 - u))
  }
  # no critical reaction: tau2 is -1 and no random number is drawn
  sel <- tau_hook("tau_select", select_model, seed = 4, at = c(100, 30, 0))
  expect_identical(sel$tau2, -1)
  expect_identical(sel$tags$flags, rep(0L, 4))
})

test_that("selectReactions draws the critical choice first, then one Poisson count per reaction", {
  tau <- 0.002
  chosen_seen <- integer(0)
  for (seed in 1:12) {
    sel <- tau_hook("tau_select", select_model, seed = seed, tau = tau, runCritical = TRUE)
    ref <- vx_hook("random_sequence", seed = seed, kinds = c("exponential", "uniform", "poisson", "poisson"),
                   params = c(9, 1, 1000 * tau, 100 * tau))
    expect_identical(sel$counts, c(ref[3:4], 0, 0))
    expect_identical(sel$chosen, if (9 * ref[2] > 6) 3L else 2L)
    chosen_seen <- c(chosen_seen, sel$chosen)
    sel <- tau_hook("tau_select", select_model, seed = seed, tau = tau, runCritical = FALSE)
    ref <- vx_hook("random_sequence", seed = seed, kinds = c("exponential", "poisson", "poisson"),
                   params = c(9, 1000 * tau, 100 * tau))
    expect_identical(sel$chosen, -1L)
    expect_identical(sel$counts, c(ref[2:3], 0, 0))
  }
  expect_setequal(chosen_seen, 2:3)
})

test_that("fireReactions applies a leap or undoes one that drives a population negative", {
  # A -> B (k 1), B -> 0 (k 2), from (3, 2)
  model <- list(pop = c(3, 2), stoich = rbind(c(-1, 1), c(0, -1)),
                reactions = list(list(k = 1, reactants = 0L), list(k = 2, reactants = 1L)))
  cases <- list(
    list(counts = c(2, 1), critical = -1L, accepted = TRUE, pop = c(1, 3)),
    list(counts = c(4, 0), critical = -1L, accepted = FALSE, pop = c(3, 2)),
    list(counts = c(1, 0), critical = 1L, accepted = TRUE, pop = c(2, 2)),
    list(counts = c(3, 0), critical = 1L, accepted = TRUE, pop = c(0, 4)),
    list(counts = c(0, 2), critical = 1L, accepted = FALSE, pop = c(3, 2)),
    list(counts = c(0, 0), critical = -1L, accepted = TRUE, pop = c(3, 2))
  )
  for (case in cases) {
    res <- tau_hook("tau_fire", model, counts = case$counts, critical = case$critical)
    expect_identical(res$accepted, case$accepted)
    expect_identical(res$population, case$pop)
    # accepted: all propensities recomputed; rejected: still those of the state
    expect_identical(res$propensities, c(1, 2) * res$population)
  }
})

test_that("leaps end exactly on the output times", {
  # immigration only: nothing is consumed, so every leap runs to the next
  # output time and the increments are Poisson(k * interval)
  model <- list(pop = 0, stoich = matrix(1, 1, 1), reactions = list(list(k = 1000, reactants = integer(0))))
  times <- c(0, 0.3, 1, 2.5, 4)
  n <- 400
  rec <- tau_hook("tau_simulate", model, seed = 9, realizations = n, start = 0, end = 4, times = times,
                  validate = TRUE)
  expect_identical(rec$interval, rep(0:4, n))
  expect_identical(rec$currentTime, 4)
  expect_identical(rec$previousReactionIndex, -1L)
  x <- matrix(rec$state[, 1], nrow = 5)
  expect_identical(x[1, ], rep(0, n))
  inc <- diff(x)
  means <- 1000 * diff(times)
  expect_true(all(abs(rowMeans(inc) - means) < 5 * sqrt(means / n)))
  expect_true(all(abs(apply(inc, 1, var) - means) < 5 * sqrt(2 * means^2 / n)))
})

test_that("small leaps fall back to exact steps unless the threshold is 0", {
  model <- list(pop = 20, stoich = matrix(-1, 1, 1), reactions = list(list(k = 1, reactants = 0L)))
  for (threshold in c(10L, 0L)) {
    rec <- tau_hook("tau_simulate", model, seed = 6, realizations = 50, start = 0, end = 2, times = 0:2,
                    validate = TRUE, threshold = threshold)
    x <- matrix(rec$state[, 1], nrow = 3)
    expect_true(all(diff(x) <= 0) && all(x >= 0) && all(x[1, ] == 20))
    # exact steps select through the direct method; leaps never do
    if (threshold == 0L) {
      expect_identical(rec$previousReactionIndex, -1L)
      expect_identical(rec$stepsSinceRecalculation, 0)
    } else {
      expect_identical(rec$previousReactionIndex, 0L)
    }
  }
})

test_that("a model in which nothing can fire records its initial state everywhere", {
  model <- list(pop = c(0, 4), stoich = rbind(c(-1, 1)), reactions = list(list(k = 1, reactants = 0L)))
  for (threshold in c(10L, 0L)) {
    rec <- tau_hook("tau_simulate", model, seed = 1, realizations = 3, start = 0, end = 3, times = 0:3,
                    validate = TRUE, threshold = threshold)
    expect_identical(rec$interval, rep(0:3, 3))
    expect_identical(rec$state, matrix(c(0, 4), 12, 2, byrow = TRUE))
    # the exact phase ends the realization with an infinite waiting time; with
    # threshold 0 the solver leaps from output time to output time
    expect_identical(rec$currentTime, if (threshold == 0L) 3 else Inf)
  }
})

test_that("validation and repeated rejections end simulate with the tau-leaping fatal error", {
  skip_without_hooks()
  model <- list(pop = 5, stoich = matrix(-1, 1, 1), reactions = list(list(k = 1, reactants = 0L)))
  out <- capture.output(expect_error(
    tau_hook("tau_simulate", model, seed = 1, realizations = 1, start = 2, end = 2, times = 2, validate = TRUE),
    tau_fatal, fixed = TRUE))
  expect_identical(out, c("Vexmora ERROR (SSA_DirectMatrixStoichiometry::validate): startTime not before endTime",
                          "Vexmora ERROR (TauLeapingExplicitAdaptive::simulate): validate() failed, simulation aborted"))
  # Two constant-rate reactions that both consume A, one with a negative
  # rate: their mean and variance rates cancel, so tau1 is unbounded and every
  # leap runs to the output time, firing about 1000 times with only 6 A
  # available.  Every leap is rejected.
  forced <- list(pop = 6, stoich = matrix(c(-1, -1), 2, 1),
                 reactions = list(list(k = 1000, reactants = integer(0)), list(k = -1000, reactants = integer(0))))
  out <- capture.output(expect_error(
    tau_hook("tau_simulate", forced, seed = 1, realizations = 1, start = 0, end = 1, times = c(0, 1),
             validate = FALSE), tau_fatal, fixed = TRUE))
  expect_identical(out, c(paste0("Vexmora WARNING (TauLeapingExplicitAdaptive::simulate): rejected three or more ",
                                 "consecutive leaps, consider reducing epsilon."),
                          paste0("Vexmora ERROR (TauLeapingExplicitAdaptive::simulate): rejected ten consecutive ",
                                 "leaps, terminating simulation.")))
})

test_that("a leap that cannot move time forward gives way to exact steps", {
  # with a negative rate (validation off) the variance rate of A is negative
  # and so is tau1; the exact step that replaces the leap meets the negative
  # propensity sum, whose infinite waiting time ends the realization
  model <- list(pop = 10, stoich = matrix(c(-1, -1), 2, 1),
                reactions = list(list(k = 1, reactants = integer(0)), list(k = -3, reactants = integer(0))))
  for (threshold in c(0L, 10L)) {
    out <- capture.output(rec <- tau_hook("tau_simulate", model, seed = 3, realizations = 2, start = 0, end = 2,
                                          times = 0:2, validate = FALSE, threshold = threshold))
    expect_identical(out, rep(paste0("Vexmora WARNING (SSA_DirectMatrixStoichiometry::selectStepSize): ",
                                     "propensitySum<0, returning step size=infinity"), 2))
    expect_identical(rec$state, matrix(10, 6, 1))
    expect_identical(rec$currentTime, Inf)
  }
})

test_that("a model whose reactions all stay critical matches the exact distribution", {
  # A <-> B with 5 molecules: every species stays at or below 5, so every
  # step fires single reactions exactly; A(t) ~ Binomial(5, pA(t))
  model <- list(pop = c(5, 0), stoich = rbind(c(-1, 1), c(1, -1)),
                reactions = list(list(k = 1, reactants = 0L), list(k = 2, reactants = 1L)))
  times <- c(0, 0.2, 0.5, 1, 2)
  n <- 4000
  for (threshold in c(10L, 0L)) {
    rec <- tau_hook("tau_simulate", model, seed = 12, realizations = n, start = 0, end = 2, times = times,
                    validate = TRUE, threshold = threshold)
    expect_true(all(rowSums(rec$state) == 5))
    for (i in 2:5) {
      x <- rec$state[rec$interval == i - 1, 1]
      p <- 2 / 3 + exp(-3 * times[i]) / 3; v <- 5 * p * (1 - p)
      mu4 <- v * (1 + 3 * 3 * p * (1 - p))
      expect_lt(abs(mean(x) - 5 * p), 5 * sqrt(v / n))
      expect_lt(abs(var(x) - v), 5 * sqrt((mu4 - v^2) / n))
    }
  }
})

test_that("on the run path a model whose reactions all stay critical matches the exact distribution", {
  # the same A <-> B with 5 molecules through vx_tau_leaping(): exact steps
  # with the run path's waiting times and critical firings only
  model <- vx_model(c(A = 5, B = 0), c("A -> B", "B -> A"), c(1, 2))
  n <- 4000
  for (threshold in c(10L, 0L)) {
    r <- vx_tau_leaping(model, end_time = 1, realizations = n, intervals = 4, threshold = threshold, seed = 3,
                        threads = 2, quiet = TRUE, progress = FALSE)
    for (i in 2:5) {
      t <- r$means$time[i]
      p <- 2 / 3 + exp(-3 * t) / 3; v <- 5 * p * (1 - p)
      mu4 <- v * (1 + 3 * 3 * p * (1 - p))
      expect_lt(abs(r$means$A[i] - 5 * p), 5 * sqrt(v / n))
      expect_lt(abs(r$variances$A[i] - v), 5 * sqrt((mu4 - v^2) / n))
    }
  }
})

test_that("immigration-death with large populations has Poisson means and variances", {
  # 0 -> X (1000), X -> 0 (1), X(0) = 0: X(t) ~ Poisson(1000 (1 - exp(-t)))
  model <- list(pop = 0, stoich = matrix(c(1, -1), 2, 1),
                reactions = list(list(k = 1000, reactants = integer(0)), list(k = 1, reactants = 0L)))
  times <- c(0, 0.1, 0.5, 1, 2, 5)
  n <- 4000
  rec <- tau_hook("tau_simulate", model, seed = 2024, realizations = n, start = 0, end = 5, times = times,
                  validate = TRUE)
  for (i in 2:6) {
    x <- rec$state[rec$interval == i - 1, 1]
    lambda <- 1000 * (1 - exp(-times[i]))
    # statistical error plus an allowance for the method's own bias (with
    # epsilon 0.03 about 0.3% in the mean and 3.5% in the variance)
    expect_lt(abs(mean(x) - lambda), 5 * sqrt(lambda / n) + 0.005 * lambda)
    expect_lt(abs(var(x) - lambda), 5 * sqrt(2 * lambda^2 / n) + 0.05 * lambda)
  }
})

test_that("the run functions' trapezoidal leaps give the exact means and variances of immigration-death and dimerisation", {
  # reversible dimerisation 2 A -> B (kf), B -> 2 A (kr) with A + 2 B = N:
  # its stationary distribution by detailed balance
  dimer_moments <- function(N, kf, kr) {
    b <- 0:(N %/% 2)
    a <- N - 2 * b
    up <- kf * a * (a - 1) / 2
    logp <- c(0, cumsum(log(up[-length(up)]) - log(kr * b[-1])))
    p <- exp(logp - max(logp))
    p <- p / sum(p)
    c(mean = sum(p * a), variance = sum(p * a^2) - sum(p * a)^2)
  }
  poisson <- function(lambda) c(mean = lambda, variance = lambda)
  cases <- list(
    # from 0 the explicit leap's mean is 0.43 % high at t = 30, its variance 10 %
    list(model = vx_immigration_death(X = 0, immigration = 1000, death = 0.1), species = "X", end = 30,
         exact = poisson(10000 * (1 - exp(-3)))),
    # at the stationary state the explicit leap's variance is 32 % high
    list(model = vx_immigration_death(X = 10000, immigration = 1000, death = 0.1), species = "X", end = 50,
         exact = c(mean = 10000, variance = 10000 * (1 - exp(-10)))),
    list(model = vx_model(c(A = 1000, B = 500), c("2 A -> B", "B -> 2 A"), c(0.001, 1)), species = "A", end = 10,
         exact = dimer_moments(2000, 0.001, 1)))
  n <- 4000
  for (case in cases) {
    r <- vx_tau_leaping(case$model, end_time = case$end, realizations = n, intervals = 1, epsilon = 0.03, seed = 7,
                        threads = 2, quiet = TRUE, progress = FALSE)
    m <- r$means[[case$species]][2]
    v <- r$variances[[case$species]][2]
    info <- paste(case$species, case$end)
    # the mean within 0.1 % (4.4 standard errors for the first case) and 4
    # standard errors; the variance within 10 % (3 standard errors)
    expect_lt(abs(m - case$exact[["mean"]]), min(0.001 * case$exact[["mean"]],
                                                  4 * sqrt(case$exact[["variance"]] / n)) + 1e-9, label = info)
    expect_lt(abs(v / case$exact[["variance"]] - 1), 0.1, label = info)
  }
})

test_that("the run functions' leaps pass test-suite-style checks on linear cases with known moments", {
  # Linear networks whose mean and variance are known at every time, checked
  # as a stochastic test suite checks a simulator: at each output time the
  # mean within 3 standard errors (|sqrt(n) (mean - m) / s| < 3) and the
  # variance within a chi-square style bound (|sqrt(n / 2) (var / s^2 - 1)| < 5).
  # Of 82 such checks an unbiased simulator fails one now and then by chance
  # (about one seed in ten at 4 000 realizations; none of 20 seeds at 10 000);
  # a mean 0.5 % off is 1.4 to 15 standard errors at the last output time.
  birth_death <- function(x0, lambda, mu) {
    function(t) {
      g <- exp((lambda - mu) * t)
      v <- if (lambda == mu) 2 * lambda * x0 * t else x0 * (lambda + mu) / (lambda - mu) * g * (g - 1)
      c(mean = x0 * g, variance = v)
    }
  }
  cases <- list(
    list(name = "birth-death, declining", end = 50,
         model = vx_model(c(X = 100), c("X -> 2 X", "X -> 0"), c(0.1, 0.11)), exact = birth_death(100, 0.1, 0.11)),
    list(name = "birth-death, growing", end = 20,
         model = vx_model(c(X = 100), c("X -> 2 X", "X -> 0"), c(0.2, 0.1)), exact = birth_death(100, 0.2, 0.1)),
    list(name = "pure death", end = 20, model = vx_model(c(X = 100), "X -> 0", 0.1),
         exact = function(t) c(mean = 100 * exp(-0.1 * t), variance = 100 * exp(-0.1 * t) * (1 - exp(-0.1 * t)))),
    list(name = "pure birth (Yule)", end = 10, model = vx_model(c(X = 100), "X -> 2 X", 0.1),
         exact = birth_death(100, 0.1, 0)),
    list(name = "immigration-death from 0", end = 50, model = vx_immigration_death(X = 0, immigration = 1, death = 0.1),
         exact = function(t) c(mean = 10 * (1 - exp(-0.1 * t)), variance = 10 * (1 - exp(-0.1 * t)))),
    # one output time at t = 1: a first leap from 0 to 1 with no deaths (the
    # death propensity held at its start) is 5 % high there
    list(name = "immigration-death from 0, first time unit", end = 1, intervals = 1,
         model = vx_immigration_death(X = 0, immigration = 1, death = 0.1),
         exact = function(t) c(mean = 10 * (1 - exp(-0.1 * t)), variance = 10 * (1 - exp(-0.1 * t)))),
    list(name = "immigration-death, large", end = 20, model = vx_immigration_death(X = 0, immigration = 100, death = 0.1),
         exact = function(t) c(mean = 1000 * (1 - exp(-0.1 * t)), variance = 1000 * (1 - exp(-0.1 * t)))))
  # with threshold 0 the small populations leap too, instead of stepping
  # exactly (not immigration-death from 0: with no molecule to die, its first
  # leap runs to t = 1 with the death propensity held at 0, the error of
  # critical reactions in short leaps that the threshold is there to avoid)
  small <- cases[c(3, 4)]
  for (i in seq_along(small)) small[[i]] <- modifyList(small[[i]], list(name = paste(small[[i]]$name, "leaping"),
                                                                        threshold = 0))
  cases <- c(cases, small)
  n <- 10000
  for (case in cases) {
    intervals <- case$intervals %||% 5
    r <- vx_tau_leaping(case$model, end_time = case$end, realizations = n, intervals = intervals, seed = 11,
                        threads = 2, threshold = case$threshold %||% 10, quiet = TRUE, progress = FALSE)
    for (i in seq_len(intervals) + 1L) {
      t <- r$means$time[i]
      exact <- case$exact(t)
      info <- sprintf("%s at t = %g", case$name, t)
      z_mean <- sqrt(n) * (r$means$X[i] - exact[["mean"]]) / sqrt(exact[["variance"]])
      z_var <- sqrt(n / 2) * (r$variances$X[i] / exact[["variance"]] - 1)
      expect_lt(abs(z_mean), 3, label = paste(info, "mean z"))
      expect_lt(abs(z_var), 5, label = paste(info, "variance z"))
    }
  }
})
