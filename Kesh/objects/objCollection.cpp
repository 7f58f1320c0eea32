// The collection tree as the native side reads it: the script table "Collections" maps an index
// to its collection object, whose own collection index is its parent.
#include "lua/lua.h"
#include "objects/luaObjects.h"
#include "objects/objGameObject.h"
#include "script/luaState.h"

namespace Kesh {

namespace {

// The walks follow parent links the scripts keep; a cycle ends here.
constexpr int kMaxDepth = 65536;

// [-0, +1, m] globals.Collections read raw.
void PushCollections(lua_State* L)
{
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    lua_pushstring(L, "Collections");
    lua_rawget(L, -2);
    lua_remove(L, -2);
}

// The parent index of collection c; false when the entry holds no object.
bool ParentOf(lua_State* L, int nCollections, uint16_t c, uint16_t& uParent)
{
    if (!lua_istable(L, nCollections))
        return false;
    lua_rawgeti(L, nCollections, c);
    GameObject* p = LuaToObjectPointer(L, -1);
    lua_pop(L, 1);
    if (!p)
        return false;
    uParent = uint16_t(p->m_nCollection);
    return true;
}

int32_t Relation(lua_State* L, int nCollections, uint16_t c, uint16_t i)
{
    if (c == 0)
        return 0;
    if (c == i)
        return 1;
    if (i == 0)
        return 2;
    for (int n = 0; n < kMaxDepth; ++n) {
        if (!ParentOf(L, nCollections, c, c) || c == 0)
            return 0;
        if (c == i)
            return 2;
    }
    return 0;
}

} // namespace

int32_t GameObject::GetCollectionRelation(int32_t i)
{
    lua_State* L = g_pLuaState;
    const uint16_t c = uint16_t(m_nCollection), u = uint16_t(i);
    if (!L || c == 0 || c == u || u == 0)
        return c == 0 ? 0 : c == u ? 1 : 2;
    const int nTop = lua_gettop(L);
    PushCollections(L);
    const int32_t r = Relation(L, lua_gettop(L), c, u);
    lua_settop(L, nTop);
    return r;
}

int32_t CollectSubCollections(int32_t i, std::vector<int16_t>& out)
{
    lua_State* L = g_pLuaState;
    if (!L)
        return 0;
    const int nTop = lua_gettop(L);
    PushCollections(L);
    const int t = lua_gettop(L);
    int32_t n = 0;
    if (lua_istable(L, t)) {
        lua_pushnil(L);
        while (lua_next(L, t)) {
            GameObject* p = LuaToObjectPointer(L, -1);
            if (!p)
                break;
            if (Relation(L, t, uint16_t(p->m_nCollection), uint16_t(i)) != 0) {
                out.push_back(int16_t(lua_tointeger(L, -2)));
                ++n;
            }
            lua_pop(L, 1);
        }
    }
    lua_settop(L, nTop);
    return n;
}

} // namespace Kesh
