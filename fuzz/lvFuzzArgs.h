// Lua values decoded from fuzz input, for the targets that call library functions directly:
// integers at and around the limits where size and position arithmetic overflows, any float,
// strings from the input or long runs of one byte, numerals as text, and the other plain types.
#pragma once

#include "lvTestLib.h"

#include "lua/lua.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>

// The next len bytes of the input (fewer at its end) as a string.
inline void lvFuzzPushBytes(lua_State* L, lvFuzzInput& in, size_t len) {
    if (len > in.n) len = in.n;
    lua_pushlstring(L, reinterpret_cast<const char*>(in.p), len);
    in.p += len;
    in.n -= len;
}

// One of the values where position and size arithmetic goes wrong, moved by -2..+2.
inline lua_Integer lvFuzzEdgeInteger(uint8_t k) {
    static const lua_Integer kEdges[] = {
        0, INT64_MAX, INT64_MIN, INT_MAX, INT_MIN, UINT_MAX, lua_Integer(1) << 31,
        lua_Integer(1) << 32, lua_Integer(1) << 53, lua_Integer(1) << 62, 0x10FFFF, 0xD800, 0xE000,
        255, 0x7FF, 0xFFFF, 0x7FFFFFFF, 1000000, -1000000, lua_Integer(1) << 24, 1 << 30, 8192, 65536,
        INT64_MAX / 2, INT64_MIN / 2, 0x8000, 100, 1000,
    };
    constexpr unsigned kCount = sizeof kEdges / sizeof kEdges[0];
    // wrapping arithmetic: MAXINTEGER + 2 is meant to become MININTEGER + 1
    lua_Unsigned v = static_cast<lua_Unsigned>(kEdges[k % kCount]) + static_cast<lua_Unsigned>(int((k / kCount) % 5) - 2);
    return static_cast<lua_Integer>(v);
}

inline void lvFuzzPushValue(lua_State* L, lvFuzzInput& in) {
    uint8_t tag = in.Byte();
    switch (tag % 9) {
        case 0: lua_pushinteger(L, static_cast<int8_t>(in.Byte())); break;
        case 1: lua_pushinteger(L, lvFuzzEdgeInteger(in.Byte())); break;
        case 2: lua_pushinteger(L, static_cast<lua_Integer>(in.Bytes(8))); break;
        case 3: lua_pushnumber(L, in.Float()); break;
        case 4: lvFuzzPushBytes(L, in, in.Byte()); break;
        case 5: {   // a long run of one byte
            std::string s(size_t(in.Byte()) * 300 + 1, static_cast<char>(in.Byte()));
            lua_pushlstring(L, s.data(), s.size());
            break;
        }
        case 6:
            if (tag & 0x10)
                lua_pushboolean(L, tag & 0x20);
            else
                lua_pushnil(L);
            break;
        case 7: {   // an integer or a float as a numeral
            char buf[48];
            if (tag & 0x10)
                snprintf(buf, sizeof buf, "%lld", static_cast<long long>(lvFuzzEdgeInteger(in.Byte())));
            else
                snprintf(buf, sizeof buf, "%.17g", static_cast<double>(static_cast<int16_t>(in.Bytes(2))) / 8.0);
            lua_pushstring(L, buf);
            break;
        }
        default: lua_newtable(L); break;
    }
}

// lib.name(...) with the nargs values on top of the stack, protected; leaves the results (or
// the error) on the stack above the values' old base and returns the status.
inline int lvFuzzCallLib(lua_State* L, const char* lib, const char* name, int nargs) {
    lua_getglobal(L, lib);
    lua_getfield(L, -1, name);
    lua_remove(L, -2);
    lua_insert(L, -nargs - 1);
    return lua_pcall(L, nargs, LUA_MULTRET, 0);
}

// True when the error on top of the stack is a refused allocation.
inline bool lvFuzzOutOfMemory(lua_State* L) {
    const char* msg = lua_tostring(L, -1);
    return msg != nullptr && std::string(msg).find("memory") != std::string::npos;
}
