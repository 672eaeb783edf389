# The simulation core is header-only and knows nothing of R: every header
# under include/vexmora compiles with a plain C++ compiler that has only the
# Boost headers and the core itself on its include path (no R headers, no
# OpenMP), so other programs and packages can use it as it is.
test_that("the core headers compile without R and without OpenMP", {
  skip_without_hooks()  # a check of the sources, run by the test command only
  compiler <- Sys.which("g++")
  skip_if(!nzchar(compiler), "no g++ on the search path")
  include <- system.file("include", package = "Vexmora2R")
  # Boost from the BH package, or from the system when BH ships no headers
  boost <- system.file("include", package = "BH")
  headers <- list.files(file.path(include, "vexmora"), pattern = "\\.h$", recursive = TRUE)
  expect_true(all(c("platform/Platform.h", "model/ModelDescription.h", "run/EnsembleRun.h") %in% headers))
  source <- tempfile(fileext = ".cpp")
  on.exit(unlink(source))
  writeLines(c(sprintf('#include "vexmora/%s"', headers), "int main() { return 0; }"), source)
  output <- suppressWarnings(system2(compiler, c("-std=c++17", "-fsyntax-only",
                                                 if (nzchar(boost)) paste0("-I", shQuote(boost)),
                                                 paste0("-I", shQuote(include)), shQuote(source)),
                                     stdout = TRUE, stderr = TRUE))
  status <- attr(output, "status")
  expect_true(is.null(status) || status == 0L, info = paste(output, collapse = "\n"))
})
