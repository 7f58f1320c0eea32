/*
 * Publishes the game's C functions and integer constants to a Lua state. Static tables describe
 * what is published, and RegisterGameFunctions at the end walks them, so adding a script function
 * normally means adding a row and not new code. The request finders differ from the plain
 * functions: they become closures whose upvalues are strings from the key lists, so a list and the
 * C function reading it must agree on positions. The function works on the caller's Lua stack and
 * leaves its height as it found it.
 */
#include "gameRegister.h"

#include "Kesh/script/luaRegister.h"
#include "economy/gameResourceOverview.h"
#include "geometry/gameGeometry.h"
#include "grids/gameGrids.h"
#include "hex/hexShapes.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "tasks/gameTaskRequest.h"

namespace {

// A closure and the keys it looks up, interned once here, in upvalue order.
struct KeyedClosure
{
    // Name of the global variable that receives the closure.
    const char* szName;
    lua_CFunction pfn;
    const char* const* pKeys; // ended by null
};

// Position in a key list is the upvalue index the C function sees, counted from 1. Inserting or
// reordering a key shifts those after it, so the function in tasks must change together with the
// list.
const char* const s_aNewKeys[] = {"requester_id", nullptr};
const char* const s_aDemandKeys[] = {"requester_id", nullptr};
// The same key can sit at different indices: "unreachable_buildings" is upvalue 2 here but upvalue
// 11 in the drone list below.
const char* const s_aSupplyKeys[] = {"requester_id", "unreachable_buildings", nullptr};
// Eleven keys, the longest list. They lie on the Lua stack together before the closure takes them,
// and Lua promises a C function only 20 free slots (LUA_MINSTACK), so a much longer list would
// need lua_checkstack first.
const char* const s_aDroneKeys[] = {"priority",     "index",         "min_threshold_amount", "supply",
                                    "demand",       "priority_queue", "supply_queues",        "demand_queues",
                                    "under_construction", "restrictor_tables", "unreachable_buildings", nullptr};
const char* const s_aShuttleKeys[] = {"has_free_landing_slots", "GetStoredAmount", "command_centers",
                                      "demand_queues", nullptr};

// Walked by a range loop, so it has no closing null row, unlike the luaL_Reg tables and the
// constants below.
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
    {"Geysers_FillBuildingGrid", Kesh::l_Geysers_FillBuildingGrid},
    {"Flight_MarkPathSpline", Kesh::l_Flight_MarkPathSpline},
    {"Flight_UnmarkPathSpline", Kesh::l_Flight_UnmarkPathSpline},
    {"Flight_CheckPathSpline", Kesh::l_Flight_CheckPathSpline},
    {"Flight_GetCollisionTime", Kesh::l_Flight_GetCollisionTime},
    {"Flight_IsAvoiding", Kesh::l_Flight_IsAvoiding},
    {"TerrainDeposit_GetAmount", Kesh::l_TerrainDeposit_GetAmount},
    {"TerrainDeposit_SyncAmount", Kesh::l_TerrainDeposit_SyncAmount},
    {"TerrainDeposit_Extract", Kesh::l_TerrainDeposit_Extract},
    {"TerrainDeposit_Check", Kesh::l_TerrainDeposit_Check},
    {"TerrainDeposit_CountTiles", Kesh::l_TerrainDeposit_CountTiles},
    {"TerrainDeposit_Decode", Kesh::l_TerrainDeposit_Decode},
    {"HexGridWorldValues", Kesh::l_HexGridWorldValues},
    {"HexGridFloodFill", Kesh::l_HexGridFloodFill},
    {"HexGridFindBuildable", Kesh::l_HexGridFindBuildable},
    {"HexBoundingCircle", Kesh::l_HexBoundingCircle}, // 18
    {"HexGridMask", Kesh::l_HexGridMask},
    {"HexShapeLinearDist", Kesh::l_HexShapeLinearDist}, // 20
    {"GridConvert", Kesh::l_GridConvert},
    {"GridBestRandomPos", Kesh::l_GridBestRandomPos},
    {"InitBuildableGrid", Kesh::l_InitBuildableGrid},
    {"BuildableGridRatio", Kesh::l_BuildableGridRatio},
    {"FlattenTerrainInShape", Kesh::l_FlattenTerrainInShape},
    {"MaskBuildableGrid", Kesh::l_MaskBuildableGrid},
    {"GridFastGrowRepack", Kesh::l_GridFastGrowRepack},
    {"Heat_AddCircle", Kesh::l_Heat_AddCircle},
    {"Heat_AddColdArea", Kesh::l_Heat_AddColdArea},
    {"Heat_AddAmbient", Kesh::l_Heat_AddAmbient},
    {"ObjectHierarchyBBox", Kesh::l_ObjectHierarchyBBox},               // 31
    {"SetRollPitchYaw", Kesh::l_SetRollPitchYaw},                       // 32
    {"GetRollPitchYaw", Kesh::l_GetRollPitchYaw},                       // 33
    {"CheckLineOfSight", Kesh::l_CheckLineOfSight},                     // 34
    {"CalculateCableLOSTestLines", Kesh::l_CalculateCableLOSTestLines}, // 35
    {"SmoothChangeHeightCircle", Kesh::l_SmoothChangeHeightCircle},
    {"EncodePoint", Kesh::l_EncodePoint}, // 37
    {"DecodePoint", Kesh::l_DecodePoint}, // 38
    {"SetTerrainGrid", Kesh::l_SetTerrainGrid},
    {"IsDepositObstructed", Kesh::l_IsDepositObstructed}, // 40
    {nullptr, nullptr},
};

// The game's entries of the table "async", each a plain C function.
const luaL_Reg s_AsyncFunctions[] = {
    {"AsyncFindSmoothPath", Kesh::l_AsyncFindSmoothPath},
    {"AsyncLerpHeatGrid", Kesh::l_AsyncLerpHeatGrid},
    {"AsyncSetTerrainGrid", Kesh::l_AsyncSetTerrainGrid},
    {nullptr, nullptr},
};

// Values are 64 bits wide. The cast to int64_t before the shift matters: 1 << 33 does not fit a
// 32-bit int, while int64_t(1) << 33 gives 8589934592. The row with the null name ends the table.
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

// Table driven: two plain functions are set directly, the keyed closures are built in a loop, and
// the remaining tables go to the shared registration helpers.
void RegisterGameFunctions(lua_State* L)
{
    // Remembered so that whatever the helpers leave behind can be dropped at the end in one step.
    const int nTop = lua_gettop(L);
    Kesh::RegisterTaskRequestType(L);
    // These two read no keys, so they are registered as plain C functions without upvalues.
    lua_register(L, "Request_IsTask", Kesh::l_Request_IsTask);
    lua_register(L, "Request_GetMeta", Kesh::l_Request_GetMeta);
    for (const KeyedClosure& c : s_Closures)
    {
        // Counts the keys pushed. It must equal the number of strings on top of the stack, because
        // lua_pushcclosure pops exactly that many.
        int n = 0;
        for (const char* const* p = c.pKeys; *p; ++p, ++n)
            lua_pushstring(L, *p);
        // Takes the n strings off the stack and leaves one closure holding them. The closure keeps
        // the strings alive, and lua_setglobal then pops it, so a turn of the loop ends at the
        // height it began with.
        lua_pushcclosure(L, c.pfn, n);
        lua_setglobal(L, c.szName);
    }
    Kesh::LuaRegisterFunctions(L, nullptr, s_GameFunctions);
    Kesh::LuaRegisterFunctions(L, "async", s_AsyncFunctions);
    Kesh::LuaSetIntConstants(L, "const", s_Constants);
    // A namespace made on the way leaves its lookup's nil.
    lua_settop(L, nTop);
}
