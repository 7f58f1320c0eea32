// 2,000 meshes bulk-loaded through the mesh cache (read, parse, convert source vertices to the
// packed device layout, queue the uploads) beside assimp reading the same geometry from binary
// PLY files. The meshes are meshgen's samples, written again under 2,000 names (round robin);
// the PLY files carry each sample's positions, normals, texture coordinates and triangles (no
// tangent frame or bone weights: PLY has no place for them). Files live in /dev/shm.
//
// The engine runs its bulk-load task with the calling thread helping, with 0 or 3 "CPU Task"
// workers; assimp runs on 1 or 4 threads, each with its own importer, over equal shares of the
// files. Each side lists the folder inside the timing. Uploads stay queued (no device): they are
// dropped between rounds, as the peer's scenes are freed, outside the timing. Several rounds
// (--rounds=N, default 3); the ratios use each side's best round.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <assimp/Importer.hpp>
#include <assimp/mesh.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Tamb/base/tbTask.h"
#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "Tamb/fs/fsPersist.h"
#include "Vell/assets/vaMesh.h"
#include "Vell/assets/vaMeshCache.h"
#include "Vell/core/reUpdateQueues.h"
#include "bench/benchBest.h"

namespace stdfs = std::filesystem;

namespace {

constexpr int kMeshes = 2000;
stdfs::path g_Root;
std::vector<std::string> g_Keys; // base names of the bulk files

std::vector<uint8_t> ReadAll(const stdfs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void WriteAll(const stdfs::path& p, const std::vector<uint8_t>& v)
{
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size()));
    if (!f)
        std::abort();
}

template <class T>
void Append(std::vector<uint8_t>& v, T x)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&x);
    v.insert(v.end(), p, p + sizeof(T));
}

// Offsets of the normal and the texture coordinates in the source records of the formats
// meshgen writes (position is first in every format); -1 where a format has none.
struct SourceOffsets
{
    int32_t nNormal, nUV;
};

SourceOffsets OffsetsOf(int32_t nFormat)
{
    switch (nFormat)
    {
    case 0: return {12, 24}; // NUV
    case 3: return {12, 48}; // TSUVS
    case 7: return {20, 32}; // SKINNUVS
    default: return {-1, -1};
    }
}

// The geometry of a mesh file (all submeshes in one) as a binary little-endian PLY file.
std::vector<uint8_t> ToPly(const std::vector<uint8_t>& qxm)
{
    std::vector<uint8_t> bytes = qxm;
    Tamb::BlockPtr block;
    Tamb::CreateStaticMemBlock(block, bytes.data(), bytes.size());
    Tamb::PersistStreamPtr stream;
    Vell::VellMeshPersist mesh;
    if (Tamb::OpenPersistRead(stream, block, Vell::uMeshClassID, true) || stream->PersistBool(&mesh.m_bPacked) ||
        mesh.Persist(stream.Get()) || mesh.m_bPacked)
    {
        std::fprintf(stderr, "a sample mesh does not read back as source vertices\n");
        std::abort();
    }
    std::vector<uint8_t> body;
    int32_t nVertices = 0, nFaces = 0;
    for (int32_t s = 0; s < mesh.m_nSubMeshes; ++s)
        nVertices += mesh.m_pSubMeshes[s].m_nVertices;
    for (int32_t s = 0; s < mesh.m_nSubMeshes; ++s)
    {
        const Vell::SubMesh& sub = mesh.m_pSubMeshes[s];
        const SourceOffsets o = OffsetsOf(sub.m_nFormat);
        const int32_t nStride = Vell::GetSourceStride(sub.m_nFormat);
        for (int32_t v = 0; v < sub.m_nVertices; ++v)
        {
            const uint8_t* p = sub.m_pVertices + size_t(v) * size_t(nStride);
            float f[8] = {0, 0, 0, 0, 0, 1, 0, 0};
            std::memcpy(f, p, 12);
            if (o.nNormal >= 0)
                std::memcpy(f + 3, p + o.nNormal, 12);
            if (o.nUV >= 0)
                std::memcpy(f + 6, p + o.nUV, 8);
            for (float x : f)
                Append(body, x);
        }
    }
    int32_t nBase = 0;
    for (int32_t s = 0; s < mesh.m_nSubMeshes; ++s)
    {
        const Vell::SubMesh& sub = mesh.m_pSubMeshes[s];
        for (int32_t i = 0; i + 2 < sub.m_nIndices; i += 3, ++nFaces)
        {
            Append(body, uint8_t(3));
            for (int32_t k = 0; k < 3; ++k)
                Append(body, int32_t(nBase + sub.m_pIndices[i + k]));
        }
        nBase += sub.m_nVertices;
    }
    nVertices = nBase;
    const std::string sHead = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(nVertices) +
                              "\nproperty float x\nproperty float y\nproperty float z\n"
                              "property float nx\nproperty float ny\nproperty float nz\n"
                              "property float s\nproperty float t\nelement face " +
                              std::to_string(nFaces) + "\nproperty list uchar int vertex_indices\nend_header\n";
    std::vector<uint8_t> out(sHead.begin(), sHead.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

uint64_t Mix(uint64_t h, uint64_t x) { return (h ^ x) * 0x100000001b3ull; }

uint64_t FloatBits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

struct Work
{
    int64_t nMeshes = 0, nVertices = 0, nTriangles = 0;
    uint64_t uChecksum = 0xcbf29ce484222325ull;
};

// What the cache holds after a bulk load: counts, and a checksum over each mesh's vertex and
// index counts and its position decode (which follows from the bounds the converter used).
Work EngineWork()
{
    Work w;
    for (const std::string& sKey : g_Keys)
    {
        Vell::VellMesh* p = Vell::IsMeshCached(sKey.c_str()) ? Vell::LoadMesh(("Meshes/" + sKey + ".qxm").c_str()) : nullptr;
        if (!p)
            continue;
        ++w.nMeshes;
        w.nVertices += p->GetNumVertices();
        w.nTriangles += p->GetNumTriangles();
        for (int32_t s = 0; s < p->m_nSubMeshes; ++s)
            w.uChecksum = Mix(Mix(w.uChecksum, uint64_t(p->m_pSubMeshes[s].m_VB.m_nCount)),
                              uint64_t(p->m_pSubMeshes[s].m_IB.m_nCount));
        for (float f : p->m_afPositionDecode)
            w.uChecksum = Mix(w.uChecksum, FloatBits(f));
    }
    return w;
}

Work g_EngineWork, g_PeerWork;

void BM_Engine(benchmark::State& state)
{
    Tamb::g_CPUTaskQueue.StartThreads(int(state.range(0)), 512 * 1024);
    for (auto _ : state)
    {
        if (!Vell::QueueBulkMeshLoad({""}, false))
        {
            state.SkipWithError("the bulk load is busy");
            break;
        }
        Vell::WaitForBulkMeshLoad();
        state.PauseTiming();
        g_EngineWork = EngineWork();
        Vell::ClearDeferredUpdates();
        Vell::UnloadAllMeshesAndAnims();
        state.ResumeTiming();
    }
    Tamb::g_CPUTaskQueue.StartThreads(0, 0);
    Tamb::g_CPUTaskQueue.JoinRetiredThreads();
    if (g_EngineWork.nMeshes != kMeshes)
        state.SkipWithError("not every mesh loaded");
}

void BM_Assimp(benchmark::State& state)
{
    const int nThreads = int(state.range(0));
    std::vector<std::unique_ptr<Assimp::Importer>> aImporters;
    for (int t = 0; t < nThreads; ++t)
        aImporters.push_back(std::make_unique<Assimp::Importer>());
    for (auto _ : state)
    {
        std::vector<std::string> aFiles;
        for (const auto& e : stdfs::directory_iterator(g_Root / "Ply"))
            aFiles.push_back(e.path().string());
        std::vector<std::vector<const aiScene*>> aScenes(static_cast<size_t>(nThreads));
        auto run = [&](int t) {
            Assimp::Importer& imp = *aImporters[size_t(t)];
            for (size_t i = size_t(t); i < aFiles.size(); i += size_t(nThreads))
            {
                // An importer owns one scene at a time: take each over so all stay loaded.
                if (imp.ReadFile(aFiles[i], 0))
                    aScenes[size_t(t)].push_back(imp.GetOrphanedScene());
            }
        };
        std::vector<std::thread> aThreads;
        for (int t = 1; t < nThreads; ++t)
            aThreads.emplace_back(run, t);
        run(0);
        for (std::thread& th : aThreads)
            th.join();
        state.PauseTiming();
        Work w;
        for (const auto& aList : aScenes)
            for (const aiScene* pScene : aList)
            {
                ++w.nMeshes;
                for (unsigned m = 0; m < pScene->mNumMeshes; ++m)
                {
                    const aiMesh* pMesh = pScene->mMeshes[m];
                    w.nVertices += pMesh->mNumVertices;
                    w.nTriangles += pMesh->mNumFaces;
                    for (unsigned v = 0; v < pMesh->mNumVertices; ++v)
                        for (float f : {pMesh->mVertices[v].x, pMesh->mVertices[v].y, pMesh->mVertices[v].z})
                            w.uChecksum = Mix(w.uChecksum, FloatBits(f));
                }
                delete pScene;
            }
        g_PeerWork = w;
        state.ResumeTiming();
    }
    if (g_PeerWork.nMeshes != kMeshes)
        state.SkipWithError("not every PLY file loaded");
}

BENCHMARK(BM_Engine)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Assimp)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    const int nRounds = bench::TakeRounds(argc, argv, 3);
    g_Root = stdfs::path("/dev/shm") / ("kesh_bench_meshes_" + std::to_string(getpid()));
    const stdfs::path gen = g_Root / "Samples";
    stdfs::create_directories(g_Root / "Bulk" / "Meshes");
    stdfs::create_directories(g_Root / "Ply");
    const std::string sCommand = std::string(KESH_MESHGEN) + " '" + gen.string() + "' >/dev/null";
    if (std::system(sCommand.c_str()) != 0)
    {
        std::fprintf(stderr, "meshgen failed\n");
        return 1;
    }
    std::vector<stdfs::path> aSamples;
    for (const auto& e : stdfs::directory_iterator(gen / "Meshes"))
        aSamples.push_back(e.path());
    std::sort(aSamples.begin(), aSamples.end());
    std::vector<std::vector<uint8_t>> aQxm, aPly;
    for (const stdfs::path& p : aSamples)
    {
        aQxm.push_back(ReadAll(p));
        aPly.push_back(ToPly(aQxm.back()));
    }
    char szName[32];
    for (int i = 0; i < kMeshes; ++i)
    {
        std::snprintf(szName, sizeof(szName), "m%04d", i);
        g_Keys.push_back(szName);
        WriteAll(g_Root / "Bulk" / "Meshes" / (g_Keys.back() + ".qxm"), aQxm[size_t(i) % aQxm.size()]);
        WriteAll(g_Root / "Ply" / (g_Keys.back() + ".ply"), aPly[size_t(i) % aPly.size()]);
    }
    std::printf("%d meshes from %zu samples of meshgen\n", kMeshes, aSamples.size());

    Tamb::FileSystemPtr fs;
    Tamb::CreateWinFS(fs, ((g_Root / "Bulk").string() + "/").c_str());
    FS::SetRoot(fs);
    Vell::InitMeshSystem(nullptr, nullptr);

    bench::BestReporter reporter;
    bench::RunWithRepetitions(argc, argv, nRounds, reporter);

    const auto show = [](const char* szSide, const Work& w) {
        std::printf("  %-7s %lld meshes, %lld vertices, %lld triangles, checksum %016llx\n", szSide,
                    (long long)w.nMeshes, (long long)w.nVertices, (long long)w.nTriangles,
                    (unsigned long long)w.uChecksum);
    };
    std::printf("\nwork of the last round:\n");
    show("engine", g_EngineWork);
    show("assimp", g_PeerWork);
    std::printf("ratios, engine to assimp at equal thread counts (below 1: the engine is faster):\n");
    const double f1 = reporter.Get("BM_Engine/0/real_time"), f4 = reporter.Get("BM_Engine/3/real_time");
    const double p1 = reporter.Get("BM_Assimp/1/real_time"), p4 = reporter.Get("BM_Assimp/4/real_time");
    if (p1 > 0 && f1 > 0)
        std::printf("  1 thread   %.3f  (%.1f vs %.1f us per mesh)\n", f1 / p1, f1 * 1000 / kMeshes, p1 * 1000 / kMeshes);
    if (p4 > 0 && f4 > 0)
        std::printf("  4 threads  %.3f  (%.1f vs %.1f us per mesh)\n", f4 / p4, f4 * 1000 / kMeshes, p4 * 1000 / kMeshes);

    Vell::ClearDeferredUpdates();
    Vell::ShutdownMeshSystem();
    FS::SetRoot(nullptr);
    stdfs::remove_all(g_Root);
    return 0;
}
