// Binary map dumps from arbitrary bytes: byte 0 picks whether the rest is the dump's byte stream
// (carried as text the way the writer carries it) or the text itself, whether an origin is given
// and whether positions stay unclamped; PlaceAndInitBin then places what it can on a realm of the
// session doubles. Whatever it answers, the map stays consistent, every placed object is listed
// in the placed table and is permanent, and an answer of nothing means every record was placed.
//
// With KESH_OBJECT_DUMP_SEEDS=<folder> in the environment the first run writes a dump of a few
// objects with every field there as a seed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Kesh/app/appLuaState.h"
#include "Kesh/collision/colPointWorld.h"
#include "Kesh/data/luaBinaryText.h"
#include "Kesh/math/luaMath.h"
#include "Kesh/objects/luaObjectFuncs.h"
#include "Kesh/objects/luaObjects.h"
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
#include "Kesh/script/luaArgs.h"
#include "Tamb/fs/fsCompressedBlock.h"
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

lua_State* s_L = nullptr;

std::vector<Kesh::GameObject*> AllObjects()
{
    std::vector<Kesh::GameObject*> v;
    Kesh::GetCurrentMap()->CollectAll(v, 0, 0);
    return v;
}

void RunOrAbort(const char* szCode)
{
    if (luaL_dostring(s_L, szCode) != LUA_OK) {
        std::fprintf(stderr, "%s\n", lua_tostring(s_L, -1));
        std::abort();
    }
}

void WriteSeed(const char* szFolder)
{
    for (Kesh::GameObject* o : AllObjects())
        o->RemoveFromWorld(false, s_L);
    Check(Kesh::CreateGameObject(StrID("Unit"), Tamb::Point(3000, 4000, 250), 0) != nullptr);
    Check(Kesh::CreateGameObject(StrID("Tree"), Tamb::Point(100, 7000), 0) != nullptr);
    Check(Kesh::CreateGameObject(StrID("Tree"), Tamb::Point(-50, 20), 0) != nullptr);
    for (Kesh::GameObject* o : AllObjects()) {
        o->SetGameFlags(Kesh::gofPermanent);
        o->SetAngle(5400, 0, 0);
        o->SetScale(150);
        o->m_nCollection = 3;
        if (Kesh::ExData* x = o->GetExData()) {
            x->m_uColorSlots[1] = 0x11223344;
            x->m_nSIModulation = 40;
        }
        if (o->GetCustomData())
            o->SetDepositionType("Moss");
        o->ClearEnumFlags(Kesh::efVisible);
        o->SetGameFlags(Kesh::gofMirrored);
    }
    RunOrAbort("SEED = __DumpObjPropsForSave(nil, nil, true, point(100, 100, 0))");
    lua_getglobal(s_L, "SEED");
    size_t n = 0;
    const char* p = lua_tolstring(s_L, -1, &n);
    Tamb::BlockPtr bytes;
    Check(p && !Kesh::DecodeBinaryText(bytes, p, n, true));
    std::string seed(1, '\0');
    seed.append(static_cast<const char*>(bytes->GetData()), size_t(bytes->GetSize()));
    FILE* f = std::fopen((std::string(szFolder) + "/three_objects").c_str(), "wb");
    Check(f != nullptr);
    std::fwrite(seed.data(), 1, seed.size(), f);
    std::fclose(f);
    lua_settop(s_L, 0);
    for (Kesh::GameObject* o : AllObjects())
        o->RemoveFromWorld(false, s_L);
}

void Setup()
{
    static bool s_bDone = [] {
        fuzzfs::BuildTree();
        Tamb::RegisterPageCodecs();
        Kesh::SetLuaHeapSize(16 << 20);
        Kesh::ObjectHandlePool::Create(4096, 2048);
        Kesh::ObjectPool::Create(16 << 20);
        Kesh::g_nIdleState = Kesh::AddStateName(StrID("idle"));
        Kesh::AddStateName(StrID("walk"));
        Kesh::g_pLuaState = Kesh::CreateLuaState();
        s_L = Kesh::g_pLuaState;
        Check(s_L != nullptr);
        Kesh::RegisterMathLuaTypes(s_L, Kesh::GetEnginePointWorld());
        Kesh::RegisterObjectLuaFunctions(s_L);
        lua_settop(s_L, 0);
        realm_test::AddObjectClass("Unit", Kesh::cfComponentEx | Kesh::cfComponentCustomData, Kesh::efVisible | Kesh::efUnit);
        realm_test::AddObjectClass("Tree", Kesh::cfComponentCustomData, Kesh::efVisible);
        Check(realm_test::StartSessionOnObjectMaps(*new realm_test::FakeWorld, "Maps/Fuzz/") != nullptr);
        // Reports and the unknown-class message go nowhere.
        luaL_dostring(s_L, "print = function() end");
        if (const char* sz = std::getenv("KESH_OBJECT_DUMP_SEEDS"))
            WriteSeed(sz);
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
    lua_State* L = s_L;
    const uint8_t mode = data[0];
    lua_settop(L, 0);
    lua_getglobal(L, "PlaceAndInitBin");
    if (mode & 1) {
        lua_pushlstring(L, reinterpret_cast<const char*>(data + 1), size - 1);
    } else {
        Tamb::BlockPtr text;
        Check(Kesh::EncodeBinaryText(text, data + 1, size - 1, (mode & 8) == 0) == nullptr);
        lua_pushlstring(L, static_cast<const char*>(text->GetData()), size_t(text->GetSize()));
    }
    if (mode & 2)
        lua_pushnil(L);
    else
        Kesh::LuaPushPoint(L, Tamb::Point(int32_t(mode) * 1000 - 50000, 700, (mode & 16) ? Tamb::nInvalidZ : 5));
    lua_newtable(L);
    const int nPlaced = lua_gettop(L);
    lua_newtable(L);
    lua_pushboolean(L, (mode & 4) != 0);
    lua_pushvalue(L, nPlaced);
    lua_insert(L, 1);
    Check(lua_pcall(L, 5, 1, 0) == LUA_OK);
    const bool bPlacedAll = lua_isnil(L, -1);
    const std::vector<Kesh::GameObject*> objects = AllObjects();
    Check(Kesh::GetCurrentMap()->Check());
    Check(lua_rawlen(L, 1) == objects.size());
    for (Kesh::GameObject* o : objects)
        Check((o->m_uGameFlags & Kesh::gofPermanent) != 0);
    if (bPlacedAll && (mode & 9) == 0 && size - 1 >= 22) {
        int32_t nCount = 0;
        std::memcpy(&nCount, data + 1 + 6, 4);
        Check(size_t(nCount) == objects.size());
    }
    for (Kesh::GameObject* o : objects)
        o->RemoveFromWorld(false, L);
    // Removed objects are freed by the fourth garbage step after their removal: nothing the
    // input made outlives it, so that the leak check after each input stays on.
    for (int i = 0; i < 4; ++i)
        Kesh::GetCurrentMap()->CollectGarbage();
    lua_settop(L, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}
