# Hierarchical models (the SBML Level 3 'comp' package), flattened into one
# ordinary model before the document is read.
#
# A model may hold submodels, each an instance of a model definition of the
# same document (or of an external document beside it).  Flattening works on
# the XML document, from the innermost definitions out:
#   1. every submodel's definition is copied and flattened in turn, so that an
#      instance holds no submodels of its own;
#   2. the submodel's deletions remove their targets from the copy;
#   3. a <replacedElement> of a parent element removes its target from the
#      copy and sends the target's references to the parent element (divided
#      by its conversion factor where they read it, the formulas that assign it
#      multiplied by the factor); a <replacedBy> keeps the copy's element,
#      which takes the parent element's id, and removes the parent element;
#   4. every other id and metaid of the copy is prefixed with the submodel's
#      id and two underscores ("sub1__S1"), and every reference to it
#      (<ci>, species, compartment, variable, symbol, conversionFactor) with
#      it; local parameters and the arguments of function definitions keep
#      their names;
#   5. the submodel's time and extent conversion factors are applied (time
#      read as time / tcf, kinetic laws times ecf / tcf, rate rules / tcf,
#      delays times tcf, rateOf times tcf), and a model-wide conversion factor
#      of the definition becomes the conversion factor of its species;
#   6. the copy's elements join the parent's lists.
# References into submodels (SBaseRef chains, ports) are resolved against the
# instance as flattened so far, so that they reach an element however deep,
# or its replacement.  At the end the comp elements and the package's
# 'required' flag leave the document.
#
# A document that is not sound hierarchical SBML (a reference that names
# nothing, a definition that contains itself) is a model error; what is sound
# but cannot be flattened here is refused by name, all at once, as the other
# unsupported elements are.

sbml_comp_ns <- "http://www.sbml.org/sbml/level3/version1/comp/version1"
# The most submodel instances one document may make, and the most elements
# (summed over the levels of nesting).
sbml_comp_limits <- c(instances = 1e4, elements = 5e6)

sbml_comp_xpath_ns <- c(comp = sbml_comp_ns, m = "http://www.w3.org/1998/Math/MathML")

# The document with its hierarchy flattened (unchanged without comp
# elements).  'file' is the path it was read from: external model
# definitions are looked for beside it.
sbml_flatten_comp <- function(doc, file) {
  root <- xml2::xml_root(doc)
  # an element can be in the namespace only where some element declares it:
  # xml_ns() lists the declarations of every element, quicker than a search
  # of every element
  uses <- if (!sbml_comp_ns %in% xml2::xml_ns(doc)) 0 else {
    xml2::xml_find_num(doc, sprintf("count(//*[namespace-uri()='%s'])", sbml_comp_ns), ns = sbml_comp_xpath_ns)
  }
  flag <- xml2::xml_attr(root, "comp:required", ns = sbml_comp_xpath_ns)
  if (uses == 0 && is.na(flag)) return(doc)
  with_error_class({
    ctx <- new.env(parent = emptyenv())
    ctx$name <- basename(file)
    ctx$dir <- dirname(normalizePath(file, mustWork = FALSE))
    ctx$problems <- character(0)
    ctx$elements <- 0
    ctx$instances <- 0L
    ctx$documents <- list()
    main <- comp_document(doc, normalizePath(file, mustWork = FALSE))
    model <- xml2::xml_find_first(doc, sbml_path("model"), ns = sbml_xpath_ns)
    if (!inherits(model, "xml_missing")) comp_flatten(model, main, ctx, character(0), "the model")
    if (length(ctx$problems) > 0L) {
      problems <- unique(ctx$problems)
      vx_abort(sprintf("the SBML model in '%s' uses what Vexmora2R cannot simulate: %s",
                       ctx$name, paste(problems, collapse = "; ")),
               c("vx_unsupported_error", "vx_model_error"), unsupported = problems)
    }
    comp_remove(xml2::xml_find_all(root, "./comp:*", ns = sbml_comp_xpath_ns))
    if (!is.na(flag)) xml2::xml_attr(root, "comp:required", ns = sbml_comp_xpath_ns) <- NULL
  }, "vx_model_error")
  doc
}

comp_invalid <- function(ctx, text) {
  model_abort(sprintf("the hierarchical SBML model in '%s' cannot be flattened: %s", ctx$name, text))
}

# A comp attribute (comp:idRef, ...); xml2 matches the attribute of any
# namespace by its local name, so that unprefixed forms are read too.
comp_attr <- function(node, name) xml_value(node, name)

# The model definitions and external model definitions of a document, by id.
comp_document <- function(doc, path) {
  root <- xml2::xml_root(doc)
  defs <- xml2::xml_find_all(root, "./comp:listOfModelDefinitions/comp:modelDefinition", ns = sbml_comp_xpath_ns)
  ext <- xml2::xml_find_all(root, "./comp:listOfExternalModelDefinitions/comp:externalModelDefinition",
                            ns = sbml_comp_xpath_ns)
  model <- xml2::xml_find_first(doc, sbml_path("model"), ns = sbml_xpath_ns)
  list(doc = doc, path = path,
       definitions = stats::setNames(as.list(unclass(defs)), xml2::xml_attr(defs, "id")),
       externals = stats::setNames(as.list(unclass(ext)), xml2::xml_attr(ext, "id")),
       model = if (inherits(model, "xml_missing")) NULL else model)
}

# The model node a submodel's modelRef names in the document 'd': one of its
# model definitions, an external definition (followed to its document), or
# (for a document read as an external source) its main model.  Returns the
# node with the document it belongs to, or NULL after recording a refusal.
comp_definition <- function(ref, d, ctx, label, main_allowed = FALSE) {
  if (!is.null(d$definitions[[ref]])) return(list(node = d$definitions[[ref]], document = d))
  if (main_allowed && !is.null(d$model) && identical(xml_value(d$model, "id"), ref)) {
    return(list(node = d$model, document = d))
  }
  ext <- d$externals[[ref]]
  if (is.null(ext)) comp_invalid(ctx, sprintf("%s names the model '%s', which '%s' does not define",
                                              label, ref, basename(d$path)))
  source <- comp_attr(ext, "source")
  what <- sprintf("external model definition '%s'", ref)
  # only a file beside the document: no URL, no path into another folder
  if (is.na(source) || !grepl("^[A-Za-z0-9_][A-Za-z0-9._ -]*$", source) || source %in% c(".", "..")) {
    ctx$problems <- c(ctx$problems, sprintf("%s with the source '%s' (only files in the folder of '%s')",
                                            what, source, ctx$name))
    return(NULL)
  }
  path <- file.path(ctx$dir, source)
  other <- ctx$documents[[path]]
  if (is.null(other)) {
    if (!file.exists(path)) {
      file_abort(sprintf("the file '%s' of the %s in '%s' does not exist", source, what, ctx$name))
    }
    other <- comp_document(sbml_read_document(path), normalizePath(path))
    ctx$documents[[path]] <- other
  }
  inner <- comp_attr(ext, "modelRef")
  if (is.na(inner)) {
    if (is.null(other$model)) comp_invalid(ctx, sprintf("'%s' of the %s holds no model", source, what))
    return(list(node = other$model, document = other))
  }
  comp_definition(inner, other, ctx, what, main_allowed = TRUE)
}

# The chain of references an SBaseRef (a port, deletion, replacement) gives:
# one step per nested <sBaseRef>, each a list of idRef, metaIdRef, portRef, unitRef.
comp_chain <- function(node) {
  steps <- list()
  repeat {
    steps[[length(steps) + 1L]] <- list(id = comp_attr(node, "idRef"), metaid = comp_attr(node, "metaIdRef"),
                                        port = comp_attr(node, "portRef"), unit = comp_attr(node, "unitRef"))
    node <- xml2::xml_find_first(node, "./comp:sBaseRef", ns = sbml_comp_xpath_ns)
    if (inherits(node, "xml_missing")) return(steps)
  }
}

comp_step_text <- function(step) {
  given <- Filter(Negate(is.na), step)
  if (length(given) == 0L) return("nothing")
  sprintf("%s '%s'", c(id = "id", metaid = "metaid", port = "port", unit = "unit")[names(given)[1L]], given[[1L]])
}

# What a chain names in a flattened model 'res': list(kind = "id" | "metaid" |
# "unit" | "submodel", value), the id or metaid as it is in res's model.
comp_resolve <- function(res, steps, ctx, label, depth = 0L) {
  if (depth > 100L) comp_invalid(ctx, sprintf("%s: its ports refer to each other in a cycle", label))
  s <- steps[[1L]]
  rest <- steps[-1L]
  if (!is.na(s$port)) {
    port <- res$ports[[s$port]]
    if (is.null(port)) comp_invalid(ctx, sprintf("%s refers to the port '%s', which %s does not have",
                                                 label, s$port, res$label))
    return(comp_resolve(res, c(port, rest), ctx, label, depth + 1L))
  }
  if (length(rest) == 0L) {
    if (!is.na(s$id)) return(list(kind = if (s$id %in% names(res$subs)) "submodel" else "id", value = s$id))
    if (!is.na(s$metaid)) return(list(kind = "metaid", value = s$metaid))
    if (!is.na(s$unit)) return(list(kind = "unit", value = s$unit))
    comp_invalid(ctx, sprintf("%s refers to nothing", label))
  }
  sub <- if (!is.na(s$id)) res$subs[[s$id]]
  if (is.null(sub)) {
    comp_invalid(ctx, sprintf("%s looks inside %s of %s, which is no submodel", label, comp_step_text(s), res$label))
  }
  inner <- comp_resolve(sub$res, rest, ctx, label, depth + 1L)
  map <- switch(inner$kind, id = sub$ids, metaid = sub$metaids, submodel = sub$subs, NULL)
  if (is.null(map)) return(inner)
  value <- unname(map[inner$value])
  if (is.na(value)) {
    comp_invalid(ctx, sprintf("%s refers to %s '%s' of submodel '%s', which was deleted or has no id",
                              label, inner$kind, inner$value, s$id))
  }
  list(kind = inner$kind, value = value)
}

# Elements with a model-wide id: all but local parameters and units.
comp_id_xpath <- paste0(".//*[@id][not(self::comp:*)][not(local-name()='localParameter')]",
                        "[not(local-name()='parameter' and parent::*[local-name()='listOfParameters']",
                        "[parent::*[local-name()='kineticLaw']])]",
                        "[not(local-name()='unitDefinition' or local-name()='unit')]")

# The node a resolved reference names in the model 'model' (NULL for a unit).
comp_target <- function(model, target, ctx, label) {
  if (target$kind == "unit") return(NULL)
  if (target$kind == "submodel") {
    ctx$problems <- c(ctx$problems, sprintf("%s of the whole submodel '%s'", label, target$value))
    return(NULL)
  }
  if (grepl("['\"]", target$value)) comp_invalid(ctx, sprintf("%s refers to '%s'", label, target$value))
  xpath <- if (target$kind == "id") {
    sub("[@id]", sprintf("[@id='%s']", target$value), comp_id_xpath, fixed = TRUE)
  } else {
    sprintf(".//*[@metaid='%s']", target$value)
  }
  node <- xml2::xml_find_first(model, xpath, ns = sbml_comp_xpath_ns)
  if (inherits(node, "xml_missing")) {
    comp_invalid(ctx, sprintf("%s refers to the %s '%s', which the submodel does not have", label,
                              target$kind, target$value))
  }
  node
}

# Takes a node out of its document, unless it is out already.
comp_unlink <- function(node) {
  if (is.null(node)) return(invisible(NULL))
  attached <- tryCatch({
    xml2::xml_parent(node)
    TRUE
  }, error = function(e) FALSE)
  if (attached) xml2::xml_remove(node)
  invisible(NULL)
}

# Removes nodes, none of which lies inside another.
comp_remove <- function(nodes) {
  for (node in unclass(nodes)) xml2::xml_remove(node)
  invisible(NULL)
}

# Flattens the model node 'model' (of the document 'd') in place and returns
# what references from outside need: its submodels (with how their ids and
# metaids were renamed) and its ports.
comp_flatten <- function(model, d, ctx, stack, label) {
  ns <- sbml_comp_xpath_ns
  ports <- xml2::xml_find_all(model, "./comp:listOfPorts/comp:port", ns = ns)
  res <- list(label = label, subs = list(),
              ports = stats::setNames(lapply(unclass(ports), comp_chain), xml2::xml_attr(ports, "id")))
  submodels <- xml2::xml_find_all(model, "./comp:listOfSubmodels/comp:submodel", ns = ns)
  # the replacements this model's elements declare, collected before any is applied
  replaced <- xml2::xml_find_all(model, ".//comp:listOfReplacedElements/comp:replacedElement", ns = ns)
  replaced_by <- xml2::xml_find_all(model, ".//comp:replacedBy", ns = ns)
  owner <- function(node, up) {
    for (i in seq_len(up)) node <- xml2::xml_parent(node)
    node
  }
  directives <- c(
    lapply(unclass(replaced), function(r) list(node = r, owner = owner(r, 2L), by = FALSE)),
    lapply(unclass(replaced_by), function(r) list(node = r, owner = owner(r, 1L), by = TRUE)))
  for (k in seq_along(directives)) directives[[k]]$submodel <- comp_attr(directives[[k]]$node, "submodelRef")
  known <- xml2::xml_attr(submodels, "id")
  for (dv in directives) {
    if (is.na(dv$submodel) || !dv$submodel %in% known) {
      comp_invalid(ctx, sprintf("a replacement in %s names the submodel '%s', which %s does not have",
                                label, dv$submodel, label))
    }
  }
  removed_owners <- list()
  tails <- new.env(parent = emptyenv())
  for (s in unclass(submodels)) {
    sid <- comp_attr(s, "id")
    ref <- comp_attr(s, "modelRef")
    slabel <- sprintf("submodel '%s'", sid)
    if (is.na(sid) || is.na(ref)) comp_invalid(ctx, sprintf("a submodel of %s without an id or modelRef", label))
    def <- comp_definition(ref, d, ctx, slabel)
    if (is.null(def)) next
    key <- paste(def$document$path, xml_value(def$node, "id"), sep = "#")
    if (key %in% stack) comp_invalid(ctx, sprintf("the model '%s' contains itself (through %s)", ref, slabel))
    # definitions that instantiate each other several times over multiply:
    # the instances and the elements they make are counted against bounds
    ctx$instances <- ctx$instances + 1L
    if (ctx$instances > sbml_comp_limits[["instances"]] || ctx$elements > sbml_comp_limits[["elements"]]) {
      ctx$problems <- c(ctx$problems, sprintf("submodels that make more than %s instances or %s elements",
                                              format(sbml_comp_limits[["instances"]], big.mark = " ", scientific = FALSE),
                                              format(sbml_comp_limits[["elements"]], big.mark = " ", scientific = FALSE)))
      return(res)
    }
    copy <- xml2::xml_new_root(def$node, .copy = TRUE)
    inst <- xml2::xml_root(copy)
    inner <- comp_flatten(inst, def$document, ctx, c(stack, key), sprintf("model '%s'", ref))
    if (length(ctx$problems) > 0L) return(res)
    ctx$elements <- ctx$elements + xml2::xml_find_num(inst, "count(.//*)", ns = sbml_comp_xpath_ns)

    # every id and metaid the instance has, before anything is removed, so
    # that a reference to a deleted element names nothing afterwards
    id_nodes <- xml2::xml_find_all(inst, comp_id_xpath, ns = ns)
    ids <- unique(xml2::xml_attr(id_nodes, "id"))
    metaids <- unique(xml2::xml_attr(xml2::xml_find_all(inst, ".//*[@metaid]", ns = sbml_comp_xpath_ns), "metaid"))
    prefix <- paste0(sid, "__")
    id_map <- stats::setNames(paste0(prefix, ids), ids)
    meta_map <- stats::setNames(paste0(prefix, metaids), metaids)
    factors <- character(0)

    deleted <- list()
    for (del in unclass(xml2::xml_find_all(s, "./comp:listOfDeletions/comp:deletion", ns = ns))) {
      dlabel <- sprintf("deletion%s in %s", if (is.na(comp_attr(del, "id"))) "" else
        sprintf(" '%s'", comp_attr(del, "id")), slabel)
      target <- comp_resolve(inner, comp_chain(del), ctx, dlabel)
      node <- comp_target(inst, target, ctx, dlabel)
      if (!is.na(comp_attr(del, "id"))) deleted[[comp_attr(del, "id")]] <- node
      comp_unlink(node)
    }
    for (dv in directives) {
      if (!identical(dv$submodel, sid)) next
      owner_id <- xml_value(dv$owner, "id")
      owner_meta <- xml_value(dv$owner, "metaid")
      rlabel <- sprintf("the replacement in %s of %s", element_label(xml2::xml_name(dv$owner), owner_id, 1L), slabel)
      via_deletion <- if (!dv$by) comp_attr(dv$node, "deletion") else NA_character_
      if (!is.na(via_deletion)) {
        if (!via_deletion %in% names(deleted)) {
          comp_invalid(ctx, sprintf("%s names the deletion '%s', which %s does not have", rlabel, via_deletion, slabel))
        }
        node <- deleted[[via_deletion]]
      } else {
        node <- comp_target(inst, comp_resolve(inner, comp_chain(dv$node), ctx, rlabel), ctx, rlabel)
      }
      if (is.null(node)) next
      target_id <- xml_value(node, "id")
      target_meta <- xml_value(node, "metaid")
      if (dv$by) {
        # the instance's element stands for the parent's, under its id
        if (!is.na(target_id)) id_map[[target_id]] <- if (is.na(owner_id)) paste0(prefix, target_id) else owner_id
        if (!is.na(target_meta) && !is.na(owner_meta)) meta_map[[target_meta]] <- owner_meta
        removed_owners[[length(removed_owners) + 1L]] <- dv$owner
        next
      }
      if (!is.na(target_id) && !is.na(owner_id)) {
        id_map[[target_id]] <- owner_id
        factor <- comp_attr(dv$node, "conversionFactor")
        if (!is.na(factor)) factors[[target_id]] <- factor
      }
      if (!is.na(target_meta)) meta_map[[target_meta]] <- if (is.na(owner_meta)) NA_character_ else owner_meta
      comp_unlink(node)
    }
    comp_model_conversion(inst)
    comp_rename(inst, id_map, meta_map, factors)
    comp_time_extent(inst, comp_attr(s, "timeConversionFactor"), comp_attr(s, "extentConversionFactor"))
    comp_merge(model, inst, tails)
    res$subs[[sid]] <- list(res = inner, ids = id_map, metaids = meta_map,
                            subs = stats::setNames(paste0(prefix, names(inner$subs)), names(inner$subs)))
  }
  # a parent element replaced by a submodel's element leaves
  for (o in removed_owners) comp_unlink(o)
  comp_remove(xml2::xml_find_all(model, "./comp:* | .//comp:*[not(parent::comp:*)]", ns = ns))
  res
}

# A model-wide conversion factor of an instance becomes the conversion factor
# of each of its species that has none of its own.
comp_model_conversion <- function(inst) {
  factor <- xml_value(inst, "conversionFactor")
  if (is.na(factor)) return(invisible(NULL))
  species <- xml2::xml_find_all(inst, "./*[local-name()='listOfSpecies']/*[local-name()='species'][not(@conversionFactor)]", ns = sbml_comp_xpath_ns)
  if (length(species)) xml2::xml_attr(species, "conversionFactor") <- factor
  invisible(NULL)
}

# A MathML node built from text (in the MathML namespace).
comp_mathml <- function(text) {
  xml2::xml_root(xml2::read_xml(sprintf("<apply xmlns=\"%s\">%s</apply>", mathml_ns, text)))
}

# Replaces 'node' by (node op factor), where 'factor' is the id of a parameter.
comp_wrap <- function(node, op, factor) {
  apply <- comp_mathml(sprintf("<%s/>", op))
  xml2::xml_add_child(apply, node)
  xml2::xml_add_child(apply, xml2::read_xml(sprintf("<ci xmlns=\"%s\">%s</ci>", mathml_ns, factor)))
  xml2::xml_replace(node, apply)
  invisible(NULL)
}

# The single formula of each <math> child of the nodes.
comp_math_formulas <- function(nodes) {
  unclass(xml2::xml_find_all(nodes, "./m:math/*[1]", ns = sbml_comp_xpath_ns))
}

# Gives the instance's ids, metaids and every reference to them their names
# in the parent.  'factors' are the conversion factors of replaced ids.
comp_rename <- function(inst, id_map, meta_map, factors) {
  ns <- sbml_comp_xpath_ns
  rename <- function(x) {
    hit <- !is.na(x) & x %in% names(id_map)
    x[hit] <- id_map[x[hit]]
    x
  }
  # the formulas that assign a replaced element with a conversion factor
  # give the parent's value: times the factor
  for (v in names(factors)) {
    f <- factors[[v]]
    assigning <- xml2::xml_find_all(inst, sprintf(paste0(
      ".//*[@variable='%s'][local-name()='assignmentRule' or local-name()='rateRule' or local-name()='eventAssignment']",
      " | .//*[local-name()='initialAssignment'][@symbol='%s']"), v, v), ns = sbml_comp_xpath_ns)
    for (formula in comp_math_formulas(assigning)) comp_wrap(formula, "times", f)
  }
  # <ci>: local parameters and function arguments keep their names
  scoped <- function(nodes, keep) {
    if (length(nodes) == 0L) return(invisible(NULL))
    names <- trimws(xml2::xml_text(nodes))
    hit <- names %in% names(id_map) & !names %in% keep
    wrap <- hit & names %in% names(factors)
    if (any(hit)) xml2::xml_text(nodes[hit]) <- unname(id_map[names[hit]])
    for (i in which(wrap)) comp_wrap(nodes[[i]], "divide", factors[[names[i]]])
    invisible(NULL)
  }
  with_locals <- paste0("*[local-name()='kineticLaw'][*[local-name()='listOfParameters' or ",
                        "local-name()='listOfLocalParameters']/*]")
  scoped(xml2::xml_find_all(inst, sprintf(".//m:ci[not(ancestor::m:lambda)][not(ancestor::%s)]", with_locals),
                            ns = ns), character(0))
  for (law in unclass(xml2::xml_find_all(inst, paste0(".//", with_locals), ns = sbml_comp_xpath_ns))) {
    locals <- xml2::xml_attr(xml2::xml_find_all(law, "./*[local-name()='listOfParameters' or local-name()='listOfLocalParameters']/*", ns = sbml_comp_xpath_ns), "id")
    scoped(xml2::xml_find_all(law, ".//m:ci", ns = ns), locals)
  }
  for (lambda in unclass(xml2::xml_find_all(inst, ".//m:lambda", ns = ns))) {
    arguments <- trimws(xml2::xml_text(xml2::xml_find_all(lambda, "./m:bvar/m:ci", ns = ns)))
    scoped(xml2::xml_find_all(lambda, ".//m:ci", ns = ns), arguments)
  }
  # ids and the attributes that refer to them
  for (attribute in c("compartment", "species", "variable", "symbol", "conversionFactor")) {
    nodes <- xml2::xml_find_all(inst, sprintf(".//*[@%s]", attribute), ns = sbml_comp_xpath_ns)
    if (length(nodes)) xml2::xml_attr(nodes, attribute) <- rename(xml2::xml_attr(nodes, attribute))
  }
  nodes <- xml2::xml_find_all(inst, comp_id_xpath, ns = ns)
  if (length(nodes)) xml2::xml_attr(nodes, "id") <- rename(xml2::xml_attr(nodes, "id"))
  nodes <- xml2::xml_find_all(inst, ".//*[@metaid]", ns = sbml_comp_xpath_ns)
  if (length(nodes)) {
    old <- xml2::xml_attr(nodes, "metaid")
    new <- unname(ifelse(old %in% names(meta_map), meta_map[old], old))
    kept <- !is.na(new)
    if (any(kept)) xml2::xml_attr(nodes[kept], "metaid") <- new[kept]
    # the metaid of an element replaced by one without a metaid leaves
    for (node in unclass(nodes[!kept])) xml2::xml_attr(node, "metaid") <- NULL
  }
  invisible(NULL)
}

# The kind of each csymbol (the last part of its definitionURL).
comp_csymbols <- function(inst, kind) {
  nodes <- xml2::xml_find_all(inst, ".//m:csymbol", ns = sbml_comp_xpath_ns)
  urls <- xml2::xml_attr(nodes, "definitionURL")
  unclass(nodes)[!is.na(urls) & startsWith(urls, "http://www.sbml.org/sbml/symbols/") &
                   sub("^.*/", "", urls) == kind]
}

# A submodel's time conversion factor tcf (its time times tcf is the parent's
# time) and extent conversion factor ecf applied to its instance.
comp_time_extent <- function(inst, tcf, ecf) {
  ns <- sbml_comp_xpath_ns
  laws <- xml2::xml_find_all(inst, ".//*[local-name()='reaction']/*[local-name()='kineticLaw']", ns = sbml_comp_xpath_ns)
  if (!is.na(ecf)) for (f in comp_math_formulas(laws)) comp_wrap(f, "times", ecf)
  if (is.na(tcf)) return(invisible(NULL))
  for (node in comp_csymbols(inst, "time")) comp_wrap(node, "divide", tcf)
  # the time argument of delay(x, d), the rate rateOf(x)
  for (node in comp_csymbols(inst, "delay")) {
    args <- unclass(xml2::xml_find_all(node, "./following-sibling::*", ns = sbml_comp_xpath_ns))
    if (length(args) >= 2L) comp_wrap(args[[2L]], "times", tcf)
  }
  for (node in comp_csymbols(inst, "rateOf")) comp_wrap(xml2::xml_parent(node), "times", tcf)
  for (f in comp_math_formulas(laws)) comp_wrap(f, "divide", tcf)
  rules <- xml2::xml_find_all(inst, ".//*[local-name()='listOfRules']/*[local-name()='rateRule']", ns = sbml_comp_xpath_ns)
  for (f in comp_math_formulas(rules)) comp_wrap(f, "divide", tcf)
  delays <- xml2::xml_find_all(inst, ".//*[local-name()='event']/*[local-name()='delay']", ns = sbml_comp_xpath_ns)
  for (f in comp_math_formulas(delays)) comp_wrap(f, "times", tcf)
  invisible(NULL)
}

# The elements of the instance's lists join the parent model's lists.
# 'tails' holds the last element of each list of the parent, so that each
# item is added after it (xml_add_child() would list the container's
# children at every call, and so would a search for its last child).
comp_merge <- function(model, inst, tails) {
  for (list in unclass(xml2::xml_children(inst))) {
    name <- xml2::xml_name(list)
    if (!startsWith(name, "listOf") || name == "listOfUnitDefinitions") next
    last <- tails[[name]]
    if (is.null(last)) {
      target <- xml2::xml_find_first(model, sprintf("./*[local-name()='%s']", name), ns = sbml_comp_xpath_ns)
      last <- if (!inherits(target, "xml_missing")) xml2::xml_find_first(target, "./*[last()]", ns = sbml_comp_xpath_ns)
      if (is.null(last) || inherits(last, "xml_missing")) {
        if (!is.null(last)) xml2::xml_remove(target)
        xml2::xml_add_child(model, list)
        last <- xml2::xml_find_first(model, sprintf("./*[local-name()='%s']/*[last()]", name), ns = sbml_comp_xpath_ns)
        if (!inherits(last, "xml_missing")) tails[[name]] <- last
        next
      }
    }
    for (item in unclass(xml2::xml_children(list))) last <- xml2::xml_add_sibling(last, item, .where = "after")
    tails[[name]] <- last
  }
  invisible(NULL)
}
