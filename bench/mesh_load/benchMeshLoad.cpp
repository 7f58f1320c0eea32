// 2,000 meshes bulk-loaded through the mesh cache (read, parse, convert source vertices to the
// packed device layout, queue the uploads) beside assimp reading the same meshes from its own
// binary format (assbin: every submesh with all of its vertex data, faces and the vertex format
// number) and converting them to the same packed layout with the engine's vertex converters, so
// that both sides read, parse and convert the same data. The meshes are meshgen's samples,
// written again under 2,000 names (round robin). Files live in /dev/shm.
//
// The engine runs its bulk-load task with the calling thread helping, with 0 or 3 "CPU Task"
// workers; assimp runs on 1 or 4 threads, each with its own importer, over equal shares of the
// files. Each side lists the folder inside the timing. Uploads stay queued (no device): they are
// dropped between rounds, as the peer's scenes and packed vertices are freed, outside the timing.
// Several rounds (--rounds=N, default 3); the ratios use each side's best round.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <assimp/Exporter.hpp>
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
#include "Vell/device/reUpdateQueues.h"
#include "Vell/device/reVertexFormats.h"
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

// A source vertex record's floats (the leading and the trailing ones of the format) and bytes
// are carried in assimp's channels: the position, then the other floats three by three in the
// normal and texture coordinate channels, and the bytes four by four as the components of colour
// channels.
struct RecordLayout
{
    int32_t nFloats1, nBytes, nFloats2;
    int32_t Floats() const { return nFloats1 + nFloats2; }
};

RecordLayout LayoutOf(int32_t nFormat)
{
    const Vell::StoredRecordCounts& c = Vell::g_aVertexFormats[nFormat].counts;
    return {c.nSourceFloats, c.nSourceBytes, c.nSourceFloats2};
}

// The slots of the floats after the position: the normal, then the texture channels (assbin
// keeps tangents only together with bitangents, so the tangent frame goes there too).
constexpr int kVectorSlots = 1 + AI_MAX_NUMBER_OF_TEXTURECOORDS;

aiVector3D* SlotArray(aiMesh& m, int nSlot)
{
    return nSlot == 0 ? m.mNormals : m.mTextureCoords[nSlot - 1];
}

void AllocateSlot(aiMesh& m, int nSlot, unsigned n)
{
    auto* p = new aiVector3D[n];
    if (nSlot == 0)
        m.mNormals = p;
    else
    {
        m.mTextureCoords[nSlot - 1] = p;
        m.mNumUVComponents[nSlot - 1] = 3;
    }
}

// The meshes of a mesh file as an assbin file: one aiMesh per submesh, named by its format.
std::vector<uint8_t> ToAssbin(const std::vector<uint8_t>& qxm)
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
    aiScene scene;
    scene.mNumMaterials = 1;
    scene.mMaterials = new aiMaterial*[1]{new aiMaterial};
    scene.mNumMeshes = unsigned(mesh.m_nSubMeshes);
    scene.mMeshes = new aiMesh*[scene.mNumMeshes];
    // The file's bounds (the converter's quantization follows from them) in the root's name.
    char szBounds[160];
    std::snprintf(szBounds, sizeof szBounds, "%a %a %a %a %a %a", double(mesh.m_afBoundsMin[0]),
                  double(mesh.m_afBoundsMin[1]), double(mesh.m_afBoundsMin[2]), double(mesh.m_afBoundsMax[0]),
                  double(mesh.m_afBoundsMax[1]), double(mesh.m_afBoundsMax[2]));
    scene.mRootNode = new aiNode(szBounds);
    scene.mRootNode->mNumMeshes = scene.mNumMeshes;
    scene.mRootNode->mMeshes = new unsigned[scene.mNumMeshes];
    for (int32_t s = 0; s < mesh.m_nSubMeshes; ++s)
    {
        const Vell::SubMesh& sub = mesh.m_pSubMeshes[s];
        const RecordLayout l = LayoutOf(sub.m_nFormat);
        const int32_t nStride = Vell::GetSourceStride(sub.m_nFormat);
        const unsigned n = unsigned(sub.m_nVertices);
        aiMesh* m = new aiMesh;
        scene.mMeshes[s] = m;
        scene.mRootNode->mMeshes[s] = unsigned(s);
        m->mName = std::to_string(sub.m_nFormat);
        m->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
        m->mNumVertices = n;
        m->mVertices = new aiVector3D[n];
        const int nSlots = (l.Floats() - 3 + 2) / 3;
        for (int k = 0; k < nSlots; ++k)
            AllocateSlot(*m, k, n);
        for (int k = 0; k < (l.nBytes + 3) / 4; ++k)
            m->mColors[k] = new aiColor4D[n];
        for (unsigned v = 0; v < n; ++v)
        {
            const uint8_t* p = sub.m_pVertices + size_t(v) * size_t(nStride);
            std::vector<float> f(size_t(l.Floats()) + 3, 0.0f);
            std::memcpy(f.data(), p, size_t(l.nFloats1) * 4);
            std::memcpy(f.data() + l.nFloats1, p + l.nFloats1 * 4 + l.nBytes, size_t(l.nFloats2) * 4);
            m->mVertices[v] = aiVector3D(f[0], f[1], f[2]);
            for (int k = 0; k < nSlots; ++k)
                SlotArray(*m, k)[v] = aiVector3D(f[3 + 3 * size_t(k)], f[4 + 3 * size_t(k)], f[5 + 3 * size_t(k)]);
            for (int k = 0; k < l.nBytes; ++k)
                (&m->mColors[k / 4][v].r)[k % 4] = float(p[l.nFloats1 * 4 + k]);
        }
        m->mNumFaces = unsigned(sub.m_nIndices / 3);
        m->mFaces = new aiFace[m->mNumFaces];
        for (unsigned i = 0; i < m->mNumFaces; ++i)
        {
            m->mFaces[i].mNumIndices = 3;
            m->mFaces[i].mIndices = new unsigned[3];
            for (unsigned k = 0; k < 3; ++k)
                m->mFaces[i].mIndices[k] = sub.m_pIndices[3 * i + k];
        }
    }
    Assimp::Exporter exporter;
    const aiExportDataBlob* pBlob = exporter.ExportToBlob(&scene, "assbin");
    if (!pBlob)
    {
        std::fprintf(stderr, "assimp does not write the sample as assbin: %s\n", exporter.GetErrorString());
        std::abort();
    }
    const auto* pData = static_cast<const uint8_t*>(pBlob->data);
    return std::vector<uint8_t>(pData, pData + pBlob->size);
}

// What the peer keeps of a mesh: the packed vertices and the indices of each submesh.
struct PeerMesh
{
    std::vector<int32_t> anVertices;
    std::vector<std::vector<uint8_t>> aPacked;
    std::vector<std::vector<uint16_t>> aIndices;
    float afDecode[4] = {};
};

// The engine's conversion of a scene's submeshes: the source records rebuilt from the channels,
// then the packed records, quantized by the file's bounds.
void Convert(const aiScene& scene, PeerMesh& out)
{
    float afMin[3] = {}, afMax[3] = {};
    char* p = const_cast<char*>(scene.mRootNode ? scene.mRootNode->mName.C_Str() : "");
    for (float* pf : {&afMin[0], &afMin[1], &afMin[2], &afMax[0], &afMax[1], &afMax[2]})
        *pf = std::strtof(p, &p);
    const Vell::PositionQuantization q = Vell::ComputePositionQuantization(afMin, afMax);
    std::memcpy(out.afDecode, q.afDecode, sizeof(q.afDecode));
    std::vector<uint8_t> source;
    for (unsigned s = 0; s < scene.mNumMeshes; ++s)
    {
        const aiMesh& m = *scene.mMeshes[s];
        const int32_t nFormat = std::atoi(m.mName.C_Str());
        const RecordLayout l = LayoutOf(nFormat);
        const size_t nStride = size_t(Vell::GetSourceStride(nFormat));
        source.assign(nStride * m.mNumVertices, 0);
        const int nSlots = (l.Floats() - 3 + 2) / 3;
        bool bComplete = true;
        for (int k = 0; k < nSlots; ++k)
            bComplete = bComplete && SlotArray(const_cast<aiMesh&>(m), k);
        for (int k = 0; k < (l.nBytes + 3) / 4; ++k)
            bComplete = bComplete && m.mColors[k];
        if (!bComplete)
            continue; // a damaged file: the counts show it
        float f[3 + 3 * kVectorSlots];
        for (unsigned v = 0; v < m.mNumVertices; ++v)
        {
            f[0] = m.mVertices[v].x, f[1] = m.mVertices[v].y, f[2] = m.mVertices[v].z;
            for (int k = 0; k < nSlots; ++k)
            {
                const aiVector3D& a = SlotArray(const_cast<aiMesh&>(m), k)[v];
                f[3 + 3 * k] = a.x, f[4 + 3 * k] = a.y, f[5 + 3 * k] = a.z;
            }
            uint8_t* p = source.data() + nStride * v;
            std::memcpy(p, f, size_t(l.nFloats1) * 4);
            for (int k = 0; k < l.nBytes; ++k)
                p[l.nFloats1 * 4 + k] = uint8_t((&m.mColors[k / 4][v].r)[k % 4]);
            std::memcpy(p + l.nFloats1 * 4 + l.nBytes, f + l.nFloats1, size_t(l.nFloats2) * 4);
        }
        out.anVertices.push_back(int32_t(m.mNumVertices));
        std::vector<uint8_t>& packed = out.aPacked.emplace_back(size_t(Vell::GetPackedStride(nFormat)) * m.mNumVertices);
        Vell::ConvertVertices(source.data(), int32_t(m.mNumVertices), nFormat, q.afScale, q.afOffset, packed.data());
        std::vector<uint16_t>& indices = out.aIndices.emplace_back(size_t(m.mNumFaces) * 3);
        for (unsigned i = 0; i < m.mNumFaces; ++i)
            for (unsigned k = 0; k < 3; ++k)
                indices[3 * i + k] = uint16_t(m.mFaces[i].mIndices[k]);
    }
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
    uint64_t uChecksum = 0;
};

// What the cache holds after a bulk load: counts, and a checksum over each mesh's vertex and
// index counts and its position decode (which follows from the bounds the converter used),
// summed over the meshes so that the order they were read in does not matter.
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
        uint64_t h = 0xcbf29ce484222325ull;
        for (int32_t s = 0; s < p->m_nSubMeshes; ++s)
            h = Mix(Mix(h, uint64_t(p->m_pSubMeshes[s].m_VB.m_nCount)), uint64_t(p->m_pSubMeshes[s].m_IB.m_nCount));
        for (float f : p->m_afPositionDecode)
            h = Mix(h, FloatBits(f));
        w.uChecksum += h;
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
        for (const auto& e : stdfs::directory_iterator(g_Root / "Assbin"))
            aFiles.push_back(e.path().string());
        std::vector<std::vector<PeerMesh>> aMeshes(static_cast<size_t>(nThreads));
        auto run = [&](int t) {
            Assimp::Importer& imp = *aImporters[size_t(t)];
            for (size_t i = size_t(t); i < aFiles.size(); i += size_t(nThreads))
                if (const aiScene* pScene = imp.ReadFile(aFiles[i], 0))
                    Convert(*pScene, aMeshes[size_t(t)].emplace_back());
        };
        std::vector<std::thread> aThreads;
        for (int t = 1; t < nThreads; ++t)
            aThreads.emplace_back(run, t);
        run(0);
        for (std::thread& th : aThreads)
            th.join();
        state.PauseTiming();
        // The same counts and checksum as the engine's side: vertex and index counts per
        // submesh and the position decode.
        Work w;
        for (const auto& aList : aMeshes)
            for (const PeerMesh& m : aList)
            {
                ++w.nMeshes;
                uint64_t h = 0xcbf29ce484222325ull;
                for (size_t k = 0; k < m.aPacked.size(); ++k)
                {
                    w.nVertices += m.anVertices[k];
                    w.nTriangles += int64_t(m.aIndices[k].size() / 3);
                    h = Mix(Mix(h, uint64_t(m.anVertices[k])), uint64_t(m.aIndices[k].size()));
                }
                for (float f : m.afDecode)
                    h = Mix(h, FloatBits(f));
                w.uChecksum += h;
            }
        g_PeerWork = w;
        state.ResumeTiming();
    }
    if (g_PeerWork.nMeshes != kMeshes)
        state.SkipWithError("not every assbin file loaded");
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
    stdfs::create_directories(g_Root / "Assbin");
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
    std::vector<std::vector<uint8_t>> aQxm, aAssbin;
    for (const stdfs::path& p : aSamples)
    {
        aQxm.push_back(ReadAll(p));
        aAssbin.push_back(ToAssbin(aQxm.back()));
    }
    char szName[32];
    for (int i = 0; i < kMeshes; ++i)
    {
        std::snprintf(szName, sizeof(szName), "m%04d", i);
        g_Keys.push_back(szName);
        WriteAll(g_Root / "Bulk" / "Meshes" / (g_Keys.back() + ".qxm"), aQxm[size_t(i) % aQxm.size()]);
        WriteAll(g_Root / "Assbin" / (g_Keys.back() + ".assbin"), aAssbin[size_t(i) % aAssbin.size()]);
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
    return reporter.Status();
}
