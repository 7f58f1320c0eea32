// Reading many small files from a pack beside reading the same files loose from the native file
// system, both through the root API, and beside a plain POSIX open/pread/close of each loose
// file (one pread into a buffer larger than any of them). The three run interleaved, several
// rounds each (--rounds=N, default 5); the ratios at the end use each one's best round, since
// on a shared machine a slow round only says that someone else had the processors.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Tamb/base/crDebug.h"
#include "bench/benchBest.h"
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
    CreateMemBlock(mem, 1 << 24);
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
    std::vector<std::string> paths;
    for (const std::string& name : g_Names)
        paths.push_back(sPrefix + name);
    std::vector<char> buf(65536);
    uint64_t uBytes = 0;
    for (auto _ : state)
    {
        for (const std::string& path : paths)
        {
            BlockPtr b;
            if (FS::Open(b, path.c_str(), 0x11))
            {
                state.SkipWithError("open failed");
                return;
            }
            const uint64_t uSize = b->GetSize();
            if (uSize > buf.size() || b->Read(0, buf.data(), uSize))
            {
                state.SkipWithError("read failed");
                return;
            }
            uBytes += uSize;
        }
    }
    state.SetBytesProcessed(int64_t(uBytes));
    state.SetItemsProcessed(int64_t(state.iterations()) * kFiles);
}

void BM_ReadFromPack(benchmark::State& state) { ReadAll(state, "Pack/"); }
void BM_ReadLoose(benchmark::State& state) { ReadAll(state, "loose/"); }

// The floor under the loose column: the system calls a reader needs at the least.
void BM_ReadPosix(benchmark::State& state)
{
    std::vector<std::string> paths;
    for (const std::string& name : g_Names)
        paths.push_back((g_Root / "loose" / name).string());
    std::vector<char> buf(65536);
    uint64_t uBytes = 0;
    for (auto _ : state)
    {
        for (const std::string& path : paths)
        {
            const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
            {
                state.SkipWithError("open failed");
                return;
            }
            const ssize_t n = pread(fd, buf.data(), buf.size(), 0);
            close(fd);
            if (n < 0)
            {
                state.SkipWithError("read failed");
                return;
            }
            uBytes += uint64_t(n);
        }
    }
    state.SetBytesProcessed(int64_t(uBytes));
    state.SetItemsProcessed(int64_t(state.iterations()) * kFiles);
}

void RegisterRounds(int nRounds)
{
    for (int r = 0; r < nRounds; ++r)
    {
        benchmark::RegisterBenchmark("BM_ReadFromPack", &BM_ReadFromPack)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_ReadLoose", &BM_ReadLoose)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_ReadPosix", &BM_ReadPosix)->Unit(benchmark::kMillisecond);
    }
}

} // namespace

int main(int argc, char** argv)
{
    const int nRounds = bench::TakeRounds(argc, argv, 5);
    Debug::SetDebugOutput([](const char*) {});
    Prepare();
    benchmark::Initialize(&argc, argv);
    RegisterRounds(nRounds);
    bench::BestReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double pack = reporter.m_Times["BM_ReadFromPack"];
    const double loose = reporter.m_Times["BM_ReadLoose"];
    const double posix = reporter.m_Times["BM_ReadPosix"];
    printf("\n%d files, best of %d rounds each:\n", kFiles, nRounds);
    if (pack > 0 && loose > 0 && posix > 0)
        printf("per file: pack %.2f us, loose %.2f us, POSIX open/pread/close %.2f us\n", pack * 1000 / kFiles,
               loose * 1000 / kFiles, posix * 1000 / kFiles);
    if (loose > 0 && posix > 0)
        printf("loose / POSIX time ratio: %.3f (1 means no cost over the bare system calls)\n", loose / posix);
    if (pack > 0 && loose > 0)
        printf("pack / loose time ratio: %.3f (below 1 means the pack is faster)\n", pack / loose);
    FS::ReleaseMountTargets();
    FS::SetRoot(nullptr);
    stdfs::remove_all(g_Root);
    return 0;
}
