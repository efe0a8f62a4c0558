#include "exact/Engine.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <thread>

#include "platform/Conversions.h"

bool StopRequested(const RunControl& control)
{
    if (control.cancel != nullptr && control.cancel->load(std::memory_order_relaxed))
        return true;
    return control.deadline && std::chrono::steady_clock::now() >= *control.deadline;
}

int MaxThreads()
{
    return 4 * std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

int ThreadsFor(const RunControl& control)
{
    if (control.threads > 0)
        return std::min(control.threads, MaxThreads());
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

namespace {

// The cgroup's memory limit (version 2, then version 1), or 0 when there is none.
std::size_t CgroupLimit()
{
    for (const char* path :
         {"/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory/memory.limit_in_bytes"}) {
        std::ifstream file(path);
        unsigned long long bytes = 0;
        if (file >> bytes && bytes > 0)  // "max" reads as nothing
            return static_cast<std::size_t>(bytes);
    }
    return 0;
}

}  // namespace

std::size_t MemoryFor(const RunControl& control)
{
    if (control.memoryBytes > 0)
        return control.memoryBytes;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    std::size_t available = pages > 0 && pageSize > 0 ? static_cast<std::size_t>(pages) *
                                                            static_cast<std::size_t>(pageSize)
                                                      : std::size_t{2} << 30;
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        // The address space already mapped (code, libraries, stacks) counts against it.
        std::size_t mapped = 0;
        std::ifstream("/proc/self/statm") >> mapped;
        mapped *= pageSize > 0 ? static_cast<std::size_t>(pageSize) : 4096;
        const auto cap = static_cast<std::size_t>(limit.rlim_cur);
        available = std::min(available, cap > mapped ? cap - mapped : 0);
    }
    if (const std::size_t cgroup = CgroupLimit(); cgroup > 0)
        available = std::min(available, cgroup);
    return std::max<std::size_t>(available / 2, std::size_t{1} << 20);
}

double RoundingSlack(double chain)
{
    return (chain + 8.0) * std::ldexp(1.0, -52);
}

double TimesPowerOfTwo(double x, std::int64_t exponent)
{
    // Below 2^-1100 every double scales to 0 alike; above 2^1100, to infinity.
    return std::ldexp(x, static_cast<int>(std::clamp<std::int64_t>(exponent, -1100, 1100)));
}

Bounds UndecidedBounds(double r, double u, double undecided, double chain)
{
    const double slack = RoundingSlack(chain);
    return Bounds{r * (1 - slack), std::min(1.0, (r + undecided) * (1 + slack)), u * (1 - slack),
                  std::min(1.0, (u + undecided) * (1 + slack))};
}

ScaledValue LowerEnd(const Bounds& b)
{
    return b.rScale == 0 ? ScaledValue{b.rLow, 0} : ScaledValue{b.rLowScaled, b.rScale};
}

ScaledValue UpperEnd(const Bounds& b)
{
    return b.rScale == 0 ? ScaledValue{b.rHigh, 0} : ScaledValue{b.rHighScaled, b.rScale};
}

std::string LowerEndText(const Bounds& b)
{
    const ScaledValue end = LowerEnd(b);
    return ScaledFloatToStr(end.scaled, end.scale);
}

std::string UpperEndText(const Bounds& b)
{
    const ScaledValue end = UpperEnd(b);
    return ScaledFloatToStr(end.scaled, end.scale);
}

namespace {

// x * y as a fraction in [0.5, 1) (or 0) and its binary exponent. The fractions' product
// rounds as the doubles' product does wherever that stays in the normal range: scaling by
// powers of two is exact there.
ScaledValue Product(const ScaledValue& x, const ScaledValue& y)
{
    int ex = 0;
    int ey = 0;
    const double fx = std::frexp(x.scaled, &ex);
    const double fy = std::frexp(y.scaled, &ey);
    int e = 0;
    const double f = std::frexp(fx * fy, &e);
    return f == 0 ? ScaledValue{} : ScaledValue{f, x.scale + y.scale + ex + ey + e};
}

// The smallest binary exponent of a fraction in [0.5, 1) whose double is normal.
constexpr std::int64_t NormalExponent = -1021;

}  // namespace

Bounds CombineIndependent(const Bounds& a, const Bounds& b)
{
    // U = U1 + R1 * U2 grows with U1 and U2, so the ends of the intervals give its ends.
    Bounds c{a.rLow * b.rLow, a.rHigh * b.rHigh, a.uLow + a.rHigh * b.uLow,
             a.uHigh + a.rLow * b.uHigh};
    const ScaledValue high = Product(UpperEnd(a), UpperEnd(b));
    if (high.scaled == 0 || high.scale >= NormalExponent)
        return c;
    // Each end's double is its scaled form rounded once (a subnormal or 0), not a product of
    // ends already rounded so.
    const ScaledValue low = Product(LowerEnd(a), LowerEnd(b));
    return ScaledBounds(TimesPowerOfTwo(low.scaled, low.scale - high.scale), high.scaled,
                        high.scale, c.uLow, c.uHigh);
}

Bounds ScaledBounds(double rLow, double rHigh, std::int64_t scale, double uLow, double uHigh)
{
    int e = 0;
    const double high = std::frexp(rHigh, &e);
    Bounds b{0, 0, uLow, uHigh};
    if (rHigh == 0 || scale + e >= NormalExponent) {
        b.rLow = TimesPowerOfTwo(rLow, scale);
        b.rHigh = TimesPowerOfTwo(rHigh, scale);
        return b;
    }
    b.rScale = scale + e;
    b.rHighScaled = high;
    b.rLowScaled = std::ldexp(rLow, -e);
    b.rLow = TimesPowerOfTwo(b.rLowScaled, b.rScale);
    b.rHigh = TimesPowerOfTwo(b.rHighScaled, b.rScale);
    return b;
}

Bounds Complemented(const Bounds& b)
{
    if (b.rLow != b.rHigh || b.uLow != b.uHigh)
        return b;
    Bounds c = b.rLow < b.uLow ? ExactBounds(b.rLow, 1 - b.rLow) : ExactBounds(1 - b.uLow, b.uLow);
    c.rScale = b.rScale;
    c.rLowScaled = b.rLowScaled;
    c.rHighScaled = b.rHighScaled;
    return c;
}

Bounds Clamped(const Bounds& b)
{
    const auto clamp = [](double x) { return std::clamp(x, 0.0, 1.0); };
    Bounds c = b;
    c.rLow = clamp(b.rLow);
    c.rHigh = clamp(b.rHigh);
    c.uLow = clamp(b.uLow);
    c.uHigh = clamp(b.uHigh);
    return c;
}
