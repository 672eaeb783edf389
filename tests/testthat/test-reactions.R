# The reactions of a model held as columns: their layout, their behaviour as
# the list of reaction records, old models of records and broken columns.

fixture <- function() {
  vx_model(c(A = 10, B = 0, C = 1),
           c(conv = "A -> B", dimer = "2 B -> A + C", src = "0 -> C", cat = "C -> 0"),
           rates = c(conv = "k", dimer = 0.5, src = 2), propensities = c(cat = "C/(1+C)"), parameters = c(k = 1))
}

fixture_records <- list(
  list(name = "conv", equation = "A -> B", rate = "k", reactants = c(A = 1L), products = c(B = 1L)),
  list(name = "dimer", equation = "2 B -> A + C", rate = "0.5", reactants = c(B = 2L), products = c(A = 1L, C = 1L)),
  list(name = "src", equation = "0 -> C", rate = "2", reactants = integer(0), products = c(C = 1L)),
  list(name = "cat", equation = "C -> 0", rate = NA_character_, reactants = c(C = 1L), products = integer(0),
       propensity = "C/(1+C)"))

test_that("the reactions are columns: names, texts and the terms of each side by offsets", {
  x <- fixture()$reactions
  expect_s3_class(x, "vx_reactions")
  expect_identical(unclass(x), list(
    name = c("conv", "dimer", "src", "cat"), rate = c("k", "0.5", "2", NA), propensity = c(NA, NA, NA, "C/(1+C)"),
    species = c("A", "B", "C"),
    reactant_start = c(0L, 1L, 2L, 2L, 3L), reactant_species = c(1L, 2L, 3L), reactant_coefficient = c(1L, 2L, 1L),
    product_start = c(0L, 1L, 3L, 4L, 4L), product_species = c(2L, 1L, 3L, 3L), product_coefficient = rep(1L, 4L)))
})

test_that("the columns behave as the list of reaction records", {
  x <- fixture()$reactions
  l <- fixture_records
  expect_identical(as.list(x), l)
  expect_length(x, 4L)
  expect_null(names(x))
  expect_identical(seq_along(x), 1:4)
  expect_identical(lapply(seq_along(x), function(i) x[[i]]), l)
  expect_identical(x[["dimer"]], l[[2]])
  expect_identical(vapply(x, `[[`, "", "equation"), vapply(l, `[[`, "", "equation"))
  extra <- list(name = "loss", equation = "D -> 0", rate = "1", reactants = c(D = 1L), products = integer(0))
  set_rate <- function(r) {
    r[[2]]$rate <- "3*k"
    r
  }
  set_first <- function(r) {
    r[[1]] <- extra
    r
  }
  drop_second <- function(r) {
    r[[2]] <- NULL
    r
  }
  append <- function(r) {
    r[[5]] <- extra
    r
  }
  # each operation on the columns and on the list, by the same code
  cases <- list(
    subset = function(r) r[c(3, 1)], negative = function(r) r[-2], logical = function(r) r[c(TRUE, FALSE)],
    none = function(r) r[integer(0)], reversed = rev, joined = function(r) c(r[4], r[1:2]),
    with_record = function(r) c(r, list(extra)), set_rate = set_rate, set_first = set_first,
    drop_second = drop_second, append = append)
  for (name in names(cases)) {
    got <- cases[[name]](x)
    expect_s3_class(got, "vx_reactions")
    expect_identical(as.list(got), cases[[name]](l), info = name)
  }
  expect_identical(x[c("cat", "conv")], x[c(4, 1)])
  expect_identical(capture.output(print(x, n = 2)),
                   c("4 reactions:", "  conv   A -> B        rate k", "  dimer  2 B -> A + C  rate 0.5",
                     "  # ... 2 more reactions (print(x, n = Inf) shows all)"))
  expect_identical(capture.output(print(x))[5], "  cat    C -> 0        propensity C/(1+C)")
  for (bad in list(quote(x[[5]]), quote(x[[0]]), quote(x[["none"]]), quote(x[5]))) {
    expect_error(eval(bad), "subscript out of bounds", fixed = TRUE, info = deparse(bad))
  }
  bad_record <- x
  expect_error(bad_record[[1]]$reactants <- c(A = 1.5), "the reactants of reaction 1 must be whole coefficients",
               class = "vx_model_error")
})

test_that("a model of reaction records (as models were kept before) runs as its columns, also after saving", {
  m <- fixture()
  old <- m
  old$reactions <- as.list(m$reactions)
  expect_identical(host_model_list(old), host_model_list(m))
  run <- function(model) vx_ensemble(model, end_time = 2, realizations = 20, threads = 1, seed = 4, quiet = TRUE)
  expect_identical(run(old)$means, run(m)$means)
  expect_identical(capture.output(print(old)), capture.output(print(m)))
  file <- tempfile(fileext = ".rds")
  on.exit(unlink(file))
  saveRDS(m, file)
  back <- readRDS(file)
  expect_identical(back, m)
  expect_identical(run(back)$means, run(m)$means)
})

test_that("a model holds its species names once and gives its reactions with them, also when its species change", {
  m <- fixture()
  held <- .subset2(m, "reactions")
  expect_null(.subset2(held, "species"))
  expect_identical(names(unclass(held)), reaction_columns)
  # read by $ and [[ (partly matched as lists are) the reactions name the
  # model's species
  for (x in list(m$reactions, m[["reactions"]], m$reac, m[["reac", exact = FALSE]], m[c("name", "reactions")]$reactions,
                 m[]$reactions, lapply(m, identity)$reactions)) {
    expect_identical(.subset2(x, "species"), m$species$name)
    expect_identical(as.list(x), fixture_records)
  }
  # a model saved with the names in its reactions (as built before) reads the same
  before <- unclass(m)
  before$reactions <- m$reactions
  before <- structure(before, class = "vx_model")
  expect_identical(before$reactions, m$reactions)
  expect_identical(host_model_list(before), host_model_list(m))
  # assigning other species, in another order, leaves the reactions naming
  # the species they named
  for (assign in c("dollar", "brackets")) {
    changed <- m
    species <- data.frame(name = c("C", "A", "B"), value = c("1", "10", "0"))
    if (assign == "dollar") changed$species <- species else changed[["species"]] <- species
    expect_identical(as.list(changed$reactions), fixture_records, info = assign)
    expect_identical(changed$species, species, info = assign)
  }
  # elements other than the reactions are plain
  expect_identical(m$parameters, .subset2(m, "parameters"))
  m$name <- "renamed"
  expect_identical(m$name, "renamed")
  expect_identical(as.list(m$reactions), fixture_records)
})

test_that("columns that do not fit together are refused by name, by the native reader and the records", {
  broken <- function(change) {
    m <- fixture()
    x <- unclass(m$reactions)
    x <- change(x)
    m$reactions <- structure(x, class = "vx_reactions")
    m
  }
  cases <- list(
    list(function(x) {
      x$reactant_species[1] <- 7L
      x
    }, "a reactant refers to a species that is not among the reactions' species"),
    list(function(x) {
      x$product_start <- c(0L, 3L, 1L, 4L, 4L)
      x
    }, "the product offsets decrease"),
    list(function(x) {
      x$reactant_start[5] <- 2L
      x
    }, "the reactant offsets do not cover the terms"),
    list(function(x) {
      x$rate <- x$rate[1:2]
      x
    }, "the rates are not one text per reaction"))
  for (case in cases) {
    m <- broken(case[[1]])
    expect_error(vx_ensemble(m, end_time = 1, realizations = 2, threads = 1, quiet = TRUE), case[[2]], fixed = TRUE,
                 class = "vx_model_error")
    expect_error(as.list(m$reactions), case[[2]], fixed = TRUE, class = "vx_model_error")
  }
})
