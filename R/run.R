# Run functions: check the settings in R, prepare the output directory, call
# the native simulator, record the settings next to the results and read the
# results back.

keep_kinds <- c("stats", "trajectories", "histograms")
# what a run may keep: the kinds above, each in a subdirectory of its files,
# and the firings of the model's events (events.txt beside run.dcf)
run_keep_kinds <- c(keep_kinds, "events")
events_file <- "events.txt"

# the most worker threads a run may ask for (the native layer refuses more:
# the OpenMP runtime ends the process when it cannot create a team)
max_threads <- 1024L

# The worker threads of a run that names none (NULL, or 0): the option
# vexmora.threads; else the thread limits the environment sets for OpenMP
# (OMP_THREAD_LIMIT, OMP_NUM_THREADS: the smaller when both are set); else at
# most 2 when R CMD check limits the cores (_R_CHECK_LIMIT_CORES_); else half
# the processors the process may use (its affinity mask and CPU quota).
default_threads <- function() {
  option <- getOption("vexmora.threads")
  if (!is.null(option)) {
    if (!is.numeric(option) || length(option) != 1L || is.na(option) || option != round(option) ||
        option < 1 || option > max_threads) {
      settings_abort(sprintf("option vexmora.threads must be one whole number of threads from 1 to %d", max_threads))
    }
    return(as.integer(option))
  }
  limits <- vapply(c("OMP_THREAD_LIMIT", "OMP_NUM_THREADS"), function(name) {
    # OMP_NUM_THREADS may list a count per nesting level: the first is the team's
    first <- trimws(strsplit(Sys.getenv(name), ",", fixed = TRUE)[[1]][1])
    if (!is.na(first) && grepl("^[0-9]+$", first) && as.numeric(first) >= 1) as.numeric(first) else NA_real_
  }, 0)
  if (any(!is.na(limits))) return(as.integer(min(limits, max_threads, na.rm = TRUE)))
  processors <- .Call("Vexmora2R_usableProcessors", PACKAGE = "Vexmora2R")
  limit_cores <- Sys.getenv("_R_CHECK_LIMIT_CORES_")
  if (nzchar(limit_cores) && !identical(tolower(limit_cores), "false")) return(as.integer(min(2L, processors)))
  as.integer(max(1L, processors %/% 2L))
}

# vx_single() runs every model through the rate-law driver, which computes
# rates, parameters and populations in the package's expression language.
native_single <- function(model, output_file, start_time, end_time, seed) {
  .Call("Vexmora2R_rateLawSingle", model, output_file, start_time, end_time, seed, PACKAGE = "Vexmora2R")
}

vx_ensemble <- function(model, end_time = NULL, realizations = 100, intervals = 100,
                        keep = "stats", bins = 32, threads = NULL, seed = NULL,
                        output_dir = NULL, quiet = FALSE, progress = TRUE, time_limit = Inf,
                        method = c("auto", "direct", "optimized", "constant", "hybrid"), chunks = 1, first = 0,
                        continuous = NULL, parameters = NULL, times = NULL, stiff = NULL) {
  model <- override_parameters(model, parameters, quote(vx_ensemble()))
  settings <- ensemble_settings(model, end_time, realizations, intervals, keep, bins, threads, quiet,
                                times, !missing(intervals))
  controls <- run_controls(quiet, progress, time_limit, settings$realizations)
  method <- check_method(method)
  if (has_rate_rules(model)) {
    # only the hybrid method moves the rule variables; chosen by "auto", it
    # keeps every species discrete unless told otherwise
    if (method == "auto") {
      method <- "hybrid"
      if (is.null(continuous)) continuous <- character(0)
    }
    if (method != "hybrid") refuse_rate_rules(model, sprintf("the %s method", readable_methods[[method]]))
  }
  if (method == "auto") method <- auto_method(length(model$reactions), settings$realizations)
  if (method == "hybrid") {
    partition <- hybrid_partition(model, continuous)
    settings$continuous <- partition$continuous
    settings$partition <- partition$partition
    settings$continuous_index <- match(partition$continuous, model_species(model)) - 1L
    settings$stiff_request <- if (is.null(stiff)) -1L else as.integer(check_flag(stiff, "stiff"))
  } else if (!is.null(continuous)) {
    settings_abort("'continuous' applies to method = \"hybrid\" only")
  }
  if (method != "hybrid" && !is.null(stiff)) settings_abort("'stiff' applies to method = \"hybrid\" only")
  chunks <- check_chunks(chunks, settings$realizations)
  first <- check_range_start(first, settings$realizations)
  seed <- resolve_seed(seed)
  memory_run("ensemble", model, settings, seed, method, first, chunks, output_dir, quiet, controls)
}

vx_tau_leaping <- function(model, end_time = NULL, realizations = 100, intervals = 100,
                           keep = "stats", bins = 32, threads = NULL, seed = NULL,
                           epsilon = 0.03, threshold = 10, output_dir = NULL, quiet = FALSE,
                           progress = TRUE, time_limit = Inf, chunks = 1, first = 0, parameters = NULL,
                           times = NULL) {
  model <- override_parameters(model, parameters, quote(vx_tau_leaping()))
  if (has_rate_rules(model)) refuse_rate_rules(model, "tau-leaping")
  settings <- ensemble_settings(model, end_time, realizations, intervals, keep, bins, threads, quiet,
                                times, !missing(intervals))
  epsilon <- check_number(epsilon, "epsilon")
  if (epsilon <= 0 || epsilon >= 1) {
    settings_abort(sprintf("'epsilon' must lie strictly between 0 and 1, not %s", number_text(epsilon)))
  }
  settings$epsilon <- epsilon
  settings$threshold <- check_count(threshold, "threshold")
  controls <- run_controls(quiet, progress, time_limit, settings$realizations)
  chunks <- check_chunks(chunks, settings$realizations)
  first <- check_range_start(first, settings$realizations)
  seed <- resolve_seed(seed)
  memory_run("tau-leaping", model, settings, seed, "tau-leaping", first, chunks, output_dir, quiet, controls)
}

vx_single <- function(model, end_time = NULL, start_time = 0, seed = NULL,
                      output_file = NULL, quiet = FALSE, time_limit = Inf) {
  check_model(model)
  if (has_rate_rules(model)) refuse_rate_rules(model, "vx_single()'s direct method")
  start_time <- check_number(start_time, "start_time")
  end_time <- check_number(end_time %||% default_end_time(model), "end_time")
  if (end_time <= start_time) {
    settings_abort(sprintf("'end_time' (%s) must be after 'start_time' (%s)",
                           number_text(end_time), number_text(start_time)))
  }
  check_flag(quiet, "quiet")
  controls <- run_controls(quiet, FALSE, time_limit, 1)
  if (is.null(output_file)) {
    output_file <- tempfile("vexmora-single-", fileext = ".txt")
  } else {
    output_file <- check_string(output_file, "output_file")
    if (dir.exists(output_file)) {
      file_abort(sprintf("'output_file' (%s) is a directory", output_file))
    }
    if (!dir.exists(dirname(output_file))) {
      file_abort(sprintf("the directory of 'output_file' (%s) does not exist", dirname(output_file)))
    }
  }
  seed <- resolve_seed(seed)
  # the one realization's drawn values, drawn once from the seed's draw stream
  if (has_draws(model)) model <- drawn_model(model, seed)
  output_file <- single_output_target(output_file)
  # the events go to a file beside the user's, which replaces it only once the
  # run has succeeded and the file reads back whole
  partial <- tempfile(paste0(".", basename(output_file), ".partial-"), tmpdir = dirname(output_file))
  on.exit(unlink(partial), add = TRUE)
  host <- host_model_list(model)
  log <- run_native(function() native_single(host, partial, start_time, end_time, seed), quiet,
                    file = output_file, controls = controls)
  events <- read_single_file(partial)
  replace_single_file(partial, output_file)
  single_result(events, list(model = model$name, start_time = start_time, end_time = end_time,
                             seed = seed, file = output_file, log = log))
}

# The model with its drawn parameters and initial populations replaced by
# the numbers of one draw.
drawn_model <- function(model, seed) {
  res <- .Call("Vexmora2R_drawModelValues", model$species$name, model$species$value, model$parameters$name,
               model$parameters$value, as.numeric(seed), PACKAGE = "Vexmora2R")
  if (!is.null(res$error)) model_abort(res$error)
  drawn_species <- model$species$name %in% model$draws$species
  drawn_parameters <- model$parameters$name %in% model$draws$parameters
  model$species$value[drawn_species] <- number_texts(res$populations[drawn_species])
  model$parameters$value[drawn_parameters] <- number_texts(res$parameters[drawn_parameters])
  model$draws <- NULL
  model$parameter_values <- NULL
  model
}

check_model <- function(model) {
  if (!inherits(model, "vx_model")) {
    model_abort("'model' must be a reaction network made by vx_model() or one of the shipped models")
  }
  invisible(model)
}

default_end_time <- function(model) {
  if (is.null(model$end_time) || is.na(model$end_time)) 10 else model$end_time
}

ensemble_settings <- function(model, end_time, realizations, intervals, keep, bins, threads, quiet,
                              times = NULL, intervals_given = FALSE) {
  check_model(model)
  times <- check_output_times(times, end_time, intervals_given)
  if (!is.null(times)) {
    end_time <- end_time %||% times[length(times)]
    intervals <- length(times) - 1
  }
  end_time <- check_number(end_time %||% default_end_time(model), "end_time")
  if (end_time <= 0) {
    settings_abort(sprintf("'end_time' must be greater than 0 (runs start at time 0), not %s",
                           number_text(end_time)))
  }
  realizations <- check_count(realizations, "realizations", lower = 1)
  intervals <- check_count(intervals, "intervals", lower = 0)
  if (is.null(keep)) keep <- character(0)
  if (!is.character(keep) || anyNA(keep)) {
    settings_abort("'keep' must be a character vector naming \"stats\", \"trajectories\", \"histograms\" and/or \"events\"")
  }
  unknown <- setdiff(keep, run_keep_kinds)
  if (length(unknown) > 0L) {
    settings_abort(sprintf("'keep' names an unknown kind of result \"%s\"; use \"stats\", \"trajectories\", \"histograms\" and/or \"events\"",
                           unknown[1L]))
  }
  keep <- run_keep_kinds[run_keep_kinds %in% keep]
  bins <- check_count(bins, "bins", lower = 1)
  # the default count is the most a team sized from the work may have
  from_work <- is.null(threads) || identical(check_count(threads, "threads", lower = 0, upper = max_threads), 0L)
  threads <- if (from_work) default_threads() else as.integer(threads)
  check_flag(quiet, "quiet")
  list(end_time = end_time, realizations = realizations, intervals = intervals, keep = keep,
       bins = bins, threads = threads, threads_from_work = from_work, epsilon = NA_real_, threshold = NA_integer_,
       times = times)
}

# Chosen output times: increasing, from 0 on; the run ends at the last one
# (an 'end_time' given beside them must be that time).
check_output_times <- function(times, end_time, intervals_given) {
  if (is.null(times)) return(NULL)
  if (intervals_given) settings_abort("give either 'times' or 'intervals', not both")
  if (!is.numeric(times) || length(times) == 0L || anyNA(times) || any(!is.finite(times)) || is.object(times)) {
    settings_abort("'times' must be a vector of finite output times, such as c(0, 7, 14, 30)")
  }
  times <- as.numeric(times)
  if (times[1L] < 0) settings_abort(sprintf("'times' must start at 0 or later, not at %s", number_text(times[1L])))
  if (length(times) > 1L && any(diff(times) <= 0)) {
    i <- which(diff(times) <= 0)[1L]
    settings_abort(sprintf("'times' must increase: %s follows %s", number_text(times[i + 1L]), number_text(times[i])))
  }
  last <- times[length(times)]
  if (last <= 0) settings_abort("the last of 'times' must be greater than 0 (runs start at time 0)")
  if (!is.null(end_time) && !identical(as.numeric(end_time), last)) {
    settings_abort(sprintf("'end_time' (%s) must be the last of 'times' (%s), or left out",
                           if (is.numeric(end_time) && length(end_time) == 1L) number_text(end_time) else "given",
                           number_text(last)))
  }
  times
}

# Result files of this package in a result directory, by kind.
result_file_patterns <- list(stats = "^(means|variances)\\.txt$",
                             trajectories = "^trajectory[0-9]+\\.txt$",
                             histograms = "^hist_[0-9]+_[0-9]+\\.dat$")

# Calls the native code with its console text captured: shown as it comes
# unless 'quiet', and returned as lines.  Native warnings become R warnings
# (also when 'quiet').  When the call fails, the error raised is a "vx_error"
# condition stating the reason the native text gives, with the whole text in
# its 'log'; 'file' names the file or directory the run writes, for file
# problems the native text does not locate.  'controls' (from run_controls())
# adds a progress display and a time limit.  An interrupt passes unchanged.
run_native <- function(call, quiet, file = NULL, controls = NULL) {
  con <- textConnection(NULL, "w")
  depth <- sink.number()
  restore <- function() while (sink.number() > depth) sink()
  on.exit({
    restore()
    close(con)
  })
  display <- NULL
  if (!is.null(controls)) {
    display <- run_progress(controls$total, controls$progress)
    on.exit(display$close(), add = TRUE)
    set_run_controls(if (display$active) display$update else NULL, controls$time_limit)
    on.exit(clear_run_controls(), add = TRUE)
  }
  sink(con, split = !quiet)
  outcome <- tryCatch({
    call()
    NULL
  }, error = function(e) e)
  restore()
  if (isIncomplete(con)) cat("\n", file = con)
  log <- textConnectionValue(con)
  raise_native_warnings(log)
  if (!is.null(outcome)) stop(native_failure(outcome, log, file))
  if (!is.null(display)) display$finish()
  log
}

# The progress display and time limit of a run of 'total' realizations.
run_controls <- function(quiet, progress, time_limit, total) {
  check_flag(progress, "progress")
  if (is.null(time_limit)) time_limit <- Inf
  if (!is.numeric(time_limit) || length(time_limit) != 1L || is.na(time_limit) || time_limit <= 0) {
    settings_abort("'time_limit' must be a positive number of seconds, or Inf for no limit")
  }
  list(progress = progress && !quiet, time_limit = as.numeric(time_limit), total = total)
}

# For the next native run: 'callback(done, total)' is called on R's main
# thread as the run goes on, 'done' counting the realizations simulated with
# the simulated parts of running ones (NULL: no progress), and the run stops
# after 'time_limit' seconds.  clear_run_controls() undoes both.
set_run_controls <- function(callback, time_limit) {
  safe <- if (is.null(callback)) NULL else function(done, total) {
    tryCatch(callback(done), error = function(e) NULL)
  }
  invisible(.Call("Vexmora2R_setRunControls", safe, time_limit, PACKAGE = "Vexmora2R"))
}

clear_run_controls <- function() {
  invisible(.Call("Vexmora2R_setRunControls", NULL, Inf, PACKAGE = "Vexmora2R"))
}

# Method names for users, from a native name or a name already readable:
# the method ("direct", "optimized direct", "constant-time", "tau-leaping")
# and, as a detail, the stoichiometry ("dense" or "sparse"; NA when unknown).
method_names <- function(method, stoichiometry = NA_character_) {
  if (is.null(method) || length(method) != 1L || is.na(method)) {
    return(list(method = NA_character_, stoichiometry = stoichiometry %||% NA_character_))
  }
  words <- strsplit(trimws(method), " +")[[1L]]
  detail <- intersect(c("dense", "sparse"), words)
  if (length(detail) && (is.null(stoichiometry) || is.na(stoichiometry))) stoichiometry <- detail[1L]
  core <- paste(setdiff(words, c("dense", "sparse")), collapse = " ")
  readable <- switch(core,
                     "odm" = "optimized direct",
                     "direct constant" = "constant-time",
                     core)
  list(method = readable, stoichiometry = stoichiometry %||% NA_character_)
}

# The settings of a run, stored beside its results in 'run.dcf'.
write_run_dcf <- function(dir, meta) {
  fields <- c(Format = "Vexmora2R result directory",
              FormatVersion = "1",
              PackageVersion = as.character(utils::packageVersion("Vexmora2R")),
              Run = meta$run,
              Method = meta$method %||% NA_character_,
              Stoichiometry = meta$stoichiometry %||% NA_character_,
              Model = meta$model %||% NA_character_,
              Species = paste(meta$species, collapse = ", "),
              EndTime = dcf_number(meta$end_time),
              Realizations = dcf_number(meta$realizations),
              First = dcf_number(meta$first %||% 0),
              Intervals = dcf_number(meta$intervals),
              Keep = paste(meta$keep, collapse = ", "),
              Bins = dcf_number(meta$bins),
              Threads = dcf_number(meta$threads),
              Seed = dcf_number(meta$seed),
              Epsilon = dcf_number(meta$epsilon),
              Threshold = dcf_number(meta$threshold),
              Created = format(Sys.time(), "%Y-%m-%d %H:%M:%S %Z"))
  # the events in the model's order, for the levels of the firings read back
  if (!is.null(meta$events)) {
    fields <- append(fields, c(Events = paste(meta$events, collapse = ", ")), after = which(names(fields) == "Keep"))
  }
  # the hybrid method's partition: how it was chosen and the species
  # continuous from the start
  if (!is.null(meta$partition)) {
    fields <- append(fields, c(Partition = meta$partition, Continuous = paste(meta$continuous, collapse = ", ")),
                     after = which(names(fields) == "Threshold"))
  }
  fields[is.na(fields)] <- "NA"
  # formatted by write.dcf, written through the checked writer so that a
  # failed write or close is an error, not a warning beside a truncated file
  lines <- utils::capture.output(
    write.dcf(as.data.frame(as.list(fields), stringsAsFactors = FALSE, optional = TRUE),
              file = "", width = 10000L))
  write_lines_checked(lines, file.path(dir, "run.dcf"))
}
