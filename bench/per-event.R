# Cost per event of one worker on small classic models, against the minimal
# direct loop compiled here (bench/reference-direct.cpp) and against
# GillespieSSA2, adaptivetau and GillespieSSA from CRAN (installed into
# build/bench-lib when missing; `noinstall` skips that).
#   Rscript bench/per-event.R [quick] [noinstall] [ours]
# (`ours`: no other simulators, for before/after comparisons of this package)
# Event counts come from the reference loop, which simulates the same model
# exactly: every simulator's time is divided by the same expected count.
source(file.path("bench", "common.R"))

models <- classic_models()
target <- if (quick) 3e5 else 3e6           # events per figure of ours
other_target <- if (quick) 5e3 else 3e4     # events per figure of another simulator
reps <- if (quick) 1L else 3L
compare <- !("ours" %in% bench_args)

# expressions of the mass-action propensities for the other simulators
slots <- function(model) {
  lapply(seq_along(model$k), function(j) rep(rownames(model$reactants), model$reactants[, j]))
}
propensity_text <- function(model, j, s) {
  m <- slots(model)[[j]]
  if (length(m) == 0) return(sprintf("k%d", j))
  terms <- character(0)
  for (i in seq_along(m)) {
    o <- sum(m[seq_len(i - 1)] == m[i])
    terms <- c(terms, if (o == 0) m[i] else sprintf("(%s - %d)", m[i], o))
  }
  divisor <- prod(factorial(table(m)))
  sprintf("k%d * %s%s", j, paste(terms, collapse = " * "), if (divisor > 1) sprintf(" / %d", divisor) else "")
}
# vectorised rate function for adaptivetau: k/D * prod over slots (x - offset)
rate_function <- function(model) {
  sl <- slots(model)
  idx <- matrix(0L, 3, length(sl)); off <- matrix(0, 3, length(sl)); div <- numeric(length(sl))
  for (j in seq_along(sl)) {
    m <- sl[[j]]
    for (i in seq_along(m)) {
      idx[i, j] <- match(m[i], names(model$x0))
      off[i, j] <- sum(m[seq_len(i - 1)] == m[i])
    }
    div[j] <- if (length(m)) prod(factorial(table(m))) else 1
  }
  kd <- model$k / div
  i1 <- idx[1, ] + 1L; i2 <- idx[2, ] + 1L; i3 <- idx[3, ] + 1L
  o1 <- off[1, ]; o2 <- off[2, ]; o3 <- off[3, ]
  function(x, p, t) {
    xx <- c(1, x)
    kd * (xx[i1] - o1) * (xx[i2] - o2) * (xx[i3] - o3)
  }
}

scaled_model <- function(model, T) { model$T <- T; model }

rows <- list()
for (model in models) {
  cat(sprintf("-- %s (%d species, %d reactions)\n", model$name, length(model$x0), length(model$k)))
  probe <- run_reference(model, 2L)
  per_realization <- mean(probe$events)
  n <- max(1L, as.integer(round(target / per_realization)))
  ref <- NULL
  ref_ns <- best_of(reps, function() {
    ref <<- run_reference(model, n, seed = 7L)
    ref$seconds / sum(ref$events) * 1e9
  })
  events <- mean(ref$events) * n
  native_ns <- best_of(reps, function() {
    r <- run_native_reference(model, n, seed = 7L)
    r$seconds / sum(r$events) * 1e9
  })
  ours <- function(f) best_of(reps, function() elapsed(f()) / events * 1e9)
  row <- data.frame(model = model$name, reference_ns = ref_ns, native_ns = native_ns,
                    auto_ns = ours(function() ensemble(model$host, model$T, n, 1L, intervals = 10L)))
  for (meth in c("direct", "odm", "constant")) {
    row[[paste0(meth, "_ns")]] <- tryCatch(ours(function() forced(meth, model$host, model$T, n)),
                                           error = function(e) NA_real_)
  }
  # the R run functions' path (its own generator and streams)
  for (meth in c("direct", "optimized", "constant")) {
    row[[paste0("r_", meth, "_ns")]] <- tryCatch(ours(function() range_run(meth, model$host, model$T, n)),
                                                 error = function(e) NA_real_)
  }

  # the other simulators run one realization per call on a shorter span
  span <- model$T * min(1, other_target / per_realization)
  short <- scaled_model(model, span)
  short_events <- mean(run_reference(short, 20L, seed = 3L)$events)
  params <- setNames(as.list(model$k), paste0("k", seq_along(model$k)))
  calls <- max(1L, as.integer(round(other_target / short_events)))
  per_event <- function(f) elapsed(for (i in seq_len(calls)) f()) / (calls * short_events) * 1e9
  row$GillespieSSA2_ns <- NA_real_
  if (compare && comparator("GillespieSSA2")) {
    rx <- lapply(seq_along(model$k), function(j)
      GillespieSSA2::reaction(propensity_text(model, j), model$nu[, j][model$nu[, j] != 0], name = paste0("R", j)))
    compiled <- GillespieSSA2::compile_reactions(rx, names(model$x0), unlist(params))
    row$GillespieSSA2_ns <- per_event(function()
      GillespieSSA2::ssa(model$x0, compiled, unlist(params), final_time = span, method = GillespieSSA2::ssa_exact(),
                         census_interval = span, verbose = FALSE))
  }
  row$adaptivetau_ns <- NA_real_
  if (compare && comparator("adaptivetau")) {
    trans <- lapply(seq_along(model$k), function(j) model$nu[, j][model$nu[, j] != 0])
    rates <- rate_function(model)
    row$adaptivetau_ns <- per_event(function()
      adaptivetau::ssa.exact(model$x0, trans, rates, params, tf = span))
  }
  row$GillespieSSA_ns <- NA_real_
  if (compare && comparator("GillespieSSA")) {
    a <- vapply(seq_along(model$k), function(j) propensity_text(model, j), character(1))
    nu <- unname(model$nu)
    row$GillespieSSA_ns <- per_event(function()
      GillespieSSA::ssa(model$x0, a, nu, unlist(params), tf = span, method = GillespieSSA::ssa.d(),
                        censusInterval = span, verbose = FALSE))
  }
  rows[[length(rows) + 1]] <- row
}
tab <- do.call(rbind, rows)
cat("\nnanoseconds per event, one worker (smallest of", reps, "repetitions for ours and the reference)\n")
print(format(tab, digits = 3), row.names = FALSE)
ratio <- data.frame(model = tab$model,
                    auto_vs_reference = tab$auto_ns / tab$reference_ns,
                    r_best_vs_native = pmin(tab$r_direct_ns, tab$r_optimized_ns, tab$r_constant_ns,
                                            na.rm = TRUE) / tab$native_ns,
                    constant_vs_reference = tab$constant_ns / tab$reference_ns,
                    GillespieSSA2_vs_auto = tab$GillespieSSA2_ns / tab$auto_ns,
                    adaptivetau_vs_auto = tab$adaptivetau_ns / tab$auto_ns,
                    GillespieSSA_vs_auto = tab$GillespieSSA_ns / tab$auto_ns)
cat("\nratios within this run\n")
print(format(ratio, digits = 3), row.names = FALSE)
