// Script values, class records and class chains of the utility table: deep comparison, text
// order, light userdata, object memory, class flags, call stacks, kind-of and property access,
// and the crash-report entries (gossip, build number, requested crash, administrator test).
#include "Kesh/api/apiUtility.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>

#include "Kesh/api/apiRule.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaClasses.h"
#include "Kesh/script/luaError.h"
#include "Kesh/script/luaRegister.h"
#include "Tamb/base/crCrash.h"
#include "Tamb/fs/fsUtil.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace Kesh {

namespace {

// ---- compare -------------------------------------------------------------------------------

// Nested tables deeper than this compare unequal, as when the stack has no room left: two
// distinct cyclic tables would otherwise recurse until the native stack ends.
constexpr int nMaxCompareNesting = 200;

bool DeepEqual(lua_State* L, int x, int y, int64_t d, int nNesting)
{
    if (lua_compare(L, x, y, LUA_OPEQ))
        return true;
    if (!lua_istable(L, x) || !lua_istable(L, y))
        return false;
    if (d == 0)
        return true;
    if (nNesting >= nMaxCompareNesting || !lua_checkstack(L, 4))
        return false;
    x = lua_absindex(L, x);
    y = lua_absindex(L, y);
    const bool bMetaX = lua_getmetatable(L, x) != 0;
    const bool bMetaY = lua_getmetatable(L, y) != 0;
    bool bSame = bMetaX == bMetaY;
    if (bSame && bMetaX)
        bSame = lua_rawequal(L, -1, -2) != 0;
    lua_pop(L, int(bMetaX) + int(bMetaY));
    if (!bSame)
        return false;
    // Every key of x has a value in y.
    lua_pushnil(L);
    while (lua_next(L, x))
    {
        lua_pop(L, 1);
        lua_pushvalue(L, -1);
        const bool bHas = lua_rawget(L, y) != LUA_TNIL;
        lua_pop(L, 1);
        if (!bHas)
        {
            lua_pop(L, 1);
            return false;
        }
    }
    // Every key of y has an equal value in x.
    lua_pushnil(L);
    while (lua_next(L, y))
    {
        lua_pushvalue(L, -2);
        if (lua_rawget(L, x) == LUA_TNIL || !DeepEqual(L, -2, -1, d - 1, nNesting + 1))
        {
            lua_pop(L, 3);
            return false;
        }
        lua_pop(L, 2);
    }
    return true;
}

int l_compare(lua_State* L)
{
    lua_settop(L, 3);
    bool bOk = false;
    const int64_t nDepth = lua_type(L, 3) == LUA_TNUMBER ? LuaValueToInt(L, 3, &bOk) : 0;
    lua_pushboolean(L, DeepEqual(L, 1, 2, (bOk ? nDepth : 0) - 1, 0));
    return 1;
}

int l_CmpLower(lua_State* L)
{
    const char* a = nullptr;
    const char* b = nullptr;
    if (LuaGetString(L, 1, a) || LuaGetString(L, 2, b))
    {
        LuaReportError(L, "Kesh::l_CmpLower", "pchStr1 && pchStr2", 1);
        lua_pushboolean(L, 0);
        return 1;
    }
    auto Lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : int(c); };
    while (*a && Lower(static_cast<unsigned char>(*a)) == Lower(static_cast<unsigned char>(*b)))
        ++a, ++b;
    lua_pushboolean(L, Lower(static_cast<unsigned char>(*a)) < Lower(static_cast<unsigned char>(*b)));
    return 1;
}

int l_TableStrlen(lua_State* L)
{
    lua_Integer nSum = 0;
    if (lua_istable(L, 1))
    {
        const lua_Integer n = lua_Integer(lua_rawlen(L, 1));
        for (lua_Integer i = 1; i <= n; ++i)
        {
            const int t = lua_rawgeti(L, 1, i);
            if (t == LUA_TSTRING || t == LUA_TNUMBER)
            {
                size_t nLen = 0;
                lua_tolstring(L, -1, &nLen);  // the copy on the stack converts, not the table's value
                nSum += lua_Integer(nLen);
            }
            lua_pop(L, 1);
        }
    }
    lua_pushinteger(L, nSum);
    return 1;
}

// ---- light userdata and object memory ------------------------------------------------------

int l_LightUserDataSetMetatable(lua_State* L)
{
    const int t = lua_type(L, 1);
    if (t != LUA_TTABLE && t != LUA_TNIL)
        return 0;
    lua_pushlightuserdata(L, nullptr);
    lua_pushvalue(L, 1);
    lua_setmetatable(L, -2);
    lua_pop(L, 1);
    return 0;
}

int l_LightUserDataValue(lua_State* L)
{
    if (lua_type(L, 1) != LUA_TLIGHTUSERDATA)
        return 0;
    lua_pushinteger(L, lua_Integer(reinterpret_cast<intptr_t>(lua_touserdata(L, 1))));
    return 1;
}

int l_LightUserData(lua_State* L)
{
    if (lua_type(L, 1) != LUA_TNUMBER)
        return 0;
    bool bOk = false;
    const int64_t n = LuaValueToInt(L, 1, &bOk);
    lua_pushlightuserdata(L, reinterpret_cast<void*>(intptr_t(bOk ? n : 0)));
    return 1;
}

// Copies bytes from an address that may name no memory: the kernel reads them for a pipe write
// and answers EFAULT for a bad address instead of faulting. The raw system call keeps the
// sanitizers' interceptors from checking the address first.
bool ReadUnchecked(const void* p, void* pOut, size_t n)
{
    static std::mutex s_Lock;
    static int s_aPipe[2] = {-1, -1};
    std::lock_guard<std::mutex> lock(s_Lock);
    if (s_aPipe[0] < 0 && pipe2(s_aPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        s_aPipe[0] = s_aPipe[1] = -1;
        return false;
    }
    if (syscall(SYS_write, s_aPipe[1], p, n) != long(n))
        return false;
    return read(s_aPipe[0], pOut, n) == ssize_t(n);
}

int l_GetObjPtr(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_GetObjPtr");
    if (!c.Check(lua_gettop(L) == 1, "lua_gettop(L) == 1"))
        return c.FailZero();
    int32_t nValue = 0;
    switch (lua_type(L, 1))
    {
    case LUA_TLIGHTUSERDATA:
        if (!ReadUnchecked(lua_touserdata(L, 1), &nValue, sizeof nValue))
            nValue = 0;
        break;
    case LUA_TUSERDATA:
        // A block smaller than four bytes gives what it holds.
        std::memcpy(&nValue, lua_touserdata(L, 1), std::min(sizeof nValue, size_t(lua_rawlen(L, 1))));
        break;
    case LUA_TTABLE:
    case LUA_TFUNCTION:
    case LUA_TTHREAD:
        std::memcpy(&nValue, lua_topointer(L, 1), sizeof nValue);
        break;
    default:
        break;
    }
    lua_pushinteger(L, nValue);
    return 1;
}

// ---- class records -------------------------------------------------------------------------

enum class EFlags
{
    Game,
    Class,
    Enum,
};

template <EFlags eKind>
const char* FlagsName(bool bSet)
{
    switch (eKind)
    {
    case EFlags::Game:
        return bSet ? "Kesh::l_SetGameFlagsForClass" : "Kesh::l_GetGameFlagsForClass";
    case EFlags::Class:
        return bSet ? "Kesh::l_SetClassFlagsForClass" : "Kesh::l_GetClassFlagsForClass";
    default:
        return bSet ? "Kesh::l_SetEnumFlagsForClass" : "Kesh::l_GetEnumFlagsForClass";
    }
}

template <EFlags eKind>
int l_GetFlags(lua_State* L)
{
    LuaApiCall c(L, FlagsName<eKind>(false));
    ClassInfo* pInfo = nullptr;
    if (!c.Exactly(1) || !c.Check(!LuaGetClassInfo(L, pInfo), ""))
        return c.FailZero();
    if (eKind == EFlags::Game)
        lua_pushinteger(L, pInfo->m_nGameFlags);
    else
        lua_pushinteger(L, uint32_t(eKind == EFlags::Class ? pInfo->m_nClassFlags : pInfo->m_nEnumFlags));
    return 1;
}

template <EFlags eKind>
int l_SetFlags(lua_State* L)
{
    LuaApiCall c(L, FlagsName<eKind>(true));
    ClassInfo* pInfo = nullptr;
    int64_t nFlags = 0;
    if (!c.Exactly(2) || !c.Check(!LuaGetClassInfo(L, pInfo), "") || !c.Int64(2, nFlags))
        return c.FailFalse();
    if (eKind == EFlags::Game)
        pInfo->m_nGameFlags = nFlags;
    else
        (eKind == EFlags::Class ? pInfo->m_nClassFlags : pInfo->m_nEnumFlags) = int32_t(uint32_t(uint64_t(nFlags)));
    lua_pushboolean(L, 1);
    return 1;
}

int l_GetStack(lua_State* L)
{
    lua_State* T = L;
    int a = 1;
    if (lua_type(L, 1) == LUA_TTHREAD)
    {
        T = lua_tothread(L, 1);
        a = 2;
    }
    bool bOk = false;
    const int64_t nLevel = lua_type(L, a) == LUA_TNUMBER ? LuaValueToInt(L, a, &bOk) : 0;
    const bool bFullPaths = lua_toboolean(L, a + 1) != 0;
    const char* szPrefix = luaL_optstring(L, a + 2, "");
    const int nFrom = !bOk || nLevel < 0 ? 0 : nLevel > 1000000 ? 1000000 : int(nLevel);
    const std::string s = LuaGetCallStack(T, nFrom, bFullPaths, szPrefix);
    lua_pushlstring(L, s.data(), s.size());
    return 1;
}

int l_LuaPrintParams(lua_State*)
{
    return 0;
}

// ---- class chains --------------------------------------------------------------------------

// A chain that loops back (a class whose metatable leads to itself) or runs longer than this
// ends there.
constexpr int nMaxChainLinks = 64;

// [-0, +n] Pushes the links of the class chain of the value at nIndex; returns their count.
int PushClassChain(lua_State* L, int nIndex)
{
    nIndex = lua_absindex(L, nIndex);
    int n = 0;
    if (!lua_getmetatable(L, nIndex))
        return 0;
    for (;;)
    {
        // The metatable is on top: its "__index" replaces it.
        lua_pushliteral(L, "__index");
        if (lua_rawget(L, -2) != LUA_TTABLE || n >= nMaxChainLinks || !lua_checkstack(L, 4))
        {
            lua_pop(L, 2);
            return n;
        }
        lua_replace(L, -2);
        bool bSeen = lua_rawequal(L, -1, nIndex) != 0;
        for (int i = 0; i < n && !bSeen; ++i)
            bSeen = lua_rawequal(L, -1, -2 - i) != 0;
        if (bSeen)
        {
            lua_pop(L, 1);
            return n;
        }
        ++n;
        if (!lua_getmetatable(L, -1))
            return n;
    }
}

// [-0, +1 or +0] Looks the key at nKey up raw in the table at nObject and then in the n links
// below the top (the chain pushed by PushClassChain, nLinks at nFirst); pushes the first value
// that is not nil and returns true.
bool ChainLookup(lua_State* L, int nObject, int nFirst, int nLinks, int nKey)
{
    lua_pushvalue(L, nKey);
    if (lua_rawget(L, nObject) != LUA_TNIL)
        return true;
    lua_pop(L, 1);
    for (int i = 0; i < nLinks; ++i)
    {
        lua_pushvalue(L, nKey);
        if (lua_rawget(L, nFirst + i) != LUA_TNIL)
            return true;
        lua_pop(L, 1);
    }
    return false;
}

// Closures: upvalue 1 the class field's name, upvalue 2 the ancestors field's name.
int l_IsKindOf(lua_State* L)
{
    if (lua_gettop(L) != 2 || !lua_istable(L, 1) || lua_type(L, 2) != LUA_TSTRING)
        return 0;
    lua_pushvalue(L, lua_upvalueindex(1));
    if (lua_gettable(L, 1) != LUA_TSTRING)
        return 0;
    if (lua_rawequal(L, -1, 2))
    {
        lua_pushboolean(L, 1);
        return 1;
    }
    lua_pushvalue(L, lua_upvalueindex(2));
    if (lua_gettable(L, 1) != LUA_TTABLE)
        return 0;
    lua_pushvalue(L, 2);
    lua_rawget(L, -2);
    return 1;
}

int l_FindFirstIsKindOf(lua_State* L)
{
    if (lua_gettop(L) != 2 || !lua_istable(L, 1) || lua_type(L, 2) != LUA_TSTRING)
        return 0;
    for (lua_Integer i = 1; i <= lua_Integer(lua_rawlen(L, 1)); ++i)
    {
        lua_settop(L, 2);
        if (lua_rawgeti(L, 1, i) != LUA_TTABLE)
            continue;
        lua_pushvalue(L, lua_upvalueindex(1));
        if (lua_gettable(L, 3) != LUA_TSTRING)
            continue;
        bool bMatch = lua_rawequal(L, -1, 2) != 0;
        if (!bMatch)
        {
            lua_pushvalue(L, lua_upvalueindex(2));
            if (lua_gettable(L, 3) == LUA_TTABLE)
            {
                lua_pushvalue(L, 2);
                lua_rawget(L, -2);
                bMatch = lua_toboolean(L, -1) != 0;
            }
        }
        if (bMatch)
        {
            lua_settop(L, 3);
            return 1;
        }
    }
    return 0;
}

int l_ObjectClass(lua_State* L)
{
    if (lua_gettop(L) != 1 || !lua_istable(L, 1))
        return 0;
    lua_pushvalue(L, lua_upvalueindex(1));
    return lua_gettable(L, 1) == LUA_TSTRING ? 1 : 0;
}

// Upvalue 1: the name of the object's setter method.
int l_SetObjPropertyList(lua_State* L)
{
    if (lua_gettop(L) != 2 || !lua_istable(L, 1) || !lua_istable(L, 2))
        return 0;
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_gettable(L, 1);
    for (lua_Integer i = 1; i <= lua_Integer(lua_rawlen(L, 2)); i += 2)
    {
        lua_pushvalue(L, 3);
        lua_pushvalue(L, 1);
        lua_rawgeti(L, 2, i);
        lua_rawgeti(L, 2, i + 1);
        lua_call(L, 3, 0);
    }
    return 0;
}

int l_SetArray(lua_State* L)
{
    if (lua_gettop(L) != 2 || !lua_istable(L, 1) || !lua_istable(L, 2))
        return 0;
    const lua_Integer n = lua_Integer(lua_rawlen(L, 2));
    for (lua_Integer i = 1; i <= n; ++i)
    {
        lua_rawgeti(L, 2, i);
        lua_rawseti(L, 1, i);
    }
    return 0;
}

int l_PropObjHasMember(lua_State* L)
{
    if (!lua_istable(L, 1) || !(lua_isstring(L, 2) || lua_isboolean(L, 2)))
    {
        LuaReportError(L, "Kesh::l_PropObjHasMember", "lua_istable(L, 1) && (lua_isstring(L, 2) || lua_isboolean(L, 2))",
                       1);
        lua_pushnil(L);
        return 1;
    }
    lua_settop(L, 2);
    const int n = PushClassChain(L, 1);
    if (!ChainLookup(L, 1, 3, n, 2))
        return 0;
    lua_pushboolean(L, 1);
    return 1;
}

// Upvalue 1: the table of setter names by property.
int l_PropObjSetProperty(lua_State* L)
{
    if (!lua_istable(L, 1) || !lua_isstring(L, 2))
    {
        LuaReportError(L, "Kesh::l_PropObjSetProperty", "lua_istable(L, 1) && lua_isstring(L, 2)", 1);
        lua_pushnil(L);
        return 1;
    }
    lua_settop(L, 3);
    lua_pushvalue(L, 2);
    lua_gettable(L, lua_upvalueindex(1));  // 4: the setter's name
    const int n = PushClassChain(L, 1);    // 5 .. 4 + n
    if (ChainLookup(L, 1, 5, n, 4))
    {
        lua_pushvalue(L, 1);
        lua_pushvalue(L, 3);
        lua_call(L, 2, 0);
        return 0;
    }
    if (ChainLookup(L, 1, 5, n, 2))
    {
        lua_pushvalue(L, 2);
        lua_pushvalue(L, 3);
        lua_rawset(L, 1);
    }
    return 0;
}

// Upvalue 1: the table of getter names by property.
int l_PropObjGetProperty(lua_State* L)
{
    if (!lua_istable(L, 1) || !lua_isstring(L, 2))
    {
        LuaReportError(L, "Kesh::l_PropObjGetProperty", "lua_istable(L, 1) && lua_isstring(L, 2)", 1);
        lua_pushnil(L);
        return 1;
    }
    lua_settop(L, 2);
    lua_pushvalue(L, 2);
    lua_gettable(L, lua_upvalueindex(1));  // 3: the getter's name
    const int n = PushClassChain(L, 1);    // 4 .. 3 + n
    if (ChainLookup(L, 1, 4, n, 3))
    {
        lua_pushvalue(L, 1);
        lua_call(L, 1, 1);
        return 1;
    }
    return ChainLookup(L, 1, 4, n, 2) ? 1 : 0;
}

int l_SplitPathClosure(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_SplitPath");
    const char* szPath = nullptr;
    if (!c.Exactly(1) || !c.Text(1, szPath))
        return c.Fail();
    return PushSplitPath(L, szPath);
}

// ---- crash reports -------------------------------------------------------------------------

int l_LogGossip(lua_State* L)
{
    size_t n = 0;
    const char* sz = lua_type(L, 1) == LUA_TNUMBER ? nullptr : LuaToStringOrPStr(L, 1, n);
    Debug::AddGossip(sz ? sz : "", sz ? n : 0);
    return 0;
}

int l_SetSteamCrashBuildNumber(lua_State* L)
{
    bool bOk = false;
    const int64_t n = lua_type(L, 1) == LUA_TNUMBER ? LuaValueToInt(L, 1, &bOk) : 0;
    Debug::SetSteamCrashBuildNumber(uint32_t(uint64_t(bOk ? n : 0)));
    return 0;
}

int l_Crash(lua_State*)
{
    Debug::Crash();
}

int l_IsUserAdmin(lua_State* L)
{
    lua_pushboolean(L, geteuid() == 0);
    return 1;
}

const luaL_Reg s_aValueFunctions[] = {
    {"compare", &l_compare},
    {"CmpLower", &l_CmpLower},
    {"TableStrlen", &l_TableStrlen},
    {"LightUserDataSetMetatable", &l_LightUserDataSetMetatable},
    {"LightUserDataValue", &l_LightUserDataValue},
    {"LightUserData", &l_LightUserData},
    {"GetObjPtr", &l_GetObjPtr},
    {"GetGameFlagsForClass", &l_GetFlags<EFlags::Game>},
    {"SetGameFlagsForClass", &l_SetFlags<EFlags::Game>},
    {"GetClassFlagsForClass", &l_GetFlags<EFlags::Class>},
    {"SetClassFlagsForClass", &l_SetFlags<EFlags::Class>},
    {"GetEnumFlagsForClass", &l_GetFlags<EFlags::Enum>},
    {"SetEnumFlagsForClass", &l_SetFlags<EFlags::Enum>},
    {"GetStack", &l_GetStack},
    {"LuaPrintParams", &l_LuaPrintParams},
    {"SetArray", &l_SetArray},
    {"PropObjHasMember", &l_PropObjHasMember},
    {"LogGossip", &l_LogGossip},
    {"SetSteamCrashBuildNumber", &l_SetSteamCrashBuildNumber},
    {"Crash", &l_Crash},
    {"IsUserAdmin", &l_IsUserAdmin},
    {nullptr, nullptr},
};

void SetClosure(lua_State* L, const char* szName, lua_CFunction f, std::initializer_list<const char*> upvalues)
{
    for (const char* sz : upvalues)
        lua_pushstring(L, sz);
    lua_pushcclosure(L, f, int(upvalues.size()));
    lua_setglobal(L, szName);
}

void SetTableClosure(lua_State* L, const char* szTable, const char* szName, lua_CFunction f)
{
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setglobal(L, szTable);
    lua_pushcclosure(L, f, 1);
    lua_setglobal(L, szName);
}

} // namespace

int PushSplitPath(lua_State* L, const char* szPath)
{
    std::string sFolder, sName, sExt;
    FS::SplitPath(szPath, sFolder, sName, sExt);
    lua_pushlstring(L, sFolder.data(), sFolder.size());
    lua_pushlstring(L, sName.data(), sName.size());
    lua_pushlstring(L, sExt.data(), sExt.size());
    return 3;
}

const luaL_Reg* GetUtilValueFunctions()
{
    return s_aValueFunctions;
}

void RegisterUtilityClosures(lua_State* L)
{
    SetClosure(L, "IsKindOf", &l_IsKindOf, {"class", "__ancestors"});
    SetClosure(L, "FindFirstIsKindOf", &l_FindFirstIsKindOf, {"class", "__ancestors"});
    SetClosure(L, "ObjectClass", &l_ObjectClass, {"class"});
    SetClosure(L, "SetObjPropertyList", &l_SetObjPropertyList, {"SetProperty"});
    SetTableClosure(L, "PropertySetMethod", "PropObjSetProperty", &l_PropObjSetProperty);
    SetTableClosure(L, "PropertyGetMethod", "PropObjGetProperty", &l_PropObjGetProperty);
    SetClosure(L, "SplitPath", &l_SplitPathClosure, {"SplitPath"});
}

} // namespace Kesh
