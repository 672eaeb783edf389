# A reference for results held in memory, written independently of the
# package: statistics of aligned blocks by recursive halving down to single
# realizations, the histogram layout a single collector reaches (width 1 on
# [0, bins) while every value fits there, else the narrowest power-of-two width
# whose aligned range from below the smallest value covers the largest), and a
# result object built from an array of values[realization, time, species].

ref_merge <- function(a, b) {
  n <- a$count
  m <- b$count
  d <- b$mean - a$mean
  list(first = a$first, count = n + m, mean = (a$mean * n + b$mean * m) / (n + m),
       m2 = a$m2 + b$m2 + d * d * (n * m / (n + m)))
}

ref_block <- function(values, offset, first, count) {
  if (count == 1) {
    x <- matrix(values[first - offset + 1, , ], nrow = dim(values)[2])
    return(list(first = first, count = 1, mean = x, m2 = x * 0))
  }
  half <- count / 2
  ref_merge(ref_block(values, offset, first, half), ref_block(values, offset, first + half, half))
}

# maximal aligned blocks of [first, last)
ref_blocks <- function(values, first, last, offset = first) {
  blocks <- list()
  a <- first
  while (a < last) {
    size <- 1
    while ((a == 0 || a %% (2 * size) == 0) && a + 2 * size <= last) size <- 2 * size
    blocks[[length(blocks) + 1L]] <- ref_block(values, offset, a, size)
    a <- a + size
  }
  blocks
}

ref_histogram <- function(v, bins) {
  if (max(v) < bins) {
    lower <- 0
    w <- 1
  } else {
    w <- 1
    while (floor(min(v) / w) * w + bins * w <= max(v)) w <- 2 * w
    lower <- floor(min(v) / w) * w
  }
  list(lower = lower, width = w, counts = tabulate(floor((v - lower) / w) + 1, bins))
}

# values[r, t, s] holds realization first + r - 1
ref_result <- function(values, first, model, times, keep = c("stats", "trajectories", "histograms"),
                       bins = 4, seed = 1, threads = 1) {
  species <- model$species$name
  n <- dim(values)[1]
  last <- first + n
  out <- list(run = "ensemble", method = "direct", model_name = model$name, species = species,
              settings = list(end_time = max(times), realizations = n, intervals = length(times) - 1,
                              keep = keep, bins = bins, threads = threads, epsilon = NA_real_,
                              threshold = NA_integer_),
              seed = seed, output_dir = NULL, model = model, log = NULL,
              ranges = cbind(first = first, last = last))
  if ("stats" %in% keep) {
    blocks <- ref_blocks(values, first, last)
    all <- Reduce(ref_merge, blocks)
    var <- if (n > 1) all$m2 / (n - 1) else all$m2 * 0
    frame <- function(m) stats::setNames(data.frame(times, m), c("time", species))
    out$stat_blocks <- blocks
    out$means <- frame(all$mean)
    out$variances <- frame(var)
  }
  if ("trajectories" %in% keep) {
    rows <- lapply(seq_len(n), function(r) {
      stats::setNames(data.frame(first + r - 1L, times, matrix(values[r, , ], nrow = length(times))),
                      c("realization", "time", species))
    })
    out$trajectories <- do.call(rbind, rows)
    out$trajectories$realization <- as.integer(out$trajectories$realization)
  }
  if ("histograms" %in% keep) {
    rows <- list()
    for (t in seq_along(times)) for (s in seq_along(species)) {
      h <- ref_histogram(values[, t, s], bins)
      lower <- h$lower + (seq_len(bins) - 1) * h$width
      rows[[length(rows) + 1L]] <- data.frame(species = species[s], species_index = s - 1L,
                                              time_index = t - 1L, time = times[t], lower = lower,
                                              upper = lower + h$width, count = as.numeric(h$counts),
                                              stringsAsFactors = FALSE)
    }
    out$histograms <- do.call(rbind, rows)
  }
  structure(out, class = "vx_result")
}
