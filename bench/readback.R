# Reading results back against the run that wrote them: the specified
# ensemble entry point writes statistics, trajectories or histograms of the
# 64-site lattice, then vx_read_results() reads the directory.  Run and read
# are each the smallest of three repetitions (the machine is shared).
#   Rscript bench/readback.R [quick]
# With VEXMORA_BENCH_LIB=<library> it measures a build installed there (an
# earlier commit's, for before and after in one sitting).
source(file.path("bench", "common.R"))

model <- classic_models()[["lattice 64 sites"]]
cases <- list(
  list(name = "statistics, 1000 intervals", keep = c(TRUE, FALSE, FALSE), intervals = 1000L, n = 200L),
  list(name = "trajectories, 100 intervals", keep = c(FALSE, TRUE, FALSE), intervals = 100L, n = 200L),
  list(name = "histograms, 100 intervals", keep = c(FALSE, FALSE, TRUE), intervals = 100L, n = 200L),
  list(name = "histograms, 1000 intervals", keep = c(FALSE, FALSE, TRUE), intervals = 1000L, n = 200L))
if (quick) cases <- cases[1:3]
T <- 5
reps <- 3L
rows <- list()
for (case in cases) {
  dir <- NULL
  run <- best_of(reps, function() {
    if (!is.null(dir)) unlink(dir, recursive = TRUE)
    dir <<- out_dir()
    elapsed(ensemble(model$host, T, case$n, 1L, intervals = case$intervals, dir = dir, keep = case$keep,
                     bins = 32L))
  })
  files <- length(list.files(dir, recursive = TRUE))
  read <- best_of(reps, function() elapsed(result <- vx_read_results(dir)))
  rows[[length(rows) + 1]] <- data.frame(case = case$name, files = files, run_s = run, read_s = read,
                                         read_vs_run = read / run)
  cat(sprintf("%-28s %6d files: run %.2f s, read %.3f s\n", case$name, files, run, read))
  unlink(dir, recursive = TRUE)
}
cat("\n")
print(format(do.call(rbind, rows), digits = 3), row.names = FALSE)
cat("(one worker; 64 species, 128 reactions, 200 realizations)\n")
