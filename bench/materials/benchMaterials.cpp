// Loading 2,000 materials from the binary library beside parsing their .mtl descriptions with
// pugixml. The engine's side opens the library (index, records, string pool) and, in the second
// case, also makes every material of it; the peer reads each description file and walks its
// elements into names and numbers. Files live in /dev/shm. Several rounds (--rounds=N, default
// 3); the ratios use each side's best round.
#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/benchBest.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "Vell/assets/vaMaterial.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/core/reEngine.h"
#include "Vell/device/reRecordingDevice.h"

namespace stdfs = std::filesystem;

namespace {

constexpr int kMaterials = 2000;
stdfs::path g_Root;
std::vector<std::string> g_Names;

// Four maps, a shader and a property line; every tenth material has two sub-materials.
std::string Description(int i)
{
    char sz[64];
    std::snprintf(sz, sizeof sz, "m%04d", i);
    const std::string s(sz);
    std::string x = "<Material>\n  <BaseColorMap Name=\"" + s + "_bc.dds\"/>\n  <NormalMap Name=\"" + s +
                    "_nm.dds\"/>\n  <RMMap Name=\"" + s + "_rm.dds\"/>\n  <AOMap Name=\"Common/ao" +
                    std::to_string(i % 7) + ".dds\"/>\n  <Shader Name=\"mesh\"/>\n  <Property Opacity=\"" +
                    std::to_string(50 + i % 51) + "\" CastShadow=\"1\" DepthSmooth=\"" + std::to_string(i % 5) +
                    "\"/>\n";
    if (i % 10 == 0)
        x += "  <Material><Property Opacity=\"7\"/></Material>\n  <Material><BaseColorMap Name=\"" + s +
             "_sub.dds\"/></Material>\n";
    return x + "</Material>\n";
}

void WriteText(const stdfs::path& p, const std::string& s)
{
    FILE* f = std::fopen(p.c_str(), "wb");
    if (!f)
        std::abort();
    std::fwrite(s.data(), 1, s.size(), f);
    std::fclose(f);
}

void BM_LibraryOpen(benchmark::State& state)
{
    for (auto _ : state)
    {
        Vell::MaterialManager m;
        benchmark::DoNotOptimize(m.LoadBinaryLibraries(nullptr));
    }
}
BENCHMARK(BM_LibraryOpen)->Unit(benchmark::kMillisecond);

void BM_LibraryAllMaterials(benchmark::State& state)
{
    for (auto _ : state)
    {
        Vell::MaterialManager m;
        m.LoadBinaryLibraries(nullptr);
        for (const std::string& s : g_Names)
            benchmark::DoNotOptimize(m.GetMaterial(s.c_str()));
    }
}
BENCHMARK(BM_LibraryAllMaterials)->Unit(benchmark::kMillisecond);

// What a text reader keeps of one description: names and numbers.
struct Parsed
{
    std::vector<std::string> maps;
    std::string shader;
    int nOpacity = 100, nCastShadow = 0, nDepthSmooth = 0, nSubs = 0;
};

void Walk(const pugi::xml_node& n, Parsed& p)
{
    for (const pugi::xml_node& c : n.children())
    {
        const std::string_view e = c.name();
        if (e == "Material")
        {
            ++p.nSubs;
            Parsed sub;
            Walk(c, sub);
        }
        else if (e == "Shader")
            p.shader = c.attribute("Name").as_string();
        else if (e == "Property")
        {
            p.nOpacity = c.attribute("Opacity").as_int(p.nOpacity);
            p.nCastShadow = c.attribute("CastShadow").as_int(p.nCastShadow);
            p.nDepthSmooth = c.attribute("DepthSmooth").as_int(p.nDepthSmooth);
        }
        else
            p.maps.emplace_back(c.attribute("Name").as_string());
    }
}

void BM_PugixmlDescriptions(benchmark::State& state)
{
    for (auto _ : state)
    {
        int nSubs = 0;
        for (int i = 0; i < kMaterials; ++i)
        {
            pugi::xml_document doc;
            if (!doc.load_file((g_Root / "Materials" / g_Names[size_t(i)]).c_str()))
                state.SkipWithError("pugixml refused a description");
            Parsed p;
            Walk(doc.child("Material"), p);
            nSubs += p.nSubs;
        }
        benchmark::DoNotOptimize(nSubs);
    }
}
BENCHMARK(BM_PugixmlDescriptions)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    const int nRounds = bench::TakeRounds(argc, argv, 3);
    g_Root = stdfs::path("/dev/shm") / ("kesh_bench_materials_" + std::to_string(getpid()));
    stdfs::create_directories(g_Root / "Materials");
    stdfs::create_directories(g_Root / "BinAssets");
    for (int i = 0; i < kMaterials; ++i)
    {
        char sz[32];
        std::snprintf(sz, sizeof sz, "m%04d.mtl", i);
        g_Names.emplace_back(sz);
        WriteText(g_Root / "Materials" / sz, Description(i));
    }
    Tamb::FileSystemPtr fs;
    Tamb::CreateWinFS(fs, (g_Root.string() + "/").c_str()); // the root names a folder
    FS::SetRoot(fs);
    Vell::RecordingRenderDevice device;
    Vell::g_pRenderDevice = &device;
    Vell::g_pTextureManager = new Vell::TextureManager(false);
    {
        // The library the engine's tools leave: every description read once, then saved.
        Vell::MaterialManager m;
        m.LoadBinaryLibraries(nullptr);
        for (const std::string& s : g_Names)
            m.GetMaterial(s.c_str());
        if (const char* e = m.SaveBinaryLibrary())
        {
            std::fprintf(stderr, "library not saved: %s\n", e);
            return 1;
        }
    }
    {
        Vell::MaterialManager m;
        if (m.LoadBinaryLibraries(nullptr), m.GetLibraryCount() != 1)
        {
            std::fprintf(stderr, "the saved library is not found\n");
            return 1;
        }
    }

    bench::BestReporter reporter;
    bench::RunWithRepetitions(argc, argv, nRounds, reporter);
    const double fPeer = reporter.Get("BM_PugixmlDescriptions");
    if (fPeer > 0)
        std::printf("\nratios to pugixml parsing the 2,000 descriptions (below 1: the engine is faster):\n"
                    "  library opened          %.3f\n  library, every material %.3f\n",
                    reporter.Get("BM_LibraryOpen") / fPeer, reporter.Get("BM_LibraryAllMaterials") / fPeer);

    Vell::DestroyTextureManager();
    Vell::g_pRenderDevice = nullptr;
    FS::SetRoot(nullptr);
    stdfs::remove_all(g_Root);
    return 0;
}
