// The binary value reader on peer data, with and without a string table. Byte 0 picks the
// mode (bit 0: the string table); the rest is the stream. Whatever is read and can be written
// again must read back to the same values (compared through their script-code text, whose
// keys are sorted, since a table's traversal order depends on how it was built).
// The state knows a game-object class, objects by handle and a class with __unserialize, so
// tags 5, 90 and 91 reach real code.
#include "Kesh/data/luaSerialize.h"
#include "Kesh/script/luaState.h"
#include "Kesh/script/luaUtility.h"
#include "Tamb/base/crDebug.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

#include <cstdint>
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

// The script-code text of the values at first..top.
std::string Text(lua_State* L, int nFirst)
{
    const int nTop = lua_gettop(L);
    lua_getglobal(L, "TupleToLuaCodePStr");
    for (int i = nFirst; i <= nTop; ++i)
        lua_pushvalue(L, i);
    if (lua_pcall(L, nTop - nFirst + 1, 1, 0) != LUA_OK)
        std::abort();
    size_t n = 0;
    lua_getglobal(L, "tostring");
    lua_insert(L, -2);
    lua_call(L, 1, 1);
    const char* p = lua_tolstring(L, -1, &n);
    std::string s(p, n);
    lua_settop(L, nTop);
    return s;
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
    // Values read at a nesting the writer refuses (deeper than 7) cannot be written: that is
    // fine. Anything written must read back to the same values.
    Kesh::SerializeBuffer first;
    if (WriteAll(L, nBase + 1, nStrTable, first))
    {
        const std::string sBefore = Text(L, nBase + 1);
        lua_settop(L, nBase);
        const int n2 = Kesh::UnserializeAll(L, first.data(), first.size(), nStrTable);
        if (n2 != n || Text(L, nBase + 1) != sBefore)
            std::abort();
    }
    lua_settop(L, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}
