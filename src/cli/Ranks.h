// The processes of an MPI run: under mpirun, netrel-cli starts MPI and the estimation
// shares its samples among the ranks; run on its own it never touches MPI.
#pragma once

#include "estimate/Estimator.h"

class Ranks {
public:
    // Starts MPI when the process was launched by an MPI launcher (its environment says
    // so); otherwise this is the only rank.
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
};
