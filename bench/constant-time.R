# Cost per event of the constant-time method on lattice diffusion with equal
# rates (a ring of R / 2 sites, 10 molecules a site), 100 to 100 000
# reactions, on one thread:
#   constant_ns  the solver alone with the entry points' generator (MT19937),
#                built from plain vectors through the test routines;
#   stream_ns    the solver alone with the R run functions' generator
#                (xoshiro256++, ziggurat waiting times);
#   range_ns     the run routine of the R run functions (vx_ensemble()'s
#                path: host model, run builder, collectors, its own streams),
#                timed by the routine itself over its workers' realizations
#                (task_seconds), so that the model's set-up, which at 100 000
#                reactions takes seconds and varies by more than a second from
#                call to call, is not part of the figure.
# Each figure is the difference of a long and a short realization over the
# difference of their events: the events of a state far from the uniform
# start, construction cancelled.  The total propensity of the lattice is
# constant (10 R), so the events of a realization to time T are Poisson with
# mean 10 R T: 10^7 events are known to 0.03 %.  The solver alone is timed
# by its test routine around the run, so that building it from R lists
# (seconds at 100 000 reactions) is not part of it either.  With rounds=N the
# whole table is measured N times in one sitting, the sizes alternating
# within each round; after the rounds come the median, the worst round and
# the scatter (relative standard deviation over the rounds) of every figure
# and of the growth from 100 reactions, which is what the goal of "within 2
# times" is read from.
#   Rscript bench/constant-time.R [quick] [rounds=N] [sizes=100,1000,...]
# VEXMORA_BENCH_LIB=<library> measures another build (before and after).
source(file.path("bench", "common.R"))

given_sizes <- grep("^sizes=", bench_args, value = TRUE)
sizes <- if (length(given_sizes)) as.integer(strsplit(sub("^sizes=", "", given_sizes[1]), ",")[[1]]) else
  if (quick) c(100L, 1000L, 10000L) else c(100L, 1000L, 10000L, 100000L)
events <- if (quick) 5e5 else 1e7
reps <- if (quick) 1L else 3L

lattice_solver_args <- function(sites, x0 = 10) {
  R <- 2L * sites
  i <- seq_len(sites) - 1L
  src <- c(i, i)
  dst <- c((i + 1L) %% sites, (i - 1L) %% sites)
  graph <- lapply(seq_len(R) - 1L, function(j) {
    s <- src[j + 1L]; d <- dst[j + 1L]
    sort(unique(c(s, s + sites, d, d + sites)))
  })
  list(population = rep(x0, sites),
       stoichiometry = list(reaction = rep(seq_len(R) - 1L, 2), species = c(src, dst),
                            value = c(rep(-1, R), rep(1, R)), dim = c(R, sites)),
       reactions = lapply(src, function(s) list(k = 1, reactants = s)),
       graph = graph, sparse = TRUE, validate = TRUE, moments = TRUE, start = 0)
}

# seconds of one realization to time T of the solver alone (timed by the
# test routine around the run, construction excluded)
solver_for <- function(a, random) function(T) {
  a$end <- T
  a$times <- T
  a$realizations <- 1L
  a$seed <- 5
  a$random <- random
  a$timed <- TRUE
  .Call("Vexmora2R_internalTest", "ct_simulate", a, PACKAGE = "Vexmora2R")$seconds
}

# the run routine's own seconds in its realization (one, on one thread)
range_for <- function(host) function(T)
  .Call("Vexmora2R_runRange", host,
        list(method = "constant", end_time = T, intervals = 10L, bins = 10L, threads = 1L, threads_from_work = FALSE,
             seed = 1, first = 0, count = 1L, keep_stats = TRUE, epsilon = 0.03, threshold = 10L, timed = TRUE),
        PACKAGE = "Vexmora2R")$task_seconds

given <- grep("^rounds=", bench_args, value = TRUE)
rounds <- if (length(given)) as.integer(sub("^rounds=", "", given[1])) else 1L

networks <- lapply(sizes, function(R) list(R = R, a = lattice_solver_args(R / 2), host = lattice_model(R / 2)))
columns <- c("constant_ns", "stream_ns", "range_ns")
tables <- list()
for (round in seq_len(rounds)) {
  rows <- list()
  for (net in networks) {
    R <- net$R
    rate <- 10 * R  # total propensity, constant
    # the least disturbed long run minus the least disturbed short one (the
    # smallest difference would favour a disturbed short run), the two
    # taking turns
    per_event <- function(run) {
      times <- vapply(seq_len(reps), function(i) c(run(events / 10 / rate), run(events / rate)), numeric(2))
      max(0, min(times[2, ]) - min(times[1, ])) / (0.9 * events) * 1e9
    }
    row <- data.frame(reactions = R, constant_ns = per_event(solver_for(net$a, "mt19937")),
                      stream_ns = per_event(solver_for(net$a, "stream")), range_ns = per_event(range_for(net$host)))
    rows[[length(rows) + 1]] <- row
    cat(sprintf("%6d reactions: %.0f ns per event (xoshiro256++ %.0f, run routine %.0f)\n", R, row$constant_ns,
                row$stream_ns, row$range_ns))
  }
  tab <- do.call(rbind, rows)
  for (column in columns) tab[[sub("_ns$", "_growth", column)]] <- tab[[column]] / tab[[column]][1]
  if (rounds > 1) cat(sprintf("round %d of %d\n", round, rounds))
  print(format(tab, digits = 3), row.names = FALSE)
  tables[[round]] <- tab
}
if (rounds > 1) {
  summary_of <- function(f) {
    out <- data.frame(reactions = sizes)
    for (column in names(tables[[1]])[-1]) out[[column]] <- apply(sapply(tables, function(t) t[[column]]), 1, f)
    out
  }
  scatter <- function(x) stats::sd(x) / mean(x)
  cat(sprintf("median over %d rounds\n", rounds))
  print(format(summary_of(stats::median), digits = 3), row.names = FALSE)
  cat("worst round (largest)\n")
  print(format(summary_of(max), digits = 3), row.names = FALSE)
  cat("scatter over the rounds (standard deviation / mean)\n")
  print(format(summary_of(scatter), digits = 2), row.names = FALSE)
}
