// The exact engines' network: any number of vertices, parallel edges allowed, and each
// link's working probability p with its failure probability q = 1 - p kept beside it, so
// that links near 1 keep their information.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "model/TypesUnit.h"

struct Link {
    std::uint32_t u;
    std::uint32_t v;
    double p;  // works
    double q;  // fails: 1 - p, never computed by cancellation after reading
};

// A site (vertex) that may fail, taking its links down, and may be a terminal: one of the
// sites that must stay connected.
struct Site {
    double p = 1;  // works
    double q = 0;  // fails: 1 - p
    bool terminal = true;
};

// Vertices are 0 .. vertexCount-1; a vertex without links is isolated.
struct Network {
    std::uint32_t vertexCount = 0;
    std::vector<Link> links;
    // One per vertex, or none: every site perfect and a terminal. R is then the all-terminal
    // reliability; otherwise it is R_K, the probability that every terminal works and the
    // working links join them through working sites.
    std::vector<Site> sites;
};

// True when R is the all-terminal reliability: every site perfect and a terminal.
bool AllTerminal(const Network& net);

// True when every site is perfect (terminal or not).
bool SitesAllWork(const Network& net);

// True when every site works for certain or has failed for certain.
bool SitesCertain(const Network& net);

// The number of terminals (vertexCount when sites is empty).
std::uint32_t TerminalCount(const Network& net);

// Disjoint sets of the vertices 0 .. n-1 (union-find with path halving): for contracting
// links and finding connected parts.
class VertexSets {
public:
    explicit VertexSets(std::uint32_t n);
    // Every vertex in a set of its own again.
    void Reset();
    // The representative of x's set; inline: samplers call it for every link.
    std::uint32_t Find(std::uint32_t x)
    {
        while (parent_[x] != x)
            x = parent_[x] = parent_[parent_[x]];
        return x;
    }
    // Joins the sets of a and b.
    void Join(std::uint32_t a, std::uint32_t b) { parent_[Find(a)] = Find(b); }

private:
    std::vector<std::uint32_t> parent_;
};

// A link whose q is 1 - p (exact when p >= 0.5, and correctly rounded otherwise).
Link MakeLink(std::uint32_t u, std::uint32_t v, double p);

// The network of a checked Graph: vertex x (1..n) becomes x-1, each edge once.
Network NetworkFromGraph(const Graph& g);

// True when net cannot be held by the factoring's Graph: more than 65535 sites or 32767 links.
bool BeyondGraph(const Network& net);

// net as a Graph (vertex x becomes x + 1, each link listed at both ends, in the links'
// order); throws AppError when its links do not fit in the FO list (32767 at most). The
// caller sees to at most 65535 vertices and no repeated pairs.
Graph GraphOfNetwork(const Network& net);

// net as the factoring's Graph (vertex x becomes x + 1); throws AppError, suggesting
// --engine auto, for parallel links, more than 65535 sites or more than 32767 links.
Graph FactoringGraph(const Network& net);

// g (well formed) without the edges that never work (P = 0): the reliability is the same,
// and the factoring never meets the 0/0 of two such edges in series. Lists keep their order.
Graph WithoutFailedEdges(const Graph& g);

// net without its links that never work (p = 0); the sites stay.
Network WorkingLinks(const Network& net);

// The connected parts of net, each as its sorted vertex list, largest first. O(n + m).
std::vector<std::vector<std::uint32_t>> ConnectedParts(const Network& net);

// Each site's (neighbour, link) pairs over the links keep(link) accepts but loops.
template <class Keep>
std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> SiteLinks(const Network& net,
                                                                            Keep&& keep)
{
    std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> next(net.vertexCount);
    for (std::uint32_t e = 0; e < net.links.size(); ++e)
        if (const Link& link = net.links[e]; link.u != link.v && keep(link)) {
            next[link.u].push_back({link.v, e});
            next[link.v].push_back({link.u, e});
        }
    return next;
}

// Visits the sites that next (SiteLinks) reaches from root depth-first, without recursion:
// reach(x, y, e) when y is first reached, from x by link e; again(x, y, e) for each other
// link from x to a site reached already (not the link x was reached by); done(x, above, via)
// once every link of x has been seen, above the site x was reached from by link via
// (UINT32_MAX for the root). O(n + m).
template <class Reach, class Again, class Done>
void DepthFirst(const std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>>& next,
                std::uint32_t root, Reach&& reach, Again&& again, Done&& done)
{
    constexpr std::uint32_t None = UINT32_MAX;
    struct Frame {
        std::uint32_t site;
        std::uint32_t via;  // the link from the site above, or None
        std::size_t at;     // the next of its links to look at
    };
    std::vector<char> reached(next.size(), 0);
    reached[root] = 1;
    std::vector<Frame> stack{{root, None, 0}};
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const std::uint32_t x = frame.site;
        if (frame.at < next[x].size()) {
            const auto [y, e] = next[x][frame.at++];
            if (e == frame.via)
                continue;
            if (!reached[y]) {
                reached[y] = 1;
                reach(x, y, e);
                stack.push_back({y, e, 0});
            } else {
                again(x, y, e);
            }
            continue;
        }
        const std::uint32_t via = frame.via;
        stack.pop_back();
        done(x, stack.empty() ? None : stack.back().site, via);
    }
}

// The links and sites whose state can change R: a link that lies on a path between two
// terminals through no site twice (in the block-cut tree, its block lies between two
// terminals), and a site that is a terminal or an end of such a link. Taken over every link
// but loops (those that never work too), so that it holds at every p: the others change R
// by nothing, whatever their state and the rest's. None at all where the terminals lie in
// parts that no link joins (R is 0); with one terminal, that site alone. O(n + m).
struct Relevance {
    std::vector<char> links;  // by link index
    std::vector<char> sites;  // by vertex
};
Relevance RelevantToTerminals(const Network& net);

// The part of net on the given vertices (whole parts of it), numbered in that order, with
// their links and sites.
Network Restricted(const Network& net, const std::vector<std::uint32_t>& vertices);
