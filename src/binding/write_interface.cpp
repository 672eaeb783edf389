// Writing the histogram files of a result made in memory: one file per
// species and output time, in the native format (the same writer as the
// collectors' files, output/HistogramOutput.h), written by a few threads,
// each file formatted in memory and written in one call.  The first file that cannot be
// written is returned to R, which raises the error.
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

}  // namespace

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
    std::vector<std::string> paths(n), species(n);
    for (std::size_t g = 0; g < n; ++g) {
        paths[g] = Rcpp::as<std::string>(pathsR[static_cast<R_xlen_t>(g)]);
        species[g] = Rcpp::as<std::string>(speciesR[static_cast<R_xlen_t>(g)]);
    }
    const double* countData = counts.begin();
    std::mutex failureMutex;
    bool failed = false;
    WriteFailure failure;
    vexmora::binding::results::forEachFile(n, threads, [&](std::size_t g, std::vector<char>&) {
        std::ostringstream text;
        const double w = width[g];
        vexmora::writeHistogramText(text, species[g], time[g], static_cast<std::uint64_t>(speciesIndex[g]),
                                    static_cast<std::uint64_t>(timeIndex[g]), lower[g],
                                    lower[g] + static_cast<double>(bins) * w, w, bins, 1.0 / w,
                                    countData + g * bins, bins);
        const int error = writeWholeFile(paths[g], text.str());
        if (error == 0) return;
        std::lock_guard<std::mutex> lock(failureMutex);
        // the first file in order that failed, whichever thread saw it first
        if (!failed || g < failure.index) {
            failed = true;
            failure.index = g;
            failure.reason = error != 0 ? std::strerror(error) : "write failed";
        }
    });
    if (!failed) return R_NilValue;
    return Rcpp::CharacterVector::create(paths[failure.index], failure.reason);
    VEXMORA_END_CALL
}
