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
  expect_setequal(names(before$files), c(".manifest", "run.dcf", "stats/means.txt", "stats/variances.txt",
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
    })
  for (name in names(failing)) {
    expect_error(capture.output(failing[[name]]()), info = name)
    expect_identical(snapshot(dir), before, info = name)
  }
  # writing the files fails part way: nothing is moved into place either,
  # and the run's results come back in memory with the reason
  local({
    local_replace("write_run_dcf", function(dir, meta) stop("the disk is full"))
    w <- expect_warning(r <- good_run(dir, realizations = 2), class = "vx_warning")
    expect_identical(conditionMessage(w), sprintf(
      "the results were not written to %s: the disk is full; the result returned holds them in memory only",
      normalizePath(dir)))
    expect_null(r$output_dir)
    expect_identical(r$means, vx_ensemble(idm(), end_time = 2, realizations = 2, intervals = 4, bins = 4,
                                          threads = 1, seed = 1, quiet = TRUE)$means)
  })
  expect_identical(snapshot(dir), before)
  # a later good run replaces them
  r <- good_run(dir, realizations = 3)
  expect_identical(r$output_dir, normalizePath(dir, winslash = "/"))
  expect_identical(vx_read_results(dir)$trajectories, r$trajectories)
  expect_identical(snapshot(dir)$beside, "out")
})

test_that("the manifest names every file of the run with its size on disk, each kind in byte order", {
  # 12 realizations and 11 output times: names whose byte order differs from
  # their numeric order and from the collation of most locales
  model <- vx_model(c(X = 0), c("0 -> X", "X -> 0"), c(5, 1), events = list(vx_event("X >= 3", X = "0", name = "reset")))
  dir <- file.path(withr::local_tempdir(), "out")
  vx_ensemble(model, end_time = 2, realizations = 12, intervals = 10, keep = c(all_kinds, "events"), bins = 4,
              threads = 2, seed = 1, output_dir = dir, quiet = TRUE)
  in_kind <- function(kind) file.path(kind, sort(list.files(file.path(dir, kind)), method = "radix"))
  files <- c("run.dcf", "events.txt", unlist(lapply(all_kinds, in_kind)))
  expect_length(files, 2 + 2 + 12 + 11)
  expect_identical(setdiff(list.files(dir, recursive = TRUE, all.files = TRUE), files), ".manifest")
  lines <- readLines(file.path(dir, ".manifest"))
  expect_identical(lines[1], "Vexmora2R manifest 1")
  expect_match(lines[2], "^token\t.+")
  expect_identical(lines[-(1:2)], sprintf("%.0f\t%s", file.size(file.path(dir, files)), files))
  expect_identical(head(in_kind("histograms"), 3), sprintf("histograms/hist_0_%s.dat", c("0", "1", "10")))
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

test_that("a file where a kept kind's directory belongs is refused before the run", {
  for (kind in c("stats", "trajectories", "histograms")) {
    dir <- tempfile("taken-")
    dir.create(dir)
    writeLines("mine", file.path(dir, kind))
    out <- capture.output(expect_error(
      vx_ensemble(idm(), realizations = 2, keep = kind, threads = 1, output_dir = dir, progress = FALSE),
      sprintf("%s is a file, where the directory of the %s of the run belongs", file.path(normalizePath(dir), kind),
              kind), fixed = TRUE, class = "vx_file_error"))
    expect_length(out, 0)
    expect_identical(readLines(file.path(dir, kind)), "mine")
    expect_identical(list.files(dirname(dir), pattern = basename(dir), all.files = TRUE), basename(dir))
  }
  # a kind the run does not keep may be a file of the user's
  vx_ensemble(idm(), realizations = 2, keep = "trajectories", threads = 1, output_dir = dir, quiet = TRUE)
  expect_identical(readLines(file.path(dir, "histograms")), "mine")
})

# The pid of a process of this host that has ended.
ended_pid <- function() as.integer(system2("sh", c("-c", shQuote("echo $$")), stdout = TRUE))

test_that("a lock whose process has ended is removed with a warning; a live one is waited for", {
  dir <- tempfile("stale-")
  good_run(dir)
  lock <- file.path(dirname(normalizePath(dir)), paste0(".", basename(dir), ".lock"))
  writeLines(c(sprintf("pid %d", ended_pid()), sprintf("host %s", Sys.info()[["nodename"]]), "2026-01-01"), lock)
  expect_warning(r <- good_run(dir, realizations = 3),
                 sprintf("removed the stale lock file %s: the process", lock), fixed = TRUE)
  expect_false(file.exists(lock))
  expect_identical(vx_read_results(dir)$trajectories, r$trajectories)
  # a reader removes it as well
  writeLines(c(sprintf("pid %d", ended_pid()), sprintf("host %s", Sys.info()[["nodename"]])), lock)
  expect_warning(back <- vx_read_results(dir), "removed the stale lock file", fixed = TRUE)
  expect_identical(back$trajectories, r$trajectories)
  # the staging directory of a run that ended before its commit goes with the
  # next run into the directory
  stage <- Vexmora2R:::stage_output(dir, "stats")
  writeLines(c(sprintf("pid %d", ended_pid()), sprintf("host %s", Sys.info()[["nodename"]])),
             file.path(stage$path, ".owner"))
  live <- Vexmora2R:::stage_output(dir, "stats")
  expect_false(dir.exists(stage$path))
  expect_true(dir.exists(live$path))
  Vexmora2R:::discard_output(live)
  # a lock of a live process, or of another host, is not stale
  for (owner in list(c("pid 1", sprintf("host %s", Sys.info()[["nodename"]])),
                     c(sprintf("pid %d", ended_pid()), "host elsewhere.example"))) {
    writeLines(owner, lock)
    expect_error(Vexmora2R:::read_results(dir, wait = 0.2),
                 sprintf("another run is moving its results into %s", normalizePath(dir)), fixed = TRUE)
    expect_true(file.exists(lock))
  }
  unlink(lock)
})

# Runs 'code' in a fresh R process with the package loaded; the process may
# end itself.
run_child <- function(code) {
  script <- tempfile(fileext = ".R")
  writeLines(c("suppressMessages(library(Vexmora2R))", code), script)
  suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), shQuote(script), stdout = TRUE, stderr = TRUE,
                           env = paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep))))
}

test_that("a commit killed at any rename is finished from its journal by the next reader or run", {
  skip_on_os("windows")
  dir <- tempfile("killed-")
  run <- function(realizations, output_dir = NULL) {
    vx_ensemble(idm(), end_time = 2, realizations = realizations, intervals = 4, keep = all_kinds, bins = 4,
                threads = 1, seed = 1, output_dir = output_dir, quiet = TRUE)
  }
  old <- run(5)
  new <- run(3)
  # the commit of 3 realizations over 5 makes 10 groups of renames: the
  # earlier manifest, run.dcf and the three kinds aside, the new kinds, run.dcf
  # and manifest in; the process is killed half-way through a group
  for (k in 1:10) {
    unlink(dir, recursive = TRUE)
    run(5, dir)
    out <- run_child(c(
      sprintf("calls <- 0L; kill_at <- %dL", k),
      "assignInNamespace('rename_files', function(from, to) {",
      "  calls <<- calls + 1L",
      "  if (calls == kill_at) { file.rename(from[seq_len(length(from) %/% 2)], to[seq_len(length(from) %/% 2)]); tools::pskill(Sys.getpid(), 9L) }",
      "  file.rename(from, to)",
      "}, ns = 'Vexmora2R')",
      sprintf("vx_ensemble(vx_immigration_death(immigration = 10, death = 1), end_time = 2, realizations = 3, intervals = 4, keep = c('stats', 'trajectories', 'histograms'), bins = 4, threads = 1, seed = 1, output_dir = '%s', quiet = TRUE)", dir),
      "cat('not killed\\n')"))
    expect_false(any(grepl("not killed", out)), info = k)
    expect_true(file.exists(file.path(dirname(normalizePath(dir)), paste0(".", basename(dir), ".lock"))), info = k)
    # the next reader (odd steps) or run (even steps) finishes the commit
    messages <- character(0)
    withCallingHandlers(
      back <- if (k %% 2L == 1L) vx_read_results(dir) else {
        run(3, dir)
        vx_read_results(dir)
      },
      warning = function(w) {
        messages <<- c(messages, conditionMessage(w))
        invokeRestart("muffleWarning")
      })
    expect_true(any(grepl("removed the stale lock file", messages, fixed = TRUE)), info = k)
    expect_true(any(grepl(sprintf("a commit of results into %s was cut short (its process ended); it has been finished from its journal",
                                  normalizePath(dir)), messages, fixed = TRUE)), info = k)
    for (part in c("means", "variances", "trajectories", "histograms")) {
      expect_equal(back[[part]], new[[part]], tolerance = 1e-7, info = paste(k, part))
    }
    expect_identical(list.files(dirname(dir), pattern = basename(dir), all.files = TRUE), basename(dir), info = k)
  }
  # a later run replaces the recovered results as usual
  r <- run(4, dir)
  expect_identical(vx_read_results(dir)$trajectories, r$trajectories)
})

test_that("a commit that cannot be finished is undone from its journal, and an old leftover is refused", {
  dir <- tempfile("undo-journal-")
  old <- good_run(dir)
  before <- snapshot(dir)
  stage <- Vexmora2R:::stage_output(dir, "stats")
  writeLines("x", file.path(stage$path, "stats", "means.txt"))
  lock <- Vexmora2R:::lock_output(stage$target, 0)
  Vexmora2R:::write_manifest(stage$path)
  plan <- Vexmora2R:::commit_plan(stage)
  Vexmora2R:::write_journal(plan, file.path(stage$path, "journal"), dirname(stage$target))
  # three groups done, then the staged file goes missing: the commit cannot
  # be finished
  for (g in 1:3) file.rename(plan$from[plan$group == g], plan$to[plan$group == g])
  unlink(file.path(stage$path, "stats"), recursive = TRUE)
  writeLines(c(sprintf("pid %d", ended_pid()), sprintf("host %s", Sys.info()[["nodename"]])), lock)
  w <- character(0)
  withCallingHandlers(back <- vx_read_results(dir), warning = function(x) {
    w <<- c(w, conditionMessage(x))
    invokeRestart("muffleWarning")
  })
  expect_true(any(grepl("it has been undone from its journal", w, fixed = TRUE)))
  expect_identical(snapshot(dir), before)
  expect_identical(back$trajectories, old$trajectories)
  # a staging directory an older version left during its commit (the earlier
  # results but no journal and no owner) is refused, never read as whole
  leftover <- file.path(dirname(stage$target), paste0(".", basename(dir), ".staging-old"))
  dir.create(file.path(leftover, ".earlier"), recursive = TRUE)
  expect_error(vx_read_results(dir), sprintf("%s holds the earlier results of a commit into %s that was cut short",
                                             leftover, stage$target), fixed = TRUE, class = "vx_file_error")
  expect_error(good_run(dir), "holds the earlier results of a commit", fixed = TRUE)
  unlink(leftover, recursive = TRUE)
})

test_that("a reader beside a process that commits again and again reads whole runs only", {
  skip_on_os("windows")
  runs <- lapply(c(3, 6), function(n) {
    vx_ensemble(idm(), end_time = 2, realizations = n, intervals = 4, keep = all_kinds, bins = 4, threads = 1,
                seed = 1, quiet = TRUE)
  })
  # reads the directory while another process commits 30 runs of 3 or 6
  # realizations into it, 'pause' seconds apart; every read must be one of
  # them, whole
  read_while_committing <- function(pause) {
    dir <- tempfile("busy-")
    good_run(dir, realizations = 3)
    done <- tempfile("busy-done-")
    script <- tempfile(fileext = ".R")
    writeLines(c("suppressMessages(library(Vexmora2R))",
                 "for (i in 1:30) {",
                 "  vx_ensemble(vx_immigration_death(immigration = 10, death = 1), end_time = 2,",
                 "    realizations = c(3, 6)[i %% 2 + 1], intervals = 4, keep = c('stats', 'trajectories', 'histograms'),",
                 sprintf("    bins = 4, threads = 1, seed = 1, output_dir = '%s', quiet = TRUE)", dir),
                 sprintf("  Sys.sleep(%g)", pause),
                 "}",
                 sprintf("file.create('%s')", done)), script)
    system2(file.path(R.home("bin"), "Rscript"), shQuote(script), wait = FALSE, stdout = FALSE, stderr = FALSE,
            env = paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep)))
    deadline <- Sys.time() + 60
    reads <- 0L
    while (!file.exists(done) && Sys.time() < deadline) {
      back <- vx_read_results(dir)
      n <- back$settings$realizations
      expect_true(n %in% c(3, 6))
      expect_identical(back$trajectories, runs[[match(n, c(3, 6))]]$trajectories)
      expect_identical(sum(back$histograms$count[back$histograms$time_index == 0]), n)
      reads <- reads + 1L
    }
    expect_true(file.exists(done))
    expect_gt(reads, 0L)
  }
  # a reader holds the lock while it reads: commits follow each other at once
  read_while_committing(0)
  # one that may not write beside the directory reads again when a commit
  # overlapped its read (and would find no moment between commits that
  # follow each other at once)
  local_replace("may_write", function(path) FALSE)
  read_while_committing(0.2)
})

test_that("a single trajectory goes only to a regular file, keeping its mode and its one name", {
  skip_on_os("windows")
  # a device is refused before the run and stays a device
  expect_error(vx_single(idm(), output_file = "/dev/null", quiet = TRUE),
               "'output_file' (/dev/null) exists and is not a regular file", fixed = TRUE, class = "vx_file_error")
  expect_identical(Vexmora2R:::file_kind("/dev/null")$kind, "other")
  fifo <- tempfile("fifo-")
  if (system2("mkfifo", shQuote(fifo)) == 0L) {
    expect_error(vx_single(idm(), output_file = fifo, quiet = TRUE), "exists and is not a regular file", fixed = TRUE)
  }
  file <- tempfile("mode-", fileext = ".txt")
  writeLines("old", file)
  Sys.chmod(file, "640")
  vx_single(idm(), end_time = 1, output_file = file, quiet = TRUE)
  expect_identical(format(file.mode(file)), "640")
  expect_gt(nrow(vx_read_single(file)), 0L)
  # a second name of the same data would keep the old events: refused
  other <- tempfile("link-")
  file.link(file, other)
  before <- readLines(file)
  expect_error(vx_single(idm(), output_file = file, quiet = TRUE), sprintf("'output_file' (%s) has 2 hard links",
                                                                         normalizePath(file)), fixed = TRUE)
  expect_identical(readLines(other), before)
  expect_identical(readLines(file), before)
})
