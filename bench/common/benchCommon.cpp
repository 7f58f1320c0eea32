/*
 * Reads CPU and wall clocks, hashes bytes and prints the paired result rows of a comparison. Row
 * and Fail share one failure flag, which Status turns into the exit code, so Status belongs after
 * the last row.
 */
#include "bench/common/benchCommon.h"

#include <cstdio>
#include <ctime>

namespace Bench {

namespace {
double Seconds(clockid_t id)
{
    timespec ts{};
    clock_gettime(id, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}
} // namespace

double ThreadCpu() { return Seconds(CLOCK_THREAD_CPUTIME_ID); }
double ProcessCpu() { return Seconds(CLOCK_PROCESS_CPUTIME_ID); }
double Wall() { return Seconds(CLOCK_MONOTONIC); }

uint64_t Checksum(const void* pData, size_t nSize, uint64_t uHash)
{
    const auto* p = static_cast<const unsigned char*>(pData);
    // XOR comes before the multiplication, and the product wraps modulo 2^64. With zero bytes
    // uHash comes back unchanged.
    for (size_t i = 0; i < nSize; ++i)
        uHash = (uHash ^ p[i]) * 1099511628211ull;
    return uHash;
}

void Header(const char* szTitle, const char* szClock)
{
    std::printf("\n%s (best of several runs, %s)\n", szTitle, szClock);
}

namespace {
// Only ever set, so one bad row fails the whole run whatever follows.
bool s_bFailed = false;
} // namespace

void Fail() { s_bFailed = true; }
int Status() { return s_bFailed ? 1 : 0; }

void Row(const char* szWhat, const Timing& ours, const char* szPeer, const Timing& peer, bool bSameWork)
{
    std::printf("%-36s ", szWhat);
    // Returning here also keeps a zero time out of the division below.
    if (!ours.Ok() || !peer.Ok())
    {
        s_bFailed = true;
        std::printf("FAILED: %s\n", !ours.Ok() ? (ours.error.empty() ? "no time" : ours.error.c_str())
                                               : (peer.error.empty() ? "no time" : peer.error.c_str()));
        return;
    }
    // Below 1 ours is faster: 2 ms against 4 ms gives 0.500.
    std::printf("ours %9.3f ms  %-20s %9.3f ms  ratio %.3f\n", ours.seconds * 1e3, szPeer, peer.seconds * 1e3,
                ours.seconds / peer.seconds);
    const bool bDiffers = bSameWork && ours.work != peer.work;
    s_bFailed = s_bFailed || bDiffers;
    std::printf("%-36s   work: ours %s | %s %s%s\n", "", ours.work.c_str(), szPeer, peer.work.c_str(),
                bDiffers ? "  (DIFFERENT WORK)" : "");
}

void BaselineNote(const char* szWhy) { std::printf("%-36s   baseline, not a peer: %s\n", "", szWhy); }

} // namespace Bench
