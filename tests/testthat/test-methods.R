# Every exact method, forced where the choice would not pick it, in both
# stoichiometry representations, against analytic answers.
test_that("each exact method reproduces the analytic moments", {
  n <- 3000L
  for (method in c("direct", "odm", "constant")) {
    for (sparse in c(FALSE, TRUE)) {
      info <- paste(method, if (sparse) "sparse" else "dense")
      dir <- fresh_output_dir()
      out <- capture.output(run_forced(method, sparse, isomerisation_model(40, 1, 3), dir, endTime = 1,
                                       realizations = n, intervals = 4L, threads = 2L, seed = 9))
      expect_identical(out[1], paste0("running ", if (method == "constant") "direct constant" else method, " ",
                                      if (sparse) "sparse" else "dense", "..."))
      means <- read_result_table(file.path(dir, "stats/means.txt"))
      vars <- read_result_table(file.path(dir, "stats/variances.txt"))
      p <- 1 / 4 * (1 - exp(-4 * means$time))
      mu <- 40 * p; s2 <- 40 * p * (1 - p)
      expect_true(all(abs(means$B - mu) <= 6 * sqrt(pmax(s2, 1e-12) / n) + 1e-9), info = info)
      expect_true(all(abs(vars$B - s2) <= 6 * sqrt(2 * s2^2 / n + s2 / n) + 1e-9), info = info)
      expect_equal(means$A + means$B, rep(40, 5), info = info)

      dir <- fresh_output_dir()
      capture.output(run_forced(method, sparse, immigration_death_model(20, 2), dir, endTime = 2,
                                realizations = n, intervals = 2L, threads = 1L, seed = 4))
      means <- read_result_table(file.path(dir, "stats/means.txt"))
      vars <- read_result_table(file.path(dir, "stats/variances.txt"))
      lam <- 10 * (1 - exp(-2 * means$time))
      expect_true(all(abs(means$A - lam) <= 6 * sqrt(pmax(lam, 1e-12) / n) + 1e-9), info = info)
      expect_true(all(abs(vars$A - lam) <= 6 * sqrt(2 * lam^2 / n + lam / n) + 1e-9), info = info)
    }
  }
})

test_that("the method choice runs odm for many realizations and direct for few", {
  out <- capture.output(run_ssa(isomerisation_model(5), fresh_output_dir(), realizations = 40L, threads = 4L))
  expect_identical(out[1], "Vexmora2R MESSAGE: determining appropriate method...running odm dense...")
  out <- capture.output(run_ssa(isomerisation_model(5), fresh_output_dir(), realizations = 39L, threads = 4L))
  expect_identical(out[1], "Vexmora2R MESSAGE: determining appropriate method...running direct dense...")
})

test_that("an invalid model is reported after the announcement and without done", {
  bad <- host_model(c(k = "1"), c(A = "1", A = "2"), list())
  out <- capture.output(err <- tryCatch(run_ssa(bad, fresh_output_dir()), error = identity))
  expect_identical(out, c("Vexmora2R MESSAGE: determining appropriate method...running direct dense...",
                          "Vexmora ERROR (Input::checkUniqueID): there are two species having the same ID \"A\""))
  expect_identical(conditionMessage(err), "Fatal error encountered, terminating Vexmora2R")
})

test_that("a propensity sum that overflows ends every exact method with an error instead of a frozen clock", {
  m <- host_model(character(0), c(A = "0"),
                  list(list("p1", "1e308", NULL, c(A = 1)), list("p2", "1e308", NULL, c(A = 1))))
  for (method in c("direct", "odm", "constant")) {
    dir <- fresh_output_dir()
    out <- capture.output(err <- tryCatch(run_forced(method, FALSE, m, dir, realizations = 1L), error = identity))
    expect_identical(conditionMessage(err), "Fatal error encountered, terminating Vexmora2R", info = method)
    expect_true(any(grepl("propensity sum is not a finite number", out, fixed = TRUE)), info = method)
    expect_length(list.files(dir, recursive = TRUE), 0)
  }
})
