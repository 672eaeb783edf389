# The elements of an SBML model that the simulator cannot honour, and the assignment rules.

# ---------------------------------------------------------------------------
# What cannot be simulated, each element named

sbml_unsupported <- function(p) {
  out <- character(0)
  for (pkg in p$required_packages) out <- c(out, sprintf("required package '%s'", pkg))
  for (i in seq_along(p$rules)) {
    r <- p$rules[[i]]
    if (identical(r$kind, "assignmentRule") && !is.na(r$variable)) next
    # rate rules: R/sbml-rules.R
    if (identical(r$kind, "rateRule") && !is.na(r$variable)) next
    kind <- switch(r$kind, assignmentRule = "assignment rule", rateRule = "rate rule",
                   algebraicRule = "algebraic rule", r$kind)
    out <- c(out, if (!is.na(r$variable)) sprintf("%s for '%s'", kind, r$variable)
                  else element_label(kind, r$id, i))
  }
  out <- c(out, sbml_rule_problems(p), sbml_rate_rule_problems(p))
  t_taken <- "t" %in% c(names(p$species), names(p$parameters))
  for (i in seq_along(p$events)) {
    e <- p$events[[i]]
    label <- element_label("event", e$id, i)
    # events read the time as t, as propensities do
    if (!t_taken) next
    parts <- c(list(e$trigger), e$assignments, list(e$delay, e$priority))
    where <- c("the trigger", sprintf("the assignment to '%s'", names(e$assignments)), "the delay", "the priority")
    for (k in seq_along(parts)) {
      if (".sbml_time" %in% formula_calls(inline_functions(parts[[k]], p$functions))) {
        out <- c(out, sprintf("time in %s of %s, where 't' names a species or parameter", where[k], label))
      }
    }
  }
  if (!is.na(p$conversion_factor)) out <- c(out, sprintf("model conversion factor '%s'", p$conversion_factor))
  for (s in p$species) {
    if (!is.na(s$conversion_factor)) {
      out <- c(out, sprintf("conversion factor '%s' of species '%s'", s$conversion_factor, s$id))
    }
  }
  # (only the reactions that can have a problem are looked at one by one)
  for (rx in p$reactions[sbml_reactions_to_check(p)]) {
    label <- sprintf("reaction '%s'", rx$id)
    if (rx$fast) out <- c(out, sprintf("fast %s", label))
    for (ref in c(rx$reactants, rx$products)) {
      if (ref$math) {
        why <- if (!is.null(ref$math_reason)) sprintf(" that %s", ref$math_reason) else ""
        out <- c(out, sprintf("stoichiometry math of '%s' in %s%s", ref$species, label, why))
      } else if (is.na(ref$stoichiometry) && !is.nan(ref$stoichiometry)) {
        out <- c(out, sprintf("stoichiometry of '%s' in %s, whose initial assignment cannot be computed",
                              ref$species, label))
      } else if (!is.finite(ref$stoichiometry) || ref$stoichiometry != round(ref$stoichiometry) ||
                 ref$stoichiometry < 0 || ref$stoichiometry > .Machine$integer.max) {
        out <- c(out, sprintf("stoichiometry %s of '%s' in %s (only whole, non-negative ones up to %d)",
                              format(ref$stoichiometry), ref$species, label, .Machine$integer.max))
      }
    }
    if (!rx$has_law) {
      out <- c(out, sprintf("%s without a kinetic law", label))
      next
    }
    calls <- formula_calls(inline_functions(rx$law, p$functions))
    if (".sbml_delay" %in% calls) out <- c(out, sprintf("delay in the kinetic law of %s", label))
    if (".sbml_time" %in% calls && "t" %in% c(names(p$species), names(p$parameters))) {
      out <- c(out, sprintf("time in the kinetic law of %s, where 't' names a species or parameter", label))
    }
    if (".sbml_rate_of" %in% calls) out <- c(out, sprintf("rateOf in the kinetic law of %s", label))
    unknown <- sub("^.sbml_unknown:", "", calls[startsWith(calls, ".sbml_unknown:")])
    for (u in unknown) out <- c(out, sprintf("MathML '%s' in the kinetic law of %s", u, label))
  }
  for (i in seq_along(p$events)) {
    e <- p$events[[i]]
    parts <- c(list(e$trigger), e$assignments, list(e$delay, e$priority))
    where <- c("the trigger", sprintf("the assignment to '%s'", names(e$assignments)), "the delay", "the priority")
    for (k in seq_along(parts)) {
      calls <- formula_calls(inline_functions(parts[[k]], p$functions))
      if (".sbml_delay" %in% calls) out <- c(out, sprintf("delay in %s of %s", where[k], element_label("event", e$id, i)))
      if (".sbml_rate_of" %in% calls) out <- c(out, sprintf("rateOf in %s of %s", where[k], element_label("event", e$id, i)))
      for (u in sub("^.sbml_unknown:", "", calls[startsWith(calls, ".sbml_unknown:")])) {
        out <- c(out, sprintf("MathML '%s' in %s of %s", u, where[k], element_label("event", e$id, i)))
      }
    }
  }
  out <- c(out, sbml_draw_problems(p))
  for (symbol in names(p$initial)) {
    calls <- formula_calls(inline_functions(p$initial[[symbol]], p$functions))
    for (u in sub("^.sbml_unknown:", "", calls[startsWith(calls, ".sbml_unknown:")])) {
      out <- c(out, sprintf("MathML '%s' in the initial assignment of '%s'", u, symbol))
    }
    if (".sbml_delay" %in% calls) out <- c(out, sprintf("delay in the initial assignment of '%s'", symbol))
    if (".sbml_rate_of" %in% calls) out <- c(out, sprintf("rateOf in the initial assignment of '%s'", symbol))
  }
  out
}

# The positions of the reactions in which sbml_unsupported() may find
# something: fast ones, those without a law, with a species reference whose
# stoichiometry is a formula or no whole number of at least 0, and those
# whose law names a marker (.sbml_...) or a function definition.  Found for
# all reactions at once; the others need no look.
sbml_reactions_to_check <- function(p) {
  reactions <- p$reactions
  if (length(reactions) == 0L) return(integer(0))
  references <- sbml_references(reactions)
  stoichiometry <- reference_numbers(references$refs)
  odd <- vapply(references$refs, `[[`, TRUE, "math") | !is.finite(stoichiometry) |
    stoichiometry != round(stoichiometry) | stoichiometry < 0 | stoichiometry > .Machine$integer.max
  look <- vapply(reactions, `[[`, TRUE, "fast") | !vapply(reactions, `[[`, TRUE, "has_law") |
    formulas_naming(lapply(reactions, `[[`, "law"), names(p$functions), ".sbml_")
  look[references$owner[odd %in% TRUE]] <- TRUE
  which(look)
}

# ---------------------------------------------------------------------------
# Assignment rules: a variable that always equals a formula.  Their formulas are
# put in place of the variable wherever a kinetic law or an event reads it, and
# the variables become observables.  Variables that a reaction changes cannot
# also follow a formula.

# The assignment rules as a list of formulas by variable, functions inlined.
sbml_assignment_rules <- function(p) {
  out <- list()
  for (r in p$rules) {
    if (identical(r$kind, "assignmentRule") && !is.na(r$variable) && !is.null(r$math)) {
      out[[r$variable]] <- inline_functions(r$math, p$functions)
    }
  }
  out
}

# The species that some reaction consumes or produces, each with the first such reaction.
sbml_reacting_species <- function(p) {
  out <- character(0)
  for (rx in p$reactions) {
    for (ref in c(rx$reactants, rx$products)) {
      if (!identical(ref$stoichiometry, 0) && !ref$species %in% names(out)) out[[ref$species]] <- rx$id
    }
  }
  out
}

# The rule formulas with the variables of other rules replaced in turn, so that
# each mentions species, parameters, compartments and the time only; stops on a cycle.
sbml_expanded_rules <- function(rules) {
  done <- list()
  expand <- function(v, path) {
    if (v %in% names(done)) return(done[[v]])
    if (v %in% path) {
      cycle <- c(path[match(v, path):length(path)], v)
      stop(sprintf("the assignment rules for %s depend on each other in a cycle",
                   paste(sprintf("'%s'", cycle), collapse = " -> ")), call. = FALSE)
    }
    f <- rules[[v]]
    needs <- intersect(formula_symbols(f), names(rules))
    map <- lapply(stats::setNames(needs, needs), expand, path = c(path, v))
    done[[v]] <<- substitute_symbols(f, map)
    done[[v]]
  }
  for (v in names(rules)) expand(v, character(0))
  done[names(rules)]
}

sbml_rule_problems <- function(p) {
  rules <- sbml_assignment_rules(p)
  if (length(rules) == 0L) return(character(0))
  out <- character(0)
  reacting <- sbml_reacting_species(p)
  for (v in names(rules)) {
    if (v %in% names(reacting)) {
      out <- c(out, sprintf("assignment rule for '%s', a species that reaction '%s' consumes or produces",
                            v, reacting[[v]]))
    } else if (v %in% names(p$compartments)) {
      # a constant formula is the compartment's size throughout; one over
      # parameters and the time that change is read wherever the size is
      why <- sbml_varying_size(p, rules, v)
      label <- sprintf("assignment rule for compartment '%s'", v)
      if (!is.null(why) && !startsWith(why, "changes")) {
        out <- c(out, sprintf("%s that %s", label, why))
      } else if (!is.null(why)) {
        out <- c(out, sbml_moving_size_problems(p, v, label))
      }
    } else if (!v %in% c(names(p$species), names(p$parameters))) {
      out <- c(out, sprintf("assignment rule for '%s', which is no species or parameter", v))
    }
    calls <- formula_calls(rules[[v]])
    if (".sbml_delay" %in% calls) out <- c(out, sprintf("delay in the assignment rule for '%s'", v))
    if (".sbml_rate_of" %in% calls) out <- c(out, sprintf("rateOf in the assignment rule for '%s'", v))
    if (".sbml_time" %in% calls && "t" %in% c(names(p$species), names(p$parameters))) {
      out <- c(out, sprintf("time in the assignment rule for '%s', where 't' names a species or parameter", v))
    }
    unknown <- sub("^.sbml_unknown:", "", calls[startsWith(calls, ".sbml_unknown:")])
    for (u in unknown) out <- c(out, sprintf("MathML '%s' in the assignment rule for '%s'", u, v))
  }
  cycle <- tryCatch({
    sbml_expanded_rules(rules)
    NULL
  }, error = function(e) conditionMessage(e))
  c(out, cycle)
}

# Why the assignment rule of compartment 'v' gives it a size that changes in
# time (NULL when its formula, other rules put in, reads only numbers and
# parameters and compartments that nothing changes): "changes" when it reads
# only parameters, compartments and the time (a size the model can follow),
# else what else it reads.
sbml_varying_size <- function(p, rules, v) {
  f <- tryCatch(sbml_expanded_rules(rules)[[v]], error = function(e) NULL)
  if (is.null(f)) return("depends on other rules in a cycle")
  changed <- c(vapply(Filter(function(r) !identical(r$kind, "assignmentRule"), p$rules), `[[`, "", "variable"),
               unlist(lapply(p$events, function(e) names(e$assignments))))
  symbols <- formula_symbols(f)
  other <- symbols[!symbols %in% c(names(p$parameters), names(p$compartments))]
  if (length(other) > 0L) {
    return(sprintf("reads %s, which can change", paste(sprintf("'%s'", other), collapse = ", ")))
  }
  calls <- formula_calls(f)
  if (any(startsWith(setdiff(calls, ".sbml_time"), ".sbml_"))) return("reads what has no value here")
  if (".sbml_time" %in% calls || any(symbols %in% changed)) return("changes")
  NULL
}

# A formula over species (in the file's units), parameters, compartments and
# the time, written over species in molecules; list(text, problem).
sbml_state_text <- function(f, p, info, values, what) {
  compartments <- intersect(formula_symbols(f), names(p$compartments))
  for (cid in compartments) {
    if (is.na(values[[cid]])) return(list(problem = sprintf("compartment '%s' in %s has no size", cid, what)))
  }
  f <- substitute_symbols(f, as.list(values[compartments]))
  unknown <- setdiff(formula_symbols(f), c(names(info), names(p$parameters)))
  if (length(unknown) > 0L) {
    return(list(problem = sprintf("%s refers to %s, which is no species, parameter or compartment", what,
                                  paste(sprintf("'%s'", unknown), collapse = ", "))))
  }
  scale <- list()
  for (s in intersect(formula_symbols(f), names(info))) {
    if (!size_is_one(info[[s]]$size)) scale[[s]] <- call("/", as.name(s), info[[s]]$size)
  }
  list(text = formula_text(substitute_symbols(f, scale))$text,
       unwritable = formula_text(substitute_symbols(f, scale))$problem)
}

