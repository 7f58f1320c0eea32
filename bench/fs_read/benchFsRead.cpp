// Reads a 64 MiB page-compressed file through FS::Open (transparent decoding, 1 MiB reads) and
// times the stock command-line decoders on the same contents: "zstd -d" on a zstd frame file and
// "lz4 -d" on an lz4 frame file. Prints engine/tool time ratios at the end (< 1: engine faster).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Tamb/fs/fsCompressedBlock.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"

extern char** environ;

namespace {

constexpr size_t kDataSize = 64u << 20;
std::string g_sDir;

std::vector<uint8_t> MakeData()
{
    // Game-like mix: text with numbers, some binary noise.
    static const char* const kWords[] = {"entity ", "terrain ", "position ", "script ", "render ", "\n", "0.25 ", "pack "};
    std::mt19937 rng(42);
    std::vector<uint8_t> v;
    v.reserve(kDataSize);
    while (v.size() < kDataSize)
    {
        if (rng() % 16 == 0)
        {
            for (int i = 0; i < 32 && v.size() < kDataSize; ++i)
                v.push_back(uint8_t(rng()));
            continue;
        }
        for (const char* w = kWords[rng() % 8]; *w && v.size() < kDataSize; ++w)
            v.push_back(uint8_t(*w));
    }
    return v;
}

// Runs a tool without a shell, its output to /dev/null; true on exit code 0.
bool RunTool(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int r = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (r != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void WritePageFile(const std::vector<uint8_t>& data, const std::string& sName, bool bZstd)
{
    Tamb::BlockPtr file, page;
    if (FS::Open(file, sName.c_str(), FS::OpenFlagsWriteWholeReadBack))
        std::abort();
    if (bZstd ? Tamb::CreateZstdBlock(page, file, 3) : Tamb::CreateLZ4HCBlock(page, file))
        std::abort();
    if (page->SetSize(data.size()) || page->Write(0, data.data(), data.size()) || page->Flush())
        std::abort();
}

bool Setup()
{
    char tmpl[] = "/tmp/kesh-bench-fs-XXXXXX";
    if (!mkdtemp(tmpl))
        return false;
    g_sDir = tmpl;
    Tamb::FileSystemPtr fs;
    Tamb::CreateWinFS(fs, (g_sDir + "/").c_str());
    FS::SetRoot(fs);
    Tamb::RegisterPageCodecs();
    const std::vector<uint8_t> data = MakeData();
    std::ofstream(g_sDir + "/data.bin", std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    WritePageFile(data, "data.zpg", true);
    WritePageFile(data, "data.lpg", false);
    return RunTool({"zstd", "-q", "-f", "-3", g_sDir + "/data.bin", "-o", g_sDir + "/data.zst"}) &&
           RunTool({"lz4", "-q", "-f", "-9", g_sDir + "/data.bin", g_sDir + "/data.lz4"});
}

void ReadThroughRoot(benchmark::State& state, const char* szName)
{
    std::vector<uint8_t> buf(1 << 20);
    for (auto _ : state)
    {
        Tamb::BlockPtr b;
        if (FS::Open(b, szName, FS::OpenFlagsRead))
        {
            state.SkipWithError("open failed");
            return;
        }
        const uint64_t uSize = b->GetSize();
        for (uint64_t off = 0; off < uSize; off += buf.size())
        {
            const uint64_t n = std::min<uint64_t>(buf.size(), uSize - off);
            if (b->Read(off, buf.data(), n))
            {
                state.SkipWithError("read failed");
                return;
            }
        }
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kDataSize));
}

void BM_RootReadZstdPages(benchmark::State& state) { ReadThroughRoot(state, "data.zpg"); }
void BM_RootReadLZ4Pages(benchmark::State& state) { ReadThroughRoot(state, "data.lpg"); }

void BM_ZstdCliDecode(benchmark::State& state)
{
    for (auto _ : state)
        if (!RunTool({"zstd", "-d", "-q", "-c", g_sDir + "/data.zst"}))
            state.SkipWithError("zstd -d failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kDataSize));
}

void BM_LZ4CliDecode(benchmark::State& state)
{
    for (auto _ : state)
        if (!RunTool({"lz4", "-d", "-q", "-c", g_sDir + "/data.lz4"}))
            state.SkipWithError("lz4 -d failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kDataSize));
}

BENCHMARK(BM_RootReadZstdPages)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZstdCliDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RootReadLZ4Pages)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LZ4CliDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each run's time per iteration to print the ratios.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (!r.error_occurred && r.iterations > 0)
                times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (!Setup())
    {
        std::fprintf(stderr, "set-up failed (are zstd and lz4 installed?)\n");
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char* a, const char* b) {
        auto ia = reporter.times.find(std::string(a) + "/real_time");
        auto ib = reporter.times.find(std::string(b) + "/real_time");
        if (ia != reporter.times.end() && ib != reporter.times.end() && ib->second > 0)
            std::printf("ratio %s / %s = %.2f\n", a, b, ia->second / ib->second);
    };
    ratio("BM_RootReadZstdPages", "BM_ZstdCliDecode");
    ratio("BM_RootReadLZ4Pages", "BM_LZ4CliDecode");
    for (const char* f : {"data.bin", "data.zpg", "data.lpg", "data.zst", "data.lz4"})
        unlink((g_sDir + "/" + f).c_str());
    rmdir(g_sDir.c_str());
    FS::SetRoot(nullptr);
    return 0;
}
