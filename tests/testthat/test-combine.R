two_species <- function() {
  vx_model(species = c(A = 5, B = 0), parameters = c(k = 1), reactions = c(f = "A -> B"), rates = "k",
           name = "conversion")
}

# populations with a spread that makes rounding visible: small values in the
# first realizations, large ones later (so histograms widen only in some parts)
fixture_values <- function(n, times = 3, seed = 4) {
  set.seed(seed)
  v <- array(0, c(n, times, 2))
  v[, , 1] <- matrix(rpois(n * times, 3), n)
  v[, , 2] <- matrix(rpois(n * times, rep(c(2, 900), c(n %/% 2, n - n %/% 2))), n)
  v
}

test_that("results of split ranges combine to the unsplit result, bit for bit", {
  model <- two_species()
  times <- c(0, 0.5, 1)
  v <- fixture_values(13)
  whole <- ref_result(v, 0, model, times)
  splits <- list(c(5), c(1, 8), c(3, 4, 11), 1:12)
  for (cut in splits) {
    edges <- c(0, cut, 13)
    parts <- lapply(seq_len(length(edges) - 1L), function(i) {
      rows <- (edges[i] + 1):edges[i + 1L]
      ref_result(v[rows, , , drop = FALSE], edges[i], model, times)
    })
    info <- paste("cut at", paste(cut, collapse = ","))
    for (combined in list(do.call(vx_combine, parts), vx_combine(rev(parts)))) {
      expect_identical(combined$means, whole$means, info = info)
      expect_identical(combined$variances, whole$variances, info = info)
      expect_identical(combined$stat_blocks, whole$stat_blocks, info = info)
      expect_identical(combined$trajectories, whole$trajectories, info = info)
      expect_equal(combined$histograms, whole$histograms, info = info)
      expect_identical(combined$ranges, whole$ranges, info = info)
      expect_identical(combined$settings$realizations, 13)
    }
  }
  # the statistics are those of the values themselves
  expect_equal(whole$means$B, apply(v[, , 2], 2, mean), tolerance = 1e-14)
  expect_equal(whole$variances$B, apply(v[, , 2], 2, var), tolerance = 1e-12)
})

test_that("histograms merge exactly whatever the layouts of the parts", {
  model <- two_species()
  # one value per realization at a single time; bins = 4
  cases <- list(c(1, 2, 2, 3), c(2, 3, 5, 0), c(9, 1, 12, 30, 0, 7), c(64, 70, 3), c(3, 1000, 2, 2))
  for (values in cases) {
    v <- array(values, c(length(values), 1, 2))
    whole <- ref_result(v, 0, model, 0, keep = "histograms")
    for (k in seq_len(length(values) - 1L)) {
      a <- ref_result(v[1:k, , , drop = FALSE], 0, model, 0, keep = "histograms")
      b <- ref_result(v[-(1:k), , , drop = FALSE], k, model, 0, keep = "histograms")
      expect_equal(vx_combine(a, b)$histograms, whole$histograms,
                   info = paste(paste(values, collapse = " "), "split after", k))
    }
  }
})

test_that("disjoint ranges with a gap combine; gaps stay visible in the ranges", {
  model <- two_species()
  v <- fixture_values(12)
  a <- ref_result(v[1:4, , , drop = FALSE], 0, model, c(0, 0.5, 1))
  b <- ref_result(v[9:12, , , drop = FALSE], 8, model, c(0, 0.5, 1))
  both <- vx_combine(list(b, a))
  expect_identical(both$ranges, cbind(first = c(0, 8), last = c(4, 12)))
  expect_identical(both$settings$realizations, 8)
  expect_equal(both$means$A, apply(v[c(1:4, 9:12), , 1], 2, mean), tolerance = 1e-14)
  expect_identical(unique(both$trajectories$realization), c(0:3, 8:11))
})

test_that("results of different seeds combine as independent realizations, each seed with its ranges", {
  model <- two_species()
  times <- c(0, 0.5, 1)
  v <- fixture_values(12)
  a <- ref_result(v[1:4, , , drop = FALSE], 0, model, times, seed = 7)
  b <- ref_result(v[5:10, , , drop = FALSE], 0, model, times, seed = 9)
  c2 <- ref_result(v[11:12, , , drop = FALSE], 4, model, times, seed = 7)
  all <- vx_combine(a, b, c2)
  expect_identical(all$seed, c(7, 9))
  expect_identical(all$ranges, cbind(seed = c(7, 9), first = c(0, 0), last = c(6, 6)))
  expect_identical(all$settings$realizations, 12)
  pooled <- v[c(1:4, 11:12, 5:10), , , drop = FALSE]
  expect_equal(all$means$B, apply(pooled[, , 2], 2, mean), tolerance = 1e-12)
  expect_equal(all$variances$A, apply(pooled[, , 1], 2, var), tolerance = 1e-12)
  expect_identical(all$trajectories$seed, rep(c(7, 9), each = 6 * 3))
  expect_identical(unique(all$trajectories[c("seed", "realization")])$realization, c(0:5, 0:5))
  expect_equal(all$histograms$count, ref_result(pooled, 0, model, times)$histograms$count)
  # the seeds' blocks stay apart when combined again, in any order
  again <- vx_combine(vx_combine(c2, b), a)
  expect_equal(again$means, all$means, tolerance = 1e-14)
  expect_identical(sort(again$seed), c(7, 9))
  # within one seed, overlapping ranges are still refused; across seeds they are not
  e <- expect_error(vx_combine(all, ref_result(v[1, , , drop = FALSE], 5, model, times, seed = 9)),
                    "results 1 and 2 both hold realization 5 of seed 9;", fixed = TRUE, class = "vx_settings_error")
  expect_identical(e$call, quote(vx_combine()))
  expect_output(print(all), "seed          7, 9", fixed = TRUE)
  # files of several seeds are numbered in the order they are held
  dir <- fresh_output_dir()
  Vexmora2R:::write_result_files(dir, all)
  expect_identical(sort(list.files(file.path(dir, "trajectories"))), sort(sprintf("trajectory%d.txt", 0:11)))
})

test_that("run.dcf records every seed and range of a combined result, and they read back", {
  model <- two_species()
  times <- c(0, 0.5, 1)
  v <- fixture_values(12)
  part <- function(rows, first, seed) ref_result(v[rows, , , drop = FALSE], first, model, times, seed = seed)
  # parts, then the Seed field and the Ranges field (NA: none written)
  cases <- list(
    list(list(part(1:4, 0, 1)), "1", NA),
    list(list(part(1:4, 6, 1)), "1", NA),
    list(list(part(1:4, 0, 1), part(5:8, 8, 1)), "1", "seed 1: 0-3, 8-11"),
    list(list(part(1:4, 0, 7), part(5:10, 0, 9), part(11:12, 4, 7)), "7, 9", "seed 7: 0-5; seed 9: 0-5"),
    list(list(part(1:4, 0, 7), part(5, 5, 9)), "7, 9", "seed 7: 0-3; seed 9: 5"))
  for (case in cases) {
    r <- vx_combine(case[[1]])
    dir <- fresh_output_dir()
    Vexmora2R:::write_result_files(dir, r)
    dcf <- read.dcf(file.path(dir, "run.dcf"))
    info <- paste(case[[2]], case[[3]])
    expect_identical(unname(dcf[1, "Seed"]), case[[2]], info = info)
    expect_identical(unname(dcf[1, "First"]), Vexmora2R:::number_text(min(r$ranges[, "first"])), info = info)
    expect_identical(if ("Ranges" %in% colnames(dcf)) unname(dcf[1, "Ranges"]) else NA, case[[3]], info = info)
    back <- vx_read_results(dir)
    expect_identical(back$seed, r$seed, info = info)
    expect_identical(back$settings$realizations, r$settings$realizations, info = info)
    # trajectories of several seeds get their seeds and indices back
    expect_identical(back$trajectories, r$trajectories, info = info)
    expect_equal(back$means, r$means, tolerance = 1e-7, info = info)
  }
  # a damaged Ranges field is refused, naming the field
  r <- vx_combine(part(1:4, 0, 7), part(5:10, 0, 9))
  edit <- function(ranges, seed = "7, 9") {
    dir <- fresh_output_dir()
    Vexmora2R:::write_result_files(dir, r)
    lines <- readLines(file.path(dir, "run.dcf"))
    lines <- sub("^Ranges: .*", paste("Ranges:", ranges), sub("^Seed: .*", paste("Seed:", seed), lines))
    writeLines(lines, file.path(dir, "run.dcf"))
    dir
  }
  refusals <- list(
    list("seed 7: 0-3; 9: 0-5", "7, 9",
         "Ranges is 'seed 7: 0-3; 9: 0-5', which is not a list of realization ranges by seed such as 'seed 7: 0-99; seed 8: 0-49'"),
    list("seed 7: 0-3; seed 9: 0-x", "7, 9", "Ranges is 'seed 7: 0-3; seed 9: 0-x', which gives seed 9 no ranges of realization indices such as '0-99'"),
    list("seed 7: 3-0; seed 9: 0-5", "7, 9", "Ranges is 'seed 7: 3-0; seed 9: 0-5', which holds the range 3-0, which ends before it starts"),
    list("seed 7: 0-3; seed 8: 0-5", "7, 9", "Ranges is 'seed 7: 0-3; seed 8: 0-5', which names other seeds than Seed (7, 9)"),
    list("seed 7: 0-3; seed 9: 0-6", "7, 9", "Ranges is 'seed 7: 0-3; seed 9: 0-6', which holds 11 realizations, but Realizations is 10"),
    list("seed 7: 0-3; seed 9: 0-5", "7, nine", "Seed is '7, nine', which is neither a number nor a list of numbers"))
  for (case in refusals) {
    dir <- edit(case[[1]], case[[2]])
    expect_error(vx_read_results(dir), paste0(file.path(normalizePath(dir), "run.dcf"), ": ", case[[3]]),
                 fixed = TRUE, info = case[[1]])
  }
  # trajectory files outside the ranges are refused as well
  gap <- vx_combine(part(1:4, 0, 1), part(5:8, 8, 1))
  dir <- fresh_output_dir()
  Vexmora2R:::write_result_files(dir, gap)
  file.rename(file.path(dir, "trajectories", "trajectory9.txt"), file.path(dir, "trajectories", "trajectory5.txt"))
  expect_error(vx_read_results(dir),
               sprintf("trajectory file %s lies outside the realizations 0-3, 8-11 that %s promises",
                       file.path(normalizePath(dir), "trajectories", "trajectory5.txt"),
                       file.path(normalizePath(dir), "run.dcf")), fixed = TRUE)
})

test_that("results of other models or settings, or overlapping ranges are refused", {
  model <- two_species()
  times <- c(0, 0.5, 1)
  v <- fixture_values(8)
  a <- ref_result(v[1:4, , , drop = FALSE], 0, model, times)
  b <- ref_result(v[5:8, , , drop = FALSE], 4, model, times)
  other_rate <- ref_result(v[5:8, , , drop = FALSE], 4,
                           vx_model(species = c(A = 5, B = 0), parameters = c(k = 2), reactions = c(f = "A -> B"),
                                    rates = "k", name = "conversion"), times)
  expect_error(vx_combine(a, other_rate),
               "result 2 was made with another model than result 1 (both \"conversion\" with 2 species and 1 reaction, but other parameters)",
               fixed = TRUE)
  unnamed <- list(ref_result(v[1:4, , , drop = FALSE], 0, vx_model(c(A = 5, B = 0), c(f = "A -> B"), "1"), times),
                  ref_result(v[5:8, , , drop = FALSE], 4,
                             vx_model(c(A = 5, B = 0), c(f = "A -> B", g = "B -> A"), c("1", "1")), times))
  expect_error(vx_combine(unnamed),
               "result 2 was made with another model than result 1 (unnamed with 2 species and 2 reactions; unnamed with 2 species and 1 reaction)",
               fixed = TRUE)
  changed <- function(field, value) {
    r <- b
    if (field %in% names(r$settings)) r$settings[[field]] <- value else r[[field]] <- value
    r
  }
  refusals <- list(
    list("method", "constant", "another method than result 1 (constant and direct)"),
    list("run", "tau-leaping", "another kind of run than result 1 (tau-leaping and ensemble)"),
    list("bins", 8, "another bins than result 1 (8 and 4)"),
    list("end_time", 2, "another end_time than result 1 (2 and 1)"),
    list("keep", "stats", "another keep than result 1 (stats and stats, trajectories, histograms)")
  )
  for (case in refusals) {
    expect_error(vx_combine(a, changed(case[[1]], case[[2]])), case[[3]], fixed = TRUE, info = case[[1]])
  }
  overlap <- ref_result(v[3:6, , , drop = FALSE], 2, model, times)
  expect_error(vx_combine(a, b, overlap), "results 1 and 3 both hold realizations 2 to 3 of seed 1", fixed = TRUE)
  expect_error(vx_combine(a, a), "results 1 and 2 both hold realizations 0 to 3 of seed 1", fixed = TRUE)
  single <- ref_result(v[4, , , drop = FALSE], 3, model, times)
  expect_error(vx_combine(a, single), "results 1 and 2 both hold realization 3 of seed 1;", fixed = TRUE)
  from_files <- a
  from_files$ranges <- NULL
  expect_error(vx_combine(a, from_files), "result 2 holds no realization indices (it was read from files)",
               fixed = TRUE)
  expect_error(vx_combine(a, 3), "argument 2 is not a result", fixed = TRUE)
  expect_error(vx_combine(), "needs at least one result", fixed = TRUE)
})

test_that("as.data.frame gives long statistics, trajectories and histograms", {
  model <- two_species()
  v <- array(c(1, 3, 2, 6, 10, 30, 20, 60), c(2, 2, 2))
  r <- ref_result(v, 0, model, c(0, 1), bins = 4)
  expect_identical(as.data.frame(r),
                   data.frame(time = c(0, 0, 1, 1), species = factor(c("A", "B", "A", "B")),
                              mean = c(2, 20, 4, 40), sd = sqrt(c(2, 200, 8, 800))))
  tr <- as.data.frame(r, what = "trajectories")
  expect_identical(names(tr), c("realization", "time", "species", "value"))
  # realizations are numbered from 1 in long frames
  expect_identical(tr$realization, rep(1:2, each = 4))
  expect_identical(tr$species, factor(rep(c("A", "B"), 4)))
  expect_identical(tr$value, c(1, 10, 2, 20, 3, 30, 6, 60))
  h <- as.data.frame(r, what = "histograms")
  expect_identical(names(h), c("time", "species", "lower", "upper", "count"))
  expect_identical(nrow(h), 16L)
  r$trajectories <- NULL
  e <- expect_error(as.data.frame(r, what = "trajectories"), "the run kept no trajectories (keep = \"trajectories\")",
                    fixed = TRUE, class = "vx_settings_error")
  expect_identical(e$call, quote(as.data.frame()))
})

test_that("results made in memory, combined and read back have the same fields", {
  model <- two_species()
  dir <- tempfile("fields-")
  run <- function(first) {
    vx_ensemble(model, end_time = 1, realizations = 3, first = first, intervals = 2, seed = 3, threads = 1,
                method = "direct", keep = c("stats", "histograms"), quiet = TRUE,
                output_dir = if (first == 0) dir)
  }
  a <- run(0)
  both <- vx_combine(a, run(3))
  back <- vx_read_results(dir)
  fields <- names(a)
  for (r in list(both, back)) expect_identical(names(r), fields)
  # what a result read from files cannot hold is there, as NULL
  expect_null(back$stat_blocks)
  expect_null(back$ranges)
  expect_null(both$output_dir)
  expect_identical(a$output_dir, normalizePath(dir))
  expect_identical(both$ranges, cbind(first = 0, last = 6))
})
