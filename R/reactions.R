# The reactions of a model, held as columns.  A network of 100 000 reactions
# as one small list per reaction costs R about 150 MB and its garbage
# collector most of the set-up time; as columns it is a few vectors:
#   name, rate, propensity   one text per reaction (rate NA where a
#                            propensity replaces it, propensity NA for mass
#                            action)
#   species                  the species names the terms refer to
#   reactant_start           n + 1 offsets (0-based) of each reaction's
#                            reactant terms in the two vectors below
#   reactant_species         1-based positions in 'species'
#   reactant_coefficient     whole coefficients
#   product_*                the same for the products
# in an object of class "vx_reactions".  For R code it behaves as the list of
# reaction records it replaces: length(), x[[i]] (one record,
# list(name, equation, rate, reactants, products) and propensity where
# there is one, built when asked for), x[i], as.list() (and so lapply() and
# vapply()), c() and x[[i]] <- record.  The native readers read the columns
# as they are (src/binding/ReactionColumns.h).

# The columns, in their order.
reaction_columns <- c("name", "rate", "propensity", "species", "reactant_start", "reactant_species",
                      "reactant_coefficient", "product_start", "product_species", "product_coefficient")

# Reactions from their terms: the names, rates and propensities (one per
# reaction), the species the terms refer to and the terms (reaction and
# species position, coefficient, whether a reactant) in any order of
# reaction; within a reaction and side the order of the terms is kept.
new_reactions <- function(name, rate, propensity, species, reaction, species_index, coefficient, reactant) {
  n <- length(name)
  side <- function(keep) {
    r <- reaction[keep]
    sp <- species_index[keep]
    co <- coefficient[keep]
    # the equations come in order of reaction already
    if (is.unsorted(r)) {
      o <- order(r, method = "radix")
      sp <- sp[o]
      co <- co[o]
    }
    list(start = c(0L, cumsum(tabulate(r, n))), species = as.integer(sp), coefficient = as.integer(co))
  }
  reactant <- as.logical(reactant)
  a <- side(reactant)
  b <- side(!reactant)
  structure(list(name = as.character(name), rate = as.character(rate), propensity = as.character(propensity),
                 species = as.character(species),
                 reactant_start = a$start, reactant_species = a$species, reactant_coefficient = a$coefficient,
                 product_start = b$start, product_species = b$species, product_coefficient = b$coefficient),
            class = "vx_reactions")
}

# The order of every reaction: the sum of its reactant coefficients.
reaction_orders <- function(x) {
  coefficient <- as.numeric(.subset2(x, "reactant_coefficient"))
  coefficient[is.na(coefficient)] <- 0
  diff(c(0, cumsum(coefficient))[.subset2(x, "reactant_start") + 1L])
}

# The terms of all reactions: list(reaction, species (position), coefficient,
# reactant), reactants first.
reaction_terms <- function(x) {
  n <- length(x)
  rs <- .subset2(x, "reactant_start")
  ps <- .subset2(x, "product_start")
  list(reaction = c(rep.int(seq_len(n), diff(rs)), rep.int(seq_len(n), diff(ps))),
       species = c(.subset2(x, "reactant_species"), .subset2(x, "product_species")),
       coefficient = c(.subset2(x, "reactant_coefficient"), .subset2(x, "product_coefficient")),
       reactant = rep(c(TRUE, FALSE), c(rs[n + 1L], ps[n + 1L])))
}

# The reactions of a model as columns: those of vx_model() as they are, a
# list of reaction records (as models built before the columns hold them, or
# as R code assembles them) converted.
as_reactions <- function(x, species = character(0)) {
  if (inherits(x, "vx_reactions")) return(x)
  reactions_from_records(x, species)
}

# One column of a model's reactions: "name", "rate" or "propensity".
reaction_column <- function(x, column) .subset2(as_reactions(x), column)

# The equations of the reactions at positions 'at', written from their
# coefficients ("2 A + B -> C", "0" for an empty side).
reaction_equations <- function(x, at = seq_along(x)) {
  reaction_call("equations", as_reactions(x), at)
}

# A native routine over the reactions at positions 'at'; columns that do not
# fit together (an object changed by hand) give an error of class
# vx_model_error.
reaction_call <- function(routine, x, at) {
  at <- as.integer(at)
  out <- switch(routine,
                records = .Call("Vexmora2R_reactionRecords", x, at, PACKAGE = "Vexmora2R"),
                equations = .Call("Vexmora2R_reactionEquations", x, at, PACKAGE = "Vexmora2R"))
  if (is.list(out) && identical(names(out), "problem")) model_abort(out$problem)
  out
}

# Reactions from a list of reaction records (each a list with name,
# reactants and products, named whole coefficients, and rate and propensity
# where there are any); the species are 'species' and then those the records
# name that it lacks.
reactions_from_records <- function(records, species = character(0)) {
  if (!is.list(records) || is.object(records)) {
    model_abort("the reactions of a model must be a list of reaction records")
  }
  text <- function(r, field) {
    v <- r[[field]]
    if (is.null(v) || length(v) != 1L || is.na(v)) return(NA_character_)
    if (is.numeric(v)) number_text(v) else as.character(v)
  }
  sides <- function(field) {
    lapply(seq_along(records), function(j) {
      v <- records[[j]][[field]] %||% integer(0)
      if (length(v) && (!is.numeric(v) || is.null(names(v)) || anyNA(names(v)) || anyNA(v) || any(v != round(v)))) {
        model_abort(sprintf("the %s of reaction %d must be whole coefficients named by species", field, j))
      }
      v
    })
  }
  ok <- vapply(records, function(r) is.list(r) && is.character(r$name) && length(r$name) == 1L, TRUE)
  if (!all(ok)) model_abort(sprintf("reaction record %d has no name", which(!ok)[1L]))
  reactants <- sides("reactants")
  products <- sides("products")
  named <- c(unlist(lapply(reactants, names)), unlist(lapply(products, names)))
  species <- c(species, setdiff(unique(named), species))
  n <- length(records)
  new_reactions(vapply(records, `[[`, "", "name"), vapply(records, text, "", "rate"),
                vapply(records, text, "", "propensity"), species,
                c(rep.int(seq_len(n), lengths(reactants)), rep.int(seq_len(n), lengths(products))),
                match(named, species),
                c(unlist(reactants, use.names = FALSE), unlist(products, use.names = FALSE)),
                rep(c(TRUE, FALSE), c(sum(lengths(reactants)), sum(lengths(products)))))
}

# The reactions at positions 'at' replaced by the records 'records'.
reactions_replace <- function(x, at, records) {
  new <- reactions_from_records(records, .subset2(x, "species"))
  old <- reaction_terms(x)
  add <- reaction_terms(new)
  keep <- !(old$reaction %in% at)
  column <- function(field) {
    v <- .subset2(x, field)
    v[at] <- .subset2(new, field)
    v
  }
  new_reactions(column("name"), column("rate"), column("propensity"), .subset2(new, "species"),
                c(old$reaction[keep], at[add$reaction]), c(old$species[keep], add$species),
                c(old$coefficient[keep], add$coefficient), c(old$reactant[keep], add$reactant))
}

# The reactions with the rate of those at positions 'at' set to 'rate'.
reactions_with_rate <- function(x, at, rate) {
  if (length(at) == 0L) return(x)
  out <- unclass(x)
  out$rate[at] <- rate
  structure(out, class = "vx_reactions")
}

# The position of one reaction, by number or by name.
reaction_position <- function(x, i) {
  n <- length(x)
  if (is.character(i) && length(i) == 1L && !is.na(i)) {
    at <- match(i, .subset2(x, "name"))
    if (!is.na(at)) return(at)
  } else if (is.numeric(i) && length(i) == 1L && !is.na(i) && i >= 1 && i < n + 1) {
    return(as.integer(i))
  }
  stop("subscript out of bounds", call. = FALSE)
}

#' @export
length.vx_reactions <- function(x) length(.subset2(x, "name"))

# unnamed, as the list of records it stands for
#' @export
names.vx_reactions <- function(x) NULL

#' @export
`[[.vx_reactions` <- function(x, i, ...) {
  reaction_call("records", x, reaction_position(x, i))[[1L]]
}

#' @export
`[.vx_reactions` <- function(x, i, ...) {
  if (missing(i)) return(x)
  n <- length(x)
  at <- seq_len(n)
  if (is.character(i)) {
    at <- match(i, .subset2(x, "name"))
  } else {
    at <- at[i]
  }
  if (anyNA(at)) stop("subscript out of bounds", call. = FALSE)
  out <- unclass(x)
  for (side in c("reactant", "product")) {
    start <- out[[paste0(side, "_start")]]
    counts <- diff(start)[at]
    terms <- sequence(counts, from = start[at] + 1L)
    out[[paste0(side, "_start")]] <- c(0L, cumsum(counts))
    out[[paste0(side, "_species")]] <- out[[paste0(side, "_species")]][terms]
    out[[paste0(side, "_coefficient")]] <- out[[paste0(side, "_coefficient")]][terms]
  }
  for (field in c("name", "rate", "propensity")) out[[field]] <- out[[field]][at]
  structure(out, class = "vx_reactions")
}

#' @export
`[[<-.vx_reactions` <- function(x, i, value) {
  at <- if (is.numeric(i) && length(i) == 1L && !is.na(i) && i == length(x) + 1) length(x) + 1L else reaction_position(x, i)
  if (is.null(value)) return(x[-at])
  if (at > length(x)) return(c(x, list(value)))
  reactions_replace(x, at, list(value))
}

#' @export
as.list.vx_reactions <- function(x, ...) {
  reaction_call("records", x, seq_along(x))
}

# Reactions and lists of reaction records joined, in order; the species of
# the first come first.
#' @export
c.vx_reactions <- function(...) {
  parts <- Filter(Negate(is.null), list(...))
  parts <- lapply(parts, function(p) if (inherits(p, "vx_reactions")) p else reactions_from_records(p))
  species <- unique(unlist(lapply(parts, .subset2, "species"), use.names = FALSE))
  terms <- lapply(parts, function(p) {
    t <- reaction_terms(p)
    t$species <- match(.subset2(p, "species"), species)[t$species]
    t
  })
  before <- cumsum(c(0L, vapply(parts, length, 0L)))
  column <- function(field) unlist(lapply(parts, .subset2, field), use.names = FALSE) %||% character(0)
  part_terms <- function(field) unlist(lapply(terms, `[[`, field), use.names = FALSE) %||% integer(0)
  new_reactions(column("name"), column("rate"), column("propensity"), species,
                unlist(lapply(seq_along(terms), function(k) terms[[k]]$reaction + before[k]), use.names = FALSE) %||%
                  integer(0),
                part_terms("species"), part_terms("coefficient"), part_terms("reactant"))
}

# shown as print() of a model shows its reactions: all of at most 20, else
# the first 10 and a count of the rest (n = Inf for all)
#' @export
print.vx_reactions <- function(x, n = NULL, ...) {
  n <- model_print_rows(n)
  cat(sprintf("%s:\n", counted(length(x), "reaction")))
  shown <- shown_rows(length(x), n)
  if (length(shown)) cat(reaction_lines(x, shown), sep = "\n")
  more_rows(length(x), shown, "reaction", "reactions")
  invisible(x)
}

# One line per reaction at positions 'at': name, equation and its rate or
# propensity, aligned.
reaction_lines <- function(x, at) {
  names <- .subset2(x, "name")[at]
  props <- .subset2(x, "propensity")[at]
  laws <- ifelse(is.na(props), paste("rate", .subset2(x, "rate")[at]), paste("propensity", props))
  sprintf("  %s  %s  %s", pad(names), pad(reaction_equations(x, at)), laws)
}
