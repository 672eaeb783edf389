\name{autoplot.vx_result}
\alias{autoplot.vx_result}
\alias{autoplot.vx_single}
\alias{fortify.vx_result}
\alias{fortify.vx_single}
\alias{autoplot.vx_sweep}
\alias{fortify.vx_sweep}
\title{ggplot2 plots of results and single trajectories}
\description{
Methods for the \pkg{ggplot2} generics \code{autoplot()} and
\code{fortify()} (registered when ggplot2 is loaded; ggplot2 is suggested,
not required).  \code{autoplot()} draws the means of a run with a band of
quantiles, its kept trajectories, or its histograms at one output time, and
a single trajectory as steps, and the means of every point of a
\code{\link{vx_sweep}}, a line per point; \code{fortify()} returns exactly the data
frame the plot draws, to build other plots from.
}
\usage{
\method{autoplot}{vx_result}(object, what = NULL, species = NULL,
  probs = c(0.05, 0.95), time = NULL, ...)

\method{fortify}{vx_result}(model, data, what = NULL, species = NULL,
  probs = c(0.05, 0.95), time = NULL, ...)

\method{autoplot}{vx_single}(object, species = NULL, ...)

\method{fortify}{vx_single}(model, data, species = NULL, ...)

\method{autoplot}{vx_sweep}(object, species = NULL, ...)

\method{fortify}{vx_sweep}(model, data, species = NULL, ...)
}
\arguments{
  \item{object, model}{a result of \code{\link{vx_ensemble}},
    \code{\link{vx_tau_leaping}}, \code{\link{vx_combine}} or
    \code{\link{vx_read_results}}, a single trajectory of
    \code{\link{vx_single}}, or a sweep of \code{\link{vx_sweep}}.}
  \item{data}{unused (part of the generic).}
  \item{what}{\code{"means"} (the mean of every species with a ribbon),
    \code{"trajectories"} (every kept realization) or \code{"histogram"}
    (the bins at one output time, a panel per species).  By default the
    first the run kept, in this order.}
  \item{species}{the species to show; by default all.}
  \item{probs}{the two probabilities of the ribbon around the means.  The
    quantiles come from the histograms or the trajectories (see
    \code{\link[=as.data.frame.vx_result]{as.data.frame}(x, what =
    "quantiles")}); a run that kept neither gets a ribbon of one standard
    deviation around the mean instead (never below 0).}
  \item{time}{for \code{"histogram"}, the output time nearest to this one;
    by default the last.}
  \item{\dots}{unused.}
}
\value{
\code{autoplot()}: a ggplot object.  \code{fortify()}: for the means, the
columns \code{time}, \code{species}, \code{mean}, \code{lower},
\code{upper} and \code{band} (\code{"quantiles"} or \code{"sd"}); for
trajectories and histograms, the long frames of
\code{\link{as.data.frame.vx_result}} (the histogram rows of the chosen
time); for a single trajectory, \code{time}, \code{species} and
\code{value}; for a sweep, \code{\link[=as.data.frame.vx_sweep]{as.data.frame}()}
of its statistics with a factor \code{values} naming each point by its
values.  \code{species} is a factor in model order.
}
\seealso{
\code{\link{plot.vx_result}} for the same plots in base graphics.
}
\examples{
res <- vx_ensemble(vx_immigration_death(), end_time = 5, realizations = 100,
                   intervals = 20, keep = c("stats", "histograms"),
                   threads = 1, seed = 1, quiet = TRUE)

if (requireNamespace("ggplot2", quietly = TRUE)) {
  head(ggplot2::fortify(res))
  ggplot2::autoplot(res)
  ggplot2::autoplot(res, what = "histogram")
}
}
