# The hybrid method against the exact direct method on a telegraph gene: the
# gene switches on and off at rate 2, makes protein at rate 10 000 while on,
# and the protein decays at rate 1, so the protein lives around 5 000
# molecules (its stationary mean is exactly 5 000, k/gamma kon/(kon + koff)).
#   Rscript bench/hybrid.R [quick]
# Time per realization with one worker up to t = 20, and the mean protein at
# t = 20 of each method against 5 000.  Goal: the hybrid method at least 20
# times faster per realization, its mean within 1 %.
source(file.path("bench", "common.R"))

telegraph <- vx_model(species = c(Off = 1, On = 0, P = 0),
                      reactions = c(on = "Off -> On", off = "On -> Off", make = "On -> On + P", decay = "P -> 0"),
                      rates = c("kon", "koff", "k", "gamma"),
                      parameters = c(kon = 2, koff = 2, k = 10000, gamma = 1), name = "telegraph gene")
end_time <- 20
reps <- if (quick) 1L else 3L
n_direct <- if (quick) 20 else 100
n_hybrid <- if (quick) 2000 else 20000

# "hybrid" with the protein continuous throughout, "dynamic" with the
# automatic partition (the protein exact until it reaches 1000 molecules)
run <- function(method, n, seed = 1) {
  vx_ensemble(telegraph, end_time = end_time, realizations = n, intervals = 1, threads = 1, seed = seed,
              method = if (method == "dynamic") "hybrid" else method,
              continuous = if (method == "hybrid") "P", quiet = TRUE, progress = FALSE)
}
per_realization <- function(method, n) best_of(reps, function() elapsed(run(method, n))) / n

direct_time <- per_realization("direct", n_direct)
hybrid_time <- per_realization("hybrid", n_hybrid)
dynamic_time <- per_realization("dynamic", n_hybrid)
cat(sprintf("time per realization: direct %.3g ms, hybrid %.3g ms (ratio %.1f), dynamic partition %.3g ms (ratio %.1f)\n",
            1000 * direct_time, 1000 * hybrid_time, direct_time / hybrid_time, 1000 * dynamic_time,
            direct_time / dynamic_time))

# means over many realizations on every core, with their standard errors
mean_at_end <- function(method, n) {
  r <- vx_ensemble(telegraph, end_time = end_time, realizations = n, intervals = 1, seed = 7,
                   method = if (method == "dynamic") "hybrid" else method,
                   continuous = if (method == "hybrid") "P", quiet = TRUE, progress = FALSE)
  last <- nrow(r$means)
  c(mean = r$means$P[last], se = sqrt(r$variances$P[last] / n))
}
exact <- 5000
for (m in list(list("direct", if (quick) 400 else 4000), list("hybrid", if (quick) 4000 else 100000),
               list("dynamic", if (quick) 4000 else 100000))) {
  est <- mean_at_end(m[[1]], m[[2]])
  cat(sprintf("%-7s mean protein at t = %g over %d realizations: %.1f (standard error %.1f), %+.2f %% from %g\n",
              m[[1]], end_time, m[[2]], est[["mean"]], est[["se"]], 100 * (est[["mean"]] / exact - 1), exact))
}
