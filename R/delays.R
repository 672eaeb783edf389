# Delayed reactions: a reaction whose products arrive some time after it
# fires.  Building and checking the delays of vx_model(), showing them, and
# the host layout the native run routines read.

# The delays argument: numbers or expression texts (which may draw, such as
# "rgamma(2, 0.5)") named by reaction, checked by the native expression
# compiler as the run reads them, with the species, the parameters and t.
# The result: a named character vector in the order of the reactions, NULL
# when none is given.
check_delays <- function(delays, records, sp, pa, parameter_values, events = NULL) {
  if (is.null(delays) || length(delays) == 0L) return(NULL)
  nm <- value_names(delays, "delays")
  check_unique(nm, "reaction '%s' is given two delays")
  reactions <- reaction_column(records, "name")
  unknown <- setdiff(nm, reactions)
  if (length(unknown)) {
    stop(sprintf("'delays' names %s %s, which the model does not have%s",
                 if (length(unknown) == 1L) "reaction" else "reactions", quoted_list(unknown),
                 did_you_mean(unknown, setdiff(reactions, nm))), call. = FALSE)
  }
  texts <- value_texts(delays, "delay of reaction", nm)
  # parameters that events set may make a constant-looking delay change
  assigned <- unique(unlist(lapply(events, function(e) names(e$assignments)), use.names = FALSE))
  for (i in seq_along(texts)) {
    label <- sprintf("delay of reaction '%s' (\"%s\")", nm[i], excerpt(texts[i]))
    res <- .Call("Vexmora2R_evaluateExpression", texts[i], "assignment", sp$name, rep(0, nrow(sp)), pa$name,
                 as.numeric(parameter_values), 0, PACKAGE = "Vexmora2R")
    if (!is.null(res$error)) stop(sprintf("%s: %s", label, res$error), call. = FALSE)
    # a delay that reads nothing that changes is known now
    fixed <- length(res$species) == 0L && !res$time && !any(expression_names(texts[i]) %in% assigned)
    if (fixed && !is.na(res$value) && (res$value < 0 || !is.finite(res$value))) {
      stop(sprintf("%s is %s; a delay is a time of at least 0", label, number_text(res$value)), call. = FALSE)
    }
  }
  texts <- setNames(texts, nm)
  texts[order(match(nm, reactions))]
}

has_delays <- function(model) length(model$delays) > 0L

# The refusal of the paths that do not take delayed reactions, naming them.
refuse_delays <- function(model, what, abort = settings_abort,
                          hint = "; use the direct, optimized, constant-time or tau-leaping method") {
  if (!has_delays(model)) return(invisible())
  d <- names(model$delays)
  abort(sprintf("%s does not take delayed reactions, and the model delays %s %s%s", what,
                if (length(d) == 1L) "reaction" else "reactions", quoted_list(d), hint))
}

print_delays <- function(x) {
  if (!has_delays(x)) return(invisible())
  cat("\nDelays (time from firing to the products' arrival):\n")
  print_pairs(names(x$delays), unname(x$delays))
}

# The host layout of a model with delayed reactions (model/ModelDelays.h in
# the core).  Each delayed reaction gets a firing counter, a state entry
# after the species and the parameter slots of the events, which its firing
# raises by one; the reaction's products in the host list become what
# changes at the firing (the species it uses up leave, a species on both
# sides keeps its net part) plus the counter, and what arrives at completion
# goes in 'delays'.  The state layout is that of the events, so a model with
# delays always carries one (with no events when it has none).
delay_host_list <- function(model, host) {
  delays <- model$delays
  reactions <- reaction_column(model$reactions, "name")
  at <- match(names(delays), reactions)
  if (is.null(host$events)) {
    # the fourth element (by position) holds the propensities, NULL for none
    if (!("propensities" %in% names(host))) host <- c(host[1:3], list(propensities = NULL), host[-(1:3)])
    pa <- model$parameters
    values <- as.numeric(model$parameter_values[pa$name])
    host$events <- list(
      state_names = model$species$name, recorded = nrow(model$species), slot_values = numeric(0),
      parameter_names = pa$name, parameter_values = values, names = character(0), triggers = character(0),
      terminate = logical(0), initial = logical(0), assign_event = integer(0), assign_target = integer(0),
      assign_value = character(0), observables = character(0), observable_names = character(0))
  }
  state <- host$events$state_names
  counters <- sprintf(".delayed.%d", seq_along(at))
  first <- length(state)
  host$events$state_names <- c(state, counters)
  host$events$slot_values <- c(as.numeric(host$events$slot_values), rep(0, length(at)))
  if (!is.null(host$events$slot_draws)) host$events$slot_draws <- c(host$events$slot_draws, rep("", length(at)))
  host$species <- c(host$species, lapply(counters, function(s) c(s, "0")))
  product_delay <- integer(0)
  product_target <- integer(0)
  product_amount <- numeric(0)
  fired <- vector("list", length(at))
  for (k in seq_along(at)) {
    r <- host$reactions[[at[k]]]
    both <- intersect(names(r$reactants), names(r$products))
    kept <- pmin(r$reactants[both], r$products[both])
    net <- r$products
    net[both] <- net[both] - r$reactants[both]
    net <- net[net > 0]
    immediate <- c(kept[kept > 0], setNames(1L, counters[k]))
    r$products <- immediate
    fired[[k]] <- r
    product_delay <- c(product_delay, rep(k, length(net)))
    product_target <- c(product_target, match(names(net), state) - 1L)
    product_amount <- c(product_amount, as.numeric(net))
  }
  host$reactions <- reactions_replace(host$reactions, at, fired)
  host$delays <- list(names = names(delays), counters = as.integer(first + seq_along(at) - 1L),
                      texts = unname(delays), product_delay = as.integer(product_delay),
                      product_target = as.integer(product_target), product_amount = product_amount)
  host
}
