/*
 * Replaces the global new and delete with versions that keep a running total of the bytes
 * requested and still live, and the highest total reached. Both are atomics shared by all threads.
 * A benchmark calls ResetPeak, notes Current, runs, and subtracts that from Peak to get the extra
 * heap its run needed.
 */
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "HeapCounter.h"

namespace {

std::atomic<std::size_t> current{0};
std::atomic<std::size_t> peak{0};

// Each block carries its size in front, so that delete can subtract it; a block aligned
// beyond the default gives a whole alignment to the size, so that what follows stays aligned.
constexpr std::size_t Header = alignof(std::max_align_t);

void* Allocate(std::size_t size, std::size_t align = Header)
{
    const std::size_t front = align < Header ? Header : align;
    // Room for the front and the size, rounded up to a multiple of front as aligned_alloc
    // requires: with front 64, 100 bytes take 227 / 64 * 64 = 192.
    const std::size_t total = (size + front + front - 1) / front * front;
    auto* block = static_cast<unsigned char*>(front == Header ? std::malloc(total)
                                                              : std::aligned_alloc(front, total));
    if (block == nullptr)
        throw std::bad_alloc();
    *reinterpret_cast<std::size_t*>(block + front - Header) = size;
    const std::size_t now = current.fetch_add(size) + size;
    std::size_t seen = peak.load();
    // A failed exchange reloads seen, so the loop ends once another thread has stored a peak at
    // least as high.
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    return block + front;
}

void Release(void* pointer, std::size_t align = Header)
{
    if (pointer == nullptr)
        return;
    // Must match the front Allocate used, or the size and the block's start are looked for in the
    // wrong place.
    const std::size_t front = align < Header ? Header : align;
    auto* block = static_cast<unsigned char*>(pointer) - front;
    current.fetch_sub(*reinterpret_cast<std::size_t*>(block + front - Header));
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size)
{
    return Allocate(size);
}
void* operator new[](std::size_t size)
{
    return Allocate(size);
}
void operator delete(void* pointer) noexcept
{
    Release(pointer);
}
void operator delete[](void* pointer) noexcept
{
    Release(pointer);
}
// The size passed is ignored, since the block carries its own.
void operator delete(void* pointer, std::size_t) noexcept
{
    Release(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept
{
    Release(pointer);
}
void* operator new(std::size_t size, std::align_val_t align)
{
    return Allocate(size, static_cast<std::size_t>(align));
}
void operator delete(void* pointer, std::align_val_t align) noexcept
{
    Release(pointer, static_cast<std::size_t>(align));
}
void operator delete(void* pointer, std::size_t, std::align_val_t align) noexcept
{
    Release(pointer, static_cast<std::size_t>(align));
}

namespace heap {

std::size_t Current()
{
    return current.load();
}
std::size_t Peak()
{
    return peak.load();
}
void ResetPeak()
{
    // Restarts from the live bytes, not zero, so earlier allocations stay in the baseline.
    peak.store(current.load());
}

}  // namespace heap

BENCHMARK_MAIN();
