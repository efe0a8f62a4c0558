/*
 * Turns signals and an expired timeout into a cancel request for a running engine, and shows its
 * progress meanwhile. The signal handler only sets a process-wide flag; the thread of each Monitor
 * wakes about every 50 ms, passes that flag or the timeout on to the caller's cancel flag, and
 * writes a progress line when one is due. Stop ends and joins that thread.
 */
#include "cli/Monitor.h"

#include <csignal>
#include <ostream>

#include "platform/Conversions.h"

namespace {

// Set by Ctrl-C or SIGTERM (sent by timeout(1), batch schedulers and mpirun); read by the
// monitors.
std::atomic<bool> Interrupt{false};
// One pair for the whole process, so InterruptHandlers must not nest: an inner one would save
// OnInterrupt here and the original handlers would be lost.
void (*PreviousInterrupt)(int) = nullptr;
void (*PreviousTerminate)(int) = nullptr;

extern "C" void OnInterrupt(int)
{
    // A signal handler may do very little; storing to a lock-free atomic is allowed, while
    // printing or locking is not.
    Interrupt.store(true);
}

}  // namespace

void CatchTermination()
{
    // Call this outside the life of an InterruptHandler, whose destructor would otherwise put the
    // older SIGTERM handler back.
    std::signal(SIGTERM, OnInterrupt);
}

bool InterruptRequested()
{
    return Interrupt.load();
}

InterruptHandler::InterruptHandler()
{
    PreviousInterrupt = std::signal(SIGINT, OnInterrupt);
    PreviousTerminate = std::signal(SIGTERM, OnInterrupt);
    // A flag left set by an earlier run would cancel the next engine at its monitor's first wake.
    Interrupt.store(false);
}

InterruptHandler::~InterruptHandler()
{
    std::signal(SIGINT, PreviousInterrupt);
    std::signal(SIGTERM, PreviousTerminate);
}

// The thread starts last because thread_ is declared last: Run already uses the mutex, the flags
// and start_. It holds err and cancel by reference, so both must outlive the Monitor.
Monitor::Monitor(std::optional<double> timeoutSeconds, ProgressMode mode, std::ostream& err,
                 std::atomic<bool>& cancel, std::function<std::string()> progressLine)
    : start_(std::chrono::steady_clock::now()),
      progressLine_(std::move(progressLine)),
      thread_([=, this, &err, &cancel] { Run(timeoutSeconds, mode, err, cancel); })
{
}

Monitor::~Monitor()
{
    Stop();
}

void Monitor::Stop()
{
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    // The lock is released before the join, since Run needs it to return from its wait. A second
    // Stop finds nothing to join, so the destructor may follow an explicit call.
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

double Monitor::Seconds() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void Monitor::Run(std::optional<double> timeoutSeconds, ProgressMode mode, std::ostream& err,
                  std::atomic<bool>& cancel)
{
    using namespace std::chrono_literals;
    const bool terminal = mode == ProgressMode::Terminal;
    const auto every = terminal ? std::chrono::milliseconds(500)
                                : std::chrono::milliseconds(1000 * LogEverySeconds);
    // A log gets its lines at about 5, 15, 25 s; a terminal every half second from 0.5 s.
    auto nextDisplay =
        start_ + (terminal ? every : std::chrono::milliseconds(1000 * LogAfterSeconds));
    std::unique_lock lock(mutex_);
    while (!done_) {
        // The wait gives up the mutex while it sleeps, letting Stop set done_. The rest of the
        // loop holds it, so progressLine_ must not call Stop.
        wake_.wait_for(lock, 50ms);
        if (done_)
            break;
        if (Interrupt.load())
            cancel.store(true);
        if (timeoutSeconds && Seconds() >= *timeoutSeconds)
            cancel.store(true);
        if (mode != ProgressMode::None && std::chrono::steady_clock::now() >= nextDisplay) {
            // Counts from the time the line was due, not from now, so late wakes do not add up.
            nextDisplay += every;
            if (terminal) {
                err << "\r" << progressLine_() << "  " << static_cast<int>(Seconds()) << " s   "
                    << std::flush;
                shown_ = true;
            } else {
                err << "netrel-cli: " << static_cast<int>(Seconds()) << " s: " << progressLine_()
                    << std::endl;
            }
        }
    }
    if (shown_)
        err << "\r\033[K" << std::flush;
}

std::string EngineProgressLine(const EngineProgress& progress)
{
    std::string line;
    if (const auto layers = progress.layers.load(); layers > 0)
        line = (progress.pairs.load()     ? "pairs "
                : progress.changes.load() ? "changes "
                                          : "layer ") +
               std::to_string(progress.layer.load()) + "/" + std::to_string(layers) + "  ";
    else
        line = "steps " + std::to_string(progress.steps.load()) + "  ";
    if (const auto states = progress.states.load(); states > 0) {
        line += "states " + std::to_string(states) + "  ";
        if (const auto ranks = progress.ranks.load(); ranks > 1)
            line += "(at most " + std::to_string(progress.statesEach.load()) + " on one of " +
                    std::to_string(ranks) + " ranks)  ";
    }
    // Each part so far ends in two spaces; cutting them turns "pairs 3/10  " into "pairs 3/10".
    if (progress.pairs.load() || progress.changes.load())  // each has bounds of its own
        return line.substr(0, line.size() - 2);
    return line + "lower " + FloatToStr(progress.lower.load()) + "  upper " +
           FloatToStr(progress.upper.load());
}
