// Random streams for sampling: every sample draws from a stream of its own, seeded from
// the run's seed and the sample's number, so that the same seed gives the same samples
// whichever thread or process draws them.
#pragma once

#include <cstdint>

// xoshiro256** seeded from (seed, sample): every sample has a stream of its own, whichever
// thread draws it.
class SampleStream {
public:
    SampleStream(std::uint64_t seed, std::uint64_t sample);

    // Uniform in (0, 1): never 0, so that its logarithm is finite.
    double Open() { return (static_cast<double>(Next() >> 11) + 0.5) * 0x1.0p-53; }

private:
    static std::uint64_t Rotate(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

    std::uint64_t Next()
    {
        const std::uint64_t result = Rotate(s_[1] * 5, 7) * 9;
        const std::uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = Rotate(s_[3], 45);
        return result;
    }

    std::uint64_t s_[4];
};
