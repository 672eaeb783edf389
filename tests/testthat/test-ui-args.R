# Run settings are checked in R before anything native runs: a refused call
# neither creates its output directory nor draws from R's generator.

tiny <- function() vx_model(c(A = 1), "A -> 0", 1)

# The arguments of a call: a small model, with some arguments replaced.
with_args <- function(changes) {
  args <- list(model = tiny())
  for (name in names(changes)) args[name] <- list(changes[[name]])
  args
}

test_that("ensemble and tau-leaping settings are refused with clear messages", {
  cases <- list(
    list(list(model = list()), "'model' must be a reaction network made by vx_model()"),
    list(list(model = "A -> 0"), "'model' must be a reaction network made by vx_model()"),
    list(list(end_time = 0), "'end_time' must be greater than 0 (runs start at time 0), not 0"),
    list(list(end_time = -1), "'end_time' must be greater than 0"),
    list(list(end_time = NA_real_), "'end_time' must be a single finite number"),
    list(list(end_time = NaN), "'end_time' must be a single finite number"),
    list(list(end_time = Inf), "'end_time' must be a single finite number"),
    list(list(end_time = c(1, 2)), "'end_time' must be a single finite number"),
    list(list(end_time = "5"), "'end_time' must be a single finite number"),
    list(list(realizations = 0), "'realizations' must be at least 1, not 0"),
    list(list(realizations = -5), "'realizations' must be at least 1, not -5"),
    list(list(realizations = 2.5), "'realizations' must be a single whole number"),
    list(list(realizations = NA), "'realizations' must be a single whole number"),
    list(list(realizations = 2^31), "'realizations' must be at most 2147483647"),
    list(list(realizations = c(1, 2)), "'realizations' must be a single whole number"),
    list(list(intervals = -1), "'intervals' must be at least 0, not -1"),
    list(list(intervals = Inf), "'intervals' must be a single whole number"),
    list(list(intervals = "10"), "'intervals' must be a single whole number"),
    list(list(bins = 0), "'bins' must be at least 1, not 0"),
    list(list(bins = 1.5), "'bins' must be a single whole number"),
    list(list(threads = -1), "'threads' must be at least 0, not -1"),
    list(list(threads = NaN), "'threads' must be a single whole number"),
    list(list(threads = 5000), "'threads' must be at most 1024, not 5000"),
    list(list(keep = "means"), "'keep' names an unknown kind of result \"means\""),
    list(list(keep = c("stats", NA)), "'keep' must be a character vector"),
    list(list(keep = TRUE), "'keep' must be a character vector"),
    list(list(seed = -1), "'seed' must be NULL or a single whole number between 0 and 4294967295"),
    list(list(seed = 4294967296), "'seed' must be NULL or a single whole number between 0 and 4294967295"),
    list(list(seed = 1.5), "'seed' must be NULL"),
    list(list(seed = NA), "'seed' must be NULL"),
    list(list(seed = "1"), "'seed' must be NULL"),
    list(list(quiet = NA), "'quiet' must be TRUE or FALSE"),
    list(list(quiet = "yes"), "'quiet' must be TRUE or FALSE"),
    list(list(output_dir = 1), "'output_dir' must be a single non-empty character string"),
    list(list(output_dir = c("a", "b")), "'output_dir' must be a single non-empty character string"),
    list(list(output_dir = NA_character_), "'output_dir' must be a single non-empty character string"))
  for (run in list(vx_ensemble, vx_tau_leaping)) {
    for (case in cases) {
      args <- with_args(case[[1]])
      expect_error(do.call(run, args), case[[2]], fixed = TRUE, info = deparse(case[[1]]))
    }
  }
})

test_that("tau-leaping refuses epsilon outside (0, 1) and a bad threshold", {
  cases <- list(list(list(epsilon = 0), "'epsilon' must lie strictly between 0 and 1, not 0"),
                list(list(epsilon = 1), "'epsilon' must lie strictly between 0 and 1, not 1"),
                list(list(epsilon = -0.5), "'epsilon' must lie strictly between 0 and 1, not -0.5"),
                list(list(epsilon = 1.5), "'epsilon' must lie strictly between 0 and 1, not 1.5"),
                list(list(epsilon = NaN), "'epsilon' must be a single finite number"),
                list(list(epsilon = NA), "'epsilon' must be a single finite number"),
                list(list(threshold = -1), "'threshold' must be at least 0, not -1"),
                list(list(threshold = 2.5), "'threshold' must be a single whole number"),
                list(list(threshold = Inf), "'threshold' must be a single whole number"))
  for (case in cases) {
    expect_error(do.call(vx_tau_leaping, with_args(case[[1]])), case[[2]], fixed = TRUE,
                 info = deparse(case[[1]]))
  }
})

test_that("single-trajectory settings are refused with clear messages", {
  cases <- list(
    list(list(model = "A -> 0"), "'model' must be a reaction network"),
    list(list(end_time = 1, start_time = 1), "'end_time' (1) must be after 'start_time' (1)"),
    list(list(end_time = 1, start_time = 2), "'end_time' (1) must be after 'start_time' (2)"),
    list(list(start_time = NA_real_), "'start_time' must be a single finite number"),
    list(list(start_time = -Inf), "'start_time' must be a single finite number"),
    list(list(end_time = Inf), "'end_time' must be a single finite number"),
    list(list(end_time = NaN), "'end_time' must be a single finite number"),
    list(list(seed = 2^32), "'seed' must be NULL or a single whole number"),
    list(list(quiet = 1), "'quiet' must be TRUE or FALSE"),
    list(list(output_file = 3), "'output_file' must be a single non-empty character string"),
    list(list(output_file = tempdir()), "is a directory"),
    list(list(output_file = file.path(tempfile(), "x.txt")), "the directory of 'output_file'"))
  for (case in cases) {
    args <- with_args(case[[1]])
    expect_error(do.call(vx_single, args), case[[2]], fixed = TRUE, info = deparse(case[[1]]))
  }
})

test_that("a refused call creates no directory and leaves R's generator alone", {
  dir <- tempfile("refused-")
  set.seed(7)
  before <- .Random.seed
  expect_error(vx_ensemble(tiny(), realizations = -1, output_dir = dir), "'realizations'")
  expect_error(vx_tau_leaping(tiny(), epsilon = 2, output_dir = dir), "'epsilon'")
  expect_false(dir.exists(dir))
  expect_identical(.Random.seed, before)
})

test_that("an output path that is a file is refused", {
  file <- tempfile()
  writeLines("x", file)
  expect_error(vx_ensemble(tiny(), output_dir = file), "exists and is not a directory", fixed = TRUE)
})

test_that("seeds are drawn from R's generator over the whole unsigned range", {
  resolve_seed <- Vexmora2R:::resolve_seed
  set.seed(11)
  a <- replicate(2000, resolve_seed(NULL))
  set.seed(11)
  expect_identical(replicate(2000, resolve_seed(NULL)), a)
  expect_true(all(a >= 0 & a <= 4294967295 & a == round(a)))
  # both halves vary: values above 2^31 and odd values occur
  expect_gt(mean(a > 2^31), 0.4)
  expect_gt(mean(a %% 2 == 1), 0.4)
  expect_identical(resolve_seed(4294967295), 4294967295)
  expect_identical(resolve_seed(0L), 0)
})

test_that("an output directory is staged beside the given one and made on commit", {
  dir <- tempfile("reuse-")
  dir.create(file.path(dir, "trajectories"), recursive = TRUE)
  dir.create(file.path(dir, "stats"))
  writeLines("old", file.path(dir, "trajectories", "trajectory7.txt"))
  writeLines("old", file.path(dir, "stats", "means.txt"))
  writeLines("mine", file.path(dir, "trajectories", "notes.txt"))
  writeLines("old", file.path(dir, "run.dcf"))
  stage <- Vexmora2R:::stage_output(dir, c("stats", "histograms"))
  expect_identical(stage$target, normalizePath(dir, winslash = "/"))
  expect_identical(dirname(stage$path), dirname(stage$target))
  expect_identical(list.files(stage$path), c("histograms", "stats"))
  expect_identical(Vexmora2R:::commit_output(stage), stage$target)
  expect_identical(sort(list.files(dir, recursive = TRUE, include.dirs = TRUE)),
                   c("histograms", "stats", "trajectories", "trajectories/notes.txt"))
  fresh <- Vexmora2R:::stage_output(NULL, "trajectories")
  expect_false(dir.exists(fresh$target))
  Vexmora2R:::commit_output(fresh)
  expect_identical(list.files(fresh$target), "trajectories")
  nested <- file.path(tempfile("new-"), "a", "b")
  Vexmora2R:::commit_output(Vexmora2R:::stage_output(nested, character(0)))
  expect_true(dir.exists(nested))
})
