# The team size of a run, and the progress the calling thread reports.
team_size <- function(threads) .Call("Vexmora2R_teamSize", as.integer(threads), PACKAGE = "Vexmora2R")

test_that("a run with a thread count leaves the default team size of later runs alone", {
  default <- team_size(0)
  expect_gte(default, 1L)
  expect_identical(team_size(3), 3L)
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
