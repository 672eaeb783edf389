\name{vx_classic_models}
\alias{vx_classic_models}
\alias{vx_dimerisation}
\alias{vx_immigration_death}
\alias{vx_schlogl}
\alias{vx_lotka_volterra}
\alias{vx_autoregulation}
\title{Classic reaction networks}
\description{
Five well-known networks, ready to run (more in \code{\link{vx_biology_models}}).  Each function returns a
\code{\link{vx_model}} whose rate constants and initial populations are the
function's arguments, and which carries a suggested end time used by the run
functions when they are given none.
}
\usage{
vx_dimerisation(S1 = 10000, S2 = 0, S3 = 0,
                c1 = 1, c2 = 0.002, c3 = 0.5, c4 = 0.04)

vx_immigration_death(X = 0, immigration = 10, death = 1)

vx_schlogl(X = 250, A = 1e5, B = 2e5,
           c1 = 3e-7, c2 = 1e-4, c3 = 1e-3, c4 = 3.5)

vx_lotka_volterra(prey = 1000, predator = 1000,
                  birth = 10, predation = 0.01, death = 10)

vx_autoregulation(gene = 1, transcription = 1, translation = 1,
                  mRNA_decay = 0.1, protein_decay = 0.01,
                  binding = 0.001, unbinding = 0.1)
}
\arguments{
  \item{S1, S2, S3, X, prey, predator, gene}{initial populations.}
  \item{c1, c2, c3, c4}{stochastic rate constants of the four reactions.}
  \item{immigration, death}{rate of arrival (molecules per unit time) and
    death rate per molecule.}
  \item{A, B}{the buffered populations of the Schl\enc{ö}{o}gl model, held
    constant and folded into the rates \code{c1*A} and \code{c3*B}.}
  \item{birth, predation}{birth rate per prey and rate constant of predation.}
  \item{transcription, translation}{rate of transcription of the free gene
    and of translation per mRNA.}
  \item{mRNA_decay, protein_decay}{decay rates per molecule.}
  \item{binding, unbinding}{rate constants of the protein binding to and
    leaving its own gene.}
}
\details{
\describe{
  \item{\code{vx_dimerisation()}}{The decaying-dimerising reaction set of
    Gillespie (2001): \code{S1 -> 0}, \code{2 S1 -> S2}, \code{S2 -> 2 S1},
    \code{S2 -> S3} with the rate constants used there.  The fast reversible
    dimerisation makes it a standard test of tau-leaping.  End time 10.}
  \item{\code{vx_immigration_death()}}{\code{0 -> X} at rate
    \code{immigration}, \code{X -> 0} at rate \code{death} per molecule
    (van Kampen, 2007).  From \eqn{X(0) = 0} the population at time \eqn{t}
    is Poisson distributed with mean \eqn{\lambda(1 - e^{-\mu t})/\mu}, where
    \eqn{\lambda} is the immigration and \eqn{\mu} the death rate, which makes
    it a convenient check of any simulator.  End time 10.}
  \item{\code{vx_schlogl()}}{Schl\enc{ö}{o}gl's (1972) model of a
    non-equilibrium phase transition: \code{2 X -> 3 X}, \code{3 X -> 2 X},
    \code{0 -> X}, \code{X -> 0}, with the buffered species \code{A} and
    \code{B} folded into the rates.  The default parameters are a bistable set
    widely used in the stochastic-simulation literature: the stationary
    distribution has two peaks, near 85 and near 565 molecules.  End time 10.}
  \item{\code{vx_lotka_volterra()}}{The predator-prey system of Lotka (1920)
    and Volterra (1926) as reactions, \code{prey -> 2 prey},
    \code{prey + predator -> 2 predator}, \code{predator -> 0}, with the rate
    constants and initial populations of Gillespie's (1977) simulation of
    these \dQuote{Lotka reactions}.  The populations oscillate with a period
    near \eqn{2\pi/\sqrt{\mathrm{birth}\cdot\mathrm{death}}}; in a stochastic
    run the amplitude drifts and a species can die out.  End time 5.}
  \item{\code{vx_autoregulation()}}{A gene whose protein represses its own
    transcription (negative autoregulation; Rosenfeld, Elowitz and Alon,
    2002; Alon, 2007), with transcription and translation as in the standard
    two-stage model of gene expression (Thattai and van Oudenaarden, 2001):
    \code{G -> G + mRNA}, \code{mRNA -> mRNA + P}, \code{mRNA -> 0},
    \code{P -> 0}, \code{G + P -> G_P}, \code{G_P -> G + P}.  The bound gene
    \code{G_P} is silent.  The default rates are illustrative, chosen so that
    the unrepressed gene would make about 1000 proteins while repression
    holds the protein near 270.  End time 500.}
}
}
\value{A \code{\link{vx_model}}.}
\references{
Alon, U. (2007) \emph{An Introduction to Systems Biology: Design Principles
of Biological Circuits}.  Chapman & Hall/CRC, Boca Raton.

Gillespie, D. T. (1977) Exact stochastic simulation of coupled chemical
reactions.  \emph{The Journal of Physical Chemistry} \bold{81}, 2340--2361.

Gillespie, D. T. (2001) Approximate accelerated stochastic simulation of
chemically reacting systems.  \emph{The Journal of Chemical Physics}
\bold{115}, 1716--1733.

Lotka, A. J. (1920) Analytical note on certain rhythmic relations in organic
systems.  \emph{Proceedings of the National Academy of Sciences}
\bold{6}, 410--415.

Rosenfeld, N., Elowitz, M. B. and Alon, U. (2002) Negative autoregulation
speeds the response times of transcription networks.  \emph{Journal of
Molecular Biology} \bold{323}, 785--793.

Schl\enc{ö}{o}gl, F. (1972) Chemical reaction models for non-equilibrium
phase transitions.  \emph{Zeitschrift f\enc{ü}{ue}r Physik} \bold{253},
147--161.

Thattai, M. and van Oudenaarden, A. (2001) Intrinsic noise in gene
regulatory networks.  \emph{Proceedings of the National Academy of Sciences}
\bold{98}, 8614--8619.

van Kampen, N. G. (2007) \emph{Stochastic Processes in Physics and
Chemistry}, 3rd edition.  North-Holland, Amsterdam.

Volterra, V. (1926) Fluctuations in the abundance of a species considered
mathematically.  \emph{Nature} \bold{118}, 558--560.
}
\seealso{
\code{\link{vx_model}} to write networks of your own;
\code{\link{vx_ensemble}}, \code{\link{vx_tau_leaping}} and
\code{\link{vx_single}} to run them.
}
\examples{
vx_dimerisation()
vx_lotka_volterra(prey = 200, predator = 100)

# the immigration-death process against its known mean
set.seed(42)
result <- vx_ensemble(vx_immigration_death(), end_time = 5, realizations = 200,
                      intervals = 5, threads = 2, quiet = TRUE)
cbind(result$means, exact = 10 * (1 - exp(-result$means$time)))

# Schloegl's model is bistable: its histogram has two peaks
set.seed(1)
schlogl <- vx_ensemble(vx_schlogl(), end_time = 5, realizations = 100,
                       intervals = 5, keep = "histograms", bins = 40,
                       threads = 2, quiet = TRUE)
plot(schlogl, what = "histogram")
}
