// Running deep recursions on a thread whose stack is large enough for them.
#pragma once

#include <cstddef>
#include <functional>

// Stack size for work whose recursion depth grows with the size of a network.
inline constexpr std::size_t DeepStackBytes = std::size_t{1} << 30;

// Runs work on a new thread with a stack of stackBytes and waits for it to end.
// An exception that escapes work is rethrown here, unchanged.
void RunWithDeepStack(const std::function<void()>& work, std::size_t stackBytes = DeepStackBytes);
