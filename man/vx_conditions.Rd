\name{vx_conditions}
\alias{vx_conditions}
\alias{vx_error}
\alias{vx_model_error}
\alias{vx_settings_error}
\alias{vx_file_error}
\alias{vx_unsupported_error}
\alias{vx_runtime_error}
\alias{vx_time_limit_error}
\alias{vx_chunk_error}
\alias{vx_warning}
\title{Errors and warnings of Vexmora2R}
\description{
Every failure of a model builder, a run or a reader is an R error of class
\code{"vx_error"} and of one of four subclasses, so that code can react to
the kind of problem with \code{\link{tryCatch}()} or
\code{\link{withCallingHandlers}()}.  The message states the reason in one or
two lines, naming the reaction, species, setting or file concerned.
}
\section{Classes}{
\describe{
  \item{\code{vx_model_error}}{the model cannot be built or simulated as
    written: an expression that cannot be evaluated (an unknown name, a
    missing operand), a loop between parameters, a negative initial
    population, or an object that is not a model.  An SBML file whose
    elements the simulator cannot honour raises the subclass
    \code{vx_unsupported_error}, whose field \code{unsupported} lists
    each element with its feature (as the message does).}
  \item{\code{vx_settings_error}}{an argument of a run is refused, such as
    \code{realizations = 0}, \code{threads = 5000} or \code{epsilon = 1}.}
  \item{\code{vx_file_error}}{a result file or directory cannot be created,
    removed or written, or a file to read (such as an SBML file) is missing
    or unreadable.}
  \item{\code{vx_runtime_error}}{a run started but could not finish, for
    instance because a population reached \eqn{2^{53}}{2^53} (beyond which a
    double does not hold every whole number) or a propensity overflowed.  A
    run stopped by its \code{time_limit} raises the subclass
    \code{vx_time_limit_error}; a run split into \code{chunks} whose chunk
    failed raises the subclass \code{vx_chunk_error}, whose fields
    \code{chunk} and \code{realizations} say which chunk and which
    realizations, and \code{reason_class} the class of the chunk's own
    condition (such as \code{vx_model_error}).}
}
The class vector of each condition is the subclass (the most specific
first), \code{"vx_error"}, \code{"error"} and \code{"condition"}.  Its
\code{call} names the function of the package you called, without its
arguments (such as \code{vx_ensemble()}, \code{plot()},
\code{as.data.frame()} or \code{update()}), however deep inside it the
problem was found: a run started by \code{\link{vx_sweep}} reports
\code{vx_sweep()}.

An interrupt (Ctrl-C, Esc) stops a run as any R computation: R signals its
usual \code{"interrupt"} condition and no result is recorded.
}
\section{Fields}{
Besides \code{message} and \code{call}, a condition raised for a failure that
the native simulator found carries
\describe{
  \item{\code{log}}{the whole console text of the run, line by line, also
    when the run was \code{quiet};}
  \item{\code{native_errors}}{the simulator's error lines, each distinct line
    once, in order;}
  \item{\code{native_message}}{the short fatal text the simulator ended
    with;}
  \item{\code{parent}}{the original R error.}
}
}
\section{Warnings}{
Warnings of the simulator, such as an initial population rounded to a whole
number or a \code{threads} request capped at the processors the process may use,
become R warnings of class \code{"vx_warning"} with the simulator's text,
each distinct text once per run, also when the run is \code{quiet}.
}
\seealso{
\code{\link{vx_ensemble}}, \code{\link{vx_single}}, \code{\link{vx_model}}.
}
\examples{
model <- vx_model(c(A = 10), "A -> 0", "1")
e <- tryCatch(vx_ensemble(model, realizations = 0), error = function(e) e)
class(e)
conditionMessage(e)

# react to one kind of problem only
result <- tryCatch(vx_ensemble(model, end_time = 1, realizations = 10, threads = 1, quiet = TRUE),
                   vx_file_error = function(e) NULL)
}
\keyword{error}
