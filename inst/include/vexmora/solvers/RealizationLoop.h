// The realization loop every ensemble solver runs.  It owns the output
// times, the interrupt poll, the progress count (whole realizations, and at
// every poll point the part of the running one simulated so far) and the
// collector; a solver supplies only its steps:
//   validate(startTime, endTime) -> bool    the checks before a run
//   initialState() -> population&           what the collector is shaped by
//   startRealization(startTime)              initialise one realization
//   time() -> double                         the time of the solver's state
//   population() -> const population&        the state at time()
//   step(stopTime)                           advance the state (one event, or
//                                            one leap that ends by stopTime)
//   interruptPollMask                        how often to poll (InterruptPoll)
// The collector needs initialize(realizations, startTime, endTime,
// initialPopulation) -> bool, getOutputTimes() and record(realization,
// interval, population).
//
// Timing convention: every output time not after time() is recorded with the
// state population() before the next step; after the last step every
// remaining output time is recorded with the final state.  The exact methods
// keep time() at the time of their next event, so an output time receives the
// state before the event at or after it.
#ifndef VEXMORA_SOLVERS_REALIZATIONLOOP_H
#define VEXMORA_SOLVERS_REALIZATIONLOOP_H

#include <cstddef>
#include <vector>

#include "vexmora/platform/Console.h"
#include "vexmora/platform/Interrupts.h"
#include "vexmora/solvers/SolverMessages.h"

namespace vexmora {

template <typename SolverType, typename OutputType>
void simulateRealizations(SolverType& solver, const SolverNames& names, std::size_t realizations, double startTime,
                          double endTime, OutputType& output, bool doValidate) {
    if (doValidate && !solver.validate(startTime, endTime))
        messages::validateFailed(names, "simulate", startTime, endTime);
    if (!output.initialize(realizations, startTime, endTime, solver.initialState()))
        messages::outputInitializationFailed(names);
    const std::vector<double> outputTimes = output.getOutputTimes();
    const std::size_t n = outputTimes.size();
    InterruptPoll interrupts(SolverType::interruptPollMask);
    RealizationCredit credit;
    for (std::size_t i = 0; i < realizations; ++i) {
        solver.startRealization(startTime);
        credit.begin(startTime, endTime);
        std::size_t p = 0;
        while (solver.time() < endTime) {
            interrupts.tick([&] { credit.advance(solver.time()); });
            while (p < n && solver.time() >= outputTimes[p]) {
                output.record(i, p, solver.population());
                ++p;
            }
            solver.step(p < n ? outputTimes[p] : endTime);
        }
        while (p < n && solver.time() >= outputTimes[p]) {
            output.record(i, p, solver.population());
            ++p;
        }
        credit.finish();
    }
    credit.flush();
}

}  // namespace vexmora

#endif
