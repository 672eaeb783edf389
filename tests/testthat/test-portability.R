# A build compiled with the OpenMP flags emptied, as by a compiler without
# OpenMP (tools/run-tests.R installs it and names its library in
# VEXMORA_NO_OPENMP_LIB), runs every ensemble on one thread: it asks nothing
# of an OpenMP runtime, accepts thread counts as before, and gives the same
# results as the OpenMP build run on one thread with the same seed.

test_that("a build without OpenMP runs ensembles on one thread", {
  lib <- Sys.getenv("VEXMORA_NO_OPENMP_LIB")
  skip_if(!nzchar(lib), "no build without OpenMP (tools/run-tests.R makes one)")
  so <- file.path(lib, "Vexmora2R", "libs", "Vexmora2R.so")
  if (file.exists(so)) {
    binary <- readBin(so, "raw", file.size(so))
    expect_length(grepRaw("GOMP_", binary), 0L)
    expect_length(grepRaw("omp_get_num_threads", binary), 0L)
  }

  runs <- function() {
    model <- Vexmora2R::vx_immigration_death(X = 3, immigration = 8, death = 0.5)
    exact <- Vexmora2R::vx_ensemble(model, end_time = 4, realizations = 300, intervals = 4,
                                    keep = c("stats", "histograms"), threads = THREADS, seed = 17,
                                    quiet = TRUE)
    leaping <- Vexmora2R::vx_tau_leaping(Vexmora2R::vx_dimerisation(), end_time = 2, realizations = 40,
                                         intervals = 2, threads = THREADS, seed = 5, quiet = TRUE)
    list(means = exact$means, variances = exact$variances, histograms = exact$histograms,
         leaping = leaping$means, path = find.package("Vexmora2R"))
  }
  script <- tempfile(fileext = ".R")
  out <- tempfile(fileext = ".rds")
  writeLines(c(sprintf("THREADS <- 4L; .libPaths(c(%s, .libPaths()))", deparse(lib)),
               paste0("runs <- ", paste(deparse(runs), collapse = "\n")),
               sprintf("saveRDS(runs(), %s)", deparse(out))), script)
  status <- system2(file.path(R.home("bin"), "Rscript"), shQuote(script), stdout = TRUE, stderr = TRUE)
  expect_null(attr(status, "status"))
  portable <- readRDS(out)
  expect_equal(normalizePath(portable$path), normalizePath(file.path(lib, "Vexmora2R")))

  THREADS <- 1L
  environment(runs) <- environment()
  reference <- runs()
  for (part in c("means", "variances", "histograms", "leaping")) {
    expect_identical(portable[[part]], reference[[part]], label = part)
  }
  # the runs are real: the mean of X at time 4 is 8/0.5 (1 - exp(-2)) + 3 exp(-2)
  expect_lt(abs(portable$means$X[5L] - (16 * (1 - exp(-2)) + 3 * exp(-2))), 5 * sqrt(16 / 300))
})
