// The one settings object of every run (the specified entry points' and the
// R run functions'), read once by the host and checked once here with one
// wording per problem, and the helpers shared by the run drivers: the split
// of realizations over workers, decimal names.
#ifndef VEXMORA_RUN_RUNSETTINGS_H
#define VEXMORA_RUN_RUNSETTINGS_H

#include <cmath>
#include <cstddef>
#include <sstream>
#include <cstdint>
#include <string>
#include <vector>

#include "vexmora/platform/Console.h"
#include "vexmora/platform/Threads.h"
#include "vexmora/random/Streams.h"
#include "vexmora/run/Methods.h"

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

// Everything a run needs besides its model.  The specified entry points
// fill the fields up to threshold; the R run functions fill all.
struct RunSettings {
    std::string outputDir;          // holds the stats/, trajectories/ and histograms/ folders
    double endTime = 0.0;           // realizations run from time 0 to endTime
    long long realizations = 0;     // how many realizations the run simulates
    int intervals = 0;              // output times: intervals + 1 evenly spaced from 0 to endTime
    bool keepStats = false;         // means and variances
    bool keepTrajectories = false;  // every realization at every output time
    bool keepHistograms = false;
    int bins = 0;                   // histogram bins
    unsigned int seed = 0;          // the master seed (the worker seeds, or the realizations' streams)
    int threads = 0;                // worker threads; 0 for the default
    double epsilon = 0.03;          // tau-leaping: the error bound of a leap
    int threshold = 10;             // tau-leaping: fewer firings per leap switch to exact steps

    MethodId method = MethodId::direct;
    std::uint64_t first = 0;         // the realizations first .. first + realizations - 1, each on its stream
    bool keepEvents = false;         // the firings of the model's events
    bool threadsFromWork = false;    // threads is the most a team sized from the work may have
    std::vector<double> times;       // chosen output times; empty for intervals + 1 even ones
    std::vector<char> continuous;    // hybrid: per species, continuous or not
    std::vector<double> switching;   // hybrid, dynamic partition: to continuous from, to discrete below, and
                                     // optionally the firings within a hundredth of the run that make a
                                     // species' reactions frequent
    int stiff = 0;                   // hybrid: 1 the stiff integrator, 0 the explicit one, -1 detect
};

const int maximumThreads = 1024;

// Run settings that have no meaning are refused before any work is done,
// the first problem found with its message.
inline void checkRunSettings(const char* caller, const RunSettings& settings) {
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
    else if (settings.first + static_cast<std::uint64_t>(settings.realizations) > streamIndexLimit)
        problem = "realization indices must stay below 4294967295";
    for (std::size_t i = 0; problem == nullptr && i < settings.times.size(); ++i) {
        const double t = settings.times[i];
        if (!std::isfinite(t) || t < 0 || t > settings.endTime || (i > 0 && !(t > settings.times[i - 1])))
            problem = "output times must increase from 0 or later up to the end time";
    }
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

// A count or index the host gives as a number: whole and at least 0.
inline std::uint64_t checkedWhole(const char* caller, const char* name, double value) {
    if (!(value >= 0.0 && value == std::floor(value) && value < 18446744073709551616.0)) {
        console() << "Vexmora ERROR (" << caller << "): " << name << " must be a whole number, at least 0\n";
        fatal(ErrorKind::settings);
    }
    return static_cast<std::uint64_t>(value);
}

// The method of that name (run/Methods.h).
inline MethodId checkedMethod(const char* caller, const std::string& name) {
    const MethodInfo* method = findMethod(name);
    if (method == nullptr) {
        console() << "Vexmora ERROR (" << caller << "): method must be " << methodNameList() << "\n";
        fatal(ErrorKind::settings);
    }
    return method->id;
}

}  // namespace vexmora

#endif
