// The moves of a frontier sweep, kept: where each state goes at each step, independent of
// the links' reliabilities, so that one sweep's structure evaluates a network at many
// reliabilities and gives every link's derivative.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "exact/Engine.h"
#include "exact/FrontierPlan.h"
#include "exact/Network.h"

// A network's reliability and dR/dp of each of its links.
struct LinkDerivatives {
    double reliability = 0;
    std::vector<double> derivative;  // indexed like net.links
};

// The moves of a sweep: for each step, where each state of the layer before it goes when
// the link fails and when it works (an index in the next layer, or Success, Failure, or,
// for work, Same: the link changes nothing, as one within a component does, or one whose
// step finds the terminals joined already). They depend
// on the plan alone, not on the links' reliabilities: built once, evaluated at many.
struct FrontierMoves {
    static constexpr std::uint32_t Same = 0xfffffffdu;
    static constexpr std::uint32_t Success = 0xfffffffeu;
    static constexpr std::uint32_t Failure = 0xffffffffu;
    struct Step {
        std::vector<std::uint32_t> fail;
        std::vector<std::uint32_t> work;
    };
    std::vector<Step> steps;
};

// The widest frontier whose moves are kept for net: 16 sites for all of them, 15 with
// terminals.
std::uint32_t MovesWidthFor(const Network& net);

// Told of each layer as the moves reach it: the plan's step it follows and its states. It
// may throw, to give up on moves whose layers a caller could not hold.
using MovesLayerCheck = std::function<void(std::size_t step, std::size_t states)>;

// The moves along plan of net, connected and of at least two vertices: between all its sites,
// or, with terminals, between its terminals, each site certain to work or to fail.
// O(m * S log S) time for S states a layer, 8 bytes a state of every layer. Throws RangeError
// when plan.maxWidth exceeds MovesWidthFor(net), a site may both work and fail, or the moves
// outgrow MemoryFor(control); checks StopRequested between layers and then throws Stopped.
FrontierMoves BuildFrontierMoves(const Network& net, const FrontierPlan& plan,
                                 const RunControl& control, const MovesLayerCheck& check = {});

// R and 1 - R of each of nets (the network the plan was made for, each at its own
// reliabilities of the links) by one pass over the moves: O(S * nets.size()) memory for
// the widest layer of S states.
std::vector<Bounds> MovedReliabilities(const std::vector<Network>& nets, const FrontierPlan& plan,
                                       const FrontierMoves& moves);

// R and dR/dp of every link of net, from a forward pass over the moves that keeps every
// layer's masses and a backward pass that gives each state its chance to end connected.
LinkDerivatives MovedDerivatives(const Network& net, const FrontierPlan& plan,
                                 const FrontierMoves& moves);

// MovedDerivatives of freshly built moves.
LinkDerivatives FrontierImportances(const Network& net, const FrontierPlan& plan,
                                    const RunControl& control);
