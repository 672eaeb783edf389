// The random-number source of the exact methods on the in-memory run path:
// the same operations as Random (Random.h), from a xoshiro256++ engine
// (Xoshiro256.h), with the waiting times drawn by the ziggurat (Ziggurat.h)
// instead of a logarithm per event.  The entry points keep Random: their
// results follow from its MT19937 sequence.
//
// Draws: continuousUniform takes one engine output (its top 53 bits, so u is
// one of 2^53 equally spaced values in [0, 1), 0 included); exponential takes
// one output in 98.9 % of draws and more otherwise (none for a rate of
// exactly 0, which gives +infinity); poisson is Boost.Random's sampler over
// the engine, as in Random.
//
// Streams: seedStream(engine, key) puts the engine at the start of the
// stream with that key (Streams.h: one key per realization, a bijective mix
// of the seed and the realization's index, so neighbouring realizations and
// seeds have unrelated keys): the state is the four splitmix64 outputs that
// follow the key.  Two streams of n draws each overlap only if their
// starting states lie within n steps of each other on the generator's one
// cycle of 2^256 - 1 states; for k streams the chance is below k^2 n / 2^256
// (2^-128, about 3 x 10^-39, for 2^32 streams of 2^64 draws each).  No jump
// is needed, and realization i's stream is found without running the others.
#ifndef VEXMORA_RANDOM_STREAMRANDOM_H
#define VEXMORA_RANDOM_STREAMRANDOM_H

#include <cstdint>
#include <limits>

#include "vexmora/random/Random.h"
#include "vexmora/random/Streams.h"
#include "vexmora/random/Xoshiro256.h"
#include "vexmora/random/Ziggurat.h"

namespace vexmora {

// the start of the stream with this key
inline void seedStream(Xoshiro256PlusPlus& engine, std::uint64_t key) { engine.seed(key); }

class StreamRandom {
public:
    typedef Xoshiro256PlusPlus EngineType;

    StreamRandom() : engine(0) {}

    void seed(unsigned int value) { engine.seed(value); }

    double continuousUniform(double a, double b) { return (b - a) * engine.unitUniform() + a; }

    double exponential(double rate) {
        if (rate == 0.0) return std::numeric_limits<double>::infinity();
        return zigguratExponential(engine) / rate;
    }

    double poisson(double mean) { return poissonCount(engine, mean); }

    EngineType& getEngine() { return engine; }

private:
    EngineType engine;
};

}  // namespace vexmora

#endif
