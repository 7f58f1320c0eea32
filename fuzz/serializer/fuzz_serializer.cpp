// The binary value reader on peer data, with and without a string table. Byte 0 picks the
// mode (bit 0: the string table); the rest is the stream. A value that cannot be read leaves
// the read position on itself. Whatever is read and can be written
// again must read back to the same values (compared deeply: a table's border and traversal
// order depend on how it was built, its contents do not).
// The state knows a game-object class, objects by handle and a class with __unserialize, so
// tags 5, 90 and 91 reach real code.
#include "Kesh/app/appLuaState.h"
#include "Kesh/app/appUtility.h"
#include "Kesh/data/luaSerialize.h"
#include "Kesh/script/luaState.h"
#include "Tamb/base/crDebug.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* const szSetup = R"lua(
g_Classes = { Unit = {} }
HandleToObject = { [1] = { class = "Unit", handle = 1 }, [70000] = { class = "Unit", handle = 70000 } }
local meta = {}
meta.__serialize = function(v) return "Vec", { v.x, v.y } end
Vec = { __unserialize = function(d)
	if type(d) ~= "table" then return d end
	return setmetatable({ x = d[1], y = d[2] }, meta)
end }
Bad = { __unserialize = function(d) local f = nil return f(d) end }
-- Keys that are tables or userdata come back as new values: those are only counted.
local function ByValue(k) return type(k) ~= "table" and type(k) ~= "userdata" end
function FuzzSame(a, b)
	if type(a) ~= type(b) then return false end
	if IsPStr(a) then return IsPStr(b) and a:str() == b:str() end
	if type(a) ~= "table" then return a == b end
	-- A table that names a class travels as its handle and comes back as whatever has it.
	local class = rawget(a, "class")
	if type(class) == "string" and g_Classes[class] ~= nil then return true end
	local na, nb = 0, 0
	for k, v in pairs(a) do
		if ByValue(k) then
			if not FuzzSame(v, rawget(b, k)) then return false end
		else
			na = na + 1
		end
	end
	for k in pairs(b) do
		if ByValue(k) then
			if rawget(a, k) == nil then return false end
		else
			nb = nb + 1
		end
	end
	return na == nb
end
FuzzStrings = { "alpha", "beta", 42, [10] = "gamma", [154] = "last", alpha = 1, beta = 2, gamma = 10, last = 154 }
)lua";

lua_State* State()
{
    static lua_State* s_L = [] {
        Debug::SetDebugOutput([](const char*) {});
        Kesh::SetLuaHeapSize(64 << 20);
        Kesh::g_pLuaState = Kesh::CreateLuaState();
        lua_State* L = Kesh::g_pLuaState;
        RegisterUtilityFunctions();
        if (luaL_loadbuffer(L, szSetup, std::strlen(szSetup), "=setup") != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK)
            std::abort();
        lua_settop(L, 0);
        std::atexit([] { Kesh::CloseLuaState(); });
        return L;
    }();
    return s_L;
}

// Writes the values at first..top; false when one cannot be written.
bool WriteAll(lua_State* L, int nFirst, int nStrTable, Kesh::SerializeBuffer& buf)
{
    for (int i = nFirst, n = lua_gettop(L); i <= n; ++i)
        if (Kesh::SerializeValue(buf, L, i, nStrTable, 0))
            return false;
    return true;
}

// [-0, +1] The values at first..top packed into a table.
void Pack(lua_State* L, int nFirst)
{
    const int nTop = lua_gettop(L);
    lua_createtable(L, nTop - nFirst + 1, 0);
    for (int i = nFirst; i <= nTop; ++i)
    {
        lua_pushvalue(L, i);
        lua_rawseti(L, -2, i - nFirst + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    lua_State* L = State();
    const bool bStrTable = data[0] & 1;
    int nStrTable = 0;
    if (bStrTable)
    {
        lua_getglobal(L, "FuzzStrings");
        nStrTable = lua_gettop(L);
    }
    const int nBase = lua_gettop(L);
    const int n = Kesh::UnserializeAll(L, data + 1, size - 1, nStrTable);
    if (lua_gettop(L) != nBase + n)
        std::abort();
    // Value by value: each read moves forward, and the one that cannot be read leaves the
    // position on itself and nothing on the stack (a frame's reader relies on both).
    {
        size_t pos = 0;
        int nRead = 0;
        while (pos < size - 1)
        {
            const size_t nAt = pos;
            const int nTop = lua_gettop(L);
            if (!Kesh::UnserializeValue(L, data + 1, size - 1, pos, nStrTable))
            {
                if (pos != nAt || lua_gettop(L) != nTop)
                    std::abort();
                break;
            }
            if (pos <= nAt || lua_gettop(L) != nTop + 1)
                std::abort();
            ++nRead;
        }
        if (nRead != n)
            std::abort();
        lua_settop(L, nBase + n);
    }
    // Values read at a nesting the writer refuses (deeper than 7) cannot be written: that is
    // fine. Anything written must read back to the same values.
    Kesh::SerializeBuffer first;
    if (WriteAll(L, nBase + 1, nStrTable, first))
    {
        Pack(L, nBase + 1);
        lua_insert(L, nBase + 1);
        lua_settop(L, nBase + 1);
        const int n2 = Kesh::UnserializeAll(L, first.data(), first.size(), nStrTable);
        Pack(L, nBase + 2);
        lua_getglobal(L, "FuzzSame");
        lua_pushvalue(L, nBase + 1);
        lua_pushvalue(L, -3);
        if (lua_pcall(L, 2, 1, 0) != LUA_OK || !lua_toboolean(L, -1) || n2 != n)
        {
            std::fprintf(stderr, "values differ after a round trip (%d, %d values): %s\n", n, n2,
                         lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "");
            std::abort();
        }
    }
    lua_settop(L, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}
