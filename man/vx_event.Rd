\name{vx_event}
\alias{vx_event}
\title{An event of a model: an intervention at a time or a state}
\description{
An event changes species populations or parameter values when its trigger
becomes true (a drug added at t = 25, a population reset when it crosses a
level), or ends the realization.  Events are given to \code{\link{vx_model}}
in its argument \code{events} and are applied by \code{\link{vx_ensemble}}
and \code{\link{vx_tau_leaping}}.
}
\usage{
vx_event(trigger, ..., name = NULL, terminate = FALSE, initial_value = TRUE, delay = NULL,
         priority = NULL, values_from_trigger_time = TRUE, persistent = TRUE)
}
\arguments{
  \item{trigger}{an expression text over the time \code{t}, species and
    parameters, true when not 0: \code{"t >= 25"}, \code{"X > 500"},
    \code{"X < 10 && t > 5"}.}
  \item{\dots}{the assignments, named by their targets (species or
    parameters), each a number or an expression text evaluated at the moment
    the event fires: \code{X = 50}, \code{P = "P + 100"}, \code{k1 = 0}.}
  \item{name}{the event's name, used in messages.}
  \item{terminate}{\code{TRUE} to end the realization when the event fires.}
  \item{initial_value}{the trigger's value taken before the start.  With
    \code{TRUE} (the default) a trigger that is already true at time 0 does
    not fire then; with \code{FALSE} it fires at time 0.}
  \item{delay}{\code{NULL} (the event executes when it is triggered), or a
    number or expression text evaluated when the trigger becomes true, which
    may draw random numbers (\code{5}, \code{"rexp(1)"},
    \code{"rgamma(2, 0.5)"}): the event executes that much later.}
  \item{priority}{\code{NULL}, or a number or expression text over species,
    parameters and \code{t}, evaluated whenever several events are due at
    one moment: the one of highest priority executes first.}
  \item{values_from_trigger_time}{for a delayed event: \code{TRUE} (the
    default) to compute the assigned values when the trigger becomes true,
    \code{FALSE} to compute them when the event executes.}
  \item{persistent}{for a delayed event: \code{TRUE} (the default) to
    execute it even if its trigger has turned false meanwhile, \code{FALSE}
    to cancel it then.}
}
\details{
An event fires when its trigger goes from false to true.  It may fire again
after its trigger has turned false and then true again.  All assignments of
an event are evaluated first and then stored, so each reads the state as it
was when the event fired (\code{X = "Y", Y = "X"} swaps the two).  When
several events fire at the same moment they fire in the order in which they
are listed (unless they have priorities, see below), each evaluated with the
state left by the events before it; assignments that make further triggers
true fire those events at the same moment.  After an event every propensity is recomputed.

Delays: an event with a \code{delay} is triggered when its trigger becomes
true, and executes (assigns, or ends the realization) after the delay, which
is evaluated then (a draw such as \code{"rexp(1)"} draws afresh at each
triggering, from the realization's own random stream).  It may be triggered
again while earlier executions are pending; each is kept.  Its assigned
values are those of the moment of triggering, or, with
\code{values_from_trigger_time = FALSE}, of the moment of execution.  With
\code{persistent = FALSE} it is cancelled if its trigger turns false before
it executes.  A delay that is negative or not finite stops the run with an
error naming the event.  The exact methods stop their step at a delayed
execution; tau-leaping ends its leap there.  An output time that coincides
with a delayed execution receives the state before it.

Priorities: when several events are due at the same moment (triggered
together, or delayed executions falling due then), they execute one at a
time; each time the one of highest \code{priority} (evaluated with the
state at that point) goes first, and an event without a priority ranks below
every event with one.  Ties, and models without priorities, go by the order
in which the events were triggered, then by the order in which they are
listed.  After each execution the triggers are evaluated again, and events
that become true join the ones due.  An event without a delay computes its
values when it executes, so it sees the changes of the events executed
before it at the same moment.

Exact methods (direct, optimized direct, constant-time): a trigger that reads
the time stops the step at exactly the moment it becomes true (the pending
reaction is not fired; as the step is memoryless, it restarts from the new
state).  Triggers on the state are checked after every reaction.  A trigger
reading the time that turns true and false again between two reactions (a
short pulse, an oscillation such as \code{sin(10*t) < 0}) is found by
interval bounds of the trigger over the time between them, at its first
crossing; a trigger whose bounds stay loose (such as
\code{t \%\% 10 < 1}) is looked at only at the reactions and the end of the window, and
such a pulse of it is not seen.  An output time that
coincides with an event receives the state before it.

Tau-leaping: leaps are cut at the moments time triggers become true; triggers
on the state are checked after each leap and fire at its end, so their timing
is approximate to within one leap.  After a leap that fires fewer than
\code{threshold} reactions, tau-leaping takes exact steps (see
\code{\link{vx_tau_leaping}}), and these treat events as the exact methods do: a time trigger stops the step at its
moment and the reaction drawn after it is not fired, and triggers on the
state are checked after every reaction.

An assignment may draw random numbers (\code{p = "runif(0, 10)"},
\code{X = "X + rpois(5)"}; see \dQuote{Random draws} in
\code{\link{vx_model}}): it draws afresh each time the event fires, from
the realization's own random stream.  Triggers may not draw: a draw there is
refused when the model is built.

An assignment that makes a population negative, not whole or not finite
stops the run with an error naming the event.  A parameter set by an event
changes every propensity, trigger and observable that reads it; parameters
whose values were given as expressions over it keep the value computed when
the model was built.

A terminating event ends the realization early: its last state is held for
the remaining output times and counted so in the means, variances,
trajectories and histograms.
}
\value{An object of class \code{vx_event}.}
\seealso{\code{\link{vx_model}}}
\examples{
m <- vx_model(c(X = 0), c(immigration = "0 -> X", death = "X -> 0"),
              rates = c("k", "g"), parameters = c(k = 10, g = 0.1),
              events = list(vx_event("t >= 25", X = 50, name = "reset"),
                            vx_event("X > 300", X = "round(X / 2)", delay = "rexp(1)", name = "split"),
                            vx_event("X > 500", terminate = TRUE)),
              observables = c(twice = "2*X"))
m
r <- vx_ensemble(m, end_time = 50, realizations = 100, quiet = TRUE)
head(r$means)
}
