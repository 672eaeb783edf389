// The one writer of the tab-separated result files: means, variances, the
// trajectory files of an ensemble and the single-trajectory file.  A file is
// the label line "time\t" + each label + "\t" + "\n" (the single-trajectory
// file has none), then one line per time: the time and every value, each
// followed by a tab.
//
// Numbers go through the stream's default formatting (printf's %g): values
// with at most `precision` significant digits; the time column with the
// precision the stream holds at that moment, which is the stream's default 6
// on the first line of a fresh stream and the values' precision after the
// first value has been written (so a file without value columns keeps 6).
// The collectors, the single-trajectory file and the host's in-memory
// results all write through these functions, so every file of one format is
// written alike.
#ifndef VEXMORA_OUTPUT_TABROWS_H
#define VEXMORA_OUTPUT_TABROWS_H

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace vexmora {

inline void writeLabelLine(std::ostream& out, const std::vector<std::string>& labels) {
    out << "time\t";
    for (const auto& label : labels) out << label << "\t";
    out << "\n";
}

// Lines for rows [0, rows): the time timeAt(i) when printTime, then
// valueAt(i, k) for k in [0, columns).
template <typename TimeAtType, typename ValueAtType>
void writeDataLines(std::ostream& out, std::size_t rows, std::size_t columns, bool printTime,
                    std::streamsize precision, TimeAtType timeAt, ValueAtType valueAt) {
    for (std::size_t i = 0; i < rows; ++i) {
        if (printTime) out << timeAt(i) << "\t";
        if (columns > 0) out.precision(precision);
        for (std::size_t k = 0; k < columns; ++k) out << valueAt(i, k) << "\t";
        out << "\n";
    }
}

}  // namespace vexmora

#endif
