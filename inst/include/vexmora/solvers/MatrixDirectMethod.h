// The direct method on a stoichiometry held as one compressed row-major
// matrix (reactions x species).  It shares the state and the exact steps of
// the direct method (DirectMethodCore) and has no simulation loop of its own:
// the explicit adaptive tau-leaping solver derives from it and uses its exact
// steps whenever a leap does not pay off.
#ifndef VEXMORA_SOLVERS_MATRIXDIRECTMETHOD_H
#define VEXMORA_SOLVERS_MATRIXDIRECTMETHOD_H

#include "vexmora/solvers/DirectMethod.h"

namespace vexmora {

template <typename PopulationVectorType, typename StoichiometryType, typename PropensitiesType,
          typename DependencyGraphType>
class MatrixDirectMethod
    : public DirectMethodCore<PopulationVectorType, StoichiometryType, PropensitiesType, DependencyGraphType> {
public:
    typedef DirectMethodCore<PopulationVectorType, StoichiometryType, PropensitiesType, DependencyGraphType> Core;

    MatrixDirectMethod(const PopulationVectorType& initialPopulation, const StoichiometryType& stoichiometry,
                       const PropensitiesType& propensities, const DependencyGraphType& dependencyGraph, int seed,
                       const SolverNames& names = matrixDirectMethodNames)
        : Core(initialPopulation, stoichiometry, propensities, dependencyGraph, seed, names) {}

    // adds the stored entries of row j (ascending species) and updates the
    // dependent propensities
    bool fireReaction(int reactionIndex) {
        this->applyReaction(reactionIndex);
        return true;
    }
};

}  // namespace vexmora

#endif
