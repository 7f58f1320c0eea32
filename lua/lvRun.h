// A thin internal entry for running scripts before the full C API exists: load text chunks,
// call functions under protection, reach the globals. Native callers use the value accessors of
// lvObject.h on the stack slots directly.
#pragma once

#include "lvState.h"

// Loads a chunk through a reader; on success the new function is on the stack top with the
// globals table as its first upvalue. On failure the message is on top. Returns the status.
int lv_load(lua_State* L, lua_Reader reader, void* data, const char* chunkname, const char* mode);
int lv_loadbuffer(lua_State* L, const char* buff, size_t size, const char* chunkname, const char* mode = nullptr);

// Calls the function below the top nargs values with yields forbidden, under protection.
// msgh is the stack offset (lv_savestack) of a message handler, or 0 for none. On success the
// results replace function and arguments (nresults of them, or all for LUA_MULTRET); on error
// the error object does. Returns the status.
int lv_pcall(lua_State* L, int nargs, int nresults, ptrdiff_t msgh = 0);

// Loads and runs a text chunk with all results left on the stack; returns the status.
int lv_dostring(lua_State* L, const char* text, const char* chunkname = nullptr);

lua_Table* lv_globals(lua_State* L);
// globals[name] = native function f.
void lv_register(lua_State* L, const char* name, lua_CFunction f);
// Pushes a string / integer (a free slot is made when needed).
void lv_pushstring(lua_State* L, const char* s);
void lv_pushinteger(lua_State* L, lua_Integer n);
