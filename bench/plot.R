# Plotting kept trajectories: plot(result, what = "trajectories") for 2 000
# to 20 000 realizations of immigration-death (101 output times), drawn on
# a png device (cairo) and a pdf device, against the time of the run that
# kept them.  Most of the png figure is the device's own drawing.
#   Rscript bench/plot.R [quick]
source(file.path("bench", "common.R"))
sizes <- if (quick) c(2000L, 8000L) else c(2000L, 8000L, 20000L)
model <- vx_immigration_death(X = 0, immigration = 100, death = 1)
rows <- list()
for (n in sizes) {
  run_s <- elapsed(r <- vx_ensemble(model, end_time = 10, realizations = n, keep = "trajectories", seed = 1,
                                    quiet = TRUE, progress = FALSE))
  on_device <- function(open) {
    best_of(2, function() {
      open()
      on.exit(grDevices::dev.off())
      elapsed(plot(r, what = "trajectories"))
    })
  }
  file <- tempfile(fileext = ".png")
  png_s <- on_device(function() grDevices::png(file, width = 800, height = 600))
  pdf_s <- on_device(function() grDevices::pdf(NULL))
  unlink(file)
  rows[[length(rows) + 1L]] <- data.frame(realizations = n, rows = nrow(r$trajectories), run_s = run_s,
                                          png_s = png_s, pdf_s = pdf_s)
}
cat(sprintf("load average %s\n", strsplit(readLines("/proc/loadavg"), " ")[[1]][1]))
print(do.call(rbind, rows), digits = 3, row.names = FALSE)
