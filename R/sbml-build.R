# The vx_model built from a parsed SBML model.

# ---------------------------------------------------------------------------
# The model

# The values of compartments, parameters, species (as their symbols mean in
# formulas: concentrations unless the species has only substance units) and
# species references (their stoichiometry) at the start, with the initial
# assignments and assignment rules applied.  Missing values are NA.
sbml_initial_values <- function(p) {
  refs <- sbml_references(p$reactions)$refs
  ids <- vapply(refs, `[[`, "", "id")
  references <- stats::setNames(vapply(refs, `[[`, 0, "stoichiometry"), ids)[!is.na(ids)]
  if (length(references) == 0L) references <- NULL
  species <- p$species
  only <- vapply(species, function(s) species_in_amounts(p, s), TRUE)
  amount <- vapply(species, `[[`, 0, "amount")
  concentration <- vapply(species, `[[`, 0, "concentration")
  # a species given in the other kind of quantity than its symbol means is
  # converted through its compartment's size once that is known
  direct <- ifelse(!is.na(amount), ifelse(only, amount, NA), ifelse(only, NA, concentration))
  scaled <- is.na(direct) & (!is.na(amount) | !is.na(concentration))
  values <- c(vapply(p$compartments, `[[`, 0, "size"), vapply(p$parameters, `[[`, 0, "value"),
              stats::setNames(direct, names(species)), references)
  formulas <- lapply(species[scaled], function(s) {
    V <- as.name(s$compartment)
    if (!is.na(s$amount)) call("/", s$amount, V) else call("*", s$concentration, V)
  })
  for (symbol in names(p$initial)) {
    if (!symbol %in% names(values)) {
      stop(sprintf("initial assignment to '%s', which is no compartment, species, parameter or species reference",
                   symbol), call. = FALSE)
    }
    formulas[[symbol]] <- inline_functions(p$initial[[symbol]], p$functions)
  }
  # a variable of an assignment rule follows its formula from the start
  rules <- sbml_assignment_rules(p)
  for (v in intersect(names(rules), names(values))) formulas[[v]] <- rules[[v]]
  if (length(formulas) == 0L) return(values)
  values[names(formulas)] <- NA_real_
  ids <- names(formulas)
  formulas <- list2env(formulas, parent = emptyenv())
  known <- list2env(as.list(values), parent = emptyenv())
  state <- new.env(parent = emptyenv())  # "busy" while being evaluated, "done" after
  evaluate <- function(id) {
    if (!is.null(state[[id]])) return()
    state[[id]] <- "busy"
    f <- formulas[[id]]
    # a drawn value is not known before a realization draws it
    if (formula_draws(f)) {
      state[[id]] <- "done"
      return()
    }
    needs <- formula_symbols(f)
    for (n in needs) if (exists(n, envir = formulas, inherits = FALSE)) evaluate(n)
    have <- vapply(needs, exists, TRUE, envir = known, inherits = FALSE)
    x <- if (all(have)) unlist(mget(needs, envir = known)) else NA
    if (!anyNA(x)) {
      known[[id]] <- if (length(f) == 3L && is.numeric(f[[2L]]) && is.name(f[[3L]])) {
        # a species' amount and its concentration: no formula of the file
        if (identical(f[[1L]], as.name("/"))) f[[2L]] / x[[1L]] else f[[2L]] * x[[1L]]
      } else {
        written <- formula_text(f)
        if (!is.null(written$problem) && !is.null(formula_text(f, native = TRUE)$problem)) {
          translation_stop(sprintf("the initial value of '%s' uses %s, which the expression language cannot express",
                                   id, written$problem))
        }
        tryCatch(evaluate_formula(f, x),
                 error = function(e) {
                   stop(sprintf("cannot evaluate the initial value of '%s': %s", id, conditionMessage(e)),
                        call. = FALSE)
                 })
      }
    }
    state[[id]] <- "done"
  }
  for (id in ids) evaluate(id)
  values[ids] <- vapply(ids, function(id) known[[id]], 0)
  values
}

# The species references of all reactions in one list, reaction by reaction,
# each reaction's reactants before its products, with the position of the
# reaction ('owner') and the side (1 reactants, 2 products) of each.
sbml_references <- function(reactions) {
  reactants <- lapply(reactions, `[[`, "reactants")
  products <- lapply(reactions, `[[`, "products")
  owner <- c(rep.int(seq_along(reactants), lengths(reactants)), rep.int(seq_along(products), lengths(products)))
  side <- rep.int(1:2, c(sum(lengths(reactants)), sum(lengths(products))))
  refs <- c(unlist(reactants, recursive = FALSE), unlist(products, recursive = FALSE))
  if (length(refs) == 0L) return(list(refs = list(), owner = integer(0), side = integer(0)))
  # (radix order is stable: the references of a side keep their order)
  o <- order(owner, side, method = "radix")
  list(refs = refs[o], owner = owner[o], side = side[o])
}

# The stoichiometries of species references, NA where one is no single number.
reference_numbers <- function(refs) {
  tryCatch(vapply(refs, `[[`, 0, "stoichiometry"), error = function(e) {
    vapply(refs, function(r) {
      x <- r$stoichiometry
      if (is.numeric(x) && length(x) == 1L) as.numeric(x) else NA_real_
    }, 0)
  })
}

# Values and kinds by id in environments, so that a lookup costs the same
# however many elements the model has.
fast_values <- function(values) {
  structure(list(env = list2env(as.list(values), parent = emptyenv()), names = names(values)),
            class = "sbml_values")
}
`[[.sbml_values` <- function(x, i) {
  v <- .subset2(x, "env")[[i]]
  if (is.null(v)) stop(sprintf("no value of '%s'", i), call. = FALSE)
  v
}
`[.sbml_values` <- function(x, i) {
  env <- .subset2(x, "env")
  stats::setNames(vapply(i, function(n) {
    v <- env[[n]]
    if (is.null(v)) NA_real_ else v
  }, 0), i)
}
names.sbml_values <- function(x) .subset2(x, "names")

# A named list whose elements are looked up by name through an environment.
by_id <- function(x) structure(list(env = list2env(x, parent = emptyenv()), names = names(x)), class = "sbml_by_id")
`[[.sbml_by_id` <- function(x, i) .subset2(x, "env")[[i]]
names.sbml_by_id <- function(x) .subset2(x, "names")

# the kind ("species", "parameter", "compartment") of each id, NA for none
id_kinds <- function(p) {
  env <- new.env(parent = emptyenv())
  for (kind in c("compartment", "parameter", "species")) {
    ids <- names(p[[switch(kind, compartment = "compartments", parameter = "parameters", species = "species")]])
    for (id in ids) env[[id]] <- kind
  }
  env
}
kind_of <- function(p, ids) {
  if (length(ids) == 0L) return(character(0))
  unlist(mget(ids, envir = p$kinds, ifnotfound = NA_character_), use.names = FALSE)
}

species_in_amounts <- function(p, s) {
  comp <- p$compartments[[s$compartment]]
  s$only_substance || (!is.null(comp) && identical(comp$dimensions, 0))
}

# 'unit' is the number of molecules in one unit of substance of the file.
sbml_build <- function(p, unit = 1) {
  for (s in p$species) {
    if (is.null(p$compartments[[s$compartment]])) {
      stop(sprintf("species '%s' lies in compartment '%s', which is not declared", s$id, s$compartment),
           call. = FALSE)
    }
  }
  values <- fast_values(sbml_initial_values(p))
  # the variables of assignment rules are no species or parameters of the
  # network: laws and events read their formulas, the results show them as
  # observables after the species
  rules <- sbml_expanded_rules(sbml_assignment_rules(p))
  ruled <- names(rules)
  ruled_species <- p$species[intersect(ruled, names(p$species))]
  p$parameters <- p$parameters[setdiff(names(p$parameters), ruled)]
  p$species <- p$species[setdiff(names(p$species), ruled)]
  # formulas read reactions' ids and species references' ids too: those are
  # put in with the assignment rules
  p$rules_expanded <- c(rules, sbml_reaction_symbols(p, rules, values))
  # compartments whose sizes rate rules move are parameters of the model (a
  # column of the results each), read by name wherever formulas read them;
  # the species in them keep their amounts, so that their concentrations
  # follow the size (sbml_moving_size_problems() refuses what would not)
  moving <- sbml_moving_compartments(p)
  # compartments whose assignment rules change their sizes: the formula is
  # read wherever the size is
  sized <- intersect(names(rules), names(p$compartments))
  raw_rules <- sbml_assignment_rules(p)
  formula_sized <- sized[vapply(sized, function(cid) !is.null(sbml_varying_size(p, raw_rules, cid)), TRUE)]
  p$formula_sized <- formula_sized
  for (cid in moving) p$parameters[[cid]] <- list(id = cid, value = values[[cid]])
  p$compartments <- p$compartments[setdiff(names(p$compartments), moving)]
  p$moving <- moving
  p$kinds <- id_kinds(p)
  p$rate_ruled <- sbml_rate_rule_variables(p)
  # without species, a model still moves when rules, rate rules or events
  # change its parameters (shown as observables and rule columns)
  if (length(p$species) == 0L && length(p$rate_ruled) == 0L && length(rules) == 0L && length(p$events) == 0L) {
    translation_stop(if (length(ruled_species) > 0L) "a model whose species all follow assignment rules"
                     else "a model without species")
  }
  size_of <- function(compartment, why) {
    v <- values[[compartment]]
    if (is.na(v)) stop(sprintf("compartment '%s' has no size, which %s needs", compartment, why), call. = FALSE)
    if (v <= 0) stop(sprintf("compartment '%s' has size %s, which %s cannot use", compartment, number_text(v), why),
                     call. = FALSE)
    v
  }
  parameter_ids <- names(p$parameters)
  compartment_ids <- names(p$compartments)
  species_ids <- names(p$species)

  # parameters: their values, or the formula of their initial assignment when
  # the rate constants can read it
  parameters <- stats::setNames(vector("list", length(p$parameters)), names(p$parameters))
  missing_values <- character(0)
  # the variables of rules that are refused have their values from those
  ruled_any <- unlist(lapply(p$rules, `[[`, "variable"))
  # (by position: a lookup by name would cost the length of the list each time)
  initial_parameters <- names(p$parameters) %in% names(p$initial)
  missing_at <- rep(NA_character_, length(p$parameters))
  # parameters without an initial assignment take their values all at once
  ids <- vapply(p$parameters, `[[`, "", "id")
  quick <- which(!initial_parameters & !is.na(ids))
  got <- mget(ids[quick], envir = .subset2(values, "env"), ifnotfound = list(NULL))
  known <- !vapply(got, is.null, TRUE)
  quick <- quick[known]
  if (length(quick) > 0L) {
    got <- unlist(got[known], use.names = FALSE)
    parameters[quick] <- as.list(got)
    lacking <- is.na(got) & !ids[quick] %in% ruled_any
    missing_at[quick[lacking]] <- sprintf("parameter '%s' without a value", ids[quick[lacking]])
  }
  for (i in setdiff(seq_along(p$parameters), quick)) {
    x <- p$parameters[[i]]
    f <- if (initial_parameters[i]) p$initial[[x$id]]
    text <- if (is.null(f)) NULL
            else if (formula_draws(f)) {
              sbml_drawn_text(f, p, values) %||%
                translation_stop(sprintf("the initial assignment of '%s' draws from values that are not constant",
                                         x$id))
            }
            else native_constant_text(inline_functions(f, p$functions), p, values)
    if (!is.null(text)) {
      parameters[[i]] <- text
    } else {
      if (is.na(values[[x$id]]) && !x$id %in% ruled_any) {
        missing_at[i] <- sprintf("parameter '%s' without a value", x$id)
      }
      parameters[[i]] <- values[[x$id]]
    }
  }
  missing_values <- missing_at[!is.na(missing_at)]

  # species: initial amounts in molecules
  species <- stats::setNames(vector("list", length(p$species)), names(p$species))
  rounded <- character(0)
  initial_species <- names(p$species) %in% names(p$initial)
  for (i in seq_along(p$species)) {
    s <- p$species[[i]]
    only <- species_in_amounts(p, s)
    f <- if (initial_species[i]) p$initial[[s$id]]
    text <- if (!is.null(f) && formula_draws(f)) {
      # drawn amounts become whole numbers of molecules
      scale <- unit * (if (only) 1 else size_of(s$compartment, sprintf("the concentration of species '%s'", s$id)))
      sbml_drawn_text(f, p, values, scale, whole = TRUE) %||%
        translation_stop(sprintf("the initial assignment of '%s' draws from values that are not constant", s$id))
    } else if (!is.null(f) && only && unit == 1) {
      native_constant_text(inline_functions(f, p$functions), p, values)
    }
    if (!is.null(text)) {
      species[[i]] <- text
      next
    }
    v <- values[[s$id]]
    if (is.na(v)) {
      if (s$id %in% ruled_any) next
      missing_values <- c(missing_values, sprintf("species '%s' without an initial amount or concentration", s$id))
      next
    }
    amount <- unit * (if (only) v else v * size_of(s$compartment, sprintf("the concentration of species '%s'", s$id)))
    if (!is.finite(amount) || amount < 0) {
      stop(sprintf("species '%s' has the initial amount %s; it must be a finite number not below 0",
                   s$id, number_text(amount)), call. = FALSE)
    }
    if (s$id %in% p$rate_ruled) {
      # a continuous variable: its amount as it is
      species[[s$id]] <- number_text(amount)
      next
    }
    whole <- round(amount)
    if (abs(amount - whole) > 1e-9 * max(1, abs(amount))) {
      rounded <- c(rounded, sprintf("%s (%s to %s)", s$id, number_text(amount), number_text(whole)))
    }
    species[[i]] <- whole
  }
  species <- species[!vapply(species, is.null, TRUE)]
  # a value that no element of the file gives (an algebraic rule might; those are refused)
  if (length(missing_values) > 0L) translation_stop(missing_values)
  if (length(rounded) > 0L) {
    warning(sprintf("initial amounts that are not whole numbers of molecules were rounded: %s",
                    paste(rounded, collapse = ", ")), call. = FALSE)
  }

  # the species' meaning in kinetic laws: its number of molecules divided by
  # 'size' (the molecules per unit, times the compartment size for a concentration)
  info <- lapply(p$species, function(s) {
    only <- species_in_amounts(p, s)
    list(only = only, fixed = s$boundary || s$constant,
         size = if (!only && s$compartment %in% moving) moving_size(s$compartment, unit)
                else if (!only && s$compartment %in% formula_sized) times_size(rules[[s$compartment]], unit)
                else unit * (if (only) 1 else size_of(s$compartment, sprintf("the concentration of species '%s'", s$id))))
  })
  names(info) <- species_ids
  info <- by_id(info)

  problems <- character(0)
  # the laws with their local parameters put in
  bulk <- sbml_bulk_laws(p$reactions)
  plain <- sbml_plain_reactions(p, info, values, unit, ruled, bulk$laws, bulk$usable)
  built <- plain
  # the other reactions take the general path, in their order
  general <- which(vapply(plain, is.null, TRUE))
  # custom propensities that are certainly no mass-action laws, all at once
  custom <- sbml_custom_reactions(p, info, values, unit, ruled, general, bulk)
  built[general] <- custom
  general <- general[vapply(custom, is.null, TRUE)]
  if (length(general) > 0L) {
    names_taken <- c(species_ids, parameter_ids, compartment_ids, vapply(p$reactions, `[[`, "", "name"))
    # differences of two mass-action laws, all at once
    reversible <- sbml_reversible_reactions(p, info, values, unit, ruled, general, bulk, names_taken)
    built[general] <- reversible
    general <- general[vapply(reversible, is.null, TRUE)]
  }
  if (length(general) > 0L) {
    used_names <- list2env(stats::setNames(as.list(rep(TRUE, length(names_taken))), names_taken),
                           parent = emptyenv())
  }
  for (i in general) {
    rx <- p$reactions[[i]]
    rx$modifiers <- setdiff(rx$modifiers, ruled)
    built[[i]] <- sbml_reaction(rx, p, info, values, used_names, unit)
    if (is.character(built[[i]])) {
      problems <- c(problems, built[[i]])
      built[i] <- list(NULL)
    }
  }
  reactions <- unlist(built, recursive = FALSE)
  if (is.null(reactions)) reactions <- list()
  if (length(problems) > 0L) {
    translation_stop(problems)
  }

  equations <- vapply(reactions, `[[`, "", "equation")
  names(equations) <- vapply(reactions, `[[`, "", "name")
  rates <- lapply(reactions, `[[`, "rate")
  rates[vapply(rates, is.null, TRUE)] <- list(NA)
  custom <- !vapply(lapply(reactions, `[[`, "propensity"), is.null, TRUE)
  arguments <- list(species = value_vector(species), reactions = equations, rates = rates,
                    parameters = if (length(parameters) > 0L) value_vector(parameters) else NULL,
                    name = if (!is.na(p$name) && nzchar(p$name)) p$name else if (!is.na(p$id)) p$id else NULL,
                    end_time = if (is.na(p$end_time)) NULL else p$end_time)
  if (any(custom)) {
    if (!"propensities" %in% names(formals(vx_model))) {
      stop(sprintf("reactions %s need a custom propensity, which this version of Vexmora2R cannot simulate",
                   paste(sprintf("'%s'", names(equations)[custom]), collapse = ", ")), call. = FALSE)
    }
    arguments$propensities <- stats::setNames(vapply(reactions[custom], `[[`, "", "propensity"),
                                              names(equations)[custom])
  }
  if (length(reactions) == 0L) {
    arguments$reactions <- character(0)
    arguments$rates <- list()
  }
  rate_rules <- sbml_rate_rules(p, info, values)
  if (length(rate_rules) > 0L) arguments$rate_rules <- rate_rules
  events <- sbml_events(p, info, values)
  if (length(events) > 0L) arguments$events <- events
  if (length(rules) > 0L) arguments$observables <- sbml_observables(p, rules, ruled_species, info, values, unit)
  # events that assign nothing are left out: a model without species may be
  # left with nothing that moves
  if (length(species) == 0L && length(rate_rules) == 0L && length(events) == 0L && length(rules) == 0L) {
    translation_stop("a model without species")
  }
  do.call(vx_model, arguments)
}

# The ids of reactions and species references that rules and events read, as
# their values: a reaction's id is its rate (its kinetic law, local
# parameters put in), a species reference's id its stoichiometry (constant:
# rules and events that would change one are refused).
sbml_reaction_symbols <- function(p, rules, values) {
  formulas <- c(lapply(p$rules, `[[`, "math"),
                unlist(lapply(p$events, function(e) c(list(e$trigger, e$delay, e$priority), e$assignments)),
                       recursive = FALSE))
  read <- unique(c(unlist(lapply(formulas, function(f) formula_symbols(inline_functions(f, p$functions))),
                          use.names = FALSE),
                   formula_variables(lapply(p$reactions, `[[`, "law"))))
  read <- setdiff(read, c(names(p$species), names(p$parameters), names(p$compartments), names(rules)))
  out <- list()
  if (length(read) == 0L) return(out)
  for (rx in p$reactions) {
    if (rx$id %in% read && rx$has_law && !anyNA(rx$locals)) {
      law <- substitute_symbols(inline_functions(rx$law, p$functions), as.list(rx$locals))
      out[[rx$id]] <- substitute_symbols(law, rules)
    }
    for (ref in c(rx$reactants, rx$products)) {
      if (!is.na(ref$id) && ref$id %in% read && is.finite(values[ref$id])) out[[ref$id]] <- unname(values[ref$id])
    }
  }
  out
}

# The molecules per unit of concentration in compartment 'cid', whose size a
# rate rule moves: a formula over its name.
moving_size <- function(cid, unit) if (unit == 1) as.name(cid) else call("*", unit, as.name(cid))

size_is_one <- function(size) is.numeric(size) && length(size) == 1L && size == 1

# f times a size (a number, or a formula for a size that changes)
times_size <- function(f, size) if (size_is_one(size)) f else call("*", size, f)

# A list of numbers and texts as one named vector, numbers when all are,
# which vx_model() checks at once rather than one by one.
value_vector <- function(x) {
  number <- vapply(x, function(v) is.numeric(v) && length(v) == 1L, TRUE)
  if (all(number)) return(stats::setNames(as.numeric(unlist(x, use.names = FALSE)), names(x)))
  if (!all(number | vapply(x, function(v) is.character(v) && length(v) == 1L, TRUE))) return(x)
  out <- character(length(x))
  out[number] <- number_texts(as.numeric(unlist(x[number], use.names = FALSE)))
  out[!number] <- unlist(x[!number], use.names = FALSE)
  stats::setNames(out, names(x))
}

# The variables of assignment rules as observables: a species in molecules, as
# the species columns count them, a parameter as its value.
sbml_observables <- function(p, rules, ruled_species, info, values, unit) {
  problems <- character(0)
  out <- character(0)
  for (v in names(rules)) {
    # (the ids of reactions and species references they read put in)
    f <- substitute_symbols(rules[[v]], p$rules_expanded)
    if (v %in% names(ruled_species)) {
      s <- ruled_species[[v]]
      size <- if (!species_in_amounts(p, s) && !s$compartment %in% names(p$compartments)) {
        moving_size(s$compartment, unit)
      } else if (!species_in_amounts(p, s) && s$compartment %in% p$formula_sized) {
        times_size(rules[[s$compartment]], unit)
      } else unit * (if (species_in_amounts(p, s)) 1 else values[[s$compartment]])
      if (is.language(size)) {
        f <- call("*", size, f)
      } else if (is.na(size) || size <= 0) {
        problems <- c(problems, sprintf("compartment '%s' of species '%s' has no usable size", s$compartment, v))
        next
      }
      if (size != 1) f <- call("*", size, f)
    }
    what <- sprintf("the assignment rule for '%s'", v)
    written <- sbml_state_text(f, p, info, values, what)
    if (!is.null(written$problem)) {
      problems <- c(problems, written$problem)
    } else if (!is.null(written$unwritable)) {
      problems <- c(problems, sprintf("%s uses %s, which observables cannot express", what, written$unwritable))
    } else {
      out[[v]] <- written$text
    }
  }
  if (length(problems) > 0L) {
    translation_stop(problems)
  }
  out
}

# The SBML events as vx_event()s: triggers and assignments with species in the
# units of the file (amounts, or concentrations in their compartments) and the
# time as t, with their delays, priorities and flags.  Values computed at the
# trigger time: SBML means this for an event without a delay too, where
# events triggered together all read the state before any of them executes;
# such an event is given a delay of 0 when the model has other events.
sbml_events <- function(p, info, values) {
  species_ids <- names(info)
  problems <- character(0)
  events <- list()
  # parameters no event changes keep their initial values
  assigned <- unlist(lapply(p$events, function(e) names(e$assignments)))
  constant_parameters <- setdiff(names(p$parameters), c(assigned, p$rate_ruled))
  write <- function(f, what) {
    f <- substitute_symbols(inline_functions(f, p$functions), p$rules_expanded)
    compartments <- intersect(formula_symbols(f), names(p$compartments))
    for (cid in compartments) {
      if (is.na(values[[cid]])) {
        problems <<- c(problems, sprintf("compartment '%s' in %s has no size", cid, what))
        return(NULL)
      }
    }
    f <- substitute_symbols(f, as.list(values[compartments]))
    unknown <- setdiff(formula_symbols(f), c(species_ids, names(p$parameters)))
    if (length(unknown) > 0L) {
      problems <<- c(problems, sprintf("%s refers to %s, which is no species, parameter or compartment", what,
                                       paste(sprintf("'%s'", unknown), collapse = ", ")))
      return(NULL)
    }
    scale <- list()
    for (s in intersect(formula_symbols(f), species_ids)) {
      if (!size_is_one(info[[s]]$size)) scale[[s]] <- call("/", as.name(s), info[[s]]$size)
    }
    written <- formula_text(substitute_symbols(f, scale))
    if (!is.null(written$problem)) {
      problems <<- c(problems, sprintf("%s uses %s, which events cannot express", what, written$problem))
      return(NULL)
    }
    written$text
  }
  for (i in seq_along(p$events)) {
    e <- p$events[[i]]
    name <- if (!is.na(e$id)) e$id else sprintf("event%d", i)
    label <- sprintf("the trigger of event '%s'", name)
    if (is.null(e$trigger)) {
      problems <- c(problems, sprintf("event '%s' has no trigger", name))
      next
    }
    trigger <- write(e$trigger, label)
    assignments <- list()
    for (variable in names(e$assignments)) {
      what <- sprintf("the assignment to '%s' of event '%s'", variable, name)
      f <- e$assignments[[variable]]
      if (variable %in% species_ids) {
        # a concentration (or amount in the file's units) becomes molecules
        f <- times_size(f, info[[variable]]$size)
        # a constant amount is rounded as initial amounts are (100000*1.1 is 110000)
        g <- substitute_symbols(inline_functions(f, p$functions), p$rules_expanded)
        needs <- formula_symbols(g)
        if (all(needs %in% c(constant_parameters, names(p$compartments))) && !".sbml_time" %in% formula_calls(g)) {
          v <- tryCatch(evaluate_formula(g, values[needs]), error = function(e) NA_real_)
          if (is.finite(v) && abs(v - round(v)) <= 1e-9 * max(1, abs(v))) f <- round(v)
        }
      } else if (variable %in% names(p$rules_expanded)) {
        problems <- c(problems, sprintf("%s: '%s' follows an assignment rule", what, variable))
        next
      } else if (!(variable %in% names(p$parameters))) {
        problems <- c(problems, sprintf("%s: only species and parameters can be assigned", what))
        next
      }
      # a drawn amount becomes a whole number of molecules
      if (variable %in% species_ids && formula_draws(f)) f <- whole_formula(f)
      assignments[[variable]] <- write(f, what)
    }
    delay <- if (!is.null(e$delay)) write(e$delay, sprintf("the delay of event '%s'", name))
    if (is.null(e$delay) && e$values_from_trigger_time && length(p$events) > 1L) delay <- "0"
    priority <- if (!is.null(e$priority)) write(e$priority, sprintf("the priority of event '%s'", name))
    if ((!is.null(e$delay) && is.null(delay)) || (!is.null(e$priority) && is.null(priority))) next
    if (is.null(trigger) || length(assignments) < length(e$assignments) ||
        any(vapply(assignments, is.null, TRUE))) next
    if (length(assignments) == 0L && !isTRUE(e$terminate)) {
      warning(sprintf("event '%s' assigns nothing and is left out", name), call. = FALSE)
      next
    }
    events[[length(events) + 1L]] <- make_event(trigger, assignments, name, isTRUE(e$terminate), e$initial_value,
                                                delay, priority,
                                                # without a delay the values are those of the execution
                                                is.null(delay) || e$values_from_trigger_time, e$persistent)
  }
  if (length(problems) > 0L) {
    translation_stop(problems)
  }
  events
}

# The text of a constant formula (over numbers, parameters and compartments) in
# the language of rate constants, or NULL when it cannot be written there.
native_constant_text <- function(f, p, values) {
  symbols <- formula_symbols(f)
  if (!all(symbols %in% c(names(p$parameters), names(p$compartments)))) return(NULL)
  sizes <- names(p$compartments)[names(p$compartments) %in% symbols]
  if (anyNA(values[sizes])) return(NULL)
  f <- substitute_symbols(f, as.list(values[sizes]))
  formula_text(f, native = TRUE)$text
}

# One SBML reaction as a list of reaction records (two for a reversible
# mass-action law kf*A - kr*B, none for a reaction that changes nothing), or a
# text saying why it cannot be translated.
sbml_reaction <- function(rx, p, info, values, used_names, unit) {
  label <- sprintf("reaction '%s'", rx$id)
  species_ids <- names(info)
  coefficients <- function(refs) {
    out <- numeric(0)
    for (ref in refs) {
      if (!identical(kind_of(p, ref$species), "species")) {
        stop(sprintf("%s refers to species '%s', which is not declared", label, ref$species), call. = FALSE)
      }
      if (ref$stoichiometry == 0) next
      out[ref$species] <- (if (ref$species %in% names(out)) out[[ref$species]] else 0) + ref$stoichiometry
    }
    out
  }
  reactants <- coefficients(rx$reactants)
  products <- coefficients(rx$products)
  for (m in rx$modifiers) {
    if (!identical(kind_of(p, m), "species")) stop(sprintf("%s has the modifier '%s', which is not declared", label, m), call. = FALSE)
  }
  involved <- union(names(reactants), names(products))
  changing <- involved[!vapply(involved, function(s) info[[s]]$fixed, TRUE)]
  net <- stats::setNames(numeric(length(changing)), changing)
  for (s in intersect(names(products), changing)) net[[s]] <- net[[s]] + products[[s]]
  for (s in intersect(names(reactants), changing)) net[[s]] <- net[[s]] - reactants[[s]]
  net <- net[net != 0]
  if (length(net) == 0L) {
    warning(sprintf("%s changes no population (boundary and constant species are held) and is left out",
                    label), call. = FALSE)
    return(list())
  }

  missing <- names(rx$locals)[is.na(rx$locals)]
  if (length(missing) > 0L) {
    return(sprintf("local parameter '%s' of %s has no value", missing[1L], label))
  }
  # the law in terms of species and global parameters: functions inlined, local
  # parameters (which shadow everything else) and compartment sizes as numbers
  law <- inline_functions(rx$law, p$functions)
  law <- substitute_symbols(law, as.list(rx$locals))
  # the variables of assignment rules as their formulas (local parameters shadow them)
  law <- substitute_symbols(law, p$rules_expanded)
  symbols <- formula_symbols(law)
  compartments <- symbols[kind_of(p, symbols) %in% "compartment"]
  for (cid in compartments) {
    if (is.na(values[[cid]])) return(sprintf("compartment '%s' in the kinetic law of %s has no size", cid, label))
  }
  law <- substitute_symbols(law, as.list(values[compartments]))
  symbols <- formula_symbols(law)
  unknown <- symbols[!kind_of(p, symbols) %in% c("species", "parameter")]
  if (length(unknown) > 0L) {
    return(sprintf("the kinetic law of %s refers to %s, which is no species, parameter or compartment",
                   label, paste(sprintf("'%s'", unknown), collapse = ", ")))
  }

  record <- function(name, lhs, rhs, rate = NULL, propensity = NULL) {
    list(name = name, equation = format_equation(lhs, rhs), rate = rate, propensity = propensity)
  }
  fresh <- function(suffix) {
    candidate <- paste0(rx$name, suffix)
    while (!is.null(used_names[[candidate]])) candidate <- paste0(candidate, "_")
    candidate
  }

  whole <- mass_action_reaction(law, net, info, p, values, unit)
  if (!is.null(whole)) return(list(record(rx$name, whole$lhs, whole$rhs, rate = whole$rate)))
  terms <- difference_terms(law)
  if (!is.null(terms)) {
    forward <- mass_action_reaction(terms[[1L]], net, info, p, values, unit)
    reverse <- mass_action_reaction(terms[[2L]], -net, info, p, values, unit)
    if (!is.null(forward) && !is.null(reverse)) {
      return(list(record(fresh("_forward"), forward$lhs, forward$rhs, rate = forward$rate),
                  record(fresh("_reverse"), reverse$lhs, reverse$rhs, rate = reverse$rate)))
    }
  }

  # a custom propensity: the law with species counted in molecules, in molecules per time
  scale <- list()
  for (s in symbols[kind_of(p, symbols) %in% "species"]) {
    if (!size_is_one(info[[s]]$size)) scale[[s]] <- call("/", as.name(s), info[[s]]$size)
  }
  law <- substitute_symbols(law, scale)
  if (unit != 1) law <- call("*", unit, law)
  written <- formula_text(law)
  if (!is.null(written$problem)) {
    return(sprintf("the kinetic law of %s uses %s, which propensities cannot express", label, written$problem))
  }
  lhs <- as_coefficients(reactants[names(reactants) %in% changing])
  rhs <- as_coefficients(products[names(products) %in% changing])
  list(record(rx$name, lhs, rhs, propensity = written$text))
}

# A law that is a difference, possibly multiplied or divided by other factors
# (cell*(kf*A - kr*B)), as its two terms with the factors carried into both;
# NULL for any other law.
difference_terms <- function(e) {
  if (!is.call(e)) return(NULL)
  op <- as.character(e[[1L]])
  if (op == "(" && length(e) == 2L) return(difference_terms(e[[2L]]))
  if (op == "-" && length(e) == 3L) return(list(e[[2L]], e[[3L]]))
  if (op == "+" && length(e) == 3L) {
    # kf*A + -1*kr*B, -kr*B + kf*A
    right <- negated(e[[3L]])
    if (!is.null(right)) return(list(e[[2L]], right))
    left <- negated(e[[2L]])
    if (!is.null(left)) return(list(e[[3L]], left))
  }
  if (op %in% c("*", "/") && length(e) == 3L) {
    left <- difference_terms(e[[2L]])
    if (!is.null(left)) return(lapply(left, function(t) call(op, t, e[[3L]])))
    if (op == "*") {
      right <- difference_terms(e[[3L]])
      if (!is.null(right)) return(lapply(right, function(t) call(op, e[[2L]], t)))
    }
  }
  NULL
}

# A formula that is a negative number, a negation or a product or quotient with
# one of those as a factor, without its sign (-1*k*B as k*B); NULL for any other.
negated <- function(e) {
  if (is.numeric(e) && length(e) == 1L && !is.na(e) && e < 0) return(-e)
  if (!is.call(e)) return(NULL)
  op <- as.character(e[[1L]])
  if (op == "(" && length(e) == 2L) return(negated(e[[2L]]))
  if (op == "-" && length(e) == 2L) return(e[[2L]])
  if (op %in% c("*", "/") && length(e) == 3L) {
    left <- negated(e[[2L]])
    if (!is.null(left)) return(if (identical(left, 1) && op == "*") e[[3L]] else call(op, left, e[[3L]]))
    right <- negated(e[[3L]])
    if (!is.null(right)) return(if (identical(right, 1)) e[[2L]] else call(op, e[[2L]], right))
  }
  NULL
}

as_coefficients <- function(x) {
  x <- x[x != 0]
  stats::setNames(as.integer(round(x)), names(x))
}

# A law that is a constant times a product over species of s^m, or of the
# falling factorial s*(s-1)*...*(s-m+1) with or without the division by m!,
# with at most three molecules.  Returns list(lhs, rhs, rate) for the
# mass-action reaction with the given net change, or NULL.
mass_action_reaction <- function(law, net, info, p, values, unit = 1) {
  species_ids <- names(info)
  number <- 1
  consts <- list()
  plain <- list()
  shifts <- list()
  # constants mention no species and not the time
  free <- function(e) {
    !any(kind_of(p, formula_symbols(e)) %in% "species") && !".sbml_time" %in% formula_calls(e)
  }
  ok <- TRUE
  add_const <- function(e, power) consts[[length(consts) + 1L]] <<- list(e = e, power = power)
  whole_number <- function(e) is.numeric(e) && length(e) == 1L && is.finite(e) && e == round(e) && e >= 1
  flatten <- function(e, power) {
    if (!ok) return()
    if (is.numeric(e) && length(e) == 1L && is.finite(e)) {
      number <<- number * e^power
    } else if (is.name(e)) {
      s <- as.character(e)
      if (identical(kind_of(p, s), "species")) {
        if (power < 0) ok <<- FALSE else plain[[s]] <<- (plain[[s]] %||% 0L) + 1L
      } else {
        add_const(e, power)
      }
    } else if (is.call(e) && identical(e[[1L]], as.name("(")) && length(e) == 2L) {
      flatten(e[[2L]], power)
    } else if (is.call(e) && identical(e[[1L]], as.name("*")) && length(e) == 3L) {
      flatten(e[[2L]], power)
      flatten(e[[3L]], power)
    } else if (is.call(e) && identical(e[[1L]], as.name("/")) && length(e) == 3L) {
      flatten(e[[2L]], power)
      flatten(e[[3L]], -power)
    } else if (free(e)) {
      add_const(e, power)
    } else if (power > 0 && is.call(e) && identical(e[[1L]], as.name("^")) && length(e) == 3L &&
               is.name(e[[2L]]) && whole_number(e[[3L]])) {
      s <- as.character(e[[2L]])
      plain[[s]] <<- (plain[[s]] %||% 0L) + as.integer(e[[3L]])
    } else if (power > 0 && is.call(e) && identical(e[[1L]], as.name("-")) && length(e) == 3L &&
               is.name(e[[2L]]) && whole_number(e[[3L]])) {
      s <- as.character(e[[2L]])
      shifts[[s]] <<- c(shifts[[s]], as.integer(e[[3L]]))
    } else {
      ok <<- FALSE
    }
  }
  flatten(law, 1)
  number <- number * unit
  if (!ok || !is.finite(number) || number < 0) return(NULL)
  order <- integer(0)
  for (s in union(names(plain), names(shifts))) {
    a <- plain[[s]] %||% 0L
    j <- shifts[[s]] %||% integer(0)
    if (length(j) > 1L) j <- sort.int(j)
    if (length(j) == 0L) {
      m <- a                                   # s^m, read as s*(s-1)*...*(s-m+1)
    } else {
      m <- length(j) + 1L
      if (a != 1L || !identical(j, seq_len(m - 1L))) return(NULL)
      if (!size_is_one(info[[s]]$size)) return(NULL)
    }
    # a size that changes is no constant factor
    if (is.language(info[[s]]$size)) return(NULL)
    # the propensity of m molecules of s is c times the m-subsets of them
    number <- number * factorial(m)
    number <- number / info[[s]]$size^m
    order[[s]] <- m
  }
  if (sum(order) > 3L) return(NULL)
  lhs <- order
  rhs <- order
  for (s in names(net)) rhs[[s]] <- (if (s %in% names(rhs)) rhs[[s]] else 0L) + net[[s]]
  if (any(rhs < 0)) return(NULL)
  rate <- mass_action_rate_text(number, consts, p, values)
  if (is.null(rate)) return(NULL)
  list(lhs = as_coefficients(lhs), rhs = as_coefficients(rhs), rate = rate)
}

# number * product of consts[i]$e ^ consts[i]$power, as a text rate constants read;
# constants they cannot read are evaluated here.
mass_action_rate_text <- function(number, consts, p, values) {
  texts <- lapply(consts, function(k) formula_text(k$e, native = TRUE))
  symbols <- unique(unlist(lapply(consts, function(k) formula_symbols(k$e))))
  # a rate rule's variable changes: it stays a name, and one that starts
  # below 0 makes the law a propensity (a rate constant is never negative)
  ruled <- symbols[symbols %in% p$rate_ruled]
  if (length(ruled) && !isTRUE(all(values[ruled] >= 0))) return(NULL)
  if (any(vapply(texts, function(t) !is.null(t$problem), TRUE)) ||
      !all(kind_of(p, symbols) %in% "parameter")) {
    if (anyNA(values[symbols])) return(NULL)
    for (k in consts) number <- number * evaluate_formula(k$e, values[symbols])^k$power
    if (!is.finite(number) || number < 0) return(NULL)
    consts <- list()
  }
  up <- vapply(consts, function(k) k$power > 0, TRUE)
  wrap <- function(k, limit) {
    t <- formula_text(k$e, native = TRUE)$text
    if (text_precedence(k$e) <= limit) paste0("(", t, ")") else t
  }
  # a factor 1/n with whole n is written as a division at the end: k/2, not 0.5*k
  divisor <- if (number > 0 && number < 1 && any(up)) 1 / number else NA
  if (!is.na(divisor) && abs(divisor - round(divisor)) < 1e-12 * divisor) {
    number <- 1
  } else {
    divisor <- NA
  }
  text <- if (number != 1 || !any(up)) number_text(number) else ""
  for (k in consts[up]) text <- paste0(text, if (nzchar(text)) "*", wrap(k, if (nzchar(text)) 4L else 0L))
  for (k in consts[!up]) text <- paste0(text, "/", wrap(k, 6L))
  if (!is.na(divisor)) text <- paste0(text, "/", number_text(round(divisor)))
  text
}

