// The constant-time solver alone on lattice diffusion (a ring of R / 2
// compartments, X_i -> X_(i+1) and X_i -> X_(i-1) at rate 1, 10 molecules a
// site), compiled without R: for timing the event loop without the R
// process around it, and for cachegrind.
//   g++ -std=gnu++17 -O2 -g -I inst/include -I <BH>/include \
//       bench/constant-time-driver.cpp -o build/ct-driver
//   build/ct-driver <reactions> <events> [mt|stream] [long]
// mt is the entry points' generator (MT19937), stream the R run functions'
// (xoshiro256++).  It runs a realization of a tenth of `events` expected
// events and one of that many more, and prints the difference per event:
// the cost of events far from the uniform start, construction cancelled.
// With `long` only the long realization runs; under cachegrind the counts
// per event are those of a run with events = 10^6 minus those of a run
// with 10^5, over 0.99 x 10^6 events.  The checksums on stderr (weighted sums
// of the final states) are the same for every build that keeps the draws.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vexmora/model/CustomPropensity.h"
#include "vexmora/model/ModelTypes.h"
#include "vexmora/random/Random.h"
#include "vexmora/random/StreamRandom.h"
#include "vexmora/solvers/ConstantTimeMethod.h"

using namespace vexmora;

struct NoOutput {
    std::vector<double> times;
    double checksum = 0.0;
    bool initialize(std::size_t, double, double, PopulationVector&) { return true; }
    std::vector<double> getOutputTimes() { return times; }
    void record(std::size_t, std::size_t, const PopulationVector& state) {
        for (std::size_t s = 0; s < state.size(); ++s) checksum += state[s] * static_cast<double>(s + 1);
    }
};

template <typename RandomType>
double run(std::size_t reactions, double events, bool onlyLong) {
    const std::size_t sites = reactions / 2;
    PopulationVector population(sites);
    for (std::size_t s = 0; s < sites; ++s) population[s] = 10.0;
    SparseStoichiometry rows(reactions, ublas::mapped_vector<double>(sites));
    CustomPropensitySet<PopulationVector> set;
    DependencyGraph graph(reactions);
    for (std::size_t j = 0; j < reactions; ++j) {
        const std::size_t s = j % sites;
        const std::size_t d = j < sites ? (s + 1) % sites : (s + sites - 1) % sites;
        rows[j].insert_element(s, -1.0);
        rows[j].insert_element(d, 1.0);
        set.pushSimplePropensity(1.0, static_cast<int>(s));
        std::vector<std::size_t> g = {s, s + sites, d, d + sites};
        std::sort(g.begin(), g.end());
        graph[j] = g;
    }
    const double rate = 10.0 * static_cast<double>(reactions);
    ConstantTimeMethod<PopulationVector, SparseStoichiometry, CustomPropensitySet<PopulationVector>, DependencyGraph,
                       RandomType>
        solver(population, rows, set, graph, 5);
    // a short run (a tenth of the events) and a long one (that plus the
    // events): their difference is the events far from the uniform start
    const double shortEnd = 0.1 * events / rate, longEnd = shortEnd + events / rate;
    double ns[2] = {0.0, 0.0};
    for (int r = 0; r < 2; ++r) {
        if (onlyLong && r == 0) continue;
        NoOutput out;
        const double end = r == 0 ? shortEnd : longEnd;
        out.times = {end};
        const auto t0 = std::chrono::steady_clock::now();
        solver.simulate(1, 0.0, end, out, true);
        const auto t1 = std::chrono::steady_clock::now();
        ns[r] = std::chrono::duration<double, std::nano>(t1 - t0).count();
        std::fprintf(stderr, "checksum %.17g\n", out.checksum);
    }
    return (ns[1] - ns[0]) / (events > 0 ? events : 1.0);
}

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: ct-driver reactions events [mt|stream]\n");
        return 2;
    }
    const std::size_t reactions = std::strtoul(argv[1], nullptr, 10);
    const double events = std::atof(argv[2]);
    const bool stream = argc > 3 && std::strcmp(argv[3], "stream") == 0;
    // "long" runs only the long realization (for cachegrind: subtract a run
    // of a tenth of the events)
    const bool onlyLong = argc > 4 && std::strcmp(argv[4], "long") == 0;
    const double ns = stream ? run<StreamRandom>(reactions, events, onlyLong) : run<Random>(reactions, events, onlyLong);
    std::printf("%zu reactions: %.1f ns per event\n", reactions, ns);
    return 0;
}
