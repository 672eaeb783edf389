# Changing a model's values and running a model over a table of them.

#' @name vx_sweep
#' @method update vx_model
#' @export
# A new model with some parameter values or initial populations replaced,
# checked as vx_model() checks a model (the expressions that read the changed
# values are compiled again).  Names that the model does not declare are
# refused, with the closest declared one.
update.vx_model <- function(object, parameters = NULL, species = NULL, ...) {
  if (...length() > 0L) {
    vx_abort(sprintf("update() of a model changes 'parameters' and 'species' only, not %s",
                     quoted_list(names(list(...)) %||% "unnamed arguments")),
             "vx_settings_error", call = quote(update()))
  }
  rebuilt <- tryCatch(with_error_class(updated_model(object, parameters, species), "vx_model_error"),
                      vx_error = function(e) {
                        e$call <- quote(update())
                        stop(e)
                      })
  rebuilt
}

updated_model <- function(object, parameters, species) {
  check_model(object)
  sp <- replace_values(object$species, species, "species")
  pa <- replace_values(object$parameters, parameters, "parameters")
  args <- model_arguments(object)
  args$species <- sp
  args["parameters"] <- list(if (length(pa)) pa)
  model <- do.call(build_model, args)
  # the bounds of time-dependent propensities are expressions of the
  # parameters and species, checked again against the new values
  model$bounds <- propensity_bounds(object$bounds, model)
  model
}

# The arguments of build_model() that remake a model as it stands.
model_arguments <- function(m) {
  records <- as_reactions(m$reactions, m$species$name)
  equations <- reaction_equations(records)
  names(equations) <- reaction_column(records, "name")
  props <- reaction_column(records, "propensity")
  rates <- reaction_column(records, "rate")
  mass_action <- is.na(props)
  list(species = setNames(as.list(m$species$value), m$species$name),
       reactions = equations,
       rates = if (any(mass_action)) as.list(setNames(rates[mass_action], names(equations)[mass_action])),
       parameters = if (nrow(m$parameters)) setNames(as.list(m$parameters$value), m$parameters$name),
       name = if (is.na(m$name)) NULL else m$name,
       end_time = if (is.na(m$end_time)) NULL else m$end_time,
       propensities = if (any(!mass_action)) setNames(props[!mass_action], names(equations)[!mass_action]),
       events = m$events, observables = m$observables, delays = m$delays,
       rate_rules = m$rate_rules)
}

# The named values of a model (a frame of names and value texts) as a list,
# with 'new' (a named vector or list) put in place of the declared values.
replace_values <- function(frame, new, argument) {
  old <- setNames(as.list(frame$value), frame$name)
  if (is.null(new) || length(new) == 0L) return(old)
  nm <- value_names(new, argument)
  check_unique(nm, sprintf("%s '%%s' is given twice", if (argument == "species") "species" else "parameter"))
  unknown <- setdiff(nm, frame$name)
  if (length(unknown)) {
    what <- if (argument == "species") "species" else if (length(unknown) == 1L) "parameter" else "parameters"
    stop(sprintf("the model has no %s %s%s", what, quoted_list(unknown), did_you_mean(unknown, frame$name)),
         call. = FALSE)
  }
  old[nm] <- as.list(new)
  old
}

# A model with the run's 'parameters' (a named vector or list) in place, for
# the run functions' argument of that name.
override_parameters <- function(model, parameters, call) {
  if (is.null(parameters)) return(model)
  check_model(model)
  tryCatch(with_error_class(updated_model(model, parameters, NULL), "vx_model_error"),
           vx_error = function(e) {
             e$call <- call
             stop(e)
           })
}

# ---- sweeps ------------------------------------------------------------------

#' Change a model's values, and run it over a table of them
#'
#' @description
#' \code{update()} returns a new model with some parameter values or initial
#' populations replaced, checked as \code{\link{vx_model}} checks a model.
#' \code{vx_sweep()} runs one ensemble per row of a data frame of values and
#' returns the results together, with long data frames that carry each row's
#' values beside the results.  For one run with other values,
#' \code{\link{vx_ensemble}} and \code{\link{vx_tau_leaping}} take
#' \code{parameters} themselves.
#' @param object,model a network made by \code{\link{vx_model}} or one of the
#' shipped models.
#' @param parameters for \code{update()}, a named vector or list of new
#' parameter values (numbers or expression texts), each naming a parameter
#' of the model.  For \code{vx_sweep()}, a data frame with one row per run
#' and one column per parameter or species to set (species columns set the
#' initial populations).
#' @param species a named vector or list of new initial populations.
#' @param ... for \code{vx_sweep()}, the settings of every run, passed to
#' \code{\link{vx_ensemble}} or \code{\link{vx_tau_leaping}}
#' (\code{end_time}, \code{realizations}, \code{keep}, \code{threads}, ...);
#' for \code{as.data.frame()}, passed to
#' \code{\link[=as.data.frame.vx_result]{as.data.frame}} of every run
#' (\code{what}, \code{probs}).  \code{update()} takes no further
#' arguments.
#' @param run \code{"ensemble"} runs \code{\link{vx_ensemble}} for every
#' row, \code{"tau-leaping"} \code{\link{vx_tau_leaping}}.
#' @param seed the seed of every run, or \code{NULL} to draw one from R's
#' generator.  All rows use the same seed (common random numbers), so that
#' differences between rows come from the values, not from the draws.
#' @param x a sweep made by \code{vx_sweep()}.
#' @param row.names,optional ignored.
#' @return
#' \code{update()}: a new \code{vx_model}; names that the model does not declare
#' are refused with the closest declared one.
#'
#' \code{vx_sweep()}: an object of class \code{vx_sweep}, a list with
#' \code{parameters} (the data frame), \code{results} (one
#' \code{\link[=vx_ensemble]{vx_result}} per row), \code{seed}, \code{run} and
#' \code{model}.  \code{as.data.frame()} binds the long frames of the runs,
#' each with the columns \code{point} (the row number) and the row's values in
#' front.
#' @examples
#' m <- vx_immigration_death()
#' update(m, parameters = c(immigration = 20))
#'
#' points <- data.frame(immigration = c(5, 20), death = c(1, 0.5))
#' s <- vx_sweep(m, points, end_time = 5, realizations = 200, intervals = 5,
#'               seed = 1, threads = 1, quiet = TRUE)
#' s
#' head(as.data.frame(s))
#' @export
vx_sweep <- function(model, parameters, ..., run = c("ensemble", "tau-leaping"), seed = NULL) {
  call <- quote(vx_sweep())
  fail <- function(message, class = "vx_settings_error") vx_abort(message, class, call = call)
  check_model(model)
  run <- tryCatch(match.arg(run), error = function(e) fail("'run' must be \"ensemble\" or \"tau-leaping\""))
  if (!is.data.frame(parameters) || nrow(parameters) == 0L || ncol(parameters) == 0L) {
    fail("'parameters' must be a data frame with one column per parameter (or species) and one row per run")
  }
  columns <- names(parameters)
  check_unique_columns <- duplicated(columns)
  if (any(check_unique_columns)) fail(sprintf("'parameters' has two columns '%s'", columns[check_unique_columns][1L]))
  reserved <- intersect(columns, c("point", reserved_species, "species"))
  if (length(reserved)) {
    fail(sprintf("'parameters' has a column %s, which names a column of the sweep's frames", quoted_list(reserved)))
  }
  known <- c(model$parameters$name, model$species$name)
  unknown <- setdiff(columns, known)
  if (length(unknown)) {
    fail(sprintf("'parameters' has columns %s that name neither a parameter nor a species of the model%s",
                 quoted_list(unknown), did_you_mean(unknown, known)), "vx_model_error")
  }
  extra <- list(...)
  taken <- intersect(names(extra), c("model", "parameters", "first", "chunks"))
  if (length(taken)) fail(sprintf("vx_sweep() sets %s itself", quoted_list(taken)))
  seed <- resolve_seed(seed)
  is_parameter <- columns %in% model$parameters$name
  runner <- if (run == "ensemble") vx_ensemble else vx_tau_leaping
  results <- vector("list", nrow(parameters))
  for (i in seq_len(nrow(parameters))) {
    row <- lapply(parameters[i, , drop = FALSE], function(v) if (is.factor(v)) as.character(v) else v)
    m <- tryCatch(with_error_class(updated_model(model, row[is_parameter], row[!is_parameter]), "vx_model_error"),
                  vx_error = function(e) {
                    e$message <- sprintf("row %d of 'parameters': %s", i, conditionMessage(e))
                    e$call <- call
                    stop(e)
                  })
    results[[i]] <- do.call(runner, c(list(model = m, seed = seed), extra))
  }
  frame <- parameters
  rownames(frame) <- NULL
  structure(list(parameters = frame, results = results, seed = seed, run = run, model = model),
            class = "vx_sweep")
}

#' @rdname vx_sweep
#' @method print vx_sweep
#' @export
print.vx_sweep <- function(x, ...) {
  title <- if (is.na(x$model$name)) "Vexmora2R sweep" else sprintf("Vexmora2R sweep: %s", x$model$name)
  first <- x$results[[1L]]
  cat(title, "\n", sep = "")
  cat(sprintf("  %s of %s, %s each, seed %s\n", counted(nrow(x$parameters), "point"),
              if (x$run == "ensemble") "an ensemble" else "tau-leaping",
              counted(first$settings$realizations, "realization"), number_text(x$seed)))
  cat("\nPoints:\n")
  print(x$parameters)
  invisible(x)
}

#' @rdname vx_sweep
#' @method as.data.frame vx_sweep
#' @export
# The long frames of every point, the point's number and values in front.
as.data.frame.vx_sweep <- function(x, row.names = NULL, optional = FALSE, ...) {
  parts <- lapply(seq_along(x$results), function(i) {
    part <- tryCatch(as.data.frame(x$results[[i]], ...), vx_error = function(e) {
      e$call <- quote(as.data.frame())
      stop(e)
    })
    values <- x$parameters[rep(i, nrow(part)), , drop = FALSE]
    cbind(data.frame(point = rep(i, nrow(part))), values, part)
  })
  out <- do.call(rbind, parts)
  rownames(out) <- NULL
  out
}
