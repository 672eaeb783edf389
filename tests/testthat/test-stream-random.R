# The random source of the exact methods on the R run path: xoshiro256++
# (checked against the generator's published outputs), splitmix64 seeding,
# uniforms from the top 53 bits and ziggurat exponentials (checked against
# the exponential distribution), one stream per realization.

test_that("xoshiro256++ and splitmix64 give their published outputs", {
  # xoshiro256++ from the state (1, 2, 3, 4)
  expect_identical(vx_hook("xoshiro_outputs", state = c(1, 2, 3, 4), n = 10),
                   c("41943041", "58720359", "3588806011781223", "3591011842654386", "9228616714210784205",
                     "9973669472204895162", "14011001112246962877", "12406186145184390807",
                     "15849039046786891736", "10450023813501588000"))
  # splitmix64 from 1234567
  expect_identical(vx_hook("splitmix_outputs", seed = 1234567, n = 5),
                   c("6457827717110365317", "3203168211198807973", "9817491932198370423", "4593380528125082431",
                     "16408922859458223821"))
})

test_that("uniforms are the top 53 bits of one output each, in [0, 1)", {
  raw <- vx_hook("stream_draws", key = 99, kinds = rep("raw", 5), params = rep(0, 5))
  u <- vx_hook("stream_draws", key = 99, kinds = rep("uniform", 5), params = rep(1, 5))
  expect_identical(u, raw * 2^-53)
  expect_identical(vx_hook("stream_draws", key = 99, kinds = rep("uniform", 5), params = rep(3, 5)), 3 * u)
  n <- 100000
  x <- vx_hook("stream_draws", key = 5, kinds = rep("uniform", n), params = rep(1, n))
  expect_true(all(x >= 0 & x < 1))
  expect_lt(abs(mean(x) - 0.5), 5 * sqrt(1 / 12 / n))
  expect_gt(suppressWarnings(ks.test(x, "punif"))$p.value, 0.001)
})

test_that("ziggurat exponentials have the exponential's mean, variance, distribution and tail", {
  n <- 1000000
  x <- vx_hook("stream_draws", key = 2027, kinds = rep("exponential", n), params = rep(1, n))
  expect_true(all(x >= 0 & is.finite(x)))
  expect_lt(abs(mean(x) - 1), 5 / sqrt(n))
  # the sample variance of a unit exponential has variance about 8 / n
  expect_lt(abs(var(x) - 1), 5 * sqrt(8 / n))
  expect_gt(suppressWarnings(ks.test(x[1:200000], "pexp"))$p.value, 0.001)
  # strips: equiprobable bins of the exponential are equally filled (a
  # wrong strip of the 256 shows as a bin off by far more than chance)
  counts <- tabulate(findInterval(pexp(x), seq(0, 1, length.out = 1001)), nbins = 1000)
  expect_gt(pchisq(sum((counts - n / 1000)^2 / (n / 1000)), df = 999, lower.tail = FALSE), 0.001)
  # the tail past the base strip (r = 7.697) comes from the extra draw
  for (edge in c(7.697, 9, 11)) {
    p <- exp(-edge)
    expect_lt(abs(mean(x > edge) - p), 5 * sqrt(p / n), label = paste("tail past", edge))
  }
  # a rate scales the waiting time; rate 0 is infinite and draws nothing
  y <- vx_hook("stream_draws", key = 2027, kinds = rep("exponential", 10), params = rep(4, 10))
  expect_equal(y, x[1:10] / 4)
  z <- vx_hook("stream_draws", key = 3, kinds = c("exponential", "raw", "raw"), params = c(0, 0, 0))
  expect_identical(z, c(Inf, vx_hook("stream_draws", key = 3, kinds = c("raw", "raw"), params = c(0, 0))))
})

test_that("Poisson draws over the stream engine keep their mean and variance", {
  n <- 20000
  for (mean in c(0.7, 10, 250)) {
    x <- vx_hook("stream_draws", key = 8, kinds = rep("poisson", n), params = rep(mean, n))
    expect_true(all(x == floor(x) & x >= 0))
    expect_lt(abs(mean(x) - mean), 5 * sqrt(mean / n))
    expect_lt(abs(var(x) - mean), 5 * sqrt((mean + 2 * mean^2) / n))
  }
})

test_that("the streams of neighbouring realizations and seeds are independent", {
  n <- 50000
  u <- vx_hook("realization_stream_first", seed = 1, first = 0, count = n, kind = "uniform")
  expect_gt(suppressWarnings(ks.test(u, "punif"))$p.value, 0.001)
  # lag-one correlation across realization indices, and against the next seed
  expect_lt(abs(cor(u[-1], u[-n])), 5 / sqrt(n))
  v <- vx_hook("realization_stream_first", seed = 2, first = 0, count = n, kind = "uniform")
  expect_lt(abs(cor(u, v)), 5 / sqrt(n))
  e <- vx_hook("realization_stream_first", seed = 1, first = 2^32 - 1 - n, count = n, kind = "exponential")
  expect_lt(abs(mean(e) - 1), 5 / sqrt(n))
  expect_identical(vx_hook("realization_stream_first", seed = 1, first = 17, count = 3, kind = "uniform"), u[18:20])
})
