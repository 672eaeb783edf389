# Host model lists for the native entry points, written compactly:
# params = c(k1 = "1.5"), species = c(A = "100"), reactions = a list of
# list(id, rate, reactants = c(A = 1), products = c(B = 1)).
host_model <- function(params = character(0), species = character(0), reactions = list()) {
  refs <- function(x) {
    if (length(x) == 0) return(list())
    unname(Map(function(id, q) list(id, q), names(x), as.numeric(x)))
  }
  list(
    unname(Map(function(id, e) c(id, e), names(params), unname(params))),
    unname(Map(function(id, e) c(id, e), names(species), unname(species))),
    lapply(reactions, function(r) list(r[[1]], r[[2]], refs(r[[3]]), refs(r[[4]])))
  )
}

# A -> 0 at rate k
decay_model <- function(n0 = 100, k = 1) {
  host_model(c(k = as.character(k)), c(A = as.character(n0)), list(list("decay", "k", c(A = 1), NULL)))
}

# 0 -> A at k1, A -> 0 at k2, starting from A = 0
immigration_death_model <- function(k1 = 10, k2 = 1) {
  host_model(c(k1 = as.character(k1), k2 = as.character(k2)), c(A = "0"),
             list(list("birth", "k1", NULL, c(A = 1)), list("death", "k2", c(A = 1), NULL)))
}

# A <-> B with rates kf, kb, all molecules starting as A
isomerisation_model <- function(n = 50, kf = 1, kb = 3) {
  host_model(c(kf = as.character(kf), kb = as.character(kb)), c(A = as.character(n), B = "0"),
             list(list("forward", "kf", c(A = 1), c(B = 1)), list("backward", "kb", c(B = 1), c(A = 1))))
}

# a fresh output directory with the three subdirectories
fresh_output_dir <- function(subdirs = c("stats", "trajectories", "histograms")) {
  dir <- tempfile("vxout")
  dir.create(dir)
  for (s in subdirs) dir.create(file.path(dir, s))
  dir
}

# a result file (label line, then tab-terminated numeric rows) as a data frame
read_result_table <- function(path) {
  lines <- readLines(path)
  header <- strsplit(lines[1], "\t")[[1]]
  rows <- lapply(strsplit(lines[-1], "\t"), as.numeric)
  m <- matrix(unlist(rows), nrow = length(rows), byrow = TRUE)
  colnames(m) <- header
  as.data.frame(m)
}

run_ssa <- function(model, dir, endTime = 1, realizations = 10L, intervals = 4L, keepStats = TRUE,
                    keepTrajectories = FALSE, keepHistograms = FALSE, bins = 16L, seed = 1, threads = 1L) {
  invisible(.Call("Vexmora2R_ssaVexmora2RInterface", model, dir, endTime, realizations, intervals, keepStats,
                  keepTrajectories, keepHistograms, bins, seed, threads, PACKAGE = "Vexmora2R"))
}

run_tau <- function(model, dir, endTime = 1, realizations = 10L, intervals = 4L, keepStats = TRUE,
                    keepTrajectories = FALSE, keepHistograms = FALSE, bins = 16L, seed = 1, threads = 1L,
                    epsilon = 0.03, threshold = 10L) {
  invisible(.Call("Vexmora2R_tauLeapingVexmora2RInterface", model, dir, endTime, realizations, intervals,
                  keepStats, keepTrajectories, keepHistograms, bins, seed, threads, epsilon, threshold,
                  PACKAGE = "Vexmora2R"))
}

run_forced <- function(method, sparse, model, dir, endTime = 1, realizations = 10L, intervals = 4L,
                       keepStats = TRUE, keepTrajectories = FALSE, keepHistograms = FALSE, bins = 16L,
                       seed = 1, threads = 1L) {
  invisible(vx_hook("host_run_method", method = method, sparse = sparse, model = model, outputDir = dir,
          endTime = endTime, realizations = realizations, intervals = intervals, keepStats = keepStats,
          keepTrajectories = keepTrajectories, keepHistograms = keepHistograms, bins = bins, seed = seed,
          threads = threads))
}
