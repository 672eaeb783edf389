# Runs the test suite with every native call of the package made under
# gctorture(TRUE): R collects garbage at each allocation inside the call, so
# an object the native code has not protected is freed at once and the test
# that made the call (or a later one) fails or crashes.  R functions the
# native code calls back (the progress callback) run without torture.
#
#   Rscript tools/gc-torture.R [filter] [routines]
#
# filter: a regex over test file names; routines: comma-separated routine
# names (e.g. Vexmora2R_runRange) to torture alone.  Uses the build that
# tools/run-tests.R installs into build/lib (run it first).  Slow: a few
# minutes per test file that runs many small models.
args <- commandArgs(trailingOnly = TRUE)
root <- normalizePath(".")
.libPaths(c(file.path(root, "build", "lib"), .libPaths()))
filter <- if (length(args) > 0L && nzchar(args[1L])) args[1L] else NULL
only <- if (length(args) > 1L) strsplit(args[2L], ",", fixed = TRUE)[[1L]] else character(0)
library(testthat)
library(Vexmora2R)

# (its own environment travels with the functions that future's workers get)
tortured_call <- local({
  only <- only
  function(...) {
    args <- list(...)
    if (length(only) > 0L && !args[[1L]] %in% only) return(do.call(.Call, args))
    for (i in seq_along(args)) {
      if (is.function(args[[i]])) {
        args[[i]] <- local({
          callback <- args[[i]]
          function(...) {
            gctorture(FALSE)
            on.exit(gctorture(TRUE))
            callback(...)
          }
        })
      }
    }
    gctorture(TRUE)
    on.exit(gctorture(FALSE))
    do.call(.Call, args)
  }
})

# every function of the namespace that calls .Call calls tortured_call
# instead (nested functions included)
swap_call <- function(e) {
  if (is.symbol(e) && identical(as.character(e), ".Call")) return(quote(tortured_call))
  if (is.call(e) || is.pairlist(e)) {
    for (i in seq_along(e)) if (!is.null(e[[i]]) && !identical(e[[i]], quote(expr = ))) e[[i]] <- swap_call(e[[i]])
  }
  e
}
ns <- asNamespace("Vexmora2R")
for (name in ls(ns, all.names = TRUE)) {
  f <- get(name, ns)
  if (!is.function(f) || is.primitive(f) || !any(grepl(".Call", deparse(body(f)), fixed = TRUE))) next
  body(f) <- swap_call(body(f))
  environment(f) <- list2env(list(tortured_call = tortured_call), parent = environment(f))
  assignInNamespace(name, f, ns)
}

result <- test_dir(file.path(root, "tests", "testthat"), package = "Vexmora2R", load_package = "installed",
                   filter = filter, reporter = SummaryReporter$new(show_praise = FALSE), stop_on_failure = FALSE)
df <- as.data.frame(result)
failed <- sum(df$failed) + sum(df$error)
cat(sprintf("\n%d passed, %d failed, %d skipped\n", sum(df$passed), failed, sum(df$skipped)))
if (failed > 0L) quit(status = 1L)
