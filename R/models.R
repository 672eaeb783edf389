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
