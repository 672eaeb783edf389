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
