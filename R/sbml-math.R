# Formulas of SBML models: MathML read as R calls, their evaluation and their texts.

# ---------------------------------------------------------------------------
# MathML to R calls

# MathML is converted in one pass over flat vectors: the elements of all the
# <math> trees of one kind of element in document order (so each element comes
# before its children), their local names and their numbers of child elements.
# A stack builds the formulas from the last element to the first; xml2 is
# asked for each kind of value (names, texts, attributes) in one vectorised
# call over the elements that have it, and deep formulas need no recursion.

# The formula of one <math> element (NULL for none).
mathml_formula <- function(math, what) {
  if (is.null(math)) return(NULL)
  mathml_root_formula(mathml_values(math, what)[[1L]], what)
}

# The values of the <math> elements 'maths' (an xml_nodeset or one node), as
# mathml_trees() gives them; 'what' names each in messages.  Each element is
# written out as text, and the formulas of all are read from their texts in
# one native call, far quicker than asking xml2 for each element; a formula
# that call leaves (NULL: parts it does not read, such as lambdas and
# qualifiers, or input that is wrong, which the translation here words) is
# translated element by element.
mathml_values <- function(maths, what) {
  one <- inherits(maths, "xml_node")
  if (!one && length(maths) == 0L) return(list())
  # written without indentation, which would add text the formulas do not have
  texts <- as.character(maths, options = "no_declaration")
  values <- .Call("Vexmora2R_mathmlFormulas", texts, sbml_distrib_symbols, PACKAGE = "Vexmora2R")
  for (i in which(vapply(values, is.null, TRUE))) {
    nodes <- xml2::xml_find_all(if (one) maths else maths[[i]], "descendant-or-self::*")
    values[i] <- mathml_trees(nodes, 1L, if (length(what) == 1L) what else what[i])
  }
  values
}

# The formula a <math> element holds, from the value mathml_trees() gives it.
mathml_root_formula <- function(root, what) {
  kids <- root$kids
  if (length(kids) != 1L) {
    stop(sprintf("%s: the <math> element must hold exactly one formula", what), call. = FALSE)
  }
  mathml_as_formula(kids[[1L]])
}

# mathml_root_formula() of each value of a list.
mathml_root_formulas <- function(roots, what) {
  kids <- lapply(roots, `[[`, "kids")
  bad <- which(lengths(kids) != 1L)
  # the first that holds no single formula stops, with its message
  if (length(bad) > 0L) mathml_root_formula(roots[[bad[1L]]], what[bad[1L]])
  out <- lapply(kids, `[[`, 1L)
  parts <- vapply(out, inherits, TRUE, "mathml_part")
  out[parts] <- lapply(out[parts], mathml_as_formula)
  out
}

mathml_constants <- list(true = TRUE, false = FALSE, pi = pi, exponentiale = exp(1),
                         infinity = Inf, notanumber = NaN)
mathml_unary <- c(exp = "exp", abs = "abs", floor = "floor", ceiling = "ceiling",
                  factorial = "factorial", not = "!",
                  sin = "sin", cos = "cos", tan = "tan", arcsin = "asin", arccos = "acos",
                  arctan = "atan", sinh = "sinh", cosh = "cosh", tanh = "tanh")
# MathML functions that the expression language has no name for, as formulas
# over the ones it has
mathml_derived <- list(
  arcsinh = function(x) call("log", call("+", x, call("sqrt", call("+", call("^", x, 2), 1)))),
  arccosh = function(x) call("log", call("+", x, call("sqrt", call("-", call("^", x, 2), 1)))),
  arctanh = function(x) call("*", 0.5, call("log", call("/", call("+", 1, x), call("-", 1, x)))),
  sec = function(x) call("/", 1, call("cos", x)), csc = function(x) call("/", 1, call("sin", x)),
  cot = function(x) call("/", 1, call("tan", x)), sech = function(x) call("/", 1, call("cosh", x)),
  csch = function(x) call("/", 1, call("sinh", x)), coth = function(x) call("/", 1, call("tanh", x)),
  arcsec = function(x) call("acos", call("/", 1, x)), arccsc = function(x) call("asin", call("/", 1, x)),
  arccot = function(x) call("atan", call("/", 1, x)),
  arccoth = function(x) call("*", 0.5, call("log", call("/", call("+", x, 1), call("-", x, 1)))),
  arcsech = function(x) call("log", call("/", call("+", 1, call("sqrt", call("-", 1, call("^", x, 2)))), x)),
  arccsch = function(x) call("log", call("+", call("/", 1, x), call("sqrt", call("+", call("^", call("/", 1, x), 2), 1)))))

mathml_binary <- c(divide = "/", power = "^", rem = "%%", quotient = "%/%")
mathml_folded <- c(plus = "+", times = "*", and = "&&", or = "||", xor = "!=")
mathml_relations <- c(eq = "==", neq = "!=", gt = ">", lt = "<", geq = ">=", leq = "<=")
mathml_qualifiers <- c("bvar", "degree", "logbase", "domainofapplication")
# elements that hold no other element (a <cn> with parts, <sep/>, is counted apart)
mathml_leaves <- c("ci", "csymbol", "sep", names(mathml_constants), names(mathml_unary), names(mathml_derived),
                   names(mathml_binary), names(mathml_folded), names(mathml_relations),
                   "minus", "ln", "log", "root", "implies", "min", "max")

# The values of the trees whose elements are 'nodes' (an xml_nodeset, each
# element before its children, 'roots' trees).  A <math> element's value is
# list(kids = the values of its children); 'what' names the element of each tree
# in messages (one text, or one per tree).
mathml_trees <- function(nodes, roots, what) {
  n <- length(nodes)
  if (n == 0L) return(list())
  name <- xml2::xml_name(nodes)
  # the numbers of child elements: asked of the elements that can have
  # children; if the total does not add up, some other element has children
  # too (markup inside a <ci>), and every element is asked
  cn <- which(name == "cn")
  cn_type <- if (length(cn) > 0L) xml2::xml_attr(nodes[cn], "type") else character(0)
  parted <- cn[cn_type %in% c("e-notation", "rational")]
  inner <- which(!name %in% c(mathml_leaves, "cn"))
  inner <- sort(c(inner, parted))
  counts <- integer(n)
  if (length(inner) > 0L) counts[inner] <- xml2::xml_length(nodes[inner])
  if (sum(counts) != n - roots) counts <- xml2::xml_length(nodes)
  tree_what <- function(i) {
    if (length(what) == 1L) return(what)
    what[mathml_tree_of(counts, i)]
  }

  values <- vector("list", n)
  # identifiers
  ci <- which(name == "ci")
  if (length(ci) > 0L) {
    ids <- trim_blanks(xml2::xml_text(nodes[ci]))
    bad <- which(!grepl("^[A-Za-z_][A-Za-z0-9_]*$", ids))
    if (length(bad) > 0L) {
      stop(sprintf("%s: the MathML <ci> element \"%s\" holds no identifier", tree_what(ci[bad[1L]]), ids[bad[1L]]),
           call. = FALSE)
    }
    values[ci] <- lapply(ids, as.name)
  }
  # numbers: plain ones at once, those with parts and unreadable ones by mathml_number()
  if (length(cn) > 0L) {
    texts <- trim_blanks(xml2::xml_text(nodes[cn]))
    numbers <- suppressWarnings(as.numeric(texts))
    plain <- !cn %in% parted & counts[cn] == 0L & (!is.na(numbers) | grepl("^[-+]?(NaN|nan|INF|inf|Inf)$", texts))
    values[cn[plain]] <- as.list(numbers[plain])
    for (k in which(!plain)) values[[cn[k]]] <- mathml_number(nodes[[cn[k]]], tree_what(cn[k]))
  }
  for (i in which(name == "csymbol")) values[[i]] <- mathml_csymbol(nodes[[i]])
  constant <- which(name %in% names(mathml_constants))
  values[constant] <- mathml_constants[name[constant]]
  # any other element that holds nothing stands for itself: an operator is
  # read by the <apply> it heads, elsewhere it has no meaning
  other <- which(counts == 0L & !name %in% c("ci", "cn", "csymbol", names(mathml_constants)))
  if (length(other) > 0L) {
    kinds <- unique(name[other])
    values[other] <- lapply(kinds, function(k) call(".sbml_unknown", k))[match(name[other], kinds)]
  }
  inner <- which(counts > 0L | name %in% c("math", "apply", "piecewise", "semantics", "lambda", "piece",
                                          "otherwise", mathml_qualifiers))
  is_inner <- logical(n)
  is_inner[inner] <- TRUE
  is_inner[ci] <- FALSE
  is_inner[cn] <- FALSE
  is_inner[name == "csymbol" | name %in% names(mathml_constants)] <- FALSE

  stack <- vector("list", n)
  top <- 0L
  for (i in n:1) {
    k <- counts[i]
    if (k > 0L) {
      kids <- stack[top:(top - k + 1L)]
      top <- top - k
    } else {
      kids <- list()
    }
    top <- top + 1L
    stack[top] <- if (is_inner[i]) list(mathml_value(name[i], kids, if (i < n) name[i + 1L] else "", i, tree_what))
                  else values[i]
  }
  if (top != roots) stop("the MathML elements do not form whole formulas", call. = FALSE)
  stack[top:1]
}

# Texts without blanks around them; only those that have some are trimmed.
trim_blanks <- function(x) {
  # the first and last letters, not a regular expression, which costs more per text
  blanks <- c(" ", "\t", "\n", "\r")
  blank <- which(substr(x, 1L, 1L) %in% blanks | substr(x, nchar(x), nchar(x)) %in% blanks)
  x[blank] <- trimws(x[blank])
  x
}

# The tree (1, 2, ...) that element i belongs to, from the counts of child elements.
mathml_tree_of <- function(counts, i) {
  tree <- 0L
  pending <- 0L
  for (j in seq_len(i)) {
    if (pending == 0L) tree <- tree + 1L else pending <- pending - 1L
    pending <- pending + counts[j]
  }
  tree
}

# Parts of formulas that are no formula themselves: qualifiers, pieces,
# lambdas and the children of <math>.
mathml_part <- function(part, ...) structure(list(part = part, ...), class = "mathml_part")

mathml_as_formula <- function(v) if (inherits(v, "mathml_part")) call(".sbml_unknown", v$part) else v

# The value of an element with children, from its name, the values of its
# children and the name of its first child.
mathml_value <- function(name, kids, first, i, what) {
  switch(name,
         math = mathml_part("math", kids = kids),
         semantics = if (length(kids) == 0L) call(".sbml_unknown", "semantics") else kids[[1L]],
         apply = mathml_apply(first, kids),
         piecewise = mathml_piecewise(kids),
         piece = mathml_part("piece", kids = kids),
         otherwise = mathml_part("otherwise", kids = kids),
         bvar = {
           ids <- Filter(is.name, kids)
           mathml_part("bvar", id = if (length(ids) > 0L) as.character(ids[[1L]]) else NA_character_)
         },
         degree = , logbase = , domainofapplication = {
           if (length(kids) != 1L) {
             stop(sprintf("%s: the <%s> element must hold exactly one formula", what(i), name), call. = FALSE)
           }
           mathml_part(name, value = mathml_as_formula(kids[[1L]]))
         },
         lambda = {
           bvar <- vapply(kids, function(k) inherits(k, "mathml_part") && identical(k$part, "bvar"), TRUE)
           if (sum(!bvar) != 1L) stop(sprintf("%s has no single body", what(i)), call. = FALSE)
           mathml_part("lambda", arguments = vapply(kids[bvar], `[[`, "", "id"),
                       body = mathml_as_formula(kids[!bvar][[1L]]))
         },
         call(".sbml_unknown", name))
}

# An <apply>: 'op' is the name of its first child, 'kids' the values of all its children.
mathml_apply <- function(op, kids) {
  if (length(kids) == 0L) return(call(".sbml_unknown", "empty apply"))
  head <- kids[[1L]]
  rest <- kids[-1L]
  qualifier_of <- function(k) if (inherits(k, "mathml_part") && k$part %in% mathml_qualifiers) k$part else ""
  qualifiers <- vapply(rest, qualifier_of, "")
  args <- lapply(rest[!nzchar(qualifiers)], mathml_as_formula)
  qualifier <- function(name) {
    q <- rest[qualifiers == name]
    if (length(q) == 0L) NULL else q[[1L]]$value
  }
  n <- length(args)
  fold <- function(f, args) Reduce(function(a, b) call(f, a, b), args)
  if (op %in% names(mathml_folded)) {
    f <- mathml_folded[[op]]
    if (n == 0L) {
      return(switch(op, plus = 0, times = 1, and = TRUE, or = FALSE, xor = FALSE,
                    call(".sbml_unknown", paste0(op, " without arguments"))))
    }
    if (op == "xor") args <- lapply(args, function(a) call("!=", a, 0))
    return(if (n == 1L) args[[1L]] else fold(f, args))
  }
  if (op %in% c("min", "max")) {
    if (n == 0L) return(call(".sbml_unknown", paste0(op, " without arguments")))
    return(if (n == 1L) args[[1L]] else as.call(c(list(as.name(op)), args)))
  }
  if (op %in% names(mathml_relations)) {
    if (n < 2L) return(call(".sbml_unknown", paste0(op, " with fewer than two arguments")))
    f <- mathml_relations[[op]]
    pairs <- lapply(seq_len(n - 1L), function(i) call(f, args[[i]], args[[i + 1L]]))
    return(fold("&&", pairs))
  }
  arity <- function(k) if (n != k) call(".sbml_unknown", sprintf("%s with %d arguments", op, n))
  if (op %in% names(mathml_unary)) return(arity(1L) %||% call(mathml_unary[[op]], args[[1L]]))
  if (op %in% names(mathml_derived)) return(arity(1L) %||% mathml_derived[[op]](args[[1L]]))
  if (op %in% names(mathml_binary)) return(arity(2L) %||% call(mathml_binary[[op]], args[[1L]], args[[2L]]))
  switch(op,
         minus = {
           if (n == 1L) call("-", args[[1L]])
           else arity(2L) %||% call("-", args[[1L]], args[[2L]])
         },
         ln = arity(1L) %||% call("log", args[[1L]]),
         log = {
           base <- qualifier("logbase") %||% 10
           arity(1L) %||% if (identical(base, 10)) call("log10", args[[1L]])
                           else call("/", call("log", args[[1L]]), call("log", base))
         },
         root = {
           degree <- qualifier("degree") %||% 2
           if (!is.null(arity(1L))) arity(1L)
           else if (identical(degree, 2)) call("sqrt", args[[1L]])
           else call("^", args[[1L]], call("/", 1, degree))
         },
         implies = arity(2L) %||% call("||", call("!", args[[1L]]), args[[2L]]),
         ci = as.call(c(list(head), args)),
         csymbol = {
           if (is_distrib_head(head)) sbml_distrib_draw(sub("^\\.sbml_distrib_", "", as.character(head)), args)
           else if (is.name(head)) as.call(c(list(head), args)) else call(".sbml_unknown", "csymbol applied")
         },
         call(".sbml_unknown", op))
}

is_distrib_head <- function(f) is.name(f) && startsWith(as.character(f), ".sbml_distrib_")

# A <piecewise> from the values of its children: piecewise(value1, condition1, ..., otherwise).
mathml_piecewise <- function(kids) {
  is_part <- function(k, part) inherits(k, "mathml_part") && identical(k$part, part)
  args <- list()
  for (piece in Filter(function(k) is_part(k, "piece"), kids)) {
    if (length(piece$kids) != 2L) return(call(".sbml_unknown", "piece without value and condition"))
    args <- c(args, lapply(piece$kids, mathml_as_formula))
  }
  otherwise <- Filter(function(k) is_part(k, "otherwise"), kids)
  if (length(otherwise) > 0L) {
    parts <- otherwise[[1L]]$kids
    if (length(parts) != 1L) return(call(".sbml_unknown", "otherwise without one value"))
    args <- c(args, list(mathml_as_formula(parts[[1L]])))
  }
  as.call(c(list(as.name("piecewise")), args))
}

mathml_number <- function(node, what) {
  parts <- trimws(vapply(xml2::xml_find_all(node, "./text()"), xml2::xml_text, ""))
  parts <- parts[nzchar(parts)]
  type <- xml_value(node, "type")
  if (is.na(type)) type <- "real"
  numbers <- suppressWarnings(as.numeric(parts))
  bad <- length(parts) == 0L || anyNA(numbers) && !all(grepl("^[-+]?(NaN|INF|inf|Inf)$", parts))
  need <- if (type %in% c("e-notation", "rational")) 2L else 1L
  if (bad || length(numbers) != need) {
    stop(sprintf("%s: cannot read the MathML number \"%s\"", what,
                 trimws(xml2::xml_text(node))), call. = FALSE)
  }
  switch(type,
         "e-notation" = numbers[1L] * 10^numbers[2L],
         rational = numbers[1L] / numbers[2L],
         numbers[1L])
}
mathml_csymbol <- function(node) {
  url <- xml_value(node, "definitionURL")
  if (is.na(url)) return(call(".sbml_unknown", "csymbol without definitionURL"))
  if (startsWith(url, sbml_distrib_symbols)) return(as.name(paste0(".sbml_distrib_", sub("^.*/", "", url))))
  switch(sub("^.*/", "", url),
         time = call(".sbml_time"),
         avogadro = sbml_avogadro,
         delay = as.name(".sbml_delay"),
         rateOf = as.name(".sbml_rate_of"),
         call(".sbml_unknown", paste0("csymbol ", url)))
}

# The parts of a formula, every call and symbol, visited with a stack of
# pending parts rather than by recursion, so that deep formulas do not exhaust
# R's C stack.
formula_parts <- function(e) {
  pending <- list(e)
  n <- 1L
  calls <- list()
  symbols <- list()
  while (n > 0L) {
    x <- pending[[n]]
    pending[[n]] <- NULL
    n <- n - 1L
    if (is.name(x)) {
      symbols[[length(symbols) + 1L]] <- as.character(x)
    } else if (is.call(x)) {
      calls[[length(calls) + 1L]] <- x
      parts <- as.list(x)[-1L]
      if (length(parts) > 0L) {
        pending[n + seq_along(parts)] <- parts
        n <- n + length(parts)
      }
    }
  }
  list(calls = calls, symbols = unique(unlist(symbols)))
}

# the names of the markers and heads of calls in a formula; callers look only
# for the markers, so a formula without any (found by R's own walk) gives none
formula_calls <- function(e) {
  if (!is.call(e) || !any(startsWith(all.names(e), ".sbml_"))) return(character(0))
  out <- character(0)
  for (x in formula_parts(e)$calls) {
    head <- x[[1L]]
    if (!is.name(head)) next
    own <- as.character(head)
    out <- c(out, own, if (identical(own, ".sbml_unknown")) paste0(".sbml_unknown:", x[[2L]]))
  }
  unique(out)
}

# Whether each formula of the list 'formulas' is a call in which a name (a
# head of a call or a symbol, as all.names() lists them) is one of 'names' or
# begins with 'prefix': is.call(f) && any(names %in% all.names(f)) for all
# formulas in one native pass.
formulas_naming <- function(formulas, names = character(0), prefix = "") {
  .Call("Vexmora2R_formulasNaming", as.list(formulas), as.character(names), prefix, PACKAGE = "Vexmora2R")
}

# The records of a table: for a named list of columns of equal lengths, one
# named list per row (see Vexmora2R_tableRecords).
table_records <- function(columns) .Call("Vexmora2R_tableRecords", columns, PACKAGE = "Vexmora2R")

# The symbols of all formulas of a list (no heads of calls), each once:
# unique(unlist(lapply(formulas, formula_symbols))) in one native pass.
formula_variables <- function(formulas) {
  .Call("Vexmora2R_formulaVariables", as.list(formulas), PACKAGE = "Vexmora2R")
}

formula_symbols <- function(e) {
  if (is.name(e)) return(as.character(e))
  if (!is.call(e)) return(character(0))
  all.vars(e)
}

# replaces symbols by values or formulas; heads of calls stay
substitute_symbols <- function(e, map) {
  if (length(map) == 0L) return(e)
  if (is.name(e)) {
    name <- as.character(e)
    return(if (name %in% names(map)) map[[name]] else e)
  }
  if (!is.call(e)) return(e)
  parts <- as.list(e)
  parts[-1L] <- lapply(parts[-1L], substitute_symbols, map = map)
  as.call(parts)
}

# replaces the calls of function definitions by their bodies
inline_functions <- function(e, functions, depth = 0L) {
  if (!is.call(e) || length(functions) == 0L) return(e)
  if (depth > 100L) stop("function definitions call each other without end", call. = FALSE)
  parts <- as.list(e)
  parts[-1L] <- lapply(parts[-1L], inline_functions, functions = functions, depth = depth)
  head <- if (is.name(parts[[1L]])) as.character(parts[[1L]]) else ""
  if (!head %in% names(functions)) return(as.call(parts))
  f <- functions[[head]]
  if (is.null(f$body)) stop(sprintf("function definition '%s' holds no <lambda> but is called", head), call. = FALSE)
  args <- parts[-1L]
  if (length(args) != length(f$arguments)) {
    stop(sprintf("function '%s' takes %d arguments but is called with %d",
                 head, length(f$arguments), length(args)), call. = FALSE)
  }
  body <- substitute_symbols(f$body, stats::setNames(args, f$arguments))
  inline_functions(body, functions, depth + 1L)
}


# ---------------------------------------------------------------------------
# Numbers of formulas whose symbols have values, computed by the package's
# expression compiler from the formula's text, as a simulation would compute them

evaluate_formula <- function(e, values, time = 0) {
  written <- formula_text(e)
  if (!is.null(written$problem)) stop(sprintf("it uses %s", written$problem), call. = FALSE)
  if (length(values) == 0L) values <- stats::setNames(numeric(0), character(0))
  res <- .Call("Vexmora2R_evaluateExpression", written$text, "standard", character(0), numeric(0),
               names(values), as.numeric(values), as.numeric(time), PACKAGE = "Vexmora2R")
  if (!is.null(res$error)) stop(res$error, call. = FALSE)
  res$value
}

# The functions of the expression language that formulas are written with
# (model/Expression.h offers each); formulas use the others only through what
# they are made of.
expression_function_names <- c("exp", "log", "log10", "sqrt", "abs", "floor", "ceiling", "min", "max", "pow",
                                "round", "hill", "mm", "factorial", "sin", "cos", "tan", "asin", "acos", "atan", "sinh",
                                "cosh", "tanh", "ifelse", "%%", "%/%")

# ---------------------------------------------------------------------------
# Formulas as texts

# Precedence of the operators when written: looser operators bind less.
text_precedence <- function(e) {
  if (is.numeric(e) && length(e) == 1L && !is.na(e) && e < 0) return(5L)  # a sign
  if (!is.call(e)) return(10L)
  op <- as.character(e[[1L]])
  if (op == "(" && length(e) == 2L) return(text_precedence(e[[2L]]))
  if (length(e) == 2L && op %in% c("-", "!")) return(5L)
  switch(op, `||` = 1L, `&&` = 2L, `==` = , `!=` = , `<` = , `>` = , `<=` = , `>=` = 3L,
         `+` = , `-` = 4L, `*` = , `/` = 6L, `%%` = , `%/%` = 7L, `^` = 8L,
         piecewise = 4L,  # written as a sum unless the language has ifelse
         10L)
}

# The formula with the operands of sums and products in the order that needs
# the least operand stack when evaluated from the left (both orders give the
# same number exactly): the operand that needs the deeper stack goes first, so
# that long chains need little of it.  Short formulas keep the file's order.
# list(formula, stack depth needed).
shallow_order <- function(e) {
  if (!is.call(e) || length(e) == 1L) return(list(e, 1L))
  parts <- as.list(e)
  needs <- integer(length(parts) - 1L)
  for (i in seq_along(needs)) {
    r <- shallow_order(parts[[i + 1L]])
    parts[[i + 1L]] <- r[[1L]]
    needs[i] <- r[[2L]]
  }
  op <- parts[[1L]]
  if (length(needs) == 2L && (identical(op, as.name("+")) || identical(op, as.name("*"))) &&
      needs[2L] > needs[1L] && needs[2L] > 4L) {
    parts[2:3] <- parts[3:2]
    needs <- rev(needs)
  }
  list(as.call(parts), max(needs + seq_along(needs) - 1L))
}

# Writes a formula in the package's expression language.  'native' restricts it
# to what the rate constants of mass-action reactions understand.  Returns
# list(text, problem): problem is NULL, or names the part that cannot be written.
formula_text <- function(e, native = FALSE) {
  if (is.name(e)) return(list(text = as.character(e), problem = NULL))
  problem <- NULL
  functions <- if (native) character(0) else c(expression_function_names, draw_functions)
  # R's reading of a sign: -a^b is -(a^b), but -a*b is (-a)*b; a sign in an
  # operation is parenthesised, so that no reader's rule for it matters
  walk <- function(e) {
    if (is.logical(e) && length(e) == 1L && !is.na(e)) {
      if (native) problem <<- "a truth value"
      return(if (e) "1" else "0")
    }
    if (is.numeric(e) && length(e) == 1L) {
      if (!is.finite(e)) {
        problem <<- format(e)
        return("?")
      }
      # rate constants read a sign as part of the number; parenthesised there
      # (the native writer of number texts: the same text, quicker per number)
      return(if (native && e < 0) paste0("(", number_texts(e), ")") else number_texts(e))
    }
    if (is.name(e)) return(as.character(e))
    if (!is.call(e)) {
      problem <<- "an unknown part"
      return("?")
    }
    op <- as.character(e[[1L]])
    args <- as.list(e)[-1L]
    if (op == "piecewise" && !native) {
      if (length(args) %% 2L == 0L) {
        problem <<- "a piecewise without otherwise"
        return("?")
      }
      return(walk(if ("ifelse" %in% functions) piecewise_ifelse(args) else piecewise_arithmetic(args)))
    }
    p <- text_precedence(e)
    wrap <- function(a, tighter) {
      txt <- walk(a)
      q <- text_precedence(a)
      if (native && q == 5L) q <- 10L  # signs come parenthesised already
      # comparisons inside comparisons, and signs inside other operations, are
      # parenthesised whatever their kind
      if (q < p || ((tighter || p == 3L) && q <= p) || (q == 5L && p %in% c(3L, 4L, 6L, 7L, 8L))) {
        paste0("(", txt, ")")
      } else {
        txt
      }
    }
    if (op == "(") return(walk(args[[1L]]))
    if (op == ".sbml_time" && length(args) == 0L) {
      if (native) problem <<- "the time"
      return("t")
    }
    if (op == ".sbml_unknown") {
      problem <<- sprintf("MathML '%s'", args[[1L]])
      return("?")
    }
    if (length(args) == 1L && op %in% c("-", "!")) {
      if (native) {
        if (op == "!") problem <<- "'!'"
        return(paste0("(0-", wrap(args[[1L]], TRUE), ")"))
      }
      return(paste0(op, wrap(args[[1L]], TRUE)))
    }
    infix <- c("+", "-", "*", "/", "^", "%%", "%/%", "==", "!=", "<", ">", "<=", ">=", "&&", "||")
    if (op %in% infix && length(args) == 2L) {
      if (native && !op %in% c("+", "-", "*", "/", "^", "%%")) problem <<- sprintf("'%s'", op)
      if (!native && op %in% c("%%", "%/%") && !op %in% functions) problem <<- sprintf("'%s'", op)
      symbol <- op
      # powers are parenthesised on both sides, so that no reader's associativity matters
      left <- wrap(args[[1L]], op == "^")
      right <- wrap(args[[2L]], TRUE)
      sep <- if (op %in% c("+", "-", "*", "/", "^", "%%", "%/%")) "" else " "
      if (native) sep <- ""
      return(paste0(left, sep, symbol, sep, right))
    }
    known <- if (native) c("exp", "min", "max") else functions
    if (!op %in% known) {
      problem <<- sprintf("'%s'", sub("^\\.sbml_", "", op))
      return("?")
    }
    if (native && op %in% c("min", "max") && length(args) > 2L) {
      return(walk(Reduce(function(a, b) call(op, a, b), args)))
    }
    paste0(op, "(", paste(vapply(args, walk, ""), collapse = ", "), ")")
  }
  txt <- walk(shallow_order(e)[[1L]])
  list(text = if (is.null(problem)) txt else NULL, problem = problem)
}

# piecewise(v1, c1, v2, c2, ..., otherwise) as c1*v1 + (1-c1)*(c2*v2 + ...),
# conditions being 1 or 0 in propensities
piecewise_arithmetic <- function(args) {
  n <- length(args)
  result <- args[[n]]
  for (i in rev(seq_len((n - 1L) %/% 2L))) {
    value <- args[[2L * i - 1L]]
    condition <- args[[2L * i]]
    result <- call("+", call("*", condition, value), call("*", call("-", 1, condition), result))
  }
  result
}

# the same as ifelse(c1, v1, ifelse(c2, v2, ... otherwise))
piecewise_ifelse <- function(args) {
  n <- length(args)
  result <- args[[n]]
  for (i in rev(seq_len((n - 1L) %/% 2L))) result <- call("ifelse", args[[2L * i]], args[[2L * i - 1L]], result)
  result
}

# ---------------------------------------------------------------------------
# Kinetic laws that are plain products

# The reaction records of the reactions whose law is a product of numbers
# and names of species, parameters and compartments (k*A, c*k*A*B, k*A*A, k),
# NULL for every other reaction, which takes sbml_reaction()'s whole path.
# For such a law that path finds the mass-action reaction this finds, with
# the same operations on the same numbers; here it is found with a few
# operations per reaction, which matters for models of many thousands.  Laws
# of such reactions are taken as they are (local parameters put in as
# numbers, as that path puts them in): no variables of rules or rate rules,
# no function calls, at most three molecules,
# compartments with sizes, and references to declared species only.
#
# 'laws' are the laws of the reactions p$reactions[which_reactions] with
# their local parameters put in (sbml_bulk_laws()), 'usable' whether each
# may be taken here at all; the records are named 'record_names'.  With
# 'sign' -1 the laws are those of the reverse reactions of reversible laws
# (sbml_reversible_reactions()): the net change is that of the reaction
# turned round.
sbml_plain_reactions <- function(p, info, values, unit, ruled, laws, usable,
                                 which_reactions = seq_along(p$reactions), sign = 1,
                                 record_names = vapply(p$reactions[which_reactions], `[[`, "", "name")) {
  reactions <- p$reactions[which_reactions]
  n <- length(reactions)
  out <- vector("list", n)
  if (n == 0L) return(out)
  f <- .Call("Vexmora2R_productFactors", laws, PACKAGE = "Vexmora2R")
  take <- f$product & usable
  # (a model of other laws only is done here)
  if (!any(take)) return(out)
  # reactions that cannot be taken here are dropped from every table below
  drop <- function(which_reactions) take[which_reactions] <<- FALSE
  owner <- f$owner
  name <- f$name
  named <- !is.na(name)
  kind <- rep("number", length(owner))
  kind[named] <- kind_of(p, name[named])
  drop(owner[named & (is.na(kind) | !kind %in% c("species", "parameter", "compartment") |
                        name %in% names(p$rules_expanded) | name %in% p$rate_ruled)])
  # compartments stand for their sizes
  number <- f$number
  size_at <- which(kind %in% "compartment")
  number[size_at] <- values[name[size_at]]
  drop(owner[size_at][is.na(number[size_at])])

  # modifiers (but the variables of rules) must be species
  modifiers <- lapply(reactions, `[[`, "modifiers")
  m_owner <- rep.int(seq_len(n), lengths(modifiers))
  m_name <- unlist(modifiers, use.names = FALSE)
  if (length(m_name) > 0L) drop(m_owner[!m_name %in% ruled & !kind_of(p, m_name) %in% "species"])

  # the stoichiometries of declared species, each species once per side
  side <- function(part) {
    refs <- reference_side(reactions, part, p)
    drop(refs$bad)
    refs
  }
  reactants <- side("reactants")
  products <- side("products")

  # the molecules of each species the law multiplies, in the order it names them
  at <- which(kind %in% "species")
  key <- paste(owner[at], name[at], sep = "\r")
  first <- !duplicated(key)
  l_owner <- owner[at][first]
  l_species <- name[at][first]
  l_order <- tabulate(match(key, key[first]), sum(first))
  total <- tabulate(rep.int(l_owner, l_order), n)
  drop(which(total > 3L))

  species_ids <- unique(c(l_species, reactants$species, products$species))
  species_info <- lapply(species_ids, function(s) info[[s]])
  fixed <- stats::setNames(vapply(species_info, function(x) isTRUE(x$fixed), TRUE), species_ids)
  # a size that is a formula (a compartment that rules move) is the general
  # path's to read
  size <- stats::setNames(vapply(species_info, function(x) {
    if (is.null(x) || !is.numeric(x$size) || length(x$size) != 1L) NA_real_ else x$size
  }, 0), species_ids)
  drop(l_owner[is.na(size[l_species])])

  # the number: the numbers of the law in their order, the molecules per
  # unit, then for each species m! / size^m, as the general path computes it
  value <- rep(1, n)
  position <- sequence(tabulate(owner, n))
  numeric_at <- which(kind %in% c("number", "compartment"))
  for (k in sort(unique(position[numeric_at]))) {
    sel <- numeric_at[position[numeric_at] == k]
    value[owner[sel]] <- value[owner[sel]] * number[sel]^1
  }
  value <- value * unit
  drop(which(!is.finite(value) | value < 0))
  rank <- sequence(tabulate(l_owner, n))
  for (k in sort(unique(rank))) {
    sel <- which(rank == k)
    o <- l_owner[sel]
    value[o] <- value[o] * factorial(l_order[sel])
    value[o] <- value[o] / size[l_species[sel]]^l_order[sel]
  }

  # the net change: products minus reactants over the species that are not held
  involved_owner <- c(reactants$owner, products$owner)
  involved_species <- c(reactants$species, products$species)
  involved_key <- paste(involved_owner, involved_species, sep = "\r")
  once <- !duplicated(involved_key)
  changing <- once & fixed[involved_species] %in% FALSE
  net_owner <- involved_owner[changing]
  net_species <- involved_species[changing]
  net_key <- involved_key[changing]
  net <- numeric(length(net_key))
  hit <- match(paste(products$owner, products$species, sep = "\r"), net_key)
  net[hit[!is.na(hit)]] <- net[hit[!is.na(hit)]] + products$value[!is.na(hit)]
  hit <- match(paste(reactants$owner, reactants$species, sep = "\r"), net_key)
  net[hit[!is.na(hit)]] <- net[hit[!is.na(hit)]] - reactants$value[!is.na(hit)]
  net <- sign * net
  moving <- net != 0
  drop(setdiff(seq_len(n), net_owner[moving]))
  net_owner <- net_owner[moving]
  net_species <- net_species[moving]
  net <- net[moving]

  # the right side: the law's species with the net change added, then the
  # species the law does not name
  l_key <- paste(l_owner, l_species, sep = "\r")
  r_value <- as.numeric(l_order)
  hit <- match(paste(net_owner, net_species, sep = "\r"), l_key)
  r_value[hit[!is.na(hit)]] <- r_value[hit[!is.na(hit)]] + net[!is.na(hit)]
  extra <- is.na(hit)
  rhs_owner <- c(l_owner, net_owner[extra])
  rhs_species <- c(l_species, net_species[extra])
  rhs_value <- c(r_value, net[extra])
  drop(rhs_owner[rhs_value < 0])

  chosen <- which(take)
  if (length(chosen) == 0L) return(out)
  side_texts <- function(o, species, coefficient) equation_sides(o, species, coefficient, take)
  # the right side keeps the law's species first: the order of c() above, by reaction
  rhs_order <- order(rhs_owner, method = "radix")
  equations <- paste(side_texts(l_owner, l_species, l_order),
                     "->", side_texts(rhs_owner[rhs_order], rhs_species[rhs_order], rhs_value[rhs_order]))
  parameter_at <- which(kind %in% "parameter")
  consts <- split(name[parameter_at], factor(owner[parameter_at], levels = seq_len(n)))
  # a rate that is one parameter is its name; the others are written one by one
  single <- chosen[value[chosen] == 1 & lengths(consts)[chosen] == 1L]
  if (length(single) > 0L) {
    records <- table_records(list(name = record_names[single], equation = equations[single],
                                  rate = unlist(consts[single], use.names = FALSE),
                                  propensity = vector("list", length(single))))
    out[single] <- lapply(records, list)
  }
  # a rate that is a number alone (no parameter among the factors) is its text
  numbers <- setdiff(chosen[lengths(consts)[chosen] == 0L], single)
  if (length(numbers) > 0L) {
    records <- table_records(list(name = record_names[numbers], equation = equations[numbers],
                                  rate = number_texts(value[numbers]), propensity = vector("list", length(numbers))))
    out[numbers] <- lapply(records, list)
  }
  for (i in setdiff(chosen, c(single, numbers))) {
    rate <- mass_action_rate_text(value[i], lapply(consts[[i]], function(x) list(e = as.name(x), power = 1)),
                                  p, values)
    if (is.null(rate)) next
    out[[i]] <- list(list(name = record_names[[i]], equation = equations[i], rate = rate, propensity = NULL))
  }
  out
}

# number_text() of each number of a vector
number_texts <- function(x) {
  txt <- trimws(formatC(x, digits = 15, format = "g"))
  exact <- as.numeric(txt) == x
  txt[!exact] <- sprintf("%.17g", x[!exact])
  txt
}

# The species references of one side ('part', "reactants" or "products") of
# all reactions, those of stoichiometry 0 left out: list(owner, species,
# value) by reaction, and 'bad', the reactions that refer to a name that is
# no declared species, have a stoichiometry that is no finite number or name
# a species twice on the side (each of which the general path reads).
reference_side <- function(reactions, part, p) {
  n <- length(reactions)
  refs <- lapply(reactions, `[[`, part)
  r_owner <- rep.int(seq_len(n), lengths(refs))
  refs <- unlist(refs, recursive = FALSE)
  species <- tryCatch(vapply(refs, `[[`, "", "species"),
                      error = function(e) vapply(refs, function(r) as.character(r$species)[1L], ""))
  stoichiometry <- reference_numbers(refs)
  bad <- r_owner[is.na(species) | !kind_of(p, species) %in% "species" | !is.finite(stoichiometry)]
  keep <- stoichiometry != 0 & !is.na(stoichiometry)
  r_owner <- r_owner[keep]
  species <- species[keep]
  stoichiometry <- stoichiometry[keep]
  # (only reactions with more than one reference on the side can name a species twice)
  several <- which(tabulate(r_owner, n)[r_owner] > 1L)
  bad <- c(bad, r_owner[several][duplicated(paste(r_owner[several], species[several], sep = "\r"))])
  list(owner = r_owner, species = species, value = stoichiometry, bad = bad)
}

# The texts of one side of the equations of n reactions, as format_side()
# writes them: the terms (o, species, coefficient), in their order by
# reaction, of the reactions 'take' marks; "0" for a side without terms.
equation_sides <- function(o, species, coefficient, take) {
  n <- length(take)
  keep <- take[o] & coefficient != 0
  o <- o[keep]
  coefficient <- as.integer(round(coefficient[keep]))
  terms <- ifelse(coefficient == 1L, species[keep], paste(coefficient, species[keep]))
  texts <- rep("0", n)
  # a side of one term is that term; the others are joined in their order
  single <- tabulate(o, n)[o] == 1L
  texts[o[single]] <- terms[single]
  if (!all(single)) {
    grouped <- split(terms[!single], factor(o[!single], levels = unique(o[!single])))
    texts[as.integer(names(grouped))] <- vapply(grouped, paste, "", collapse = " + ")
  }
  texts
}

# ---------------------------------------------------------------------------
# Kinetic laws that are custom propensities

# The reaction records of the reactions p$reactions[which_reactions] whose
# law is certainly a custom propensity (no mass-action law and no difference
# of two, see Vexmora2R_customPropensities), NULL for every other reaction,
# which takes sbml_reaction()'s whole path.  That path gives such a reaction
# the same record: its equation over the species that are not held, its law
# written as a propensity in molecules.  Taken here are reactions whose
# local parameters all have values (put into the laws of 'bulk', see
# sbml_bulk_laws()), whose references and modifiers are declared species
# (each once per side, with finite stoichiometries) and which change some
# population; their laws read no variable of a rule and call no function
# definition.
sbml_custom_reactions <- function(p, info, values, unit, ruled, which_reactions, bulk) {
  out <- vector("list", length(which_reactions))
  if (length(which_reactions) == 0L) return(out)
  reactions <- p$reactions[which_reactions]
  n <- length(reactions)
  take <- bulk$usable[which_reactions]
  drop <- function(which_reactions) take[which_reactions] <<- FALSE

  symbols <- bulk_symbols(p, info, values)
  texts <- .Call("Vexmora2R_customPropensities", bulk$laws[which_reactions], symbols$ids, symbols$code,
                 symbols$size, as.character(names(p$functions)), c(expression_function_names, draw_functions),
                 as.numeric(unit), PACKAGE = "Vexmora2R")
  drop(which(is.na(texts)))
  if (!any(take)) return(out)

  modifiers <- lapply(reactions, `[[`, "modifiers")
  m_owner <- rep.int(seq_len(n), lengths(modifiers))
  m_name <- unlist(modifiers, use.names = FALSE)
  if (length(m_name) > 0L) drop(m_owner[!m_name %in% ruled & !kind_of(p, m_name) %in% "species"])
  reactants <- reference_side(reactions, "reactants", p)
  products <- reference_side(reactions, "products", p)
  drop(c(reactants$bad, products$bad))
  # coefficients beyond the integers are the general path's to refuse
  drop(c(reactants$owner[abs(reactants$value) >= 1e9], products$owner[abs(products$value) >= 1e9]))

  # the species that are not held, and the net change of each
  held <- function(species) {
    each <- unique(species)
    vapply(each, function(s) isTRUE(info[[s]]$fixed), TRUE, USE.NAMES = FALSE)[match(species, each)]
  }
  r_changing <- !held(reactants$species)
  p_changing <- !held(products$species)
  # (reaction, species) as one number
  named <- unique(c(reactants$species, products$species))
  r_key <- reactants$owner * length(named) + match(reactants$species, named)
  p_key <- products$owner * length(named) + match(products$species, named)
  opposite <- products$value[match(r_key, p_key)]
  r_net <- ifelse(is.na(opposite), 0, opposite) - reactants$value
  p_only <- !p_key %in% r_key
  moving <- c(reactants$owner[r_changing & r_net != 0], products$owner[p_changing & p_only])
  drop(setdiff(seq_len(n), moving))
  chosen <- which(take)
  if (length(chosen) == 0L) return(out)

  equations <- paste(equation_sides(reactants$owner[r_changing], reactants$species[r_changing],
                                    reactants$value[r_changing], take),
                     "->", equation_sides(products$owner[p_changing], products$species[p_changing],
                                          products$value[p_changing], take))
  records <- table_records(list(name = vapply(reactions[chosen], `[[`, "", "name"), equation = equations[chosen],
                                rate = vector("list", length(chosen)), propensity = texts[chosen]))
  out[chosen] <- lapply(records, list)
  out
}

# The names laws may read, by kind (code 1 species, 2 parameter, 3
# compartment, 0 the variables of rules and names of no such kind), with the
# molecules per unit of species and the sizes of compartments (NA where
# there is none, or it is a formula), as the native bulk routines take them.
bulk_symbols <- function(p, info, values) {
  ids <- ls(p$kinds, all.names = TRUE, sorted = FALSE)
  kinds <- kind_of(p, ids)
  code <- match(kinds, c("species", "parameter", "compartment"), nomatch = 0L)
  size <- rep(NA_real_, length(ids))
  at <- which(code == 1L)
  size[at] <- vapply(ids[at], function(s) {
    x <- info[[s]]$size
    if (is.numeric(x) && length(x) == 1L) as.numeric(x) else NA_real_
  }, 0, USE.NAMES = FALSE)
  at <- which(code == 3L)
  size[at] <- values[ids[at]]
  code[ids %in% names(p$rules_expanded)] <- 0L
  list(ids = ids, code = code, size = as.numeric(size))
}

# The kinetic laws of all reactions with their local parameters put in as
# numbers, as sbml_reaction() reads them (list(laws, usable)); 'usable' is
# FALSE for a reaction whose local parameters lack a value or an id, which
# only that path reads.
sbml_bulk_laws <- function(reactions) {
  laws <- lapply(reactions, `[[`, "law")
  locals <- lapply(reactions, `[[`, "locals")
  usable <- rep(TRUE, length(reactions))
  at <- which(lengths(locals) > 0L)
  if (length(at) == 0L) return(list(laws = laws, usable = usable))
  usable[at] <- vapply(locals[at], function(x) is.double(x) && !is.null(names(x)), TRUE)
  at <- at[usable[at]]
  v <- unlist(locals[at])
  ids <- names(v)
  bad <- !is.finite(v) | is.na(ids) | !nzchar(ids)
  usable[rep.int(at, lengths(locals[at]))[bad]] <- FALSE
  at <- at[usable[at]]
  if (length(at) > 0L) laws[at] <- .Call("Vexmora2R_putLocals", laws[at], locals[at], PACKAGE = "Vexmora2R")
  list(laws = laws, usable = usable)
}

# ---------------------------------------------------------------------------
# Reversible mass-action laws

# The reaction records of the reactions p$reactions[which_reactions] whose
# law is a difference of two mass-action laws (kf*A - kr*B, c*(kf*A - kr*B),
# kf*A + -1*kr*B), a pair for each (its forward and its reverse reaction,
# named as sbml_reaction() names them), NULL for every other reaction, which
# takes sbml_reaction()'s whole path.  The law must certainly be no
# mass-action law as a whole; its two terms, as difference_terms() finds
# them (both found by Vexmora2R_differenceLaws), are read by sbml_plain_reactions(), the
# reverse one with the net change turned round, and the reaction is taken
# when both are plain mass-action laws.  'taken_names' are the ids and
# names the fresh names of the records must not be.
sbml_reversible_reactions <- function(p, info, values, unit, ruled, which_reactions, bulk, taken_names) {
  out <- vector("list", length(which_reactions))
  if (length(which_reactions) == 0L) return(out)
  # (a compartment of negative size would be a sign of the law once put in)
  sizes <- unlist(values[names(p$compartments)], use.names = FALSE)
  if (any(sizes < 0, na.rm = TRUE)) return(out)
  symbols <- bulk_symbols(p, info, values)
  laws <- bulk$laws[which_reactions]
  terms <- .Call("Vexmora2R_differenceLaws", laws, symbols$ids, symbols$code, symbols$size,
                 as.character(names(p$functions)), PACKAGE = "Vexmora2R")
  at <- which(!vapply(terms, is.null, TRUE) & bulk$usable[which_reactions])
  if (length(at) == 0L) return(out)
  terms <- terms[at]
  base <- vapply(p$reactions[which_reactions[at]], `[[`, "", "name")
  fresh <- function(suffix) {
    candidate <- paste0(base, suffix)
    while (any(clash <- candidate %in% taken_names)) candidate[clash] <- paste0(candidate[clash], "_")
    candidate
  }
  side <- function(k, sign, suffix) {
    sbml_plain_reactions(p, info, values, unit, ruled, lapply(terms, `[[`, k), rep(TRUE, length(at)),
                         which_reactions[at], sign, fresh(suffix))
  }
  forward <- side(1L, 1, "_forward")
  reverse <- side(2L, -1, "_reverse")
  both <- which(!vapply(forward, is.null, TRUE) & !vapply(reverse, is.null, TRUE))
  out[at[both]] <- Map(c, forward[both], reverse[both])
  out
}
