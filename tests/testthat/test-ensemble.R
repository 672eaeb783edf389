test_that("helpers: realization split, decimal names, method choice", {
  expect_identical(vx_hook("host_assign_realizations", realizations = 10L, threads = 4L), c(3L, 3L, 2L, 2L))
  expect_identical(vx_hook("host_assign_realizations", realizations = 2L, threads = 4L), c(1L, 1L, 0L, 0L))
  expect_identical(vx_hook("host_assign_realizations", realizations = 7L, threads = 1L), 7L)
  expect_identical(vx_hook("host_size_t2string", which = "n", n = 0), "0")
  expect_identical(vx_hook("host_size_t2string", which = "n", n = 1234), "1234")
  expect_identical(vx_hook("host_size_t2string", which = "max", n = 0), "18446744073709551615")
  choices <- rbind(
    c(2001, 1000, 4, "constant"), c(100, 40, 4, "odm"), c(100, 39, 4, "direct"),
    c(1, 1000, 1, "direct"), c(2000, 5, 1, "constant"), c(1999, 5, 1, "direct"), c(2, 20, 2, "odm"),
    # reactions x realizations beyond the range of int
    c(2000, 2000000000, 1024, "odm"), c(1, 2000000000, 1024, "direct")
  )
  for (i in seq_len(nrow(choices))) {
    expect_identical(vx_hook("host_choose_method", reactions = as.integer(choices[i, 1]),
                             realizations = as.integer(choices[i, 2]), threads = as.integer(choices[i, 3])),
                     choices[i, 4], info = paste(choices[i, ], collapse = " "))
  }
})

test_that("worker k gets output k + 1 of MT19937 seeded with the run seed", {
  got <- vx_hook("host_worker_seeds", threads = 4L, realizations = 10L, seed = 77)
  expect_equal(got$seeds, mt19937_r(77, 4))
  expect_equal(got$shares, c(3, 3, 2, 2))
  expect_equal(vx_hook("host_worker_seeds", threads = 1L, realizations = 3L, seed = 77)$seeds, mt19937_r(77, 1))
})

test_that("a run writes the layout, label lines and console lines in order", {
  dir <- fresh_output_dir()
  out <- capture.output(res <- run_ssa(isomerisation_model(10), dir, endTime = 2, realizations = 3L, intervals = 2L,
                                       keepTrajectories = TRUE, keepHistograms = TRUE, bins = 4L))
  expect_null(res)
  expect_identical(out, c("Vexmora2R MESSAGE: determining appropriate method...running direct dense...",
                          "creating statistics output files...", "creating trajectories output files...",
                          "creating histogram output files...", "done!"))
  expect_setequal(list.files(dir, recursive = TRUE),
                  c("stats/means.txt", "stats/variances.txt", sprintf("trajectories/trajectory%d.txt", 0:2),
                    sprintf("histograms/hist_%d_%d.dat", rep(0:1, 3), rep(0:2, each = 2))))
  for (f in c("stats/means.txt", "stats/variances.txt", "trajectories/trajectory2.txt")) {
    lines <- readLines(file.path(dir, f))
    expect_identical(lines[1], "time\tA\tB\t")
    expect_length(lines, 4)
    expect_identical(sub("\t.*", "", lines[-1]), c("0", "1", "2"))
  }
  traj <- read_result_table(file.path(dir, "trajectories/trajectory0.txt"))
  expect_equal(traj$A + traj$B, rep(10, 3))
  h <- readLines(file.path(dir, "histograms/hist_1_0.dat"))
  expect_length(h, 3)
  expect_identical(h[1], "B\t0\t1\t0")
})

test_that("all keep flags false writes nothing; zero realizations are refused", {
  dir <- fresh_output_dir()
  out <- capture.output(invisible(run_ssa(decay_model(), dir, keepStats = FALSE)))
  expect_identical(out, c("Vexmora2R MESSAGE: determining appropriate method...running direct dense...", "done!"))
  expect_length(list.files(dir, recursive = TRUE), 0)
  # a run of no realization would leave label-only files behind "done!"
  out <- capture.output(err <- tryCatch(run_ssa(decay_model(), dir, realizations = 0L, keepTrajectories = TRUE),
                                        error = identity))
  expect_identical(out, "Vexmora ERROR (ssaVexmora2RInterface): realizations must be at least 1")
  expect_identical(conditionMessage(err), "Fatal error encountered, terminating Vexmora2R")
  expect_length(list.files(dir, recursive = TRUE), 0)
})

test_that("bad run settings are refused before any work and nothing is written", {
  dir <- fresh_output_dir()
  cases <- list(
    list(args = list(realizations = -1L), msg = "realizations must not be negative"),
    list(args = list(intervals = -2L), msg = "intervals must not be negative"),
    list(args = list(bins = -1L, keepHistograms = TRUE), msg = "bins must not be negative"),
    list(args = list(threads = -1L), msg = "threads must not be negative"),
    list(args = list(threads = 2000000000L), msg = "threads must not be more than 1024"),
    list(args = list(endTime = Inf), msg = "endTime must be a finite number"),
    list(args = list(endTime = NaN), msg = "endTime must be a finite number")
  )
  for (case in cases) {
    out <- capture.output(err <- tryCatch(do.call(run_ssa, c(list(decay_model(), dir), case$args)),
                                          error = identity))
    expect_identical(out, paste0("Vexmora ERROR (ssaVexmora2RInterface): ", case$msg))
    expect_identical(conditionMessage(err), "Fatal error encountered, terminating Vexmora2R")
    out <- capture.output(err <- tryCatch(do.call(run_tau, c(list(decay_model(), dir), case$args)),
                                          error = identity))
    expect_identical(out, paste0("Vexmora ERROR (tauLeapingVexmora2RInterface): ", case$msg))
  }
  out <- capture.output(err <- tryCatch(run_ssa(list(list(), list()), dir), error = identity))
  expect_match(out, "the model list must have three elements", fixed = TRUE)
  out <- capture.output(err <- tryCatch(run_ssa(decay_model(), dir, endTime = 0), error = identity))
  expect_identical(out[2], "Vexmora ERROR (IntervalOutput::createUniformOutputTimes): startTime must be before endTime")
  expect_length(list.files(dir, recursive = TRUE), 0)
})

test_that("errors inside workers are raised after the region and no file is written", {
  dir <- fresh_output_dir()
  # a negative initial population fails validation in every worker
  bad <- host_model(c(k = "1"), c(A = "-5"), list(list("d", "k", c(A = 1), NULL)))
  out <- capture.output(err <- tryCatch(run_ssa(bad, dir, threads = 3L, realizations = 30L), error = identity))
  expect_identical(conditionMessage(err), "Fatal error encountered, terminating Vexmora2R")
  # found by all three workers, shown once
  expect_identical(sum(out == "Vexmora ERROR (SSA_Direct::validate): negative value detected in initial population"), 1L)
  expect_length(list.files(dir, recursive = TRUE), 0)
  # a missing subdirectory: the label-line open failure, found before the
  # simulation, with the file and the reason
  dir2 <- fresh_output_dir(subdirs = character(0))
  out <- capture.output(err <- tryCatch(run_ssa(decay_model(), dir2), error = identity))
  expect_identical(out[length(out)], sprintf(
    "Vexmora ERROR (IntervalOutput::writeLabelsToFile): Unable to open output file. (\"%s/stats/means.txt\": No such file or directory)",
    dir2))
  expect_identical(conditionMessage(err), "Fatal error encountered, terminating Vexmora2R")
  # R is still usable and a good run works afterwards
  capture.output(res <- run_ssa(decay_model(), dir))
  expect_null(res)
})

test_that("a warning raised in several workers is shown whole, once", {
  dir <- fresh_output_dir()
  m <- host_model(c(k = "1"), c(A = "10.3"), list(list("d", "k", c(A = 1), NULL)))
  out <- capture.output(invisible(run_ssa(m, dir, threads = 4L, realizations = 40L)))
  warn <- "Vexmora WARNING (Input::populationCalculation): population was rounded from 10.3 to 10"
  expect_identical(sum(out == warn), 1L)
  expect_identical(tail(out, 1), "done!")
  invisible(capture.output(vx_hook("console_workers", threads = 1L, raise = FALSE)))
})

test_that("the same seed and worker count write byte-identical files", {
  run_once <- function(seed, threads) {
    dir <- fresh_output_dir()
    capture.output(run_ssa(isomerisation_model(30), dir, endTime = 3, realizations = 25L, intervals = 5L,
                           keepTrajectories = TRUE, keepHistograms = TRUE, seed = seed, threads = threads))
    files <- sort(list.files(dir, recursive = TRUE))
    vapply(files, function(f) paste(readLines(file.path(dir, f)), collapse = "\n"), "")
  }
  a <- run_once(5, 3L)
  expect_identical(a, run_once(5, 3L))
  expect_false(identical(a, run_once(6, 3L)))
})

test_that("63 species run dense, 64 sparse", {
  for (n in c(63, 64)) {
    sp <- setNames(rep("1", n), paste0("S", seq_len(n)))
    m <- host_model(c(k = "1"), sp, list(list("d", "k", c(S1 = 1), NULL)))
    out <- capture.output(run_ssa(m, fresh_output_dir(), realizations = 1L))
    expect_identical(out[1], paste0("Vexmora2R MESSAGE: determining appropriate method...running direct ",
                                    if (n == 63) "dense" else "sparse", "..."))
  }
})

# mean and variance at every output time of a run, with the realizations used
ensemble_stats <- function(runner, model, endTime, realizations, intervals, threads, seed = 1, ...) {
  dir <- fresh_output_dir()
  capture.output(runner(model, dir, endTime = endTime, realizations = realizations, intervals = intervals,
                        threads = threads, seed = seed, keepHistograms = TRUE, bins = 32L, ...))
  list(means = read_result_table(file.path(dir, "stats/means.txt")),
       variances = read_result_table(file.path(dir, "stats/variances.txt")), dir = dir)
}

expect_close_stats <- function(st, species, mean, var, n, info = "") {
  # standard errors of the sample mean and sample variance (normal approximation with excess kurtosis ignored
  # only where it is small; the bounds are six standard errors)
  m <- st$means[[species]]; v <- st$variances[[species]]
  se_m <- sqrt(pmax(var, 1e-12) / n)
  se_v <- sqrt(2 * pmax(var, 1e-12)^2 / (n - 1) + pmax(var, 1e-12) / n)
  expect_true(all(abs(m - mean) <= 6 * se_m + 1e-9), info = paste(info, "means"))
  expect_true(all(abs(v - var) <= 6 * se_v + 1e-9), info = paste(info, "variances"))
}

test_that("ensembles reproduce analytic means and variances with several worker counts", {
  n <- 4000L
  for (threads in c(1L, 3L)) {
    # decay: binomial survival
    st <- ensemble_stats(run_ssa, decay_model(50, 0.5), endTime = 2, realizations = n, intervals = 4L,
                         threads = threads)
    p <- exp(-0.5 * st$means$time)
    expect_close_stats(st, "A", 50 * p, 50 * p * (1 - p), n, info = paste("decay", threads))
    # immigration-death from 0: Poisson with mean k1/k2 (1 - exp(-k2 t))
    st <- ensemble_stats(run_ssa, immigration_death_model(10, 1), endTime = 3, realizations = n,
                         intervals = 3L, threads = threads)
    lam <- 10 * (1 - exp(-st$means$time))
    expect_close_stats(st, "A", lam, lam, n, info = paste("immigration", threads))
    # histogram counts add up to the number of realizations at every time
    for (f in list.files(file.path(st$dir, "histograms"), full.names = TRUE)) {
      counts <- as.numeric(strsplit(readLines(f)[3], "\t")[[1]])
      expect_identical(sum(counts), as.numeric(n))
    }
  }
})

test_that("ensemble arguments are converted by Rcpp's rules before anything runs", {
  dir <- fresh_output_dir()
  m <- decay_model(5)
  base <- list(m, dir, 1, 2L, 2L, FALSE, TRUE, FALSE, 4L, 1, 1L)
  call <- function(i, value) {
    a <- base
    a[i] <- list(value)
    do.call(.Call, c(list("Vexmora2R_ssaVexmora2RInterface"), a, list(PACKAGE = "Vexmora2R")))
  }
  for (i in c(3, 4, 5, 6, 9, 10, 11)) {
    out <- capture.output(expect_error(call(i, "5"), "not compatible with requested type", ignore.case = TRUE))
    expect_identical(out, character(0))
  }
  expect_error(call(3, c(1, 2)), "expecting a single value", ignore.case = TRUE)
  expect_error(call(4, NULL), "expecting a single value", ignore.case = TRUE)
  expect_error(call(2, 1), "expecting a (single )?string", ignore.case = TRUE)
  expect_length(list.files(dir, recursive = TRUE), 0)
  # doubles are truncated, logicals are numbers
  capture.output(call(4, 3.7))
  expect_setequal(list.files(file.path(dir, "trajectories")), sprintf("trajectory%d.txt", 0:2))
  unlink(list.files(dir, recursive = TRUE, full.names = TRUE))
  capture.output(res <- call(4, TRUE))
  expect_null(res)
  expect_identical(list.files(file.path(dir, "trajectories")), "trajectory0.txt")
  capture.output(expect_null(call(10, 4294967295)))
})

test_that("fatal errors raised at once in many workers arrive whole, every time", {
  # every worker fails on the same rate at the same moment
  bad <- host_model(c(k = "1"), c(A = "10"), list(list("r1", "1/0", c(A = 1), NULL)))
  dir <- fresh_output_dir()
  for (i in 1:300) {
    capture.output(err <- tryCatch(run_ssa(bad, dir, threads = 8L, realizations = 16L), error = identity))
    expect_identical(conditionMessage(err), "Fatal error encountered, terminating Vexmora2R")
    expect_identical(class(err), c("Rcpp::exception", "C++Error", "error", "condition"))
  }
})
