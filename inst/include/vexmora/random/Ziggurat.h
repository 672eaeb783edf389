// Exponential variates by the ziggurat method (Marsaglia and Tsang, "The
// ziggurat method for generating random variables", J. Stat. Softw. 2000),
// without a logarithm.
//
// The area under e^-x is cut into 256 strips of equal area v: strip i covers
// [0, x[i]] between the heights f[i] = e^-x[i] and f[i + 1], with
// x[1] = r = 7.69711747013104972 and x[i + 1] = -ln(f[i] + v / x[i]); strip 0
// is the rectangle [0, x[0]] under f(r), x[0] = v / f(r), whose part beyond r
// stands for the tail.  One 64-bit draw gives the strip (its low 8 bits) and
// a uniform u (its top 53 bits); x = u x[i] is returned at once when it lies
// below x[i + 1], under the curve for the whole strip's height (98.9 % of
// draws).  Otherwise, in strip 0 the draw falls in the tail, which is r plus
// a fresh exponential (the distribution is memoryless); in the others a
// uniform height in the strip accepts x when it lies under e^-x (the only
// exp, in about 1 % of draws), else everything is drawn again.
//
// The tables are computed once when the library loads (an inline variable);
// they are read-only afterwards and shared by every thread.
#ifndef VEXMORA_RANDOM_ZIGGURAT_H
#define VEXMORA_RANDOM_ZIGGURAT_H

#include <cmath>
#include <cstdint>

namespace vexmora {

struct ZigguratExponentialTables {
    static constexpr double r = 7.69711747013104972;
    static constexpr double v = 0.0039496598225815571993;
    double x[257];
    double f[257];

    ZigguratExponentialTables() {
        x[0] = v / std::exp(-r);
        x[1] = r;
        for (int i = 1; i < 255; ++i) x[i + 1] = -std::log(std::exp(-x[i]) + v / x[i]);
        x[256] = 0.0;
        for (int i = 0; i < 257; ++i) f[i] = std::exp(-x[i]);
    }
};

inline const ZigguratExponentialTables zigguratExponentialTables;

// The draws after a first that was not accepted at once: strip i, point x.
template <typename EngineType>
double zigguratExponentialRest(EngineType& engine, unsigned i, double x) {
    const ZigguratExponentialTables& z = zigguratExponentialTables;
    double offset = 0.0;
    for (;;) {
        if (i == 0) {
            offset += ZigguratExponentialTables::r;
        } else {
            const double height = static_cast<double>(engine() >> 11) * 0x1.0p-53;
            if (z.f[i] + (z.f[i + 1] - z.f[i]) * height < std::exp(-x)) return offset + x;
        }
        const std::uint64_t bits = engine();
        i = static_cast<unsigned>(bits & 0xFFu);
        x = static_cast<double>(bits >> 11) * 0x1.0p-53 * z.x[i];
        if (x < z.x[i + 1]) return offset + x;
    }
}

// A unit exponential variate from a generator of 64-bit words (the common
// case inline, the rest out of line).
template <typename EngineType>
inline double zigguratExponential(EngineType& engine) {
    static_assert(EngineType::min() == 0 && EngineType::max() == ~static_cast<std::uint64_t>(0),
                  "the ziggurat takes 64 random bits per draw");
    const ZigguratExponentialTables& z = zigguratExponentialTables;
    const std::uint64_t bits = engine();
    const unsigned i = static_cast<unsigned>(bits & 0xFFu);
    const double x = static_cast<double>(bits >> 11) * 0x1.0p-53 * z.x[i];
    if (x < z.x[i + 1]) return x;
    return zigguratExponentialRest(engine, i, x);
}

}  // namespace vexmora

#endif
