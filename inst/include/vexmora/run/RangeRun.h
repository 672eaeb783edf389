// The in-memory ensemble run over a range of realization indices
// [first, first + count): every realization draws from its own random stream
// (random/Streams.h), workers take realizations dynamically in tasks, and the
// results are reduced in an order fixed by the realization indices alone, so
// the run gives the same numbers on any number of threads, and its parts run
// elsewhere combine to the same numbers as well.
//
// Statistics are kept as blocks: an aligned block of 2^k realizations
// [j 2^k, (j + 1) 2^k) holds per output time and species the count, the mean
// and the sum of squared deviations, merged pairwise from its two halves down
// to single realizations.  A range is covered by its maximal aligned blocks
// (the run's result); tasks are aligned blocks too, and the blocks of finished
// tasks are merged with their siblings as both become available.  Histograms
// are merged exactly (their final layout depends on the values only, see
// normaliseHistogram) and trajectories are written straight to their place in
// the caller's buffer.
//
// Contract of the solvers run here: simulate(n, start, end, collector,
// validate) initialises the collector, then runs realization 0..n-1 in order;
// a realization draws its first random number after the collector's
// initialize (for the first) or after the record of the last output time of
// the realization before; every output time of every realization is recorded,
// the last one last.  The collector reseeds the solver's engine at exactly
// these points.
#ifndef VEXMORA_RUN_RANGERUN_H
#define VEXMORA_RUN_RANGERUN_H

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "vexmora/model/ModelTypes.h"
#include "vexmora/output/HistogramOutput.h"
#include "vexmora/output/StatsOutput.h"
#include "vexmora/platform/CallbackRef.h"
#include "vexmora/platform/Console.h"
#include "vexmora/platform/Interrupts.h"
#include "vexmora/platform/Threads.h"
#include "vexmora/platform/WorkerTeam.h"
#include "vexmora/random/Streams.h"
#include "vexmora/run/RunSettings.h"

namespace vexmora {

// Statistics of the aligned block [first, first + count): values indexed
// time * width + species.
struct StatBlock {
    std::uint64_t first;
    std::uint64_t count;
    std::vector<double> mean;
    std::vector<double> m2;
};

// a := a (+) b for adjacent blocks, a before b
inline void mergeStatBlocks(StatBlock& a, const StatBlock& b) {
    mergeStatValues(a.mean.data(), a.m2.data(), static_cast<double>(a.count), b.mean.data(), b.m2.data(),
                    static_cast<double>(b.count), 0, a.mean.size());
    a.count += b.count;
}

// The maximal aligned blocks covering [first, last), as (first, count).
inline std::vector<std::pair<std::uint64_t, std::uint64_t> > alignedBlocks(std::uint64_t first, std::uint64_t last) {
    std::vector<std::pair<std::uint64_t, std::uint64_t> > blocks;
    std::uint64_t a = first;
    while (a < last) {
        std::uint64_t size = 1;
        while ((a == 0 || a % (2 * size) == 0) && a + 2 * size <= last) size *= 2;
        blocks.push_back(std::make_pair(a, size));
        a += size;
    }
    return blocks;
}

// The layout of a run's histogram once all are merged: see
// normaliseHistogramLayout (output/HistogramOutput.h).
template <typename ValueType>
void normaliseHistogram(HistogramSingle<ValueType>& h) {
    h.normaliseLayout();
}

// What a run keeps, and where.
struct RangeRunSettings {
    std::uint32_t seed;
    std::uint64_t first;
    std::uint64_t count;
    std::vector<double> outputTimes;
    std::size_t width;  // recorded species
    bool keepStats;
    bool keepTrajectories;
    bool keepHistograms;
    bool keepEvents;  // the firings of the model's events
    std::size_t bins;
    // realization first + r at output time t, species s goes to
    // trajectoryColumns[s][r * times + t]: one column per species, each the
    // column of the frame the caller returns (owned by the caller)
    std::vector<double*> trajectoryColumns;
};

// One worker's collector: statistics of the current task in a binary counter
// (slot l holds the finished block of 2^l realizations waiting for its
// sibling), histograms of every realization the worker ran, trajectories
// straight into the shared buffer (each realization its own stretch).  Only
// its worker touches it while the workers run.  It puts the solver's engine
// (of any type) on each realization's stream through one function pointer,
// so that one collector type serves every solver.
template <typename PopulationType>
class alignas(64) RangeCollector {
public:
    template <typename EngineType>
    RangeCollector(const RangeRunSettings& settings, EngineType& engine, int maxLevel)
        : settings(settings), engine(&engine),
          reseed([](void* e, std::uint64_t key) { seedStream(*static_cast<EngineType*>(e), key); }),
          times(settings.outputTimes.size()), taskFirst(0), taskSize(0) {
        if (settings.keepStats) {
            const std::size_t values = times * settings.width;
            slotMean.assign(static_cast<std::size_t>(maxLevel) + 1, std::vector<double>(values, 0.0));
            slotM2.assign(static_cast<std::size_t>(maxLevel) + 1, std::vector<double>(values, 0.0));
        }
        if (settings.keepHistograms) {
            histograms.numberOfBins = settings.bins;
            histograms.setOutputTimes(settings.outputTimes);
            PopulationType zeros(settings.width);
            for (std::size_t s = 0; s < settings.width; ++s) zeros[s] = 0.0;
            histograms.initialize(1, 0.0, settings.outputTimes.back(), zeros);
        }
    }

    // the next task: realizations taskFirst .. taskFirst + taskSize - 1
    void startTask(std::uint64_t first, std::uint64_t size) {
        taskFirst = first;
        taskSize = size;
    }

    // --- the solver's side ---
    bool initialize(std::size_t realizations, double, double, const PopulationType&) {
        if (realizations != taskSize) return false;
        if (taskSize > 0) reseed(engine, realizationStreamKey(settings.seed, taskFirst));
        return true;
    }

    std::vector<double> getOutputTimes() const { return settings.outputTimes; }

    void record(std::size_t realization, std::size_t interval, const PopulationType& state) {
        const std::size_t width = settings.width;
        const std::size_t offset = interval * width;
        if (settings.keepTrajectories) {
            const std::size_t row = (taskFirst - settings.first + realization) * times + interval;
            for (std::size_t s = 0; s < width; ++s) settings.trajectoryColumns[s][row] = state[s];
        }
        if (settings.keepStats) addToCounter(realization, offset, state);
        if (settings.keepHistograms) histograms.record(realization, interval, state);
        if (interval + 1 == times && realization + 1 < taskSize)
            reseed(engine, realizationStreamKey(settings.seed, taskFirst + realization + 1));
    }

    // The statistics of the finished task as one block.
    StatBlock takeTaskBlock() {
        int level = 0;
        while ((static_cast<std::uint64_t>(1) << level) < taskSize) ++level;
        StatBlock block;
        block.first = taskFirst;
        block.count = taskSize;
        block.mean = slotMean[static_cast<std::size_t>(level)];
        block.m2 = slotM2[static_cast<std::size_t>(level)];
        return block;
    }

    HistogramOutput<PopulationType> histograms;

private:
    // Realization c of the task (c counted from 0) at one output time: a
    // leaf that merges with the finished blocks below it, as many as c has
    // trailing one bits, and is stored one level above the last of them.
    void addToCounter(std::size_t c, std::size_t offset, const PopulationType& state) {
        const std::size_t width = settings.width;
        const std::size_t end = offset + width;
        double* mean = slotMean[0].data();
        double* m2 = slotM2[0].data();
        if ((c & 1u) == 0) {
            for (std::size_t s = 0; s < width; ++s) {
                mean[offset + s] = state[s];
                m2[offset + s] = 0.0;
            }
            return;
        }
        // slot 0 (+) the leaf: a block of two, kept in slot 0's storage
        const double weight = 1.0 * 1.0 / 2.0;
        for (std::size_t s = 0; s < width; ++s) {
            const double x = state[s];
            const double delta = x - mean[offset + s];
            m2[offset + s] = m2[offset + s] + 0.0 + delta * delta * weight;
            mean[offset + s] = (mean[offset + s] * 1.0 + x * 1.0) / 2.0;
        }
        // the carry, in slot `level`'s storage, holds 2^(level + 1) realizations
        std::size_t level = 0;
        while ((c >> (level + 1)) & 1u) {
            const double n = static_cast<double>(static_cast<std::uint64_t>(1) << (level + 1));
            mergeStatValues(slotMean[level + 1].data(), slotM2[level + 1].data(), n, slotMean[level].data(),
                            slotM2[level].data(), n, offset, end);
            ++level;
        }
        std::copy(slotMean[level].begin() + static_cast<std::ptrdiff_t>(offset),
                  slotMean[level].begin() + static_cast<std::ptrdiff_t>(end),
                  slotMean[level + 1].begin() + static_cast<std::ptrdiff_t>(offset));
        std::copy(slotM2[level].begin() + static_cast<std::ptrdiff_t>(offset),
                  slotM2[level].begin() + static_cast<std::ptrdiff_t>(end),
                  slotM2[level + 1].begin() + static_cast<std::ptrdiff_t>(offset));
    }

    const RangeRunSettings& settings;
    void* engine;
    void (*reseed)(void*, std::uint64_t);
    std::size_t times;
    std::uint64_t taskFirst;
    std::uint64_t taskSize;
    std::vector<std::vector<double> > slotMean;
    std::vector<std::vector<double> > slotM2;
};

// The run: tasks, workers, reduction.
class RangeRun {
public:
    explicit RangeRun(const RangeRunSettings& settings) : settings(settings), workersUsed(1) {}

    struct Task {
        std::uint64_t first;
        std::uint64_t size;
        std::size_t top;  // index of the aligned block of the range it lies in
    };

    class TaskSource {
    public:
        TaskSource(const std::vector<Task>& tasks, WorkerErrors& errors) : tasks(tasks), errors(errors), next(0) {}
        // false when every task is taken or a worker failed (an interrupt
        // is a failure too), or, while the calling thread probes the cost
        // of the realizations alone, when the rest looks worth a team
        bool take(Task& task) {
            if (errors.failed()) return false;
            if (probing && !probeContinues()) return false;
            const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= tasks.size()) return false;
            task = tasks[i];
            return true;
        }

        // One thread takes the tasks and stops once the realizations left
        // would take it longer than `alone` seconds at the pace of those
        // it ran.
        void probe(std::uint64_t total, double alone) {
            probing = true;
            probeTotal = total;
            probeAlone = alone;
        }
        // the tasks handed out, the realizations they hold
        std::size_t taken() const { return std::min(next.load(std::memory_order_relaxed), tasks.size()); }
        std::uint64_t done() const { return realizationsDone.load(std::memory_order_relaxed); }
        // seconds per realization at the probe's pace
        double pace() const {
            const std::uint64_t finished = done();
            if (pacedFrom == 0 || finished <= pacedFrom)
                return std::chrono::duration<double>(std::chrono::steady_clock::now() - probeStart).count() /
                       static_cast<double>(finished > 0 ? finished : 1);
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - paceStart).count() /
                   static_cast<double>(finished - pacedFrom);
        }

        // Counts a finished task.  (Progress goes to the host from the
        // realization loop's count, RunControl, which the calling thread
        // reports while it runs and while it waits.)
        void finished(const Task& task, std::uint64_t /*total*/) {
            realizationsDone.fetch_add(task.size, std::memory_order_relaxed);
        }

    private:
        // The pace is that of the realizations after the first, which
        // also pays for cold caches and first allocations; the first alone
        // decides only when it took longer than a team's share.
        bool probeContinues() {
            const std::uint64_t finished = done();
            const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
            if (finished == 0) {
                probeStart = now;
                return true;
            }
            if (finished == 1 && pacedFrom == 0) {
                pacedFrom = 1;
                paceStart = now;
                return std::chrono::duration<double>(now - probeStart).count() < probeAlone / 2;
            }
            if (finished == pacedFrom) return true;
            const double pace = std::chrono::duration<double>(now - paceStart).count() /
                                static_cast<double>(finished - pacedFrom);
            return pace * static_cast<double>(probeTotal - finished) < probeAlone;
        }

        const std::vector<Task>& tasks;
        WorkerErrors& errors;
        bool probing = false;
        std::uint64_t probeTotal = 0;
        std::uint64_t pacedFrom = 0;
        std::chrono::steady_clock::time_point paceStart;
        double probeAlone = 0.0;
        std::chrono::steady_clock::time_point probeStart;
        alignas(64) std::atomic<std::size_t> next;
        alignas(64) std::atomic<std::uint64_t> realizationsDone{0};
    };

    // the largest task: a power of two near count / (8 workers), at least 1
    static std::uint64_t taskSizeFor(std::uint64_t count, int workers) {
        const std::uint64_t target = count / (8u * static_cast<std::uint64_t>(workers > 0 ? workers : 1));
        std::uint64_t size = 1;
        while (size * 2 <= target) size *= 2;
        return size;
    }

    // The tasks in the order they are handed out, covering the aligned
    // blocks `tops` of [first, last): each an aligned block inside one of
    // them, at most maxTaskSize, and at most 1/(2 workers) of the
    // realizations not yet handed out before it.  Tasks shrink toward the
    // end of the range, down to single realizations, so the workers finish
    // within about one realization of each other; with tasks of equal size
    // the last ones to finish ran up to a whole task (1/8 of a worker's
    // share) longer than the others.  Sizes never grow inside a block, so the
    // largest power of two that fits at a task's start keeps it aligned.
    // Only realizations from `from` on are planned.
    static std::vector<Task> planTasks(const std::vector<std::pair<std::uint64_t, std::uint64_t> >& tops,
                                       std::uint64_t maxTaskSize, int workers, std::uint64_t from = 0) {
        std::vector<Task> tasks;
        if (tops.empty()) return tasks;
        const std::uint64_t last = tops.back().first + tops.back().second;
        const std::uint64_t shares = 2u * static_cast<std::uint64_t>(workers > 0 ? workers : 1);
        for (std::size_t b = 0; b < tops.size(); ++b) {
            const std::uint64_t end = tops[b].first + tops[b].second;
            if (end <= from) continue;
            for (std::uint64_t a = std::max(tops[b].first, from); a < end;) {
                std::uint64_t cap = (last - a) / shares;
                if (cap > maxTaskSize) cap = maxTaskSize;
                std::uint64_t size = 1;
                while (size * 2 <= cap && a % (size * 2) == 0 && a + size * 2 <= end) size *= 2;
                tasks.push_back(Task{a, size, b});
                a += size;
            }
        }
        return tasks;
    }

    // The tasks with which the calling thread probes the cost of the
    // realizations: aligned blocks from the start of the range, each at
    // most as large as all before it (1, 1, 2, 4, ...), so that the probe
    // looks again before its time has doubled.  (It only takes another
    // task while the rest looks cheap, so no task of it is costly.)
    static std::vector<Task> probeTasks(const std::vector<std::pair<std::uint64_t, std::uint64_t> >& tops) {
        std::vector<Task> tasks;
        if (tops.empty()) return tasks;
        const std::uint64_t first = tops.front().first;
        for (std::size_t b = 0; b < tops.size(); ++b) {
            const std::uint64_t end = tops[b].first + tops[b].second;
            for (std::uint64_t a = tops[b].first; a < end;) {
                const std::uint64_t cap = std::max<std::uint64_t>(a - first, 1);
                std::uint64_t size = 1;
                while (size * 2 <= cap && a % (size * 2) == 0 && a + size * 2 <= end) size *= 2;
                tasks.push_back(Task{a, size, b});
                a += size;
            }
        }
        return tasks;
    }

    // Work the calling thread finishes alone rather than start a team (a
    // team costs a few milliseconds on a busy machine), and work each
    // further thread of a team is given at least.
    static constexpr double aloneSeconds = 0.01;
    static constexpr double secondsPerThread = 0.005;

    // The team for `left` realizations estimated to take `seconds` on one
    // thread: one per secondsPerThread of the work, 2 at least, at most
    // `planned` and `left`.
    static int teamForWork(double seconds, std::uint64_t left, int planned) {
        double team = std::floor(seconds / secondsPerThread);
        if (team < 2.0) team = 2.0;
        if (team > static_cast<double>(planned)) team = static_cast<double>(planned);
        if (team > static_cast<double>(left)) team = static_cast<double>(left);
        return static_cast<int>(team);
    }

    // Runs every realization of the range: body(k, tasks) runs on worker k
    // (it must not touch R), takes tasks until tasks.take() is false, counts
    // each with tasks.finished() and hands its block to finishBlock, and at
    // its end its histograms to keepHistograms.  Never more workers than
    // realizations.  With `fromWork` the team is sized from the work, up to
    // the threads asked for: the calling thread runs the first
    // realizations alone, and a team starts for the rest only when they
    // would take it more than aloneSeconds, one thread per secondsPerThread
    // of them; a run of a few milliseconds stays on one thread.  The body
    // may then run twice on worker 0 (each time with a fresh collector).
    typedef CallbackRef<void(int, TaskSource&)> WorkerBody;
    void run(int threads, WorkerBody body, bool fromWork = false) {
        tops = alignedBlocks(settings.first, settings.first + settings.count);
        int planned = announcedTeamSize(threads);
        if (static_cast<std::uint64_t>(planned) > settings.count) planned = static_cast<int>(settings.count);
        topBlocks.assign(tops.size(), StatBlock());
        RunControl::reset(settings.count);
        workersUsed = 1;
        loopSeconds = 0.0;
        std::uint64_t from = settings.first;
        if (fromWork && planned > 1) {
            const std::vector<Task> probe = probeTasks(tops);
            setMaxLevel(probe);
            WorkerErrors errors;
            TaskSource source(probe, errors);
            source.probe(settings.count, aloneSeconds);
            runTeam(1, errors, source, body);
            const std::size_t taken = source.taken();
            if (taken == probe.size()) {
                finishRun();
                return;
            }
            from = probe[taken].first;
            const std::uint64_t left = settings.first + settings.count - from;
            const double seconds = source.pace() * static_cast<double>(left);
            planned = teamForWork(seconds, left, planned);
            maxTaskSize = taskSizeFor(left, planned);
        } else {
            maxTaskSize = taskSizeFor(settings.count, planned);
        }
        const std::vector<Task> tasks = planTasks(tops, maxTaskSize, planned, from);
        setMaxLevel(tasks);
        WorkerErrors errors;
        TaskSource source(tasks, errors);
        runTeam(planned, errors, source, body);
        finishRun();
    }

private:
    void setMaxLevel(const std::vector<Task>& tasks) {
        std::uint64_t largest = 1;
        for (const Task& task : tasks) largest = std::max(largest, task.size);
        maxLevel = 0;
        while ((static_cast<std::uint64_t>(1) << maxLevel) < largest) ++maxLevel;
    }

    void runTeam(int team, WorkerErrors& errors, TaskSource& source, WorkerBody body) {
        const int workers = runWorkerTeam(
            team, errors,
            [&](int size) {
                if (workerHistograms.size() < static_cast<std::size_t>(size))
                    workerHistograms.resize(static_cast<std::size_t>(size));
            },
            [&](int k, int) { body(k, source); }, [](int) {});
        workersUsed = std::max(workersUsed, workers);
    }

    void finishRun() {
        platform().progress(settings.count, static_cast<double>(settings.count), settings.count);
        // histograms of all workers, merged exactly, in worker order (the
        // result does not depend on it)
        if (settings.keepHistograms) {
            for (std::size_t w = 1; w < workerHistograms.size(); ++w) {
                if (workerHistograms[w].histograms.empty()) continue;
                if (workerHistograms[0].histograms.empty()) {
                    workerHistograms[0] = std::move(workerHistograms[w]);
                } else {
                    workerHistograms[0].merge(workerHistograms[w]);
                }
            }
            for (auto& h : workerHistograms[0].histograms) normaliseHistogram(h);
        }
    }

public:

    // Called by a worker when a task's block is done: merged with its
    // sibling when that is done too (by whichever of the two finishes
    // second), up to the aligned block of the range it belongs to.
    void finishBlock(StatBlock block, std::size_t top) {
        const std::uint64_t topSize = tops[top].second;
        while (block.count < topSize) {
            const std::uint64_t index = block.first / block.count;
            const std::uint64_t siblingFirst = (index % 2 == 0) ? block.first + block.count : block.first - block.count;
            StatBlock sibling;
            bool found = false;
            {
                std::lock_guard<std::mutex> lock(pendingMutex);
                auto it = pending.find(std::make_pair(siblingFirst, block.count));
                if (it == pending.end()) {
                    const std::pair<std::uint64_t, std::uint64_t> key(block.first, block.count);
                    pending.emplace(key, std::move(block));
                    return;
                }
                sibling = std::move(it->second);
                pending.erase(it);
                found = true;
            }
            if (found) {
                if (index % 2 == 0) {
                    mergeStatBlocks(block, sibling);
                } else {
                    mergeStatBlocks(sibling, block);
                    block = std::move(sibling);
                }
            }
        }
        topBlocks[top] = std::move(block);
    }

    // the histograms of worker k, handed over when it ends
    // (worker 0 of a run sized from the work hands over twice: merged)
    void keepHistograms(int k, HistogramOutput<PopulationVector>&& h) {
        HistogramOutput<PopulationVector>& kept = workerHistograms[static_cast<std::size_t>(k)];
        if (kept.histograms.empty()) kept = std::move(h);
        else if (!h.histograms.empty()) kept.merge(h);
    }

    // the firings a worker logged (each worker's in realization order),
    // handed over when it ends
    template <typename FiringType>
    void keepFirings(std::vector<FiringType>& log, std::vector<std::vector<FiringType> >& kept) {
        std::lock_guard<std::mutex> lock(pendingMutex);
        kept.push_back(std::move(log));
    }

    // The firings of every worker in realization order, each realization's
    // in the order they happened (a realization runs on one worker), so the
    // log does not depend on threads or tasks.
    template <typename FiringType>
    static std::vector<FiringType> mergeFirings(std::vector<std::vector<FiringType> >& kept) {
        std::vector<FiringType> all;
        std::size_t total = 0;
        for (const auto& k : kept) total += k.size();
        all.reserve(total);
        for (auto& k : kept) all.insert(all.end(), k.begin(), k.end());
        std::stable_sort(all.begin(), all.end(),
                         [](const FiringType& a, const FiringType& b) { return a.realization < b.realization; });
        return all;
    }

    int maxTaskLevel() const { return maxLevel; }
    int workers() const { return workersUsed; }
    // Seconds the workers spent in their tasks' realizations (summed over
    // workers; each worker's solver set-up excluded), for benchmarks that
    // need the cost of the events without the model's set-up.
    void addTaskSeconds(double seconds) {
        std::lock_guard<std::mutex> lock(secondsMutex);
        loopSeconds += seconds;
    }
    double taskSeconds() const { return loopSeconds; }
    const std::vector<StatBlock>& blocks() const { return topBlocks; }
    const HistogramOutput<PopulationVector>& histograms() const { return workerHistograms[0]; }

private:
    const RangeRunSettings& settings;
    std::vector<std::pair<std::uint64_t, std::uint64_t> > tops;
    std::uint64_t maxTaskSize;
    int maxLevel;
    int workersUsed;
    std::vector<StatBlock> topBlocks;
    std::map<std::pair<std::uint64_t, std::uint64_t>, StatBlock> pending;
    std::mutex pendingMutex;
    std::vector<HistogramOutput<PopulationVector> > workerHistograms;
    double loopSeconds = 0.0;
    std::mutex secondsMutex;
};

}  // namespace vexmora

#endif
