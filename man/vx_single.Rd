\name{vx_single}
\alias{vx_single}
\title{Simulate one trajectory event by event}
\description{
Simulates one realization of a network exactly with the direct method and
records the state after every reaction event.
}
\usage{
vx_single(model, end_time = NULL, start_time = 0, seed = NULL,
          output_file = NULL, quiet = FALSE, time_limit = Inf)
}
\arguments{
  \item{model}{a network made by \code{\link{vx_model}} or one of the
    \link[=vx_classic_models]{classic models}.}
  \item{end_time}{time at which the trajectory ends; by default the model's
    suggested end time, or 10.  Must be after \code{start_time}.}
  \item{start_time}{time at which the trajectory starts, in the initial
    state.}
  \item{seed}{a whole number from 0 to 4294967295, or \code{NULL} to draw one
    from R's random-number generator, so that \code{set.seed()} makes the run
    repeatable.}
  \item{output_file}{the file the simulator writes, by default a temporary
    file.  Its directory must exist.  The events are written to a file
    beside it, which replaces an existing file only once the run has
    succeeded: after a failure the earlier file is as it was.  The new file
    keeps the permissions of the one it replaces (and, for a process that
    may, its owner and group).  A path at which something other than a
    regular file stands (a device such as \file{/dev/null}, a pipe) is
    refused before the run, and so is a file with further hard links, whose
    other names would keep the old events.}
  \item{quiet}{\code{TRUE} suppresses the simulator's console messages.  Its
    warnings still become R warnings, and a failure still states its reason
    in the error raised (see \link{vx_conditions}).}
  \item{time_limit}{the most seconds the run may take, or \code{Inf}; a run
    that reaches it stops with an error of class
    \code{"vx_time_limit_error"}.}
}
\details{
The file is tab-separated text: a label line with \code{time} and the species
names, then one line per recorded state, from the start state through the
state after every event to the final state at \code{end_time}.  Times are
written with 8 significant digits (6 on the first line).
\code{\link{vx_read_single}} reads such a file again.  Every reaction event
adds a line, so a network with fast reactions over a long time makes a large
file; \code{\link{vx_ensemble}} with \code{keep = "trajectories"} records at
fixed output times instead.

The model's events (\code{\link{vx_event}}) fire as in
\code{\link{vx_ensemble}}: the start state is the one after the events that
fire at the start, and a firing adds a line of the state after it.  The
columns of the model's observables follow the species; a terminating event
ends the trajectory (its last line is the state at \code{end_time}, the
state of the termination, with observables that read \code{t} at the
termination time).
}
\value{
A data frame of class \code{c("vx_single", "data.frame")} with the column
\code{time} and one column per species, one row per recorded state.  The
attribute \code{"vx"} holds the model name, \code{start_time},
\code{end_time}, the \code{seed} used, the \code{file} and the console
\code{log}.  \code{as.data.frame()} drops the class and the attribute.
}
\seealso{
\code{\link[=plot.vx_single]{plot()}} draws it as a step plot;
\code{\link{vx_read_single}} reads the file again;
\code{\link{vx_ensemble}} for many realizations at output times;
\code{\link{vx_model}} and \code{\link{vx_classic_models}} for networks.
}
\examples{
set.seed(3)
lv <- vx_lotka_volterra(prey = 100, predator = 100, birth = 1,
                        predation = 0.01, death = 1)
path <- vx_single(lv, end_time = 10)
path
nrow(path)
plot(path)
}
