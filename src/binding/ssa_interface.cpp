// Ensemble SSA driver: method choice, dense or sparse stoichiometry, and the
// export wrapper called by R.
#include <Rcpp.h>

#include <string>

#include "binding/Interfaces.h"
#include "binding/ModelReader.h"
#include "binding/RPlatform.h"
#include "vexmora/platform/Console.h"
#include "vexmora/platform/Threads.h"
#include "vexmora/run/Methods.h"
#include "vexmora/run/RunSettings.h"
#include "vexmora/run/SsaEnsemble.h"

// "direct", "odm" or "constant": the entry point's rule (run/Methods.h) by
// the names the entry point gives its methods.
std::string chooseMethod(int numberOfReactions, int realizations, int threads) {
    return vexmora::methodInfo(vexmora::entryPointMethod(numberOfReactions, realizations, threads)).alias;
}

// Announces the method, then reads the model and runs it.
void runSsaMethod(const std::string& method, bool sparse, Rcpp::List& model, const vexmora::RunSettings& settings) {
    using namespace vexmora::binding;
    const vexmora::MethodId id = vexmora::ssaEnsembleMethod(method);
    vexmora::announceSsaMethod(id, sparse);
    vexmora::runSsaEnsemble(id, sparse, readModelDescription(HostModelLists(model, "ssaVexmora2Rtemplate")), settings);
}

void ssaVexmora2RInterface(Rcpp::List model, const vexmora::RunSettings& settings) {
    using namespace vexmora::binding;
    vexmora::checkRunSettings("ssaVexmora2RInterface", settings);
    checkModelList(model, "ssaVexmora2RInterface");
    vexmora::console() << "Vexmora2R MESSAGE: determining appropriate method...";
    const int numberOfReactions = static_cast<int>(modelElement(model, 2).size());
    const int numberOfSpecies = static_cast<int>(modelElement(model, 1).size());
    const int workers = vexmora::teamSizeFor(settings.threads);
    const std::string method = chooseMethod(numberOfReactions, static_cast<int>(settings.realizations), workers);
    runSsaMethod(method, numberOfSpecies > 63, model, settings);
    vexmora::console() << "done!\n";
}

extern "C" SEXP Vexmora2R_ssaVexmora2RInterface(SEXP model, SEXP outputDir, SEXP endTime, SEXP realizations,
                                                SEXP intervals, SEXP keepStats, SEXP keepTrajectories,
                                                SEXP keepHistograms, SEXP bins, SEXP seed, SEXP threads) {
    VEXMORA_BEGIN_CALL
    Rcpp::RNGScope rngScope;
    Rcpp::List hostModel = Rcpp::as<Rcpp::List>(model);
    const vexmora::RunSettings settings = vexmora::binding::ensembleSettings(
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

// The method registry for R: one row per method with its names and traits.
extern "C" SEXP Vexmora2R_methods() {
    VEXMORA_BEGIN_CALL
    const std::vector<vexmora::MethodInfo>& table = vexmora::methodTable();
    const R_xlen_t n = static_cast<R_xlen_t>(table.size());
    Rcpp::CharacterVector name(n), readable(n), alias(n), announcement(n);
    Rcpp::LogicalVector exact(n), leaping(n), presimulates(n), hybrid(n), ensembleChoice(n);
    for (R_xlen_t i = 0; i < n; ++i) {
        const vexmora::MethodInfo& m = table[static_cast<std::size_t>(i)];
        name[i] = m.name;
        readable[i] = m.readable;
        alias[i] = m.alias;
        announcement[i] = m.announcement;
        exact[i] = m.exact;
        leaping[i] = m.leaping;
        presimulates[i] = m.presimulates;
        hybrid[i] = m.hybrid;
        ensembleChoice[i] = m.ensembleChoice;
    }
    return Rcpp::List::create(Rcpp::Named("name") = name, Rcpp::Named("readable") = readable,
                              Rcpp::Named("alias") = alias, Rcpp::Named("announcement") = announcement,
                              Rcpp::Named("exact") = exact, Rcpp::Named("leaping") = leaping,
                              Rcpp::Named("presimulates") = presimulates, Rcpp::Named("hybrid") = hybrid,
                              Rcpp::Named("ensemble_choice") = ensembleChoice);
    VEXMORA_END_CALL
}

// The method "auto" runs for a model of `reactions` reactions and a run of
// `realizations` realizations, by its name.
extern "C" SEXP Vexmora2R_autoMethod(SEXP reactions, SEXP realizations) {
    VEXMORA_BEGIN_CALL
    const double r = Rcpp::as<double>(reactions);
    const double n = Rcpp::as<double>(realizations);
    return Rcpp::wrap(std::string(vexmora::methodInfo(vexmora::autoMethod(static_cast<std::size_t>(r), n)).name));
    VEXMORA_END_CALL
}
