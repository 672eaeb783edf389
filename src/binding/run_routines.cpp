// The run routines of the R run functions, and the specified single-trajectory
// entry point.  They share the readers of the host's model, the model
// compilers and the event and delay steps, which are compiled here once.
//
// Vexmora2R_runRange: a range of realizations with the method the caller
// names, every realization on its own random stream, the merged results
// returned to R at full precision (nothing is written).
//
// Arguments: the host model list, as for the ensemble entry points, and a
// named list of settings:
//   method        a method name of the registry (run/Methods.h)
//   continuous    (hybrid) the 0-based indices of the continuous species
//   switching     (hybrid) empty, or the dynamic partition's two thresholds
//   end_time, intervals, bins, threads, seed (0 .. 2^32 - 1)
//   times         optional: the output times (increasing, from 0 up to
//                 end_time) in place of intervals + 1 evenly spaced ones
//   first, count  the realizations first .. first + count - 1
//   keep_stats, keep_trajectories, keep_histograms, keep_events (optional)
//   epsilon, threshold (tau-leaping)
// Result: a list with method, threads (the team size), times, blocks (the
// statistics of the range's aligned blocks: first, count, mean and m2 as
// output times x species matrices), trajectories (a list of one column
// per species, realization by realization, output times in order) and
// histograms (lower, width and counts, bins x (times x species) with species
// varying fastest) and events (realization, event 0-based in the model's
// order, time: every firing, in realization order); parts not kept are NULL.
// With timed = TRUE among the settings (for benchmarks) it also holds
// task_seconds: the workers' seconds in the realizations, set-up excluded.
//
// Vexmora2R_rateLawSingle: one trajectory of a model with custom propensities,
// events or delays, event by event, for vx_single(): it announces nothing,
// writes the file of the single-trajectory entry point and fails like it.
//
// Vexmora2R_solveOde: the deterministic reaction-rate equations of a model,
// solved at the given times (vx_ode()): the hybrid method's system with
// every species continuous, run once through the realization loop, with the
// model's events and observables.  Arguments: the host model list (as for
// the run routine), the output times (finite, increasing; the first is the
// start) and a list of settings: rtol, atol, stiff (Rosenbrock instead of
// Dormand-Prince).  Result: a times x (species + observables) matrix.
//
// Vexmora2R_ssaSingleVexmora2RInterface: the specified single-trajectory
// entry point, one direct-method realization recorded event by event into
// one file.
#include <Rcpp.h>

#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "binding/DelayReader.h"
#include "binding/EventReader.h"
#include "binding/Interfaces.h"
#include "binding/ModelReader.h"
#include "binding/RPlatform.h"
#include "binding/RateLawReader.h"
#include "binding/RuleReader.h"
#include "vexmora/model/ModelDelays.h"
#include "vexmora/model/ModelDescription.h"
#include "vexmora/model/ModelEvents.h"
#include "vexmora/model/RateLawModel.h"
#include "vexmora/output/IntervalOutput.h"
#include "vexmora/platform/Console.h"
#include "vexmora/run/Methods.h"
#include "vexmora/run/OdeRun.h"
#include "vexmora/run/RunBuilder.h"
#include "vexmora/run/RunSettings.h"
#include "vexmora/run/SingleRun.h"

namespace {

using namespace vexmora;

// values indexed time * width + species, as a times x width matrix
Rcpp::NumericMatrix timesBySpecies(const std::vector<double>& values, std::size_t times, std::size_t width) {
    Rcpp::NumericMatrix m(static_cast<int>(times), static_cast<int>(width));
    for (std::size_t t = 0; t < times; ++t)
        for (std::size_t s = 0; s < width; ++s) m(static_cast<int>(t), static_cast<int>(s)) = values[t * width + s];
    return m;
}

}  // namespace

extern "C" SEXP Vexmora2R_runRange(SEXP modelList, SEXP settingsList) {
    VEXMORA_BEGIN_CALL
    // No Rcpp::RNGScope: every realization draws from its own stream, never
    // from R's generator.  A scope's closing write of .Random.seed allocates
    // after `result` below has let go of the returned list, and a collection
    // there would free the list that R is handed.
    Rcpp::List model = Rcpp::as<Rcpp::List>(modelList);
    const RunSettings settings = binding::readRunSettings(Rcpp::as<Rcpp::List>(settingsList), "runRange");
    ModelDescription description = binding::readModelDescription(binding::HostModelLists(model, "runRange"));
    ModelEvents events;
    if (binding::hasEvents(model)) events = binding::readModelEvents(model, "runRange");
    std::vector<char> ruleVariables = binding::readRuleVariables(model, description.species.size(), "runRange");
    std::vector<double> ruleValues = binding::readRuleValues(model, description.species.size());
    events.realEntries = ruleVariables;
    ModelDelays delays;
    const bool withDelays = binding::hasDelays(model);
    if (withDelays) delays = binding::readModelDelays(model, "runRange");
    std::optional<RateLawModel> rateLaws;
    if (binding::hasRateLaws(model)) rateLaws.emplace(binding::readRateLawModel(description, model, "runRange"));
    RangeBuilder builder(settings, std::move(description), rateLaws ? &*rateLaws : nullptr,
                         binding::hasEvents(model) ? &events : nullptr, withDelays ? &delays : nullptr);
    builder.setRateRules(std::move(ruleVariables), std::move(ruleValues));
    const std::size_t times = builder.times();
    const std::size_t width = builder.width();
    // the trajectories as the frame's columns, one per species, each filled
    // in place by the workers
    Rcpp::List trajectoryColumns;
    std::vector<double*> columns;
    if (settings.keepTrajectories) {
        trajectoryColumns = Rcpp::List(static_cast<R_xlen_t>(width));
        for (std::size_t s = 0; s < width; ++s) {
            Rcpp::NumericVector column(Rcpp::no_init(static_cast<R_xlen_t>(builder.trajectoryRows())));
            columns.push_back(column.begin());
            trajectoryColumns[static_cast<R_xlen_t>(s)] = column;
        }
    }
    const MethodId method = builder.run(std::move(columns));

    Rcpp::List result = Rcpp::List::create(
        Rcpp::Named("method") = std::string(methodInfo(method).name), Rcpp::Named("threads") = builder.workers(),
        Rcpp::Named("times") = Rcpp::NumericVector(builder.outputTimes().begin(), builder.outputTimes().end()),
        Rcpp::Named("blocks") = R_NilValue, Rcpp::Named("trajectories") = R_NilValue,
        Rcpp::Named("histograms") = R_NilValue, Rcpp::Named("events") = R_NilValue);
    if (settings.method == MethodId::hybrid) result["stiff"] = builder.stiff();
    const Rcpp::List asked(settingsList);
    if (asked.containsElementNamed("timed") && Rcpp::as<bool>(asked["timed"]))
        result["task_seconds"] = builder.taskSeconds();
    if (settings.keepStats) {
        Rcpp::List blocks(builder.blocks().size());
        for (std::size_t b = 0; b < builder.blocks().size(); ++b) {
            const StatBlock& block = builder.blocks()[b];
            blocks[static_cast<R_xlen_t>(b)] = Rcpp::List::create(
                Rcpp::Named("first") = static_cast<double>(block.first),
                Rcpp::Named("count") = static_cast<double>(block.count),
                Rcpp::Named("mean") = timesBySpecies(block.mean, times, width),
                Rcpp::Named("m2") = timesBySpecies(block.m2, times, width));
        }
        result["blocks"] = blocks;
    }
    if (settings.keepTrajectories) result["trajectories"] = trajectoryColumns;
    if (settings.keepHistograms) {
        const std::vector<HistogramSingle<double> >& h = builder.histograms().histograms;
        Rcpp::NumericVector lower(h.size()), binWidth(h.size());
        Rcpp::NumericMatrix counts(settings.bins, static_cast<int>(h.size()));
        for (std::size_t i = 0; i < h.size(); ++i) {
            lower[static_cast<R_xlen_t>(i)] = h[i].lowerBound;
            binWidth[static_cast<R_xlen_t>(i)] = h[i].binWidth;
            for (std::size_t b = 0; b < h[i].binCounts.size(); ++b)
                counts(static_cast<int>(b), static_cast<int>(i)) = static_cast<double>(h[i].binCounts[b]);
        }
        result["histograms"] = Rcpp::List::create(Rcpp::Named("lower") = lower, Rcpp::Named("width") = binWidth,
                                                  Rcpp::Named("counts") = counts);
    }
    if (settings.keepEvents) {
        // a model without events fires none
        const std::vector<EventFiring> all = builder.firings();
        Rcpp::NumericVector realization(all.size()), time(all.size());
        Rcpp::IntegerVector event(all.size());
        for (std::size_t i = 0; i < all.size(); ++i) {
            realization[static_cast<R_xlen_t>(i)] = static_cast<double>(all[i].realization);
            event[static_cast<R_xlen_t>(i)] = static_cast<int>(all[i].event);
            time[static_cast<R_xlen_t>(i)] = all[i].time;
        }
        result["events"] = Rcpp::List::create(Rcpp::Named("realization") = realization,
                                              Rcpp::Named("event") = event, Rcpp::Named("time") = time);
    }
    return result;
    VEXMORA_END_CALL
}

// Checks the settings of a run as the run routine does, before any work.
extern "C" SEXP Vexmora2R_checkRunSettings(SEXP settingsList) {
    VEXMORA_BEGIN_CALL
    vexmora::binding::readRunSettings(Rcpp::as<Rcpp::List>(settingsList), "runRange");
    return R_NilValue;
    VEXMORA_END_CALL
}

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
    ModelDelays delays;
    const bool withEvents = binding::hasEvents(model_);
    const bool withDelays = binding::hasDelays(model_);
    std::vector<std::string> labels = rateLawModel.speciesLabels();
    if (withEvents) {
        events = binding::readModelEvents(model_, "rateLawSingle");
        if (events.stateNames.size() != labels.size()) {
            console() << "Vexmora ERROR (rateLawSingle): the events' state does not match the model's species\n";
            fatal(ErrorKind::model);
        }
        if (withDelays) delays = binding::readModelDelays(model_, "rateLawSingle");
        labels.resize(events.recordedSpecies);
        Rcpp::List x = Rcpp::as<Rcpp::List>(model_["events"]);
        for (const std::string& name : Rcpp::as<std::vector<std::string> >(x["observable_names"])) labels.push_back(name);
    }
    IntervalOutput<PopulationVector>::writeLabelsToFile(outputFile_, labels);
    runSingle(rateLawModel, rateLawModel.speciesLabels(), withEvents ? &events : nullptr, outputFile_, startTime_,
              endTime_, seed_, "rateLawSingle", withDelays ? &delays : nullptr);
    VEXMORA_END_CALL
}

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

void ssaSingleVexmora2RInterface(Rcpp::List model, std::string outputFile, double startTime, double endTime,
                                 unsigned int seed) {
    using namespace vexmora;
    using namespace vexmora::binding;
    // times that are not finite would leave a file that claims a run happened
    if (!std::isfinite(startTime) || !std::isfinite(endTime)) {
        console() << "Vexmora ERROR (ssaSingleVexmora2RInterface): startTime and endTime must be finite numbers\n";
        fatal(ErrorKind::settings);
    }
    const HostModelLists lists(model, "ssaSingleVexmora2RInterface");
    const std::vector<std::string> labels = getSpeciesList(lists.species);
    IntervalOutput<PopulationVector>::writeLabelsToFile(outputFile, labels);
    runSingle(readModelDescription(lists), labels, outputFile, startTime, endTime, seed, "ssaSingleVexmora2RInterface");
}

extern "C" SEXP Vexmora2R_ssaSingleVexmora2RInterface(SEXP model, SEXP outputFile, SEXP startTime, SEXP endTime,
                                                      SEXP seed) {
    VEXMORA_BEGIN_CALL
    Rcpp::RNGScope rngScope;
    Rcpp::List model_ = Rcpp::as<Rcpp::List>(model);
    std::string outputFile_ = Rcpp::as<std::string>(outputFile);
    double startTime_ = Rcpp::as<double>(startTime);
    double endTime_ = Rcpp::as<double>(endTime);
    unsigned int seed_ = vexmora::checkedSeed("ssaSingleVexmora2RInterface", Rcpp::as<double>(seed));
    ssaSingleVexmora2RInterface(model_, outputFile_, startTime_, endTime_, seed_);
    VEXMORA_END_CALL
}
