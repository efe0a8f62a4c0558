#include "platform/Random.h"

#include <chrono>

MersenneRandom::MersenneRandom() : fixed_(false), seed_(0)
{
    Reseed();
}

MersenneRandom::MersenneRandom(std::uint64_t fixedSeed) : fixed_(true), seed_(fixedSeed)
{
    Reseed();
}

void MersenneRandom::Reseed()
{
    if (!fixed_) {
        // Two reseeds in different nanoseconds give different sequences.
        seed_ =
            static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    }
    engine_.seed(seed_);
}

std::uint32_t MersenneRandom::Below(std::uint32_t k)
{
    // Accept only draws below the largest multiple of k, so that every remainder is
    // equally likely; written out so that every platform draws the same numbers.
    const std::uint64_t range = k;
    const std::uint64_t limit = UINT64_MAX - (UINT64_MAX % range + 1) % range;
    std::uint64_t x = engine_();
    while (x > limit)
        x = engine_();
    return static_cast<std::uint32_t>(x % range);
}
