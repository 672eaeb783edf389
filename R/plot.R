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

plot.vx_result <- function(x, what = NULL, species = NULL, time = NULL, realizations = NULL,
                           col = NULL, legend = "topright", main = NULL, ...) {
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
         means = plot_means(x, species, col, legend, main, ...),
         trajectories = plot_trajectories(x, species, realizations, col, legend, main, ...),
         histogram = plot_histogram(x, species, time, col, main, ...))
  invisible(x)
}

plot_means <- function(x, species, col, legend, main, ...) {
  species <- choose_species(species, names(x$means)[-1L])
  col <- choose_colours(col, length(species))
  t <- x$means$time
  mean <- as.matrix(x$means[species])
  sd <- sqrt(pmax(as.matrix(x$variances[species]), 0))
  # populations are never negative, so the band stops at zero
  lower <- pmax(mean - sd, 0)
  upper <- mean + sd
  plot_frame(range(t), range(0, lower, upper, finite = TRUE), "time", "population",
             main %||% result_label(x) %||% "Ensemble means", ...)
  graphics::mtext(expression("mean" %+-% "1 standard deviation"), side = 3, line = 0.25, cex = 0.8)
  for (i in seq_along(species)) {
    graphics::polygon(c(t, rev(t)), c(lower[, i], rev(upper[, i])),
                      col = grDevices::adjustcolor(col[i], alpha.f = 0.25), border = NA)
  }
  for (i in seq_along(species)) graphics::lines(t, mean[, i], col = col[i], lwd = 2)
  add_legend(legend, species, col, lwd = 2)
}

plot_trajectories <- function(x, species, realizations, col, legend, main, ...) {
  tr <- x$trajectories
  species <- choose_species(species, names(tr)[-(1:2)])
  col <- choose_colours(col, length(species))
  available <- unique(tr$realization)
  if (is.null(realizations)) {
    realizations <- available
  } else {
    if (!is.numeric(realizations) || anyNA(realizations) || length(realizations) == 0L) {
      stop("'realizations' must be numbers of kept realizations (counted from 0)", call. = FALSE)
    }
    missing <- setdiff(realizations, available)
    if (length(missing) > 0L) {
      stop(sprintf("realization %s was not kept (the kept ones are %s to %s)", number_text(missing[1L]),
                   number_text(min(available)), number_text(max(available))), call. = FALSE)
    }
  }
  tr <- tr[tr$realization %in% realizations, , drop = FALSE]
  n <- length(unique(tr$realization))
  # many overlaid lines: lighter, so that their density shows
  alpha <- if (n <= 1L) 1 else max(0.15, min(0.8, 3 / sqrt(n)))
  plot_frame(range(tr$time), range(0, unlist(tr[species]), finite = TRUE), "time", "population",
             main %||% result_label(x) %||% "Trajectories", ...)
  graphics::mtext(sprintf("%d realization%s", n, if (n == 1L) "" else "s"), side = 3, line = 0.25, cex = 0.8)
  for (r in unique(tr$realization)) {
    one <- tr[tr$realization == r, , drop = FALSE]
    for (i in seq_along(species)) {
      graphics::lines(one$time, one[[species[i]]], col = grDevices::adjustcolor(col[i], alpha.f = alpha))
    }
  }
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

plot.vx_single <- function(x, species = NULL, col = NULL, legend = "topright", main = NULL, ...) {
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
}
