\name{plot.vx_result}
\alias{plot.vx_result}
\alias{plot.vx_single}
\title{Plot simulation results}
\description{
Base-graphics plots of an ensemble result (means with a band of quantiles or
of one standard deviation and kept trajectories overlaid on them, the
trajectories alone, or the histogram of one species at one time) and of a
single trajectory (a step plot).
}
\usage{
\method{plot}{vx_result}(x, what = NULL, species = NULL, time = NULL,
     realizations = NULL, col = NULL, legend = "topright", main = NULL,
     band = NULL, probs = c(0.05, 0.95), overlay = NULL, ...)

\method{plot}{vx_single}(x, species = NULL, col = NULL, legend = "topright",
     main = NULL, ...)
}
\arguments{
  \item{x}{a result of \code{\link{vx_ensemble}}, \code{\link{vx_tau_leaping}}
    or \code{\link{vx_read_results}}; or of \code{\link{vx_single}} or
    \code{\link{vx_read_single}}.}
  \item{what}{\code{"means"}, \code{"trajectories"} or \code{"histogram"}.
    By default the first of these that the run kept.}
  \item{species}{names of the species to draw, by default all; a histogram
    shows one species, by default the first.}
  \item{time}{for a histogram, the output time nearest to which it is shown;
    by default the end time.}
  \item{realizations}{for trajectories, the realizations to draw (counted from
    0); by default all that were kept.  For means, the kept realizations to
    overlay; by default as many as \code{overlay} says.}
  \item{col}{colours, one per species; by default distinct colours that stay
    readable on white.}
  \item{legend}{position of the legend, as for
    \code{\link[graphics]{legend}}; \code{NULL} for none.}
  \item{main}{title; by default the name of the network.}
  \item{band}{for means, the band drawn around them: \code{"quantiles"} (from
    the quantile \code{probs[1]} to \code{probs[2]} of the realizations at every
    output time), \code{"sd"} (one standard deviation above and below the mean)
    or \code{"none"}.  By default \code{"quantiles"} when the run kept
    histograms, else \code{"sd"}.}
  \item{probs}{two increasing probabilities, the lower and upper edge of a band
    of quantiles.}
  \item{overlay}{for means, the number of kept trajectories drawn under them
    (the first ones kept), \code{TRUE} for all or \code{FALSE} for none.  By
    default up to 20, when the run kept trajectories.}
  \item{\dots}{further graphical parameters for the plot region, such as
    \code{xlim}, \code{ylim} or \code{log}.}
}
\details{
Where the realizations split between states (a bistable network such as
\code{\link{vx_schlogl}}), the mean lies where hardly any realization is, and
a band of one standard deviation says little; a band of quantiles and
overlaid trajectories show the split.

A band of quantiles comes from the histograms, or from the kept trajectories
when the run kept no histograms.  Populations are whole numbers, and the
quantile is the smallest population that at least the given share of the
realizations does not exceed (as \code{quantile(type = 1)}); where a
histogram bin is wider than 1, its realizations are taken as spread evenly
over the populations it holds, so the edges are exact only with bins of
width 1 (see \code{bins} in \code{\link{vx_ensemble}}).  A band of one
standard deviation stops at zero, as populations are never negative.  Trajectories are drawn
lighter the more of them there are, so that their density shows.  Histogram
bars span the bin edges the simulator chose.
}
\value{\code{x}, invisibly.}
\seealso{
\code{\link{vx_ensemble}} and \code{\link{vx_tau_leaping}} (their
\code{keep} and \code{bins} arguments decide what can be drawn),
\code{\link{vx_single}}, \code{\link{vx_read_results}},
\code{\link{as.data.frame.vx_result}} for the numbers behind the plots.
}
\examples{
set.seed(2)
r <- vx_ensemble(vx_lotka_volterra(prey = 100, predator = 100, birth = 1,
                                   predation = 0.01, death = 1),
                 end_time = 10, realizations = 20, intervals = 100,
                 keep = c("stats", "trajectories", "histograms"),
                 threads = 2, quiet = TRUE)
plot(r)
plot(r, band = "sd", overlay = FALSE)
plot(r, probs = c(0.25, 0.75), overlay = 5)
plot(r, what = "trajectories", realizations = 0:4)
plot(r, what = "histogram", species = "prey", time = 5)

plot(vx_single(vx_immigration_death(), end_time = 5, quiet = TRUE))
}
