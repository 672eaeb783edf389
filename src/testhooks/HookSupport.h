// Helpers shared by the test hooks: build compiled model products directly
// from R values (so solvers can be tested without the model classes), and a
// collector that keeps every record a solver makes.
#ifndef VEXMORA_TESTHOOKS_HOOKSUPPORT_H
#define VEXMORA_TESTHOOKS_HOOKSUPPORT_H

#include <Rcpp.h>

#include <algorithm>
#include <vector>

#include "vexmora/model/CustomPropensity.h"
#include "vexmora/model/ModelTypes.h"

namespace vexmora {
namespace testing {

typedef CustomPropensitySet<PopulationVector> PropensitySet;

inline PopulationVector toPopulation(const Rcpp::NumericVector& x) {
    PopulationVector p(x.size());
    for (R_xlen_t i = 0; i < x.size(); ++i) p[i] = x[i];
    return p;
}

inline Rcpp::NumericVector fromPopulation(const PopulationVector& p) {
    Rcpp::NumericVector x(p.size());
    for (std::size_t i = 0; i < p.size(); ++i) x[i] = p[i];
    return x;
}

// stoichiometry given as an R matrix, reactions x species
inline DenseStoichiometry denseFromMatrix(const Rcpp::NumericMatrix& m) {
    DenseStoichiometry rows(m.nrow(), ublas::vector<double>(m.ncol()));
    for (int j = 0; j < m.nrow(); ++j)
        for (int s = 0; s < m.ncol(); ++s) rows[j][s] = m(j, s);
    return rows;
}

// sparse rows: an entry for every non-zero element, and for every species
// listed in `named` (reactions x species logical matrix), e.g. a catalyst's 0
inline SparseStoichiometry sparseFromMatrix(const Rcpp::NumericMatrix& m) {
    SparseStoichiometry rows(m.nrow(), ublas::mapped_vector<double>(m.ncol()));
    for (int j = 0; j < m.nrow(); ++j)
        for (int s = 0; s < m.ncol(); ++s)
            if (m(j, s) != 0.0) rows[j].insert_element(s, m(j, s));
    return rows;
}

inline MatrixStoichiometry compressedFromMatrix(const Rcpp::NumericMatrix& m) {
    MatrixStoichiometry matrix(m.nrow(), m.ncol());
    for (int j = 0; j < m.nrow(); ++j)
        for (int s = 0; s < m.ncol(); ++s)
            if (m(j, s) != 0.0) matrix.insert_element(j, s, m(j, s));
    return matrix;
}

// reactions: list of list(k = rate, reactants = 0-based species indices, one
// per molecule, 0 to 3 of them)
inline PropensitySet propensitiesFromList(const Rcpp::List& reactions) {
    PropensitySet set;
    for (R_xlen_t j = 0; j < reactions.size(); ++j) {
        Rcpp::List r = reactions[j];
        double k = Rcpp::as<double>(r["k"]);
        std::vector<int> idx = Rcpp::as<std::vector<int> >(r["reactants"]);
        switch (idx.size()) {
            case 0: set.pushConstantPropensity(k); break;
            case 1: set.pushSimplePropensity(k, idx[0]); break;
            case 2: set.pushSimplePropensity(k, idx[0], idx[1]); break;
            case 3: set.pushSimplePropensity(k, idx[0], idx[1], idx[2]); break;
            default: Rcpp::stop("at most three reactant molecules");
        }
    }
    return set;
}

// Dependency graph by the model's rule: after reaction j fires, recompute
// every reaction that has as reactant a species j changes or a species that
// is itself a reactant of j.
inline DependencyGraph dependencyFromList(const Rcpp::NumericMatrix& m, const Rcpp::List& reactions) {
    const int R = m.nrow(), S = m.ncol();
    std::vector<std::vector<bool> > consumes(R, std::vector<bool>(S, false));
    for (int j = 0; j < R; ++j) {
        Rcpp::List r = reactions[j];
        std::vector<int> idx = Rcpp::as<std::vector<int> >(r["reactants"]);
        for (int s : idx) consumes[j][s] = true;
    }
    DependencyGraph graph(R);
    for (int j = 0; j < R; ++j) {
        for (int k = 0; k < R; ++k) {
            bool depends = false;
            for (int s = 0; s < S && !depends; ++s)
                if (consumes[k][s] && (m(j, s) != 0.0 || consumes[j][s])) depends = true;
            if (depends) graph[j].push_back(k);
        }
    }
    return graph;
}

inline Rcpp::List fromDependencyGraph(const DependencyGraph& graph) {
    Rcpp::List out(graph.size());
    for (std::size_t j = 0; j < graph.size(); ++j) {
        Rcpp::IntegerVector v(graph[j].size());
        for (std::size_t i = 0; i < graph[j].size(); ++i) v[i] = static_cast<int>(graph[j][i]);
        out[j] = v;
    }
    return out;
}

// A collector with the interface solvers use; keeps every record.
class RecordingCollector {
public:
    explicit RecordingCollector(std::vector<double> times) : outputTimes(times), initializeCalls(0) {}

    bool initialize(std::size_t, double, double, PopulationVector&) {
        ++initializeCalls;
        return true;
    }
    std::vector<double> getOutputTimes() { return outputTimes; }
    void record(std::size_t realization, std::size_t interval, PopulationVector state) {
        realizations.push_back(static_cast<int>(realization));
        intervals.push_back(static_cast<int>(interval));
        states.push_back(state);
    }

    // list(realization, interval, state = matrix with one row per record)
    Rcpp::List toList() const {
        std::size_t width = states.empty() ? 0 : states[0].size();
        Rcpp::NumericMatrix m(static_cast<int>(states.size()), static_cast<int>(width));
        for (std::size_t r = 0; r < states.size(); ++r)
            for (std::size_t s = 0; s < width; ++s) m(r, s) = states[r][s];
        return Rcpp::List::create(Rcpp::Named("realization") = realizations, Rcpp::Named("interval") = intervals,
                                  Rcpp::Named("state") = m, Rcpp::Named("initializeCalls") = initializeCalls);
    }

    std::vector<double> outputTimes;
    std::vector<int> realizations;
    std::vector<int> intervals;
    std::vector<PopulationVector> states;
    int initializeCalls;
};

}  // namespace testing
}  // namespace vexmora

#endif
