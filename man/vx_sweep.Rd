\name{vx_sweep}
\alias{vx_sweep}
\alias{update.vx_model}
\alias{print.vx_sweep}
\alias{as.data.frame.vx_sweep}
\title{Change a model's values, and run it over a table of them}
\description{
\code{update()} returns a new model with some parameter values or initial
populations replaced, checked as \code{\link{vx_model}} checks a model.
\code{vx_sweep()} runs one ensemble per row of a data frame of values and
returns the results together, with long data frames that carry each row's
values beside the results.  For one run with other values,
\code{\link{vx_ensemble}} and \code{\link{vx_tau_leaping}} take
\code{parameters} themselves.
}
\usage{
\method{update}{vx_model}(object, parameters = NULL, species = NULL, ...)

vx_sweep(model, parameters, ..., run = c("ensemble", "tau-leaping"),
         seed = NULL)

\method{print}{vx_sweep}(x, ...)

\method{as.data.frame}{vx_sweep}(x, row.names = NULL, optional = FALSE, ...)
}
\arguments{
  \item{object, model}{a network made by \code{\link{vx_model}} or one of the
    shipped models.}
  \item{parameters}{for \code{update()}, a named vector or list of new
    parameter values (numbers or expression texts), each naming a parameter
    of the model.  For \code{vx_sweep()}, a data frame with one row per run
    and one column per parameter or species to set (species columns set the
    initial populations).}
  \item{species}{a named vector or list of new initial populations.}
  \item{...}{for \code{vx_sweep()}, the settings of every run, passed to
    \code{\link{vx_ensemble}} or \code{\link{vx_tau_leaping}}
    (\code{end_time}, \code{realizations}, \code{keep}, \code{threads}, ...);
    for \code{as.data.frame()}, passed to
    \code{\link[=as.data.frame.vx_result]{as.data.frame}} of every run
    (\code{what}, \code{probs}).  \code{update()} takes no further
    arguments.}
  \item{run}{\code{"ensemble"} runs \code{\link{vx_ensemble}} for every
    row, \code{"tau-leaping"} \code{\link{vx_tau_leaping}}.}
  \item{seed}{the seed of every run, or \code{NULL} to draw one from R's
    generator.  All rows use the same seed (common random numbers), so that
    differences between rows come from the values, not from the draws.}
  \item{x}{a sweep made by \code{vx_sweep()}.}
  \item{row.names, optional}{ignored.}
}
\value{
\code{update()}: a new \code{vx_model}; names that the model does not declare
are refused with the closest declared one.

\code{vx_sweep()}: an object of class \code{vx_sweep}, a list with
\code{parameters} (the data frame), \code{results} (one
\code{\link[=vx_ensemble]{vx_result}} per row), \code{seed}, \code{run} and
\code{model}.  \code{as.data.frame()} binds the long frames of the runs,
each with the columns \code{point} (the row number) and the row's values in
front.
}
\examples{
m <- vx_immigration_death()
update(m, parameters = c(immigration = 20))

points <- data.frame(immigration = c(5, 20), death = c(1, 0.5))
s <- vx_sweep(m, points, end_time = 5, realizations = 200, intervals = 5,
              seed = 1, threads = 1, quiet = TRUE)
s
head(as.data.frame(s))
}
