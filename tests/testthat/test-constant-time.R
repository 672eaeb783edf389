# Propensity groups (composition-rejection) and the constant-time solver.

fatal_groups <- "Fatal error occurred, terminating Vexmora2R"
fatal_solver <- "Fatal error encountered, terminating Vexmora2R"

collection <- function(build, updates = NULL, n = length(build), seed = 1, selections = 0) {
  if (!is.null(updates)) updates <- matrix(unlist(updates), ncol = 3, byrow = TRUE)
  vx_hook("ct_collection", n = n, build = build, updates = updates, seed = seed, selections = selections)
}
exps <- function(state) vapply(state$groups, `[[`, 0L, "exponent")
sums <- function(state) vapply(state$groups, `[[`, 0, "sum")
members <- function(state) lapply(state$groups, `[[`, "reactions")

# Reference selection, step for step on the returned group state, drawing
# unit uniforms from `u` in order.  Returns the selections and the count of
# uniforms used.
reference_select <- function(state, u, n) {
  groups <- state$groups
  total <- state$propensitySum
  used <- 0
  draw <- function() { used <<- used + 1; u[used] }
  recalc <- function() Reduce(`+`, vapply(groups, `[[`, 0, "sum"), 0)
  pick <- function() {
    if (total == 0) total <<- recalc()
    repeat {
      if (total == 0) return(-1L)
      repeat { r <- total * draw(); if (r != 0) break }
      if (!(r > 0)) return(-1L)
      cumulative <- 0
      for (g in seq_along(groups)) {
        cumulative <- cumulative + groups[[g]]$sum
        if (r <= cumulative) {
          grp <- groups[[g]]
          m <- length(grp$reactions)
          if (m == 1) return(grp$reactions)
          repeat {
            candidate <- floor(m * draw()) + 1
            if (draw() * grp$upper <= grp$propensities[candidate]) return(grp$reactions[candidate])
          }
        }
      }
      total <<- recalc()
    }
  }
  selected <- vapply(seq_len(n), function(i) pick(), 0L)
  list(selected = selected, used = used)
}

test_that("group exponents are ceil(log2 p), exact at and next to powers of two", {
  cases <- rbind(
    c(1, 0), c(2, 1), c(2.0000001, 2), c(3, 2), c(4, 2), c(5, 3), c(0.75, 0), c(0.5, -1), c(0.3, -1),
    c(0.25, -2), c(1024, 10), c(1000, 10),
    # one ulp above a large or small power of two belongs to the next group
    c(2^40 * (1 + 2^-52), 41), c(2^-40 * (1 + 2^-52), -39), c(2^40 * (1 - 2^-53), 40),
    # the extremes of the doubles
    c(2^-1074, -1074), c(2^1023, 1023), c(.Machine$double.xmax, 1024))
  expect_identical(vx_hook("ct_exponent", p = cases[, 1]), as.integer(cases[, 2]))
  # values that belong to no group get exponents outside every group's range
  expect_identical(vx_hook("ct_exponent", p = c(0, -3, NaN, Inf)), c(NA, NA, NA, 1025L))
})

test_that("build sorts positive propensities into a contiguous range of groups", {
  s <- collection(c(0, 8, 0.3))
  expect_identical(exps(s), 3:-1)
  expect_identical(s$max, 3L)
  expect_identical(s$min, -1L)
  expect_identical(members(s), list(1L, integer(0), integer(0), integer(0), 2L))
  expect_identical(sums(s), c(8, 0, 0, 0, 0.3))
  expect_identical(s$withinGroupIndex, c(-1L, 0L, 0L))
  expect_identical(s$propensitySum, 0.3 + 8)
  expect_identical(vapply(s$groups, `[[`, 0, "upper"), 2^(3:-1))
  expect_identical(vapply(s$groups, `[[`, 0, "lower"), 2^(2:-2))

  s <- collection(c(5, 6, 7, 1.5))
  expect_identical(members(s), list(0:2, integer(0), 3L))
  expect_identical(s$groups[[1]]$propensities, c(5, 6, 7))
  expect_identical(s$withinGroupIndex, c(0L, 1L, 2L, 0L))
  expect_identical(sums(s), c((5 + 6) + 7, 0, 1.5))
})

test_that("updates stay in place, move between groups and grow the range at both ends", {
  steps <- list(c(0, 3, 4), c(0, 4, 5), c(1, 1, 0.2), c(1, 0.2, 0), c(1, 0, 1))
  # state after each prefix of the updates, built from {3, 1}
  after <- lapply(0:5, function(k) collection(c(3, 1), if (k > 0) steps[seq_len(k)]))
  expect_identical(exps(after[[1]]), 2:0)
  # 3 -> 4 is updated in place
  expect_identical(exps(after[[2]]), 2:0)
  expect_identical(after[[2]]$groups[[1]]$propensities, 4)
  expect_identical(sums(after[[2]]), c((4 - 3) + 3, 0, 1))
  # 4 -> 5 adds group 3 at the front; the old group stays, empty, sum exactly 0
  expect_identical(exps(after[[3]]), 3:0)
  expect_identical(members(after[[3]]), list(0L, integer(0), integer(0), 1L))
  expect_identical(sums(after[[3]]), c(5, 0, 0, 1))
  # 1 -> 0.2 appends groups -1 and -2 at the back
  expect_identical(exps(after[[4]]), 3:-2)
  expect_identical(members(after[[4]]), list(0L, integer(0), integer(0), integer(0), integer(0), 1L))
  expect_identical(after[[4]]$withinGroupIndex, c(0L, 0L))
  # dropping to 0 leaves every group; groups are never removed
  expect_identical(exps(after[[5]]), 3:-2)
  expect_identical(after[[5]]$withinGroupIndex, c(0L, -1L))
  expect_identical(sums(after[[5]]), c(5, 0, 0, 0, 0, 0))
  # coming back from 0 inserts without any removal
  expect_identical(members(after[[6]])[[4]], 1L)
  # the total follows every change incrementally: (new - old) + total
  total <- 1 + 3
  for (k in seq_along(steps)) {
    total <- (steps[[k]][3] - steps[[k]][2]) + total
    expect_identical(after[[k + 1]]$propensitySum, total)
  }
})

test_that("removal moves the last member into the gap and keeps positions right", {
  build <- c(5, 6, 7)
  s <- collection(build, list(c(0, 5, 0)))
  expect_identical(members(s), list(c(2L, 1L)))
  expect_identical(s$groups[[1]]$propensities, c(7, 6))
  expect_identical(s$withinGroupIndex, c(-1L, 1L, 0L))
  expect_identical(sums(s), ((5 + 6) + 7) - 5)
  # removing the last member, then the only one
  s <- collection(build, list(c(0, 5, 0), c(1, 6, 0)))
  expect_identical(s$withinGroupIndex, c(-1L, -1L, 0L))
  s <- collection(build, list(c(0, 5, 0), c(1, 6, 0), c(2, 7, 0)))
  expect_identical(s$withinGroupIndex, c(-1L, -1L, -1L))
  expect_identical(sums(s), 0)
  expect_identical(s$propensitySum, 0)
  # a moved member can itself be updated and moved at its new position
  s <- collection(build, list(c(0, 5, 0), c(2, 7, 7.5), c(2, 7.5, 2)))
  expect_identical(members(s), list(1L, integer(0), 2L))
  expect_identical(s$withinGroupIndex, c(-1L, 0L, 0L))
  expect_identical(sums(s), c(((7.5 - 7) + (((5 + 6) + 7) - 5)) - 7.5, 0, 2))
})

test_that("selection follows the exact draw order of composition and rejection", {
  fixtures <- list(
    mixed = list(build = c(0.3, 5, 6, 0, 1.5, 7.9, 0.26, 3, 5.5)),
    # one member per group: no rejection draws
    singles = list(build = c(1, 0.1, 40)),
    # the kept total (2^60 + 512 - 2^60) exceeds the group sums (350): draws
    # that run off the end recompute the total and draw again
    runoff = list(build = c(2^60, 200, 150), updates = list(c(0, 2^60, 0))))
  raw <- mt19937_r(77, 3000)
  for (name in names(fixtures)) {
    f <- fixtures[[name]]
    n <- 300
    before <- collection(f$build, f$updates)
    got <- collection(f$build, f$updates, seed = 77, selections = n)
    ref <- reference_select(before, raw * 2^-32, n)
    expect_identical(got$selected, ref$selected, label = name)
    # the generator has consumed exactly the reference's draws
    expect_identical(got$nextRaw, raw[ref$used + 1], label = name)
  }
  runoff <- collection(c(2^60, 200, 150), list(c(0, 2^60, 0)), seed = 77, selections = 300)
  expect_identical(runoff$propensitySum, 350)
})

test_that("selection frequencies are proportional to the propensities", {
  p <- c(0.3, 5, 6, 0, 1.5, 7.9, 0.26, 3, 5.5, 2^-12, 4)
  n <- 200000
  got <- collection(p, seed = 2024, selections = n)$selected
  counts <- tabulate(got + 1, length(p))
  pi <- p / sum(p)
  expect_true(all(abs(counts - n * pi) <= 5 * sqrt(n * pi * (1 - pi)) + 1e-9))
  expect_identical(counts[4], 0L)
})

test_that("selection with nothing left to select returns -1 and never spins", {
  # every group empty and the total exactly 0: no draw at all
  s <- collection(c(5, 6, 7), list(c(0, 5, 0), c(1, 6, 0), c(2, 7, 0)), seed = 5, selections = 3)
  expect_identical(s$selected, rep(-1L, 3))
  expect_identical(s$nextRaw, mt19937_r(5, 1))
  # every group empty but a rounding residue 2^-54 left in the total: one draw,
  # the search runs off the end, the recomputed total is 0
  s <- collection(c(1, 0.75 * 2^-52), list(c(0, 1, 0), c(1, 0.75 * 2^-52, 0)), seed = 5, selections = 2)
  expect_identical(s$selected, c(-1L, -1L))
  expect_identical(s$propensitySum, 0)
  expect_identical(s$nextRaw, mt19937_r(5, 2)[2])
  # a negative total selects nothing
  s <- collection(c(1, 2^-60), list(c(0, 1, 0), c(1, 2^-60, 0)), seed = 5, selections = 1)
  expect_lt(s$propensitySum, 0)
  expect_identical(s$selected, -1L)
})

test_that("a collection that was never built grows its first group from an update", {
  s <- collection(NULL, list(c(1, 0, 5), c(0, 0, 0.3)), n = 2)
  expect_identical(exps(s), 3:-1)
  expect_identical(s$withinGroupIndex, c(0L, 0L))
  expect_identical(s$propensitySum, 5.3)
})

test_that("fatal group errors print their message and raise the groups' fatal text", {
  cases <- list(
    list(n = 0, build = NULL, updates = NULL,
         msg = "Vexmora ERROR (ConstantTimeGroupCollection): must have at least one reaction. Terminating.\n"),
    list(n = 3, build = c(0, 0, 0), updates = NULL,
         msg = "Vexmora ERROR (ConstantTimeGroupCollection::build): All propensities are zero\n"),
    list(n = 2, build = numeric(0), updates = NULL,
         msg = "Vexmora ERROR (ConstantTimeGroupCollection::build): All propensities are zero\n"),
    list(n = 2, build = c(1, Inf), updates = NULL,
         msg = "Vexmora ERROR (ConstantTimeGroupCollection::build): propensity of reaction 1 is not finite\n"),
    list(n = 2, build = c(NaN, 1), updates = NULL,
         msg = "Vexmora ERROR (ConstantTimeGroupCollection::build): propensity of reaction 0 is not finite\n"),
    list(n = 2, build = c(1, 2), updates = matrix(c(1, 2, Inf), 1),
         msg = "Vexmora ERROR (ConstantTimeGroupCollection::update): propensity of reaction 1 is not finite\n"),
    list(n = 2, build = c(1, 2), updates = matrix(c(0, 1, NaN), 1),
         msg = "Vexmora ERROR (ConstantTimeGroupCollection::update): propensity of reaction 0 is not finite\n"))
  for (case in cases) {
    out <- capture.output(
      err <- tryCatch(vx_hook("ct_collection", n = case$n, build = case$build, updates = case$updates,
                              seed = 1, selections = 0),
                      error = function(e) conditionMessage(e)))
    expect_identical(paste0(paste(out, collapse = "\n"), "\n"), case$msg)
    expect_identical(err, fatal_groups)
  }
})

# ---- the solver ------------------------------------------------------------

ct_run <- function(model, realizations, times, seed = 1, sparse = FALSE, moments = TRUE, start = 0,
                   end = max(times), validate = TRUE, hook = "ct_simulate") {
  vx_hook(hook, population = model$population, stoichiometry = model$stoichiometry,
          reactions = model$reactions, graph = model$graph, sparse = sparse, seed = seed,
          realizations = realizations, start = start, end = end, times = times, validate = validate,
          moments = moments)
}
reaction <- function(k, ...) list(k = k, reactants = as.integer(c(...)))
decay <- list(population = 50, stoichiometry = matrix(-1, 1, 1), reactions = list(reaction(1.3, 0)))
immigration_death <- list(population = 0, stoichiometry = matrix(c(1, -1), 2, 1),
                          reactions = list(reaction(2), reaction(0.05, 0)))
isomerisation <- list(population = c(40, 0), stoichiometry = rbind(c(-1, 1), c(1, -1)),
                      reactions = list(reaction(1, 0), reaction(3, 1)))

# |estimate - truth| within z standard errors, for mean and variance
expect_moments <- function(got, mean, var, n, z = 5, label = "") {
  se_mean <- sqrt(var / n)
  expect_true(all(abs(got$mean - mean) <= z * se_mean + 1e-12), label = paste(label, "mean"))
  # standard error of a sample variance, with the kurtosis estimated from the
  # truth where it is known (a normal approximation is too narrow for small counts)
  se_var <- sqrt(2 * var^2 / (n - 1) + var / n)
  expect_true(all(abs(got$var - var) <= z * se_var + 1e-12), label = paste(label, "variance"))
}

test_that("constant-time runs reproduce analytic means and variances", {
  n <- 2000
  for (sparse in c(FALSE, TRUE)) {
    times <- c(0, 0.25, 0.5, 1, 2, 8)
    p <- exp(-1.3 * times)
    got <- ct_run(decay, n, times, seed = 11, sparse = sparse)
    expect_moments(got, 50 * p, 50 * p * (1 - p), n, label = "decay")
    expect_identical(got$count, rep(as.integer(n), length(times)))

    times <- c(1, 5, 10, 20, 60)
    m <- (2 / 0.05) * (1 - exp(-0.05 * times))
    got <- ct_run(immigration_death, n, times, seed = 12, sparse = sparse)
    expect_moments(got, m, m, n, label = "immigration-death")

    # each molecule is independently A with probability q(t)
    times <- c(0.1, 0.25, 0.5, 1, 10)
    q <- 0.75 + 0.25 * exp(-4 * times)
    got <- ct_run(isomerisation, n, times, seed = 13, sparse = sparse)
    expect_moments(got, cbind(40 * q, 40 * (1 - q)), 40 * q * (1 - q), n, label = "isomerisation")
  }
})

test_that("dense and sparse rows give the same trajectories", {
  times <- seq(0.5, 5, by = 0.5)
  dense <- ct_run(isomerisation, 20, times, seed = 3, moments = FALSE)
  sparse <- ct_run(isomerisation, 20, times, seed = 3, moments = FALSE, sparse = TRUE)
  expect_identical(dense, sparse)
  # every realization records every output time once, in order
  expect_identical(dense$realization, rep(0:19, each = 10))
  expect_identical(dense$interval, rep(0:9, 20))
  expect_identical(dense$initializeCalls, 1L)
  expect_true(all(rowSums(dense$state) == 40))
})

test_that("a decay that runs out records its final state at every later output time", {
  got <- ct_run(list(population = 3, stoichiometry = matrix(-1, 1, 1), reactions = list(reaction(10, 0))),
                5, c(0, 50, 100), moments = FALSE)
  expect_identical(got$state[, 1], rep(c(3, 0, 0), 5))
})

test_that("a total cancelled to exactly 0 is recomputed before the realization is ended", {
  # the kept total 2^60 absorbs B's propensity 1; when A fires it drops to
  # exactly 0 while B can still decay
  model <- list(population = c(1, 1), stoichiometry = rbind(c(-1, 0), c(0, -1)),
                reactions = list(reaction(2^60, 0), reaction(1, 1)))
  got <- ct_run(model, 50, 100, moments = FALSE)
  expect_identical(got$state, matrix(0, 50, 2))
})

test_that("every realization starts from the groups as built, however far they grew", {
  got <- ct_run(immigration_death, 1, c(100, 500), hook = "ct_restore", moments = FALSE)
  expect_identical(vapply(got$built$groups, `[[`, 0L, "exponent"), 1L)
  grown <- vapply(got$after$groups, `[[`, 0L, "exponent")
  expect_gt(max(grown), 1L)
  expect_lt(min(grown), 1L)
  expect_identical(got$restored, got$built)
})

test_that("runs of every propensity form, with catalysts, keep their exact results", {
  # means and the first trajectory of a fixed seed, as this method has always
  # produced them: a change of the groups' layout, of the event data or of
  # the propensity arithmetic would change these figures
  forms <- host_model(character(0), c(A = "30", B = "10", C = "5"),
    list(list("source", "5", NULL, c(A = 1)),
         list("conversion", "0.3", c(A = 1), c(B = 1)),
         list("binding", "0.01", c(A = 1, B = 1), c(C = 1)),
         list("three", "1e-4", c(A = 1, B = 1, C = 1), c(C = 2)),
         list("dimer", "0.002", c(A = 2), c(B = 1)),
         list("dimer_catalysed", "1e-4", c(A = 2, B = 1), c(A = 1, B = 1, C = 1)),
         list("trimer", "1e-5", c(C = 3), c(A = 1)),
         list("c_decay", "0.1", c(C = 1), NULL),
         list("b_decay", "0.05", c(B = 1), NULL),
         list("catalysis", "0.02", c(A = 1, C = 1), c(A = 1, B = 1))))
  means <- c("time\tA\tB\tC\t", "0\t30\t10\t5\t", "5\t10.266667\t24.433333\t8.5\t",
             "10\t7.2666667\t26.233333\t10.033333\t", "15\t8.6666667\t27.733333\t10\t",
             "20\t7.3666667\t29.966667\t10.5\t")
  first <- c("time\tA\tB\tC\t", "0\t30\t10\t5\t", "5\t11\t25\t8\t", "10\t4\t36\t9\t",
             "15\t8\t32\t11\t", "20\t3\t27\t17\t")
  for (sparse in c(FALSE, TRUE)) {
    dir <- fresh_output_dir()
    capture.output(run_forced("constant", sparse, forms, dir, endTime = 20, realizations = 30L, intervals = 4L,
                              seed = 31, keepTrajectories = TRUE))
    expect_identical(readLines(file.path(dir, "stats/means.txt")), means, label = paste("means, sparse", sparse))
    expect_identical(readLines(file.path(dir, "trajectories/trajectory0.txt")), first,
                     label = paste("trajectory, sparse", sparse))
  }
})

test_that("thousands of reactions over many powers of two fire at their analytic rates", {
  # 2048 independent decays S_i -> 0 with rates 2^-10 .. 2^10, four molecules
  # each: the propensities start in 23 groups, move down group by group and
  # leave them, so groups empty out while others stay busy
  R <- 2048
  k <- 2^seq(-10, 10, length.out = R)
  model <- list(population = rep(4, R),
                stoichiometry = list(reaction = 0:(R - 1), species = 0:(R - 1), value = rep(-1, R),
                                     dim = c(R, R)),
                reactions = lapply(seq_len(R), function(i) reaction(k[i], i - 1)),
                graph = as.list(0:(R - 1)))
  times <- 2^c(-6, -3, 0, 3, 6)
  n <- 300
  got <- ct_run(model, n, times, seed = 99, sparse = TRUE)
  p <- exp(-outer(times, k))
  # pool the species into 32 classes of neighbouring rates
  class <- rep(seq_len(32), each = R / 32)
  for (t in seq_along(times)) {
    observed <- tapply(got$mean[t, ], class, sum)
    expected <- tapply(4 * p[t, ], class, sum)
    se <- sqrt(tapply(4 * p[t, ] * (1 - p[t, ]), class, sum) / n)
    ok <- abs(observed - expected) <= 5 * se + 1e-12
    expect_true(all(ok), label = paste("output time", times[t]))
  }
})

# diffusion on a ring: X_i -> X_(i+1) and X_i -> X_(i-1) at rates k
ring <- function(sites, x0 = 10, k = rep(1, 2 * sites)) {
  i <- seq_len(sites) - 1L
  src <- c(i, i)
  dst <- c((i + 1L) %% sites, (i - 1L) %% sites)
  list(population = rep(x0, sites),
       stoichiometry = list(reaction = rep(seq_len(2 * sites) - 1L, 2), species = c(src, dst),
                            value = c(rep(-1, 2 * sites), rep(1, 2 * sites)), dim = c(2 * sites, sites)),
       reactions = lapply(seq_along(src), function(j) reaction(k[j], src[j])),
       graph = lapply(seq_along(src), function(j) sort(unique(c(src[j], src[j] + sites, dst[j], dst[j] + sites)))))
}

test_that("anticipating the next selection and the records' order change no draw and no result", {
  # the look ahead reads the coming draws of either generator without
  # taking them, and the records may be stored in an order of their own;
  # the selections, their order and the states must be the same with both
  # as without, also where groups empty out and grow
  R <- 512
  decays <- list(population = rep(4, R),
                 stoichiometry = list(reaction = 0:(R - 1), species = 0:(R - 1), value = rep(-1, R), dim = c(R, R)),
                 reactions = lapply(seq_len(R), function(i) reaction(2^(20 * (i - 1) / (R - 1) - 10), i - 1)),
                 graph = as.list(0:(R - 1)))
  # the ring and a second path from site 0 to site 1 whose dependency list
  # names every reaction (a list may name more than the reactions that
  # change): its block does not fit in a cache line, so the reactions'
  # blocks are found through their offsets
  wide <- ring(60, k = 2^seq(-3, 3, length.out = 120))
  wide$stoichiometry$reaction <- c(wide$stoichiometry$reaction, 120L, 120L)
  wide$stoichiometry$species <- c(wide$stoichiometry$species, 0L, 1L)
  wide$stoichiometry$value <- c(wide$stoichiometry$value, -1, 1)
  wide$stoichiometry$dim <- c(121, 60)
  wide$reactions[[121]] <- reaction(1.5, 0)
  touches0 <- vapply(wide$graph, function(g) 0 %in% g, logical(1))
  wide$graph[touches0] <- lapply(wide$graph[touches0], function(g) c(g, 120))
  wide$graph[[121]] <- 0:120
  models <- list(ring = list(model = ring(60, k = 2^seq(-3, 3, length.out = 120)), times = c(0.5, 2, 5)),
                 decays = list(model = decays, times = 2^c(-6, 0, 6)),
                 wide = list(model = wide, times = c(0.5, 2, 5)))
  for (random in c("mt19937", "stream")) {
    for (name in names(models)) {
      m <- models[[name]]
      label <- paste(name, random)
      run <- function(anticipate, local) {
        vx_hook("ct_simulate", population = m$model$population, stoichiometry = m$model$stoichiometry,
                reactions = m$model$reactions, graph = m$model$graph, sparse = TRUE, seed = 21,
                realizations = 4, start = 0, end = max(m$times), times = m$times, validate = TRUE,
                moments = FALSE, anticipate = anticipate, local = local, random = random)
      }
      plain <- run(FALSE, FALSE)
      for (variant in list(c(TRUE, FALSE), c(FALSE, TRUE), c(TRUE, TRUE))) {
        ahead <- run(variant[1], variant[2])
        vlabel <- paste(label, "anticipate", variant[1], "local", variant[2])
        expect_identical(c(ahead$anticipated, ahead$local), variant, label = vlabel)
        ahead$anticipated <- ahead$local <- NULL
        expect_identical(ahead, plain[setdiff(names(plain), c("anticipated", "local"))], label = vlabel)
      }
      # the states moved: the comparison is not of runs that did nothing
      expect_false(identical(plain$state[1, ], plain$state[nrow(plain$state), ]), label = label)
    }
    # the solver anticipates by itself once its data outgrows a core's cache
    for (sites in c(100, 6000)) {
      m <- ring(sites)
      got <- vx_hook("ct_simulate", population = m$population, stoichiometry = m$stoichiometry,
                     reactions = m$reactions, graph = m$graph, sparse = TRUE, seed = 1, realizations = 1,
                     start = 0, end = 1e-4, times = 1e-4, validate = TRUE, moments = TRUE, random = random)
      expect_identical(c(got$anticipated, got$local), rep(sites > 100, 2), label = paste(sites, "sites", random))
    }
  }
})

test_that("construction fails when no reaction can fire, or there is no reaction", {
  cases <- list(
    list(model = list(population = c(0, 5), stoichiometry = rbind(c(-1, 1)), reactions = list(reaction(1, 0))),
         msg = "Vexmora ERROR (ConstantTimeGroupCollection::build): All propensities are zero\n"),
    list(model = list(population = 5, stoichiometry = matrix(0, 0, 1), reactions = list()),
         msg = "Vexmora ERROR (ConstantTimeGroupCollection): must have at least one reaction. Terminating.\n"),
    # 0.5 k x (x - 1) overflows: an infinite propensity cannot be grouped
    list(model = list(population = 1e200, stoichiometry = matrix(-1, 1, 1), reactions = list(reaction(1, 0, 0))),
         msg = "Vexmora ERROR (ConstantTimeGroupCollection::build): propensity of reaction 0 is not finite\n"))
  for (case in cases) {
    out <- capture.output(err <- tryCatch(ct_run(case$model, 1, 1), error = conditionMessage))
    expect_identical(paste0(paste(out, collapse = "\n"), "\n"), case$msg)
    expect_identical(err, fatal_groups)
  }
})

test_that("a propensity that overflows in an update is named by the reaction's index in the model", {
  # Z is species 0, X species 1; reaction 0 turns the one X into a fourth
  # Z, which takes reaction 1's (k / 6) Z (Z - 1) (Z - 2) from 5e307 to
  # 2e308; reaction 1 changes nothing.  Stored in the local order,
  # reaction 1 (which reads species 0) has record 0.
  model <- list(population = c(3, 1), stoichiometry = rbind(c(1, -1), c(0, 0)),
                reactions = list(reaction(1e307, 1), reaction(5e307, 0, 0, 0)),
                graph = list(c(0L, 1L), integer(0)))
  for (local in c(FALSE, TRUE)) {
    out <- capture.output(err <- tryCatch(
      vx_hook("ct_simulate", population = model$population, stoichiometry = model$stoichiometry,
              reactions = model$reactions, graph = model$graph, sparse = FALSE, seed = 3, realizations = 1,
              start = 0, end = 1, times = 1, validate = TRUE, moments = TRUE, local = local),
      error = conditionMessage))
    expect_identical(out, "Vexmora ERROR (ConstantTimeGroupCollection::update): propensity of reaction 1 is not finite",
                     label = paste("local", local))
    expect_identical(err, fatal_groups, label = paste("local", local))
  }
})

test_that("a failed validation names the direct method's check, then the solver", {
  two <- rbind(c(-1, 0), c(0, -1))
  cases <- list(
    list(model = decay, start = 1, end = 1,
         msg = "Vexmora ERROR (SSA_Direct::validate): startTime not before endTime"),
    list(model = list(population = c(-1, 5), stoichiometry = two, reactions = list(reaction(1, 0), reaction(1, 1))),
         start = 0, end = 1, msg = "Vexmora ERROR (SSA_Direct::validate): negative value detected in initial population"),
    list(model = list(population = c(1, 5), stoichiometry = two, reactions = list(reaction(-1, 0), reaction(1, 1))),
         start = 0, end = 1,
         msg = "Vexmora ERROR (SSA_Direct::validate): negative propensity detected based on initial population"))
  for (case in cases) {
    out <- capture.output(
      err <- tryCatch(ct_run(case$model, 1, case$end, start = case$start, end = case$end), error = conditionMessage))
    expect_identical(out, c(case$msg, "Vexmora ERROR (SSA_ConstantTime::simulate): validate() failed, simulation aborted"))
    expect_identical(err, fatal_solver)
  }
})
