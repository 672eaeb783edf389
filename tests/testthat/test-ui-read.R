# Reading result directories and single-trajectory files written earlier, in
# the formats the native writers produce (fixtures/ holds a small run of two
# species, three output times, three realizations and four histogram bins).

fixture_run <- function() test_path("fixtures", "two-species-run")

# A copy of the fixture run that a test may change.
# A copy of a result directory (the shipped run by default) to damage.
copy_run <- function(from = fixture_run()) {
  dir <- tempfile("run-")
  dir.create(dir)
  file.copy(list.files(from, full.names = TRUE), dir, recursive = TRUE)
  normalizePath(dir, winslash = "/")
}

test_that("a result directory reads back into means, variances, trajectories and histograms", {
  r <- vx_read_results(fixture_run())
  expect_s3_class(r, "vx_result")
  expect_identical(r$means, data.frame(time = c(0, 0.5, 1), A = c(10, 7, 4.3333333), B = c(0, 3, 5.6666667)))
  expect_identical(r$variances, data.frame(time = c(0, 0.5, 1), A = c(0, 1, 2.3333333), B = c(0, 1, 2.3333333)))
  expect_identical(r$trajectories,
                   data.frame(realization = rep(0:2, each = 3), time = rep(c(0, 0.5, 1), 3),
                              A = c(10, 7, 4, 10, 8, 6, 10, 6, 3), B = c(0, 3, 6, 0, 2, 4, 0, 4, 7)))
  h <- r$histograms
  expect_identical(names(h), c("species", "species_index", "time_index", "time", "lower", "upper", "count"))
  expect_identical(nrow(h), 24L)
  # ordered by output time, then species, then bin
  expect_identical(unique(paste(h$time_index, h$species)), c("0 A", "0 B", "1 A", "1 B", "2 A", "2 B"))
  a_end <- h[h$species == "A" & h$time_index == 2L, ]
  expect_identical(a_end$lower, c(3, 4, 5, 6))
  expect_identical(a_end$upper, c(4, 5, 6, 7))
  expect_identical(a_end$count, c(1, 1, 0, 1))
  expect_identical(unique(a_end$time), 1)
  expect_identical(h$count[h$species == "A" & h$time_index == 0L], c(3, 0, 0, 0))
  expect_identical(h$lower[h$species == "A" & h$time_index == 0L], c(10, 11, 12, 13))
})

test_that("the settings come from run.dcf", {
  r <- vx_read_results(fixture_run())
  expect_identical(r$run, "ensemble")
  # written before methods had readable names: the native name is translated
  expect_identical(r$method, "direct")
  expect_identical(r$stoichiometry, "dense")
  expect_identical(r$model_name, "two-species test network")
  expect_identical(r$species, c("A", "B"))
  expect_identical(r$seed, 4294967295)
  expect_identical(r$settings, list(end_time = 1, realizations = 3, intervals = 2,
                                    keep = c("stats", "trajectories", "histograms"), bins = 4,
                                    threads = 1, epsilon = NA_real_, threshold = NA_real_))
  expect_identical(r$output_dir, normalizePath(fixture_run(), winslash = "/"))
})

test_that("without run.dcf the settings found in the files are recovered and the rest is NA", {
  dir <- copy_run()
  unlink(file.path(dir, "run.dcf"))
  r <- vx_read_results(dir)
  expect_identical(r$means, vx_read_results(fixture_run())$means)
  expect_identical(r$settings, list(end_time = 1, realizations = 3, intervals = 2, keep = c("stats", "trajectories", "histograms"),
                                    bins = 4, threads = NA_real_, epsilon = NA_real_, threshold = NA_real_))
  expect_identical(r$seed, NA_real_)
  expect_identical(r$method, NA_character_)
  # only histograms: the realizations are the counts of one histogram
  unlink(file.path(dir, c("stats", "trajectories")), recursive = TRUE)
  r <- vx_read_results(dir)
  expect_null(r$means)
  expect_null(r$trajectories)
  expect_identical(r$settings$realizations, 3)
  expect_identical(r$species, c("A", "B"))
  expect_identical(r$settings$end_time, 1)
})

test_that("run.dcf decides what is read: stale or missing files are not mixed in", {
  dir <- copy_run()
  meta <- readLines(file.path(dir, "run.dcf"))
  writeLines(sub("^Keep: .*", "Keep: stats", meta), file.path(dir, "run.dcf"))
  r <- vx_read_results(dir)
  expect_null(r$trajectories)
  expect_null(r$histograms)
  writeLines(meta, file.path(dir, "run.dcf"))
  unlink(file.path(dir, "trajectories", "trajectory2.txt"))
  expect_error(vx_read_results(dir), "should hold 3 trajectory files, but holds 2", fixed = TRUE)
  unlink(file.path(dir, "stats", "means.txt"))
  expect_error(vx_read_results(dir), "means.txt does not exist", fixed = TRUE)
})

test_that("files written on another machine with CRLF line ends read the same", {
  dir <- copy_run()
  for (f in list.files(dir, recursive = TRUE, full.names = TRUE)) {
    lines <- readLines(f)
    writeBin(charToRaw(paste0(lines, "\r\n", collapse = "")), f)
  }
  a <- vx_read_results(dir)
  b <- vx_read_results(fixture_run())
  for (part in c("means", "variances", "trajectories", "histograms", "settings", "seed")) {
    expect_identical(a[[part]], b[[part]], info = part)
  }
})

test_that("damaged result files are refused with the file and line named", {
  dir <- copy_run()
  means <- file.path(dir, "stats", "means.txt")
  bad <- list(list(c("time\tA\tB\t", "0\t10\t"), "line 2 has 2 fields where the label line has 3"),
              list(c("time\tA\tB\t", "0\t10\tx\t"), "line 2 holds 'x', which is not a number"),
              list(c("t\tA\t", "0\t1\t"), "does not begin with the label line"),
              list(c("time\tA\t", "0\t1\t", "", "1\t2\t"), "an empty line inside the data"),
              list(character(0), "is empty"))
  for (case in bad) {
    writeLines(case[[1]], means)
    expect_error(vx_read_results(dir), case[[2]], fixed = TRUE, info = case[[2]])
    expect_error(vx_read_results(dir), means, fixed = TRUE)
  }
  file.copy(file.path(fixture_run(), "stats", "means.txt"), means, overwrite = TRUE)
  hist <- file.path(dir, "histograms", "hist_0_1.dat")
  bad_hist <- list(list(c("A\t0.5\t0\t1", "6\t10\t1\t4\t1"), "expected 3 lines, found 2"),
                   list(c("A\t0.5\t0\t1", "6\t10\t1\t4\t1", "1\t1\t1\t"), "must hold 4 bin counts"),
                   list(c("A\t0.5\t0", "6\t10\t1\t4\t1", "1\t1\t1\t0\t"), "the first line must hold"),
                   list(c("A\t0.5\t0\t1", "6\t10\t1\t4", "1\t1\t1\t0\t"), "the second line must hold"))
  for (case in bad_hist) {
    writeLines(case[[1]], hist)
    expect_error(vx_read_results(dir), case[[2]], fixed = TRUE, info = case[[2]])
  }
  expect_error(vx_read_results(tempfile()), "does not exist")
  empty <- tempfile()
  dir.create(empty)
  expect_error(vx_read_results(empty), "holds no Vexmora2R results")
})

test_that("a single-trajectory file reads back as a data frame of events", {
  s <- vx_read_single(test_path("fixtures", "single-trajectory.txt"))
  expect_s3_class(s, c("vx_single", "data.frame"))
  # 6 digits on the first time, 8 afterwards; exponent notation for large values
  expect_identical(as.data.frame(s),
                   data.frame(time = c(0.123457, 0.51234567, 1.2345679, 2),
                              X = c(100, 99, 123456789, 1.2345679e8), Y = c(0, 1, 2, 2)))
  info <- attr(s, "vx")
  expect_identical(info$start_time, 0.123457)
  expect_identical(info$end_time, 2)
  expect_identical(info$seed, NA_real_)
  # a part of the events is a plain data frame: the settings describe the whole
  part <- head(s, 2)
  expect_identical(class(part), "data.frame")
  expect_null(attr(part, "vx"))
  expect_identical(part$X, c(100, 99))
  expect_error(vx_read_single(tempfile()), "does not exist")
})

test_that("print and summary show what was run and the state at the end time", {
  r <- vx_read_results(fixture_run())
  out <- capture.output(print(r))
  expect_identical(out[1:10], c(
    "Vexmora2R ensemble run: two-species test network",
    "  method        direct (dense stoichiometry)",
    "  species       A, B",
    "  end time      1 (3 output times)",
    "  realizations  3",
    "  seed          4294967295",
    "  threads       1",
    "  kept          statistics, trajectories, histograms (4 bins)",
    paste0("  directory     ", normalizePath(fixture_run(), winslash = "/")),
    ""))
  expect_identical(out[11:14], c(
    "State at time 1 (mean and standard deviation over the realizations):",
    " species    mean      sd",
    "       A 4.33333 1.52753",
    "       B 5.66667 1.52753"))
  s <- summary(r)
  expect_s3_class(s, "summary.vx_result")
  expect_identical(s$end_state$min, c(3, 4))
  expect_identical(s$end_state$median, c(4, 6))
  expect_identical(s$end_state$max, c(6, 7))
  expect_identical(s$peak$at_time, c(0, 1))
  out <- capture.output(print(s))
  expect_true(" species    mean      sd min median max" %in% out)
  expect_true("Largest mean over the run:" %in% out)
})

test_that("the end state falls back to trajectories, then to histograms", {
  r <- vx_read_results(fixture_run())
  r$means <- r$variances <- NULL
  state <- Vexmora2R:::end_state(r)
  expect_identical(state$source, "trajectories")
  expect_equal(state$table$mean, c(13 / 3, 17 / 3))
  expect_equal(state$table$sd, c(sd(c(4, 6, 3)), sd(c(6, 4, 7))))
  r$trajectories <- NULL
  state <- Vexmora2R:::end_state(r)
  expect_identical(state$source, "histograms")
  # bin midpoints of A at time 1: 3.5, 4.5, 6.5
  expect_equal(state$table$mean[1], (3.5 + 4.5 + 6.5) / 3)
  expect_output(print(r), "estimated from the histogram bins", fixed = TRUE)
})

test_that("print and summary of a single trajectory show the settings and the final state", {
  s <- vx_read_single(test_path("fixtures", "single-trajectory.txt"))
  out <- capture.output(print(s))
  expect_identical(out[c(1:5, 7:10)], c(
    "Vexmora2R single trajectory",
    "  species  X, Y",
    "  time     0.123457 to 2",
    "  states   4 recorded",
    "  seed     unknown",
    "",
    "State at time 2:",
    "  X = 123456790",
    "  Y = 2"))
  out <- capture.output(print(summary(s)))
  expect_true(" species start       end min       max" %in% out)
})

test_that("a directory that does not hold what run.dcf promises is refused, naming the file", {
  good <- tempfile("good-")
  vx_ensemble(vx_lotka_volterra(prey = 30, predator = 30, birth = 1, predation = 0.05, death = 1),
              end_time = 1, realizations = 5, intervals = 4, keep = c("stats", "trajectories", "histograms"),
              bins = 4, threads = 2, seed = 8, output_dir = good, quiet = TRUE)
  expect_identical(vx_read_results(good)$settings$realizations, 5)
  edit <- function(file, change) writeLines(change(readLines(file)), file)
  field <- function(line, i, value) {
    parts <- strsplit(line, "\t", fixed = TRUE)[[1]]
    parts[i] <- value
    paste(parts, collapse = "\t")
  }
  cases <- list(
    list(function(d) edit(file.path(d, "stats", "means.txt"), function(l) l[-length(l)]),
         "stats/means.txt", "holds 4 rows of data, but %s/run.dcf promises 5 output times"),
    list(function(d) edit(file.path(d, "stats", "means.txt"), function(l) l[1]),
         "stats/means.txt", "holds 0 rows of data, but %s/run.dcf promises 5 output times"),
    list(function(d) edit(file.path(d, "stats", "variances.txt"), function(l) l[-length(l)]),
         "stats/variances.txt", "holds 4 rows of data, but %s/stats/means.txt holds 5"),
    list(function(d) edit(file.path(d, "stats", "variances.txt"), function(l) c("time\tprey\tfox\t", l[-1])),
         "stats/variances.txt", "names the species prey, fox, but %s/run.dcf names prey, predator"),
    list(function(d) {
      unlink(file.path(d, "run.dcf"))
      edit(file.path(d, "stats", "variances.txt"), function(l) c("time\tprey\tfox\t", l[-1]))
    }, "stats/variances.txt", "names the species prey, fox, but %s/stats/means.txt names prey, predator"),
    list(function(d) edit(file.path(d, "stats", "means.txt"), function(l) { l[3] <- field(l[3], 2, "-nan"); l }),
         "stats/means.txt", ": line 3 holds '-nan', not a number: the run that wrote it failed"),
    list(function(d) edit(file.path(d, "trajectories", "trajectory3.txt"), function(l) l[-length(l)]),
         "trajectories/trajectory3.txt", "holds 4 rows of data where %s/trajectories/trajectory0.txt holds 5"),
    list(function(d) for (f in list.files(file.path(d, "trajectories"), full.names = TRUE)) {
      edit(f, function(l) l[-length(l)])
    }, "trajectories/trajectory0.txt", "holds 4 rows of data, but %s/run.dcf promises 5 output times"),
    list(function(d) edit(file.path(d, "trajectories", "trajectory1.txt"), function(l) { l[3] <- field(l[3], 1, "0.3"); l }),
         "trajectories/trajectory1.txt", "holds other output times than %s/trajectories/trajectory0.txt"),
    list(function(d) file.rename(file.path(d, "trajectories", "trajectory4.txt"),
                                 file.path(d, "trajectories", "trajectory7.txt")),
         "trajectories/trajectory7.txt", "lies beyond the 5 realizations that %s/run.dcf promises"),
    list(function(d) unlink(file.path(d, "histograms", "hist_1_3.dat")),
         "histograms/hist_1_3.dat", "is missing: the run has 2 species and 5 output times"),
    list(function(d) {
      file.copy(file.path(d, "histograms", "hist_0_1.dat"), file.path(d, "histograms", "hist_0_9.dat"))
      edit(file.path(d, "histograms", "hist_0_9.dat"), function(l) { l[1] <- field(l[1], 4, "9"); l })
    }, "histograms/hist_0_9.dat", "lies outside the 2 species and 5 output times of the run"),
    list(function(d) edit(file.path(d, "histograms", "hist_1_2.dat"), function(l) { l[3] <- field(l[3], 1, "9"); l }),
         "histograms/hist_1_2.dat", "counts %s realizations, but %s/run.dcf promises 5"),
    list(function(d) file.copy(file.path(d, "histograms", "hist_0_1.dat"), file.path(d, "histograms", "hist_0_2.dat"),
                               overwrite = TRUE),
         "histograms/hist_0_2.dat", ": the first line gives species index 0 and time index 1, the file name 0 and 2"),
    list(function(d) edit(file.path(d, "histograms", "hist_1_0.dat"), function(l) { l[1] <- field(l[1], 1, "prey"); l }),
         "histograms/hist_1_0.dat", "is of species prey, but %s/run.dcf names predator at its index"),
    list(function(d) edit(file.path(d, "histograms", "hist_1_4.dat"), function(l) { l[1] <- field(l[1], 2, "0.9"); l }),
         "histograms/hist_1_4.dat", "is of time 0.9, but %s/histograms/hist_0_4.dat of the same output time is of time 1"),
    list(function(d) edit(file.path(d, "histograms", "hist_0_0.dat"), function(l) { l[2] <- "0\t99\t1\t4\t1"; l }),
         "histograms/hist_0_0.dat", ": the bounds 0 and 99 do not span 4 bins of width 1"),
    list(function(d) edit(file.path(d, "run.dcf"), function(l) sub("^Bins: 4$", "Bins: 8", l)),
         "histograms/hist_0_0.dat", "holds 4 bins, but %s/run.dcf holds 8"),
    list(function(d) edit(file.path(d, "run.dcf"), function(l) sub("^Realizations: 5$", "Realizations: many", l)),
         "run.dcf", ": Realizations is 'many', which is not a number"),
    list(function(d) writeLines(c("Format: Vexmora2R result directory", "not a field"), file.path(d, "run.dcf")),
         "run.dcf", "is not a run.dcf record of settings ("),
    list(function(d) edit(file.path(d, "stats", "variances.txt"), function(l) { l[3] <- field(l[3], 3, "-0.5"); l }),
         "stats/variances.txt", ": line 3 gives predator the variance -0.5 at time 0.25; a variance is never negative"))
  for (case in cases) {
    dir <- copy_run(good)
    case[[1]](dir)
    text <- if (grepl("counts %s", case[[3]], fixed = TRUE)) {
      total <- sum(as.numeric(strsplit(readLines(file.path(dir, case[[2]]))[3], "\t")[[1]]))
      sprintf(case[[3]], Vexmora2R:::number_text(total), dir)
    } else gsub("%s", dir, case[[3]], fixed = TRUE)
    expected <- paste0(file.path(dir, case[[2]]), if (!startsWith(text, ":")) " ", text)
    expect_error(vx_read_results(dir), expected, fixed = TRUE, info = case[[2]])
  }
})

test_that("result files are split into lines exactly as readLines() splits them", {
  # a result file that cannot be read is named with the reason
  dir <- copy_run()
  unlink(file.path(dir, "trajectories", "trajectory1.txt"))
  dir.create(file.path(dir, "trajectories", "trajectory1.txt"))
  expect_error(vx_read_results(dir), sprintf("result file %s cannot be read (Is a directory)",
                                             file.path(normalizePath(dir), "trajectories", "trajectory1.txt")),
               fixed = TRUE)
  texts <- c("a\nb", "a\r\nb\r\n", "a\rb\r", "", "\n\n", "a\n\nb\n", "x\ty\t\r\n\r\nz", "only")
  files <- vapply(texts, function(t) {
    f <- tempfile()
    writeBin(charToRaw(t), f)
    f
  }, "")
  got <- vx_hook("read_lines", paths = unname(files))
  expected <- lapply(files, readLines, warn = FALSE)
  expect_identical(got$counts, unname(lengths(expected)))
  expect_identical(got$lines, unlist(expected, use.names = FALSE))
})

test_that("fields are read as numbers exactly as strsplit() and as.numeric() read them", {
  lines <- c("0\t1.5\t-2e-3\t", "1\t\t2", "", "\t", "3\t4\t\t", " 5 \t1e300\t0x10\t", "1\tInf\t-inf\t",
             "0.1\t0.30000000000000004\t123456789012345678\t")
  got <- vx_hook("read_fields", lines = lines)
  fields <- strsplit(lines, "\t", fixed = TRUE)
  expect_identical(got$counts, lengths(fields))
  expect_identical(got$values, suppressWarnings(as.numeric(unlist(fields))))
  expect_identical(got$first, 0L + which(unlist(fields) == "")[1])
  expect_identical(got$token, "")
  cases <- list(list(c("1\t2\t", "3\tx\t", "nan\t"), 4L, "x"), list(c("1\t-nan\t", "x\t"), 2L, "-nan"),
                list(c("1\tNA\t"), 2L, "NA"), list(c("1\t2"), 0L, ""))
  for (case in cases) {
    got <- vx_hook("read_fields", lines = case[[1]])
    expect_identical(got$first, case[[2]], info = case[[1]][1])
    expect_identical(got$token, case[[3]], info = case[[1]][1])
  }
})

test_that("files read on several threads give the same result, and a damaged file is named as on one", {
  good <- tempfile("threads-")
  vx_ensemble(vx_lotka_volterra(prey = 30, predator = 30, birth = 1, predation = 0.05, death = 1),
              end_time = 1, realizations = 8, intervals = 39, keep = c("stats", "trajectories", "histograms"),
              bins = 4, threads = 2, seed = 3, output_dir = good, quiet = TRUE)
  read_on <- function(dir, threads) {
    withr::with_options(list(vexmora.read_threads = threads), vx_read_results(dir))
  }
  expect_identical(read_on(good, 4L), read_on(good, 1L))
  expect_identical(read_on(good, 0L), read_on(good, 1L))
  cut <- function(file, lines) writeLines(readLines(file)[seq_len(lines)], file)
  # the last line cut off inside a field
  cut_short <- function(file) {
    text <- readChar(file, file.size(file), useBytes = TRUE)
    writeChar(substr(text, 1L, nchar(text) - 4L), file, eos = NULL)
  }
  hist <- function(s, t) file.path("histograms", sprintf("hist_%d_%d.dat", s, t))
  traj <- function(r) file.path("trajectories", sprintf("trajectory%d.txt", r))
  # each damages two files; the first in reading order (histograms by time,
  # then species) is the one named
  cases <- list(
    list(function(d) { cut(file.path(d, hist(1, 30)), 2L); cut(file.path(d, hist(0, 5)), 2L) },
         hist(0, 5), ": expected 3 lines, found 2"),
    list(function(d) { cut_short(file.path(d, hist(0, 33))); cut_short(file.path(d, hist(1, 12))) },
         hist(1, 12), ": the third line must hold 4 bin counts"),
    list(function(d) { cut_short(file.path(d, traj(6))); cut_short(file.path(d, traj(2))) },
         traj(2), ": line 41 has"),
    list(function(d) { cut(file.path(d, traj(7)), 1L); cut(file.path(d, traj(3)), 20L) },
         traj(3), "holds 19 rows of data where"),
    # a name with leading zeros is named as it is spelled
    list(function(d) {
      file.rename(file.path(d, hist(1, 3)), file.path(d, "histograms", "hist_1_003.dat"))
      cut(file.path(d, "histograms", "hist_1_003.dat"), 2L)
    }, file.path("histograms", "hist_1_003.dat"), ": expected 3 lines, found 2"))
  for (case in cases) {
    dir <- copy_run(good)
    case[[1]](dir)
    one <- tryCatch(read_on(dir, 1L), error = conditionMessage)
    expect_match(one, paste0(file.path(dir, case[[2]]), if (!startsWith(case[[3]], ":")) " ", case[[3]]),
                 fixed = TRUE)
    for (i in 1:3) expect_identical(tryCatch(read_on(dir, 4L), error = conditionMessage), one, info = case[[2]])
  }
  withr::with_options(list(vexmora.read_threads = -1), {
    expect_error(vx_read_results(good), "option vexmora.read_threads must be one number of threads, 0 or more",
                 fixed = TRUE)
  })
})

# A run of 10 realizations of every kind, written by vx_ensemble() or by the
# native entry point, that loses run.dcf and its last five trajectories.
test_that("a directory that lost files is refused, with a manifest or without", {
  model <- vx_lotka_volterra(prey = 30, predator = 30, birth = 1, predation = 0.05, death = 1)
  written <- tempfile("manifest-")
  vx_ensemble(model, end_time = 1, realizations = 10, intervals = 4, keep = c("stats", "trajectories", "histograms"),
              bins = 4, threads = 2, seed = 8, output_dir = written, quiet = TRUE)
  native <- tempfile("native-")
  for (kind in c("stats", "trajectories", "histograms")) dir.create(file.path(native, kind), recursive = TRUE)
  capture.output(run_ssa(Vexmora2R:::host_model_list(model), native, 1, 10L, 4L, TRUE, TRUE,
                                             TRUE, 4L, 3, 1L))
  native <- normalizePath(native)
  copy_all <- function(from) {
    dir <- copy_run(from)
    file.copy(file.path(from, ".manifest"), dir)
    dir
  }
  lose <- function(dir) {
    unlink(file.path(dir, "run.dcf"))
    unlink(file.path(dir, "trajectories", sprintf("trajectory%d.txt", 5:9)))
    dir
  }
  dir <- lose(copy_all(written))
  expect_error(vx_read_results(dir), sprintf(
    "result file %s/run.dcf is missing, but %s/.manifest names it among the files of the run", dir, dir),
    fixed = TRUE, class = "vx_file_error")
  # without a manifest: the histograms count 10 realizations
  dir <- lose(copy_run(native))
  expect_error(vx_read_results(dir), sprintf(
    "%s/trajectories holds 5 trajectory files, but histogram file %s/histograms/hist_0_0.dat counts 10 realizations",
    dir, dir), fixed = TRUE)
  # and without histograms the means of the trajectories are not the means file's
  unlink(file.path(dir, "histograms"), recursive = TRUE)
  expect_error(vx_read_results(dir), sprintf("the 5 trajectory files in %s/trajectories give prey the mean", dir),
               fixed = TRUE)
  expect_error(vx_read_results(dir), "trajectory files are missing or come from another run", fixed = TRUE)
  # whole, the native run reads back
  expect_identical(vx_read_results(native)$settings$realizations, 10)

  # the manifest also finds a file cut short or one from another run
  dir <- copy_all(written)
  traj <- file.path(dir, "trajectories", "trajectory3.txt")
  writeLines(readLines(traj)[-6], traj)
  expect_error(vx_read_results(dir), sprintf("result file %s holds", traj), fixed = TRUE)
  expect_error(vx_read_results(dir), "it was changed or cut short after the run wrote it", fixed = TRUE)
  dir <- copy_all(written)
  file.copy(file.path(dir, "trajectories", "trajectory3.txt"), file.path(dir, "trajectories", "trajectory10.txt"))
  expect_error(vx_read_results(dir), sprintf("result file %s/trajectories/trajectory10.txt is not among the files that %s/.manifest names",
                                             dir, dir), fixed = TRUE)
  writeLines("garbage", file.path(dir, ".manifest"))
  expect_error(vx_read_results(dir), "is not a manifest of result files of this package", fixed = TRUE)
})

test_that("a run of realizations from 'first' on reads back", {
  dir <- tempfile("first-")
  r <- vx_ensemble(vx_immigration_death(immigration = 10, death = 1), end_time = 1, realizations = 3, intervals = 2,
                   keep = c("stats", "trajectories"), threads = 1, seed = 5, first = 10, output_dir = dir, quiet = TRUE)
  expect_identical(grep("^First:", readLines(file.path(dir, "run.dcf")), value = TRUE), "First: 10")
  back <- vx_read_results(dir)
  expect_identical(back$trajectories, r$trajectories)
  expect_identical(unique(back$trajectories$realization), 10:12)
  file.rename(file.path(dir, "trajectories", "trajectory12.txt"), file.path(dir, "trajectories", "trajectory13.txt"))
  unlink(file.path(dir, ".manifest"))
  expect_error(vx_read_results(dir), sprintf("trajectory file %s/trajectories/trajectory13.txt lies outside the realizations 10 to 12 that %s/run.dcf promises",
                                             normalizePath(dir), normalizePath(dir)), fixed = TRUE)
})
