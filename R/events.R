# Events (interventions at a time or a state) and observables (quantities
# derived from the state) of a model: building and checking them, showing
# them, and the host layout the native run routine reads.

vx_event <- function(trigger, ..., name = NULL, terminate = FALSE, initial_value = TRUE) {
  with_error_class(make_event(trigger, list(...), name, terminate, initial_value), "vx_model_error")
}

make_event <- function(trigger, assignments, name, terminate, initial_value) {
  if (!is.null(name)) name <- check_string(name, "name")
  if (!is.character(trigger) || length(trigger) != 1L || is.na(trigger) || !nzchar(trimws(trigger))) {
    stop("the trigger of an event must be a single expression text such as \"t >= 25\" or \"X > 500\"",
         call. = FALSE)
  }
  if (grepl("[\t\r\n]", trigger)) stop("the trigger of an event contains a tab or a line break", call. = FALSE)
  for (flag in c("terminate", "initial_value")) {
    v <- get(flag)
    if (!is.logical(v) || length(v) != 1L || is.na(v)) {
      stop(sprintf("'%s' must be TRUE or FALSE", flag), call. = FALSE)
    }
  }
  targets <- names(assignments)
  if (length(assignments) > 0L && (is.null(targets) || anyNA(targets) || any(!nzchar(targets)))) {
    stop("every assignment of an event needs the name of the species or parameter it sets, as in X = \"50\"",
         call. = FALSE)
  }
  check_unique(targets, "an event assigns '%s' twice")
  if (length(assignments) == 0L && !terminate) {
    stop("an event needs at least one assignment (such as X = \"50\") or terminate = TRUE", call. = FALSE)
  }
  values <- vapply(seq_along(assignments), function(i) {
    value_text(assignments[[i]], sprintf("the assignment to '%s'", targets[i]))
  }, "")
  structure(list(name = name %||% NA_character_, trigger = trimws(trigger),
                 assignments = setNames(values, targets), terminate = terminate,
                 initial_value = initial_value),
            class = "vx_event")
}

print.vx_event <- function(x, ...) {
  cat(event_line(x, if (is.na(x$name)) "event" else x$name), "\n", sep = "")
  invisible(x)
}

event_line <- function(e, name) {
  parts <- if (length(e$assignments)) paste(names(e$assignments), "=", e$assignments, collapse = ", ") else NULL
  if (e$terminate) parts <- c(parts, "terminate")
  sprintf("%s: when %s%s: %s", name, e$trigger, if (e$initial_value) "" else " (also at the start)",
          paste(parts, collapse = ", "))
}

# The events and observables of vx_model(), checked against the species and
# parameters (with the parameters' values) by the native expression compiler.
# The result: list(events, observables), each NULL when none are given.
check_events <- function(events, observables, sp, pa, parameter_values) {
  out <- list(events = NULL, observables = NULL)
  # assignments may draw random numbers; triggers and observables may not
  compile <- function(text, what, kind = "standard") {
    res <- .Call("Vexmora2R_evaluateExpression", text, kind, sp$name, rep(0, nrow(sp)), pa$name,
                 as.numeric(parameter_values), 0, PACKAGE = "Vexmora2R")
    if (!is.null(res$error)) stop(sprintf("%s (\"%s\"): %s", what, text, res$error), call. = FALSE)
  }
  if (inherits(events, "vx_event")) events <- list(events)
  if (!is.null(events) && length(events) > 0L) {
    if (!is.list(events) || is.object(events) || !all(vapply(events, inherits, TRUE, "vx_event"))) {
      stop("'events' must be a list of events made by vx_event()", call. = FALSE)
    }
    names_given <- vapply(events, `[[`, "", "name")
    list_names <- names(events) %||% rep("", length(events))
    names_given[is.na(names_given) & nzchar(list_names)] <- list_names[is.na(names_given) & nzchar(list_names)]
    names_given[is.na(names_given)] <- paste0("event", which(is.na(names_given)))
    check_unique(names_given, "two events are named '%s'")
    for (i in seq_along(events)) {
      e <- events[[i]]
      e$name <- names_given[i]
      label <- sprintf("event '%s'", e$name)
      compile(e$trigger, sprintf("trigger of %s", label))
      for (target in names(e$assignments)) {
        if (!(target %in% c(sp$name, pa$name))) {
          stop(sprintf("%s assigns '%s', which is neither a species nor a parameter%s", label, target,
                       did_you_mean(target, c(sp$name, pa$name))), call. = FALSE)
        }
        compile(e$assignments[[target]], sprintf("assignment to '%s' of %s", target, label), "assignment")
      }
      events[[i]] <- e
    }
    out$events <- unname(events)
  }
  if (!is.null(observables) && length(observables) > 0L) {
    if (is.list(observables) && !is.object(observables) &&
        all(vapply(observables, function(v) is.character(v) && length(v) == 1L, TRUE))) {
      observables <- unlist(observables)
    }
    if (!is.character(observables) || is.object(observables)) {
      stop("'observables' must be a named character vector of expressions, such as c(total = \"A + B\")",
           call. = FALSE)
    }
    nm <- names(observables)
    if (is.null(nm) || anyNA(nm) || any(!nzchar(nm))) stop("every observable needs a name", call. = FALSE)
    bad <- !grepl(species_pattern, nm)
    if (any(bad)) stop(sprintf("observable name '%s' is not valid", nm[bad][1L]), call. = FALSE)
    check_unique(nm, "observable '%s' is declared twice")
    taken <- nm %in% c(sp$name, pa$name, reserved_species, "t")
    if (any(taken)) {
      stop(sprintf("observable name '%s' is already the name of a species, a parameter or a result column",
                   nm[taken][1L]), call. = FALSE)
    }
    texts <- value_texts(observables, "observable", nm)
    for (i in seq_along(texts)) compile(texts[i], sprintf("observable '%s'", nm[i]))
    out$observables <- setNames(texts, nm)
  }
  out
}

has_events <- function(model) length(model$events) > 0L || length(model$observables) > 0L

# Whether parameters or initial populations are drawn per realization.
has_draws <- function(model) length(model$draws$parameters) > 0L || length(model$draws$species) > 0L

# The columns of the results: the species, the parameters that follow rate
# rules, then the observables.
result_columns <- function(model) c(model$species$name, rule_parameters(model), names(model$observables))

# The host layout of a model with events or observables.  Parameters that
# events assign become extra state entries after the species (their values
# set by the native side at the start of each realization); every other
# parameter goes as its value, and a mass-action reaction whose rate reads an
# assigned parameter becomes the equivalent custom propensity, so that it
# sees the parameter's current value.  Parameters drawn per realization are
# slots too, drawn by the native side at the start of each realization (as
# are the drawn initial populations, whose species start at 0 in the host
# layout).
event_host_list <- function(model, host) {
  pa <- model$parameters
  values <- model$parameter_values
  assigned <- unique(unlist(lapply(model$events, function(e) names(e$assignments)), use.names = FALSE))
  slots <- intersect(pa$name, c(assigned, model$draws$parameters))
  drawn_species <- model$species$name %in% model$draws$species
  for (i in which(drawn_species)) host$species[[i]] <- c(model$species$name[i], "0")
  keep <- !(pa$name %in% slots)
  host$parameters <- lapply(which(keep), function(i) c(pa$name[i], number_text(values[i])))
  state <- c(model$species$name, slots)
  host$species <- c(host$species, lapply(slots, function(s) c(s, "0")))
  props <- vapply(model$reactions, function(r) r$propensity %||% NA_character_, "")
  if (length(slots)) {
    for (j in seq_along(model$reactions)) {
      r <- model$reactions[[j]]
      if (!is.na(props[j]) || !any(expression_names(r$rate) %in% slots)) next
      props[j] <- mass_action_text(r$rate, r$reactants)
      host$reactions[[j]][[2L]] <- "0"
    }
  }
  host["propensities"] <- list(if (any(!is.na(props))) props else NULL)
  events <- model$events
  assign_event <- unlist(lapply(seq_along(events), function(i) rep(i, length(events[[i]]$assignments))))
  targets <- unlist(lapply(events, function(e) names(e$assignments)), use.names = FALSE)
  host$events <- list(
    state_names = state, recorded = nrow(model$species), slot_values = as.numeric(values[match(slots, pa$name)]),
    parameter_names = pa$name[keep], parameter_values = as.numeric(values[keep]),
    names = vapply(events, `[[`, "", "name"), triggers = vapply(events, `[[`, "", "trigger"),
    terminate = vapply(events, `[[`, TRUE, "terminate"), initial = vapply(events, `[[`, TRUE, "initial_value"),
    assign_event = as.integer(assign_event %||% integer(0)), assign_target = match(targets, state) %||% integer(0),
    assign_value = unname(unlist(lapply(events, `[[`, "assignments"))) %||% character(0),
    observables = unname(model$observables) %||% character(0),
    observable_names = names(model$observables) %||% character(0),
    slot_draws = as.character(ifelse(slots %in% model$draws$parameters, pa$value[match(slots, pa$name)], "")),
    population_draws = as.character(ifelse(drawn_species, model$species$value, "")))
  host
}

expression_names <- function(text) regmatches(text, gregexpr("[A-Za-z_][A-Za-z0-9_.]*", text))[[1L]]

# The mass-action propensity of a rate and reactants as an expression text:
# k x for one molecule of x, k x (x - 1) / 2 for two, k x (x - 1) (x - 2) / 6
# for three.
mass_action_text <- function(rate, reactants) {
  factors <- vapply(seq_along(reactants), function(i) {
    x <- names(reactants)[i]
    switch(as.character(reactants[[i]]),
           `1` = x,
           `2` = sprintf("%s*(%s-1)/2", x, x),
           sprintf("%s*(%s-1)*(%s-2)/6", x, x, x))
  }, "")
  paste(c(sprintf("(%s)", rate), factors), collapse = "*")
}

print_events <- function(x) {
  if (length(x$events)) {
    cat("\nEvents:\n")
    cat(paste0("  ", vapply(x$events, function(e) event_line(e, e$name), "")), sep = "\n")
  }
  if (length(x$observables)) {
    cat("\nObservables:\n")
    print_pairs(names(x$observables), x$observables)
  }
}
