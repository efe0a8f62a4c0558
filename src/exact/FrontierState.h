// The frontier engine's states and its one transition, shared by the sweep and by the
// builder of its moves. A state is the partition of the frontier into the components that
// the working links processed so far have made: each slot (a frontier vertex, in the order
// it joined) holds its component's label, labels numbered densely in order of first
// occurrence, so that one partition has one key.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "exact/FrontierPlan.h"
#include "platform/Assert.h"

namespace frontier {

// A partition of up to 16 slots in 4 bits each, or up to 25 in 5 bits each. Labels are
// given in order of first occurrence, so that one partition has one key.
template <class Key, unsigned Bits>
struct KeyCodec {
    static constexpr unsigned BitsPerSlot = Bits;
    static constexpr Key Empty = ~Key{0};

    static std::uint32_t Decode(Key key, std::uint32_t width, std::uint8_t* labels)
    {
        std::uint32_t blocks = 0;
        for (std::uint32_t i = 0; i < width; ++i) {
            labels[i] = static_cast<std::uint8_t>(key & ((Key{1} << Bits) - 1));
            key >>= Bits;
            blocks = std::max<std::uint32_t>(blocks, labels[i] + 1u);
        }
        return blocks;
    }

    // Packs labels that are in order of first occurrence already.
    static Key Pack(const std::uint8_t* labels, std::uint32_t width)
    {
        NETREL_ASSERT(width * Bits <= sizeof(Key) * 8);
        Key key = 0;
        for (std::uint32_t i = 0; i < width; ++i)
            key |= Key{labels[i]} << (Bits * i);
        return key;
    }

    // Relabels in order of first occurrence and packs.
    static Key Encode(const std::uint8_t* labels, std::uint32_t width)
    {
        NETREL_ASSERT(width * Bits <= sizeof(Key) * 8);
        // Branch-free: which label comes first is as good as random to a branch predictor.
        std::uint8_t map[32];
        std::memset(map, 0xff, sizeof map);
        std::uint8_t next = 0;
        Key key = 0;
        for (std::uint32_t i = 0; i < width; ++i) {
            const std::uint8_t label = labels[i];
            const std::uint8_t known = map[label];
            const bool fresh = known == 0xff;
            const std::uint8_t value = fresh ? next : known;
            map[label] = value;
            next = static_cast<std::uint8_t>(next + fresh);
            key |= Key{value} << (Bits * i);
        }
        return key;
    }

    static std::uint64_t Hash(Key key)
    {
        std::uint64_t x = static_cast<std::uint64_t>(key);
        if constexpr (sizeof(Key) > 8)
            x ^= static_cast<std::uint64_t>(key >> 64) * 0x9e3779b97f4a7c15ull;
        x ^= x >> 31;
        x *= 0xbf58476d1ce4e5b9ull;
        x ^= x >> 29;
        x *= 0x94d049bb133111ebull;
        x ^= x >> 32;
        return x;
    }
};

__extension__ typedef unsigned __int128 WideKey;

// What the departures of one step do to a state.
enum class Departure {
    Stays,      // the state goes on, without the leaving vertices
    Connected,  // the network's last vertex left alone: everything was joined
    CutOff,     // a vertex left alone while others remain: the network is apart
};

// How often slot's label occurs before it and after it among width slots: counted without a
// branch a slot, as where a label recurs is as good as random.
struct LabelOccurrences {
    std::uint32_t before;
    std::uint32_t after;
};
inline LabelOccurrences Occurrences(const std::uint8_t* labels, std::uint32_t width,
                                    std::uint32_t slot)
{
    const std::uint8_t label = labels[slot];
    LabelOccurrences seen{0, 0};
    for (std::uint32_t k = 0; k < slot; ++k)
        seen.before += labels[k] == label;
    for (std::uint32_t k = slot + 1; k < width; ++k)
        seen.after += labels[k] == label;
    return seen;
}

// Removes the vertices leaving at step (highest slot first, so that lower slots stay put)
// from labels, shrinking width. A vertex alone in its component ends the state: Connected
// when it is the last vertex of the plan's last step, CutOff otherwise. Clears ordered when
// a removed slot held its label's first occurrence, which may put labels out of order.
inline Departure Leave(const FrontierStep& step, bool lastStep, std::uint8_t* labels,
                       std::uint32_t& width, bool& ordered)
{
    for (std::uint32_t i = 0; i < step.leaveCount; ++i) {
        const std::uint32_t slot = step.leave[i];
        const auto [before, after] = Occurrences(labels, width, slot);
        if (before + after == 0)
            return lastStep && width == 1 ? Departure::Connected : Departure::CutOff;
        ordered = ordered && before > 0;
        for (std::uint32_t k = slot; k + 1 < width; ++k)
            labels[k] = labels[k + 1];
        --width;
    }
    return Departure::Stays;
}

// The vertices joining the frontier at step get fresh labels, each its own component.
inline void Enter(const FrontierStep& step, std::uint8_t* labels, std::uint32_t& width,
                  std::uint32_t& fresh)
{
    for (std::uint32_t e = 0; e < step.enter; ++e)
        labels[width++] = static_cast<std::uint8_t>(fresh++);
}

// The partition once step's link works, into merged: the later of its ends' labels merges
// into the earlier one and the labels above it move down, which keeps them dense and in
// order of first occurrence. False, with merged untouched, when both ends are already in
// one component: the link changes nothing.
inline bool Merge(const FrontierStep& step, const std::uint8_t* labels, std::uint32_t width,
                  std::uint8_t* merged)
{
    const std::uint8_t a = labels[step.slotA];
    const std::uint8_t b = labels[step.slotB];
    if (a == b)
        return false;
    const std::uint8_t low = std::min(a, b);
    const std::uint8_t high = std::max(a, b);
    for (std::uint32_t k = 0; k < width; ++k) {
        const std::uint8_t label = labels[k];
        merged[k] = label == high ? low : static_cast<std::uint8_t>(label - (label > high));
    }
    return true;
}

// bits without bit `bit`, the bits above it moved down: per-label flags once the label goes.
inline std::uint32_t WithoutBit(std::uint32_t bits, std::uint32_t bit)
{
    return (bits & ((1u << bit) - 1)) | ((bits >> (bit + 1)) << bit);
}

// Where the sweep's layers start. The links of one vertex are swept together, two at a time,
// when the frontier between them is wider than after them (a grid's new vertex before the
// one above it leaves): that wider layer is then never stored. The last entry is the number
// of steps.
inline std::vector<std::size_t> StepGroups(const FrontierPlan& plan)
{
    constexpr std::size_t MaxGroup = 2;
    const auto& steps = plan.steps;
    std::vector<std::size_t> starts;
    std::size_t s = 0;
    while (s < steps.size()) {
        std::size_t e = s + 1;
        while (e < steps.size() && e - s < MaxGroup && !steps[e].startsVertex)
            ++e;
        std::uint32_t inside = 0;
        for (std::size_t k = s; k < e; ++k)
            inside = std::max<std::uint32_t>(inside, steps[k].width);
        const std::uint32_t after = steps[e - 1].width - steps[e - 1].leaveCount;
        if (after >= inside)
            e = s + 1;
        starts.push_back(s);
        s = e;
    }
    starts.push_back(steps.size());
    return starts;
}

}  // namespace frontier
