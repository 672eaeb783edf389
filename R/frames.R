# Long-format views of ensemble results, for ggplot2 and dplyr: one row per
# output time and species (statistics), per realization, output time and
# species (trajectories), per bin (histograms) or per output time, species
# and probability (quantiles).  'species' is a factor in the model's order;
# realizations are numbered from 1 (realization i is the one of index i - 1,
# whose file is trajectory<i - 1>.txt).

frame_kinds <- c("stats", "trajectories", "histograms", "quantiles")

#' Ensemble results in long format
#'
#' @description
#' The statistics, trajectories, histograms or quantiles of an ensemble or
#' tau-leaping run as one long data frame, the shape that ggplot2 and dplyr work
#' with.
#' @param x a result of \code{\link{vx_ensemble}}, \code{\link{vx_tau_leaping}},
#' \code{\link{vx_combine}} or \code{\link{vx_read_results}}.
#' @param row.names,optional unused; the rows are numbered from 1.
#' @param what which results: \code{"stats"} (the default),
#' \code{"trajectories"}, \code{"histograms"} or \code{"quantiles"}.
#' @param probs for \code{"quantiles"}, the probabilities (between 0 and 1).
#' @param ... unused.
#' @return
#' In every frame \code{species} is a factor whose levels are the species in
#' model order (then the observables), so that legends and facets follow the
#' model.
#'
#' For \code{"stats"}: columns \code{time}, \code{species}, \code{mean} and
#' \code{sd} (the square root of the sample variance), one row per output time
#' and species, ordered by time and then by species.
#'
#' For \code{"trajectories"}: columns \code{realization} (numbered from 1:
#' realization \code{i} is the one of index \code{i - 1}, as in
#' \code{x$trajectories} and in the file \file{trajectory<i - 1>.txt}),
#' \code{time}, \code{species} and \code{value}, ordered by realization, time and
#' species.  Results combined from several seeds have a first column
#' \code{seed}, and realizations are numbered within each seed.
#'
#' For \code{"histograms"}: columns \code{time}, \code{species}, \code{lower},
#' \code{upper} and \code{count}, one row per bin (bins cover
#' \code{[lower, upper)}).
#'
#' For \code{"quantiles"}: columns \code{time}, \code{species}, \code{prob} and
#' \code{quantile}, ordered by time, species and probability.  They come from
#' the histograms when the run kept them (exactly the empirical quantiles while
#' the bins have width 1; within a wider bin the counts are taken as spread
#' evenly over its whole numbers), else from the kept trajectories, as
#' \code{quantile(type = 1)} gives them.  A run that kept neither is refused.
#'
#' An error (of class \code{vx_settings_error}) names the kind of result when
#' the run did not keep it.  The wide frames stay in the result
#' (\code{x$means}, \code{x$variances}, \code{x$trajectories},
#' \code{x$histograms}).
#' @seealso
#' \code{\link{vx_ensemble}}, \code{\link{vx_combine}}, \code{\link{plot.vx_result}},
#' \code{\link{autoplot.vx_result}}.
#' @examples
#' res <- vx_ensemble(vx_immigration_death(), end_time = 2, realizations = 20,
#'                    intervals = 4, keep = c("stats", "trajectories"),
#'                    threads = 1, seed = 3, quiet = TRUE)
#' head(as.data.frame(res))
#' head(as.data.frame(res, what = "trajectories"))
#' head(as.data.frame(res, what = "quantiles", probs = c(0.1, 0.9)))
#' @method as.data.frame vx_result
#' @export
as.data.frame.vx_result <- function(x, row.names = NULL, optional = FALSE,
                                    what = c("stats", "trajectories", "histograms", "quantiles"),
                                    probs = c(0.05, 0.5, 0.95), ...) {
  call <- quote(as.data.frame())
  if (!is.character(what) || length(what) == 0L || anyNA(what)) {
    vx_abort("'what' must be \"stats\", \"trajectories\", \"histograms\" or \"quantiles\"", "vx_settings_error",
             call = call)
  }
  if (identical(what, frame_kinds)) what <- "stats"
  if (length(what) != 1L || !what %in% frame_kinds) {
    vx_abort("'what' must be \"stats\", \"trajectories\", \"histograms\" or \"quantiles\"", "vx_settings_error",
             call = call)
  }
  species <- x$species
  as_species <- function(s) factor(s, levels = species)
  if (what == "quantiles") return(quantile_frame(x, probs, call))
  kind <- c(stats = "statistics (keep = \"stats\")", trajectories = "trajectories (keep = \"trajectories\")",
            histograms = "histograms (keep = \"histograms\")")[[what]]
  source <- switch(what, stats = x$means, trajectories = x$trajectories, histograms = x$histograms)
  if (is.null(source)) vx_abort(sprintf("the run kept no %s", kind), "vx_settings_error", call = call)
  if (what == "histograms") {
    out <- source[, c("time", "species", "lower", "upper", "count")]
    out$species <- as_species(out$species)
    rownames(out) <- NULL
    return(out)
  }
  if (what == "stats") {
    n <- nrow(x$means)
    variances <- as.matrix(x$variances[, species, drop = FALSE])
    out <- data.frame(time = rep(x$means$time, times = length(species)),
                      species = as_species(rep(species, each = n)),
                      mean = as.vector(as.matrix(x$means[, species, drop = FALSE])),
                      sd = sqrt(as.vector(variances)))
    out <- out[order(out$time, as.integer(out$species)), , drop = FALSE]
    rownames(out) <- NULL
    return(out)
  }
  tr <- x$trajectories
  n <- nrow(tr)
  out <- data.frame(realization = rep(as.integer(tr$realization + 1), times = length(species)),
                    time = rep(tr$time, times = length(species)),
                    species = as_species(rep(species, each = n)),
                    value = as.vector(as.matrix(tr[, species, drop = FALSE])))
  if ("seed" %in% names(tr)) {
    # combined results of several seeds: realizations are numbered per seed
    seeds <- unique(tr$seed)
    out <- cbind(seed = rep(tr$seed, times = length(species)), out)
    o <- order(match(out$seed, seeds), out$realization, out$time, as.integer(out$species))
  } else {
    o <- order(out$realization, out$time, as.integer(out$species))
  }
  out <- out[o, , drop = FALSE]
  rownames(out) <- NULL
  out
}

# Quantiles of every species at every output time: from the histograms when
# the run kept them (exact with bins of width 1, else spread evenly within a
# bin), else from the kept trajectories (as quantile(type = 1)).
quantile_frame <- function(x, probs, call) {
  if (!is.numeric(probs) || length(probs) == 0L || anyNA(probs) || any(probs < 0 | probs > 1)) {
    vx_abort("'probs' must be probabilities between 0 and 1", "vx_settings_error", call = call)
  }
  probs <- as.numeric(probs)
  species <- x$species
  from_histograms <- !is.null(x$histograms) && nrow(x$histograms) > 0L
  if (!from_histograms && (is.null(x$trajectories) || nrow(x$trajectories) == 0L)) {
    vx_abort("quantiles need the histograms (keep = \"histograms\") or the trajectories (keep = \"trajectories\") of the run; it kept neither",
             "vx_settings_error", call = call)
  }
  parts <- lapply(species, function(s) {
    q <- if (from_histograms) histogram_quantiles(x$histograms, s, probs)
         else trajectory_quantiles(x$trajectories, s, probs)
    k <- length(q$time)
    data.frame(time = rep(q$time, times = length(probs)), species = rep(s, k * length(probs)),
               prob = rep(probs, each = k), quantile = as.vector(q$quantiles))
  })
  out <- do.call(rbind, parts)
  out$species <- factor(out$species, levels = species)
  out <- out[order(out$time, as.integer(out$species), match(out$prob, probs)), , drop = FALSE]
  rownames(out) <- NULL
  out
}
