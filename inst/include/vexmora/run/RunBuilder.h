// The run builder of the R run functions: a range of realizations of a model
// with the method the settings name, every realization on its own random
// stream, the merged results kept in memory at full precision (nothing is
// written).  The host reads its model into a ModelDescription (with the
// custom propensities as a RateLawModel and the events as ModelEvents when
// the model has them) and its arguments into a RunSettings, then
//
//   RangeBuilder builder(settings, description, rateLaws, events);
//   double* buffer = <room for builder.trajectoryValues() values>;
//   builder.run(buffer);
//
// and converts the results out: the method used, the team size, the output
// times, the statistics of the range's aligned blocks, the trajectories
// (species fastest, then times, then realizations, in the buffer), the
// merged histograms and the events' firings in realization order.  Here the
// solver of each method is chosen and built; a new method is a solver header,
// a row of the method registry (run/Methods.h) and a branch of run().
#ifndef VEXMORA_RUN_RUNBUILDER_H
#define VEXMORA_RUN_RUNBUILDER_H

#include <boost/random/mersenne_twister.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "vexmora/model/CustomPropensity.h"
#include "vexmora/model/MassActionModel.h"
#include "vexmora/model/MassActionModelMatrixStoichiometry.h"
#include "vexmora/model/ModelDelays.h"
#include "vexmora/model/ModelDescription.h"
#include "vexmora/model/ModelEvents.h"
#include "vexmora/model/ModelExpressions.h"
#include "vexmora/model/ModelTypes.h"
#include "vexmora/model/RateLawModel.h"
#include "vexmora/output/IntervalOutput.h"
#include "vexmora/platform/Console.h"
#include "vexmora/random/StreamRandom.h"
#include "vexmora/run/Methods.h"
#include "vexmora/run/ModelProducts.h"
#include "vexmora/run/RangeRun.h"
#include "vexmora/run/RunSettings.h"
#include "vexmora/run/SsaEnsemble.h"
#include "vexmora/solvers/ConstantTimeMethod.h"
#include "vexmora/solvers/DelayLoop.h"
#include "vexmora/solvers/DirectMethod.h"
#include "vexmora/solvers/EventLoop.h"
#include "vexmora/solvers/HybridMethod.h"
#include "vexmora/solvers/OptimizedDirectMethod.h"
#include "vexmora/solvers/PopulationLimit.h"
#include "vexmora/solvers/TauLeapingExplicitAdaptive.h"

namespace vexmora {
namespace builder {

typedef CustomPropensitySet<PopulationVector> PropensitySet;
// A solver whose engine the collector can put on a realization's stream.
// The exact methods draw from StreamRandom (xoshiro256++, ziggurat waiting
// times); tau-leaping and the hybrid method from MT19937 streams.
template <typename Solver>
class StreamSolver : public Solver {
public:
    using Solver::Solver;
    auto& engine() { return this->randomGenerator.getEngine(); }
    // custom propensities read the clock of the solver in its final place
    void attachClock() { attachPropensityClock(this->propensities, &this->currentTime); }
};

// The hybrid method owns its engine and reads no propensity clock.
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
template <typename P, typename S, typename Q, typename D, typename G>
struct Presimulates<OptimizedDirectMethod<P, S, Q, D, G> > : std::true_type {};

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
template <typename P, typename S, typename Q, typename D, typename G>
struct EventTraits<ConstantTimeMethod<P, S, Q, D, G> > {
    static constexpr bool leaping = false;
    static const SolverNames& names() { return constantTimeMethodNames; }
};
template <typename P, typename S, typename Q, typename D>
struct EventTraits<TauLeapingExplicitAdaptive<P, S, Q, D> > {
    static constexpr bool leaping = true;
    static const SolverNames& names() { return tauLeapingNames; }
};

template <bool Stiff>
struct EventTraits<HybridMethodOf<Stiff> > {
    static constexpr bool leaping = true;
    static const SolverNames& names() { return hybridMethodNames; }
};

template <typename Solver, typename Inner, typename Collector>
void runEventSteps(Inner& inner, const ModelEvents& events, std::size_t n, double endTime, Collector& collector,
                   bool validate, std::vector<EventFiring>* firings, std::uint64_t first) {
    typedef EventTraits<Solver> Traits;
    EventSteps<Inner, PopulationVector, Traits::leaping> steps(inner, events, endTime);
    if (firings != nullptr) steps.logFirings(firings, first);
    EventRecorder<Collector, PopulationVector> recorder(collector, events, [&steps]() { return steps.stopTime(); });
    simulateRealizations(steps, Traits::names(), n, 0.0, endTime, recorder, validate);
}

// Models with delayed reactions run here too (their state layout is that of
// the events), the delay steps between the solver and the event steps.
template <typename Solver, typename Collector>
void simulateEventTask(StreamSolver<Solver>& solver, const ModelEvents& events, const ModelDelays* delays,
                       std::size_t n, double endTime, Collector& collector, bool validate,
                       std::vector<EventFiring>* firings, std::uint64_t first) {
    typedef EventTraits<Solver> Traits;
    if constexpr (Traits::leaping) solver.prepareRealizations();
    if constexpr (!std::is_same<Solver, HybridMethod>::value && !std::is_same<Solver, StiffHybridMethod>::value) {
        if (delays != nullptr) {
            DelaySteps<StreamSolver<Solver>, PopulationVector, Traits::leaping> delayed(solver, *delays, endTime);
            runEventSteps<Solver>(delayed, events, n, endTime, collector, validate, firings, first);
            return;
        }
    }
    runEventSteps<Solver>(solver, events, n, endTime, collector, validate, firings, first);
}

// What the workers of one run share: the settings, the collectors' plan,
// the events (nullptr without) and the firings each worker logged.
struct RunPlan {
    explicit RunPlan(const RunSettings& settings) : settings(settings) {}
    const RunSettings& settings;
    RangeRunSettings run;
    const ModelEvents* events = nullptr;
    const ModelDelays* delays = nullptr;  // delayed reactions, when the model has them (then events too)
    std::vector<char> ruleVariables;      // hybrid: per state entry, moved by a rate rule (always continuous)
    std::vector<double> ruleValues;       // hybrid: per state entry, a rule variable's starting value (NaN: none)
    mutable std::vector<std::vector<EventFiring> > firings;
};

// Runs the range with one solver type; makeSolver() builds a worker's solver
// from its own copies of the model products.
template <typename Solver, typename MakeSolver>
void runWith(RangeRun& run, const RunPlan& a, MakeSolver makeSolver) {
    run.run(a.settings.threads, [&](int k, RangeRun::TaskSource& tasks) {
        StreamSolver<Solver> solver = makeSolver();
        solver.attachClock();
        typedef std::remove_reference_t<decltype(solver.engine())> Engine;
        RangeCollector<PopulationVector, Engine> collector(a.run, solver.engine(), run.maxTaskLevel());
        bool validate = true;
        if constexpr (Presimulates<Solver>::value) {
            // the presimulation orders the reactions alike on every worker
            seedStream(solver.engine(), presimulationStreamKey(a.run.seed));
            collector.startTask(0, 0);
            solver.simulate(0, 0.0, a.settings.endTime, collector, true);
            validate = false;
        }
        std::vector<EventFiring> firings;
        std::vector<EventFiring>* log = a.run.keepEvents && a.events != nullptr ? &firings : nullptr;
        RangeRun::Task task;
        while (tasks.take(task)) {
            collector.startTask(task.first, task.size);
            if (a.events != nullptr) {
                simulateEventTask(solver, *a.events, a.delays, static_cast<std::size_t>(task.size),
                                  a.settings.endTime, collector, validate, log, task.first);
            } else {
                simulateTask(solver, static_cast<std::size_t>(task.size), a.settings.endTime, collector, validate);
            }
            validate = false;
            if (a.run.keepStats) run.finishBlock(collector.takeTaskBlock(), task.top);
            tasks.finished(task, a.run.count);
        }
        if (a.run.keepHistograms) run.keepHistograms(k, std::move(collector.histograms));
        if (log != nullptr) run.keepFirings(firings, a.firings);
    }, a.settings.threadsFromWork);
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

// Runs the range with the exact method named; returns the method used.
template <typename StoichiometryType, typename ModelType>
MethodId runExact(RangeRun& run, const RunPlan& a, const ModelType& model) {
    typedef decltype(model.writePropensities()) Set;
    auto make = [&](auto* tag) {
        typedef std::remove_pointer_t<decltype(tag)> Solver;
        return [&]() {
            const DependencyGraph dependencyGraph = model.writeDependencyGraph();
            const Set propensities = model.writePropensities();
            const StoichiometryType stoichiometry = stoichiometryOf<StoichiometryType>(model);
            const PopulationVector initialPopulation = model.writeInitialPopulation();
            return StreamSolver<Solver>(initialPopulation, stoichiometry, propensities, dependencyGraph, 0);
        };
    };
    typedef DirectMethod<PopulationVector, StoichiometryType, Set, DependencyGraph, StreamRandom> Direct;
    typedef OptimizedDirectMethod<PopulationVector, StoichiometryType, Set, DependencyGraph, StreamRandom> Optimized;
    typedef ConstantTimeMethod<PopulationVector, StoichiometryType, Set, DependencyGraph, StreamRandom> Constant;
    MethodId method = a.settings.method;
    if (method == MethodId::constant && nothingCanFire(model)) method = MethodId::direct;
    if (method == MethodId::direct) runWith<Direct>(run, a, make(static_cast<Direct*>(nullptr)));
    else if (method == MethodId::optimized) runWith<Optimized>(run, a, make(static_cast<Optimized*>(nullptr)));
    else runWith<Constant>(run, a, make(static_cast<Constant*>(nullptr)));
    return method;
}

template <typename ModelType>
void runTau(RangeRun& run, const RunPlan& a, const ModelType& model) {
    typedef decltype(model.writePropensities()) Set;
    typedef TauLeapingExplicitAdaptive<PopulationVector, MatrixStoichiometry, Set, DependencyGraph> Solver;
    runWith<Solver>(run, a, [&]() {
        const DependencyGraph dependencyGraph = matrixDependencyGraphOf(model);
        const Set propensities = model.writePropensities();
        const MatrixStoichiometry stoichiometry = model.writeMatrixStoichiometry();
        const PopulationVector initialPopulation = model.writeInitialPopulation();
        StreamSolver<Solver> solver(initialPopulation, stoichiometry, propensities, dependencyGraph, 0);
        solver.setEpsilon(a.settings.epsilon);
        solver.setThreshold(a.settings.threshold);
        solver.setTrapezoidal(true);
        return solver;
    });
}

// The hybrid method: the partition's continuous species by the reaction-rate
// equations, the other reactions exactly (solvers/HybridMethod.h).
template <typename MethodType>
void runHybridWith(RangeRun& run, const RunPlan& a, const HybridSystem& system) {
    runWith<MethodType>(run, a, [&]() {
        StreamSolver<MethodType> solver(system, HybridTolerances(), a.events);
        solver.setSpan(a.settings.endTime);
        const std::vector<double>& switching = a.settings.switching;
        if (switching.size() >= 2) solver.setDynamic(switching[0], switching[1], switching.size() > 2 ? switching[2] : 0.0);
        return solver;
    });
}

// Returns whether it integrated by the stiff method (asked, or detected).
inline bool runHybrid(RangeRun& run, const RunPlan& a, const RateLawModel& model) {
    const HybridSystem system(model, a.settings.continuous, a.ruleVariables, a.ruleValues);
    const std::vector<double>& switching = a.settings.switching;
    const bool stiff = a.settings.stiff > 0 ||
                       (a.settings.stiff < 0 && looksStiff(system, a.settings.endTime,
                                                           switching.size() >= 2 ? switching[0] : 0.0));
    if (stiff) runHybridWith<StiffHybridMethod>(run, a, system);
    else runHybridWith<HybridMethod>(run, a, system);
    return stiff;
}

}  // namespace builder

class RangeBuilder {
public:
    // `rateLaws`: the model's custom propensities (nullptr for a model of
    // mass-action reactions only, whose values are computed here); `events`:
    // its events and observables (nullptr for none); `delays`: its delayed
    // reactions (nullptr for none; a model with delays has events too).
    // All outlive the builder.  The settings are checked by checkRunSettings already.
    RangeBuilder(const RunSettings& settings, ModelDescription description, const RateLawModel* rateLaws,
                 const ModelEvents* events, const ModelDelays* delays = nullptr)
        : settings(settings), description(std::move(description)), rateLaws(rateLaws), plan(this->settings) {
        // the texts are in the package's expression language (a model with
        // custom propensities compiles them itself)
        if (rateLaws == nullptr) evaluateModelValues(this->description);
        plan.run.seed = settings.seed;
        plan.run.first = settings.first;
        plan.run.count = static_cast<std::uint64_t>(settings.realizations);
        plan.run.keepStats = settings.keepStats;
        plan.run.keepTrajectories = settings.keepTrajectories;
        plan.run.keepHistograms = settings.keepHistograms;
        plan.run.keepEvents = settings.keepEvents;
        plan.run.bins = static_cast<std::size_t>(settings.bins);
        plan.run.outputTimes = !settings.times.empty() ? settings.times
                                                       : IntervalOutput<PopulationVector>::createUniformOutputTimes(
                                                             0.0, settings.endTime,
                                                             static_cast<std::size_t>(settings.intervals));
        if (events != nullptr) {
            if (events->stateNames.size() != this->description.species.size()) {
                console() << "Vexmora ERROR (runRange): the events' state does not match the model's species\n";
                fatal(ErrorKind::model);
            }
            plan.events = events;
        }
        if (delays != nullptr) {
            if (settings.method == MethodId::hybrid) {
                console() << "Vexmora ERROR (runRange): the hybrid method does not run delayed reactions\n";
                fatal(ErrorKind::settings);
            }
            plan.delays = delays;
        }
        plan.run.width = events != nullptr ? events->recordedWidth() : this->description.species.size();
        if (settings.keepTrajectories) {
            const double rows = static_cast<double>(plan.run.count) * static_cast<double>(times());
            if (!(rows <= 4503599627370496.0)) {
                console() << "Vexmora ERROR (runRange): too many trajectory values to keep in memory\n";
                fatal(ErrorKind::settings);
            }
            trajectoryRowCount = static_cast<std::size_t>(rows);
        }
    }

    // The rows of each trajectory column (0 unless they are kept): one per
    // realization and output time.
    std::size_t trajectoryRows() const { return trajectoryRowCount; }

    // Runs the range; `trajectoryColumns` holds width() columns of
    // trajectoryRows() values each when the trajectories are kept
    // (realization first + r at output time t, species s at
    // trajectoryColumns[s][r * times + t]), filled in place.  Returns the
    // method used (the constant-time method gives way to the direct method
    // when nothing can fire).
    MethodId run(std::vector<double*> trajectoryColumns) {
        plan.run.trajectoryColumns = std::move(trajectoryColumns);
        range.emplace(plan.run);
        RangeRun& run = *range;
        MethodId method = settings.method;
        const bool sparse = description.species.size() > 63;
        explainPopulationLimit(speciesLabels(description), [&] {
            if (settings.method == MethodId::hybrid) {
                if (rateLaws != nullptr) {
                    stiffUsed = builder::runHybrid(run, plan, *rateLaws);
                } else {
                    const std::vector<std::string> massAction(description.reactions.size());
                    stiffUsed = builder::runHybrid(run, plan, RateLawModel(description, massAction));
                }
            } else if (rateLaws != nullptr) {
                if (settings.method == MethodId::tauLeaping) builder::runTau(run, plan, *rateLaws);
                else if (sparse) method = builder::runExact<SparseStoichiometry>(run, plan, *rateLaws);
                else method = builder::runExact<DenseStoichiometry>(run, plan, *rateLaws);
            } else if (settings.method == MethodId::tauLeaping) {
                typedef MassActionModelMatrixStoichiometry<PopulationVector, MatrixStoichiometry,
                                                           builder::PropensitySet, DependencyGraph>
                    ModelType;
                builder::runTau(run, plan, ModelType(description));
            } else if (sparse) {
                method = builder::runExact<SparseStoichiometry>(run, plan, massActionModel<SparseStoichiometry>());
            } else {
                method = builder::runExact<DenseStoichiometry>(run, plan, massActionModel<DenseStoichiometry>());
            }
        });
        return method;
    }

    // The state entries that rate rules move (per entry, a flag) and their
    // starting values (NaN where the population holds); for the hybrid
    // method, before run().
    void setRateRules(std::vector<char> variables, std::vector<double> values) {
        plan.ruleVariables = std::move(variables);
        plan.ruleValues = std::move(values);
    }

    // The results of run()
    // the hybrid method: whether it integrated by the stiff method
    bool stiff() const { return stiffUsed; }
    const std::vector<double>& outputTimes() const { return plan.run.outputTimes; }
    std::size_t times() const { return plan.run.outputTimes.size(); }
    std::size_t width() const { return plan.run.width; }
    int workers() const { return range->workers(); }
    const std::vector<StatBlock>& blocks() const { return range->blocks(); }
    const HistogramOutput<PopulationVector>& histograms() const { return range->histograms(); }
    // every firing of the model's events, in realization order
    std::vector<EventFiring> firings() const { return RangeRun::mergeFirings(plan.firings); }

private:
    template <typename StoichiometryType>
    MassActionModel<PopulationVector, StoichiometryType, builder::PropensitySet, DependencyGraph> massActionModel()
        const {
        return MassActionModel<PopulationVector, StoichiometryType, builder::PropensitySet, DependencyGraph>(
            description);
    }

    const RunSettings& settings;
    ModelDescription description;
    const RateLawModel* rateLaws;
    builder::RunPlan plan;
    std::size_t trajectoryRowCount = 0;
    bool stiffUsed = false;
    std::optional<RangeRun> range;
};

}  // namespace vexmora

#endif
