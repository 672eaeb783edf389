# The hybrid method: continuous species by the reaction-rate equations, the
# other reactions exactly by the integrated hazard.

# |x - y| within an absolute bound (several standard errors), elementwise
expect_within <- function(x, y, bound) expect_lte(max(abs(x - y)), bound)

# A telegraph gene: Off <-> On at kon, koff; On makes P at k; P decays at gamma.
telegraph_model <- function(kon = 2, koff = 3, k = 100, gamma = 1) {
  vx_model(species = c(Off = 1, On = 0, P = 0),
           reactions = c(on = "Off -> On", off = "On -> Off", make = "On -> On + P", decay = "P -> 0"),
           rates = c("kon", "koff", "k", "gamma"), parameters = c(kon = kon, koff = koff, k = k, gamma = gamma))
}

test_that("a continuous protein of a telegraph gene is k/gamma times Beta(kon/gamma, koff/gamma)", {
  n <- 4000
  r <- vx_ensemble(telegraph_model(), method = "hybrid", continuous = "P", end_time = 15, intervals = 1,
                   realizations = n, keep = c("stats", "trajectories", "histograms"), seed = 11, quiet = TRUE)
  a <- 2
  b <- 3
  x <- r$trajectories$P[r$trajectories$time == 15] / 100
  expect_length(x, n)
  expect_within(mean(x), a / (a + b), 4 * 0.2 / sqrt(n))
  expect_equal(var(x), a * b / ((a + b)^2 * (a + b + 1)), tolerance = 0.1)
  expect_gt(suppressWarnings(stats::ks.test(x, "pbeta", a, b))$p.value, 0.001)
  # the statistics and the histograms (of real values) describe the same realizations
  expect_equal(r$means$P[2], mean(100 * x))
  h <- r$histograms[r$histograms$species == "P" & r$histograms$time_index == 1, ]
  expect_identical(sum(h$count), n)
  expect_equal(sum((h$lower + h$upper) / 2 * h$count) / n, 100 * mean(x), tolerance = 0.01)
  # the gene stays a whole number
  expect_true(all(r$trajectories$On %in% c(0, 1)))
})

test_that("with no continuous species the hybrid method samples a dimerisation exactly", {
  # 2 A <-> B from A = 20: the stationary distribution of B by detailed balance
  model <- vx_model(species = c(A = 20, B = 0), reactions = c(bind = "2 A -> B", split = "B -> 2 A"),
                    rates = c("0.1", "1"))
  b <- 0:10
  weight <- cumprod(c(1, vapply(b[-1], function(j) 0.1 * (22 - 2 * j) * (21 - 2 * j) / 2 / j, 0)))
  p <- weight / sum(weight)
  mean_b <- sum(b * p)
  var_b <- sum(b^2 * p) - mean_b^2
  n <- 4000
  r <- vx_ensemble(model, method = "hybrid", continuous = character(0), end_time = 5, intervals = 1,
                   realizations = n, seed = 3, quiet = TRUE)
  expect_identical(r$settings$continuous, character(0))
  expect_within(r$means$B[2], mean_b, 4 * sqrt(var_b / n))
  expect_within(r$means$A[2], 20 - 2 * mean_b, 8 * sqrt(var_b / n))
  expect_equal(r$variances$B[2], var_b, tolerance = 0.1)
})

test_that("a slow reaction changes its continuous species by whole amounts, events fire on the solution", {
  # 0 -> B + 100 P: B is discrete, so the reaction fires whole and P = 100 B
  bursts <- vx_model(species = c(B = 0, P = 0), reactions = c(burst = "0 -> B + 100 P"), rates = "2")
  r <- vx_ensemble(bursts, method = "hybrid", continuous = "P", end_time = 3, intervals = 3, realizations = 2000,
                   keep = c("stats", "trajectories"), seed = 5, quiet = TRUE)
  expect_identical(r$trajectories$P, 100 * r$trajectories$B)
  expect_within(r$means$B, 2 * (0:3), 4 * sqrt(6 / 2000))
  expect_equal(r$variances$B, 2 * (0:3), tolerance = 0.1)
  # every species continuous: the run is the deterministic solution, events included
  decay <- vx_model(species = c(A = 1000), reactions = c(d = "A -> 0"), rates = "1",
                    events = list(vx_event("A < 500", A = 1000)), observables = c(half = "A / 2"))
  r <- vx_ensemble(decay, method = "hybrid", continuous = "A", end_time = 2, intervals = 4, realizations = 3,
                   seed = 1, quiet = TRUE)
  ode <- vx_ode(decay, times = seq(0, 2, 0.5))
  expect_equal(r$means$A, ode$A, tolerance = 1e-6)
  expect_equal(r$means$half, ode$A / 2, tolerance = 1e-6)
  expect_equal(r$variances$A, rep(0, 5))
})

test_that("slow reactions fire by their integrated hazard when it changes with t or a continuous species", {
  # B counts the firings of 0 -> B, a Poisson number with mean the integral of its propensity
  cases <- list(
    list(name = "propensity 2 t", mean = function(t) t^2,
         model = vx_model(species = c(B = 0), reactions = c(b = "0 -> B"), propensities = c(b = "2 * t"))),
    # P = 1000 e^-t continuous, the propensity 0.001 P integrates to 1 - e^-t
    list(name = "propensity read from a continuous decay", mean = function(t) 1 - exp(-t),
         model = vx_model(species = c(P = 1000, B = 0), reactions = c(d = "P -> 0", b = "0 -> B"),
                          rates = c(d = "1", b = NA), propensities = c(b = "0.001 * P"))))
  n <- 4000
  for (case in cases) {
    r <- vx_ensemble(case$model, method = "hybrid", continuous = setdiff(case$model$species$name, "B"),
                     end_time = 2, intervals = 2, realizations = n, seed = 21, quiet = TRUE)
    m <- case$mean(c(0, 1, 2))
    expect_within(r$means$B, m, 4 * sqrt(max(m) / n))
    expect_equal(r$variances$B, m, tolerance = 0.1, info = case$name)
  }
})

test_that("hybrid runs are the same on any thread count and in chunks", {
  skip_if_not_installed("future")
  model <- telegraph_model(k = 1000)
  run <- function(...) vx_ensemble(model, method = "hybrid", continuous = "P", end_time = 2, intervals = 2,
                                   realizations = 40, keep = c("stats", "trajectories"), seed = 9, quiet = TRUE, ...)
  one <- run(threads = 1)
  expect_identical(run(threads = 3)$trajectories, one$trajectories)
  expect_equal(run(threads = 2, chunks = 2)$means, one$means)
})

test_that("the dynamic partition switches species by their amounts and is recorded", {
  # A -> 0 from 2000: continuous down to 500, then exact; at t = 5 A is
  # Binomial(500, 4 e^-5) given the switch at log(4) (variance 13.1; 13.4 exactly)
  decay <- vx_model(species = c(A = 2000), reactions = c(d = "A -> 0"), rates = "1")
  n <- 4000
  r <- vx_ensemble(decay, method = "hybrid", end_time = 5, intervals = 5, realizations = n,
                   keep = c("stats", "trajectories"), seed = 2, quiet = TRUE)
  expect_identical(r$settings$partition, "dynamic")
  at_end <- r$trajectories$A[r$trajectories$time == 5]
  expect_true(all(at_end == round(at_end)))
  p <- 4 * exp(-5)
  expect_within(mean(at_end), 500 * p, 4 * sqrt(500 * p * (1 - p) / n))
  expect_equal(var(at_end), 500 * p * (1 - p), tolerance = 0.1)
  # while continuous, A follows 2000 e^-t without noise
  expect_equal(r$means$A[2], 2000 * exp(-1), tolerance = 1e-5)
  expect_equal(r$variances$A[2], 0)
  text <- capture.output(print(r))
  expect_true("  method        hybrid" %in% text)
  expect_true(paste("  continuous    dynamic: from 1000 molecules on while firing 10 times per hundredth of the run,",
                    "discrete again below 500") %in% text)
  # an abundant species whose reactions fire rarely stays discrete and exact:
  # A(10) is Binomial(5000, exp(-1e-4))
  slow <- vx_model(species = c(A = 5000), reactions = c(d = "A -> 0"), rates = "1e-5")
  w <- vx_ensemble(slow, method = "hybrid", end_time = 10, intervals = 1, realizations = n,
                   keep = "trajectories", seed = 9, quiet = TRUE)
  a <- w$trajectories$A[w$trajectories$time == 10]
  expect_true(all(a == round(a)))
  q <- exp(-1e-4)
  expect_equal(var(a), 5000 * q * (1 - q), tolerance = 0.15)
  # a telegraph gene's protein turns continuous once it reaches 1000 and keeps the Beta law
  t <- vx_ensemble(telegraph_model(k = 10000), method = "hybrid", end_time = 15, intervals = 1, realizations = n,
                   seed = 4, quiet = TRUE)
  expect_within(t$means$P[2] / 10000, 0.4, 4 * 0.2 / sqrt(n))
  expect_equal(t$variances$P[2] / 1e8, 0.04, tolerance = 0.1)
  # a parameter that an event assigns is no species: it keeps the value given
  slot <- vx_model(species = c(X = 0), reactions = c(make = "0 -> X"), rates = "k", parameters = c(k = 1500),
                   events = list(vx_event("t >= 1", k = 2.4)), observables = c(rate = "k"))
  s <- vx_ensemble(slot, method = "hybrid", end_time = 2, intervals = 2, realizations = 20,
                   keep = "trajectories", seed = 1, quiet = TRUE)
  expect_identical(s$trajectories$rate, rep(c(1500, 1500, 2.4), 20))
  given <- vx_ensemble(telegraph_model(), method = "hybrid", continuous = c("P", "On"), end_time = 1,
                       realizations = 2, seed = 1, quiet = TRUE)
  expect_identical(given$settings$continuous, c("On", "P"))
  expect_identical(given$settings$partition, "given")
  expect_true("  continuous    On, P" %in% capture.output(print(given)))
})

test_that("the partition is recorded in run.dcf and read back", {
  for (continuous in list(c("P", "On"), NULL, character(0))) {
    dir <- withr::local_tempdir()
    r <- vx_ensemble(telegraph_model(), method = "hybrid", continuous = continuous, end_time = 1, realizations = 2,
                     seed = 1, quiet = TRUE, output_dir = dir)
    lines <- readLines(file.path(dir, "run.dcf"))
    expect_true(sprintf("Partition: %s", r$settings$partition) %in% lines)
    expect_true(any(grepl(sprintf("^Continuous: ?%s$", paste(r$settings$continuous, collapse = ", ")), lines)))
    back <- vx_read_results(dir)
    expect_identical(back$settings$partition, r$settings$partition)
    expect_identical(back$settings$continuous, r$settings$continuous)
    expect_identical(capture.output(print(back))[grep("continuous", capture.output(print(back)))],
                     capture.output(print(r))[grep("continuous", capture.output(print(r)))])
  }
})

test_that("a stiff continuous part is detected and integrated by the Rosenbrock method", {
  # a fast equilibrium A <-> B (relaxing at 2e4 per unit of time over a run of
  # 5) with a slow conversion of the discrete gene G reading A
  model <- vx_model(species = c(A = 8000, B = 2000, G = 0, P = 0),
                    reactions = c(f = "A -> B", r = "B -> A", on = "0 -> G", make = "G -> G + P"),
                    rates = c(1e4, 1e4, 0.2, 1))
  n <- 400
  r <- vx_ensemble(model, method = "hybrid", continuous = c("A", "B"), end_time = 5, intervals = 1,
                   realizations = n, seed = 3, quiet = TRUE)
  expect_true(r$settings$stiff)
  expect_true("  integrator    Rosenbrock 4 (stiff)" %in% capture.output(print(r)))
  expect_equal(r$means$A[2], 5000, tolerance = 1e-5)
  expect_equal(r$means$A[2] + r$means$B[2], 10000, tolerance = 1e-9)
  # G is Poisson(1) at t = 5; P has mean 0.2 * 5^2 / 2
  expect_within(r$means$G[2], 1, 4 * sqrt(1 / n))
  expect_within(r$means$P[2], 2.5, 4 * sqrt(10 / n))
  # asked for, or not: the same answers by the explicit method
  e <- vx_ensemble(model, method = "hybrid", continuous = c("A", "B"), end_time = 5, intervals = 1,
                   realizations = 40, seed = 3, quiet = TRUE, stiff = FALSE)
  expect_false(e$settings$stiff)
  expect_equal(e$means$A[2], 5000, tolerance = 1e-5)
  # a slow continuous protein is not stiff
  t <- vx_ensemble(telegraph_model(), method = "hybrid", continuous = "P", end_time = 15, realizations = 2,
                   seed = 1, quiet = TRUE)
  expect_false(t$settings$stiff)
  expect_error(vx_ensemble(model, method = "direct", stiff = TRUE, quiet = TRUE),
               "'stiff' applies to method = \"hybrid\" only", class = "vx_settings_error")
  expect_error(vx_ensemble(model, method = "hybrid", stiff = NA, quiet = TRUE), "'stiff' must be TRUE or FALSE",
               class = "vx_settings_error")
})

test_that("'continuous' is checked", {
  model <- telegraph_model()
  expect_error(vx_ensemble(model, method = "direct", continuous = "P", quiet = TRUE),
               "'continuous' applies to method = \"hybrid\" only", class = "vx_settings_error")
  expect_error(vx_ensemble(model, method = "hybrid", continuous = "Q", quiet = TRUE),
               "'continuous' names \"Q\", which is not a species of the model", class = "vx_settings_error")
  expect_error(vx_ensemble(model, method = "hybrid", continuous = 1, quiet = TRUE),
               "'continuous' must be NULL or a character vector of species names", class = "vx_settings_error")
})
