// Script functions that ask the renderer for the colour of a pixel or the world position under
// it; the answers come at the end of the next rendered frame and are polled (rows of the engine
// table). A new request replaces one not yet answered.
#pragma once

struct lua_State;

namespace Kesh {

// RequestPixel(x, y), RequestPixelWorldPos(x, y): the pixel's request is pending from now on
// (a request without two numbers asks for (0, 0)).
int l_RequestPixel(lua_State* L);
int l_RequestPixelWorldPos(lua_State* L);
// ReturnPixel() -> nothing while pending, then the answer; ReturnPixelWorldPos() -> nothing
// while pending, then the point ((0, 0, 0) outside every view).
int l_ReturnPixel(lua_State* L);
int l_ReturnPixelWorldPos(lua_State* L);

} // namespace Kesh
