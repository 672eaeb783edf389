// Tau-leaping ensemble driver and its export wrapper.
#include <Rcpp.h>

#include "binding/Interfaces.h"
#include "binding/ModelReader.h"
#include "binding/RPlatform.h"
#include "vexmora/run/RunSettings.h"
#include "vexmora/run/TauLeapingEnsemble.h"

// Carries a tau-leaping run from R's arguments to the ensemble run in two layers. The exported
// function turns the SEXPs into a model list and one RunSettings, and this inner function checks
// the settings, reads the model lists into a description and passes both to runTauLeapingEnsemble.
// The check comes first, so refused settings end the call before the model is read.
void tauLeapingVexmora2RInterface(Rcpp::List model, const vexmora::RunSettings& settings) {
    using namespace vexmora::binding;
    vexmora::checkRunSettings("tauLeapingVexmora2RInterface", settings);
    vexmora::runTauLeapingEnsemble(readModelDescription(HostModelLists(model, "tauLeapingVexmora2RInterface")),
                                   settings);
}

extern "C" SEXP Vexmora2R_tauLeapingVexmora2RInterface(SEXP model, SEXP outputDir, SEXP endTime, SEXP realizations,
                                                       SEXP intervals, SEXP keepStats, SEXP keepTrajectories,
                                                       SEXP keepHistograms, SEXP bins, SEXP seed, SEXP threads,
                                                       SEXP epsilon, SEXP threshold) {
    VEXMORA_BEGIN_CALL
    Rcpp::RNGScope rngScope;
    Rcpp::List hostModel = Rcpp::as<Rcpp::List>(model);
    vexmora::RunSettings settings = vexmora::binding::ensembleSettings(
        outputDir, endTime, realizations, intervals, keepStats, keepTrajectories, keepHistograms, bins, seed, threads,
        "tauLeapingVexmora2RInterface");
    // ensembleSettings is not given these two values, so they are filled in here, before the inner
    // function checks the settings.
    settings.epsilon = Rcpp::as<double>(epsilon);
    settings.threshold = Rcpp::as<int>(threshold);
    tauLeapingVexmora2RInterface(hostModel, settings);
    VEXMORA_END_CALL
}
