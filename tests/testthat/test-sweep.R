# update() of models, parameter overrides of one run, and sweeps over a table
# of values.

test_that("update() replaces values, recompiles what reads them and refuses unknown names", {
  m <- vx_model(c(X = "n0"), c(birth = "0 -> X", death = "X -> 0"), c(birth = "k", death = "mu"),
                parameters = c(k = 10, mu = 1, n0 = "2*k"), name = "id")
  u <- update(m, parameters = c(k = 4), species = list(X = "n0 + 1"))
  expect_s3_class(u, "vx_model")
  expect_identical(u$parameters$value, c("4", "1", "2*k"))
  expect_identical(u$species$value, "n0 + 1")
  expect_identical(u$name, "id")
  # everything else is as it was
  expect_identical(u$reactions, m$reactions)
  expect_identical(host_model_list(update(m)), host_model_list(m))
  # the new value is checked, also where another expression reads it
  cases <- list(
    list(quote(update(m, parameters = c(kk = 1))), "the model has no parameter 'kk'; did you mean 'k'?", "vx_model_error"),
    list(quote(update(m, species = c(Y = 1))), "the model has no species 'Y'", "vx_model_error"),
    list(quote(update(m, species = c(X = -1))), "initial population of species 'X' is negative", "vx_model_error"),
    list(quote(update(m, parameters = c(k = "k_typo"))), "unknown identifier 'k_typo'", "vx_model_error"),
    list(quote(update(m, parameters = c(mu = Inf))), "value of parameter 'mu' is not finite", "vx_model_error"),
    list(quote(update(m, rates = 1)), "changes 'parameters' and 'species' only, not 'rates'", "vx_settings_error"))
  for (case in cases) {
    e <- expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, class = case[[3]], info = deparse(case[[1]]))
    expect_identical(e$call, quote(update()))
  }
  # a model without parameters, from a stoichiometry matrix
  chain <- diag(-1, 3)
  chain[cbind(1:2, 2:3)] <- 1
  colnames(chain) <- c("A", "B", "C")
  sm <- vx_model(c(A = 100, B = 0, C = 0), chain, rates = c(1, 2, 3))
  us <- update(sm, species = c(A = 50))
  expect_identical(us$species$value, c("50", "0", "0"))
  expect_identical(us$reactions, sm$reactions)
  # events and propensities survive the rebuild
  ev <- vx_model(c(X = 5), c(birth = "0 -> X", cap = "X -> 0"), c(birth = "k"), parameters = c(k = 1),
                 propensities = c(cap = "X^2/k"), events = list(stop = vx_event("X > 9", terminate = TRUE)))
  ue <- update(ev, parameters = c(k = 3))
  expect_equal(ue$events, ev$events, ignore_attr = TRUE)
  expect_identical(ue$reactions[[2]]$propensity, "X^2/k")
  expect_identical(ue$parameter_values, c(k = 3))
})

test_that("update(), a run's parameters and a sweep keep the bounds of time-dependent propensities", {
  # gamma() of t has no interval rule: without its bound the law cannot run
  m <- vx_model(c(X = 0), c(arrival = "0 -> X"), propensities = c(arrival = "k*gamma(1 + t/4)"),
                parameters = c(k = 10), bounds = c(arrival = "k"))
  expect_identical(update(m, parameters = c(k = 20))$bounds, c(arrival = "k"))
  # the mean count at 4 is k times the integral of gamma(1 + t/4) over [0, 4]
  mean4 <- function(k) k * integrate(function(t) gamma(1 + t / 4), 0, 4)$value
  n <- 2000
  r <- vx_ensemble(m, end_time = 4, realizations = n, intervals = 1, threads = 2, seed = 3, quiet = TRUE,
                   parameters = c(k = 20))
  expect_lt(abs(r$means$X[2] - mean4(20)), 4.5 * sqrt(mean4(20) / n))
  s <- vx_sweep(m, data.frame(k = c(5, 20)), end_time = 4, realizations = n, intervals = 1, threads = 2, seed = 3,
                quiet = TRUE)
  for (i in 1:2) {
    k <- c(5, 20)[i]
    expect_lt(abs(s$results[[i]]$means$X[2] - mean4(k)), 4.5 * sqrt(mean4(k) / n))
  }
})

test_that("a run's parameters override the model's for that run only", {
  m <- vx_immigration_death()
  a <- vx_ensemble(m, end_time = 5, realizations = 50, seed = 3, quiet = TRUE, threads = 2,
                   parameters = c(immigration = 30))
  b <- vx_ensemble(update(m, parameters = c(immigration = 30)), end_time = 5, realizations = 50, seed = 3,
                   quiet = TRUE, threads = 2)
  expect_identical(a$means, b$means)
  expect_identical(a$model, b$model)
  t <- vx_tau_leaping(m, end_time = 5, realizations = 50, seed = 3, quiet = TRUE, threads = 2,
                      parameters = list(death = "0.5"))
  expect_identical(t$model$parameters$value, c("10", "0.5"))
  e <- expect_error(vx_ensemble(m, parameters = c(deth = 1), quiet = TRUE), "did you mean 'death'?",
                    class = "vx_model_error")
  expect_identical(e$call, quote(vx_ensemble()))
})

test_that("a sweep runs one ensemble per row and its frames carry the row's values", {
  points <- data.frame(immigration = c(5, 20, 20), death = c(1, 0.5, 2))
  n <- 4000
  s <- vx_sweep(vx_immigration_death(), points, end_time = 4, realizations = n, intervals = 4,
                keep = c("stats", "trajectories"), seed = 11, quiet = TRUE, threads = 2)
  expect_s3_class(s, "vx_sweep")
  expect_length(s$results, 3L)
  stats <- as.data.frame(s)
  expect_identical(names(stats), c("point", "immigration", "death", "time", "species", "mean", "sd"))
  expect_identical(nrow(stats), 3L * 5L)
  # immigration-death from 0: Poisson with mean k / mu (1 - exp(-mu t))
  expected <- stats$immigration / stats$death * (1 - exp(-stats$death * stats$time))
  late <- stats$time > 0
  z <- (stats$mean - expected)[late] / sqrt(expected[late] / n)
  expect_lt(max(abs(z)), 5)
  expect_lt(max(abs(stats$sd[late]^2 / expected[late] - 1)), 0.1)
  expect_identical(stats$mean[stats$time == 0], c(0, 0, 0))
  tr <- as.data.frame(s, what = "trajectories")
  expect_identical(names(tr)[1:3], c("point", "immigration", "death"))
  expect_equal(nrow(tr), 3 * n * 5)
  # each point is the run of its values, with the sweep's seed
  alone <- vx_ensemble(vx_immigration_death(immigration = 20, death = 2), end_time = 4, realizations = n,
                       intervals = 4, seed = 11, quiet = TRUE, threads = 2)
  expect_identical(s$results[[3]]$means, alone$means)
  expect_output(print(s), "3 points of an ensemble, 4000 realizations each, seed 11", fixed = TRUE)

  # species columns set initial populations; tau-leaping sweeps as well
  s0 <- vx_sweep(vx_immigration_death(), data.frame(X = c(0, 50)), run = "tau-leaping", end_time = 1,
                 realizations = 10, seed = 1, quiet = TRUE, threads = 1)
  f0 <- as.data.frame(s0)
  expect_identical(f0$mean[f0$time == 0], c(0, 50))
  expect_identical(s0$results[[1]]$run, "tau-leaping")
})

test_that("sweep refusals name the column or row", {
  m <- vx_immigration_death()
  cases <- list(
    list(quote(vx_sweep(m, c(immigration = 1))), "'parameters' must be a data frame", "vx_settings_error"),
    list(quote(vx_sweep(m, data.frame(imigration = 1))),
         "columns 'imigration' that name neither a parameter nor a species of the model; did you mean 'immigration'?",
         "vx_model_error"),
    list(quote(vx_sweep(m, data.frame(death = c(1, -1)))), "row 2 of 'parameters': ", "vx_model_error"),
    list(quote(vx_sweep(m, data.frame(death = 1), first = 3)), "vx_sweep() sets 'first' itself", "vx_settings_error"),
    list(quote(vx_sweep(m, data.frame(death = 1), run = "ode")), "'run' must be", "vx_settings_error"))
  for (case in cases) {
    e <- expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, class = case[[3]], info = deparse(case[[1]]))
    expect_identical(e$call, quote(vx_sweep()))
  }
})
