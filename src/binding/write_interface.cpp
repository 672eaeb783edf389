// Writing the result files of a result made in memory with the core's
// writers (the same as the collectors' files): means, variances and
// trajectory files (output/TabRows.h), one histogram file per species and
// output time (output/HistogramOutput.h).  The files are written by a few
// threads, each file formatted in memory and written as a new file in one
// call.  The names and sizes of the files written are returned to R, which
// lists them in the manifest of the result directory without reading the
// directory again; the first file that cannot be written is returned to R,
// which raises the error.
#include <Rcpp.h>

#include <cerrno>
#include <cstdio>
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

// Writes `size` bytes from `data` in full to the open descriptor `fd` and
// closes it: 0, or the errno of the failed write or close.
#ifndef _WIN32
int writeAndClose(int fd, const char* data, std::size_t size) {
    std::size_t written = 0;
    int error = 0;
    while (written < size) {
        const ssize_t got = ::write(fd, data + written, size - written);
        if (got < 0) {
            if (errno == EINTR) continue;
            error = errno != 0 ? errno : EIO;
            break;
        }
        written += static_cast<std::size_t>(got);
    }
    if (::close(fd) != 0 && error == 0) error = errno != 0 ? errno : EIO;
    return error;
}
#endif

// Result files are only ever written as new files: a file of the same name
// already there (two results given one name, or a directory that is not a
// fresh one) is an error (EEXIST), never overwritten, so that the sizes the
// writers report are the sizes of the files on disk.
#ifndef _WIN32
constexpr int NEW_FILE_FLAGS = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
#endif

// Writes `text` as the whole new file at `path`: 0, or the errno of the
// failed open, write or close.  POSIX calls where there are: the C library's
// list of open streams is one lock that the writing threads would queue for.
int writeWholeFile(const std::string& path, const std::string& text) {
    errno = 0;
#ifdef _WIN32
    if (std::ifstream(path.c_str()).good()) return EEXIST;
    std::ofstream out(path.c_str(), std::ios::out | std::ios::trunc | std::ios::binary);
    if (!out.is_open()) return errno != 0 ? errno : EIO;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    return out.fail() ? (errno != 0 ? errno : EIO) : 0;
#else
    const int fd = ::open(path.c_str(), NEW_FILE_FLAGS, 0666);
    if (fd < 0) return errno != 0 ? errno : EIO;
    return writeAndClose(fd, text.data(), text.size());
#endif
}

// One directory that many files are written into: opened once, so that each
// file costs one openat(), one write() and one close(), with no walk of the
// directory's path per file.
class OutputDirectory {
public:
    explicit OutputDirectory(const std::string& path) : path(path) {
#ifndef _WIN32
        errno = 0;
        fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) openError = errno != 0 ? errno : EIO;
#endif
    }
    ~OutputDirectory() {
#ifndef _WIN32
        if (fd >= 0) ::close(fd);
#endif
    }
    OutputDirectory(const OutputDirectory&) = delete;
    OutputDirectory& operator=(const OutputDirectory&) = delete;

    // 0, or the errno that keeps every file out of the directory
    int error() const { return openError; }
    std::string pathOf(const char* name) const { return path + "/" + name; }

    // Writes `text` as the whole new file `name` in the directory: 0, or the
    // errno of the failed open, write or close.
    int write(const char* name, const std::string& text) const {
#ifdef _WIN32
        return writeWholeFile(pathOf(name), text);
#else
        errno = 0;
        const int file = ::openat(fd, name, NEW_FILE_FLAGS, 0666);
        if (file < 0) return errno != 0 ? errno : EIO;
        return writeAndClose(file, text.data(), text.size());
#endif
    }

private:
    std::string path;
    int fd = -1;
    int openError = 0;
};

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
    // NULL, or c(path, reason) of the failed file, its path from pathOf(index)
    template <typename PathOf>
    SEXP result(PathOf pathOf) const {
        if (!failed) return R_NilValue;
        return Rcpp::CharacterVector::create(pathOf(failure.index), failure.reason);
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
// under the label line, each a new file.  Returns list(failure, sizes):
// failure NULL when every file is written, else c(path, reason) of the first
// that was not; sizes the bytes of each file written.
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
    std::vector<double> sizes(n, 0.0);
    vexmora::binding::results::forEachFile(n, threads, [&](std::size_t f, std::vector<char>&) {
        std::ostringstream out;
        writeTabText(out, labels, timeData, valueData, rows, starts[f], starts[f + 1]);
        const std::string text = out.str();
        const int error = writeWholeFile(paths[f], text);
        if (error != 0) failure.note(f, error);
        sizes[f] = static_cast<double>(text.size());
    });
    return Rcpp::List::create(Rcpp::Named("failure") = failure.result([&](std::size_t f) { return paths[f]; }),
                              Rcpp::Named("sizes") = Rcpp::wrap(sizes));
    VEXMORA_END_CALL
}

// The file of histogram g in `dir`, "hist_<species index>_<time index>.dat",
// receives its label species[g], output time time[g], its indices, the
// layout from lower[g], width[g] and the bins counts counts[g * bins, (g + 1)
// * bins); every file is a new one.  Returns list(failure, files, sizes):
// failure NULL when every file is written, else c(path, reason) of the first
// that was not; files the names of the files (in `dir`) and sizes their bytes.
extern "C" SEXP Vexmora2R_writeHistogramFiles(SEXP dirSexp, SEXP speciesSexp, SEXP speciesIndexSexp,
                                              SEXP timeIndexSexp, SEXP timeSexp, SEXP lowerSexp, SEXP widthSexp,
                                              SEXP binsSexp, SEXP countsSexp, SEXP threadsSexp) {
    VEXMORA_BEGIN_CALL
    const Rcpp::CharacterVector speciesR(speciesSexp);
    const Rcpp::NumericVector speciesIndex(speciesIndexSexp), timeIndex(timeIndexSexp), time(timeSexp),
        lower(lowerSexp), width(widthSexp), counts(countsSexp);
    const std::string dir = Rcpp::as<std::string>(dirSexp);
    const std::size_t bins = static_cast<std::size_t>(Rcpp::as<int>(binsSexp));
    const int threads = Rcpp::as<int>(threadsSexp);
    const R_xlen_t count = speciesR.size();
    const std::size_t n = static_cast<std::size_t>(count);
    if (speciesIndex.size() != count || timeIndex.size() != count || time.size() != count ||
        lower.size() != count || width.size() != count || static_cast<std::size_t>(counts.size()) != n * bins)
        Rcpp::stop("writeHistogramFiles: the histograms' fields differ in length");
    // R strings are read on this thread only
    const std::vector<std::string> species = tabStrings(speciesSexp);
    std::vector<std::string> names(n);
    for (std::size_t g = 0; g < n; ++g) {
        char name[64];
        std::snprintf(name, sizeof name, "hist_%.0f_%.0f.dat", speciesIndex[static_cast<R_xlen_t>(g)],
                      timeIndex[static_cast<R_xlen_t>(g)]);
        names[g] = name;
    }
    const double* countData = counts.begin();
    const OutputDirectory out(dir);
    FirstFailure failure;
    std::vector<double> sizes(n, 0.0);
    if (out.error() != 0) {
        if (n > 0) failure.note(0, out.error());
    } else {
        vexmora::binding::results::forEachFile(n, threads, [&](std::size_t g, std::vector<char>&) {
            std::ostringstream file;
            const double w = width[g];
            vexmora::writeHistogramText(file, species[g], time[g], static_cast<std::uint64_t>(speciesIndex[g]),
                                        static_cast<std::uint64_t>(timeIndex[g]), lower[g],
                                        lower[g] + static_cast<double>(bins) * w, w, bins, 1.0 / w,
                                        countData + g * bins, bins);
            const std::string text = file.str();
            const int error = out.write(names[g].c_str(), text);
            if (error != 0) failure.note(g, error);
            sizes[g] = static_cast<double>(text.size());
        });
    }
    return Rcpp::List::create(
        Rcpp::Named("failure") = failure.result([&](std::size_t g) { return out.pathOf(names[g].c_str()); }),
        Rcpp::Named("files") = Rcpp::wrap(names), Rcpp::Named("sizes") = Rcpp::wrap(sizes));
    VEXMORA_END_CALL
}
