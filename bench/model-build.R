# Time of vx_model() alone (no native set-up, no run) on generated networks of
# 1 000 to 100 000 reactions, in each input form:
#   lattice-names    ring of R/2 sites, R hop equations, rates given as the
#                    parameter name "d"
#   lattice-numbers  the same equations, rates given as numbers
#   isomer           R/2 reversible isomerisations S_i <-> T_i with R/2
#                    parameters k_i (rates as parameter names)
#   net-matrix       the lattice as a dense matrix of net changes (reactions x
#                    species), rates as numbers
#   data-frame       the lattice as a data frame of stoichiometry columns with
#                    'name' and 'rate' columns
#   sparse           the lattice as a sparse Matrix (when Matrix is installed)
#   propensities     the lattice equations, each with a propensity "d*X<i>"
#   equation-frame   the lattice as a data frame of equations, names and rates
#   Rscript bench/model-build.R [quick] [sizes=1000,10000,100000] [forms=...] [profile]
# `profile` writes an Rprof summary of each form at the largest size.  host_s
# is the conversion of the built model to the list the native routines read
# (host_model_list(), made by the run functions on every run); run_s is a run
# of one realization over a negligible time on one thread (the native set-up
# of the model included); size_mb is utils::object.size() of the model,
# which counts a vector or string held in two places of the model twice (the
# species names, which the species frame and the reactions share; parameter
# names that are also rates), held_mb the memory the model alone holds: the
# rise of R's memory in use (gc()) from before its arguments are made to
# after it is built and its arguments are gone, every string counted once;
# peak_mb the rise of R's memory peak (gc()'s "max used") while it is built
# and converted to the host list once, and gc_s the time R's garbage
# collector took in those two steps (gc.time()).
source(file.path("bench", "common.R"))

sizes <- if (quick) c(1000L, 10000L) else c(1000L, 10000L, 100000L)
given <- grep("^sizes=", bench_args, value = TRUE)
if (length(given)) sizes <- as.integer(strsplit(sub("^sizes=", "", given), ",")[[1]])
forms <- c("lattice-names", "lattice-numbers", "isomer", "net-matrix", "data-frame", "sparse", "propensities",
           "equation-frame")
given <- grep("^forms=", bench_args, value = TRUE)
if (length(given)) forms <- strsplit(sub("^forms=", "", given), ",")[[1]]
if (!requireNamespace("Matrix", quietly = TRUE)) forms <- setdiff(forms, "sparse")
profile <- "profile" %in% bench_args

lattice_parts <- function(R) {
  sites <- R / 2
  sp <- paste0("X", seq_len(sites))
  nxt <- c(seq_len(sites)[-1], 1L)
  prv <- c(sites, seq_len(sites - 1L))
  list(species = setNames(rep(10, sites), sp),
       equations = c(paste(sp, "->", sp[nxt]), paste(sp, "->", sp[prv])),
       names = c(paste0("r", seq_len(sites)), paste0("l", seq_len(sites))),
       from = c(seq_len(sites), seq_len(sites)), to = c(nxt, prv))
}

# the arguments of vx_model() for one form and size
model_args <- function(form, R) {
  if (form == "isomer") {
    pairs <- R / 2
    i <- seq_len(pairs)
    return(list(species = setNames(rep(50, R), c(paste0("S", i), paste0("T", i))),
                reactions = setNames(c(paste0("S", i, " -> T", i), paste0("T", i, " -> S", i)),
                                     c(paste0("f", i), paste0("b", i))),
                rates = c(paste0("k", i), paste0("k", i)),
                parameters = setNames(10^seq(-2, 2, length.out = pairs), paste0("k", i))))
  }
  p <- lattice_parts(R)
  if (form == "lattice-names") {
    return(list(species = p$species, reactions = setNames(p$equations, p$names), rates = rep("d", R),
                parameters = c(d = 1)))
  }
  if (form == "lattice-numbers") {
    return(list(species = p$species, reactions = setNames(p$equations, p$names), rates = rep(1, R)))
  }
  if (form == "propensities") {
    return(list(species = p$species, reactions = setNames(p$equations, p$names), parameters = c(d = 1),
                propensities = setNames(paste0("d*", names(p$species)[p$from]), p$names)))
  }
  if (form == "equation-frame") {
    return(list(species = p$species, parameters = c(d = 1),
                reactions = data.frame(equation = p$equations, rate = "d", name = p$names)))
  }
  sites <- length(p$species)
  if (form == "net-matrix") {
    m <- matrix(0, R, sites, dimnames = list(p$names, names(p$species)))
    m[cbind(seq_len(R), p$from)] <- -1
    m[cbind(seq_len(R), p$to)] <- 1
    return(list(species = p$species, reactions = m, rates = rep(1, R)))
  }
  if (form == "data-frame") {
    m <- matrix(0, R, sites, dimnames = list(NULL, names(p$species)))
    m[cbind(seq_len(R), p$from)] <- -1
    m[cbind(seq_len(R), p$to)] <- 1
    df <- data.frame(name = p$names, rate = rep(1, R), m, check.names = FALSE)
    return(list(species = p$species, reactions = df))
  }
  if (form == "sparse") {
    m <- Matrix::sparseMatrix(i = c(seq_len(R), seq_len(R)), j = c(p$from, p$to), x = rep(c(-1, 1), each = R),
                              dims = c(R, sites), dimnames = list(p$names, names(p$species)))
    return(list(species = p$species, reactions = m, rates = rep(1, R)))
  }
  stop("unknown form ", form)
}

rows <- list()
for (form in forms) {
  for (R in sizes) {
    # the dense forms at 100 000 reactions are 100 000 x 50 000 matrices
    # (40 GB): only the sparse and text forms are built at that size
    if (form %in% c("net-matrix", "data-frame") && R > 20000L) next
    args <- model_args(form, R)
    seconds <- tryCatch(best_of(3, function() {
      t <- proc.time()[["elapsed"]]
      do.call(vx_model, args)
      proc.time()[["elapsed"]] - t
    }), error = function(e) {
      cat(sprintf("%-16s %6d  error: %s\n", form, R, conditionMessage(e)))
      NA_real_
    })
    host <- run <- size <- held <- peak <- collected <- NA_real_
    if (!is.na(seconds)) {
      rm(args)
      model <- NULL  # the previous size's
      in_use <- function() sum(gc(full = TRUE)[, 2L])
      before <- in_use()
      model <- do.call(vx_model, model_args(form, R))
      held <- in_use() - before
      rm(model)
      args <- model_args(form, R)
      invisible(gc(reset = TRUE))
      before <- sum(gc()[, 2L])
      collecting <- gc.time()[1L]
      model <- do.call(vx_model, args)
      Vexmora2R:::host_model_list(model)
      collected <- gc.time()[1L] - collecting
      peak <- sum(gc()[, 6L]) - before
      size <- as.numeric(utils::object.size(model)) / 2^20
      host <- best_of(3, function() {
        t <- proc.time()[["elapsed"]]
        Vexmora2R:::host_model_list(model)
        proc.time()[["elapsed"]] - t
      })
      run <- best_of(3, function() elapsed(invisible(
        vx_ensemble(model, end_time = 1e-9, realizations = 1, intervals = 1, threads = 1, seed = 1,
                    method = "direct", quiet = TRUE, progress = FALSE))))
    }
    rows[[length(rows) + 1]] <- data.frame(form = form, reactions = R, seconds = seconds, host_s = host,
                                           run_s = run, gc_s = collected, size_mb = size, held_mb = held,
                                           peak_mb = peak)
    cat(sprintf("%-16s %6d  %7.3f s  host list %7.3f s  run %7.3f s  %7.1f MB, held %7.1f MB (peak +%7.1f MB)\n",
                form, R, seconds, host, run, size, held, peak))
    if (profile && R == max(sizes) && !is.na(seconds)) {
      out <- tempfile(fileext = ".prof")
      Rprof(out, interval = 0.005)
      do.call(vx_model, args)
      Rprof(NULL)
      s <- summaryRprof(out)
      cat("  by total time:\n")
      print(head(s$by.total, 25))
      cat("  by self time:\n")
      print(head(s$by.self, 15))
    }
  }
}
cat("\n")
print(do.call(rbind, rows), row.names = FALSE)
