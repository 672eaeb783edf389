# SBML rate rules: a parameter or species whose rate of change a formula gives
# becomes a rate rule of the model (rate_rules in vx_model()), its formula
# written over species in molecules; vx_write_sbml() writes the model's rate
# rules back.  Rules on compartments (their sizes are numbers in every law)
# and on anything but species and parameters are refused by name.

# The rate rules of the file with a variable, as formulas by variable,
# functions inlined.
sbml_rate_rule_formulas <- function(p) {
  out <- list()
  for (r in p$rules) {
    if (sbml_rate_rule_kept(r, p)) {
      out[[r$variable]] <- inline_functions(r$math, p$functions)
    }
  }
  out
}

# whether the rate rule r is one the model can carry (its variable a species
# or parameter)
sbml_rate_rule_kept <- function(r, p) {
  identical(r$kind, "rateRule") && !is.na(r$variable) && !is.null(r$math) &&
    r$variable %in% c(names(p$species), names(p$parameters))
}

# The problems of the rate rules (for sbml_unsupported()): rules on
# compartments or other elements, and formulas that cannot be simulated.
sbml_rate_rule_problems <- function(p) {
  out <- character(0)
  t_taken <- "t" %in% c(names(p$species), names(p$parameters))
  for (r in p$rules) {
    if (!identical(r$kind, "rateRule") || is.na(r$variable)) next
    v <- r$variable
    if (v %in% names(p$compartments)) {
      if (is.null(r$math)) {
        out <- c(out, sprintf("rate rule for compartment '%s' without a formula", v))
        next
      }
      out <- c(out, sbml_moving_size_problems(p, v))
    } else if (!v %in% c(names(p$species), names(p$parameters))) {
      out <- c(out, sprintf("rate rule for '%s', which is no species or parameter", v))
      next
    }
    if (is.null(r$math)) {
      out <- c(out, sprintf("rate rule for '%s' without a formula", v))
      next
    }
    calls <- formula_calls(inline_functions(r$math, p$functions))
    if (".sbml_delay" %in% calls) out <- c(out, sprintf("delay in the rate rule for '%s'", v))
    if (".sbml_rate_of" %in% calls) out <- c(out, sprintf("rateOf in the rate rule for '%s'", v))
    if (".sbml_time" %in% calls && t_taken) {
      out <- c(out, sprintf("time in the rate rule for '%s', where 't' names a species or parameter", v))
    }
    for (u in sub("^.sbml_unknown:", "", calls[startsWith(calls, ".sbml_unknown:")])) {
      out <- c(out, sprintf("MathML '%s' in the rate rule for '%s'", u, v))
    }
  }
  out
}

# The rate rules as texts over the model's state: species in molecules (a
# species' own rule scaled from its concentration or amount in the file's
# units to molecules), assignment-rule variables replaced by their formulas.
# Stops naming every rule that cannot be written.
sbml_rate_rules <- function(p, info, values) {
  formulas <- sbml_rate_rule_formulas(p)
  if (length(formulas) == 0L) return(NULL)
  problems <- character(0)
  out <- character(0)
  for (v in names(formulas)) {
    what <- sprintf("the rate rule for '%s'", v)
    f <- substitute_symbols(formulas[[v]], p$rules_expanded)
    if (v %in% names(info)) {
      size <- info[[v]]$size
      f <- times_size(f, size)
      # a concentration c (the symbol v in the file's formulas) in a
      # compartment whose size V a rate rule moves: the amount u V c (u
      # molecules per unit) changes by u (V c' + c V')
      cid <- if (is.language(size)) setdiff(formula_symbols(size), v)
      if (length(cid) == 1L && cid %in% p$moving && cid %in% names(formulas)) {
        unit <- if (is.name(size)) 1 else size[[2L]]
        f <- call("+", f, call("*", times_size(as.name(v), unit),
                               substitute_symbols(formulas[[cid]], p$rules_expanded)))
      }
    }
    if (!v %in% c(names(info), names(p$parameters))) {
      problems <- c(problems, sprintf("%s: '%s' also follows an assignment rule", what, v))
      next
    }
    if (is.na(values[[v]])) {
      problems <- c(problems, sprintf("%s '%s' without %s", if (v %in% names(info)) "species" else "parameter", v,
                                      if (v %in% names(info)) "an initial amount or concentration" else "a value"))
      next
    }
    written <- sbml_state_text(f, p, info, values, what)
    if (!is.null(written$problem)) {
      problems <- c(problems, written$problem)
    } else if (!is.null(written$unwritable)) {
      problems <- c(problems, sprintf("%s uses %s, which rate rules cannot express", what, written$unwritable))
    } else {
      out[[v]] <- written$text
    }
  }
  if (length(problems) > 0L) translation_stop(problems)
  out
}

# The compartments whose sizes rate rules move.  The model carries each as a
# parameter with the rule; the species in it keep their amounts (a reaction
# changes amounts, a concentration is the amount over the current size).
sbml_moving_compartments <- function(p) {
  ids <- unlist(lapply(p$rules, function(r) {
    if (identical(r$kind, "rateRule") && !is.na(r$variable) && !is.null(r$math)) r$variable
  }), use.names = FALSE)
  intersect(ids, names(p$compartments))
}

# Why the size of compartment 'cid' cannot follow its rate rule (or
# assignment rule, 'label' naming which): no
# dimensions, or species in it whose concentration something other than
# their amount would have to fix (a constant concentration, a rate rule or an
# event assignment for it).
sbml_moving_size_problems <- function(p, cid, label = sprintf("rate rule for compartment '%s'", cid)) {
  if (identical(p$compartments[[cid]]$dimensions, 0)) return(sprintf("%s, which has no dimensions", label))
  rate_ruled <- unlist(lapply(p$rules, function(r) if (identical(r$kind, "rateRule")) r$variable), use.names = FALSE)
  assigned <- unlist(lapply(p$events, function(e) names(e$assignments)), use.names = FALSE)
  out <- character(0)
  for (s in p$species) {
    if (!identical(s$compartment, cid) || species_in_amounts(p, s)) next
    if (s$constant) out <- c(out, sprintf("%s, where species '%s' has a constant concentration", label, s$id))
    # (a rate rule of a concentration adds the dilution of the size's own rate rule)
    if (s$id %in% rate_ruled && !startsWith(label, "rate rule")) {
      out <- c(out, sprintf("%s, where species '%s' follows a rate rule for its concentration", label, s$id))
    }
    if (s$id %in% assigned) {
      out <- c(out, sprintf("%s, where an event assigns the concentration of species '%s'", label, s$id))
    }
  }
  out
}

# The variables of the file's rate rules that the model carries.
sbml_rate_rule_variables <- function(p) {
  unlist(lapply(p$rules, function(r) if (sbml_rate_rule_kept(r, p)) r$variable), use.names = FALSE) %||% character(0)
}

# The <rateRule> elements of a model's rate rules, for vx_write_sbml();
# state_formula() reads a text of the model as a formula.  A species that
# reactions change cannot follow a rate rule in SBML (its rule would have to
# be a boundary condition, which the reactions do not change).
sbml_rate_rule_lines <- function(model, state_formula) {
  rules <- model$rate_rules
  if (length(rules) == 0L) return(character(0))
  changed <- unique(unlist(lapply(model$reactions, function(r) {
    s <- union(names(r$reactants), names(r$products))
    net <- vapply(s, function(x) sum(r$products[names(r$products) == x]) - sum(r$reactants[names(r$reactants) == x]), 0)
    s[net != 0]
  }), use.names = FALSE))
  both <- intersect(names(rules), changed)
  if (length(both)) {
    stop(sprintf("species %s %s a rate rule and reactions change %s, which SBML cannot express",
                 quoted_list(both), if (length(both) == 1L) "follows" else "follow",
                 if (length(both) == 1L) "it" else "them"), call. = FALSE)
  }
  unlist(lapply(names(rules), function(v) {
    c(sprintf("      <rateRule variable=\"%s\">", xml_escape(v)),
      math_lines(state_formula(rules[[v]], sprintf("rate rule of '%s'", v)), 8L), "      </rateRule>")
  }))
}
