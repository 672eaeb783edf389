// Ensemble SSA driver: method choice, dense or sparse stoichiometry, and the
// export wrapper called by R.
#include <Rcpp.h>
#include <omp.h>

#include <string>

#include "host/Console.h"
#include "host/DriverUtilities.h"
#include "host/Interfaces.h"
#include "host/ssaVexmora2Rtemplate.h"
#include "solvers/SSA_ConstantTime.h"
#include "solvers/SSA_Direct.h"
#include "solvers/SSA_ODM.h"

// Picks an SSA variant and a stoichiometry type at run time and maps the pair to one of six
// template instantiations. The exported wrapper converts R's arguments, ssaVexmora2RInterface
// checks them, counts reactions, species and OpenMP workers, and runSsaMethod starts the run with
// the name chosen here. The checks must precede the counting, which indexes the model list.
std::string chooseMethod(int numberOfReactions, int realizations, int threads) {
    if (numberOfReactions > 2000) return "constant";
    // products in 64 bits: reactions x realizations overflows an int
    const long long r = numberOfReactions, n = realizations, t = threads;
    // With 4 workers, 40 realizations give odm and 39 do not; fewer than two reactions never do.
    if (n >= 10 * t && r >= 2) return "odm";
    // Both divisions drop the remainder. For n = 30 and t = 4, r = 2000 gives 2 + 30 = 32 and so
    // constant, while r = 1999 gives 1 + 29 = 30 and so direct.
    if (n < r / 1000 + (r * n) / 2000) return "constant";
    return "direct";
}

namespace {

typedef VEXMORA::CustomPropensitySet<VEXMORA::PopulationVector> PropensitySet;

// Each alias leaves just the stoichiometry open, so that VEXMORA_RUN can write SOLVER<STOICH> for
// all three solvers.
template <typename Stoichiometry>
using DirectSolver = VEXMORA::SSA_Direct<VEXMORA::PopulationVector, Stoichiometry, PropensitySet,
                                         VEXMORA::DependencyGraph>;
template <typename Stoichiometry>
using OdmSolver = VEXMORA::SSA_ODM<VEXMORA::PopulationVector, Stoichiometry, PropensitySet, VEXMORA::DependencyGraph>;
template <typename Stoichiometry>
using ConstantTimeSolver = VEXMORA::SSA_ConstantTime<VEXMORA::PopulationVector, Stoichiometry, PropensitySet,
                                                     VEXMORA::DependencyGraph>;

}  // namespace

void runSsaMethod(const std::string& method, bool sparse, Rcpp::List& model, std::string outputDir, double endTime,
                  int realizations, int intervals, bool keepStats, bool keepTrajectories, bool keepHistograms,
                  int bins, unsigned int seed, int threads) {
    using VEXMORA::DenseStoichiometry;
    using VEXMORA::SparseStoichiometry;
    std::ostream& out = VEXMORA::console();
// Template arguments must be known at compile time, so each branch below names its own pair. The
// macro uses this function's parameters by name; renaming one means changing it here too.
#define VEXMORA_RUN(STOICH, SOLVER)                                                                            \
    ssaVexmora2Rtemplate<STOICH, SOLVER<STOICH> >(model, outputDir, endTime, realizations, intervals, keepStats, \
                                                  keepTrajectories, keepHistograms, bins, seed, threads)
    if (!sparse) {
        if (method == "odm") {
            out << "running odm dense...\n";
            VEXMORA_RUN(DenseStoichiometry, OdmSolver);
        } else if (method == "direct") {
            out << "running direct dense...\n";
            VEXMORA_RUN(DenseStoichiometry, DirectSolver);
        } else {
            // Any name other than odm or direct ends up here, including constant.
            out << "running direct constant dense...\n";
            VEXMORA_RUN(DenseStoichiometry, ConstantTimeSolver);
        }
    } else {
        if (method == "odm") {
            out << "running odm sparse...\n";
            VEXMORA_RUN(SparseStoichiometry, OdmSolver);
        } else if (method == "direct") {
            out << "running direct sparse...\n";
            VEXMORA_RUN(SparseStoichiometry, DirectSolver);
        } else {
            out << "running direct constant sparse...\n";
            VEXMORA_RUN(SparseStoichiometry, ConstantTimeSolver);
        }
    }
#undef VEXMORA_RUN
}

void ssaVexmora2RInterface(Rcpp::List model, std::string outputDir, double endTime, int realizations, int intervals,
                           bool keepStats, bool keepTrajectories, bool keepHistograms, int bins, unsigned int seed,
                           int threads) {
    checkRunSettings("ssaVexmora2RInterface", endTime, realizations, intervals, bins, threads);
    checkModelList(model, "ssaVexmora2RInterface");
    // No newline here: the "running ..." message of runSsaMethod continues this line.
    VEXMORA::console() << "Vexmora2R MESSAGE: determining appropriate method...";
    const int numberOfReactions = static_cast<int>(modelElement(model, 2).size());
    const int numberOfSpecies = static_cast<int>(modelElement(model, 1).size());
    // Zero keeps OpenMP's current thread setting.
    if (threads != 0) omp_set_num_threads(threads);
    // The runtime may grant fewer threads than requested, so the team size is read inside a real
    // parallel region, by one thread, and chooseMethod works with that number.
    int workers = 1;
#pragma omp parallel
    {
#pragma omp single
        workers = omp_get_num_threads();
    }
    const std::string method = chooseMethod(numberOfReactions, realizations, workers);
    // Up to 63 species use the dense stoichiometry, 64 or more the sparse one.
    runSsaMethod(method, numberOfSpecies > 63, model, outputDir, endTime, realizations, intervals, keepStats,
                 keepTrajectories, keepHistograms, bins, seed, threads);
    // Reached only when the run returns normally; an exception skips it.
    VEXMORA::console() << "done!\n";
}

extern "C" SEXP Vexmora2R_ssaVexmora2RInterface(SEXP model, SEXP outputDir, SEXP endTime, SEXP realizations,
                                                SEXP intervals, SEXP keepStats, SEXP keepTrajectories,
                                                SEXP keepHistograms, SEXP bins, SEXP seed, SEXP threads) {
    BEGIN_RCPP
    Rcpp::RNGScope rngScope;
    // Converted inside BEGIN_RCPP, so a C++ exception from a bad argument becomes an R error.
    EnsembleArguments a(model, outputDir, endTime, realizations, intervals, keepStats, keepTrajectories,
                        keepHistograms, bins, seed, threads);
    ssaVexmora2RInterface(a.model, a.outputDir, a.endTime, a.realizations, a.intervals, a.keepStats,
                          a.keepTrajectories, a.keepHistograms, a.bins, a.seed, a.threads);
    END_RCPP
}
