#include "estimate/Poisson.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// x^a e^-x / Gamma(a), the factor in front of the series and of the continued fraction.
double Front(double a, double x)
{
    return std::exp(a * std::log(x) - x - std::lgamma(a));
}

// P(a, x) by its series, for x < a + 1, where it converges fast.
double LowerSeries(double a, double x)
{
    double term = 1 / a;
    double sum = term;
    for (int n = 1; n < 100000 && term > sum * 1e-17; ++n) {
        term *= x / (a + n);
        sum += term;
    }
    return sum * Front(a, x);
}

// Q(a, x) by its continued fraction (modified Lentz), for x >= a + 1.
double UpperFraction(double a, double x)
{
    constexpr double Tiny = 1e-300;
    double b = x + 1 - a;
    double c = 1 / Tiny;
    double d = 1 / b;
    double h = d;
    for (int i = 1; i < 100000; ++i) {
        const double an = -i * (i - a);
        b += 2;
        d = an * d + b;
        d = std::abs(d) < Tiny ? Tiny : d;
        c = b + an / c;
        c = std::abs(c) < Tiny ? Tiny : c;
        d = 1 / d;
        const double delta = d * c;
        h *= delta;
        if (std::abs(delta - 1) < 1e-16)
            break;
    }
    return h * Front(a, x);
}

// The x in [0, infinity) where decreasing(x) (false at 0, true from some point on) turns
// true, by bisection to the last bits.
template <class Predicate>
double Boundary(double guess, Predicate decreasing)
{
    double low = 0;
    double high = guess;
    while (!decreasing(high)) {
        low = high;
        high *= 2;
    }
    for (int i = 0; i < 2000 && high - low > 1e-16 * high; ++i) {
        const double middle = low + (high - low) / 2;
        (decreasing(middle) ? high : low) = middle;
    }
    return low + (high - low) / 2;
}

}  // namespace

double GammaLower(double a, double x)
{
    if (x <= 0)
        return 0;
    return x < a + 1 ? LowerSeries(a, x) : 1 - UpperFraction(a, x);
}

double GammaUpper(double a, double x)
{
    if (x <= 0)
        return 1;
    return x < a + 1 ? 1 - LowerSeries(a, x) : UpperFraction(a, x);
}

std::pair<double, double> PoissonInterval(double count, double tail)
{
    const double guess = count + 10 * std::sqrt(count) + 10;
    const double low =
        count > 0 ? Boundary(guess, [&](double x) { return GammaLower(count, x) >= tail; }) : 0;
    const double high = Boundary(guess, [&](double x) { return GammaUpper(count + 1, x) <= tail; });
    return {low, high};
}

double BinomialAtMost(double k, double n, double p)
{
    // log of C(n, i) p^i (1 - p)^(n - i), from i = 0 by ratios: no lgamma of a huge n.
    const double logP = std::log(p);
    const double logQ = std::log1p(-p);
    double logTerm = n * logQ;
    double top = logTerm;
    std::vector<double> logs{logTerm};
    for (double i = 0; i < k; ++i) {
        logTerm += std::log((n - i) / (i + 1)) + logP - logQ;
        logs.push_back(logTerm);
        top = std::max(top, logTerm);
    }
    double sum = 0;
    for (const double l : logs)
        sum += std::exp(l - top);
    return std::min(1.0, std::exp(top) * sum);
}

std::pair<double, double> BinomialInterval(std::uint64_t k, std::uint64_t n, double tail)
{
    const double kk = static_cast<double>(k);
    const double nn = static_cast<double>(n);
    // Bisection on log p: the ends may lie anywhere down to 1 / n^2 and below.
    const auto solve = [&](const auto& tooHigh) {
        double low = -745;
        double high = 0;
        for (int i = 0; i < 200; ++i) {
            const double middle = (low + high) / 2;
            (tooHigh(std::exp(middle)) ? high : low) = middle;
        }
        return std::exp((low + high) / 2);
    };
    const double lower =
        k == 0 ? 0.0 : solve([&](double p) { return 1 - BinomialAtMost(kk - 1, nn, p) > tail; });
    const double upper =
        k >= n ? 1.0 : solve([&](double p) { return BinomialAtMost(kk, nn, p) < tail; });
    return {lower, upper};
}
