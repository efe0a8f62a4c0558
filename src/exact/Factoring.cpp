/*
 * Runs ReliabDecision to its end on the calling thread and turns the bounds it leaves into an
 * EngineResult. Meanwhile a second thread polls the run control, sharing the cancel flag and the
 * progress with the decision. The bounds are read once that thread is joined, and widened where
 * rounding leaves them short of exact.
 */
#include "exact/Factoring.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "reliability/ReliabDecision.h"

namespace {

// Turns the run control's cancel and deadline into the decision's cancel flag, and copies
// the decision's progress into the run control's, until it is told to stop.
class Watcher {
public:
    Watcher(const RunControl& control, const DecisionProgress& from, std::atomic<bool>& cancel)
        : thread_([this, &control, &from, &cancel] {
              std::unique_lock lock(mutex_);
              while (!done_) {
                  // The destructor's notify cuts this wait short, and the body then runs once
                  // more, copying the last progress before done_ ends the loop.
                  wake_.wait_for(lock, std::chrono::milliseconds(20));
                  if (StopRequested(control))
                      cancel.store(true);
                  if (control.progress != nullptr) {
                      control.progress->steps.store(from.steps.load());
                      control.progress->lower.store(from.lowerBound.load());
                      control.progress->upper.store(from.upperBound.load());
                  }
              }
          })
    {
    }

    ~Watcher()
    {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    // Declared last: members are built in this order, and the thread uses mutex_, wake_ and done_
    // as soon as it starts.
    std::thread thread_;
};

}  // namespace

EngineResult ExhaustiveFactoring(const Graph& g, const RunControl& control)
{
    std::atomic<bool> cancel{StopRequested(control)};
    DecisionProgress progress;
    DecisionState state;
    state.Exhaustive = true;
    state.Cancel = &cancel;
    state.Progress = &progress;
    const std::uint32_t before = RecursionCount;
    {
        const Watcher watcher(control, progress, cancel);
        ReliabDecision(g, state);
    }
    EngineResult result;
    result.engine = "factoring";
    result.work.steps = RecursionCount - before;
    result.interrupted = state.Interrupted;
    double low = state.LowerBound;
    double high = state.Interrupted ? state.UpperBound : low;
    const double bound = FactoringRoundingBound(g.FO.size() / 2, result.work.steps);
    // 1 - R is known to nine digits only well above the rounding bound.
    result.exact = !state.Interrupted && 1 - low >= 1e9 * bound;
    if (!result.exact) {
        low -= bound;
        high += bound;
    }
    result.value = Clamped(Bounds{low, high, 1 - high, 1 - low});
    return result;
}

double FactoringRoundingBound(std::size_t links, std::uint64_t steps)
{
    // For 100 links and 1000 steps: (4 * 116 + 1000) * 2^-53, about 1.6e-13, so a finished run
    // counts as exact where 1 - R is at least about 1.6e-4.
    return (4 * (static_cast<double>(links) + 16) + static_cast<double>(steps)) * 0x1.0p-53;
}
