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
#ifndef VEXMORA_SOLVERS_DIRECTMETHOD_H
#define VEXMORA_SOLVERS_DIRECTMETHOD_H

#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

#include "vexmora/platform/Console.h"
#include "vexmora/platform/Interrupts.h"
#include "vexmora/model/ModelTypes.h"
#include "vexmora/random/Random.h"
#include "vexmora/solvers/PopulationLimit.h"
#include "vexmora/solvers/RealizationLoop.h"
#include "vexmora/solvers/SolverMessages.h"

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

// ---------------------------------------------------------------------------

// State and exact steps of the direct method.  `names` names the class the
// messages carry.
template <typename PopulationVectorType, typename StoichiometryType, typename PropensitiesType,
          typename DependencyGraphType>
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
    }


    // prepares one realization
    void initialize(double startTime) {
        currentTime = startTime;
        previousReactionIndex = -1;
        currentPopulation = initialPopulation;
        calculateAllPropensities();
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

    // initialise, then the time of the first event
    void startRealization(double startTime) {
        initialize(startTime);
        currentTime += selectStepSize();
    }

    // the event at time(), then the time of the next one
    void step(double /*stopTime*/) {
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
        calculateAllPropensities();
        currentTime += selectStepSize();
    }

protected:
    // applies reaction j and updates the propensities that depend on it
    void applyReaction(int reactionIndex) {
        const std::size_t j = static_cast<std::size_t>(reactionIndex);
        if (addReactionChange(currentPopulation, stoichiometry, j)) {
            populationLimitReached(currentPopulation, currentTime);
        }
        const std::vector<std::size_t>& dependents = dependencyGraph[j];
        for (std::size_t i = 0; i < dependents.size(); ++i) {
            const std::size_t k = dependents[i];
            const double old = currentPropensities[k];
            currentPropensities[k] = propensities(k, currentPopulation);
            propensitySum = (currentPropensities[k] - old) + propensitySum;
        }
        ++stepsSinceRecalculation;
    }

    const SolverNames* names;
    Random randomGenerator;
    PopulationVectorType initialPopulation;
    StoichiometryType stoichiometry;
    PropensitiesType propensities;
    DependencyGraphType dependencyGraph;
    std::size_t numberOfSpecies;
    std::size_t numberOfReactions;
    double currentTime;
    PopulationVectorType currentPopulation;
    std::vector<double> currentPropensities;
    double propensitySum;
    int previousReactionIndex;
    std::size_t stepsSinceRecalculation;
    std::size_t recalculationInterval;
    bool verySmallPropensityWarned;
};

template <typename PopulationVectorType, typename StoichiometryType, typename PropensitiesType,
          typename DependencyGraphType>
class DirectMethod
    : public DirectMethodCore<PopulationVectorType, StoichiometryType, PropensitiesType, DependencyGraphType> {
public:
    typedef DirectMethodCore<PopulationVectorType, StoichiometryType, PropensitiesType, DependencyGraphType> Core;
    typedef std::vector<std::pair<double, PopulationVectorType> > TrajectoryType;

    DirectMethod(const PopulationVectorType& initialPopulation, const StoichiometryType& stoichiometry,
               const PropensitiesType& propensities, const DependencyGraphType& dependencyGraph, int seed)
        : Core(initialPopulation, stoichiometry, propensities, dependencyGraph, seed, directMethodNames) {}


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
        if (doValidate && !this->validate(startTime, endTime)) messages::validateFailed(directMethodNames, "simulateSingle");
        InterruptPoll interrupts;
        this->initialize(startTime);
        trajectory.push_back(std::make_pair(startTime, this->initialPopulation));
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
