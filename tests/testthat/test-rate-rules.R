# Rate rules: parameters and species moved by a formula for their rate of
# change, integrated by vx_ode() and by the hybrid method.

expect_within <- function(x, y, bound) expect_lte(max(abs(x - y)), bound)

test_that("vx_ode() integrates models of rate rules alone against their closed forms", {
  times <- c(0, 0.5, 1, 2, 4)
  cases <- list(
    # a rule variable may start (and stay) below 0
    list(name = "decay", parameters = c(k = -2, a = 0.5), rules = c(k = "-a*k"),
         exact = list(k = -2 * exp(-0.5 * times))),
    list(name = "oscillator", parameters = c(x = 1, y = 0), rules = c(x = "y", y = "-x"),
         exact = list(x = cos(times), y = -sin(times))),
    list(name = "time", parameters = c(z = 1), rules = c(z = "t"), exact = list(z = 1 + times^2 / 2)),
    # a species no reaction changes, and a rule reading another rule's variable
    list(name = "species", species = c(S = 3), parameters = c(g = 1), rules = c(S = "g", g = "1"),
         exact = list(S = 3 + times + times^2 / 2, g = 1 + times)))
  for (case in cases) {
    m <- vx_model(species = case$species, reactions = character(0), parameters = case$parameters,
                  rate_rules = case$rules)
    for (stiff in c(FALSE, TRUE)) {
      out <- vx_ode(m, times = times, stiff = stiff, rtol = 1e-9, atol = 1e-9)
      for (v in names(case$exact)) {
        expect_equal(out[[v]], case$exact[[v]], tolerance = 1e-6, info = paste(case$name, v, stiff))
      }
    }
  }
})

test_that("a rule variable follows events, feeds observables and keeps a value that is not whole", {
  m <- vx_model(species = c(X = 0), reactions = c(make = "0 -> X"), rates = c(make = "k"),
                parameters = c(k = 0.25), rate_rules = c(k = "-k"),
                events = list(vx_event("t >= 1", k = "k + 5")), observables = c(twice = "2*k"))
  out <- vx_ode(m, times = c(0, 1, 2), rtol = 1e-9, atol = 1e-9)
  expect_named(out, c("time", "X", "k", "twice"))
  k1 <- 0.25 * exp(-1)
  # an output time at the event's time shows the state before it
  expect_equal(out$k, c(0.25, k1, (k1 + 5) * exp(-1)), tolerance = 1e-6)
  expect_equal(out$twice, 2 * out$k)
  # X' = k: the integral of k
  expect_equal(out$X[3], 0.25 * (1 - exp(-1)) + (k1 + 5) * (1 - exp(-1)), tolerance = 1e-6)
})

test_that("a trigger on a rule variable whose event executes later fires once and the run goes on", {
  # x crosses 1/2 at t = 1/2; the execution a second later starts z growing
  # (an event that changes nothing when it triggers once stalled the
  # integration at the crossing)
  m <- vx_model(species = NULL, reactions = character(0), parameters = c(x = 1, z = 0, k = 0),
                rate_rules = c(x = "-1", z = "k"),
                events = list(vx_event("x < 0.5", k = "1", delay = "1"),
                              vx_event("x < 0.25", name = "none", z = "z")))
  exact <- c(0, 0, 0.5, 1.5)
  expect_equal(vx_ode(m, times = 0:3, rtol = 1e-9, atol = 1e-9)$z, exact, tolerance = 1e-6)
  r <- vx_ensemble(m, end_time = 3, intervals = 3, realizations = 2, method = "hybrid", seed = 1,
                   quiet = TRUE, progress = FALSE)
  expect_equal(r$means$z, exact, tolerance = 1e-5)
})

test_that("the hybrid method samples reactions whose propensities read a continuous rule variable", {
  n <- 4000
  # X is made at rate k, k = 10 exp(-t/2), and decays at 1: X(t) is Poisson
  # with mean 20 (exp(-t/2) - exp(-t))
  inflow <- vx_model(c(X = 0), c(make = "0 -> X", die = "X -> 0"), rates = c(make = "k", die = 1),
                     parameters = c(k = 10), rate_rules = c(k = "-0.5*k"))
  r <- vx_ensemble(inflow, method = "hybrid", continuous = character(0), end_time = 2, intervals = 2,
                   realizations = n, seed = 4, quiet = TRUE, keep = c("stats", "trajectories"))
  expect_identical(r$species, c("X", "k"))
  mu <- 20 * (exp(-(0:2) / 2) - exp(-(0:2)))
  expect_within(r$means$X, mu, 4 * sqrt(max(mu) / n))
  expect_equal(r$variances$X[-1], mu[-1], tolerance = 0.1)
  expect_equal(r$means$k, 10 * exp(-(0:2) / 2), tolerance = 1e-5)
  expect_true(all(r$trajectories$X == round(r$trajectories$X)))
  # "auto" picks the hybrid method with every species discrete: the same run
  auto <- vx_ensemble(inflow, end_time = 2, intervals = 2, realizations = n, seed = 4, quiet = TRUE)
  expect_identical(auto$method, "hybrid")
  expect_identical(auto$means, r$means)

  # P is made at rate c S of a species S = 1000 exp(-t) that no reaction
  # changes: P(2) is Poisson with mean c 1000 (1 - exp(-2))
  reader <- vx_model(c(S = 1000, P = 0), c(make = "0 -> P"), propensities = c(make = "0.01*S"),
                     rate_rules = c(S = "-S"))
  r <- vx_ensemble(reader, method = "hybrid", end_time = 2, intervals = 1, realizations = n, seed = 8,
                   quiet = TRUE)
  lambda <- 10 * (1 - exp(-2))
  expect_within(r$means$P[2], lambda, 4 * sqrt(lambda / n))
  expect_equal(r$variances$P[2], lambda, tolerance = 0.1)
  expect_identical(r$settings$continuous, "S")
})

test_that("a species with a rule that reactions change too is continuous for the hybrid method", {
  # S' = 5 by its rule, S -> P at 0.1 S fires whole (P discrete):
  # E S(t) = 50 - 40 exp(-t/10) from S = 10, E P = 10 + 5 t - E S
  m <- vx_model(c(S = 10, P = 0), c(convert = "S -> P"), rates = c(convert = 0.1), rate_rules = c(S = "5"))
  n <- 2000
  for (continuous in list(NULL, character(0))) {
    r <- vx_ensemble(m, method = "hybrid", continuous = continuous, end_time = 4, intervals = 2, realizations = n,
                     seed = 2, quiet = TRUE, keep = c("stats", "trajectories"))
    s <- 50 - 40 * exp(-(0:2) * 2 / 10)
    p <- 10 + 5 * (0:2) * 2 - s
    expect_within(r$means$P, p, 4 * sqrt(max(p) / n))
    expect_equal(r$means$S + r$means$P, 10 + 5 * (0:2) * 2, tolerance = 1e-5)
    # S stays continuous below the dynamic partition's thresholds: P is
    # whole, S carries the rule's fractions
    expect_true(all(r$trajectories$P == round(r$trajectories$P)))
    expect_false(all(r$trajectories$S == round(r$trajectories$S)))
  }
})

test_that("runs that cannot move rule variables refuse the model, naming the hybrid method", {
  m <- vx_model(c(X = 5), c(die = "X -> 0"), rates = c(die = "k"), parameters = c(k = 1), rate_rules = c(k = "-k"))
  advice <- paste("use vx_ensemble(method = \"hybrid\") (with continuous = character(0) every species stays",
                  "discrete and its reactions exact) or vx_ode()")
  runs <- list(
    list(function() vx_ensemble(m, method = "direct", quiet = TRUE), "the direct method"),
    list(function() vx_ensemble(m, method = "optimized", quiet = TRUE), "the optimized direct method"),
    list(function() vx_ensemble(m, method = "constant", quiet = TRUE), "the constant-time method"),
    list(function() vx_tau_leaping(m, quiet = TRUE), "tau-leaping"),
    list(function() vx_single(m, quiet = TRUE), "vx_single()'s direct method"))
  for (run in runs) {
    e <- expect_error(run[[1L]](), class = "vx_model_error")
    expect_identical(conditionMessage(e), sprintf("rate rules move 'k' continuously, which %s cannot simulate; %s",
                                                  run[[2L]], advice))
  }
})

test_that("vx_model() checks rate rules, print() shows them and update() keeps them", {
  bad <- list(
    list(list(c(X = 1), character(0), rate_rules = c(Y = "1")),
         "a rate rule is given for 'Y', which is neither a species nor a parameter of the model"),
    list(list(c(X = 1), character(0), rate_rules = c(X = "1", X = "2")), "'X' is given two rate rules"),
    list(list(c(X = 1), character(0), rate_rules = "1"),
         "every rate rule needs the name of the species or parameter it moves"),
    list(list(c(X = 1), character(0), rate_rules = c(X = "q")), "rate rule of 'X' (\"q\")"),
    list(list(NULL, character(0), parameters = c(k = 1)), "a model needs at least one species (or a rate rule)"),
    list(list(c(X = 1), character(0), parameters = c(k = "rnorm(1, 0.1)"), rate_rules = c(k = "1")),
         "parameter 'k' follows a rate rule and is drawn per realization; give it a fixed starting value"))
  for (case in bad) {
    e <- expect_error(do.call(vx_model, case[[1L]]), class = "vx_model_error")
    expect_true(startsWith(conditionMessage(e), case[[2L]]), info = conditionMessage(e))
  }
  m <- vx_model(c(X = 1), c(make = "0 -> X"), rates = c(make = "k"), parameters = c(k = 2),
                rate_rules = c(k = "-0.5*k", X = "k"))
  shown <- capture.output(print(m))
  expect_identical(shown[2L], "1 species, 1 reaction, 1 parameter, 2 rate rules")
  expect_identical(tail(shown, 3L), c("Rate rules:", "  dk/dt = -0.5*k", "  dX/dt = k"))
  u <- update(m, parameters = c(k = 4))
  expect_identical(u$rate_rules, m$rate_rules)
  expect_equal(vx_ode(u, times = c(0, 1))$k, c(4, 4 * exp(-0.5)), tolerance = 1e-5)
})

test_that("SBML rate rules on a parameter a law reads and on a species give the known means, and survive a round trip", {
  fixture <- function(name) test_path("fixtures", "sbml", name)
  n <- 4000
  # the inflow k = 10 exp(-t/2) of X, which decays at 1: X(t) is Poisson
  # with mean 20 (exp(-t/2) - exp(-t))
  inflow <- vx_read_sbml(fixture("rate-rule-parameter.xml"))
  expect_named(inflow$rate_rules, "k")
  # the source S = 1000 exp(-t) (its concentration 500 in a compartment of
  # size 2 decays at 1) makes P at 0.01 S: P(t) is Poisson with mean
  # 10 (1 - exp(-t))
  source <- vx_read_sbml(fixture("rate-rule-species.xml"))
  expect_named(source$rate_rules, "S")
  cases <- list(list(model = inflow, column = "X", mean = function(t) 20 * (exp(-t / 2) - exp(-t)),
                     rule = "k", path = function(t) 10 * exp(-t / 2)),
                list(model = source, column = "P", mean = function(t) 10 * (1 - exp(-t)),
                     rule = "S", path = function(t) 1000 * exp(-t)))
  times <- c(0, 1, 2)
  for (case in cases) {
    r <- vx_ensemble(case$model, end_time = 2, intervals = 2, realizations = n, seed = 6, quiet = TRUE)
    mu <- case$mean(times)
    expect_within(r$means[[case$column]], mu, 4 * sqrt(max(mu) / n))
    expect_equal(r$variances[[case$column]][-1], mu[-1], tolerance = 0.1)
    expect_equal(r$means[[case$rule]], case$path(times), tolerance = 1e-5)
    ode <- vx_ode(case$model, times = times, rtol = 1e-9, atol = 1e-9)
    expect_equal(ode[[case$column]], mu, tolerance = 1e-6)
    # written and read again: the same equations
    file <- tempfile(fileext = ".xml")
    vx_write_sbml(case$model, file)
    expect_match(paste(readLines(file), collapse = "\n"), sprintf("<rateRule variable=\"%s\">", case$rule),
                 fixed = TRUE)
    again <- vx_read_sbml(file)
    expect_named(again$rate_rules, case$rule)
    expect_equal(vx_ode(again, times = times, rtol = 1e-9, atol = 1e-9), ode, tolerance = 1e-7)
  }
})

test_that("SBML models of rate rules alone import, rules on compartments are refused by name", {
  doc <- function(body) {
    file <- tempfile(fileext = ".xml")
    writeLines(c("<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
                 "<sbml xmlns=\"http://www.sbml.org/sbml/level3/version2/core\" level=\"3\" version=\"2\">",
                 "<model id=\"m\">", body, "</model></sbml>"), file)
    file
  }
  rule <- function(variable, math) {
    sprintf("<rateRule variable=\"%s\"><math xmlns=\"http://www.w3.org/1998/Math/MathML\">%s</math></rateRule>",
            variable, math)
  }
  # dz/dt = t: z = 1 + t^2 / 2
  timed <- doc(c("<listOfParameters><parameter id=\"z\" value=\"1\" constant=\"false\"/></listOfParameters>",
                 "<listOfRules>", rule("z", "<csymbol definitionURL=\"http://www.sbml.org/sbml/symbols/time\">t</csymbol>"),
                 "</listOfRules>"))
  m <- vx_read_sbml(timed)
  expect_identical(nrow(m$species), 0L)
  expect_equal(vx_ode(m, times = c(0, 2))$z, c(1, 3), tolerance = 1e-6)
  r <- vx_ensemble(m, end_time = 2, intervals = 1, realizations = 2, seed = 1, quiet = TRUE)
  expect_equal(r$means$z, c(1, 3), tolerance = 1e-5)
  grows <- doc(c("<listOfCompartments><compartment id=\"C\" size=\"1\" constant=\"false\"/></listOfCompartments>",
                 "<listOfRules>", rule("C", "<cn> 1 </cn>"), "</listOfRules>"))
  expect_equal(vx_ode(vx_read_sbml(grows), times = c(0, 2))$C, c(1, 3), tolerance = 1e-6)
})

test_that("a compartment that a rate rule grows dilutes the concentrations that laws read", {
  # V = 1 + t; the law k*S reads the concentration S = n/V, so each molecule
  # decays at rate 1/(1 + t) and survives to t with probability 1/(1 + t)
  grows <- function(species = "", events = "", rules = "") {
    file <- tempfile(fileext = ".xml")
    writeLines(c("<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
                 "<sbml xmlns=\"http://www.sbml.org/sbml/level3/version2/core\" level=\"3\" version=\"2\"><model id=\"m\">",
                 "<listOfCompartments><compartment id=\"V\" size=\"1\" spatialDimensions=\"3\" constant=\"false\"/></listOfCompartments>",
                 "<listOfSpecies><species id=\"S\" compartment=\"V\" initialConcentration=\"100\" hasOnlySubstanceUnits=\"false\"",
                 " boundaryCondition=\"false\" constant=\"false\"/>", species, "</listOfSpecies>",
                 "<listOfParameters><parameter id=\"k\" value=\"1\"/></listOfParameters>",
                 "<listOfRules><rateRule variable=\"V\"><math xmlns=\"http://www.w3.org/1998/Math/MathML\"><cn>1</cn></math></rateRule>",
                 rules, "</listOfRules>",
                 "<listOfReactions><reaction id=\"decay\" reversible=\"false\"><listOfReactants>",
                 "<speciesReference species=\"S\" stoichiometry=\"1\" constant=\"true\"/></listOfReactants><kineticLaw>",
                 "<math xmlns=\"http://www.w3.org/1998/Math/MathML\"><apply><times/><ci>k</ci><ci>S</ci></apply></math>",
                 "</kineticLaw></reaction></listOfReactions>", events, "</model></sbml>"), file)
    file
  }
  m <- vx_read_sbml(grows())
  expect_identical(unname(m$rate_rules), "1")
  out <- vx_ode(m, times = c(0, 1, 3), rtol = 1e-9, atol = 1e-9)
  expect_equal(out$V, c(1, 2, 4), tolerance = 1e-7)
  expect_equal(out$S, 100 / c(1, 2, 4), tolerance = 1e-6)
  n <- 4000
  r <- vx_ensemble(m, end_time = 3, intervals = 3, realizations = n, seed = 5, quiet = TRUE, progress = FALSE)
  p <- 1 / (1:4)
  expect_lt(max(abs(r$means$S - 100 * p) / sqrt(100 * p * (1 - p) / n + 1e-12)), 5)
  expect_lt(max(abs(r$variances$S[-1] - 100 * p[-1] * (1 - p[-1])) / (100 * p[-1] * (1 - p[-1]))), 0.15)
  # a rate rule for a concentration c' = 0.4 in it: the amount c V = 0.4 t (1 + t)
  ruled <- vx_read_sbml(grows(
    "<species id=\"R\" compartment=\"V\" initialConcentration=\"0\" boundaryCondition=\"true\" constant=\"false\"/>",
    rules = "<rateRule variable=\"R\"><math xmlns=\"http://www.w3.org/1998/Math/MathML\"><cn>0.4</cn></math></rateRule>"))
  expect_equal(vx_ode(ruled, times = c(0, 1, 3), rtol = 1e-9, atol = 1e-9)$R, 0.4 * c(0, 2, 12), tolerance = 1e-6)
  # what only a fixed concentration (not the amount) could honour is refused by name
  held <- "<species id=\"H\" compartment=\"V\" initialConcentration=\"1\" boundaryCondition=\"true\" constant=\"true\"/>"
  reset <- paste0("<listOfEvents><event id=\"e\" useValuesFromTriggerTime=\"true\"><trigger initialValue=\"true\" ",
                  "persistent=\"true\"><math xmlns=\"http://www.w3.org/1998/Math/MathML\"><apply><gt/><csymbol ",
                  "definitionURL=\"http://www.sbml.org/sbml/symbols/time\">t</csymbol><cn>1</cn></apply></math></trigger>",
                  "<listOfEventAssignments><eventAssignment variable=\"S\"><math xmlns=\"http://www.w3.org/1998/Math/MathML\">",
                  "<cn>5</cn></math></eventAssignment></listOfEventAssignments></event></listOfEvents>")
  e <- expect_error(vx_read_sbml(grows(held, reset)), class = "vx_unsupported_error")
  expect_match(conditionMessage(e), paste0("cannot simulate: rate rule for compartment 'V', where an event assigns ",
                                           "the concentration of species 'S'; rate rule for compartment 'V', where ",
                                           "species 'H' has a constant concentration"), fixed = TRUE)
})

test_that("the SBML writer refuses a species that a rule and reactions both change", {
  m <- vx_model(c(S = 10, P = 0), c(convert = "S -> P"), rates = c(convert = 0.1), rate_rules = c(S = "5"))
  expect_error(vx_write_sbml(m, tempfile(fileext = ".xml")),
               "species 'S' follows a rate rule and reactions change it, which SBML cannot express", fixed = TRUE)
})

test_that("a model of rate rules alone needs neither species nor reactions", {
  m <- vx_model(parameters = c(X = 1, k = 0.5), rate_rules = c(X = "-k*X"))
  out <- vx_ode(m, times = 0:2, rtol = 1e-10, atol = 1e-10)
  expect_equal(out$X, exp(-0.5 * 0:2), tolerance = 1e-7)
  expect_error(vx_model(), "a model needs at least one species \\(or a rate rule\\), or else events or observables",
               class = "vx_model_error")
})
