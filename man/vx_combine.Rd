\name{vx_combine}
\alias{vx_combine}
\title{Combine results of one model run in separate parts}
\description{
Combine ensemble or tau-leaping results made separately (in other sessions, on
other machines, by \code{chunks} of one run) for disjoint ranges of
realizations into one result, exactly: the combined result is the one a single
run over all these realizations with the same seed gives, number for number.
}
\usage{
vx_combine(...)
}
\arguments{
  \item{\dots}{results of \code{\link{vx_ensemble}} or
    \code{\link{vx_tau_leaping}} made in memory, as separate arguments or as
    one list.}
}
\details{
Every realization of a run made in memory has an index (from 0) and draws
from its own random stream, derived from the seed and that index alone; a run
given \code{first} and \code{realizations} simulates the realizations
\code{first} to \code{first + realizations - 1}.  Results of the same model,
seed and settings for disjoint ranges of indices therefore hold distinct,
independent realizations, and \code{vx_combine()} pools them:
\itemize{
  \item statistics are kept as counts, means and sums of squared deviations
    of aligned blocks of \eqn{2^k} realizations, each merged pairwise from its
    two halves at full double precision; combining merges the blocks of the
    parts in the same way, so the means and variances are those of one run
    over all realizations, bit for bit, however the realizations were split;
  \item histograms are added exactly: both layouts (power-of-two bin widths,
    lower bounds on multiples of the width) are widened to the narrowest
    common layout, into which every bin of either falls whole;
  \item trajectories and the firings of events are put together in the
    order of the realization indices (the firings of one realization in the
    order they happened); with several seeds, both lead with a column
    \code{seed}.
}
Realizations of different seeds come from independent streams too, so
results of different seeds combine as well ("run 1000 more tomorrow" with a
new seed): their indices may repeat across seeds, and the combined result
records every seed with its ranges.  Within one seed, indices must not
repeat.

The results must come from the same model (the same species, reactions, rates
and initial populations), the same kind of run and method and
the same end time, output intervals, kept results and bins (and for
tau-leaping the same \code{epsilon} and \code{threshold}); the number of
threads may differ, as it does not change any realization.  Name the
\code{method} when making parts of different sizes: \code{"auto"} may pick
another method for a smaller part.  Results of one seed whose
ranges overlap are refused, since they would count realizations twice; ranges
may leave gaps.  Results read from files (\code{\link{vx_read_results}}) carry
neither realization indices nor full-precision statistics and are refused.
}
\value{
A \code{"vx_result"} object as described in \code{\link{vx_ensemble}}, with
the realizations of all parts; \code{ranges} lists the covered ranges of
indices (adjacent ones joined) and, when the parts had several seeds, the
seed of each range in a first column \code{seed}; \code{seed} holds every
seed, and the trajectories of several seeds carry a column \code{seed}
(their files are then numbered in the order the trajectories are held); \code{settings$realizations} their number, and
\code{settings$threads} the thread count when all parts used the same (else
\code{NA}).  It has no \code{output_dir}.
}
\examples{
m <- vx_immigration_death()
whole <- vx_ensemble(m, end_time = 2, realizations = 30, intervals = 4,
                     keep = c("stats", "histograms"), seed = 9,
                     threads = 1, method = "direct", quiet = TRUE)
# the same run in two parts, as on two machines
a <- vx_ensemble(m, end_time = 2, realizations = 12, intervals = 4,
                 keep = c("stats", "histograms"), seed = 9, threads = 1,
                 method = "direct", quiet = TRUE)
b <- vx_ensemble(m, end_time = 2, realizations = 18, first = 12,
                 intervals = 4, keep = c("stats", "histograms"), seed = 9,
                 threads = 2, method = "direct", quiet = TRUE)
both <- vx_combine(a, b)
identical(both$means, whole$means)
identical(both$histograms, whole$histograms)

# more realizations later, with another seed
more <- vx_ensemble(m, end_time = 2, realizations = 20, intervals = 4,
                    keep = c("stats", "histograms"), seed = 10,
                    threads = 1, method = "direct", quiet = TRUE)
vx_combine(whole, more)$ranges
}
\seealso{
\code{\link{vx_ensemble}} (its \code{first} and \code{chunks} arguments),
\code{\link{vx_tau_leaping}}, \code{\link{as.data.frame.vx_result}}.
}
