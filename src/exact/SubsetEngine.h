// Exact all-terminal reliability of a dense network by its vertex subsets: for every set S
// holding vertex 0, 1 - R(S) = sum over the proper subsets T of S holding vertex 0 of
// R(T) * Q(T, S \ T), where Q is the probability that every link between T and S \ T
// fails (T is then exactly the component of vertex 0 in the subnetwork on S). With
// terminals, vertex 0 is a terminal and R_K sums R(T) * Q(T, V \ T) over the sets T that
// hold every terminal; 1 - R_K sums the same over the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "exact/Engine.h"
#include "exact/Network.h"

// The most vertices the subset engine takes.
inline constexpr std::uint32_t MaxSubsetVertices = 26;

// Why the subset engine cannot take a network of n vertices (more than MaxSubsetVertices),
// or "" when it can (its memory permitting).
std::string SubsetRefusal(std::uint32_t n);

// The same for net: also refused when a site may fail.
std::string SubsetRefusal(const Network& net);

// The threads the subset engine uses of those given: two at most. Its sums are one array
// that the threads share by sets, which outgrows the cache; more threads would only
// share the memory's bandwidth.
inline int SubsetThreads(int threads)
{
    return threads < 2 ? 1 : 2;
}

// Bytes the subset engine needs for a network of n vertices on the given threads.
std::size_t SubsetMemory(std::uint32_t n, int threads);

// Exact reliability (R_K with terminals) of a connected network of at least two vertices,
// however many links, whose sites are perfect.
// O(3^(n-1) + n^2 2^n) time; 2^(n-1) compensated sums, plus 2^(n-1) products and masks
// per thread (SubsetMemory). Uses SubsetThreads(ThreadsFor(control)) OpenMP threads; the
// result is the same on one thread or two. Checks StopRequested
// between subset sizes and then returns the interval [0, 1]. Throws RangeError when n
// exceeds MaxSubsetVertices, a site may fail or the tables exceed MemoryFor(control).
EngineResult SubsetReliability(const Network& net, const RunControl& control);
