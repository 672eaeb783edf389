# What a small run costs on the R run path: the wall time of vx_ensemble()
# with its default thread count, and with every usable processor asked for,
# against the same run on one thread, for 1 to 10 000 realizations of a
# small model (immigration-death, about 0.3 ms per realization).
#   Rscript bench/small-runs.R [quick] [reps=15]
# The machine is shared: the settings are measured interleaved, `reps`
# rounds, and the median of each counts; ratios are within one sitting.
# `*_threads` is the most threads any repetition of the setting used.
source(file.path("bench", "common.R"))

arg_reps <- grep("^reps=", bench_args, value = TRUE)
reps <- if (length(arg_reps)) as.integer(sub("^reps=", "", arg_reps[1])) else if (quick) 5L else 15L
processors <- .Call("Vexmora2R_usableProcessors", PACKAGE = "Vexmora2R")

model <- vx_model(c(A = 100), c("0 -> A", "A -> 0"), c("100", "1"))
end_time <- 1.5
sizes <- c(1L, 10L, 100L, 1000L, 10000L)
if (quick) sizes <- sizes[sizes <= 1000L]
settings <- list(one = 1L, default = NULL, all = processors)

# one measurement: the run repeated `times` times (short runs many times,
# so that the timer's millisecond resolution does not count); the seconds of
# one run and the most threads a repetition used
run <- function(n, threads, times = 1L) {
  used <- 0
  t <- proc.time()[["elapsed"]]
  for (i in seq_len(times)) {
    r <- vx_ensemble(model, end_time = end_time, realizations = n, intervals = 10, threads = threads, seed = 1,
                     quiet = TRUE, progress = FALSE, method = "direct")
    used <- max(used, r$settings$threads)
  }
  c(seconds = (proc.time()[["elapsed"]] - t) / times, threads = used)
}

rows <- list()
for (n in sizes) {
  seconds <- matrix(NA_real_, reps, length(settings), dimnames = list(NULL, names(settings)))
  used <- setNames(numeric(length(settings)), names(settings))
  # warm-up, and repetitions enough for about 50 ms a measurement
  times <- max(1L, ceiling(0.05 / run(n, 1L)[["seconds"]]))
  for (i in seq_len(reps)) {
    for (s in sample(names(settings))) {
      x <- run(n, settings[[s]], times)
      seconds[i, s] <- x[["seconds"]]
      used[[s]] <- x[["threads"]]
    }
  }
  med <- apply(seconds, 2, stats::median)
  rows[[length(rows) + 1L]] <- data.frame(
    realizations = n, one_ms = 1000 * med[["one"]], default_ms = 1000 * med[["default"]],
    default_threads = used[["default"]], all_ms = 1000 * med[["all"]], all_threads = used[["all"]],
    default_vs_one = med[["default"]] / med[["one"]], all_vs_one = med[["all"]] / med[["one"]])
}
cat(sprintf("usable processors %d, load average %s, median of %d interleaved rounds\n", processors,
            strsplit(readLines("/proc/loadavg"), " ")[[1]][1], reps))
print(do.call(rbind, rows), digits = 3, row.names = FALSE)
