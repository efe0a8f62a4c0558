// Exact counts that outgrow every machine word (up to 2^m subgraphs of m links): integers of
// as many 64-bit words as they need, least significant first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A non-negative integer of any size: 64-bit words, least significant first.
using Count = std::vector<std::uint64_t>;

// into (intoWords words) += add (addWords words, no more than intoWords); the sum must fit.
void AddWords(std::uint64_t* into, std::size_t intoWords, const std::uint64_t* add,
              std::size_t addWords);

// count in decimal.
std::string CountText(Count count);

// The sum of counts, without leading zero words (one word at least).
Count SumOfCounts(const std::vector<Count>& counts);
