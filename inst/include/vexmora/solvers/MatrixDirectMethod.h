// The direct method on a stoichiometry held as one compressed row-major
// matrix (reactions x species).  It shares the state and the exact steps of
// the direct method (DirectMethodCore) and has no simulation loop of its own:
// the explicit adaptive tau-leaping solver derives from it and uses its exact
// steps whenever a leap does not pay off.
#ifndef VEXMORA_SOLVERS_MATRIXDIRECTMETHOD_H
#define VEXMORA_SOLVERS_MATRIXDIRECTMETHOD_H

#include "vexmora/solvers/DirectMethod.h"

namespace vexmora {

struct MatrixDirectMethodMessages {
    static constexpr const char* verySmallPropensity =
        "Vexmora WARNING (SSA_DirectMatrixStoichiometry::calculateAllPropensities): detected very small propensity "
        "value, biased sampling of small propensity reactions may occur\n";
    static constexpr const char* negativePropensitySum =
        "Vexmora WARNING (SSA_DirectMatrixStoichiometry::selectStepSize): propensitySum<0, returning step "
        "size=infinity\n";
    static constexpr const char* nonFinitePropensitySum =
        "Vexmora ERROR (SSA_DirectMatrixStoichiometry::selectStepSize): propensity sum is not a finite number (a "
        "population or propensity overflowed), simulation aborted\n";
    // the solver on this stoichiometry is the tau-leaping solver's base
    static constexpr const char* fatalText = "Fatal error encountered. Terminating";
    static constexpr const char* startNotBeforeEnd =
        "Vexmora ERROR (SSA_DirectMatrixStoichiometry::validate): startTime not before endTime\n";
    static constexpr const char* emptyPopulation =
        "Vexmora ERROR (SSA_DirectMatrixStoichiometry::validate): initial population size=0\n";
    static constexpr const char* speciesMismatch =
        "Vexmora ERROR (SSA_DirectMatrixStoichiometry::validate): Number of species does not equal initial "
        "population size\n";
    static constexpr const char* stoichiometryMismatch =
        "Vexmora ERROR (SSA_DirectMatrixStoichiometry::validate): Number of reactions does not equal stoichiometry "
        "size\n";
    static constexpr const char* propensitiesMismatch =
        "Vexmora ERROR (SSA_DirectMatrixStoichiometry::validate): Number of reactions does not equal propensities "
        "size\n";
    static constexpr const char* negativePopulation =
        "Vexmora ERROR (SSA_DirectMatrixStoichiometry::validate): negative value detected in initial population\n";
    static constexpr const char* negativePropensity =
        "Vexmora ERROR (SSA_DirectMatrixStoichiometry::validate): negative propensity detected based on initial "
        "population\n";
};

template <typename PopulationVectorType, typename StoichiometryType, typename PropensitiesType,
          typename DependencyGraphType>
class MatrixDirectMethod
    : public DirectMethodCore<PopulationVectorType, StoichiometryType, PropensitiesType, DependencyGraphType,
                              MatrixDirectMethodMessages> {
public:
    typedef DirectMethodCore<PopulationVectorType, StoichiometryType, PropensitiesType, DependencyGraphType,
                             MatrixDirectMethodMessages>
        Core;

    MatrixDirectMethod(const PopulationVectorType& initialPopulation,
                                  const StoichiometryType& stoichiometry, const PropensitiesType& propensities,
                                  const DependencyGraphType& dependencyGraph, int seed)
        : Core(initialPopulation, stoichiometry, propensities, dependencyGraph, seed) {}


    // adds the stored entries of row j (ascending species) and updates the
    // dependent propensities
    bool fireReaction(int reactionIndex) {
        this->applyReaction(reactionIndex);
        return true;
    }
};

}  // namespace vexmora

#endif
