// Events and observables around a solver's steps.  EventSteps offers the
// steps of the realization loop (RealizationLoop.h) over a solver that has
// restartFrom(time, state), adding the model's events; EventRecorder puts the
// observables after the species of every recorded state.  Models without
// events or observables never come here, so their runs pay nothing.
//
// Exact methods (the solver's time() is the time of its next reaction):
//  - a trigger that reads the time and turns true before the next reaction
//    stops the step there: the crossing is found by bisection to the nearest
//    double (t >= 25 fires at 25 exactly), the pending reaction is dropped and
//    the solver restarts from the new state (its step is memoryless);
//  - every trigger is checked after every reaction, at the reaction's time.
// A time-dependent trigger that turns true and false again between two
// reactions without being true at the later of the two is not seen.
//
// Leaping methods (the solver's time() is the time of its state): a leap ends
// at the next crossing of a time trigger at the latest, whose events fire at
// the start of the next step (so that output times there see the state
// before them, as with the exact methods); every trigger on the state is
// checked after every leap, at the leap's end (approximate to within one
// leap).  While the solver is in a phase of exact steps and has drawn the
// time of its next reaction (reactionDrawn()), its time() is that reaction's
// time and the steps are those of the exact methods: the triggers are checked
// at the time the state changed, and a time trigger that turns true before
// the drawn reaction stops the step there, the reaction being dropped.
//
// Firing: the triggers are evaluated together; those that went from false to
// true fire in listing order.  All assignments of one event are evaluated
// first, with the state left by the events before it, and then stored, so
// that X = Y, Y = X swaps the two.  Assignments may make other triggers true:
// these fire next, at the same time (a bounded number of rounds).  A
// population assigned a value that is negative, not whole or not finite stops
// the run with a message naming the event.  After any assignment every
// propensity is recomputed.  A terminating event ends the realization: time()
// becomes infinite, so the loop records the remaining output times with the
// final state.
//
// Firings may be logged (logFirings): each as (realization, event, time),
// the realization counted from the index given, one more at each
// startRealization; the log only grows (amortised), in realization order.
// A terminating event's firing is its realization's first-passage time,
// which stays available (stopTime()) for the observables recorded after it.
//
// Draws (drawn parameter slots and initial populations at the start of a
// realization, draws in assignments at each firing) come from a draw stream
// of the realization's own: at its start, after the solver has started it,
// two words of the solver's engine (which the run put on the realization's
// stream) seed it.  A model without draws takes nothing from the engine
// here.  A drawn parameter that is not finite, or a drawn population that is
// not a whole number of at least 0, stops the run with a message naming it.
#ifndef VEXMORA_SOLVERS_EVENTLOOP_H
#define VEXMORA_SOLVERS_EVENTLOOP_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include <boost/random/mersenne_twister.hpp>

#include "vexmora/model/ExpressionDraws.h"
#include "vexmora/model/ModelEvents.h"
#include "vexmora/platform/Console.h"
#include "vexmora/random/Streams.h"

namespace vexmora {

// One firing of an event in a realization of a run.
struct EventFiring {
    std::uint64_t realization;
    std::uint32_t event;
    double time;
};

template <typename SolverType, typename PopulationType, bool Leaping>
class EventSteps {
public:
    EventSteps(SolverType& solver, const ModelEvents& model, double endTime)
        : solver(solver), model(model), endTime(endTime), timeTriggers(model.anyTimeTrigger()),
          previous(model.events.size(), 0), now(model.events.size(), 0), values(mostAssignments(model)),
          state(solver.initialState()), pending(std::numeric_limits<double>::infinity()), lastTime(0.0),
          terminated(false), deferred(false), stoppedAt(std::numeric_limits<double>::infinity()),
          firings(nullptr), realization(0), drawer(drawEngine) {}

    // Logs every firing of the realizations to come into `log`, the first
    // of them numbered `first`.
    void logFirings(std::vector<EventFiring>* log, std::uint64_t first) {
        firings = log;
        realization = first;
        started = false;
    }

    // the time a terminating event ended the current realization, else
    // infinity
    double stopTime() const { return stoppedAt; }

    // exact methods: the time of the state population() holds (that of the
    // last reaction or firing)
    double stateTime() const { return lastTime; }

    static constexpr unsigned int interruptPollMask = SolverType::interruptPollMask;
    static constexpr int maxRounds = 1000;

    bool validate(double startTime, double endTime_) { return solver.validate(startTime, endTime_); }
    PopulationType& initialState() { return solver.initialState(); }
    const PopulationType& population() const { return solver.population(); }

    double time() const {
        if (terminated) return std::numeric_limits<double>::infinity();
        return pending < solver.time() ? pending : solver.time();
    }

    void startRealization(double startTime) {
        solver.startRealization(startTime);
        terminated = false;
        deferred = false;
        stoppedAt = std::numeric_limits<double>::infinity();
        if (started) ++realization;
        started = true;
        if (model.draws) {
            const std::uint64_t high = solver.engine()(), low = solver.engine()();
            seedStream(drawEngine, mix64((high << 32) | low));
        }
        if (!model.slotValues.empty() || !model.populationDraws.empty()) {
            state = solver.population();
            for (std::size_t k = 0; k < model.slotValues.size(); ++k)
                state[model.recordedSpecies + k] = model.slotValues[k];
            drawStart(startTime);
            solver.restartFrom(startTime, state);
        }
        for (std::size_t i = 0; i < model.events.size(); ++i) previous[i] = model.events[i].initialValue ? 1 : 0;
        lastTime = startTime;
        pending = std::numeric_limits<double>::infinity();
        fire(startTime);
        if (!Leaping) findPending(solver.time());
    }

    void step(double stopTime) {
        if constexpr (Leaping) {
            if (deferred) {
                // the last leap ended where a time trigger turns true: the
                // output times there have seen the state before the event
                deferred = false;
                fire(solver.time());
                if (terminated) return;
            }
            if (pending < solver.time()) {
                // an exact step drew its reaction past a time trigger's
                // crossing: the reaction is dropped, the events fire there
                lastTime = pending;
                fire(pending, true);
                pending = std::numeric_limits<double>::infinity();
                return;
            }
            lastTime = solver.time();
            findPending(stopTime);
            const bool cut = pending <= stopTime;
            solver.step(cut ? pending : stopTime);
            if (solver.reactionDrawn()) {
                // an exact step: the state changed (if at all) at lastTime
                // and holds until the drawn reaction at time()
                fire(lastTime);
                findPending(solver.time());
                return;
            }
            lastTime = solver.time();
            deferred = cut && lastTime >= pending;
            fire(lastTime, false, deferred);
            return;
        } else {
            if (pending < solver.time()) {
                lastTime = pending;
                fire(pending, true);
            } else {
                lastTime = solver.time();
                solver.step(stopTime);
                fire(lastTime);
            }
            findPending(solver.time());
        }
    }

private:
    static std::size_t mostAssignments(const ModelEvents& model) {
        std::size_t most = 0;
        for (const ModelEvent& e : model.events) most = std::max(most, e.assignments.size());
        return most;
    }

    // the drawn parameter slots, then the drawn populations, into state
    void drawStart(double t) {
        const std::size_t S = model.recordedSpecies;
        for (std::size_t k : model.drawOrder) {
            const double v = model.slotDraws[k](state, t, drawer);
            if (!std::isfinite(v)) {
                std::ostream& out = console();
                out.precision(15);
                out << "Vexmora ERROR (Draws): parameter " << model.stateNames[S + k] << " drew " << v
                    << " at the start of a realization; it must be finite\n";
                fatal(FATAL_TERMINATING);
            }
            state[S + k] = v;
        }
        for (const ModelEvents::PopulationDraw& d : model.populationDraws) {
            const double v = d.value(state, t, drawer);
            if (!(v >= 0.0 && v == std::floor(v) && v <= 9007199254740992.0)) {
                std::ostream& out = console();
                out.precision(15);
                out << "Vexmora ERROR (Draws): the initial population of species " << model.stateNames[d.species]
                    << " drew " << v
                    << "; populations must be whole numbers of at least 0 (round the draw, as in round(rnorm(50, 5)))\n";
                fatal(FATAL_TERMINATING);
            }
            state[d.species] = v;
        }
    }

    bool triggerValue(std::size_t i, const PopulationType& p, double t) const {
        return model.events[i].trigger(p, t) != 0.0;
    }

    // Fires the events whose triggers went from false to true at time t.
    // forced: the solver must restart at t even if nothing fires (the pending
    // reaction past a time trigger's crossing is dropped).
    // skipTimed: triggers that read the time keep their last value (they are
    // evaluated at the start of the next step).
    void fire(double t, bool forced = false, bool skipTimed = false) {
        const std::size_t n = model.events.size();
        bool changed = false;
        for (int round = 0;; ++round) {
            const PopulationType& p = changed ? state : solver.population();
            bool any = false;
            for (std::size_t i = 0; i < n; ++i) {
                if (skipTimed && model.events[i].trigger.readsTime) {
                    now[i] = previous[i];
                    continue;
                }
                now[i] = triggerValue(i, p, t) ? 1 : 0;
                if (now[i] && !previous[i]) any = true;
            }
            if (!any) {
                for (std::size_t i = 0; i < n; ++i) previous[i] = now[i];
                break;
            }
            if (round >= maxRounds) {
                console() << "Vexmora ERROR (Events): events keep triggering each other at time " << t
                          << " (more than " << maxRounds << " rounds)\n";
                fatal(FATAL_TERMINATING);
            }
            if (!changed) {
                state = solver.population();
                changed = true;
            }
            for (std::size_t i = 0; i < n; ++i) {
                const bool fires = now[i] && !previous[i];
                previous[i] = now[i];
                if (!fires) continue;
                // every value first, from the same state, then the stores
                const ModelEvent& e = model.events[i];
                const std::size_t m = e.assignments.size();
                for (std::size_t k = 0; k < m; ++k) values[k] = assignedValue(e, e.assignments[k], t);
                for (std::size_t k = 0; k < m; ++k) state[e.assignments[k].target] = values[k];
                if (firings != nullptr) firings->push_back(EventFiring{realization, static_cast<std::uint32_t>(i), t});
                if (e.terminate) {
                    terminated = true;
                    stoppedAt = t;
                    break;
                }
            }
            if (terminated) break;
        }
        if (changed || forced) {
            solver.restartFrom(t, changed ? state : solver.population());
        }
    }

    // the value an assignment gives its target with the current state,
    // checked: a population must be whole and at least 0, a parameter (or
    // the variable of a rate rule) finite
    double assignedValue(const ModelEvent& e, const EventAssignment& a, double t) {
        const double v = a.value(state, t, drawer);
        if (a.target < model.recordedSpecies && !model.isReal(a.target)) {
            if (!(v >= 0.0 && v == std::floor(v) && v <= std::numeric_limits<double>::max())) {
                std::ostream& out = console();
                out.precision(15);
                out << "Vexmora ERROR (Events): event " << e.name << " sets the population of "
                    << model.stateNames[a.target] << " to " << v << " at time " << t
                    << "; populations must be whole numbers of at least 0\n";
                fatal(FATAL_TERMINATING);
            }
        } else if (!std::isfinite(v)) {
            std::ostream& out = console();
            out.precision(15);
            out << "Vexmora ERROR (Events): event " << e.name << " sets the parameter "
                << model.stateNames[a.target] << " to " << v << " at time " << t << "; it must be finite\n";
            fatal(FATAL_TERMINATING);
        }
        return v;
    }

    // The earliest time after lastTime, up to the given limit (the solver's
    // next reaction, or the end of the coming leap), at which a trigger that
    // reads the time and is false now turns true with the state held.
    void findPending(double limit) {
        pending = std::numeric_limits<double>::infinity();
        if (!timeTriggers || terminated) return;
        double window = limit;
        if (window > endTime) window = endTime;
        if (!(window > lastTime)) return;
        const PopulationType& p = solver.population();
        for (std::size_t i = 0; i < model.events.size(); ++i) {
            if (previous[i] || !model.events[i].trigger.readsTime) continue;
            if (!triggerValue(i, p, window)) continue;
            double lo = lastTime, hi = window;
            for (int k = 0; k < 200; ++k) {
                const double mid = lo + (hi - lo) * 0.5;
                if (!(mid > lo && mid < hi)) break;
                if (triggerValue(i, p, mid)) hi = mid;
                else lo = mid;
            }
            if (hi < pending) pending = hi;
        }
    }

    SolverType& solver;
    const ModelEvents& model;
    double endTime;
    bool timeTriggers;
    std::vector<char> previous, now;
    std::vector<double> values;  // one event's assigned values, before they are stored
    PopulationType state;
    double pending;
    double lastTime;
    bool terminated;
    bool deferred;  // leaping: a time trigger's crossing reached, its events not yet fired
    double stoppedAt;                   // the terminating event's time, else infinity
    std::vector<EventFiring>* firings;  // the firing log, or null
    std::uint64_t realization;          // the index of the current realization in the log
    bool started = false;               // a realization was started since logFirings
    boost::random::mt19937 drawEngine;  // the realization's draw stream
    ExpressionDrawer<boost::random::mt19937> drawer;
};

// The collector's side: species first, then the observables at the output
// time; parameter slots are left out.  After a terminating event the
// observables read the time it fired (stopped(), when given, returns it, and
// infinity while the realization runs): the state holds from then on, and
// so does the clock they see.
template <typename CollectorType, typename PopulationType>
class EventRecorder {
public:
    EventRecorder(CollectorType& inner, const ModelEvents& model, const std::function<double()>& stopped = {})
        : inner(inner), model(model), values(model.recordedWidth()), stopped(stopped) {}

    bool initialize(std::size_t realizations, double startTime, double endTime, const PopulationType&) {
        for (std::size_t s = 0; s < values.size(); ++s) values[s] = 0.0;
        if (!inner.initialize(realizations, startTime, endTime, values)) return false;
        times = inner.getOutputTimes();
        return true;
    }

    std::vector<double> getOutputTimes() const { return times; }

    void record(std::size_t realization, std::size_t interval, const PopulationType& state) {
        const std::size_t S = model.recordedSpecies;
        for (std::size_t s = 0; s < S; ++s) values[s] = state[s];
        double t = times[interval];
        if (stopped && !model.observables.empty()) t = std::min(t, stopped());
        for (std::size_t o = 0; o < model.observables.size(); ++o) values[S + o] = model.observables[o](state, t);
        inner.record(realization, interval, values);
    }

private:
    CollectorType& inner;
    const ModelEvents& model;
    PopulationType values;
    std::vector<double> times;
    std::function<double()> stopped;
};

}  // namespace vexmora

#endif
