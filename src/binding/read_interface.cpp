// Reading result files for R.  The statistics and trajectory files and the
// histogram files of a directory are each read in one call: a team of
// threads reads and parses the files into plain records
// (ResultFileReader.h), and the calling thread turns them into a few R
// vectors, one value per file or one for all files, which the readers in R
// check and assemble without looking at single files again.
#include <Rcpp.h>
#include <R_ext/Utils.h>

#include <dirent.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <numeric>
#include <string>
#include <unordered_map>
#include <vector>

#include "binding/RPlatform.h"
#include "binding/ResultFileReader.h"

namespace results = vexmora::binding::results;

namespace {

SEXP mkText(const std::string& text) { return Rf_mkCharLen(text.data(), static_cast<int>(text.size())); }

// The names in a directory, without "." and "..", in the order the system
// gives them; false when it cannot be opened.
bool listNames(const std::string& path, std::vector<std::string>& names) {
    DIR* handle = opendir(path.c_str());
    if (handle == nullptr) return false;
    while (const struct dirent* entry = readdir(handle)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    closedir(handle);
    return true;
}

// A field as as.numeric() reads it (R's own conversion, with NA for a field
// that is blank or no number).
double rNumber(const results::RNumber& number) {
    if (number.known) return number.value;
    const char* text = number.text.c_str();
    if (Rf_isBlankString(text)) return NA_REAL;
    char* end = nullptr;
    const double value = R_strtod(text, &end);
    return Rf_isBlankString(end) ? value : NA_REAL;
}

// Fields as as.numeric() reads them, each text converted once.
class RNumbers {
public:
    double of(const results::RNumber& number) {
        if (number.known) return number.value;
        auto found = seen.find(number.text);
        if (found == seen.end()) found = seen.emplace(number.text, rNumber(number)).first;
        return found->second;
    }

private:
    std::unordered_map<std::string, double> seen;
};

// An index of a file name (digits only) as as.numeric() reads it.
double indexNumber(const std::string& digits) {
    results::RNumber number;
    number.known = results::plainInteger(digits.data(), digits.size(), number.value);
    if (!number.known) number.text = digits;
    return rNumber(number);
}

// The first file that could not be read (1-based, 0 for none) and the reason.
template <typename File>
std::pair<int, std::string> firstUnreadable(const std::vector<File>& files) {
    for (std::size_t i = 0; i < files.size(); ++i)
        if (files[i].error != 0) return {static_cast<int>(i) + 1, std::strerror(files[i].error)};
    return {0, ""};
}

}  // namespace

// listDirectory(dir): the names in a directory, without "." and "..", in the
// order the system gives them (R's list.files sorts by the locale's
// collation, which costs more than the listing for tens of thousands of
// files; the readers order by the indices in the names).  NULL when the
// directory cannot be opened.
extern "C" SEXP Vexmora2R_listDirectory(SEXP dir) {
    VEXMORA_BEGIN_CALL
    std::vector<std::string> names;
    if (!listNames(Rcpp::as<std::string>(dir), names)) return R_NilValue;
    return Rcpp::wrap(names);
    VEXMORA_END_CALL
}

// fileKind(path): what stands at a path, links not followed: a list of the
// kind ("missing", "regular", "directory", "link" or "other" for devices,
// pipes and sockets) and the number of hard links.
extern "C" SEXP Vexmora2R_fileKind(SEXP path) {
    VEXMORA_BEGIN_CALL
    const std::string name = Rcpp::as<std::string>(path);
    struct stat info;
    std::string kind = "missing";
    double links = 0;
#ifdef _WIN32
    if (stat(name.c_str(), &info) == 0) {
#else
    if (lstat(name.c_str(), &info) == 0) {
#endif
        links = static_cast<double>(info.st_nlink);
        if (S_ISREG(info.st_mode)) kind = "regular";
        else if (S_ISDIR(info.st_mode)) kind = "directory";
#ifndef _WIN32
        else if (S_ISLNK(info.st_mode)) kind = "link";
#endif
        else kind = "other";
    }
    return Rcpp::List::create(Rcpp::Named("kind") = kind, Rcpp::Named("links") = links);
    VEXMORA_END_CALL
}

// adoptFileAttributes(file, like): gives `file` the permission bits of
// `like` and, where this process may, its owner and group.  TRUE when the
// permission bits were set.
extern "C" SEXP Vexmora2R_adoptFileAttributes(SEXP file, SEXP like) {
    VEXMORA_BEGIN_CALL
    const std::string name = Rcpp::as<std::string>(file);
    struct stat info;
    if (stat(Rcpp::as<std::string>(like).c_str(), &info) != 0) return Rf_ScalarLogical(FALSE);
#ifndef _WIN32
    // only a privileged process may give a file away; others keep their own
    if (chown(name.c_str(), info.st_uid, info.st_gid) != 0) errno = 0;
#endif
    return Rf_ScalarLogical(chmod(name.c_str(), info.st_mode & 07777) == 0);
    VEXMORA_END_CALL
}

// readTabFiles(paths, threads): the tab-separated files named, read by up to
// `threads` threads (0 for the default).  One element per file: lines (as
// readLines() counts them), header (the first line), width (its fields),
// blank (an empty line inside the data), rows (data lines), badLine and
// badFields (the first data line whose fields are not the header's, 0 for
// none), tokenLine and token (the line and text of the first field that is no
// number or NaN, 0 and "" for none); unreadable (the first file that cannot
// be read, 0 for none) and reason; columns, the data of all files stacked,
// one vector per field, or NULL unless every file is sound and all have the
// same width.
extern "C" SEXP Vexmora2R_readTabFiles(SEXP paths, SEXP threads) {
    VEXMORA_BEGIN_CALL
    const std::vector<std::string> names = Rcpp::as<std::vector<std::string> >(paths);
    const std::size_t n = names.size();
    std::vector<results::TabFile> files(n);
    results::forEachFile(n, Rcpp::as<int>(threads), [&](std::size_t i, std::vector<char>& buffer) {
        results::parseTabFile(names[i].c_str(), buffer, files[i]);
    });

    const std::pair<int, std::string> unreadable = firstUnreadable(files);
    Rcpp::IntegerVector lines(n), width(n), rows(n), badLine(n), badFields(n), tokenLine(n);
    Rcpp::LogicalVector blank(n);
    Rcpp::CharacterVector header(n), token(n);
    bool sound = unreadable.first == 0;
    std::size_t total = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const results::TabFile& f = files[i];
        lines[i] = f.lines;
        SET_STRING_ELT(header, static_cast<R_xlen_t>(i), mkText(f.header));
        width[i] = f.width;
        blank[i] = f.innerBlank;
        rows[i] = f.rows;
        badLine[i] = f.badLine;
        badFields[i] = f.badFields;
        tokenLine[i] = f.tokenLine;
        SET_STRING_ELT(token, static_cast<R_xlen_t>(i), mkText(f.token));
        sound = sound && f.lines > 0 && !f.innerBlank && f.badLine == 0 && f.tokenLine == 0 &&
                f.width == files[0].width;
        total += static_cast<std::size_t>(f.rows);
    }

    // held by an R object: the list outlives `out` and is wrapped into the
    // answer only after further allocations
    Rcpp::RObject columns;
    if (sound && n > 0) {
        const int w = files[0].width;
        Rcpp::List out(w);
        std::vector<double*> column(static_cast<std::size_t>(w));
        for (int c = 0; c < w; ++c) {
            SEXP values = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(total));
            out[c] = values;
            column[static_cast<std::size_t>(c)] = REAL(values);
        }
        std::size_t offset = 0;
        for (const results::TabFile& f : files) {
            const double* v = f.values.data();
            for (int r = 0; r < f.rows; ++r, ++offset)
                for (int c = 0; c < w; ++c) column[static_cast<std::size_t>(c)][offset] = *v++;
        }
        columns = out;
    }
    return Rcpp::List::create(
        Rcpp::Named("unreadable") = unreadable.first, Rcpp::Named("reason") = unreadable.second,
        Rcpp::Named("lines") = lines, Rcpp::Named("header") = header, Rcpp::Named("width") = width,
        Rcpp::Named("blank") = blank, Rcpp::Named("rows") = rows, Rcpp::Named("badLine") = badLine,
        Rcpp::Named("badFields") = badFields, Rcpp::Named("tokenLine") = tokenLine, Rcpp::Named("token") = token,
        Rcpp::Named("columns") = columns);
    VEXMORA_END_CALL
}

// holdsHistogramFiles(dir): whether a directory holds a histogram file,
// hist_<s>_<t>.dat (FALSE when it cannot be opened).
extern "C" SEXP Vexmora2R_holdsHistogramFiles(SEXP dir) {
    VEXMORA_BEGIN_CALL
    DIR* handle = opendir(Rcpp::as<std::string>(dir).c_str());
    if (handle == nullptr) return Rf_ScalarLogical(FALSE);
    std::string species, time;
    bool found = false;
    while (const struct dirent* entry = readdir(handle)) {
        if (results::histogramName(entry->d_name, species, time)) {
            found = true;
            break;
        }
    }
    closedir(handle);
    return Rf_ScalarLogical(found ? TRUE : FALSE);
    VEXMORA_END_CALL
}

// readHistogramDirectory(dir, threads): the histogram files of a directory,
// hist_<s>_<t>.dat, listed and read by up to `threads` threads (0 for the
// default) and ordered by time index, then species index (names of equal
// indices in the order of the listing); NULL when the directory cannot be
// opened.  One element per file: names, species_index and time_index (the
// indices of the name as numbers), lines (lines that are not empty),
// head_fields and label (the fields of the first line and the first of
// them), head (a matrix of the time and the two indices, one row per file),
// layout_fields and layout (the second line, a matrix of five columns), bins
// (fields of the third line), counts_missing (a count that is no number or
// NaN), counts_odd (a count below 0 or not whole), total (the sum of the
// counts); unreadable (the first file that cannot be read, 0 for none) and
// reason; and counts, the counts of all files.  names is NULL when every
// name spells its indices as numbers do (the usual case: R then writes the
// name of a file it needs again).  The numbers of the first two lines read
// as as.numeric() reads them, NA where there is none.
extern "C" SEXP Vexmora2R_readHistogramDirectory(SEXP dir, SEXP threads) {
    VEXMORA_BEGIN_CALL
    std::vector<std::string> listed;
    std::vector<results::HistogramFile> read;
    if (!results::readHistogramDirectory(Rcpp::as<std::string>(dir), Rcpp::as<int>(threads), listed, read))
        return R_NilValue;

    const std::size_t n = listed.size();
    std::vector<double> s(n), t(n);
    std::string species, time;
    // names the indices spell back (no leading zeros, at most 15 digits) need
    // not be returned: R writes them again for the file an error names
    auto plain = [](const std::string& digits) {
        return digits.size() <= 15 && (digits.size() == 1 || digits[0] != '0');
    };
    bool spelled = true;
    for (std::size_t i = 0; i < n; ++i) {
        results::histogramName(listed[i], species, time);
        s[i] = indexNumber(species);
        t[i] = indexNumber(time);
        spelled = spelled && plain(species) && plain(time);
    }
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return t[a] < t[b] || (t[a] == t[b] && s[a] < s[b]); });
    // the records are visited in the order listed (in memory order), each
    // written to its place in the sorted order: rank, and the first of its
    // bins among all
    std::vector<std::size_t> rank(n), first(n);
    std::size_t values = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t k = order[i];
        rank[k] = i;
        first[k] = values;
        values += read[k].counts.size();
    }

    const R_xlen_t count = static_cast<R_xlen_t>(n);
    Rcpp::CharacterVector names(spelled ? 0 : count), label(count);
    Rcpp::NumericVector speciesIndex(count), timeIndex(count), total(count);
    Rcpp::IntegerVector lines(count), headFields(count), layoutFields(count), bins(count);
    Rcpp::NumericMatrix head(count, 3), layout(count, 5);
    Rcpp::LogicalVector missing(count), odd(count);
    std::size_t unreadable = n;
    Rcpp::NumericVector counts(static_cast<R_xlen_t>(values));
    // CHARSXPs kept by `label`, which holds each of them once set
    std::unordered_map<std::string, SEXP> labels;
    RNumbers numbers;
    for (std::size_t k = 0; k < n; ++k) {
        const results::HistogramFile& f = read[k];
        const std::size_t r = rank[k];
        const R_xlen_t i = static_cast<R_xlen_t>(r);
        if (!spelled) SET_STRING_ELT(names, i, mkText(listed[k]));
        speciesIndex[i] = s[k];
        timeIndex[i] = t[k];
        if (f.error != 0 && r < unreadable) unreadable = r;
        lines[i] = f.lines;
        headFields[i] = f.headFields;
        // a few species and output times are named over and over
        auto known = labels.find(f.label);
        if (known == labels.end()) known = labels.emplace(f.label, mkText(f.label)).first;
        SET_STRING_ELT(label, i, known->second);
        for (int c = 0; c < 3; ++c) head(i, c) = c < f.headFields - 1 ? numbers.of(f.head[c]) : NA_REAL;
        layoutFields[i] = f.layoutFields;
        for (int c = 0; c < 5; ++c) layout(i, c) = c < f.layoutFields ? numbers.of(f.layout[c]) : NA_REAL;
        bins[i] = static_cast<int>(f.counts.size());
        missing[i] = f.countsMissing;
        odd[i] = f.countsOdd;
        total[i] = static_cast<double>(f.total);
        std::copy(f.counts.begin(), f.counts.end(), counts.begin() + first[k]);
    }
    return Rcpp::List::create(
        Rcpp::Named("names") = spelled ? R_NilValue : static_cast<SEXP>(names),
        Rcpp::Named("species_index") = speciesIndex, Rcpp::Named("time_index") = timeIndex,
        Rcpp::Named("unreadable") = unreadable < n ? static_cast<int>(unreadable) + 1 : 0,
        Rcpp::Named("reason") = unreadable < n ? std::strerror(read[order[unreadable]].error) : "",
        Rcpp::Named("lines") = lines, Rcpp::Named("head_fields") = headFields,
        Rcpp::Named("label") = label, Rcpp::Named("head") = head, Rcpp::Named("layout_fields") = layoutFields,
        Rcpp::Named("layout") = layout, Rcpp::Named("bins") = bins, Rcpp::Named("counts_missing") = missing,
        Rcpp::Named("counts_odd") = odd, Rcpp::Named("total") = total, Rcpp::Named("counts") = counts);
    VEXMORA_END_CALL
}
