// The reliability polynomial of a network whose links share one reliability p:
// R(p) = sum over k of N_k p^k (1 - p)^(m - k), where N_k is the number of connected spanning
// subgraphs with k of its m links (with terminals, of subgraphs that join the terminals). The
// counts outgrow every machine word (up to 2^m), so they are kept as exact integers of as many
// words as they need.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exact/Count.h"
#include "exact/Engine.h"
#include "exact/Network.h"

// How the counts are found: the frontier sweep's moves carrying each state's counts by
// number of working links, exact multi-word integers (O(S * m * w) for S states over all
// steps and counts of w words; frontiers of up to 16); or, for dense networks of up to 22
// vertices, the vertex-subset recurrence at m + 1 points modulo primes of 61 bits, then
// interpolation and the Chinese remainder theorem (O(3^(n-1) * m * m / 61)). Auto takes the
// cheaper.
enum class PolynomialMethod { Auto, Sweep, Subsets };

// N_0 .. N_m of net (the links' reliabilities are not used; parallel links count apart, a
// loop is in a subgraph or not). A network that is not connected has every N_k = 0; one
// vertex has N_k = C(loops, k). With terminals (perfect sites only), N_k counts the subgraphs
// of k links that join the terminals, by a sweep of its own (frontiers of up to 12); the
// links outside the terminals' part are free, and terminals in two parts give every N_k = 0.
// Checks StopRequested between steps (or points) and then throws Stopped; throws RangeError
// for a network without vertices, with sites that may fail, beyond both methods, and when
// the counts would outgrow MemoryFor(control).
std::vector<Count> ReliabilityPolynomial(const Network& net, const RunControl& control,
                                         PolynomialMethod method = PolynomialMethod::Auto);

// The number of connected spanning subgraphs of net (the sum of its N_k, R(1/2) * 2^m) by a
// frontier sweep or along a tree decomposition, either carrying one exact count a state and
// keeping no moves: m times cheaper than the polynomial, and without its moves' memory
// (frontiers of up to 16). With terminals (perfect sites), the number of subgraphs that join
// them: along the tree decomposition of the part holding them where the counts take it, else
// the polynomial's sweep summed. Throws as ReliabilityPolynomial does.
Count ConnectedSubgraphCount(const Network& net, const RunControl& control);
