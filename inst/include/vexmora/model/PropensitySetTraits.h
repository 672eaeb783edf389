// What solvers ask of a propensity set beyond evaluation: the species each
// propensity reads and a bound on the leap from the propensities themselves
// (tau-leaping), and where the solver's clock is.  These are the answers for the mass-action set;
// RateLawModel.h gives them for sets with custom propensities.
#ifndef VEXMORA_MODEL_PROPENSITYSETTRAITS_H
#define VEXMORA_MODEL_PROPENSITYSETTRAITS_H

#include "vexmora/model/CustomPropensity.h"
#include "vexmora/model/ModelTypes.h"

#include <cstddef>
#include <initializer_list>
#include <limits>
#include <type_traits>
#include <vector>

namespace vexmora {

// the species a mass-action functor reads
template <typename PopulationVectorType, typename Function>
void forEachSpeciesRead(const CustomPropensitySet<PopulationVectorType>& set, std::size_t j, Function f) {
    const auto& functor = set[j];
    for (int s : {functor.species1, functor.species2, functor.species3})
        if (s >= 0) f(static_cast<std::size_t>(s));
}

// Mass-action sets need no further bound: the species-based selection is
// made for their forms.
template <typename PopulationVectorType>
void prepareLeapBound(CustomPropensitySet<PopulationVectorType>&, const MatrixStoichiometry&) {}

template <typename PopulationVectorType, typename CriticalFlagsType>
double customLeapBound(CustomPropensitySet<PopulationVectorType>&, const PopulationVectorType&,
                       const std::vector<double>&, const CriticalFlagsType&, double) {
    return std::numeric_limits<double>::max();
}

// Whether every propensity of a set is a mass-action functor (then solvers
// may evaluate them as MassActionTerm values).
template <typename SetType>
struct IsMassActionSet : std::false_type {};
template <typename PopulationVectorType>
struct IsMassActionSet<CustomPropensitySet<PopulationVectorType> > : std::true_type {};

// Whether a set may hold propensities that read the time (and then offers
// what the thinning of the exact solvers asks, RateLawModel.h).
template <typename SetType>
struct PropensitiesReadTime : std::false_type {};

// Sets whose propensities do not read the time need no clock.
template <typename SetType>
void attachPropensityClock(SetType&, const double*) {}

}  // namespace vexmora

#endif
