// Texts of doubles that read back to the same double.
//
// roundTripText(x): the shortest text in the style of printf's %g (1 to 17
// significant digits, exponent notation for large and small magnitudes) that
// strtod reads back as x: 0.1, 1234567, 1.2e+20, 0.3333333333333333.
//
// plainDecimalText(x): the same digits without exponent notation, as
// 120000000000000000000 or 0.0000001.  The expression evaluator reads an
// exponent as a multiplication by a power of ten, which may round; plain
// digits it reads exactly.
//
// exactText(x): whole numbers of magnitude below 2^63 in plain decimal digits
// (1234420, never 1.23442e+06), every other double as roundTripText.
//
// Not finite values give the texts printf gives them (inf, nan); callers that
// substitute values refuse those first.  Independent of the locale.
#ifndef VEXMORA_PLATFORM_NUMBERTEXT_H
#define VEXMORA_PLATFORM_NUMBERTEXT_H

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace vexmora {

namespace detail {

// printf with the decimal point always '.', whatever the C locale says
inline std::string formatNumber(const char* format, int precision, double x) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, precision, x);
    std::string text(buffer);
    for (char& c : text)
        if (c == ',') c = '.';
    return text;
}

inline double readNumber(const std::string& text) {
    // strtod follows the C locale's decimal point; R keeps LC_NUMERIC "C"
    return std::strtod(text.c_str(), nullptr);
}

// the significant digits and the decimal exponent of the shortest exact
// %e text of x (x finite, not zero): x = 0.d1d2d3... * 10^(exponent + 1)
inline void shortestDigits(double x, std::string& digits, int& exponent) {
    std::string text;
    for (int precision = 0; precision <= 16; ++precision) {
        text = formatNumber("%.*e", precision, x);
        if (readNumber(text) == x) break;
    }
    const std::size_t e = text.find('e');
    exponent = std::atoi(text.c_str() + e + 1);
    digits.clear();
    for (std::size_t i = 0; i < e; ++i)
        if (text[i] >= '0' && text[i] <= '9') digits.push_back(text[i]);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
}

}  // namespace detail

inline std::string roundTripText(double x) {
    std::string text;
    for (int precision = 1; precision <= 17; ++precision) {
        text = detail::formatNumber("%.*g", precision, x);
        if (!std::isfinite(x) || detail::readNumber(text) == x) break;
    }
    return text;
}

inline std::string plainDecimalText(double x) {
    if (!std::isfinite(x)) return roundTripText(x);
    if (x == 0.0) return std::signbit(x) ? "-0" : "0";
    std::string digits;
    int exponent = 0;
    detail::shortestDigits(x, digits, exponent);
    std::string text = x < 0 ? "-" : "";
    const int count = static_cast<int>(digits.size());
    if (exponent < 0) {
        text += "0.";
        text.append(static_cast<std::size_t>(-exponent - 1), '0');
        text += digits;
    } else if (exponent + 1 >= count) {
        text += digits;
        text.append(static_cast<std::size_t>(exponent + 1 - count), '0');
    } else {
        text += digits.substr(0, static_cast<std::size_t>(exponent + 1));
        text += ".";
        text += digits.substr(static_cast<std::size_t>(exponent + 1));
    }
    return text;
}

inline std::string exactText(double x) {
    if (std::isfinite(x) && x == std::floor(x) && std::fabs(x) < 9223372036854775808.0)
        return detail::formatNumber("%.*f", 0, x);
    return roundTripText(x);
}

}  // namespace vexmora

#endif
