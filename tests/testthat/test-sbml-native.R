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

# the custom propensities of laws over species A, B (amounts), C (a
# concentration, 2 molecules per unit) and M (a size that is a formula),
# parameters k, k2, compartment V of size 2 and the rule variable R, written
# in one native pass; NA for a law left to the per-law path
bulk_texts <- function(laws, unit = 1) {
  .Call("Vexmora2R_customPropensities", laws, c("A", "B", "C", "M", "k", "k2", "V", "R"),
        c(1L, 1L, 1L, 1L, 2L, 2L, 3L, 0L), c(1, 1, 2, NA, NA, NA, 2, NA), "f",
        c(Vexmora2R:::expression_function_names, Vexmora2R:::draw_functions), unit, PACKAGE = "Vexmora2R")
}

test_that("custom propensities written in one pass are the texts of the per-law path", {
  # the per-law path: compartments as sizes, concentrations in molecules, the
  # whole in molecules per unit of substance, written by formula_text()
  per_law <- function(law, unit) {
    law <- Vexmora2R:::substitute_symbols(law, list(V = 2, C = quote(C / 2)))
    if (unit != 1) law <- call("*", unit, law)
    Vexmora2R:::formula_text(law)$text
  }
  laws <- list(
    michaelis = quote(k * A / (1 + A)), concentration = quote(k * C / (k2 + C)), sized = quote(V * k * A / (1 + A)),
    inhibited = quote(k * A * exp(-k2 * A)), sum_after = quote(k * A / (1 + A) + k2),
    deep_sum = quote(k / (A + (B + (C + (A + (B + (C + A))))))), deep_product = quote(k * A / (A * (B * (C * (A * (B * C)))))),
    signs = quote(-k * A / (1 + -A)), negated_power = quote(k / (1 + -A^2)), power_of_sign = quote(2^-A * k),
    powers = quote(k * A^2 / (1 + (A / k2)^2)), numbers = quote(1e-20 * A / (0.1 + A) + 1 / 3 * A / (1 + A)),
    remainder = quote((A %% 2) * k), quotient = quote((A %/% 2) * k),
    piecewise = quote(k * piecewise(A, A > 3 && k2 < 1, B, !(B >= 2) || A == 1, 0)),
    otherwise_only = quote(k * piecewise(A) * A), compared = quote(k * ((A < B) == (B != C))),
    time = quote(k * .sbml_time() * A), functions = quote(hill(A, k, 2) + mm(B, k2, 1) + max(A, B, C)),
    draws = quote(rnorm(k, k2) * A / (1 + A)), truth = quote(k * (A > TRUE) * A),
    integer = quote(k * A / (2L + A)), size_sum = quote(k * A / (1 + A) + V * B),
    # differences whose terms are no mass-action laws, one or both
    reversible = quote((k * A - k2 * C) / (1 + A + C)), one_custom = quote(k * A / (1 + A) - k2 * B),
    negated_custom = quote(k * A + -1 * k2 * B / (1 + B)), negated_first = quote(-A * k / (1 + A) + k2 * B),
    carried = quote(V * (k * A - k2 * B) * (1 + A)))
  for (unit in c(1, 1000)) {
    expect_identical(bulk_texts(unname(laws), unit),
                     vapply(laws, per_law, "", unit = unit, USE.NAMES = FALSE), label = sprintf("unit %s", unit))
  }
  # the order that needs the least stack puts the deeper operand first
  expect_identical(bulk_texts(laws["deep_sum"]), "k/(C/2+(A+(B+(C/2+A)))+B+A)")
})

test_that("laws that might be of mass action or differences, or that the per-law path words, are left to it", {
  laws <- list(
    mass_action = quote(k * A), squared = quote(k * A^2), falling = quote(k * A * (A - 1)), over_size = quote(k * A / V),
    power_by_size = quote(k * A^V * B), constant_factor = quote(k * exp(k2) * A),
    difference = quote(k * A - k2 * B), signed_sum = quote(k * A + -1 * k2 * B), scaled = quote(V * (k * A - k2 * C)),
    divided = quote((k * A - k2 * C) / V), negated_first_mass = quote(-1 * k * A + k2 * B),
    definition = quote(k * f(A) / (1 + A)), unknown = quote(k * Z / (1 + Z)), rule = quote(k * R / (1 + A)),
    moving_size = quote(k * M / (1 + M)), not_finite = quote(A / (Inf + A)), unknown_function = quote(k * sec(A) * B),
    element = quote(k * .sbml_unknown("csymbol") / (1 + A)), named = quote(k * max(a = A, B) / (1 + A)),
    name = quote(k), number = 3, empty = NULL)
  expect_identical(bulk_texts(unname(laws)), rep(NA_character_, length(laws)))
})

test_that("reactions read in bulk and by the per-law path keep their order, records, warnings and errors", {
  reaction <- function(id, law, reactants = character(0), products = character(0), extra = "") {
    refs <- function(x) paste(sprintf("<speciesReference species=\"%s\" stoichiometry=\"%s\"/>", names(x), x),
                              collapse = "")
    paste0(sprintf("<reaction id=\"%s\">", id),
           if (length(reactants)) sprintf("<listOfReactants>%s</listOfReactants>", refs(reactants)),
           if (length(products)) sprintf("<listOfProducts>%s</listOfProducts>", refs(products)), extra,
           "<kineticLaw><math xmlns=\"http://www.w3.org/1998/Math/MathML\">", law, "</math></kineticLaw></reaction>")
  }
  a <- function(op, ...) sprintf("<apply><%s/>%s</apply>", op, paste0(c(...), collapse = ""))
  ci <- function(x) sprintf("<ci>%s</ci>", x)
  mm <- function(s) a("divide", a("times", ci("k"), ci(s)), a("plus", "<cn>1</cn>", ci(s)))
  document <- function(...) {
    file <- tempfile(fileext = ".xml")
    writeLines(c(
      "<sbml xmlns=\"http://www.sbml.org/sbml/level3/version1/core\" level=\"3\" version=\"1\"><model>",
      "<listOfCompartments><compartment id=\"V\" size=\"2\"/></listOfCompartments><listOfSpecies>",
      "<species id=\"A\" compartment=\"V\" initialAmount=\"10\" hasOnlySubstanceUnits=\"true\"/>",
      "<species id=\"B\" compartment=\"V\" initialAmount=\"4\" hasOnlySubstanceUnits=\"false\"/>",
      "<species id=\"X\" compartment=\"V\" initialAmount=\"7\" hasOnlySubstanceUnits=\"true\" boundaryCondition=\"true\"/>",
      "</listOfSpecies><listOfParameters><parameter id=\"k\" value=\"0.1\"/><parameter id=\"k2\" value=\"0.3\"/>",
      "</listOfParameters><listOfReactions>", ..., "</listOfReactions></model></sbml>"), file)
    file
  }
  file <- document(
    reaction("bulk1", mm("A"), c(A = 1), c(B = 2)),
    reaction("split", a("minus", a("times", ci("k"), ci("A")), a("times", ci("k2"), ci("X"))), c(A = 1), c(X = 1)),
    reaction("reversible", a("divide", a("minus", a("times", ci("k"), ci("A")), a("times", ci("k2"), ci("B"))),
                             a("plus", "<cn>1</cn>", ci("A"), ci("B"))), c(A = 1), c(B = 1)),
    reaction("held", mm("X"), c(X = 1, A = 1), c(X = 1, A = 2)),
    reaction("still", mm("A"), c(X = 1), c(X = 1)),
    reaction("catalysed", mm("B"), c(A = 1, B = 1), c(B = 1), "<listOfModifiers><modifierSpeciesReference species=\"X\"/></listOfModifiers>"),
    reaction("mass", a("times", ci("k"), ci("A")), c(A = 1)),
    reaction("bulk2", mm("A"), products = c(A = 3)))
  expect_warning(model <- vx_read_sbml(file), "reaction 'still' changes no population", fixed = TRUE)
  lines <- vapply(model$reactions, function(r) {
    sprintf("%s: %s @ %s", r$name, r$equation, if (is.null(r$propensity)) r$rate else paste("propensity", r$propensity))
  }, "")
  expect_identical(lines, c(
    "bulk1: A -> 2 B @ propensity k*A/(1+A)", "split_forward: A -> 0 @ k", "split_reverse: X -> X + A @ k2",
    "reversible: A -> B @ propensity (k*A-k2*(B/2))/(1+A+B/2)",
    "held: A -> 2 A @ propensity k*X/(1+X)", "catalysed: A + B -> B @ propensity k*(B/2)/(1+B/2)",
    "mass: A -> 0 @ k", "bulk2: 0 -> 3 A @ propensity k*A/(1+A)"))
  # the first reaction the per-law path refuses is named, wherever the bulk reactions are
  bad <- document(reaction("bulk1", mm("A"), c(A = 1)),
                  reaction("undeclared", mm("A"), c(A = 1), c(Q = 1)),
                  reaction("bulk2", mm("A"), c(A = 1)))
  expect_error(vx_read_sbml(bad), "reaction 'undeclared' refers to species 'Q', which is not declared",
               class = "vx_model_error")
})

# 'code' run with the reader's function 'name' replaced by 'value'
with_reader_function <- function(name, value, code) {
  ns <- asNamespace("Vexmora2R")
  original <- get(name, envir = ns)
  put <- function(f) {
    unlockBinding(name, ns)
    assign(name, f, envir = ns)
    lockBinding(name, ns)
  }
  put(value)
  on.exit(put(original))
  force(code)
}

test_that("reversible laws and laws with local parameters read in bulk give the per-law path's reactions", {
  a <- function(op, ...) sprintf("<apply><%s/>%s</apply>", op, paste0(c(...), collapse = ""))
  ci <- function(x) sprintf("<ci>%s</ci>", x)
  cn <- function(x) sprintf("<cn>%s</cn>", x)
  kA <- a("times", ci("kf"), ci("A"))
  kB <- a("times", ci("kr"), ci("B"))
  # id, law, reactants, products, local parameters, whether a bulk path takes it
  cases <- list(
    list("split", a("times", ci("V"), a("minus", kA, kB)), "A", "B", NULL, TRUE),
    list("scaled_after", a("times", a("minus", kA, kB), ci("V")), "A", "B", NULL, TRUE),
    list("binding", a("minus", a("times", ci("kf"), ci("A"), ci("B")), a("times", ci("kr"), ci("C"))),
         c("A", "B"), "C", NULL, TRUE),
    list("signed", a("plus", kA, a("times", cn(-1), ci("kr"), ci("B"))), "A", "B", NULL, TRUE),
    list("signed_first", a("plus", a("times", cn(-1), ci("kr"), ci("B")), kA), "A", "B", NULL, TRUE),
    list("zeroth_back", a("minus", kA, ci("kr")), "A", character(0), NULL, TRUE),
    list("held", a("minus", kA, a("times", ci("kr"), ci("X"))), "A", "X", NULL, TRUE),
    list("local_pair", a("minus", a("times", ci("kl"), ci("A")), kB), "A", "B", c(kl = 0.7), TRUE),
    list("local", a("times", ci("kl"), ci("A")), "A", "B", c(kl = 0.7), TRUE),
    list("shadows_global", a("times", ci("kf"), ci("A")), "A", "B", c(kf = 5), TRUE),
    list("shadows_species", a("times", ci("kf"), ci("A"), ci("B")), "A", "C", c(B = 2), TRUE),
    list("local_custom", a("divide", a("times", ci("kl"), ci("A")), a("plus", cn(1), ci("A"))), "A", "B",
         c(kl = 0.7), TRUE),
    list("split_forward", kA, "A", "B", NULL, TRUE),
    # left to the per-law path: a whole mass-action law, a constant difference,
    # a quotient, a reverse term of order 4 or whose reaction would need a
    # negative count, a negative local (a custom propensity there)
    list("falling", a("times", ci("kf"), ci("A"), a("minus", ci("A"), cn(1))), "A", "B", NULL, FALSE),
    list("constant_difference", a("times", ci("A"), a("minus", ci("kr"), ci("kf"))), "A", "B", NULL, FALSE),
    list("divided", a("divide", a("minus", kA, kB), ci("V")), "A", "B", NULL, FALSE),
    list("fourth_order", a("minus", kA, a("times", ci("kr"), ci("B"), ci("B"), ci("B"), ci("B"))), "A", "B", NULL, FALSE),
    list("uncounted", a("minus", kA, a("times", ci("kr"), ci("C"))), "A", "B", NULL, FALSE),
    list("negative_local", a("times", ci("kl"), ci("A")), "A", "B", c(kl = -0.7), FALSE))
  refs <- function(x) paste(sprintf("<speciesReference species=\"%s\" stoichiometry=\"1\"/>", x), collapse = "")
  reactions <- vapply(cases, function(x) {
    locals <- if (length(x[[5]])) sprintf("<listOfLocalParameters>%s</listOfLocalParameters>",
                                          paste(sprintf("<localParameter id=\"%s\" value=\"%s\"/>", names(x[[5]]), x[[5]]),
                                                collapse = "")) else ""
    paste0(sprintf("<reaction id=\"%s\" reversible=\"true\">", x[[1]]),
           if (length(x[[3]])) sprintf("<listOfReactants>%s</listOfReactants>", refs(x[[3]])),
           if (length(x[[4]])) sprintf("<listOfProducts>%s</listOfProducts>", refs(x[[4]])),
           "<kineticLaw><math xmlns=\"http://www.w3.org/1998/Math/MathML\">", x[[2]], "</math>", locals,
           "</kineticLaw></reaction>")
  }, "")
  file <- tempfile(fileext = ".xml")
  writeLines(c(
    "<sbml xmlns=\"http://www.sbml.org/sbml/level3/version1/core\" level=\"3\" version=\"1\"><model>",
    "<listOfCompartments><compartment id=\"V\" size=\"2\"/></listOfCompartments><listOfSpecies>",
    "<species id=\"A\" compartment=\"V\" initialAmount=\"10\" hasOnlySubstanceUnits=\"true\"/>",
    "<species id=\"B\" compartment=\"V\" initialAmount=\"4\" hasOnlySubstanceUnits=\"false\"/>",
    "<species id=\"C\" compartment=\"V\" initialAmount=\"6\" hasOnlySubstanceUnits=\"true\"/>",
    "<species id=\"X\" compartment=\"V\" initialAmount=\"7\" hasOnlySubstanceUnits=\"true\" boundaryCondition=\"true\"/>",
    "</listOfSpecies><listOfParameters><parameter id=\"kf\" value=\"0.1\"/><parameter id=\"kr\" value=\"0.3\"/>",
    "</listOfParameters><listOfReactions>", reactions, "</listOfReactions></model></sbml>"), file)
  ns <- asNamespace("Vexmora2R")
  per_law <- get("sbml_reaction", envir = ns)
  read <- function(unit) {
    seen <- character(0)
    model <- with_reader_function("sbml_reaction", function(rx, ...) {
      seen <<- c(seen, rx$id)
      per_law(rx, ...)
    }, vx_read_sbml(file, molecules_per_unit = unit))
    list(model = model, seen = seen)
  }
  # every reaction by the per-law path: no law usable in bulk
  read_per_law <- function(unit) {
    bulk <- get("sbml_bulk_laws", envir = ns)
    with_reader_function("sbml_bulk_laws", function(reactions) {
      b <- bulk(reactions)
      b$usable[] <- FALSE
      b
    }, read(unit))
  }
  for (unit in c(1, 1000)) {
    fast <- read(unit)
    slow <- read_per_law(unit)
    expect_identical(slow$seen, vapply(cases, `[[`, "", 1L))
    expect_identical(fast$seen, vapply(Filter(function(x) !x[[6]], cases), `[[`, "", 1L))
    expect_identical(fast$model, slow$model)
  }
  lines <- vapply(fast$model$reactions, function(r) {
    sprintf("%s: %s @ %s", r$name, r$equation, if (is.null(r$propensity)) r$rate else paste("propensity", r$propensity))
  }, "")
  # (molecules_per_unit 1000 in V = 2: B is a concentration, A and C amounts)
  expect_identical(lines[c(1:6, 11:20)], c(
    "split_forward_: A -> B @ 2*kf", "split_reverse: B -> A @ kr",
    "scaled_after_forward: A -> B @ 2*kf", "scaled_after_reverse: B -> A @ kr",
    "binding_forward: A + B -> C @ kf/2000", "binding_reverse: C -> A + B @ kr",
    "zeroth_back_forward: A -> 0 @ kf", "zeroth_back_reverse: 0 -> A @ 1000*kr",
    "held_forward: A -> 0 @ kf", "held_reverse: X -> X + A @ kr",
    "local_pair_forward: A -> B @ 0.7", "local_pair_reverse: B -> A @ kr/2",
    "local: A -> B @ 0.7", "shadows_global: A -> B @ 5", "shadows_species: A -> C @ 2*kf",
    "local_custom: A -> B @ propensity 1000*(0.7*(A/1000)/(1+A/1000))"))
})

test_that("a local parameter without a value is the per-law path's error", {
  file <- tempfile(fileext = ".xml")
  writeLines(c(
    "<sbml xmlns=\"http://www.sbml.org/sbml/level3/version1/core\" level=\"3\" version=\"1\"><model>",
    "<listOfCompartments><compartment id=\"V\" size=\"1\"/></listOfCompartments><listOfSpecies>",
    "<species id=\"A\" compartment=\"V\" initialAmount=\"10\" hasOnlySubstanceUnits=\"true\"/>",
    "</listOfSpecies><listOfReactions>",
    paste0("<reaction id=\"r\"><listOfReactants><speciesReference species=\"A\" stoichiometry=\"1\"/></listOfReactants>",
           "<kineticLaw><math xmlns=\"http://www.w3.org/1998/Math/MathML\"><apply><times/><ci>k</ci><ci>A</ci></apply>",
           "</math><listOfLocalParameters><localParameter id=\"k\" value=\"NaN\"/></listOfLocalParameters>",
           "</kineticLaw></reaction>"),
    "</listOfReactions></model></sbml>"), file)
  expect_error(vx_read_sbml(file), "local parameter 'k' of reaction 'r' has no value", class = "vx_model_error")
})
