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
// solver the method registry (run/Methods.h) names for the settings' method
// is built, once per kind of model; a new method is a solver header and its
// entry in the registry.
#ifndef VEXMORA_RUN_RUNBUILDER_H
#define VEXMORA_RUN_RUNBUILDER_H

#include <chrono>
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
#include "vexmora/platform/CallbackRef.h"
#include "vexmora/platform/Console.h"
#include "vexmora/random/StreamRandom.h"
#include "vexmora/run/Methods.h"
#include "vexmora/run/ModelProducts.h"
#include "vexmora/run/RangeRun.h"
#include "vexmora/run/RunSettings.h"
#include "vexmora/run/SolverSteps.h"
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

template <typename Solver, typename Collector>
void simulateTask(StreamSolver<Solver>& solver, std::size_t n, double endTime, Collector& collector, bool validate,
                  std::true_type /*presimulated*/) {
    // the optimized direct method orders its reactions once by a
    // presimulation; its realizations then run through its base's loop
    static_cast<typename Solver::Base&>(solver).simulate(n, 0.0, endTime, collector, validate);
}
template <typename Solver, typename Collector>
void simulateTask(StreamSolver<Solver>& solver, std::size_t n, double endTime, Collector& collector, bool validate,
                  std::false_type) {
    solver.simulate(n, 0.0, endTime, collector, validate);
}

typedef RangeCollector<PopulationVector> Collector;

// Models with events or observables run their realizations through the
// event steps, those with delayed reactions through the delay steps as well
// (their state layout is that of the events), between the solver and the
// event steps.  Both are compiled once per kind of step, over the solver's
// steps behind SolverSteps; the delay steps are behind it too, so the event
// steps over them are the same code.
template <typename InnerType, bool Leaping>
void runEventSteps(InnerType& inner, const SolverNames& names, const ModelEvents& events, std::size_t n,
                   double endTime, Collector& collector, bool validate, std::vector<EventFiring>* firings,
                   std::uint64_t first) {
    EventSteps<InnerType, PopulationVector, Leaping> steps(inner, events, endTime);
    if (firings != nullptr) steps.logFirings(firings, first);
    EventRecorder<Collector, PopulationVector> recorder(collector, events, [&steps]() { return steps.stopTime(); });
    simulateRealizations(steps, names, n, 0.0, endTime, recorder, validate);
}

template <bool Leaping>
void simulateEventTask(SolverSteps<Leaping>& solver, const SolverNames& names, const ModelEvents& events,
                       const ModelDelays* delays, std::size_t n, double endTime, Collector& collector, bool validate,
                       std::vector<EventFiring>* firings, std::uint64_t first) {
    if (delays != nullptr) {
        typedef DelaySteps<SolverSteps<Leaping>, PopulationVector, Leaping> Delayed;
        Delayed delayed(solver, *delays, endTime);
        StepsOf<Delayed, Leaping> steps(delayed);
        runEventSteps<SolverSteps<Leaping>, Leaping>(steps, names, events, n, endTime, collector, validate, firings,
                                                     first);
        return;
    }
    runEventSteps<SolverSteps<Leaping>, Leaping>(solver, names, events, n, endTime, collector, validate, firings,
                                                 first);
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

// A worker's tasks, whatever its solver: each task's realizations through
// the event steps over `steps` (a model with events) or through
// `simulatePlain(n, validate)` (the solver's own loop), its block handed to
// the run; at the end the worker's histograms and firings.  Compiled once
// per kind of step; only what builds and runs the solver is per solver.
template <bool Leaping>
void runWorkerTasks(RangeRun& run, const RunPlan& a, const SolverNames& names, int k, RangeRun::TaskSource& tasks,
                    Collector& collector, bool validate, SolverSteps<Leaping>& steps,
                    CallbackRef<void(std::size_t, bool)> simulatePlain, CallbackRef<void()> prepareEvents) {
    std::vector<EventFiring> firings;
    std::vector<EventFiring>* log = a.run.keepEvents && a.events != nullptr ? &firings : nullptr;
    RangeRun::Task task;
    while (tasks.take(task)) {
        collector.startTask(task.first, task.size);
        if (a.events != nullptr) {
            prepareEvents();
            simulateEventTask<Leaping>(steps, names, *a.events, a.delays, static_cast<std::size_t>(task.size),
                                       a.settings.endTime, collector, validate, log, task.first);
        } else {
            simulatePlain(static_cast<std::size_t>(task.size), validate);
        }
        validate = false;
        if (a.run.keepStats) run.finishBlock(collector.takeTaskBlock(), task.top);
        tasks.finished(task, a.run.count);
    }
    if (a.run.keepHistograms) run.keepHistograms(k, std::move(collector.histograms));
    if (log != nullptr) run.keepFirings(firings, a.firings);
}

// Runs the range with one solver type; makeSolver() builds a worker's
// solver from its own copies of the model products.  `names` are the class
// names of its messages in the event steps.
template <typename Solver, bool Leaping, bool Presimulates, typename MakeSolver>
void runWith(RangeRun& run, const RunPlan& a, const SolverNames& names, MakeSolver makeSolver) {
    run.run(a.settings.threads, [&](int k, RangeRun::TaskSource& tasks) {
        StreamSolver<Solver> solver = makeSolver();
        solver.attachClock();
        Collector collector(a.run, solver.engine(), run.maxTaskLevel());
        bool validate = true;
        if constexpr (Presimulates) {
            // the presimulation orders the reactions alike on every worker
            seedStream(solver.engine(), presimulationStreamKey(a.run.seed));
            collector.startTask(0, 0);
            solver.simulate(0, 0.0, a.settings.endTime, collector, true);
            validate = false;
        }
        StepsOf<StreamSolver<Solver>, Leaping> steps(solver);
        const auto started = std::chrono::steady_clock::now();
        runWorkerTasks<Leaping>(
            run, a, names, k, tasks, collector, validate, steps,
            [&](std::size_t n, bool check) {
                simulateTask(solver, n, a.settings.endTime, collector, check,
                             std::integral_constant<bool, Presimulates>());
            },
            [&]() {
                if constexpr (Leaping) solver.prepareRealizations();
            });
        run.addTaskSeconds(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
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

// Runs the range with an exact method's solver.
template <template <typename, typename, typename, typename, typename> class SolverTemplate, bool Presimulates,
          typename StoichiometryType, typename ModelType>
void runExact(RangeRun& run, const RunPlan& a, const ModelType& model, const SolverNames& names) {
    typedef decltype(model.writePropensities()) Set;
    typedef SolverTemplate<PopulationVector, StoichiometryType, Set, DependencyGraph, StreamRandom> Solver;
    runWith<Solver, false, Presimulates>(run, a, names, [&]() {
        const DependencyGraph dependencyGraph = model.writeDependencyGraph();
        const Set propensities = model.writePropensities();
        const StoichiometryType stoichiometry = stoichiometryOf<StoichiometryType>(model);
        const PopulationVector initialPopulation = model.writeInitialPopulation();
        return StreamSolver<Solver>(initialPopulation, stoichiometry, propensities, dependencyGraph, 0);
    });
}

// Runs the range with a leaping method's solver.
template <template <typename, typename, typename, typename> class SolverTemplate, typename ModelType>
void runLeaping(RangeRun& run, const RunPlan& a, const ModelType& model, const SolverNames& names) {
    typedef decltype(model.writePropensities()) Set;
    typedef SolverTemplate<PopulationVector, MatrixStoichiometry, Set, DependencyGraph> Solver;
    runWith<Solver, true, false>(run, a, names, [&]() {
        const DependencyGraph dependencyGraph = matrixDependencyGraphOf(model);
        const Set propensities = model.writePropensities();
        const MatrixStoichiometry stoichiometry = model.writeMatrixStoichiometry();
        const PopulationVector initialPopulation = model.writeInitialPopulation();
        StreamSolver<Solver> solver(initialPopulation, stoichiometry, propensities, dependencyGraph, 0);
        solver.setEpsilon(a.settings.epsilon);
        solver.setThreshold(a.settings.threshold);
        solver.setTrapezoidal(true);
        solver.setRunPathDraws(true);
        return solver;
    });
}

// The hybrid method: the partition's continuous species by the reaction-rate
// equations, the other reactions exactly (solvers/HybridMethod.h).
template <typename MethodType>
void runHybridWith(RangeRun& run, const RunPlan& a, const HybridSystem& system) {
    runWith<MethodType, true, false>(run, a, hybridMethodNames, [&]() {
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

// The models of one kind that the solvers are built from: a model with
// custom propensities serves every solver; a mass-action model is built for
// the stoichiometry its solver takes, when that solver runs (and for the
// hybrid method as a rate-law model without custom propensities).
struct RateLawModels {
    const RateLawModel& model;
    template <typename StoichiometryType>
    const RateLawModel& exact() const {
        return model;
    }
    const RateLawModel& leaping() const { return model; }
    const RateLawModel& hybrid() const { return model; }
};

struct MassActionModels {
    const ModelDescription& description;
    template <typename StoichiometryType>
    MassActionModel<PopulationVector, StoichiometryType, PropensitySet, DependencyGraph> exact() const {
        return MassActionModel<PopulationVector, StoichiometryType, PropensitySet, DependencyGraph>(description);
    }
    MassActionModelMatrixStoichiometry<PopulationVector, MatrixStoichiometry, PropensitySet, DependencyGraph>
    leaping() const {
        return MassActionModelMatrixStoichiometry<PopulationVector, MatrixStoichiometry, PropensitySet,
                                                  DependencyGraph>(description);
    }
    RateLawModel hybrid() const {
        return RateLawModel(description, std::vector<std::string>(description.reactions.size()));
    }
};

// Runs the range with the solver the method registry gives (withMethodSolver
// calls it with that solver); a method that needs a reaction that can fire
// gives way to the direct method when none can.  The exact methods take
// sparse stoichiometry rows whatever the model's size: they read them once,
// into lists of their own that their steps use (rows of either form give
// the same lists), so one form serves every model.
template <typename ModelsType>
struct MethodRunner {
    RangeRun& run;
    const RunPlan& a;
    const ModelsType& models;
    MethodId used;
    bool stiff = false;

    template <template <typename, typename, typename, typename, typename> class SolverTemplate, bool Presimulates>
    void operator()(const ExactSolverOf<SolverTemplate, Presimulates>& solver) {
        exact<SolverTemplate, Presimulates, SparseStoichiometry>(solver.names);
    }
    template <template <typename, typename, typename, typename> class SolverTemplate>
    void operator()(const LeapingSolverOf<SolverTemplate>& solver) {
        runLeaping<SolverTemplate>(run, a, models.leaping(), solver.names);
    }
    void operator()(const HybridSolverOf&) { stiff = runHybrid(run, a, models.hybrid()); }

private:
    template <template <typename, typename, typename, typename, typename> class SolverTemplate, bool Presimulates,
              typename StoichiometryType>
    void exact(const SolverNames& names) {
        const auto model = models.template exact<StoichiometryType>();
        if (methodInfo(used).needsFiring && nothingCanFire(model)) {
            used = MethodId::direct;
            withMethodSolver(used, *this);
            return;
        }
        runExact<SolverTemplate, Presimulates, StoichiometryType>(run, a, model, names);
    }
};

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
        MethodId used = settings.method;
        explainPopulationLimit(speciesLabels(description), [&] {
            if (rateLaws != nullptr) {
                const builder::RateLawModels models{*rateLaws};
                used = runMethod(models);
            } else {
                const builder::MassActionModels models{description};
                used = runMethod(models);
            }
        });
        return used;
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
    // seconds spent in the realizations, set-up excluded (see RangeRun)
    double taskSeconds() const { return range->taskSeconds(); }
    const std::vector<StatBlock>& blocks() const { return range->blocks(); }
    const HistogramOutput<PopulationVector>& histograms() const { return range->histograms(); }
    // every firing of the model's events, in realization order
    std::vector<EventFiring> firings() const { return RangeRun::mergeFirings(plan.firings); }

private:
    template <typename ModelsType>
    MethodId runMethod(const ModelsType& models) {
        builder::MethodRunner<ModelsType> runner{*range, plan, models, settings.method};
        withMethodSolver(settings.method, runner);
        stiffUsed = runner.stiff;
        return runner.used;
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
