// The core's platform for R: messages go to R's console, interrupts are
// R's user interrupts, and the core's errors become R errors at the entry
// points.  Only R's main thread calls into R.
#ifndef VEXMORA_BINDING_RPLATFORM_H
#define VEXMORA_BINDING_RPLATFORM_H

#include <Rcpp.h>
#include <new>
#include <R_ext/Utils.h>
#include <Rinternals.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "vexmora/platform/Console.h"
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

    // The user's interrupt, a progress callback that was interrupted, or the
    // run's time limit.
    bool interruptRequested() override {
        if (pollsUntilSimulatedInterrupt > 0 && --pollsUntilSimulatedInterrupt == 0) return true;
        if (interruptedInCallback) return true;
        if (timeLimit < std::numeric_limits<double>::infinity() && secondsSinceStart() > timeLimit) {
            timeLimitReached = true;
            return true;
        }
        // R_CheckUserInterrupt jumps out when the user interrupted; the
        // top-level context catches that jump and reports it as FALSE
        return R_ToplevelExec(&checkInterrupt, nullptr) == FALSE;
    }

    void runStarting() override {
        pollsUntilSimulatedInterrupt = armedPolls;
        armedPolls = -1;
        start = std::chrono::steady_clock::now();
        lastReport = start;
        timeLimitReached = false;
        interruptedInCallback = false;
        finished = 0;
        total = 0;
    }

    // Hands the realizations simulated (whole and in part) to the R
    // callback at most every tenth of a second (and when the last
    // realization is done).
    void progress(std::uint64_t done, double simulated, std::uint64_t all) override {
        finished = done;
        total = all;
        if (progressCallback == R_NilValue || interruptedInCallback) return;
        const auto now = std::chrono::steady_clock::now();
        if (simulated < static_cast<double>(all) && now - lastReport < std::chrono::milliseconds(100)) return;
        lastReport = now;
        ProgressCall call{progressCallback, simulated, static_cast<double>(all)};
        // an interrupt during the callback is kept for the next poll
        if (R_ToplevelExec(&callProgress, &call) == FALSE) interruptedInCallback = true;
    }

    // For tests: in the next run, the n-th poll on the main thread reports an
    // interrupt as if the user had pressed Ctrl-C.
    void armInterruptForNextRun(int polls) { armedPolls = polls; }

    // For the runs that follow: an R function(done, total) called as the
    // run goes on, `done` counting the realizations simulated including the
    // parts of running ones (R_NilValue for none), and the most seconds a run
    // may take (infinity for no limit).
    void setRunControls(SEXP callback, double seconds) {
        if (progressCallback != R_NilValue) R_ReleaseObject(progressCallback);
        progressCallback = callback;
        if (progressCallback != R_NilValue) R_PreserveObject(progressCallback);
        timeLimit = seconds;
    }

    // Whether the run that just ended was stopped by its time limit, and how
    // far it got.
    bool stoppedByTimeLimit() const { return timeLimitReached; }
    double timeLimitSeconds() const { return timeLimit; }
    std::uint64_t finishedRealizations() const { return finished; }
    std::uint64_t totalRealizations() const { return total; }

private:
    struct ProgressCall {
        SEXP callback;
        double done;
        double total;
    };

    static void checkInterrupt(void*) { R_CheckUserInterrupt(); }

    static void callProgress(void* data) {
        const ProgressCall* call = static_cast<const ProgressCall*>(data);
        // each argument protected before the next allocation: the second
        // scalar's allocation may collect the first
        SEXP done = PROTECT(Rf_ScalarReal(call->done));
        SEXP total = PROTECT(Rf_ScalarReal(call->total));
        SEXP expression = PROTECT(Rf_lang3(call->callback, done, total));
        Rf_eval(expression, R_GlobalEnv);
        UNPROTECT(3);
    }

    double secondsSinceStart() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    int pollsUntilSimulatedInterrupt = -1;
    int armedPolls = -1;
    SEXP progressCallback = R_NilValue;
    double timeLimit = std::numeric_limits<double>::infinity();
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastReport = start;
    bool timeLimitReached = false;
    bool interruptedInCallback = false;
    std::uint64_t finished = 0;
    std::uint64_t total = 0;
};

// Writes the explanation of a run stopped by its time limit; the entry points
// then end with the fatal error instead of an interrupt.
inline void explainTimeLimit(std::ostream& out, const RPlatform& host) {
    std::ostringstream text;
    text << "Vexmora ERROR (timeLimit): the run was stopped at its time limit of " << host.timeLimitSeconds()
         << (host.timeLimitSeconds() == 1.0 ? " second" : " seconds");
    if (host.totalRealizations() > 0) {
        text << ", " << host.finishedRealizations() << " of " << host.totalRealizations()
             << " realizations finished";
    }
    text << "\n";
    out << text.str();
}

inline RPlatform& rPlatform() {
    static RPlatform instance;
    return instance;
}

// The R condition a failed call ends with: the closing text as its message,
// with the fields and classes of Rcpp's conditions as every C++ error has
// always been raised (the specified entry points' callers see no change),
// and as attributes the failure's kind ("model", "settings", "file",
// "runtime", "time_limit"), the package's R condition classes for that kind
// and the names the failure concerns.  The R side takes its classes from here
// and from nowhere else.
inline SEXP errorCondition(const char* message, ErrorKind kind, const std::vector<std::string>& names) {
    Rcpp::CharacterVector classes;
    switch (kind) {
        case ErrorKind::model: classes = Rcpp::CharacterVector::create("vx_model_error"); break;
        case ErrorKind::settings: classes = Rcpp::CharacterVector::create("vx_settings_error"); break;
        case ErrorKind::file: classes = Rcpp::CharacterVector::create("vx_file_error"); break;
        case ErrorKind::timeLimit:
            classes = Rcpp::CharacterVector::create("vx_time_limit_error", "vx_runtime_error");
            break;
        case ErrorKind::interrupt:
        case ErrorKind::runtime: classes = Rcpp::CharacterVector::create("vx_runtime_error"); break;
    }
    Rcpp::List condition = Rcpp::List::create(
        Rcpp::Named("message") = std::string(message), Rcpp::Named("call") = R_NilValue,
        Rcpp::Named("cppstack") = R_NilValue);
    condition.attr("kind") = std::string(errorKindName(kind));
    condition.attr("classes") = classes;
    condition.attr("concerns") = Rcpp::wrap(names);
    condition.attr("class") = Rcpp::CharacterVector::create("Rcpp::exception", "C++Error", "error", "condition");
    return condition;
}

inline SEXP errorCondition(const FatalError& error) {
    return errorCondition(error.what(), error.kind(), error.names());
}

// A stopped run ends as R's interrupt, or, when its time limit stopped it,
// with its explanation and the condition of a time-limit error.
inline SEXP interruptedCondition() {
    RPlatform& host = rPlatform();
    if (host.stoppedByTimeLimit()) {
        explainTimeLimit(console(), host);
        return errorCondition(FATAL_TERMINATING, ErrorKind::timeLimit, {});
    }
    throw Rcpp::internal::InterruptedException();
}

// Raises `condition` as an R error (does not return).  Called on the calling
// thread once no C++ object of the call is alive any more.
inline void raiseCondition(SEXP condition) {
    SEXP call = PROTECT(Rf_lang2(Rf_install("stop"), condition));
    Rf_eval(call, R_BaseEnv);
    UNPROTECT(1);
}

// The explanation of a run that ran out of memory (printed on the calling
// thread, once the failed allocation has been given up).
inline void reportMemoryExhausted() {
    rPlatform().logSink() << "Vexmora ERROR (Vexmora2R): not enough memory for this run; it needs less with fewer "
                             "realizations kept as trajectories, fewer output intervals, species or histogram bins\n";
}

}  // namespace binding
}  // namespace vexmora

// The body of a .Call entry point: Rcpp's conversion of C++ exceptions to R
// errors, with the core's fatal errors raised as conditions that carry their
// kind (errorCondition), and its interruption as R's interrupt (or, at a time
// limit, as an error).  The condition is raised after the handlers, when the
// exception and everything of the call's body are gone.
#define VEXMORA_BEGIN_CALL                 \
    BEGIN_RCPP                             \
    SEXP vexmoraCondition = R_NilValue;    \
    try {
#define VEXMORA_END_CALL                                                                        \
    }                                                                                           \
    catch (const vexmora::FatalError& error) {                                                  \
        vexmoraCondition = PROTECT(vexmora::binding::errorCondition(error));                    \
    }                                                                                           \
    catch (const vexmora::Interrupted&) {                                                       \
        vexmoraCondition = PROTECT(vexmora::binding::interruptedCondition());                   \
    }                                                                                           \
    catch (const std::bad_alloc&) {                                                             \
        vexmora::binding::reportMemoryExhausted();                                              \
        vexmoraCondition = PROTECT(vexmora::binding::errorCondition(                            \
            vexmora::FATAL_TERMINATING, vexmora::ErrorKind::runtime, {}));                      \
    }                                                                                           \
    if (vexmoraCondition != R_NilValue) vexmora::binding::raiseCondition(vexmoraCondition);     \
    END_RCPP

#endif
