# Reference MT19937 written in R (standard seeding and tempering), used to
# check the engine and the uniform construction independently of the package.
mt19937_r <- function(seed, n) {
  u32 <- function(x) x %% 4294967296
  xor32 <- function(a, b) {
    # bitwXor works on 31-bit signed ints: split into 16-bit halves
    ah <- a %/% 65536; al <- a %% 65536; bh <- b %/% 65536; bl <- b %% 65536
    bitwXor(ah, bh) * 65536 + bitwXor(al, bl)
  }
  and32 <- function(a, b) {
    ah <- a %/% 65536; al <- a %% 65536; bh <- b %/% 65536; bl <- b %% 65536
    bitwAnd(ah, bh) * 65536 + bitwAnd(al, bl)
  }
  mulmod <- function(a, b) {
    # (a * b) mod 2^32 without losing precision
    al <- a %% 65536; ah <- a %/% 65536
    u32(u32(ah * b %% 65536 * 65536) + al * b)
  }
  mt <- numeric(624)
  mt[1] <- u32(seed)
  for (i in 2:624) {
    prev <- mt[i - 1]
    mt[i] <- u32(mulmod(1812433253, xor32(prev, prev %/% 2^30)) + (i - 1))
  }
  idx <- 625
  out <- numeric(n)
  mag <- c(0, 2567483615)
  for (k in seq_len(n)) {
    if (idx > 624) {
      for (i in 1:624) {
        y <- and32(mt[i], 2147483648) + and32(mt[(i %% 624) + 1], 2147483647)
        mt[i] <- xor32(xor32(mt[((i + 396) %% 624) + 1], y %/% 2), mag[(y %% 2) + 1])
      }
      idx <- 1
    }
    y <- mt[idx]; idx <- idx + 1
    y <- xor32(y, y %/% 2^11)
    y <- xor32(y, and32(u32(y * 2^7), 2636928640))
    y <- xor32(y, and32(u32(y * 2^15), 4022730752))
    y <- xor32(y, y %/% 2^18)
    out[k] <- y
  }
  out
}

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
