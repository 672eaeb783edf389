# Builds the package's website with pkgdown into build/site (the destination
# set in _pkgdown.yml), offline: the reference pages with their examples run,
# the vignettes as articles, the README as the home page and NEWS.md.
# Installs what is missing first: the packages of the test command (through
# tools/install-deps.R), pkgdown (Debian's r-cran-pkgdown via apt where this
# machine has apt and root rights, else CRAN), and the package itself into
# build/lib (through tools/install-package.R), against which the site is built.
#   Rscript tools/build-site.R
root <- normalizePath(".")
source(file.path(root, "tools", "install-deps.R"))

local({
  have <- function(p) requireNamespace(p, quietly = TRUE)
  need <- c(pkgdown = "r-cran-pkgdown", knitr = "r-cran-knitr", rmarkdown = "r-cran-rmarkdown")
  missing <- names(need)[!vapply(names(need), have, logical(1))]
  if (length(missing) == 0L) return(invisible())
  is_root <- identical(unname(Sys.info()[["effective_user"]]), "root")
  if (is_root && nzchar(Sys.which("apt-get"))) {
    message("installing with apt-get: ", paste(need[missing], collapse = " "))
    env <- "DEBIAN_FRONTEND=noninteractive"
    system2("apt-get", c("update", "-qq"), env = env)
    system2("apt-get", c("install", "-y", "-qq", need[missing]), env = env)
    missing <- names(need)[!vapply(names(need), have, logical(1))]
  }
  if (length(missing) > 0L) {
    source(file.path(root, "tools", "install-from-cran.R"), local = TRUE)
    install_from_cran(missing)
    if (!all(vapply(missing, have, logical(1)))) stop("could not install: ", paste(missing, collapse = ", "))
  }
})

if (!nzchar(Sys.which("pandoc")) && !nzchar(Sys.getenv("RSTUDIO_PANDOC"))) {
  stop("pandoc is needed to render the articles (Rscript tools/check-package.R installs it where apt is at hand)")
}
# the package from this checkout, in build/lib, first on the library path of
# this session and of the R processes pkgdown starts
source(file.path(root, "tools", "install-package.R"))
# examples and articles run on at most 2 threads; no look-up of the package
# on CRAN or Bioconductor for the home page's links, so the build runs offline
options(vexmora.threads = 2, pkgdown.internet = FALSE)
pkgdown::build_site(root, install = FALSE, new_process = FALSE, preview = FALSE)
message("site written to ", file.path(root, "build", "site", "index.html"))
