#include "cli/Ranks.h"

#include <mpi.h>

#include <cstdlib>
#include <new>

#include "platform/Errors.h"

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
    int provided = 0;
    if (MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided) != MPI_SUCCESS)
        throw AppError("cannot start MPI");
    started_ = true;
    MPI_Comm_rank(MPI_COMM_WORLD, &distribution_.rank);
    MPI_Comm_size(MPI_COMM_WORLD, &distribution_.ranks);
    distribution_.sum = [](std::vector<double>& values) {
        if (MPI_Allreduce(MPI_IN_PLACE, values.data(), static_cast<int>(values.size()), MPI_DOUBLE,
                          MPI_SUM, MPI_COMM_WORLD) != MPI_SUCCESS)
            throw AppError("the MPI ranks could not share their samples");
    };
}

Ranks::~Ranks()
{
    if (started_)
        MPI_Finalize();
}

void Ranks::Abort(int status) const
{
    if (started_ && distribution_.ranks > 1)
        MPI_Abort(MPI_COMM_WORLD, status);
}
