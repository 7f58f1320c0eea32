// The C API of the script VM, binary compatible with stock Lua 5.3 so that native modules
// built against stock headers link against us: same names, signatures and constants, with
// C linkage. Includes the VM's basic types (lvLua.h).
#pragma once

#include "lvLua.h"
#include "luaconf.h"

#include <cstdarg>

#define LUA_VERSION_MAJOR "5"
#define LUA_VERSION_MINOR "3"
#define LUA_VERSION_NUM 503
#define LUA_VERSION_RELEASE "6"
#define LUA_VERSION "Lua 5.3"
#define LUA_RELEASE "Lua 5.3.6"
#define LUA_SIGNATURE "\x1bLua"

// The largest stack a thread may have; the pseudo-indices lie below it.
inline constexpr int LUA_MAXSTACK_API = 1000000;
inline constexpr int LUA_REGISTRYINDEX = -LUA_MAXSTACK_API - 1000;
inline constexpr int lua_upvalueindex(int i) { return LUA_REGISTRYINDEX - i; }

inline constexpr int LUA_OPEQ = 0;
inline constexpr int LUA_OPLT = 1;
inline constexpr int LUA_OPLE = 2;

inline constexpr int LUA_GCSTOP = 0;
inline constexpr int LUA_GCRESTART = 1;
inline constexpr int LUA_GCCOLLECT = 2;
inline constexpr int LUA_GCCOUNT = 3;
inline constexpr int LUA_GCCOUNTB = 4;
inline constexpr int LUA_GCSTEP = 5;
inline constexpr int LUA_GCSETPAUSE = 6;
inline constexpr int LUA_GCSETSTEPMUL = 7;
inline constexpr int LUA_GCISRUNNING = 9;

extern "C" {
typedef int (*lua_Writer)(lua_State* L, const void* p, size_t sz, void* ud);

// State, threads, coroutines (defined with the VM's state and call code).
lua_State* lua_newstate(lua_Alloc f, void* ud);
void lua_close(lua_State* L);
lua_State* lua_newthread(lua_State* L);
int lua_resume(lua_State* L, lua_State* from, int narg);
int lua_yieldk(lua_State* L, int nresults, lua_KContext ctx, lua_KFunction k);
int lua_isyieldable(lua_State* L);
int lua_status(lua_State* L);

lua_CFunction lua_atpanic(lua_State* L, lua_CFunction panicf);
const lua_Number* lua_version(lua_State* L);

// Stack.
int lua_absindex(lua_State* L, int idx);
int lua_gettop(lua_State* L);
void lua_settop(lua_State* L, int idx);
void lua_pushvalue(lua_State* L, int idx);
void lua_rotate(lua_State* L, int idx, int n);
void lua_copy(lua_State* L, int fromidx, int toidx);
int lua_checkstack(lua_State* L, int n);
void lua_xmove(lua_State* from, lua_State* to, int n);

// Access.
int lua_isnumber(lua_State* L, int idx);
int lua_isstring(lua_State* L, int idx);
int lua_iscfunction(lua_State* L, int idx);
int lua_isinteger(lua_State* L, int idx);
int lua_isuserdata(lua_State* L, int idx);
int lua_type(lua_State* L, int idx);
const char* lua_typename(lua_State* L, int tp);
lua_Number lua_tonumberx(lua_State* L, int idx, int* isnum);
lua_Integer lua_tointegerx(lua_State* L, int idx, int* isnum);
// The n values from idx on while they are numbers, each as lua_tointegerx gives it (a float
// floored, 0 when it has no integer value); returns how many were numbers.
int lua_tointegers(lua_State* L, int idx, int n, lua_Integer* out);
int lua_toboolean(lua_State* L, int idx);
const char* lua_tolstring(lua_State* L, int idx, size_t* len);
size_t lua_rawlen(lua_State* L, int idx);
lua_CFunction lua_tocfunction(lua_State* L, int idx);
void* lua_touserdata(lua_State* L, int idx);
// The block of the userdata at idx when its metatable is the registry's entry nRef (a light
// userdata: when the light userdata type's metatable is), else null; pushes nothing.
void* lua_touserdataofmeta(lua_State* L, int idx, lua_Integer nRef);
// A quick form of a native method, for calls whose arguments after the object are all integers
// (at most LUA_INTMETHOD_MAXARGS of them). When no hook is set and the object is a full userdata
// whose metatable is the registry's entry metaRef, the call runs it in place of the function with
// the object's block, the integers and their count. It returns 1 with its one result in *res, 0
// for no result, or -1 having changed nothing, and then the function itself is called (its
// checks, errors and all). It gives exactly what the function gives for the calls it takes, and
// never raises, yields, allocates or uses a state (lua_IntMethod).
// Records m as f's quick form in L's state (all its threads; again for f replaces it). Returns 0,
// recording nothing, when the state holds as many as it can.
int lua_setintmethod(lua_State* L, lua_CFunction f, lua_IntMethod m, lua_Integer metaRef);
lua_State* lua_tothread(lua_State* L, int idx);
const void* lua_topointer(lua_State* L, int idx);

// Comparison.
int lua_rawequal(lua_State* L, int idx1, int idx2);
int lua_compare(lua_State* L, int idx1, int idx2, int op);

// Push.
void lua_pushnil(lua_State* L);
void lua_pushnumber(lua_State* L, lua_Number n);
void lua_pushinteger(lua_State* L, lua_Integer n);
const char* lua_pushlstring(lua_State* L, const char* s, size_t len);
// As lua_pushlstring (the same string, the same collector step), a short string looked up first
// in the state's string cache under the address of its bytes: for a name read again and again
// from the same place of a buffer that is refilled in place. The cache holds nothing alive.
const char* lua_pushlstringcached(lua_State* L, const char* s, size_t len);
const char* lua_pushstring(lua_State* L, const char* s);
const char* lua_pushvfstring(lua_State* L, const char* fmt, va_list argp);
const char* lua_pushfstring(lua_State* L, const char* fmt, ...);
void lua_pushcclosure(lua_State* L, lua_CFunction fn, int n);
void lua_pushboolean(lua_State* L, int b);
void lua_pushlightuserdata(lua_State* L, void* p);
int lua_pushthread(lua_State* L);

// Get.
int lua_getglobal(lua_State* L, const char* name);
int lua_gettable(lua_State* L, int idx);
int lua_getfield(lua_State* L, int idx, const char* k);
int lua_geti(lua_State* L, int idx, lua_Integer n);
int lua_rawget(lua_State* L, int idx);
int lua_rawgeti(lua_State* L, int idx, lua_Integer n);
int lua_rawgetp(lua_State* L, int idx, const void* p);
void lua_createtable(lua_State* L, int narr, int nrec);
void* lua_newuserdata(lua_State* L, size_t sz);
int lua_getmetatable(lua_State* L, int objindex);
int lua_getuservalue(lua_State* L, int idx);

// Set.
void lua_setglobal(lua_State* L, const char* name);
void lua_settable(lua_State* L, int idx);
void lua_setfield(lua_State* L, int idx, const char* k);
void lua_seti(lua_State* L, int idx, lua_Integer n);
void lua_rawset(lua_State* L, int idx);
void lua_rawseti(lua_State* L, int idx, lua_Integer n);
void lua_rawsetp(lua_State* L, int idx, const void* p);
int lua_setmetatable(lua_State* L, int objindex);
void lua_setuservalue(lua_State* L, int idx);

// Calls and loading.
void lua_callk(lua_State* L, int nargs, int nresults, lua_KContext ctx, lua_KFunction k);
int lua_pcallk(lua_State* L, int nargs, int nresults, int errfunc, lua_KContext ctx, lua_KFunction k);
int lua_load(lua_State* L, lua_Reader reader, void* dt, const char* chunkname, const char* mode);
int lua_dump(lua_State* L, lua_Writer writer, void* data, int strip);

int lua_gc(lua_State* L, int what, int data);

// Miscellaneous.
int lua_error(lua_State* L);
int lua_next(lua_State* L, int idx);
void lua_concat(lua_State* L, int n);
void lua_len(lua_State* L, int idx);
size_t lua_stringtonumber(lua_State* L, const char* s);
lua_Alloc lua_getallocf(lua_State* L, void** ud);

const char* lua_getupvalue(lua_State* L, int funcindex, int n);
const char* lua_setupvalue(lua_State* L, int funcindex, int n);
void* lua_upvalueid(lua_State* L, int fidx, int n);
void lua_upvaluejoin(lua_State* L, int fidx1, int n1, int fidx2, int n2);

// Debug interface (defined with the VM's debug code).
int lua_getstack(lua_State* L, int level, lua_Debug* ar);
int lua_getinfo(lua_State* L, const char* what, lua_Debug* ar);
const char* lua_getlocal(lua_State* L, const lua_Debug* ar, int n);
const char* lua_setlocal(lua_State* L, const lua_Debug* ar, int n);
void lua_sethook(lua_State* L, lua_Hook func, int mask, int count);
lua_Hook lua_gethook(lua_State* L);
int lua_gethookmask(lua_State* L);
int lua_gethookcount(lua_State* L);
}

// The manual's macros, as inline functions where that changes nothing for callers.
inline void* lua_getextraspace(lua_State* L) { return reinterpret_cast<char*>(L) - LUA_EXTRASPACE; }
inline lua_Number lua_tonumber(lua_State* L, int i) { return lua_tonumberx(L, i, nullptr); }
inline lua_Integer lua_tointeger(lua_State* L, int i) { return lua_tointegerx(L, i, nullptr); }
inline void lua_pop(lua_State* L, int n) { lua_settop(L, -n - 1); }
inline void lua_newtable(lua_State* L) { lua_createtable(L, 0, 0); }
inline void lua_pushcfunction(lua_State* L, lua_CFunction f) { lua_pushcclosure(L, f, 0); }
inline void lua_register(lua_State* L, const char* n, lua_CFunction f) { lua_pushcfunction(L, f); lua_setglobal(L, n); }
inline bool lua_isfunction(lua_State* L, int n) { return lua_type(L, n) == LUA_TFUNCTION; }
inline bool lua_istable(lua_State* L, int n) { return lua_type(L, n) == LUA_TTABLE; }
inline bool lua_islightuserdata(lua_State* L, int n) { return lua_type(L, n) == LUA_TLIGHTUSERDATA; }
inline bool lua_isnil(lua_State* L, int n) { return lua_type(L, n) == LUA_TNIL; }
inline bool lua_isboolean(lua_State* L, int n) { return lua_type(L, n) == LUA_TBOOLEAN; }
inline bool lua_isthread(lua_State* L, int n) { return lua_type(L, n) == LUA_TTHREAD; }
inline bool lua_isnone(lua_State* L, int n) { return lua_type(L, n) == LUA_TNONE; }
inline bool lua_isnoneornil(lua_State* L, int n) { return lua_type(L, n) <= 0; }
inline const char* lua_pushliteral(lua_State* L, const char* s) { return lua_pushstring(L, s); }
inline void lua_pushglobaltable(lua_State* L) { lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS); }
inline const char* lua_tostring(lua_State* L, int i) { return lua_tolstring(L, i, nullptr); }
inline void lua_insert(lua_State* L, int idx) { lua_rotate(L, idx, 1); }
inline void lua_remove(lua_State* L, int idx) { lua_rotate(L, idx, -1); lua_pop(L, 1); }
inline void lua_replace(lua_State* L, int idx) { lua_copy(L, -1, idx); lua_pop(L, 1); }
inline void lua_call(lua_State* L, int n, int r) { lua_callk(L, n, r, 0, nullptr); }
inline int lua_pcall(lua_State* L, int n, int r, int f) { return lua_pcallk(L, n, r, f, 0, nullptr); }
inline int lua_yield(lua_State* L, int n) { return lua_yieldk(L, n, 0, nullptr); }
