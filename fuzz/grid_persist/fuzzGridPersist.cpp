// Grid data from outside, by the input's first byte: a grid body read from a persist stream
// (any header: versions 0 to 2, byte-swapped, none), LoadGrid of the bytes (raw or page-
// compressed), of base64 text, and of a file by bits, and grid values in persisted script
// state. Every grid that comes out satisfies the grid invariants and saves and loads back to the
// same cells; everything else fails with an error, never reads out of bounds or allocates from an
// unchecked size.
#include "fuzz/luaFuzzHarness.h"
#include "fuzz/rgFuzzGrid.h"

#include "Kesh/data/luaPersist.h"
#include "Kesh/raster/rgGrid.h"
#include "Tamb/fs/fsCompressedBlock.h"
#include "Tamb/fs/fsPersist.h"

namespace {

const char s_szHarness[] = R"lua(
local ReadGridStream, WriteFile, Unpersist, FuzzCheck = ReadGridStream, WriteFile, Unpersist, FuzzCheck
local LoadGrid, SaveGrid, GetGridData, IsGrid = LoadGrid, SaveGrid, GetGridData, IsGrid
local mode, b = byte() % 6, byte()
local bitsOf = { 0, 1, 8, 16, 32, 12, -1, 2 }
local rest = take(#data)
local r
if mode == 0 then
	r = ReadGridStream(rest, b % 4, (b >> 2) % 3)
elseif mode == 1 then
	r = LoadGrid(rest)
elseif mode == 2 then
	r = LoadGrid(rest, bitsOf[b % #bitsOf + 1])
elseif mode == 3 then
	r = LoadGrid(rest, true)
elseif mode == 4 then
	WriteFile("f.grid", rest)
	local bits = bitsOf[b % #bitsOf + 1]
	r = LoadGrid("f.grid", bits > 0 and bits or 8)
else
	r = Unpersist(rest)
	if type(r) == "table" then
		for _, v in pairs(r) do FuzzCheck(v) end
	end
end
FuzzCheck(r)
if IsGrid(r) then
	-- Back out and in again, compressed and raw, to the same cells.
	local _, _, cells = GetGridData(r)
	for _, form in ipairs({ { false, false, false }, { true, true, true } }) do
		local back = LoadGrid(SaveGrid(r, form[1], form[2], form[3]), form[1])
		FuzzCheck(back)
		local _, _, again = GetGridData(back)
		if again ~= cells then error("a grid did not load back to its cells") end
	end
end
)lua";

// ReadGridStream(bytes, packing, header): a grid body of that packing read from a persist stream
// over the bytes: header 0 any magic or none, 1 the packing's class id or none, 2 no header at all.
int l_ReadGridStream(lua_State* L)
{
    size_t nLen = 0;
    const char* p = luaL_checklstring(L, 1, &nLen);
    const int32_t nPacking = int32_t(luaL_checkinteger(L, 2));
    const int nHeader = int(luaL_checkinteger(L, 3));
    Tamb::BlockPtr block;
    if (Tamb::CreateMemBlock(block, 4096) || block->SetSize(nLen) || (nLen && block->Write(0, p, nLen)))
        std::abort();
    Tamb::PersistStreamPtr s;
    if (nHeader == 2)
        s = new Tamb::CStreamPSRead(block);
    else if (Tamb::OpenPersistRead(s, block, nHeader == 0 ? 0 : Kesh::aXMGridClassIDs[nPacking], true))
        return 0;
    Kesh::BaseGrid* g = Kesh::CreateEmptyXMGrid(nPacking);
    if (!g)
        std::abort();
    // A failed read leaves a grid that can still be destroyed; one that succeeded goes to the
    // script.
    if (g->Persist(s.Get()))
    {
        Kesh::BaseGrid::DestroyUnheld(g);
        return 0;
    }
    return Kesh::PushXMGrid(L, g);
}

// WriteFile(path, bytes) into the in-memory file system.
int l_WriteFile(lua_State* L)
{
    size_t nLen = 0;
    const char* p = luaL_checklstring(L, 2, &nLen);
    Tamb::BlockPtr file;
    if (FS::Open(file, luaL_checkstring(L, 1), 0x0E) || file->SetSize(nLen) || (nLen && file->Write(0, p, nLen)))
        std::abort();
    return 0;
}

// Unpersist(bytes): the value a persisted script state holds, with the grid type's metatable
// as a permanent; nil when it does not load.
int l_Unpersist(lua_State* L)
{
    size_t nLen = 0;
    const char* p = luaL_checklstring(L, 1, &nLen);
    Tamb::BlockPtr block;
    if (Tamb::CreateMemBlock(block, 4096) || block->SetSize(nLen) || (nLen && block->Write(0, p, nLen)))
        std::abort();
    Tamb::PersistStreamPtr s(new Tamb::CStreamPSRead(block));
    s->version = 2;
    lua_settop(L, 0);
    lua_newtable(L);
    luaL_getmetatable(L, "Kesh.XMGrid");
    lua_setfield(L, -2, "XMGrid");
    if (Kesh::UnpersistLuaState(L, s.Get()))
        return 0;
    return 1;
}

void Register(lua_State* L)
{
    // The engine opens page-compressed data through these from its start.
    Tamb::RegisterPageCodecs();
    Kesh::RegisterXMGridLua(L);
    lua_register(L, "ReadGridStream", &l_ReadGridStream);
    lua_register(L, "WriteFile", &l_WriteFile);
    lua_register(L, "Unpersist", &l_Unpersist);
    lua_register(L, "FuzzCheck", &gridfuzz::l_FuzzCheck);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Debug::SetDebugOutput([](const char*) {}); // the reports of refused calls
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    lua_State* L = luafuzz::Open(s_szHarness, &Register);
    luafuzz::Run(L, pData, nSize, 20000);
    luafuzz::Close();
    return 0;
}
