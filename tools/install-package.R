# Installs the package from this checkout into <checkout>/build/lib and puts
# that library first on the search path of this R session and of the R
# processes it starts.  Used by tools/run-tests.R, tools/demo.R and the
# benchmarks; expects `root`, the checkout's directory, and leaves `lib`
# behind.  The install compiles the native test hooks the package's tests use
# (VEXMORA_TEST_HOOKS=yes, read by ./configure); a user's install has none.
# The install is skipped when it is newer than every package source;
# otherwise the sources are rebuilt from clean, since objects do not track the
# headers they include.
lib <- file.path(root, "build", "lib")
dir.create(lib, recursive = TRUE, showWarnings = FALSE)
.libPaths(c(lib, .libPaths()))
Sys.setenv(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))
# a modest number of parallel compile jobs unless MAKEFLAGS says otherwise:
# half the cores, at most 8
if (!nzchar(Sys.getenv("MAKEFLAGS"))) {
  cores <- parallel::detectCores()
  Sys.setenv(MAKEFLAGS = paste0("-j", max(1L, min(8L, if (is.na(cores)) 1L else cores %/% 2L))))
}
Sys.setenv(VEXMORA_TEST_HOOKS = "yes")
local({
  sources <- c(file.path(root, c("DESCRIPTION", "NAMESPACE", "configure")),
               list.files(file.path(root, c("R", "src", "man", "inst")), recursive = TRUE, full.names = TRUE))
  sources <- sources[!grepl("\\.(o|so|dll)$", sources)]
  stamp <- file.path(lib, "Vexmora2R", "libs")
  installed <- if (dir.exists(stamp)) max(file.mtime(list.files(stamp, full.names = TRUE, recursive = TRUE))) else NA
  if (is.na(installed) || any(file.mtime(sources) >= installed)) {
    status <- system2(file.path(R.home("bin"), "R"),
                      c("CMD", "INSTALL", "--preclean", "--no-test-load", paste0("--library=", shQuote(lib)),
                        shQuote(root)))
    if (status != 0L) stop("R CMD INSTALL failed")
  }
})
