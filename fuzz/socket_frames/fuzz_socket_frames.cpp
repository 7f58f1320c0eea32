// Peer bytes through the socket pump's handling of a receive: frames cut, checked, deciphered
// and called, or raw bytes handed to OnReceive. Layout of the input:
//   byte 0: bit 0 message mode, bit 1 enciphered, bit 2 the receive string table, bits 3-4 the
//           frame limit (2048, 64, 65536, 300), bit 5 the bytes are enciphered by the harness
//           first (so that the reader deciphers them back to the input's own bytes), bit 6
//           only the bytes after the first frame are (as when that frame's method switches
//           encryption on), bit 7 each piece is taken where it lies, as a read-ahead block
//   byte 1: the size of the pieces the bytes arrive in (0: one piece)
//   the rest: the bytes.
// The socket object's methods take any arguments; rpcOn and rpcOff switch encryption, rpcDrop
// deletes the socket, rpcRaise raises. Whatever arrives, the pump's stack and the record stay
// sound.
#include "Kesh/app/appLuaState.h"
#include "Kesh/app/appUtility.h"
#include "Kesh/net/netSocket.h"
#include "Kesh/script/luaState.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/net/tbCrypto.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const char* const szSetup = R"lua(
SocketObjs = {}
function EventLog() end
ErrorLog = EventLog
FuzzObject = {
	OnReceive = function(self, data) self.n = (self.n or 0) + #data end,
	rpcA = function(self, ...) self.args = select("#", ...) end,
	rpcOn = function(self) sockSetOption(self, "encrypt", true) end,
	rpcOff = function(self) sockSetOption(self, "encrypt", false) end,
	rpcDrop = function(self) sockDelete(self[true]) end,
	rpcRaise = function(self) local t = nil return t.x end,
}
FuzzStrings = { "rpcA", "rpcOn", "rpcOff", "rpcDrop", "rpcRaise", "alpha", [154] = "last" }
)lua";

const uint8_t g_Key[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                           17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const uint8_t g_IV[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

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
        std::atexit([] {
            Kesh::ShutdownSockets();
            Kesh::CloseLuaState();
        });
        return L;
    }();
    return s_L;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    lua_State* L = State();
    const uint8_t uMode = data[0];
    const size_t nPiece = data[1] ? data[1] : size;
    std::vector<uint8_t> bytes(data + 2, data + size);

    Kesh::SocketRecord* p = Kesh::NewSocketRecord();
    static const int64_t s_Limits[] = {2048, 64, 65536, 300};
    p->nMaxBuffer = s_Limits[(uMode >> 3) & 3];
    p->aesRecv.Init(true, g_Key, g_IV);
    if (uMode & 1)
        p->eSockFlags |= Kesh::sockMessage;
    if ((uMode & 3) == 3)
        p->eSockFlags |= Kesh::sockEncrypt;
    size_t nPlain = bytes.size();
    if (uMode & 0x20)
        nPlain = 0;
    else if ((uMode & 0x40) && !bytes.empty())
    {
        // The first frame's size from its prefix.
        uint64_t nLength = bytes[0];
        size_t nPrefix = 1;
        if (bytes[0] >= 0x80 && bytes.size() >= 4)
        {
            nLength = (uint64_t(bytes[0] & 0x7F) << 24) | (uint64_t(bytes[1]) << 16) | (uint64_t(bytes[2]) << 8) | bytes[3];
            nPrefix = 4;
        }
        const uint64_t nFrame = nPrefix + nLength + (nLength <= 16 ? 1 : nLength <= 127 ? 2 : 4);
        nPlain = size_t(std::min<uint64_t>(nFrame, bytes.size()));
    }
    if (nPlain < bytes.size())
    {
        bytes.resize(nPlain + (bytes.size() - nPlain + 15) / 16 * 16, 0);
        Tamb::AESCipher writer;
        writer.Init(false, g_Key, g_IV);
        writer.Process(bytes.data() + nPlain, bytes.size() - nPlain);
    }

    // The socket object: a copy of FuzzObject holding the record, listed in SocketObjs.
    lua_newtable(L);
    const int nObject = lua_gettop(L);
    lua_getglobal(L, "FuzzObject");
    lua_pushnil(L);
    while (lua_next(L, -2))
    {
        lua_pushvalue(L, -2);
        lua_insert(L, -2);
        lua_settable(L, nObject);
    }
    lua_pop(L, 1);
    lua_pushboolean(L, 1);
    lua_pushlightuserdata(L, p);
    lua_settable(L, nObject);
    if (uMode & 4)
    {
        lua_getglobal(L, "FuzzStrings");
        lua_rawseti(L, nObject, 1);
    }
    lua_getglobal(L, "SocketObjs");
    lua_pushlightuserdata(L, p);
    lua_pushvalue(L, nObject);
    lua_settable(L, -3);
    lua_settop(L, 0);

    // The pump's stack.
    lua_pushinteger(L, 0);
    lua_getglobal(L, "SocketObjs");
    lua_pushstring(L, "OnAccept");
    lua_pushstring(L, "OnConnect");
    lua_pushstring(L, "OnDisconnect");
    lua_pushstring(L, "OnReceive");
    lua_rawgeti(L, LUA_REGISTRYINDEX, Kesh::g_nLuaErrorHandlerRef);
    for (size_t i = 0; i < bytes.size(); i += nPiece)
    {
        const uint32_t uBits =
            Kesh::DeliverSocketBytes(L, p, bytes.data() + i, std::min(nPiece, bytes.size() - i), (uMode & 0x80) != 0);
        if (lua_gettop(L) != 7 || p->nReceived < 0 || p->nReceived > p->nBufferSize || p->pHeld)
            std::abort();
        if (uBits)
            break;
    }

    lua_getglobal(L, "SocketObjs");
    lua_pushlightuserdata(L, p);
    lua_pushnil(L);
    lua_settable(L, -3);
    lua_settop(L, 0);
    Kesh::ReleaseSocketRecord(p);
    lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}
