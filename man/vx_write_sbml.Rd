\name{vx_write_sbml}
\alias{vx_write_sbml}
\title{Write a reaction network as an SBML file}
\description{
Writes a network made by \code{\link{vx_model}} (or read by
\code{\link{vx_read_sbml}}) as SBML Level 3 Version 2, so that other SBML
tools simulate the same propensities.
}
\usage{
vx_write_sbml(model, file)
}
\arguments{
  \item{model}{a network made by \code{\link{vx_model}} or one of the shipped
    models.}
  \item{file}{the path of the file to write; an existing file is replaced.}
}
\details{
The species lie in one compartment of size 1 and have only substance units
(\code{hasOnlySubstanceUnits="true"}), so each kinetic law is the propensity
itself, in molecules.  A mass-action law is written in its combinatorial
form: the rate constant times the number of ways to choose the reactant
molecules, \code{c*A*(A-1)/2} for \code{2 A}, \code{c*A*(A-1)*(A-2)/6} for
\code{3 A}; a tool that evaluates the law as a propensity gets the
network's propensity exactly, and \code{\link{vx_read_sbml}} recognises the
form again.  A custom propensity is written as its formula (\code{hill()} and
\code{mm()} spelled out).  Parameters and initial populations given as
expressions become initial assignments; the end time goes into an annotation
of the model; a reaction whose name is no SBML identifier gets a cleaned id
and keeps its name in the \code{name} attribute and an annotation.  Species
names with a \code{.} are refused, since SBML identifiers cannot hold one.
Observables become parameters that follow assignment rules; events become
SBML events (trigger with its \code{initialValue}, persistent, values from
the trigger time), an event that ends the run carrying that in an
annotation; \code{t} in their texts is the SBML time.  Rate rules become
SBML rate rules (their parameters not constant); a species that follows a
rule and that reactions change too is refused, since SBML lets no reaction
change a species with a rate rule.  Such a model reads back with the same
events, observables and rate rules.  The document is written as text
in one pass, in time linear in the size of the model.
Expressions come back from \code{\link{vx_read_sbml}} in a canonical spelling
(\code{"0.5*exp(k)"} as \code{"exp(k)/2"}); the file is written completely
before it replaces \code{file}.
}
\value{
\code{file}, invisibly.
}
\seealso{
\code{\link{vx_read_sbml}} to read SBML files, \code{\link{vx_model}} for
the networks.
}
\examples{
if (requireNamespace("xml2", quietly = TRUE)) {
  file <- tempfile(fileext = ".xml")
  vx_write_sbml(vx_dimerisation(), file)
  cat(readLines(file, n = 12), sep = "\n")
  identical(vx_read_sbml(file), vx_dimerisation())
}
}
