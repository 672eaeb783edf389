# The parameter table: linking, evaluation in dependency order, loops,
# substitution, updates and the sorted index lists.

param_error <- function(where, text) paste0("Vexmora ERROR (Parameter::", where, "): ", text)
loop_message <- param_error("calculateParameter", "there is a loop in parameters link graph")
while_param <- function(id) param_error("calculateParameter", paste0("while calculating parameter ", id))
not_found <- function(id) param_error("parameterSubstitution", paste0("parameter ", id, " not found in parameters list"))
while_update <- function(id) param_error("updateParameter", paste0("while updating parameter ", id))

table_of <- function(ids, expressions, ...) {
  result <- NULL
  printed <- capture.output(result <- vx_hook("model_parameters", ids = ids, expressions = expressions, ...))
  result$printed <- printed
  result
}

test_that("parameters are calculated after the parameters they refer to, wherever those are listed", {
  t <- table_of(c("a", "b", "c", "d"), c("b*c+1", "c^2", "3", "a-b"))
  expect_true(t$calculated)
  expect_equal(t$values, c(28, 9, 3, 19))
  expect_identical(t$flags, rep(1L, 4))
  expect_identical(t$referenced, list(c(1L, 2L), 2L, integer(0), c(0L, 1L)))
  expect_identical(t$dependents, list(3L, c(0L, 3L), c(0L, 1L), integer(0)))
  expect_identical(t$printed, character())
  expect_identical(t$found, integer(0))
  expect_identical(table_of(c("k", "k", "q"), c("1", "2", "3"), find = c("k", "q", "Q", "zz"))$found,
                   c(0L, 2L, NA, NA))
})

test_that("a loop of references is reported once, where it closes", {
  cases <- list(
    list(ids = "k", expressions = "k+1"),
    list(ids = c("a", "b"), expressions = c("b", "a")),
    list(ids = c("x", "a", "b", "c"), expressions = c("a", "b", "c", "a*2"))
  )
  for (case in cases) {
    t <- table_of(case$ids, case$expressions)
    expect_false(t$calculated)
    expect_identical(t$printed, loop_message, info = case$expressions[1])
  }
})

test_that("an identifier that names no parameter fails the calculation of its parameter", {
  t <- table_of(c("a", "k"), c("1", "2*q"))
  expect_false(t$calculated)
  expect_identical(t$printed, c(not_found("q"), while_param("k")))
  # evaluated even though nothing refers to it; the evaluator's own messages first
  t <- table_of(c("a", "k"), c("1", "1/0"))
  expect_identical(t$printed, c("Vexmora ERROR (StringCalculator::calculate): denominator is 0!",
                                "Vexmora ERROR (StringCalculator::calculateString): while calculating equation 1/0",
                                while_param("k")))
  # a value no number text stands for is not substituted
  t <- table_of(c("big", "nan", "x"), c("exp(1000)", "(0-1)^0.5", "big*2"))
  expect_false(t$calculated)
  expect_identical(t$printed, c(param_error("parameterSubstitution", "parameter big is not a finite number"),
                                while_param("x")))
  expect_identical(table_of(c("nan", "x"), c("(0-1)^0.5", "1+nan"))$printed,
                   c(param_error("parameterSubstitution", "parameter nan is not a finite number"), while_param("x")))
  # function names are kept only in lower case
  t <- table_of("k", "EXP(1)")
  expect_identical(t$printed, c(not_found("EXP"), while_param("k")))
})

test_that("values enter texts in digits that read back exactly, negative ones included", {
  ids <- c("big", "neg", "tiny", "ntiny", "third", "hex")
  expressions <- c("1234567", "0-2", "1e-7", "0-1e-7", "1/3", "1e6")
  texts <- c("2*big", "1-neg", "neg^2", "neg", "2*-neg", "-neg", "(neg)", "2^neg", "exp(neg)", "min(neg,1)",
             "max(neg,1)", "2*tiny", "tiny^2", "2^tiny", "ntiny*3", "-ntiny", "third", "hex", "neg * -neg",
             "1e5+2.5E-3")
  t <- table_of(ids, expressions, substitute = texts)
  expect_identical(t$printed, character())
  # the shortest digits that round-trip the double, never exponent notation
  # (which the evaluator reads as a multiplication that may round)
  expect_identical(t$substituted, c("2*1234567", "1--2", "-2^2", "-2", "2*--2", "--2", "(-2)", "2^-2",
                                    "exp(-2)", "min(-2,1)", "max(-2,1)", "2*0.0000001", "0.0000001^2", "2^0.0000001",
                                    "-0.0000001*3", "--0.0000001", "0.3333333333333333", "1000000", "-2 * --2",
                                    "1e5+2.5E-3"))
  # the substituted texts as the evaluator reads them
  values <- vapply(t$substituted, function(s) vx_hook("model_calculate", text = s), 0)
  expect_identical(unname(values), c(2 * 1234567, 3, 4, -2, 4, 2, -2, 0.25, exp(-2), -2, 1, 2 * 1e-7, 1e-7^2,
                                     2^1e-7, -1e-7 * 3, 1e-7, 1 / 3, 1e6, -4, 1e5 + 2.5e-3))
  # and as a parameter calculation uses them
  t <- table_of(c("k", "a", "b", "c"), c("0-2", "1-k", "k^2", "-k*3"))
  expect_equal(t$values, c(-2, 3, 4, 6))
})

test_that("identifiers: exponents are no identifiers, references are ascending and unique", {
  t <- table_of(c("k1", "k2", "e5", "E"), c("1", "2", "3", "4"),
                analyze = c("k2*k1+k2", "1e5", "2.5E-3", "2*e5", "E", "exp(k1)", "1E+E", "q"))
  expect_identical(t$analyzed, list(c(0L, 1L), integer(0), integer(0), 2L, 3L, 0L, 3L, integer(0)))
})

test_that("a parameter standing next to a number is refused instead of merging digits", {
  cases <- list(list("2k", "k"), list("k 2", "k"), list("(2)k", "k"), list("k1 k2", "k2"), list("2 k", "k"))
  for (case in cases) {
    t <- table_of(c("k", "k1", "k2"), c("0-3", "1.5", "2"), substitute = case[[1]])
    expect_identical(t$substituted, "", info = case[[1]])
    expect_identical(t$printed, param_error("parameterSubstitution",
                                            paste0("parameter ", case[[2]], " stands next to a number without an operator")),
                     info = case[[1]])
  }
  t <- table_of(c("k", "x"), c("0-3", "2k"))
  expect_false(t$calculated)
  expect_identical(t$printed[2], while_param("x"))
})

test_that("an update recalculates every dependent parameter", {
  ids <- c("k1", "k2", "k3")
  expressions <- c("2", "k1*3", "k2+k1")
  # a new text that is kept
  t <- table_of(ids, expressions, updates = list(list(0L, "5", FALSE)))
  expect_identical(t$updated, TRUE)
  expect_equal(t$values, c(5, 15, 20))
  expect_identical(t$expressions, c("5", "k1*3", "k2+k1"))
  # evaluated at once: the parameter becomes the constant, in exact digits
  t <- table_of(ids, expressions, updates = list(list(1L, "k1/3", TRUE)))
  expect_identical(t$updated, TRUE)
  expect_identical(t$expressions[2], "0.6666666666666666")
  expect_identical(t$values, c(2, 2 / 3, 2 / 3 + 2))
  expect_identical(t$referenced[[2]], integer(0))
  expect_identical(t$dependents[[1]], 2L)
  # references moved from k1 to k3
  t <- table_of(ids, c("2", "k1*3", "7"), updates = list(list(1L, "k3+1", FALSE)))
  expect_equal(t$values, c(2, 8, 7))
  expect_identical(t$dependents, list(integer(0), integer(0), 1L))
  expect_identical(t$referenced[[2]], 2L)
  # a failing text
  t <- table_of(ids, expressions, updates = list(list(0L, "1/0", TRUE)))
  expect_identical(t$updated, FALSE)
  expect_identical(t$printed[3], while_update("k1"))
  t <- table_of(ids, expressions, updates = list(list(0L, "q", TRUE)))
  expect_identical(t$printed, c(not_found("q"), while_update("k1")))
})

test_that("an update that closes a loop ends and reports it", {
  t <- table_of(c("k1", "k2", "k3"), c("2", "k1*3", "k2+k1"), updates = list(list(0L, "k3", FALSE)))
  expect_identical(t$updated, FALSE)
  expect_identical(t$printed, c(loop_message, while_update("k1")))
  expect_identical(t$referenced[[1]], 2L)
  expect_identical(t$dependents[[3]], 0L)
  # a second update breaks the loop again
  t <- table_of(c("k1", "k2", "k3"), c("2", "k1*3", "k2+k1"),
                updates = list(list(0L, "k3", FALSE), list(0L, "4", FALSE)))
  expect_identical(t$updated, c(FALSE, TRUE))
  expect_equal(t$values, c(4, 12, 16))
})

test_that("sorted index lists stay ascending without duplicates", {
  del_message <- "Vexmora ERROR (Vector_Manipulation::delFromSortedArray): delete non-existing element from sorted array"
  cases <- list(
    list("insert", c(1L, 3L, 7L), 5L, c(1L, 3L, 5L, 7L)),
    list("insert", c(1L, 3L, 7L), 3L, c(1L, 3L, 7L)),
    list("insert", c(1L, 3L, 7L), 9L, c(1L, 3L, 7L, 9L)),
    list("insert", c(1L, 3L, 7L), 0L, c(0L, 1L, 3L, 7L)),
    list("insert", integer(0), 4L, 4L),
    list("delete", c(1L, 3L, 7L), 3L, c(1L, 7L)),
    list("delete", c(1L, 3L, 7L), 7L, c(1L, 3L)),
    list("delete", c(1L, 3L, 7L), 4L, c(1L, 3L, 7L), del_message),
    list("delete", integer(0), 4L, integer(0), del_message)
  )
  for (case in cases) {
    got <- NULL
    printed <- capture.output(got <- vx_hook("model_sorted_array", op = case[[1]], vector = case[[2]], value = case[[3]]))
    expect_identical(got, case[[4]])
    expect_identical(printed, if (length(case) > 4) case[[5]] else character())
  }
})
