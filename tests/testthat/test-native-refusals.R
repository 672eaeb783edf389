# The native entry points refuse what has no sound meaning with a message
# saying what is wrong, report file problems with the file and the reason,
# and carry numbers through texts without rounding them.

fatal <- "Fatal error encountered, terminating Vexmora2R"

# the console text and the error of a native call
attempt_native <- function(call) {
  err <- NULL
  printed <- capture.output(err <- tryCatch({ call; NULL }, error = identity))
  list(printed = printed, error = if (is.null(err)) NULL else conditionMessage(err))
}

single_file <- function(model, file = tempfile(), seed = 1, end = 1) {
  .Call("Vexmora2R_ssaSingleVexmora2RInterface", model, file, 0, end, seed, PACKAGE = "Vexmora2R")
}

test_that("seeds outside the unsigned 32-bit range, zero realizations and negative products are refused", {
  seed_message <- function(caller) sprintf("Vexmora ERROR (%s): seed must be a number from 0 to 4294967295", caller)
  calls <- list(ensemble = function(seed, ...) run_ssa(decay_model(), fresh_output_dir(), seed = seed, ...),
                tau = function(seed, ...) run_tau(decay_model(), fresh_output_dir(), seed = seed, ...),
                single = function(seed, ...) single_file(decay_model(), seed = seed))
  callers <- c(ensemble = "ssaVexmora2RInterface", tau = "tauLeapingVexmora2RInterface",
               single = "ssaSingleVexmora2RInterface")
  for (kind in names(calls)) {
    for (seed in list(-1, NaN, NA_integer_, 4294967296, -0.5)) {
      got <- attempt_native(calls[[kind]](seed))
      expect_identical(got$printed, seed_message(callers[[kind]]), info = paste(kind, seed))
      expect_identical(got$error, fatal, info = paste(kind, seed))
    }
    # the whole range is accepted, a fraction truncated
    expect_null(attempt_native(calls[[kind]](4294967295))$error)
  }
  for (kind in c("ensemble", "tau")) {
    dir <- fresh_output_dir()
    got <- attempt_native(calls[[kind]](1, realizations = 0L))
    expect_identical(got$printed, sprintf("Vexmora ERROR (%s): realizations must be at least 1", callers[[kind]]))
    expect_identical(got$error, fatal)
  }
  bad <- host_model(c(k = "1"), c(A = "10", B = "5"), list(list("r", "k", c(A = 1), c(B = -2))))
  refusal <- "Vexmora ERROR (Input::recordReactionsList): coefficient -2 of product B in reaction r is negative"
  for (call in list(function() single_file(bad), function() run_tau(bad, fresh_output_dir()),
                    function() run_ssa(bad, fresh_output_dir()))) {
    got <- attempt_native(call())
    expect_true(refusal %in% got$printed)
    expect_identical(got$error, fatal)
  }
})

test_that("output times that cannot increase and long expressions get a message saying so", {
  got <- attempt_native(run_ssa(decay_model(), fresh_output_dir(), endTime = 2e-323, intervals = 100L))
  expect_identical(got$printed[length(got$printed)], paste0(
    "Vexmora ERROR (IntervalOutput::createUniformOutputTimes): endTime 2e-323 is too close to startTime 0 ",
    "for 100 intervals: the output times would not increase"))
  expect_identical(got$error, fatal)
  # a rate of 300 characters is quoted by its first 200
  long <- paste0(strrep("1+", 149), "1)")
  got <- attempt_native(single_file(host_model(character(0), c(A = "1"), list(list("r", long, c(A = 1), NULL)))))
  expect_true(paste0("Vexmora ERROR (StringCalculator::calculateString): while calculating equation ",
                     substr(long, 1, 200), "... (300 characters)") %in% got$printed)
  expect_true(all(nchar(got$printed) < 320))
})

test_that("a full device or an unwritable directory is an error naming the file and the reason", {
  skip_if_not(file.exists("/dev/full"), "no /dev/full")
  dir <- fresh_output_dir()
  file.symlink("/dev/full", file.path(dir, "stats", "means.txt"))
  got <- attempt_native(run_ssa(decay_model(), dir))
  expect_identical(got$printed[length(got$printed)], sprintf(
    "Vexmora ERROR (IntervalOutput::writeLabelsToFile): error writing column labels to output file. (\"%s\": %s)",
    file.path(dir, "stats", "means.txt"), "No space left on device"))
  expect_identical(got$error, fatal)
  got <- attempt_native(single_file(decay_model(), "/dev/full"))
  expect_match(got$printed[length(got$printed)], "No space left on device)", fixed = TRUE)
  expect_identical(got$error, fatal)
})

test_that("an output directory that cannot be written is found before the simulation", {
  skip_on_os("windows")
  skip_if(Sys.info()[["effective_user"]] == "root", "root may write anywhere")
  dir <- fresh_output_dir()
  Sys.chmod(file.path(dir, "histograms"), "555")
  on.exit(Sys.chmod(file.path(dir, "histograms"), "755"))
  got <- attempt_native(run_ssa(decay_model(), dir, keepHistograms = TRUE))
  file <- file.path(dir, "histograms", "hist_0_0.dat")
  expect_identical(got$printed[length(got$printed)], sprintf(
    "Vexmora ERROR (HistogramSingle::writeToFile): Unable to open output file \"%s\". (Permission denied)", file))
  expect_false(any(grepl("creating statistics output files", got$printed)))
  expect_length(list.files(dir, recursive = TRUE), 0)
})

test_that("parameter values and histogram layouts keep every digit", {
  # an initial population given through a parameter starts exactly there
  model <- vx_model(c(X = "N"), c("X -> 0"), "k", parameters = c(N = "1234567", k = "1e-6"))
  s <- vx_single(model, end_time = 0.01, seed = 1, quiet = TRUE)
  expect_identical(s$X[1], 1234567)
  # nor are rate constants and populations given through parameters
  host <- host_model(c(k = "1/3", N = "123456789"), c(A = "N"), list(list("r", "k*2", c(A = 1), NULL)))
  got <- vx_hook("model_compile", model = host, variant = "dense", products = c("population", "propensities"),
                 at = 3)
  expect_identical(got$population, 123456789)
  expect_identical(got$propensities$rate, 1 / 3 * 2)
  # histogram edges of a species near 1.2 million are multiples of the width
  # (and read back from the files unchanged)
  dir <- tempfile("near-million-")
  r <- vx_ensemble(model, end_time = 0.5, realizations = 20, intervals = 2, keep = c("stats", "histograms"),
                   bins = 16, threads = 2, seed = 4, output_dir = dir, quiet = TRUE)
  h <- r$histograms
  expect_identical(vx_read_results(dir)$histograms, h)
  width <- h$upper - h$lower
  expect_true(all(h$lower %% width == 0))
  expect_true(all(h$lower > 1234000 & h$upper < 1235000))
  start <- h[h$time_index == 0L, ]
  expect_identical(start$count[start$lower <= 1234567 & 1234567 < start$upper], 20)
  expect_true(all(tapply(h$count, h$time_index, sum) == 20))
  # the decay of 1234567 molecules at rate 1e-6 for 0.5: mean 1234567 exp(-5e-7)
  expected <- 1234567 * exp(-0.5e-6)
  expect_lt(abs(r$means$X[3] - expected), 5 * sqrt(expected * 5e-7 / 20) + 1e-3)
})
