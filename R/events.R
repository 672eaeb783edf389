# Events (interventions at a time or a state) and observables (quantities
# derived from the state) of a model: building and checking them, showing
# them, and the host layout the native run routine reads.

#' An event of a model: an intervention at a time or a state
#'
#' @description
#' An event changes species populations or parameter values when its trigger
#' becomes true (a drug added at t = 25, a population reset when it crosses a
#' level), or ends the realization.  Events are given to \code{\link{vx_model}}
#' in its argument \code{events} and are applied by \code{\link{vx_ensemble}}
#' and \code{\link{vx_tau_leaping}}.
#' @param trigger an expression text over the time \code{t}, species and
#' parameters, true when not 0: \code{"t >= 25"}, \code{"X > 500"},
#' \code{"X < 10 && t > 5"}.
#' @param ... the assignments, named by their targets (species or
#' parameters), each a number or an expression text evaluated at the moment
#' the event fires: \code{X = 50}, \code{P = "P + 100"}, \code{k1 = 0}.
#' @param name the event's name, used in messages.
#' @param terminate \code{TRUE} to end the realization when the event fires.
#' @param initial_value the trigger's value taken before the start.  With
#' \code{TRUE} (the default) a trigger that is already true at time 0 does
#' not fire then; with \code{FALSE} it fires at time 0.
#' @param delay \code{NULL} (the event executes when it is triggered), or a
#' number or expression text evaluated when the trigger becomes true, which
#' may draw random numbers (\code{5}, \code{"rexp(1)"},
#' \code{"rgamma(2, 0.5)"}): the event executes that much later.
#' @param priority \code{NULL}, or a number or expression text over species,
#' parameters and \code{t}, evaluated whenever several events are due at
#' one moment: the one of highest priority executes first.
#' @param values_from_trigger_time for a delayed event: \code{TRUE} (the
#' default) to compute the assigned values when the trigger becomes true,
#' \code{FALSE} to compute them when the event executes.
#' @param persistent for a delayed event: \code{TRUE} (the default) to
#' execute it even if its trigger has turned false meanwhile, \code{FALSE}
#' to cancel it then.
#' @details
#' An event fires when its trigger goes from false to true.  It may fire again
#' after its trigger has turned false and then true again.  All assignments of
#' an event are evaluated first and then stored, so each reads the state as it
#' was when the event fired (\code{X = "Y", Y = "X"} swaps the two).  When
#' several events fire at the same moment they fire in the order in which they
#' are listed (unless they have priorities, see below), each evaluated with the
#' state left by the events before it; assignments that make further triggers
#' true fire those events at the same moment.  After an event every propensity is recomputed.
#'
#' Delays: an event with a \code{delay} is triggered when its trigger becomes
#' true, and executes (assigns, or ends the realization) after the delay, which
#' is evaluated then (a draw such as \code{"rexp(1)"} draws afresh at each
#' triggering, from the realization's own random stream).  It may be triggered
#' again while earlier executions are pending; each is kept.  Its assigned
#' values are those of the moment of triggering, or, with
#' \code{values_from_trigger_time = FALSE}, of the moment of execution.  With
#' \code{persistent = FALSE} it is cancelled if its trigger turns false before
#' it executes.  A delay that is negative or not finite stops the run with an
#' error naming the event.  The exact methods stop their step at a delayed
#' execution; tau-leaping ends its leap there.  An output time that coincides
#' with a delayed execution receives the state before it.
#'
#' Priorities: when several events are due at the same moment (triggered
#' together, or delayed executions falling due then), they execute one at a
#' time; each time the one of highest \code{priority} (evaluated with the
#' state at that point) goes first, and an event without a priority ranks below
#' every event with one.  Ties, and models without priorities, go by the order
#' in which the events were triggered, then by the order in which they are
#' listed.  After each execution the triggers are evaluated again, and events
#' that become true join the ones due.  An event without a delay computes its
#' values when it executes, so it sees the changes of the events executed
#' before it at the same moment.
#'
#' Exact methods (direct, optimized direct, constant-time): a trigger that reads
#' the time stops the step at exactly the moment it becomes true (the pending
#' reaction is not fired; as the step is memoryless, it restarts from the new
#' state).  Triggers on the state are checked after every reaction.  A trigger
#' reading the time that turns true and false again between two reactions (a
#' short pulse, an oscillation such as \code{sin(10*t) < 0}) is found by
#' interval bounds of the trigger over the time between them, at its first
#' crossing; a trigger whose bounds stay loose (such as
#' \code{t \%\% 10 < 1}) is looked at only at the reactions and the end of the window, and
#' such a pulse of it is not seen.  An output time that
#' coincides with an event receives the state before it.
#'
#' Tau-leaping: leaps are cut at the moments time triggers become true; triggers
#' on the state are checked after each leap and fire at its end, so their timing
#' is approximate to within one leap.  After a leap that fires fewer than
#' \code{threshold} reactions, tau-leaping takes exact steps (see
#' \code{\link{vx_tau_leaping}}), and these treat events as the exact methods do: a time trigger stops the step at its
#' moment and the reaction drawn after it is not fired, and triggers on the
#' state are checked after every reaction.
#'
#' An assignment may draw random numbers (\code{p = "runif(0, 10)"},
#' \code{X = "X + rpois(5)"}; see \dQuote{Random draws} in
#' \code{\link{vx_model}}): it draws afresh each time the event fires, from
#' the realization's own random stream.  Triggers may not draw: a draw there is
#' refused when the model is built.
#'
#' An assignment that makes a population negative, not whole or not finite
#' stops the run with an error naming the event.  A parameter set by an event
#' changes every propensity, trigger and observable that reads it; parameters
#' whose values were given as expressions over it keep the value computed when
#' the model was built.
#'
#' A terminating event ends the realization early: its last state is held for
#' the remaining output times and counted so in the means, variances,
#' trajectories and histograms.
#' @return
#' An object of class \code{vx_event}.
#' @seealso
#' \code{\link{vx_model}}
#' @examples
#' m <- vx_model(c(X = 0), c(immigration = "0 -> X", death = "X -> 0"),
#'               rates = c("k", "g"), parameters = c(k = 10, g = 0.1),
#'               events = list(vx_event("t >= 25", X = 50, name = "reset"),
#'                             vx_event("X > 300", X = "round(X / 2)", delay = "rexp(1)",
#'                                      name = "split"),
#'                             vx_event("X > 500", terminate = TRUE)),
#'               observables = c(twice = "2*X"))
#' m
#' r <- vx_ensemble(m, end_time = 50, realizations = 100, quiet = TRUE)
#' head(r$means)
#' @export
vx_event <- function(trigger, ..., name = NULL, terminate = FALSE, initial_value = TRUE, delay = NULL,
                     priority = NULL, values_from_trigger_time = TRUE, persistent = TRUE) {
  with_error_class(make_event(trigger, list(...), name, terminate, initial_value, delay, priority,
                              values_from_trigger_time, persistent), "vx_model_error")
}

make_event <- function(trigger, assignments, name, terminate, initial_value, delay = NULL, priority = NULL,
                       values_from_trigger_time = TRUE, persistent = TRUE) {
  if (!is.null(name)) name <- check_string(name, "name")
  if (!is.character(trigger) || length(trigger) != 1L || is.na(trigger) || !nzchar(trimws(trigger))) {
    stop("the trigger of an event must be a single expression text such as \"t >= 25\" or \"X > 500\"",
         call. = FALSE)
  }
  if (grepl("[\t\r\n]", trigger)) stop("the trigger of an event contains a tab or a line break", call. = FALSE)
  for (flag in c("terminate", "initial_value", "values_from_trigger_time", "persistent")) {
    v <- get(flag)
    if (!is.logical(v) || length(v) != 1L || is.na(v)) {
      stop(sprintf("'%s' must be TRUE or FALSE", flag), call. = FALSE)
    }
  }
  if (!is.null(delay)) {
    delay <- value_text(delay, "the delay of an event")
    if (is_number_text(delay) && as.numeric(delay) < 0) {
      stop(sprintf("the delay of an event is negative (%s)", delay), call. = FALSE)
    }
  }
  if (!is.null(priority)) priority <- value_text(priority, "the priority of an event")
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
                 initial_value = initial_value, delay = delay %||% NA_character_,
                 priority = priority %||% NA_character_, values_from_trigger_time = values_from_trigger_time,
                 persistent = persistent),
            class = "vx_event")
}

#' @method print vx_event
#' @export
print.vx_event <- function(x, ...) {
  cat(event_line(x, if (is.na(x$name)) "event" else x$name), "\n", sep = "")
  invisible(x)
}

event_line <- function(e, name) {
  parts <- if (length(e$assignments)) paste(names(e$assignments), "=", e$assignments, collapse = ", ") else NULL
  if (e$terminate) parts <- c(parts, "terminate")
  delay <- e$delay %||% NA_character_
  priority <- e$priority %||% NA_character_
  when <- c(if (!e$initial_value) "also at the start",
            if (!is.na(delay)) sprintf("after a delay of %s%s", delay,
                                       if (isFALSE(e$values_from_trigger_time)) ", values then" else ""),
            if (!is.na(priority)) sprintf("priority %s", priority),
            if (isFALSE(e$persistent)) "cancelled if the trigger turns false")
  sprintf("%s: when %s%s: %s", name, e$trigger,
          if (length(when)) sprintf(" (%s)", paste(when, collapse = "; ")) else "",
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
      # delays may draw (at each triggering); priorities may not
      if (!is.na(e$delay %||% NA)) compile(e$delay, sprintf("delay of %s", label), "assignment")
      if (!is.na(e$priority %||% NA)) compile(e$priority, sprintf("priority of %s", label))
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
  props <- reaction_column(host$reactions, "propensity")
  if (length(slots)) {
    rates <- reaction_column(host$reactions, "rate")
    moved <- integer(0)
    for (j in which(is.na(props))) {
      if (!any(expression_names(rates[j]) %in% slots)) next
      props[j] <- mass_action_text(rates[j], model$reactions[[j]]$reactants)
      moved <- c(moved, j)
    }
    host$reactions <- reactions_with_rate(host$reactions, moved, "0")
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
    delays = vapply(events, function(e) e$delay %||% NA_character_, "") %|NA|% "",
    priorities = vapply(events, function(e) e$priority %||% NA_character_, "") %|NA|% "",
    trigger_values = vapply(events, function(e) !isFALSE(e$values_from_trigger_time), TRUE),
    persistent = vapply(events, function(e) !isFALSE(e$persistent), TRUE),
    slot_draws = as.character(ifelse(slots %in% model$draws$parameters, pa$value[match(slots, pa$name)], "")),
    population_draws = as.character(ifelse(drawn_species, model$species$value, "")))
  host
}

# x with its missing values replaced by y
`%|NA|%` <- function(x, y) {
  x[is.na(x)] <- y
  x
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
