// The OpenGL shader path's CPU side on the project's effects (data/ShaderCacheVariants.txt):
// the engine's preprocessor run (mcpp in the process, files through the engine's file systems)
// beside Debian's `cpp -P` on the same file with the same defines (a process per run, as a
// build step would run it), and loading a finished record from the shader cache pack beside
// preprocessing the effect into a record. Google Benchmark times each case; the summary at the
// end takes the best of several interleaved rounds of each (--rounds=N, default 5) and prints
// the ratios.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Tamb/base/memAlloc.h"
#include "Tamb/base/tbHash.h"
#include "Tamb/fs/fsMount.h"
#include "Tamb/fs/fsNative.h"
#include "Vell/shaders/rePreprocessor.h"
#include "Vell/shaders/reShaderRecord.h"

namespace stdfs = std::filesystem;

namespace {

const std::string g_sData = KESH_SOURCE_DIR "/data";

struct Variant
{
    std::string sLine;
    Vell::TEffectDescr descr;
    std::string sCppCommand;
    std::string sRecordName; // in the scratch shader cache
};
std::vector<Variant> g_aVariants;
stdfs::path g_Root;

void Prepare()
{
    g_Root = stdfs::temp_directory_path() / ("kesh_shader_prep_" + std::to_string(getpid()));
    stdfs::create_directories(g_Root / "ShaderCache");
    FS::BuildFileSystemTree((g_Root.string() + "/").c_str());
    for (const char* szName : {"Shaders", "ProjectShaders"})
    {
        Tamb::FileSystemPtr fs;
        Tamb::CreateWinFS(fs, (g_sData + "/" + szName + "/").c_str());
        FS::GetMainDispatch()->Mount(fs, szName);
    }
    std::ifstream list(g_sData + "/ShaderCacheVariants.txt");
    for (std::string s; std::getline(list, s);)
    {
        if (s.empty() || s[0] == '#')
            continue;
        Variant v;
        v.sLine = s;
        const size_t uBar = s.find('|');
        v.descr.m_Name = StrID(s.substr(0, uBar).c_str());
        std::string sDefines = " -DGLSL";
        if (uBar != std::string::npos)
        {
            Vell::ParseShaderDefines(s.c_str() + uBar, v.descr.m_Key);
            // A fragment "NAME VALUE" defines NAME as VALUE: one argument, -DNAME=VALUE.
            for (size_t u = uBar; u != std::string::npos; u = s.find('|', u + 1))
            {
                std::string sDefine = s.substr(u + 1, s.find('|', u + 1) - u - 1);
                if (const size_t uSpace = sDefine.find(' '); uSpace != std::string::npos)
                    sDefine[uSpace] = '=';
                sDefines += " '-D" + sDefine + "'";
            }
        }
        v.sCppCommand = "cpp -P" + sDefines + " -I " + g_sData + "/ProjectShaders " + g_sData + "/Shaders/" +
                        s.substr(0, uBar) + " > /dev/null";
        // The record the cache would hold.
        Vell::ShaderFileMap files;
        void* p = nullptr;
        size_t u = 0;
        if (!Vell::PreprocessGLEffect(v.descr, &files, p, u, "Shaders/", "ProjectShaders/"))
        {
            std::fprintf(stderr, "%s does not preprocess\n", s.c_str());
            std::exit(1);
        }
        Tamb::MD5Hash md5;
        md5.Update(p, uint32_t(u));
        md5.Final();
        v.sRecordName = md5.GetDigestString();
        std::ofstream(g_Root / "ShaderCache" / v.sRecordName, std::ios::binary)
            .write(static_cast<const char*>(p), std::streamsize(u));
        Tamb::MemFree(p);
        g_aVariants.push_back(v);
    }
}

void Preprocess(const Variant& v)
{
    char* sz = Vell::RunShaderPreprocessor(v.descr, "#define GLSL\n", "Shaders/", "ProjectShaders/", false);
    benchmark::DoNotOptimize(sz);
    Tamb::MemFree(sz);
}

void RunCpp(const Variant& v)
{
    if (std::system(v.sCppCommand.c_str()) != 0)
    {
        std::fprintf(stderr, "cpp failed: %s\n", v.sCppCommand.c_str());
        std::exit(1);
    }
}

void LoadRecord(const Variant& v)
{
    Tamb::BlockPtr block;
    FS::Open(block, ("ShaderCache/" + v.sRecordName).c_str(), FS::OpenFlagsRead);
    std::vector<uint8_t> a(size_t(block->GetSize()));
    block->Read(0, a.data(), a.size());
    Vell::TGLEffectRecord r;
    benchmark::DoNotOptimize(Vell::ReadGLEffectRecord(a.data(), a.size(), r));
}

void MakeRecord(const Variant& v)
{
    Vell::ShaderFileMap files;
    void* p = nullptr;
    size_t u = 0;
    Vell::PreprocessGLEffect(v.descr, &files, p, u, "Shaders/", "ProjectShaders/");
    Tamb::MemFree(p);
}

template <void (*F)(const Variant&)>
void BM_All(benchmark::State& state)
{
    for (auto _ : state)
        for (const Variant& v : g_aVariants)
            F(v);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(g_aVariants.size()));
}

BENCHMARK(BM_All<Preprocess>)->Name("engine preprocessor, one pass per variant")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_All<RunCpp>)->Name("cpp -P, one process per variant")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_All<MakeRecord>)->Name("record made: two passes and the build")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_All<LoadRecord>)->Name("record loaded from the cache folder")->Unit(benchmark::kMicrosecond);

// Best time of one pass over all variants, in microseconds.
template <void (*F)(const Variant&)>
double Best(int nRounds, int nPasses)
{
    double best = 1e30;
    for (int r = 0; r < nRounds; ++r)
    {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < nPasses; ++i)
            for (const Variant& v : g_aVariants)
                F(v);
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::micro>(t1 - t0).count() / nPasses);
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    int nRounds = 5;
    std::vector<char*> aArgs;
    for (int i = 0; i < argc; ++i)
        if (std::strncmp(argv[i], "--rounds=", 9) == 0)
            nRounds = std::max(1, std::atoi(argv[i] + 9));
        else
            aArgs.push_back(argv[i]);
    int nArgs = int(aArgs.size());
    Prepare();
    benchmark::Initialize(&nArgs, aArgs.data());
    benchmark::RunSpecifiedBenchmarks();

    double aOurs = 1e30, aCpp = 1e30, aMake = 1e30, aLoad = 1e30;
    for (int r = 0; r < nRounds; ++r)
    {
        aOurs = std::min(aOurs, Best<Preprocess>(1, 20));
        aCpp = std::min(aCpp, Best<RunCpp>(1, 3));
        aMake = std::min(aMake, Best<MakeRecord>(1, 10));
        aLoad = std::min(aLoad, Best<LoadRecord>(1, 200));
    }
    std::printf("\n%zu variants, best of %d rounds, one pass over all of them:\n", g_aVariants.size(), nRounds);
    std::printf("  engine preprocessor  %10.1f us\n", aOurs);
    std::printf("  cpp -P (processes)   %10.1f us   engine / cpp = %.3f\n", aCpp, aOurs / aCpp);
    std::printf("  record made          %10.1f us\n", aMake);
    std::printf("  record loaded        %10.1f us   made / loaded = %.1f\n", aLoad, aMake / aLoad);
    FS::ReleaseMountTargets();
    FS::SetRoot(nullptr);
    stdfs::remove_all(g_Root);
    return 0;
}
