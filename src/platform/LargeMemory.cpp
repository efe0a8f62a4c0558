#include "platform/LargeMemory.h"

#include <sys/mman.h>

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
