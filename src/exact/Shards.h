// The layers of a sweep shared among processes (Distribution): part p of every layer is held
// by process p mod ranks, and the successors that belong to another process's parts are sent
// to it once a step, in rounds of bounded size.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "exact/Engine.h"

// The sum and the largest of value over the processes (value itself, alone or without a
// distribution); every process calls them alike.
double SumOverProcesses(const Distribution* distribution, double value);
double MostOverProcesses(const Distribution* distribution, double value);

// Whether any process says yes.
bool AnyProcess(const Distribution* distribution, bool yes);

// Whether this process holds part p (always, alone).
bool HoldsPart(const Distribution* distribution, std::size_t p);

// The parts of parts that this process holds, in order (every part, alone).
std::vector<std::size_t> HeldParts(const Distribution* distribution, std::size_t parts);

// Every process's bytes (bytes of them from data here), in process order: each sends its own
// to all.
std::vector<unsigned char> FromEveryProcess(const Distribution& distribution, const void* data,
                                            std::size_t bytes);

// Sends every part held by another process to it: bytes(p) is what part p takes, write(p, out)
// appends it to out; take(in) gets what the others sent here, once a round. Rounds hold at
// most roundBytes a process (a part at least) and come as many times as the process with the
// most to send needs, so that every process calls the exchange alike.
void ExchangeParts(const Distribution& distribution, std::size_t parts, std::size_t roundBytes,
                   const std::function<std::size_t(std::size_t)>& bytes,
                   const std::function<void(std::size_t, std::vector<unsigned char>&)>& write,
                   const std::function<void(const std::vector<unsigned char>&)>& take);
