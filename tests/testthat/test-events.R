# Events and observables on the R run path.

imm_death <- function(events = NULL, observables = NULL, X = 0) {
  vx_model(c(X = X), c(immigration = "0 -> X", death = "X -> 0"), rates = c("k", "g"),
           parameters = c(k = 10, g = 0.1), events = events, observables = observables)
}

# X -> 0 at rate 1 from 20, ending at extinction: the extinction time is the
# sum of exponential waits of rates 20, 19, ..., 1
pure_death <- function() {
  vx_model(c(X = 20), c(death = "X -> 0"), rates = "g", parameters = c(g = 1),
           events = list(vx_event("X <= 0", terminate = TRUE, name = "extinct")), observables = c(clock = "t"))
}

run_exact <- function(model, method = "direct", ...) {
  vx_ensemble(model, method = method, threads = 2, quiet = TRUE, progress = FALSE, ...)
}

test_that("vx_event and vx_model refuse malformed events and observables with messages naming them", {
  cases <- list(
    list(function() vx_event(1, X = "1"), "trigger of an event must be a single expression text"),
    list(function() vx_event("t > 1"), "at least one assignment"),
    list(function() vx_event("t > 1", "5"), "needs the name of the species or parameter"),
    list(function() vx_event("t > 1", X = "1", terminate = NA), "'terminate' must be TRUE or FALSE"),
    list(function() imm_death(list(vx_event("t >= 1", Y = "1", name = "r"))),
         "event 'r' assigns 'Y', which is neither a species nor a parameter"),
    list(function() imm_death(list(vx_event("t >= ", X = "1", name = "r"))), "trigger of event 'r' \\(\"t >=\"\\): an operand is missing"),
    list(function() imm_death(list(vx_event("X > 5", X = "Z + 1"))), "assignment to 'X' of event 'event1'"),
    list(function() imm_death(list(vx_event("X > 5", X = "1"), vx_event("X > 6", X = "1", name = "event1"))),
         "two events are named 'event1'"),
    list(function() imm_death(list("t > 1")), "'events' must be a list of events made by vx_event"),
    list(function() imm_death(observables = c(y = "2*Q")), "observable 'y' \\(\"2\\*Q\"\\)"),
    list(function() imm_death(observables = c(X = "2")), "observable name 'X' is already the name"),
    list(function() imm_death(observables = c("2*X")), "every observable needs a name"))
  for (case in cases) expect_error(case[[1]](), case[[2]], class = "vx_model_error")
})

test_that("events and observables are shown by print()", {
  m <- imm_death(list(vx_event("t >= 25", X = "50", name = "reset"),
                      vx_event("X > 500", terminate = TRUE, initial_value = FALSE)),
                 observables = c(y = "2*X"))
  out <- capture.output(print(m))
  expect_equal(out[(length(out) - 5):length(out)],
               c("Events:", "  reset: when t >= 25: X = 50",
                 "  event2: when X > 500 (also at the start): terminate", "", "Observables:", "  y = 2*X"))
  expect_equal(capture.output(print(vx_event("P < 30", P = "P + 100", k = 0))),
               "event: when P < 30: P = P + 100, k = 0")
})

test_that("an observable 2*X has twice the mean and four times the variance of X in every result", {
  m <- imm_death(observables = c(y = "2*X", shifted = "X + t"))
  r <- run_exact(m, end_time = 5, realizations = 64, intervals = 5, seed = 3,
                 keep = c("stats", "trajectories", "histograms"))
  expect_equal(names(r$means), c("time", "X", "y", "shifted"))
  expect_equal(r$means$y, 2 * r$means$X)
  expect_equal(r$variances$y, 4 * r$variances$X)
  expect_equal(r$trajectories$y, 2 * r$trajectories$X)
  expect_equal(r$trajectories$shifted, r$trajectories$X + r$trajectories$time)
  expect_true(all(c("X", "y", "shifted") %in% r$histograms$species))
  tau <- vx_tau_leaping(m, end_time = 5, realizations = 16, intervals = 5, seed = 3, threads = 1, quiet = TRUE,
                        progress = FALSE)
  expect_equal(tau$means$y, 2 * tau$means$X)
})

test_that("a reset at t = 25 is followed by the relaxation from 50 in every exact method", {
  m <- imm_death(list(vx_event("t >= 25", X = "50", name = "reset")), X = 0)
  n <- 2000
  for (method in c("direct", "optimized", "constant")) {
    r <- run_exact(m, method = method, end_time = 40, realizations = n, intervals = 8, seed = 11)
    t <- r$means$time
    s <- pmax(t - 25, 0)
    expected <- ifelse(t <= 25, 100 * (1 - exp(-0.1 * t)), 100 + (50 - 100) * exp(-0.1 * s))
    variance <- ifelse(t <= 25, expected, 100 * (1 - exp(-0.1 * s)) + 50 * exp(-0.1 * s) * (1 - exp(-0.1 * s)))
    se <- sqrt(variance / n)
    expect_true(all(abs(r$means$X - expected) < 5 * se + 1e-9), info = method)
    # just after the reset the spread is far below the stationary Poisson's
    expect_lt(r$variances$X[t == 30], 70)
  }
  # tau-leaping: the leap is cut at 25, whose output sees the state before the
  # reset as with the exact methods; its own error is far below these bounds
  r <- vx_tau_leaping(m, end_time = 40, realizations = n, intervals = 8, seed = 11, threads = 2, quiet = TRUE,
                      progress = FALSE)
  t <- r$means$time
  expected <- ifelse(t <= 25, 100 * (1 - exp(-0.1 * t)), 100 + (50 - 100) * exp(-0.1 * pmax(t - 25, 0)))
  expect_true(all(abs(r$means$X - expected) < 5 * sqrt(pmax(expected, 1) / n) + 1))
  expect_lt(r$variances$X[t == 30], 70)
})

test_that("vx_single applies events and records observables on every line", {
  # immigration at rate 10 reset to 0 at 5: X stays below 5, and the resets
  # number floor(N / 5) with N ~ Poisson(1000) arrivals (mean 199.5, sd 6.3)
  m <- vx_model(c(X = 0), c(immigration = "0 -> X"), rates = "k", parameters = c(k = 10),
                events = list(vx_event("X >= 5", X = "0", name = "reset")), observables = c(twice = "2*X"))
  s <- vx_single(m, end_time = 100, seed = 4, quiet = TRUE)
  expect_equal(names(s), c("time", "X", "twice"))
  expect_true(all(s$X %in% 0:4))
  expect_equal(s$twice, 2 * s$X)
  resets <- sum(diff(s$X) < 0)
  expect_lt(abs(resets - 199.5), 5 * 6.3)
  expect_equal(s$time[nrow(s)], 100)
  # a terminating event: the last line holds the extinction state, the clock
  # observable the extinction time
  d <- vx_single(pure_death(), end_time = 1000, seed = 2, quiet = TRUE)
  n <- nrow(d)
  expect_equal(d$X, c(20:0, 0))
  expect_equal(d$time[n], 1000)
  expect_equal(d$clock[n], d$time[n - 1])
  expect_equal(d$clock[-n], d$time[-n])
})

test_that("a parameter set by an event changes the propensities that read it", {
  m <- imm_death(list(vx_event("t >= 20", k = "0", name = "stop")), X = 0)
  n <- 2000
  r <- run_exact(m, end_time = 40, realizations = n, intervals = 4, seed = 5)
  t <- r$means$time
  m20 <- 100 * (1 - exp(-2))
  expected <- ifelse(t <= 20, 100 * (1 - exp(-0.1 * t)), m20 * exp(-0.1 * (t - 20)))
  expect_true(all(abs(r$means$X - expected) < 5 * sqrt(pmax(expected, 1) / n)))
  # observables read the parameter's current value
  m2 <- imm_death(list(vx_event("t >= 2", k = "k + 1")), observables = c(rate = "k"))
  r2 <- run_exact(m2, end_time = 4, realizations = 4, intervals = 4, seed = 1)
  expect_equal(r2$means$rate, c(10, 10, 10, 11, 11))
})

test_that("a state-triggered reset of a dimerisation holds P at 30 or more in every method", {
  m <- vx_model(c(P = 60, D = 0), c(dimerisation = "2 P -> D"), rates = 0.05,
                events = list(vx_event("P < 30", P = "P + 100", name = "refill")))
  runs <- list(direct = function(...) run_exact(m, "direct", ...),
               optimized = function(...) run_exact(m, "optimized", ...),
               constant = function(...) run_exact(m, "constant", ...),
               tau = function(...) vx_tau_leaping(m, threads = 2, quiet = TRUE, progress = FALSE, ...))
  for (name in names(runs)) {
    r <- runs[[name]](end_time = 10, realizations = 20, intervals = 20, seed = 2, keep = "trajectories")
    tr <- r$trajectories
    expect_true(all(tr$P >= 30), info = name)
    added <- tr$P + 2 * tr$D - 60
    expect_true(all(added %% 100 == 0), info = name)
    expect_gt(max(added), 0)
  }
})

test_that("a terminating event ends the realization and holds its last state", {
  m <- vx_model(c(X = 0), c(birth = "0 -> X"), rates = 1,
                events = list(vx_event("X >= 20", terminate = TRUE, name = "enough")))
  for (method in c("direct", "constant")) {
    r <- run_exact(m, method, end_time = 60, realizations = 10, intervals = 60, seed = 4, keep = "trajectories")
    tr <- r$trajectories
    expect_equal(max(tr$X), 20)
    expect_true(all(tr$X[tr$time == 60] == 20))
  }
  # terminating at a time: nothing changes after it
  m2 <- vx_model(c(X = 0), c(birth = "0 -> X"), rates = 1,
                 events = list(vx_event("t >= 2.5", X = "X + 1000", terminate = TRUE)))
  tr <- run_exact(m2, end_time = 5, realizations = 5, intervals = 5, seed = 4, keep = "trajectories")$trajectories
  expect_true(all(tr$X[tr$time >= 3] >= 1000))
  expect_equal(tr$X[tr$time == 3], tr$X[tr$time == 5])
})

test_that("a time trigger fires at its time exactly, and may fire again after turning false", {
  m <- vx_model(c(X = 0), c(none = "X -> 0"), rates = 0,
                events = list(vx_event("t >= 2.5", X = "7", name = "set"),
                              vx_event("t >= 3.5 && X < 100", X = "X + 100", name = "then")))
  r <- run_exact(m, end_time = 5, realizations = 2, intervals = 10, seed = 1, keep = "trajectories")
  tr <- r$trajectories[r$trajectories$realization == 0, ]
  expect_equal(tr$X, c(0, 0, 0, 0, 0, 0, 7, 7, 107, 107, 107))
  # a pulse that turns on every time X drops below 5 and off above
  pulse <- vx_model(c(X = 10), c(death = "X -> 0"), rates = 1,
                    events = list(vx_event("X < 5", X = "X + 10", name = "top_up")))
  tr <- run_exact(pulse, end_time = 20, realizations = 5, intervals = 20, seed = 8, keep = "trajectories")$trajectories
  expect_true(all(tr$X >= 5))
  expect_gt(sum(diff(tr$X[tr$realization == 0]) > 0), 1)
  # initial_value = FALSE: a trigger true at the start fires at the start
  start <- vx_model(c(X = 0), c(none = "X -> 0"), rates = 0,
                    events = list(vx_event("X < 1", X = "5", initial_value = FALSE)))
  expect_equal(run_exact(start, end_time = 1, realizations = 1, intervals = 1, seed = 1)$means$X, c(5, 5))
  held <- vx_model(c(X = 0), c(none = "X -> 0"), rates = 0, events = list(vx_event("X < 1", X = "5")))
  expect_equal(run_exact(held, end_time = 1, realizations = 1, intervals = 1, seed = 1)$means$X, c(0, 0))
})

test_that("an assignment giving a negative or non-whole population stops the run naming the event", {
  for (value in c("X - 1000", "X + 0.5")) {
    m <- imm_death(list(vx_event("t >= 1", X = value, name = "drain")))
    e <- expect_error(run_exact(m, end_time = 2, realizations = 2, intervals = 2, seed = 1), class = "vx_error")
    expect_match(conditionMessage(e), "event drain sets the population of X to -?[0-9.]+ at time 1; populations must be whole numbers of at least 0")
  }
})

test_that("an event's assignments all read the state before it, and events at one moment fire in listing order", {
  m <- vx_model(c(X = 1, Y = 2), c(none = "X -> 0"), rates = 0,
                events = list(vx_event("t >= 1", X = "Y", Y = "X", name = "swap"),
                              vx_event("t >= 1", X = "X + 10*Y", name = "after")))
  # swap gives (2, 1); after, listed later, sees that: X = 2 + 10
  runs <- list(direct = function(...) run_exact(m, "direct", ...),
               tau = function(...) vx_tau_leaping(m, threads = 1, quiet = TRUE, progress = FALSE, ...))
  for (name in names(runs)) {
    tr <- runs[[name]](end_time = 2, realizations = 1, intervals = 2, seed = 1, keep = "trajectories")$trajectories
    expect_equal(tr$X, c(1, 1, 12), info = name)
    expect_equal(tr$Y, c(2, 2, 1), info = name)
  }
})

test_that("tau-leaping's exact steps stop at a time trigger and fire state triggers when the state changes", {
  # births at 0.1 per unit time fire far fewer than 'threshold' reactions per
  # leap, so the solver takes exact steps, whose waiting times (about 10) pass
  # the event at 2.5: the outputs before it must not see it
  m <- vx_model(c(X = 0), c(birth = "0 -> X"), rates = 0.1,
                events = list(vx_event("t >= 2.5", X = "X + 1000", name = "dose")))
  n <- 4000
  r <- vx_tau_leaping(m, end_time = 5, realizations = n, intervals = 10, seed = 3, threads = 2, quiet = TRUE,
                      progress = FALSE)
  t <- r$means$time
  # X - 1000 [t > 2.5] is Poisson with mean 0.1 t; the output at 2.5 sees the state before the event
  expected <- 0.1 * t + ifelse(t > 2.5, 1000, 0)
  expect_true(all(abs(r$means$X - expected) < 5 * sqrt(pmax(0.1 * t, 0.01) / n)))
  expect_equal(r$variances$X, 0.1 * t, tolerance = 0.2)
  # a state trigger fires at the birth that makes it true, not at the next
  # drawn waiting time: the time of the first birth is exponential with mean
  # 10 (up to the length of the first leap, at most one output interval of 0.1)
  first <- vx_model(c(X = 0), c(birth = "0 -> X"), rates = 0.1, parameters = c(at = -1),
                    events = list(vx_event("X >= 1", at = "t", name = "first")), observables = c(at_time = "at"))
  n <- 2000
  r <- vx_tau_leaping(first, end_time = 100, realizations = n, intervals = 1000, seed = 5, threads = 2,
                      quiet = TRUE, progress = FALSE)
  # every realization has its first birth before 100 but with probability exp(-10)
  expect_lt(abs(r$means$at_time[1001] - 10), 5 * 10 / sqrt(n) + 0.1)
})

# ---- event times -------------------------------------------------------------

test_that("the firing time of a terminating event is the first-passage time, and observables of t hold there", {
  n <- 4000
  r <- run_exact(pure_death(), end_time = 100, realizations = n, intervals = 2, seed = 11,
                 keep = c("stats", "events"))
  ev <- r$events
  expect_equal(names(ev), c("realization", "event", "time"))
  expect_identical(ev$realization, seq_len(n))
  expect_identical(ev$event, factor(rep("extinct", n), levels = "extinct"))
  h1 <- sum(1 / (1:20))
  h2 <- sum(1 / (1:20)^2)
  expect_lt(abs(mean(ev$time) - h1), 4 * sqrt(h2 / n))
  expect_lt(abs(var(ev$time) - h2), 0.2)
  # the clock observable stops at the extinction time (not at the output time)
  expect_equal(r$means$clock[3], mean(ev$time))
  expect_equal(r$means$X[3], 0)
})

# immigration at rate 10 with a reset to 0 at 5: the reset fires at every
# fifth arrival of a Poisson process, floor(N / 5) times with N ~ Poisson(10 T)
reset_model <- function() {
  vx_model(c(X = 0), c(immigration = "0 -> X"), rates = "k", parameters = c(k = 10),
           events = list(vx_event("t >= 100", terminate = TRUE, name = "late"),
                         vx_event("X >= 5", X = "0", name = "reset")))
}

test_that("a repeated event fires as often as expected, its firings in realization and time order", {
  n <- 2000
  r <- run_exact(reset_model(), end_time = 10, realizations = n, intervals = 1, seed = 5, keep = "events")
  ev <- r$events
  expect_identical(levels(ev$event), c("late", "reset"))
  expect_true(all(ev$event == "reset"))
  counts <- tabulate(ev$realization, nbins = n)
  k <- 0:400
  expected <- sum(floor(k / 5) * dpois(k, 100))
  expect_lt(abs(mean(counts) - expected), 4 * 2 / sqrt(n))
  expect_false(is.unsorted(ev$realization))
  expect_true(all(tapply(ev$time, ev$realization, function(t) !is.unsorted(t, strictly = TRUE))))
  expect_true(all(ev$time > 0 & ev$time <= 10))
})

test_that("the firings are the same on any number of threads, in chunks and combined from parts", {
  m <- reset_model()
  run <- function(...) vx_ensemble(m, end_time = 3, intervals = 1, seed = 9, quiet = TRUE, progress = FALSE,
                                   keep = c("stats", "events"), ...)
  one <- run(realizations = 300, threads = 1)
  expect_gt(nrow(one$events), 300)
  expect_identical(run(realizations = 300, threads = 3)$events, one$events)
  parts <- vx_combine(run(realizations = 120, threads = 2, first = 180), run(realizations = 180, threads = 3))
  expect_identical(parts$events, one$events)
  skip_if_not_installed("future")
  expect_identical(run(realizations = 300, threads = 2, chunks = 3)$events, one$events)
})

test_that("tau-leaping and the hybrid method report their firings too", {
  tau <- vx_tau_leaping(pure_death(), end_time = 100, realizations = 50, intervals = 1, seed = 2, threads = 2,
                        quiet = TRUE, progress = FALSE, keep = c("stats", "events"))
  expect_identical(tau$events$realization, 1:50)
  expect_equal(tau$means$clock[2], mean(tau$events$time))
  hy <- run_exact(pure_death(), "hybrid", end_time = 100, realizations = 50, intervals = 1, seed = 2, keep = "events")
  expect_identical(hy$events$realization, 1:50)
})

test_that("events.txt holds the firings, reads back exactly, and leaves with the next run that keeps none", {
  d <- withr::local_tempdir()
  r <- run_exact(reset_model(), end_time = 1, realizations = 3, intervals = 1, seed = 3, keep = c("stats", "events"),
                 output_dir = d)
  lines <- readLines(file.path(d, "events.txt"))
  expect_equal(lines[1], "realization\tevent\ttime")
  fields <- do.call(rbind, strsplit(lines[-1], "\t"))
  expect_identical(as.integer(fields[, 1]), r$events$realization)
  expect_identical(fields[, 2], as.character(r$events$event))
  expect_identical(as.numeric(fields[, 3]), r$events$time)
  expect_true(any(grepl("\tevents.txt$", readLines(file.path(d, ".manifest")))))
  back <- vx_read_results(d)
  expect_identical(back$events, r$events)
  expect_true("events" %in% back$settings$keep)
  run_exact(reset_model(), end_time = 1, realizations = 3, intervals = 1, seed = 3, output_dir = d)
  expect_false(file.exists(file.path(d, "events.txt")))
  expect_null(vx_read_results(d)$events)
})
