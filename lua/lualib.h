// Openers of the VM's standard libraries. The engine's script state opens them itself with
// luaL_requiref; io, os, math and utf8 are carried but never opened by the engine (only hosts
// for tests and benchmarks open them).
#pragma once

#include "lua.h"

#define LUA_COLIBNAME "coroutine"
#define LUA_TABLIBNAME "table"
#define LUA_IOLIBNAME "io"
#define LUA_OSLIBNAME "os"
#define LUA_STRLIBNAME "string"
#define LUA_UTF8LIBNAME "utf8"
#define LUA_MATHLIBNAME "math"
#define LUA_DBLIBNAME "debug"
#define LUA_LOADLIBNAME "package"

LUAMOD_API int luaopen_base(lua_State* L);
LUAMOD_API int luaopen_coroutine(lua_State* L);
LUAMOD_API int luaopen_table(lua_State* L);
LUAMOD_API int luaopen_io(lua_State* L);
LUAMOD_API int luaopen_os(lua_State* L);
LUAMOD_API int luaopen_string(lua_State* L);
LUAMOD_API int luaopen_utf8(lua_State* L);
LUAMOD_API int luaopen_math(lua_State* L);
LUAMOD_API int luaopen_debug(lua_State* L);
LUAMOD_API int luaopen_package(lua_State* L);
