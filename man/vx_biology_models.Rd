\name{vx_biology_models}
\alias{vx_biology_models}
\alias{vx_sir}
\alias{vx_seir}
\alias{vx_toggle_switch}
\alias{vx_vilar_oscillator}
\alias{vx_telegraph}
\title{Epidemic, gene-regulation and circadian-clock models}
\description{
Five further networks beside the \link[=vx_classic_models]{classic ones},
ready to run: the SIR and SEIR epidemics, the genetic toggle switch, the
circadian oscillator of Vilar et al. and the telegraph model of bursty
transcription.  Each returns a \code{\link{vx_model}} whose rates and
initial populations are the function's arguments, with a suggested end time.
}
\usage{
vx_sir(S = 990, I = 10, R = 0, beta = 0.3, gamma = 0.1)

vx_seir(S = 990, E = 0, I = 10, R = 0, beta = 0.3, sigma = 0.2,
        gamma = 0.1)

vx_toggle_switch(U = 0, V = 0, alpha_u = 50, alpha_v = 50, K = 10,
                 n_u = 2, n_v = 2, decay = 1)

vx_vilar_oscillator(alpha_A = 50, alpha_A_bound = 500, alpha_R = 0.01,
                    alpha_R_bound = 50, beta_A = 50, beta_R = 5,
                    delta_MA = 10, delta_MR = 0.5, delta_A = 1,
                    delta_R = 0.2, gamma_A = 1, gamma_R = 1, gamma_C = 2,
                    theta_A = 50, theta_R = 100)

vx_telegraph(mRNA = 0, on = 0, k_on = 0.5, k_off = 1, transcription = 20,
             decay = 1)
}
\arguments{
  \item{S, E, I, R}{initial numbers of susceptible, exposed, infectious and
    removed individuals.}
  \item{beta}{transmission rate: a susceptible meets infectives at rate
    \code{beta * I / N}, where \code{N} is the initial population size.}
  \item{sigma}{rate at which an exposed individual becomes infectious (1 /
    mean latent period).}
  \item{gamma}{recovery rate (1 / mean infectious period).}
  \item{U, V}{initial numbers of the two repressors of the toggle switch.}
  \item{alpha_u, alpha_v}{largest synthesis rates of \code{U} and \code{V}.}
  \item{K}{the number of repressor molecules that halves the other's
    synthesis.}
  \item{n_u, n_v}{cooperativity (Hill exponents) of repression by \code{U}
    and by \code{V}.}
  \item{decay}{for the toggle switch and the telegraph model, the decay rate
    per molecule.}
  \item{alpha_A, alpha_A_bound, alpha_R, alpha_R_bound}{transcription rates
    of the activator's and the repressor's gene, free and with the activator
    bound.}
  \item{beta_A, beta_R}{translation rates per mRNA.}
  \item{delta_MA, delta_MR, delta_A, delta_R}{decay rates of the mRNAs and
    proteins.}
  \item{gamma_A, gamma_R, gamma_C}{binding rate constants of the activator
    to the two genes and of the activator-repressor complex.}
  \item{theta_A, theta_R}{unbinding rates of the activator from the two
    genes.}
  \item{mRNA}{initial number of mRNA molecules.}
  \item{on}{1 to start with the gene on, 0 (the default) off.}
  \item{k_on, k_off}{switching rates of the gene on and off.}
  \item{transcription}{transcription rate while the gene is on.}
}
\details{
\describe{
  \item{\code{vx_sir()}}{The stochastic SIR epidemic (Kermack and
    McKendrick, 1927; Bartlett, 1949): \code{S + I -> 2 I} at rate
    \code{beta/N} per pair and \code{I -> R} at rate \code{gamma}.  The
    distribution of the final size (the number ever infected) follows from
    its embedded jump chain, in which an event at \eqn{(s, i)} is an
    infection with probability \eqn{\beta s / (\beta s + \gamma N)} (Allen,
    2008, ch. 3); for large \code{N} the mean final fraction solves
    \eqn{z = 1 - e^{-R_0 z}} with \eqn{R_0 = \beta/\gamma}.  End time 100.}
  \item{\code{vx_seir()}}{The SIR epidemic with a latent class (Anderson and
    May, 1991): \code{S + I -> E + I}, \code{E -> I}, \code{I -> R}.  Its
    final size has the SIR model's distribution, since latency only delays
    infectiousness.  End time 150.}
  \item{\code{vx_toggle_switch()}}{Two mutually repressing genes (Gardner,
    Cantor and Collins, 2000): \code{U} is made at rate
    \code{alpha_u / (1 + (V/K)^n_v)} and \code{V} at
    \code{alpha_v / (1 + (U/K)^n_u)}, both decay.  With cooperative
    repression the switch is bistable: each realization settles with one
    repressor high and the other low, and noise flips it rarely.  End time
    100.}
  \item{\code{vx_vilar_oscillator()}}{The activator-repressor circadian
    clock of Vilar, Kueh, Barkai and Leibler (2002), with the 16 reactions
    and the rate constants of that paper (in molecules and hours, cell volume
    1): the activator \code{A} binds its own gene and the repressor's,
    the repressor \code{R} sequesters \code{A} in the complex \code{C}.
    Noise sustains oscillations with a period of about 24 hours even where
    the deterministic model would settle.  End time 400.}
  \item{\code{vx_telegraph()}}{A gene switching on and off (the random
    telegraph, Peccoud and Ycart, 1995; Raj et al., 2006):
    \code{G_off -> G_on}, \code{G_on -> G_off}, \code{G_on -> G_on + mRNA},
    \code{mRNA -> 0}.  The stationary mRNA count is Poisson-beta:
    Poisson with mean \eqn{k_m p / \delta}, \eqn{p \sim
    \mathrm{Beta}(k_{on}/\delta, k_{off}/\delta)}, with mean
    \eqn{k_m k_{on} / (\delta (k_{on} + k_{off}))}.  End time 20.}
}
}
\value{A \code{\link{vx_model}}.}
\references{
Allen, L. J. S. (2008) An introduction to stochastic epidemic models.  In
\emph{Mathematical Epidemiology}, Lecture Notes in Mathematics 1945, 81--130.
Springer.

Anderson, R. M. and May, R. M. (1991) \emph{Infectious Diseases of Humans}.
Oxford University Press.

Bartlett, M. S. (1949) Some evolutionary stochastic processes.
\emph{Journal of the Royal Statistical Society B} \bold{11}, 211--229.

Gardner, T. S., Cantor, C. R. and Collins, J. J. (2000) Construction of a
genetic toggle switch in \emph{Escherichia coli}.  \emph{Nature}
\bold{403}, 339--342.

Kermack, W. O. and McKendrick, A. G. (1927) A contribution to the
mathematical theory of epidemics.  \emph{Proceedings of the Royal Society A}
\bold{115}, 700--721.

Peccoud, J. and Ycart, B. (1995) Markovian modeling of gene-product
synthesis.  \emph{Theoretical Population Biology} \bold{48}, 222--234.

Raj, A., Peskin, C. S., Tranchina, D., Vargas, D. Y. and Tyagi, S. (2006)
Stochastic mRNA synthesis in mammalian cells.  \emph{PLoS Biology}
\bold{4}, e309.

Vilar, J. M. G., Kueh, H. Y., Barkai, N. and Leibler, S. (2002)
Mechanisms of noise-resistance in genetic oscillators.  \emph{Proceedings
of the National Academy of Sciences} \bold{99}, 5988--5992.
}
\seealso{\code{\link{vx_classic_models}}, \code{\link{vx_model}}.}
\examples{
sir <- vx_sir(S = 95, I = 5, beta = 0.25)
run <- vx_ensemble(sir, realizations = 200, intervals = 20, threads = 1,
                   seed = 1, quiet = TRUE)
tail(run$means, 1)

vx_telegraph()
}
