// The settings of an ensemble run, read once at the entry point, and the
// helpers shared by the run drivers: setting checks, the split of
// realizations over workers, decimal names.
#ifndef VEXMORA_RUN_RUNSETTINGS_H
#define VEXMORA_RUN_RUNSETTINGS_H

#include <cmath>
#include <cstddef>
#include <sstream>
#include <string>

#include "vexmora/platform/Console.h"
#include "vexmora/platform/Threads.h"

namespace vexmora {

// unsigned decimal digits of n, as a default-formatted stream writes them
inline std::string decimalText(std::size_t n) {
    std::ostringstream out;
    out << n;
    return out.str();
}

// number of realizations worker threadIndex runs; lower-numbered workers take the remainder
inline int assignRealizations(int realizations, int threads, int threadIndex) {
    return realizations / threads + (threadIndex < realizations % threads ? 1 : 0);
}

// Everything an ensemble run needs besides its model.
struct EnsembleSettings {
    std::string outputDir;          // holds the stats/, trajectories/ and histograms/ folders
    double endTime = 0.0;           // realizations run from time 0 to endTime
    int realizations = 0;
    int intervals = 0;              // output times: intervals + 1 evenly spaced from 0 to endTime
    bool keepStats = false;         // means and variances
    bool keepTrajectories = false;  // every realization at every output time
    bool keepHistograms = false;
    int bins = 0;                   // histogram bins
    unsigned int seed = 0;          // the master seed the worker seeds are drawn from
    int threads = 0;                // worker threads; 0 for the OpenMP default
    double epsilon = 0.03;          // tau-leaping: the error bound of a leap
    int threshold = 10;             // tau-leaping: fewer firings per leap switch to exact steps
};

const int maximumThreads = 1024;

// Run settings that have no meaning are refused before any work is done.
inline void checkRunSettings(const char* caller, const EnsembleSettings& settings) {
    const char* problem = nullptr;
    if (!std::isfinite(settings.endTime)) problem = "endTime must be a finite number";
    else if (settings.realizations < 0) problem = "realizations must not be negative";
    // a run of no realization has no statistics to write
    else if (settings.realizations == 0) problem = "realizations must be at least 1";
    else if (settings.intervals < 0) problem = "intervals must not be negative";
    else if (settings.bins < 0) problem = "bins must not be negative";
    else if (settings.threads < 0) problem = "threads must not be negative";
    // far beyond any machine; larger teams are not even tried
    else if (settings.threads > maximumThreads) problem = "threads must not be more than 1024";
    if (problem != nullptr) {
        console() << "Vexmora ERROR (" << caller << "): " << problem << "\n";
        fatal(ErrorKind::settings);
    }
}

// The team size a run with this `threads` request gets (planTeam), with a
// warning when it is smaller than the threads asked for.
inline int announcedTeamSize(int threads) {
    const TeamPlan plan = planTeam(threads);
    if (plan.size < plan.requested) {
        console() << "Vexmora WARNING (threads): " << plan.requested << " threads were requested but ";
        if (plan.limit == TeamPlan::Processors)
            console() << "the process may use only " << plan.size << " processors";
        else if (plan.limit == TeamPlan::AddressSpace)
            console() << "its address-space limit leaves room for only " << plan.size;
        else
            console() << "only " << plan.size << " can be started";
        console() << "; running on " << plan.size << "\n";
    }
    return plan.size;
}

// A seed is an unsigned 32-bit integer: a fraction is truncated, a value that
// is negative, not a number or beyond 4294967295 is refused rather than
// wrapped into the range.
inline unsigned int checkedSeed(const char* caller, double seed) {
    if (!(seed >= 0.0 && seed < 4294967296.0)) {
        console() << "Vexmora ERROR (" << caller << "): seed must be a number from 0 to 4294967295\n";
        fatal(ErrorKind::settings);
    }
    return static_cast<unsigned int>(seed);
}

}  // namespace vexmora

#endif
