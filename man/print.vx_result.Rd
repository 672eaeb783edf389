\name{print.vx_result}
\alias{print.vx_result}
\alias{summary.vx_result}
\alias{print.summary.vx_result}
\alias{print.vx_single}
\alias{summary.vx_single}
\alias{print.summary.vx_single}
\alias{as.data.frame.vx_single}
\alias{[.vx_single}
\alias{print.vx_model}
\title{Print and summarise models and results}
\description{
\code{print()} shows what was run (model, method, settings, seed, directory)
and the state at the end time; \code{summary()} adds the spread over the
realizations and, for single trajectories, the range of every species.
Printing a model shows its reactions as equations; of a large model only
the first, with a count of the rest (as tibbles print).
}
\usage{
\method{print}{vx_result}(x, ...)
\method{summary}{vx_result}(object, ...)
\method{print}{summary.vx_result}(x, ...)

\method{print}{vx_single}(x, ...)
\method{summary}{vx_single}(object, ...)
\method{print}{summary.vx_single}(x, ...)
\method{as.data.frame}{vx_single}(x, ...)
\method{[}{vx_single}(x, ...)

\method{print}{vx_model}(x, n = NULL, ...)
}
\arguments{
  \item{x, object}{a model, a result of an ensemble or tau-leaping run, a
    single trajectory, or a summary of one of these.}
  \item{n}{for a model, the most species, parameters and reactions shown
    of each: \code{NULL} (the default) shows all of a part of at most 20 and
    the first 10 of a longer one, \code{Inf} shows all.  A line counts the
    entries left out.}
  \item{\dots}{not used.}
}
\details{
The state at the end time is the mean and standard deviation over the
realizations, from the statistics when they were kept, otherwise from the
trajectories, otherwise estimated from the histogram bins.  With
trajectories, \code{summary()} also gives the smallest, median and largest
population at the end time, and with statistics the largest mean of every
species and when it was reached.
}
\value{
The \code{print()} methods return \code{x} invisibly.
\code{summary.vx_result()} returns an object of class
\code{"summary.vx_result"} with \code{header} (the lines describing the run),
\code{time}, \code{source}, \code{end_state} (a data frame with the columns
\code{species}, \code{mean}, \code{sd}, \code{min}, \code{median},
\code{max}) and \code{peak}.  \code{summary.vx_single()} returns an object of
class \code{"summary.vx_single"} with \code{header}, \code{end_time} and
\code{table} (the start, end, smallest and largest population of every
species).  \code{as.data.frame()} returns the events as a plain data frame, and so
does taking a part of them with \code{[} (as \code{head()} does).
}
\seealso{
\code{\link{vx_model}}, \code{\link{vx_ensemble}}, \code{\link{vx_single}},
\code{\link{vx_read_results}}, \code{\link{plot.vx_result}},
\code{\link{as.data.frame.vx_result}}.
}
\examples{
vx_schlogl()

set.seed(4)
r <- vx_ensemble(vx_immigration_death(), end_time = 5, realizations = 50,
                 keep = c("stats", "trajectories"), threads = 2, quiet = TRUE)
r
summary(r)

s <- vx_single(vx_immigration_death(), end_time = 5, quiet = TRUE)
s
summary(s)
}
