// Reading result files for R in one call: every line of every file named,
// for the readers of result directories, which parse them in vectorised
// passes.  Opening tens of thousands of small histogram files through R
// connections costs far more than reading them here.
#include <Rcpp.h>

#include <dirent.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "binding/RPlatform.h"

namespace {

// Splits `text` into lines as R's readLines does: a line ends at LF, CRLF or
// CR; a last line without its end is a line; an embedded nul ends its line's
// text.
void appendLines(const std::string& text, std::vector<std::string>& lines) {
    std::size_t start = 0;
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (c == '\n' || c == '\r') {
            std::string line = text.substr(start, i - start);
            const std::size_t nul = line.find('\0');
            if (nul != std::string::npos) line.resize(nul);
            lines.push_back(line);
            if (c == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
        ++i;
    }
    if (start < n) {
        std::string line = text.substr(start);
        const std::size_t nul = line.find('\0');
        if (nul != std::string::npos) line.resize(nul);
        lines.push_back(line);
    }
}

}  // namespace

// readTextLines(paths): list(lines = every line of every file in order,
// counts = the number of lines of each file, NA for a file that cannot be
// read, whose reason is in reasons).
extern "C" SEXP Vexmora2R_readTextLines(SEXP paths) {
    VEXMORA_BEGIN_CALL
    const std::vector<std::string> files = Rcpp::as<std::vector<std::string> >(paths);
    std::vector<std::string> lines;
    Rcpp::IntegerVector counts(files.size());
    Rcpp::CharacterVector reasons(files.size());
    std::string text;
    std::vector<char> buffer(1 << 16);
    for (std::size_t f = 0; f < files.size(); ++f) {
        errno = 0;
        std::FILE* in = std::fopen(files[f].c_str(), "rb");
        if (in == nullptr) {
            counts[f] = NA_INTEGER;
            reasons[f] = std::strerror(errno);
            continue;
        }
        text.clear();
        std::size_t got = 0;
        while ((got = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) text.append(buffer.data(), got);
        const bool failed = std::ferror(in) != 0;
        const int error = errno;
        std::fclose(in);
        if (failed) {
            counts[f] = NA_INTEGER;
            reasons[f] = std::strerror(error);
            continue;
        }
        const std::size_t before = lines.size();
        appendLines(text, lines);
        counts[f] = static_cast<int>(lines.size() - before);
    }
    Rcpp::CharacterVector out(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        SET_STRING_ELT(out, static_cast<R_xlen_t>(i), Rf_mkCharLen(lines[i].data(), static_cast<int>(lines[i].size())));
    return Rcpp::List::create(Rcpp::Named("lines") = out, Rcpp::Named("counts") = counts,
                              Rcpp::Named("reasons") = reasons);
    VEXMORA_END_CALL
}

// listDirectory(dir): the names in a directory, without "." and "..", in the
// order the system gives them (R's list.files sorts by the locale's
// collation, which costs more than the listing for tens of thousands of
// files; the readers order by the indices in the names).  NULL when the
// directory cannot be opened.
extern "C" SEXP Vexmora2R_listDirectory(SEXP dir) {
    VEXMORA_BEGIN_CALL
    const std::string path = Rcpp::as<std::string>(dir);
    DIR* handle = opendir(path.c_str());
    if (handle == nullptr) return R_NilValue;
    std::vector<std::string> names;
    while (const struct dirent* entry = readdir(handle)) {
        const std::string name(entry->d_name);
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(handle);
    return Rcpp::wrap(names);
    VEXMORA_END_CALL
}

// splitNumbers(lines): the tab-separated fields of every line read as
// numbers, as strsplit(lines, "\t") and as.numeric() read them (an empty line
// has no field, a last empty field after a final tab is dropped, blanks
// around a number are allowed).  Returns list(values, counts = fields per
// line, bad = 1-based position of the first field that is no number (0 if
// none), badText = its text, missing = position of the first NaN (0 if none),
// missingText).
extern "C" SEXP Vexmora2R_splitNumbers(SEXP lines) {
    VEXMORA_BEGIN_CALL
    const R_xlen_t n = XLENGTH(lines);
    Rcpp::IntegerVector counts(n);
    std::vector<double> values;
    double bad = 0, missing = 0;
    std::string badText, missingText;
    std::string field;
    for (R_xlen_t i = 0; i < n; ++i) {
        const char* text = CHAR(STRING_ELT(lines, i));
        const std::size_t length = std::strlen(text);
        int count = 0;
        std::size_t start = 0;
        while (start < length) {
            std::size_t end = start;
            while (end < length && text[end] != '\t') ++end;
            field.assign(text + start, end - start);
            double value = 0.0;
            char* stop = nullptr;
            const char* begin = field.c_str();
            value = std::strtod(begin, &stop);
            bool number = stop != begin;
            while (number && *stop != '\0' && (*stop == ' ' || *stop == '\r')) ++stop;
            if (number && *stop != '\0') number = false;
            // hexadecimal and "infinity" spellings are R's too; "NA" is R's missing value
            if (!number) {
                value = NA_REAL;
                if (bad == 0) {
                    bad = static_cast<double>(values.size() + 1);
                    badText = field;
                }
            } else if (std::isnan(value) && missing == 0) {
                missing = static_cast<double>(values.size() + 1);
                missingText = field;
            }
            values.push_back(value);
            ++count;
            start = end + 1;
        }
        counts[i] = count;
    }
    return Rcpp::List::create(Rcpp::Named("values") = Rcpp::wrap(values), Rcpp::Named("counts") = counts,
                              Rcpp::Named("bad") = bad, Rcpp::Named("badText") = badText,
                              Rcpp::Named("missing") = missing, Rcpp::Named("missingText") = missingText);
    VEXMORA_END_CALL
}
