/*
 * Does arithmetic modulo primes and turns results back into ordinary numbers. Powers by repeated
 * squaring serve both the inverses and the primality test, and that test picks the moduli by
 * walking down from 2^61 - 1. Values counted modulo one prime become polynomial coefficients by
 * interpolation, and residues for several primes become one multiword number through mixed-radix
 * digits.
 */
#include "exact/ModularArithmetic.h"

std::uint64_t PowMod(std::uint64_t a, std::uint64_t e, std::uint64_t p)
{
    // The remainder matters for p = 1, where even a^0 has to be 0.
    std::uint64_t result = 1 % p;
    for (a %= p; e > 0; e >>= 1, a = MulMod(a, a, p))
        if (e & 1)
            result = MulMod(result, a, p);
    return result;
}

std::uint64_t InverseMod(std::uint64_t a, std::uint64_t p)
{
    return PowMod(a % p, p - 2, p);
}

bool IsPrime(std::uint64_t n)
{
    if (n < 2)
        return false;
    std::uint64_t d = n - 1;
    int r = 0;
    for (; (d & 1) == 0; d >>= 1)
        ++r;
    // With n - 1 = d * 2^r, a prime n makes a^d equal to 1, or one of its r - 1 further squarings
    // equal to -1. For n = 13, d = 3 and r = 2: 2^3 = 8, and 8^2 = 64 leaves 12, so base 2 passes.
    for (const std::uint64_t a : {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37}) {
        // A base that is a multiple of n says nothing; skipping it lets the small primes 2 to 37
        // pass.
        if (a % n == 0)
            continue;
        std::uint64_t x = PowMod(a, d, n);
        if (x == 1 || x == n - 1)
            continue;
        bool composite = true;
        for (int i = 1; i < r && composite; ++i) {
            x = MulMod(x, x, n);
            composite = x != n - 1;
        }
        if (composite)
            return false;
    }
    return true;
}

std::vector<std::uint64_t> PrimesBelow2To61(std::size_t count)
{
    std::vector<std::uint64_t> primes;
    for (std::uint64_t n = (std::uint64_t{1} << 61) - 1; primes.size() < count; n -= 2)
        if (IsPrime(n))
            primes.push_back(n);
    return primes;
}

std::vector<std::uint64_t> CoefficientsFromValues(std::vector<std::uint64_t> values,
                                                  std::uint64_t p)
{
    const std::size_t d = values.empty() ? 0 : values.size() - 1;
    std::vector<std::uint64_t> inverse(d + 1, 1);  // 1 / j, each from the one before
    // From p = (p / j) * j + p % j follows 1/j = -(p / j) / (p % j). The remainder is below j, so
    // its inverse is ready, and nonzero, since p is a prime above d. For p = 7 and j = 3: (7 - 2)
    // * 1 = 5, and 3 * 5 leaves 1.
    for (std::size_t j = 2; j <= d; ++j)
        inverse[j] = MulMod(p - p / j, inverse[p % j], p);
    std::vector<std::uint64_t>& a = values;
    // Round j leaves order-j differences in place; i runs down so that a[i - 1] is still of the
    // order before. Values 1, 4, 9 become 1, 3, 5 and then 1, 3, 1, meaning 1 + 3x + x(x - 1) =
    // x^2 + 2x + 1.
    for (std::size_t j = 1; j <= d; ++j)
        for (std::size_t i = d; i >= j; --i) {
            const std::uint64_t difference = (a[i] + p - a[i - 1]) % p;
            a[i] = MulMod(difference, inverse[j], p);
        }
    std::vector<std::uint64_t> coefficients(d + 1, 0);
    for (std::size_t i = d + 1; i-- > 0;) {
        // coefficients = coefficients * (x - i) + a[i]
        for (std::size_t k = d; k > 0; --k)
            coefficients[k] = (coefficients[k - 1] + p - MulMod(coefficients[k], i % p, p)) % p;
        coefficients[0] = (p - MulMod(coefficients[0], i % p, p) + a[i]) % p;
    }
    return coefficients;
}

std::vector<std::uint64_t> FromResidues(const std::vector<std::uint64_t>& residues,
                                        const std::vector<std::uint64_t>& primes,
                                        std::size_t words)
{
    // N = r0 + p0 (d1 + p1 (d2 + ...)), then the digits into words.
    std::vector<std::uint64_t> digits;
    // Each known digit is subtracted and its prime divided out. Residues 2 mod 3 and 3 mod 5 give
    // digit 2, then (3 - 2) / 3 = 2 mod 5, so N = 2 + 3 * 2 = 8.
    for (std::size_t i = 0; i < primes.size(); ++i) {
        const std::uint64_t p = primes[i];
        std::uint64_t value = residues[i];
        for (std::size_t j = 0; j < i; ++j) {
            const std::uint64_t difference = (value + p - digits[j] % p) % p;
            value = MulMod(difference, InverseMod(primes[j], p), p);
        }
        digits.push_back(value);
    }
    std::vector<std::uint64_t> count(words, 0);
    for (std::size_t i = primes.size(); i-- > 0;) {
        // count = count * primes[i] + digits[i]
        DoubleWord carry = digits[i];
        for (std::size_t w = 0; w < words; ++w) {
            // A 64-bit product plus a carry below 2^64 still fits 128 bits.
            const DoubleWord product = static_cast<DoubleWord>(count[w]) * primes[i] + carry;
            count[w] = static_cast<std::uint64_t>(product);
            carry = product >> 64;
        }
    }
    return count;
}
