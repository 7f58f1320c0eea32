// Runs arbitrary subjects, patterns and replacements through find, match, gmatch and gsub.
// Every call must end in a result or a script error, never a crash, a hang or a leak, and a
// few results must agree with each other: a match found by find is the text match returns,
// and replacing every match by itself gives the subject back.
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "lua/lvStrPattern.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

size_t g_live = 0;

void* Alloc(void*, void* ptr, size_t osize, size_t nsize) {
    if (ptr == nullptr) osize = 0;
    if (nsize == 0) {
        std::free(ptr);
        g_live -= osize;
        return nullptr;
    }
    void* p = std::realloc(ptr, nsize);
    if (p != nullptr) g_live = g_live - osize + nsize;
    return p;
}

// Replacement function: its answer depends on the first argument's length, so every kind of
// result (text, number, keep, bad value) turns up.
int Repl(lua_State* L) {
    size_t l = 0;
    if (lua_type(L, 1) == LUA_TSTRING) lua_tolstring(L, 1, &l);
    switch (l % 5) {
    case 0: lua_pushliteral(L, "<>"); break;
    case 1: lua_pushinteger(L, static_cast<lua_Integer>(l)); break;
    case 2: lua_pushboolean(L, 0); break;
    case 3: lua_pushnil(L); break;
    default:
        if (l > 8) lua_newtable(L);   // an invalid replacement value
        else lua_pushliteral(L, "");
        break;
    }
    return 1;
}

// Calls f(args...) protected; returns the number of results (or -1 on an error, message popped).
int PCall(lua_State* L, lua_CFunction f, int nargs) {
    lua_pushcfunction(L, f);
    lua_insert(L, -nargs - 1);
    const int base = lua_gettop(L) - nargs - 1;
    if (lua_pcall(L, nargs, LUA_MULTRET, 0) != LUA_OK) {
        if (lua_type(L, -1) != LUA_TSTRING) std::abort();
        lua_pop(L, 1);
        return -1;
    }
    return lua_gettop(L) - base;
}

std::string Str(lua_State* L, int idx) {
    size_t l = 0;
    const char* s = lua_tolstring(L, idx, &l);
    return std::string(s, l);
}

void Fuzz(lua_State* L, uint8_t mode, const std::string& s, const std::string& p, const std::string& r) {
    const lua_Integer init = static_cast<int8_t>(mode & 0xF8) / 8;   // -16..15
    // find, with a plain flag from the mode; a match found must be the one match reports
    lua_pushlstring(L, s.data(), s.size());
    lua_pushlstring(L, p.data(), p.size());
    lua_pushinteger(L, init);
    lua_pushboolean(L, mode & 1);
    int n = PCall(L, lua_str_find, 4);
    if (n >= 2 && lua_isinteger(L, -n)) {
        const lua_Integer i = lua_tointeger(L, -n);
        const lua_Integer j = lua_tointeger(L, -n + 1);
        if (i < 1 || j < i - 1 || j > static_cast<lua_Integer>(s.size())) std::abort();
        if (n == 2 && !(mode & 1)) {
            lua_pushlstring(L, s.data(), s.size());
            lua_pushlstring(L, p.data(), p.size());
            lua_pushinteger(L, init);
            const int m = PCall(L, lua_str_match, 3);
            // find searches a pattern without special bytes as text, where a ')' is no error
            if (m < 0 && p.find(')') == std::string::npos) std::abort();
            if (m >= 0) {
                if (m != 1 || Str(L, -1) != s.substr(static_cast<size_t>(i - 1), static_cast<size_t>(j - i + 1))) std::abort();
                lua_pop(L, m);
            }
        }
    }
    if (n > 0) lua_pop(L, n);

    // gmatch until it ends; one more call than there are positions is always enough
    lua_pushlstring(L, s.data(), s.size());
    lua_pushlstring(L, p.data(), p.size());
    n = PCall(L, lua_str_gmatch, 2);
    if (n != 1) std::abort();
    for (size_t k = 0; k <= s.size() + 1; k++) {
        lua_pushvalue(L, -1);
        const int got = lua_pcall(L, 0, LUA_MULTRET, 0) == LUA_OK ? lua_gettop(L) - 1 : -1;
        if (got < 0) {
            lua_pop(L, 1);
            break;
        }
        lua_settop(L, 1);
        if (got == 0) break;
        if (k == s.size() + 1) std::abort();   // more matches than positions
    }
    lua_pop(L, 1);

    // gsub by the given replacement, then by the whole match (which must change nothing)
    lua_pushlstring(L, s.data(), s.size());
    lua_pushlstring(L, p.data(), p.size());
    switch ((mode >> 1) & 3) {
    case 0: lua_pushlstring(L, r.data(), r.size()); break;
    case 1: lua_pushcfunction(L, Repl); break;
    case 2:
        lua_newtable(L);
        lua_pushlstring(L, r.data(), r.size());
        lua_setfield(L, -2, "a");
        lua_pushinteger(L, 7);
        lua_setfield(L, -2, "");
        break;
    default: lua_pushinteger(L, static_cast<lua_Integer>(r.size())); break;
    }
    lua_pushinteger(L, init + 8);
    n = PCall(L, lua_str_gsub, 4);
    if (n > 0) lua_pop(L, n);

    lua_pushlstring(L, s.data(), s.size());
    lua_pushlstring(L, p.data(), p.size());
    lua_pushliteral(L, "%0");
    n = PCall(L, lua_str_gsub, 3);
    if (n == 2) {
        if (Str(L, -2) != s) std::abort();
        if (lua_tointeger(L, -1) < 0 || lua_tointeger(L, -1) > static_cast<lua_Integer>(s.size()) + 1) std::abort();
    }
    if (n > 0) lua_pop(L, n);
}

}  // namespace

// Input: a mode byte, then subject, pattern and replacement separated by 0xFF bytes (the
// pieces may hold any other byte, zero included).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::string parts[3];
    int part = 0;
    for (size_t i = 1; i < size; i++) {
        if (data[i] == 0xFF && part < 2) {
            part++;
            continue;
        }
        parts[part] += static_cast<char>(data[i]);
    }
    lua_State* L = lua_newstate(Alloc, nullptr);
    if (L == nullptr) return 0;
    Fuzz(L, data[0], parts[0], parts[1], parts[2]);
    if (lua_gettop(L) != 0) std::abort();
    lua_close(L);
    if (g_live != 0) std::abort();
    return 0;
}
