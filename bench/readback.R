# Reading results back against the run that wrote them: the specified
# ensemble entry point writes statistics, trajectories or histograms of the
# 64-site lattice, then vx_read_results() reads the directory.
#   Rscript bench/readback.R [quick]
source(file.path("bench", "common.R"))

model <- classic_models()[["lattice 64 sites"]]
cases <- list(
  list(name = "statistics, 1000 intervals", keep = c(TRUE, FALSE, FALSE), intervals = 1000L, n = 200L),
  list(name = "trajectories, 100 intervals", keep = c(FALSE, TRUE, FALSE), intervals = 100L, n = 200L),
  list(name = "histograms, 100 intervals", keep = c(FALSE, FALSE, TRUE), intervals = 100L, n = 200L),
  list(name = "histograms, 1000 intervals", keep = c(FALSE, FALSE, TRUE), intervals = 1000L, n = 200L))
if (quick) cases <- cases[1:3]
T <- 5
rows <- list()
for (case in cases) {
  dir <- out_dir()
  run <- elapsed(ensemble(model$host, T, case$n, 1L, intervals = case$intervals, dir = dir, keep = case$keep,
                          bins = 32L))
  files <- length(list.files(dir, recursive = TRUE))
  read <- elapsed(result <- vx_read_results(dir))
  rows[[length(rows) + 1]] <- data.frame(case = case$name, files = files, run_s = run, read_s = read,
                                         read_vs_run = read / run)
  cat(sprintf("%-28s %6d files: run %.2f s, read %.2f s\n", case$name, files, run, read))
  unlink(dir, recursive = TRUE)
}
cat("\n")
print(format(do.call(rbind, rows), digits = 3), row.names = FALSE)
cat("(one worker; 64 species, 128 reactions, 200 realizations)\n")
