// The OpenMP queries the library uses, so that it also builds without
// OpenMP: a compiler without it runs every parallel region on one thread.
#ifndef VEXMORA_PLATFORM_THREADS_H
#define VEXMORA_PLATFORM_THREADS_H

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

// Makes `threads` the default team size of later parallel regions.
inline void setDefaultTeamSize(int threads) {
#ifdef _OPENMP
    omp_set_num_threads(threads);
#else
    (void)threads;
#endif
}

}  // namespace vexmora

#endif
