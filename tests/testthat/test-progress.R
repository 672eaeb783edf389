# The progress of a run: a bar while a long run goes on in a console that can
# redraw a line, one closing line elsewhere, nothing when quiet or
# progress = FALSE.  Progress goes to the message stream, never into the log.

# Messages of a run, with every run counted as long.
progress_messages <- function(expr, dynamic) {
  old <- options(cli.progress_show_after = 0, vexmora.dynamic_progress = dynamic, cli.dynamic = dynamic)
  on.exit(options(old))
  capture.output(capture.output(expr), type = "message")
}

test_that("a run outside an interactive console ends with one line and nothing else", {
  model <- vx_immigration_death(immigration = 10, death = 1)
  msgs <- progress_messages(r <- vx_ensemble(model, end_time = 1, realizations = 7, threads = 1, seed = 1),
                            dynamic = FALSE)
  expect_length(msgs, 1L)
  expect_match(msgs, "^7 realizations done in [0-9.]+ s$")
  expect_false(any(grepl("realizations", r$log)))
  msgs <- progress_messages(vx_tau_leaping(model, end_time = 1, realizations = 3, threads = 1, seed = 1),
                            dynamic = FALSE)
  expect_match(msgs, "^3 realizations done in [0-9.]+ s$")
  for (args in list(list(quiet = TRUE), list(progress = FALSE))) {
    msgs <- progress_messages(do.call(vx_ensemble, c(list(model, end_time = 1, realizations = 7, threads = 1),
                                                     args)), dynamic = FALSE)
    expect_identical(msgs, character(0), info = names(args))
  }
  # a failed run has no closing line
  bad <- vx_model(c(X = "9007199254740000"), c(grow = "X -> 2 X"), 1)
  msgs <- progress_messages(try(vx_ensemble(bad, end_time = 1, realizations = 2, threads = 1), silent = TRUE),
                            dynamic = FALSE)
  expect_identical(msgs, character(0))
})

test_that("a long run in an interactive console draws a bar of realizations done; a quiet one draws nothing", {
  # about a second of work in tasks of 16 realizations, so the count moves
  # while the run goes on
  model <- vx_immigration_death(immigration = 1000, death = 1)
  run <- function(...) vx_ensemble(model, end_time = 40, realizations = 400, threads = 2, seed = 1, ...)
  msgs <- progress_messages(r <- run(), dynamic = TRUE)
  text <- paste(msgs, collapse = "\n")
  expect_match(text, "[0-9]+/400 realizations \\| [0-9.]+m?s \\| ETA")
  expect_match(text, "400 realizations done in [0-9.]+ s$")
  expect_false(any(grepl("realizations", r$log)))
  expect_identical(progress_messages(run(quiet = TRUE), dynamic = TRUE), character(0))
  expect_identical(progress_messages(run(progress = FALSE), dynamic = TRUE), character(0))
})

test_that("short runs show nothing by default", {
  model <- vx_immigration_death(immigration = 10, death = 1)
  old <- options(vexmora.dynamic_progress = FALSE)
  on.exit(options(old))
  msgs <- capture.output(capture.output(vx_ensemble(model, end_time = 1, realizations = 7, threads = 1)),
                         type = "message")
  expect_identical(msgs, character(0))
})

test_that("the platform hands finished counts to the R callback, a few times a second and always the last", {
  got <- numeric(0)
  Vexmora2R:::set_run_controls(function(done) got <<- c(got, done), Inf)
  on.exit(Vexmora2R:::clear_run_controls())
  vx_hook("host_report_progress", done = c(1, 2, 3, 10), total = 10, pause = 0)
  expect_identical(got, 10)
  vx_hook("host_report_progress", done = c(1, 5, 10), total = 10, pause = 0.15)
  expect_identical(got, c(10, 1, 5, 10))
  # an error in the callback does not reach the run
  Vexmora2R:::set_run_controls(function(done) stop("broken display"), Inf)
  expect_null(vx_hook("host_report_progress", done = 10, total = 10, pause = 0))
  # after clearing, nothing is called
  Vexmora2R:::set_run_controls(function(done) got <<- c(got, done), Inf)
  Vexmora2R:::clear_run_controls()
  got <- numeric(0)
  vx_hook("host_report_progress", done = 10, total = 10, pause = 0)
  expect_identical(got, numeric(0))
})

test_that("the callback gets both counts even when a collection runs between their allocations", {
  skip_without_hooks()
  got <- NULL
  .Call("Vexmora2R_setRunControls", function(done, total) got <<- rbind(got, c(done, total)), Inf,
        PACKAGE = "Vexmora2R")
  on.exit({
    gctorture(FALSE)
    Vexmora2R:::clear_run_controls()
  })
  # every allocation collects: an argument left unprotected is lost
  gctorture(TRUE)
  vx_hook("host_report_progress", done = c(1, 5, 10), total = 10, pause = 0.15)
  gctorture(FALSE)
  expect_identical(got, cbind(c(1, 5, 10), 10))
})

test_that("a long realization reports the part of it simulated, rising to exactly 1, on both run paths", {
  # one realization of about half a second: about 10^7 events
  model <- vx_immigration_death(immigration = 5e6, death = 1)
  host <- Vexmora2R:::host_model_list(model)
  runs <- list(
    files = function() capture.output(run_ssa(host, fresh_output_dir(), endTime = 2, realizations = 1L)),
    memory = function() Vexmora2R:::native_run_range(host, Vexmora2R:::range_settings(
      list(end_time = 2, intervals = 1L, bins = 4L, threads = 1L, keep = "stats", epsilon = NA, threshold = NA),
      "direct", seed = 1, first = 0, count = 1)))
  for (path in names(runs)) {
    got <- numeric(0)
    Vexmora2R:::set_run_controls(function(done) got <<- c(got, done), Inf)
    runs[[path]]()
    Vexmora2R:::clear_run_controls()
    expect_true(any(got > 0 & got < 1), info = path)
    expect_true(all(diff(got) >= 0), info = path)
    expect_identical(got[length(got)], 1, info = path)
  }
})

test_that("the bar counts whole realizations while its fraction follows the parts", {
  old <- options(cli.progress_show_after = 0, vexmora.dynamic_progress = TRUE, cli.dynamic = TRUE)
  on.exit(options(old))
  # cli redraws a bar only once its update timer (a tick of 200 ms) is due;
  # on a busy machine the tick may come late, so the update is repeated
  # until the bar was drawn
  display <- NULL
  text <- ""
  for (attempt in 1:20) {
    msgs <- capture.output({
      if (is.null(display)) display <- Vexmora2R:::run_progress(4, TRUE)
      Sys.sleep(0.3)
      display$update(2.75)
    }, type = "message")
    text <- paste(c(text, msgs), collapse = "\n")
    if (grepl(" 2/4 realizations |", text, fixed = TRUE)) break
  }
  invisible(capture.output(display$close(), type = "message"))
  expect_match(text, " 2/4 realizations |", fixed = TRUE)
  expect_false(grepl("2.75", text, fixed = TRUE))
})
