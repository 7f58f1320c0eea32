// A native script module for the package library's tests. It calls the C API of the program
// that loads it, keeps a little state, and tells through an environment variable when it is
// unloaded.
#include "lua/lauxlib.h"
#include "lua/lua.h"

#include <cstdlib>

namespace {

int g_opens = 0;   // luaopen_ calls since this copy of the library was loaded

struct UnloadMark {
    ~UnloadMark() { setenv("PKGMOD_UNLOADED", "1", 1); }
} g_unloadMark;

int Add(lua_State* L) {
    lua_pushinteger(L, luaL_checkinteger(L, 1) + luaL_checkinteger(L, 2));
    return 1;
}

int Opens(lua_State* L) {
    lua_pushinteger(L, g_opens);
    return 1;
}

// The open functions get the module name and the file name.
int Open(lua_State* L, const char* kind) {
    g_opens++;
    lua_createtable(L, 0, 5);
    lua_pushstring(L, kind);
    lua_setfield(L, -2, "kind");
    lua_pushvalue(L, 1);
    lua_setfield(L, -2, "name");
    lua_pushvalue(L, 2);
    lua_setfield(L, -2, "file");
    lua_pushcfunction(L, Add);
    lua_setfield(L, -2, "add");
    lua_pushcfunction(L, Opens);
    lua_setfield(L, -2, "opens");
    return 1;
}

}  // namespace

extern "C" int luaopen_pkgmod(lua_State* L) { return Open(L, "main"); }
extern "C" int luaopen_pkgmod_sub(lua_State* L) { return Open(L, "sub"); }
extern "C" int luaopen_hyph(lua_State* L) { return Open(L, "hyph"); }
extern "C" int luaopen_failing(lua_State* L) { return luaL_error(L, "failing module refuses to open"); }
