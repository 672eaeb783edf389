run_single <- function(model, file, start = 0, end = 1, seed = 1) {
  .Call("Vexmora2R_ssaSingleVexmora2RInterface", model, file, start, end, seed, PACKAGE = "Vexmora2R")
}

ab_model <- function(a = "100", b = "0", k = "1") {
  host_model(c(k = k), c(A = a, B = b), list(list("conv", "k", c(A = 1), c(B = 1))))
}

test_that("the file has a tab-terminated label line and event lines with the precision rule", {
  f <- tempfile(fileext = ".txt")
  expect_null(run_single(ab_model(), f, start = 0.1234567, end = 12.3456789, seed = 3))
  lines <- readLines(f)
  expect_identical(lines[1], "time\tA\tB\t")
  # first data line: the start state, time at the stream default of 6 digits
  expect_identical(lines[2], "0.123457\t100\t0\t")
  # last line: the end state at the end time, now written with 8 digits
  expect_identical(lines[length(lines)], "12.345679\t0\t100\t")
  expect_true(all(grepl("\t$", lines)))
  # 100 conversions plus start and end entries
  expect_length(lines, 1 + 102)
  fields <- strsplit(lines[-1], "\t")
  expect_true(all(lengths(fields) == 3))
  times <- as.numeric(vapply(fields, `[`, "", 1))
  expect_true(all(diff(times) >= 0))
  a <- as.numeric(vapply(fields, `[`, "", 2))
  expect_identical(a, c(100:0, 0))
})

test_that("large populations are written with 8 significant digits", {
  f <- tempfile()
  run_single(host_model(character(0), c(A = "123456789"), list()), f, end = 2)
  expect_identical(readLines(f), c("time\tA\t", "0\t1.2345679e+08\t", "2\t1.2345679e+08\t"))
})

test_that("the first event time follows from the seed through two MT19937 streams", {
  f <- tempfile()
  seed <- 2718
  run_single(decay_model(n0 = 10, k = 1), f, end = 100, seed = seed)
  solver_seed <- mt19937_r(seed, 1)
  x <- mt19937_r(solver_seed, 1)
  first <- (-1 / 10) * log(1 - x * 2^-32)
  lines <- readLines(f)
  expect_identical(strsplit(lines[3], "\t")[[1]], c(sprintf("%.8g", first), "9"))
})

test_that("same seed gives the same file, another seed another file, and files are overwritten", {
  f1 <- tempfile(); f2 <- tempfile(); f3 <- tempfile()
  m <- isomerisation_model(n = 20)
  run_single(m, f1, end = 5, seed = 11)
  run_single(m, f2, end = 5, seed = 11)
  run_single(m, f3, end = 5, seed = 12)
  expect_identical(readLines(f1), readLines(f2))
  expect_false(identical(readLines(f1), readLines(f3)))
  writeLines(rep("old content", 1000), f1)
  run_single(m, f1, end = 5, seed = 11)
  expect_identical(readLines(f1), readLines(f2))
})

test_that("a model with no possible reaction gives the start and end states only", {
  f <- tempfile()
  run_single(ab_model(a = "0"), f, start = 1, end = 3)
  expect_identical(readLines(f), c("time\tA\tB\t", "1\t0\t0\t", "3\t0\t0\t"))
})

test_that("validation failures print their messages and leave only the label line", {
  cases <- list(
    list(model = ab_model(), start = 1, end = 1,
         printed = c("Vexmora ERROR (SSA_Direct::validate): startTime not before endTime",
                     "Vexmora ERROR (SSA_Direct::simulateSingle): validate() failed, simulation aborted")),
    list(model = ab_model(a = "-1"), start = 0, end = 1,
         printed = c("Vexmora ERROR (SSA_Direct::validate): negative value detected in initial population",
                     "Vexmora ERROR (SSA_Direct::simulateSingle): validate() failed, simulation aborted")),
    list(model = ab_model(k = "-1"), start = 0, end = 1,
         printed = c("Vexmora ERROR (SSA_Direct::validate): negative propensity detected based on initial population",
                     "Vexmora ERROR (SSA_Direct::simulateSingle): validate() failed, simulation aborted"))
  )
  for (case in cases) {
    f <- tempfile()
    out <- capture.output(err <- tryCatch(run_single(case$model, f, case$start, case$end), error = identity))
    expect_identical(out, case$printed)
    expect_identical(class(err), c("Rcpp::exception", "C++Error", "error", "condition"))
    expect_identical(names(err), c("message", "call", "cppstack"))
    expect_identical(conditionMessage(err), "Fatal error encountered, terminating Vexmora2R")
    expect_identical(readLines(f), "time\tA\tB\t")
  }
})

test_that("an invalid model leaves the label line; an unwritable file fails before the model is read", {
  f <- tempfile()
  bad <- host_model(c(k = "1"), c(A = "1"), list(list("r", "k", c(X = 1), NULL)))
  expect_output(expect_error(run_single(bad, f), "Fatal error encountered, terminating Vexmora2R", fixed = TRUE),
                "reactant X in reaction r does not exist in SpeciesList", fixed = TRUE)
  expect_identical(readLines(f), "time\tA\t")
  missing_dir <- file.path(tempfile(), "out.txt")
  expect_output(expect_error(run_single(bad, missing_dir), "Fatal error encountered, terminating Vexmora2R"),
                "^Vexmora ERROR \\(IntervalOutput::writeLabelsToFile\\): Unable to open output file\\. \\(.*out\\.txt\": No such file or directory\\)$")
})

test_that("times that are not finite are refused before anything is written", {
  for (times in list(c(NaN, 1), c(0, Inf), c(-Inf, 1), c(0, NA))) {
    f <- tempfile()
    expect_output(expect_error(run_single(ab_model(), f, times[1], times[2]),
                               "Fatal error encountered, terminating Vexmora2R", fixed = TRUE),
                  "startTime and endTime must be finite numbers", fixed = TRUE)
    expect_false(file.exists(f))
  }
})

test_that("arguments are converted by Rcpp's rules", {
  f <- tempfile()
  m <- ab_model()
  call <- function(...) {
    a <- list(m, f, 0, 1, 1)
    b <- list(...)
    a[as.integer(names(b))] <- b
    .Call("Vexmora2R_ssaSingleVexmora2RInterface", a[[1]], a[[2]], a[[3]], a[[4]], a[[5]], PACKAGE = "Vexmora2R")
  }
  err <- tryCatch(call(`5` = "5"), error = identity)
  expect_match(conditionMessage(err), "not compatible with requested type", ignore.case = TRUE)
  expect_identical(class(err), c("Rcpp::not_compatible", "C++Error", "error", "condition"))
  expect_error(call(`4` = c(1, 2)), "expecting a single value", ignore.case = TRUE)
  expect_error(call(`2` = 1), "expecting a (single )?string", ignore.case = TRUE)
  expect_error(call(`2` = c("a", "b")), "expecting a single", ignore.case = TRUE)
  expect_false(file.exists(f))
  # a seed given as a double is truncated; TRUE is a number
  call(`5` = 12.9); a <- readLines(f)
  call(`5` = 12); expect_identical(readLines(f), a)
  expect_null(call(`5` = 4294967295))
  # a pairlist model is converted with as.list
  expect_null(call(`1` = as.pairlist(m)))
})
