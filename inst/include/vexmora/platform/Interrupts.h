// Lets the user stop a long run with an interrupt, and lets the host show
// how far a run has come.
//
// Simulation loops keep an InterruptPoll and tick it once per event.  Every
// 4096th tick (or every 64th, for loops whose steps are costly) reads the
// run's shared stop flag; on the host's main thread the poll also asks the
// platform whether the user interrupted, and reports progress, every 65536th
// tick and whenever 20 ms have passed since it last asked.  Once the flag is set, every loop ends by throwing
// Interrupted, which the drivers carry out of the parallel region like any
// worker exception and the host turns into its own interrupt.  No file is
// written.  The main thread keeps polling (RunControl::pollHost) while it
// waits for the other workers, so an interrupt is seen at once even when
// its own share is done.
#ifndef VEXMORA_PLATFORM_INTERRUPTS_H
#define VEXMORA_PLATFORM_INTERRUPTS_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "vexmora/platform/Platform.h"

namespace vexmora {

// The state of the current run shared by its workers: the stop flag and the
// count of finished realizations.
class RunControl {
public:
    // Called by the drivers before a run, on the main thread.
    static void reset(std::uint64_t totalRealizations = 0) {
        state().stop.store(false, std::memory_order_relaxed);
        state().finished.store(0, std::memory_order_relaxed);
        state().total = totalRealizations;
        state().lastReport = std::chrono::steady_clock::now();
        platform().runStarting();
    }

    static bool stopRequested() { return state().stop.load(std::memory_order_relaxed); }
    static void requestStop() { state().stop.store(true, std::memory_order_relaxed); }

    static void realizationFinished() { state().finished.fetch_add(1, std::memory_order_relaxed); }
    static std::uint64_t finishedRealizations() { return state().finished.load(std::memory_order_relaxed); }
    static std::uint64_t totalRealizations() { return state().total; }

    // On the main thread only: asks the platform whether the user
    // interrupted and, at most every 100 ms (or when `final`), reports the
    // progress.  True when the run must stop.
    static bool pollHost(bool final = false) {
        if (platform().interruptRequested()) requestStop();
        const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
        if (final || now - state().lastReport >= std::chrono::milliseconds(100)) {
            state().lastReport = now;
            platform().progress(finishedRealizations(), state().total);
        }
        return stopRequested();
    }

    // On the main thread only: reports the progress now.
    static void reportProgress() { platform().progress(finishedRealizations(), state().total); }

private:
    // The stop flag, read by every loop every few thousand events, and the
    // count, which every worker adds to after each realization, sit on
    // cache lines of their own: adding to the count never evicts the flag
    // from the other cores' caches.
    struct State {
        alignas(64) std::atomic<bool> stop{false};
        alignas(64) std::atomic<std::uint64_t> finished{0};
        alignas(64) std::uint64_t total = 0;
        std::chrono::steady_clock::time_point lastReport;
    };
    static State& state() {
        static State instance;
        return instance;
    }
};

// On the main thread inside a parallel region, once its own work is done:
// keeps asking the host about interrupts and reporting progress (every 5 ms)
// until `finished` counts all `workers`.  The count is looked at every
// quarter of a millisecond, so the run ends well within a millisecond of its
// last worker (a 5 ms sleep between looks added up to 5 ms to every run).
inline bool awaitWorkers(const std::atomic<int>& finished, int workers) {
    std::chrono::steady_clock::time_point nextPoll = std::chrono::steady_clock::now();
    while (finished.load() < workers) {
        const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
        if (now >= nextPoll) {
            RunControl::pollHost();
            nextPoll = now + std::chrono::milliseconds(5);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
    return RunControl::stopRequested();
}

// The interrupt poll of one simulation loop (see above); allocates nothing.
class InterruptPoll {
public:
    static constexpr unsigned int everyEvents = 0xFFFu;  // for loops of cheap steps
    static constexpr unsigned int everyStep = 0x3Fu;     // for loops of costly steps (leaps)

    explicit InterruptPoll(unsigned int mask = everyEvents)
        : mask(mask), ticks(0), onMain(onMainThread()), lastHostPoll(std::chrono::steady_clock::now()) {}

    void tick() {
        if ((++ticks & mask) == 0) poll();
    }

private:
    void poll() {
        if (onMain) {
            const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
            if ((ticks & 0xFFFFu) == 0 || now - lastHostPoll >= std::chrono::milliseconds(20)) {
                lastHostPoll = now;
                RunControl::pollHost();
            }
        }
        if (RunControl::stopRequested()) throw Interrupted();
    }

    unsigned int mask;
    unsigned int ticks;
    bool onMain;
    std::chrono::steady_clock::time_point lastHostPoll;
};

}  // namespace vexmora

#endif
