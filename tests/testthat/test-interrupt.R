# A user interrupt (simulated at the first poll of R's main thread) stops a
# run: R sees an interrupt, no result file is written, and the next run works.
interrupted <- function(expr) {
  tryCatch({ force(expr); "finished" }, interrupt = function(e) "interrupted")
}

test_that("an interrupt stops ensemble, tau-leaping and single runs without writing results", {
  # about 2e5 events per realization, so the main thread polls during its share
  m <- immigration_death_model(1000, 1)
  dir <- fresh_output_dir()
  vx_hook("host_arm_interrupt", polls = 1L)
  out <- capture.output(status <- interrupted(run_ssa(m, dir, endTime = 100, realizations = 6L, threads = 3L,
                                                      keepTrajectories = TRUE)))
  expect_identical(status, "interrupted")
  expect_false("done!" %in% out)
  expect_length(list.files(dir, recursive = TRUE), 0)

  vx_hook("host_arm_interrupt", polls = 1L)
  out <- capture.output(status <- interrupted(run_tau(m, dir, endTime = 100, realizations = 4L, threads = 2L,
                                                      threshold = -1L)))
  expect_identical(status, "interrupted")
  expect_length(list.files(dir, recursive = TRUE), 0)

  f <- tempfile()
  vx_hook("host_arm_interrupt", polls = 1L)
  status <- interrupted(.Call("Vexmora2R_ssaSingleVexmora2RInterface", m, f, 0, 100, 1, PACKAGE = "Vexmora2R"))
  expect_identical(status, "interrupted")
  expect_identical(readLines(f), "time\tA\t")

  # nothing is left armed: the same runs now finish
  out <- capture.output(status <- interrupted(run_ssa(m, dir, endTime = 100, realizations = 2L, threads = 2L)))
  expect_identical(status, "finished")
  expect_identical(tail(out, 1), "done!")
})

test_that("an interrupted R-level run leaves the console as it was and records no run", {
  model <- vx_model(c(X = 0), c("0 -> X", "X -> 0"), c(1000, 1))
  dir <- tempfile("interrupted-")
  sinks <- sink.number()
  vx_hook("host_arm_interrupt", polls = 1L)
  status <- interrupted(vx_ensemble(model, end_time = 100, realizations = 4, threads = 2, output_dir = dir,
                                    quiet = TRUE))
  expect_identical(status, "interrupted")
  expect_identical(sink.number(), sinks)
  expect_false(file.exists(file.path(dir, "run.dcf")))
})

test_that("an interrupt while only other workers run still stops the run at once", {
  # the calling thread has no share: it only waits, polling, while the other
  # workers would run for 30 s
  start <- proc.time()[["elapsed"]]
  status <- interrupted(vx_hook("host_wait_interrupt", threads = 3L, polls = 3L, seconds = 30))
  expect_identical(status, "interrupted")
  expect_lt(proc.time()[["elapsed"]] - start, 10)
  # not armed: the same run goes to its end
  expect_gte(vx_hook("host_wait_interrupt", threads = 2L, polls = -1L, seconds = 0.2), 0.2)
})
