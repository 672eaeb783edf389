# vx_ode(): the deterministic reaction-rate equations of a model, solved by
# an adaptive, error-controlled method of Boost.Odeint (Dormand-Prince 5(4),
# or Rosenbrock 4 for stiff systems) with the model's custom propensities,
# events and observables.
# A mass-action reaction's propensity is taken in the large-volume limit
# (c X^2 / 2 for 2 X, not c X (X - 1) / 2); see ?vx_ode.

#' Solve the deterministic reaction-rate equations of a network
#'
#' @description
#' Solves the reaction-rate equations of a network, the deterministic
#' counterpart of its stochastic simulation, and returns the species (and
#' observables) at the given times.
#' @param model a network made by \code{\link{vx_model}} or one of the
#' \link[=vx_classic_models]{classic models}.
#' @param times the output times, finite and increasing; the first is the
#' start, where the initial state holds.  By default 101 times from 0 to
#' the model's suggested end time (or 10).
#' @param rtol,atol the relative and absolute error tolerances of the
#' adaptive integrator, both greater than 0.
#' @param stiff \code{TRUE} integrates by the linearly implicit Rosenbrock
#' method of order 4 (with the exact Jacobian) instead of the explicit
#' Dormand-Prince method, for stiff networks: reactions whose time scales
#' differ by orders of magnitude.
#' @param quiet \code{TRUE} suppresses the console messages of the native
#' code (its warnings still become R warnings).
#' @details
#' Species amounts are real numbers that follow
#' \deqn{x_s'(t) = \sum_j \nu_{js} a_j(x(t), t),}{x_s'(t) = sum_j nu_js a_j(x(t), t),}
#' with \eqn{\nu_{js}}{nu_js} the net change of species \eqn{s} when reaction
#' \eqn{j} fires and \eqn{a_j} its propensity on the real-valued state.  The
#' amounts are molecule counts, as in the stochastic methods, so no volume
#' enters.
#'
#' A mass-action reaction with rate \eqn{c} and \eqn{m} molecules of a reactant
#' \eqn{X} has the propensity of the large-volume limit,
#' \eqn{c X^m / m!}{c X^m / m!} (\eqn{c X^2/2} for \code{2 X}), not the
#' combinatorial count \eqn{c X (X-1)/2} of the stochastic methods: the two
#' differ by terms of relative size \eqn{1/X}, and the latter would keep a
#' dimerising species from falling below one molecule.  (A mass-action reaction
#' whose rate reads a parameter that an event assigns is run as the equivalent
#' custom propensity, which keeps the combinatorial form.)  A custom propensity
#' (\code{propensities} in \code{\link{vx_model}}) is its expression evaluated
#' on the real-valued amounts and the time \code{t}.  A propensity that is not
#' a finite number stops the run with a message naming the reaction; a
#' negative one is used as it is (the integrator's trial stages may step a
#' little below zero where the solution does not).
#'
#' The equations are integrated by the Dormand-Prince 5(4) Runge-Kutta method
#' of Boost.Odeint, or with \code{stiff = TRUE} its Rosenbrock 4 method, with
#' step-size control (the local error of each amount kept within
#' \code{atol + rtol * |x|}) and dense output.  The Rosenbrock method's
#' Jacobian is exact for mass-action reactions and, by automatic
#' differentiation, for custom propensities (their derivative in \code{t} by
#' a central difference).  Events fire where their
#' trigger turns true on the solution, located by bisection on the dense output;
#' assignments must give whole numbers, as in the stochastic runs.  A
#' terminating event holds the state from its time on.  A trigger that turns
#' true and false again within one step of the integrator is not seen.  The
#' explicit method solves a stiff network correctly but with many small steps;
#' \code{stiff = TRUE} takes steps by the solution's own time scale there.
#' A model whose parameters or initial populations are drawn per realization
#' (see \dQuote{Random draws} in \code{\link{vx_model}}) is refused: fix the
#' values with \code{update()} first.
#'
#' Rate rules (\code{rate_rules} in \code{\link{vx_model}}) add their
#' variables' equations \eqn{x' = f(x, t)}{x' = f(x, t)} to the system: a
#' parameter with a rule is a column after the species, a species with a rule
#' follows the rule and its reactions together, and a model of rules without
#' species is solved as well.  Rule variables start at their values unrounded
#' and events may assign them any finite value.
#' @return
#' A data frame with a column \code{time} (the given times), one column per
#' species, one per parameter that follows a rate rule and then one per
#' observable.
#' @seealso
#' \code{\link{vx_ensemble}}, whose means the solution approximates for large
#' populations, and whose \code{method = "hybrid"} treats some species by these
#' equations and the others exactly.
#' @examples
#' m <- vx_immigration_death(immigration = 10, death = 1)
#' out <- vx_ode(m, times = 0:10)
#' cbind(out, exact = 10 * (1 - exp(-out$time)))
#' @export
vx_ode <- function(model, times = NULL, rtol = 1e-6, atol = 1e-6, stiff = FALSE, quiet = FALSE) {
  check_model(model)
  if (has_draws(model)) {
    model_abort(sprintf("vx_ode() solves a model with fixed values, but %s drawn per realization; fix them with update(model, parameters = , species = ) first",
                        paste(quoted_list(c(model$draws$parameters, model$draws$species)),
                              if (length(c(model$draws$parameters, model$draws$species)) > 1L) "are" else "is")))
  }
  refuse_delays(model, "vx_ode()", model_abort)
  if (is.null(times)) times <- seq(0, default_end_time(model), length.out = 101)
  if (!is.numeric(times) || length(times) < 1L || anyNA(times) || any(!is.finite(times))) {
    settings_abort("'times' must be a vector of finite numbers")
  }
  times <- as.numeric(times)
  if (length(times) > 1L && any(diff(times) <= 0)) {
    settings_abort("'times' must be increasing (the first is the start)")
  }
  for (tol in list(list(rtol, "rtol"), list(atol, "atol"))) {
    value <- check_number(tol[[1L]], tol[[2L]])
    if (value <= 0) settings_abort(sprintf("'%s' must be greater than 0, not %s", tol[[2L]], number_text(value)))
  }
  check_flag(stiff, "stiff")
  check_flag(quiet, "quiet")
  host <- host_model_list(model)
  values <- NULL
  run_native(function() {
    values <<- .Call("Vexmora2R_solveOde", host, times,
                     list(rtol = as.numeric(rtol), atol = as.numeric(atol), stiff = stiff), PACKAGE = "Vexmora2R")
  }, quiet)
  out <- data.frame(time = times, values, check.names = FALSE)
  names(out) <- c("time", result_columns(model))
  out
}

# ---- the partition of the hybrid method ----------------------------------------

# The dynamic partition: a species becomes continuous when it reaches the
# first number of molecules while its reactions are expected to fire at least
# the third number of times within a hundredth of the run, and discrete again
# below the second or when they fire less than half that often.
hybrid_switching <- c(1000, 500, 10)

# The continuous species of a hybrid run (at the start), in the model's
# order, and how they are chosen ("given", or "dynamic" when the run
# switches them by hybrid_switching).
hybrid_partition <- function(model, continuous) {
  species <- model_species(model)
  # species that follow rate rules are continuous whatever the partition
  ruled <- species[species %in% names(model$rate_rules)]
  if (is.null(continuous)) return(list(continuous = ruled, partition = "dynamic"))
  if (!is.character(continuous) || anyNA(continuous)) {
    settings_abort("'continuous' must be NULL or a character vector of species names")
  }
  unknown <- setdiff(continuous, species)
  if (length(unknown) > 0L) {
    settings_abort(sprintf("'continuous' names \"%s\", which is not a species of the model", unknown[1L]))
  }
  list(continuous = species[species %in% c(continuous, ruled)], partition = "given")
}
