// Runs netrel-cli's commands as a user would, in a folder of its own per test: through
// RunCli in this process, or, for what needs a real process (signals, a launcher such as a
// shell's limits or mpirun, plots drawn by the module beside the tool, shell redirections),
// the built tool from a shell.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wordexp.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/CliCommands.h"

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

inline std::string Slurp(const std::filesystem::path& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

class Cli : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = std::filesystem::temp_directory_path() /
               ("netrel-cli-test-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string File(const std::string& name, const std::string& content)
    {
        std::ofstream(dir_ / name) << content;
        return (dir_ / name).string();
    }

    // Runs the built tool with arguments (already quoted for the shell) and stdin text;
    // with interruptAfter, sends it SIGINT (or signal) after that many seconds, and again
    // until it ends: a background job ignores SIGINT until the tool routes it, and a slow
    // start (a sanitizer build) may not have done so yet. launcher goes before the tool
    // (an environment, mpirun, a shell's limits).
    Outcome Run(const std::string& arguments, const std::string& input = "",
                const char* interruptAfter = nullptr, const std::string& launcher = "",
                const std::string& signal = "INT")
    {
        if (interruptAfter == nullptr && launcher.empty())
            if (std::optional<Outcome> o = RunInProcess(arguments, input))
                return *o;
        const std::string in = File("stdin", input);
        const auto out = dir_ / "stdout";
        const auto err = dir_ / "stderr";
        std::string command = launcher + std::string(NETREL_CLI_PATH) + " " + arguments + " < '" +
                              in + "' > '" + out.string() + "' 2> '" + err.string() + "'";
        if (interruptAfter != nullptr)
            command = command + " & pid=$!; sleep " + interruptAfter + "; while kill -" + signal +
                      " $pid 2>/dev/null; do sleep 0.2; done; wait $pid";
        const int raw = std::system(command.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(out), Slurp(err)};
    }

private:
    // RunCli on the arguments split as the shell would (quotes, globs), or nothing when
    // they need a real process.
    static std::optional<Outcome> RunInProcess(const std::string& arguments,
                                               const std::string& input)
    {
        for (const char* needsProcess : {"--plot", "-o ", "<", ">", "|", "&", ";", "$"})
            if (arguments.find(needsProcess) != std::string::npos)
                return std::nullopt;
        wordexp_t words{};
        if (wordexp(arguments.c_str(), &words, WRDE_NOCMD | WRDE_UNDEF) != 0) {
            wordfree(&words);
            return std::nullopt;
        }
        std::vector<std::string> args{"netrel-cli"};
        for (std::size_t i = 0; i < words.we_wordc; ++i)
            args.emplace_back(words.we_wordv[i]);
        wordfree(&words);
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::istringstream in(input);
        std::ostringstream out;
        std::ostringstream err;
        const int status =
            RunCli(static_cast<int>(args.size()), argv.data(), in, out, err, nullptr);
        return Outcome{status, out.str(), err.str()};
    }

    std::filesystem::path dir_;
};

// The number after "name: " in the tool's output.
inline double Field(const std::string& out, const std::string& name)
{
    const std::size_t at = out.find(name + ": ");
    EXPECT_NE(at, std::string::npos) << name << " missing in " << out;
    return at == std::string::npos ? -1 : std::stod(out.substr(at + name.size() + 2));
}

// The side x side grid as an edge list, vertices row by row from 1.
inline std::string GridEdgeList(int side)
{
    std::string edges;
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c) {
            const int x = side * r + c + 1;
            if (c + 1 < side)
                edges += std::to_string(x) + " " + std::to_string(x + 1) + "\n";
            if (r + 1 < side)
                edges += std::to_string(x) + " " + std::to_string(x + side) + "\n";
        }
    return edges;
}

// K_n as an edge list.
inline std::string CompleteEdges(int n)
{
    std::string text;
    for (int a = 1; a <= n; ++a)
        for (int b = a + 1; b <= n; ++b)
            text += std::to_string(a) + " " + std::to_string(b) + "\n";
    return text;
}
