// The script-code text parser on arbitrary text: LuaCodeToTupleFast on the whole input and
// the pstr method parseTuples on it line by line. What parses must write as text that parses
// again, and writing that once more gives the same text.
#include "Kesh/app/appLuaState.h"
#include "Kesh/app/appUtility.h"
#include "Kesh/script/luaState.h"
#include "Tamb/base/crDebug.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// A Lua chunk holds the checks and the C++ around it only feeds it: each input goes in as the
// chunk's single argument, and a string coming back describes a round trip that failed. A raised
// error and a returned string both end in an abort, which the fuzzer reports as a crash. One Lua
// state is built on the first input and kept for the whole run.
const char* const szHarness = R"lua(
local text = ...
local function write(...)
	local p = TupleToLuaCodePStr(...)
	return type(p) == "string" and p or p:str()
end
local r = table.pack(LuaCodeToTupleFast(text))
if r.n > 1 or r[1] == nil then
	assert(r[1] == nil)
	local t1 = write(table.unpack(r, 2, r.n))
	local r2 = table.pack(LuaCodeToTupleFast(t1))
	if r2[1] ~= nil then return "reparse failed: " .. tostring(r2[1]) .. " for " .. t1 end
	local t2 = write(table.unpack(r2, 2, r2.n))
	if t1 ~= t2 then return "unstable text: " .. t1 .. " / " .. t2 end
	-- Readable text parses to the same values too.
	local p = pstr()
	for i = 2, r.n do
		p:appendv(r[i], 0)
		p:append(",")
	end
	local r3 = table.pack(LuaCodeToTupleFast(p))
	if r3[1] ~= nil then return "readable text failed: " .. tostring(r3[1]) end
	if write(table.unpack(r3, 2, r3.n)) ~= t1 then return "readable text differs" end
end
local lines = pstr(text)
local calls = 0
lines:parseTuples(function(a, ...) calls = calls + 1 if calls % 3 == 0 then local f = nil f() end return a end)
-- With a checksum header in front, the same text parses alike.
local sum = TupleToLuaCodeChecksumPStr(text)
local r4 = table.pack(LuaCodeToTupleFast(sum))
if r4[1] ~= nil or r4[2] ~= text then return "checksum round trip" end
)lua";

lua_State* State()
{
    static lua_State* s_L = [] {
        Debug::SetDebugOutput([](const char*) {});
        // The heap size goes in before the state is created.
        Kesh::SetLuaHeapSize(64 << 20);
        Kesh::g_pLuaState = Kesh::CreateLuaState();
        lua_State* L = Kesh::g_pLuaState;
        RegisterUtilityFunctions();
        if (luaL_loadbuffer(L, szHarness, std::strlen(szHarness), "=harness") != LUA_OK)
            std::abort();
        // Compiled but not run yet; setglobal pops the function, and each input calls it by this
        // name without parsing the chunk again.
        lua_setglobal(L, "FuzzHarness");
        lua_settop(L, 0);
        std::atexit([] { Kesh::CloseLuaState(); });
        return L;
    }();
    return s_L;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    lua_State* L = State();
    lua_getglobal(L, "FuzzHarness");
    lua_pushlstring(L, reinterpret_cast<const char*>(data), size);
    if (lua_pcall(L, 1, 1, 0) != LUA_OK)
        std::abort(); // nothing in the harness raises
    // The call asks for one result, so a chunk that returns nothing leaves nil here and passes.
    if (lua_type(L, -1) == LUA_TSTRING)
    {
        std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
        std::abort();
    }
    lua_settop(L, 0);
    // A full collection keeps one input's garbage, and any finalizer that runs for it, from
    // spilling into the next.
    lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}
