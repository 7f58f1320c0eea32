// Script functions that pack values into byte strings and turn numbers into text and back (rows
// of the engine table).
#pragma once

#include <string>

struct lua_State;

namespace Kesh {

// EncodeNumbersToString(list): int64 count, then the values (floored), little-endian.
// EncodePointsToString(list): int32 count, then x, y, z per point (z 2147483647 for 2D points).
int l_EncodeNumbersToString(lua_State* L);
int l_EncodePointsToString(lua_State* L);
// StringToNumber(value[, scale]): a number floored times the scale (32 bits); a text through
// atof times the scale, truncated. 0 after a report.
int l_StringToNumber(lua_State* L);
// NumberToString(value[, scale[, format]]): float(value) / float(scale) formatted ("%f" by
// default); "0" after a report.
int l_NumberToString(lua_State* L);
// PackCObjects(objects, point): a pstr of one record per object (class name, position, axis,
// angle, scale); UnpackCObjects(data, table) only checks its arguments.
int l_PackCObjects(lua_State* L);
int l_UnpackCObjects(lua_State* L);
// ThousandsSeparator(): the user's monetary thousands separator, UTF-8.
int l_ThousandsSeparator(lua_State* L);

// The formats NumberToString hands to the formatter: at most one floating conversion (flags,
// a width and a precision of up to three digits each, no '*') and "%%"; nothing else.
bool IsSingleFloatFormat(const std::string& sFormat);

} // namespace Kesh
