test_that("worker messages are printed whole, in worker order, after the region", {
  out <- capture.output(invisible(vx_hook("console_workers", threads = 3L, raise = FALSE)))
  expect_identical(out, c("worker 0 line one", "worker 0 value 0.333333",
                          "worker 1 line one", "worker 1 value 0.333333",
                          "worker 2 line one", "worker 2 value 0.3333333333",
                          # the precision set in a worker lasts on the console
                          "0.6666666667"))
})

test_that("a worker exception is rethrown on the calling thread after the messages", {
  out <- NULL
  out <- capture.output(err <- tryCatch(vx_hook("console_workers", threads = 2L, raise = TRUE), error = identity))
  # raised on worker 1 as a plain exception, it arrives as the Rcpp exception it stands for
  expect_identical(conditionMessage(err), "Fatal error encountered, terminating Vexmora2R")
  expect_identical(class(err), c("Rcpp::exception", "C++Error", "error", "condition"))
  expect_identical(capture.output(vx_hook("console_workers", threads = 1L, raise = FALSE))[1], "worker 0 line one")
})
