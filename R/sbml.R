# Reaction networks from SBML files, and back.
#
# Reading goes in three steps, so that later kinds of elements can be mapped
# without touching the rest:
#   sbml_parse()        the XML document as plain R values: compartments, species,
#                       parameters, function definitions, initial assignments,
#                       rules, events and reactions, every MathML formula as an R
#                       call (see mathml_expr()); rules are parsed whole;
#   sbml_unsupported()  every element the simulator cannot honour, by id;
#   sbml_build()        the vx_model: initial amounts, parameters, per reaction
#                       either a mass-action rate constant or a custom propensity,
#                       the events (without delays) as vx_event()s and
#                       the variables of assignment rules as observables.
#
# Formulas are held as R language objects built from a small vocabulary: numbers,
# TRUE/FALSE, symbols, the calls + - * / ^, exp, log (natural), log10, sqrt, abs, floor, ceiling, factorial, trigonometric functions,
# comparisons, && || ! xor, min, max, %% %/%, piecewise(value1, condition1, ...,
# otherwise) and markers .sbml_time(), .sbml_delay(), .sbml_rate_of() and
# .sbml_unknown("element") for what has no meaning here.  Calls of function
# definitions keep the definition's id as their head until they are inlined.

sbml_core_ns <- c("2.1" = "http://www.sbml.org/sbml/level2",
                  "2.2" = "http://www.sbml.org/sbml/level2/version2",
                  "2.3" = "http://www.sbml.org/sbml/level2/version3",
                  "2.4" = "http://www.sbml.org/sbml/level2/version4",
                  "2.5" = "http://www.sbml.org/sbml/level2/version5",
                  "3.1" = "http://www.sbml.org/sbml/level3/version1/core",
                  "3.2" = "http://www.sbml.org/sbml/level3/version2/core")
mathml_ns <- "http://www.w3.org/1998/Math/MathML"
# our own annotation, which carries what SBML has no place for (the end time)
vexmora_annotation_ns <- "urn:vexmora2r:run"
sbml_avogadro <- 6.02214179e23

require_xml2 <- function() {
  if (!requireNamespace("xml2", quietly = TRUE)) {
    stop("reading and writing SBML needs the package 'xml2'; install it with install.packages(\"xml2\")",
         call. = FALSE)
  }
}

vx_read_sbml <- function(file, molecules_per_unit = 1) {
  require_xml2()
  file <- check_string(file, "file")
  molecules_per_unit <- check_number(molecules_per_unit, "molecules_per_unit")
  if (molecules_per_unit <= 0) {
    stop(sprintf("'molecules_per_unit' must be greater than 0, not %s", number_text(molecules_per_unit)),
         call. = FALSE)
  }
  if (!file.exists(file) || dir.exists(file)) {
    stop(sprintf("the SBML file '%s' does not exist", file), call. = FALSE)
  }
  doc <- tryCatch(xml2::read_xml(file),
                  error = function(e) {
                    stop(sprintf("cannot read '%s' as XML: %s", file, trimws(conditionMessage(e))),
                         call. = FALSE)
                  })
  parsed <- sbml_parse(doc)
  unsupported <- sbml_unsupported(parsed)
  if (length(unsupported) > 0L) {
    # the laws, rules and events that cannot be translated either are named
    # in the same message, so that one reading lists everything to change
    unsupported <- c(unsupported, sbml_translation_problems(parsed, molecules_per_unit))
    stop(sprintf("the SBML model in '%s' uses what Vexmora2R cannot simulate: %s",
                 basename(file), paste(unsupported, collapse = "; ")), call. = FALSE)
  }
  sbml_build(parsed, molecules_per_unit)
}

# What a translation of the model would refuse, as the items of its message
# (none when it would fail for another reason or succeed).
sbml_translation_problems <- function(parsed, unit) {
  prefix <- "cannot translate the SBML model: "
  message <- tryCatch({
    suppressWarnings(sbml_build(parsed, unit))
    ""
  }, error = function(e) conditionMessage(e))
  if (!startsWith(message, prefix)) return(character(0))
  strsplit(substring(message, nchar(prefix) + 1L), "; ", fixed = TRUE)[[1L]]
}

# ---------------------------------------------------------------------------
# XML access by local names, so that prefixed and default namespaces both work

xml_kids <- function(node, names = NULL) {
  if (is.null(node)) return(list())
  kids <- xml2::xml_children(node)
  if (!is.null(names)) kids <- kids[xml2::xml_name(kids) %in% names]
  lapply(seq_along(kids), function(i) kids[[i]])
}

xml_kid <- function(node, name) {
  kids <- xml_kids(node, name)
  if (length(kids) > 0L) kids[[1L]] else NULL
}

# the elements of a listOf... container of the model or a reaction
list_items <- function(node, container, item) xml_kids(xml_kid(node, container), item)

xml_value <- function(node, name) {
  v <- xml2::xml_attr(node, name)
  if (is.na(v)) NA_character_ else trimws(v)
}

xml_number <- function(node, name, what) {
  v <- xml_value(node, name)
  if (is.na(v)) return(NA_real_)
  x <- suppressWarnings(as.numeric(v))
  if (is.na(x) && !grepl("^[-+]?(NaN|nan)$", v)) {
    stop(sprintf("%s: the %s \"%s\" is not a number", what, name, v), call. = FALSE)
  }
  x
}

xml_flag <- function(node, name, default) {
  v <- xml_value(node, name)
  if (is.na(v)) return(default)
  v %in% c("true", "1")
}

element_label <- function(kind, id, position) {
  if (is.na(id) || !nzchar(id)) sprintf("%s number %d", kind, position) else sprintf("%s '%s'", kind, id)
}

# ---------------------------------------------------------------------------
# MathML to R calls

mathml_formula <- function(math, what) {
  if (is.null(math)) return(NULL)
  kids <- xml_kids(math)
  if (length(kids) != 1L) {
    stop(sprintf("%s: the <math> element must hold exactly one formula", what), call. = FALSE)
  }
  mathml_expr(kids[[1L]], what)
}

mathml_constants <- list(true = TRUE, false = FALSE, pi = pi, exponentiale = exp(1),
                         infinity = Inf, notanumber = NaN)
mathml_unary <- c(exp = "exp", abs = "abs", floor = "floor", ceiling = "ceiling",
                  factorial = "factorial", not = "!",
                  sin = "sin", cos = "cos", tan = "tan", arcsin = "asin", arccos = "acos",
                  arctan = "atan", sinh = "sinh", cosh = "cosh", tanh = "tanh",
                  arcsinh = "asinh", arccosh = "acosh", arctanh = "atanh")
mathml_binary <- c(divide = "/", power = "^", rem = "%%", quotient = "%/%")
mathml_folded <- c(plus = "+", times = "*", and = "&&", or = "||", xor = "xor")
mathml_relations <- c(eq = "==", neq = "!=", gt = ">", lt = "<", geq = ">=", leq = "<=")
mathml_qualifiers <- c("bvar", "degree", "logbase", "domainofapplication")

mathml_expr <- function(node, what) {
  name <- xml2::xml_name(node)
  if (name %in% names(mathml_constants)) return(mathml_constants[[name]])
  switch(name,
         cn = mathml_number(node, what),
         ci = as.name(trimws(xml2::xml_text(node))),
         csymbol = mathml_csymbol(node),
         semantics = {
           kids <- xml_kids(node)
           if (length(kids) == 0L) return(call(".sbml_unknown", "semantics"))
           mathml_expr(kids[[1L]], what)
         },
         apply = mathml_apply(node, what),
         piecewise = mathml_piecewise(node, what),
         call(".sbml_unknown", name))
}

mathml_number <- function(node, what) {
  parts <- trimws(vapply(xml2::xml_find_all(node, "./text()"), xml2::xml_text, ""))
  parts <- parts[nzchar(parts)]
  type <- xml_value(node, "type")
  if (is.na(type)) type <- "real"
  numbers <- suppressWarnings(as.numeric(parts))
  bad <- length(parts) == 0L || anyNA(numbers) && !all(grepl("^[-+]?(NaN|INF|inf|Inf)$", parts))
  need <- if (type %in% c("e-notation", "rational")) 2L else 1L
  if (bad || length(numbers) != need) {
    stop(sprintf("%s: cannot read the MathML number \"%s\"", what,
                 trimws(xml2::xml_text(node))), call. = FALSE)
  }
  switch(type,
         "e-notation" = numbers[1L] * 10^numbers[2L],
         rational = numbers[1L] / numbers[2L],
         numbers[1L])
}

mathml_csymbol <- function(node) {
  url <- xml_value(node, "definitionURL")
  if (is.na(url)) return(call(".sbml_unknown", "csymbol without definitionURL"))
  switch(sub("^.*/", "", url),
         time = call(".sbml_time"),
         avogadro = sbml_avogadro,
         delay = as.name(".sbml_delay"),
         rateOf = as.name(".sbml_rate_of"),
         call(".sbml_unknown", paste0("csymbol ", url)))
}

mathml_apply <- function(node, what) {
  kids <- xml_kids(node)
  if (length(kids) == 0L) return(call(".sbml_unknown", "empty apply"))
  head <- kids[[1L]]
  op <- xml2::xml_name(head)
  rest <- kids[-1L]
  arg_nodes <- rest[!vapply(rest, xml2::xml_name, "") %in% mathml_qualifiers]
  args <- lapply(arg_nodes, mathml_expr, what = what)
  qualifier <- function(name) {
    q <- xml_kid(node, name)
    if (is.null(q)) NULL else mathml_formula(q, what)
  }
  n <- length(args)
  fold <- function(f, args) Reduce(function(a, b) call(f, a, b), args)
  if (op %in% names(mathml_folded)) {
    f <- mathml_folded[[op]]
    if (n == 0L) {
      return(switch(op, plus = 0, times = 1, and = TRUE, or = FALSE, xor = FALSE,
                    call(".sbml_unknown", paste0(op, " without arguments"))))
    }
    return(if (n == 1L) args[[1L]] else fold(f, args))
  }
  if (op %in% c("min", "max")) {
    if (n == 0L) return(call(".sbml_unknown", paste0(op, " without arguments")))
    return(if (n == 1L) args[[1L]] else as.call(c(list(as.name(op)), args)))
  }
  if (op %in% names(mathml_relations)) {
    if (n < 2L) return(call(".sbml_unknown", paste0(op, " with fewer than two arguments")))
    f <- mathml_relations[[op]]
    pairs <- lapply(seq_len(n - 1L), function(i) call(f, args[[i]], args[[i + 1L]]))
    return(fold("&&", pairs))
  }
  arity <- function(k) if (n != k) call(".sbml_unknown", sprintf("%s with %d arguments", op, n))
  if (op %in% names(mathml_unary)) return(arity(1L) %||% call(mathml_unary[[op]], args[[1L]]))
  if (op %in% names(mathml_binary)) return(arity(2L) %||% call(mathml_binary[[op]], args[[1L]], args[[2L]]))
  switch(op,
         minus = {
           if (n == 1L) call("-", args[[1L]])
           else arity(2L) %||% call("-", args[[1L]], args[[2L]])
         },
         ln = arity(1L) %||% call("log", args[[1L]]),
         log = {
           base <- qualifier("logbase") %||% 10
           arity(1L) %||% if (identical(base, 10)) call("log10", args[[1L]])
                           else call("/", call("log", args[[1L]]), call("log", base))
         },
         root = {
           degree <- qualifier("degree") %||% 2
           if (!is.null(arity(1L))) arity(1L)
           else if (identical(degree, 2)) call("sqrt", args[[1L]])
           else call("^", args[[1L]], call("/", 1, degree))
         },
         implies = arity(2L) %||% call("||", call("!", args[[1L]]), args[[2L]]),
         ci = as.call(c(list(as.name(trimws(xml2::xml_text(head)))), args)),
         csymbol = {
           f <- mathml_csymbol(head)
           if (is.name(f)) as.call(c(list(f), args)) else call(".sbml_unknown", "csymbol applied")
         },
         call(".sbml_unknown", op))
}

mathml_piecewise <- function(node, what) {
  args <- list()
  for (piece in xml_kids(node, "piece")) {
    parts <- xml_kids(piece)
    if (length(parts) != 2L) return(call(".sbml_unknown", "piece without value and condition"))
    args <- c(args, list(mathml_expr(parts[[1L]], what), mathml_expr(parts[[2L]], what)))
  }
  otherwise <- xml_kid(node, "otherwise")
  if (!is.null(otherwise)) {
    parts <- xml_kids(otherwise)
    if (length(parts) != 1L) return(call(".sbml_unknown", "otherwise without one value"))
    args <- c(args, list(mathml_expr(parts[[1L]], what)))
  }
  as.call(c(list(as.name("piecewise")), args))
}

# the names of the markers and heads of calls in a formula
formula_calls <- function(e) {
  if (!is.call(e)) return(character(0))
  head <- e[[1L]]
  own <- if (is.name(head)) as.character(head) else character(0)
  unknown <- if (identical(own, ".sbml_unknown")) paste0(".sbml_unknown:", e[[2L]]) else character(0)
  unique(c(own, unknown, unlist(lapply(as.list(e)[-1L], formula_calls))))
}

formula_symbols <- function(e) {
  if (is.name(e)) return(as.character(e))
  if (!is.call(e)) return(character(0))
  unique(unlist(lapply(as.list(e)[-1L], formula_symbols)))
}

# replaces symbols by values or formulas; heads of calls stay
substitute_symbols <- function(e, map) {
  if (length(map) == 0L) return(e)
  if (is.name(e)) {
    name <- as.character(e)
    return(if (name %in% names(map)) map[[name]] else e)
  }
  if (!is.call(e)) return(e)
  parts <- as.list(e)
  parts[-1L] <- lapply(parts[-1L], substitute_symbols, map = map)
  as.call(parts)
}

# replaces the calls of function definitions by their bodies
inline_functions <- function(e, functions, depth = 0L) {
  if (!is.call(e)) return(e)
  if (depth > 100L) stop("function definitions call each other without end", call. = FALSE)
  parts <- as.list(e)
  parts[-1L] <- lapply(parts[-1L], inline_functions, functions = functions, depth = depth)
  head <- if (is.name(parts[[1L]])) as.character(parts[[1L]]) else ""
  if (!head %in% names(functions)) return(as.call(parts))
  f <- functions[[head]]
  args <- parts[-1L]
  if (length(args) != length(f$arguments)) {
    stop(sprintf("function '%s' takes %d arguments but is called with %d",
                 head, length(f$arguments), length(args)), call. = FALSE)
  }
  body <- substitute_symbols(f$body, stats::setNames(args, f$arguments))
  inline_functions(body, functions, depth + 1L)
}

# ---------------------------------------------------------------------------
# The document as plain R values

sbml_parse <- function(doc) {
  root <- xml2::xml_root(doc)
  if (xml2::xml_name(root) != "sbml") {
    stop(sprintf("this is not an SBML file: its root element is <%s>, not <sbml>", xml2::xml_name(root)),
         call. = FALSE)
  }
  level <- xml_value(root, "level")
  version <- xml_value(root, "version")
  key <- paste(level, version, sep = ".")
  if (!key %in% names(sbml_core_ns)) {
    stop(sprintf("SBML Level %s Version %s is not supported; Level 2 (Versions 1 to 5) and Level 3 (Versions 1 and 2) are",
                 level, version), call. = FALSE)
  }
  attrs <- xml2::xml_attrs(root, xml2::xml_ns(doc))
  required <- names(attrs)[grepl("(^|:)required$", names(attrs)) & attrs == "true"]
  model <- xml_kid(root, "model")
  if (is.null(model)) stop("the SBML file holds no <model>", call. = FALSE)
  what <- function(kind, id) sprintf("%s '%s'", kind, id)

  functions <- list()
  for (f in list_items(model, "listOfFunctionDefinitions", "functionDefinition")) {
    id <- xml_value(f, "id")
    lambda <- xml_kid(xml_kid(f, "math"), "lambda")
    if (is.null(lambda)) {
      semantics <- xml_kid(xml_kid(f, "math"), "semantics")
      lambda <- xml_kid(semantics, "lambda")
    }
    if (is.null(lambda)) stop(sprintf("function definition '%s' holds no <lambda>", id), call. = FALSE)
    bvars <- xml_kids(lambda, "bvar")
    body <- xml_kids(lambda)[!xml2::xml_name(xml2::xml_children(lambda)) %in% "bvar"]
    if (length(body) != 1L) stop(sprintf("function definition '%s' has no single body", id), call. = FALSE)
    functions[[id]] <- list(
      arguments = vapply(bvars, function(b) trimws(xml2::xml_text(xml_kid(b, "ci"))), ""),
      body = mathml_expr(body[[1L]], what("function definition", id)))
  }

  compartments <- lapply(list_items(model, "listOfCompartments", "compartment"), function(c) {
    id <- xml_value(c, "id")
    size <- xml_number(c, "size", what("compartment", id))
    if (is.na(size)) size <- xml_number(c, "volume", what("compartment", id))
    dims <- xml_number(c, "spatialDimensions", what("compartment", id))
    list(id = id, size = size, dimensions = if (is.na(dims)) 3 else dims)
  })
  names(compartments) <- vapply(compartments, `[[`, "", "id")

  species <- lapply(list_items(model, "listOfSpecies", "species"), function(s) {
    id <- xml_value(s, "id")
    w <- what("species", id)
    list(id = id, compartment = xml_value(s, "compartment"),
         amount = xml_number(s, "initialAmount", w),
         concentration = xml_number(s, "initialConcentration", w),
         only_substance = xml_flag(s, "hasOnlySubstanceUnits", FALSE),
         boundary = xml_flag(s, "boundaryCondition", FALSE),
         constant = xml_flag(s, "constant", FALSE),
         conversion_factor = xml_value(s, "conversionFactor"))
  })
  names(species) <- vapply(species, `[[`, "", "id")

  parameters <- lapply(list_items(model, "listOfParameters", "parameter"), function(p) {
    id <- xml_value(p, "id")
    list(id = id, value = xml_number(p, "value", what("parameter", id)))
  })
  names(parameters) <- vapply(parameters, `[[`, "", "id")

  initial <- list()
  for (a in list_items(model, "listOfInitialAssignments", "initialAssignment")) {
    symbol <- xml_value(a, "symbol")
    initial[[symbol]] <- mathml_formula(xml_kid(a, "math"), what("initial assignment of", symbol))
  }

  rules <- lapply(xml_kids(xml_kid(model, "listOfRules")), function(r) {
    variable <- xml_value(r, "variable")
    list(kind = xml2::xml_name(r), variable = variable, id = xml_value(r, "id"),
         math = mathml_formula(xml_kid(r, "math"), sprintf("rule for '%s'", variable)))
  })
  events <- lapply(list_items(model, "listOfEvents", "event"), sbml_parse_event)

  reactions <- lapply(list_items(model, "listOfReactions", "reaction"), sbml_parse_reaction)

  annotation <- xml2::xml_find_first(model, sprintf(
    "./*[local-name()='annotation']/*[local-name()='run' and namespace-uri()='%s']", vexmora_annotation_ns))
  end_time <- if (inherits(annotation, "xml_missing")) NA_real_ else xml_number(annotation, "end_time", "annotation")

  list(level = as.integer(level), version = as.integer(version),
       id = xml_value(model, "id"), name = xml_value(model, "name"),
       required_packages = sub(":required$", "", required),
       conversion_factor = xml_value(model, "conversionFactor"),
       functions = functions, compartments = compartments, species = species,
       parameters = parameters, initial = initial, rules = rules, events = events,
       reactions = reactions, end_time = end_time)
}

# An event as plain values: trigger formula with its initialValue and
# persistent flags (SBML Level 2 triggers behave as initialValue true and
# persistent true), delay and priority presence, and assignments by variable.
sbml_parse_event <- function(e) {
  id <- xml_value(e, "id")
  w <- sprintf("event '%s'", id)
  trigger <- xml_kid(e, "trigger")
  assignments <- list()
  for (a in list_items(e, "listOfEventAssignments", "eventAssignment")) {
    variable <- xml_value(a, "variable")
    assignments[[variable]] <- mathml_formula(xml_kid(a, "math"), sprintf("%s, assignment to '%s'", w, variable))
  }
  list(id = id, name = xml_value(e, "name"),
       trigger = if (is.null(trigger)) NULL else mathml_formula(xml_kid(trigger, "math"), w),
       initial_value = if (is.null(trigger)) TRUE else xml_flag(trigger, "initialValue", TRUE),
       persistent = if (is.null(trigger)) TRUE else xml_flag(trigger, "persistent", TRUE),
       delay = !is.null(xml_kid(e, "delay")), priority = !is.null(xml_kid(e, "priority")),
       values_from_trigger_time = xml_flag(e, "useValuesFromTriggerTime", TRUE),
       assignments = assignments)
}

sbml_parse_reaction <- function(r) {
  id <- xml_value(r, "id")
  w <- sprintf("reaction '%s'", id)
  references <- function(container, modifiers = FALSE) {
    lapply(list_items(r, container, if (modifiers) "modifierSpeciesReference" else "speciesReference"),
           function(s) {
             stoichiometry <- if (modifiers) NA_real_ else xml_number(s, "stoichiometry", w)
             list(species = xml_value(s, "species"),
                  stoichiometry = if (is.na(stoichiometry)) 1 else stoichiometry,
                  math = !is.null(xml_kid(s, "stoichiometryMath")))
           })
  }
  law <- xml_kid(r, "kineticLaw")
  locals <- c(list_items(law, "listOfParameters", "parameter"),
              list_items(law, "listOfLocalParameters", "localParameter"))
  local_values <- vapply(locals, function(p) {
    xml_number(p, "value", sprintf("%s, local parameter '%s'", w, xml_value(p, "id")))
  }, 0)
  names(local_values) <- vapply(locals, xml_value, "", name = "id")
  own <- xml2::xml_find_first(r, sprintf(
    "./*[local-name()='annotation']/*[local-name()='reaction' and namespace-uri()='%s']", vexmora_annotation_ns))
  list(id = id, name = if (inherits(own, "xml_missing")) id else xml2::xml_attr(own, "name"),
       reversible = xml_flag(r, "reversible", TRUE), fast = xml_flag(r, "fast", FALSE),
       reactants = references("listOfReactants"), products = references("listOfProducts"),
       modifiers = vapply(references("listOfModifiers", TRUE), `[[`, "", "species"),
       law = if (is.null(law)) NULL else mathml_formula(xml_kid(law, "math"), w),
       has_law = !is.null(law) && !is.null(xml_kid(law, "math")),
       locals = local_values)
}

# ---------------------------------------------------------------------------
# What cannot be simulated, each element named

sbml_unsupported <- function(p) {
  out <- character(0)
  for (pkg in p$required_packages) out <- c(out, sprintf("required package '%s'", pkg))
  for (i in seq_along(p$rules)) {
    r <- p$rules[[i]]
    if (identical(r$kind, "assignmentRule") && !is.na(r$variable)) next
    kind <- switch(r$kind, assignmentRule = "assignment rule", rateRule = "rate rule",
                   algebraicRule = "algebraic rule", r$kind)
    out <- c(out, if (!is.na(r$variable)) sprintf("%s for '%s'", kind, r$variable)
                  else element_label(kind, r$id, i))
  }
  out <- c(out, sbml_rule_problems(p))
  t_taken <- "t" %in% c(names(p$species), names(p$parameters))
  for (i in seq_along(p$events)) {
    e <- p$events[[i]]
    label <- element_label("event", e$id, i)
    if (e$delay) out <- c(out, paste0(label, " with a delay"))
    if (e$priority) out <- c(out, paste0(label, " with a priority"))
    # events read the time as t, as propensities do
    if (!t_taken) next
    parts <- c(list(e$trigger), e$assignments)
    where <- c("the trigger", sprintf("the assignment to '%s'", names(e$assignments)))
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
  for (rx in p$reactions) {
    label <- sprintf("reaction '%s'", rx$id)
    if (rx$fast) out <- c(out, sprintf("fast %s", label))
    for (ref in c(rx$reactants, rx$products)) {
      if (ref$math) {
        out <- c(out, sprintf("stoichiometry math of '%s' in %s", ref$species, label))
      } else if (!is.finite(ref$stoichiometry) || ref$stoichiometry != round(ref$stoichiometry) ||
                 ref$stoichiometry < 0) {
        out <- c(out, sprintf("stoichiometry %s of '%s' in %s (only whole, non-negative ones)",
                              format(ref$stoichiometry), ref$species, label))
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
  for (symbol in names(p$initial)) {
    calls <- formula_calls(inline_functions(p$initial[[symbol]], p$functions))
    bad <- intersect(calls, c(".sbml_delay", ".sbml_time", ".sbml_rate_of", ".sbml_unknown"))
    if (length(bad) > 0L) out <- c(out, sprintf("initial assignment of '%s' that cannot be evaluated at the start", symbol))
  }
  out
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
      if (ref$stoichiometry != 0 && !ref$species %in% names(out)) out[[ref$species]] <- rx$id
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
      out <- c(out, sprintf("assignment rule for compartment '%s'", v))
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
    if (info[[s]]$size != 1) scale[[s]] <- call("/", as.name(s), info[[s]]$size)
  }
  list(text = formula_text(substitute_symbols(f, scale))$text,
       unwritable = formula_text(substitute_symbols(f, scale))$problem)
}

# ---------------------------------------------------------------------------
# Numbers in R: evaluation of formulas whose symbols have values

formula_functions <- list(
  `+` = `+`, `-` = `-`, `*` = `*`, `/` = `/`, `^` = `^`, `(` = `(`, `%%` = `%%`, `%/%` = `%/%`,
  exp = exp, log = log, log10 = log10, sqrt = sqrt, abs = abs, floor = floor, ceiling = ceiling,
  factorial = factorial, sin = sin, cos = cos, tan = tan, asin = asin, acos = acos, atan = atan,
  sinh = sinh, cosh = cosh, tanh = tanh, asinh = asinh, acosh = acosh, atanh = atanh,
  `==` = `==`, `!=` = `!=`, `<` = `<`, `>` = `>`, `<=` = `<=`, `>=` = `>=`,
  `&&` = function(a, b) as.logical(a) && as.logical(b),
  `||` = function(a, b) as.logical(a) || as.logical(b),
  `!` = function(a) !as.logical(a), xor = function(a, b) xor(as.logical(a), as.logical(b)),
  min = function(...) min(...), max = function(...) max(...), pow = `^`,
  hill = function(x, K, n) x^n / (K^n + x^n), mm = function(x, K) x / (K + x),
  piecewise = function(...) {
    n <- ...length()
    i <- 1L
    while (i < n) {
      if (isTRUE(as.logical(...elt(i + 1L)))) return(...elt(i))
      i <- i + 2L
    }
    if (i == n) ...elt(n) else NaN
  })

evaluate_formula <- function(e, values) {
  env <- list2env(c(formula_functions, as.list(values)), parent = emptyenv())
  as.numeric(eval(e, env))
}

# ---------------------------------------------------------------------------
# Formulas as texts

# Precedence of the operators when written: looser operators bind less.
text_precedence <- function(e) {
  if (is.numeric(e) && length(e) == 1L && !is.na(e) && e < 0) return(5L)  # a sign
  if (!is.call(e)) return(10L)
  op <- as.character(e[[1L]])
  if (op == "(" && length(e) == 2L) return(text_precedence(e[[2L]]))
  if (length(e) == 2L && op %in% c("-", "!")) return(5L)
  switch(op, `||` = 1L, `&&` = 2L, `==` = , `!=` = , `<` = , `>` = , `<=` = , `>=` = 3L,
         `+` = , `-` = 4L, `*` = , `/` = , `%%` = 6L, `^` = 8L, 10L)
}

# Writes a formula in the package's expression language.  'native' restricts it
# to what the rate constants of mass-action reactions understand.  Returns
# list(text, problem): problem is NULL, or names the part that cannot be written.
formula_text <- function(e, native = FALSE) {
  problem <- NULL
  walk <- function(e) {
    if (is.logical(e) && length(e) == 1L && !is.na(e)) {
      if (native) problem <<- "a truth value"
      return(if (e) "1" else "0")
    }
    if (is.numeric(e) && length(e) == 1L) {
      if (!is.finite(e)) {
        problem <<- format(e)
        return("?")
      }
      # rate constants read a sign as part of the number; parenthesised there
      return(if (native && e < 0) paste0("(", number_text(e), ")") else number_text(e))
    }
    if (is.name(e)) return(as.character(e))
    if (!is.call(e)) {
      problem <<- "an unknown part"
      return("?")
    }
    op <- as.character(e[[1L]])
    args <- as.list(e)[-1L]
    p <- text_precedence(e)
    wrap <- function(a, tighter) {
      txt <- walk(a)
      q <- text_precedence(a)
      if (native && q == 5L) q <- 10L  # signs come parenthesised already
      # comparisons inside comparisons, and signs inside other operations, are
      # parenthesised whatever their kind
      if (q < p || ((tighter || p == 3L) && q <= p) || (q == 5L && p %in% c(4L, 6L, 8L))) {
        paste0("(", txt, ")")
      } else {
        txt
      }
    }
    if (op == "(") return(walk(args[[1L]]))
    if (op == ".sbml_time" && length(args) == 0L) {
      if (native) problem <<- "the time"
      return("t")
    }
    if (op == "piecewise" && !native) {
      if (length(args) %% 2L == 0L) {
        problem <<- "a piecewise without otherwise"
        return("?")
      }
      return(walk(piecewise_arithmetic(args)))
    }
    if (length(args) == 1L && op %in% c("-", "!")) {
      if (native) {
        if (op == "!") problem <<- "'!'"
        return(paste0("(0-", wrap(args[[1L]], TRUE), ")"))
      }
      return(paste0(op, wrap(args[[1L]], TRUE)))
    }
    infix <- c("+", "-", "*", "/", "^", "%%", "==", "!=", "<", ">", "<=", ">=", "&&", "||")
    if (op %in% infix && length(args) == 2L) {
      if (native && !op %in% c("+", "-", "*", "/", "^", "%%")) problem <<- sprintf("'%s'", op)
      symbol <- op
      # powers are parenthesised on both sides, so that no reader's associativity matters
      left <- wrap(args[[1L]], op == "^")
      right <- wrap(args[[2L]], TRUE)
      sep <- if (op %in% c("+", "-", "*", "/", "^", "%%")) "" else " "
      if (native) sep <- ""
      return(paste0(left, sep, symbol, sep, right))
    }
    known <- if (native) c("exp", "min", "max") else
      c("exp", "log", "log10", "sqrt", "abs", "floor", "ceiling", "min", "max", "pow", "hill", "mm")
    if (!op %in% known) {
      problem <<- sprintf("'%s'", sub("^\\.sbml_", "", op))
      return("?")
    }
    if (native && op %in% c("min", "max") && length(args) > 2L) {
      return(walk(Reduce(function(a, b) call(op, a, b), args)))
    }
    paste0(op, "(", paste(vapply(args, walk, ""), collapse = ", "), ")")
  }
  txt <- walk(e)
  list(text = if (is.null(problem)) txt else NULL, problem = problem)
}

# piecewise(v1, c1, v2, c2, ..., otherwise) as c1*v1 + (1-c1)*(c2*v2 + ...),
# conditions being 1 or 0 in propensities
piecewise_arithmetic <- function(args) {
  n <- length(args)
  result <- args[[n]]
  for (i in rev(seq_len((n - 1L) %/% 2L))) {
    value <- args[[2L * i - 1L]]
    condition <- args[[2L * i]]
    result <- call("+", call("*", condition, value), call("*", call("-", 1, condition), result))
  }
  result
}

# ---------------------------------------------------------------------------
# The model

# The values of compartments, parameters and species (as their symbols mean in
# formulas: concentrations unless the species has only substance units) at the
# start, with the initial assignments applied.  Missing values are NA.
sbml_initial_values <- function(p) {
  formulas <- list()
  for (c in p$compartments) formulas[[c$id]] <- c$size
  for (x in p$parameters) formulas[[x$id]] <- x$value
  for (s in p$species) {
    V <- as.name(s$compartment)
    only <- species_in_amounts(p, s)
    formulas[[s$id]] <- if (!is.na(s$amount)) {
      if (only) s$amount else call("/", s$amount, V)
    } else if (!is.na(s$concentration)) {
      if (only) call("*", s$concentration, V) else s$concentration
    } else NA_real_
  }
  for (symbol in names(p$initial)) {
    if (!symbol %in% names(formulas)) {
      stop(sprintf("initial assignment to '%s', which is no compartment, species or parameter", symbol),
           call. = FALSE)
    }
    formulas[[symbol]] <- inline_functions(p$initial[[symbol]], p$functions)
  }
  # a variable of an assignment rule follows its formula from the start
  rules <- sbml_assignment_rules(p)
  for (v in intersect(names(rules), names(formulas))) formulas[[v]] <- rules[[v]]
  values <- stats::setNames(rep(NA_real_, length(formulas)), names(formulas))
  pending <- names(formulas)
  repeat {
    progress <- FALSE
    for (id in pending) {
      f <- formulas[[id]]
      needs <- formula_symbols(f)
      if (!all(needs %in% names(values)) || anyNA(values[needs])) next
      if (is.numeric(f) && is.na(f)) next
      values[[id]] <- tryCatch(evaluate_formula(f, values[needs]),
                               error = function(e) {
                                 stop(sprintf("cannot evaluate the initial value of '%s': %s",
                                              id, conditionMessage(e)), call. = FALSE)
                               })
      pending <- setdiff(pending, id)
      progress <- TRUE
    }
    if (!progress) break
  }
  values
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
  values <- sbml_initial_values(p)
  # the variables of assignment rules are no species or parameters of the
  # network: laws and events read their formulas, the results show them as
  # observables after the species
  rules <- sbml_expanded_rules(sbml_assignment_rules(p))
  ruled <- names(rules)
  ruled_species <- p$species[intersect(ruled, names(p$species))]
  p$parameters <- p$parameters[setdiff(names(p$parameters), ruled)]
  p$species <- p$species[setdiff(names(p$species), ruled)]
  p$rules_expanded <- rules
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
  parameters <- list()
  for (x in p$parameters) {
    f <- p$initial[[x$id]]
    text <- if (!is.null(f)) native_constant_text(inline_functions(f, p$functions), p, values) else NULL
    if (!is.null(text)) {
      parameters[[x$id]] <- text
    } else {
      if (is.na(values[[x$id]])) stop(sprintf("parameter '%s' has no value", x$id), call. = FALSE)
      parameters[[x$id]] <- values[[x$id]]
    }
  }

  # species: initial amounts in molecules
  species <- list()
  rounded <- character(0)
  for (s in p$species) {
    only <- species_in_amounts(p, s)
    f <- p$initial[[s$id]]
    text <- if (!is.null(f) && only && unit == 1) {
      native_constant_text(inline_functions(f, p$functions), p, values)
    }
    if (!is.null(text)) {
      species[[s$id]] <- text
      next
    }
    v <- values[[s$id]]
    if (is.na(v)) stop(sprintf("species '%s' has no initial amount or concentration", s$id), call. = FALSE)
    amount <- unit * (if (only) v else v * size_of(s$compartment, sprintf("the concentration of species '%s'", s$id)))
    if (!is.finite(amount) || amount < 0) {
      stop(sprintf("species '%s' has the initial amount %s; it must be a finite number not below 0",
                   s$id, number_text(amount)), call. = FALSE)
    }
    whole <- round(amount)
    if (abs(amount - whole) > 1e-9 * max(1, abs(amount))) {
      rounded <- c(rounded, sprintf("%s (%s to %s)", s$id, number_text(amount), number_text(whole)))
    }
    species[[s$id]] <- whole
  }
  if (length(rounded) > 0L) {
    warning(sprintf("initial amounts that are not whole numbers of molecules were rounded: %s",
                    paste(rounded, collapse = ", ")), call. = FALSE)
  }

  # the species' meaning in kinetic laws: its number of molecules divided by
  # 'size' (the molecules per unit, times the compartment size for a concentration)
  info <- lapply(p$species, function(s) {
    only <- species_in_amounts(p, s)
    list(only = only, fixed = s$boundary || s$constant,
         size = unit * (if (only) 1 else size_of(s$compartment, sprintf("the concentration of species '%s'", s$id))))
  })
  names(info) <- species_ids

  reactions <- list()
  problems <- character(0)
  used_names <- c(species_ids, parameter_ids, compartment_ids, vapply(p$reactions, `[[`, "", "name"))
  for (rx in p$reactions) {
    rx$modifiers <- setdiff(rx$modifiers, ruled)
    built <- sbml_reaction(rx, p, info, values, used_names, unit)
    if (is.character(built)) {
      problems <- c(problems, built)
    } else {
      reactions <- c(reactions, built)
    }
  }
  if (length(problems) > 0L) {
    stop(sprintf("cannot translate the SBML model: %s", paste(problems, collapse = "; ")), call. = FALSE)
  }

  equations <- vapply(reactions, `[[`, "", "equation")
  names(equations) <- vapply(reactions, `[[`, "", "name")
  rates <- lapply(reactions, function(r) r$rate %||% NA)
  custom <- vapply(reactions, function(r) !is.null(r$propensity), TRUE)
  arguments <- list(species = species, reactions = equations, rates = rates,
                    parameters = if (length(parameters) > 0L) parameters else NULL,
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
  events <- sbml_events(p, info, values)
  if (length(events) > 0L) arguments$events <- events
  if (length(rules) > 0L) arguments$observables <- sbml_observables(p, rules, ruled_species, info, values, unit)
  do.call(vx_model, arguments)
}

# The variables of assignment rules as observables: a species in molecules, as
# the species columns count them, a parameter as its value.
sbml_observables <- function(p, rules, ruled_species, info, values, unit) {
  problems <- character(0)
  out <- character(0)
  for (v in names(rules)) {
    f <- rules[[v]]
    if (v %in% names(ruled_species)) {
      s <- ruled_species[[v]]
      size <- unit * (if (species_in_amounts(p, s)) 1 else values[[s$compartment]])
      if (is.na(size) || size <= 0) {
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
    stop(sprintf("cannot translate the SBML model: %s", paste(problems, collapse = "; ")), call. = FALSE)
  }
  out
}

# The SBML events as vx_event()s: triggers and assignments with species in the
# units of the file (amounts, or concentrations in their compartments) and the
# time as t.  Events without delays fire at once, so 'persistent' changes
# nothing; delays and priorities are refused earlier (sbml_unsupported).
sbml_events <- function(p, info, values) {
  species_ids <- names(info)
  problems <- character(0)
  events <- list()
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
      if (info[[s]]$size != 1) scale[[s]] <- call("/", as.name(s), info[[s]]$size)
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
        if (info[[variable]]$size != 1) f <- call("*", info[[variable]]$size, f)
      } else if (variable %in% names(p$rules_expanded)) {
        problems <- c(problems, sprintf("%s: '%s' follows an assignment rule", what, variable))
        next
      } else if (!(variable %in% names(p$parameters))) {
        problems <- c(problems, sprintf("%s: only species and parameters can be assigned", what))
        next
      }
      assignments[[variable]] <- write(f, what)
    }
    if (is.null(trigger) || length(assignments) < length(e$assignments) ||
        any(vapply(assignments, is.null, TRUE))) next
    if (length(assignments) == 0L) {
      warning(sprintf("event '%s' assigns nothing and is left out", name), call. = FALSE)
      next
    }
    events[[length(events) + 1L]] <- make_event(trigger, assignments, name, FALSE, e$initial_value)
  }
  if (length(problems) > 0L) {
    stop(sprintf("cannot translate the SBML model: %s", paste(problems, collapse = "; ")), call. = FALSE)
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
      if (!ref$species %in% species_ids) {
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
    if (!m %in% species_ids) stop(sprintf("%s has the modifier '%s', which is not declared", label, m), call. = FALSE)
  }
  changing <- species_ids[!vapply(info, `[[`, TRUE, "fixed")]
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
  compartments <- intersect(formula_symbols(law), names(p$compartments))
  for (cid in compartments) {
    if (is.na(values[[cid]])) return(sprintf("compartment '%s' in the kinetic law of %s has no size", cid, label))
  }
  law <- substitute_symbols(law, as.list(values[compartments]))
  unknown <- setdiff(formula_symbols(law), c(species_ids, names(p$parameters)))
  if (length(unknown) > 0L) {
    return(sprintf("the kinetic law of %s refers to %s, which is no species, parameter or compartment",
                   label, paste(sprintf("'%s'", unknown), collapse = ", ")))
  }

  record <- function(name, lhs, rhs, rate = NULL, propensity = NULL) {
    list(name = name, equation = format_equation(lhs, rhs), rate = rate, propensity = propensity)
  }
  fresh <- function(suffix) {
    candidate <- paste0(rx$name, suffix)
    while (candidate %in% used_names) candidate <- paste0(candidate, "_")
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
  for (s in intersect(formula_symbols(law), species_ids)) {
    if (info[[s]]$size != 1) scale[[s]] <- call("/", as.name(s), info[[s]]$size)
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
  free <- function(e) !any(formula_symbols(e) %in% species_ids) && !".sbml_time" %in% formula_calls(e)
  ok <- TRUE
  add_const <- function(e, power) consts[[length(consts) + 1L]] <<- list(e = e, power = power)
  whole_number <- function(e) is.numeric(e) && length(e) == 1L && is.finite(e) && e == round(e) && e >= 1
  flatten <- function(e, power) {
    if (!ok) return()
    if (is.numeric(e) && length(e) == 1L && is.finite(e)) {
      number <<- number * e^power
    } else if (is.name(e)) {
      s <- as.character(e)
      if (s %in% species_ids) {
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
    j <- sort(shifts[[s]] %||% integer(0))
    if (length(j) == 0L) {
      m <- a                                   # s^m, read as s*(s-1)*...*(s-m+1)
    } else {
      m <- length(j) + 1L
      if (a != 1L || !identical(j, seq_len(m - 1L))) return(NULL)
      if (info[[s]]$size != 1) return(NULL)
    }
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
  if (any(vapply(texts, function(t) !is.null(t$problem), TRUE)) ||
      !all(symbols %in% names(p$parameters))) {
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

# ---------------------------------------------------------------------------
# Writing: SBML Level 3 Version 2, species in molecules (hasOnlySubstanceUnits)
# in one compartment of size 1, so that every kinetic law is the propensity
# itself.  Mass-action laws are written in combinatorial form,
# c*A*(A-1)/2 for 2 A, so that any tool evaluating the law gets our propensity.

vx_write_sbml <- function(model, file) {
  require_xml2()
  check_model(model)
  if (has_events(model)) warning("the model's events and observables are not written to SBML", call. = FALSE)
  file <- check_string(file, "file")
  if (dir.exists(file)) stop(sprintf("'file' (%s) is a directory", file), call. = FALSE)
  if (!dir.exists(dirname(file))) {
    stop(sprintf("the directory of 'file' (%s) does not exist", dirname(file)), call. = FALSE)
  }
  sid <- "^[A-Za-z_][A-Za-z0-9_]*$"
  bad <- model$species$name[!grepl(sid, model$species$name)]
  if (length(bad) > 0L) {
    stop(sprintf("species name '%s' is no SBML identifier (letters, digits and '_', not beginning with a digit)",
                 bad[1L]), call. = FALSE)
  }
  taken <- c(model$species$name, model$parameters$name)
  compartment <- unique_id("cell", taken)
  reaction_ids <- character(0)
  for (r in model$reactions) {
    id <- gsub("[^A-Za-z0-9_]", "_", r$name)
    if (!grepl("^[A-Za-z_]", id)) id <- paste0("R_", id)
    id <- unique_id(id, c(taken, compartment, reaction_ids))
    reaction_ids <- c(reaction_ids, id)
  }

  doc <- xml2::xml_new_root("sbml", xmlns = sbml_core_ns[["3.2"]], level = "3", version = "2")
  has_name <- !is.null(model$name) && !is.na(model$name)
  m <- xml2::xml_add_child(doc, "model")
  if (has_name) {
    model_id <- gsub("[^A-Za-z0-9_]", "_", model$name)
    if (!grepl("^[A-Za-z_]", model_id)) model_id <- paste0("model_", model_id)
    xml2::xml_set_attrs(m, c(id = model_id, name = model$name))
  }
  if (!is.null(model$end_time) && !is.na(model$end_time)) {
    annotation <- xml2::xml_add_child(m, "annotation")
    xml2::xml_add_child(annotation, "run", xmlns = vexmora_annotation_ns,
                        end_time = number_text(model$end_time))
  }
  container <- xml2::xml_add_child(m, "listOfCompartments")
  xml2::xml_add_child(container, "compartment", id = compartment, spatialDimensions = "3",
                      size = "1", constant = "true")

  assignments <- list()
  container <- xml2::xml_add_child(m, "listOfSpecies")
  for (i in seq_len(nrow(model$species))) {
    name <- model$species$name[i]
    value <- model$species$value[i]
    node <- xml2::xml_add_child(container, "species", id = name, compartment = compartment)
    if (is_number_text(value)) {
      xml2::xml_set_attr(node, "initialAmount", number_text(as.numeric(value)))
    } else {
      assignments[[name]] <- parse_expression_text(value, sprintf("initial population of species '%s'", name),
                                                   native = TRUE)
    }
    xml2::xml_set_attrs(node, c(xml2::xml_attrs(node), hasOnlySubstanceUnits = "true",
                                boundaryCondition = "false", constant = "false"))
  }
  if (nrow(model$parameters) > 0L) {
    container <- xml2::xml_add_child(m, "listOfParameters")
    for (i in seq_len(nrow(model$parameters))) {
      name <- model$parameters$name[i]
      value <- model$parameters$value[i]
      node <- xml2::xml_add_child(container, "parameter", id = name)
      if (is_number_text(value)) {
        xml2::xml_set_attr(node, "value", number_text(as.numeric(value)))
      } else {
        assignments[[name]] <- parse_expression_text(value, sprintf("value of parameter '%s'", name),
                                                     native = TRUE)
      }
      xml2::xml_set_attr(node, "constant", "true")
    }
  }
  if (length(assignments) > 0L) {
    container <- xml2::xml_add_child(m, "listOfInitialAssignments")
    for (symbol in names(assignments)) {
      node <- xml2::xml_add_child(container, "initialAssignment", symbol = symbol)
      add_mathml(node, assignments[[symbol]])
    }
  }
  if (length(model$reactions) > 0L) {
    container <- xml2::xml_add_child(m, "listOfReactions")
    for (i in seq_along(model$reactions)) {
      r <- model$reactions[[i]]
      node <- xml2::xml_add_child(container, "reaction", id = reaction_ids[i])
      xml2::xml_set_attr(node, "reversible", "false")
      if (reaction_ids[i] != r$name) {
        # SBML ids are unique over the whole model and limited in their letters;
        # the reaction's own name comes back from the annotation
        xml2::xml_set_attr(node, "name", r$name)
        annotation <- xml2::xml_add_child(node, "annotation")
        xml2::xml_add_child(annotation, "reaction", xmlns = vexmora_annotation_ns, name = r$name)
      }
      references <- function(list_name, coefficients) {
        if (length(coefficients) == 0L) return()
        l <- xml2::xml_add_child(node, list_name)
        for (s in names(coefficients)) {
          xml2::xml_add_child(l, "speciesReference", species = s,
                              stoichiometry = as.character(coefficients[[s]]), constant = "true")
        }
      }
      references("listOfReactants", r$reactants)
      references("listOfProducts", r$products)
      propensity <- reaction_propensity(r)
      law <- if (!is.null(propensity)) {
        law <- parse_expression_text(propensity, sprintf("propensity of reaction '%s'", r$name), native = FALSE)
        # t is the time in propensities unless a species or parameter has that name
        if ("t" %in% taken) law else substitute_symbols(law, list(t = call(".sbml_time")))
      } else {
        mass_action_law(parse_expression_text(r$rate, sprintf("rate of reaction '%s'", r$name), native = TRUE),
                        r$reactants)
      }
      # species the law reads without the reaction changing them are its modifiers
      modifiers <- setdiff(intersect(formula_symbols(law), model$species$name),
                           c(names(r$reactants), names(r$products)))
      if (length(modifiers) > 0L) {
        l <- xml2::xml_add_child(node, "listOfModifiers")
        for (s in modifiers) xml2::xml_add_child(l, "modifierSpeciesReference", species = s)
      }
      add_mathml(xml2::xml_add_child(node, "kineticLaw"), law)
    }
  }
  temporary <- tempfile("vexmora-sbml-", tmpdir = dirname(file), fileext = ".xml")
  on.exit(unlink(temporary), add = TRUE)
  xml2::write_xml(doc, temporary)
  if (!file.rename(temporary, file)) {
    stop(sprintf("cannot write the SBML file '%s'", file), call. = FALSE)
  }
  invisible(file)
}

# The custom propensity of a reaction record, or NULL for a mass-action one.
reaction_propensity <- function(r) {
  p <- r$propensity
  if (is.null(p) || length(p) != 1L || is.na(p)) NULL else p
}

unique_id <- function(id, taken) {
  candidate <- id
  k <- 1L
  while (candidate %in% taken) {
    candidate <- paste0(id, "_", k)
    k <- k + 1L
  }
  candidate
}

is_number_text <- function(x) {
  grepl("^[-+]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][-+]?[0-9]+)?$", x)
}

# An expression text of the package as an R call: the texts are in R's
# grammar, whatever they stand for.
parse_expression_text <- function(text, what, native) {
  parsed <- tryCatch(parse(text = text, keep.source = FALSE), error = function(e) NULL)
  if (length(parsed) != 1L) stop(sprintf("%s: cannot read the expression \"%s\"", what, text), call. = FALSE)
  strip_parentheses(parsed[[1L]])
}

strip_parentheses <- function(e) {
  if (!is.call(e)) return(e)
  if (identical(e[[1L]], as.name("("))) return(strip_parentheses(e[[2L]]))
  parts <- as.list(e)
  parts[-1L] <- lapply(parts[-1L], strip_parentheses)
  as.call(parts)
}

# rate * product over reactants of the number of their combinations
mass_action_law <- function(rate, reactants) {
  law <- rate
  denominator <- 1
  for (s in names(reactants)) {
    m <- reactants[[s]]
    for (j in seq_len(m) - 1L) {
      law <- call("*", law, if (j == 0L) as.name(s) else call("-", as.name(s), j))
    }
    denominator <- denominator * factorial(m)
  }
  if (denominator != 1) law <- call("/", law, denominator)
  law
}

mathml_ops <- c(`+` = "plus", `-` = "minus", `*` = "times", `/` = "divide", `^` = "power",
                pow = "power", `%%` = "rem", exp = "exp", log = "ln", log10 = "log", abs = "abs", floor = "floor",
                ceiling = "ceiling", min = "min", max = "max", `==` = "eq", `!=` = "neq",
                `<` = "lt", `>` = "gt", `<=` = "leq", `>=` = "geq", `&&` = "and", `||` = "or",
                `!` = "not")

add_mathml <- function(parent, e) {
  math <- xml2::xml_add_child(parent, "math", xmlns = mathml_ns)
  add_mathml_node(math, e)
  invisible(math)
}

add_mathml_node <- function(parent, e) {
  if (is.logical(e) && length(e) == 1L && !is.na(e)) return(invisible(xml2::xml_add_child(parent, if (e) "true" else "false")))
  if (is.numeric(e) && length(e) == 1L) {
    if (is.finite(e) && e == round(e) && abs(e) < 2^31) {
      return(invisible(xml2::xml_add_child(parent, "cn", sprintf(" %s ", number_text(e)), type = "integer")))
    }
    return(invisible(xml2::xml_add_child(parent, "cn", sprintf(" %s ", number_text(e)))))
  }
  if (is.name(e)) return(invisible(xml2::xml_add_child(parent, "ci", sprintf(" %s ", as.character(e)))))
  if (!is.call(e) || !is.name(e[[1L]])) stop("cannot write this expression as MathML", call. = FALSE)
  op <- as.character(e[[1L]])
  args <- as.list(e)[-1L]
  if (op == "(") return(add_mathml_node(parent, args[[1L]]))
  if (op == ".sbml_time") {
    return(invisible(xml2::xml_add_child(parent, "csymbol", " t ", encoding = "text",
                                         definitionURL = "http://www.sbml.org/sbml/symbols/time")))
  }
  if (op == "hill" && length(args) == 3L) {
    x <- args[[1L]]; K <- args[[2L]]; n <- args[[3L]]
    return(add_mathml_node(parent, call("/", call("^", x, n), call("+", call("^", K, n), call("^", x, n)))))
  }
  if (op == "mm" && length(args) == 2L) {
    return(add_mathml_node(parent, call("/", args[[1L]], call("+", args[[2L]], args[[1L]]))))
  }
  apply <- xml2::xml_add_child(parent, "apply")
  if (op == "sqrt" && length(args) == 1L) {
    xml2::xml_add_child(apply, "root")
  } else if (op %in% names(mathml_ops)) {
    xml2::xml_add_child(apply, mathml_ops[[op]])
  } else {
    stop(sprintf("cannot write the function '%s' as MathML", op), call. = FALSE)
  }
  # a left-nested chain of sums or products is one n-ary apply
  if (op %in% c("+", "*") && length(args) == 2L) {
    chain <- list(args[[2L]])
    left <- args[[1L]]
    while (is.call(left) && identical(left[[1L]], as.name(op)) && length(left) == 3L) {
      chain <- c(list(left[[3L]]), chain)
      left <- left[[2L]]
    }
    args <- c(list(left), chain)
  }
  for (a in args) add_mathml_node(apply, a)
  invisible(apply)
}
