# Reaction-network models: building them from R values, checking them, showing
# them, and converting them to the list layout the native simulator reads.

# Names are matched byte by byte (perl = TRUE, useBytes = TRUE, several times
# faster on 10^5 names): the bytes of a character beyond ASCII fail the
# classes as the character itself does.
species_pattern <- "^[A-Za-z_][A-Za-z0-9_.]*$"
parameter_pattern <- "^[A-Za-z_][A-Za-z0-9_]*$"
# Column names that the result data frames use besides the species.
reserved_species <- c("time", "realization")

#' Build a reaction network
#'
#' @description
#' Builds a network of reactions from species with their initial populations,
#' named parameters and reactions written as equations (or as stoichiometry
#' matrices), each with a mass-action rate constant or with a propensity of any
#' rate law.
#' @param species a named vector, or a named list, of initial populations: whole
#' non-negative numbers or expression texts over the parameters such as
#' \code{"2*n0"}.  The order of the species is the column order of every
#' result.  A model with rate rules, events or observables may have no
#' species (its results show the rule variables and observables); \code{NULL}
#' (the default) for none.
#' @param reactions a character vector of equations such as
#' \code{"2 S1 -> S2"}; its names, where given, name the reactions;
#' \code{NULL} (the default) for none.
#' Alternatively a data frame with the columns \code{equation} and
#' \code{rate} and optionally \code{name} and \code{propensity}, in which
#' case \code{rates} must be \code{NULL}.  Generated networks can be given
#' without text, as stoichiometries: a numeric matrix of net changes with
#' one row per reaction and one column per species (columns named by
#' species; a matrix whose rows are named by species is read the other way
#' round; row names name the reactions), a data frame of such columns
#' (optionally with \code{name}, \code{rate} and \code{propensity}), or a
#' list of two such matrices \code{reactants} and \code{products}.  Each
#' matrix may also be a (sparse) matrix of the package \pkg{Matrix}, such
#' as one made by \code{Matrix::sparseMatrix()}: only its nonzero entries are
#' read, so a network of 100 000 reactions over 50 000 species never needs
#' a dense matrix.  In a net
#' matrix the negative entries are the reactants, so a catalyst or an
#' autocatalytic reaction needs the two-matrix form.
#' @param rates the rate constants: a numeric or character vector, or a list
#' mixing numbers and expression texts such as \code{"c1*A"}.  Named after
#' the reactions (\code{c(decay = 1, dimerisation = "c2")}, generated names
#' \code{R1}, \code{R2}, ... included) they are matched by name, in any
#' order, and reactions with a propensity are left out; a name that matches
#' no reaction and a reaction left without a rate are refused.  Unnamed
#' rates go by position, one per reaction in the order of \code{reactions},
#' with \code{NA} for the reactions that have a propensity.  \code{rates}
#' may be left out when every reaction has a propensity.
#' @param parameters a named vector or list of parameter values: numbers or
#' expression texts that may refer to other parameters.  \code{NULL} for
#' none.
#' @param name an optional name of the network, shown by \code{print()} and
#' in plots.
#' @param end_time an optional end time that the run functions use when they
#' are given none.
#' @param propensities a character vector of expressions named by reaction,
#' such as \code{c(conversion = "Vmax*E*S/(Km+S)")}: the named reactions
#' take the expression as their whole propensity instead of a mass-action
#' rate.  An unnamed vector with one element per reaction goes by position,
#' \code{NA} for the mass-action reactions.  \code{NULL} for none.
#' @param events a list of events made by \code{\link{vx_event}}: interventions
#' at a time or a state, applied by \code{\link{vx_ensemble}} and
#' \code{\link{vx_tau_leaping}} (see \code{\link{vx_event}} for their
#' semantics).  Events without a name are named \code{event1},
#' \code{event2}, ... by position (or by their names in the list).  Every
#' trigger and assignment is compiled when the model is built.
#' @param observables a named character vector of expressions over species,
#' parameters and the time \code{t}, such as \code{c(total = "A + B + 2*AB")}:
#' evaluated at every output time and carried in the results (means,
#' variances, trajectories and histograms) as extra columns after the
#' species, with the names given.
#' @param bounds an optional character (or numeric) vector named by reactions
#' whose propensity reads the time \code{t}, such as
#' \code{c(pulse = "k0 + k1")}: an upper bound of that propensity, an
#' expression over species, parameters and numbers (not \code{t}).  While
#' the populations stay as they are, the bound must be at least the
#' propensity at every later time.  It replaces the bound the simulator
#' computes from the expression (see Details), for laws where that one is
#' loose or cannot be found.  A propensity found above its bound during a
#' run stops the run with an error of class \code{vx_runtime_error}.
#' \code{NULL} for none.
#' @param delays an optional vector or list named by reactions, such as
#' \code{c(transcription = 5)} or \code{c(maturation = "rgamma(2, 0.5)")}:
#' the delay between a reaction's firing and the arrival of its products,
#' a number or an expression over species, parameters and \code{t} that
#' may draw random numbers (see Delayed reactions).  \code{NULL} for none.
#' @param rate_rules an optional character vector of rates of change named by
#' the parameter or species they move, such as \code{c(k = "-0.1*k")}:
#' \eqn{dk/dt} is the expression, which may read species, parameters and the
#' time \code{t}.  See \sQuote{Rate rules} below.  With rate rules a model
#' may have no species.  \code{NULL} for none.
#' @details
#' \subsection{Equations}{
#' An equation has exactly one \code{->}.  Each side is \code{0} or empty (no
#' species: a production \code{"0 -> mRNA"} or a degradation \code{"S1 -> 0"}),
#' or terms joined by \code{+}.  A term is a species name, optionally preceded by
#' a whole positive coefficient (\code{"2 S1"} or \code{"2S1"}).  A species named
#' twice on one side has its coefficients added, so \code{"A + A -> B"} is
#' \code{"2 A -> B"}.  A species may stand on both sides, as a catalyst does.
#' The order of a reaction, the sum of its reactant coefficients, may be 0 to 3.
#' The rate is the stochastic rate constant \eqn{c} of mass-action kinetics: the
#' propensity of \code{"2 A -> B"} is \eqn{c\,a(a-1)/2}, that of
#' \code{"A + B -> C"} is \eqn{c\,a\,b}.
#' }
#' \subsection{Names}{
#' Species names consist of letters, digits, \code{_} and \code{.} and begin with
#' a letter or \code{_}; \code{time} and \code{realization} are reserved for the
#' columns of the results.  Parameter names consist of letters, digits and
#' \code{_} and begin with a letter or \code{_}, so that expressions can refer to
#' them.  No name may appear twice among the species, among the parameters or among the
#' reactions, and no species may share its name with a parameter.  Reactions without a name are
#' called \code{R1}, \code{R2}, \dots after their position.
#' }
#' \subsection{Expressions}{
#' Every text of a model (populations, parameter values, rates, propensities,
#' and the triggers, assignments and observables of events) is written in one
#' language: R's, for the part of it that computes a number, with R's
#' precedence and R's values.  From the tightest:
#' \tabular{ll}{
#'   \code{^} (also \code{**}) \tab power, read from the right: \code{2^3^2} is 512, \code{2^-1} is 0.5 \cr
#'   \code{-x}, \code{+x} \tab signs: \code{-2^2} is -4 \cr
#'   \code{\%\%}, \code{\%/\%} \tab R's remainder and integer division (floored: \code{-7 \%\% 3} is 2) \cr
#'   \code{*}, \code{/} \tab \cr
#'   \code{+}, \code{-} \tab \cr
#'   \code{< <= > >= == !=} \tab comparisons, 1 when true, 0 when false; they do not chain \cr
#'   \code{!x} \tab not (its operand reaches over comparisons: \code{!S > 5} is \code{!(S > 5)}) \cr
#'   \code{&}, \code{&&} \tab and \cr
#'   \code{|}, \code{||} \tab or \cr
#' }
#' with parentheses, numbers (\code{1e-5}, \code{0x1F}, \code{2L}), the
#' parameters, in propensities and event texts the species and the time
#' \code{t} (unless a species or parameter has that name), the constants
#' \code{pi}, \code{TRUE}, \code{FALSE}, \code{Inf}, \code{NaN} and \code{NA},
#' and the functions
#' \tabular{ll}{
#'   \code{exp log log2 log10 log1p expm1 sqrt abs sign} \tab of one argument, as in R; \code{log(x, base)} \cr
#'   \code{floor ceiling trunc round} \tab \code{round(x)} rounds halves to even, as R does \cr
#'   \code{sin cos tan asin acos atan sinh cosh tanh}, \code{atan2(y, x)} \tab in radians \cr
#'   \code{gamma lgamma factorial}, \code{beta(a, b)}, \code{choose(n, k)} \tab as in R \cr
#'   \code{min(x, ...)}, \code{max(x, ...)} \tab one or more arguments; \code{NaN} when one is \code{NaN} \cr
#'   \code{ifelse(test, yes, no)} \tab \code{yes} when \code{test} is not 0 \cr
#'   \code{pow(x, y)} \tab \eqn{x^y} \cr
#'   \code{hill(x, K, n)} \tab \eqn{x^n/(K^n + x^n)} \cr
#'   \code{mm(x, K)} \tab \eqn{x/(K + x)} \cr
#' }
#' Each gives the value R gives, \code{NaN} and \code{Inf} included; R's
#' \code{NA} is \code{NaN} here, and logic follows R's (\code{NaN & 0} is 0,
#' \code{NaN | 1} is 1).  A function call finds the function even where a
#' parameter has its name (\code{beta*S*I} with a parameter \code{beta}).  A
#' power with a whole constant exponent is computed by multiplication, and
#' \code{hill()} and \code{mm()} with constant \code{K} and \code{n} cost no
#' more than the law written out.  Parameters may refer to other parameters in
#' any order and enter every text at full double precision.  Populations,
#' parameter values and rates are constants: they may not name species, and
#' their values must be finite (rates and populations also not negative).  A
#' population that evaluates to a number that is not whole is rounded with a
#' warning when the run starts.  Texts may nest up to 500 levels deep.
#' }
#' \subsection{Random draws}{
#' Parameter values, initial populations and event assignments may draw random
#' numbers, with R's functions and parametrisations but without R's first
#' argument \code{n} (each call is one draw):
#' \tabular{ll}{
#'   \code{rnorm(mean = 0, sd = 1)} \tab normal \cr
#'   \code{runif(min = 0, max = 1)} \tab uniform \cr
#'   \code{rexp(rate = 1)} \tab exponential, mean \code{1/rate} \cr
#'   \code{rgamma(shape, rate = 1)} \tab gamma: \code{rgamma(2, 0.5)} has mean 4 \cr
#'   \code{rbeta(a, b)} \tab beta \cr
#'   \code{rpois(lambda)} \tab Poisson \cr
#'   \code{rbinom(size, prob)} \tab binomial \cr
#' }
#' Arguments are given by position (omitted ones take R's defaults shown
#' above); arguments for which R's function gives \code{NaN} (a negative
#' \code{sd}, a rate that is not positive, \code{prob} outside [0, 1]) give
#' \code{NaN} here too.  A parameter or initial population whose text draws,
#' or reads a drawn parameter, is drawn once at the start of every
#' realization: a drawn parameter has one value per realization wherever it
#' is read (rates, propensities, populations, events, observables), so
#' \code{parameters = c(k = "rgamma(2, 0.5)")} with \code{rates = "k"} gives
#' each realization its own rate.  An event assignment draws each time the
#' event fires.  Draws come from the realization's own random stream, so
#' results are the same on any number of threads and in chunks; models
#' without draws give the same numbers as before draws existed.
#' \code{vx_single()} draws once, from its seed.  \code{print()} marks drawn
#' values.
#'
#' A drawn population must be a whole number of at least 0: write the
#' rounding in the text (\code{"round(rnorm(50, 5))"},
#' \code{"max(0, round(rnorm(50, 20)))"}); a realization whose draw is not
#' whole or negative stops the run with an error naming the species and the
#' value drawn (a population given as a constant that is not whole is rounded
#' instead).  A drawn parameter that is not finite stops the run likewise.
#'
#' Where a draw would leave the process undefined it is refused by name when
#' the model is built: in propensities, in mass-action rates (draw a parameter
#' and read it in the rate instead), and in event triggers and observables.
#' Models with draws run through the same path as models with events.
#' }
#' \subsection{Delayed reactions}{
#' A delayed reaction fires as any other, but its products arrive only after
#' its delay: the species it uses up leave when it fires, the species it makes
#' arrive when it completes.  A species on both sides changes only by its net
#' amount, so \code{"G -> G + M"} leaves the gene \code{G} in place while
#' \code{M} is on its way (the non-consuming case), and \code{"A -> B"} takes
#' \code{A} at once and gives \code{B} later.  The delay is evaluated at each
#' firing, with the state just after it; a text that draws
#' (\code{"rgamma(2, 0.5)"}, \code{"5 + rexp(1)"}) gives every firing its own
#' delay, from the realization's own random stream.  A delay that comes out
#' negative (or not a number) stops the run with an error naming the reaction;
#' write \code{"max(0, rnorm(5, 1))"} to clamp a draw at 0.  A delay that is
#' negative whatever the state is refused when the model is built.
#'
#' Pending completions are kept per realization and survive events (an event
#' that changes a population does not cancel the products on their way).  The
#' exact methods (direct, optimized direct, constant-time) step to the earlier
#' of the next reaction and the next completion: a completion that comes first
#' is applied and the propensities recomputed, which is exact since waiting
#' times are memoryless.  Tau-leaping ends a leap at the next completion; the
#' firings of a leap are spread uniformly over it, and a completion that falls
#' within the leap it fired in is applied at the leap's end.
#' \code{vx_single()} shows a line at each firing and each completion.  The
#' hybrid method, \code{vx_ode()} and \code{vx_write_sbml()} refuse delayed
#' reactions by name.  \code{print()} shows the delays; \code{update()} keeps
#' them.
#' }
#' \subsection{Propensities}{
#' A propensity is the rate at which the reaction fires, as an expression over
#' species populations, parameters and numbers in the language above.
#' A propensity is the whole rate law: \code{"k*A*(A-1)/2"} for a dimerisation
#' written by hand, \code{"Vmax*E*S/(Km+S)"} for a Michaelis-Menten enzyme,
#' \code{"b/(1+(P/K)^n)"} or \code{"b*(1-hill(P, K, n))"} for a repressed gene.
#' The order of such a reaction is not limited.  Parameters enter propensities
#' (and, in models with propensities, every rate and population) at full double
#' precision.
#'
#' Every run function simulates such models, mass-action and custom reactions
#' side by side: after an event the exact methods recompute the propensities
#' that read a species the event changed.  Tau-leaping bounds each leap both by
#' the relative change of the species (as for mass-action models) and by the
#' expected change and variance of every custom propensity over the leap,
#' computed from its partial derivatives (the leap-size selection of Gillespie
#' and Petzold, 2003); critical reactions keep their exact treatment.
#'
#' A propensity that reads the time \code{t} changes between events, and every
#' exact method (and \code{\link{vx_single}}) samples it exactly: by thinning
#' (Voliotis et al., 2016), candidates are drawn from an upper bound of the
#' propensity over a short window of time with the populations held, and each
#' is accepted with the ratio of the propensity at that time to the bound.  The
#' bound is computed from the expression by interval arithmetic; steps in time
#' such as \code{k*(t > 5)} are exact as well.  Where no finite bound can be
#' computed (\code{hill()} or \code{mm()} of \code{t}, say), the run stops
#' with an error that names the reaction and asks for a bound in
#' \code{bounds}.  Reactions whose propensity does not read \code{t} are
#' simulated as before, at the same speed.  Tau-leaping evaluates such
#' propensities at the midpoint of each leap, shortens a leap over which they
#' vary much, and ends a leap where a comparison on \code{t} switches.
#'
#' A propensity that becomes negative or non-finite during a run stops it with
#' an error naming the reaction, the time and the populations it read.  A
#' custom propensity that is positive while a species its reaction consumes is
#' short (as \code{"5"} on \code{"A -> 0"} once \code{A} is 0) stops the run
#' with an error of class \code{vx_runtime_error} naming the reaction, the
#' species, its population, the propensity and the time: the reaction would
#' make the population negative.  Write such laws so that they vanish with
#' their reactants, such as \code{"5*(A > 0)"}.
#' }
#' \subsection{Rate rules}{
#' A parameter or species named in \code{rate_rules} is a continuous variable:
#' it starts at its value (not rounded) and follows its rule, integrated with
#' the rest of the state, so every rate, propensity, trigger and observable that
#' reads it sees its current value; events may assign it any finite value.  A
#' parameter with a rule is a column of the results after the species.  Only
#' \code{vx_ode()} and the hybrid method of \code{vx_ensemble()} move such
#' variables (\code{method = "auto"} chooses the hybrid method, with every
#' species discrete unless \code{continuous} names some); reactions whose
#' propensities read them fire exactly, by their integrated hazard.  A species
#' with a rule is continuous for the hybrid method under every partition, and
#' reactions that change it too change it by their whole coefficients.  The
#' other methods, \code{vx_tau_leaping()} and \code{vx_single()} refuse
#' models with rate rules.
#' }
#' \subsection{Checks}{
#' Everything is checked here, with a message that names the reaction,
#' species or parameter concerned: malformed equations, species that are not
#' declared, coefficients that are not whole or not positive, mass-action
#' reactions of order above 3, duplicated names, and every expression text,
#' compiled as the simulator will read it: unknown names (saying whether a
#' species or parameter of that name exists, and which declared name is close),
#' a species in a mass-action rate (use \code{propensities}), syntax errors with
#' their position, functions with the wrong number of arguments, loops between
#' parameters, a division by zero, and values that are not finite, or negative
#' rates and populations.
#' }
#' @return
#' An object of class \code{"vx_model"}: a list with \code{name},
#' \code{species} and \code{parameters} (data frames with the columns
#' \code{name} and \code{value}, the values as the texts handed to the
#' simulator), \code{reactions} (an object of class \code{"vx_reactions"}
#' that holds the reactions as columns and behaves as a list of records:
#' \code{length()}, \code{x[[i]]}, \code{x[i]}, \code{lapply()} and
#' \code{c()} work on it, and \code{x[[i]]} is a list with \code{name},
#' \code{equation}, \code{rate}, \code{reactants} and \code{products}, the
#' last two named integer vectors of coefficients, and \code{propensity} for
#' the reactions that have one, whose \code{rate} is then \code{NA}) and
#' \code{end_time}; \code{delays} (a named character vector in reaction order)
#' when the model has delayed reactions; and, when given, \code{rate_rules} (a
#' named character vector).  The species names are held once: the reactions
#' as the model keeps them refer to the model's species, and
#' \code{model$reactions}, \code{model[["reactions"]]} and \code{model[...]}
#' give them with the names (read the model through these, not
#' \code{unclass()}).
#' @seealso
#' \code{\link{vx_classic_models}} for ready-made networks,
#' \code{\link{vx_ensemble}} and \code{\link{vx_single}} to run them.
#' @examples
#' # decaying dimerisation, written out by hand
#' dimers <- vx_model(
#'   species = c(S1 = 1000, S2 = 0, S3 = 0),
#'   parameters = c(c1 = 1, c2 = 0.002, c3 = 0.5, c4 = 0.04),
#'   reactions = c(decay = "S1 -> 0", dimerisation = "2 S1 -> S2",
#'                 dissociation = "S2 -> 2 S1", conversion = "S2 -> S3"),
#'   rates = c(decay = "c1", dimerisation = "c2", dissociation = "c3",
#'             conversion = "c4"),
#'   name = "dimerisation")
#' dimers
#'
#' # numbers and expressions mixed; unnamed reactions get generated names
#' gene <- vx_model(
#'   species = list(mRNA = 0, protein = "10*k"),
#'   parameters = list(k = 2, half_life = 5, decay = "0.693/half_life"),
#'   reactions = c("0 -> mRNA", "mRNA -> mRNA + protein", "mRNA -> 0", "protein -> 0"),
#'   rates = list("k", 10, "decay", 0.01))
#' gene
#'
#' # the same network from a data frame
#' vx_model(c(X = 0),
#'          data.frame(equation = c("0 -> X", "X -> 0"), rate = c(10, 1),
#'                     name = c("birth", "death")))
#'
#' # a Michaelis-Menten enzyme and a repressed gene: any rate law
#' enzyme <- vx_model(
#'   species = c(S = 300, E = 10, P = 0),
#'   parameters = c(Vmax = 0.5, Km = 50),
#'   reactions = c(conversion = "S -> P"),
#'   propensities = c(conversion = "Vmax*E*S/(Km+S)"))
#' enzyme
#'
#' # a generated network as a matrix of net changes
#' chain <- diag(-1, 4)
#' chain[cbind(1:3, 2:4)] <- 1
#' colnames(chain) <- paste0("X", 1:4)
#' vx_model(c(X1 = 100, X2 = 0, X3 = 0, X4 = 0), chain, rep(1, 4))
#'
#' # problems are reported in R, naming the reaction
#' try(vx_model(c(A = 10), c(bind = "A + B -> C"), 1))
#' try(vx_model(c(A = 10), "4 A -> 0", 1))
#' try(vx_model(c(X = 0), c(birth = "0 -> X"), "k_bith", parameters = c(k_birth = 1)))
#' # a gene whose mRNA appears 5 time units after transcription starts, and
#' # whose protein matures after a gamma-distributed delay
#' delayed <- vx_model(
#'   species = c(G = 1, mRNA = 0, protein = 0),
#'   reactions = c(transcription = "G -> G + mRNA", translation = "mRNA -> mRNA + protein",
#'                 decay = "mRNA -> 0"),
#'   rates = c(transcription = 0.5, translation = 2, decay = 0.1),
#'   delays = c(transcription = 5, translation = "rgamma(2, 0.5)"))
#' delayed
#' @export
vx_model <- function(species = NULL, reactions = NULL, rates = NULL, parameters = NULL,
                     name = NULL, end_time = NULL, propensities = NULL, events = NULL, observables = NULL,
                     bounds = NULL, delays = NULL, rate_rules = NULL) {
  # every problem found here is an error of class vx_model_error
  with_error_class({
    model <- build_model(species, reactions, rates, parameters, name, end_time, propensities,
                         events, observables, delays, rate_rules)
    model$bounds <- propensity_bounds(bounds, model)
    model
  }, "vx_model_error")
}

# The bounds argument: texts (or numbers) named by reactions that have a
# propensity, kept as a named character vector; NULL when none is given.
propensity_bounds <- function(bounds, model) {
  if (is.null(bounds) || length(bounds) == 0L) return(NULL)
  if (!(is.character(bounds) || is.numeric(bounds)) || is.object(bounds)) {
    stop("'bounds' must be a character vector of expressions named by reaction, such as c(ramp = \"2*end\")",
         call. = FALSE)
  }
  nm <- names(bounds)
  if (is.null(nm) || anyNA(nm) || any(nm == "")) {
    stop("every element of 'bounds' needs the name of its reaction", call. = FALSE)
  }
  check_unique(nm, "reaction '%s' is given two bounds")
  reactions <- reaction_column(model$reactions, "name")
  with_law <- !is.na(reaction_column(model$reactions, "propensity"))
  unknown <- setdiff(nm, reactions)
  if (length(unknown)) {
    stop(sprintf("a bound is given for reaction '%s', but the model has no reaction of that name", unknown[1L]),
         call. = FALSE)
  }
  plain <- setdiff(nm, reactions[with_law])
  if (length(plain)) {
    stop(sprintf("a bound is given for reaction '%s', which has no propensity; bounds are for propensities that read t",
                 plain[1L]), call. = FALSE)
  }
  texts <- if (is.numeric(bounds)) number_text(unname(bounds)) else unname(bounds)
  if (anyNA(texts) || any(!nzchar(trimws(texts)))) {
    stop(sprintf("the bound of reaction '%s' is empty", nm[is.na(texts) | !nzchar(trimws(texts))][1L]), call. = FALSE)
  }
  # compiled as the simulator will read them, as propensities of the same
  # species and parameters
  given <- rep("0", length(reactions))
  given[match(nm, reactions)] <- texts
  res <- .Call("Vexmora2R_checkModelExpressions", model$species$name, model$species$value, model$parameters$name,
               model$parameters$value, rep("", length(reactions)), given, PACKAGE = "Vexmora2R")
  if (nzchar(res$where)) stop(sprintf("bound of reaction '%s'%s", reactions[res$index], res$message), call. = FALSE)
  for (i in seq_along(texts)) {
    if ("t" %in% expression_names(texts[i]) && !("t" %in% c(model$species$name, model$parameters$name))) {
      stop(sprintf("the bound of reaction '%s' reads the time t; a bound is a number or an expression of species and parameters",
                   nm[i]), call. = FALSE)
    }
  }
  setNames(texts, nm)
}

build_model <- function(species, reactions, rates, parameters, name, end_time, propensities,
                        events = NULL, observables = NULL, delays = NULL, rate_rules = NULL) {
  if (!is.null(name)) name <- check_string(name, "name")
  if (!is.null(end_time)) {
    end_time <- check_number(end_time, "end_time")
    if (end_time <= 0) stop("'end_time' must be greater than 0", call. = FALSE)
  }

  sp <- named_values(species, "species", "initial population of species")
  # a model of rate rules, events or observables may have no species
  if (nrow(sp) == 0L && length(rate_rules) == 0L && length(events) == 0L && length(observables) == 0L) {
    stop("a model needs at least one species (or a rate rule), or else events or observables", call. = FALSE)
  }
  bad <- !grepl(species_pattern, sp$name, perl = TRUE, useBytes = TRUE)
  if (any(bad)) {
    stop(sprintf("species name '%s' is not valid: species names consist of letters, digits, '_' and '.' and begin with a letter or '_'",
                 sp$name[bad][1L]), call. = FALSE)
  }
  if (any(sp$name %in% reserved_species)) {
    stop(sprintf("species name '%s' is reserved for a column of the results",
                 sp$name[sp$name %in% reserved_species][1L]), call. = FALSE)
  }
  check_unique(sp$name, "species '%s' is declared twice")

  pa <- named_values(parameters, "parameters", "value of parameter")
  bad <- !grepl(parameter_pattern, pa$name, perl = TRUE, useBytes = TRUE)
  if (any(bad)) {
    stop(sprintf("parameter name '%s' is not valid: parameter names consist of letters, digits and '_' and begin with a letter or '_'",
                 pa$name[bad][1L]), call. = FALSE)
  }
  check_unique(pa$name, "parameter '%s' is declared twice")
  both <- intersect(sp$name, pa$name)
  if (length(both) > 0L) {
    stop(sprintf("'%s' names both a species and a parameter", both[1L]), call. = FALSE)
  }

  rx <- reaction_table(reactions, rates, sp$name, propensities)
  built <- reaction_records(rx, sp$name)
  records <- built$records
  checked <- check_expressions(sp, pa, records, built$rates, rx$propensity)
  extra <- check_events(events, observables, sp, pa, checked$parameters)
  delays <- check_delays(delays, records, sp, pa, checked$parameters, extra$events)

  model <- list(name = name %||% NA_character_,
                species = sp,
                parameters = pa,
                reactions = held_reactions(records, sp$name),
                end_time = end_time %||% NA_real_)
  # values drawn per realization (their texts draw, or read a drawn
  # parameter), only when there are any
  drawn <- list(parameters = pa$name[checked$drawn_parameters], species = sp$name[checked$drawn_species])
  if (length(drawn$parameters) || length(drawn$species)) model$draws <- drawn
  # events and observables (R/events.R), only when given
  if (!is.null(extra$events) || !is.null(extra$observables)) {
    model$events <- extra$events
    model$observables <- extra$observables
  }
  # delayed reactions (R/delays.R), only when given
  if (length(delays)) model$delays <- delays
  # rate rules (R/rules.R), only when given
  model$rate_rules <- check_rate_rules(rate_rules, sp, pa, drawn$parameters)
  if (has_events(model) || has_draws(model) || has_delays(model) || has_rate_rules(model)) {
    model$parameter_values <- setNames(as.numeric(checked$parameters), pa$name)
  }
  structure(model, class = "vx_model")
}

# The names of a named vector or list of numbers or expression texts given
# as 'argument', after checking that it is one and that every element has a name.
value_names <- function(x, argument) {
  if (is.data.frame(x) || !(is.list(x) || is.numeric(x) || is.character(x)) || is.object(x)) {
    stop(sprintf("'%s' must be a named vector or a named list of numbers or expression texts", argument),
         call. = FALSE)
  }
  nm <- names(x)
  if (is.null(nm) || anyNA(nm) || any(!nzchar(nm))) {
    stop(sprintf("every element of '%s' needs a name", argument), call. = FALSE)
  }
  nm
}

# Species or parameters given as a named vector or a named list of single
# numbers or expression texts; the result holds the texts the native side reads.
named_values <- function(x, argument, what) {
  empty <- data.frame(name = character(0), value = character(0), stringsAsFactors = FALSE)
  if (is.null(x) || length(x) == 0L) return(empty)
  nm <- value_names(x, argument)
  whole <- identical(argument, "species")
  data.frame(name = nm, value = unname(value_texts(x, what, nm, whole)), stringsAsFactors = FALSE)
}

# value_text() over a whole vector: numbers and texts are checked at once; the
# first bad element is reported by value_text() itself, with its message.
value_texts <- function(x, what, names, whole = FALSE) {
  label <- function(i) sprintf("%s '%s'", what, names[i])
  if (is.numeric(x)) {
    bad <- is.na(x) | !is.finite(x)
    if (whole) bad <- bad | (!bad & (x < 0 | x != round(x)))
    if (any(bad)) {
      i <- which(bad)[1L]
      value_text(x[[i]], label(i), whole)
    }
    return(number_texts(as.numeric(x)))
  }
  if (is.character(x)) {
    v <- trim_texts(x)
    bad <- is.na(v) | !nzchar(v) | grepl("[\t\r\n]", v, perl = TRUE, useBytes = TRUE)
    if (any(bad)) {
      i <- which(bad)[1L]
      value_text(x[[i]], label(i), whole)
    }
    return(v)
  }
  vapply(seq_along(x), function(i) value_text(x[[i]], label(i), whole = whole), "")
}

# number_text() of every element of a vector of finite numbers, in one native
# pass.
number_texts <- function(x) {
  if (length(x) == 0L) return(character(0))
  .Call("Vexmora2R_numberTexts", as.numeric(x), PACKAGE = "Vexmora2R")
}

# One population, parameter value or rate: a number (checked here) or an
# expression text (checked by check_expressions()).
value_text <- function(v, what, whole = FALSE) {
  if (is.character(v) && length(v) == 1L && !is.na(v)) {
    v <- trimws(v)
    if (!nzchar(v)) stop(sprintf("%s is an empty text", what), call. = FALSE)
    if (grepl("[\t\r\n]", v)) stop(sprintf("%s contains a tab or a line break", what), call. = FALSE)
    return(v)
  }
  if (!is.numeric(v) || length(v) != 1L || is.object(v)) {
    stop(sprintf("%s must be a single number or expression text", what), call. = FALSE)
  }
  if (is.na(v) || !is.finite(v)) stop(sprintf("%s is not finite (%s)", what, format(v)), call. = FALSE)
  if (whole && v < 0) stop(sprintf("%s is negative (%s)", what, number_text(v)), call. = FALSE)
  if (whole && v != round(v)) {
    stop(sprintf("%s is not a whole number (%s)", what, number_text(v)), call. = FALSE)
  }
  number_text(as.numeric(v))
}

# trimws() of a long vector of texts, applied only to the texts that begin or
# end with white space.
trim_texts <- function(x) {
  edge <- grepl("^[ \t\r\n]|[ \t\r\n]$", x, perl = TRUE, useBytes = TRUE)
  if (any(edge)) x[edge] <- trimws(x[edge])
  x
}

check_unique <- function(x, message) {
  dup <- duplicated(x)
  if (any(dup)) stop(sprintf(message, x[dup][1L]), call. = FALSE)
}

# Reactions given as a character vector of equations (names optional) with a
# matching vector or list of rates; as a data frame with the columns
# 'equation' and 'rate' (and optionally 'name' and 'propensity'); or as
# stoichiometries without text: a numeric matrix of net changes (one row per
# reaction, one column per species; negative entries are reactants), a data
# frame of such columns, or a list of two matrices 'reactants' and 'products'.
# The result: names, equations (NA where none was written), rates (a list),
# propensities (NA for mass-action reactions) and, for stoichiometries, the
# coefficient table.
reaction_table <- function(reactions, rates, species, propensities) {
  if (is.null(reactions)) reactions <- character(0)
  coefficients <- NULL
  equations <- NULL
  given <- NULL
  prop_column <- NULL
  stoichiometry <- is.matrix(reactions) || inherits(reactions, "Matrix") ||
    (is.list(reactions) && !is.data.frame(reactions) && !is.object(reactions) &&
       setequal(names(reactions) %||% "", c("reactants", "products"))) ||
    (is.data.frame(reactions) && !("equation" %in% names(reactions)) &&
       any(setdiff(names(reactions), c("name", "rate", "propensity")) %in% species))
  if (stoichiometry) {
    if (is.data.frame(reactions)) {
      given <- if ("name" %in% names(reactions)) as.character(reactions$name) else NULL
      if ("rate" %in% names(reactions)) {
        if (!is.null(rates)) {
          stop("'rates' must be NULL when 'reactions' is a data frame with a 'rate' column", call. = FALSE)
        }
        rates <- reactions$rate
        if (is.factor(rates)) rates <- as.character(rates)
      }
      if ("propensity" %in% names(reactions)) prop_column <- as.character(reactions$propensity)
      net <- reactions[setdiff(names(reactions), c("name", "rate", "propensity"))]
      coefficients <- stoichiometry_table(list(net = net), species)
    } else if (is.matrix(reactions) || inherits(reactions, "Matrix")) {
      coefficients <- stoichiometry_table(list(net = reactions), species)
    } else {
      coefficients <- stoichiometry_table(reactions, species)
    }
    n <- coefficients$n
    if (is.null(given)) given <- coefficients$names
  } else if (is.data.frame(reactions)) {
    if (!is.null(rates)) {
      stop("'rates' must be NULL when 'reactions' is a data frame with a 'rate' column", call. = FALSE)
    }
    if (!("equation" %in% names(reactions)) ||
        !("rate" %in% names(reactions) || "propensity" %in% names(reactions))) {
      stop("a data frame of reactions needs the columns 'equation' and 'rate'", call. = FALSE)
    }
    equations <- reactions$equation
    if (is.factor(equations)) equations <- as.character(equations)
    rates <- if ("rate" %in% names(reactions)) reactions$rate else rep(NA, nrow(reactions))
    if (is.factor(rates)) rates <- as.character(rates)
    if ("propensity" %in% names(reactions)) prop_column <- as.character(reactions$propensity)
    given <- if ("name" %in% names(reactions)) as.character(reactions$name) else NULL
  } else {
    if (!is.character(reactions) || is.object(reactions)) {
      stop("'reactions' must be a character vector of equations such as \"2 S1 -> S2\", a data frame with the columns 'equation' and 'rate', or a matrix of stoichiometries",
           call. = FALSE)
    }
    equations <- unname(reactions)
    given <- names(reactions)
  }
  if (!is.null(equations)) {
    if (!is.character(equations)) stop("the equations of the reactions must be character strings", call. = FALSE)
    n <- length(equations)
  }
  if (is.null(given)) given <- rep("", n)
  given[is.na(given)] <- ""
  given <- trim_texts(given)
  names_out <- generated_names(given)
  bad <- grepl("[\t\r\n]", names_out, perl = TRUE, useBytes = TRUE)
  if (any(bad)) stop(sprintf("reaction name '%s' contains a tab or a line break", names_out[bad][1L]), call. = FALSE)
  check_unique(names_out, "reaction name '%s' is used twice")

  prop <- reaction_propensities(propensities, prop_column, names_out)
  if (is.null(rates)) {
    if (!all(!is.na(prop))) {
      if (all(is.na(prop))) stop("'rates' must give one rate for every reaction", call. = FALSE)
      stop(sprintf("reaction '%s' has neither a rate nor a propensity", names_out[is.na(prop)][1L]), call. = FALSE)
    }
    rates <- rep(NA, n)
  }
  if (!(is.numeric(rates) || is.character(rates) || is.list(rates) || is.logical(rates)) || is.object(rates)) {
    stop("'rates' must be a vector or list of numbers or expression texts", call. = FALSE)
  }
  rates <- match_rates(rates, names_out, prop)
  list(n = n, name = names_out, equation = equations, rate = rates, propensity = prop,
       coefficients = coefficients)
}

# The rates in reaction order.  Named rates are matched to the reactions by
# name (reactions with a propensity may be left out); unnamed ones go by
# position, one per reaction.  Names that match no reaction, reactions left
# without a rate and counts that do not match are refused, naming them.
match_rates <- function(rates, reactions, prop) {
  n <- length(reactions)
  nm <- names(rates)
  if (is.null(nm) || all(is.na(nm) | !nzchar(nm))) {
    if (length(rates) == n) return(unname(rates))
    if (length(rates) < n) {
      left <- reactions[seq.int(length(rates) + 1L, n)]
      stop(sprintf("%s but %s: no rate for %s %s (unnamed rates go by position; name them after their reactions to match them by name)",
                   counted(n, "reaction"), counted(length(rates), "rate"),
                   if (length(left) == 1L) "reaction" else "reactions", quoted_list(left)), call. = FALSE)
    }
    stop(sprintf("%s but %s: rate%s %s %s no reaction",
                 counted(n, "reaction"), counted(length(rates), "rate"),
                 if (length(rates) - n == 1L) "" else "s",
                 if (length(rates) - n == 1L) n + 1L else sprintf("%d to %d", n + 1L, length(rates)),
                 if (length(rates) - n == 1L) "has" else "have"), call. = FALSE)
  }
  if (anyNA(nm) || any(!nzchar(nm))) {
    stop("either every element of 'rates' is named after its reaction or none is (then they go by position)",
         call. = FALSE)
  }
  check_unique(nm, "reaction '%s' is given two rates")
  at <- match(nm, reactions)
  if (anyNA(at)) {
    unknown <- nm[is.na(at)]
    stop(sprintf("'rates' names %s %s, which the model does not have%s",
                 if (length(unknown) == 1L) "reaction" else "reactions", quoted_list(unknown),
                 did_you_mean(unknown, setdiff(reactions, nm))), call. = FALSE)
  }
  left <- setdiff(reactions[is.na(prop)], nm)
  if (length(left)) {
    stop(sprintf("'rates' gives no rate for %s %s", if (length(left) == 1L) "reaction" else "reactions",
                 quoted_list(left)), call. = FALSE)
  }
  out <- if (is.list(rates)) rep(list(NA), n) else rep(rates[NA_integer_], n)
  out[at] <- unname(rates)
  unname(out)
}

# Reaction names: the given ones, and R<i> (or R<i>_<k> when that is taken)
# where none is given.
generated_names <- function(given) {
  out <- given
  missing <- which(!nzchar(given))
  if (length(missing) == 0L) return(out)
  candidate <- paste0("R", missing)
  clash <- candidate %in% given
  out[missing[!clash]] <- candidate[!clash]
  for (i in missing[clash]) {
    k <- 2L
    repeat {
      candidate <- paste0("R", i, "_", k)
      if (!(candidate %in% out) && !(candidate %in% given)) break
      k <- k + 1L
    }
    out[i] <- candidate
  }
  out
}

# The propensities argument (a character vector named by reaction) or column,
# as one entry per reaction, NA for mass-action reactions.
reaction_propensities <- function(propensities, column, reaction_names) {
  out <- rep(NA_character_, length(reaction_names))
  if (!is.null(column)) out <- column
  if (is.null(propensities) || length(propensities) == 0L) return(out)
  if (!is.character(propensities) || is.object(propensities)) {
    stop("'propensities' must be a character vector of expressions named by reaction, such as c(conversion = \"Vmax*S/(Km+S)\")",
         call. = FALSE)
  }
  nm <- names(propensities)
  if (is.null(nm) && length(propensities) == length(reaction_names)) {
    # unnamed: one per reaction by position, NA for the mass-action ones
    nm <- reaction_names
    keep <- !is.na(propensities)
    propensities <- propensities[keep]
    nm <- nm[keep]
  } else if (is.null(nm) || anyNA(nm) || any(!nzchar(nm))) {
    stop(sprintf("every element of 'propensities' needs the name of its reaction (or give one per reaction, %s, by position)",
                 counted(length(reaction_names), "reaction")), call. = FALSE)
  }
  check_unique(nm, "reaction '%s' is given two propensities")
  at <- match(nm, reaction_names)
  if (anyNA(at)) {
    stop(sprintf("a propensity is given for reaction '%s', but the model has no reaction of that name%s",
                 nm[is.na(at)][1L], did_you_mean(nm[is.na(at)][1L], reaction_names)), call. = FALSE)
  }
  if (any(!is.na(out[at]))) {
    stop(sprintf("reaction '%s' is given a propensity twice", nm[!is.na(out[at])][1L]), call. = FALSE)
  }
  out[at] <- unname(propensities)
  out
}

# Coefficient table of stoichiometries given as matrices: list(net = M) or
# list(reactants = M, products = M), rows reactions and columns species (a
# matrix whose rows are named by species is read the other way round).  M is
# a numeric or logical matrix, a data frame of such columns, or a (sparse)
# matrix of the package Matrix; only its nonzero entries are read.
stoichiometry_table <- function(x, species) {
  if (!is.null(x$net)) {
    m <- stoichiometry_entries(x$net, "net", species)
    tab <- stoichiometry_triplets(m, "net")
  } else {
    r <- stoichiometry_entries(x$reactants, "reactant", species)
    p <- stoichiometry_entries(x$products, "product", species)
    if (r$n != p$n) {
      stop(sprintf("the reactant stoichiometry has %d reactions but the product stoichiometry %d", r$n, p$n),
           call. = FALSE)
    }
    a <- stoichiometry_triplets(r, "reactant")
    b <- stoichiometry_triplets(p, "product")
    tab <- Map(c, a, b)
    m <- r
  }
  o <- order(tab$reaction, !tab$reactant, tab$species)
  list(n = m$n, names = m$names, table = lapply(tab, `[`, o))
}

# The rows of a coefficient table (of stoichiometry_table()) that belong to
# one reaction, as a data frame with species names and sides, for the
# messages about that reaction.
reaction_rows <- function(tab, i, species) {
  at <- which(tab$reaction == i)
  data.frame(reaction = tab$reaction[at], species = species[tab$species[at]], coefficient = tab$coefficient[at],
             side = ifelse(tab$reactant[at], "reactant", "product"), stringsAsFactors = FALSE)
}

# The entries of one stoichiometry that are not zero (NA included), by
# reaction and then species: list(n, names, reaction, species, value), with
# the number of reactions and their names (NULL where the matrix has none);
# species by position among the declared ones.
stoichiometry_entries <- function(m, what, species) {
  sparse <- inherits(m, "Matrix")
  if (sparse) {
    # any matrix of the package Matrix, as a general one in compressed
    # columns (entries given twice in triplet form are added up)
    m <- tryCatch(methods::as(methods::as(methods::as(m, "generalMatrix"), "CsparseMatrix"), "dMatrix"),
                  error = function(e) stop(sprintf("the %s stoichiometry must be a numeric matrix", what), call. = FALSE))
  } else if (is.data.frame(m)) {
    # read column by column, as as.matrix() would give them (a column that
    # is itself a matrix spreads over several)
    if (any(vapply(m, function(v) !is.null(dim(v)), TRUE))) return(stoichiometry_entries(as.matrix(m), what, species))
    if (!all(vapply(m, function(v) is.atomic(v) && (is.numeric(v) || is.logical(v)), TRUE))) {
      stop(sprintf("the %s stoichiometry must be a numeric matrix", what), call. = FALSE)
    }
  } else if (!is.matrix(m) || !(is.numeric(m) || is.logical(m))) {
    stop(sprintf("the %s stoichiometry must be a numeric matrix", what), call. = FALSE)
  }
  d <- dim(m)
  rn <- if (is.data.frame(m)) (if (.row_names_info(m) > 0L) row.names(m)) else rownames(m)
  cn <- colnames(m)
  if (!is.null(cn) && all(cn %in% species)) {
    flip <- FALSE
  } else if (!is.null(rn) && all(rn %in% species) && (is.null(cn) || !all(cn %in% species))) {
    flip <- TRUE
  } else if (is.null(cn) && is.null(rn) && d[2L] == length(species)) {
    flip <- FALSE
    cn <- species
  } else if (!is.null(cn)) {
    stop(sprintf("the %s stoichiometry has a column '%s', which is not a declared species", what,
                 cn[!(cn %in% species)][1L]), call. = FALSE)
  } else {
    stop(sprintf("the %s stoichiometry needs one column per species, named by species", what), call. = FALSE)
  }
  if (sparse) {
    e <- Matrix::mat2triplet(m)
    value <- as.numeric(e$x)
    keep <- is.na(value) | value != 0
    e <- list(row = e$i[keep], column = e$j[keep], value = value[keep])
  } else {
    e <- .Call("Vexmora2R_matrixEntries", if (is.data.frame(m)) unclass(m) else m, d[1L], PACKAGE = "Vexmora2R")
  }
  if (flip) {
    reaction <- e$column
    sp <- match(rn, species)[e$row]
  } else {
    reaction <- e$row
    sp <- match(cn, species)[e$column]
  }
  o <- order(reaction, if (flip) e$row else e$column)
  list(n = if (flip) d[2L] else d[1L], names = if (flip) cn else rn,
       reaction = reaction[o], species = sp[o], value = e$value[o])
}

# The coefficient table of one stoichiometry's entries (reaction, species,
# coefficient, reactant), its values checked; in a net stoichiometry the
# negative entries are reactants.
stoichiometry_triplets <- function(e, side) {
  v <- e$value
  if (anyNA(v) || any(!is.finite(v))) stop("a stoichiometry holds a value that is not finite", call. = FALSE)
  if (any(v != round(v))) stop("a stoichiometry holds a coefficient that is not a whole number", call. = FALSE)
  if (any(abs(v) > .Machine$integer.max)) stop("a stoichiometry holds a coefficient that is too large", call. = FALSE)
  if (side == "net") {
    reactant <- v < 0
    v <- abs(v)
  } else if (any(v < 0)) {
    stop(sprintf("the %s stoichiometry holds a negative coefficient", side), call. = FALSE)
  } else {
    reactant <- rep_len(side == "reactant", length(v))
  }
  list(reaction = e$reaction, species = e$species, coefficient = as.integer(v), reactant = reactant)
}

# The reactions, built for all reactions at once: the equations read
# natively in one call (read_equations()), the reactions held as columns
# (R/reactions.R).  Where any reaction is faulty, the first faulty one is
# handed to reaction_record(), which reports it.  The result: list(records,
# rates), the rate texts NA where a propensity replaces the rate.
reaction_records <- function(rx, species) {
  n <- rx$n
  if (n == 0L) {
    none <- new_reactions(character(0), character(0), character(0), species, integer(0), integer(0), integer(0),
                          logical(0))
    return(list(records = none, rates = character(0)))
  }
  has_prop <- !is.na(rx$propensity)
  rate_texts <- reaction_rate_texts(rx, has_prop)
  if (is.null(rx$coefficients)) {
    tab <- read_equations(rx$equation, species)
    bad <- tab$bad
  } else {
    tab <- rx$coefficients$table
    bad <- rep(FALSE, n)
  }
  final_rates <- rate_texts
  final_rates[has_prop] <- NA_character_
  records <- new_reactions(rx$name, final_rates, as.character(rx$propensity), species, tab$reaction, tab$species,
                           tab$coefficient, tab$reactant)
  order <- reaction_orders(records)
  bad[!has_prop & order > 3] <- TRUE
  bad[is.na(rate_texts) & !has_prop] <- TRUE
  bad[has_prop & !is.na(rate_texts)] <- TRUE
  if (any(bad)) {
    i <- which(bad)[1L]
    if (is.null(rx$equation)) {
      rows <- reaction_rows(rx$coefficients$table, i, species)
      reaction_record(rx$name[i], equation_of(rows), rx$rate[i], species, rx$propensity[i], rows)
    } else {
      reaction_record(rx$name[i], rx$equation[i], rx$rate[i], species, rx$propensity[i])
    }
    stop("internal error: a faulty reaction was not reported", call. = FALSE)
  }
  list(records = records, rates = final_rates)
}

# The equations of all reactions read at once by the native equation reader
# against the declared species: the coefficient table (reaction, species
# position, coefficient, reactant; ordered by reaction, reactants first, each
# side in the order its species first appear) and a flag for every reaction
# whose equation is faulty (malformed, or naming an undeclared species; the
# message comes from parse_equation()).
read_equations <- function(text, species) {
  res <- .Call("Vexmora2R_parseEquations", enc2utf8(text), enc2utf8(species), PACKAGE = "Vexmora2R")
  tab <- res[c("reaction", "species", "coefficient", "reactant")]
  tab$bad <- res$status == 1L
  tab
}

# Sums of values by group (groups 1..n, sorted ascending), 0 for empty groups.
group_sums <- function(values, groups, n) {
  out <- numeric(n)
  if (length(values) == 0L) return(out)
  last <- !duplicated(groups, fromLast = TRUE)
  totals <- cumsum(as.numeric(values))[last]
  out[groups[last]] <- diff(c(0, totals))
  out
}

# Rate texts of all reactions; NA where a propensity replaces the rate.  NA is
# also returned where a mass-action reaction's rate is bad, for
# reaction_record() to report.
reaction_rate_texts <- function(rx, has_prop) {
  rates <- rx$rate
  out <- rep(NA_character_, rx$n)
  if (is.list(rates)) {
    ok <- vapply(rates, function(v) (is.numeric(v) || is.character(v)) && length(v) == 1L && !is.object(v), TRUE)
    num <- ok & vapply(rates, is.numeric, TRUE)
    chr <- ok & !num
    numbers <- rep(NA_real_, rx$n)
    numbers[num] <- unlist(rates[num], use.names = FALSE)
    texts <- rep(NA_character_, rx$n)
    texts[chr] <- unlist(rates[chr], use.names = FALSE)
  } else if (is.numeric(rates)) {
    numbers <- as.numeric(rates)
    num <- rep(TRUE, rx$n)
    texts <- rep(NA_character_, rx$n)
  } else {
    numbers <- rep(NA_real_, rx$n)
    num <- rep(FALSE, rx$n)
    texts <- if (is.character(rates)) rates else rep(NA_character_, rx$n)
  }
  good_num <- num & is.finite(numbers) & numbers >= 0
  out[good_num] <- number_texts(numbers[good_num])
  tx <- trim_texts(texts)
  good_txt <- !is.na(tx) & nzchar(tx) & !grepl("[\t\r\n]", tx, perl = TRUE, useBytes = TRUE)
  out[good_txt] <- tx[good_txt]
  # a reaction with a propensity needs its rate to be NA
  missing <- if (is.list(rates)) {
    vapply(rates, function(v) length(v) == 1L && is.atomic(v) && is.na(v), TRUE)
  } else {
    is.na(rates)
  }
  out[has_prop & missing] <- NA_character_
  out[has_prop & !missing] <- "given"
  out
}

equation_of <- function(tab) {
  r <- tab[tab$side == "reactant", , drop = FALSE]
  p <- tab[tab$side != "reactant", , drop = FALSE]
  format_equation(setNames(r$coefficient, r$species), setNames(p$coefficient, p$species))
}

# The part of a long equation or expression that a message quotes: its first
# 200 characters and its length, as the simulator's own messages do.
excerpt <- function(text, length = 200L) {
  long <- !is.na(text) & nchar(text) > length
  text[long] <- sprintf("%s... (%d characters)", substr(text[long], 1L, length), nchar(text[long]))
  text
}

# One reaction, checked on its own; used to report the first faulty reaction
# with its message.
reaction_record <- function(name, equation, rate, species, propensity = NA_character_, table = NULL) {
  label <- sprintf("reaction '%s'", name)
  if (is.na(equation)) stop(sprintf("%s: the equation is missing", label), call. = FALSE)
  label <- sprintf("reaction '%s' (\"%s\")", name, excerpt(equation))
  if (is.null(table)) {
    parsed <- tryCatch(parse_equation(equation),
                       error = function(e) stop(sprintf("%s: %s", label, conditionMessage(e)), call. = FALSE))
  } else {
    parsed <- list(reactants = setNames(table$coefficient[table$side == "reactant"],
                                        table$species[table$side == "reactant"]),
                   products = setNames(table$coefficient[table$side != "reactant"],
                                       table$species[table$side != "reactant"]))
  }
  unknown <- setdiff(c(names(parsed$reactants), names(parsed$products)), species)
  if (length(unknown) > 0L) {
    stop(sprintf("%s: species '%s' is not declared%s", label, unknown[1L], did_you_mean(unknown[1L], species)),
         call. = FALSE)
  }
  r <- rate[[1L]]
  if (!is.na(propensity)) {
    if (!(length(r) == 1L && is.atomic(r) && is.na(r))) {
      stop(sprintf("%s has both a rate and a propensity; set its rate to NA", label), call. = FALSE)
    }
    return(invisible(NULL))
  }
  order <- sum(parsed$reactants)
  if (order > 3) {
    stop(sprintf("%s: the reaction has order %d; mass-action reactions of order above 3 are not supported (write its rate law in 'propensities')",
                 label, order), call. = FALSE)
  }
  if (length(r) == 1L && is.na(r) && !is.numeric(r)) {
    stop(sprintf("rate of %s is missing: give a rate constant or a propensity", label), call. = FALSE)
  }
  rate_text <- value_text(r, sprintf("rate of %s", label))
  if (is.numeric(r) && r < 0) {
    stop(sprintf("rate of %s is negative (%s)", label, rate_text), call. = FALSE)
  }
  invisible(NULL)
}

# Every expression text of the model compiled by the native expression
# compiler: parameters (in the order their references need), initial
# populations, rates and propensities.  The first problem stops with a message
# that names the parameter, species or reaction.
check_expressions <- function(sp, pa, records, rates, props) {
  rates[is.na(rates)] <- ""
  props <- as.character(props)
  res <- .Call("Vexmora2R_checkModelExpressions", sp$name, sp$value, pa$name, pa$value,
               rates, props, PACKAGE = "Vexmora2R")
  if (!nzchar(res$where)) return(invisible(res))
  i <- res$index
  label <- switch(res$where,
                  parameter = sprintf("value of parameter '%s'", pa$name[i]),
                  species = sprintf("initial population of species '%s'", sp$name[i]),
                  rate = sprintf("rate of reaction '%s' (\"%s\")", records[[i]]$name,
                                 excerpt(records[[i]]$equation)),
                  propensity = sprintf("propensity of reaction '%s' (\"%s\")", records[[i]]$name,
                                       excerpt(records[[i]]$equation)))
  stop(paste0(label, res$message), call. = FALSE)
}

# Reads "2 S1 + S2 -> S3" into named integer vectors of reactant and product
# coefficients, in the order the species first appear, with the native
# equation reader (the language and its messages are described in
# model/EquationReader.h).  "0" or an empty text stands for an empty side;
# repeated species on one side are added up.
parse_equation <- function(text) {
  if (!is.character(text) || length(text) != 1L || is.na(text)) {
    stop("an equation must be a single character string", call. = FALSE)
  }
  res <- .Call("Vexmora2R_parseEquation", enc2utf8(text), PACKAGE = "Vexmora2R")
  if (is.character(res)) stop(res, call. = FALSE)
  res
}

format_side <- function(coefficients) {
  if (length(coefficients) == 0L) return("0")
  terms <- ifelse(coefficients == 1L, names(coefficients), paste(coefficients, names(coefficients)))
  paste(terms, collapse = " + ")
}

format_equation <- function(reactants, products) {
  paste(format_side(reactants), "->", format_side(products))
}

# The model as the native simulator reads it: list(parameters, species,
# reactions), each read by position; the reactions as their columns, which
# the native reader reads without a list per reaction.
host_model_list <- function(model) {
  if (has_rate_rules(model)) return(rules_host_list(model))
  reactions <- as_reactions(model$reactions, model$species$name)
  host <- list(parameters = host_pairs(model$parameters), species = host_pairs(model$species),
               reactions = reactions)
  props <- .subset2(reactions, "propensity")
  # a model with custom propensities carries their texts as a fourth
  # element, one per reaction (NA for mass-action reactions); the run
  # functions then call the native routines that simulate them
  if (any(!is.na(props))) host$propensities <- props
  if (has_events(model) || has_draws(model)) host <- event_host_list(model, host)
  if (has_delays(model)) host <- delay_host_list(model, host)
  if (!is.null(model$bounds)) {
    # one bound text per reaction, NA where none is given
    host$bounds <- unname(model$bounds[.subset2(reactions, "name")])
  }
  host
}

# The host layout of a model's species or parameters (a frame of names and
# values): list(c(name, value), ...).
host_pairs <- function(frame) {
  if (is.character(frame$name) && is.character(frame$value)) {
    return(.Call("Vexmora2R_hostPairs", frame$name, frame$value, PACKAGE = "Vexmora2R"))
  }
  lapply(seq_len(nrow(frame)), function(i) c(frame$name[i], frame$value[i]))
}

model_species <- function(model) model$species$name

# A model holds its reactions without the species names when those are the
# model's own species (its species frame's name column): the names are then
# held once, and model$reactions and model[["reactions"]] give the reactions
# with them, as a model keeps them that was saved before.  Assigning a
# model's species first gives its held reactions their names back, so that
# the reactions keep the species they refer to.
held_reactions <- function(reactions, species) {
  if (!inherits(reactions, "vx_reactions") || !identical(.subset2(reactions, "species"), species)) return(reactions)
  reactions <- unclass(reactions)
  reactions["species"] <- list(NULL)
  structure(reactions, class = "vx_reactions")
}

# The element of a model as read: held reactions with the model's species
# names.
with_model_species <- function(model, value) {
  if (!inherits(value, "vx_reactions") || !is.null(.subset2(value, "species"))) return(value)
  value <- unclass(value)
  value[["species"]] <- .subset2(.subset2(model, "species"), "name")
  structure(value, class = "vx_reactions")
}

# A model changed as a list, its held reactions given their names first where
# the species change.
assigned_model <- function(x, name, value) {
  cls <- oldClass(x)
  x <- unclass(x)
  if (identical(name, "species") || (is.numeric(name) && identical(names(x)[name], "species"))) {
    x[["reactions"]] <- with_model_species(x, x[["reactions"]])
  }
  x[[name]] <- value
  class(x) <- cls
  x
}

#' @export
`$.vx_model` <- function(x, name) with_model_species(x, .subset2(x, name, exact = FALSE))

#' @export
`[[.vx_model` <- function(x, i, ...) with_model_species(x, .subset2(x, i, ...))

# a plain list, as for any list, its reactions with the model's species names
#' @export
`[.vx_model` <- function(x, i, ...) {
  out <- if (missing(i)) unclass(x) else unclass(x)[i]
  for (k in which(vapply(out, inherits, TRUE, "vx_reactions"))) out[[k]] <- with_model_species(x, out[[k]])
  out
}

#' @export
`$<-.vx_model` <- function(x, name, value) assigned_model(x, name, value)

#' @export
`[[<-.vx_model` <- function(x, i, value) assigned_model(x, i, value)

#' @rdname print.vx_result
#' @method print vx_model
#' @export
print.vx_model <- function(x, n = NULL, ...) {
  n <- model_print_rows(n)
  title <- if (is.na(x$name)) "Vexmora2R reaction network" else sprintf("Vexmora2R reaction network: %s", x$name)
  cat(title, "\n", sep = "")
  cat(sprintf("%s, %s, %s%s\n", counted(nrow(x$species), "species", "species"),
              counted(length(x$reactions), "reaction"), counted(nrow(x$parameters), "parameter"),
              if (has_rate_rules(x)) paste0(", ", counted(length(x$rate_rules), "rate rule")) else ""))
  # values drawn per realization are marked
  marked <- function(names, values, drawn) {
    ifelse(names %in% drawn, paste(values, " (drawn per realization)"), values)
  }
  cat("\nSpecies (initial population):\n")
  if (nrow(x$species) == 0L) cat("  (none)\n")
  shown <- shown_rows(nrow(x$species), n)
  if (length(shown)) print_pairs(x$species$name[shown], marked(x$species$name, x$species$value, x$draws$species)[shown])
  more_rows(nrow(x$species), shown, "species", "species")
  if (nrow(x$parameters) > 0L) {
    cat("\nParameters:\n")
    shown <- shown_rows(nrow(x$parameters), n)
    print_pairs(x$parameters$name[shown], marked(x$parameters$name, x$parameters$value, x$draws$parameters)[shown])
    more_rows(nrow(x$parameters), shown, "parameter", "parameters")
  }
  cat("\nReactions:\n")
  if (length(x$reactions) == 0L) {
    cat("  (none)\n")
  } else {
    shown <- shown_rows(length(x$reactions), n)
    cat(reaction_lines(as_reactions(x$reactions), shown), sep = "\n")
    more_rows(length(x$reactions), shown, "reaction", "reactions")
  }
  if (length(x$bounds)) {
    cat("\nBounds of propensities:\n")
    print_pairs(names(x$bounds), unname(x$bounds))
  }
  print_delays(x)
  print_rate_rules(x)
  print_events(x)
  invisible(x)
}

pad <- function(x) formatC(x, width = -max(nchar(x)))

# How many entries of each part of a model print() shows: `n` when given
# (Inf for all); otherwise all of a part of at most 20, the first 10 of a
# longer one.
model_print_rows <- function(n) {
  if (is.null(n)) return(NULL)
  if (!is.numeric(n) || length(n) != 1L || is.na(n) || n < 0 || (is.finite(n) && n != round(n))) {
    settings_abort("'n' must be one whole number of entries to print, or Inf for all")
  }
  n
}

shown_rows <- function(count, n) {
  if (is.null(n)) n <- if (count > 20L) 10L else count
  seq_len(min(count, n))
}

more_rows <- function(count, shown, one, several) {
  rest <- count - length(shown)
  if (rest > 0L) {
    cat(sprintf("  # ... %s more %s (print(x, n = Inf) shows all)\n", format(rest, big.mark = " "),
                if (rest == 1L) one else several))
  }
}

print_pairs <- function(names, values) {
  cat(sprintf("  %s = %s", pad(names), values), sep = "\n")
}
