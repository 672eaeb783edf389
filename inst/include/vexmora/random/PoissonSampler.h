// Poisson counts for the leaps of the in-memory run path.
//
// PoissonSampler draws exact Poisson variates from any 32- or 64-bit engine
// and keeps the set-up of the last mean it was asked for, so a solver that
// holds one sampler per reaction pays for the set-up only when that
// reaction's mean changes (a constant propensity over the two halves of a
// trapezoidal leap, for example, reuses it).
//
// Methods, by the mean m:
//   m < 25     inversion by sequential search from 0: one uniform u, the
//              probabilities p(0) = e^-m, p(k) = p(k - 1) m / k subtracted
//              from u until it is covered (about m + 1 steps; e^-m is the
//              set-up).  Up to a mean of about 25 these cheap steps cost
//              less than the rejection method, which for small means often
//              takes its slow path (below).
//   m >= 25    Hoermann's transformed rejection with decomposition (PTRD:
//              W. Hoermann, "The transformed rejection method for generating
//              Poisson random variables", Insurance: Mathematics and
//              Economics 12, 1993).  The hat is the transform
//              k = floor((2a / (1/2 - |U|) + b) U + m + 0.445) of a uniform U
//              on (-1/2, 1/2), with b = 0.931 + 2.53 sqrt(m),
//              a = -0.059 + 0.02483 b; a draw V <= 0.86 v_r lies in the
//              region under the distribution and gives k from V alone
//              (U = V / v_r - 0.43: 53 % of the draws at m = 25, 76 % at
//              1000, at most 80 %); otherwise a second uniform
//              is drawn and k is accepted by comparing V, scaled by the hat's
//              height, with the probability of k (log k! from a table below
//              10, Stirling's series with three terms above, error below
//              1e-10).  The set-up is a square root and two divisions.
//   m <= 0     0, drawing nothing (so is a mean that is NaN, as in
//              poissonCount).
// A mean that is infinite, or past 2^53 (where a double no longer holds
// every whole number), goes to poissonCount (Random.h), which refuses it with
// its message and the fatal error.
//
// Uniforms: one engine output each; a 32-bit output x gives x 2^-32, a
// 64-bit one its top 53 bits times 2^-53.  Boost.Random's Poisson sampler
// (which the native entry points keep, through poissonCount) takes the same
// two methods with the switch at 10, builds its set-up afresh for every
// draw, calls out of line and draws one engine output for a mean of 0; on a
// 32-bit engine the counts of the two mostly agree below 10 and from 25 on,
// but not always (a rounding at a boundary of the search or of the
// transform).
//
// Needs only the standard library and poissonCount (Random.h); a sampler is
// used by one thread at a time.
#ifndef VEXMORA_RANDOM_POISSONSAMPLER_H
#define VEXMORA_RANDOM_POISSONSAMPLER_H

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "vexmora/random/Random.h"

namespace vexmora {

// a uniform in [0, 1) from one output of a 32- or 64-bit engine
template <typename EngineType>
inline double unitUniformOf(EngineType& engine) {
    typedef typename EngineType::result_type Word;
    static_assert(std::is_unsigned<Word>::value, "the engine gives unsigned words");
    if constexpr (sizeof(Word) >= 8) {
        return static_cast<double>(static_cast<std::uint64_t>(engine()) >> 11) * 1.1102230246251565e-16;
    } else {
        return static_cast<double>(static_cast<std::uint32_t>(engine())) * 2.3283064365386963e-10;
    }
}

class PoissonSampler {
public:
    // below this mean, inversion; from it on, transformed rejection
    static constexpr double rejectionFrom = 25.0;

    template <typename EngineType>
    double operator()(EngineType& engine, double mean) {
        if (!(mean > 0.0)) return 0.0;
        if (!(mean < 9007199254740992.0)) return poissonCount(engine, mean);
        if (mean != preparedMean) prepare(mean);
        if (mean < rejectionFrom) return inversion(engine, mean);
        return rejection(engine, mean);
    }

private:
    void prepare(double mean) {
        preparedMean = mean;
        logMean = std::numeric_limits<double>::quiet_NaN();
        if (mean < rejectionFrom) {
            expMinusMean = std::exp(-mean);
            return;
        }
        sqrtMean = std::sqrt(mean);
        b = 0.931 + 2.53 * sqrtMean;
        a = -0.059 + 0.02483 * b;
        vr = 0.9277 - 3.6224 / (b - 2.0);
        inverseVr = 1.0 / vr;
        inverseAlpha = 0.0;  // the slow path sets it when first needed
    }

    template <typename EngineType>
    double inversion(EngineType& engine, double mean) const {
        double u = unitUniformOf(engine);
        double p = expMinusMean;
        double k = 0.0;
        // p reaches 0 only far in the tail (k in the hundreds), where the
        // rounding of the subtractions might otherwise leave u uncovered
        while (u > p && p > 0.0) {
            u -= p;
            k += 1.0;
            p *= mean / k;
        }
        return k;
    }

    template <typename EngineType>
    double rejection(EngineType& engine, double mean) {
        for (;;) {
            double v = unitUniformOf(engine);
            double u;
            if (v <= 0.86 * vr) {
                u = v * inverseVr - 0.43;
                // positive here (the mean is at least 25): truncation is floor
                return static_cast<double>(
                    static_cast<std::int64_t>((2.0 * a / (0.5 - std::fabs(u)) + b) * u + mean + 0.445));
            }
            if (v >= vr) {
                u = unitUniformOf(engine) - 0.5;
            } else {
                u = v * inverseVr - 0.93;
                u = (u < 0.0 ? -0.5 : 0.5) - u;
                v = unitUniformOf(engine) * vr;
            }
            const double us = 0.5 - std::fabs(u);
            if (us < 0.013 && v > us) continue;
            const double k = std::floor((2.0 * a / us + b) * u + mean + 0.445);
            if (k < 0.0) continue;
            if (inverseAlpha == 0.0) inverseAlpha = 1.1239 + 1.1328 / (b - 3.4);
            v *= inverseAlpha / (a / (us * us) + b);
            if (k >= 10.0) {
                // log(sqrt(m) p(k)) by Stirling's series, written so that
                // nothing large cancels: (k + 1/2) log(m / k) + k - m ...
                const double inverseK = 1.0 / k;
                const double inverseK2 = inverseK * inverseK;
                const double series = inverseK * (1.0 / 12.0 - inverseK2 * (1.0 / 360.0 - inverseK2 / 1260.0));
                if (std::log(v * sqrtMean) <=
                    (k + 0.5) * std::log1p((mean - k) * inverseK) + (k - mean) - 0.91893853320467274 - series)
                    return k;
            } else {
                if (!(logMean == logMean)) logMean = std::log(mean);
                if (std::log(v) <= k * logMean - mean - smallLogFactorial(static_cast<int>(k))) return k;
            }
        }
    }

    // log k! for 0 <= k < 10
    static double smallLogFactorial(int k) {
        static constexpr double table[10] = {0.0,
                                             0.0,
                                             0.69314718055994531,
                                             1.7917594692280550,
                                             3.1780538303479458,
                                             4.7874917427820458,
                                             6.5792512120101012,
                                             8.5251613610654147,
                                             10.604602902745251,
                                             12.801827480081469};
        return table[k];
    }

    double preparedMean = -1.0;
    double expMinusMean = 0.0;
    double sqrtMean = 0.0, a = 0.0, b = 0.0, vr = 0.0, inverseVr = 0.0, inverseAlpha = 0.0;
    double logMean = 0.0;
};

}  // namespace vexmora

#endif
