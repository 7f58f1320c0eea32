// Script functions that pick what lies under the cursor through the renderer's picker (terrain
// points, object surfaces, objects) and rebuild one passability cell (rows of the engine
// table). Pixels are client pixels of the main window.
#pragma once

#include <cstdint>

#include "Tamb/math/mathPoint.h"

struct lua_State;

namespace Kesh {

// The border clamp of the terrain cursor functions on a map of W x H: a border b other than 0
// holds x in [b, W - b] and y in [b, H - b] (the lower bound tested first) and makes the point
// 2D; b = 0 leaves it as it is.
Tamb::Point ClampToBorder(Tamb::Point p, int32_t b, int32_t W, int32_t H);

// GetTerrainCursorXY(pixel[, border]) -> the terrain point under the pixel.
int l_GetTerrainCursorXY(lua_State* L);
// GetTerrainCursor([border]), GetTerrainGamepadCursor([border]) -> the picker's stored points.
int l_GetTerrainCursor(lua_State* L);
int l_GetTerrainGamepadCursor(lua_State* L);
// GetTerrainCursorObj([pixel]) (also tco), GetTerrainCursorObjSel([pixel]) -> object or nil.
int l_GetTerrainCursorObj(lua_State* L);
int l_GetTerrainCursorObjSel(lua_State* L);
// The first surface hit under the cursor; the 2D point (0, 0) when nothing is hit.
int l_GetClosestSurfHitPoint(lua_State* L);
int l_GetClosestWalkSurfHitPoint(lua_State* L);
// GetCursorObjSel(pixel, candidates[, walkable]) -> the candidate hit closest to the camera.
int l_GetCursorObjSel(lua_State* L);
// GetSurfaceCursorFanPt(rays, angle) -> a surface point near the cursor from a fan of rays.
int l_GetSurfaceCursorFanPt(lua_State* L);
// GetPreciseCursorObj() -> the precise-selection objects of views 1 and 2.
int l_GetPreciseCursorObj(lua_State* L);
// DebugSetBlockPassPos(point): flushes the realm's deferred refresh, then rebuilds the
// passability of the 50-unit cell under the point.
int l_DebugSetBlockPassPos(lua_State* L);

} // namespace Kesh
