# The expression evaluator: values and the exact console text of every
# evaluation.

calc_error <- function(where, text) paste0("Vexmora ERROR (StringCalculator::", where, "): ", text)
while_calc <- function(text) calc_error("calculateString", paste0("while calculating equation ", text))
operand_empty <- calc_error("popOperator", "operand stack is empty, please check your equation")
operator_empty <- calc_error("popOperator", "operator stack is empty, please check your equation")
not_recognized <- function(ch, text) {
  calc_error("calculateString", paste0("character ", ch, " in equation \"", text, "\" not recognized"))
}
refused <- function(reason, text) c(calc_error("calculateString", paste0(reason, ", please check your equation")),
                                    while_calc(text))

evaluate <- function(text) {
  value <- NULL
  printed <- capture.output(value <- vx_hook("model_calculate", text = text))
  list(value = value, printed = printed)
}

expect_evaluation <- function(text, value, printed = character()) {
  got <- evaluate(text)
  expect_equal(got$value, value, tolerance = 1e-12, info = text)
  expect_identical(got$printed, printed, info = text)
}

test_that("precedence: signs bind tightest, then e, then functions and ^, then * / %, then + -", {
  cases <- list(
    list("2+3*4", 14), list("2-3*4", -10), list("1-2-3", -4), list("(1+2)-3", 0),
    list("-2^2", 4), list("2*-3", -6), list("2--3", 5), list("+2", 2),
    list("2^3^2", 64), list("2^3e2", 2^300), list("2e3^2", 4e6),
    list("1e-5", 1e-5), list("1.5E3", 1500), list("2*3e2", 600),
    list("7%3", 1), list("7.9%3", 1), list("-7%3", -1), list("7%-3", 1), list("8/2/2", 2),
    list("max(2,3)", 3), list("min(2,3)*2", 4), list("exp(0)", 1), list("EXP(1)", exp(1)),
    list("2*exp(0)+1", 3), list("max(2,3)^2", 9), list("max(1+2,2*2)", 4),
    list("min(max(1,5),exp(0)+3)", 4), list("max((1),2)", 2), list("exp(-1)", exp(-1)),
    list("1 000", 1000), list(" 2 * 3 ", 6), list(".5", 0.5), list("5.", 5),
    # several signs in a row multiply, as after substituting a negative value
    list("--2", 2), list("1---2", -1), list("2*--3", 6), list("2^-1", 0.5),
    list("-2147483648%-1", 0),
    # a value equal to the failure value is a value like any other
    list("-32768", -32768), list("0-32768", -32768), list("2*-16384", -32768)
  )
  for (case in cases) expect_evaluation(case[[1]], case[[2]])
})

test_that("failures print their reason and return -32768", {
  cases <- list(
    list("1/0", c(calc_error("calculate", "denominator is 0!"), while_calc("1/0"))),
    list("2+", c(operand_empty, while_calc("2+"))),
    list("2*(3+)", c(operand_empty, while_calc("2*(3+)"))),
    list("*2", c(operand_empty, while_calc("*2"))),
    list("(2", while_calc("(2")),
    list("max(1,2", while_calc("m(1,2")),
    list("2)", c(operator_empty, while_calc("2)"))),
    list("2 a", not_recognized("a", "2a")),
    list("1\t2", not_recognized("\t", "1\t2")),
    list("2*max", not_recognized("a", "2*max")),
    list("maxi(1,2)", not_recognized("a", "maxi(1,2)")),
    # refusals of texts whose value would be a guess
    list("5%0.5", c(calc_error("calculate", "remainder denominator is 0!"), while_calc("5%0.5"))),
    list("5%0", c(calc_error("calculate", "remainder denominator is 0!"), while_calc("5%0"))),
    list("1e20%3", c(calc_error("calculate", "remainder operand is not in the range of 32-bit integers!"),
                     while_calc("1e20%3"))),
    list("", refused("operand stack is empty", "")),
    list("()", refused("operand stack is empty", "()")),
    list("max(5,1,2)", refused("function max takes 2 arguments", "m(5,1,2)")),
    list("max(5)", refused("function max takes 2 arguments", "m(5)")),
    list("min(1,max(2))", refused("function max takes 2 arguments", "n(1,m(2))")),
    list("exp(1,2)", refused("function exp takes 1 argument", "x(1,2)")),
    list("max5", refused("function max takes 2 arguments", "m5")),
    list("1,2", refused("comma outside the arguments of a function", "1,2")),
    list("(1,2)", refused("comma outside the arguments of a function", "(1,2)")),
    list("-(3)", refused("sign - is not followed by a number", "-(3)")),
    list("-exp(0)", refused("sign - is not followed by a number", "-x(0)")),
    list("2*-", refused("sign - is not followed by a number", "2*-")),
    list("2(3)", refused("operator missing before (", "2(3)")),
    list("(2)(3)", refused("operator missing before (", "(2)(3)")),
    list("(2)3*", refused("operator missing before 3", "(2)3*")),
    list("2exp(0)", refused("operator missing before x", "2x(0)")),
    list("1.2.3", refused("number 1.2.3 is not well formed", "1.2.3")),
    list("-.", refused("number -. is not well formed", "-."))
  )
  for (case in cases) expect_evaluation(case[[1]], -32768, case[[2]])
})
