# The team size of a run, and the progress the calling thread reports.
team_size <- function(threads) .Call("Vexmora2R_teamSize", as.integer(threads), PACKAGE = "Vexmora2R")
usable_processors <- function() .Call("Vexmora2R_usableProcessors", PACKAGE = "Vexmora2R")

# Rscript with the package's library, `code` run after loading it; its
# console lines (stdout and stderr), run under the shell command `prefix`
package_script <- function(code, prefix = "") {
  rscript <- shQuote(file.path(R.home("bin"), "Rscript"))
  script <- tempfile(fileext = ".R")
  writeLines(c("library(Vexmora2R)", code), script)
  on.exit(unlink(script))
  # without the variables that set the default thread count (R CMD check sets one)
  command <- sprintf("unset OMP_NUM_THREADS OMP_THREAD_LIMIT _R_CHECK_LIMIT_CORES_; export R_LIBS=%s; %s %s %s 2>&1",
                     shQuote(paste(.libPaths(), collapse = .Platform$path.sep)), prefix, rscript, shQuote(script))
  suppressWarnings(system2("sh", c("-c", shQuote(command)), stdout = TRUE))
}

test_that("the run functions' default thread count follows the option, OpenMP's variables, R CMD check and the processors", {
  half <- max(1L, usable_processors() %/% 2L)
  cases <- list(
    list(option = 3, env = c(OMP_NUM_THREADS = "5"), expected = 3L),
    list(option = NULL, env = c(OMP_NUM_THREADS = "5"), expected = 5L),
    list(option = NULL, env = c(OMP_NUM_THREADS = "6,2"), expected = 6L),
    list(option = NULL, env = c(OMP_THREAD_LIMIT = "3", OMP_NUM_THREADS = "5"), expected = 3L),
    list(option = NULL, env = c(OMP_THREAD_LIMIT = "4"), expected = 4L),
    list(option = NULL, env = c(OMP_NUM_THREADS = "many"), expected = half),
    list(option = NULL, env = c(OMP_NUM_THREADS = "5000"), expected = 1024L),
    list(option = NULL, env = c(`_R_CHECK_LIMIT_CORES_` = "TRUE"), expected = min(2L, usable_processors())),
    list(option = NULL, env = c(`_R_CHECK_LIMIT_CORES_` = "false"), expected = half),
    list(option = NULL, env = character(0), expected = half))
  cleared <- c(OMP_NUM_THREADS = NA, OMP_THREAD_LIMIT = NA, `_R_CHECK_LIMIT_CORES_` = NA)
  model <- vx_model(c(A = 5), "A -> 0", "1")
  for (case in cases) {
    env <- cleared
    env[names(case$env)] <- case$env
    withr::with_envvar(env, withr::with_options(list(vexmora.threads = case$option), {
      label <- paste(names(case$env), case$env, collapse = " ")
      expect_identical(Vexmora2R:::default_threads(), case$expected, label = label)
      # a run that names no threads, or 0, asks for the default
      for (threads in list(NULL, 0)) {
        run <- function() vx_ensemble(model, end_time = 1, realizations = 2, intervals = 1, threads = threads,
                                      quiet = TRUE, progress = FALSE)
        # more than the processors: the run warns that it caps them (tested below)
        r <- if (case$expected > usable_processors()) suppressWarnings(run()) else run()
        expect_identical(r$threads_requested, case$expected, label = label)
      }
    }))
  }
  for (bad in list(0, -1, 2.5, "2", c(1, 2), 1025)) {
    withr::with_options(list(vexmora.threads = bad), {
      expect_error(vx_ensemble(model, end_time = 1, realizations = 2, quiet = TRUE),
                   "option vexmora.threads must be one whole number of threads from 1 to 1024",
                   class = "vx_settings_error")
    })
  }
})

test_that("a team is never larger than the processors the process may use, nor than its address space allows", {
  # three processors by affinity: half of them by default, a request of 8 capped at 3
  affinity <- package_script(c(
    "cat('processors', .Call('Vexmora2R_usableProcessors', PACKAGE = 'Vexmora2R'), Vexmora2R:::default_threads(), '\\n')",
    "m <- vx_model(c(A = 5), 'A -> 0', '1')",
    "r <- vx_ensemble(m, end_time = 1, realizations = 40, threads = 8, quiet = TRUE, progress = FALSE)",
    "cat('threads', r$threads_requested, '\\n')"), prefix = "taskset -c 0-2")
  if (parallel::detectCores() >= 3L && any(grepl("^processors", affinity))) {
    expect_true("processors 3 1 " %in% affinity, info = paste(affinity, collapse = "\n"))
    expect_true(any(grepl("Vexmora WARNING (threads): 8 threads were requested but the process may use only 3 processors; running on 3",
                          affinity, fixed = TRUE)), info = paste(affinity, collapse = "\n"))
    expect_true("threads 8 " %in% affinity)
  }
})

test_that("a team fits the address space the process may use", {
  # AddressSanitizer reserves terabytes of address space for itself: a
  # process under it cannot start at all with an address-space limit
  skip_if(grepl("libasan", Sys.getenv("LD_PRELOAD"), fixed = TRUE), "address-space limits and AddressSanitizer")
  # 1024 threads under a 4 GB address-space limit: capped, every run completes
  limited <- package_script(c(
    "m <- vx_model(c(A = 5), 'A -> 0', '1')",
    "for (i in 1:10) r <- vx_ensemble(m, end_time = 1, realizations = 3, threads = 1024, quiet = TRUE, progress = FALSE)",
    "cat('completed', nrow(r$means), '\\n')"), prefix = "ulimit -v 4000000;")
  expect_true("completed 101 " %in% limited, info = paste(limited, collapse = "\n"))
  expect_true(any(grepl("Vexmora WARNING (threads): 1024 threads were requested but ", limited, fixed = TRUE)))
  expect_false(any(grepl("libgomp", limited)))
  # a tighter limit leaves room for fewer threads than processors
  if (usable_processors() >= 8L) {
    tight <- package_script(c(
      "m <- vx_model(c(A = 5), 'A -> 0', '1')",
      "r <- vx_ensemble(m, end_time = 1, realizations = 3, threads = 1024, quiet = TRUE, progress = FALSE)",
      "cat('completed', nrow(r$means), '\\n')"), prefix = "ulimit -v 1200000;")
    expect_true("completed 101 " %in% tight, info = paste(tight, collapse = "\n"))
    expect_true(any(grepl("^Vexmora WARNING \\(threads\\): 1024 threads were requested but its address-space limit leaves room for only [1-7]; running on [1-7]",
                          tight)), info = paste(tight, collapse = "\n"))
  }
})

test_that("a run with a thread count leaves the default team size of later runs alone", {
  default <- team_size(0)
  expect_gte(default, 1L)
  expect_identical(team_size(3), min(3L, usable_processors()))
  other <- if (default == 2L) 3L else 2L
  capture.output(run_ssa(immigration_death_model(), fresh_output_dir(), realizations = 4L, threads = other))
  expect_identical(team_size(0), default)
  expect_error(team_size(-1), "threads must be between 0 and 1024")
  expect_error(team_size(1025), "threads must be between 0 and 1024")
})

test_that("a request above the thread limit is capped with a warning instead of ending the process", {
  rscript <- file.path(R.home("bin"), "Rscript")
  code <- paste0(
    "m <- list(list(c('k', '1')), list(c('A', '5')), list(list('d', 'k', list(list('A', 1)), list())));",
    "d <- tempfile(); dir.create(file.path(d, 'stats'), recursive = TRUE);",
    "cat(.Call('Vexmora2R_teamSize', 6L, PACKAGE = 'Vexmora2R'), '\\n');",
    ".Call('Vexmora2R_ssaVexmora2RInterface', m, d, 1, 4L, 2L, TRUE, FALSE, FALSE, 4L, 1, 6L, ",
    "PACKAGE = 'Vexmora2R'); cat('\\n')")
  out <- system2(rscript, c("-e", shQuote(paste0("library(Vexmora2R);", code))), stdout = TRUE, stderr = TRUE,
                 env = c("OMP_THREAD_LIMIT=2", paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep))))
  expect_identical(trimws(out[1]), "2")
  expect_true(any(grepl("Vexmora WARNING (threads): 6 threads were requested but only 2 can be started; running on 2",
                        out, fixed = TRUE)), info = paste(out, collapse = "\n"))
  expect_true(any(grepl("done!", out, fixed = TRUE)))
})

test_that("the calling thread reports progress of the file-writing runs to the progress callback", {
  calls <- list()
  .Call("Vexmora2R_setRunControls", function(done, total) calls[[length(calls) + 1]] <<- c(done, total), Inf,
        PACKAGE = "Vexmora2R")
  on.exit(.Call("Vexmora2R_setRunControls", NULL, Inf, PACKAGE = "Vexmora2R"))
  capture.output(run_ssa(immigration_death_model(), fresh_output_dir(), realizations = 6L, threads = 2L))
  expect_gte(length(calls), 1L)
  reports <- do.call(rbind, calls)
  expect_true(all(reports[, 2] == 6))
  expect_true(all(diff(reports[, 1]) >= 0))
  expect_identical(reports[nrow(reports), ], c(6, 6))
})
