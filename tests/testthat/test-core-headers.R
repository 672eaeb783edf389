# The simulation core is header-only and knows nothing of R: every header
# under include/vexmora compiles on its own (so each includes what it uses)
# with a plain C++ compiler that has only the Boost headers and the core
# itself on its include path (no R headers, no OpenMP, whose pragmas must be
# guarded), so other programs and packages can use it as it is.
test_that("each core header compiles alone without R and without OpenMP", {
  skip_without_hooks()  # a check of the sources, run by the test command only
  compiler <- Sys.which("g++")
  skip_if(!nzchar(compiler), "no g++ on the search path")
  include <- system.file("include", package = "Vexmora2R")
  # Boost from the BH package, or from the system when BH ships no headers
  boost <- system.file("include", package = "BH")
  headers <- list.files(file.path(include, "vexmora"), pattern = "\\.h$", recursive = TRUE)
  expect_true(all(c("platform/Platform.h", "model/ModelDescription.h", "run/EnsembleRun.h") %in% headers))
  work <- tempfile("headers-")
  dir.create(work)
  on.exit(unlink(work, recursive = TRUE))
  compile <- function(header) {
    source <- file.path(work, paste0(gsub("[/.]", "_", header), ".cpp"))
    writeLines(sprintf('#include "vexmora/%s"', header), source)
    out <- suppressWarnings(system2(compiler, c("-std=c++17", "-fsyntax-only", "-Werror=unknown-pragmas",
                                                if (nzchar(boost)) paste0("-I", shQuote(boost)),
                                                paste0("-I", shQuote(include)), shQuote(source)),
                                    stdout = TRUE, stderr = TRUE))
    if (is.null(attr(out, "status"))) character(0) else c(header, out)
  }
  cores <- max(1L, min(8L, parallel::detectCores() %/% 2L), na.rm = TRUE)
  failures <- unlist(parallel::mclapply(headers, compile, mc.cores = cores))
  expect_identical(failures, character(0), info = paste(failures, collapse = "\n"))
})

# ./configure writes src/Makevars: the test hooks are compiled in only when
# the test command asks for them, never in a user's install.
test_that("configure compiles the test hooks in only when VEXMORA_TEST_HOOKS is yes", {
  root <- normalizePath(test_path("..", ".."), mustWork = FALSE)
  skip_if_not(file.exists(file.path(root, "configure")) && file.exists(file.path(root, "src", "Makevars.in")),
              "not run from the package sources")
  work <- tempfile("configure-")
  dir.create(file.path(work, "src", "testhooks"), recursive = TRUE)
  on.exit(unlink(work, recursive = TRUE))
  file.copy(file.path(root, "configure"), work)
  file.copy(file.path(root, "src", "Makevars.in"), file.path(work, "src"))
  hooks <- basename(list.files(file.path(root, "src", "testhooks"), pattern = "\\.cpp$"))
  file.create(file.path(work, "src", "testhooks", hooks))
  makevars <- function(value) {
    old <- setwd(work)
    on.exit(setwd(old))
    system2("sh", "configure", stdout = FALSE, env = paste0("VEXMORA_TEST_HOOKS=", value))
    lines <- readLines(file.path("src", "Makevars"))
    paste(lines[!startsWith(lines, "#")], collapse = "\n")
  }
  for (value in c("", "no")) {
    text <- makevars(value)
    expect_false(grepl("testhooks|VEXMORA_TEST_HOOKS|@", text), info = value)
    expect_true(grepl("package_unit.o", text, fixed = TRUE))
  }
  text <- makevars("yes")
  expect_true(grepl("-DVEXMORA_TEST_HOOKS", text, fixed = TRUE))
  for (hook in sub("\\.cpp$", ".o", hooks)) expect_true(grepl(paste0("testhooks/", hook), text, fixed = TRUE))
})

# The binding's files are compiled as one unit that includes them: a file
# left out of it would leave its routines undefined in the library.
test_that("the package's unit includes every file of the binding", {
  root <- normalizePath(test_path("..", ".."), mustWork = FALSE)
  unit <- file.path(root, "src", "package_unit.cpp")
  skip_if_not(file.exists(unit), "not run from the package sources")
  included <- sub('^#include "(.*)"$', "\\1", grep('^#include "', readLines(unit), value = TRUE))
  files <- c("init.cpp", file.path("binding", list.files(file.path(root, "src", "binding"), pattern = "\\.cpp$")))
  expect_setequal(included, files)
})

# Without OpenMP (Apple's default compiler) the package builds and runs on one
# thread: only platform/Threads.h may use OpenMP, under #ifdef _OPENMP, and
# the R binding compiles with the OpenMP flags left out.
test_that("OpenMP is used only behind the guards of platform/Threads.h", {
  root <- normalizePath(test_path("..", ".."), mustWork = FALSE)
  skip_if_not(dir.exists(file.path(root, "src", "binding")), "not run from the package sources")
  sources <- c(list.files(file.path(root, "src"), pattern = "\\.(h|cpp)$", recursive = TRUE, full.names = TRUE),
               list.files(file.path(root, "inst", "include"), pattern = "\\.h$", recursive = TRUE, full.names = TRUE))
  sources <- sources[basename(sources) != "Threads.h"]
  uses <- vapply(sources, function(f) any(grepl("omp\\.h|\\bomp_[a-z_]+\\s*\\(", readLines(f, warn = FALSE))),
                 logical(1))
  expect_identical(basename(sources[uses]), character(0))

  compiler <- Sys.which("g++")
  skip_if(!nzchar(compiler), "no g++ on the search path")
  boost <- system.file("include", package = "BH")
  # the two run paths' units and the result reader's, which hold every
  # parallel region
  units <- file.path(root, "src", "binding", c("ssa_interface.cpp", "run_routines.cpp", "read_interface.cpp"))
  flags <- c("-std=c++17", "-fsyntax-only", "-Werror=unknown-pragmas", paste0("-I", shQuote(R.home("include"))),
             paste0("-I", shQuote(system.file("include", package = "Rcpp"))),
             if (nzchar(boost)) paste0("-I", shQuote(boost)), paste0("-I", shQuote(file.path(root, "src"))),
             paste0("-I", shQuote(file.path(root, "inst", "include"))))
  results <- parallel::mclapply(units, function(unit) {
    out <- suppressWarnings(system2(compiler, c(flags, shQuote(unit)), stdout = TRUE, stderr = TRUE))
    list(status = if (is.null(attr(out, "status"))) 0L else attr(out, "status"), output = out)
  }, mc.cores = 2L)
  for (i in seq_along(units))
    expect_identical(results[[i]]$status, 0L, info = paste(c(basename(units[i]), results[[i]]$output), collapse = "\n"))
})
