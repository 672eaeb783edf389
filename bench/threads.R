# Thread scaling of an ensemble against the machine's own ceiling: the wall
# time of one run on n threads against that of n independent single-thread
# processes started at the same moment, each with 1/n of the realizations.
#   Rscript bench/threads.R [quick] [threads=1,2,4,8,15]
# The processes measure only their run (not R's start-up); their wall time is
# the slowest one's.  Runs are kept to about a second: the machine is shared.
source(file.path("bench", "common.R"))

cores <- parallel::detectCores()
counts <- unique(c(1L, 2L, 4L, 8L, cores))
given <- grep("^threads=", bench_args, value = TRUE)
if (length(given)) counts <- as.integer(strsplit(sub("^threads=", "", given), ",")[[1]])
counts <- counts[counts <= cores]
per_worker <- if (quick) 60L else 200L
models <- classic_models()[c("immigration-death", "lattice 64 sites")]
models[[2]]$T <- 5

worker_script <- tempfile(fileext = ".R")
writeLines(c(
  "a <- commandArgs(TRUE)",
  sprintf("suppressPackageStartupMessages(library(Vexmora2R, lib.loc = %s))", deparse(lib)),
  "m <- readRDS(a[1]); n <- as.integer(a[2]); start <- as.numeric(a[3])",
  "d <- tempfile(); dir.create(d); for (s in c('stats', 'trajectories', 'histograms')) dir.create(file.path(d, s))",
  "while (as.numeric(Sys.time()) < start) Sys.sleep(0.005)",
  "t <- proc.time()[['elapsed']]",
  "invisible(utils::capture.output(.Call('Vexmora2R_ssaVexmora2RInterface', m$host, d, m$T, n, 10L, TRUE, FALSE,",
  "  FALSE, 10L, as.numeric(a[4]), 1L, PACKAGE = 'Vexmora2R')))",
  "cat(proc.time()[['elapsed']] - t, '\\n')"), worker_script)

processes <- function(model, n, realizations) {
  file <- tempfile(fileext = ".rds")
  saveRDS(model, file)
  outs <- vapply(seq_len(n), function(i) tempfile(fileext = ".txt"), character(1))
  start <- as.numeric(Sys.time()) + 2 + 0.1 * n
  for (i in seq_len(n)) {
    system2(file.path(R.home("bin"), "Rscript"), c(worker_script, file, realizations, sprintf("%.3f", start), i),
            stdout = outs[i], wait = FALSE)
  }
  deadline <- Sys.time() + 600
  while (!all(vapply(outs, function(f) file.exists(f) && length(readLines(f, warn = FALSE)) > 0, logical(1)))) {
    if (Sys.time() > deadline) stop("worker processes did not finish")
    Sys.sleep(0.05)
  }
  max(vapply(outs, function(f) as.numeric(readLines(f, warn = FALSE)[1]), numeric(1)))
}

rows <- list()
for (model in models) {
  one <- NA_real_
  for (n in counts) {
    threaded <- elapsed(ensemble(model$host, model$T, n * per_worker, n))
    if (n == 1L) one <- threaded
    independent <- processes(model, n, per_worker)
    rows[[length(rows) + 1]] <- data.frame(model = model$name, threads = n, threaded_s = threaded,
                                           processes_s = independent, speedup = n * one / threaded,
                                           threaded_vs_processes = threaded / independent)
    cat(sprintf("%-18s %2d threads: %.2f s; %2d processes: %.2f s; ratio %.3f\n", model$name, n, threaded, n,
                independent, threaded / independent))
  }
}
cat("\n")
print(format(do.call(rbind, rows), digits = 3), row.names = FALSE)
cat("(threaded_vs_processes: 1 is the machine's ceiling; the machine was shared with other work)\n")
