// Turning a fuzzer's bytes into the small numbers and probabilities the targets need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string_view>

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool Empty() const { return position_ >= size_; }

    std::uint8_t Byte() { return position_ < size_ ? data_[position_++] : 0; }

    // A number in [0, bound).
    std::uint32_t Below(std::uint32_t bound) { return bound == 0 ? 0 : Byte() % bound; }

    // A probability that hits the edge cases often: 0, 1, tiny, near 1, or a step of 1/250.
    double Probability()
    {
        const std::uint8_t b = Byte();
        switch (b) {
        case 251:
            return 0.0;
        case 252:
            return 1.0;
        case 253:
            return 1e-9;
        case 254:
            return 1 - 1e-9;
        case 255:
            return 0.999;
        default:
            return b / 250.0;
        }
    }

    // The rest of the bytes as text.
    std::string_view Rest()
    {
        const auto* start = reinterpret_cast<const char*>(data_ + position_);
        const std::size_t length = size_ - std::min(position_, size_);
        position_ = size_;
        return {start, length};
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

// Ends the run as a finding: libFuzzer and the replay both report an abort.
#define FUZZ_REQUIRE(condition) \
    do {                        \
        if (!(condition))       \
            std::abort();       \
    } while (false)
