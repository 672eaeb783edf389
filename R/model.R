# Reaction-network models: building them from R values, checking them, showing
# them, and converting them to the list layout the native simulator reads.

species_pattern <- "^[A-Za-z_][A-Za-z0-9_.]*$"
parameter_pattern <- "^[A-Za-z_][A-Za-z0-9_]*$"
# Column names that the result data frames use besides the species.
reserved_species <- c("time", "realization")

vx_model <- function(species, reactions, rates = NULL, parameters = NULL,
                     name = NULL, end_time = NULL) {
  if (!is.null(name)) name <- check_string(name, "name")
  if (!is.null(end_time)) {
    end_time <- check_number(end_time, "end_time")
    if (end_time <= 0) stop("'end_time' must be greater than 0", call. = FALSE)
  }

  sp <- named_values(species, "species", "initial population of species")
  if (nrow(sp) == 0L) stop("a model needs at least one species", call. = FALSE)
  bad <- !grepl(species_pattern, sp$name)
  if (any(bad)) {
    stop(sprintf("species name '%s' is not valid: species names consist of letters, digits, '_' and '.' and begin with a letter or '_'",
                 sp$name[bad][1L]), call. = FALSE)
  }
  if (any(sp$name %in% reserved_species)) {
    stop(sprintf("species name '%s' is reserved for a column of the results",
                 sp$name[sp$name %in% reserved_species][1L]), call. = FALSE)
  }
  check_unique(sp$name, "species '%s' is declared twice")

  pa <- named_values(parameters, "parameters", "value of parameter")
  bad <- !grepl(parameter_pattern, pa$name)
  if (any(bad)) {
    stop(sprintf("parameter name '%s' is not valid: parameter names consist of letters, digits and '_' and begin with a letter or '_'",
                 pa$name[bad][1L]), call. = FALSE)
  }
  check_unique(pa$name, "parameter '%s' is declared twice")
  both <- intersect(sp$name, pa$name)
  if (length(both) > 0L) {
    stop(sprintf("'%s' names both a species and a parameter", both[1L]), call. = FALSE)
  }

  rx <- reaction_table(reactions, rates)
  records <- vector("list", nrow(rx))
  for (i in seq_len(nrow(rx))) {
    records[[i]] <- reaction_record(rx$name[i], rx$equation[i], rx$rate[i], sp$name)
  }

  structure(list(name = name %||% NA_character_,
                 species = sp,
                 parameters = pa,
                 reactions = records,
                 end_time = end_time %||% NA_real_),
            class = "vx_model")
}

# Species or parameters given as a named vector or a named list of single
# numbers or expression texts; the result holds the texts the native side reads.
named_values <- function(x, argument, what) {
  empty <- data.frame(name = character(0), value = character(0), stringsAsFactors = FALSE)
  if (is.null(x) || length(x) == 0L) return(empty)
  if (is.data.frame(x) || !(is.list(x) || is.numeric(x) || is.character(x)) || is.object(x)) {
    stop(sprintf("'%s' must be a named vector or a named list of numbers or expression texts", argument),
         call. = FALSE)
  }
  nm <- names(x)
  if (is.null(nm) || anyNA(nm) || any(!nzchar(nm))) {
    stop(sprintf("every element of '%s' needs a name", argument), call. = FALSE)
  }
  is_species <- identical(argument, "species")
  values <- character(length(x))
  for (i in seq_along(x)) {
    values[i] <- value_text(x[[i]], sprintf("%s '%s'", what, nm[i]), whole = is_species)
  }
  data.frame(name = nm, value = values, stringsAsFactors = FALSE)
}

# One population, parameter value or rate: a number (checked here) or an
# expression text (checked by the native evaluator).
value_text <- function(v, what, whole = FALSE) {
  if (is.character(v) && length(v) == 1L && !is.na(v)) {
    v <- trimws(v)
    if (!nzchar(v)) stop(sprintf("%s is an empty text", what), call. = FALSE)
    if (grepl("[\t\r\n]", v)) stop(sprintf("%s contains a tab or a line break", what), call. = FALSE)
    return(v)
  }
  if (!is.numeric(v) || length(v) != 1L || is.object(v)) {
    stop(sprintf("%s must be a single number or expression text", what), call. = FALSE)
  }
  if (is.na(v) || !is.finite(v)) stop(sprintf("%s is not finite (%s)", what, format(v)), call. = FALSE)
  if (whole && v < 0) stop(sprintf("%s is negative (%s)", what, number_text(v)), call. = FALSE)
  if (whole && v != round(v)) {
    stop(sprintf("%s is not a whole number (%s)", what, number_text(v)), call. = FALSE)
  }
  number_text(as.numeric(v))
}

check_unique <- function(x, message) {
  dup <- duplicated(x)
  if (any(dup)) stop(sprintf(message, x[dup][1L]), call. = FALSE)
}

# Reactions given either as a character vector of equations (names optional)
# with a matching vector or list of rates, or as a data frame with the columns
# 'equation' and 'rate' (and optionally 'name').
reaction_table <- function(reactions, rates) {
  if (is.data.frame(reactions)) {
    if (!is.null(rates)) {
      stop("'rates' must be NULL when 'reactions' is a data frame with a 'rate' column", call. = FALSE)
    }
    if (!all(c("equation", "rate") %in% names(reactions))) {
      stop("a data frame of reactions needs the columns 'equation' and 'rate'", call. = FALSE)
    }
    equations <- reactions$equation
    if (is.factor(equations)) equations <- as.character(equations)
    rates <- reactions$rate
    if (is.factor(rates)) rates <- as.character(rates)
    given <- if ("name" %in% names(reactions)) as.character(reactions$name) else NULL
  } else {
    if (!is.character(reactions) || is.object(reactions)) {
      stop("'reactions' must be a character vector of equations such as \"2 S1 -> S2\", or a data frame with the columns 'equation' and 'rate'",
           call. = FALSE)
    }
    equations <- unname(reactions)
    given <- names(reactions)
    if (is.null(rates)) stop("'rates' must give one rate for every reaction", call. = FALSE)
  }
  if (!is.character(equations)) stop("the equations of the reactions must be character strings", call. = FALSE)
  n <- length(equations)
  if (!(is.numeric(rates) || is.character(rates) || is.list(rates)) || is.object(rates)) {
    stop("'rates' must be a vector or list of numbers or expression texts", call. = FALSE)
  }
  if (length(rates) != n) {
    stop(sprintf("%d reactions but %d rates", n, length(rates)), call. = FALSE)
  }
  if (is.null(given)) given <- rep("", n)
  given[is.na(given)] <- ""
  given <- trimws(given)
  names_out <- given
  for (i in which(!nzchar(given))) {
    candidate <- paste0("R", i)
    k <- 1L
    while (candidate %in% c(given, names_out[seq_len(i - 1L)])) {
      k <- k + 1L
      candidate <- paste0("R", i, "_", k)
    }
    names_out[i] <- candidate
  }
  bad <- grepl("[\t\r\n]", names_out)
  if (any(bad)) stop(sprintf("reaction name '%s' contains a tab or a line break", names_out[bad][1L]), call. = FALSE)
  check_unique(names_out, "reaction name '%s' is used twice")
  rate_list <- if (is.list(rates)) rates else as.list(rates)
  data.frame(name = names_out, equation = equations,
             rate = I(rate_list), stringsAsFactors = FALSE)
}

reaction_record <- function(name, equation, rate, species) {
  label <- sprintf("reaction '%s'", name)
  if (is.na(equation)) stop(sprintf("%s: the equation is missing", label), call. = FALSE)
  label <- sprintf("reaction '%s' (\"%s\")", name, equation)
  parsed <- tryCatch(parse_equation(equation),
                     error = function(e) stop(sprintf("%s: %s", label, conditionMessage(e)), call. = FALSE))
  unknown <- setdiff(c(names(parsed$reactants), names(parsed$products)), species)
  if (length(unknown) > 0L) {
    stop(sprintf("%s: species '%s' is not declared", label, unknown[1L]), call. = FALSE)
  }
  order <- sum(parsed$reactants)
  if (order > 3) {
    stop(sprintf("%s: the reaction has order %d; mass-action reactions of order above 3 are not supported",
                 label, order), call. = FALSE)
  }
  rate_text <- value_text(rate[[1L]], sprintf("rate of %s", label))
  if (is.numeric(rate[[1L]]) && rate[[1L]] < 0) {
    stop(sprintf("rate of %s is negative (%s)", label, rate_text), call. = FALSE)
  }
  list(name = name,
       equation = format_equation(parsed$reactants, parsed$products),
       rate = rate_text,
       reactants = parsed$reactants,
       products = parsed$products)
}

# Parses "2 S1 + S2 -> S3" into named integer vectors of reactant and product
# coefficients, in the order the species first appear.  "0" or an empty text
# stands for an empty side.  Repeated species on one side are added up.
parse_equation <- function(text) {
  if (!is.character(text) || length(text) != 1L || is.na(text)) {
    stop("an equation must be a single character string", call. = FALSE)
  }
  if (grepl("<-", text, fixed = TRUE)) {
    stop("malformed equation: reversible reactions must be written as two reactions with '->'",
         call. = FALSE)
  }
  arrows <- gregexpr("->", text, fixed = TRUE)[[1L]]
  if (arrows[1L] == -1L || length(arrows) != 1L) {
    stop("malformed equation: it must contain exactly one '->'", call. = FALSE)
  }
  left <- substr(text, 1L, arrows[1L] - 1L)
  right <- substr(text, arrows[1L] + 2L, nchar(text))
  reactants <- parse_side(left)
  products <- parse_side(right)
  if (length(reactants) == 0L && length(products) == 0L) {
    stop("malformed equation: there is no species on either side", call. = FALSE)
  }
  list(reactants = reactants, products = products)
}

parse_side <- function(side) {
  side <- trimws(side)
  out <- integer(0)
  if (!nzchar(side) || side == "0") return(out)
  terms <- trimws(strsplit(side, "+", fixed = TRUE)[[1L]])
  if (grepl("\\+\\s*$", side)) terms <- c(terms, "")
  term_pattern <- "^([-+]?(?:[0-9]+\\.?[0-9]*|\\.[0-9]+)(?:[eE][-+]?[0-9]+)?)?\\s*([A-Za-z_][A-Za-z0-9_.]*)$"
  for (term in terms) {
    if (!nzchar(term)) stop("malformed equation: a '+' has no species on one side", call. = FALSE)
    if (term == "0") {
      stop("malformed equation: '0' stands for an empty side and cannot be combined with species",
           call. = FALSE)
    }
    m <- regmatches(term, regexec(term_pattern, term, perl = TRUE))[[1L]]
    if (length(m) == 0L) stop(sprintf("malformed equation: cannot read the term '%s'", term), call. = FALSE)
    species <- m[3L]
    coefficient <- if (nzchar(m[2L])) as.numeric(m[2L]) else 1
    if (coefficient < 0) {
      stop(sprintf("the coefficient %s of %s is negative", m[2L], species), call. = FALSE)
    }
    if (coefficient != round(coefficient)) {
      stop(sprintf("the coefficient %s of %s is not a whole number", m[2L], species), call. = FALSE)
    }
    if (coefficient == 0) {
      stop(sprintf("the coefficient %s of %s is zero; leave the species out instead", m[2L], species),
           call. = FALSE)
    }
    if (coefficient > .Machine$integer.max) {
      stop(sprintf("the coefficient %s of %s is too large", m[2L], species), call. = FALSE)
    }
    if (species %in% names(out)) {
      total <- as.numeric(out[[species]]) + coefficient
      if (total > .Machine$integer.max) {
        stop(sprintf("the coefficients of %s add up to more than %d", species, .Machine$integer.max),
             call. = FALSE)
      }
      out[[species]] <- as.integer(total)
    } else {
      out[[species]] <- as.integer(coefficient)
    }
  }
  out
}

format_side <- function(coefficients) {
  if (length(coefficients) == 0L) return("0")
  terms <- ifelse(coefficients == 1L, names(coefficients), paste(coefficients, names(coefficients)))
  paste(terms, collapse = " + ")
}

format_equation <- function(reactants, products) {
  paste(format_side(reactants), "->", format_side(products))
}

# The model as the native simulator reads it: list(parameters, species,
# reactions), each read by position.
host_model_list <- function(model) {
  references <- function(coefficients) {
    lapply(seq_along(coefficients), function(j) list(names(coefficients)[j], coefficients[[j]]))
  }
  list(parameters = lapply(seq_len(nrow(model$parameters)), function(i) {
         c(model$parameters$name[i], model$parameters$value[i])
       }),
       species = lapply(seq_len(nrow(model$species)), function(i) {
         c(model$species$name[i], model$species$value[i])
       }),
       reactions = lapply(model$reactions, function(r) {
         list(r$name, r$rate, references(r$reactants), references(r$products))
       }))
}

model_species <- function(model) model$species$name

print.vx_model <- function(x, ...) {
  title <- if (is.na(x$name)) "Vexmora2R reaction network" else sprintf("Vexmora2R reaction network: %s", x$name)
  cat(title, "\n", sep = "")
  cat(sprintf("%d species, %d reactions, %d parameters\n",
              nrow(x$species), length(x$reactions), nrow(x$parameters)))
  cat("\nSpecies (initial population):\n")
  print_pairs(x$species$name, x$species$value)
  if (nrow(x$parameters) > 0L) {
    cat("\nParameters:\n")
    print_pairs(x$parameters$name, x$parameters$value)
  }
  cat("\nReactions:\n")
  if (length(x$reactions) == 0L) {
    cat("  (none)\n")
  } else {
    names <- vapply(x$reactions, `[[`, "", "name")
    equations <- vapply(x$reactions, `[[`, "", "equation")
    rates <- vapply(x$reactions, `[[`, "", "rate")
    lines <- sprintf("  %s  %s  rate %s", pad(names), pad(equations), rates)
    cat(lines, sep = "\n")
  }
  invisible(x)
}

pad <- function(x) formatC(x, width = -max(nchar(x)))

print_pairs <- function(names, values) {
  cat(sprintf("  %s = %s", pad(names), values), sep = "\n")
}
