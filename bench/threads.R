# Thread scaling of an ensemble against the machine's own ceiling: the wall
# time of one run on n threads against that of n independent single-thread
# processes started at the same moment, each with 1/n of the realizations
# (the same work per worker).
#   Rscript bench/threads.R [quick] [threads=1,2,4,8,15] [reps=5] [paths=entry,range] [idle=2] [wait=60]
# Two run paths: "entry", the specified ensemble entry point (its realizations
# split equally over the workers, each worker on its own seed; every process
# runs one worker's share), and "range", the run routine of the R run
# functions (realizations handed out in tasks; process i runs realizations
# i * share .. (i + 1) * share - 1), with the method "auto" picks.
# The processes start R and load the package first, then run `reps` rounds,
# each started by the main session at one moment; only the runs are timed,
# and a round's time is that of its slowest process.  Threaded runs and
# rounds alternate, so that both see the same load; the figures are the
# smallest of the repetitions.  The machine is shared: before each
# measurement the script waits (at most `wait` seconds) until the other work
# on the machine keeps fewer than `idle` cores busy, sampled over half a
# second while its own processes sit idle, and prints that figure and the
# 1-minute load average (which counts this script's own runs too) beside
# the times.
source(file.path("bench", "common.R"))

cores <- parallel::detectCores()
counts <- unique(c(1L, 2L, 4L, 8L, cores))
arg_value <- function(name) {
  given <- grep(paste0("^", name, "="), bench_args, value = TRUE)
  if (length(given)) strsplit(sub(paste0("^", name, "="), "", given[1]), ",")[[1]] else NULL
}
if (!is.null(arg_value("threads"))) counts <- as.integer(arg_value("threads"))
counts <- counts[counts <= cores]
reps <- if (!is.null(arg_value("reps"))) as.integer(arg_value("reps")) else if (quick) 2L else 5L
paths <- if (!is.null(arg_value("paths"))) arg_value("paths") else c("entry", "range")

models <- classic_models()[c("immigration-death", "lattice 64 sites")]
models[[2]]$T <- 20
# realizations per worker: about 0.8 s of work each (a quarter of it when quick)
share <- c(500L, 200L)
if (quick) share <- share %/% 4L

idle_limit <- if (!is.null(arg_value("idle"))) as.numeric(arg_value("idle")) else 2
wait_limit <- if (!is.null(arg_value("wait"))) as.numeric(arg_value("wait")) else 60

load_average <- function() as.numeric(strsplit(readLines("/proc/loadavg"), " ")[[1]][1])
# cores kept busy over half a second (Linux: /proc/stat), by other work when
# this script's processes are idle
cpu_ticks <- function() {
  x <- as.numeric(strsplit(sub("^cpu +", "", readLines("/proc/stat", n = 1)), " +")[[1]])
  c(busy = sum(x[1:8]) - x[4] - x[5], total = sum(x[1:8]))
}
busy_cores <- function() {
  if (!file.exists("/proc/stat")) return(NA_real_)
  a <- cpu_ticks()
  Sys.sleep(0.5)
  b <- cpu_ticks()
  cores * (b[["busy"]] - a[["busy"]]) / (b[["total"]] - a[["total"]])
}
await_quiet <- function() {
  deadline <- Sys.time() + wait_limit
  repeat {
    busy <- busy_cores()
    if (is.na(busy) || busy < idle_limit || Sys.time() > deadline) return(busy)
  }
}

range_settings <- function(model, method, first, count, threads)
  list(method = method, end_time = model$T, intervals = 10L, bins = 10L, threads = threads, seed = 1,
       first = first, count = count, keep_stats = TRUE, keep_trajectories = FALSE, keep_histograms = FALSE,
       epsilon = 0.03, threshold = 10L)

# One run of a path: worker i's share on one thread (processes, i from 1), or
# n shares on n threads.
run_path <- function(path, model, method, n, per, i = NULL) {
  if (path == "entry") {
    ensemble(model$host, model$T, n * per, n, dir = out_dir())
  } else {
    first <- if (is.null(i)) 0 else (i - 1) * per
    .Call("Vexmora2R_runRange", model$host, range_settings(model, method, first, n * per, n), PACKAGE = "Vexmora2R")
  }
}

worker_script <- tempfile(fileext = ".R")
writeLines(c(
  "a <- commandArgs(TRUE)",
  sprintf("suppressPackageStartupMessages(library(Vexmora2R, lib.loc = %s))", deparse(lib)),
  "m <- readRDS(a[1]); path <- a[2]; per <- as.integer(a[3]); i <- as.integer(a[4]); sync <- a[5]",
  "reps <- as.integer(a[6]); method <- a[7]",
  "out_dir <- function() { d <- tempfile(); dir.create(d); for (s in c('stats', 'trajectories', 'histograms')) dir.create(file.path(d, s)); d }",
  "run <- function() {",
  "  if (path == 'entry') .Call('Vexmora2R_ssaVexmora2RInterface', m$host, out_dir(), m$T, per, 10L, TRUE, FALSE,",
  "                             FALSE, 10L, as.numeric(i), 1L, PACKAGE = 'Vexmora2R')",
  "  else .Call('Vexmora2R_runRange', m$host, list(method = method, end_time = m$T, intervals = 10L, bins = 10L,",
  "             threads = 1L, seed = 1, first = (i - 1) * per, count = per, keep_stats = TRUE,",
  "             keep_trajectories = FALSE, keep_histograms = FALSE, epsilon = 0.03, threshold = 10L),",
  "             PACKAGE = 'Vexmora2R')",
  "}",
  "invisible(utils::capture.output(run()))  # warm: first-call costs stay out of the figures",
  "invisible(file.create(file.path(sync, paste0('ready_', i))))",
  "for (r in seq_len(reps)) {",
  "  while (!file.exists(file.path(sync, paste0('go_', r)))) Sys.sleep(0.001)",
  "  t <- proc.time()[['elapsed']]",
  "  invisible(utils::capture.output(run()))",
  "  e <- proc.time()[['elapsed']] - t",
  "  tmp <- file.path(sync, paste0('tmp_', i, '_', r)); writeLines(format(e, digits = 9), tmp)",
  "  file.rename(tmp, file.path(sync, paste0('out_', i, '_', r)))",
  "}"), worker_script)

wait_for <- function(files, what) {
  deadline <- Sys.time() + 600
  while (!all(file.exists(files))) {
    if (Sys.time() > deadline) stop(what, " did not finish")
    Sys.sleep(0.002)
  }
}

measure <- function(path, model, method, n, per) {
  file <- tempfile(fileext = ".rds")
  saveRDS(model, file)
  sync <- tempfile("sync")
  dir.create(sync)
  for (i in seq_len(n)) {
    system2(file.path(R.home("bin"), "Rscript"),
            shQuote(c(worker_script, file, path, per, i, sync, reps, method)), wait = FALSE)
  }
  wait_for(file.path(sync, paste0("ready_", seq_len(n))), "starting the worker processes")
  quietly(run_path(path, model, method, n, per))  # warm
  threaded <- processes <- loads <- busy <- numeric(reps)
  for (r in seq_len(reps)) {
    busy[r] <- await_quiet()
    loads[r] <- load_average()
    threaded[r] <- elapsed(run_path(path, model, method, n, per))
    file.create(file.path(sync, paste0("go_", r)))
    outs <- file.path(sync, paste0("out_", seq_len(n), "_", r))
    wait_for(outs, "a round of the worker processes")
    processes[r] <- max(vapply(outs, function(f) as.numeric(readLines(f)[1]), numeric(1)))
  }
  unlink(sync, recursive = TRUE)
  list(threaded = min(threaded), processes = min(processes), load = range(loads), busy = range(busy))
}

cat(sprintf("%d cores; load average at the start %.2f\n", cores, load_average()))
rows <- list()
for (path in paths) {
  for (m in seq_along(models)) {
    model <- models[[m]]
    reactions <- length(model$k)
    method <- if (path == "range") Vexmora2R:::auto_method(reactions, share[m]) else "(own choice)"
    one <- NA_real_
    for (n in counts) {
      f <- measure(path, model, method, n, share[m])
      if (n == 1L) one <- f$threaded
      rows[[length(rows) + 1]] <- data.frame(
        path = path, model = model$name, threads = n, threaded_s = f$threaded, processes_s = f$processes,
        speedup = n * one / f$threaded, threaded_vs_processes = f$threaded / f$processes,
        others_busy = sprintf("%.1f-%.1f", f$busy[1], f$busy[2]), load = sprintf("%.1f-%.1f", f$load[1], f$load[2]))
      cat(sprintf("%-5s %-18s %2d threads: %.3f s; %2d processes: %.3f s; ratio %.3f (others busy %.1f-%.1f, load %.1f-%.1f)\n",
                  path, model$name, n, f$threaded, n, f$processes, f$threaded / f$processes, f$busy[1], f$busy[2],
                  f$load[1], f$load[2]))
    }
  }
}
cat("\n")
options(width = 200)
print(format(do.call(rbind, rows), digits = 3), row.names = FALSE)
cat(sprintf(paste0("(smallest of %d repetitions; threaded_vs_processes: 1 is the machine's ceiling; others_busy:\n",
                   "cores busy with other work just before the repetitions; load: the 1-minute load average then,\n",
                   "this script's own earlier runs included)\n"), reps))
