// The two-terminal reliability of every pair of many sites from one frontier sweep that
// all the pairs share. The sweep keeps each layer's partitions of the frontier (any
// partition: a component that leaves the frontier just ends) and where each goes. A
// backward pass gives, for each partition and each two of its components, the chance that
// the links still to come join them; a forward pass per source marks the component that
// holds the source. Where a target is on the frontier, the pair's R is the forward mass of
// each partition and marked component times the chance that the component and the
// target's are joined.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "exact/Engine.h"
#include "exact/Network.h"

// R and 1 - R between every two of a list of sites, each pair at [i * k + j] and
// [j * k + i] for k sites.
struct SweptPairs {
    std::vector<std::optional<Bounds>> values;  // none where stopped before the pair's turn
    bool interrupted = false;
};

// The two-terminal reliabilities between every two of sites (vertices of net, each with at
// least two links). net is connected and its sites all work (sites empty or every q 0); its
// links may be parallel. For S states a layer and a frontier of w: O(m * S * w^2) time and
// O(m * S * w) memory for the sweep, and for each site O(S * w) memory and O(m * S * w) time.
// Uses ThreadsFor(control) threads, one source each. Throws RangeError when the frontier is
// wider than 16 or the tables would outgrow MemoryFor(control). Checks StopRequested between
// layers and between sources, and then returns the pairs finished.
SweptPairs SweptPairReliabilities(const Network& net, const std::vector<std::uint32_t>& sites,
                                  const RunControl& control);
