# Benchmarks of Vexmora2R.  Run from the repository root:
#   Rscript bench/run-benchmarks.R [quick]
# Every figure is a ratio measured within this one run (events per second are
# printed for orientation only).  Nothing here is part of the test suite.
args <- commandArgs(trailingOnly = TRUE)
quick <- "quick" %in% args
root <- normalizePath(".")
source(file.path(root, "tools", "install-deps.R"))
source(file.path(root, "tools", "install-package.R"))
suppressPackageStartupMessages(library(Vexmora2R, lib.loc = lib))

host_model <- function(params, species, reactions) {
  refs <- function(x) if (length(x) == 0) list() else unname(Map(function(id, q) list(id, q), names(x), as.numeric(x)))
  list(unname(Map(function(id, e) c(id, e), names(params), unname(params))),
       unname(Map(function(id, e) c(id, e), names(species), unname(species))),
       lapply(reactions, function(r) list(r[[1]], r[[2]], refs(r[[3]]), refs(r[[4]]))))
}
out_dir <- function() {
  d <- tempfile("vxbench"); dir.create(d)
  for (s in c("stats", "trajectories", "histograms")) dir.create(file.path(d, s))
  d
}
quietly <- function(expr) invisible(utils::capture.output(expr))
elapsed <- function(expr) { t <- proc.time()[["elapsed"]]; quietly(expr); proc.time()[["elapsed"]] - t }
ensemble <- function(model, endTime, realizations, threads, intervals = 10L)
  .Call("Vexmora2R_ssaVexmora2RInterface", model, out_dir(), endTime, realizations, intervals, TRUE, FALSE, FALSE,
        10L, 1, threads, PACKAGE = "Vexmora2R")
forced <- function(method, model, endTime, realizations, sparse)
  .Call("Vexmora2R_internalTest", "host_run_method",
        list(method = method, sparse = sparse, model = model, outputDir = out_dir(), endTime = endTime,
             realizations = realizations, intervals = 2L, keepStats = TRUE, keepTrajectories = FALSE,
             keepHistograms = FALSE, bins = 10L, seed = 1, threads = 1L), PACKAGE = "Vexmora2R")
tau <- function(model, endTime, realizations, threads, dir = out_dir())
  .Call("Vexmora2R_tauLeapingVexmora2RInterface", model, dir, endTime, realizations, 4L, TRUE, FALSE, FALSE, 10L,
        1, threads, 0.03, 10L, PACKAGE = "Vexmora2R")

cat("== Events per second of one worker, and ensemble speed-up ==\n")
# immigration-death, k1 = 1000, k2 = 1, from 0: the expected number of events
# up to T is k1 T + k1 (T - (1 - exp(-T)))
k1 <- 1000; T <- if (quick) 5 else 20
id_model <- host_model(c(k1 = "1000", k2 = "1"), c(A = "0"),
                       list(list("birth", "k1", NULL, c(A = 1)), list("death", "k2", c(A = 1), NULL)))
events <- k1 * T + k1 * (T - (1 - exp(-T)))
reps <- if (quick) 20L else 100L
t1 <- elapsed(ensemble(id_model, T, reps, 1L))
cat(sprintf("one worker: %.3g events/s (%d realizations, %.2f s)\n", events * reps / t1, reps, t1))
cores <- parallel::detectCores()
counts <- unique(c(1L, 2L, 4L, 8L, cores)); counts <- counts[counts <= cores]
big <- reps * max(counts)
base <- elapsed(ensemble(id_model, T, big, 1L))
for (k in counts) {
  tk <- if (k == 1L) base else elapsed(ensemble(id_model, T, big, k))
  cat(sprintf("threads %2d: speed-up %.2f (%.2f s)\n", k, base / tk, tk))
}

cat("\n== Cost per event of the exact methods as the network grows ==\n")
# R/2 reversible isomerisations S_i <-> T_i (100 molecules, equal rates k_i
# spanning four orders of magnitude): at balance each pair fires 100 k_i per
# unit time, so the expected event count is known.
sizes <- if (quick) c(10L, 100L, 1000L) else c(10L, 100L, 1000L, 10000L)
rows <- list()
for (R in sizes) {
  pairs <- R / 2
  k <- 10^seq(-2, 2, length.out = pairs)
  params <- setNames(format(k, digits = 6), paste0("k", seq_len(pairs)))
  species <- setNames(rep("50", 2 * pairs), c(paste0("S", seq_len(pairs)), paste0("T", seq_len(pairs))))
  reactions <- c(lapply(seq_len(pairs), function(i) list(paste0("f", i), paste0("k", i),
                                                        setNames(1, paste0("S", i)), setNames(1, paste0("T", i)))),
                 lapply(seq_len(pairs), function(i) list(paste0("b", i), paste0("k", i),
                                                        setNames(1, paste0("T", i)), setNames(1, paste0("S", i)))))
  m <- host_model(params, species, reactions)
  target <- if (quick) 2e5 else 2e6
  # ten realizations share the target, so the optimized direct method's one
  # presimulation is part of its cost, as in a real ensemble
  endTime <- target / (10 * 100 * sum(k))
  sparse <- 2 * pairs > 63
  cost <- sapply(c(direct = "direct", odm = "odm", constant = "constant"),
                 function(meth) elapsed(forced(meth, m, endTime, 10L, sparse)) / target * 1e9)
  rows[[length(rows) + 1]] <- data.frame(reactions = R, direct_ns = cost[["direct"]], odm_ns = cost[["odm"]],
                                         constant_ns = cost[["constant"]])
}
tab <- do.call(rbind, rows)
tab$direct_vs_constant <- tab$direct_ns / tab$constant_ns
tab$constant_growth <- tab$constant_ns / tab$constant_ns[1]
tab$direct_growth <- tab$direct_ns / tab$direct_ns[1]
print(format(tab, digits = 3), row.names = FALSE)

cat("\n== Tau-leaping against the exact method on a large population ==\n")
# immigration-death with k1 = 1e5, k2 = 1: about 2e5 events per unit time
big_model <- host_model(c(k1 = "100000", k2 = "1"), c(A = "0"),
                        list(list("birth", "k1", NULL, c(A = 1)), list("death", "k2", c(A = 1), NULL)))
n <- if (quick) 20L else 100L; T <- 5
d_exact <- out_dir(); d_tau <- out_dir()
te <- elapsed(.Call("Vexmora2R_ssaVexmora2RInterface", big_model, d_exact, T, n, 4L, TRUE, FALSE, FALSE, 10L, 1,
                    1L, PACKAGE = "Vexmora2R"))
tt <- elapsed(tau(big_model, T, n, 1L, d_tau))
me <- utils::read.delim(file.path(d_exact, "stats/means.txt"))$A
mt <- utils::read.delim(file.path(d_tau, "stats/means.txt"))$A
cat(sprintf("exact %.2f s, tau-leaping %.2f s: speed-up %.1f; largest relative difference of means %.2g\n",
            te, tt, te / tt, max(abs(mt - me)[-1] / me[-1])))

cat("\n== Against adaptivetau (when installed) ==\n")
# the same immigration-death process (k1 = 1000, k2 = 1, from 0, to T = 20),
# one worker each; adaptivetau runs one realization per call
if (requireNamespace("adaptivetau", quietly = TRUE)) {
  reps <- if (quick) 5L else 20L
  T <- 20
  trans <- list(c(A = 1), c(A = -1))
  rates <- function(x, p, t) c(p$k1, p$k2 * x["A"])
  # ours over many more realizations, compared per realization
  ours_reps <- 50L * reps
  ours_exact <- elapsed(ensemble(id_model, T, ours_reps, 1L)) / ours_reps
  ours_tau <- elapsed(tau(id_model, T, ours_reps, 1L)) / ours_reps
  theirs_exact <- elapsed(for (i in seq_len(reps))
    adaptivetau::ssa.exact(c(A = 0), trans, rates, list(k1 = 1000, k2 = 1), tf = T)) / reps
  theirs_tau <- elapsed(for (i in seq_len(reps))
    adaptivetau::ssa.adaptivetau(c(A = 0), trans, rates, list(k1 = 1000, k2 = 1), tf = T)) / reps
  cat(sprintf("exact, time per realization: adaptivetau::ssa.exact / Vexmora2R = %.0f (%.3g s vs %.3g s)\n",
              theirs_exact / ours_exact, theirs_exact, ours_exact))
  cat(sprintf("tau-leaping, time per realization: adaptivetau::ssa.adaptivetau / Vexmora2R = %.1f (%.3g s vs %.3g s)\n",
              theirs_tau / ours_tau, theirs_tau, ours_tau))
} else {
  cat("adaptivetau is not installed; install it from CRAN to compare\n")
}
