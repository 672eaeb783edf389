# Delayed and prioritised events, and events cancelled when their trigger
# turns false before they execute.

# The trajectory of one realization of a model without reactions that change
# anything, at t = 0, 0.5, ..., 4, by every kind of run.
still_runs <- list(
  direct = function(m) {
    vx_ensemble(m, method = "direct", end_time = 4, realizations = 1, intervals = 8, seed = 1,
                keep = "trajectories", quiet = TRUE, progress = FALSE)$trajectories
  },
  tau = function(m) {
    vx_tau_leaping(m, end_time = 4, realizations = 1, intervals = 8, seed = 1, threads = 1,
                   keep = "trajectories", quiet = TRUE, progress = FALSE)$trajectories
  },
  hybrid = function(m) {
    vx_ensemble(m, method = "hybrid", end_time = 4, realizations = 1, intervals = 8, seed = 1,
                keep = "trajectories", quiet = TRUE, progress = FALSE)$trajectories
  })

test_that("delays, priorities, persistence and the time of the values give the hand-computed trajectories", {
  # an output time at an execution sees the state before it
  cases <- list(
    list(what = "a delay of 2 after t >= 1 adds 10 at 3",
         events = list(vx_event("t >= 1", X = "X + 10", delay = 2)),
         X = c(0, 0, 0, 0, 0, 0, 0, 10, 10)),
    list(what = "the higher priority executes first, the lower one's value stays",
         events = list(vx_event("t >= 1", X = 5, priority = 1), vx_event("t >= 1", X = 7, priority = "Y")),
         X = c(0, 0, 0, 5, 5, 5, 5, 5, 5)),
    list(what = "the priorities reversed",
         events = list(vx_event("t >= 1", X = 5, priority = 4), vx_event("t >= 1", X = 7, priority = "Y")),
         X = c(0, 0, 0, 7, 7, 7, 7, 7, 7)),
    list(what = "without priorities the listing decides",
         events = list(vx_event("t >= 1", X = 7), vx_event("t >= 1", X = "X + 1")),
         X = c(0, 0, 0, 8, 8, 8, 8, 8, 8)),
    list(what = "an event without a priority ranks below one with a priority",
         events = list(vx_event("t >= 1", X = "X + 1"), vx_event("t >= 1", X = "10*X + 7", priority = -5)),
         X = c(0, 0, 0, 8, 8, 8, 8, 8, 8)),
    list(what = "a delayed execution meets an immediate one at 2: priority before the order of triggering",
         events = list(vx_event("t >= 2", X = "10*X + 7", priority = 1),
                       vx_event("t >= 1", X = "X + 1", delay = 1, priority = 0, values_from_trigger_time = FALSE)),
         X = c(0, 0, 0, 0, 0, 8, 8, 8, 8)),
    list(what = "values from the trigger time",
         events = list(vx_event("t >= 1", X = "Y", delay = 1), vx_event("t >= 1.5", Y = 100)),
         X = c(0, 0, 0, 0, 0, 3, 3, 3, 3)),
    list(what = "values from the execution time",
         events = list(vx_event("t >= 1", X = "Y", delay = 1, values_from_trigger_time = FALSE),
                       vx_event("t >= 1.5", Y = 100)),
         X = c(0, 0, 0, 0, 0, 100, 100, 100, 100)),
    list(what = "a persistent event executes although its trigger turned false",
         events = list(vx_event("t < 1.5", X = 4, delay = 2, initial_value = FALSE)),
         X = c(0, 0, 0, 0, 0, 4, 4, 4, 4)),
    list(what = "a non-persistent one is cancelled when its time trigger turns false between reactions",
         events = list(vx_event("t < 1.5", X = 4, delay = 2, initial_value = FALSE, persistent = FALSE)),
         X = rep(0, 9)),
    list(what = "a non-persistent one is cancelled when another event makes its trigger false",
         events = list(vx_event("Y >= 3", X = 4, delay = 1, persistent = FALSE, initial_value = FALSE),
                       vx_event("t >= 0.5", Y = 0)),
         X = rep(0, 9)),
    list(what = "a non-persistent one whose trigger holds executes",
         events = list(vx_event("Y >= 3", X = 4, delay = 1, persistent = FALSE, initial_value = FALSE)),
         X = c(0, 0, 0, 4, 4, 4, 4, 4, 4)),
    list(what = "each triggering is kept while earlier ones are pending",
         events = list(vx_event("Y == 1", X = "X + 1", delay = 2, values_from_trigger_time = FALSE),
                       vx_event("t >= 0.5", Y = 1),
                       vx_event("t >= 1", Y = 0), vx_event("t >= 1.5", Y = 1)),
         X = c(0, 0, 0, 0, 0, 0, 1, 1, 2)),
    list(what = "a trigger true only between two moments the run looks at is seen",
         events = list(vx_event("t >= 1 && t < 1.25", X = "X + 1", delay = 1)),
         X = c(0, 0, 0, 0, 0, 1, 1, 1, 1)),
    list(what = "an oscillating trigger is triggered at each of its crossings",
         events = list(vx_event("ifelse(t < 2, sin(10*t), 1) < 0", X = "X + 1", delay = 2,
                                values_from_trigger_time = FALSE)),
         X = c(0, 0, 0, 0, 0, 1, 2, 2, 3)),
    list(what = "a delayed terminating event ends the realization after its delay",
         events = list(vx_event("t >= 0.5", terminate = TRUE, delay = 1), vx_event("t >= 1", X = 2),
                       vx_event("t >= 2", X = 9)),
         X = c(0, 0, 0, 2, 2, 2, 2, 2, 2)))
  for (case in cases) {
    m <- vx_model(c(X = 0, Y = 3), c(none = "X -> 0"), rates = 0, events = case$events)
    for (run in names(still_runs)) {
      expect_equal(still_runs[[run]](m)$X, case$X, info = paste(case$what, "-", run))
    }
  }
})

test_that("a delayed event in vx_single executes after its delay", {
  m <- vx_model(c(X = 0), c(none = "X -> 0"), rates = 0,
                events = list(vx_event("t >= 1", X = 6, delay = 1.5, name = "late")))
  s <- vx_single(m, end_time = 4, seed = 1, quiet = TRUE)
  expect_equal(s$X[s$time >= 2.5], rep(6, sum(s$time >= 2.5)))
  expect_equal(s$X[s$time < 2.5], rep(0, sum(s$time < 2.5)))
})

test_that("a drawn delay has the distribution of its draw, and is reproducible on any thread count", {
  # X becomes 1 at 1 + D with D ~ Exp(1): P(X(2) = 1) = 1 - exp(-1); with a
  # bolus of 100 at 1 + D on a birth-death process (birth 10, death 1), the
  # mean at 3 is 10 (1 - exp(-3)) + 100 * 2 exp(-2)
  flag <- vx_model(c(X = 0), c(none = "X -> 0"), rates = 0,
                   events = list(vx_event("t >= 1", X = 1, delay = "rexp(1)")))
  n <- 4000
  p <- 1 - exp(-1)
  for (run in c("ensemble", "tau")) {
    f <- if (run == "ensemble") vx_ensemble else vx_tau_leaping
    r <- f(flag, end_time = 2, realizations = n, intervals = 2, seed = 3, quiet = TRUE, progress = FALSE)
    expect_lt(abs(r$means$X[3] - p), 4 * sqrt(p * (1 - p) / n))
    expect_lt(abs(r$variances$X[3] - p * (1 - p)), 0.02)
  }
  bolus <- vx_model(c(X = 0), c(birth = "0 -> X", death = "X -> 0"), rates = c(10, 1),
                    events = list(vx_event("t >= 1", X = "X + 100", delay = "rexp(1)")))
  expected <- 10 * (1 - exp(-3)) + 200 * exp(-2)
  run <- function(method, threads, realizations = 2000) {
    vx_ensemble(bolus, method = method, end_time = 3, realizations = realizations, intervals = 1, seed = 7,
                threads = threads, quiet = TRUE, progress = FALSE, keep = c("stats", "trajectories"))
  }
  for (method in c("direct", "constant", "hybrid")) {
    r <- run(method, 2)
    expect_lt(abs(r$means$X[2] - expected), 4 * sqrt(r$variances$X[2] / 2000), label = method)
  }
  one <- run("direct", 1, 300)
  expect_identical(run("direct", 3, 300)$trajectories, one$trajectories)
  skip_if_not_installed("future")
  chunked <- vx_ensemble(bolus, method = "direct", end_time = 3, realizations = 300, intervals = 1, seed = 7,
                         threads = 2, chunks = 3, quiet = TRUE, progress = FALSE, keep = "trajectories")
  expect_identical(chunked$trajectories, one$trajectories)
})

test_that("bad delays and priorities are refused by name, when built or when they go wrong in a run", {
  refused <- list(
    list(quote(vx_event("t >= 1", X = 1, delay = -2)), "the delay of an event is negative (-2)"),
    list(quote(vx_event("t >= 1", X = 1, delay = NA_real_)), "the delay of an event is not finite (NA)"),
    list(quote(vx_event("t >= 1", X = 1, persistent = NA)), "'persistent' must be TRUE or FALSE"),
    list(quote(vx_event("t >= 1", X = 1, values_from_trigger_time = "yes")),
         "'values_from_trigger_time' must be TRUE or FALSE"),
    list(quote(vx_model(c(X = 0), c(none = "X -> 0"), rates = 0,
                        events = list(vx_event("t >= 1", X = 1, priority = "runif(0, 1)", name = "p")))),
         "priority of event 'p' (\"runif(0, 1)\")"),
    list(quote(vx_model(c(X = 0), c(none = "X -> 0"), rates = 0,
                        events = list(vx_event("t >= 1", X = 1, delay = "Z + 1", name = "d")))),
         "delay of event 'd' (\"Z + 1\")"))
  for (case in refused) {
    e <- expect_error(eval(case[[1L]]), class = "vx_model_error")
    expect_true(grepl(case[[2L]], conditionMessage(e), fixed = TRUE), info = conditionMessage(e))
  }
  m <- vx_model(c(X = 0), c(none = "X -> 0"), rates = 0,
                events = list(vx_event("t >= 1", X = 1, delay = "X - 1", name = "early")))
  out <- capture.output(e <- expect_error(vx_ensemble(m, end_time = 2, realizations = 1, progress = FALSE)))
  expect_true(any(grepl("event early has the delay -1 at time 1; delays must be finite numbers of at least 0",
                        c(out, conditionMessage(e)), fixed = TRUE)))
})

test_that("print() shows delays, priorities and persistence", {
  e <- vx_event("X > 5", X = 0, delay = "rexp(2)", priority = 3, values_from_trigger_time = FALSE,
                persistent = FALSE, name = "drop")
  expect_output(print(e), paste0("drop: when X > 5 (after a delay of rexp(2), values then; priority 3; ",
                                 "cancelled if the trigger turns false): X = 0"), fixed = TRUE)
})
