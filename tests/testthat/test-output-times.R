# Evenly spaced output times.

test_that("output times are i * span / intervals + start, ending exactly at endTime", {
  cases <- list(
    list(start = 0, end = 10, intervals = 4, times = c(0, 2.5, 5, 7.5, 10)),
    list(start = 0, end = 1, intervals = 3, times = c(0, 1 * 1 / 3, 2 * 1 / 3, 1)),
    list(start = 0, end = 5, intervals = 0, times = 5),
    list(start = 0, end = 5, intervals = 1, times = c(0, 5)),
    # the order of operations is fixed: index times span, divided, plus start
    list(start = 0.1, end = 0.7, intervals = 7, times = c(0.1, (1:6) * (0.7 - 0.1) / 7 + 0.1, 0.7))
  )
  for (case in cases) {
    expect_identical(vx_hook("output_uniform_times", start = case$start, end = case$end,
                             intervals = case$intervals), case$times)
  }
})

test_that("a start time not before the end time, or a time that is not finite, is refused", {
  before <- "Vexmora ERROR (IntervalOutput::createUniformOutputTimes): startTime must be before endTime\n"
  finite <- "Vexmora ERROR (IntervalOutput::createUniformOutputTimes): startTime and endTime must be finite\n"
  cases <- list(list(0, 0, before), list(2, 1, before), list(0, NaN, finite), list(0, Inf, finite),
                list(-Inf, 1, finite))
  for (case in cases) {
    got <- console_of(vx_hook("output_uniform_times", start = case[[1]], end = case[[2]], intervals = 10))
    expect_identical(got$text, case[[3]])
    expect_identical(conditionMessage(got$result), fatal_text)
  }
})
