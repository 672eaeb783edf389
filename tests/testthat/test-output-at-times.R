# Output at chosen times: every kind of result at exactly those times, in
# memory, in files and read back.

test_that("runs report at exactly the chosen times", {
  times <- c(0, 0.5, 2, 7.25)
  m <- vx_immigration_death()
  n <- 2000
  r <- vx_ensemble(m, times = times, realizations = n, keep = c("stats", "trajectories", "histograms"),
                   seed = 3, quiet = TRUE, threads = 2)
  expect_identical(r$means$time, times)
  expect_identical(unique(r$trajectories$time), times)
  expect_identical(unique(r$histograms$time), times)
  expect_identical(r$settings$end_time, 7.25)
  # immigration-death from 0: mean 10 (1 - exp(-t))
  expected <- 10 * (1 - exp(-times[-1]))
  expect_lt(max(abs(r$means$X[-1] - expected) / sqrt(expected / n)), 5)
  # tau-leaping, chunks and models with events follow the same times
  tau <- vx_tau_leaping(m, times = times, realizations = 20, seed = 3, quiet = TRUE, threads = 1)
  expect_identical(tau$means$time, times)
  ev <- vx_model(c(X = 0), c(birth = "0 -> X"), c(birth = 1),
                 events = list(vx_event("t >= 1", X = "100")), observables = c(twice = "2*X"))
  re <- vx_ensemble(ev, times = c(0.5, 1.5, 3), realizations = 5, seed = 1, quiet = TRUE, threads = 1,
                    keep = "trajectories")
  expect_identical(unique(re$trajectories$time), c(0.5, 1.5, 3))
  expect_true(all(re$trajectories$X[re$trajectories$time == 1.5] >= 100))

  # files carry the times and read back with them
  dir <- tempfile("vxtimes")
  w <- vx_ensemble(m, times = times, realizations = 4, keep = c("stats", "trajectories"), seed = 3,
                   quiet = TRUE, threads = 1, output_dir = dir)
  back <- vx_read_results(dir)
  expect_equal(back$means$time, times)
  expect_equal(unique(back$trajectories$time), times)
})

test_that("chosen times are checked", {
  m <- vx_immigration_death()
  cases <- list(
    list(quote(vx_ensemble(m, times = c(0, 2, 1))), "'times' must increase: 1 follows 2"),
    list(quote(vx_ensemble(m, times = c(-1, 2))), "'times' must start at 0 or later, not at -1"),
    list(quote(vx_ensemble(m, times = c(0, NA))), "'times' must be a vector of finite output times"),
    list(quote(vx_ensemble(m, times = 0)), "the last of 'times' must be greater than 0"),
    list(quote(vx_ensemble(m, times = c(0, 5), intervals = 10)), "give either 'times' or 'intervals', not both"),
    list(quote(vx_tau_leaping(m, times = c(0, 5), end_time = 6)), "'end_time' (6) must be the last of 'times' (5)"))
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, class = "vx_settings_error", info = deparse(case[[1]]))
  }
  a <- vx_ensemble(m, times = c(0, 1, 2), realizations = 3, seed = 1, quiet = TRUE, threads = 1)
  b <- vx_ensemble(m, times = c(0, 1.5, 2), realizations = 3, seed = 1, first = 3, quiet = TRUE, threads = 1)
  expect_error(vx_combine(a, b), "another output times than result 1", fixed = TRUE)
})
