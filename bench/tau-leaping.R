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
rows <- list()
for (case in cases) {
  run <- function(realizations, seed) {
    vx_tau_leaping(case$model, end_time = case$end, realizations = realizations, intervals = 1, epsilon = 0.03,
                   seed = seed, threads = 1, quiet = TRUE, progress = FALSE)
  }
  # each timed run takes about a quarter of a second (the clock ticks in
  # milliseconds), from a first estimate on 100 realizations
  t <- cpu_time()
  run(100L, 1)
  timed <- as.integer(min(20000, max(200, 0.25 / max((cpu_time() - t) / 100, 1e-6))))
  per <- stats::median(vapply(seq_len(reps), function(i) {
    t <- cpu_time()
    run(timed, i)
    (cpu_time() - t) / timed
  }, 0))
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
