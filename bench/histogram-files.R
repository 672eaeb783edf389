# Keeping histograms with an output directory: a run of a 64-site lattice
# with 1 000 output intervals keeps 64 064 histograms (one per species and
# output time); its time with `output_dir` against the same run without.
#   Rscript bench/histogram-files.R [quick] [reps=3]
# The smallest of `reps` repetitions counts (the machine is shared).
source(file.path("bench", "common.R"))
arg_reps <- grep("^reps=", bench_args, value = TRUE)
reps <- if (length(arg_reps)) as.integer(sub("^reps=", "", arg_reps[1])) else if (quick) 1L else 3L
sites <- 64L
intervals <- if (quick) 200L else 1000L
species <- stats::setNames(rep(10, sites), paste0("X", seq_len(sites)))
nxt <- c(seq_len(sites)[-1], 1L)
model <- vx_model(species, c(sprintf("X%d -> X%d", seq_len(sites), nxt), sprintf("X%d -> X%d", nxt, seq_len(sites))),
                  rep("1", 2 * sites))
run <- function(dir) {
  vx_ensemble(model, end_time = 10, realizations = 100, intervals = intervals, keep = "histograms", bins = 16,
              seed = 1, threads = 4, quiet = TRUE, progress = FALSE, output_dir = dir)
}
in_memory <- best_of(reps, function() elapsed(run(NULL)))
to_disk <- best_of(reps, function() {
  dir <- tempfile("hist-bench-")
  on.exit(unlink(dir, recursive = TRUE))
  elapsed(run(dir))
})
cat(sprintf("%d histogram files; load average %s\n", sites * (intervals + 1L),
            strsplit(readLines("/proc/loadavg"), " ")[[1]][1]))
print(data.frame(in_memory_s = in_memory, with_output_dir_s = to_disk, ratio = to_disk / in_memory), digits = 3,
      row.names = FALSE)
