// The command-line tool: the table of its commands (each with its own options, help and
// example) and the run of one command line.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

// Exit statuses, following grep: 0 yes (or well formed), 1 no (or malformed), 2 error,
// 3 stopped by --timeout or Ctrl-C before the answer was settled.
inline constexpr int ExitYes = 0;
inline constexpr int ExitNo = 1;
inline constexpr int ExitError = 2;
inline constexpr int ExitInterrupted = 3;

// A seed: decimal digits only, below 2^64; throws AppError otherwise.
std::uint64_t ParseSeed(const std::string& text);

struct Distribution;

// Runs the tool with the given arguments; writes results to out and errors and
// progress to err; reads "--file -" from in. Estimation shares its samples with the other
// processes of distribution when given. Returns the exit status.
int RunCli(int argc, char** argv, std::istream& in, std::ostream& out, std::ostream& err,
           const Distribution* distribution = nullptr);
