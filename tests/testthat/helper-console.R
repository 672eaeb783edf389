# Console text and error of an expression, and exact fatal-error checks.
fatal_text <- "Fatal error encountered, terminating Vexmora2R"

console_of <- function(expr) {
  f <- tempfile()
  con <- file(f, "w")
  sink(con)
  result <- tryCatch(expr, error = function(e) e)
  sink()
  close(con)
  text <- if (file.size(f) > 0) readChar(f, file.size(f), useBytes = TRUE) else ""
  list(text = text, result = result)
}

expect_fatal <- function(expr, message) {
  got <- console_of(expr)
  expect_s3_class(got$result, "error")
  expect_identical(conditionMessage(got$result), fatal_text)
  expect_identical(got$text, message)
}

file_text <- function(f) readChar(f, file.size(f), useBytes = TRUE)
