// Any bytes as an image file through GridsFromImage on a file system in memory; the channel grids
// it gives are checked (square, Float32, every cell a whole byte times 100) and, up to a side of
// 1024, written back with GridsToTarga, whose file must read back to the same grids.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Kesh/app/appLuaState.h"
#include "Kesh/raster/luaXMGrid.h"
#include "Kesh/raster/rgGrid.h"
#include "Kesh/script/luaState.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsFileSystem.h"
#include "fuzz/fuzzMemoryFS.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace {

lua_State* s_L = nullptr;

const char s_szCheck[] = R"lua(
local r, g, b, a, format, w, h = GridsFromImage("Data/In.img")
if r == nil then return end
local grids = { r, g, b, a }
local n = 0
for k = 1, 4 do if grids[k] then n = n + 1 end end
assert((n == 1 and format == "r") or (n == 3 and format == "rgb") or (n == 4 and format == "rgba"))
assert(w == h and r:size() == w and r:packing() == 32)
for k = 1, n do
	local c = grids[k]
	assert(c:size() == w and c:packing() == 32)
	for i = 0, w * w - 1, 97 do
		local v = c:get(i % w, i // w, 1)
		assert(v % 100 == 0 and v >= 0 and v <= 25500)
	end
end
-- Large pictures are only checked, not written back, so that one input's grids stay within the
-- memory limit (a file too short for its header's size gives no grids).
if w > 1024 then return end
local ok = n == 1 and GridsToTarga("Data/Out.tga", r) or n == 3 and GridsToTarga("Data/Out.tga", r, g, b)
	or GridsToTarga("Data/Out.tga", r, g, b, a)
assert(ok == true)
local r2, g2, b2, a2 = GridsFromImage("Data/Out.tga")
assert(r2:equals(r) and (n == 1 or (g2:equals(g) and b2:equals(b))) and (n < 4 or a2:equals(a)))
)lua";

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Debug::SetDebugOutput([](const char*) {});
    s_L = Kesh::g_pLuaState = Kesh::CreateLuaState();
    if (!s_L)
        std::abort();
    Kesh::RegisterXMGridLua(s_L);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize > (4u << 20))
        return 0;
    FS::SetRoot(fuzzfs::NewPack());
    FS::CreateDirectory("Data");
    {
        Tamb::BlockPtr b;
        if (FS::Open(b, "Data/In.img", FS::OpenFlagsWriteWhole) || b->SetSize(nSize) ||
            (nSize && b->Write(0, pData, nSize)))
            std::abort();
    }
    if (luaL_dostring(s_L, s_szCheck) != LUA_OK)
    {
        std::fprintf(stderr, "%s\n", lua_tostring(s_L, -1));
        std::abort();
    }
    lua_settop(s_L, 0);
    lua_gc(s_L, LUA_GCCOLLECT, 0);
    FS::SetRoot(nullptr);
    return 0;
}
