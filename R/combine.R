# Exact combination of in-memory run results.
#
# A result made in memory covers one or more ranges of realization indices
# (0-based, 'first' included, 'last' excluded) and keeps its statistics as
# blocks: aligned blocks of 2^k realizations [j 2^k, (j + 1) 2^k), each with
# its count, means and sums of squared deviations per output time and species.
# The statistics of a block are those of its two halves merged pairwise, down
# to single realizations, so a block's numbers depend only on the realizations
# in it -- not on the threads, the order of work or the chunk that computed it.
# Combining results merges sibling blocks again, so a run split into any
# ranges combines to the numbers of the unsplit run, bit for bit.  The means
# and variances shown are the blocks folded from the first to the last.

# Pairwise merge of two statistics blocks (a before b): the native collectors'
# merge (mergeStatValues()).
merge_stat_blocks <- function(a, b) {
  merged <- .Call("Vexmora2R_mergeStatBlocks", as_double(a$mean), as_double(a$m2), as.numeric(a$count),
                  as_double(b$mean), as_double(b$m2), as.numeric(b$count), PACKAGE = "Vexmora2R")
  list(first = a$first, count = a$count + b$count, mean = merged$mean, m2 = merged$m2)
}

# x as double, keeping its shape
as_double <- function(x) {
  if (!is.double(x)) storage.mode(x) <- "double"
  x
}

# Merges sibling blocks until none is left: the blocks of the union of the
# ranges, in index order.
canonical_blocks <- function(blocks) {
  if (length(blocks) == 0L) return(blocks)
  blocks <- blocks[order(vapply(blocks, function(b) b$first, 0))]
  stack <- vector("list", length(blocks))
  top <- 0L
  for (b in blocks) {
    top <- top + 1L
    stack[[top]] <- b
    while (top >= 2L) {
      left <- stack[[top - 1L]]
      right <- stack[[top]]
      siblings <- left$count == right$count && left$first + left$count == right$first &&
        left$first %% (2 * left$count) == 0
      if (!siblings) break
      stack[[top - 1L]] <- merge_stat_blocks(left, right)
      stack[top] <- list(NULL)
      top <- top - 1L
    }
  }
  stack[seq_len(top)]
}

# The statistics of all blocks: folded in index order.
fold_stat_blocks <- function(blocks) {
  acc <- blocks[[1L]]
  for (b in blocks[-1L]) acc <- merge_stat_blocks(acc, b)
  acc
}

# Means and sample variances (0 for a single realization) as the wide frames
# of a result: time, then one column per species.
stat_frames <- function(blocks, times, species) {
  all <- fold_stat_blocks(blocks)
  variance <- if (all$count > 1) pmax(all$m2 / (all$count - 1), 0) else all$m2 * 0
  frame <- function(values) {
    out <- data.frame(time = times, matrix(values, nrow = length(times)), check.names = FALSE)
    names(out) <- c("time", species)
    out
  }
  list(means = frame(all$mean), variances = frame(variance))
}

# ---- histograms --------------------------------------------------------------

# The histograms of several results, merged exactly and all at once: every
# frame lists the same histograms (output time, species) in the same order.
combine_histogram_frames <- function(frames) {
  out <- frames[[1L]]
  if (nrow(out) == 0L) return(out)
  key <- paste(out$time_index, out$species_index)
  bins <- as.integer(sum(key == key[1L]))
  groups <- length(key) / bins
  layout <- function(frame) {
    rows <- (seq_len(groups) - 1L) * bins + 1L
    list(lower = frame$lower[rows], width = frame$upper[rows] - frame$lower[rows],
         counts = matrix(frame$count, nrow = bins))
  }
  merged <- layout(out)
  for (frame in frames[-1L]) merged <- merge_histogram_layouts(merged, layout(frame), bins)
  k <- rep(seq_len(bins) - 1, times = groups)
  g <- rep(seq_len(groups), each = bins)
  out$lower <- k * merged$width[g] + merged$lower[g]
  out$upper <- out$lower + merged$width[g]
  out$count <- as.vector(merged$counts)
  out
}

# Adds the histograms of b to those of a exactly (one histogram per column
# of the count matrices) with the native collectors' merge: both layouts are
# widened to the narrowest common aligned layout (power-of-two width, lower
# bound a multiple of it) that covers the occupied bins of both; an empty
# histogram takes the other's layout.  A layout of width 1 that fits into
# [0, bins) is then put at 0, where a single collector would have kept it:
# so the layout does not depend on how the realizations were split.
merge_histogram_layouts <- function(a, b, bins) {
  .Call("Vexmora2R_mergeHistograms", as_double(a$lower), as_double(a$width), as_double(a$counts),
        as_double(b$lower), as_double(b$width), as_double(b$counts), as.integer(bins), PACKAGE = "Vexmora2R")
}

# ---- vx_combine --------------------------------------------------------------

#' Combine results of one model run in separate parts
#'
#' @description
#' Combine ensemble or tau-leaping results made separately (in other sessions, on
#' other machines, by \code{chunks} of one run) for disjoint ranges of
#' realizations into one result, exactly: the combined result is the one a single
#' run over all these realizations with the same seed gives, number for number.
#' @param ... results of \code{\link{vx_ensemble}} or
#' \code{\link{vx_tau_leaping}} made in memory, as separate arguments or as
#' one list.
#' @details
#' Every realization of a run made in memory has an index (from 0) and draws
#' from its own random stream, derived from the seed and that index alone; a run
#' given \code{first} and \code{realizations} simulates the realizations
#' \code{first} to \code{first + realizations - 1}.  Results of the same model,
#' seed and settings for disjoint ranges of indices therefore hold distinct,
#' independent realizations, and \code{vx_combine()} pools them:
#' \itemize{
#'   \item statistics are kept as counts, means and sums of squared deviations
#'     of aligned blocks of \eqn{2^k} realizations, each merged pairwise from its
#'     two halves at full double precision; combining merges the blocks of the
#'     parts in the same way, so the means and variances are those of one run
#'     over all realizations, bit for bit, however the realizations were split;
#'   \item histograms are added exactly: both layouts (power-of-two bin widths,
#'     lower bounds on multiples of the width) are widened to the narrowest
#'     common layout, into which every bin of either falls whole;
#'   \item trajectories and the firings of events are put together in the
#'     order of the realization indices (the firings of one realization in the
#'     order they happened); with several seeds, both lead with a column
#'     \code{seed}.
#' }
#' Realizations of different seeds come from independent streams too, so
#' results of different seeds combine as well ("run 1000 more tomorrow" with a
#' new seed): their indices may repeat across seeds, and the combined result
#' records every seed with its ranges.  Within one seed, indices must not
#' repeat.
#'
#' The results must come from the same model (the same species, reactions, rates
#' and initial populations), the same kind of run and method and
#' the same end time, output intervals, kept results and bins (and for
#' tau-leaping the same \code{epsilon} and \code{threshold}); the number of
#' threads may differ, as it does not change any realization.  Name the
#' \code{method} when making parts of different sizes: \code{"auto"} may pick
#' another method for a smaller part.  Results of one seed whose
#' ranges overlap are refused, since they would count realizations twice; ranges
#' may leave gaps.  Results read from files (\code{\link{vx_read_results}}) carry
#' neither realization indices nor full-precision statistics and are refused.
#' @return
#' A \code{"vx_result"} object as described in \code{\link{vx_ensemble}}, with
#' the realizations of all parts; \code{ranges} lists the covered ranges of
#' indices (adjacent ones joined) and, when the parts had several seeds, the
#' seed of each range in a first column \code{seed}; \code{seed} holds every
#' seed, and the trajectories of several seeds carry a column \code{seed}
#' (their files are then numbered in the order the trajectories are held); \code{settings$realizations} their number, and
#' \code{settings$threads} the thread count when all parts used the same (else
#' \code{NA}).  It has no \code{output_dir}.
#' @examples
#' m <- vx_immigration_death()
#' whole <- vx_ensemble(m, end_time = 2, realizations = 30, intervals = 4,
#'                      keep = c("stats", "histograms"), seed = 9,
#'                      threads = 1, method = "direct", quiet = TRUE)
#' # the same run in two parts, as on two machines
#' a <- vx_ensemble(m, end_time = 2, realizations = 12, intervals = 4,
#'                  keep = c("stats", "histograms"), seed = 9, threads = 1,
#'                  method = "direct", quiet = TRUE)
#' b <- vx_ensemble(m, end_time = 2, realizations = 18, first = 12,
#'                  intervals = 4, keep = c("stats", "histograms"), seed = 9,
#'                  threads = 2, method = "direct", quiet = TRUE)
#' both <- vx_combine(a, b)
#' identical(both$means, whole$means)
#' identical(both$histograms, whole$histograms)
#'
#' # more realizations later, with another seed
#' more <- vx_ensemble(m, end_time = 2, realizations = 20, intervals = 4,
#'                     keep = c("stats", "histograms"), seed = 10,
#'                     threads = 1, method = "direct", quiet = TRUE)
#' vx_combine(whole, more)$ranges
#' @seealso
#' \code{\link{vx_ensemble}} (its \code{first} and \code{chunks} arguments),
#' \code{\link{vx_tau_leaping}}, \code{\link{as.data.frame.vx_result}}.
#' @export
vx_combine <- function(...) {
  call <- quote(vx_combine())
  fail <- function(message, class = "vx_settings_error") vx_abort(message, class, call = call)
  results <- list(...)
  if (length(results) == 1L && is.list(results[[1L]]) && !inherits(results[[1L]], "vx_result")) {
    results <- results[[1L]]
  }
  if (length(results) == 0L) fail("vx_combine() needs at least one result")
  for (i in seq_along(results)) {
    r <- results[[i]]
    if (!inherits(r, "vx_result")) {
      fail(sprintf("argument %d is not a result of vx_ensemble() or vx_tau_leaping()", i))
    }
    if (is.null(r$ranges)) {
      fail(sprintf(paste("result %d holds no realization indices (it was read from files);",
                         "only results made in memory by vx_ensemble() or vx_tau_leaping() combine exactly"), i))
    }
  }
  tryCatch(check_combinable(results), vx_error = function(e) {
    e$call <- call
    stop(e)
  })
  # realizations of different seeds are independent streams: their indices
  # may repeat, within one seed they may not
  ranges <- do.call(rbind, lapply(results, seeded_ranges))
  owner <- rep(seq_along(results), vapply(results, function(r) nrow(r$ranges), 1L))
  seeds <- unique(ranges[, "seed"])
  o <- order(match(ranges[, "seed"], seeds), ranges[, "first"])
  ranges <- ranges[o, , drop = FALSE]
  owner <- owner[o]
  if (nrow(ranges) > 1L) {
    same <- ranges[-1L, "seed"] == ranges[-nrow(ranges), "seed"]
    clash <- which(same & ranges[-1L, "first"] < ranges[-nrow(ranges), "last"])
    if (length(clash) > 0L) {
      k <- clash[1L]
      a <- owner[k]
      b <- owner[k + 1L]
      from <- ranges[k + 1L, "first"]
      to <- min(ranges[k, "last"], ranges[k + 1L, "last"]) - 1
      fail(sprintf("results %d and %d both hold realization%s %s of seed %s; combine results of disjoint realization ranges or of different seeds",
                   min(a, b), max(a, b),
                   if (to > from) "s" else "",
                   if (to > from) sprintf("%s to %s", number_text(from), number_text(to)) else number_text(from),
                   number_text(ranges[k, "seed"])))
    }
  }
  several <- length(seeds) > 1L
  out <- results[[1L]]
  joined <- lapply(seeds, function(s) {
    j <- join_ranges(ranges[ranges[, "seed"] == s, c("first", "last"), drop = FALSE])
    if (several) cbind(seed = s, j) else j
  })
  out$ranges <- do.call(rbind, joined)
  out$seed <- seeds
  total <- sum(out$ranges[, "last"] - out$ranges[, "first"])
  out$settings$realizations <- total
  threads <- unique(vapply(results, function(r) as.numeric(r$settings$threads), 0))
  out$settings$threads <- if (length(threads) == 1L) threads else NA_real_
  out$output_dir <- NULL
  out$log <- unlist(lapply(results, function(r) r$log))
  if ("stats" %in% out$settings$keep) {
    blocks <- unlist(lapply(results, seeded_blocks, tag = several), recursive = FALSE)
    if (several) {
      of <- vapply(blocks, function(b) b$seed, 0)
      out$stat_blocks <- unlist(lapply(seeds, function(s) canonical_blocks(blocks[of == s])), recursive = FALSE)
    } else {
      out$stat_blocks <- canonical_blocks(blocks)
    }
    frames <- stat_frames(out$stat_blocks, out$means$time, out$species)
    out$means <- frames$means
    out$variances <- frames$variances
  }
  if ("trajectories" %in% out$settings$keep) out$trajectories <- combine_by_realization(results, "trajectories", seeds)
  if ("histograms" %in% out$settings$keep) {
    out$histograms <- combine_histogram_frames(lapply(results, function(r) r$histograms))
  }
  if ("events" %in% out$settings$keep) out$events <- combine_by_realization(results, "events", seeds)
  new_vx_result(out)
}

# The rows of a long frame of every result (trajectories, firings) in the
# order of the seeds and the realizations; the order is stable, so rows of
# one realization stay in their order.  With several seeds, a column 'seed'
# leads.
combine_by_realization <- function(results, part, seeds) {
  several <- length(seeds) > 1L
  frames <- lapply(results, function(r) {
    f <- r[[part]]
    if (several && !("seed" %in% names(f))) f <- cbind(seed = rep(r$seed, nrow(f)), f)
    f
  })
  f <- do.call(rbind, frames)
  f <- if (several) f[order(match(f$seed, seeds), f$realization), , drop = FALSE]
       else f[order(f$realization), , drop = FALSE]
  rownames(f) <- NULL
  f
}

# The ranges of a result with the seed of each: results of one seed keep it
# in 'seed', combined results of several in a column of their ranges.
seeded_ranges <- function(r) {
  if ("seed" %in% colnames(r$ranges)) return(r$ranges[, c("seed", "first", "last"), drop = FALSE])
  cbind(seed = rep(as.numeric(r$seed), nrow(r$ranges)), r$ranges[, c("first", "last"), drop = FALSE])
}

# The statistics blocks of a result, each marked with its seed when 'tag'.
seeded_blocks <- function(r, tag) {
  if (!tag) return(r$stat_blocks)
  lapply(r$stat_blocks, function(b) {
    if (is.null(b$seed)) b$seed <- as.numeric(r$seed)
    b
  })
}

# Sorted ranges with adjacent ones joined.
join_ranges <- function(ranges) {
  out <- ranges[1L, , drop = FALSE]
  for (k in seq_len(nrow(ranges))[-1L]) {
    n <- nrow(out)
    if (ranges[k, "first"] == out[n, "last"]) out[n, "last"] <- ranges[k, "last"]
    else out <- rbind(out, ranges[k, , drop = FALSE])
  }
  rownames(out) <- NULL
  out
}

# Results combine when the same model ran with the same settings (the number
# of threads aside, which changes nothing); their seeds may differ.
check_combinable <- function(results) {
  first <- results[[1L]]
  describe <- function(r) {
    s <- r$settings
    list(`kind of run` = r$run, method = r$method, species = r$species,
         end_time = s$end_time, intervals = s$intervals, `output times` = result_times(r), keep = s$keep, bins = s$bins,
         epsilon = s$epsilon, threshold = s$threshold, continuous = s$continuous)
  }
  reference <- describe(first)
  reference_model <- if (is.null(first$model)) NULL else host_model_list(first$model)
  for (i in seq_along(results)[-1L]) {
    r <- results[[i]]
    model <- if (is.null(r$model)) NULL else host_model_list(r$model)
    if (!identical(model, reference_model)) {
      settings_abort(sprintf("result %d was made with another model than result 1 (%s)", i,
                             model_difference(r, first, model, reference_model)))
    }
    this <- describe(r)
    for (name in names(reference)) {
      if (!identical(this[[name]], reference[[name]])) {
        settings_abort(sprintf("result %d was made with another %s than result 1 (%s and %s)", i,
                               name, setting_text(this[[name]]), setting_text(reference[[name]])))
      }
    }
  }
  invisible(TRUE)
}

# The output times of a result, from whichever part it kept.
result_times <- function(r) {
  if (!is.null(r$means)) return(r$means$time)
  if (!is.null(r$trajectories)) return(unique(r$trajectories$time))
  if (!is.null(r$histograms)) return(unique(r$histograms$time))
  NULL
}

model_title <- function(r) {
  name <- if (!is.null(r$model)) r$model$name else r$model_name
  if (is.null(name) || is.na(name)) "unnamed" else sprintf("\"%s\"", name)
}

# How the models of two results differ, for a message: their names when
# those differ, else their sizes, else the parts that differ ('host_a' and
# 'host_b' are the models as the simulator takes them).
model_difference <- function(a, b, host_a, host_b) {
  names <- c(model_title(a), model_title(b))
  if (names[1L] != names[2L]) return(paste(names, collapse = " and "))
  size <- function(r) {
    if (is.null(r$model)) return("an unknown size")
    species <- length(r$model$species$name)
    reactions <- length(r$model$reactions)
    sprintf("%d species and %d reaction%s", species, reactions, if (reactions == 1L) "" else "s")
  }
  sizes <- c(size(a), size(b))
  if (sizes[1L] != sizes[2L]) return(sprintf("%s with %s; %s with %s", names[1L], sizes[1L], names[2L], sizes[2L]))
  parts <- c("parameters", "species or initial populations", "reactions or rates", "rate laws")
  differ <- vapply(seq_along(parts), function(k) !identical(host_a[k], host_b[k]), TRUE)
  what <- if (any(differ)) paste(parts[differ], collapse = ", ") else "settings"
  sprintf("both %s with %s, but other %s", names[1L], sizes[1L], what)
}

setting_text <- function(x) {
  if (is.null(x) || length(x) == 0L) return("none")
  if (is.numeric(x)) return(paste(vapply(x, function(v) if (is.na(v)) "NA" else number_text(v), ""),
                                  collapse = ", "))
  paste(x, collapse = ", ")
}
