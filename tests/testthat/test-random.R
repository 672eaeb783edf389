test_that("the engine is the standard MT19937", {
  # 4123659995 is the published 10000th output for the default seed 5489
  expect_equal(vx_hook("random_draws", seed = 5489, kind = "raw", n = 5, param = 0),
               mt19937_r(5489, 5))
  expect_equal(vx_hook("random_draws", seed = 42, kind = "raw", n = 700, param = 0)[690:700],
               mt19937_r(42, 700)[690:700])
  expect_equal(vx_hook("random_draws", seed = 5489, kind = "raw", n = 10000, param = 0)[10000], 4123659995)
})

test_that("uniform and exponential draws use one engine output each", {
  raw <- mt19937_r(7, 4)
  u <- raw * 2^-32
  expect_equal(vx_hook("random_draws", seed = 7, kind = "uniform", n = 4, param = 1), u)
  expect_equal(vx_hook("random_draws", seed = 7, kind = "uniform", n = 4, param = 3), 3 * u)
  expect_equal(vx_hook("random_draws", seed = 7, kind = "exponential", n = 4, param = 2),
               (-1 / 2) * log(1 - u))
})

test_that("exponential(0) is infinite and draws nothing; poisson(0) is 0 and draws one", {
  raw <- mt19937_r(11, 3)
  got <- vx_hook("random_sequence", seed = 11, kinds = c("exponential", "raw", "poisson", "raw"),
                 params = c(0, 0, 0, 0))
  expect_equal(got, c(Inf, raw[1], 0, raw[3]))
})

test_that("same seed gives the same stream, other seeds differ", {
  kinds <- rep(c("uniform", "exponential", "poisson", "poisson"), 5)
  params <- rep(c(1, 3, 2.5, 40), 5)
  a <- vx_hook("random_sequence", seed = 99, kinds = kinds, params = params)
  b <- vx_hook("random_sequence", seed = 99, kinds = kinds, params = params)
  d <- vx_hook("random_sequence", seed = 100, kinds = kinds, params = params)
  expect_identical(a, b)
  expect_false(identical(a, d))
})

test_that("Poisson draws have the right mean and variance on both sampling branches", {
  n <- 20000
  for (mean in c(0.7, 9.99, 10, 250)) {
    x <- vx_hook("random_draws", seed = 2024, kind = "poisson", n = n, param = mean)
    expect_true(all(x == floor(x) & x >= 0))
    se <- sqrt(mean / n)
    expect_lt(abs(mean(x) - mean), 5 * se)
    # variance of the sample variance of a Poisson: about (mean + 2 mean^2) / n
    expect_lt(abs(var(x) - mean), 5 * sqrt((mean + 2 * mean^2) / n))
  }
})

test_that("Poisson means beyond the range of int give whole counts; overflowed means are refused", {
  x <- vx_hook("random_draws", seed = 5, kind = "poisson", n = 2000, param = 5e9)
  expect_true(all(x == floor(x)))
  expect_lt(abs(mean(x) - 5e9), 6 * sqrt(5e9 / 2000))
  for (mean in c(Inf, NaN, 1e300)) {
    out <- capture.output(err <- tryCatch(vx_hook("random_draws", seed = 5, kind = "poisson", n = 1, param = mean),
                                          error = identity))
    if (is.nan(mean)) {
      # NaN is not positive: a count of 0, as for every mean that is not above 0
      expect_identical(err, 0)
    } else {
      expect_match(out, "^Vexmora ERROR \\(Random::poisson\\): the mean .* is too large or not a finite number")
      expect_identical(conditionMessage(err), "Fatal error encountered. Terminating")
    }
  }
})
