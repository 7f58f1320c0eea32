// The shared part of the fuzz targets that turn their input into protected calls of engine
// script functions: a fresh engine script state per input (a small pool, memory capped, an
// instruction budget), an in-memory file system tree, and a Lua prelude that decodes the input
// into values. The functions that would leave the sandbox (end the process, start others, wait,
// make files outside the file systems, change the process's locale for good) are refused or
// tamed; the harness's own calls go through references taken before any input runs.
//
// A target's harness chunk is the prelude followed by its own code; it runs once per input with
// the input as its argument and ends the input's work when it returns.
#pragma once

#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Kesh/app/appLuaState.h"
#include "Kesh/script/luaState.h"
#include "Tamb/base/crDebug.h"
#include "fuzzMemoryFS.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "lua/lvState.h"

namespace luafuzz {

// The prelude: byte(), done(), take(n) over the input; int(), float(), text(), name() and
// value(depth) build arguments; try(f, ...) calls protected and gives the first result.
inline constexpr const char szPrelude[] = R"lua(
local data = ...
local pos = 1
local pcall, type, select, tostring, rawequal, rawlen = pcall, type, select, tostring, rawequal, rawlen
local setmetatable, getmetatable, rawget, print = setmetatable, getmetatable, rawget, print
local pack, unpack, sbyte, sub, rep = table.pack, table.unpack, string.byte, string.sub, string.rep
local cocreate, coyield, pstr = coroutine.create, coroutine.yield, pstr
local function byte()
	local b = sbyte(data, pos) or 0
	pos = pos + 1
	return b
end
local function done() return pos > #data end
local function take(n)
	local s = sub(data, pos, pos + n - 1)
	pos = pos + n
	return s
end
local function try(f, ...)
	local ok, v = pcall(f, ...)
	if ok then return v end
end
local function raise() return nil .. nil end

local inf = 1e300 * 1e300
local ints = { 0, 1, -1, 2, 3, 7, 8, 255, 256, 1000, 4096, 65535, 65536, 2147483647, -2147483648, 2147483648,
	4294967295, 4294967296, 0x7FFFFFFFFFFFFFFF, 0x8000000000000000, -100 }
local floats = { 0.5, -0.5, 2.7, -2.7, 1e300, -1e300, inf, -inf, inf - inf, -0.0, 2147483647.5, 9.3e18, 1e-300 }
local function int()
	local k = byte() % 3
	if k == 0 then return ints[byte() % #ints + 1] end
	if k == 1 then return (byte() - 128) * 256 + byte() end
	return byte() % 16
end
local function float() return floats[byte() % #floats + 1] end
-- Bytes of the input: a length byte, then that many bytes.
local function text() return take(byte() % 64) end
-- Names of files and folders, and odd ones.
local names = { "a", "b.txt", "dir/", "dir/c.lua", "dir/sub/d", "Data/e.lua", "f.opk", "m", "", "/", "..", "../x",
	"a/../b.txt", "dir\\c.lua", "A", "DIR/C.LUA", "mem/", "mem/g", "x:", "*", "dir/*" }
local function name()
	local k = byte() % 4
	if k == 0 then return text() end
	return names[byte() % #names + 1]
end

local value
local pool = {}
local function keep(v) if v ~= nil then pool[byte() % 16 + 1] = v end end
local function tbl(depth)
	local t = {}
	for i = 1, byte() % 6 do t[i] = value(depth + 1) end
	local k = byte()
	if k % 4 == 0 then t.n = int() end
	if k % 8 == 1 then t[name()] = value(depth + 1) end
	if k % 16 == 2 then t[#t + 1] = t end
	if k % 16 == 3 then
		setmetatable(t, { __index = function() return raise() end, __eq = raise, __lt = raise, __le = raise,
			__len = function() return int() end })
	end
	return t
end
local makers = {}
value = function(depth)
	depth = depth or 0
	local k = byte() % 14
	if k == 0 then return nil end
	if k == 1 then return int() end
	if k == 2 then return float() end
	if k == 3 then return text() end
	if k == 4 then return name() end
	if k == 5 then return byte() % 2 == 0 end
	if k == 6 then return depth < 3 and tbl(depth) or {} end
	if k == 7 then return pool[byte() % 16 + 1] end
	if k == 8 then return try(pstr, text(), byte() % 40) end
	if k == 9 then
		local f = { raise, function(...) return ... end, function(a) return int() end, print, type }
		return f[byte() % #f + 1]
	end
	if k == 10 then return cocreate(function(...) coyield(...) return raise() end) end
	if k == 11 then return tostring(int()) end
	if k == 12 and #makers > 0 then return makers[byte() % #makers + 1]() end
	return text() .. rep("z", byte() * 8)
end
local function args(n)
	local t = { n = n }
	for i = 1, n do t[i] = value() end
	return t
end
)lua";

// Functions that leave the sandbox: refused with an error.
inline constexpr const char* const szRefused[] = {
    "os.exit", "os.execute", "os.tmpname", "os.enumprocesses", "io.gettmpfilename", "io.popen", "io.tmpfile",
    "debug.debug", "async.AsyncExec", "async.AsyncSteamGetAppTicket", "async.AsyncSaveGrass", "async.AsyncLoadGrass",
    // no way around the instruction budget or into the harness's own values
    "debug.sethook", "debug.setmetatable", "debug.setupvalue", "debug.upvaluejoin", "debug.setlocal"};

// Functions whose numeric argument at nArg only sizes work or waiting: kept small.
struct Clamp
{
    const char* szTable; // null: a global
    const char* szName;
    int nArg;
    lua_Integer nMax;
};
inline constexpr Clamp Clamps[] = {
    {"os", "sleep", 1, 2},
    {nullptr, "MountMemoryFS", 2, 1 << 20},
    {nullptr, "MountPack", 4, 1 << 20},
    {"async", "AsyncMountPack", 5, 1 << 20},
};
// Processes started per input at most; their command is made one that cannot exist.
inline constexpr int nMaxExecs = 2;
inline constexpr const char szNoProgram[] = "/nonexistent/kesh-fuzz-exec ";

namespace detail {

inline int64_t& Allocated()
{
    static int64_t s_n = 0;
    return s_n;
}
inline lua_Alloc& EngineAlloc()
{
    static lua_Alloc s_pfn = nullptr;
    return s_pfn;
}
inline long& BudgetLeft()
{
    static long s_n = 0;
    return s_n;
}

inline bool& Full()
{
    static bool s_b = false;
    return s_b;
}

// The engine's allocator under a cap, so a script that fills memory fails as on a full machine.
// A full machine stays full until an eighth of the cap is given back: right at the cap, a growth
// refused and retried a little smaller (a pstr's doubling, then the exact size) would succeed by
// a few bytes every time, each a copy of the whole buffer, which only an allocator that always
// sits exactly at its limit makes.
inline void* CappedAlloc(void* ud, void* p, size_t nOld, size_t nNew)
{
    constexpr int64_t nCap = int64_t(96) << 20;
    const int64_t nDelta = int64_t(nNew) - int64_t(p ? nOld : 0);
    if (nDelta > 0 && (Full() || Allocated() + nDelta > nCap))
    {
        Full() = true;
        return nullptr;
    }
    void* pNew = EngineAlloc()(ud, p, nOld, nNew);
    if (pNew || nNew == 0)
        Allocated() += nDelta;
    if (Full() && Allocated() < nCap - nCap / 8)
        Full() = false;
    return pNew;
}

inline int Refuse(lua_State* L)
{
    return luaL_error(L, "not in the fuzz harness");
}

inline int& Execs()
{
    static int s_n = 0;
    return s_n;
}

// An asynchronous entry always run at once (its mode argument nil): no worker runs queued ops
// here. Upvalue: the entry.
inline int SyncOnly(lua_State* L)
{
    if (lua_gettop(L) == 0)
        lua_pushnil(L);
    else
    {
        lua_pushnil(L);
        lua_replace(L, 1);
    }
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

// Upvalues: the function, the argument index, the largest value.
inline int Clamped(lua_State* L)
{
    const int nArg = int(lua_tointeger(L, lua_upvalueindex(2)));
    const lua_Integer nMax = lua_tointeger(L, lua_upvalueindex(3));
    if (lua_type(L, nArg) == LUA_TNUMBER || (lua_type(L, nArg) == LUA_TSTRING && lua_isnumber(L, nArg)))
    {
        const lua_Number d = lua_tonumber(L, nArg);
        lua_pushinteger(L, d != d ? 0 : d < -2 ? -2 : d > lua_Number(nMax) ? nMax : lua_Integer(d));
        lua_replace(L, nArg);
    }
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

// os.exec with its command (a text, or a table's "command" text) behind a program that does not
// exist; the arguments after it and every option still reach the reader. Upvalue: os.exec.
inline int Exec(lua_State* L)
{
    if (++Execs() > nMaxExecs)
        return luaL_error(L, "no more processes in this input");
    if (lua_type(L, 1) == LUA_TSTRING || lua_type(L, 1) == LUA_TNUMBER)
    {
        lua_pushstring(L, szNoProgram);
        lua_pushvalue(L, 1);
        lua_concat(L, 2);
        lua_replace(L, 1);
    }
    else if (lua_type(L, 1) == LUA_TTABLE)
    {
        lua_getfield(L, 1, "command");
        if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER)
        {
            lua_pushstring(L, szNoProgram);
            lua_insert(L, -2);
            lua_concat(L, 2);
            lua_setfield(L, 1, "command");
        }
        else
            lua_pop(L, 1);
    }
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

} // namespace detail

// The budget in count-hook periods of 1000 instructions; past it every period raises.
inline void BudgetHook(lua_State* L, lua_Debug* ar)
{
    if (ar->event == LUA_HOOKCOUNT && --detail::BudgetLeft() < 0)
        luaL_error(L, "instruction budget exhausted");
}
inline void SetBudgetHook(lua_State* L)
{
    lua_sethook(L, &BudgetHook, LUA_MASKCOUNT, 1000);
}

// A fresh engine state with the in-memory tree as its file systems; the harness chunk (the
// prelude and szCode) is kept in the registry. pfnRegister adds the target's own functions
// before the chunk is compiled.
inline lua_State* Open(const char* szCode, void (*pfnRegister)(lua_State*))
{
    fuzzfs::BuildTree();
    Kesh::SetLuaHeapSize(2 << 20);
    Kesh::g_pLuaState = Kesh::CreateLuaState();
    lua_State* L = Kesh::g_pLuaState;
    if (!L)
        std::abort();
    detail::EngineAlloc() = G(L)->frealloc;
    detail::Allocated() = int64_t(lua_gc(L, LUA_GCCOUNT, 0)) * 1024 + lua_gc(L, LUA_GCCOUNTB, 0);
    detail::Full() = false;
    G(L)->frealloc = &detail::CappedAlloc;
    if (pfnRegister)
        pfnRegister(L);
    if (lua_getglobal(L, "async") == LUA_TTABLE)
    {
        lua_pushnil(L);
        while (lua_next(L, -2))
        {
            // [async, key, entry]
            if (lua_type(L, -1) == LUA_TFUNCTION)
            {
                lua_pushcclosure(L, &detail::SyncOnly, 1);
                lua_pushvalue(L, -2);
                lua_insert(L, -2);
                lua_rawset(L, -4); // replacing the value of an existing key is allowed
            }
            else
                lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
    for (const char* szName : szRefused)
    {
        const char* szDot = std::strchr(szName, '.');
        const std::string sTable(szName, size_t(szDot - szName));
        if (lua_getglobal(L, sTable.c_str()) == LUA_TTABLE)
        {
            lua_pushcfunction(L, &detail::Refuse);
            lua_setfield(L, -2, szDot + 1);
        }
        lua_pop(L, 1);
    }
    for (const Clamp& c : Clamps)
    {
        if (c.szTable && lua_getglobal(L, c.szTable) != LUA_TTABLE)
        {
            lua_pop(L, 1);
            continue;
        }
        if (!c.szTable)
            lua_pushglobaltable(L);
        if (lua_getfield(L, -1, c.szName) == LUA_TFUNCTION)
        {
            lua_pushinteger(L, c.nArg);
            lua_pushinteger(L, c.nMax);
            lua_pushcclosure(L, &detail::Clamped, 3);
            lua_setfield(L, -2, c.szName);
        }
        else
            lua_pop(L, 1);
        lua_pop(L, 1);
    }
    detail::Execs() = 0;
    lua_getglobal(L, "os");
    lua_getfield(L, -1, "exec");
    lua_pushcclosure(L, &detail::Exec, 1);
    lua_setfield(L, -2, "exec");
    lua_pop(L, 1);
    // Compiled once; later states load the compiled form, which costs far less than parsing.
    static std::string s_sCompiled;
    if (s_sCompiled.empty())
    {
        const std::string sChunk = std::string(szPrelude) + szCode;
        if (luaL_loadbuffer(L, sChunk.data(), sChunk.size(), "=harness") != LUA_OK)
        {
            std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
            std::abort();
        }
        lua_dump(
            L,
            [](lua_State*, const void* p, size_t n, void* pOut) {
                static_cast<std::string*>(pOut)->append(static_cast<const char*>(p), n);
                return 0;
            },
            &s_sCompiled, 0);
    }
    else if (luaL_loadbufferx(L, s_sCompiled.data(), s_sCompiled.size(), "=harness", "b") != LUA_OK)
        std::abort();
    lua_setfield(L, LUA_REGISTRYINDEX, "fuzz.harness");
    lua_settop(L, 0);
    return L;
}

// Runs the harness chunk over the input under the budget; the harness itself never fails.
inline void Run(lua_State* L, const uint8_t* pData, size_t nSize, long nBudget)
{
    detail::BudgetLeft() = nBudget;
    SetBudgetHook(L);
    // the message handler adds where a harness fault happened
    lua_pushcfunction(L, [](lua_State* S) {
        luaL_traceback(S, S, lua_tostring(S, 1), 1);
        return 1;
    });
    lua_getfield(L, LUA_REGISTRYINDEX, "fuzz.harness");
    lua_pushlstring(L, reinterpret_cast<const char*>(pData), nSize);
    if (lua_pcall(L, 1, 0, 1) != LUA_OK)
    {
        const char* sz = lua_tostring(L, -1);
        // Out of budget or memory between two protected calls is the only way out.
        if (!sz || (!std::strstr(sz, "instruction budget") && !std::strstr(sz, "memory")))
        {
            std::fprintf(stderr, "harness failed: %s\n", sz ? sz : "(no message)");
            std::abort();
        }
    }
    lua_settop(L, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
}

// Closes the state and drops the file systems; the process's locale goes back to "C".
inline void Close()
{
    Kesh::CloseLuaState();
    fuzzfs::ReleaseTree();
    std::setlocale(LC_ALL, "C");
}

} // namespace luafuzz
