// Lets the user stop a long run with an interrupt.
//
// Simulation loops call UserInterrupt::check() once per step.  Every 65536th
// call on the host's main thread asks the platform whether the user
// interrupted; worker threads only read the shared flag.  Once the flag is
// set, every loop ends by throwing Interrupted, which the drivers carry out
// of the parallel region like any worker exception and the host turns into
// its own interrupt.  No file is written.
#ifndef VEXMORA_PLATFORM_INTERRUPTS_H
#define VEXMORA_PLATFORM_INTERRUPTS_H

#include <atomic>

#include "vexmora/platform/Platform.h"

namespace vexmora {

class UserInterrupt {
public:
    // Called by the drivers before a run, on the main thread.
    static void reset() {
        flag().store(false, std::memory_order_relaxed);
        platform().runStarting();
    }

    static void check() {
        static thread_local unsigned int steps = 0;
        if ((++steps & 0xFFFFu) != 0) return;
        if (onMainThread() && platform().interruptRequested()) flag().store(true);
        if (flag().load(std::memory_order_relaxed)) throw Interrupted();
    }

private:
    static std::atomic<bool>& flag() {
        static std::atomic<bool> interrupted(false);
        return interrupted;
    }
};

}  // namespace vexmora

#endif
