# ggplot2 views of run results and single trajectories.  ggplot2 is
# suggested, not imported: the methods for its generics autoplot() and
# fortify() are registered when ggplot2 is loaded (see .onLoad()).  fortify()
# returns exactly the data autoplot() draws.

# column names that ggplot2's aesthetics read from the data
utils::globalVariables(c("time", "value", "mean", "lower", "upper", "count", "species", "realization", "values"))

plot_kinds <- c("means", "trajectories", "histogram")

# The data of one kind of plot of a result.
#   means:        time, species, mean, lower, upper (quantiles 'probs' from the
#                 histograms or trajectories, else mean -/+ one standard
#                 deviation, never below 0), band ("quantiles" or "sd")
#   trajectories: as.data.frame(x, what = "trajectories")
#   histogram:    the bins at one output time (by default the last)
plot_data <- function(x, what, species, probs, time, call) {
  fail <- function(message) vx_abort(message, "vx_settings_error", call = call)
  available <- c(means = !is.null(x$means) && nrow(x$means) > 0L,
                 trajectories = !is.null(x$trajectories) && nrow(x$trajectories) > 0L,
                 histogram = !is.null(x$histograms) && nrow(x$histograms) > 0L)
  if (is.null(what)) {
    if (!any(available)) fail("the results hold nothing to plot")
    what <- names(available)[available][1L]
  }
  if (!is.character(what) || length(what) != 1L || !what %in% plot_kinds) {
    fail("'what' must be \"means\", \"trajectories\" or \"histogram\"")
  }
  if (!available[[what]]) {
    kind <- c(means = "statistics (keep = \"stats\")", trajectories = "trajectories (keep = \"trajectories\")",
              histogram = "histograms (keep = \"histograms\")")[[what]]
    fail(sprintf("the run kept no %s", kind))
  }
  if (!is.null(species)) {
    if (!is.character(species) || length(species) == 0L || anyNA(species)) fail("'species' must name one or more species")
    unknown <- setdiff(species, x$species)
    if (length(unknown)) {
      fail(sprintf("species %s %s not in the results (they hold %s)%s", quoted_list(unknown),
                   if (length(unknown) == 1L) "is" else "are", paste(x$species, collapse = ", "),
                   did_you_mean(unknown, x$species)))
    }
  }
  keep_species <- function(d) {
    if (!is.null(species)) d <- d[d$species %in% species, , drop = FALSE]
    rownames(d) <- NULL
    d
  }
  if (what == "trajectories") return(keep_species(as.data.frame(x, what = "trajectories")))
  if (what == "histogram") {
    h <- as.data.frame(x, what = "histograms")
    times <- unique(h$time)
    if (is.null(time)) {
      at <- max(times)
    } else {
      if (!is.numeric(time) || length(time) != 1L || !is.finite(time)) fail("'time' must be a single finite number")
      at <- times[which.min(abs(times - time))]
    }
    return(keep_species(h[h$time == at, , drop = FALSE]))
  }
  stats <- as.data.frame(x, what = "stats")
  if (available[["histogram"]] || available[["trajectories"]]) {
    if (!is.numeric(probs) || length(probs) != 2L || anyNA(probs) || any(probs < 0 | probs > 1) ||
        probs[1L] >= probs[2L]) {
      fail("'probs' must be two increasing probabilities between 0 and 1")
    }
    q <- as.data.frame(x, what = "quantiles", probs = probs)
    lower <- q[q$prob == probs[1L], , drop = FALSE]
    upper <- q[q$prob == probs[2L], , drop = FALSE]
    # both ordered by time and species, as the statistics are
    out <- data.frame(stats[c("time", "species", "mean")], lower = lower$quantile, upper = upper$quantile,
                      band = "quantiles")
  } else {
    out <- data.frame(stats[c("time", "species", "mean")], lower = pmax(stats$mean - stats$sd, 0),
                      upper = stats$mean + stats$sd, band = "sd")
  }
  keep_species(out)
}

#' ggplot2 plots of results and single trajectories
#'
#' @description
#' Methods for the \pkg{ggplot2} generics \code{autoplot()} and
#' \code{fortify()} (registered when ggplot2 is loaded; ggplot2 is suggested,
#' not required).  \code{autoplot()} draws the means of a run with a band of
#' quantiles, its kept trajectories, or its histograms at one output time, and
#' a single trajectory as steps, and the means of every point of a
#' \code{\link{vx_sweep}}, a line per point; \code{fortify()} returns exactly the data
#' frame the plot draws, to build other plots from.
#' @param object,model a result of \code{\link{vx_ensemble}},
#' \code{\link{vx_tau_leaping}}, \code{\link{vx_combine}} or
#' \code{\link{vx_read_results}}, a single trajectory of
#' \code{\link{vx_single}}, or a sweep of \code{\link{vx_sweep}}.
#' @param data unused (part of the generic).
#' @param what \code{"means"} (the mean of every species with a ribbon),
#' \code{"trajectories"} (every kept realization) or \code{"histogram"}
#' (the bins at one output time, a panel per species).  By default the
#' first the run kept, in this order.
#' @param species the species to show; by default all.
#' @param probs the two probabilities of the ribbon around the means.  The
#' quantiles come from the histograms or the trajectories (see
#' \code{\link[=as.data.frame.vx_result]{as.data.frame}(x, what =
#' "quantiles")}); a run that kept neither gets a ribbon of one standard
#' deviation around the mean instead (never below 0).
#' @param time for \code{"histogram"}, the output time nearest to this one;
#' by default the last.
#' @param ... unused.
#' @return
#' \code{autoplot()}: a ggplot object.  \code{fortify()}: for the means, the
#' columns \code{time}, \code{species}, \code{mean}, \code{lower},
#' \code{upper} and \code{band} (\code{"quantiles"} or \code{"sd"}); for
#' trajectories and histograms, the long frames of
#' \code{\link{as.data.frame.vx_result}} (the histogram rows of the chosen
#' time); for a single trajectory, \code{time}, \code{species} and
#' \code{value}; for a sweep, \code{\link[=as.data.frame.vx_sweep]{as.data.frame}()}
#' of its statistics with a factor \code{values} naming each point by its
#' values.  \code{species} is a factor in model order.
#' @seealso
#' \code{\link{plot.vx_result}} for the same plots in base graphics.
#' @examples
#' res <- vx_ensemble(vx_immigration_death(), end_time = 5, realizations = 100,
#'                    intervals = 20, keep = c("stats", "histograms"),
#'                    threads = 1, seed = 1, quiet = TRUE)
#'
#' if (requireNamespace("ggplot2", quietly = TRUE)) {
#'   head(ggplot2::fortify(res))
#'   ggplot2::autoplot(res)
#'   ggplot2::autoplot(res, what = "histogram")
#' }
#' @method autoplot vx_result
autoplot.vx_result <- function(object, what = NULL, species = NULL, probs = c(0.05, 0.95), time = NULL, ...) {
  call <- quote(autoplot())
  data <- plot_data(object, what, species, probs, time, call)
  what <- what %||% (if (!is.null(data$mean)) "means" else if (!is.null(data$realization)) "trajectories"
                     else "histogram")
  title <- result_label(object)
  if (what == "means") {
    subtitle <- if (data$band[1L] == "quantiles") {
      sprintf("mean, %s to %s quantiles", percent_text(probs[1L]), percent_text(probs[2L]))
    } else {
      "mean and one standard deviation"
    }
    p <- ggplot2::ggplot(data, ggplot2::aes(x = time)) +
      ggplot2::geom_ribbon(ggplot2::aes(ymin = lower, ymax = upper, fill = species), alpha = 0.2) +
      ggplot2::geom_line(ggplot2::aes(y = mean, colour = species), linewidth = 1) +
      ggplot2::labs(x = "time", y = "population", title = title, subtitle = subtitle)
  } else if (what == "trajectories") {
    n <- length(unique(data$realization))
    group <- if (is.null(data$seed)) interaction(data$species, data$realization)
             else interaction(data$species, data$seed, data$realization)
    p <- ggplot2::ggplot(data, ggplot2::aes(x = time, y = value, colour = species, group = group)) +
      ggplot2::geom_line(alpha = overlay_alpha(n)) +
      ggplot2::labs(x = "time", y = "population", title = title, subtitle = counted(n, "realization"))
  } else {
    p <- ggplot2::ggplot(data) +
      ggplot2::geom_rect(ggplot2::aes(xmin = lower, xmax = upper, ymin = 0, ymax = count, fill = species),
                         alpha = 0.6) +
      ggplot2::facet_wrap(ggplot2::vars(species), scales = "free") +
      ggplot2::labs(x = "population", y = "realizations", title = title,
                    subtitle = sprintf("at time %s", number_text(data$time[1L])))
  }
  p
}

#' @rdname autoplot.vx_result
#' @method fortify vx_result
fortify.vx_result <- function(model, data, what = NULL, species = NULL, probs = c(0.05, 0.95), time = NULL, ...) {
  plot_data(model, what, species, probs, time, quote(fortify()))
}

# A single trajectory in long form: time, species (a factor in model order),
# value; the populations hold from one time to the next.
single_plot_data <- function(x, species, call) {
  available <- setdiff(names(x), "time")
  if (!is.null(species)) {
    if (!is.character(species) || length(species) == 0L || anyNA(species) || !all(species %in% available)) {
      unknown <- setdiff(species, available)
      vx_abort(sprintf("'species' must name species of the trajectory (%s)%s", paste(available, collapse = ", "),
                       did_you_mean(unknown, available)), "vx_settings_error", call = call)
    }
  } else {
    species <- available
  }
  n <- nrow(x)
  data.frame(time = rep(x$time, times = length(species)),
             species = factor(rep(species, each = n), levels = species),
             value = unlist(lapply(species, function(s) x[[s]]), use.names = FALSE))
}

#' @rdname autoplot.vx_result
#' @method autoplot vx_single
autoplot.vx_single <- function(object, species = NULL, ...) {
  data <- single_plot_data(object, species, quote(autoplot()))
  info <- single_info(object)
  title <- if (is.null(info$model) || is.na(info$model)) NULL else info$model
  ggplot2::ggplot(data, ggplot2::aes(x = time, y = value, colour = species)) +
    ggplot2::geom_step() +
    ggplot2::labs(x = "time", y = "population", title = title, subtitle = "single trajectory")
}

#' @rdname autoplot.vx_result
#' @method fortify vx_single
fortify.vx_single <- function(model, data, species = NULL, ...) {
  single_plot_data(model, species, quote(fortify()))
}

# The means of every point of a sweep: as.data.frame(x) with a factor
# 'values' that names each point by its values ("k = 2, mu = 1").
sweep_plot_data <- function(x, species, call) {
  data <- as.data.frame(x, what = "stats")
  if (!is.null(species)) {
    known <- levels(data$species)
    if (!is.character(species) || length(species) == 0L || anyNA(species) || !all(species %in% known)) {
      vx_abort(sprintf("'species' must name species of the sweep's results (%s)%s", paste(known, collapse = ", "),
                       did_you_mean(setdiff(species, known), known)), "vx_settings_error", call = call)
    }
    data <- data[data$species %in% species, , drop = FALSE]
    rownames(data) <- NULL
  }
  p <- x$parameters
  labels <- vapply(seq_len(nrow(p)), function(i) {
    paste(names(p), vapply(p[i, , drop = FALSE], function(v) format(v[[1L]]), ""), sep = " = ", collapse = ", ")
  }, "")
  data$values <- factor(labels[data$point], levels = unique(labels))
  data
}

#' @rdname autoplot.vx_result
#' @method autoplot vx_sweep
autoplot.vx_sweep <- function(object, species = NULL, ...) {
  data <- sweep_plot_data(object, species, quote(autoplot()))
  title <- if (is.na(object$model$name)) NULL else object$model$name
  ggplot2::ggplot(data, ggplot2::aes(x = time, y = mean, colour = values)) +
    ggplot2::geom_line() +
    ggplot2::facet_wrap(ggplot2::vars(species), scales = "free_y") +
    ggplot2::labs(x = "time", y = "mean population", colour = NULL, title = title,
                  subtitle = sprintf("means of %s", counted(nrow(object$parameters), "point")))
}

#' @rdname autoplot.vx_result
#' @method fortify vx_sweep
fortify.vx_sweep <- function(model, data, species = NULL, ...) {
  sweep_plot_data(model, species, quote(fortify()))
}

# ---- registration ------------------------------------------------------------

# Registers 'method' for the generic 'generic' of package 'package' now when
# that package is loaded, else when it loads.
register_s3_method <- function(package, generic, class, method) {
  register <- function(...) {
    registerS3method(generic, class, method, envir = asNamespace(package))
  }
  if (isNamespaceLoaded(package)) register()
  setHook(packageEvent(package, "onLoad"), register)
  invisible()
}

.onLoad <- function(libname, pkgname) {
  register_s3_method("ggplot2", "autoplot", "vx_result", autoplot.vx_result)
  register_s3_method("ggplot2", "autoplot", "vx_single", autoplot.vx_single)
  register_s3_method("ggplot2", "fortify", "vx_result", fortify.vx_result)
  register_s3_method("ggplot2", "fortify", "vx_single", fortify.vx_single)
  register_s3_method("ggplot2", "autoplot", "vx_sweep", autoplot.vx_sweep)
  register_s3_method("ggplot2", "fortify", "vx_sweep", fortify.vx_sweep)
  invisible()
}
