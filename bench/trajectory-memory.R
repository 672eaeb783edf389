# Peak R memory of a run that keeps its trajectories, against the size of
# the data frame it returns (immigration-death k1 = 1000, 101 output times).
#   Rscript bench/trajectory-memory.R [quick]
# VEXMORA_BENCH_LIB=<library> measures another build (before and after).
source(file.path("bench", "common.R"))

n <- if (quick) 4000L else 20000L
m <- vx_immigration_death()
run <- function() {
  vx_ensemble(m, end_time = 10, realizations = n, intervals = 100, keep = "trajectories", threads = 4, seed = 3,
              method = "direct", quiet = TRUE, progress = FALSE)
}
invisible(run())
# the largest memory R used during a run beyond what it held before, in MB
frame_mb <- NA_real_
peaks <- vapply(seq_len(3), function(i) {
  invisible(gc())
  before <- gc(reset = TRUE)
  r <- run()
  after <- gc()
  frame_mb <<- as.numeric(utils::object.size(r$trajectories)) / 2^20
  sum(after[, ncol(after)]) - sum(before[, 2])
}, numeric(1))
peak <- min(peaks)
cat(sprintf("%d trajectories: frame %.1f MB, peak during the run %.1f MB (%.2f times the frame)\n",
            n, frame_mb, peak, peak / frame_mb))
