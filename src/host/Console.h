// Console facility shared by the whole library.
//
// R's printing routines may only be called from R's main thread.  Library code
// therefore never writes to Rcpp::Rcout directly: it writes to console(),
// which is R's console on the calling thread and a private buffer on a worker
// thread inside a parallel region.  The calling thread prints the buffers after
// the region, worker by worker, so every message appears whole and in a stable
// order.  A precision set on a buffer (the population rounding warning sets 10
// digits) is carried over to Rcpp::Rcout when the buffer is printed, so it
// keeps its lasting effect on later console output.
#ifndef VEXMORA_HOST_CONSOLE_H
#define VEXMORA_HOST_CONSOLE_H

#include <Rcpp.h>

#include <exception>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

namespace VEXMORA {

namespace detail {
inline std::ostringstream*& consoleBufferSlot() {
    static thread_local std::ostringstream* buffer = nullptr;
    return buffer;
}
}  // namespace detail

// R's console (Rprintf) as one stream for the whole module.  Rcpp::Rcout is
// a separate object in every translation unit, so a precision set through one
// would not be seen by the others; this one is shared, and a precision set on
// it lasts for all later output.
inline std::ostream& hostConsole() {
    static Rcpp::Rostream<true> stream;
    return stream;
}

// The stream every library message goes to.
inline std::ostream& console() {
    std::ostringstream* buffer = detail::consoleBufferSlot();
    if (buffer != nullptr) return *buffer;
    return hostConsole();
}

// Fatal texts raised after a more specific message has been printed.
static const char* const FATAL_TERMINATING = "Fatal error encountered, terminating Vexmora2R";
static const char* const FATAL_TAU = "Fatal error encountered. Terminating";
static const char* const FATAL_GROUPS = "Fatal error occurred, terminating Vexmora2R";
static const char* const FATAL_POPULATION = "Fatal error encountered. Terminating Vexmora2R";

namespace detail {
inline std::thread::id& mainThreadId() {
    static std::thread::id id;
    return id;
}
}  // namespace detail

// Called once when the module is loaded, on R's main thread.
inline void setMainThread() { detail::mainThreadId() = std::this_thread::get_id(); }

inline bool onMainThread() { return std::this_thread::get_id() == detail::mainThreadId(); }

// A fatal error raised on a worker thread.  Building an Rcpp::exception
// records a stack trace through Rcpp's demangler, which shares one buffer and
// may call into R, so workers raise this plain exception instead and the
// calling thread turns it into an Rcpp::exception (WorkerErrors).
class FatalError : public std::runtime_error {
public:
    explicit FatalError(const char* text) : std::runtime_error(text) {}
};

// Raise a fatal error with the given text: an Rcpp::exception on R's main
// thread, a FatalError on any other.
[[noreturn]] inline void fatal(const char* text = FATAL_TERMINATING) {
    if (onMainThread()) throw Rcpp::exception(text, false);
    throw FatalError(text);
}

// One console buffer per worker of a parallel region.  Construct on the
// calling thread before the region, attach() on each worker at the start of
// the region, detach happens when the Attachment goes out of scope, flush() on
// the calling thread after the region.
class WorkerConsoles {
public:
    WorkerConsoles() : initialPrecision(static_cast<int>(hostConsole().precision())) {}

    // Called once (e.g. in a single section) when the worker count is known.
    void resize(int workers) {
        buffers.clear();
        buffers.resize(static_cast<std::size_t>(workers));
        for (auto& b : buffers) b.precision(initialPrecision);
    }

    class Attachment {
    public:
        explicit Attachment(std::ostringstream* b) : previous(detail::consoleBufferSlot()) {
            detail::consoleBufferSlot() = b;
        }
        ~Attachment() { detail::consoleBufferSlot() = previous; }
        Attachment(const Attachment&) = delete;
        Attachment& operator=(const Attachment&) = delete;

    private:
        std::ostringstream* previous;
    };

    std::ostringstream* buffer(int worker) { return &buffers[static_cast<std::size_t>(worker)]; }

    // Print every buffer on the calling thread, in worker order.
    void flush() {
        for (auto& b : buffers) {
            const std::string text = b.str();
            if (!text.empty()) hostConsole() << text;
            if (static_cast<int>(b.precision()) != initialPrecision) hostConsole().precision(b.precision());
            b.str(std::string());
        }
        hostConsole().flush();
    }

private:
    int initialPrecision;
    std::vector<std::ostringstream> buffers;
};

// Keeps the first exception raised by any worker; the calling thread rethrows
// it after the region.  Workers must still reach every barrier.
class WorkerErrors {
public:
    void capture(std::exception_ptr error) {
#pragma omp critical(vexmora_worker_errors)
        {
            if (!first) first = error;
        }
    }
    bool failed() {
        bool result;
#pragma omp critical(vexmora_worker_errors)
        result = static_cast<bool>(first);
        return result;
    }
    // On the calling thread: a worker's fatal error becomes the
    // Rcpp::exception it stands for; any other exception passes unchanged.
    void rethrowIfFailed() {
        if (!first) return;
        try {
            std::rethrow_exception(first);
        } catch (const FatalError& error) {
            throw Rcpp::exception(error.what(), false);
        }
    }

private:
    std::exception_ptr first;
};

}  // namespace VEXMORA

#endif
