// Writes one result file completely: open (truncating or appending), let the
// caller write, close, and check the stream, so that a file that could not be
// written in full is never reported as written.  The stream stops writing at
// its first failure (a full device, say), and the close that follows reports
// it; the message then names the file and the system's reason.
#ifndef VEXMORA_OUTPUT_TEXTFILE_H
#define VEXMORA_OUTPUT_TEXTFILE_H

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "vexmora/platform/Console.h"

namespace vexmora {

// A console message with the file and the system's reason added before its
// line end: 'Unable to open output file. ("/a/b.txt": Permission denied)'.
// A message that names the file already gets the reason alone.
inline std::string withFileReason(const std::string& message, const std::string& filename, int error) {
    std::string text = message;
    const bool lineEnd = !text.empty() && text.back() == '\n';
    if (lineEnd) text.pop_back();
    std::string reason = error != 0 ? std::string(std::strerror(error)) : std::string();
    if (text.find(filename) == std::string::npos) {
        reason = "\"" + filename + "\"" + (reason.empty() ? std::string() : ": " + reason);
    }
    if (!reason.empty()) text += " (" + reason + ")";
    if (lineEnd) text += "\n";
    return text;
}

// openFailure and writeFailure are the console messages, to which the file
// and the system's reason are added; either failure raises the fatal error
// after printing its message.
template <typename WriteBodyType>
void writeTextFile(const std::string& filename, bool append, const std::string& openFailure,
                   const std::string& writeFailure, WriteBodyType writeBody) {
    errno = 0;
    std::ofstream out(filename.c_str(), append ? (std::ios::out | std::ios::app) : (std::ios::out | std::ios::trunc));
    if (!out.is_open()) {
        console() << withFileReason(openFailure, filename, errno);
        fatal(ErrorKind::file, FATAL_TERMINATING, {filename});
    }
    bool failed = false;
    int error = 0;
    try {
        errno = 0;
        writeBody(out);
        if (out.fail()) error = errno;
        out.close();
        failed = out.fail();
        if (failed && error == 0) error = errno;
    } catch (...) {
        failed = true;
        error = errno;
    }
    if (failed) {
        console() << withFileReason(writeFailure, filename, error);
        fatal(ErrorKind::file, FATAL_TERMINATING, {filename});
    }
}

}  // namespace vexmora

#endif
