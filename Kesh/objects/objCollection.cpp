// The collection tree as the native side reads it: the script table "Collections" maps an index
// to its collection object, whose own collection index is its parent.
#include "objects/objCollection.h"

#include <algorithm>
#include <vector>

#include "lua/lua.h"
#include "objects/luaObjects.h"
#include "objects/objGameObject.h"
#include "objects/objMap.h"
#include "objects/objWorld.h"
#include "script/luaClasses.h"
#include "script/luaState.h"

namespace Kesh {

namespace {

// The walks follow parent links the scripts keep; a cycle ends here.
constexpr int kMaxDepth = 65536;

// [-0, +1, m] globals.Collections read raw.
void PushCollections(lua_State* L)
{
    // Raw access runs no metamethods. A missing table leaves nil on the stack, which the readers
    // catch with lua_istable.
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    lua_pushstring(L, "Collections");
    lua_rawget(L, -2);
    lua_remove(L, -2);
}

// The parent index of collection c; false when the entry holds no object.
bool ParentOf(lua_State* L, int nCollections, uint16_t c, uint16_t& uParent)
{
    // nCollections has to be an absolute stack index, since the push below would shift a relative
    // one. On failure uParent keeps its value.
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

// Gives 0 when c lies outside i, 1 when it is i, and 2 when i is an ancestor or 0. With 7 inside 4
// and 4 at the top, 7 against 4 is 2 and against 9 is 0. A c of 0 gives 0 even against 0, because
// that test comes first.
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

class DefaultCollectionEditor final : public ICollectionEditor
{
public:
    uint16_t GetLockedCollection() override { return m_uLocked; }
    void SetLockedCollection(uint16_t u) override { m_uLocked = u; }

private:
    uint16_t m_uLocked = 0;
};

DefaultCollectionEditor s_DefaultEditor;
ICollectionEditor* s_pEditor = &s_DefaultEditor;

// Climbs to the last collection below the top level or below the locked one. With 7 in 4, 4 in 2
// and 2 at the top, 7 gives 2; with 2 locked it gives 4. An entry without an object on the way
// gives 0.
int32_t Root(lua_State* L, int nCollections, uint16_t i, uint16_t uLocked)
{
    for (int n = 0; n < kMaxDepth; ++n) {
        uint16_t p = 0;
        if (!ParentOf(L, nCollections, i, p))
            return 0;
        if (p == 0 || p == uLocked)
            return i;
        i = p;
    }
    return 0;
}

} // namespace

void SetCollectionEditor(ICollectionEditor* pEditor)
{
    // Null brings back the default, so GetCollectionEditor always has an object to return. The
    // editor is not owned here and has to outlive its use.
    s_pEditor = pEditor ? pEditor : &s_DefaultEditor;
}

ICollectionEditor& GetCollectionEditor()
{
    return *s_pEditor;
}

int32_t GetCollectionRoot(int32_t i)
{
    const uint16_t u = uint16_t(i), uLocked = GetCollectionEditor().GetLockedCollection();
    lua_State* L = g_pLuaState;
    if (u == 0 || !L)
        return 0;
    // Answered before the walk, which would climb past the locked collection if it started there.
    if (u == uLocked)
        return u;
    const int nTop = lua_gettop(L);
    PushCollections(L);
    const int32_t r = Root(L, lua_gettop(L), u, uLocked);
    lua_settop(L, nTop);
    return r;
}

bool IsInLockedCollectionScope(GameObject* pObject)
{
    const uint16_t uLocked = GetCollectionEditor().GetLockedCollection();
    return uLocked == 0 || pObject->GetCollectionRelation(uLocked) != 0;
}

void EnumObjectsInCollection(const CollectionFilter& f, const std::function<bool(GameObject*)>& fn)
{
    CMap* pMap = GetCurrentMap();
    if (!pMap)
        return;
    std::vector<int16_t> subs;
    // Collection 0 is left out because Relation to 0 is 2 for whatever sits in a nonzero
    // collection, which would draw nested collections into the list.
    if (f.m_bSubCollections && f.m_nCollection != 0)
        CollectSubCollections(uint16_t(f.m_nCollection), subs);
    pMap->EnumAllFn(
        [&](GameObject* p) {
            if (!f.m_bAttached && !(p->m_uEnumFlags & efRoot) && p->GetParent())
                return esContinue;
            if (p->m_nCollection != f.m_nCollection &&
                std::find(subs.begin(), subs.end(), p->m_nCollection) == subs.end())
                return esContinue;
            if (!f.m_Class.IsEmpty() && !IsKindOf(p->GetClassName(), f.m_Class))
                return esContinue;
            return fn(p) ? esContinue : esStop;
        },
        0, 0xFFFFFFFF);
}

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

// Appends to out without clearing it and returns the number added. Direct and deeper children both
// count: with 4 in 2 and 7 in 4, asking for 2 adds 4 and 7, in no set order.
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
            // Only the value is popped; lua_next needs the key to find the following entry.
            lua_pop(L, 1);
        }
    }
    lua_settop(L, nTop);
    return n;
}

} // namespace Kesh
