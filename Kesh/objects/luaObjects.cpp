/*
 * Ties engine game objects to the Lua tables that scripts hold for them, and registers the script
 * functions that work on those tables. A table keeps its object's script value at key true, and
 * the global __cobjectToCObject maps that value back to the table, so both sides must change
 * together when an object moves or is destroyed. Script functions turn a table into a pointer and
 * check liveness before acting; results go back through PushGameObject, which builds a table on
 * first use. Removal first notes the table, and the later destruction clears it. The calls into
 * scripts restore the stack top they found.
 */
#include "objects/luaObjects.h"

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <unordered_map>

#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "data/luaPersist.h"
#include "entities/entRegistry.h"
#include "script/luaArgs.h"
#include "script/luaClasses.h"
#include "script/luaError.h"
#include "script/luaRegister.h"
#include "script/luaState.h"
#include "objects/luaObjectArgs.h"
#include "objects/luaObjectFuncs.h"
#include "objects/objEntityLink.h"
#include "objects/objGameObject.h"
#include "objects/objMap.h"
#include "objects/objPool.h"
#include "objects/objStats.h"
#include "objects/objWorld.h"

namespace Kesh {

namespace {

// Global table keyed by an object's script value, with the object's script table as the value.
// PushGameObject creates it when it is missing, so the other functions test for a table before
// they index it.
const char kLookup[] = "__cobjectToCObject";

// Registry references of the tables of removed objects, until the collection destroys them.
std::unordered_map<GameObject*, int> s_RemovedTables;

// [-0, +1, m] globals[name] read raw: a strict-globals metatable must not turn a missing
// class table or lookup into an error.
void PushGlobalRaw(lua_State* L, const char* szName)
{
    // The stack goes from globals to globals, name, then globals, value; removing the slot below
    // the top leaves just the value, which makes the net effect one push.
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    lua_pushstring(L, szName);
    lua_rawget(L, -2);
    lua_remove(L, -2);
}

// [-0, +1, m] globals.__cobjectToCObject (nil when missing).
int PushLookup(lua_State* L)
{
    PushGlobalRaw(L, kLookup);
    return lua_gettop(L);
}

// [-0, +0, -] A number argument: integers as they are, other numbers floored, 0 when it does not
// convert; false for anything that is not a number.
bool GetNumber(lua_State* L, int n, int64_t& out)
{
    // Tests the type itself rather than asking Lua to convert, so a numeric string such as "5" is
    // refused.
    if (lua_type(L, n) != LUA_TNUMBER)
        return false;
    if (lua_isinteger(L, n)) {
        out = lua_tointeger(L, n);
        return true;
    }
    double d = std::floor(lua_tonumber(L, n));
    // The upper bound is exclusive because 2^63 is a double but lies one past the largest int64_t,
    // so casting it would be undefined. -2^63 fits and is allowed. For example 2.9 gives 2, -0.5
    // gives -1, and NaN or 1e30 gives 0 while the function still returns true.
    out = (std::isfinite(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0) ? static_cast<int64_t>(d) : 0;
    return true;
}

// A coordinate argument: a number that does not fit int32 (NaN and infinities included)
// reads as 0, like any other number that does not convert.
int32_t GetCoordinate(lua_State* L, int n)
{
    // Out of range values become 0 rather than being clamped: 3000000000 reads as 0, not as
    // INT32_MAX. A missing or non-number argument also reads as 0, so a caller that needs another
    // default must check the argument count first, as l_PlaceObject does for z.
    int64_t v = 0;
    if (!GetNumber(L, n, v) || v < INT32_MIN || v > INT32_MAX)
        return 0;
    return static_cast<int32_t>(v);
}

int ReportError(lua_State* L, const char* szFunction, const char* szText)
{
    LuaReportError(L, szFunction, szText, 1);
    return 0;
}

// [-0, +1, -] The value that stands for the object in scripts (null for null).
void PushObjectValue(lua_State* L, const GameObject* p)
{
    lua_pushlightuserdata(L, ObjectPool::ScriptValueOf(p));
}

// [-0, +0, -] The object under key true of the table at n (no liveness check). Only the
// engine's own object value counts: other userdata, and values of objects whose memory has
// been collected since, give null.
GameObject* RawPointer(lua_State* L, int n)
{
    // The read is raw, so a metatable's __index cannot supply a pointer on behalf of a table that
    // has none. A table released by ReleaseObjectTable holds false at key true and therefore gives
    // null here.
    if (!lua_istable(L, n))
        return nullptr;
    lua_pushboolean(L, 1);
    // Pushing the key moves relative indices down by one: a table at -1 is at -2 by the time of
    // the lookup. Absolute indices stay as they are.
    lua_rawget(L, n < 0 ? n - 1 : n);
    void* p = nullptr;
    if (lua_type(L, -1) == LUA_TLIGHTUSERDATA)
        p = ObjectPool::ObjectOfScriptValue(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return static_cast<GameObject*>(p);
}

bool IsValidValue(lua_State* L, int n)
{
    // The order matters: RawPointer gives null for values of collected objects, and only then is
    // IsAlive called on the memory. An object that is removed but not yet collected still has a
    // pointer and fails on the second test.
    GameObject* p = RawPointer(L, n);
    return p && p->IsAlive();
}

} // namespace

GameObject* LuaToObjectPointer(lua_State* L, int nIndex)
{
    return RawPointer(L, nIndex);
}

// Null means success, and success includes the script value false with pOut set to null. Callers
// that need an object therefore test both the returned text and the pointer. On failure pOut is
// left untouched, so callers set it beforehand.
const char* LuaGetGameObject(lua_State* L, int nIndex, GameObject*& pOut)
{
    if (lua_type(L, nIndex) == LUA_TBOOLEAN && !lua_toboolean(L, nIndex)) {
        pOut = nullptr;
        return nullptr;
    }
    GameObject* p = RawPointer(L, nIndex);
    if (!p || !p->IsAlive())
        return "";
    pOut = p;
    return nullptr;
}

// Appends to out without clearing it, and a false return can leave the pointers of earlier
// elements in it. Objects that are dead but not yet collected are included, so a caller that needs
// live ones must test IsAlive, as l_FindNearestObject does.
bool LuaGetGameObjectVector(lua_State* L, int nIndex, std::vector<GameObject*>& out)
{
    if (!lua_istable(L, nIndex))
        return false;
    // The loop pushes each element, which would shift a relative index, so it is made absolute
    // first.
    nIndex = lua_absindex(L, nIndex);
    lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, nIndex));
    for (lua_Integer i = 1; i <= n; ++i) {
        lua_rawgeti(L, nIndex, i);
        bool bTable = lua_istable(L, -1);
        GameObject* p = bTable ? RawPointer(L, -1) : nullptr;
        lua_pop(L, 1);
        if (!bTable)
            return false;
        if (p)
            out.push_back(p);
    }
    return true;
}

// The type of the argument picks the reader: a table must be a live object, and anything else goes
// to LuaGetPoint. The value false counts as no table, so it also ends up with LuaGetPoint.
const char* LuaGetPointOrObjectPos(lua_State* L, int nIndex, Tamb::Point& ptOut)
{
    if (lua_type(L, nIndex) != LUA_TTABLE)
        return LuaGetPoint(L, nIndex, ptOut);
    GameObject* p = nullptr;
    if (LuaGetGameObject(L, nIndex, p) || !p)
        return g_szLuaReadFailed;
    ptOut = p->GetVisualPos();
    return nullptr;
}

namespace {

// [-0, +0, -] A class table, not an object's own table (which holds its object at key true, or
// false once the object is gone).
bool IsClassTable(lua_State* L, int n)
{
    if (!lua_istable(L, n))
        return false;
    lua_pushboolean(L, 1);
    lua_rawget(L, n < 0 ? n - 1 : n);
    // Tests for nil instead of truth because a released object table holds false at key true. Such
    // a table must not pass as a class and become the metatable of another object.
    const bool bObject = !lua_isnil(L, -1);
    lua_pop(L, 1);
    return !bObject;
}

// [-0, +1, m] The metatable of a new object table: the global named after the class (nil when
// there is none). A global that holds anything else, such as an object a script stored under
// its class's name, is reported, and the class comes from g_Classes; false when that has none
// either.
void PushClassTable(lua_State* L, const GameObject* pObject)
{
    // Leaves one of three results on the stack. A class table is used as the metatable, nil means
    // that no such global exists and the object gets a table without a metatable, and false makes
    // PushGameObject give up and return nil.
    const char* szClass = pObject->GetClassName().c_str();
    PushGlobalRaw(L, szClass);
    if (lua_isnil(L, -1) || IsClassTable(L, -1))
        return;
    lua_pop(L, 1);
    const Tamb::Point p = pObject->GetPos();
    // The buffer has a fixed size and snprintf cuts the text to fit, so a very long class name
    // shortens the message and does no other harm.
    char szWhy[256];
    std::snprintf(szWhy, sizeof szWhy, "the global '%s' is no class table (object of that class at %d, %d)", szClass, p.x,
                  p.y);
    LuaReportError(L, "Kesh::PushGameObject", szWhy, 1);
    PushGlobalRaw(L, "g_Classes");
    if (lua_istable(L, -1)) {
        lua_pushstring(L, szClass);
        lua_rawget(L, -2);
        lua_remove(L, -2);
        if (IsClassTable(L, -1))
            return;
    }
    // Reached with one value to drop in either case: g_Classes itself when it is no table, or the
    // unusable entry that replaced it on the stack. False then takes its place.
    lua_pop(L, 1);
    lua_pushboolean(L, 0);
}

} // namespace

// Unlike PushGameObject this neither creates a table nor tests liveness, so it can also find the
// table of an object that has been removed while its lookup entry remains.
bool PushExistingGameObject(lua_State* L, GameObject* pObject)
{
    if (!pObject)
        return false;
    const int nLookup = PushLookup(L);
    if (!lua_istable(L, nLookup)) {
        lua_pop(L, 1);
        return false;
    }
    PushObjectValue(L, pObject);
    lua_rawget(L, nLookup);
    // Removing the lookup from beneath the result leaves one value on the stack, which is either
    // kept as the pushed table or popped on failure.
    lua_remove(L, nLookup);
    if (lua_istable(L, -1))
        return true;
    lua_pop(L, 1);
    return false;
}

// Repeated calls for one object give the same table as long as its lookup entry stays, so fields
// that scripts store in it persist and tables can be compared by identity. Dead objects are turned
// away first, which keeps a removed object from getting a fresh table.
int PushGameObject(lua_State* L, GameObject* pObject)
{
    if (!pObject || !pObject->IsAlive()) {
        lua_pushnil(L);
        return lua_gettop(L);
    }
    int nLookup = PushLookup(L);
    if (!lua_istable(L, nLookup)) {
        // The new lookup takes the stack slot of the popped value, so nLookup stays right for the
        // code below. It is stored in the globals with a raw set, which does not run a metatable's
        // __newindex.
        lua_pop(L, 1);
        lua_newtable(L);
        lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
        lua_pushstring(L, kLookup);
        lua_pushvalue(L, -3);
        lua_rawset(L, -3);
        lua_pop(L, 1);
    }
    PushObjectValue(L, pObject);
    lua_rawget(L, nLookup);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        PushClassTable(L, pObject);
        // No table without methods: an object whose class resolves to nothing is nil.
        if (lua_isboolean(L, -1)) {
            lua_pop(L, 1);
            lua_pushnil(L);
            lua_remove(L, nLookup);
            return lua_gettop(L);
        }
        // The stack here is lookup, class, new table. The pointer is written at key true and the
        // table is entered in the lookup by raw sets, before the metatable is attached. lua_insert
        // then swaps class and table, so that lua_setmetatable can take the class from the top, or
        // a nil class can be popped.
        lua_createtable(L, 0, 1);
        lua_pushboolean(L, 1);
        PushObjectValue(L, pObject);
        lua_rawset(L, -3);
        PushObjectValue(L, pObject);
        lua_pushvalue(L, -2);
        lua_rawset(L, nLookup);
        lua_insert(L, -2);
        if (lua_istable(L, -1))
            lua_setmetatable(L, -2);
        else
            lua_pop(L, 1);
    }
    lua_remove(L, nLookup);
    return lua_gettop(L);
}

namespace {

// [-0, +0, m] t[true] = p and the lookup entries moved from pOld to p (p null: t[true] =
// false and the entry dropped when it still names t).
void RepointTable(lua_State* L, int nTable, GameObject* pOld, GameObject* pNew)
{
    // Made absolute at once, since callers pass -1 and the pushes below would make that name
    // another value.
    nTable = lua_absindex(L, nTable);
    lua_pushboolean(L, 1);
    if (pNew)
        PushObjectValue(L, pNew);
    else
        lua_pushboolean(L, 0);
    lua_rawset(L, nTable);
    int nLookup = PushLookup(L);
    if (lua_istable(L, nLookup)) {
        PushObjectValue(L, pOld);
        lua_rawget(L, nLookup);
        // With pNew null the old entry is dropped only if it still names this table: when a script
        // has stored another table under the same value, that entry survives. With pNew set the
        // old entry goes in either case, and the new value is then mapped to this table.
        bool bSame = lua_rawequal(L, -1, nTable);
        lua_pop(L, 1);
        if (bSame || pNew) {
            PushObjectValue(L, pOld);
            lua_pushnil(L);
            lua_rawset(L, nLookup);
        }
        if (pNew) {
            PushObjectValue(L, pNew);
            lua_pushvalue(L, nTable);
            lua_rawset(L, nLookup);
        }
    }
    lua_pop(L, 1);
}

} // namespace

// Reallocate gets the union of the flags, so components the object already has are kept. It may
// return another address, after which the old pointer must not be used; callers go on with the
// returned one. Without a state, or when nTable holds no table, no script table is re-pointed
// here.
GameObject* EnsureObjectComponents(GameObject* pObject, uint32_t uComponents, lua_State* L, int nTable)
{
    GameObject* n = pObject->Reallocate(uComponents | pObject->m_uClassFlags);
    if (n != pObject && L && lua_istable(L, nTable))
        RepointTable(L, nTable, pObject, n);
    return n;
}

void NoteRemovedObjectTable(GameObject* pObject)
{
    lua_State* L = g_pLuaState;
    // The first note for an object wins. A second call must not take another registry reference,
    // because overwriting the stored one would leave the earlier reference with nobody to release
    // it.
    if (!L || s_RemovedTables.count(pObject))
        return;
    int nTop = lua_gettop(L);
    int nLookup = PushLookup(L);
    if (lua_istable(L, nLookup)) {
        PushObjectValue(L, pObject);
        lua_rawget(L, nLookup);
        // The pointer check makes sure the table found still names this object. luaL_ref pops the
        // table and holds it in the registry, so Lua cannot collect it, and it can be found again
        // even after its lookup entry is gone.
        if (lua_istable(L, -1) && RawPointer(L, -1) == pObject)
            s_RemovedTables[pObject] = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    lua_settop(L, nTop);
}

void ReleaseObjectTable(GameObject* pObject)
{
    lua_State* L = g_pLuaState;
    auto it = s_RemovedTables.find(pObject);
    // Without a script state there is no registry to release the reference in, so just the map
    // entry is erased. That keeps a later object at the same address from finding an old
    // reference.
    if (!L) {
        if (it != s_RemovedTables.end())
            s_RemovedTables.erase(it);
        return;
    }
    int nTop = lua_gettop(L);
    if (it != s_RemovedTables.end()) {
        // The table is pushed before its reference is released, so the stack keeps it alive for
        // the work below. An object that was never noted is looked up by its value instead.
        lua_rawgeti(L, LUA_REGISTRYINDEX, it->second);
        luaL_unref(L, LUA_REGISTRYINDEX, it->second);
        s_RemovedTables.erase(it);
    } else {
        int nLookup = PushLookup(L);
        if (lua_istable(L, nLookup)) {
            PushObjectValue(L, pObject);
            lua_rawget(L, nLookup);
        } else {
            lua_pushnil(L);
        }
    }
    // If the table no longer holds this object at key true, it is left alone. Otherwise the null
    // new pointer makes RepointTable write false there, and later reads of the table find no
    // object.
    if (lua_istable(L, -1) && RawPointer(L, -1) == pObject)
        RepointTable(L, -1, pObject, nullptr);
    lua_settop(L, nTop);
}

// Must run while the old object's value still resolves, because the table is found and checked
// through pOld. An object without a script table needs no work, as PushGameObject will make one
// for the new address when it is asked to.
void RebindObjectTable(GameObject* pOld, GameObject* pNew)
{
    lua_State* L = g_pLuaState;
    if (!L)
        return;
    int nTop = lua_gettop(L);
    int nLookup = PushLookup(L);
    if (lua_istable(L, nLookup)) {
        PushObjectValue(L, pOld);
        lua_rawget(L, nLookup);
        if (lua_istable(L, -1) && RawPointer(L, -1) == pOld)
            RepointTable(L, -1, pOld, pNew);
    }
    lua_settop(L, nTop);
}

// The result is -2147483647 as a signed number when there is no state, no table or no usable
// field; a field that really holds this number looks the same. True reads as 1, false as 0, and
// 2.9 as 2.
int32_t GetLuaPropertyInt(GameObject* pObject, const char* szName)
{
    lua_State* L = g_pLuaState;
    if (!L)
        return int32_t(0x80000001);
    int nTop = lua_gettop(L);
    int32_t n = int32_t(0x80000001);
    int t = PushGameObject(L, pObject);
    if (lua_istable(L, t)) {
        lua_pushstring(L, szName);
        // A normal, not raw, read, so a property the object does not set itself can come from its
        // class through the metatable.
        lua_gettable(L, t);
        int64_t v = 0;
        if (lua_type(L, -1) == LUA_TBOOLEAN)
            n = lua_toboolean(L, -1);
        else if (GetNumber(L, -1, v))
            n = static_cast<int32_t>(v);
    }
    lua_settop(L, nTop);
    return n;
}

// ---- calls into the script side -----------------------------------------------------------

namespace {

// Runs a prepared call with the handler nArgs + 2 below the top; true on success, the result
// left on the stack.
bool Call(lua_State* L, const char* szName, int nArgs)
{
    return LuaPCall(L, szName, nArgs, 1, 0) == 0;
}

} // namespace

bool CallCreateLuaObject(GameObject* pObject)
{
    lua_State* L = g_pLuaState;
    if (!L)
        return false;
    int nTop = lua_gettop(L);
    // LuaPushFunction leaves the error handler below the function, which is the layout Call
    // expects: with one argument the stack is handler, function, object, and the handler is 3
    // below the top.
    LuaPushFunction(L, nullptr, "CreateLuaObject");
    PushGameObject(L, pObject);
    bool b = Call(L, "CreateLuaObject", 1);
    lua_settop(L, nTop);
    return b;
}

bool CallSetTemplateOf(const StrID& idTemplate, GameObject* pObject, const StrID& idClass)
{
    lua_State* L = g_pLuaState;
    if (!L)
        return false;
    int nTop = lua_gettop(L);
    // Given a class name, LuaPushFunction also leaves the class table, at nTop + 1, with the
    // handler at nTop + 2 and the function above it. The table sits under the handler, so the
    // handler's index is passed outright instead of going through Call.
    LuaPushFunction(L, idTemplate.c_str(), "SetTemplateOf");
    lua_pushvalue(L, nTop + 1);   // the class table as self
    PushGameObject(L, pObject);
    lua_pushstring(L, idClass.c_str());
    bool b = LuaPCall(L, "SetTemplateOf", 3, 1, nTop + 2) == 0;
    lua_settop(L, nTop);
    return b;
}

bool CallCCopyProperties(GameObject*& pOut, GameObject* pCopy, GameObject* pSource)
{
    lua_State* L = g_pLuaState;
    if (!L)
        return false;
    int nTop = lua_gettop(L);
    LuaPushFunction(L, nullptr, "CCopyProperties");
    PushGameObject(L, pCopy);
    PushGameObject(L, pSource);
    bool b = Call(L, "CCopyProperties", 2);
    // pOut is written only when the script returned a live object, so the caller's value stays
    // otherwise. The return value tells whether the call ran without error, not whether an object
    // came back.
    if (b) {
        GameObject* p = nullptr;
        if (!LuaGetGameObject(L, -1, p) && p)
            pOut = p;
    }
    lua_settop(L, nTop);
    return b;
}

bool CallGetPlaceHolderParticle(GameObject*& pOut, GameObject* pObject)
{
    lua_State* L = g_pLuaState;
    if (!L)
        return false;
    int nTop = lua_gettop(L);
    LuaPushFunction(L, nullptr, "GetPlaceHolderParticle");
    PushGameObject(L, pObject);
    bool b = Call(L, "GetPlaceHolderParticle", 1);
    // Same contract as in CallCCopyProperties: a successful call that returns false, nil or a dead
    // object gives true and leaves pOut as it was.
    if (b) {
        GameObject* p = nullptr;
        if (!LuaGetGameObject(L, -1, p) && p)
            pOut = p;
    }
    lua_settop(L, nTop);
    return b;
}

bool CallObjectDelete(lua_State* L, GameObject* pObject)
{
    if (!L)
        L = g_pLuaState;
    if (!L)
        return false;
    int nTop = lua_gettop(L);
    // Must run while the object is alive, since PushGameObject gives nil for a dead one and the
    // method is then not called. The table is at nTop + 1 and the handler at nTop + 2, and the
    // table is pushed again as self.
    int t = PushGameObject(L, pObject);
    bool b = false;
    if (lua_istable(L, t)) {
        lua_pushcfunction(L, __procall_errorhandler);
        lua_pushstring(L, "delete");
        lua_gettable(L, t);
        lua_pushvalue(L, t);
        b = LuaPCall(L, "delete", 1, 1, nTop + 2) == 0;
    }
    lua_settop(L, nTop);
    return b;
}

// ---- script functions ---------------------------------------------------------------------

namespace {

// Reads argument 1 as an object; reports szName with the empty text on failure.
bool GetObjectArg(lua_State* L, const char* szName, GameObject*& p)
{
    p = nullptr;
    if (LuaGetGameObject(L, 1, p) || !p) {
        ReportError(L, szName, "");
        return false;
    }
    return true;
}

// Returns the bare script value of the new object, not its table, or false when the class argument
// is bad. With no coordinates the position is ptInvalidPos; with x alone, y is 0 and z is
// Tamb::nInvalidZ.
int l_PlaceObject(lua_State* L)
{
    int nArgs = lua_gettop(L);
    ClassInfo* pClass = nullptr;
    if (nArgs < 1 || LuaGetClassInfo(L, pClass) || !pClass) {
        ReportError(L, "Kesh::l_PlaceObject", "");
        lua_pushboolean(L, 0);
        return 1;
    }
    int64_t nComponents = 0;
    if (nArgs >= 2 && !GetNumber(L, 2, nComponents))
        nComponents = 0;
    Tamb::Point p = ptInvalidPos;
    if (nArgs >= 3)
        p = Tamb::Point(GetCoordinate(L, 3), nArgs >= 4 ? GetCoordinate(L, 4) : 0,
                        nArgs >= 5 ? GetCoordinate(L, 5) : Tamb::nInvalidZ);
    // Only the low 8 bits of the script's number can request components; the rest comes from the
    // class. A request of 0x103 thus contributes 0x03.
    uint32_t f = (static_cast<uint32_t>(nComponents) & 0xFF) | static_cast<uint32_t>(pClass->m_nClassFlags);
    GameObject* pObject = NewGameObject(pClass, f, p);
    PushObjectValue(L, pObject);
    return 1;
}

// Takes the last argument, whatever the count, and reads it without a liveness check. Anything
// that gives no pointer is silently ignored.
int l_DestroyObject(lua_State* L)
{
    int n = lua_gettop(L);
    if (n >= 1)
        if (GameObject* p = RawPointer(L, n))
            p->RemoveFromWorld(false, L);
    return 0;
}

int l_IsValid(lua_State* L)
{
    lua_pushboolean(L, lua_gettop(L) >= 1 && IsValidValue(L, 1));
    return 1;
}

// One loop serves both questions by stopping at the first element whose validity equals bAny. For
// a live object followed by a dead one, AnyValid stops at the first with true and AllValid at the
// second with false. An empty array gives false for AnyValid and true for AllValid; a non-table
// gives false for both.
int ValidScan(lua_State* L, bool bAny)
{
    if (!lua_istable(L, 1)) {
        lua_pushboolean(L, 0);
        return 1;
    }
    lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, 1));
    for (lua_Integer i = 1; i <= n; ++i) {
        lua_rawgeti(L, 1, i);
        bool b = IsValidValue(L, -1);
        lua_pop(L, 1);
        if (b == bAny) {
            lua_pushboolean(L, bAny);
            return 1;
        }
    }
    lua_pushboolean(L, !bAny);
    return 1;
}

int l_AnyValid(lua_State* L) { return ValidScan(L, true); }
int l_AllValid(lua_State* L) { return ValidScan(L, false); }

int l_IsOutsider(lua_State* L)
{
    GameObject* p = nullptr;
    if (LuaGetGameObject(L, 1, p) || !p) {
        ReportError(L, "Kesh::l_IsOutsider", "pObj->IsAlive()");
        lua_pushboolean(L, 0);
        return 1;
    }
    lua_pushboolean(L, p->IsOutsideMap());
    return 1;
}

int l_FindNearestObject(lua_State* L)
{
    std::vector<GameObject*> objects;
    Tamb::Point pt;
    bool bOk = lua_gettop(L) == 2 && LuaGetGameObjectVector(L, 1, objects);
    // LuaGetPoint returns null on success, so this branch runs when argument 2 is no point and
    // tries it as an object instead.
    if (bOk && LuaGetPoint(L, 2, pt)) {
        GameObject* pRef = nullptr;
        bOk = !LuaGetGameObject(L, 2, pRef) && pRef;
        if (bOk)
            pt = pRef->GetVisualPos();
    }
    if (!bOk) {
        ReportError(L, "Kesh::l_FindNearestObject", "");
        lua_pushnil(L);
        return 1;
    }
    GameObject* pBest = nullptr;
    // Coordinates can differ by almost 2^32, whose square nearly fills 64 bits, so a sum of
    // squares needs the wider type. The strict comparison below lets the earlier object win a tie.
    unsigned __int128 uBest = 0;
    for (GameObject* p : objects) {
        if (!p->IsAlive())
            continue;
        const unsigned __int128 d = ObjLua::DistSq(p->GetVisualPos(), pt);
        if (!pBest || d < uBest)
            pBest = p, uBest = d;
    }
    // No live object in a valid array is not an error: nothing is returned, whereas bad arguments
    // are reported and give nil.
    if (!pBest)
        return 0;
    PushGameObject(L, pBest);
    return 1;
}

int ClassFlagGetter(lua_State* L, const char* szName, int nWhich)
{
    ClassInfo* pClass = nullptr;
    int64_t nMask = 0;
    if (lua_gettop(L) != 2 || LuaGetClassInfo(L, pClass) || !pClass || !GetNumber(L, 2, nMask)) {
        ReportError(L, szName, "");
        lua_pushinteger(L, 0);
        return 1;
    }
    // The 32-bit flags pass through uint32_t before widening, so a set top bit gives 2147483648
    // instead of a negative number. Game flags are masked in 64 bits, so bit 63 would show up as
    // the sign of the script integer.
    int64_t v = nWhich == 0   ? static_cast<int64_t>(static_cast<uint32_t>(pClass->m_nEnumFlags) & uint32_t(nMask))
                : nWhich == 1 ? static_cast<int64_t>(static_cast<uint64_t>(pClass->m_nGameFlags) & uint64_t(nMask))
                              : static_cast<int64_t>(static_cast<uint32_t>(pClass->m_nClassFlags) & uint32_t(nMask));
    lua_pushinteger(L, v);
    return 1;
}

int l_GetClassEnumFlags(lua_State* L) { return ClassFlagGetter(L, "Kesh::l_GetClassEnumFlags", 0); }
int l_GetClassGameFlags(lua_State* L) { return ClassFlagGetter(L, "Kesh::l_GetClassGameFlags", 1); }
int l_GetClassClassFlags(lua_State* L) { return ClassFlagGetter(L, "Kesh::l_GetClassClassFlags", 2); }

} // namespace

// [-0, +0, e] The class records and the class snapshot from the scripts' class tables.
int l_ReloadStaticClasses(lua_State*)
{
    ReloadStaticClasses(&ResolveClassEntity);
    return 0;
}

int l_MapCollectGC(lua_State* L)
{
    // Objects freed while the scene is drawn would leave the renderer with stale ones.
    if (!IsAppInUIRenderMode())
    {
        // The nil result marks the refusal; a permitted call returns nothing, even when there is
        // no current map to collect.
        LuaReportError(L, "Kesh::l_MapCollectGC", "Kesh::IsUIRenderMode()", 1);
        lua_pushnil(L);
        return 1;
    }
    if (CMap* p = GetCurrentMap())
        p->CollectGarbage();
    return 0;
}

int l_MapObjectStats(lua_State* L)
{
    std::string s;
    CMap::UsageReportOfRealm(s);
    lua_pushlstring(L, s.data(), s.size());
    return 1;
}

int l_GameObjectStats(lua_State* L)
{
    std::string s;
    GameObjectStatsText(s);
    lua_pushlstring(L, s.data(), s.size());
    return 1;
}

namespace {

// Getters: obj [, mask] -> flags & mask.
int FlagGetter(lua_State* L, const char* szName, int nWhich)
{
    int n = lua_gettop(L);
    GameObject* p = nullptr;
    // All bits are set, so a call without a mask returns the full flag word. Cut to uint32_t for
    // the enum and class flags, it is 0xFFFFFFFF.
    int64_t nMask = -1;
    if ((n != 1 && n != 2) || LuaGetGameObject(L, 1, p) || !p || (n == 2 && !GetNumber(L, 2, nMask))) {
        ReportError(L, szName, "");
        lua_pushinteger(L, 0);
        return 1;
    }
    int64_t v = nWhich == 0   ? static_cast<int64_t>(p->m_uGameFlags & uint64_t(nMask))
                : nWhich == 1 ? static_cast<int64_t>(p->m_uEnumFlags & uint32_t(nMask))
                              : static_cast<int64_t>(p->m_uClassFlags & uint32_t(nMask));
    lua_pushinteger(L, v);
    return 1;
}

int l_GetGameFlags(lua_State* L) { return FlagGetter(L, "Kesh::l_GetGameFlags", 0); }
int l_GetEnumFlags(lua_State* L) { return FlagGetter(L, "Kesh::l_GetEnumFlags", 1); }
int l_GetClassFlags(lua_State* L) { return FlagGetter(L, "Kesh::l_GetClassFlags", 2); }

// Setters: obj, mask.
bool SetterArgs(lua_State* L, const char* szName, GameObject*& p, int64_t& nMask)
{
    p = nullptr;
    if (lua_gettop(L) != 2 || LuaGetGameObject(L, 1, p) || !p || !GetNumber(L, 2, nMask)) {
        ReportError(L, szName, "");
        return false;
    }
    return true;
}

// Defines a complete script function whose body runs only after SetterArgs has accepted exactly an
// object and a number. The body can use p and nMask, and the function returns nothing to the
// script.
#define KESH_FLAG_SETTER(fn, name, body)                                                             \
    int fn(lua_State* L)                                                                             \
    {                                                                                                \
        GameObject* p;                                                                               \
        int64_t nMask;                                                                               \
        if (SetterArgs(L, name, p, nMask)) {                                                         \
            body;                                                                                    \
        }                                                                                            \
        return 0;                                                                                    \
    }

KESH_FLAG_SETTER(l_SetFlags, "Kesh::l_SetFlags", p->SetGameFlags(uint64_t(nMask)))
KESH_FLAG_SETTER(l_SetHierarchyFlags, "Kesh::l_SetHierarchyFlags", p->SetHierarchyGameFlags(uint64_t(nMask)))
KESH_FLAG_SETTER(l_ClearFlags, "Kesh::l_ClearFlags", p->ClearGameFlags(uint64_t(nMask)))
KESH_FLAG_SETTER(l_ClearHierarchyFlags, "Kesh::l_ClearHierarchyFlags", p->ClearHierarchyGameFlags(uint64_t(nMask)))
KESH_FLAG_SETTER(l_SetEnumFlags, "Kesh::l_SetEnumFlags", p->SetEnumFlags(uint32_t(nMask)))
KESH_FLAG_SETTER(l_SetHierarchyEnumFlags, "Kesh::l_SetHierarchyEnumFlags", p->SetHierarchyEnumFlags(uint32_t(nMask)))
KESH_FLAG_SETTER(l_ClearEnumFlags, "Kesh::l_ClearEnumFlags",
                 if (uint32_t(nMask) & efAlive) ReportError(L, "Kesh::l_ClearEnumFlags", "!(flags & efAlive)");
                 else p->ClearEnumFlags(uint32_t(nMask)))
// The hierarchy form refuses the alive bit as the single one does: an object that lost it
// this way would stay in the map but could never be removed.
KESH_FLAG_SETTER(l_ClearHierarchyEnumFlags, "Kesh::l_ClearHierarchyEnumFlags",
                 if (uint32_t(nMask) & efAlive) ReportError(L, "Kesh::l_ClearHierarchyEnumFlags", "!(flags & efAlive)");
                 else p->ClearHierarchyEnumFlags(uint32_t(nMask)))
#undef KESH_FLAG_SETTER

int l_Clone(lua_State* L)
{
    int n = lua_gettop(L);
    GameObject* p = nullptr;
    StrID idClass;
    bool bOk = (n == 1 || n == 2) && !LuaGetGameObject(L, 1, p) && p;
    // The type test comes before LuaGetStrID and admits just strings and userdata of the
    // g_nPStrMetaRef type, so a number is refused as a class name. With one argument idClass stays
    // empty when it reaches Clone.
    if (bOk && n == 2)
        bOk = (lua_type(L, 2) == LUA_TSTRING || LuaTestUserData(L, 2, g_nPStrMetaRef)) && !LuaGetStrID(L, 2, idClass);
    if (!bOk) {
        ReportError(L, "Kesh::l_Clone", "");
        lua_pushinteger(L, 0);
        return 1;
    }
    PushGameObject(L, p->Clone(idClass));
    return 1;
}

int l_ChangeEntity(lua_State* L)
{
    GameObject* p = nullptr;
    StrID idName;
    if (lua_gettop(L) != 2 || LuaGetGameObject(L, 1, p) || !p || LuaGetStrID(L, 2, idName)) {
        ReportError(L, "Kesh::l_ChangeEntity", "");
        return 0;
    }
    // An empty name leaves the entity null, which takes it off the object, while a name that is
    // not found gives the error entity. When the result equals the current entity, nothing is
    // written.
    Entity* pEntity = nullptr;
    if (!idName.IsEmpty()) {
        pEntity = GetEntityLink()->FindEntity(idName);
        if (!pEntity)
            pEntity = GetEntityLink()->GetErrorEntity();
    }
    if (pEntity == p->m_pEntity)
        return 0;
    // Stored with a normal set, which can run script code through the metatable. That code may
    // remove or move the object, so argument 1 is read again and compared with p before p is used.
    lua_pushstring(L, "entity");
    lua_pushvalue(L, 2);
    lua_settable(L, 1);
    if (RawPointer(L, 1) != p || !p->IsAlive())
        return 0;
    p->ChangeEntity(pEntity);
    if (!pEntity)
        return 0;
    // The state carries over when the new entity has it; a state that does not loop needs the
    // channel record.
    IEntityLink* pLink = GetEntityLink();
    int32_t nState = p->m_nState;
    if (!pLink->HasState(pEntity, nState))
        nState = pLink->GetFirstValidState(pEntity, pLink->GetIdleState());
    // The object can move here, so p takes the returned pointer before SetState. Argument 1 is its
    // script table, which is re-pointed along with it.
    if (!pLink->IsStateLooping(pEntity, nState))
        p = EnsureObjectComponents(p, cfComponentEx, L, 1);
    p->SetState(nState, 0, 1000);
    return 0;
}

int l_HasEntity(lua_State* L)
{
    GameObject* p = nullptr;
    if (lua_gettop(L) != 1 || !GetObjectArg(L, "Kesh::l_HasEntity", p)) {
        lua_pushboolean(L, 0);
        return 1;
    }
    lua_pushboolean(L, p->m_pEntity != nullptr);
    return 1;
}

int l_DetachFromMap(lua_State* L)
{
    GameObject* p = nullptr;
    if (lua_gettop(L) != 1 || !GetObjectArg(L, "Kesh::l_DetachFromMap", p))
        return 0;
    p->DetachFromMap();
    return 0;
}

// Registered without a namespace name. The names beginning with two underscores are the raw forms:
// __PlaceObject, for one, returns a bare value where object functions return tables. The null row
// ends the list.
const luaL_Reg s_GlobalFuncs[] = {
    {"__PlaceObject", l_PlaceObject},
    {"__DestroyObject", l_DestroyObject},
    {"IsValid", l_IsValid},
    {"IsOutsider", l_IsOutsider},
    {"AnyValid", l_AnyValid},
    {"AllValid", l_AllValid},
    {"FindNearestObject", l_FindNearestObject},
    {"GetClassEnumFlags", l_GetClassEnumFlags},
    {"GetClassGameFlags", l_GetClassGameFlags},
    {"GetClassClassFlags", l_GetClassClassFlags},
    {nullptr, nullptr},
};

// The methods of g_CObjectFuncs, which take the object's table as argument 1. The script names of
// the game flag setters differ from their C++ names: SetGameFlags runs l_SetFlags.
const luaL_Reg s_ObjectFuncs[] = {
    {"Clone", l_Clone},
    {"GetGameFlags", l_GetGameFlags},
    {"SetGameFlags", l_SetFlags},
    {"SetHierarchyGameFlags", l_SetHierarchyFlags},
    {"ClearGameFlags", l_ClearFlags},
    {"ClearHierarchyGameFlags", l_ClearHierarchyFlags},
    {"GetEnumFlags", l_GetEnumFlags},
    {"SetEnumFlags", l_SetEnumFlags},
    {"SetHierarchyEnumFlags", l_SetHierarchyEnumFlags},
    {"ClearEnumFlags", l_ClearEnumFlags},
    {"ClearHierarchyEnumFlags", l_ClearHierarchyEnumFlags},
    {"GetClassFlags", l_GetClassFlags},
    {"HasEntity", l_HasEntity},
    {"DetachFromMap", l_DetachFromMap},
    {"ChangeEntity", l_ChangeEntity},
    {nullptr, nullptr},
};

// Bit masks, some of them combined. AllPass is 4096 + 2048 + 256 + 16 + 8 + 1 = 6425, that is
// Road, Sail, TerrainHole, Height, BlockPass and Collision; AllPassAndWalk adds Walk, 4, for 6429.
// All is -1, which has every bit set.
const LuaIntConstant s_EntitySurfaces[] = {
    {"Collision", 1},      {"Occluder", 2},         {"Walk", 4},        {"BlockPass", 8},        {"Height", 16},
    {"HexShape", 32},      {"Build", 64},           {"Selection", 128}, {"TerrainHole", 256},    {"Terrain", 512},
    {"Sail", 2048},        {"Road", 4096},          {"Flat", 8192},     {"ClearRoad", 16384},    {"ScafHeight", 262144},
    {"AllPass", 6425},     {"AllPassAndWalk", 6429}, {"All", -1},       {nullptr, 0},
};

// Makes a row from an identifier, so the script name and the C++ constant cannot drift apart;
// renaming the constant also renames it for scripts.
#define C(name) {#name, static_cast<int64_t>(name)}
const LuaIntConstant s_Constants[] = {
    C(gofEditorSelection), C(gofEditorCursorObj), C(gofPermanent), C(gofAlwaysRenderable),
    C(gofNightLightsEnabled), C(gofRealTimeAnim), C(gofBoneTransform), C(gofSyncState), C(gofOnGround),
    C(gofTerrainDistortedMesh), C(gofOnSurface), C(gofDissolve), C(gofZClip), C(gofUnderConstruction),
    C(gofFrameAnimatedTexture), C(gofAnimated), C(gofLookatTarget), C(gofLockedOrientation), C(gofWhiteColored),
    C(gofDeposition), C(gofDirtyVisuals), C(gofSpecialOrientMode), C(gofGameSpecificFlag0),
    C(gofGameSpecificFlag1), C(gofMarkOnly), C(gofNoDepthTest), C(gofTransparentDecal), C(gofPartOfChain),
    C(gofBakedTerrainDecalOutside), C(gofUIAttach), C(gofGameSpecificFlag3), C(gofMarkVolume),
    C(efVisibleAfterFCR), C(efAudible), C(efVisible), C(efCameraRepulse), C(efCameraMakeTransparent),
    C(efVisibleOnMinimap), C(efResting), C(efBuilding), C(efUnit), C(efPathExecObstacle), C(efDestlock),
    C(efParticles), C(efMarker), C(efWalkable), C(efHasBillboard), C(efShadow), C(efSelectable), C(efBlockPass),
    C(efCollision), C(efRoad), C(efProcessBySlidePassabilityChecks), C(efSunShadow), C(efRoot),
    C(efBakedTerrainDecal), C(efBakedTerrainDecalLarge),
    C(cfComponentAttach), C(cfComponentCustomData), C(cfComponentRoad), C(cfComponentPath), C(cfComponentSound),
    C(cfComponentEx), C(cfLuaObject), C(cfBakeInGrass), C(cfHasBillboard), C(cfNoHeightSurfs), C(cfParticles),
    C(cfTrail), C(cfCodeRenderable), C(cfLight), C(cfFadeWithParent), C(cfEditorSnappable), C(cfSyncObject),
    C(cfCrossroad), C(cfTerrainNormalOnPlace), C(cfNoOrientation), C(cfDecal), C(cfConstructible), C(cfAudible),
    C(cfGrassBender), C(cfCursorTransparent), C(cfEditorCallback), C(cfTerrainObject), C(cfDetailedDecal),
    {"eReverse", 1}, {"eDontCrossfade", 2}, {"eIgnoreMask", 4}, {"eIgnoreSyncState", 8}, {"eKeepPhase", 16},
    {"eKeepSpeed", 32}, {"eKeepWeight", 64}, {"eDontCrossfadeNext", 256}, {"eOnGround", 512},
    {"eTiltByGround", 1024},
    {"UseDistanceFading", 1}, {"CustomDataCount", 12}, {"DustMaterialExterior", 0}, {"DustMaterialInterior", 1},
    {nullptr, 0},
};
#undef C
// The count includes the terminating null row. Adding or removing a constant stops the build until
// this number is changed too.
static_assert(sizeof(s_Constants) / sizeof(s_Constants[0]) == 100);

} // namespace

namespace {

// A value that names no engine object is returned unchanged, so other light userdata passes
// through the mapping as it is.
const void* AddressOfValue(const void* pValue)
{
    const void* p = ObjectPool::ObjectOfScriptValue(pValue);
    return p ? p : pValue;
}

void* ValueOfAddress(const void* pAddress)
{
    return ObjectPool::ScriptValueOf(pAddress);
}

} // namespace

void RegisterObjectLuaFunctions(lua_State* L)
{
    // Save games know objects by address; scripts hold their values.
    static const LightValueMapping s_Mapping{&AddressOfValue, &ValueOfAddress};
    // The mapping is static, so the pointer handed over stays valid after this function returns.
    SetLightValueMapping(&s_Mapping);
    int nTop = lua_gettop(L);
    LuaRegisterFunctions(L, nullptr, s_GlobalFuncs);
    LuaRegisterFunctions(L, "g_CObjectFuncs", s_ObjectFuncs);
    LuaGetNamespace(L, "g_CollectionFuncs");
    lua_settop(L, nTop);
    RegisterObjectPositionFunctions(L);
    RegisterObjectMotionFunctions(L);
    RegisterObjectOrientationFunctions(L);
    RegisterObjectQueryFunctions(L);
    RegisterObjectAttachFunctions(L);
    RegisterObjectSpotFunctions(L);
    RegisterObjectAnimFunctions(L);
    RegisterObjectVisualFunctions(L);
    RegisterObjectBoundsFunctions(L);
    RegisterObjectEffectFunctions(L);
    RegisterCollectionFunctions(L);
    RegisterConeWalkFunction(L);
    RegisterObjectDumpFunctions(L);
    RegisterObjectLookatFunctions(L);
    RegisterObjectParticleSoundFunctions(L);
    lua_settop(L, nTop);
    LuaSetIntConstants(L, "EntitySurfaces", s_EntitySurfaces);
    LuaSetIntConstants(L, "const", s_Constants);
    lua_settop(L, nTop);
}

void RegisterPboConstants(lua_State* L)
{
    static const LuaIntConstant s_Pbo[] = {{"Normal", 0}, {"PingPong", 1}, {nullptr, 0}};
    // The top is taken and restored around the registration, so the caller's stack is unchanged
    // whatever LuaSetIntConstants leaves on it.
    int nTop = lua_gettop(L);
    LuaSetIntConstants(L, "pbo", s_Pbo);
    lua_settop(L, nTop);
}

} // namespace Kesh
