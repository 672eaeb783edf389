// Exact sampling of propensities that read the time, by thinning against an
// upper bound over a window of time (Voliotis, Thomas, Grima and Bowsher,
// PLoS Comput Biol 2016, "Extrande").
//
// Between two events the populations are fixed, so a propensity that reads
// t is a function of t alone.  From the time t of the last event (or of the
// last window's end) the draw picks a window [t, t + L] and bounds the sum of
// those propensities there by B (the set's timedInterval: the bound the model
// gives, or interval arithmetic over the compiled program).  Candidates come
// at rate a0 + B, a0 being the sum of the propensities that do not read the
// time (constant until the next event): a candidate at s is, with a uniform u
// on [0, a0 + B), a reaction that does not read the time when u < a0 (the
// solver selects which, by its own method), the timed reaction j when u - a0
// falls in j's share of the cumulated a_j(s), and else rejected, the next
// candidate being drawn from s (the bound still holds).  A candidate past the
// window's end ends the draw there, with nothing fired (the caller then draws
// again from that time with a fresh bound).  This samples the process with
// the time-dependent hazard exactly.
//
// The window: L = 3 / (a0 + a(t)) (about three events; after the first
// window the last bound stands in for a(t)), or, for laws of the time alone,
// twice the last window; cut at the horizon (the next output time, or the
// end) and halved while the computed bound is infinite or loose (the
// candidates it may reject, (B - lower end) L, number more than 1); a window over which the bound is loose and a
// comparison on t switches ends just before the switch instead.  The window and its bound stay in use across
// events that leave the species its laws read unchanged (a0 changes with
// them, the bound of the timed laws does not).  When no finite bound is found even
// for a window too short to shorten further, the run stops with a message
// naming the reaction and asking for a bound.  A propensity found above its
// bound at a candidate stops the run as well (a given bound that is wrong).
//
// Only the reactions whose propensity reads the time pass through here; the
// solver's selection and propensity bookkeeping of all others are unchanged.
// Allocates nothing after prepare().
#ifndef VEXMORA_SOLVERS_TIMETHINNING_H
#define VEXMORA_SOLVERS_TIMETHINNING_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <type_traits>
#include <vector>

#include "vexmora/model/ExpressionBounds.h"
#include "vexmora/model/PropensitySetTraits.h"

namespace vexmora {

// what a draw ended with
enum class ThinnedStep {
    windowEnd,  // nothing fires; time is the window's end
    untimed,    // a reaction that does not read the time fires at time
    timed       // timed reaction `reaction` fires at time
};

template <typename PopulationVectorType, typename SetType>
class TimeThinning {
public:
    // Leaves the set's propensities that read the time to this thinning;
    // again after the set's reactions were renumbered.
    void prepare(SetType& set) {
        set.maskTimed(timed);
        bounds.assign(timed.size(), 0.0);
        given = 0;
        watched.clear();
        for (std::size_t k = 0; k < timed.size(); ++k) {
            const auto& entry = set[timed[k]];
            if (entry.bound != nullptr) ++given;
            for (int s : entry.program->species) watched.push_back(s);
            if (entry.bound != nullptr)
                for (int s : entry.bound->species) watched.push_back(s);
        }
        std::sort(watched.begin(), watched.end());
        watched.erase(std::unique(watched.begin(), watched.end()), watched.end());
        watchedValues.assign(watched.size(), 0.0);
        invalidate();
    }

    bool active() const { return !timed.empty(); }

    // The state changed from outside (a new realization, an event of the
    // model): the next draw opens a new window.
    void invalidate() {
        open = false;
        lastLength = 0.0;
    }

    // The next step from `time` (advanced to the step's time), with the
    // untimed propensities summing to a0 >= 0 until then.  horizon: a time
    // the window does not pass (the next output time), or anything not
    // after `time` for none.  A window stays open across events that leave
    // the species its laws (and their given bounds) read as they were.
    template <typename RandomType>
    ThinnedStep draw(RandomType& random, const SetType& set, const PopulationVectorType& population, double a0,
                     double& time, double horizon, std::size_t& reaction, double& value) {
        double t = time;
        if (!(open && t < end && unchanged(population))) openWindow(set, population, a0, t, horizon);
        const double rate = a0 + bound;
        for (;;) {
            if (!(rate > 0.0)) break;
            const double next = t + random.exponential(rate);
            if (!(next < end)) break;
            double u = random.continuousUniform(0.0, 1.0) * rate;
            t = next;
            if (u < a0) {
                time = t;
                return ThinnedStep::untimed;
            }
            u -= a0;
            double cumulative = 0.0;
            for (std::size_t k = 0; k < timed.size(); ++k) {
                const std::size_t j = timed[k];
                const double v = set.timedValue(j, population, t);
                if (v > bounds[k]) set.boundExceeded(j, v, bounds[k], t);
                cumulative += v;
                if (u < cumulative) {
                    time = t;
                    reaction = j;
                    value = v;
                    return ThinnedStep::timed;
                }
            }
            // rejected: the next candidate from t under the same bound
        }
        open = false;
        time = end;
        return ThinnedStep::windowEnd;
    }

private:
    bool unchanged(const PopulationVectorType& population) const {
        for (std::size_t i = 0; i < watched.size(); ++i)
            if (population[static_cast<std::size_t>(watched[i])] != watchedValues[i]) return false;
        return true;
    }

    // A window from t with its bounds: see the header comment.
    void openWindow(const SetType& set, const PopulationVectorType& population, double a0, double t,
                    double horizon) {
        const double infinity = std::numeric_limits<double>::infinity();
        // about three events: from the rate at t in a fresh start, else from
        // the last window's bound (laws that read species are re-bounded at
        // most events); laws of the time alone keep their windows across
        // events, which may be longer: twice the last one, halved as needed
        double length;
        if (lastLength == 0.0) {
            double now = 0.0;
            for (std::size_t k = 0; k < timed.size(); ++k) now += set.timedValue(timed[k], population, t);
            length = a0 + now > 0.0 ? 3.0 / (a0 + now) : infinity;
        } else if (watched.empty()) {
            length = 2.0 * lastLength;
        } else {
            length = a0 + bound > 0.0 ? 3.0 / (a0 + bound) : 2.0 * lastLength;
        }
        if (horizon > t && horizon - t < length) length = horizon - t;
        if (!(length < infinity)) length = std::fabs(t) > 1.0 ? std::fabs(t) : 1.0;
        for (int tries = 0;; ++tries) {
            bound = 0.0;
            double computed = 0.0, lowest = 0.0;
            for (std::size_t k = 0; k < timed.size(); ++k) {
                const ExpressionInterval r = set.timedInterval(timed[k], population, t, t + length);
                bounds[k] = r.hi;
                bound += r.hi;
                if (set.hasGivenBound(timed[k])) continue;
                computed += r.hi;
                lowest += r.lo;
            }
            const bool finite = bound < infinity;
            // given bounds do not depend on the window: only the computed
            // ones are tightened by shrinking it, until the candidates they
            // may reject number about 1
            if (finite && (given == timed.size() || (computed - lowest) * length <= 1.0)) break;
            if (tries == 0) {
                // a step in t inside the window: end it before the step
                // (where the laws are bounded by their values on one side)
                double steady = t + length;
                for (std::size_t k = 0; k < timed.size(); ++k) {
                    const ExpressionSwitch s =
                        expressionFirstSwitch(*set[timed[k]].program, population, t, t + length);
                    if (s.steady < steady) steady = s.steady;
                }
                if (steady > t && steady < t + length) {
                    length = steady - t;
                    continue;
                }
            }
            const double half = length * 0.5;
            if (tries >= 200 || !(t + half > t)) {
                if (finite) break;
                for (std::size_t k = 0; k < timed.size(); ++k)
                    if (!(bounds[k] < infinity)) set.unbounded(timed[k], t);
            }
            length = half;
        }
        lastLength = length;
        end = t + length;
        if (!(end > t)) end = std::nextafter(t, infinity);
        for (std::size_t i = 0; i < watched.size(); ++i)
            watchedValues[i] = population[static_cast<std::size_t>(watched[i])];
        open = true;
    }

    std::vector<std::size_t> timed;  // the reactions whose propensity reads the time
    std::vector<double> bounds;      // per timed reaction, its bound over the current window
    std::size_t given = 0;           // how many of them have a given bound
    // the species those laws and bounds read, and their values when the
    // window opened
    std::vector<int> watched;
    std::vector<double> watchedValues;
    bool open = false;
    double end = 0.0;      // of the open window
    double bound = 0.0;    // the sum of bounds
    double lastLength = 0.0;
};

// The stand-in for sets whose propensities never read the time.
struct NoTimeThinning {
    template <typename SetType>
    void prepare(SetType&) {}
    void invalidate() {}
    bool active() const { return false; }
};

// What a solver over a propensity set of type SetType holds.
template <typename PopulationVectorType, typename SetType>
using ThinningFor = std::conditional_t<PropensitiesReadTime<SetType>::value,
                                       TimeThinning<PopulationVectorType, SetType>, NoTimeThinning>;

}  // namespace vexmora

#endif
