\name{as.data.frame.vx_result}
\alias{as.data.frame.vx_result}
\title{Ensemble results in long format}
\description{
The statistics, trajectories, histograms or quantiles of an ensemble or
tau-leaping run as one long data frame, the shape that ggplot2 and dplyr work
with.
}
\usage{
\method{as.data.frame}{vx_result}(x, row.names = NULL, optional = FALSE,
  what = c("stats", "trajectories", "histograms", "quantiles"),
  probs = c(0.05, 0.5, 0.95), ...)
}
\arguments{
  \item{x}{a result of \code{\link{vx_ensemble}}, \code{\link{vx_tau_leaping}},
    \code{\link{vx_combine}} or \code{\link{vx_read_results}}.}
  \item{row.names, optional}{unused; the rows are numbered from 1.}
  \item{what}{which results: \code{"stats"} (the default),
    \code{"trajectories"}, \code{"histograms"} or \code{"quantiles"}.}
  \item{probs}{for \code{"quantiles"}, the probabilities (between 0 and 1).}
  \item{\dots}{unused.}
}
\value{
In every frame \code{species} is a factor whose levels are the species in
model order (then the observables), so that legends and facets follow the
model.

For \code{"stats"}: columns \code{time}, \code{species}, \code{mean} and
\code{sd} (the square root of the sample variance), one row per output time
and species, ordered by time and then by species.

For \code{"trajectories"}: columns \code{realization} (numbered from 1:
realization \code{i} is the one of index \code{i - 1}, as in
\code{x$trajectories} and in the file \file{trajectory<i - 1>.txt}),
\code{time}, \code{species} and \code{value}, ordered by realization, time and
species.  Results combined from several seeds have a first column
\code{seed}, and realizations are numbered within each seed.

For \code{"histograms"}: columns \code{time}, \code{species}, \code{lower},
\code{upper} and \code{count}, one row per bin (bins cover
\code{[lower, upper)}).

For \code{"quantiles"}: columns \code{time}, \code{species}, \code{prob} and
\code{quantile}, ordered by time, species and probability.  They come from
the histograms when the run kept them (exactly the empirical quantiles while
the bins have width 1; within a wider bin the counts are taken as spread
evenly over its whole numbers), else from the kept trajectories, as
\code{quantile(type = 1)} gives them.  A run that kept neither is refused.

An error (of class \code{vx_settings_error}) names the kind of result when
the run did not keep it.  The wide frames stay in the result
(\code{x$means}, \code{x$variances}, \code{x$trajectories},
\code{x$histograms}).
}
\seealso{
\code{\link{vx_ensemble}}, \code{\link{vx_combine}}, \code{\link{plot.vx_result}},
\code{\link{autoplot.vx_result}}.
}
\examples{
res <- vx_ensemble(vx_immigration_death(), end_time = 2, realizations = 20,
                   intervals = 4, keep = c("stats", "trajectories"),
                   threads = 1, seed = 3, quiet = TRUE)
head(as.data.frame(res))
head(as.data.frame(res, what = "trajectories"))
head(as.data.frame(res, what = "quantiles", probs = c(0.1, 0.9)))
}
