// Memory for the engines' large working arrays, written all over at once: from a huge page
// on, backed by huge pages where the system grants them on request, which saves most of the
// page faults and address-translation misses of ordinary pages; ordinary pages otherwise.
#pragma once

#include <cstddef>
#include <memory>

// One huge page: the alignment, and the granule of the sizes, of large blocks.
inline constexpr std::size_t LargePage = std::size_t{2} << 20;

struct LargeMemoryFree {
    bool huge = false;  // aligned to LargePage
    void operator()(std::byte* block) const;
};

using LargeMemory = std::unique_ptr<std::byte[], LargeMemoryFree>;

// An uninitialised block of at least bytes; of LargePage or more, rounded up to a multiple
// of it and aligned to it, with huge pages asked for. Throws std::bad_alloc.
LargeMemory AllocateLarge(std::size_t bytes);

// The most memory this process has held resident so far, and what it holds now, in bytes
// (0 where the system does not say).
std::size_t PeakResidentBytes();
std::size_t CurrentResidentBytes();

// Makes blocks of 128 KB or more that the process frees go back to the system at once, for
// the whole process. The C library's allocator otherwise raises that size to the largest
// block freed so far and keeps later blocks below it in its heaps, one for each thread: the
// memory the process holds then grows well past what its tables hold (a third more, measured
// on the tree engine's joins under a limit on two threads).
void ReturnFreedBlocksAtOnce();
