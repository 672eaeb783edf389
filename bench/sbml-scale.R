# Time to write and read SBML files of growing networks.
#
#   Rscript bench/sbml-scale.R [sizes, default 1000,10000,100000] [--laws=mass,custom,reversible,local]
#                          [--lib=build/lib]
#
# The network is a ring of 1 000 species (fewer for small sizes) with one
# conversion per reaction, each with its own rate parameter, so that ids,
# parameters and reactions all grow with the size.  With --laws=mass the
# conversions are first-order mass action (k*S); with --laws=custom each has
# the Michaelis-Menten propensity k*S/(1 + S), so that every law is read as a
# formula and kept as a custom propensity.  The laws of --laws=reversible and
# --laws=local are written as SBML text (see ring_document()), since the
# writer never writes them: reversible mass action, split into two reactions
# each, and mass action with a local parameter.  Printed: the laws, the size,
# the seconds vx_model() takes to build the network, vx_write_sbml() to write
# it (for the text documents: writing the text) and vx_read_sbml() to read it
# back, and the machine's load average when the size starts (the times are
# elapsed seconds, so a loaded machine shows in them).


# Networks whose laws vx_write_sbml() would never write, as SBML text: the ring
# of 'm' species above with n reactions, whose laws are reversible mass action
# ("reversible": c*(kf*A - kr*B), (kf*A - kr*B)*c, kf*A + -1*kr*B and
# kf*A*B - kr*C in turn, each reaction with its own kf and kr) or first-order
# mass action with a local rate parameter ("local": k*A, k declared in the
# kinetic law).
ring_document <- function(file, n, law) {
  m <- min(1000, n)
  i <- seq_len(n)
  from <- (i - 1) %% m + 1
  to <- from %% m + 1
  third <- to %% m + 1
  ci <- function(x) sprintf("<ci>%s</ci>", x)
  apply_of <- function(op, ...) paste0("<apply><", op, "/>", ..., "</apply>")
  A <- ci(sprintf("S%d", from))
  B <- ci(sprintf("S%d", to))
  C <- ci(sprintf("S%d", third))
  reference <- function(x) sprintf("<speciesReference species=\"%s\" stoichiometry=\"1\" constant=\"true\"/>", x)
  if (law == "reversible") {
    kf <- ci(sprintf("kf%d", i))
    kr <- ci(sprintf("kr%d", i))
    shape <- (i - 1) %% 4
    difference <- apply_of("minus", apply_of("times", kf, A), apply_of("times", kr, B))
    maths <- ifelse(shape == 0, apply_of("times", ci("c"), difference),
             ifelse(shape == 1, apply_of("times", difference, ci("c")),
             ifelse(shape == 2, apply_of("plus", apply_of("times", kf, A), apply_of("times", "<cn>-1</cn>", kr, B)),
                    apply_of("minus", apply_of("times", kf, A, B), apply_of("times", kr, C)))))
    reactants <- ifelse(shape == 3, paste0(reference(sprintf("S%d", from)), reference(sprintf("S%d", to))),
                        reference(sprintf("S%d", from)))
    products <- reference(sprintf("S%d", ifelse(shape == 3, third, to)))
    locals <- ""
    parameters <- c(sprintf("<parameter id=\"kf%d\" value=\"%s\" constant=\"true\"/>", i, format(i / n, digits = 15)),
                    sprintf("<parameter id=\"kr%d\" value=\"%s\" constant=\"true\"/>", i, format(0.5 * i / n, digits = 15)))
  } else if (law == "local") {
    maths <- apply_of("times", ci("k"), A)
    reactants <- reference(sprintf("S%d", from))
    products <- reference(sprintf("S%d", to))
    locals <- sprintf("<listOfLocalParameters><localParameter id=\"k\" value=\"%s\"/></listOfLocalParameters>",
                      format(i / n, digits = 15))
    parameters <- character(0)
  } else {
    stop(sprintf("unknown laws '%s'", law))
  }
  reactions <- sprintf(paste0("<reaction id=\"R%d\" reversible=\"%s\"><listOfReactants>%s</listOfReactants>",
                              "<listOfProducts>%s</listOfProducts><kineticLaw>",
                              "<math xmlns=\"http://www.w3.org/1998/Math/MathML\">%s</math>%s</kineticLaw></reaction>"),
                       i, if (law == "reversible") "true" else "false", reactants, products,
                       maths, locals)
  writeLines(c("<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
               "<sbml xmlns=\"http://www.sbml.org/sbml/level3/version1/core\" level=\"3\" version=\"1\">",
               sprintf("<model id=\"ring_%s\"><listOfCompartments>", law),
               "<compartment id=\"c\" size=\"1\" constant=\"true\"/></listOfCompartments><listOfSpecies>",
               sprintf(paste0("<species id=\"S%d\" compartment=\"c\" initialAmount=\"10\" hasOnlySubstanceUnits=\"false\"",
                              " boundaryCondition=\"false\" constant=\"false\"/>"), seq_len(m)),
               "</listOfSpecies><listOfParameters>", parameters, "</listOfParameters><listOfReactions>",
               reactions, "</listOfReactions></model></sbml>"), file)
}

if (sys.nframe() == 0L) {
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

  cat(sprintf("%10s %9s %9s %9s %9s %6s\n", "laws", "reactions", "build s", "write s", "read s", "load"))
  for (law in laws) {
    for (n in sizes) {
      load <- load_average()
      m <- min(1000, n)
      from <- (seq_len(n) - 1) %% m + 1
      to <- from %% m + 1
      species <- stats::setNames(rep(10, m), paste0("S", seq_len(m)))
      reactions <- stats::setNames(sprintf("S%d -> S%d", from, to), paste0("R", seq_len(n)))
      parameters <- stats::setNames(as.list(seq_len(n) / n), paste0("k", seq_len(n)))
      file <- tempfile(fileext = ".xml")
      if (law %in% c("reversible", "local")) {
        write <- system.time(ring_document(file, n, law))[["elapsed"]]
        read <- system.time(back <- vx_read_sbml(file))[["elapsed"]]
        stopifnot(length(back$reactions) == if (law == "reversible") 2 * n else n)
        cat(sprintf("%10s %9d %9s %9.2f %9.2f %6.1f\n", law, n, "-", write, read, load))
        unlink(file)
        next
      }
      build <- system.time(model <- switch(law,
        mass = vx_model(species, reactions, rates = as.list(paste0("k", seq_len(n))), parameters = parameters),
        custom = vx_model(species, reactions, rates = as.list(rep(NA, n)), parameters = parameters,
                          propensities = stats::setNames(sprintf("k%d*S%d/(1 + S%d)", seq_len(n), from, from),
                                                         names(reactions))),
        stop(sprintf("unknown laws '%s' (mass, custom, reversible or local)", law))))[["elapsed"]]
      write <- system.time(vx_write_sbml(model, file))[["elapsed"]]
      read <- system.time(back <- vx_read_sbml(file))[["elapsed"]]
      stopifnot(length(back$reactions) == n)
      cat(sprintf("%10s %9d %9.2f %9.2f %9.2f %6.1f\n", law, n, build, write, read, load))
      unlink(file)
    }
  }
}
