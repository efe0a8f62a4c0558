// The pseudo-random source behind the generator: uniform draws, reseeded per network.
#pragma once

#include <cstdint>
#include <random>

class RandomSource {
public:
    virtual ~RandomSource() = default;
    // Starts a new sequence of draws.
    virtual void Reseed() = 0;
    // A uniform integer from 0 to k-1 (k >= 1), without modulo bias.
    virtual std::uint32_t Below(std::uint32_t k) = 0;
};

// Mersenne Twister (64-bit), identical on every platform. Reseed() takes a new seed
// from the clock unless a fixed seed was given, in which case every Reseed() replays
// the same sequence.
class MersenneRandom : public RandomSource {
public:
    MersenneRandom();
    explicit MersenneRandom(std::uint64_t fixedSeed);
    void Reseed() override;
    std::uint32_t Below(std::uint32_t k) override;

private:
    bool fixed_;
    std::uint64_t seed_;
    std::mt19937_64 engine_;
};
