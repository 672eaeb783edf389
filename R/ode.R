# vx_ode(): the deterministic reaction-rate equations of a model, solved by
# an adaptive, error-controlled method of Boost.Odeint (Dormand-Prince 5(4),
# or Rosenbrock 4 for stiff systems) with the model's custom propensities,
# events and observables.
# A mass-action reaction's propensity is taken in the large-volume limit
# (c X^2 / 2 for 2 X, not c X (X - 1) / 2); see ?vx_ode.

vx_ode <- function(model, times = NULL, rtol = 1e-6, atol = 1e-6, stiff = FALSE, quiet = FALSE) {
  check_model(model)
  if (has_draws(model)) {
    model_abort(sprintf("vx_ode() solves a model with fixed values, but %s drawn per realization; fix them with update(model, parameters = , species = ) first",
                        paste(quoted_list(c(model$draws$parameters, model$draws$species)),
                              if (length(c(model$draws$parameters, model$draws$species)) > 1L) "are" else "is")))
  }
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
