# Does a change of the SBML reader keep every result?  Reads the same files
# with two installed builds and lists the files whose results differ.
#
#   Rscript bench/sbml-identical.R <old-lib> <new-lib> <suite> [--sizes=1000,10000] [--units=1,1000]
#                                  [--timeout=300]
#
# 'suite' is the folder of unpacked semantic cases (one folder per case, with
# its *-sbml-*.xml file) or the semantic.tar.xz archive, unpacked into a
# temporary folder.  Besides the cases, the networks of bench/sbml-scale.R
# (mass-action, custom, reversible and local-parameter laws, at the given
# sizes) and a mixed network, in
# which the laws of one document take every path of the reader (plain
# products, mass action found in a formula, reversible differences, custom
# laws, laws that are refused), are written once by the old build and read
# by both, every file once per molecules_per_unit of --units.  Each build
# reads every file in an Rscript process of its own
# (library(Vexmora2R, lib.loc = ...)), keeping per file the model, or the
# class and message of the error, and the class and message of every warning
# and message on the way (a reading longer than --timeout seconds ends in
# the error "reached elapsed time limit"); the results are saved as RDS and
# compared with identical().  Printed: the number of files, of those that
# import (with the first of --units), and every reading whose results
# differ, with how.  The exit status is 1 when any differs.

args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default) {
  hit <- grep(sprintf("^--%s=", name), args, value = TRUE)
  if (length(hit) == 0L) default else sub(sprintf("^--%s=", name), "", hit[1L])
}
positional <- args[!startsWith(args, "--")]
this_script <- function() normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1L]))

# ---------------------------------------------------------------------------
# child: read every file of a list with one build

read_all <- function(lib, list_file, out_file, timeout, units) {
  suppressPackageStartupMessages(library(Vexmora2R, lib.loc = lib))
  files <- readLines(list_file)
  runs <- expand.grid(file = files, unit = units, stringsAsFactors = FALSE)
  results <- vector("list", nrow(runs))
  for (i in seq_len(nrow(runs))) {
    conditions <- list()
    keep <- function(c) conditions[[length(conditions) + 1L]] <<- list(class = class(c), message = conditionMessage(c))
    value <- tryCatch({
      setTimeLimit(elapsed = timeout, transient = TRUE)
      withCallingHandlers(list(model = Vexmora2R::vx_read_sbml(runs$file[i], molecules_per_unit = runs$unit[i])),
                          warning = function(w) { keep(w); invokeRestart("muffleWarning") },
                          message = function(m) { keep(m); invokeRestart("muffleMessage") })
    }, error = function(e) list(error = list(class = class(e), message = conditionMessage(e))))
    setTimeLimit(elapsed = Inf)
    value$conditions <- conditions
    results[[i]] <- value
  }
  saveRDS(results, out_file)
}

# ---------------------------------------------------------------------------
# child: write the generated networks with one build

ring <- function(n, law) {
  m <- min(1000, n)
  from <- (seq_len(n) - 1) %% m + 1
  to <- from %% m + 1
  species <- stats::setNames(rep(10, m), paste0("S", seq_len(m)))
  reactions <- stats::setNames(sprintf("S%d -> S%d", from, to), paste0("R", seq_len(n)))
  parameters <- stats::setNames(as.list(seq_len(n) / n), paste0("k", seq_len(n)))
  switch(law,
    mass = vx_model(species, reactions, rates = as.list(paste0("k", seq_len(n))), parameters = parameters),
    custom = vx_model(species, reactions, rates = as.list(rep(NA, n)), parameters = parameters,
                      propensities = stats::setNames(sprintf("k%d*S%d/(1 + S%d)", seq_len(n), from, from),
                                                     names(reactions))))
}

# A document whose reactions take every path of the reader, side by side:
# the laws are written into the SBML text directly, so that shapes the writer
# would never produce are there too.
mixed_document <- function(file, copies) {
  laws <- c(
    "<apply><times/><ci>k1</ci><ci>A</ci></apply>",
    "<apply><times/><ci>c</ci><ci>k1</ci><ci>A</ci><ci>B</ci></apply>",
    "<apply><minus/><apply><times/><ci>k1</ci><ci>A</ci></apply><apply><times/><ci>k2</ci><ci>B</ci></apply></apply>",
    "<apply><times/><ci>c</ci><apply><minus/><apply><times/><ci>k1</ci><ci>A</ci></apply><apply><times/><ci>k2</ci><ci>B</ci></apply></apply></apply>",
    "<apply><plus/><apply><times/><ci>k1</ci><ci>A</ci></apply><apply><times/><cn>-1</cn><ci>k2</ci><ci>B</ci></apply></apply>",
    "<apply><divide/><apply><times/><ci>k1</ci><ci>A</ci></apply><apply><plus/><cn>1</cn><ci>A</ci></apply></apply>",
    "<apply><times/><ci>k1</ci><apply><power/><ci>A</ci><cn>2</cn></apply></apply>",
    "<apply><times/><ci>k1</ci><ci>A</ci><apply><minus/><ci>A</ci><cn>1</cn></apply></apply>",
    "<apply><times/><ci>k1</ci><apply><exp/><ci>k2</ci></apply><ci>A</ci></apply>",
    "<apply><times/><ci>k1</ci><ci>A</ci><apply><sin/><ci>B</ci></apply></apply>",
    "<apply><times/><ci>obs</ci><ci>A</ci></apply>",
    "<apply><times/><ci>kl</ci><ci>A</ci></apply>",
    "<apply><times/><ci>k1</ci><ci>M</ci><ci>A</ci></apply>",
    "<apply><times/><ci>k1</ci><ci>A</ci><ci>A</ci><ci>A</ci><ci>A</ci></apply>",
    "<apply><times/><ci>k1</ci><apply><csymbol encoding=\"text\" definitionURL=\"http://www.sbml.org/sbml/symbols/time\">t</csymbol></apply><ci>A</ci></apply>",
    "<apply><times/><ci>k1</ci><apply><ci>f</ci><ci>A</ci></apply></apply>",
    "<apply><times/><ci>k1</ci><ci>A</ci><apply><piecewise><piece><cn>1</cn><apply><gt/><ci>B</ci><cn>3</cn></apply></piece><otherwise><cn>2</cn></otherwise></piecewise></apply></apply>",
    "<apply><minus/><apply><times/><ci>k1</ci><ci>A</ci></apply><apply><divide/><ci>B</ci><ci>k2</ci></apply></apply>",
    "<apply><times/><ci>k1</ci><ci>Bnd</ci><ci>A</ci></apply>",
    "<apply><times/><ci>k2</ci></apply>",
    "<apply><divide/><apply><minus/><apply><times/><ci>k1</ci><ci>A</ci></apply><apply><times/><ci>k2</ci><ci>B</ci></apply></apply><apply><plus/><cn>1</cn><ci>A</ci><ci>B</ci></apply></apply>",
    "<apply><minus/><apply><divide/><ci>A</ci><apply><plus/><ci>k1</ci><ci>A</ci></apply></apply><apply><times/><ci>k2</ci><ci>B</ci></apply></apply>",
    "<apply><plus/><apply><times/><cn>-1</cn><ci>A</ci><ci>k1</ci></apply><apply><divide/><ci>B</ci><apply><plus/><cn>1</cn><ci>B</ci></apply></apply></apply>",
    "<apply><times/><ci>c</ci><apply><minus/><apply><times/><ci>k1</ci><ci>A</ci></apply><apply><times/><ci>k2</ci><ci>B</ci></apply></apply><apply><plus/><cn>1</cn><ci>A</ci></apply></apply>",
    "<apply><plus/><apply><times/><ci>k1</ci><ci>A</ci></apply><apply><minus/><apply><times/><ci>k2</ci><ci>B</ci></apply></apply></apply>",
    "<apply><divide/><apply><minus/><apply><times/><ci>k1</ci><ci>A</ci></apply><apply><times/><ci>k2</ci><ci>B</ci></apply></apply><ci>c</ci></apply>",
    # reversible laws of other shapes, and shapes that look like them
    "<apply><times/><apply><minus/><apply><times/><ci>k1</ci><ci>A</ci></apply><apply><times/><ci>k2</ci><ci>B</ci></apply></apply><ci>c</ci></apply>",
    "<apply><plus/><apply><times/><cn>-1</cn><ci>k2</ci><ci>B</ci></apply><apply><times/><ci>k1</ci><ci>A</ci></apply></apply>",
    "<apply><minus/><apply><times/><ci>k1</ci><ci>A</ci><ci>B</ci></apply><apply><times/><ci>k2</ci><ci>B</ci></apply></apply>",
    "<apply><times/><ci>c</ci><apply><minus/><apply><times/><ci>k1</ci><ci>A</ci></apply><ci>k2</ci></apply></apply>",
    "<apply><times/><ci>A</ci><apply><minus/><ci>k1</ci><ci>k2</ci></apply></apply>",
    "<apply><times/><ci>A</ci><apply><minus/><ci>k2</ci><ci>k1</ci></apply></apply>",
    "<apply><times/><ci>k1</ci><ci>A</ci><apply><minus/><ci>A</ci><cn>1</cn></apply></apply>",
    "<apply><minus/><apply><times/><ci>k1</ci><ci>A</ci></apply><apply><times/><ci>k2</ci><ci>A</ci></apply></apply>",
    "<apply><minus/><apply><times/><ci>k1</ci><ci>A</ci></apply><apply><times/><cn>2</cn><ci>k2</ci><ci>B</ci><ci>B</ci><ci>B</ci><ci>B</ci></apply></apply>",
    "<apply><minus/><apply><times/><ci>Bnd</ci><ci>k1</ci><ci>A</ci></apply><apply><times/><ci>k2</ci><ci>B</ci></apply></apply>",
    # local parameters: in differences, shadowing a species, a rule's
    # variable and a global parameter, negative, without a value
    "<apply><minus/><apply><times/><ci>kl</ci><ci>A</ci></apply><apply><times/><ci>kr</ci><ci>B</ci></apply></apply>",
    "<apply><times/><ci>c</ci><apply><minus/><apply><times/><ci>kl</ci><ci>A</ci></apply><apply><times/><ci>k2</ci><ci>B</ci></apply></apply></apply>",
    "<apply><times/><ci>k1</ci><ci>A</ci><ci>B</ci></apply>",
    "<apply><times/><ci>kl</ci><ci>obs</ci><ci>A</ci></apply>",
    "<apply><times/><ci>k1</ci><ci>kl</ci><ci>A</ci></apply>",
    "<apply><times/><ci>kn</ci><ci>A</ci></apply>",
    "<apply><times/><ci>kx</ci><ci>A</ci></apply>",
    "<apply><divide/><apply><times/><ci>kl</ci><ci>A</ci></apply><apply><plus/><ci>kr</ci><ci>A</ci></apply></apply>")
  # the local parameters of the laws that have some (by position in 'laws')
  local_parameters <- c("kl" = "0.3", "kr" = "0.2", "kn" = "-0.3", "kx" = "NaN")
  shadowing <- list(`39` = c(B = "2"), `40` = c(obs = "0.4", kl = "0.3"), `41` = c(k1 = "3", kl = "0.5"))
  law_locals <- function(k, law) {
    values <- shadowing[[as.character(k)]]
    if (is.null(values)) {
      values <- local_parameters[vapply(names(local_parameters), function(x) grepl(sprintf("<ci>%s</ci>", x), law, fixed = TRUE), TRUE)]
    }
    if (length(values) == 0L) return("")
    paste0("<listOfLocalParameters>", paste(sprintf("<localParameter id=\"%s\" value=\"%s\"/>", names(values), values),
                                            collapse = ""), "</listOfLocalParameters>")
  }
  reaction <- function(i, law) {
    locals <- law_locals((i - 1L) %% length(laws) + 1L, law)
    modifier <- if (grepl("<ci>M</ci>", law, fixed = TRUE))
      "<listOfModifiers><modifierSpeciesReference species=\"M\"/></listOfModifiers>" else ""
    sprintf(paste0("<reaction id=\"r%d\" reversible=\"false\"><listOfReactants>",
                   "<speciesReference species=\"A\" stoichiometry=\"1\" constant=\"true\"/></listOfReactants>",
                   "<listOfProducts><speciesReference species=\"B\" stoichiometry=\"1\" constant=\"true\"/>",
                   "</listOfProducts>%s<kineticLaw><math xmlns=\"http://www.w3.org/1998/Math/MathML\">%s</math>%s",
                   "</kineticLaw></reaction>"), i, modifier, law, locals)
  }
  all_laws <- rep(laws, copies)
  text <- c("<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
            "<sbml xmlns=\"http://www.sbml.org/sbml/level3/version1/core\" level=\"3\" version=\"1\">",
            "<model id=\"mixed\"><listOfFunctionDefinitions><functionDefinition id=\"f\"><math xmlns=\"http://www.w3.org/1998/Math/MathML\"><lambda><bvar><ci>x</ci></bvar><apply><divide/><ci>x</ci><apply><plus/><cn>2</cn><ci>x</ci></apply></apply></lambda></math></functionDefinition></listOfFunctionDefinitions>",
            "<listOfCompartments><compartment id=\"c\" size=\"2\" constant=\"true\"/></listOfCompartments>",
            "<listOfSpecies>",
            paste0("<species id=\"", c("A", "B", "M", "Bnd"), "\" compartment=\"c\" initialAmount=\"", c(100, 50, 7, 3),
                   "\" hasOnlySubstanceUnits=\"", c("true", "false", "true", "true"), "\" boundaryCondition=\"",
                   c("false", "false", "false", "true"), "\" constant=\"false\"/>"),
            "</listOfSpecies><listOfParameters>",
            "<parameter id=\"k1\" value=\"0.5\" constant=\"true\"/><parameter id=\"k2\" value=\"0.25\" constant=\"true\"/>",
            "<parameter id=\"obs\" constant=\"false\"/>",
            "</listOfParameters><listOfRules>",
            "<assignmentRule variable=\"obs\"><math xmlns=\"http://www.w3.org/1998/Math/MathML\"><apply><times/><cn>2</cn><ci>k1</ci></apply></math></assignmentRule>",
            "</listOfRules><listOfReactions>",
            vapply(seq_along(all_laws), function(i) reaction(i, all_laws[i]), ""),
            # a name the forward reaction of r3 would take
            sub("id=\"r1\"", "id=\"r3_forward\"", reaction(1L, laws[1L]), fixed = TRUE),
            "</listOfReactions></model></sbml>")
  writeLines(text, file)
}

write_networks <- function(lib, folder, sizes) {
  suppressPackageStartupMessages(library(Vexmora2R, lib.loc = lib))
  for (law in c("mass", "custom")) {
    for (n in sizes) vx_write_sbml(ring(n, law), file.path(folder, sprintf("ring-%s-%d.xml", law, n)))
  }
  # the laws the writer never writes, as text
  source(file.path(dirname(this_script()), "sbml-scale.R"), local = TRUE)
  for (law in c("reversible", "local")) {
    for (n in sizes) ring_document(file.path(folder, sprintf("ring-%s-%d.xml", law, n)), n, law)
  }
  mixed_document(file.path(folder, "mixed-1.xml"), 1L)
  mixed_document(file.path(folder, "mixed-50.xml"), 50L)
  # the refused laws taken out, so that the mixed document imports
  text <- readLines(file.path(folder, "mixed-1.xml"))
  refused <- grepl("<sin/>|<ci>obs</ci>|\"NaN\"|<minus/><ci>k2</ci><ci>k1</ci>", text)
  writeLines(text[!refused], file.path(folder, "mixed-importable.xml"))
}

if (length(positional) >= 1L && positional[1L] == "child-read") {
  read_all(positional[2L], positional[3L], positional[4L], as.numeric(positional[5L]),
           as.numeric(strsplit(positional[6L], ",")[[1L]]))
  quit(save = "no")
}
if (length(positional) >= 1L && positional[1L] == "child-write") {
  write_networks(positional[2L], positional[3L], as.numeric(strsplit(positional[4L], ",")[[1L]]))
  quit(save = "no")
}

# ---------------------------------------------------------------------------
# parent

if (length(positional) < 3L) {
  stop("usage: Rscript bench/sbml-identical.R <old-lib> <new-lib> <suite folder or semantic.tar.xz>", call. = FALSE)
}
old_lib <- normalizePath(positional[1L], mustWork = TRUE)
new_lib <- normalizePath(positional[2L], mustWork = TRUE)
suite <- normalizePath(positional[3L], mustWork = TRUE)
sizes <- option("sizes", "1000,10000")
timeout <- as.numeric(option("timeout", "300"))
units <- option("units", "1,1000")
unit_values <- as.numeric(strsplit(units, ",")[[1L]])
script <- this_script()
work <- tempfile("sbml-identical-")
dir.create(work)
on.exit(unlink(work, recursive = TRUE), add = TRUE)
if (!dir.exists(suite)) {
  utils::untar(suite, exdir = work)
  suite <- file.path(work, "semantic")
}
cases <- sort(list.files(suite, pattern = "-sbml-.*\\.xml$", recursive = TRUE, full.names = TRUE))
generated <- file.path(work, "generated")
dir.create(generated)
rscript <- file.path(R.home("bin"), "Rscript")
status <- system2(rscript, c(shQuote(script), "child-write", shQuote(old_lib), shQuote(generated), sizes))
if (status != 0L) stop("writing the generated networks failed", call. = FALSE)
files <- c(cases, sort(list.files(generated, full.names = TRUE)))
list_file <- file.path(work, "files.txt")
writeLines(files, list_file)

# both builds read at once, each in a process of its own
outs <- file.path(work, c("old.rds", "new.rds"))
libs <- c(old_lib, new_lib)
commands <- vapply(1:2, function(k) {
  paste(shQuote(rscript), shQuote(script), "child-read", shQuote(libs[k]), shQuote(list_file), shQuote(outs[k]),
        timeout, units, ">", shQuote(file.path(work, sprintf("child-%d.log", k))), "2>&1")
}, "")
system(paste(commands[1L], "&", commands[2L], "& wait"))
if (!all(file.exists(outs))) {
  for (k in 1:2) cat(readLines(file.path(work, sprintf("child-%d.log", k))), sep = "\n")
  stop("a build did not finish reading", call. = FALSE)
}
old <- readRDS(outs[1L])
new <- readRDS(outs[2L])

label <- function(f) if (startsWith(f, generated)) basename(f) else sub("-sbml-.*$", "", basename(f))
how <- function(a, b) {
  if (!is.null(a$model) && !is.null(b$model)) {
    parts <- union(names(a$model), names(b$model))
    d <- parts[!vapply(parts, function(x) identical(a$model[[x]], b$model[[x]]), TRUE)]
    if (length(d)) return(sprintf("models differ in %s", paste(d, collapse = ", ")))
  } else if (!identical(a$error, b$error)) {
    show <- function(x) if (!is.null(x$model)) "a model" else sprintf("%s: %s", x$error$class[1L], x$error$message)
    return(sprintf("old %s / new %s", show(a), show(b)))
  }
  if (!identical(a$conditions, b$conditions)) return("warnings or messages differ")
  if (!identical(a, b)) return("results differ")
  NA_character_
}
runs <- expand.grid(file = files, unit = unit_values, stringsAsFactors = FALSE)
if (length(old) != nrow(runs) || length(new) != nrow(runs)) stop("a build read another number of files", call. = FALSE)
differences <- vapply(seq_len(nrow(runs)), function(i) how(old[[i]], new[[i]]), "")
imported <- sum(vapply(old[runs$unit == unit_values[1L]], function(x) !is.null(x$model), TRUE))
cat(sprintf("%d files (%d semantic cases, %d generated), each read with molecules_per_unit %s; %d import with the old build\n",
            length(files), length(cases), length(files) - length(cases), units, imported))
bad <- which(!is.na(differences))
if (length(bad) == 0L) {
  cat("no file differs\n")
} else {
  cat(sprintf("%d readings differ:\n", length(bad)))
  for (i in bad) cat(sprintf("  %s (molecules_per_unit %s): %s\n", label(runs$file[i]), runs$unit[i], differences[i]))
  quit(save = "no", status = 1L)
}
