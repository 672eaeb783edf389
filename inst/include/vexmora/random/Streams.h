// Random streams of the in-memory run path: every realization draws from its
// own generator state, derived from nothing but the run's seed and the
// realization's index.  Realization i therefore comes out the same whatever
// the number of threads, the order in which workers take realizations, the
// split of a run into chunks or the machine that runs a chunk.
//
// The stream of realization i (0 <= i < 2^32 - 1) of a run with the 32-bit
// seed s:
//   key   = mix64((s << 32) | i)          mix64 is a bijection of 64-bit words,
//                                          so no two realizations share a key
//   words = the splitmix64 sequence started from key, each 64-bit output
//           giving two 32-bit words, low half first
//   state = an MT19937 engine seeded with these words through its
//           seed-sequence interface (624 words for the 32-bit engine);
//           the exact methods' xoshiro256++ engine instead takes the first
//           four 64-bit words of that sequence (StreamRandom.h)
// Index 2^32 - 1 is not a realization: the presimulation of the optimized
// direct method (one unrecorded realization that orders the reactions) draws
// from the stream of that index, so every worker and every chunk orders the
// reactions alike, and the realizations that follow keep their own streams.
//
// Standard library only; safe to use from any thread (no shared state).
#ifndef VEXMORA_RANDOM_STREAMS_H
#define VEXMORA_RANDOM_STREAMS_H

#include <cstddef>
#include <cstdint>

namespace vexmora {

// splitmix64's output function: a bijection with good avalanche
inline std::uint64_t mix64(std::uint64_t z) {
    z = (z ^ (z >> 30)) * UINT64_C(0xBF58476D1CE4E5B9);
    z = (z ^ (z >> 27)) * UINT64_C(0x94D049BB133111EB);
    return z ^ (z >> 31);
}

// the largest realization index plus one; the index itself names the
// presimulation stream
const std::uint64_t streamIndexLimit = UINT64_C(0xFFFFFFFF);

inline std::uint64_t realizationStreamKey(std::uint32_t seed, std::uint64_t realization) {
    return mix64((static_cast<std::uint64_t>(seed) << 32) | (realization & UINT64_C(0xFFFFFFFF)));
}

inline std::uint64_t presimulationStreamKey(std::uint32_t seed) { return realizationStreamKey(seed, streamIndexLimit); }

// A seed sequence (in the sense of std::seed_seq's generate) that expands a
// stream key into as many 32-bit words as the engine asks for.
class StreamSeedSequence {
public:
    typedef std::uint32_t result_type;

    explicit StreamSeedSequence(std::uint64_t key) : key(key) {}

    template <typename IteratorType>
    void generate(IteratorType first, IteratorType last) const {
        std::uint64_t state = key;
        std::uint64_t word = 0;
        bool high = false;
        for (; first != last; ++first) {
            if (!high) {
                state += UINT64_C(0x9E3779B97F4A7C15);
                word = mix64(state);
                *first = static_cast<std::uint32_t>(word);
            } else {
                *first = static_cast<std::uint32_t>(word >> 32);
            }
            high = !high;
        }
    }

    std::size_t size() const { return 0; }

    template <typename OutputIteratorType>
    void param(OutputIteratorType) const {}

private:
    std::uint64_t key;
};

// Puts `engine` at the start of the stream with this key.
template <typename EngineType>
void seedStream(EngineType& engine, std::uint64_t key) {
    StreamSeedSequence sequence(key);
    engine.seed(sequence);
}

}  // namespace vexmora

#endif
