# The trajectory collector and the tab-separated result files.


# a collector that keeps trajectories only, initialized for `realizations`
trajectories <- function(times, realizations, population, subset = NULL) {
  x <- vx_hook("output_new", keepStats = FALSE, keepTrajectories = TRUE, keepHistograms = FALSE, bins = 10)
  if (!is.null(times)) vx_hook("output_set_times", x = x, times = times)
  if (!is.null(subset)) vx_hook("output_subset", x = x, which = "trajectory", subset = subset)
  expect_true(vx_hook("output_initialize", x = x, realizations = realizations, start = 0,
                      end = max(c(times, 1)), population = population))
  x
}

stored <- function(x) vx_hook("output_state", x = x)$trajectories

test_that("the label line is time and every label, each followed by a tab", {
  f <- tempfile()
  vx_hook("output_write_labels", file = f, labels = c("A", "B"))
  expect_identical(file_text(f), "time\tA\tB\t\n")
  # truncates what was there
  vx_hook("output_write_labels", file = f, labels = character(0))
  expect_identical(file_text(f), "time\t\n")
  bad <- file.path(tempfile(), "x.txt")
  expect_fatal(vx_hook("output_write_labels", file = bad, labels = "A"),
               sprintf("Vexmora ERROR (IntervalOutput::writeLabelsToFile): Unable to open output file. (\"%s\": %s)\n",
                       bad, "No such file or directory"))
})

test_that("storage is zero until recorded, and record replaces one value vector", {
  x <- trajectories(c(0, 5, 10), realizations = 2, population = c(7, 8))
  expect_identical(stored(x), rep(list(rep(list(c(0, 0)), 3)), 2))
  vx_hook("output_record", x = x, realization = 1, interval = 2, state = c(4, 5))
  vx_hook("output_record", x = x, realization = 1, interval = 2, state = c(6, 9))
  expect_identical(stored(x)[[2]], list(c(0, 0), c(0, 0), c(6, 9)))
  expect_identical(stored(x)[[1]], rep(list(c(0, 0)), 3))
  # a second initialize discards the data
  expect_true(vx_hook("output_initialize", x = x, realizations = 1, start = 0, end = 10, population = c(1, 1)))
  expect_identical(stored(x), list(rep(list(c(0, 0)), 3)))
})

test_that("without output times the collector records at the single time endTime", {
  x <- vx_hook("output_new", keepStats = FALSE, keepTrajectories = TRUE, keepHistograms = FALSE, bins = 10)
  vx_hook("output_initialize", x = x, realizations = 1, start = 0, end = 7.5, population = c(1, 2))
  expect_identical(vx_hook("output_get_times", x = x), 7.5)
  vx_hook("output_record", x = x, realization = 0, interval = 0, state = c(3, 4))
  f <- tempfile()
  vx_hook("output_write_data", x = x, realization = 0, file = f, printTime = TRUE, append = FALSE,
          highPrecision = FALSE)
  expect_identical(file_text(f), "7.5\t3\t4\t\n")
})

test_that("a species subset records the listed species in the listed order", {
  x <- trajectories(c(0, 1), realizations = 1, population = c(1, 2, 3), subset = c(2, 0))
  expect_identical(stored(x)[[1]], list(c(0, 0), c(0, 0)))
  vx_hook("output_record", x = x, realization = 0, interval = 1, state = c(10, 20, 30))
  expect_identical(stored(x)[[1]], list(c(0, 0), c(30, 10)))
  # an index past the end of the population is refused
  y <- trajectories(c(0, 1), realizations = 1, population = c(1, 2, 3), subset = c(0, 3))
  expect_fatal(vx_hook("output_record", x = y, realization = 0, interval = 0, state = c(1, 2, 3)),
               "Vexmora ERROR (IntervalOutput::record): species index out of bound\n")
})

test_that("indices outside the storage are refused", {
  x <- trajectories(c(0, 1), realizations = 2, population = c(1, 2))
  expect_fatal(vx_hook("output_record", x = x, realization = 2, interval = 0, state = c(1, 2)),
               "Vexmora ERROR (IntervalOutput::record): realization index out of bound\n")
  expect_fatal(vx_hook("output_record", x = x, realization = 0, interval = 2, state = c(1, 2)),
               "Vexmora ERROR (IntervalOutput::record): interval index out of bound\n")
  f <- tempfile()
  expect_fatal(vx_hook("output_write_data", x = x, realization = 2, file = f, printTime = TRUE, append = TRUE,
                       highPrecision = FALSE),
               "Vexmora ERROR (IntervalOutput::writeDataToFile): realization index out of bound\n")
  expect_false(file.exists(f))
  expect_identical(stored(x), rep(list(rep(list(c(0, 0)), 2)), 2))
})

test_that("resize adds zero vectors, drops surplus entries and keeps existing contents", {
  x <- trajectories(c(0, 1), realizations = 2, population = c(1, 2))
  vx_hook("output_record", x = x, realization = 0, interval = 1, state = c(5, 6))
  vx_hook("output_resize", x = x, realizations = 3, intervals = 3, width = 1)
  expect_identical(stored(x), list(list(c(0, 0), c(5, 6), 0), list(c(0, 0), c(0, 0), 0), list(0, 0, 0)))
  vx_hook("output_resize", x = x, realizations = 1, intervals = 2, width = 4)
  expect_identical(stored(x), list(list(c(0, 0), c(5, 6))))
})

test_that("data lines: values with 8 or 15 digits, the time column with the stream's precision at the time", {
  x <- trajectories(c(1 / 3, 2 / 3, 1), realizations = 1, population = c(0, 0, 0))
  rows <- list(c(10, 3, 0.5), c(1e-9, 1 / 3, 123456789), c(2, 0.1, 1234567890123))
  for (i in 1:3) vx_hook("output_record", x = x, realization = 0, interval = i - 1, state = rows[[i]])
  write <- function(printTime, append, high) {
    f <- tempfile()
    vx_hook("output_write_labels", file = f, labels = c("A", "B", "C"))
    vx_hook("output_write_data", x = x, realization = 0, file = f, printTime = printTime, append = append,
            highPrecision = high)
    file_text(f)
  }
  # the first time is written before any value, with the default 6 digits
  expect_identical(write(TRUE, TRUE, FALSE), paste0(
    "time\tA\tB\tC\t\n",
    "0.333333\t10\t3\t0.5\t\n",
    "0.66666667\t1e-09\t0.33333333\t1.2345679e+08\t\n",
    "1\t2\t0.1\t1.2345679e+12\t\n"))
  expect_identical(write(TRUE, TRUE, TRUE), paste0(
    "time\tA\tB\tC\t\n",
    "0.333333\t10\t3\t0.5\t\n",
    "0.666666666666667\t1e-09\t0.333333333333333\t123456789\t\n",
    "1\t2\t0.1\t1234567890123\t\n"))
  # not appending truncates the label line; without the time column
  expect_identical(write(FALSE, FALSE, FALSE),
                   "10\t3\t0.5\t\n1e-09\t0.33333333\t1.2345679e+08\t\n2\t0.1\t1.2345679e+12\t\n")
})

test_that("the data writer refuses a file it cannot open", {
  x <- trajectories(c(0, 1), realizations = 1, population = c(1))
  bad <- file.path(tempfile(), "t.txt")
  expect_fatal(vx_hook("output_write_data", x = x, realization = 0, file = bad,
                       printTime = TRUE, append = TRUE, highPrecision = FALSE),
               sprintf("Vexmora ERROR (IntervalOutput::writeDataToFile): Unable to open output file. (\"%s\": %s)\n",
                       bad, "No such file or directory"))
})

test_that("merging appends the other collector's realizations in order", {
  fill <- function(x, realizations, base) {
    for (r in seq_len(realizations) - 1)
      for (i in 0:1) vx_hook("output_record", x = x, realization = r, interval = i, state = base + c(r, i))
  }
  a <- trajectories(c(0, 1), 3, c(0, 0)); fill(a, 3, 100)
  b <- trajectories(c(0, 1), 2, c(0, 0)); fill(b, 2, 200)
  c <- trajectories(c(0, 1), 1, c(0, 0)); fill(c, 1, 300)
  before_b <- stored(b)
  vx_hook("output_merge", x = a, y = b)
  got <- stored(a)
  expect_length(got, 5)
  expect_identical(got[4:5], before_b)
  expect_identical(got[[4]], list(c(200, 200), c(200, 201)))
  expect_identical(stored(b), before_b)
  # the list form merges each element in order
  d <- trajectories(c(0, 1), 1, c(0, 0)); fill(d, 1, 400)
  vx_hook("output_merge_many", x = d, ys = list(b, c), which = "trajectory")
  expect_identical(stored(d), c(list(list(c(400, 400), c(400, 401))), before_b, stored(c)))
})
