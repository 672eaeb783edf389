// The OpenMP queries the library uses, so that it also builds without
// OpenMP: a compiler without it runs every parallel region on one thread;
// and the size of a team: never more threads than the processors the
// process may use, nor than its address-space limit leaves room for.
#ifndef VEXMORA_PLATFORM_THREADS_H
#define VEXMORA_PLATFORM_THREADS_H

#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif
#if defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>
#include <unistd.h>
#endif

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

// processors in the calling thread's affinity mask, 0 when unknown
inline int affinityProcessors() {
#if defined(__linux__) && defined(CPU_COUNT)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) return CPU_COUNT(&set);
#endif
    return 0;
}

// The processors a CPU quota of `quota` per `period` microseconds pays for,
// rounded up (a quota of 1.5 processors keeps two busy in turns); 0 for none.
inline int quotaProcessors(double quota, double period) {
    if (!(quota > 0.0) || !(period > 0.0)) return 0;
    const double processors = std::ceil(quota / period);
    return processors >= static_cast<double>(INT_MAX) ? 0 : static_cast<int>(processors);
}

// The processors the control group's CPU quota allows, 0 when there is none
// or it cannot be read: cgroup v2's cpu.max ("max 100000" or "<quota>
// <period>") of the process's own group, else of the root the container
// sees; cgroup v1's cfs quota and period.
inline int cgroupProcessors() {
#if defined(__linux__)
    std::string group;
    {
        std::ifstream cgroups("/proc/self/cgroup");
        std::string line;
        while (std::getline(cgroups, line))
            if (line.compare(0, 3, "0::") == 0) group = line.substr(3);
    }
    const std::string v2[] = {"/sys/fs/cgroup" + group + "/cpu.max", "/sys/fs/cgroup/cpu.max"};
    for (const std::string& path : v2) {
        std::ifstream file(path);
        std::string quota;
        double period = 0.0;
        if (!(file >> quota >> period)) continue;
        if (quota == "max") return 0;
        return quotaProcessors(std::strtod(quota.c_str(), nullptr), period);
    }
    const char* v1[] = {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"};
    for (const char* dir : v1) {
        std::ifstream quotaFile(std::string(dir) + "/cpu.cfs_quota_us");
        std::ifstream periodFile(std::string(dir) + "/cpu.cfs_period_us");
        double quota = 0.0, period = 0.0;
        if (quotaFile >> quota && periodFile >> period) return quotaProcessors(quota, period);
    }
#endif
    return 0;
}

// Address space one more thread takes at most: its stack (the stack limit,
// which the threading library takes as its default, else 8 MB) and the
// 64 MB a C library reserves for the thread's own allocation arena.
inline double addressSpacePerThread() {
    double stack = 8.0 * 1024 * 1024;
#if defined(__unix__) || defined(__APPLE__)
    rlimit limit;
    if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur > 0)
        stack = static_cast<double>(limit.rlim_cur);
#endif
    return stack + 64.0 * 1024 * 1024;
}

// Threads the address-space limit leaves room for: half of the address
// space not yet in use (the rest stays for what the run allocates), at the
// cost above per thread; INT_MAX without a limit.
inline int addressSpaceThreads() {
#if defined(__linux__)
    rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return INT_MAX;
    double used = 0.0;
    std::ifstream statm("/proc/self/statm");
    if (statm >> used) used *= static_cast<double>(sysconf(_SC_PAGESIZE));
    const double room = (static_cast<double>(limit.rlim_cur) - used) / 2.0;
    const double threads = std::floor(room / addressSpacePerThread());
    if (threads >= static_cast<double>(INT_MAX)) return INT_MAX;
    return threads < 1.0 ? 1 : static_cast<int>(threads);
#else
    return INT_MAX;
#endif
}

}  // namespace detail

// The processors this process may use: those of its affinity mask (else all
// the system reports), fewer when its control group's CPU quota pays for
// fewer; at least 1.
inline int usableProcessors() {
    int processors = detail::affinityProcessors();
    if (processors < 1) processors = static_cast<int>(std::thread::hardware_concurrency());
    const int quota = detail::cgroupProcessors();
    if (quota > 0 && (processors < 1 || quota < processors)) processors = quota;
    return processors < 1 ? 1 : processors;
}

// A team size and why it is smaller than the request, if it is.
struct TeamPlan {
    enum Limit { None, RuntimeLimit, Processors, AddressSpace };
    int size;       // the threads the team gets
    int requested;  // what was asked for, the default resolved
    Limit limit;    // what made `size` smaller than `requested`
};

// The team a parallel region started with this `threads` request gets: the
// runtime's default for 0 (the OpenMP default is never changed, so a run
// does not change later ones), otherwise the request; capped at the
// runtime's thread limit, at the processors the process may use (more
// threads than processors never speed up a run that keeps them busy) and at
// the threads its address-space limit leaves room for.  A team larger than
// the system can start would end the whole process, and probing how many
// threads start is a race with everything else the process does, so the
// team is sized from the limits instead.  For a request of 0 `requested` is
// the capped size: the default is the runtime's own choice, not the user's.
inline TeamPlan planTeam(int threads) {
    TeamPlan plan{1, 1, TeamPlan::None};
#ifdef _OPENMP
    int size = threads > 0 ? threads : omp_get_max_threads();
    plan.requested = size;
    const int limit = omp_get_thread_limit();
    if (limit > 0 && size > limit) {
        size = limit;
        plan.limit = TeamPlan::RuntimeLimit;
    }
    const int processors = usableProcessors();
    if (size > processors) {
        size = processors;
        plan.limit = TeamPlan::Processors;
    }
    const int room = detail::addressSpaceThreads();
    if (size > room) {
        size = room;
        plan.limit = TeamPlan::AddressSpace;
    }
    plan.size = size < 1 ? 1 : size;
    if (threads <= 0) {
        plan.requested = plan.size;
        plan.limit = TeamPlan::None;
    }
#else
    // without OpenMP every run has one thread, whatever it asks for
    (void)threads;
#endif
    return plan;
}

// The team size of planTeam; `requested` is set to what the caller asked
// for after the default is resolved, so a cap can be told apart.
inline int teamSizeFor(int threads, int* requested = nullptr) {
    const TeamPlan plan = planTeam(threads);
    if (requested != nullptr) *requested = plan.requested;
    return plan.size;
}

}  // namespace vexmora

#endif
