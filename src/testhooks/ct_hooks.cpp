// Test hooks for the constant-time propensity groups, the constant-time solver
// and the optimized direct method.
#include "vexmora/platform/Console.h"
#include "testhooks/TestHooks.h"
#include "vexmora/model/CustomPropensity.h"
#include "vexmora/model/ModelTypes.h"
#include "vexmora/solvers/ConstantTimeGroup.h"
#include "vexmora/random/Random.h"
#include "vexmora/random/StreamRandom.h"
#include "vexmora/solvers/ConstantTimeMethod.h"
#include "vexmora/solvers/DirectMethod.h"
#include "vexmora/solvers/OptimizedDirectMethod.h"
#include "testhooks/HookSupport.h"

#include <chrono>
#include <string>
#include <vector>

using namespace vexmora;
using namespace vexmora::testing;

namespace {

// ---- groups --------------------------------------------------------------

template <typename Record>
Rcpp::List groupState(const ConstantTimeGroupsOf<Record>& c) {
    const std::deque<ConstantTimeGroup>& groups = c.getGroups();
    Rcpp::List out(groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const ConstantTimeGroup& group = groups[g];
        const std::vector<std::size_t> members = group.getMemberReactions();
        std::vector<int> reactions(members.begin(), members.end());
        out[g] = Rcpp::List::create(
            Rcpp::Named("exponent") = group.getGroupExponent(), Rcpp::Named("sum") = group.getGroupSum(),
            Rcpp::Named("upper") = group.getPropensityUpperBound(), Rcpp::Named("lower") = group.getPropensityLowerBound(),
            Rcpp::Named("reactions") = reactions, Rcpp::Named("propensities") = c.getMemberPropensities(g));
    }
    ConstantTimeGroupsOf<Record> recalculated = c;
    recalculated.recalculatePropensitySum();
    return Rcpp::List::create(Rcpp::Named("groups") = out, Rcpp::Named("max") = c.getMaxGroupExponent(),
                              Rcpp::Named("min") = c.getMinGroupExponent(),
                              Rcpp::Named("withinGroupIndex") = c.getWithinGroupIndex(),
                              Rcpp::Named("propensitySum") = c.getPropensitySum(),
                              Rcpp::Named("recalculatedSum") = recalculated.getPropensitySum());
}

// ---- solvers -------------------------------------------------------------

// stoichiometry: an R matrix (reactions x species), or for large models a
// list(reaction, species, value, dim) of 0-based triplets
template <typename Stoichiometry>
Stoichiometry stoichiometryFrom(SEXP x);

template <>
DenseStoichiometry stoichiometryFrom<DenseStoichiometry>(SEXP x) {
    if (Rf_isMatrix(x)) return denseFromMatrix(Rcpp::NumericMatrix(x));
    Rcpp::List t(x);
    Rcpp::IntegerVector r = t["reaction"], s = t["species"], dim = t["dim"];
    Rcpp::NumericVector v = t["value"];
    DenseStoichiometry rows(dim[0], ublas::vector<double>(dim[1], 0.0));
    for (R_xlen_t i = 0; i < r.size(); ++i) rows[r[i]][s[i]] = v[i];
    return rows;
}

template <>
SparseStoichiometry stoichiometryFrom<SparseStoichiometry>(SEXP x) {
    if (Rf_isMatrix(x)) return sparseFromMatrix(Rcpp::NumericMatrix(x));
    Rcpp::List t(x);
    Rcpp::IntegerVector r = t["reaction"], s = t["species"], dim = t["dim"];
    Rcpp::NumericVector v = t["value"];
    SparseStoichiometry rows(dim[0], ublas::mapped_vector<double>(dim[1]));
    for (R_xlen_t i = 0; i < r.size(); ++i) rows[r[i]].insert_element(s[i], v[i]);
    return rows;
}

DependencyGraph graphFrom(const Rcpp::List& args) {
    SEXP g = args["graph"];
    if (Rf_isNull(g)) return dependencyFromList(Rcpp::NumericMatrix(SEXP(args["stoichiometry"])), args["reactions"]);
    Rcpp::List list(g);
    DependencyGraph graph(list.size());
    for (R_xlen_t j = 0; j < list.size(); ++j) {
        Rcpp::IntegerVector v = list[j];
        for (R_xlen_t i = 0; i < v.size(); ++i) graph[j].push_back(static_cast<std::size_t>(v[i]));
    }
    return graph;
}

// Accumulates per (output time, species) sums and squares, so that large
// ensembles need no per-record storage.
class MomentCollector {
public:
    explicit MomentCollector(std::vector<double> times) : outputTimes(times), species(0) {}

    bool initialize(std::size_t, double, double, PopulationVector& initialPopulation) {
        species = initialPopulation.size();
        sums.assign(outputTimes.size() * species, 0.0);
        squares.assign(outputTimes.size() * species, 0.0);
        counts.assign(outputTimes.size(), 0);
        return true;
    }
    std::vector<double> getOutputTimes() { return outputTimes; }
    void record(std::size_t, std::size_t interval, const PopulationVector& state) {
        for (std::size_t s = 0; s < species; ++s) {
            sums[interval * species + s] += state[s];
            squares[interval * species + s] += state[s] * state[s];
        }
        ++counts[interval];
    }
    Rcpp::List toList() const {
        const int t = static_cast<int>(outputTimes.size()), n = static_cast<int>(species);
        Rcpp::NumericMatrix mean(t, n), var(t, n);
        for (int i = 0; i < t; ++i)
            for (int s = 0; s < n; ++s) {
                const double c = static_cast<double>(counts[i]);
                const double m = sums[i * species + s] / c;
                mean(i, s) = m;
                var(i, s) = (squares[i * species + s] - c * m * m) / (c - 1.0);
            }
        return Rcpp::List::create(Rcpp::Named("mean") = mean, Rcpp::Named("var") = var,
                                  Rcpp::Named("count") = counts);
    }

private:
    std::vector<double> outputTimes;
    std::size_t species;
    std::vector<double> sums, squares;
    std::vector<int> counts;
};

struct RunSettings {
    explicit RunSettings(const Rcpp::List& args)
        : seed(Rcpp::as<int>(args["seed"])), realizations(Rcpp::as<std::size_t>(args["realizations"])),
          start(Rcpp::as<double>(args["start"])), end(Rcpp::as<double>(args["end"])),
          times(Rcpp::as<std::vector<double> >(args["times"])), validate(Rcpp::as<bool>(args["validate"])),
          moments(args.containsElementNamed("moments") && Rcpp::as<bool>(args["moments"])) {}
    int seed;
    std::size_t realizations;
    double start, end;
    std::vector<double> times;
    bool validate, moments;
};

template <typename Solver>
SEXP runSolver(Solver& solver, const RunSettings& run) {
    if (run.moments) {
        MomentCollector output(run.times);
        solver.simulate(run.realizations, run.start, run.end, output, run.validate);
        return output.toList();
    }
    RecordingCollector output(run.times);
    solver.simulate(run.realizations, run.start, run.end, output, run.validate);
    return output.toList();
}

template <typename Stoichiometry>
using ConstantTimeSolver = ConstantTimeMethod<PopulationVector, Stoichiometry, PropensitySet, DependencyGraph>;

// anticipate, local: NULL (the solver's own choice by size), TRUE or FALSE
// (look ahead; records in the order that keeps neighbours together);
// random: "mt19937" (the entry points' generator) or "stream" (the R run
// functions' xoshiro256++)
template <typename Stoichiometry, typename RandomType>
SEXP constantTimeSimulateWith(const Rcpp::List& args) {
    RunSettings run(args);
    ConstantTimeMethod<PopulationVector, Stoichiometry, PropensitySet, DependencyGraph, RandomType> solver(
        toPopulation(args["population"]), stoichiometryFrom<Stoichiometry>(args["stoichiometry"]),
        propensitiesFromList(args["reactions"]), graphFrom(args), run.seed);
    if (args.containsElementNamed("anticipate") && !Rf_isNull(args["anticipate"]))
        solver.setAnticipation(Rcpp::as<bool>(args["anticipate"]));
    if (args.containsElementNamed("local") && !Rf_isNull(args["local"]))
        solver.setLocalOrder(Rcpp::as<bool>(args["local"]));
    const auto started = std::chrono::steady_clock::now();
    SEXP output = runSolver(solver, run);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    Rcpp::List result(output);
    if (args.containsElementNamed("timed") && Rcpp::as<bool>(args["timed"])) result["seconds"] = seconds;
    result["anticipated"] = solver.anticipation();
    result["local"] = solver.localOrder();
    return result;
}

template <typename Stoichiometry>
SEXP constantTimeSimulate(const Rcpp::List& args) {
    if (args.containsElementNamed("random") && Rcpp::as<std::string>(args["random"]) == "stream")
        return constantTimeSimulateWith<Stoichiometry, StreamRandom>(args);
    return constantTimeSimulateWith<Stoichiometry, Random>(args);
}

// exposes the live and the built groups of the constant-time solver
template <typename Stoichiometry>
class ConstantTimeProbe : public ConstantTimeSolver<Stoichiometry> {
public:
    using ConstantTimeSolver<Stoichiometry>::ConstantTimeSolver;
    const auto& liveGroups() const { return this->groups; }
    void restore(double startTime) { this->restoreInitialState(startTime); }
};

template <typename Stoichiometry>
using OdmSolver = OptimizedDirectMethod<PopulationVector, Stoichiometry, PropensitySet, DependencyGraph>;

Rcpp::NumericMatrix rowsToMatrix(const DenseStoichiometry& rows) {
    const int r = static_cast<int>(rows.size()), s = r == 0 ? 0 : static_cast<int>(rows[0].size());
    Rcpp::NumericMatrix m(r, s);
    for (int j = 0; j < r; ++j)
        for (int k = 0; k < s; ++k) m(j, k) = rows[j][k];
    return m;
}

Rcpp::NumericMatrix rowsToMatrix(const SparseStoichiometry& rows) {
    const int r = static_cast<int>(rows.size()), s = r == 0 ? 0 : static_cast<int>(rows[0].size());
    Rcpp::NumericMatrix m(r, s);
    for (int j = 0; j < r; ++j)
        for (ublas::mapped_vector<double>::const_iterator it = rows[j].begin(); it != rows[j].end(); ++it)
            m(j, static_cast<int>(it.index())) = *it;
    return m;
}

// exposes the reordering state of the optimized direct method
template <typename Stoichiometry>
class OdmProbe : public OdmSolver<Stoichiometry> {
public:
    using OdmSolver<Stoichiometry>::OdmSolver;

    Rcpp::List reordering() const {
        const std::size_t n = this->frequencyRecords.size();
        Rcpp::IntegerVector index(n), count(n);
        for (std::size_t i = 0; i < n; ++i) {
            index[i] = this->frequencyRecords[i].reactionIndex;
            count[i] = this->frequencyRecords[i].fireCount;
        }
        Rcpp::NumericVector rates(this->propensities.size());
        for (std::size_t j = 0; j < this->propensities.size(); ++j) rates[j] = this->propensities[j].rateConstant;
        return Rcpp::List::create(Rcpp::Named("reactionIndex") = index, Rcpp::Named("fireCount") = count,
                                  Rcpp::Named("reorderedIndex") = this->reorderedIndex,
                                  Rcpp::Named("graph") = fromDependencyGraph(this->dependencyGraph),
                                  Rcpp::Named("stoichiometry") = rowsToMatrix(this->stoichiometry),
                                  Rcpp::Named("rates") = rates);
    }
};

template <typename Stoichiometry>
SEXP odmSimulate(const Rcpp::List& args) {
    RunSettings run(args);
    OdmProbe<Stoichiometry> solver(toPopulation(args["population"]),
                                   stoichiometryFrom<Stoichiometry>(args["stoichiometry"]),
                                   propensitiesFromList(args["reactions"]), graphFrom(args), run.seed);
    SEXP output = runSolver(solver, run);
    Rcpp::List result(output);
    result["reordering"] = solver.reordering();
    return result;
}

template <typename Stoichiometry>
SEXP directSimulate(const Rcpp::List& args) {
    RunSettings run(args);
    DirectMethod<PopulationVector, Stoichiometry, PropensitySet, DependencyGraph> solver(
        toPopulation(args["population"]), stoichiometryFrom<Stoichiometry>(args["stoichiometry"]),
        propensitiesFromList(args["reactions"]), graphFrom(args), run.seed);
    return runSolver(solver, run);
}

}  // namespace

// ct_exponent(p): group exponent of every value
VEXMORA_TEST_HOOK(ct_exponent) {
    Rcpp::NumericVector p = args["p"];
    Rcpp::IntegerVector out(p.size());
    for (R_xlen_t i = 0; i < p.size(); ++i) out[i] = ConstantTimeGroup::calculateGroupExponent(p[i]);
    return out;
}

// ct_collection(n, build, updates, seed, selections): constructs a
// collection for n reactions, builds it from `build` (unless NULL), applies
// the rows (reaction, old, new) of the matrix `updates` in order, then makes
// `selections` reaction selections with a generator seeded by `seed`.
// Returns the state, the selections and the generator's next raw output.
VEXMORA_TEST_HOOK(ct_collection) {
    ConstantTimeGroupCollection collection(Rcpp::as<std::size_t>(args["n"]));
    SEXP build = args["build"];
    if (!Rf_isNull(build)) collection.build(Rcpp::as<std::vector<double> >(build));
    SEXP updates = args["updates"];
    if (!Rf_isNull(updates)) {
        Rcpp::NumericMatrix u(updates);
        for (int i = 0; i < u.nrow(); ++i)
            collection.update(static_cast<std::size_t>(u(i, 0)), u(i, 1), u(i, 2));
    }
    Random random;
    random.seed(Rcpp::as<unsigned int>(args["seed"]));
    const int selections = Rcpp::as<int>(args["selections"]);
    Rcpp::IntegerVector selected(selections);
    for (int i = 0; i < selections; ++i)
        selected[i] = collection.selectReaction(random);
    Rcpp::List state = groupState(collection);
    state["selected"] = selected;
    state["nextRaw"] = static_cast<double>(random.getEngine()());
    return state;
}

// ct_simulate(population, stoichiometry, reactions, graph, sparse, seed,
// realizations, start, end, times, validate, moments[, anticipate, local,
// random, timed]): runs the constant-time solver; returns every record, or the means
// and variances when moments is TRUE, whether it anticipated selections,
// whether its records were in the local order and, with timed = TRUE, the
// seconds of the run (its construction excluded)
VEXMORA_TEST_HOOK(ct_simulate) {
    if (Rcpp::as<bool>(args["sparse"])) return constantTimeSimulate<SparseStoichiometry>(args);
    return constantTimeSimulate<DenseStoichiometry>(args);
}

// ct_restore(...same model and run arguments...): the groups after
// construction, after the run, and after the restore that starts a realization
VEXMORA_TEST_HOOK(ct_restore) {
    RunSettings run(args);
    ConstantTimeProbe<DenseStoichiometry> solver(toPopulation(args["population"]),
                                                 stoichiometryFrom<DenseStoichiometry>(args["stoichiometry"]),
                                                 propensitiesFromList(args["reactions"]), graphFrom(args), run.seed);
    Rcpp::List built = groupState(solver.liveGroups());
    RecordingCollector output(run.times);
    solver.simulate(run.realizations, run.start, run.end, output, run.validate);
    Rcpp::List after = groupState(solver.liveGroups());
    solver.restore(run.start);
    Rcpp::List restored = groupState(solver.liveGroups());
    return Rcpp::List::create(Rcpp::Named("built") = built, Rcpp::Named("after") = after,
                              Rcpp::Named("restored") = restored);
}

// odm_simulate(...same arguments as ct_simulate...): the optimized direct
// method; the result also holds `reordering`: the sorted records
// (reactionIndex, fireCount), reorderedIndex, and the dependency graph,
// stoichiometry rows and rate constants in the new order
VEXMORA_TEST_HOOK(odm_simulate) {
    if (Rcpp::as<bool>(args["sparse"])) return odmSimulate<SparseStoichiometry>(args);
    return odmSimulate<DenseStoichiometry>(args);
}

// odm_direct(...same arguments...): DirectMethod on the same model, for comparison
VEXMORA_TEST_HOOK(odm_direct) {
    if (Rcpp::as<bool>(args["sparse"])) return directSimulate<SparseStoichiometry>(args);
    return directSimulate<DenseStoichiometry>(args);
}
