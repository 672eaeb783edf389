# Run functions: check the settings in R, prepare the output directory, call
# the native simulator, record the settings next to the results and read the
# results back.

keep_kinds <- c("stats", "trajectories", "histograms")
# what a run may keep: the kinds above, each in a subdirectory of its files,
# and the firings of the model's events (events.txt beside run.dcf)
run_keep_kinds <- c(keep_kinds, "events")
events_file <- "events.txt"

# the most worker threads a run may ask for (the native layer refuses more:
# the OpenMP runtime ends the process when it cannot create a team)
max_threads <- 1024L

# The worker threads of a run that names none (NULL, or 0): the option
# vexmora.threads; else the thread limits the environment sets for OpenMP
# (OMP_THREAD_LIMIT, OMP_NUM_THREADS: the smaller when both are set); else at
# most 2 when R CMD check limits the cores (_R_CHECK_LIMIT_CORES_); else half
# the processors the process may use (its affinity mask and CPU quota).
default_threads <- function() {
  option <- getOption("vexmora.threads")
  if (!is.null(option)) {
    if (!is.numeric(option) || length(option) != 1L || is.na(option) || option != round(option) ||
        option < 1 || option > max_threads) {
      settings_abort(sprintf("option vexmora.threads must be one whole number of threads from 1 to %d", max_threads))
    }
    return(as.integer(option))
  }
  limits <- vapply(c("OMP_THREAD_LIMIT", "OMP_NUM_THREADS"), function(name) {
    # OMP_NUM_THREADS may list a count per nesting level: the first is the team's
    first <- trimws(strsplit(Sys.getenv(name), ",", fixed = TRUE)[[1]][1])
    if (!is.na(first) && grepl("^[0-9]+$", first) && as.numeric(first) >= 1) as.numeric(first) else NA_real_
  }, 0)
  if (any(!is.na(limits))) return(as.integer(min(limits, max_threads, na.rm = TRUE)))
  processors <- .Call("Vexmora2R_usableProcessors", PACKAGE = "Vexmora2R")
  limit_cores <- Sys.getenv("_R_CHECK_LIMIT_CORES_")
  if (nzchar(limit_cores) && !identical(tolower(limit_cores), "false")) return(as.integer(min(2L, processors)))
  as.integer(max(1L, processors %/% 2L))
}

# vx_single() runs every model through the rate-law driver, which computes
# rates, parameters and populations in the package's expression language.
native_single <- function(model, output_file, start_time, end_time, seed) {
  .Call("Vexmora2R_rateLawSingle", model, output_file, start_time, end_time, seed, PACKAGE = "Vexmora2R")
}

#' Run an ensemble of realizations
#'
#' @description
#' \code{vx_ensemble()} simulates many independent realizations of a network
#' exactly, with the direct method, the optimized direct method or the
#' constant-time method.  \code{vx_tau_leaping()} simulates them approximately
#' with adaptive tau-leaping, much faster when populations are large: each leap
#' is chosen as in explicit tau-leaping and taken by the weak trapezoidal rule
#' (Anderson and Mattingly 2011), two half-leaps of Poisson firings, the second
#' at rates \eqn{\max(2a(y) - a(x), 0)}{max(2 a(y) - a(x), 0)} from the state
#' \eqn{y}{y} the first reached, so that means and variances are right to
#' second order in the leap (on immigration-death at \code{epsilon = 0.03} the
#' mean within 0.01 \%, where the explicit leap is 0.4 \% off).
#' Both collect, at evenly spaced output times, the means and variances of every
#' species and on request every trajectory and a histogram per species and
#' output time, and return them in memory at full double precision.  Result
#' files are written only into a given \code{output_dir}.  A run can be split
#' into chunks that run in parallel R processes or on other machines through
#' the \pkg{future} framework.
#' @param model a network made by \code{\link{vx_model}} or one of the
#' \link[=vx_classic_models]{classic models}.
#' @param times the output times, in place of \code{intervals}: increasing
#' times from 0 on, such as \code{c(0, 7, 14, 30)}.  The run ends at the
#' last of them (an \code{end_time} given as well must be that time), and
#' the results, the files and \code{\link{vx_read_results}} hold exactly
#' these times.  \code{NULL} (the default) for \code{intervals + 1} evenly
#' spaced times.
#' @param parameters a named vector or list of parameter values (numbers or
#' expression texts) that replace the model's for this run, as
#' \code{\link[=update.vx_model]{update}(model, parameters = )} would; the
#' result's \code{model} holds them.  \code{NULL} runs the model as it is.
#' \code{\link{vx_sweep}} runs a table of them.
#' @param end_time every realization runs from time 0 to \code{end_time}.
#' By default the model's suggested end time, or 10.
#' @param realizations number of independent realizations, at least 1.
#' @param intervals number of output intervals: the results hold
#' \code{intervals + 1} evenly spaced output times from 0 to
#' \code{end_time}.  With 0, only the end time.
#' @param keep which results to collect and write: any of \code{"stats"}
#' (means and variances), \code{"trajectories"} (the population of every
#' realization at every output time), \code{"histograms"} (one histogram
#' per species and output time) and \code{"events"} (the time of every
#' firing of the model's events in every realization).  Trajectories take
#' memory and disk space in proportion to \code{realizations}.
#' @param bins number of bins of every histogram.  The bin width adapts to the
#' populations seen: it starts at 1 and doubles as needed.
#' @param threads number of worker threads (at most 1024), or \code{NULL}
#' (the default; 0 means the same) for the default count: the option
#' \code{vexmora.threads} when set; else \env{OMP_THREAD_LIMIT} or
#' \env{OMP_NUM_THREADS} when set (the smaller of the two when both are);
#' else at most 2 when \env{_R_CHECK_LIMIT_CORES_} is set (as
#' \command{R CMD check --as-cran} does); else half the processors the R
#' process may use (its CPU affinity and control-group quota), at least 1.
#' A run never starts more threads than those processors (a larger request
#' is capped with a warning), nor more than it has realizations.  The
#' default is the most a run may use: it starts with its first
#' realizations on the calling thread and adds threads for the rest only
#' when they would take more than about 10 ms there, one per 5 ms of work,
#' so a run of a few milliseconds stays on one thread; a number given runs
#' on that many threads.  The count changes the speed only, never the results (see Reproducibility).
#' With \code{chunks}, the threads of each chunk.
#' @param seed a whole number from 0 to 4294967295 that fixes the random
#' numbers, or \code{NULL} to draw one from R's random-number generator, so
#' that \code{set.seed()} makes the run repeatable.
#' @param epsilon error-control parameter of tau-leaping, strictly between 0
#' and 1: over one leap the expected change of every reactant population
#' stays within about \code{epsilon} times that population.  Smaller is more
#' accurate and slower.
#' @param threshold a leap that would fire fewer than \code{threshold}
#' reactions on average is not taken: 100 exact steps are taken instead (in
#' models whose laws read the time, leaps only); 0 never takes exact steps.
#' @param output_dir a directory to receive the result files as well, or
#' \code{NULL} (the default): then the run writes nothing to disk.  An
#' existing directory is used as given and a missing one is created; the
#' subdirectories \code{stats}, \code{trajectories} and \code{histograms}
#' are created as needed.  The files are written into a staging directory
#' beside it and moved in only once the run has succeeded: then the result
#' files of an earlier run (and its \file{run.dcf}) are replaced, so that the
#' directory describes exactly this run; other files are left alone.  A
#' failed or interrupted run leaves the earlier results as they were; when
#' only writing or moving the files fails, the run still returns its results
#' in memory (\code{output_dir} \code{NULL}) with a warning giving the
#' reason.  Two runs finishing into the same directory at once take turns
#' (a lock file \file{.<name>.lock} beside it, naming the process and host
#' that hold it, is held while the files move; a lock whose process has
#' ended on this host is removed with a warning).  The files move in by a
#' journal kept in the staging directory: a commit cut short (the process
#' killed) is finished, or undone, by the next run or
#' \code{\link{vx_read_results}}.  A symbolic link standing where
#' \file{run.dcf} or a result subdirectory belongs is refused, never
#' followed, and so is a file where a kept kind's subdirectory belongs,
#' before the run.
#' @param quiet \code{TRUE} suppresses the simulator's console messages.  Its
#' warnings still become R warnings, and a failure still states its reason
#' in the error raised.
#' @param progress \code{FALSE} hides the progress of the run.  A run that
#' takes longer than a couple of seconds shows a progress bar (realizations
#' done, elapsed time, estimated time left) in an interactive console, and
#' ends with one line giving its duration elsewhere.  The bar and the
#' estimate count the part of each running realization already simulated
#' (as a share of its time span), so a run of a few long realizations moves
#' too.  Nothing is shown when \code{quiet} is \code{TRUE}.  The bar is
#' drawn with the \pkg{cli} package when it is installed.  Runs in
#' \code{chunks} report progress per finished chunk through \pkg{progressr}
#' instead.
#' @param time_limit the most seconds the run may take, or \code{Inf}.  A run
#' that reaches its limit stops within a fraction of a second with an error
#' of class \code{"vx_time_limit_error"} and leaves no results.  With
#' \code{chunks}, the limit of each chunk.  The exact methods fire every
#' reaction event one by one, so a network that grows without bound (such
#' as \code{X -> 2 X}) can need more events before \code{end_time} than
#' any computer fires, long before a population reaches
#' \eqn{2^{53}}{2^53}; a time limit bounds such runs (tau-leaping, which
#' leaps over many events, stops at \eqn{2^{53}}{2^53} at once).  Their
#' progress bar, which counts the simulated part of the time span, barely
#' moves while its estimate of the time left keeps growing.
#' @param method the exact method: \code{"direct"} (Gillespie's direct
#' method), \code{"optimized"} (the optimized direct method, which orders
#' the reactions by how often they fire in one presimulation),
#' \code{"constant"} (the constant-time composition-rejection method, whose
#' cost per event does not grow with the network) or \code{"auto"} (the
#' default), which picks one from the number of reactions and of
#' realizations by the costs per event measured with this package's
#' benchmarks: \code{"constant"} from 200 reactions on (its cost stays
#' near 100 to 150 ns per event where the direct method's grows by about
#' 1 ns per reaction), \code{"optimized"} from 20 reactions on in runs of
#' at least 64 realizations (it gains up to 1.8 times when reactions fire at
#' very different rates and pays one presimulated realization per worker),
#' \code{"direct"} otherwise.  The choice never depends on the threads or
#' chunks.  A model in which no reaction can fire at the start runs with the
#' direct method whatever is asked (nothing happens in it, so every method
#' gives the same result).  \code{"hybrid"} (chosen by \code{"auto"}
#' only for models with rate rules, then with every species discrete
#' unless \code{continuous} names some) treats the species named in
#' \code{continuous} by the reaction-rate equations and the others exactly;
#' see the section Hybrid method.  Models with rate rules (see
#' \code{\link{vx_model}}) run with the hybrid method only; the other
#' methods refuse them.
#' @param chunks number of chunks to split the realizations into, each run as
#' a future of the \pkg{future} framework under the plan the user set (for
#' example \code{future::plan(future::multisession)} on one machine,
#' \code{cluster} over SSH, \pkg{future.batchtools} on a batch cluster).  The
#' default 1 runs in this R process and needs no extra package.
#' @param first the index of the first realization (counted from 0): the run
#' simulates the realizations \code{first} to
#' \code{first + realizations - 1}.  Runs of disjoint ranges with the same
#' seed and settings combine with \code{\link{vx_combine}} into the run of
#' all their realizations.
#' @param continuous for \code{method = "hybrid"} only: the names of the
#' species treated as continuous, \code{character(0)} for none (the run is
#' then exact), or \code{NULL} (the default) for the dynamic partition.
#' @param stiff for \code{method = "hybrid"} only: \code{TRUE} integrates
#' the continuous part by the Rosenbrock 4 method (as \code{stiff = TRUE} in
#' \code{\link{vx_ode}}), \code{FALSE} by the explicit Dormand-Prince
#' method, \code{NULL} (the default) chooses at the start (see the section
#' Hybrid method).
#' @details
#' All arguments are checked in R before the native code runs.  A run that
#' succeeds prints nothing; the simulator's messages (such as a warning of very
#' small propensities) are shown as they come unless \code{quiet} and kept in
#' the result.  Problems with the model that only the simulator can find end the
#' call with an R error of class \code{"vx_model_error"} whose message gives the
#' simulator's reason (see \link{vx_conditions} for all classes); nothing is
#' written then.  The simulator's warnings become R warnings of class
#' \code{"vx_warning"}.
#' A run in which a population reaches \eqn{2^{53}}{2^53}, beyond which a double
#' does not hold every whole number, stops with an error of class
#' \code{"vx_runtime_error"} naming the species and the time.  An interrupt
#' (Ctrl-C, Esc) stops a run at any moment; nothing is recorded then.
#'
#' With \code{chunks}, every chunk knows its range of realization indices and
#' runs with the same seed and method, so the combined result is the result of
#' the unsplit run, number for number.  Progress is reported per finished chunk
#' through \pkg{progressr} (wrap the call in \code{progressr::with_progress()}
#' or set \code{progressr::handlers(global = TRUE)} to see it).  A chunk that
#' fails, by an error or a lost worker, fails the whole run with an error of
#' class \code{"vx_chunk_error"} (also a \code{"vx_runtime_error"}) naming the
#' chunk (\code{$chunk}) and its realizations (\code{$realizations}); nothing
#' partial is returned.  The chunks are collected as they finish, so the first
#' failure ends the run at once; the chunks still running are then cancelled
#' (each polls a file the calling process creates, in its temporary directory,
#' and stops within a fraction of a second), as they are when the run is
#' interrupted.  After a lost worker, set the plan again (for example
#' \code{future::plan(future::multisession)}) to start new workers.
#' Cancellation by file reaches workers on the same machine; workers elsewhere
#' finish their chunk.  \pkg{future} is needed only for \code{chunks > 1}.
#' On one machine, give each chunk \code{threads = 1} when the plan already runs
#' one process per core.
#'
#' With an \code{output_dir}, the directory holds \file{stats/means.txt},
#' \file{stats/variances.txt}, \file{trajectories/trajectory<i>.txt} for the
#' realizations \eqn{i = 0, 1, \dots} and \file{histograms/hist_<s>_<t>.dat}
#' for species \eqn{s} and output time \eqn{t} (both counted from 0), as
#' tab-separated text, \file{events.txt} when the events were kept (a header
#' line \code{realization}, \code{event}, \code{time}, separated by tabs, then
#' one line per firing as in \code{$events}, the times in the fewest of 15 or
#' 17 significant digits that read back as the same number), plus
#' \file{run.dcf} with the settings of the run (\code{First} gives the index
#' of its first realization; \code{Events} names the events when they were
#' kept; a result combined from several seeds lists them all in \code{Seed},
#' as \code{7, 9}, and a result of several seeds or of ranges with gaps adds
#' \code{Ranges}, such as \code{seed 7: 0-3, 8-11; seed 9: 0-5}, both ends
#' included; \code{Partition} and \code{Continuous} give a hybrid run's
#' partition) and
#' \file{.manifest}, moved in last: a format line (\code{Vexmora2R manifest
#' 1}), a line \code{token}, a tab and a text unique to the commit, then one
#' line per file of the run, its size in bytes, a tab and its path relative to
#' the directory.
#' \code{\link{vx_read_results}} reads such a directory again.  Trajectory
#' files are named by realization index, so a run with \code{first} other than
#' 0 starts at that number.  The files keep 8 significant digits of the
#' statistics (6 of the histogram layout), as the files of the native entry
#' points do; the result in memory keeps full precision.
#' @section Hybrid method:
#' With \code{method = "hybrid"} the species split into continuous and discrete
#' ones: the species named in \code{continuous} for the whole run, or with
#' \code{continuous = NULL} a dynamic partition (below).  A reaction that changes only
#' continuous species is fast: the continuous species follow its reaction-rate
#' equation, \eqn{x' = \nu a(x, t)}, as in \code{\link{vx_ode}}.  Every
#' reaction that changes a discrete species is slow: it fires as a whole event
#' and changes every species it names, continuous ones included, by its whole
#' coefficients (the partition of Haseltine and Rawlings, 2002, and Salis and
#' Kaznessis, 2005).  Slow reactions fire exactly for the path the continuous
#' species take: the integral of their total propensity is integrated along
#' with the equations, a reaction fires when it reaches an exponential draw
#' (the crossing found on the integrator's dense output), chosen by the
#' propensities at that time.  Propensities read the current continuous
#' values and the time, so a slow reaction whose propensity depends on a
#' continuous species is sampled with its changing hazard.
#'
#' The approximation is that of the fast reactions alone: their noise is left
#' out, so a continuous species follows the mean of its fast reactions given
#' the discrete state.  This is accurate when the continuous species are
#' abundant (the fluctuations their own reactions cause are small beside their
#' amount) and is exact when \code{continuous} is empty.  For a telegraph gene
#' whose protein is continuous, the stationary protein divided by
#' \eqn{k/\gamma}{k/gamma} follows the Beta(\eqn{k_{on}/\gamma}{kon/gamma},
#' \eqn{k_{off}/\gamma}{koff/gamma}) distribution of the limit of large
#' production.
#'
#' Continuous species are real numbers in the statistics, trajectories and
#' histograms (binned as usual); a mass-action reaction reads a continuous
#' reactant by the large-volume limit \eqn{c X^2/2}{c X^2 / 2} for \code{2 X}
#' (see \code{\link{vx_ode}}) and a discrete one by its exact count
#' \eqn{c X (X-1)/2}{c X (X - 1) / 2}.  A slow reaction's negative propensity
#' counts as 0.  The integrator is Boost.Odeint's
#' Dormand-Prince 5(4) with absolute and relative tolerances of
#' \eqn{10^{-6}}{1e-6}.  Events are checked at the end of every step of the
#' integrator and located on the solution by bisection when a trigger turns
#' true; they assign whole numbers.
#'
#' With \code{continuous = NULL} the partition is dynamic, per realization: a
#' species is discrete while it holds fewer than 1000 molecules or its reactions
#' fire rarely, and turns continuous when it holds 1000 and the reactions that
#' change it are expected to fire at least 10 times within a hundredth of the
#' run (at their current propensities); a continuous species turns discrete again
#' when it falls below 500 or its reactions fire less than half that often, its amount rounded to one of the two neighbouring
#' whole numbers with the probabilities that keep its expectation.  The
#' partition is checked at the start, after every step of the integrator, every
#' firing and every event, and the reactions are classified anew when it
#' changes.  While no reaction is fast and no slow propensity reads \code{t}
#' the run steps like the direct method, without the integrator.  The settings
#' record the partition in \code{settings$partition} (\code{"given"} or
#' \code{"dynamic"}) and the given species in \code{settings$continuous};
#' \code{print()} shows them.
#' Every realization has its own random stream, as for the exact methods.
#'
#' The continuous part is integrated by the explicit Dormand-Prince 5(4) method,
#' or by the linearly implicit Rosenbrock 4 method with \code{stiff = TRUE}.
#' With \code{stiff = NULL} the run takes the Rosenbrock method when the fast
#' part looks stiff at the start: the end time times the fastest rate of
#' relaxation there (Gershgorin's bound on the Jacobian of the fast part, with
#' the species that the dynamic partition would make continuous) exceeds
#' \eqn{10^4}{1e4}.  \code{settings$stiff} records the choice and
#' \code{print()} shows it.
#'
#' Variables of rate rules (parameters and species, see \code{\link{vx_model}})
#' are continuous under every partition: they follow their rules with the fast
#' reactions, a species with a rule never turns discrete (its slow reactions
#' change it by whole coefficients), and a parameter with a rule is a column of
#' the results after the species.  \code{settings$continuous} lists the
#' species with rules among the continuous ones.
#' @section Reproducibility:
#' Realization \eqn{i} of a run (counted from 0) draws from its own random
#' stream, derived from the seed and \eqn{i} alone: a splitmix64 hash of the
#' seed and the index gives a 64-bit key, whose splitmix64 sequence fills the
#' state of the realization's generator: xoshiro256++ for the exact methods
#' (waiting times by the ziggurat method), the Mersenne Twister (MT19937) for
#' tau-leaping and the hybrid method.  The optimized direct
#' method's presimulation draws from a stream of its own, so every worker orders
#' the reactions alike.  Realizations are handed to the worker threads
#' dynamically; the statistics are merged pairwise over aligned blocks of
#' \eqn{2^k} realizations, in an order fixed by the indices, and the histograms
#' exactly.
#'
#' Hence, for the same model, seed and settings, every realization, mean,
#' variance and histogram is the same, bit for bit, whatever the number of
#' threads, the number of chunks, the machines that run them, or the split
#' into separate runs combined with \code{\link{vx_combine}}.  Machines are
#' alike here when they run the same build of the package (compiler, its
#' floating-point contraction and the maths library behind \code{exp()} and
#' \code{log()}); between different platforms or compilers the last digits of
#' the waiting times, and from there the realizations, may differ.  The method is
#' part of the settings: \code{"auto"} decides from the model and the total
#' number of realizations only.  (The specified native entry point
#' \code{Vexmora2R_ssaVexmora2RInterface}, which the run functions no longer
#' use, keeps its own per-thread seeds.)
#' @return
#' An object of class \code{"vx_result"}, a list with
#' \item{run}{\code{"ensemble"} or \code{"tau-leaping"}.}
#' \item{method}{the method the simulator used: \code{"direct"},
#'   \code{"optimized direct"}, \code{"constant-time"}, \code{"tau-leaping"} or
#'   \code{"hybrid"}.}
#' \item{stoichiometry}{how the exact methods stored the stoichiometry,
#'   \code{"dense"} or \code{"sparse"} (\code{NA} for tau-leaping).}
#' \item{model_name, model}{the name of the network and the network itself.}
#' \item{species}{the species names, in column order.}
#' \item{settings}{a list of \code{end_time}, \code{realizations},
#'   \code{intervals}, \code{keep}, \code{bins}, \code{threads} (the number
#'   of worker threads used),
#'   \code{epsilon} and \code{threshold} (\code{NA} for an exact run), and
#'   for a hybrid run \code{continuous} and \code{partition}.}
#' \item{seed}{the seed used.}
#' \item{output_dir}{the directory holding the result files, or \code{NULL}
#'   when none was given.}
#' \item{means, variances}{data frames with a column \code{time} and one
#'   column per species, one row per output time; the variances are sample
#'   variances over the realizations.  \code{NULL} unless \code{"stats"} was
#'   kept.}
#' \item{trajectories}{a data frame with the columns \code{realization}
#'   (counted from 0, as in the file names), \code{time} and one per species,
#'   one row per realization and output time.  \code{NULL} unless kept.}
#' \item{histograms}{a data frame with one row per bin: \code{species},
#'   \code{species_index} and \code{time_index} (both counted from 0),
#'   \code{time}, the bin edges \code{lower} and \code{upper} (a bin holds the
#'   populations \eqn{x} with \code{lower} \eqn{\le x <} \code{upper}) and
#'   \code{count}, the number of realizations in the bin.  \code{NULL} unless
#'   kept.}
#' \item{events}{a data frame with one row per firing of an event:
#'   \code{realization} (counted from 1: realization \eqn{i} is the one of
#'   index \eqn{i - 1}), \code{event} (the event's name, a factor with the
#'   events in the model's order) and \code{time}, in the order of the
#'   realizations and, within one, of the firings.  The firing of a terminating
#'   event is the realization's first-passage time; after it the species, and
#'   the observables, also those that read \code{t}, hold the values they had
#'   then.  The same on any number of threads and chunks.  \code{NULL} unless
#'   \code{"events"} was kept.}
#' \item{log}{the simulator's console messages, one element per line.}
#' \item{ranges}{a matrix with the columns \code{first} and \code{last}: the
#'   realization indices \code{first} to \code{last - 1} the result holds.}
#' \item{stat_blocks}{the statistics at full precision as a list of aligned
#'   blocks, each with \code{first}, \code{count} and the matrices
#'   \code{mean} and \code{m2} (sum of squared deviations) by output time and
#'   species; \code{\link{vx_combine}} merges them.}
#' \item{chunks, threads_requested}{the number of chunks and the
#'   \code{threads} asked for.}
#' @seealso
#' \code{\link{vx_single}} for one trajectory event by event;
#' \code{\link[=print.vx_result]{print()} and summary()},
#' \code{\link[=plot.vx_result]{plot()}} and \code{\link{vx_read_results}};
#' \code{\link{vx_combine}} to pool results of separate runs,
#' \code{\link{as.data.frame.vx_result}} for long-format frames.
#' @examples
#' set.seed(1)
#' dimers <- vx_dimerisation(S1 = 1000)
#' exact <- vx_ensemble(dimers, end_time = 5, realizations = 50,
#'                      intervals = 50, threads = 2)
#' exact
#' head(exact$means)
#'
#' # approximate, with trajectories and histograms
#' approx <- vx_tau_leaping(dimers, end_time = 5, realizations = 50,
#'                          intervals = 50, keep = c("stats", "trajectories", "histograms"),
#'                          epsilon = 0.03, threads = 2, quiet = TRUE)
#' summary(approx)
#' plot(approx, what = "trajectories", species = "S2")
#'
#' # the same seed gives the same run, on any number of threads
#' a <- vx_ensemble(dimers, end_time = 1, realizations = 10, threads = 1,
#'                  seed = 2024, quiet = TRUE)
#' b <- vx_ensemble(dimers, end_time = 1, realizations = 10, threads = 2,
#'                  seed = 2024, quiet = TRUE)
#' identical(a$means, b$means)
#'
#' # two parts of a run combine to the whole run
#' part1 <- vx_ensemble(dimers, end_time = 1, realizations = 6, threads = 1,
#'                      seed = 2024, quiet = TRUE)
#' part2 <- vx_ensemble(dimers, end_time = 1, realizations = 4, first = 6,
#'                      threads = 1, seed = 2024, quiet = TRUE)
#' identical(vx_combine(part1, part2)$means, a$means)
#'
#' \donttest{
#' # chunks in two background R processes
#' if (requireNamespace("future", quietly = TRUE)) {
#'   old <- future::plan(future::multisession, workers = 2)
#'   c2 <- vx_ensemble(dimers, end_time = 1, realizations = 10, threads = 1,
#'                     seed = 2024, chunks = 2, quiet = TRUE)
#'   future::plan(old)
#'   identical(c2$means, a$means)
#' }
#' }
#' @export
vx_ensemble <- function(model, end_time = NULL, realizations = 100, intervals = 100,
                        keep = "stats", bins = 32, threads = NULL, seed = NULL,
                        output_dir = NULL, quiet = FALSE, progress = TRUE, time_limit = Inf,
                        method = c("auto", "direct", "optimized", "constant", "hybrid"), chunks = 1, first = 0,
                        continuous = NULL, parameters = NULL, times = NULL, stiff = NULL) {
  model <- override_parameters(model, parameters, quote(vx_ensemble()))
  settings <- ensemble_settings(model, end_time, realizations, intervals, keep, bins, threads, quiet,
                                times, !missing(intervals))
  controls <- run_controls(quiet, progress, time_limit, settings$realizations)
  method <- check_method(method)
  if (has_rate_rules(model)) {
    # only the hybrid method moves the rule variables; chosen by "auto", it
    # keeps every species discrete unless told otherwise
    if (method == "auto") {
      method <- "hybrid"
      if (is.null(continuous)) continuous <- character(0)
    }
    if (method != "hybrid") refuse_rate_rules(model, sprintf("the %s method", readable_method(method)))
  }
  if (method == "auto") method <- auto_method(length(model$reactions), settings$realizations)
  if (method == "hybrid") {
    refuse_delays(model, "method = \"hybrid\"")
    partition <- hybrid_partition(model, continuous)
    settings$continuous <- partition$continuous
    settings$partition <- partition$partition
    settings$continuous_index <- match(partition$continuous, model_species(model)) - 1L
    settings$stiff_request <- if (is.null(stiff)) -1L else as.integer(check_flag(stiff, "stiff"))
  } else if (!is.null(continuous)) {
    settings_abort("'continuous' applies to method = \"hybrid\" only")
  }
  if (method != "hybrid" && !is.null(stiff)) settings_abort("'stiff' applies to method = \"hybrid\" only")
  chunks <- check_chunks(chunks, settings$realizations)
  first <- check_range_start(first, settings$realizations)
  seed <- resolve_seed(seed)
  ensemble_run("ensemble", model, settings, seed, method, first, chunks, output_dir, quiet, controls)
}

#' @rdname vx_ensemble
#' @export
vx_tau_leaping <- function(model, end_time = NULL, realizations = 100, intervals = 100,
                           keep = "stats", bins = 32, threads = NULL, seed = NULL,
                           epsilon = 0.03, threshold = 10, output_dir = NULL, quiet = FALSE,
                           progress = TRUE, time_limit = Inf, chunks = 1, first = 0, parameters = NULL,
                           times = NULL) {
  model <- override_parameters(model, parameters, quote(vx_tau_leaping()))
  if (has_rate_rules(model)) refuse_rate_rules(model, "tau-leaping")
  settings <- ensemble_settings(model, end_time, realizations, intervals, keep, bins, threads, quiet,
                                times, !missing(intervals))
  epsilon <- check_number(epsilon, "epsilon")
  if (epsilon <= 0 || epsilon >= 1) {
    settings_abort(sprintf("'epsilon' must lie strictly between 0 and 1, not %s", number_text(epsilon)))
  }
  settings$epsilon <- epsilon
  settings$threshold <- check_count(threshold, "threshold")
  controls <- run_controls(quiet, progress, time_limit, settings$realizations)
  chunks <- check_chunks(chunks, settings$realizations)
  first <- check_range_start(first, settings$realizations)
  seed <- resolve_seed(seed)
  ensemble_run("tau-leaping", model, settings, seed, "tau-leaping", first, chunks, output_dir, quiet, controls)
}

#' Simulate one trajectory event by event
#'
#' @description
#' Simulates one realization of a network exactly with the direct method and
#' records the state after every reaction event.
#' @param model a network made by \code{\link{vx_model}} or one of the
#' \link[=vx_classic_models]{classic models}.
#' @param end_time time at which the trajectory ends; by default the model's
#' suggested end time, or 10.  Must be after \code{start_time}.
#' @param start_time time at which the trajectory starts, in the initial
#' state.
#' @param seed a whole number from 0 to 4294967295, or \code{NULL} to draw one
#' from R's random-number generator, so that \code{set.seed()} makes the run
#' repeatable.
#' @param output_file the file the simulator writes, by default a temporary
#' file.  Its directory must exist.  The events are written to a file
#' beside it, which replaces an existing file only once the run has
#' succeeded: after a failure the earlier file is as it was.  The new file
#' keeps the permissions of the one it replaces (and, for a process that
#' may, its owner and group).  A path at which something other than a
#' regular file stands (a device such as \file{/dev/null}, a pipe) is
#' refused before the run, and so is a file with further hard links, whose
#' other names would keep the old events.
#' @param quiet \code{TRUE} suppresses the simulator's console messages.  Its
#' warnings still become R warnings, and a failure still states its reason
#' in the error raised (see \link{vx_conditions}).
#' @param time_limit the most seconds the run may take, or \code{Inf}; a run
#' that reaches it stops with an error of class
#' \code{"vx_time_limit_error"}.
#' @details
#' The file is tab-separated text: a label line with \code{time} and the species
#' names, then one line per recorded state, from the start state through the
#' state after every event to the final state at \code{end_time}.  Times are
#' written with 8 significant digits (6 on the first line).
#' \code{\link{vx_read_single}} reads such a file again.  Every reaction event
#' adds a line, so a network with fast reactions over a long time makes a large
#' file; \code{\link{vx_ensemble}} with \code{keep = "trajectories"} records at
#' fixed output times instead.
#'
#' The model's events (\code{\link{vx_event}}) fire as in
#' \code{\link{vx_ensemble}}: the start state is the one after the events that
#' fire at the start, and a firing adds a line of the state after it.  The
#' columns of the model's observables follow the species; a terminating event
#' ends the trajectory (its last line is the state at \code{end_time}, the
#' state of the termination, with observables that read \code{t} at the
#' termination time).
#' @return
#' A data frame of class \code{c("vx_single", "data.frame")} with the column
#' \code{time} and one column per species, one row per recorded state.  The
#' attribute \code{"vx"} holds the model name, \code{start_time},
#' \code{end_time}, the \code{seed} used, the \code{file} and the console
#' \code{log}.  \code{as.data.frame()} drops the class and the attribute.
#' @seealso
#' \code{\link[=plot.vx_single]{plot()}} draws it as a step plot;
#' \code{\link{vx_read_single}} reads the file again;
#' \code{\link{vx_ensemble}} for many realizations at output times;
#' \code{\link{vx_model}} and \code{\link{vx_classic_models}} for networks.
#' @examples
#' set.seed(3)
#' lv <- vx_lotka_volterra(prey = 100, predator = 100, birth = 1,
#'                         predation = 0.01, death = 1)
#' path <- vx_single(lv, end_time = 10)
#' path
#' nrow(path)
#' plot(path)
#' @export
vx_single <- function(model, end_time = NULL, start_time = 0, seed = NULL,
                      output_file = NULL, quiet = FALSE, time_limit = Inf) {
  check_model(model)
  if (has_rate_rules(model)) refuse_rate_rules(model, "vx_single()'s direct method")
  start_time <- check_number(start_time, "start_time")
  end_time <- check_number(end_time %||% default_end_time(model), "end_time")
  if (end_time <= start_time) {
    settings_abort(sprintf("'end_time' (%s) must be after 'start_time' (%s)",
                           number_text(end_time), number_text(start_time)))
  }
  check_flag(quiet, "quiet")
  controls <- run_controls(quiet, FALSE, time_limit, 1)
  if (is.null(output_file)) {
    output_file <- tempfile("vexmora-single-", fileext = ".txt")
  } else {
    output_file <- check_string(output_file, "output_file")
    if (dir.exists(output_file)) {
      file_abort(sprintf("'output_file' (%s) is a directory", output_file))
    }
    if (!dir.exists(dirname(output_file))) {
      file_abort(sprintf("the directory of 'output_file' (%s) does not exist", dirname(output_file)))
    }
  }
  seed <- resolve_seed(seed)
  # the one realization's drawn values, drawn once from the seed's draw stream
  if (has_draws(model)) model <- drawn_model(model, seed)
  output_file <- single_output_target(output_file)
  # the events go to a file beside the user's, which replaces it only once the
  # run has succeeded and the file reads back whole
  partial <- tempfile(paste0(".", basename(output_file), ".partial-"), tmpdir = dirname(output_file))
  on.exit(unlink(partial), add = TRUE)
  host <- host_model_list(model)
  log <- run_native(function() native_single(host, partial, start_time, end_time, seed), quiet,
                    file = output_file, controls = controls)
  events <- read_single_file(partial)
  replace_single_file(partial, output_file)
  single_result(events, list(model = model$name, start_time = start_time, end_time = end_time,
                             seed = seed, file = output_file, log = log))
}

# The model with its drawn parameters and initial populations replaced by
# the numbers of one draw.
drawn_model <- function(model, seed) {
  res <- .Call("Vexmora2R_drawModelValues", model$species$name, model$species$value, model$parameters$name,
               model$parameters$value, as.numeric(seed), PACKAGE = "Vexmora2R")
  if (!is.null(res$error)) model_abort(res$error)
  drawn_species <- model$species$name %in% model$draws$species
  drawn_parameters <- model$parameters$name %in% model$draws$parameters
  model$species$value[drawn_species] <- number_texts(res$populations[drawn_species])
  model$parameters$value[drawn_parameters] <- number_texts(res$parameters[drawn_parameters])
  model$draws <- NULL
  # the drawn numbers, for the events and delays that read the parameters by value
  model$parameter_values <- setNames(as.numeric(res$parameters), model$parameters$name)
  model
}

check_model <- function(model) {
  if (!inherits(model, "vx_model")) {
    model_abort("'model' must be a reaction network made by vx_model() or one of the shipped models")
  }
  invisible(model)
}

default_end_time <- function(model) {
  if (is.null(model$end_time) || is.na(model$end_time)) 10 else model$end_time
}

ensemble_settings <- function(model, end_time, realizations, intervals, keep, bins, threads, quiet,
                              times = NULL, intervals_given = FALSE) {
  check_model(model)
  times <- check_output_times(times, end_time, intervals_given)
  if (!is.null(times)) {
    end_time <- end_time %||% times[length(times)]
    intervals <- length(times) - 1
  }
  end_time <- check_number(end_time %||% default_end_time(model), "end_time")
  if (end_time <= 0) {
    settings_abort(sprintf("'end_time' must be greater than 0 (runs start at time 0), not %s",
                           number_text(end_time)))
  }
  realizations <- check_count(realizations, "realizations", lower = 1)
  intervals <- check_count(intervals, "intervals", lower = 0)
  if (is.null(keep)) keep <- character(0)
  if (!is.character(keep) || anyNA(keep)) {
    settings_abort("'keep' must be a character vector naming \"stats\", \"trajectories\", \"histograms\" and/or \"events\"")
  }
  unknown <- setdiff(keep, run_keep_kinds)
  if (length(unknown) > 0L) {
    settings_abort(sprintf("'keep' names an unknown kind of result \"%s\"; use \"stats\", \"trajectories\", \"histograms\" and/or \"events\"",
                           unknown[1L]))
  }
  keep <- run_keep_kinds[run_keep_kinds %in% keep]
  bins <- check_count(bins, "bins", lower = 1)
  # the default count is the most a team sized from the work may have
  from_work <- is.null(threads) || identical(check_count(threads, "threads", lower = 0, upper = max_threads), 0L)
  threads <- if (from_work) default_threads() else as.integer(threads)
  check_flag(quiet, "quiet")
  list(end_time = end_time, realizations = realizations, intervals = intervals, keep = keep,
       bins = bins, threads = threads, threads_from_work = from_work, epsilon = NA_real_, threshold = NA_integer_,
       times = times)
}

# Chosen output times: increasing, from 0 on; the run ends at the last one
# (an 'end_time' given beside them must be that time).
check_output_times <- function(times, end_time, intervals_given) {
  if (is.null(times)) return(NULL)
  if (intervals_given) settings_abort("give either 'times' or 'intervals', not both")
  if (!is.numeric(times) || length(times) == 0L || anyNA(times) || any(!is.finite(times)) || is.object(times)) {
    settings_abort("'times' must be a vector of finite output times, such as c(0, 7, 14, 30)")
  }
  times <- as.numeric(times)
  if (times[1L] < 0) settings_abort(sprintf("'times' must start at 0 or later, not at %s", number_text(times[1L])))
  if (length(times) > 1L && any(diff(times) <= 0)) {
    i <- which(diff(times) <= 0)[1L]
    settings_abort(sprintf("'times' must increase: %s follows %s", number_text(times[i + 1L]), number_text(times[i])))
  }
  last <- times[length(times)]
  if (last <= 0) settings_abort("the last of 'times' must be greater than 0 (runs start at time 0)")
  if (!is.null(end_time) && !identical(as.numeric(end_time), last)) {
    settings_abort(sprintf("'end_time' (%s) must be the last of 'times' (%s), or left out",
                           if (is.numeric(end_time) && length(end_time) == 1L) number_text(end_time) else "given",
                           number_text(last)))
  }
  times
}

# Result files of this package in a result directory, by kind.
result_file_patterns <- list(stats = "^(means|variances)\\.txt$",
                             trajectories = "^trajectory[0-9]+\\.txt$",
                             histograms = "^hist_[0-9]+_[0-9]+\\.dat$")

# Calls the native code with its console text captured: shown as it comes
# unless 'quiet', and returned as lines.  Native warnings become R warnings
# (also when 'quiet').  When the call fails, the error raised is a "vx_error"
# condition stating the reason the native text gives, with the whole text in
# its 'log'; 'file' names the file or directory the run writes, for file
# problems the native text does not locate.  'controls' (from run_controls())
# adds a progress display and a time limit.  An interrupt passes unchanged.
run_native <- function(call, quiet, file = NULL, controls = NULL) {
  con <- textConnection(NULL, "w")
  depth <- sink.number()
  restore <- function() while (sink.number() > depth) sink()
  on.exit({
    restore()
    close(con)
  })
  display <- NULL
  if (!is.null(controls)) {
    display <- run_progress(controls$total, controls$progress)
    on.exit(display$close(), add = TRUE)
    set_run_controls(if (display$active) display$update else NULL, controls$time_limit)
    on.exit(clear_run_controls(), add = TRUE)
  }
  sink(con, split = !quiet)
  outcome <- tryCatch({
    call()
    NULL
  }, error = function(e) e)
  restore()
  if (isIncomplete(con)) cat("\n", file = con)
  log <- textConnectionValue(con)
  raise_native_warnings(log)
  if (!is.null(outcome)) stop(native_failure(outcome, log, file))
  if (!is.null(display)) display$finish()
  log
}

# The progress display and time limit of a run of 'total' realizations.
run_controls <- function(quiet, progress, time_limit, total) {
  check_flag(progress, "progress")
  if (is.null(time_limit)) time_limit <- Inf
  if (!is.numeric(time_limit) || length(time_limit) != 1L || is.na(time_limit) || time_limit <= 0) {
    settings_abort("'time_limit' must be a positive number of seconds, or Inf for no limit")
  }
  list(progress = progress && !quiet, time_limit = as.numeric(time_limit), total = total)
}

# For the next native run: 'callback(done, total)' is called on R's main
# thread as the run goes on, 'done' counting the realizations simulated with
# the simulated parts of running ones (NULL: no progress), and the run stops
# after 'time_limit' seconds.  clear_run_controls() undoes both.
set_run_controls <- function(callback, time_limit) {
  safe <- if (is.null(callback)) NULL else function(done, total) {
    tryCatch(callback(done), error = function(e) NULL)
  }
  invisible(.Call("Vexmora2R_setRunControls", safe, time_limit, PACKAGE = "Vexmora2R"))
}

clear_run_controls <- function() {
  invisible(.Call("Vexmora2R_setRunControls", NULL, Inf, PACKAGE = "Vexmora2R"))
}

# Method names for users, from a native name or a name already readable:
# the method ("direct", "optimized direct", "constant-time", "tau-leaping")
# and, as a detail, the stoichiometry ("dense" or "sparse"; NA when unknown).
method_names <- function(method, stoichiometry = NA_character_) {
  if (is.null(method) || length(method) != 1L || is.na(method)) {
    return(list(method = NA_character_, stoichiometry = stoichiometry %||% NA_character_))
  }
  words <- strsplit(trimws(method), " +")[[1L]]
  detail <- intersect(c("dense", "sparse"), words)
  if (length(detail) && (is.null(stoichiometry) || is.na(stoichiometry))) stoichiometry <- detail[1L]
  core <- paste(setdiff(words, c("dense", "sparse")), collapse = " ")
  registry <- method_registry()
  known <- which(core == registry$name | core == registry$readable |
                   (nzchar(registry$alias) & core == registry$alias) |
                   (nzchar(registry$announcement) & core == registry$announcement))
  readable <- if (length(known)) registry$readable[known[1L]] else core
  list(method = readable, stoichiometry = stoichiometry %||% NA_character_)
}

# The settings of a run, stored beside its results in 'run.dcf'.  A result
# of one seed and one range of realizations has its seed in Seed and its range
# in First and Realizations; a combined result of several seeds lists them in
# Seed ("7, 9"), and one with several seeds or a gap between its ranges has
# every range in Ranges as well (see ranges_text()).
write_run_dcf <- function(dir, meta) {
  fields <- c(Format = "Vexmora2R result directory",
              FormatVersion = "1",
              PackageVersion = as.character(utils::packageVersion("Vexmora2R")),
              Run = meta$run,
              Method = meta$method %||% NA_character_,
              Stoichiometry = meta$stoichiometry %||% NA_character_,
              Model = meta$model %||% NA_character_,
              Species = paste(meta$species, collapse = ", "),
              EndTime = dcf_number(meta$end_time),
              Realizations = dcf_number(meta$realizations),
              First = dcf_number(meta$first %||% 0),
              Intervals = dcf_number(meta$intervals),
              Keep = paste(meta$keep, collapse = ", "),
              Bins = dcf_number(meta$bins),
              Threads = dcf_number(meta$threads),
              Seed = if (length(meta$seed) > 1L) paste(vapply(meta$seed, number_text, ""), collapse = ", ")
                     else dcf_number(meta$seed),
              Epsilon = dcf_number(meta$epsilon),
              Threshold = dcf_number(meta$threshold),
              Created = format(Sys.time(), "%Y-%m-%d %H:%M:%S %Z"))
  if (!is.null(meta$ranges) && (nrow(meta$ranges) > 1L || "seed" %in% colnames(meta$ranges))) {
    fields <- append(fields, c(Ranges = ranges_text(meta$ranges, meta$seed)), after = which(names(fields) == "First"))
  }
  # the events in the model's order, for the levels of the firings read back
  if (!is.null(meta$events)) {
    fields <- append(fields, c(Events = paste(meta$events, collapse = ", ")), after = which(names(fields) == "Keep"))
  }
  # the hybrid method's partition: how it was chosen and the species
  # continuous from the start
  if (!is.null(meta$partition)) {
    fields <- append(fields, c(Partition = meta$partition, Continuous = paste(meta$continuous, collapse = ", ")),
                     after = which(names(fields) == "Threshold"))
  }
  fields[is.na(fields)] <- "NA"
  # formatted by write.dcf, written through the checked writer so that a
  # failed write or close is an error, not a warning beside a truncated file
  lines <- utils::capture.output(
    write.dcf(as.data.frame(as.list(fields), stringsAsFactors = FALSE, optional = TRUE),
              file = "", width = 10000L))
  write_lines_checked(lines, file.path(dir, "run.dcf"))
}

# The realization ranges of a result as run.dcf's Ranges field: per seed, in
# the order the result holds them, its ranges of realization indices from
# first to last (both included), "seed 7: 0-3, 8-11; seed 9: 0-5".  'ranges'
# has the columns first and last (the index after the range), and a column
# seed when the result has several seeds; else 'seed' is its one seed.
ranges_text <- function(ranges, seed) {
  seeds <- if ("seed" %in% colnames(ranges)) ranges[, "seed"] else rep(seed, nrow(ranges))
  span <- ifelse(ranges[, "last"] - ranges[, "first"] == 1,
                 vapply(ranges[, "first"], number_text, ""),
                 paste0(vapply(ranges[, "first"], number_text, ""), "-",
                        vapply(ranges[, "last"] - 1, number_text, "")))
  paste(vapply(unique(seeds), function(s) {
    sprintf("seed %s: %s", number_text(s), paste(span[seeds == s], collapse = ", "))
  }, ""), collapse = "; ")
}
