// Counts the heap bytes in use and their peak, so that benchmarks can report the peak
// memory of one run.
#pragma once

#include <cstddef>

namespace heap {

// Bytes allocated and not yet freed.
std::size_t Current();
// Highest Current() since the last ResetPeak().
std::size_t Peak();
// Starts a new peak from what is in use now.
void ResetPeak();

}  // namespace heap
