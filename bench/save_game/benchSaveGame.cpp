// Save games of 100,000 objects (every fourth with the attach, custom-data, path, sound and Ex
// components, the rest plain) on a realm of the session doubles: SaveGame and LoadGame through
// the file systems beside the zstd tool compressing and decompressing the same raw stream at
// level 3. Each case keeps its best round; the ratios to the tool close the output.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Kesh/entities/entRegistry.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objHandle.h"
#include "Kesh/objects/objMap.h"
#include "Kesh/objects/objPool.h"
#include "Kesh/objects/objRealmMap.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/pathfind/pfPathFinder.h"
#include "Kesh/script/luaClasses.h"
#include "Kesh/script/luaState.h"
#include "Kesh/session/sesGameSession.h"
#include "Kesh/session/sesSaveGame.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsCompressedBlock.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "Tamb/fs/fsPersist.h"
#include "lua/lauxlib.h"
#include "session/realmSessionDoubles.h"

namespace {

static const int kObjects = std::getenv("KESH_BENCH_OBJECTS") ? std::atoi(std::getenv("KESH_BENCH_OBJECTS")) : 100000;

std::filesystem::path s_Dir;
double s_fBest[4] = {1e30, 1e30, 1e30, 1e30}; // save, load, zstd -3, zstd -d (seconds)

void Fail(const char* szWhat, const char* szErr)
{
    std::fprintf(stderr, "%s: %s\n", szWhat, szErr ? szErr : "failed");
    std::exit(1);
}

void Setup()
{
    s_Dir = std::filesystem::temp_directory_path() / ("kesh_bench_save_" + std::to_string(::getpid()));
    std::filesystem::create_directories(s_Dir);
    Tamb::FileSystemPtr fs;
    if (Tamb::ErrorText err = Tamb::CreateWinFS(fs, (s_Dir.string() + "/").c_str()))
        Fail("file system", err);
    FS::SetRoot(fs);
    Tamb::RegisterPageCodecs();
    Kesh::ObjectHandlePool::Create(4 * kObjects + 1000, 2 * kObjects + 500);
    Kesh::ObjectPool::Create(512 << 20);
    Kesh::Vars::config_MapSlotChunksMem.Set(32000);
    Kesh::g_nIdleState = Kesh::AddStateName(StrID("idle"));
    Kesh::SetLuaHeapSize(64 << 20);
    Kesh::g_pLuaState = Kesh::CreateLuaState();
    if (!Kesh::g_pLuaState ||
        luaL_dostring(Kesh::g_pLuaState, "function GetLuaSaveGameData() return {}, {note = 'bench'} end\n"
                                         "function GetLuaLoadGamePermanents() return {} end\n"
                                         "function LuaLoadGameData(root) end") != LUA_OK)
        Fail("script state", nullptr);
    realm_test::AddObjectClass("Unit", Kesh::cfComponentAttach | Kesh::cfComponentCustomData | Kesh::cfComponentPath |
                                           Kesh::cfComponentSound | Kesh::cfComponentEx,
                               Kesh::efVisible);
    realm_test::AddObjectClass("Tree", 0, Kesh::efVisible);
    auto* pWorld = new realm_test::FakeWorld;
    // The doubles' realm writes their stand-in path finder: it is read back as that class.
    Tamb::GetPersistFactory()->Register(Kesh::AStarPathfinder::uClassID,
                                        []() -> Tamb::IPersistent* { return new realm_test::FakePathFinder; });
    Tamb::ErrorText err = nullptr;
    if (!realm_test::StartSessionOnObjectMaps(*pWorld, "Maps/Bench/", &err))
        Fail("realm", err);
    const int32_t w = pWorld->m_nWidth - 200, h = pWorld->m_nHeight - 200;
    for (int i = 0; i < kObjects; ++i) {
        const Tamb::Point p(100 + int32_t((int64_t(i) * 7919) % w), 100 + int32_t((int64_t(i) * 104729) % h));
        Kesh::GameObject* o = Kesh::CreateGameObject(StrID(i % 4 == 0 ? "Unit" : "Tree"), p, 0);
        if (!o)
            Fail("placing", nullptr);
        o->SetAngle(i % 21600, 0, 0);
        if (Kesh::CustomData* c = o->GetCustomData())
            c->m_Words[0] = uint32_t(i);
    }
}

// The session and script state as the save's raw (uncompressed) stream, for the tool.
void WriteRawStream()
{
    Tamb::BlockPtr block;
    if (Tamb::CreateMemBlock(block, 1 << 20))
        Fail("raw stream", nullptr);
    {
        Tamb::PersistStreamPtr s;
        if (Tamb::ErrorText err = Tamb::OpenPersistWrite(s, block, Kesh::uSaveGameMagic, 14))
            Fail("raw stream", err);
        if (Tamb::ErrorText err = Kesh::g_pGameSession->Persist(s.Get()))
            Fail("raw stream", err);
    }
    std::vector<char> bytes(block->GetSize());
    block->Read(0, bytes.data(), bytes.size());
    FILE* f = std::fopen((s_Dir / "raw.bin").c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

template <class F> void Timed(benchmark::State& state, int nSlot, F&& f)
{
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        const double d = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(d);
        s_fBest[nSlot] = std::min(s_fBest[nSlot], d);
    }
}

void BM_SaveGame(benchmark::State& state)
{
    Timed(state, 0, [] {
        if (Tamb::ErrorText err = Kesh::SaveGame("bench.sav"))
            Fail("SaveGame", err);
    });
    state.counters["file_KiB"] = double(std::filesystem::file_size(s_Dir / "bench.sav")) / 1024;
}

void BM_LoadGame(benchmark::State& state)
{
    Timed(state, 1, [] {
        if (Tamb::ErrorText err = Kesh::LoadGame("bench.sav", nullptr))
            Fail("LoadGame", err);
    });
    std::vector<Kesh::GameObject*> all;
    Kesh::GetCurrentMap()->CollectAll(all, 0, 0);
    if (all.size() != size_t(kObjects))
        Fail("LoadGame", "object count");
}

void RunTool(const std::string& sArgs)
{
    const std::string cmd = "zstd -q -f " + sArgs + " 2>/dev/null";
    if (std::system(cmd.c_str()) != 0)
        Fail("zstd", cmd.c_str());
}

void BM_ZstdToolCompress(benchmark::State& state)
{
    const std::string in = (s_Dir / "raw.bin").string(), out = (s_Dir / "raw.zst").string();
    Timed(state, 2, [&] { RunTool("-3 " + in + " -o " + out); });
    state.counters["raw_KiB"] = double(std::filesystem::file_size(in)) / 1024;
    state.counters["zst_KiB"] = double(std::filesystem::file_size(out)) / 1024;
}

void BM_ZstdToolDecompress(benchmark::State& state)
{
    const std::string in = (s_Dir / "raw.zst").string(), out = (s_Dir / "raw.out").string();
    Timed(state, 3, [&] { RunTool("-d " + in + " -o " + out); });
}

} // namespace

BENCHMARK(BM_SaveGame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ZstdToolCompress)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LoadGame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ZstdToolDecompress)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Setup();
    WriteRawStream();
    benchmark::RunSpecifiedBenchmarks();
    std::printf("best rounds: SaveGame %.1f ms, zstd -3 %.1f ms, LoadGame %.1f ms, zstd -d %.1f ms\n",
                s_fBest[0] * 1e3, s_fBest[2] * 1e3, s_fBest[1] * 1e3, s_fBest[3] * 1e3);
    std::printf("ratios: SaveGame / zstd -3 = %.2f, LoadGame / zstd -d = %.2f\n", s_fBest[0] / s_fBest[2],
                s_fBest[1] / s_fBest[3]);
    std::error_code ec;
    std::filesystem::remove_all(s_Dir, ec);
    return 0;
}
