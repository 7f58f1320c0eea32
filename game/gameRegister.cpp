#include "gameRegister.h"

#include "Kesh/script/luaRegister.h"
#include "economy/gameResourceOverview.h"
#include "geometry/gameGeometry.h"
#include "hex/hexShapes.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "tasks/gameTaskRequest.h"

namespace {

// A closure and the keys it looks up, interned once here, in upvalue order.
struct KeyedClosure
{
    const char* szName;
    lua_CFunction pfn;
    const char* const* pKeys; // ended by null
};

const char* const s_aNewKeys[] = {"requester_id", nullptr};
const char* const s_aDemandKeys[] = {"requester_id", nullptr};
const char* const s_aSupplyKeys[] = {"requester_id", "unreachable_buildings", nullptr};
const char* const s_aDroneKeys[] = {"priority",     "index",         "min_threshold_amount", "supply",
                                    "demand",       "priority_queue", "supply_queues",        "demand_queues",
                                    "under_construction", "restrictor_tables", "unreachable_buildings", nullptr};
const char* const s_aShuttleKeys[] = {"has_free_landing_slots", "GetStoredAmount", "command_centers",
                                      "demand_queues", nullptr};

const KeyedClosure s_Closures[] = {
    {"Request_New", Kesh::l_Request_New, s_aNewKeys},
    {"Request_FindDemand", Kesh::l_Request_FindDemand, s_aDemandKeys},
    {"Request_FindSupply", Kesh::l_Request_FindSupply, s_aSupplyKeys},
    {"Request_FindDroneTask", Kesh::l_Request_FindDroneTask, s_aDroneKeys},
    {"Request_FindShuttleTask", Kesh::l_Request_FindShuttleTask, s_aShuttleKeys},
};

// The game's global functions, in their table's order; the rows of the other game subsystems
// join at their numbers.
const luaL_Reg s_GameFunctions[] = {
    {"GatherResourceOverviewData", Kesh::l_GatherResourceOverviewData},     // 1
    {"GatherTransportableResources", Kesh::l_GatherTransportableResources}, // 2
    // 3 Geysers_FillBuildingGrid, 4-8 Flight_*, 9-14 TerrainDeposit_*, 15-17 HexGrid*
    {"HexBoundingCircle", Kesh::l_HexBoundingCircle}, // 18
    // 19 HexGridMask
    {"HexShapeLinearDist", Kesh::l_HexShapeLinearDist}, // 20
    // 21 GridConvert, 22
    // GridBestRandomPos, 23 InitBuildableGrid, 24 BuildableGridRatio, 25 FlattenTerrainInShape,
    // 26 MaskBuildableGrid, 27 GridFastGrowRepack, 28-30 Heat_*
    {"ObjectHierarchyBBox", Kesh::l_ObjectHierarchyBBox},               // 31
    {"SetRollPitchYaw", Kesh::l_SetRollPitchYaw},                       // 32
    {"GetRollPitchYaw", Kesh::l_GetRollPitchYaw},                       // 33
    {"CheckLineOfSight", Kesh::l_CheckLineOfSight},                     // 34
    {"CalculateCableLOSTestLines", Kesh::l_CalculateCableLOSTestLines}, // 35
    // 36 SmoothChangeHeightCircle
    {"EncodePoint", Kesh::l_EncodePoint}, // 37
    {"DecodePoint", Kesh::l_DecodePoint}, // 38
    // 39 SetTerrainGrid, 40 IsDepositObstructed
    {nullptr, nullptr},
};

// The game's entries of the table "async" (AsyncFindSmoothPath, AsyncLerpHeatGrid,
// AsyncSetTerrainGrid), each a plain C function.
const luaL_Reg s_AsyncFunctions[] = {
    {nullptr, nullptr},
};

const Kesh::LuaIntConstant s_Constants[] = {
    {"efRemoveUnderConstruction", int64_t(1) << 25},
    {"gofTemporalConstructionBlock", int64_t(1) << 33},
    {"MaxHeat", 255},
    {"HeatZeroTarget", 32768},
    {"DepositGridBits", 16},
    {"DepositGridTile", 16},
    {"hgfQueryList", 1},
    {"hgfRestoreVisited", 2},
    {"rfWork", Kesh::rfWork},
    {"rfSupply", Kesh::rfSupply},
    {"rfDemand", Kesh::rfDemand},
    {"rfStorageDepot", Kesh::rfStorageDepot},
    {"rfConstruction", Kesh::rfConstruction},
    {"rfWaitToFill", Kesh::rfWaitToFill},
    {"rfPairWithHigher", Kesh::rfPairWithHigher},
    {"rfCanExecuteAlone", Kesh::rfCanExecuteAlone},
    {"rfSpecialDemandPairing", Kesh::rfSpecialDemandPairing},
    {"rfSpecialSupplyPairing", Kesh::rfSpecialSupplyPairing},
    {"rfPostInQueue", Kesh::rfPostInQueue},
    {"rfUpgrade", Kesh::rfUpgrade},
    {"rfRestrictorRocket", Kesh::rfRestrictorRocket},
    {"rfCannotMatchWithStorage", Kesh::rfCannotMatchWithStorage},
    {nullptr, 0},
};

} // namespace

void RegisterGameFunctions(lua_State* L)
{
    const int nTop = lua_gettop(L);
    Kesh::RegisterTaskRequestType(L);
    lua_register(L, "Request_IsTask", Kesh::l_Request_IsTask);
    lua_register(L, "Request_GetMeta", Kesh::l_Request_GetMeta);
    for (const KeyedClosure& c : s_Closures)
    {
        int n = 0;
        for (const char* const* p = c.pKeys; *p; ++p, ++n)
            lua_pushstring(L, *p);
        lua_pushcclosure(L, c.pfn, n);
        lua_setglobal(L, c.szName);
    }
    Kesh::LuaRegisterFunctions(L, nullptr, s_GameFunctions);
    Kesh::LuaRegisterFunctions(L, "async", s_AsyncFunctions);
    Kesh::LuaSetIntConstants(L, "const", s_Constants);
    // A namespace made on the way leaves its lookup's nil.
    lua_settop(L, nTop);
}
