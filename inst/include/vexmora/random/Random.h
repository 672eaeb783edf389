// The random-number source owned by every solver: one MT19937 engine.
// Uniform and exponential variates use exactly one 32-bit engine output each,
// so a solver's random sequence is a fixed function of its seed.
#ifndef VEXMORA_RANDOM_RANDOM_H
#define VEXMORA_RANDOM_RANDOM_H

#include <boost/random/mersenne_twister.hpp>
#include <boost/random/poisson_distribution.hpp>

#include <cmath>
#include <ctime>
#include <limits>

#include "vexmora/platform/Console.h"

namespace vexmora {

// Poisson count of the given mean from `engine`, as a double.  A mean that
// is not positive gives 0; it still consumes one engine output, as the
// sampler's inversion does.
template <typename EngineType>
double poissonCount(EngineType& engine, double mean) {
    if (!(mean > 0.0)) {
        engine();
        return 0.0;
    }
    if (mean < 1e9) {
        boost::random::poisson_distribution<int, double> distribution(mean);
        return static_cast<double>(distribution(engine));
    }
    // Counts of a larger mean can exceed the range of int.  Beyond 2^53 a
    // double no longer holds every whole number, so no exact count can
    // be returned (and a mean that is not finite has none at all).
    if (!(mean < 9007199254740992.0)) {
        console() << "Vexmora ERROR (Random::poisson): the mean " << mean
                  << " is too large or not a finite number (a population or propensity overflowed)\n";
        fatal("Fatal error encountered. Terminating");
    }
    boost::random::poisson_distribution<long long, double> distribution(mean);
    return static_cast<double>(distribution(engine));
}

class Random {
public:
    Random() { seed(); }

    // seed from the calendar time in seconds (low 32 bits)
    void seed() { engine.seed(static_cast<unsigned int>(static_cast<unsigned long long>(std::time(nullptr)))); }

    void seed(unsigned int value) { engine.seed(value); }

    // a double in [a, b) from one engine output
    double continuousUniform(double a, double b) { return (b - a) * unitUniform() + a; }

    // exponential waiting time; a rate of exactly 0 gives +infinity and draws nothing
    double exponential(double rate) {
        if (rate == 0.0) return std::numeric_limits<double>::infinity();
        const double factor = -1.0 / rate;
        return factor * std::log(1.0 - unitUniform());
    }

    // Poisson count as a double (poissonCount)
    double poisson(double mean) { return poissonCount(engine, mean); }

    boost::random::mt19937& getEngine() { return engine; }

private:
    double unitUniform() {
        double u;
        do {
            u = static_cast<double>(engine()) * 2.3283064365386963e-10;
        } while (!(u < 1.0));
        return u;
    }

    boost::random::mt19937 engine;
};

}  // namespace vexmora

#endif
