// Tree decompositions of a network for the tree engine: elimination orders that keep the
// bags small (min-degree and min-fill, the narrower kept), the decomposition an order makes,
// a check that a decomposition is one of the network, and the PACE `.td` text form.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <utility>
#include <vector>

#include "exact/Engine.h"
#include "exact/Network.h"

// A tree decomposition: bags of vertices (each sorted) joined by the tree's edges. Every
// link has both ends in some bag, and the bags holding any one vertex form a subtree.
struct TreeDecomposition {
    std::uint32_t vertices = 0;  // the network's vertices, 0 .. vertices-1
    std::vector<std::vector<std::uint32_t>> bags;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;  // bag indices
};

// The largest bag's size less one; 0 for no bags.
std::uint32_t TreeWidth(const TreeDecomposition& td);

// An elimination order and what it makes. Eliminating a vertex joins its neighbours still
// left into a clique (the fill); `later` holds those neighbours, so that {v} + later[v] is
// v's bag, and `parent` is the first of them eliminated (none for the last vertex of each
// connected part): the elimination tree, every child eliminated before its parent.
struct EliminationPlan {
    std::vector<std::uint32_t> order;               // the vertices, first eliminated first
    std::vector<std::vector<std::uint32_t>> later;  // [vertex], sorted
    std::vector<std::uint32_t> parent;              // [vertex]; NoParent for a root
    std::uint32_t width = 0;                        // the largest later[v]: the tree-width
    double estimatedStates = 0;                     // the states of the tree engine, priced
};

inline constexpr std::uint32_t NoParent = ~std::uint32_t{0};

// Each vertex's place in plan's order (0 for the first eliminated).
std::vector<std::uint32_t> EliminationPositions(const EliminationPlan& plan);

// Eliminates net's vertices in the given order (every vertex once). O(n + m + fill).
EliminationPlan EliminationFromOrder(const Network& net, const std::vector<std::uint32_t>& order);

// The links that eliminating v would add once the vertices of eliminated are gone (in that
// order; v not among them), counted up to cap + 1: min-fill's score of v.
std::uint64_t EliminationFill(const Network& net, const std::vector<std::uint32_t>& eliminated,
                              std::uint32_t v, std::uint64_t cap);

// The cheaper of the min-degree and the min-fill orders (each time the vertex with the
// fewest neighbours left, or whose elimination adds the fewest links, ties to the fewer
// neighbours and then the lower number), priced by their states. With a control, a stop
// requested meanwhile throws Stopped.
EliminationPlan PlanTreeDecomposition(const Network& net, const RunControl* control = nullptr);

// plan, or a cheaper one among up to 16 more min-fill orders with ties broken at random
// (seeded: the same plan every time), as many as some 5 % of plan's predicted time allows
// (at secondsPerState a state). With a control, a stop requested meanwhile throws Stopped.
EliminationPlan ImproveTreeDecomposition(const Network& net, EliminationPlan plan,
                                         double secondsPerState,
                                         const RunControl* control = nullptr);

// The decomposition of an elimination: one bag {v} + later[v] a vertex, joined to its
// parent's bag, the roots' bags joined in a chain.
TreeDecomposition DecompositionOf(const EliminationPlan& plan);

// An elimination order no wider than td: the vertices by the depth of the bag nearest the
// root (bag 0) that holds them, deepest first. td is a decomposition (DecompositionFault
// finds none).
std::vector<std::uint32_t> OrderOfDecomposition(const TreeDecomposition& td);

// Why td is not a tree decomposition of net ("no bag holds both ends of the link 3-7"), or
// "" when it is one. Vertices are numbered from 1 in the text, as in
// the .td form.
std::string DecompositionFault(const Network& net, const TreeDecomposition& td);

// Reads the PACE 2017 `.td` form: comment lines "c ...", the line "s td <bags> <largest
// bag> <vertices>", a line "b <bag> <vertex>..." for each bag (numbered from 1, vertices
// from 1) and a line "<bag> <bag>" for each edge of the tree. Throws AppError naming the
// line and what is wrong with it. The result's vertices and bags count from 0.
TreeDecomposition ReadTreeDecomposition(std::istream& in);

// The .td form of td.
std::string TreeDecompositionText(const TreeDecomposition& td);
