# Long-format views of ensemble results, for ggplot2 and dplyr: one row per
# output time and species (statistics), per realization, output time and
# species (trajectories) or per bin (histograms).

as.data.frame.vx_result <- function(x, row.names = NULL, optional = FALSE,
                                    what = c("stats", "trajectories", "histograms"), ...) {
  what <- match.arg(what)
  kind <- c(stats = "statistics (keep = \"stats\")", trajectories = "trajectories (keep = \"trajectories\")",
            histograms = "histograms (keep = \"histograms\")")[[what]]
  source <- switch(what, stats = x$means, trajectories = x$trajectories, histograms = x$histograms)
  if (is.null(source)) stop(sprintf("the run kept no %s", kind), call. = FALSE)
  if (what == "histograms") {
    out <- source[, c("time", "species", "lower", "upper", "count")]
    rownames(out) <- NULL
    return(out)
  }
  species <- x$species
  if (what == "stats") {
    n <- nrow(x$means)
    variances <- as.matrix(x$variances[, species, drop = FALSE])
    out <- data.frame(time = rep(x$means$time, times = length(species)),
                      species = rep(species, each = n),
                      mean = as.vector(as.matrix(x$means[, species, drop = FALSE])),
                      sd = sqrt(as.vector(variances)),
                      stringsAsFactors = FALSE)
    out <- out[order(out$time, match(out$species, species)), , drop = FALSE]
    rownames(out) <- NULL
    return(out)
  }
  tr <- x$trajectories
  n <- nrow(tr)
  out <- data.frame(realization = rep(tr$realization, times = length(species)),
                    time = rep(tr$time, times = length(species)),
                    species = rep(species, each = n),
                    value = as.vector(as.matrix(tr[, species, drop = FALSE])),
                    stringsAsFactors = FALSE)
  o <- order(out$realization, out$time, match(out$species, species))
  out <- out[o, , drop = FALSE]
  rownames(out) <- NULL
  out
}
