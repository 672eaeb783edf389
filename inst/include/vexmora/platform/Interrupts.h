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
//
// Progress counts the part of every running realization already simulated
// too, so that a run of a few long realizations moves: at its poll points a
// realization loop credits the share of its time span simulated since its
// last credit (RealizationCredit) to the run's counter of units, a fixed
// number per realization, and the rest of each realization once it ends.
// The counter never goes back and reaches exactly the realization count
// times the units per realization when the run ends.
#ifndef VEXMORA_PLATFORM_INTERRUPTS_H
#define VEXMORA_PLATFORM_INTERRUPTS_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "vexmora/platform/Platform.h"

namespace vexmora {

// The state of the current run shared by its workers: the stop flag, the
// count of finished realizations and the units of simulated time credited.
class RunControl {
public:
    // Called by the drivers before a run, on the main thread.
    static void reset(std::uint64_t totalRealizations = 0) {
        state().stop.store(false, std::memory_order_relaxed);
        state().finished.store(0, std::memory_order_relaxed);
        state().units.store(0, std::memory_order_relaxed);
        state().total = totalRealizations;
        // 2^20 units per realization, fewer for runs so large that the
        // counter could overflow
        int shift = 20;
        while (shift > 0 && totalRealizations > (~static_cast<std::uint64_t>(0) >> (shift + 1))) --shift;
        state().unitsPerRealization = static_cast<std::uint64_t>(1) << shift;
        state().lastReport = std::chrono::steady_clock::now();
        platform().runStarting();
    }

    static bool stopRequested() { return state().stop.load(std::memory_order_relaxed); }
    static void requestStop() { state().stop.store(true, std::memory_order_relaxed); }

    static void realizationsFinished(std::uint64_t n) { state().finished.fetch_add(n, std::memory_order_relaxed); }
    static std::uint64_t finishedRealizations() { return state().finished.load(std::memory_order_relaxed); }
    static std::uint64_t totalRealizations() { return state().total; }

    // The units one realization is worth, and a credit of simulated units.
    static std::uint64_t unitsPerRealization() { return state().unitsPerRealization; }
    static void credit(std::uint64_t units) { state().units.fetch_add(units, std::memory_order_relaxed); }

    // Realizations simulated: the finished ones and the simulated parts of
    // the others.  Read on one thread it never decreases (each counter
    // only grows, and the larger of the two is taken, since a worker adds
    // to them one after the other).
    static double simulatedRealizations() {
        const std::uint64_t finished = finishedRealizations();
        const double simulated = static_cast<double>(state().units.load(std::memory_order_relaxed)) /
                                 static_cast<double>(state().unitsPerRealization);
        const double whole = static_cast<double>(finished);
        return simulated > whole ? simulated : whole;
    }

    // On the main thread only: asks the platform whether the user
    // interrupted and, at most every 100 ms (or when `final`), reports the
    // progress.  True when the run must stop.
    static bool pollHost(bool final = false) {
        if (platform().interruptRequested()) requestStop();
        const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
        if (final || now - state().lastReport >= std::chrono::milliseconds(100)) {
            state().lastReport = now;
            reportProgress();
        }
        return stopRequested();
    }

    // On the main thread only: reports the progress now.
    static void reportProgress() {
        const double simulated = simulatedRealizations();
        platform().progress(finishedRealizations(), simulated, state().total);
    }

private:
    // The stop flag, read by every loop every few thousand events, and the
    // counters, which the workers add to at their poll points, sit on cache
    // lines of their own: adding to the counters never evicts the flag from
    // the other cores' caches.  The two counters share one line, so the
    // second addition finds it at hand.
    struct State {
        alignas(64) std::atomic<bool> stop{false};
        alignas(64) std::atomic<std::uint64_t> finished{0};
        std::atomic<std::uint64_t> units{0};
        alignas(64) std::uint64_t total = 0;
        std::uint64_t unitsPerRealization = static_cast<std::uint64_t>(1) << 20;
        std::chrono::steady_clock::time_point lastReport;
    };
    static State& state() {
        static State instance;
        return instance;
    }
};

// The credit of one realization loop: the units of the realization running
// now that it has credited, and the units and finished realizations not yet
// added to the run's counters.  advance(t) at a poll point credits the share
// of [start, end] up to t not credited yet and adds everything pending to
// the counters; finish() credits the rest of the realization and counts it,
// to be added at the next poll point or by flush() when the loop ends.  So a
// loop of many short realizations touches the shared counters once every few
// thousand events rather than after every realization, and one of a long
// realization shows how far it has come.  Allocates nothing.
class RealizationCredit {
public:
    RealizationCredit()
        : perRealization(RunControl::unitsPerRealization()), credited(0), pendingUnits(0), pendingFinished(0),
          start(0.0), scale(0.0) {}

    void begin(double startTime, double endTime) {
        credited = 0;
        start = startTime;
        scale = endTime > startTime ? static_cast<double>(perRealization) / (endTime - startTime) : 0.0;
    }

    void advance(double time) {
        const double units = (time - start) * scale;
        if (units > static_cast<double>(credited)) {  // further on (and a number)
            const std::uint64_t reached =
                units >= static_cast<double>(perRealization) ? perRealization : static_cast<std::uint64_t>(units);
            if (reached > credited) {
                pendingUnits += reached - credited;
                credited = reached;
            }
        }
        flush();
    }

    void finish() {
        pendingUnits += perRealization - credited;
        credited = 0;
        ++pendingFinished;
    }

    // Adds what is pending to the run's counters, the units first.
    void flush() {
        if (pendingUnits > 0) RunControl::credit(pendingUnits);
        if (pendingFinished > 0) RunControl::realizationsFinished(pendingFinished);
        pendingUnits = 0;
        pendingFinished = 0;
    }

private:
    std::uint64_t perRealization;
    std::uint64_t credited;
    std::uint64_t pendingUnits;
    std::uint64_t pendingFinished;
    double start;
    double scale;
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

    // The same, calling atPoll() first at each poll point (a realization
    // loop credits its progress there, before the main thread reports it).
    template <typename AtPollType>
    void tick(AtPollType atPoll) {
        if ((++ticks & mask) == 0) {
            atPoll();
            poll();
        }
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
