// The OpenGL shader path's CPU side on the project's effects (data/ShaderCacheVariants.txt):
// the engine's preprocessor run (mcpp linked in, files through the engine's file systems, a copy
// of each output written to ShaderPreprocessorTemp/ and flushed) beside Debian's mcpp library
// (libmcpp.so, loaded apart so that it keeps its own state) preprocessing the same files with
// the same arguments in this process, from the files on disk into its memory buffers, then
// writing and flushing its copy of the output as the engine does; and
// loading a finished record from the shader cache pack beside preprocessing the effect into a
// record. The summary takes the best of several interleaved rounds of each (--rounds=N, default
// 5), on the thread's CPU time (the flushes wait for the disk: the wall time is printed beside
// it).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <time.h>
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
    std::vector<std::string> aPeerArgs; // mcpp's arguments for the library peer
    std::string sPeerCopy;              // where the peer keeps its copy of the output
    std::string sRecordName; // in the scratch shader cache
};
std::vector<Variant> g_aVariants;
stdfs::path g_Root;

// The engine's define arguments for a description (as RunShaderPreprocessor makes them: each
// "#define NAME DEFINITION" line as NAME=DEFINITION), around the input file on disk.
std::vector<std::string> PeerArguments(const Vell::TEffectDescr& descr, const std::string& sInput)
{
    std::string sDefines, sOutName = descr.m_Name.c_str();
    Vell::TShaderDefsToFile composer(sDefines, sOutName);
    if (!descr.m_Key.ComposeDefines(composer))
        std::exit(1);
    sDefines += "#define GLSL\n";
    std::vector<std::string> a = {"mcpp", "-@std", sInput, "-I", g_sData + "/Shaders/", "-I", g_sData + "/ProjectShaders/", "-P"};
    for (size_t u = 0; u < sDefines.size();)
    {
        size_t uEnd = sDefines.find('\n', u);
        if (uEnd == std::string::npos)
            uEnd = sDefines.size();
        std::string sLine = sDefines.substr(u, uEnd - u);
        u = uEnd + 1;
        sLine = sLine.size() > 8 ? sLine.substr(8, 1023) : std::string();
        const size_t uBlank = sLine.find(' ');
        if (uBlank != std::string::npos && sLine.find_first_not_of(' ', uBlank) != std::string::npos)
            sLine[uBlank] = '=';
        a.push_back("-D");
        a.push_back(sLine);
    }
    return a;
}

// Debian's mcpp library, bound to its own symbols (the engine links another copy of mcpp).
struct McppLibrary
{
    int (*pfnMain)(int, char**) = nullptr;
    void (*pfnUseMemBuffers)(int) = nullptr;
    char* (*pfnGetMemBuffer)(int) = nullptr;

    bool Load()
    {
        void* h = dlopen("libmcpp.so.0", RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
        if (!h)
            return false;
        pfnMain = reinterpret_cast<int (*)(int, char**)>(dlsym(h, "mcpp_lib_main"));
        pfnUseMemBuffers = reinterpret_cast<void (*)(int)>(dlsym(h, "mcpp_use_mem_buffers"));
        pfnGetMemBuffer = reinterpret_cast<char* (*)(int)>(dlsym(h, "mcpp_get_mem_buffer"));
        if (!pfnMain || !pfnUseMemBuffers || !pfnGetMemBuffer)
            return false;
        pfnUseMemBuffers(1);
        return true;
    }
};
McppLibrary g_Mcpp;

void Prepare()
{
    g_Root = stdfs::temp_directory_path() / ("kesh_shader_prep_" + std::to_string(getpid()));
    stdfs::create_directories(g_Root / "ShaderCache");
    stdfs::create_directories(g_Root / "PeerCopies");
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
        if (uBar != std::string::npos)
            Vell::ParseShaderDefines(s.c_str() + uBar, v.descr.m_Key);
        v.aPeerArgs = PeerArguments(v.descr, g_sData + "/Shaders/" + s.substr(0, uBar));
        v.sPeerCopy = (g_Root / "PeerCopies" / std::to_string(g_aVariants.size())).string();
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

// The output text of the library's last run (0: its output stream).
size_t g_uPeerBytes = 0;

void RunMcppLibrary(const Variant& v)
{
    std::vector<char*> aArgs;
    for (const std::string& a : v.aPeerArgs)
        aArgs.push_back(const_cast<char*>(a.c_str()));
    aArgs.push_back(nullptr);
    g_Mcpp.pfnUseMemBuffers(1); // empties the buffers of the run before
    if (g_Mcpp.pfnMain(int(aArgs.size() - 1), aArgs.data()) != 0)
    {
        std::fprintf(stderr, "mcpp's library failed on %s\n", v.sLine.c_str());
        std::exit(1);
    }
    const char* sz = g_Mcpp.pfnGetMemBuffer(0);
    g_uPeerBytes = sz ? std::strlen(sz) : 0;
    // The engine keeps a copy of every output, written and flushed to disk: so does the peer.
    if (FILE* f = std::fopen(v.sPeerCopy.c_str(), "wb"))
    {
        std::fwrite(sz ? sz : "", 1, g_uPeerBytes, f);
        std::fflush(f);
        fsync(fileno(f));
        std::fclose(f);
    }
    // Its diagnostics are taken too, as the engine's run collects them; without this the
    // library's next runs leave the output buffer empty.
    benchmark::DoNotOptimize(g_Mcpp.pfnGetMemBuffer(1));
    benchmark::DoNotOptimize(g_uPeerBytes);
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
BENCHMARK(BM_All<RunMcppLibrary>)->Name("mcpp's library in this process")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_All<MakeRecord>)->Name("record made: two passes and the build")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_All<LoadRecord>)->Name("record loaded from the cache folder")->Unit(benchmark::kMicrosecond);

double ThreadCpuMicros()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// One pass over all variants, in microseconds: the thread's CPU time and the wall time.
struct Pass
{
    double fCpu = 1e30, fWall = 1e30;
};

template <void (*F)(const Variant&)>
void Measure(Pass& best, int nPasses)
{
    const double c0 = ThreadCpuMicros();
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < nPasses; ++i)
        for (const Variant& v : g_aVariants)
            F(v);
    const auto t1 = std::chrono::steady_clock::now();
    best.fCpu = std::min(best.fCpu, (ThreadCpuMicros() - c0) / nPasses);
    best.fWall = std::min(best.fWall, std::chrono::duration<double, std::micro>(t1 - t0).count() / nPasses);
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
    if (!g_Mcpp.Load())
    {
        std::fprintf(stderr, "libmcpp.so.0 (Debian's libmcpp0) cannot be loaded\n");
        return 1;
    }
    Prepare();
    benchmark::Initialize(&nArgs, aArgs.data());
    benchmark::RunSpecifiedBenchmarks();

    // Both sides must make the same text.
    for (const Variant& v : g_aVariants)
    {
        char* sz = Vell::RunShaderPreprocessor(v.descr, "#define GLSL\n", "Shaders/", "ProjectShaders/", false);
        const size_t uOurs = sz ? std::strlen(sz) : 0;
        Tamb::MemFree(sz);
        RunMcppLibrary(v);
        if (uOurs != g_uPeerBytes)
            std::printf("  %s: engine %zu bytes, mcpp's library %zu bytes\n", v.sLine.c_str(), uOurs, g_uPeerBytes);
    }

    Pass ours, peer, make, load;
    for (int r = 0; r < nRounds; ++r)
    {
        Measure<Preprocess>(ours, 5);
        Measure<RunMcppLibrary>(peer, 5);
        Measure<MakeRecord>(make, 3);
        Measure<LoadRecord>(load, 100);
    }
    std::printf("\n%zu variants, best of %d rounds, one pass over all of them (thread CPU / wall):\n", g_aVariants.size(),
                nRounds);
    std::printf("  engine preprocessor   %10.1f / %10.1f us\n", ours.fCpu, ours.fWall);
    std::printf("  mcpp's library        %10.1f / %10.1f us   engine / library = %.3f (CPU), %.3f (wall)\n", peer.fCpu,
                peer.fWall, ours.fCpu / peer.fCpu, ours.fWall / peer.fWall);
    std::printf("  record made           %10.1f / %10.1f us\n", make.fCpu, make.fWall);
    std::printf("  record loaded         %10.1f / %10.1f us   made / loaded = %.1f (CPU)\n", load.fCpu, load.fWall,
                make.fCpu / load.fCpu);
    FS::ReleaseMountTargets();
    FS::SetRoot(nullptr);
    stdfs::remove_all(g_Root);
    return 0;
}
