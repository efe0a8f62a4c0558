#include "exact/Engine.h"

#include <unistd.h>

#include <algorithm>
#include <thread>

bool StopRequested(const RunControl& control)
{
    if (control.cancel != nullptr && control.cancel->load(std::memory_order_relaxed))
        return true;
    return control.deadline && std::chrono::steady_clock::now() >= *control.deadline;
}

int ThreadsFor(const RunControl& control)
{
    if (control.threads > 0)
        return control.threads;
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

std::size_t MemoryFor(const RunControl& control)
{
    if (control.memoryBytes > 0)
        return control.memoryBytes;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0)
        return std::size_t{1} << 30;
    return static_cast<std::size_t>(pages) * static_cast<std::size_t>(pageSize) / 2;
}

Bounds CombineIndependent(const Bounds& a, const Bounds& b)
{
    // U = U1 + R1 * U2 grows with U1 and U2, so the ends of the intervals give its ends.
    return Bounds{a.rLow * b.rLow, a.rHigh * b.rHigh, a.uLow + a.rHigh * b.uLow,
                  a.uHigh + a.rLow * b.uHigh};
}
