// Wrapped session keys from a peer, given to sockSetRSAEncryptedKey with the engine's private
// key. Layout of the input:
//   byte 0: bit 0 the harness wraps the block itself with the public half first (so that it
//           decrypts and the timestamp window and the cipher set-up run), bit 1 the block goes
//           as a pstr
//   bytes 1-4, 5-8: the window's from and to (int32, little-endian)
//   the rest: the block (wrapped: its first 52 bytes are the key, IV and timestamp).
// Any block must be refused with one of the function's texts or set both ciphers.
#include "Kesh/app/appLuaState.h"
#include "Kesh/app/appUtility.h"
#include "Kesh/script/luaState.h"
#include "Tamb/base/crDebug.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* const szSetup = R"lua(
function EventLog() end
ErrorLog = EventLog
local err
err, FuzzKey = RSACreate()
assert(not err)
FuzzSock = { [true] = sockNew() }
local known = { ["invalid enc data size"] = true, ["private key expected"] = true,
	["invalid timestamp param"] = true, ["Not initialized"] = true, ["Private decrypt failed"] = true,
	["invalid dec data size"] = true, ["timestamp"] = true }
function FuzzSet(data, from, to, wrap, as_pstr)
	if wrap then
		local e, block = RSAPublicEncrypt(FuzzKey, data)
		if e then return true end
		data = block
	end
	if as_pstr then data = pstr(data) end
	local result = sockSetRSAEncryptedKey(FuzzSock, data, FuzzKey, from, to)
	if result == nil then
		-- set: a frame goes through the new ciphers both ways
		sockSetOption(FuzzSock, "message", true)
		sockSetOption(FuzzSock, "encrypt", true)
		sockSetOption(FuzzSock, "encrypt", false)
		return true
	end
	return known[result] == true
end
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

int32_t ReadInt(const uint8_t* p)
{
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 9)
        return 0;
    lua_State* L = State();
    const bool bWrap = data[0] & 1;
    std::string sBlock(reinterpret_cast<const char*>(data + 9), size - 9);
    if (bWrap)
        sBlock.resize(52, '\0');
    lua_getglobal(L, "FuzzSet");
    lua_pushlstring(L, sBlock.data(), sBlock.size());
    lua_pushinteger(L, ReadInt(data + 1));
    lua_pushinteger(L, ReadInt(data + 5));
    lua_pushboolean(L, bWrap);
    lua_pushboolean(L, data[0] & 2);
    if (lua_pcall(L, 5, 1, 0) != LUA_OK || !lua_toboolean(L, -1))
        std::abort();
    lua_settop(L, 0);
    return 0;
}
