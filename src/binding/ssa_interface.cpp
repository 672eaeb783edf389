// Ensemble SSA driver: method choice, dense or sparse stoichiometry, and the
// export wrapper called by R.
#include <Rcpp.h>

#include <string>

#include "binding/Interfaces.h"
#include "binding/ModelReader.h"
#include "binding/RPlatform.h"
#include "vexmora/platform/Console.h"
#include "vexmora/platform/Threads.h"
#include "vexmora/run/RunSettings.h"
#include "vexmora/run/SsaEnsemble.h"
#include "vexmora/solvers/ConstantTimeMethod.h"
#include "vexmora/solvers/DirectMethod.h"
#include "vexmora/solvers/OptimizedDirectMethod.h"

std::string chooseMethod(int numberOfReactions, int realizations, int threads) {
    if (numberOfReactions > 2000) return "constant";
    // products in 64 bits: reactions x realizations overflows an int
    const long long r = numberOfReactions, n = realizations, t = threads;
    if (n >= 10 * t && r >= 2) return "odm";
    if (n < r / 1000 + (r * n) / 2000) return "constant";
    return "direct";
}

namespace {

typedef vexmora::CustomPropensitySet<vexmora::PopulationVector> PropensitySet;

template <typename Stoichiometry>
using DirectSolver = vexmora::DirectMethod<vexmora::PopulationVector, Stoichiometry, PropensitySet,
                                         vexmora::DependencyGraph>;
template <typename Stoichiometry>
using OdmSolver = vexmora::OptimizedDirectMethod<vexmora::PopulationVector, Stoichiometry, PropensitySet, vexmora::DependencyGraph>;
template <typename Stoichiometry>
using ConstantTimeSolver = vexmora::ConstantTimeMethod<vexmora::PopulationVector, Stoichiometry, PropensitySet,
                                                     vexmora::DependencyGraph>;

}  // namespace

void runSsaMethod(const std::string& method, bool sparse, Rcpp::List& model, std::string outputDir, double endTime,
                  int realizations, int intervals, bool keepStats, bool keepTrajectories, bool keepHistograms,
                  int bins, unsigned int seed, int threads) {
    using vexmora::DenseStoichiometry;
    using vexmora::SparseStoichiometry;
    std::ostream& out = vexmora::console();
#define VEXMORA_RUN(STOICH, SOLVER)                                                                         \
    vexmora::runSsaEnsemble<STOICH, SOLVER<STOICH> >(                                                       \
        vexmora::binding::readModelDescription(vexmora::binding::HostModelLists(model, "ssaVexmora2Rtemplate")), \
        outputDir, endTime, realizations, intervals, keepStats, keepTrajectories, keepHistograms, bins, seed, threads)
    if (!sparse) {
        if (method == "odm") {
            out << "running odm dense...\n";
            VEXMORA_RUN(DenseStoichiometry, OdmSolver);
        } else if (method == "direct") {
            out << "running direct dense...\n";
            VEXMORA_RUN(DenseStoichiometry, DirectSolver);
        } else {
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
    using namespace vexmora::binding;
    vexmora::checkRunSettings("ssaVexmora2RInterface", endTime, realizations, intervals, bins, threads);
    checkModelList(model, "ssaVexmora2RInterface");
    vexmora::console() << "Vexmora2R MESSAGE: determining appropriate method...";
    const int numberOfReactions = static_cast<int>(modelElement(model, 2).size());
    const int numberOfSpecies = static_cast<int>(modelElement(model, 1).size());
    if (threads != 0) vexmora::setDefaultTeamSize(threads);
    int workers = 1;
#pragma omp parallel
    {
#pragma omp single
        workers = vexmora::teamSize();
    }
    const std::string method = chooseMethod(numberOfReactions, realizations, workers);
    runSsaMethod(method, numberOfSpecies > 63, model, outputDir, endTime, realizations, intervals, keepStats,
                 keepTrajectories, keepHistograms, bins, seed, threads);
    vexmora::console() << "done!\n";
}

extern "C" SEXP Vexmora2R_ssaVexmora2RInterface(SEXP model, SEXP outputDir, SEXP endTime, SEXP realizations,
                                                SEXP intervals, SEXP keepStats, SEXP keepTrajectories,
                                                SEXP keepHistograms, SEXP bins, SEXP seed, SEXP threads) {
    VEXMORA_BEGIN_CALL
    Rcpp::RNGScope rngScope;
    vexmora::binding::EnsembleArguments a(model, outputDir, endTime, realizations, intervals, keepStats, keepTrajectories,
                        keepHistograms, bins, seed, threads);
    ssaVexmora2RInterface(a.model, a.outputDir, a.endTime, a.realizations, a.intervals, a.keepStats,
                          a.keepTrajectories, a.keepHistograms, a.bins, a.seed, a.threads);
    VEXMORA_END_CALL
}
