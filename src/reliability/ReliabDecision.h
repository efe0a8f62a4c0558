// Decides whether a network's all-terminal reliability reaches a requirement, by a
// factoring recursion that narrows a lower and an upper bound and stops as soon as
// one of them settles the answer.
#pragma once

#include <atomic>
#include <cstdint>

#include "model/TypesUnit.h"

// Bounds published while the search runs, for a progress display on another thread.
struct DecisionProgress {
    std::atomic<std::uint32_t> steps{0};
    std::atomic<double> lowerBound{0.0};
    std::atomic<double> upperBound{1.0};
};

// Sees the graphs of every factoring step that splits: its reduced graph and the
// contracted and deleted branches built from it.
class StepObserver {
public:
    virtual ~StepObserver() = default;
    virtual void OnStep(const Graph& reduced, const Graph& contracted, const Graph& deleted) = 0;
};

// The state of one decision, shared by every level of its recursion.
struct DecisionState {
    double Requirement = 0;
    double LowerBound = 0;  // sum of weight * exact reliability over evaluated branches
    double UpperBound = 1;  // 1 less everything known to be lost
    bool StopFlag = false;  // raised once the answer is settled; never lowered

    // Optional: run the whole factoring tree, ignoring the requirement, so that the
    // bounds meet at the exact reliability.
    bool Exhaustive = false;
    // Optional: when it turns true, the search stops where it is and Interrupted is set;
    // the bounds stay valid but may not settle the answer.
    const std::atomic<bool>* Cancel = nullptr;
    bool Interrupted = false;
    // Optional: receives the bounds after every change.
    DecisionProgress* Progress = nullptr;
    // Optional: told of the graphs of every step (for measurements).
    StepObserver* Observer = nullptr;
};

// True when the all-terminal reliability of g reaches requirement (equality included).
// g must have passed CheckGraph. Raises RecursionCount; FloatingPointError passes through.
bool ReliabDecision(const Graph& g, double requirement);

// As above, with the requirement and options taken from state and the final bounds left
// in it. Runs on a thread with a stack deep enough for any graph that passes CheckGraph.
bool ReliabDecision(const Graph& g, DecisionState& state);
