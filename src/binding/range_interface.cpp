// The run routine of the R run functions: a range of realizations with the
// method the caller names, every realization on its own random stream, the
// merged results returned to R at full precision (nothing is written).
//
// Arguments: the host model list, as for the ensemble entry points, and a
// named list of settings:
//   method        "direct", "optimized", "constant", "tau-leaping" or "hybrid"
//   continuous    (hybrid) the 0-based indices of the continuous species
//   stiff         (hybrid, optional) 1 for the stiff integrator, 0 for the
//                 explicit one, -1 to choose by looksStiff(); the result
//                 then holds "stiff", the choice made
//   switching     (hybrid) empty, or the dynamic partition's two thresholds
//                 and optionally the firings expected within a hundredth of
//                 the run that make a species' reactions frequent
//   end_time, intervals, bins, threads, seed (0 .. 2^32 - 1)
//   times         optional: the output times (increasing, from 0 up to
//                 end_time) in place of intervals + 1 evenly spaced ones
//   first, count  the realizations first .. first + count - 1
//   keep_stats, keep_trajectories, keep_histograms, keep_events (optional)
//   epsilon, threshold (tau-leaping)
// Result: a list with method, threads (the team size), times, blocks (the
// statistics of the range's aligned blocks: first, count, mean and m2 as
// output times x species matrices), trajectories (species, times, count) and
// histograms (lower, width and counts, bins x (times x species) with species
// varying fastest) and events (realization, event 0-based in the model's
// order, time: every firing, in realization order); parts not kept are NULL.
#include <Rcpp.h>

#include <boost/random/mersenne_twister.hpp>

#include <cmath>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "binding/ModelReader.h"
#include "binding/RPlatform.h"
#include "binding/EventReader.h"
#include "binding/RateLawReader.h"
#include "binding/RuleReader.h"
#include "vexmora/model/CustomPropensity.h"
#include "vexmora/model/MassActionModel.h"
#include "vexmora/model/MassActionModelMatrixStoichiometry.h"
#include "vexmora/model/ModelDescription.h"
#include "vexmora/model/ModelEvents.h"
#include "vexmora/model/ModelExpressions.h"
#include "vexmora/model/ModelTypes.h"
#include "vexmora/model/RateLawModel.h"
#include "vexmora/output/IntervalOutput.h"
#include "vexmora/platform/Console.h"
#include "vexmora/run/RangeRun.h"
#include "vexmora/run/RunSettings.h"
#include "vexmora/run/SsaEnsemble.h"
#include "vexmora/solvers/PopulationLimit.h"
#include "vexmora/solvers/ConstantTimeMethod.h"
#include "vexmora/solvers/DirectMethod.h"
#include "vexmora/solvers/EventLoop.h"
#include "vexmora/solvers/HybridMethod.h"
#include "vexmora/solvers/OptimizedDirectMethod.h"
#include "vexmora/solvers/TauLeapingExplicitAdaptive.h"

namespace {

using namespace vexmora;

typedef CustomPropensitySet<PopulationVector> PropensitySet;
typedef boost::random::mt19937 Engine;

// A solver whose engine the collector can put on a realization's stream.
template <typename Solver>
class StreamSolver : public Solver {
public:
    using Solver::Solver;
    Engine& engine() { return this->randomGenerator.getEngine(); }
    // custom propensities read the clock of the solver in its final place
    void attachClock() { attachPropensityClock(this->propensities, &this->currentTime); }
};

// The hybrid methods own their engines and read no propensity clock.
template <bool Stiff>
class StreamSolver<HybridMethodOf<Stiff> > : public HybridMethodOf<Stiff> {
public:
    using HybridMethodOf<Stiff>::HybridMethodOf;
    void attachClock() {}
};

// The optimized direct method orders its reactions once by a presimulation;
// its realizations then run through the direct method's loop.
template <typename Solver>
struct Presimulates : std::false_type {};
template <typename P, typename S, typename Q, typename D>
struct Presimulates<OptimizedDirectMethod<P, S, Q, D> > : std::true_type {};

template <typename Solver, typename Collector>
void simulateTask(StreamSolver<Solver>& solver, std::size_t n, double endTime, Collector& collector, bool validate) {
    if constexpr (Presimulates<Solver>::value) {
        static_cast<typename Solver::Base&>(solver).simulate(n, 0.0, endTime, collector, validate);
    } else {
        solver.simulate(n, 0.0, endTime, collector, validate);
    }
}

// The loop's class names and kind of step of each solver, for models with
// events or observables, whose realizations run through the event steps.
template <typename Solver>
struct EventTraits {
    static constexpr bool leaping = false;
    static const SolverNames& names() { return directMethodNames; }
};
template <typename P, typename S, typename Q, typename D>
struct EventTraits<ConstantTimeMethod<P, S, Q, D> > {
    static constexpr bool leaping = false;
    static const SolverNames& names() { return constantTimeMethodNames; }
};
template <typename P, typename S, typename Q, typename D>
struct EventTraits<TauLeapingExplicitAdaptive<P, S, Q, D> > {
    static constexpr bool leaping = true;
    static const SolverNames& names() { return tauLeapingNames; }
};

template <>
struct EventTraits<HybridMethod> {
    static constexpr bool leaping = true;
    static const SolverNames& names() { return hybridMethodNames; }
};

template <typename Solver, typename Collector>
void simulateEventTask(StreamSolver<Solver>& solver, const ModelEvents& events, std::size_t n, double endTime,
                       Collector& collector, bool validate, std::vector<EventFiring>* firings,
                       std::uint64_t first) {
    typedef EventTraits<Solver> Traits;
    if constexpr (Traits::leaping) solver.prepareRealizations();
    typedef EventSteps<StreamSolver<Solver>, PopulationVector, Traits::leaping> Steps;
    Steps steps(solver, events, endTime);
    if (firings != nullptr) steps.logFirings(firings, first);
    EventRecorder<Collector, PopulationVector> recorder(collector, events, [&steps]() { return steps.stopTime(); });
    simulateRealizations(steps, Traits::names(), n, 0.0, endTime, recorder, validate);
}

struct RangeArguments {
    std::string method;
    double endTime;
    int intervals;
    int bins;
    int threads;
    bool threadsFromWork;  // threads is the most a team sized from the work may have
    double epsilon;
    int threshold;
    RangeRunSettings run;
    std::vector<char> continuous;  // hybrid: per species, continuous or not
    std::vector<double> switching;  // hybrid, dynamic partition: to continuous from, to discrete below, firings
    std::vector<char> ruleVariables;  // hybrid: per state entry, moved by a rate rule (always continuous)
    std::vector<double> ruleValues;   // hybrid: per state entry, a rule variable's starting value (NaN: none)
    int stiff = 0;                    // hybrid: 1 the stiff integrator, 0 the explicit one, -1 detect
    const ModelEvents* events = nullptr;  // events and observables, when the model has them
    std::vector<double> times;            // chosen output times; empty for intervals + 1 even ones
    // the firings each worker logged (keep events)
    mutable std::vector<std::vector<EventFiring> > firings;
};

double number(Rcpp::List& settings, const char* name) { return Rcpp::as<double>(settings[name]); }

RangeArguments readArguments(Rcpp::List settings) {
    RangeArguments a;
    a.method = Rcpp::as<std::string>(settings["method"]);
    a.endTime = number(settings, "end_time");
    a.intervals = Rcpp::as<int>(settings["intervals"]);
    a.bins = Rcpp::as<int>(settings["bins"]);
    a.threads = Rcpp::as<int>(settings["threads"]);
    a.threadsFromWork = settings.containsElementNamed("threads_from_work") &&
                        Rcpp::as<bool>(settings["threads_from_work"]);
    a.epsilon = number(settings, "epsilon");
    a.threshold = Rcpp::as<int>(settings["threshold"]);
    const double seed = number(settings, "seed");
    const double first = number(settings, "first");
    const double count = number(settings, "count");
    const char* problem = nullptr;
    if (!(seed >= 0 && seed <= 4294967295.0 && seed == std::floor(seed))) problem = "seed must be a whole number from 0 to 4294967295";
    else if (!(first >= 0 && first == std::floor(first))) problem = "first must be a whole number, at least 0";
    else if (!(count >= 1 && count == std::floor(count))) problem = "count must be a whole number, at least 1";
    else if (!(first + count <= static_cast<double>(streamIndexLimit))) problem = "realization indices must stay below 4294967295";
    else if (a.method != "direct" && a.method != "optimized" && a.method != "constant" && a.method != "tau-leaping" &&
             a.method != "hybrid")
        problem = "method must be direct, optimized, constant, tau-leaping or hybrid";
    if (problem != nullptr) {
        console() << "Vexmora ERROR (runRange): " << problem << "\n";
        fatal();
    }
    EnsembleSettings checked;
    checked.endTime = a.endTime;
    checked.realizations = 1;
    checked.intervals = a.intervals;
    checked.bins = a.bins;
    checked.threads = a.threads;
    checkRunSettings("runRange", checked);
    a.run.seed = static_cast<std::uint32_t>(seed);
    a.run.first = static_cast<std::uint64_t>(first);
    a.run.count = static_cast<std::uint64_t>(count);
    a.run.keepStats = Rcpp::as<bool>(settings["keep_stats"]);
    a.run.keepTrajectories = Rcpp::as<bool>(settings["keep_trajectories"]);
    a.run.keepHistograms = Rcpp::as<bool>(settings["keep_histograms"]);
    a.run.keepEvents = settings.containsElementNamed("keep_events") && Rcpp::as<bool>(settings["keep_events"]);
    a.run.bins = static_cast<std::size_t>(a.bins);
    if (a.run.keepHistograms && a.bins < 1) {
        console() << "Vexmora ERROR (runRange): bins must be at least 1\n";
        fatal();
    }
    a.run.trajectories = nullptr;
    if (settings.containsElementNamed("stiff")) a.stiff = Rcpp::as<int>(settings["stiff"]);
    if (settings.containsElementNamed("switching")) a.switching = Rcpp::as<std::vector<double> >(settings["switching"]);
    if (settings.containsElementNamed("continuous")) {
        for (int s : Rcpp::as<std::vector<int> >(settings["continuous"])) {
            if (s < 0) continue;
            if (a.continuous.size() <= static_cast<std::size_t>(s)) a.continuous.resize(static_cast<std::size_t>(s) + 1, 0);
            a.continuous[static_cast<std::size_t>(s)] = 1;
        }
    }
    if (settings.containsElementNamed("times") && !Rf_isNull(settings["times"])) {
        Rcpp::NumericVector times = settings["times"];
        a.times.assign(times.begin(), times.end());
        for (std::size_t i = 0; i < a.times.size(); ++i) {
            const double t = a.times[i];
            if (!std::isfinite(t) || t < 0 || t > a.endTime || (i > 0 && !(t > a.times[i - 1]))) {
                console() << "Vexmora ERROR (runRange): output times must increase from 0 or later up to the end "
                             "time\n";
                fatal();
            }
        }
    }
    return a;
}

// Runs the range with one solver type; makeSolver() builds a worker's solver
// from its own copies of the model products.
template <typename Solver, typename MakeSolver>
void runWith(RangeRun& run, const RangeArguments& a, MakeSolver makeSolver) {
    run.run(a.threads, [&](int k, RangeRun::TaskSource& tasks) {
        StreamSolver<Solver> solver = makeSolver();
        solver.attachClock();
        RangeCollector<PopulationVector, Engine> collector(a.run, solver.engine(), run.maxTaskLevel());
        bool validate = true;
        if constexpr (Presimulates<Solver>::value) {
            // the presimulation orders the reactions alike on every worker
            seedStream(solver.engine(), presimulationStreamKey(a.run.seed));
            collector.startTask(0, 0);
            solver.simulate(0, 0.0, a.endTime, collector, true);
            validate = false;
        }
        std::vector<EventFiring> firings;
        std::vector<EventFiring>* log = a.run.keepEvents && a.events != nullptr ? &firings : nullptr;
        RangeRun::Task task;
        while (tasks.take(task)) {
            collector.startTask(task.first, task.size);
            if (a.events != nullptr) {
                simulateEventTask(solver, *a.events, static_cast<std::size_t>(task.size), a.endTime, collector,
                                  validate, log, task.first);
            } else {
                simulateTask(solver, static_cast<std::size_t>(task.size), a.endTime, collector, validate);
            }
            validate = false;
            if (a.run.keepStats) run.finishBlock(collector.takeTaskBlock(), task.top);
            tasks.finished(task, a.run.count);
        }
        if (a.run.keepHistograms) run.keepHistograms(k, std::move(collector.histograms));
        if (log != nullptr) run.keepFirings(firings, a.firings);
    }, a.threadsFromWork);
}

// True when no reaction can fire from the initial state: then nothing ever
// happens, every method gives the same realizations, and the constant-time
// method, which cannot group all-zero propensities, is not needed.  (Also
// true when only reactions whose propensity reads the time may fire: the
// direct method then samples them alone.)  The
// products are built with their messages discarded (the run builds them
// again and shows them); a failure here is left for the run to report.
template <typename Model>
bool nothingCanFire(const Model& model) {
    WorkerConsoles scratch;
    scratch.resize(1);
    WorkerConsoles::Attachment discard(scratch.buffer(0));
    try {
        auto propensities = model.writePropensities();
        PopulationVector initialPopulation = model.writeInitialPopulation();
        // propensities that read the time are sampled besides the groups,
        // which hold the others only
        if constexpr (PropensitiesReadTime<decltype(propensities)>::value) {
            std::vector<std::size_t> timed;
            propensities.maskTimed(timed);
        }
        for (std::size_t j = 0; j < propensities.size(); ++j)
            if (propensities(j, initialPopulation) != 0.0) return false;
        return true;
    } catch (...) {
        return false;
    }
}

// Runs the range with the method named; returns the method used.
template <typename Stoichiometry>
std::string runSsa(RangeRun& run, const RangeArguments& a, const ModelDescription& description) {
    typedef MassActionModel<PopulationVector, Stoichiometry, PropensitySet, DependencyGraph> ModelType;
    const ModelType model(description);
    auto make = [&](auto* tag) {
        typedef std::remove_pointer_t<decltype(tag)> Solver;
        return [&]() {
            const DependencyGraph dependencyGraph = model.writeDependencyGraph();
            const PropensitySet propensities = model.writePropensities();
            const Stoichiometry stoichiometry = model.writeStoichiometry();
            const PopulationVector initialPopulation = model.writeInitialPopulation();
            return StreamSolver<Solver>(initialPopulation, stoichiometry, propensities, dependencyGraph, 0);
        };
    };
    typedef DirectMethod<PopulationVector, Stoichiometry, PropensitySet, DependencyGraph> Direct;
    typedef OptimizedDirectMethod<PopulationVector, Stoichiometry, PropensitySet, DependencyGraph> Optimized;
    typedef ConstantTimeMethod<PopulationVector, Stoichiometry, PropensitySet, DependencyGraph> Constant;
    std::string method = a.method;
    if (method == "constant" && nothingCanFire(model)) method = "direct";
    if (method == "direct") runWith<Direct>(run, a, make(static_cast<Direct*>(nullptr)));
    else if (method == "optimized") runWith<Optimized>(run, a, make(static_cast<Optimized*>(nullptr)));
    else runWith<Constant>(run, a, make(static_cast<Constant*>(nullptr)));
    return method;
}

void runTau(RangeRun& run, const RangeArguments& a, const ModelDescription& description) {
    typedef MassActionModelMatrixStoichiometry<PopulationVector, MatrixStoichiometry, PropensitySet, DependencyGraph>
        ModelType;
    typedef TauLeapingExplicitAdaptive<PopulationVector, MatrixStoichiometry, PropensitySet, DependencyGraph> Solver;
    const ModelType model(description);
    runWith<Solver>(run, a, [&]() {
        const DependencyGraph dependencyGraph = model.writeDependencyGraphMatrixStoichiometry();
        const PropensitySet propensities = model.writePropensities();
        const MatrixStoichiometry stoichiometry = model.writeMatrixStoichiometry();
        const PopulationVector initialPopulation = model.writeInitialPopulation();
        StreamSolver<Solver> solver(initialPopulation, stoichiometry, propensities, dependencyGraph, 0);
        solver.setEpsilon(a.epsilon);
        solver.setThreshold(a.threshold);
        solver.setTrapezoidal(true);
        return solver;
    });
}

// The same runs for models with custom propensities.
template <typename Stoichiometry>
std::string runSsaRateLaws(RangeRun& run, const RangeArguments& a, const RateLawModel& model) {
    typedef RateLawModel::PropensitySet Set;
    auto make = [&](auto* tag) {
        typedef std::remove_pointer_t<decltype(tag)> Solver;
        return [&]() {
            const DependencyGraph dependencyGraph = model.writeDependencyGraph();
            const Set propensities = model.writePropensities();
            const Stoichiometry stoichiometry = model.writeStoichiometry<Stoichiometry>();
            const PopulationVector initialPopulation = model.writeInitialPopulation();
            return StreamSolver<Solver>(initialPopulation, stoichiometry, propensities, dependencyGraph, 0);
        };
    };
    typedef DirectMethod<PopulationVector, Stoichiometry, Set, DependencyGraph> Direct;
    typedef OptimizedDirectMethod<PopulationVector, Stoichiometry, Set, DependencyGraph> Optimized;
    typedef ConstantTimeMethod<PopulationVector, Stoichiometry, Set, DependencyGraph> Constant;
    std::string method = a.method;
    if (method == "constant" && nothingCanFire(model)) method = "direct";
    if (method == "direct") runWith<Direct>(run, a, make(static_cast<Direct*>(nullptr)));
    else if (method == "optimized") runWith<Optimized>(run, a, make(static_cast<Optimized*>(nullptr)));
    else runWith<Constant>(run, a, make(static_cast<Constant*>(nullptr)));
    return method;
}

void runTauRateLaws(RangeRun& run, const RangeArguments& a, const RateLawModel& model) {
    typedef RateLawModel::PropensitySet Set;
    typedef TauLeapingExplicitAdaptive<PopulationVector, MatrixStoichiometry, Set, DependencyGraph> Solver;
    runWith<Solver>(run, a, [&]() {
        const DependencyGraph dependencyGraph = model.writeDependencyGraph();
        const Set propensities = model.writePropensities();
        const MatrixStoichiometry stoichiometry = model.writeMatrixStoichiometry();
        const PopulationVector initialPopulation = model.writeInitialPopulation();
        StreamSolver<Solver> solver(initialPopulation, stoichiometry, propensities, dependencyGraph, 0);
        solver.setEpsilon(a.epsilon);
        solver.setThreshold(a.threshold);
        solver.setTrapezoidal(true);
        return solver;
    });
}

// The hybrid method: the partition's continuous species by the reaction-rate
// equations, the other reactions exactly (solvers/HybridMethod.h).
template <typename MethodType>
void runHybridWith(RangeRun& run, const RangeArguments& a, const HybridSystem& system) {
    runWith<MethodType>(run, a, [&]() {
        StreamSolver<MethodType> solver(system, HybridTolerances(), a.events);
        solver.setSpan(a.endTime);
        if (a.switching.size() >= 2)
            solver.setDynamic(a.switching[0], a.switching[1], a.switching.size() > 2 ? a.switching[2] : 0.0);
        return solver;
    });
}

// Returns whether it integrated by the stiff method (asked, or detected).
bool runHybrid(RangeRun& run, const RangeArguments& a, const RateLawModel& model) {
    const HybridSystem system(model, a.continuous, a.ruleVariables, a.ruleValues);
    const bool stiff = a.stiff > 0 || (a.stiff < 0 && looksStiff(system, a.endTime,
                                                                 a.switching.size() >= 2 ? a.switching[0] : 0.0));
    if (stiff) runHybridWith<StiffHybridMethod>(run, a, system);
    else runHybridWith<HybridMethod>(run, a, system);
    return stiff;
}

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
    Rcpp::RNGScope rngScope;
    Rcpp::List model = Rcpp::as<Rcpp::List>(modelList);
    RangeArguments a = readArguments(Rcpp::as<Rcpp::List>(settingsList));
    ModelDescription description = binding::readModelDescription(binding::HostModelLists(model, "runRange"));
    // the texts are in the package's expression language (a model with
    // custom propensities compiles them itself)
    if (!binding::hasRateLaws(model)) evaluateModelValues(description);
    a.run.outputTimes = !a.times.empty() ? a.times
                                          : IntervalOutput<PopulationVector>::createUniformOutputTimes(
                                                0.0, a.endTime, static_cast<std::size_t>(a.intervals));
    ModelEvents events;
    if (binding::hasEvents(model)) {
        events = binding::readModelEvents(model, "runRange");
        if (events.stateNames.size() != description.species.size()) {
            console() << "Vexmora ERROR (runRange): the events' state does not match the model's species\n";
            fatal();
        }
        a.events = &events;
    }
    const std::size_t speciesCount = description.species.size();
    a.ruleVariables = binding::readRuleVariables(model, speciesCount, "runRange");
    a.ruleValues = binding::readRuleValues(model, speciesCount);
    events.realEntries = a.ruleVariables;
    a.run.width = a.events != nullptr ? events.recordedWidth() : speciesCount;
    const std::size_t times = a.run.outputTimes.size();
    const std::size_t width = a.run.width;

    Rcpp::NumericVector trajectories;
    if (a.run.keepTrajectories) {
        const double cells = static_cast<double>(a.run.count) * static_cast<double>(times) * static_cast<double>(width);
        if (!(cells <= 4503599627370496.0)) {
            console() << "Vexmora ERROR (runRange): too many trajectory values to keep in memory\n";
            fatal();
        }
        trajectories = Rcpp::NumericVector(static_cast<R_xlen_t>(cells));
        a.run.trajectories = trajectories.begin();
    }

    RangeRun run(a.run);
    std::string method = a.method;
    bool stiff = false;
    explainPopulationLimit(speciesLabels(description), [&] {
        if (a.method == "hybrid") {
            const std::vector<std::string> massAction(description.reactions.size());
            stiff = runHybrid(run, a, binding::hasRateLaws(model) ? binding::readRateLawModel(description, model, "runRange")
                                                          : RateLawModel(description, massAction));
        } else if (binding::hasRateLaws(model)) {
            const RateLawModel rateLaws = binding::readRateLawModel(description, model, "runRange");
            if (a.method == "tau-leaping") runTauRateLaws(run, a, rateLaws);
            else if (speciesCount > 63) method = runSsaRateLaws<SparseStoichiometry>(run, a, rateLaws);
            else method = runSsaRateLaws<DenseStoichiometry>(run, a, rateLaws);
        } else if (a.method == "tau-leaping") runTau(run, a, description);
        else if (speciesCount > 63) method = runSsa<SparseStoichiometry>(run, a, description);
        else method = runSsa<DenseStoichiometry>(run, a, description);
    });

    Rcpp::List result = Rcpp::List::create(
        Rcpp::Named("method") = method, Rcpp::Named("threads") = run.workers(),
        Rcpp::Named("times") = Rcpp::NumericVector(a.run.outputTimes.begin(), a.run.outputTimes.end()),
        Rcpp::Named("blocks") = R_NilValue, Rcpp::Named("trajectories") = R_NilValue,
        Rcpp::Named("histograms") = R_NilValue, Rcpp::Named("events") = R_NilValue);
    if (a.method == "hybrid") result["stiff"] = stiff;
    if (a.run.keepStats) {
        Rcpp::List blocks(run.blocks().size());
        for (std::size_t b = 0; b < run.blocks().size(); ++b) {
            const StatBlock& block = run.blocks()[b];
            blocks[static_cast<R_xlen_t>(b)] = Rcpp::List::create(
                Rcpp::Named("first") = static_cast<double>(block.first),
                Rcpp::Named("count") = static_cast<double>(block.count),
                Rcpp::Named("mean") = timesBySpecies(block.mean, times, width),
                Rcpp::Named("m2") = timesBySpecies(block.m2, times, width));
        }
        result["blocks"] = blocks;
    }
    if (a.run.keepTrajectories) {
        trajectories.attr("dim") = Rcpp::IntegerVector::create(static_cast<int>(width), static_cast<int>(times),
                                                               static_cast<int>(a.run.count));
        result["trajectories"] = trajectories;
    }
    if (a.run.keepHistograms) {
        const std::vector<HistogramSingle<double> >& h = run.histograms().histograms;
        Rcpp::NumericVector lower(h.size()), binWidth(h.size());
        Rcpp::NumericMatrix counts(static_cast<int>(a.run.bins), static_cast<int>(h.size()));
        for (std::size_t i = 0; i < h.size(); ++i) {
            lower[static_cast<R_xlen_t>(i)] = h[i].lowerBound;
            binWidth[static_cast<R_xlen_t>(i)] = h[i].binWidth;
            for (std::size_t b = 0; b < h[i].binCounts.size(); ++b)
                counts(static_cast<int>(b), static_cast<int>(i)) = static_cast<double>(h[i].binCounts[b]);
        }
        result["histograms"] = Rcpp::List::create(Rcpp::Named("lower") = lower, Rcpp::Named("width") = binWidth,
                                                  Rcpp::Named("counts") = counts);
    }
    if (a.run.keepEvents) {
        // a model without events fires none
        const std::vector<EventFiring> all = RangeRun::mergeFirings(a.firings);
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
