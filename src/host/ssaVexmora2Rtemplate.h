// The ensemble SSA run for one solver class and one stoichiometry type.
#ifndef VEXMORA_HOST_SSAVEXMORA2RTEMPLATE_H
#define VEXMORA_HOST_SSAVEXMORA2RTEMPLATE_H

#include <Rcpp.h>

#include <string>

#include "host/DriverUtilities.h"
#include "host/EnsembleRun.h"
#include "model/CustomPropensity.h"
#include "model/MassActionModel.h"
#include "model/ModelTypes.h"

// Runs an ensemble for a solver and stoichiometry type fixed at compile time. The model is built
// once from the host lists and shared as const, while each call of the lambda builds its own
// solver inputs and solver, simulates its share of the realizations and reports to the collector
// it was given. Results are written after run.run returns, with the species list passed along.
template <typename StoichiometryType, typename SolverType>
void ssaVexmora2Rtemplate(Rcpp::List& model, std::string outputDir, double endTime, int realizations, int intervals,
                          bool keepStats, bool keepTrajectories, bool keepHistograms, int bins, unsigned int seed,
                          int threads) {
    using namespace VEXMORA;
    typedef MassActionModel<PopulationVector, StoichiometryType, CustomPropensitySet<PopulationVector>,
                            DependencyGraph>
        ModelType;

    const HostModelLists lists(model, "ssaVexmora2Rtemplate");
    // The constructor takes reactions before species, unlike the host list; all three are
    // Rcpp::List, so a swap would still compile.
    const ModelType massActionModel(lists.parameters, lists.reactions, lists.species);

    EnsembleRun run(outputDir, endTime, realizations, intervals, keepStats, keepTrajectories, keepHistograms, bins,
                    seed);
    run.run(threads, [&](int, int share, EnsembleRun::Collector& collector, unsigned int solverSeed) {
        // products in this order, so messages appear in a fixed order
        const DependencyGraph dependencyGraph = massActionModel.writeDependencyGraph();
        const CustomPropensitySet<PopulationVector> propensities = massActionModel.writePropensities();
        const StoichiometryType stoichiometry = massActionModel.writeStoichiometry();
        const PopulationVector initialPopulation = massActionModel.writeInitialPopulation();
        // The unsigned seed is passed as an int, so 4294967295 arrives as -1.
        SolverType solver(initialPopulation, stoichiometry, propensities, dependencyGraph,
                          static_cast<int>(solverSeed));
        solver.simulate(static_cast<std::size_t>(share), 0.0, endTime, collector, true);
    });
    run.writeResults(lists.species);
}

#endif
