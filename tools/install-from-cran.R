# Installs the packages 'missing' from CRAN with install.packages(), with the
# repositories R is configured with, into the first library on the search
# path, or into the user's library when that one is not writable.  Used by the
# scripts that install what they need when Debian's packages are not at hand.
install_from_cran <- function(missing) {
  repos <- getOption("repos")
  if (is.null(repos) || identical(unname(repos["CRAN"]), "@CRAN@")) {
    stop("no CRAN repository is configured; set options(repos = ...) and retry")
  }
  lib <- .libPaths()[1L]
  if (file.access(lib, 2L) != 0L) {
    lib <- Sys.getenv("R_LIBS_USER")
    dir.create(lib, recursive = TRUE, showWarnings = FALSE)
    .libPaths(c(lib, .libPaths()))
  }
  message("installing from CRAN: ", paste(missing, collapse = " "))
  utils::install.packages(missing, lib = lib)
}
