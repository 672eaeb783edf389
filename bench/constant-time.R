# Cost per event of the constant-time solver alone on lattice diffusion with
# equal rates, 100 to 100 000 reactions: the solver is built from plain
# vectors through the test routines (no model set-up), and the cost is the
# difference of a long and a short run over the difference of their expected
# events, so construction cancels out.  Building the solver from R lists
# takes seconds at 100 000 reactions and varies by a good part of a second on
# a busy machine: the long run has 10 million events, so that this variation
# stays small against the time of the events.  The range_ns column runs the
# same lattice (from its host list) through the run routine of the R run
# functions, whose set-up at 100 000 reactions is well under a second.
# With rounds=N the whole table is measured N times in one sitting (the sizes
# alternating within each round) and the median growth over the rounds is
# printed after each round's own: the figure the goal of "within 2 times"
# is read from, on a machine whose other work moves single rounds a lot.
#   Rscript bench/constant-time.R [quick] [rounds=N]
# VEXMORA_BENCH_LIB=<library> measures another build (before and after).
source(file.path("bench", "common.R"))

sizes <- if (quick) c(100L, 1000L, 10000L) else c(100L, 1000L, 10000L, 100000L)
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

run_for <- function(a, T) {
  a$end <- T
  a$times <- T
  a$realizations <- 1L
  a$seed <- 5
  elapsed(.Call("Vexmora2R_internalTest", "ct_simulate", a, PACKAGE = "Vexmora2R"))
}

# the same network through the run routine of the R run functions (its own
# random source), one realization
range_for <- function(host, T) elapsed(range_run("constant", host, T, 1L))

given <- grep("^rounds=", bench_args, value = TRUE)
rounds <- if (length(given)) as.integer(sub("^rounds=", "", given[1])) else 1L

networks <- lapply(sizes, function(R) list(R = R, a = lattice_solver_args(R / 2), host = lattice_model(R / 2)))
tables <- list()
for (round in seq_len(rounds)) {
  rows <- list()
  for (net in networks) {
    R <- net$R
    rate <- 10 * R  # total propensity, constant
    per_event <- function(run) best_of(reps, function() {
      short <- run(events / 10 / rate)
      long <- run(events / rate)
      max(0, long - short) / (0.9 * events) * 1e9
    })
    ns <- per_event(function(T) run_for(net$a, T))
    range_ns <- per_event(function(T) range_for(net$host, T))
    rows[[length(rows) + 1]] <- data.frame(reactions = R, constant_ns = ns, range_ns = range_ns)
    cat(sprintf("%6d reactions: %.0f ns per event (run routine %.0f)\n", R, ns, range_ns))
  }
  tab <- do.call(rbind, rows)
  tab$growth <- tab$constant_ns / tab$constant_ns[1]
  tab$range_growth <- tab$range_ns / tab$range_ns[1]
  if (rounds > 1) cat(sprintf("round %d of %d\n", round, rounds))
  print(format(tab, digits = 3), row.names = FALSE)
  tables[[round]] <- tab
}
if (rounds > 1) {
  median_of <- function(column) apply(sapply(tables, function(t) t[[column]]), 1, stats::median)
  cat(sprintf("median over %d rounds\n", rounds))
  print(format(data.frame(reactions = sizes, constant_ns = median_of("constant_ns"), range_ns = median_of("range_ns"),
                          growth = median_of("growth"), range_growth = median_of("range_growth")), digits = 3),
        row.names = FALSE)
}
