# Readers of result files: the tab-separated means, variances, trajectory and
# single-trajectory files, the three-line histogram files and the run.dcf
# metadata written by the run functions.

# The names in a directory that match a pattern, in no particular order
# (character(0) for a missing directory); listed natively, without the
# collation sort of list.files().
result_files_in <- function(dir, pattern) {
  names <- .Call("Vexmora2R_listDirectory", dir, PACKAGE = "Vexmora2R")
  if (is.null(names)) return(character(0))
  names[grepl(pattern, names, perl = TRUE)]
}

stop_file <- function(path, fmt, ...) {
  stop(sprintf(paste0("result file %s", fmt), path, ...), call. = FALSE)
}

# The threads that read the files of a directory: 0 lets the native reader
# choose (up to eight), the option vexmora.read_threads names another number.
read_threads <- function() {
  threads <- getOption("vexmora.read_threads", 0L)
  if (!is.numeric(threads) || length(threads) != 1L || is.na(threads) || threads < 0) {
    stop("option vexmora.read_threads must be one number of threads, 0 or more", call. = FALSE)
  }
  as.integer(threads)
}

# Tab-separated result files: a label line "time\t<species>\t...\t" and data
# lines with the same number of fields, every field followed by a tab; blank
# lines may only trail the data.  All files are read and parsed natively in
# one call, on a few threads.  Returns the species labels of each file, the
# numbers of all files stacked in one list of columns whose first is the
# time, and the number of data rows of each file.  The first file in order
# that fails a check is refused with the file and line named: a field that is
# not a number, or a NaN (written only by a failed run), among others.
read_tab_files <- function(paths) {
  missing <- !file.exists(paths)
  if (any(missing)) stop_file(paths[missing][1L], " does not exist")
  read <- .Call("Vexmora2R_readTabFiles", as.character(paths), read_threads(), PACKAGE = "Vexmora2R")
  if (read$unreadable > 0L) {
    stop(sprintf("result file %s cannot be read (%s)", paths[read$unreadable], read$reason), call. = FALSE)
  }
  empty <- read$lines == 0L
  if (any(empty)) stop_file(paths[empty][1L], " is empty")

  header_text <- read$header
  heads <- unique(header_text)
  split_heads <- strsplit(heads, "\t", fixed = TRUE)
  ok_head <- vapply(split_heads, function(h) length(h) > 0L && h[1L] == "time", TRUE)
  if (!all(ok_head)) {
    bad <- match(heads[!ok_head][1L], header_text)
    stop_file(paths[bad], " does not begin with the label line \"time\\t...\"")
  }
  head_of_file <- match(header_text, heads)
  width <- lengths(split_heads)[head_of_file]

  blank <- which(read$blank)
  if (length(blank) > 0L) stop_file(paths[blank[1L]], " has an empty line inside the data")
  bad <- which(read$badLine > 0L)
  if (length(bad) > 0L) {
    b <- bad[1L]
    stop_file(paths[b], ": line %d has %d fields where the label line has %d", read$badLine[b],
              read$badFields[b], width[b])
  }
  bad <- which(read$tokenLine > 0L)
  if (length(bad) > 0L) {
    b <- bad[1L]
    token <- read$token[b]
    if (grepl("^[-+]?(nan|NaN|NA)$", token)) {
      stop_file(paths[b], ": line %d holds '%s', not a number: the run that wrote it failed",
                read$tokenLine[b], token)
    }
    stop_file(paths[b], ": line %d holds '%s', which is not a number", read$tokenLine[b], token)
  }
  # one list of columns when all files have the same width (the callers
  # refuse others)
  list(labels = lapply(split_heads[head_of_file], `[`, -1L), columns = read$columns, rows = read$rows)
}

read_tab_file <- function(path) {
  table <- read_tab_files(path)
  list(labels = table$labels[[1L]], columns = table$columns)
}

# A data frame of equally long columns, made directly (as data.frame() makes
# it, without its checks, which cost more than reading for millions of rows).
new_frame <- function(columns) {
  structure(columns, row.names = .set_row_names(length(columns[[1L]])), class = "data.frame")
}

as_frame <- function(columns, labels) {
  names(columns) <- c("time", labels)
  new_frame(columns)
}

read_stats_file <- function(path) {
  table <- read_tab_file(path)
  as_frame(table$columns, table$labels)
}

read_single_file <- function(path) {
  events <- read_stats_file(path)
  # a run records at least its start state: a file of labels alone is the
  # remainder of a failed run
  if (nrow(events) == 0L) {
    stop_file(path, " holds no events, only the label line: the run that wrote it did not finish")
  }
  events
}

trajectory_files <- function(dir) {
  files <- result_files_in(dir, result_file_patterns$trajectories)
  index <- as.numeric(sub("^trajectory([0-9]+)\\.txt$", "\\1", files))
  o <- order(index)
  list(files = file.path(dir, files[o]), index = index[o])
}

# All trajectory files of a directory, stacked in the order of their numbers;
# every file must name the same species and hold the same output times.
read_trajectories <- function(dir) {
  found <- trajectory_files(dir)
  files <- found$files
  if (length(files) == 0L) return(NULL)
  table <- read_tab_files(files)
  same <- vapply(table$labels, identical, TRUE, table$labels[[1L]])
  if (!all(same)) {
    stop(sprintf("trajectory file %s names other species than %s", files[!same][1L], files[1L]),
         call. = FALSE)
  }
  rows <- table$rows
  short <- which(rows != rows[1L])
  if (length(short) > 0L) {
    stop(sprintf("trajectory file %s holds %d rows of data where %s holds %d",
                 files[short[1L]], rows[short[1L]], files[1L], rows[1L]), call. = FALSE)
  }
  columns <- table$columns
  if (rows[1L] > 0L && length(files) > 1L) {
    times <- matrix(columns[[1L]], nrow = rows[1L])
    other <- which(colSums(times != times[, 1L]) > 0L)
    if (length(other) > 0L) {
      stop(sprintf("trajectory file %s holds other output times than %s", files[other[1L]], files[1L]),
           call. = FALSE)
    }
  }
  names(columns) <- c("time", table$labels[[1L]])
  new_frame(c(list(realization = as.integer(rep.int(found$index, rows))), columns))
}

# All histogram files of a directory in one pass, ordered by output time, then
# species, then bin.  Each file has three lines: the species, the output time
# and the two indices; the lower and upper bound, the bin width, the number of
# bins and its inverse; the bin counts.  The directory is listed and its
# files read and parsed natively, on a few threads, with the columns of the
# data frame; every check below looks at all files at once and names the
# first file in that order that fails it.
read_histograms <- function(dir) {
  read <- .Call("Vexmora2R_readHistogramDirectory", dir, read_threads(), PACKAGE = "Vexmora2R")
  s <- read$species_index
  t <- read$time_index
  if (length(s) == 0L) return(NULL)
  # names and paths are made only for the file an error names; without
  # names, each file's indices spell its name
  names <- read$names
  name <- function(i) if (is.null(names)) sprintf("hist_%.0f_%.0f.dat", s[i], t[i]) else names[i]
  path <- function(i) file.path(dir, name(i))
  problem <- function(i, fmt, ...) {
    stop(sprintf(paste0("histogram file %s: ", fmt), path(i), ...), call. = FALSE)
  }
  if (read$unreadable > 0L) {
    stop(sprintf("result file %s cannot be read (%s)", path(read$unreadable), read$reason), call. = FALSE)
  }
  n <- read$lines
  if (any(n != 3L)) {
    i <- which(n != 3L)[1L]
    problem(i, "expected 3 lines, found %d", n[i])
  }
  if (any(read$head_fields != 4L)) {
    problem(which(read$head_fields != 4L)[1L], "the first line must hold the species, the time and two indices")
  }
  numbers <- read$head
  if (anyNA(numbers)) problem(which(rowSums(is.na(numbers)) > 0L)[1L], "the time or an index on the first line is not a number")
  bad_layout <- read$layout_fields != 5L
  layout <- read$layout
  if (any(bad_layout) || anyNA(layout)) {
    i <- if (any(bad_layout)) which(bad_layout)[1L] else which(rowSums(is.na(layout)) > 0L)[1L]
    problem(i, "the second line must hold the lower and upper bound, the bin width, the number of bins and its inverse")
  }
  bins <- read$bins
  counts <- read$counts
  bad_counts <- bins != layout[, 4L] | read$counts_missing
  if (any(bad_counts)) {
    i <- which(bad_counts)[1L]
    problem(i, "the third line must hold %s bin counts", number_text(layout[i, 4L]))
  }
  index_names <- numbers[, 2L] != s | numbers[, 3L] != t
  if (any(index_names)) {
    i <- which(index_names)[1L]
    problem(i, "the first line gives species index %s and time index %s, the file name %s and %s",
            number_text(numbers[i, 2L]), number_text(numbers[i, 3L]), number_text(s[i]), number_text(t[i]))
  }
  width <- layout[, 3L]
  expected_upper <- layout[, 1L] + layout[, 4L] * width
  bad_range <- !(width > 0) | layout[, 1L] < 0 |
    abs(layout[, 2L] - expected_upper) > 1e-5 * pmax(1, abs(expected_upper))
  if (any(bad_range)) {
    i <- which(bad_range)[1L]
    problem(i, "the bounds %s and %s do not span %s bins of width %s",
            number_text(layout[i, 1L]), number_text(layout[i, 2L]), number_text(layout[i, 4L]),
            number_text(width[i]))
  }
  if (any(read$counts_odd)) problem(which(read$counts_odd)[1L], "a bin count is not a whole number of realizations")

  lower <- rep.int(layout[, 1L], bins) + (sequence(bins) - 1) * rep.int(width, bins)
  frame <- new_frame(list(species = rep.int(read$label, bins),
                          species_index = rep.int(as.integer(numbers[, 2L]), bins),
                          time_index = rep.int(as.integer(numbers[, 3L]), bins),
                          time = rep.int(numbers[, 1L], bins),
                          lower = lower,
                          upper = lower + rep.int(width, bins),
                          count = counts))
  files <- list(path = path, species_index = s, time_index = t, label = read$label,
                total = read$total, bins = bins, time = numbers[, 1L])
  list(frame = frame, files = files)
}

read_run_dcf <- function(dir) {
  path <- file.path(dir, "run.dcf")
  if (!file.exists(path)) return(NULL)
  fields <- tryCatch(read.dcf(path), error = function(e) {
    stop(sprintf("%s is not a run.dcf record of settings (%s)", path, conditionMessage(e)), call. = FALSE)
  })
  if (nrow(fields) != 1L) stop(sprintf("%s must hold one record", path), call. = FALSE)
  get <- function(name) {
    if (!name %in% colnames(fields)) return(NA_character_)
    value <- unname(fields[1L, name])
    if (is.na(value) || value == "NA") NA_character_ else value
  }
  number <- function(name) {
    value <- get(name)
    x <- suppressWarnings(as.numeric(value))
    if (!is.na(value) && is.na(x)) {
      stop(sprintf("%s: %s is '%s', which is not a number", path, name, value), call. = FALSE)
    }
    x
  }
  split <- function(name) {
    value <- get(name)
    if (is.na(value)) return(NULL)
    if (!nzchar(value)) return(character(0))
    trimws(strsplit(value, ",", fixed = TRUE)[[1L]])
  }
  # one seed, or the seeds of a combined result: "7, 9"
  seed <- NA_real_
  if (!is.na(get("Seed"))) {
    seed <- suppressWarnings(as.numeric(split("Seed")))
    if (length(seed) == 0L || anyNA(seed)) {
      stop(sprintf("%s: Seed is '%s', which is neither a number nor a list of numbers", path, get("Seed")),
           call. = FALSE)
    }
  }
  names <- method_names(get("Method"), get("Stoichiometry"))
  meta <- list(run = get("Run"), method = names$method, stoichiometry = names$stoichiometry,
               model = get("Model"), species = split("Species"),
               end_time = number("EndTime"), realizations = number("Realizations"), first = number("First"),
               intervals = number("Intervals"), keep = split("Keep"), bins = number("Bins"),
               threads = number("Threads"), seed = seed, epsilon = number("Epsilon"),
               threshold = number("Threshold"), events = split("Events"),
               partition = get("Partition"), continuous = split("Continuous"))
  if (!is.na(get("Ranges"))) meta$ranges <- read_ranges_text(get("Ranges"), meta, path)
  meta
}

# The realization indices of ranges (columns first and last, the index after
# the range), in order.
range_indices <- function(ranges) {
  unlist(lapply(seq_len(nrow(ranges)), function(i) {
    seq.int(ranges[i, "first"], length.out = ranges[i, "last"] - ranges[i, "first"])
  }))
}

# Trajectories of a combined result of several seeds are written to files
# numbered in the order the ranges list them: read back, they get their seed
# and realization index again, as the result in memory has them.
seeded_trajectories <- function(trajectories, ranges) {
  if (is.null(trajectories) || is.null(ranges) || length(unique(ranges[, "seed"])) < 2L) return(trajectories)
  sizes <- ranges[, "last"] - ranges[, "first"]
  file <- match(trajectories$realization, sort(unique(trajectories$realization)))
  if (max(file) > sum(sizes)) return(trajectories)
  seed <- rep(ranges[, "seed"], sizes)
  index <- range_indices(ranges)
  new_frame(c(list(seed = seed[file], realization = as.integer(index[file])), trajectories[-1L]))
}

# run.dcf's Ranges field (see ranges_text()) as a matrix of the columns seed,
# first and last (the index after the range), checked against the seeds and
# the number of realizations the record gives.
read_ranges_text <- function(text, meta, path) {
  fail <- function(why) {
    stop(sprintf("%s: Ranges is '%s', which %s", path, text, why), call. = FALSE)
  }
  parts <- trimws(strsplit(text, ";", fixed = TRUE)[[1L]])
  form <- "^seed ([0-9]+): *(.*)$"
  if (length(parts) == 0L || !all(grepl(form, parts))) {
    fail("is not a list of realization ranges by seed such as 'seed 7: 0-99; seed 8: 0-49'")
  }
  rows <- lapply(parts, function(p) {
    spans <- trimws(strsplit(sub(form, "\\2", p), ",", fixed = TRUE)[[1L]])
    if (length(spans) == 0L || !all(grepl("^[0-9]+(-[0-9]+)?$", spans))) {
      fail(sprintf("gives seed %s no ranges of realization indices such as '0-99'", sub(form, "\\1", p)))
    }
    from <- as.numeric(sub("-.*$", "", spans))
    to <- as.numeric(sub("^.*-", "", spans))
    if (any(to < from)) fail(sprintf("holds the range %s, which ends before it starts", spans[to < from][1L]))
    cbind(seed = as.numeric(sub(form, "\\1", p)), first = from, last = to + 1)
  })
  ranges <- do.call(rbind, rows)
  if (!anyNA(meta$seed) && !setequal(ranges[, "seed"], meta$seed)) {
    fail(sprintf("names other seeds than Seed (%s)", paste(vapply(meta$seed, number_text, ""), collapse = ", ")))
  }
  total <- sum(ranges[, "last"] - ranges[, "first"])
  if (!is.na(meta$realizations) && total != meta$realizations) {
    fail(sprintf("holds %s realizations, but Realizations is %s", number_text(total), number_text(meta$realizations)))
  }
  ranges
}

# events.txt as written by a run (see events_file_lines()): the firings with
# the events as a factor of the levels given (NULL: in order of appearance).
read_events_file <- function(path, levels = NULL) {
  if (!file.exists(path)) {
    stop(sprintf("result file %s is missing, but the run kept its events", path), call. = FALSE)
  }
  lines <- readLines(path, warn = FALSE)
  header <- if (length(lines)) lines[1L] else ""
  columns <- c("realization", "event", "time")
  if (identical(header, "seed\trealization\tevent\ttime")) columns <- c("seed", columns)
  else if (!identical(header, "realization\tevent\ttime")) {
    stop(sprintf("%s is not an events file: its first line must be \"realization<TAB>event<TAB>time\"", path),
         call. = FALSE)
  }
  fields <- strsplit(lines[-1L], "\t", fixed = TRUE)
  bad <- which(lengths(fields) != length(columns))
  if (length(bad) > 0L) {
    stop(sprintf("%s, line %d: expected %d tab-separated fields", path, bad[1L] + 1L, length(columns)), call. = FALSE)
  }
  part <- function(i) vapply(fields, `[`, "", i)
  number <- function(i, what) {
    x <- suppressWarnings(as.numeric(part(i)))
    wrong <- which(is.na(x))
    if (length(wrong) > 0L) {
      stop(sprintf("%s, line %d: the %s '%s' is not a number", path, wrong[1L] + 1L, what, part(i)[wrong[1L]]),
           call. = FALSE)
    }
    x
  }
  k <- length(columns) - 3L
  event <- part(k + 2L)
  levels <- levels %||% unique(event)
  unknown <- which(!event %in% levels)
  if (length(unknown) > 0L) {
    stop(sprintf("%s, line %d: '%s' is none of the run's events", path, unknown[1L] + 1L, event[unknown[1L]]),
         call. = FALSE)
  }
  out <- data.frame(realization = as.integer(number(k + 1L, "realization")), event = factor(event, levels = levels),
                    time = number(k + 3L, "time"))
  if (k == 1L) out <- cbind(seed = number(1L, "seed"), out)
  out
}

# What run.dcf promises (when there is one) against what the files hold, and
# the files against each other: a directory damaged or mixed from several runs
# is refused with the file and the inconsistency named.
check_results <- function(dir, meta, means, variances, trajectories, hist_files, manifest = NULL) {
  fail <- function(fmt, ...) stop(sprintf(fmt, ...), call. = FALSE)
  promise <- file.path(dir, "run.dcf")
  known <- function(x) !is.null(x) && !is.na(x)
  listing <- function(x) paste(x, collapse = ", ")
  times <- if (known(meta$intervals)) meta$intervals + 1 else NA
  species <- meta$species
  species_source <- promise
  if (is.null(species) && !is.null(means)) {
    species <- names(means)[-1L]
    species_source <- file.path(dir, "stats", "means.txt")
  }
  check_labels <- function(labels, file) {
    if (!is.null(species) && !identical(labels, species)) {
      fail("result file %s names the species %s, but %s names %s", file, listing(labels),
           species_source, listing(species))
    }
  }

  if (!is.null(means)) {
    files <- file.path(dir, "stats", c("means.txt", "variances.txt"))
    check_labels(names(means)[-1L], files[1L])
    check_labels(names(variances)[-1L], files[2L])
    if (!identical(names(variances), names(means))) {
      fail("result file %s names the species %s, but %s names %s", files[2L],
           listing(names(variances)[-1L]), files[1L], listing(names(means)[-1L]))
    }
    if (!is.na(times) && nrow(means) != times) {
      fail("result file %s holds %d rows of data, but %s promises %s output times",
           files[1L], nrow(means), promise, number_text(times))
    }
    if (nrow(variances) != nrow(means)) {
      fail("result file %s holds %d rows of data, but %s holds %d", files[2L], nrow(variances),
           files[1L], nrow(means))
    }
    if (!identical(variances$time, means$time)) {
      fail("result file %s holds other output times than %s", files[2L], files[1L])
    }
    negative <- which(as.matrix(variances[-1L]) < 0)
    if (length(negative) > 0L) {
      row <- (negative[1L] - 1L) %% nrow(variances) + 1L
      column <- (negative[1L] - 1L) %/% nrow(variances) + 2L
      fail("result file %s: line %d gives %s the variance %s at time %s; a variance is never negative",
           files[2L], row + 1L, names(variances)[column], number_text(variances[[column]][row]),
           number_text(variances$time[row]))
    }
  }

  if (!is.null(trajectories)) {
    found <- trajectory_files(file.path(dir, "trajectories"))
    if (!is.null(meta$ranges)) {
      # several seeds: files numbered in the order the ranges list them;
      # one seed: files named by realization index, in the ranges
      several <- length(unique(meta$ranges[, "seed"])) > 1L
      total <- sum(meta$ranges[, "last"] - meta$ranges[, "first"])
      held <- if (several) seq_len(total) - 1 else range_indices(meta$ranges)
      beyond <- which(!found$index %in% held)
      if (length(beyond) > 0L && several) {
        fail("trajectory file %s lies beyond the %s realizations that %s promises",
             found$files[beyond[1L]], number_text(total), promise)
      }
      if (length(beyond) > 0L) {
        fail("trajectory file %s lies outside the realizations %s that %s promises",
             found$files[beyond[1L]], sub("^seed [0-9]+: ", "", ranges_text(meta$ranges, NA)), promise)
      }
    } else if (known(meta$realizations)) {
      first <- if (known(meta$first)) meta$first else 0
      beyond <- which(found$index < first | found$index >= first + meta$realizations)
      if (length(beyond) > 0L && first == 0) {
        fail("trajectory file %s lies beyond the %s realizations that %s promises",
             found$files[beyond[1L]], number_text(meta$realizations), promise)
      }
      if (length(beyond) > 0L) {
        fail("trajectory file %s lies outside the realizations %s to %s that %s promises",
             found$files[beyond[1L]], number_text(first), number_text(first + meta$realizations - 1), promise)
      }
    }
    check_labels(names(trajectories)[-(1:2)], found$files[1L])
    rows <- sum(trajectories$realization == trajectories$realization[1L])
    if (!is.na(times) && rows != times) {
      fail("trajectory file %s holds %d rows of data, but %s promises %s output times",
           found$files[1L], rows, promise, number_text(times))
    }
    if (!is.null(means) && rows != nrow(means)) {
      fail("trajectory file %s holds %d rows of data, but %s holds %d", found$files[1L], rows,
           file.path(dir, "stats", "means.txt"), nrow(means))
    }
  }

  if (!is.null(hist_files)) {
    h <- hist_files
    path <- h$path
    n_species <- if (!is.null(species)) length(species) else max(h$species_index) + 1
    n_times <- if (!is.na(times)) times else max(h$time_index) + 1
    outside <- which(h$species_index >= n_species | h$time_index >= n_times)
    if (length(outside) > 0L) {
      fail("histogram file %s lies outside the %s species and %s output times of the run",
           path(outside[1L]), number_text(n_species), number_text(n_times))
    }
    if (length(h$species_index) != n_species * n_times) {
      have <- h$time_index * n_species + h$species_index
      gap <- setdiff(seq_len(n_species * n_times) - 1, have)[1L]
      fail("histogram file %s is missing: the run has %s species and %s output times",
           file.path(dir, "histograms", sprintf("hist_%s_%s.dat", number_text(gap %% n_species),
                                                number_text(gap %/% n_species))),
           number_text(n_species), number_text(n_times))
    }
    if (!is.null(species)) {
      wrong <- which(h$label != species[h$species_index + 1])
      if (length(wrong) > 0L) {
        i <- wrong[1L]
        fail("histogram file %s is of species %s, but %s names %s at its index", path(i),
             h$label[i], species_source, species[h$species_index[i] + 1])
      }
    }
    bins <- if (known(meta$bins)) meta$bins else h$bins[1L]
    bins_source <- if (known(meta$bins)) promise else path(1L)
    wrong <- which(h$bins != bins)
    if (length(wrong) > 0L) {
      fail("histogram file %s holds %d bins, but %s holds %s", path(wrong[1L]), h$bins[wrong[1L]],
           bins_source, number_text(bins))
    }
    total <- if (known(meta$realizations)) meta$realizations else h$total[1L]
    total_source <- if (known(meta$realizations)) paste(promise, "promises") else paste(path(1L), "counts")
    wrong <- which(h$total != total)
    if (length(wrong) > 0L) {
      fail("histogram file %s counts %s realizations, but %s %s", path(wrong[1L]),
           number_text(h$total[wrong[1L]]), total_source, number_text(total))
    }
    if (!is.null(trajectories) && !known(meta$realizations)) {
      count <- length(unique(trajectories$realization))
      if (count != h$total[1L]) {
        fail("%s holds %d trajectory files, but histogram file %s counts %s realizations",
             file.path(dir, "trajectories"), count, path(1L), number_text(h$total[1L]))
      }
    }
    # files are ordered by time index, then species: the first of each time
    # index gives the time the others must repeat
    first <- match(h$time_index, h$time_index)
    wrong <- which(h$time != h$time[first])
    if (length(wrong) > 0L) {
      i <- wrong[1L]
      fail("histogram file %s is of time %s, but %s of the same output time is of time %s", path(i),
           number_text(h$time[i]), path(first[i]), number_text(h$time[first[i]]))
    }
  }
  if (is.null(manifest) && !is.null(means) && !is.null(trajectories)) {
    check_means_of_trajectories(dir, means, trajectories)
  }
  invisible(TRUE)
}

# Without a manifest, a directory that lost trajectory files or mixes them
# from several runs is found by the means: those of the trajectories must be
# the means file's, to the 8 significant digits both are written with.
check_means_of_trajectories <- function(dir, means, trajectories) {
  rows <- nrow(means)
  count <- length(unique(trajectories$realization))
  if (nrow(trajectories) != rows * count) return(invisible(TRUE))
  for (species in names(means)[-1L]) {
    values <- matrix(trajectories[[species]], nrow = rows)
    mean <- rowMeans(values)
    tolerance <- 1e-7 * (rowMeans(abs(values)) + abs(means[[species]])) + 1e-300
    wrong <- which(abs(mean - means[[species]]) > tolerance)
    if (length(wrong) > 0L) {
      i <- wrong[1L]
      stop(sprintf(paste0("the %d trajectory files in %s give %s the mean %s at time %s, but %s gives %s: ",
                          "trajectory files are missing or come from another run"),
                   count, file.path(dir, "trajectories"), species, number_text(mean[i]),
                   number_text(means$time[i]), file.path(dir, "stats", "means.txt"),
                   number_text(means[[species]][i])), call. = FALSE)
    }
  }
  invisible(TRUE)
}

# The manifest a run writes beside its results (".manifest"): a format line,
# a line "token\t<unique text>", then "<size in bytes>\t<relative path>" for
# every file of the run.  NULL when there is none (directories written by the
# native entry points or by earlier versions).
read_manifest <- function(dir) {
  path <- file.path(dir, manifest_name)
  if (!file.exists(path)) return(NULL)
  # a commit may move the manifest away between the test and the read: an
  # error then (which a reader without the lock meets by reading again), not
  # a warning on top of it
  lines <- tryCatch(readLines(path, warn = FALSE), warning = function(w) {
    stop(sprintf("cannot read %s: %s", path, conditionMessage(w)), call. = FALSE)
  })
  fields <- strsplit(lines[-(1:2)], "\t", fixed = TRUE)
  sizes <- suppressWarnings(as.numeric(vapply(fields, `[`, "", 1L)))
  if (length(lines) < 2L || lines[1L] != "Vexmora2R manifest 1" || !startsWith(lines[2L], "token\t") ||
      any(lengths(fields) != 2L) || anyNA(sizes)) {
    stop(sprintf("%s is not a manifest of result files of this package", path), call. = FALSE)
  }
  list(path = path, files = vapply(fields, `[`, "", 2L), sizes = sizes)
}

# Every file the manifest names is there with its size.
check_manifest_files <- function(dir, manifest) {
  paths <- file.path(dir, manifest$files)
  sizes <- file.size(paths)
  missing <- which(is.na(sizes))
  if (length(missing) > 0L) {
    stop(sprintf("result file %s is missing, but %s names it among the files of the run: the directory is incomplete",
                 paths[missing[1L]], manifest$path), call. = FALSE)
  }
  wrong <- which(sizes != manifest$sizes)
  if (length(wrong) > 0L) {
    i <- wrong[1L]
    stop(sprintf("result file %s holds %s bytes, but %s gives it %s: it was changed or cut short after the run wrote it",
                 paths[i], number_text(sizes[i]), manifest$path, number_text(manifest$sizes[i])), call. = FALSE)
  }
}

# No result file of a kept kind that the manifest does not name.
check_manifest_extra <- function(dir, manifest, keep) {
  for (kind in keep) {
    files <- file.path(kind, result_files_in(file.path(dir, kind), result_file_patterns[[kind]]))
    extra <- sort(setdiff(files, manifest$files))
    if (length(extra) > 0L) {
      stop(sprintf("result file %s is not among the files that %s names: it does not belong to the run",
                   file.path(dir, extra[1L]), manifest$path), call. = FALSE)
    }
  }
}

#' Read results written earlier
#'
#' @description
#' Load a result directory of an ensemble or tau-leaping run, or a
#' single-trajectory file, written earlier: by this session, by another one or on
#' another machine.
#' @param dir a result directory, as left by \code{\link{vx_ensemble}} or
#' \code{\link{vx_tau_leaping}} (their \code{output_dir}).
#' @param file a single-trajectory file, as written by
#' \code{\link{vx_single}}.
#' @details
#' \code{vx_read_results()} reads \file{run.dcf}, the settings the run functions
#' store beside their results, when it is present (a hybrid run's partition
#' comes back as \code{settings$partition} and \code{settings$continuous}), and
#' then the kinds of results it names.  Without it, every kind of result file found is read, and settings
#' that the files show (the end time, the number of output intervals,
#' realizations and bins) are recovered from them; the others (seed, threads,
#' method, tau-leaping settings) are \code{NA}.  Files with Windows line ends
#' read the same.  A file that is damaged or does not match its label line is
#' refused with its name and the line concerned.  So is a directory whose files
#' do not hold what \file{run.dcf} promises or disagree with each other: too few
#' or too many rows, trajectory or histogram files missing or beyond the run,
#' histogram counts that do not add up to the realizations, species that differ
#' between files, or a value that is not a number (left by a failed run).
#' When several files are damaged, the first in reading order is named
#' (trajectories by realization, histograms by output time, then species).
#'
#' A directory written by the run functions holds a manifest,
#' \file{.manifest} (see \code{\link{vx_ensemble}}), which is read first:
#' a file it names that is missing or of another size, or a result file of a
#' kept kind that it does not name, is refused.  Without a manifest (results of
#' the native entry points, or of earlier versions) the files are checked
#' against each other: the number of trajectory files against the histogram
#' counts, and the means of the trajectories against \file{stats/means.txt}.
#' A variance below 0 is refused.
#'
#' While another process moves its results into the directory, the reader waits
#' (up to 30 seconds) and holds the directory's lock while it reads, so that no
#' commit starts meanwhile (where it may not write beside the directory, it reads
#' again when a commit overlapped).  A commit that was cut short (its process
#' killed) is first finished from its journal, or undone, with a warning; a lock
#' left by a process that has ended is removed with a warning.
#'
#' The files of a directory are read by up to eight threads at once (fewer when
#' 'OpenMP' limits them, one in a build without it); the option
#' \code{vexmora.read_threads} sets another number (0 for the default).  The
#' result does not depend on it.
#'
#' \code{vx_read_single()} refuses a file that holds the label line alone: a run
#' records at least its start state.
#' @return
#' \code{vx_read_results()}: a \code{"vx_result"} object as described in
#' \code{\link{vx_ensemble}}, whose \code{model} and \code{log} are \code{NULL};
#' \code{events} holds the firings of \file{events.txt} when the run kept them
#' (the events' levels from \file{run.dcf}, else in order of appearance).
#' For a result combined from several seeds, \code{seed} holds every seed, and
#' its trajectories carry a \code{seed} column beside \code{realization}, as in
#' memory.
#'
#' \code{vx_read_single()}: a \code{"vx_single"} data frame as described in
#' \code{\link{vx_single}}; the start and end times are those of the first and
#' last line, the seed is \code{NA}.
#' @seealso
#' \code{\link{vx_ensemble}}, \code{\link{vx_tau_leaping}} and
#' \code{\link{vx_single}}, which write the files;
#' \code{\link[=print.vx_result]{print()} and summary()},
#' \code{\link[=plot.vx_result]{plot()}}, \code{\link{vx_combine}}.
#' @examples
#' set.seed(5)
#' dir <- file.path(tempdir(), "idm-run")
#' vx_ensemble(vx_immigration_death(), end_time = 5, realizations = 20,
#'             keep = c("stats", "histograms"), threads = 1,
#'             output_dir = dir, quiet = TRUE)
#' list.files(dir, recursive = TRUE)[1:4]
#' again <- vx_read_results(dir)
#' again$seed
#' tail(again$means, 3)
#'
#' path <- vx_single(vx_immigration_death(), end_time = 2, quiet = TRUE)
#' head(vx_read_single(attr(path, "vx")$file))
#' @export
# Errors of the readers are file errors.
vx_read_results <- function(dir) with_error_class(read_results(dir), "vx_file_error")

#' @rdname vx_read_results
#' @export
vx_read_single <- function(file) with_error_class(read_single(file), "vx_file_error")

# A directory is read whole: an interrupted commit into it is finished (or
# undone) first, a commit in progress is waited for, and the read holds the
# directory's lock, so that no commit starts while it reads.  Where the
# lock cannot be taken (no permission to write beside the directory), a read
# that a commit overlapped is repeated.
read_results <- function(dir, wait = 30) {
  dir <- check_string(dir, "dir")
  if (!dir.exists(dir)) stop(sprintf("result directory %s does not exist", dir), call. = FALSE)
  dir <- normalizePath(dir, winslash = "/", mustWork = TRUE)
  settle_output(dir, wait = wait)
  if (may_write(dirname(dir))) {
    lock <- lock_output(dir, wait)
    on.exit(unlock_output(lock))
    return(read_result_directory(dir))
  }
  for (attempt in 1:10) {
    settle_output(dir, wait = wait)
    before <- output_signature(dir)
    result <- tryCatch(read_result_directory(dir), error = function(e) e)
    if (identical(output_signature(dir), before)) {
      if (inherits(result, "error")) stop(result)
      return(result)
    }
  }
  stop(sprintf("%s changed each of the ten times it was read: another process keeps writing into it", dir),
       call. = FALSE)
}

read_result_directory <- function(dir) {
  manifest <- read_manifest(dir)
  if (!is.null(manifest)) check_manifest_files(dir, manifest)
  meta <- read_run_dcf(dir)
  stats_files <- file.path(dir, "stats", c("means.txt", "variances.txt"))
  if (is.null(meta)) {
    keep <- run_keep_kinds[c(any(file.exists(stats_files)),
                             length(trajectory_files(file.path(dir, "trajectories"))$files) > 0L,
                             .Call("Vexmora2R_holdsHistogramFiles", file.path(dir, "histograms"), PACKAGE = "Vexmora2R"),
                             file.exists(file.path(dir, events_file)))]
    if (length(keep) == 0L) stop(sprintf("%s holds no Vexmora2R results", dir), call. = FALSE)
  } else {
    keep <- meta$keep %||% character(0)
  }

  unknown <- setdiff(keep, run_keep_kinds)
  if (length(unknown) > 0L) {
    stop(sprintf("%s: Keep names an unknown kind of result '%s'", file.path(dir, "run.dcf"), unknown[1L]),
         call. = FALSE)
  }

  if (!is.null(manifest)) check_manifest_extra(dir, manifest, intersect(keep, keep_kinds))

  means <- variances <- trajectories <- histograms <- hist_files <- NULL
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
    read <- read_histograms(file.path(dir, "histograms"))
    if (is.null(read)) {
      stop(sprintf("%s holds no histogram files", file.path(dir, "histograms")), call. = FALSE)
    }
    histograms <- read$frame
    hist_files <- read$files
  }
  check_results(dir, meta, means, variances, trajectories, hist_files, manifest)
  events <- if ("events" %in% keep) read_events_file(file.path(dir, events_file), meta$events)

  species <- meta$species
  if (is.null(species)) {
    species <- if (!is.null(means)) names(means)[-1L]
               else if (!is.null(trajectories)) names(trajectories)[-(1:2)]
               else if (!is.null(histograms)) unique(hist_files$label[order(hist_files$species_index)])
               else character(0)
  }
  times <- if (!is.null(means)) means$time
           else if (!is.null(trajectories)) unique(trajectories$time)
           else if (!is.null(histograms)) unique(hist_files$time[order(hist_files$time_index)])
           else numeric(0)
  # the files of the first histogram's species and output time (the counts
  # are whole numbers, so their sums are exact in any order)
  first_histogram <- if (!is.null(histograms)) {
    hist_files$species_index == hist_files$species_index[1L] & hist_files$time_index == hist_files$time_index[1L]
  }
  inferred_realizations <- if (!is.null(trajectories)) {
    as.numeric(length(unique(trajectories$realization)))
  } else if (!is.null(histograms)) {
    sum(hist_files$total[first_histogram])
  } else NA
  pick <- function(value, fallback) if (is.null(value) || is.na(value)) fallback else value

  settings <- list(end_time = pick(meta$end_time, if (length(times)) max(times) else NA_real_),
                   realizations = pick(meta$realizations, inferred_realizations),
                   intervals = pick(meta$intervals, if (length(times)) length(times) - 1 else NA_real_),
                   keep = keep,
                   bins = pick(meta$bins, if (!is.null(histograms)) {
                     as.numeric(sum(hist_files$bins[first_histogram]))
                   } else NA_real_),
                   threads = pick(meta$threads, NA_real_),
                   epsilon = pick(meta$epsilon, NA_real_),
                   threshold = pick(meta$threshold, NA_real_))
  trajectories <- seeded_trajectories(trajectories, meta$ranges)
  # a hybrid run's partition
  if (!is.null(meta) && !is.na(meta$partition)) {
    settings[c("continuous", "partition")] <- list(meta$continuous %||% character(0), meta$partition)
  }

  new_vx_result(run = pick(meta$run, NA_character_),
                method = pick(meta$method, NA_character_),
                stoichiometry = pick(meta$stoichiometry, NA_character_),
                model_name = pick(meta$model, NA_character_),
                species = species,
                settings = settings,
                seed = if (length(meta$seed) > 1L) meta$seed else pick(meta$seed, NA_real_),
                output_dir = dir,
                means = means,
                variances = variances,
                trajectories = trajectories,
                histograms = histograms,
                events = events)
}

read_single <- function(file) {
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
