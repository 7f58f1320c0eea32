// The script-code text writer: appends values to a pstr as text in the syntax of table
// constructors, which the script compiler loads and the fast parser (data/luaCodeParser.h)
// reads back. An indent below 0 gives compact text on one line; 0 or more readable text with
// one entry a line. Values with a __toluacode metamethod write themselves. Stack effects as in
// script/luaRegister.h.
#pragma once

#include <cstddef>

struct lua_State;

namespace Kesh {

struct LuaPStr;

// A table nested deeper than this is written as "{}" (in readable text the level is the
// indent, in compact text the number of enclosing tables).
inline constexpr int nLuaCodeMaxLevel = 29;

enum class LuaQuote
{
    Double,
    Single,
    Auto, // single quotes when the first quote in the bytes is a double quote
};

// [-0, +0, m] The bytes as a quoted literal: \000, \n, \r, \026, \\ and the escaped quote.
void AppendLuaString(lua_State* L, LuaPStr* p, const char* pBytes, size_t nLength, LuaQuote quote);
// [-0, +0, m] The key prefix of a table entry ("name = ", "[5] = ", "[true] = ",
// "['end'] = "); false, with nothing appended, for keys of other kinds.
bool WriteLuaCodeKey(lua_State* L, LuaPStr* p, int nKey);
// [-0, +0, e] Appends the text of the value at nValue to the pstr at nPStr; false when the value
// is not written (light userdata, threads, other userdata, a failing __toluacode), in which case
// the pstr keeps its length.
bool ValueToLuaCode(lua_State* L, int nPStr, int nValue, int nIndent);
// [-0, +0, e] The table form of the table at nTable, without its hash part when bArrayOnly.
void TableToLuaCode(lua_State* L, int nPStr, int nTable, int nIndent, bool bArrayOnly);

// Script functions: the globals TupleToLuaCodePStr and TupleToLuaCodeChecksumPStr, and the pstr
// methods appends, appendv and appendt.
int l_TupleToLuaCodePStr(lua_State* L);
int l_TupleToLuaCodeChecksumPStr(lua_State* L);
int lua_PStrStringToLuaCode(lua_State* L);
int lua_PStrValueToLuaCode(lua_State* L);
int lua_PStrTableToLuaCode(lua_State* L);

} // namespace Kesh
