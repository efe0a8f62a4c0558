// Exact intervals on the mean of a Poisson count, from the regularized incomplete gamma
// function. They hold their level at any count however small, and are conservative for a
// binomial count of rare events (the binomial is less spread than the Poisson of its mean).
#pragma once

#include <utility>

// P(a, x), the regularized lower incomplete gamma function, and Q(a, x) = 1 - P(a, x), each
// computed directly so that neither loses its digits near 0 (a > 0, x >= 0).
double GammaLower(double a, double x);
double GammaUpper(double a, double x);

// The Poisson means [low, high] that a count leaves at the given probability in each tail:
// low solves P(count, low) = tail (0 for a count of 0), high solves Q(count + 1, high) =
// tail. The count may have a fraction (a count of effective samples). 0 < tail < 0.5.
std::pair<double, double> PoissonInterval(double count, double tail);
