// Tau-leaping ensemble driver and its export wrapper.
#include <Rcpp.h>

#include <string>

#include "binding/Interfaces.h"
#include "binding/ModelReader.h"
#include "binding/RPlatform.h"
#include "vexmora/platform/Console.h"
#include "vexmora/run/EnsembleRun.h"
#include "vexmora/run/RunSettings.h"
#include "vexmora/run/SsaEnsemble.h"
#include "vexmora/model/CustomPropensity.h"
#include "vexmora/model/MassActionModelMatrixStoichiometry.h"
#include "vexmora/model/ModelTypes.h"
#include "vexmora/solvers/TauLeapingExplicitAdaptive.h"

void tauLeapingVexmora2RInterface(Rcpp::List model, std::string outputDir, double endTime, int realizations,
                                  int intervals, bool keepStats, bool keepTrajectories, bool keepHistograms, int bins,
                                  unsigned int seed, int threads, double epsilon, int threshold) {
    using namespace vexmora;
    using namespace vexmora::binding;
    typedef CustomPropensitySet<PopulationVector> PropensitySet;
    typedef MassActionModelMatrixStoichiometry<PopulationVector, MatrixStoichiometry, PropensitySet, DependencyGraph>
        ModelType;
    typedef TauLeapingExplicitAdaptive<PopulationVector, MatrixStoichiometry, PropensitySet, DependencyGraph>
        SolverType;

    checkRunSettings("tauLeapingVexmora2RInterface", endTime, realizations, intervals, bins, threads);
    const ModelDescription description =
        readModelDescription(HostModelLists(model, "tauLeapingVexmora2RInterface"));
    const ModelType massActionModel(description);

    EnsembleRun run(outputDir, endTime, realizations, intervals, keepStats, keepTrajectories, keepHistograms, bins,
                    seed);
    console() << "Vexmora2R MESSAGE: running tau-leaping...\n";
    const std::vector<std::string> labels = speciesLabels(description);
    explainPopulationLimit(labels, [&] {
        run.run(threads, [&](int, int share, EnsembleRun::Collector& collector, unsigned int solverSeed) {
            const DependencyGraph dependencyGraph = massActionModel.writeDependencyGraphMatrixStoichiometry();
            const PropensitySet propensities = massActionModel.writePropensities();
            const MatrixStoichiometry stoichiometry = massActionModel.writeMatrixStoichiometry();
            const PopulationVector initialPopulation = massActionModel.writeInitialPopulation();
            SolverType solver(initialPopulation, stoichiometry, propensities, dependencyGraph,
                              static_cast<int>(solverSeed));
            solver.setEpsilon(epsilon);
            solver.setThreshold(threshold);
            solver.simulate(static_cast<std::size_t>(share), 0.0, endTime, collector, true);
        });
    });
    run.writeResults(labels);
    console() << "done!\n";
}

extern "C" SEXP Vexmora2R_tauLeapingVexmora2RInterface(SEXP model, SEXP outputDir, SEXP endTime, SEXP realizations,
                                                       SEXP intervals, SEXP keepStats, SEXP keepTrajectories,
                                                       SEXP keepHistograms, SEXP bins, SEXP seed, SEXP threads,
                                                       SEXP epsilon, SEXP threshold) {
    VEXMORA_BEGIN_CALL
    Rcpp::RNGScope rngScope;
    vexmora::binding::EnsembleArguments a(model, outputDir, endTime, realizations, intervals, keepStats, keepTrajectories,
                        keepHistograms, bins, seed, threads);
    double epsilon_ = Rcpp::as<double>(epsilon);
    int threshold_ = Rcpp::as<int>(threshold);
    tauLeapingVexmora2RInterface(a.model, a.outputDir, a.endTime, a.realizations, a.intervals, a.keepStats,
                                 a.keepTrajectories, a.keepHistograms, a.bins, a.seed, a.threads, epsilon_,
                                 threshold_);
    VEXMORA_END_CALL
}
