// A save game file from arbitrary bytes: byte 0 picks whether the rest is stored as it is or
// wrapped in a ZSTD page block, then the engine loads it over a running realm of the session
// doubles (the engine's own object map) with a few objects, some with look-at targets, and a
// script state whose save hooks carry a small root. A refused load must leave the running game
// exactly as it was, and free everything its stream made (the leak check sees what stays). An
// accepted load commits: the loaded realm is current with its map, every object resolves
// through its handle, no unit is left waiting for its destination lock, the views were copied
// and the script hook saw the loaded root; the running game is then put back from its own save
// so that every input starts from the same world.
//
// With KESH_SAVE_GAME_SEEDS=<folder> in the environment the first run writes seeds there: the
// running game's session section alone, and whole saves (session and script state), stored and
// compressed, of the engine's version and of versions it does not write.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Kesh/app/appLuaState.h"
#include "Kesh/data/luaPersist.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objHandle.h"
#include "Kesh/objects/objMap.h"
#include "Kesh/objects/objPool.h"
#include "Kesh/objects/objRealmMap.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/entities/entRegistry.h"
#include "Kesh/script/luaClasses.h"
#include "Kesh/script/luaState.h"
#include "Kesh/session/sesGameSession.h"
#include "Kesh/session/sesRealm.h"
#include "Kesh/session/sesSaveGame.h"
#include "Kesh/session/sesViewsLayout.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsCompressedBlock.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsPersist.h"
#include "Tamb/math/mathRandom.h"
#include "fuzz/fuzzMemoryFS.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "session/realmSessionDoubles.h"

namespace {

void Check(bool b)
{
    if (!b)
        std::abort();
}

realm_test::FakeWorld* s_pWorld = nullptr;
Kesh::ViewsLayout* s_pViews = nullptr;
// The running game's own save (its content, uncompressed): what every input starts from.
std::vector<uint8_t> s_Base;

// The save hooks: objects are not part of the root (it holds plain values), so that a loaded
// root never names objects of a world that has gone.
const char szHooks[] = R"lua(
SAVEP = setmetatable({}, {__index = __indexSavePermanents})
LOADP = setmetatable({}, {__index = __indexLoadPermanents})
Root = {probe = "running", list = {1, 2.5, "three", {true}}, [7] = "seven"}
function GetLuaSaveGameData() return SAVEP, Root end
function GetLuaLoadGamePermanents() return LOADP end
function LuaLoadGameData(root) Loaded = root end
)lua";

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
    s += "views " + std::to_string(s_pViews->GetViewCount()) + "/" + std::to_string(s_pViews->GetCurrentView());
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

// The content of a save file as the file systems hand it out (decompressed).
std::vector<uint8_t> ReadContent(const char* szPath)
{
    Tamb::BlockPtr block;
    Check(FS::Open(block, szPath, FS::OpenRead) == nullptr);
    std::vector<uint8_t> bytes(size_t(block->GetSize()));
    if (!bytes.empty())
        Check(block->Read(0, bytes.data(), bytes.size()) == nullptr);
    return bytes;
}

// What a committed load must leave.
void CheckCommitted()
{
    Kesh::CMap* pMap = Kesh::GetCurrentMap();
    Check(pMap && pMap->Check());
    Kesh::Realm* pRealm = Kesh::GameSession::GetRealm();
    Check(pRealm && Kesh::GetObjectMap(pRealm->GetMap()) == pMap);
    std::vector<Kesh::GameObject*> objects;
    pMap->CollectAll(objects, 0, 0);
    for (Kesh::GameObject* o : objects)
    {
        if (!Kesh::IsNoneHandle(o->m_hHandle))
            Check(Kesh::ResolveHandle(o->m_hHandle) == o);
        if (Kesh::PathData* p = o->GetPathData())
            Check((p->m_uStatus.load(std::memory_order_relaxed) & 0x1000) == 0);
    }
    lua_State* L = Kesh::g_pLuaState;
    Check(lua_getglobal(L, "Loaded") != LUA_TNIL);
    lua_pop(L, 1);
}

void WriteSeedFile(const char* szFolder, const char* szName, const std::vector<uint8_t>& content, uint8_t mode)
{
    const std::string sPath = std::string(szFolder) + "/" + szName;
    FILE* f = std::fopen(sPath.c_str(), "wb");
    Check(f != nullptr);
    std::fputc(mode, f);
    if (!content.empty())
        std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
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
    std::vector<uint8_t> session(size_t(block->GetSize()));
    Check(block->Read(0, session.data(), session.size()) == nullptr);
    WriteSeedFile(szFolder, "session_raw", session, 0);
    WriteSeedFile(szFolder, "session_zstd", session, 1);
    WriteSeedFile(szFolder, "whole_raw", s_Base, 0);
    WriteSeedFile(szFolder, "whole_zstd", s_Base, 1);
    // Versions the engine does not write: refused before any section is read.
    for (uint32_t uVersion : {15u, 100u, 0x7FFFFFFFu})
    {
        std::vector<uint8_t> v = s_Base;
        std::memcpy(&v[4], &uVersion, 4);
        WriteSeedFile(szFolder, ("whole_version_" + std::to_string(uVersion)).c_str(), v, uint8_t(uVersion & 1));
    }
    // Another registered class where the realm belongs, the stream cut right after its id.
    const uint8_t city[4] = {0x79, 0x74, 0x69, 0x63};
    for (size_t i = 0; i + 4 <= session.size(); ++i)
        if (std::memcmp(&session[i], city, 4) == 0)
        {
            std::vector<uint8_t> v(session.begin(), session.begin() + long(i) + 4);
            const uint32_t uState = 0x6E747374; // 'ntst'
            std::memcpy(&v[i], &uState, 4);
            WriteSeedFile(szFolder, "realm_ref_entity_state", v, 0);
            break;
        }
}

void Setup()
{
    static bool s_bDone = [] {
        Debug::SetDebugOutput([](const char*) {});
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
        Kesh::SetLuaHeapSize(8 << 20);
        Kesh::g_pLuaState = Kesh::CreateLuaState();
        Check(Kesh::g_pLuaState != nullptr);
        Kesh::RegisterPersistFunctions(Kesh::g_pLuaState);
        Check(luaL_dostring(Kesh::g_pLuaState, szHooks) == LUA_OK);
        s_pWorld = new realm_test::FakeWorld;
        Check(realm_test::StartSessionOnObjectMaps(*s_pWorld, "Maps/Fuzz/") != nullptr);
        s_pViews = new Kesh::ViewsLayout;
        Kesh::GetObjectWorld().pViews = s_pViews;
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
        // The running game's save; loading it puts the same world back.
        FS::SetRoot(fuzzfs::NewPack());
        Check(Kesh::SaveGame("base.sav") == nullptr);
        s_Base = ReadContent("base.sav");
        FS::SetRoot(nullptr);
        Check(s_Base.size() > 12);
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
    lua_State* L = Kesh::g_pLuaState;
    lua_pushnil(L);
    lua_setglobal(L, "Loaded");
    const std::string sBefore = Digest();
    Tamb::ErrorText err = Kesh::LoadGame("s.sav");
    if (err)
        Check(Digest() == sBefore);
    else
    {
        CheckCommitted();
        // Back to the world every input starts from.
        WriteFile("base.sav", s_Base.data(), s_Base.size(), false);
        Check(Kesh::LoadGame("base.sav") == nullptr);
        CheckCommitted();
    }
    s_pWorld->m_Log.clear();
    lua_settop(L, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    FS::SetRoot(nullptr);
    return 0;
}
