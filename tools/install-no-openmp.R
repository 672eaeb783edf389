# Starts a second build of the package, compiled with R's OpenMP flags
# emptied as a compiler without OpenMP would leave them, into
# <checkout>/build/lib-no-openmp, in the background; await_no_openmp_build()
# waits for it and names the library in the environment variable
# VEXMORA_NO_OPENMP_LIB for the portability tests.  Used by tools/run-tests.R
# before tools/install-package.R, so that the two builds compile side by side;
# expects `root`.  The build is compiled from a copy of the sources taken
# first (so that it leaves no objects in the checkout and does not see the
# other build's), without the test hooks, and skipped when it is newer than
# every package source.
local({
  lib <- file.path(root, "build", "lib-no-openmp")
  dir.create(lib, recursive = TRUE, showWarnings = FALSE)
  parts <- c("DESCRIPTION", "NAMESPACE", "configure", "cleanup", "R", "src", "man", "inst")
  present <- parts[file.exists(file.path(root, parts))]
  sources <- c(file.path(root, present[!dir.exists(file.path(root, present))]),
               list.files(file.path(root, present), recursive = TRUE, full.names = TRUE))
  sources <- sources[!grepl("\\.(o|so|dll)$", sources) & basename(sources) != "Makevars"]
  stamp <- file.path(lib, "Vexmora2R", "libs")
  installed <- if (dir.exists(stamp)) max(file.mtime(list.files(stamp, full.names = TRUE, recursive = TRUE))) else NA
  status_file <- file.path(root, "build", "install-no-openmp.status")
  log <- file.path(root, "build", "install-no-openmp.log")
  unlink(status_file)
  if (is.na(installed) || any(file.mtime(sources) >= installed)) {
    work <- tempfile("vexmora-no-openmp-")
    copy <- file.path(work, "Vexmora2R")
    dir.create(copy, recursive = TRUE)
    file.copy(file.path(root, present), copy, recursive = TRUE)
    unlink(list.files(file.path(copy, "src"), pattern = "\\.(o|so|dll)$|^Makevars$",
                      recursive = TRUE, full.names = TRUE))
    makevars <- file.path(work, "Makevars-no-openmp")
    writeLines(c("SHLIB_OPENMP_CFLAGS =", "SHLIB_OPENMP_CXXFLAGS ="), makevars)
    message("installing a build without OpenMP into ", lib, " (in the background)")
    jobs <- Sys.getenv("MAKEFLAGS")
    if (!nzchar(jobs)) {
      cores <- parallel::detectCores()
      jobs <- paste0("-j", max(1L, min(8L, if (is.na(cores)) 1L else cores %/% 2L)))
    }
    command <- sprintf("MAKEFLAGS=%s VEXMORA_TEST_HOOKS=no R_MAKEVARS_USER=%s %s CMD INSTALL --no-test-load --library=%s %s > %s 2>&1; echo $? > %s; rm -rf %s",
                       shQuote(jobs), shQuote(makevars), shQuote(file.path(R.home("bin"), "R")), shQuote(lib), shQuote(copy),
                       shQuote(log), shQuote(paste0(status_file, ".part")), shQuote(work))
    command <- sprintf("(%s; mv %s %s)", command, shQuote(paste0(status_file, ".part")), shQuote(status_file))
    system2("sh", c("-c", shQuote(command)), wait = FALSE)
  } else {
    writeLines("0", status_file)
  }
})

await_no_openmp_build <- function() {
  lib <- file.path(root, "build", "lib-no-openmp")
  status_file <- file.path(root, "build", "install-no-openmp.status")
  log <- file.path(root, "build", "install-no-openmp.log")
  while (!file.exists(status_file)) Sys.sleep(0.5)
  if (!identical(trimws(readLines(status_file)), "0")) {
    writeLines(utils::tail(readLines(log), 40L))
    stop("R CMD INSTALL of the build without OpenMP failed (the whole output is in ", log, ")")
  }
  Sys.setenv(VEXMORA_NO_OPENMP_LIB = normalizePath(lib))
}
