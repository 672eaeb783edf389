// One trajectory of a model with custom propensities, event by event, called
// by vx_single() when the host model list carries propensity texts.  It
// announces nothing, writes the file of the single-trajectory entry point and
// fails like it.  (Ensemble runs of such models go through the run routine.)
#include <Rcpp.h>

#include <cmath>
#include <string>
#include <vector>

#include "binding/DelayReader.h"
#include "binding/EventReader.h"
#include "binding/ModelReader.h"
#include "binding/RPlatform.h"
#include "binding/RateLawReader.h"
#include "vexmora/model/ModelDelays.h"
#include "vexmora/model/ModelEvents.h"
#include "vexmora/model/RateLawModel.h"
#include "vexmora/output/IntervalOutput.h"
#include "vexmora/platform/Console.h"
#include "vexmora/run/RunSettings.h"
#include "vexmora/run/SingleRun.h"

// Turns the R arguments into C++ values, checks them, and builds the model in layers: the
// description first, the rate laws from it, then the events and their delays. The column labels
// follow from those layers and are written to the output file before runSingle gets the same file
// name, so the checks made here come ahead of the first write.
extern "C" SEXP Vexmora2R_rateLawSingle(SEXP model, SEXP outputFile, SEXP startTime, SEXP endTime, SEXP seed) {
    VEXMORA_BEGIN_CALL
    using namespace vexmora;
    Rcpp::RNGScope rngScope;
    Rcpp::List model_ = Rcpp::as<Rcpp::List>(model);
    const std::string outputFile_ = Rcpp::as<std::string>(outputFile);
    const double startTime_ = Rcpp::as<double>(startTime);
    const double endTime_ = Rcpp::as<double>(endTime);
    const unsigned int seed_ = checkedSeed("rateLawSingle", Rcpp::as<double>(seed));
    // R's NA for a double is a NaN in C++, so this test catches NA, NaN and both infinities.
    if (!std::isfinite(startTime_) || !std::isfinite(endTime_)) {
        console() << "Vexmora ERROR (rateLawSingle): startTime and endTime must be finite numbers\n";
        fatal(ErrorKind::settings);
    }
    const ModelDescription description =
        binding::readModelDescription(binding::HostModelLists(model_, "rateLawSingle"));
    const RateLawModel rateLawModel = binding::readRateLawModel(description, model_, "rateLawSingle");
    ModelEvents events;
    ModelDelays delays;
    const bool withEvents = binding::hasEvents(model_);
    const bool withDelays = binding::hasDelays(model_);
    // A copy, because the events may change the recorded columns while runSingle still gets the
    // full species labels.
    std::vector<std::string> labels = rateLawModel.speciesLabels();
    if (withEvents) {
        events = binding::readModelEvents(model_, "rateLawSingle");
        // Compares only the number of names, not their spelling or order.
        if (events.stateNames.size() != labels.size()) {
            console() << "Vexmora ERROR (rateLawSingle): the events' state does not match the model's species\n";
            fatal(ErrorKind::model);
        }
        if (withDelays) delays = binding::readModelDelays(model_, "rateLawSingle");
        // Keeps the leading recorded species, then appends the observables: with 5 species,
        // recordedSpecies 3 and 2 observables, the file gets 3 + 2 = 5 labels.
        labels.resize(events.recordedSpecies);
        Rcpp::List x = Rcpp::as<Rcpp::List>(model_["events"]);
        for (const std::string& name : Rcpp::as<std::vector<std::string> >(x["observable_names"])) labels.push_back(name);
    }
    IntervalOutput<PopulationVector>::writeLabelsToFile(outputFile_, labels);
    runSingle(rateLawModel, rateLawModel.speciesLabels(), withEvents ? &events : nullptr, outputFile_, startTime_,
              endTime_, seed_, "rateLawSingle", withDelays ? &delays : nullptr);
    VEXMORA_END_CALL
}
