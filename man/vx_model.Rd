\name{vx_model}
\alias{vx_model}
\title{Build a reaction network}
\description{
Builds a network of reactions from species with their initial populations,
named parameters and reactions written as equations (or as stoichiometry
matrices), each with a mass-action rate constant or with a propensity of any
rate law.
}
\usage{
vx_model(species, reactions, rates = NULL, parameters = NULL,
         name = NULL, end_time = NULL, propensities = NULL,
         events = NULL, observables = NULL, bounds = NULL,
         rate_rules = NULL)
}
\arguments{
  \item{species}{a named vector, or a named list, of initial populations: whole
    non-negative numbers or expression texts over the parameters such as
    \code{"2*n0"}.  The order of the species is the column order of every
    result.}
  \item{reactions}{a character vector of equations such as
    \code{"2 S1 -> S2"}; its names, where given, name the reactions.
    Alternatively a data frame with the columns \code{equation} and
    \code{rate} and optionally \code{name} and \code{propensity}, in which
    case \code{rates} must be \code{NULL}.  Generated networks can be given
    without text, as stoichiometries: a numeric matrix of net changes with
    one row per reaction and one column per species (columns named by
    species; a matrix whose rows are named by species is read the other way
    round; row names name the reactions), a data frame of such columns
    (optionally with \code{name}, \code{rate} and \code{propensity}), or a
    list of two such matrices \code{reactants} and \code{products}.  Each
    matrix may also be a (sparse) matrix of the package \pkg{Matrix}, such
    as one made by \code{Matrix::sparseMatrix()}: only its nonzero entries are
    read, so a network of 100 000 reactions over 50 000 species never needs
    a dense matrix.  In a net
    matrix the negative entries are the reactants, so a catalyst or an
    autocatalytic reaction needs the two-matrix form.}
  \item{rates}{the rate constants: a numeric or character vector, or a list
    mixing numbers and expression texts such as \code{"c1*A"}.  Named after
    the reactions (\code{c(decay = 1, dimerisation = "c2")}, generated names
    \code{R1}, \code{R2}, ... included) they are matched by name, in any
    order, and reactions with a propensity are left out; a name that matches
    no reaction and a reaction left without a rate are refused.  Unnamed
    rates go by position, one per reaction in the order of \code{reactions},
    with \code{NA} for the reactions that have a propensity.  \code{rates}
    may be left out when every reaction has a propensity.}
  \item{parameters}{a named vector or list of parameter values: numbers or
    expression texts that may refer to other parameters.  \code{NULL} for
    none.}
  \item{name}{an optional name of the network, shown by \code{print()} and
    in plots.}
  \item{end_time}{an optional end time that the run functions use when they
    are given none.}
  \item{propensities}{a character vector of expressions named by reaction,
    such as \code{c(conversion = "Vmax*E*S/(Km+S)")}: the named reactions
    take the expression as their whole propensity instead of a mass-action
    rate.  An unnamed vector with one element per reaction goes by position,
    \code{NA} for the mass-action reactions.  \code{NULL} for none.}
  \item{events}{a list of events made by \code{\link{vx_event}}: interventions
    at a time or a state, applied by \code{\link{vx_ensemble}} and
    \code{\link{vx_tau_leaping}} (see \code{\link{vx_event}} for their
    semantics).  Events without a name are named \code{event1},
    \code{event2}, ... by position (or by their names in the list).  Every
    trigger and assignment is compiled when the model is built.}
  \item{observables}{a named character vector of expressions over species,
    parameters and the time \code{t}, such as \code{c(total = "A + B + 2*AB")}:
    evaluated at every output time and carried in the results (means,
    variances, trajectories and histograms) as extra columns after the
    species, with the names given.}
  \item{bounds}{an optional character (or numeric) vector named by reactions
    whose propensity reads the time \code{t}, such as
    \code{c(pulse = "k0 + k1")}: an upper bound of that propensity, an
    expression over species, parameters and numbers (not \code{t}).  While
    the populations stay as they are, the bound must be at least the
    propensity at every later time.  It replaces the bound the simulator
    computes from the expression (see Details), for laws where that one is
    loose or cannot be found.  A propensity found above its bound during a
    run stops the run with an error of class \code{vx_runtime_error}.
    \code{NULL} for none.}
  \item{rate_rules}{an optional character vector of rates of change named by
    the parameter or species they move, such as \code{c(k = "-0.1*k")}:
    \eqn{dk/dt} is the expression, which may read species, parameters and the
    time \code{t}.  See \sQuote{Rate rules} below.  With rate rules a model
    may have no species.  \code{NULL} for none.}
}
\details{
\subsection{Equations}{
An equation has exactly one \code{->}.  Each side is \code{0} or empty (no
species: a production \code{"0 -> mRNA"} or a degradation \code{"S1 -> 0"}),
or terms joined by \code{+}.  A term is a species name, optionally preceded by
a whole positive coefficient (\code{"2 S1"} or \code{"2S1"}).  A species named
twice on one side has its coefficients added, so \code{"A + A -> B"} is
\code{"2 A -> B"}.  A species may stand on both sides, as a catalyst does.
The order of a reaction, the sum of its reactant coefficients, may be 0 to 3.
The rate is the stochastic rate constant \eqn{c} of mass-action kinetics: the
propensity of \code{"2 A -> B"} is \eqn{c\,a(a-1)/2}, that of
\code{"A + B -> C"} is \eqn{c\,a\,b}.
}
\subsection{Names}{
Species names consist of letters, digits, \code{_} and \code{.} and begin with
a letter or \code{_}; \code{time} and \code{realization} are reserved for the
columns of the results.  Parameter names consist of letters, digits and
\code{_} and begin with a letter or \code{_}, so that expressions can refer to
them.  No name may appear twice among the species, among the parameters or among the
reactions, and no species may share its name with a parameter.  Reactions without a name are
called \code{R1}, \code{R2}, \dots after their position.
}
\subsection{Expressions}{
Every text of a model (populations, parameter values, rates, propensities,
and the triggers, assignments and observables of events) is written in one
language: R's, for the part of it that computes a number, with R's
precedence and R's values.  From the tightest:
\tabular{ll}{
  \code{^} (also \code{**}) \tab power, read from the right: \code{2^3^2} is 512, \code{2^-1} is 0.5 \cr
  \code{-x}, \code{+x} \tab signs: \code{-2^2} is -4 \cr
  \code{\%\%}, \code{\%/\%} \tab R's remainder and integer division (floored: \code{-7 \%\% 3} is 2) \cr
  \code{*}, \code{/} \tab \cr
  \code{+}, \code{-} \tab \cr
  \code{< <= > >= == !=} \tab comparisons, 1 when true, 0 when false; they do not chain \cr
  \code{!x} \tab not (its operand reaches over comparisons: \code{!S > 5} is \code{!(S > 5)}) \cr
  \code{&}, \code{&&} \tab and \cr
  \code{|}, \code{||} \tab or \cr
}
with parentheses, numbers (\code{1e-5}, \code{0x1F}, \code{2L}), the
parameters, in propensities and event texts the species and the time
\code{t} (unless a species or parameter has that name), the constants
\code{pi}, \code{TRUE}, \code{FALSE}, \code{Inf}, \code{NaN} and \code{NA},
and the functions
\tabular{ll}{
  \code{exp log log2 log10 log1p expm1 sqrt abs sign} \tab of one argument, as in R; \code{log(x, base)} \cr
  \code{floor ceiling trunc round} \tab \code{round(x)} rounds halves to even, as R does \cr
  \code{sin cos tan asin acos atan sinh cosh tanh}, \code{atan2(y, x)} \tab in radians \cr
  \code{gamma lgamma factorial}, \code{beta(a, b)}, \code{choose(n, k)} \tab as in R \cr
  \code{min(x, ...)}, \code{max(x, ...)} \tab one or more arguments; \code{NaN} when one is \code{NaN} \cr
  \code{ifelse(test, yes, no)} \tab \code{yes} when \code{test} is not 0 \cr
  \code{pow(x, y)} \tab \eqn{x^y} \cr
  \code{hill(x, K, n)} \tab \eqn{x^n/(K^n + x^n)} \cr
  \code{mm(x, K)} \tab \eqn{x/(K + x)} \cr
}
Each gives the value R gives, \code{NaN} and \code{Inf} included; R's
\code{NA} is \code{NaN} here, and logic follows R's (\code{NaN & 0} is 0,
\code{NaN | 1} is 1).  A function call finds the function even where a
parameter has its name (\code{beta*S*I} with a parameter \code{beta}).  A
power with a whole constant exponent is computed by multiplication, and
\code{hill()} and \code{mm()} with constant \code{K} and \code{n} cost no
more than the law written out.  Parameters may refer to other parameters in
any order and enter every text at full double precision.  Populations,
parameter values and rates are constants: they may not name species, and
their values must be finite (rates and populations also not negative).  A
population that evaluates to a number that is not whole is rounded with a
warning when the run starts.  Texts may nest up to 500 levels deep.
}
\subsection{Random draws}{
Parameter values, initial populations and event assignments may draw random
numbers, with R's functions and parametrisations but without R's first
argument \code{n} (each call is one draw):
\tabular{ll}{
  \code{rnorm(mean = 0, sd = 1)} \tab normal \cr
  \code{runif(min = 0, max = 1)} \tab uniform \cr
  \code{rexp(rate = 1)} \tab exponential, mean \code{1/rate} \cr
  \code{rgamma(shape, rate = 1)} \tab gamma: \code{rgamma(2, 0.5)} has mean 4 \cr
  \code{rbeta(a, b)} \tab beta \cr
  \code{rpois(lambda)} \tab Poisson \cr
  \code{rbinom(size, prob)} \tab binomial \cr
}
Arguments are given by position (omitted ones take R's defaults shown
above); arguments for which R's function gives \code{NaN} (a negative
\code{sd}, a rate that is not positive, \code{prob} outside [0, 1]) give
\code{NaN} here too.  A parameter or initial population whose text draws,
or reads a drawn parameter, is drawn once at the start of every
realization: a drawn parameter has one value per realization wherever it
is read (rates, propensities, populations, events, observables), so
\code{parameters = c(k = "rgamma(2, 0.5)")} with \code{rates = "k"} gives
each realization its own rate.  An event assignment draws each time the
event fires.  Draws come from the realization's own random stream, so
results are the same on any number of threads and in chunks; models
without draws give the same numbers as before draws existed.
\code{vx_single()} draws once, from its seed.  \code{print()} marks drawn
values.

A drawn population must be a whole number of at least 0: write the
rounding in the text (\code{"round(rnorm(50, 5))"},
\code{"max(0, round(rnorm(50, 20)))"}); a realization whose draw is not
whole or negative stops the run with an error naming the species and the
value drawn (a population given as a constant that is not whole is rounded
instead).  A drawn parameter that is not finite stops the run likewise.

Where a draw would leave the process undefined it is refused by name when
the model is built: in propensities, in mass-action rates (draw a parameter
and read it in the rate instead), and in event triggers and observables.
Models with draws run through the same path as models with events.
}
\subsection{Propensities}{
A propensity is the rate at which the reaction fires, as an expression over
species populations, parameters and numbers in the language above.
A propensity is the whole rate law: \code{"k*A*(A-1)/2"} for a dimerisation
written by hand, \code{"Vmax*E*S/(Km+S)"} for a Michaelis-Menten enzyme,
\code{"b/(1+(P/K)^n)"} or \code{"b*(1-hill(P, K, n))"} for a repressed gene.
The order of such a reaction is not limited.  Parameters enter propensities
(and, in models with propensities, every rate and population) at full double
precision.

Every run function simulates such models, mass-action and custom reactions
side by side: after an event the exact methods recompute the propensities
that read a species the event changed.  Tau-leaping bounds each leap both by
the relative change of the species (as for mass-action models) and by the
expected change and variance of every custom propensity over the leap,
computed from its partial derivatives (the leap-size selection of Gillespie
and Petzold, 2003); critical reactions keep their exact treatment.  

A propensity that reads the time \code{t} changes between events, and every
exact method (and \code{\link{vx_single}}) samples it exactly: by thinning
(Voliotis et al., 2016), candidates are drawn from an upper bound of the
propensity over a short window of time with the populations held, and each
is accepted with the ratio of the propensity at that time to the bound.  The
bound is computed from the expression by interval arithmetic; steps in time
such as \code{k*(t > 5)} are exact as well.  Where no finite bound can be
computed (\code{hill()} or \code{mm()} of \code{t}, say), the run stops
with an error that names the reaction and asks for a bound in
\code{bounds}.  Reactions whose propensity does not read \code{t} are
simulated as before, at the same speed.  Tau-leaping evaluates such
propensities at the midpoint of each leap, shortens a leap over which they
vary much, and ends a leap where a comparison on \code{t} switches.

A propensity that becomes negative or non-finite during a run stops it with
an error naming the reaction, the time and the populations it read.  A
custom propensity that is positive while a species its reaction consumes is
short (as \code{"5"} on \code{"A -> 0"} once \code{A} is 0) stops the run
with an error of class \code{vx_runtime_error} naming the reaction, the
species, its population, the propensity and the time: the reaction would
make the population negative.  Write such laws so that they vanish with
their reactants, such as \code{"5*(A > 0)"}.
}
\subsection{Rate rules}{
A parameter or species named in \code{rate_rules} is a continuous variable:
it starts at its value (not rounded) and follows its rule, integrated with
the rest of the state, so every rate, propensity, trigger and observable that
reads it sees its current value; events may assign it any finite value.  A
parameter with a rule is a column of the results after the species.  Only
\code{vx_ode()} and the hybrid method of \code{vx_ensemble()} move such
variables (\code{method = "auto"} chooses the hybrid method, with every
species discrete unless \code{continuous} names some); reactions whose
propensities read them fire exactly, by their integrated hazard.  A species
with a rule is continuous for the hybrid method under every partition, and
reactions that change it too change it by their whole coefficients.  The
other methods, \code{vx_tau_leaping()} and \code{vx_single()} refuse
models with rate rules.
}
\subsection{Checks}{
Everything is checked here, with a message that names the reaction,
species or parameter concerned: malformed equations, species that are not
declared, coefficients that are not whole or not positive, mass-action
reactions of order above 3, duplicated names, and every expression text,
compiled as the simulator will read it: unknown names (saying whether a
species or parameter of that name exists, and which declared name is close),
a species in a mass-action rate (use \code{propensities}), syntax errors with
their position, functions with the wrong number of arguments, loops between
parameters, a division by zero, and values that are not finite, or negative
rates and populations.
}
}
\value{
An object of class \code{"vx_model"}: a list with \code{name},
\code{species} and \code{parameters} (data frames with the columns
\code{name} and \code{value}, the values as the texts handed to the
simulator), \code{reactions} (a list of records with \code{name},
\code{equation}, \code{rate}, \code{reactants} and \code{products}, the last
two named integer vectors of coefficients, and \code{propensity} for the
reactions that have one, whose \code{rate} is then \code{NA}),
\code{end_time} and, when given, \code{rate_rules} (a named character
vector).
}
\seealso{
\code{\link{vx_classic_models}} for ready-made networks,
\code{\link{vx_ensemble}} and \code{\link{vx_single}} to run them.
}
\examples{
# decaying dimerisation, written out by hand
dimers <- vx_model(
  species = c(S1 = 1000, S2 = 0, S3 = 0),
  parameters = c(c1 = 1, c2 = 0.002, c3 = 0.5, c4 = 0.04),
  reactions = c(decay = "S1 -> 0", dimerisation = "2 S1 -> S2",
                dissociation = "S2 -> 2 S1", conversion = "S2 -> S3"),
  rates = c(decay = "c1", dimerisation = "c2", dissociation = "c3",
            conversion = "c4"),
  name = "dimerisation")
dimers

# numbers and expressions mixed; unnamed reactions get generated names
gene <- vx_model(
  species = list(mRNA = 0, protein = "10*k"),
  parameters = list(k = 2, half_life = 5, decay = "0.693/half_life"),
  reactions = c("0 -> mRNA", "mRNA -> mRNA + protein", "mRNA -> 0", "protein -> 0"),
  rates = list("k", 10, "decay", 0.01))
gene

# the same network from a data frame
vx_model(c(X = 0),
         data.frame(equation = c("0 -> X", "X -> 0"), rate = c(10, 1),
                    name = c("birth", "death")))

# a Michaelis-Menten enzyme and a repressed gene: any rate law
enzyme <- vx_model(
  species = c(S = 300, E = 10, P = 0),
  parameters = c(Vmax = 0.5, Km = 50),
  reactions = c(conversion = "S -> P"),
  propensities = c(conversion = "Vmax*E*S/(Km+S)"))
enzyme

# a generated network as a matrix of net changes
chain <- diag(-1, 4)
chain[cbind(1:3, 2:4)] <- 1
colnames(chain) <- paste0("X", 1:4)
vx_model(c(X1 = 100, X2 = 0, X3 = 0, X4 = 0), chain, rep(1, 4))

# problems are reported in R, naming the reaction
try(vx_model(c(A = 10), c(bind = "A + B -> C"), 1))
try(vx_model(c(A = 10), "4 A -> 0", 1))
try(vx_model(c(X = 0), c(birth = "0 -> X"), "k_bith", parameters = c(k_birth = 1)))
}
