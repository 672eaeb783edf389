# The run path of vx_ensemble(): chunks on local future workers against one
# process, the cost of a chunk, results in memory against result files, and
# the thread scaling of the in-memory run routine.
#   Rscript bench/runpath.R [quick]
# At most four cores are used at once (the machine is shared).
source(file.path("bench", "common.R"))
suppressPackageStartupMessages(library(future))

# immigration-death with k1 = 1000, k2 = 1: about 2 k1 T events per
# realization, so the work per realization is known and even
idm <- vx_immigration_death(immigration = 1000, death = 1)
T <- 5
R <- if (quick) 4000L else 20000L
run <- function(..., realizations = R, threads = 1) {
  vx_ensemble(idm, end_time = T, realizations = realizations, intervals = 10, threads = threads, seed = 1,
              method = "direct", quiet = TRUE, progress = FALSE, ...)
}

cat("== Chunks on local future workers (each single-threaded) against one process ==\n")
one <- best_of(2, function() elapsed(reference <<- run()))
cat(sprintf("one process, %d realizations: %.2f s\n", R, one))
rows <- list()
for (workers in c(2L, 4L)) {
  plan(multisession, workers = workers)
  quietly(run(realizations = workers, chunks = workers))  # start the workers
  for (chunks in c(workers, 4L * workers)) {
    t <- best_of(2, function() elapsed(r <<- run(chunks = chunks)))
    same <- identical(r$means, reference$means) && identical(r$variances, reference$variances)
    rows[[length(rows) + 1]] <- data.frame(workers = workers, chunks = chunks, seconds = t, speedup = one / t,
                                           efficiency = one / t / workers, identical = same)
  }
  # the cost of a chunk that does next to nothing
  tiny <- function(k) {
    elapsed(vx_ensemble(idm, end_time = 1e-6, realizations = k, intervals = 1, threads = 1, seed = 1,
                        method = "direct", chunks = k, quiet = TRUE, progress = FALSE))
  }
  k <- 4L * workers
  per_chunk <- best_of(3, function() tiny(k)) / k
  cat(sprintf("%d workers: %.1f ms per empty chunk (%d chunks)\n", workers, 1000 * per_chunk, k))
  plan(sequential)
}
print(format(do.call(rbind, rows), digits = 3), row.names = FALSE)

cat("\n== 20 000 trajectories: in memory against result files ==\n")
n <- 20000L
m <- vx_immigration_death()
# the largest memory R used during expr, in MB
peak_mb <- function(expr) {
  invisible(gc(reset = TRUE))
  force(expr)
  g <- gc()
  sum(g[, ncol(g)])
}
memory_run <- function() {
  vx_ensemble(m, end_time = 10, realizations = n, intervals = 100, keep = "trajectories", threads = 4, seed = 3,
              method = "direct", quiet = TRUE, progress = FALSE)
}
t_memory <- best_of(2, function() elapsed(r <<- memory_run()))
mb_memory <- peak_mb(r <- memory_run())
dir <- tempfile("bench-files-")
t_write <- elapsed(vx_ensemble(m, end_time = 10, realizations = n, intervals = 100, keep = "trajectories",
                               threads = 4, seed = 3, method = "direct", output_dir = dir, quiet = TRUE,
                               progress = FALSE))
t_read <- elapsed(back <- vx_read_results(dir))
mb_read <- peak_mb(back <- vx_read_results(dir))
# the specified entry point writes the files, which are then read
native_dir <- tempfile("bench-native-")
dir.create(native_dir)
for (s in c("stats", "trajectories", "histograms")) dir.create(file.path(native_dir, s))
host <- Vexmora2R:::host_model_list(m)
t_native <- elapsed(.Call("Vexmora2R_ssaVexmora2RInterface", host, native_dir, 10, n, 100L, FALSE, TRUE, FALSE, 10L,
                          3, 4L, PACKAGE = "Vexmora2R"))
t_native_read <- elapsed(native_back <- vx_read_results(native_dir))
size_mb <- as.numeric(utils::object.size(r$trajectories)) / 2^20
cat(sprintf("in memory:                 %.2f s, peak R memory %.0f MB (trajectories %.0f MB)\n",
            t_memory, mb_memory, size_mb))
cat(sprintf("in memory + files:         %.2f s (writing costs %.2f s)\n", t_write, t_write - t_memory))
cat(sprintf("reading the files back:    %.2f s, peak R memory %.0f MB\n", t_read, mb_read))
cat(sprintf("native entry point files:  %.2f s + reading %.2f s = %.2f s\n", t_native, t_native_read,
            t_native + t_native_read))
cat(sprintf("in memory against native files and reading: %.1f times faster\n",
            (t_native + t_native_read) / t_memory))
unlink(c(dir, native_dir), recursive = TRUE)

cat("\n== Thread scaling of the in-memory run against independent processes ==\n")
# n threads against n single-thread R processes started at the same moment,
# each running 1/n of the realizations (the machine's own ceiling); only the
# runs are timed, not R's start-up
worker_script <- tempfile(fileext = ".R")
writeLines(c(
  "a <- commandArgs(TRUE)",
  sprintf("suppressPackageStartupMessages(library(Vexmora2R, lib.loc = %s))", deparse(lib)),
  "m <- vx_immigration_death(immigration = 1000, death = 1)",
  "n <- as.integer(a[1]); start <- as.numeric(a[2])",
  "while (as.numeric(Sys.time()) < start) Sys.sleep(0.005)",
  "t <- proc.time()[['elapsed']]",
  sprintf("invisible(vx_ensemble(m, end_time = %s, realizations = n, intervals = 10, threads = 1, seed = 1,", T),
  "  method = 'direct', quiet = TRUE, progress = FALSE))",
  "cat(proc.time()[['elapsed']] - t, '\\n')"), worker_script)
processes <- function(n, realizations) {
  outs <- vapply(seq_len(n), function(i) tempfile(fileext = ".txt"), character(1))
  start <- as.numeric(Sys.time()) + 2 + 0.1 * n
  for (i in seq_len(n)) {
    system2(file.path(R.home("bin"), "Rscript"), c(worker_script, realizations, sprintf("%.3f", start)),
            stdout = outs[i], wait = FALSE)
  }
  while (!all(vapply(outs, function(f) file.exists(f) && length(readLines(f, warn = FALSE)) > 0, logical(1)))) {
    Sys.sleep(0.05)
  }
  max(vapply(outs, function(f) as.numeric(readLines(f, warn = FALSE)[1]), numeric(1)))
}
base <- NA_real_
for (threads in c(1L, 2L, 4L)) {
  t <- best_of(2, function() elapsed(run(realizations = R, threads = threads)))
  if (threads == 1L) base <- t
  p <- processes(threads, R %/% threads)
  cat(sprintf("%d threads: %.2f s, speed-up %.2f; %d processes: %.2f s; threads / processes %.3f\n", threads, t,
              base / t, threads, p, t / p))
}
