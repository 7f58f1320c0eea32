// The auxiliary library (luaL_*), binary compatible with stock Lua 5.3: argument checks,
// buffers, metatables of userdata types, registry references, loading and tracebacks.
#pragma once

#include "lua.h"

#include <cstdio>

// Registry keys under which Lua keeps the tables that scripts see as package.loaded and
// package.preload.
#define LUA_LOADED_TABLE "_LOADED"
#define LUA_PRELOAD_TABLE "_PRELOAD"
// The metatable name of io library streams, as passed to luaL_checkudata.
#define LUA_FILEHANDLE "FILE*"

// One past the last status of the core, so a file that can't be opened or read is told apart from
// a syntax error.
inline constexpr int LUA_ERRFILE = LUA_ERRERR + 1;
// Both are negative and so never equal a reference to a stored value. luaL_ref gives LUA_REFNIL
// for nil, and luaL_unref ignores both.
inline constexpr int LUA_NOREF = -2;
inline constexpr int LUA_REFNIL = -1;
// Folds both number sizes into one value: with 8-byte types it is 8 * 16 + 8 = 136. A module
// compiled with other sizes passes another value and fails the version check.
inline constexpr size_t LUAL_NUMSIZES = sizeof(lua_Integer) * 16 + sizeof(lua_Number);

extern "C" {

// Arrays of these end with an entry whose name is null, which is where luaL_setfuncs stops.
struct luaL_Reg {
    const char* name;
    lua_CFunction func;
};

// The layout modules built for stock 5.3 put on their own stacks.
struct luaL_Buffer {
    // Points at initb until the content outgrows it, then at a block kept on the Lua stack. A
    // buffer in use must therefore not be copied or moved, and the stack has to be level again
    // between buffer calls.
    char* b;        // current storage
    size_t size;    // its capacity
    size_t n;       // bytes used
    lua_State* L;
    char initb[LUAL_BUFFERSIZE];
};

// A stream of lua_loadfilex and the io library (stock layout).
struct luaL_Stream {
    FILE* f;
    // Null marks a stream that is closed.
    lua_CFunction closef;
};

void luaL_checkversion_(lua_State* L, lua_Number ver, size_t sz);
// Pushes nothing when the field is missing and returns LUA_TNIL, so the caller pops only after
// another result.
int luaL_getmetafield(lua_State* L, int obj, const char* e);
int luaL_callmeta(lua_State* L, int obj, const char* e);
const char* luaL_tolstring(lua_State* L, int idx, size_t* len);
// Raises an error and does not return; the int result merely allows the form "return
// luaL_argerror(...)".
int luaL_argerror(lua_State* L, int arg, const char* extramsg);
const char* luaL_checklstring(lua_State* L, int arg, size_t* l);
const char* luaL_optlstring(lua_State* L, int arg, const char* def, size_t* l);
lua_Number luaL_checknumber(lua_State* L, int arg);
lua_Number luaL_optnumber(lua_State* L, int arg, lua_Number def);
lua_Integer luaL_checkinteger(lua_State* L, int arg);
lua_Integer luaL_optinteger(lua_State* L, int arg, lua_Integer def);
void luaL_checkstack(lua_State* L, int sz, const char* msg);
void luaL_checktype(lua_State* L, int arg, int t);
void luaL_checkany(lua_State* L, int arg);
// Leaves the metatable on the stack in both cases, and returns 0 when the name was already
// registered.
int luaL_newmetatable(lua_State* L, const char* tname);
void luaL_setmetatable(lua_State* L, const char* tname);
// Returns null on a mismatch, where luaL_checkudata raises an error.
void* luaL_testudata(lua_State* L, int ud, const char* tname);
void* luaL_checkudata(lua_State* L, int ud, const char* tname);
void luaL_where(lua_State* L, int lvl);
int luaL_error(lua_State* L, const char* fmt, ...);
int luaL_checkoption(lua_State* L, int arg, const char* def, const char* const lst[]);
int luaL_fileresult(lua_State* L, int stat, const char* fname);
int luaL_execresult(lua_State* L, int stat);
// Pops the value it stores, and the reference stays valid until luaL_unref releases it.
int luaL_ref(lua_State* L, int t);
void luaL_unref(lua_State* L, int t, int ref);
int luaL_loadfilex(lua_State* L, const char* filename, const char* mode);
int luaL_loadbufferx(lua_State* L, const char* buff, size_t sz, const char* name, const char* mode);
int luaL_loadstring(lua_State* L, const char* s);
lua_Integer luaL_len(lua_State* L, int idx);
const char* luaL_gsub(lua_State* L, const char* s, const char* p, const char* r);
// The nup values on top of the stack become upvalues of each function and are popped.
void luaL_setfuncs(lua_State* L, const luaL_Reg* l, int nup);
int luaL_getsubtable(lua_State* L, int idx, const char* fname);
void luaL_traceback(lua_State* L, lua_State* L1, const char* msg, int level);
void luaL_requiref(lua_State* L, const char* modname, lua_CFunction openf, int glb);

void luaL_buffinit(lua_State* L, luaL_Buffer* B);
char* luaL_prepbuffsize(luaL_Buffer* B, size_t sz);
void luaL_addlstring(luaL_Buffer* B, const char* s, size_t l);
void luaL_addstring(luaL_Buffer* B, const char* s);
// The exception to the level stack rule: it takes the value on top of the stack and pops it.
void luaL_addvalue(luaL_Buffer* B);
void luaL_pushresult(luaL_Buffer* B);
void luaL_pushresultsize(luaL_Buffer* B, size_t sz);
char* luaL_buffinitsize(lua_State* L, luaL_Buffer* B, size_t sz);

// Compatibility with the old module system.
void luaL_pushmodule(lua_State* L, const char* modname, int sizehint);
void luaL_openlib(lua_State* L, const char* libname, const luaL_Reg* l, int nup);
}

// The engine's own string-building buffer: the same record with a larger initial storage, so
// that the usual results need no allocation. Pass &B to every luaL_ buffer function.
struct lua_aux_BigBuffer : luaL_Buffer {
    // Continues directly after initb, so the two arrays form one block of LUA_ENGINE_BUFFERSIZE
    // bytes.
    char more[LUA_ENGINE_BUFFERSIZE - LUAL_BUFFERSIZE];
};
// Checks that the base has no padding at its end, which would break the run from initb into more.
static_assert(sizeof(luaL_Buffer) == 4 * sizeof(void*) + LUAL_BUFFERSIZE);
void lua_aux_buffinitbig(lua_State* L, lua_aux_BigBuffer* B);

// Internal forms of the compatibility functions (same behaviour as the luaL_ names).
const char* lua_aux_findtable(lua_State* L, int idx, const char* fname, int szhint);
void lua_aux_pushmodule(lua_State* L, const char* modname, int sizehint);
void lua_aux_openlib(lua_State* L, const char* libname, const luaL_Reg* l, int nup);
int lua_aux_typeerror(lua_State* L, int arg, const char* tname);
int lua_aux_lastlevel(lua_State* L);
int lua_aux_panic(lua_State* L);
void* lua_aux_alloc(void* ud, void* ptr, size_t osize, size_t nsize);

// The manual's macros.
inline void luaL_checkversion(lua_State* L) { luaL_checkversion_(L, LUA_VERSION_NUM, LUAL_NUMSIZES); }
inline int luaL_loadfile(lua_State* L, const char* f) { return luaL_loadfilex(L, f, nullptr); }
inline void luaL_newlibtable(lua_State* L, const luaL_Reg* l, int n) { (void)l; lua_createtable(L, 0, n); }
// Takes the array by reference so that its length is known; N - 1 leaves out the closing null
// entry. An array of 3 makes a table sized for 2 functions.
template <size_t N> inline void luaL_newlib(lua_State* L, const luaL_Reg (&l)[N]) {
    luaL_checkversion(L);
    lua_createtable(L, 0, static_cast<int>(N - 1));
    luaL_setfuncs(L, l, 0);
}
// As a function it evaluates extramsg even when the condition holds.
inline void luaL_argcheck(lua_State* L, bool cond, int arg, const char* extramsg) { if (!cond) luaL_argerror(L, arg, extramsg); }
inline const char* luaL_checkstring(lua_State* L, int n) { return luaL_checklstring(L, n, nullptr); }
inline const char* luaL_optstring(lua_State* L, int n, const char* d) { return luaL_optlstring(L, n, d, nullptr); }
inline const char* luaL_typename(lua_State* L, int i) { return lua_typename(L, lua_type(L, i)); }
// True means failure. The call is skipped when loading fails, and in both cases the error message
// is left on the stack.
inline bool luaL_dofile(lua_State* L, const char* fn) { return luaL_loadfile(L, fn) || lua_pcall(L, 0, LUA_MULTRET, 0); }
inline bool luaL_dostring(lua_State* L, const char* s) { return luaL_loadstring(L, s) || lua_pcall(L, 0, LUA_MULTRET, 0); }
inline int luaL_getmetatable(lua_State* L, const char* n) { return lua_getfield(L, LUA_REGISTRYINDEX, n); }
inline int luaL_loadbuffer(lua_State* L, const char* s, size_t sz, const char* n) { return luaL_loadbufferx(L, s, sz, n, nullptr); }
inline void luaL_addchar(luaL_Buffer* B, char c) {
    // Making room can move the storage, so B->b is read only afterwards.
    if (B->n >= B->size) luaL_prepbuffsize(B, 1);
    B->b[B->n++] = c;
}
// Counts bytes the caller has already written into space from luaL_prepbuffsize, so s must not
// exceed the size requested there.
inline void luaL_addsize(luaL_Buffer* B, size_t s) { B->n += s; }
inline char* luaL_prepbuffer(luaL_Buffer* B) { return luaL_prepbuffsize(B, LUAL_BUFFERSIZE); }
