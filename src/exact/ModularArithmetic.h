// Arithmetic modulo primes below 2^62, for counts that are found modulo several primes and put
// back together by the Chinese remainder theorem: products and powers through 128-bit
// integers, a primality test that decides every 64-bit number, and Montgomery multiplication
// for the inner loops.
#pragma once

#include <cstdint>
#include <vector>

__extension__ typedef unsigned __int128 DoubleWord;

// a * b mod p (any p above 0).
inline std::uint64_t MulMod(std::uint64_t a, std::uint64_t b, std::uint64_t p)
{
    return static_cast<std::uint64_t>(static_cast<DoubleWord>(a) * b % p);
}

// a^e mod p (any p above 0; 0^0 is 1).
std::uint64_t PowMod(std::uint64_t a, std::uint64_t e, std::uint64_t p);

// 1 / a mod p for a prime p and a not a multiple of p, by Fermat: a^(p - 2).
std::uint64_t InverseMod(std::uint64_t a, std::uint64_t p);

// True when n is prime: Miller-Rabin with the twelve bases that decide every 64-bit number.
bool IsPrime(std::uint64_t n);

// The `count` largest primes below 2^61, largest first.
std::vector<std::uint64_t> PrimesBelow2To61(std::size_t count);

// The coefficients c_0 .. c_d (mod the prime p > d) of the polynomial of degree at most d
// whose value at x = i is values[i], for i = 0 .. d: Newton's divided differences, then the
// monomial form. O(d^2).
std::vector<std::uint64_t> CoefficientsFromValues(std::vector<std::uint64_t> values,
                                                  std::uint64_t p);

// The number below the product of the distinct primes whose residue modulo primes[i] is
// residues[i], as `words` 64-bit words, least significant first (Garner's mixed radix); the
// number must fit.
std::vector<std::uint64_t> FromResidues(const std::vector<std::uint64_t>& residues,
                                        const std::vector<std::uint64_t>& primes,
                                        std::size_t words);

// Multiplication modulo an odd p below 2^62 in Montgomery form (x R mod p, R = 2^64): a
// product costs two multiplications and no division.
struct Montgomery {
    std::uint64_t p;
    std::uint64_t negInverse;  // -1/p mod 2^64
    std::uint64_t r2;          // R^2 mod p

    explicit Montgomery(std::uint64_t modulus) : p(modulus)
    {
        std::uint64_t inverse = modulus;  // Newton's iteration doubles the bits each time
        for (int i = 0; i < 6; ++i)
            inverse *= 2 - modulus * inverse;
        negInverse = ~inverse + 1;
        const std::uint64_t r = static_cast<std::uint64_t>((DoubleWord{1} << 64) % modulus);
        r2 = static_cast<std::uint64_t>(static_cast<DoubleWord>(r) * r % modulus);
    }

    // t / R mod p, for t below p * R.
    std::uint64_t Reduce(DoubleWord t) const
    {
        const std::uint64_t m = static_cast<std::uint64_t>(t) * negInverse;
        const auto u = static_cast<std::uint64_t>((t + static_cast<DoubleWord>(m) * p) >> 64);
        return u >= p ? u - p : u;
    }
    // The product of two numbers in Montgomery form, in Montgomery form.
    std::uint64_t Mul(std::uint64_t a, std::uint64_t b) const
    {
        return Reduce(static_cast<DoubleWord>(a) * b);
    }
    // a (any 64-bit number) into Montgomery form, and back out.
    std::uint64_t In(std::uint64_t a) const { return Mul(a % p, r2); }
    std::uint64_t Out(std::uint64_t a) const { return Reduce(a); }
};
