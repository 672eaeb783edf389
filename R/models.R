# Classic reaction networks shipped with the package.  Each function returns a
# model built by vx_model(); rate constants and initial populations are
# arguments with the values documented in man/vx_classic_models.Rd.

vx_dimerisation <- function(S1 = 10000, S2 = 0, S3 = 0,
                            c1 = 1, c2 = 0.002, c3 = 0.5, c4 = 0.04) {
  vx_model(species = c(S1 = S1, S2 = S2, S3 = S3),
           parameters = c(c1 = c1, c2 = c2, c3 = c3, c4 = c4),
           reactions = c(decay = "S1 -> 0", dimerisation = "2 S1 -> S2",
                         dissociation = "S2 -> 2 S1", conversion = "S2 -> S3"),
           rates = c("c1", "c2", "c3", "c4"),
           name = "decaying dimerisation", end_time = 10)
}

vx_immigration_death <- function(X = 0, immigration = 10, death = 1) {
  vx_model(species = c(X = X),
           parameters = c(immigration = immigration, death = death),
           reactions = c(immigration = "0 -> X", death = "X -> 0"),
           rates = c("immigration", "death"),
           name = "immigration-death process", end_time = 10)
}

vx_schlogl <- function(X = 250, A = 1e5, B = 2e5,
                       c1 = 3e-7, c2 = 1e-4, c3 = 1e-3, c4 = 3.5) {
  vx_model(species = c(X = X),
           parameters = c(A = A, B = B, c1 = c1, c2 = c2, c3 = c3, c4 = c4),
           reactions = c(autocatalysis = "2 X -> 3 X", reverse_autocatalysis = "3 X -> 2 X",
                         production = "0 -> X", degradation = "X -> 0"),
           rates = c("c1*A", "c2", "c3*B", "c4"),
           name = "Schl\u00f6gl model", end_time = 10)
}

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

vx_sir <- function(S = 990, I = 10, R = 0, beta = 0.3, gamma = 0.1) {
  N <- S + I + R
  vx_model(species = c(S = S, I = I, R = R),
           parameters = c(beta = beta, gamma = gamma, N = N),
           reactions = c(infection = "S + I -> 2 I", recovery = "I -> R"),
           rates = c(infection = "beta/N", recovery = "gamma"),
           name = "SIR epidemic", end_time = 100)
}

vx_seir <- function(S = 990, E = 0, I = 10, R = 0, beta = 0.3, sigma = 0.2, gamma = 0.1) {
  N <- S + E + I + R
  vx_model(species = c(S = S, E = E, I = I, R = R),
           parameters = c(beta = beta, sigma = sigma, gamma = gamma, N = N),
           reactions = c(exposure = "S + I -> E + I", onset = "E -> I", recovery = "I -> R"),
           rates = c(exposure = "beta/N", onset = "sigma", recovery = "gamma"),
           name = "SEIR epidemic", end_time = 150)
}

vx_toggle_switch <- function(U = 0, V = 0, alpha_u = 50, alpha_v = 50, K = 10, n_u = 2, n_v = 2,
                             decay = 1) {
  vx_model(species = c(U = U, V = V),
           parameters = c(alpha_u = alpha_u, alpha_v = alpha_v, K = K, n_u = n_u, n_v = n_v, decay = decay),
           reactions = c(make_U = "0 -> U", decay_U = "U -> 0", make_V = "0 -> V", decay_V = "V -> 0"),
           rates = c(decay_U = "decay", decay_V = "decay"),
           propensities = c(make_U = "alpha_u/(1 + (V/K)^n_v)", make_V = "alpha_v/(1 + (U/K)^n_u)"),
           name = "genetic toggle switch", end_time = 100)
}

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

vx_telegraph <- function(mRNA = 0, on = 0, k_on = 0.5, k_off = 1, transcription = 20, decay = 1) {
  vx_model(species = c(G_off = 1 - on, G_on = on, mRNA = mRNA),
           parameters = c(k_on = k_on, k_off = k_off, k_m = transcription, delta = decay),
           reactions = c(switch_on = "G_off -> G_on", switch_off = "G_on -> G_off",
                         transcription = "G_on -> G_on + mRNA", decay = "mRNA -> 0"),
           rates = c(switch_on = "k_on", switch_off = "k_off", transcription = "k_m", decay = "delta"),
           name = "telegraph model of gene expression", end_time = 20)
}
