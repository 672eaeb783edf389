// The optimized direct method: the direct method with the reactions
// renumbered so that the most frequently firing ones come first, which
// shortens the linear search of the selection.  The firing frequencies are
// measured by one unrecorded presimulation drawing from the solver's own
// generator; the reactions are reordered once, then every realization runs
// through the unchanged loop of DirectMethod.
#ifndef VEXMORA_SOLVERS_OPTIMIZEDDIRECTMETHOD_H
#define VEXMORA_SOLVERS_OPTIMIZEDDIRECTMETHOD_H

#include <algorithm>
#include <climits>
#include <cstddef>
#include <vector>

#include "vexmora/platform/Console.h"
#include "vexmora/platform/Interrupts.h"
#include "vexmora/solvers/DirectMethod.h"

namespace vexmora {

template <typename PopulationVectorType, typename StoichiometryType, typename PropensitiesType,
          typename DependencyGraphType, typename RandomType = Random>
class OptimizedDirectMethod : public DirectMethod<PopulationVectorType, StoichiometryType, PropensitiesType,
                                                  DependencyGraphType, RandomType> {
public:
    typedef DirectMethod<PopulationVectorType, StoichiometryType, PropensitiesType, DependencyGraphType, RandomType>
        Base;

    // how often a reaction (numbered as before the reordering) fired in the
    // presimulation
    struct FireFrequencyRecord {
        int reactionIndex;
        int fireCount;
    };

    // descending fire counts
    struct ValueGreater {
        bool operator()(const FireFrequencyRecord& a, const FireFrequencyRecord& b) const {
            return a.fireCount > b.fireCount;
        }
    };

    OptimizedDirectMethod(const PopulationVectorType& initialPopulation, const StoichiometryType& stoichiometry,
            const PropensitiesType& propensities, const DependencyGraphType& dependencyGraph, int seed)
        : Base(initialPopulation, stoichiometry, propensities, dependencyGraph, seed),
          frequencyRecords(this->numberOfReactions, FireFrequencyRecord{0, 0}), reorderedIndex(),
          presimulationTime(0.0) {}


    template <typename OutputType>
    void simulate(std::size_t realizations, double startTime, double endTime, OutputType& output, bool doValidate) {
        // The presimulation evaluates the model before the base loop would
        // validate it: validate first, so that a malformed model is refused
        // with the direct method's messages instead of being run.
        if (doValidate && !this->validate(startTime, endTime))
            messages::validateFailed(directMethodNames, "simulate", startTime, endTime);
        const std::size_t n = this->numberOfReactions;
        frequencyRecords.resize(n);
        reorderedIndex.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            frequencyRecords[i].reactionIndex = static_cast<int>(i);
            frequencyRecords[i].fireCount = 0;
            reorderedIndex[i] = static_cast<int>(i);
        }

        // one realization without output; the records are still in reaction
        // order, so record j counts reaction j
        presimulationTime = startTime;
        this->previousReactionIndex = -1;
        this->currentTime = startTime;
        this->currentPopulation = this->initialPopulation;
        this->notePastLimit();
        this->calculateAllPropensities();
        presimulationTime += this->selectStepSize();
        InterruptPoll interrupts;
        while (presimulationTime < endTime) {
            interrupts.tick();
            const int j = this->selectReaction();
            if (j != -1) {
                this->fireReaction(j);
                int& count = frequencyRecords[static_cast<std::size_t>(j)].fireCount;
                if (count < INT_MAX) ++count;
            }
            presimulationTime += this->selectStepSize();
        }

        reorderReactions();
        Base::simulate(realizations, startTime, endTime, output, doValidate);
    }

    // Renumbers the reactions by descending fire count: stoichiometry rows,
    // propensity functors and the dependency graph.  Species, the initial
    // population and the current propensities keep their order (initialize
    // recomputes the propensities in the new order).
    void reorderReactions() {
        const std::size_t n = this->numberOfReactions;
        std::sort(frequencyRecords.begin(), frequencyRecords.end(), ValueGreater());

        StoichiometryType newStoichiometry(this->stoichiometry);
        for (std::size_t i = 0; i < n; ++i)
            newStoichiometry[i] = this->stoichiometry[static_cast<std::size_t>(frequencyRecords[i].reactionIndex)];
        this->stoichiometry.swap(newStoichiometry);

        PropensitiesType newPropensities(this->propensities);
        for (std::size_t i = 0; i < n; ++i)
            newPropensities[i] = this->propensities[static_cast<std::size_t>(frequencyRecords[i].reactionIndex)];
        this->propensities = newPropensities;
        this->prepareEventData();

        this->dependencyGraph = reorderedDependencyGraph(this->dependencyGraph);
        // the reactions that read the time, in the new numbering
        this->thinning.prepare(this->propensities);
    }

    // The graph in the new numbering: list i is the old list of reaction
    // frequencyRecords[i].reactionIndex, each entry renumbered, in its order.
    DependencyGraphType reorderedDependencyGraph(DependencyGraphType oldGraph) {
        typedef typename DependencyGraphType::value_type ListType;
        typedef typename ListType::value_type EntryType;
        const std::size_t n = this->numberOfReactions;
        reorderedIndex.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            reorderedIndex[static_cast<std::size_t>(frequencyRecords[i].reactionIndex)] = static_cast<int>(i);
        DependencyGraphType newGraph(n);
        for (std::size_t i = 0; i < n; ++i) {
            const ListType& oldList = oldGraph[static_cast<std::size_t>(frequencyRecords[i].reactionIndex)];
            newGraph[i].reserve(oldList.size());
            for (std::size_t k = 0; k < oldList.size(); ++k)
                newGraph[i].push_back(static_cast<EntryType>(reorderedIndex[static_cast<std::size_t>(oldList[k])]));
        }
        return newGraph;
    }

protected:
    std::vector<FireFrequencyRecord> frequencyRecords;
    std::vector<int> reorderedIndex;
    double presimulationTime;
};

}  // namespace vexmora

#endif
