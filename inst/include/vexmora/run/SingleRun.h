// The one single-trajectory driver: one realization of a model by the direct
// method, recorded event by event (the start, every
// reaction or event firing, the end time) and written to one file after the
// label line the caller wrote.  The specified single-trajectory entry point
// runs its mass-action model through it, vx_single() a model with custom
// propensities, events or observables; `caller` names the driver in the file
// messages.  The solver's seed is the first output of MT19937 seeded with
// `seed`.
#ifndef VEXMORA_RUN_SINGLERUN_H
#define VEXMORA_RUN_SINGLERUN_H

#include <boost/random/mersenne_twister.hpp>

#include <algorithm>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "vexmora/model/CustomPropensity.h"
#include "vexmora/model/MassActionModel.h"
#include "vexmora/model/ModelDelays.h"
#include "vexmora/model/ModelDescription.h"
#include "vexmora/model/ModelEvents.h"
#include "vexmora/model/ModelTypes.h"
#include "vexmora/model/PropensitySetTraits.h"
#include "vexmora/output/FlatTrajectory.h"
#include "vexmora/output/TextFile.h"
#include "vexmora/platform/Interrupts.h"
#include "vexmora/run/ModelProducts.h"
#include "vexmora/run/SolverSteps.h"
#include "vexmora/solvers/DelayLoop.h"
#include "vexmora/solvers/DirectMethod.h"
#include "vexmora/solvers/EventLoop.h"
#include "vexmora/solvers/PopulationLimit.h"
#include "vexmora/solvers/SolverMessages.h"

namespace vexmora {
namespace single {

// the direct method whose propensities read its clock
template <typename PropensitySetType, typename RowsType>
class ClockedDirect : public DirectMethod<PopulationVector, RowsType, PropensitySetType, DependencyGraph> {
public:
    typedef DirectMethod<PopulationVector, RowsType, PropensitySetType, DependencyGraph> Direct;
    using Direct::Direct;
    void attachClock() { attachPropensityClock(this->propensities, &this->currentTime); }
    boost::random::mt19937& engine() { return this->randomGenerator.getEngine(); }
};

// One realization of a model with events or observables through the event
// steps: the start state (after the events that fire at the start), the
// state after each reaction or firing, and the state at endTime; each line
// the species, then the observables (which read the termination time once a
// terminating event has ended the run).
template <typename SolverType>
void simulateSingleWithEvents(SolverType& solver, const ModelEvents& events, double startTime, double endTime,
                              FlatTrajectory& trajectory) {
    EventSteps<SolverType, PopulationVector, false> steps(solver, events, endTime);
    if (!steps.validate(startTime, endTime))
        messages::validateFailed(directMethodNames, "simulateSingle", startTime, endTime);
    PopulationVector values(events.recordedWidth());
    auto record = [&](double t) {
        const PopulationVector& state = steps.population();
        const std::size_t S = events.recordedSpecies;
        for (std::size_t s = 0; s < S; ++s) values[s] = state[s];
        const double clock = std::min(t, steps.stopTime());
        for (std::size_t o = 0; o < events.observables.size(); ++o) values[S + o] = events.observables[o](state, clock);
        trajectory.push_back(std::make_pair(t, values));
    };
    InterruptPoll interrupts;
    steps.startRealization(startTime);
    record(startTime);
    while (steps.time() < endTime) {
        interrupts.tick();
        steps.step(endTime);
        record(steps.stateTime());
    }
    record(endTime);
}

}  // namespace single

// `labels` name the species for the message of a population past 2^53;
// `events` (nullptr for none) run through the event steps; `delays`
// (nullptr for none; a model with delays has events too) through the delay
// steps between the solver and the event steps, each completion a line.
// The rows of the solver: a model with custom propensities (whose events
// may set any population) keeps its dense rows, a mass-action model's take
// the sparse form of the ensemble solvers (solverRows), whose direct method
// it shares.
inline const DenseStoichiometry& singleRows(const RateLawModel&, const DenseStoichiometry& rows,
                                            const PopulationVector&, DenseStoichiometry&) {
    return rows;
}
template <typename ModelType>
const SparseStoichiometry& singleRows(const ModelType&, const DenseStoichiometry& rows,
                                      const PopulationVector& initial, SparseStoichiometry& out) {
    return solverRows(rows, initial, out);
}

template <typename ModelType>
void runSingle(const ModelType& model, const std::vector<std::string>& labels, const ModelEvents* events,
               const std::string& outputFile, double startTime, double endTime, unsigned int seed,
               const std::string& caller, const ModelDelays* delays = nullptr) {
    typedef decltype(model.writePropensities()) Set;
    typedef std::conditional_t<std::is_same<ModelType, RateLawModel>::value, DenseStoichiometry,
                               SparseStoichiometry>
        Rows;
    boost::random::mt19937 master(seed);
    const unsigned int solverSeed = static_cast<unsigned int>(master());
    const DependencyGraph dependencyGraph = model.writeDependencyGraph();
    const Set propensities = model.writePropensities();
    const DenseStoichiometry stoichiometry = stoichiometryOf<DenseStoichiometry>(model);
    const PopulationVector initialPopulation = model.writeInitialPopulation();
    Rows converted;
    single::ClockedDirect<Set, Rows> solver(initialPopulation,
                                            singleRows(model, stoichiometry, initialPopulation, converted),
                                            propensities, dependencyGraph, static_cast<int>(solverSeed));
    solver.attachClock();
    FlatTrajectory trajectory;
    RunControl::reset(1);
    explainPopulationLimit(labels, [&] {
        // the event and delay steps over the solver's steps behind
        // SolverSteps, compiled once for both kinds of model
        StepsOf<single::ClockedDirect<Set, Rows>, false> steps(solver);
        if (events != nullptr && delays != nullptr) {
            typedef DelaySteps<SolverSteps<false>, PopulationVector, false> Delayed;
            Delayed delayed(steps, *delays, endTime);
            StepsOf<Delayed, false> delayedSteps(delayed);
            single::simulateSingleWithEvents<SolverSteps<false> >(delayedSteps, *events, startTime, endTime,
                                                                  trajectory);
        } else if (events != nullptr) {
            single::simulateSingleWithEvents<SolverSteps<false> >(steps, *events, startTime, endTime, trajectory);
        } else {
            solver.simulateSingle(startTime, endTime, trajectory, true);
        }
    });
    // The time column is written with the precision in force: the stream
    // default on the first line, then the 8 digits set for the populations.
    writeTextFile(outputFile, true, "Vexmora ERROR (" + caller + "): Unable to open output file.\n",
                  "Vexmora ERROR (" + caller + "): error writing data to output file.\n",
                  [&](std::ostream& out) { trajectory.write(out); });
}

// A model of mass-action reactions, built from its description.
inline void runSingle(const ModelDescription& description, const std::vector<std::string>& labels,
                      const std::string& outputFile, double startTime, double endTime, unsigned int seed,
                      const std::string& caller) {
    typedef MassActionModel<PopulationVector, DenseStoichiometry, CustomPropensitySet<PopulationVector>,
                            DependencyGraph>
        ModelType;
    const ModelType model(description);
    runSingle(model, labels, nullptr, outputFile, startTime, endTime, seed, caller);
}

}  // namespace vexmora

#endif
