\name{as.data.frame.vx_result}
\alias{as.data.frame.vx_result}
\title{Ensemble results in long format}
\description{
The statistics, trajectories or histograms of an ensemble or tau-leaping run
as one long data frame, the shape that ggplot2 and dplyr work with.
}
\usage{
\method{as.data.frame}{vx_result}(x, row.names = NULL, optional = FALSE,
  what = c("stats", "trajectories", "histograms"), ...)
}
\arguments{
  \item{x}{a result of \code{\link{vx_ensemble}}, \code{\link{vx_tau_leaping}},
    \code{\link{vx_combine}} or \code{\link{vx_read_results}}.}
  \item{row.names, optional}{unused; the rows are numbered from 1.}
  \item{what}{which results: \code{"stats"} (the default),
    \code{"trajectories"} or \code{"histograms"}.}
  \item{\dots}{unused.}
}
\value{
For \code{"stats"}: columns \code{time}, \code{species}, \code{mean} and
\code{sd} (the square root of the sample variance), one row per output time
and species, ordered by time and then by species in model order.

For \code{"trajectories"}: columns \code{realization} (the index, from 0),
\code{time}, \code{species} and \code{value}, ordered by realization, time and
species.

For \code{"histograms"}: columns \code{time}, \code{species}, \code{lower},
\code{upper} and \code{count}, one row per bin (bins cover
\code{[lower, upper)}).

An error names the kind of result when the run did not keep it.  The wide
frames stay in the result (\code{x$means}, \code{x$variances},
\code{x$trajectories}, \code{x$histograms}).
}
\seealso{
\code{\link{vx_ensemble}}, \code{\link{vx_combine}}, \code{\link{plot.vx_result}}.
}
\examples{
res <- vx_ensemble(vx_immigration_death(), end_time = 2, realizations = 20,
                   intervals = 4, keep = c("stats", "trajectories"),
                   threads = 1, seed = 3, quiet = TRUE)
head(as.data.frame(res))
head(as.data.frame(res, what = "trajectories"))
}
