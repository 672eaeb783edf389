\name{vx_model}
\alias{vx_model}
\title{Build a reaction network}
\description{
Builds a network of mass-action reactions from species with their initial
populations, named parameters and reactions written as equations with a rate.
}
\usage{
vx_model(species, reactions, rates = NULL, parameters = NULL,
         name = NULL, end_time = NULL)
}
\arguments{
  \item{species}{a named vector, or a named list, of initial populations: whole
    non-negative numbers or expression texts over the parameters such as
    \code{"2*n0"}.  The order of the species is the column order of every
    result.}
  \item{reactions}{a character vector of equations such as
    \code{"2 S1 -> S2"}; its names, where given, name the reactions.
    Alternatively a data frame with the columns \code{equation} and
    \code{rate} and optionally \code{name}, in which case \code{rates} must
    be \code{NULL}.}
  \item{rates}{one rate constant per reaction, in the order of
    \code{reactions}: a numeric or character vector, or a list mixing numbers
    and expression texts such as \code{"c1*A"}.}
  \item{parameters}{a named vector or list of parameter values: numbers or
    expression texts that may refer to other parameters.  \code{NULL} for
    none.}
  \item{name}{an optional name of the network, shown by \code{print()} and
    in plots.}
  \item{end_time}{an optional end time that the run functions use when they
    are given none.}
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
Populations, parameter values and rates given as texts are evaluated by the
native simulator when a run starts.  Its expressions know numbers (also
written as \code{1e-5}), the parameters, \code{+ - * / ^}, \code{\%}
(remainder of whole numbers), parentheses and the functions \code{exp()},
\code{min()} and \code{max()}.  Parameter values enter expressions with 6
significant digits.  A population that evaluates to a number that is not
whole is rounded with a warning.  Problems that only the evaluator can find
(an unknown name in a text, a loop between parameters, a division by zero)
end the run with the evaluator's own message and an R error.
}
\subsection{Checks}{
Everything else is checked here, with a message that names the reaction or
species concerned: malformed equations, species that are not declared,
coefficients that are not whole or not positive, reactions of order above 3,
duplicated names, numbers that are not finite, negative numeric rates and
populations, and populations given as numbers that are not whole.
}
}
\value{
An object of class \code{"vx_model"}: a list with \code{name},
\code{species} and \code{parameters} (data frames with the columns
\code{name} and \code{value}, the values as the texts handed to the
simulator), \code{reactions} (a list of records with \code{name},
\code{equation}, \code{rate}, \code{reactants} and \code{products}, the last
two named integer vectors of coefficients) and \code{end_time}.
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
  rates = c("c1", "c2", "c3", "c4"),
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

# problems are reported in R, naming the reaction
try(vx_model(c(A = 10), c(bind = "A + B -> C"), 1))
try(vx_model(c(A = 10), "4 A -> 0", 1))
}
