// Argument helpers shared by the game's grid functions.
#pragma once

#include <cstdint>

struct lua_State;

namespace Tamb {
class Grid;
}

namespace Kesh {

// Report under the name and push the neutral result: 0, a boolean, or nothing pushed (nil
// through HexFail).
int GridFailInt(lua_State* L, const char* szName, const char* szCondition = "");
int GridFailBool(lua_State* L, const char* szName, const char* szCondition, bool b);

// An integer field of the table at the index (floored); false, with out unchanged, when it is
// missing or no number.
bool TableInt64(lua_State* L, int nTable, const char* szKey, int64_t& nOut);
bool TableInt(lua_State* L, int nTable, const char* szKey, int32_t& nOut);
// A boolean field; anything else leaves out unchanged.
void TableBool(lua_State* L, int nTable, const char* szKey, bool& bOut);

// [-(nArgs + 1), +1, -] Calls the function below the arguments protected under the shared
// message handler and leaves one result (the handler's result, the error, on failure).
// False when the call failed.
bool GridPCall1(lua_State* L, int nArgs);

// Cell reads and writes that skip cells outside the container.
inline bool GridInside(Tamb::Grid* pGrid, int64_t c, int64_t r);

// The height at a world point by the nearest sample, coordinates clamped to the map.
int32_t NearestTerrainHeight(const class Terrain* pTerrain, int64_t x, int64_t y);

// Rounds half away from zero.
inline int64_t RoundHalfAway(double v)
{
    return int64_t(v < 0 ? v - 0.5 : v + 0.5);
}
// a / b rounded half away from zero (b != 0).
inline int64_t DivRound(int64_t a, int64_t b)
{
    if (b < 0)
        a = -a, b = -b;
    return a < 0 ? (a - b / 2) / b : (a + b / 2) / b;
}

} // namespace Kesh

#include "Tamb/base/tbGrid.h"

inline bool Kesh::GridInside(Tamb::Grid* pGrid, int64_t c, int64_t r)
{
    return c >= 0 && r >= 0 && c < pGrid->GetWidth() && r < pGrid->GetHeight();
}
