// Delayed reactions around a solver's steps.  DelaySteps offers the steps of
// the realization loop (RealizationLoop.h) and the solver's side of the event
// steps (EventLoop.h: restartFrom, engine, reactionDrawn) over a solver that
// has restartFrom(time, state), adding the completions of the model's
// delayed reactions (model/ModelDelays.h).  Models without delayed reactions
// never come here.
//
// A firing is seen as a change of the reaction's firing counter in the
// solver's state; its delay is evaluated then, with the state after the
// firing, and its completion (time of firing + delay) is kept in a priority
// queue of the realization (CompletionQueue.h).  A delay that is negative or
// not a number stops the run with a message naming the reaction: a
// completion cannot come before its firing, and clamping it to 0 would
// silently change the delay's distribution (max(0, ...) in the text does that
// where it is meant).  Completions at or after the end time are not kept.
//
// Exact methods (the solver's time() is the time of its next reaction): the
// next step is the earlier of the solver's next reaction and the next
// completion.  When the completion comes first (or at the same time), the
// reaction drawn is dropped, the completion's products are added and the
// solver restarts from that time, recomputing every propensity; this is the
// delay direct method, exact because the solver's waiting time is memoryless.
// Every completion due at that time is applied before the restart.
//
// Leaping methods (the solver's time() is the time of its state): a leap ends
// at the next completion at the latest; the completion is applied at the
// start of the next step (so that output times there see the state before it,
// as with the exact methods).  A reaction fired k times within a leap from a
// to b gets k firing times drawn uniformly over [a, b] (where the firings of
// a propensity held over the leap lie); a completion that falls before b
// (a delay shorter than the leap) is applied at b, before the output times
// there are recorded (its products are due by then; only the propensities
// within the leap did not see them).  While the solver is in a
// phase of exact steps (reactionDrawn()), its steps are those of the exact
// methods.
//
// Random numbers (drawn delays, firing times within leaps) come from a draw
// stream of the realization's own, seeded at its start, after the solver has
// started it, by two words of the solver's engine (which the run put on the
// realization's stream), so results do not depend on threads or chunks.
//
// Allocation: the queue keeps its storage between realizations, so after the
// first realizations a step allocates nothing.
#ifndef VEXMORA_SOLVERS_DELAYLOOP_H
#define VEXMORA_SOLVERS_DELAYLOOP_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include <boost/random/mersenne_twister.hpp>
#include <boost/random/uniform_01.hpp>

#include "vexmora/model/ExpressionDraws.h"
#include "vexmora/model/ModelDelays.h"
#include "vexmora/platform/Console.h"
#include "vexmora/random/Streams.h"
#include "vexmora/solvers/CompletionQueue.h"
#include "vexmora/solvers/PopulationLimit.h"

namespace vexmora {

template <typename SolverType, typename PopulationType, bool Leaping>
class DelaySteps {
public:
    DelaySteps(SolverType& solver, const ModelDelays& model, double endTime)
        : solver(solver), model(model), endTime(endTime), counts(model.reactions.size(), 0.0),
          state(solver.initialState()), drawer(drawEngine) {}

    static constexpr unsigned int interruptPollMask = SolverType::interruptPollMask;

    bool validate(double startTime, double endTime_) { return solver.validate(startTime, endTime_); }
    PopulationType& initialState() { return solver.initialState(); }
    const PopulationType& population() const { return solver.population(); }
    auto& engine() { return solver.engine(); }

    // leaping: the solver's next step is an exact reaction drawn at its
    // time() (and the state holds until time())
    bool reactionDrawn() const { return solver.reactionDrawn(); }

    double time() const {
        const double next = queue.nextTime();
        return next < solver.time() ? next : solver.time();
    }

    // the completions still pending in the current realization
    std::size_t pending() const { return queue.size(); }

    void startRealization(double startTime) {
        solver.startRealization(startTime);
        queue.clear();
        const std::uint64_t high = static_cast<std::uint64_t>(solver.engine()());
        const std::uint64_t low = static_cast<std::uint64_t>(solver.engine()());
        seedStream(drawEngine, mix64((high << 32) | low));
        readCounts(solver.population());
    }

    // The state was changed from outside (an event of the model): the solver
    // restarts from it; pending completions stay.
    void restartFrom(double t, const PopulationType& s) {
        solver.restartFrom(t, s);
        readCounts(s);
    }

    void step(double stopTime) {
        const double next = queue.nextTime();
        if (next <= solver.time()) {
            complete(next);
            return;
        }
        const double before = solver.time();
        bool exact = true;
        if constexpr (Leaping) exact = solver.reactionDrawn();
        solver.step(next < stopTime ? next : stopTime);
        schedule(before, exact ? before : solver.time());
    }

private:
    void readCounts(const PopulationType& s) {
        for (std::size_t d = 0; d < counts.size(); ++d) counts[d] = s[model.reactions[d].counter];
    }

    // The firings since the last step (counters past their last values),
    // fired at `from` (exact) or over [from, to] (a leap).
    void schedule(double from, double to) {
        const PopulationType& p = solver.population();
        bool overdue = false, reached = false;
        for (std::size_t d = 0; d < counts.size(); ++d) {
            const DelayedReaction& r = model.reactions[d];
            const double now = p[r.counter];
            while (counts[d] < now) {
                counts[d] += 1.0;
                const double fired = to > from ? from + (to - from) * boost::random::uniform_01<double>()(drawEngine)
                                               : from;
                const double delay = r.delay(p, fired, drawer);
                if (!(delay >= 0.0 && delay <= std::numeric_limits<double>::max())) negativeDelay(r, delay, fired);
                const double done = fired + delay;
                if (done < to) {
                    // within the leap: its products are there at the leap's end
                    if (!overdue) state = p;
                    overdue = true;
                    reached |= addProducts(r);
                } else if (done < endTime) {
                    queue.push(done, static_cast<std::uint32_t>(d));
                }
            }
        }
        if (reached) populationLimitReached(state, to);
        if (overdue) solver.restartFrom(to, state);
    }

    // applies every completion due at time t, then restarts the solver there
    void complete(double t) {
        state = solver.population();
        bool reached = false;
        while (!queue.empty() && queue.nextTime() <= t) {
            reached |= addProducts(model.reactions[queue.top().reaction]);
            queue.pop();
        }
        if (reached) populationLimitReached(state, t);
        solver.restartFrom(t, state);
    }

    // adds a completion's products to state; true when one reached the
    // population limit
    bool addProducts(const DelayedReaction& r) {
        bool reached = false;
        for (const auto& change : r.products) {
            state[change.first] += change.second;
            reached |= pastPopulationLimit(state[change.first]);
        }
        return reached;
    }

    [[noreturn]] static void negativeDelay(const DelayedReaction& r, double delay, double fired) {
        std::ostream& out = console();
        out.precision(15);
        out << "Vexmora ERROR (Delays): the delay of reaction " << r.name << " is " << delay
            << " at its firing at time " << fired
            << "; a delay must be a finite number of at least 0 (max(0, ...) clamps a draw that may fall below "
               "0)\n";
        fatal(ErrorKind::runtime);
    }

    SolverType& solver;
    const ModelDelays& model;
    double endTime;
    std::vector<double> counts;  // per delayed reaction: the firings scheduled so far
    PopulationType state;
    CompletionQueue queue;
    boost::random::mt19937 drawEngine;  // the realization's draw stream
    ExpressionDrawer<boost::random::mt19937> drawer;
};

}  // namespace vexmora

#endif
