# Adaptive histograms: layouts, rebuilds, exact merging, files.


histogram <- function(values = numeric(0), bins = 10) {
  h <- vx_hook("output_hist_new", bins = bins, time = 0, species = 0)
  vx_hook("output_hist_accumulate", h = h, values = values)
  h
}
state <- function(h) vx_hook("output_hist_state", h = h)
layout <- function(h) unlist(state(h)[c("lowerBound", "upperBound", "binWidth")])
counts_at <- function(bins, at) { x <- numeric(bins); x[as.integer(names(at)) + 1] <- at; x }

# The layout rules and exactness: the width is a power of two, the lower
# bound a multiple of it, every value lies in the range and each bin counts
# exactly the values inside it.
expect_exact <- function(s, values) {
  w <- s$binWidth
  expect_identical(log2(w), round(log2(w)))
  expect_identical(s$lowerBound %% w, 0)
  expect_identical(s$upperBound, s$lowerBound + s$numberOfBins * w)
  expect_identical(s$inverseBinWidth, 1 / w)
  expect_true(all(values >= s$lowerBound & values < s$upperBound))
  expect_identical(s$counts, tabulate(floor((values - s$lowerBound) / w) + 1, s$numberOfBins) + 0)
}

test_that("a new histogram covers [0, bins) in bins of width 1", {
  s <- vx_hook("output_hist_accumulate", h = histogram(), values = c(0:9, 9.7))
  expect_identical(unlist(s[c("lowerBound", "upperBound", "binWidth", "inverseBinWidth", "numberOfBins")]),
                   c(lowerBound = 0, upperBound = 10, binWidth = 1, inverseBinWidth = 1, numberOfBins = 10))
  expect_identical(s$counts, c(rep(1, 9), 2))
})

test_that("values outside the range widen the layout as the worked cases show", {
  cases <- list(
    # five zeros, then 10: width 2 over [0, 20), 10 in bin 5
    list(values = c(rep(0, 5), 10), layout = c(0, 20, 2), counts = c(`0` = 5, `5` = 1)),
    # empty, 25: [25, 35); then 3: widths 1 and 2 are too small, width 4 gives [0, 40)
    list(values = 25, layout = c(25, 35, 1), counts = c(`0` = 1)),
    list(values = c(25, 3), layout = c(0, 40, 4), counts = c(`0` = 1, `6` = 1)),
    # a value equal to the upper bound rebuilds, dropping the empty bins below
    list(values = c(5, 10), layout = c(5, 15, 1), counts = c(`0` = 1, `5` = 1)),
    # below the range with empty bins above: the range ends at the last occupied bin
    list(values = c(100, 101, 95), layout = c(95, 105, 1), counts = c(`0` = 1, `5` = 1, `6` = 1)),
    # one value far above: several doublings at once
    list(values = c(1, 1000), layout = c(0, 1280, 128), counts = c(`0` = 1, `7` = 1))
  )
  for (case in cases) {
    h <- histogram(case$values)
    expect_identical(unname(layout(h)), case$layout)
    expect_identical(state(h)$counts, counts_at(10, case$counts))
    expect_exact(state(h), case$values)
  }
})

test_that("any order of values keeps every count in the bin that contains its value", {
  set.seed(3)
  for (bins in c(1, 3, 10, 64)) {
    values <- c(sample(0:2000, 300, replace = TRUE), runif(50, 0, 5000), rpois(100, 7))
    values <- sample(values)
    expect_exact(state(histogram(values, bins)), values)
  }
  # huge values: no endless widening, the range still ends above the value
  expect_exact(state(histogram(c(2^60, 3, 1e300))), c(2^60, 3, 1e300))
  expect_exact(state(histogram(2^60, bins = 1)), 2^60)
})

test_that("rebuild widens to cover the requested range and refuses an invalid one", {
  h <- histogram(c(25))
  s <- vx_hook("output_hist_rebuild", h = h, lower = 3, upper = 26)
  expect_identical(unname(unlist(s[c("lowerBound", "upperBound", "binWidth")])), c(0, 40, 4))
  expect_identical(s$counts, counts_at(10, c(`6` = 1)))
  for (range in list(c(-1, 5), c(5, 5), c(6, 5), c(NaN, 5), c(0, Inf)))
    expect_fatal(vx_hook("output_hist_rebuild", h = h, lower = range[1], upper = range[2]),
                 "Vexmora ERROR (HistogramSingle::rebuild): invalid population counts\n")
  # a range that leaves out an occupied bin
  expect_fatal(vx_hook("output_hist_rebuild", h = h, lower = 200, upper = 300),
               "Vexmora ERROR (HistogramSingle::rebuild): invalid new upper and/or lower bound\n")
  expect_identical(state(h), s)
})

test_that("negative, infinite and NaN values are refused and leave the histogram unchanged", {
  h <- histogram(c(1, 2))
  before <- state(h)
  expect_fatal(vx_hook("output_hist_accumulate", h = h, values = -1),
               "Vexmora ERROR (HistogramSingle::accumulate) requires population to be non-negative \n")
  expect_fatal(vx_hook("output_hist_accumulate", h = h, values = -Inf),
               "Vexmora ERROR (HistogramSingle::accumulate) requires population to be non-negative \n")
  for (v in c(Inf, NaN, NA))
    expect_fatal(vx_hook("output_hist_accumulate", h = h, values = v),
                 "Vexmora ERROR (HistogramSingle::accumulate): requires population to be finite\n")
  expect_identical(state(h), before)
  expect_fatal(vx_hook("output_hist_new", bins = 0, time = 0, species = 0),
               "Vexmora ERROR (HistogramSingle::HistogramSingle): requires bin size greater than 0\n")
})

test_that("merging is exact: disjoint ranges, different widths, empty sides", {
  merged <- function(a, b, bins = 10) {
    h <- histogram(a, bins)
    vx_hook("output_hist_merge", h = h, g = histogram(b, bins))
  }
  # disjoint: [0, 10) width 1 and [100, 110) width 1 become [0, 160) width 16
  s <- merged(0:4, 100:104)
  expect_identical(unname(unlist(s[c("lowerBound", "upperBound", "binWidth")])), c(0, 160, 16))
  expect_identical(s$counts, counts_at(10, c(`0` = 5, `6` = 5)))
  expect_exact(s, c(0:4, 100:104))
  # adjacent halves give the histogram of accumulating all values
  expect_identical(merged(0:4, 5:9), state(histogram(0:9)))
  # different widths, either side wider
  a <- c(0:30, 30); b <- c(3:7, 61)
  expect_identical(state(histogram(a))$binWidth, 4)
  expect_identical(state(histogram(b))$binWidth, 8)
  for (pair in list(list(a, b), list(b, a))) {
    s <- merged(pair[[1]], pair[[2]])
    expect_gte(s$binWidth, 8)
    expect_exact(s, c(a, b))
  }
  # the wider side far above the narrower one
  expect_exact(merged(c(40, 41), c(1000, 1500)), c(40, 41, 1000, 1500))
  # empty sides: a no-op, or the other's histogram taken over
  full <- histogram(c(25, 3))
  expect_identical(merged(c(25, 3), numeric(0)), state(full))
  expect_identical(merged(numeric(0), c(25, 3)), state(full))
  expect_identical(merged(numeric(0), numeric(0)), state(histogram()))
  # one bin
  expect_exact(merged(c(0, 7), c(900, 5), bins = 1), c(0, 7, 900, 5))
})

test_that("merging many shares counts every value exactly once in its bin", {
  set.seed(9)
  for (bins in c(2, 10, 50)) {
    values <- c(rpois(200, 30), sample(0:5000, 40), rpois(100, 2000))
    shares <- split(sample(values), sample(1:4, length(values), replace = TRUE))
    h <- histogram(shares[[1]], bins)
    for (share in shares[-1]) s <- vx_hook("output_hist_merge", h = h, g = histogram(share, bins))
    expect_exact(s, values)
    expect_identical(sum(s$counts), length(values) + 0)
  }
})

test_that("histograms with different numbers of bins are not merged", {
  h <- histogram(1, bins = 10)
  expect_fatal(vx_hook("output_hist_merge", h = h, g = histogram(1, bins = 5)),
               "Vexmora ERROR (HistogramSingle::merge): histograms with different numbers of bins cannot be merged\n")
  expect_identical(state(h)$counts, counts_at(10, c(`1` = 1)))
})

test_that("a histogram file has three lines: identity, layout, counts", {
  f <- tempfile()
  vx_hook("output_hist_write", h = vx_hook("output_hist_new", bins = 10, time = 1, species = 0),
          label = "A", file = f, times = c(0, 1 / 3))
  # every double reads back exactly, whole numbers in full
  expect_identical(file_text(f), paste0("A\t0.3333333333333333\t0\t1\n", "0\t10\t1\t10\t1\n", strrep("0\t", 10), "\n"))
  h <- histogram(c(25, 3, 3, 39.5))
  vx_hook("output_hist_write", h = h, label = "X", file = f, times = 1234567)
  expect_identical(file_text(f), "X\t1234567\t0\t0\n0\t40\t4\t10\t0.25\n2\t0\t0\t0\t0\t0\t1\t0\t0\t1\t\n")
  bad <- file.path(tempfile(), "h.dat")
  expect_fatal(vx_hook("output_hist_write", h = h, label = "X", file = bad, times = 0),
               paste0("Vexmora ERROR (HistogramSingle::writeToFile): Unable to open output file \"", bad,
                      "\". (No such file or directory)\n"))
})

# a histogram-only collector: 2 species, output times 0, 1, 2
hist_collector <- function(bins = 4, realizations = 2, times = c(0, 1, 2), species = 2) {
  x <- vx_hook("output_new", keepStats = FALSE, keepTrajectories = FALSE, keepHistograms = TRUE, bins = bins)
  vx_hook("output_set_times", x = x, times = times)
  expect_true(vx_hook("output_initialize", x = x, realizations = realizations, start = 0, end = max(times),
                      population = numeric(species)))
  x
}
hist_state <- function(x) vx_hook("output_state", x = x)$hist

test_that("the collector keeps one histogram per output time and species, in that order", {
  x <- hist_collector()
  h <- hist_state(x)
  expect_identical(unlist(h[c("numberOfIntervals", "numberOfBins", "numberOfRealizations", "numberOfSpecies")]),
                   c(numberOfIntervals = 3, numberOfBins = 4, numberOfRealizations = 2, numberOfSpecies = 2))
  expect_identical(sapply(h$histograms, `[[`, "timeIndex"), c(0, 0, 1, 1, 2, 2))
  expect_identical(sapply(h$histograms, `[[`, "speciesIndex"), c(0, 1, 0, 1, 0, 1))
  vx_hook("output_record_all", x = x, data = list(cbind(c(1, 2, 3), c(10, 20, 30)), cbind(c(1, 5, 3), 0)))
  h <- hist_state(x)
  expect_exact(h$histograms[[1]], c(1, 1))
  expect_exact(h$histograms[[2]], c(10, 0))
  expect_exact(h$histograms[[3]], c(2, 5))
  expect_exact(h$histograms[[6]], c(30, 0))
  expect_fatal(vx_hook("output_record", x = x, realization = 0, interval = 3, state = c(1, 1)),
               "Vexmora ERROR (HistogramOutput::record): interval index out of bound\n")
  expect_fatal(vx_hook("output_record", x = x, realization = 0, interval = 0, state = 1),
               "Vexmora ERROR (HistogramOutput::record): species index out of bound\n")
  expect_identical(hist_state(x), h)
})

test_that("initialize checks the bin count and replaces histograms on a second call", {
  x <- vx_hook("output_new", keepStats = FALSE, keepTrajectories = FALSE, keepHistograms = TRUE, bins = 0)
  vx_hook("output_set_times", x = x, times = 1)
  expect_fatal(vx_hook("output_initialize", x = x, realizations = 1, start = 0, end = 1, population = 1),
               "Vexmora ERROR (HistogramOutput::initialize): number of bins must be greater than 0\n")
  x <- hist_collector(realizations = 3)
  vx_hook("output_record", x = x, realization = 0, interval = 0, state = c(1, 1))
  got <- console_of(vx_hook("output_initialize", x = x, realizations = 5, start = 0, end = 2,
                            population = c(0, 0)))
  expect_identical(got$text,
                   "Vexmora MESSAGE (HistogramOutput::initialize): the number of realizations differ from the previously declared value\n")
  h <- hist_state(x)
  expect_identical(h$numberOfRealizations, 3)
  expect_length(h$histograms, 6)
  expect_identical(sum(sapply(h$histograms, function(s) sum(s$counts))), 0)
  # a model without species has nothing to keep histograms of
  expect_fatal(hist_collector(species = 0),
               "Vexmora ERROR (HistogramOutput::initialize): histograms have not been initialized\n")
})

test_that("output times must be finite, start at 0 or later and increase", {
  x <- vx_hook("output_new", keepStats = FALSE, keepTrajectories = FALSE, keepHistograms = TRUE, bins = 2)
  cases <- list(
    list(c(-1, 2), "Vexmora ERROR (HistogramOutput::setOutputTimes): negative initial time\n"),
    list(c(0, 1, 1), "Vexmora ERROR (HistogramOutput::setOutputTimes): outputTimes not monotonically increasing\n"),
    list(c(0, 2, 1), "Vexmora ERROR (HistogramOutput::setOutputTimes): outputTimes not monotonically increasing\n"),
    list(c(0, NaN), "Vexmora ERROR (HistogramOutput::setOutputTimes): output times must be finite\n"),
    list(c(0, Inf), "Vexmora ERROR (HistogramOutput::setOutputTimes): output times must be finite\n"))
  for (case in cases) expect_fatal(vx_hook("output_set_times", x = x, times = case[[1]]), case[[2]])
  # without output times the histograms are made for the single time endTime
  vx_hook("output_initialize", x = x, realizations = 1, start = 0, end = 4, population = 1)
  expect_identical(hist_state(x)$times, 4)
})

test_that("one file per species and output time, species position first in the name", {
  dir <- tempfile(); dir.create(dir)
  x <- hist_collector(bins = 3)
  vx_hook("output_record_all", x = x, data = list(cbind(c(1, 2, 3), c(10, 20, 30))))
  vx_hook("output_write_histograms", x = x, prefix = file.path(dir, "hist"), suffix = ".dat", labels = c("A", "B"))
  expect_setequal(list.files(dir), paste0("hist_", c(0, 1, 0, 1, 0, 1), "_", c(0, 0, 1, 1, 2, 2), ".dat"))
  expect_identical(file_text(file.path(dir, "hist_1_2.dat")),
                   "B\t2\t1\t2\n30\t33\t1\t3\t1\n1\t0\t0\t\n")
  expect_identical(file_text(file.path(dir, "hist_0_1.dat")),
                   "A\t1\t0\t1\n0\t3\t1\t3\t1\n0\t0\t1\t\n")
  # writing order: every species of time 0, then of time 1, ...; a file that
  # cannot be opened stops the writing, files already written stay
  dir2 <- tempfile(); dir.create(dir2)
  dir.create(file.path(dir2, "hist_0_1.dat"))
  bad <- file.path(dir2, "hist_0_1.dat")
  expect_fatal(vx_hook("output_write_histograms", x = x, prefix = file.path(dir2, "hist"), suffix = ".dat",
                       labels = c("A", "B")),
               paste0("Vexmora ERROR (HistogramSingle::writeToFile): Unable to open output file \"", bad,
                      "\". (Is a directory)\n"))
  expect_setequal(list.files(dir2), c("hist_0_0.dat", "hist_1_0.dat", "hist_0_1.dat"))
  expect_fatal(vx_hook("output_write_histograms", x = x, prefix = file.path(dir, "h"), suffix = ".dat",
                       labels = "A"),
               "Vexmora ERROR (HistogramOutput::writeHistogramsToFile): fewer labels than species\n")
})

test_that("collectors merge every histogram exactly and add their realization counts", {
  set.seed(21)
  make <- function(realizations) {
    data <- lapply(seq_len(realizations), function(r) cbind(rpois(3, c(5, 50, 500)), rpois(3, 1e4)))
    x <- hist_collector(bins = 8, realizations = realizations)
    vx_hook("output_record_all", x = x, data = data)
    list(x = x, data = data)
  }
  parts <- list(make(7), make(3), make(0), make(12))
  first <- parts[[1]]$x
  for (p in parts[-1]) vx_hook("output_merge", x = first, y = p$x)
  h <- hist_state(first)
  expect_identical(h$numberOfRealizations, 22)
  data <- do.call(c, lapply(parts, `[[`, "data"))
  for (i in 1:3) for (j in 1:2)
    expect_exact(h$histograms[[(i - 1) * 2 + j]], sapply(data, function(m) m[i, j]))

  # from a collector without histograms: nothing changes
  off <- vx_hook("output_new", keepStats = FALSE, keepTrajectories = FALSE, keepHistograms = FALSE, bins = 8)
  vx_hook("output_merge", x = first, y = off)
  expect_identical(hist_state(first), h)
  # into a collector without histograms: it takes the other's
  vx_hook("output_merge", x = off, y = first)
  expect_identical(hist_state(off)$histograms, h$histograms)
  expect_identical(hist_state(off)$numberOfRealizations, 22)

  other_times <- hist_collector(bins = 8, times = c(0, 1, 3))
  expect_fatal(vx_hook("output_merge", x = first, y = other_times),
               "Vexmora ERROR (HistogramOutput::merge): histograms of different output times or species cannot be merged\n")
})
