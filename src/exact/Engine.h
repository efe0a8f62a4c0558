// The shape shared by every reliability engine: what a run may use and how it is stopped
// (RunControl), what it reports while it runs (EngineProgress), and what it returns
// (EngineResult). Reliabilities travel as a pair, R and 1 - R, each computed as a sum of
// non-negative terms so that neither loses its digits near 0 or near 1.
#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Errors.h"

// Published while an engine runs, for a progress line on another thread.
struct EngineProgress {
    std::atomic<std::uint64_t> steps{0};   // factoring steps, frontier layers or subset rows
    std::atomic<std::uint64_t> states{0};  // states in the current layer (frontier engine)
    // Shared among processes: how many, and the most states of the layer one of them holds.
    std::atomic<std::uint64_t> ranks{1};
    std::atomic<std::uint64_t> statesEach{0};
    std::atomic<std::uint64_t> layer{0};   // current layer, of layers
    std::atomic<std::uint64_t> layers{0};
    std::atomic<bool> pairs{false};  // layer and layers count pairs of sites done
    std::atomic<bool> changes{false};  // layer and layers count sites or links changed in turn
    std::atomic<double> lower{0.0};  // bounds on R known so far
    std::atomic<double> upper{1.0};
    // Sampling: the seconds the goal is predicted to take still; negative while unknown.
    std::atomic<double> secondsLeft{-1.0};
};

// The processes of one run on several machines (MPI ranks). Every process calls each
// function at the same point of the run with buffers of the same length.
// - sum and max: element by element over every process, in place (every process gets them);
// - exchange: send holds the bytes for process 0, then for process 1, ..., counts[r] of
//   them for process r; returns the bytes every process sent to this one, in process order.
struct Distribution {
    int rank = 0;
    int ranks = 1;
    std::function<void(std::vector<double>& values)> sum;
    std::function<void(std::vector<double>& values)> max;
    std::function<std::vector<unsigned char>(const std::vector<unsigned char>& send,
                                             const std::vector<std::size_t>& counts)>
        exchange;
};

// Limits and controls of one run; every field is optional.
struct RunControl {
    // When it turns true, the engine stops at its next check and returns an interval.
    const std::atomic<bool>* cancel = nullptr;
    // Same as cancel, at a point in time.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    EngineProgress* progress = nullptr;
    int threads = 0;              // 0: every core
    std::size_t memoryBytes = 0;  // 0: half of the physical memory (for each process)
    // Several processes: the frontier sweeps share their states among them (each holds the
    // parts of every layer that hash to it); everything else runs whole in each.
    const Distribution* distribution = nullptr;
};

// True once the run is cancelled or past its deadline.
bool StopRequested(const RunControl& control);

// Stops a long step that has nothing to return before its end (planning a decomposition):
// each call throws Stopped once the run is cancelled or past its deadline, asking the clock
// every few hundred calls. Without a control it never stops.
class StopPoll {
public:
    explicit StopPoll(const RunControl* control) : control_(control) {}

    void operator()()
    {
        if (control_ != nullptr && ++calls_ % Period == 0 && StopRequested(*control_))
            throw Stopped();
    }

private:
    static constexpr std::uint32_t Period = 256;
    const RunControl* control_;
    std::uint32_t calls_ = 0;
};

// The most threads a run starts: a few per core. More only slow it down, and tens of
// thousands make thread creation fail.
int MaxThreads();

// Threads the run may use: control.threads (at most MaxThreads()), or every core when it
// is 0.
int ThreadsFor(const RunControl& control);

// Bytes the run may hold in its tables: control.memoryBytes, or else half of what the
// process may have: the physical memory, the address-space limit (ulimit -v) and the
// cgroup's memory limit, whichever is least.
std::size_t MemoryFor(const RunControl& control);

// The first exception thrown by the iterations of a parallel loop, which no exception may
// leave (out of memory would end the process), to be thrown again after the loop.
class ParallelFailure {
public:
    // Runs body, keeping what it throws.
    template <class Body>
    void Run(Body&& body) noexcept
    {
        try {
            body();
        } catch (...) {
            const std::lock_guard lock(mutex_);
            if (!failure_)
                failure_ = std::current_exception();
        }
    }

    // Throws the exception kept, if any.
    void Rethrow() const
    {
        if (failure_)
            std::rethrow_exception(failure_);
    }

private:
    std::mutex mutex_;
    std::exception_ptr failure_;
};

// R lies in [rLow, rHigh] and 1 - R in [uLow, uHigh]; an exact value has rLow == rHigh and
// uLow == uHigh. uLow is 1 - rHigh and uHigh is 1 - rLow, each computed without
// cancellation.
//
// A product of many plain factors (thousands of pendant links, a chain of thousands of blocks)
// can fall below the doubles' normal range (2^-1022), where rLow and rHigh keep few digits or
// none. Such a product also keeps R's ends as rLowScaled * 2^rScale and rHighScaled * 2^rScale
// (rScale < 0, rHighScaled in [0.5, 1)); rScale is 0 when rLow and rHigh hold R's ends whole.
struct Bounds {
    double rLow = 1;
    double rHigh = 1;
    double uLow = 0;
    double uHigh = 0;
    std::int64_t rScale = 0;
    double rLowScaled = 0;
    double rHighScaled = 0;
};

// One end of R as a double and a binary exponent: scaled * 2^scale.
struct ScaledValue {
    double scaled = 0;
    std::int64_t scale = 0;
};

// R's lower and upper ends, whole even below the doubles' range.
ScaledValue LowerEnd(const Bounds& b);
ScaledValue UpperEnd(const Bounds& b);

// The same in the shortest decimal that reads back to them (1.9801651964630461e-4576).
std::string LowerEndText(const Bounds& b);
std::string UpperEndText(const Bounds& b);

// The exact pair (r, u) with u = 1 - r known separately.
inline Bounds ExactBounds(double r, double u)
{
    return Bounds{r, r, u, u};
}

// b with every end within [0, 1]: sums of rounded terms may pass 1 by a few units in the
// last place, and a probability is never shown above 1.
Bounds Clamped(const Bounds& b);

// b with the larger of R and 1 - R taken as 1 minus the smaller where both are known exactly
// (b is a point): each is a sum of rounded terms, and the smaller one's error is the smaller,
// by the sums' relative error times the larger (R = 4.2e-44 came with 1 - R summed to
// 1 - 3.2e-15). An interval is left as it is.
Bounds Complemented(const Bounds& b);

// Bounds on R1 * R2 for independent parts: the unreliability composes as U1 + R1 * U2,
// a sum of non-negative terms.
Bounds CombineIndependent(const Bounds& a, const Bounds& b);

// The interval of a sweep that did not decide all its mass: r and u summed as R and 1 - R,
// undecided the mass that reached neither (dropped or not swept), every mass a sum of
// products of p, q and earlier masses, each rounded once, along chains of at most chain
// roundings (relative error at most chain * 2^-53).
Bounds UndecidedBounds(double r, double u, double undecided, double chain);

// The relative slack of a mass summed along chains of at most chain roundings, with room.
double RoundingSlack(double chain);

// x * 2^exponent for an exponent of any size (what ldexp takes is an int).
double TimesPowerOfTwo(double x, std::int64_t exponent);

// Where an engine's sum of R falls below the doubles' normal range, R is at most this:
// 2^-1021.
inline constexpr double BelowRangeBound = 0x1p-1021;

// R's ends given as rLow * 2^scale and rHigh * 2^scale (any size, rHigh > 0) and 1 - R's:
// in doubles where R's ends lie in their normal range, else scaled as Bounds keeps them.
Bounds ScaledBounds(double rLow, double rHigh, std::int64_t scale, double uLow, double uHigh);

// The work an engine did.
struct EngineWork {
    std::uint64_t steps = 0;        // factoring steps, frontier layers, subset rows
    std::uint64_t states = 0;       // frontier states processed, subset terms summed
    std::uint32_t maxFrontier = 0;  // widest frontier (frontier engine)
    std::uint32_t treeWidth = 0;    // width of the tree decomposition (tree engine)
    std::size_t peakBytes = 0;      // the most bytes its tables held (frontier engine)
};

struct EngineResult {
    Bounds value;
    bool exact = true;         // false: value is an interval (truncated or interrupted)
    bool interrupted = false;  // stopped by cancel or deadline
    bool belowRange = false;   // R fell below the doubles' normal range in an engine's sums
    std::string engine;        // "frontier", "tree", "subset", "factoring", or a list
    EngineWork work;
};

// Adds non-negative terms with Neumaier's compensation: the error does not grow with
// the number of terms.
class CompensatedSum {
public:
    void Add(double term)
    {
        const double t = sum_ + term;
        compensation_ += sum_ >= term ? (sum_ - t) + term : (term - t) + sum_;
        sum_ = t;
    }
    void Add(const CompensatedSum& other)
    {
        Add(other.sum_);
        Add(other.compensation_);
    }
    double Value() const { return sum_ + compensation_; }
    // The sum times 2^exponent, exactly while it stays in the normal range.
    void Scale(int exponent)
    {
        sum_ = std::ldexp(sum_, exponent);
        compensation_ = std::ldexp(compensation_, exponent);
    }

private:
    double sum_ = 0;
    double compensation_ = 0;
};
