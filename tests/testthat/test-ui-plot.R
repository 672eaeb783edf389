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
