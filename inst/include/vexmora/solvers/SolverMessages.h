// The messages of the solvers.  Every solver reports the same events in the
// same words; a message names the class that reports it, and each solver
// gives those names, and the closing text of its fatal errors, in one
// SolverNames table.
#ifndef VEXMORA_SOLVERS_SOLVERMESSAGES_H
#define VEXMORA_SOLVERS_SOLVERMESSAGES_H

#include <cstddef>

#include "vexmora/platform/Console.h"

namespace vexmora {

struct SolverNames {
    const char* steps;     // the class of calculateAllPropensities and selectStepSize
    const char* validate;  // the class of validate
    const char* simulate;  // the class of simulate and simulateSingle
    const char* output;    // the operation named when the output object cannot be initialized
    const char* fatalText;
};

inline const SolverNames directMethodNames = {"SSA_Direct", "SSA_Direct", "SSA_Direct",
                                              "SSA_Direct::simulate", FATAL_TERMINATING};
inline const SolverNames constantTimeMethodNames = {"SSA_ConstantTime", "SSA_Direct", "SSA_ConstantTime",
                                                    "SSA_ConstantTime::simulate", FATAL_TERMINATING};
inline const SolverNames matrixDirectMethodNames = {"SSA_DirectMatrixStoichiometry",
                                                    "SSA_DirectMatrixStoichiometry",
                                                    "SSA_DirectMatrixStoichiometry",
                                                    "SSA_DirectMatrixStoichiometry::simulate", FATAL_TAU};
// (the tau-leaping solver has always named no operation here)
inline const SolverNames tauLeapingNames = {"SSA_DirectMatrixStoichiometry", "SSA_DirectMatrixStoichiometry",
                                            "TauLeapingExplicitAdaptive", "", FATAL_TAU};

namespace messages {

inline void verySmallPropensity(const SolverNames& names) {
    console() << "Vexmora WARNING (" << names.steps
              << "::calculateAllPropensities): detected very small propensity value, biased sampling of small "
                 "propensity reactions may occur\n";
}

inline void negativePropensitySum(const SolverNames& names) {
    console() << "Vexmora WARNING (" << names.steps
              << "::selectStepSize): propensitySum<0, returning step size=infinity\n";
}

[[noreturn]] inline void nonFinitePropensitySum(const SolverNames& names) {
    console() << "Vexmora ERROR (" << names.steps
              << "::selectStepSize): propensity sum is not a finite number (a population or propensity "
                 "overflowed), simulation aborted\n";
    fatal(names.fatalText);
}

inline bool validationFailure(const SolverNames& names, const char* problem) {
    console() << "Vexmora ERROR (" << names.validate << "::validate): " << problem << "\n";
    return false;
}

// `operation` is "simulate" or "simulateSingle"; the times are the run's
// (times out of order are the settings' problem, every other check failed on
// the model's initial state)
[[noreturn]] inline void validateFailed(const SolverNames& names, const char* operation, double startTime,
                                        double endTime) {
    console() << "Vexmora ERROR (" << names.simulate << "::" << operation
              << "): validate() failed, simulation aborted\n";
    fatal(startTime < endTime ? ErrorKind::model : ErrorKind::settings, names.fatalText);
}

[[noreturn]] inline void outputInitializationFailed(const SolverNames& names) {
    console() << "Vexmora ERROR (" << names.output << "): initialization of output object failed, simulation aborted\n";
    fatal(names.fatalText);
}

}  // namespace messages

// The checks every solver makes before it runs; the first failing one is
// reported and gives false.
template <typename PopulationVectorType, typename PropensitiesType>
bool validateInitialState(const SolverNames& names, double startTime, double endTime,
                          PopulationVectorType& initialPopulation, std::size_t numberOfSpecies,
                          std::size_t numberOfReactions, std::size_t stoichiometryRows,
                          PropensitiesType& propensities) {
    if (startTime >= endTime) return messages::validationFailure(names, "startTime not before endTime");
    if (initialPopulation.size() == 0) return messages::validationFailure(names, "initial population size=0");
    if (numberOfSpecies != initialPopulation.size())
        return messages::validationFailure(names, "Number of species does not equal initial population size");
    if (numberOfReactions != stoichiometryRows)
        return messages::validationFailure(names, "Number of reactions does not equal stoichiometry size");
    if (stoichiometryRows != propensities.size())
        return messages::validationFailure(names, "Number of reactions does not equal propensities size");
    for (std::size_t s = 0; s < initialPopulation.size(); ++s)
        if (initialPopulation[s] < 0.0)
            return messages::validationFailure(names, "negative value detected in initial population");
    for (std::size_t j = 0; j < propensities.size(); ++j)
        if (propensities(j, initialPopulation) < 0.0)
            return messages::validationFailure(names, "negative propensity detected based on initial population");
    return true;
}

}  // namespace vexmora

#endif
