# Every failure of a run is an R condition of class "vx_error" with a
# subclass a user can branch on, and a message that states the reason once;
# native warnings become R warnings.

# A model whose rate or initial population text reaches the native code as
# given, past the checks of vx_model().
tampered <- function(rate = "1", population = "10", equation = "A -> 0") {
  m <- vx_model(c(A = 10), c(decay = equation), "1")
  m$reactions[[1L]]$rate <- rate
  m$species$value[1L] <- population
  m
}

test_that("bad models and settings raise conditions of their class naming the problem", {
  m <- vx_model(c(A = 10), c(decay = "A -> 0"), "1")
  not_a_dir <- tempfile()
  file.create(not_a_dir)
  cases <- list(
    list(quote(vx_ensemble(list(), quiet = TRUE)), "vx_model_error", c("'model'", "vx_model()")),
    list(quote(vx_ensemble(tampered(rate = "2*k_bith"), threads = 1, quiet = TRUE)), "vx_model_error",
         c("k_bith", "reaction decay")),
    list(quote(vx_single(tampered(rate = "2*k_bith"), quiet = TRUE)), "vx_model_error", "k_bith"),
    list(quote(vx_tau_leaping(tampered(rate = "2*k_bith"), threads = 1, quiet = TRUE)), "vx_model_error",
         "k_bith"),
    list(quote(vx_ensemble(tampered(population = "-3"), threads = 1, quiet = TRUE)), "vx_model_error",
         "negative"),
    list(quote(vx_ensemble(tampered(population = "1+"), threads = 1, quiet = TRUE)), "vx_model_error",
         "1+"),
    list(quote(vx_ensemble(m, realizations = 0, quiet = TRUE)), "vx_settings_error",
         c("'realizations'", "at least 1")),
    list(quote(vx_ensemble(m, threads = 5000, quiet = TRUE)), "vx_settings_error", c("'threads'", "1024")),
    list(quote(vx_ensemble(m, keep = "means", quiet = TRUE)), "vx_settings_error", "\"means\""),
    list(quote(vx_ensemble(m, seed = -1, quiet = TRUE)), "vx_settings_error", "'seed'"),
    list(quote(vx_ensemble(m, quiet = NA)), "vx_settings_error", "'quiet'"),
    list(quote(vx_tau_leaping(m, epsilon = 1, quiet = TRUE)), "vx_settings_error", "'epsilon'"),
    list(quote(vx_ensemble(m, time_limit = 0, quiet = TRUE)), "vx_settings_error", c("'time_limit'", "Inf")),
    list(quote(vx_single(m, time_limit = "1", quiet = TRUE)), "vx_settings_error", "'time_limit'"),
    list(quote(vx_tau_leaping(m, progress = "yes", quiet = TRUE)), "vx_settings_error", "'progress'"),
    list(quote(vx_single(m, start_time = 2, end_time = 1, quiet = TRUE)), "vx_settings_error",
         c("'end_time'", "'start_time'")),
    list(quote(vx_ensemble(m, output_dir = not_a_dir, quiet = TRUE)), "vx_file_error",
         c(not_a_dir, "not a directory")),
    list(quote(vx_single(m, output_file = file.path(not_a_dir, "x.txt"), quiet = TRUE)), "vx_file_error",
         "does not exist"),
    list(quote(vx_ensemble(tampered(rate = "exp(700)", equation = "A -> 2 A"), threads = 1, quiet = TRUE)),
         "vx_runtime_error", c("propensity sum", "overflowed"))
  )
  for (case in cases) {
    label <- deparse(case[[1L]])
    # the overflowing run also warns of tiny propensities before it fails
    e <- tryCatch(suppressWarnings(eval(case[[1L]])), error = function(e) e)
    expect_s3_class(e, c(case[[2L]], "vx_error", "error"))
    expect_identical(class(e)[1L], case[[2L]], info = label)
    for (word in case[[3L]]) expect_true(grepl(word, conditionMessage(e), fixed = TRUE), info = label)
    # one or two lines, never a bare fatal text
    expect_lte(length(strsplit(conditionMessage(e), "\n", fixed = TRUE)[[1L]]), 2L)
    expect_false(grepl("Fatal error", conditionMessage(e)), info = label)
  }
})

test_that("a failure found by every worker is stated once, with the whole log on the condition", {
  e <- expect_error(vx_ensemble(tampered(rate = "2*k_bith"), realizations = 8, threads = 4, quiet = TRUE),
                    class = "vx_model_error")
  lines <- strsplit(conditionMessage(e), "\n", fixed = TRUE)[[1L]]
  expect_identical(lines, "rate of reaction decay: unknown identifier 'k_bith' at position 3 of \"2*k_bith\" (no parameter has this name and no species either)")
  expect_true("Vexmora ERROR (ModelExpressions): rate of reaction decay: unknown identifier 'k_bith' at position 3 of \"2*k_bith\" (no parameter has this name and no species either)" %in% e$log)
  expect_identical(e$native_errors, unique(e$native_errors))
  expect_s3_class(e$parent, "error")
})

test_that("a file the native code cannot write is a file error naming it", {
  m <- Vexmora2R:::host_model_list(vx_model(c(A = 10), "A -> 0", "1"))
  file <- file.path(tempfile("missing-"), "single.txt")
  e <- expect_error(Vexmora2R:::run_native(function() Vexmora2R:::native_single(m, file, 0, 1, 1), quiet = TRUE,
                                           file = file),
                    class = "vx_file_error")
  expect_identical(conditionMessage(e), sprintf("Unable to open output file. (\"%s\": No such file or directory)", file))
})

test_that("native warnings become R warnings with the same text, once, also when quiet", {
  for (threads in c(1, 4)) {
    warnings <- list()
    out <- capture.output(withCallingHandlers(
      r <- vx_ensemble(tampered(population = "5/2"), realizations = 8, end_time = 1, threads = threads,
                       quiet = TRUE),
      warning = function(w) {
        warnings[[length(warnings) + 1L]] <<- w
        invokeRestart("muffleWarning")
      }))
    expect_identical(out, character(0))
    expect_length(warnings, 1L)
    expect_s3_class(warnings[[1L]], "vx_warning")
    expect_identical(conditionMessage(warnings[[1L]]),
                     "Vexmora WARNING (Input::populationCalculation): population was rounded from 2.5 to 3")
    expect_identical(r$means$A[1L], 3)
  }
  # the rounding warning leaves its precision on the console
  vx_hook("model_console_precision", precision = 6L)
})

test_that("results name the method readably and record the threads used", {
  model <- vx_immigration_death(immigration = 10, death = 1)
  cases <- list(list(quote(vx_ensemble(model, end_time = 1, realizations = 30, intervals = 1, threads = 2,
                                       seed = 1, method = "optimized", output_dir = tempfile(), quiet = TRUE)),
                     "optimized direct", "dense"),
                list(quote(vx_ensemble(model, end_time = 1, realizations = 3, intervals = 1, threads = 3,
                                       seed = 1, output_dir = tempfile(), quiet = TRUE)), "direct", "dense"),
                list(quote(vx_tau_leaping(model, end_time = 1, realizations = 2, intervals = 1, threads = 2,
                                          seed = 1, output_dir = tempfile(), quiet = TRUE)),
                     "tau-leaping", NA_character_))
  for (case in cases) {
    r <- eval(case[[1L]])
    expect_identical(r$method, case[[2L]])
    expect_identical(r$stoichiometry, case[[3L]])
    expect_identical(r$settings$threads, as.numeric(eval(case[[1L]][["threads"]])))
    dcf <- read.dcf(file.path(r$output_dir, "run.dcf"))
    expect_identical(unname(dcf[1L, c("Method", "Threads")]),
                     c(case[[2L]], as.character(eval(case[[1L]][["threads"]]))))
    detail <- if (is.na(case[[3L]])) "" else sprintf(" (%s stoichiometry)", case[[3L]])
    expect_true(paste0("  method        ", case[[2L]], detail) %in% capture.output(print(r)))
  }
})

test_that("every exported function raises errors of the package's classes naming itself", {
  m <- vx_model(c(A = 10), c(decay = "A -> 0"), "1")
  stats_only <- vx_ensemble(m, end_time = 1, realizations = 2, intervals = 1, seed = 1, quiet = TRUE, threads = 1)
  one <- vx_single(m, end_time = 1, seed = 1, quiet = TRUE)
  cases <- list(
    list(quote(vx_model(c(A = 1), "A -> B", 1)), "vx_model_error", quote(vx_model())),
    list(quote(vx_event(1)), "vx_model_error", quote(vx_event())),
    list(quote(vx_dimerisation(c1 = -1)), "vx_model_error", quote(vx_dimerisation())),
    list(quote(vx_ensemble(m, realizations = 0, quiet = TRUE)), "vx_settings_error", quote(vx_ensemble())),
    list(quote(vx_ensemble(tampered(rate = "2*k_bith"), threads = 1, quiet = TRUE)), "vx_model_error",
         quote(vx_ensemble())),
    list(quote(Vexmora2R::vx_tau_leaping(m, epsilon = 2, quiet = TRUE)), "vx_settings_error",
         quote(vx_tau_leaping())),
    list(quote(vx_single(m, start_time = 2, end_time = 1, quiet = TRUE)), "vx_settings_error", quote(vx_single())),
    list(quote(vx_sweep(m, 1)), "vx_settings_error", quote(vx_sweep())),
    list(quote(vx_combine(stats_only, 1)), "vx_settings_error", quote(vx_combine())),
    list(quote(vx_read_results(tempfile())), "vx_file_error", quote(vx_read_results())),
    list(quote(vx_read_single(tempfile())), "vx_file_error", quote(vx_read_single())),
    list(quote(vx_read_sbml(1)), "vx_settings_error", quote(vx_read_sbml())),
    list(quote(vx_write_sbml("not a model", tempfile())), "vx_model_error", quote(vx_write_sbml())),
    list(quote(update(m, parameters = c(k = 1))), "vx_model_error", quote(update())),
    list(quote(as.data.frame(stats_only, what = "trajectories")), "vx_settings_error", quote(as.data.frame())),
    list(quote(plot(stats_only, what = "trajectories")), "vx_settings_error", quote(plot())),
    list(quote(plot(stats_only, species = "B")), "vx_settings_error", quote(plot())),
    list(quote(plot(one, species = "B")), "vx_settings_error", quote(plot())))
  for (case in cases) {
    e <- expect_error(eval(case[[1L]]), class = case[[2L]], info = deparse(case[[1L]]))
    expect_s3_class(e, "vx_error")
    expect_identical(e$call, case[[3L]], info = deparse(case[[1L]]))
  }
})

test_that("the class of a native failure is the kind the native code states, whatever its console text", {
  good <- Vexmora2R:::host_model_list(vx_model(c(A = 10), c(decay = "A -> 0"), "1"))
  host <- function(...) Vexmora2R:::host_model_list(tampered(...))
  dir <- tempfile("kinds-")
  dir.create(file.path(dir, "stats"), recursive = TRUE)
  missing <- tempfile("missing-")
  file <- file.path(dir, "single.txt")
  # call, class, name the failure concerns (NA: none)
  cases <- list(
    list(quote(run_ssa(host(rate = "2*k_bith"), dir)), "vx_model_error", "decay"),
    list(quote(Vexmora2R:::native_single(host(population = "1+"), file, 0, 1, 1)), "vx_model_error", "A"),
    list(quote(Vexmora2R:::native_single(host(population = "-3"), file, 0, 1, 1)), "vx_model_error", NA),
    list(quote(run_ssa(good, dir, realizations = -1L)), "vx_settings_error", NA),
    list(quote(run_ssa(good, dir, endTime = 0)), "vx_settings_error", NA),
    list(quote(run_tau(good, dir, epsilon = 2)), "vx_settings_error", NA),
    list(quote(Vexmora2R:::native_single(good, file, 2, 1, 1)), "vx_settings_error", NA),
    list(quote(run_ssa(good, missing)), "vx_file_error", file.path(missing, "stats", "means.txt")),
    list(quote(Vexmora2R:::native_single(good, file.path(missing, "x.txt"), 0, 1, 1)), "vx_file_error",
         file.path(missing, "x.txt")),
    list(quote(run_ssa(host(rate = "exp(700)", equation = "A -> 2 A"), dir)), "vx_runtime_error", NA))
  for (case in cases) {
    label <- deparse(case[[1L]])
    e <- tryCatch(suppressWarnings(Vexmora2R:::run_native(function() eval(case[[1L]]), quiet = TRUE)),
                  error = function(e) e)
    expect_identical(class(e)[1L], case[[2L]], info = label)
    expect_s3_class(e, "vx_error")
    # the specified entry points still raise Rcpp's conditions; the kind rides along on them
    expect_identical(class(e$parent), c("Rcpp::exception", "C++Error", "error", "condition"), info = label)
    if (!is.na(case[[3L]])) expect_true(case[[3L]] %in% e$native_names, info = label)
  }
  # an error that states no kind (a conversion of an R value) is a runtime error
  e <- tryCatch(Vexmora2R:::run_native(function() run_ssa(list(list(), list(list()), list()), dir), quiet = TRUE),
                error = function(e) e)
  expect_identical(class(e)[1L], "vx_runtime_error")
})
