// The species labels of a description, and the products of a model that the
// two kinds of model name differently: the mass-action models name some by
// the stoichiometry they give, the rate-law model by a template, so that one
// runner builds either kind's solvers.
#ifndef VEXMORA_RUN_MODELPRODUCTS_H
#define VEXMORA_RUN_MODELPRODUCTS_H

#include <string>
#include <vector>

#include "vexmora/model/ModelDescription.h"
#include "vexmora/model/ModelTypes.h"
#include "vexmora/model/RateLawModel.h"

namespace vexmora {

// The species identifiers of a description, in species order.
inline std::vector<std::string> speciesLabels(const ModelDescription& model) {
    std::vector<std::string> labels;
    labels.reserve(model.species.size());
    for (const SpeciesDescription& species : model.species) labels.push_back(species.id);
    return labels;
}


template <typename StoichiometryType, typename ModelType>
StoichiometryType stoichiometryOf(const ModelType& model) {
    return model.writeStoichiometry();
}
template <typename StoichiometryType>
StoichiometryType stoichiometryOf(const RateLawModel& model) {
    return model.template writeStoichiometry<StoichiometryType>();
}

// the dependency graph of the matrix-stoichiometry solvers
template <typename ModelType>
DependencyGraph matrixDependencyGraphOf(const ModelType& model) {
    return model.writeDependencyGraphMatrixStoichiometry();
}
inline DependencyGraph matrixDependencyGraphOf(const RateLawModel& model) { return model.writeDependencyGraph(); }

}  // namespace vexmora

#endif
