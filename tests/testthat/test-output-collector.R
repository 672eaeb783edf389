# The run output collector: flags, output times, initialize, record, merge,
# and the files a run writes from it.

new_collector <- function(stats = TRUE, trajectories = TRUE, histograms = TRUE, bins = 5)
  vx_hook("output_new", keepStats = stats, keepTrajectories = trajectories, keepHistograms = histograms, bins = bins)

# a configured and initialized collector holding `data` (one matrix of output
# times x species per realization)
filled <- function(data, times, ...) {
  x <- new_collector(...)
  vx_hook("output_set_times", x = x, times = times)
  expect_true(vx_hook("output_initialize", x = x, realizations = length(data), start = 0, end = max(times),
                      population = numeric(2)))
  vx_hook("output_record_all", x = x, data = data)
  x
}

state <- function(x) vx_hook("output_state", x = x)

test_that("with every flag off initialize succeeds and record keeps nothing", {
  x <- new_collector(FALSE, FALSE, FALSE)
  vx_hook("output_set_times", x = x, times = c(0, 1))
  expect_true(vx_hook("output_initialize", x = x, realizations = 3, start = 0, end = 1, population = c(1, 2)))
  vx_hook("output_record_all", x = x, data = rep(list(matrix(1, 2, 2)), 3))
  s <- state(x)
  expect_identical(s$flags, c(FALSE, FALSE, FALSE))
  expect_identical(s$trajectories, list())
  expect_identical(s$stats$n, 0)
  expect_identical(s$stats$slots, rep(list(list()), 4))
  expect_identical(s$hist$histograms, list())
  out <- console_of(vx_hook("output_write_stats", x = x, what = "means", file = tempfile(), printTime = TRUE,
                            append = TRUE, highPrecision = FALSE))
  expect_identical(out$text,
                   "Vexmora ERROR (StatsOutput::writeMeansToFile) can't write means to file when number of realizations = 0\n")
})

test_that("each flag switches its own collector", {
  data <- list(cbind(c(1, 2), c(3, 4)))
  for (flags in list(c(TRUE, FALSE, FALSE), c(FALSE, TRUE, FALSE), c(FALSE, FALSE, TRUE))) {
    s <- state(filled(data, c(0, 1), stats = flags[1], trajectories = flags[2], histograms = flags[3]))
    expect_identical(s$stats$n, if (flags[1]) 1 else 0)
    expect_identical(length(s$trajectories), if (flags[2]) 1L else 0L)
    expect_identical(sum(vapply(s$hist$histograms, function(h) sum(h$counts), numeric(1))), if (flags[3]) 4 else 0)
  }
})

test_that("output times go to all three collectors and are checked whatever the flags", {
  x <- new_collector(FALSE, FALSE, FALSE)
  vx_hook("output_set_times", x = x, times = c(0, 0.5, 1))
  s <- state(x)
  expect_identical(list(s$trajectoryTimes, s$stats$times, s$hist$times), rep(list(c(0, 0.5, 1)), 3))
  expect_identical(vx_hook("output_get_times", x = x), c(0, 0.5, 1))
  got <- console_of(vx_hook("output_set_times", x = x, times = c(-1, 1)))
  expect_identical(conditionMessage(got$result), fatal_text)
  expect_identical(got$text, "Vexmora ERROR (HistogramOutput::setOutputTimes): negative initial time\n")
  # the trajectory and statistics collectors took the times before the check
  expect_identical(state(x)$trajectoryTimes, c(-1, 1))
  expect_identical(state(x)$hist$times, c(0, 0.5, 1))
})

test_that("without output times initialize gives every collector the single time endTime", {
  for (flags in list(c(TRUE, TRUE, TRUE), c(FALSE, FALSE, FALSE))) {
    x <- new_collector(flags[1], flags[2], flags[3])
    expect_true(vx_hook("output_initialize", x = x, realizations = 1, start = 0, end = 3, population = 1))
    s <- state(x)
    expect_identical(list(s$trajectoryTimes, s$stats$times, s$hist$times), rep(list(3), 3))
    expect_identical(vx_hook("output_get_times", x = x), 3)
  }
})

test_that("merging appends trajectories, combines statistics and adds histograms", {
  times <- c(0, 5, 10)
  set.seed(4)
  make <- function(n) lapply(seq_len(n), function(r) cbind(rpois(3, 20), rpois(3, 300)))
  da <- make(3); db <- make(2)
  a <- filled(da, times); b <- filled(db, times)
  b_before <- state(b)
  vx_hook("output_merge", x = a, y = b)
  s <- state(a)
  expect_length(s$trajectories, 5)
  expect_identical(s$trajectories[4:5], b_before$trajectories)
  expect_identical(state(b), b_before)
  all <- simplify2array(c(da, db))
  expect_identical(s$stats$n, 5)
  expect_equal(do.call(rbind, s$stats$slots[[2]]), apply(all, c(1, 2), mean), tolerance = 1e-14)
  expect_equal(do.call(rbind, s$stats$slots[[4]]) / 4, apply(all, c(1, 2), var), tolerance = 1e-12)
  expect_identical(s$hist$numberOfRealizations, 5)
  for (k in seq_along(s$hist$histograms)) {
    h <- s$hist$histograms[[k]]
    values <- all[h$timeIndex + 1, h$speciesIndex + 1, ]
    expect_identical(h$counts, tabulate(floor((values - h$lowerBound) / h$binWidth) + 1, h$numberOfBins) + 0)
  }
  # a worker that ran no realization changes nothing
  before <- state(a)
  vx_hook("output_merge", x = a, y = filled(list(), times))
  expect_identical(state(a), before)
})

test_that("a copy is independent of the original", {
  a <- filled(list(cbind(c(1, 2), c(3, 4))), c(0, 1))
  copy <- vx_hook("output_copy", x = a)
  before <- state(copy)
  vx_hook("output_merge", x = a, y = filled(list(cbind(c(7, 7), c(7, 7))), c(0, 1)))
  expect_identical(state(copy), before)
  expect_false(identical(state(a), before))
})

test_that("the files of a run: label lines, data lines and histograms", {
  dir <- tempfile()
  for (sub in c("stats", "trajectories", "histograms")) dir.create(file.path(dir, sub), recursive = TRUE)
  times <- vx_hook("output_uniform_times", start = 0, end = 10, intervals = 2)
  worker0 <- filled(list(cbind(c(10, 8, 5), c(0, 1, 2)), cbind(c(10, 7, 7), c(0, 3, 2))), times, bins = 4)
  worker1 <- filled(list(cbind(c(10, 9, 6), c(0, 0, 2))), times, bins = 4)
  vx_hook("output_merge", x = worker0, y = worker1)
  labels <- c("S", "P")
  for (what in c("means", "variances")) {
    f <- file.path(dir, "stats", paste0(what, ".txt"))
    vx_hook("output_write_labels", file = f, labels = labels)
    vx_hook("output_write_stats", x = worker0, what = what, file = f, printTime = TRUE, append = TRUE,
            highPrecision = FALSE)
  }
  expect_identical(file_text(file.path(dir, "stats", "means.txt")),
                   "time\tS\tP\t\n0\t10\t0\t\n5\t8\t1.3333333\t\n10\t6\t2\t\n")
  expect_identical(file_text(file.path(dir, "stats", "variances.txt")),
                   "time\tS\tP\t\n0\t0\t0\t\n5\t1\t2.3333333\t\n10\t1\t0\t\n")
  for (r in 0:2) {
    f <- file.path(dir, "trajectories", paste0("trajectory", r, ".txt"))
    vx_hook("output_write_labels", file = f, labels = labels)
    vx_hook("output_write_data", x = worker0, realization = r, file = f, printTime = TRUE, append = TRUE,
            highPrecision = FALSE)
  }
  expect_identical(file_text(file.path(dir, "trajectories", "trajectory2.txt")),
                   "time\tS\tP\t\n0\t10\t0\t\n5\t9\t0\t\n10\t6\t2\t\n")
  vx_hook("output_write_histograms", x = worker0, prefix = file.path(dir, "histograms", "hist"), suffix = ".dat",
          labels = labels)
  expect_length(list.files(file.path(dir, "histograms")), 6)
  # S at time 10: 5, 7 and 6 in [5, 9)
  expect_identical(file_text(file.path(dir, "histograms", "hist_0_2.dat")),
                   "S\t10\t0\t2\n5\t9\t1\t4\t1\n1\t1\t1\t0\t\n")
})
