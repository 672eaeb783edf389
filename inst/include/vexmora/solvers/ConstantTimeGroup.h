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
#include "vexmora/random/Random.h"

namespace vexmora {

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
    std::vector<double> getMemberPropensities() const {
        std::vector<double> out(members.size());
        for (std::size_t m = 0; m < members.size(); ++m) out[m] = members[m].propensity;
        return out;
    }
    std::vector<std::size_t> getMemberReactions() const {
        std::vector<std::size_t> out(members.size());
        for (std::size_t m = 0; m < members.size(); ++m) out[m] = members[m].reaction;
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

    void insert(double propensity, std::size_t reactionIndex, std::vector<int>& withinGroupIndex) {
        groupSum = groupSum + propensity;
        members.push_back(Member{propensity, reactionIndex});
        withinGroupIndex[reactionIndex] = static_cast<int>(members.size() - 1);
    }

    // Removes the member at `position` (reaction `reactionIndex`): the last
    // member takes its place.
    void remove(std::size_t reactionIndex, std::size_t position, std::vector<int>& withinGroupIndex) {
        groupSum = groupSum - members[position].propensity;
        const Member last = members.back();
        withinGroupIndex[last.reaction] = static_cast<int>(position);
        withinGroupIndex[reactionIndex] = -1;
        members[position] = last;
        members.pop_back();
        if (members.empty()) groupSum = 0.0;
    }

    // New propensity of the member at `position`, which stays in this group.
    void update(double propensity, std::size_t /*reactionIndex*/, std::size_t position,
                std::vector<int>& /*withinGroupIndex*/) {
        Member& member = members[position];
        groupSum = (propensity - member.propensity) + groupSum;
        member.propensity = propensity;
    }

    // A member chosen with probability proportional to its propensity: a
    // candidate uniformly among the members (first uniform), accepted when a
    // second uniform times the upper bound does not exceed its propensity.
    // A single member is returned without drawing; an empty group yields -1.
    int selectReactionIndex(Random& random) const {
        const std::size_t count = members.size();
        if (count == 1) return static_cast<int>(members[0].reaction);
        if (count == 0) return -1;
        std::size_t candidate;
        for (;;) {
            const double u1 = random.continuousUniform(0.0, 1.0);
            candidate = static_cast<std::size_t>(static_cast<double>(count) * u1);
            if (candidate >= count) candidate = count - 1;
            const double u2 = random.continuousUniform(0.0, 1.0);
            if (u2 * propensityUpperBound <= members[candidate].propensity) break;
        }
        return static_cast<int>(members[candidate].reaction);
    }

private:
    // 2^e; for the top group 2^1024 is not a double, and DBL_MAX (= 2^1024
    // (1 - 2^-53)) keeps the rejection exact up to a common factor.
    static double upperBoundFor(int exponent) {
        const double bound = std::ldexp(1.0, exponent);
        return bound > DBL_MAX ? DBL_MAX : bound;
    }

    // A member's propensity and reaction index side by side: a selection
    // and an update each read one place in memory.
    struct Member {
        double propensity;
        std::size_t reaction;
    };

    double groupSum;
    std::vector<Member> members;
    int groupExponent;
    double propensityUpperBound;
    double propensityLowerBound;
};

class ConstantTimeGroupCollection {
public:
    explicit ConstantTimeGroupCollection(std::size_t numberOfReactions)
        : propensitySum(0.0), maxGroupExponent(INT_MIN), minGroupExponent(INT_MAX),
          withinGroupIndex(numberOfReactions, -1) {
        if (numberOfReactions == 0) {
            console() << "Vexmora ERROR (ConstantTimeGroupCollection): must have at least one reaction. Terminating.\n";
            fatal(FATAL_GROUPS);
        }
    }

    // Sorts every reaction with a positive propensity into its group.  A
    // propensity that is not finite cannot be grouped, and would make every
    // later incremental sum infinite or NaN: it is refused.
    void build(const std::vector<double>& propensities) {
        groups.clear();
        propensitySum = 0.0;
        maxGroupExponent = INT_MIN;
        minGroupExponent = INT_MAX;
        withinGroupIndex.assign(propensities.size(), -1);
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
                groups.front().insert(p, j, withinGroupIndex);
                propensitySum = p;
            } else {
                propensitySum = p + propensitySum;
                int g = getGroup(p);
                if (g == -1) {
                    addGroup(exponent);
                    g = getGroup(p);
                }
                groups[static_cast<std::size_t>(g)].insert(p, j, withinGroupIndex);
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
        for (std::size_t g = 0; g < groups.size(); ++g) sum = sum + groups[g].getGroupSum();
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
        while (exponent < minGroupExponent) {
            --minGroupExponent;
            groups.push_back(ConstantTimeGroup(minGroupExponent));
        }
        while (maxGroupExponent < exponent) {
            ++maxGroupExponent;
            groups.push_front(ConstantTimeGroup(maxGroupExponent));
        }
    }

    // Reaction `reactionIndex` changed its propensity from oldPropensity (the
    // value it was stored with) to newPropensity.
    void update(std::size_t reactionIndex, double oldPropensity, double newPropensity) {
        if (!std::isfinite(newPropensity)) {
            console() << "Vexmora ERROR (ConstantTimeGroupCollection::update): propensity of reaction "
                      << reactionIndex << " is not finite\n";
            fatal(FATAL_GROUPS);
        }
        propensitySum = (newPropensity - oldPropensity) + propensitySum;
        int newGroup = getGroup(newPropensity);
        const int oldGroup = getGroup(oldPropensity);
        if (newGroup == oldGroup && newGroup != -1) {
            groups[static_cast<std::size_t>(newGroup)].update(
                newPropensity, reactionIndex, static_cast<std::size_t>(withinGroupIndex[reactionIndex]),
                withinGroupIndex);
            return;
        }
        if (oldGroup != -1)
            groups[static_cast<std::size_t>(oldGroup)].remove(
                reactionIndex, static_cast<std::size_t>(withinGroupIndex[reactionIndex]), withinGroupIndex);
        if (!(newPropensity > 0.0)) return;
        if (newGroup == -1) {
            addGroup(ConstantTimeGroup::calculateGroupExponent(newPropensity));
            newGroup = getGroup(newPropensity);
        }
        groups[static_cast<std::size_t>(newGroup)].insert(newPropensity, reactionIndex, withinGroupIndex);
    }

    // A group chosen with probability proportional to its sum, or -1 when
    // the total is negative or, even recomputed from the group sums, zero.
    int selectGroupIndex(Random& random) {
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
                cumulative = cumulative + groups[g].getGroupSum();
                if (r <= cumulative) return static_cast<int>(g);
            }
            // The incrementally kept total exceeds the group sums (rounding):
            // recompute it and draw again.  The recomputed total is the last
            // cumulative sum of the search, so the next search succeeds.
            recalculatePropensitySum();
        }
    }

    int selectReaction(Random& random) {
        const int g = selectGroupIndex(random);
        if (g == -1) return -1;
        return groups[static_cast<std::size_t>(g)].selectReactionIndex(random);
    }

    const std::deque<ConstantTimeGroup>& getGroups() const { return groups; }
    // asks the memory system for reaction k's position ahead of an update
    void prefetch(std::size_t k) const { __builtin_prefetch(&withinGroupIndex[k]); }

    int getMaxGroupExponent() const { return maxGroupExponent; }
    int getMinGroupExponent() const { return minGroupExponent; }
    const std::vector<int>& getWithinGroupIndex() const { return withinGroupIndex; }

private:
    std::deque<ConstantTimeGroup> groups;
    double propensitySum;
    int maxGroupExponent;
    int minGroupExponent;
    std::vector<int> withinGroupIndex;
};

}  // namespace vexmora

#endif
