# Every plot draws into a png() device without error, and refuses requests
# the results cannot answer.

draw <- function(expr) {
  file <- tempfile(fileext = ".png")
  grDevices::png(file, width = 480, height = 360)
  on.exit(grDevices::dev.off())
  force(expr)
  invisible(file)
}

fixture_result <- function() vx_read_results(test_path("fixtures", "two-species-run"))

test_that("means, trajectories and histograms of a result plot without error", {
  r <- fixture_result()
  calls <- list(quote(plot(r)),
                quote(plot(r, what = "means", species = "B", col = "red", legend = NULL, main = "B only")),
                quote(plot(r, what = "means", ylim = c(0, 20), log = "")),
                quote(plot(r, what = "trajectories")),
                quote(plot(r, what = "trajectories", realizations = c(0, 2), species = "A")),
                quote(plot(r, what = "histogram")),
                quote(plot(r, what = "histogram", species = "B", time = 0.4)),
                quote(plot(r, what = "histogram", species = "A", time = 0)))
  for (call in calls) {
    expect_silent(draw(eval(call)))
  }
  expect_true(file.exists(draw(plot(r))))
})

test_that("means plot with each kind of band and with overlaid trajectories", {
  r <- fixture_result()
  calls <- list(quote(plot(r, band = "quantiles")),
                quote(plot(r, band = "quantiles", probs = c(0, 1), overlay = FALSE)),
                quote(plot(r, band = "sd", overlay = 2)),
                quote(plot(r, band = "none", overlay = TRUE)),
                quote(plot(r, realizations = 1, species = "A")))
  for (call in calls) {
    expect_silent(draw(eval(call)))
  }
  # without histograms the quantiles come from the trajectories; without
  # either, the default band is one standard deviation
  r$histograms <- NULL
  expect_silent(draw(plot(r, band = "quantiles")))
  r$trajectories <- NULL
  expect_silent(draw(plot(r)))
  expect_error(draw(plot(r, band = "quantiles")),
               "a band of quantiles needs the histograms (keep = \"histograms\") or trajectories", fixed = TRUE)
  expect_error(draw(plot(r, overlay = 3)),
               "the run kept no trajectories (keep = \"trajectories\") to overlay", fixed = TRUE)
})

test_that("trajectories are drawn as one line per realization, in time order, whatever the row order", {
  tr <- data.frame(realization = c(2L, 0L, 2L, 0L, 5L, 0L), time = c(1, 1, 0, 0, 0, 2),
                   X = c(21, 1, 20, 0, 50, 2), Y = c(-21, -1, -20, 0, -50, -2))
  paths <- Vexmora2R:::trajectory_lines(tr, c("X", "Y"))
  expect_identical(paths$time, c(0, 1, 2, NA, 0, 1, NA, 0))
  expect_identical(paths$values, list(X = c(0, 1, 2, NA, 20, 21, NA, 50), Y = c(0, -1, -2, NA, -20, -21, NA, -50)))
  # rows already in order are taken as they are
  sorted <- tr[order(tr$realization, tr$time), ]
  expect_identical(Vexmora2R:::trajectory_lines(sorted, "X")$values$X, paths$values$X)
  expect_identical(Vexmora2R:::trajectory_lines(sorted[0, ], "X")$time, numeric(0))
})

test_that("band and overlay settings that make no sense are refused", {
  r <- fixture_result()
  expect_error(draw(plot(r, band = "iqr")), "'band' must be \"quantiles\", \"sd\" or \"none\"", fixed = TRUE)
  for (probs in list(0.5, c(0.9, 0.1), c(-0.1, 0.5), c(0.5, NA), c("a", "b"))) {
    expect_error(draw(plot(r, probs = probs)), "'probs' must be two increasing probabilities between 0 and 1",
                 fixed = TRUE)
  }
  expect_error(draw(plot(r, overlay = -1)), "'overlay' must be at least 0")
  expect_error(draw(plot(r, realizations = 7)), "realization 7 was not kept (the kept ones are 0 to 2)",
               fixed = TRUE)
})

test_that("quantiles from histograms of width 1 are the realizations' empirical quantiles", {
  set.seed(11)
  r <- vx_ensemble(vx_immigration_death(X = 5, immigration = 20, death = 1), end_time = 2,
                   realizations = 137, intervals = 4, keep = c("trajectories", "histograms"),
                   bins = 512, threads = 2, quiet = TRUE)
  h <- r$histograms
  expect_true(all(h$upper - h$lower == 1))
  probs <- c(0, 0.05, 0.25, 0.5, 0.9, 0.95, 1)
  from_histograms <- Vexmora2R:::histogram_quantiles(h, "X", probs)
  from_trajectories <- Vexmora2R:::trajectory_quantiles(r$trajectories, "X", probs)
  expected <- t(vapply(split(r$trajectories$X, r$trajectories$time),
                       function(v) unname(stats::quantile(v, probs, type = 1)), numeric(length(probs))))
  expect_equal(from_histograms$time, seq(0, 2, by = 0.5))
  expect_equal(from_histograms$quantiles, unname(expected))
  expect_equal(from_trajectories$quantiles, unname(expected))
  # the spread is real: the band is not a line
  expect_gt(from_histograms$quantiles[5L, 6L] - from_histograms$quantiles[5L, 2L], 5)
})

test_that("quantiles in bins wider than 1 spread the bin's realizations over its populations", {
  # 4 realizations: 2 in [0, 4) and 2 in [8, 12), one output time
  h <- data.frame(species = "X", species_index = 0L, time_index = 0L, time = 1,
                  lower = c(0, 4, 8), upper = c(4, 8, 12), count = c(2, 0, 2))
  cases <- list(list(p = 0, q = 1), list(p = 0.25, q = 1), list(p = 0.5, q = 3),
                list(p = 0.51, q = 9), list(p = 0.75, q = 9), list(p = 1, q = 11))
  for (case in cases) {
    expect_equal(Vexmora2R:::histogram_quantiles(h, "X", case$p)$quantiles[1L, 1L], case$q, info = case$p)
  }
  # every realization at 0: the band collapses onto 0
  zero <- data.frame(species = "X", species_index = 0L, time_index = 0:1, time = c(0, 1),
                     lower = 0, upper = 1, count = 9)
  expect_equal(Vexmora2R:::histogram_quantiles(zero, "X", c(0.05, 0.95))$quantiles, matrix(0, 2, 2))
})

test_that("the default plot is the first kind of result kept", {
  r <- fixture_result()
  r$means <- r$variances <- NULL
  expect_silent(draw(plot(r)))
  r$trajectories <- NULL
  expect_silent(draw(plot(r)))
  r$histograms <- NULL
  expect_error(draw(plot(r)), "the results hold nothing to plot")
})

test_that("plot requests the results cannot answer are refused", {
  r <- fixture_result()
  expect_error(draw(plot(r, what = "pie")), "'what' must be \"means\", \"trajectories\" or \"histogram\"",
               fixed = TRUE)
  expect_error(draw(plot(r, species = "C")), "species 'C' is not in the results (they hold A, B)", fixed = TRUE)
  expect_error(draw(plot(r, what = "histogram", species = c("A", "B"))), "a histogram shows one species")
  expect_error(draw(plot(r, what = "histogram", time = NA)), "'time' must be a single finite number")
  expect_error(draw(plot(r, what = "trajectories", realizations = 5)),
               "realization 5 was not kept (the kept ones are 0 to 2)", fixed = TRUE)
  r$trajectories <- NULL
  expect_error(draw(plot(r, what = "trajectories")), "the run kept no trajectories (keep = \"trajectories\")",
               fixed = TRUE)
})

test_that("a single trajectory plots as steps", {
  s <- vx_read_single(test_path("fixtures", "single-trajectory.txt"))
  expect_silent(draw(plot(s)))
  expect_silent(draw(plot(s, species = "Y", col = "darkgreen", main = "Y", legend = "topleft")))
  expect_error(draw(plot(s, species = "Z")), "species 'Z' is not in the results")
})

test_that("trajectories of results combined from several seeds plot one line per realization and seed", {
  m <- vx_model(c(A = 5, B = 0), c(f = "A -> B"), c(f = 1))
  run <- function(seed) vx_ensemble(m, end_time = 1, realizations = 3, intervals = 2, keep = "trajectories",
                                    seed = seed, quiet = TRUE, threads = 1)
  both <- vx_combine(run(1), run(2))
  drawn <- new.env()
  drawn$n <- 0
  # count the lines drawn: the runs of points between breaks (NA)
  suppressMessages(trace("lines", tracer = bquote({
    runs <- rle(!is.na(x))
    assign("n", get("n", .(drawn)) + sum(runs$values), envir = .(drawn))
  }), print = FALSE, where = asNamespace("graphics")))
  on.exit(suppressMessages(untrace("lines", where = asNamespace("graphics"))), add = TRUE)
  draw(plot(both, what = "trajectories"))
  # 6 realizations, 2 species
  expect_equal(drawn$n, 12)
})
