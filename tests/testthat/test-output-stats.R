# The statistics collector: running means and variances, merging, files.


# a statistics-only collector holding `data`: a list with one matrix (output
# times x species) per realization
stats_of <- function(data, times = seq_len(nrow(data[[1]])) - 1, width = ncol(data[[1]])) {
  x <- vx_hook("output_new", keepStats = TRUE, keepTrajectories = FALSE, keepHistograms = FALSE, bins = 10)
  vx_hook("output_set_times", x = x, times = times)
  expect_true(vx_hook("output_initialize", x = x, realizations = length(data), start = 0, end = max(times),
                      population = numeric(width)))
  vx_hook("output_record_all", x = x, data = data)
  x
}

stats <- function(x) vx_hook("output_state", x = x)$stats

# means and sums of squared deviations as matrices (output times x species)
moments <- function(x) {
  s <- stats(x)
  list(n = s$n, mean = do.call(rbind, s$slots[[2]]), sum = do.call(rbind, s$slots[[4]]))
}

write_stats <- function(x, what, high = FALSE, labels = c("A")) {
  f <- tempfile()
  vx_hook("output_write_labels", file = f, labels = labels)
  vx_hook("output_write_stats", x = x, what = what, file = f, printTime = TRUE, append = TRUE, highPrecision = high)
  file_text(f)
}

one_species <- function(values) lapply(values, function(v) matrix(v, 1, 1))

test_that("values 1 to 4 give mean 2.5, sum of squares 5 and variance 5/3", {
  x <- stats_of(one_species(1:4))
  m <- moments(x)
  expect_identical(m$n, 4)
  expect_identical(c(m$mean), 2.5)
  expect_identical(c(m$sum), 5)
  # the previous-value slots equal the current ones after every update
  s <- stats(x)
  expect_identical(s$slots[[1]], s$slots[[2]])
  expect_identical(s$slots[[3]], s$slots[[4]])
  expect_identical(write_stats(x, "means"), "time\tA\t\n0\t2.5\t\n")
  expect_identical(write_stats(x, "variances"), "time\tA\t\n0\t1.6666667\t\n")
  expect_identical(write_stats(x, "variances", high = TRUE), "time\tA\t\n0\t1.66666666666667\t\n")
})

test_that("running statistics over several output times and species agree with the sample moments", {
  set.seed(11)
  data <- lapply(1:25, function(r) matrix(rpois(12, c(3, 50, 1e6)), 4, 3, byrow = TRUE))
  m <- moments(stats_of(data))
  all <- simplify2array(data)
  expect_equal(m$mean, apply(all, c(1, 2), mean), tolerance = 1e-13)
  expect_equal(m$sum / 24, apply(all, c(1, 2), var), tolerance = 1e-11)
})

test_that("a single realization has variance 0 and constant values have variance exactly 0", {
  x <- stats_of(list(matrix(c(3, 7), 1, 2)))
  expect_identical(write_stats(x, "variances", labels = c("A", "B")), "time\tA\tB\t\n0\t0\t0\t\n")
  same <- one_species(rep(98765.4321, 6))
  x <- stats_of(same)
  expect_identical(c(moments(x)$sum), 0)
  # merging collectors with identical values keeps the sum exactly 0
  y <- stats_of(one_species(rep(98765.4321, 7)))
  vx_hook("output_merge", x = x, y = y)
  expect_identical(c(moments(x)$sum), 0)
  expect_identical(c(moments(x)$mean), 98765.4321)
  expect_identical(write_stats(x, "variances"), "time\tA\t\n0\t0\t\n")
})

test_that("means are written with at most 8 significant digits, exponent notation when large", {
  x <- stats_of(list(matrix(c(0.1, 1 / 3, 2, 123456789), 1, 4)))
  expect_identical(write_stats(x, "means", labels = c("a", "b", "c", "d")),
                   "time\ta\tb\tc\td\t\n0\t0.1\t0.33333333\t2\t1.2345679e+08\t\n")
  expect_identical(write_stats(x, "means", high = TRUE, labels = c("a", "b", "c", "d")),
                   "time\ta\tb\tc\td\t\n0\t0.1\t0.333333333333333\t2\t123456789\t\n")
})

test_that("the time column has 6 digits until the first value is written", {
  x <- stats_of(list(matrix(c(1, 2), 2, 1), matrix(c(3, 5), 2, 1)), times = c(1 / 3, 2 / 3))
  expect_identical(write_stats(x, "means"), "time\tA\t\n0.333333\t2\t\n0.66666667\t3.5\t\n")
  expect_identical(write_stats(x, "variances"), "time\tA\t\n0.333333\t2\t\n0.66666667\t4.5\t\n")
})

test_that("merging gives the statistics of recording all realizations into one collector", {
  a <- stats_of(one_species(c(3, 4)))
  vx_hook("output_merge", x = a, y = stats_of(one_species(c(1, 2))))
  expect_identical(c(moments(a)$mean), 2.5)
  expect_identical(c(moments(a)$sum), 5)
  expect_identical(moments(a)$n, 4)
  expect_identical(write_stats(a, "variances"), "time\tA\t\n0\t1.6666667\t\n")

  # uneven shares, large means with small spread, the list form of merge
  set.seed(5)
  data <- lapply(1:40, function(r) matrix(1e9 + rpois(6, c(2, 40)), 3, 2, byrow = TRUE))
  shares <- list(1:17, 18:20, 21:40)
  parts <- lapply(shares, function(s) stats_of(data[s]))
  vx_hook("output_merge_many", x = parts[[1]], ys = parts[-1], which = "stats")
  merged <- moments(parts[[1]])
  single <- moments(stats_of(data))
  all <- simplify2array(data)
  expect_identical(merged$n, 40)
  expect_equal(merged$mean, single$mean, tolerance = 1e-15)
  # values near 1e9 carry about 1e-7 of rounding in every mean; expanding
  # squares of 1e9 would lose the sums entirely
  expect_equal(merged$sum / 39, apply(all, c(1, 2), var), tolerance = 1e-7)
  expect_equal(merged$sum, single$sum, tolerance = 1e-7)
  s <- stats(parts[[1]])
  expect_identical(s$slots[[1]], s$slots[[2]])
  expect_identical(s$slots[[3]], s$slots[[4]])
})

test_that("merging with a collector that counted nothing", {
  none <- vx_hook("output_new", keepStats = TRUE, keepTrajectories = FALSE, keepHistograms = FALSE, bins = 1)
  vx_hook("output_set_times", x = none, times = c(0, 1))
  vx_hook("output_initialize", x = none, realizations = 0, start = 0, end = 1, population = 0)
  a <- stats_of(one_species(c(1, 5)) |> lapply(function(m) rbind(m, m + 1)))
  before <- stats(a)
  vx_hook("output_merge", x = a, y = none)
  expect_identical(stats(a), before)
  # into one that counted nothing: takes the other's statistics
  vx_hook("output_merge", x = none, y = a)
  expect_identical(stats(none)$slots, before$slots)
  expect_identical(stats(none)$n, 2)
  # two collectors that were never initialized (statistics switched off)
  off1 <- vx_hook("output_new", keepStats = FALSE, keepTrajectories = FALSE, keepHistograms = FALSE, bins = 1)
  off2 <- vx_hook("output_new", keepStats = FALSE, keepTrajectories = FALSE, keepHistograms = FALSE, bins = 1)
  vx_hook("output_merge", x = off1, y = off2)
  expect_identical(stats(off1), list(n = 0, slots = rep(list(list()), 4), times = numeric(0)))
})

test_that("statistics of different shapes are not merged", {
  a <- stats_of(one_species(1:2))
  b <- stats_of(list(matrix(1:2, 1, 2)))
  expect_fatal(vx_hook("output_merge", x = a, y = b),
               "Vexmora ERROR (StatsOutput::merge): statistics of different output times or species cannot be merged\n")
  expect_identical(moments(a)$n, 2)
})

test_that("with no realization the writers print their messages and leave the file alone", {
  x <- vx_hook("output_new", keepStats = TRUE, keepTrajectories = FALSE, keepHistograms = FALSE, bins = 1)
  vx_hook("output_set_times", x = x, times = c(0, 1))
  vx_hook("output_initialize", x = x, realizations = 0, start = 0, end = 1, population = c(1, 2))
  for (what in c("means", "variances")) {
    f <- tempfile()
    vx_hook("output_write_labels", file = f, labels = c("A", "B"))
    got <- console_of(vx_hook("output_write_stats", x = x, what = what, file = f, printTime = TRUE,
                              append = TRUE, highPrecision = FALSE))
    expect_null(got$result)
    expect_identical(got$text, c(
      means = "Vexmora ERROR (StatsOutput::writeMeansToFile) can't write means to file when number of realizations = 0\n",
      variances = "Vexmora ERROR (StatsOutput::writeVariancesToFile) can't write variances to file when number of realizations = 0\n"
    )[[what]])
    expect_identical(file_text(f), "time\tA\tB\t\n")
  }
})

test_that("the writers refuse files they cannot open", {
  x <- stats_of(one_species(1:2))
  bad <- file.path(tempfile(), "s.txt")
  expect_fatal(vx_hook("output_write_stats", x = x, what = "means", file = bad, printTime = TRUE, append = TRUE,
                       highPrecision = FALSE),
               sprintf("Vexmora ERROR (IntervalOutput::writeDataToFile): Unable to open output file. (\"%s\": %s)\n",
                       bad, "No such file or directory"))
  expect_fatal(vx_hook("output_write_stats", x = x, what = "variances", file = bad, printTime = TRUE,
                       append = TRUE, highPrecision = FALSE),
               sprintf("Vexmora ERROR (StatsOutput::writeVariancesToFile): Unable to open output file (\"%s\": %s)\n",
                       bad, "No such file or directory"))
})

test_that("record refuses an output time or a population that does not fit the storage", {
  x <- stats_of(one_species(1:2))
  expect_fatal(vx_hook("output_record", x = x, realization = 2, interval = 1, state = 3),
               "Vexmora ERROR (StatsOutput::record): interval index out of bound\n")
  expect_fatal(vx_hook("output_record", x = x, realization = 2, interval = 0, state = c(3, 4)),
               "Vexmora ERROR (StatsOutput::record): population does not match the recorded species\n")
  expect_identical(moments(x)$n, 2)
})

test_that("a species subset keeps statistics of the listed species only", {
  x <- vx_hook("output_new", keepStats = TRUE, keepTrajectories = FALSE, keepHistograms = FALSE, bins = 1)
  vx_hook("output_set_times", x = x, times = 0)
  vx_hook("output_subset", x = x, which = "stats", subset = 2)
  vx_hook("output_initialize", x = x, realizations = 2, start = 0, end = 1, population = c(0, 0, 0))
  vx_hook("output_record_all", x = x, data = list(matrix(c(9, 9, 2), 1), matrix(c(9, 9, 4), 1)))
  expect_identical(c(moments(x)$mean), 3)
  expect_identical(c(moments(x)$sum), 2)
})
