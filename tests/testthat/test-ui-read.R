# Reading result directories and single-trajectory files written earlier, in
# the formats the native writers produce (fixtures/ holds a small run of two
# species, three output times, three realizations and four histogram bins).

fixture_run <- function() test_path("fixtures", "two-species-run")

# A copy of the fixture run that a test may change.
copy_run <- function() {
  dir <- tempfile("run-")
  dir.create(dir)
  file.copy(list.files(fixture_run(), full.names = TRUE), dir, recursive = TRUE)
  dir
}

test_that("a result directory reads back into means, variances, trajectories and histograms", {
  r <- vx_read_results(fixture_run())
  expect_s3_class(r, "vx_result")
  expect_identical(r$means, data.frame(time = c(0, 0.5, 1), A = c(10, 7, 4.3333333), B = c(0, 3, 5.6666667)))
  expect_identical(r$variances, data.frame(time = c(0, 0.5, 1), A = c(0, 1, 2.3333333), B = c(0, 1, 2.3333333)))
  expect_identical(r$trajectories,
                   data.frame(realization = rep(0:2, each = 3), time = rep(c(0, 0.5, 1), 3),
                              A = c(10, 7, 4, 10, 8, 6, 10, 6, 3), B = c(0, 3, 6, 0, 2, 4, 0, 4, 7)))
  h <- r$histograms
  expect_identical(names(h), c("species", "species_index", "time_index", "time", "lower", "upper", "count"))
  expect_identical(nrow(h), 24L)
  # ordered by output time, then species, then bin
  expect_identical(unique(paste(h$time_index, h$species)), c("0 A", "0 B", "1 A", "1 B", "2 A", "2 B"))
  a_end <- h[h$species == "A" & h$time_index == 2L, ]
  expect_identical(a_end$lower, c(3, 4, 5, 6))
  expect_identical(a_end$upper, c(4, 5, 6, 7))
  expect_identical(a_end$count, c(1, 1, 0, 1))
  expect_identical(unique(a_end$time), 1)
  expect_identical(h$count[h$species == "A" & h$time_index == 0L], c(3, 0, 0, 0))
  expect_identical(h$lower[h$species == "A" & h$time_index == 0L], c(10, 11, 12, 13))
})

test_that("the settings come from run.dcf", {
  r <- vx_read_results(fixture_run())
  expect_identical(r$run, "ensemble")
  # written before methods had readable names: the native name is translated
  expect_identical(r$method, "direct")
  expect_identical(r$stoichiometry, "dense")
  expect_identical(r$model_name, "two-species test network")
  expect_identical(r$species, c("A", "B"))
  expect_identical(r$seed, 4294967295)
  expect_identical(r$settings, list(end_time = 1, realizations = 3, intervals = 2,
                                    keep = c("stats", "trajectories", "histograms"), bins = 4,
                                    threads = 1, epsilon = NA_real_, threshold = NA_real_))
  expect_identical(r$output_dir, normalizePath(fixture_run(), winslash = "/"))
})

test_that("without run.dcf the settings found in the files are recovered and the rest is NA", {
  dir <- copy_run()
  unlink(file.path(dir, "run.dcf"))
  r <- vx_read_results(dir)
  expect_identical(r$means, vx_read_results(fixture_run())$means)
  expect_identical(r$settings, list(end_time = 1, realizations = 3, intervals = 2, keep = c("stats", "trajectories", "histograms"),
                                    bins = 4, threads = NA_real_, epsilon = NA_real_, threshold = NA_real_))
  expect_identical(r$seed, NA_real_)
  expect_identical(r$method, NA_character_)
  # only histograms: the realizations are the counts of one histogram
  unlink(file.path(dir, c("stats", "trajectories")), recursive = TRUE)
  r <- vx_read_results(dir)
  expect_null(r$means)
  expect_null(r$trajectories)
  expect_identical(r$settings$realizations, 3)
  expect_identical(r$species, c("A", "B"))
  expect_identical(r$settings$end_time, 1)
})

test_that("run.dcf decides what is read: stale or missing files are not mixed in", {
  dir <- copy_run()
  meta <- readLines(file.path(dir, "run.dcf"))
  writeLines(sub("^Keep: .*", "Keep: stats", meta), file.path(dir, "run.dcf"))
  r <- vx_read_results(dir)
  expect_null(r$trajectories)
  expect_null(r$histograms)
  writeLines(meta, file.path(dir, "run.dcf"))
  unlink(file.path(dir, "trajectories", "trajectory2.txt"))
  expect_error(vx_read_results(dir), "should hold 3 trajectory files, but holds 2", fixed = TRUE)
  unlink(file.path(dir, "stats", "means.txt"))
  expect_error(vx_read_results(dir), "means.txt does not exist", fixed = TRUE)
})

test_that("files written on another machine with CRLF line ends read the same", {
  dir <- copy_run()
  for (f in list.files(dir, recursive = TRUE, full.names = TRUE)) {
    lines <- readLines(f)
    writeBin(charToRaw(paste0(lines, "\r\n", collapse = "")), f)
  }
  a <- vx_read_results(dir)
  b <- vx_read_results(fixture_run())
  for (part in c("means", "variances", "trajectories", "histograms", "settings", "seed")) {
    expect_identical(a[[part]], b[[part]], info = part)
  }
})

test_that("damaged result files are refused with the file and line named", {
  dir <- copy_run()
  means <- file.path(dir, "stats", "means.txt")
  bad <- list(list(c("time\tA\tB\t", "0\t10\t"), "line 2 has 2 fields where the label line has 3"),
              list(c("time\tA\tB\t", "0\t10\tx\t"), "line 2 holds 'x', which is not a number"),
              list(c("t\tA\t", "0\t1\t"), "does not begin with the label line"),
              list(c("time\tA\t", "0\t1\t", "", "1\t2\t"), "an empty line inside the data"),
              list(character(0), "is empty"))
  for (case in bad) {
    writeLines(case[[1]], means)
    expect_error(vx_read_results(dir), case[[2]], fixed = TRUE, info = case[[2]])
    expect_error(vx_read_results(dir), means, fixed = TRUE)
  }
  file.copy(file.path(fixture_run(), "stats", "means.txt"), means, overwrite = TRUE)
  hist <- file.path(dir, "histograms", "hist_0_1.dat")
  bad_hist <- list(list(c("A\t0.5\t0\t1", "6\t10\t1\t4\t1"), "expected 3 lines, found 2"),
                   list(c("A\t0.5\t0\t1", "6\t10\t1\t4\t1", "1\t1\t1\t"), "must hold 4 bin counts"),
                   list(c("A\t0.5\t0", "6\t10\t1\t4\t1", "1\t1\t1\t0\t"), "the first line must hold"),
                   list(c("A\t0.5\t0\t1", "6\t10\t1\t4", "1\t1\t1\t0\t"), "the second line must hold"))
  for (case in bad_hist) {
    writeLines(case[[1]], hist)
    expect_error(vx_read_results(dir), case[[2]], fixed = TRUE, info = case[[2]])
  }
  expect_error(vx_read_results(tempfile()), "does not exist")
  empty <- tempfile()
  dir.create(empty)
  expect_error(vx_read_results(empty), "holds no Vexmora2R results")
})

test_that("a single-trajectory file reads back as a data frame of events", {
  s <- vx_read_single(test_path("fixtures", "single-trajectory.txt"))
  expect_s3_class(s, c("vx_single", "data.frame"))
  # 6 digits on the first time, 8 afterwards; exponent notation for large values
  expect_identical(as.data.frame(s),
                   data.frame(time = c(0.123457, 0.51234567, 1.2345679, 2),
                              X = c(100, 99, 123456789, 1.2345679e8), Y = c(0, 1, 2, 2)))
  info <- attr(s, "vx")
  expect_identical(info$start_time, 0.123457)
  expect_identical(info$end_time, 2)
  expect_identical(info$seed, NA_real_)
  # a part of the events is a plain data frame: the settings describe the whole
  part <- head(s, 2)
  expect_identical(class(part), "data.frame")
  expect_null(attr(part, "vx"))
  expect_identical(part$X, c(100, 99))
  expect_error(vx_read_single(tempfile()), "does not exist")
})

test_that("print and summary show what was run and the state at the end time", {
  r <- vx_read_results(fixture_run())
  out <- capture.output(print(r))
  expect_identical(out[1:10], c(
    "Vexmora2R ensemble run: two-species test network",
    "  method        direct (dense stoichiometry)",
    "  species       A, B",
    "  end time      1 (3 output times)",
    "  realizations  3",
    "  seed          4294967295",
    "  threads       1",
    "  kept          statistics, trajectories, histograms (4 bins)",
    paste0("  directory     ", normalizePath(fixture_run(), winslash = "/")),
    ""))
  expect_identical(out[11:14], c(
    "State at time 1 (mean and standard deviation over the realizations):",
    " species    mean      sd",
    "       A 4.33333 1.52753",
    "       B 5.66667 1.52753"))
  s <- summary(r)
  expect_s3_class(s, "summary.vx_result")
  expect_identical(s$end_state$min, c(3, 4))
  expect_identical(s$end_state$median, c(4, 6))
  expect_identical(s$end_state$max, c(6, 7))
  expect_identical(s$peak$at_time, c(0, 1))
  out <- capture.output(print(s))
  expect_true(" species    mean      sd min median max" %in% out)
  expect_true("Largest mean over the run:" %in% out)
})

test_that("the end state falls back to trajectories, then to histograms", {
  r <- vx_read_results(fixture_run())
  r$means <- r$variances <- NULL
  state <- Vexmora2R:::end_state(r)
  expect_identical(state$source, "trajectories")
  expect_equal(state$table$mean, c(13 / 3, 17 / 3))
  expect_equal(state$table$sd, c(sd(c(4, 6, 3)), sd(c(6, 4, 7))))
  r$trajectories <- NULL
  state <- Vexmora2R:::end_state(r)
  expect_identical(state$source, "histograms")
  # bin midpoints of A at time 1: 3.5, 4.5, 6.5
  expect_equal(state$table$mean[1], (3.5 + 4.5 + 6.5) / 3)
  expect_output(print(r), "estimated from the histogram bins", fixed = TRUE)
})

test_that("print and summary of a single trajectory show the settings and the final state", {
  s <- vx_read_single(test_path("fixtures", "single-trajectory.txt"))
  out <- capture.output(print(s))
  expect_identical(out[c(1:5, 7:10)], c(
    "Vexmora2R single trajectory",
    "  species  X, Y",
    "  time     0.123457 to 2",
    "  states   4 recorded",
    "  seed     unknown",
    "",
    "State at time 2:",
    "  X = 123456790",
    "  Y = 2"))
  out <- capture.output(print(summary(s)))
  expect_true(" species start       end min       max" %in% out)
})
