// The shared reader of a point and one integer argument (terrain and collision scripts).
#pragma once

#include <cstdint>

struct lua_State;

namespace Tamb {
struct Point;
}

namespace Kesh {

struct LuaArgCheck
{
    const char* m_szError = nullptr; // null: read; else the condition the caller reports
    lua_State* L = nullptr;
};

// Exactly two arguments: a "Kesh.Point" and a number (floored; a float without an integer value
// reads as 0). The point is written as soon as it is read.
LuaArgCheck ReadPointAndIntArgs(lua_State* L, Tamb::Point& pt, int32_t& n);

} // namespace Kesh
