// string.format with an arbitrary format and arbitrary arguments decoded from the input:
// nothing may crash, overrun or leak. Layout of the input:
//   byte 0: flags (bits 0-1 collector stress; bit 2: also check the "%q" round trip)
//   byte 1: length n of the format, then n bytes of format
//   the rest: arguments, each a tag byte and its payload (see PushArg).
// With bit 2 set, the format's bytes are also quoted with "%q" and the quoted text must
// compile back to the same string.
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

int ToStringUpvalue(lua_State* L) {
    lua_pushvalue(L, lua_upvalueindex(1));
    return 1;
}

// Pushes one argument decoded from the input.
void PushArg(lua_State* L, Input& in) {
    uint8_t tag = in.Byte();
    switch (tag % 9) {
        case 0: lua_pushinteger(L, static_cast<lua_Integer>(in.Bytes(8))); break;
        case 1: lua_pushinteger(L, static_cast<int8_t>(in.Byte())); break;
        case 2: lua_pushnumber(L, in.Float()); break;
        case 3: lua_pushnumber(L, static_cast<double>(static_cast<int16_t>(in.Bytes(2))) / 8.0); break;
        case 4: {   // string of up to 255 bytes, or a long run of one byte
            size_t len = in.Byte();
            if (tag & 0x80) {
                std::string s(len * 300, static_cast<char>(in.Byte()));
                lua_pushlstring(L, s.data(), s.size());
            } else {
                if (len > in.n) len = in.n;
                lua_pushlstring(L, reinterpret_cast<const char*>(in.p), len);
                in.p += len;
                in.n -= len;
            }
            break;
        }
        case 5: lua_pushnil(L); break;
        case 6: lua_pushboolean(L, tag & 0x10); break;
        case 7: {   // a table whose __tostring gives a string, a number or a table
            lua_newtable(L);
            lua_newtable(L);
            switch ((tag >> 4) % 3) {
                case 0: lua_pushstring(L, "tostring text"); break;
                case 1: lua_pushinteger(L, 77); break;
                default: lua_newtable(L); break;
            }
            lua_pushcclosure(L, ToStringUpvalue, 1);
            lua_setfield(L, -2, "__tostring");
            lua_setmetatable(L, -2);
            break;
        }
        default: {   // numeric string
            char buf[32];
            int16_t v = static_cast<int16_t>(in.Bytes(2));
            if (tag & 0x10)
                snprintf(buf, sizeof buf, "%d", v);
            else
                snprintf(buf, sizeof buf, "%.3f", v / 8.0);
            lua_pushstring(L, buf);
            break;
        }
    }
}

int CallFormat(lua_State* L) {
    auto* in = static_cast<Input*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    lua_getglobal(L, "string");
    lua_getfield(L, -1, "format");
    lua_remove(L, -2);
    size_t flen = in->Byte();
    if (flen > in->n) flen = in->n;
    lua_pushlstring(L, reinterpret_cast<const char*>(in->p), flen);
    in->p += flen;
    in->n -= flen;
    int nargs = 1;
    while (in->n > 0 && nargs < 40) {
        PushArg(L, *in);
        nargs++;
    }
    lua_call(L, nargs, 1);
    return 1;
}

// "%q" of s must compile back to s.
void CheckQuoted(lua_State* L, const std::string& s) {
    lua_getglobal(L, "string");
    lua_getfield(L, -1, "format");
    lua_pushstring(L, "return %q");
    lua_pushlstring(L, s.data(), s.size());
    if (lua_pcall(L, 2, 1, 0) != LUA_OK) {
        lua_settop(L, 0);
        return;   // out of memory
    }
    size_t ql;
    const char* q = lua_tolstring(L, -1, &ql);
    int st = luaL_loadbufferx(L, q, ql, "=quoted", "t");
    if (st == LUA_ERRMEM) {
        lua_settop(L, 0);
        return;
    }
    if (st != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK) {
        if (strstr(lua_tostring(L, -1), "memory") != nullptr) {
            lua_settop(L, 0);
            return;
        }
        std::abort();   // a quoted string that does not compile
    }
    size_t rl;
    const char* r = lua_tolstring(L, -1, &rl);
    if (r == nullptr || rl != s.size() || memcmp(r, s.data(), rl) != 0) std::abort();
    lua_settop(L, 0);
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
    Input in{data + 1, size - 1};
    lua_pushcfunction(L, CallFormat);
    lua_pushlightuserdata(L, &in);
    lua_pcall(L, 1, 1, 0);
    lua_settop(L, 0);
    if (data[0] & 4) {
        Input q{data + 1, size - 1};
        size_t flen = q.Byte();
        if (flen > q.n) flen = q.n;
        CheckQuoted(L, std::string(reinterpret_cast<const char*>(q.p), flen));
    }
    lua_close(L);
    if (alloc.live != 0) std::abort();
    return 0;
}
