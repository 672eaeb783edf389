// Reading reaction equations such as "2 S1 + S2 -> S3".
//
// The language: exactly one "->" and no "<-"; each side is empty, "0", or
// terms joined by "+"; a term is a species name ([A-Za-z_][A-Za-z0-9_.]*),
// optionally preceded by a coefficient and white space; a coefficient is a
// decimal number (digits with an optional decimal point, or a point and
// digits, then an optional exponent; a leading "-" is read, to be refused)
// whose value is a whole number from 1 to 2147483647; species named twice on
// one side have their coefficients added; at least one side holds a species.
//
// White space, byte by byte (UTF-8 text never holds these bytes inside a
// character): a side and each term are trimmed of blanks, tabs, carriage
// returns and line feeds; between a coefficient and its species any of those
// and vertical tabs and form feeds may stand.  Every other character, non-ASCII
// ones included, is no white space: a name holding one cannot be read.
//
// Where a term can be split into coefficient and name in several ways (as
// "2e1A" or "2e12") the longest coefficient that leaves a name is read: "2e1A"
// is 20 A, "2e12" is 2 of the species e12.  The value of a coefficient is its
// text read by strtod (the host keeps the C locale's decimal point '.').
//
// A faulty equation gets one message: the first problem in reading order
// (the arrows, then the reactant side term by term, then the product side,
// then whether any species is named).  Messages begin "malformed equation: "
// for problems of form and name the coefficient's text and the species for
// problems of value.
//
// Plain C++ (no host API); one reader is used by one thread at a time.
#ifndef VEXMORA_MODEL_EQUATIONREADER_H
#define VEXMORA_MODEL_EQUATIONREADER_H

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace vexmora {

// One term of a read equation.  The species name points into the text read.
struct EquationTerm {
    std::string_view species;
    int coefficient;
    bool reactant;
};

class EquationReader {
public:
    // Reads one equation.  On success its terms are appended to `terms`
    // (reactants first, each side in the order its species first appear) and
    // the result is true; otherwise `terms` is left as it was, the result is
    // false and message() says why.
    bool read(std::string_view text, std::vector<EquationTerm>& terms) {
        if (text.find("<-") != std::string_view::npos)
            return fail("malformed equation: reversible reactions must be written as two reactions with '->'");
        const std::size_t arrow = text.find("->");
        if (arrow == std::string_view::npos || text.find("->", arrow + 2) != std::string_view::npos)
            return fail("malformed equation: it must contain exactly one '->'");
        side.clear();
        if (!readSide(text.substr(0, arrow), true) || !readSide(text.substr(arrow + 2), false)) return false;
        if (side.empty()) return fail("malformed equation: there is no species on either side");
        terms.insert(terms.end(), side.begin(), side.end());
        return true;
    }

    const std::string& message() const { return reason; }

private:
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    static bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
    static bool isNameChar(char c) { return isNameStart(c) || isDigit(c) || c == '.'; }
    // trimmed from sides and terms
    static bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    // allowed between a coefficient and its species
    static bool isSpace(char c) { return isTrimmed(c) || c == '\v' || c == '\f'; }

    static std::string_view trimmed(std::string_view s) {
        std::size_t b = 0, e = s.size();
        while (b < e && isTrimmed(s[b])) ++b;
        while (e > b && isTrimmed(s[e - 1])) --e;
        return s.substr(b, e - b);
    }

    static bool isName(std::string_view s) {
        if (s.empty() || !isNameStart(s[0])) return false;
        for (const char c : s)
            if (!isNameChar(c)) return false;
        return true;
    }

    // white space, then a name: what may follow a coefficient
    static bool isSpacedName(std::string_view s) {
        std::size_t i = 0;
        while (i < s.size() && isSpace(s[i])) ++i;
        return isName(s.substr(i));
    }

    static std::size_t digitsFrom(std::string_view s, std::size_t i) {
        std::size_t j = i;
        while (j < s.size() && isDigit(s[j])) ++j;
        return j - i;
    }

    // whether all of `s` is a coefficient text
    static bool isNumber(std::string_view s) {
        std::size_t i = 0;
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
        const std::size_t whole = digitsFrom(s, i);
        i += whole;
        if (i < s.size() && s[i] == '.') {
            ++i;
            const std::size_t fraction = digitsFrom(s, i);
            if (whole == 0 && fraction == 0) return false;
            i += fraction;
        } else if (whole == 0) {
            return false;
        }
        if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
            ++i;
            if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
            const std::size_t exponent = digitsFrom(s, i);
            if (exponent == 0) return false;
            i += exponent;
        }
        return i == s.size();
    }

    bool fail(std::string text) {
        reason = std::move(text);
        return false;
    }

    bool failValue(std::string_view coefficient, std::string_view name, const char* problem) {
        reason = "the coefficient ";
        reason.append(coefficient);
        reason += " of ";
        reason.append(name);
        reason += problem;
        return false;
    }

    // Appends the side's terms to `side`, adding up repeated species.
    bool readSide(std::string_view text, bool reactant) {
        text = trimmed(text);
        if (text.empty() || text == "0") return true;
        const std::size_t first = side.size();
        std::size_t start = 0;
        while (true) {
            const std::size_t plus = text.find('+', start);
            const std::string_view piece =
                text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
            if (!readTerm(trimmed(piece), reactant, first)) return false;
            if (plus == std::string_view::npos) return true;
            start = plus + 1;
        }
    }

    bool readTerm(std::string_view term, bool reactant, std::size_t sideStart) {
        if (term.empty()) return fail("malformed equation: a '+' has no species on one side");
        if (term == "0") return fail("malformed equation: '0' stands for an empty side and cannot be combined with species");
        // the longest coefficient that leaves white space and a name
        std::size_t numeric = 0;
        while (numeric < term.size() && (isDigit(term[numeric]) || term[numeric] == '.' || term[numeric] == '-' ||
                                          term[numeric] == '+' || term[numeric] == 'e' || term[numeric] == 'E'))
            ++numeric;
        std::size_t length = numeric;
        while (length > 0 && !(isNumber(term.substr(0, length)) && isSpacedName(term.substr(length)))) --length;
        if (length == 0 && !isSpacedName(term)) {
            reason = "malformed equation: cannot read the term '";
            reason.append(term);
            reason += "'";
            return false;
        }
        std::size_t at = length;
        while (isSpace(term[at])) ++at;
        const std::string_view name = term.substr(at);
        double value = 1;
        const std::string_view text = term.substr(0, length);
        if (length > 0) {
            const std::string digits(text);
            value = std::strtod(digits.c_str(), nullptr);
            if (value < 0) return failValue(text, name, " is negative");
            // infinity (a text beyond the largest double) counts as whole, and too large
            if (value != std::floor(value))
                return failValue(text, name, " is not a whole number");
            if (value == 0) return failValue(text, name, " is zero; leave the species out instead");
            if (value > INT_MAX) return failValue(text, name, " is too large");
        }
        const int coefficient = static_cast<int>(value);
        for (std::size_t k = sideStart; k < side.size(); ++k) {
            if (side[k].species != name) continue;
            const long long total = static_cast<long long>(side[k].coefficient) + coefficient;
            if (total > INT_MAX) {
                reason = "the coefficients of ";
                reason.append(name);
                reason += " add up to more than " + std::to_string(INT_MAX);
                return false;
            }
            side[k].coefficient = static_cast<int>(total);
            return true;
        }
        side.push_back(EquationTerm{name, coefficient, reactant});
        return true;
    }

    std::vector<EquationTerm> side;  // terms of the equation being read
    std::string reason;              // why the last equation could not be read
};

}  // namespace vexmora

#endif
