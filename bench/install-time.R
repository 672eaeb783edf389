# Time of an install from source with one compile job, and the size of the
# installed library, for this checkout's last commit and for earlier ones.
#   Rscript bench/install-time.R [<commit> ...] [reps=N]
# Each commit is exported by `git archive` into a fresh directory and installed
# by `MAKEFLAGS=-j1 R CMD INSTALL` (without the test hooks, as a user installs
# it) into a library of its own; the commits take turns, N rounds (1 by
# default), so that the ratios come from one sitting.  Reported: the elapsed
# seconds, the processor seconds of the install's processes and the size of
# the installed library.  The compile commands are in each install's log
# (R CMD INSTALL prints every command).
root <- normalizePath(".")
if (!file.exists(file.path(root, "DESCRIPTION"))) stop("run the benchmarks from the repository root")
args <- commandArgs(trailingOnly = TRUE)
reps <- if (any(startsWith(args, "reps="))) as.integer(sub("^reps=", "", args[startsWith(args, "reps=")])) else 1L
commits <- c("HEAD", args[!startsWith(args, "reps=")])
install_once <- function(commit) {
  work <- tempfile("vexmora-install-")
  src <- file.path(work, "Vexmora2R")
  lib <- file.path(work, "lib")
  dir.create(src, recursive = TRUE)
  dir.create(lib)
  on.exit(unlink(work, recursive = TRUE))
  system(sprintf("git -C %s archive %s | tar -x -C %s", shQuote(root), shQuote(commit), shQuote(src)))
  log <- file.path(work, "install.log")
  timing <- system.time(status <- system2(
    file.path(R.home("bin"), "R"), c("CMD", "INSTALL", paste0("--library=", shQuote(lib)), shQuote(src)),
    stdout = log, stderr = log, env = c("MAKEFLAGS=-j1", "VEXMORA_TEST_HOOKS=no")))
  if (status != 0L) stop("R CMD INSTALL of ", commit, " failed:\n", paste(tail(readLines(log), 20), collapse = "\n"))
  so <- list.files(file.path(lib, "Vexmora2R", "libs"), full.names = TRUE)
  # the processor time of the install's processes (the compiler's, mostly),
  # which other work on the machine disturbs far less than the elapsed time
  data.frame(commit = commit, seconds = timing[["elapsed"]],
             cpu_seconds = timing[["user.child"]] + timing[["sys.child"]], library_mb = sum(file.size(so)) / 1e6)
}
rows <- list()
for (r in seq_len(reps)) for (commit in commits) rows[[length(rows) + 1L]] <- install_once(commit)
tab <- do.call(rbind, rows)
cat("installs with one compile job (load average at the end:", readLines("/proc/loadavg", warn = FALSE)[1], ")\n")
print(tab, row.names = FALSE)
if (length(commits) > 1L) {
  for (column in c("seconds", "cpu_seconds")) {
    med <- tapply(tab[[column]], tab$commit, median)
    cat("\nmedian", column, "relative to HEAD's\n")
    print(round(med / med[["HEAD"]], 2))
  }
}
