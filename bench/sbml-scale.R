# Time to write and read SBML files of growing networks.
#
#   Rscript bench/sbml-scale.R [sizes, default 1000,10000,100000] [--lib=build/lib]
#
# The network is a ring of 1 000 species (fewer for small sizes) with one
# first-order conversion per reaction, each with its own rate parameter, so
# that ids, parameters and reactions all grow with the size.  Printed: the
# size, the seconds vx_model() takes to build the network, vx_write_sbml() to
# write it and vx_read_sbml() to read it back.

args <- commandArgs(trailingOnly = TRUE)
lib <- sub("^--lib=", "", c(grep("^--lib=", args, value = TRUE), "--lib=build/lib")[1L])
suppressPackageStartupMessages(library(Vexmora2R, lib.loc = lib))
positional <- args[!startsWith(args, "--")]
sizes <- if (length(positional)) as.numeric(strsplit(positional[1L], ",")[[1L]]) else c(1000, 10000, 100000)

cat(sprintf("%9s %9s %9s %9s\n", "reactions", "build s", "write s", "read s"))
for (n in sizes) {
  m <- min(1000, n)
  from <- (seq_len(n) - 1) %% m + 1
  to <- from %% m + 1
  species <- stats::setNames(rep(10, m), paste0("S", seq_len(m)))
  reactions <- stats::setNames(sprintf("S%d -> S%d", from, to), paste0("R", seq_len(n)))
  parameters <- stats::setNames(as.list(seq_len(n) / n), paste0("k", seq_len(n)))
  build <- system.time(model <- vx_model(species, reactions, rates = as.list(paste0("k", seq_len(n))),
                                         parameters = parameters))[["elapsed"]]
  file <- tempfile(fileext = ".xml")
  write <- system.time(vx_write_sbml(model, file))[["elapsed"]]
  read <- system.time(back <- vx_read_sbml(file))[["elapsed"]]
  stopifnot(length(back$reactions) == n)
  cat(sprintf("%9d %9.2f %9.2f %9.2f\n", n, build, write, read))
  unlink(file)
}
