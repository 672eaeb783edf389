// The deterministic reaction-rate equations of a model, solved at the given
// times (vx_ode()): the hybrid method's system with every species
// continuous, run once through the realization loop, with the model's events
// and observables.
//
// Arguments: the host model list (as for the run routine), the output times
// (finite, increasing; the first is the start) and a list of settings:
// rtol, atol, stiff (Rosenbrock instead of Dormand-Prince).  Result: a times x (species + observables) matrix.
#include <Rcpp.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "binding/EventReader.h"
#include "binding/ModelReader.h"
#include "binding/RPlatform.h"
#include "binding/RateLawReader.h"
#include "binding/RuleReader.h"
#include "vexmora/model/ModelDescription.h"
#include "vexmora/model/ModelEvents.h"
#include "vexmora/model/RateLawModel.h"
#include "vexmora/platform/Console.h"
#include "vexmora/platform/Interrupts.h"
#include "vexmora/solvers/EventLoop.h"
#include "vexmora/solvers/HybridMethod.h"
#include "vexmora/solvers/RealizationLoop.h"

namespace {

using namespace vexmora;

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
    const double start = times.front(), end = times.back();
    solver.setSpan(end - start);
    RunControl::reset(1);
    if (times.size() == 1) {
        table.initialize(1, start, end, system.initialPopulation());
        if (events != nullptr) {
            // the events at the start, and the observables
            EventSteps<MethodType, PopulationVector, true> steps(solver, *events, end);
            EventRecorder<TableCollector, PopulationVector> recorder(table, *events);
            recorder.initialize(1, start, end, system.initialPopulation());
            steps.startRealization(start);
            recorder.record(0, 0, steps.population());
        } else {
            table.record(0, 0, system.initialPopulation());
        }
    } else if (events != nullptr) {
        EventSteps<MethodType, PopulationVector, true> steps(solver, *events, end);
        // observables that read t hold from a terminating event on, as the state does
        EventRecorder<TableCollector, PopulationVector> recorder(table, *events, [&steps]() { return steps.stopTime(); });
        simulateRealizations(steps, hybridMethodNames, 1, start, end, recorder, true);
    } else {
        simulateRealizations(solver, hybridMethodNames, 1, start, end, table, true);
    }
}

}  // namespace

extern "C" SEXP Vexmora2R_solveOde(SEXP modelList, SEXP outputTimes, SEXP settingsList) {
    VEXMORA_BEGIN_CALL
    Rcpp::List model = Rcpp::as<Rcpp::List>(modelList);
    Rcpp::List settings = Rcpp::as<Rcpp::List>(settingsList);
    const std::vector<double> times = Rcpp::as<std::vector<double> >(outputTimes);
    HybridTolerances tolerances;
    tolerances.relative = Rcpp::as<double>(settings["rtol"]);
    tolerances.absolute = Rcpp::as<double>(settings["atol"]);
    bool ordered = !times.empty();
    for (std::size_t i = 0; i < times.size(); ++i)
        if (!std::isfinite(times[i]) || (i > 0 && !(times[i] > times[i - 1]))) ordered = false;
    if (!ordered || !(tolerances.relative > 0.0) || !(tolerances.absolute > 0.0)) {
        console() << "Vexmora ERROR (solveOde): times must be finite and increasing, tolerances positive\n";
        fatal();
    }
    const ModelDescription description = binding::readModelDescription(binding::HostModelLists(model, "solveOde"));
    const RateLawModel rateLaws = binding::hasRateLaws(model)
                                      ? binding::readRateLawModel(description, model, "solveOde")
                                      : RateLawModel(description, std::vector<std::string>(description.reactions.size()));
    const std::vector<char> ruleVariables = binding::readRuleVariables(model, description.species.size(), "solveOde");
    const HybridSystem system(rateLaws, std::vector<char>(description.species.size(), 1), ruleVariables,
                              binding::readRuleValues(model, description.species.size()));
    ModelEvents events;
    const bool withEvents = binding::hasEvents(model);
    if (withEvents) events = binding::readModelEvents(model, "solveOde");
    events.realEntries = ruleVariables;
    const std::size_t width = withEvents ? events.recordedWidth() : description.species.size();
    TableCollector table(times, width);
    if (Rcpp::as<bool>(settings["stiff"])) solve<StiffHybridMethod>(system, tolerances, withEvents ? &events : nullptr, times, table);
    else solve<HybridMethod>(system, tolerances, withEvents ? &events : nullptr, times, table);
    Rcpp::NumericMatrix out(static_cast<int>(times.size()), static_cast<int>(width));
    for (std::size_t t = 0; t < times.size(); ++t)
        for (std::size_t s = 0; s < width; ++s) out(static_cast<int>(t), static_cast<int>(s)) = table.values[t * width + s];
    return out;
    VEXMORA_END_CALL
}
