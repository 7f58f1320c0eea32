// The utf8 library. The engine's scripts use their own utf8 table and never open this one; the
// VM's test and benchmark hosts do. Positions are relative like the string library's, integer
// arguments are floored.
#include "lauxlib.h"
#include "lualib.h"

#include <climits>
#include <cstdint>

namespace {

constexpr uint32_t MAXUNICODE = 0x10FFFF;

bool lua_utf8lib_iscont(const char* p) { return (static_cast<unsigned char>(*p) & 0xC0) == 0x80; }

// A position counted from the end when negative: -1 is the last byte, too far back gives 0.
lua_Integer lua_utf8lib_posrelat(lua_Integer pos, size_t len) {
    if (pos >= 0) return pos;
    if (0u - static_cast<size_t>(pos) > len) return 0;
    return static_cast<lua_Integer>(len) + pos + 1;
}

// Decodes one sequence at s; returns the byte after it, or null when it is not valid UTF-8
// (over-long forms and values above 0x10FFFF included; surrogates are accepted). The string's
// terminating zero ends a truncated sequence, as it is no continuation byte.
const char* lua_utf8lib_decode(const char* s, uint32_t* val) {
    static const uint32_t limits[] = {0xFF, 0x7F, 0x7FF, 0xFFFF};   // largest value too short for count
    unsigned int c = static_cast<unsigned char>(s[0]);
    if (c < 0x80) {
        *val = c;
        return s + 1;
    }
    int count = 0;   // continuation bytes: one per bit set below the top one
    uint32_t res = 0;
    for (unsigned int mask = 0x40; c & mask; mask >>= 1) {
        if (++count > 3) return nullptr;
        unsigned int cc = static_cast<unsigned char>(s[count]);
        if ((cc & 0xC0) != 0x80) return nullptr;
        res = (res << 6) | (cc & 0x3F);
    }
    res |= static_cast<uint32_t>(c & (0x3Fu >> count)) << (count * 6);
    if (res > MAXUNICODE || res <= limits[count]) return nullptr;
    *val = res;
    return s + count + 1;
}

int lua_utf8lib_len(lua_State* L) {
    size_t len;
    const char* s = luaL_checklstring(L, 1, &len);
    lua_Integer posi = lua_utf8lib_posrelat(luaL_optinteger(L, 2, 1), len);
    lua_Integer posj = lua_utf8lib_posrelat(luaL_optinteger(L, 3, -1), len);
    luaL_argcheck(L, 1 <= posi && --posi <= static_cast<lua_Integer>(len), 2, "initial position out of string");
    luaL_argcheck(L, --posj < static_cast<lua_Integer>(len), 3, "final position out of string");
    lua_Integer n = 0;
    while (posi <= posj) {
        uint32_t code;
        const char* next = lua_utf8lib_decode(s + posi, &code);
        if (next == nullptr) {
            lua_pushnil(L);
            lua_pushinteger(L, posi + 1);
            return 2;
        }
        posi = next - s;
        n++;
    }
    lua_pushinteger(L, n);
    return 1;
}

int lua_utf8lib_codepoint(lua_State* L) {
    size_t len;
    const char* s = luaL_checklstring(L, 1, &len);
    lua_Integer posi = lua_utf8lib_posrelat(luaL_optinteger(L, 2, 1), len);
    lua_Integer pose = lua_utf8lib_posrelat(luaL_optinteger(L, 3, posi), len);
    luaL_argcheck(L, posi >= 1, 2, "out of range");
    luaL_argcheck(L, pose <= static_cast<lua_Integer>(len), 3, "out of range");
    if (posi > pose) return 0;
    if (pose - posi >= INT_MAX) return luaL_error(L, "string slice too long");
    int n = static_cast<int>(pose - posi) + 1;
    luaL_checkstack(L, n, "string slice too long");
    n = 0;
    // Every sequence that starts at or before byte pose; the last may run past it.
    const char* se = s + pose;
    for (s += posi - 1; s < se;) {
        uint32_t code;
        s = lua_utf8lib_decode(s, &code);
        if (s == nullptr) return luaL_error(L, "invalid UTF-8 code");
        lua_pushinteger(L, code);
        n++;
    }
    return n;
}

void lua_utf8lib_pushchar(lua_State* L, int arg) {
    lua_Integer code = luaL_checkinteger(L, arg);
    luaL_argcheck(L, static_cast<lua_Unsigned>(code) <= MAXUNICODE, arg, "value out of range");
    lua_pushfstring(L, "%U", static_cast<long>(code));
}

int lua_utf8lib_char(lua_State* L) {
    int n = lua_gettop(L);
    if (n == 1) {
        lua_utf8lib_pushchar(L, 1);
        return 1;
    }
    lua_aux_BigBuffer B;
    lua_aux_buffinitbig(L, &B);
    for (int i = 1; i <= n; i++) {
        lua_utf8lib_pushchar(L, i);
        luaL_addvalue(&B);
    }
    luaL_pushresult(&B);
    return 1;
}

int lua_utf8lib_offset(lua_State* L) {
    size_t len;
    const char* s = luaL_checklstring(L, 1, &len);
    lua_Integer n = luaL_checkinteger(L, 2);
    lua_Integer posi = n >= 0 ? 1 : static_cast<lua_Integer>(len) + 1;
    posi = lua_utf8lib_posrelat(luaL_optinteger(L, 3, posi), len);
    luaL_argcheck(L, 1 <= posi && --posi <= static_cast<lua_Integer>(len), 3, "position out of range");
    // s[len] is the terminating zero, never a continuation byte, so the scans stop there.
    if (n == 0) {
        while (posi > 0 && lua_utf8lib_iscont(s + posi)) posi--;
    } else {
        if (lua_utf8lib_iscont(s + posi)) return luaL_error(L, "initial position is a continuation byte");
        if (n < 0) {
            while (n < 0 && posi > 0) {
                do {
                    posi--;
                } while (posi > 0 && lua_utf8lib_iscont(s + posi));
                n++;
            }
        } else {
            n--;   // the character at posi is the first
            while (n > 0 && posi < static_cast<lua_Integer>(len)) {
                do {
                    posi++;
                } while (lua_utf8lib_iscont(s + posi));
                n--;
            }
        }
    }
    if (n == 0)
        lua_pushinteger(L, posi + 1);
    else
        lua_pushnil(L);
    return 1;
}

// The iterator of codes: (s, i) -> position and code of the character after the one at i.
int lua_utf8lib_iter(lua_State* L) {
    size_t len;
    const char* s = luaL_checklstring(L, 1, &len);
    lua_Integer i = lua_tointeger(L, 2);   // no integer form counts as 0
    size_t n = 0;
    if (i > 0) {
        n = static_cast<size_t>(i - 1);
        if (n < len) {
            n++;   // skip the current character
            while (lua_utf8lib_iscont(s + n)) n++;
        }
    }
    if (n >= len) return 0;
    uint32_t code;
    const char* next = lua_utf8lib_decode(s + n, &code);
    if (next == nullptr || lua_utf8lib_iscont(next)) return luaL_error(L, "invalid UTF-8 code");
    lua_pushinteger(L, static_cast<lua_Integer>(n) + 1);
    lua_pushinteger(L, code);
    return 2;
}

int lua_utf8lib_codes(lua_State* L) {
    luaL_checkstring(L, 1);
    lua_pushcfunction(L, lua_utf8lib_iter);
    lua_pushvalue(L, 1);
    lua_pushinteger(L, 0);
    return 3;
}

const luaL_Reg lua_utf8lib_funcs[] = {
    {"offset", lua_utf8lib_offset},
    {"codepoint", lua_utf8lib_codepoint},
    {"char", lua_utf8lib_char},
    {"len", lua_utf8lib_len},
    {"codes", lua_utf8lib_codes},
    {"charpattern", nullptr},   // the pattern string, set by the opener
    {nullptr, nullptr},
};

// One UTF-8 sequence, as a pattern of the string library (holds a zero byte).
constexpr char CHARPATTERN[] = "[\0-\x7F\xC2-\xF4][\x80-\xBF]*";

}  // namespace

LUAMOD_API int luaopen_utf8(lua_State* L) {
    luaL_newlib(L, lua_utf8lib_funcs);
    lua_pushlstring(L, CHARPATTERN, sizeof(CHARPATTERN) - 1);
    lua_setfield(L, -2, "charpattern");
    return 1;
}
