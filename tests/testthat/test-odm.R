# The optimized direct method: presimulation, reordering, then the direct loop.

reaction <- function(k, ...) list(k = k, reactants = as.integer(c(...)))
run <- function(hook, model, realizations, times, seed = 1, sparse = FALSE, moments = FALSE, start = 0,
                end = max(times), validate = TRUE) {
  vx_hook(hook, population = model$population, stoichiometry = model$stoichiometry,
          reactions = model$reactions, graph = model$graph, sparse = sparse, seed = seed,
          realizations = realizations, start = start, end = end, times = times, validate = validate,
          moments = moments)
}
expect_moments <- function(got, mean, var, n, z = 5, label = "") {
  expect_true(all(abs(got$mean - mean) <= z * sqrt(var / n) + 1e-12), label = paste(label, "mean"))
  se_var <- sqrt(2 * var^2 / (n - 1) + var / n)
  expect_true(all(abs(got$var - var) <= z * se_var + 1e-12), label = paste(label, "variance"))
}

decay <- list(population = 50, stoichiometry = matrix(-1, 1, 1), reactions = list(reaction(1.3, 0)))
# A -> B at rate 5, A -> C at rate 1: the first channel fires far more often
branching <- list(population = c(100, 0, 0), stoichiometry = rbind(c(-1, 1, 0), c(-1, 0, 1)),
                  reactions = list(reaction(5, 0), reaction(1, 0)))

test_that("the presimulation is one unrecorded direct realization from the solver's own generator", {
  # with the order unchanged, realization i of the optimized method is
  # realization i + 1 of the direct method with the same seed
  times <- c(0, 0.1, 0.3, 0.6, 1, 2)
  for (model in list(decay, branching)) {
    for (sparse in c(FALSE, TRUE)) {
      odm <- run("odm_simulate", model, 8, times, seed = 21, sparse = sparse)
      expect_identical(odm$reordering$reactionIndex, seq_along(model$reactions) - 1L)
      direct <- run("odm_direct", model, 9, times, seed = 21, sparse = sparse)
      later <- direct$realization >= 1
      expect_identical(odm$state, direct$state[later, , drop = FALSE])
      expect_identical(odm$realization, direct$realization[later] - 1L)
      expect_identical(odm$interval, direct$interval[later])
    }
  }
})

test_that("reordering renumbers rows, functors and dependency lists consistently", {
  # species A, B, C, D; reaction 3 can never fire (D stays 0)
  stoichiometry <- rbind(c(-1, 1, 0, 0), c(0, -1, 1, 0), c(1, 0, 0, 0), c(1, 0, 0, -1), c(0, 0, -1, 0))
  rates <- c(0.01, 1, 20, 1, 0.5)
  graph <- list(c(0L, 1L), c(1L, 4L), 0L, c(0L, 3L), 4L)
  model <- list(population = c(100, 0, 0, 0), stoichiometry = stoichiometry, graph = graph,
                reactions = list(reaction(rates[1], 0), reaction(rates[2], 1), reaction(rates[3]),
                                 reaction(rates[4], 3), reaction(rates[5], 2)))
  for (sparse in c(FALSE, TRUE)) {
    r <- run("odm_simulate", model, 1, 20, seed = 5, sparse = sparse)$reordering
    old <- r$reactionIndex + 1
    expect_setequal(old, 1:5)
    expect_false(identical(old, 1:5))
    expect_true(all(diff(r$fireCount) <= 0))
    # the reaction that never fired comes after every one that did
    expect_identical(r$fireCount[old == 4], 0L)
    expect_true(all(r$fireCount[old != 4] > 0))
    expect_identical(r$reorderedIndex[old], 0:4)
    expect_identical(r$stoichiometry, stoichiometry[old, ])
    expect_identical(r$rates, rates[old])
    # every list names the same reactions, in the new numbering, in its order
    expect_identical(r$graph, lapply(old, function(o) r$reorderedIndex[graph[[o]] + 1]))
  }
})

test_that("optimized direct runs reproduce analytic means and variances", {
  n <- 2000
  for (sparse in c(FALSE, TRUE)) {
    times <- c(0, 0.25, 0.5, 1, 2, 8)
    p <- exp(-1.3 * times)
    got <- run("odm_simulate", decay, n, times, seed = 31, sparse = sparse, moments = TRUE)
    expect_moments(got, 50 * p, 50 * p * (1 - p), n, label = "decay")

    times <- c(1, 5, 10, 20, 60)
    m <- (2 / 0.05) * (1 - exp(-0.05 * times))
    model <- list(population = 0, stoichiometry = matrix(c(1, -1), 2, 1),
                  reactions = list(reaction(2), reaction(0.05, 0)))
    got <- run("odm_simulate", model, n, times, seed = 32, sparse = sparse, moments = TRUE)
    expect_moments(got, m, m, n, label = "immigration-death")

    times <- c(0.1, 0.25, 0.5, 1, 10)
    q <- 0.75 + 0.25 * exp(-4 * times)
    model <- list(population = c(40, 0), stoichiometry = rbind(c(-1, 1), c(1, -1)),
                  reactions = list(reaction(1, 0), reaction(3, 1)))
    got <- run("odm_simulate", model, n, times, seed = 33, sparse = sparse, moments = TRUE)
    expect_moments(got, cbind(40 * q, 40 * (1 - q)), 40 * q * (1 - q), n, label = "isomerisation")

    # the slow channel first: reordering swaps the two reactions, and each
    # molecule still ends as B or C in the ratio 1 : 5
    swapped <- branching
    swapped$reactions <- rev(branching$reactions)
    times <- c(0.05, 0.1, 0.2, 0.5, 2)
    a <- exp(-6 * times)
    frac <- cbind(a, (1 - a) / 6, 5 * (1 - a) / 6)
    got <- run("odm_simulate", swapped, n, times, seed = 34, sparse = sparse, moments = TRUE)
    expect_moments(got, 100 * frac, 100 * frac * (1 - frac), n, label = "branching")
  }
})

test_that("a model where nothing can fire presimulates nothing and records its initial state", {
  model <- list(population = c(0, 7), stoichiometry = rbind(c(-1, 1)), reactions = list(reaction(1, 0)))
  got <- run("odm_simulate", model, 3, c(1, 2))
  expect_identical(got$reordering$fireCount, 0L)
  expect_identical(got$state, matrix(c(0, 7), 6, 2, byrow = TRUE))
})

test_that("a model that fails validation is refused before the presimulation", {
  fatal <- "Fatal error encountered, terminating Vexmora2R"
  aborted <- "Vexmora ERROR (SSA_Direct::simulate): validate() failed, simulation aborted"
  cases <- list(
    list(model = decay, start = 2, end = 1, msg = "Vexmora ERROR (SSA_Direct::validate): startTime not before endTime"),
    # two stoichiometry rows but one functor: the presimulation would read past the functors
    list(model = list(population = 5, stoichiometry = matrix(c(-1, 1), 2, 1), reactions = list(reaction(1, 0)),
                      graph = list(0L, 0L)),
         start = 0, end = 1,
         msg = "Vexmora ERROR (SSA_Direct::validate): Number of reactions does not equal propensities size"))
  for (case in cases) {
    out <- capture.output(
      err <- tryCatch(run("odm_simulate", case$model, 1, case$end, start = case$start, end = case$end),
                      error = conditionMessage))
    expect_identical(out, c(case$msg, aborted))
    expect_identical(err, fatal)
  }
})
