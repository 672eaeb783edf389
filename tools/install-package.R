# Installs the package from this checkout into <checkout>/build/lib and puts
# that library first on the search path of this R session and of the R
# processes it starts.  Used by tools/run-tests.R and tools/demo.R; expects
# `root`, the checkout's directory, and leaves `lib` behind.
lib <- file.path(root, "build", "lib")
dir.create(lib, recursive = TRUE, showWarnings = FALSE)
.libPaths(c(lib, .libPaths()))
Sys.setenv(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))
if (!nzchar(Sys.getenv("MAKEFLAGS"))) Sys.setenv(MAKEFLAGS = paste0("-j", max(1L, parallel::detectCores())))
status <- system2(file.path(R.home("bin"), "R"),
                  c("CMD", "INSTALL", "--no-test-load", paste0("--library=", shQuote(lib)), shQuote(root)))
if (status != 0L) stop("R CMD INSTALL failed")
