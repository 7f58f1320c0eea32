// The four searches over the scripts' request queues. They read the scripts' tables in place,
// by priority level from the highest down, and allocate nothing but the shuttle search's two
// points and, once per state, the keys they look up; the only writes are the round-robin
// "index" of scanned lists and a hub's lap fields.
// Reads of levels, resource lists, list elements, "TaskRequesters" and the exclusion tables are
// raw; fields of hubs and buildings and the globals honour metamethods.
#include "tasks/gameTaskRequest.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <new>
#include <string_view>

#include "Kesh/objects/luaObjects.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaError.h"
#include "Kesh/script/luaRegister.h"
#include "Kesh/script/luaState.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/math/mathFixed.h"
#include "Tamb/math/mathPoint.h"
#include "Kesh/objects/objPool.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "lua/lvState.h"
#include "lua/lvTable.h"

namespace Kesh {

namespace {

// Upvalues of Request_FindDroneTask.
enum : int
{
    uvPriority = 1,
    uvIndex,
    uvMinThreshold,
    uvSupply,
    uvDemand,
    uvPriorityQueue,
    uvSupplyQueues,
    uvDemandQueues,
    uvUnderConstruction,
    uvRestrictorTables,
    uvUnreachable,
};
// Upvalues of Request_FindShuttleTask.
enum : int
{
    uvHasFreeLandingSlots = 1,
    uvGetStoredAmount,
    uvCommandCenters,
    uvShuttleDemandQueues,
};

// Levels below this one hold nothing: a lower bound from a script stops here rather than count
// down through billions of empty levels.
constexpr int32_t nBottomLevel = -1;

// The keys the searches look up, made once per state (a push of their text would hash it every
// time).
enum : int
{
    keyIndex,
    keyModifier,
    keyRequesters,
    keyResourceUnits,
    keyResourceList,
    keyCount,
};
const char* const s_szKeys[keyCount] = {"index", "supply_dist_modifier", "TaskRequesters", "DroneResourceUnits",
                                        "TaskResourceIdx"};

// Lives in a full userdata of the registry; the strings are held by its user value.
struct SearchKeys
{
    static constexpr uint64_t kMagic = 0x4B54534B59u;
    uint64_t uMagic = kMagic;
    lua_String* pKeys[keyCount] = {};
};

const char s_cKeysKey = 0;

// [-0, +1, m] Pushes the state's keys, made at the first use (the slot keeps them for the call).
const SearchKeys* PushSearchKeys(lua_State* L)
{
    // lua_rawgetp's lookup, inline.
    lua_Value key;
    lv_setpvalue(&key, const_cast<char*>(&s_cKeysKey));
    const lua_Value* v = lv_table_getbyaddress(lv_hvalue(&G(L)->l_registry), &key);
    if (lv_isfulluserdata(v) && lv_uvalue(v)->len == sizeof(SearchKeys))
    {
        const auto* p = reinterpret_cast<const SearchKeys*>(lv_getudatamem(lv_uvalue(v)));
        if (p->uMagic == SearchKeys::kMagic)
        {
            lv_setobj(L->top, v);
            L->top++;
            return p;
        }
    }
    auto* p = new (lua_newuserdata(L, sizeof(SearchKeys))) SearchKeys;
    lua_createtable(L, keyCount, 0);
    for (int i = 0; i < keyCount; ++i)
    {
        lua_pushstring(L, s_szKeys[i]);
        p->pKeys[i] = lv_tsvalue(L->top - 1);
        lua_rawseti(L, -2, i + 1);
    }
    lua_setuservalue(L, -2);
    lua_pushvalue(L, -1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &s_cKeysKey);
    return p;
}

// [-0, +1, -] One of the keys (the slot's room checked by the caller).
void PushKey(lua_State* L, const SearchKeys* pKeys, int nKey)
{
    lv_setsvalue(L->top, pKeys->pKeys[nKey]);
    L->top++;
}

// [-0, +1, e] The global named by one of the keys: its raw value when it has one, else as
// lua_getglobal reads it (honouring the globals' metamethods).
void PushGlobal(lua_State* L, const SearchKeys* pKeys, int nKey)
{
    const lua_Value* g = lv_table_getint(lv_hvalue(&G(L)->l_registry), LUA_RIDX_GLOBALS);
    if (lv_istable(g))
    {
        const lua_Value* v = lv_table_getshortstr(lv_hvalue(g), pKeys->pKeys[nKey]);
        if (!lv_isnil(v))
        {
            lv_setobj(L->top, v);
            L->top++;
            return;
        }
    }
    lua_getglobal(L, s_szKeys[nKey]);
}

// Stack slots a search reads many times per call, pushed once: the keys, the request metatable
// and the keys it looks up.
struct SearchSlots
{
    const SearchKeys* pKeys = nullptr;
    const void* pMeta = nullptr; // the metatable in its slot, compared by address
    int nMeta = 0;
    int nIndexKey = 0;
    int nModifierKey = 0;
    // The exclusion table a search is given was seen with an entry: it is taken as active
    // without looking again (a table emptied since answers every lookup with nil all the same).
    bool bExclusionActive = false;
};

// [-0, +4, m] Pushes the slots (room for 8 checked by the caller).
SearchSlots PushSearchSlots(lua_State* L)
{
    SearchSlots s;
    s.pKeys = PushSearchKeys(L);
    // lua_rawgeti's read of the registry, inline.
    lv_setobj(L->top, lv_table_getint(lv_hvalue(&G(L)->l_registry), g_nTaskRequestMetaRef));
    L->top++;
    s.nMeta = int(L->top - (L->ci->func + 1));
    s.pMeta = lua_topointer(L, s.nMeta);
    PushKey(L, s.pKeys, keyIndex);
    s.nIndexKey = s.nMeta + 1;
    PushKey(L, s.pKeys, keyModifier);
    s.nModifierKey = s.nMeta + 2;
    return s;
}

// Raw reads straight from the tables, for the loops that scan every element of a list: the same
// lookups as lua_rawgeti and lua_rawget, without a stack slot and an API call per value read.
// They run no script code and allocate nothing, so nothing moves under them.

// The value in the stack slot (a valid positive index).
const lua_Value* SlotValue(lua_State* L, int nIndex)
{
    return L->ci->func + nIndex;
}

// The table in the slot (known to hold one).
lua_Table* SlotTable(lua_State* L, int nIndex)
{
    return lv_hvalue(SlotValue(L, nIndex));
}

// The stack operations the searches run per element, inline: the same effects as lua_gettop,
// lua_settop, lua_pop, lua_type(...) == LUA_TTABLE and luaL_checkstack without the calls.
int Top(lua_State* L)
{
    return int(L->top - (L->ci->func + 1));
}

// lua_settop of an index >= 0.
void SetTop(lua_State* L, int nIndex)
{
    lua_Value* pTop = L->ci->func + 1 + nIndex;
    while (L->top < pTop)
        lv_setnil(L->top++);
    L->top = pTop;
}

void Pop(lua_State* L, int n)
{
    L->top -= n;
}

// The slot at a stack index (positive or relative to the top) holds a table; false past the top.
bool IsTableAt(lua_State* L, int nIndex)
{
    const lua_Value* v = nIndex > 0 ? L->ci->func + nIndex : L->top + nIndex;
    return v < L->top && lv_istable(v);
}

// luaL_checkstack without a message: the room is usually there, and then only the frame's top
// may need raising.
void CheckStack(lua_State* L, int n)
{
    const int nNeed = n + LUA_MINSTACK;
    if (L->stack_last - L->top > nNeed)
    {
        if (L->ci->top < L->top + nNeed)
            L->ci->top = L->top + nNeed;
        return;
    }
    luaL_checkstack(L, n, nullptr);
}

// lua_copy between two valid positive stack indices.
void CopySlot(lua_State* L, int nFrom, int nTo)
{
    lv_setobj(L->ci->func + nTo, L->ci->func + nFrom);
}

// [-0, +1, -] lua_pushvalue of a valid positive index (room checked by the caller), without the
// call.
void PushSlot(lua_State* L, int nIndex)
{
    lv_setobj(L->top, SlotValue(L, nIndex));
    L->top++;
}

// [-0, +1, -] A value that holds still for the push (a table slot), room checked by the caller.
void PushValue(lua_State* L, const lua_Value* v)
{
    lv_setobj(L->top, v);
    L->top++;
}

// The value of upvalue n of the running C function (nil past its last one).
const lua_Value* UpvalueOf(lua_State* L, int n)
{
    lua_CClosure* f = lv_clCvalue(L->ci->func);
    return n <= f->nupvalues ? lv_cclupval(f, n - 1) : lua_nilobject;
}

// lua_rawlen of a table, as lua_table_getn finds it: the binary search over an array part whose
// last slot is empty runs here without branches (the same probes, so the same border), the
// other cases there.
lua_Integer ListLength(lua_Table* t)
{
    uint32_t j = t->sizearray;
    if (j == 0 || !lv_isnil(&t->array[j - 1]))
        return lua_Integer(lua_table_getn(t));
    const lua_Value* a = t->array;
    uint32_t i = 0;
    // Three probes a round: the slots of all seven probes the next three could be are read at
    // once, so the round waits on memory once instead of three times; the probes taken and so
    // the border are the ones of the plain search below.
    while (j - i >= 8)
    {
        const uint32_t m = (i + j) / 2;
        const uint32_t l = (i + m) / 2, r = (m + j) / 2;
        const uint32_t ll = (i + l) / 2, lr = (l + m) / 2, rl = (m + r) / 2, rr = (r + j) / 2;
        const bool bM = lv_isnil(&a[m - 1]), bL = lv_isnil(&a[l - 1]), bR = lv_isnil(&a[r - 1]);
        const bool bLL = lv_isnil(&a[ll - 1]), bLR = lv_isnil(&a[lr - 1]), bRL = lv_isnil(&a[rl - 1]),
                   bRR = lv_isnil(&a[rr - 1]);
        // First probe m, then l or r, then one of their halves.
        const uint32_t i1 = bM ? i : m, j1 = bM ? m : j;
        const uint32_t m2 = bM ? l : r;
        const bool b2 = bM ? bL : bR;
        const uint32_t i2 = b2 ? i1 : m2, j2 = b2 ? m2 : j1;
        const bool b3 = bM ? (bL ? bLL : bLR) : (bR ? bRL : bRR);
        const uint32_t m3 = (i2 + j2) / 2;
        i = b3 ? i2 : m3;
        j = b3 ? m3 : j2;
    }
    while (j - i > 1)
    {
        const uint32_t m = (i + j) / 2;
        const bool bNil = lv_isnil(&a[m - 1]);
        j = bNil ? m : j;
        i = bNil ? i : m;
    }
    return lua_Integer(i);
}

// t[key] raw, a table key inline.
const lua_Value* RawGet(lua_Table* t, const lua_Value* key)
{
    return lv_istable(key) ? lv_table_getbyaddress(t, key) : lua_table_get(t, key);
}

// [-0, +1, e] t[key] as lua_gettable reads it, t in a valid positive slot and the key anywhere
// that holds still (a slot, an upvalue): a value the table holds itself is pushed straight.
void PushField(lua_State* L, int nTable, const lua_Value* key)
{
    const lua_Value* t = SlotValue(L, nTable);
    if (lv_istable(t))
    {
        const lua_Value* v = lv_table_get(lv_hvalue(t), key);
        if (!lv_isnil(v))
        {
            lv_setobj(L->top, v);
            L->top++;
            return;
        }
    }
    lv_setobj(L->top, key);
    L->top++;
    lua_gettable(L, nTable);
}

// [-0, +0, m] list[key] = n raw, the list and key in valid positive slots (the list a table): in
// place when the key already has a value (an integer needs no barrier and adds no key).
void StoreListIndex(lua_State* L, int nList, int nKey, int64_t n)
{
    lua_Table* t = SlotTable(L, nList);
    const lua_Value* k = SlotValue(L, nKey);
    if (lv_isshrstr(k))
    {
        lua_Value* slot = lv_tableslot(lv_table_getshortstr(t, lv_tsvalue(k)));
        if (slot && !lv_isnil(slot))
        {
            lv_setival(slot, n);
            return;
        }
    }
    lua_pushvalue(L, nKey);
    lua_pushinteger(L, n);
    lua_rawset(L, nList);
}

// LuaToTaskRequest of a value against the metatable in its slot (the slot keeps it alive for the
// call: equal addresses are the same table).
TaskRequest* RequestOf(const lua_Value* v, const SearchSlots& slots)
{
    if (!lv_isfulluserdata(v) || !slots.pMeta)
        return nullptr;
    lua_Udata* u = lv_uvalue(v);
    return u->metatable == slots.pMeta && u->len >= sizeof(TaskRequest)
               ? reinterpret_cast<TaskRequest*>(lv_getudatamem(u))
               : nullptr;
}

// The same of the value at a valid positive stack index.
TaskRequest* ToRequest(lua_State* L, int nIndex, const SearchSlots& slots)
{
    return RequestOf(SlotValue(L, nIndex), slots);
}

// [-0, +0, -] A number floored to 64 bits (NaN and out-of-range floats give 0); false when the
// value is no number. An integer at a negative index is read in place, anything else by the
// argument readers.
bool ToInt64(lua_State* L, int nIndex, int64_t& nOut)
{
    if (nIndex < 0 && lv_isinteger(L->top + nIndex))
    {
        nOut = lv_ival(L->top + nIndex);
        return true;
    }
    return LuaGetInt64(L, nIndex, nOut) == nullptr;
}

int32_t ToInt32Or0(lua_State* L, int nIndex)
{
    if (nIndex < 0 && lv_isinteger(L->top + nIndex))
        return int32_t(uint32_t(uint64_t(lv_ival(L->top + nIndex))));
    int32_t n = 0;
    return LuaGetInt(L, nIndex, n) ? 0 : n;
}

// [-0, +1, e] t[key at nKey], raw or honouring metamethods; nil when t is not a table (a
// building or hub field of something that is not one).
void PushFieldOf(lua_State* L, int nTable, int nKey, bool bRaw)
{
    if (!IsTableAt(L, nTable))
    {
        lua_pushnil(L);
        return;
    }
    lua_pushvalue(L, nKey);
    if (bRaw)
        lua_rawget(L, nTable);
    else
        lua_gettable(L, nTable);
}
void GetFieldOf(lua_State* L, int nTable, int nKey)
{
    PushFieldOf(L, nTable, nKey, false);
}
void RawGetOf(lua_State* L, int nTable, int nKey)
{
    PushFieldOf(L, nTable, nKey, true);
}

// [-0, +1, -] "TaskRequesters"[id] raw; nil when the list is not a table.
void PushBuildingRaw(lua_State* L, int nRequesters, int32_t nId)
{
    if (IsTableAt(L, nRequesters))
        lua_rawgeti(L, nRequesters, nId);
    else
        lua_pushnil(L);
}

// What a search reads per element, settled once per call: 0 stands for no exclusion table (or
// an empty one) and for a "TaskRequesters" that is no table.
int ActiveExclusion(lua_State* L, int nIndex)
{
    if (!IsTableAt(L, nIndex))
        return 0;
    // Whether lua_next would give a first entry: a value in the array part or in a node.
    lua_Table* t = SlotTable(L, nIndex);
    for (uint32_t i = 0; i < t->sizearray; ++i)
        if (!lv_isnil(&t->array[i]))
            return nIndex;
    if (lv_isdummy(t))
        return 0;
    for (int i = 0, n = lv_sizenode(t); i < n; ++i)
        if (!lv_isnil(lv_gval(lv_gnode(t, i))))
            return nIndex;
    return 0;
}
int TableOr0(lua_State* L, int nIndex)
{
    return IsTableAt(L, nIndex) ? nIndex : 0;
}

// The common candidate test: a request whose building is not excluded (indices as given by
// ActiveExclusion and TableOr0). The request's own fields are tested first by the callers.
bool IsExcluded(lua_State* L, const TaskRequest* tr, int nExclusion, int nRequesters)
{
    if (!nExclusion || !nRequesters)
        return false;
    const lua_Value* b = lv_table_getint(SlotTable(L, nRequesters), tr->m_nRequesterId);
    return !lv_isnil(b) && !lv_isnil(RawGet(SlotTable(L, nExclusion), b));
}

// [-0, +1, -] The same test with the request's building (raw, nil when none) left on the stack
// for the caller's further reads.
bool IsExcludedKeep(lua_State* L, const TaskRequest* tr, int nExclusion, int nRequesters)
{
    if (!nRequesters)
    {
        lua_pushnil(L);
        return false;
    }
    PushValue(L, lv_table_getint(SlotTable(L, nRequesters), tr->m_nRequesterId));
    if (!nExclusion || lua_isnil(L, -1))
        return false;
    return !lv_isnil(RawGet(SlotTable(L, nExclusion), SlotValue(L, Top(L))));
}

// The building at nBuilding (raw, may be nil) has an entry in the exclusion table.
bool IsBuildingExcluded(lua_State* L, int nBuilding, int nExclusion)
{
    if (!nExclusion || lua_isnil(L, nBuilding))
        return false;
    lua_pushvalue(L, nBuilding);
    lua_rawget(L, nExclusion);
    const bool bExcluded = !lua_isnil(L, -1);
    Pop(L, 1);
    return bExcluded;
}

// A table without a metatable: its reads that honour metamethods are raw ones.
bool IsPlainTable(lua_State* L, int nIndex)
{
    if (!IsTableAt(L, nIndex))
        return false;
    const lua_Value* v = nIndex > 0 ? L->ci->func + nIndex : L->top + nIndex;
    return !lv_hvalue(v)->metatable;
}

// The request at nElement is the entry of the resource in the table at nTable (raw reads).
bool IsEntryOf(lua_State* L, int nTable, int nResource, int nElement)
{
    RawGetOf(L, nTable, nResource);
    const bool b = lua_rawequal(L, -1, nElement) != 0;
    Pop(L, 1);
    return b;
}

// A request carrying rfRestrictorRocket matches only as restrictor[4096][resource].
bool IsRestrictorEntry(lua_State* L, int nRestrictor, int nResource, int nElement)
{
    if (!IsTableAt(L, nRestrictor))
        return false;
    lua_rawgeti(L, nRestrictor, rfRestrictorRocket);
    const bool b = IsTableAt(L, -1) && IsEntryOf(L, Top(L), nResource, nElement);
    Pop(L, 1);
    return b;
}

// The construction and restrictor conditions of both the demand search and the drone tasks.
bool PassesEntryRules(lua_State* L, const TaskRequest* tr, int nConstruction, int nRestrictor, int nResource,
                      int nElement)
{
    if ((tr->m_nFlags & rfConstruction) && !IsEntryOf(L, nConstruction, nResource, nElement))
        return false;
    if ((tr->m_nFlags & rfRestrictorRocket) && !IsRestrictorEntry(L, nRestrictor, nResource, nElement))
        return false;
    return true;
}

// Squared 2D distance in 64 bits; saturates instead of wrapping for points far apart.
uint64_t Dist2DSquared(const Tamb::Point& a, const Tamb::Point& b)
{
    const int64_t dx = int64_t(a.x) - b.x, dy = int64_t(a.y) - b.y;
    const uint64_t ux = uint64_t(dx < 0 ? -dx : dx), uy = uint64_t(dy < 0 ? -dy : dy);
    const uint64_t x2 = ux * ux, y2 = uy * uy;
    return x2 > UINT64_MAX - y2 ? UINT64_MAX : x2 + y2;
}

// A supplier's distance measure: the squared distance floored at 2000, scaled by the building's
// modifier (1000 neutral).
uint64_t SupplyMeasure(uint64_t d2, int32_t m)
{
    d2 = std::max<uint64_t>(d2, 4000000);
    if (m == 1000)
        return d2;
    const int64_t p = int64_t(Tamb::IntSqrt64(d2)) * m;
    const int64_t q = (p < 0 ? p - 500 : p + 500) / 1000;
    const int64_t q32 = int32_t(uint32_t(uint64_t(q)));
    return uint64_t(q32 * q32);
}

// The integer part of a number, 0 when it has none in 32 bits.
int32_t IntegerPart(lua_State* L, int nIndex)
{
    if (lua_isinteger(L, nIndex))
        return int32_t(uint32_t(uint64_t(lua_tointeger(L, nIndex))));
    const lua_Number d = lua_tonumber(L, nIndex);
    return (d > -2147483649.0 && d < 2147483648.0) ? int32_t(d) : 0;
}

// The live game object a table's entry under true names, else null; decoded through d (a loop
// that runs no script code may hold one).
[[gnu::always_inline]] inline const GameObject* LiveObjectOfEntry(const lua_Value* p,
                                                                 const ObjectPool::ValueDecoder& d)
{
    if (!lv_islightuserdata(p))
        return nullptr;
    const auto* o = static_cast<const GameObject*>(d.ObjectOf(lv_pvalue(p)));
    return o && o->IsAlive() ? o : nullptr;
}

// The live game object of a table, else null.
GameObject* LiveObject(lua_State* L, int nIndex)
{
    if (!IsTableAt(L, nIndex))
        return nullptr;
    return const_cast<GameObject*>(LiveObjectOfEntry(lv_table_getbool(SlotTable(L, nIndex), 1), ObjectPool::Decoder()));
}

// A hint that the first and the last byte of [a, a + n) are read soon: two lines at most for n up
// to 65. Any address will do (nothing is read), so it is taken as a number.
void ReadAhead(uintptr_t a, size_t n)
{
    __builtin_prefetch(reinterpret_cast<const void*>(a));
    __builtin_prefetch(reinterpret_cast<const void*>(a + n - 1));
}

// The supply scan over a plain "TaskRequesters" is bound by memory latency: each element is a
// chain of dependent reads (list slot, request, building table, its nodes, the object and its
// stamp) across tables that lie far apart. The elements are taken in groups; each pass over a
// group asks for every element's next link of the chain while the previous pass's links arrive,
// and the last pass runs the tests in list order on what is then at hand. The gathering passes
// only read (no script runs, nothing allocates), so what they leave stays valid until a
// metamethod runs: the group then ends after that element and the next one is gathered anew.
constexpr int kSupplyGroup = 16;

struct SupplyLane
{
    lua_Integer nPosition;
    const TaskRequest* tr;
    const lua_Value* pBuilding; // "TaskRequesters"[id], a table
    const lua_Value* pTrue;     // its entry under true
    const lua_Value* pModifier; // its raw "supply_dist_modifier"
};

// The tests of a supply request's own fields.
struct SupplyTests
{
    int32_t nAmount;
    int64_t nDepotThreshold;
    int32_t nSkipRequester;
    uint16_t uForbidden, uRequired;
};

// What the gathering passes read through, fixed for a scan of one list (the decoder and the
// array parts are taken anew after a metamethod).
struct SupplyScan
{
    lua_Table* pList;
    const lua_Value* pListArray; // the list's array part, its first nListArray elements
    lua_Integer nListArray;
    lua_Table* pRequesters;      // null when there is no requesters table
    const lua_Value* pRequestersArray;
    uint32_t nRequestersArray;
    const lua_String* pModifierKey;
    uint32_t uModifierNode;      // where the buildings' modifier key was found last (a byte offset)
    const void* pMeta;
    ObjectPool::ValueDecoder decoder;

    void Take(lua_Table* pListTable, lua_Table* pRequestersTable, lua_Integer n)
    {
        pList = pListTable;
        pListArray = pList->array;
        nListArray = std::min<lua_Integer>(n, lua_Integer(pList->sizearray));
        pRequesters = pRequestersTable;
        pRequestersArray = pRequesters ? pRequesters->array : nullptr;
        nRequestersArray = pRequesters ? pRequesters->sizearray : 0;
        decoder = ObjectPool::Decoder();
    }
    const lua_Value* Element(lua_Integer i) const
    {
        return i <= nListArray ? pListArray + (i - 1) : lv_table_getint(pList, i);
    }
    const lua_Value* Requester(int32_t nId) const
    {
        return uint32_t(nId) - 1u < nRequestersArray ? pRequestersArray + (nId - 1) : lv_table_getint(pRequesters, nId);
    }
};

// Gathers the elements at positions i .. i + nCount - 1 whose request passes the tests of its
// own fields and whose raw building is a table; returns their number.
int GatherSupplyLanes(SupplyScan& s, lua_Integer i, int nCount, const SupplyTests& t, SupplyLane* pLanes)
{
    // Without a requesters table no element has a building, without the metatable none is a
    // request.
    if (!s.pRequesters || !s.pMeta)
        return 0;
    const lua_Udata* e[kSupplyGroup];
    for (int j = 0; j < nCount; ++j)
    {
        const lua_Value* v = s.Element(i + j);
        const lua_Udata* u = lv_isfulluserdata(v) ? lv_uvalue(v) : nullptr;
        e[j] = u;
        ReadAhead(reinterpret_cast<uintptr_t>(u), sizeof(lua_Udata) + sizeof(TaskRequest));
    }
    int m = 0;
    for (int j = 0; j < nCount; ++j)
    {
        const lua_Udata* u = e[j];
        if (!u || u->metatable != s.pMeta || u->len < sizeof(TaskRequest))
            continue;
        const TaskRequest* tr = reinterpret_cast<const TaskRequest*>(lv_getudatamem(const_cast<lua_Udata*>(u)));
        if (tr->m_nFreeSlots == 0 || tr->m_nRequesterId == t.nSkipRequester || tr->m_nTargetAmount <= 0 ||
            ((tr->m_nFlags & rfWaitToFill) && tr->m_nTargetAmount < t.nAmount) ||
            ((tr->m_nFlags & rfStorageDepot) && tr->m_nTargetAmount <= t.nDepotThreshold) ||
            (tr->m_nFlags & t.uRequired) != t.uRequired || (tr->m_nFlags & t.uForbidden))
            continue;
        const lua_Value* b = s.Requester(tr->m_nRequesterId);
        if (!lv_istable(b))
            continue;
        const lua_Table* h = lv_hvalue(b);
        ReadAhead(reinterpret_cast<uintptr_t>(h), sizeof(lua_Table));
        pLanes[m++] = {i + j, tr, b, nullptr, nullptr};
    }
    for (int k = 0; k < m; ++k)
    {
        // The nodes the two lookups read first: true's main position and where the modifier
        // key was found last (a node past a smaller table's end is only a wasted hint).
        const lua_Table* h = lv_hvalue(pLanes[k].pBuilding);
        const uintptr_t uNodes = reinterpret_cast<uintptr_t>(h->node);
        ReadAhead(uNodes + (1u & ((1u << h->lsizenode) - 1u)) * sizeof(lua_Node), sizeof(lua_Node));
        ReadAhead(uNodes + s.uModifierNode, sizeof(lua_Node));
    }
    for (int k = 0; k < m; ++k)
    {
        const lua_Table* h = lv_hvalue(pLanes[k].pBuilding);
        const lua_Value* p = lv_table_getbool(h, 1);
        pLanes[k].pTrue = p;
        pLanes[k].pModifier = lv_table_getshortstrhinted(h, s.pModifierKey, &s.uModifierNode);
        if (lv_islightuserdata(p))
        {
            // The position and the flags, the first 56 bytes.
            const uintptr_t o = reinterpret_cast<uintptr_t>(ObjectPool::AddressOfScriptValue(lv_pvalue(p)));
            ReadAhead(o, offsetof(GameObject, m_uEnumFlags) + sizeof(uint32_t));
            __builtin_prefetch(s.decoder.StampAddress(o));
        }
    }
    return m;
}

// IntegerPart of a number value.
int32_t IntegerPartOf(const lua_Value* v)
{
    if (lv_isinteger(v))
        return int32_t(uint32_t(uint64_t(lv_ival(v))));
    const lua_Number d = lv_fltval(v);
    return (d > -2147483649.0 && d < 2147483648.0) ? int32_t(d) : 0;
}

} // namespace

namespace {

// [-0, +2, -] queues[level][resource] (raw reads); false when either is no table, what was pushed
// left for the caller's settop.
bool PushLevelList(lua_State* L, int nQueues, int32_t nLevel, int nResource)
{
    const lua_Value* q = lv_table_getintinplace(SlotTable(L, nQueues), nLevel);
    PushValue(L, q);
    if (!lv_istable(q))
        return false;
    const lua_Value* pList = lv_table_get(lv_hvalue(q), SlotValue(L, nResource));
    PushValue(L, pList);
    return lv_istable(pList);
}

int DemandSearch(lua_State* L, int nBase, int32_t nAmount, int32_t nLowestLevel, int32_t nLevelLimit,
                 int32_t nSkipRequester, uint16_t uForbidden, uint16_t uRequired, int nRequesters,
                 const SearchSlots& slots)
{
    const int nQueues = nBase + 1, nConstruction = nBase + 2, nRestrictor = nBase + 3, nResource = nBase + 5;
    if (!IsTableAt(L, nQueues))
        return 0;
    CheckStack(L, 12);
    const int nExclusion = slots.bExclusionActive ? TableOr0(L, nBase + 4) : ActiveExclusion(L, nBase + 4);
    nRequesters = TableOr0(L, nRequesters);
    const int nTop = Top(L);
    // The slot the result goes to.
    lua_pushnil(L);
    const int nResult = nTop + 1;
    const int nIndexKey = slots.nIndexKey;
    const int32_t nLowest = std::max(nLowestLevel, nBottomLevel);
    for (int32_t nLevel = Vars::const_MaxBuildingPriority.m_nValue; nLevel >= nLowest; --nLevel)
    {
        SetTop(L, nResult);
        if (!PushLevelList(L, nQueues, nLevel, nResource))
            continue;
        const int nList = Top(L);
        PushField(L, nList, SlotValue(L, nIndexKey));
        int64_t b = 1;
        if (!ToInt64(L, -1, b))
            b = 1;
        Pop(L, 1);
        const int64_t n = int64_t(ListLength(SlotTable(L, nList)));
        for (int64_t k = 0; k < n; ++k)
        {
            if (b > n)
                b = 1;
            PushValue(L, lv_table_getint(SlotTable(L, nList), b));
            const int nElement = Top(L);
            ++b;
            // The next call resumes after the element examined, found or not.
            StoreListIndex(L, nList, nIndexKey, b);
            TaskRequest* tr = ToRequest(L, nElement, slots);
            const bool bOk = tr && tr->m_nFreeSlots != 0 && tr->m_nRequesterId != nSkipRequester &&
                             tr->m_nTargetAmount >= nAmount &&
                             (!(tr->m_nFlags & rfPairWithHigher) || nLevel < nLevelLimit) &&
                             (tr->m_nFlags & uRequired) == uRequired && !(tr->m_nFlags & uForbidden) &&
                             !IsExcluded(L, tr, nExclusion, nRequesters) &&
                             PassesEntryRules(L, tr, nConstruction, nRestrictor, nResource, nElement);
            if (bOk)
            {
                CopySlot(L, nElement, nResult);
                SetTop(L, nResult);
                lua_pushinteger(L, std::min(tr->m_nTargetAmount, nAmount));
                return 2;
            }
            SetTop(L, nList);
        }
    }
    SetTop(L, nTop);
    return 0;
}

int SupplySearch(lua_State* L, int nBase, int32_t nAmount, int32_t nLowestLevel, int64_t nDepotThreshold,
                 int32_t nSkipRequester, uint16_t uForbidden, uint16_t uRequired, int nRequesters,
                 const SearchSlots& slots)
{
    const int nQueues = nBase + 1, nDestination = nBase + 2, nResource = nBase + 4;
    const GameObject* pDestination = LiveObject(L, nDestination);
    if (!IsTableAt(L, nQueues) || !pDestination)
        return 0;
    CheckStack(L, 12);
    const Tamb::Point ptDestination = pDestination->GetPos();
    const bool bPlainRequesters = IsPlainTable(L, nRequesters);
    const int nExclusion = slots.bExclusionActive ? TableOr0(L, nBase + 3) : ActiveExclusion(L, nBase + 3);
    const int nRequestersTable = TableOr0(L, nRequesters);
    const SupplyTests tests{nAmount, nDepotThreshold, nSkipRequester, uForbidden, uRequired};
    const int nTop = Top(L);
    lua_pushnil(L);
    const int nBest = nTop + 1;
    const int32_t nLowest = std::max(nLowestLevel, nBottomLevel);
    for (int32_t nLevel = Vars::const_MaxBuildingPriority.m_nValue; nLevel >= nLowest; --nLevel)
    {
        SetTop(L, nBest);
        if (!PushLevelList(L, nQueues, nLevel, nResource))
            continue;
        const int nList = Top(L);
        const lua_Integer n = ListLength(SlotTable(L, nList));
        const TaskRequest* pBest = nullptr;
        uint64_t uBest = 0;
        if (bPlainRequesters || !nRequestersTable)
        {
            // The raw building is the one whose position counts: the elements are read in place,
            // and only a modifier that is not the building's own field goes through the stack.
            lua_Table* pRequesters = nRequestersTable ? SlotTable(L, nRequestersTable) : nullptr;
            SupplyScan scan;
            scan.pModifierKey = lv_tsvalue(SlotValue(L, slots.nModifierKey));
            scan.uModifierNode = 0;
            scan.pMeta = slots.pMeta;
            scan.Take(SlotTable(L, nList), pRequesters, n);
            SupplyLane lanes[kSupplyGroup];
            for (lua_Integer i = 1; i <= n;)
            {
                const int nCount = int(std::min<lua_Integer>(kSupplyGroup, n - i + 1));
                const int nLanes = GatherSupplyLanes(scan, i, nCount, tests, lanes);
                lua_Integer iNext = i + nCount;
                for (int k = 0; k < nLanes; ++k)
                {
                    const SupplyLane& lane = lanes[k];
                    const GameObject* pBuilding = LiveObjectOfEntry(lane.pTrue, scan.decoder);
                    if (!pBuilding)
                        continue;
                    const TaskRequest* tr = lane.tr;
                    const lua_Value* pModifier = lane.pModifier;
                    int32_t m = 0;
                    bool bOnStack = false;
                    if (!lv_isnil(pModifier))
                        m = lv_isnumber(pModifier) ? IntegerPartOf(pModifier) : 0;
                    else
                    {
                        // The lookup honours metamethods, which may run scripts: element and
                        // building are held on the stack from here on, and the elements after
                        // this one are gathered anew.
                        SetTop(L, nList);
                        lua_rawgeti(L, nList, lane.nPosition);
                        lua_rawgeti(L, nRequestersTable, tr->m_nRequesterId);
                        lua_pushvalue(L, slots.nModifierKey);
                        lua_gettable(L, -2);
                        m = lua_type(L, -1) == LUA_TNUMBER ? IntegerPart(L, -1) : 0;
                        bOnStack = true;
                        iNext = lane.nPosition + 1;
                    }
                    if (m != 0)
                    {
                        const uint64_t uMeasure = SupplyMeasure(Dist2DSquared(pBuilding->GetPos(), ptDestination), m);
                        // The exclusion test only for an element that would win: the others
                        // cannot matter.
                        const lua_Value* pBuildingValue = bOnStack ? SlotValue(L, nList + 2) : lane.pBuilding;
                        if ((!pBest || uMeasure < uBest) &&
                            (!nExclusion || lv_isnil(lv_table_getbyaddress(SlotTable(L, nExclusion), pBuildingValue))))
                        {
                            pBest = tr;
                            uBest = uMeasure;
                            if (bOnStack)
                                CopySlot(L, nList + 1, nBest);
                            else
                                lv_setobj(L->ci->func + nBest, scan.Element(lane.nPosition));
                        }
                    }
                    if (bOnStack)
                    {
                        // The script may have changed the tables and the objects.
                        scan.Take(SlotTable(L, nList), pRequesters, n);
                        break;
                    }
                }
                i = iNext;
            }
            if (pBest)
            {
                SetTop(L, nBest);
                lua_pushinteger(L, std::min(pBest->m_nTargetAmount, nAmount));
                return 2;
            }
            continue;
        }
        for (lua_Integer i = 1; i <= n; ++i)
        {
            SetTop(L, nList);
            lua_rawgeti(L, nList, i);
            const int nElement = Top(L);
            const TaskRequest* tr = ToRequest(L, nElement, slots);
            if (!tr || tr->m_nFreeSlots == 0 || tr->m_nRequesterId == nSkipRequester || tr->m_nTargetAmount <= 0 ||
                ((tr->m_nFlags & rfWaitToFill) && tr->m_nTargetAmount < nAmount) ||
                ((tr->m_nFlags & rfStorageDepot) && tr->m_nTargetAmount <= nDepotThreshold) ||
                (tr->m_nFlags & uRequired) != uRequired || (tr->m_nFlags & uForbidden))
                continue;
            // The raw building, for the exclusion test; the lookup for the position honours
            // metamethods, and of a plain table it is this raw one.
            if (nRequestersTable)
                lua_rawgeti(L, nRequestersTable, tr->m_nRequesterId);
            else
                lua_pushnil(L);
            const int nRawBuilding = nElement + 1;
            int nBuilding = nRawBuilding;
            if (!bPlainRequesters)
            {
                if (nRequestersTable)
                    lua_geti(L, nRequestersTable, tr->m_nRequesterId);
                else
                    lua_pushnil(L);
                nBuilding = Top(L);
            }
            const GameObject* pBuilding = LiveObject(L, nBuilding);
            if (!pBuilding)
                continue;
            lua_pushvalue(L, slots.nModifierKey);
            lua_gettable(L, nBuilding);
            const int32_t m = lua_type(L, -1) == LUA_TNUMBER ? IntegerPart(L, -1) : 0;
            if (m == 0)
                continue;
            const uint64_t uMeasure = SupplyMeasure(Dist2DSquared(pBuilding->GetPos(), ptDestination), m);
            // The exclusion test only for an element that would win: the others cannot matter.
            if ((!pBest || uMeasure < uBest) && !IsBuildingExcluded(L, nRawBuilding, nExclusion))
            {
                pBest = tr;
                uBest = uMeasure;
                CopySlot(L, nElement, nBest);
            }
        }
        if (pBest)
        {
            SetTop(L, nBest);
            lua_pushinteger(L, std::min(pBest->m_nTargetAmount, nAmount));
            return 2;
        }
    }
    SetTop(L, nTop);
    return 0;
}

// [-0, +2 or +0] The two searches' results moved down over the slots pushed before nBase + n.
int MoveResults(lua_State* L, int nFound, int nSlotsBase)
{
    if (!nFound)
    {
        SetTop(L, nSlotsBase);
        return 0;
    }
    lua_copy(L, -2, nSlotsBase + 1);
    lua_copy(L, -1, nSlotsBase + 2);
    lua_settop(L, nSlotsBase + 2);
    return 2;
}

} // namespace

int FindDemandInQueues(lua_State* L, int nBase, int32_t nAmount, int32_t nLowestLevel, int32_t nLevelLimit,
                       int32_t nSkipRequester, uint16_t uForbidden, uint16_t uRequired, int nRequesters)
{
    CheckStack(L, 8);
    const int nTop = Top(L);
    const SearchSlots slots = PushSearchSlots(L);
    // The search expects its arguments right above the base: the slots sit above them.
    return MoveResults(L, DemandSearch(L, nBase, nAmount, nLowestLevel, nLevelLimit, nSkipRequester, uForbidden,
                                       uRequired, nRequesters, slots),
                       nTop);
}

int FindSupplyInQueues(lua_State* L, int nBase, int32_t nAmount, int32_t nLowestLevel, int64_t nDepotThreshold,
                       int32_t nSkipRequester, uint16_t uForbidden, uint16_t uRequired, int nRequesters)
{
    CheckStack(L, 8);
    const int nTop = Top(L);
    const SearchSlots slots = PushSearchSlots(L);
    return MoveResults(L, SupplySearch(L, nBase, nAmount, nLowestLevel, nDepotThreshold, nSkipRequester, uForbidden,
                                       uRequired, nRequesters, slots),
                       nTop);
}

namespace {

// Optional integer arguments: absent or nil take the default; anything else must read.
const char* OptInt(lua_State* L, int nIndex, int32_t& nOut)
{
    return lua_isnoneornil(L, nIndex) ? nullptr : LuaGetInt(L, nIndex, nOut);
}
const char* OptUInt16(lua_State* L, int nIndex, uint16_t& uOut)
{
    return lua_isnoneornil(L, nIndex) ? nullptr : LuaGetUInt16(L, nIndex, uOut);
}

// The arguments both searches take from nIndex on: the resource, the amount (above 0), then
// optional lowest level, forbidden and required flags, and a last integer (the demand's level
// limit, the supply's depot threshold). Null or the failed condition.
struct SearchArgs
{
    std::string_view sResource;
    int32_t nAmount = 0, nLowest = -1;
    uint16_t uForbidden = 0, uRequired = 0;
};
const char* ReadSearchArgs(lua_State* L, int nIndex, SearchArgs& a, int32_t& nLast)
{
    const char* e = LuaGetStringView(L, nIndex, a.sResource);
    if (!e)
        e = LuaGetInt(L, nIndex + 1, a.nAmount);
    if (!e)
        e = OptInt(L, nIndex + 2, a.nLowest);
    if (!e)
        e = OptUInt16(L, nIndex + 3, a.uForbidden);
    if (!e)
        e = OptUInt16(L, nIndex + 4, a.uRequired);
    if (!e)
        e = OptInt(L, nIndex + 5, nLast);
    if (!e && a.nAmount <= 0)
        e = "amount > 0";
    return e;
}

// [-0, +1, -] The name at the index as a string (a pstr's bytes): raw lookups by it then find the
// scripts' string keys.
void PushResourceName(lua_State* L, int nIndex)
{
    size_t n = 0;
    const char* p = LuaToStringOrPStr(L, nIndex, n);
    if (lua_type(L, nIndex) == LUA_TSTRING)
        lua_pushvalue(L, nIndex);
    else
        lua_pushlstring(L, p ? p : "", n);
}

// The requester id of a live game object's "requester_id" (key at upvalue 1); 0 otherwise.
int32_t SkippedRequester(lua_State* L, int nIndex)
{
    if (!LiveObject(L, nIndex))
        return 0;
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_rawget(L, nIndex);
    const int32_t n = ToInt32Or0(L, -1);
    Pop(L, 1);
    return n;
}

int SearchFailed(lua_State* L, const char* szName, const char* szCondition)
{
    LuaReportError(L, szName, szCondition, 1);
    lua_pushnil(L);
    return 1;
}

} // namespace

int l_Request_FindDemand(lua_State* L)
{
    const char* const szName = "Kesh::Request_FindDemand";
    if (Top(L) < 5)
        return SearchFailed(L, szName, g_szLuaReadFailed);
    SearchArgs a;
    int32_t nLimit = Vars::const_MaxBuildingPriority.m_nValue + 1;
    if (const char* e = ReadSearchArgs(L, 4, a, nLimit))
        return SearchFailed(L, szName, e);
    const int32_t nSkip = SkippedRequester(L, 10);
    CheckStack(L, 8);
    SetTop(L, 11);
    lua_getglobal(L, "TaskRequesters");
    const int nRequesters = Top(L);
    const int nBase = nRequesters;
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 2);
    lua_pushvalue(L, 3);
    lua_pushvalue(L, 11);
    PushResourceName(L, 4);
    return FindDemandInQueues(L, nBase, a.nAmount, a.nLowest, nLimit, nSkip, a.uForbidden, a.uRequired, nRequesters);
}

int l_Request_FindSupply(lua_State* L)
{
    const char* const szName = "Kesh::Request_FindSupply";
    if (Top(L) < 4)
        return SearchFailed(L, szName, g_szLuaReadFailed);
    GameObject* pDestination = nullptr;
    SearchArgs a;
    int32_t nThreshold = 0;
    const char* e = lua_isnil(L, 2) ? nullptr : LuaGetGameObject(L, 2, pDestination);
    if (!e)
        e = ReadSearchArgs(L, 3, a, nThreshold);
    if (e)
        return SearchFailed(L, szName, e);
    if (!pDestination)
        return 0;
    const int32_t nSkip = SkippedRequester(L, 9);
    CheckStack(L, 8);
    SetTop(L, 9);
    lua_getglobal(L, "TaskRequesters");
    const int nRequesters = Top(L);
    const int nBase = nRequesters;
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 2);
    lua_pushvalue(L, lua_upvalueindex(2)); // "unreachable_buildings"
    lua_gettable(L, 2);
    PushResourceName(L, 3);
    return FindSupplyInQueues(L, nBase, a.nAmount, a.nLowest, nThreshold, nSkip, a.uForbidden, a.uRequired,
                              nRequesters);
}

namespace {

// The forbidden and required flags of a drone task's two searches, from the request's flags.
uint16_t DemandForbidden(uint16_t f)
{
    uint16_t u = f & (rfSpecialSupplyPairing | rfStorageDepot);
    if (!(f & rfSpecialDemandPairing))
        u |= rfSpecialDemandPairing;
    if (f & rfCannotMatchWithStorage)
        u |= rfStorageDepot;
    if (f & rfStorageDepot)
        u |= rfCannotMatchWithStorage;
    return u;
}
uint16_t SupplyForbidden(uint16_t f)
{
    uint16_t u = f & rfSpecialSupplyPairing;
    if (f & rfCannotMatchWithStorage)
        u |= rfStorageDepot;
    if (f & rfStorageDepot)
        u |= rfCannotMatchWithStorage;
    return u;
}

// The hub's tables and the globals, read once per call.
struct DroneHub
{
    int nHub, nPriorityQueue, nSupplyQueues, nDemandQueues, nConstruction, nRestrictor, nExclusion;
    int nResourceUnits, nRequesters, nResourceList;
    int nActiveExclusion, nRequestersTable; // as ActiveExclusion and TableOr0 give them
    SearchSlots slots;
};

// [-0, +4 or +0, e] Examines the request at nElement of a priority list at level nLevel; pushes
// the four results and returns true when it gives the task.
bool ExamineDroneRequest(lua_State* L, const DroneHub& h, int nElement, int32_t nLevel)
{
    TaskRequest* tr = ToRequest(L, nElement, h.slots);
    if (!tr || tr->m_nFreeSlots == 0 || tr->m_nTargetAmount <= 0 ||
        IsExcludedKeep(L, tr, h.nActiveExclusion, h.nRequestersTable))
        return false;
    const int nBuilding = nElement + 1;
    CheckStack(L, 24);
    const uint16_t f = tr->m_nFlags;
    // The resource's name, as PushTaskResource gives it, from the list read once per call.
    if (IsTableAt(L, h.nResourceList))
        PushValue(L, lv_table_getint(SlotTable(L, h.nResourceList), tr->m_nResourceIdx));
    else
        lua_pushnil(L);
    const int nResource = Top(L);
    if (!PassesEntryRules(L, tr, h.nConstruction, h.nRestrictor, nResource, nElement))
        return false;
    if (IsTableAt(L, h.nResourceUnits))
        PushField(L, h.nResourceUnits, SlotValue(L, nResource));
    else
        lua_pushnil(L);
    const int32_t nUnits = ToInt32Or0(L, -1);
    Pop(L, 1);
    const int32_t nOpen = tr->m_nTargetAmount;
    if (f & rfWork)
    {
        lua_pushvalue(L, nElement);
        lua_pushnil(L);
        lua_pushvalue(L, nResource);
        lua_pushinteger(L, std::min(nOpen, nUnits));
        return true;
    }
    const bool bDemand = (f & rfDemand) && (!(f & rfWaitToFill) || nOpen >= Vars::const_ResourceScale.m_nValue);
    const bool bSupply = (f & rfSupply) && (!(f & rfWaitToFill) || nOpen >= nUnits);
    if (!bDemand && !bSupply)
        return false;
    int32_t nLowest = -1;
    if (f & rfPairWithHigher)
    {
        if (f & rfStorageDepot)
            nLowest = 1;
        else
        {
            GetFieldOf(L, nBuilding, lua_upvalueindex(uvPriority));
            nLowest = int32_t(uint32_t(ToInt32Or0(L, -1)) + 1u);
            Pop(L, 1);
        }
    }
    int32_t u = std::min(nOpen, nUnits);
    int nPartner = 0;
    bool bSupplyFirst = false;
    if (f & rfSupply)
    {
        const int nBase = Top(L);
        PushSlot(L, h.nDemandQueues);
        PushSlot(L, h.nConstruction);
        PushSlot(L, h.nRestrictor);
        PushSlot(L, h.nExclusion);
        PushSlot(L, nResource);
        if (DemandSearch(L, nBase, u, nLowest, nLevel, tr->m_nRequesterId, DemandForbidden(f), 0, h.nRequesters,
                         h.slots))
        {
            Pop(L, 1); // the amount: the asked one
            nPartner = Top(L);
            bSupplyFirst = true;
        }
    }
    else
    {
        int64_t o = 0;
        if (f & rfStorageDepot)
        {
            GetFieldOf(L, nBuilding, lua_upvalueindex(uvMinThreshold));
            o = ToInt32Or0(L, -1);
            Pop(L, 1);
            if (o < INT32_MAX)
            {
                GetFieldOf(L, nBuilding, lua_upvalueindex(uvSupply));
                GetFieldOf(L, Top(L), nResource);
                const TaskRequest* pOwn = ToRequest(L, Top(L), h.slots);
                const int64_t s = pOwn ? pOwn->m_nTargetAmount : 0;
                Pop(L, 2);
                const int64_t x = int64_t(tr->m_nActualAmount) - nOpen + s;
                if (x >= int64_t(nUnits) * Vars::const_StoragePropagationThreshold.m_nValue)
                    o = INT32_MAX;
                else
                    o = std::max(o, int64_t(nUnits) + x);
            }
        }
        const int nBase = Top(L);
        PushSlot(L, h.nSupplyQueues);
        PushSlot(L, nBuilding);
        PushSlot(L, h.nExclusion);
        PushSlot(L, nResource);
        if (SupplySearch(L, nBase, u, nLowest, o, tr->m_nRequesterId, SupplyForbidden(f),
                         uint16_t(f & rfSpecialDemandPairing), h.nRequesters, h.slots))
        {
            u = int32_t(lua_tointeger(L, -1));
            Pop(L, 1);
            nPartner = Top(L);
        }
    }
    if (nPartner)
    {
        PushSlot(L, bSupplyFirst ? nElement : nPartner);
        PushSlot(L, bSupplyFirst ? nPartner : nElement);
        PushSlot(L, nResource);
        lua_pushinteger(L, std::min(nOpen, u));
        return true;
    }
    if (f & rfCanExecuteAlone)
    {
        lua_pushvalue(L, nElement);
        lua_pushnil(L);
        lua_pushvalue(L, nResource);
        lua_pushinteger(L, std::min(nOpen, u));
        return true;
    }
    return false;
}

} // namespace

int l_Request_FindDroneTask(lua_State* L)
{
    const int nArgs = Top(L);
    if (!IsTableAt(L, 1) || (nArgs >= 2 && !lua_isuserdata(L, 2) && !lua_isnil(L, 2)) ||
        (nArgs >= 3 && !lua_isuserdata(L, 3) && !lua_isnil(L, 3)))
        return SearchFailed(L, "Kesh::Request_FindDroneTask", g_szLuaReadFailed);
    CheckStack(L, 40);
    SetTop(L, 1);
    DroneHub h{};
    h.nHub = 1;
    const auto hubField = [&](int nUpvalue) {
        PushField(L, h.nHub, UpvalueOf(L, nUpvalue));
        return Top(L);
    };
    h.nPriorityQueue = hubField(uvPriorityQueue);
    if (!IsTableAt(L, h.nPriorityQueue))
        return 0;
    h.nSupplyQueues = hubField(uvSupplyQueues);
    h.nDemandQueues = hubField(uvDemandQueues);
    h.nConstruction = hubField(uvUnderConstruction);
    h.nRestrictor = hubField(uvRestrictorTables);
    h.nExclusion = hubField(uvUnreachable);
    h.slots = PushSearchSlots(L);
    PushGlobal(L, h.slots.pKeys, keyResourceUnits);
    h.nResourceUnits = Top(L);
    PushGlobal(L, h.slots.pKeys, keyRequesters);
    h.nRequesters = Top(L);
    PushGlobal(L, h.slots.pKeys, keyResourceList);
    h.nResourceList = Top(L);
    h.nActiveExclusion = ActiveExclusion(L, h.nExclusion);
    // The searches are handed this same table.
    h.slots.bExclusionActive = h.nActiveExclusion != 0;
    h.nRequestersTable = TableOr0(L, h.nRequesters);
    const int nIndexKey = h.slots.nIndexKey;   // "index", as the upvalue names it
    const int nFrame = Top(L);

    for (int32_t nLevel = Vars::const_MaxBuildingPriority.m_nValue; nLevel >= nBottomLevel; --nLevel)
    {
        SetTop(L, nFrame);
        PushValue(L, lv_table_getintinplace(SlotTable(L, h.nPriorityQueue), nLevel));
        const int nList = Top(L);
        // Honours metamethods: a level that is no table raises here, as the scripts expect.
        PushField(L, nList, SlotValue(L, nIndexKey));
        int64_t w = 1;
        if (!ToInt64(L, -1, w))
            w = 1;
        Pop(L, 1);
        const int64_t n = IsTableAt(L, nList) ? int64_t(ListLength(SlotTable(L, nList))) : 0;
        bool bWrapped = false;
        for (int64_t k = 0; k < n; ++k)
        {
            SetTop(L, nList);
            if (w > n)
            {
                bWrapped = true;
                w = 1;
            }
            PushValue(L, lv_table_getint(SlotTable(L, nList), w));
            const int nElement = Top(L);
            ++w;
            StoreListIndex(L, nList, nIndexKey, w);
            if (ExamineDroneRequest(L, h, nElement, nLevel))
                return 4;
        }
        if (nLevel == nBottomLevel && (bWrapped || n == 0))
        {
            // A lap over every level is complete.
            int32_t nNow = 0;
            if (!CallGameTime(L, nNow))
                nNow = 0;
            lua_getfield(L, h.nHub, "lap_start");
            const int32_t nStart = ToInt32Or0(L, -1);
            Pop(L, 1);
            lua_pushinteger(L, int32_t(uint32_t(nNow) - uint32_t(nStart)));
            lua_setfield(L, h.nHub, "lap_time");
            lua_pushinteger(L, nNow);
            lua_setfield(L, h.nHub, "lap_start");
        }
    }
    return 0;
}

namespace {

// The shuttle search's shared state.
struct ShuttleSearch
{
    Tamb::Point ptShuttle;
    int nRequesters;
    bool bHaveNow = false;
    int32_t nNow = 0;

    int32_t Now(lua_State* L)
    {
        if (!bHaveNow)
        {
            bHaveNow = true;
            if (!CallGameTime(L, nNow))
                nNow = 0;
        }
        return nNow;
    }
};

// [-0, +0, e] The building may receive the resource by shuttle: it has a free landing slot, room
// for the resource, and a command centre that lacks it.
bool ShuttleReceiverAllowed(lua_State* L, int nBuilding, int nResource)
{
    if (!IsTableAt(L, nBuilding))
        return false;
    const int nTop = Top(L);
    GetFieldOf(L, nBuilding, lua_upvalueindex(uvHasFreeLandingSlots));
    bool bOk = lua_toboolean(L, -1) != 0;
    SetTop(L, nTop);
    if (!bOk)
        return false;
    lua_rawgeti(L, LUA_REGISTRYINDEX, g_nLuaErrorHandlerRef);
    const int nHandler = Top(L);
    lua_getfield(L, nBuilding, "GetTargetEmptyStorage");
    lua_pushvalue(L, nBuilding);
    lua_pushvalue(L, nResource);
    int64_t nRoom = 0;
    bOk = LuaPCall(L, "GetTargetEmptyStorage", 2, 1, nHandler) == LUA_OK && ToInt64(L, -1, nRoom) && nRoom >= 1;
    SetTop(L, nTop);
    if (!bOk)
        return false;
    bOk = false;
    GetFieldOf(L, nBuilding, lua_upvalueindex(uvCommandCenters));
    const int nCenters = Top(L);
    const lua_Integer n = IsTableAt(L, nCenters) ? lua_Integer(lua_rawlen(L, nCenters)) : 0;
    for (lua_Integer i = 1; i <= n && !bOk; ++i)
    {
        SetTop(L, nCenters);
        lua_rawgeti(L, nCenters, i);
        const int nCenter = Top(L);
        if (!IsTableAt(L, nCenter))
            continue;
        lua_getfield(L, nCenter, "deficit_table");
        const int nDeficits = Top(L);
        if (!IsTableAt(L, nDeficits))
            continue;
        GetFieldOf(L, nDeficits, nResource);
        int64_t nDeficit = 0;
        bOk = ToInt64(L, -1, nDeficit) && nDeficit > 0;
    }
    SetTop(L, nTop);
    return bOk;
}

// A pair of buildings far enough apart for a shuttle (by air, or else by path).
bool ShuttlePairAllowed(lua_State* L, const GameObject* pGiver, const GameObject* pReceiver)
{
    const uint64_t d2 = Dist2DSquared(pGiver->GetPos(), pReceiver->GetPos());
    const int64_t nFar = Vars::const_TransportDistThreshold.m_nValue, nNear = Vars::const_TransportDistMin.m_nValue;
    if (d2 > uint64_t(nFar * nFar))
        return true;
    if (d2 <= uint64_t(nNear * nNear))
        return false;
    const int nTop = Top(L);
    LuaPushFunction(L, nullptr, "PathLenCached");
    LuaNewPoint(L, pGiver->GetPos());
    lua_pushinteger(L, 0);
    LuaNewPoint(L, pReceiver->GetPos());
    bool bAllowed = true;
    if (LuaPCall(L, "PathLenCached", 3, 2) == LUA_OK && lua_toboolean(L, -2))
    {
        int64_t nLength = 0;
        bAllowed = ToInt64(L, -1, nLength) && nLength > nFar;
    }
    SetTop(L, nTop);
    return bAllowed;
}

} // namespace

int l_Request_FindShuttleTask(lua_State* L)
{
    GameObject* pShuttle = nullptr;
    const char* e = Top(L) != 5 ? g_szLuaReadFailed : LuaGetGameObject(L, 1, pShuttle);
    if (!e && (!pShuttle || !IsTableAt(L, 2) || !IsTableAt(L, 3) || !IsTableAt(L, 4)))
        e = g_szLuaReadFailed;
    if (e)
        return SearchFailed(L, "Kesh::Request_FindShuttleTask", e);
    const bool bReceiverOnly = lua_toboolean(L, 5) != 0;
    CheckStack(L, 24);
    ShuttleSearch s;
    s.ptShuttle = pShuttle->GetPos();
    lua_pushboolean(L, 0);
    const int nFirst = Top(L);
    lua_pushboolean(L, 0);
    const int nSecond = Top(L);
    lua_pushnil(L);
    const int nKey = Top(L);
    lua_getglobal(L, "TaskRequesters");
    s.nRequesters = Top(L);
    const int nFrame = Top(L);
    int64_t nBest = INT32_MIN;

    const lua_Integer nResources = lua_Integer(lua_rawlen(L, 2));
    for (lua_Integer r = 1; r <= nResources; ++r)
    {
        SetTop(L, nFrame);
        lua_rawgeti(L, 2, r);
        const int nResource = Top(L);
        RawGetOf(L, 3, nResource);
        const int nReceiving = Top(L);
        RawGetOf(L, 4, nResource);
        const int nGiving = Top(L);
        if (!IsTableAt(L, nReceiving))
            continue;
        const lua_Integer na = lua_Integer(lua_rawlen(L, nReceiving));
        const lua_Integer nb = IsTableAt(L, nGiving) ? lua_Integer(lua_rawlen(L, nGiving)) : 0;
        for (lua_Integer ia = 1; ia <= na; ++ia)
        {
            SetTop(L, nGiving);
            lua_rawgeti(L, nReceiving, ia);
            const int nA = Top(L);
            const TaskRequest* a = LuaToTaskRequest(L, nA);
            if (!a || a->m_nTargetAmount <= 0 || a->m_nFreeSlots == 0)
                continue;
            PushBuildingRaw(L, s.nRequesters, a->m_nRequesterId);
            const int nBA = Top(L);
            if (lua_isnil(L, nBA) || !ShuttleReceiverAllowed(L, nBA, nResource))
                continue;
            const GameObject* pA = LiveObject(L, nBA);
            if (!pA)
                continue;
            const int64_t y = (int64_t(s.Now(L)) - a->m_nLastServiced) / 10 + a->m_nTargetAmount -
                              Tamb::Dist2D(s.ptShuttle, pA->GetPos());
            if (bReceiverOnly)
            {
                if (y > nBest)
                {
                    nBest = y;
                    CopySlot(L, nA, nSecond);
                    CopySlot(L, nResource, nKey);
                }
                continue;
            }
            for (lua_Integer ib = 1; ib <= nb; ++ib)
            {
                SetTop(L, nBA);
                lua_rawgeti(L, nGiving, ib);
                const int nB = Top(L);
                const TaskRequest* b = LuaToTaskRequest(L, nB);
                if (!b || b->m_nRequesterId == a->m_nRequesterId || b->m_nTargetAmount <= 0)
                    continue;
                PushBuildingRaw(L, s.nRequesters, b->m_nRequesterId);
                const int nBB = Top(L);
                GetFieldOf(L, nBB, lua_upvalueindex(uvHasFreeLandingSlots));
                const bool bLanding = lua_toboolean(L, -1) != 0;
                const GameObject* pB = bLanding ? LiveObject(L, nBB) : nullptr;
                if (!pB || !ShuttlePairAllowed(L, pB, pA))
                    continue;
                const int64_t nOpen = b->m_nTargetAmount;
                const int64_t t =
                    nOpen < Vars::const_TransportMinResAmountTreshold.m_nValue ? nOpen / 10 : 10 * nOpen;
                const int64_t nScore = t + y - Tamb::Dist2D(s.ptShuttle, pB->GetPos()) -
                                       Tamb::Dist2D(pA->GetPos(), pB->GetPos());
                if (nScore > nBest)
                {
                    nBest = nScore;
                    CopySlot(L, nB, nFirst);
                    CopySlot(L, nA, nSecond);
                    CopySlot(L, nResource, nKey);
                }
            }
        }
    }
    if (nBest == INT32_MIN)
    {
        lua_pushboolean(L, 0);
        lua_pushboolean(L, 0);
        return 2;
    }
    lua_pushvalue(L, nFirst);
    lua_pushvalue(L, nSecond);
    lua_pushinteger(L, nBest);
    lua_pushvalue(L, nKey);
    if (lua_type(L, -1) == LUA_TNUMBER)
        lua_tostring(L, -1); // a number key is given as its text
    return 4;
}

} // namespace Kesh
