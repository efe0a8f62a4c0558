#include "exact/ModularArithmetic.h"

std::uint64_t PowMod(std::uint64_t a, std::uint64_t e, std::uint64_t p)
{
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
    for (const std::uint64_t a : {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37}) {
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
