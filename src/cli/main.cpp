#include <iostream>
#include <sstream>
#include <string>

#include "cli/CliCommands.h"
#include "cli/Monitor.h"
#include "cli/Ranks.h"
#include "platform/Errors.h"

namespace {

// What a rank wrote to standard error, each line marked with the rank.
void ShowRankErrors(int rank, const std::string& text)
{
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        std::cerr << "[rank " << rank << "] " << line << "\n";
    std::cerr.flush();
}

}  // namespace

int main(int argc, char** argv)
{
    CatchTermination();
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
