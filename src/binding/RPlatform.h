// The core's platform for R: messages go to R's console, interrupts are
// R's user interrupts, and the core's errors become R errors at the entry
// points.  Only R's main thread calls into R.
#ifndef VEXMORA_BINDING_RPLATFORM_H
#define VEXMORA_BINDING_RPLATFORM_H

#include <Rcpp.h>
#include <R_ext/Utils.h>
#include <Rinternals.h>

#include "vexmora/platform/Platform.h"

namespace vexmora {
namespace binding {

class RPlatform : public Platform {
public:
    // R's console (Rprintf) as one stream for the whole module.  Rcpp::Rcout
    // is a separate object in every translation unit, so a precision set
    // through one would not be seen by the others; this one is shared, and a
    // precision set on it lasts for all later output.
    std::ostream& logSink() override {
        static Rcpp::Rostream<true> stream;
        return stream;
    }

    bool interruptRequested() override {
        if (pollsUntilSimulatedInterrupt > 0 && --pollsUntilSimulatedInterrupt == 0) return true;
        // R_CheckUserInterrupt jumps out when the user interrupted; the
        // top-level context catches that jump and reports it as FALSE
        return R_ToplevelExec(&checkInterrupt, nullptr) == FALSE;
    }

    void runStarting() override {
        pollsUntilSimulatedInterrupt = armedPolls;
        armedPolls = -1;
    }

    // For tests: in the next run, the n-th poll on the main thread reports an
    // interrupt as if the user had pressed Ctrl-C.
    void armInterruptForNextRun(int polls) { armedPolls = polls; }

private:
    static void checkInterrupt(void*) { R_CheckUserInterrupt(); }

    int pollsUntilSimulatedInterrupt = -1;
    int armedPolls = -1;
};

inline RPlatform& rPlatform() {
    static RPlatform instance;
    return instance;
}

}  // namespace binding
}  // namespace vexmora

// The body of a .Call entry point: Rcpp's conversion of C++ exceptions to R
// errors, with the core's fatal errors raised as the error their text names
// and its interruption as R's interrupt.
#define VEXMORA_BEGIN_CALL \
    BEGIN_RCPP             \
    try {
#define VEXMORA_END_CALL                                       \
    }                                                          \
    catch (const vexmora::FatalError& error) {                 \
        throw Rcpp::exception(error.what(), false);            \
    }                                                          \
    catch (const vexmora::Interrupted&) {                      \
        throw Rcpp::internal::InterruptedException();          \
    }                                                          \
    END_RCPP

#endif
