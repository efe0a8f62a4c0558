// Exact intervals on counts: on the mean of a Poisson count, from the regularized incomplete
// gamma function, and on a binomial share (Clopper-Pearson), from the binomial's tails. Both
// hold their level at any count however small.
#pragma once

#include <cstdint>
#include <utility>

// P(a, x), the regularized lower incomplete gamma function, and Q(a, x) = 1 - P(a, x), each
// computed directly so that neither loses its digits near 0 (a > 0, x >= 0).
double GammaLower(double a, double x);
double GammaUpper(double a, double x);

// The Poisson means [low, high] that a count leaves at the given probability in each tail:
// low solves P(count, low) = tail (0 for a count of 0), high solves Q(count + 1, high) =
// tail. The count may have a fraction (a count of effective samples). 0 < tail < 0.5.
std::pair<double, double> PoissonInterval(double count, double tail);

// P(Binomial(n, p) <= k), summed term by term from the logarithms (k < n, 0 < p < 1).
double BinomialAtMost(double k, double n, double p);

// Clopper-Pearson: the shares p that a count of k in n draws leaves at the given probability
// in each tail: low solves P(Binomial(n, p) >= k) = tail (0 for k = 0), high solves
// P(Binomial(n, p) <= k) = tail (1 for k = n). Each tail is at most tail for every p, so the
// interval holds its level exactly as given. Meant for small counts: its work grows with k.
std::pair<double, double> BinomialInterval(std::uint64_t k, std::uint64_t n, double tail);
