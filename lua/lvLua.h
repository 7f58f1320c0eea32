// Basic types and constants of the script VM, shared by the VM and (later) its C API.
// The shapes follow the Lua 5.3 C API so that modules built for stock 5.3 can link against us.
#pragma once

#include <cstddef>
#include <cstdint>

struct lua_State;
struct lua_Debug;

typedef int64_t lua_Integer;
typedef uint64_t lua_Unsigned;
typedef double lua_Number;
typedef intptr_t lua_KContext;

extern "C" {
typedef int (*lua_CFunction)(lua_State* L);
typedef int (*lua_KFunction)(lua_State* L, int status, lua_KContext ctx);
typedef const char* (*lua_Reader)(lua_State* L, void* ud, size_t* sz);
typedef void* (*lua_Alloc)(void* ud, void* ptr, size_t osize, size_t nsize);
typedef void (*lua_Hook)(lua_State* L, lua_Debug* ar);
// A native method's quick form: see lua_setintmethod.
typedef int (*lua_IntMethod)(void* block, const lua_Integer* args, int nargs, lua_Integer* res);
}
inline constexpr int LUA_INTMETHOD_MAXARGS = 4;

// Thread statuses.
inline constexpr int LUA_OK = 0;
inline constexpr int LUA_YIELD = 1;
inline constexpr int LUA_ERRRUN = 2;
inline constexpr int LUA_ERRSYNTAX = 3;
inline constexpr int LUA_ERRMEM = 4;
inline constexpr int LUA_ERRGCMM = 5;
inline constexpr int LUA_ERRERR = 6;

// Basic types.
inline constexpr int LUA_TNONE = -1;
inline constexpr int LUA_TNIL = 0;
inline constexpr int LUA_TBOOLEAN = 1;
inline constexpr int LUA_TLIGHTUSERDATA = 2;
inline constexpr int LUA_TNUMBER = 3;
inline constexpr int LUA_TSTRING = 4;
inline constexpr int LUA_TTABLE = 5;
inline constexpr int LUA_TFUNCTION = 6;
inline constexpr int LUA_TUSERDATA = 7;
inline constexpr int LUA_TTHREAD = 8;
inline constexpr int LUA_NUMTAGS = 9;

inline constexpr int LUA_MULTRET = -1;
inline constexpr int LUA_MINSTACK = 20;   // native modules built for stock 5.3 rely on 20
inline constexpr int LUA_EXTRASPACE = 16;
inline constexpr int LUA_IDSIZE = 60;

inline constexpr int LUA_RIDX_MAINTHREAD = 1;
inline constexpr int LUA_RIDX_GLOBALS = 2;

// Operator numbers of lua_arith.
inline constexpr int LUA_OPADD = 0;
inline constexpr int LUA_OPSUB = 1;
inline constexpr int LUA_OPMUL = 2;
inline constexpr int LUA_OPMOD = 3;
inline constexpr int LUA_OPPOW = 4;
inline constexpr int LUA_OPDIV = 5;
inline constexpr int LUA_OPIDIV = 6;
inline constexpr int LUA_OPBAND = 7;
inline constexpr int LUA_OPBOR = 8;
inline constexpr int LUA_OPBXOR = 9;
inline constexpr int LUA_OPSHL = 10;
inline constexpr int LUA_OPSHR = 11;
inline constexpr int LUA_OPUNM = 12;
inline constexpr int LUA_OPBNOT = 13;

// Hooks.
inline constexpr int LUA_HOOKCALL = 0;
inline constexpr int LUA_HOOKRET = 1;
inline constexpr int LUA_HOOKLINE = 2;
inline constexpr int LUA_HOOKCOUNT = 3;
inline constexpr int LUA_HOOKTAILCALL = 4;
inline constexpr int LUA_MASKCALL = 1 << LUA_HOOKCALL;
inline constexpr int LUA_MASKRET = 1 << LUA_HOOKRET;
inline constexpr int LUA_MASKLINE = 1 << LUA_HOOKLINE;
inline constexpr int LUA_MASKCOUNT = 1 << LUA_HOOKCOUNT;

struct lua_CallInfo;

// The debug record, field for field as the 5.3 manual has it.
struct lua_Debug {
    int event;
    const char* name;
    const char* namewhat;
    const char* what;
    const char* source;
    int currentline;
    int linedefined;
    int lastlinedefined;
    unsigned char nups;
    unsigned char nparams;
    char isvararg;
    char istailcall;
    char short_src[LUA_IDSIZE];
    lua_CallInfo* i_ci;
};
