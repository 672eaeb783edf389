// The OpenMP queries the library uses, so that it also builds without
// OpenMP: a compiler without it runs every parallel region on one thread.
#ifndef VEXMORA_PLATFORM_THREADS_H
#define VEXMORA_PLATFORM_THREADS_H

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace vexmora {

// index of the calling thread in its team (0 outside a parallel region)
inline int threadIndex() {
#ifdef _OPENMP
    return omp_get_thread_num();
#else
    return 0;
#endif
}

// number of threads of the current team (1 outside a parallel region)
inline int teamSize() {
#ifdef _OPENMP
    return omp_get_num_threads();
#else
    return 1;
#endif
}

namespace detail {

// How many threads (the calling one included, at most `wanted`) the system
// lets this process start now: starts wanted - 1 idle threads, stops at the
// first the system refuses, and ends them all again.
inline int startableThreads(int wanted) {
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::vector<std::thread> probes;
    probes.reserve(static_cast<std::size_t>(wanted));
    try {
        for (int i = 1; i < wanted; ++i)
            probes.emplace_back([&] {
                std::unique_lock<std::mutex> lock(mutex);
                released.wait(lock, [&] { return release; });
            });
    } catch (const std::system_error&) {
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    released.notify_all();
    for (std::thread& probe : probes) probe.join();
    return static_cast<int>(probes.size()) + 1;
}

// the largest team known to start; smaller requests are not probed again
inline int& provenTeamSize() {
    static int size = 1;
    return size;
}

}  // namespace detail

// The team size a parallel region started with this `threads` request gets:
// the runtime's default for 0 (the OpenMP default is never changed, so a run
// does not change later ones), otherwise the request, capped at the
// runtime's thread limit and at the threads the system lets the process
// start (a team the system cannot provide would end the whole process).
// `requested` is set to what the caller asked for after the default is
// resolved, so a cap can be told apart.
inline int teamSizeFor(int threads, int* requested = nullptr) {
#ifdef _OPENMP
    int size = threads > 0 ? threads : omp_get_max_threads();
    if (requested != nullptr) *requested = size;
    const int limit = omp_get_thread_limit();
    if (limit > 0 && size > limit) size = limit;
    if (size > detail::provenTeamSize()) {
        size = detail::startableThreads(size);
        if (size > detail::provenTeamSize()) detail::provenTeamSize() = size;
    }
    return size < 1 ? 1 : size;
#else
    // without OpenMP every run has one thread, whatever it asks for
    (void)threads;
    if (requested != nullptr) *requested = 1;
    return 1;
#endif
}

}  // namespace vexmora

#endif
