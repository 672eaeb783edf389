// Explicit adaptive tau-leaping.
//
// A leap advances time by tau and fires every non-critical reaction a Poisson
// number of times with mean propensity x tau.  Tau is the largest step for
// which, for every consumed species, the expected change and its standard
// deviation stay within max(epsilon x population / 3, 1).  A reaction is
// critical while one of the species it consumes has a population of at most
// criticalPopulationLimit; critical reactions are left out of the Poisson
// firing and fire at most once per leap, exactly.  A leap that would drive a
// population negative is undone and retried with fresh random numbers.  When a
// leap fires fewer than `threshold` reactions the solver takes ssaSteps exact
// steps of the direct method instead.  Leaps never pass an output time.
//
// Propensities that read the time (custom rate laws) enter a leap at its
// midpoint, so the expected firings are their integral over the leap to
// second order; a leap ends where a comparison on the time may switch (a
// discontinuity of such a propensity, found by interval arithmetic and
// bisection; for a law whose range interval arithmetic cannot tell, the
// spread of its values over the leap stands in for the range), and models with them take no phases of exact steps, whose
// propensities would be held at the time of the last event (only a leap too
// short to move time forward falls back to them).
//
// The in-memory run path leaps by the trapezoidal rule (setTrapezoidal),
// takes a phase of exact steps instead of a leap that is expected to fire
// fewer than `threshold` reactions (rather than after one such leap), and
// takes its own draws (setRunPathDraws: PoissonSampler's counts, ziggurat
// waiting times); the native entry point keeps the explicit leap and the
// generator's own draws (Boost.Random's Poisson sampler, a logarithm per
// waiting time), so its results for a seed stay as they were.
#ifndef VEXMORA_SOLVERS_TAULEAPINGEXPLICITADAPTIVE_H
#define VEXMORA_SOLVERS_TAULEAPINGEXPLICITADAPTIVE_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "vexmora/platform/Console.h"
#include "vexmora/platform/Interrupts.h"
#include "vexmora/model/ExpressionBounds.h"
#include "vexmora/model/PropensitySetTraits.h"
#include "vexmora/random/PoissonSampler.h"
#include "vexmora/random/Ziggurat.h"
#include "vexmora/solvers/MatrixDirectMethod.h"

namespace vexmora {

// out[s] = sum over rows j of weights[j] * matrix(j, s), read from the
// compressed row storage (row index complete); allocates nothing
template <typename WeightsType, typename OutType>
inline void weightedRowSum(const WeightsType& weights, const MatrixStoichiometry& matrix, OutType& out) {
    for (std::size_t s = 0; s < out.size(); ++s) out[s] = 0.0;
    const std::size_t rows = matrix.size1();
    for (std::size_t j = 0; j < rows; ++j) {
        const double w = weights[j];
        if (w == 0.0) continue;
        const std::size_t end = matrix.index1_data()[j + 1];
        for (std::size_t k = matrix.index1_data()[j]; k < end; ++k)
            out[matrix.index2_data()[k]] += w * matrix.value_data()[k];
    }
}

// 64-bit words from a 32-bit engine, the first output the high half (for
// the ziggurat, which takes 64 bits per draw)
struct WideEngine {
    typedef std::uint64_t result_type;
    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return ~static_cast<result_type>(0); }
    boost::random::mt19937& engine;
    result_type operator()() {
        const result_type high = engine();
        return (high << 32) | static_cast<result_type>(engine());
    }
};

template <typename PopulationVectorType, typename StoichiometryType, typename PropensitiesType,
          typename DependencyGraphType>
class TauLeapingExplicitAdaptive
    : public MatrixDirectMethod<PopulationVectorType, StoichiometryType, PropensitiesType,
                                           DependencyGraphType> {
public:
    typedef MatrixDirectMethod<PopulationVectorType, StoichiometryType, PropensitiesType,
                                          DependencyGraphType>
        Base;

    TauLeapingExplicitAdaptive(const PopulationVectorType& initialPopulation,
                               const StoichiometryType& stoichiometry, const PropensitiesType& propensities,
                               const DependencyGraphType& dependencyGraph, int seed)
        : Base(initialPopulation, stoichiometry, propensities, dependencyGraph, seed, tauLeapingNames),
          firingCounts(this->numberOfReactions, 0.0),
          criticalPopulationLimit(5),
          criticalPropensitySum(0.0),
          criticalReactionFlags(this->numberOfReactions, 0),
          speciesConsumers(this->numberOfSpecies),
          reactionReactants(this->numberOfReactions),
          speciesConsumerCount(this->numberOfSpecies, 0.0),
          reactionReactantCount(this->numberOfReactions, 0.0),
          threshold(10),
          ssaSteps(100),
          epsilon(0.03),
          orderFactor(3.0),
          squaredStoichiometry(this->stoichiometry),
          mu(this->numberOfSpecies, 0.0),
          sigmaSquared(this->numberOfSpecies, 0.0),
          numberOfReactantSpecies(0),
          populationChange(this->numberOfSpecies, 0.0),
          leapFirings(0.0),
          exactSteps(0),
          rejections(0),
          exactPhaseForced(false) {
        for (std::size_t k = 0; k < squaredStoichiometry.nnz(); ++k) {
            const double v = squaredStoichiometry.value_data()[k];
            squaredStoichiometry.value_data()[k] = v * v;
        }
        // a species is a reactant of a reaction when its stored entry is
        // negative (a catalyst's stored 0 does not count)
        const MatrixStoichiometry& m = this->stoichiometry;
        for (std::size_t r = 0; r < this->numberOfReactions; ++r) {
            const std::size_t end = m.index1_data()[r + 1];
            for (std::size_t k = m.index1_data()[r]; k < end; ++k) {
                const std::size_t s = m.index2_data()[k];
                if (m.value_data()[k] < 0.0 && s < this->numberOfSpecies) {
                    reactionReactants[r].push_back(s);
                    speciesConsumers[s].push_back(r);
                }
            }
        }
        for (std::size_t r = 0; r < this->numberOfReactions; ++r)
            reactionReactantCount[r] = static_cast<double>(reactionReactants[r].size());
        for (std::size_t s = 0; s < this->numberOfSpecies; ++s)
            speciesConsumerCount[s] = static_cast<double>(speciesConsumers[s].size());
        rebuildReactantSpecies();
        prepareLeapBound(this->propensities, this->stoichiometry);
        // the two lists partition the reactant species: pushing within this
        // capacity never allocates
        criticalSpecies.reserve(reactantSpecies.size());
        noncriticalSpecies.reserve(reactantSpecies.size());
        if constexpr (PropensitiesReadTime<PropensitiesType>::value) {
            for (std::size_t j = 0; j < this->propensities.size(); ++j)
                if (this->propensities[j].timed) timedReactions.push_back(j);
            timedStart.assign(timedReactions.size(), 0.0);
        }
        for (std::size_t j = 0; j < this->numberOfReactions; ++j) {
            bool reads = !isMassActionSet;
            if (!reads) forEachSpeciesRead(this->propensities, j, [&](std::size_t) { reads = true; });
            if (reads) stateReactions.push_back(j);
        }
    }


    // epsilon must lie strictly between 0 and 1 (NaN is refused as well)
    void setEpsilon(double e) {
        if (!(e > 0.0 && e < 1.0)) {
            console() << "Vexmora ERROR (TauLeapingExplicitAdaptive::setEpsilon): epsilon must be greater than 0.0 "
                         "and less than 1.0.  Terminating simulation.\n";
            fatal(ErrorKind::settings, FATAL_TAU);
        }
        epsilon = e;
    }

    // a negative value becomes a threshold above any count of firings
    void setThreshold(int n) { threshold = static_cast<std::uint64_t>(static_cast<std::int64_t>(n)); }

    void initialize(double startTime) {
        this->currentTime = startTime;
        this->previousReactionIndex = -1;
        this->currentPopulation = this->initialPopulation;
        this->notePastLimit();
        this->calculateAllPropensities();
        criticalSpecies.clear();
        noncriticalSpecies.clear();
        // a copied solver's lists keep only their size as capacity; restore
        // it here so that no leap allocates
        criticalSpecies.reserve(reactantSpecies.size());
        noncriticalSpecies.reserve(reactantSpecies.size());
        for (std::size_t i = 0; i < reactantSpecies.size(); ++i) noncriticalSpecies.push_back(reactantSpecies[i]);
        for (std::size_t r = 0; r < criticalReactionFlags.size(); ++r) criticalReactionFlags[r] = 0;
    }

    // moves the species that crossed the limit and refreshes the flags of
    // their consumers
    void updateTagLists() {
        const double limit = static_cast<double>(criticalPopulationLimit);
        std::size_t kept = 0;
        for (std::size_t i = 0; i < criticalSpecies.size(); ++i) {
            const int s = criticalSpecies[i];
            if (this->currentPopulation[s] > limit) {
                noncriticalSpecies.push_back(s);
                const std::vector<std::size_t>& consumers = speciesConsumers[s];
                for (std::size_t c = 0; c < consumers.size(); ++c) {
                    const std::size_t r = consumers[c];
                    bool allAbove = true;
                    for (std::size_t q = 0; q < reactionReactants[r].size(); ++q)
                        if (!(this->currentPopulation[reactionReactants[r][q]] > limit)) allAbove = false;
                    if (allAbove) criticalReactionFlags[r] = 0;
                }
            } else {
                criticalSpecies[kept++] = s;
            }
        }
        criticalSpecies.resize(kept);

        kept = 0;
        for (std::size_t i = 0; i < noncriticalSpecies.size(); ++i) {
            const int s = noncriticalSpecies[i];
            if (this->currentPopulation[s] <= limit) {
                criticalSpecies.push_back(s);
                const std::vector<std::size_t>& consumers = speciesConsumers[s];
                for (std::size_t c = 0; c < consumers.size(); ++c) criticalReactionFlags[consumers[c]] = 1;
            } else {
                noncriticalSpecies[kept++] = s;
            }
        }
        noncriticalSpecies.resize(kept);
    }

    // tau1: the leap allowed by the error control; tau2: the waiting time to
    // the next critical reaction, or -1 when no critical reaction can fire
    void selectTau(double& tau1, double& tau2) {
        criticalPropensitySum = 0.0;
        for (std::size_t j = 0; j < this->numberOfReactions; ++j)
            if (criticalReactionFlags[j]) criticalPropensitySum += this->currentPropensities[j];
        if (criticalPropensitySum == 0.0) tau2 = -1.0;
        else tau2 = this->randomGenerator.exponential(criticalPropensitySum);

        weightedRowSum(this->currentPropensities, this->stoichiometry, mu);
        weightedRowSum(this->currentPropensities, squaredStoichiometry, sigmaSquared);

        tau1 = std::numeric_limits<double>::max();
        const double infinity = std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < reactantSpecies.size(); ++i) {
            const int s = reactantSpecies[i];
            double bound = epsilon * this->currentPopulation[s] / orderFactor;
            if (bound < 1.0) bound = 1.0;
            const double meanRate = std::fabs(mu[s]);
            const double byMean = meanRate == 0.0 ? infinity : bound / meanRate;
            if (byMean < tau1) tau1 = byMean;
            const double byVariance = sigmaSquared[s] == 0.0 ? infinity : (bound * bound) / sigmaSquared[s];
            if (byVariance < tau1) tau1 = byVariance;
        }
        // custom propensities bound the leap by their own expected change
        // (nothing for mass-action sets)
        const double byPropensities = customLeapBound(this->propensities, this->currentPopulation,
                                                      this->currentPropensities, criticalReactionFlags, epsilon);
        if (byPropensities < tau1) tau1 = byPropensities;
    }

    // Fills firingCounts for a leap of length tau.  With runCritical one
    // critical reaction is chosen with probability proportional to its
    // propensity (the uniform draw comes before all Poisson draws) and
    // returned; otherwise, or if none can be chosen, -1.
    int selectReactions(double tau, bool runCritical) {
        int chosen = -1;
        if (!runCritical) {
            for (std::size_t j = 0; j < this->numberOfReactions; ++j) {
                if (criticalReactionFlags[j]) firingCounts[j] = 0.0;
                else firingCounts[j] = leapCount(j, this->currentPropensities[j] * tau);
            }
            return chosen;
        }
        double r;
        do {
            r = criticalPropensitySum * this->randomGenerator.continuousUniform(0.0, 1.0);
        } while (r == 0.0 && criticalPropensitySum != 0.0);
        double cumulative = 0.0;
        for (std::size_t j = 0; j < this->numberOfReactions; ++j) {
            if (criticalReactionFlags[j]) {
                firingCounts[j] = 0.0;
                if (r > cumulative) {
                    chosen = static_cast<int>(j);
                    cumulative += this->currentPropensities[j];
                }
            } else {
                firingCounts[j] = leapCount(j, this->currentPropensities[j] * tau);
            }
        }
        return chosen;
    }

    // Applies the leap that ends at leapEndTime; a leap that leaves a
    // population negative is undone and reported as rejected (the
    // propensities still match the state).  A population past the limit ends
    // the run (the leap's end is the time reported; the current time when it
    // is not given).
    bool fireReactions(int criticalReaction, double leapEndTime = std::numeric_limits<double>::quiet_NaN()) {
        weightedRowSum(firingCounts, this->stoichiometry, populationChange);
        for (std::size_t s = 0; s < this->numberOfSpecies; ++s) this->currentPopulation[s] += populationChange[s];
        if (criticalReaction != -1) fireCriticalReaction(criticalReaction);
        bool negative = false;
        bool reached = false;
        for (std::size_t s = 0; s < this->numberOfSpecies; ++s) {
            if (this->currentPopulation[s] < 0.0) negative = true;
            reached |= pastPopulationLimit(this->currentPopulation[s]);
        }
        if (reached && !negative) {
            populationLimitReached(this->currentPopulation,
                                   std::isnan(leapEndTime) ? this->currentTime : leapEndTime);
        }
        if (negative) {
            for (std::size_t s = 0; s < this->numberOfSpecies; ++s)
                this->currentPopulation[s] -= populationChange[s];
            if (criticalReaction != -1) rollBackCriticalReaction(criticalReaction);
            return false;
        }
        this->calculateAllPropensities();
        return true;
    }

    // Leaps by the weak trapezoidal rule (Anderson and Mattingly 2011, with
    // theta = 1/2) instead of the explicit (Euler) leap: the mean and the
    // variance of a leap are then right to second order in tau, where the
    // explicit leap's are right to first order only (on immigration-death at
    // epsilon 0.03 its mean approaches the stationary one 0.4 % early).
    // The choice of tau and the critical reactions are the same.
    //
    // With it, a leap whose tau1 (the step the non-critical reactions allow)
    // would fire fewer than `threshold` reactions on average, a0 tau1 <
    // threshold, is not taken: a phase of exact steps starts at once.  The
    // explicit path decides from the firings of the leap just taken, so it
    // takes such a short leap first, with every critical propensity held at
    // its start for the whole leap: on immigration-death from 0 (k1 = 1, k2 =
    // 0.1) the first leap runs to t = 1 with no deaths at all, and the mean
    // stays 0.3 % high at t = 10.
    void setTrapezoidal(bool on) { trapezoidal = on; }

    // One trapezoidal leap of length tau ending at newTime: the first half
    // fires Poisson(a(x) tau / 2) of every non-critical reaction (and picks
    // the critical one, as selectReactions does), reaching y; the second
    // half fires Poisson(max(2 a(y) - a(x), 0) tau / 2); then the critical
    // reaction.  A population negative at y or at the end undoes the whole
    // leap; false then, with the state and propensities of its start.
    bool trapezoidalLeap(double tau, bool runCritical, double newTime) {
        const int critical = selectReactions(0.5 * tau, runCritical);
        checkCriticalConsumption(critical, newTime);
        leapFirings = runCritical ? 1.0 : 0.0;
        for (std::size_t j = 0; j < this->numberOfReactions; ++j) leapFirings += std::fabs(firingCounts[j]);
        weightedRowSum(firingCounts, this->stoichiometry, firstHalfChange);
        bool negative = false;
        for (std::size_t s = 0; s < this->numberOfSpecies; ++s) {
            this->currentPopulation[s] += firstHalfChange[s];
            if (this->currentPopulation[s] < 0.0) negative = true;
        }
        if (negative) {
            for (std::size_t s = 0; s < this->numberOfSpecies; ++s) this->currentPopulation[s] -= firstHalfChange[s];
            return false;
        }
        for (std::size_t j = 0; j < this->numberOfReactions; ++j) startPropensities[j] = this->currentPropensities[j];
        calculateMidpointPropensities();
        for (std::size_t j = 0; j < this->numberOfReactions; ++j) {
            if (criticalReactionFlags[j]) {
                firingCounts[j] = 0.0;
                continue;
            }
            const double rate = 2.0 * this->currentPropensities[j] - startPropensities[j];
            firingCounts[j] = leapCount(j, rate > 0.0 ? rate * 0.5 * tau : 0.0);
            leapFirings += firingCounts[j];
        }
        if (fireReactions(critical, newTime)) return true;
        for (std::size_t s = 0; s < this->numberOfSpecies; ++s) this->currentPopulation[s] -= firstHalfChange[s];
        this->calculateAllPropensities();
        return false;
    }

    // The run path's draws: the leap's Poisson counts by PoissonSampler (one
    // per reaction, each keeping the set-up of its last mean) instead of the
    // generator's Boost.Random sampler, and the waiting times of the exact
    // steps by the ziggurat (two engine outputs) instead of a logarithm.
    // The same distributions, a different sequence of draws for the same
    // seed.  Off unless asked for.
    void setRunPathDraws(bool on) {
        runPathDraws = on;
        poissonSamplers.assign(on ? this->numberOfReactions : 0, PoissonSampler());
    }

    // the Poisson count of reaction j with the given mean
    double leapCount(std::size_t j, double mean) {
        if (runPathDraws) return poissonSamplers[j](this->randomGenerator.getEngine(), mean);
        return this->randomGenerator.poisson(mean);
    }

    // the waiting time of an exact step (selectStepSize, whose checks a sum
    // that is not positive and finite still takes)
    double exactStepSize() {
        const double sum = this->propensitySum;
        if (runPathDraws && sum > 0.0 && sum <= std::numeric_limits<double>::max()) {
            WideEngine wide{this->randomGenerator.getEngine()};
            return zigguratExponential(wide) / sum;
        }
        return this->selectStepSize();
    }

    // The propensities at the state reached by the first half of a
    // trapezoidal leap.  A mass-action reaction of order 0 keeps its
    // constant propensity and is not evaluated again; every other one is.
    // The sum of the propensities is left as it was: the leap's end
    // recalculates them all.
    void calculateMidpointPropensities() {
        for (std::size_t j : stateReactions)
            this->currentPropensities[j] = this->propensities(j, this->currentPopulation);
    }

    // adds the reaction's row to the population and nothing else
    bool fireCriticalReaction(int reactionIndex) {
        if (reactionIndex == -1) return false;
        addMatrixRow(this->currentPopulation, this->stoichiometry, static_cast<std::size_t>(reactionIndex));
        return true;
    }

    void rollBackCriticalReaction(int reactionIndex) {
        subtractMatrixRow(this->currentPopulation, this->stoichiometry, static_cast<std::size_t>(reactionIndex));
    }

    // Runs the realizations and records every output time of each into the
    // collector (see simulateRealizations).
    template <typename OutputType>
    void simulate(std::size_t realizations, double startTime, double endTime, OutputType& output, bool doValidate) {
        rebuildReactantSpecies();
        simulateRealizations(*this, tauLeapingNames, realizations, startTime, endTime, output, doValidate);
    }

    // the steps of the realization loop: time() is the time of the state
    static constexpr unsigned int interruptPollMask = InterruptPoll::everyStep;

    void startRealization(double startTime) {
        initialize(startTime);
        leapFirings = std::numeric_limits<double>::max();
        exactSteps = 0;
        rejections = 0;
        exactPhaseForced = false;
    }

    // The state was changed from outside at the given time (an event of the
    // model): every propensity is recomputed and the next step starts a new
    // leap from that time.
    void restartFrom(double time, const PopulationVectorType& state) {
        initialize(time);
        this->currentPopulation = state;
        this->notePastLimit();
        this->calculateAllPropensities();
        leapFirings = std::numeric_limits<double>::max();
        exactSteps = 0;
        rejections = 0;
        exactPhaseForced = false;
    }

    // prepares a run of realizations driven from outside the solver's own
    // simulate() (the event loop)
    void prepareRealizations() { rebuildReactantSpecies(); }

    // True while a phase of exact steps has drawn the waiting time of its
    // next reaction: time() is then the time of that reaction, which the next
    // step fires, and the state holds until it.
    bool reactionDrawn() const { return exactSteps != 0; }

    // One leap, ending at stopTime (the next output time, or the end) at the
    // latest, or one part of a phase of exact steps.
    void step(double stopTime) {
        if (exactPhaseForced || (timedReactions.empty() && leapFirings < static_cast<double>(threshold))) {
            // a phase of exact steps: ssaSteps waiting times, each followed
            // by its firing
            if (exactSteps == 0) {
                this->currentTime += exactStepSize();
                exactSteps = 1;
            } else {
                const int j = this->selectReaction();
                if (j != -1) this->fireReaction(j);
                if (exactSteps < ssaSteps) {
                    this->currentTime += exactStepSize();
                    ++exactSteps;
                } else {
                    exactSteps = 0;
                    leapFirings = std::numeric_limits<double>::max();
                    exactPhaseForced = false;
                    // nothing can fire any more: the next waiting time would
                    // be infinite
                    if (j == -1 && this->propensitySum == 0.0)
                        this->currentTime = std::numeric_limits<double>::infinity();
                }
            }
            rejections = 0;
            return;
        }

        updateTagLists();
        double tau1, tau2;
        selectTau(tau1, tau2);
        if (trapezoidal && timedReactions.empty() && tau1 * this->propensitySum < static_cast<double>(threshold)) {
            // too short a leap to be worth its error: exact steps instead
            exactPhaseForced = true;
            return;
        }
        double tau;
        bool runCritical;
        if (tau2 == -1.0 || tau2 > tau1) {
            tau = tau1;
            runCritical = false;
        } else {
            tau = tau2;
            runCritical = true;
        }
        double newTime = this->currentTime + tau;
        if (newTime > stopTime) {
            newTime = stopTime;
            tau = stopTime - this->currentTime;
            runCritical = false;
        }
        if (!timedReactions.empty()) {
            // the leap ends at a switch in time, and is halved while the
            // timed propensities vary over it (before a switch) by more than
            // epsilon of the total propensity and by more than one expected
            // firing
            double steady = newTime;
            const double cut = firstSwitch(newTime, steady);
            if (cut < newTime) runCritical = false;
            newTime = cut;
            const double total = this->propensitySum;
            for (int k = 0; k < 40; ++k) {
                const double length = newTime - this->currentTime;
                const double end = steady < newTime ? steady : newTime;
                const double variation = timedVariation(this->currentTime, end);
                if (variation <= epsilon * total || variation * length <= 1.0) break;
                newTime = this->currentTime + length * 0.5;
                runCritical = false;
            }
            tau = newTime - this->currentTime;
        }
        // A leap must move time forward; only a critical firing may happen
        // after a zero waiting time.  A leap too short to change currentTime
        // (or a step that is not positive, which sound propensities never
        // give) would repeat forever, so exact steps are taken instead.
        if (!(newTime > this->currentTime) && !(runCritical && newTime == this->currentTime)) {
            exactPhaseForced = true;
            return;
        }
        // laws that read the time are taken at the leap's midpoint by the
        // explicit leap; models without them take the trapezoidal one
        bool accepted;
        if (trapezoidal && timedReactions.empty()) {
            accepted = trapezoidalLeap(tau, runCritical, newTime);
        } else {
            if (!timedReactions.empty()) useMidpoint(this->currentTime + tau * 0.5);
            const int critical = selectReactions(tau, runCritical);
            checkCriticalConsumption(critical, newTime);
            leapFirings = 0.0;
            for (std::size_t j = 0; j < this->numberOfReactions; ++j) leapFirings += std::fabs(firingCounts[j]);
            if (runCritical) leapFirings += 1.0;
            accepted = fireReactions(critical, newTime);
        }
        if (accepted) {
            rejections = 0;
            this->currentTime = newTime;
            if (!timedReactions.empty()) refreshTimed();
        } else {
            if (!timedReactions.empty()) restoreTimed();
            ++rejections;
            if (rejections == 3)
                console() << "Vexmora WARNING (TauLeapingExplicitAdaptive::simulate): rejected three or more "
                             "consecutive leaps, consider reducing epsilon.\n";
            if (rejections == 10) {
                console() << "Vexmora ERROR (TauLeapingExplicitAdaptive::simulate): rejected ten consecutive "
                             "leaps, terminating simulation.\n";
                fatal(FATAL_TAU);
            }
        }
    }

protected:
    // A critical firing of a custom reaction must not take more than there
    // is: such a law may stay positive while a reactant is short.
    void checkCriticalConsumption(int critical, double newTime) {
        if constexpr (PropensitiesReadTime<PropensitiesType>::value) {
            if (critical != -1 && !this->propensities[static_cast<std::size_t>(critical)].consumed.empty())
                this->propensities.checkConsumption(static_cast<std::size_t>(critical), this->currentPopulation,
                                                    this->currentPropensities[static_cast<std::size_t>(critical)],
                                                    newTime);
        }
    }

    // The earliest time up to `end` where a propensity that reads the time
    // may switch (a comparison on t changes its value), to the nearest double
    // from above, or `end` when none does.  A switch at the leap's start
    // itself (the value there is the one before it) is passed over.
    // steady: set to a time before the switch from which on to it nothing
    // switches.
    double firstSwitch(double end, double& steady) {
        steady = end;
        if constexpr (PropensitiesReadTime<PropensitiesType>::value) {
            double from = this->currentTime;
            const double scale = std::fabs(from) > 1.0 ? std::fabs(from) : 1.0;
            for (int passes = 0; passes < 4; ++passes) {
                ExpressionSwitch first{end, end};
                for (std::size_t j : timedReactions) {
                    const Expression& e = *this->propensities[j].program;
                    if (!intervalKnown(e, from, end)) continue;
                    const ExpressionSwitch s = expressionFirstSwitch(e, this->currentPopulation, from, end);
                    if (s.past < first.past) first = s;
                }
                if (!(first.past < end) && !(first.steady < end)) return end;
                if (first.past - this->currentTime > 1e-12 * scale) {
                    steady = first.steady;
                    return first.past;
                }
                from = first.past;  // the switch at the start: look past it
            }
        }
        return end;
    }

    // Whether interval arithmetic knows the range of a law over [t0, t1]
    // (a law without an interval rule for some function, or with a pole
    // there, has none: no switch is looked for in it).
    bool intervalKnown(const Expression& e, double t0, double t1) const {
        const ExpressionInterval r = expressionInterval(e, this->currentPopulation, t0, t1);
        const double infinity = std::numeric_limits<double>::infinity();
        return r.hi < infinity && r.lo > -infinity;
    }

    // How much the timed propensities may vary over [t0, t1] with the
    // populations held: by interval arithmetic, or, for a law whose range it
    // cannot tell, the spread of its values at the ends and the midpoint.
    double timedVariation(double t0, double t1) const {
        double sum = 0.0;
        if constexpr (PropensitiesReadTime<PropensitiesType>::value) {
            for (std::size_t j : timedReactions) {
                const Expression& e = *this->propensities[j].program;
                const ExpressionInterval r = expressionInterval(e, this->currentPopulation, t0, t1);
                double width = r.hi - r.lo;
                if (!(width < std::numeric_limits<double>::infinity())) {
                    const double a = e(this->currentPopulation, t0), b = e(this->currentPopulation, 0.5 * (t0 + t1)),
                                 c = e(this->currentPopulation, t1);
                    width = std::max(std::max(a, b), c) - std::min(std::min(a, b), c);
                    if (!(width >= 0.0)) width = 0.0;  // not finite: the leap's own checks refuse it
                }
                sum += width;
            }
        }
        return sum;
    }

    // the non-critical timed propensities at the leap's midpoint, the values
    // at its start kept
    void useMidpoint(double midpoint) {
        if constexpr (PropensitiesReadTime<PropensitiesType>::value) {
            for (std::size_t k = 0; k < timedReactions.size(); ++k) {
                const std::size_t j = timedReactions[k];
                timedStart[k] = this->currentPropensities[j];
                if (!criticalReactionFlags[j])
                    this->currentPropensities[j] = this->propensities.timedValue(j, this->currentPopulation, midpoint);
            }
        }
    }

    void restoreTimed() {
        for (std::size_t k = 0; k < timedReactions.size(); ++k)
            this->currentPropensities[timedReactions[k]] = timedStart[k];
    }

    // after a leap: the timed propensities at its end, the new current time
    void refreshTimed() {
        if constexpr (PropensitiesReadTime<PropensitiesType>::value) {
            for (std::size_t j : timedReactions) {
                const double old = this->currentPropensities[j];
                this->currentPropensities[j] = this->propensities.timedValue(j, this->currentPopulation, this->currentTime);
                this->propensitySum = (this->currentPropensities[j] - old) + this->propensitySum;
            }
        }
    }

    // The species whose relative change bounds a leap: every species some
    // reaction consumes, and every species some propensity depends on.  The
    // second group matters for a species that reactions use and increase but
    // never consume (autocatalysis without decay): left out, its population
    // could grow without bound within one leap.  Species in neither group
    // cannot change any propensity.
    void rebuildReactantSpecies() {
        std::vector<bool> inPropensity(this->numberOfSpecies, false);
        for (std::size_t j = 0; j < this->propensities.size(); ++j) {
            forEachSpeciesRead(this->propensities, j, [&](std::size_t s) {
                if (s < this->numberOfSpecies) inPropensity[s] = true;
            });
        }
        reactantSpecies.clear();
        for (std::size_t s = 0; s < this->numberOfSpecies; ++s)
            if (speciesConsumerCount[s] != 0.0 || inPropensity[s]) reactantSpecies.push_back(static_cast<int>(s));
        numberOfReactantSpecies = reactantSpecies.size();
    }

    std::vector<double> firingCounts;
    std::size_t criticalPopulationLimit;
    double criticalPropensitySum;
    std::vector<unsigned char> criticalReactionFlags;
    std::vector<std::vector<std::size_t> > speciesConsumers;
    std::vector<std::vector<std::size_t> > reactionReactants;
    std::vector<double> speciesConsumerCount;
    std::vector<double> reactionReactantCount;
    std::uint64_t threshold;
    std::size_t ssaSteps;
    double epsilon;
    double orderFactor;
    MatrixStoichiometry squaredStoichiometry;
    std::vector<double> mu;
    std::vector<double> sigmaSquared;
    std::vector<int> reactantSpecies;
    std::size_t numberOfReactantSpecies;
    std::vector<int> criticalSpecies;
    std::vector<int> noncriticalSpecies;
    // change of every species over the current leap
    std::vector<double> populationChange;
    // the state of the step sequence within a realization: the firings of
    // the last leap, the position in a phase of exact steps, the consecutive
    // rejected leaps, and whether the exact phase was forced
    double leapFirings;
    std::size_t exactSteps;
    int rejections;
    bool exactPhaseForced;
    // the trapezoidal leap (setTrapezoidal): off unless asked for; its
    // change over the first half and the propensities at the leap's start
    bool trapezoidal = false;
    std::vector<double> firstHalfChange = std::vector<double>(this->numberOfSpecies, 0.0);
    std::vector<double> startPropensities = std::vector<double>(this->numberOfReactions, 0.0);
    // the reactions whose propensity the midpoint of a trapezoidal leap
    // evaluates again: all but the mass-action ones of order 0
    static constexpr bool isMassActionSet =
        std::is_same<PropensitiesType, CustomPropensitySet<PopulationVectorType> >::value;
    std::vector<std::size_t> stateReactions;
    // the run path's draws (setRunPathDraws) and the Poisson sampler of
    // every reaction
    bool runPathDraws = false;
    std::vector<PoissonSampler> poissonSamplers;
    // the reactions whose propensity reads the time, and their propensities
    // at the start of the current leap
    std::vector<std::size_t> timedReactions;
    std::vector<double> timedStart;
};

}  // namespace vexmora

#endif
