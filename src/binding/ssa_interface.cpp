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

// Announces the method, then reads the model and runs it.
template <typename Stoichiometry>
void runWithStoichiometry(const std::string& method, const char* form, Rcpp::List& model,
                          const vexmora::EnsembleSettings& settings) {
    using vexmora::binding::HostModelLists;
    using vexmora::binding::readModelDescription;
    std::ostream& out = vexmora::console();
    if (method == "odm") {
        out << "running odm " << form << "...\n";
        vexmora::runSsaEnsemble<Stoichiometry, OdmSolver<Stoichiometry> >(
            readModelDescription(HostModelLists(model, "ssaVexmora2Rtemplate")), settings);
    } else if (method == "direct") {
        out << "running direct " << form << "...\n";
        vexmora::runSsaEnsemble<Stoichiometry, DirectSolver<Stoichiometry> >(
            readModelDescription(HostModelLists(model, "ssaVexmora2Rtemplate")), settings);
    } else {
        out << "running direct constant " << form << "...\n";
        vexmora::runSsaEnsemble<Stoichiometry, ConstantTimeSolver<Stoichiometry> >(
            readModelDescription(HostModelLists(model, "ssaVexmora2Rtemplate")), settings);
    }
}

void runSsaMethod(const std::string& method, bool sparse, Rcpp::List& model,
                  const vexmora::EnsembleSettings& settings) {
    if (sparse) runWithStoichiometry<vexmora::SparseStoichiometry>(method, "sparse", model, settings);
    else runWithStoichiometry<vexmora::DenseStoichiometry>(method, "dense", model, settings);
}

void ssaVexmora2RInterface(Rcpp::List model, const vexmora::EnsembleSettings& settings) {
    using namespace vexmora::binding;
    vexmora::checkRunSettings("ssaVexmora2RInterface", settings);
    checkModelList(model, "ssaVexmora2RInterface");
    vexmora::console() << "Vexmora2R MESSAGE: determining appropriate method...";
    const int numberOfReactions = static_cast<int>(modelElement(model, 2).size());
    const int numberOfSpecies = static_cast<int>(modelElement(model, 1).size());
    const int workers = vexmora::teamSizeFor(settings.threads);
    const std::string method = chooseMethod(numberOfReactions, settings.realizations, workers);
    runSsaMethod(method, numberOfSpecies > 63, model, settings);
    vexmora::console() << "done!\n";
}

extern "C" SEXP Vexmora2R_ssaVexmora2RInterface(SEXP model, SEXP outputDir, SEXP endTime, SEXP realizations,
                                                SEXP intervals, SEXP keepStats, SEXP keepTrajectories,
                                                SEXP keepHistograms, SEXP bins, SEXP seed, SEXP threads) {
    VEXMORA_BEGIN_CALL
    Rcpp::RNGScope rngScope;
    Rcpp::List hostModel = Rcpp::as<Rcpp::List>(model);
    const vexmora::EnsembleSettings settings = vexmora::binding::ensembleSettings(
        outputDir, endTime, realizations, intervals, keepStats, keepTrajectories, keepHistograms, bins, seed, threads,
        "ssaVexmora2RInterface");
    ssaVexmora2RInterface(hostModel, settings);
    VEXMORA_END_CALL
}

// The number of threads a run with this `threads` request uses.
extern "C" SEXP Vexmora2R_teamSize(SEXP threads) {
    VEXMORA_BEGIN_CALL
    const int request = Rcpp::as<int>(threads);
    if (request < 0 || request > vexmora::maximumThreads) Rcpp::stop("threads must be between 0 and 1024");
    return Rcpp::wrap(vexmora::teamSizeFor(request));
    VEXMORA_END_CALL
}

// The processors this process may use (affinity and CPU quota), which the
// R run functions' default thread count is taken from.
extern "C" SEXP Vexmora2R_usableProcessors() {
    VEXMORA_BEGIN_CALL
    return Rcpp::wrap(vexmora::usableProcessors());
    VEXMORA_END_CALL
}
