// The game's grid functions: buildable grids, terrain deposits, flight paths, heat targets,
// the grid and terrain utilities and the asynchronous game operations. Script functions of the
// game table (game thread, game lock) and the native cores the benchmarks call.
#pragma once

#include <cstdint>
#include <vector>

#include "Tamb/math/mathPoint.h"

struct lua_State;

namespace Tamb {
class Grid;
}

namespace Kesh {

class Terrain;
class BaseGrid;

// Buildable grid parameters; the defaults of the script table's missing fields.
struct BuildableParams
{
    uint32_t uUnbuildable = 0;
    int32_t nFlatThreshold = 0;
    int32_t nMaxSurfaceHeight = 0;
    int32_t nMaxSurfaceError = 0;
    uint32_t uSurfTypes = 1;
    uint32_t uEnumFlags = 0x100000;
    uint64_t uIgnoreGameFlags = uint64_t(1) << 33;
    int32_t nMapBorder = 0;
};
// Cell heights, edge erosion and (with the current object map) the object pass.
void ComputeBuildableGrid(Terrain* pTerrain, Tamb::Grid* pGrid, const BuildableParams& p, bool bObjects);

// Cells marked from the start (1 = marked, 0 = free), six neighbours, every free neighbour
// spread from; outside cells count as marked. Returns the cells marked, start included.
int64_t FloodFillFree(Tamb::Grid* pGrid, int32_t nColumn, int32_t nRow);

// A new Int8 or Int16 grid of side nNewSize grown from a Float32 source by Catmull-Rom; null
// when the sizes or packings do not fit.
BaseGrid* FastGrowRepack(const BaseGrid* pSrc, int32_t nNewSize, int32_t nPacking);

// The shape list shared by the deposit functions and the flattening.
std::vector<Tamb::Point>& GameSharedShape();

// Terrain stamp of AsyncSetTerrainGrid/SetTerrainGrid on a bare terrain (benchmarks): a
// height grid of Int16 stamped turned by the angle at the world point, plain heights.
void StampHeightGrid(Terrain* pTerrain, const BaseGrid* pHeights, int32_t x, int32_t y, int32_t nAngle);

int l_InitBuildableGrid(lua_State* L);
int l_MaskBuildableGrid(lua_State* L);
int l_BuildableGridRatio(lua_State* L);
int l_HexGridFindBuildable(lua_State* L);
int l_HexGridFloodFill(lua_State* L);
int l_HexGridWorldValues(lua_State* L);
int l_HexGridMask(lua_State* L);

int l_TerrainDeposit_CountTiles(lua_State* L);
int l_TerrainDeposit_Extract(lua_State* L);
int l_TerrainDeposit_GetAmount(lua_State* L);
int l_TerrainDeposit_Check(lua_State* L);
int l_TerrainDeposit_SyncAmount(lua_State* L);
int l_TerrainDeposit_Decode(lua_State* L);
int l_IsDepositObstructed(lua_State* L);

int l_Flight_MarkPathSpline(lua_State* L);
int l_Flight_UnmarkPathSpline(lua_State* L);
int l_Flight_CheckPathSpline(lua_State* L);
int l_Flight_IsAvoiding(lua_State* L);
int l_Flight_GetCollisionTime(lua_State* L);

int l_Heat_AddAmbient(lua_State* L);
int l_Heat_AddCircle(lua_State* L);
int l_Heat_AddColdArea(lua_State* L);

int l_GridBestRandomPos(lua_State* L);
int l_GridConvert(lua_State* L);
int l_GridFastGrowRepack(lua_State* L);
int l_FlattenTerrainInShape(lua_State* L);
int l_SmoothChangeHeightCircle(lua_State* L);
int l_Geysers_FillBuildingGrid(lua_State* L);

int l_SetTerrainGrid(lua_State* L);
int l_AsyncFindSmoothPath(lua_State* L);
int l_AsyncLerpHeatGrid(lua_State* L);
int l_AsyncSetTerrainGrid(lua_State* L);

} // namespace Kesh
