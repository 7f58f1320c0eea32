// Task requests: the record that scripts hold as a "Kesh.TaskRequest" userdata for one resource
// a building offers, needs or wants worked on, its methods, and the searches that pair supply
// and demand for drone hubs and shuttles. Everything runs on the game thread under the game
// lock; the searches keep no state of their own (only the scripts' round-robin positions and a
// hub's lap fields are written). Stack effects as in Kesh/script/luaRegister.h.
#pragma once

#include <cstdint>

struct lua_State;

namespace Kesh {

// Request flags; their names are constants of the script table "const".
enum : uint16_t
{
    rfWork = 0x1,
    rfSupply = 0x2,
    rfDemand = 0x4,
    rfStorageDepot = 0x8,
    rfConstruction = 0x10,
    rfWaitToFill = 0x20,
    rfPairWithHigher = 0x40,
    rfCanExecuteAlone = 0x80,
    rfSpecialDemandPairing = 0x100,
    rfSpecialSupplyPairing = 0x200,
    rfPostInQueue = 0x400,
    rfUpgrade = 0x800,
    rfRestrictorRocket = 0x1000,
    rfCannotMatchWithStorage = 0x2000,
};

struct TaskRequest
{
    int32_t m_nRequesterId;  // the source building's "requester_id" ("TaskRequesters" maps it back)
    int32_t m_nResourceIdx;  // 1-based position in the global list "TaskResourceIdx"
    int32_t m_nTargetAmount; // still open for assignment
    int32_t m_nActualAmount; // still to be fulfilled
    uint16_t m_nFlags;
    uint16_t m_nFreeSlots;   // 65535 for a request made without a limit (it counts down all the same)
    uint16_t m_nUnits;       // units that fulfilled and still hold their slot
    int32_t m_nLastServiced; // game time of the last AssignUnit or Fulfill
};

// [-0, +0, -] The record of the value at the index: only a full userdata of the
// "Kesh.TaskRequest" metatable that is large enough counts; null for anything else (light
// userdata and other types' userdata included).
TaskRequest* LuaToTaskRequest(lua_State* L, int nIndex);
// The reader form: null, or the empty failure text.
const char* LuaGetTaskRequest(lua_State* L, int nIndex, TaskRequest*& pOut);
// Exactly two arguments, a request and a number (floored, low 32 bits); else the empty text.
const char* LuaGetTaskRequestAndInt(lua_State* L, TaskRequest*& pOut, int32_t& nOut);
// [-0, +0, m] The position of the resource name at stack index 2 in "TaskResourceIdx"; a name
// not found is appended. A pstr is taken as the string of its bytes. 0 when the list is neither
// a table nor missing (a missing list is made), or the value is no name.
int32_t TaskResourceIndex(lua_State* L);
// [-0, +1, -] "TaskResourceIdx"[position] (raw; nil when absent).
void PushTaskResource(lua_State* L, int32_t nPosition);
// [-0, +0, -] Calls the script function "GameTime" protected; false when the call fails or
// gives no number.
bool CallGameTime(lua_State* L, int32_t& nOut);

// [-0, +0, m] Creates the "Kesh.TaskRequest" metatable with its methods and keeps its
// registry reference (g_nTaskRequestMetaRef).
void RegisterTaskRequestType(lua_State* L);

// Script functions. The closures take their keys from their upvalues, in the order
// RegisterGameFunctions gives them.
int l_Request_IsTask(lua_State* L);
int l_Request_GetMeta(lua_State* L);
int l_Request_New(lua_State* L);               // "requester_id"
int l_Request_FindDemand(lua_State* L);        // "requester_id"
int l_Request_FindSupply(lua_State* L);        // "requester_id", "unreachable_buildings"
int l_Request_FindDroneTask(lua_State* L);     // see RegisterGameFunctions
int l_Request_FindShuttleTask(lua_State* L);   // see RegisterGameFunctions

// The demand search. Expects the queues, the construction table, the restrictor table, the
// exclusion table (or any non-table) and the resource name at nBase + 1 .. nBase + 5. Pushes
// (request, amount) and returns 2, or returns 0.
int FindDemandInQueues(lua_State* L, int nBase, int32_t nAmount, int32_t nLowestLevel, int32_t nLevelLimit,
                       int32_t nSkipRequester, uint16_t uForbidden, uint16_t uRequired, int nRequesters);
// The supply search. Expects the queues, the destination building, the exclusion table and the
// resource name at nBase + 1 .. nBase + 4. Pushes (request, amount) and returns 2, or returns 0.
int FindSupplyInQueues(lua_State* L, int nBase, int32_t nAmount, int32_t nLowestLevel, int64_t nDepotThreshold,
                       int32_t nSkipRequester, uint16_t uForbidden, uint16_t uRequired, int nRequesters);

} // namespace Kesh
