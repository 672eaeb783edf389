# SBML events with delays, priorities and persistence, and the distrib
# package's random draws: reading, simulating and writing them back.

sbml_events_fixture <- function(name) test_path("fixtures", "sbml", name)

# A small Level 3 document: species given as <species> lines, then the rest.
sbml_document <- function(...) {
  file <- tempfile(fileext = ".xml")
  writeLines(c(
    "<sbml xmlns=\"http://www.sbml.org/sbml/level3/version2/core\" level=\"3\" version=\"2\"",
    " xmlns:distrib=\"http://www.sbml.org/sbml/level3/version1/distrib/version1\" distrib:required=\"true\"><model>",
    "<listOfCompartments><compartment id=\"c\" size=\"1\" constant=\"true\"/></listOfCompartments>",
    "<listOfSpecies><species id=\"A\" compartment=\"c\" initialAmount=\"10\" hasOnlySubstanceUnits=\"true\"/>",
    "</listOfSpecies><listOfParameters><parameter id=\"k\" value=\"1\"/></listOfParameters>", ...,
    "</model></sbml>"), file)
  file
}
m_math <- function(x) sprintf("<math xmlns=\"http://www.w3.org/1998/Math/MathML\">%s</math>", x)
m_draw <- function(kind, ...) {
  sprintf("<apply><csymbol encoding=\"text\" definitionURL=\"http://www.sbml.org/sbml/symbols/distrib/%s\">%s</csymbol>%s</apply>",
          kind, kind, paste0("<cn>", c(...), "</cn>", collapse = ""))
}
m_time <- "<csymbol encoding=\"text\" definitionURL=\"http://www.sbml.org/sbml/symbols/time\">t</csymbol>"
m_reaction <- function(law) {
  sprintf(paste0("<listOfReactions><reaction id=\"R\" reversible=\"false\"><listOfReactants>",
                 "<speciesReference species=\"A\" stoichiometry=\"1\"/></listOfReactants><kineticLaw>%s",
                 "</kineticLaw></reaction></listOfReactions>"), m_math(law))
}
m_event <- function(trigger, value, extra = "") {
  sprintf(paste0("<listOfEvents><event id=\"e\" useValuesFromTriggerTime=\"true\"><trigger initialValue=\"true\" ",
                 "persistent=\"true\">%s</trigger>%s<listOfEventAssignments><eventAssignment variable=\"A\">%s",
                 "</eventAssignment></listOfEventAssignments></event></listOfEvents>"),
          m_math(trigger), extra, m_math(value))
}
first_order <- sprintf("<apply><times/><ci>k</ci><ci>A</ci></apply>")
at_one <- sprintf("<apply><geq/>%s<cn>1</cn></apply>", m_time)

test_that("a delayed SBML event and simultaneous events with priorities give the hand-computed trajectory", {
  m <- vx_read_sbml(sbml_events_fixture("delayed-events.xml"))
  ev <- stats::setNames(m$events, vapply(m$events, `[[`, "", "name"))
  expect_identical(ev$late$delay, "2")
  expect_identical(c(ev$add$priority, ev$double$priority), c("1", "10"))
  # one that takes its values when it executes has no delay
  expect_identical(ev$add$delay, NA_character_)
  expect_false(ev$gone$persistent)
  # an event without a delay that takes its values at the trigger executes
  # after a delay of 0, so that events triggered with it read the same state
  expect_identical(ev$bump$delay, "0")
  runs <- list(
    direct = function(...) vx_ensemble(m, method = "direct", ...),
    tau = function(...) vx_tau_leaping(m, threads = 1, ...))
  for (run in names(runs)) {
    tr <- runs[[run]](end_time = 5, realizations = 1, intervals = 10, seed = 1, keep = "trajectories",
                      quiet = TRUE, progress = FALSE)$trajectories
    # X: Y = 3 copied at 1, stored at 3; 2*3 + 1 at 4
    expect_equal(tr$X, c(0, 0, 0, 0, 0, 0, 0, 3, 3, 7, 7), info = run)
    expect_equal(tr$Y, c(3, 3, 3, 3, 3, 100, 100, 100, 100, 100, 100), info = run)
  }
  # 'gone' is cancelled, so Z decays undisturbed: binomial, p = exp(-0.1 t)
  n <- 2000
  r <- vx_ensemble(m, end_time = 5, realizations = n, intervals = 5, seed = 2, quiet = TRUE, progress = FALSE)
  p <- exp(-0.1 * 0:5)
  expect_true(all(abs(r$means$Z - 100 * p) <= 4 * sqrt(100 * p * (1 - p) / n) + 1e-9))
})

test_that("distrib draws in initial and event assignments have their distributions' means and variances", {
  m <- vx_read_sbml(sbml_events_fixture("distrib-draws.xml"))
  expect_identical(m$species$value[1], "round(rnorm(1000, 30))")
  expect_identical(m$parameters$value, "rgamma(4, 1/0.05)")
  expect_identical(m$events[[1]]$assignments, c(Y = "round(runif(0, 1000))"))
  n <- 4000
  r <- vx_ensemble(m, end_time = 2, realizations = n, intervals = 2, seed = 11, threads = 2, quiet = TRUE,
                   progress = FALSE)
  at2 <- function(x) x[3]
  # X ~ N(1000, 30) rounded: variance 900 + 1/12
  expect_lt(abs(at2(r$means$X) - 1000), 4 * 30 / sqrt(n))
  expect_lt(abs(at2(r$variances$X) - 900), 4 * 900 * sqrt(2 / n))
  # Y ~ U(0, 1000) rounded, drawn at 1
  expect_equal(r$means$Y[2], 0)
  expect_lt(abs(at2(r$means$Y) - 500), 4 * sqrt(1e6 / 12 / n))
  expect_lt(abs(at2(r$variances$Y) - 1e6 / 12), 4 * sqrt((1e12 / 80 - (1e6 / 12)^2) / n))
  # Z(2) given k is Binomial(100, exp(-2k)); k ~ Gamma(4, scale 0.05):
  # E exp(-s k) = (1 + 0.05 s)^-4
  e1 <- 1.1^-4
  e2 <- 1.2^-4
  variance <- 100 * (e1 - e2) + 1e4 * (e2 - e1^2)
  expect_lt(abs(at2(r$means$Z) - 100 * e1), 4 * sqrt(variance / n))
  expect_lt(abs(at2(r$variances$Z) - variance), 0.25 * variance)
})

test_that("draws the language cannot give, and draws where a process would be undefined, are refused by name", {
  cases <- list(
    list(sbml_document("<listOfInitialAssignments><initialAssignment symbol=\"k\">",
                       m_math(m_draw("normal", 1, 2, 0, 5)), "</initialAssignment></listOfInitialAssignments>",
                       m_reaction(first_order)),
         "MathML 'truncated distrib normal distribution' in the initial assignment of 'k'"),
    list(sbml_document("<listOfInitialAssignments><initialAssignment symbol=\"k\">",
                       m_math(m_draw("cauchy", 1, 2)), "</initialAssignment></listOfInitialAssignments>",
                       m_reaction(first_order)),
         "MathML 'distrib cauchy distribution' in the initial assignment of 'k'"),
    list(sbml_document(m_reaction(sprintf("<apply><times/>%s<ci>A</ci></apply>", m_draw("uniform", 0, 1)))),
         "random draw in the kinetic law of reaction 'R'"),
    list(sbml_document(m_reaction(first_order),
                       m_event(sprintf("<apply><gt/>%s<cn>0.5</cn></apply>", m_draw("uniform", 0, 1)), "<cn>1</cn>")),
         "random draw in the trigger of event 'e'"),
    list(sbml_document(m_reaction(first_order),
                       m_event(at_one, "<cn>1</cn>", sprintf("<priority>%s</priority>", m_math(m_draw("exponential", 1))))),
         "random draw in the priority of event 'e'"))
  for (case in cases) {
    e <- expect_error(vx_read_sbml(case[[1L]]), class = "vx_unsupported_error")
    expect_true(grepl(case[[2L]], conditionMessage(e), fixed = TRUE), info = conditionMessage(e))
  }
  # a drawn delay is read (each triggering draws)
  m <- vx_read_sbml(sbml_document(m_reaction(first_order),
                                  m_event(at_one, "<cn>1</cn>", sprintf("<delay>%s</delay>", m_math(m_draw("exponential", 2))))))
  expect_identical(m$events[[1]]$delay, "rexp(2)")
  # another package that is required is still refused
  other <- sbml_document(m_reaction(first_order))
  writeLines(sub("distrib:required", "xmlns:fbc=\"http://www.sbml.org/sbml/level3/version1/fbc/version2\" fbc:required",
                 readLines(other), fixed = TRUE), other)
  expect_error(vx_read_sbml(other), "required package 'fbc'", fixed = TRUE, class = "vx_unsupported_error")
})

test_that("delays, priorities, persistence and draws survive a round trip through SBML", {
  m <- vx_model(c(X = "round(rnorm(50, 5))", Y = 0), c(d = "X -> 0"), rates = "k",
                parameters = c(k = "rgamma(2, 4)", u = 3),
                events = list(vx_event("t >= 1", Y = "round(runif(0, 10))", delay = "rexp(2)", name = "draw"),
                              vx_event("X < 20", Y = "Y + u", priority = "u", persistent = FALSE, delay = 1,
                                       values_from_trigger_time = FALSE, name = "low"),
                              vx_event("t >= 2", u = 7, priority = 2, name = "set")))
  file <- tempfile(fileext = ".xml")
  vx_write_sbml(m, file)
  text <- paste(readLines(file), collapse = "\n")
  expect_match(text, "xmlns:distrib=\"http://www.sbml.org/sbml/level3/version1/distrib/version1\"", fixed = TRUE)
  expect_match(text, "distrib:required=\"true\"", fixed = TRUE)
  expect_match(text, "<event id=\"low\" useValuesFromTriggerTime=\"false\">", fixed = TRUE)
  expect_match(text, "<trigger initialValue=\"true\" persistent=\"false\">", fixed = TRUE)
  back <- vx_read_sbml(file)
  fields <- c("name", "delay", "priority", "values_from_trigger_time", "persistent", "initial_value")
  keep <- function(model) lapply(model$events, function(e) c(e[fields], list(assignments = gsub(" ", "", e$assignments))))
  expect_identical(keep(back)[2:3], keep(m)[2:3])
  expect_identical(back$events[[1]]$delay, "rexp(2)")
  expect_identical(back$events[[1]]$assignments, c(Y = "floor(runif(0, 10)+0.5)"))
  expect_identical(back$parameters$value, c("rgamma(2, 4)", "3"))
  expect_identical(back$species$value[1], "floor(rnorm(50, 5)+0.5)")
  # written again, the model reads back the same
  again <- tempfile(fileext = ".xml")
  vx_write_sbml(back, again)
  expect_identical(vx_read_sbml(again)$events, back$events)
  # without draws the document does not need the package
  plain <- tempfile(fileext = ".xml")
  vx_write_sbml(vx_model(c(X = 1), c(d = "X -> 0"), rates = 1, events = list(vx_event("t >= 1", X = 2, delay = 1))), plain)
  expect_false(any(grepl("distrib", readLines(plain), fixed = TRUE)))
  beta <- vx_model(c(X = 1), c(d = "X -> 0"), rates = "k", parameters = c(k = "rbeta(2, 2)"))
  expect_error(vx_write_sbml(beta, plain), "cannot write rbeta(), which the SBML distrib package has no distribution for",
               fixed = TRUE)
})

test_that("a delay or priority without math is none", {
  for (extra in c("<delay/>", "<priority/>")) {
    e <- vx_read_sbml(sbml_document(m_event(at_one, "<cn>50</cn>", extra)))$events[[1L]]
    expect_identical(c(e$delay, e$priority), c(NA_character_, NA_character_), info = extra)
  }
})
