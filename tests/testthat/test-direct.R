# The direct method (dense and sparse rows) and its matrix-stoichiometry
# variant, driven through the solver hooks with hand-made model products.

# A model: initial population, stoichiometry (reactions x species), one
# list(k, reactants) per reaction (reactant species indices, 0-based, one per
# molecule), and optionally `named`: species a reaction names without net
# change (stored as explicit zeros in sparse rows and in the matrix).
decay <- function(x0, k = 1) {
  list(pop = x0, stoich = matrix(-1, 1, 1), reactions = list(list(k = k, reactants = 0L)))
}
constant_births <- function(rates) {
  n <- length(rates)
  list(pop = rep(0, n), stoich = diag(1, n),
       reactions = lapply(rates, function(k) list(k = k, reactants = integer(0))))
}
# A + B -> A + C (A a catalyst), C -> B, 2A -> D, 0 -> A
mixed_model <- function() {
  list(pop = c(50, 40, 0, 0),
       stoich = rbind(c(0, -1, 1, 0), c(0, 1, -1, 0), c(-2, 0, 0, 1), c(1, 0, 0, 0)),
       named = rbind(c(TRUE, FALSE, FALSE, FALSE), matrix(FALSE, 3, 4)),
       reactions = list(list(k = 0.01, reactants = c(0L, 1L)), list(k = 0.5, reactants = 2L),
                        list(k = 0.002, reactants = c(0L, 0L)), list(k = 2, reactants = integer(0))))
}
hook <- function(name, model, ...) do.call(vx_hook, c(list(name), model, list(...)))
fatal_text <- "Fatal error encountered, terminating Vexmora2R"

test_that("validate reports the first failing check, for every representation", {
  base <- list(pop = c(10, 0), stoich = matrix(c(-1, 1), 1, 2),
               reactions = list(list(k = 1, reactants = 0L)))
  with_ <- function(...) {
    changes <- list(...)
    base[names(changes)] <- changes
    base
  }
  cases <- list(
    list(model = base, start = 1, end = 1, tamper = "", msg = "startTime not before endTime"),
    list(model = base, start = 2, end = 1, tamper = "", msg = "startTime not before endTime"),
    list(model = with_(pop = numeric(0), stoich = matrix(0, 1, 0),
                       reactions = list(list(k = 1, reactants = integer(0)))),
         start = 0, end = 1, tamper = "", msg = "initial population size=0"),
    list(model = base, start = 0, end = 1, tamper = "species",
         msg = "Number of species does not equal initial population size"),
    list(model = base, start = 0, end = 1, tamper = "reactions",
         msg = "Number of reactions does not equal stoichiometry size"),
    list(model = with_(reactions = list(list(k = 1, reactants = 0L), list(k = 1, reactants = 1L))),
         start = 0, end = 1, tamper = "", msg = "Number of reactions does not equal propensities size"),
    list(model = with_(pop = c(10, -1)), start = 0, end = 1, tamper = "",
         msg = "negative value detected in initial population"),
    # a negative population that no propensity reads is still refused, and
    # it is reported before a negative propensity
    list(model = with_(pop = c(-1, 0), reactions = list(list(k = -1, reactants = 1L))),
         start = 0, end = 1, tamper = "", msg = "negative value detected in initial population"),
    list(model = with_(reactions = list(list(k = -1, reactants = 0L))), start = 0, end = 1, tamper = "",
         msg = "negative propensity detected based on initial population"),
    list(model = base, start = 0, end = 1, tamper = "", msg = NULL)
  )
  classes <- c(dense = "SSA_Direct", sparse = "SSA_Direct", matrix = "SSA_DirectMatrixStoichiometry")
  for (kind in names(classes)) {
    for (case in cases) {
      out <- capture.output(res <- hook("direct_validate", case$model, kind = kind, start = case$start,
                                        end = case$end, tamper = case$tamper))
      if (is.null(case$msg)) {
        expect_true(res$ok)
        expect_identical(out, character(0))
      } else {
        expect_false(res$ok)
        expect_identical(out, paste0("Vexmora ERROR (", classes[[kind]], "::validate): ", case$msg))
      }
    }
  }
})

test_that("a failed validation aborts simulate and simulateSingle with the fatal error", {
  skip_without_hooks()
  for (kind in c("dense", "sparse")) {
    out <- capture.output(expect_error(
      hook("direct_simulate", decay(5), kind = kind, seed = 1, realizations = 2, start = 1, end = 1,
           times = 1, validate = TRUE), fatal_text, fixed = TRUE))
    expect_identical(out, c("Vexmora ERROR (SSA_Direct::validate): startTime not before endTime",
                            "Vexmora ERROR (SSA_Direct::simulate): validate() failed, simulation aborted"))
  }
  out <- capture.output(expect_error(
    hook("direct_single", decay(-3), kind = "dense", seed = 1, start = 0, end = 1, validate = TRUE),
    fatal_text, fixed = TRUE))
  expect_identical(out, c("Vexmora ERROR (SSA_Direct::validate): negative value detected in initial population",
                          "Vexmora ERROR (SSA_Direct::simulateSingle): validate() failed, simulation aborted"))
})

test_that("output times get the state before the event at or after them, then the final state", {
  model <- decay(5)
  single <- hook("direct_single", model, kind = "dense", seed = 17, start = 0, end = 100, validate = TRUE)
  # five firings, then the realization has nothing left to do
  expect_identical(single$time[c(1, 7)], c(0, 100))
  expect_identical(as.vector(single$state), c(5, 4, 3, 2, 1, 0, 0))
  t <- single$time[2:6]
  times <- c(0, t[1], (t[1] + t[2]) / 2, t[2], t[5], t[5] + 1, 50, 100)
  for (kind in c("dense", "sparse")) {
    rec <- hook("direct_simulate", model, kind = kind, seed = 17, realizations = 1, start = 0, end = 100,
                times = times, validate = TRUE)
    expect_identical(rec$interval, 0:7)
    # an output time equal to a firing time gets the state before that firing
    expect_identical(as.vector(rec$state), c(5, 5, 4, 4, 1, 0, 0, 0))
    expect_identical(rec$initializeCalls, 1L)
  }
})

test_that("every realization records every output time once, in order", {
  times <- seq(0, 4, by = 0.5)
  rec <- hook("direct_simulate", mixed_model(), kind = "sparse", seed = 3, realizations = 4, start = 0, end = 4,
              times = times, validate = TRUE)
  expect_identical(rec$realization, rep(0:3, each = length(times)))
  expect_identical(rec$interval, rep(seq_along(times) - 1L, 4))
  expect_true(all(rec$state[rec$interval == 0, ] == matrix(mixed_model()$pop, 4, 4, byrow = TRUE)))
})

test_that("a model that cannot fire records its initial population everywhere", {
  models <- list(
    decay(0),
    list(pop = c(0, 1), stoich = rbind(c(-1, 1), c(0, -2)),
         reactions = list(list(k = 1, reactants = 0L), list(k = 3, reactants = c(1L, 1L)))),
    list(pop = c(7, 2), stoich = matrix(0, 0, 2), reactions = list())
  )
  times <- c(0, 0.25, 1, 3)
  for (model in models) for (kind in c("dense", "sparse")) {
    rec <- hook("direct_simulate", model, kind = kind, seed = 5, realizations = 3, start = 0, end = 3,
                times = times, validate = TRUE)
    expect_identical(rec$interval, rep(0:3, 3))
    expect_identical(rec$state, matrix(model$pop, 12, length(model$pop), byrow = TRUE))
    single <- hook("direct_single", model, kind = kind, seed = 5, start = 0.5, end = 2, validate = TRUE)
    expect_identical(single$time, c(0.5, 2))
    expect_identical(single$state, matrix(model$pop, 2, length(model$pop), byrow = TRUE))
  }
})

test_that("simulateSingle appends start, every step and the end state", {
  model <- mixed_model()
  single <- hook("direct_single", model, kind = "dense", seed = 8, start = 1, end = 3, validate = TRUE)
  n <- length(single$time)
  expect_gt(n, 20)
  expect_identical(single$time[c(1, n)], c(1, 3))
  expect_true(all(diff(single$time[1:(n - 1)]) > 0) && single$time[n - 1] < 3)
  expect_identical(single$state[1, ], model$pop)
  expect_identical(single$state[n, ], single$state[n - 1, ])
  # each step changes the population by exactly one stoichiometry row
  steps <- diff(single$state[1:(n - 1), ])
  matches <- apply(steps, 1, function(d) sum(apply(model$stoich, 1, function(row) all(row == d))))
  expect_true(all(matches == 1))
})

test_that("the first waiting times follow from the seed", {
  k <- 2
  for (seed in c(12345, 3000000000)) {
    x <- mt19937_r(seed, 5)
    u <- x * 2^-32
    # draw 1: waiting time at rate 20; draw 2: selection; draw 3: waiting
    # time at rate 18; draw 4: selection; draw 5: waiting time at rate 16
    expected <- cumsum(c((-1 / 20) * log(1 - u[1]), (-1 / 18) * log(1 - u[3]), (-1 / 16) * log(1 - u[5])))
    single <- hook("direct_single", decay(10, k), kind = "dense", seed = seed, start = 0, end = 1e6,
                   validate = TRUE)
    expect_identical(single$time[2:4], expected)
    times <- c(expected[1], mean(expected[1:2]), expected[2], mean(expected[2:3]))
    rec <- hook("direct_simulate", decay(10, k), kind = "sparse", seed = seed, realizations = 1, start = 0,
                end = 1e6, times = times, validate = TRUE)
    expect_identical(as.vector(rec$state), c(10, 9, 9, 8))
  }
})

test_that("dense rows, sparse rows and the matrix give identical trajectories", {
  model <- mixed_model()
  runs <- lapply(c("dense", "sparse", "matrix"), function(kind)
    hook("direct_steps", model, kind = kind, seed = 99, start = 0, steps = 3000, realizations = 2))
  expect_gt(length(unique(runs[[1]]$reaction)), 3)
  expect_identical(runs[[2]], runs[[1]])
  expect_identical(runs[[3]], runs[[1]])
  # every step adds exactly its reaction's row (the catalyst's stored 0 included)
  run <- runs[[1]]
  before <- rbind(model$pop, run$state[-nrow(run$state), ])
  before[c(TRUE, diff(run$realization) != 0), ] <- rep(model$pop, each = 2)
  expect_identical(run$state - before, model$stoich[run$reaction + 1, ])
  rec <- lapply(c("dense", "sparse"), function(kind)
    hook("direct_simulate", model, kind = kind, seed = 4, realizations = 3, start = 0, end = 5,
         times = 0:5, validate = TRUE))
  expect_identical(rec[[1]], rec[[2]])
})

test_that("the selection after more than 10000 firings recalculates every propensity", {
  # A <-> B with integer propensities: the incremental sum stays exact, so
  # only the periodic recalculation resets the count
  model <- list(pop = c(1000, 1000), stoich = rbind(c(-1, 1), c(1, -1)),
                reactions = list(list(k = 1, reactants = 0L), list(k = 1, reactants = 1L)))
  for (kind in c("dense", "matrix")) {
    run <- hook("direct_steps", model, kind = kind, seed = 2, start = 0, steps = 10003)
    s <- run$stepsAfterSelection
    # selection i follows i - 1 firings
    expect_identical(s[1:10001], as.numeric(0:10000))
    expect_identical(s[10002:10003], c(0, 1))
    expect_identical(run$propensitySum, rowSums(run$state))
  }
})

test_that("a run-off selection that finds nothing left to fire ends the realization", {
  # rates whose incremental sum keeps a positive rounding residue after the
  # last molecule is gone: the search runs off the end, the recalculation
  # finds all propensities zero, nothing is selected and the next waiting
  # time is infinite
  model <- list(pop = c(4, 3), stoich = diag(-1, 2),
                reactions = list(list(k = 1.66, reactants = 0L), list(k = 1.34, reactants = 1L)))
  residue_seen <- FALSE
  for (seed in 1:20) for (kind in c("dense", "matrix")) {
    run <- hook("direct_steps", model, kind = kind, seed = seed, start = 0, steps = 50)
    n <- length(run$time)
    expect_identical(run$state[7, ], c(0, 0))
    expect_true(n %in% 7:8)
    if (n == 8) {
      residue_seen <- TRUE
      expect_identical(run$reaction[8], -1L)
      expect_identical(run$propensitySum[8], 0)
    }
  }
  expect_true(residue_seen)
  rec <- hook("direct_simulate", model, kind = "dense", seed = 1, realizations = 20, start = 0, end = Inf,
              times = c(0, 1e300), validate = TRUE)
  expect_identical(rec$state[rec$interval == 1, ], matrix(0, 20, 2))
})

test_that("the very-small-propensity warning is printed once per solver", {
  warning_of <- function(cls) paste0("Vexmora WARNING (", cls, "::calculateAllPropensities): detected very ",
                                     "small propensity value, biased sampling of small propensity reactions ",
                                     "may occur")
  small <- constant_births(c(1, 1e-11))
  for (kind in c("dense", "sparse")) {
    out <- capture.output(res <- hook("direct_simulate", small, kind = kind, seed = 1, realizations = 5, start = 0,
                               end = 3, times = 0:3, validate = TRUE))
    expect_identical(out, warning_of("SSA_Direct"))
  }
  out <- capture.output(res <- hook("direct_steps", small, kind = "matrix", seed = 1, start = 0, steps = 5,
                             realizations = 5))
  expect_identical(out, warning_of("SSA_DirectMatrixStoichiometry"))
  # a ratio above 2e-10 is not reported
  out <- capture.output(res <- hook("direct_simulate", constant_births(c(1, 1e-9)), kind = "dense", seed = 1,
                             realizations = 2, start = 0, end = 3, times = 0:3, validate = TRUE))
  expect_identical(out, character(0))
})

test_that("waiting times are exponential with rate equal to the propensity sum", {
  x0 <- 20000
  run <- hook("direct_steps", decay(x0, 0.5), kind = "sparse", seed = 21, start = 0, steps = 10000)
  n <- length(run$time)
  expect_identical(as.vector(run$state), x0 - seq_len(n))
  # waiting time i runs at rate 0.5 * (x0 - i + 1); rescaled they are Exp(1)
  z <- diff(c(0, run$time)) * 0.5 * (x0 - seq_len(n) + 1)
  expect_lt(abs(mean(z) - 1), 5 / sqrt(n))
  expect_lt(abs(var(z) - 1), 5 * sqrt(8 / n))
  expect_gt(suppressWarnings(ks.test(z, "pexp"))$p.value, 1e-3)
})

test_that("competing reactions fire in proportion to their propensities", {
  model <- constant_births(c(1, 0, 3, 0.5))
  n <- 30000
  for (kind in c("dense", "matrix")) {
    run <- hook("direct_steps", model, kind = kind, seed = 31, start = 0, steps = n)
    counts <- tabulate(run$reaction + 1, 4)
    expect_identical(counts[2], 0L)
    p <- c(1, 3, 0.5) / 4.5
    expect_true(all(abs(counts[-2] / n - p) < 5 * sqrt(p * (1 - p) / n)))
    expect_identical(as.vector(run$state[n, ]), as.numeric(counts))
  }
})

test_that("decay survival at an output time is binomial", {
  N <- 50
  times <- c(0, 0.7, 1.5)
  n <- 4000
  for (kind in c("dense", "sparse")) {
    rec <- hook("direct_simulate", decay(N), kind = kind, seed = 77, realizations = n, start = 0, end = 1.5,
                times = times, validate = TRUE)
    for (i in 2:3) {
      x <- rec$state[rec$interval == i - 1, 1]
      p <- exp(-times[i]); v <- N * p * (1 - p)
      mu4 <- v * (1 + 3 * (N - 2) * p * (1 - p))
      expect_lt(abs(mean(x) - N * p), 5 * sqrt(v / n))
      expect_lt(abs(var(x) - v), 5 * sqrt((mu4 - v^2) / n))
    }
  }
})
