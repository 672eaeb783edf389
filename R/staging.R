# Result directories are replaced whole or not at all.
#
# A run never writes into the directory the user named.  It writes into a
# fresh staging directory beside it, in the same parent and hence on the same
# file system, so that finished files move into place by renaming:
#
#   stage <- stage_output(output_dir, keep)   # checks output_dir, makes the
#   on.exit(discard_output(stage), add = TRUE) #   staging directory and its
#                                              #   subdirectories for 'keep'
#   ... write every result file and run.dcf below stage$path ...
#   final <- commit_output(stage)              # the results move into place
#
# stage_output(output_dir, keep) returns a list with 'path' (the staging
# directory, absolute, with the subdirectories named in 'keep' already made)
# and 'target' (the absolute output directory; output_dir NULL means a fresh
# temporary directory).  It refuses, before any work, an output_dir that is a
# file, that cannot be written, or in which a symbolic link stands where
# run.dcf or a result subdirectory belongs.  The output directory itself is not
# created or changed; missing parents of it are created.
#
# commit_output(stage, wait) takes an exclusive lock on the target (a lock file
# beside it, created atomically), moves the earlier results aside (run.dcf and
# the files of every kind of result, whether or not this run keeps that kind),
# moves the staged files in and then deletes the earlier results.  Files of the
# user in the output directory and its subdirectories stay.  When a move fails
# or the call is interrupted, the moves done so far are undone, so the target
# holds either all the earlier results or all the new ones.  A second run that
# commits into the same directory meanwhile waits up to 'wait' seconds for the
# lock and then fails with an error naming the directory and the lock file.
# Returns the target.
#
# discard_output(stage) removes the staging directory; it does nothing once the
# stage has been committed, so it suits on.exit().  A staging directory left by
# an R process that was killed is named ".<name>.staging-<random>" and may be
# removed by hand.
#
# Symbolic links: output_dir itself may be a link (it is resolved once);
# nothing below it is ever followed, so no file outside the output directory is
# moved or removed.

stage_output <- function(output_dir, keep = character(0)) {
  target <- output_target(output_dir)
  check_output_target(target)
  parent <- dirname(target)
  path <- tempfile(paste0(".", basename(target), ".staging-"), tmpdir = parent)
  made <- tryCatch(dir.create(path), warning = function(w) conditionMessage(w))
  if (!isTRUE(made)) {
    file_abort(sprintf("cannot write into %s, where the results of the run are prepared%s",
                 parent, reason_text(made)))
  }
  stage <- list(path = normalizePath(path, winslash = "/", mustWork = TRUE), target = target)
  for (kind in keep) {
    sub <- file.path(stage$path, kind)
    if (!dir.create(sub, showWarnings = FALSE)) {
      discard_output(stage)
      file_abort(sprintf("cannot create the directory %s", sub))
    }
  }
  stage
}

discard_output <- function(stage) {
  if (dir.exists(stage$path)) unlink(stage$path, recursive = TRUE, force = TRUE)
  invisible(NULL)
}

commit_output <- function(stage, wait = 30) {
  target <- stage$target
  lock <- lock_output(target, wait)
  on.exit(unlock_output(lock), add = TRUE)
  check_output_target(target)
  if (!dir.exists(target)) {
    if (!file.rename(stage$path, target)) {
      file_abort(sprintf("cannot move the results of the run from %s to %s", stage$path, target))
    }
    return(target)
  }

  # every rename done, so that a failure or an interrupt can undo them
  journal <- list()
  move <- function(from, to) {
    if (length(from) == 0L) return(invisible())
    ok <- rename_files(from, to)
    journal[[length(journal) + 1L]] <<- list(from = from[ok], to = to[ok])
    if (!all(ok)) {
      file_abort(sprintf("cannot move %s to %s; the earlier results in %s are kept",
                   from[!ok][1L], to[!ok][1L], target))
    }
  }
  committed <- FALSE
  on.exit(if (!committed) {
    for (step in rev(journal)) rename_files(step$to, step$from)
  }, add = TRUE, after = FALSE)

  earlier <- file.path(stage$path, ".earlier")
  if (!dir.create(earlier, showWarnings = FALSE)) {
    file_abort(sprintf("cannot create the directory %s", earlier))
  }
  staged_kinds <- keep_kinds[dir.exists(file.path(stage$path, keep_kinds))]
  if (file.exists(file.path(target, "run.dcf"))) {
    move(file.path(target, "run.dcf"), file.path(earlier, "run.dcf"))
  }
  for (kind in keep_kinds) {
    sub <- file.path(target, kind)
    if (!dir.exists(sub)) next
    entries <- list.files(sub, all.files = TRUE, no.. = TRUE)
    old <- grep(result_file_patterns[[kind]], entries, value = TRUE)
    if (length(old) == length(entries)) {
      # nothing but results in it: the whole subdirectory goes
      move(sub, file.path(earlier, kind))
    } else if (length(old) > 0L) {
      dir.create(file.path(earlier, kind))
      move(file.path(sub, old), file.path(earlier, kind, old))
    }
  }
  for (kind in staged_kinds) {
    from <- file.path(stage$path, kind)
    sub <- file.path(target, kind)
    if (!dir.exists(sub)) {
      move(from, sub)
    } else {
      files <- list.files(from, all.files = TRUE, no.. = TRUE)
      move(file.path(from, files), file.path(sub, files))
    }
  }
  if (file.exists(file.path(stage$path, "run.dcf"))) {
    move(file.path(stage$path, "run.dcf"), file.path(target, "run.dcf"))
  }
  committed <- TRUE
  discard_output(stage)
  target
}

# The absolute output directory for output_dir (NULL: a fresh temporary one).
# Missing parents are created, the directory itself is not.
output_target <- function(output_dir) {
  if (is.null(output_dir)) return(normalizePath(tempfile("vexmora-"), winslash = "/", mustWork = FALSE))
  output_dir <- check_string(output_dir, "output_dir")
  if (file.exists(output_dir) && !dir.exists(output_dir)) {
    file_abort(sprintf("'output_dir' (%s) exists and is not a directory", output_dir))
  }
  if (dir.exists(output_dir)) return(normalizePath(output_dir, winslash = "/", mustWork = TRUE))
  parent <- dirname(output_dir)
  if (!dir.exists(parent)) {
    made <- tryCatch(dir.create(parent, recursive = TRUE), warning = function(w) conditionMessage(w))
    if (!isTRUE(made) && !dir.exists(parent)) {
      file_abort(sprintf("cannot create the output directory %s%s", output_dir, reason_text(made)))
    }
  }
  file.path(normalizePath(parent, winslash = "/", mustWork = TRUE), basename(output_dir))
}

# Refuses a target whose results cannot be replaced safely.
check_output_target <- function(target) {
  if (!dir.exists(target)) return(invisible(target))
  entries <- file.path(target, c("run.dcf", keep_kinds))
  link <- entries[is_link(entries)]
  if (length(link) > 0L) {
    file_abort(sprintf("%s is a symbolic link; results are never written or removed through a link out of the output directory %s",
                 link[1L], target))
  }
  places <- c(target, entries[-1L][dir.exists(entries[-1L])])
  locked <- places[file.access(places, 2L) != 0L]
  if (length(locked) > 0L) {
    file_abort(sprintf("the output directory %s cannot be written: no permission to change %s",
                 target, locked[1L]))
  }
  invisible(target)
}

rename_files <- function(from, to) file.rename(from, to)

is_link <- function(paths) {
  target <- Sys.readlink(paths)
  !is.na(target) & nzchar(target)
}

reason_text <- function(warning) if (is.character(warning)) sprintf(" (%s)", warning) else ""

# An exclusive lock on 'target': a hard link from a file naming this process
# to the lock name succeeds for exactly one process (a directory is made
# instead where the file system has no hard links).  Returns the lock's path.
lock_output <- function(target, wait) {
  lock <- file.path(dirname(target), paste0(".", basename(target), ".lock"))
  token <- tempfile(paste0(".", basename(target), ".lock-"), tmpdir = dirname(target))
  writeLines(c(sprintf("pid %d", Sys.getpid()), sprintf("host %s", Sys.info()[["nodename"]]),
               format(Sys.time(), "%Y-%m-%d %H:%M:%S %Z")), token)
  on.exit(unlink(token))
  deadline <- Sys.time() + wait
  repeat {
    if (suppressWarnings(file.link(token, lock))) return(lock)
    if (!file.exists(lock) && !is_link(lock) && suppressWarnings(dir.create(lock))) return(lock)
    if (Sys.time() >= deadline) {
      file_abort(sprintf(paste0("another run is moving its results into %s (it holds the lock file %s); ",
                          "try again when it has finished, or remove the lock file if no run is active"),
                   target, lock))
    }
    Sys.sleep(0.05)
  }
}

unlock_output <- function(lock) {
  if (dir.exists(lock) && !is_link(lock)) unlink(lock, recursive = TRUE) else unlink(lock)
}

# The absolute path of a single-trajectory file, checked before the run: its
# directory must be writable (the events are written to a file beside it and
# renamed), an existing file must be writable, and a link standing at its
# place is followed to the file it names.
single_output_target <- function(output_file) {
  target <- file.path(normalizePath(dirname(output_file), winslash = "/", mustWork = TRUE),
                      basename(output_file))
  if (is_link(target)) {
    target <- normalizePath(target, winslash = "/", mustWork = FALSE)
    if (dir.exists(target)) file_abort(sprintf("'output_file' (%s) is a directory", output_file))
  }
  if (file.access(dirname(target), 2L) != 0L) {
    file_abort(sprintf("cannot write into the directory of 'output_file' (%s): no permission", dirname(target)))
  }
  if (file.exists(target) && file.access(target, 2L) != 0L) {
    file_abort(sprintf("'output_file' (%s) is write-protected", target))
  }
  target
}
