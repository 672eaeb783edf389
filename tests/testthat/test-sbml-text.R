# The SBML reader's native pass over the text of lists (reactions with their
# references, laws and local parameters; compartments, species, parameters)
# gives what reading the same elements through XPath gives, and leaves to
# that path every text it cannot read soundly.  The helpers that check and
# build all reactions at once agree with R's own functions.

skip_if_not_installed("xml2")

sbml_document <- function(reactions, root_extra = "", doctype = "", lists = "") {
  xml2::read_xml(paste0(
    doctype,
    '<sbml xmlns="http://www.sbml.org/sbml/level3/version2/core" level="3" version="2"', root_extra, '>',
    '<model id="m"><listOfCompartments><compartment id="c" size="1" constant="true"/></listOfCompartments>',
    '<listOfSpecies><species id="A" compartment="c" initialAmount="10" hasOnlySubstanceUnits="true"',
    ' boundaryCondition="false" constant="false"/><species id="B" compartment="c" initialAmount="0"',
    ' hasOnlySubstanceUnits="true" boundaryCondition="false" constant="false"/></listOfSpecies>', lists,
    '<listOfReactions>', reactions, '</listOfReactions></model></sbml>'), options = c("NONET", "NOBLANKS"))
}

mml <- 'xmlns="http://www.w3.org/1998/Math/MathML"'
law <- function(body, math = paste0("<math ", mml, ">"), close = "</math>", extra = "") {
  paste0("<kineticLaw>", math, body, close, extra, "</kineticLaw>")
}
ref <- function(species, ...) sprintf('<speciesReference species="%s" %s/>', species, paste(c(...), collapse = " "))
reaction <- function(id, ..., attributes = "") {
  sprintf('<reaction id="%s"%s>%s</reaction>', id, attributes, paste0(c(...), collapse = ""))
}
kA <- "<apply><times/><ci>k</ci><ci>A</ci></apply>"

test_that("reactions read from the text of their list are the reactions read through XPath", {
  rx_path <- Vexmora2R:::sbml_path(c("model", "listOfReactions"), "reaction")
  own <- '<annotation><reaction xmlns="urn:vexmora2r:run" name="own name"/></annotation>'
  cases <- list(
    # every part, blanks around attribute values, absent and NaN stoichiometries
    plain = list(TRUE, c(
      reaction(" r1 ", attributes = ' reversible="false " fast="false"',
               paste0("<listOfReactants>", ref("A", 'stoichiometry=" 2"', 'id="sr1"'), ref("B"), "</listOfReactants>"),
               paste0("<listOfProducts>", ref("B", 'stoichiometry="NaN"'), "</listOfProducts>"),
               '<listOfModifiers><modifierSpeciesReference species=" A"/></listOfModifiers>',
               law(kA, extra = paste0('<listOfLocalParameters><localParameter id="k" value="0.5"/>',
                                      '<localParameter id="q"/></listOfLocalParameters>'))),
      reaction("r2", paste0("<listOfProducts>", ref("A"), "</listOfProducts>"),
               law("<ci>k</ci>", extra = '<listOfParameters><parameter id="k" value="3"/></listOfParameters>')),
      reaction("r3", own, law("<cn>1</cn>")), reaction("r4"))),
    # only the first of each container counts; comments, CDATA and character references change nothing
    firsts = list(TRUE, reaction("r1", "<!-- note --><listOfReactants>", ref("A"), "</listOfReactants>",
                                 "<listOfReactants>", ref("B"), "</listOfReactants>",
                                 "<notes><p xmlns=\"http://www.w3.org/1999/xhtml\"><![CDATA[ a < b ]]> &#38; x</p></notes>",
                                 law(kA), law("<ci>A</ci>"))),
    # a prefix declared inside the list, and an own annotation beside others
    prefixed_math = list(TRUE, reaction("r1", paste0('<annotation><x:y xmlns:x="urn:other"/>',
                                                     '<reaction xmlns="urn:vexmora2r:run" name="n1"/>',
                                                     '<reaction xmlns="urn:vexmora2r:run" name="n2"/></annotation>'),
                                        law("<m:ci>k</m:ci>", math = '<m:math xmlns:m="http://www.w3.org/1998/Math/MathML">',
                                            close = "</m:math>"))),
    # a <math> of another namespace is no law
    foreign_math = list(TRUE, reaction("r1", law("<ci>k</ci>", math = '<math xmlns="urn:other">'))),
    # a stoichiometryMath: the reaction is read on its own
    inner = list(TRUE, reaction("r1", paste0('<listOfReactants><speciesReference species="A"><stoichiometryMath>',
                                             "<math ", mml, "><cn>2</cn></math></stoichiometryMath>",
                                             "</speciesReference></listOfReactants>"), law(kA))),
    # a law the native MathML reading leaves (a rational number) is translated element by element
    rational = list(TRUE, reaction("r1", law('<cn type="rational">1<sep/>2</cn>'))),
    # what the text does not settle: a MathML prefix of the root, an entity, a
    # prefixed attribute, two <math> in one law
    root_prefix = list(FALSE, reaction("r1", law("<m:ci>k</m:ci>", math = "<m:math>", close = "</m:math>")),
                       ' xmlns:m="http://www.w3.org/1998/Math/MathML"'),
    entity = list(FALSE, reaction("r1", '<listOfReactants><speciesReference species="&s;"/></listOfReactants>', law(kA)),
                  "", '<!DOCTYPE sbml [<!ENTITY s "A">]>'),
    prefixed_attribute = list(FALSE, reaction("r1", paste0("<listOfReactants>", ref("A", 'x:note="1"'), "</listOfReactants>"),
                                              law(kA)), ' xmlns:x="urn:other"'),
    two_maths = list(FALSE, reaction("r1", law(kA, extra = paste0("<math ", mml, "><ci>A</ci></math>")))))
  for (name in names(cases)) {
    case <- cases[[name]]
    doc <- sbml_document(paste(case[[2L]], collapse = ""), if (length(case) > 2L) case[[3L]] else "",
                         if (length(case) > 3L) case[[4L]] else "")
    expect_identical(!is.null(Vexmora2R:::sbml_reaction_columns(doc, rx_path)), case[[1L]],
                     label = sprintf("the native reading of '%s'", name))
    expect_identical(Vexmora2R:::sbml_parse_reactions(doc), Vexmora2R:::sbml_parse_reactions(doc, native = FALSE),
                     label = sprintf("the reactions of '%s'", name))
  }
  # what the two readings give for the first case, in the file's terms
  doc <- sbml_document(paste(cases$plain[[2L]], collapse = ""))
  r <- Vexmora2R:::sbml_parse_reactions(doc)
  expect_identical(vapply(r, `[[`, "", "name"), c("r1", "r2", "own name", "r4"))
  expect_identical(vapply(r[[1L]]$reactants, `[[`, 0, "stoichiometry"), c(2, 1))
  expect_identical(r[[1L]]$locals, c(k = 0.5, q = NA))
  expect_false(r[[4L]]$has_law)
})

test_that("bad texts in reactions give the same errors on both readings", {
  cases <- list(
    stoichiometry = list(reaction("r1", paste0("<listOfReactants>", ref("A", 'stoichiometry="two"'), "</listOfReactants>"),
                                  law(kA)), "reaction 'r1': the stoichiometry \"two\" is not a number"),
    local = list(reaction("r1", law(kA, extra = '<listOfParameters><parameter id="k" value="1,5"/></listOfParameters>')),
                 "reaction 'r1', local parameter 'k': the value \"1,5\" is not a number"),
    math = list(reaction("r1", law("<ci>k</ci><ci>A</ci>")), "reaction 'r1': the <math> element must hold exactly one formula"))
  for (name in names(cases)) {
    doc <- sbml_document(cases[[name]][[1L]])
    for (native in c(TRUE, FALSE)) {
      expect_error(Vexmora2R:::sbml_parse_reactions(doc, native = native), cases[[name]][[2L]], fixed = TRUE,
                   label = sprintf("'%s' (native %s)", name, native))
    }
  }
})

test_that("attributes of list items read from the text are those read through XPath", {
  container <- Vexmora2R:::sbml_path(c("model", "listOfParameters"))
  cases <- list(
    plain = list(TRUE, '<parameter id=" k " value="1"/><parameter id="q"/><!-- x --><other id="no"/>'),
    references = list(TRUE, '<parameter id="k&amp;" value="&#49;"/>'),
    none = list(TRUE, ""),
    prefixed = list(FALSE, '<parameter id="k" x:value="1"/>'),
    entity = list(FALSE, '<parameter id="&p;"/>'))
  for (name in names(cases)) {
    lists <- if (name == "none") "" else sprintf("<listOfParameters>%s</listOfParameters>", cases[[name]][[2L]])
    doc <- sbml_document("", ' xmlns:x="urn:other"', if (name == "entity") '<!DOCTYPE sbml [<!ENTITY p "k">]>' else "",
                         lists)
    fast <- Vexmora2R:::sbml_item_attributes(doc, container, "parameter", c("id", "value"))
    expect_identical(!is.null(fast), cases[[name]][[1L]], label = sprintf("the native reading of '%s'", name))
    if (is.null(fast)) next
    path <- paste0(container, "/*[local-name()='parameter']")
    nodes <- xml2::xml_find_all(doc, path)
    expect_identical(fast, Vexmora2R:::sbml_attributes(doc, nodes, path, c("id", "value")),
                     label = sprintf("the attributes of '%s'", name))
  }
})

test_that("the helpers over many formulas and records agree with R's own functions", {
  formulas <- list(quote(k * A), quote(.sbml_time() + x), quote(f(x, g(y))), quote((h)(z)), 2, quote(A), NULL,
                   quote(rnorm(1, s)), quote(piecewise(1, t > 2, .sbml_unknown("sin"))))
  expect_identical(Vexmora2R:::formula_variables(formulas),
                   unique(unlist(lapply(formulas, function(f) if (is.language(f)) all.vars(f)))))
  for (names in list(character(0), c("g", "s"), "h", "rnorm")) {
    for (prefix in c("", ".sbml_")) {
      expect_identical(Vexmora2R:::formulas_naming(formulas, names, prefix),
                       vapply(formulas, function(f) {
                         is.call(f) && any(all.names(f) %in% names | (nzchar(prefix) & startsWith(all.names(f), prefix)))
                       }, TRUE), label = sprintf("naming %s with prefix '%s'", paste(names, collapse = ","), prefix))
    }
  }
  columns <- list(id = c("a", NA), n = c(1L, 2L), x = c(0.5, NaN), flag = c(TRUE, NA), law = list(quote(k * A), NULL))
  expect_identical(Vexmora2R:::table_records(columns),
                   lapply(1:2, function(i) list(id = columns$id[i], n = columns$n[i], x = columns$x[i],
                                                flag = columns$flag[i], law = columns$law[[i]])))
  expect_identical(Vexmora2R:::table_records(list(id = character(0))), list())
})
