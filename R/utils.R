# Small helpers shared by the model builder, the run functions and the readers.

`%||%` <- function(a, b) if (is.null(a)) b else a

# Writes a number as a text that reads back to the same double, both for R and
# for the native expression evaluator (which understands 1e+05 and 1e-05).
number_text <- function(x) {
  txt <- trimws(formatC(x, digits = 15, format = "g"))
  if (as.numeric(txt) != x) txt <- sprintf("%.17g", x)
  txt
}

# The same for the small metadata file: NA stays NA.
dcf_number <- function(x) {
  if (is.null(x) || length(x) != 1L || is.na(x)) return("NA")
  number_text(as.numeric(x))
}

# Argument checks.  A refused argument raises an error of 'class' (see
# conditions.R): a setting of a run unless the caller says otherwise.

# An argument must be one finite number.
check_number <- function(x, name, class = "vx_settings_error") {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || !is.finite(x)) {
    vx_abort(sprintf("'%s' must be a single finite number", name), class)
  }
  as.numeric(x)
}

# An argument must be one whole number in [lower, upper] (the native side keeps
# counts in C int).
check_count <- function(x, name, lower = 0, upper = .Machine$integer.max, class = "vx_settings_error") {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || !is.finite(x) || x != round(x)) {
    vx_abort(sprintf("'%s' must be a single whole number", name), class)
  }
  if (x < lower) {
    vx_abort(sprintf("'%s' must be at least %s, not %s", name, number_text(lower), number_text(x)), class)
  }
  if (x > upper) {
    vx_abort(sprintf("'%s' must be at most %s, not %s", name, number_text(upper), number_text(x)), class)
  }
  as.integer(x)
}

check_flag <- function(x, name, class = "vx_settings_error") {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    vx_abort(sprintf("'%s' must be TRUE or FALSE", name), class)
  }
  x
}

check_string <- function(x, name, class = "vx_settings_error") {
  if (!is.character(x) || length(x) != 1L || is.na(x) || !nzchar(x)) {
    vx_abort(sprintf("'%s' must be a single non-empty character string", name), class)
  }
  x
}

# Seeds are handed to the native code as unsigned 32-bit integers.
max_seed <- 4294967295

# Without a seed, one is drawn from R's generator, so that set.seed() makes a
# run repeatable.  Two 16-bit halves cover the whole unsigned 32-bit range.
resolve_seed <- function(seed) {
  if (is.null(seed)) {
    halves <- sample.int(65536L, 2L, replace = TRUE) - 1
    return(halves[1L] * 65536 + halves[2L])
  }
  if (!is.numeric(seed) || length(seed) != 1L || is.na(seed) || !is.finite(seed) ||
      seed != round(seed) || seed < 0 || seed > max_seed) {
    settings_abort("'seed' must be NULL or a single whole number between 0 and 4294967295")
  }
  as.numeric(seed)
}

# Distinct colours that stay readable on white: the Okabe-Ito colours without
# yellow, then an HCL palette for larger sets.
vx_colours <- function(n) {
  base <- c("#0072B2", "#D55E00", "#009E73", "#CC79A7", "#E69F00", "#56B4E9", "#000000", "#999999")
  if (n <= length(base)) base[seq_len(n)] else grDevices::hcl.colors(n, "Dark 3")
}
