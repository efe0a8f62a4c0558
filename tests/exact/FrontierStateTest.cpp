#include <gtest/gtest.h>

#include <vector>

#include "exact/FrontierState.h"
#include "support/SampleNetworks.h"

namespace {

using namespace frontier;
using Narrow = KeyCodec<std::uint64_t, 4>;
using Wide = KeyCodec<WideKey, 5>;

std::vector<std::uint8_t> Decoded(std::uint64_t key, std::uint32_t width, std::uint32_t& blocks)
{
    std::vector<std::uint8_t> labels(32, 0);
    blocks = Narrow::Decode(key, width, labels.data());
    labels.resize(width);
    return labels;
}

// One partition has one key: labels are renamed in order of first occurrence.
TEST(KeyCodec, OnePartitionHasOneKey)
{
    struct Case {
        std::vector<std::uint8_t> labels;
        std::vector<std::uint8_t> canonical;
        std::uint32_t blocks;
    };
    const Case cases[] = {
        {{3, 3, 1, 0, 1}, {0, 0, 1, 2, 1}, 3},
        {{0, 1, 2, 3}, {0, 1, 2, 3}, 4},
        {{7, 7, 7}, {0, 0, 0}, 1},
        {{15, 0, 15, 0, 4, 9, 4}, {0, 1, 0, 1, 2, 3, 2}, 4},
    };
    for (const Case& c : cases) {
        const auto width = static_cast<std::uint32_t>(c.labels.size());
        const std::uint64_t key = Narrow::Encode(c.labels.data(), width);
        EXPECT_EQ(key, Narrow::Pack(c.canonical.data(), width));
        std::uint32_t blocks = 0;
        EXPECT_EQ(Decoded(key, width, blocks), c.canonical);
        EXPECT_EQ(blocks, c.blocks);
    }
    // 25 slots of 5 bits each in a two-word key.
    std::vector<std::uint8_t> wide(25);
    for (std::uint32_t i = 0; i < 25; ++i)
        wide[i] = static_cast<std::uint8_t>(24 - i);
    const WideKey key = Wide::Encode(wide.data(), 25);
    std::vector<std::uint8_t> back(32, 0);
    EXPECT_EQ(Wide::Decode(key, 25, back.data()), 25u);
    for (std::uint32_t i = 0; i < 25; ++i)
        EXPECT_EQ(back[i], i);
}

FrontierStep StepOn(std::uint8_t a, std::uint8_t b)
{
    FrontierStep step;
    step.slotA = a;
    step.slotB = b;
    return step;
}

// A working link joins its ends' components: the later label goes into the earlier one and
// the labels above it move down; within one component it changes nothing.
TEST(FrontierMerge, JoinsTwoComponentsAndKeepsLabelsDense)
{
    struct Case {
        std::vector<std::uint8_t> labels;
        std::uint8_t a;
        std::uint8_t b;
        bool joins;
        std::vector<std::uint8_t> merged;
    };
    const Case cases[] = {
        {{0, 1, 0, 2}, 1, 3, true, {0, 1, 0, 1}},
        {{0, 1, 2, 1}, 2, 0, true, {0, 1, 0, 1}},
        {{0, 1, 2, 3}, 0, 3, true, {0, 1, 2, 0}},
        {{0, 1, 0, 1}, 1, 3, false, {}},
    };
    for (const Case& c : cases) {
        const auto width = static_cast<std::uint32_t>(c.labels.size());
        std::vector<std::uint8_t> merged(width, 0xee);
        EXPECT_EQ(Merge(StepOn(c.a, c.b), c.labels.data(), width, merged.data()), c.joins);
        if (c.joins)
            EXPECT_EQ(merged, c.merged);
        else
            EXPECT_EQ(merged, std::vector<std::uint8_t>(width, 0xee));  // untouched
    }
}

TEST(FrontierEnter, GivesEachNewVertexAComponentOfItsOwn)
{
    FrontierStep step;
    step.enter = 2;
    std::uint8_t labels[8] = {0, 1, 0};
    std::uint32_t width = 3;
    std::uint32_t fresh = 2;
    Enter(step, labels, width, fresh);
    EXPECT_EQ(width, 5u);
    EXPECT_EQ(fresh, 4u);
    EXPECT_EQ(labels[3], 2);
    EXPECT_EQ(labels[4], 3);
}

// A vertex leaving with others in its component goes; alone, it ends the state: the network
// is apart, or, as the last vertex of the last step, joined.
TEST(FrontierLeave, EndsTheStateOnlyWhenAVertexLeavesAlone)
{
    struct Case {
        std::vector<std::uint8_t> labels;
        std::vector<std::uint8_t> leave;  // slots, highest first
        bool lastStep;
        Departure departure;
        std::vector<std::uint8_t> left;
        bool ordered;
    };
    const Case cases[] = {
        {{0, 1, 0}, {2}, false, Departure::Stays, {0, 1}, true},
        {{0, 1, 0}, {0}, false, Departure::Stays, {1, 0}, false},
        {{0, 1, 0, 1}, {2, 1}, false, Departure::Stays, {0, 1}, false},
        {{0, 1, 0, 1}, {3, 1}, false, Departure::CutOff, {}, true},  // both of one part go
        {{0, 1, 0}, {1}, false, Departure::CutOff, {}, true},
        {{0, 1, 0}, {1}, true, Departure::CutOff, {}, true},
        {{0}, {0}, true, Departure::Connected, {}, true},
    };
    for (const Case& c : cases) {
        FrontierStep step;
        step.leaveCount = static_cast<std::uint8_t>(c.leave.size());
        for (std::size_t i = 0; i < c.leave.size(); ++i)
            step.leave[i] = c.leave[i];
        std::vector<std::uint8_t> labels = c.labels;
        auto width = static_cast<std::uint32_t>(labels.size());
        bool ordered = true;
        EXPECT_EQ(Leave(step, c.lastStep, labels.data(), width, ordered), c.departure);
        if (c.departure != Departure::Stays)
            continue;
        labels.resize(width);
        EXPECT_EQ(labels, c.left);
        EXPECT_EQ(ordered, c.ordered);
    }
}

// Layers start at every step, or every other one where a vertex's links are swept in twos;
// a pair never runs into the next vertex, and the last entry is the number of steps.
TEST(StepGroups, CoverEveryStepOnceInOrder)
{
    for (const Network& net :
         {GridNetwork(5, 7, 0.9), CompleteNetwork(6, 0.5), RandomNetwork(40, 70, 0.9, 5)}) {
        const FrontierPlan plan = PlanFrontier(net);
        const std::vector<std::size_t> starts = StepGroups(plan);
        ASSERT_GE(starts.size(), 2u);
        EXPECT_EQ(starts.front(), 0u);
        EXPECT_EQ(starts.back(), plan.steps.size());
        bool paired = false;
        for (std::size_t g = 0; g + 1 < starts.size(); ++g) {
            const std::size_t size = starts[g + 1] - starts[g];
            EXPECT_TRUE(size == 1 || size == 2) << size;
            if (size == 2) {
                paired = true;
                EXPECT_FALSE(plan.steps[starts[g] + 1].startsVertex);
            }
        }
        if (net.vertexCount == 35) {  // a grid's new vertex comes before the one above it leaves
            EXPECT_TRUE(paired);
        }
    }
}

}  // namespace
