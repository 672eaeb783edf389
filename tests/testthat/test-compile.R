# Compilation of a model into the products the solvers consume: initial
# population, propensity functors, stoichiometry (dense, sparse, matrix) and
# dependency graph.

host_model <- function(parameters = list(), species = list(), reactions = list()) {
  list(parameters, species, reactions)
}
reaction <- function(id, rate, reactants = list(), products = list()) list(id, rate, reactants, products)
ref <- function(species, coefficient = 1L) list(species, coefficient)

fatal <- "Fatal error encountered, terminating Vexmora2R"
fatal_population <- "Fatal error encountered. Terminating Vexmora2R"
propensity_error <- function(text) paste0("Vexmora ERROR (Input_mass_action::writePropensities): ", text)

compile <- function(model, variant = "dense", products = c("population", "propensities", "stoichiometry", "graph"),
                    ...) {
  vx_hook("model_compile", model = model, variant = variant, products = products, ...)
}

# printed lines, the products (NULL on failure) and the R error
attempt <- function(model, products, variant = "dense") {
  result <- NULL
  message <- NULL
  printed <- capture.output(result <- tryCatch(compile(model, variant, products),
                                               error = function(e) {
                                                 message <<- conditionMessage(e)
                                                 NULL
                                               }))
  list(printed = printed, result = result, error = message)
}

reset_precision <- function() vx_hook("model_console_precision", precision = 6L)

test_that("propensities follow the reactant entries: the number of reactant combinations times k", {
  species <- list(c("A", "0"), c("B", "0"), c("D", "0"))
  a <- function(q = 1L) ref("A", q)
  b <- function(q = 1L) ref("B", q)
  cases <- list(
    list(list(), "propensity0", function(x, y, z) 2),
    list(list(a()), "propensity1", function(x, y, z) 2 * x),
    list(list(a(2L)), "propensity11", function(x, y, z) 0.5 * 2 * x * (x - 1)),
    list(list(a(), a()), "propensity11", function(x, y, z) 0.5 * 2 * x * (x - 1)),
    list(list(a(3L)), "propensity111", function(x, y, z) 2 / 6 * x * (x - 1) * (x - 2)),
    list(list(a(), a(), a()), "propensity111", function(x, y, z) 2 / 6 * x * (x - 1) * (x - 2)),
    list(list(a(), b()), "propensity2", function(x, y, z) 2 * x * y),
    list(list(a(), b(2L)), "propensity21", function(x, y, z) 0.5 * 2 * y * (y - 1) * x),
    list(list(a(2L), b()), "propensity21", function(x, y, z) 0.5 * 2 * x * (x - 1) * y),
    list(list(a(), a(), b()), "propensity21", function(x, y, z) 0.5 * 2 * x * (x - 1) * y),
    list(list(a(), b(), a()), "propensity21", function(x, y, z) 0.5 * 2 * x * (x - 1) * y),
    list(list(a(), b(), ref("D")), "propensity3", function(x, y, z) 2 * x * y * z)
  )
  populations <- list(c(0, 0, 0), c(1, 1, 1), c(2, 1, 3), c(3, 2, 1), c(1, 3, 2), c(5, 4, 3))
  for (case in cases) {
    model <- host_model(list(c("k", "4"), c("half", "k/2")), species,
                        list(reaction("R", "half", case[[1]], list(ref("D")))))
    for (p in populations) {
      got <- compile(model, products = "propensities", at = p)$propensities
      expect_identical(got$form, case[[2]])
      expect_equal(got$rate, 2)
      expect_equal(got$value, case[[3]](p[1], p[2], p[3]), info = paste(case[[2]], paste(p, collapse = ",")))
    }
  }
  # functor j belongs to reaction j; a negative rate is left to the solvers
  model <- host_model(list(), species, list(reaction("R1", "3", list(b())), reaction("R2", "0-1", list(a()))))
  got <- compile(model, "sparse", products = "propensities", at = c(2, 5, 0))$propensities
  expect_equal(got$rate, c(3, -1))
  expect_equal(got$value, c(15, -2))
  expect_identical(got$species[, 1], c(1L, 0L))
  # a rate of -32768 is a value like any other, not a failed evaluation
  model <- host_model(list(c("k", "0-32768")), species, list(reaction("R1", "k", list(b()))))
  expect_equal(compile(model, products = "propensities", at = c(2, 5, 0))$propensities$rate, -32768)
})

test_that("unsupported reactant combinations and failed rates are refused", {
  species <- list(c("A", "1"), c("B", "1"))
  cases <- list(
    list(list(ref("A", 0L)), "1", propensity_error(
      "currently the highest order mass-action reaction supported is tri-molecular reaction while Reaction R is not")),
    list(list(ref("A", -1L)), "1", propensity_error(
      "currently the highest order mass-action reaction supported is tri-molecular reaction while Reaction R is not")),
    list(list(ref("A", 2L), ref("B", 0L)), "1", propensity_error(
      "currently the highest order mass-action reaction supported is tri-molecular reaction while Reaction R is not")),
    list(list(ref("A", 1L), ref("B", 1L), ref("A", 0L)), "1", propensity_error(
      "currently the highest order mass-action reaction supported is tri-molecular reaction while Reaction R is not")),
    list(list(ref("A"), ref("A"), ref("B"), ref("B", 0L)), "1",
         propensity_error("more than 3 reactants in mass-action reaction R")),
    # the rate is evaluated first
    list(list(ref("A", 0L)), "2*q",
         c("Vexmora ERROR (Parameter::parameterSubstitution): parameter q not found in parameters list",
           "Vexmora ERROR (Input_mass_action::rateCalculation): while calculating rate 2*q",
           propensity_error("while calculating rate of reaction R"))),
    list(list(ref("A")), "1/0",
         c("Vexmora ERROR (StringCalculator::calculate): denominator is 0!",
           "Vexmora ERROR (StringCalculator::calculateString): while calculating equation 1/0",
           propensity_error("while calculating rate of reaction R"))),
    # a rate that is not a finite number would make time stand still
    list(list(ref("A")), "exp(1000)", propensity_error("rate of reaction R is not a finite number")),
    list(list(ref("A")), "(0-1)^0.5", propensity_error("rate of reaction R is not a finite number")),
    list(list(), "0-exp(1000)", propensity_error("rate of reaction R is not a finite number")),
    list(list(), "2*inf", c("Vexmora ERROR (Parameter::parameterSubstitution): parameter inf is not a finite number",
                            "Vexmora ERROR (Input_mass_action::rateCalculation): while calculating rate 2*inf",
                            propensity_error("while calculating rate of reaction R")))
  )
  for (case in cases) {
    model <- host_model(list(c("k", "1"), c("inf", "exp(k*710)")), species, list(reaction("ok", "k", list(ref("B"))),
                                                         reaction("R", case[[2]], case[[1]])))
    for (variant in c("dense", "matrix")) {
      got <- attempt(model, "propensities", variant)
      expect_identical(got$printed, case[[3]], info = case[[3]][1])
      expect_identical(got$error, fatal)
    }
  }
})

test_that("initial populations are rounded to whole numbers, with a lasting 10-digit warning", {
  warning_line <- function(from, to) {
    paste0("Vexmora WARNING (Input::populationCalculation): population was rounded from ", from, " to ", to)
  }
  species <- list(c("A", "10.3"), c("B", "2.5"), c("C", "0-2.5"), c("D", "10.00000001"), c("E", "1/3"),
                  c("F", "k*2"), c("G", "k"), c("H", "-2"), c("I", "-32768"), c("J", "0-32768.3"))
  got <- attempt(host_model(list(c("k", "1.5")), species), "population")
  expect_identical(got$result$population, c(10, 3, -2, 10, 0, 3, 2, -2, -32768, -32768))
  expect_identical(got$printed, c(warning_line("10.3", "10"), warning_line("2.5", "3"), warning_line("-2.5", "-2"),
                                  warning_line("0.3333333333", "0"), warning_line("1.5", "2"),
                                  warning_line("-32768.3", "-32768")))
  # the console keeps the precision
  expect_identical(reset_precision(), 10L)
  got <- attempt(host_model(list(), list(c("A", "7"))), "population")
  expect_identical(got$printed, character())
  expect_identical(reset_precision(), 6L)
})

test_that("initial populations that cannot be evaluated end the call", {
  population_error <- function(text) paste0("Vexmora ERROR (Input::writeInitialPopulation): ", text)
  cases <- list(
    list("q", c("Vexmora ERROR (Parameter::parameterSubstitution): parameter q not found in parameters list",
                "Vexmora ERROR (Input::populationCalculation): while calculating initial population q",
                population_error("while calculating initial population of S"))),
    list("(2", c("Vexmora ERROR (StringCalculator::calculateString): while calculating equation (2",
                 population_error("while calculating initial population of S"))),
    list("exp(1000)", population_error("initial population of S is not a finite number")),
    list("(0-1)^0.5", population_error("initial population of S is not a finite number"))
  )
  for (case in cases) {
    got <- attempt(host_model(list(), list(c("A", "1"), c("S", case[[1]]))), "population")
    expect_identical(got$printed, case[[2]], info = case[[1]])
    expect_identical(got$error, fatal_population)
  }
  reset_precision()
})

# models for the stoichiometry and dependency graph tests
catalyst <- host_model(list(), list(c("A", "1"), c("B", "1"), c("C", "1")),
                       list(reaction("cat", "1", list(ref("A"), ref("B")), list(ref("A"), ref("C"))),
                            reaction("decay", "1", list(ref("A"))),
                            reaction("back", "1", list(ref("C")), list(ref("B")))))
dimer_one <- host_model(list(), list(c("A", "1"), c("B", "1")),
                        list(reaction("dim", "1", list(ref("A", 2L)), list(ref("B"))),
                             reaction("split", "1", list(ref("B")), list(ref("A"), ref("A")))))
dimer_two <- host_model(list(), list(c("A", "1"), c("B", "1")),
                        list(reaction("dim", "1", list(ref("A"), ref("A")), list(ref("B"))),
                             reaction("split", "1", list(ref("B")), list(ref("A", 2L)))))
source_model <- host_model(list(), list(c("A", "1"), c("B", "1")),
                           list(reaction("birth", "5", list(), list(ref("A"))),
                                reaction("death", "1", list(ref("A"))),
                                reaction("nothing", "1")))

test_that("stoichiometry rows hold net changes; sparse and matrix rows store every named species", {
  cases <- list(
    list(catalyst, rbind(c(0, -1, 1), c(-1, 0, 0), c(0, 1, -1)),
         rbind(c(TRUE, TRUE, TRUE), c(TRUE, FALSE, FALSE), c(FALSE, TRUE, TRUE))),
    list(dimer_one, rbind(c(-2, 1), c(2, -1)), matrix(TRUE, 2, 2)),
    list(dimer_two, rbind(c(-2, 1), c(2, -1)), matrix(TRUE, 2, 2)),
    list(source_model, rbind(c(1, 0), c(-1, 0), c(0, 0)), rbind(c(TRUE, FALSE), c(TRUE, FALSE), c(FALSE, FALSE))),
    list(host_model(list(), list(c("A", "1")), list(reaction("both", "1", list(ref("A", 2L)), list(ref("A", 2L))))),
         matrix(0, 1, 1), matrix(TRUE, 1, 1))
  )
  for (case in cases) {
    dense <- compile(case[[1]], "dense", "stoichiometry")$stoichiometry
    sparse <- compile(case[[1]], "sparse", "stoichiometry")$stoichiometry
    compressed <- compile(case[[1]], "matrix", "stoichiometry")$stoichiometry
    expect_identical(dense, case[[2]])
    expect_identical(sparse$values, case[[2]])
    expect_identical(sparse$stored, case[[3]])
    expect_identical(sparse$sizes, rep(ncol(case[[2]]), nrow(case[[2]])))
    expect_identical(compressed$values, case[[2]])
    expect_identical(compressed$stored, case[[3]])
    expect_identical(compressed$dims, dim(case[[2]]))
  }
})

test_that("the dependency graph lists the reactions whose reactants a reaction changes or uses", {
  cases <- list(
    # the catalyst A is unchanged by cat, yet its consumers are listed
    list(catalyst, list(c(0L, 1L, 2L), c(0L, 1L), c(0L, 2L))),
    list(dimer_one, list(c(0L, 1L), c(0L, 1L))),
    list(dimer_two, list(c(0L, 1L), c(0L, 1L))),
    # a reaction without reactants stands in no list
    list(source_model, list(1L, 1L, integer(0)))
  )
  for (case in cases)
    for (variant in c("dense", "sparse", "matrix"))
      expect_identical(compile(case[[1]], variant, "graph")$graph, case[[2]])
  # both ways of writing a dimerisation compile alike
  one <- compile(dimer_one, at = c(4, 1))
  two <- compile(dimer_two, at = c(4, 1))
  expect_identical(one[-1], two[-1])
  expect_equal(one$propensities$value, c(0.5 * 4 * 3, 1))
})

test_that("all three model classes give the same products on random networks", {
  set.seed(17)
  graph_by_rule <- function(stoich, reactants) {
    lapply(seq_len(nrow(stoich)), function(j) {
      touched <- union(which(stoich[j, ] != 0), reactants[[j]])
      which(vapply(reactants, function(r) any(r %in% touched), TRUE)) - 1L
    })
  }
  for (trial in 1:15) {
    n_species <- sample(1:6, 1)
    ids <- paste0("S", seq_len(n_species))
    reactants <- list()
    reactions <- list()
    for (j in seq_len(sample(0:8, 1))) {
      r <- sample(n_species, sample(0:3, 1), replace = TRUE)
      p <- sample(n_species, sample(0:3, 1), replace = TRUE)
      reactants[[j]] <- r
      reactions[[j]] <- reaction(paste0("R", j), "1", lapply(ids[r], ref), lapply(ids[p], ref, coefficient = 2L))
    }
    model <- host_model(list(), lapply(ids, function(s) c(s, "3")), reactions)
    dense <- compile(model, "dense")
    sparse <- compile(model, "sparse")
    compressed <- compile(model, "matrix")
    expect_identical(sparse$graph, dense$graph)
    expect_identical(compressed$graph, dense$graph)
    expect_identical(dense$graph, graph_by_rule(dense$stoichiometry, reactants))
    expect_identical(sparse$stoichiometry$values, dense$stoichiometry)
    expect_identical(compressed$stoichiometry$values, dense$stoichiometry)
    expect_identical(compressed$stoichiometry$stored, sparse$stoichiometry$stored)
    expect_identical(compressed$propensities, dense$propensities)
    expect_identical(compressed$population, rep(3, n_species))
  }
})

test_that("a model without reactions compiles to empty products", {
  for (variant in c("dense", "sparse", "matrix")) {
    got <- compile(host_model(list(), list(c("A", "2"), c("B", "0"))), variant)
    expect_identical(got$population, c(2, 0))
    expect_identical(got$propensities$rate, numeric(0))
    expect_identical(got$graph, list())
    rows <- if (variant == "dense") got$stoichiometry else got$stoichiometry$values
    expect_identical(dim(rows), c(0L, 2L))
  }
})

test_that("worker threads compile one shared model alike; their messages and errors reach the caller once", {
  model <- host_model(list(c("k", "2")), list(c("A", "1.5"), c("B", "k")),
                      list(reaction("R1", "k", list(ref("A"), ref("B")), list(ref("A", 2L))),
                           reaction("R2", "1", list(), list(ref("B")))))
  warning_line <- "Vexmora WARNING (Input::populationCalculation): population was rounded from 1.5 to 2"
  for (variant in c("dense", "sparse", "matrix")) {
    same <- NULL
    printed <- capture.output(same <- vx_hook("model_compile_workers", model = model, variant = variant, threads = 3L))
    expect_true(same)
    # every worker warns; the console shows the identical lines once
    expect_identical(printed, warning_line)
  }
  expect_identical(reset_precision(), 10L)
  broken <- model
  broken[[3]][[2]][[2]] <- "exp(k*1000)"
  printed <- capture.output(expect_error(vx_hook("model_compile_workers", model = broken, variant = "dense", threads = 2L),
                                         fatal, fixed = TRUE))
  expect_identical(printed, c(warning_line, propensity_error("rate of reaction R2 is not a finite number")))
  reset_precision()
})
