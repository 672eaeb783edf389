# The whole test suite: installs what is missing, installs the package from
# this checkout into build/lib and runs tests/testthat against it.
args <- commandArgs(trailingOnly = TRUE)
root <- normalizePath(".")
source(file.path(root, "tools", "install-deps.R"))
filter <- if (length(args) > 0L) args[1L] else NULL
# a second build, without OpenMP, for the portability tests, compiled beside this one
portability <- is.null(filter) || grepl(filter, "portability")
if (portability) source(file.path(root, "tools", "install-no-openmp.R"))
source(file.path(root, "tools", "install-package.R"))
if (portability) await_no_openmp_build()
library(testthat)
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
