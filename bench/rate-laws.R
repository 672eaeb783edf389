# Custom propensities (rate laws written as expressions) against the same
# models in mass-action form, and against GillespieSSA2 and adaptivetau from
# CRAN (installed into build/bench-lib when missing; `noinstall` skips that).
#   Rscript bench/rate-laws.R [quick] [noinstall]
# 1. Cost of a run with one worker, custom over mass-action form, for every
#    exact method and tau-leaping (the same seeds, so the same realizations up
#    to rounding of the propensities): the goal is a ratio of at most 1.5.
# 2. Time per realization of a Michaelis-Menten enzyme and a Hill-repressed
#    gene with custom propensities, against GillespieSSA2 (its compilation of
#    the rate laws counted once per run of `n` realizations) and adaptivetau.
source(file.path("bench", "common.R"))


# -- 1. custom against mass-action form ---------------------------------------

pairs <- list(
  "immigration-death (k1 = 1000)" = list(
    vx_model(c(X = 0), c(birth = "0 -> X", death = "X -> 0"), c("k1", "k2"), parameters = c(k1 = 1000, k2 = 1)),
    vx_model(c(X = 0), c(birth = "0 -> X", death = "X -> 0"), parameters = c(k1 = 1000, k2 = 1),
             propensities = c(birth = "k1", death = "k2*X")),
    end_time = 20, realizations = if (quick) 20 else 100),
  "decaying dimerisation" = list(
    vx_dimerisation(),
    vx_model(species = c(S1 = 10000, S2 = 0, S3 = 0), parameters = c(c1 = 1, c2 = 0.002, c3 = 0.5, c4 = 0.04),
             reactions = c(decay = "S1 -> 0", dimerisation = "2 S1 -> S2", dissociation = "S2 -> 2 S1",
                           conversion = "S2 -> S3"),
             propensities = c(decay = "c1*S1", dimerisation = "c2*S1*(S1-1)/2", dissociation = "c3*S2",
                              conversion = "c4*S2")),
    end_time = 10, realizations = if (quick) 50 else 400),
  "gene expression with autoregulation" = list(
    vx_autoregulation(),
    vx_model(species = c(G = 1, G_P = 0, mRNA = 0, P = 0),
             parameters = c(k_tx = 1, k_tl = 1, d_m = 0.1, d_p = 0.01, k_on = 0.001, k_off = 0.1),
             reactions = c(transcription = "G -> G + mRNA", translation = "mRNA -> mRNA + P", mRNA_decay = "mRNA -> 0",
                           protein_decay = "P -> 0", repression = "G + P -> G_P", derepression = "G_P -> G + P"),
             propensities = c(transcription = "k_tx*G", translation = "k_tl*mRNA", mRNA_decay = "d_m*mRNA",
                              protein_decay = "d_p*P", repression = "k_on*G*P", derepression = "k_off*G_P")),
    end_time = 500, realizations = if (quick) 20 else 100))

cat("Cost of a run, custom propensities over the same model in mass-action form (one worker)\n")
rows <- list()
for (name in names(pairs)) {
  p <- pairs[[name]]
  for (method in c("direct", "optimized", "constant", "tau-leaping")) {
    a <- run_time(p[[1]], method, p$realizations, p$end_time)
    b <- run_time(p[[2]], method, p$realizations, p$end_time)
    rows[[length(rows) + 1L]] <- data.frame(model = name, method = method, mass_action_s = a, custom_s = b,
                                            ratio = round(b / a, 2))
  }
}
print(do.call(rbind, rows), row.names = FALSE)

# -- 2. against other simulators ----------------------------------------------

kcat <- 0.5; Km <- 50; S0 <- 1000
enzyme <- vx_model(c(S = S0, E = 10, P = 0), c(conversion = "S -> P"), parameters = c(kcat = kcat, Km = Km),
                   propensities = c(conversion = "kcat*E*S/(Km+S)"))
b <- 100; K <- 40; h <- 4; d <- 1
gene <- vx_model(c(P = 0), c(expression = "0 -> P", decay = "P -> 0"), c(NA, "d"),
                 parameters = c(b = b, K = K, h = h, d = d), propensities = c(expression = "b/(1+(P/K)^h)"))
cases <- list(
  list(name = "Michaelis-Menten enzyme", model = enzyme, end_time = 300, init = c(S = S0, E = 10, P = 0),
       params = c(kcat = kcat, Km = Km),
       laws = list(list("kcat*E*S/(Km+S)", c(S = -1, P = 1))),
       rates = function(x, p, t) p[["kcat"]] * x[["E"]] * x[["S"]] / (p[["Km"]] + x[["S"]]),
       transitions = list(c(S = -1, P = 1))),
  list(name = "Hill-repressed gene", model = gene, end_time = 100, init = c(P = 0),
       params = c(b = b, K = K, h = h, d = d),
       # GillespieSSA2 compiles its rate laws as C++, where ^ is not a power
       laws = list(list("b/(1+pow(P/K, h))", c(P = 1)), list("d*P", c(P = -1))),
       rates = function(x, p, t) c(p[["b"]] / (1 + (x[["P"]] / p[["K"]])^p[["h"]]), p[["d"]] * x[["P"]]),
       transitions = list(c(P = 1), c(P = -1))))

n_ours <- if (quick) 200 else 2000
n_other <- if (quick) 5 else 30
have_ssa2 <- comparator("GillespieSSA2")
have_at <- comparator("adaptivetau")
cat("\nTime per realization, custom propensities (one worker; other simulators: ", n_other,
    " realizations, GillespieSSA2's compilation counted once)\n", sep = "")
for (case in cases) {
  ours <- run_time(case$model, "direct", n_ours, case$end_time) / n_ours
  line <- sprintf("%-24s Vexmora2R %.3g s", case$name, ours)
  if (have_ssa2) {
    compile_s <- elapsed(compiled <- GillespieSSA2::compile_reactions(
      reactions = lapply(case$laws, function(l) GillespieSSA2::reaction(l[[1]], l[[2]])),
      state_ids = names(case$init), params = case$params))
    sim_s <- elapsed(for (i in seq_len(n_other)) {
      GillespieSSA2::ssa(initial_state = case$init, reactions = compiled, params = case$params,
                         final_time = case$end_time, method = GillespieSSA2::ssa_exact(),
                         census_interval = case$end_time, verbose = FALSE)
    })
    per <- (compile_s + sim_s) / n_other
    line <- paste0(line, sprintf("; GillespieSSA2 %.3g s (ratio %.1f; compilation %.2f s, without it ratio %.1f)",
                                 per, per / ours, compile_s, sim_s / n_other / ours))
  }
  if (have_at) {
    at_s <- elapsed(for (i in seq_len(n_other)) {
      adaptivetau::ssa.exact(case$init, case$transitions, case$rates, case$params, tf = case$end_time)
    }) / n_other
    line <- paste0(line, sprintf("; adaptivetau %.3g s (ratio %.1f)", at_s, at_s / ours))
  }
  cat(line, "\n")
}

# -- 3. the package's hill() and mm() against the same laws written out ------

# The same networks with the law written with hill() or mm() and written out
# with operators, and a whole power written with ^ (computed by
# multiplication): direct method, one worker, the same seeds.
law_model <- function(law, law_reaction, rest, rates, species, parameters) {
  vx_model(species, c(law = law_reaction, rest), c(NA, rates), parameters = parameters,
           propensities = c(law = law))
}
laws <- list(
  "Hill activation" = list(c("b*hill(P, K, h)", "b*P^h/(K^h + P^h)"), "0 -> P",
                           c(basal = "0 -> P", decay = "P -> 0"), c("a", "d"), c(P = 0),
                           c(a = 20, b = 200, K = 40, h = 4, d = 1)),
  "Hill repression, fractional n" = list(c("b*(1 - hill(P, K, h))", "b*(1 - P^h/(K^h + P^h))"), "0 -> P",
                                         c(decay = "P -> 0"), "d", c(P = 0), c(b = 200, K = 40, h = 2.5, d = 1)),
  "Michaelis-Menten" = list(c("kcat*E*mm(S, Km)", "kcat*E*S/(Km + S)"), "S -> 0",
                            c(supply = "0 -> S"), "v", c(S = 100, E = 100), c(kcat = 2, Km = 50, v = 150)),
  "whole power" = list(c("b/(1 + (P/K)^4)", "b/(1 + exp(4*log(P/K)))"), "0 -> P",
                       c(decay = "P -> 0"), "d", c(P = 0), c(b = 200, K = 40, d = 1)))
law_time <- function(l, k, n) {
  model <- law_model(l[[1]][k], l[[2]], l[[3]], l[[4]], l[[5]], l[[6]])
  best_of(if (quick) 1L else 5L, function() elapsed(
    vx_ensemble(model, end_time = 50, realizations = n, threads = 1, seed = 1, method = "direct", quiet = TRUE)))
}
cat("\nCost of a run, a law with the package's function over the law written out (direct, one worker)\n")
rows <- list()
for (name in names(laws)) {
  l <- laws[[name]]
  n <- if (quick) 50 else 400
  a <- law_time(l, 1, n)
  b <- law_time(l, 2, n)
  rows[[length(rows) + 1L]] <- data.frame(law = name, with_function = l[[1]][1], written_out = l[[1]][2],
                                          function_s = a, written_s = b, ratio = round(a / b, 2))
}
print(do.call(rbind, rows), row.names = FALSE)
