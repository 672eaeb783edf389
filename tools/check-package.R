# R CMD check --as-cran of the package as CRAN would receive it: builds the
# tarball from this checkout (vignettes included) into build/check and checks
# it there, without the checks that need the internet, and without the PDF
# manual when there is no LaTeX.  Installs what the check needs when missing
# (knitr, rmarkdown and pandoc for the vignettes; the packages of the test
# command through tools/install-deps.R).  Ends with an error status when the
# check reports an ERROR or a WARNING; NOTEs are listed.
#   Rscript tools/check-package.R
root <- normalizePath(".")
source(file.path(root, "tools", "install-deps.R"))

local({
  have <- function(p) requireNamespace(p, quietly = TRUE)
  is_root <- identical(unname(Sys.info()[["effective_user"]]), "root")
  apt <- is_root && nzchar(Sys.which("apt-get"))
  need <- c(knitr = "r-cran-knitr", rmarkdown = "r-cran-rmarkdown")
  missing <- names(need)[!vapply(names(need), have, logical(1))]
  # pandoc renders the vignettes; qpdf is what the check uses on PDF files
  tools <- c("pandoc", "qpdf")
  system_missing <- tools[!nzchar(Sys.which(tools))]
  if (apt && length(c(missing, system_missing)) > 0L) {
    message("installing with apt-get: ", paste(c(need[missing], system_missing), collapse = " "))
    env <- "DEBIAN_FRONTEND=noninteractive"
    system2("apt-get", c("update", "-qq"), env = env)
    system2("apt-get", c("install", "-y", "-qq", need[missing], system_missing), env = env)
    missing <- names(need)[!vapply(names(need), have, logical(1))]
  }
  if (length(missing) > 0L) {
    source(file.path(root, "tools", "install-from-cran.R"))
    install_from_cran(missing)
    if (!all(vapply(missing, have, logical(1)))) stop("could not install: ", paste(missing, collapse = ", "))
  }
  # the library the packages went to must be seen by the R processes below
  Sys.setenv(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))
})

# a modest number of parallel compile jobs unless MAKEFLAGS says otherwise
if (!nzchar(Sys.getenv("MAKEFLAGS"))) {
  cores <- parallel::detectCores()
  Sys.setenv(MAKEFLAGS = paste0("-j", max(1L, min(8L, if (is.na(cores)) 1L else cores %/% 2L))))
}
# the package as users get it: without the internal test hooks
Sys.unsetenv("VEXMORA_TEST_HOOKS")
# checks that would ask servers on the internet
Sys.setenv(`_R_CHECK_CRAN_INCOMING_REMOTE_` = "false", `_R_CHECK_FUTURE_FILE_TIMESTAMPS_` = "false",
           `_R_CHECK_SYSTEM_CLOCK_` = "false")
# The check looks for bashisms in configure and cleanup with Debian's
# checkbashisms script.  Where apt is at hand, the script is taken out of its
# package (devscripts, too large to install for one script) into build/tools.
if (!nzchar(Sys.which("checkbashisms")) && nzchar(Sys.which("perl")) && nzchar(Sys.which("apt-get")) &&
    nzchar(Sys.which("dpkg-deb"))) {
  tools_dir <- file.path(root, "build", "tools")
  script <- file.path(tools_dir, "bin", "checkbashisms")
  if (!file.exists(script)) {
    dir.create(tools_dir, recursive = TRUE, showWarnings = FALSE)
    message("fetching checkbashisms (from the devscripts package) into ", tools_dir)
    local({
      old <- setwd(tools_dir)
      on.exit(setwd(old))
      system2("apt-get", c("download", "-qq", "devscripts"), stdout = FALSE, stderr = FALSE)
      deb <- list.files(pattern = "^devscripts_.*\\.deb$")
      if (length(deb) > 0L) {
        system2("dpkg-deb", c("-x", shQuote(deb[1L]), "devscripts"))
        dir.create("bin", showWarnings = FALSE)
        file.copy(file.path("devscripts", "usr", "bin", "checkbashisms"), "bin")
      }
      unlink(c(deb, "devscripts"), recursive = TRUE)
    })
  }
  if (file.exists(script)) Sys.setenv(PATH = paste(dirname(script), Sys.getenv("PATH"), sep = .Platform$path.sep))
}
# the one WARNING that is about the machine, not the package: without
# checkbashisms the check says it is incomplete
machine_warning <- "A complete check needs the 'checkbashisms' script."
if (!nzchar(Sys.which("checkbashisms"))) {
  message("checkbashisms is missing: configure and cleanup are not checked for bashisms")
}
if (!nzchar(Sys.which("qpdf")) && !nzchar(Sys.getenv("R_QPDF"))) {
  message("qpdf is missing: the sizes of PDF files are not checked")
  Sys.setenv(`_R_CHECK_DOC_SIZES_` = "false")
}

out <- file.path(root, "build", "check")
unlink(out, recursive = TRUE)
dir.create(out, recursive = TRUE)
r <- file.path(R.home("bin"), "R")
vignettes <- nzchar(Sys.which("pandoc")) || nzchar(Sys.getenv("RSTUDIO_PANDOC"))
if (!vignettes) message("pandoc is missing: the vignettes are neither built nor checked")
status <- local({
  old <- setwd(out)
  on.exit(setwd(old))
  system2(r, c("CMD", "build", if (!vignettes) "--no-build-vignettes", shQuote(root)))
})
if (status != 0L) stop("R CMD build failed")
description <- read.dcf(file.path(root, "DESCRIPTION"), fields = c("Package", "Version"))
tarball <- sprintf("%s_%s.tar.gz", description[1L, "Package"], description[1L, "Version"])
manual <- nzchar(Sys.which("pdflatex"))
if (!manual) message("pdflatex is missing: the PDF manual is not checked")
local({
  old <- setwd(out)
  on.exit(setwd(old))
  system2(r, c("CMD", "check", "--as-cran", if (!manual) "--no-manual",
               if (!vignettes) c("--ignore-vignettes", "--no-build-vignettes"), tarball))
})

log <- readLines(file.path(out, paste0(description[1L, "Package"], ".Rcheck"), "00check.log"))
# a check's verdict ends its line, or stands alone on the next one
verdicts <- grep("(ERROR|WARNING|NOTE)$", log)
verdicts <- verdicts[!grepl("^Status:", log[verdicts])]
problems <- vapply(verdicts, function(i) {
  if (i > 1L && !startsWith(log[i], "*")) paste(log[i - 1L], trimws(log[i])) else log[i]
}, character(1))
status_line <- grep("^Status:", log, value = TRUE)
cat("\nR CMD check --as-cran of ", tarball, ": ", if (length(status_line)) sub("^Status: *", "", status_line)
    else "no status", "\n", sep = "")
if (length(problems) > 0L) cat(paste0("  ", problems), sep = "\n")
failures <- verdicts[grepl("ERROR|WARNING", problems)]
failures <- failures[!(grepl("WARNING$", log[failures]) & log[pmin(failures + 1L, length(log))] == machine_warning)]
if (length(status_line) == 0L || length(failures) > 0L) {
  quit(status = 1L)
}
