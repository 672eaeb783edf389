// The deterministic reaction-rate equations of a model, solved at given
// times: the hybrid method's system with every species continuous, run once
// through the realization loop, with the model's events and observables
// (vx_ode()).
#ifndef VEXMORA_RUN_ODERUN_H
#define VEXMORA_RUN_ODERUN_H

#include <cstddef>
#include <vector>

#include "vexmora/model/ModelEvents.h"
#include "vexmora/model/ModelTypes.h"
#include "vexmora/model/RateLawModel.h"
#include "vexmora/platform/Interrupts.h"
#include "vexmora/run/SolverSteps.h"
#include "vexmora/solvers/EventLoop.h"
#include "vexmora/solvers/HybridMethod.h"
#include "vexmora/solvers/RealizationLoop.h"

namespace vexmora {
namespace ode {

// the one realization's values at the output times, row by row
class TableCollector {
public:
    TableCollector(const std::vector<double>& times, std::size_t width) : times(times), width(width) {}
    bool initialize(std::size_t realizations, double, double, const PopulationVector&) {
        values.assign(times.size() * width, 0.0);
        return realizations == 1;
    }
    std::vector<double> getOutputTimes() const { return times; }
    void record(std::size_t, std::size_t interval, const PopulationVector& state) {
        for (std::size_t s = 0; s < width; ++s) values[interval * width + s] = state[s];
    }
    std::vector<double> values;

private:
    std::vector<double> times;
    std::size_t width;
};

// Solves the equations with the method given (explicit or stiff) into table.
template <typename MethodType>
void solve(const HybridSystem& system, const HybridTolerances& tolerances, const ModelEvents* events,
           const std::vector<double>& times, TableCollector& table) {
    MethodType solver(system, tolerances, events);
    // the event steps over the solver's steps behind SolverSteps, compiled
    // once for every leaping method
    StepsOf<MethodType, true> erased(solver);
    const double start = times.front(), end = times.back();
    solver.setSpan(end - start);
    RunControl::reset(1);
    if (times.size() == 1) {
        table.initialize(1, start, end, system.initialPopulation());
        if (events != nullptr) {
            // the events at the start, and the observables
            EventSteps<SolverSteps<true>, PopulationVector, true> steps(erased, *events, end);
            EventRecorder<TableCollector, PopulationVector> recorder(table, *events);
            recorder.initialize(1, start, end, system.initialPopulation());
            steps.startRealization(start);
            recorder.record(0, 0, steps.population());
        } else {
            table.record(0, 0, system.initialPopulation());
        }
    } else if (events != nullptr) {
        EventSteps<SolverSteps<true>, PopulationVector, true> steps(erased, *events, end);
        // observables that read t hold from a terminating event on, as the state does
        EventRecorder<TableCollector, PopulationVector> recorder(table, *events, [&steps]() { return steps.stopTime(); });
        simulateRealizations(steps, hybridMethodNames, 1, start, end, recorder, true);
    } else {
        simulateRealizations(solver, hybridMethodNames, 1, start, end, table, true);
    }
}

}  // namespace ode

// The values at `times` (finite and increasing; the first is the start), row
// by row: the species, then the observables of `events` (nullptr for none);
// `stiff` solves by Rosenbrock's method instead of Dormand-Prince's;
// `ruleVariables` flags the state entries moved by rate rules and
// `ruleValues` gives their starting values (NaN: none).
inline std::vector<double> solveOde(const RateLawModel& rateLaws, const ModelEvents* events,
                                    const std::vector<double>& times, const HybridTolerances& tolerances,
                                    bool stiff, const std::vector<char>& ruleVariables,
                                    const std::vector<double>& ruleValues) {
    const std::size_t species = rateLaws.speciesLabels().size();
    const HybridSystem system(rateLaws, std::vector<char>(species, 1), ruleVariables, ruleValues);
    const std::size_t width = events != nullptr ? events->recordedWidth() : species;
    ode::TableCollector table(times, width);
    if (stiff) ode::solve<StiffHybridMethod>(system, tolerances, events, times, table);
    else ode::solve<HybridMethod>(system, tolerances, events, times, table);
    return table.values;
}

}  // namespace vexmora

#endif
