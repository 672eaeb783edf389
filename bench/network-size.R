# Set-up time and cost per event of the direct, optimized direct and
# constant-time methods on networks of 100 to 100 000 reactions, one worker:
#   lattice  diffusion on a ring, equal rates (the expected event count is
#            known: the total propensity never changes);
#   isomer   reversible isomerisations with rates over four orders of
#            magnitude (the case the optimized direct method is made for).
#   Rscript bench/network-size.R [quick] [sizes=100,1000,...] [families=lattice,isomer]
#                                [methods=direct,odm,constant] [setup-only]
# Set-up is a run that ends before its first event (model, compilation,
# method structures); the cost per event is the rest of a run over ten
# realizations divided by its expected event count (the run is lengthened
# until its events take several times the set-up).
source(file.path("bench", "common.R"))

sizes <- if (quick) c(100L, 1000L, 10000L) else c(100L, 1000L, 10000L, 100000L)
given <- grep("^sizes=", bench_args, value = TRUE)
if (length(given)) sizes <- as.integer(strsplit(sub("^sizes=", "", given), ",")[[1]])
families <- c("lattice", "isomer")
given <- grep("^families=", bench_args, value = TRUE)
if (length(given)) families <- strsplit(sub("^families=", "", given), ",")[[1]]
methods <- c("direct", "odm", "constant")
given <- grep("^methods=", bench_args, value = TRUE)
if (length(given)) methods <- strsplit(sub("^methods=", "", given), ",")[[1]]
realizations <- 10L
setup_only <- "setup-only" %in% bench_args

rows <- list()
for (family in families) {
  for (R in sizes) {
    if (family == "lattice") {
      model <- lattice_model(R / 2)
      rate <- 10 * R  # total propensity: 2 d x0 sites
    } else {
      model <- isomerisation_model(R)
      rate <- attr(model, "rate")
    }
    for (meth in methods) {
      # events of the timed run: the linear-search methods cost about R ns
      # per event, so fewer events keep them to seconds at large R
      events <- if (meth == "constant") (if (quick) 5e5 else 2e6) else
        max(2e4, min(if (quick) 5e5 else 2e6, 2e9 / R / (if (quick) 10 else 1)))
      setup <- elapsed(forced(meth, model, 1e-12, 1L))
      if (setup_only) {
        rows[[length(rows) + 1]] <- data.frame(family = family, reactions = R, method = meth, setup_s = setup,
                                               ns_per_event = NA_real_)
        cat(sprintf("%-8s %6d %-8s set-up %7.3f s\n", family, R, meth, setup))
        next
      }
      run <- elapsed(forced(meth, model, events / (realizations * rate), realizations))
      # the events must outweigh the noise of a long set-up: lengthen the
      # run until its events take several times the set-up
      while (run - setup < 3 * setup && events < 1e9) {
        per_event <- max(run - setup, 0.02) / events
        events <- events * min(50, max(2, 4 * setup / per_event / events))
        run <- elapsed(forced(meth, model, events / (realizations * rate), realizations))
      }
      rows[[length(rows) + 1]] <- data.frame(family = family, reactions = R, method = meth, setup_s = setup,
                                             ns_per_event = max(0, run - setup) / events * 1e9)
      cat(sprintf("%-8s %6d %-8s set-up %7.3f s  %8.0f ns/event\n", family, R, meth, setup,
                  rows[[length(rows)]]$ns_per_event))
    }
  }
}
tab <- do.call(rbind, rows)
cat("\n")
wide <- reshape(tab, idvar = c("family", "reactions"), timevar = "method", direction = "wide")
names(wide) <- sub("ns_per_event.", "", sub("setup_s.", "setup_", names(wide)), fixed = TRUE)
for (family in unique(wide$family)) {
  w <- wide[wide$family == family, ]
  if (!is.null(w$constant)) {
    w$constant_growth <- w$constant / w$constant[1]
    if (!is.null(w$direct)) w$direct_vs_constant <- w$direct / w$constant
    if (!is.null(w$odm)) w$odm_vs_constant <- w$odm / w$constant
  }
  cat("family", family, "(ns per event; set-up in seconds)\n")
  print(format(w[, -1], digits = 3), row.names = FALSE)
  cat("\n")
}
