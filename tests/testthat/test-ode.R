# vx_ode(): the reaction-rate equations against closed-form solutions.

test_that("vx_ode() follows the closed-form solutions of linear and bimolecular networks, explicit and stiff", {
  t <- c(0, 0.1, 0.5, 1, 2.5, 7)
  cases <- list(
    list(name = "immigration-death",
         model = vx_immigration_death(immigration = 10, death = 0.7),
         exact = function(t) data.frame(X = 10 / 0.7 * (1 - exp(-0.7 * t)))),
    list(name = "first-order chain A -> B -> C",
         model = vx_model(species = c(A = 1000, B = 0, C = 0), reactions = c(ab = "A -> B", bc = "B -> C"),
                          rates = c("k1", "k2"), parameters = c(k1 = 1.3, k2 = 0.4)),
         exact = function(t) {
           a <- 1000 * exp(-1.3 * t)
           b <- 1000 * 1.3 / (0.4 - 1.3) * (exp(-1.3 * t) - exp(-0.4 * t))
           data.frame(A = a, B = b, C = 1000 - a - b)
         }),
    # stiff: the first step is 10 000 times faster than the second
    list(name = "stiff chain A -> B -> C",
         model = vx_model(species = c(A = 1000, B = 0, C = 0), reactions = c(ab = "A -> B", bc = "B -> C"),
                          rates = c("1e4", "1")),
         exact = function(t) {
           a <- 1000 * exp(-1e4 * t)
           b <- 1000 * 1e4 / (1 - 1e4) * (exp(-1e4 * t) - exp(-t))
           data.frame(A = a, B = b, C = 1000 - a - b)
         }),
    # A' = -c A B with A - B = 200 conserved
    list(name = "A + B -> C",
         model = vx_model(species = c(A = 500, B = 300, C = 0), reactions = c(r = "A + B -> C"), rates = "0.002"),
         exact = function(t) {
           a <- 200 * 500 / (500 - 300 * exp(-0.002 * 200 * t))
           data.frame(A = a, B = a - 200, C = 500 - a)
         }),
    # the large-volume limit c A^2 / 2: A' = -c A^2, A = A0 / (1 + c A0 t)
    # (the combinatorial form c A (A - 1) / 2 would level off at A = 1)
    list(name = "dimerisation 2 A -> B",
         model = vx_model(species = c(A = 50, B = 0), reactions = c(r = "2 A -> B"), rates = "0.1"),
         exact = function(t) data.frame(A = 50 / (1 + 5 * t), B = (50 - 50 / (1 + 5 * t)) / 2)),
    # a custom propensity that reads the time: X' = k t
    list(name = "propensity k t",
         model = vx_model(species = c(X = 0), reactions = c(r = "0 -> X"), propensities = c(r = "3 * t")),
         exact = function(t) data.frame(X = 1.5 * t^2)))
  for (case in cases) {
    expected <- case$exact(t)
    for (stiff in c(FALSE, TRUE)) {
      out <- vx_ode(case$model, times = t, rtol = 1e-9, atol = 1e-9, stiff = stiff)
      info <- paste(case$name, if (stiff) "(stiff)")
      expect_identical(names(out), c("time", names(expected)), info = info)
      expect_identical(out$time, t)
      for (s in names(expected)) {
        expect_equal(out[[s]], expected[[s]], tolerance = 1e-6, info = paste(info, s))
      }
    }
  }
})

test_that("vx_ode() applies events at the crossing on the solution and records observables", {
  # A = 100 e^-t falls to 50 at log(2), where the event puts it back to 100
  model <- vx_model(species = c(A = 100), reactions = c(d = "A -> 0"), rates = "1",
                    events = list(vx_event("A < 50", A = 100)), observables = c(twice = "2 * A"))
  t <- c(0, 0.5, 0.75, 1.5)
  expected <- 100 * exp(-(t - floor(t / log(2)) * log(2)))
  for (stiff in c(FALSE, TRUE)) {
    out <- vx_ode(model, times = t, rtol = 1e-10, atol = 1e-10, stiff = stiff)
    expect_identical(names(out), c("time", "A", "twice"))
    expect_equal(out$A, expected, tolerance = 1e-6, info = stiff)
    expect_equal(out$twice, 2 * out$A)
  }
  # a terminating event at t = 1 holds the state from there on
  stop_model <- vx_model(species = c(X = 0), reactions = c(r = "0 -> X"), rates = "2",
                         events = list(vx_event("t >= 1", terminate = TRUE)), observables = c(clock = "t"))
  stopped <- vx_ode(stop_model, times = 0:3)
  expect_equal(stopped$X, c(0, 2, 2, 2), tolerance = 1e-9)
  # observables hold too, those that read t included
  expect_equal(stopped$clock, c(0, 1, 1, 1), tolerance = 1e-9)
})

test_that("vx_ode() refuses bad times and tolerances", {
  model <- vx_immigration_death()
  expect_error(vx_ode(model, times = c(0, 2, 1)), "'times' must be increasing", class = "vx_settings_error")
  expect_error(vx_ode(model, times = c(0, NA)), "'times' must be a vector of finite numbers",
               class = "vx_settings_error")
  expect_error(vx_ode(model, rtol = 0), "'rtol' must be greater than 0, not 0", class = "vx_settings_error")
  expect_error(vx_ode(model, atol = "a"), "'atol' must be a single finite number", class = "vx_settings_error")
  expect_error(vx_ode(list()), class = "vx_model_error")
  expect_error(vx_ode(model, stiff = NA), "'stiff' must be TRUE or FALSE", class = "vx_settings_error")
  # the default times: 101 from 0 to the model's end time; one time is the start
  expect_identical(vx_ode(model)$time, seq(0, 10, length.out = 101))
  expect_identical(vx_ode(model, times = 3)$X, 0)
})
