// The module that starts Open MPI and shares samples among the ranks: loaded by Ranks only
// under an MPI launcher, so that other runs never load MPI. Plain C entry points; no
// exception crosses the module's edge.
#include <mpi.h>

#include <algorithm>
#include <vector>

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

// The largest of values element by element over every rank, in place. Returns 0, or 1.
int NetrelMpiMax(double* values, int count)
{
    return MPI_Allreduce(MPI_IN_PLACE, values, count, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD) ==
                   MPI_SUCCESS
               ? 0
               : 1;
}

// Every rank's byte counts for every rank: sendCounts[r] bytes for rank r; recvCounts[r]
// gets the bytes rank r sends here. Returns 0, or 1.
int NetrelMpiCounts(const long long* sendCounts, long long* recvCounts)
{
    return MPI_Alltoall(sendCounts, 1, MPI_LONG_LONG, recvCounts, 1, MPI_LONG_LONG,
                        MPI_COMM_WORLD) == MPI_SUCCESS
               ? 0
               : 1;
}

// Sends sendCounts[r] bytes from send + sendStarts[r] to rank r and receives recvCounts[r]
// bytes from rank r at recv + recvStarts[r], in rounds of at most 256 MB between two ranks
// (MPI counts are ints). Returns 0, or 1.
int NetrelMpiExchange(const unsigned char* send, const long long* sendCounts,
                      const long long* sendStarts, unsigned char* recv,
                      const long long* recvCounts, const long long* recvStarts)
{
    int ranks = 0;
    MPI_Comm_size(MPI_COMM_WORLD, &ranks);
    constexpr long long Round = 256LL << 20;
    long long most = 0;
    for (int r = 0; r < ranks; ++r)
        most = std::max({most, sendCounts[r], recvCounts[r]});
    long long sendTotal = 0;
    long long recvTotal = 0;
    for (int r = 0; r < ranks; ++r) {
        sendTotal += sendCounts[r];
        recvTotal += recvCounts[r];
    }
    std::vector<long long> longest{std::max({most, sendTotal, recvTotal})};
    if (MPI_Allreduce(MPI_IN_PLACE, longest.data(), 1, MPI_LONG_LONG, MPI_MAX, MPI_COMM_WORLD) !=
        MPI_SUCCESS)
        return 1;
    std::vector<int> sc(ranks), sd(ranks), rc(ranks), rd(ranks);
    if (longest[0] < Round) {
        // Every count and start fits an int: straight from the buffers, no copy.
        for (int r = 0; r < ranks; ++r) {
            sc[r] = static_cast<int>(sendCounts[r]);
            sd[r] = static_cast<int>(sendStarts[r]);
            rc[r] = static_cast<int>(recvCounts[r]);
            rd[r] = static_cast<int>(recvStarts[r]);
        }
        return MPI_Alltoallv(send, sc.data(), sd.data(), MPI_BYTE, recv, rc.data(), rd.data(),
                             MPI_BYTE, MPI_COMM_WORLD) == MPI_SUCCESS
                   ? 0
                   : 1;
    }
    for (long long done = 0; done < longest[0] || done == 0; done += Round) {
        // This round's slice of each rank's bytes, packed.
        std::vector<unsigned char> out;
        std::vector<unsigned char> in;
        long long outTotal = 0;
        long long inTotal = 0;
        for (int r = 0; r < ranks; ++r) {
            const long long s = std::clamp(sendCounts[r] - done, 0LL, Round);
            const long long t = std::clamp(recvCounts[r] - done, 0LL, Round);
            sc[r] = static_cast<int>(s);
            rc[r] = static_cast<int>(t);
            outTotal += s;
            inTotal += t;
        }
        out.resize(static_cast<std::size_t>(outTotal));
        in.resize(static_cast<std::size_t>(inTotal));
        long long at = 0;
        long long back = 0;
        for (int r = 0; r < ranks; ++r) {
            if (sc[r] > 0)
                std::copy_n(send + sendStarts[r] + done, sc[r], out.data() + at);
            sd[r] = static_cast<int>(at);
            rd[r] = static_cast<int>(back);
            at += sc[r];
            back += rc[r];
        }
        if (MPI_Alltoallv(out.data(), sc.data(), sd.data(), MPI_BYTE, in.data(), rc.data(),
                          rd.data(), MPI_BYTE, MPI_COMM_WORLD) != MPI_SUCCESS)
            return 1;
        for (int r = 0; r < ranks; ++r)
            if (rc[r] > 0)
                std::copy_n(in.data() + rd[r], rc[r], recv + recvStarts[r] + done);
        if (longest[0] == 0)
            break;
    }
    return 0;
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
