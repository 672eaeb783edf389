// Gillespie's direct method.
//
// DirectMethodCore holds the state and the exact-step machinery that the
// direct method shares with its matrix-stoichiometry variant: propensity
// bookkeeping, waiting times, linear-search selection and firing.  The two
// differ only in how a stoichiometry row is added to the population (the
// overloaded helpers below) and in the class names their messages carry (a
// SolverNames table).  DirectMethod runs ensembles through the shared
// realization loop and has its own loop for a single recorded trajectory.
//
// Timing convention: within a realization currentTime is the time of the next
// event.  Every output time not after it is recorded with the state before
// that event; after the last event every remaining output time is recorded
// with the final state.
//
// Propensities that read the time (sets for which PropensitiesReadTime
// holds, with such a reaction) are sampled by thinning (TimeThinning.h) in
// DirectMethod and its derived solvers: then the next "event" may also be the
// end of a thinning window, where nothing fires (the state holds across it),
// and the first one is the start of the realization.  Every other model runs
// the code it ran before, unchanged.
#ifndef VEXMORA_SOLVERS_DIRECTMETHOD_H
#define VEXMORA_SOLVERS_DIRECTMETHOD_H

#include <cstddef>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "vexmora/platform/Console.h"
#include "vexmora/platform/Interrupts.h"
#include "vexmora/model/ModelTypes.h"
#include "vexmora/model/PropensitySetTraits.h"
#include "vexmora/random/Random.h"
#include "vexmora/solvers/PopulationLimit.h"
#include "vexmora/solvers/RealizationLoop.h"
#include "vexmora/solvers/SolverMessages.h"
#include "vexmora/solvers/TimeThinning.h"

namespace vexmora {

// ---------------------------------------------------------------------------
// Adding a stoichiometry row to a population.  None of these allocates; each
// returns true when a population it changed reached the population limit
// (PopulationLimit.h).

// dense row: every species
template <typename PopulationVectorType>
inline bool addStoichiometryRow(PopulationVectorType& population, const ublas::vector<double>& row) {
    const std::size_t n = row.size();
    bool reached = false;
    for (std::size_t s = 0; s < n; ++s) {
        population[s] += row[s];
        reached |= pastPopulationLimit(population[s]);
    }
    return reached;
}

// sparse row: the stored entries only
template <typename PopulationVectorType>
inline bool addStoichiometryRow(PopulationVectorType& population, const ublas::mapped_vector<double>& row) {
    typedef ublas::mapped_vector<double>::const_iterator Iterator;
    bool reached = false;
    for (Iterator it = row.begin(); it != row.end(); ++it) {
        population[it.index()] += *it;
        reached |= pastPopulationLimit(population[it.index()]);
    }
    return reached;
}

// Row j of a compressed row-major matrix, read straight from its storage.
// The matrix's row index must be complete (prepareStoichiometry).
template <typename PopulationVectorType>
inline bool addMatrixRow(PopulationVectorType& population, const MatrixStoichiometry& matrix, std::size_t row) {
    const std::size_t begin = matrix.index1_data()[row];
    const std::size_t end = matrix.index1_data()[row + 1];
    bool reached = false;
    for (std::size_t k = begin; k < end; ++k) {
        population[matrix.index2_data()[k]] += matrix.value_data()[k];
        reached |= pastPopulationLimit(population[matrix.index2_data()[k]]);
    }
    return reached;
}

template <typename PopulationVectorType>
inline void subtractMatrixRow(PopulationVectorType& population, const MatrixStoichiometry& matrix,
                              std::size_t row) {
    const std::size_t begin = matrix.index1_data()[row];
    const std::size_t end = matrix.index1_data()[row + 1];
    for (std::size_t k = begin; k < end; ++k) population[matrix.index2_data()[k]] -= matrix.value_data()[k];
}

// reaction j of either stoichiometry form
template <typename PopulationVectorType, typename RowType>
inline bool addReactionChange(PopulationVectorType& population, const std::vector<RowType>& stoichiometry,
                              std::size_t j) {
    return addStoichiometryRow(population, stoichiometry[j]);
}

template <typename PopulationVectorType>
inline bool addReactionChange(PopulationVectorType& population, const MatrixStoichiometry& stoichiometry,
                              std::size_t j) {
    return addMatrixRow(population, stoichiometry, j);
}

template <typename RowType>
inline std::size_t stoichiometryRowCount(const std::vector<RowType>& stoichiometry) {
    return stoichiometry.size();
}

inline std::size_t stoichiometryRowCount(const MatrixStoichiometry& stoichiometry) { return stoichiometry.size1(); }

// A compressed matrix built by insertion keeps the row index only up to its
// last filled row; completing it makes index1_data()[j + 1] valid for every j.
template <typename RowType>
inline void prepareStoichiometry(std::vector<RowType>&) {}

inline void prepareStoichiometry(MatrixStoichiometry& stoichiometry) { stoichiometry.complete_index1_data(); }

// The net changes of every reaction as one flat list, the form the event
// loop reads: reaction j's are changes[start[j] .. start[j + 1]), each a
// species and a change other than 0, in ascending species order.  Adding
// them is adding the stoichiometry row (a zero entry changes nothing).
struct ReactionChanges {
    struct Change {
        std::size_t species;
        double value;
    };
    std::vector<std::size_t> start;
    std::vector<Change> changes;

    template <typename StoichiometryType>
    void build(const StoichiometryType& stoichiometry) {
        const std::size_t rows = stoichiometryRowCount(stoichiometry);
        start.assign(1, 0);
        changes.clear();
        for (std::size_t j = 0; j < rows; ++j) {
            forEachEntry(stoichiometry, j, [&](std::size_t s, double v) {
                if (v != 0.0) changes.push_back(Change{s, v});
            });
            start.push_back(changes.size());
        }
    }

private:
    template <typename Function>
    static void forEachEntry(const DenseStoichiometry& m, std::size_t j, Function f) {
        for (std::size_t s = 0; s < m[j].size(); ++s) f(s, m[j][s]);
    }
    template <typename Function>
    static void forEachEntry(const SparseStoichiometry& m, std::size_t j, Function f) {
        for (auto it = m[j].begin(); it != m[j].end(); ++it) f(it.index(), *it);
    }
    template <typename Function>
    static void forEachEntry(const MatrixStoichiometry& m, std::size_t j, Function f) {
        for (std::size_t k = m.index1_data()[j]; k < m.index1_data()[j + 1]; ++k)
            f(m.index2_data()[k], m.value_data()[k]);
    }
};

// ---------------------------------------------------------------------------

// State and exact steps of the direct method.  `names` names the class the
// messages carry.
template <typename PopulationVectorType, typename StoichiometryType, typename PropensitiesType,
          typename DependencyGraphType, typename RandomType = Random>
class DirectMethodCore {
public:
    DirectMethodCore(const PopulationVectorType& initialPopulation, const StoichiometryType& stoichiometry,
                     const PropensitiesType& propensities, const DependencyGraphType& dependencyGraph, int seed,
                     const SolverNames& names)
        : names(&names),
          randomGenerator(),
          initialPopulation(initialPopulation),
          stoichiometry(stoichiometry),
          propensities(propensities),
          dependencyGraph(dependencyGraph),
          numberOfSpecies(initialPopulation.size()),
          numberOfReactions(stoichiometryRowCount(stoichiometry)),
          currentTime(0.0),
          currentPopulation(),
          currentPropensities(stoichiometryRowCount(stoichiometry), 0.0),
          propensitySum(0.0),
          previousReactionIndex(-1),
          stepsSinceRecalculation(0),
          recalculationInterval(10000),
          verySmallPropensityWarned(false) {
        prepareStoichiometry(this->stoichiometry);
        randomGenerator.seed(static_cast<unsigned int>(seed));
        prepareEventData();
    }

    // The reactions' changes and, for a mass-action set, the propensities
    // as terms, in the current order of the reactions (again after any
    // renumbering).
    void prepareEventData() {
        reactionChanges.build(stoichiometry);
        if constexpr (IsMassActionSet<PropensitiesType>::value) {
            terms.resize(propensities.size());
            for (std::size_t j = 0; j < terms.size(); ++j) terms[j] = massActionTerm(propensities[j]);
        }
    }


    // prepares one realization
    void initialize(double startTime) {
        currentTime = startTime;
        previousReactionIndex = -1;
        currentPopulation = initialPopulation;
        notePastLimit();
        calculateAllPropensities();
    }

    // whether a species of the current state is already past the
    // population limit (then whole rows are added, as before: the first
    // event whose row names such a species reports it)
    void notePastLimit() {
        pastLimit = false;
        for (std::size_t s = 0; s < numberOfSpecies; ++s) pastLimit |= pastPopulationLimit(currentPopulation[s]);
    }

    void calculateAllPropensities() {
        propensitySum = 0.0;
        if (numberOfReactions == 0) {
            stepsSinceRecalculation = 0;
            return;
        }
        double smallestPositive = std::numeric_limits<double>::max();
        for (std::size_t j = 0; j < numberOfReactions; ++j) {
            const double value = propensities(j, currentPopulation);
            currentPropensities[j] = value;
            propensitySum += value;
            if (value > 0.0 && value < smallestPositive) smallestPositive = value;
        }
        stepsSinceRecalculation = 0;
        // printed at most once per solver object, not once per realization
        if (propensitySum > 0.0 && smallestPositive / propensitySum < 2e-10 && !verySmallPropensityWarned) {
            verySmallPropensityWarned = true;
            messages::verySmallPropensity(*names);
        }
    }

    // prints the first failing check
    bool validate(double startTime, double endTime) {
        return validateInitialState(*names, startTime, endTime, initialPopulation, numberOfSpecies, numberOfReactions,
                                    stoichiometryRowCount(stoichiometry), propensities);
    }

    // waiting time to the next reaction; infinite when nothing can fire
    double selectStepSize() {
        // the common case first: a sum that is neither negative nor too large
        if (propensitySum >= 0.0 && propensitySum <= std::numeric_limits<double>::max())
            return randomGenerator.exponential(propensitySum);
        if (propensitySum < 0.0) {
            calculateAllPropensities();
            if (propensitySum < 0.0) {
                messages::negativePropensitySum(*names);
                return std::numeric_limits<double>::infinity();
            }
        }
        // NaN or +infinity: time could not advance soundly
        if (!(propensitySum <= std::numeric_limits<double>::max())) {
            calculateAllPropensities();
            if (!(propensitySum <= std::numeric_limits<double>::max())) {
                messages::nonFinitePropensitySum(*names);
            }
        }
        return randomGenerator.exponential(propensitySum);
    }

    // Reaction index with probability proportional to its propensity, or -1
    // when none can be selected (the sum is not positive, in particular when a
    // full recalculation finds every propensity zero: the next waiting time is
    // then infinite).
    int selectReaction() {
        for (;;) {
            previousReactionIndex = -1;
            if (stepsSinceRecalculation > recalculationInterval) calculateAllPropensities();

            double r;
            do {
                r = randomGenerator.continuousUniform(0.0, 1.0) * propensitySum;
            } while (r == 0.0 && propensitySum != 0.0);
            if (!(r > 0.0)) return -1;

            double cumulative = 0.0;
            for (std::size_t j = 0; j < numberOfReactions; ++j) {
                previousReactionIndex = static_cast<int>(j);
                cumulative += currentPropensities[j];
                if (r <= cumulative) return previousReactionIndex;
            }
            // the incrementally kept sum exceeds the true sum: recompute and
            // draw again (a recomputed sum is matched exactly by the search)
            calculateAllPropensities();
        }
    }

    // the steps of the realization loop (RealizationLoop.h)
    PopulationVectorType& initialState() { return initialPopulation; }
    double time() const { return currentTime; }
    const PopulationVectorType& population() const { return currentPopulation; }

    static constexpr unsigned int interruptPollMask = InterruptPoll::everyEvents;

    // initialise, then the time of the first event (with thinning: the
    // start, where nothing fires)
    void startRealization(double startTime) {
        initialize(startTime);
        if (thinned()) {
            thinning.invalidate();
            nextStep = ThinnedStep::windowEnd;
            return;
        }
        currentTime += selectStepSize();
    }

    // the event at time(), then the time of the next one
    void step(double stopTime) {
        if (thinned()) {
            fireThinned();
            drawThinned(stopTime);
            return;
        }
        const int j = selectReaction();
        if (j != -1) applyReaction(j);
        currentTime += selectStepSize();
    }

    // The state was changed from outside at the given time (an event of the
    // model): every propensity is recomputed and the waiting time drawn
    // afresh from that time, as the step is memoryless.
    void restartFrom(double time, const PopulationVectorType& state) {
        currentPopulation = state;
        currentTime = time;
        previousReactionIndex = -1;
        notePastLimit();
        calculateAllPropensities();
        if (thinned()) {
            thinning.invalidate();
            nextStep = ThinnedStep::windowEnd;
            return;
        }
        currentTime += selectStepSize();
    }

protected:
    typedef ThinningFor<PopulationVectorType, PropensitiesType> ThinningType;

    // whether this solver samples propensities that read the time by
    // thinning (only a model with such a reaction, in a solver that asked
    // for it)
    bool thinned() const {
        if constexpr (PropensitiesReadTime<PropensitiesType>::value) return thinning.active();
        else return false;
    }

    // The sum of the propensities that do not read the time, checked as the
    // waiting time of selectStepSize checks it.
    double untimedPropensitySum() {
        if (propensitySum < 0.0) {
            calculateAllPropensities();
            if (propensitySum < 0.0) {
                messages::negativePropensitySum(*names);
                return 0.0;
            }
        }
        if (!(propensitySum <= std::numeric_limits<double>::max())) {
            calculateAllPropensities();
            if (!(propensitySum <= std::numeric_limits<double>::max())) messages::nonFinitePropensitySum(*names);
        }
        return propensitySum;
    }

    // the next thinned step from currentTime, up to the horizon at most
    void drawThinned(double horizon) {
        if constexpr (PropensitiesReadTime<PropensitiesType>::value) {
            const double a0 = untimedPropensitySum();
            nextStep = thinning.draw(randomGenerator, propensities, currentPopulation, a0, currentTime, horizon,
                                     nextTimed, nextTimedValue);
        }
    }

    // fires what the last draw chose
    void fireThinned() {
        if constexpr (PropensitiesReadTime<PropensitiesType>::value) {
            if (nextStep == ThinnedStep::untimed) {
                const int j = selectReaction();
                if (j != -1) applyReaction(j);
            } else if (nextStep == ThinnedStep::timed) {
                propensities.checkConsumption(nextTimed, currentPopulation, nextTimedValue, currentTime);
                applyReaction(static_cast<int>(nextTimed));
            }
        }
    }

    // applies reaction j and updates the propensities that depend on it
    void applyReaction(int reactionIndex) {
        const std::size_t j = static_cast<std::size_t>(reactionIndex);
        if constexpr (PropensitiesReadTime<PropensitiesType>::value) {
            // a custom reaction must not take more than there is
            const auto& entry = propensities[j];
            if (!entry.consumed.empty() && !entry.thinned)
                propensities.checkConsumption(j, currentPopulation, currentPropensities[j], currentTime);
        }
        if (pastLimit) {
            if (addReactionChange(currentPopulation, stoichiometry, j))
                populationLimitReached(currentPopulation, currentTime);
        } else {
            // the changed populations, each checked against the limit
            const ReactionChanges::Change* change = reactionChanges.changes.data() + reactionChanges.start[j];
            const ReactionChanges::Change* end = reactionChanges.changes.data() + reactionChanges.start[j + 1];
            bool reached = false;
            for (; change != end; ++change) {
                double& x = currentPopulation[change->species];
                x += change->value;
                reached |= pastPopulationLimit(x);
            }
            if (reached) populationLimitReached(currentPopulation, currentTime);
        }
        const std::vector<std::size_t>& dependents = dependencyGraph[j];
        if constexpr (IsMassActionSet<PropensitiesType>::value) {
            // the same values and sums, without a call per dependent and
            // with the sum kept in a register (a reaction with dependents
            // changes a species, so there is one to read)
            const std::size_t count = dependents.size();
            if (count > 0) {
                const std::size_t* list = dependents.data();
                const MassActionTerm* term = terms.data();
                const double* x = &currentPopulation[0];
                double* a = currentPropensities.data();
                double sum = propensitySum;
                for (std::size_t i = 0; i < count; ++i) {
                    const std::size_t k = list[i];
                    const double value = term[k](x);
                    sum = (value - a[k]) + sum;
                    a[k] = value;
                }
                propensitySum = sum;
            }
        } else {
            for (std::size_t i = 0; i < dependents.size(); ++i) {
                const std::size_t k = dependents[i];
                const double old = currentPropensities[k];
                currentPropensities[k] = propensities(k, currentPopulation);
                propensitySum = (currentPropensities[k] - old) + propensitySum;
            }
        }
        ++stepsSinceRecalculation;
    }

    const SolverNames* names;
    RandomType randomGenerator;
    PopulationVectorType initialPopulation;
    StoichiometryType stoichiometry;
    PropensitiesType propensities;
    DependencyGraphType dependencyGraph;
    std::size_t numberOfSpecies;
    std::size_t numberOfReactions;
    double currentTime;
    PopulationVectorType currentPopulation;
    std::vector<double> currentPropensities;
    ReactionChanges reactionChanges;
    bool pastLimit = false;  // a species of the state started past the population limit
    std::vector<MassActionTerm> terms;  // mass-action sets: the propensities as terms
    double propensitySum;
    int previousReactionIndex;
    std::size_t stepsSinceRecalculation;
    std::size_t recalculationInterval;
    bool verySmallPropensityWarned;
    ThinningType thinning;
    ThinnedStep nextStep = ThinnedStep::windowEnd;
    std::size_t nextTimed = 0;
    double nextTimedValue = 0.0;
};

template <typename PopulationVectorType, typename StoichiometryType, typename PropensitiesType,
          typename DependencyGraphType, typename RandomType = Random>
class DirectMethod : public DirectMethodCore<PopulationVectorType, StoichiometryType, PropensitiesType,
                                             DependencyGraphType, RandomType> {
public:
    typedef DirectMethodCore<PopulationVectorType, StoichiometryType, PropensitiesType, DependencyGraphType,
                             RandomType>
        Core;
    typedef std::vector<std::pair<double, PopulationVectorType> > TrajectoryType;

    DirectMethod(const PopulationVectorType& initialPopulation, const StoichiometryType& stoichiometry,
               const PropensitiesType& propensities, const DependencyGraphType& dependencyGraph, int seed)
        : Core(initialPopulation, stoichiometry, propensities, dependencyGraph, seed, directMethodNames) {
        this->thinning.prepare(this->propensities);
    }


    void fireReaction(int reactionIndex) { this->applyReaction(reactionIndex); }

    // Runs the realizations and records every output time of each into the
    // collector (see simulateRealizations).
    template <typename OutputType>
    void simulate(std::size_t realizations, double startTime, double endTime, OutputType& output, bool doValidate) {
        simulateRealizations(*this, directMethodNames, realizations, startTime, endTime, output, doValidate);
    }

    // One realization, every event appended to the trajectory: the start
    // state, the state after each step and the state at endTime.
    // `trajectory` is a TrajectoryType or any container with a push_back
    // that takes a (time, populations) pair.
    template <typename TrajectoryOutType = TrajectoryType>
    void simulateSingle(double startTime, double endTime, TrajectoryOutType& trajectory, bool doValidate) {
        if (doValidate && !this->validate(startTime, endTime))
            messages::validateFailed(directMethodNames, "simulateSingle", startTime, endTime);
        InterruptPoll interrupts;
        this->initialize(startTime);
        trajectory.push_back(std::make_pair(startTime, this->initialPopulation));
        if (this->thinned()) {
            // only the steps that fire a reaction are events of the trajectory
            this->thinning.invalidate();
            this->drawThinned(endTime);
            while (this->currentTime < endTime) {
                interrupts.tick();
                const bool fires = this->nextStep != ThinnedStep::windowEnd;
                this->fireThinned();
                if (fires) trajectory.push_back(std::make_pair(this->currentTime, this->currentPopulation));
                this->drawThinned(endTime);
            }
            trajectory.push_back(std::make_pair(endTime, this->currentPopulation));
            return;
        }
        this->currentTime += this->selectStepSize();
        while (this->currentTime < endTime) {
            interrupts.tick();
            const int j = this->selectReaction();
            if (j != -1) fireReaction(j);
            trajectory.push_back(std::make_pair(this->currentTime, this->currentPopulation));
            this->currentTime += this->selectStepSize();
        }
        trajectory.push_back(std::make_pair(endTime, this->currentPopulation));
    }
};

}  // namespace vexmora

#endif
