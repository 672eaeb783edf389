// The largest population a run can hold exactly.
//
// Populations are whole numbers held as doubles, and a double holds every
// whole number only up to 2^53: from there on adding 1 may leave the value
// unchanged, so the run would go on with wrong counts.  The solvers check
// every population they change and throw PopulationLimitReached (a fatal
// error) when one reaches the limit.  Solvers know species by index only; the
// drivers, which know the names, run their solvers through
// explainPopulationLimit, which writes the message naming the species and the
// time and ends the run with the fatal error.
#ifndef VEXMORA_SOLVERS_POPULATIONLIMIT_H
#define VEXMORA_SOLVERS_POPULATIONLIMIT_H

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include "vexmora/platform/CallbackRef.h"
#include "vexmora/platform/Console.h"

namespace vexmora {

// 2^53
constexpr double populationLimit = 9007199254740992.0;

// true when a population value is beyond what the run can hold exactly (or
// not a number at all)
inline bool pastPopulationLimit(double value) { return !(value < populationLimit); }

class PopulationLimitReached : public FatalError {
public:
    PopulationLimitReached(std::size_t species, double value, double time)
        : FatalError(FATAL_TERMINATING), species(species), value(value), time(time) {}

    std::size_t species;
    double value;
    double time;
};

// Throws for the first species of the population past the limit.
template <typename PopulationVectorType>
[[noreturn]] void populationLimitReached(const PopulationVectorType& population, double time) {
    std::size_t s = 0;
    while (s + 1 < population.size() && !pastPopulationLimit(population[s])) ++s;
    throw PopulationLimitReached(s, population[s], time);
}

// Runs body(); a population that reached the limit is reported with the
// species' name (labels in species order) and ends the run.
// (The body is taken by reference: this is compiled once for every driver.)
inline void explainPopulationLimit(const std::vector<std::string>& labels, CallbackRef<void()> body) {
    try {
        body();
    } catch (const PopulationLimitReached& reached) {
        std::ostringstream text;
        text << "Vexmora ERROR (simulate): the population of species ";
        if (reached.species < labels.size()) text << labels[reached.species];
        else text << "number " << reached.species + 1;
        // every digit of a count just past the limit; a far larger value
        // (or infinity) in scientific notation, not hundreds of digits
        if (reached.value < 1e17) {
            text.precision(0);
            text << std::fixed << " reached " << reached.value;
        } else {
            text.precision(6);
            text << " reached " << reached.value;
        }
        text.precision(6);
        text << std::defaultfloat << " at time " << reached.time
             << ", past 2^53, the largest count a double holds exactly; simulation aborted\n";
        console() << text.str();
        fatal(FATAL_TERMINATING);
    }
}

}  // namespace vexmora

#endif
