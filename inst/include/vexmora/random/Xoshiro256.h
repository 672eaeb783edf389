// xoshiro256++ (Blackman and Vigna, "Scrambled linear pseudorandom number
// generators", ACM TOMS 2021): 256 bits of state, period 2^256 - 1, one
// 64-bit output per call from four xors, two shifts, two rotations and two
// additions.  It passes BigCrush and PractRand; its lowest bits are as good
// as the others (unlike xoshiro256+), so every bit of an output may be used.
//
// Seeding from one 64-bit value fills the state with four outputs of
// splitmix64 started at that value, as the authors advise: splitmix64 is a
// bijective mix of an arithmetic sequence, so no seed gives the all-zero
// state, and nearby seeds give unrelated states.
//
// A UniformRandomBitGenerator (result_type, min, max, operator()), so
// Boost.Random's and the standard library's distributions accept it.
// Standard library only; a value type with no shared state.
#ifndef VEXMORA_RANDOM_XOSHIRO256_H
#define VEXMORA_RANDOM_XOSHIRO256_H

#include <cstdint>

namespace vexmora {

// splitmix64 (Steele, Lea and Flood 2014): the state advances by the golden
// gamma, the output is the state's mix
class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t state) : state(state) {}

    std::uint64_t operator()() {
        state += UINT64_C(0x9E3779B97F4A7C15);
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * UINT64_C(0xBF58476D1CE4E5B9);
        z = (z ^ (z >> 27)) * UINT64_C(0x94D049BB133111EB);
        return z ^ (z >> 31);
    }

private:
    std::uint64_t state;
};

class Xoshiro256PlusPlus {
public:
    typedef std::uint64_t result_type;

    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return ~static_cast<result_type>(0); }

    Xoshiro256PlusPlus() { seed(0); }
    explicit Xoshiro256PlusPlus(std::uint64_t value) { seed(value); }

    // the state from four splitmix64 outputs started at `value`
    void seed(std::uint64_t value) {
        SplitMix64 mix(value);
        for (int i = 0; i < 4; ++i) s[i] = mix();
    }

    // the state as given (not all zero)
    void setState(std::uint64_t s0, std::uint64_t s1, std::uint64_t s2, std::uint64_t s3) {
        s[0] = s0;
        s[1] = s1;
        s[2] = s2;
        s[3] = s3;
    }

    result_type operator()() {
        const std::uint64_t result = rotl(s[0] + s[3], 23) + s[0];
        const std::uint64_t t = s[1] << 17;
        s[2] ^= s[0];
        s[3] ^= s[1];
        s[1] ^= s[2];
        s[0] ^= s[3];
        s[2] ^= t;
        s[3] = rotl(s[3], 45);
        return result;
    }

    // a double in [0, 1): the top 53 bits of one output, equally spaced
    double unitUniform() { return static_cast<double>((*this)() >> 11) * 0x1.0p-53; }

    bool operator==(const Xoshiro256PlusPlus& other) const {
        return s[0] == other.s[0] && s[1] == other.s[1] && s[2] == other.s[2] && s[3] == other.s[3];
    }

private:
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

    std::uint64_t s[4];
};

}  // namespace vexmora

#endif
