// Writes one result file completely: open (truncating or appending), let the
// caller write, close, and check the stream, so that a file that could not be
// written in full is never reported as written.
#ifndef VEXMORA_OUTPUT_TEXTFILE_H
#define VEXMORA_OUTPUT_TEXTFILE_H

#include <fstream>
#include <string>

#include "vexmora/platform/Console.h"

namespace vexmora {

// openFailure and writeFailure are the complete console messages; either
// failure raises the fatal error after printing its message.
template <typename WriteBody>
void writeTextFile(const std::string& filename, bool append, const std::string& openFailure,
                   const std::string& writeFailure, WriteBody writeBody) {
    std::ofstream out(filename.c_str(), append ? (std::ios::out | std::ios::app) : (std::ios::out | std::ios::trunc));
    if (!out.is_open()) {
        console() << openFailure;
        fatal();
    }
    bool failed = false;
    try {
        writeBody(out);
        out.close();
        failed = out.fail();
    } catch (...) {
        failed = true;
    }
    if (failed) {
        console() << writeFailure;
        fatal();
    }
}

}  // namespace vexmora

#endif
