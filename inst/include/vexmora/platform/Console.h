// Console facility shared by the whole library.
//
// The host's log sink may only be written from its main thread.  Library code
// therefore writes to console(), which is the log sink on the calling thread
// and a private buffer on a worker thread inside a parallel region.  The
// calling thread prints the buffers after the region, worker by worker, so
// every message appears whole and in a stable order, and a line several
// workers wrote appears once.  A precision set on a
// buffer (the population rounding warning sets 10 digits) is carried over to
// the log sink when the buffer is printed, so it keeps its lasting effect on
// later console output.
#ifndef VEXMORA_PLATFORM_CONSOLE_H
#define VEXMORA_PLATFORM_CONSOLE_H

#include <exception>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vexmora/platform/Platform.h"

namespace vexmora {

namespace detail {
inline std::ostringstream*& consoleBufferSlot() {
    static thread_local std::ostringstream* buffer = nullptr;
    return buffer;
}
}  // namespace detail

// The host's log sink.
inline std::ostream& hostConsole() { return platform().logSink(); }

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

// Raise a fatal error with the given text: of the given kind, concerning the
// given names; without a kind, a failure of the run itself.
[[noreturn]] inline void fatal(ErrorKind kind, const char* text = FATAL_TERMINATING,
                               std::vector<std::string> names = {}) {
    throw FatalError(text, kind, std::move(names));
}
[[noreturn]] inline void fatal(const char* text = FATAL_TERMINATING) { throw FatalError(text); }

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

    // Print every buffer on the calling thread, in worker order.  A line that
    // an earlier worker's buffer already holds is left out: workers that meet
    // the same problem (every worker compiles the same model) report it once.
    void flush() {
        std::unordered_set<std::string> shown;
        std::vector<std::string> lines;
        for (auto& b : buffers) {
            const std::string text = b.str();
            std::string fresh;
            lines.clear();
            for (std::size_t begin = 0; begin < text.size();) {
                const std::size_t end = text.find('\n', begin);
                const std::size_t next = end == std::string::npos ? text.size() : end + 1;
                lines.push_back(text.substr(begin, next - begin));
                if (shown.count(lines.back()) == 0) fresh += lines.back();
                begin = next;
            }
            shown.insert(lines.begin(), lines.end());
            if (!fresh.empty()) hostConsole() << fresh;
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
#ifdef _OPENMP
#pragma omp critical(vexmora_worker_errors)
#endif
        {
            if (!first) first = error;
        }
    }
    bool failed() {
        bool result;
#ifdef _OPENMP
#pragma omp critical(vexmora_worker_errors)
#endif
        result = static_cast<bool>(first);
        return result;
    }
    // On the calling thread: the first worker's exception, unchanged.
    void rethrowIfFailed() {
        if (first) std::rethrow_exception(first);
    }

private:
    std::exception_ptr first;
};

}  // namespace vexmora

#endif
