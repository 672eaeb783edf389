# The run functions end to end through the native simulator: what comes back
# equals what the native code wrote, runs repeat under set.seed(), the console
# text is the simulator's own, and native failures reach R as errors.

# An independent reader of a native tab-separated file: every line ends in a
# tab, which read.delim sees as one more, empty column.
read_native <- function(path) {
  table <- utils::read.delim(path, check.names = FALSE, colClasses = "numeric")
  table[, -ncol(table), drop = FALSE]
}

idm <- function() vx_immigration_death(immigration = 10, death = 1)

test_that("an ensemble run with an output directory writes the results it returns", {
  dir <- tempfile("ensemble-")
  r <- vx_ensemble(idm(), end_time = 5, realizations = 30, intervals = 10,
                   keep = c("stats", "trajectories", "histograms"), bins = 8, threads = 2,
                   seed = 42, output_dir = dir, quiet = TRUE)
  expect_identical(r$output_dir, normalizePath(dir))
  expect_identical(r$seed, 42)
  expect_identical(r$run, "ensemble")
  expect_identical(r$method, "direct")
  expect_identical(r$settings, list(end_time = 5, realizations = 30, intervals = 10,
                                    keep = c("stats", "trajectories", "histograms"), bins = 8,
                                    threads = 2, epsilon = NA_real_, threshold = NA_real_))
  # the files hold the statistics to 8 significant digits (a relative rounding of up to 5e-8)
  expect_equal(r$means, read_native(file.path(dir, "stats", "means.txt")), tolerance = 1e-7)
  expect_equal(r$variances, read_native(file.path(dir, "stats", "variances.txt")), tolerance = 1e-7)
  expect_identical(r$means$time, seq(0, 5, by = 0.5))
  files <- file.path(dir, "trajectories", paste0("trajectory", 0:29, ".txt"))
  expect_true(all(file.exists(files)))
  stacked <- do.call(rbind, lapply(seq_along(files), function(i) {
    cbind(data.frame(realization = i - 1L), read_native(files[i]))
  }))
  rownames(stacked) <- NULL
  expect_identical(r$trajectories, stacked)
  h <- r$histograms
  expect_identical(length(list.files(file.path(dir, "histograms"))), 11L)
  # every histogram counts every realization
  expect_true(all(tapply(h$count, h$time_index, sum) == 30))
  one <- readLines(file.path(dir, "histograms", "hist_0_10.dat"))
  expect_identical(strsplit(one[1], "\t")[[1]][c(1, 3, 4)], c("X", "0", "10"))
  expect_identical(h$count[h$time_index == 10], as.numeric(strsplit(one[3], "\t")[[1]]))
  # the directory reads back into the same results, settings included
  again <- vx_read_results(dir)
  for (part in c("trajectories", "histograms", "settings", "seed", "method", "run")) {
    expect_identical(again[[part]], r[[part]], info = part)
  }
  expect_equal(again$means, r$means, tolerance = 1e-7)
  expect_identical(r$model, idm())
})

test_that("a tau-leaping run stores epsilon and threshold and writes its files when asked", {
  dir <- tempfile("tau-")
  r <- vx_tau_leaping(idm(), end_time = 5, realizations = 20, intervals = 5, keep = c("stats", "trajectories"),
                      threads = 1, seed = 7, epsilon = 0.05, threshold = 0, output_dir = dir, quiet = TRUE)
  expect_identical(r$run, "tau-leaping")
  expect_identical(r$method, "tau-leaping")
  expect_identical(r$settings$epsilon, 0.05)
  expect_identical(r$settings$threshold, 0)
  expect_equal(r$means, read_native(file.path(r$output_dir, "stats", "means.txt")), tolerance = 1e-8)
  expect_identical(length(unique(r$trajectories$realization)), 20L)
  expect_null(r$histograms)
  expect_false(dir.exists(file.path(r$output_dir, "histograms")))
  expect_identical(vx_read_results(r$output_dir)$settings, r$settings)
})

test_that("a single trajectory returns the events the native code wrote", {
  file <- tempfile(fileext = ".txt")
  s <- vx_single(idm(), start_time = 1, end_time = 3, seed = 5, output_file = file, quiet = TRUE)
  expect_s3_class(s, c("vx_single", "data.frame"))
  expect_identical(attr(s, "vx")$file, normalizePath(file))
  expect_identical(attr(s, "vx")$seed, 5)
  expect_identical(readLines(file)[1], "time\tX\t")
  expect_identical(as.data.frame(s), read_native(file))
  expect_identical(s$time[1], 1)
  expect_identical(s$time[nrow(s)], 3)
  expect_false(is.unsorted(s$time))
  expect_true(all(abs(diff(s$X)) <= 1))
})

test_that("set.seed() makes every run repeatable and the seed used is stored", {
  model <- vx_lotka_volterra(prey = 30, predator = 30, birth = 1, predation = 0.05, death = 1)
  run <- function(f, ...) {
    set.seed(2024)
    f(model, end_time = 2, quiet = TRUE, ...)
  }
  a <- run(vx_ensemble, realizations = 8, intervals = 4, keep = "trajectories", threads = 2)
  b <- run(vx_ensemble, realizations = 8, intervals = 4, keep = "trajectories", threads = 2)
  expect_identical(a$seed, b$seed)
  expect_identical(a$trajectories, b$trajectories)
  expect_null(a$output_dir)
  # the stored seed repeats the run without set.seed
  c <- vx_ensemble(model, end_time = 2, realizations = 8, intervals = 4, keep = "trajectories",
                   threads = 2, seed = a$seed, quiet = TRUE)
  expect_identical(c$trajectories, a$trajectories)
  set.seed(1)
  d <- vx_ensemble(model, end_time = 2, realizations = 8, intervals = 4, keep = "trajectories",
                   threads = 2, quiet = TRUE)
  expect_false(identical(d$seed, a$seed))
  ta <- run(vx_tau_leaping, realizations = 4, intervals = 4, threads = 1)
  tb <- run(vx_tau_leaping, realizations = 4, intervals = 4, threads = 1)
  expect_identical(ta$means, tb$means)
  sa <- run(vx_single)
  sb <- run(vx_single)
  expect_identical(as.data.frame(sa), as.data.frame(sb))
  expect_identical(attr(sa, "vx")$seed, attr(sb, "vx")$seed)
})

test_that("a run that succeeds prints nothing; native messages still show unless quiet", {
  out <- capture.output(r <- vx_ensemble(idm(), end_time = 1, realizations = 2, intervals = 1,
                                         threads = 1, seed = 1))
  expect_identical(out, character(0))
  expect_identical(r$log, character(0))
  out <- capture.output(invisible(vx_tau_leaping(idm(), end_time = 1, realizations = 2, threads = 1, seed = 1)))
  expect_identical(out, character(0))
  # the warning of a tiny propensity is shown and kept in the log
  tiny <- vx_model(c(A = 1), c(a = "A -> 0", b = "0 -> A"), c("1", "1e-12"))
  out <- capture.output(r <- suppressWarnings(vx_ensemble(tiny, end_time = 1, realizations = 2, threads = 1,
                                                          seed = 1)))
  expect_identical(out, paste("Vexmora WARNING (SSA_Direct::calculateAllPropensities): detected very small",
                              "propensity value, biased sampling of small propensity reactions may occur"))
  expect_identical(r$log, out)
  expect_identical(capture.output(suppressWarnings(invisible(vx_ensemble(tiny, end_time = 1, realizations = 2,
                                                                         threads = 1, quiet = TRUE)))),
                   character(0))
})

test_that("failures found by the native evaluator arrive as a condition stating the reason", {
  # vx_model() refuses such texts, so they are put into a built model
  model <- vx_model(c(A = 10), c(decay = "A -> 0"), "2")
  model$reactions[[1]]$rate <- "2*unknown"
  dir <- tempfile("failed-")
  for (quiet in c(FALSE, TRUE)) {
    out <- capture.output(
      e <- expect_error(vx_ensemble(model, realizations = 2, threads = 1, output_dir = dir, quiet = quiet),
                        class = "vx_model_error"))
    expect_identical(conditionMessage(e), "rate of reaction decay: unknown identifier 'unknown' at position 3 of \"2*unknown\" (no parameter has this name and no species either)")
    # the console shows the native text unless quiet; the condition keeps it
    expect_identical(out, if (quiet) character(0) else e$log)
    expect_true("Vexmora ERROR (ModelExpressions): rate of reaction decay: unknown identifier 'unknown' at position 3 of \"2*unknown\" (no parameter has this name and no species either)" %in% e$log, info = quiet)
    expect_identical(e$native_message, "Fatal error encountered, terminating Vexmora2R")
  }
  # nothing is recorded as a finished run
  expect_false(file.exists(file.path(dir, "run.dcf")))
  expect_error(vx_single(model, quiet = TRUE), "unknown identifier 'unknown'", class = "vx_model_error")
  expect_error(vx_tau_leaping(model, threads = 1, quiet = TRUE), "unknown identifier 'unknown'",
               class = "vx_model_error")
  # a loop between parameters, found natively
  loop <- vx_model(c(A = 1), "A -> 0", "a", parameters = c(a = 1, b = "a"))
  loop$parameters$value[1] <- "b"
  expect_error(vx_ensemble(loop, threads = 1, quiet = TRUE), "parameters refer to each other in a loop",
               class = "vx_model_error")
})

test_that("the shipped immigration-death model reaches its Poisson stationary state", {
  # X(t) ~ Poisson(10 (1 - exp(-t))) from X(0) = 0; at t = 10 mean = variance = 10
  r <- vx_ensemble(idm(), end_time = 10, realizations = 400, intervals = 2, threads = 2, seed = 99, quiet = TRUE)
  last <- nrow(r$means)
  m <- 10 * (1 - exp(-10))
  expect_lt(abs(r$means$X[last] - m), 5 * sqrt(m / 400))
  expect_lt(abs(r$variances$X[last] - m), 5 * sqrt((m + 2 * m^2) / 400))
  # half-way to equilibrium at t = 5 as well
  m5 <- 10 * (1 - exp(-5))
  expect_lt(abs(r$means$X[2] - m5), 5 * sqrt(m5 / 400))
})

test_that("results of a shipped model print, summarise and plot", {
  r <- vx_ensemble(vx_schlogl(), end_time = 1, realizations = 10, intervals = 5,
                   keep = c("stats", "histograms"), threads = 2, seed = 3, quiet = TRUE)
  expect_output(print(r), "Vexmora2R ensemble run: Schl", fixed = TRUE)
  expect_output(print(summary(r)), "State at time 1 (mean and standard deviation over the realizations):",
                fixed = TRUE)
  file <- tempfile(fileext = ".png")
  grDevices::png(file)
  plot(r)
  plot(r, what = "histogram")
  grDevices::dev.off()
  expect_true(file.exists(file))
})
