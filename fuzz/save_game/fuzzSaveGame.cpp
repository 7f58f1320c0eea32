// A save game file from arbitrary bytes: byte 0 picks whether the rest is stored as it is or
// wrapped in a ZSTD page block, then the engine loads it over a running realm of the session
// doubles (the engine's own object map) with a few objects, some with look-at targets. A refused
// load must leave the running game exactly as it was; an accepted one must leave a consistent
// map. The script state is not created here, so the script section always ends a load that got
// that far.
//
// With KESH_SAVE_GAME_SEEDS=<folder> in the environment the first run writes the running game's
// session section there, stored and compressed, as seeds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objHandle.h"
#include "Kesh/objects/objMap.h"
#include "Kesh/objects/objPool.h"
#include "Kesh/objects/objRealmMap.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/entities/entRegistry.h"
#include "Kesh/script/luaClasses.h"
#include "Kesh/session/sesGameSession.h"
#include "Kesh/session/sesSaveGame.h"
#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsCompressedBlock.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsPersist.h"
#include "Tamb/math/mathRandom.h"
#include "fuzz/fuzzMemoryFS.h"
#include "session/realmSessionDoubles.h"

namespace {

void Check(bool b)
{
    if (!b)
        std::abort();
}

realm_test::FakeWorld* s_pWorld = nullptr;

std::string Digest()
{
    std::string s;
    Kesh::GameSession* g = Kesh::g_pGameSession;
    const int32_t fields[] = {g->m_nAnimTime, g->m_nTimeFactor, g->m_nGamePause, g->m_nAnimPause, g->m_nLoadedVersion};
    s.append(reinterpret_cast<const char*>(fields), sizeof fields);
    const MersenneState& rnd = g->m_pRandom->GetState();
    s.append(reinterpret_cast<const char*>(&rnd), sizeof rnd);
    Kesh::ObjectHandlePool* pool = Kesh::ObjectHandlePool::Get();
    s += std::to_string(pool->GetAsyncUsed()) + "/" + std::to_string(pool->GetSyncUsed());
    s += std::to_string(reinterpret_cast<uintptr_t>(Kesh::GameSession::GetRealm()));
    std::vector<Kesh::GameObject*> objects;
    Kesh::GetCurrentMap()->CollectAll(objects, 0, 0);
    for (Kesh::GameObject* o : objects)
        s += std::to_string(o->m_hHandle) + "@" + std::to_string(o->m_nPos[0]) + ",";
    return s;
}

void WriteFile(const char* szPath, const uint8_t* data, size_t size, bool bCompressed)
{
    Tamb::BlockPtr file;
    Check(FS::Open(file, szPath, FS::OpenRead | FS::OpenWrite | FS::OpenCreate | FS::OpenTruncate | FS::OpenRaw) ==
          nullptr);
    Tamb::BlockPtr target = file;
    if (bCompressed)
        Check(Tamb::CreateZstdBlock(target, file, 3) == nullptr);
    Check(target->SetSize(size) == nullptr);
    if (size)
        Check(target->Write(0, data, size) == nullptr);
    Check(target->Flush() == nullptr);
}

void WriteSeeds(const char* szFolder)
{
    Tamb::BlockPtr block;
    Check(Tamb::CreateMemBlock(block, 4096) == nullptr);
    {
        Tamb::PersistStreamPtr w;
        Check(Tamb::OpenPersistWrite(w, block, Kesh::uSaveGameMagic, 14) == nullptr);
        Check(Kesh::g_pGameSession->Persist(w.Get()) == nullptr);
    }
    std::vector<uint8_t> bytes(block->GetSize() + 1);
    Check(block->Read(0, bytes.data() + 1, bytes.size() - 1) == nullptr);
    for (uint8_t mode : {0, 1}) {
        bytes[0] = mode;
        const std::string sPath = std::string(szFolder) + (mode ? "/session_zstd" : "/session_raw");
        FILE* f = std::fopen(sPath.c_str(), "wb");
        Check(f != nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

void Setup()
{
    static bool s_bDone = [] {
        Tamb::RegisterPageCodecs();
        Kesh::ObjectHandlePool::Create(4096, 2048);
        Kesh::ObjectPool::Create(16 << 20);
        realm_test::AddObjectClass("Unit", Kesh::cfComponentAttach | Kesh::cfComponentCustomData | Kesh::cfComponentPath |
                             Kesh::cfComponentSound | Kesh::cfComponentEx);
        realm_test::AddObjectClass("Tree", 0);
        realm_test::AddObjectClass("UnpersistedMissingClass", 0);
        Kesh::g_nIdleState = Kesh::AddStateName(StrID("idle"));
        Tamb::GetPersistFactory()->Register(0x70746672,
                                            []() -> Tamb::IPersistent* { return new realm_test::FakePathFinder; });
        s_pWorld = new realm_test::FakeWorld;
        Check(realm_test::StartSessionOnObjectMaps(*s_pWorld, "Maps/Fuzz/") != nullptr);
        Kesh::GameObject* parent = Kesh::CreateGameObject(StrID("Unit"), Tamb::Point(1000, 1000), 0);
        Kesh::GameObject* child = Kesh::CreateGameObject(StrID("Unit"), Tamb::Point(1000, 1000), 0);
        Check(parent && child && Kesh::GameObject::Attach(parent, child, -1) == nullptr);
        Kesh::GameObject* tree = Kesh::CreateGameObject(StrID("Tree"), Tamb::Point(4000, 2000), 0);
        Check(tree != nullptr);
        // Look-at targets: at an object, at a point with limits, and from the child at its parent.
        parent->SetLookatObject(StrID("head"), tree, -1, 200);
        parent->SetLookatPoint(StrID("eyes"), Tamb::Point(10, 20, 30), 100);
        parent->SetLookatConstraints(StrID("eyes"), -30, 30, -90, 90);
        child->SetLookatObject(StrID("neck"), parent, -1, 0);
        if (const char* sz = std::getenv("KESH_SAVE_GAME_SEEDS"))
            WriteSeeds(sz);
        return true;
    }();
    (void)s_bDone;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Setup();
    if (size == 0)
        return 0;
    FS::SetRoot(fuzzfs::NewPack());
    WriteFile("s.sav", data + 1, size - 1, (data[0] & 1) != 0);
    const std::string sBefore = Digest();
    Tamb::ErrorText err = Kesh::LoadGame("s.sav");
    if (err)
        Check(Digest() == sBefore);
    else
        Check(Kesh::GetCurrentMap() && Kesh::GetCurrentMap()->Check());
    FS::SetRoot(nullptr);
    return 0;
}
