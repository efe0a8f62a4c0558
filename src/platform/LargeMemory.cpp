#include "platform/LargeMemory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <new>

void LargeMemoryFree::operator()(std::byte* block) const
{
    if (huge)
        ::operator delete (block, std::align_val_t{LargePage});
    else
        ::operator delete(block);
}

LargeMemory AllocateLarge(std::size_t bytes)
{
    if (bytes < LargePage)
        return LargeMemory(static_cast<std::byte*>(::operator new(bytes)), LargeMemoryFree{});
    const std::size_t size = (bytes + LargePage - 1) / LargePage * LargePage;
    void* block = ::operator new (size, std::align_val_t{LargePage});
#ifdef MADV_HUGEPAGE
    // Only advice: where the system refuses, the block keeps ordinary pages.
    madvise(block, size, MADV_HUGEPAGE);
#endif
    return LargeMemory(static_cast<std::byte*>(block), LargeMemoryFree{true});
}

std::size_t PeakResidentBytes()
{
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return 0;
    return static_cast<std::size_t>(usage.ru_maxrss) * 1024;  // kilobytes on Linux
}

std::size_t CurrentResidentBytes()
{
    // /proc/self/statm: total and resident pages, first.
    std::ifstream statm("/proc/self/statm");
    std::size_t total = 0;
    std::size_t resident = 0;
    if (!(statm >> total >> resident))
        return 0;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

void ReturnFreedBlocksAtOnce()
{
    // Setting the size fixes it: the allocator no longer raises it.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}
