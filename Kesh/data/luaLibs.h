// The engine's own additions to the script libraries, registered into every new script state
// (script/luaState.cpp): the table and string additions, the global functions that replace and
// extend the base library's, and the utf8 table. Stack effects as in script/luaRegister.h.
#pragma once

struct lua_State;

namespace Kesh {

// [-0, +0, m] Into the global "table": sortby_field, sortby_field_descending, find, count,
// clear, iclear, iequals, icopy, weighted_rand.
void RegisterTableExt(lua_State* L);
// [-0, +0, m] Into the global "string": starts_with, ends_with, find_lower, cmp_lower.
void RegisterStringExt(lua_State* L);
// [-0, +0, m] Into the globals: assert, dbg, error, syntax_error, loadfile, dofile,
// remove_prefix, pack_params, unpack_params, count_params, lessthan, set_loadfile_params,
// hex_dump; then the utf8 table.
void RegisterGlobalExt(lua_State* L);
// [-0, +0, m] Into the global "utf8" (created when missing): len, sub, byte, rfind, Advance,
// Retreat, IsAlpha, IsSeparator, IsStrMoniker, ToUtf16.
void RegisterUtf8Lib(lua_State* L);

// [-0, +0, -] The engine's total order of values (the script function lessthan): by type
// first (none, nil, boolean, light userdata, number, string, table, function, userdata,
// thread), then by value; no metamethod runs.
bool LuaValueLess(lua_State* L, int a, int b);

// The shared loader of dofile and loadfile: reads the file through the file systems and pushes
// the chunk, or the error message. [-0, +1, m] Returns true on success.
bool LuaLoadFile(lua_State* L, const char* szName);

} // namespace Kesh
