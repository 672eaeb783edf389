# Runs that cannot end sensibly say so: a population past 2^53 (where a double
# stops holding every whole number) and a wall-time limit end the run with
# their conditions and no result; identical worker messages appear once.

# X -> 2 X from just below 2^53: about a thousand events pass the limit
near_limit <- function() vx_model(c(X = "9007199254740000"), c(grow = "X -> 2 X"), 1)

no_result_left <- function(dir) {
  expect_false(file.exists(file.path(dir, "run.dcf")))
  expect_length(list.files(dir, recursive = TRUE), 0L)
}

test_that("a population past 2^53 stops every method with an error naming the species", {
  runs <- list(
    ensemble = function(dir) vx_ensemble(near_limit(), end_time = 1, realizations = 4, threads = 2,
                                         output_dir = dir, quiet = TRUE),
    tau = function(dir) vx_tau_leaping(near_limit(), end_time = 1, realizations = 4, threads = 2,
                                       output_dir = dir, quiet = TRUE),
    single = function(dir) vx_single(near_limit(), end_time = 1, output_file = file.path(dir, "single.txt"),
                                     quiet = TRUE))
  for (name in names(runs)) {
    dir <- tempfile("limit-")
    dir.create(dir)
    e <- expect_error(runs[[name]](dir), class = "vx_runtime_error")
    expect_match(conditionMessage(e),
                 "^the population of species X reached [0-9]+ at time [0-9.e+-]+, past 2\\^53, ", info = name)
    reached <- as.numeric(sub("^.* reached ([0-9]+) .*$", "\\1", conditionMessage(e)))
    expect_gte(reached, 2^53)
    no_result_left(dir)
  }
})

test_that("a population far past 2^53 is named in scientific notation, one just past it in full", {
  far <- expect_error(vx_single(vx_model(c(X = "1e300"), c(grow = "X -> 2 X"), 1), quiet = TRUE),
                      class = "vx_runtime_error")
  expect_match(conditionMessage(far), "^the population of species X reached 1e\\+300 at time ")
  near <- expect_error(vx_single(near_limit(), end_time = 1, quiet = TRUE), class = "vx_runtime_error")
  expect_match(conditionMessage(near), "^the population of species X reached 90071992547[0-9]{5} at time ")
})

test_that("every exact method and stoichiometry checks the populations it changes", {
  host <- Vexmora2R:::host_model_list(near_limit())
  for (method in c("direct", "odm", "constant")) {
    for (sparse in c(FALSE, TRUE)) {
      dir <- fresh_output_dir()
      label <- paste(method, sparse)
      e <- expect_error(Vexmora2R:::run_native(function() run_forced(method, sparse, host, dir, realizations = 2L),
                                               quiet = TRUE),
                        class = "vx_runtime_error")
      expect_match(e$log[length(e$log)],
                   "^Vexmora ERROR \\(simulate\\): the population of species X reached [0-9]+ at time ", info = label)
      expect_length(list.files(dir, recursive = TRUE), 0L)
    }
  }
})

# A dense row names every species: from a state with a species past the
# limit, the first event of any reaction reports it; a sparse row names only
# the species its reaction changes, so a run of reactions that leave it alone
# goes on.  Every exact method keeps the form's rule.
test_that("a species that starts past 2^53 is reported by the first event of a dense model only", {
  host <- Vexmora2R:::host_model_list(vx_model(c(A = "1e17", B = 10), c(decay = "B -> 0"), 1))
  for (method in c("direct", "odm", "constant")) {
    run <- function(sparse) {
      dir <- fresh_output_dir()
      Vexmora2R:::run_native(function() run_forced(method, sparse, host, dir, realizations = 2L), quiet = TRUE)
      dir
    }
    e <- expect_error(run(FALSE), class = "vx_runtime_error")
    expect_match(conditionMessage(e), "^the population of species A reached 1e\\+17 at time ", info = method)
    means <- read.delim(file.path(run(TRUE), "stats", "means.txt"))
    expect_identical(means$A, rep(1e17, 5), info = method)
  }
})

test_that("a run stops at its time limit with its own condition and leaves no result", {
  # X -> 2 X at rate 50 from one molecule never ends with an exact method
  runaway <- vx_model(c(X = 1), c(grow = "X -> 2 X"), 50)
  dir <- tempfile("time-limit-")
  started <- Sys.time()
  e <- expect_error(vx_ensemble(runaway, end_time = 10, realizations = 4, threads = 2, time_limit = 0.3,
                                output_dir = dir, quiet = TRUE),
                    class = "vx_time_limit_error")
  expect_lt(as.numeric(difftime(Sys.time(), started, units = "secs")), 30)
  expect_s3_class(e, "vx_runtime_error")
  expect_match(conditionMessage(e), "^the run was stopped at its time limit of 0.3 seconds")
  no_result_left(dir)
  file <- tempfile(fileext = ".txt")
  expect_error(vx_single(runaway, end_time = 10, time_limit = 0.2, output_file = file, quiet = TRUE),
               "time limit of 0.2 seconds", class = "vx_time_limit_error")
  expect_false(file.exists(file))
  # the limit holds for that run only
  r <- vx_ensemble(vx_immigration_death(), end_time = 1, realizations = 4, threads = 2, quiet = TRUE)
  expect_identical(r$settings$realizations, 4)
})

test_that("an identical message from several workers is printed once", {
  # every worker finds the propensity negative at the start
  m <- vx_model(c(A = 10), c(decay = "A -> 0"), propensities = c(decay = "A - 20"))
  out <- capture.output(e <- expect_error(vx_ensemble(m, realizations = 8, threads = 4), class = "vx_runtime_error"))
  expect_identical(out, paste("Vexmora ERROR (RateLawPropensitySet): the propensity of reaction decay is -10,",
                              "not a finite number of at least 0, at time 0 with populations A = 10"))
  expect_identical(e$log, out)
})
