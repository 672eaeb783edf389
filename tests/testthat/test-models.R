# The epidemic, switch, clock and telegraph models against the answers known
# for them.

# chi-square statistic of observed counts against expected probabilities,
# neighbouring values pooled until every group expects at least 5
pooled_chisq <- function(observed, p, n) {
  expected <- n * p
  groups <- integer(length(expected))
  g <- 1L
  acc <- 0
  for (k in seq_along(expected)) {
    groups[k] <- g
    acc <- acc + expected[k]
    if (acc >= 5) {
      g <- g + 1L
      acc <- 0
    }
  }
  groups[groups == g] <- max(1L, g - 1L)
  o <- tapply(observed, groups, sum)
  e <- tapply(expected, groups, sum)
  list(statistic = sum((o - e)^2 / e), df = length(e) - 1L)
}

test_that("the telegraph model's stationary mRNA follows the Poisson-beta law", {
  k_on <- 0.5
  k_off <- 1
  k_m <- 20
  n <- 4000
  r <- vx_ensemble(vx_telegraph(k_on = k_on, k_off = k_off, transcription = k_m, decay = 1), end_time = 20,
                   realizations = n, intervals = 1, keep = c("stats", "histograms"), bins = 128, seed = 17,
                   quiet = TRUE, threads = 2)
  h <- as.data.frame(r, what = "histograms")
  h <- h[h$time == 20 & h$species == "mRNA", ]
  expect_identical(unique(h$upper - h$lower), 1)
  m <- 0:(nrow(h) - 1)
  # P(M = m) = E[dpois(m, k_m p)] with p ~ Beta(k_on, k_off) (decay 1)
  p <- vapply(m, function(k) {
    stats::integrate(function(q) stats::dpois(k, k_m * q) * stats::dbeta(q, k_on, k_off), 0, 1)$value
  }, 0)
  p[length(p)] <- p[length(p)] + max(0, 1 - sum(p))
  test <- pooled_chisq(h$count[order(h$lower)], p, n)
  expect_lt(test$statistic, stats::qchisq(0.999, test$df))
  mean <- k_m * k_on / (k_on + k_off)
  fano <- 1 + k_m * k_off / ((k_on + k_off) * (k_on + k_off + 1))
  expect_lt(abs(r$means$mRNA[2] - mean), 5 * sqrt(mean * fano / n))
  expect_lt(abs(r$variances$mRNA[2] / (mean * fano) - 1), 0.1)
})

test_that("the SIR model's final size has the distribution of its embedded chain", {
  S0 <- 10
  beta <- 0.25
  gamma <- 0.1
  N <- S0 + 1
  # probability of every state (s, i) the embedded jump chain reaches; the
  # final sizes are where i reaches 0
  final <- numeric(S0 + 1)
  p <- matrix(0, S0 + 1, N + 1)
  p[S0 + 1, 2] <- 1
  for (s in S0:0) {
    for (i in N:1) {
      q <- p[s + 1, i + 1]
      if (q == 0) next
      infect <- if (s > 0) beta * s / (beta * s + gamma * N) else 0
      if (s > 0) p[s, i + 2] <- p[s, i + 2] + q * infect
      if (i == 1) final[S0 - s + 1] <- final[S0 - s + 1] + q * (1 - infect)
      else p[s + 1, i] <- p[s + 1, i] + q * (1 - infect)
    }
  }
  expect_equal(sum(final), 1)
  n <- 4000
  r <- vx_ensemble(vx_sir(S = S0, I = 1, beta = beta, gamma = gamma), end_time = 1000, realizations = n,
                   intervals = 1, keep = "trajectories", seed = 23, quiet = TRUE, threads = 2)
  end <- r$trajectories[r$trajectories$time == 1000, ]
  expect_true(all(end$I == 0))
  observed <- tabulate(end$R, nbins = S0 + 1)
  test <- pooled_chisq(observed, final, n)
  expect_lt(test$statistic, stats::qchisq(0.999, test$df))
  size <- seq_len(S0 + 1)
  mean <- sum(size * final)
  expect_lt(abs(mean(end$R) - mean), 5 * sqrt(sum(size^2 * final) - mean^2) / sqrt(n))
})

test_that("the epidemic, switch and clock models build with their parameters", {
  seir <- vx_seir(S = 50, I = 2, beta = 0.4)
  expect_identical(seir$parameters$value, c("0.4", "0.2", "0.1", "52"))
  expect_identical(vapply(seir$reactions, `[[`, "", "equation"), c("S + I -> E + I", "E -> I", "I -> R"))
  # no exposure without infectives, so the SEIR run from I = 0 stays put
  quiet <- vx_ensemble(vx_seir(I = 0, E = 0), end_time = 5, realizations = 5, seed = 1, quiet = TRUE,
                       threads = 1)
  expect_identical(unique(quiet$means$S), 990)

  # the toggle switch settles on one side: the repressor made first wins
  toggle <- vx_ensemble(vx_toggle_switch(), end_time = 50, realizations = 200, intervals = 1,
                        keep = "trajectories", seed = 2, quiet = TRUE, threads = 2)
  end <- toggle$trajectories[toggle$trajectories$time == 50, ]
  expect_gt(mean(pmax(end$U, end$V) > 5 * pmin(end$U, end$V) + 5), 0.95)
  expect_gt(min(mean(end$U > end$V), mean(end$V > end$U)), 0.3)

  vilar <- vx_vilar_oscillator()
  expect_length(vilar$reactions, 16L)
  expect_identical(vilar$species$name, c("D_A", "D_A_bound", "D_R", "D_R_bound", "M_A", "M_R", "A", "R", "C"))
  # the repressor rises and falls again within the run: the oscillation's
  # period is about 24 time units
  one <- vx_ensemble(vilar, end_time = 200, realizations = 1, intervals = 400, keep = "trajectories",
                     seed = 4, quiet = TRUE, threads = 1)$trajectories
  high <- one$R > 500
  expect_gt(sum(diff(high) == 1), 3)
})
