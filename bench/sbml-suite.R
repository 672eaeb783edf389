# Sweep of the SBML test suite's semantic cases through vx_read_sbml().
#
#   Rscript bench/sbml-suite.R [suite] [--jobs=4] [--timeout=60] [--lib=build/lib]
#                              [--realizations=4000] [--z=6] [--out=file.tsv]
#
# 'suite' is the folder of unpacked cases (one folder per case, 00001 ...), or
# the semantic.tar.xz archive, which is unpacked into a temporary folder.  Each
# case runs in an Rscript process of its own under `timeout`, at most --jobs at
# once.  The table counts the cases imported, refused (by the feature named) and
# ending in anything else.  For imported cases whose reactions are all of mass
# action of order 0 or 1, the expected values are the
# exact means of the stochastic process (events allowed when they happen at
# the same times in every realization and assign affine functions of the
# species): the script simulates the model with
# initial amounts scaled to many molecules and compares the means at every
# output time with the expected values, z standard errors apart at most.
# Imported cases with rate rules (deterministic once their reactions are taken
# as reaction-rate equations) are solved by vx_ode() and compared with the
# expected values within the suite's own absolute and relative tolerances.

args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default) {
  hit <- grep(sprintf("^--%s=", name), args, value = TRUE)
  if (length(hit) == 0L) default else sub(sprintf("^--%s=", name), "", hit[1L])
}
positional <- args[!startsWith(args, "--")]
lib <- normalizePath(option("lib", "build/lib"), mustWork = FALSE)

# ---------------------------------------------------------------------------
# one case, in this process: prints one result line (tab-separated)

settings_of <- function(file) {
  lines <- readLines(file, warn = FALSE)
  keys <- trimws(sub(":.*$", "", lines))
  values <- trimws(sub("^[^:]*:", "", lines))
  s <- stats::setNames(as.list(values), keys)
  list(variables = trimws(strsplit(s$variables %||% "", ",")[[1L]]),
       amount = trimws(strsplit(s$amount %||% "", ",")[[1L]]),
       concentration = trimws(strsplit(s$concentration %||% "", ",")[[1L]]),
       duration = as.numeric(s$duration), steps = as.integer(s$steps), start = as.numeric(s$start),
       absolute = as.numeric(s$absolute %||% NA), relative = as.numeric(s$relative %||% NA))
}
`%||%` <- function(a, b) if (is.null(a)) b else a

clean <- function(x) gsub("[\t\n]+", " ", x)

# the features a refusal names, one per item of its message
feature_patterns <- c(
  "rate rule on a compartment" = "^rate rule for compartment", "rate rule" = "^rate rule", "algebraic rule" = "^algebraic rule", "event delay" = "with a delay$",
  "event priority" = "with a priority$", "delay" = "^delay in", "rateOf" = "^rateOf in",
  "stoichiometry math" = "^stoichiometry math", "stoichiometry not whole" = "^stoichiometry ",
  "species conversion factor" = "^conversion factor", "model conversion factor" = "^model conversion factor",
  "required package" = "^required package", "fast reaction" = "^fast reaction",
  "reaction without a law" = "without a kinetic law$", "assignment rule on a compartment" = "^assignment rule for compartment",
  "assignment rule on a reacting species" = "a species that reaction", "rule on something else" = "^assignment rule for",
  "MathML element" = "MathML '", "function the compiler lacks" = "cannot express$",
  "event assigning a non-species" = "only species and parameters can be assigned|follows an assignment rule",
  "compartment without a size" = "has no size", "value missing" = "without (a value|an initial)",
  "unknown symbol" = "which is no species, parameter or compartment", "time where t is taken" = "where 't' names",
  "no species" = "^a model (without species|whose species all)", "function the compiler lacks" = "cannot express$")
refusal_features <- function(message) {
  items <- strsplit(sub("^.*cannot simulate: ", "", message), "; ", fixed = TRUE)[[1L]]
  unique(vapply(items, function(i) {
    hit <- names(feature_patterns)[vapply(feature_patterns, grepl, TRUE, x = i)]
    if (length(hit)) hit[1L] else substr(i, 1L, 40L)
  }, ""))
}

run_case <- function(dir, realizations, z) {
  suppressPackageStartupMessages(library(Vexmora2R, lib.loc = lib))
  id <- basename(dir)
  files <- list.files(dir, pattern = "-sbml-l[0-9]v[0-9]\\.xml$", full.names = TRUE)
  file <- files[order(sub("^.*-sbml-(l[0-9]v[0-9])\\.xml$", "\\1", files), decreasing = TRUE)][1L]
  settings <- settings_of(file.path(dir, sprintf("%s-settings.txt", id)))
  # many molecules per unit of substance, so that small amounts become whole counts
  # a case whose document names an external file the archive lacks ends in
  # the reader's file error, which names the file
  doc <- tryCatch(Vexmora2R:::sbml_parse_file(file), vx_file_error = function(e) e)
  if (inherits(doc, "vx_file_error")) return(c(id, "file missing", class(doc)[1L], clean(conditionMessage(doc))))
  amounts <- as.numeric(unlist(lapply(doc$species, function(s) c(s$amount, s$concentration))))
  amounts <- abs(amounts[is.finite(amounts) & amounts != 0])
  unit <- if (length(amounts)) 10^ceiling(log10(2e3 / min(amounts))) else 1
  if (length(amounts) && max(amounts) * unit > 1e8) unit <- 10^floor(log10(1e8 / max(amounts)))
  model <- tryCatch(suppressWarnings(vx_read_sbml(file, molecules_per_unit = unit)),
                    error = function(e) e)
  if (inherits(model, "error")) {
    message <- conditionMessage(model)
    if (inherits(model, "vx_unsupported_error")) {
      return(c(id, "refused", paste(refusal_features(message), collapse = ", "), clean(message)))
    }
    return(c(id, "error", paste(class(model)[1L]), clean(message)))
  }
  # events keep the means exact when their triggers, delays and priorities
  # read no species (so they happen at the same times in every realization)
  # and their assignments are affine in the species
  sp <- model$species$name
  reads <- function(x) if (is.null(x) || is.na(x)) character(0) else intersect(all.vars(parse(text = x)), sp)
  affine <- function(e) {
    if (!is.call(e)) return(TRUE)
    op <- as.character(e[[1L]])
    free <- function(x) length(intersect(all.vars(x), sp)) == 0L
    switch(op, `(` = affine(e[[2L]]), `+` = , `-` = all(vapply(as.list(e)[-1L], affine, TRUE)),
           `*` = (free(e[[2L]]) && affine(e[[3L]])) || (free(e[[3L]]) && affine(e[[2L]])),
           `/` = free(e[[3L]]) && affine(e[[2L]]), free(e))
  }
  timed <- all(vapply(model$events, function(e) {
    length(c(reads(e$trigger), reads(e$delay), reads(e$priority))) == 0L &&
      all(vapply(e$assignments, function(a) affine(parse(text = a)[[1L]]), TRUE))
  }, TRUE))
  first_order <- timed && all(vapply(model$reactions, function(r) {
    is.null(r$propensity) && sum(r$reactants) <= 1
  }, TRUE))
  # a model without species or reactions moves its parameters by rules and
  # events only: deterministic, its solution is compared as it is
  if (length(model$species$name) == 0L && length(model$reactions) == 0L) {
    return(compare_ode(id, dir, model, doc, settings, unit))
  }
  if (length(model$rate_rules) > 0L) {
    ode <- compare_ode(id, dir, model, doc, settings, unit)
    # rules that read no species move their variables deterministically: the
    # hybrid method's means (every species discrete) are then exact too
    reads <- unlist(lapply(model$rate_rules, Vexmora2R:::expression_names))
    if (!first_order || length(intersect(reads, model$species$name)) > 0L || !startsWith(ode[2L], "ode")) {
      return(ode)
    }
    # a rule that takes a rate below 0 runs the reaction backwards in the
    # equations, which no stochastic reaction does
    times <- seq(0, settings$duration, length.out = settings$steps + 1L)
    path <- vx_ode(model, times = times, quiet = TRUE)[Vexmora2R:::rule_parameters(model)]
    if (any(unlist(path) < 0)) return(ode)
    hybrid <- compare_means(id, dir, model, doc, settings, unit, realizations, z)
    if (hybrid[2L] %in% c("agrees", "differs")) {
      ode[3L] <- sprintf("%s; hybrid %s %s", ode[3L], hybrid[2L], hybrid[3L])
      if (hybrid[2L] == "differs") ode[4L] <- paste(ode[4L], "| hybrid:", hybrid[4L])
    }
    return(ode)
  }
  if (!first_order) return(c(id, "imported", "", ""))
  compare_means(id, dir, model, doc, settings, unit, realizations, z)
}

# The means of a run (the method "auto" picks: the hybrid method, every species
# discrete, for models with rate rules) against the expected values.
compare_means <- function(id, dir, model, doc, settings, unit, realizations, z) {
  expected <- utils::read.csv(file.path(dir, sprintf("%s-results.csv", id)), check.names = FALSE)
  vars <- intersect(settings$variables, c(model$species$name, names(model$observables)))
  vars <- intersect(vars, c(settings$amount, settings$concentration))
  if (length(vars) == 0L || settings$start != 0) return(c(id, "imported", "", "nothing to compare"))
  r <- tryCatch(vx_ensemble(model, end_time = settings$duration, realizations = realizations,
                            intervals = settings$steps, seed = 1, quiet = TRUE, progress = FALSE,
                            time_limit = 30),
                error = function(e) e)
  if (inherits(r, "error")) return(c(id, "imported", "", clean(paste("not compared:", conditionMessage(r)))))
  # the sizes as the import computes them (rateOf and stoichiometries put in first)
  sizes <- Vexmora2R:::sbml_initial_values(Vexmora2R:::sbml_rates_of(Vexmora2R:::sbml_constant_stoichiometries(doc)))
  worst <- 0
  where <- ""
  for (v in vars) {
    scale <- unit
    if (v %in% settings$concentration) {
      s <- doc$species[[v]]
      if (is.null(s)) return(c(id, "imported", "", "concentration of a non-species"))
      # a size that rules move is a column (the same in every realization)
      scale <- unit * (if (s$compartment %in% names(r$means)) r$means[[s$compartment]] else sizes[[s$compartment]])
    }
    m <- r$means[[v]] / scale
    se <- sqrt(pmax(r$variances[[v]], 1) / realizations) / scale
    e <- expected[[v]]
    n <- min(length(m), length(e))
    # initial amounts rounded to whole molecules shift the means by a little
    d <- pmax(0, abs(m[seq_len(n)] - e[seq_len(n)]) - 1e-4 * abs(e[seq_len(n)])) / se[seq_len(n)]
    d[!is.finite(d)] <- 0
    if (max(d) > worst) {
      worst <- max(d)
      k <- which.max(d)
      where <- sprintf("%s at t=%s: %.6g against %.6g", v, format(expected$time[k]), m[k], e[k])
    }
  }
  c(id, if (worst <= z) "agrees" else "differs", sprintf("z=%.1f", worst), where)
}

# the scale from a variable of the results to the model's columns: molecules
# per unit of substance for amounts, times the compartment's size for
# concentrations (its column in 'out' when a rate rule moves it), 1 for
# parameters; NA when the variable is no column
column_scale <- function(v, model, doc, settings, unit, sizes, out) {
  if (!v %in% Vexmora2R:::result_columns(model)) return(NA_real_)
  # a compartment's size (a column when a rate rule moves it) as it is
  if (v %in% names(doc$compartments)) return(1)
  if (v %in% settings$concentration) {
    s <- doc$species[[v]]
    if (is.null(s)) return(NA_real_)
    if (s$compartment %in% names(out)) return(unit * out[[s$compartment]])
    return(unit * sizes[[s$compartment]])
  }
  if (v %in% settings$amount) return(unit)
  if (v %in% names(doc$parameters)) return(1)
  NA_real_
}

# A model with rate rules: vx_ode() at the output times against the expected
# values, within the suite's tolerances (absolute + relative * |expected|).
compare_ode <- function(id, dir, model, doc, settings, unit) {
  expected <- utils::read.csv(file.path(dir, sprintf("%s-results.csv", id)), check.names = FALSE)
  sizes <- Vexmora2R:::sbml_initial_values(doc)
  if (settings$start != 0) return(c(id, "imported", "", "nothing to compare"))
  times <- seq(0, settings$duration, length.out = settings$steps + 1L)
  out <- tryCatch(vx_ode(model, times = times, rtol = 1e-10, atol = 1e-10, quiet = TRUE),
                  error = function(e) e)
  if (inherits(out, "error")) return(c(id, "imported", "", clean(paste("not solved:", conditionMessage(out)))))
  scales <- lapply(stats::setNames(settings$variables, settings$variables), column_scale, model = model, doc = doc,
                   settings = settings, unit = unit, sizes = sizes, out = out)
  vars <- settings$variables[!vapply(scales, function(x) all(is.na(x)), TRUE)]
  if (length(vars) == 0L) return(c(id, "imported", "", "nothing to compare"))
  absolute <- if (is.na(settings$absolute)) 1e-4 else settings$absolute
  relative <- if (is.na(settings$relative)) 1e-4 else settings$relative
  worst <- 0
  where <- ""
  for (v in vars) {
    m <- out[[v]] / scales[[v]]
    e <- expected[[v]]
    n <- min(length(m), length(e))
    # the ratio of the error to the allowed error; initial amounts rounded to
    # whole molecules are not (the variables of rate rules keep theirs)
    d <- abs(m[seq_len(n)] - e[seq_len(n)]) / (absolute + relative * abs(e[seq_len(n)]))
    d[is.na(d) & is.na(m[seq_len(n)]) == is.na(e[seq_len(n)])] <- 0
    d[is.na(d)] <- Inf
    if (max(d) > worst) {
      worst <- max(d)
      k <- which.max(d)
      where <- sprintf("%s at t=%s: %.10g against %.10g", v, format(expected$time[k]), m[k], e[k])
    }
  }
  c(id, if (worst <= 1) "ode agrees" else "ode differs", sprintf("tolerance x%.2g", worst), where)
}

if (length(positional) >= 1L && positional[1L] == "--case") stop("use --case=DIR")
case_dir <- option("case", NA)
if (!is.na(case_dir)) {
  result <- tryCatch(run_case(case_dir, as.integer(option("realizations", "4000")), as.numeric(option("z", "6"))),
                     error = function(e) c(basename(case_dir), "error", "in the sweep itself", clean(conditionMessage(e))))
  cat(paste(result, collapse = "\t"), "\n", sep = "")
  quit(save = "no")
}

# ---------------------------------------------------------------------------
# the sweep

suite <- if (length(positional)) positional[1L] else "/work/shared/sbml-test-suite/semantic.tar.xz"
if (grepl("\\.tar\\.xz$", suite)) {
  into <- tempfile("sbml-suite-")
  dir.create(into)
  utils::untar(suite, exdir = into)
  suite <- into
}
cases <- list.dirs(suite, recursive = TRUE)
cases <- cases[grepl("^[0-9]{5}$", basename(cases))]
cases <- cases[vapply(cases, function(d) length(list.files(d, pattern = "-sbml-l[0-9]v[0-9]\\.xml$")) > 0L, TRUE)]
jobs <- min(6L, as.integer(option("jobs", "4")))
timeout <- option("timeout", "90")
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1L]))
out <- option("out", "")
passed <- args[grepl("^--(lib|realizations|z)=", args)]
if (!any(startsWith(passed, "--lib="))) passed <- c(passed, paste0("--lib=", lib))
started <- Sys.time()
lines <- parallel::mclapply(cases, function(d) {
  res <- suppressWarnings(system2("timeout", c(timeout, "Rscript", "--vanilla", shQuote(script),
                                               shQuote(paste0("--case=", d)), shQuote(passed)),
                                  stdout = TRUE, stderr = FALSE))
  status <- attr(res, "status")
  last <- tail(res[grepl("\t", res)], 1L)
  if (length(last) == 0L) {
    why <- if (identical(status, 124L)) "time limit" else sprintf("process ended with status %s", status)
    return(paste(basename(d), "error", why, "", sep = "\t"))
  }
  last
}, mc.cores = jobs, mc.preschedule = FALSE)
table <- do.call(rbind, lapply(strsplit(unlist(lines), "\t", fixed = TRUE), function(x) c(x, "", "", "")[1:4]))
colnames(table) <- c("case", "status", "detail", "message")
if (nzchar(out)) utils::write.table(table, out, sep = "\t", quote = FALSE, row.names = FALSE)

status <- table[, "status"]
imported <- status %in% c("imported", "agrees", "differs", "ode agrees", "ode differs")
cat(sprintf("%d cases in %.0f s\n", nrow(table), as.numeric(difftime(Sys.time(), started, units = "secs"))))
cat(sprintf("  imported                %5d\n", sum(imported)))
cat(sprintf("    compared (order <= 1) %5d: %d agree, %d differ\n", sum(status %in% c("agrees", "differs")),
            sum(status == "agrees"), sum(status == "differs")))
cat(sprintf("    compared (vx_ode, rules)%5d: %d agree, %d differ\n", sum(status %in% c("ode agrees", "ode differs")),
            sum(status == "ode agrees"), sum(status == "ode differs")))
hybrid <- sub("^.*hybrid (agrees|differs).*$", "\\1", table[grepl("hybrid (agrees|differs)", table[, "detail"]), "detail"])
cat(sprintf("      of which hybrid means %5d: %d agree, %d differ\n", length(hybrid), sum(hybrid == "agrees"),
            sum(hybrid == "differs")))
cat(sprintf("  refused                 %5d\n", sum(status == "refused")))
features <- sort(table(unlist(strsplit(table[status == "refused", "detail"], ", ", fixed = TRUE))), decreasing = TRUE)
for (f in names(features)) cat(sprintf("    %-40s %5d\n", f, features[[f]]))
missing <- table[status == "file missing", , drop = FALSE]
cat(sprintf("  external file missing   %5d\n", nrow(missing)))
for (m in unique(sub("^.*the file '([^']*)'.*$", "\\1", missing[, "message"]))) cat(sprintf("    %s\n", m))
cat(sprintf("  other errors            %5d\n", sum(status == "error")))
errors <- table[status == "error", , drop = FALSE]
if (nrow(errors)) {
  kinds <- sort(table(paste(errors[, "detail"], substr(errors[, "message"], 1, 70))), decreasing = TRUE)
  for (k in names(kinds)) cat(sprintf("    %5d  %s\n", kinds[[k]], k))
}
differ <- table[status %in% c("differs", "ode differs") | grepl("hybrid differs", table[, "detail"]), , drop = FALSE]
for (i in seq_len(nrow(differ))) cat(sprintf("  differs %s %s %s\n", differ[i, 1], differ[i, 3], differ[i, 4]))
