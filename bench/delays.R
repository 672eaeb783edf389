# Delayed reactions against the same model without delays.
#   Rscript bench/delays.R [quick]
# Immigration-death (0 -> X at 500, X -> 0 at 1, from 0, up to t = 20) with
# the immigration delayed by a fixed time (about 500 x delay completions
# pending at once) or a gamma-distributed one: time per realization on one
# worker per method, and its ratio to the undelayed model.  A completion is a
# step of its own (the exact methods recompute every propensity there), so
# an exact run of the delayed model takes about twice the steps of the
# undelayed one.
source(file.path("bench", "common.R"))

end_time <- 20
realizations <- if (quick) 20 else 100
model <- function(delay = NULL) {
  vx_model(c(X = 0), c(arrival = "0 -> X", decay = "X -> 0"), c("k", "mu"), parameters = c(k = 500, mu = 1),
           delays = if (!is.null(delay)) c(arrival = delay))
}
variants <- list("no delay" = NULL, "fixed 1" = 1, "fixed 10" = 10, "gamma(2, 2)" = "rgamma(2, 2)")
methods <- c("direct", "optimized", "constant", "tau-leaping")
plain <- model()
rows <- list()
for (method in methods) {
  base <- run_time(plain, method, realizations, end_time)
  for (name in names(variants)) {
    a <- if (is.null(variants[[name]])) base else run_time(model(variants[[name]]), method, realizations, end_time)
    rows[[length(rows) + 1L]] <- data.frame(method = method, delay = name,
                                            ms_per_realization = round(a / realizations * 1e3, 3),
                                            ratio = round(a / base, 2))
  }
}
cat("Time per realization of immigration-death with delayed immigration (one worker)\n")
print(do.call(rbind, rows), row.names = FALSE)
