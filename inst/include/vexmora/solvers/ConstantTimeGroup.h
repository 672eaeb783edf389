// Propensity groups of the constant-time (composition-rejection) method.
//
// A reaction with propensity p > 0 belongs to the group with exponent
// e = ceil(log2 p), i.e. group e holds the propensities in (2^(e-1), 2^e].
// Selection first picks a group by a linear search over the group sums (the
// number of groups is the span of exponents, independent of the number of
// reactions), then a member of that group by rejection against the group's
// upper bound 2^e; every member exceeds half the bound, so an attempt succeeds
// with probability above one half.  A propensity change moves a reaction
// between groups in constant time.
#ifndef VEXMORA_SOLVERS_CONSTANTTIMEGROUP_H
#define VEXMORA_SOLVERS_CONSTANTTIMEGROUP_H

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <vector>

#include "vexmora/platform/Console.h"
#include "vexmora/platform/LargeArrays.h"
#include "vexmora/random/Random.h"

namespace vexmora {

// Asks the memory system for the cache line at `address` without waiting for
// it (a hint: compilers without the builtin get nothing, and nothing about
// the results depends on it).  GCC counts the builtin as free of side
// effects, so a function that only prefetches (a record's, a block's) is
// taken for one without effect and its calls are dropped before they are
// inlined; the empty volatile statement after it, which emits nothing,
// keeps them.
inline void prefetchMemory(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(address);
    __asm__ __volatile__("" : : "r"(address));
#else
    (void)address;
#endif
}

// What the groups keep per reaction: its propensity as last passed in, and
// its position among its group's members (-1 outside every group).  A solver
// may keep a record type of its own with more fields (what it reads about the
// reaction on every event), so that one place in memory serves both; it
// needs these two members.
struct ConstantTimeRecord {
    double propensity;
    std::int32_t slot;
};

class ConstantTimeGroup {
public:
    // Exponents of positive finite doubles: the smallest subnormal 2^-1074 is
    // in group -1074, everything above 2^1023 in group 1024.
    static const int smallestExponent = -1074;
    static const int largestExponent = 1024;

    explicit ConstantTimeGroup(int exponent)
        : groupSum(0.0), groupExponent(exponent), propensityUpperBound(upperBoundFor(exponent)),
          propensityLowerBound(std::ldexp(1.0, exponent - 1)) {}

    double getGroupSum() const { return groupSum; }
    int getGroupExponent() const { return groupExponent; }
    double getPropensityUpperBound() const { return propensityUpperBound; }
    double getPropensityLowerBound() const { return propensityLowerBound; }
    std::size_t size() const { return members.size(); }
    std::vector<std::size_t> getMemberReactions() const {
        return std::vector<std::size_t>(members.begin(), members.end());
    }
    template <typename RecordsType>
    std::vector<double> getMemberPropensities(const RecordsType& records) const {
        std::vector<double> out(members.size());
        for (std::size_t m = 0; m < members.size(); ++m) out[m] = records[members[m]].propensity;
        return out;
    }

    // ceil(log2 p), computed exactly from the binary exponent: a normal p is
    // 1.f * 2^(b - 1023) with b its biased exponent, so p is 2^(b - 1023) when
    // the fraction f is 0 and lies in (2^(b - 1023), 2^(b - 1022)) otherwise.
    // (Rounding log2 p itself would put values a few ulps above a large or
    // small power of two into the group below.)  Values that belong to no
    // group get exponents outside every group range: INT_MIN for 0, negative
    // values and NaN, largestExponent + 1 for +inf.
    static int calculateGroupExponent(double propensity) {
        if (!(propensity > 0.0)) return INT_MIN;
        if (propensity > DBL_MAX) return largestExponent + 1;
        std::uint64_t bits;
        std::memcpy(&bits, &propensity, sizeof bits);
        const int biased = static_cast<int>(bits >> 52);
        const bool powerOfTwo = (bits & 0xFFFFFFFFFFFFFull) == 0;
        if (biased != 0) return powerOfTwo ? biased - 1023 : biased - 1022;
        // subnormal: p = m * 2^x with m in [0.5, 1)
        int binaryExponent = 0;
        const double mantissa = std::frexp(propensity, &binaryExponent);
        return mantissa == 0.5 ? binaryExponent - 1 : binaryExponent;
    }

    // The members are reaction indices; each reaction's propensity and
    // position are in `records` (indexed by reaction), which the caller
    // keeps.  insert stores the propensity in the record.
    template <typename RecordsType>
    void insert(double propensity, std::size_t reactionIndex, RecordsType& records) {
        groupSum = groupSum + propensity;
        members.push_back(static_cast<std::uint32_t>(reactionIndex));
        records[reactionIndex].propensity = propensity;
        records[reactionIndex].slot = static_cast<std::int32_t>(members.size() - 1);
    }

    // Removes the member at `position` (reaction `reactionIndex`, whose record
    // still holds the propensity it was inserted or last updated with): the
    // last member takes its place.
    template <typename RecordsType>
    void remove(std::size_t reactionIndex, std::size_t position, RecordsType& records) {
        groupSum = groupSum - records[reactionIndex].propensity;
        const std::uint32_t last = members.back();
        records[last].slot = static_cast<std::int32_t>(position);
        records[reactionIndex].slot = -1;
        members[position] = last;
        members.pop_back();
        if (members.empty()) groupSum = 0.0;
    }

    // New propensity of member `reactionIndex`, which stays in this group.
    template <typename RecordsType>
    void update(double propensity, std::size_t reactionIndex, RecordsType& records) {
        double& stored = records[reactionIndex].propensity;
        groupSum = (propensity - stored) + groupSum;
        stored = propensity;
    }

    // A member chosen with probability proportional to its propensity: a
    // candidate uniformly among the members (first uniform), accepted when a
    // second uniform times the upper bound does not exceed its propensity.
    // A single member is returned without drawing; an empty group yields -1.
    // `candidateDrawn(reaction)` is told every candidate as soon as it is
    // known (a solver may ask for what it will read if the candidate is
    // accepted); it must not draw.
    template <typename RandomType, typename RecordsType, typename CandidateHookType>
    int selectReactionIndex(RandomType& random, const RecordsType& records, CandidateHookType candidateDrawn) const {
        const std::size_t count = members.size();
        if (count == 1) return static_cast<int>(members[0]);
        if (count == 0) return -1;
        std::size_t candidate;
        for (;;) {
            const double u1 = random.continuousUniform(0.0, 1.0);
            candidate = static_cast<std::size_t>(static_cast<double>(count) * u1);
            if (candidate >= count) candidate = count - 1;
            candidateDrawn(static_cast<std::size_t>(members[candidate]));
            const double u2 = random.continuousUniform(0.0, 1.0);
            if (u2 * propensityUpperBound <= records[members[candidate]].propensity) break;
        }
        return static_cast<int>(members[candidate]);
    }

    // A replay of selectReactionIndex's attempts, drawing from `peek` as it
    // draws (a replay of the generator's coming draws: nothing here changes
    // the group or the generator): hook(reaction, bar) is told each
    // attempt's candidate and `bar`, the attempt's second uniform times the
    // group's upper bound (the candidate is accepted when its propensity at
    // the time of the selection is at least `bar`; 0 for a lone member,
    // taken without a draw, and for the last attempt replayed), and ends the
    // replay by returning true.  At most `attempts` attempts are replayed.  nearby(reaction) is told the
    // members beside the first attempt's candidate: they become the
    // candidate when the draw is the same but an update changes the number
    // of members by one.
    template <typename RandomType, typename HookType, typename NearbyType>
    void replayCandidates(RandomType& peek, int attempts, HookType hook, NearbyType nearby) const {
        const std::size_t count = members.size();
        if (count == 0) return;
        if (count == 1) {
            hook(static_cast<std::size_t>(members[0]), 0.0);
            return;
        }
        for (int attempt = 0; attempt < attempts; ++attempt) {
            std::size_t candidate = static_cast<std::size_t>(static_cast<double>(count) * peek.continuousUniform(0.0, 1.0));
            if (candidate >= count) candidate = count - 1;
            if (attempt == 0) {
                if (candidate > 0) nearby(static_cast<std::size_t>(members[candidate - 1]));
                if (candidate + 1 < count) nearby(static_cast<std::size_t>(members[candidate + 1]));
            }
            // the last replayed candidate is taken as it is (its second
            // uniform would only decide between it and none)
            const double bar = attempt + 1 < attempts ? peek.continuousUniform(0.0, 1.0) * propensityUpperBound : 0.0;
            if (hook(static_cast<std::size_t>(members[candidate]), bar)) return;
        }
    }

private:
    // 2^e; for the top group 2^1024 is not a double, and DBL_MAX (= 2^1024
    // (1 - 2^-53)) keeps the rejection exact up to a common factor.
    static double upperBoundFor(int exponent) {
        const double bound = std::ldexp(1.0, exponent);
        return bound > DBL_MAX ? DBL_MAX : bound;
    }

    double groupSum;
    // reaction indices only (4 bytes each): a group of 100 000 members fits
    // in a core's cache; the propensities are in the reactions' records
    std::vector<std::uint32_t> members;
    int groupExponent;
    double propensityUpperBound;
    double propensityLowerBound;
};

// The groups of all reactions, with one record per reaction (RecordType:
// ConstantTimeRecord or a solver's record with at least its members).
template <typename RecordType>
class ConstantTimeGroupsOf {
public:
    explicit ConstantTimeGroupsOf(std::size_t numberOfReactions)
        : propensitySum(0.0), maxGroupExponent(INT_MIN), minGroupExponent(INT_MAX),
          records(numberOfReactions, emptyRecord()) {
        if (numberOfReactions == 0) {
            console() << "Vexmora ERROR (ConstantTimeGroupCollection): must have at least one reaction. Terminating.\n";
            fatal(ErrorKind::model, FATAL_GROUPS);
        }
    }

    // Sorts every reaction with a positive propensity into its group.  A
    // propensity that is not finite cannot be grouped, and would make every
    // later incremental sum infinite or NaN: it is refused.  Every record
    // keeps its reaction's propensity, grouped or not; the records' other
    // fields are left as they are.  Reaction j's record is record place[j]
    // (record j when `place` is empty), and the members are record indices:
    // a solver may store the records in an order of its own; the reactions
    // join their groups in the order of j all the same, so the members are
    // the same reactions in the same order whatever the records' order.
    void build(const std::vector<double>& propensities, const std::vector<std::uint32_t>& place = {}) {
        groups.clear();
        propensitySum = 0.0;
        maxGroupExponent = INT_MIN;
        minGroupExponent = INT_MAX;
        records.resize(propensities.size(), emptyRecord());
        const auto at = [&place](std::size_t j) { return place.empty() ? j : static_cast<std::size_t>(place[j]); };
        for (std::size_t j = 0; j < records.size(); ++j) {
            records[at(j)].propensity = propensities[j];
            records[at(j)].slot = -1;
        }
        bool anyPositive = false;
        for (std::size_t j = 0; j < propensities.size(); ++j) {
            const double p = propensities[j];
            if (!std::isfinite(p)) {
                console() << "Vexmora ERROR (ConstantTimeGroupCollection::build): propensity of reaction " << j
                          << " is not finite\n";
                fatal(FATAL_GROUPS);
            }
            if (!(p > 0.0)) continue;
            const int exponent = ConstantTimeGroup::calculateGroupExponent(p);
            if (!anyPositive) {
                anyPositive = true;
                minGroupExponent = maxGroupExponent = exponent;
                groups.push_back(ConstantTimeGroup(exponent));
                groups.back().insert(p, at(j), records);
                propensitySum = p;
            } else {
                propensitySum = p + propensitySum;
                int g = getGroup(p);
                if (g == -1) {
                    addGroup(exponent);
                    g = getGroup(p);
                }
                group(g).insert(p, at(j), records);
            }
        }
        if (!anyPositive) {
            console() << "Vexmora ERROR (ConstantTimeGroupCollection::build): All propensities are zero\n";
            fatal(FATAL_GROUPS);
        }
    }

    double getPropensitySum() const { return propensitySum; }

    // The total from the group sums, front to back.
    void recalculatePropensitySum() {
        double sum = 0.0;
        for (std::size_t g = groups.size(); g-- > 0;) sum = sum + groups[g].getGroupSum();
        propensitySum = sum;
    }

    // index of the existing group a propensity belongs to, or -1 (no such
    // group yet, or a propensity that belongs to no group).
    int getGroup(double propensity) const {
        if (propensity == 0.0) return -1;
        const int exponent = ConstantTimeGroup::calculateGroupExponent(propensity);
        if (exponent < minGroupExponent || exponent > maxGroupExponent) return -1;
        return maxGroupExponent - exponent;
    }

    // Extends the contiguous range of groups so that it contains `exponent`:
    // smaller exponents are appended at the back, larger ones inserted at the
    // front (which shifts every group index; indices are always recomputed
    // from exponents, so nothing stored goes stale).
    void addGroup(int exponent) {
        if (exponent < ConstantTimeGroup::smallestExponent || exponent > ConstantTimeGroup::largestExponent) {
            console() << "Vexmora ERROR (ConstantTimeGroupCollection::addGroup): group exponent " << exponent
                      << " out of range\n";
            fatal(FATAL_GROUPS);
        }
        if (groups.empty()) {
            minGroupExponent = maxGroupExponent = exponent;
            groups.push_back(ConstantTimeGroup(exponent));
            return;
        }
        if (exponent < minGroupExponent) {
            std::vector<ConstantTimeGroup> below;
            for (int e = exponent; e < minGroupExponent; ++e) below.push_back(ConstantTimeGroup(e));
            groups.insert(groups.begin(), below.begin(), below.end());
            minGroupExponent = exponent;
        }
        while (maxGroupExponent < exponent) {
            ++maxGroupExponent;
            groups.push_back(ConstantTimeGroup(maxGroupExponent));
        }
    }

    // Reaction `reactionIndex` (the index of its record) changed its
    // propensity from oldPropensity (the value it was stored with) to
    // newPropensity, which its record keeps.  A propensity that is not
    // finite is refused, naming the reaction by its index in the model:
    // reactionOf[reactionIndex] where the records are in an order of their
    // own, reactionIndex when reactionOf is null.
    void update(std::size_t reactionIndex, double oldPropensity, double newPropensity,
                const std::uint32_t* reactionOf = nullptr) {
        if (!std::isfinite(newPropensity)) {
            console() << "Vexmora ERROR (ConstantTimeGroupCollection::update): propensity of reaction "
                      << (reactionOf != nullptr ? std::size_t(reactionOf[reactionIndex]) : reactionIndex)
                      << " is not finite\n";
            fatal(FATAL_GROUPS);
        }
        propensitySum = (newPropensity - oldPropensity) + propensitySum;
        int newGroup = getGroup(newPropensity);
        const int oldGroup = getGroup(oldPropensity);
        if (newGroup == oldGroup && newGroup != -1) {
            group(newGroup).update(newPropensity, reactionIndex, records);
            return;
        }
        if (oldGroup != -1)
            group(oldGroup).remove(
                reactionIndex, static_cast<std::size_t>(records[reactionIndex].slot), records);
        if (!(newPropensity > 0.0)) {
            records[reactionIndex].propensity = newPropensity;
            return;
        }
        if (newGroup == -1) {
            addGroup(ConstantTimeGroup::calculateGroupExponent(newPropensity));
            newGroup = getGroup(newPropensity);
        }
        group(newGroup).insert(newPropensity, reactionIndex, records);
    }

    // A group chosen with probability proportional to its sum, or -1 when
    // the total is negative or, even recomputed from the group sums, zero.
    template <typename RandomType>
    int selectGroupIndex(RandomType& random) {
        if (propensitySum == 0.0) recalculatePropensitySum();
        for (;;) {
            if (propensitySum == 0.0) return -1;
            double r;
            do {
                r = propensitySum * random.continuousUniform(0.0, 1.0);
            } while (r == 0.0);
            if (!(r > 0.0)) return -1;
            double cumulative = 0.0;
            const std::size_t count = groups.size();
            for (std::size_t g = 0; g < count; ++g) {
                cumulative = cumulative + groups[count - 1 - g].getGroupSum();
                if (r <= cumulative) return static_cast<int>(g);
            }
            // The incrementally kept total exceeds the group sums (rounding):
            // recompute it and draw again.  The recomputed total is the last
            // cumulative sum of the search, so the next search succeeds.
            recalculatePropensitySum();
        }
    }

    // Replays the next selection on `peek`, a replay of the generator's draws
    // from the point where that selection will start drawing (a copy of the
    // generator, or a view of the outputs it keeps ahead), with the groups
    // as they are now: the group it draws, then the candidates of that
    // group's first `attempts` attempts, told to hook and nearby as
    // ConstantTimeGroup::replayCandidates tells them; nothing is changed.
    // A solver replays before the current event's updates, so that the
    // memory the next event will probably read is on its way while the
    // updates run, and again after them, when the replay (with the
    // rejection tests on the candidates' records) finds the reaction the
    // next selection will choose.  Rounding that makes the group search run
    // past the last group (which the selection repairs by drawing again) is
    // left unreplayed.
    template <typename RandomType, typename HookType, typename NearbyType>
    void replaySelection(RandomType& peek, int attempts, HookType hook, NearbyType nearby) const {
        if (!(propensitySum > 0.0)) return;
        const double r = propensitySum * peek.continuousUniform(0.0, 1.0);
        double cumulative = 0.0;
        for (std::size_t g = groups.size(); g-- > 0;) {
            cumulative = cumulative + groups[g].getGroupSum();
            if (r <= cumulative) {
                groups[g].replayCandidates(peek, attempts, hook, nearby);
                return;
            }
        }
    }

    template <typename RandomType>
    int selectReaction(RandomType& random) {
        return selectReaction(random, [](std::size_t) {});
    }
    // the same, telling candidateDrawn every candidate reaction drawn (see
    // ConstantTimeGroup::selectReactionIndex)
    template <typename RandomType, typename CandidateHookType>
    int selectReaction(RandomType& random, CandidateHookType candidateDrawn) {
        const int g = selectGroupIndex(random);
        if (g == -1) return -1;
        return group(g).selectReactionIndex(random, records, candidateDrawn);
    }

    // the groups front (largest exponent, index 0) to back
    std::deque<ConstantTimeGroup> getGroups() const {
        return std::deque<ConstantTimeGroup>(groups.rbegin(), groups.rend());
    }
    std::vector<double> getMemberPropensities(std::size_t g) const {
        return group(static_cast<int>(g)).getMemberPropensities(records);
    }
    // reaction k's record: its propensity as last passed in, its position and
    // whatever else the record type holds
    RecordType& record(std::size_t k) { return records[k]; }
    const RecordType& record(std::size_t k) const { return records[k]; }
    // asks the memory system for reaction k's record ahead of an update
    void prefetch(std::size_t k) const { prefetchMemory(&records[k]); }

    int getMaxGroupExponent() const { return maxGroupExponent; }
    int getMinGroupExponent() const { return minGroupExponent; }
    std::vector<int> getWithinGroupIndex() const {
        std::vector<int> out(records.size());
        for (std::size_t j = 0; j < records.size(); ++j) out[j] = records[j].slot;
        return out;
    }

private:
    static RecordType emptyRecord() {
        RecordType r{};
        r.propensity = 0.0;
        r.slot = -1;
        return r;
    }

    // group index g (front to back, as getGroup counts) is stored at
    // groups[size - 1 - g], i.e. at its exponent minus minGroupExponent: a
    // new largest exponent is appended without moving the others
    ConstantTimeGroup& group(int g) { return groups[groups.size() - 1 - static_cast<std::size_t>(g)]; }
    const ConstantTimeGroup& group(int g) const { return groups[groups.size() - 1 - static_cast<std::size_t>(g)]; }

    std::vector<ConstantTimeGroup> groups;
    double propensitySum;
    int maxGroupExponent;
    int minGroupExponent;
    LargeArray<RecordType> records;
};

typedef ConstantTimeGroupsOf<ConstantTimeRecord> ConstantTimeGroupCollection;

}  // namespace vexmora

#endif
