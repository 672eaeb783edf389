# print() and summary() for run results and single trajectories.

run_title <- function(x) {
  kind <- switch(if (is.na(x$run)) "" else x$run,
                 "ensemble" = "ensemble run",
                 "tau-leaping" = "tau-leaping run",
                 "results")
  model <- if (!is.null(x$model)) x$model$name else x$model_name
  if (is.null(model) || is.na(model)) sprintf("Vexmora2R %s", kind)
  else sprintf("Vexmora2R %s: %s", kind, model)
}

show_value <- function(x) {
  if (is.null(x) || length(x) == 0L || is.na(x)) "unknown" else number_text(x)
}

run_header <- function(x) {
  s <- x$settings
  kept <- c(stats = "statistics", trajectories = "trajectories",
            histograms = sprintf("histograms (%s bins)", show_value(s$bins)),
            events = sprintf("event times (%s firings)", show_value(nrow(x$events))))[s$keep]
  lines <- c(method = method_text(x),
             species = paste(x$species, collapse = ", "),
             `end time` = sprintf("%s (%s)", show_value(s$end_time),
                                  if (is.na(s$intervals)) "output times unknown"
                                  else if (s$intervals == 0) "1 output time"
                                  else sprintf("%s output times", number_text(s$intervals + 1))),
             realizations = show_value(s$realizations),
             seed = paste(vapply(x$seed %||% NA_real_, show_value, ""), collapse = ", "),
             threads = threads_text(s$threads, x$threads_requested))
  if (identical(x$run, "tau-leaping") || !is.na(s$epsilon)) {
    lines <- c(lines, epsilon = show_value(s$epsilon), threshold = show_value(s$threshold))
  }
  if (identical(x$method, "hybrid")) lines <- c(lines, continuous = continuous_text(s))
  if (!is.null(s$stiff)) lines <- c(lines, integrator = if (isTRUE(s$stiff)) "Rosenbrock 4 (stiff)" else "Dormand-Prince 5(4)")
  lines <- c(lines, kept = if (length(kept)) paste(kept, collapse = ", ") else "nothing",
             directory = x$output_dir)
  c(run_title(x), sprintf("  %s  %s", pad(names(lines)), lines))
}

# The continuous species of a hybrid run, and how they were chosen.
continuous_text <- function(s) {
  if (identical(s$partition, "dynamic")) {
    return(sprintf("dynamic: from %s molecules on while firing %s times per hundredth of the run, discrete again below %s",
                   number_text(hybrid_switching[1L]), number_text(hybrid_switching[3L]),
                   number_text(hybrid_switching[2L])))
  }
  if (length(s$continuous)) paste(s$continuous, collapse = ", ") else "none"
}

# "optimized direct (dense stoichiometry)"; older results may name the method
# as the native code announces it.
method_text <- function(x) {
  names <- method_names(x$method, x$stoichiometry %||% NA_character_)
  if (is.na(names$method)) return("unknown")
  if (is.na(names$stoichiometry)) names$method
  else sprintf("%s (%s stoichiometry)", names$method, names$stoichiometry)
}

# The worker threads the run used; a request of 0 leaves the count to OpenMP.
threads_text <- function(used, requested = NULL) {
  default <- !is.null(requested) && !is.na(requested) && requested == 0
  if (is.null(used) || is.na(used) || used == 0) {
    # older run records hold the request, 0 for the OpenMP default
    return(if (default || identical(as.numeric(used), 0)) "OpenMP default" else "unknown")
  }
  if (default) sprintf("%s (OpenMP default)", number_text(used)) else number_text(used)
}

# The state at the end time per species: from the statistics when kept, from
# the trajectories otherwise, from the histograms (bin midpoints) as a last
# resort.  With trajectories the spread over realizations is added.
end_state <- function(x) {
  species <- x$species
  n <- length(species)
  out <- data.frame(species = species, mean = rep(NA_real_, n), sd = rep(NA_real_, n),
                    min = rep(NA_real_, n), median = rep(NA_real_, n), max = rep(NA_real_, n),
                    stringsAsFactors = FALSE)
  time <- NA_real_
  source <- "none"
  if (!is.null(x$means) && nrow(x$means) > 0L) {
    last <- nrow(x$means)
    time <- x$means$time[last]
    out$mean <- unlist(x$means[last, species], use.names = FALSE)
    out$sd <- sqrt(unlist(x$variances[last, species], use.names = FALSE))
    source <- "statistics"
  }
  if (!is.null(x$trajectories) && nrow(x$trajectories) > 0L) {
    tr <- x$trajectories
    t_end <- max(tr$time)
    at_end <- tr[tr$time == t_end, species, drop = FALSE]
    if (source == "none") {
      time <- t_end
      out$mean <- vapply(at_end, mean, 0)
      out$sd <- vapply(at_end, function(v) if (length(v) > 1L) stats::sd(v) else 0, 0)
      source <- "trajectories"
    }
    out$min <- vapply(at_end, min, 0)
    out$median <- vapply(at_end, stats::median, 0)
    out$max <- vapply(at_end, max, 0)
  }
  if (source == "none" && !is.null(x$histograms) && nrow(x$histograms) > 0L) {
    h <- x$histograms
    h <- h[h$time_index == max(h$time_index), , drop = FALSE]
    time <- h$time[1L]
    for (i in seq_len(n)) {
      hs <- h[h$species == species[i], , drop = FALSE]
      total <- sum(hs$count)
      if (total > 0) {
        mid <- (hs$lower + hs$upper) / 2
        m <- sum(mid * hs$count) / total
        out$mean[i] <- m
        out$sd[i] <- if (total > 1) sqrt(sum(hs$count * (mid - m)^2) / (total - 1)) else 0
        occupied <- hs$count > 0
        out$min[i] <- min(hs$lower[occupied])
        out$max[i] <- max(hs$upper[occupied])
      }
    }
    source <- "histograms"
  }
  list(time = time, source = source, table = out)
}

#' Print and summarise models and results
#'
#' @description
#' \code{print()} shows what was run (model, method, settings, seed, directory)
#' and the state at the end time; \code{summary()} adds the spread over the
#' realizations and, for single trajectories, the range of every species.
#' Printing a model shows its reactions as equations; of a large model only
#' the first, with a count of the rest (as tibbles print).
#' @param x,object a model, a result of an ensemble or tau-leaping run, a
#' single trajectory, or a summary of one of these.
#' @param n for a model, the most species, parameters and reactions shown
#' of each: \code{NULL} (the default) shows all of a part of at most 20 and
#' the first 10 of a longer one, \code{Inf} shows all.  A line counts the
#' entries left out.
#' @param ... not used.
#' @details
#' The state at the end time is the mean and standard deviation over the
#' realizations, from the statistics when they were kept, otherwise from the
#' trajectories, otherwise estimated from the histogram bins.  With
#' trajectories, \code{summary()} also gives the smallest, median and largest
#' population at the end time, and with statistics the largest mean of every
#' species and when it was reached.
#' @return
#' The \code{print()} methods return \code{x} invisibly.
#' \code{summary.vx_result()} returns an object of class
#' \code{"summary.vx_result"} with \code{header} (the lines describing the run),
#' \code{time}, \code{source}, \code{end_state} (a data frame with the columns
#' \code{species}, \code{mean}, \code{sd}, \code{min}, \code{median},
#' \code{max}) and \code{peak}.  \code{summary.vx_single()} returns an object of
#' class \code{"summary.vx_single"} with \code{header}, \code{end_time} and
#' \code{table} (the start, end, smallest and largest population of every
#' species).  \code{as.data.frame()} returns the events as a plain data frame, and so
#' does taking a part of them with \code{[} (as \code{head()} does).
#' @seealso
#' \code{\link{vx_model}}, \code{\link{vx_ensemble}}, \code{\link{vx_single}},
#' \code{\link{vx_read_results}}, \code{\link{plot.vx_result}},
#' \code{\link{as.data.frame.vx_result}}.
#' @examples
#' vx_schlogl()
#'
#' set.seed(4)
#' r <- vx_ensemble(vx_immigration_death(), end_time = 5, realizations = 50,
#'                  keep = c("stats", "trajectories"), threads = 2, quiet = TRUE)
#' r
#' summary(r)
#'
#' s <- vx_single(vx_immigration_death(), end_time = 5, quiet = TRUE)
#' s
#' summary(s)
#' @method print vx_result
#' @export
print.vx_result <- function(x, ...) {
  cat(run_header(x), sep = "\n")
  state <- end_state(x)
  if (state$source != "none") {
    cat(sprintf("\nState at time %s (%s):\n", number_text(state$time), state_note(state$source)))
    print(state$table[, c("species", "mean", "sd")], row.names = FALSE, digits = 6)
  }
  invisible(x)
}

state_note <- function(source) {
  switch(source,
         statistics = "mean and standard deviation over the realizations",
         trajectories = "mean and standard deviation over the kept trajectories",
         histograms = "estimated from the histogram bins")
}

#' @rdname print.vx_result
#' @method summary vx_result
#' @export
summary.vx_result <- function(object, ...) {
  state <- end_state(object)
  structure(list(header = run_header(object), time = state$time, source = state$source,
                 end_state = state$table,
                 peak = mean_peaks(object)),
            class = "summary.vx_result")
}

# Largest mean of every species over the run and the time it is reached.
mean_peaks <- function(x) {
  if (is.null(x$means) || nrow(x$means) == 0L) return(NULL)
  species <- x$species
  at <- vapply(species, function(s) which.max(x$means[[s]]), 1L)
  data.frame(species = species,
             peak_mean = vapply(seq_along(species), function(i) x$means[[species[i]]][at[i]], 0),
             at_time = x$means$time[at],
             stringsAsFactors = FALSE, row.names = NULL)
}

#' @rdname print.vx_result
#' @method print summary.vx_result
#' @export
print.summary.vx_result <- function(x, ...) {
  cat(x$header, sep = "\n")
  if (x$source != "none") {
    cat(sprintf("\nState at time %s (%s):\n", number_text(x$time), state_note(x$source)))
    table <- x$end_state
    if (all(is.na(table$median))) table <- table[, c("species", "mean", "sd", if (x$source == "histograms") c("min", "max"))]
    print(table, row.names = FALSE, digits = 6)
  }
  if (!is.null(x$peak)) {
    cat("\nLargest mean over the run:\n")
    print(x$peak, row.names = FALSE, digits = 6)
  }
  invisible(x)
}

single_info <- function(x) {
  info <- attr(x, "vx")
  if (is.null(info)) info <- list(model = NA_character_, start_time = NA_real_, end_time = NA_real_,
                                  seed = NA_real_, file = NA_character_)
  info
}

single_header <- function(x) {
  info <- single_info(x)
  species <- setdiff(names(x), "time")
  title <- if (is.null(info$model) || is.na(info$model)) "Vexmora2R single trajectory"
           else sprintf("Vexmora2R single trajectory: %s", info$model)
  lines <- c(species = paste(species, collapse = ", "),
             time = sprintf("%s to %s", show_value(info$start_time), show_value(info$end_time)),
             states = sprintf("%d recorded", nrow(x)),
             seed = show_value(info$seed),
             file = if (is.na(info$file)) "unknown" else info$file)
  c(title, sprintf("  %s  %s", pad(names(lines)), lines))
}

#' @rdname print.vx_result
#' @method print vx_single
#' @export
print.vx_single <- function(x, ...) {
  cat(single_header(x), sep = "\n")
  n <- nrow(x)
  if (n > 0L) {
    cat(sprintf("\nState at time %s:\n", number_text(x$time[n])))
    species <- setdiff(names(x), "time")
    print_pairs(species, vapply(species, function(s) number_text(x[[s]][n]), ""))
  }
  invisible(x)
}

#' @rdname print.vx_result
#' @method summary vx_single
#' @export
summary.vx_single <- function(object, ...) {
  species <- setdiff(names(object), "time")
  n <- nrow(object)
  table <- data.frame(species = species,
                      start = vapply(species, function(s) if (n) object[[s]][1L] else NA_real_, 0),
                      end = vapply(species, function(s) if (n) object[[s]][n] else NA_real_, 0),
                      min = vapply(species, function(s) if (n) min(object[[s]]) else NA_real_, 0),
                      max = vapply(species, function(s) if (n) max(object[[s]]) else NA_real_, 0),
                      stringsAsFactors = FALSE, row.names = NULL)
  structure(list(header = single_header(object), end_time = if (n) object$time[n] else NA_real_,
                 table = table),
            class = "summary.vx_single")
}

#' @rdname print.vx_result
#' @method print summary.vx_single
#' @export
print.summary.vx_single <- function(x, ...) {
  cat(x$header, sep = "\n")
  if (!is.na(x$end_time)) {
    cat(sprintf("\nPopulations from the start to time %s:\n", number_text(x$end_time)))
    print(x$table, row.names = FALSE, digits = 6)
  }
  invisible(x)
}

#' @rdname print.vx_result
#' @method as.data.frame vx_single
#' @export
as.data.frame.vx_single <- function(x, ...) {
  attr(x, "vx") <- NULL
  class(x) <- "data.frame"
  x
}

#' @rdname print.vx_result
#' @method [ vx_single
#' @export
# Parts of a single trajectory are plain data frames: the settings describe
# the whole trajectory only.
`[.vx_single` <- function(x, ...) {
  out <- NextMethod()
  if (is.data.frame(out)) {
    attr(out, "vx") <- NULL
    class(out) <- "data.frame"
  }
  out
}
