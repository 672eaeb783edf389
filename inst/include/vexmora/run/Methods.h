// The simulation methods of the core, in one table: each method's name (the
// one the R run functions take), its readable name (the one results show),
// its alias (the name the specified ensemble entry point gives it, which its
// announcement and older result files use), its announcement word and its
// traits; the one rule behind method "auto"; and the specified ensemble
// entry point's own rule, expressed in the same methods.
//
// A new method is an entry of MethodId, a row of `methodTable()` and a case
// of `withMethodSolver()`, which names its solver and how the run builder
// builds it, all here, besides its solver header; the run builder
// (run/RunBuilder.h) has no branch of its own per method.
//
// The thresholds of "auto" come from bench/network-size.R on a 15-core
// machine: constant-time costs a flat 95-150 ns per event from 10 to 2000
// reactions, direct grows by about 0.7-1 ns per reaction, and the optimized
// direct method gains 1.3-1.8x over direct between 50 and 200 reactions when
// firing frequencies are skewed (about 10 % loss when they are equal).
// Constant time beats direct from about 100 reactions and the optimized
// direct method from about 200; below 20 reactions direct is best or tied.
// The optimized direct method pays one presimulated realization per worker,
// which 64 realizations repay on up to 16 workers.  The rule depends on the
// model and the size of the whole run only, never on threads or chunks, so
// that every part of a run uses the same method and gives the same
// realizations.
#ifndef VEXMORA_RUN_METHODS_H
#define VEXMORA_RUN_METHODS_H

#include <cstddef>
#include <string>
#include <vector>

#include "vexmora/solvers/SolverMessages.h"

namespace vexmora {

// The solvers, declared only: the run builder includes their headers.
template <typename, typename, typename, typename, typename>
class DirectMethod;
template <typename, typename, typename, typename, typename>
class OptimizedDirectMethod;
template <typename, typename, typename, typename, typename>
class ConstantTimeMethod;
template <typename, typename, typename, typename>
class TauLeapingExplicitAdaptive;

enum class MethodId { direct, optimized, constant, tauLeaping, hybrid };

struct MethodInfo {
    MethodId id;
    const char* name;          // as the R run functions name it
    const char* readable;      // as results name it
    const char* alias;         // the specified entry point's name ("" when it has none)
    const char* announcement;  // "running <announcement> dense...\n" ("" when never announced)
    bool exact;                // simulates every event (the exact stochastic simulation algorithms)
    bool leaping;              // advances time by steps that may hold many events
    bool presimulates;         // orders its reactions by one presimulated realization per worker
    bool hybrid;               // integrates some species continuously
    bool ensembleChoice;       // a method vx_ensemble() offers (the others have their own run function)
    bool needsFiring;          // cannot run from a state where no reaction can fire (the direct method runs then)
};

inline const std::vector<MethodInfo>& methodTable() {
    static const std::vector<MethodInfo> table = {
        {MethodId::direct, "direct", "direct", "direct", "direct", true, false, false, false, true, false},
        {MethodId::optimized, "optimized", "optimized direct", "odm", "odm", true, false, true, false, true, false},
        {MethodId::constant, "constant", "constant-time", "constant", "direct constant", true, false, false, false,
         true, true},
        {MethodId::tauLeaping, "tau-leaping", "tau-leaping", "", "", false, true, false, false, false, false},
        {MethodId::hybrid, "hybrid", "hybrid", "", "", false, true, false, true, true, false},
    };
    return table;
}

// How the run builder builds a method's solver, and (exact and leaping) the
// class names of its messages in the event steps:
// - an exact method: SolverType<population, stoichiometry rows, propensity
//   set, dependency graph, random source>, built from the model's products;
//   one that presimulates orders its reactions by simulate() and runs its
//   realizations through the loop of its Base;
// - a leaping method: SolverType<population, matrix stoichiometry,
//   propensity set, dependency graph>, with the run's epsilon and threshold;
// - the hybrid method: built from the model's continuous system (its names
//   are its own).
template <template <typename, typename, typename, typename, typename> class SolverType, bool Presimulates = false>
struct ExactSolverOf {
    static constexpr bool presimulates = Presimulates;
    const SolverNames& names;
};
template <template <typename, typename, typename, typename> class SolverType>
struct LeapingSolverOf {
    const SolverNames& names;
};
struct HybridSolverOf {};

// Calls visit with the solver of method `id`.
template <typename VisitorType>
void withMethodSolver(MethodId id, VisitorType&& visit) {
    switch (id) {
    case MethodId::direct:
        visit(ExactSolverOf<DirectMethod>{directMethodNames});
        break;
    case MethodId::optimized:
        visit(ExactSolverOf<OptimizedDirectMethod, true>{directMethodNames});
        break;
    case MethodId::constant:
        visit(ExactSolverOf<ConstantTimeMethod>{constantTimeMethodNames});
        break;
    case MethodId::tauLeaping:
        visit(LeapingSolverOf<TauLeapingExplicitAdaptive>{tauLeapingNames});
        break;
    case MethodId::hybrid:
        visit(HybridSolverOf{});
        break;
    }
}

inline const MethodInfo& methodInfo(MethodId id) {
    for (const MethodInfo& m : methodTable())
        if (m.id == id) return m;
    return methodTable().front();
}

// The method of that name, alias or readable name; nullptr when none.
inline const MethodInfo* findMethod(const std::string& name) {
    for (const MethodInfo& m : methodTable()) {
        if (name == m.name || name == m.readable || (m.alias[0] != '\0' && name == m.alias)) return &m;
    }
    return nullptr;
}

// "direct, optimized, constant, tau-leaping or hybrid"
inline std::string methodNameList() {
    const std::vector<MethodInfo>& table = methodTable();
    std::string text;
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (i > 0) text += i + 1 == table.size() ? " or " : ", ";
        text += table[i].name;
    }
    return text;
}

struct AutoMethodThresholds {
    // constant-time from this many reactions on
    static constexpr std::size_t constantReactions = 200;
    // optimized direct from this many reactions on, below constantReactions,
    static constexpr std::size_t optimizedReactions = 20;
    // ... when the run has at least this many realizations
    static constexpr double optimizedRealizations = 64;
};

// The method "auto" runs: constant-time from 200 reactions on, where its flat
// cost beats the direct method's linear search; the optimized direct method
// from 20 reactions on when the run has at least 64 realizations; the direct
// method otherwise.
inline MethodId autoMethod(std::size_t reactions, double realizations) {
    typedef AutoMethodThresholds T;
    if (reactions >= T::constantReactions) return MethodId::constant;
    if (reactions >= T::optimizedReactions && realizations >= T::optimizedRealizations) return MethodId::optimized;
    return MethodId::direct;
}

// The specified ensemble entry point's rule, from the reactions R, the
// realizations N and the worker count T (divisions truncating): constant-time
// above 2000 reactions; else the optimized direct method when N >= 10 T and
// R >= 2; else constant-time when N < R / 1000 + R N / 2000 (only at exactly
// 2000 reactions); else direct.
inline MethodId entryPointMethod(int numberOfReactions, int realizations, int threads) {
    if (numberOfReactions > 2000) return MethodId::constant;
    // products in 64 bits: reactions x realizations overflows an int
    const long long r = numberOfReactions, n = realizations, t = threads;
    if (n >= 10 * t && r >= 2) return MethodId::optimized;
    if (n < r / 1000 + (r * n) / 2000) return MethodId::constant;
    return MethodId::direct;
}

}  // namespace vexmora

#endif
