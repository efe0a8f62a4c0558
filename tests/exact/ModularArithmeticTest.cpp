/*
 * Checks 64-bit modular multiplication, powers, inverses, primality and Montgomery form against
 * values known by hand or by theorem. MulMod is pinned first on fixed products, then serves as the
 * reference for the inverse and for the Montgomery products. IsPrime is likewise pinned on known
 * numbers before it checks the gaps in the list of primes.
 */
#include <gtest/gtest.h>

#include <random>

#include "exact/ModularArithmetic.h"

namespace {

TEST(ModularArithmetic, ProductsAndPowers)
{
    struct Case {
        std::uint64_t a, b, p, product;
    };
    // The third case has both factors above the modulus: each is 4 modulo 2^64 - 5, giving 16. In
    // the last, each factor is -1 modulo p, giving 1.
    const Case cases[] = {
        {0, 5, 7, 0},
        {6, 6, 7, 1},
        // Products past 2^64 before the reduction.
        {0xffffffffffffffffULL, 0xffffffffffffffffULL, 0xfffffffffffffffbULL, 16},
        {(1ULL << 61) - 2, (1ULL << 61) - 2, (1ULL << 61) - 1, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MulMod(c.a, c.b, c.p), c.product) << c.a << " * " << c.b << " mod " << c.p;
    EXPECT_EQ(PowMod(2, 10, 1000), 24u);
    EXPECT_EQ(PowMod(3, 0, 7), 1u);
    EXPECT_EQ(PowMod(5, 3, 1), 0u);  // everything is 0 modulo 1
    // Fermat: a^(p-1) = 1 for the Mersenne prime 2^61 - 1, and the inverse undoes a product.
    const std::uint64_t p = (1ULL << 61) - 1;
    EXPECT_EQ(PowMod(123456789, p - 1, p), 1u);
    EXPECT_EQ(MulMod(InverseMod(987654321, p), 987654321, p), 1u);
}

TEST(ModularArithmetic, PrimalityOfEveryKindOf64BitNumber)
{
    struct Case {
        std::uint64_t n;
        bool prime;
    };
    // The odd composites have small factors to confirm them by: 561 = 3 * 11 * 17, 2047 = 23 * 89,
    // and 3 divides both 2^61 + 1 and 2^64 - 1.
    const Case cases[] = {
        {0, false},
        {1, false},
        {2, true},
        {3, true},
        {4, false},
        {37, true},
        {41, true},
        {561, false},         // Carmichael
        {2047, false},        // strong pseudoprime to base 2
        {3215031751, false},  // strong pseudoprime to bases 2, 3, 5 and 7
        {(1ULL << 61) - 1, true},
        {(1ULL << 61) + 1, false},
        {18446744073709551557ULL, true},  // the largest 64-bit prime
        {18446744073709551615ULL, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsPrime(c.n), c.prime) << c.n;
    const std::vector<std::uint64_t> primes = PrimesBelow2To61(3);
    ASSERT_EQ(primes.size(), 3u);
    EXPECT_EQ(primes[0], (1ULL << 61) - 1);
    for (std::size_t i = 1; i < primes.size(); ++i) {
        EXPECT_LT(primes[i], primes[i - 1]);
        // Steps of two suffice, since the even numbers between are not prime.
        for (std::uint64_t n = primes[i] + 2; n < primes[i - 1]; n += 2)
            EXPECT_FALSE(IsPrime(n)) << n << " lies between two primes listed";
    }
}

TEST(ModularArithmetic, MontgomeryMatchesPlainProducts)
{
    std::mt19937_64 random(3);
    // Montgomery reduction needs an odd modulus, so 2 is absent.
    for (const std::uint64_t p : {3ULL, 1000000007ULL, (1ULL << 61) - 1, (1ULL << 62) - 57}) {
        const Montgomery mont(p);
        for (int i = 0; i < 200; ++i) {
            // Draws span all 64 bits, so In must also take values of p or more.
            const std::uint64_t a = random();
            const std::uint64_t b = random();
            EXPECT_EQ(mont.Out(mont.Mul(mont.In(a), mont.In(b))), MulMod(a % p, b % p, p)) << p;
            EXPECT_EQ(mont.Out(mont.In(a)), a % p);
        }
    }
}

}  // namespace
