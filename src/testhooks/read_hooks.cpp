// Test hooks for the result file reader: its line splitting and its reading
// of fields as numbers, on their own, so that tests can hold them against
// readLines(), strsplit() and as.numeric().
#include <Rcpp.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "binding/ResultFileReader.h"
#include "testhooks/TestHooks.h"

namespace results = vexmora::binding::results;

// read_lines(paths): list(lines = every line of every file in order, counts =
// the lines of each file); a file that cannot be read is an error.
VEXMORA_TEST_HOOK(read_lines) {
    const std::vector<std::string> paths = Rcpp::as<std::vector<std::string> >(args["paths"]);
    std::vector<std::string> lines;
    std::vector<int> counts;
    std::vector<char> buffer;
    for (const std::string& path : paths) {
        std::size_t size = 0;
        const int error = results::readFile(path.c_str(), buffer, size);
        if (error != 0) Rcpp::stop(path + " cannot be read (" + std::strerror(error) + ")");
        const std::size_t before = lines.size();
        results::forEachLine(buffer.data(), size,
                             [&](const char* line, std::size_t length) { lines.emplace_back(line, length); });
        counts.push_back(static_cast<int>(lines.size() - before));
    }
    return Rcpp::List::create(Rcpp::Named("lines") = lines, Rcpp::Named("counts") = counts);
}

// read_fields(lines): the tab-separated fields of every line as numbers (NA
// for a field that is none), the fields per line, and the position and text
// of the first field that is no number or NaN (0 and "" for none).
VEXMORA_TEST_HOOK(read_fields) {
    const std::vector<std::string> lines = Rcpp::as<std::vector<std::string> >(args["lines"]);
    std::vector<double> values;
    std::vector<int> counts;
    int first = 0;
    std::string token, scratch;
    for (const std::string& line : lines) {
        counts.push_back(results::forEachField(line.data(), line.size(), [&](const char* text, std::size_t n) {
            double value = 0.0;
            const bool number = results::fieldNumber(text, n, value, scratch);
            if ((!number || std::isnan(value)) && first == 0) {
                first = static_cast<int>(values.size()) + 1;
                token.assign(text, n);
            }
            values.push_back(number ? value : NA_REAL);
        }));
    }
    return Rcpp::List::create(Rcpp::Named("values") = values, Rcpp::Named("counts") = counts,
                              Rcpp::Named("first") = first, Rcpp::Named("token") = token);
}
