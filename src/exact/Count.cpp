/*
 * Does arithmetic on numbers held as 64-bit words, passing carries and remainders from word to
 * word through DoubleWord. SumOfCounts gives its total one word more than the longest count, so
 * that the repeated AddWords calls have room for their carries, then trims it.
 */
#include "exact/Count.h"

#include <algorithm>

#include "exact/ModularArithmetic.h"
#include "platform/Assert.h"

void AddWords(std::uint64_t* into, std::size_t intoWords, const std::uint64_t* add,
              std::size_t addWords)
{
    std::uint64_t carry = 0;
    std::size_t w = 0;
    for (; w < addWords; ++w) {
        const DoubleWord sum = static_cast<DoubleWord>(into[w]) + add[w] + carry;
        into[w] = static_cast<std::uint64_t>(sum);
        carry = static_cast<std::uint64_t>(sum >> 64);
    }
    // A word of all ones wraps to 0 and passes the carry on; the first other word ends it.
    for (; carry != 0 && w < intoWords; ++w)
        carry = ++into[w] == 0;
    NETREL_ASSERT(carry == 0);  // the sum fits
}

std::string CountText(Count count)
{
    std::string digits;
    const auto zero = [&count] {
        return std::all_of(count.begin(), count.end(), [](std::uint64_t w) { return w == 0; });
    };
    do {
        // Divides by 10^19 word by word, from the top; the remainder is the next 19 digits.
        constexpr std::uint64_t Chunk = 10000000000000000000ull;
        // rest stays below Chunk, so each quotient fits in one word.
        DoubleWord rest = 0;
        for (std::size_t w = count.size(); w-- > 0;) {
            const DoubleWord value = (rest << 64) | count[w];
            count[w] = static_cast<std::uint64_t>(value / Chunk);
            rest = value % Chunk;
        }
        std::string part = std::to_string(static_cast<std::uint64_t>(rest));
        // While higher digits remain, inner zeros must be kept: 10^19 + 5 first gives 5, padded to
        // 19 digits, then 1 in front.
        if (!zero())
            part.insert(0, 19 - part.size(), '0');
        digits.insert(0, part);
    } while (!zero());
    return digits;
}

Count SumOfCounts(const std::vector<Count>& counts)
{
    std::size_t words = 1;
    for (const Count& count : counts)
        words = std::max(words, count.size() + 1);
    Count total(words, 0);
    for (const Count& count : counts)
        AddWords(total.data(), words, count.data(), count.size());
    while (total.size() > 1 && total.back() == 0)
        total.pop_back();
    return total;
}
