#include <iostream>
#include <streambuf>

#include "cli/CliCommands.h"
#include "cli/Ranks.h"
#include "platform/Errors.h"

namespace {

// Takes every character and keeps none: the output of the ranks other than the first.
class DiscardBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
};

}  // namespace

int main(int argc, char** argv)
{
    try {
        const Ranks ranks(argc, argv);
        if (ranks.Rank() == 0)
            return RunCli(argc, argv, std::cin, std::cout, std::cerr, ranks.Split());
        DiscardBuffer discard;
        std::ostream quiet(&discard);
        return RunCli(argc, argv, std::cin, quiet, quiet, ranks.Split());
    } catch (const AppError& error) {
        std::cerr << "netrel-cli: " << error.what() << "\n";
        return ExitError;
    }
}
