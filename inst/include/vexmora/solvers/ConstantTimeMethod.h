// Exact stochastic simulation with constant-time reaction selection.
//
// The waiting time is drawn as in the direct method, from the total
// propensity; the reaction is chosen through the propensity groups of
// ConstantTimeGroupCollection (composition and rejection) instead of a linear
// search, and every propensity change is passed on to the groups.  The groups
// are built once, from the initial population, in the constructor; every
// realization starts from a copy of that built state.  The solver shares the
// row addition and the validation texts of the direct method, not its state.
// Propensities that read the time are sampled by thinning (TimeThinning.h)
// on top of the groups, which hold only the others; see DirectMethod.h.
#ifndef VEXMORA_SOLVERS_CONSTANTTIMEMETHOD_H
#define VEXMORA_SOLVERS_CONSTANTTIMEMETHOD_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "vexmora/platform/Console.h"
#include "vexmora/platform/Interrupts.h"
#include "vexmora/model/CustomPropensity.h"
#include "vexmora/model/ModelTypes.h"
#include "vexmora/model/PropensitySetTraits.h"
#include "vexmora/solvers/ConstantTimeGroup.h"
#include "vexmora/random/Random.h"
#include "vexmora/solvers/DirectMethod.h"
#include "vexmora/solvers/RealizationLoop.h"
#include "vexmora/solvers/SolverMessages.h"
#include "vexmora/solvers/TimeThinning.h"

namespace vexmora {

// Random (one MT19937 engine) with a look ahead: the solver's draws are
// Random's, in the same order from the same engine outputs, and peek()
// tells what they will be without drawing them, from the engine outputs it
// keeps ahead in a small ring (copying MT19937's 2.5 KB state to look ahead
// would cost more than it saves).  The uniform and exponential draws are
// Random's own arithmetic on those outputs.  Nothing may draw from the
// engine directly, so the engine is not offered.
class LookaheadRandom {
public:
    // the draws of the next selection, replayed without drawing (see
    // ConstantTimeMethod::anticipateNextSelection)
    class Peek {
    public:
        explicit Peek(LookaheadRandom& source) : source(source), next(0) {}
        double continuousUniform(double a, double b) { return (b - a) * unitUniform() + a; }
        // only the outputs taken matter here: the value is not used
        double exponential(double) { return unitUniform(); }

    private:
        double unitUniform() {
            double u;
            do {
                if (next == ringSize) return 0.0;  // further than the ring looks
                u = unitFrom(source.peek(next++));
            } while (!(u < 1.0));
            return u;
        }
        LookaheadRandom& source;
        unsigned next;
    };

    LookaheadRandom() : first(0), count(0) {}

    void seed(unsigned int value) {
        random.seed(value);
        count = 0;
    }
    double continuousUniform(double a, double b) { return (b - a) * unitUniform() + a; }
    double exponential(double rate) {
        if (rate == 0.0) return std::numeric_limits<double>::infinity();
        const double factor = -1.0 / rate;
        return factor * std::log(1.0 - unitUniform());
    }

    // the engine output k places ahead (0: the one the next draw takes),
    // kept until it is drawn; k below ringSize
    std::uint32_t peek(unsigned k) {
        while (count <= k) ring[(first + count++) % ringSize] = static_cast<std::uint32_t>(random.getEngine()());
        return ring[(first + k) % ringSize];
    }

    static constexpr unsigned ringSize = 16;

private:
    // Random's unit uniform: u = x 2^-32 from a 32-bit output x, drawn again
    // while not below 1 (which 32-bit outputs never are)
    static double unitFrom(std::uint32_t x) { return static_cast<double>(x) * 2.3283064365386963e-10; }
    double unitUniform() {
        double u;
        do {
            u = unitFrom(nextOutput());
        } while (!(u < 1.0));
        return u;
    }
    std::uint32_t nextOutput() {
        if (count == 0) return static_cast<std::uint32_t>(random.getEngine()());
        const std::uint32_t x = ring[first];
        first = (first + 1) % ringSize;
        --count;
        return x;
    }

    Random random;
    std::uint32_t ring[ringSize];
    unsigned first;
    unsigned count;
};

// The generator a constant-time solver over RandomType holds, and the
// replay of its next draws: Random looks ahead through LookaheadRandom; a
// generator of a few words (xoshiro256++) is simply copied.
template <typename RandomType>
struct ConstantTimeRandom {
    typedef RandomType type;
    static constexpr bool anticipates = sizeof(RandomType) <= 64;
    static RandomType peek(const RandomType& random) { return random; }
};
template <>
struct ConstantTimeRandom<Random> {
    typedef LookaheadRandom type;
    static constexpr bool anticipates = true;
    static LookaheadRandom::Peek peek(LookaheadRandom& random) { return LookaheadRandom::Peek(random); }
};

template <typename PopulationVectorType, typename StoichiometryType, typename PropensitiesType,
          typename DependencyGraphType, typename RandomType = Random>
class ConstantTimeMethod {
public:
    ConstantTimeMethod(const PopulationVectorType& initialPopulation, const StoichiometryType& stoichiometry,
                     const PropensitiesType& propensities, const DependencyGraphType& dependencyGraph, int seed)
        : randomGenerator(), initialPopulation(initialPopulation), stoichiometry(stoichiometry),
          propensities(propensities), dependencyGraph(dependencyGraph),
          numberOfSpecies(static_cast<std::size_t>(initialPopulation.size())),
          numberOfReactions(static_cast<std::size_t>(stoichiometry.size())), currentTime(0.0), currentPopulation(),
          groups(numberOfReactions),
          initialPropensities(numberOfReactions, 0.0), initialGroups(numberOfReactions) {
        randomGenerator.seed(static_cast<unsigned int>(seed));
        // the groups hold only the propensities that do not read the time
        thinning.prepare(this->propensities);
        // A model with fewer functors than stoichiometry rows is refused by
        // validate(); evaluate only the functors that exist.
        const std::size_t functors = static_cast<std::size_t>(this->propensities.size());
        const std::size_t evaluated = functors < numberOfReactions ? functors : numberOfReactions;
        for (std::size_t j = 0; j < evaluated; ++j)
            initialPropensities[j] = this->propensities(j, this->initialPopulation);
        arrange(false);
        anticipating = anticipationPays();
        if (anticipating) arrange(true);
    }

    // Anticipation (anticipateNextSelection) and the records' order
    // (arrange) are chosen by the network's size; neither changes a draw or
    // a result, so tests and benchmarks may switch them on or off (the order
    // before the first realization).
    void setAnticipation(bool on) { anticipating = on; }
    bool anticipation() const { return anticipating; }
    void setLocalOrder(bool on) { arrange(on); }
    bool localOrder() const { return !reactionOf.empty(); }

    // The checks and messages of the direct method.
    bool validate(double startTime, double endTime) {
        return validateInitialState(constantTimeMethodNames, startTime, endTime, initialPopulation, numberOfSpecies,
                                    numberOfReactions, static_cast<std::size_t>(stoichiometry.size()), propensities);
    }

    // Waiting time to the next reaction.  A total that is not positive is
    // first recomputed from the group sums: a negative one may be rounding
    // drift, and an exact 0 may be the cancellation left when a dominant
    // propensity drops while smaller ones remain.
    double selectStepSize() {
        if (!(groups.getPropensitySum() > 0.0)) {
            groups.recalculatePropensitySum();
            if (groups.getPropensitySum() < 0.0) {
                messages::negativePropensitySum(constantTimeMethodNames);
                return std::numeric_limits<double>::infinity();
            }
        }
        // NaN or +infinity: time could not advance soundly
        if (!(groups.getPropensitySum() <= std::numeric_limits<double>::max())) {
            groups.recalculatePropensitySum();
            if (!(groups.getPropensitySum() <= std::numeric_limits<double>::max())) {
                messages::nonFinitePropensitySum(constantTimeMethodNames);
            }
        }
        return randomGenerator.exponential(groups.getPropensitySum());
    }

    // The next reaction, by its index in the model (selectRecord: by its
    // record's index).  While a candidate's propensity is read for the
    // rejection test, its event block (or where it is) is asked for too, so
    // that an accepted candidate's changes and dependency list are found
    // without a further wait (networks small enough to stay in a core's
    // cache skip the request).
    int selectReaction() {
        const int r = selectRecord();
        return r < 0 || reactionOf.empty() ? r : static_cast<int>(reactionOf[static_cast<std::size_t>(r)]);
    }

    int selectRecord() {
        if (!anticipating) return groups.selectReaction(randomGenerator);
        return groups.selectReaction(randomGenerator, [this](std::size_t r) {
            if (blockWords != 0) prefetchMemory(&eventData[r * blockWords]);
            else prefetchMemory(&eventStart[r]);
        });
    }

    // Large networks: the events form a chain of waits for memory (the
    // member drawn, its record, its event block, then its dependents'
    // records and populations), each read at a random place.  The next
    // event's draws are already fixed, though: as soon as an event's block
    // is known, a copy of the generator, past the draw of the waiting time,
    // replays the next selection on the groups as they stand before this
    // event's updates (ConstantTimeGroupsOf::replaySelection), and the
    // records and event blocks of the candidates of its first attempts are
    // requested, with those of the members beside the first candidate
    // (which the selection takes instead when an update changes the
    // number of members of the group by one).
    void anticipateNextSelection() {
        auto peek = ConstantTimeRandom<RandomType>::peek(randomGenerator);
        peek.exponential(1.0);
        anticipatedCount = 0;
        groups.replaySelection(
            peek, anticipatedAttempts,
            [this](std::size_t r, double bar) {
                anticipated[anticipatedCount] = static_cast<std::uint32_t>(r);
                anticipatedBar[anticipatedCount++] = bar;
                requestReaction(r);
                return false;
            },
            [this](std::size_t r) { requestReaction(r); });
    }

    // asks the memory system for reaction r's record and event block
    void requestReaction(std::size_t r) const {
        groups.prefetch(r);
        if (blockWords != 0) prefetchMemory(&eventData[r * blockWords]);
        else prefetchMemory(&eventStart[r]);
    }

    // (the second half of the anticipation described above)  When the
    // updates are done, the candidates' records have arrived and hold the
    // propensities the next selection will test: the first candidate that
    // passes its rejection test is the guess (the first one is rejected in
    // about one event in four on a lattice), its block is read (it has
    // arrived too) and its dependents' records and the populations it
    // changes are requested.  Nothing here waits for the updates' results
    // (it reads only what the first replay named), so the processor issues
    // these requests while the updates still wait for memory; the guess is
    // wrong when the updates change the number of members of the group the
    // draw falls in (about one event in five on a lattice), which costs
    // only memory traffic.
    void anticipateNextEvent() {
        int chosen = 0;
        while (chosen < anticipatedCount && groups.record(anticipated[chosen]).propensity < anticipatedBar[chosen])
            ++chosen;
        if (chosen == anticipatedCount) return;
        const std::uint32_t* const block = eventBlock(anticipated[chosen]);
        const std::uint32_t* const dependents = block + 2 + 3 * std::size_t(block[0]);
        const std::uint32_t* const end = dependents + block[1];
        for (const std::uint32_t* c = block + 2; c < dependents; c += 3) prefetchMemory(&currentPopulation[c[0]]);
        for (const std::uint32_t* d = dependents; d < end; ++d) groups.prefetch(*d);
    }

    const std::uint32_t* eventBlock(std::size_t j) const {
        return &eventData[blockWords != 0 ? j * blockWords : eventStart[j]];
    }

    // Applies reaction j (its index in the model) and passes every changed
    // propensity to the groups; false (and nothing changed) when j is -1.
    bool fireReaction(int reactionIndex) {
        if (reactionIndex == -1) return false;
        return fireRecord(recordOf(static_cast<std::size_t>(reactionIndex)));
    }

    // the same for the reaction whose record is record r (-1: none)
    bool fireRecord(int recordIndex) {
        if (recordIndex == -1) return false;
        const std::size_t r = static_cast<std::size_t>(recordIndex);
        if constexpr (PropensitiesReadTime<PropensitiesType>::value) {
            // a reaction left to the thinning was checked with its value there
            const std::size_t j = reactionAt(r);
            if (!propensities[j].thinned) checkCustom(j, groups.record(r).propensity);
        }
        if (initialPastLimit) {
            // a species that starts past the limit is reported by the first
            // event whose row names it, as the rows themselves would
            if (addStoichiometryRow(currentPopulation, stoichiometry[reactionAt(r)]))
                populationLimitReached(currentPopulation, currentTime);
        }
        const std::uint32_t* const block = eventBlock(r);
        const std::uint32_t* const dependents = block + 2 + 3 * std::size_t(block[0]);
        const std::uint32_t* const end = dependents + block[1];
        // the dependents' records are scattered over memory: ask for all of
        // them before the first is needed (a network that stays in a core's
        // cache has them at hand)
        if (anticipating) {
            for (const std::uint32_t* d = dependents; d < end; ++d) groups.prefetch(*d);
            anticipateNextSelection();
        }
        if (!initialPastLimit) {
            bool reached = false;
            for (const std::uint32_t* c = block + 2; c < dependents; c += 3) {
                double amount;
                std::memcpy(&amount, c + 1, sizeof amount);
                double& population = currentPopulation[c[0]];
                population += amount;
                reached |= pastPopulationLimit(population);
            }
            if (reached) populationLimitReached(currentPopulation, currentTime);
        }
        const std::uint32_t* const names = reactionNames();
        for (const std::uint32_t* d = dependents; d < end; ++d) updateRecord(*d, names);
        if (anticipating) anticipateNextEvent();
        return true;
    }

    // Runs the realizations and records every output time of each into the
    // collector (see simulateRealizations).
    template <typename OutputType>
    void simulate(std::size_t realizations, double startTime, double endTime, OutputType& output,
                  bool doValidate) {
        simulateRealizations(*this, constantTimeMethodNames, realizations, startTime, endTime, output, doValidate);
    }

    // the steps of the realization loop: time() is the time of the next event
    PopulationVectorType& initialState() { return initialPopulation; }
    double time() const { return currentTime; }
    const PopulationVectorType& population() const { return currentPopulation; }

    static constexpr unsigned int interruptPollMask = InterruptPoll::everyEvents;

    void startRealization(double startTime) {
        restoreInitialState(startTime);
        if (thinned()) {
            thinning.invalidate();
            nextStep = ThinnedStep::windowEnd;
            return;
        }
        currentTime = currentTime + selectStepSize();
    }

    void step(double stopTime) {
        if (thinned()) {
            fireThinned();
            drawThinned(stopTime);
            return;
        }
        fireRecord(selectRecord());
        currentTime = currentTime + selectStepSize();
    }

    // The state was changed from outside at the given time (an event of the
    // model): every propensity is recomputed and passed to the groups, and
    // the waiting time is drawn afresh from that time.
    void restartFrom(double time, const PopulationVectorType& state) {
        currentPopulation = state;
        currentTime = time;
        // in the model's order, as the groups were built
        for (std::size_t j = 0; j < numberOfReactions; ++j) updateRecord(recordOf(j), reactionNames());
        groups.recalculatePropensitySum();
        if (thinned()) {
            thinning.invalidate();
            nextStep = ThinnedStep::windowEnd;
            return;
        }
        currentTime = currentTime + selectStepSize();
    }

protected:
    typedef ThinningFor<PopulationVectorType, PropensitiesType> ThinningType;

    bool thinned() const {
        if constexpr (PropensitiesReadTime<PropensitiesType>::value) return thinning.active();
        else return false;
    }

    // the next thinned step from currentTime, the groups' sum (checked as
    // selectStepSize checks it) being the rate of the other reactions
    void drawThinned(double horizon) {
        if constexpr (PropensitiesReadTime<PropensitiesType>::value) {
            if (!(groups.getPropensitySum() > 0.0)) groups.recalculatePropensitySum();
            double a0 = groups.getPropensitySum();
            if (a0 < 0.0) {
                messages::negativePropensitySum(constantTimeMethodNames);
                a0 = 0.0;
            }
            if (!(a0 <= std::numeric_limits<double>::max())) {
                groups.recalculatePropensitySum();
                a0 = groups.getPropensitySum();
                if (!(a0 <= std::numeric_limits<double>::max()))
                    messages::nonFinitePropensitySum(constantTimeMethodNames);
            }
            nextStep = thinning.draw(randomGenerator, propensities, currentPopulation, a0, currentTime, horizon,
                                     nextTimed, nextTimedValue);
        }
    }

    void fireThinned() {
        if constexpr (PropensitiesReadTime<PropensitiesType>::value) {
            if (nextStep == ThinnedStep::untimed) {
                fireRecord(selectRecord());
            } else if (nextStep == ThinnedStep::timed) {
                checkCustom(nextTimed, nextTimedValue);
                fireReaction(static_cast<int>(nextTimed));
            }
        }
    }

    // a custom reaction must not take more than there is
    void checkCustom(std::size_t j, double value) {
        if constexpr (PropensitiesReadTime<PropensitiesType>::value) {
            const auto& entry = propensities[j];
            if (!entry.consumed.empty()) propensities.checkConsumption(j, currentPopulation, value, currentTime);
        }
    }

    // What an event reads, laid out flat and compact, so that firing
    // reaction j touches a few neighbouring places instead of a row's tree
    // of nodes and a list of its own (on large networks these reads,
    // scattered over memory, are what an event costs).  Reaction j's block
    // of 32-bit words holds the count of its non-zero stoichiometry changes
    // and the length of its dependency list, each change as its species and
    // the two halves of its amount, and then the dependency list.  When
    // every block fits in a cache line (as in most networks, whose reactions
    // change and affect a few species), each block has a line of its own,
    // found from j alone: blockWords is 16 and block j begins at word 16 j.
    // Otherwise (blockWords 0) the blocks follow each other and block j
    // begins at word eventStart[j].

    // A mass-action propensity as CustomSimplePropensity computes it, from
    // its factor (k, k / 2 or k / 6) and species; three different reactant
    // species, as every other kind, are evaluated through the set.
    enum class Form : std::uint8_t { constant, first, second, dimer, dimerTimes, trimer, other };
    // Reaction k's record (32 bytes, two to a cache line): what the groups
    // keep (its current propensity and its position among its group's
    // members) beside its mass-action form, so that updating a dependent
    // reads one place.
    struct Reaction {
        double propensity;
        double factor;
        std::int32_t slot;
        std::int32_t a, b;
        Form form;
    };
    static_assert(sizeof(Reaction) == 32, "a reaction's record fills half a cache line");

    static void rowChanges(const ublas::vector<double>& row, std::vector<std::pair<std::size_t, double> >& out) {
        for (std::size_t s = 0; s < row.size(); ++s)
            if (row[s] != 0.0) out.push_back(std::make_pair(s, row[s]));
    }
    static void rowChanges(const ublas::mapped_vector<double>& row,
                           std::vector<std::pair<std::size_t, double> >& out) {
        for (ublas::mapped_vector<double>::const_iterator it = row.begin(); it != row.end(); ++it)
            if (*it != 0.0) out.push_back(std::make_pair(it.index(), *it));
    }

    // Anticipation costs about 540 instructions an event with xoshiro256++
    // (on a lattice, against some 920 for the rest of it: two replays, the
    // requests and the rejection tests); it pays where the records and event
    // blocks outgrow a core's own cache (1 MB: 10 000 reactions of a lattice
    // fit, 20 000 do not) and the generator's coming draws are cheap to
    // replay (a copy of xoshiro256++'s 32 bytes, or MT19937's outputs kept
    // ahead in a ring rather than a copy of its 2.5 KB).
    bool anticipationPays() const {
        const std::size_t bytes = numberOfReactions * sizeof(Reaction) + eventData.size() * sizeof(std::uint32_t);
        return ConstantTimeRandom<RandomType>::anticipates && bytes > anticipationBytes;
    }

    // Builds the groups, the records and the event blocks, which every
    // realization starts from, with the records and blocks in the model's
    // order or, when `local`, in an order that keeps neighbours together:
    // by the first species a reaction's propensity reads (its first changed
    // species when the set evaluates it), so that the reactions that one
    // species' change makes dependents (those that read it) have
    // neighbouring records.  On a lattice, where a site's two jumps read it
    // and an event changes two neighbouring sites, the dependents' records
    // then fill two cache lines, one of them the fired reaction's own,
    // instead of three or four.  The groups' members are record indices
    // added in the model's order of the reactions (see
    // ConstantTimeGroupsOf::build), and every dependency list keeps its
    // order, so the draws select the same reactions in either order.  Adding
    // a zero change leaves a population as it is: only the non-zero changes
    // are kept.
    void arrange(bool local) {
        initialPastLimit = false;
        for (std::size_t s = 0; s < numberOfSpecies; ++s) initialPastLimit |= pastPopulationLimit(initialPopulation[s]);
        std::vector<std::vector<std::pair<std::size_t, double> > > rows(numberOfReactions);
        std::size_t longest = 0;
        for (std::size_t j = 0; j < numberOfReactions; ++j) {
            rowChanges(stoichiometry[j], rows[j]);
            const std::size_t words = 2 + 3 * rows[j].size() + dependencyGraph[j].size();
            if (words > longest) longest = words;
        }
        std::vector<Reaction> forms(numberOfReactions);
        for (Reaction& r : forms) {
            r.factor = 0.0;
            r.a = r.b = -1;
            r.form = Form::other;
        }
        prepareMassAction(propensities, forms, 0);
        reactionOf.clear();
        placeOf.clear();
        if (local && numberOfReactions > 1) {
            std::vector<std::uint64_t> keyed(numberOfReactions);
            for (std::size_t j = 0; j < numberOfReactions; ++j) {
                const Reaction& f = forms[j];
                std::size_t first = numberOfSpecies;
                if (f.form != Form::other) {
                    if (f.a >= 0) first = static_cast<std::size_t>(f.a);
                    if (f.b >= 0 && static_cast<std::size_t>(f.b) < first) first = static_cast<std::size_t>(f.b);
                } else {
                    for (const auto& change : rows[j]) first = change.first < first ? change.first : first;
                }
                keyed[j] = (std::uint64_t(first) << 32) | j;
            }
            std::sort(keyed.begin(), keyed.end());
            reactionOf.resize(numberOfReactions);
            placeOf.resize(numberOfReactions);
            for (std::size_t r = 0; r < numberOfReactions; ++r) {
                reactionOf[r] = static_cast<std::uint32_t>(keyed[r] & 0xFFFFFFFFu);
                placeOf[reactionOf[r]] = static_cast<std::uint32_t>(r);
            }
        }
        groups.build(initialPropensities, placeOf);
        for (std::size_t j = 0; j < numberOfReactions; ++j) {
            Reaction& r = groups.record(recordOf(j));
            r.factor = forms[j].factor;
            r.a = forms[j].a;
            r.b = forms[j].b;
            r.form = forms[j].form;
        }
        eventStart.clear();
        eventData.clear();
        blockWords = longest <= lineWords ? lineWords : 0;
        for (std::size_t r = 0; r < numberOfReactions; ++r) {
            const std::size_t j = reactionAt(r);
            eventStart.push_back(eventData.size());
            eventData.push_back(static_cast<std::uint32_t>(rows[j].size()));
            eventData.push_back(static_cast<std::uint32_t>(dependencyGraph[j].size()));
            for (std::size_t c = 0; c < rows[j].size(); ++c) {
                std::uint32_t amount[2];
                std::memcpy(amount, &rows[j][c].second, sizeof amount);
                eventData.push_back(static_cast<std::uint32_t>(rows[j][c].first));
                eventData.push_back(amount[0]);
                eventData.push_back(amount[1]);
            }
            for (std::size_t d = 0; d < dependencyGraph[j].size(); ++d)
                eventData.push_back(static_cast<std::uint32_t>(recordOf(dependencyGraph[j][d])));
            if (blockWords != 0) eventData.resize((r + 1) * blockWords, 0);
        }
        if (blockWords != 0) eventStart.clear();
        initialGroups = groups;
    }

    // reaction j's record, and the reaction whose record is record r
    std::size_t recordOf(std::size_t j) const { return placeOf.empty() ? j : placeOf[j]; }
    std::size_t reactionAt(std::size_t r) const { return reactionOf.empty() ? r : reactionOf[r]; }

    // passes record r's new propensity to the groups (a propensity that is
    // not finite is refused there, naming the reaction by its index in the
    // model)
    void updateRecord(std::size_t r, const std::uint32_t* names) {
        const double oldPropensity = groups.record(r).propensity;
        groups.update(r, oldPropensity, propensity(r), names);
    }
    const std::uint32_t* reactionNames() const { return reactionOf.empty() ? nullptr : reactionOf.data(); }

    // Propensities of other kinds are evaluated through their set.
    template <typename SetType>
    void prepareMassAction(const SetType&, std::vector<Reaction>&, long) {}

    void prepareMassAction(const CustomPropensitySet<PopulationVectorType>& set, std::vector<Reaction>& forms, int) {
        const std::size_t count = set.size() < numberOfReactions ? set.size() : numberOfReactions;
        for (std::size_t j = 0; j < count; ++j) recordMassAction(forms[j], set[j]);
    }

    // A set that mixes mass-action reactions with other propensities (an
    // entry's expression is negative for a mass-action reaction): records for
    // its mass-action reactions, the others through the set.
    template <typename SetType>
    auto prepareMassAction(const SetType& set, std::vector<Reaction>& forms, int)
        -> decltype(set.entries[0].massAction, set.entries[0].expression < 0, void()) {
        const std::size_t count = set.size() < numberOfReactions ? set.size() : numberOfReactions;
        for (std::size_t j = 0; j < count; ++j)
            if (set.entries[j].expression < 0) recordMassAction(forms[j], set.entries[j].massAction);
    }

    static void recordMassAction(Reaction& r, const CustomSimplePropensity<PopulationVectorType>& f) {
        typedef CustomSimplePropensity<PopulationVectorType> Simple;
        const double k = f.rateConstant;
        const auto set = [&r](Form form, double factor, std::int32_t a, std::int32_t b) {
            r.form = form;
            r.factor = factor;
            r.a = a;
            r.b = b;
        };
        if (f.form == &Simple::propensity0) set(Form::constant, k, -1, -1);
        else if (f.form == &Simple::propensity1) set(Form::first, k, f.species1, -1);
        else if (f.form == &Simple::propensity2) set(Form::second, k, f.species1, f.species2);
        else if (f.form == &Simple::propensity11) set(Form::dimer, 0.5 * k, f.species1, -1);
        else if (f.form == &Simple::propensity21) set(Form::dimerTimes, 0.5 * k, f.doubledSpecies, f.singleSpecies);
        else if (f.form == &Simple::propensity111) set(Form::trimer, k / 6.0, f.species1, -1);
    }

    // The propensity of record k's reaction in the current state: the products of the
    // functor's form, in the same order, so the values are the same.
    double propensity(std::size_t k) {
        const Reaction& m = groups.record(k);
        const PopulationVectorType& p = currentPopulation;
        switch (m.form) {
            case Form::constant: return m.factor;
            case Form::first: return m.factor * p[m.a];
            case Form::second: return (m.factor * p[m.a]) * p[m.b];
            case Form::dimer: {
                const double x = p[m.a];
                return (m.factor * x) * (x - 1.0);
            }
            case Form::dimerTimes: {
                const double x = p[m.a];
                return ((m.factor * x) * (x - 1.0)) * p[m.b];
            }
            case Form::trimer: {
                const double x = p[m.a];
                return ((m.factor * x) * (x - 1.0)) * (x - 2.0);
            }
            default: return propensities(reactionAt(k), currentPopulation);
        }
    }

    // Start of a realization: the initial state and the groups as built by
    // the constructor, by copy (assignment reuses the storage it can); no
    // propensity is evaluated.
    void restoreInitialState(double startTime) {
        currentTime = startTime;
        currentPopulation = initialPopulation;
        groups = initialGroups;
    }

    typename ConstantTimeRandom<RandomType>::type randomGenerator;
    PopulationVectorType initialPopulation;
    StoichiometryType stoichiometry;
    PropensitiesType propensities;
    DependencyGraphType dependencyGraph;
    std::size_t numberOfSpecies;
    std::size_t numberOfReactions;
    double currentTime;
    PopulationVectorType currentPopulation;
    ConstantTimeGroupsOf<Reaction> groups;
    std::vector<double> initialPropensities;
    ConstantTimeGroupsOf<Reaction> initialGroups;
    static constexpr std::size_t lineWords = 16;  // 64 bytes
    std::size_t blockWords = 0;
    LargeArray<std::size_t> eventStart;
    LargeArray<std::uint32_t> eventData;
    // the records' order (arrange): empty in the model's order, else the
    // reaction of each record and the record of each reaction
    std::vector<std::uint32_t> reactionOf;
    std::vector<std::uint32_t> placeOf;
    bool initialPastLimit = false;
    // the next selection is anticipated (anticipateNextSelection) on
    // networks whose data outgrows a core's cache, when a copy of the
    // generator is cheap
    bool anticipating = false;
    static constexpr int anticipatedAttempts = 4;
    static constexpr std::size_t anticipationBytes = std::size_t(1) << 20;
    std::uint32_t anticipated[anticipatedAttempts] = {};
    double anticipatedBar[anticipatedAttempts] = {};
    int anticipatedCount = 0;
    ThinningType thinning;
    ThinnedStep nextStep = ThinnedStep::windowEnd;
    std::size_t nextTimed = 0;
    double nextTimedValue = 0.0;
};

}  // namespace vexmora

#endif
