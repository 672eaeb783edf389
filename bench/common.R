# Shared set-up of the benchmark scripts in bench/: installs the package the
# way the test command does (the test routines included), loads it, and
# offers the models, timers and runners the scripts use.  Sourced by each
# script from the repository root; never part of the test suite.
root <- normalizePath(".")
if (!file.exists(file.path(root, "DESCRIPTION"))) stop("run the benchmarks from the repository root")
# VEXMORA_BENCH_LIB=<library> measures a build installed there instead (for
# example an earlier commit's, to compare before and after)
lib <- Sys.getenv("VEXMORA_BENCH_LIB")
if (nzchar(lib)) {
  .libPaths(c(lib, .libPaths()))
} else {
  source(file.path(root, "tools", "install-deps.R"))
  source(file.path(root, "tools", "install-package.R"))
}
suppressPackageStartupMessages(library(Vexmora2R, lib.loc = lib))
bench_args <- commandArgs(trailingOnly = TRUE)
quick <- "quick" %in% bench_args

# ---------------------------------------------------------------------------
# Timing

quietly <- function(expr) invisible(utils::capture.output(expr))
elapsed <- function(expr) {
  t <- proc.time()[["elapsed"]]
  quietly(expr)
  proc.time()[["elapsed"]] - t
}
# The machine is shared with other work: the smallest of a few repetitions is
# the figure least disturbed by it.
best_of <- function(n, expr_fun) min(vapply(seq_len(n), function(i) expr_fun(), numeric(1)))

# The smallest of 'reps' times of one run on one thread, by the named method.
run_time <- function(model, method, realizations, end_time, reps = if (quick) 1L else 3L) {
  best_of(reps, function() elapsed(
    if (method == "tau-leaping") {
      vx_tau_leaping(model, end_time = end_time, realizations = realizations, threads = 1, seed = 1, quiet = TRUE)
    } else {
      vx_ensemble(model, end_time = end_time, realizations = realizations, threads = 1, seed = 1, method = method,
                  quiet = TRUE)
    }))
}

# ---------------------------------------------------------------------------
# Host model lists (the layout the native routines read), built directly so
# that building a large model in R does not enter the figures.

host_model <- function(params, species, reactions) {
  refs <- function(x) if (length(x) == 0) list() else unname(Map(function(id, q) list(id, q), names(x), as.numeric(x)))
  list(unname(Map(function(id, e) c(id, e), names(params), unname(params))),
       unname(Map(function(id, e) c(id, e), names(species), unname(species))),
       lapply(reactions, function(r) list(r[[1]], r[[2]], refs(r[[3]]), refs(r[[4]]))))
}

# Diffusion on a ring of `sites` compartments: X_i -> X_(i+1) and
# X_i -> X_(i-1) with rate d, `x0` molecules per site.  The total propensity
# stays 2 d x0 sites, so the expected event count up to T is 2 d x0 sites T.
lattice_model <- function(sites, x0 = 10, d = 1) {
  sp <- paste0("X", seq_len(sites))
  nxt <- c(seq_len(sites)[-1], 1L)
  prv <- c(sites, seq_len(sites - 1L))
  one <- function(id, from, to) list(id, "d", list(list(sp[from], 1)), list(list(sp[to], 1)))
  rx <- c(lapply(seq_len(sites), function(i) one(paste0("r", i), i, nxt[i])),
          lapply(seq_len(sites), function(i) one(paste0("l", i), i, prv[i])))
  list(list(c("d", format(d))), lapply(sp, function(s) c(s, format(x0))), rx)
}
lattice_events <- function(sites, T, x0 = 10, d = 1) 2 * d * x0 * sites * T

# R/2 reversible isomerisations S_i <-> T_i, 50 + 50 molecules, rates k_i
# spanning four orders of magnitude: at balance each pair fires 100 k_i per
# unit time.
isomerisation_model <- function(reactions) {
  pairs <- reactions / 2
  k <- 10^seq(-2, 2, length.out = pairs)
  params <- setNames(format(k, digits = 6), paste0("k", seq_len(pairs)))
  species <- setNames(rep("50", 2 * pairs), c(paste0("S", seq_len(pairs)), paste0("T", seq_len(pairs))))
  rx <- c(lapply(seq_len(pairs), function(i) list(paste0("f", i), paste0("k", i),
                                                 setNames(1, paste0("S", i)), setNames(1, paste0("T", i)))),
          lapply(seq_len(pairs), function(i) list(paste0("b", i), paste0("k", i),
                                                 setNames(1, paste0("T", i)), setNames(1, paste0("S", i)))))
  structure(host_model(params, species, rx), rate = 100 * sum(as.numeric(format(k, digits = 6))))
}

# The small classic models, with the mass-action data the reference loop and
# the other simulators need: initial state, stoichiometry (species x
# reactions), reactants (species x reactions, coefficients) and rate constants.
classic_models <- function() {
  mk <- function(name, x0, reactants, products, k, T) {
    species <- names(x0)
    reaction <- function(j) list(paste0("R", j), format(k[j], digits = 15),
                                 reactants[, j][reactants[, j] > 0], products[, j][products[, j] > 0])
    host <- host_model(list(), setNames(format(x0), species), lapply(seq_along(k), reaction))
    list(name = name, host = host, x0 = x0, reactants = reactants, nu = products - reactants, k = k, T = T)
  }
  m <- function(rows, species) matrix(rows, nrow = length(species), dimnames = list(species, NULL))
  models <- list()
  # immigration-death: 0 -> A (1000), A -> 0 (1), from its stationary mean
  # (GillespieSSA stops a run whose state is all zero)
  models[["immigration-death"]] <- mk("immigration-death", c(A = 1000), m(c(0, 1), "A"), m(c(1, 0), "A"),
                                      c(1000, 1), 20)
  # decaying dimerisation (Gillespie 2001)
  sp <- c("S1", "S2", "S3")
  models[["dimerisation"]] <- mk("dimerisation", c(S1 = 10000, S2 = 0, S3 = 0),
                                 m(c(1, 0, 0, 2, 0, 0, 0, 1, 0, 0, 1, 0), sp),
                                 m(c(0, 0, 0, 0, 1, 0, 2, 0, 0, 0, 0, 1), sp),
                                 c(1, 0.002, 0.5, 0.04), 10)
  # gene expression with negative autoregulation
  sp <- c("G", "G_P", "mRNA", "P")
  reac <- m(c(1, 0, 0, 0,  0, 0, 1, 0,  0, 0, 1, 0,  0, 0, 0, 1,  1, 0, 0, 1,  0, 1, 0, 0), sp)
  prod <- m(c(1, 0, 1, 0,  0, 0, 1, 1,  0, 0, 0, 0,  0, 0, 0, 0,  0, 1, 0, 0,  1, 0, 0, 1), sp)
  models[["gene expression"]] <- mk("gene expression", c(G = 1, G_P = 0, mRNA = 0, P = 0), reac, prod,
                                    c(1, 1, 0.1, 0.01, 0.001, 0.1), 500)
  # lattice diffusion on rings of 64 and 512 sites
  for (sites in c(64L, 512L)) {
    sp <- paste0("X", seq_len(sites))
    R <- 2L * sites
    reac <- matrix(0, sites, R, dimnames = list(sp, NULL))
    prod <- reac
    for (i in seq_len(sites)) {
      reac[i, i] <- 1; prod[i %% sites + 1L, i] <- 1
      reac[i, sites + i] <- 1; prod[(i - 2L) %% sites + 1L, sites + i] <- 1
    }
    models[[sprintf("lattice %d sites", sites)]] <-
      mk(sprintf("lattice %d sites", sites), setNames(rep(10, sites), sp), reac, prod, rep(1, R), 50)
  }
  models
}

# ---------------------------------------------------------------------------
# Runners

out_dir <- function() {
  d <- tempfile("vxbench")
  dir.create(d)
  for (s in c("stats", "trajectories", "histograms")) dir.create(file.path(d, s))
  d
}

# The specified ensemble entry point with its own method choice.
ensemble <- function(model, endTime, realizations, threads, intervals = 10L, dir = out_dir(),
                     keep = c(TRUE, FALSE, FALSE), bins = 10L)
  .Call("Vexmora2R_ssaVexmora2RInterface", model, dir, endTime, realizations, intervals, keep[1], keep[2],
        keep[3], bins, 1, threads, PACKAGE = "Vexmora2R")

# A run of a method the choice would not pick ("direct", "odm" or "constant"),
# through the test routines that the test command's install compiles in.
forced <- function(method, model, endTime, realizations, threads = 1L)
  .Call("Vexmora2R_internalTest", "host_run_method",
        list(method = method, sparse = length(model[[2]]) > 63, model = model, outputDir = out_dir(),
             endTime = endTime, realizations = realizations, intervals = 2L, keepStats = TRUE,
             keepTrajectories = FALSE, keepHistograms = FALSE, bins = 10L, seed = 1, threads = threads),
        PACKAGE = "Vexmora2R")

# ---------------------------------------------------------------------------
# The minimal direct loop: Gillespie's direct method written plainly in C++
# (running total, linear search, dependent propensities recomputed), compiled
# here, so every figure of ours has a hand-written baseline from the same run.

reference_loop <- local({
  compiled <- NULL
  function() {
    if (is.null(compiled)) {
      env <- new.env()
      Rcpp::sourceCpp(file.path(root, "bench", "reference-direct.cpp"), env = env,
                      cacheDir = file.path(root, "build", "bench-cache"))
      compiled <<- env$reference_direct
    }
    compiled
  }
})
run_reference <- function(model, realizations, seed = 1L)
  reference_loop()(model$x0, model$reactants, model$nu, model$k, model$T, realizations, seed)

# The same loop compiled with -O3 -march=native (flags the package itself
# must not use, as they tie the library to the building machine): the limit
# a generic build is measured against.  A copy under another name, so that
# it builds apart from the -O2 one.
native_reference_loop <- local({
  compiled <- NULL
  function() {
    if (is.null(compiled)) {
      dir <- file.path(root, "build", "bench-native")
      dir.create(dir, recursive = TRUE, showWarnings = FALSE)
      src <- file.path(dir, "reference_direct_native.cpp")
      file.copy(file.path(root, "bench", "reference-direct.cpp"), src, overwrite = TRUE)
      makevars <- file.path(dir, "Makevars")
      writeLines(c("CXXFLAGS = -O3 -march=native", "CXX17FLAGS = -O3 -march=native",
                   "CXX14FLAGS = -O3 -march=native", "CXX11FLAGS = -O3 -march=native"), makevars)
      old <- Sys.getenv("R_MAKEVARS_USER", unset = NA)
      Sys.setenv(R_MAKEVARS_USER = makevars)
      on.exit(if (is.na(old)) Sys.unsetenv("R_MAKEVARS_USER") else Sys.setenv(R_MAKEVARS_USER = old))
      env <- new.env()
      Rcpp::sourceCpp(src, env = env, cacheDir = file.path(dir, "cache"), rebuild = TRUE)
      compiled <<- env$reference_direct
    }
    compiled
  }
})
run_native_reference <- function(model, realizations, seed = 1L)
  native_reference_loop()(model$x0, model$reactants, model$nu, model$k, model$T, realizations, seed)

# A run of the R run functions' path (a random stream per realization, the
# method named: "direct", "optimized" or "constant"), statistics kept at 10
# intervals, on one thread, straight from a host model list.
range_run <- function(method, model, endTime, realizations, threads = 1L)
  .Call("Vexmora2R_runRange", model,
        list(method = method, end_time = endTime, intervals = 10L, bins = 10L, threads = threads,
             threads_from_work = FALSE, seed = 1, first = 0, count = realizations, keep_stats = TRUE,
             keep_trajectories = FALSE, keep_histograms = FALSE, keep_events = FALSE, epsilon = 0.03,
             threshold = 10L, continuous = integer(0), times = NULL, switching = numeric(0)),
        PACKAGE = "Vexmora2R")

# ---------------------------------------------------------------------------
# Other simulators from CRAN, installed into build/bench-lib when missing
# (never by the test command).

bench_lib <- file.path(root, "build", "bench-lib")
comparator <- function(pkg) {
  dir.create(bench_lib, recursive = TRUE, showWarnings = FALSE)
  paths <- .libPaths()
  if (!(bench_lib %in% paths)) .libPaths(c(paths, bench_lib))
  if (!requireNamespace(pkg, quietly = TRUE) && !("noinstall" %in% bench_args)) {
    message("installing ", pkg, " from CRAN into ", bench_lib)
    # while installing, the bench library comes first, so that a dependency
    # newer than the system's (GillespieSSA2 needs a recent RcppArmadillo
    # through proxyC) is built against the version installed there
    .libPaths(c(bench_lib, paths))
    if (pkg == "GillespieSSA2" && (!requireNamespace("RcppArmadillo", quietly = TRUE) ||
                                   utils::packageVersion("RcppArmadillo") < "14.0"))
      try(utils::install.packages("RcppArmadillo", lib = bench_lib, quiet = TRUE), silent = TRUE)
    try(utils::install.packages(pkg, lib = bench_lib, quiet = TRUE), silent = TRUE)
    .libPaths(c(paths, bench_lib))
  }
  requireNamespace(pkg, quietly = TRUE)
}
