/*
 * Answers script calls about entity definitions, which scripts name by text and states by global
 * index. In the usual path a LuaApiCall on the stack checks the argument count and types,
 * ReadEntity turns the name into an Entity pointer, and the function calls that entity and returns
 * the number of values it pushed. A name that matches nothing gives a null pointer, not an
 * argument error, so each function that uses the pointer has its own answer for null. The
 * definitions are shared, so what a setter changes is seen by later getter calls.
 */
#include "Kesh/api/apiEntities.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>

#include "Kesh/api/apiRule.h"
#include "Kesh/entities/entEntity.h"
#include "Kesh/entities/entRegistry.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaTables.h"
#include "Kesh/terrain/geTerrainTypes.h"
#include "Tamb/math/mathFixed.h"
#include "lua/lua.h"

namespace Kesh {

namespace {

// The entity argument: the text names an entity or none (the empty name, an unknown one).
bool ReadEntity(LuaApiCall& c, int nIndex, Entity*& pOut, bool* pEmpty = nullptr)
{
    std::string s;
    // False means only that the argument could not be read as text; an unknown name still returns
    // true with a null pOut, and callers must test for it.
    if (!c.Text(nIndex, s))
        return false;
    // Lets a caller tell the empty name from an unknown one, since both leave pOut null.
    if (pEmpty)
        *pEmpty = s.empty();
    pOut = s.empty() ? nullptr : FindEntity(StrID(s.c_str(), int(s.size())));
    return true;
}

int PushBox(lua_State* L, const Tamb::Point& a, const Tamb::Point& b)
{
    return LuaPushBox(L, Tamb::Box(a, b));
}

// Index of the highest set bit, found by halving the shift from 32 down to 1. For mask 40 the
// shift of 4 leaves 2 and the shift of 1 leaves 1, so n is 4 + 1 = 5. Masks 0 and 1 both give 0.
int32_t SurfaceType(int64_t nMask)
{
    // Unsigned, so that a mask with the top bit set shifts in zeros and gives 63.
    uint64_t v = uint64_t(nMask);
    int32_t n = 0;
    for (int s = 32; s >= 1; s >>= 1)
        if (v >> s)
            n += s, v >>= s;
    return n;
}

// Needs the result table on top of the stack and leaves it there, which the index -3 and the
// recursion rely on. Names are keys, so an ancestor reached along two paths appears once.
void AddParents(lua_State* L, const Entity* e, int nDepth)
{
    // Parent chains are short; a cycle read from a corrupt database stops here.
    if (!e || nDepth > 64)
        return;
    for (int i = 0; i < e->GetParentCount() && i < nMaxParents; ++i)
        if (const Entity* p = e->GetParent(i))
        {
            lua_pushstring(L, p->m_name.c_str() ? p->m_name.c_str() : "");
            lua_pushboolean(L, 1);
            lua_rawset(L, -3);
            AddParents(L, p, nDepth + 1);
        }
}

// Distance from the origin to the farthest corner the box could have in the ground plane; heights
// play no part. A box from (-300, -50) to (100, 400) gives rx 300 and ry 400, so 500.
int32_t SurfacesRadius(const Tamb::Box& b)
{
    // The absolute values and squares are taken in 64 bits, so even the lowest 32-bit coordinate
    // neither overflows when negated nor when squared.
    const int64_t rx = std::max(std::llabs(b.min.x), std::llabs(b.max.x));
    const int64_t ry = std::max(std::llabs(b.min.y), std::llabs(b.max.y));
    return int32_t(Tamb::IntSqrt64(uint64_t(rx * rx) + uint64_t(ry * ry)));
}

} // namespace

int l_GetStateSpeedModifier(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_GetStateSpeedModifier");
    Entity* e = nullptr;
    int32_t nState = 0;
    if (!c.Exactly(2) || !ReadEntity(c, 1, e) || !c.Int(2, nState))
        return c.Fail();
    lua_pushinteger(L, e ? e->GetStateSpeedModifier(nState) : 1000);
    return 1;
}

int l_SetStateSpeedModifier(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_SetStateSpeedModifier");
    Entity* e = nullptr;
    int32_t nState = 0, nValue = 0;
    if (!c.Exactly(3) || !ReadEntity(c, 1, e) || !c.Int(2, nState) || !c.Int(3, nValue))
        return c.Fail();
    if (e)
        e->SetStateSpeedModifier(nState, nValue);
    return 0;
}

int l_GetStateStepModifier(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_GetStateStepModifier");
    Entity* e = nullptr;
    int32_t nState = 0;
    if (!c.Exactly(2) || !ReadEntity(c, 1, e) || !c.Int(2, nState))
        return c.Fail();
    lua_pushinteger(L, e ? e->GetStateStepModifier(nState) : 100);
    return 1;
}

int l_SetStateStepModifier(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_SetStateStepModifier");
    Entity* e = nullptr;
    int32_t nState = 0, nValue = 0;
    if (!c.Exactly(3) || !ReadEntity(c, 1, e) || !c.Int(2, nState) || !c.Int(3, nValue))
        return c.Fail();
    if (e)
        e->SetStateStepModifier(nState, nValue);
    return 0;
}

int l_GetEntityFadeDistances(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_GetEntityFadeDistances");
    Entity* e = nullptr;
    if (!c.Exactly(1) || !ReadEntity(c, 1, e))
        return c.Fail();
    // An unknown entity returns no values at all, where a known one returns two.
    if (!e)
        return 0;
    int32_t nStart = 0, nEnd = 0;
    e->GetFadeDistances(nStart, nEnd);
    lua_pushinteger(L, nStart);
    lua_pushinteger(L, nEnd);
    return 2;
}

int l_SetEntityFadeDistances(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_SetEntityFadeDistances");
    Entity* e = nullptr;
    int32_t nStart = 0, nEnd = 0;
    if (!c.Exactly(3) || !ReadEntity(c, 1, e) || !c.Int(2, nStart) || !c.Int(3, nEnd))
        return c.Fail();
    if (e)
        e->SetFadeDistances(nStart, nEnd);
    return 0;
}

int l_GetSpotNameByType(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_GetSpotNameByType");
    int32_t nId = 0;
    if (!c.Exactly(1) || !c.Int(1, nId))
        return c.Fail();
    const StrID name = GetSpotTypeName(nId);
    lua_pushstring(L, name.c_str() ? name.c_str() : "");
    return 1;
}

int l_GetStateIdx(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_StateIdx");
    std::string s;
    if (!c.Exactly(1) || !c.Text(1, s))
    {
        // A bad argument is reported and still answered with -1, the same value as for the empty
        // name, so the script gets a number either way.
        c.FailNothing();
        lua_pushinteger(L, -1);
        return 1;
    }
    lua_pushinteger(L, s.empty() ? -1 : GetStateIndex(StrID(s.c_str(), int(s.size()))));
    return 1;
}

int l_GetStateName(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_StateName");
    int32_t nState = 0;
    if (!c.Exactly(1) || !c.Int(1, nState))
        return c.Fail();
    lua_pushstring(L, Kesh::GetStateName(nState));
    return 1;
}

int l_GetEntityNumSurfaces(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_GetEntityNumSurfaces");
    Entity* e = nullptr;
    int32_t nState = GetIdleState();
    int64_t nMask = 0;
    // The mask is the last argument, so its index equals the argument count: 2 without a state, 3
    // with one. Without a state nState keeps the idle state.
    if (!c.Between(2, 3) || !ReadEntity(c, 1, e) || (c.Count() == 3 && !c.Int(2, nState)) ||
        !c.Int64(c.Count(), nMask))
        return c.FailFalse();
    const int32_t nType = SurfaceType(nMask);
    // Only a state the script passed goes through HasState; the default idle state goes straight
    // to GetSurfaceCount.
    const bool bHas = e && (c.Count() == 2 || e->HasState(nState));
    lua_pushinteger(L, bHas ? lua_Integer(e->GetSurfaceCount(nState, nType)) : 0);
    return 1;
}

int l_GetEntityMaxSurfacesRadius(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_GetEntityMaxSurfacesRadius");
    Entity* e = nullptr;
    // Starts true so that a call without arguments, which skips ReadEntity, takes the same path as
    // the empty name.
    bool bEmpty = true;
    if (c.Has(1) && !ReadEntity(c, 1, e, &bEmpty))
        return c.FailZero();
    if (bEmpty)
    {
        lua_pushinteger(L, GetMaxSurfacesRadius());
        return 1;
    }
    // Reached only with a name that is not empty, so a null entity here is an unknown name and
    // counts as an error.
    if (!c.Check(e != nullptr, "pEntity"))
        return c.FailZero();
    Tamb::Box box;
    e->GetSurfacesBox(box);
    lua_pushinteger(L, SurfacesRadius(box));
    return 1;
}

int l_GetEntityMaxSurfacesBox(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_GetEntityMaxSurfacesBox");
    Entity* e = nullptr;
    bool bEmpty = true;
    if (c.Has(1) && !ReadEntity(c, 1, e, &bEmpty))
        return c.Fail();
    if (bEmpty)
        return LuaPushBox(L, GetMaxSurfacesBox());
    if (!c.Check(e != nullptr, "pEntity"))
        return c.Fail();
    Tamb::Box box;
    e->GetSurfacesBox(box);
    return LuaPushBox(L, box);
}

int l_GetEntitySize(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_GetEntitySize");
    Entity* e = nullptr;
    int32_t nState = GetIdleState();
    if (!c.Between(1, 2) || !ReadEntity(c, 1, e) || (c.Has(2) && !c.Int(2, nState)))
        return c.FailFalse();
    int32_t w = 0, h = 0;
    // Without the entity or the state both sizes stay 0, and the script still gets two numbers.
    if (e && e->HasState(nState))
        e->GetStateSize(nState, w, h);
    lua_pushinteger(L, w);
    lua_pushinteger(L, h);
    return 2;
}

int l_GetEntityBoundingBox(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_GetEntityBoundingBox");
    const Tamb::Point zero(0, 0, 0);
    Entity* e = nullptr;
    int32_t nState = GetIdleState();
    if (!c.Between(1, 2) || !ReadEntity(c, 1, e) || (c.Has(2) && !c.Int(2, nState)))
    {
        // The failure is reported, but a box at the origin is returned, so the script can use the
        // result as a box in every case.
        c.FailNothing();
        return PushBox(L, zero, zero);
    }
    Tamb::Point a = zero, b = zero;
    // When the state has no box, whatever the call left in a and b is dropped, so that no
    // half-filled box gets out.
    if (e && !e->GetStateBBox(nState, a, b))
        a = b = zero;
    return PushBox(L, a, b);
}

int l_IsEntityStateInherited(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_IsEntityStateInherited");
    Entity* e = nullptr;
    int32_t nState = 0;
    if (!c.Exactly(2) || !ReadEntity(c, 1, e) || !c.Int(2, nState))
        return c.Fail();
    // Outside the state map (negative or past its end) nothing is inherited.
    lua_pushboolean(L, e && e->IsStateInherited(nState));
    return 1;
}

int l_IsEntityStateUnpacked(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_IsEntityStateUnpacked");
    Entity* e = nullptr;
    int32_t nState = 0;
    if (!c.Exactly(2) || !ReadEntity(c, 1, e) || !c.Int(2, nState))
        return c.Fail();
    lua_pushboolean(L, 0);
    return 1;
}

int l_IsEntityUnpacked(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_IsEntityUnpacked");
    Entity* e = nullptr;
    if (!c.Exactly(1) || !ReadEntity(c, 1, e))
        return c.Fail();
    lua_pushboolean(L, 0);
    return 1;
}

int l_IsValidEntity(lua_State* L)
{
    size_t n = 0;
    // No LuaApiCall here: a missing argument is a plain false, not an error. The stack size is
    // tested first so that index 1 is read only when it exists.
    const char* sz = lua_gettop(L) >= 1 ? LuaToStringOrPStr(L, 1, n) : nullptr;
    lua_pushboolean(L, sz && n > 0 && FindEntity(StrID(sz, int(n))) != nullptr);
    return 1;
}

int l_GetInheritedEntities(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_GetInheritedEntities");
    Entity* e = nullptr;
    if (!c.Exactly(1) || !ReadEntity(c, 1, e))
        return c.Fail();
    lua_newtable(L);
    // The entity's own name is not added at the start, only its parents and theirs; an unknown
    // entity leaves the table empty.
    AddParents(L, e, 0);
    return 1;
}

int l_GetAllEntities(lua_State* L)
{
    lua_newtable(L);
    // Builds a set, name to true, so a script tests a name by indexing and gets no order from it.
    for (const StrID& name : g_EntityNames)
    {
        lua_pushstring(L, name.c_str() ? name.c_str() : "");
        lua_pushboolean(L, 1);
        lua_rawset(L, -3);
    }
    return 1;
}

int l_SetSurfacesTerrainRemap(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_SetSurfacesTerrainRemap");
    std::string s;
    if (!c.Exactly(1) || !c.Text(1, s))
        return c.Fail();
    SetSurfacesTerrainRemap(s.c_str());
    return 0;
}

int l_AddSurfacesTerrainRemap(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_AddSurfacesTerrainRemap");
    std::string s;
    std::map<int64_t, int64_t> m;
    if (!c.Exactly(2) || !c.Text(1, s) || !c.Check(LuaGetIntMap(L, 2, m), ""))
        return c.Fail();
    TerrainTypeRemapTable table;
    table.reserve(m.size());
    // The map yields its keys in ascending order, each once. Only the low 8 bits of both numbers
    // are kept, so 260 goes in as 4.
    for (const auto& [from, to] : m)
        table.emplace_back(uint8_t(from), uint8_t(to));
    AddSurfacesTerrainRemap(s.c_str(), table);
    return 0;
}

} // namespace Kesh
