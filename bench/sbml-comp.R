# Time to flatten hierarchical SBML models (the comp package) of growing size.
#
#   Rscript bench/sbml-comp.R [instances, default 10,100,1000] [--lib=build/lib]
#
# The document defines a birth-death model and instantiates it n times side by
# side, each instance's birth rate replaced through a port by a parameter of
# the parent; a second document nests the definition log2(n) levels deep, two
# submodels per level.  Printed: the instances, the seconds the side-by-side
# and the nested documents take to flatten and the whole vx_read_sbml() of
# each, and the flattening time per instance (flat when the work is linear).

args <- commandArgs(trailingOnly = TRUE)
lib <- sub("^--lib=", "", c(grep("^--lib=", args, value = TRUE), "--lib=build/lib")[1L])
suppressPackageStartupMessages(library(Vexmora2R, lib.loc = lib))
positional <- args[!startsWith(args, "--")]
sizes <- if (length(positional)) as.numeric(strsplit(positional[1L], ",")[[1L]]) else c(10, 100, 1000)

definition <- c(
  '<comp:modelDefinition id="bd">',
  '<listOfCompartments><compartment id="c" size="1" constant="true"/></listOfCompartments>',
  '<listOfSpecies><species id="X" compartment="c" initialAmount="0" hasOnlySubstanceUnits="true" boundaryCondition="false" constant="false"/></listOfSpecies>',
  '<listOfParameters><parameter id="b" value="10" constant="true"/><parameter id="d" value="1" constant="true"/></listOfParameters>',
  '<listOfReactions>',
  '<reaction id="birth" reversible="false"><listOfProducts><speciesReference species="X" stoichiometry="1" constant="true"/></listOfProducts>',
  '<kineticLaw><math xmlns="http://www.w3.org/1998/Math/MathML"><ci>b</ci></math></kineticLaw></reaction>',
  '<reaction id="death" reversible="false"><listOfReactants><speciesReference species="X" stoichiometry="1" constant="true"/></listOfReactants>',
  '<kineticLaw><math xmlns="http://www.w3.org/1998/Math/MathML"><apply><times/><ci>d</ci><ci>X</ci></apply></math></kineticLaw></reaction>',
  '</listOfReactions><comp:listOfPorts><comp:port comp:id="birth_port" comp:idRef="b"/></comp:listOfPorts>',
  '</comp:modelDefinition>')
document <- function(model, definitions) {
  c('<sbml xmlns="http://www.sbml.org/sbml/level3/version2/core"',
    ' xmlns:comp="http://www.sbml.org/sbml/level3/version1/comp/version1" level="3" version="2" comp:required="true">',
    '<model id="top">', model, '</model><comp:listOfModelDefinitions>', definitions, '</comp:listOfModelDefinitions></sbml>')
}
side_by_side <- function(n) {
  ids <- sprintf("s%d", seq_len(n))
  document(c('<listOfParameters>',
             sprintf('<parameter id="k_%s" value="5" constant="true"><comp:listOfReplacedElements><comp:replacedElement comp:submodelRef="%s" comp:portRef="birth_port"/></comp:listOfReplacedElements></parameter>', ids, ids),
             '</listOfParameters><comp:listOfSubmodels>',
             sprintf('<comp:submodel comp:id="%s" comp:modelRef="bd"/>', ids), '</comp:listOfSubmodels>'),
           definition)
}
nested <- function(n) {
  levels <- max(1L, round(log2(n)))
  defs <- definition
  previous <- "bd"
  for (i in seq_len(levels)) {
    defs <- c(defs, sprintf('<comp:modelDefinition id="level%d"><comp:listOfSubmodels><comp:submodel comp:id="a" comp:modelRef="%s"/><comp:submodel comp:id="b" comp:modelRef="%s"/></comp:listOfSubmodels></comp:modelDefinition>',
                            i, previous, previous))
    previous <- sprintf("level%d", i)
  }
  document(sprintf('<comp:listOfSubmodels><comp:submodel comp:id="n" comp:modelRef="%s"/></comp:listOfSubmodels>', previous), defs)
}

flatten_time <- function(file) {
  system.time(Vexmora2R:::sbml_flatten_comp(Vexmora2R:::sbml_read_document(file), file))[["elapsed"]]
}
cat(sprintf("%9s %12s %10s %12s %10s %14s\n", "instances", "flatten s", "read s", "nested s", "read s", "ms / instance"))
for (n in sizes) {
  file <- tempfile(fileext = ".xml")
  writeLines(side_by_side(n), file)
  flat <- flatten_time(file)
  read <- system.time(model <- vx_read_sbml(file))[["elapsed"]]
  stopifnot(length(model$reactions) == 2 * n)
  deep <- tempfile(fileext = ".xml")
  writeLines(nested(n), deep)
  flat_nested <- flatten_time(deep)
  read_nested <- system.time(vx_read_sbml(deep))[["elapsed"]]
  cat(sprintf("%9d %12.2f %10.2f %12.2f %10.2f %14.2f\n", as.integer(n), flat, read, flat_nested, read_nested,
              1000 * flat / n))
}
