// Lets the R user stop a long run with an interrupt (Ctrl-C, Esc).
//
// Simulation loops call UserInterrupt::check() once per step.  Every 65536th
// call on R's main thread asks R, without leaving C++, whether the user
// interrupted; worker threads only read the shared flag.  Once the flag is
// set, every loop ends by throwing Rcpp's interruption exception, which the
// drivers carry out of the parallel region like any worker exception and the
// export wrapper turns back into an R interrupt.  No file is written.
#ifndef VEXMORA_HOST_USERINTERRUPT_H
#define VEXMORA_HOST_USERINTERRUPT_H

#include <Rcpp.h>
#include <R_ext/Utils.h>
#include <Rinternals.h>

#include <atomic>

#include "host/Console.h"

namespace VEXMORA {

class UserInterrupt {
public:
    // Called by the drivers before a run.
    static void reset() {
        flag().store(false, std::memory_order_relaxed);
        pollsUntilSimulatedInterrupt() = armedPolls();
        armedPolls() = -1;
    }

    static void check() {
        static thread_local unsigned int steps = 0;
        if ((++steps & 0xFFFFu) != 0) return;
        if (onMainThread() && userInterrupted()) flag().store(true);
        if (flag().load(std::memory_order_relaxed)) throw Rcpp::internal::InterruptedException();
    }

    // For tests: in the next run, the n-th poll on the main thread reports an
    // interrupt as if the user had pressed Ctrl-C.
    static void armForNextRun(int n) { armedPolls() = n; }

private:
    static bool userInterrupted() {
        int& simulated = pollsUntilSimulatedInterrupt();
        if (simulated > 0 && --simulated == 0) return true;
        // R_CheckUserInterrupt jumps out when the user interrupted; the
        // top-level context catches that jump and reports it as FALSE
        return R_ToplevelExec(&checkInterruptFunction, nullptr) == FALSE;
    }

    static void checkInterruptFunction(void*) { R_CheckUserInterrupt(); }

    static std::atomic<bool>& flag() {
        static std::atomic<bool> interrupted(false);
        return interrupted;
    }
    static int& pollsUntilSimulatedInterrupt() {
        static int polls = -1;
        return polls;
    }
    static int& armedPolls() {
        static int polls = -1;
        return polls;
    }
};

}  // namespace VEXMORA

#endif
