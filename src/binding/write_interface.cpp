// Writing the result files of a result made in memory with the core's
// writers (the same as the collectors' files): means, variances and
// trajectory files (output/TabRows.h), one histogram file per species and
// output time (output/HistogramOutput.h).  The files are written by a few
// threads, each file formatted in memory and written in one call.  The first
// file that cannot be written is returned to R, which raises the error.
#include <Rcpp.h>

#include <cerrno>
#include <cstring>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "binding/RPlatform.h"
#include "binding/ResultFileReader.h"
#include "vexmora/output/HistogramOutput.h"
#include "vexmora/output/TabRows.h"

namespace {

// a file that could not be written, and why
struct WriteFailure {
    std::size_t index;
    std::string reason;
};

// Writes `text` as the whole file at `path`: 0, or the errno of the failed
// open, write or close.  POSIX calls where there are: the C library's list
// of open streams is one lock that the writing threads would queue for.
int writeWholeFile(const std::string& path, const std::string& text) {
    errno = 0;
#ifdef _WIN32
    std::ofstream out(path.c_str(), std::ios::out | std::ios::trunc | std::ios::binary);
    if (!out.is_open()) return errno != 0 ? errno : EIO;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    return out.fail() ? (errno != 0 ? errno : EIO) : 0;
#else
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) return errno != 0 ? errno : EIO;
    std::size_t written = 0;
    int error = 0;
    while (written < text.size()) {
        const ssize_t got = ::write(fd, text.data() + written, text.size() - written);
        if (got < 0) {
            if (errno == EINTR) continue;
            error = errno != 0 ? errno : EIO;
            break;
        }
        written += static_cast<std::size_t>(got);
    }
    if (::close(fd) != 0 && error == 0) error = errno != 0 ? errno : EIO;
    return error;
#endif
}

// The first file in order that failed, whichever thread saw it first.
class FirstFailure {
public:
    void note(std::size_t index, int error) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!failed || index < failure.index) {
            failed = true;
            failure.index = index;
            failure.reason = std::strerror(error);
        }
    }
    // NULL, or c(path, reason) of the failed file
    SEXP result(const std::vector<std::string>& paths) const {
        if (!failed) return R_NilValue;
        return Rcpp::CharacterVector::create(paths[failure.index], failure.reason);
    }

private:
    std::mutex mutex;
    bool failed = false;
    WriteFailure failure;
};

std::vector<std::string> tabStrings(SEXP x) {
    const Rcpp::CharacterVector v(x);
    std::vector<std::string> out(static_cast<std::size_t>(v.size()));
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = Rcpp::as<std::string>(v[static_cast<R_xlen_t>(i)]);
    return out;
}

// A file of the tab format: the label line and the lines of rows [from, to)
// of the columns-major values (rows x columns).
void writeTabText(std::ostream& out, const std::vector<std::string>& labels, const double* times,
                  const double* values, std::size_t rows, std::size_t from, std::size_t to) {
    const std::size_t columns = labels.size();
    vexmora::writeLabelLine(out, labels);
    vexmora::writeDataLines(out, to - from, columns, true, 8, [&](std::size_t i) { return times[from + i]; },
                            [&](std::size_t i, std::size_t k) { return values[k * rows + from + i]; });
}

void checkTabArguments(const Rcpp::NumericVector& times, const Rcpp::NumericVector& values, std::size_t columns) {
    if (static_cast<std::size_t>(values.size()) != static_cast<std::size_t>(times.size()) * columns)
        Rcpp::stop("tab files: the values do not fill one column per label");
}

}  // namespace

// The text of one file of the tab format (means, variances, a trajectory):
// labels, the times and the values as a matrix (times x labels).
extern "C" SEXP Vexmora2R_tabText(SEXP timesSexp, SEXP valuesSexp, SEXP labelsSexp) {
    VEXMORA_BEGIN_CALL
    const Rcpp::NumericVector times(timesSexp), values(valuesSexp);
    const std::vector<std::string> labels = tabStrings(labelsSexp);
    checkTabArguments(times, values, labels.size());
    std::ostringstream text;
    const std::size_t rows = static_cast<std::size_t>(times.size());
    writeTabText(text, labels, times.begin(), values.begin(), rows, 0, rows);
    return Rcpp::CharacterVector::create(text.str());
    VEXMORA_END_CALL
}

// Files of the tab format: file f holds rows [starts[f], starts[f + 1]) (the
// last to the end) of the times and values (a matrix, times x labels), each
// under the label line.  NULL when every file is written, else c(path,
// reason) of the first that was not.
extern "C" SEXP Vexmora2R_writeTabFiles(SEXP pathsSexp, SEXP labelsSexp, SEXP timesSexp, SEXP valuesSexp,
                                        SEXP startsSexp, SEXP threadsSexp) {
    VEXMORA_BEGIN_CALL
    const Rcpp::NumericVector times(timesSexp), values(valuesSexp), startsR(startsSexp);
    const std::vector<std::string> paths = tabStrings(pathsSexp), labels = tabStrings(labelsSexp);
    const int threads = Rcpp::as<int>(threadsSexp);
    checkTabArguments(times, values, labels.size());
    const std::size_t rows = static_cast<std::size_t>(times.size());
    const std::size_t n = paths.size();
    if (static_cast<std::size_t>(startsR.size()) != n) Rcpp::stop("tab files: one start per file is needed");
    std::vector<std::size_t> starts(n + 1, rows);
    for (std::size_t f = 0; f < n; ++f) {
        const double s = startsR[static_cast<R_xlen_t>(f)];
        if (!(s >= 0 && s <= static_cast<double>(rows)) || (f > 0 && s < static_cast<double>(starts[f - 1])))
            Rcpp::stop("tab files: the starts must rise within the rows");
        starts[f] = static_cast<std::size_t>(s);
    }
    const double* timeData = times.begin();
    const double* valueData = values.begin();
    FirstFailure failure;
    vexmora::binding::results::forEachFile(n, threads, [&](std::size_t f, std::vector<char>&) {
        std::ostringstream text;
        writeTabText(text, labels, timeData, valueData, rows, starts[f], starts[f + 1]);
        const int error = writeWholeFile(paths[f], text.str());
        if (error != 0) failure.note(f, error);
    });
    return failure.result(paths);
    VEXMORA_END_CALL
}

// paths[g] receives histogram g: label species[g], output time time[g], its
// indices, the layout from lower[g], width[g] and the bins counts
// counts[g * bins, (g + 1) * bins).  NULL when every file is written, else
// c(path, reason) of the first that was not.
extern "C" SEXP Vexmora2R_writeHistogramFiles(SEXP pathsSexp, SEXP speciesSexp, SEXP speciesIndexSexp,
                                              SEXP timeIndexSexp, SEXP timeSexp, SEXP lowerSexp, SEXP widthSexp,
                                              SEXP binsSexp, SEXP countsSexp, SEXP threadsSexp) {
    VEXMORA_BEGIN_CALL
    const Rcpp::CharacterVector pathsR(pathsSexp), speciesR(speciesSexp);
    const Rcpp::NumericVector speciesIndex(speciesIndexSexp), timeIndex(timeIndexSexp), time(timeSexp),
        lower(lowerSexp), width(widthSexp), counts(countsSexp);
    const std::size_t bins = static_cast<std::size_t>(Rcpp::as<int>(binsSexp));
    const int threads = Rcpp::as<int>(threadsSexp);
    const std::size_t n = static_cast<std::size_t>(pathsR.size());
    if (speciesR.size() != pathsR.size() || speciesIndex.size() != pathsR.size() ||
        timeIndex.size() != pathsR.size() || time.size() != pathsR.size() || lower.size() != pathsR.size() ||
        width.size() != pathsR.size() || static_cast<std::size_t>(counts.size()) != n * bins)
        Rcpp::stop("writeHistogramFiles: the histograms' fields differ in length");
    // R strings are read on this thread only
    const std::vector<std::string> paths = tabStrings(pathsSexp), species = tabStrings(speciesSexp);
    const double* countData = counts.begin();
    FirstFailure failure;
    vexmora::binding::results::forEachFile(n, threads, [&](std::size_t g, std::vector<char>&) {
        std::ostringstream text;
        const double w = width[g];
        vexmora::writeHistogramText(text, species[g], time[g], static_cast<std::uint64_t>(speciesIndex[g]),
                                    static_cast<std::uint64_t>(timeIndex[g]), lower[g],
                                    lower[g] + static_cast<double>(bins) * w, w, bins, 1.0 / w,
                                    countData + g * bins, bins);
        const int error = writeWholeFile(paths[g], text.str());
        if (error != 0) failure.note(g, error);
    });
    return failure.result(paths);
    VEXMORA_END_CALL
}
