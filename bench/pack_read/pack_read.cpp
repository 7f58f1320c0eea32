// Reading many small files from a pack beside reading the same files loose from the native file
// system, both through the root API. Prints the time ratio at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Tamb/base/crDebug.h"
#include "Tamb/fs/fsMount.h"
#include "Tamb/fs/fsPack.h"
#include "Tamb/fs/fsPool.h"

using namespace Tamb;
namespace stdfs = std::filesystem;

namespace {

constexpr int kFiles = 2000;
stdfs::path g_Root;
std::vector<std::string> g_Names;

void Prepare()
{
    g_Root = stdfs::temp_directory_path() / ("kesh_pack_read_" + std::to_string(getpid()));
    stdfs::remove_all(g_Root);
    std::mt19937 rng(1);
    BlockPtr mem;
    CreateMemBlock(mem, 1 << 16);
    PoolPtr pool;
    CreateBlockPool(pool, mem);
    FileSystemPtr pack;
    CreatePackFS(pack, pool);
    for (int i = 0; i < kFiles; ++i)
    {
        const std::string dir = "d" + std::to_string(i % 40);
        const std::string name = dir + "/file" + std::to_string(i) + ".lua";
        std::string data(200 + rng() % 3800, '\0');
        for (char& c : data)
            c = char('a' + rng() % 26);
        stdfs::create_directories(g_Root / "loose" / dir);
        std::ofstream(g_Root / "loose" / name, std::ios::binary) << data;
        pack->CreateDirectory(dir.c_str());
        BlockPtr b;
        pack->Open(b, name.c_str(), 0x0E);
        b->SetSize(data.size());
        b->Write(0, data.data(), data.size());
        g_Names.push_back(name);
    }
    pack->Flush();
    pack = nullptr;
    pool = nullptr;
    std::ofstream(g_Root / "files.opk", std::ios::binary)
        .write(static_cast<const char*>(mem->GetData()), std::streamsize(mem->GetSize()));
    FS::BuildFileSystemTree((g_Root.string() + "/").c_str());
    FS::MountPack("Pack", "files.opk", nullptr, 0);
}

void ReadAll(benchmark::State& state, const std::string& sPrefix)
{
    std::vector<char> buf;
    uint64_t uBytes = 0;
    for (auto _ : state)
    {
        for (const std::string& name : g_Names)
        {
            BlockPtr b;
            if (FS::Open(b, (sPrefix + name).c_str(), 0x11))
            {
                state.SkipWithError("open failed");
                return;
            }
            buf.resize(size_t(b->GetSize()));
            b->Read(0, buf.data(), buf.size());
            uBytes += buf.size();
        }
    }
    state.SetBytesProcessed(int64_t(uBytes));
    state.SetItemsProcessed(int64_t(state.iterations()) * kFiles);
}

void BM_ReadFromPack(benchmark::State& state) { ReadAll(state, "Pack/"); }
void BM_ReadLoose(benchmark::State& state) { ReadAll(state, "loose/"); }
BENCHMARK(BM_ReadFromPack)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLoose)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            m_Times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> m_Times;
};

} // namespace

int main(int argc, char** argv)
{
    Debug::SetDebugOutput([](const char*) {});
    Prepare();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double pack = reporter.m_Times["BM_ReadFromPack"];
    const double loose = reporter.m_Times["BM_ReadLoose"];
    if (pack > 0 && loose > 0)
        printf("pack / loose time ratio: %.3f (%d files; below 1 means the pack is faster)\n", pack / loose, kFiles);
    FS::ReleaseMountTargets();
    FS::SetRoot(nullptr);
    stdfs::remove_all(g_Root);
    return 0;
}
