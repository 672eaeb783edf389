# The writer's MathML: every form of the expression language written exactly,
# read back into the same network, and the texts of many laws paired with
# their reactions.

mathml <- function(text) strsplit(Vexmora2R:::math_lines(str2lang(text), 0L), "\n", fixed = TRUE)[[1L]]

test_that("formulas are written as the MathML elements they stand for", {
  ns <- "<math xmlns=\"http://www.w3.org/1998/Math/MathML\">"
  cases <- list(
    list("-x^2", c("  <apply>", "    <minus/>", "    <apply>", "      <power/>", "      <ci> x </ci>",
                   "      <cn type=\"integer\"> 2 </cn>", "    </apply>", "  </apply>")),
    # a left-nested chain is one apply; a parenthesised right operand stays
    list("a + (b + c) + d", c("  <apply>", "    <plus/>", "    <ci> a </ci>", "    <apply>", "      <plus/>",
                              "      <ci> b </ci>", "      <ci> c </ci>", "    </apply>", "    <ci> d </ci>",
                              "  </apply>")),
    list("((a*b))*c", c("  <apply>", "    <times/>", "    <ci> a </ci>", "    <ci> b </ci>", "    <ci> c </ci>",
                        "  </apply>")),
    # numbers: e-notation, beyond the integers of MathML, overflowing
    list("1e-5", "  <cn> 1e-05 </cn>"),
    list("2.5e10", "  <cn> 25000000000 </cn>"),
    list("1e999", "  <cn> Inf </cn>"),
    list("0.1", "  <cn> 0.1 </cn>"),
    list("TRUE", "  <true/>"),
    # ifelse() nested in its otherwise becomes further pieces
    list("ifelse(x > 1, a, ifelse(x < 0, -1, 0))",
         c("  <piecewise>", "    <piece>", "      <ci> a </ci>", "      <apply>", "        <gt/>",
           "        <ci> x </ci>", "        <cn type=\"integer\"> 1 </cn>", "      </apply>", "    </piece>",
           "    <piece>", "      <apply>", "        <minus/>", "        <cn type=\"integer\"> 1 </cn>", "      </apply>",
           "      <apply>", "        <lt/>", "        <ci> x </ci>", "        <cn type=\"integer\"> 0 </cn>",
           "      </apply>", "    </piece>", "    <otherwise>", "      <cn type=\"integer\"> 0 </cn>",
           "    </otherwise>", "  </piecewise>")),
    list("x %/% 2", c("  <apply>", "    <quotient/>", "    <ci> x </ci>", "    <cn type=\"integer\"> 2 </cn>",
                      "  </apply>")),
    list("acos(x)", c("  <apply>", "    <arccos/>", "    <ci> x </ci>", "  </apply>")),
    list("sqrt(x)", c("  <apply>", "    <root/>", "    <ci> x </ci>", "  </apply>")),
    # <ln/> takes one argument: a logarithm to a base is <log/> with its <logbase>
    list("log(x, 2)", c("  <apply>", "    <log/>", "    <logbase>", "      <cn type=\"integer\"> 2 </cn>",
                        "    </logbase>", "    <ci> x </ci>", "  </apply>")),
    list("round(x + 1)", c("  <apply>", "    <floor/>", "    <apply>", "      <plus/>", "      <ci> x </ci>",
                           "      <cn type=\"integer\"> 1 </cn>", "      <cn> 0.5 </cn>", "    </apply>", "  </apply>")),
    list("mm(x, K)", c("  <apply>", "    <divide/>", "    <ci> x </ci>", "    <apply>", "      <plus/>",
                       "      <ci> K </ci>", "      <ci> x </ci>", "    </apply>", "  </apply>")),
    list("!(a == b) && c", c("  <apply>", "    <and/>", "    <apply>", "      <not/>", "      <apply>", "        <eq/>",
                             "        <ci> a </ci>", "        <ci> b </ci>", "      </apply>", "    </apply>",
                             "    <ci> c </ci>", "  </apply>")),
    list(".sbml_time()", paste("  <csymbol encoding=\"text\"",
                               "definitionURL=\"http://www.sbml.org/sbml/symbols/time\"> t </csymbol>")),
    # draws: R's defaults filled in, a rate given as 1/scale read back as the scale
    list("rnorm()", c("  <apply>", paste("    <csymbol encoding=\"text\" definitionURL=",
                                         "\"http://www.sbml.org/sbml/symbols/distrib/normal\"> normal </csymbol>",
                                         sep = ""),
                      "    <cn type=\"integer\"> 0 </cn>", "    <cn type=\"integer\"> 1 </cn>", "  </apply>")),
    list("rgamma(2, 1/4)", c("  <apply>", paste("    <csymbol encoding=\"text\" definitionURL=",
                                                "\"http://www.sbml.org/sbml/symbols/distrib/gamma\"> gamma </csymbol>",
                                                sep = ""),
                             "    <cn type=\"integer\"> 2 </cn>", "    <cn type=\"integer\"> 4 </cn>", "  </apply>")))
  for (case in cases) {
    expect_identical(mathml(case[[1L]]), c(ns, case[[2L]], "</math>"), info = case[[1L]])
  }
})

test_that("formulas without a MathML form are refused with the reason", {
  cases <- list(c("sqrt(x, 2)", "cannot write the function 'sqrt' as MathML"),
                c("f(x) + 1", "cannot write the function 'f' as MathML"),
                c("rbeta(1, 2)", "cannot write rbeta(), which the SBML distrib package has no distribution for"),
                c("rpois()", "cannot write rpois() with 0 arguments as MathML"),
                c("x[1]", "cannot write the function '[' as MathML"),
                c("NA", "cannot write this expression as MathML"),
                c("\"text\"", "cannot write this expression as MathML"))
  for (case in cases) {
    expect_error(mathml(case[[1L]]), case[[2L]], fixed = TRUE, class = "vx_model_error", info = case[[1L]])
  }
})

test_that("laws with every function of the language come back from a written file", {
  file <- tempfile(fileext = ".xml")
  on.exit(unlink(file))
  models <- list(
    vx_model(c(S = 10, P = 0), c(a = "S -> P", b = "P -> S", c = "0 -> S", d = "S -> 0", e = "P -> 0"),
             rates = list(NA, NA, NA, NA, NA),
             propensities = c(a = "ifelse(S > 5, k*S, ifelse(S > 2, 2, 0))", b = "P%/%2+factorial(P)",
                              c = "sin(S)+cos(S)+tan(S)+asin(S/40)+acos(S/40)+atan(S)",
                              d = "sinh(P)+cosh(P)+tanh(P)", e = "1e-05*P^(-2)"),
             parameters = c(k = 2)),
    # only reactions without reactants, written with plain rates
    vx_model(c(X = 0), c(J0 = "0 -> 3 X", J1 = "0 -> X"), c("k1", 2), parameters = c(k1 = 1)))
  for (m in models) {
    vx_write_sbml(m, file)
    expect_identical(vx_read_sbml(file), m)
  }
})

test_that("the texts of many laws are paired with their reactions", {
  parsed <- function(texts) lapply(Vexmora2R:::parse_expression_texts(texts), function(e) if (!is.null(e)) deparse(e))
  cases <- list(
    list(c("k*S", "2", "(a + b)"), list("k * S", "2", "(a + b)")),
    # a text that goes on in the next one, holds two expressions or none
    list(c("a +", "b", "c"), list(NULL, "b", "c")),
    list(c("x; y", "z"), list(NULL, "z")),
    list(c("", "a", "# note"), list(NULL, "a", NULL)),
    list(character(0), list()))
  for (case in cases) expect_identical(parsed(case[[1L]]), case[[2L]], info = paste(case[[1L]], collapse = " | "))
  expect_error(Vexmora2R:::parse_expression_texts(c("1", "a +"), "value of parameter '%s'", c("p", "q")),
               "value of parameter 'q': cannot read the expression \"a +\"", fixed = TRUE, class = "vx_model_error")
  # laws are written in blocks: a text that cannot be read is named by its own reaction
  n <- 12000L
  m <- vx_model(c(A = 1), stats::setNames(rep("A -> 0", n), paste0("r", seq_len(n))), as.list(rep("k", n)),
                parameters = c(k = 1))
  columns <- unclass(m$reactions)
  columns$rate[c(10001L, 11000L)] <- c("2*k", "k +")
  m$reactions <- structure(columns, class = "vx_reactions")
  expect_error(vx_write_sbml(m, tempfile(fileext = ".xml")),
               "rate of reaction 'r11000': cannot read the expression \"k +\"", fixed = TRUE, class = "vx_model_error")
})

test_that("a file that cannot be written and a network SBML cannot hold are errors of their kind", {
  m <- vx_dimerisation()
  cases <- list(
    list(quote(vx_write_sbml(m, tempdir())), "vx_file_error", "is a directory"),
    list(quote(vx_write_sbml(m, file.path(tempdir(), "no-such-dir", "m.xml"))), "vx_file_error", "does not exist"),
    list(quote(vx_write_sbml(vx_model(c(a.b = 1), "a.b -> 0", 1), tempfile())), "vx_model_error",
         "species name 'a.b' is no SBML identifier"),
    list(quote(vx_write_sbml(vx_model(c(A = 1), "A -> 0", "k", parameters = c(k = "rbeta(1, 2)")), tempfile())),
         "vx_model_error", "cannot write rbeta()"))
  for (case in cases) {
    e <- tryCatch(eval(case[[1L]]), error = function(e) e)
    expect_identical(class(e)[1L], case[[2L]], info = deparse(case[[1L]]))
    expect_true(grepl(case[[3L]], conditionMessage(e), fixed = TRUE), info = deparse(case[[1L]]))
  }
})

test_that("a logarithm to a base is read back as the same value", {
  file <- tempfile(fileext = ".xml")
  on.exit(unlink(file))
  m <- vx_model(c(S = 10), c(d = "S -> 0"), rates = list(NA), propensities = c(d = "k*log(S, 2)"),
                parameters = c(k = 3))
  vx_write_sbml(m, file)
  back <- vx_read_sbml(file)
  law <- str2lang(back$reactions[[1L]]$propensity)
  expect_equal(eval(law, list(S = 10, k = 3)), 3 * log(10, 2))
})
