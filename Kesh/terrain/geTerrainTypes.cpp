/*
 * Turns the script table "TerrainTextures" into a list of records sorted by key, and answers
 * lookups by index or name through a remap that starts as the identity. LoadTerrainTypes fills the
 * list, ranks its two z orders, then sizes and resets the remap, so later lookups depend on that
 * order. A second, separate set of named byte tables translates surface types, with at most one
 * table active at a time. Both parts live in the single object that Types returns.
 */
#include "terrain/geTerrainTypes.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <map>
#include <memory>

#include "script/luaGameLock.h"
#include "lua/lua.h"
#include "script/luaArgs.h"
#include "script/luaState.h"
#include "vars/varCatalogue.h"

namespace Kesh {

namespace {

// The present bit tells a type mapped to 0 from a type that has no entry, since values starts out
// as zeros.
struct SurfaceRemap
{
    std::array<uint8_t, 256> values{};
    std::bitset<256> present;
};

struct TerrainTypes
{
    std::vector<TerrainType> list = std::vector<TerrainType>(64);
    std::vector<int32_t> remap; // empty until the first load
    std::map<std::string, SurfaceRemap> surfaceRemaps;
    // Points into a node of surfaceRemaps. Map nodes stay put when others are inserted, so only
    // erasing or clearing can leave it dangling.
    const SurfaceRemap* pActive = nullptr;
};

TerrainTypes& Types()
{
    static TerrainTypes s_Types;
    return s_Types;
}

// Indices beyond the remap come back unchanged, and so do negative ones, because the cast to
// size_t makes them huge. The result can therefore lie outside the list, and callers check it
// before use.
int32_t Remapped(int32_t i)
{
    const TerrainTypes& t = Types();
    return size_t(i) < t.remap.size() ? t.remap[size_t(i)] : i;
}

// Script table keys: integers keep their low 32 bits, floats are floored, anything else is 0.
int32_t KeyToIndex(lua_State* L, int nIndex)
{
    if (lua_type(L, nIndex) != LUA_TNUMBER)
        return 0;
    if (lua_isinteger(L, nIndex))
        return int32_t(uint32_t(uint64_t(lua_tointeger(L, nIndex))));
    const double d = std::floor(lua_tonumber(L, nIndex));
    // Written as a negated range test so that NaN fails it too. Inside the range the cast to
    // int64_t is defined: 2.7 gives 2 and -0.5 gives -1.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
        return 0;
    return int32_t(uint32_t(uint64_t(int64_t(d))));
}

// The raw field of the table at nTable pushed; the reader runs on it; the stack is restored.
template <class F>
void WithField(lua_State* L, int nTable, const char* szKey, F&& read)
{
    // nTable must be an absolute index, because pushing the key shifts what a negative one refers
    // to.
    lua_pushstring(L, szKey);
    lua_rawget(L, nTable);
    read(L);
    lua_pop(L, 1);
}

void ReadString(lua_State* L, int nTable, const char* szKey, std::string& out)
{
    WithField(L, nTable, szKey, [&](lua_State* S) {
        if (lua_type(S, -1) == LUA_TSTRING)
            LuaGetStdString(S, -1, out);
    });
}

void ReadInt(lua_State* L, int nTable, const char* szKey, int32_t& out)
{
    WithField(L, nTable, szKey, [&](lua_State* S) {
        int32_t n = 0;
        // LuaGetInt yields a false value on success, so a field that is absent or no integer
        // leaves the default in out.
        if (!LuaGetInt(S, -1, n))
            out = n;
    });
}

void ReadBool(lua_State* L, int nTable, const char* szKey, bool& out)
{
    WithField(L, nTable, szKey, [&](lua_State* S) {
        if (lua_type(S, -1) == LUA_TBOOLEAN)
            out = lua_toboolean(S, -1) != 0;
    });
}

void ReadRecord(lua_State* L, int nTable, TerrainType& r)
{
    ReadString(L, nTable, "normal", r.m_sNormal);
    ReadString(L, nTable, "material_name", r.m_sMaterialName);
    ReadString(L, nTable, "basecolor", r.m_sBaseColor);
    ReadString(L, nTable, "rm", r.m_sRM);
    WithField(L, nTable, "tiles", [&](lua_State* S) {
        if (lua_type(S, -1) == LUA_TNUMBER)
            r.m_fTiles = float(lua_tonumber(S, -1));
    });
    ReadBool(L, nTable, "vertical", r.m_bVertical);
    ReadBool(L, nTable, "PreDrawnTerrain", r.m_bPreDrawn);
    ReadBool(L, nTable, "noAO", r.m_bNoAO);
    ReadBool(L, nTable, "inside_dome", r.m_bInsideDome);
    ReadInt(L, nTable, "normalmap_importance", r.m_nNormalMapImportance);
    ReadInt(L, nTable, "blur_radius", r.m_nBlurRadius);
    ReadInt(L, nTable, "z_order", r.m_nZOrder);
    ReadInt(L, nTable, "z_order_2nd", r.m_nZOrder2nd);
    r.m_sEditorPreview = "UI/Editor/" + r.m_sBaseColor;
}

// Replaces both z orders by ranks 0 .. n - 1. Values 10, 5, 10 become 1, 0, 2, with ties in list
// order. The second sort starts from the first ranking, so records with equal m_nZOrder2nd follow
// their m_nZOrder rank. The pointers refer into the list, which must not grow or move meanwhile.
void RankZOrders(std::vector<TerrainType>& list)
{
    std::vector<TerrainType*> order;
    for (TerrainType& r : list)
        order.push_back(&r);
    std::stable_sort(order.begin(), order.end(),
                     [](const TerrainType* a, const TerrainType* b) { return a->m_nZOrder < b->m_nZOrder; });
    for (size_t i = 0; i < order.size(); ++i)
        order[i]->m_nZOrder = int32_t(i);
    std::stable_sort(order.begin(), order.end(),
                     [](const TerrainType* a, const TerrainType* b) { return a->m_nZOrder2nd < b->m_nZOrder2nd; });
    for (size_t i = 0; i < order.size(); ++i)
        order[i]->m_nZOrder2nd = int32_t(i);
}

} // namespace

void LoadTerrainTypes(lua_State* L)
{
    Tamb::CritSecLock lock(g_GameLock);
    if (!L)
        L = g_pLuaState;
    TerrainTypes& t = Types();
    t.list.clear();
    if (L)
    {
        const int nTop = lua_gettop(L);
        lua_getglobal(L, "TerrainTextures");
        if (lua_type(L, -1) == LUA_TTABLE)
        {
            const int nTable = lua_gettop(L);
            lua_pushnil(L);
            while (lua_next(L, nTable))
            {
                const int nValue = lua_gettop(L);
                TerrainType r;
                if (lua_type(L, nValue) == LUA_TTABLE)
                    ReadString(L, nValue, "name", r.m_sName);
                // Entries that are no table, or have no name, are dropped here and leave no gap in
                // the list.
                if (!r.m_sName.empty())
                {
                    ReadRecord(L, nValue, r);
                    r.m_nIndex = KeyToIndex(L, nValue - 1);
                    t.list.push_back(std::move(r));
                }
                // Drops the value and whatever lies above it but keeps the key, which lua_next
                // needs to find the next entry.
                lua_settop(L, nValue - 1);
                if (!t.list.empty() && Vars::config_NoTerrainTypes.m_nValue != 0)
                    break;
            }
        }
        lua_settop(L, nTop);
    }
    // lua_next visits keys in no fixed order, so sorting gives a stable numbering. Afterwards the
    // position counts, not the key: keys 1, 2 and 5 become indices 0, 1 and 2.
    std::stable_sort(t.list.begin(), t.list.end(),
                     [](const TerrainType& a, const TerrainType& b) { return a.m_nIndex < b.m_nIndex; });
    RankZOrders(t.list);
    // Must come before the reset, which only fills entries that already exist.
    t.remap.assign(t.list.size(), 0);
    ResetTerrainTypeRemap();
}

const std::vector<TerrainType>& GetTerrainTypeList()
{
    return Types().list;
}

int32_t GetTerrainTypeCount()
{
    return int32_t(Types().list.size());
}

// The pointer refers into the list and is good until the next load or reset.
const TerrainType* GetTerrainType(int32_t nIndex)
{
    const std::vector<TerrainType>& list = Types().list;
    if (nIndex < 0 || size_t(nIndex) >= list.size())
        return nullptr;
    const int32_t r = Remapped(nIndex);
    return size_t(r) < list.size() ? &list[size_t(r)] : nullptr;
}

// Compares the names of the remapped records but returns the index before the remap. With 3
// remapped to 5, the name of record 5 gives 3, and the name of record 3 is no longer found and
// gives 0, the same answer as a match at index 0.
int32_t GetTerrainTypeIndexInList(const char* szName)
{
    if (!szName)
        return 0;
    const std::vector<TerrainType>& list = Types().list;
    for (size_t i = 0; i < list.size(); ++i)
    {
        const int32_t r = Remapped(int32_t(i));
        if (size_t(r) < list.size() && strcasecmp(list[size_t(r)].m_sName.c_str(), szName) == 0)
            return int32_t(i);
    }
    return 0;
}

void ResetTerrainTypeRemap()
{
    std::vector<int32_t>& remap = Types().remap;
    for (size_t i = 0; i < remap.size(); ++i)
        remap[i] = int32_t(i);
}

void SetTerrainTypeRemap(int32_t nIndex, int32_t nTarget)
{
    TerrainTypes& t = Types();
    const int32_t n = int32_t(t.list.size());
    // The last test matters after ResetTerrainTypes, when the list holds 64 placeholders but the
    // remap is empty.
    if (nIndex < 0 || nIndex >= n || nTarget < 0 || nTarget >= n || size_t(nIndex) >= t.remap.size())
        return;
    t.remap[size_t(nIndex)] = nTarget;
}

// The answer travels through nResult: -1 when the remapped types differ, untouched when they
// agree. The return value is false in both cases.
bool CheckSameTerrainType(int32_t a, int32_t b, int32_t& nResult)
{
    if (Remapped(a) != Remapped(b))
        nResult = -1;
    return false;
}

void AddSurfacesTerrainRemap(const char* szName, const TerrainTypeRemapTable& table)
{
    TerrainTypes& t = Types();
    SurfaceRemap r;
    // When a type occurs twice in the table, the later pair wins.
    for (const auto& [from, to] : table)
    {
        r.values[from] = to;
        r.present.set(from);
    }
    const std::string sName = szName ? szName : "";
    auto it = t.surfaceRemaps.find(sName);
    if (it != t.surfaceRemaps.end())
        it->second = r; // the active pointer stays valid and sees the new table
    else
        t.surfaceRemaps.emplace(sName, r);
}

void SetSurfacesTerrainRemap(const char* szName)
{
    TerrainTypes& t = Types();
    auto it = szName ? t.surfaceRemaps.find(szName) : t.surfaceRemaps.end();
    // An unknown or null name switches the translation off, and types then pass through unchanged.
    t.pActive = it == t.surfaceRemaps.end() ? nullptr : &it->second;
}

uint8_t GetSurfaceTerrainRemap(uint8_t uType)
{
    const SurfaceRemap* p = Types().pActive;
    return p && p->present.test(uType) ? p->values[uType] : uType;
}

void ResetTerrainTypes()
{
    TerrainTypes& t = Types();
    t.list.assign(64, TerrainType());
    t.remap.clear();
    t.surfaceRemaps.clear();
    // The clear above destroyed the table this may point to.
    t.pActive = nullptr;
}

} // namespace Kesh
