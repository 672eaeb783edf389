# The SBML reader's quick paths give what its general paths give: MathML read
# from each formula's text in one native pass against the element-by-element
# translation, and the mass-action laws found for many reactions at once
# against the rate constants and equations they stand for.

skip_if_not_installed("xml2")

# the <math> element of a MathML fragment, its elements with the prefix if one is given
math_node <- function(body, prefix = "") {
  text <- paste0("<math xmlns=\"http://www.w3.org/1998/Math/MathML\">", body, "</math>")
  if (nzchar(prefix)) {
    text <- gsub("<(/?)([a-z])", sprintf("<\\1%s:\\2", prefix), text)
    text <- sub("xmlns=", sprintf("xmlns:%s=", prefix), text, fixed = TRUE)
  }
  xml2::xml_root(xml2::read_xml(text))
}

native_value <- function(node) {
  .Call("Vexmora2R_mathmlFormulas", as.character(node, options = "no_declaration"),
        Vexmora2R:::sbml_distrib_symbols, PACKAGE = "Vexmora2R")[[1L]]
}

element_value <- function(node) {
  Vexmora2R:::mathml_trees(xml2::xml_find_all(node, "descendant-or-self::*"), 1L, "the formula")[[1L]]
}

test_that("MathML read from its text is the element-by-element translation", {
  a <- function(op, ...) sprintf("<apply><%s/>%s</apply>", op, paste0(c(...), collapse = ""))
  x <- "<ci> x </ci>"
  y <- "<ci>y</ci>"
  cases <- list(
    sum = a("plus", x, y, "<cn>2.5</cn>"), product = a("times", x, y, x, y),
    empty_sum = a("plus"), empty_and = a("and"), one_term = a("times", x),
    negation = a("minus", x), difference = a("minus", x, y), quotient = a("divide", x, "<cn type=\"integer\">3</cn>"),
    power = a("power", x, "<cn>-2</cn>"), remainder = a("rem", x, y), quotient_int = a("quotient", x, y),
    functions = a("plus", a("exp", x), a("ln", y), a("log", x), a("root", y), a("abs", x), a("arctan", y),
                  a("factorial", x), a("ceiling", y)),
    extremes = a("max", x, y, "<cn>1</cn>"), min_one = a("min", x),
    logic = a("or", a("and", a("lt", x, y), a("not", a("eq", x, y))), a("xor", x, y, "<true/>")),
    chain = a("leq", x, y, "<cn>3</cn>", "<ci>z</ci>"), implies = a("implies", a("gt", x, y), a("neq", x, y)),
    piecewise = paste0("<piecewise><piece>", x, a("gt", x, y), "</piece><piece>", y, "<false/></piece>",
                       "<otherwise><cn>0</cn></otherwise></piecewise>"),
    # an element inside a piecewise that is no piece of it is passed over, as is a second otherwise
    piecewise_odd = paste0("<piecewise>", y, "<piece>", x, "<true/></piece><otherwise>", y,
                           "</otherwise><otherwise>", x, "</otherwise></piecewise>"),
    piecewise_bare = "<piecewise><otherwise><ci>x</ci></otherwise></piecewise>",
    call = a("times", "<ci>k</ci>", "<apply><ci> f </ci><ci>x</ci><cn>2</cn></apply>"),
    time = a("times", "<csymbol encoding=\"text\" definitionURL=\"http://www.sbml.org/sbml/symbols/time\"> t </csymbol>", x),
    constants = a("plus", "<pi/>", "<exponentiale/>", "<infinity/>", "<notanumber/>"),
    numbers = a("plus", "<cn> 1e-3 </cn>", "<cn>inf</cn>", "<cn type=\"real\"> -NaN </cn>", "<cn>0x1A</cn>",
                "<cn>  17 </cn>"),
    # what the XML text may hold around and inside identifiers and numbers
    markup = a("times", "<ci><![CDATA[ k ]]></ci>", "<ci>S<!-- the substrate -->1</ci>", "<cn>&#50;.5</cn>",
               "<?note here?>", "<ci>\n\tx\n</ci>"))
  for (name in names(cases)) {
    for (prefix in c("", "mml")) {
      node <- math_node(cases[[name]], prefix)
      fast <- native_value(node)
      expect_false(is.null(fast), label = sprintf("the native reading of '%s' (prefix '%s')", name, prefix))
      expect_identical(fast, element_value(node), label = sprintf("'%s' (prefix '%s')", name, prefix))
      expect_identical(Vexmora2R:::mathml_values(node, "the formula")[[1L]], fast)
    }
  }
})

test_that("MathML the native reading leaves is translated element by element, errors included", {
  a <- function(op, ...) sprintf("<apply><%s/>%s</apply>", op, paste0(c(...), collapse = ""))
  x <- "<ci>x</ci>"
  # parts only the element-by-element translation reads
  left <- list(
    logbase = a("log", "<logbase><cn>2</cn></logbase>", x), degree = a("root", "<degree><cn>3</cn></degree>", x),
    e_notation = "<cn type=\"e-notation\">2<sep/>3</cn>", rational = "<cn type=\"rational\">1<sep/>3</cn>",
    semantics = paste0("<semantics>", x, "<annotation>a note</annotation></semantics>"),
    lambda = paste0("<lambda><bvar>", x, "</bvar>", a("times", x, x), "</lambda>"),
    derived = a("arccosh", x), unknown = a("moment", x), empty_apply = "<apply/>",
    avogadro = "<csymbol definitionURL=\"http://www.sbml.org/sbml/symbols/avogadro\">N</csymbol>",
    delay = a("times", "<apply><csymbol definitionURL=\"http://www.sbml.org/sbml/symbols/delay\">d</csymbol>",
              x, "<cn>1</cn></apply>"),
    wrong_arity = a("exp", x, x), piece_alone = paste0("<piece>", x, "<true/></piece>"))
  for (name in names(left)) {
    node <- math_node(left[[name]])
    expect_null(native_value(node), label = sprintf("the native reading of '%s'", name))
    expect_identical(Vexmora2R:::mathml_values(node, "the formula")[[1L]], element_value(node),
                     label = sprintf("'%s'", name))
  }
  # input that is wrong is worded by the element-by-element translation
  for (body in c("<ci>2x</ci>", "<cn>twelve</cn>", "<cn>NA</cn>")) {
    node <- math_node(body)
    expect_null(native_value(node))
    expect_error(Vexmora2R:::mathml_values(node, "the formula"), "^the formula: ")
  }
})

test_that("mass-action laws of many reactions in one file get their own rate constants and equations", {
  # one file whose reactions each take another shape of law: the quick path
  # must keep every reaction's factors, species and references to itself
  reaction <- function(id, law, reactants = character(0), products = character(0), locals = NULL) {
    refs <- function(x) paste(sprintf("<speciesReference species=\"%s\" stoichiometry=\"%s\"/>", names(x), x),
                              collapse = "")
    paste0(sprintf("<reaction id=\"%s\">", id),
           if (length(reactants)) sprintf("<listOfReactants>%s</listOfReactants>", refs(reactants)),
           if (length(products)) sprintf("<listOfProducts>%s</listOfProducts>", refs(products)),
           "<kineticLaw><math xmlns=\"http://www.w3.org/1998/Math/MathML\">", law, "</math>",
           if (!is.null(locals)) sprintf("<listOfLocalParameters>%s</listOfLocalParameters>",
                                         paste(sprintf("<localParameter id=\"%s\" value=\"%s\"/>", names(locals), locals),
                                               collapse = "")),
           "</kineticLaw></reaction>")
  }
  a <- function(op, ...) sprintf("<apply><%s/>%s</apply>", op, paste0(c(...), collapse = ""))
  ci <- function(x) sprintf("<ci>%s</ci>", x)
  text <- c(
    "<sbml xmlns=\"http://www.sbml.org/sbml/level3/version1/core\" level=\"3\" version=\"1\"><model>",
    "<listOfCompartments><compartment id=\"cell\" size=\"1\"/><compartment id=\"V\" size=\"2\"/></listOfCompartments>",
    "<listOfSpecies>",
    "<species id=\"A\" compartment=\"cell\" initialAmount=\"10\" hasOnlySubstanceUnits=\"true\"/>",
    "<species id=\"B\" compartment=\"cell\" initialAmount=\"5\" hasOnlySubstanceUnits=\"true\"/>",
    "<species id=\"E\" compartment=\"cell\" initialAmount=\"3\" hasOnlySubstanceUnits=\"true\"/>",
    "<species id=\"C\" compartment=\"V\" initialConcentration=\"1\" hasOnlySubstanceUnits=\"false\"/>",
    "<species id=\"X\" compartment=\"cell\" initialAmount=\"7\" hasOnlySubstanceUnits=\"true\" boundaryCondition=\"true\"/>",
    "</listOfSpecies><listOfParameters>",
    "<parameter id=\"k\" value=\"0.1\"/><parameter id=\"k2\" value=\"0.3\"/>",
    "</listOfParameters><listOfReactions>",
    reaction("first", a("times", ci("k"), ci("A")), c(A = 1), c(B = 1)),
    reaction("zeroth", ci("k2"), products = c(A = 1)),
    reaction("pair", a("times", ci("k"), ci("A"), ci("A")), c(A = 2), c(B = 1)),
    reaction("enzyme", a("times", ci("k2"), ci("E"), ci("B")), c(B = 1), c(A = 1)),
    reaction("numbered", a("times", "<cn>3</cn>", ci("k"), ci("B"), ci("A")), c(A = 1, B = 1), c(B = 2)),
    reaction("volume", a("times", ci("V"), ci("k"), ci("C"), ci("C")), c(C = 2)),
    reaction("source", a("times", ci("k"), ci("X")), c(X = 1), c(X = 1, A = 1)),
    reaction("local", a("times", ci("k"), ci("B")), c(B = 1), c(A = 1), locals = c(k = 4)),
    reaction("twice", a("times", ci("k"), ci("B")), c(B = 1), c(A = 1, A = 1)),
    reaction("custom", a("divide", ci("A"), a("plus", ci("k"), ci("A"))), c(A = 1)),
    "</listOfReactions></model></sbml>")
  file <- tempfile(fileext = ".xml")
  writeLines(text, file)
  model <- vx_read_sbml(file)
  lines <- vapply(model$reactions, function(r) {
    sprintf("%s: %s @ %s", r$name, r$equation, if (is.null(r$propensity)) r$rate else paste("propensity", r$propensity))
  }, "")
  expect_identical(lines, c(
    "first: A -> B @ k", "zeroth: 0 -> A @ k2", "pair: 2 A -> B @ 2*k", "enzyme: E + B -> E + A @ k2",
    "numbered: B + A -> 2 B @ 3*k", "volume: 2 C -> 0 @ k", "source: X -> X + A @ k", "local: B -> A @ 4",
    "twice: B -> 2 A @ k", "custom: A -> 0 @ propensity A/(k+A)"))
})
