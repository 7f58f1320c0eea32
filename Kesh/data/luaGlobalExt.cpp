// The engine's global script functions. assert and error report and let the script go on;
// loadfile and dofile read through the engine's file systems.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "Tamb/base/crDebug.h"
#include "Tamb/base/tbString.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/math/mathPoint.h"
#include "data/luaLibs.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "lua/lvLex.h"
#include "script/luaError.h"
#include "script/luaHelpers.h"
#include "script/luaPStr.h"
#include "script/luaRegister.h"

namespace Kesh {

namespace {

constexpr size_t nLoadPiece = 32768;

// A value with no integer form, such as 1.5 or a table, counts as 0.
int64_t IntegerOrZero(lua_State* L, int nIndex)
{
    int bOk = 0;
    const int64_t v = lua_tointegerx(L, nIndex, &bOk);
    return bOk ? v : 0;
}

// Only real numbers count, not numeric strings. The value is cut to its low 32 bits and read as
// signed, so 2^32 + 5 gives 5 and 2^31 gives -2^31.
int IntArg(lua_State* L, int nIndex)
{
    return lua_type(L, nIndex) == LUA_TNUMBER ? int(int32_t(uint32_t(uint64_t(IntegerOrZero(L, nIndex))))) : 0;
}

// A report's stack level: a base plus a script's level argument, which may be any int (the
// largest levels name no frame, like any level past the stack).
int ReportLevel(int nBase, lua_State* L, int nIndex)
{
    // Added in 64 bits before the clamp: base 1 plus level 2147483647 would overflow an int.
    return int(std::min<int64_t>(int64_t(nBase) + IntArg(L, nIndex), INT32_MAX));
}

int l_assert(lua_State* L)
{
    if (!lua_toboolean(L, 1))
    {
        const char* szMessage = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : "Assert failed";
        LuaReportMessage(L, szMessage, ReportLevel(1, L, 3));
    }
    // Gives back exactly the first argument, or nil when the call had none, so an expression
    // around assert still gets its value after a failed check.
    lua_settop(L, 1);
    return 1;
}

int l_dbg(lua_State*)
{
    return 0;
}

// Takes an optional thread, an optional message and an optional level, each shifting the next only
// when present: error(2) keeps the default message and reports at level 1 + 2 = 3. Control returns
// to the script afterwards.
int l_error(lua_State* L)
{
    lua_State* T = L;
    int nArg = 1;
    int nLevel = 1;
    if (lua_type(L, 1) == LUA_TTHREAD)
    {
        T = lua_tothread(L, 1);
        nArg = 2;
        // In L, level 0 is this C function, hence the base of 1. A thread passed in is examined
        // from its own innermost frame.
        nLevel = 0;
    }
    const char* szMessage = "unknown lua error";
    if (lua_type(L, nArg) == LUA_TSTRING)
        szMessage = lua_tostring(L, nArg++);
    if (lua_type(L, nArg) == LUA_TNUMBER)
        nLevel = ReportLevel(nLevel, L, nArg);
    // The message lives in L's stack, which stays put while T is walked.
    const std::string sMessage(szMessage);
    LuaReportMessage(T, sMessage.c_str(), nLevel);
    return 0;
}

// A string or number argument as text (numbers converted in place), else null.
const char* OptText(lua_State* L, int nIndex)
{
    const int t = lua_type(L, nIndex);
    return t == LUA_TSTRING || t == LUA_TNUMBER ? lua_tostring(L, nIndex) : nullptr;
}

int l_syntax_error(lua_State* L)
{
    const char* szMessage = lua_isnoneornil(L, 1) ? "unknown lua syntax error" : luaL_checkstring(L, 1);
    const char* szFile = OptText(L, 2);
    const int nLine = IntArg(L, 3);
    const char* szText = OptText(L, 4);
    LuaReportSyntaxError(L, szMessage, szFile, nLine, szText);
    return 0;
}

// What ReadPiece carries from one call to the next. The block pointer is borrowed, so its owner
// has to outlive the lua_load call.
struct LoadState
{
    Tamb::IBlock* pBlock;
    uint32_t uPos = 0;
    bool bFirst = true;
    bool bFailed = false;
    char buf[nLoadPiece];
};

// The lua_load reader: hands out the file in pieces of up to nLoadPiece bytes. The loader uses a
// piece only until it asks for the next, so one buffer is enough.
const char* ReadPiece(lua_State*, void* pData, size_t* pSize)
{
    LoadState& s = *static_cast<LoadState*>(pData);
    *pSize = 0;
    if (s.bFailed)
        return nullptr;
    const uint64_t nSize = s.pBlock->GetSize();
    if (s.uPos >= nSize)
        return nullptr;
    const uint64_t nRead = std::min<uint64_t>(nSize - s.uPos, nLoadPiece);
    // A null piece means end of input to lua_load, which could then compile a truncated chunk
    // without complaint. The flag lets LuaLoadFile tell the two apart.
    if (s.pBlock->Read(s.uPos, s.buf, nRead))
    {
        s.bFailed = true;
        return nullptr;
    }
    s.uPos += uint32_t(nRead);
    const char* p = s.buf;
    size_t n = size_t(nRead);
    if (s.bFirst)
    {
        s.bFirst = false;
        // A UTF-8 byte-order mark is dropped from the first piece only, since the script lexer
        // would take it for stray characters.
        if (n >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0)
        {
            p += 3;
            n -= 3;
        }
    }
    *pSize = n;
    // An empty piece would end the input early: a file of only a byte-order mark has no more.
    return n ? p : nullptr;
}

int l_loadfile(lua_State* L)
{
    if (lua_isnoneornil(L, 1))
    {
        lua_pushnil(L);
        lua_pushstring(L, "cannot read a file without a name");
        return 2;
    }
    const std::string sName = luaL_checkstring(L, 1);
    if (!lua_isnoneornil(L, 2))
        luaL_checkstring(L, 2);
    // Counted before the chunk is pushed. An explicit nil as third argument counts as an
    // environment too.
    const bool bEnv = lua_gettop(L) >= 3;
    if (!LuaLoadFile(L, sName.c_str()))
    {
        // The loader left its message on top; nil goes beneath it, giving the usual pair of nil
        // and message.
        lua_pushnil(L);
        lua_insert(L, -2);
        return 2;
    }
    if (bEnv)
    {
        lua_pushvalue(L, 3);
        // The first upvalue of a loaded main chunk is its _ENV. When there is no such upvalue,
        // lua_setupvalue leaves the value on the stack, and it has to be popped so that the chunk
        // is on top again.
        if (!lua_setupvalue(L, -2, 1))
            lua_pop(L, 1);
    }
    return 1;
}

int l_dofile(lua_State* L)
{
    std::string sName;
    if (lua_gettop(L) == 1 && lua_type(L, 1) == LUA_TSTRING)
        sName = lua_tostring(L, 1);
    else if (const LuaPStr* p = lua_gettop(L) == 1 ? lua_topstr(L, 1) : nullptr)
        sName.assign(p->m_pData ? p->m_pData : "", size_t(p->m_nLength));
    else
    {
        LuaReportError(L, "Kesh::LuaDoFile", "", 1);
        lua_pushnil(L);
        return 1;
    }
    // The message is already on top of the stack, where lua_error takes it from. Unlike loadfile,
    // a failed load raises an error here.
    if (!LuaLoadFile(L, sName.c_str()))
        return lua_error(L);
    // The height below the chunk. The call replaces the chunk with its results, so whatever lies
    // above this height afterwards is the return count.
    const int nBase = lua_gettop(L) - 1;
    lua_call(L, 0, LUA_MULTRET);
    return lua_gettop(L) - nBase;
}

// Returns the rest of the text, or nothing when the prefix does not match. The comparison is by
// bytes, embedded NULs included; an empty prefix returns the whole text and an equal one "".
int l_remove_prefix(lua_State* L)
{
    for (int i = 1; i <= 2; ++i)
    {
        const int t = lua_type(L, i);
        if (t != LUA_TSTRING && t != LUA_TNUMBER)
            return 0;
    }
    size_t ns = 0, np = 0;
    const char* s = lua_tolstring(L, 1, &ns);
    const char* p = lua_tolstring(L, 2, &np);
    if (ns < np || std::memcmp(s, p, np) != 0)
        return 0;
    lua_pushlstring(L, s + np, ns - np);
    return 1;
}

int LastNonNil(lua_State* L)
{
    int n = lua_gettop(L);
    while (n > 0 && lua_isnil(L, n))
        --n;
    return n;
}

int l_count_params(lua_State* L)
{
    lua_pushinteger(L, LastNonNil(L));
    return 1;
}

// Trailing nils are dropped, and "n" is stored only when a nil lies between values: (1, nil, 3,
// nil) becomes {1, nil, 3, n = 3}, while (1, 2) becomes {1, 2}. The field keeps the count for
// unpack_params, because the length of a table with holes is not defined.
int l_pack_params(lua_State* L)
{
    const int n = LastNonNil(L);
    if (n == 0)
        return 0;
    bool bHoles = false;
    for (int i = 1; i < n; ++i)
        bHoles = bHoles || lua_isnil(L, i);
    lua_createtable(L, n, bHoles ? 1 : 0);
    const int nTable = lua_gettop(L);
    if (bHoles)
    {
        lua_pushinteger(L, n);
        lua_setfield(L, nTable, "n");
    }
    for (int i = 1; i <= n; ++i)
    {
        lua_pushvalue(L, i);
        lua_rawseti(L, nTable, i);
    }
    return 1;
}

int ReportUnpack(lua_State* L, const char* szCondition)
{
    LuaReportError(L, "Kesh::l_unpack", szCondition, 1);
    lua_pushboolean(L, 0);
    return 1;
}

// The reverse of pack_params, with optional first and last positions. The count comes from a
// numeric "n" field, else from the raw length; a count of 0 returns nothing even when a range is
// given.
int l_unpack_params(lua_State* L)
{
    if (lua_type(L, 1) != LUA_TTABLE)
        return 0;
    // Taken before anything is pushed, as the temporaries would otherwise pass for arguments.
    const int nArgs = lua_gettop(L);
    int64_t n = 0;
    lua_pushstring(L, "n");
    const int tN = lua_rawget(L, 1);
    bool bCount = false;
    if (tN == LUA_TNUMBER)
    {
        n = IntegerOrZero(L, -1);
        bCount = true;
    }
    else if (tN == LUA_TSTRING && lua_stringtonumber(L, lua_tostring(L, -1)) != 0)
    {
        // lua_stringtonumber pushed the number above the string, so this branch pops one value
        // more than the numeric one.
        n = IntegerOrZero(L, -1);
        lua_pop(L, 1);
        bCount = true;
    }
    lua_pop(L, 1);
    if (!bCount)
        n = int64_t(lua_rawlen(L, 1));
    if (n == 0)
        return 0;
    int64_t nFrom = 1, nTo = n;
    if (nArgs >= 2)
    {
        if (lua_type(L, 2) != LUA_TNUMBER)
            return ReportUnpack(L, "");
        nFrom = int32_t(uint32_t(uint64_t(IntegerOrZero(L, 2))));
    }
    if (nArgs >= 3)
    {
        if (lua_type(L, 3) != LUA_TNUMBER)
            return ReportUnpack(L, "");
        nTo = int32_t(uint32_t(uint64_t(IntegerOrZero(L, 3))));
    }
    if (nFrom > nTo)
        return 0;
    // In 64 bits, since the bounds may span the whole int range: -2^31 to 2^31 - 1 is 2^32 values.
    // The test below must pass before the cast to int and the pushes.
    const int64_t nCount = nTo - nFrom + 1;
    if (nCount >= INT32_MAX - lua_gettop(L) || !lua_checkstack(L, int(nCount)))
        return ReportUnpack(L, "lua_checkstack(L, lua_gettop(L) + to-from+1)");
    for (int64_t i = nFrom; i <= nTo; ++i)
        lua_rawgeti(L, 1, i);
    return int(nCount);
}

int l_lessthan(lua_State* L)
{
    lua_pushboolean(L, LuaValueLess(L, 1, 2));
    return 1;
}

int l_hex_dump(lua_State* L)
{
    const int t = lua_type(L, 1);
    if (t != LUA_TSTRING && t != LUA_TNUMBER)
    {
        lua_pushstring(L, "");
        return 1;
    }
    size_t n = 0;
    const char* s = lua_tolstring(L, 1, &n);
    const char* szDump = Tamb::HexDump(s, n);
    // The dump keeps bytes from 0x80 up and is 4 * n characters long, NULs of the text
    // included.
    const size_t nShown = n < 255 ? n : 255;
    // Four characters for each shown byte, at most 255 bytes: 3 bytes give 12 characters, 1000
    // bytes give 1020.
    lua_pushlstring(L, szDump, 4 * nShown);
    return 1;
}

} // namespace

bool LuaValueLess(lua_State* L, int a, int b)
{
    const int ta = lua_type(L, a);
    const int tb = lua_type(L, b);
    // The type numbers already run in the engine's order: none, nil, boolean, light userdata,
    // number, string, table, function, userdata, thread.
    if (ta != tb)
        return ta < tb;
    switch (ta)
    {
    case LUA_TBOOLEAN: return !lua_toboolean(L, a) && lua_toboolean(L, b);
    case LUA_TNUMBER: return IntegerOrZero(L, a) < IntegerOrZero(L, b);
    // Both operands are strings here, so lua_compare runs no metamethod.
    case LUA_TSTRING: return lua_compare(L, a, b, LUA_OPLT) != 0;
    case LUA_TUSERDATA:
    {
        // Two points compare by their coordinates; any other pair of userdata falls through to
        // their addresses, an order that holds only within one run.
        const auto* pa = static_cast<Tamb::Point*>(LuaTestUserData(L, a, g_nPointMetaRef));
        const auto* pb = pa ? static_cast<Tamb::Point*>(LuaTestUserData(L, b, g_nPointMetaRef)) : nullptr;
        if (pa && pb)
            return PointLess(*pa, *pb);
        return uintptr_t(lua_touserdata(L, a)) < uintptr_t(lua_touserdata(L, b));
    }
    case LUA_TLIGHTUSERDATA: return uintptr_t(lua_touserdata(L, a)) < uintptr_t(lua_touserdata(L, b));
    case LUA_TTABLE:
    case LUA_TFUNCTION:
    case LUA_TTHREAD: return uintptr_t(lua_topointer(L, a)) < uintptr_t(lua_topointer(L, b));
    default: return false;
    }
}

bool LuaLoadFile(lua_State* L, const char* szName)
{
    // The "@" tells Lua that the chunk name is a file name, so messages show it as such.
    const std::string sChunk = std::string("@") + szName;
    Tamb::BlockPtr pFile;
    if (const char* szErr = FS::Open(pFile, szName, FS::OpenRead | FS::OpenShareRead))
    {
        lua_pushfstring(L, "cannot read %s: %s", szName, szErr);
        return false;
    }
    // On the heap, because the state holds the 32 KB read buffer. pFile keeps the block alive
    // until the load is over.
    auto pState = std::make_unique<LoadState>();
    pState->pBlock = pFile.Get();
    const int nStatus = lua_load(L, &ReadPiece, pState.get(), sChunk.c_str(), nullptr);
    // Checked before the status, which may be LUA_OK for a file that was cut short. lua_load
    // pushed one value either way, so a single pop clears it.
    if (pState->bFailed)
    {
        lua_pop(L, 1); // the chunk or the loader's message
        lua_pushfstring(L, "cannot read %s: %s", szName, "fff");
        return false;
    }
    return nStatus == LUA_OK;
}

void RegisterGlobalExt(lua_State* L)
{
    const int nTop = lua_gettop(L);
    static const luaL_Reg s_Functions[] = {
        {"assert", &l_assert},
        {"dbg", &l_dbg},
        {"error", &l_error},
        {"syntax_error", &l_syntax_error},
        {"loadfile", &l_loadfile},
        {"dofile", &l_dofile},
        {"remove_prefix", &l_remove_prefix},
        {"pack_params", &l_pack_params},
        {"unpack_params", &l_unpack_params},
        {"count_params", &l_count_params},
        {"lessthan", &l_lessthan},
        {"set_loadfile_params", &l_set_loadfile_params},
        {"hex_dump", &l_hex_dump},
        {nullptr, nullptr},
    };
    LuaRegisterFunctions(L, nullptr, s_Functions);
    RegisterUtf8Lib(L);
    lua_settop(L, nTop);
}

} // namespace Kesh
