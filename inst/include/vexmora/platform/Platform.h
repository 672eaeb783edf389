// The services the simulation core asks of the program that hosts it: where
// messages go, whether the user asked a run to stop, and where progress is
// reported.  The core calls them only on the host's main thread (the thread
// that registered itself with setMainThread); a host installs its own
// implementation with setPlatform.  Without one, messages are discarded, no
// run is ever interrupted and progress goes nowhere.
//
// Errors travel as exceptions: FatalError carries the closing text of a
// failed run (the reason has been written to the log before it), the kind of
// problem and the names it concerns; Interrupted ends a run the user stopped.
// The host turns both into its own errors, choosing them by the kind alone.
#ifndef VEXMORA_PLATFORM_PLATFORM_H
#define VEXMORA_PLATFORM_PLATFORM_H

#include <cstdint>
#include <exception>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vexmora {

class Platform {
public:
    virtual ~Platform() {}

    // The log sink: the stream messages written on the main thread go to.
    // It keeps its state between runs (a precision set on it lasts).
    virtual std::ostream& logSink() {
        static NullBuffer buffer;
        static std::ostream discard(&buffer);
        return discard;
    }

    // Whether the user asked the current run to stop.
    virtual bool interruptRequested() { return false; }

    // Called on the main thread when a run begins.
    virtual void runStarting() {}

    // `finished` of `total` realizations are finished, and `simulated`
    // realizations' worth of time is simulated: the finished ones and the
    // parts of the running ones (at least `finished`, at most `total`, and
    // `total` exactly once the run is done).  Never decreases during a run.
    virtual void progress(std::uint64_t /*finished*/, double /*simulated*/, std::uint64_t /*total*/) {}

private:
    class NullBuffer : public std::streambuf {
    protected:
        int overflow(int c) override { return traits_type::not_eof(c); }
        std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
    };
};

namespace detail {
inline Platform*& currentPlatform() {
    static Platform fallback;
    static Platform* current = &fallback;
    return current;
}
inline std::thread::id& mainThreadId() {
    static std::thread::id id;
    return id;
}
}  // namespace detail

inline Platform& platform() { return *detail::currentPlatform(); }

// The host keeps `host` alive for as long as the core may use it.
inline void setPlatform(Platform& host) { detail::currentPlatform() = &host; }

// Called once by the host on its main thread.
inline void setMainThread() { detail::mainThreadId() = std::this_thread::get_id(); }

inline bool onMainThread() { return std::this_thread::get_id() == detail::mainThreadId(); }

// What a failure is about, for the host to choose its error by:
//   model     the model cannot be built or simulated as written
//   settings  an argument of the run is refused
//   file      a file or directory cannot be created, written or read
//   runtime   a run started but could not finish (an overflow, a step that
//             failed, an inconsistency of the core itself)
//   interrupt the user stopped the run
//   timeLimit the run was stopped at its time limit
enum class ErrorKind { model, settings, file, runtime, interrupt, timeLimit };

inline const char* errorKindName(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::model: return "model";
        case ErrorKind::settings: return "settings";
        case ErrorKind::file: return "file";
        case ErrorKind::interrupt: return "interrupt";
        case ErrorKind::timeLimit: return "time_limit";
        case ErrorKind::runtime: break;
    }
    return "runtime";
}

// A fatal error; what() is the closing text, names() the reactions,
// species, parameters, events or files it concerns (possibly none).
class FatalError : public std::runtime_error {
public:
    explicit FatalError(const char* text, ErrorKind kind = ErrorKind::runtime, std::vector<std::string> names = {})
        : std::runtime_error(text), errorKind(kind), concerned(std::move(names)) {}

    ErrorKind kind() const noexcept { return errorKind; }
    const std::vector<std::string>& names() const noexcept { return concerned; }

private:
    ErrorKind errorKind;
    std::vector<std::string> concerned;
};

// A run stopped at the user's request.
class Interrupted : public std::exception {
public:
    const char* what() const noexcept override { return "interrupted"; }
    ErrorKind kind() const noexcept { return ErrorKind::interrupt; }
};

}  // namespace vexmora

#endif
