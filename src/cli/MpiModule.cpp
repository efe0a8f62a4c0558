// The module that starts Open MPI and shares samples among the ranks: loaded by Ranks only
// under an MPI launcher, so that other runs never load MPI. Plain C entry points; no
// exception crosses the module's edge.
#include <mpi.h>

extern "C" {

// Starts MPI; gives this process's rank and the number of ranks. Returns 0, or 1.
int NetrelMpiStart(int* argc, char*** argv, int* rank, int* ranks)
{
    int provided = 0;
    if (MPI_Init_thread(argc, argv, MPI_THREAD_FUNNELED, &provided) != MPI_SUCCESS)
        return 1;
    MPI_Comm_rank(MPI_COMM_WORLD, rank);
    MPI_Comm_size(MPI_COMM_WORLD, ranks);
    return 0;
}

// Adds values element by element over every rank, in place. Returns 0, or 1.
int NetrelMpiSum(double* values, int count)
{
    return MPI_Allreduce(MPI_IN_PLACE, values, count, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD) ==
                   MPI_SUCCESS
               ? 0
               : 1;
}

void NetrelMpiFinish()
{
    MPI_Finalize();
}

void NetrelMpiAbort(int status)
{
    MPI_Abort(MPI_COMM_WORLD, status);
}
}
