test_that("the seven mass-action forms give the number of reactant combinations times k", {
  cases <- list(
    # reactants (0-based), population, expected value, form
    list(integer(0), c(5), 2.5, "propensity0"),
    list(0L, c(7), 2 * 7, "propensity1"),
    list(c(0L, 1L), c(3, 4), 2 * 3 * 4, "propensity2"),
    list(c(0L, 1L, 2L), c(2, 3, 5), 2 * 2 * 3 * 5, "propensity3"),
    list(c(0L, 0L), c(2), 2, "propensity11"),
    list(c(0L, 0L), c(1), 0, "propensity11"),
    list(c(0L, 0L), c(0), 0, "propensity11"),
    list(c(0L, 0L), c(10), 0.5 * 2 * 10 * 9, "propensity11"),
    list(c(0L, 0L, 0L), c(3), 2, "propensity111"),
    list(c(0L, 0L, 0L), c(2), 0, "propensity111"),
    list(c(0L, 0L, 0L), c(6), 2 / 6 * 6 * 5 * 4, "propensity111"),
    list(c(0L, 0L, 1L), c(1, 50), 0, "propensity21"),
    list(c(0L, 0L, 1L), c(4, 3), 0.5 * 2 * 4 * 3 * 3, "propensity21"),
    list(c(0L, 1L), c(-2, 3), 2 * -2 * 3, "propensity2")
  )
  for (case in cases) {
    got <- vx_hook("propensity", k = 2, reactants = case[[1]], population = case[[2]])
    if (length(case[[1]]) == 0) got <- vx_hook("propensity", k = 2.5, reactants = case[[1]], population = case[[2]])
    expect_equal(got$value, case[[3]], info = paste(case[[1]], collapse = ","))
    expect_equal(got$form, case[[4]])
  }
})

test_that("three-index pushes pick the doubled and the single species in every arrangement", {
  pop <- c(0, 0, 7, 0, 5)  # species 2 holds 7, species 4 holds 5
  for (idx in list(c(4L, 4L, 2L), c(4L, 2L, 4L), c(2L, 4L, 4L))) {
    got <- vx_hook("propensity", k = 1, reactants = idx, population = pop)
    expect_equal(got$form, "propensity21")
    expect_equal(got$doubled, 4L)
    expect_equal(got$single, 2L)
    expect_equal(got$species, idx)
    expect_equal(got$value, 0.5 * 5 * 4 * 7)
  }
  expect_equal(vx_hook("propensity", k = 1, reactants = c(0L, 1L, 2L), population = c(1, 1, 1))$doubled, -1L)
})

test_that("the branch-free terms of the update loop give the functors' values bit for bit", {
  # rate constants whose halves and sixths round, populations up to 2^53
  forms <- list(integer(0), 0L, c(0L, 1L), c(0L, 1L, 2L), c(0L, 0L), c(0L, 0L, 0L),
                c(0L, 0L, 1L), c(0L, 1L, 0L), c(1L, 0L, 0L))
  populations <- list(c(0, 0, 0), c(1, 2, 3), c(2, 1, 0), c(7, 13, 1e6), c(12345, 3, 2^52 + 1),
                      c(2^53 - 1, 2^40, 5))
  for (k in c(1, 1 / 3, 0.1, 7e-300, 3.3e300)) {
    for (reactants in forms) {
      for (population in populations) {
        got <- vx_hook("propensity", k = k, reactants = reactants, population = population)
        expect_identical(got$term, got$value,
                         info = sprintf("k %g, reactants %s, population %s", k, paste(reactants, collapse = ","),
                                        paste(population, collapse = ",")))
      }
    }
  }
})
