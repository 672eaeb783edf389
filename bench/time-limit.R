# How closely a run stopped by its time limit keeps to it: vx_single() and
# vx_ensemble() of an immigration-death process that would run far longer,
# with limits of 1, 2 and 5 seconds (1 and 2 with "quick"); the figure is the
# wall time of the whole call past the limit, the smallest of three tries.
#   Rscript bench/time-limit.R [quick]
source(file.path("bench", "common.R"))

model <- vx_immigration_death(immigration = 1000, death = 1)
limits <- if (quick) c(1, 2) else c(1, 2, 5)
runs <- list(
  single = function(limit) vx_single(model, end_time = 1e9, quiet = TRUE, time_limit = limit),
  ensemble = function(limit) vx_ensemble(model, end_time = 1e9, realizations = 2, threads = 1, quiet = TRUE,
                                         progress = FALSE, time_limit = limit))
for (name in names(runs)) {
  for (limit in limits) {
    over <- best_of(3L, function() {
      t <- proc.time()[["elapsed"]]
      tryCatch(runs[[name]](limit), vx_time_limit_error = function(e) NULL)
      proc.time()[["elapsed"]] - t - limit
    })
    cat(sprintf("%-8s limit %g s: ended %.3f s past it\n", name, limit, over))
  }
}
