# Hierarchical SBML models flattened into one: submodels instantiated with
# prefixed ids, ports, replacements (with conversion factors) and deletions
# applied, nested submodels and time conversion factors, external definitions
# beside the file; what cannot be flattened refused by name.

skip_if_not_installed("xml2")

comp_fixture <- function(name) test_path("fixtures", "sbml", name)

# Runs a model and checks the means and variances of the named species at
# the end against their known values, within 5 standard errors (normal
# approximation; the variance's standard error from the fourth moment of a
# Poisson or binomial count, bounded by 3 * variance^2 + variance).
expect_end_statistics <- function(model, end_time, means, variances, n = 4000) {
  r <- vx_ensemble(model, end_time = end_time, realizations = n, seed = 11, quiet = TRUE, progress = FALSE)
  last <- nrow(r$means)
  for (s in names(means)) {
    expect_lt(abs(r$means[[s]][last] - means[[s]]), 5 * sqrt(variances[[s]] / n), label = paste("mean of", s))
    v <- variances[[s]]
    expect_lt(abs(r$variances[[s]][last] - v), 5 * sqrt((3 * v^2 + v) / n), label = paste("variance of", s))
  }
}

test_that("instances get prefixed ids; ports, replacements with a conversion factor and deletions apply", {
  model <- vx_read_sbml(comp_fixture("comp-birth-death.xml"))
  expect_identical(model$species$name, c("A__X", "B__X"))
  # B's death reaction is deleted; A's birth reads the parent's k in units of 'two'
  expect_identical(vapply(model$reactions, `[[`, "", "name"), c("A__birth", "A__death", "B__birth"))
  expect_identical(model$parameters$name, c("two", "k", "A__d", "B__b", "B__d"))
  expect_output(print(model), "A__birth  0 -> A__X  rate k/two", fixed = TRUE)
  # both instances live in the parent's one compartment
  parsed <- Vexmora2R:::sbml_parse_file(comp_fixture("comp-birth-death.xml"))
  expect_identical(names(parsed$compartments), "cell")
  expect_identical(unique(vapply(parsed$species, `[[`, "", "compartment")), "cell")
  # A: birth 40/2 = 20, death 1, a Poisson count of mean 20 (1 - exp(-t));
  # B: birth 10 without death, a Poisson count of mean 10 t
  a <- 20 * (1 - exp(-2))
  expect_end_statistics(model, 2, means = c(A__X = a, B__X = 20), variances = c(A__X = a, B__X = 20))
})

test_that("nested submodels, replacedBy through an SBaseRef chain, a deletion by metaid and a time conversion factor", {
  model <- vx_read_sbml(comp_fixture("comp-nested.xml"))
  expect_identical(model$species$name, c("Z", "o__inner__Y"))
  # the top's d_top (99) gives way to the inner d (1), which keeps the top's id
  expect_identical(model$parameters$name, c("o__slow", "d_top"))
  expect_identical(model$parameters$value[model$parameters$name == "d_top"], "1")
  expect_output(print(model), "o__inner__decay  o__inner__Y -> 0  rate d_top/o__slow", fixed = TRUE)
  # the reset event is deleted
  expect_length(model$events, 0L)
  # Z: Poisson of mean 5 t; Y: binomial(100, exp(-t/2)) on the slower clock
  p <- exp(-1)
  expect_end_statistics(model, 2, means = c(Z = 10, o__inner__Y = 100 * p),
                        variances = c(Z = 10, o__inner__Y = 100 * p * (1 - p)))
})

test_that("the flattened document holds no comp element and no longer requires the package", {
  file <- comp_fixture("comp-nested.xml")
  doc <- Vexmora2R:::sbml_flatten_comp(xml2::read_xml(file), file)
  comp <- Vexmora2R:::sbml_comp_ns
  expect_identical(xml2::xml_find_num(doc, sprintf("count(//*[namespace-uri()='%s'] | //@*[namespace-uri()='%s'])",
                                                   comp, comp)), 0)
  # times in the inner trigger and law were read on the inner clock; the
  # rate keeps its division by the factor
  law <- xml2::xml_find_first(doc, "//*[@id='o__inner__decay']//m:math", ns = c(m = "http://www.w3.org/1998/Math/MathML"))
  expect_identical(trimws(xml2::xml_text(xml2::xml_find_all(law, ".//m:ci", ns = c(m = "http://www.w3.org/1998/Math/MathML")))),
                   c("d_top", "o__inner__Y", "o__slow"))
})

# A hierarchical document: a top model with 'top' (its listOfSubmodels
# included) and the definitions 'definitions' (of the comp namespace).
comp_document <- function(top, definitions = "", externals = "", dir = tempfile("comp-")) {
  dir.create(dir, showWarnings = FALSE)
  file <- file.path(dir, "main.xml")
  writeLines(c('<sbml xmlns="http://www.sbml.org/sbml/level3/version2/core"',
               '  xmlns:comp="http://www.sbml.org/sbml/level3/version1/comp/version1" level="3" version="2" comp:required="true">',
               '<model id="top">', top, '</model>',
               if (nzchar(externals)) c('<comp:listOfExternalModelDefinitions>', externals, '</comp:listOfExternalModelDefinitions>'),
               '<comp:listOfModelDefinitions>', definitions, '</comp:listOfModelDefinitions></sbml>'), file)
  file
}

# an instance 'id' of the model 'ref', with what its submodel element holds
one_submodel <- function(ref, inside = "", id = "s") {
  sprintf('<comp:listOfSubmodels><comp:submodel comp:id="%s" comp:modelRef="%s">%s</comp:submodel></comp:listOfSubmodels>',
          id, ref, inside)
}

simple_definition <- paste0(
  '<comp:modelDefinition id="def"><listOfCompartments><compartment id="c" size="1" constant="true"/></listOfCompartments>',
  '<listOfSpecies><species id="X" compartment="c" initialAmount="3" hasOnlySubstanceUnits="true" boundaryCondition="false" constant="false"/></listOfSpecies>',
  '</comp:modelDefinition>')

test_that("an external model definition is read from a file beside the document", {
  dir <- tempfile("comp-")
  dir.create(dir)
  file.copy(comp_fixture("comp-birth-death.xml"), file.path(dir, "library.xml"))
  file <- comp_document(one_submodel("ext"), simple_definition, dir = dir,
                        externals = '<comp:externalModelDefinition comp:id="ext" comp:source="library.xml" comp:modelRef="birth_death"/>')
  model <- vx_read_sbml(file)
  expect_identical(model$species$name, "s__X")
  expect_identical(vapply(model$reactions, `[[`, "", "name"), c("s__birth", "s__death"))
})

test_that("what cannot be flattened is refused by name, documents that are no sound hierarchy are model errors", {
  external <- function(source) {
    comp_document(one_submodel("ext"), simple_definition,
                  externals = sprintf('<comp:externalModelDefinition comp:id="ext" comp:source="%s"/>', source))
  }
  unsupported <- "the SBML model in 'main.xml' uses what Vexmora2R cannot simulate: "
  cases <- list(
    list(external("http://example.org/model.xml"), "vx_unsupported_error", paste0(unsupported,
         "external model definition 'ext' with the source 'http://example.org/model.xml' (only files in the folder of 'main.xml')")),
    list(external("../elsewhere/model.xml"), "vx_unsupported_error", paste0(unsupported,
         "external model definition 'ext' with the source '../elsewhere/model.xml' (only files in the folder of 'main.xml')")),
    list(external("missing.xml"), "vx_file_error",
         "the file 'missing.xml' of the external model definition 'ext' in 'main.xml' does not exist"),
    list(comp_document(one_submodel("nowhere"), simple_definition), "vx_model_error",
         "the hierarchical SBML model in 'main.xml' cannot be flattened: submodel 's' names the model 'nowhere', which 'main.xml' does not define"),
    list(comp_document(one_submodel("loop"), paste0('<comp:modelDefinition id="loop">', one_submodel("loop"), '</comp:modelDefinition>')),
         "vx_model_error",
         "the hierarchical SBML model in 'main.xml' cannot be flattened: the model 'loop' contains itself (through submodel 's')"),
    list(comp_document(one_submodel("def", '<comp:listOfDeletions><comp:deletion comp:idRef="Y"/></comp:listOfDeletions>'), simple_definition),
         "vx_model_error",
         "the hierarchical SBML model in 'main.xml' cannot be flattened: deletion in submodel 's' refers to the id 'Y', which the submodel does not have"),
    list(comp_document(one_submodel("def", '<comp:listOfDeletions><comp:deletion comp:portRef="p"/></comp:listOfDeletions>'), simple_definition),
         "vx_model_error",
         "the hierarchical SBML model in 'main.xml' cannot be flattened: deletion in submodel 's' refers to the port 'p', which model 'def' does not have"))
  for (k in cases) {
    e <- expect_error(vx_read_sbml(k[[1L]]), class = k[[2L]])
    expect_identical(conditionMessage(e), k[[3L]])
    expect_s3_class(e, "vx_error")
  }
})

test_that("a deletion of a whole nested submodel is refused by name", {
  definitions <- paste0(simple_definition, '<comp:modelDefinition id="holder">', one_submodel("def", id = "inner"),
                        '</comp:modelDefinition>')
  file <- comp_document(one_submodel("holder", '<comp:listOfDeletions><comp:deletion comp:idRef="inner"/></comp:listOfDeletions>'),
                        definitions)
  e <- expect_error(vx_read_sbml(file), class = "vx_unsupported_error")
  expect_identical(conditionMessage(e), paste0("the SBML model in 'main.xml' uses what Vexmora2R cannot simulate: ",
                                               "deletion in submodel 's' of the whole submodel 'inner'"))
  expect_identical(e$unsupported, "deletion in submodel 's' of the whole submodel 'inner'")
})

test_that("a port may lead into a nested submodel, and a replacement may take the place of a deletion", {
  species <- function(id) sprintf(paste0('<species id="%s" compartment="c" initialAmount="10" hasOnlySubstanceUnits="true" ',
                                         'boundaryCondition="false" constant="false"/>'), id)
  decay <- function(id, s, k) {
    sprintf(paste0('<reaction id="%s" reversible="false"><listOfReactants><speciesReference species="%s" stoichiometry="1" constant="true"/>',
                   '</listOfReactants><kineticLaw><math xmlns="http://www.w3.org/1998/Math/MathML"><apply><times/><ci>%s</ci><ci>%s</ci>',
                   '</apply></math></kineticLaw></reaction>'), id, s, k, s)
  }
  compartment <- '<listOfCompartments><compartment id="c" size="1" constant="true"/></listOfCompartments>'
  definitions <- paste0(
    '<comp:modelDefinition id="leaf">', compartment, '<listOfSpecies>', species("X"), '</listOfSpecies>',
    '<listOfParameters><parameter id="k" value="1" constant="true"/></listOfParameters>',
    '<listOfReactions>', decay("loss", "X", "k"), '</listOfReactions></comp:modelDefinition>',
    '<comp:modelDefinition id="mid">', compartment, '<listOfSpecies>', species("Y"), '</listOfSpecies>',
    '<listOfParameters><parameter id="q" value="3" constant="true"/></listOfParameters>',
    '<listOfReactions>', decay("loss", "Y", "q"), '</listOfReactions>', one_submodel("leaf", id = "l"),
    '<comp:listOfPorts><comp:port comp:id="kport" comp:idRef="l"><comp:sBaseRef comp:idRef="k"/></comp:port></comp:listOfPorts>',
    '</comp:modelDefinition>')
  top <- paste0(
    '<listOfParameters>',
    '<parameter id="K" value="7" constant="true"><comp:listOfReplacedElements>',
    '<comp:replacedElement comp:submodelRef="m" comp:portRef="kport"/></comp:listOfReplacedElements></parameter>',
    '<parameter id="Q" value="5" constant="true"><comp:listOfReplacedElements>',
    '<comp:replacedElement comp:submodelRef="m" comp:deletion="dq"/></comp:listOfReplacedElements></parameter>',
    '</listOfParameters>',
    one_submodel("mid", '<comp:listOfDeletions><comp:deletion comp:id="dq" comp:idRef="q"/></comp:listOfDeletions>', id = "m"))
  model <- vx_read_sbml(comp_document(top, definitions))
  expect_identical(model$species$name, c("m__Y", "m__l__X"))
  expect_identical(model$parameters$name, c("K", "Q"))
  expect_identical(vapply(model$reactions, `[[`, "", "rate"), c("Q", "K"))
  expect_identical(vapply(model$reactions, `[[`, "", "name"), c("m__loss", "m__l__loss"))
})
