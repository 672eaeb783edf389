# Propensities that read the time t, sampled exactly by thinning, against the
# same laws frozen (the same expression with t replaced by a constant, which
# the solvers run through their usual path), and the cost of mass-action
# models, to compare with an earlier build (VEXMORA_BENCH_LIB=<library>).
#   Rscript bench/time-laws.R [quick]
#   VEXMORA_BENCH_LIB=/path/to/earlier/lib Rscript bench/time-laws.R [quick] [mass-action]
# 1. Cost per event (ns) of an immigration-death model whose immigration law
#    reads t, over the same model with the law frozen, per exact method and
#    tau-leaping (skipped with `mass-action`, for earlier builds).
# 2. Cost per event of mass-action models (no law reads t), for the
#    before/after comparison: the code path they run is unchanged.
source(file.path("bench", "common.R"))

mass_action_only <- "mass-action" %in% bench_args


# events of one realization, averaged over a few trajectories
events_per_realization <- function(model, end_time) {
  mean(vapply(1:5, function(seed) nrow(vx_single(model, end_time = end_time, seed = seed, quiet = TRUE)) - 2, 0))
}

methods <- c("direct", "optimized", "constant", "tau-leaping")

if (!mass_action_only) {
  end_time <- 20
  realizations <- if (quick) 20 else 100
  law_model <- function(law) {
    vx_model(c(X = 10), c(arrival = "0 -> X", decay = "X -> 0"), c(NA, "mu"),
             parameters = c(k0 = 500, mu = 1), propensities = c(arrival = law))
  }
  laws <- list(
    "ramp k0*(1 + t/20)" = c("k0*(1 + t/20)", "k0*(1 + 10/20)"),
    "fading k0*exp(-t/10)" = c("2*k0*exp(-t/10)", "2*k0*exp(-10/10)"),
    "switch k0*(t > 10)" = c("2*k0*(t > 10)", "2*k0*(10 > 5)"),
    # a law that also reads X, which every event changes: a new window (and
    # bound) after every event
    "ramp reading X" = c("k0*(1 + t/20) + 0.01*X", "k0*(1 + 10/20) + 0.01*X"))
  cat("Cost per event of a law that reads t over the same law frozen (one worker)\n")
  rows <- list()
  for (name in names(laws)) {
    timed <- law_model(laws[[name]][1])
    frozen <- law_model(laws[[name]][2])
    e_timed <- events_per_realization(timed, end_time) * realizations
    e_frozen <- events_per_realization(frozen, end_time) * realizations
    for (method in methods) {
      a <- run_time(timed, method, realizations, end_time)
      b <- run_time(frozen, method, realizations, end_time)
      rows[[length(rows) + 1L]] <- data.frame(law = name, method = method, timed_ns_per_event = round(a / e_timed * 1e9),
                                              frozen_ns_per_event = round(b / e_frozen * 1e9),
                                              ratio = round((a / e_timed) / (b / e_frozen), 2))
    }
  }
  print(do.call(rbind, rows), row.names = FALSE)
}

cat("\nCost per event of mass-action models (one worker; compare with an earlier build)\n")
mass <- list(
  "immigration-death (k1 = 1000)" = list(
    vx_model(c(X = 0), c(birth = "0 -> X", death = "X -> 0"), c("k1", "k2"), parameters = c(k1 = 1000, k2 = 1)),
    end_time = 20, realizations = if (quick) 20 else 200),
  "decaying dimerisation" = list(vx_dimerisation(), end_time = 10, realizations = if (quick) 50 else 400))
rows <- list()
for (name in names(mass)) {
  p <- mass[[name]]
  events <- events_per_realization(p[[1]], p$end_time) * p$realizations
  for (method in methods[1:3]) {
    a <- run_time(p[[1]], method, p$realizations, p$end_time)
    rows[[length(rows) + 1L]] <- data.frame(model = name, method = method, ns_per_event = round(a / events * 1e9))
  }
}
print(do.call(rbind, rows), row.names = FALSE)
