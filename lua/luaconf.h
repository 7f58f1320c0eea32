// Build configuration of the script VM's public headers. Only what code built against the
// public API needs; the VM's own limits live in its internal headers.
#pragma once

#define LUA_API extern "C"
#define LUALIB_API extern "C"
#define LUAMOD_API extern "C"

#define LUA_NUMBER double
#define LUA_NUMBER_FMT "%.14g"
#define LUA_INTEGER long long
#define LUA_INTEGER_FMT "%lld"
#define LUAI_UACNUMBER double
#define LUAI_UACINT long long

// The initial storage of a luaL_Buffer as modules built for stock 5.3 declare it on their own
// stacks (64-bit build). The engine's own libraries use a larger variant (lauxlib.h).
#define LUAL_BUFFERSIZE 8192
#define LUA_ENGINE_BUFFERSIZE 32768
