// The string functions outside format, pack and patterns: byte, char, rep, sub, reverse, upper,
// lower, len and dump, with arbitrary arguments including sizes and positions at the integer
// limits. Nothing may crash, overrun or leak; rep gives exactly the length asked for, reverse
// undoes itself, and a dumped function loads back and dumps to the same bytes.
// Layout of the input:
//   byte 0: collector stress
//   the rest: calls, each an op byte (function in the low 4 bits, argument count above) and
//   its arguments (see lvFuzzPushValue); dump takes one of a few compiled functions instead.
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

const char* const kNames[] = {"byte", "char", "rep", "sub", "reverse", "upper", "lower", "len", "dump"};

const char* const kChunks[] = {
    "return function(a, ...) local t = {a, ...} return #t end",
    "local x, y = 1, 'up' return function() x = x + 1 return y .. x end",
    "local function f(n) if n < 2 then return n end return f(n - 1) + f(n - 2) end return f",
    "return function() return 3.5, 'text', nil, true, 0x7fffffffffffffff, -0.0, 1e308 end",
    "return function(s) for k, v in pairs(s) do s[k] = v .. k end goto done ::done:: return s end",
};

// Pushes a function for dump: a compiled chunk, a closure it returns, or a C function.
bool PushFunction(lua_State* L, uint8_t pick) {
    if (pick % 7 == 6) {
        lua_getglobal(L, "string");
        lua_getfield(L, -1, "len");
        lua_remove(L, -2);
        return true;
    }
    if (luaL_loadstring(L, kChunks[pick % 5]) != LUA_OK) return false;
    if (pick % 7 == 5) return true;   // the main chunk itself
    if (lua_pcall(L, 0, 1, 0) != LUA_OK) return false;
    return true;
}

// Loads a dump and dumps the loaded function again; false when memory ran out.
bool Redump(lua_State* L, const std::string& in, int strip, std::string& out) {
    lua_settop(L, 0);
    int st = luaL_loadbufferx(L, in.data(), in.size(), "=dump", "b");
    if (st == LUA_ERRMEM || (st != LUA_OK && lvFuzzOutOfMemory(L))) return false;
    if (st != LUA_OK) std::abort();   // a dump that does not load
    lua_pushboolean(L, strip);
    if (lvFuzzCallLib(L, "string", "dump", 2) != LUA_OK) {
        if (!lvFuzzOutOfMemory(L)) std::abort();
        return false;
    }
    size_t len;
    const char* d = lua_tolstring(L, -1, &len);
    out.assign(d, len);
    return true;
}

// A dump (on top of the stack) loads back. Loading drops debug information, so the reloaded
// function's dump is a fixed point from the first reload on.
void CheckDump(lua_State* L, int strip) {
    size_t len;
    const char* d = lua_tolstring(L, -1, &len);
    std::string first(d, len), second, third;
    if (!Redump(L, first, strip, second) || !Redump(L, second, strip, third)) return;
    if (second != third) std::abort();
}

void RunCall(lua_State* L, lvFuzzInput& in) {
    uint8_t op = in.Byte();
    int fn = (op & 15) % 9;
    int nargs = (op >> 4) & 3;
    if (fn == 8) {   // dump
        if (!PushFunction(L, in.Byte())) return;
        int strip = (op >> 4) & 1;
        lua_pushboolean(L, strip);
        if (lvFuzzCallLib(L, "string", "dump", 2) == LUA_OK)
            CheckDump(L, strip);
        else if (lua_isstring(L, -1))
            (void)lua_tostring(L, -1);
        return;
    }
    if (fn == 1) nargs += (op >> 6) * 8;   // char takes many codes
    for (int i = 0; i < nargs + (fn != 1); i++) lvFuzzPushValue(L, in);
    const int total = lua_gettop(L);
    // what the checks below need of the arguments, read before the call consumes them
    std::string s;
    bool isRep = fn == 2 && lua_type(L, 1) == LUA_TSTRING && lua_isinteger(L, 2) &&
                 (total < 3 || lua_type(L, 3) == LUA_TSTRING || lua_isnil(L, 3));
    lua_Integer count = isRep ? lua_tointeger(L, 2) : 0;
    size_t seplen = 0;
    if (isRep && total >= 3 && lua_type(L, 3) == LUA_TSTRING) lua_tolstring(L, 3, &seplen);
    if (lua_type(L, 1) == LUA_TSTRING) {
        size_t l;
        const char* p = lua_tolstring(L, 1, &l);
        s.assign(p, l);
    }
    if (lvFuzzCallLib(L, "string", kNames[fn], total) != LUA_OK) return;
    if (isRep) {
        size_t rl;
        lua_tolstring(L, -1, &rl);
        size_t want = count <= 0 ? 0 : size_t(count) * s.size() + (size_t(count) - 1) * seplen;
        if (rl != want) std::abort();
    }
    if (fn == 4 && lua_type(L, -1) == LUA_TSTRING && !s.empty()) {   // reverse of a string argument
        lua_settop(L, 1);
        if (lvFuzzCallLib(L, "string", "reverse", 1) == LUA_OK) {
            size_t rl;
            const char* r = lua_tolstring(L, -1, &rl);
            if (rl != s.size() || std::memcmp(r, s.data(), rl) != 0) std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    lvTestAlloc alloc;
    alloc.maxBlock = size_t(4) << 20;   // rep beyond this ends in a memory error
    lua_State* L = lua_newstate(lvTestAllocFn, &alloc);
    if (L == nullptr) return 0;
    lvTestSetGCStress(L, data[0]);
    luaL_requiref(L, "string", luaopen_string, 1);
    lua_settop(L, 0);
    lvFuzzInput in{data + 1, size - 1};
    for (int calls = 0; in.n > 0 && calls < 32; calls++) {
        RunCall(L, in);
        lua_settop(L, 0);
    }
    lua_close(L);
    if (alloc.live != 0) std::abort();
    return 0;
}
