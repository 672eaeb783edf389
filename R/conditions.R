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
# condition carries the whole console text in 'log', the names the failure
# concerns in 'native_names' and states the reason in its message.  Its class
# is the one the native code gives the kind of its failure.  Native warnings become R warnings of class "vx_warning".

#' Errors and warnings of Vexmora2R
#'
#' @description
#' Every failure of a model builder, a run or a reader is an R error of class
#' \code{"vx_error"} and of one of four subclasses, so that code can react to
#' the kind of problem with \code{\link{tryCatch}()} or
#' \code{\link{withCallingHandlers}()}.  The message states the reason in one or
#' two lines, naming the reaction, species, setting or file concerned.
#' @section Classes:
#' \describe{
#'   \item{\code{vx_model_error}}{the model cannot be built or simulated as
#'     written: an expression that cannot be evaluated (an unknown name, a
#'     missing operand), a loop between parameters, a negative initial
#'     population, or an object that is not a model.  An SBML file whose
#'     elements the simulator cannot honour raises the subclass
#'     \code{vx_unsupported_error}, whose field \code{unsupported} lists
#'     each element with its feature (as the message does).}
#'   \item{\code{vx_settings_error}}{an argument of a run is refused, such as
#'     \code{realizations = 0}, \code{threads = 5000} or \code{epsilon = 1}.}
#'   \item{\code{vx_file_error}}{a result file or directory cannot be created,
#'     removed or written, or a file to read (such as an SBML file) is missing
#'     or unreadable.}
#'   \item{\code{vx_runtime_error}}{a run started but could not finish, for
#'     instance because a population reached \eqn{2^{53}}{2^53} (beyond which a
#'     double does not hold every whole number) or a propensity overflowed.  A
#'     run stopped by its \code{time_limit} raises the subclass
#'     \code{vx_time_limit_error}; a run split into \code{chunks} whose chunk
#'     failed raises the subclass \code{vx_chunk_error}, whose fields
#'     \code{chunk} and \code{realizations} say which chunk and which
#'     realizations, and \code{reason_class} the class of the chunk's own
#'     condition (such as \code{vx_model_error}).}
#' }
#' The class vector of each condition is the subclass (the most specific
#' first), \code{"vx_error"}, \code{"error"} and \code{"condition"}.  Its
#' \code{call} names the function of the package you called, without its
#' arguments (such as \code{vx_ensemble()}, \code{plot()},
#' \code{as.data.frame()} or \code{update()}), however deep inside it the
#' problem was found: a run started by \code{\link{vx_sweep}} reports
#' \code{vx_sweep()}.
#'
#' An interrupt (Ctrl-C, Esc) stops a run as any R computation: R signals its
#' usual \code{"interrupt"} condition and no result is recorded.
#' @section Fields:
#' Besides \code{message} and \code{call}, a condition raised for a failure that
#' the native simulator found carries
#' \describe{
#'   \item{\code{log}}{the whole console text of the run, line by line, also
#'     when the run was \code{quiet};}
#'   \item{\code{native_errors}}{the simulator's error lines, each distinct line
#'     once, in order;}
#'   \item{\code{native_message}}{the short fatal text the simulator ended
#'     with;}
#'   \item{\code{parent}}{the original R error.}
#' }
#' @section Warnings:
#' Warnings of the simulator, such as an initial population rounded to a whole
#' number or a \code{threads} request capped at the processors the process may use,
#' become R warnings of class \code{"vx_warning"} with the simulator's text,
#' each distinct text once per run, also when the run is \code{quiet}.
#' @seealso
#' \code{\link{vx_ensemble}}, \code{\link{vx_single}}, \code{\link{vx_model}}.
#' @examples
#' model <- vx_model(c(A = 10), "A -> 0", "1")
#' e <- tryCatch(vx_ensemble(model, realizations = 0), error = function(e) e)
#' class(e)
#' conditionMessage(e)
#'
#' # react to one kind of problem only
#' result <- tryCatch(vx_ensemble(model, end_time = 1, realizations = 10, threads = 1, quiet = TRUE),
#'                    vx_file_error = function(e) NULL)
#' @name vx_conditions
#' @aliases vx_error vx_model_error vx_settings_error vx_file_error vx_unsupported_error vx_runtime_error vx_time_limit_error vx_chunk_error vx_warning
#' @keywords error
NULL

# An error condition of the package: 'class' is one or more subclasses (the
# most specific first), '...' are further fields of the condition.
# Without a 'call', the condition names the user-facing function it was
# raised under (see user_call()).
vx_error <- function(message, class = "vx_runtime_error", ..., call = NULL) {
  if (is.null(call)) call <- user_call()
  structure(class = unique(c(class, "vx_error", "error", "condition")),
            list(message = message, call = call, ...))
}

# Generics whose methods for this package's classes users call.
user_generics <- c("print", "plot", "summary", "as.data.frame", "update", "autoplot", "fortify")

# The outermost function of this package the user called, as a call without
# arguments (such as vx_ensemble()), so that an error reads "Error in
# vx_ensemble(): ..." however deep it was found; NULL outside of one.
user_call <- function() {
  exported <- c(getNamespaceExports(topenv()), user_generics)
  for (cl in sys.calls()) {
    f <- cl[[1L]]
    if (is.call(f) && length(f) == 3L && (identical(f[[1L]], as.name("::")) || identical(f[[1L]], as.name(":::")))) {
      f <- f[[3L]]
    }
    if (is.name(f) && as.character(f) %in% exported) return(as.call(list(f)))
  }
  NULL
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

# The classes of a failed native call's condition: the native code states
# the kind of its failure and the classes of that kind on the condition it
# raises (its attributes "kind" and "classes"); an error without them (a conversion of an R value that
# failed) is a runtime error.
native_error_class <- function(error) {
  classes <- attr(error, "classes", exact = TRUE)
  if (is.character(classes) && length(classes) > 0L) classes else "vx_runtime_error"
}

# The condition for a failed native call: its first error message states the
# reason, the next distinct ones (the context: which rate, which reaction)
# follow on a second line.  'file' names the file or directory the run
# writes, added to file problems the native text does not locate.
native_failure <- function(error, log, file = NULL) {
  native <- conditionMessage(error)
  class <- native_error_class(error)
  names <- attr(error, "concerns", exact = TRUE)
  if (!is.character(names)) names <- character(0)
  errors <- native_messages(log, "ERROR")
  if (length(errors) == 0L) {
    text <- if (native %in% native_fatal_texts) fatal_text else native
    return(vx_error(text, class, log = log, native_message = native, native_errors = character(0),
                    native_names = names, parent = error))
  }
  parts <- split_native_message(errors)
  reason <- parts$text[1L]
  if (class[1L] == "vx_file_error" && !is.null(file) && !grepl(file, reason, fixed = TRUE)) {
    reason <- sprintf("%s (%s)", reason, file)
  }
  context <- parts$text[-1L]
  if (length(context) > 2L) context <- c(context[1:2], "...")
  message <- if (length(context)) paste0(reason, "\n", paste(context, collapse = "; ")) else reason
  vx_error(message, class, log = log, native_message = native, native_errors = errors, native_names = names,
           parent = error)
}

# Native warnings in a console log become R warnings with the same text,
# each distinct text once.
raise_native_warnings <- function(log) {
  for (line in native_messages(log, "WARNING")) warning(vx_warning(line))
  invisible(NULL)
}

# ---- message helpers ---------------------------------------------------------

# "'a'", "'a' and 'b'", "'a', 'b' and 'c'" (the first 'most' of a long list,
# then how many more).
quoted_list <- function(x, most = 5L) {
  x <- sprintf("'%s'", x)
  n <- length(x)
  if (n > most) return(sprintf("%s and %d more", paste(x[seq_len(most)], collapse = ", "), n - most))
  if (n <= 1L) return(paste(x, collapse = ""))
  paste(paste(x[-n], collapse = ", "), "and", x[n])
}

# "1 reaction", "2 reactions"
counted <- function(n, singular, plural = paste0(singular, "s")) {
  sprintf("%s %s", format(n, big.mark = ""), if (n == 1) singular else plural)
}

# The declared name closest to an unknown one, as the expression compiler
# picks it: one that differs only in case, else the nearest within two edits
# (one for names of up to 3 characters); NA when none is near.
closest_name <- function(name, candidates) {
  if (length(candidates) == 0L) return(NA_character_)
  same <- which(tolower(candidates) == tolower(name))
  if (length(same)) return(candidates[same[1L]])
  d <- drop(utils::adist(name, candidates))
  limit <- if (nchar(name) <= 3L) 1 else 2
  if (min(d) > limit) return(NA_character_)
  candidates[which.min(d)]
}

# "; did you mean 'x'?" for the first unknown name that has a near one, or "".
did_you_mean <- function(unknown, candidates) {
  for (name in unknown) {
    close <- closest_name(name, candidates)
    if (!is.na(close)) return(sprintf("; did you mean '%s'?", close))
  }
  ""
}
