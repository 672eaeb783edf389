// A minimal hand-written Gillespie direct method, the baseline of the
// per-event benchmarks: mass-action propensities of order 0 to 3, a running
// total, a linear search, and after each event only the propensities of the
// reactions whose reactants changed are recomputed (the total is recomputed
// from scratch every 100 000 events against drift).  Returns the events per
// realization and the seconds spent in the event loops.
#include <Rcpp.h>

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

// [[Rcpp::plugins(cpp17)]]

namespace {

// Unused reactant slots stay at -1, and they fill in the order a, b, c, so the first negative slot
// tells propensity() the order of the reaction.
struct Reaction {
    double k;
    int a = -1, b = -1, c = -1;  // reactant molecules (species indices, repeated for 2A, 3A)
    std::vector<std::pair<int, double>> change;
    std::vector<int> dependents;
};

// Counts distinct combinations of reactant molecules. For 2A with k = 2 and x = 10 the result is
// 0.5 * 2 * 10 * 9 = 90, and with one molecule left the factor x - 1 makes it 0.
double propensity(const Reaction& r, const std::vector<double>& x) {
    if (r.a < 0) return r.k;
    if (r.b < 0) return r.k * x[r.a];
    if (r.c < 0) return r.a == r.b ? 0.5 * r.k * x[r.a] * (x[r.a] - 1) : r.k * x[r.a] * x[r.b];
    if (r.a == r.b && r.b == r.c) return r.k / 6 * x[r.a] * (x[r.a] - 1) * (x[r.a] - 2);
    if (r.a == r.b) return 0.5 * r.k * x[r.a] * (x[r.a] - 1) * x[r.c];
    if (r.b == r.c) return 0.5 * r.k * x[r.b] * (x[r.b] - 1) * x[r.a];
    if (r.a == r.c) return 0.5 * r.k * x[r.a] * (x[r.a] - 1) * x[r.b];
    return r.k * x[r.a] * x[r.b] * x[r.c];
}

}  // namespace

// [[Rcpp::export]]
Rcpp::List reference_direct(Rcpp::NumericVector x0, Rcpp::NumericMatrix reactants, Rcpp::NumericMatrix nu,
                            Rcpp::NumericVector k, double endTime, int realizations, int seed) {
    const int S = x0.size(), R = k.size();
    std::vector<Reaction> reactions(R);
    std::vector<std::vector<int>> consumers(S);
    for (int j = 0; j < R; ++j) {
        Reaction& r = reactions[j];
        r.k = k[j];
        std::vector<int> molecules;
        for (int s = 0; s < S; ++s) {
            for (int q = 0; q < static_cast<int>(reactants(s, j)); ++q) molecules.push_back(s);
            // A reaction is listed once per species it consumes, even for 2A, where the loop above
            // pushes the species twice.
            if (reactants(s, j) > 0) consumers[s].push_back(j);
            // A species whose net change is zero, such as a catalyst, gets no entry and so
            // triggers no recomputation.
            if (nu(s, j) != 0) r.change.push_back(std::make_pair(s, nu(s, j)));
        }
        if (molecules.size() > 3) Rcpp::stop("reaction of order above 3");
        if (molecules.size() > 0) r.a = molecules[0];
        if (molecules.size() > 1) r.b = molecules[1];
        if (molecules.size() > 2) r.c = molecules[2];
    }
    for (int j = 0; j < R; ++j) {
        // Marks reactions already listed, so one that consumes two of the changed species is
        // recomputed once per event.
        std::vector<char> seen(R, 0);
        for (const auto& c : reactions[j].change)
            for (int d : consumers[c.first])
                if (!seen[d]) {
                    seen[d] = 1;
                    reactions[j].dependents.push_back(d);
                }
    }

    // Seeded once, so later realizations continue the same random sequence.
    std::mt19937 engine(static_cast<unsigned int>(seed));
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::vector<double> x(S), a(R);
    Rcpp::NumericVector events(realizations);
    const auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < realizations; ++n) {
        for (int s = 0; s < S; ++s) x[s] = x0[s];
        double total = 0;
        for (int j = 0; j < R; ++j) total += (a[j] = propensity(reactions[j], x));
        double t = 0;
        long long fired = 0;
        for (;;) {
            // With no propensity left nothing can fire, and the division below would be by zero.
            if (total <= 0) break;
            // The draw lies in [0, 1), so 1 - u keeps the logarithm's argument above zero.
            t += -std::log(1.0 - uniform(engine)) / total;
            if (t >= endTime) break;
            double target = uniform(engine) * total, cumulative = 0;
            int j = 0;
            // With a = {2, 3, 5} and target 4, the sums 2 and 5 select j = 1. Stopping at R - 1
            // leaves the last reaction as the choice if rounding keeps the sum below the target.
            for (; j < R - 1; ++j) {
                cumulative += a[j];
                if (cumulative > target) break;
            }
            for (const auto& c : reactions[j].change) x[c.first] += c.second;
            for (int d : reactions[j].dependents) {
                const double updated = propensity(reactions[d], x);
                // Needs the old a[d], so it must come before the overwrite.
                total += updated - a[d];
                a[d] = updated;
            }
            if (++fired % 100000 == 0) {
                total = 0;
                for (int i = 0; i < R; ++i) total += a[i];
            }
        }
        events[n] = static_cast<double>(fired);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return Rcpp::List::create(Rcpp::Named("events") = events, Rcpp::Named("seconds") = seconds);
}
