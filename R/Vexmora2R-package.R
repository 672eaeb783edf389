# The package's help page, and the NAMESPACE directives that belong to no
# single function.

#' Fast Exact and Approximate Stochastic Simulation of Chemical Kinetics
#'
#' @description
#' Vexmora2R simulates the well-mixed chemical master equation of networks of
#' mass-action reactions of order 0 to 3 or of reactions with any propensity
#' written as an expression, with events and observables.  Many independent
#' realizations run in parallel OpenMP threads with Gillespie's direct method,
#' the optimized direct method, the constant-time (composition-rejection)
#' method or explicit adaptive tau-leaping.  Means, variances, trajectories and
#' adaptive histograms come back in memory at full precision and, when a run
#' is given an output directory, are also written as tab-separated files.
#' @details
#' A first session:
#' \enumerate{
#'   \item build a network with \code{\link{vx_model}} or take one of the
#'     \link[=vx_classic_models]{classic models};
#'   \item run it with \code{\link{vx_ensemble}} (the native code chooses the
#'     exact method), \code{\link{vx_tau_leaping}} or \code{\link{vx_single}};
#'   \item look at the result with \code{print()}, \code{summary()} and
#'     \code{\link[=plot.vx_result]{plot()}}.
#' }
#' Results written to a run's output directory can be loaded again, in
#' another session or on another machine, with \code{\link{vx_read_results}}
#' and \code{\link{vx_read_single}}.
#' @seealso
#' The vignette \code{vignette("getting-started", package = "Vexmora2R")} walks
#' through a first session.
#' \code{\link{vx_model}}, \code{\link{vx_classic_models}},
#' \code{\link{vx_ensemble}}, \code{\link{vx_tau_leaping}},
#' \code{\link{vx_single}}, \code{\link{vx_read_results}},
#' \code{\link{plot.vx_result}}, \code{\link{vx_combine}},
#' \code{\link{vx_conditions}}.
#' @examples
#' set.seed(1)
#' model <- vx_immigration_death()
#' result <- vx_ensemble(model, realizations = 100, threads = 2, quiet = TRUE)
#' summary(result)
#' plot(result)
#' @keywords package
#' @useDynLib Vexmora2R, .registration = TRUE
#' @importFrom Rcpp evalCpp
#' @importFrom stats setNames update
"_PACKAGE"
