// The utf8 library on arbitrary bytes and positions: len, codepoint, offset, char and the codes
// iterator. Nothing may crash, read outside the string or leak, and a string that len accepts
// must come back unchanged through codepoint and char. Layout of the input:
//   byte 0: collector stress; byte 1: length n of the subject, then its n bytes
//   the rest: calls, each an op byte (function in the low 3 bits, argument count above) and
//   its arguments (see lvFuzzPushValue).
#include "lvFuzzArgs.h"
#include "lvTestLib.h"

#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "lua/lualib.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* const kNames[] = {"len", "codepoint", "offset", "char", "codes"};

// Walks the codes iterator to its end or its error; the positions must rise and stay inside.
void WalkCodes(lua_State* L, const std::string& s) {
    lua_pushlstring(L, s.data(), s.size());
    if (lvFuzzCallLib(L, "utf8", "codes", 1) != LUA_OK) {
        lua_settop(L, 0);
        return;
    }
    lua_Integer last = 0;
    for (int i = 0; i < 5000; i++) {
        lua_pushvalue(L, 1);
        lua_pushvalue(L, 2);
        lua_pushvalue(L, 3);
        if (lua_pcall(L, 2, 2, 0) != LUA_OK || lua_isnil(L, -2)) break;
        lua_Integer pos = lua_tointeger(L, -2);
        if (pos <= last || pos > static_cast<lua_Integer>(s.size())) std::abort();
        last = pos;
        lua_settop(L, 4);
        lua_replace(L, 3);   // the position becomes the control value
    }
    lua_settop(L, 0);
}

// A string that len accepts decodes to code points that char encodes back to the same bytes.
void CheckRoundTrip(lua_State* L, const std::string& s) {
    lua_pushlstring(L, s.data(), s.size());
    if (lvFuzzCallLib(L, "utf8", "len", 1) != LUA_OK || !lua_isinteger(L, 1)) {
        lua_settop(L, 0);
        return;
    }
    lua_Integer n = lua_tointeger(L, 1);
    lua_settop(L, 0);
    if (n == 0 || n > 2000) return;
    lua_pushlstring(L, s.data(), s.size());
    lua_pushinteger(L, 1);
    lua_pushinteger(L, -1);
    if (lvFuzzCallLib(L, "utf8", "codepoint", 3) != LUA_OK) {
        if (!lvFuzzOutOfMemory(L)) std::abort();   // len said every sequence is valid
        lua_settop(L, 0);
        return;
    }
    if (lua_gettop(L) != n) std::abort();
    if (lvFuzzCallLib(L, "utf8", "char", static_cast<int>(n)) != LUA_OK) {
        if (!lvFuzzOutOfMemory(L)) std::abort();
        lua_settop(L, 0);
        return;
    }
    size_t rl;
    const char* r = lua_tolstring(L, -1, &rl);
    if (r == nullptr || rl != s.size() || std::memcmp(r, s.data(), rl) != 0) std::abort();
    lua_settop(L, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    lvTestAlloc alloc;
    alloc.maxBlock = size_t(16) << 20;
    lua_State* L = lua_newstate(lvTestAllocFn, &alloc);
    if (L == nullptr) return 0;
    lvTestSetGCStress(L, data[0]);
    luaL_requiref(L, "utf8", luaopen_utf8, 1);
    lua_settop(L, 0);
    lvFuzzInput in{data + 1, size - 1};
    size_t slen = in.Byte();
    if (slen > in.n) slen = in.n;
    std::string subject(reinterpret_cast<const char*>(in.p), slen);
    in.p += slen;
    in.n -= slen;

    for (int calls = 0; in.n > 0 && calls < 32; calls++) {
        uint8_t op = in.Byte();
        int fn = (op & 7) % 5;
        int nargs = (op >> 3) & 3;
        if (fn == 4) {
            WalkCodes(L, subject);
            continue;
        }
        int pushed = 0;
        if (fn != 3) {   // char takes only code points
            lua_pushlstring(L, subject.data(), subject.size());
            pushed = 1;
        }
        for (int i = 0; i < nargs + (fn == 3 ? (op >> 5) * 3 : 0); i++, pushed++) lvFuzzPushValue(L, in);
        lvFuzzCallLib(L, "utf8", kNames[fn], pushed);
        lua_settop(L, 0);
    }
    CheckRoundTrip(L, subject);
    lua_close(L);
    if (alloc.live != 0) std::abort();
    return 0;
}
