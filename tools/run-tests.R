# The whole test suite: installs what is missing, installs the package from
# this checkout into build/lib and runs tests/testthat against it.
args <- commandArgs(trailingOnly = TRUE)
root <- normalizePath(".")
source(file.path(root, "tools", "install-deps.R"))
lib <- file.path(root, "build", "lib")
dir.create(lib, recursive = TRUE, showWarnings = FALSE)
.libPaths(c(lib, .libPaths()))
Sys.setenv(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))
if (!nzchar(Sys.getenv("MAKEFLAGS"))) Sys.setenv(MAKEFLAGS = paste0("-j", max(1L, parallel::detectCores())))
status <- system2(file.path(R.home("bin"), "R"),
                  c("CMD", "INSTALL", "--preclean", "--no-test-load", paste0("--library=", shQuote(lib)), shQuote(root)))
if (status != 0L) stop("R CMD INSTALL failed")
library(testthat)
filter <- if (length(args) > 0L) args[1L] else NULL
result <- testthat::test_dir(file.path(root, "tests", "testthat"), package = "Vexmora2R",
                             load_package = "installed", filter = filter,
                             reporter = testthat::ProgressReporter$new(show_praise = FALSE),
                             stop_on_failure = FALSE)
df <- as.data.frame(result)
failed <- sum(df$failed) + sum(df$error)
passed <- sum(df$passed)
skipped <- sum(df$skipped)
cat(sprintf("\n%d passed, %d failed, %d skipped\n", passed, failed, skipped))
if (failed > 0L || passed == 0L) quit(status = 1L)
