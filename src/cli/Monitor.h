// Watching a running engine from the command line: Ctrl-C and --timeout stop it through
// its cancel flag, and a progress line refreshes on a terminal.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "exact/Engine.h"

// Routes Ctrl-C and SIGTERM to a flag that monitors read while it lives (the flag starts
// clear); puts the previous handlers back after. One a run of the tool.
class InterruptHandler {
public:
    InterruptHandler();
    ~InterruptHandler();
    InterruptHandler(const InterruptHandler&) = delete;
    InterruptHandler& operator=(const InterruptHandler&) = delete;
};

// Routes SIGTERM to the same flag for the rest of the process: a SIGTERM that comes while
// the tool prints its result and exits is then taken as the stop it asked for, not a kill.
void CatchTermination();

// True once Ctrl-C or SIGTERM arrived while the last InterruptHandler lived.
bool InterruptRequested();

// How progress is shown: not at all, as a line that refreshes on a terminal, or as a line
// of its own now and then in a log (standard error written to a file or a pipe).
enum class ProgressMode { None, Terminal, Log };

// A log sees its first progress line after this many seconds, then one a LogEverySeconds.
inline constexpr int LogAfterSeconds = 5;
inline constexpr int LogEverySeconds = 10;

// Sets cancel on Ctrl-C (while an InterruptHandler lives) or when timeoutSeconds have
// passed; on a terminal, writes progressLine() to err about twice a second and wipes it
// when stopped; to a log, a line after LogAfterSeconds and then every LogEverySeconds. A
// thread of its own; the destructor stops it.
class Monitor {
public:
    Monitor(std::optional<double> timeoutSeconds, ProgressMode mode, std::ostream& err,
            std::atomic<bool>& cancel, std::function<std::string()> progressLine);
    ~Monitor();
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    void Stop();
    double Seconds() const;

private:
    void Run(std::optional<double> timeoutSeconds, ProgressMode mode, std::ostream& err,
             std::atomic<bool>& cancel);

    std::chrono::steady_clock::time_point start_;
    std::function<std::string()> progressLine_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    bool shown_ = false;
    std::thread thread_;
};

// "layer 12/264  states 20841  lower 0.41  upper 0.97" for any engine's progress.
std::string EngineProgressLine(const EngineProgress& progress);
