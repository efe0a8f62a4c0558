#include "reliability/AllTReliabCalculation.h"

#include <array>

#include "graph/GraphOperations.h"

namespace {

// Failure probabilities q_ij (i < j) of a graph of four or five vertices, held in row
// i-1, column j-2; only the upper triangle with the diagonal is used.
using FailMatrix = std::array<std::array<double, 4>, 4>;

// An absent edge fails with certainty. Each edge is read at its lower-numbered end.
FailMatrix FillFailMatrix(const Graph& g, std::size_t n)
{
    FailMatrix matrix{};
    for (std::size_t i = 1; i <= n - 1; ++i) {
        for (std::size_t j = i + 1; j <= n; ++j) {
            const std::size_t k =
                EdgePos(g, static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(j));
            matrix[i - 1][j - 2] = k < g.FO.size() ? 1 - g.P[k] : 1;
        }
    }
    return matrix;
}

// Correction term of a two-vertex cut: (A + B*(pX*qY + pY*qX)) + C.
double CutTerm(double a, double b, double px, double qx, double py, double qy, double c)
{
    return (a + b * (px * qy + py * qx)) + c;
}

// Probability that a five-vertex graph falls apart: its fifteen minimal cuts of the
// complete graph, each weighted by a correction term for the cuts that overlap it.
double FiveVertexUnreliability(const FailMatrix& m)
{
    const double q12 = m[0][0], q13 = m[0][1], q14 = m[0][2], q15 = m[0][3];
    const double q23 = m[1][1], q24 = m[1][2], q25 = m[1][3];
    const double q34 = m[2][2], q35 = m[2][3];
    const double q45 = m[3][3];
    const double p12 = 1 - q12, p13 = 1 - q13, p14 = 1 - q14, p15 = 1 - q15;
    const double p23 = 1 - q23, p24 = 1 - q24, p25 = 1 - q25;
    const double p34 = 1 - q34, p35 = 1 - q35;
    const double p45 = 1 - q45;

    const double t1 = 1 - (q24 * q25 + q34 * q35) * q23;
    const double t2 = 1 - (q13 * q35 + q14 * q45) * q34;
    const double t3 = 1 - (q14 * q24 + q15 * q25) * q45;
    const double t4 = 1 - (q12 * q13 + q25 * q35) * q15;
    const double t5 = 1 - (q13 * q14 + q23 * q24) * q12;

    // Only T6 carries (1 - 4*q45): with it U5 is exactly the probability of disconnection.
    const double t6 =
        CutTerm(p12 * p34 * p35, p12 * p45, p34, q34, p35, q35, q12 * q34 * q35 * (1 - 4 * q45));
    const double t7 = CutTerm(p14 * p15 * p23, p23 * p45, p14, q14, p15, q15, q15 * q23 * q45);
    const double t8 = CutTerm(p12 * p15 * p34, p25 * p34, p12, q12, p15, q15, q12 * q34 * q25);
    const double t9 = CutTerm(p12 * p13 * p45, p23 * p45, p12, q12, p13, q13, q12 * q23 * q45);
    const double t10 = CutTerm(p23 * p15 * p24, p15 * p34, p23, q23, p24, q24, q15 * q24 * q34);
    const double t11 = CutTerm(p13 * p24 * p25, p13 * p45, p24, q24, p25, q25, q13 * q25 * q45);
    const double t12 = CutTerm(p14 * p23 * p25, p14 * p35, p23, q23, p25, q25, q14 * q23 * q35);
    const double t13 = CutTerm(p13 * p15 * p24, p24 * p35, p13, q13, p15, q15, q13 * q15 * q24);
    const double t14 = CutTerm(p13 * p14 * p25, p25 * p34, p13, q13, p14, q14, q13 * q14 * q25);
    const double t15 = CutTerm(p12 * p14 * p35, p24 * p35, p12, q12, p14, q14, q14 * q24 * q35);

    const double g1 =
        (q13 * q14) * ((q12 * q15) * t1 + (q24 * q23) * ((q15 * q25) * t6 + (q35 * q45) * t8));
    const double g2 =
        (q24 * q25) * ((q12 * q23) * t2 + (q34 * q35) * ((q12 * q13) * t7 + (q14 * q15) * t9));
    const double g3 =
        (q13 * q34) * ((q23 * q35) * t3 + (q15 * q45) * ((q12 * q24) * t12 + (q23 * q25) * t15));
    const double g4 =
        (q14 * q45) * ((q24 * q34) * t4 + (q12 * q25) * ((q13 * q35) * t10 + (q23 * q34) * t13));
    const double g5 =
        (q15 * q35) * ((q25 * q45) * t5 + (q12 * q23) * ((q14 * q34) * t11 + (q24 * q45) * t14));
    return g1 + g2 + g3 + g4 + g5;
}

// Probability that a four-vertex graph falls apart, by inclusion and exclusion over
// its seven minimal cuts.
double FourVertexUnreliability(const FailMatrix& m)
{
    const double q12 = m[0][0], q13 = m[0][1], q14 = m[0][2];
    const double q23 = m[1][1], q24 = m[1][2];
    const double q34 = m[2][2];
    const double x1 = q23 * q14 * q24 * q13 * (q12 + q34 - 0.5);
    const double x2 = q12 * q34 * q24 * q13 * (q23 + q14 - 0.5);
    const double x3 = q12 * q23 * q34 * q14 * (q24 + q13 - 0.5);
    return 6 * q12 * q23 * q34 * q14 * q24 * q13 - 2 * (x1 + x2 + x3) + q12 * q23 * q24 +
           q12 * q14 * q13 + q23 * q34 * q13 + q34 * q14 * q24;
}

}  // namespace

double SmallGraphReliab(const Graph& reduced, double factor)
{
    switch (reduced.KAO.size()) {
    case 6: {
        const double r = 1 - FiveVertexUnreliability(FillFailMatrix(reduced, 5));
        return factor * r;
    }
    case 5: {
        const double r = 1 - FourVertexUnreliability(FillFailMatrix(reduced, 4));
        return factor * r;
    }
    case 3:
        return factor * reduced.P[0];
    default:
        // One vertex (or none) is connected with certainty.
        return factor;
    }
}

double AllTReliabCalc(const Graph& g)
{
    ++RecursionCount;
    if (!IsConnected(g))
        return 0;
    double factor = 1;
    // Kept between calls: the exact evaluations at the leaves of the decision then
    // allocate nothing.
    thread_local Graph reduced;
    SeriesReduction(g, factor, reduced);
    return SmallGraphReliab(reduced, factor);
}
