// Helpers shared by the run drivers: run setting checks, the split of
// realizations over workers, decimal names.
#ifndef VEXMORA_RUN_RUNSETTINGS_H
#define VEXMORA_RUN_RUNSETTINGS_H

#include <cmath>
#include <cstddef>
#include <sstream>
#include <string>

#include "vexmora/platform/Console.h"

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

const int maximumThreads = 1024;

// Run settings that have no meaning are refused before any work is done.
inline void checkRunSettings(const char* caller, double endTime, int realizations, int intervals, int bins,
                             int threads) {
    const char* problem = nullptr;
    if (!std::isfinite(endTime)) problem = "endTime must be a finite number";
    else if (realizations < 0) problem = "realizations must not be negative";
    else if (intervals < 0) problem = "intervals must not be negative";
    else if (bins < 0) problem = "bins must not be negative";
    else if (threads < 0) problem = "threads must not be negative";
    // the OpenMP runtime ends the whole process when it cannot create a team
    else if (threads > maximumThreads) problem = "threads must not be more than 1024";
    if (problem != nullptr) {
        console() << "Vexmora ERROR (" << caller << "): " << problem << "\n";
        fatal();
    }
}

}  // namespace vexmora

#endif
