# Base-graphics plots of run results and single trajectories.

# Opens the plot region; arguments given in '...' (xlim, ylim, log, ...) win
# over the defaults computed here.
plot_frame <- function(xlim, ylim, xlab, ylab, main, ...) {
  args <- list(...)
  defaults <- list(xlim = xlim, ylim = ylim, xlab = xlab, ylab = ylab, main = main)
  for (name in names(defaults)) if (is.null(args[[name]])) args[[name]] <- defaults[[name]]
  do.call(graphics::plot, c(list(x = NA, y = NA, type = "n"), args))
}

choose_species <- function(species, available) {
  if (is.null(species)) return(available)
  if (!is.character(species) || length(species) == 0L || anyNA(species)) {
    stop("'species' must name one or more species", call. = FALSE)
  }
  unknown <- setdiff(species, available)
  if (length(unknown) > 0L) {
    stop(sprintf("species '%s' is not in the results (they hold %s)", unknown[1L],
                 paste(available, collapse = ", ")), call. = FALSE)
  }
  species
}

choose_colours <- function(col, n) {
  if (is.null(col)) return(vx_colours(n))
  rep_len(col, n)
}

add_legend <- function(legend, labels, col, ...) {
  if (is.null(legend) || identical(legend, FALSE) || length(labels) == 0L) return(invisible())
  graphics::legend(legend, legend = labels, col = col, bty = "n", ...)
}

result_label <- function(x) {
  model <- if (!is.null(x$model)) x$model$name else x$model_name
  if (is.null(model) || is.na(model)) NULL else model
}

#' Plot simulation results
#'
#' @description
#' Base-graphics plots of an ensemble result (means with a band of quantiles or
#' of one standard deviation and kept trajectories overlaid on them, the
#' trajectories alone, or the histogram of one species at one time) and of a
#' single trajectory (a step plot).
#' @param x a result of \code{\link{vx_ensemble}}, \code{\link{vx_tau_leaping}}
#' or \code{\link{vx_read_results}}; or of \code{\link{vx_single}} or
#' \code{\link{vx_read_single}}.
#' @param what \code{"means"}, \code{"trajectories"} or \code{"histogram"}.
#' By default the first of these that the run kept.
#' @param species names of the species to draw, by default all; a histogram
#' shows one species, by default the first.
#' @param time for a histogram, the output time nearest to which it is shown;
#' by default the end time.
#' @param realizations for trajectories, the realizations to draw (counted from
#' 0); by default all that were kept.  For means, the kept realizations to
#' overlay; by default as many as \code{overlay} says.
#' @param col colours, one per species; by default distinct colours that stay
#' readable on white.
#' @param legend position of the legend, as for
#' \code{\link[graphics]{legend}}; \code{NULL} for none.
#' @param main title; by default the name of the network.
#' @param band for means, the band drawn around them: \code{"quantiles"} (from
#' the quantile \code{probs[1]} to \code{probs[2]} of the realizations at every
#' output time), \code{"sd"} (one standard deviation above and below the mean)
#' or \code{"none"}.  By default \code{"quantiles"} when the run kept
#' histograms, else \code{"sd"}.
#' @param probs two increasing probabilities, the lower and upper edge of a band
#' of quantiles.
#' @param overlay for means, the number of kept trajectories drawn under them
#' (the first ones kept), \code{TRUE} for all or \code{FALSE} for none.  By
#' default up to 20, when the run kept trajectories.
#' @param ... further graphical parameters for the plot region, such as
#' \code{xlim}, \code{ylim} or \code{log}.
#' @details
#' Where the realizations split between states (a bistable network such as
#' \code{\link{vx_schlogl}}), the mean lies where hardly any realization is, and
#' a band of one standard deviation says little; a band of quantiles and
#' overlaid trajectories show the split.
#'
#' A band of quantiles comes from the histograms, or from the kept trajectories
#' when the run kept no histograms.  Populations are whole numbers, and the
#' quantile is the smallest population that at least the given share of the
#' realizations does not exceed (as \code{quantile(type = 1)}); where a
#' histogram bin is wider than 1, its realizations are taken as spread evenly
#' over the populations it holds, so the edges are exact only with bins of
#' width 1 (see \code{bins} in \code{\link{vx_ensemble}}).  A band of one
#' standard deviation stops at zero, as populations are never negative.  Trajectories are drawn
#' lighter the more of them there are, so that their density shows.  Histogram
#' bars span the bin edges the simulator chose.
#' @return
#' \code{x}, invisibly.
#' @seealso
#' \code{\link{vx_ensemble}} and \code{\link{vx_tau_leaping}} (their
#' \code{keep} and \code{bins} arguments decide what can be drawn),
#' \code{\link{vx_single}}, \code{\link{vx_read_results}},
#' \code{\link{as.data.frame.vx_result}} for the numbers behind the plots.
#' @examples
#' set.seed(2)
#' r <- vx_ensemble(vx_lotka_volterra(prey = 100, predator = 100, birth = 1,
#'                                    predation = 0.01, death = 1),
#'                  end_time = 10, realizations = 20, intervals = 100,
#'                  keep = c("stats", "trajectories", "histograms"),
#'                  threads = 2, quiet = TRUE)
#' plot(r)
#' plot(r, band = "sd", overlay = FALSE)
#' plot(r, probs = c(0.25, 0.75), overlay = 5)
#' plot(r, what = "trajectories", realizations = 0:4)
#' plot(r, what = "histogram", species = "prey", time = 5)
#'
#' plot(vx_single(vx_immigration_death(), end_time = 5, quiet = TRUE))
#' @method plot vx_result
#' @export
plot.vx_result <- function(x, what = NULL, species = NULL, time = NULL, realizations = NULL,
                           col = NULL, legend = "topright", main = NULL, band = NULL,
                           probs = c(0.05, 0.95), overlay = NULL, ...) {
  # every refusal here is a settings error of this package
  with_error_class({
    available <- c(means = !is.null(x$means) && nrow(x$means) > 0L,
                   trajectories = !is.null(x$trajectories) && nrow(x$trajectories) > 0L,
                   histogram = !is.null(x$histograms) && nrow(x$histograms) > 0L)
    if (is.null(what)) {
      if (!any(available)) stop("the results hold nothing to plot", call. = FALSE)
      what <- names(available)[available][1L]
    }
    if (!is.character(what) || length(what) != 1L || !what %in% names(available)) {
      stop("'what' must be \"means\", \"trajectories\" or \"histogram\"", call. = FALSE)
    }
    if (!available[[what]]) {
      kind <- c(means = "statistics (keep = \"stats\")", trajectories = "trajectories (keep = \"trajectories\")",
                histogram = "histograms (keep = \"histograms\")")[[what]]
      stop(sprintf("the run kept no %s", kind), call. = FALSE)
    }
    switch(what,
           means = plot_means(x, species, realizations, col, legend, main, band, probs, overlay, ...),
           trajectories = plot_trajectories(x, species, realizations, col, legend, main, ...),
           histogram = plot_histogram(x, species, time, col, main, ...))
    invisible(x)
  }, "vx_settings_error")
}

# Which band the means get: quantiles where the run kept histograms (or
# trajectories), otherwise one standard deviation.
choose_band <- function(band, x) {
  if (is.null(band)) {
    return(if (!is.null(x$histograms) && nrow(x$histograms) > 0L) "quantiles" else "sd")
  }
  if (!is.character(band) || length(band) != 1L || !band %in% c("quantiles", "sd", "none")) {
    stop("'band' must be \"quantiles\", \"sd\" or \"none\"", call. = FALSE)
  }
  band
}

check_probs <- function(probs) {
  if (!is.numeric(probs) || length(probs) != 2L || anyNA(probs) || any(probs < 0 | probs > 1) ||
      probs[1L] >= probs[2L]) {
    stop("'probs' must be two increasing probabilities between 0 and 1", call. = FALSE)
  }
  as.numeric(probs)
}

# Index (1 to n) of the order statistic that is the p-quantile of n values,
# the inverse of the empirical distribution function (as quantile(type = 1)).
order_statistic <- function(n, p) {
  np <- n * p
  j <- floor(np + 4 * .Machine$double.eps)
  pmin(pmax(j + (np > j), 1), n)
}

# Quantiles of one species' population at every output time from its
# histograms: a matrix with one row per time and one column per probability.
# Populations are whole numbers, so a bin [lower, upper) holds the integers
# lower to upper - 1; the counts of a wider bin are taken as spread evenly
# over them.  With bins of width 1 the result is exactly the empirical
# quantile of the realizations.
histogram_quantiles <- function(h, species, probs) {
  h <- h[h$species == species, , drop = FALSE]
  h <- h[order(h$time_index, h$lower), , drop = FALSE]
  groups <- split(seq_len(nrow(h)), h$time_index)
  out <- matrix(NA_real_, length(groups), length(probs))
  for (g in seq_along(groups)) {
    rows <- groups[[g]]
    counts <- h$count[rows]
    cumulative <- cumsum(counts)
    n <- cumulative[length(cumulative)]
    if (n <= 0) next
    for (j in seq_along(probs)) {
      k <- order_statistic(n, probs[j])
      bin <- which(cumulative >= k)[1L]
      before <- if (bin > 1L) cumulative[bin - 1L] else 0
      width <- h$upper[rows[bin]] - h$lower[rows[bin]]
      out[g, j] <- h$lower[rows[bin]] + ceiling((k - before) / counts[bin] * width) - 1
    }
  }
  list(time = h$time[vapply(groups, `[`, integer(1), 1L)], quantiles = out)
}

# The same from kept trajectories, which are recorded at the output times.
trajectory_quantiles <- function(tr, species, probs) {
  groups <- split(tr[[species]], tr$time)
  out <- t(vapply(groups, function(v) {
    v <- sort(v)
    v[order_statistic(length(v), probs)]
  }, numeric(length(probs))))
  list(time = as.numeric(names(groups)), quantiles = unname(out))
}

band_limits <- function(x, band, species, probs, mean) {
  if (band == "sd") {
    if (is.null(x$variances)) stop("the run kept no variances for a band of one standard deviation", call. = FALSE)
    sd <- sqrt(pmax(as.matrix(x$variances[species]), 0))
    # populations are never negative, so the band stops at zero
    return(list(time = x$means$time, lower = pmax(mean - sd, 0), upper = mean + sd))
  }
  from_histograms <- !is.null(x$histograms) && nrow(x$histograms) > 0L
  if (!from_histograms && (is.null(x$trajectories) || nrow(x$trajectories) == 0L)) {
    stop("a band of quantiles needs the histograms (keep = \"histograms\") or trajectories", call. = FALSE)
  }
  q <- lapply(species, function(s) {
    if (from_histograms) histogram_quantiles(x$histograms, s, probs) else trajectory_quantiles(x$trajectories, s, probs)
  })
  list(time = q[[1L]]$time,
       lower = vapply(q, function(e) e$quantiles[, 1L], numeric(length(q[[1L]]$time))),
       upper = vapply(q, function(e) e$quantiles[, 2L], numeric(length(q[[1L]]$time))))
}

percent_text <- function(p) paste0(signif(100 * p, 3), "%")

# The kept realizations drawn under the means: those named, else the first
# 'overlay' (by default up to 20) of the kept ones.
overlay_realizations <- function(x, realizations, overlay) {
  kept <- if (is.null(x$trajectories)) integer(0) else unique(x$trajectories$realization)
  if (!is.null(realizations)) return(check_realizations(realizations, kept))
  if (is.null(overlay)) return(utils::head(kept, 20L))
  if (isFALSE(overlay)) return(integer(0))
  if (isTRUE(overlay)) return(kept)
  n <- check_count(overlay, "overlay")
  if (n > 0L && length(kept) == 0L) {
    stop("the run kept no trajectories (keep = \"trajectories\") to overlay", call. = FALSE)
  }
  utils::head(kept, n)
}

check_realizations <- function(realizations, available) {
  if (!is.numeric(realizations) || anyNA(realizations) || length(realizations) == 0L) {
    stop("'realizations' must be numbers of kept realizations (counted from 0)", call. = FALSE)
  }
  if (length(available) == 0L) stop("the run kept no trajectories (keep = \"trajectories\")", call. = FALSE)
  missing <- setdiff(realizations, available)
  if (length(missing) > 0L) {
    stop(sprintf("realization %s was not kept (the kept ones are %s to %s)", number_text(missing[1L]),
                 number_text(min(available)), number_text(max(available))), call. = FALSE)
  }
  realizations
}

# Overlaid lines get lighter the more there are, so that their density shows.
overlay_alpha <- function(n, most = 0.8) if (n <= 1L) most else max(0.15, min(most, 3 / sqrt(n)))

# One line per realization; combined results of several seeds repeat
# realization indices, one per seed.
trajectory_key <- function(tr) if ("seed" %in% names(tr)) paste(tr$seed, tr$realization) else tr$realization

# The finite range of the named columns of a frame (and of `also`), column
# by column rather than through one vector of all their values.
column_range <- function(frame, columns, also = NULL) {
  range(also, vapply(columns, function(column) suppressWarnings(range(frame[[column]], finite = TRUE)), numeric(2)),
        finite = TRUE)
}

# The lines of every realization as one vector per column: the rows in
# order of realization (and time within it), a break (NA) where the
# realization changes, so that one call of lines() per species draws them
# all.  One pass over the frame, however many realizations it holds.
trajectory_lines <- function(tr, columns) {
  realization <- trajectory_key(tr)
  rows <- if (is.unsorted(realization)) order(realization, tr$time) else seq_along(realization)
  realization <- realization[rows]
  # position of each row among rows and breaks
  at <- seq_along(rows) + c(0L, cumsum(realization[-1L] != realization[-length(realization)]))
  spaced <- function(values) {
    out <- rep(NA_real_, if (length(at)) at[length(at)] else 0L)
    out[at] <- values[rows]
    out
  }
  list(time = spaced(tr$time), values = lapply(stats::setNames(columns, columns), function(s) spaced(tr[[s]])))
}

draw_trajectories <- function(tr, species, col, alpha, lwd = 1) {
  if (nrow(tr) == 0L) return(invisible())
  paths <- trajectory_lines(tr, species)
  for (i in seq_along(species)) {
    graphics::lines(paths$time, paths$values[[i]], col = grDevices::adjustcolor(col[i], alpha.f = alpha), lwd = lwd)
  }
}

plot_means <- function(x, species, realizations, col, legend, main, band, probs, overlay, ...) {
  species <- choose_species(species, names(x$means)[-1L])
  col <- choose_colours(col, length(species))
  band <- choose_band(band, x)
  if (band == "quantiles") probs <- check_probs(probs)
  t <- x$means$time
  mean <- as.matrix(x$means[species])
  limits <- if (band == "none") NULL else band_limits(x, band, species, probs, mean)
  shown <- overlay_realizations(x, realizations, overlay)
  tr <- if (length(shown) > 0L) x$trajectories[x$trajectories$realization %in% shown, , drop = FALSE] else NULL
  plot_frame(range(t), range(0, mean, limits$lower, limits$upper, if (!is.null(tr)) column_range(tr, species),
                             finite = TRUE),
             "time", "population", main %||% result_label(x) %||% "Ensemble means", ...)
  extra <- if (length(shown) > 0L) sprintf(", %d realization%s", length(shown), if (length(shown) == 1L) "" else "s")
           else ""
  subtitle <- switch(band,
                     quantiles = sprintf("mean, %s to %s quantiles%s", percent_text(probs[1L]),
                                         percent_text(probs[2L]), extra),
                     sd = bquote("mean" %+-% "1 standard deviation" * .(extra)),
                     none = paste0("mean", extra))
  graphics::mtext(subtitle, side = 3, line = 0.25, cex = 0.8)
  if (!is.null(limits)) {
    for (i in seq_along(species)) {
      keep <- is.finite(limits$lower[, i]) & is.finite(limits$upper[, i])
      bt <- limits$time[keep]
      graphics::polygon(c(bt, rev(bt)), c(limits$lower[keep, i], rev(limits$upper[keep, i])),
                        col = grDevices::adjustcolor(col[i], alpha.f = 0.2), border = NA)
    }
  }
  if (!is.null(tr)) draw_trajectories(tr, species, col, overlay_alpha(length(shown), most = 0.4))
  # a white edge keeps the means visible on top of the trajectories
  for (i in seq_along(species)) {
    if (!is.null(tr)) graphics::lines(t, mean[, i], col = "white", lwd = 5)
    graphics::lines(t, mean[, i], col = col[i], lwd = 2.5)
  }
  add_legend(legend, species, col, lwd = 2)
}

plot_trajectories <- function(x, species, realizations, col, legend, main, ...) {
  tr <- x$trajectories
  species <- choose_species(species, setdiff(names(tr), c("seed", "realization", "time")))
  col <- choose_colours(col, length(species))
  if (!is.null(realizations)) {
    realizations <- check_realizations(realizations, unique(tr$realization))
    tr <- tr[tr$realization %in% realizations, , drop = FALSE]
  }
  n <- length(unique(trajectory_key(tr)))
  plot_frame(range(tr$time), column_range(tr, species, 0), "time", "population",
             main %||% result_label(x) %||% "Trajectories", ...)
  graphics::mtext(sprintf("%d realization%s", n, if (n == 1L) "" else "s"), side = 3, line = 0.25, cex = 0.8)
  draw_trajectories(tr, species, col, overlay_alpha(n))
  add_legend(legend, species, col, lwd = 2)
}

plot_histogram <- function(x, species, time, col, main, ...) {
  h <- x$histograms
  all_species <- unique(h$species[order(h$species_index)])
  if (is.null(species)) species <- all_species[1L]
  if (length(species) != 1L) stop("a histogram shows one species: give 'species' as one name", call. = FALSE)
  species <- choose_species(species, all_species)
  h <- h[h$species == species, , drop = FALSE]
  times <- unique(h[, c("time_index", "time")])
  if (is.null(time)) {
    index <- max(times$time_index)
  } else {
    time <- check_number(time, "time")
    index <- times$time_index[which.min(abs(times$time - time))]
  }
  h <- h[h$time_index == index, , drop = FALSE]
  col <- choose_colours(col, 1L)
  occupied <- h[h$count > 0, , drop = FALSE]
  xlim <- if (nrow(occupied) > 0L) range(occupied$lower, occupied$upper) else range(h$lower, h$upper)
  plot_frame(xlim, c(0, max(1, h$count)), sprintf("population of %s", species), "realizations",
             main %||% sprintf("%s at time %s", species, number_text(h$time[1L])), ...)
  if (!is.null(result_label(x))) graphics::mtext(result_label(x), side = 3, line = 0.25, cex = 0.8)
  graphics::rect(h$lower, 0, h$upper, h$count, col = grDevices::adjustcolor(col, alpha.f = 0.6), border = col)
}

#' @rdname plot.vx_result
#' @method plot vx_single
#' @export
plot.vx_single <- function(x, species = NULL, col = NULL, legend = "topright", main = NULL, ...) {
  # every refusal here is a settings error of this package
  with_error_class({
    species <- choose_species(species, setdiff(names(x), "time"))
    col <- choose_colours(col, length(species))
    info <- single_info(x)
    label <- if (is.null(info$model) || is.na(info$model)) "Single trajectory" else info$model
    values <- unlist(as.data.frame(x)[species], use.names = FALSE)
    xlim <- if (nrow(x) > 0L) range(x$time) else c(0, 1)
    plot_frame(xlim, range(0, values, finite = TRUE), "time", "population", main %||% label, ...)
    for (i in seq_along(species)) graphics::lines(x$time, x[[species[i]]], type = "s", col = col[i], lwd = 1.5)
    add_legend(legend, species, col, lwd = 2)
    invisible(x)
  }, "vx_settings_error")
}
