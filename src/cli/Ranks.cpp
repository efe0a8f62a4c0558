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
    const auto start = reinterpret_cast<Start>(ModuleSymbol(MpiModuleFile, "NetrelMpiStart"));
    const auto sum = reinterpret_cast<Sum>(ModuleSymbol(MpiModuleFile, "NetrelMpiSum"));
    finish_ = reinterpret_cast<void (*)()>(ModuleSymbol(MpiModuleFile, "NetrelMpiFinish"));
    abort_ = reinterpret_cast<void (*)(int)>(ModuleSymbol(MpiModuleFile, "NetrelMpiAbort"));
    if (start(&argc, &argv, &distribution_.rank, &distribution_.ranks) != 0)
        throw AppError("cannot start MPI");
    started_ = true;
    distribution_.sum = [sum](std::vector<double>& values) {
        if (sum(values.data(), static_cast<int>(values.size())) != 0)
            throw AppError("the MPI ranks could not share their samples");
    };
}

Ranks::~Ranks()
{
    if (started_)
        finish_();
}

void Ranks::Abort(int status) const
{
    if (started_ && distribution_.ranks > 1)
        abort_(status);
}
