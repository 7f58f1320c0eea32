// terrgen: makes the sample map's grid files with the engine's own terrain, or checks a map.
//   terrgen OUTPUT                   writes OUTPUT/Sample/*.grid
//   terrgen --check DIR [-slope=N] [-size=W] [-border=B] [-workers=N]
//                                    loads the map folder DIR (257 samples, border 1000 unless
//                                    given), rebuilds passability at N degrees (30) and prints
//                                    the sizes, the grid hashes and pass grid 1 ('.' passable)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Kesh/terrain/geTerrain.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/fs/fsCompressedBlock.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "Tamb/base/tbTask.h"
#include "../toolArgs.h"

namespace {

constexpr int32_t kSide = 257;
constexpr int32_t kBorder = 1000;
enum : uint8_t { tSand = 0, tRock = 1, tGrass = 2 };

bool SetRootFolder(const std::string& sFolder)
{
    Tamb::FileSystemPtr fs;
    std::string sRoot = sFolder.empty() ? "./" : sFolder;
    if (sRoot.back() != '/')
        sRoot += '/';
    if (Tamb::ErrorText err = Tamb::CreateWinFS(fs, sRoot.c_str()))
    {
        std::fprintf(stderr, "terrgen: cannot use '%s': %s\n", sFolder.c_str(), err);
        return false;
    }
    FS::SetRoot(fs);
    return true;
}

// The sample ground, by sample: a plain at 1000; a hill to 2400 with a flat top around
// (6400, 6400), its flanks too steep to walk but for a causeway rising gently from the east;
// a 45-degree ramp up to a plateau at 3000 and down again; a ditch 300 deep.
int32_t SampleHeight(int32_t i, int32_t j)
{
    const double d = std::hypot(i - 64.0, j - 64.0);
    if (d <= 5)
        return 2400;
    // About 17 degrees, under the sample's 30-degree limit; its sides stay steep.
    if (i > 64 && std::abs(j - 64) <= 3 && d < 50)
        return 2400 - int32_t(std::lround(1400 * (d - 5) / 45));
    if (d < 30)
        return 1000 + int32_t(std::lround(1400 * 0.5 * (1 + std::cos(M_PI * (d - 5) / 25))));
    if (j >= 140 && j <= 200 && i >= 150 && i <= 230)
    {
        if (i <= 170)
            return 1000 + 100 * (i - 150);
        if (i <= 210)
            return 3000;
        return 3000 - 100 * (i - 210);
    }
    if (i >= 60 && i <= 64 && j >= 150 && j <= 240)
        return 700;
    return 1000;
}

int Generate(const std::string& sOut)
{
    if (!SetRootFolder(sOut))
        return 1;
    FS::CreateDirectory("Sample");
    Kesh::Terrain t;
    if (Tamb::ErrorText err = t.Init(kSide, kSide, kBorder))
    {
        std::fprintf(stderr, "terrgen: %s\n", err);
        return 1;
    }
    uint16_t* h = t.GetHeightMap();
    for (int32_t j = 0; j < kSide; ++j)
        for (int32_t i = 0; i < kSide; ++i)
            h[j * kSide + i] = uint16_t(SampleHeight(i, j));
    // Types: rock where the cell's corners differ by more than 30, grass on the plain, sand
    // elsewhere (hilltop, plateau, ditch floor).
    uint8_t* ty = t.GetTypeMap();
    const int32_t tw = t.GetTMapWidth();
    for (int32_t j = 0; j < t.GetTMapHeight(); ++j)
        for (int32_t i = 0; i < tw; ++i)
        {
            const int32_t c[4] = {h[j * kSide + i], h[j * kSide + i + 1], h[(j + 1) * kSide + i],
                                  h[(j + 1) * kSide + i + 1]};
            const int32_t lo = *std::min_element(c, c + 4), hi = *std::max_element(c, c + 4);
            ty[j * tw + i] = hi - lo > 30 ? tRock : lo == 1000 && hi == 1000 ? tGrass : tSand;
        }
    // A closed square on the plain and an open strip across the ramp.
    t.SetForceImpassableBox(Tamb::Box(Tamb::Point(10000, 18000), Tamb::Point(12000, 20000)), nullptr, 1);
    t.SetPassOverrideBox(t.GetForcePassableGrid(), Tamb::Box(Tamb::Point(15000, 16900), Tamb::Point(17000, 17100)),
                         nullptr, 0, 1);
    t.SaveGrids("Sample");
    std::printf("terrgen: wrote %sSample/ (HashGrids 0x%08x)\n", sOut.back() == '/' ? sOut.c_str() : (sOut + "/").c_str(),
                t.HashGrids());
    return 0;
}

int Check(const std::string& sDir, int32_t nSlope, int32_t nSide, int32_t nBorder, int32_t nWorkers)
{
    // The clean-up passes run on the "CPU Task" queue.
    Tamb::g_CPUTaskQueue.StartThreads(std::max(1, nWorkers), 256 * 1024);
    if (!SetRootFolder(sDir))
        return 1;
    Kesh::Terrain t;
    Kesh::TMapParams params;
    params.nWidth = params.nHeight = nSide;
    params.nPassBorder = nBorder;
    if (Tamb::ErrorText err = t.LoadGrids("", params))
    {
        std::fprintf(stderr, "terrgen: %s\n", err);
        return 1;
    }
    Kesh::Vars::const_MaxPassableTerrainSlope.m_nValue = nSlope;
    const Tamb::Box all(Tamb::Point(0, 0), Tamb::Point(t.GetMapWidth(), t.GetMapHeight()));
    t.RebuildPassability(all, false);
    t.ApplyPassOverrides(all);
    t.RemoveSmallPassAreas(all);
    t.UpdateSuperCells(all);
    std::printf("height map %d x %d, type map %d x %d, pass grid %d x %d, border %d, slope %d\n", t.GetHMapWidth(),
                t.GetHMapHeight(), t.GetTMapWidth(), t.GetTMapHeight(), t.GetPassWidth(), t.GetPassHeight(),
                t.GetBorder(), nSlope);
    std::printf("HashGrids 0x%08x\nHashPassGrids 0x%08x\n", t.HashGrids(), t.HashPassGrids());
    std::string row(size_t(t.GetPassWidth()) + 1, '\n');
    for (int32_t y = 0; y < t.GetPassHeight(); ++y)
    {
        for (int32_t x = 0; x < t.GetPassWidth(); ++x)
            row[size_t(x)] = t.IsPassableCell(x, y, 1) ? '.' : '#';
        std::fputs(row.c_str(), stdout);
    }
    return 0;
}

int32_t Option(int argc, char** argv, const char* szName, int32_t nDefault)
{
    const size_t n = std::strlen(szName);
    for (int i = 3; i < argc; ++i)
        if (std::strncmp(argv[i], szName, n) == 0)
            return int32_t(std::strtol(argv[i] + n, nullptr, 10));
    return nDefault;
}

} // namespace

int main(int argc, char** argv)
{
    constexpr const char* kUsage =
        "usage: terrgen OUTPUT | terrgen --check DIR [-slope=N] [-size=W] [-border=B] [-workers=N]\n";
    if (const int nExit = ToolArgs::Check(argc, argv, kUsage, {"--check", "-slope=", "-size=", "-border=", "-workers="});
        nExit >= 0)
        return nExit;
    Tamb::RegisterPageCodecs();
    if (argc >= 3 && std::strcmp(argv[1], "--check") == 0)
        return Check(argv[2], Option(argc, argv, "-slope=", 30), Option(argc, argv, "-size=", kSide),
                     Option(argc, argv, "-border=", kBorder), Option(argc, argv, "-workers=", 1));
    if (argc == 2 && argv[1][0] != '-')
        return Generate(argv[1]);
    return ToolArgs::Refuse(kUsage);
}
