# Time to write and read SBML files of growing networks.
#
#   Rscript bench/sbml-scale.R [sizes, default 1000,10000,100000] [--laws=mass,custom] [--lib=build/lib]
#
# The network is a ring of 1 000 species (fewer for small sizes) with one
# conversion per reaction, each with its own rate parameter, so that ids,
# parameters and reactions all grow with the size.  With --laws=mass the
# conversions are first-order mass action (k*S); with --laws=custom each has
# the Michaelis-Menten propensity k*S/(1 + S), so that every law is read as a
# formula and kept as a custom propensity.  Printed: the laws, the size, the
# seconds vx_model() takes to build the network, vx_write_sbml() to write it
# and vx_read_sbml() to read it back, and the machine's load average when the
# size starts (the times are elapsed seconds, so a loaded machine shows in them).

args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default) {
  hit <- grep(sprintf("^--%s=", name), args, value = TRUE)
  if (length(hit) == 0L) default else sub(sprintf("^--%s=", name), "", hit[1L])
}
lib <- option("lib", "build/lib")
suppressPackageStartupMessages(library(Vexmora2R, lib.loc = lib))
positional <- args[!startsWith(args, "--")]
sizes <- if (length(positional)) as.numeric(strsplit(positional[1L], ",")[[1L]]) else c(1000, 10000, 100000)
laws <- strsplit(option("laws", "mass"), ",")[[1L]]

load_average <- function() {
  if (!file.exists("/proc/loadavg")) return(NA_real_)
  as.numeric(strsplit(readLines("/proc/loadavg", n = 1L), " ")[[1L]][1L])
}

cat(sprintf("%7s %9s %9s %9s %9s %6s\n", "laws", "reactions", "build s", "write s", "read s", "load"))
for (law in laws) {
  for (n in sizes) {
    load <- load_average()
    m <- min(1000, n)
    from <- (seq_len(n) - 1) %% m + 1
    to <- from %% m + 1
    species <- stats::setNames(rep(10, m), paste0("S", seq_len(m)))
    reactions <- stats::setNames(sprintf("S%d -> S%d", from, to), paste0("R", seq_len(n)))
    parameters <- stats::setNames(as.list(seq_len(n) / n), paste0("k", seq_len(n)))
    build <- system.time(model <- switch(law,
      mass = vx_model(species, reactions, rates = as.list(paste0("k", seq_len(n))), parameters = parameters),
      custom = vx_model(species, reactions, rates = as.list(rep(NA, n)), parameters = parameters,
                        propensities = stats::setNames(sprintf("k%d*S%d/(1 + S%d)", seq_len(n), from, from),
                                                       names(reactions))),
      stop(sprintf("unknown laws '%s' (mass or custom)", law))))[["elapsed"]]
    file <- tempfile(fileext = ".xml")
    write <- system.time(vx_write_sbml(model, file))[["elapsed"]]
    read <- system.time(back <- vx_read_sbml(file))[["elapsed"]]
    stopifnot(length(back$reactions) == n)
    cat(sprintf("%7s %9d %9.2f %9.2f %9.2f %6.1f\n", law, n, build, write, read, load))
    unlink(file)
  }
}
