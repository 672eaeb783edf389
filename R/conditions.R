# Conditions raised by the package.  Every failure is an error of class
# "vx_error" and of one subclass a user can branch on:
#
#   vx_model_error     the model cannot be built or simulated as written (an
#                      SBML element it cannot honour: also "vx_unsupported_error")
#   vx_settings_error  an argument of a run (or of a model builder) is refused
#   vx_file_error      a result file or directory cannot be created, written or read
#   vx_runtime_error   a run started but could not finish (overflow, time limit;
#                      a run stopped by its time limit is also "vx_time_limit_error")
#
# Failures found by the native simulator are explained on its console; the
# condition carries the whole console text in 'log' and states the reason in
# its message.  Native warnings become R warnings of class "vx_warning".

vx_error_classes <- c("vx_model_error", "vx_settings_error", "vx_file_error", "vx_runtime_error")

# An error condition of the package: 'class' is one or more subclasses (the
# most specific first), '...' are further fields of the condition.
vx_error <- function(message, class = "vx_runtime_error", ..., call = NULL) {
  structure(class = unique(c(class, "vx_error", "error", "condition")),
            list(message = message, call = call, ...))
}

vx_abort <- function(message, class = "vx_runtime_error", ..., call = NULL) {
  stop(vx_error(message, class, ..., call = call))
}

# Shorthands for the argument checks.
settings_abort <- function(message, ...) vx_abort(message, "vx_settings_error", ...)
file_abort <- function(message, ...) vx_abort(message, "vx_file_error", ...)
model_abort <- function(message, ...) vx_abort(message, "vx_model_error", ...)

# Errors raised by 'expr' that are not yet of this package become errors of
# the given class with the same message (for helpers that use stop()).
with_error_class <- function(expr, class) {
  withCallingHandlers(expr, error = function(e) {
    if (!inherits(e, "vx_error")) stop(vx_error(conditionMessage(e), class, parent = e))
  })
}

vx_warning <- function(message, ..., call = NULL) {
  structure(class = c("vx_warning", "warning", "condition"),
            list(message = message, call = call, ...))
}

# The fatal text the native code ends a failed run with comes in several
# spellings; R users see this one.
fatal_text <- "Fatal error encountered, terminating Vexmora2R"

native_fatal_texts <- c("Fatal error encountered, terminating Vexmora2R",
                        "Fatal error encountered. Terminating",
                        "Fatal error occurred, terminating Vexmora2R",
                        "Fatal error encountered. Terminating Vexmora2R")

# The native messages of one kind ("ERROR", "WARNING", "MESSAGE") in a console
# log, once each, in order of first appearance.  A message may follow other
# text on its line (a progress line not yet ended).
native_messages <- function(log, kind) {
  pattern <- sprintf("Vexmora %s \\(.*$", kind)
  found <- regmatches(log, regexpr(pattern, log))
  unique(trimws(found, "right"))
}

# "Vexmora ERROR (Class::operation): text" split into the place and the text.
split_native_message <- function(line) {
  parts <- regmatches(line, regexec("^Vexmora [A-Z]+ \\(([^)]*)\\):? ?(.*)$", line))
  list(place = vapply(parts, function(p) if (length(p)) p[2L] else "", ""),
       text = vapply(seq_along(parts), function(i) {
         if (length(parts[[i]])) parts[[i]][3L] else line[i]
       }, ""))
}

# Which kind of failure a native error message reports.
native_error_class <- function(place, text) {
  if (grepl("time limit", text, fixed = TRUE)) return(c("vx_time_limit_error", "vx_runtime_error"))
  if (grepl("open output file|error writing", text, ignore.case = TRUE)) {
    return("vx_file_error")
  }
  if (grepl("^(Parameter|StringCalculator|Input|Input_mass_action|getSpeciesList|Vector_Manipulation)(::|$)",
            place)) {
    return("vx_model_error")
  }
  if (grepl("model list|initial population|negative propensity|at least one reaction", text)) {
    return("vx_model_error")
  }
  if (grepl("Interface$|::setEpsilon$|::createUniformOutputTimes$", place) ||
      grepl("number of bins", text)) {
    return("vx_settings_error")
  }
  "vx_runtime_error"
}

# The condition for a failed native call: its first error message states the
# reason, the next distinct ones (the context: which rate, which reaction)
# follow on a second line.  'file' names the file or directory the run
# writes, added to file problems the native text does not locate.
native_failure <- function(error, log, file = NULL) {
  native <- conditionMessage(error)
  errors <- native_messages(log, "ERROR")
  if (length(errors) == 0L) {
    text <- if (native %in% native_fatal_texts) fatal_text else native
    return(vx_error(text, "vx_runtime_error", log = log, native_message = native, native_errors = character(0),
                    parent = error))
  }
  parts <- split_native_message(errors)
  class <- native_error_class(parts$place[1L], parts$text[1L])
  reason <- parts$text[1L]
  if (class[1L] == "vx_file_error" && !is.null(file) && !grepl(file, reason, fixed = TRUE)) {
    reason <- sprintf("%s (%s)", reason, file)
  }
  context <- parts$text[-1L]
  if (length(context) > 2L) context <- c(context[1:2], "...")
  message <- if (length(context)) paste0(reason, "\n", paste(context, collapse = "; ")) else reason
  vx_error(message, class, log = log, native_message = native, native_errors = errors, parent = error)
}

# Native warnings in a console log become R warnings with the same text,
# each distinct text once.
raise_native_warnings <- function(log) {
  for (line in native_messages(log, "WARNING")) warning(vx_warning(line))
  invisible(NULL)
}
