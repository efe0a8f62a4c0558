/*
 * Defines the recursion counter that the program shares, starting at zero.
 */
#include "model/TypesUnit.h"

std::uint32_t RecursionCount = 0;
