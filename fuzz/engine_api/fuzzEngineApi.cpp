// Protected calls of every row of the engine table (the time functions, and the utility rows of
// values, classes, paths and numbers with their closures) with arguments
// decoded from the input: extreme and odd numbers, NaN and huge floats, numerals as text, pstrs,
// points, boxes, tables, functions, threads and nil, on the in-memory file systems. quit is
// mocked (the process neither ends nor restarts); the rows that reach the user's folders, the
// registry and the clipboard are left out; addresses go to a stand-in opener; without a renderer
// or an application the renderer and map rows take their neutral paths; the grid walks' functions
// run under the instruction budget; Crash and the dialogs are stand-ins, the k-means passes are
// kept few. After each call the stack must be as the call left it.
#include "fuzz/luaFuzzHarness.h"

#include <cstring>
#include <string>
#include <vector>

#include "Kesh/api/apiApp.h"
#include "Kesh/api/apiDesktop.h"
#include "Kesh/api/apiEngineTable.h"
#include "Kesh/api/apiSystem.h"
#include "Kesh/api/apiUtility.h"
#include "Kesh/app/appGameApp.h"
#include "Kesh/collision/colPointWorld.h"
#include "Kesh/data/luaMemorySavegame.h"
#include "Kesh/input/inWindowState.h"
#include "Kesh/math/luaMath.h"
#include "Kesh/script/luaRegister.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/fs/fsCompressedBlock.h"

namespace {

const char s_szHarness[] = R"lua(
local point, box, EngineRows = point, box, EngineRows
local rows = EngineRows()
-- The grid walks call their function once per cell; a C function there would run outside the
-- instruction budget, so each function argument goes through a script one.
for i, f in ipairs(rows) do
	if f == KMeans2D then
		rows[i] = function(p, k, n, ...) return f(p, k, type(n) == "number" and n % 64 or n, ...) end
	elseif f == RasterizeLine or f == BreadthFirstSearch then
		rows[i] = function(...)
			local a = pack(...)
			for k = 1, a.n do
				local g = a[k]
				if type(g) == "function" then a[k] = function(...) return g(...) end end
			end
			return f(unpack(a, 1, a.n))
		end
	end
end
makers[#makers + 1] = function() return point(int(), int(), int()) end
makers[#makers + 1] = function() return box(int(), int(), int(), int()) end
makers[#makers + 1] = function() return float() * int() end
makers[#makers + 1] = function()
	local t = {}
	for i = 1, byte() % 40 do t[i] = point(int(), int(), byte() % 3 == 0 and int() or nil) end
	return t
end
-- Wildcard patterns and names over a few letters.
local wild = { "*", "?", "a", "A", "b", ".", "**", "*a?" }
makers[#makers + 1] = function()
	local s = ""
	for i = 1, byte() % 24 do s = s .. wild[byte() % #wild + 1] end
	return s
end
makers[#makers + 1] = function() return LightUserData(int()) end
makers[#makers + 1] = function()
	local class = { class = name(), __ancestors = { [name()] = byte() % 2 == 0 } }
	class.__index = class
	return setmetatable({}, class)
end
while not done() do
	local f = rows[byte() % #rows + 1]
	local a = args(byte() % 5)
	local r = pack(pcall(f, unpack(a, 1, a.n)))
	keep(r[2])
end
)lua";

bool NoStart(const std::string&, const std::vector<std::string>&)
{
    return false;
}
void NoEnd() {}
const Kesh::QuitActions s_Mocked = {&NoStart, &NoEnd};

// [+1] The rows as an array, in table order, then the time functions.
int l_EngineRows(lua_State* L)
{
    lua_newtable(L);
    lua_Integer n = 0;
    for (const luaL_Reg* p = Kesh::GetEngineFunctions(); p->name; ++p)
    {
        // These reach the user's real folders and the desktop's clipboard.
        if (!std::strcmp(p->name, "SetupDirectories") || !std::strcmp(p->name, "CopyToClipboard") ||
            !std::strcmp(p->name, "GetFromClipboard") || !std::strncmp(p->name, "Registry", 8))
            continue;
        lua_getglobal(L, p->name);
        lua_rawseti(L, -2, ++n);
    }
    for (const char* sz : {"GetPreciseTicks", "IsShuttingDown", "CurProcessCpuUsage", "CurProcessMemUsage"})
    {
        lua_getglobal(L, sz);
        lua_rawseti(L, -2, ++n);
    }
    for (const luaL_Reg* t : {Kesh::GetUtilValueFunctions(), Kesh::GetUtilTextPathFunctions()})
        for (const luaL_Reg* p = t; p->name; ++p)
        {
            // Crash ends the process by design.
            if (!std::strcmp(p->name, "Crash"))
                continue;
            lua_getglobal(L, p->name);
            lua_rawseti(L, -2, ++n);
        }
    for (const char* sz : {"IsKindOf", "FindFirstIsKindOf", "ObjectClass", "SetObjPropertyList", "PropObjSetProperty",
                           "PropObjGetProperty", "SplitPath"})
    {
        lua_getglobal(L, sz);
        lua_rawseti(L, -2, ++n);
    }
    return 1;
}

void NoMessageBox(const char*, const char*) {}
bool CancelBrowse(const std::vector<std::string>&, std::string&)
{
    return false;
}
const Kesh::DesktopDialogs s_NoDialogs = {&NoMessageBox, &CancelBrowse};

void Register(lua_State* L)
{
    Tamb::RegisterPageCodecs();
    Kesh::RegisterMathLuaTypes(L, Kesh::GetEnginePointWorld());
    Kesh::RegisterTimeFunctions(L);
    Kesh::RegisterEngineFunctions(L);
    for (const luaL_Reg* t : {Kesh::GetUtilValueFunctions(), Kesh::GetUtilTextPathFunctions()})
        Kesh::LuaRegisterFunctions(L, nullptr, t);
    Kesh::RegisterUtilityClosures(L);
    lua_register(L, "EngineRows", &l_EngineRows);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Debug::SetDebugOutput([](const char*) {}); // the reports of refused calls
    Kesh::SetQuitActions(&s_Mocked);
    Kesh::SetOpenAddressProgram("true"); // addresses that pass open nothing
    Kesh::SetDesktopDialogs(&s_NoDialogs);
    // The in-memory save game's buffer: a small one.
    Kesh::Vars::config_MemorySavegameSize.m_nValue = 1 << 20;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    lua_State* L = luafuzz::Open(s_szHarness, &Register);
    luafuzz::Run(L, pData, nSize, 4000);
    luafuzz::Close();
    // What a row requested of the main thread is not carried into the next input.
    Tamb::Internal::Window().bQuitRequest.store(false);
    Kesh::g_bQuit = false;
    Kesh::ApplyRenderModeChange();
    Kesh::ShutdownMemorySavegame();
    return 0;
}
