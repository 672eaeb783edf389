# The host's use of the core's merges and writers on finished results:
#   combine   vx_combine() of 32 parts of a 16-site lattice run (201 output
#             times, statistics and histograms of 16 bins)
#   write     the result files of an in-memory run of the 64-site lattice
#             (200 trajectories of 101 output times, means and variances)
#   Rscript bench/combine-write.R [quick]
# With VEXMORA_BENCH_LIB=<library> it measures a build installed there (an
# earlier commit's, for before and after in one sitting).  The smallest of
# three repetitions counts (the machine is shared).
source(file.path("bench", "common.R"))

lattice <- function(sites) {
  species <- stats::setNames(rep(10, sites), paste0("X", seq_len(sites)))
  nxt <- c(seq_len(sites)[-1], 1L)
  vx_model(species, c(sprintf("X%d -> X%d", seq_len(sites), nxt), sprintf("X%d -> X%d", nxt, seq_len(sites))),
           rep("1", 2 * sites))
}
reps <- if (quick) 1L else 3L

small <- lattice(16L)
parts <- lapply(0:31, function(i) {
  vx_ensemble(small, end_time = 5, realizations = 5, first = 5 * i, intervals = 200, keep = c("stats", "histograms"),
              bins = 16, seed = 1, threads = 1, method = "direct", quiet = TRUE, progress = FALSE)
})
combine_s <- best_of(reps, function() elapsed(vx_combine(parts)))

big <- vx_ensemble(lattice(64L), end_time = 10, realizations = if (quick) 50 else 200, intervals = 100,
                   keep = c("stats", "trajectories"), seed = 1, threads = 2, quiet = TRUE, progress = FALSE)
write_s <- best_of(reps, function() {
  dir <- tempfile("bench-write-")
  for (kind in c("stats", "trajectories", "histograms")) dir.create(file.path(dir, kind), recursive = TRUE)
  on.exit(unlink(dir, recursive = TRUE))
  elapsed(Vexmora2R:::write_result_files(dir, big))
})
cat(sprintf("combine: %.3f s for 32 parts\nwrite:   %.3f s for %d trajectory files and the statistics\n",
            combine_s, write_s, big$settings$realizations))
