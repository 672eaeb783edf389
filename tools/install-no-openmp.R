# Installs a second build of the package, compiled with R's OpenMP flags
# emptied as a compiler without OpenMP would leave them, into
# <checkout>/build/lib-no-openmp, and names that library in the environment
# variable VEXMORA_NO_OPENMP_LIB for the portability tests.  Used by
# tools/run-tests.R after tools/install-package.R; expects `root`.  The build
# is compiled from a copy of the sources (so that it leaves no objects in the
# checkout), without the test hooks, and skipped when it is newer than every
# package source.
local({
  lib <- file.path(root, "build", "lib-no-openmp")
  dir.create(lib, recursive = TRUE, showWarnings = FALSE)
  parts <- c("DESCRIPTION", "NAMESPACE", "configure", "cleanup", "R", "src", "man", "inst")
  sources <- list.files(file.path(root, parts), recursive = TRUE, full.names = TRUE)
  sources <- c(file.path(root, parts[file.exists(file.path(root, parts)) & !dir.exists(file.path(root, parts))]),
               sources)
  sources <- sources[!grepl("\\.(o|so|dll)$", sources) & basename(sources) != "Makevars"]
  stamp <- file.path(lib, "Vexmora2R", "libs")
  installed <- if (dir.exists(stamp)) max(file.mtime(list.files(stamp, full.names = TRUE, recursive = TRUE))) else NA
  if (is.na(installed) || any(file.mtime(sources) >= installed)) {
    copy <- file.path(tempfile("vexmora-no-openmp-"), "Vexmora2R")
    dir.create(copy, recursive = TRUE)
    present <- parts[file.exists(file.path(root, parts))]
    file.copy(file.path(root, present), copy, recursive = TRUE)
    leftovers <- list.files(file.path(copy, "src"), pattern = "\\.(o|so|dll)$|^Makevars$",
                            recursive = TRUE, full.names = TRUE)
    unlink(leftovers)
    makevars <- file.path(dirname(copy), "Makevars-no-openmp")
    writeLines(c("SHLIB_OPENMP_CFLAGS =", "SHLIB_OPENMP_CXXFLAGS ="), makevars)
    log <- file.path(root, "build", "install-no-openmp.log")
    message("installing a build without OpenMP into ", lib)
    status <- system2(file.path(R.home("bin"), "R"),
                      c("CMD", "INSTALL", "--no-test-load", paste0("--library=", shQuote(lib)), shQuote(copy)),
                      env = c("VEXMORA_TEST_HOOKS=no", paste0("R_MAKEVARS_USER=", shQuote(makevars))),
                      stdout = log, stderr = log)
    unlink(dirname(copy), recursive = TRUE)
    if (status != 0L) {
      writeLines(utils::tail(readLines(log), 40L))
      stop("R CMD INSTALL of the build without OpenMP failed (the whole output is in ", log, ")")
    }
  }
  Sys.setenv(VEXMORA_NO_OPENMP_LIB = normalizePath(lib))
})
