#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "cli/CliCommands.h"
#include "cli/Monitor.h"
#include "cli/Ranks.h"
#include "platform/Errors.h"
#include "platform/LargeMemory.h"

namespace {

// OpenMP's threads spin at every barrier before they sleep. On a busy machine a spinning
// thread takes the core that the thread it waits for needs, and two threads then run several
// times slower than one. Waiting threads sleep instead, unless the user's environment says
// otherwise. The runtime reads OMP_WAIT_POLICY once, as it loads, before main: the tool
// starts itself again with the policy set (the same process, arguments and descriptors), and
// goes on as it is where it cannot.
void SleepWhileWaiting(char** argv)
{
    if (std::getenv("OMP_WAIT_POLICY") != nullptr)
        return;
    setenv("OMP_WAIT_POLICY", "passive", 1);
    execv("/proc/self/exe", argv);
}

// What a rank wrote to standard error, each line marked with the rank.
void ShowRankErrors(int rank, const std::string& text)
{
    // One write for all of it: mpirun's own notice of the abort that follows must not land
    // inside a line.
    std::istringstream lines(text);
    std::string all;
    for (std::string line; std::getline(lines, line);)
        all += "[rank " + std::to_string(rank) + "] " + line + "\n";
    std::fwrite(all.data(), 1, all.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv)
{
    SleepWhileWaiting(argv);
    CatchTermination();
    ReturnFreedBlocksAtOnce();  // what --memory limits is then what the process holds
    try {
        Ranks ranks(argc, argv);
        if (ranks.Split() == nullptr)
            return RunCli(argc, argv, std::cin, std::cout, std::cerr, nullptr);
        // Under mpirun only the first rank prints its results; an error of any rank is shown
        // with its rank, and ends every rank, since the others may be waiting for its samples.
        std::ostringstream discarded;
        std::ostringstream errors;
        const int status = RunCli(argc, argv, std::cin, ranks.Rank() == 0 ? std::cout : discarded,
                                  errors, ranks.Split());
        if (status == ExitError) {
            ShowRankErrors(ranks.Rank(), errors.str());
            ranks.Abort(status);
        } else if (ranks.Rank() == 0) {
            std::cerr << errors.str() << std::flush;
        }
        return status;
    } catch (const AppError& error) {
        std::cerr << "netrel-cli: " << error.what() << "\n";
        return ExitError;
    }
}
