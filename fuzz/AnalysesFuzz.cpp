// The analyses and the estimators on small networks: importances (carried back through the
// reductions), curve points (replayed) and the polynomial's counts (all-terminal and between
// terminals, and their sum by its own sweep) against enumeration; estimates of any network
// must keep 0 <= low <= estimate <= high <= 1 and R + (1 - R) = 1, and the sequential
// decision must answer without failing; each minimal cut must part the network and stop
// doing so with any one of its links back.
#include <algorithm>
#include <cmath>

#include "FuzzGraphs.h"
#include "estimate/Sequential.h"
#include "exact/Analyses.h"
#include "exact/Cuts.h"
#include "exact/Polynomial.h"
#include "support/SampleNetworks.h"

namespace {

constexpr double Tolerance = 1e-9;

// True when the links that can work, but for those in `down`, join every vertex.
bool JoinedWithout(const Network& net, const std::vector<std::uint32_t>& down)
{
    VertexSets sets(net.vertexCount);
    std::uint32_t parts = net.vertexCount;
    for (std::uint32_t l = 0; l < net.links.size(); ++l) {
        const Link& link = net.links[l];
        if (link.p <= 0 || std::find(down.begin(), down.end(), l) != down.end())
            continue;
        if (sets.Find(link.u) != sets.Find(link.v)) {
            sets.Join(link.u, link.v);
            --parts;
        }
    }
    return parts <= 1;
}

double EnumeratedAt(Network net, std::uint32_t e, double p)
{
    net.links[e] = MakeLink(net.links[e].u, net.links[e].v, p);
    return EnumeratedReliability(net).first;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    const Network net = FuzzNetwork(input, 8, 12);
    RunControl control;
    control.threads = 1;

    for (const LinkImportance& i : LinkImportances(net, control)) {
        const double works = EnumeratedAt(net, i.link, 1);
        FUZZ_REQUIRE(std::abs(i.importance - (works - EnumeratedAt(net, i.link, 0))) <= Tolerance);
        FUZZ_REQUIRE(std::abs(i.gain - (works - EnumeratedReliability(net).first)) <= Tolerance);
    }
    const double from = input.Probability();
    for (const CurvePoint& point : ReliabilityCurve(net, from, 1, 3, control)) {
        const auto [r, u] = EnumeratedReliability(WithEveryLinkAt(net, point.p));
        FUZZ_REQUIRE(std::abs(point.value.rLow - r) <= Tolerance);
        FUZZ_REQUIRE(std::abs(point.value.uLow - u) <= Tolerance * u + 1e-300);
    }

    for (const MinimalCut& cut : MinimalCuts(net, 3, control).cuts) {
        FUZZ_REQUIRE(cut.sites.empty() && !JoinedWithout(net, cut.links));
        for (std::size_t k = 0; k < cut.links.size(); ++k) {
            std::vector<std::uint32_t> fewer = cut.links;
            fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(k));
            FUZZ_REQUIRE(JoinedWithout(net, fewer));
        }
    }

    if (net.vertexCount == 0)
        return 0;
    {
        Network counted = net;
        if (input.Byte() % 2 == 0) {  // perfect sites, some of them terminals
            counted.sites.assign(net.vertexCount, Site{1, 0, false});
            for (Site& site : counted.sites)
                site.terminal = input.Byte() % 3 == 0;
            counted.sites[input.Byte() % net.vertexCount].terminal = true;
        }
        const std::vector<Count> counts = ReliabilityPolynomial(counted, control);
        const std::vector<std::uint64_t> expected = EnumeratedJoiningCounts(counted);
        FUZZ_REQUIRE(counts.size() == expected.size());
        for (std::size_t k = 0; k < counts.size(); ++k)
            FUZZ_REQUIRE(CountText(counts[k]) == std::to_string(expected[k]));
        if (AllTerminal(counted))
            FUZZ_REQUIRE(CountText(ConnectedSubgraphCount(counted, control)) ==
                         CountText(SumOfCounts(counts)));
    }
    EstimateOptions options;
    options.sampler = input.Byte() % 2 == 0 ? Sampler::Turnip : Sampler::Crude;
    options.samples = 256;
    options.seed = input.Byte();
    options.exactBlocks = input.Byte() % 2 == 0;
    const Estimate e = EstimateReliability(net, options, control);
    FUZZ_REQUIRE(0 <= e.unreliabilityLow && e.unreliabilityLow <= e.unreliability);
    FUZZ_REQUIRE(e.unreliability <= e.unreliabilityHigh && e.unreliabilityHigh <= 1);
    FUZZ_REQUIRE(std::abs(e.reliability + e.unreliability - 1) <= 1e-12);
    const double requirement = input.Probability();
    DecideByEstimate(net, requirement, options, control);
    return 0;
}
