// The script library of pstr (script/luaPStr.h): its methods, its globals and the script-code
// text functions that write into it.
#pragma once

struct lua_State;

namespace Kesh {

// [-0, +0, m] Creates the "LuaPStr" metatable with the methods (its own __index) and keeps its
// reference in g_nPStrMetaRef; registers the globals pstr, IsPStr, GetPStrStats and the
// script-code text globals LuaCodeToTupleFast, TupleToLuaCodePStr and TupleToLuaCodeChecksumPStr.
void RegisterPStr(lua_State* L);

// The native function of the method appendf (self, format, values...).
int pstr_Format(lua_State* L);

} // namespace Kesh
