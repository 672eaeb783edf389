// The reaction-rate equations of a model and the hybrid method built on them.
//
// HybridSystem splits the species of a RateLawModel into continuous and
// discrete ones.  A reaction that changes only continuous species is "fast":
// it moves the continuous species along its propensity, deterministically,
//   x_s' = sum over fast j of nu_js a_j(x, t).
// Every other reaction is "slow": it changes a discrete species (and maybe
// continuous ones) and fires as a whole event, changing every species by its
// whole coefficient (the partition of Haseltine and Rawlings 2002 and Salis
// and Kaznessis 2005).  With every species continuous the system is the
// model's deterministic reaction-rate equations; with none, every reaction
// is slow and the method is exact.
//
// Propensities on the mixed state.  A mass-action reaction with rate c and
// reactant multiplicities m_s has
//   a = c prod_s f_s,  f_s = x_s^m_s / m_s!                 (continuous s)
//                      f_s = x_s (x_s - 1) ... (x_s - m_s + 1) / m_s!  (discrete s)
// so a continuous species enters by the large-volume limit (c X^2 / 2 for
// 2X, never negative and zero only at X = 0) and a discrete one by its exact
// count of combinations.  A custom propensity is its expression on the real
// state and the time.
//
// Rate rules.  A variable that follows a rate rule x' = f(state, t) (a
// parameter or a species of the model) is an entry of the state pinned
// continuous, and its rule a reaction whose propensity is f (of any sign)
// and whose only change is +1 of x: a fast reaction under every partition.
// A slow reaction whose propensity reads such a variable is sampled by the
// integrated hazard like any other.
//
// HybridMethod integrates the fast part with Boost.Odeint's Dormand-Prince
// 5(4) stepper under error control (absolute and relative tolerance) with
// dense output, and alongside it the integrated hazard H of the slow
// reactions, H' = sum over slow j of a_j(x, t).  A slow reaction fires when H
// reaches an exponential draw E (H is increasing, so the crossing is found on
// the dense output by the Illinois variant of regula falsi, to the nearest
// representable time); which one is chosen by the propensities at that
// time.  Then H restarts from 0 with a new draw and the stepper restarts from
// the new state.  This samples the slow reactions exactly for the
// continuous path (a time-changed Poisson process), whatever the propensities'
// dependence on the continuous state or on t.  While no reaction is fast
// and no slow propensity reads t, H grows linearly and the next firing is
// computed directly (the direct method's step), without the integrator.
//
// The partition is fixed, or dynamic (setDynamic): a discrete species that
// reaches the upper threshold while its reactions fire often turns
// continuous, a continuous one below the lower threshold (or whose reactions
// have become rare) turns discrete with its amount rounded to a neighbouring
// whole number with the probabilities that keep its expectation; checked at
// the start, after every step and after every change from outside.  Each
// method holds its own copy of the system for this.
//
// Contract for the realization loop (RealizationLoop.h): time() is the time
// of the state; step(stopTime) advances to stopTime, or to the next slow
// firing, or to the next time a trigger of the model's events turns true
// (located by bisection on the dense output), whichever is first.  With
// events the method runs inside EventSteps as a leaping method (reactionDrawn()
// is always false): EventSteps fires the events at the end of each step and
// restarts the method through restartFrom(), which keeps H and E (the hazard
// integral is exact across a change of state).  A trigger that turns true and
// false again within one step of the integrator is not seen.
//
// HybridMethodOf<true> (StiffHybridMethod) steps by the linearly implicit
// Rosenbrock method of order 4 (Boost.Odeint's rosenbrock4, with its error
// control and dense output) for stiff systems.  Its Jacobian is exact: the
// mass-action forms are differentiated by hand, custom propensities by the
// expression's dual numbers; a propensity that reads t is differentiated in
// t by a central difference.  looksStiff() (after the methods) tells a host
// which of the two a system needs.
//
// A HybridMethod belongs to one worker and allocates nothing per step.
#ifndef VEXMORA_SOLVERS_HYBRIDMETHOD_H
#define VEXMORA_SOLVERS_HYBRIDMETHOD_H

#include <boost/numeric/odeint/stepper/controlled_runge_kutta.hpp>
#include <boost/numeric/odeint/stepper/dense_output_runge_kutta.hpp>
#include <boost/numeric/odeint/stepper/generation.hpp>
#include <boost/numeric/odeint/stepper/generation/generation_rosenbrock4.hpp>
#include <boost/numeric/odeint/stepper/rosenbrock4.hpp>
#include <boost/numeric/odeint/stepper/rosenbrock4_controller.hpp>
#include <boost/numeric/odeint/stepper/rosenbrock4_dense_output.hpp>
#include <boost/numeric/odeint/stepper/runge_kutta_dopri5.hpp>
#include <boost/numeric/ublas/matrix.hpp>
#include <boost/random/mersenne_twister.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <exception>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "vexmora/model/Expression.h"
#include "vexmora/model/ModelEvents.h"
#include "vexmora/model/ModelTypes.h"
#include "vexmora/model/RateLawModel.h"
#include "vexmora/platform/Console.h"
#include "vexmora/platform/Interrupts.h"
#include "vexmora/random/Random.h"
#include "vexmora/solvers/RealizationLoop.h"
#include "vexmora/solvers/SolverMessages.h"

namespace vexmora {

inline const SolverNames hybridMethodNames = {"Hybrid", "Hybrid", "Hybrid", "Hybrid::simulate", FATAL_TERMINATING};

class HybridSystem {
public:
    struct Reaction {
        double rate;                                      // mass-action constant
        std::vector<std::pair<std::size_t, int> > factors;  // reactant species, multiplicity
        const Expression* program;                        // custom propensity, or null
        std::vector<std::pair<std::size_t, double> > changes;
        bool slow;  // under the current partition
    };

    // continuous[s] != 0 marks species s continuous.  pinned[s] != 0 marks
    // an entry continuous under every partition (the variable of a rate
    // rule): it starts at its initial value unrounded and never turns
    // discrete.
    // startValues (when given): per entry, a value that replaces its
    // initial population (of any sign), NaN where the population holds.
    HybridSystem(const RateLawModel& model, const std::vector<char>& continuousFlags,
                 const std::vector<char>& pinnedFlags = std::vector<char>(),
                 const std::vector<double>& startValues = std::vector<double>())
        : propensities(model.writePropensities()), continuous(continuousFlags), pinned(pinnedFlags),
          initial(model.writeInitialPopulation(&pinned)), names(model.speciesLabels()) {
        const std::size_t S = initial.size();
        continuous.resize(S, 0);
        pinned.resize(S, 0);
        for (std::size_t s = 0; s < S; ++s) {
            if (pinned[s]) continuous[s] = 1;
            if (s < startValues.size() && !std::isnan(startValues[s])) initial[s] = startValues[s];
        }
        const DenseStoichiometry rows = model.writeStoichiometry<DenseStoichiometry>();
        reactions.resize(propensities.size());
        for (std::size_t j = 0; j < reactions.size(); ++j) {
            Reaction& r = reactions[j];
            const auto& entry = propensities[j];
            r.program = entry.program;
            r.rate = entry.massAction.rateConstant;
            if (r.program == nullptr) {
                for (int s : {entry.massAction.species1, entry.massAction.species2, entry.massAction.species3}) {
                    if (s < 0) continue;
                    auto at = std::find_if(r.factors.begin(), r.factors.end(),
                                           [&](const std::pair<std::size_t, int>& f) { return f.first == static_cast<std::size_t>(s); });
                    if (at == r.factors.end()) r.factors.push_back(std::make_pair(static_cast<std::size_t>(s), 1));
                    else ++at->second;
                }
            }
            for (std::size_t s = 0; s < S; ++s)
                if (rows[j][s] != 0.0) r.changes.push_back(std::make_pair(s, rows[j][s]));
        }
        reserve();
        classify();
    }

    // A new partition (as many flags as species; pinned entries stay
    // continuous); allocates nothing.
    void setContinuous(const std::vector<char>& flags) {
        for (std::size_t s = 0; s < continuous.size(); ++s) continuous[s] = flags[s] || pinned[s];
        classify();
    }
    const std::vector<char>& continuousFlags() const { return continuous; }
    // room for every reaction in the lists of both kinds (a copy has only
    // what it holds), so that no new partition allocates
    void reserve() {
        slowReactions.reserve(reactions.size());
        fastReactions.reserve(reactions.size());
    }

    std::size_t species() const { return initial.size(); }
    const PopulationVector& initialPopulation() const { return initial; }
    const std::vector<std::size_t>& slow() const { return slowReactions; }
    const std::vector<std::size_t>& fast() const { return fastReactions; }
    const Reaction& reaction(std::size_t j) const { return reactions[j]; }
    bool isContinuous(std::size_t s) const { return continuous[s] != 0; }
    bool isPinned(std::size_t s) const { return pinned[s] != 0; }
    // nothing moves between slow firings but the clock: the total slow
    // propensity is constant there
    bool heldBetweenFirings() const { return fastReactions.empty() && !slowReadTime; }

    // The propensity of reaction j on the state x (any type with operator[]).
    // Only a value that is not finite is refused: the trial stages of the
    // integrator may go below zero where the accepted solution does not (a
    // slow reaction counts a negative propensity as 0).
    template <typename StateType>
    double propensity(std::size_t j, const StateType& x, double t) const {
        const Reaction& r = reactions[j];
        double a;
        if (r.program != nullptr) {
            a = (*r.program)(x, t);
        } else {
            a = r.rate;
            for (const auto& f : r.factors) a *= factor(f.first, f.second, x[f.first]);
        }
        if (!(std::fabs(a) <= std::numeric_limits<double>::max())) refuse(j, x, t, a);
        return a;
    }

    // rates[s]: the firings per unit of time, on the state x at t, of the
    // reactions that change species s (rates has an entry per species)
    template <typename StateType>
    void firingRates(const StateType& x, double t, std::vector<double>& rates) const {
        for (std::size_t s = 0; s < species(); ++s) rates[s] = 0.0;
        for (std::size_t j = 0; j < reactions.size(); ++j) {
            const double a = std::max(0.0, propensity(j, x, t));
            for (const auto& c : reactions[j].changes) rates[c.first] += a;
        }
    }

    // dxdt of the fast part and, in entry species(), the slow hazard rate
    template <typename StateType>
    void derivative(const StateType& x, StateType& dxdt, double t) const {
        const std::size_t S = species();
        for (std::size_t s = 0; s <= S; ++s) dxdt[s] = 0.0;
        for (std::size_t j : fastReactions) {
            const double a = propensity(j, x, t);
            for (const auto& c : reactions[j].changes) dxdt[c.first] += c.second * a;
        }
        double hazard = 0.0;
        for (std::size_t j : slowReactions) hazard += std::max(0.0, propensity(j, x, t));
        dxdt[S] = hazard;
    }

    // J = d(dxdt)/dx (the species and the hazard entry) and dfdt = d(dxdt)/dt
    template <typename StateType, typename MatrixType>
    void jacobian(const StateType& x, MatrixType& J, double t, StateType& dfdt) const {
        const std::size_t S = species();
        for (std::size_t i = 0; i <= S; ++i) {
            dfdt[i] = 0.0;
            for (std::size_t k = 0; k <= S; ++k) J(i, k) = 0.0;
        }
        for (std::size_t j : fastReactions) {
            const auto& changes = reactions[j].changes;
            gradient(j, x, t, [&](std::size_t r, double d) {
                for (const auto& c : changes) J(c.first, r) += c.second * d;
            });
            const double dt = timeDerivative(j, x, t);
            if (dt != 0.0)
                for (const auto& c : changes) dfdt[c.first] += c.second * dt;
        }
        for (std::size_t j : slowReactions) {
            if (!(propensity(j, x, t) > 0.0)) continue;  // counted as 0
            gradient(j, x, t, [&](std::size_t r, double d) { J(S, r) += d; });
            dfdt[S] += timeDerivative(j, x, t);
        }
    }

private:
    // the reactions' kinds under the current partition
    void classify() {
        slowReactions.clear();
        fastReactions.clear();
        slowReadTime = false;
        for (std::size_t j = 0; j < reactions.size(); ++j) {
            Reaction& r = reactions[j];
            r.slow = false;
            for (const auto& c : r.changes)
                if (!continuous[c.first]) r.slow = true;
            (r.slow ? slowReactions : fastReactions).push_back(j);
            if (r.slow && r.program != nullptr && r.program->readsTime) slowReadTime = true;
        }
    }

    // amount x of a reactant taken m times, and its derivative in x
    double factor(std::size_t s, int m, double x) const {
        if (m == 1) return x;
        if (continuous[s]) return m == 2 ? x * x * 0.5 : x * x * x / 6.0;
        return m == 2 ? x * (x - 1.0) * 0.5 : x * (x - 1.0) * (x - 2.0) / 6.0;
    }
    double factorSlope(std::size_t s, int m, double x) const {
        if (m == 1) return 1.0;
        if (continuous[s]) return m == 2 ? x : x * x * 0.5;
        return m == 2 ? x - 0.5 : (3.0 * x * x - 6.0 * x + 2.0) / 6.0;
    }

    // f(r, d a_j / d x_r) for every species r the propensity reads
    template <typename StateType, typename FunctionType>
    void gradient(std::size_t j, const StateType& x, double t, FunctionType f) const {
        const Reaction& r = reactions[j];
        if (r.program != nullptr) {
            for (int s : r.program->species) f(static_cast<std::size_t>(s), r.program->derivative(x, s, t).d);
            return;
        }
        for (std::size_t i = 0; i < r.factors.size(); ++i) {
            double d = r.rate;
            for (std::size_t k = 0; k < r.factors.size(); ++k) {
                const auto& fk = r.factors[k];
                d *= k == i ? factorSlope(fk.first, fk.second, x[fk.first]) : factor(fk.first, fk.second, x[fk.first]);
            }
            f(r.factors[i].first, d);
        }
    }

    template <typename StateType>
    double timeDerivative(std::size_t j, const StateType& x, double t) const {
        const Reaction& r = reactions[j];
        if (r.program == nullptr || !r.program->readsTime) return 0.0;
        const double h = 1e-6 * std::max(1.0, std::fabs(t));
        return ((*r.program)(x, t + h) - (*r.program)(x, t - h)) / (2.0 * h);
    }

    template <typename StateType>
    [[noreturn]] void refuse(std::size_t j, const StateType& x, double t, double a) const {
        std::ostream& out = console();
        out << "Vexmora ERROR (Hybrid): the propensity of reaction " << propensities.shared->reactionIds[j] << " is "
            << a << ", not a finite number, at time " << t << " with";
        for (std::size_t s = 0; s < species(); ++s) out << (s ? ", " : " ") << names[s] << " = " << x[s];
        out << "\n";
        fatal(FATAL_TERMINATING);
    }

    RateLawModel::PropensitySet propensities;  // owns the custom propensities' programs
    std::vector<char> continuous;
    std::vector<char> pinned;
    PopulationVector initial;
    std::vector<std::string> names;
    std::vector<Reaction> reactions;
    std::vector<std::size_t> slowReactions, fastReactions;
    bool slowReadTime = false;  // a slow reaction's propensity reads t
};

struct HybridTolerances {
    double absolute = 1e-6;
    double relative = 1e-6;
};

// The integrators: explicit Dormand-Prince, or Rosenbrock for stiff systems.
template <bool Stiff>
struct HybridStepping;

template <>
struct HybridStepping<false> {
    typedef std::vector<double> State;
    typedef boost::numeric::odeint::runge_kutta_dopri5<State> Base;
    typedef boost::numeric::odeint::dense_output_runge_kutta<boost::numeric::odeint::controlled_runge_kutta<Base> >
        Stepper;
    static constexpr std::size_t clocks = 0;
    static State state(std::size_t n) { return State(n, 0.0); }
    template <typename SystemType, typename JacobianType>
    static SystemType system(SystemType f, JacobianType) { return f; }
};

template <>
struct HybridStepping<true> {
    typedef ublas::vector<double> State;
    typedef boost::numeric::odeint::rosenbrock4<double> Base;
    typedef boost::numeric::odeint::rosenbrock4_dense_output<boost::numeric::odeint::rosenbrock4_controller<Base> >
        Stepper;
    // The state carries the time as one more entry (its derivative 1), so
    // the system the stepper sees is autonomous and a propensity's
    // derivative in t sits in the Jacobian's last column: the stepper's own
    // handling of a time derivative is not exact for systems that read t.
    static constexpr std::size_t clocks = 1;
    static State state(std::size_t n) { return State(n, 0.0); }
    template <typename SystemType, typename JacobianType>
    static std::pair<SystemType, JacobianType> system(SystemType f, JacobianType j) { return std::make_pair(f, j); }
};

template <bool Stiff>
class HybridMethodOf {
public:
    typedef HybridStepping<Stiff> Stepping;
    typedef typename Stepping::State State;
    typedef typename Stepping::Base Base;
    typedef typename Stepping::Stepper Stepper;

    // The loop polls for interrupts every 64 steps: a step of the integrator
    // evaluates every propensity six times.
    static constexpr unsigned int interruptPollMask = InterruptPoll::everyStep;

    // events: the triggers whose crossings a step stops at (null for none)
    HybridMethodOf(const HybridSystem& system, const HybridTolerances& tolerances, const ModelEvents* events = nullptr)
        : system(system), events(events),
          stepper(boost::numeric::odeint::make_dense_output(tolerances.absolute, tolerances.relative, Base())),
          initial(system.initialPopulation()), current(system.initialPopulation()), y(Stepping::state(system.species() + 1 + Stepping::clocks)),
          trial(Stepping::state(system.species() + 1 + Stepping::clocks)), now(0.0), draw(0.0), lastStep(0.0), span(1.0), fresh(true),
          falseNow(events ? events->events.size() : 0, 0), startFlags(system.continuousFlags()),
          flags(system.continuousFlags()), dynamic(false), upper(0.0), lower(0.0), often(0.0),
          rates(system.species(), 0.0) {
        this->system.reserve();
    }

    bool validate(double startTime, double endTime) { return endTime > startTime; }
    PopulationVector& initialState() { return initial; }
    const PopulationVector& population() const { return current; }
    double time() const { return now; }
    bool reactionDrawn() const { return false; }
    boost::random::mt19937& engine() { return random.getEngine(); }

    void startRealization(double startTime) {
        lastStep = 0.0;
        const std::size_t S = system.species();
        for (std::size_t s = 0; s < S; ++s) y[s] = initial[s];
        y[S] = 0.0;
        if (dynamic) {
            system.setContinuous(startFlags);
            repartition();
        }
        draw = nextDraw();
        restart(startTime);
    }

    // the state changed from outside (events) at time t: the hazard integral
    // and its draw stay
    void restartFrom(double t, const PopulationVector& state) {
        const std::size_t S = system.species();
        for (std::size_t s = 0; s < S; ++s) y[s] = state[s];
        if (dynamic) repartition();
        restart(t);
    }

    // realizations 0 .. n - 1 of a model without events through the loop
    template <typename CollectorType>
    void simulate(std::size_t n, double startTime, double endTime, CollectorType& collector, bool doValidate) {
        simulateRealizations(*this, hybridMethodNames, n, startTime, endTime, collector, doValidate);
    }

    // nothing to prepare before realizations driven by the event steps
    void prepareRealizations() {}

    // Dynamic partition: a discrete species becomes continuous when it
    // reaches `from` and its reactions fire often (at least `firings` times
    // expected within a hundredth of the run, at their current propensities;
    // 0 for no such condition); a continuous one turns discrete again below
    // `below` (< from) or when its reactions fire less than half that often,
    // its amount rounded to a neighbouring whole number with the
    // probabilities that keep its expectation.  Checked at the start, after
    // every step and after every change from outside.
    void setDynamic(double from, double below, double firings = 0.0) {
        dynamic = true;
        upper = from;
        lower = below;
        often = firings;
    }

    // the time span of the run, for the first trial step
    void setSpan(double value) { span = value > 0.0 ? value : 1.0; }

    void step(double stopTime) {
        const std::size_t S = system.species();
        if (system.heldBetweenFirings()) {
            jump(stopTime);
            return;
        }
        if (fresh || !(stepper.current_time() > now)) advanceStepper();
        double target = std::min(stepper.current_time(), stopTime);
        stateAt(target, trial);
        bool fires = false;
        if (!system.slow().empty() && trial[S] >= draw) {
            target = hazardCrossing(target);
            stateAt(target, trial);
            fires = true;
        }
        if (events != nullptr && triggerTurnsTrue(trial, target)) {
            target = triggerCrossing(target);
            stateAt(target, trial);
            fires = fires && trial[S] >= draw;
        }
        y.swap(trial);
        now = target;
        if (fires) fireSlow();
        const bool switched = dynamic && repartition();
        if (fires || switched) restart(now);
        publish();
        // a trigger that turned true stays out of the crossing search until
        // it is false again at the end of a step: an event whose execution is
        // delayed (or assigns nothing) changes no state and brings no
        // restart, and searching again from now would find the same crossing
        // at once, in steps that no longer advance the time
        if (events != nullptr) {
            for (std::size_t i = 0; i < falseNow.size(); ++i)
                falseNow[i] = events->events[i].trigger(current, now) == 0.0 ? 1 : 0;
        }
    }

private:
    struct System {
        const HybridSystem* system;
        void operator()(const State& x, State& dxdt, double t) const {
            if constexpr (Stepping::clocks == 0) {
                system->derivative(x, dxdt, t);
            } else {
                const std::size_t clock = system->species() + 1;
                system->derivative(x, dxdt, x[clock]);
                dxdt[clock] = 1.0;
            }
        }
    };
    struct Jacobian {
        const HybridSystem* system;
        void operator()(const State& x, ublas::matrix<double>& J, const double&, State& dfdt) const {
            const std::size_t clock = system->species() + 1;
            system->jacobian(x, J, x[clock], dfdt);
            for (std::size_t i = 0; i <= clock; ++i) {
                J(i, clock) = i < clock ? dfdt[i] : 0.0;
                J(clock, i) = 0.0;
                dfdt[i] = 0.0;
            }
        }
    };

    double nextDraw() { return random.exponential(1.0); }

    // A step while every reaction is slow and no propensity reads t: the
    // hazard grows linearly, so the next firing is at (draw - H) / a0, as in
    // the direct method, with no integrator.
    void jump(double stopTime) {
        const std::size_t S = system.species();
        double total = 0.0;
        for (std::size_t j : system.slow()) total += std::max(0.0, system.propensity(j, y, now));
        const double firing = total > 0.0 ? now + (draw - y[S]) / total : std::numeric_limits<double>::infinity();
        if (!(firing <= stopTime)) {
            y[S] += total * (stopTime - now);
            now = stopTime;
            fresh = true;
            return;
        }
        now = firing;
        fireSlow();
        if (dynamic) repartition();
        restart(now);
    }

    // the dynamic partition's switches at the current state; true if any
    bool repartition() {
        // species only: the parameter slots of events after them keep their values
        const std::size_t S = events != nullptr ? events->recordedSpecies : system.species();
        if (often > 0.0) system.firingRates(y, now, rates);
        const double window = span * 0.01;
        bool changed = false;
        for (std::size_t s = 0; s < S; ++s) {
            const bool continuous = system.isContinuous(s);
            flags[s] = continuous ? 1 : 0;
            if (system.isPinned(s)) continue;
            const double expected = often > 0.0 ? rates[s] * window : 0.0;
            if (!continuous && y[s] >= upper && expected >= often) {
                flags[s] = 1;
                changed = true;
            } else if (continuous && (y[s] < lower || expected < 0.5 * often)) {
                const double v = std::max(0.0, y[s]);
                const double whole = std::floor(v);
                y[s] = whole + (random.continuousUniform(0.0, 1.0) < v - whole ? 1.0 : 0.0);
                flags[s] = 0;
                changed = true;
            }
        }
        if (changed) {
            system.setContinuous(flags);
            lastStep = 0.0;  // the step size of the other partition says nothing
        }
        return changed;
    }

    void restart(double t) {
        now = t;
        if constexpr (Stepping::clocks == 1) y[system.species() + 1] = t;
        fresh = true;
        publish();
        if (events != nullptr) {
            for (std::size_t i = 0; i < falseNow.size(); ++i)
                falseNow[i] = events->events[i].trigger(current, t) == 0.0 ? 1 : 0;
        }
    }

    void publish() {
        const std::size_t S = system.species();
        for (std::size_t s = 0; s < S; ++s) current[s] = y[s];
    }

    void advanceStepper() {
        try {
            if (fresh) {
                // the last step's size, at most a tenth of the run: the
                // steps of a partition with nothing continuous grow without
                // bound
                const double dt = lastStep > 0.0 ? std::min(lastStep, span * 0.1) : span * 1e-3;
                stepper.initialize(y, now, dt);
                fresh = false;
            }
            stepper.do_step(Stepping::system(System{&system}, Jacobian{&system}));
            lastStep = stepper.current_time_step();
        } catch (const FatalError&) {
            throw;
        } catch (const std::exception& e) {
            console() << "Vexmora ERROR (Hybrid): the integrator failed at time " << now << ": " << e.what() << "\n";
            fatal(FATAL_TERMINATING);
        }
        const State& x = stepper.current_state();
        for (double v : x) {
            if (!std::isfinite(v)) {
                console() << "Vexmora ERROR (Hybrid): the solution is not finite after time " << now
                          << " (a population overflowed)\n";
                fatal(FATAL_TERMINATING);
            }
        }
    }

    void stateAt(double t, State& out) {
        if (t == stepper.current_time()) out = stepper.current_state();
        else stepper.calc_state(t, out);
    }

    // The first time in (now, hi] at which H reaches the draw (H(hi) >= draw):
    // Illinois steps on H - draw, bisection when they stall.
    double hazardCrossing(double hi) {
        const std::size_t S = system.species();
        double lo = now, flo = y[S] - draw, fhi = trial[S] - draw;
        int side = 0;
        for (int k = 0; k < 200; ++k) {
            double mid = lo - flo * (hi - lo) / (fhi - flo);
            if (!(mid > lo && mid < hi) || k % 8 == 7) mid = lo + (hi - lo) * 0.5;
            if (!(mid > lo && mid < hi)) break;
            stateAt(mid, trial);
            const double f = trial[S] - draw;
            if (f >= 0.0) {
                hi = mid;
                fhi = f;
                if (side == 1) flo *= 0.5;
                side = 1;
            } else {
                lo = mid;
                flo = f;
                if (side == -1) fhi *= 0.5;
                side = -1;
            }
        }
        return hi;
    }

    bool triggerTurnsTrue(const State& x, double t) const {
        for (std::size_t i = 0; i < falseNow.size(); ++i)
            if (falseNow[i] && events->events[i].trigger(x, t) != 0.0) return true;
        return false;
    }

    // the first time in (now, hi] at which a trigger false at now is true
    double triggerCrossing(double hi) {
        double lo = now;
        for (int k = 0; k < 200; ++k) {
            const double mid = lo + (hi - lo) * 0.5;
            if (!(mid > lo && mid < hi)) break;
            stateAt(mid, trial);
            if (triggerTurnsTrue(trial, mid)) hi = mid;
            else lo = mid;
        }
        return hi;
    }

    // the slow reaction at `now`, chosen by the propensities there
    void fireSlow() {
        const std::size_t S = system.species();
        const std::vector<std::size_t>& slow = system.slow();
        double total = 0.0;
        for (std::size_t j : slow) total += std::max(0.0, system.propensity(j, y, now));
        y[S] = 0.0;
        draw = nextDraw();
        if (!(total > 0.0)) return;
        const double u = random.continuousUniform(0.0, total);
        double sum = 0.0;
        std::size_t chosen = slow.back();
        for (std::size_t j : slow) {
            const double a = system.propensity(j, y, now);
            sum += a;
            if (a > 0.0 && u < sum) {
                chosen = j;
                break;
            }
        }
        for (const auto& c : system.reaction(chosen).changes) y[c.first] += c.second;
    }

    HybridSystem system;  // its own copy: the partition may change
    const ModelEvents* events;
    Stepper stepper;
    Random random;
    PopulationVector initial, current;
    State y, trial;  // the species, then the hazard integral
    double now, draw, lastStep, span;
    bool fresh;                  // the stepper must restart from y at now
    std::vector<char> falseNow;  // per event: its trigger is false at now
    std::vector<char> startFlags, flags;  // the partition at the start; scratch
    bool dynamic;
    double upper, lower, often;
    std::vector<double> rates;  // scratch: firing rates per species
};

typedef HybridMethodOf<false> HybridMethod;
typedef HybridMethodOf<true> StiffHybridMethod;

// Whether the fast part of a system looks stiff for the explicit method over a
// run of the given span: at the initial state, the span times the fastest
// rate of relaxation (bounded by the largest absolute row sum of the fast
// part's Jacobian, Gershgorin's bound) exceeds 10^4, so that the explicit
// method would need thousands of steps for its stability alone while the
// solution changes on the scale of the run.  With a dynamic partition
// (upper > 0) the species at or above upper count as continuous.
inline bool looksStiff(HybridSystem system, double span, double upper = 0.0) {
    const std::size_t S = system.species();
    const PopulationVector& x = system.initialPopulation();
    if (upper > 0.0) {
        std::vector<char> flags = system.continuousFlags();
        for (std::size_t s = 0; s < S; ++s)
            if (x[s] >= upper) flags[s] = 1;
        system.setContinuous(flags);
    }
    if (system.fast().empty() || !(span > 0.0)) return false;
    // the state and matrix types of the stiff integrator, whose Jacobian
    // this is (so the code is that one, compiled once)
    PopulationVector state(S + 1, 0.0);
    for (std::size_t s = 0; s < S; ++s) state[s] = x[s];
    PopulationVector dfdt(S + 1, 0.0);
    ublas::matrix<double> J(S + 1, S + 1);
    system.jacobian(state, J, 0.0, dfdt);
    double bound = 0.0;
    for (std::size_t i = 0; i < S; ++i) {
        double row = 0.0;
        for (std::size_t k = 0; k < S; ++k) row += std::fabs(J(i, k));
        bound = std::max(bound, row);
    }
    return bound * span > 1e4;
}

}  // namespace vexmora

#endif
