// Clocks, checksums and side-by-side rows for the benchmarks that time the engine beside a peer.
// Quote ratios from one run only: the peers run in the same pass on the same machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Bench {

// CPU seconds (user + system) of the calling thread and of the whole process, and wall seconds.
double ThreadCpu();
double ProcessCpu();
double Wall();

// FNV-1a over bytes; chain calls by passing the previous result.
inline constexpr uint64_t uChecksumSeed = 14695981039346656037ull;
uint64_t Checksum(const void* pData, size_t nSize, uint64_t uHash = uChecksumSeed);

// One side of a comparison: its best time and what it did (bytes, items, a checksum...), the
// latter compared between the sides so that a reader sees they did the same work.
struct Timing
{
    double seconds = 0;
    std::string work;
    std::string error; // empty: ran
    bool Ok() const { return error.empty() && seconds > 0; }
};

// Best seconds of nReps runs of f on the clock; after runs untimed between runs.
template <class F, class G>
double Best(int nReps, double (*clock)(), F&& f, G&& after)
{
    double best = 1e300;
    for (int i = 0; i < nReps; ++i)
    {
        const double t0 = clock();
        f();
        const double t = clock() - t0;
        best = t < best ? t : best;
        after();
    }
    return best;
}
template <class F>
double Best(int nReps, double (*clock)(), F&& f)
{
    return Best(nReps, clock, f, [] {});
}

// Best seconds of each side over nReps rounds that run the two sides in turn (A, B, A, B...),
// so that a stretch when someone else had the processors costs both sides alike; afterA and
// afterB run untimed after each run of their side.
template <class FA, class FB, class GA, class GB>
void BestInTurn(int nReps, double (*clock)(), FA&& fA, FB&& fB, double& bestA, double& bestB, GA&& afterA, GB&& afterB)
{
    bestA = bestB = 1e300;
    for (int i = 0; i < nReps; ++i)
    {
        const double a = Best(1, clock, fA, afterA);
        const double b = Best(1, clock, fB, afterB);
        bestA = a < bestA ? a : bestA;
        bestB = b < bestB ? b : bestB;
    }
}
template <class FA, class FB>
void BestInTurn(int nReps, double (*clock)(), FA&& fA, FB&& fB, double& bestA, double& bestB)
{
    BestInTurn(nReps, clock, fA, fB, bestA, bestB, [] {}, [] {});
}

// Prints "what: ours X ms (work) | peer Y ms (work) | ratio ours/peer", flagging work that
// differs between the sides (unless the sides' formats differ by design: bSameWork false), or
// the error of the side that failed; either of those makes the run's status 1 (Status()).
void Row(const char* szWhat, const Timing& ours, const char* szPeer, const Timing& peer, bool bSameWork = true);
// Under the last row, in its work column: "baseline, not a peer: <why>", for a row whose peer does
// other work.
void BaselineNote(const char* szWhy);
// A side that did not run, found by the benchmark itself.
void Fail();
// The exit status of a benchmark: 1 when a side of a row did not run or did other work.
int Status();
// The header naming the clock the rows were timed on.
void Header(const char* szTitle, const char* szClock);

} // namespace Bench
