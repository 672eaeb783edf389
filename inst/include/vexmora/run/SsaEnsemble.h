// The ensemble SSA run for one solver class and one stoichiometry type.
#ifndef VEXMORA_RUN_SSAENSEMBLE_H
#define VEXMORA_RUN_SSAENSEMBLE_H

#include <string>
#include <vector>

#include "vexmora/model/CustomPropensity.h"
#include "vexmora/model/MassActionModel.h"
#include "vexmora/model/ModelDescription.h"
#include "vexmora/model/ModelTypes.h"
#include "vexmora/run/EnsembleRun.h"
#include "vexmora/run/RunSettings.h"
#include "vexmora/solvers/PopulationLimit.h"

namespace vexmora {

// The species identifiers of a description, in species order.
inline std::vector<std::string> speciesLabels(const ModelDescription& model) {
    std::vector<std::string> labels;
    labels.reserve(model.species.size());
    for (const SpeciesDescription& species : model.species) labels.push_back(species.id);
    return labels;
}

template <typename StoichiometryType, typename SolverType>
void runSsaEnsemble(const ModelDescription& description, const RunSettings& settings) {
    typedef MassActionModel<PopulationVector, StoichiometryType, CustomPropensitySet<PopulationVector>,
                            DependencyGraph>
        ModelType;

    const ModelType massActionModel(description);

    const double endTime = settings.endTime;
    EnsembleRun run(settings);
    const std::vector<std::string> labels = speciesLabels(description);
    explainPopulationLimit(labels, [&] {
        run.run([&](int, int share, EnsembleRun::Collector& collector, unsigned int solverSeed) {
            // products in this order, so messages appear in a fixed order
            const DependencyGraph dependencyGraph = massActionModel.writeDependencyGraph();
            const CustomPropensitySet<PopulationVector> propensities = massActionModel.writePropensities();
            const StoichiometryType stoichiometry = massActionModel.writeStoichiometry();
            const PopulationVector initialPopulation = massActionModel.writeInitialPopulation();
            SolverType solver(initialPopulation, stoichiometry, propensities, dependencyGraph,
                              static_cast<int>(solverSeed));
            solver.simulate(static_cast<std::size_t>(share), 0.0, endTime, collector, true);
        });
    });
    run.writeResults(labels);
}

}  // namespace vexmora

#endif
