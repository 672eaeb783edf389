# Chunks on real worker processes (future's multisession plan): a run that
# ends early stops its chunks, and a lost worker or a failed chunk fails the
# run as soon as it happens.

# a model whose realizations run far longer than any test
endless <- function() vx_model(c(X = 0), c("0 -> X", "X -> 0"), c(1000, 1))

local_workers <- function(env = parent.frame()) {
  skip_if_not_installed("future")
  old <- future::plan(future::multisession, workers = 2)
  withr::defer(future::plan(old), envir = env)
  # the workers are started and warm before the clock matters
  expect_identical(future::value(future::future(1)), 1)
}

# Whether both workers take new work within 'seconds' (a worker still
# simulating a cancelled chunk would hold its future back).
workers_free <- function(seconds) {
  fs <- lapply(1:2, function(i) future::future(Sys.getpid()))
  deadline <- Sys.time() + seconds
  while (!all(vapply(fs, future::resolved, TRUE)) && Sys.time() < deadline) Sys.sleep(0.02)
  all(vapply(fs, future::resolved, TRUE))
}

test_that("a chunked run that ends early stops the chunks on the workers", {
  local_workers()
  # the call is cut short in the main process, as an interrupt cuts it
  expect_error({
    setTimeLimit(elapsed = 2, transient = TRUE)
    on.exit(setTimeLimit(), add = TRUE)
    vx_ensemble(endless(), end_time = 1e6, realizations = 2, chunks = 2, threads = 1, quiet = TRUE, progress = FALSE)
  })
  setTimeLimit()
  expect_true(workers_free(1.5))
  # the next chunked run works as usual
  r <- vx_ensemble(vx_immigration_death(immigration = 10, death = 1), end_time = 1, realizations = 4, chunks = 2,
                   threads = 1, seed = 3, quiet = TRUE)
  expect_identical(r$settings$realizations, 4)
})

test_that("a lost worker or a failed chunk fails the run at once and cancels the other chunks", {
  local_workers()
  ns <- asNamespace("Vexmora2R")
  real <- get("run_chunk", envir = ns)
  # the chunk of realization 0 fails (or ends its worker) after a moment;
  # the other runs without end
  for (how in c("fails", "lost")) {
    utils::assignInNamespace("run_chunk", function(host, native_settings, progress, time_limit = Inf, cancel = NULL) {
      if (native_settings$first == 0) {
        Sys.sleep(0.5)
        if (how == "lost") tools::pskill(Sys.getpid(), 9L)
        stop("the chunk broke")
      }
      real(host, native_settings, progress, time_limit, cancel)
    }, ns = "Vexmora2R")
    withr::defer(utils::assignInNamespace("run_chunk", real, ns = "Vexmora2R"))
    started <- Sys.time()
    e <- expect_error(vx_ensemble(endless(), end_time = 1e6, realizations = 2, chunks = 2, threads = 1,
                                  quiet = TRUE, progress = FALSE), class = "vx_chunk_error")
    # the other chunk would never end: the error came at the failure
    expect_lt(as.numeric(Sys.time() - started, units = "secs"), 30)
    expect_identical(e$chunk, 1L)
    if (how == "fails") {
      expect_match(conditionMessage(e), "^chunk 1 of 2 \\(realizations 0 to 0\\) failed: the chunk broke")
      expect_true(workers_free(1.5))
    } else {
      expect_match(conditionMessage(e), "the worker that ran the chunk was lost; start new workers by setting the plan again, for example future::plan(future::multisession)",
                   fixed = TRUE)
    }
    utils::assignInNamespace("run_chunk", real, ns = "Vexmora2R")
    future::plan(future::multisession, workers = 2)
  }
})
