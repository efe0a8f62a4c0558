// The processes of an MPI run: under mpirun, netrel-cli starts MPI and the estimation
// shares its samples among the ranks; run on its own it never touches MPI.
#pragma once

#include "estimate/Estimator.h"

// The module, beside the executable, that holds the calls into Open MPI.
inline constexpr const char* MpiModuleFile = "libnetrel_mpi.so";

class Ranks {
public:
    // Starts MPI (loading the MPI module) when the process was launched by an MPI launcher
    // (its environment says so); otherwise this is the only rank and MPI is never loaded.
    Ranks(int& argc, char**& argv);
    ~Ranks();
    Ranks(const Ranks&) = delete;
    Ranks& operator=(const Ranks&) = delete;

    // The split of the samples among the ranks, or nullptr when running alone.
    const Distribution* Split() const { return started_ ? &distribution_ : nullptr; }
    int Rank() const { return distribution_.rank; }

    // Ends every rank of the run with status (MPI_Abort) when there are several; otherwise
    // does nothing.
    void Abort(int status) const;

private:
    bool started_ = false;
    Distribution distribution_;
    void (*finish_)() = nullptr;  // from the MPI module
    void (*abort_)(int) = nullptr;
};
