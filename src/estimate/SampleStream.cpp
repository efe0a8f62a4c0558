/*
 * Hashes seed and sample number into a stream's four state words.
 */
#include "estimate/SampleStream.h"

namespace {

std::uint64_t SplitMix(std::uint64_t& state)
{
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

}  // namespace

SampleStream::SampleStream(std::uint64_t seed, std::uint64_t sample)
{
    std::uint64_t mix = seed;
    // The odd multiplier keeps one seed's samples distinct modulo 2^64.
    mix = SplitMix(mix) ^ (sample * 0xd1b54a32d192ed03ull);
    // Successive outputs differ, so the state is never all zero, where xoshiro would stick.
    for (std::uint64_t& word : s_)
        word = SplitMix(mix);
}
