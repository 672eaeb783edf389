# Keeping histograms with an output directory: a run of a 64-site lattice
# with 1 000 output intervals keeps 64 064 histograms (one per species and
# output time); its time with `output_dir` against the same run without, and
# the file system's floor: a plain C program (bench/file-floor.c) that only
# creates, writes and closes as many files of the same mean size in one
# directory, on 1 and 4 threads.
#   Rscript bench/histogram-files.R [quick] [reps=3] [dir=/dev/shm]
# dir= is where the output directories go (default: R's temporary directory,
# on the disk); the smallest of `reps` repetitions counts (the machine is
# shared).
source(file.path("bench", "common.R"))
arg_value <- function(name, default) {
  a <- grep(paste0("^", name, "="), bench_args, value = TRUE)
  if (length(a)) sub(paste0("^", name, "="), "", a[1]) else default
}
reps <- as.integer(arg_value("reps", if (quick) 1L else 3L))
base <- normalizePath(arg_value("dir", tempdir()), mustWork = TRUE)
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
sizes <- numeric(0)
to_disk <- best_of(reps, function() {
  dir <- tempfile("hist-bench-", tmpdir = base)
  on.exit(unlink(dir, recursive = TRUE))
  t <- elapsed(run(dir))
  sizes <<- file.size(list.files(file.path(dir, "histograms"), full.names = TRUE))
  t
})
files <- length(sizes)

# the floor, when a C compiler is at hand
floor_program <- file.path(tempdir(), "file-floor")
cc <- trimws(system2(file.path(R.home("bin"), "R"), c("CMD", "config", "CC"), stdout = TRUE))
built <- system2("sh", c("-c", shQuote(paste(cc, "-O2 -pthread", shQuote(file.path(root, "bench", "file-floor.c")),
                                             "-o", shQuote(floor_program)))), stdout = FALSE, stderr = FALSE) == 0
floor_time <- function(threads) {
  if (!built) return(NA_real_)
  best_of(reps, function() {
    dir <- tempfile("floor-", tmpdir = base)
    on.exit(unlink(dir, recursive = TRUE))
    out <- system2(floor_program, c(shQuote(dir), threads, files, round(mean(sizes))), stdout = TRUE)
    as.numeric(out[1])
  })
}
floor_1 <- floor_time(1)
floor_4 <- floor_time(4)
fs <- system2("df", c("--output=fstype", shQuote(base)), stdout = TRUE)
cat(sprintf("%d histogram files (mean %.0f bytes) in %s (%s); load average %s\n", files, mean(sizes), base,
            trimws(fs[length(fs)]), strsplit(readLines("/proc/loadavg"), " ")[[1]][1]))
options(width = 200)
print(data.frame(in_memory_s = in_memory, with_output_dir_s = to_disk, ratio = to_disk / in_memory,
                 floor_1_thread_s = floor_1, floor_4_threads_s = floor_4,
                 above_floor_s = to_disk - in_memory - min(floor_1, floor_4)), digits = 3, row.names = FALSE)
