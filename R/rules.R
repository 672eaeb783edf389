# Rate rules: parameters and species whose rate of change a formula gives,
# dx/dt = f(species, parameters, t).  They are continuous variables, integrated
# with the state by the hybrid method and by vx_ode().
#
# For the native side a model with rate rules is lowered to one without
# them (rules_host_model()): every parameter with a rule becomes an entry of
# the state after the species (recorded, a column of the results; their
# starting values, which may be negative, go beside in rule_values), and every
# rule a reaction with no reactants, its variable as the only product and
# the rule's formula as its propensity.  The host list names the rule
# variables (rule_variables) so that they stay continuous, unrounded,
# whatever the partition; such a "reaction" changes continuous entries only,
# so it is a fast part of the equations whatever the sign of its formula.

has_rate_rules <- function(model) is.list(model) && length(model$rate_rules) > 0L

# The parameters that follow rate rules, in the model's order.
rule_parameters <- function(model) {
  if (!has_rate_rules(model)) return(character(0))
  model$parameters$name[model$parameters$name %in% names(model$rate_rules)]
}

# The rate_rules argument of vx_model(): texts (or numbers) named by the
# species or parameter they move, each compiled as a propensity is (it may read
# species, parameters and t).  The result: a named character vector in the
# order given, or NULL.
check_rate_rules <- function(rules, sp, pa, drawn_parameters) {
  if (is.null(rules) || length(rules) == 0L) return(NULL)
  if (is.list(rules) && !is.object(rules) &&
      all(vapply(rules, function(v) (is.character(v) || is.numeric(v)) && length(v) == 1L, TRUE))) {
    rules <- vapply(rules, function(v) if (is.numeric(v)) number_text(v) else v, "")
  }
  if (!(is.character(rules) || is.numeric(rules)) || is.object(rules)) {
    stop("'rate_rules' must be a character vector of rates of change named by the species or parameter they move, such as c(k = \"-0.1*k\")",
         call. = FALSE)
  }
  nm <- names(rules)
  if (is.null(nm) || anyNA(nm) || any(!nzchar(nm))) {
    stop("every rate rule needs the name of the species or parameter it moves", call. = FALSE)
  }
  check_unique(nm, "'%s' is given two rate rules")
  known <- c(sp$name, pa$name)
  unknown <- setdiff(nm, known)
  if (length(unknown)) {
    stop(sprintf("a rate rule is given for '%s', which is neither a species nor a parameter of the model%s",
                 unknown[1L], did_you_mean(unknown[1L], known)), call. = FALSE)
  }
  drawn <- intersect(nm, drawn_parameters)
  if (length(drawn)) {
    stop(sprintf("parameter '%s' follows a rate rule and is drawn per realization; give it a fixed starting value",
                 drawn[1L]), call. = FALSE)
  }
  texts <- value_texts(rules, "rate rule of", nm)
  res <- .Call("Vexmora2R_checkModelExpressions", sp$name, sp$value, pa$name, pa$value,
               rep("", length(texts)), texts, PACKAGE = "Vexmora2R")
  if (nzchar(res$where)) {
    if (!identical(res$where, "propensity")) stop("internal error: the model's values no longer compile", call. = FALSE)
    stop(sprintf("rate rule of '%s' (\"%s\")%s", nm[res$index], excerpt(texts[res$index]), res$message),
         call. = FALSE)
  }
  setNames(texts, nm)
}

# The model as the native side reads it: the rule parameters as state entries
# after the species (starting at their values), the other parameters at their
# values (so that no value reads a rule variable's text), mass-action
# reactions whose rate reads a rule parameter as the equivalent propensity,
# and one reaction per rule.
rules_host_model <- function(model) {
  rules <- model$rate_rules
  pa <- model$parameters
  values <- model$parameter_values
  moving <- pa$name %in% names(rules)
  drawn <- pa$name %in% model$draws$parameters
  kept <- pa[!moving, , drop = FALSE]
  fixed <- !drawn[!moving]
  kept$value[fixed] <- number_texts(values[!moving][fixed])
  lowered <- model
  lowered$rate_rules <- NULL
  lowered$parameters <- kept
  lowered$parameter_values <- values[!moving]
  # their starting values go beside (rule_values): they may be negative,
  # which no population is
  lowered$species <- rbind(model$species,
                           data.frame(name = pa$name[moving], value = rep("0", sum(moving)),
                                      stringsAsFactors = FALSE))
  ruled <- pa$name[moving]
  reactions <- as_reactions(model$reactions, model$species$name)
  if (length(ruled)) {
    rates <- reaction_column(reactions, "rate")
    moved <- Filter(function(j) any(expression_names(rates[j]) %in% ruled),
                    which(is.na(reaction_column(reactions, "propensity"))))
    changed <- lapply(moved, function(j) {
      r <- reactions[[j]]
      r$propensity <- mass_action_text(r$rate, r$reactants)
      r$rate <- NA_character_
      r
    })
    if (length(moved)) reactions <- reactions_replace(reactions, moved, changed)
  }
  taken <- reaction_column(reactions, "name")
  rule_reactions <- lapply(names(rules), function(v) {
    name <- rule_reaction_name(v, taken)
    list(name = name, equation = sprintf("0 -> %s", v), rate = NA_character_, reactants = integer(0),
         products = setNames(1L, v), propensity = unname(rules[[v]]))
  })
  lowered$reactions <- c(reactions, rule_reactions)
  lowered
}

rule_reaction_name <- function(variable, taken) {
  name <- sprintf("rate rule for %s", variable)
  k <- 2L
  while (name %in% taken) {
    name <- sprintf("rate rule for %s (%d)", variable, k)
    k <- k + 1L
  }
  name
}

# host_model_list() of a model with rate rules.
rules_host_list <- function(model) {
  lowered <- rules_host_model(model)
  host <- host_model_list(lowered)
  host$rule_variables <- match(names(model$rate_rules), lowered$species$name) - 1L
  # the starting values of the rule parameters (NA: a species, from its text)
  host$rule_values <- unname(model$parameter_values[names(model$rate_rules)])
  host
}

# The refusal of a run that cannot move rule variables continuously.
refuse_rate_rules <- function(model, what) {
  vx_abort(sprintf("rate rules move %s continuously, which %s cannot simulate; use vx_ensemble(method = \"hybrid\") (with continuous = character(0) every species stays discrete and its reactions exact) or vx_ode()",
                   quoted_list(names(model$rate_rules)), what),
           "vx_model_error", call = NULL)
}

print_rate_rules <- function(x) {
  if (!has_rate_rules(x)) return(invisible(NULL))
  cat("\nRate rules:\n")
  cat(sprintf("  %s = %s", pad(sprintf("d%s/dt", names(x$rate_rules))), unname(x$rate_rules)), sep = "\n")
}
