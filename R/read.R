# Readers of result files: the tab-separated means, variances, trajectory and
# single-trajectory files, the three-line histogram files and the run.dcf
# metadata written by the run functions.

# A tab-separated result file: a label line "time\t<species>\t...\t" and data
# lines with the same number of fields, every field followed by a tab.  Returns
# the species labels and a numeric matrix whose first column is the time.
read_tab_file <- function(path) {
  if (!file.exists(path)) stop(sprintf("result file %s does not exist", path), call. = FALSE)
  lines <- readLines(path, warn = FALSE)
  if (length(lines) == 0L) stop(sprintf("result file %s is empty", path), call. = FALSE)
  header <- strsplit(lines[1L], "\t", fixed = TRUE)[[1L]]
  if (length(header) == 0L || header[1L] != "time") {
    stop(sprintf("result file %s does not begin with the label line \"time\\t...\"", path), call. = FALSE)
  }
  data <- lines[-1L]
  keep <- nzchar(data)
  # blank lines may only trail the data
  last <- max(which(keep), 0L)
  if (!all(keep[seq_len(last)])) {
    stop(sprintf("result file %s has an empty line inside the data", path), call. = FALSE)
  }
  data <- data[keep]
  fields <- strsplit(data, "\t", fixed = TRUE)
  width <- length(header)
  counts <- lengths(fields)
  bad <- which(counts != width)
  if (length(bad) > 0L) {
    stop(sprintf("result file %s: line %d has %d fields where the label line has %d",
                 path, bad[1L] + 1L, counts[bad[1L]], width), call. = FALSE)
  }
  text <- unlist(fields, use.names = FALSE)
  values <- suppressWarnings(as.numeric(text))
  broken <- which(is.na(values) & !grepl("^[-+]?(nan|NaN|NA)$", text))
  if (length(broken) > 0L) {
    line <- (broken[1L] - 1L) %/% width + 2L
    stop(sprintf("result file %s: line %d holds '%s', which is not a number", path, line, text[broken[1L]]),
         call. = FALSE)
  }
  list(labels = header[-1L],
       values = matrix(values, ncol = width, byrow = TRUE))
}

as_frame <- function(values, labels) {
  frame <- as.data.frame(values)
  names(frame) <- c("time", labels)
  frame
}

read_stats_file <- function(path) {
  table <- read_tab_file(path)
  as_frame(table$values, table$labels)
}

read_single_file <- function(path) read_stats_file(path)

trajectory_files <- function(dir) {
  files <- list.files(dir, pattern = result_file_patterns$trajectories)
  index <- as.integer(sub("^trajectory([0-9]+)\\.txt$", "\\1", files))
  o <- order(index)
  list(files = file.path(dir, files[o]), index = index[o])
}

read_trajectories <- function(dir) {
  found <- trajectory_files(dir)
  if (length(found$files) == 0L) return(NULL)
  labels <- NULL
  blocks <- vector("list", length(found$files))
  for (i in seq_along(found$files)) {
    table <- read_tab_file(found$files[i])
    if (is.null(labels)) {
      labels <- table$labels
    } else if (!identical(labels, table$labels)) {
      stop(sprintf("trajectory file %s names other species than %s", found$files[i], found$files[1L]),
           call. = FALSE)
    }
    blocks[[i]] <- cbind(found$index[i], table$values)
  }
  values <- do.call(rbind, blocks)
  frame <- as_frame(values[, -1L, drop = FALSE], labels)
  cbind(data.frame(realization = as.integer(values[, 1L])), frame)
}

read_histogram_file <- function(path) {
  lines <- readLines(path, warn = FALSE)
  lines <- lines[nzchar(lines)]
  problem <- function(what) stop(sprintf("histogram file %s: %s", path, what), call. = FALSE)
  if (length(lines) != 3L) problem(sprintf("expected 3 lines, found %d", length(lines)))
  head <- strsplit(lines[1L], "\t", fixed = TRUE)[[1L]]
  layout <- suppressWarnings(as.numeric(strsplit(lines[2L], "\t", fixed = TRUE)[[1L]]))
  counts <- suppressWarnings(as.numeric(strsplit(lines[3L], "\t", fixed = TRUE)[[1L]]))
  if (length(head) != 4L) problem("the first line must hold the species, the time and two indices")
  numbers <- suppressWarnings(as.numeric(head[2:4]))
  if (anyNA(numbers)) problem("the time or an index on the first line is not a number")
  if (length(layout) != 5L || anyNA(layout)) {
    problem("the second line must hold the lower and upper bound, the bin width, the number of bins and its inverse")
  }
  if (anyNA(counts) || length(counts) != layout[4L]) {
    problem(sprintf("the third line must hold %s bin counts", number_text(layout[4L])))
  }
  lower <- layout[1L] + (seq_along(counts) - 1) * layout[3L]
  data.frame(species = rep(head[1L], length(counts)),
             species_index = rep(as.integer(numbers[2L]), length(counts)),
             time_index = rep(as.integer(numbers[3L]), length(counts)),
             time = rep(numbers[1L], length(counts)),
             lower = lower,
             upper = lower + layout[3L],
             count = counts,
             stringsAsFactors = FALSE)
}

read_histograms <- function(dir) {
  files <- list.files(dir, pattern = result_file_patterns$histograms)
  if (length(files) == 0L) return(NULL)
  s <- as.integer(sub("^hist_([0-9]+)_([0-9]+)\\.dat$", "\\1", files))
  t <- as.integer(sub("^hist_([0-9]+)_([0-9]+)\\.dat$", "\\2", files))
  files <- files[order(t, s)]
  frame <- do.call(rbind, lapply(file.path(dir, files), read_histogram_file))
  rownames(frame) <- NULL
  frame
}

read_run_dcf <- function(dir) {
  path <- file.path(dir, "run.dcf")
  if (!file.exists(path)) return(NULL)
  fields <- read.dcf(path)
  if (nrow(fields) != 1L) stop(sprintf("%s must hold one record", path), call. = FALSE)
  get <- function(name) {
    if (!name %in% colnames(fields)) return(NA_character_)
    value <- unname(fields[1L, name])
    if (is.na(value) || value == "NA") NA_character_ else value
  }
  number <- function(name) suppressWarnings(as.numeric(get(name)))
  split <- function(name) {
    value <- get(name)
    if (is.na(value)) return(NULL)
    if (!nzchar(value)) return(character(0))
    trimws(strsplit(value, ",", fixed = TRUE)[[1L]])
  }
  names <- method_names(get("Method"), get("Stoichiometry"))
  list(run = get("Run"), method = names$method, stoichiometry = names$stoichiometry,
       model = get("Model"), species = split("Species"),
       end_time = number("EndTime"), realizations = number("Realizations"),
       intervals = number("Intervals"), keep = split("Keep"), bins = number("Bins"),
       threads = number("Threads"), seed = number("Seed"), epsilon = number("Epsilon"),
       threshold = number("Threshold"))
}

vx_read_results <- function(dir) {
  dir <- check_string(dir, "dir")
  if (!dir.exists(dir)) stop(sprintf("result directory %s does not exist", dir), call. = FALSE)
  dir <- normalizePath(dir, winslash = "/", mustWork = TRUE)
  meta <- read_run_dcf(dir)
  stats_files <- file.path(dir, "stats", c("means.txt", "variances.txt"))
  if (is.null(meta)) {
    keep <- keep_kinds[c(any(file.exists(stats_files)),
                         length(trajectory_files(file.path(dir, "trajectories"))$files) > 0L,
                         length(list.files(file.path(dir, "histograms"), result_file_patterns$histograms)) > 0L)]
    if (length(keep) == 0L) stop(sprintf("%s holds no Vexmora2R results", dir), call. = FALSE)
  } else {
    keep <- meta$keep %||% character(0)
  }

  means <- variances <- trajectories <- histograms <- NULL
  if ("stats" %in% keep) {
    means <- read_stats_file(stats_files[1L])
    variances <- read_stats_file(stats_files[2L])
  }
  if ("trajectories" %in% keep) {
    trajectories <- read_trajectories(file.path(dir, "trajectories"))
    expected <- meta$realizations %||% NA
    found <- if (is.null(trajectories)) 0L else length(unique(trajectories$realization))
    if (!is.na(expected) && found != expected) {
      stop(sprintf("%s should hold %s trajectory files, but holds %d",
                   file.path(dir, "trajectories"), number_text(expected), found), call. = FALSE)
    }
  }
  if ("histograms" %in% keep) {
    histograms <- read_histograms(file.path(dir, "histograms"))
    if (is.null(histograms)) {
      stop(sprintf("%s holds no histogram files", file.path(dir, "histograms")), call. = FALSE)
    }
  }

  species <- meta$species
  if (is.null(species)) {
    species <- if (!is.null(means)) names(means)[-1L]
               else if (!is.null(trajectories)) names(trajectories)[-(1:2)]
               else if (!is.null(histograms)) unique(histograms$species[order(histograms$species_index)])
               else character(0)
  }
  times <- if (!is.null(means)) means$time
           else if (!is.null(trajectories)) unique(trajectories$time)
           else if (!is.null(histograms)) unique(histograms$time[order(histograms$time_index)])
           else numeric(0)
  inferred_realizations <- if (!is.null(trajectories)) {
    as.numeric(length(unique(trajectories$realization)))
  } else if (!is.null(histograms)) {
    first <- histograms$species_index == histograms$species_index[1L] &
      histograms$time_index == histograms$time_index[1L]
    sum(histograms$count[first])
  } else NA
  pick <- function(value, fallback) if (is.null(value) || is.na(value)) fallback else value

  settings <- list(end_time = pick(meta$end_time, if (length(times)) max(times) else NA_real_),
                   realizations = pick(meta$realizations, inferred_realizations),
                   intervals = pick(meta$intervals, if (length(times)) length(times) - 1 else NA_real_),
                   keep = keep,
                   bins = pick(meta$bins, if (!is.null(histograms)) {
                     as.numeric(sum(histograms$species_index == histograms$species_index[1L] &
                                      histograms$time_index == histograms$time_index[1L]))
                   } else NA_real_),
                   threads = pick(meta$threads, NA_real_),
                   epsilon = pick(meta$epsilon, NA_real_),
                   threshold = pick(meta$threshold, NA_real_))

  structure(list(run = pick(meta$run, NA_character_),
                 method = pick(meta$method, NA_character_),
                 stoichiometry = pick(meta$stoichiometry, NA_character_),
                 model_name = pick(meta$model, NA_character_),
                 species = species,
                 settings = settings,
                 seed = pick(meta$seed, NA_real_),
                 output_dir = dir,
                 means = means,
                 variances = variances,
                 trajectories = trajectories,
                 histograms = histograms,
                 model = NULL,
                 log = NULL),
            class = "vx_result")
}

vx_read_single <- function(file) {
  file <- check_string(file, "file")
  if (!file.exists(file) || dir.exists(file)) stop(sprintf("file %s does not exist", file), call. = FALSE)
  file <- normalizePath(file, winslash = "/", mustWork = TRUE)
  events <- read_single_file(file)
  times <- events$time
  single_result(events, list(model = NA_character_,
                             start_time = if (length(times)) times[1L] else NA_real_,
                             end_time = if (length(times)) times[length(times)] else NA_real_,
                             seed = NA_real_, file = file, log = NULL))
}

single_result <- function(events, info) {
  class(events) <- c("vx_single", "data.frame")
  attr(events, "vx") <- info
  events
}
