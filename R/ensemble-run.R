# The run path of vx_ensemble() and vx_tau_leaping(): the native run routine
# returns the merged results as R objects at full precision; files are
# written only into a given 'output_dir'; a run may be split into chunks that
# the 'future' framework evaluates wherever the user's plan says.
#
# Realization i (counted from 0) of a run draws from its own random stream,
# derived from the seed and i alone, and the statistics are merged in an
# order fixed by the realization indices (see R/combine.R), so a run gives
# the same numbers on any number of threads, in any number of chunks, and
# parts made separately combine to the same numbers with vx_combine().

# The native method registry (run/Methods.h): the methods' names, readable
# names, aliases and traits, one row each; read once per session.
method_registry <- local({
  table <- NULL
  function() {
    if (is.null(table)) {
      table <<- as.data.frame(.Call("Vexmora2R_methods", PACKAGE = "Vexmora2R"), stringsAsFactors = FALSE)
    }
    table
  }
})

# the methods vx_ensemble() offers, "auto" first
ssa_methods <- function() c("auto", method_registry()$name[method_registry()$ensemble_choice])

# a method as results name it, from its native name
readable_method <- function(name) {
  registry <- method_registry()
  registry$readable[match(name, registry$name)]
}

native_run_range <- function(model, settings) {
  .Call("Vexmora2R_runRange", model, settings, PACKAGE = "Vexmora2R")
}

# The native check of a run's settings (the list range_settings() builds),
# the one the run routine makes: NULL, or the error stating the problem.
native_check_settings <- function(settings) {
  invisible(.Call("Vexmora2R_checkRunSettings", settings, PACKAGE = "Vexmora2R"))
}

check_method <- function(method) {
  methods <- ssa_methods()
  if (identical(method, methods)) return("auto")
  if (!is.character(method) || length(method) != 1L || is.na(method) || !method %in% methods) {
    quoted <- sprintf("\"%s\"", methods)
    settings_abort(sprintf("'method' must be one of %s or %s", paste(quoted[-length(quoted)], collapse = ", "),
                           quoted[length(quoted)]))
  }
  method
}

# The method "auto" picks for a model of 'reactions' reactions and a run of
# 'realizations' realizations: the native registry's rule (run/Methods.h),
# which depends on the model and the size of the whole run only, never on
# threads or chunks, so that every part of a run uses the same method.
auto_method <- function(reactions, realizations) {
  .Call("Vexmora2R_autoMethod", as.numeric(reactions), as.numeric(realizations), PACKAGE = "Vexmora2R")
}

check_range_start <- function(first, realizations) {
  first <- check_number(first, "first")
  if (first < 0 || first != round(first)) {
    settings_abort(sprintf("'first' must be a whole number, at least 0, not %s", number_text(first)))
  }
  if (first + realizations > max_seed - 1) {
    settings_abort(sprintf("realization indices must stay below %s: 'first' + 'realizations' is %s",
                           number_text(max_seed), number_text(first + realizations)))
  }
  first
}

check_chunks <- function(chunks, realizations) {
  chunks <- check_count(chunks, "chunks", lower = 1)
  if (chunks > realizations) {
    settings_abort(sprintf("'chunks' (%d) must not exceed 'realizations' (%s)", chunks, number_text(realizations)))
  }
  chunks
}

# The native settings of a run over [first, first + count): the one list R
# builds of them, mirroring the core's RunSettings (run/RunSettings.h).
range_settings <- function(settings, method, seed, first, count) {
  list(method = method, end_time = settings$end_time, intervals = settings$intervals,
       bins = settings$bins, threads = settings$threads, threads_from_work = isTRUE(settings$threads_from_work),
       seed = seed, first = first, count = count,
       keep_stats = "stats" %in% settings$keep, keep_trajectories = "trajectories" %in% settings$keep,
       keep_histograms = "histograms" %in% settings$keep, keep_events = "events" %in% settings$keep,
       epsilon = if (is.na(settings$epsilon)) 0.03 else settings$epsilon,
       threshold = if (is.na(settings$threshold)) 10L else as.integer(settings$threshold),
       continuous = settings$continuous_index %||% integer(0),
       stiff = settings$stiff_request %||% -1L,
       times = settings$times,
       switching = if (identical(settings$partition, "dynamic")) hybrid_switching else numeric(0))
}

# One range, in this R process: the native result and the console text.
# 'controls' (progress display, time limit) as made by run_controls().
run_range <- function(host, native_settings, quiet, controls = NULL) {
  raw <- NULL
  log <- run_native(function() raw <<- native_run_range(host, native_settings), quiet, controls = controls)
  raw$log <- log
  raw
}

# The ensemble run behind vx_ensemble() and vx_tau_leaping().
# The output directory, when given, is checked and staged before the run, so
# that a directory that cannot be written fails before any work; the files
# move into it only after the run has succeeded.
ensemble_run <- function(kind, model, settings, seed, method, first, chunks, output_dir, quiet,
                         controls = NULL) {
  # the whole run's settings, once, before any chunk or file is started
  run_native(function() native_check_settings(range_settings(settings, method, seed, first, settings$realizations)),
             quiet = TRUE)
  host <- host_model_list(model)
  stage <- NULL
  if (!is.null(output_dir)) {
    stage <- stage_output(output_dir, intersect(settings$keep, keep_kinds))
    on.exit(discard_output(stage), add = TRUE)
  }
  count <- settings$realizations
  if (chunks == 1L) {
    raw <- run_range(host, range_settings(settings, method, seed, first, count), quiet, controls)
    result <- memory_result(kind, model, settings, seed, raw, first)
  } else {
    result <- run_chunks(kind, model, host, settings, seed, method, first, chunks, quiet, controls)
  }
  result$threads_requested <- settings$threads
  result$chunks <- chunks
  if (!is.null(stage)) {
    # the results are in memory: a failure to write or commit them costs the
    # files, not the run
    written <- tryCatch({
      files <- write_result_files(stage$path, result)
      commit_output(stage, files = files)
    }, error = function(e) e)
    if (inherits(written, "error")) {
      warning(vx_warning(sprintf("the results were not written to %s: %s; the result returned holds them in memory only",
                                 stage$target, conditionMessage(written)), reason = written))
    } else {
      result$output_dir <- written
    }
  }
  new_vx_result(result)
}

# The fields of every vx_result, in this order, whichever way it was made (a
# run, vx_combine(), vx_read_results()); a field a result does not have is
# NULL.  See the Value section of vx_ensemble().
vx_result_fields <- c("run", "method", "stoichiometry", "model_name", "species", "settings", "seed",
                      "output_dir", "means", "variances", "trajectories", "histograms", "events", "model",
                      "log", "ranges", "stat_blocks", "chunks", "threads_requested")

# The one constructor of vx_result objects: the fields given by name (or as
# one list, such as a result changed field by field), every other NULL.
new_vx_result <- function(...) {
  given <- list(...)
  if (length(given) == 1L && is.null(names(given)) && is.list(given[[1L]])) given <- unclass(given[[1L]])
  unknown <- setdiff(names(given), vx_result_fields)
  if (length(unknown) > 0L || length(given) != length(unique(names(given)))) {
    stop(sprintf("internal error: a result with the unknown or repeated fields %s",
                 paste(c(unknown, names(given)[duplicated(names(given))]), collapse = ", ")), call. = FALSE)
  }
  out <- setNames(vector("list", length(vx_result_fields)), vx_result_fields)
  out[names(given)] <- given
  structure(out, class = "vx_result")
}

# A result object from the native result of [first, first + count).
memory_result <- function(kind, model, settings, seed, raw, first) {
  species <- result_columns(model)
  times <- raw$times
  count <- settings$realizations
  registry <- method_registry()
  leaping <- isTRUE(registry$leaping[match(raw$method, registry$name)])
  stoichiometry <- if (kind == "tau-leaping" || leaping) NA_character_
                   else if (length(model_species(model)) > 63L) "sparse" else "dense"
  out <- new_vx_result(run = kind, method = readable_method(raw$method), stoichiometry = stoichiometry,
              model_name = model$name, species = species,
              settings = list(end_time = settings$end_time, realizations = as.numeric(count),
                              intervals = as.numeric(settings$intervals), keep = settings$keep,
                              bins = as.numeric(settings$bins), threads = as.numeric(raw$threads),
                              epsilon = as.numeric(settings$epsilon), threshold = as.numeric(settings$threshold)),
              seed = seed, model = model, log = raw$log, ranges = cbind(first = first, last = first + count))
  if (identical(raw$method, "hybrid")) {
    out$settings[c("continuous", "partition")] <- list(settings$continuous, settings$partition)
    out$settings$stiff <- isTRUE(raw$stiff)
  }
  if (!is.null(raw$blocks)) {
    out$stat_blocks <- raw$blocks
    frames <- stat_frames(raw$blocks, times, species)
    out$means <- frames$means
    out$variances <- frames$variances
  }
  if (!is.null(raw$trajectories)) {
    # the native columns become the frame's columns as they are (no copy)
    columns <- c(list(rep(as.integer(first + seq_len(count) - 1), each = length(times)), rep(times, count)),
                 raw$trajectories)
    names(columns) <- c("realization", "time", species)
    out$trajectories <- structure(columns, class = "data.frame",
                                  row.names = .set_row_names(length(times) * count))
  }
  if (!is.null(raw$histograms)) {
    h <- raw$histograms
    bins <- nrow(h$counts)
    cells <- length(h$lower)
    species_index <- rep(seq_along(species) - 1L, times = length(times))
    time_index <- rep(seq_along(times) - 1L, each = length(species))
    k <- rep(seq_len(bins) - 1, times = cells)
    cell <- rep(seq_len(cells), each = bins)
    lower <- k * h$width[cell] + h$lower[cell]
    out$histograms <- data.frame(species = species[species_index[cell] + 1L], species_index = species_index[cell],
                                 time_index = time_index[cell], time = times[time_index[cell] + 1L],
                                 lower = lower, upper = lower + h$width[cell], count = as.vector(h$counts),
                                 stringsAsFactors = FALSE)
  }
  if ("events" %in% settings$keep) out$events <- events_frame(raw$events, event_names(model))
  new_vx_result(out)
}

# The firings of a range from the native log (realization indices from 0,
# events from 0 in the model's order): realization i numbered i + 1, as in
# the other long frames.
events_frame <- function(log, names) {
  log <- log %||% list(realization = numeric(0), event = integer(0), time = numeric(0))
  data.frame(realization = as.integer(log$realization + 1), event = factor(names[log$event + 1L], levels = names),
             time = log$time)
}

event_names <- function(model) vapply(model$events, function(e) e$name, "")

# ---- chunks ------------------------------------------------------------------

# [first, first + count) in 'chunks' consecutive ranges of nearly equal size
chunk_ranges <- function(first, count, chunks) {
  sizes <- rep(count %/% chunks, chunks) + c(rep(1, count %% chunks), rep(0, chunks - count %% chunks))
  starts <- first + c(0, cumsum(sizes)[-chunks])
  cbind(first = starts, count = sizes)
}

# What a chunk does where the plan sends it: run its range, report progress,
# and return the native result or what went wrong (never an error, so that
# the caller can name the chunk).  The run polls 'cancel', a file the main
# process creates to stop the chunks (when it is interrupted or another
# chunk failed): the native run's progress callback, called on the worker's
# main thread at most every tenth of a second, ends the run as an interrupt
# once the file exists.
run_chunk <- function(host, native_settings, progress, time_limit = Inf, cancel = NULL) {
  failure <- function(message, class) structure(list(message = message, class = class), class = "vx_chunk_failure")
  poll <- if (!is.null(cancel)) function(done, total) if (file.exists(cancel)) invokeRestart("abort")
  .Call("Vexmora2R_setRunControls", poll, time_limit, PACKAGE = "Vexmora2R")
  on.exit(.Call("Vexmora2R_setRunControls", NULL, Inf, PACKAGE = "Vexmora2R"))
  # an interrupt of a cancelled chunk ends it quietly; any other interrupt
  # passes on
  outcome <- withRestarts(
    withCallingHandlers(
      tryCatch(run_range(host, native_settings, quiet = TRUE),
               error = function(e) failure(conditionMessage(e), class(e))),
      interrupt = function(e) if (!is.null(cancel) && file.exists(cancel)) invokeRestart("vx_chunk_cancelled")),
    vx_chunk_cancelled = function() failure("cancelled", "interrupt"))
  if (is.function(progress)) progress()
  outcome
}

chunk_failed <- function(o) inherits(o, "error") || inherits(o, "vx_chunk_failure")

# The chunks are resolved as they finish; the first that fails (or whose
# worker is lost) fails the run at once, and the others are cancelled, as
# they are when the run is interrupted.
run_chunks <- function(kind, model, host, settings, seed, method, first, chunks, quiet, controls = NULL) {
  for (pkg in c("future")) {
    if (!requireNamespace(pkg, quietly = TRUE)) {
      settings_abort(sprintf("'chunks' needs the package %s (install.packages(\"%s\"))", pkg, pkg))
    }
  }
  ranges <- chunk_ranges(first, settings$realizations, chunks)
  time_limit <- if (is.null(controls)) Inf else controls$time_limit
  wanted <- !is.null(controls) && isTRUE(controls$progress)
  progress <- if (wanted && requireNamespace("progressr", quietly = TRUE)) {
    progressr::progressor(steps = chunks)
  }
  cancel <- tempfile("vexmora-cancel-")
  futures <- vector("list", chunks)
  finished <- FALSE
  on.exit(if (!finished) cancel_chunks(cancel, futures))
  for (i in seq_len(chunks)) {
    native_settings <- range_settings(settings, method, seed, ranges[i, "first"], ranges[i, "count"])
    futures[[i]] <- tryCatch(
      future::future(run_chunk(host, native_settings, progress, time_limit, cancel), seed = NULL,
                     packages = "Vexmora2R",
                     globals = list(run_chunk = run_chunk, host = host, native_settings = native_settings,
                                    progress = progress, time_limit = time_limit, cancel = cancel)),
      error = function(e) e)
    if (inherits(futures[[i]], "error")) chunk_abort(i, chunks, ranges, futures[[i]])
  }
  outcomes <- vector("list", chunks)
  pending <- seq_len(chunks)
  while (length(pending) > 0L) {
    for (i in pending) {
      f <- futures[[i]]
      done <- tryCatch(future::resolved(f), error = function(e) e)
      if (isFALSE(done)) next
      o <- if (inherits(done, "error")) done else tryCatch(future::value(f), error = function(e) e)
      if (chunk_failed(o)) chunk_abort(i, chunks, ranges, o)
      outcomes[[i]] <- o
      pending <- setdiff(pending, i)
    }
    if (length(pending) > 0L) Sys.sleep(0.02)
  }
  finished <- TRUE
  parts <- lapply(seq_len(chunks), function(i) {
    part_settings <- settings
    part_settings$realizations <- ranges[i, "count"]
    memory_result(kind, model, part_settings, seed, outcomes[[i]], ranges[i, "first"])
  })
  if (!quiet) {
    for (p in parts) if (length(p$log)) cat(p$log, sep = "\n")
  }
  vx_combine(parts)
}

# The error of chunk i; a lost worker is named with the way to start new ones.
chunk_abort <- function(i, chunks, ranges, o) {
  from <- unname(ranges[i, "first"])
  to <- from + unname(ranges[i, "count"]) - 1
  reason <- if (inherits(o, "error")) conditionMessage(o) else o$message
  reason_class <- if (inherits(o, "error")) class(o) else o$class
  if (inherits(o, "FutureError")) {
    reason <- paste0(reason, " (the worker that ran the chunk was lost; start new workers by setting the plan again, ",
                     "for example future::plan(future::multisession), before the next run)")
  }
  vx_abort(sprintf("chunk %d of %d (realizations %s to %s) failed: %s", i, chunks, number_text(from),
                   number_text(to), reason),
           class = c("vx_chunk_error", "vx_runtime_error"), chunk = i,
           realizations = c(from, to), reason_class = reason_class)
}

# Stops the chunks still running: they poll the file 'cancel' and end within
# a tenth of a second or so.  Their futures are then collected for a moment,
# so that the workers are free for the next run; the file stays (in this
# session's temporary directory) for a worker that has not yet seen it.
cancel_chunks <- function(cancel, futures) {
  file.create(cancel)
  running <- Filter(function(f) inherits(f, "Future"), futures)
  deadline <- Sys.time() + 2
  while (length(running) > 0L && Sys.time() < deadline) {
    done <- vapply(running, function(f) !isFALSE(tryCatch(future::resolved(f), error = function(e) TRUE)), TRUE)
    for (f in running[done]) tryCatch(future::value(f), error = function(e) NULL)
    running <- running[!done]
    if (length(running) > 0L) Sys.sleep(0.02)
  }
  invisible(NULL)
}

# ---- files -------------------------------------------------------------------

# One file of the means, variances or trajectory format (the label line, then
# one line per output time), as lines: the text the native writer writes.
tab_file_lines <- function(times, values, labels) {
  text <- .Call("Vexmora2R_tabText", as.numeric(times), as.numeric(values), enc2utf8(as.character(labels)),
                PACKAGE = "Vexmora2R")
  strsplit(text, "\n", fixed = TRUE)[[1L]]
}

# Files of the means, variances or trajectory format, written natively by a
# few threads: file i holds the rows from starts[i] (1-based) to the row
# before the next start of 'times' and 'values' (a matrix, one column per
# label).  Every file is a new one.  The first file that cannot be written
# stops the run with a file error naming it.  Returns the sizes of the files
# in bytes.
write_tab_files <- function(paths, labels, times, values, starts = 1L) {
  storage.mode(values) <- "double"
  written <- .Call("Vexmora2R_writeTabFiles", path.expand(paths), enc2utf8(as.character(labels)),
                   as.numeric(times), values, as.numeric(starts) - 1, read_threads(), PACKAGE = "Vexmora2R")
  write_failed(written$failure)
  invisible(written$sizes)
}

write_failed <- function(failure) {
  if (!is.null(failure)) file_abort(sprintf("cannot write the result file %s (%s)", failure[1L], failure[2L]))
}

# Writes each element of 'contents' (a character vector of lines) to the file
# of the same position in 'paths'; the first file that cannot be written in
# full stops the run with a file error naming it.
write_files_checked <- function(contents, paths) {
  current <- NA_character_
  reason <- tryCatch({
    for (i in seq_along(paths)) {
      current <- paths[i]
      con <- file(current, "wb")
      tryCatch(writeLines(contents[[i]], con, sep = "\n"), finally = close(con))
    }
    NULL
  }, error = function(e) conditionMessage(e), warning = function(w) conditionMessage(w))
  if (!is.null(reason)) file_abort(sprintf("cannot write the result file %s (%s)", current, reason))
}

write_lines_checked <- function(lines, path) write_files_checked(list(lines), path)

# The histogram files of a frame of histograms (one row per bin, the rows of
# a histogram together and in bin order, every histogram with the same
# number of bins), written natively by a few threads as new files in 'dir'.
# Returns the files written: a data frame of their names in 'dir' and their
# sizes in bytes.
write_histogram_files <- function(dir, frame) {
  none <- data.frame(file = character(0), size = numeric(0), stringsAsFactors = FALSE)
  if (nrow(frame) == 0L) return(invisible(none))
  key <- frame$time_index * (max(frame$species_index) + 1) + frame$species_index
  starts <- which(c(TRUE, key[-1L] != key[-length(key)]))
  bins <- as.integer(nrow(frame) / length(starts))
  if (bins * length(starts) != nrow(frame) || any(diff(starts) != bins)) {
    # histograms of different lengths: one call per length
    parts <- lapply(split(seq_len(nrow(frame)), rep(seq_along(starts), diff(c(starts, nrow(frame) + 1L)))),
                    function(rows) write_histogram_files(dir, frame[rows, , drop = FALSE]))
    return(invisible(do.call(rbind, c(list(none), unname(parts)))))
  }
  written <- .Call("Vexmora2R_writeHistogramFiles", path.expand(dir), as.character(frame$species[starts]),
                   as.numeric(frame$species_index[starts]), as.numeric(frame$time_index[starts]),
                   as.numeric(frame$time[starts]), as.numeric(frame$lower[starts]),
                   as.numeric(frame$upper[starts] - frame$lower[starts]), bins, as.numeric(frame$count),
                   read_threads(), PACKAGE = "Vexmora2R")
  write_failed(written$failure)
  invisible(data.frame(file = written$files, size = written$sizes, stringsAsFactors = FALSE))
}

# events.txt: a header line, then one line per firing, tab-separated; times
# in the fewest of 15 or 17 significant digits that read back as the same
# number.  Combined results of several seeds lead with the seed.
events_file_lines <- function(events) {
  cells <- list(sprintf("%d", events$realization), as.character(events$event), number_texts(events$time))
  header <- "realization\tevent\ttime"
  if ("seed" %in% names(events)) {
    cells <- c(list(sprintf("%.0f", events$seed)), cells)
    header <- paste0("seed\t", header)
  }
  c(header, do.call(paste, c(cells, sep = "\t")))
}

# The result files of today's formats, and run.dcf, written as new files
# into 'dir'.  Returns the files written, for the manifest of the commit: a
# data frame of their paths relative to 'dir' and their sizes in bytes.
write_result_files <- function(dir, result) {
  species <- result$species
  files <- list()
  wrote <- function(paths, sizes) {
    files[[length(files) + 1L]] <<- data.frame(file = paths, size = as.numeric(sizes), stringsAsFactors = FALSE)
  }
  if (!is.null(result$means)) {
    times <- result$means$time
    for (kind in c("means", "variances")) {
      name <- file.path("stats", paste0(kind, ".txt"))
      wrote(name, write_tab_files(file.path(dir, name), species, times,
                                  as.matrix(result[[kind]][, species, drop = FALSE])))
    }
  }
  if (!is.null(result$trajectories) && nrow(result$trajectories) > 0L) {
    tr <- result$trajectories
    # realizations of several seeds (combined results) repeat their indices:
    # their files are numbered in the order they are held
    key <- if ("seed" %in% names(tr)) paste(tr$seed, tr$realization) else tr$realization
    group <- match(key, unique(key))
    if (is.unsorted(group)) {
      tr <- tr[order(group), , drop = FALSE]
      key <- key[order(group)]
    }
    starts <- which(c(TRUE, key[-1L] != key[-nrow(tr)]))
    numbers <- if ("seed" %in% names(tr)) seq_along(starts) - 1L else key[starts]
    names <- file.path("trajectories", paste0("trajectory", numbers, ".txt"))
    wrote(names, write_tab_files(file.path(dir, names), species, tr$time, as.matrix(tr[, species, drop = FALSE]),
                                 starts))
  }
  if (!is.null(result$histograms)) {
    h <- write_histogram_files(file.path(dir, "histograms"), result$histograms)
    wrote(file.path("histograms", h$file), h$size)
  }
  if (!is.null(result$events)) {
    write_lines_checked(events_file_lines(result$events), file.path(dir, events_file))
    wrote(events_file, file.size(file.path(dir, events_file)))
  }
  s <- result$settings
  write_run_dcf(dir, list(run = result$run, method = result$method, stoichiometry = result$stoichiometry,
                          model = result$model_name, species = species, end_time = s$end_time,
                          realizations = s$realizations,
                          first = if (is.null(result$ranges)) 0 else min(result$ranges[, "first"]),
                          intervals = s$intervals, keep = s$keep, bins = s$bins,
                          threads = s$threads, seed = result$seed, ranges = result$ranges,
                          epsilon = s$epsilon, threshold = s$threshold,
                          events = if (!is.null(result$events)) levels(result$events$event),
                          partition = s$partition, continuous = s$continuous))
  wrote("run.dcf", file.size(file.path(dir, "run.dcf")))
  invisible(do.call(rbind, files))
}
