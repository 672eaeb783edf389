// The ensemble SSA run of the specified ensemble entry point: for one solver
// class and one stoichiometry form of the model, and the dispatch from the
// method chosen (run/Methods.h) and the form.  The model is read in the form
// the entry point announces (dense or sparse rows); the solvers take sparse
// rows in both cases (solverRows), so each solver is compiled once.
#ifndef VEXMORA_RUN_SSAENSEMBLE_H
#define VEXMORA_RUN_SSAENSEMBLE_H

#include <cstddef>
#include <string>
#include <vector>

#include "vexmora/model/CustomPropensity.h"
#include "vexmora/model/MassActionModel.h"
#include "vexmora/model/ModelDescription.h"
#include "vexmora/model/ModelTypes.h"
#include "vexmora/platform/Console.h"
#include "vexmora/run/EnsembleRun.h"
#include "vexmora/run/Methods.h"
#include "vexmora/run/ModelProducts.h"
#include "vexmora/run/RunSettings.h"
#include "vexmora/solvers/ConstantTimeMethod.h"
#include "vexmora/solvers/DirectMethod.h"
#include "vexmora/solvers/OptimizedDirectMethod.h"
#include "vexmora/solvers/PopulationLimit.h"

namespace vexmora {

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
            SparseStoichiometry converted;
            SolverType solver(initialPopulation, solverRows(stoichiometry, initialPopulation, converted),
                              propensities, dependencyGraph, static_cast<int>(solverSeed));
            solver.simulate(static_cast<std::size_t>(share), 0.0, endTime, collector, true);
        });
    });
    run.writeResults(labels);
}

// The method of the entry point's name ("direct", "odm", "constant"); any
// other name runs the constant-time method, as it always has.
inline MethodId ssaEnsembleMethod(const std::string& name) {
    const MethodInfo* found = findMethod(name);
    if (found != nullptr && (found->id == MethodId::direct || found->id == MethodId::optimized)) return found->id;
    return MethodId::constant;
}

// "running odm dense...\n" and the like, which completes the line the
// entry point began.
inline void announceSsaMethod(MethodId method, bool sparse) {
    console() << "running " << methodInfo(method).announcement << (sparse ? " sparse" : " dense") << "...\n";
}

template <typename StoichiometryType>
void runSsaEnsemble(MethodId method, const ModelDescription& description, const RunSettings& settings) {
    typedef CustomPropensitySet<PopulationVector> Set;
    typedef SparseStoichiometry Rows;
    if (method == MethodId::optimized) {
        runSsaEnsemble<StoichiometryType, OptimizedDirectMethod<PopulationVector, Rows, Set, DependencyGraph> >(
            description, settings);
    } else if (method == MethodId::direct) {
        runSsaEnsemble<StoichiometryType, DirectMethod<PopulationVector, Rows, Set, DependencyGraph> >(description,
                                                                                                     settings);
    } else {
        runSsaEnsemble<StoichiometryType, ConstantTimeMethod<PopulationVector, Rows, Set, DependencyGraph> >(
            description, settings);
    }
}

inline void runSsaEnsemble(MethodId method, bool sparse, const ModelDescription& description,
                           const RunSettings& settings) {
    if (sparse) runSsaEnsemble<SparseStoichiometry>(method, description, settings);
    else runSsaEnsemble<DenseStoichiometry>(method, description, settings);
}

}  // namespace vexmora

#endif
