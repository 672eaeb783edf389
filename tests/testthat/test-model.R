# Model records read from the host lists: conversion, linking, identifier
# checks and the refusals of broken models.

# host model list(parameters, species, reactions) and its entries
host_model <- function(parameters = list(), species = list(), reactions = list()) {
  list(parameters, species, reactions)
}
reaction <- function(id, rate, reactants = list(), products = list()) list(id, rate, reactants, products)
ref <- function(species, coefficient = 1L) list(species, coefficient)

fatal <- "Fatal error encountered, terminating Vexmora2R"
input_error <- function(where, text) paste0("Vexmora ERROR (Input::", where, "): ", text)

build <- function(model, variant = "dense") {
  vx_hook("model_compile", model = model, variant = variant, products = character())$records
}

# the printed lines and the R error of a model that must be refused
refusal <- function(model, variant = "dense") {
  message <- NULL
  printed <- capture.output(message <- tryCatch({
    build(model, variant)
    NULL
  }, error = function(e) conditionMessage(e)))
  list(printed = printed, error = message)
}

test_that("records keep host order, resolve references and count the lists", {
  model <- host_model(
    parameters = list(c("k", "2"), c("j", "k*3")),
    species = list(c("A", "10"), c("B", "0"), c("C", "k")),
    reactions = list(reaction("R1", "k", list(ref("A"), ref("B", 2L)), list(ref("C"))),
                     reaction("dimer", "j", list(ref("A"), ref("A")), list(ref("B"))),
                     reaction("source", "1", list(), list(ref("A", 3L))),
                     reaction("zero", "1", list(ref("C", 0L)), list()))
  )
  for (variant in c("dense", "sparse", "matrix")) {
    r <- build(model, variant)
    expect_identical(r$counts, c(2L, 3L, 4L))
    expect_equal(r$parameterValues, c(2, 6))
    expect_identical(lapply(r$species, `[[`, "id"), list("A", "B", "C"))
    expect_identical(r$species[[3]]$population, "k")
    # the dimerisation names A twice and is listed twice
    expect_identical(lapply(r$species, `[[`, "dependent"), list(c(0L, 1L, 1L), 0L, 3L))
    expect_identical(r$reactions[[1]][c("reactantIndex", "reactantStoichiometry", "productIndex", "productStoichiometry")],
                     list(reactantIndex = c(0L, 1L), reactantStoichiometry = c(-1L, -2L),
                          productIndex = 2L, productStoichiometry = 1L))
    expect_identical(r$reactions[[3]]$productStoichiometry, 3L)
    expect_identical(r$reactions[[4]]$reactantStoichiometry, 0L)
  }
  empty <- build(host_model(species = list(c("A", "1"))))
  expect_identical(empty$counts, c(0L, 1L, 0L))
  expect_identical(empty$reactions, list())
})

test_that("entries are converted as R converts them: numbers to text, numeric coefficients truncated", {
  model <- host_model(
    parameters = list(c(p = "k", "1.5"), c("m", "2", "extra")),
    species = list(c(1, 5), c("B", "7"), c("C", "0")),
    reactions = list(list(id = "R1", rate = "k", reactants = list(list("B", 2.9)), products = list(list("1", TRUE)),
                          "extra"))
  )
  r <- build(model)
  expect_identical(lapply(r$species, `[[`, "id"), list("1", "B", "C"))
  expect_identical(r$species[[1]]$population, "5")
  expect_identical(r$reactions[[1]]$reactantStoichiometry, -2L)
  expect_identical(r$reactions[[1]]$productStoichiometry, 1L)
  expect_identical(r$reactions[[1]]$productIndex, 0L)
  # a reference list given as an atomic vector is taken as.list: here its
  # element "A" is an entry too short to hold a coefficient
  got <- refusal(host_model(species = list(c("A", "1")), reactions = list(reaction("R1", "1", c("A"), list()))))
  expect_identical(got$printed, input_error("recordReactionsList", "reactant entry 1 of reaction R1 has fewer than 2 elements"))
  expect_identical(got$error, fatal)
})

test_that("every refusal of reading, linking and checking prints its reason and ends with the fatal error", {
  ok_species <- list(c("A", "1"), c("B", "1"))
  cases <- list(
    list(host_model(species = ok_species,
                    reactions = list(reaction("R1", "1", list(ref("A"), ref("A"), ref("B"), ref("B")), list(ref("Q"))))),
         "ERROR: reaction order >3 for mass-action model"),
    list(host_model(species = ok_species, reactions = list(reaction("R1", "1", list(ref("A", 4L)), list()))),
         "ERROR: reaction order >3 for mass-action model"),
    list(host_model(parameters = list(c("k", "1"), c("unused", "2*q")), species = list(c("A", "1"), c("A", "2")),
                    reactions = list(reaction("R1", "k", list(ref("A")), list()))),
         c("Vexmora ERROR (Parameter::parameterSubstitution): parameter q not found in parameters list",
           "Vexmora ERROR (Parameter::calculateParameter): while calculating parameter unused")),
    list(host_model(parameters = list(c("a", "b"), c("b", "a"))),
         "Vexmora ERROR (Parameter::calculateParameter): there is a loop in parameters link graph"),
    list(host_model(species = ok_species, reactions = list(reaction("R1", "1", list(ref("a")), list()))),
         input_error("linkSpeciesAndReactions", "reactant a in reaction R1 does not exist in SpeciesList")),
    # the identifiers are compared only after every reference resolved
    list(host_model(species = list(c("A", "1"), c("A", "1")),
                    reactions = list(reaction("R1", "1", list(ref("A")), list(ref("C"))))),
         input_error("linkSpeciesAndReactions", "product C in reaction R1 does not exist in SpeciesList")),
    list(host_model(reactions = list(reaction("R1", "1", list(ref("A")), list()))),
         input_error("linkSpeciesAndReactions", "reactant A in reaction R1 does not exist in SpeciesList")),
    list(host_model(species = list(c("A", "1"), c("B", "1"), c("A", "2")),
                    reactions = list(reaction("R1", "1", list(ref("A")), list()))),
         input_error("checkUniqueID", "there are two species having the same ID \"A\"")),
    list(host_model(parameters = list(c("k", "1"), c("B", "2")), species = ok_species),
         input_error("checkUniqueID", "there are one species and one parameter having the same ID \"B\"")),
    list(host_model(parameters = list(c("k", "1"), c("j", "1"), c("k", "2")), species = ok_species),
         input_error("checkUniqueID", "there are two parameters having the same ID \"k\"")),
    # the first finding is reported: species in order, each against every
    # later species and then the parameters; then parameters in order
    list(host_model(species = list(c("B", "1"), c("A", "1"), c("A", "1"), c("B", "1"))),
         input_error("checkUniqueID", "there are two species having the same ID \"B\"")),
    list(host_model(parameters = list(c("Y", "1"), c("X", "1")),
                    species = list(c("X", "1"), c("Y", "1"), c("Y", "1"))),
         input_error("checkUniqueID", "there are one species and one parameter having the same ID \"X\"")),
    list(host_model(parameters = list(c("p", "1"), c("q", "1"), c("q", "1"), c("p", "1")), species = ok_species),
         input_error("checkUniqueID", "there are two parameters having the same ID \"p\"")),
    # and the first unknown name, reaction by reaction, reactants before products
    list(host_model(species = ok_species,
                    reactions = list(reaction("R1", "1", list(ref("A")), list(ref("Z"))),
                                     reaction("R2", "1", list(ref("W")), list(ref("B"))))),
         input_error("linkSpeciesAndReactions", "product Z in reaction R1 does not exist in SpeciesList")),
    list(host_model(species = ok_species,
                    reactions = list(reaction("R1", "1", list(ref("A"), ref("W")), list(ref("Z"))))),
         input_error("linkSpeciesAndReactions", "reactant W in reaction R1 does not exist in SpeciesList")),
    # identifiers are compared as whole, case-sensitive texts
    list(host_model(species = list(c("a", "1"), c("A", "1")), reactions = list(reaction("R1", "1", list(ref("a ")), list()))),
         input_error("linkSpeciesAndReactions", "reactant a  in reaction R1 does not exist in SpeciesList")),
    # entries shorter than their layout
    list(host_model(parameters = list(c("k", "1"), "j")),
         input_error("recordParametersList", "parameter entry 2 has fewer than 2 elements")),
    list(host_model(species = list(c("A", "1"), c("B", "2"), "C")),
         input_error("recordSpeciesList", "species entry 3 has fewer than 2 elements")),
    list(host_model(species = list(character(0))),
         input_error("recordSpeciesList", "species entry 1 has fewer than 2 elements")),
    list(host_model(species = list(quote(A))),
         input_error("recordSpeciesList", "species entry 1 has fewer than 2 elements")),
    list(host_model(species = ok_species, reactions = list(list("R1", "1", list()))),
         input_error("recordReactionsList", "reaction entry 1 has fewer than 4 elements")),
    list(host_model(species = ok_species, reactions = list(reaction("R1", "1", list(ref("A")), list()), NULL)),
         input_error("recordReactionsList", "reaction entry 2 has fewer than 4 elements")),
    list(host_model(species = ok_species, reactions = list(reaction("R1", "1", list(ref("A"), list("B")), list()))),
         input_error("recordReactionsList", "reactant entry 2 of reaction R1 has fewer than 2 elements")),
    list(host_model(species = ok_species, reactions = list(reaction("R1", "1", list(), list(ref("A"), list())))),
         input_error("recordReactionsList", "product entry 2 of reaction R1 has fewer than 2 elements")),
    # a coefficient R cannot hold as an integer
    list(host_model(species = ok_species, reactions = list(reaction("R1", "1", list(ref("A", NA)), list()))),
         input_error("recordReactionsList", "coefficient of reactant A in reaction R1 is missing or out of range")),
    list(host_model(species = ok_species, reactions = list(reaction("R1", "1", list(), list(ref("B", NA_real_))))),
         input_error("recordReactionsList", "coefficient of product B in reaction R1 is missing or out of range"))
  )
  for (case in cases) {
    got <- refusal(case[[1]])
    expect_identical(got$printed, case[[2]], info = case[[2]][1])
    expect_identical(got$error, fatal, info = case[[2]][1])
  }
  # the same reading serves every model class
  got <- refusal(cases[[13]][[1]], "matrix")
  expect_identical(got$printed, cases[[13]][[2]])
  expect_identical(got$error, fatal)
  # an integer range overflow gives R's coercion warning as well
  expect_warning(got <- refusal(host_model(species = ok_species,
                                           reactions = list(reaction("R1", "1", list(ref("A", 1e10)), list())))))
  expect_identical(got$printed, input_error("recordReactionsList", "coefficient of reactant A in reaction R1 is missing or out of range"))
})

test_that("entries of the wrong type fail with Rcpp's conversion message and print nothing", {
  ok_species <- list(c("A", "1"))
  cases <- list(
    list(host_model(species = ok_species, reactions = list(reaction("R1", 2, list(), list()))),
         "expecting a (single )?string"),
    list(host_model(species = ok_species, reactions = list(reaction(1, "2", list(), list()))),
         "expecting a (single )?string"),
    list(host_model(species = ok_species, reactions = list(reaction(c("R1", "R2"), "2", list(), list()))),
         "expecting a (single )?string"),
    list(host_model(species = ok_species, reactions = list(reaction("R1", "2", list(ref(1)), list()))),
         "expecting a (single )?string"),
    list(host_model(species = ok_species, reactions = list(reaction("R1", "2", list(ref("A", "1")), list()))),
         "not compatible with requested type"),
    list(host_model(species = ok_species, reactions = list(reaction("R1", "2", list(ref("A", 1:2)), list()))),
         "expecting a single value"),
    list(host_model(species = list(list("A", "1"))), "not compatible with STRSXP"),
    list(host_model(parameters = list(list("k", "1"))), "not compatible with STRSXP"),
    list(host_model(species = list(function(x) x)), "not compatible with STRSXP")
  )
  for (case in cases) {
    got <- refusal(case[[1]])
    expect_identical(got$printed, character(), info = case[[2]])
    expect_match(got$error, case[[2]], ignore.case = TRUE, info = case[[2]])
  }
})
