# Writes man/*.Rd and NAMESPACE from the roxygen2 blocks beside the code in
# R/.  roxygen2 is a developer's tool, in no dependency field of DESCRIPTION:
# when it is missing it is installed here as tools/install-deps.R installs
# packages (Debian's r-cran-roxygen2 with apt-get where this machine has apt
# and root rights, else from CRAN).  The R files are sourced, not built, so
# no compiler is needed.
#   Rscript tools/document.R            documents this checkout
#   Rscript tools/document.R <dir>      documents the package in <dir>
# The blocks are written in Rd markup (no markdown), so that a passage of a
# man page and of its block read the same.
install_roxygen <- function() {
  have <- function() requireNamespace("roxygen2", quietly = TRUE)
  if (have()) return(invisible())
  is_root <- identical(unname(Sys.info()[["effective_user"]]), "root")
  if (is_root && nzchar(Sys.which("apt-get"))) {
    message("installing with apt-get: r-cran-roxygen2")
    env <- "DEBIAN_FRONTEND=noninteractive"
    system2("apt-get", c("update", "-qq"), env = env)
    system2("apt-get", c("install", "-y", "-qq", "r-cran-roxygen2"), env = env)
  }
  if (!have()) {
    source(file.path("tools", "install-from-cran.R"), local = TRUE)
    install_from_cran("roxygen2")
  }
  if (!have()) stop("could not install roxygen2")
}

document <- function(path) {
  install_roxygen()
  # the version that wrote the files is recorded in DESCRIPTION (RoxygenNote);
  # another version may lay out the same pages differently
  note <- read.dcf(file.path(path, "DESCRIPTION"), fields = "RoxygenNote")[1L, ][[1L]]
  version <- as.character(utils::packageVersion("roxygen2"))
  if (!is.na(note) && !identical(note, version)) {
    message("roxygen2 ", version, " documents a package last documented with ", note)
  }
  suppressPackageStartupMessages(
    roxygen2::roxygenise(path, roclets = c("rd", "namespace"), load_code = roxygen2::load_source))
}

if (sys.nframe() == 0L) {
  args <- commandArgs(trailingOnly = TRUE)
  document(normalizePath(if (length(args) > 0L) args[1L] else "."))
}
