// Test hooks for the direct method and its matrix-stoichiometry variant.
//
// Models are given directly as compiled products: `pop` (initial population),
// `stoich` (reactions x species matrix), `reactions` (list of list(k,
// reactants)) and optionally `named` (reactions x species logical matrix:
// species a reaction names without net change, stored as explicit zeros in the
// sparse and matrix forms).  `kind` is "dense", "sparse" or "matrix".
#include "vexmora/platform/Console.h"
#include "testhooks/TestHooks.h"
#include "vexmora/solvers/DirectMethod.h"
#include "vexmora/solvers/MatrixDirectMethod.h"
#include "testhooks/HookSupport.h"

#include <limits>
#include <string>

using namespace vexmora;
using namespace vexmora::testing;

namespace {

typedef DirectMethod<PopulationVector, DenseStoichiometry, PropensitySet, DependencyGraph> DenseDirect;
typedef DirectMethod<PopulationVector, SparseStoichiometry, PropensitySet, DependencyGraph> SparseDirect;
typedef MatrixDirectMethod<PopulationVector, MatrixStoichiometry, PropensitySet, DependencyGraph>
    MatrixDirect;

// Opens the protected state to the hooks.
template <typename Solver>
class Probe : public Solver {
public:
    using Solver::Solver;
    std::size_t& numberOfSpeciesField() { return this->numberOfSpecies; }
    std::size_t& numberOfReactionsField() { return this->numberOfReactions; }
    std::size_t stepsSinceRecalculationField() const { return this->stepsSinceRecalculation; }
    double propensitySumField() const { return this->propensitySum; }
    PopulationVector& population() { return this->currentPopulation; }
    double& time() { return this->currentTime; }
};

Rcpp::LogicalMatrix namedMatrix(const Rcpp::List& args, const Rcpp::NumericMatrix& m) {
    if (args.containsElementNamed("named")) return Rcpp::LogicalMatrix(args["named"]);
    return Rcpp::LogicalMatrix(m.nrow(), m.ncol());
}

SparseStoichiometry sparseRows(const Rcpp::NumericMatrix& m, const Rcpp::LogicalMatrix& named) {
    SparseStoichiometry rows(m.nrow(), ublas::mapped_vector<double>(m.ncol()));
    for (int j = 0; j < m.nrow(); ++j)
        for (int s = 0; s < m.ncol(); ++s)
            if (m(j, s) != 0.0 || named(j, s)) rows[j].insert_element(s, m(j, s));
    return rows;
}

MatrixStoichiometry matrixRows(const Rcpp::NumericMatrix& m, const Rcpp::LogicalMatrix& named) {
    MatrixStoichiometry matrix(m.nrow(), m.ncol());
    for (int j = 0; j < m.nrow(); ++j)
        for (int s = 0; s < m.ncol(); ++s)
            if (m(j, s) != 0.0 || named(j, s)) matrix.insert_element(j, s, m(j, s));
    return matrix;
}

struct products {
    PopulationVector population;
    Rcpp::NumericMatrix matrix;
    Rcpp::LogicalMatrix named;
    PropensitySet propensities;
    DependencyGraph graph;
};

products readProducts(const Rcpp::List& args) {
    products p;
    p.population = toPopulation(Rcpp::NumericVector(args["pop"]));
    p.matrix = Rcpp::NumericMatrix(args["stoich"]);
    p.named = namedMatrix(args, p.matrix);
    Rcpp::List reactions = args["reactions"];
    p.propensities = propensitiesFromList(reactions);
    // validate() does not look at the graph; a mismatched reaction list gets
    // an empty one
    if (reactions.size() == p.matrix.nrow()) p.graph = dependencyFromList(p.matrix, reactions);
    else p.graph = DependencyGraph(p.matrix.nrow());
    return p;
}

std::string kindOf(const Rcpp::List& args) { return Rcpp::as<std::string>(args["kind"]); }

template <typename Solver>
Rcpp::List validateWith(Solver& solver, const Rcpp::List& args) {
    std::string tamper = args.containsElementNamed("tamper") ? Rcpp::as<std::string>(args["tamper"]) : "";
    if (tamper == "species") ++solver.numberOfSpeciesField();
    if (tamper == "reactions") ++solver.numberOfReactionsField();
    bool ok = solver.validate(Rcpp::as<double>(args["start"]), Rcpp::as<double>(args["end"]));
    return Rcpp::List::create(Rcpp::Named("ok") = ok);
}

// Exact steps without a collector: per realization initialize(start), then up
// to `steps` times draw the waiting time, select and fire.  Returns one row
// per step: realization, event time, selected reaction, stepsSinceRecalculation
// right after the selection, propensitySum after firing, and the population.
template <typename Solver, typename Fire>
Rcpp::List runSteps(Solver& solver, const Rcpp::List& args, Fire fire) {
    const double start = Rcpp::as<double>(args["start"]);
    const int steps = Rcpp::as<int>(args["steps"]);
    const int realizations = args.containsElementNamed("realizations") ? Rcpp::as<int>(args["realizations"]) : 1;
    std::vector<int> realization, reaction;
    std::vector<double> time, stepsAfterSelection, sums;
    std::vector<PopulationVector> states;
    for (int r = 0; r < realizations; ++r) {
        solver.initialize(start);
        double t = start;
        for (int i = 0; i < steps; ++i) {
            t += solver.selectStepSize();
            if (t == std::numeric_limits<double>::infinity()) break;
            const int j = solver.selectReaction();
            stepsAfterSelection.push_back(static_cast<double>(solver.stepsSinceRecalculationField()));
            if (j != -1) fire(solver, j);
            realization.push_back(r);
            time.push_back(t);
            reaction.push_back(j);
            sums.push_back(solver.propensitySumField());
            states.push_back(solver.population());
        }
    }
    const std::size_t width = solver.population().size();
    Rcpp::NumericMatrix m(static_cast<int>(states.size()), static_cast<int>(width));
    for (std::size_t i = 0; i < states.size(); ++i)
        for (std::size_t s = 0; s < width; ++s) m(i, s) = states[i][s];
    return Rcpp::List::create(Rcpp::Named("realization") = realization, Rcpp::Named("time") = time,
                              Rcpp::Named("reaction") = reaction,
                              Rcpp::Named("stepsAfterSelection") = stepsAfterSelection,
                              Rcpp::Named("propensitySum") = sums, Rcpp::Named("state") = m);
}

template <typename Solver>
Rcpp::List simulateWith(Solver& solver, const Rcpp::List& args) {
    RecordingCollector collector(Rcpp::as<std::vector<double> >(args["times"]));
    solver.simulate(static_cast<std::size_t>(Rcpp::as<double>(args["realizations"])),
                    Rcpp::as<double>(args["start"]), Rcpp::as<double>(args["end"]), collector,
                    Rcpp::as<bool>(args["validate"]));
    return collector.toList();
}

int seedOf(const Rcpp::List& args) {
    // seeds are given as doubles in [0, 2^32) and passed on as the int the
    // solvers take (the same 32 bits)
    const double seed = Rcpp::as<double>(args["seed"]);
    return static_cast<int>(static_cast<unsigned int>(seed));
}

}  // namespace

// direct_validate(kind, pop, stoich, reactions, start, end, tamper = "" |
// "species" | "reactions"): validate() after optionally corrupting a count
VEXMORA_TEST_HOOK(direct_validate) {
    products p = readProducts(args);
    const std::string kind = kindOf(args);
    if (kind == "dense") {
        Probe<DenseDirect> solver(p.population, denseFromMatrix(p.matrix), p.propensities, p.graph, 1);
        return validateWith(solver, args);
    }
    if (kind == "sparse") {
        Probe<SparseDirect> solver(p.population, sparseRows(p.matrix, p.named), p.propensities, p.graph, 1);
        return validateWith(solver, args);
    }
    Probe<MatrixDirect> solver(p.population, matrixRows(p.matrix, p.named), p.propensities, p.graph, 1);
    return validateWith(solver, args);
}

// direct_simulate(kind, pop, stoich, reactions, seed, realizations, start,
// end, times, validate): SSA_Direct::simulate into a recording collector
VEXMORA_TEST_HOOK(direct_simulate) {
    products p = readProducts(args);
    if (kindOf(args) == "dense") {
        DenseDirect solver(p.population, denseFromMatrix(p.matrix), p.propensities, p.graph, seedOf(args));
        return simulateWith(solver, args);
    }
    SparseDirect solver(p.population, sparseRows(p.matrix, p.named), p.propensities, p.graph, seedOf(args));
    return simulateWith(solver, args);
}

// direct_single(kind, pop, stoich, reactions, seed, start, end, validate):
// simulateSingle; returns the times and a matrix of states
VEXMORA_TEST_HOOK(direct_single) {
    products p = readProducts(args);
    const double start = Rcpp::as<double>(args["start"]);
    const double end = Rcpp::as<double>(args["end"]);
    const bool validate = Rcpp::as<bool>(args["validate"]);
    DenseDirect::TrajectoryType trajectory;
    if (kindOf(args) == "dense") {
        DenseDirect solver(p.population, denseFromMatrix(p.matrix), p.propensities, p.graph, seedOf(args));
        solver.simulateSingle(start, end, trajectory, validate);
    } else {
        SparseDirect solver(p.population, sparseRows(p.matrix, p.named), p.propensities, p.graph, seedOf(args));
        solver.simulateSingle(start, end, trajectory, validate);
    }
    Rcpp::NumericVector times(trajectory.size());
    const std::size_t width = p.population.size();
    Rcpp::NumericMatrix states(static_cast<int>(trajectory.size()), static_cast<int>(width));
    for (std::size_t i = 0; i < trajectory.size(); ++i) {
        times[i] = trajectory[i].first;
        for (std::size_t s = 0; s < width; ++s) states(i, s) = trajectory[i].second[s];
    }
    return Rcpp::List::create(Rcpp::Named("time") = times, Rcpp::Named("state") = states);
}

// direct_steps(kind, pop, stoich, reactions, seed, start, steps,
// realizations = 1): exact steps driven from here (see runSteps)
VEXMORA_TEST_HOOK(direct_steps) {
    products p = readProducts(args);
    const std::string kind = kindOf(args);
    if (kind == "dense") {
        Probe<DenseDirect> solver(p.population, denseFromMatrix(p.matrix), p.propensities, p.graph, seedOf(args));
        return runSteps(solver, args, [](Probe<DenseDirect>& s, int j) { s.fireReaction(j); });
    }
    if (kind == "sparse") {
        Probe<SparseDirect> solver(p.population, sparseRows(p.matrix, p.named), p.propensities, p.graph,
                                   seedOf(args));
        return runSteps(solver, args, [](Probe<SparseDirect>& s, int j) { s.fireReaction(j); });
    }
    Probe<MatrixDirect> solver(p.population, matrixRows(p.matrix, p.named), p.propensities, p.graph, seedOf(args));
    return runSteps(solver, args, [](Probe<MatrixDirect>& s, int j) { s.fireReaction(j); });
}
