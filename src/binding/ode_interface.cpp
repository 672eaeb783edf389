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
#include "vexmora/run/OdeRun.h"

extern "C" SEXP Vexmora2R_solveOde(SEXP modelList, SEXP outputTimes, SEXP settingsList) {
    VEXMORA_BEGIN_CALL
    using namespace vexmora;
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
        fatal(ErrorKind::settings);
    }
    const ModelDescription description = binding::readModelDescription(binding::HostModelLists(model, "solveOde"));
    const RateLawModel rateLaws = binding::hasRateLaws(model)
                                      ? binding::readRateLawModel(description, model, "solveOde")
                                      : RateLawModel(description, std::vector<std::string>(description.reactions.size()));
    ModelEvents events;
    const bool withEvents = binding::hasEvents(model);
    if (withEvents) events = binding::readModelEvents(model, "solveOde");
    const std::vector<char> ruleVariables = binding::readRuleVariables(model, description.species.size(), "solveOde");
    events.realEntries = ruleVariables;
    const std::size_t width = withEvents ? events.recordedWidth() : description.species.size();
    const std::vector<double> values =
        solveOde(rateLaws, withEvents ? &events : nullptr, times, tolerances, Rcpp::as<bool>(settings["stiff"]),
                 ruleVariables, binding::readRuleValues(model, description.species.size()));
    Rcpp::NumericMatrix out(static_cast<int>(times.size()), static_cast<int>(width));
    for (std::size_t t = 0; t < times.size(); ++t)
        for (std::size_t s = 0; s < width; ++s) out(static_cast<int>(t), static_cast<int>(s)) = values[t * width + s];
    return out;
    VEXMORA_END_CALL
}
