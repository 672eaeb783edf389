# Random draws of SBML's distrib package, and what events and draws need of
# the reader and the writer.
#
# The distrib package writes a draw as a csymbol applied to its parameters,
# its definitionURL naming the distribution.  The ones the expression
# language's draws can give exactly are read as those draws (each call one
# draw, R's parametrisations without n); the others, and the truncated forms
# (with a lower and an upper bound), are refused by name.

sbml_distrib_ns <- "http://www.sbml.org/sbml/level3/version1/distrib/version1"
sbml_distrib_symbols <- "http://www.sbml.org/sbml/symbols/distrib/"

# the draws of the expression language
draw_functions <- c("rnorm", "runif", "rexp", "rgamma", "rbeta", "rpois", "rbinom")

# distrib's distributions: the number of their parameters, and the draw of
# the language for them
sbml_distrib_reads <- list(
  normal = list(2L, function(a) call("rnorm", a[[1L]], a[[2L]])),
  uniform = list(2L, function(a) call("runif", a[[1L]], a[[2L]])),
  exponential = list(1L, function(a) call("rexp", a[[1L]])),
  # shape and scale; the language's rgamma() takes the rate
  gamma = list(2L, function(a) call("rgamma", a[[1L]], reciprocal(a[[2L]]))),
  poisson = list(1L, function(a) call("rpois", a[[1L]])),
  binomial = list(2L, function(a) call("rbinom", a[[1L]], a[[2L]])),
  bernoulli = list(1L, function(a) call("rbinom", 1, a[[1L]])),
  # the chi-squared distribution with k degrees of freedom is Gamma(k/2, rate 1/2)
  chisquare = list(1L, function(a) call("rgamma", call("/", a[[1L]], 2), 0.5)))

# A distrib draw of the distribution 'kind' with the argument formulas 'args'
# as a formula, or an .sbml_unknown naming what cannot be read.
sbml_distrib_draw <- function(kind, args) {
  read <- sbml_distrib_reads[[kind]]
  if (is.null(read)) return(call(".sbml_unknown", sprintf("distrib %s distribution", kind)))
  if (length(args) == read[[1L]] + 2L) {
    return(call(".sbml_unknown", sprintf("truncated distrib %s distribution", kind)))
  }
  if (length(args) != read[[1L]]) {
    return(call(".sbml_unknown", sprintf("distrib %s distribution with %d arguments", kind, length(args))))
  }
  read[[2L]](args)
}

# Whether a formula draws.
formula_draws <- function(f) {
  # formula_calls() looks only at formulas with markers; draws are plain calls
  if (!is.call(f) || !any(draw_functions %in% all.names(f))) return(FALSE)
  heads <- vapply(formula_parts(f)$calls, function(x) if (is.name(x[[1L]])) as.character(x[[1L]]) else "", "")
  any(draw_functions %in% heads)
}

# The draws where a model may not have them: in kinetic laws, triggers,
# priorities and rules a draw would make the process undefined.
sbml_draw_problems <- function(p) {
  out <- character(0)
  draws <- function(f) !is.null(f) && formula_draws(inline_functions(f, p$functions))
  # (only laws that name a draw or a function definition can draw)
  maybe <- formulas_naming(lapply(p$reactions, `[[`, "law"), c(draw_functions, names(p$functions)))
  for (rx in p$reactions[maybe]) {
    if (rx$has_law && draws(rx$law)) out <- c(out, sprintf("random draw in the kinetic law of reaction '%s'", rx$id))
  }
  for (i in seq_along(p$events)) {
    e <- p$events[[i]]
    label <- element_label("event", e$id, i)
    if (draws(e$trigger)) out <- c(out, sprintf("random draw in the trigger of %s", label))
    if (draws(e$priority)) out <- c(out, sprintf("random draw in the priority of %s", label))
  }
  for (r in p$rules) {
    if (draws(r$math)) out <- c(out, sprintf("random draw in the %s for '%s'", r$kind, r$variable))
  }
  out
}

# The text of an initial value that draws, over parameters and compartments,
# in molecules ('scale' per unit of the file); species draws are rounded to
# whole molecules.  NULL when it reads something else.
sbml_drawn_text <- function(f, p, values, scale = 1, whole = FALSE) {
  f <- inline_functions(f, p$functions)
  symbols <- formula_symbols(f)
  if (!all(symbols %in% c(names(p$parameters), names(p$compartments)))) return(NULL)
  sizes <- names(p$compartments)[names(p$compartments) %in% symbols]
  if (anyNA(values[sizes])) return(NULL)
  f <- substitute_symbols(f, as.list(values[sizes]))
  if (scale != 1) f <- call("*", scale, f)
  if (whole) f <- whole_formula(f)
  formula_text(f)$text
}

# A formula rounded to a whole number, unless it is one already (such as the
# writer's floor(x + 0.5)).
whole_formula <- function(f) {
  if (is.call(f) && as.character(f[[1L]])[1L] %in% c("round", "floor", "ceiling")) f else call("round", f)
}

# ---------------------------------------------------------------------------
# Writing

# (the draws themselves are written as MathML by the native writer of
# formulas, src/binding/sbml_write_routines.cpp)

# 1/x, written as y where x is 1/y (distrib's gamma scale read as a rate)
reciprocal <- function(x) {
  if (is.call(x) && identical(x[[1L]], as.name("/")) && identical(x[[2L]], 1)) x[[3L]] else call("/", 1, x)
}

# The <sbml> line of a document, declaring and requiring the distrib package
# when the lines of its model use its draws.
sbml_root_line <- function(lines) {
  if (!any(grepl(sbml_distrib_symbols, lines, fixed = TRUE))) {
    return(sprintf("<sbml xmlns=\"%s\" level=\"3\" version=\"2\">", sbml_core_ns[["3.2"]]))
  }
  sprintf("<sbml xmlns=\"%s\" xmlns:distrib=\"%s\" level=\"3\" version=\"2\" distrib:required=\"true\">",
          sbml_core_ns[["3.2"]], sbml_distrib_ns)
}

# The lines of an event's priority and delay (in the order SBML gives them),
# in the writer's indentation; 'formula' turns a text into a formula.
event_timing_lines <- function(e, formula, what) {
  delay <- e$delay %||% NA_character_
  priority <- e$priority %||% NA_character_
  c(if (!is.na(priority)) c("        <priority>",
                            math_lines(formula(priority, sprintf("the priority of %s", what)), 10L),
                            "        </priority>"),
    if (!is.na(delay)) c("        <delay>", math_lines(formula(delay, sprintf("the delay of %s", what)), 10L),
                         "        </delay>"))
}

# The attributes of an event and its trigger: an event without a delay
# computes its values when it executes (after the events executed before it
# at the same moment), which SBML calls not using the values of the trigger time.
event_flags <- function(e) {
  delayed <- !is.na(e$delay %||% NA_character_)
  list(values = tolower(delayed && !isFALSE(e$values_from_trigger_time)),
       persistent = tolower(!isFALSE(e$persistent)))
}
