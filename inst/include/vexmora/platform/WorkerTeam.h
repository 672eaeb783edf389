// One parallel region of worker threads, the way every run uses it.
//
// setup(workers) runs once, on one thread, when the team size is known;
// body(k, workers) then runs on every worker k, writing its messages to its
// own console buffer; the calling thread is worker 0 and, its own body done,
// keeps polling the host (awaitWorkers) until every worker is done;
// finish(workers) runs on the calling thread after all bodies when nothing
// failed.  The first exception of any step is rethrown on the calling thread
// after the region, once every buffer is printed; an interrupt seen while
// waiting ends the run as Interrupted.  None of the three may touch the host
// except through console().  `errors` may be read by the bodies (to stop
// early once a worker failed).  Returns the team size.  The three are taken
// by reference (platform/CallbackRef.h), so the region is compiled once for
// every run of the package.
#ifndef VEXMORA_PLATFORM_WORKERTEAM_H
#define VEXMORA_PLATFORM_WORKERTEAM_H

#include <atomic>
#include <exception>

#include "vexmora/platform/CallbackRef.h"
#include "vexmora/platform/Console.h"
#include "vexmora/platform/Interrupts.h"
#include "vexmora/platform/Threads.h"

namespace vexmora {

inline int runWorkerTeam(int team, WorkerErrors& errors, CallbackRef<void(int)> setup, CallbackRef<void(int, int)> body,
                         CallbackRef<void(int)> finish) {
    WorkerConsoles consoles;
    int workers = 1;
    bool setupFailed = false;
    std::atomic<int> finishedWorkers(0);
#ifdef _OPENMP
#pragma omp parallel num_threads(team)
#endif
    {
        const int k = threadIndex();
#ifdef _OPENMP
#pragma omp single
#endif
        {
            try {
                workers = teamSize();
                consoles.resize(workers);
                setup(workers);
            } catch (...) {
                setupFailed = true;
                errors.capture(std::current_exception());
            }
        }
        // implicit barrier: the team size and what setup made are published
        if (!setupFailed) {
            WorkerConsoles::Attachment attach(consoles.buffer(k));
            try {
                body(k, workers);
            } catch (...) {
                errors.capture(std::current_exception());
            }
        }
        finishedWorkers.fetch_add(1);
        // an interrupt seen while waiting stops the others at their next
        // poll and ends the run as interrupted
        if (k == 0 && !setupFailed && awaitWorkers(finishedWorkers, workers) && !errors.failed())
            errors.capture(std::make_exception_ptr(Interrupted()));
#ifdef _OPENMP
#pragma omp barrier
#endif
        if (k == 0 && !errors.failed()) {
            WorkerConsoles::Attachment attach(consoles.buffer(0));
            try {
                finish(workers);
            } catch (...) {
                errors.capture(std::current_exception());
            }
        }
    }
    consoles.flush();
    errors.rethrowIfFailed();
    return workers;
}

}  // namespace vexmora

#endif
