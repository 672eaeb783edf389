# Runs made in memory: every realization on its own random stream, so the
# same seed gives the same numbers on any number of threads and in any number
# of chunks; statistics and histograms at full precision, equal to those
# computed from the run's own trajectories; files only when asked for.

lv <- function() vx_lotka_volterra(prey = 30, predator = 30, birth = 1, predation = 0.05, death = 1)
keep_all <- c("stats", "trajectories", "histograms")

run_lv <- function(..., realizations = 37, threads = 1, quiet = TRUE) {
  vx_ensemble(lv(), end_time = 2, realizations = realizations, intervals = 4, keep = keep_all, bins = 8,
              seed = 11, threads = threads, quiet = quiet, ...)
}

same_numbers <- function(a, b, info) {
  for (part in c("means", "variances", "stat_blocks", "trajectories", "histograms", "ranges")) {
    expect_identical(a[[part]], b[[part]], info = paste(info, part))
  }
}

test_that("1, 2 and 7 threads give identical results with every method", {
  runs <- list(
    direct = function(threads) run_lv(method = "direct", threads = threads),
    optimized = function(threads) run_lv(method = "optimized", threads = threads),
    constant = function(threads) run_lv(method = "constant", threads = threads),
    tau = function(threads) {
      vx_tau_leaping(lv(), end_time = 2, realizations = 23, intervals = 4, keep = keep_all, bins = 8, seed = 5,
                     threads = threads, quiet = TRUE)
    })
  for (name in names(runs)) {
    one <- runs[[name]](1)
    expect_identical(one$settings$threads, 1)
    for (threads in c(2, 7)) {
      other <- runs[[name]](threads)
      same_numbers(one, other, paste(name, threads, "threads"))
      expect_identical(other$settings$threads, threads)
    }
  }
})

test_that("a team sized from the work stays on one thread for a small run and gives one thread's numbers for a long one", {
  processors <- .Call("Vexmora2R_usableProcessors", PACKAGE = "Vexmora2R")
  withr::with_options(list(vexmora.threads = 4), {
    # ten cheap realizations: a few milliseconds, no team
    small <- run_lv(realizations = 10, threads = NULL)
    expect_identical(small$settings$threads, 1)
    expect_identical(small$threads_requested, 4L)
    # about 2 ms per realization: the calling thread runs the first alone, a
    # team the rest, and the numbers are those of one thread
    busy <- vx_immigration_death(immigration = 10000, death = 1)
    long <- function(threads) {
      vx_ensemble(busy, end_time = 2, realizations = 48, intervals = 4, keep = keep_all, bins = 8, seed = 3,
                  threads = threads, quiet = TRUE, progress = FALSE)
    }
    one <- long(1)
    shared <- long(NULL)
    same_numbers(one, shared, "sized from the work")
    if (processors >= 2L) expect_gt(shared$settings$threads, 1)
    expect_lte(shared$settings$threads, 4)
  })
  # a request names the team, but never more threads than realizations
  expect_identical(run_lv(realizations = 3, threads = 7)$settings$threads, 3)
})

test_that("histogram files are written in the native format by the native writer, and a failure names the file", {
  # two histograms as a result holds them: a time that is not whole, a
  # pooled count beyond 2^32 and a bin width of 4
  frame <- data.frame(time = rep(c(0.1, 2), each = 3), time_index = rep(c(1L, 20L), each = 3),
                      species = rep(c("X", "Y2"), each = 3), species_index = rep(c(0L, 1L), each = 3),
                      lower = c(0, 1, 2, 8, 12, 16), upper = c(1, 2, 3, 12, 16, 20), count = c(1, 0, 2, 5e9, 3, 0))
  dir <- tempfile("hist-")
  dir.create(dir)
  written <- Vexmora2R:::write_histogram_files(dir, frame)
  expect_identical(sort(list.files(dir)), c("hist_0_1.dat", "hist_1_20.dat"))
  # the writer reports the names and sizes of the files it made
  expect_identical(written, data.frame(file = c("hist_0_1.dat", "hist_1_20.dat"),
                                       size = unname(file.size(file.path(dir, c("hist_0_1.dat", "hist_1_20.dat"))))))
  expect_identical(readLines(file.path(dir, "hist_0_1.dat")), c("X\t0.1\t0\t1", "0\t3\t1\t3\t1", "1\t0\t2\t"))
  expect_identical(readLines(file.path(dir, "hist_1_20.dat")),
                   c("Y2\t2\t1\t20", "8\t20\t4\t3\t0.25", "5000000000\t3\t0\t"))
  # result files are only ever new files: one already there is not overwritten
  expect_error(Vexmora2R:::write_histogram_files(dir, frame),
               sprintf("cannot write the result file %s (File exists)", file.path(dir, "hist_0_1.dat")),
               fixed = TRUE, class = "vx_file_error")
  missing <- file.path(dir, "missing")
  expect_error(Vexmora2R:::write_histogram_files(missing, frame),
               sprintf("cannot write the result file %s (No such file or directory)", file.path(missing, "hist_0_1.dat")),
               fixed = TRUE, class = "vx_file_error")
})

test_that("the tasks of a range tile it with aligned blocks that shrink to single realizations at its end", {
  cases <- data.frame(first = c(0, 0, 20, 5, 1000, 0), count = c(37, 3000, 17, 100, 4097, 1),
                      workers = c(7, 15, 3, 4, 8, 2))
  for (i in seq_len(nrow(cases))) {
    p <- vx_hook("range_tasks", first = cases$first[i], count = cases$count[i], workers = cases$workers[i])
    info <- paste(cases[i, ], collapse = " ")
    last <- cases$first[i] + cases$count[i]
    # contiguous, in order, nothing left out or run twice
    expect_identical(p$first, cumsum(c(cases$first[i], head(p$size, -1))), info = info)
    expect_identical(sum(p$size), cases$count[i], info = info)
    # powers of two, aligned, inside the block of the range they name
    expect_true(all(log2(p$size) == round(log2(p$size))), info = info)
    expect_true(all(p$first %% p$size == 0), info = info)
    top <- p$top + 1
    expect_true(all(p$first >= p$top_first[top] & p$first + p$size <= p$top_first[top] + p$top_size[top]),
                info = info)
    # at most the largest task, and at most 1/(2 workers) of what is left
    # from its start (single realizations aside): the end comes in ones
    expect_true(all(p$size <= p$largest), info = info)
    expect_true(all(p$size == 1 | p$size <= (last - p$first) / (2 * cases$workers[i])), info = info)
    expect_identical(tail(p$size, min(length(p$size), cases$workers[i])),
                     rep(1, min(length(p$size), cases$workers[i])), info = info)
  }
})

test_that("statistics and histograms are those of the run's own trajectories, exactly", {
  for (method in c("direct", "constant")) {
    r <- run_lv(method = method, threads = 3)
    tr <- r$trajectories
    times <- r$means$time
    values <- array(0, c(37, length(times), 2))
    for (s in 1:2) values[, , s] <- matrix(tr[[r$species[s]]], nrow = 37, byrow = TRUE)
    ref <- ref_result(values, 0, lv(), times, bins = 8)
    expect_identical(r$stat_blocks, ref$stat_blocks, info = method)
    expect_identical(r$means, ref$means, info = method)
    expect_identical(r$variances, ref$variances, info = method)
    expect_equal(r$histograms, ref$histograms, info = method)
    # and plain sample moments agree to rounding
    for (s in r$species) {
      by_time <- split(tr[[s]], tr$time)
      expect_equal(unname(vapply(by_time, mean, 0)), r$means[[s]], tolerance = 1e-12)
      expect_equal(unname(vapply(by_time, var, 0)), r$variances[[s]], tolerance = 1e-12)
    }
  }
  # each histogram counts every realization once
  r <- run_lv(method = "optimized", threads = 2)
  expect_true(all(tapply(r$histograms$count, list(r$histograms$time_index, r$histograms$species), sum) == 37))
})

test_that("runs of two halves combine to the whole run", {
  whole <- run_lv(method = "direct", threads = 2)
  halves <- vx_combine(run_lv(method = "direct", realizations = 17, first = 20, threads = 3),
                       run_lv(method = "direct", realizations = 20, threads = 1))
  same_numbers(halves, whole, "halves")
  expect_identical(halves$settings$realizations, 37)
  expect_identical(halves$trajectories$realization, rep(0:36, each = 5))
  # a part starting at 'first' holds exactly those realizations of the whole
  part <- run_lv(method = "direct", realizations = 5, first = 30)
  expect_identical(part$trajectories, whole$trajectories[whole$trajectories$realization >= 30 &
                                                           whole$trajectories$realization < 35, ],
                   ignore_attr = TRUE)
  expect_error(vx_combine(whole, run_lv(method = "constant", realizations = 3, first = 40)),
               "another method than result 1 (constant-time and direct)", fixed = TRUE)
  expect_error(vx_combine(whole, part), "results 1 and 2 both hold realizations 30 to 34", fixed = TRUE)
})

test_that("chunks evaluated by future workers give the results of one run", {
  skip_if_not_installed("future")
  skip_if_not_installed("progressr")
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  one <- run_lv(method = "optimized", chunks = 1)
  # progress: one progressr update per finished chunk, relayed from the workers,
  # and none for a quiet run
  withr::local_options(progressr.enable = TRUE)
  updates <- 0
  count <- function(p) if (identical(p$type, "update")) updates <<- updates + 1
  withCallingHandlers(three <- run_lv(method = "optimized", chunks = 3, quiet = FALSE), progression = count)
  expect_identical(updates, 3)
  withCallingHandlers(run_lv(method = "optimized", chunks = 3), progression = count)
  expect_identical(updates, 3)
  same_numbers(one, three, "3 chunks")
  expect_identical(three$chunks, 3L)
  expect_identical(three$settings$realizations, 37)
  tau <- function(chunks) {
    vx_tau_leaping(lv(), end_time = 1, realizations = 9, intervals = 2, keep = keep_all, seed = 2, threads = 1,
                   chunks = chunks, quiet = TRUE)
  }
  same_numbers(tau(1), tau(3), "tau-leaping in 3 chunks")
})

test_that("a failing chunk fails the run with a condition naming the chunk", {
  skip_if_not_installed("future")
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  broken <- vx_model(c(A = 10), c(decay = "A -> 0"), "1")
  broken$reactions[[1L]]$rate <- "2*unknown"
  e <- expect_error(vx_ensemble(broken, realizations = 6, chunks = 3, threads = 1, quiet = TRUE),
                    class = "vx_chunk_error")
  expect_s3_class(e, "vx_runtime_error")
  expect_identical(e$chunk, 1L)
  expect_identical(e$realizations, c(0, 1))
  expect_true("vx_model_error" %in% e$reason_class)
  expect_match(conditionMessage(e), "^chunk 1 of 3 \\(realizations 0 to 1\\) failed: rate of reaction decay: unknown identifier 'unknown'")
})

test_that("a run without output_dir leaves nothing on disk; with one it writes today's files", {
  before <- list.files(tempdir(), recursive = TRUE, all.files = TRUE)
  r <- run_lv(method = "direct")
  expect_null(r$output_dir)
  expect_identical(list.files(tempdir(), recursive = TRUE, all.files = TRUE), before)

  dir <- tempfile("ensemble-run-")
  w <- run_lv(method = "direct", output_dir = dir)
  expect_identical(w$output_dir, normalizePath(dir))
  expect_setequal(list.files(dir, recursive = TRUE),
                  c("run.dcf", "stats/means.txt", "stats/variances.txt",
                    sprintf("trajectories/trajectory%d.txt", 0:36),
                    sprintf("histograms/hist_%d_%d.dat", rep(0:1, 5), rep(0:4, each = 2))))
  same_numbers(w, r, "written")
  back <- vx_read_results(dir)
  expect_identical(back[c("run", "method", "stoichiometry", "seed", "species", "settings")],
                   w[c("run", "method", "stoichiometry", "seed", "species", "settings")])
  expect_identical(back$trajectories, w$trajectories)
  expect_equal(back$means, w$means, tolerance = 1e-7)
  expect_equal(back$histograms, w$histograms)
  expect_identical(readLines(file.path(dir, "stats", "means.txt"))[1:2], c("time\tprey\tpredator\t", "0\t30\t30\t"))
})

test_that("files are written byte for byte as the native writers write them", {
  # the specified entry point writes a run; the same numbers written by the
  # R writer give the same bytes
  host <- Vexmora2R:::host_model_list(lv())
  dir <- fresh_output_dir()
  capture.output(run_ssa(host, dir, 1, 4L, 3L, TRUE, TRUE, TRUE, 4L, 3, 1L))
  native <- vx_read_results(dir)
  native$species <- c("prey", "predator")
  out <- tempfile("rewritten-")
  for (kind in c("stats", "trajectories", "histograms")) dir.create(file.path(out, kind), recursive = TRUE)
  native$settings$keep <- c("stats", "trajectories", "histograms")
  Vexmora2R:::write_result_files(out, native)
  files <- setdiff(list.files(dir, recursive = TRUE), "run.dcf")
  expect_length(files, 2 + 4 + 8)
  for (f in files) {
    expect_identical(readBin(file.path(out, f), "raw", 1e5), readBin(file.path(dir, f), "raw", 1e5), info = f)
  }
  # the time column: 6 significant digits on the first line, 8 after it
  expect_identical(Vexmora2R:::tab_file_lines(c(1 / 3, 2 / 3), matrix(c(1 / 7, 2), 2), "A"),
                   c("time\tA\t", "0.333333\t0.14285714\t", "0.66666667\t2\t"))
})

test_that("a result file that cannot be written stops the writing with a file error naming it", {
  r <- run_lv(realizations = 2)
  for (case in list(c("trajectories", "stats/means.txt"), c("stats", "trajectories/trajectory0.txt"))) {
    dir <- tempfile("partial-")
    dir.create(file.path(dir, case[1]), recursive = TRUE)
    expect_error(Vexmora2R:::write_result_files(dir, r),
                 sprintf("cannot write the result file %s (No such file or directory)", file.path(dir, case[2])),
                 fixed = TRUE, class = "vx_file_error")
  }
})

test_that("the method is the user's choice; auto depends on the model and the run size only", {
  r <- run_lv(method = "constant", realizations = 3)
  expect_identical(r$method, "constant-time")
  expect_identical(r$stoichiometry, "dense")
  expect_identical(run_lv(method = "optimized", realizations = 3)$method, "optimized direct")
  expect_identical(run_lv(realizations = 3)$method, "direct")
  choices <- rbind(c(2, 1000, "direct"), c(19, 1000, "direct"), c(20, 64, "optimized"), c(20, 63, "direct"),
                   c(199, 1e6, "optimized"), c(199, 1, "direct"), c(200, 1, "constant"), c(100000, 5, "constant"))
  for (i in seq_len(nrow(choices))) {
    expect_identical(Vexmora2R:::auto_method(as.numeric(choices[i, 1]), as.numeric(choices[i, 2])), choices[i, 3],
                     info = paste(choices[i, 1:2], collapse = " "))
  }
  # nothing can fire: every method gives the same (constant) realizations, and
  # the constant-time method, which needs a propensity to group, is not used
  still <- vx_model(c(A = 0, B = 5), c(f = "A -> B"), "1")
  r <- vx_ensemble(still, end_time = 1, realizations = 3, intervals = 1, method = "constant", threads = 2,
                   seed = 1, quiet = TRUE)
  expect_identical(r$method, "direct")
  expect_identical(r$means$B, c(5, 5))
  expect_error(run_lv(method = "odm"), "'method' must be one of \"auto\", \"direct\", \"optimized\", \"constant\" or \"hybrid\"",
               fixed = TRUE)
  expect_error(run_lv(chunks = 40), "'chunks' (40) must not exceed 'realizations' (37)", fixed = TRUE)
  expect_error(run_lv(first = -1), "'first' must be a whole number, at least 0, not -1", fixed = TRUE)
  expect_error(run_lv(first = 4294967290), "realization indices must stay below 4294967295", fixed = TRUE)
})

test_that("one method registry names the methods for the run functions, results and older result files", {
  registry <- Vexmora2R:::method_registry()
  expect_identical(Vexmora2R:::ssa_methods(), c("auto", "direct", "optimized", "constant", "hybrid"))
  names <- c("direct", "optimized", "constant", "tau-leaping", "hybrid")
  expect_identical(registry$readable[match(names, registry$name)],
                   c("direct", "optimized direct", "constant-time", "tau-leaping", "hybrid"))
  # a method named as the specified entry point announces it, as a native name or readably
  cases <- rbind(c("odm dense", "optimized direct", "dense"), c("direct constant sparse", "constant-time", "sparse"),
                 c("constant", "constant-time", NA), c("optimized direct", "optimized direct", NA),
                 c("tau-leaping", "tau-leaping", NA), c("something else", "something else", NA))
  for (i in seq_len(nrow(cases))) {
    expect_identical(Vexmora2R:::method_names(cases[i, 1]), list(method = cases[i, 2], stoichiometry = cases[i, 3]),
                     info = cases[i, 1])
  }
  expect_true(all(registry$exact == !registry$leaping))
  expect_identical(registry$name[registry$presimulates], "optimized")
})

test_that("the core checks a run's settings once, with the wording the specified entry points use", {
  good <- Vexmora2R:::range_settings(list(end_time = 1, intervals = 2, bins = 4, threads = 1, keep = "stats",
                                          epsilon = NA, threshold = NA),
                                     "direct", 1, 0, 10)
  expect_null(Vexmora2R:::native_check_settings(good))
  cases <- list(
    list(list(seed = -1), "seed must be a number from 0 to 4294967295"),
    list(list(seed = 2^32), "seed must be a number from 0 to 4294967295"),
    list(list(count = 0), "realizations must be at least 1"),
    list(list(count = 2.5), "count must be a whole number, at least 0"),
    list(list(first = -1), "first must be a whole number, at least 0"),
    list(list(first = 2^32 - 5), "realization indices must stay below 4294967295"),
    list(list(method = "fastest"), "method must be direct, optimized, constant, tau-leaping or hybrid"),
    list(list(end_time = Inf), "endTime must be a finite number"),
    list(list(intervals = -1L), "intervals must not be negative"),
    list(list(threads = 2000L), "threads must not be more than 1024"),
    list(list(times = c(0, 0.5, 0.4)), "output times must increase from 0 or later up to the end time"),
    list(list(times = c(0, 2)), "output times must increase from 0 or later up to the end time"))
  for (case in cases) {
    settings <- utils::modifyList(good, case[[1L]])
    e <- tryCatch(Vexmora2R:::run_native(function() Vexmora2R:::native_check_settings(settings), quiet = TRUE),
                  error = function(e) e)
    expect_s3_class(e, "vx_settings_error")
    expect_identical(conditionMessage(e), case[[2L]], info = case[[2L]])
  }
  # the registry's aliases are names of their methods
  expect_null(Vexmora2R:::native_check_settings(utils::modifyList(good, list(method = "odm"))))
})

test_that("the run routine's result survives a collection at any of its allocations", {
  # gctorture2(step) collects at every step-th allocation: over the range of
  # steps a collection falls on each allocation of the call, the last ones
  # included, after the routine has handed its result over
  model <- vx_model(c(A = 10, B = 0), c(d = "A -> B", b = "B -> A"), rates = c(d = 1, b = 0.5))
  host <- Vexmora2R:::host_model_list(model)
  settings <- Vexmora2R:::range_settings(list(end_time = 1, intervals = 2L, bins = 4L, threads = 1L, keep = "stats",
                                              epsilon = NA, threshold = NA), "direct", seed = 1, first = 0, count = 3)
  expected <- Vexmora2R:::native_run_range(host, settings)
  on.exit(gctorture2(0))
  broken <- integer(0)
  for (step in 2:400) {
    gctorture2(step)
    got <- Vexmora2R:::native_run_range(host, settings)
    gctorture2(0)
    # new lists and vectors take the place of whatever was freed
    churn <- lapply(seq_len(500), function(i) {
      v <- vector("list", i %% 16 + 1)
      v[[1L]] <- i %% 7 + 1:3
      v
    })
    if (!identical(got, expected)) broken <- c(broken, step)
  }
  expect_identical(broken, integer(0))
})
