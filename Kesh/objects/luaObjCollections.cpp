// Script functions of collections (g_CObjectFuncs, g_CollectionFuncs) and the rotation between
// two objects.
#include <set>
#include <vector>

#include "Tamb/math/mathFloat.h"
#include "objects/luaObjectFuncs.h"
#include "objects/objCollection.h"
#include "objects/objGameObject.h"
#include "objects/objList.h"
#include "objects/objMap.h"
#include "objects/objWorld.h"

#include "lua/lauxlib.h"

namespace Kesh {

using namespace ObjLua;

namespace {

// A number argument in 0..65535.
bool ReadIndex(lua_State* L, int i, uint16_t& u)
{
    // Reading into 64 bits lets -1 or 65536 be refused instead of wrapping into a valid index. On
    // failure u is left untouched.
    int64_t n = 0;
    if (!IsNumber(L, i) || LuaGetInt64(L, i, n) || n < 0 || n > 65535)
        return false;
    u = uint16_t(n);
    return true;
}

int l_GetCollectionIndex(lua_State* L)
{
    GameObject* p = lua_gettop(L) == 1 ? LiveObject(L, 1) : nullptr;
    if (!p)
        return FailInt(L, "Kesh::l_GetCollectionIndex", 0);
    // The field is a signed 16-bit value; the cast turns a stored -25536 back into 40000.
    lua_pushinteger(L, uint16_t(p->m_nCollection));
    return 1;
}

int l_SetCollectionIndex(lua_State* L)
{
    GameObject* p = lua_gettop(L) == 2 ? LiveObject(L, 1) : nullptr;
    int64_t n = 0;
    if (!p || !IsNumber(L, 2) || LuaGetInt64(L, 2, n))
        return Fail(L, "Kesh::l_SetCollectionIndex");
    // The inverse of the cast in l_GetCollectionIndex: 40000 is stored as -25536 and reads back as
    // 40000.
    p->m_nCollection = int16_t(uint16_t(n));
    return 0;
}

int l_GetCollectionRelation(lua_State* L)
{
    GameObject* p = lua_gettop(L) == 2 ? LiveObject(L, 1) : nullptr;
    uint16_t u = 0;
    if (!p || !ReadIndex(L, 2, u))
        return LuaReportNil(L, "Kesh::l_GetCollectionRelation");
    // Scripts get a string for relations 1 and 2 and false for the rest, so the result also works
    // as a condition.
    switch (p->GetCollectionRelation(u)) {
    case 1: lua_pushstring(L, "child"); break;
    case 2: lua_pushstring(L, "sub"); break;
    default: lua_pushboolean(L, 0); break;
    }
    return 1;
}

int l_GetCollectionRoot(lua_State* L)
{
    uint16_t u = 0;
    if (lua_gettop(L) != 1 || !ReadIndex(L, 1, u))
        return LuaReportNil(L, "Kesh::l_GetCollectionRoot");
    lua_pushinteger(L, GetCollectionRoot(u));
    return 1;
}

int l_GetSubCollections(lua_State* L)
{
    uint16_t u = 0;
    if (lua_gettop(L) != 1 || !ReadIndex(L, 1, u))
        return FailBool(L, "Kesh::l_GetSubCollections", false);
    std::vector<int16_t> subs;
    // Index 0 means no collection, so the lookup is skipped and the script gets an empty table.
    if (u != 0)
        CollectSubCollections(u, subs);
    lua_createtable(L, int(subs.size()), 0);
    for (size_t i = 0; i < subs.size(); ++i) {
        lua_pushinteger(L, subs[i]);
        lua_rawseti(L, -2, lua_Integer(i + 1));
    }
    return 1;
}

int l_GetNonEmptyCollections(lua_State* L)
{
    // With no current map the function returns no value at all, not an empty table.
    CMap* pMap = GetCurrentMap();
    if (!pMap)
        return 0;
    // The set removes duplicates, both among objects sharing a collection and among objects met by
    // more than one of the three passes.
    std::set<uint16_t> used;
    const MapVisitor fn = [&](GameObject* p) {
        if (p->m_nCollection != 0)
            used.insert(uint16_t(p->m_nCollection));
        return esContinue;
    };
    pMap->EnumNoPosFn(fn, 0, 0xFFFFFFFF);
    pMap->EnumOutsidersFn(fn, 0, 0xFFFFFFFF);
    pMap->EnumAllFn(fn, 0, 0xFFFFFFFF);
    // Sized for hash entries because the keys are the collection indices themselves: collections 3
    // and 7 give {[3] = true, [7] = true}.
    lua_createtable(L, 0, int(used.size()));
    for (uint16_t u : used) {
        lua_pushboolean(L, 1);
        lua_rawseti(L, -2, u);
    }
    return 1;
}

int l_LockCollection(lua_State* L)
{
    if (lua_gettop(L) != 1 || !IsTable(L, 1))
        return LuaReportNil(L, "Kesh::l_LockCollection");
    lua_getfield(L, 1, "Index");
    // A missing or non-numeric Index becomes 0, which clears the lock.
    const uint16_t u = lua_type(L, -1) == LUA_TNUMBER ? uint16_t(Int(L, -1)) : 0;
    lua_pop(L, 1);
    ICollectionEditor& editor = GetCollectionEditor();
    // Locking works as a toggle: with 5 locked, passing 5 again gives 0 and unlocks, while passing
    // 7 moves the lock to 7. The new value is returned.
    const uint16_t uNew = u == editor.GetLockedCollection() ? 0 : u;
    editor.SetLockedCollection(uNew);
    lua_pushinteger(L, uNew);
    return 1;
}

int l_GetLockedCollectionIndex(lua_State* L)
{
    lua_pushinteger(L, GetCollectionEditor().GetLockedCollection());
    return 1;
}

int l_UnlockAll(lua_State*)
{
    // Only one index is held as locked, so setting it to 0 releases everything.
    GetCollectionEditor().SetLockedCollection(0);
    return 0;
}


const luaL_Reg s_ObjectFunctions[] = {
    {"GetCollectionIndex", l_GetCollectionIndex},
    {"_SetCollectionIndex", l_SetCollectionIndex},
    {"GetCollectionRelation", l_GetCollectionRelation},
    {nullptr, nullptr},
};

const luaL_Reg s_CollectionFunctions[] = {
    {"GetRoot", l_GetCollectionRoot},
    {"GetSubCollections", l_GetSubCollections},
    {"GetNonEmptyCollections", l_GetNonEmptyCollections},
    {"_Lock", l_LockCollection},
    {"GetLockedCollectionIndex", l_GetLockedCollectionIndex},
    {"_UnlockAll", l_UnlockAll},
    {nullptr, nullptr},
};

} // namespace

// Defined outside the unnamed namespace, so it has external linkage. RegisterCollectionFunctions
// doesn't register it.
int l_GetRotationBetweenObjects(lua_State* L)
{
    GameObject* a = lua_gettop(L) == 2 ? LiveObject(L, 1) : nullptr;
    // Resolved only once the first object is valid, so testing b alone covers a wrong count and
    // either bad object.
    GameObject* b = a ? LiveObject(L, 2) : nullptr;
    if (!b)
        return FailBool(L, "Kesh::l_GetRotationBetweenObjects", false);
    return LuaPushQuaternion(L, RotationBetweenObjects(a, b));
}

void RegisterCollectionFunctions(lua_State* L)
{
    LuaRegisterFunctions(L, "g_CObjectFuncs", s_ObjectFunctions);
    LuaRegisterFunctions(L, "g_CollectionFuncs", s_CollectionFunctions);
}

} // namespace Kesh
