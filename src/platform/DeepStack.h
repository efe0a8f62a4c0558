// Running deep recursions on a thread whose stack is large enough for them.
#pragma once

#include <cstddef>
#include <functional>

// Stack size for work whose recursion depth grows with the size of a network.
inline constexpr std::size_t DeepStackBytes = std::size_t{1} << 30;

// The least stack worth trying for such work.
inline constexpr std::size_t LeastDeepStackBytes = std::size_t{64} << 20;

// Runs work on a new thread with a stack of stackBytes (or, where that cannot be had, half
// as much, down to leastBytes) and waits for it to end. An exception that escapes work is
// rethrown here, unchanged. Throws std::bad_alloc when no such thread can be started.
void RunWithDeepStack(const std::function<void()>& work, std::size_t stackBytes = DeepStackBytes,
                      std::size_t leastBytes = LeastDeepStackBytes);
