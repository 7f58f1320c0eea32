// string.pack, string.packsize and string.unpack with an arbitrary format and data: nothing
// may crash, read outside the data or leak, and whatever pack produces must unpack again.
// Layout of the input:
//   byte 0: flags (bits 0-1 collector stress; bits 2-7 the start position given to unpack)
//   byte 1: length n of the format, then n bytes of format
//   the rest: the data given to unpack, and also decoded into the values given to pack.
// Checks: when pack succeeds, unpack of its result with the same format succeeds and ends
// just past the last byte, and packsize (when it accepts the format) equals the length.
#include "lvTestLib.h"

#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "lua/lualib.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using Input = lvFuzzInput;

void PushValue(lua_State* L, Input& in) {
    uint8_t tag = in.Byte();
    switch (tag % 6) {
        case 0: lua_pushinteger(L, static_cast<lua_Integer>(in.Bytes(8))); break;
        case 1: lua_pushinteger(L, static_cast<int8_t>(in.Byte())); break;
        case 2: lua_pushnumber(L, in.Float()); break;
        case 3: lua_pushnumber(L, static_cast<double>(static_cast<int16_t>(in.Bytes(2))) / 4.0); break;
        case 4: {
            size_t len = in.Byte() % 64;
            if (len > in.n) len = in.n;
            lua_pushlstring(L, reinterpret_cast<const char*>(in.p), len);
            in.p += len;
            in.n -= len;
            break;
        }
        default: lua_pushnil(L); break;
    }
}

// Calls string.<name> with the values on the stack above `base`; returns the pcall status.
int CallString(lua_State* L, const char* name, int base) {
    lua_getglobal(L, "string");
    lua_getfield(L, -1, name);
    lua_remove(L, -2);
    lua_insert(L, base + 1);
    return lua_pcall(L, lua_gettop(L) - base - 1, LUA_MULTRET, 0);
}

bool OutOfMemory(lua_State* L) {
    const char* msg = lua_tostring(L, -1);
    return msg != nullptr && (strstr(msg, "memory") != nullptr || strstr(msg, "too large") != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    lvTestAlloc alloc;
    alloc.maxBlock = size_t(16) << 20;   // huge requests end in a script error
    lua_State* L = lua_newstate(lvTestAllocFn, &alloc);
    if (L == nullptr) return 0;
    lvTestSetGCStress(L, data[0]);
    luaL_requiref(L, "string", luaopen_string, 1);
    lua_settop(L, 0);
    size_t flen = data[1];
    if (flen > size - 2) flen = size - 2;
    std::string fmt(reinterpret_cast<const char*>(data + 2), flen);
    std::string rest(reinterpret_cast<const char*>(data + 2 + flen), size - 2 - flen);
    lua_Integer pos = (data[0] >> 2) == 0 ? 1 : static_cast<lua_Integer>(data[0] >> 2) - 32;

    // packsize
    lua_pushlstring(L, fmt.data(), fmt.size());
    lua_Integer packsize = -1;
    if (CallString(L, "packsize", 0) == LUA_OK) packsize = lua_tointeger(L, -1);
    lua_settop(L, 0);

    // unpack of arbitrary data
    lua_pushlstring(L, fmt.data(), fmt.size());
    lua_pushlstring(L, rest.data(), rest.size());
    lua_pushinteger(L, pos);
    CallString(L, "unpack", 0);
    lua_settop(L, 0);

    // pack of values decoded from the data, then unpack of the result
    lua_pushlstring(L, fmt.data(), fmt.size());
    Input in{reinterpret_cast<const uint8_t*>(rest.data()), rest.size()};
    for (int i = 0; in.n > 0 && i < 40; i++) PushValue(L, in);
    if (CallString(L, "pack", 0) == LUA_OK) {
        size_t plen;
        lua_tolstring(L, 1, &plen);
        if (packsize >= 0 && static_cast<size_t>(packsize) != plen) std::abort();
        lua_pushlstring(L, fmt.data(), fmt.size());
        lua_insert(L, 1);   // fmt, packed
        if (CallString(L, "unpack", 0) != LUA_OK) {
            if (!OutOfMemory(L)) std::abort();
        } else if (lua_tointeger(L, -1) != static_cast<lua_Integer>(plen) + 1) {
            std::abort();
        }
    }
    lua_settop(L, 0);
    lua_close(L);
    if (alloc.live != 0) std::abort();
    return 0;
}
