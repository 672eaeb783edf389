\name{plot.vx_result}
\alias{plot.vx_result}
\alias{plot.vx_single}
\title{Plot simulation results}
\description{
Base-graphics plots of an ensemble result (means with a band of one standard
deviation, overlaid trajectories, or the histogram of one species at one
time) and of a single trajectory (a step plot).
}
\usage{
\method{plot}{vx_result}(x, what = NULL, species = NULL, time = NULL,
     realizations = NULL, col = NULL, legend = "topright", main = NULL, ...)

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
    0); by default all that were kept.}
  \item{col}{colours, one per species; by default distinct colours that stay
    readable on white.}
  \item{legend}{position of the legend, as for
    \code{\link[graphics]{legend}}; \code{NULL} for none.}
  \item{main}{title; by default the name of the network.}
  \item{\dots}{further graphical parameters for the plot region, such as
    \code{xlim}, \code{ylim} or \code{log}.}
}
\details{
The band around each mean spans one standard deviation above and below it
and stops at zero, as populations are never negative.  Trajectories are drawn
lighter the more of them there are, so that their density shows.  Histogram
bars span the bin edges the simulator chose.
}
\value{\code{x}, invisibly.}
\examples{
set.seed(2)
r <- vx_ensemble(vx_lotka_volterra(prey = 100, predator = 100, birth = 1,
                                   predation = 0.01, death = 1),
                 end_time = 10, realizations = 20, intervals = 100,
                 keep = c("stats", "trajectories", "histograms"),
                 threads = 2, quiet = TRUE)
plot(r)
plot(r, what = "trajectories", realizations = 0:4)
plot(r, what = "histogram", species = "prey", time = 5)

plot(vx_single(vx_immigration_death(), end_time = 5, quiet = TRUE))
}
