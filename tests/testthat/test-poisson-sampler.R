# The Poisson sampler of the run path's leaps (inversion below a mean of 25,
# transformed rejection from 25 on, the set-up of the last mean kept).

sampler_draws <- function(means, n, seed = 1, engine = "mt19937") {
  vx_hook("poisson_sampler_draws", seed = seed, means = means, n = n, engine = engine)
}

# p-value of a chi-square test of the counts x against Poisson(mean), over
# cells cut at the distribution's quantiles (about 40 cells of similar
# probability; fewer for small means, where quantiles coincide)
poisson_fit_p <- function(x, mean, cells = 40) {
  q <- unique(qpois(seq(0, 1, length.out = cells + 1)[-c(1, cells + 1)], mean))
  p <- diff(c(0, ppois(q, mean), 1))
  observed <- tabulate(findInterval(x, q, left.open = TRUE) + 1, length(p))
  suppressWarnings(stats::chisq.test(observed, p = p)$p.value)
}

expect_poisson <- function(x, mean, label) {
  n <- length(x)
  expect_true(all(x >= 0 & x == floor(x)), label = label)
  # the sample variance of a Poisson count has variance about (mean + 2 mean^2) / n
  expect_lt(abs(mean(x) - mean), 5 * sqrt(mean / n), label = label)
  expect_lt(abs(var(x) - mean), 5 * sqrt((mean + 2 * mean^2) / n), label = label)
  expect_gt(poisson_fit_p(x, mean), 1e-3, label = label)
}

test_that("the sampler's counts follow the Poisson distribution on either side of its switch and on both engines", {
  cases <- data.frame(
    mean = c(0.05, 0.7, 3, 10, 24.99, 25, 26, 150, 5000, 1e7, 0.7, 5000),
    engine = c(rep("mt19937", 10), "xoshiro", "xoshiro"),
    seed = c(1:10, 11, 12))
  for (i in seq_len(nrow(cases))) {
    case <- cases[i, ]
    x <- sampler_draws(case$mean, 200000, seed = case$seed, engine = case$engine)
    expect_poisson(x, case$mean, sprintf("mean %g on %s", case$mean, case$engine))
  }
})

test_that("a sampler whose mean changes at every draw takes the set-up of each mean", {
  # a stale set-up would draw one mean's counts with the other's hat or e^-m
  means <- c(4, 40, 4.5, 1000, 30, 20)
  x <- sampler_draws(means, 6 * 30000, seed = 3)
  for (k in seq_along(means)) {
    expect_poisson(x[seq(k, length(x), by = length(means))], means[k], sprintf("mean %g", means[k]))
  }
})

test_that("a mean that is not positive gives 0 and draws nothing; infinite and huge means are refused", {
  alone <- sampler_draws(7, 20)
  for (before in list(0, -1, NaN)) {
    x <- sampler_draws(c(before, 7), 40)
    expect_identical(x[c(TRUE, FALSE)], rep(0, 20))
    expect_identical(x[c(FALSE, TRUE)], alone)
  }
  for (mean in c(Inf, 1e300)) {
    out <- capture.output(err <- tryCatch(sampler_draws(mean, 1), error = identity))
    expect_match(out, "^Vexmora ERROR \\(Random::poisson\\): the mean .* is too large or not a finite number")
    expect_identical(conditionMessage(err), "Fatal error encountered. Terminating")
  }
})
