// The resource overview: the colony's stock, what drones carry, yesterday's production and the
// power, air and water totals, summed natively over the scripts' objects into the caller's
// table. Only reads the game's script objects; field and element reads honour metamethods, so
// a missing "UICity", "labels" or listed object raises the script error of indexing it.
#include "economy/gameResourceOverview.h"

#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaError.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace Kesh {

namespace {

// The keys, pushed once per call: lookups then reuse the interned strings.
enum Key : int
{
    kAllResources,
    kLabels,
    kStockpiles,
    kDroneControl,
    kProducerOwners,
    kStockpiled,
    kResource,
    kDrones,
    kAmount,
    kProducers,
    kProduced,
    kYesterday,
    kProduction,
    kConsumption,
    kStorage,
    kKeyCount
};
const char* const s_aszKeys[kKeyCount] = {
    "AllResourcesList", "labels",    "ResourceStockpile",   "DroneControl",       "ResourceProducer",
    "stockpiled_amount", "resource", "drones",              "amount",             "producers",
    "resource_produced", "yesterday_production", "current_production", "consumption", "current_storage",
};

struct Overview
{
    lua_State* L;
    int nResult;
    int nKeys; // index of the first key
    int nNames; // "AllResourcesList"
    int nLabels;

    int KeyAt(Key k) const { return nKeys + int(k); }
    // [-0, +1, e] t[key] honouring metamethods.
    void Get(int nTable, Key k) const
    {
        lua_pushvalue(L, KeyAt(k));
        lua_gettable(L, nTable);
    }
};

// A number as an integer: floored, its low 32 bits; anything else 0.
int32_t AmountOf(lua_State* L, int nIndex)
{
    int32_t n = 0;
    return LuaGetInt(L, nIndex, n) ? 0 : n;
}

// [-1, +1, m] The value on top as a resource key: a number becomes its text, a pstr the string
// of its bytes. False (and the value popped) when it is nil.
bool ToNameKey(lua_State* L)
{
    const int t = lua_type(L, -1);
    if (t == LUA_TNIL)
    {
        lua_pop(L, 1);
        return false;
    }
    if (t == LUA_TNUMBER)
        lua_tostring(L, -1);
    else if (t == LUA_TUSERDATA)
    {
        size_t n = 0;
        if (const char* p = LuaToStringOrPStr(L, -1, n))
        {
            lua_pushlstring(L, p, n);
            lua_remove(L, -2);
        }
    }
    return true;
}

// [-0, +1, e] Element i of "AllResourcesList" as a name; false (nothing pushed) at the first
// element that is not text.
bool PushListedName(const Overview& o, lua_Integer i)
{
    lua_State* L = o.L;
    lua_geti(L, o.nNames, i);
    const int t = lua_type(L, -1);
    size_t n = 0;
    if (t == LUA_TSTRING || t == LUA_TNUMBER || (t == LUA_TUSERDATA && LuaToStringOrPStr(L, -1, n)))
        return ToNameKey(L);
    lua_pop(L, 1);
    return false;
}

// [-0, +0, e] t[name at nName] += nAmount in 32 bits (a present value that is not a number
// counts as 0).
void AddTo(lua_State* L, int nTable, int nName, int32_t nAmount)
{
    lua_pushvalue(L, nName);
    lua_gettable(L, nTable);
    const int32_t nHave = AmountOf(L, -1);
    lua_pop(L, 1);
    lua_pushvalue(L, nName);
    lua_pushinteger(L, int32_t(uint32_t(nHave) + uint32_t(nAmount)));
    lua_settable(L, nTable);
}

void SetZeroes(const Overview& o, int nTable)
{
    lua_State* L = o.L;
    for (lua_Integer i = 1; PushListedName(o, i); ++i)
    {
        lua_pushinteger(L, 0);
        lua_settable(L, nTable);
    }
}

// The stockpiles' amounts and what the drones carry, added into the result.
void CountStock(const Overview& o)
{
    lua_State* L = o.L;
    const int nTop = lua_gettop(L);
    o.Get(o.nLabels, kStockpiles);
    const int nStockpiles = nTop + 1;
    const lua_Integer nPiles = lua_Integer(lua_rawlen(L, nStockpiles));
    for (lua_Integer i = 1; i <= nPiles; ++i)
    {
        lua_settop(L, nStockpiles);
        lua_geti(L, nStockpiles, i);
        const int nPile = lua_gettop(L);
        o.Get(nPile, kStockpiled);
        const int nStock = lua_gettop(L);
        if (lua_isnumber(L, nStock))
        {
            // A numeric string counts as its number.
            int bInteger = 0;
            const lua_Integer nWhole = lua_tointegerx(L, nStock, &bInteger);
            if (bInteger)
                lua_pushinteger(L, nWhole);
            else
                lua_pushnumber(L, lua_tonumber(L, nStock));
            const int32_t nAmount = AmountOf(L, -1);
            o.Get(nPile, kResource);
            if (ToNameKey(L))
                AddTo(L, o.nResult, lua_gettop(L), nAmount);
            continue;
        }
        // A table of amounts by resource name.
        if (lua_type(L, nStock) != LUA_TTABLE)
            continue;
        for (lua_Integer k = 1; PushListedName(o, k); ++k)
        {
            const int nName = lua_gettop(L);
            lua_pushvalue(L, nName);
            lua_gettable(L, nStock);
            if (!lua_isnil(L, -1))
                AddTo(L, o.nResult, nName, AmountOf(L, -1));
            lua_settop(L, nStock);
        }
    }
    lua_settop(L, nTop);
    o.Get(o.nLabels, kDroneControl);
    const int nControllers = nTop + 1;
    const lua_Integer nHubs = lua_Integer(lua_rawlen(L, nControllers));
    for (lua_Integer i = 1; i <= nHubs; ++i)
    {
        lua_settop(L, nControllers);
        lua_geti(L, nControllers, i);
        o.Get(lua_gettop(L), kDrones);
        const int nDrones = lua_gettop(L);
        if (!lua_toboolean(L, nDrones))
            continue;
        const lua_Integer nCount = lua_Integer(lua_rawlen(L, nDrones));
        for (lua_Integer d = 1; d <= nCount; ++d)
        {
            lua_settop(L, nDrones);
            lua_geti(L, nDrones, d);
            const int nDrone = lua_gettop(L);
            o.Get(nDrone, kResource);
            if (!lua_toboolean(L, -1))
                continue;
            ToNameKey(L);
            const int nName = lua_gettop(L);
            o.Get(nDrone, kAmount);
            AddTo(L, o.nResult, nName, AmountOf(L, -1));
        }
    }
    lua_settop(L, nTop);
}

// [-0, +kKeyCount + 3, e] Reads the argument and the globals every count needs; false when the
// argument list is not exactly one table.
bool Begin(lua_State* L, Overview& o)
{
    if (lua_gettop(L) != 1 || lua_type(L, 1) != LUA_TTABLE)
        return false;
    luaL_checkstack(L, kKeyCount + 24, nullptr);
    o.L = L;
    o.nResult = 1;
    o.nKeys = 2;
    for (const char* sz : s_aszKeys)
        lua_pushstring(L, sz);
    lua_pushglobaltable(L);
    lua_pushvalue(L, o.KeyAt(kAllResources));
    lua_gettable(L, -2);
    lua_remove(L, -2);
    o.nNames = lua_gettop(L);
    lua_getglobal(L, "UICity");
    const int nCity = lua_gettop(L);
    o.Get(nCity, kLabels);
    o.nLabels = lua_gettop(L);
    return true;
}

} // namespace

int l_GatherTransportableResources(lua_State* L)
{
    Overview o{};
    if (!Begin(L, o))
    {
        LuaReportError(L, "Kesh::l_GatherTransportableResources", g_szLuaReadFailed, 1);
        lua_pushnil(L);
        return 1;
    }
    SetZeroes(o, o.nResult);
    CountStock(o);
    return 0;
}

int l_GatherResourceOverviewData(lua_State* L)
{
    Overview o{};
    if (!Begin(L, o))
    {
        LuaReportError(L, "Kesh::l_GatherResourceOverviewData", g_szLuaReadFailed, 1);
        lua_pushnil(L);
        return 1;
    }
    const int nCity = o.nLabels - 1;
    lua_newtable(L);
    const int nProduced = lua_gettop(L);
    lua_pushvalue(L, nProduced);
    lua_setfield(L, o.nResult, "produced_resources_yesterday");

    struct Kind
    {
        const char* szKind;
        const char* szProduction;
        const char* szDemand;
        const char* szStorage;
    };
    static const Kind s_Kinds[] = {
        {"electricity", "total_power_production", "total_power_demand", "total_power_storage"},
        {"air", "total_air_production", "total_air_demand", "total_air_storage"},
        {"water", "total_water_production", "total_water_demand", "total_water_storage"},
    };
    for (const Kind& k : s_Kinds)
    {
        const int nTop = lua_gettop(L);
        uint32_t uProduction = 0, uDemand = 0, uStorage = 0;
        lua_getfield(L, nCity, k.szKind);
        const int nGrids = lua_gettop(L);
        if (lua_type(L, nGrids) == LUA_TTABLE)
        {
            lua_len(L, nGrids);
            int64_t nCount = 0;
            if (LuaGetInt64(L, -1, nCount))
                nCount = 0;
            lua_pop(L, 1);
            for (int64_t i = 1; i <= nCount; ++i)
            {
                lua_settop(L, nGrids);
                lua_geti(L, nGrids, i);
                const int nGrid = lua_gettop(L);
                o.Get(nGrid, kProduction);
                uProduction += uint32_t(AmountOf(L, -1));
                o.Get(nGrid, kConsumption);
                uDemand += uint32_t(AmountOf(L, -1));
                o.Get(nGrid, kStorage);
                uStorage += uint32_t(AmountOf(L, -1));
            }
        }
        lua_settop(L, nTop);
        lua_pushinteger(L, int32_t(uProduction));
        lua_setfield(L, o.nResult, k.szProduction);
        lua_pushinteger(L, int32_t(uDemand));
        lua_setfield(L, o.nResult, k.szDemand);
        lua_pushinteger(L, int32_t(uStorage));
        lua_setfield(L, o.nResult, k.szStorage);
    }

    SetZeroes(o, o.nResult);
    SetZeroes(o, nProduced);
    CountStock(o);

    const int nTop = lua_gettop(L);
    o.Get(o.nLabels, kProducerOwners);
    const int nOwners = nTop + 1;
    const lua_Integer nOwnerCount = lua_Integer(lua_rawlen(L, nOwners));
    for (lua_Integer i = 1; i <= nOwnerCount; ++i)
    {
        lua_settop(L, nOwners);
        lua_geti(L, nOwners, i);
        o.Get(lua_gettop(L), kProducers);
        const int nProducers = lua_gettop(L);
        const lua_Integer nCount = lua_Integer(lua_rawlen(L, nProducers));
        for (lua_Integer p = 1; p <= nCount; ++p)
        {
            lua_settop(L, nProducers);
            lua_geti(L, nProducers, p);
            const int nProducer = lua_gettop(L);
            o.Get(nProducer, kProduced);
            if (!ToNameKey(L))
                continue;
            const int nName = lua_gettop(L);
            o.Get(nProducer, kYesterday);
            AddTo(L, nProduced, nName, AmountOf(L, -1));
        }
    }
    lua_settop(L, nTop);
    return 0;
}

} // namespace Kesh
