// One trajectory of a model with custom propensities, event by event, called
// by vx_single() when the host model list carries propensity texts.  It
// announces nothing, writes the file of the single-trajectory entry point and
// fails like it.  (Ensemble runs of such models go through the run routine.)
#include <Rcpp.h>
#include <boost/random/mersenne_twister.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "binding/EventReader.h"
#include "binding/FlatTrajectory.h"
#include "binding/ModelReader.h"
#include "binding/RPlatform.h"
#include "binding/RateLawReader.h"
#include "vexmora/platform/Console.h"
#include "vexmora/platform/Interrupts.h"
#include "vexmora/model/RateLawModel.h"
#include "vexmora/output/IntervalOutput.h"
#include "vexmora/output/TextFile.h"
#include "vexmora/model/ModelEvents.h"
#include "vexmora/solvers/DirectMethod.h"
#include "vexmora/solvers/EventLoop.h"
#include "vexmora/solvers/PopulationLimit.h"

namespace {

using vexmora::DependencyGraph;
using vexmora::DenseStoichiometry;
using vexmora::PopulationVector;
typedef vexmora::RateLawModel::PropensitySet PropensitySet;
typedef vexmora::DirectMethod<PopulationVector, DenseStoichiometry, PropensitySet, DependencyGraph> Direct;

// the direct method whose propensities read its clock
class ClockedDirect : public Direct {
public:
    using Direct::Direct;
    void attachClock() { vexmora::attachPropensityClock(this->propensities, &this->currentTime); }
    boost::random::mt19937& engine() { return this->randomGenerator.getEngine(); }
};

// One realization of a model with events or observables through the event
// steps: the start state (after the events that fire at the start), the
// state after each reaction or firing, and the state at endTime; each line
// the species, then the observables (which read the termination time once a
// terminating event has ended the run).
void simulateSingleWithEvents(ClockedDirect& solver, const vexmora::ModelEvents& events, double startTime,
                              double endTime, vexmora::binding::FlatTrajectory& trajectory) {
    using namespace vexmora;
    EventSteps<ClockedDirect, PopulationVector, false> steps(solver, events, endTime);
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

}  // namespace

extern "C" SEXP Vexmora2R_rateLawSingle(SEXP model, SEXP outputFile, SEXP startTime, SEXP endTime, SEXP seed) {
    VEXMORA_BEGIN_CALL
    using namespace vexmora;
    Rcpp::RNGScope rngScope;
    Rcpp::List model_ = Rcpp::as<Rcpp::List>(model);
    const std::string outputFile_ = Rcpp::as<std::string>(outputFile);
    const double startTime_ = Rcpp::as<double>(startTime);
    const double endTime_ = Rcpp::as<double>(endTime);
    const unsigned int seed_ = checkedSeed("rateLawSingle", Rcpp::as<double>(seed));
    if (!std::isfinite(startTime_) || !std::isfinite(endTime_)) {
        console() << "Vexmora ERROR (rateLawSingle): startTime and endTime must be finite numbers\n";
        fatal(ErrorKind::settings);
    }
    const ModelDescription description =
        binding::readModelDescription(binding::HostModelLists(model_, "rateLawSingle"));
    const RateLawModel rateLawModel = binding::readRateLawModel(description, model_, "rateLawSingle");
    ModelEvents events;
    const bool withEvents = binding::hasEvents(model_);
    std::vector<std::string> labels = rateLawModel.speciesLabels();
    if (withEvents) {
        events = binding::readModelEvents(model_, "rateLawSingle");
        if (events.stateNames.size() != labels.size()) {
            console() << "Vexmora ERROR (rateLawSingle): the events' state does not match the model's species\n";
            fatal(ErrorKind::model);
        }
        labels.resize(events.recordedSpecies);
        Rcpp::List x = Rcpp::as<Rcpp::List>(model_["events"]);
        for (const std::string& name : Rcpp::as<std::vector<std::string> >(x["observable_names"])) labels.push_back(name);
    }
    IntervalOutput<PopulationVector>::writeLabelsToFile(outputFile_, labels);
    boost::random::mt19937 master(seed_);
    const unsigned int solverSeed = static_cast<unsigned int>(master());
    const DependencyGraph dependencyGraph = rateLawModel.writeDependencyGraph();
    const PropensitySet propensities = rateLawModel.writePropensities();
    const DenseStoichiometry stoichiometry = rateLawModel.writeStoichiometry<DenseStoichiometry>();
    const PopulationVector initialPopulation = rateLawModel.writeInitialPopulation();
    ClockedDirect solver(initialPopulation, stoichiometry, propensities, dependencyGraph, static_cast<int>(solverSeed));
    solver.attachClock();
    binding::FlatTrajectory trajectory;
    RunControl::reset(1);
    explainPopulationLimit(rateLawModel.speciesLabels(),
                           [&] {
                               if (withEvents) simulateSingleWithEvents(solver, events, startTime_, endTime_, trajectory);
                               else solver.simulateSingle(startTime_, endTime_, trajectory, true);
                           });
    writeTextFile(outputFile_, true, "Vexmora ERROR (rateLawSingle): Unable to open output file.\n",
                  "Vexmora ERROR (rateLawSingle): error writing data to output file.\n",
                  [&](std::ostream& out) { trajectory.write(out); });
    VEXMORA_END_CALL
}
