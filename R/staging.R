# Result directories are replaced whole or not at all, and a reader never
# takes a part of a commit for a whole run.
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
# directory ".<name>.staging-<random>", absolute, with the subdirectories
# named in 'keep' already made and a file ".owner" naming this process),
# 'target' (the absolute output directory; output_dir NULL means a fresh
# temporary directory) and 'keep'.  Before that it finishes a commit into the
# same directory that an ended process left (see below) and removes staging
# directories of ended processes; it refuses, before any work, an output_dir
# that is a file, that cannot be written, in which a symbolic link stands
# where run.dcf or a result subdirectory belongs, or in which a file stands
# where a kept kind's subdirectory belongs.  The output directory itself is
# not created or changed; missing parents of it are created.
#
# commit_output(stage, wait, files) takes an exclusive lock on the target,
# writes the manifest ".manifest" into the stage (every staged file with its
# size in bytes: 'files', the data frame of paths relative to the stage and
# sizes that the writers returned, or for NULL what the stage holds), plans
# every rename of the commit and writes the plan as a journal ("journal" in
# the stage).  Then it moves the earlier results aside into
# "<stage>/.earlier" (the manifest, run.dcf and the files of every kind of
# result, events.txt among them, whether or not this run keeps that kind),
# moves the staged files
# in, run.dcf and then the manifest last, deletes the journal and removes the
# stage with the earlier results.  Files of the user in the output directory
# and its subdirectories stay.  When a move fails or the call is
# interrupted, the moves done so far are undone, so the target holds either
# all the earlier results or all the new ones.  A second run that commits
# into the same directory meanwhile waits up to 'wait' seconds for the lock
# and then fails with an error naming the directory and the lock file.
# Returns the target.
#
# The lock ".<name>.lock" beside the target names the process holding it
# (pid and host).  A lock whose process is gone on this host is stale: the
# next run or reader removes it with a warning.  A commit whose process was
# killed leaves its journal; the next run or reader (settle_output()) takes
# the lock and finishes that commit from the journal (the staged files are
# complete before the journal is written), or undoes it when it cannot be
# finished, with a warning either way.  Readers wait while a live process
# holds the lock, and read again when a commit happened while they read
# (output_signature()).
#
# discard_output(stage) removes the staging directory; it does nothing once the
# stage has been committed, so it suits on.exit().
#
# Symbolic links: output_dir itself may be a link (it is resolved once);
# nothing below it is ever followed, so no file outside the output directory is
# moved or removed.

stage_output <- function(output_dir, keep = character(0)) {
  target <- output_target(output_dir)
  settle_output(target, tidy = TRUE)
  check_output_target(target, keep)
  parent <- dirname(target)
  path <- tempfile(paste0(".", basename(target), ".staging-"), tmpdir = parent)
  made <- tryCatch(dir.create(path), warning = function(w) conditionMessage(w))
  if (!isTRUE(made)) {
    file_abort(sprintf("cannot write into %s, where the results of the run are prepared%s",
                 parent, reason_text(made)))
  }
  stage <- list(path = normalizePath(path, winslash = "/", mustWork = TRUE), target = target, keep = keep)
  writeLines(owner_lines(), file.path(stage$path, ".owner"))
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

commit_output <- function(stage, wait = 30, files = NULL) {
  target <- stage$target
  lock <- lock_output(target, wait)
  on.exit(unlock_output(lock), add = TRUE)
  recover_commits(target)
  check_output_target(target, stage$keep %||% character(0))
  write_manifest(stage$path, files)
  if (!dir.exists(target)) {
    if (!file.rename(stage$path, target)) {
      file_abort(sprintf("cannot move the results of the run from %s to %s", stage$path, target))
    }
    unlink(file.path(target, ".owner"))
    return(target)
  }

  plan <- commit_plan(stage)
  journal <- file.path(stage$path, "journal")
  write_journal(plan, journal, dirname(target))
  committed <- FALSE
  on.exit(if (!committed) {
    undo_moves(plan)
    unlink(journal)
  }, add = TRUE, after = FALSE)
  for (g in unique(plan$group)) {
    step <- which(plan$group == g)
    ok <- rename_files(plan$from[step], plan$to[step])
    if (!all(ok)) {
      failed <- step[!ok][1L]
      file_abort(sprintf("cannot move %s to %s; the earlier results in %s are kept",
                         plan$from[failed], plan$to[failed], target))
    }
  }
  committed <- TRUE
  unlink(journal)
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

# Refuses a target whose results cannot be replaced safely: a link where a
# result belongs, a place that cannot be written, or a file where the
# subdirectory of a kept kind belongs.
check_output_target <- function(target, keep = character(0)) {
  if (!dir.exists(target)) return(invisible(target))
  entries <- file.path(target, c("run.dcf", events_file, keep_kinds, manifest_name))
  link <- entries[is_link(entries)]
  if (length(link) > 0L) {
    file_abort(sprintf("%s is a symbolic link; results are never written or removed through a link out of the output directory %s",
                 link[1L], target))
  }
  subs <- file.path(target, keep_kinds)
  taken <- keep_kinds %in% keep & file.exists(subs) & !dir.exists(subs)
  if (any(taken)) {
    file_abort(sprintf("%s is a file, where the directory of the %s of the run belongs; move it away or choose another output directory",
                       subs[taken][1L], keep_kinds[taken][1L]))
  }
  places <- c(target, subs[dir.exists(subs)])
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

present <- function(paths) file.exists(paths) | is_link(paths)

reason_text <- function(warning) if (is.character(warning)) sprintf(" (%s)", warning) else ""

manifest_name <- ".manifest"

# ---- commit plan and journal -------------------------------------------------

# The files a commit moves in: run.dcf, events.txt and the files of each
# staged kind, as paths relative to the stage.
staged_files <- function(path) {
  files <- c("run.dcf", events_file)
  files <- files[file.exists(file.path(path, files))]
  for (kind in keep_kinds[dir.exists(file.path(path, keep_kinds))]) {
    names <- list.files(file.path(path, kind), all.files = TRUE, no.. = TRUE)
    files <- c(files, file.path(kind, sort(names, method = "radix")))
  }
  files
}

# The manifest of a stage: a format line, a token unique to the commit, then
# one line per file, "<size in bytes>\t<path relative to the directory>":
# run.dcf and events.txt, then the files of each kind in the byte order of
# their names (the same in every locale, and sorted without the cost of
# collation).  The files are those the writers report ('files', see
# write_result_files(); they write new files only, so these are the sizes on
# disk), or for NULL those listed in the stage with their sizes read from the
# file system.
write_manifest <- function(path, files = NULL) {
  if (is.null(files)) {
    names <- staged_files(path)
    sizes <- file.size(file.path(path, names))
  } else {
    rank <- match(ifelse(dirname(files$file) == ".", files$file, dirname(files$file)),
                  c("run.dcf", events_file, keep_kinds))
    if (anyNA(rank) || anyDuplicated(files$file)) {
      file_abort(sprintf("the files written into %s do not make up a result directory", path))
    }
    o <- order(rank, files$file, method = "radix")
    names <- files$file[o]
    sizes <- files$size[o]
  }
  token <- paste(sub(".*\\.staging-", "", basename(path)), Sys.getpid(),
                 format(as.numeric(Sys.time()), nsmall = 6), sep = "-")
  lines <- c("Vexmora2R manifest 1", paste0("token\t", token), sprintf("%.0f\t%s", sizes, names))
  partial <- file.path(path, paste0(manifest_name, ".partial"))
  write_lines_checked(lines, partial)
  if (!file.rename(partial, file.path(path, manifest_name))) {
    file_abort(sprintf("cannot write the manifest %s", file.path(path, manifest_name)))
  }
}

# The renames of a commit into an existing target, in order, in groups that
# move together: the earlier manifest, run.dcf and results aside into
# <stage>/.earlier, then the staged results, run.dcf and the manifest in.
commit_plan <- function(stage) {
  target <- stage$target
  earlier <- file.path(stage$path, ".earlier")
  if (!dir.exists(earlier) && !dir.create(earlier, showWarnings = FALSE)) {
    file_abort(sprintf("cannot create the directory %s", earlier))
  }
  steps <- list()
  add <- function(from, to) {
    if (length(from)) steps[[length(steps) + 1L]] <<- data.frame(from = from, to = to, group = length(steps) + 1L)
  }
  for (name in c(manifest_name, "run.dcf")) {
    if (present(file.path(target, name))) add(file.path(target, name), file.path(earlier, name))
  }
  if (present(file.path(target, events_file))) add(file.path(target, events_file), file.path(earlier, events_file))
  gone <- character(0)
  for (kind in keep_kinds) {
    sub <- file.path(target, kind)
    if (!dir.exists(sub)) next
    entries <- list.files(sub, all.files = TRUE, no.. = TRUE)
    old <- grep(result_file_patterns[[kind]], entries, value = TRUE)
    if (length(old) == length(entries)) {
      # nothing but results in it: the whole subdirectory goes
      add(sub, file.path(earlier, kind))
      gone <- c(gone, kind)
    } else if (length(old) > 0L) {
      dir.create(file.path(earlier, kind), showWarnings = FALSE)
      add(file.path(sub, old), file.path(earlier, kind, old))
    }
  }
  for (kind in keep_kinds[dir.exists(file.path(stage$path, keep_kinds))]) {
    from <- file.path(stage$path, kind)
    sub <- file.path(target, kind)
    if (!dir.exists(sub) || kind %in% gone) {
      add(from, sub)
    } else {
      files <- list.files(from, all.files = TRUE, no.. = TRUE)
      add(file.path(from, files), file.path(sub, files))
    }
  }
  for (name in c(events_file, "run.dcf", manifest_name)) {
    if (file.exists(file.path(stage$path, name))) add(file.path(stage$path, name), file.path(target, name))
  }
  if (length(steps) == 0L) return(data.frame(from = character(0), to = character(0), group = integer(0)))
  do.call(rbind, steps)
}

# The journal of a commit: a format line, then one line per rename,
# "<group>\t<from>\t<to>" with paths relative to the target's parent, so
# that it stays valid when the parent is reached by another path.  Written
# whole or not at all.
write_journal <- function(plan, journal, parent) {
  relative <- function(p) substring(p, nchar(parent) + 2L)
  lines <- c("Vexmora2R commit journal 1", sprintf("%d\t%s\t%s", plan$group, relative(plan$from), relative(plan$to)))
  partial <- paste0(journal, ".partial")
  write_lines_checked(lines, partial)
  if (!file.rename(partial, journal)) file_abort(sprintf("cannot write the journal %s", journal))
}

read_journal <- function(journal, parent) {
  lines <- readLines(journal, warn = FALSE)
  if (length(lines) == 0L || lines[1L] != "Vexmora2R commit journal 1") {
    file_abort(sprintf("%s is not a commit journal of this package", journal))
  }
  fields <- strsplit(lines[-1L], "\t", fixed = TRUE)
  if (any(lengths(fields) != 3L)) file_abort(sprintf("the commit journal %s is damaged", journal))
  part <- function(i) vapply(fields, `[`, "", i)
  data.frame(from = file.path(parent, part(2L)), to = file.path(parent, part(3L)),
             group = as.integer(part(1L)))
}

# Moves back every rename of a plan that was done, the last group first.
# Whether a rename was done (its source gone, its destination there) is read
# from the file system just before its group is undone, so that a rename an
# interrupt cut off from its bookkeeping is undone as well.
undo_moves <- function(plan) {
  for (g in rev(unique(plan$group))) {
    i <- which(plan$group == g)
    done <- i[!present(plan$from[i]) & present(plan$to[i])]
    if (length(done) && !all(rename_files(plan$to[done], plan$from[done]))) return(FALSE)
  }
  TRUE
}

# Does the renames of a plan that an ended commit left undone: the groups
# before the last group with a rename done are done; from that group on,
# every rename whose source is there and destination is not is done, in
# order.  FALSE when a rename fails or finds both its source and its
# destination there, or neither (the directory was changed since).
finish_moves <- function(plan) {
  groups <- unique(plan$group)
  if (length(groups) == 0L) return(TRUE)
  started <- vapply(groups, function(g) {
    i <- which(plan$group == g)
    any(!present(plan$from[i]) & present(plan$to[i]))
  }, TRUE)
  k <- if (any(started)) max(which(started)) else 1L
  for (g in groups[k:length(groups)]) {
    i <- which(plan$group == g)
    from <- present(plan$from[i])
    to <- present(plan$to[i])
    if (any(from == to)) return(FALSE)
    pending <- i[from & !to]
    if (length(pending) && !all(rename_files(plan$from[pending], plan$to[pending]))) return(FALSE)
  }
  TRUE
}

# ---- recovery ----------------------------------------------------------------

staging_dirs <- function(target) {
  names <- list.files(dirname(target), all.files = TRUE, no.. = TRUE)
  names <- names[startsWith(names, paste0(".", basename(target), ".staging-"))]
  found <- file.path(dirname(target), names)
  found[dir.exists(found) & !is_link(found)]
}

# Finishes or undoes, from their journals, the commits into 'target' whose
# process ended during the commit.  The caller holds the lock, so a journal
# found is never one of a live commit.
recover_commits <- function(target) {
  parent <- dirname(target)
  for (stage in staging_dirs(target)) {
    journal <- file.path(stage, "journal")
    if (!file.exists(journal)) next
    plan <- read_journal(journal, parent)
    outcome <- "finished"
    if (!finish_moves(plan)) {
      if (!undo_moves(plan)) {
        file_abort(sprintf(paste0("a commit of results into %s was cut short and can neither be finished ",
                                  "nor undone; its journal %s lists the moves, the earlier results are in %s"),
                           target, journal, file.path(stage, ".earlier")))
      }
      outcome <- "undone"
    }
    unlink(journal)
    unlink(stage, recursive = TRUE, force = TRUE)
    warning(vx_warning(sprintf("a commit of results into %s was cut short (its process ended); it has been %s from its journal",
                               target, outcome)))
  }
  invisible(target)
}

# Brings 'target' to a state that can be read or replaced: a stale lock is
# removed and an interrupted commit finished or undone (taking the lock for
# it).  With 'tidy', staging directories of ended processes that hold no
# journal are removed.  With 'wait' (readers), a lock held by a live process
# is waited for up to that many seconds, and then refused.  A staging
# directory left by an older version of this package during a commit (it
# holds the earlier results but no journal) cannot be settled and is refused.
settle_output <- function(target, tidy = FALSE, wait = NULL) {
  parent <- dirname(target)
  if (!dir.exists(parent)) return(invisible(target))
  lock <- lock_path(target)
  if (!is.null(wait)) wait_for_lock(target, lock, wait)
  stages <- staging_dirs(target)
  journals <- file.exists(file.path(stages, "journal"))
  writable <- may_write(parent)
  # a stale lock alone (its process ended outside a commit, or after it) is
  # removed where this process may; it stops no reader
  if (!any(journals) && writable && lock_is_stale(lock)) remove_stale_lock(lock)
  if (any(journals)) {
    if (!writable) {
      file_abort(sprintf(paste0("a commit of results into %s was cut short; it cannot be finished here: ",
                                "no permission to change %s"), target, parent))
    }
    held <- lock_output(target, if (is.null(wait)) 0 else wait)
    on.exit(unlock_output(held))
    recover_commits(target)
    stages <- staging_dirs(target)
  }
  for (stage in stages) {
    owner <- file.path(stage, ".owner")
    if (!file.exists(owner)) {
      if (dir.exists(file.path(stage, ".earlier"))) {
        file_abort(sprintf(paste0("%s holds the earlier results of a commit into %s that was cut short; ",
                                  "the results in %s may be incomplete: move the earlier results back or ",
                                  "remove %s"), stage, target, target, stage))
      }
    } else if (tidy && owner_gone(read_owner(owner))) {
      unlink(stage, recursive = TRUE, force = TRUE)
    }
  }
  invisible(target)
}

# What tells a reader that the directory changed while it read: the lock,
# the manifest, run.dcf and any journal beside it.
output_signature <- function(target) {
  manifest <- file.path(target, manifest_name)
  dcf <- file.info(file.path(target, "run.dcf"), extra_cols = FALSE)
  list(lock = present(lock_path(target)),
       # a commit may replace the manifest between the test and the read: then
       # it reads as changed, and the reader reads again
       manifest = tryCatch(if (file.exists(manifest)) readLines(manifest, n = 2L, warn = FALSE),
                           error = function(e) NA_character_, warning = function(w) NA_character_),
       dcf = c(dcf$size, as.numeric(dcf$mtime)),
       journals = sum(file.exists(file.path(staging_dirs(target), "journal"))))
}

# ---- lock --------------------------------------------------------------------

may_write <- function(path) file.access(path, 2L) == 0L

lock_path <- function(target) file.path(dirname(target), paste0(".", basename(target), ".lock"))

this_host <- function() Sys.info()[["nodename"]]

owner_lines <- function() {
  c(sprintf("pid %d", Sys.getpid()), sprintf("host %s", this_host()), format(Sys.time(), "%Y-%m-%d %H:%M:%OS6 %Z"))
}

# The process named in a lock or owner file (pid NA when it names none).
read_owner <- function(path) {
  if (dir.exists(path)) path <- file.path(path, "owner")
  lines <- tryCatch(readLines(path, warn = FALSE), error = function(e) NULL, warning = function(w) NULL)
  field <- function(name) {
    value <- sub(paste0("^", name, " "), "", grep(paste0("^", name, " "), lines, value = TRUE))
    if (length(value)) value[1L] else NA_character_
  }
  list(pid = suppressWarnings(as.integer(field("pid"))), host = field("host"), text = lines)
}

# Whether the process of an owner has ended: known only for a process of
# this host; this process itself and processes that cannot be looked up
# count as running.
owner_gone <- function(owner) {
  !is.na(owner$pid) && identical(owner$host, this_host()) && owner$pid != Sys.getpid() &&
    !process_alive(owner$pid)
}

process_alive <- function(pid) {
  if (dir.exists("/proc/self")) return(dir.exists(file.path("/proc", pid)))
  if (.Platform$OS.type == "windows") return(TRUE)
  suppressWarnings(system2("ps", c("-p", pid), stdout = FALSE, stderr = FALSE)) == 0L
}

lock_is_stale <- function(lock) present(lock) && owner_gone(read_owner(lock))

# Removes a stale lock with a warning.  The lock is first renamed aside and
# read again, so that a lock another process took meanwhile is given back,
# not removed.
remove_stale_lock <- function(lock) {
  owner <- read_owner(lock)
  if (!present(lock) || !owner_gone(owner)) return(FALSE)
  aside <- tempfile(paste0(basename(lock), ".stale-"), tmpdir = dirname(lock))
  if (!suppressWarnings(file.rename(lock, aside))) return(FALSE)
  if (!identical(read_owner(aside)$text, owner$text)) {
    if (!present(lock)) suppressWarnings(file.rename(aside, lock))
    unlink(aside, recursive = TRUE)
    return(FALSE)
  }
  unlink(aside, recursive = TRUE)
  warning(vx_warning(sprintf("removed the stale lock file %s: the process %d on %s that took it has ended",
                             lock, owner$pid, owner$host)))
  TRUE
}

# An exclusive lock on 'target': a hard link from a file naming this process
# to the lock name succeeds for exactly one process (a directory is made
# instead where the file system has no hard links, with the owner in it).
# Returns the lock's path.
lock_output <- function(target, wait) {
  lock <- lock_path(target)
  token <- tempfile(paste0(".", basename(target), ".lock-"), tmpdir = dirname(target))
  writeLines(owner_lines(), token)
  on.exit(unlink(token))
  deadline <- Sys.time() + wait
  repeat {
    if (suppressWarnings(file.link(token, lock))) return(lock)
    if (!present(lock) && suppressWarnings(dir.create(lock))) {
      writeLines(owner_lines(), file.path(lock, "owner"))
      return(lock)
    }
    if (remove_stale_lock(lock)) next
    if (Sys.time() >= deadline) {
      file_abort(sprintf(paste0("another run is moving its results into %s (it holds the lock file %s); ",
                          "try again when it has finished, or remove the lock file if no run is active"),
                   target, lock))
    }
    Sys.sleep(0.05)
  }
}

# Waits until no live process holds the lock of 'target' (a stale lock is
# left to settle_output()).
wait_for_lock <- function(target, lock, wait) {
  deadline <- Sys.time() + wait
  while (present(lock) && !lock_is_stale(lock)) {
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
# renamed), and a link standing at its place is followed to the file it
# names.  What stands there must be a regular file (a device, pipe or socket
# is refused: the rename would replace it), writable, and the only name of
# its data: a file with further hard links is refused, since the rename
# would give this name new data and leave the other names with the old.
single_output_target <- function(output_file) {
  target <- file.path(normalizePath(dirname(output_file), winslash = "/", mustWork = TRUE),
                      basename(output_file))
  if (is_link(target)) {
    target <- normalizePath(target, winslash = "/", mustWork = FALSE)
    if (dir.exists(target)) file_abort(sprintf("'output_file' (%s) is a directory", output_file))
  }
  there <- file_kind(target)
  if (there$kind == "link") {
    file_abort(sprintf("'output_file' (%s) is a symbolic link that leads to no file", output_file))
  }
  if (!there$kind %in% c("missing", "regular")) {
    file_abort(sprintf("'output_file' (%s) exists and is not a regular file; the events are written only to a regular file or a new one",
                       target))
  }
  if (there$kind == "regular" && there$links > 1) {
    file_abort(sprintf("'output_file' (%s) has %s hard links; writing the events would separate this name from the others: remove the other links or choose another file",
                       target, number_text(there$links)))
  }
  if (file.access(dirname(target), 2L) != 0L) {
    file_abort(sprintf("cannot write into the directory of 'output_file' (%s): no permission", dirname(target)))
  }
  if (file.exists(target) && file.access(target, 2L) != 0L) {
    file_abort(sprintf("'output_file' (%s) is write-protected", target))
  }
  target
}

# What stands at a path (links not followed) and its number of hard links.
file_kind <- function(path) .Call("Vexmora2R_fileKind", path, PACKAGE = "Vexmora2R")

# Moves the finished events file into place; an existing file's permissions
# (and, for a privileged process, owner and group) pass to the new one.
replace_single_file <- function(partial, target) {
  if (file.exists(target)) .Call("Vexmora2R_adoptFileAttributes", partial, target, PACKAGE = "Vexmora2R")
  if (!file.rename(partial, target)) {
    file_abort(sprintf("cannot move the events of the run from %s to %s", partial, target))
  }
}
