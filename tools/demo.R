# The README's main job: installs what is missing, installs the package from
# this checkout into build/lib (as tools/run-tests.R does), runs a shipped
# model as an ensemble, prints its summary and writes a plot to a PNG file.
#   Rscript tools/demo.R [PNG file]      (default build/demo.png)
args <- commandArgs(trailingOnly = TRUE)
root <- normalizePath(".")
source(file.path(root, "tools", "install-deps.R"))
source(file.path(root, "tools", "install-package.R"))
library(Vexmora2R, lib.loc = lib)

png_file <- if (length(args) > 0L) args[1L] else file.path(root, "build", "demo.png")

# Schloegl's bistable model: started between its two stable states, the
# realizations split towards one or the other
model <- vx_schlogl()
print(model)
cat("\n")

set.seed(2024)
result <- vx_ensemble(model, end_time = 10, realizations = 500, intervals = 100,
                      keep = c("stats", "trajectories", "histograms"), bins = 64, threads = 4)
cat("\n")
print(summary(result))

grDevices::png(png_file, width = 960, height = 420, res = 96)
graphics::par(mfrow = c(1, 2))
# the mean lies between the two states, where hardly any realization is: the
# band of 5 % to 95 % quantiles and 20 overlaid realizations show the split
plot(result, overlay = 20)
plot(result, what = "histogram", species = "X", time = 10)
invisible(grDevices::dev.off())
cat("\nplot written to", normalizePath(png_file), "\n")
