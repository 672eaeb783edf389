# SBML import and export: small hand-written files read into networks whose
# printed form and simulated statistics match the known answers; mass-action
# laws recognised with the right stochastic rate constant, whatever their
# spelling and volume; unsupported elements refused together; and models written
# out and read back unchanged.

skip_if_not_installed("xml2")

sbml_fixture <- function(name) test_path("fixtures", "sbml", name)

# a model with one compartment, the given species and one reaction whose law
# is the MathML text 'law'
sbml_one_reaction <- function(law, species, reactants, products = character(0), modifiers = character(0),
                              size = 1, amounts = TRUE, parameters = c(k = 0.1), level = "3", version = "1") {
  ns <- if (level == "3") sprintf("http://www.sbml.org/sbml/level3/version%s/core", version)
        else sprintf("http://www.sbml.org/sbml/level2/version%s", version)
  refs <- function(x) paste(sprintf("<speciesReference species=\"%s\" stoichiometry=\"%s\"/>", names(x), x),
                            collapse = "")
  text <- c(
    sprintf("<sbml xmlns=\"%s\" level=\"%s\" version=\"%s\"><model>", ns, level, version),
    sprintf("<listOfCompartments><compartment id=\"V\" size=\"%s\"/></listOfCompartments>", size),
    "<listOfSpecies>",
    sprintf("<species id=\"%s\" compartment=\"V\" initialAmount=\"%s\" hasOnlySubstanceUnits=\"%s\"/>",
            names(species), species, if (amounts) "true" else "false"),
    "</listOfSpecies><listOfParameters>",
    sprintf("<parameter id=\"%s\" value=\"%s\"/>", names(parameters), parameters),
    "</listOfParameters><listOfReactions><reaction id=\"R\">",
    if (length(reactants)) sprintf("<listOfReactants>%s</listOfReactants>", refs(reactants)),
    if (length(products)) sprintf("<listOfProducts>%s</listOfProducts>", refs(products)),
    if (length(modifiers)) sprintf("<listOfModifiers>%s</listOfModifiers>",
                                   paste(sprintf("<modifierSpeciesReference species=\"%s\"/>", modifiers),
                                         collapse = "")),
    sprintf("<kineticLaw><math xmlns=\"http://www.w3.org/1998/Math/MathML\">%s</math></kineticLaw>", law),
    "</reaction></listOfReactions></model></sbml>")
  file <- tempfile(fileext = ".xml")
  writeLines(text, file)
  file
}

ci <- function(x) sprintf("<ci>%s</ci>", x)
cn <- function(x) sprintf("<cn>%s</cn>", x)
apply_ <- function(op, ...) sprintf("<apply><%s/>%s</apply>", op, paste0(c(...), collapse = ""))

reaction_lines <- function(model) {
  vapply(model$reactions, function(r) {
    sprintf("%s: %s @ %s", r$name, r$equation, if (is.null(r$propensity)) r$rate else paste("propensity", r$propensity))
  }, "")
}

test_that("the fixtures read into the networks they describe", {
  expect_output(print(vx_read_sbml(sbml_fixture("birth-death.xml"))), paste(
    "Vexmora2R reaction network: birth and death",
    "1 species, 2 reactions, 2 parameters",
    "",
    "Species (initial population):",
    "  X = 0",
    "",
    "Parameters:",
    "  b = 10",
    "  d = 1",
    "",
    "Reactions:",
    "  birth  0 -> X  rate b",
    "  death  X -> 0  rate d", sep = "\n"), fixed = TRUE)
  cases <- list(
    list(file = "dimerisation.xml", species = c(A = "4", B = "0"), parameters = c(k = "0.5"),
         reactions = "dimerise: 2 A -> B @ 2*k"),
    # concentrations 20 and 6 in 0.5 make 10 and 3 molecules; p*cell is p/2 per
    # unit time, d*A*cell is d per molecule, kd*B^2*cell is 4*kd per pair
    list(file = "compartment-half.xml", species = c(A = "10", B = "3"),
         parameters = c(p = "40", d = "1", kd = "0.25"),
         reactions = c("production: 0 -> A @ p/2", "degradation: A -> 0 @ d", "annihilation: 2 B -> 0 @ 4*kd")),
    list(file = "local-parameters.xml", species = c(A = "100", B = "0"), parameters = c(k = "100"),
         reactions = c("R1: A -> 0 @ 0.5", "R2: 0 -> B @ k")),
    list(file = "boundary.xml", species = c(S = "50", X = "0"), parameters = c(k = "0.4", d = "2"),
         reactions = c("feed: S -> S + X @ k", "decay: X -> 0 @ d")))
  for (case in cases) {
    m <- vx_read_sbml(sbml_fixture(case$file))
    expect_identical(stats::setNames(m$species$value, m$species$name), case$species, info = case$file)
    expect_identical(stats::setNames(m$parameters$value, m$parameters$name), case$parameters, info = case$file)
    expect_identical(reaction_lines(m), case$reactions, info = case$file)
  }
})

test_that("amounts in units of many molecules are counted in molecules", {
  # ten molecules per unit: 10 and 3 units are 100 and 30 molecules; the zero-order
  # rate grows ten times, the first-order one stays, the pair rate falls ten times
  m <- vx_read_sbml(sbml_fixture("compartment-half.xml"), molecules_per_unit = 10)
  expect_identical(m$species$value, c("100", "30"))
  expect_identical(reaction_lines(m), c("production: 0 -> A @ 5*p", "degradation: A -> 0 @ d",
                                        "annihilation: 2 B -> 0 @ 0.4*kd"))
  m <- vx_read_sbml(sbml_fixture("michaelis-menten.xml"), molecules_per_unit = 10)
  expect_identical(reaction_lines(m), "conversion: S -> P @ propensity 10*(2*(S/10)/(10+S/10))")
  expect_error(vx_read_sbml(sbml_fixture("birth-death.xml"), molecules_per_unit = 0),
               "'molecules_per_unit' must be greater than 0, not 0", fixed = TRUE)
})

test_that("imported models simulate the known means and variances", {
  # birth-death from 0: Poisson with mean 10 (1 - exp(-t))
  r <- vx_ensemble(vx_read_sbml(sbml_fixture("birth-death.xml")), end_time = 5, realizations = 2000,
                   intervals = 1, seed = 11, quiet = TRUE)
  lambda <- 10 * (1 - exp(-5))
  expect_lt(abs(r$means$X[2] - lambda), 4 * sqrt(lambda / 2000))
  expect_lt(abs(r$variances$X[2] - lambda), 4 * sqrt((lambda + 2 * lambda^2) / 2000))

  # 2 A -> B from 4 molecules with c = 2k = 1: A falls to 2 at rate 6c, then to 0 at rate c
  r <- vx_ensemble(vx_read_sbml(sbml_fixture("dimerisation.xml")), end_time = 1, realizations = 4000,
                   intervals = 1, seed = 12, quiet = TRUE)
  p2 <- 1.2 * (exp(-1) - exp(-6))
  p0 <- 1 - exp(-6) - p2
  mean_b <- p2 + 2 * p0
  var_b <- p2 + 4 * p0 - mean_b^2
  expect_lt(abs(r$means$B[2] - mean_b), 5 * sqrt(var_b / 4000))
  expect_lt(abs(r$variances$B[2] - var_b), 0.05)

  # compartment of 0.5: A is immigration-death with 20 per unit time and death
  # rate 1 from 10 molecules; B leaves 3 for 1 at rate 3 (then stays at 1)
  r <- vx_ensemble(vx_read_sbml(sbml_fixture("compartment-half.xml")), end_time = 5, realizations = 4000,
                   intervals = 10, seed = 13, quiet = TRUE)
  q <- exp(-5)
  mean_a <- 10 * q + 20 * (1 - q)
  var_a <- 10 * q * (1 - q) + 20 * (1 - q)
  expect_lt(abs(r$means$A[11] - mean_a), 4 * sqrt(var_a / 4000))
  expect_lt(abs(r$variances$A[11] - var_a), 4 * sqrt((var_a + 2 * var_a^2) / 4000))
  stay <- exp(-3 * 0.5)
  expect_equal(r$means$time[2], 0.5)
  expect_lt(abs(r$means$B[2] - (1 + 2 * stay)), 5 * sqrt(4 * stay * (1 - stay) / 4000))

  # the local k = 0.5 decays A; the global k = 100 feeds B
  r <- vx_ensemble(vx_read_sbml(sbml_fixture("local-parameters.xml")), end_time = 1, realizations = 2000,
                   intervals = 1, seed = 14, quiet = TRUE)
  p <- exp(-0.5)
  expect_lt(abs(r$means$A[2] - 100 * p), 4 * sqrt(100 * p * (1 - p) / 2000))
  expect_lt(abs(r$means$B[2] - 100), 4 * sqrt(100 / 2000))

  # the boundary species feeds X at k*S = 20 and never changes
  r <- vx_ensemble(vx_read_sbml(sbml_fixture("boundary.xml")), end_time = 5, realizations = 2000,
                   intervals = 1, seed = 15, quiet = TRUE)
  expect_identical(r$means$S, c(50, 50))
  expect_identical(r$variances$S, c(0, 0))
  expect_lt(abs(r$means$X[2] - 10), 4 * sqrt(10 / 2000))
  expect_lt(abs(r$variances$X[2] - 10), 4 * sqrt((10 + 200) / 2000))
})

test_that("an imported Michaelis-Menten law simulates its master equation", {
  # S -> P at 2*S/(10+S) from 30: a pure death chain, solved by uniformization
  rate <- function(s) 2 * s / (10 + s)
  n <- 30
  t_end <- 10
  lambda <- rate(n)
  p <- c(rep(0, n), 1)                         # P(S = 0), ..., P(S = 30)
  stay <- 1 - rate(0:n) / lambda
  total <- p * stats::dpois(0, lambda * t_end)
  for (k in 1:200) {
    p <- p * stay + c(p[-1] * rate(1:n) / lambda, 0)
    total <- total + p * stats::dpois(k, lambda * t_end)
  }
  mean_s <- sum(0:n * total)
  var_s <- sum((0:n)^2 * total) - mean_s^2
  r <- vx_ensemble(vx_read_sbml(sbml_fixture("michaelis-menten.xml")), end_time = t_end, realizations = 4000,
                   intervals = 1, seed = 16, quiet = TRUE)
  expect_lt(abs(r$means$S[2] - mean_s), 4 * sqrt(var_s / 4000))
  expect_lt(abs(r$variances$S[2] / var_s - 1), 0.1)
  # every realization keeps S + P = 30; the means may round apart
  expect_equal(r$means$S + r$means$P, c(30, 30))
})

test_that("mass-action laws get the stochastic rate constant of their reaction", {
  A <- ci("A"); B <- ci("B"); k <- ci("k")
  cases <- list(
    list(law = apply_("times", k, A, B), reactants = c(A = 1, B = 1), products = c(C = 1),
         expected = "R: A + B -> C @ k"),
    # k*A*A counts ordered pairs: c = 2k; the combinatorial k*A*(A-1)/2 is c = k
    list(law = apply_("times", k, A, A), reactants = c(A = 2), products = c(B = 1),
         expected = "R: 2 A -> B @ 2*k"),
    list(law = apply_("times", k, apply_("power", A, cn(2))), reactants = c(A = 2), products = c(B = 1),
         expected = "R: 2 A -> B @ 2*k"),
    list(law = apply_("divide", apply_("times", k, A, apply_("minus", A, cn(1))), cn(2)),
         reactants = c(A = 2), products = c(B = 1), expected = "R: 2 A -> B @ k"),
    list(law = apply_("times", k, A, apply_("minus", A, cn(1))), reactants = c(A = 2), products = c(B = 1),
         expected = "R: 2 A -> B @ 2*k"),
    list(law = apply_("times", k, A, A, A), reactants = c(A = 3), expected = "R: 3 A -> 0 @ 6*k"),
    list(law = apply_("times", k, A, A, B), reactants = c(A = 2, B = 1), products = c(C = 1),
         expected = "R: 2 A + B -> C @ 2*k"),
    # a modifier in a mass-action law is a catalyst
    list(law = apply_("times", k, ci("E"), A), reactants = c(A = 1), products = c(B = 1), modifiers = "E",
         expected = "R: E + A -> E + B @ k"),
    # a reversible law splits into two reactions
    list(law = apply_("minus", apply_("times", k, A), apply_("times", ci("kr"), B)), reactants = c(A = 1),
         products = c(B = 1), parameters = c(k = 1, kr = 2),
         expected = c("R_forward: A -> B @ k", "R_reverse: B -> A @ kr")),
    # ... also when the difference is multiplied by the compartment
    list(law = apply_("times", ci("V"), apply_("minus", apply_("times", k, A), apply_("times", ci("kr"), B))),
         reactants = c(A = 1), products = c(B = 1), parameters = c(k = 1, kr = 2), size = 2, amounts = FALSE,
         expected = c("R_forward: A -> B @ k", "R_reverse: B -> A @ kr")),
    # concentrations in a volume of 2: k*[A]*[B]*V is k/2 per pair of molecules
    list(law = apply_("times", k, A, B, ci("V")), reactants = c(A = 1, B = 1), products = c(C = 1),
         size = 2, amounts = FALSE, expected = "R: A + B -> C @ k/2"),
    list(law = apply_("times", k, A, A, ci("V")), reactants = c(A = 2), size = 4, amounts = FALSE,
         expected = "R: 2 A -> 0 @ k/2"),
    # constants the rate constants cannot spell are evaluated
    list(law = apply_("times", apply_("divide", apply_("ln", cn(2)), ci("h")), A), reactants = c(A = 1),
         parameters = c(h = 10), expected = "R: A -> 0 @ 0.069314718055994526"),
    list(law = apply_("times", cn(3), apply_("plus", k, ci("j")), A), reactants = c(A = 1),
         parameters = c(k = 1, j = 2), level = "2", version = "3", expected = "R: A -> 0 @ 3*(k+j)"))
  for (case in cases) {
    all_species <- unique(c(names(case$reactants), names(case$products), case$modifiers))
    file <- sbml_one_reaction(case$law, stats::setNames(rep(10, length(all_species)), all_species),
                              case$reactants, case$products %||% character(0), case$modifiers %||% character(0),
                              size = case$size %||% 1, amounts = case$amounts %||% TRUE,
                              parameters = case$parameters %||% c(k = 0.1),
                              level = case$level %||% "3", version = case$version %||% "1")
    expect_identical(reaction_lines(vx_read_sbml(file)), case$expected, info = case$expected[1])
  }
})

test_that("other laws become custom propensities in molecules", {
  expect_output(print(vx_read_sbml(sbml_fixture("michaelis-menten.xml"))),
                "  conversion  S -> P  propensity 2*S/(10+S)", fixed = TRUE)
  A <- ci("A"); k <- ci("k")
  cases <- list(
    # concentrations in a volume of 2 are amounts divided by 2
    list(law = apply_("times", ci("V"), apply_("divide", apply_("times", k, A), apply_("plus", ci("K"), A))),
         size = 2, amounts = FALSE, parameters = c(k = 1, K = 5),
         expected = "R: A -> 0 @ propensity 2*(k*(A/2)/(K+A/2))"),
    list(law = sprintf("<piecewise><piece>%s%s</piece><otherwise>%s</otherwise></piecewise>",
                       apply_("times", k, A), apply_("lt", A, cn(5)), cn(0)),
         expected = "R: A -> 0 @ propensity ifelse(A < 5, k*A, 0)"),
    list(law = apply_("times", apply_("log", A), apply_("abs", apply_("minus", k)),
                      "<apply><root/><degree><cn>3</cn></degree><ci>A</ci></apply>",
                      "<apply><log/><logbase><cn>2</cn></logbase><ci>A</ci></apply>"),
         expected = "R: A -> 0 @ propensity log10(A)*abs(-k)*A^(1/3)*(log(A)/log(2))"),
    list(law = apply_("max", apply_("floor", A), cn(1), k),
         expected = "R: A -> 0 @ propensity max(floor(A), 1, k)"),
    # the simulation time, which propensities call t
    list(law = apply_("times", k, A,
                      "<csymbol definitionURL=\"http://www.sbml.org/sbml/symbols/time\">time</csymbol>"),
         expected = "R: A -> 0 @ propensity k*A*t"))
  for (case in cases) {
    file <- sbml_one_reaction(case$law, c(A = 10), c(A = 1), size = case$size %||% 1,
                              amounts = case$amounts %||% TRUE, parameters = case$parameters %||% c(k = 0.1))
    expect_identical(reaction_lines(vx_read_sbml(file)), case$expected, info = case$expected)
  }
  # functions the installed compiler lacks are refused by name
  for (f in setdiff(c("sin", "factorial"), Vexmora2R:::expression_function_names)) {
    expect_error(vx_read_sbml(sbml_one_reaction(apply_(f, ci("A")), c(A = 10), c(A = 1))),
                 sprintf("cannot simulate: the kinetic law of reaction 'R' uses '%s'", f), fixed = TRUE,
                 class = "vx_unsupported_error")
  }
})

# R's meaning of a formula of the importer (its calls as R reads them, with
# piecewise and the time), the reference for the texts written for the compiler
r_value <- function(e, values) {
  functions <- list(
    piecewise = function(...) {
      n <- ...length()
      i <- 1L
      while (i < n) {
        if (isTRUE(as.logical(...elt(i + 1L)))) return(...elt(i))
        i <- i + 2L
      }
      if (i == n) ...elt(n) else NaN
    },
    `&&` = function(a, b) as.logical(a) && as.logical(b), `||` = function(a, b) as.logical(a) || as.logical(b),
    `!` = function(a) !as.logical(a), pow = `^`, hill = function(x, K, n) x^n / (K^n + x^n),
    mm = function(x, K) x / (K + x))
  as.numeric(eval(e, list2env(c(functions, as.list(values)), parent = baseenv())))
}

test_that("formulas are written so that the expression compiler reads what they mean", {
  value <- function(text, dialect) {
    got <- .Call("Vexmora2R_evaluateExpression", text, dialect, c("S", "P"), c(10, 3), c("k", "Km"), c(2, 5), 1.5,
                 PACKAGE = "Vexmora2R")
    if (!is.null(got$error)) stop(got$error)
    got$value
  }
  formulas <- list(
    call("^", -2, 2), call("-", call("^", 2, 2)), call("^", call("^", 2, 3), 2), call("^", 2, call("^", 3, 2)),
    call("^", 2, -1), call("-", 1, call("-", 2, 3)), call("-", call("-", 1, 2), 3), call("/", 12, call("/", 6, 3)),
    call("*", quote(k), call("-", quote(S))), call("-", quote(k), -2), call("max", 1, quote(k), -3),
    call("/", call("log", quote(S)), call("log", 2)), call("exp", call("-", call("/", quote(S), quote(Km)))),
    call("+", call("<", quote(S), 5), call("==", call(">", quote(S), 5), 1)),
    call("&&", call("||", call(">", quote(P), 1), call("!", call("<", quote(S), 1))), call("!=", quote(k), 3)),
    call("piecewise", quote(k), call("<", quote(S), 5), call("*", quote(S), 2), call(">", quote(P), 1), 7),
    call("%%", 7, quote(k)), call("*", call(".sbml_time"), quote(k)))
  for (f in formulas) {
    # the time, 1.5, is t in propensities
    expected <- r_value(f, c(S = 10, P = 3, k = 2, Km = 5, .sbml_time = function() 1.5))
    label <- paste(deparse(f), collapse = "")
    standard <- formula_text(f)
    if (!identical(f[[1L]], as.name("%%"))) expect_equal(value(standard$text, "standard"), expected, info = label)
    plain <- formula_text(f, native = TRUE)
    if (is.null(plain$problem) && !any(c("S", "P") %in% formula_symbols(f))) {
      expect_equal(value(plain$text, "plain"), expected, info = label)
    }
  }
})

test_that("MathML's trigonometric and hyperbolic functions without an R name mean what R's formulas give", {
  reference <- list(arcsinh = asinh, arccosh = acosh, arctanh = atanh, sec = function(x) 1 / cos(x),
                    csc = function(x) 1 / sin(x), cot = function(x) 1 / tan(x), sech = function(x) 1 / cosh(x),
                    csch = function(x) 1 / sinh(x), coth = function(x) 1 / tanh(x),
                    arcsec = function(x) acos(1 / x), arccsc = function(x) asin(1 / x),
                    arccot = function(x) atan(1 / x), arccoth = function(x) atanh(1 / x),
                    arcsech = function(x) acosh(1 / x), arccsch = function(x) asinh(1 / x))
  expect_setequal(names(mathml_derived), names(reference))
  # points inside each function's domain, of both signs where it has them
  points <- list(arccosh = c(1, 2.5), arctanh = c(-0.6, 0.3), arcsec = c(-2.5, 1.5), arccsc = c(-2.5, 1.5),
                 arccoth = c(-2.5, 1.5), arcsech = c(0.3, 1))
  for (name in names(reference)) {
    for (x in points[[name]] %||% c(-2.5, 0.6)) {
      text <- formula_text(mathml_derived[[name]](x))$text
      got <- .Call("Vexmora2R_evaluateExpression", text, "standard", character(0), numeric(0), character(0),
                   numeric(0), 0, PACKAGE = "Vexmora2R")
      expect_equal(got$value, reference[[name]](x), tolerance = 1e-12, info = paste(name, x))
    }
  }
})

test_that("everything that cannot be simulated is refused in one message", {
  expect_error(vx_read_sbml(sbml_fixture("event.xml")), paste0(
    "the SBML model in 'event.xml' uses what Vexmora2R cannot simulate: ",
    "fast reaction 'death'; stoichiometry 0.5 of 'X' in reaction 'death' ",
    "(only whole, non-negative ones up to 2147483647); parameter 'total' without a value"), fixed = TRUE,
    class = "vx_unsupported_error")
  delayed <- sbml_one_reaction(apply_("times", ci("k"), sprintf(
    "<apply><csymbol definitionURL=\"http://www.sbml.org/sbml/symbols/delay\">delay</csymbol>%s%s</apply>",
    ci("A"), cn(2))), c(A = 5), c(A = 1))
  expect_error(vx_read_sbml(delayed), "cannot simulate: delay in the kinetic law of reaction 'R'", fixed = TRUE)
  timed <- sbml_one_reaction(apply_("times", ci("A"),
    "<csymbol definitionURL=\"http://www.sbml.org/sbml/symbols/time\">t</csymbol>"), c(A = 5), c(A = 1),
    parameters = c(t = 1))
  expect_error(vx_read_sbml(timed),
               "cannot simulate: time in the kinetic law of reaction 'R', where 't' names a species or parameter",
               fixed = TRUE)
  # a law that cannot be translated is named in the same message
  both <- sbml_one_reaction(apply_("moment", ci("A")), c(A = 10), c(A = 1))
  writeLines(sub("<reaction id=\"R\">", "<reaction id=\"R\" fast=\"true\">", readLines(both), fixed = TRUE), both)
  expect_error(vx_read_sbml(both), paste0("cannot simulate: fast reaction 'R'; ",
                                          "MathML 'moment' in the kinetic law of reaction 'R'"), fixed = TRUE)
})

test_that("files that are not readable SBML are refused with the reason", {
  write <- function(text) {
    file <- tempfile(fileext = ".xml")
    writeLines(text, file)
    file
  }
  cases <- list(
    list(file = file.path(tempdir(), "no-such-model.xml"), message = "does not exist"),
    list(file = write("<sbml"), message = "cannot read '"),
    list(file = write("<html/>"), message = "its root element is <html>, not <sbml>"),
    list(file = write("<sbml xmlns=\"http://www.sbml.org/sbml/level1\" level=\"1\" version=\"2\"/>"),
         message = "SBML Level 1 Version 2 is not supported"),
    list(file = write("<sbml level=\"3\" version=\"1\"/>"), message = "holds no <model>"),
    list(file = sbml_one_reaction(ci("k"), c(A = 1), c(B = 1)),
         message = "reaction 'R' refers to species 'B', which is not declared"),
    list(file = sbml_one_reaction(apply_("times", ci("k"), ci("Q")), c(A = 1), c(A = 1)),
         message = "the kinetic law of reaction 'R' refers to 'Q', which is no species, parameter or compartment"))
  for (case in cases) expect_error(vx_read_sbml(case$file), case$message, fixed = TRUE, info = case$message)
  expect_error(vx_read_sbml(c("a", "b")), "'file' must be a single")
})

test_that("initial assignments give parameters and species their values", {
  file <- sbml_one_reaction(apply_("times", ci("k"), ci("A")), c(A = 0, B = 0), c(A = 1), c(B = 1),
                            parameters = c(k = 0, n0 = 5, h = 2))
  assignments <- paste0(
    "<listOfInitialAssignments>",
    paste(sprintf("<initialAssignment symbol=\"%s\"><math xmlns=\"http://www.w3.org/1998/Math/MathML\">%s</math></initialAssignment>",
            c("k", "A", "B", "h"),
            c(apply_("divide", apply_("ln", cn(2)), ci("h")),       # not expressible: evaluated
              apply_("times", cn(2), ci("n0")),                     # kept as an expression
              apply_("plus", ci("A"), cn(1)),                       # refers to a species: evaluated
              apply_("times", ci("n0"), ci("V")))),                 # compartment size substituted
          collapse = ""),
    "</listOfInitialAssignments>")
  writeLines(sub("</listOfParameters>", paste0("</listOfParameters>", assignments), readLines(file), fixed = TRUE),
             file)
  m <- vx_read_sbml(file)
  expect_identical(m$parameters$value, c("0.13862943611198905", "5", "n0*1"))
  expect_identical(m$species$value, c("2*n0", "11"))
})

test_that("a reaction that changes no population is left out with a warning", {
  file <- sbml_one_reaction(apply_("times", ci("k"), ci("A")), c(A = 5, B = 1), c(A = 1), c(A = 1, B = 1))
  text <- readLines(file)
  writeLines(sub("id=\"B\" compartment=\"V\"", "id=\"B\" compartment=\"V\" boundaryCondition=\"true\"", text), file)
  expect_warning(m <- vx_read_sbml(file),
                 "reaction 'R' changes no population (boundary and constant species are held) and is left out",
                 fixed = TRUE)
  expect_length(m$reactions, 0L)
})

test_that("concentrations that do not make whole molecules are rounded with a warning", {
  file <- sbml_one_reaction(apply_("times", ci("k"), ci("A")), c(A = 2.5), c(A = 1), size = 3, amounts = FALSE)
  text <- sub("initialAmount=\"2.5\"", "initialConcentration=\"2.5\"", readLines(file))
  writeLines(text, file)
  expect_warning(m <- vx_read_sbml(file), "were rounded: A (7.5 to 8)", fixed = TRUE)
  expect_identical(m$species$value, "8")
  expect_identical(m$reactions[[1]]$rate, "k/3")  # k*[A] in a volume of 3
})

test_that("written models read back unchanged", {
  models <- list(vx_dimerisation(), vx_schlogl(), vx_lotka_volterra(), vx_autoregulation(),
                 vx_read_sbml(sbml_fixture("compartment-half.xml")),
                 vx_read_sbml(sbml_fixture("boundary.xml")),
                 # expressions, generated names, a rate constant with a remainder
                 vx_model(list(A = "2*n0", B = 3), c(x = "A + B -> 0", y = "3 A -> B", "2 A + B -> 0"),
                          list("k^2", "exp(k)/2", 0.1), list(n0 = 5, k = 0.1, j = "k%%3")),
                 # a reaction name that is no SBML identifier and clashes after cleaning
                 vx_model(c(A = 1), c("decay of A" = "A -> 0", decay_of_A = "A -> 2 A"), c(1, 2)),
                 vx_read_sbml(sbml_fixture("michaelis-menten.xml")),
                 # custom propensities in canonical spelling, with the time
                 vx_model(c(S = 10, P = 0, E = 2), c(a = "S -> P", b = "P -> 0", c = "0 -> S", d = "4 S -> 0"),
                          rates = list(NA, NA, NA, NA),
                          propensities = c(a = "S^2/(5^2+S^2)*k", b = "max(P, 2, k)*(P > 3 && S <= 2 || !(P == 1))",
                                           c = "floor(log10(S+1))+(-k^2)+ceiling(t)", d = "k*E*S^4"),
                          parameters = c(k = 2)))
  file <- tempfile(fileext = ".xml")
  for (m in models) {
    vx_write_sbml(m, file)
    expect_identical(vx_read_sbml(file), m, info = m$name)
  }
})

test_that("the writer produces Level 3 Version 2 with combinatorial mass-action laws", {
  m <- vx_model(c(A = 10, B = 0), c(dimerise = "2 A -> B", split = "B -> 2 A"), c("c1", 0.5),
                c(c1 = 0.002), name = "dimers", end_time = 3)
  file <- tempfile(fileext = ".xml")
  expect_identical(vx_write_sbml(m, file), file)
  expect_identical(readLines(file), readLines(sbml_fixture("written-dimers.xml")))
  # species that a propensity reads without changing them are modifiers
  enzyme <- vx_model(c(S = 10, P = 0, E = 1), c(conversion = "S -> P"), propensities = c(conversion = "2*E*S/(5+S)"))
  vx_write_sbml(enzyme, file)
  doc <- xml2::read_xml(file)
  expect_identical(xml2::xml_attr(xml2::xml_find_all(doc, "//*[local-name()='modifierSpeciesReference']"), "species"),
                   "E")
  expect_error(vx_write_sbml(vx_model(c(a.b = 1), "a.b -> 0", 1), file),
               "species name 'a.b' is no SBML identifier", fixed = TRUE)
  expect_error(vx_write_sbml(list(), file), "'model' must be")
  expect_error(vx_write_sbml(m, file.path(tempdir(), "no-such-dir", "m.xml")), "does not exist")
})

test_that("SBML events become model events: triggers and assignments in molecules, the time as t", {
  sbml <- function(events, amounts = "false") {
    file <- tempfile(fileext = ".xml")
    writeLines(c(
      "<sbml xmlns=\"http://www.sbml.org/sbml/level3/version1/core\" level=\"3\" version=\"1\"><model>",
      "<listOfCompartments><compartment id=\"V\" size=\"2\" constant=\"true\"/></listOfCompartments>",
      sprintf("<listOfSpecies><species id=\"X\" compartment=\"V\" initialAmount=\"0\" hasOnlySubstanceUnits=\"%s\"/></listOfSpecies>", amounts),
      "<listOfParameters><parameter id=\"k\" value=\"10\" constant=\"false\"/></listOfParameters>",
      "<listOfReactions><reaction id=\"birth\" reversible=\"false\"><listOfProducts>",
      "<speciesReference species=\"X\" stoichiometry=\"1\"/></listOfProducts><kineticLaw>",
      "<math xmlns=\"http://www.w3.org/1998/Math/MathML\"><ci>k</ci></math></kineticLaw></reaction></listOfReactions>",
      "<listOfEvents>", events, "</listOfEvents></model></sbml>"), file)
    file
  }
  math <- function(x) sprintf("<math xmlns=\"http://www.w3.org/1998/Math/MathML\">%s</math>", x)
  time <- "<csymbol encoding=\"text\" definitionURL=\"http://www.sbml.org/sbml/symbols/time\">t</csymbol>"
  event <- function(trigger, variable, value, extra = "", initial = "true") {
    sprintf("<event id=\"e1\">%s<trigger initialValue=\"%s\" persistent=\"true\">%s</trigger><listOfEventAssignments><eventAssignment variable=\"%s\">%s</eventAssignment></listOfEventAssignments></event>",
            extra, initial, math(trigger), variable, math(value))
  }
  m <- vx_read_sbml(sbml(event(sprintf("<apply><geq/>%s<cn>25</cn></apply>", time), "X", "<cn>5</cn>",
                               initial = "false")))
  expect_length(m$events, 1L)
  expect_equal(m$events[[1]]$name, "e1")
  expect_false(m$events[[1]]$initial_value)
  expect_equal(eval(parse(text = m$events[[1]]$assignments[["X"]])), 10)  # 5 per unit volume of size 2
  r <- vx_ensemble(m, end_time = 30, realizations = 4, intervals = 3, seed = 1, quiet = TRUE, progress = FALSE,
                   threads = 1, keep = "trajectories")
  expect_true(all(r$trajectories$X[r$trajectories$time == 30] >= 10))
  # a state trigger over a concentration and a parameter assignment
  m2 <- vx_read_sbml(sbml(event("<apply><gt/><ci>X</ci><cn>10</cn></apply>", "k", "<cn>0</cn>")))
  r2 <- vx_ensemble(m2, end_time = 20, realizations = 4, intervals = 2, seed = 1, quiet = TRUE, progress = FALSE,
                    threads = 1, keep = "trajectories")
  # the birth stops once X / 2 > 10, that is at X = 21
  expect_true(all(r2$trajectories$X[r2$trajectories$time == 20] == 21))
  delayed <- sbml(event(sprintf("<apply><geq/>%s<cn>1</cn></apply>", time), "X", "<cn>5</cn>",
                        extra = sprintf("<delay>%s</delay>", math("<cn>1</cn>"))))
  expect_identical(vx_read_sbml(delayed)$events[[1]]$delay, "1")
  compartment <- sbml(event(sprintf("<apply><geq/>%s<cn>1</cn></apply>", time), "V", "<cn>5</cn>"))
  expect_error(vx_read_sbml(compartment), "only species and parameters can be assigned", fixed = TRUE)
  # the time where a parameter is called t: events would read the parameter
  timed <- sbml(event(sprintf("<apply><geq/>%s<cn>1</cn></apply>", time), "X",
                      sprintf("<apply><plus/><ci>X</ci>%s</apply>", time)))
  writeLines(sub("<parameter id=\"k\"", "<parameter id=\"t\" value=\"0\"/><parameter id=\"k\"", readLines(timed),
                 fixed = TRUE), timed)
  expect_error(vx_read_sbml(timed), paste(
    "cannot simulate: time in the trigger of event 'e1', where 't' names a species or parameter;",
    "time in the assignment to 'X' of event 'e1', where 't' names a species or parameter"), fixed = TRUE)
})

test_that("assignment rules become observables and are read into the kinetic laws that use them", {
  m <- vx_read_sbml(sbml_fixture("rules.xml"))
  # B is a concentration in a compartment of 2; kb2 = kb/2 = (2*k)/2 in turn
  expect_identical(m$observables, c(total = "A+B/2", kb2 = "2*k/2", kb = "2*k"))
  expect_identical(m$parameters$name, c("k", "d"))
  r <- vx_ensemble(m, end_time = 10, realizations = 2000, intervals = 2, seed = 21, quiet = TRUE)
  expect_equal(names(r$means), c("time", "A", "B", "total", "kb2", "kb"))
  expect_equal(r$means$total, r$means$A + r$means$B / 2)
  expect_identical(r$means$kb, c(10, 10, 10))
  expect_identical(r$variances$kb, c(0, 0, 0))
  # births at kb = 10 and at kb2 = 5 per unit time, deaths at rate 1: Poisson
  for (case in list(list(x = r$means$A[3], lambda = 10), list(x = r$means$B[3], lambda = 5))) {
    lambda <- case$lambda * (1 - exp(-10))
    expect_lt(abs(case$x - lambda), 4 * sqrt(lambda / 2000))
  }

  # a species no reaction changes, the concentration S = A + 1 in the compartment
  # of 2, read by the law kb*S/(1 + S): a custom propensity, and S in molecules
  text <- readLines(sbml_fixture("rules.xml"))
  text <- sub("<species id=\"B\"", paste0("<species id=\"S\" compartment=\"cell\" initialConcentration=\"1\" ",
                                         "constant=\"false\"/><species id=\"B\""), text, fixed = TRUE)
  text <- sub("<listOfRules>", paste0("<listOfRules><assignmentRule variable=\"S\"><math xmlns=\"", mathml_ns,
                                      "\">", apply_("plus", ci("A"), cn(1)), "</math></assignmentRule>"),
              text, fixed = TRUE)
  text <- sub("<ci> kb </ci></math>", paste0(apply_("divide", apply_("times", ci("kb"), ci("S")),
                                                      apply_("plus", cn(1), ci("S"))), "</math>"), text, fixed = TRUE)
  file <- tempfile(fileext = ".xml")
  writeLines(text, file)
  m <- vx_read_sbml(file)
  expect_identical(m$species$name, c("A", "B"))
  expect_identical(m$observables[["S"]], "2*(A+1)")
  expect_identical(m$reactions[[1L]]$propensity, "2*k*(A+1)/(1+(A+1))")
})

test_that("assignment rules that cannot hold are refused with the reason", {
  text <- readLines(sbml_fixture("rules.xml"))
  variant <- function(from, to) {
    file <- tempfile(fileext = ".xml")
    writeLines(sub(from, to, text, fixed = TRUE), file)
    file
  }
  cases <- list(
    list(variant("<assignmentRule variable=\"total\">", "<assignmentRule variable=\"A\">"),
         "cannot simulate: assignment rule for 'A', a species that reaction 'birthA' consumes or produces"),
    list(variant("<cn> 2 </cn><ci> k </ci>", "<cn> 2 </cn><ci> kb2 </ci>"),
         "cannot simulate: the assignment rules for 'kb2' -> 'kb' -> 'kb2' depend on each other in a cycle"),
    list(variant("<assignmentRule variable=\"total\">", "<assignmentRule variable=\"cell\">"),
         "cannot simulate: assignment rule for compartment 'cell'"))
  for (case in cases) expect_error(vx_read_sbml(case[[1L]]), case[[2L]], fixed = TRUE)
})

test_that("function definitions are inlined where laws call them, also within each other", {
  file <- sbml_fixture("functions.xml")
  m <- vx_read_sbml(file)
  # doubled(kd, A) = 2*first_order(kd, A) = 2*kd*A: mass action at 2*kd = 0.5
  expect_identical(reaction_lines(m), "decay: A -> B @ 2*kd")
  n <- 4000
  r <- vx_ensemble(m, end_time = 2, realizations = n, intervals = 1, seed = 13, quiet = TRUE)
  p <- exp(-0.5 * 2)
  expect_lt(abs(r$means$A[2] - 40 * p), 4 * sqrt(40 * p * (1 - p) / n))
  wrong <- tempfile(fileext = ".xml")
  writeLines(sub("<ci> kd </ci><ci> A </ci></apply>", "<ci> A </ci></apply>", readLines(file), fixed = TRUE), wrong)
  expect_error(vx_read_sbml(wrong), "function 'doubled' takes 2 arguments but is called with 1", fixed = TRUE)
})

# a Level 3 Version 2 file whose <model> holds the given elements
sbml_model_file <- function(..., prologue = "") {
  file <- tempfile(fileext = ".xml")
  writeLines(c("<?xml version=\"1.0\"?>", prologue,
               "<sbml xmlns=\"http://www.sbml.org/sbml/level3/version2/core\" level=\"3\" version=\"2\"><model>",
               "<listOfCompartments><compartment id=\"V\" size=\"1\" constant=\"true\"/></listOfCompartments>",
               ..., "</model></sbml>"), file)
  file
}
species_list <- function(...) {
  x <- c(...)
  sprintf("<listOfSpecies>%s</listOfSpecies>", paste(sprintf(
    "<species id=\"%s\" compartment=\"V\" initialAmount=\"%s\" hasOnlySubstanceUnits=\"true\"/>",
    names(x), x), collapse = ""))
}
math <- function(x) sprintf("<math xmlns=\"http://www.w3.org/1998/Math/MathML\">%s</math>", x)
time_symbol <- "<csymbol definitionURL=\"http://www.sbml.org/sbml/symbols/time\">t</csymbol>"

test_that("a factor before a piecewise law multiplies the whole of it", {
  law <- apply_("times", ci("k"), sprintf("<piecewise><piece>%s%s</piece><otherwise>%s</otherwise></piecewise>",
                                         cn(1), apply_("gt", time_symbol, cn(100)), cn(3)))
  m <- vx_read_sbml(sbml_one_reaction(law, c(X = 0), character(0), c(X = 1), parameters = c(k = 2)))
  text <- m$reactions[[1L]]$propensity
  at <- function(time) .Call("Vexmora2R_evaluateExpression", text, "standard", "X", 0, "k", 2, time,
                             PACKAGE = "Vexmora2R")$value
  expect_equal(c(at(10), at(150)), c(6, 2))
  # the mean count at t = 10 of a birth at rate 6 is 60
  r <- vx_ensemble(m, end_time = 10, realizations = 1000, intervals = 1, seed = 3, quiet = TRUE)
  expect_lt(abs(r$means$X[2] - 60), 4 * sqrt(60 / 1000))
})

test_that("ill-formed and unsupported elements are refused as model errors naming them", {
  reaction <- function(reference) sprintf(paste0(
    "<listOfReactions><reaction id=\"R\" reversible=\"false\"><listOfReactants>%s</listOfReactants>",
    "<kineticLaw>%s</kineticLaw></reaction></listOfReactions>"), reference, math(ci("A")))
  cases <- list(
    list(c(species_list(A = 1, A = 2)), "declares 'A' (species, species) more than once", "vx_model_error"),
    list(c(species_list(A = 1), "<listOfParameters><parameter id=\"A\" value=\"1\"/></listOfParameters>"),
         "declares 'A' (species, parameter) more than once", "vx_model_error"),
    list(c(species_list(A = 1), reaction("<speciesReference species=\"A\" stoichiometry=\"NaN\"/>")),
         "cannot simulate: stoichiometry NaN of 'A' in reaction 'R'", "vx_unsupported_error"),
    list(c(species_list(A = 1), reaction("<speciesReference species=\"A\" stoichiometry=\"1e20\"/>")),
         "cannot simulate: stoichiometry 1e+20 of 'A' in reaction 'R' (only whole, non-negative ones up to 2147483647)",
         "vx_unsupported_error"),
    list(c(species_list(A = 1), "<listOfParameters><parameter id=\"k\"/></listOfParameters>"),
         "cannot simulate: parameter 'k' without a value", "vx_unsupported_error"),
    list(c(species_list(A = 1), "<listOfRules><assignmentRule variable=\"A\">",
           math(apply_("times", ci("A"), "<apply><mystery/></apply>")), "</assignmentRule></listOfRules>"),
         "MathML 'mystery' in the assignment rule for 'A'", "vx_unsupported_error"),
    list(c(species_list(A = 1), "<listOfEvents><event id=\"e\"><trigger>", math(apply_("gt", time_symbol, cn(1))),
           "</trigger><listOfEventAssignments><eventAssignment variable=\"A\">", math("<apply><mystery/></apply>"),
           "</eventAssignment></listOfEventAssignments></event></listOfEvents>"),
         "cannot simulate: MathML 'mystery' in the assignment to 'A' of event 'e'", "vx_unsupported_error"),
    list(c("<listOfFunctionDefinitions><functionDefinition id=\"f\"/></listOfFunctionDefinitions>",
           species_list(A = 1), reaction(sprintf("<speciesReference species=\"A\"/>"))) |>
           sub(pattern = "<ci>A</ci>", replacement = "<apply><ci>f</ci><ci>A</ci></apply>", fixed = TRUE),
         "function definition 'f' holds no <lambda> but is called", "vx_model_error"),
    list(c(species_list(A = 1), reaction("<speciesReference species=\"A\"/>")) |>
           sub(pattern = "<ci>A</ci>", replacement = "<ci>&amp;A</ci>", fixed = TRUE),
         "the MathML <ci> element \"&A\" holds no identifier", "vx_model_error"))
  for (case in cases) {
    err <- expect_error(vx_read_sbml(do.call(sbml_model_file, as.list(case[[1L]]))), case[[2L]], fixed = TRUE,
                        class = case[[3L]])
    expect_s3_class(err, "vx_model_error")
  }
  expect_error(vx_read_sbml(tempfile()), "does not exist", class = "vx_file_error")
  expect_error(vx_read_sbml(sbml_model_file("<listOfSpecies>")), "cannot read", class = "vx_file_error")
  # an unused function definition without a formula is harmless
  expect_s3_class(vx_read_sbml(sbml_model_file(
    "<listOfFunctionDefinitions><functionDefinition id=\"f\"/></listOfFunctionDefinitions>", species_list(A = 1))),
    "vx_model")
})

test_that("stoichiometries of initial assignments, time in rules and whole event values are read", {
  file <- sbml_model_file(species_list(A = 10, B = 0),
    "<listOfParameters><parameter id=\"k\" value=\"0.5\"/><parameter id=\"n\" value=\"2\"/></listOfParameters>",
    "<listOfInitialAssignments><initialAssignment symbol=\"ref\">", math(apply_("plus", ci("n"), cn(1))),
    "</initialAssignment></listOfInitialAssignments>",
    "<listOfRules><assignmentRule variable=\"k\">", math(apply_("times", cn(0.5), time_symbol)),
    "</assignmentRule></listOfRules>",
    "<listOfReactions><reaction id=\"R\" reversible=\"false\">",
    "<listOfReactants><speciesReference species=\"A\"/></listOfReactants>",
    "<listOfProducts><speciesReference id=\"ref\" species=\"B\" stoichiometry=\"1\"/></listOfProducts>",
    "<kineticLaw>", math(apply_("times", ci("k"), ci("A"))), "</kineticLaw></reaction></listOfReactions>",
    "<listOfEvents><event id=\"e\"><trigger>", math(apply_("gt", time_symbol, cn(1))),
    "</trigger><listOfEventAssignments><eventAssignment variable=\"A\">",
    math(apply_("times", cn(100000), cn(1.1))), "</eventAssignment></listOfEventAssignments></event></listOfEvents>")
  m <- vx_read_sbml(file)
  expect_identical(reaction_lines(m), "R: A -> 3 B @ propensity 0.5*t*A")
  expect_identical(m$events[[1L]]$assignments, c(A = "110000"))
})

test_that("reversible laws with a factor around the difference become two reactions", {
  kf <- apply_("times", ci("kf"), ci("A"))
  kr <- apply_("times", ci("kr"), ci("B"))
  laws <- list(apply_("times", ci("C"), apply_("plus", kf, apply_("times", cn(-1), kr))),
               apply_("times", apply_("minus", kf, kr), ci("C")),
               apply_("plus", apply_("minus", kr), kf))
  for (law in laws) {
    file <- sbml_one_reaction(law, c(A = 10, B = 0), c(A = 1), c(B = 1), parameters = c(kf = 2, kr = 1, C = 1))
    lines <- reaction_lines(vx_read_sbml(file))
    expect_length(lines, 2L)
    expect_match(lines[1L], "^R_forward: A -> B @ ")
    expect_match(lines[2L], "^R_reverse: B -> A @ ")
  }
})

test_that("deep MathML imports up to the XML reader's depth and is refused beyond it", {
  nested <- function(depth) {
    law <- ci("A")
    for (i in seq_len(depth)) law <- apply_("plus", cn(0), law)
    sbml_one_reaction(apply_("times", ci("k"), law), c(A = 10), c(A = 1))
  }
  for (depth in c(50, 150)) {
    m <- vx_read_sbml(nested(depth))
    text <- m$reactions[[1L]]$propensity %||% m$reactions[[1L]]$rate
    expect_false(is.null(text))
  }
  expect_error(vx_read_sbml(nested(300)), "nests its elements more than 256 deep", class = "vx_model_error")
})

test_that("entities that would expand to a huge text are refused before parsing", {
  bomb <- sprintf("<!DOCTYPE sbml [<!ENTITY a \"%s\"><!ENTITY b \"%s\"><!ENTITY c \"%s\">]>",
                  strrep("x", 1000), strrep("&a;", 100), strrep("&b;", 200))
  file <- sbml_model_file(species_list(A = 1), prologue = bomb)
  writeLines(sub("<model>", "<model name=\"&c;\">", readLines(file), fixed = TRUE), file)
  expect_error(vx_read_sbml(file), "declares entities that expand to 19 999 997 characters, more than the 10 000 000 allowed", fixed = TRUE,
               class = "vx_model_error")
  # a few small ones are read
  file <- sbml_model_file(species_list(A = 1), prologue = "<!DOCTYPE sbml [<!ENTITY n \"small\">]>")
  writeLines(sub("<model>", "<model name=\"&n; model\">", readLines(file), fixed = TRUE), file)
  expect_identical(vx_read_sbml(file)$name, "small model")
})

test_that("events and observables survive a round trip through SBML", {
  m <- vx_model(c(X = 0), c(b = "0 -> X", d = "X -> 0"), rates = list("k", 1), parameters = c(k = 10),
                events = list(vx_event("t >= 2", X = "X + 5", k = "2*k", name = "kick"),
                              vx_event("X > 50 && t > 1", terminate = TRUE, initial_value = FALSE)),
                observables = c(twice = "2*X", late = "t*X"))
  file <- tempfile(fileext = ".xml")
  expect_silent(vx_write_sbml(m, file))
  back <- vx_read_sbml(file)
  squeeze <- function(model) {
    model$events <- lapply(model$events, function(e) {
      e$trigger <- gsub(" ", "", e$trigger)
      e$assignments[] <- gsub(" ", "", e$assignments)
      e
    })
    model
  }
  expect_identical(squeeze(back), squeeze(m))
  text <- paste(readLines(file), collapse = "\n")
  expect_match(text, "<parameter id=\"k\" value=\"10\" constant=\"false\"/>", fixed = TRUE)
  # events without delays compute their values when they execute
  expect_match(text, "<event id=\"event2\" useValuesFromTriggerTime=\"false\">", fixed = TRUE)
  expect_match(text, "<trigger initialValue=\"false\" persistent=\"true\">", fixed = TRUE)
})

test_that("constant conversion factors multiply stoichiometries; varying ones are refused", {
  model_file <- function(species_factor, events = "") {
    sbml_model_file(
      "<listOfSpecies><species id=\"A\" compartment=\"V\" initialAmount=\"10\" hasOnlySubstanceUnits=\"true\"/>",
      sprintf("<species id=\"B\" compartment=\"V\" initialAmount=\"0\" hasOnlySubstanceUnits=\"true\" %s/>",
              species_factor), "</listOfSpecies>",
      "<listOfParameters><parameter id=\"k\" value=\"1\"/><parameter id=\"f\" value=\"3\"/></listOfParameters>",
      "<listOfReactions><reaction id=\"R\" reversible=\"false\">",
      "<listOfReactants><speciesReference species=\"A\" stoichiometry=\"1\"/></listOfReactants>",
      "<listOfProducts><speciesReference species=\"B\" stoichiometry=\"2\"/></listOfProducts>",
      "<kineticLaw>", math(apply_("times", ci("k"), ci("A"))), "</kineticLaw></reaction></listOfReactions>", events)
  }
  expect_identical(reaction_lines(vx_read_sbml(model_file("conversionFactor=\"f\""))), "R: A -> 6 B @ k")
  varying <- model_file("conversionFactor=\"f\"", paste0(
    "<listOfEvents><event id=\"e\"><trigger>", math(apply_("gt", time_symbol, cn(1))),
    "</trigger><listOfEventAssignments><eventAssignment variable=\"f\">", math(cn(1)),
    "</eventAssignment></listOfEventAssignments></event></listOfEvents>"))
  expect_error(vx_read_sbml(varying), "cannot simulate: conversion factor 'f' of species 'B'", fixed = TRUE,
               class = "vx_unsupported_error")
})

test_that("stoichiometry math over constants is evaluated once; math that can change is refused naming it", {
  file <- sbml_fixture("stoichiometry-math.xml")
  m <- vx_read_sbml(file)
  expect_identical(reaction_lines(m), "R: A -> 2 B @ k")
  # B(t) = 2 A0 (1 - exp(-k t)); the variance of 2 binomial(100, p) counts
  r <- vx_ensemble(m, end_time = 5, realizations = 2000, intervals = 1, seed = 16, quiet = TRUE)
  p <- 1 - exp(-0.5)
  v <- 4 * 100 * p * (1 - p)
  expect_lt(abs(r$means$B[2] - 200 * p), 5 * sqrt(v / 2000))
  expect_lt(abs(r$variances$B[2] - v), 5 * sqrt(2 * v^2 / 2000))
  text <- readLines(file)
  ruled <- sub("</listOfParameters>", paste0("</listOfParameters><listOfRules><assignmentRule variable=\"n\">",
                                              math(apply_("plus", cn(2), time_symbol)), "</assignmentRule></listOfRules>"),
               text, fixed = TRUE)
  varying <- tempfile(fileext = ".xml")
  writeLines(ruled, varying)
  err <- expect_error(vx_read_sbml(varying), class = "vx_unsupported_error")
  expect_match(conditionMessage(err), "stoichiometry math of 'B' in reaction 'R' that reads 'n', which can change",
               fixed = TRUE)
})

test_that("compartments take their sizes from initial assignments and from assignment rules over constants", {
  m <- vx_read_sbml(sbml_fixture("compartment-sizes.xml"))
  # concentrations 20 in V = 0.5 and 2 in W = 3
  expect_identical(m$species$value, c("10", "6"))
  expect_identical(m$observables, c(W = "p1*p2"))
  r <- vx_ensemble(m, end_time = 2, realizations = 2000, intervals = 1, seed = 17, quiet = TRUE)
  p <- exp(-1)
  for (case in list(list(x = r$means$A[2], v = r$variances$A[2], n = 10),
                    list(x = r$means$B[2], v = r$variances$B[2], n = 6))) {
    expect_lt(abs(case$x - case$n * p), 5 * sqrt(case$n * p * (1 - p) / 2000))
    expect_lt(abs(case$v - case$n * p * (1 - p)), 0.25 * case$n * p * (1 - p))
  }
  # a size that follows the time, W = p1*(1 + t), dilutes B, whose law k*B
  # reads its concentration: its amount (2*W(0) = 4 molecules at the start)
  # follows n' = -k n / W, so n = 4 (1 + t)^(-1/4)
  sized <- function(size) {
    text <- sub("<apply><times/><ci> p1 </ci><ci> p2 </ci></apply>", size,
                readLines(sbml_fixture("compartment-sizes.xml")), fixed = TRUE)
    text <- sub("<ci> k </ci><ci> B </ci><ci> W </ci>", "<ci> k </ci><ci> B </ci>", text, fixed = TRUE)
    file <- tempfile(fileext = ".xml")
    writeLines(text, file)
    file
  }
  timed <- vx_read_sbml(sized(paste0("<apply><times/><ci> p1 </ci><apply><plus/><cn> 1 </cn>", time_symbol,
                                     "</apply></apply>")))
  out <- vx_ode(timed, times = c(0, 3), rtol = 1e-9, atol = 1e-9)
  expect_equal(out$W, c(2, 8), tolerance = 1e-9)
  expect_equal(out$B, 4 * c(1, 4^-0.25), tolerance = 1e-6)
  # a size that reads a species is refused, saying so
  expect_error(vx_read_sbml(sized("<apply><times/><ci> p1 </ci><ci> A </ci></apply>")),
               "assignment rule for compartment 'W' that reads 'A', which can change", fixed = TRUE,
               class = "vx_unsupported_error")
})

rate_of <- function(x) {
  sprintf("<apply><csymbol definitionURL=\"http://www.sbml.org/sbml/symbols/rateOf\">rateOf</csymbol>%s</apply>", ci(x))
}

test_that("rateOf is the sum of the laws that change a species, 0 for constants, and refused where unknown", {
  # immigration at b = 20 (plus the rate of the constant d, 0) and death at d = 2;
  # the observable r = rateOf(X) = b - d*X
  model <- function(extra_rule = "") {
    sbml_model_file(species_list(X = 0),
      "<listOfParameters><parameter id=\"b\" value=\"20\"/><parameter id=\"d\" value=\"2\"/>",
      "<parameter id=\"r\" constant=\"false\"/><parameter id=\"r2\" value=\"0\" constant=\"false\"/>",
      "</listOfParameters>",
      "<listOfRules><assignmentRule variable=\"r\">", math(rate_of("X")), "</assignmentRule>", extra_rule,
      "</listOfRules><listOfReactions>",
      "<reaction id=\"in\" reversible=\"false\"><listOfProducts><speciesReference species=\"X\" stoichiometry=\"1\"/>",
      "</listOfProducts><kineticLaw>", math(apply_("plus", ci("b"), rate_of("d"))), "</kineticLaw></reaction>",
      "<reaction id=\"out\" reversible=\"false\"><listOfReactants><speciesReference species=\"X\" stoichiometry=\"1\"/>",
      "</listOfReactants><kineticLaw>", math(apply_("times", ci("d"), ci("X"))), "</kineticLaw></reaction>",
      "</listOfReactions>")
  }
  m <- vx_read_sbml(model())
  expect_identical(m$observables, c(r = "b+0-d*X"))
  r <- vx_ensemble(m, end_time = 1, realizations = 2000, intervals = 1, seed = 18, quiet = TRUE)
  lambda <- 10 * (1 - exp(-2))
  expect_lt(abs(r$means$X[2] - lambda), 5 * sqrt(lambda / 2000))
  expect_equal(r$means$r, 20 - 2 * r$means$X)
  # the rate of a variable that follows a rule is not known here
  ruled <- model(paste0("<assignmentRule variable=\"r2\">", math(rate_of("r")), "</assignmentRule>"))
  expect_error(vx_read_sbml(ruled), "rateOf in the assignment rule for 'r2'", fixed = TRUE,
               class = "vx_unsupported_error")
})

test_that("a stoichiometry from an initial assignment holds beside values that read rateOf", {
  file <- sbml_model_file(species_list(X = 0),
    "<listOfParameters><parameter id=\"k\" value=\"2\"/><parameter id=\"P\" constant=\"true\"/></listOfParameters>",
    "<listOfInitialAssignments><initialAssignment symbol=\"ref\">", math(cn(3)), "</initialAssignment>",
    "<initialAssignment symbol=\"P\">", math(rate_of("X")), "</initialAssignment></listOfInitialAssignments>",
    "<listOfReactions><reaction id=\"R\" reversible=\"false\">",
    "<listOfProducts><speciesReference id=\"ref\" species=\"X\" stoichiometry=\"1\"/></listOfProducts>",
    "<kineticLaw>", math(ci("k")), "</kineticLaw></reaction></listOfReactions>")
  m <- vx_read_sbml(file)
  expect_identical(reaction_lines(m), "R: 0 -> 3 X @ k")
  expect_identical(m$parameters$value[m$parameters$name == "P"], "3*k")
  # values that cannot be computed leave the stoichiometry unknown, not 1
  delayed <- sub(math(rate_of("X")), math(sprintf(
    "<apply><csymbol definitionURL=\"http://www.sbml.org/sbml/symbols/delay\">delay</csymbol>%s%s</apply>",
    ci("X"), cn(1))), readLines(file), fixed = TRUE)
  writeLines(delayed, file)
  expect_error(vx_read_sbml(file), "stoichiometry of 'X' in reaction 'R', whose initial assignment cannot be computed",
               fixed = TRUE, class = "vx_unsupported_error")
})

test_that("a model without species whose parameters events and rules move imports; one that holds still is refused", {
  parameters <- paste0("<listOfParameters><parameter id=\"p\" value=\"1\" constant=\"false\"/>",
                       "<parameter id=\"q\" constant=\"false\"/></listOfParameters>")
  moving <- sbml_model_file(parameters,
    "<listOfRules><assignmentRule variable=\"q\">", math(apply_("times", cn(2), ci("p"))),
    "</assignmentRule></listOfRules>",
    "<listOfEvents><event id=\"e\" useValuesFromTriggerTime=\"true\"><trigger initialValue=\"true\" persistent=\"true\">",
    math(apply_("geq", time_symbol, cn(1))), "</trigger><listOfEventAssignments><eventAssignment variable=\"p\">",
    math(cn(5)), "</eventAssignment></listOfEventAssignments></event></listOfEvents>")
  m <- vx_read_sbml(moving)
  expect_identical(nrow(m$species), 0L)
  expect_identical(m$observables, c(q = "2*p"))
  expect_equal(vx_ode(m, times = c(0, 0.5, 2))$q, c(2, 2, 10))
  r <- vx_ensemble(m, end_time = 2, intervals = 4, realizations = 2, seed = 1, quiet = TRUE, progress = FALSE)
  expect_equal(r$means$q, c(2, 2, 2, 10, 10))
  still <- sbml_model_file("<listOfParameters><parameter id=\"p\" value=\"1\"/></listOfParameters>")
  expect_error(vx_read_sbml(still), "cannot simulate: a model without species", fixed = TRUE,
               class = "vx_unsupported_error")
})

test_that("a reaction's id reads as its rate and a species reference's id as its stoichiometry", {
  file <- sbml_model_file(species_list(A = 100, B = 0),
    "<listOfParameters><parameter id=\"k\" value=\"0.5\"/><parameter id=\"flux\" constant=\"false\"/></listOfParameters>",
    "<listOfRules><assignmentRule variable=\"flux\">", math(ci("decay")), "</assignmentRule></listOfRules>",
    "<listOfReactions><reaction id=\"decay\" reversible=\"false\"><listOfReactants>",
    "<speciesReference species=\"A\" stoichiometry=\"1\" constant=\"true\"/></listOfReactants>",
    "<kineticLaw>", math(apply_("times", ci("k"), ci("A"))), "</kineticLaw></reaction>",
    "<reaction id=\"make\" reversible=\"false\"><listOfProducts>",
    "<speciesReference id=\"pair\" species=\"B\" stoichiometry=\"2\" constant=\"true\"/></listOfProducts>",
    # a local parameter k shadows the global one
    "<kineticLaw>", math(apply_("times", ci("pair"), ci("k"))),
    "<listOfLocalParameters><localParameter id=\"k\" value=\"3\"/></listOfLocalParameters></kineticLaw></reaction>",
    "</listOfReactions>")
  m <- vx_read_sbml(file)
  expect_identical(m$observables, c(flux = "k*A"))
  n <- 2000
  r <- vx_ensemble(m, end_time = 1, intervals = 1, realizations = n, seed = 3, quiet = TRUE, progress = FALSE)
  # make fires at rate 2*3 and adds 2 molecules: B(1) has mean 12 and variance 4*6
  expect_lt(abs(r$means$B[2] - 12) / sqrt(24 / n), 5)
  expect_lt(abs(r$means$flux[2] - 50 * exp(-0.5)) / sqrt(0.25 * 100 * exp(-0.5) * (1 - exp(-0.5)) / n), 5)
})
