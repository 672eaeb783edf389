// The ensemble run of explicit adaptive tau-leaping.
#ifndef VEXMORA_RUN_TAULEAPINGENSEMBLE_H
#define VEXMORA_RUN_TAULEAPINGENSEMBLE_H

#include "vexmora/model/CustomPropensity.h"
#include "vexmora/model/MassActionModelMatrixStoichiometry.h"
#include "vexmora/model/ModelDescription.h"
#include "vexmora/model/ModelTypes.h"
#include "vexmora/platform/Console.h"
#include "vexmora/run/EnsembleRun.h"
#include "vexmora/run/RunSettings.h"
#include "vexmora/run/SsaEnsemble.h"
#include "vexmora/solvers/PopulationLimit.h"
#include "vexmora/solvers/TauLeapingExplicitAdaptive.h"

namespace vexmora {

// Builds one model from the description and runs a tau-leaping ensemble on it. The model is shared
// by reference with the callback given to the ensemble run, and each call of that callback builds
// its own model products and solver, then simulates its share of realizations into the collector
// it was handed. Results are written once the run has returned.
inline void runTauLeapingEnsemble(const ModelDescription& description, const RunSettings& settings) {
    typedef CustomPropensitySet<PopulationVector> PropensitySet;
    typedef MassActionModelMatrixStoichiometry<PopulationVector, MatrixStoichiometry, PropensitySet, DependencyGraph>
        ModelType;
    typedef TauLeapingExplicitAdaptive<PopulationVector, MatrixStoichiometry, PropensitySet, DependencyGraph>
        SolverType;

    const ModelType massActionModel(description);
    EnsembleRun run(settings);
    console() << "Vexmora2R MESSAGE: running tau-leaping...\n";
    const std::vector<std::string> labels = speciesLabels(description);
    explainPopulationLimit(labels, [&] {
        run.run([&](int, int share, EnsembleRun::Collector& collector, unsigned int solverSeed) {
            // Declared before the solver, these four locals are destroyed after it, so it may
            // refer to them throughout its life.
            const DependencyGraph dependencyGraph = massActionModel.writeDependencyGraphMatrixStoichiometry();
            const PropensitySet propensities = massActionModel.writePropensities();
            const MatrixStoichiometry stoichiometry = massActionModel.writeMatrixStoichiometry();
            const PopulationVector initialPopulation = massActionModel.writeInitialPopulation();
            // The seed is cast to int: with 32-bit ints, 4294967295 arrives as -1.
            SolverType solver(initialPopulation, stoichiometry, propensities, dependencyGraph,
                              static_cast<int>(solverSeed));
            // Both settings must be in place before simulate starts stepping.
            solver.setEpsilon(settings.epsilon);
            solver.setThreshold(settings.threshold);
            // The share must not be negative, since the cast would turn -1 into the largest
            // size_t.
            solver.simulate(static_cast<std::size_t>(share), 0.0, settings.endTime, collector, true);
        });
    });
    run.writeResults(labels);
    console() << "done!\n";
}

}  // namespace vexmora

#endif
