// The decision on the sample networks, far from and close to their reliability, beside a
// baseline that only copies the graphs that each step builds.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "HeapCounter.h"
#include "generator/GenerateKGraphUnit.h"
#include "reliability/ReliabDecision.h"
#include "support/SampleGraphs.h"

namespace {

struct Network {
    std::string name;
    Graph graph;
};

// The seed alone fixes the graph, so a benchmark name such as Gen15x35seed2 stands for the same
// network in every run.
Graph Generated(std::uint64_t seed)
{
    MersenneRandom random(seed);
    Graph g;
    GenerateGraph(15, 35, g, random);
    // Overwrites the drawn probabilities, so these networks share the 0.9 of the others and differ
    // only in structure.
    for (double& p : g.P)
        p = 0.9;
    return g;
}

std::vector<Network> Networks()
{
    std::vector<Network> networks = {{"Initial", InitialNetwork(0.9)}};
    for (int n = 6; n <= 9; ++n)
        networks.push_back({std::string("K").append(std::to_string(n)), CompleteGraph(n, 0.9)});
    for (int rim : {6, 8, 10})
        networks.push_back(
            {std::string("Wheel").append(std::to_string(rim)), WheelGraph(rim, 0.9)});
    for (std::uint64_t seed : {1, 2, 3})
        networks.push_back(
            {std::string("Gen15x35seed").append(std::to_string(seed)), Generated(seed)});
    networks.push_back({"Grid4x4", GridGraph(4, 4, 0.9)});
    networks.push_back({"Grid5x5", GridGraph(5, 5, 0.9)});
    return networks;
}

// Takes the lower bound left by an exhaustive run as the reliability; the registration below
// derives its near requirement from it.
double ExactReliability(const Graph& g)
{
    DecisionState state;
    state.Exhaustive = true;
    ReliabDecision(g, state);
    return state.LowerBound;
}

// Keeps a copy of the graphs of every step.
class StepRecorder : public StepObserver {
public:
    void OnStep(const Graph& reduced, const Graph& contracted, const Graph& deleted) override
    {
        // The step is stored by value, so the graphs can be copied again after the decision has
        // returned.
        steps.push_back({reduced, contracted, deleted});
    }
    struct Step {
        Graph reduced, contracted, deleted;
    };
    std::vector<Step> steps;
};

void SetStepCounters(benchmark::State& state, std::uint32_t steps)
{
    state.counters["steps"] = steps;
    // steps is the count of one iteration; the flags multiply it by the iterations, divide by the
    // elapsed time and invert. 1000 steps in a 2 ms iteration show as 2 us per step.
    state.counters["time_per_step"] = benchmark::Counter(
        steps, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void Decide(benchmark::State& state, const Graph& g, double requirement)
{
    for (auto _ : state) {
        // Reset in each iteration, or the count read after the loop would be the sum over the
        // iterations.
        RecursionCount = 0;
        benchmark::DoNotOptimize(ReliabDecision(g, requirement));
    }
    // Read before the extra run below, which is there for the memory figure only.
    SetStepCounters(state, RecursionCount);
    // A new thread starts with none of the buffers that the decision keeps per thread, so
    // the peak covers everything that one decision needs.
    const std::size_t before = heap::Current();
    heap::ResetPeak();
    std::thread([&] { ReliabDecision(g, requirement); }).join();
    state.counters["peak_bytes"] = static_cast<double>(heap::Peak() - before);
}

// Runs the decision once, untimed, to record its graphs, then times only copying and destroying
// them. It divides by the same step count as Decide, so the two times per step compare directly.
void CopyStepGraphs(benchmark::State& state, const Graph& g, double requirement)
{
    StepRecorder recorder;
    DecisionState decision;
    decision.Requirement = requirement;
    decision.Observer = &recorder;
    RecursionCount = 0;
    ReliabDecision(g, decision);
    const std::uint32_t steps = RecursionCount;
    for (auto _ : state) {
        for (const auto& step : recorder.steps) {
            Graph reduced = step.reduced;
            Graph contracted = step.contracted;
            Graph deleted = step.deleted;
            benchmark::DoNotOptimize(reduced);
            benchmark::DoNotOptimize(contracted);
            benchmark::DoNotOptimize(deleted);
        }
    }
    SetStepCounters(state, steps);
}

// Requirement 0 on a circular ladder: one dive, about one level per vertex, on a thread
// with a deep stack.
void BM_DeepDive(benchmark::State& state)
{
    const Graph ladder = CircularLadder(static_cast<int>(state.range(0)), 0.9);
    Decide(state, ladder, 0.0);
}
// Real time, because CPU time of the calling thread would miss work done on another thread.
BENCHMARK(BM_DeepDive)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Initialising this constant registers the benchmarks before main runs. The exact reliability of
// every network is computed here too, so it adds to start-up even when a filter selects few
// benchmarks.
const bool registered = [] {
    for (const Network& network : Networks()) {
        // Just under the reliability: 0.95 would give 0.9499995, a requirement that is met by a
        // narrow margin.
        const double near = ExactReliability(network.graph) - 5e-7;
        for (const auto& [mode, requirement] :
             {std::pair<const char*, double>{"far", 0.5}, {"near", near}}) {
            const std::string suffix = network.name + "/" + mode;
            // RegisterBenchmark keeps its own copies of the arguments, so the graph outlives the
            // temporary vector this loop walks.
            benchmark::RegisterBenchmark(("Decision/" + suffix).c_str(), Decide, network.graph,
                                         requirement)
                ->UseRealTime();
            benchmark::RegisterBenchmark(("CopyStepGraphs/" + suffix).c_str(), CopyStepGraphs,
                                         network.graph, requirement)
                ->UseRealTime();
        }
    }
    return true;
}();

}  // namespace
