# Classic reaction networks shipped with the package.  Each function returns a
# model built by vx_model(); rate constants and initial populations are
# arguments with the values documented in the help page below.

#' Classic reaction networks
#'
#' @description
#' Five well-known networks, ready to run (more in \code{\link{vx_biology_models}}).  Each function returns a
#' \code{\link{vx_model}} whose rate constants and initial populations are the
#' function's arguments, and which carries a suggested end time used by the run
#' functions when they are given none.
#' @param S1,S2,S3,X,prey,predator,gene initial populations.
#' @param c1,c2,c3,c4 stochastic rate constants of the four reactions.
#' @param immigration,death rate of arrival (molecules per unit time) and
#' death rate per molecule.
#' @param A,B the buffered populations of the Schl\enc{ö}{o}gl model, held
#' constant and folded into the rates \code{c1*A} and \code{c3*B}.
#' @param birth,predation birth rate per prey and rate constant of predation.
#' @param transcription,translation rate of transcription of the free gene
#' and of translation per mRNA.
#' @param mRNA_decay,protein_decay decay rates per molecule.
#' @param binding,unbinding rate constants of the protein binding to and
#' leaving its own gene.
#' @details
#' \describe{
#'   \item{\code{vx_dimerisation()}}{The decaying-dimerising reaction set of
#'     Gillespie (2001): \code{S1 -> 0}, \code{2 S1 -> S2}, \code{S2 -> 2 S1},
#'     \code{S2 -> S3} with the rate constants used there.  The fast reversible
#'     dimerisation makes it a standard test of tau-leaping.  End time 10.}
#'   \item{\code{vx_immigration_death()}}{\code{0 -> X} at rate
#'     \code{immigration}, \code{X -> 0} at rate \code{death} per molecule
#'     (van Kampen, 2007).  From \eqn{X(0) = 0} the population at time \eqn{t}
#'     is Poisson distributed with mean \eqn{\lambda(1 - e^{-\mu t})/\mu}, where
#'     \eqn{\lambda} is the immigration and \eqn{\mu} the death rate, which makes
#'     it a convenient check of any simulator.  End time 10.}
#'   \item{\code{vx_schlogl()}}{Schl\enc{ö}{o}gl's (1972) model of a
#'     non-equilibrium phase transition: \code{2 X -> 3 X}, \code{3 X -> 2 X},
#'     \code{0 -> X}, \code{X -> 0}, with the buffered species \code{A} and
#'     \code{B} folded into the rates.  The default parameters are a bistable set
#'     widely used in the stochastic-simulation literature: the stationary
#'     distribution has two peaks, near 85 and near 565 molecules.  End time 10.}
#'   \item{\code{vx_lotka_volterra()}}{The predator-prey system of Lotka (1920)
#'     and Volterra (1926) as reactions, \code{prey -> 2 prey},
#'     \code{prey + predator -> 2 predator}, \code{predator -> 0}, with the rate
#'     constants and initial populations of Gillespie's (1977) simulation of
#'     these \dQuote{Lotka reactions}.  The populations oscillate with a period
#'     near \eqn{2\pi/\sqrt{\mathrm{birth}\cdot\mathrm{death}}}; in a stochastic
#'     run the amplitude drifts and a species can die out.  End time 5.}
#'   \item{\code{vx_autoregulation()}}{A gene whose protein represses its own
#'     transcription (negative autoregulation; Rosenfeld, Elowitz and Alon,
#'     2002; Alon, 2007), with transcription and translation as in the standard
#'     two-stage model of gene expression (Thattai and van Oudenaarden, 2001):
#'     \code{G -> G + mRNA}, \code{mRNA -> mRNA + P}, \code{mRNA -> 0},
#'     \code{P -> 0}, \code{G + P -> G_P}, \code{G_P -> G + P}.  The bound gene
#'     \code{G_P} is silent.  The default rates are illustrative, chosen so that
#'     the unrepressed gene would make about 1000 proteins while repression
#'     holds the protein near 270.  End time 500.}
#' }
#' @return
#' A \code{\link{vx_model}}.
#' @references
#' Alon, U. (2007) \emph{An Introduction to Systems Biology: Design Principles
#' of Biological Circuits}.  Chapman & Hall/CRC, Boca Raton.
#'
#' Gillespie, D. T. (1977) Exact stochastic simulation of coupled chemical
#' reactions.  \emph{The Journal of Physical Chemistry} \bold{81}, 2340--2361.
#'
#' Gillespie, D. T. (2001) Approximate accelerated stochastic simulation of
#' chemically reacting systems.  \emph{The Journal of Chemical Physics}
#' \bold{115}, 1716--1733.
#'
#' Lotka, A. J. (1920) Analytical note on certain rhythmic relations in organic
#' systems.  \emph{Proceedings of the National Academy of Sciences}
#' \bold{6}, 410--415.
#'
#' Rosenfeld, N., Elowitz, M. B. and Alon, U. (2002) Negative autoregulation
#' speeds the response times of transcription networks.  \emph{Journal of
#' Molecular Biology} \bold{323}, 785--793.
#'
#' Schl\enc{ö}{o}gl, F. (1972) Chemical reaction models for non-equilibrium
#' phase transitions.  \emph{Zeitschrift f\enc{ü}{ue}r Physik} \bold{253},
#' 147--161.
#'
#' Thattai, M. and van Oudenaarden, A. (2001) Intrinsic noise in gene
#' regulatory networks.  \emph{Proceedings of the National Academy of Sciences}
#' \bold{98}, 8614--8619.
#'
#' van Kampen, N. G. (2007) \emph{Stochastic Processes in Physics and
#' Chemistry}, 3rd edition.  North-Holland, Amsterdam.
#'
#' Volterra, V. (1926) Fluctuations in the abundance of a species considered
#' mathematically.  \emph{Nature} \bold{118}, 558--560.
#' @seealso
#' \code{\link{vx_model}} to write networks of your own;
#' \code{\link{vx_ensemble}}, \code{\link{vx_tau_leaping}} and
#' \code{\link{vx_single}} to run them.
#' @examples
#' vx_dimerisation()
#' vx_lotka_volterra(prey = 200, predator = 100)
#'
#' # the immigration-death process against its known mean
#' set.seed(42)
#' result <- vx_ensemble(vx_immigration_death(), end_time = 5, realizations = 200,
#'                       intervals = 5, threads = 2, quiet = TRUE)
#' cbind(result$means, exact = 10 * (1 - exp(-result$means$time)))
#'
#' # Schloegl's model is bistable: its histogram has two peaks
#' set.seed(1)
#' schlogl <- vx_ensemble(vx_schlogl(), end_time = 5, realizations = 100,
#'                        intervals = 5, keep = "histograms", bins = 40,
#'                        threads = 2, quiet = TRUE)
#' plot(schlogl, what = "histogram")
#' @name vx_classic_models
#' @export
vx_dimerisation <- function(S1 = 10000, S2 = 0, S3 = 0,
                            c1 = 1, c2 = 0.002, c3 = 0.5, c4 = 0.04) {
  vx_model(species = c(S1 = S1, S2 = S2, S3 = S3),
           parameters = c(c1 = c1, c2 = c2, c3 = c3, c4 = c4),
           reactions = c(decay = "S1 -> 0", dimerisation = "2 S1 -> S2",
                         dissociation = "S2 -> 2 S1", conversion = "S2 -> S3"),
           rates = c("c1", "c2", "c3", "c4"),
           name = "decaying dimerisation", end_time = 10)
}

#' @rdname vx_classic_models
#' @export
vx_immigration_death <- function(X = 0, immigration = 10, death = 1) {
  vx_model(species = c(X = X),
           parameters = c(immigration = immigration, death = death),
           reactions = c(immigration = "0 -> X", death = "X -> 0"),
           rates = c("immigration", "death"),
           name = "immigration-death process", end_time = 10)
}

#' @rdname vx_classic_models
#' @export
vx_schlogl <- function(X = 250, A = 1e5, B = 2e5,
                       c1 = 3e-7, c2 = 1e-4, c3 = 1e-3, c4 = 3.5) {
  vx_model(species = c(X = X),
           parameters = c(A = A, B = B, c1 = c1, c2 = c2, c3 = c3, c4 = c4),
           reactions = c(autocatalysis = "2 X -> 3 X", reverse_autocatalysis = "3 X -> 2 X",
                         production = "0 -> X", degradation = "X -> 0"),
           rates = c("c1*A", "c2", "c3*B", "c4"),
           name = "Schl\u00f6gl model", end_time = 10)
}

#' @rdname vx_classic_models
#' @export
vx_lotka_volterra <- function(prey = 1000, predator = 1000,
                              birth = 10, predation = 0.01, death = 10) {
  vx_model(species = c(prey = prey, predator = predator),
           parameters = c(birth = birth, predation = predation, death = death),
           reactions = c(prey_birth = "prey -> 2 prey",
                         predation = "prey + predator -> 2 predator",
                         predator_death = "predator -> 0"),
           rates = c("birth", "predation", "death"),
           name = "Lotka-Volterra predator-prey", end_time = 5)
}

#' @rdname vx_classic_models
#' @export
vx_autoregulation <- function(gene = 1, transcription = 1, translation = 1,
                              mRNA_decay = 0.1, protein_decay = 0.01,
                              binding = 0.001, unbinding = 0.1) {
  vx_model(species = c(G = gene, G_P = 0, mRNA = 0, P = 0),
           parameters = c(k_tx = transcription, k_tl = translation,
                          d_m = mRNA_decay, d_p = protein_decay,
                          k_on = binding, k_off = unbinding),
           reactions = c(transcription = "G -> G + mRNA",
                         translation = "mRNA -> mRNA + P",
                         mRNA_decay = "mRNA -> 0",
                         protein_decay = "P -> 0",
                         repression = "G + P -> G_P",
                         derepression = "G_P -> G + P"),
           rates = c("k_tx", "k_tl", "d_m", "d_p", "k_on", "k_off"),
           name = "gene expression with negative autoregulation", end_time = 500)
}

# ---- epidemics, switches and clocks ------------------------------------------

#' Epidemic, gene-regulation and circadian-clock models
#'
#' @description
#' Five further networks beside the \link[=vx_classic_models]{classic ones},
#' ready to run: the SIR and SEIR epidemics, the genetic toggle switch, the
#' circadian oscillator of Vilar et al. and the telegraph model of bursty
#' transcription.  Each returns a \code{\link{vx_model}} whose rates and
#' initial populations are the function's arguments, with a suggested end time.
#' @param S,E,I,R initial numbers of susceptible, exposed, infectious and
#' removed individuals.
#' @param beta transmission rate: a susceptible meets infectives at rate
#' \code{beta * I / N}, where \code{N} is the initial population size.
#' @param sigma rate at which an exposed individual becomes infectious (1 /
#' mean latent period).
#' @param gamma recovery rate (1 / mean infectious period).
#' @param U,V initial numbers of the two repressors of the toggle switch.
#' @param alpha_u,alpha_v largest synthesis rates of \code{U} and \code{V}.
#' @param K the number of repressor molecules that halves the other's
#' synthesis.
#' @param n_u,n_v cooperativity (Hill exponents) of repression by \code{U}
#' and by \code{V}.
#' @param decay for the toggle switch and the telegraph model, the decay rate
#' per molecule.
#' @param alpha_A,alpha_A_bound,alpha_R,alpha_R_bound transcription rates
#' of the activator's and the repressor's gene, free and with the activator
#' bound.
#' @param beta_A,beta_R translation rates per mRNA.
#' @param delta_MA,delta_MR,delta_A,delta_R decay rates of the mRNAs and
#' proteins.
#' @param gamma_A,gamma_R,gamma_C binding rate constants of the activator
#' to the two genes and of the activator-repressor complex.
#' @param theta_A,theta_R unbinding rates of the activator from the two
#' genes.
#' @param mRNA initial number of mRNA molecules.
#' @param on 1 to start with the gene on, 0 (the default) off.
#' @param k_on,k_off switching rates of the gene on and off.
#' @param transcription transcription rate while the gene is on.
#' @details
#' \describe{
#'   \item{\code{vx_sir()}}{The stochastic SIR epidemic (Kermack and
#'     McKendrick, 1927; Bartlett, 1949): \code{S + I -> 2 I} at rate
#'     \code{beta/N} per pair and \code{I -> R} at rate \code{gamma}.  The
#'     distribution of the final size (the number ever infected) follows from
#'     its embedded jump chain, in which an event at \eqn{(s, i)} is an
#'     infection with probability \eqn{\beta s / (\beta s + \gamma N)} (Allen,
#'     2008, ch. 3); for large \code{N} the mean final fraction solves
#'     \eqn{z = 1 - e^{-R_0 z}} with \eqn{R_0 = \beta/\gamma}.  End time 100.}
#'   \item{\code{vx_seir()}}{The SIR epidemic with a latent class (Anderson and
#'     May, 1991): \code{S + I -> E + I}, \code{E -> I}, \code{I -> R}.  Its
#'     final size has the SIR model's distribution, since latency only delays
#'     infectiousness.  End time 150.}
#'   \item{\code{vx_toggle_switch()}}{Two mutually repressing genes (Gardner,
#'     Cantor and Collins, 2000): \code{U} is made at rate
#'     \code{alpha_u / (1 + (V/K)^n_v)} and \code{V} at
#'     \code{alpha_v / (1 + (U/K)^n_u)}, both decay.  With cooperative
#'     repression the switch is bistable: each realization settles with one
#'     repressor high and the other low, and noise flips it rarely.  End time
#'     100.}
#'   \item{\code{vx_vilar_oscillator()}}{The activator-repressor circadian
#'     clock of Vilar, Kueh, Barkai and Leibler (2002), with the 16 reactions
#'     and the rate constants of that paper (in molecules and hours, cell volume
#'     1): the activator \code{A} binds its own gene and the repressor's,
#'     the repressor \code{R} sequesters \code{A} in the complex \code{C}.
#'     Noise sustains oscillations with a period of about 24 hours even where
#'     the deterministic model would settle.  End time 400.}
#'   \item{\code{vx_telegraph()}}{A gene switching on and off (the random
#'     telegraph, Peccoud and Ycart, 1995; Raj et al., 2006):
#'     \code{G_off -> G_on}, \code{G_on -> G_off}, \code{G_on -> G_on + mRNA},
#'     \code{mRNA -> 0}.  The stationary mRNA count is Poisson-beta:
#'     Poisson with mean \eqn{k_m p / \delta}, \eqn{p \sim
#'     \mathrm{Beta}(k_{on}/\delta, k_{off}/\delta)}, with mean
#'     \eqn{k_m k_{on} / (\delta (k_{on} + k_{off}))}.  End time 20.}
#' }
#' @return
#' A \code{\link{vx_model}}.
#' @references
#' Allen, L. J. S. (2008) An introduction to stochastic epidemic models.  In
#' \emph{Mathematical Epidemiology}, Lecture Notes in Mathematics 1945, 81--130.
#' Springer.
#'
#' Anderson, R. M. and May, R. M. (1991) \emph{Infectious Diseases of Humans}.
#' Oxford University Press.
#'
#' Bartlett, M. S. (1949) Some evolutionary stochastic processes.
#' \emph{Journal of the Royal Statistical Society B} \bold{11}, 211--229.
#'
#' Gardner, T. S., Cantor, C. R. and Collins, J. J. (2000) Construction of a
#' genetic toggle switch in \emph{Escherichia coli}.  \emph{Nature}
#' \bold{403}, 339--342.
#'
#' Kermack, W. O. and McKendrick, A. G. (1927) A contribution to the
#' mathematical theory of epidemics.  \emph{Proceedings of the Royal Society A}
#' \bold{115}, 700--721.
#'
#' Peccoud, J. and Ycart, B. (1995) Markovian modeling of gene-product
#' synthesis.  \emph{Theoretical Population Biology} \bold{48}, 222--234.
#'
#' Raj, A., Peskin, C. S., Tranchina, D., Vargas, D. Y. and Tyagi, S. (2006)
#' Stochastic mRNA synthesis in mammalian cells.  \emph{PLoS Biology}
#' \bold{4}, e309.
#'
#' Vilar, J. M. G., Kueh, H. Y., Barkai, N. and Leibler, S. (2002)
#' Mechanisms of noise-resistance in genetic oscillators.  \emph{Proceedings
#' of the National Academy of Sciences} \bold{99}, 5988--5992.
#' @seealso
#' \code{\link{vx_classic_models}}, \code{\link{vx_model}}.
#' @examples
#' sir <- vx_sir(S = 95, I = 5, beta = 0.25)
#' run <- vx_ensemble(sir, realizations = 200, intervals = 20, threads = 1,
#'                    seed = 1, quiet = TRUE)
#' tail(run$means, 1)
#'
#' vx_telegraph()
#' @name vx_biology_models
#' @export
vx_sir <- function(S = 990, I = 10, R = 0, beta = 0.3, gamma = 0.1) {
  N <- S + I + R
  vx_model(species = c(S = S, I = I, R = R),
           parameters = c(beta = beta, gamma = gamma, N = N),
           reactions = c(infection = "S + I -> 2 I", recovery = "I -> R"),
           rates = c(infection = "beta/N", recovery = "gamma"),
           name = "SIR epidemic", end_time = 100)
}

#' @rdname vx_biology_models
#' @export
vx_seir <- function(S = 990, E = 0, I = 10, R = 0, beta = 0.3, sigma = 0.2, gamma = 0.1) {
  N <- S + E + I + R
  vx_model(species = c(S = S, E = E, I = I, R = R),
           parameters = c(beta = beta, sigma = sigma, gamma = gamma, N = N),
           reactions = c(exposure = "S + I -> E + I", onset = "E -> I", recovery = "I -> R"),
           rates = c(exposure = "beta/N", onset = "sigma", recovery = "gamma"),
           name = "SEIR epidemic", end_time = 150)
}

#' @rdname vx_biology_models
#' @export
vx_toggle_switch <- function(U = 0, V = 0, alpha_u = 50, alpha_v = 50, K = 10, n_u = 2, n_v = 2,
                             decay = 1) {
  vx_model(species = c(U = U, V = V),
           parameters = c(alpha_u = alpha_u, alpha_v = alpha_v, K = K, n_u = n_u, n_v = n_v, decay = decay),
           reactions = c(make_U = "0 -> U", decay_U = "U -> 0", make_V = "0 -> V", decay_V = "V -> 0"),
           rates = c(decay_U = "decay", decay_V = "decay"),
           propensities = c(make_U = "alpha_u/(1 + (V/K)^n_v)", make_V = "alpha_v/(1 + (U/K)^n_u)"),
           name = "genetic toggle switch", end_time = 100)
}

#' @rdname vx_biology_models
#' @export
vx_vilar_oscillator <- function(alpha_A = 50, alpha_A_bound = 500, alpha_R = 0.01, alpha_R_bound = 50,
                                beta_A = 50, beta_R = 5, delta_MA = 10, delta_MR = 0.5, delta_A = 1,
                                delta_R = 0.2, gamma_A = 1, gamma_R = 1, gamma_C = 2, theta_A = 50,
                                theta_R = 100) {
  vx_model(species = c(D_A = 1, D_A_bound = 0, D_R = 1, D_R_bound = 0, M_A = 0, M_R = 0, A = 0, R = 0, C = 0),
           parameters = c(alpha_A = alpha_A, alpha_A_bound = alpha_A_bound, alpha_R = alpha_R,
                          alpha_R_bound = alpha_R_bound, beta_A = beta_A, beta_R = beta_R, delta_MA = delta_MA,
                          delta_MR = delta_MR, delta_A = delta_A, delta_R = delta_R, gamma_A = gamma_A,
                          gamma_R = gamma_R, gamma_C = gamma_C, theta_A = theta_A, theta_R = theta_R),
           reactions = c(activator_binds_A = "D_A + A -> D_A_bound",
                         activator_leaves_A = "D_A_bound -> D_A + A",
                         activator_binds_R = "D_R + A -> D_R_bound",
                         activator_leaves_R = "D_R_bound -> D_R + A",
                         transcribe_A = "D_A -> D_A + M_A",
                         transcribe_A_bound = "D_A_bound -> D_A_bound + M_A",
                         translate_A = "M_A -> M_A + A",
                         decay_M_A = "M_A -> 0",
                         complex = "A + R -> C",
                         decay_A = "A -> 0",
                         decay_C = "C -> R",
                         transcribe_R = "D_R -> D_R + M_R",
                         transcribe_R_bound = "D_R_bound -> D_R_bound + M_R",
                         translate_R = "M_R -> M_R + R",
                         decay_M_R = "M_R -> 0",
                         decay_R = "R -> 0"),
           rates = c(activator_binds_A = "gamma_A", activator_leaves_A = "theta_A",
                     activator_binds_R = "gamma_R", activator_leaves_R = "theta_R",
                     transcribe_A = "alpha_A", transcribe_A_bound = "alpha_A_bound",
                     translate_A = "beta_A", decay_M_A = "delta_MA", complex = "gamma_C",
                     decay_A = "delta_A", decay_C = "delta_A", transcribe_R = "alpha_R",
                     transcribe_R_bound = "alpha_R_bound", translate_R = "beta_R",
                     decay_M_R = "delta_MR", decay_R = "delta_R"),
           name = "Vilar circadian oscillator", end_time = 400)
}

#' @rdname vx_biology_models
#' @export
vx_telegraph <- function(mRNA = 0, on = 0, k_on = 0.5, k_off = 1, transcription = 20, decay = 1) {
  vx_model(species = c(G_off = 1 - on, G_on = on, mRNA = mRNA),
           parameters = c(k_on = k_on, k_off = k_off, k_m = transcription, delta = decay),
           reactions = c(switch_on = "G_off -> G_on", switch_off = "G_on -> G_off",
                         transcription = "G_on -> G_on + mRNA", decay = "mRNA -> 0"),
           rates = c(switch_on = "k_on", switch_off = "k_off", transcription = "k_m", decay = "delta"),
           name = "telegraph model of gene expression", end_time = 20)
}
