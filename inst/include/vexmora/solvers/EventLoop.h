// Events and observables around a solver's steps.  EventSteps offers the
// steps of the realization loop (RealizationLoop.h) over a solver that has
// restartFrom(time, state), adding the model's events; EventRecorder puts the
// observables after the species of every recorded state.  Models without
// events or observables never come here, so their runs pay nothing.
//
// Exact methods (the solver's time() is the time of its next reaction):
//  - a trigger that reads the time and turns true (or false) before the next
//    reaction stops the step there: the crossing is found by bisection to the nearest
//    double (t >= 25 fires at 25 exactly), the pending reaction is dropped and
//    the solver restarts from the new state (its step is memoryless);
//  - every trigger is checked after every reaction, at the reaction's time.
// The crossings are searched with interval bounds of the trigger over the
// window, so that a trigger that changes and changes back between two
// reactions is seen too; a trigger without such bounds is looked at only at
// the end of the window (a change and its undoing within it are then missed).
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
// true are triggered in listing order, each becoming an execution due at once
// or after its delay (evaluated then; a delayed event with
// valuesFromTriggerTime computes its values then too).  The due executions
// (those at the current time) run one at a time: the one of highest priority
// first when the model has priorities (an event without one ranks below every
// event with one), ties and models without priorities by the order of
// triggering, then the listing.  After each execution the triggers are
// evaluated again: new ones join the due executions, and a non-persistent
// event whose trigger is false loses its pending executions.  All assignments
// of one execution are evaluated first, with the state left by the executions
// before it (or taken from the trigger), and then stored, so that X = Y,
// Y = X swaps the two.  A bounded number of executions may follow each other
// at one instant.  A population assigned a value that is negative, not whole
// or not finite stops the run with a message naming the event, as does a
// delay that is negative or not finite.  After any assignment every
// propensity is recomputed.  A terminating event ends the realization: time()
// becomes infinite, so the loop records the remaining output times with the
// final state.
//
// Delayed executions wait in a small queue per realization, preallocated
// (it grows, amortised, only beyond some executions per event).  The exact
// methods stop their step at the earliest of them as at a time trigger's
// crossing, the leaping methods cut their leap there (and execute them at the
// start of the next step).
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

#include "vexmora/model/ExpressionBounds.h"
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
          firings(nullptr), realization(0), drawer(drawEngine), stride(std::max<std::size_t>(1, values.size())),
          priorities(model.anyPriority()), delays(model.anyDelay()) {
        queue.reserve(16 + 4 * model.events.size());
        boundless.assign(model.events.size(), 0);
        if (delays) grow(queue.capacity());
    }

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
            // two 32-bit words of any engine (a 64-bit engine's low halves)
            const std::uint64_t high = static_cast<std::uint32_t>(solver.engine()());
            const std::uint64_t low = static_cast<std::uint32_t>(solver.engine()());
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
        while (!queue.empty()) dropQueued(queue.size() - 1);
        order = 0;
        std::fill(boundless.begin(), boundless.end(), 0);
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
                fatal(ErrorKind::model);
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
                fatal(ErrorKind::model);
            }
            state[d.species] = v;
        }
    }

    bool triggerValue(std::size_t i, const PopulationType& p, double t) const {
        return model.events[i].trigger(p, t) != 0.0;
    }

    // One execution of an event, due at `time`: `order` counts the
    // triggerings of the realization; `slot` holds the index of its values
    // computed at the trigger in queuedValues, or noSlot.
    struct Queued {
        double time;
        std::uint64_t order;
        std::uint32_t event;
        std::uint32_t slot;
    };
    static constexpr std::uint32_t noSlot = 0xffffffffu;

    // room for the values of `slots` executions in all
    void grow(std::size_t slots) {
        const std::size_t had = queuedValues.size() / stride;
        if (slots <= had) return;
        queuedValues.resize(slots * stride);
        freeSlots.reserve(slots);
        for (std::size_t k = slots; k > had; --k) freeSlots.push_back(static_cast<std::uint32_t>(k - 1));
    }

    void dropQueued(std::size_t k) {
        if (queue[k].slot != noSlot) freeSlots.push_back(queue[k].slot);
        queue[k] = queue.back();
        queue.pop_back();
    }

    // Triggers event i at time t with the population p: an execution due at
    // once or after its delay.
    void schedule(std::size_t i, const PopulationType& p, double t) {
        const ModelEvent& e = model.events[i];
        Queued q{t, order++, static_cast<std::uint32_t>(i), noSlot};
        if (e.delayed()) {
            const double d = e.delay(p, t, drawer);
            if (!(d >= 0.0) || !std::isfinite(d)) {
                std::ostream& out = console();
                out.precision(15);
                out << "Vexmora ERROR (Events): event " << e.name << " has the delay " << d << " at time " << t
                    << "; delays must be finite numbers of at least 0\n";
                fatal(FATAL_TERMINATING);
            }
            q.time = t + d;
            if (e.valuesFromTriggerTime && !e.assignments.empty()) {
                if (freeSlots.empty()) grow(2 * (queuedValues.size() / stride) + 1);
                q.slot = freeSlots.back();
                freeSlots.pop_back();
                double* v = &queuedValues[static_cast<std::size_t>(q.slot) * stride];
                for (std::size_t k = 0; k < e.assignments.size(); ++k)
                    v[k] = assignedValue(e, e.assignments[k], p, t);
            }
        }
        queue.push_back(q);
    }

    // The due execution (at time t at the latest) to run next, or -1; with
    // skipLate, only executions triggered in this call (order >= first).
    std::ptrdiff_t nextDue(double t, const PopulationType& p, bool skipLate, std::uint64_t first) const {
        std::ptrdiff_t best = -1;
        double bestPriority = 0.0;
        for (std::size_t k = 0; k < queue.size(); ++k) {
            const Queued& q = queue[k];
            if (q.time > t || (skipLate && q.order < first)) continue;
            double priority = -std::numeric_limits<double>::infinity();
            if (priorities && model.events[q.event].prioritised()) {
                priority = model.events[q.event].priority(p, t);
                if (std::isnan(priority)) priority = -std::numeric_limits<double>::infinity();
            }
            if (best < 0 || priority > bestPriority ||
                (priority == bestPriority && q.order < queue[static_cast<std::size_t>(best)].order)) {
                best = static_cast<std::ptrdiff_t>(k);
                bestPriority = priority;
            }
        }
        return best;
    }

    // Triggers the events whose triggers went from false to true at time t
    // and runs the executions due then.
    // forced: the solver must restart at t even if nothing fires (the pending
    // reaction past a time trigger's crossing is dropped).
    // skipTimed: triggers that read the time keep their last value (they are
    // evaluated at the start of the next step), and so do the delayed
    // executions that were due before this call.
    void fire(double t, bool forced = false, bool skipTimed = false) {
        const std::size_t n = model.events.size();
        const std::uint64_t first = order;
        const std::size_t most = static_cast<std::size_t>(maxRounds) * (n + 1);
        bool changed = false;
        for (std::size_t executions = 0;; ++executions) {
            const PopulationType& p = changed ? state : solver.population();
            for (std::size_t i = 0; i < n; ++i) {
                if (skipTimed && model.events[i].trigger.readsTime) {
                    now[i] = previous[i];
                    continue;
                }
                now[i] = triggerValue(i, p, t) ? 1 : 0;
            }
            for (std::size_t i = 0; i < n; ++i) {
                if (now[i] && !previous[i]) schedule(i, p, t);
                previous[i] = now[i];
            }
            // non-persistent events whose triggers are false lose their executions
            for (std::size_t k = queue.size(); k-- > 0;) {
                if (!model.events[queue[k].event].persistent && !now[queue[k].event]) dropQueued(k);
            }
            const std::ptrdiff_t next = queue.empty() ? -1 : nextDue(t, p, skipTimed, first);
            if (next < 0) break;
            if (executions >= most) {
                console() << "Vexmora ERROR (Events): events keep triggering each other at time " << t
                          << " (more than " << maxRounds << " rounds)\n";
                fatal(FATAL_TERMINATING);
            }
            if (!changed) {
                state = solver.population();
                changed = true;
            }
            const Queued q = queue[static_cast<std::size_t>(next)];
            const ModelEvent& e = model.events[q.event];
            const std::size_t m = e.assignments.size();
            // every value first, from the same state, then the stores
            if (q.slot != noSlot) {
                const double* v = &queuedValues[static_cast<std::size_t>(q.slot) * stride];
                for (std::size_t k = 0; k < m; ++k) values[k] = v[k];
            } else {
                for (std::size_t k = 0; k < m; ++k) values[k] = assignedValue(e, e.assignments[k], state, t);
            }
            dropQueued(static_cast<std::size_t>(next));
            for (std::size_t k = 0; k < m; ++k) state[e.assignments[k].target] = values[k];
            if (firings != nullptr) firings->push_back(EventFiring{realization, q.event, t});
            if (e.terminate) {
                terminated = true;
                stoppedAt = t;
                break;
            }
        }
        if (changed || forced) {
            solver.restartFrom(t, changed ? state : solver.population());
        }
    }

    // the value an assignment gives its target with the population p,
    // checked: a population must be whole and at least 0, a parameter (or
    // the variable of a rate rule) finite
    double assignedValue(const ModelEvent& e, const EventAssignment& a, const PopulationType& p, double t) {
        const double v = a.value(p, t, drawer);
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
    // reads the time changes its value with the state held (a trigger seen
    // false there may fire again; a non-persistent event whose trigger turns
    // false loses its pending executions); or the time of the earliest
    // delayed execution, if earlier.
    void findPending(double limit) {
        pending = std::numeric_limits<double>::infinity();
        if (terminated) return;
        for (const Queued& q : queue)
            if (q.time < pending) pending = q.time;
        if (!timeTriggers) return;
        double window = limit;
        if (window > endTime) window = endTime;
        if (!(window > lastTime)) return;
        const PopulationType& p = solver.population();
        for (std::size_t i = 0; i < model.events.size(); ++i) {
            if (!model.events[i].trigger.readsTime) continue;
            const double hit = firstChange(i, p, lastTime, window, !previous[i]);
            if (hit < pending) pending = hit;
        }
    }

    // Whether trigger i surely does not take the value `target` on [a, b]
    // (by interval arithmetic over the trigger with the state held).
    bool surelyNot(std::size_t i, const PopulationType& p, double a, double b, bool target) const {
        const ExpressionInterval v = expressionInterval(model.events[i].trigger, p, a, b);
        if (std::isnan(v.lo) || std::isnan(v.hi)) return false;
        return target ? (v.lo == 0.0 && v.hi == 0.0) : (v.lo > 0.0 || v.hi < 0.0);
    }

    // The earliest time in (a, b] at which trigger i takes the value
    // `target`, else infinity.  A window proved free of the value costs one
    // interval evaluation.  Otherwise the window is split, its left part
    // first, until the parts are proved free of the value or are a 2^-24th
    // of the window, whose middle and end are looked at; the first part
    // found with the value is bisected to the nearest double.  So a value
    // that comes and goes within the window (sin(10*t) < 0) is seen, at its
    // first coming.  A trigger whose parts cannot be proved free within a
    // number of splits (one without useful interval bounds) is looked at only
    // at the ends of windows for the rest of the realization.
    double firstChange(std::size_t i, const PopulationType& p, double a, double b, bool target) {
        const double none = std::numeric_limits<double>::infinity();
        if (!boundless[i]) {
            if (surelyNot(i, p, a, b, target)) return none;
            struct Part {
                double lo, hi;
                int depth;
            };
            Part parts[maxDepth + 2];
            int top = 0;
            parts[0] = Part{a, b, 0};
            for (int budget = maxSplits; top >= 0 && budget > 0; --budget) {
                const Part part = parts[top--];
                if (part.depth > 0 && surelyNot(i, p, part.lo, part.hi, target)) continue;
                const double mid = part.lo + (part.hi - part.lo) * 0.5;
                if (part.depth >= maxDepth || !(mid > part.lo && mid < part.hi)) {
                    if (triggerValue(i, p, mid) == target) return bisect(i, p, part.lo, mid, target);
                    if (triggerValue(i, p, part.hi) == target) return bisect(i, p, mid, part.hi, target);
                    continue;
                }
                parts[++top] = Part{mid, part.hi, part.depth + 1};  // the right half after the left one
                parts[++top] = Part{part.lo, mid, part.depth + 1};
            }
            if (top < 0) return none;
            boundless[i] = 1;
        }
        return triggerValue(i, p, b) == target ? bisect(i, p, a, b, target) : none;
    }

    // The time in (lo, hi] nearest lo at which trigger i, which has the
    // value `target` at hi, has it, by bisection.
    double bisect(std::size_t i, const PopulationType& p, double lo, double hi, bool target) const {
        for (int k = 0; k < 200; ++k) {
            const double mid = lo + (hi - lo) * 0.5;
            if (!(mid > lo && mid < hi)) break;
            if (triggerValue(i, p, mid) == target) hi = mid;
            else lo = mid;
        }
        return hi;
    }

    static constexpr int maxDepth = 24;
    static constexpr int maxSplits = 200;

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
    std::size_t stride;                 // values per slot of queuedValues
    bool priorities;                    // some event has a priority
    bool delays;                        // some event has a delay
    std::vector<Queued> queue;          // the executions to come, in no order
    std::vector<double> queuedValues;   // values computed at triggers, `stride` per slot
    std::vector<std::uint32_t> freeSlots;
    std::uint64_t order = 0;            // triggerings so far in the realization
    std::vector<char> boundless;        // per event: its trigger's crossings are not searched within windows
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
