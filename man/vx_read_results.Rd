\name{vx_read_results}
\alias{vx_read_results}
\alias{vx_read_single}
\title{Read results written earlier}
\description{
Load a result directory of an ensemble or tau-leaping run, or a
single-trajectory file, written earlier: by this session, by another one or on
another machine.
}
\usage{
vx_read_results(dir)

vx_read_single(file)
}
\arguments{
  \item{dir}{a result directory, as left by \code{\link{vx_ensemble}} or
    \code{\link{vx_tau_leaping}} (their \code{output_dir}).}
  \item{file}{a single-trajectory file, as written by
    \code{\link{vx_single}}.}
}
\details{
\code{vx_read_results()} reads \file{run.dcf}, the settings the run functions
store beside their results, when it is present (a hybrid run's partition
comes back as \code{settings$partition} and \code{settings$continuous}), and
then the kinds of results it names.  Without it, every kind of result file found is read, and settings
that the files show (the end time, the number of output intervals,
realizations and bins) are recovered from them; the others (seed, threads,
method, tau-leaping settings) are \code{NA}.  Files with Windows line ends
read the same.  A file that is damaged or does not match its label line is
refused with its name and the line concerned.  So is a directory whose files
do not hold what \file{run.dcf} promises or disagree with each other: too few
or too many rows, trajectory or histogram files missing or beyond the run,
histogram counts that do not add up to the realizations, species that differ
between files, or a value that is not a number (left by a failed run).
When several files are damaged, the first in reading order is named
(trajectories by realization, histograms by output time, then species).

A directory written by the run functions holds a manifest,
\file{.manifest} (see \code{\link{vx_ensemble}}), which is read first:
a file it names that is missing or of another size, or a result file of a
kept kind that it does not name, is refused.  Without a manifest (results of
the native entry points, or of earlier versions) the files are checked
against each other: the number of trajectory files against the histogram
counts, and the means of the trajectories against \file{stats/means.txt}.
A variance below 0 is refused.

While another process moves its results into the directory, the reader waits
(up to 30 seconds) and holds the directory's lock while it reads, so that no
commit starts meanwhile (where it may not write beside the directory, it reads
again when a commit overlapped).  A commit that was cut short (its process
killed) is first finished from its journal, or undone, with a warning; a lock
left by a process that has ended is removed with a warning.

The files of a directory are read by up to eight threads at once (fewer when
'OpenMP' limits them, one in a build without it); the option
\code{vexmora.read_threads} sets another number (0 for the default).  The
result does not depend on it.

\code{vx_read_single()} refuses a file that holds the label line alone: a run
records at least its start state.
}
\value{
\code{vx_read_results()}: a \code{"vx_result"} object as described in
\code{\link{vx_ensemble}}, whose \code{model} and \code{log} are \code{NULL};
\code{events} holds the firings of \file{events.txt} when the run kept them
(the events' levels from \file{run.dcf}, else in order of appearance).

\code{vx_read_single()}: a \code{"vx_single"} data frame as described in
\code{\link{vx_single}}; the start and end times are those of the first and
last line, the seed is \code{NA}.
}
\seealso{
\code{\link{vx_ensemble}}, \code{\link{vx_tau_leaping}} and
\code{\link{vx_single}}, which write the files;
\code{\link[=print.vx_result]{print()} and summary()},
\code{\link[=plot.vx_result]{plot()}}, \code{\link{vx_combine}}.
}
\examples{
set.seed(5)
dir <- file.path(tempdir(), "idm-run")
vx_ensemble(vx_immigration_death(), end_time = 5, realizations = 20,
            keep = c("stats", "histograms"), threads = 1,
            output_dir = dir, quiet = TRUE)
list.files(dir, recursive = TRUE)[1:4]
again <- vx_read_results(dir)
again$seed
tail(again$means, 3)

path <- vx_single(vx_immigration_death(), end_time = 2, quiet = TRUE)
head(vx_read_single(attr(path, "vx")$file))
}
