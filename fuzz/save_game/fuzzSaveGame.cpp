// A save game file from arbitrary bytes: byte 0 picks whether the rest is stored as it is or
// wrapped in a ZSTD page block, then the engine loads it over a running realm of the session
// doubles (the engine's own object map) with a few objects. A refused load must leave the running
// game exactly as it was; an accepted one must leave a consistent map. The script state is not
// created here, so the script section always ends a load that got that far.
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
#include "session/realmDoubles.h"

namespace {

void Check(bool b)
{
    if (!b)
        std::abort();
}

realm_test::FakeWorld* s_pWorld = nullptr;

void AddClass(const char* szName, uint32_t uClassFlags)
{
    auto* p = new Kesh::ClassInfo;
    p->m_Name = StrID(szName);
    p->m_nEnumFlags = int32_t(Kesh::efAlive | Kesh::efRoot);
    p->m_nClassFlags = int32_t(uClassFlags);
    Kesh::g_ClassInfos[p->m_Name] = p;
    // Kept for the process: the class table may be emptied at exit before the leak check.
    static auto* s_pKeep = new std::vector<Kesh::ClassInfo*>;
    s_pKeep->push_back(p);
}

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
        AddClass("Unit", Kesh::cfComponentAttach | Kesh::cfComponentCustomData | Kesh::cfComponentPath |
                             Kesh::cfComponentSound | Kesh::cfComponentEx);
        AddClass("Tree", 0);
        AddClass("UnpersistedMissingClass", 0);
        Kesh::g_nIdleState = Kesh::AddStateName(StrID("idle"));
        Tamb::GetPersistFactory()->Register(0x70746672,
                                            []() -> Tamb::IPersistent* { return new realm_test::FakePathFinder; });
        s_pWorld = new realm_test::FakeWorld;
        s_pWorld->m_pfnCreateMap = [](int32_t w, int32_t h) -> Kesh::IRealmObjectMap* {
            return new Kesh::CRealmObjectMap(w, h);
        };
        Kesh::SetRealmWorld(s_pWorld);
        Kesh::g_pGameSession = new Kesh::GameSession;
        Tamb::ErrorText err = nullptr;
        Kesh::Realm* pRealm = Kesh::CreateRealm("Maps/Fuzz/", nullptr, err);
        Check(pRealm != nullptr);
        Kesh::g_pGameSession->SetRealm(pRealm);
        Kesh::SetCurrentMap(Kesh::GetObjectMap(pRealm->GetMap()), s_pWorld->m_nWidth, s_pWorld->m_nHeight);
        Kesh::GameObject* parent = Kesh::CreateGameObject(StrID("Unit"), Tamb::Point(1000, 1000), 0);
        Kesh::GameObject* child = Kesh::CreateGameObject(StrID("Unit"), Tamb::Point(1000, 1000), 0);
        Check(parent && child && Kesh::GameObject::Attach(parent, child, -1) == nullptr);
        Check(Kesh::CreateGameObject(StrID("Tree"), Tamb::Point(4000, 2000), 0) != nullptr);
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
