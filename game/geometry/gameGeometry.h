// The game's geometry helpers (script functions of the game table) and their native cores.
#pragma once

#include <cstdint>
#include <vector>

#include "Tamb/math/mathPoint.h"

struct lua_State;

namespace Kesh {

class Terrain;

// Point codes: bit 63 set, 21 bits per coordinate offset by 2^20, the height 0x1FFFFF for none;
// 0 is the invalid position.
bool CanEncodePoint(const Tamb::Point& pt);
int64_t EncodePointCode(const Tamb::Point& pt);
Tamb::Point DecodePointCode(int64_t nCode);

struct CableLine
{
    Tamb::Point a, b;
};
// Lines for a span cut by a segment length; 0 for a zero or negative count.
int32_t CableLinesCount(int32_t nSpan, int32_t nSegment);
void CalculateCableLines(const Tamb::Point& F, const Tamb::Point& G, int32_t nHeightDiff, int32_t nSpan, int32_t n,
                         float fTension, std::vector<CableLine>& out);
// 1 when neither the terrain nor a surface of the masked kinds of a flagged object blocks F-G.
// With an end without height the line runs on the map: surfaces block it where they cross it in plan.
int32_t CheckLineOfSight(Terrain* pTerrain, const Tamb::Point& F, const Tamb::Point& G, uint32_t uObjectFlags,
                         uint32_t uSurfaceMask);

int l_EncodePoint(lua_State* L);
int l_DecodePoint(lua_State* L);
int l_CheckLineOfSight(lua_State* L);
int l_CalculateCableLOSTestLines(lua_State* L);
int l_ObjectHierarchyBBox(lua_State* L);
int l_GetRollPitchYaw(lua_State* L);
int l_SetRollPitchYaw(lua_State* L);

} // namespace Kesh
