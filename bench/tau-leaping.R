# Tau-leaping on the R run path: bias of the mean and variance against exact
# answers, and the time per realization on one thread.
#   Rscript bench/tau-leaping.R [quick] [reps=5]
# VEXMORA_BENCH_LIB=<library> measures another build (an earlier commit's,
# for before and after); run the two alternately, the machine is shared.
# Each case is timed over as many realizations as take about 0.25 s of
# processor time, the median of `reps` such runs.
# Cases (epsilon 0.03):
#   immigration-death 0 -> X (1000), X -> 0 (0.1), from X = 0 to t = 30
#     (exact mean 10000 (1 - exp(-3)), variance the same: Poisson) and from
#     the stationary X = 10000 to t = 50 (mean and variance 10000, up to
#     exp(-5) terms in the variance)
#   reversible dimerisation 2 A -> B (0.001), B -> 2 A (1), A + 2 B = 2000,
#     from A = 1000 to t = 10: the stationary distribution by detailed balance
#   decaying dimerisation (Gillespie 2001) to t = 10: time only
#   Rscript bench/tau-leaping.R turns=<library>,<library>,... [reps=5]
# compares builds taking turns: in each of `reps` rounds every case is timed
# in one fresh R process per library, one right after the other (the order
# reversed every other round), and the report gives the median time of each
# library and the median, over the rounds, of its ratio to the first
# library's time in the same round; the errors are not measured.
turns_arg <- grep("^turns=", commandArgs(trailingOnly = TRUE), value = TRUE)
if (length(turns_arg)) {
  libs <- strsplit(sub("^turns=", "", turns_arg[1]), ",", fixed = TRUE)[[1]]
  arg_reps <- grep("^reps=", commandArgs(trailingOnly = TRUE), value = TRUE)
  rounds <- if (length(arg_reps)) as.integer(sub("^reps=", "", arg_reps[1])) else 5L
  time_case <- function(lib, k) {
    out <- system2(file.path(R.home("bin"), "Rscript"),
                   c(file.path("bench", "tau-leaping.R"), paste0("case=", k), "reps=3"), stdout = TRUE,
                   env = paste0("VEXMORA_BENCH_LIB=", shQuote(normalizePath(lib))))
    as.numeric(utils::tail(out, 1))
  }
  times <- array(NA_real_, c(rounds, length(libs), 4L))
  for (r in seq_len(rounds)) {
    for (k in 1:4) {
      order <- if (r %% 2L == 1L) seq_along(libs) else rev(seq_along(libs))
      for (i in order) times[r, i, k] <- time_case(libs[i], k)
    }
  }
  case_names <- c("immigration-death from 0", "immigration-death stationary", "reversible dimerisation",
                  "decaying dimerisation")
  for (i in seq_along(libs)) {
    cat(sprintf("%s\n", libs[i]))
    print(data.frame(case = case_names, us_per_realization = 1e6 * apply(times[, i, , drop = FALSE], 3, stats::median),
                     ratio_to_first = apply(times[, i, , drop = FALSE] / times[, 1, , drop = FALSE], 3, stats::median),
                     ratio_range = apply(times[, i, , drop = FALSE] / times[, 1, , drop = FALSE], 3, function(x)
                       sprintf("%.2f-%.2f", min(x), max(x)))),
          digits = 3, row.names = FALSE)
  }
  cat(sprintf("%d rounds, load average %s\n", rounds, strsplit(readLines("/proc/loadavg"), " ")[[1]][1]))
  quit(save = "no")
}
source(file.path("bench", "common.R"))
arg_reps <- grep("^reps=", bench_args, value = TRUE)
reps <- if (length(arg_reps)) as.integer(sub("^reps=", "", arg_reps[1])) else if (quick) 2L else 5L
n <- if (quick) 1000L else 4000L

dimer_exact <- function(N, kf, kr) {
  b <- 0:(N %/% 2)
  a <- N - 2 * b
  logp <- c(0, cumsum(log(kf * a[-length(a)] * (a[-length(a)] - 1) / 2) - log(kr * b[-1])))
  p <- exp(logp - max(logp))
  p <- p / sum(p)
  m <- sum(p * a)
  c(mean = m, variance = sum(p * a^2) - m^2)
}
cases <- list(
  list(name = "immigration-death from 0", model = vx_immigration_death(X = 0, immigration = 1000, death = 0.1),
       species = "X", end = 30, exact = c(mean = 10000 * (1 - exp(-3)), variance = 10000 * (1 - exp(-3)))),
  list(name = "immigration-death stationary", model = vx_immigration_death(X = 10000, immigration = 1000, death = 0.1),
       species = "X", end = 50, exact = c(mean = 10000, variance = 10000 * (1 - exp(-10)))),
  list(name = "reversible dimerisation", model = vx_model(c(A = 1000, B = 500), c("2 A -> B", "B -> 2 A"), c(0.001, 1)),
       species = "A", end = 10, exact = dimer_exact(2000, 0.001, 1)),
  list(name = "decaying dimerisation", model = vx_model(c(S1 = 10000, S2 = 0, S3 = 0),
                                                         c("S1 -> 0", "2 S1 -> S2", "S2 -> 2 S1", "S2 -> S3"),
                                                         c(1, 0.002, 0.5, 0.04)),
       species = "S1", end = 10, exact = NULL))

# The runs are timed on one thread by the processor time of this process,
# which on a busy machine varies less than the elapsed time.
cpu_time <- function() {
  t <- proc.time()
  t[["user.self"]] + t[["sys.self"]]
}
# the time per realization of a case on one thread, the median of `reps`
# runs of about a quarter of a second each (the clock ticks in
# milliseconds; the count from a first estimate on 100 realizations)
time_per_realization <- function(case) {
  run <- function(realizations, seed) {
    vx_tau_leaping(case$model, end_time = case$end, realizations = realizations, intervals = 1, epsilon = 0.03,
                   seed = seed, threads = 1, quiet = TRUE, progress = FALSE)
  }
  t <- cpu_time()
  run(100L, 1)
  timed <- as.integer(min(20000, max(200, 0.25 / max((cpu_time() - t) / 100, 1e-6))))
  stats::median(vapply(seq_len(reps), function(i) {
    t <- cpu_time()
    run(timed, i)
    (cpu_time() - t) / timed
  }, 0))
}
# case=<k>: only the time of case k in seconds (for turns=)
arg_case <- grep("^case=", bench_args, value = TRUE)
if (length(arg_case)) {
  cat(time_per_realization(cases[[as.integer(sub("^case=", "", arg_case[1]))]]), "\n")
  quit(save = "no")
}
rows <- list()
for (case in cases) {
  per <- time_per_realization(case)
  row <- data.frame(case = case$name, us_per_realization = 1e6 * per, mean_rel_error = NA_real_, mean_z = NA_real_,
                    variance_ratio = NA_real_)
  if (!is.null(case$exact)) {
    r <- vx_tau_leaping(case$model, end_time = case$end, realizations = n, intervals = 1, epsilon = 0.03, seed = 7,
                        quiet = TRUE, progress = FALSE)
    m <- r$means[[case$species]][2]
    v <- r$variances[[case$species]][2]
    row$mean_rel_error <- m / case$exact[["mean"]] - 1
    row$mean_z <- (m - case$exact[["mean"]]) / sqrt(case$exact[["variance"]] / n)
    row$variance_ratio <- v / case$exact[["variance"]]
  }
  rows[[length(rows) + 1L]] <- row
}
cat(sprintf("library %s, %d realizations for the errors, load average %s\n",
            if (nzchar(lib)) lib else "this checkout", n, strsplit(readLines("/proc/loadavg"), " ")[[1]][1]))
print(do.call(rbind, rows), digits = 3, row.names = FALSE)
