/*
 * Moves game objects, entities and lists of them between the Lua stack and C++. Functions
 * returning const char* give null for success and an error text otherwise, while those returning
 * bool give true for success. The table getters and the function call note the stack top on entry
 * and restore it, so that indices held by the caller stay valid.
 */
#include "objects/luaObjectArgs.h"

#include "lua/lua.h"
#include "objects/luaObjects.h"
#include "objects/objEntityLink.h"
#include "objects/objGameObject.h"
#include "script/luaArgs.h"
#include "script/luaError.h"
#include "script/luaState.h"
#include "script/luaTables.h"

namespace Kesh {

const char* LuaGetEntity(lua_State* L, Entity*& pOut)
{
    // lua_type is used because lua_isstring would also accept numbers; a number goes to the object
    // reader instead.
    if (lua_type(L, 1) != LUA_TSTRING) {
        GameObject* p = nullptr;
        if (LuaGetGameObject(L, 1, p) || !p || !p->m_pEntity)
            return g_szLuaReadFailed;
        pOut = p->m_pEntity;
        return nullptr;
    }
    StrID id;
    if (LuaGetStrID(L, 1, id) || id.IsEmpty())
        return g_szLuaReadFailed;
    Entity* pEntity = GetEntityLink()->FindEntity(id);
    if (!pEntity)
        return g_szLuaReadFailed;
    pOut = pEntity;
    return nullptr;
}

bool LuaGetObjList(lua_State* L, int nIndex, std::set<Handle>& out)
{
    // Cleared before the table test, so a failed read leaves an empty set, not old handles.
    out.clear();
    if (!lua_istable(L, nIndex))
        return false;
    // The loop pushes elements, which would shift an index relative to the top, such as -1.
    nIndex = lua_absindex(L, nIndex);
    const lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, nIndex));
    for (lua_Integer i = 1; i <= n; ++i) {
        lua_rawgeti(L, nIndex, i);
        // The set drops duplicates and does not keep the order of the array.
        if (GameObject* p = LuaToObjectPointer(L, -1))
            out.insert(p->m_hHandle);
        lua_pop(L, 1);
    }
    return true;
}

const char* LuaGetObjListR(lua_State* L, int nIndex, std::set<Handle>& out)
{
    return LuaGetObjList(L, nIndex, out) ? nullptr : g_szLuaReadFailed;
}

int LuaPushObjList(lua_State* L, const std::vector<GameObject*>& objects)
{
    lua_createtable(L, static_cast<int>(objects.size()), 0);
    const int t = lua_gettop(L);
    // Counts only the entries written: a, null, b become elements 1 and 2.
    lua_Integer n = 0;
    for (GameObject* p : objects)
        if (p && p->IsAlive()) {
            PushGameObject(L, p);
            lua_rawseti(L, t, ++n);
        }
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    lua_pushstring(L, "objlist");
    lua_rawget(L, -2);
    // lua_setmetatable pops the metatable and the other branch pops the unsuitable value, so in
    // both cases only the globals table is left for the last pop.
    if (lua_istable(L, -1))
        lua_setmetatable(L, t);
    else
        lua_pop(L, 1);
    lua_pop(L, 1);
    return 1;
}

// ---- members declared with the binding core --------------------------------------------------

namespace {

// The table's value for a key the caller pushes, read with the reader; stack height restored.
template <class T, class PushKey, class Reader>
bool ReadKeyed(const LuaTableRef& t, PushKey pushKey, T& out, Reader read)
{
    if (!t.IsTable())
        return false;
    const int nTop = lua_gettop(t.L);
    // pushKey must push exactly one value, which lua_gettable replaces with the result. m_nIndex
    // must not be relative to the top, since the key has already moved it.
    pushKey();
    lua_gettable(t.L, t.m_nIndex);
    const bool bOk = !read(t.L, -1, out);
    lua_settop(t.L, nTop);
    return bOk;
}

} // namespace

bool LuaTableRef::GetObject(int32_t i, GameObject*& pOut) const
{
    if (!IsTable())
        return false;
    const int nTop = lua_gettop(L);
    lua_geti(L, m_nIndex, i);
    // Success can come with a null pOut, namely when the element is false.
    const bool bOk = !LuaGetGameObject(L, -1, pOut);
    lua_settop(L, nTop);
    return bOk;
}

bool LuaTableRef::GetObjField(GameObject*& pOut) const
{
    if (!IsTable())
        return false;
    const int nTop = lua_gettop(L);
    lua_getfield(L, m_nIndex, "obj");
    // Read into a local first, so pOut keeps its value when the field is no object.
    GameObject* p = nullptr;
    const bool bOk = !LuaGetGameObject(L, -1, p);
    lua_settop(L, nTop);
    if (bOk)
        pOut = p;
    return bOk;
}

bool LuaTableRef::GetUInt16ByObject(GameObject* pObject, uint16_t& uOut) const
{
    return ReadKeyed(*this, [&] { PushGameObject(L, pObject); }, uOut, LuaGetUInt16);
}

bool LuaTableRef::GetIntByObject(GameObject* pObject, int32_t& nOut) const
{
    return ReadKeyed(*this, [&] { PushGameObject(L, pObject); }, nOut, LuaGetInt);
}

bool LuaFunction::Call(LuaFilterResult& out, GameObject* pObject) const
{
    if (!L || lua_type(L, m_nFunction) != LUA_TFUNCTION)
        return false;
    const int nTop = lua_gettop(L);
    // The values above the function up to m_nTop are extra arguments: function at 3 and top at 5
    // give two, passed after the object.
    const int nExtra = m_nTop > m_nFunction ? m_nTop - m_nFunction : 0;
    if (!lua_checkstack(L, nExtra + 4))
        return false;
    // The handler goes below the function, at nTop + 1, the index given to LuaPCall.
    lua_rawgeti(L, LUA_REGISTRYINDEX, g_nLuaErrorHandlerRef);
    lua_pushvalue(L, m_nFunction);
    PushGameObject(L, pObject);
    for (int i = 1; i <= nExtra; ++i)
        lua_pushvalue(L, m_nFunction + i);
    const bool bOk = LuaPCall(L, "Kesh::LuaFunction::Call", 1 + nExtra, 1, nTop + 1) == 0;
    // out is filled only after a successful call; on an error it stays as the caller set it.
    if (bOk)
        LuaGetFilterResult(L, -1, out);
    lua_settop(L, nTop);
    return bOk;
}

} // namespace Kesh
