# Installs the packages Vexmora2R needs to build and test, when missing: those
# every build needs and the suggested ones the tests use.
# Debian's prebuilt r-cran-* packages are used where this machine has apt and
# root rights; otherwise (or if that fails) the packages come from CRAN through
# install.packages() with the repositories R is configured with.
needed <- c("Rcpp", "BH", "testthat", "cli", "future", "progressr", "xml2", "ggplot2")
have <- function(p) requireNamespace(p, quietly = TRUE)
missing <- needed[!vapply(needed, have, logical(1))]
if (length(missing) > 0L) {
  debian <- c(Rcpp = "r-cran-rcpp", BH = "r-cran-bh", testthat = "r-cran-testthat", cli = "r-cran-cli",
              future = "r-cran-future", progressr = "r-cran-progressr",
              xml2 = "r-cran-xml2", ggplot2 = "r-cran-ggplot2")
  is_root <- identical(unname(Sys.info()[["effective_user"]]), "root")
  if (is_root && nzchar(Sys.which("apt-get"))) {
    message("installing with apt-get: ", paste(debian[missing], collapse = " "))
    env <- "DEBIAN_FRONTEND=noninteractive"
    system2("apt-get", c("update", "-qq"), env = env)
    system2("apt-get", c("install", "-y", "-qq", debian[missing]), env = env)
  }
  missing <- needed[!vapply(needed, have, logical(1))]
  if (length(missing) > 0L) {
    source(file.path("tools", "install-from-cran.R"))
    install_from_cran(missing)
  }
  missing <- needed[!vapply(needed, have, logical(1))]
  if (length(missing) > 0L) stop("could not install: ", paste(missing, collapse = ", "))
}
