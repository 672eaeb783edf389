// The exact method expected to cost least per event, by the network size
// and the realizations each solver runs: the choice behind the R run
// functions' method "auto" (the specified ensemble entry point keeps its own
// rule, chooseMethod).
//
// The thresholds come from bench/network-size.R on a 15-core machine:
// constant-time costs a flat 95-150 ns per event from 10 to 2000 reactions,
// direct grows by about 0.7-1 ns per reaction, and the optimized direct
// method gains 1.3-1.8x over direct between 50 and 200 reactions when firing
// frequencies are skewed (about 10 % loss when they are equal).  Constant
// time beats direct from about 100 reactions and the optimized direct
// method from about 200; below 20 reactions direct is best or tied.  The
// optimized direct method also pays one presimulated realization per
// solver, which a few realizations per worker amortise.
#ifndef VEXMORA_RUN_METHODCOST_H
#define VEXMORA_RUN_METHODCOST_H

#include <cstddef>

namespace vexmora {

struct MethodCostThresholds {
    // constant-time from this many reactions on
    static constexpr std::size_t constantReactions = 200;
    // optimized direct from this many reactions on, below constantReactions
    static constexpr std::size_t optimizedReactions = 20;
    // ... when every solver runs at least this many realizations
    static constexpr std::size_t optimizedRealizationsPerWorker = 4;
};

// "direct", "odm" or "constant" (the names chooseMethod gives).  A model
// whose initial propensities are all zero cannot be run by the
// constant-time method: with constantPossible false it is never chosen.
inline const char* chooseMethodByCost(std::size_t reactions, std::size_t realizationsPerWorker,
                                      bool constantPossible = true) {
    typedef MethodCostThresholds T;
    if (constantPossible && reactions >= T::constantReactions) return "constant";
    if (reactions >= T::optimizedReactions && realizationsPerWorker >= T::optimizedRealizationsPerWorker)
        return "odm";
    return "direct";
}

}  // namespace vexmora

#endif
