/*
 * Connects the process to an MPI run and wraps the module's C functions as callables in
 * distribution_. Outside an MPI launcher the constructor returns before loading anything, and
 * distribution_ keeps its defaults. The callables turn a nonzero status into an AppError. Sum, max
 * and exchange are collective: every rank must call them in the same order, or the others wait.
 */
#include "cli/Ranks.h"

#include <cstdlib>
#include <new>

#include "platform/Errors.h"
#include "platform/Modules.h"

namespace {

// Set by Open MPI's launcher (and PMIx-based ones) in every process it starts.
bool LaunchedByMpi()
{
    return std::getenv("OMPI_COMM_WORLD_SIZE") != nullptr || std::getenv("PMIX_RANK") != nullptr;
}

}  // namespace

Ranks::Ranks(int& argc, char**& argv)
{
    if (!LaunchedByMpi())
        return;
    using Start = int (*)(int*, char***, int*, int*);
    using Sum = int (*)(double*, int);
    // dlsym checks no types, so these pointer types must be kept equal to the signatures in the
    // module by hand.
    const auto start = reinterpret_cast<Start>(ModuleSymbol(MpiModuleFile, "NetrelMpiStart"));
    const auto sum = reinterpret_cast<Sum>(ModuleSymbol(MpiModuleFile, "NetrelMpiSum"));
    finish_ = reinterpret_cast<void (*)()>(ModuleSymbol(MpiModuleFile, "NetrelMpiFinish"));
    abort_ = reinterpret_cast<void (*)(int)>(ModuleSymbol(MpiModuleFile, "NetrelMpiAbort"));
    // MPI receives the addresses of argc and argv and may change them, so the arguments should be
    // read after this object is built.
    if (start(&argc, &argv, &distribution_.rank, &distribution_.ranks) != 0)
        throw AppError("cannot start MPI");
    // Set only after a successful start, so that the destructor never finalizes an MPI that did
    // not start.
    started_ = true;
    // The pointer is captured by value because the local ends with the constructor. Vectors must
    // have the same length on every rank, and that length must fit an int.
    distribution_.sum = [sum](std::vector<double>& values) {
        if (sum(values.data(), static_cast<int>(values.size())) != 0)
            throw AppError("the MPI ranks could not share their samples");
    };
    using Max = int (*)(double*, int);
    const auto max = reinterpret_cast<Max>(ModuleSymbol(MpiModuleFile, "NetrelMpiMax"));
    // Ranks holding {1,5} and {3,2} both end up with {3,5}.
    distribution_.max = [max](std::vector<double>& values) {
        if (max(values.data(), static_cast<int>(values.size())) != 0)
            throw AppError("the MPI ranks could not agree");
    };
    using Counts = int (*)(const long long*, long long*);
    using Exchange = int (*)(const unsigned char*, const long long*, const long long*,
                             unsigned char*, const long long*, const long long*);
    const auto counts = reinterpret_cast<Counts>(ModuleSymbol(MpiModuleFile, "NetrelMpiCounts"));
    const auto exchange =
        reinterpret_cast<Exchange>(ModuleSymbol(MpiModuleFile, "NetrelMpiExchange"));
    const int ranks = distribution_.ranks;
    // The blocks in send lie back to back in rank order, sizes[r] bytes for rank r. The result
    // joins the received blocks in the same order without marking where each begins, so the data
    // must show that itself.
    distribution_.exchange = [counts, exchange, ranks](const std::vector<unsigned char>& send,
                                                       const std::vector<std::size_t>& sizes) {
        std::vector<long long> sendCounts(static_cast<std::size_t>(ranks), 0);
        std::vector<long long> sendStarts(static_cast<std::size_t>(ranks), 0);
        long long start = 0;
        // Sizes {3,0,5} give starts 0, 3, 3. Ranks without an entry in sizes are sent nothing.
        for (std::size_t r = 0; r < sizes.size() && r < sendCounts.size(); ++r) {
            sendStarts[r] = start;
            sendCounts[r] = static_cast<long long>(sizes[r]);
            start += sendCounts[r];
        }
        std::vector<long long> recvCounts(static_cast<std::size_t>(ranks), 0);
        // A rank knows only what it sends, so the counts are swapped first; they fix the size and
        // layout of the receive buffer.
        if (counts(sendCounts.data(), recvCounts.data()) != 0)
            throw AppError("the MPI ranks could not exchange their states");
        std::vector<long long> recvStarts(static_cast<std::size_t>(ranks), 0);
        long long total = 0;
        for (std::size_t r = 0; r < recvCounts.size(); ++r) {
            recvStarts[r] = total;
            total += recvCounts[r];
        }
        std::vector<unsigned char> in(static_cast<std::size_t>(total));
        if (exchange(send.data(), sendCounts.data(), sendStarts.data(), in.data(),
                     recvCounts.data(), recvStarts.data()) != 0)
            throw AppError("the MPI ranks could not exchange their states");
        return in;
    };
}

Ranks::~Ranks()
{
    // No MPI call may follow finalizing, so copies of the callables must not be used after this
    // object is gone.
    if (started_)
        finish_();
}

void Ranks::Abort(int status) const
{
    // Ends all the ranks, since those waiting in a collective call would never hear from one that
    // failed alone. With a single rank or without MPI this returns, and the caller must exit by
    // itself.
    if (started_ && distribution_.ranks > 1)
        abort_(status);
}
