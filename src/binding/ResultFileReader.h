// Reading result files into plain C++ records, many files at once.
//
// The readers of result directories open every file of a kind on a team of
// threads (files handed out one at a time, every thread with its own
// buffer), split it into lines and fields and parse its numbers into one
// record per file.  Nothing here touches R: a file that cannot be read or
// does not hold what its kind needs is described in its record (the errno of
// the failed read, the line and field concerned), and the binding raises the
// error on the calling thread, for the first such file in the readers'
// order.  Exceptions of a worker (memory) are carried out and rethrown on
// the calling thread.  A directory of histograms is listed by one thread of
// the team while the others already read the files listed.
//
// Lines are split as R's readLines() splits them (LF, CRLF or CR; a last
// line without its end is a line; an embedded nul ends its line's text) and
// fields as strsplit(line, "\t", fixed = TRUE) splits them (an empty line
// has no field, a last empty field after a final tab is dropped).  Numbers
// of the statistics, trajectory and bin-count lines are read as strtod()
// reads them, blanks after the number allowed; the numbers of a histogram's
// first two lines are kept as text when they are not plain integers, for the
// calling thread to convert with R's own routine, so that they read exactly
// as as.numeric() reads them.
#ifndef VEXMORA_BINDING_RESULTFILEREADER_H
#define VEXMORA_BINDING_RESULTFILEREADER_H

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "vexmora/platform/Console.h"
#include "vexmora/platform/Threads.h"

namespace vexmora {
namespace binding {
namespace results {

// The threads a read uses when the caller names none.  Opening and reading
// tens of thousands of small files is the cost of a read; on a 15-core
// machine shared with other work it fell up to eight threads and not beyond.
constexpr int DEFAULT_READ_THREADS = 8;

// The threads a read asks for: `threads`, or for 0 the default, at most the
// OpenMP default.
inline int readThreads(int threads) {
    return threads > 0 ? threads : std::min(DEFAULT_READ_THREADS, teamSizeFor(0));
}

// Runs task(i, buffer) for every i < n on up to `threads` threads (0: the
// default); each thread has its own buffer.  The first exception of any task
// is rethrown here, once all threads are done.
template <typename Task>
void forEachFile(std::size_t n, int threads, Task task) {
    if (n == 0) return;
    int wanted = readThreads(threads);
    if (static_cast<std::size_t>(wanted) > n) wanted = static_cast<int>(n);
    const int team = teamSizeFor(wanted);
    WorkerErrors errors;
    std::atomic<std::size_t> next(0);
#ifdef _OPENMP
#pragma omp parallel num_threads(team)
#endif
    {
        std::vector<char> buffer;
        try {
            for (std::size_t i = next.fetch_add(1); i < n; i = next.fetch_add(1)) task(i, buffer);
        } catch (...) {
            errors.capture(std::current_exception());
        }
    }
    errors.rethrowIfFailed();
}

// The bytes of the file at `path` into text[0, size); 0, or the errno of the
// failed open or read.  POSIX reads where there are: stdio's open file list
// is one lock that all reading threads would queue for.
inline int readFile(const char* path, std::vector<char>& text, std::size_t& size) {
    const std::size_t block = 1 << 16;
    size = 0;
    errno = 0;
#ifdef _WIN32
    std::FILE* in = std::fopen(path, "rb");
    if (in == nullptr) return errno != 0 ? errno : EIO;
    // the reads go straight into `text`
    std::setvbuf(in, nullptr, _IONBF, 0);
    for (;;) {
        if (text.size() < size + block) text.resize(size + block);
        const std::size_t wanted = text.size() - size;
        const std::size_t got = std::fread(text.data() + size, 1, wanted, in);
        size += got;
        if (got < wanted) break;
    }
    const bool failed = std::ferror(in) != 0;
    const int error = errno;
    std::fclose(in);
    if (failed) return error != 0 ? error : EIO;
    return 0;
#else
    const int in = ::open(path, O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno != 0 ? errno : EIO;
    int error = 0;
    for (;;) {
        if (text.size() < size + block) text.resize(size + block);
        const ssize_t got = ::read(in, text.data() + size, text.size() - size);
        if (got > 0) {
            size += static_cast<std::size_t>(got);
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            error = errno != 0 ? errno : EIO;
            break;
        }
    }
    ::close(in);
    return error;
#endif
}

// Calls line(begin, size) for every line of text[0, n) as readLines() splits
// them.
template <typename Line>
void forEachLine(const char* text, std::size_t n, Line line) {
    auto emit = [&](std::size_t start, std::size_t end) {
        const void* nul = std::memchr(text + start, '\0', end - start);
        line(text + start, nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - (text + start))
                                          : end - start);
    };
    std::size_t start = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == '\n' || c == '\r') {
            emit(start, i);
            if (c == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    if (start < n) emit(start, n);
}

// Calls field(begin, size) for every tab-separated field of a line as
// strsplit(fixed = TRUE) splits it; returns the number of fields.
template <typename Field>
int forEachField(const char* line, std::size_t size, Field field) {
    int count = 0;
    std::size_t start = 0;
    while (start < size) {
        const void* tab = std::memchr(line + start, '\t', size - start);
        const std::size_t end =
            tab != nullptr ? static_cast<std::size_t>(static_cast<const char*>(tab) - line) : size;
        field(line + start, end - start);
        ++count;
        start = end + 1;
    }
    return count;
}

// A field of at most 15 digits, with a minus before them or not: its value
// is exact, and every reader of numbers gives that value.
inline bool plainInteger(const char* text, std::size_t size, double& value) {
    std::size_t i = 0;
    const bool negative = size > 0 && text[0] == '-';
    if (negative) i = 1;
    if (size == i || size - i > 15) return false;
    std::int64_t whole = 0;
    for (; i < size; ++i) {
        const unsigned digit = static_cast<unsigned char>(text[i]) - static_cast<unsigned>('0');
        if (digit > 9) return false;
        whole = whole * 10 + digit;
    }
    value = negative ? -static_cast<double>(whole) : static_cast<double>(whole);
    return true;
}

// A field read as strtod() reads it, blanks (and carriage returns) after the
// number allowed; false when it is no number.  `scratch` holds the field's
// text for strtod when the quicker readers do not take it whole (both give
// the correctly rounded value of a decimal number).
inline bool fieldNumber(const char* text, std::size_t size, double& value, std::string& scratch) {
    if (plainInteger(text, size, value)) return true;
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
    {
        const std::from_chars_result got = std::from_chars(text, text + size, value);
        if (got.ec == std::errc() && got.ptr == text + size) return true;
    }
#endif
    scratch.assign(text, size);
    const char* begin = scratch.c_str();
    char* stop = nullptr;
    value = std::strtod(begin, &stop);
    bool number = stop != begin;
    while (number && (*stop == ' ' || *stop == '\r')) ++stop;
    return number && *stop == '\0';
}

// ---------------------------------------------------------------------------
// Tab-separated files: a label line, data lines, blank lines only after them.

struct TabFile {
    int error = 0;             // errno of a failed read
    int lines = 0;             // lines, as readLines() counts them
    std::string header;        // the first line
    int width = 0;             // fields of the first line
    bool innerBlank = false;   // an empty line before the last one that is not
    int rows = 0;              // data lines
    int badLine = 0;           // first data line whose fields are not `width` (0: none)
    int badFields = 0;         // its fields
    int tokenLine = 0;         // line of the first field that is no number or NaN (0: none)
    std::string token;         // that field
    std::vector<double> values;  // the data, row by row
};

inline void parseTabFile(const char* path, std::vector<char>& buffer, TabFile& file) {
    std::size_t size = 0;
    file.error = readFile(path, buffer, size);
    if (file.error != 0) return;
    std::string scratch;
    int lastFilled = 0;
    int firstBlank = 0;
    forEachLine(buffer.data(), size, [&](const char* line, std::size_t length) {
        const int pos = ++file.lines;
        if (pos == 1) {
            file.header.assign(line, length);
            file.width = forEachField(line, length, [](const char*, std::size_t) {});
            if (length > 0) lastFilled = 1;
            else firstBlank = 1;
            return;
        }
        if (length == 0) {
            if (firstBlank == 0) firstBlank = pos;
            return;
        }
        lastFilled = pos;
        // data lines after a blank one are refused; their fields are not read
        if (firstBlank != 0) return;
        ++file.rows;
        const int fields = forEachField(line, length, [&](const char* text, std::size_t n) {
            double value = 0.0;
            const bool number = fieldNumber(text, n, value, scratch);
            if ((!number || std::isnan(value)) && file.tokenLine == 0) {
                file.tokenLine = pos;
                file.token.assign(text, n);
            }
            file.values.push_back(number ? value : std::numeric_limits<double>::quiet_NaN());
        });
        if (fields != file.width && file.badLine == 0) {
            file.badLine = pos;
            file.badFields = fields;
        }
    });
    file.innerBlank = firstBlank != 0 && firstBlank < lastFilled;
}

// ---------------------------------------------------------------------------
// Histogram files: three lines (blank lines aside), the species, the output
// time and the two indices; the lower and upper bound, the bin width, the
// number of bins and its inverse; the bin counts.

// A number for R's conversion: plain integers are read here, the others are
// kept as text for the calling thread.
struct RNumber {
    double value = 0.0;
    bool known = false;
    std::string text;
};

struct HistogramFile {
    int error = 0;              // errno of a failed read
    int lines = 0;              // lines that are not empty
    int headFields = 0;         // fields of the first line
    std::string label;          // its first field
    RNumber head[3];            // the time and the two indices
    int layoutFields = 0;       // fields of the second line
    RNumber layout[5];
    std::vector<double> counts; // the third line (NaN where no number)
    bool countsMissing = false; // a bin count that is no number or NaN
    bool countsOdd = false;     // a bin count below 0 or not whole
    long double total = 0;      // the sum of the counts
};

inline void parseHistogramFile(const char* path, std::vector<char>& buffer, HistogramFile& file) {
    std::size_t size = 0;
    file.error = readFile(path, buffer, size);
    if (file.error != 0) return;
    std::string scratch;
    auto rNumbers = [](const char* line, std::size_t length, RNumber* numbers, int first, int n) {
        int k = 0;
        return forEachField(line, length, [&](const char* text, std::size_t size) {
            const int slot = k++ - first;
            if (slot < 0 || slot >= n) return;
            RNumber& number = numbers[slot];
            number.known = plainInteger(text, size, number.value);
            if (!number.known) number.text.assign(text, size);
        });
    };
    forEachLine(buffer.data(), size, [&](const char* line, std::size_t length) {
        if (length == 0) return;
        const int pos = ++file.lines;
        if (pos == 1) {
            file.headFields = rNumbers(line, length, file.head, 1, 3);
            const void* tab = std::memchr(line, '\t', length);
            file.label.assign(line, tab != nullptr ? static_cast<std::size_t>(static_cast<const char*>(tab) - line)
                                                   : length);
        } else if (pos == 2) {
            file.layoutFields = rNumbers(line, length, file.layout, 0, 5);
        } else if (pos == 3) {
            file.counts.reserve(static_cast<std::size_t>(forEachField(line, length, [](const char*, std::size_t) {})));
            forEachField(line, length, [&](const char* text, std::size_t n) {
                double value = 0.0;
                if (!fieldNumber(text, n, value, scratch) || std::isnan(value)) {
                    file.countsMissing = true;
                    value = std::numeric_limits<double>::quiet_NaN();
                } else {
                    if (value < 0 || value != std::round(value)) file.countsOdd = true;
                    file.total += value;
                }
                file.counts.push_back(value);
            });
        }
    });
}

// The name of a histogram file, hist_<species>_<time>.dat: the two indices as
// digit strings, or false for another name.
inline bool histogramName(const std::string& name, std::string& species, std::string& time) {
    const std::size_t n = name.size();
    if (n < 12 || name.compare(0, 5, "hist_") != 0 || name.compare(n - 4, 4, ".dat") != 0) return false;
    std::size_t i = 5;
    const std::size_t speciesStart = i;
    while (i < n - 4 && name[i] >= '0' && name[i] <= '9') ++i;
    if (i == speciesStart || i >= n - 4 || name[i] != '_') return false;
    species.assign(name, speciesStart, i - speciesStart);
    const std::size_t timeStart = ++i;
    while (i < n - 4 && name[i] >= '0' && name[i] <= '9') ++i;
    if (i == timeStart || i != n - 4) return false;
    time.assign(name, timeStart, i - timeStart);
    return true;
}

// The histogram files of the directory `dir`, read by up to `threads`
// threads (0: the default) while the first of them lists the directory, so
// that listing and reading overlap: their names in the order listed and one
// record each.  False when the directory cannot be opened.
inline bool readHistogramDirectory(const std::string& dir, int threads, std::vector<std::string>& names,
                                   std::vector<HistogramFile>& files) {
    DIR* handle = opendir(dir.c_str());
    if (handle == nullptr) return false;
    const std::string base = dir + "/";
    const int team = teamSizeFor(readThreads(threads));
    std::mutex mutex;
    std::condition_variable listed;
    // `names`, `listingDone` and `next` (the next file to read) are shared
    // under the mutex; each thread keeps its records apart
    bool listingDone = false;
    std::size_t next = 0;
    std::vector<std::vector<std::pair<std::size_t, HistogramFile> > > read(static_cast<std::size_t>(team));
    WorkerErrors errors;
#ifdef _OPENMP
#pragma omp parallel num_threads(team)
#endif
    {
        const int k = threadIndex();
        if (k == 0) {
            try {
                std::string species, time;
                while (const struct dirent* entry = readdir(handle)) {
                    std::string name(entry->d_name);
                    if (!histogramName(name, species, time)) continue;
                    {
                        std::lock_guard<std::mutex> lock(mutex);
                        names.push_back(std::move(name));
                    }
                    listed.notify_one();
                }
            } catch (...) {
                errors.capture(std::current_exception());
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                listingDone = true;
            }
            listed.notify_all();
        }
        try {
            std::vector<char> buffer;
            std::string path;
            std::vector<std::pair<std::size_t, HistogramFile> >& mine = read[static_cast<std::size_t>(k)];
            for (;;) {
                std::size_t i = 0;
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    listed.wait(lock, [&] { return next < names.size() || listingDone; });
                    if (next >= names.size()) break;
                    i = next++;
                    path.assign(base).append(names[i]);
                }
                mine.emplace_back(i, HistogramFile());
                parseHistogramFile(path.c_str(), buffer, mine.back().second);
            }
        } catch (...) {
            errors.capture(std::current_exception());
        }
    }
    closedir(handle);
    errors.rethrowIfFailed();
    files.resize(names.size());
    for (std::vector<std::pair<std::size_t, HistogramFile> >& mine : read)
        for (std::pair<std::size_t, HistogramFile>& item : mine) files[item.first] = std::move(item.second);
    return true;
}

}  // namespace results
}  // namespace binding
}  // namespace vexmora

#endif
