# Results are replaced whole or not at all: a run writes beside the output
# directory and moves its files in only after success, so that a failing, an
# interrupted or a disk-full run leaves the earlier results as they were.

idm <- function() vx_immigration_death(immigration = 10, death = 1)
# a model that is accepted but whose runs fail: its population reaches 2^53
failing_run <- function() vx_model(c(X = "9007199254740000"), c(grow = "X -> 2 X"), 1)
all_kinds <- c("stats", "trajectories", "histograms")

# Every file below 'dir' with its checksum, and the entries beside it.
snapshot <- function(dir) {
  files <- list.files(dir, recursive = TRUE, all.files = TRUE)
  list(files = setNames(unname(tools::md5sum(file.path(dir, files))), files),
       beside = sort(list.files(dirname(dir), all.files = TRUE, no.. = TRUE)))
}

good_run <- function(dir, realizations = 5) {
  vx_ensemble(idm(), end_time = 2, realizations = realizations, intervals = 4, keep = all_kinds, bins = 4,
              threads = 1, seed = 1, output_dir = dir, quiet = TRUE)
}

# Replaces a function of the package until the calling test ends.
local_replace <- function(name, value, env = parent.frame()) {
  ns <- asNamespace("Vexmora2R")
  old <- get(name, envir = ns)
  utils::assignInNamespace(name, value, ns = ns)
  withr::defer(utils::assignInNamespace(name, old, ns = ns), envir = env)
}

test_that("a failing or interrupted run leaves the earlier results and nothing else behind", {
  dir <- file.path(tempfile("keep-"), "out")
  good_run(dir)
  before <- snapshot(dir)
  expect_setequal(names(before$files), c("run.dcf", "stats/means.txt", "stats/variances.txt",
                                         sprintf("trajectories/trajectory%d.txt", 0:4),
                                         sprintf("histograms/hist_0_%d.dat", 0:4)))
  expect_identical(before$beside, "out")
  failing <- list(
    ensemble = function() vx_ensemble(failing_run(), realizations = 2, keep = "stats", threads = 1,
                                      output_dir = dir, quiet = TRUE),
    tau = function() vx_tau_leaping(failing_run(), realizations = 2, threads = 1, output_dir = dir,
                                    quiet = TRUE),
    interrupted = function() {
      vx_hook("host_arm_interrupt", polls = 1L)
      tryCatch(vx_ensemble(vx_model(c(X = 0), c("0 -> X", "X -> 0"), c(1000, 1)), end_time = 100,
                           realizations = 4, threads = 2, output_dir = dir, quiet = TRUE),
               interrupt = function(e) stop("interrupted"))
    },
    # writing the files fails part way: nothing is moved into place either
    damaged = function() {
      local_replace("write_run_dcf", function(dir, meta) stop("the disk is full"))
      good_run(dir)
    })
  for (name in names(failing)) {
    expect_error(capture.output(failing[[name]]()), info = name)
    expect_identical(snapshot(dir), before, info = name)
  }
  # a later good run replaces them
  r <- good_run(dir, realizations = 3)
  expect_identical(r$output_dir, normalizePath(dir, winslash = "/"))
  expect_identical(vx_read_results(dir)$trajectories, r$trajectories)
  expect_identical(snapshot(dir)$beside, "out")
})

test_that("earlier results of every kind are replaced, files of the user stay", {
  dir <- tempfile("reuse-")
  good_run(dir)
  writeLines("mine", file.path(dir, "trajectories", "notes.txt"))
  writeLines("mine", file.path(dir, "notes.txt"))
  r <- vx_ensemble(idm(), end_time = 1, realizations = 2, intervals = 1, keep = "stats", threads = 1,
                   seed = 2, output_dir = dir, quiet = TRUE)
  expect_identical(sort(list.files(dir, recursive = TRUE)),
                   c("notes.txt", "run.dcf", "stats/means.txt", "stats/variances.txt", "trajectories/notes.txt"))
  expect_identical(vx_read_results(dir)$means, r$means)
  expect_identical(nrow(r$means), 2L)
  # a directory without results is filled, its own files kept
  fresh <- tempfile("given-")
  dir.create(fresh)
  writeLines("mine", file.path(fresh, "notes.txt"))
  good_run(fresh)
  expect_true(file.exists(file.path(fresh, "notes.txt")))
  expect_identical(vx_read_results(fresh)$settings$realizations, 5)
})

test_that("a symbolic link in the output directory is refused, not followed", {
  skip_on_os("windows")
  outside <- tempfile("outside-")
  dir.create(outside)
  writeLines("precious", file.path(outside, "trajectory0.txt"))
  writeLines("precious", file.path(outside, "means.txt"))
  for (kind in c("trajectories", "stats")) {
    dir <- tempfile("linked-")
    dir.create(dir)
    file.symlink(outside, file.path(dir, kind))
    expect_error(good_run(dir), sprintf("%s is a symbolic link", file.path(normalizePath(dir), kind)),
                 fixed = TRUE)
  }
  dir <- tempfile("linked-")
  dir.create(dir)
  file.symlink(file.path(outside, "means.txt"), file.path(dir, "run.dcf"))
  expect_error(good_run(dir), "run.dcf is a symbolic link", fixed = TRUE)
  expect_identical(sort(list.files(outside)), c("means.txt", "trajectory0.txt"))
  expect_identical(unique(unlist(lapply(list.files(outside, full.names = TRUE), readLines))), "precious")
  # the output directory itself may be a link: the results go where it points
  target <- tempfile("target-")
  dir.create(target)
  link <- tempfile("link-")
  file.symlink(target, link)
  good_run(link)
  expect_true(file.exists(file.path(target, "run.dcf")))
})

test_that("a second run waits for the lock, then fails naming the directory; nothing is mixed", {
  dir <- tempfile("locked-")
  good_run(dir)
  before <- snapshot(dir)
  stage <- Vexmora2R:::stage_output(dir, "stats")
  writeLines("x", file.path(stage$path, "stats", "means.txt"))
  lock <- file.path(dirname(stage$target), paste0(".", basename(stage$target), ".lock"))
  writeLines("pid 1", lock)
  expect_error(Vexmora2R:::commit_output(stage, wait = 0.2),
               sprintf("another run is moving its results into %s (it holds the lock file %s)",
                       stage$target, lock), fixed = TRUE)
  expect_identical(snapshot(dir)$files, before$files)
  expect_true(dir.exists(stage$path))
  unlink(lock)
  expect_identical(Vexmora2R:::commit_output(stage, wait = 0), stage$target)
  expect_identical(sort(list.files(dir, recursive = TRUE)), "stats/means.txt")
  expect_false(dir.exists(stage$path))
  # the lock is released after every commit
  expect_false(file.exists(lock))
})

test_that("a move that fails half-way is undone", {
  dir <- tempfile("undo-")
  good_run(dir)
  before <- snapshot(dir)
  stage <- Vexmora2R:::stage_output(dir, all_kinds)
  for (kind in all_kinds) writeLines("new", file.path(stage$path, kind, "x.txt"))
  writeLines("new", file.path(stage$path, "run.dcf"))
  calls <- 0L
  local_replace("rename_files", function(from, to) {
    calls <<- calls + 1L
    if (calls == 6L) return(rep(FALSE, length(from)))
    file.rename(from, to)
  })
  expect_error(Vexmora2R:::commit_output(stage), "the earlier results in", fixed = TRUE)
  expect_identical(snapshot(dir), c(before["files"], list(beside = sort(c(before$beside, basename(stage$path))))))
  Vexmora2R:::discard_output(stage)
  expect_identical(snapshot(dir), before)
})

test_that("an output directory that cannot be written is refused before the run", {
  skip_on_os("windows")
  skip_if(Sys.info()[["effective_user"]] == "root", "root may write anywhere")
  dir <- tempfile("readonly-")
  good_run(dir)
  Sys.chmod(dir, "555")
  on.exit(Sys.chmod(dir, "755"))
  out <- capture.output(expect_error(good_run(dir), sprintf("the output directory %s cannot be written",
                                                             normalizePath(dir)), fixed = TRUE))
  expect_length(out, 0)
  parent <- tempfile("readonly-parent-")
  dir.create(parent, mode = "555")
  expect_error(good_run(file.path(parent, "out")), "where the results of the run are prepared", fixed = TRUE)
})

test_that("a single trajectory replaces the user's file only when the run succeeded", {
  file <- tempfile("events-", fileext = ".txt")
  writeLines(c("time\tX\t", "0\t1\t"), file)
  before <- readLines(file)
  failing <- list(
    model = function() vx_single(failing_run(), output_file = file, quiet = TRUE),
    interrupted = function() {
      vx_hook("host_arm_interrupt", polls = 1L)
      tryCatch(vx_single(vx_model(c(X = 0), c("0 -> X", "X -> 0"), c(1000, 1)), end_time = 100,
                         output_file = file, quiet = TRUE),
               interrupt = function(e) stop("interrupted"))
    },
    full = function() {
      real <- Vexmora2R:::native_single
      local_replace("native_single", function(model, output_file, ...) real(model, "/dev/full", ...))
      vx_single(idm(), output_file = file, quiet = TRUE)
    })
  if (!file.exists("/dev/full")) failing$full <- NULL
  for (name in names(failing)) {
    expect_error(capture.output(failing[[name]]()), info = name)
    expect_identical(readLines(file), before, info = name)
    expect_identical(list.files(dirname(file), pattern = basename(file), all.files = TRUE), basename(file),
                     info = name)
  }
  s <- vx_single(idm(), end_time = 1, seed = 3, output_file = file, quiet = TRUE)
  expect_identical(as.data.frame(vx_read_single(file)), as.data.frame(s))
  # a file of labels alone is what a failed run leaves: it is no trajectory
  writeLines("time\tX\t", file)
  expect_error(vx_read_single(file), "holds no events, only the label line", fixed = TRUE)
})

test_that("a result file that cannot be written in full is an error giving the system's reason", {
  skip_if_not(file.exists("/dev/full"))
  # run.dcf goes through the same checked writer as the other result files
  dir <- tempfile("full-")
  dir.create(dir)
  file.symlink("/dev/full", file.path(dir, "run.dcf"))
  e <- expect_error(Vexmora2R:::write_run_dcf(dir, list(run = "ensemble", species = "X")), class = "vx_file_error")
  expect_match(conditionMessage(e), "^cannot write the result file .*run\\.dcf \\(.+\\)$")
})
