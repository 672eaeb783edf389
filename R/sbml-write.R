# ---------------------------------------------------------------------------
# Writing: SBML Level 3 Version 2, species in molecules (hasOnlySubstanceUnits)
# in one compartment of size 1, so that every kinetic law is the propensity
# itself.  Mass-action laws are written in combinatorial form,
# c*A*(A-1)/2 for 2 A, so that any tool evaluating the law gets our propensity.

#' Write a reaction network as an SBML file
#'
#' @description
#' Writes a network made by \code{\link{vx_model}} (or read by
#' \code{\link{vx_read_sbml}}) as SBML Level 3 Version 2, so that other SBML
#' tools simulate the same propensities.
#' @param model a network made by \code{\link{vx_model}} or one of the shipped
#' models.
#' @param file the path of the file to write; an existing file is replaced.
#' @details
#' The species lie in one compartment of size 1 and have only substance units
#' (\code{hasOnlySubstanceUnits="true"}), so each kinetic law is the propensity
#' itself, in molecules.  A mass-action law is written in its combinatorial
#' form: the rate constant times the number of ways to choose the reactant
#' molecules, \code{c*A*(A-1)/2} for \code{2 A}, \code{c*A*(A-1)*(A-2)/6} for
#' \code{3 A}; a tool that evaluates the law as a propensity gets the
#' network's propensity exactly, and \code{\link{vx_read_sbml}} recognises the
#' form again.  A custom propensity is written as its formula, in MathML's
#' elements for the functions of the expression language (\code{hill()} and
#' \code{mm()} spelled out, \code{ifelse()} as a \code{<piecewise>},
#' \code{\%/\%} as \code{<quotient>}).  Parameters and initial populations given as
#' expressions become initial assignments; the end time goes into an annotation
#' of the model; a reaction whose name is no SBML identifier gets a cleaned id
#' and keeps its name in the \code{name} attribute and an annotation.  Species
#' names with a \code{.} are refused, since SBML identifiers cannot hold one.
#' Observables become parameters that follow assignment rules; events become
#' SBML events (trigger with its \code{initialValue} and \code{persistent},
#' \code{<priority>}, \code{<delay>}, \code{useValuesFromTriggerTime} from
#' \code{values_from_trigger_time} for a delayed event and \code{"false"} for
#' one without a delay, which computes its values when it executes), an event
#' that ends the run carrying that in an annotation; \code{t} in their texts
#' is the SBML time.  Random draws are written as the draws of the Level 3
#' \code{distrib} package, which the document then declares and requires
#' (\code{rgamma(shape, rate)} as \code{gamma(shape, 1/rate)}, \code{round(x)}
#' as \code{floor(x + 0.5)}); \code{rbeta()}, which the package has no
#' distribution for, is refused.  Rate rules become
#' SBML rate rules (their parameters not constant); a species that follows a
#' rule and that reactions change too is refused, since SBML lets no reaction
#' change a species with a rate rule.  Such a model reads back with the same
#' events, observables and rate rules.  The document is written as text
#' in one pass, in time linear in the size of the model.
#' Expressions come back from \code{\link{vx_read_sbml}} in a canonical spelling
#' (\code{"0.5*exp(k)"} as \code{"exp(k)/2"}); the file is written completely
#' before it replaces \code{file}.
#' @return
#' \code{file}, invisibly.
#' @seealso
#' \code{\link{vx_read_sbml}} to read SBML files, \code{\link{vx_model}} for
#' the networks.
#' @examples
#' if (requireNamespace("xml2", quietly = TRUE)) {
#'   file <- tempfile(fileext = ".xml")
#'   vx_write_sbml(vx_dimerisation(), file)
#'   cat(readLines(file, n = 12), sep = "\n")
#'   identical(vx_read_sbml(file), vx_dimerisation())
#' }
#' @export
vx_write_sbml <- function(model, file) {
  check_model(model)
  refuse_delays(model, "vx_write_sbml()", model_abort, "")
  file <- check_string(file, "file")
  if (dir.exists(file)) file_abort(sprintf("'file' (%s) is a directory", file))
  if (!dir.exists(dirname(file))) {
    file_abort(sprintf("the directory of 'file' (%s) does not exist", dirname(file)))
  }
  sid <- "^[A-Za-z_][A-Za-z0-9_]*$"
  bad <- model$species$name[!grepl(sid, model$species$name)]
  if (length(bad) > 0L) {
    model_abort(sprintf("species name '%s' is no SBML identifier (letters, digits and '_', not beginning with a digit)",
                        bad[1L]))
  }
  taken <- c(model$species$name, model$parameters$name)
  compartment <- unique_id("cell", taken)
  used <- new.env(parent = emptyenv())
  for (x in c(taken, compartment)) used[[x]] <- TRUE
  reactions <- as_reactions(model$reactions, model$species$name)
  reaction_ids <- gsub("[^A-Za-z0-9_]", "_", .subset2(reactions, "name"))
  reaction_ids <- ifelse(grepl("^[A-Za-z_]", reaction_ids), reaction_ids, paste0("R_", reaction_ids))
  # ids that clash with each other or with other ids get a number
  if (anyDuplicated(c(taken, compartment, reaction_ids)) > 0L) {
    for (i in seq_along(reaction_ids)) {
      id <- reaction_ids[i]
      candidate <- id
      k <- 1L
      while (!is.null(used[[candidate]])) {
        candidate <- paste0(id, "_", k)
        k <- k + 1L
      }
      used[[candidate]] <- TRUE
      reaction_ids[i] <- candidate
    }
  }

  # the document is written as text, element by element, in one pass: linear
  # in the size of the model (building it node by node through xml2 is not)
  model_open <- "  <model>"
  if (!is.null(model$name) && !is.na(model$name)) {
    model_id <- gsub("[^A-Za-z0-9_]", "_", model$name)
    if (!grepl("^[A-Za-z_]", model_id)) model_id <- paste0("model_", model_id)
    model_open <- sprintf("  <model%s>", xml_attributes(c(id = model_id, name = model$name)))
  }
  head <- c("<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
            sprintf("<sbml xmlns=\"%s\" level=\"3\" version=\"2\">", sbml_core_ns[["3.2"]]), model_open)
  if (!is.null(model$end_time) && !is.na(model$end_time)) {
    head <- c(head, "    <annotation>",
              sprintf("      <run xmlns=\"%s\" end_time=\"%s\"/>", vexmora_annotation_ns, number_text(model$end_time)),
              "    </annotation>")
  }
  head <- c(head, "    <listOfCompartments>",
            sprintf("      <compartment id=\"%s\" spatialDimensions=\"3\" size=\"1\" constant=\"true\"/>", compartment),
            "    </listOfCompartments>")

  values <- model$species$value
  numeric_value <- is_number_text(values)
  amount <- ifelse(numeric_value, sprintf(" initialAmount=\"%s\"", number_texts(number_or_zero(values))), "")
  # values given as expressions become initial assignments
  expressed <- which(!numeric_value)
  assignments <- stats::setNames(parse_expression_texts(values[expressed], "initial population of species '%s'",
                                                        model$species$name[expressed]), model$species$name[expressed])
  species_lines <- if (nrow(model$species) > 0L) c("    <listOfSpecies>", sprintf(
    "      <species id=\"%s\" compartment=\"%s\"%s hasOnlySubstanceUnits=\"true\" boundaryCondition=\"false\" constant=\"false\"/>",
    xml_escape(model$species$name), compartment, amount), "    </listOfSpecies>")
  # observables become parameters that follow assignment rules
  observables <- model$observables %||% character(0)
  observable_lines <- if (length(observables) > 0L) {
    sprintf("      <parameter id=\"%s\" constant=\"false\"/>", xml_escape(names(observables)))
  }
  parameter_lines <- character(0)
  if (nrow(model$parameters) > 0L || length(observables) > 0L) {
    values <- model$parameters$value
    numeric_value <- is_number_text(values)
    given <- ifelse(numeric_value, sprintf(" value=\"%s\"", number_texts(number_or_zero(values))), "")
    expressed <- which(!numeric_value)
    assignments <- c(assignments, stats::setNames(parse_expression_texts(values[expressed], "value of parameter '%s'",
                                                                         model$parameters$name[expressed]),
                                                  model$parameters$name[expressed]))
    parameter_lines <- c("    <listOfParameters>", if (nrow(model$parameters) > 0L) {
      # a parameter that an event sets or a rate rule moves is no constant
      constant <- ifelse(model$parameters$name %in% c(unlist(lapply(model$events, function(e) names(e$assignments))),
                                                      names(model$rate_rules)),
                         "false", "true")
      sprintf("      <parameter id=\"%s\"%s constant=\"%s\"/>", xml_escape(model$parameters$name), given, constant)
    }, observable_lines, "    </listOfParameters>")
  }
  # texts of events and observables read t as the time unless a species or
  # parameter has that name
  state_formula <- function(text, what) {
    e <- parse_expression_text(text, what, native = FALSE)
    if ("t" %in% taken) e else substitute_symbols(e, list(t = call(".sbml_time")))
  }
  rate_rule_lines <- sbml_rate_rule_lines(model, state_formula)
  rule_lines <- if (length(observables) > 0L || length(rate_rule_lines) > 0L) {
    c("    <listOfRules>", unlist(lapply(names(observables), function(v) {
      c(sprintf("      <assignmentRule variable=\"%s\">", xml_escape(v)),
        math_lines(state_formula(observables[[v]], sprintf("observable '%s'", v)), 8L), "      </assignmentRule>")
    })), rate_rule_lines, "    </listOfRules>")
  }
  event_lines <- if (length(model$events) > 0L) {
    event_ids <- character(0)
    c("    <listOfEvents>", unlist(lapply(seq_along(model$events), function(i) {
      e <- model$events[[i]]
      name <- if (is.na(e$name)) sprintf("event%d", i) else e$name
      id <- gsub("[^A-Za-z0-9_]", "_", name)
      if (!grepl("^[A-Za-z_]", id)) id <- paste0("E_", id)
      id <- unique_id(id, c(taken, names(observables), compartment, reaction_ids, event_ids))
      event_ids <<- c(event_ids, id)
      what <- sprintf("event '%s'", name)
      flags <- event_flags(e)
      c(sprintf("      <event%s useValuesFromTriggerTime=\"%s\">",
                xml_attributes(c(id = id, if (id != name) c(name = name))), flags$values),
        # ending the run has no SBML element: our annotation carries it
        if (e$terminate) c("        <annotation>",
                           sprintf("          <event xmlns=\"%s\" terminate=\"true\"/>", vexmora_annotation_ns),
                           "        </annotation>"),
        sprintf("        <trigger initialValue=\"%s\" persistent=\"%s\">", tolower(e$initial_value), flags$persistent),
        math_lines(state_formula(e$trigger, sprintf("the trigger of %s", what)), 10L), "        </trigger>",
        event_timing_lines(e, state_formula, what),
        if (length(e$assignments) > 0L) c("        <listOfEventAssignments>", unlist(lapply(names(e$assignments), function(v) {
          c(sprintf("          <eventAssignment variable=\"%s\">", xml_escape(v)),
            math_lines(state_formula(e$assignments[[v]], sprintf("the assignment to '%s' of %s", v, what)), 12L),
            "          </eventAssignment>")
        })), "        </listOfEventAssignments>"),
        "      </event>")
    })), "    </listOfEvents>")
  }
  assignment_lines <- character(0)
  if (length(assignments) > 0L) {
    assignment_lines <- c("    <listOfInitialAssignments>", as.vector(rbind(
      sprintf("      <initialAssignment symbol=\"%s\">", xml_escape(names(assignments))),
      math_texts(assignments, 8L), "      </initialAssignment>")), "    </listOfInitialAssignments>")
  }
  reaction_lines <- sbml_reaction_lines(model, reactions, reaction_ids, taken)
  text <- c(head, species_lines, parameter_lines, assignment_lines, rule_lines, reaction_lines, event_lines,
            "  </model>", "</sbml>")
  text[2L] <- sbml_root_line(text)
  temporary <- tempfile("vexmora-sbml-", tmpdir = dirname(file), fileext = ".xml")
  on.exit(unlink(temporary), add = TRUE)
  written <- tryCatch({
    writeLines(enc2utf8(text), temporary, useBytes = TRUE)
    TRUE
  }, error = function(e) FALSE, warning = function(w) FALSE)
  if (!written || !file.rename(temporary, file)) {
    file_abort(sprintf("cannot write the SBML file '%s'", file))
  }
  invisible(file)
}

# the numbers of texts that are numbers, 0 for the others
number_or_zero <- function(x) {
  v <- suppressWarnings(as.numeric(x))
  v[!is_number_text(x) | !is.finite(v)] <- 0
  v
}

xml_escape <- function(x) {
  if (!any(grepl("[&<>\"]", x))) return(x)
  x <- gsub("&", "&amp;", x, fixed = TRUE)
  x <- gsub("<", "&lt;", x, fixed = TRUE)
  x <- gsub(">", "&gt;", x, fixed = TRUE)
  gsub("\"", "&quot;", x, fixed = TRUE)
}

xml_attributes <- function(attrs) paste0(" ", names(attrs), "=\"", xml_escape(attrs), "\"", collapse = "")

# The <listOfReactions> of a model as lines (one text per reaction);
# 'reactions' are its reactions as columns.  The elements, with their kinetic
# laws as MathML, are written in one native call.
sbml_reaction_lines <- function(model, reactions, reaction_ids, taken) {
  n <- length(reactions)
  if (n == 0L) return(character(0))
  # custom propensities, and mass-action laws (the rate times the
  # combinations of the reactants, rate * A * (A - 1) / 2 for 2 A); a rate
  # that is a name or a number needs no parser
  propensities <- .subset2(reactions, "propensity")
  rates <- .subset2(reactions, "rate")
  mass <- is.na(propensities)
  texts <- ifelse(mass, rates, propensities)
  named <- mass & !is.na(rates) & grepl("^[A-Za-z_][A-Za-z0-9_]*$", rates) & rates == make.names(rates)
  numbered <- mass & !is.na(rates) & grepl("^([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][-+]?[0-9]+)?$", rates)
  # t is the time in propensities unless a species or parameter has that name
  timed <- !mass & !"t" %in% taken
  elements <- character(n)
  # in blocks: the parsed calls of a block are garbage before the next is
  # parsed, so R's collector has few live objects to walk
  for (first in seq.int(1L, n, by = 10000L)) {
    at <- first:min(n, first + 9999L)
    formulas <- vector("list", length(at))
    plain_name <- named[at]
    plain_number <- numbered[at]
    formulas[plain_name] <- lapply(rates[at][plain_name], as.name)
    formulas[plain_number] <- as.list(as.numeric(rates[at][plain_number]))
    rest <- which(!(plain_name | plain_number))
    formulas[rest] <- parse_expression_texts(texts[at][rest])
    # species the law reads without the reaction changing them are its modifiers
    written <- .Call("Vexmora2R_mathmlTexts", formulas, 10L, timed[at], reactions, at, mass[at], model$species$name,
                     reaction_ids[at], PACKAGE = "Vexmora2R")
    if (written$problem_at > 0L) {
      k <- at[written$problem_at]
      if (!is.na(written$problem)) model_abort(written$problem)
      model_abort(sprintf("%s of reaction '%s': cannot read the expression \"%s\"",
                          if (mass[k]) "rate" else "propensity", .subset2(reactions, "name")[k], texts[k]))
    }
    elements[at] <- written$text
  }
  c("    <listOfReactions>", elements, "    </listOfReactions>")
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
  # a name alone needs no parser (reserved words are no syntactic names)
  if (length(text) == 1L && !is.na(text) && identical(make.names(text), text)) return(as.name(text))
  parsed <- tryCatch(parse(text = text, keep.source = FALSE), error = function(e) NULL)
  if (length(parsed) != 1L) model_abort(sprintf("%s: cannot read the expression \"%s\"", what, text))
  strip_parentheses(parsed[[1L]])
}

# Many expression texts as R calls (parentheses kept; the MathML writer drops
# them), NULL for a text that is no single expression.  With 'what' (a
# format for sprintf() with one '%s', filled by the text's element of
# 'labels'), a text that cannot be read is an error instead.
parse_expression_texts <- function(texts, what = NULL, labels = NULL) {
  out <- vector("list", length(texts))
  rest <- seq_along(texts)
  if (length(rest) > 0L) {
    # one parse for all: a text without a line break or a ';' holds at most
    # one expression, so as many expressions as texts pair them up in order
    parsed <- if (!any(grepl("[;\n\r]", texts[rest]))) {
      tryCatch(parse(text = texts[rest], keep.source = FALSE), error = function(e) NULL)
    }
    if (length(parsed) == length(rest)) {
      out[rest] <- as.list(parsed)
    } else {
      out[rest] <- lapply(texts[rest], function(x) {
        p <- tryCatch(parse(text = x, keep.source = FALSE), error = function(e) NULL)
        if (length(p) == 1L) p[[1L]]
      })
    }
  }
  bad <- which(vapply(out, is.null, TRUE))
  if (!is.null(what) && length(bad) > 0L) {
    model_abort(sprintf("%s: cannot read the expression \"%s\"", sprintf(what, labels[bad[1L]]), texts[bad[1L]]))
  }
  out
}

strip_parentheses <- function(e) {
  if (!is.call(e)) return(e)
  if (identical(e[[1L]], as.name("("))) return(strip_parentheses(e[[2L]]))
  parts <- as.list(e)
  parts[-1L] <- lapply(parts[-1L], strip_parentheses)
  as.call(parts)
}

# Formulas (a list of R calls) as the texts of MathML <math> elements,
# indented by 'indent' spaces, one text of lines per formula.
math_texts <- function(formulas, indent) {
  if (length(formulas) == 0L) return(character(0))
  written <- .Call("Vexmora2R_mathmlTexts", unname(formulas), as.integer(indent), FALSE, NULL, NULL, NULL, NULL,
                   NULL, PACKAGE = "Vexmora2R")
  if (written$problem_at > 0L) model_abort(written$problem)
  written$text
}

# A formula as the lines of a MathML <math> element, indented by 'indent'
# spaces (one text holding the lines).
math_lines <- function(e, indent) math_texts(list(e), indent)
