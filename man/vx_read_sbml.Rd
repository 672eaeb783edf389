\name{vx_read_sbml}
\alias{vx_read_sbml}
\title{Read a reaction network from an SBML file}
\description{
Reads a model in the Systems Biology Markup Language (SBML), Level 2 (Versions
1 to 5) or Level 3 (Versions 1 and 2) core, into a network made by
\code{\link{vx_model}}, ready to run.  Reactions whose kinetic law is mass
action become mass-action reactions with the matching stochastic rate
constant; other laws become custom propensities.  Needs the package
\pkg{xml2}.
}
\usage{
vx_read_sbml(file, molecules_per_unit = 1)
}
\arguments{
  \item{file}{the path of an SBML file.}
  \item{molecules_per_unit}{the number of molecules in one unit of
    substance of the file: 1 when its amounts already count molecules,
    \eqn{6.02214076 \times 10^{23}}{6.02214076e23} for amounts in moles (with
    compartment sizes in the volume unit of its concentrations).}
}
\details{
\subsection{What is read}{
Compartments with their sizes; species with an initial amount, or an initial
concentration, which is multiplied by the size of the species' compartment;
global parameters; function definitions (inlined wherever they are called);
initial assignments; reactions with their reactants, products, modifiers and
kinetic law, and its local parameters, which shadow global names as SBML says.
Species become species of the network in the order of the file, global
parameters become its parameters, and reactions keep their ids as names.  The
model's \code{name} (or else its \code{id}) names the network.  Amounts are
numbers of molecules times \code{molecules_per_unit}; unit definitions are
not read.  Initial amounts that
are not whole numbers are rounded, with one warning naming each species.
Initial assignments are evaluated; a parameter whose assignment the rate
constants can read (numbers, parameters, \code{+ - * / ^},
\code{exp}, \code{min}, \code{max}) keeps it as its expression.
}
\subsection{Kinetic laws}{
A kinetic law gives the rate of its reaction in substance per time.  In it a
species stands for its amount when it has only substance units
(\code{hasOnlySubstanceUnits}, or a compartment without dimensions) and for
its concentration otherwise, that is its amount divided by its compartment's
size \eqn{V}; compartment ids stand for their sizes.  The propensity is the
law's value with the amounts counted in molecules (with
\code{molecules_per_unit} \eqn{u}: \eqn{u} times the law's value at the
amounts divided by \eqn{u}).  So a law
\eqn{k [A] [B] V} in a compartment of size \eqn{V} is the propensity
\eqn{(k/V) a b}, and \eqn{k [A] V} is \eqn{k a}.

A law that is a constant times a product over species of \eqn{a^m}
(\code{k*A*A}, \code{k*A^2}) or of \eqn{a(a-1)\cdots(a-m+1)}, with or without
the division by \eqn{m!} (\code{k*A*(A-1)/2}), with three molecules at most,
becomes a mass-action reaction: \eqn{a^m} is read as \eqn{a(a-1)\cdots(a-m+1)}
(the number of ordered choices of \eqn{m} molecules), so its stochastic rate
constant is \eqn{c = m!\,k}, and \code{k*A*(A-1)/2} gives \eqn{c = k}.  With
concentrations each factor of a species also divides by its compartment's
size: \code{k*A*A*V} for \code{2 A -> B} gives \eqn{c = 2k/V}.  The rate
constant is written over the model's parameters where it can be
(\code{"2*k"}, \code{"k/2"}), otherwise as its value.  A species that the law
multiplies but that the reaction does not consume, such as an enzyme among
the modifiers, becomes a catalyst on both sides (\code{"E + S -> E + P"}).  A
law that is the difference of two mass-action terms, the forward one over the
reactants and the backward one over the products (\code{kf*A - kr*B}),
becomes two reactions, named after the id with \code{_forward} and
\code{_reverse}.  Every other law becomes the custom propensity of its
reaction, with each species that stands for a concentration replaced by its
amount divided by the compartment size.  \code{print()} shows which: a
mass-action reaction with its rate, a custom one with its propensity.

MathML is translated with \code{plus}, \code{minus}, \code{times},
\code{divide}, \code{power}, \code{exp}, \code{ln}, \code{log} (base 10 or
\code{logbase}), \code{root}, \code{abs}, \code{floor}, \code{ceiling},
\code{min}, \code{max}, comparisons, \code{and}, \code{or}, \code{not},
\code{piecewise} and the simulation time, which propensities call
\code{t}.  A \code{piecewise} becomes arithmetic over its conditions (1 when
true, 0 when false): \code{c1*v1 + (1 - c1)*(...)}, so every branch is
evaluated and a branch that is not finite where it is not chosen makes the
propensity non-finite.  A law using another function (\code{sin},
\code{factorial}, \dots) is refused with the function named.
}
\subsection{Boundary and constant species}{
Species with \code{boundaryCondition} or \code{constant} set stay species of
the network, so they appear in the results and may appear in laws, but
their population never changes: in a mass-action reaction they stand on both
sides (\code{"S -> S + X"}), elsewhere they are left out of the equation.  A
reaction that changes no population is left out with a warning.
}
\subsection{Assignment rules}{
The variable of an assignment rule, a parameter or a species that no
reaction consumes or produces, becomes an observable of the model: a column
after the species in the results, a species counted in molecules and a
parameter in the file's units.  Kinetic laws and events that read the
variable read the rule's formula instead (a law may thereby stay mass action,
as \code{kb} with the rule \code{kb = 2*k}, or become a custom propensity).
Rules that read other rules' variables are resolved in turn; rules that
depend on each other in a cycle are refused, as are rules for species that
a reaction consumes or produces and rules for compartments.
}
\subsection{Rate rules}{
A rate rule for a parameter or a species becomes a rate rule of the model
(\code{rate_rules} in \code{\link{vx_model}}): its formula is read as a
kinetic law is, over species in molecules, and a species' own rule is scaled
from its amount or concentration in the file's units to molecules.  The
variable starts at its value unrounded and is continuous, so such a model
runs with \code{\link{vx_ode}} and the hybrid method of
\code{\link{vx_ensemble}} (which \code{method = "auto"} picks); a
parameter with a rule is a column of the results after the species.  A model
with rate rules may have no species.  Rate rules for compartments and for
anything but species and parameters are refused by name.
}
\subsection{Events}{
Each event becomes an event of the model (see \code{\link{vx_event}}), named
by its id (\code{event1}, \dots for events without one).  Its trigger and
assignments are read as kinetic laws are: a species stands for its amount or
its concentration in the file's units, a compartment for its size, the
variable of an assignment rule for the rule's formula, function definitions
are inlined, and the simulation time is \code{t}.  The value assigned to a
species is converted to molecules (times \code{molecules_per_unit}, and a
concentration also times its compartment's size); it must come out as a whole
number of at least 0 when the event fires, or the run stops with an error
naming the event.  Parameters may be assigned too.  All assignments of an
event are evaluated at the moment it fires and then stored.  Events that
fire at the same moment fire in the order of the file, each seeing the state
left by those before it.

The trigger's \code{initialValue} becomes the event's \code{initial_value}
(Level 2 triggers count as \code{initialValue="true"}).  Without delays an
event fires at the moment its trigger becomes true, so
\code{useValuesFromTriggerTime} changes nothing; \code{persistent} is
accepted either way but not used (a non-persistent event whose trigger an
earlier event at the same moment makes false still fires).
Events with a delay or a priority are refused, as are events without a
trigger and assignments to a compartment or to the variable of an assignment
rule; an event that assigns nothing is left out with a warning.
}
\subsection{What is refused}{
Elements the simulator cannot honour are refused in one error that lists each
by its id: rate rules for compartments, algebraic rules, assignment rules that cannot hold (see
above), events with a delay or a priority, delays in formulas, fast
reactions, stoichiometries that are not whole numbers or are given by
formulas, conversion factors that are no constant parameter (constant ones
multiply the stoichiometries of their species), required Level 3 packages, reactions without a
kinetic law and the time in a law, rule or event of a model that calls a
species or parameter \code{t}.  Nothing is silently
dropped.  Constraints, units, notes and annotations are ignored.
The refusal is an error of class \code{vx_unsupported_error} (a
\code{vx_model_error}, see \code{\link{vx_conditions}}); a model that is
not valid SBML (an id declared twice, a parameter without a value, a
\code{<ci>} that names nothing) is a \code{vx_model_error}, and a missing
or unreadable file a \code{vx_file_error}.  Internal entities that would
expand to more than ten million characters and elements nested deeper than
the XML reader's limit of 256 are refused before anything is read.
Stoichiometries of species references that an initial assignment gives are
taken from it.  Formulas are translated into the package's expression
language (\code{piecewise} as \code{ifelse} where the language has it), and
the constant values the import needs are computed by the package's
expression compiler.
}
}
\value{
An object of class \code{"vx_model"}, as \code{\link{vx_model}} makes it.
A model written by \code{\link{vx_write_sbml}} reads back as the model it was
written from, including its end time, but without its events and
observables, which are not written.
}
\seealso{
\code{\link{vx_write_sbml}} to write a network as SBML,
\code{\link{vx_model}} for the networks it returns,
\code{\link{vx_ensemble}} and \code{\link{vx_single}} to run them.
}
\examples{
if (requireNamespace("xml2", quietly = TRUE)) {
  # a birth-death process, written as SBML Level 3 by hand
  file <- tempfile(fileext = ".xml")
  writeLines(c(
    '<sbml xmlns="http://www.sbml.org/sbml/level3/version2/core" level="3" version="2">',
    ' <model id="birth_death">',
    '  <listOfCompartments><compartment id="cell" size="1" constant="true"/></listOfCompartments>',
    '  <listOfSpecies><species id="X" compartment="cell" initialAmount="0"',
    '    hasOnlySubstanceUnits="true" boundaryCondition="false" constant="false"/></listOfSpecies>',
    '  <listOfParameters><parameter id="b" value="10" constant="true"/>',
    '    <parameter id="d" value="1" constant="true"/></listOfParameters>',
    '  <listOfReactions>',
    '   <reaction id="birth" reversible="false">',
    '    <listOfProducts>',
    '     <speciesReference species="X" stoichiometry="1" constant="true"/>',
    '    </listOfProducts>',
    '    <kineticLaw><math xmlns="http://www.w3.org/1998/Math/MathML">',
    '     <ci>b</ci></math></kineticLaw>',
    '   </reaction>',
    '   <reaction id="death" reversible="false">',
    '    <listOfReactants>',
    '     <speciesReference species="X" stoichiometry="1" constant="true"/>',
    '    </listOfReactants>',
    '    <kineticLaw><math xmlns="http://www.w3.org/1998/Math/MathML">',
    '     <apply><times/><ci>d</ci><ci>X</ci></apply></math></kineticLaw>',
    '   </reaction>',
    '  </listOfReactions>',
    ' </model>',
    '</sbml>'), file)
  model <- vx_read_sbml(file)
  print(model)

  result <- vx_ensemble(model, end_time = 5, realizations = 100, quiet = TRUE)
  tail(result$means, 1)
}
}
