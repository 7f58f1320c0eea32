/*
 * Gives scripts a record type for task requests: a Lua userdata whose block is a TaskRequest,
 * recognised by one metatable kept under a registry reference. A method first checks its arguments
 * with the readers, which return null for success or a failure text, then reads or changes the
 * record in place. Each record carries two amounts that start equal: assigning a unit lowers the
 * target amount, and fulfilling lowers the actual amount later. Resource names are stored as
 * positions in a global script list, and the source as an id looked up in another global table.
 * RegisterTaskRequestType has to run before requests are made or recognised, because both depend
 * on the metatable reference it sets.
 */
#include "tasks/gameTaskRequest.h"

#include <string_view>

#include "Kesh/objects/luaObjects.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaError.h"
#include "Kesh/script/luaFields.h"
#include "Kesh/script/luaRegister.h"
#include "Kesh/script/luaState.h"
#include "Kesh/script/luaThreads.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace Kesh {

namespace {

// Records store positions in this list, so an entry that moved would change the resource of
// existing requests. The code here therefore only appends to it.
const char szResourceList[] = "TaskResourceIdx";
const char szRequesters[] = "TaskRequesters";

// Amounts are plain 32-bit values that wrap rather than overflow.
int32_t Add32(int32_t a, int32_t b)
{
    // The sum is done unsigned because signed overflow is undefined in C++. INT32_MAX plus 1 comes
    // out as INT32_MIN.
    return int32_t(uint32_t(a) + uint32_t(b));
}
int32_t Sub32(int32_t a, int32_t b)
{
    return int32_t(uint32_t(a) - uint32_t(b));
}

// Used by Unpack, whose failure gives a single 0 in place of its eight results.
int FailZero(lua_State* L, const char* szName, const char* szCondition)
{
    LuaReportError(L, szName, szCondition, 1);
    lua_pushinteger(L, 0);
    return 1;
}

// The one-argument methods: exactly the request.
const char* GetOnlyRequest(lua_State* L, TaskRequest*& pOut)
{
    // The count is tested before the type, so a valid request followed by an extra argument is
    // refused too.
    if (lua_gettop(L) != 1)
        return g_szLuaReadFailed;
    return LuaGetTaskRequest(L, 1, pOut);
}

// [-0, +1, -] The name at the index as a string (a pstr's bytes); false when it is no name.
bool PushName(lua_State* L, int nIndex)
{
    if (lua_type(L, nIndex) == LUA_TSTRING)
    {
        lua_pushvalue(L, nIndex);
        return true;
    }
    size_t n = 0;
    if (const char* p = LuaToStringOrPStr(L, nIndex, n))
    {
        // The length is passed along, so zero bytes inside the name survive.
        lua_pushlstring(L, p, n);
        return true;
    }
    return false;
}

// The plain fields: a getter takes exactly the request, a setter the request and an integer.
struct RequestReader
{
    using Object = TaskRequest;
    // These two readers are the interface through which the LuaGetField and LuaSetField templates
    // reach a request. Their strict argument counts therefore apply to the getters and setters
    // built from rows.
    static const char* ReadObject(lua_State* L, TaskRequest*& p) { return GetOnlyRequest(L, p); }
    static const char* ReadObjectAndInt(lua_State* L, TaskRequest*& p, int32_t& n)
    {
        return LuaGetTaskRequestAndInt(L, p, n);
    }
};
using RequestGet32 = LuaGetRow<TaskRequest, int32_t>;
using RequestGet16 = LuaGetRow<TaskRequest, uint16_t>;
constexpr RequestGet32 s_GetTarget{"Kesh::Request_GetTargetAmount", LuaNeutral::Zero, &TaskRequest::m_nTargetAmount};
constexpr RequestGet32 s_GetActual{"Kesh::Request_GetActualAmount", LuaNeutral::Zero, &TaskRequest::m_nActualAmount};
// This getter carries the neutral value False, while the other getter rows carry Zero.
constexpr RequestGet16 s_GetFlags{"Kesh::Request_GetFlags", LuaNeutral::False, &TaskRequest::m_nFlags};
constexpr RequestGet16 s_GetFreeSlots{"Kesh::Request_GetFreeUnitSlots", LuaNeutral::Zero, &TaskRequest::m_nFreeSlots};
constexpr RequestGet16 s_GetUnits{"Kesh::Request_GetWorkingUnits", LuaNeutral::Zero, &TaskRequest::m_nUnits};
constexpr RequestGet32 s_GetLastServiced{"Kesh::Request_GetLastServiced", LuaNeutral::Zero, &TaskRequest::m_nLastServiced};
using RequestSet32 = LuaSetRow<TaskRequest, int32_t>;
// Sets one amount and leaves the other alone, so the gap between them changes. SetAmount below is
// the setter that keeps the gap.
constexpr RequestSet32 s_SetTarget{"Kesh::Request_SetTargetAmount", LuaNeutral::Nil, &TaskRequest::m_nTargetAmount, 0,
                                   "nAmount >= 0"};
constexpr RequestSet32 s_SetActual{"Kesh::Request_SetActualAmount", LuaNeutral::Nil, &TaskRequest::m_nActualAmount, 0,
                                   "nAmount >= 0"};
// Flags keep their low 16 bits.
using RequestSet16 = LuaSetRow<TaskRequest, uint16_t>;
constexpr RequestSet16 s_SetFlags{"Kesh::Request_SetFlags", LuaNeutral::Nil, &TaskRequest::m_nFlags};
constexpr RequestSet16 s_AddFlags{"Kesh::Request_AddFlags", LuaNeutral::Nil, &TaskRequest::m_nFlags, INT32_MIN, nullptr,
                                  [](lua_State*, TaskRequest& tr, int32_t n) {
                                      // Bits already set stay set: flags 0x1 with 0x4 added become
                                      // 0x5.
                                      tr.m_nFlags = uint16_t(tr.m_nFlags | uint16_t(n));
                                  }};
constexpr RequestSet16 s_ClearFlags{"Kesh::Request_ClearFlags", LuaNeutral::Nil, &TaskRequest::m_nFlags, INT32_MIN,
                                    nullptr, [](lua_State*, TaskRequest& tr, int32_t n) {
                                        // The complement is computed as an int with its high bits
                                        // set, and the AND with the 16-bit field drops them again.
                                        // Flags 0x7 with 0x2 cleared become 0x5.
                                        tr.m_nFlags = uint16_t(tr.m_nFlags & ~uint16_t(n));
                                    }};
// Both amounts move: by the value, or (SetAmount) the open one by the change of the actual one.
constexpr RequestSet32 s_AddAmount{"Kesh::Request_AddAmount", LuaNeutral::Nil, nullptr, INT32_MIN, nullptr,
                                   [](lua_State*, TaskRequest& tr, int32_t n) {
                                       // With target 6 and actual 10, adding -3 gives 3 and 7. No
                                       // lower limit is applied, so either amount can end below
                                       // zero.
                                       tr.m_nTargetAmount = Add32(tr.m_nTargetAmount, n);
                                       tr.m_nActualAmount = Add32(tr.m_nActualAmount, n);
                                   }};
constexpr RequestSet32 s_SetAmount{"Kesh::Request_SetAmount", LuaNeutral::Nil, nullptr, INT32_MIN, nullptr,
                                   [](lua_State*, TaskRequest& tr, int32_t n) {
                                       // The target has to be computed first, since it needs the
                                       // old actual amount. With target 6 and actual 10, setting
                                       // 15 gives target 11 and actual 15, and the 4 already
                                       // assigned stay accounted for.
                                       tr.m_nTargetAmount = Add32(tr.m_nTargetAmount, Sub32(n, tr.m_nActualAmount));
                                       tr.m_nActualAmount = n;
                                   }};
// Each row is a template argument by reference, so each gets its own plain C function with no
// upvalues to carry the row.
template <const auto& Row>
constexpr lua_CFunction RequestGet = LuaGetField<RequestReader, Row>;
template <const auto& Row>
constexpr lua_CFunction RequestSet = LuaSetField<RequestReader, Row>;

// Lua calls this for any assignment to a field of a request. The assignment is reported and
// nothing is stored, so the record changes only through its methods.
int Request_NewIndex(lua_State* L)
{
    TaskRequest* tr = nullptr;
    if (const char* e = LuaGetTaskRequest(L, 1, tr))
        return LuaReportNil(L, "Kesh::Request_NewIndex", e);
    LuaReportMessage(L, "Indexing a task request", 1);
    return 0;
}

int Request_GetSource(lua_State* L)
{
    TaskRequest* tr = nullptr;
    if (const char* e = GetOnlyRequest(L, tr))
        return LuaReportFalse(L, "Kesh::Request_GetSource", e);
    // The id is resolved at the time of the call, so the answer follows the present content of the
    // table. When the global is no table, its value stays below the nil, and returning 1 hands
    // over just the nil.
    if (lua_getglobal(L, szRequesters) == LUA_TTABLE)
        lua_geti(L, -1, tr->m_nRequesterId);
    else
        lua_pushnil(L);
    return 1;
}

int Request_GetResource(lua_State* L)
{
    TaskRequest* tr = nullptr;
    if (const char* e = GetOnlyRequest(L, tr))
        return LuaReportNil(L, "Kesh::Request_GetResource", e);
    PushTaskResource(L, tr->m_nResourceIdx);
    return 1;
}

int Request_ChangeResource(lua_State* L)
{
    TaskRequest* tr = nullptr;
    std::string_view s;
    const char* e = lua_gettop(L) != 2 ? g_szLuaReadFailed : LuaGetTaskRequest(L, 1, tr);
    if (!e)
        e = LuaGetStringView(L, 2, s);
    if (e)
        return LuaReportNil(L, "Kesh::Request_ChangeResource", e);
    // The string view served only to validate the argument. TaskResourceIndex reads the name from
    // stack index 2 itself, which is why the method insists on this argument layout.
    tr->m_nResourceIdx = TaskResourceIndex(L);
    return 0;
}

int Request_ResetAmount(lua_State* L)
{
    TaskRequest* tr = nullptr;
    int32_t n = 0;
    const char* e = lua_gettop(L) < 1 ? g_szLuaReadFailed : LuaGetTaskRequest(L, 1, tr);
    // Without a second argument n stays 0 and both amounts are cleared. Arguments after the second
    // are ignored.
    if (!e && lua_gettop(L) > 1)
    {
        e = LuaGetInt(L, 2, n);
        if (!e && n < 0)
            e = "nAmount >= 0";
    }
    if (e)
        return LuaReportNil(L, "Kesh::Request_ResetAmount", e);
    // Slots, working units and flags are left alone, so units already assigned keep their slots.
    tr->m_nTargetAmount = n;
    tr->m_nActualAmount = n;
    return 0;
}

int Request_IsAnyFlagSet(lua_State* L)
{
    TaskRequest* tr = nullptr;
    int32_t n = 0;
    if (const char* e = LuaGetTaskRequestAndInt(L, tr, n))
        return LuaReportNil(L, "Kesh::Request_IsAnyFlagSet", e);
    // True when at least one bit is shared. The field has 16 bits, so higher bits of the mask
    // can't match, and a mask of 0 gives false.
    lua_pushboolean(L, (tr->m_nFlags & uint32_t(n)) != 0);
    return 1;
}

int Request_CanAssignUnit(lua_State* L)
{
    TaskRequest* tr = nullptr;
    if (const char* e = GetOnlyRequest(L, tr))
        return LuaReportFalse(L, "Kesh::Request_CanAssignUnit", e);
    // Answers for some amount, not a particular one. With target 3 and a free slot this is true,
    // yet AssignUnit with 5 is still refused.
    lua_pushboolean(L, tr->m_nTargetAmount > 0 && tr->m_nFreeSlots != 0);
    return 1;
}

int Request_AssignUnit(lua_State* L)
{
    TaskRequest* tr = nullptr;
    int32_t n = 0;
    const char* e = LuaGetTaskRequestAndInt(L, tr, n);
    if (!e && n <= 0)
        e = "nAmount > 0";
    if (e)
        return LuaReportNil(L, "Kesh::Request_AssignUnit", e);
    // A refusal is not an error: the function returns no result, which a script reads as nil, and
    // the record is unchanged. This test also keeps both subtractions below from passing zero.
    if (tr->m_nFreeSlots == 0 || tr->m_nTargetAmount < n)
        return 0;
    // Reserves the amount for one unit. With target 10 and 2 slots, assigning 4 leaves target 6
    // and 1 slot, while the actual amount stays 10 until Fulfill.
    tr->m_nTargetAmount -= n;
    --tr->m_nFreeSlots;
    tr->m_nLastServiced = GetGameTime();
    lua_pushboolean(L, 1);
    return 1;
}

int Request_UnassignUnit(lua_State* L)
{
    TaskRequest* tr = nullptr;
    int32_t n = 0;
    bool bFulfilled = false;
    const char* e = lua_gettop(L) != 3 ? g_szLuaReadFailed : LuaGetTaskRequest(L, 1, tr);
    if (!e)
        e = LuaGetInt(L, 2, n);
    if (!e)
        e = LuaGetBool(L, 3, bFulfilled);
    if (!e && n <= 0)
        e = "nAmount > 0";
    // The counter is unsigned, so lowering it from 0 would wrap to 65535. The test comes after the
    // reads because it needs a valid record.
    if (!e && bFulfilled && tr->m_nUnits == 0)
        e = "!bFulfilled || tr->m_nUnits";
    if (e)
        return LuaReportNil(L, "Kesh::Request_UnassignUnit", e);
    // After a Fulfill the amount is already gone from the actual amount, so just the working unit
    // is taken off. Otherwise the reservation is undone: target 6 with 4 given back becomes 10.
    if (bFulfilled)
        --tr->m_nUnits;
    else
        tr->m_nTargetAmount = Add32(tr->m_nTargetAmount, n);
    ++tr->m_nFreeSlots;
    return 0;
}

int Request_Fulfill(lua_State* L)
{
    TaskRequest* tr = nullptr;
    int32_t n = 0;
    const char* e = LuaGetTaskRequestAndInt(L, tr, n);
    if (!e && n <= 0)
        e = "nAmount > 0";
    if (e)
        return LuaReportNil(L, "Kesh::Request_Fulfill", e);
    // As in AssignUnit, too large an amount returns no result and changes nothing.
    if (tr->m_nActualAmount < n)
        return 0;
    // The target amount is not touched, since AssignUnit lowered it earlier. The slot stays taken
    // until UnassignUnit is called with true, which also takes back the unit counted here.
    tr->m_nActualAmount -= n;
    ++tr->m_nUnits;
    tr->m_nLastServiced = GetGameTime();
    lua_pushboolean(L, 1);
    return 1;
}

int Request_Unpack(lua_State* L)
{
    TaskRequest* tr = nullptr;
    if (const char* e = GetOnlyRequest(L, tr))
        return FailZero(L, "Kesh::Request_Unpack", e);
    // Scripts receive these by position, so the order is part of the interface. The first two are
    // the raw id and list position, not the building and the resource name.
    lua_pushinteger(L, tr->m_nRequesterId);
    lua_pushinteger(L, tr->m_nResourceIdx);
    lua_pushinteger(L, tr->m_nTargetAmount);
    lua_pushinteger(L, tr->m_nActualAmount);
    lua_pushinteger(L, tr->m_nFlags);
    lua_pushinteger(L, tr->m_nFreeSlots);
    lua_pushinteger(L, tr->m_nUnits);
    lua_pushinteger(L, tr->m_nLastServiced);
    return 8;
}

// The metatable's methods, in their registration order.
const luaL_Reg s_Methods[] = {
    {"__newindex", Request_NewIndex},
    {"GetBuilding", Request_GetSource},
    {"GetResource", Request_GetResource},
    {"ChangeResource", Request_ChangeResource},
    {"GetTargetAmount", RequestGet<s_GetTarget>},
    {"SetTargetAmount", RequestSet<s_SetTarget>},
    {"GetActualAmount", RequestGet<s_GetActual>},
    {"SetActualAmount", RequestSet<s_SetActual>},
    {"ResetAmount", Request_ResetAmount},
    {"SetFlags", RequestSet<s_SetFlags>},
    {"AddFlags", RequestSet<s_AddFlags>},
    {"GetFlags", RequestGet<s_GetFlags>},
    {"IsAnyFlagSet", Request_IsAnyFlagSet},
    {"ClearFlags", RequestSet<s_ClearFlags>},
    {"GetFreeUnitSlots", RequestGet<s_GetFreeSlots>},
    {"GetWorkingUnits", RequestGet<s_GetUnits>},
    {"AddAmount", RequestSet<s_AddAmount>},
    {"SetAmount", RequestSet<s_SetAmount>},
    {"CanAssignUnit", Request_CanAssignUnit},
    {"AssignUnit", Request_AssignUnit},
    {"UnassignUnit", Request_UnassignUnit},
    {"Fulfill", Request_Fulfill},
    {"GetLastServiced", RequestGet<s_GetLastServiced>},
    {"Unpack", Request_Unpack},
    {nullptr, nullptr},
};

} // namespace

// Failing any of these tests leaves the stack as it was, because lua_getmetatable pushes nothing
// when there is no metatable.
TaskRequest* LuaToTaskRequest(lua_State* L, int nIndex)
{
    // A light userdata is an address anyone can make, and another type's block may be smaller:
    // neither is a request, whatever metatable it shows.
    if (lua_type(L, nIndex) != LUA_TUSERDATA || lua_rawlen(L, nIndex) < sizeof(TaskRequest) ||
        !lua_getmetatable(L, nIndex))
        return nullptr;
    lua_rawgeti(L, LUA_REGISTRYINDEX, g_nTaskRequestMetaRef);
    // Compares the identity of the two tables, so a metatable with equal content doesn't pass.
    const bool bSame = lua_rawequal(L, -1, -2);
    // Both tables must go before the value is read again: a negative nIndex counts from the top
    // and would otherwise point at the wrong slot.
    lua_pop(L, 2);
    return bSame ? static_cast<TaskRequest*>(lua_touserdata(L, nIndex)) : nullptr;
}

const char* LuaGetTaskRequest(lua_State* L, int nIndex, TaskRequest*& pOut)
{
    pOut = LuaToTaskRequest(L, nIndex);
    return pOut ? nullptr : g_szLuaReadFailed;
}

const char* LuaGetTaskRequestAndInt(lua_State* L, TaskRequest*& pOut, int32_t& nOut)
{
    // On a wrong count pOut is left unwritten, so callers start it at null.
    if (lua_gettop(L) != 2)
        return g_szLuaReadFailed;
    if (const char* e = LuaGetTaskRequest(L, 1, pOut))
        return e;
    return LuaGetInt(L, 2, nOut);
}

int32_t TaskResourceIndex(lua_State* L)
{
    const int nTop = lua_gettop(L);
    // A pstr can change later: the list keeps the string of its bytes.
    if (!PushName(L, 2))
        return 0;
    // An absolute index, because the pushes below would shift a relative one.
    const int nName = lua_gettop(L);
    int t = lua_getglobal(L, szResourceList);
    if (t == LUA_TNIL)
    {
        lua_pop(L, 1);
        lua_newtable(L);
        // lua_setglobal pops what it stores, so a copy is stored and the new table stays on the
        // stack for the search.
        lua_pushvalue(L, -1);
        lua_setglobal(L, szResourceList);
        t = LUA_TTABLE;
    }
    int32_t nPos = 0;
    if (t == LUA_TTABLE)
    {
        const lua_Integer n = lua_Integer(lua_rawlen(L, -1));
        // A linear search that stops at the first match, so a duplicate further on is never
        // reached. In a list of two names the second gives 2, and an unknown name is appended and
        // gives 3.
        for (lua_Integer i = 1; i <= n && !nPos; ++i)
        {
            lua_rawgeti(L, -1, i);
            // Both are strings, so equality needs no metamethod.
            if (lua_rawequal(L, -1, nName))
                nPos = int32_t(i);
            lua_pop(L, 1);
        }
        // The limit keeps the new position within int32_t. A full list leaves the result at 0.
        if (!nPos && n < INT32_MAX)
        {
            lua_pushvalue(L, nName);
            lua_rawseti(L, -2, n + 1);
            nPos = int32_t(n + 1);
        }
    }
    // Drops the name and the list, so callers find their own values where they left them;
    // l_Request_New relies on its new userdata being on top again.
    lua_settop(L, nTop);
    return nPos;
}

void PushTaskResource(lua_State* L, int32_t nPosition)
{
    if (lua_getglobal(L, szResourceList) == LUA_TTABLE)
    {
        lua_rawgeti(L, -1, nPosition);
        // Takes the list out from under the value, leaving exactly one new entry as in the other
        // branch.
        lua_remove(L, -2);
    }
    else
    {
        lua_pop(L, 1);
        lua_pushnil(L);
    }
}

bool CallGameTime(lua_State* L, int32_t& nOut)
{
    const int nTop = lua_gettop(L);
    LuaPushFunction(L, nullptr, "GameTime");
    // The result is read only after a successful call. Callers should use nOut only when this
    // returns true.
    bool bOk = LuaPCall(L, "GameTime", 0, 1) == LUA_OK && !LuaGetInt(L, -1, nOut);
    lua_settop(L, nTop);
    return bOk;
}

void RegisterTaskRequestType(lua_State* L)
{
    g_nTaskRequestMetaRef = LuaNewMetatable(L, "Kesh.TaskRequest", s_Methods);
}

int l_Request_IsTask(lua_State* L)
{
    // The argument count is not checked: a call with no argument gives false.
    lua_pushboolean(L, LuaToTaskRequest(L, 1) != nullptr);
    return 1;
}

int l_Request_GetMeta(lua_State* L)
{
    // Scripts get the metatable itself and not a copy, so a change made to it shows in the
    // existing requests too.
    lua_rawgeti(L, LUA_REGISTRYINDEX, g_nTaskRequestMetaRef);
    return 1;
}

int l_Request_New(lua_State* L)
{
    const char* const szName = "Kesh::Request_New";
    const int nArgs = lua_gettop(L);
    if (nArgs < 2)
        return LuaReportFalse(L, szName, g_szLuaReadFailed);
    GameObject* pSource = nullptr;
    // A nil source passes this read and is refused by the IsAlive condition below, so it is
    // reported with that text.
    const char* e = lua_isnil(L, 1) ? nullptr : LuaGetGameObject(L, 1, pSource);
    std::string_view sResource;
    // The -1 stands for no slot limit and is turned into 65535 when the record is filled.
    int32_t nAmount = 0, nFlags = 0, nSlots = -1;
    if (!e)
        e = LuaGetStringView(L, 2, sResource);
    // Absent and nil arguments take their defaults.
    if (!e && nArgs >= 3 && !lua_isnil(L, 3))
        e = LuaGetInt(L, 3, nAmount);
    if (!e && nArgs >= 4 && !lua_isnil(L, 4))
        e = LuaGetInt(L, 4, nFlags);
    if (!e && nArgs >= 5 && !lua_isnil(L, 5))
        e = LuaGetInt(L, 5, nSlots);
    if (!e && (!pSource || !pSource->IsAlive()))
        e = "pSource->IsAlive()";
    if (e)
        return LuaReportFalse(L, szName, e);
    // The userdata stays on the stack as the result, so whatever is pushed after it must be popped
    // again. If a later step fails, it isn't returned and the collector takes it.
    auto* tr = static_cast<TaskRequest*>(LuaNewUserData(L, sizeof(TaskRequest), g_nTaskRequestMetaRef));
    if (!tr)
        return LuaReportFalse(L, szName, "tr");
    lua_pushvalue(L, lua_upvalueindex(1)); // "requester_id"
    // A raw read: the id must be stored in the source table itself, since one supplied through a
    // metatable is not seen.
    lua_rawget(L, 1);
    int32_t nId = 0;
    // LuaGetInt returns null on success, hence the negation.
    const bool bHasHandle = !LuaGetInt(L, -1, nId);
    lua_pop(L, 1);
    if (!bHasHandle)
        return LuaReportFalse(L, szName, "bHasHandle");
    tr->m_nRequesterId = nId;
    tr->m_nResourceIdx = TaskResourceIndex(L);
    tr->m_nTargetAmount = nAmount;
    tr->m_nActualAmount = nAmount;
    tr->m_nFlags = uint16_t(nFlags);
    // An explicit 0 is a real limit and makes a request that accepts no units; negative values
    // mean no limit.
    tr->m_nFreeSlots = nSlots >= 0 ? uint16_t(nSlots) : uint16_t(65535);
    tr->m_nUnits = 0;
    tr->m_nLastServiced = 0;
    return 1;
}

} // namespace Kesh
