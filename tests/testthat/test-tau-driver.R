test_that("a statistics-only tau-leaping run prints its three lines", {
  dir <- fresh_output_dir()
  out <- capture.output(res <- run_tau(immigration_death_model(100, 1), dir, endTime = 1, realizations = 5L))
  expect_null(res)
  expect_identical(out, c("Vexmora2R MESSAGE: running tau-leaping...", "creating statistics output files...",
                          "done!"))
})

test_that("epsilon outside (0, 1) is refused in every worker, said once, and nothing is written", {
  for (eps in c(0, 1, -0.5, 1.5, NaN)) {
    dir <- fresh_output_dir()
    out <- capture.output(err <- tryCatch(run_tau(decay_model(), dir, epsilon = eps, threads = 2L,
                                                  realizations = 4L), error = identity))
    msg <- "Vexmora ERROR (TauLeapingExplicitAdaptive::setEpsilon): epsilon must be greater than 0.0 and less than 1.0.  Terminating simulation."
    expect_identical(out, c("Vexmora2R MESSAGE: running tau-leaping...", msg), info = eps)
    expect_identical(conditionMessage(err), "Fatal error encountered. Terminating")
    expect_length(list.files(dir, recursive = TRUE), 0)
  }
  for (eps in c(0.03, 0.999)) {
    capture.output(res <- run_tau(decay_model(), fresh_output_dir(), epsilon = eps))
    expect_null(res)
  }
})

test_that("an invalid model is reported before the tau-leaping line", {
  bad <- host_model(c(k = "1"), c(A = "1"), list(list("r", "k", c(A = 1), c(Z = 1))))
  out <- capture.output(err <- tryCatch(run_tau(bad, fresh_output_dir()), error = identity))
  expect_identical(out, "Vexmora ERROR (Input::linkSpeciesAndReactions): product Z in reaction r does not exist in SpeciesList")
})

test_that("the result layout is that of an exact ensemble run", {
  m <- isomerisation_model(20)
  d1 <- fresh_output_dir(); d2 <- fresh_output_dir()
  capture.output(run_ssa(m, d1, realizations = 3L, keepTrajectories = TRUE, keepHistograms = TRUE, bins = 8L))
  capture.output(run_tau(m, d2, realizations = 3L, keepTrajectories = TRUE, keepHistograms = TRUE, bins = 8L))
  expect_identical(sort(list.files(d1, recursive = TRUE)), sort(list.files(d2, recursive = TRUE)))
  for (f in list.files(d1, recursive = TRUE, pattern = "txt$")) {
    expect_identical(readLines(file.path(d1, f))[1], readLines(file.path(d2, f))[1])
  }
})

test_that("tau-leaping on a large immigration-death process matches the Poisson moments", {
  n <- 2000L
  dir <- fresh_output_dir()
  capture.output(run_tau(immigration_death_model(1000, 1), dir, endTime = 4, realizations = n, intervals = 4L,
                         threads = 2L, seed = 3))
  means <- read_result_table(file.path(dir, "stats/means.txt"))
  vars <- read_result_table(file.path(dir, "stats/variances.txt"))
  lam <- 1000 * (1 - exp(-means$time))
  # tau-leaping is approximate: allow 1% bias on top of the sampling error
  expect_true(all(abs(means$A - lam) <= 6 * sqrt(pmax(lam, 1e-12) / n) + 0.01 * lam))
  expect_true(all(abs(vars$A - lam) <= 6 * sqrt(2 * lam^2 / n) + 0.1 * lam))
})

test_that("tau-leaping on a decaying dimerisation agrees with the exact method", {
  m <- host_model(c(c1 = "1", c2 = "0.002", c3 = "0.5", c4 = "0.04"), c(S1 = "2000", S2 = "0", S3 = "0"),
                  list(list("decay", "c1", c(S1 = 1), NULL), list("dimerisation", "c2", c(S1 = 2), c(S2 = 1)),
                       list("dissociation", "c3", c(S2 = 1), c(S1 = 2)), list("conversion", "c4", c(S2 = 1), c(S3 = 1))))
  n <- 1000L
  d_exact <- fresh_output_dir(); d_tau <- fresh_output_dir()
  capture.output(run_ssa(m, d_exact, endTime = 2, realizations = n, intervals = 4L, threads = 4L, seed = 21))
  capture.output(run_tau(m, d_tau, endTime = 2, realizations = n, intervals = 4L, threads = 4L, seed = 22))
  me <- read_result_table(file.path(d_exact, "stats/means.txt"))
  mt <- read_result_table(file.path(d_tau, "stats/means.txt"))
  ve <- read_result_table(file.path(d_exact, "stats/variances.txt"))
  vt <- read_result_table(file.path(d_tau, "stats/variances.txt"))
  for (s in c("S1", "S2", "S3")) {
    # two independent ensembles: the difference of means has variance (ve + vt) / n;
    # allow 2% of the level for the method's bias
    se <- sqrt((ve[[s]] + vt[[s]]) / n)
    expect_true(all(abs(mt[[s]] - me[[s]]) <= 6 * se + 0.02 * me[[s]] + 1e-9), info = s)
    expect_true(all(abs(vt[[s]] - ve[[s]]) <= 6 * sqrt(2 / n) * (ve[[s]] + vt[[s]]) + 0.1 * ve[[s]] + 1e-9), info = s)
  }
})

test_that("a population that overflows under tau-leaping ends the run with an error, not with garbage", {
  # unbounded autocatalysis: the population grows geometrically leap by leap
  m <- host_model(c(k = "5"), c(A = "1000"), list(list("growth", "k", c(A = 1), c(A = 2))))
  dir <- fresh_output_dir()
  out <- capture.output(err <- tryCatch(run_tau(m, dir, endTime = 1000, realizations = 1L, epsilon = 0.5),
                                        error = identity))
  expect_s3_class(err, "error")
  # the population passes 2^53, where counts stop being exact, long before it overflows
  expect_true(any(grepl("the population of species A reached [0-9]+ at time [0-9.e+-]+, past 2\\^53", out)))
  expect_length(list.files(dir, recursive = TRUE), 0)
})

test_that("leaps are bounded by species that reactions use and increase but never consume", {
  # Yule process A -> 2 A: A(t) from A(0) = 100 has mean 100 e^t and variance 100 e^t (e^t - 1)
  m <- host_model(c(k = "1"), c(A = "100"), list(list("growth", "k", c(A = 1), c(A = 2))))
  n <- 2000L
  dir <- fresh_output_dir()
  capture.output(run_tau(m, dir, endTime = 3, realizations = n, intervals = 3L, threads = 2L, seed = 8))
  means <- read_result_table(file.path(dir, "stats/means.txt"))
  vars <- read_result_table(file.path(dir, "stats/variances.txt"))
  mu <- 100 * exp(means$time); s2 <- 100 * exp(means$time) * (exp(means$time) - 1)
  expect_true(all(abs(means$A - mu) <= 6 * sqrt(s2 / n) + 0.01 * mu))
  expect_true(all(abs(vars$A - s2) <= 6 * sqrt(2 / n) * s2 + 0.1 * s2 + 1e-9))
})
