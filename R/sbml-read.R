# Reaction networks from SBML files, and back.
#
# Reading goes in three steps, so that later kinds of elements can be mapped
# without touching the rest:
#   sbml_parse()        the XML document as plain R values: compartments, species,
#                       parameters, function definitions, initial assignments,
#                       rules, events and reactions, every MathML formula as an R
#                       call (see mathml_trees()); rules are parsed whole;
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

#' Read a reaction network from an SBML file
#'
#' @description
#' Reads a model in the Systems Biology Markup Language (SBML), Level 2 (Versions
#' 1 to 5) or Level 3 (Versions 1 and 2) core, into a network made by
#' \code{\link{vx_model}}, ready to run.  Reactions whose kinetic law is mass
#' action become mass-action reactions with the matching stochastic rate
#' constant; other laws become custom propensities.  Needs the package
#' \pkg{xml2}.
#' @param file the path of an SBML file.
#' @param molecules_per_unit the number of molecules in one unit of
#' substance of the file: 1 when its amounts already count molecules,
#' \eqn{6.02214076 \times 10^{23}}{6.02214076e23} for amounts in moles (with
#' compartment sizes in the volume unit of its concentrations).
#' @details
#' \subsection{What is read}{
#' Compartments with their sizes; species with an initial amount, or an initial
#' concentration, which is multiplied by the size of the species' compartment;
#' global parameters; function definitions (inlined wherever they are called);
#' initial assignments; reactions with their reactants, products, modifiers and
#' kinetic law, and its local parameters, which shadow global names as SBML says.
#' Species become species of the network in the order of the file, global
#' parameters become its parameters, and reactions keep their ids as names.  The
#' model's \code{name} (or else its \code{id}) names the network.  Amounts are
#' numbers of molecules times \code{molecules_per_unit}; unit definitions are
#' not read.  Initial amounts that
#' are not whole numbers are rounded, with one warning naming each species.
#' Initial assignments are evaluated; a parameter whose assignment the rate
#' constants can read (numbers, parameters, \code{+ - * / ^},
#' \code{exp}, \code{min}, \code{max}) keeps it as its expression.
#' }
#' \subsection{Kinetic laws}{
#' A kinetic law gives the rate of its reaction in substance per time.  In it a
#' species stands for its amount when it has only substance units
#' (\code{hasOnlySubstanceUnits}, or a compartment without dimensions) and for
#' its concentration otherwise, that is its amount divided by its compartment's
#' size \eqn{V}; compartment ids stand for their sizes.  The propensity is the
#' law's value with the amounts counted in molecules (with
#' \code{molecules_per_unit} \eqn{u}: \eqn{u} times the law's value at the
#' amounts divided by \eqn{u}).  So a law
#' \eqn{k [A] [B] V} in a compartment of size \eqn{V} is the propensity
#' \eqn{(k/V) a b}, and \eqn{k [A] V} is \eqn{k a}.
#'
#' A law that is a constant times a product over species of \eqn{a^m}
#' (\code{k*A*A}, \code{k*A^2}) or of \eqn{a(a-1)\cdots(a-m+1)}, with or without
#' the division by \eqn{m!} (\code{k*A*(A-1)/2}), with three molecules at most,
#' becomes a mass-action reaction: \eqn{a^m} is read as \eqn{a(a-1)\cdots(a-m+1)}
#' (the number of ordered choices of \eqn{m} molecules), so its stochastic rate
#' constant is \eqn{c = m!\,k}, and \code{k*A*(A-1)/2} gives \eqn{c = k}.  With
#' concentrations each factor of a species also divides by its compartment's
#' size: \code{k*A*A*V} for \code{2 A -> B} gives \eqn{c = 2k/V}.  The rate
#' constant is written over the model's parameters where it can be
#' (\code{"2*k"}, \code{"k/2"}), otherwise as its value.  A species that the law
#' multiplies but that the reaction does not consume, such as an enzyme among
#' the modifiers, becomes a catalyst on both sides (\code{"E + S -> E + P"}).  A
#' law that is the difference of two mass-action terms, the forward one over the
#' reactants and the backward one over the products (\code{kf*A - kr*B}),
#' becomes two reactions, named after the id with \code{_forward} and
#' \code{_reverse}.  Every other law becomes the custom propensity of its
#' reaction, with each species that stands for a concentration replaced by its
#' amount divided by the compartment size.  \code{print()} shows which: a
#' mass-action reaction with its rate, a custom one with its propensity.
#'
#' MathML is translated with \code{plus}, \code{minus}, \code{times},
#' \code{divide}, \code{power}, \code{exp}, \code{ln}, \code{log} (base 10 or
#' \code{logbase}), \code{root}, \code{abs}, \code{floor}, \code{ceiling},
#' \code{min}, \code{max}, comparisons, \code{and}, \code{or}, \code{not},
#' \code{piecewise} and the simulation time, which propensities call
#' \code{t}.  A \code{piecewise} becomes arithmetic over its conditions (1 when
#' true, 0 when false): \code{c1*v1 + (1 - c1)*(...)}, so every branch is
#' evaluated and a branch that is not finite where it is not chosen makes the
#' propensity non-finite.  A law using another function (\code{sin},
#' \code{factorial}, \dots) is refused with the function named.
#' }
#' \subsection{Boundary and constant species}{
#' Species with \code{boundaryCondition} or \code{constant} set stay species of
#' the network, so they appear in the results and may appear in laws, but
#' their population never changes: in a mass-action reaction they stand on both
#' sides (\code{"S -> S + X"}), elsewhere they are left out of the equation.  A
#' reaction that changes no population is left out with a warning.
#' }
#' \subsection{Assignment rules}{
#' The variable of an assignment rule, a parameter or a species that no
#' reaction consumes or produces, becomes an observable of the model: a column
#' after the species in the results, a species counted in molecules and a
#' parameter in the file's units.  Kinetic laws and events that read the
#' variable read the rule's formula instead (a law may thereby stay mass action,
#' as \code{kb} with the rule \code{kb = 2*k}, or become a custom propensity).
#' Rules that read other rules' variables are resolved in turn; rules that
#' depend on each other in a cycle are refused, as are rules for species that
#' a reaction consumes or produces.  A rule for a compartment is its size
#' wherever a formula reads it (an observable too); a size that changes, read
#' from parameters and the time, dilutes the species in it as a rate rule's
#' does (see below), and one that reads species is refused.
#' }
#' \subsection{Rate rules}{
#' A rate rule for a parameter or a species becomes a rate rule of the model
#' (\code{rate_rules} in \code{\link{vx_model}}): its formula is read as a
#' kinetic law is, over species in molecules, and a species' own rule is scaled
#' from its amount or concentration in the file's units to molecules.  The
#' variable starts at its value unrounded and is continuous, so such a model
#' runs with \code{\link{vx_ode}} and the hybrid method of
#' \code{\link{vx_ensemble}} (which \code{method = "auto"} picks); a
#' parameter with a rule is a column of the results after the species.  A model
#' with rate rules
#' may have no species, as may one whose parameters events or assignment rules
#' change (a model with nothing that changes is refused as one without
#' species).  A rate rule for a compartment makes
#' its size a parameter with the rule (a column of the results): the species
#' in it keep their amounts, which reactions and events change, and laws read
#' their concentrations as the amounts over the current size; a rate rule for
#' the concentration \eqn{c} of a species in it moves the amount by
#' \eqn{V c' + c V'}.  Such a rule is refused by name where a species in the
#' compartment has a constant concentration or is assigned by an event (each
#' would fix a concentration rather than an amount), as are rate rules for
#' anything but species, parameters and compartments.
#' }
#' \subsection{Events}{
#' Each event becomes an event of the model (see \code{\link{vx_event}}), named
#' by its id (\code{event1}, \dots for events without one).  Its trigger and
#' assignments are read as kinetic laws are: a species stands for its amount or
#' its concentration in the file's units, a compartment for its size, the
#' variable of an assignment rule for the rule's formula, function definitions
#' are inlined, and the simulation time is \code{t}.  The value assigned to a
#' species is converted to molecules (times \code{molecules_per_unit}, and a
#' concentration also times its compartment's size); it must come out as a whole
#' number of at least 0 when the event fires, or the run stops with an error
#' naming the event.  Parameters may be assigned too.  All assignments of an
#' event are evaluated together and then stored.
#'
#' The trigger's \code{initialValue} becomes the event's \code{initial_value}
#' (Level 2 triggers count as \code{initialValue="true"}), its
#' \code{persistent} the event's \code{persistent}.  A \code{<delay>} becomes
#' the event's \code{delay} (read as the other formulas, so it may draw) and a
#' \code{<priority>} its \code{priority}.  \code{useValuesFromTriggerTime}
#' becomes \code{values_from_trigger_time}: with \code{"true"} the values are
#' computed when the trigger becomes true.  SBML means this for an event
#' without a delay too: events triggered at the same moment all read the state
#' before any of them executes.  Such an event therefore gets a delay of 0 when
#' the model has more than one event, so that it executes at the moment it is
#' triggered with its values taken then.  With \code{"false"} an event without
#' a delay computes its values when it executes, after the events executed
#' before it at that moment.  Simultaneous events execute by priority (an event
#' without one after those with one), ties in the order of triggering and then
#' of the file (SBML leaves the order of equal priorities open, so this is one
#' of the orders a document may be read in).  Events without a trigger and assignments to a
#' compartment or to the variable of an assignment rule are refused; an event
#' that assigns nothing is left out with a warning.
#' }
#' \subsection{Random draws}{
#' The draws of the Level 3 \code{distrib} package (a \code{csymbol} of
#' \code{http://www.sbml.org/sbml/symbols/distrib/} applied to its parameters)
#' are read, and the package may be required, in initial assignments, event
#' assignments and event delays: \code{normal(mean, sd)} as
#' \code{rnorm(mean, sd)}, \code{uniform(a, b)} as \code{runif(a, b)},
#' \code{exponential(rate)} as \code{rexp(rate)}, \code{gamma(shape, scale)}
#' as \code{rgamma(shape, 1/scale)}, \code{poisson(rate)} as
#' \code{rpois(rate)}, \code{binomial(n, p)} as \code{rbinom(n, p)},
#' \code{bernoulli(p)} as \code{rbinom(1, p)} and \code{chisquare(k)} as
#' \code{rgamma(k/2, 0.5)} (see \dQuote{Random draws} in \code{\link{vx_model}}).
#' Initial values draw once per realization, assignments and delays at each
#' firing; a drawn amount of a species is rounded to whole molecules.  The
#' other distributions and the truncated forms (with bounds) are refused by
#' name, as are draws in kinetic laws, triggers, priorities and rules.
#' }
#' \subsection{Hierarchical models}{
#' A document of the Level 3 \code{comp} package is flattened into one model
#' before it is read, as the package defines it.  Each submodel becomes a
#' copy of its model definition (of the same document, or of an external model
#' definition whose source is a file in the same folder as the document) whose
#' ids are prefixed with the submodel's id and two underscores
#' (\code{sub1__S1}, \code{outer__inner__S1} for nested submodels), and every
#' reference to them with it.  Deletions remove their elements; a replaced
#' element gives way to the parent's element, which then stands wherever it
#' was used (divided by the replacement's conversion factor where it is read,
#' the formulas that assign it multiplied by it); an element replaced by a
#' submodel's element gives way to that element, which takes its id.  Ports
#' and chains of references into nested submodels are followed.  A
#' submodel's time conversion factor divides its time, its kinetic laws and
#' rate rules and multiplies its delays; its extent conversion factor
#' multiplies its kinetic laws.  External sources that are URLs or paths
#' into other folders, and deletions or replacements of whole submodels, are
#' refused by name; a reference that names nothing, a model definition that
#' contains itself and a missing external file are errors.
#' }
#' \subsection{What is refused}{
#' Elements the simulator cannot honour are refused in one error that lists each
#' by its id: rate rules for compartments that cannot be honoured (see above), algebraic rules, assignment rules that cannot hold (see
#' above), delays in formulas, draws that cannot be read (see above), fast
#' reactions, stoichiometries that are not whole numbers or are given by
#' formulas, conversion factors that are no constant parameter (constant ones
#' multiply the stoichiometries of their species), required Level 3 packages
#' other than \code{distrib} and \code{comp}, reactions without a
#' kinetic law and the time in a law, rule or event of a model that calls a
#' species or parameter \code{t}.  Nothing is silently
#' dropped.  Constraints, units, notes and annotations are ignored.
#' The refusal is an error of class \code{vx_unsupported_error} (a
#' \code{vx_model_error}, see \code{\link{vx_conditions}}); a model that is
#' not valid SBML (an id declared twice, a parameter without a value, a
#' \code{<ci>} that names nothing) is a \code{vx_model_error}, and a missing
#' or unreadable file a \code{vx_file_error}.  Internal entities that would
#' expand to more than ten million characters and elements nested deeper than
#' the XML reader's limit of 256 are refused before anything is read.
#' Stoichiometries of species references that an initial assignment gives are
#' taken from it.  A formula that names a reaction reads its rate (the value of
#' its kinetic law), and one that names a species reference reads its
#' stoichiometry.  Formulas are translated into the package's expression
#' language (\code{piecewise} as \code{ifelse} where the language has it), and
#' the constant values the import needs are computed by the package's
#' expression compiler.
#' }
#' @return
#' An object of class \code{"vx_model"}, as \code{\link{vx_model}} makes it.
#' A model written by \code{\link{vx_write_sbml}} reads back as the model it was
#' written from, including its end time, events (with their delays, priorities
#' and flags), observables and draws (a rounded draw comes back as
#' \code{floor(x+0.5)}).
#' @seealso
#' \code{\link{vx_write_sbml}} to write a network as SBML,
#' \code{\link{vx_model}} for the networks it returns,
#' \code{\link{vx_ensemble}} and \code{\link{vx_single}} to run them.
#' @examples
#' if (requireNamespace("xml2", quietly = TRUE)) {
#'   # a birth-death process, written as SBML Level 3 by hand
#'   file <- tempfile(fileext = ".xml")
#'   writeLines(c(
#'     '<sbml xmlns="http://www.sbml.org/sbml/level3/version2/core" level="3" version="2">',
#'     ' <model id="birth_death">',
#'     '  <listOfCompartments><compartment id="cell" size="1" constant="true"/></listOfCompartments>',
#'     '  <listOfSpecies><species id="X" compartment="cell" initialAmount="0"',
#'     '    hasOnlySubstanceUnits="true" boundaryCondition="false" constant="false"/></listOfSpecies>',
#'     '  <listOfParameters><parameter id="b" value="10" constant="true"/>',
#'     '    <parameter id="d" value="1" constant="true"/></listOfParameters>',
#'     '  <listOfReactions>',
#'     '   <reaction id="birth" reversible="false">',
#'     '    <listOfProducts>',
#'     '     <speciesReference species="X" stoichiometry="1" constant="true"/>',
#'     '    </listOfProducts>',
#'     '    <kineticLaw><math xmlns="http://www.w3.org/1998/Math/MathML">',
#'     '     <ci>b</ci></math></kineticLaw>',
#'     '   </reaction>',
#'     '   <reaction id="death" reversible="false">',
#'     '    <listOfReactants>',
#'     '     <speciesReference species="X" stoichiometry="1" constant="true"/>',
#'     '    </listOfReactants>',
#'     '    <kineticLaw><math xmlns="http://www.w3.org/1998/Math/MathML">',
#'     '     <apply><times/><ci>d</ci><ci>X</ci></apply></math></kineticLaw>',
#'     '   </reaction>',
#'     '  </listOfReactions>',
#'     ' </model>',
#'     '</sbml>'), file)
#'   model <- vx_read_sbml(file)
#'   print(model)
#'
#'   result <- vx_ensemble(model, end_time = 5, realizations = 100, quiet = TRUE)
#'   tail(result$means, 1)
#' }
#' @export
vx_read_sbml <- function(file, molecules_per_unit = 1) {
  with_error_class({
    require_xml2()
    file <- check_string(file, "file")
    molecules_per_unit <- check_number(molecules_per_unit, "molecules_per_unit")
    if (molecules_per_unit <= 0) {
      stop(sprintf("'molecules_per_unit' must be greater than 0, not %s", number_text(molecules_per_unit)),
           call. = FALSE)
    }
  }, "vx_settings_error")
  doc <- sbml_flatten_comp(sbml_read_document(file), file)
  with_error_class(sbml_import(doc, basename(file), molecules_per_unit), "vx_model_error")
}

# The parsed document of an SBML file (see sbml_parse()).
sbml_parse_file <- function(file) {
  with_error_class(sbml_parse(sbml_flatten_comp(sbml_read_document(file), file)), "vx_model_error")
}

sbml_import <- function(doc, name, unit) {
  parsed <- sbml_rates_of(sbml_constant_stoichiometries(sbml_parse(doc)))
  unsupported <- sbml_unsupported(parsed)
  model <- NULL
  if (length(unsupported) > 0L) {
    # the laws, rules and events that cannot be translated either are named
    # in the same message, so that one reading lists everything to change
    unsupported <- unique(c(unsupported, sbml_translation_problems(parsed, unit)))
  } else {
    model <- tryCatch(sbml_build(parsed, unit), sbml_translation_error = function(e) e)
    if (inherits(model, "sbml_translation_error")) unsupported <- model$problems
  }
  if (length(unsupported) > 0L) {
    vx_abort(sprintf("the SBML model in '%s' uses what Vexmora2R cannot simulate: %s",
                     name, paste(unsupported, collapse = "; ")),
             c("vx_unsupported_error", "vx_model_error"), unsupported = unsupported)
  }
  model
}

# Species references whose stoichiometry an initial assignment gives take its
# value (a stoichiometry that changes later, by a rule or an event, is refused
# as a rule or assignment of something that is no species or parameter), and
# conversion factors that are constant parameters multiply the stoichiometries
# of their species (one that varies stays refused by name).
sbml_constant_stoichiometries <- function(p) {
  refs <- sbml_references(p$reactions)$refs
  ids <- vapply(refs, `[[`, "", "id")
  factors <- c(p$conversion_factor, vapply(p$species, `[[`, "", "conversion_factor"))
  maths <- vapply(refs, `[[`, TRUE, "math")
  if (!any(ids %in% names(p$initial)) && all(is.na(factors)) && !any(maths)) return(p)
  # rateOf is put in later (sbml_rates_of() needs the stoichiometries): the
  # values that read it are left out here, so that they cannot hide the others
  reads_rate <- function(f) is.call(f) && ".sbml_rate_of" %in% all.names(f)
  known <- p
  known$initial <- Filter(Negate(reads_rate), p$initial)
  known$rules <- Filter(function(r) !reads_rate(r$math), p$rules)
  values <- tryCatch(sbml_initial_values(known), error = function(e) NULL)
  if (is.null(values)) {
    # stoichiometries that cannot be computed are not taken as 1
    unknown <- function(refs) lapply(refs, function(ref) {
      if (!is.na(ref$id) && ref$id %in% names(p$initial)) ref$stoichiometry <- NA_real_
      ref
    })
    p$reactions <- lapply(p$reactions, function(rx) {
      rx$reactants <- unknown(rx$reactants)
      rx$products <- unknown(rx$products)
      rx
    })
    return(p)
  }
  varying <- c(unlist(lapply(p$rules, `[[`, "variable")), unlist(lapply(p$events, function(e) names(e$assignments))))
  constant_species <- names(p$species)[vapply(p$species, `[[`, TRUE, "constant")]
  constant_ids <- setdiff(c(names(p$parameters), names(p$compartments), constant_species), varying)
  # a stoichiometryMath over constants is evaluated once; one that varies keeps
  # its formula and is refused, with what makes it vary
  math_value <- function(ref) {
    f <- inline_functions(ref$math_formula, p$functions)
    if (is.null(f)) return(ref)
    calls <- formula_calls(f)
    changing <- setdiff(formula_symbols(f), constant_ids)
    if (length(changing) > 0L) {
      ref$math_reason <- sprintf("reads %s, which can change", paste(sprintf("'%s'", changing), collapse = ", "))
    } else if (".sbml_time" %in% calls) {
      ref$math_reason <- "reads the time"
    } else if (!any(startsWith(calls, ".sbml_"))) {
      v <- tryCatch(evaluate_formula(f, values[formula_symbols(f)]), error = function(e) NA_real_)
      if (is.finite(v)) {
        ref$stoichiometry <- v
        ref$math <- FALSE
      }
    }
    ref
  }
  usable <- function(f) {
    !is.na(f) && f %in% names(p$parameters) && !f %in% varying && is.finite(values[[f]])
  }
  factor_of <- function(species) {
    s <- p$species[[species]]
    f <- if (!is.null(s) && !is.na(s$conversion_factor)) s$conversion_factor else p$conversion_factor
    if (usable(f)) values[[f]] else 1
  }
  set <- function(refs) lapply(refs, function(ref) {
    if (!is.na(ref$id) && ref$id %in% names(p$initial)) ref$stoichiometry <- values[[ref$id]]
    if (ref$math) ref <- math_value(ref)
    ref$stoichiometry <- ref$stoichiometry * factor_of(ref$species)
    ref
  })
  p$reactions <- lapply(p$reactions, function(rx) {
    rx$reactants <- set(rx$reactants)
    rx$products <- set(rx$products)
    rx
  })
  if (usable(p$conversion_factor)) p$conversion_factor <- NA_character_
  p$species <- lapply(p$species, function(s) {
    if (usable(s$conversion_factor)) s$conversion_factor <- NA_character_
    s
  })
  p
}

# rateOf(x) where its value is known from the model's structure: 0 for a
# parameter, compartment or boundary or constant species that no rule
# changes, and for a species that only reactions change (and events, at
# instants), the sum of their laws times its net stoichiometries (divided by
# its compartment's size for a concentration).  Any other rateOf, and those
# in function definitions, stay and are refused by name.
sbml_rates_of <- function(p) {
  has_rate_of <- function(f) is.call(f) && ".sbml_rate_of" %in% all.names(f)
  formulas <- c(lapply(p$reactions, `[[`, "law"), p$initial, lapply(p$rules, `[[`, "math"),
                unlist(lapply(p$events, function(e) c(list(e$trigger), e$assignments)), recursive = FALSE))
  if (!any(formulas_naming(formulas, ".sbml_rate_of"))) return(p)
  ruled <- vapply(p$rules, function(r) r$variable %||% NA_character_, "")
  rate_of <- function(x) {
    if (x %in% ruled) return(NULL)
    if (x %in% c(names(p$parameters), names(p$compartments))) return(0)
    s <- p$species[[x]]
    if (is.null(s)) return(NULL)
    if (s$boundary || s$constant) return(0)
    # a concentration in a compartment whose size changes has a rate of its own
    if (s$compartment %in% ruled && !species_in_amounts(p, s)) return(NULL)
    if (!is.na(s$conversion_factor) || !is.na(p$conversion_factor)) return(NULL)
    terms <- list()
    for (rx in p$reactions) {
      net <- sum(vapply(rx$products, function(r) if (identical(r$species, x)) r$stoichiometry else 0, 0)) -
        sum(vapply(rx$reactants, function(r) if (identical(r$species, x)) r$stoichiometry else 0, 0))
      if (net == 0) next
      if (!rx$has_law || rx$fast || has_rate_of(rx$law) ||
          any(vapply(c(rx$reactants, rx$products), `[[`, TRUE, "math"))) return(NULL)
      law <- substitute_symbols(rx$law, as.list(rx$locals))
      term <- if (abs(net) == 1) law else call("*", abs(net), law)
      terms[[length(terms) + 1L]] <- list(term = term, sign = sign(net))
    }
    if (length(terms) == 0L) return(0)
    total <- if (terms[[1L]]$sign > 0) terms[[1L]]$term else call("-", terms[[1L]]$term)
    for (t in terms[-1L]) total <- call(if (t$sign > 0) "+" else "-", total, t$term)
    if (species_in_amounts(p, s)) total else call("/", total, as.name(s$compartment))
  }
  replace <- function(e) {
    if (!has_rate_of(e)) return(e)
    if (identical(e[[1L]], as.name(".sbml_rate_of")) && length(e) == 2L && is.name(e[[2L]])) {
      value <- rate_of(as.character(e[[2L]]))
      if (!is.null(value)) return(value)
    }
    parts <- as.list(e)
    parts[-1L] <- lapply(parts[-1L], replace)
    as.call(parts)
  }
  p$reactions <- lapply(p$reactions, function(rx) {
    rx$law <- replace(rx$law)
    rx
  })
  p$initial <- lapply(p$initial, replace)
  p$rules <- lapply(p$rules, function(r) {
    r$math <- replace(r$math)
    r
  })
  p$events <- lapply(p$events, function(e) {
    e$trigger <- replace(e$trigger)
    e$assignments <- lapply(e$assignments, replace)
    e
  })
  p
}

# What a translation of the model would refuse, as the items of its message
# (none when it would fail for another reason or succeed).
sbml_translation_problems <- function(parsed, unit) {
  tryCatch({
    suppressWarnings(sbml_build(parsed, unit))
    character(0)
  }, sbml_translation_error = function(e) e$problems, error = function(e) character(0))
}

# Stops the translation of a model: 'problems' name each element that cannot
# be translated (vx_read_sbml() reports them with the unsupported ones).
translation_stop <- function(problems) {
  stop(structure(class = c("sbml_translation_error", "error", "condition"),
                 list(message = sprintf("cannot translate the SBML model: %s", paste(problems, collapse = "; ")),
                      call = NULL, problems = problems)))
}

# Internal entities are expanded by the XML parser; a few nested ones can
# stand for gigabytes of text.  Documents whose entities would expand to more
# than this many characters are refused before parsing.
sbml_entity_limit <- 1e7

# The XML document of an SBML file; a file that cannot be read is a file error,
# a document whose entities would expand beyond the limit a model error.
sbml_read_document <- function(file) {
  if (!file.exists(file) || dir.exists(file)) file_abort(sprintf("the SBML file '%s' does not exist", file))
  size <- file.size(file)
  raw <- tryCatch(readBin(file, "raw", size), error = function(e) NULL, warning = function(w) NULL)
  if (is.null(raw)) file_abort(sprintf("cannot read the SBML file '%s'", file))
  # the text (without the zero bytes of wide encodings) is looked at only
  # when it declares entities
  bytes <- if (any(raw == as.raw(0))) raw[raw != as.raw(0)] else raw
  declares <- length(grepRaw("<!ENTITY", bytes, fixed = TRUE)) > 0L
  expanded <- if (declares) entity_expansion(rawToChar(bytes)) else 0
  if (expanded > sbml_entity_limit) {
    model_abort(sprintf("the SBML file '%s' declares entities that expand to %s characters, more than the %s allowed",
                        basename(file), format(expanded, big.mark = " ", scientific = FALSE),
                        format(sbml_entity_limit, big.mark = " ", scientific = FALSE)))
  }
  # no external entities, no network, libxml2's own limits kept (no HUGE)
  tryCatch(xml2::read_xml(raw, options = c("NONET", "NOBLANKS")),
           error = function(e) {
             why <- trimws(conditionMessage(e))
             if (grepl("Excessive depth", why, fixed = TRUE)) {
               model_abort(sprintf("the SBML file '%s' nests its elements more than %d deep, the XML reader's limit",
                                   basename(file), 256L))
             }
             file_abort(sprintf("cannot read '%s' as XML: %s", file, why))
           })
}

# The number of characters the references to internal entities of a document
# add when expanded (0 without entity declarations).
entity_expansion <- function(text) {
  if (!grepl("<!ENTITY", text, fixed = TRUE)) return(0)
  declarations <- regmatches(text, gregexpr("<!ENTITY\\s+([A-Za-z_:][-A-Za-z0-9._:]*)\\s+(\"[^\"]*\"|'[^']*')",
                                            text, perl = TRUE))[[1L]]
  names <- sub("^<!ENTITY\\s+(\\S+)\\s+.*$", "\\1", declarations, perl = TRUE)
  values <- substring(sub("^<!ENTITY\\s+\\S+\\s+", "", declarations, perl = TRUE), 2L)
  values <- substring(values, 1L, nchar(values) - 1L)
  references <- function(s) {
    found <- regmatches(s, gregexpr("&([A-Za-z_:][-A-Za-z0-9._:]*);", s, perl = TRUE))[[1L]]
    table(substring(found, 2L, nchar(found) - 1L))
  }
  lengths <- stats::setNames(rep(NA_real_, length(names)), names)
  expand <- function(name, depth) {
    if (!name %in% names) return(0)
    if (!is.na(lengths[[name]])) return(lengths[[name]])
    if (depth > 40L) return(Inf)
    i <- match(name, names)
    refs <- references(values[i])
    n <- nchar(values[i]) + sum(vapply(names(refs), function(r) refs[[r]] * (expand(r, depth + 1L) - nchar(r) - 2), 0))
    lengths[[name]] <<- n
    n
  }
  body <- sub("(?s)^.*?\\]\\s*>", "", text, perl = TRUE)
  refs <- references(body)
  sum(vapply(names(refs), function(r) refs[[r]] * (expand(r, 0L) - nchar(r) - 2), 0))
}

# ---------------------------------------------------------------------------
# XML access by local names, so that prefixed and default namespaces both work

xml_kids <- function(node, names = NULL) {
  if (is.null(node)) return(list())
  kids <- unclass(xml2::xml_children(node))
  if (!is.null(names)) kids <- kids[vapply(kids, xml2::xml_name, "") %in% names]
  kids
}

xml_kid <- function(node, name) {
  kids <- xml_kids(node, name)
  if (length(kids) > 0L) kids[[1L]] else NULL
}

# the elements of a listOf... container of the model or a reaction
list_items <- function(node, container, item) xml_kids(xml_kid(node, container), item)

xml_value <- function(node, name) {
  v <- xml2::xml_attr(node, name)
  # blanks around values are rare: trimmed only where there are any
  if (!is.na(v) && (startsWith(v, " ") || endsWith(v, " ") || grepl("[\t\n\r]", v))) trimws(v) else v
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

# The element of our own namespace in the annotation of a node, or NULL.  The
# namespace map is given, so that xml2 does not collect the document's at each call.
own_annotation <- function(node, name) {
  annotation <- xml_kid(node, "annotation")
  if (is.null(annotation)) return(NULL)
  found <- xml2::xml_find_first(annotation, paste0("./vx:", name), ns = c(vx = vexmora_annotation_ns))
  if (inherits(found, "xml_missing")) NULL else found
}

element_label <- function(kind, id, position) {
  if (is.na(id) || !nzchar(id)) sprintf("%s number %d", kind, position) else sprintf("%s '%s'", kind, id)
}


# ---------------------------------------------------------------------------
# The document as plain R values
#
# Each kind of element is taken from the document in a few vectorised xml2
# calls: one XPath query for all elements of the kind (the namespace map given,
# so that xml2 does not collect the document's at each call), their attributes
# in one call, and all their MathML in one pass (mathml_trees()).

sbml_xpath_ns <- c(m = mathml_ns, vx = vexmora_annotation_ns)

# The XPath of the elements 'item' in the container path 'path' below the root
# (the first element of each name, as SBML has one of each container).
sbml_path <- function(path, item = NULL) {
  steps <- sprintf("/*[local-name()='%s'][1]", path)
  if (!is.null(item)) steps <- c(steps, sprintf("/*[local-name()='%s']", item))
  paste0("/*", paste(steps, collapse = ""))
}

sbml_find <- function(doc, xpath) xml2::xml_find_all(doc, xpath, ns = sbml_xpath_ns)

# The attributes 'names' of the elements 'nodes' (found by the XPath 'path'),
# a list of character vectors (NA where absent), blanks around values
# trimmed.  An attribute that no element has is not asked of each.
sbml_attributes <- function(doc, nodes, path, names) {
  n <- length(nodes)
  present <- vapply(names, function(a) {
    n > 0L && xml2::xml_find_num(doc, sprintf("count(%s[@%s])", path, a), ns = sbml_xpath_ns) > 0
  }, TRUE)
  out <- lapply(names, function(a) rep(NA_character_, n))
  names(out) <- names
  if (sum(present) > 1L) {
    # all attributes of each element in one call, matched by name at once;
    # an attribute with a namespace prefix leaves the lookup to xml_attr()
    all <- xml2::xml_attrs(nodes)
    flat <- unlist(all, use.names = TRUE)
    given <- names(flat)
    if (length(flat) > 0L && !any(grepl(":", given, fixed = TRUE))) {
      owner <- rep.int(seq_len(n), lengths(all))
      for (a in names[present]) {
        hit <- which(given == a)
        out[[a]][owner[hit]] <- trim_blanks(unname(flat[hit]))
      }
      return(out)
    }
  }
  for (a in names[present]) out[[a]] <- trim_blanks(xml2::xml_attr(nodes, a))
  out
}

# The attributes 'names' of the elements 'item' of the container at the
# XPath 'container' as sbml_attributes() gives them, read from the
# container's text in one native pass; NULL when that text holds what only
# the XML reader reads soundly.
sbml_item_attributes <- function(doc, container, item, names) {
  node <- xml2::xml_find_first(doc, container, ns = sbml_xpath_ns)
  if (inherits(node, "xml_missing")) return(stats::setNames(lapply(names, function(a) character(0)), names))
  out <- .Call("Vexmora2R_sbmlItemAttributes", as.character(node, options = "no_declaration"), item, names,
               PACKAGE = "Vexmora2R")
  if (is.null(out)) return(NULL)
  lapply(out, trim_blanks)
}

# Numbers of attribute texts (NA where absent); 'what' names the element of
# each text in the message about one that is no number.
sbml_numbers <- function(texts, attribute, what) {
  x <- suppressWarnings(as.numeric(texts))
  bad <- which(is.na(x) & !is.na(texts) & !grepl("^[-+]?(NaN|nan)$", texts))
  if (length(bad) > 0L) {
    b <- bad[1L]
    stop(sprintf("%s: the %s \"%s\" is not a number", if (length(what) == 1L) what else what[b], attribute,
                 texts[b]), call. = FALSE)
  }
  x
}

sbml_flags <- function(texts, default) ifelse(is.na(texts), default, texts %in% c("true", "1"))

# The formulas of the <math> children of the elements 'owners' (found by the
# XPath 'owner_path'), one per owner (NULL for an owner without one, the first
# of several), all at once (see mathml_values()).  'what' names each owner in
# messages; 'counts' are the numbers of <math> children of each owner when the
# caller knows them.
sbml_owner_formulas <- function(doc, owners, owner_path, what, counts = NULL) {
  n <- length(owners)
  if (n == 0L) return(list())
  if (is.null(counts)) counts <- as.integer(xml2::xml_find_num(owners, "count(m:math)", ns = sbml_xpath_ns))
  out <- vector("list", n)
  if (sum(counts) == 0L) return(out)
  maths <- sbml_find(doc, paste0(owner_path, "/m:math"))
  trees <- mathml_values(maths, rep(what, length.out = n)[rep.int(seq_len(n), counts)])
  first <- cumsum(counts) - counts + 1L
  out[counts > 0L] <- trees[first[counts > 0L]]
  out
}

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
  # (the namespaces of the whole document, collected once)
  namespaces <- xml2::xml_ns(doc)
  attrs <- xml2::xml_attrs(root, namespaces)
  required <- names(attrs)[grepl("(^|:)required$", names(attrs)) & attrs == "true"]
  # the distrib package's draws are read (sbml_distrib_draw())
  required <- required[!grepl(sbml_distrib_ns, namespaces[sub(":required$", "", required)], fixed = TRUE)]
  model <- xml2::xml_find_first(doc, sbml_path("model"), ns = sbml_xpath_ns)
  if (inherits(model, "xml_missing")) stop("the SBML file holds no <model>", call. = FALSE)
  what <- function(kind, id) sprintf("%s '%s'", kind, id)
  items <- function(container, item) sbml_find(doc, sbml_path(c("model", container), item))
  attributes_of <- function(nodes, container, item, names) {
    sbml_attributes(doc, nodes, sbml_path(c("model", container), item), names)
  }
  region <- function(container) sbml_path(c("model", container))
  # the attributes of the items of a list, from its text when it can be read so
  attributes_in <- function(container, item, names) {
    sbml_item_attributes(doc, region(container), item, names) %||%
      attributes_of(items(container, item), container, item, names)
  }

  f_nodes <- items("listOfFunctionDefinitions", "functionDefinition")
  f_ids <- attributes_of(f_nodes, "listOfFunctionDefinitions", "functionDefinition", "id")$id
  f_math <- sbml_owner_formulas(doc, f_nodes, sbml_path(c("model", "listOfFunctionDefinitions"), "functionDefinition"),
                                what("function definition", f_ids))
  functions <- lapply(f_math, function(m) {
    lambdas <- Filter(function(k) inherits(k, "mathml_part") && identical(k$part, "lambda"), m$kids)
    # harmless unless called (sbml_unsupported() names the calls)
    if (length(lambdas) == 0L) return(list(arguments = character(0), body = NULL))
    list(arguments = lambdas[[1L]]$arguments, body = lambdas[[1L]]$body)
  })
  names(functions) <- f_ids

  a <- attributes_in("listOfCompartments", "compartment", c("id", "size", "volume", "spatialDimensions"))
  w <- what("compartment", a$id)
  size <- sbml_numbers(a$size, "size", w)
  volume <- sbml_numbers(a$volume, "volume", w)
  dims <- sbml_numbers(a$spatialDimensions, "spatialDimensions", w)
  compartments <- table_records(list(id = a$id, size = ifelse(is.na(size), volume, size),
                                     dimensions = ifelse(is.na(dims), 3, dims)))
  names(compartments) <- a$id

  a <- attributes_in("listOfSpecies", "species", c("id", "compartment", "initialAmount", "initialConcentration",
                                  "hasOnlySubstanceUnits", "boundaryCondition", "constant", "conversionFactor"))
  w <- what("species", a$id)
  species <- table_records(list(id = a$id, compartment = a$compartment,
                                amount = sbml_numbers(a$initialAmount, "initialAmount", w),
                                concentration = sbml_numbers(a$initialConcentration, "initialConcentration", w),
                                only_substance = sbml_flags(a$hasOnlySubstanceUnits, FALSE),
                                boundary = sbml_flags(a$boundaryCondition, FALSE),
                                constant = sbml_flags(a$constant, FALSE), conversion_factor = a$conversionFactor))
  names(species) <- a$id

  a <- attributes_in("listOfParameters", "parameter", c("id", "value"))
  parameters <- table_records(list(id = a$id, value = sbml_numbers(a$value, "value", what("parameter", a$id))))
  names(parameters) <- a$id

  i_nodes <- items("listOfInitialAssignments", "initialAssignment")
  symbols <- attributes_of(i_nodes, "listOfInitialAssignments", "initialAssignment", "symbol")$symbol
  i_what <- what("initial assignment of", symbols)
  formulas <- sbml_owner_formulas(doc, i_nodes, sbml_path(c("model", "listOfInitialAssignments"), "initialAssignment"),
                                  i_what)
  formulas <- lapply(seq_along(formulas), function(i) {
    if (!is.null(formulas[[i]])) mathml_root_formula(formulas[[i]], i_what[i])
  })
  # the last assignment of a symbol counts, in the place of its first
  given <- !vapply(formulas, is.null, TRUE)
  symbols <- symbols[given]
  formulas <- formulas[given]
  once <- unique(symbols)
  initial <- stats::setNames(formulas[length(symbols) + 1L - match(once, rev(symbols))], once)

  r_nodes <- sbml_find(doc, paste0(region("listOfRules"), "/*"))
  a <- sbml_attributes(doc, r_nodes, paste0(region("listOfRules"), "/*"), c("variable", "id"))
  r_kinds <- if (length(r_nodes) > 0L) xml2::xml_name(r_nodes) else character(0)
  r_what <- sprintf("rule for '%s'", a$variable)
  r_math <- sbml_owner_formulas(doc, r_nodes, paste0(region("listOfRules"), "/*"), r_what)
  rules <- lapply(seq_along(r_nodes), function(i) {
    list(kind = r_kinds[i], variable = a$variable[i], id = a$id[i],
         math = if (!is.null(r_math[[i]])) mathml_root_formula(r_math[[i]], r_what[i]))
  })

  events <- lapply(items("listOfEvents", "event"), sbml_parse_event)
  reactions <- sbml_parse_reactions(doc)

  annotation <- own_annotation(model, "run")
  end_time <- if (is.null(annotation)) NA_real_ else xml_number(annotation, "end_time", "annotation")

  # one namespace of identifiers over the whole model
  kinds <- c(functions = "function definition", compartments = "compartment", species = "species",
             parameters = "parameter", reactions = "reaction", events = "event", references = "species reference")
  reference_ids <- vapply(sbml_references(reactions)$refs, `[[`, "", "id")
  ids <- list(functions = names(functions), compartments = names(compartments), species = names(species),
              parameters = names(parameters), reactions = vapply(reactions, `[[`, "", "id"),
              events = vapply(events, `[[`, "", "id"), references = reference_ids)
  all_ids <- unlist(ids, use.names = FALSE)
  all_kinds <- rep(kinds[names(ids)], lengths(ids))
  keep <- !is.na(all_ids) & nzchar(all_ids)
  all_ids <- all_ids[keep]
  all_kinds <- all_kinds[keep]
  twice <- unique(all_ids[duplicated(all_ids)])
  if (length(twice) > 0L) {
    stop(sprintf("the SBML model declares %s more than once",
                 paste(vapply(twice, function(d) {
                   sprintf("'%s' (%s)", d, paste(all_kinds[all_ids == d], collapse = ", "))
                 }, ""), collapse = "; ")), call. = FALSE)
  }

  list(level = as.integer(level), version = as.integer(version),
       id = xml_value(model, "id"), name = xml_value(model, "name"),
       required_packages = sub(":required$", "", required),
       conversion_factor = xml_value(model, "conversionFactor"),
       functions = functions, compartments = compartments, species = species,
       parameters = parameters, initial = initial, rules = rules, events = events,
       reactions = reactions, end_time = end_time)
}

# The reactions as plain values (see sbml_parse_reaction()), all at once:
# the attributes of the reactions, their references, modifiers, local
# parameters and laws are read for all reactions together (see
# sbml_reaction_columns() and sbml_reaction_sources()), then each kind is
# turned into values in one vectorised step.  Reactions whose species
# references hold elements (stoichiometryMath) are read one by one.  With
# 'native' FALSE the parts are read through XPath only.
sbml_parse_reactions <- function(doc, native = TRUE) {
  rx_path <- sbml_path(c("model", "listOfReactions"), "reaction")
  src <- (if (native) sbml_reaction_columns(doc, rx_path)) %||% sbml_reaction_sources(doc, rx_path)
  n <- src$n
  if (n == 0L) return(list())
  a <- src$attributes
  w <- sprintf("reaction '%s'", a$id)
  counts <- src$counts
  # (the factor built directly: factor() would sort what is already in order)
  owner <- function(part) {
    structure(rep.int(seq_len(n), counts[, part]), levels = as.character(seq_len(n)), class = "factor")
  }
  references <- function(part) {
    b <- src[[part]]
    by <- owner(part)
    stoichiometry <- sbml_numbers(b$stoichiometry, "stoichiometry", w[as.integer(by)])
    # absent is 1; given, even as NaN, is what it says
    stoichiometry[is.na(b$stoichiometry)] <- 1
    split(table_records(list(species = b$species, id = b$id, stoichiometry = stoichiometry,
                             math = rep(FALSE, length(stoichiometry)))), by)
  }
  reactants <- references("reactants")
  products <- references("products")
  modifiers <- split(src$modifiers, owner("modifiers"))
  locals <- function(part) {
    b <- src[[part]]
    by <- owner(part)
    values <- sbml_numbers(b$value, "value", sprintf("%s, local parameter '%s'", w[as.integer(by)], b$id))
    split(stats::setNames(values, b$id), by)
  }
  local_values <- sbml_joined(locals("locals"), locals("local_parameters"))
  own <- src$own
  laws <- src$laws(w)
  reversible <- sbml_flags(a$reversible, TRUE)
  fast <- sbml_flags(a$fast, FALSE)
  name <- a$id
  named <- counts[, "own"] > 0L
  name[named] <- own[named]
  has_law <- !vapply(laws, is.null, TRUE)
  law <- vector("list", n)
  law[has_law] <- mathml_root_formulas(laws[has_law], w[has_law])
  out <- table_records(list(id = a$id, name = name, reversible = reversible, fast = fast,
                            reactants = unname(reactants), products = unname(products),
                            modifiers = unname(modifiers), law = law, has_law = has_law,
                            locals = unname(local_values)))
  inner <- which(counts[, "inner_reactants"] + counts[, "inner_products"] > 0L)
  if (length(inner) > 0L) {
    nodes <- src$nodes()
    for (i in inner) out[[i]] <- sbml_parse_reaction(nodes[[i]])
  }
  out
}

# Map(c, x, y) for lists of named numbers, quicker when one has no numbers
# at all (c() of two empty named vectors drops the names: that stays so).
sbml_joined <- function(x, y) {
  if (sum(lengths(y)) == 0L && length(y) == length(x)) {
    empty <- lengths(x) == 0L
    if (any(empty)) x[empty] <- list(c(y[[1L]], y[[1L]]))
    return(x)
  }
  Map(c, x, y)
}

# The parts of the reactions sbml_parse_reactions() reads, through XPath:
# the numbers of each reaction's references, local parameters and laws are
# counted in one XPath call per reaction, then each kind is read for all
# reactions.  The result: n, the reactions' attributes (id, reversible,
# fast), the counts of each part per reaction, the attribute texts of the
# reactants and products (species, id, stoichiometry), of the modifiers
# (species) and of the local parameters of both kinds (id, value) in
# document order, the name of each reaction's own annotation, a function of
# the reactions' labels giving the law values (see sbml_owner_formulas()),
# and one giving the reaction nodes.
sbml_reaction_sources <- function(doc, rx_path) {
  nodes <- sbml_find(doc, rx_path)
  n <- length(nodes)
  if (n == 0L) return(list(n = 0L))
  a <- sbml_attributes(doc, nodes, rx_path, c("id", "reversible", "fast"))
  child <- function(...) paste(sprintf("*[local-name()='%s']", c(...)), collapse = "/")
  parts <- c(reactants = paste0(sbml_first("listOfReactants"), "/", child("speciesReference")),
             products = paste0(sbml_first("listOfProducts"), "/", child("speciesReference")),
             modifiers = paste0(sbml_first("listOfModifiers"), "/", child("modifierSpeciesReference")),
             law = paste0(sbml_first("kineticLaw"), "/m:math"),
             locals = paste0(sbml_first("kineticLaw", "listOfParameters"), "/", child("parameter")),
             local_parameters = paste0(sbml_first("kineticLaw", "listOfLocalParameters"), "/", child("localParameter")),
             own = paste0(sbml_first("annotation"), "/vx:reaction"),
             inner_reactants = paste0(sbml_first("listOfReactants"), "/", child("speciesReference"), "[*]"),
             inner_products = paste0(sbml_first("listOfProducts"), "/", child("speciesReference"), "[*]"))
  # a part that no reaction has, or every reaction once, needs no count per reaction
  counts <- matrix(0L, n, length(parts), dimnames = list(NULL, names(parts)))
  scalar <- function(xpath) xml2::xml_find_num(doc, xpath, ns = sbml_xpath_ns)
  total <- vapply(parts, function(x) scalar(sprintf("count(%s/%s)", rx_path, x)), 0)
  once <- vapply(names(parts), function(x) {
    total[[x]] == n && scalar(sprintf("count(%s[count(%s) != 1])", rx_path, parts[[x]])) == 0
  }, TRUE)
  counts[, once] <- 1L
  ask <- names(parts)[total > 0 & !once]
  if (length(ask) > 0L) {
    each <- xml2::xml_find_chr(nodes, sprintf("concat(%s, ' ')", paste(sprintf("count(%s)", parts[ask]), collapse = ", ' ', ")),
                               ns = sbml_xpath_ns)
    counts[, ask] <- matrix(as.integer(unlist(strsplit(each, " ", fixed = TRUE))), ncol = length(ask), byrow = TRUE)
  }
  below_path <- function(part) paste0(rx_path, "/", parts[[part]])
  below <- function(part) sbml_find(doc, below_path(part))
  attributes_below <- function(part, names) sbml_attributes(doc, below(part), below_path(part), names)
  own <- rep(NA_character_, n)
  own_owner <- rep.int(seq_len(n), counts[, "own"])
  own[counts[, "own"] > 0L] <- xml2::xml_attr(below("own"), "name")[!duplicated(own_owner)]
  list(n = n, attributes = a, counts = counts,
       reactants = attributes_below("reactants", c("species", "id", "stoichiometry")),
       products = attributes_below("products", c("species", "id", "stoichiometry")),
       modifiers = attributes_below("modifiers", "species")$species,
       locals = attributes_below("locals", c("id", "value")),
       local_parameters = attributes_below("local_parameters", c("id", "value")),
       own = own,
       laws = function(w) {
         sbml_owner_formulas(doc, nodes, paste0(rx_path, "/", sbml_first("kineticLaw")), w, counts = counts[, "law"])
       },
       nodes = function() nodes)
}

# The XPath steps to the first child of each name in turn.
sbml_first <- function(...) paste(sprintf("*[local-name()='%s'][1]", c(...)), collapse = "/")

# The parts of the reactions as sbml_reaction_sources() gives them, read
# from the text of the listOfReactions element in one native pass, far
# quicker than asking xml2 for each element; NULL when the text holds what
# only the XML reader reads soundly (see SbmlReactionText.h), or a law with
# more than one <math> element, which that path reads (and checks) whole.
sbml_reaction_columns <- function(doc, rx_path) {
  region <- xml2::xml_find_first(doc, sub("/[^/]*$", "", rx_path), ns = sbml_xpath_ns)
  if (inherits(region, "xml_missing")) return(NULL)
  text <- as.character(region, options = "no_declaration")
  c <- .Call("Vexmora2R_sbmlReactionColumns", text, mathml_ns, vexmora_annotation_ns, PACKAGE = "Vexmora2R")
  if (is.null(c) || any(c$laws > 1L)) return(NULL)
  n <- length(c$id)
  count <- function(owner) tabulate(owner, n)
  counts <- cbind(reactants = count(c$reactants$owner), products = count(c$products$owner),
                  modifiers = count(c$modifiers$owner), law = c$laws, locals = count(c$locals$owner),
                  local_parameters = count(c$local_parameters$owner), own = c$own,
                  inner_reactants = c$inner_reactants, inner_products = c$inner_products)
  trimmed <- function(x) lapply(x[setdiff(names(x), "owner")], trim_blanks)
  list(n = n, attributes = trimmed(c[c("id", "reversible", "fast")]), counts = counts,
       reactants = trimmed(c$reactants), products = trimmed(c$products),
       modifiers = trim_blanks(c$modifiers$species),
       locals = trimmed(c$locals), local_parameters = trimmed(c$local_parameters),
       own = c$own_name,
       laws = function(w) {
         out <- vector("list", n)
         given <- which(!is.na(c$law))
         if (length(given) == 0L) return(out)
         out[given] <- .Call("Vexmora2R_mathmlFormulas", c$law[given], sbml_distrib_symbols, PACKAGE = "Vexmora2R")
         # a formula the native translation leaves is translated element by element
         left <- given[vapply(out[given], is.null, TRUE)]
         if (length(left) > 0L) {
           maths <- sbml_find(doc, paste0(rx_path, "/", sbml_first("kineticLaw"), "/m:math"))
           at <- cumsum(c$laws)[left]
           for (k in seq_along(left)) {
             nodes <- xml2::xml_find_all(maths[[at[k]]], "descendant-or-self::*")
             out[left[k]] <- mathml_trees(nodes, 1L, w[left[k]])
           }
         }
         out
       },
       nodes = function() sbml_find(doc, rx_path))
}

# An event as plain values: trigger formula with its initialValue and
# persistent flags (SBML Level 2 triggers behave as initialValue true and
# persistent true), the formulas of its delay and priority (NULL for none;
# a <delay> or <priority> without math is no delay or priority), and
# assignments by variable.
sbml_parse_event <- function(e) {
  id <- xml_value(e, "id")
  w <- sprintf("event '%s'", id)
  trigger <- xml_kid(e, "trigger")
  assignments <- list()
  for (a in list_items(e, "listOfEventAssignments", "eventAssignment")) {
    variable <- xml_value(a, "variable")
    assignments[[variable]] <- mathml_formula(xml_kid(a, "math"), sprintf("%s, assignment to '%s'", w, variable))
  }
  part <- function(name) {
    node <- xml_kid(e, name)
    if (is.null(node)) return(NULL)
    mathml_formula(xml_kid(node, "math"), sprintf("%s, %s", w, name))
  }
  own <- own_annotation(e, "event")
  list(id = id, name = xml_value(e, "name"),
       terminate = !is.null(own) && xml_flag(own, "terminate", FALSE),
       trigger = if (is.null(trigger)) NULL else mathml_formula(xml_kid(trigger, "math"), w),
       initial_value = if (is.null(trigger)) TRUE else xml_flag(trigger, "initialValue", TRUE),
       persistent = if (is.null(trigger)) TRUE else xml_flag(trigger, "persistent", TRUE),
       delay = part("delay"), priority = part("priority"),
       values_from_trigger_time = xml_flag(e, "useValuesFromTriggerTime", TRUE),
       assignments = assignments)
}

sbml_parse_reaction <- function(r) {
  id <- xml_value(r, "id")
  w <- sprintf("reaction '%s'", id)
  # the children of the reaction and of its kinetic law are listed once
  kids <- named_kids(r)
  items <- function(container, item) {
    node <- kids[[container]]
    if (is.null(node)) list() else xml_kids(node, item)
  }
  references <- function(container, modifiers = FALSE) {
    lapply(items(container, if (modifiers) "modifierSpeciesReference" else "speciesReference"),
           function(s) {
             if (modifiers) return(list(species = xml_value(s, "species")))
             stoichiometry <- xml_number(s, "stoichiometry", w)
             given <- !is.na(stoichiometry) || !is.na(xml_value(s, "stoichiometry"))
             # a stoichiometryMath is kept as its formula; sbml_constant_stoichiometries()
             # takes its value when it is constant
             math <- if (xml2::xml_length(s) > 0L) xml_kid(s, "stoichiometryMath")
             list(species = xml_value(s, "species"), id = xml_value(s, "id"),
                  stoichiometry = if (given) stoichiometry else 1, math = !is.null(math),
                  math_formula = if (!is.null(math)) {
                    mathml_formula(xml_kid(math, "math"), sprintf("%s, stoichiometry of '%s'", w, xml_value(s, "species")))
                  })
           })
  }
  law <- kids[["kineticLaw"]]
  law_kids <- if (is.null(law)) list() else named_kids(law)
  locals <- c(if (!is.null(law_kids[["listOfParameters"]])) xml_kids(law_kids[["listOfParameters"]], "parameter"),
              if (!is.null(law_kids[["listOfLocalParameters"]])) {
                xml_kids(law_kids[["listOfLocalParameters"]], "localParameter")
              })
  local_values <- vapply(locals, function(p) {
    xml_number(p, "value", sprintf("%s, local parameter '%s'", w, xml_value(p, "id")))
  }, 0)
  names(local_values) <- vapply(locals, xml_value, "", name = "id")
  own <- if (is.null(kids[["annotation"]])) NULL else own_annotation(r, "reaction")
  math <- law_kids[["math"]]
  list(id = id, name = if (is.null(own)) id else xml2::xml_attr(own, "name"),
       reversible = xml_flag(r, "reversible", TRUE), fast = xml_flag(r, "fast", FALSE),
       reactants = references("listOfReactants"), products = references("listOfProducts"),
       modifiers = vapply(references("listOfModifiers", TRUE), `[[`, "", "species"),
       law = if (is.null(math)) NULL else mathml_formula(math, w),
       has_law = !is.null(math),
       locals = local_values)
}

# The children of a node by their names (the first of each name).
named_kids <- function(node) {
  kids <- xml_kids(node)
  names(kids) <- vapply(kids, xml2::xml_name, "")
  kids[!duplicated(names(kids))]
}

