// The species labels of a description, and the products of a model that the
// two kinds of model name differently: the mass-action models name some by
// the stoichiometry they give, the rate-law model by a template, so that one
// runner builds either kind's solvers; and the sparse rows the exact solvers
// of a mass-action model take whatever form it was read in.
#ifndef VEXMORA_RUN_MODELPRODUCTS_H
#define VEXMORA_RUN_MODELPRODUCTS_H

#include <cstddef>
#include <string>
#include <vector>

#include "vexmora/model/ModelDescription.h"
#include "vexmora/model/ModelTypes.h"
#include "vexmora/model/RateLawModel.h"
#include "vexmora/solvers/PopulationLimit.h"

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

// The rows the exact solvers take, from a mass-action model of either form,
// so that each solver is compiled for one form.  While no population is
// past the population limit (solvers/PopulationLimit.h) a solver reads only
// a row's non-zero changes, the same in either form.  From a state with a population past
// it, a solver adds whole rows and a reaction reports the limit when a
// species of its row is past it: a dense row names every species, so then
// every entry is kept, zeros too, and the sparse row names them all as well.
// (For a state that the solver's own reactions give; a model whose events
// set populations keeps its dense rows.)
inline const SparseStoichiometry& solverRows(const SparseStoichiometry& rows, const PopulationVector&,
                                             SparseStoichiometry&) {
    return rows;
}
inline const SparseStoichiometry& solverRows(const DenseStoichiometry& rows, const PopulationVector& initial,
                                             SparseStoichiometry& out) {
    bool pastLimit = false;
    for (std::size_t s = 0; s < initial.size(); ++s) pastLimit |= pastPopulationLimit(initial[s]);
    out.assign(rows.size(), ublas::mapped_vector<double>());
    for (std::size_t j = 0; j < rows.size(); ++j) {
        out[j] = ublas::mapped_vector<double>(rows[j].size());
        for (std::size_t s = 0; s < rows[j].size(); ++s)
            if (pastLimit || rows[j][s] != 0.0) out[j].insert_element(s, rows[j][s]);
    }
    return out;
}

// the dependency graph of the matrix-stoichiometry solvers
template <typename ModelType>
DependencyGraph matrixDependencyGraphOf(const ModelType& model) {
    return model.writeDependencyGraphMatrixStoichiometry();
}
inline DependencyGraph matrixDependencyGraphOf(const RateLawModel& model) { return model.writeDependencyGraph(); }

}  // namespace vexmora

#endif
