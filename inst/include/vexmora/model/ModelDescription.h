// A reaction network as plain data, the way a host hands it to the core:
// parameters, species and reactions in the host's order.  Expressions
// (parameter values, initial populations, rates) are texts the model
// evaluates; species are named by their identifiers.  Species index s is the
// position of the species in `species`, reaction index j the position of the
// reaction in `reactions`.
#ifndef VEXMORA_MODEL_MODELDESCRIPTION_H
#define VEXMORA_MODEL_MODELDESCRIPTION_H

#include <string>
#include <vector>

#include "vexmora/platform/Console.h"

namespace vexmora {

struct ParameterDescription {
    std::string id;
    std::string expression;
};

struct SpeciesDescription {
    std::string id;
    std::string initialPopulation;
};

// one reactant or product: a species and its (positive) coefficient
struct SpeciesReferenceDescription {
    std::string speciesId;
    int coefficient;
};

struct ReactionDescription {
    std::string id;
    std::string rate;
    std::vector<SpeciesReferenceDescription> reactants;
    std::vector<SpeciesReferenceDescription> products;
};

struct ModelDescription {
    std::vector<ParameterDescription> parameters;
    std::vector<SpeciesDescription> species;
    std::vector<ReactionDescription> reactions;
    // When computed (see evaluateModelValues in model/ModelExpressions.h),
    // the rates and initial populations, one per reaction and per species: a
    // model then uses them instead of evaluating the texts.
    bool valuesComputed = false;
    std::vector<double> rateValues;
    std::vector<double> populationValues;
};

// A mass-action reaction consumes at most three molecules; a reaction of
// higher order ends the run.  Readers call this as soon as a reaction's
// reactants are known, the model again for every reaction it is given.
inline void checkReactionOrder(const ReactionDescription& reaction) {
    long long order = 0;
    for (const SpeciesReferenceDescription& reactant : reaction.reactants) order += reactant.coefficient;
    if (order > 3) {
        console() << "ERROR: reaction order >3 for mass-action model\n";
        fatal(ErrorKind::model, FATAL_TERMINATING, {reaction.id});
    }
}

// Product coefficients count the molecules made: a negative one would drive
// populations below zero without any propensity noticing.  (A reactant
// coefficient below 1 is refused with the propensities.)
inline void checkCoefficients(const ReactionDescription& reaction) {
    for (const SpeciesReferenceDescription& product : reaction.products) {
        if (product.coefficient < 0) {
            console() << "Vexmora ERROR (Input::recordReactionsList): coefficient " << product.coefficient
                      << " of product " << product.speciesId << " in reaction " << reaction.id << " is negative\n";
            fatal(ErrorKind::model, FATAL_TERMINATING, {reaction.id});
        }
    }
}

}  // namespace vexmora

#endif
