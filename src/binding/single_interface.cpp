// Single-trajectory driver: one direct-method realization recorded event by
// event into one file, and its export wrapper.
#include <Rcpp.h>
#include <boost/random/mersenne_twister.hpp>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "binding/FlatTrajectory.h"
#include "binding/Interfaces.h"
#include "binding/ModelReader.h"
#include "binding/RPlatform.h"
#include "vexmora/platform/Console.h"
#include "vexmora/platform/Interrupts.h"
#include "vexmora/model/CustomPropensity.h"
#include "vexmora/model/MassActionModel.h"
#include "vexmora/model/ModelTypes.h"
#include "vexmora/output/IntervalOutput.h"
#include "vexmora/output/TextFile.h"
#include "vexmora/run/RunSettings.h"
#include "vexmora/solvers/DirectMethod.h"
#include "vexmora/solvers/PopulationLimit.h"

void ssaSingleVexmora2RInterface(Rcpp::List model, std::string outputFile, double startTime, double endTime,
                                 unsigned int seed) {
    using namespace vexmora;
    using namespace vexmora::binding;
    typedef CustomPropensitySet<PopulationVector> PropensitySet;
    typedef MassActionModel<PopulationVector, DenseStoichiometry, PropensitySet, DependencyGraph> ModelType;
    typedef DirectMethod<PopulationVector, DenseStoichiometry, PropensitySet, DependencyGraph> SolverType;

    // times that are not finite would leave a file that claims a run happened
    if (!std::isfinite(startTime) || !std::isfinite(endTime)) {
        console() << "Vexmora ERROR (ssaSingleVexmora2RInterface): startTime and endTime must be finite numbers\n";
        fatal(ErrorKind::settings);
    }
    const HostModelLists lists(model, "ssaSingleVexmora2RInterface");
    const std::vector<std::string> labels = getSpeciesList(lists.species);
    IntervalOutput<PopulationVector>::writeLabelsToFile(outputFile, labels);

    const ModelType massActionModel(readModelDescription(lists));
    boost::random::mt19937 master(seed);
    const unsigned int solverSeed = static_cast<unsigned int>(master());

    const DependencyGraph dependencyGraph = massActionModel.writeDependencyGraph();
    const PropensitySet propensities = massActionModel.writePropensities();
    const DenseStoichiometry stoichiometry = massActionModel.writeStoichiometry();
    const PopulationVector initialPopulation = massActionModel.writeInitialPopulation();
    SolverType solver(initialPopulation, stoichiometry, propensities, dependencyGraph, static_cast<int>(solverSeed));

    FlatTrajectory trajectory;
    RunControl::reset(1);
    explainPopulationLimit(labels, [&] { solver.simulateSingle(startTime, endTime, trajectory, true); });

    // The time column is written with the precision in force: the stream
    // default on the first line, then the 8 digits set for the populations.
    writeTextFile(outputFile, true, "Vexmora ERROR (ssaSingleVexmora2RInterface): Unable to open output file.\n",
                  "Vexmora ERROR (ssaSingleVexmora2RInterface): error writing data to output file.\n",
                  [&](std::ostream& out) { trajectory.write(out); });
}

extern "C" SEXP Vexmora2R_ssaSingleVexmora2RInterface(SEXP model, SEXP outputFile, SEXP startTime, SEXP endTime,
                                                      SEXP seed) {
    VEXMORA_BEGIN_CALL
    Rcpp::RNGScope rngScope;
    Rcpp::List model_ = Rcpp::as<Rcpp::List>(model);
    std::string outputFile_ = Rcpp::as<std::string>(outputFile);
    double startTime_ = Rcpp::as<double>(startTime);
    double endTime_ = Rcpp::as<double>(endTime);
    unsigned int seed_ = vexmora::checkedSeed("ssaSingleVexmora2RInterface", Rcpp::as<double>(seed));
    ssaSingleVexmora2RInterface(model_, outputFile_, startTime_, endTime_, seed_);
    VEXMORA_END_CALL
}
