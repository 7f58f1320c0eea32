// A 2048 x 2048 BGRA image compressed to DXT1 and DXT5 and decoded again:
// - CompressBlocksParallel (32 slices on the "CPU Task" workers and the caller) beside
//   nvcompress -nocuda -nomips on the same pixels as a TGA file, both on every processor the
//   program may use. Both sides do the same job: read the TGA from /dev/shm, compress, write the
//   DDS to /dev/shm; nvcompress's process start is taken out of its time (its best run on a 4 x 4
//   TGA, the same options);
// - CompressBlocks on one thread beside libsquish's CompressImage on one thread (the same
//   default cluster fit; Debian's libsquish spreads CompressImage over OpenMP threads, so the
//   program runs itself again with OMP_NUM_THREADS=1, and nvcompress without it);
// - ConvertImage of the blocks to BGRA beside libsquish's DecompressImage.
// Each case runs several rounds (--rounds=N, default 3); the ratios (ours / peer) use the best
// round of each side. Workers: --workers=N (default: the processors less the caller).
#include <sched.h>
#include <squish.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Tamb/base/tbTask.h"
#include "Vell/assets/vaPixelConvert.h"

namespace {

constexpr int kSide = 2048;

double Best(int nRounds, const std::function<void()>& f)
{
    double best = 1e30;
    for (int i = 0; i < nRounds; ++i)
    {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

int Arg(int argc, char** argv, const char* szName, int nDefault)
{
    const size_t n = std::strlen(szName);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], szName, n) == 0)
            return std::max(1, std::atoi(argv[i] + n));
    return nDefault;
}

bool WriteTga(const std::string& sPath, int nSide, const uint8_t* pBgra)
{
    std::vector<uint8_t> tga(18, 0);
    tga[2] = 2, tga[12] = uint8_t(nSide), tga[13] = uint8_t(nSide >> 8), tga[14] = uint8_t(nSide);
    tga[15] = uint8_t(nSide >> 8), tga[16] = 32, tga[17] = 0x28;
    tga.insert(tga.end(), pBgra, pBgra + size_t(nSide) * size_t(nSide) * 4);
    FILE* f = std::fopen(sPath.c_str(), "wb");
    if (!f)
        return false;
    const bool bOk = std::fwrite(tga.data(), 1, tga.size(), f) == tga.size();
    return std::fclose(f) == 0 && bOk;
}

// The engine's side of the file job: the TGA read, its pixels compressed on the workers, the
// blocks written after a 128-byte DDS header.
bool CompressFile(const std::string& sTga, const std::string& sDds, int nFormat, std::vector<uint8_t>& pixels,
                  std::vector<uint8_t>& blocks)
{
    FILE* f = std::fopen(sTga.c_str(), "rb");
    if (!f)
        return false;
    pixels.resize(18 + size_t(kSide) * kSide * 4);
    const bool bRead = std::fread(pixels.data(), 1, pixels.size(), f) == pixels.size();
    std::fclose(f);
    if (!bRead)
        return false;
    const int nBlockBytes = nFormat == 2 ? 16 : 8;
    blocks.resize(128 + size_t(kSide / 4) * (kSide / 4) * size_t(nBlockBytes));
    Vell::CompressBlocksParallel(kSide, kSide, 3, kSide * 4, pixels.data() + 18, nFormat, kSide / 4 * nBlockBytes / 4,
                                 blocks.data() + 128);
    std::memcpy(blocks.data(), "DDS ", 4);
    f = std::fopen(sDds.c_str(), "wb");
    if (!f)
        return false;
    const bool bWritten = std::fwrite(blocks.data(), 1, blocks.size(), f) == blocks.size();
    return std::fclose(f) == 0 && bWritten;
}

void Report(const char* szWhat, double fOurs, double fPeer, const char* szPeer)
{
    std::printf("%-34s ours %8.1f ms  %-28s %8.1f ms  ratio %.2f\n", szWhat, fOurs * 1e3, szPeer, fPeer * 1e3,
                fOurs / fPeer);
}

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("OMP_NUM_THREADS"))
    {
        setenv("OMP_NUM_THREADS", "1", 1);
        execv("/proc/self/exe", argv);
        std::perror("execv");
        return 1;
    }
    cpu_set_t cpus;
    const int nCpus = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 2;
    const int nRounds = Arg(argc, argv, "--rounds=", 3), nWorkers = Arg(argc, argv, "--workers=", std::max(1, nCpus - 1));
    bool bAll = true;
    // A gradient with noise and an alpha ramp: every block has colour and alpha to fit.
    std::vector<uint8_t> bgra(size_t(kSide) * kSide * 4), rgba(bgra.size());
    std::mt19937 rng(5);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
        {
            uint8_t* p = &bgra[(size_t(y) * kSide + x) * 4];
            p[0] = uint8_t(x / 8 + rng() % 24), p[1] = uint8_t(y / 8 + rng() % 24), p[2] = uint8_t((x ^ y) + rng() % 8);
            p[3] = uint8_t((x + y) / 16);
            uint8_t* q = &rgba[(size_t(y) * kSide + x) * 4];
            q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = p[3];
        }
    // The same pixels for nvcompress: a top-down 32-bit TGA.
    const std::string sDir = "/dev/shm/kesh_bench_pixel_convert_" + std::to_string(getpid());
    const std::string sTga = sDir + ".tga", sDds = sDir + ".dds", sTiny = sDir + "_tiny.tga",
                      sOursDds = sDir + "_ours.dds";
    if (!WriteTga(sTga, kSide, bgra.data()) || !WriteTga(sTiny, 4, bgra.data()))
        return 1;
    std::vector<uint8_t> filePixels, fileBlocks;
    Tamb::g_CPUTaskQueue.StartThreads(nWorkers, 262144);
    const int nBlocks = (kSide / 4) * (kSide / 4);
    std::printf("2048 x 2048, best of %d rounds, %d processors, %d workers\n", nRounds, nCpus, nWorkers);
    for (const int nFormat : {0, 2})
    {
        const bool bDxt5 = nFormat == 2;
        const int nBlockBytes = bDxt5 ? 16 : 8, nSquishFlags = bDxt5 ? squish::kDxt5 : squish::kDxt1;
        const int nPitch = kSide / 4 * nBlockBytes / 4; // one pixel row's share of a block row
        std::vector<uint8_t> ours(size_t(nBlocks) * nBlockBytes), peer(ours.size());
        const char* szName = bDxt5 ? "DXT5" : "DXT1";
        bool bFile = true;
        const double fPar = Best(nRounds, [&] { bFile = CompressFile(sTga, sOursDds, nFormat, filePixels, fileBlocks) && bFile; });
        const std::string sOptions = std::string("env -u OMP_NUM_THREADS nvcompress -silent -nocuda -nomips ") + (bDxt5 ? "-bc3 " : "-bc1 ");
        const std::string sCmd = sOptions + sTga + " " + sDds + " > /dev/null 2>&1";
        const std::string sTinyCmd = sOptions + sTiny + " " + sDds + " > /dev/null 2>&1";
        int nRc = 0;
        const double fNv = Best(nRounds, [&] { nRc |= std::system(sCmd.c_str()); });
        const double fNvStart = Best(nRounds, [&] { nRc |= std::system(sTinyCmd.c_str()); });
        char szWhat[64];
        std::snprintf(szWhat, sizeof szWhat, "%s file compress, %d workers + caller", szName, nWorkers);
        if (!bFile)
        {
            std::printf("%s: the engine's side could not read or write its files: no ratio\n", szWhat);
            bAll = false;
        }
        else if (nRc == 0 && fNv > fNvStart)
        {
            Report(szWhat, fPar, fNv - fNvStart, "nvcompress -nocuda");
            std::printf("  nvcompress %.1f ms whole, of which %.1f ms its start on a 4 x 4 TGA (taken out)\n", fNv * 1e3,
                        fNvStart * 1e3);
        }
        else
        {
            std::printf("%s: nvcompress (libnvtt-bin) failed (%d): no ratio\n", szWhat, nRc);
            bAll = false;
        }
        const double fOne = Best(nRounds, [&] {
            Vell::CompressBlocks(kSide, kSide, 3, kSide * 4, bgra.data(), nFormat, nPitch, ours.data(), 0);
        });
        const double fSquish = Best(nRounds, [&] { squish::CompressImage(rgba.data(), kSide, kSide, peer.data(), nSquishFlags); });
        std::snprintf(szWhat, sizeof szWhat, "%s compress, one thread", szName);
        Report(szWhat, fOne, fSquish, "squish::CompressImage");
        std::printf("  blocks equal to libsquish's: %s\n", ours == peer ? "yes" : "no");
        std::vector<uint8_t> outOurs(bgra.size()), outPeer(bgra.size());
        const double fDec = Best(nRounds * 3, [&] {
            Vell::ConvertImage(kSide, kSide, nFormat, nPitch, ours.data(), 3, kSide * 4, outOurs.data());
        });
        const double fSqDec = Best(nRounds * 3, [&] { squish::DecompressImage(outPeer.data(), kSide, kSide, peer.data(), nSquishFlags); });
        std::snprintf(szWhat, sizeof szWhat, "%s decode to BGRA", szName);
        Report(szWhat, fDec, fSqDec, "squish::DecompressImage");
    }
    Tamb::g_CPUTaskQueue.StartThreads(0, 0);
    Tamb::g_CPUTaskQueue.JoinRetiredThreads();
    std::remove(sTga.c_str());
    std::remove(sDds.c_str());
    std::remove(sTiny.c_str());
    std::remove(sOursDds.c_str());
    return bAll ? 0 : 1;
}
