// Buildable grids: per hex the height a building would stand at, or the scripts' unbuildable
// value U; masks, ratios, the nearest buildable hex, flood fills and world values of hex grids.
// Cells outside a grid read as U (buildable walks) or as marked (flood fills); writes to them
// are dropped.
#include <algorithm>
#include <emmintrin.h>
#include <cstring>
#include <deque>
#include <unordered_set>
#include <vector>

#include "Kesh/math/luaGrid.h"
#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objMap.h"
#include "Kesh/raster/luaXMGrid.h"
#include "Kesh/raster/rgGrid.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaError.h"
#include "Kesh/terrain/geTerrain.h"
#include "Tamb/math/mathCone.h"
#include "geometry/gameGeometry.h"
#include "grids/gameGrids.h"
#include "grids/gridArgs.h"
#include "hex/hexArgs.h"
#include "lua/lua.h"

namespace Kesh {

namespace {

int32_t CellCentreX(int64_t c, int64_t r) { return int32_t(1000 * c + 500 * (r & 1)); }
int32_t CellCentreY(int64_t r) { return int32_t(866 * r); }

bool IgnoredByFlags(GameObject* p, uint64_t uMask)
{
    for (int n = 0; p && n < 64; ++n)
    {
        if (p->m_uGameFlags & uMask)
            return true;
        if ((p->m_uEnumFlags & efRoot) || !p->GetAttachData())
            return false;
        p = p->GetParent();
    }
    return false;
}

} // namespace

namespace {

// Cell heights and edge erosion. A cell's height is the mean of its centre height and of the
// height samples inside its box whose centres fall in its hex, or U when one of them differs
// from the centre height by the threshold or more. The samples are walked once, row by row,
// each run of samples in one hex added to that hex's cell, instead of each cell testing every
// sample of its box.
//
// Along a row of samples only q changes, by 1000 (one hex) every ten samples; the rounding to a
// hex moves with it unless q or s falls on a tie (a multiple of 1000 plus 500, which rounds
// away from zero), so a row without ties repeats the hexes of its first ten samples.
template <class G>
void BuildableHeights(G g, Terrain* pTerrain, const BuildableParams& p)
{
    const uint32_t U = p.uUnbuildable;
    const int64_t W = pTerrain->GetMapWidth(), H = pTerrain->GetMapHeight();
    const int64_t nSamplesX = pTerrain->GetHMapWidth(), nSamplesY = pTerrain->GetHMapHeight();
    const uint16_t* pHeights = pTerrain->GetHeightMap();
    const bool bHeights = pHeights && nSamplesX >= 2 && nSamplesY >= 2;
    const int64_t nBorder = p.nMapBorder;
    const int32_t nCols = g.GetWidth(), nRows = g.GetHeight();
    // The cells whose boxes reach the samples; the others have no samples.
    const int64_t nCellsX = bHeights ? std::min<int64_t>(nCols, (100 * nSamplesX + 500) / 1000 + 2) : 0;
    const int64_t nCellsY = bHeights ? std::min<int64_t>(nRows, (100 * nSamplesY + 577) / 866 + 2) : 0;
    struct Cell
    {
        int64_t t = 0; // the centre height
        int64_t nSum = 0;
        int32_t nCount = 0;
        uint16_t uLow = 0xFFFF, uHigh = 0;
        bool bActive = false;
    };
    static thread_local std::vector<Cell> s_Cells;
    std::vector<Cell>& cells = s_Cells;
    cells.assign(size_t(nCellsX * nCellsY), Cell{});
    for (int32_t r = 0; r < nRows; ++r)
        for (int32_t c = 0; c < nCols; ++c)
        {
            const int64_t x = CellCentreX(c, r), y = CellCentreY(r);
            if (x < nBorder - 1000 || y < nBorder - 1155 || x >= W - nBorder + 1000 || y >= H - nBorder + 1155 ||
                !bHeights)
            {
                g.Set(c, r, U);
                continue;
            }
            const int64_t t = InterpolateHeightMap(Tamb::Point(int32_t(x), int32_t(y)), pHeights, int32_t(nSamplesX),
                                                   int32_t(nSamplesY));
            if (c < nCellsX && r < nCellsY)
            {
                Cell& e = cells[size_t(r * nCellsX + c)];
                e.t = t;
                e.bActive = true;
            }
            else
                g.Set(c, r, uint32_t(t));
        }
    // Whether row j of the samples lies within the boxes of cell row r.
    auto rowReaches = [&](int64_t j, int64_t r) {
        const int64_t y = CellCentreY(r);
        return r >= 0 && r < nCellsY && j >= (y - 577) / 100 && j <= (y + 677) / 100;
    };
    // Samples a .. b of a row that reaches cell row r lie in cell c of it.
    auto addCellRun = [&](const uint16_t* pRow, int64_t a, int64_t b, int64_t c, int64_t r) {
        Cell& e = cells[size_t(r * nCellsX + c)];
        if (!e.bActive)
            return;
        // Within the cell's box, as the cell would walk it.
        const int64_t x = CellCentreX(c, r);
        a = std::max(a, (x - 500) / 100), b = std::min(b, (x + 599) / 100);
        for (int64_t i = a; i <= b; ++i)
        {
            const uint16_t s = pRow[i];
            e.nSum += s;
            ++e.nCount;
            e.uLow = std::min(e.uLow, s);
            e.uHigh = std::max(e.uHigh, s);
        }
    };
    // Samples a .. b of row j lie in hex (q, r).
    auto addRun = [&](int64_t j, const uint16_t* pRow, int64_t a, int64_t b, int64_t q, int64_t r) {
        const int64_t c = q + r / 2;
        if (c >= 0 && c < nCellsX && rowReaches(j, r))
            addCellRun(pRow, a, b, c, r);
    };
    // Sample x coordinates stay inside int32 for the repeating walk.
    const bool bRepeat = 100 * nSamplesX + 50 <= INT32_MAX;
    // Sample rows below the last cell row's box reach no cell.
    const int64_t nRowsUsed = nCellsY > 0 ? std::min<int64_t>(nSamplesY, (CellCentreY(nCellsY - 1) + 677) / 100 + 1) : 0;
    for (int64_t j = 0; j < nRowsUsed && nCellsX > 0; ++j)
    {
        const HexRowTerms terms = HexRowOf(int32_t(100 * j + 50));
        const uint16_t* pRow = pHeights + j * nSamplesX;
        auto hexOf = [&](int64_t i) { return WorldToHexCube(int32_t(100 * i + 50), terms); };
        const int64_t q0 = 50 - terms.k, s0 = -(q0 + terms.r); // q and s of sample 0
        auto tie = [](int64_t v) { return ((v % 1000) + 1000) % 1000 == 500; };
        bool bTies = !bRepeat;
        for (int64_t i = 0; i < 10 && !bTies; ++i)
            bTies = tie(q0 + 100 * i) || tie(s0 - 100 * i);
        if (bTies)
        {
            for (int64_t a = 0; a < nSamplesX;)
            {
                const HexCube h = hexOf(a);
                int64_t b = a;
                while (b + 1 < nSamplesX && hexOf(b + 1).q == h.q && hexOf(b + 1).r == h.r)
                    ++b;
                addRun(j, pRow, a, b, h.q, h.r);
                a = b + 1;
            }
            continue;
        }
        // The runs of the first ten samples, repeated one hex further every ten samples.
        struct Run
        {
            int32_t a, b;
            HexCube h;
        } runs[10];
        int nRuns = 0;
        for (int32_t i = 0; i < 10; ++i)
        {
            const HexCube h = hexOf(i);
            if (nRuns && runs[nRuns - 1].h.q == h.q && runs[nRuns - 1].h.r == h.r)
                runs[nRuns - 1].b = i;
            else
                runs[nRuns++] = Run{i, i, h};
        }
        // Run by run: its hex row, and whether the sample row reaches it, stay the same along
        // the row (the order of a cell's samples does not change its sums and extremes).
        for (int k = 0; k < nRuns; ++k)
        {
            const int64_t r = runs[k].h.r;
            if (!rowReaches(j, r))
                continue;
            const int64_t c0 = runs[k].h.q + r / 2;
            for (int64_t m = std::max<int64_t>(0, -c0); 10 * m + runs[k].a < nSamplesX && c0 + m < nCellsX; ++m)
                addCellRun(pRow, 10 * m + runs[k].a, std::min<int64_t>(10 * m + runs[k].b, nSamplesX - 1), c0 + m, r);
        }
    }
    for (int64_t r = 0; r < nCellsY; ++r)
        for (int64_t c = 0; c < nCellsX; ++c)
        {
            const Cell& e = cells[size_t(r * nCellsX + c)];
            if (!e.bActive)
                continue;
            // Some sample is off by the threshold exactly when one of the extremes is.
            const bool bFlat = !e.nCount || std::max(e.uHigh - e.t, e.t - e.uLow) < p.nFlatThreshold;
            g.Set(int32_t(c), int32_t(r), bFlat ? uint32_t((e.t + e.nSum) / (1 + e.nCount)) : U);
        }
    // Edges: a cell beside an unbuildable one (or beside the grid's edge) goes too.
    for (int32_t r = 0; r < nRows; ++r)
        for (int32_t c = 0; c < nCols; ++c)
        {
            if (g.Get(c, r) == U)
                continue;
            for (const auto& d : HexOffsetNeighbours[r & 1])
            {
                const int64_t nc = int64_t(c) + d[0], nr = int64_t(r) + d[1];
                if (nc < 0 || nr < 0 || nc >= nCols || nr >= nRows || g.Get(int32_t(nc), int32_t(nr)) == U)
                {
                    g.Set(c, r, U - 1);
                    break;
                }
            }
        }
    const uint32_t uMarked = (U - 1) & g.GetMaxValue();
    for (int32_t r = 0; r < nRows; ++r)
        for (int32_t c = 0; c < nCols; ++c)
            if (g.Get(c, r) == uMarked)
                g.Set(c, r, U);
}

} // namespace

void ComputeBuildableGrid(Terrain* pTerrain, Tamb::Grid* pGrid, const BuildableParams& p, bool bObjects)
{
    const uint32_t U = p.uUnbuildable;
    const int32_t nCols = pGrid->GetWidth(), nRows = pGrid->GetHeight();
    WithGridCells(pGrid, [&](auto g) { BuildableHeights(g, pTerrain, p); });
    CMap* pMap = bObjects ? GetCurrentMap() : nullptr;
    if (!pMap)
        return;
    const int64_t R = int64_t(p.nMaxSurfaceError) + 577;
    std::vector<WorldSurface> surfaces;
    pMap->EnumAllFn(
        [&](GameObject* o) -> EEnumerationStatus {
            if (!o->HasAnySurfaceKinds(p.uSurfTypes) || IgnoredByFlags(o, p.uIgnoreGameFlags) ||
                (o->m_uEnumFlags & efRoad))
                return esContinue;
            for (int32_t t = 0; t < nStateSurfaceTypes && t < 32; ++t)
            {
                if (!(p.uSurfTypes & (1u << t)))
                    continue;
                surfaces.clear();
                o->GetWorldSurfaces(t, surfaces);
                for (const WorldSurface& s : surfaces)
                {
                    const Tamb::Point* q = s.m_aCorners;
                    int nBelow = 0, nAbove = 0;
                    for (int k = 0; k < 3; ++k)
                    {
                        const int64_t h = NearestTerrainHeight(pTerrain, q[k].x, q[k].y);
                        nBelow += q[k].z < h;
                        nAbove += int64_t(q[k].z) - h > p.nMaxSurfaceHeight;
                    }
                    if (nBelow == 3 || nAbove == 3)
                        continue;
                    const int64_t x0 = std::min({q[0].x, q[1].x, q[2].x}) - R, x1 = std::max({q[0].x, q[1].x, q[2].x}) + R;
                    const int64_t y0 = std::min({q[0].y, q[1].y, q[2].y}) - R, y1 = std::max({q[0].y, q[1].y, q[2].y}) + R;
                    auto sat = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2)); };
                    int32_t c0, r0, c1, r1;
                    HexCellRangeOfBox(sat(x0), sat(y0), sat(x1), sat(y1), c0, r0, c1, r1);
                    r0 = std::max(r0, 0), c0 = std::max(c0, 0);
                    r1 = std::min(r1, nRows - 1), c1 = std::min(c1, nCols - 1);
                    for (int32_t r = r0; r <= r1; ++r)
                        for (int32_t c = c0; c <= c1; ++c)
                        {
                            const int64_t cx = CellCentreX(c, r), cy = CellCentreY(r);
                            if (cx < x0 || cx > x1 || cy < y0 || cy > y1 || pGrid->Get(c, r) == U)
                                continue;
                            const Tamb::Point base(int32_t(cx), int32_t(cy),
                                                   NearestTerrainHeight(pTerrain, cx, cy) - p.nMaxSurfaceError);
                            if (IntersectTriangleWithCylinder(q[0], q[1], q[2], base, p.nMaxSurfaceHeight, int32_t(R)))
                                pGrid->Set(c, r, U);
                        }
                }
            }
            return esContinue;
        },
        efVisible, p.uEnumFlags);
}

int l_InitBuildableGrid(lua_State* L)
{
    const char* szName = "Kesh::InitBuildableGrid";
    if (lua_gettop(L) != 1 || !lua_istable(L, 1))
        return GridFailBool(L, szName, "", false);
    Tamb::Grid* pGrid = nullptr;
    lua_getfield(L, 1, "buildable_grid");
    const bool bGrid = !CheckGridArg(L, -1, pGrid);
    lua_pop(L, 1);
    if (!bGrid)
        return GridFailBool(L, szName, "tParams.Get(\"buildable_grid\", pGrid)", false);
    BuildableParams p;
    int64_t n = 0;
    if (!TableInt64(L, 1, "unbuildable_z", n))
        return GridFailBool(L, szName, "tParams.Get(\"unbuildable_z\", nUnbuildableZ)", false);
    p.uUnbuildable = uint32_t(n) & pGrid->GetMaxValue();
    TableInt(L, 1, "flat_threshold", p.nFlatThreshold);
    TableInt(L, 1, "max_surface_height", p.nMaxSurfaceHeight);
    TableInt(L, 1, "max_surface_error", p.nMaxSurfaceError);
    if (TableInt64(L, 1, "surf_types", n))
        p.uSurfTypes = uint32_t(n);
    if (TableInt64(L, 1, "enum_flags", n))
        p.uEnumFlags = uint32_t(n);
    if (TableInt64(L, 1, "ignore_game_flags", n))
        p.uIgnoreGameFlags = uint64_t(n);
    TableInt(L, 1, "map_border", p.nMapBorder);
    // Keeps the cylinder and box arithmetic inside 32 bits.
    p.nMaxSurfaceError = std::clamp(p.nMaxSurfaceError, -(1 << 24), 1 << 24);
    p.nMaxSurfaceHeight = std::clamp(p.nMaxSurfaceHeight, -(1 << 24), 1 << 24);
    Terrain* pTerrain = GetCurrentTerrain();
    if (!pTerrain)
        return GridFailBool(L, szName, "terrain", false);
    ComputeBuildableGrid(pTerrain, pGrid, p, true);
    lua_pushboolean(L, 1);
    return 1;
}

int l_MaskBuildableGrid(lua_State* L)
{
    const char* szName = "Kesh::MaskBuildableGrid";
    Tamb::Grid* pGrid = nullptr;
    BaseGrid* pRaster = nullptr;
    uint32_t uValue = 0;
    if (lua_gettop(L) != 3 || CheckGridArg(L, 1, pGrid) || CheckXMGrid(L, 2, pRaster) || LuaGetUInt(L, 3, uValue))
        return GridFailBool(L, szName, "", false);
    Terrain* pTerrain = GetCurrentTerrain();
    if (!pTerrain)
        return GridFailBool(L, szName, "terrain", false);
    const int64_t S = pTerrain->GetMapWidth(), nSide = pRaster->m_nSize;
    uValue &= pGrid->GetMaxValue();
    for (int64_t row = 0; row < nSide; ++row)
        for (int64_t col = 0; col < nSide; ++col)
        {
            const Hex h = WorldToHex(int32_t(col * S / nSide), int32_t(row * S / nSide));
            const int64_t c = HexCol64(h);
            if (GridInside(pGrid, c, h.r) && pGrid->Get(int32_t(c), h.r) == uValue)
                pRaster->SetInt(row * nSide + col, 1);
        }
    lua_pushboolean(L, 1);
    return 1;
}

int l_BuildableGridRatio(lua_State* L)
{
    const char* szName = "Kesh::BuildableGridRatio";
    Tamb::Grid* pGrid = nullptr;
    uint32_t uValue = 0;
    int32_t nScale = 100;
    const int n = lua_gettop(L);
    if (n < 2 || CheckGridArg(L, 1, pGrid) || LuaGetUInt(L, 2, uValue))
        return GridFailInt(L, szName);
    if (n >= 3 && !lua_isnil(L, 3) && LuaGetInt(L, 3, nScale))
        return GridFailInt(L, szName);
    int64_t c0 = 0, r0 = 0, c1 = int64_t(pGrid->GetWidth()) - 1, r1 = int64_t(pGrid->GetHeight()) - 1;
    if (n >= 4 && !lua_isnil(L, 4))
    {
        Tamb::Box box;
        if (LuaGetBox(L, 4, box))
            return GridFailInt(L, szName);
        if (!(box.min.x == box.max.x && box.min.y == box.max.y))
        {
            int32_t a, b, c, d;
            HexCellRangeOfBox(box.min.x, box.min.y, box.max.x, box.max.y, a, b, c, d);
            c0 = a, r0 = b, c1 = c, r1 = d;
        }
    }
    if (c1 < c0 || r1 < r0)
        return GridFailInt(L, szName, "minx <= maxx && miny <= maxy");
    uValue &= pGrid->GetMaxValue();
    // Cells beyond the grid count as holding the value.
    int64_t nDiffer = 0;
    const int64_t nCells = (c1 - c0 + 1) * (r1 - r0 + 1);
    for (int64_t r = std::max<int64_t>(r0, 0); r <= std::min<int64_t>(r1, pGrid->GetHeight() - 1); ++r)
        for (int64_t c = std::max<int64_t>(c0, 0); c <= std::min<int64_t>(c1, pGrid->GetWidth() - 1); ++c)
            nDiffer += pGrid->Get(int32_t(c), int32_t(r)) != uValue;
    const int64_t nProduct = int64_t(nScale) * nDiffer;
    const int64_t nResult = nProduct >= 0 ? (nProduct + nCells / 2) / nCells : (nProduct - nCells / 2) / nCells;
    lua_pushinteger(L, nResult);
    return 1;
}

namespace {

// 0 accepts, 1 rejects, 2 rejects and stops the spread there.
int CheckCandidate(lua_State* L, int nCheck, int nStop, Hex h)
{
    if (!nCheck)
        return 0;
    lua_pushvalue(L, nCheck);
    lua_pushinteger(L, h.q);
    lua_pushinteger(L, h.r);
    if (!GridPCall1(L, 2))
    {
        lua_pop(L, 1);
        return 1;
    }
    int nResult = 1;
    if (lua_isnil(L, -1) || (lua_isboolean(L, -1) && !lua_toboolean(L, -1)))
        nResult = 0;
    else if (nStop && lua_type(L, -1) == LUA_TSTRING && lua_rawequal(L, -1, nStop))
        nResult = 2;
    lua_pop(L, 1);
    return nResult;
}

} // namespace

int l_HexGridFindBuildable(lua_State* L)
{
    const char* szName = "Kesh::HexGridFindBuildable";
    Hex s;
    Tamb::Grid *pOGrid = nullptr, *pBGrid = nullptr;
    uint32_t U = 0;
    const int n = lua_gettop(L);
    if (n < 5 || !HexGetInt(L, 1, s.q) || !HexGetInt(L, 2, s.r) || CheckGridArg(L, 3, pOGrid) ||
        CheckGridArg(L, 4, pBGrid) || LuaGetUInt(L, 5, U))
        return HexFail(L, szName);
    int nCheck = 0, nStop = 0;
    int64_t nMaxDepth = -1;
    if (n >= 6 && lua_istable(L, 6))
    {
        lua_getfield(L, 6, "continue_check");
        if (lua_isfunction(L, -1))
            nCheck = lua_gettop(L);
        else
            lua_pop(L, 1);
        lua_getfield(L, 6, "wrong_value");
        if (lua_type(L, -1) == LUA_TSTRING)
            nStop = lua_gettop(L);
        else
            lua_pop(L, 1);
        TableInt64(L, 6, "max_depth", nMaxDepth);
    }
    else if (n >= 6 && lua_isfunction(L, 6))
    {
        nCheck = 6;
        if (n >= 7 && lua_type(L, 7) == LUA_TSTRING)
            nStop = 7;
    }
    else if (n >= 6 && lua_type(L, 6) == LUA_TNUMBER)
        LuaGetInt64(L, 6, nMaxDepth);
    if (pBGrid->GetWidth() != pOGrid->GetWidth() || pBGrid->GetHeight() != pOGrid->GetHeight())
        return HexFail(L, szName, "pBGrid->m_width == pOGrid->m_width && pBGrid->m_height == pOGrid->m_height");
    U &= pBGrid->GetMaxValue();
    const int64_t c = HexCol64(s);
    if (!GridInside(pBGrid, c, s.r))
        return 0;
    auto candidate = [&](int64_t col, int64_t row) {
        return pOGrid->Get(int32_t(col), int32_t(row)) == 0 && pBGrid->Get(int32_t(col), int32_t(row)) != U;
    };
    auto found = [&](Hex h, int64_t d) {
        lua_pushinteger(L, h.q);
        lua_pushinteger(L, h.r);
        lua_pushinteger(L, d);
        return 3;
    };
    if (candidate(c, s.r) && CheckCandidate(L, nCheck, nStop, s) == 0)
        return found(s, 0);
    struct Entry
    {
        int32_t c, r;
        int64_t d;
    };
    std::deque<Entry> queue{{int32_t(c), s.r, 0}};
    std::unordered_set<int64_t> visited;
    while (!queue.empty())
    {
        const Entry e = queue.front();
        queue.pop_front();
        for (const auto& d : HexOffsetNeighbours[e.r & 1])
        {
            const int64_t nc = int64_t(e.c) + d[0], nr = int64_t(e.r) + d[1];
            if (!GridInside(pBGrid, nc, nr) || !visited.insert(nc + 65536 * nr).second)
                continue;
            if (candidate(nc, nr))
            {
                const Hex h{HexAxialQ(int32_t(nc), int32_t(nr)), int32_t(nr)};
                const int k = CheckCandidate(L, nCheck, nStop, h);
                if (k == 0)
                    return found(h, e.d);
                if (k == 2 || e.d == nMaxDepth)
                    continue;
            }
            queue.push_back({int32_t(nc), int32_t(nr), e.d + 1});
        }
    }
    return 0;
}

namespace {

// A row of a grid as the flood fill walks it. For a dense grid cell c is the bits at one shift
// of word c of the row's band, so runs are found four words at a time and marked with one OR
// per cell (a free cell is 0, so the OR writes exactly 1); other grids go through their calls.
template <class G>
struct FillRow
{
    G* g;
    int32_t r;
    FillRow(G* pCells, int32_t nRow) : g(pCells), r(nRow) {}
    bool Free(int32_t c) const { return g->Get(c, r) == 0; }
    void Mark(int32_t a, int32_t b)
    {
        for (int32_t c = a; c <= b; ++c)
            g->Set(c, r, 1);
    }
    // The first column in [c, end) whose cell is free (FirstFree) or taken (FirstTaken), else end.
    int32_t FirstFree(int32_t c, int32_t end) const
    {
        while (c < end && !Free(c))
            ++c;
        return c;
    }
    int32_t FirstTaken(int32_t c, int32_t end) const
    {
        while (c < end && Free(c))
            ++c;
        return c;
    }
};
template <int bits>
struct FillRow<DenseCells<bits>>
{
    uint32_t* w;
    uint32_t shift, bit;
    __m128i m;
    FillRow(DenseCells<bits>* g, int32_t r)
        : w(g->p + g->stride * (uint32_t(r) / DenseCells<bits>::k)),
          shift(uint32_t(r) % DenseCells<bits>::k * bits), bit(1u << shift),
          m(_mm_set1_epi32(int32_t(DenseCells<bits>::kMask << shift)))
    {
    }
    bool Free(int32_t c) const { return !(w[c] & (DenseCells<bits>::kMask << shift)); }
    void Mark(int32_t a, int32_t b)
    {
        for (int32_t c = a; c <= b; ++c)
            w[c] |= bit;
    }
    // Lanes of four words whose cell is free, as four bits.
    int FreeLanes(int32_t c) const
    {
        const __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + c)), m);
        return _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(v, _mm_setzero_si128())));
    }
    int32_t FirstFree(int32_t c, int32_t end) const
    {
        for (; c + 4 <= end; c += 4)
            if (const int f = FreeLanes(c))
                return c + __builtin_ctz(unsigned(f));
        while (c < end && !Free(c))
            ++c;
        return c;
    }
    int32_t FirstTaken(int32_t c, int32_t end) const
    {
        for (; c + 4 <= end; c += 4)
            if (const int t = ~FreeLanes(c) & 15)
                return c + __builtin_ctz(unsigned(t));
        while (c < end && Free(c))
            ++c;
        return c;
    }
};

// The free cells joined to (c0, r0) by hex steps, filled a row's run at a time: a marked run
// of row r touches the cells of rows r - 1 and r + 1 from one column to its left (even rows)
// or from its own first column to one past its end (odd rows). Which cells end up marked does
// not depend on the order they are reached in, so the fill takes the order that reads the
// fewest cells.
template <class G>
int64_t FillFreeRuns(G& g, int32_t c0, int32_t r0)
{
    const int32_t W = g.GetWidth(), H = g.GetHeight();
    if (c0 < 0 || r0 < 0 || c0 >= W || r0 >= H || g.Get(c0, r0) != 0)
        return 0;
    g.Set(c0, r0, 1);
    if (g.Get(c0, r0) == 0)
        return 0; // a grid without storage marks nothing (and would never fill up)
    struct Run
    {
        int32_t a, b, r;
    };
    static thread_local std::vector<Run> s_Runs;
    std::vector<Run>& runs = s_Runs;
    runs.clear();
    int64_t n = 0;
    // Marks the run of free cells through (c, r), c marked already; its last column.
    auto fill = [&](FillRow<G>& row, int32_t c, int32_t r) {
        int32_t a = c;
        while (a > 0 && row.Free(a - 1))
            --a;
        const int32_t b = row.FirstTaken(c + 1, W) - 1;
        row.Mark(a, b);
        n += b - a + 1;
        runs.push_back({a, b, r});
        return b;
    };
    {
        FillRow<G> row(&g, r0);
        fill(row, c0, r0);
    }
    while (!runs.empty())
    {
        const Run run = runs.back();
        runs.pop_back();
        const int32_t lo = std::max(run.r & 1 ? run.a : run.a - 1, 0);
        const int32_t hi = std::min(run.r & 1 ? run.b + 1 : run.b, W - 1);
        for (const int32_t r : {run.r - 1, run.r + 1})
        {
            if (r < 0 || r >= H)
                continue;
            FillRow<G> row(&g, r);
            for (int32_t c = row.FirstFree(lo, hi + 1); c <= hi; c = row.FirstFree(c, hi + 1))
            {
                row.Mark(c, c);
                c = fill(row, c, r) + 1; // the cell after the run is not free
            }
        }
    }
    return n;
}

} // namespace

int64_t FloodFillFree(Tamb::Grid* pGrid, int32_t nColumn, int32_t nRow)
{
    return WithGridCells(pGrid, [&](auto g) { return FillFreeRuns(g, nColumn, nRow); });
}

int l_HexGridFloodFill(lua_State* L)
{
    const char* szName = "Kesh::HexGridFloodFill";
    Tamb::Grid* pGrid = nullptr;
    Hex s;
    int32_t nFlags = 0;
    const int n = lua_gettop(L);
    if (n < 5 || CheckGridArg(L, 1, pGrid) || !HexGetInt(L, 2, s.q) || !HexGetInt(L, 3, s.r) ||
        !HexGetInt(L, 4, nFlags) || !lua_isfunction(L, 5))
        return HexFail(L, szName);
    const bool bList = nFlags & 1, bRestore = nFlags & 2;
    const int64_t c0 = HexCol64(s);
    if (!GridInside(pGrid, c0, s.r) || pGrid->Get(int32_t(c0), s.r) != 0)
    {
        if (!bList)
            return 0;
        lua_newtable(L);
        return 1;
    }
    pGrid->Set(int32_t(c0), s.r, 1);
    if (pGrid->Get(int32_t(c0), s.r) == 0)
    {
        // The grid holds nothing (freed): no cell can be marked, so none is visited, rather
        // than a walk that never ends.
        if (!bList)
            return 0;
        lua_newtable(L);
        return 1;
    }
    // Copies: the callback may flood again.
    std::vector<std::pair<int32_t, int32_t>> list{{int32_t(c0), s.r}}, restore;
    if (bRestore)
        restore.push_back(list[0]);
    const int nExtra = n - 5;
    if (!lua_checkstack(L, nExtra + 8))
        return HexFail(L, szName);
    for (size_t i = 0; i < list.size(); ++i)
    {
        const auto [c, r] = list[i];
        for (const auto& d : HexOffsetNeighbours[r & 1])
        {
            const int64_t nc = int64_t(c) + d[0], nr = int64_t(r) + d[1];
            if (!GridInside(pGrid, nc, nr) || pGrid->Get(int32_t(nc), int32_t(nr)) != 0)
                continue;
            pGrid->Set(int32_t(nc), int32_t(nr), 1);
            if (bRestore)
                restore.push_back({int32_t(nc), int32_t(nr)});
            lua_pushvalue(L, 5);
            lua_pushinteger(L, HexAxialQ(int32_t(nc), int32_t(nr)));
            lua_pushinteger(L, nr);
            for (int k = 0; k < nExtra; ++k)
                lua_pushvalue(L, 6 + k);
            if (!GridPCall1(L, 2 + nExtra))
            {
                lua_pop(L, 1);
                return 0;
            }
            const bool bSpread = lua_toboolean(L, -1) != 0;
            lua_pop(L, 1);
            if (bSpread)
                list.push_back({int32_t(nc), int32_t(nr)});
        }
    }
    for (const auto& [c, r] : restore)
        pGrid->Set(c, r, 0);
    if (!bList)
        return 0;
    lua_createtable(L, int(std::min<size_t>(list.size(), 1 << 20)), 0);
    lua_Integer k = 0;
    for (const auto& [c, r] : list)
    {
        lua_pushinteger(L, EncodePointCode(Tamb::Point(HexAxialQ(c, r), r)));
        lua_rawseti(L, -2, ++k);
    }
    return 1;
}

int l_HexGridWorldValues(lua_State* L)
{
    const char* szName = "Kesh::HexGridWorldValues";
    Tamb::Grid* pGrid = nullptr;
    const int n = lua_gettop(L);
    if (n < 1 || CheckGridArg(L, 1, pGrid))
        return GridFailInt(L, szName);
    const bool bPoints = n >= 2 && lua_toboolean(L, 2);
    const int64_t w = pGrid->GetWidth(), h = pGrid->GetHeight();
    lua_createtable(L, int(std::min<int64_t>(w * h, 1 << 20)), 0);
    int32_t nMin = INT32_MAX, nMax = INT32_MIN;
    lua_Integer k = 0;
    for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c)
        {
            const int32_t v = int32_t(pGrid->Get(c, r));
            nMin = std::min(nMin, v), nMax = std::max(nMax, v);
            if (bPoints)
                LuaPushPoint(L, Tamb::Point(CellCentreX(c, r), CellCentreY(r), v));
            else
                lua_pushinteger(L, v);
            lua_rawseti(L, -2, ++k);
        }
    lua_pushinteger(L, nMin);
    lua_pushinteger(L, nMax);
    return 3;
}

int l_HexGridMask(lua_State* L)
{
    const char* szName = "Kesh::HexGridMask";
    Tamb::Grid* pGrid = nullptr;
    uint32_t uValue = 0;
    if (lua_gettop(L) != 2 || CheckGridArg(L, 1, pGrid) || LuaGetUInt(L, 2, uValue))
        return HexFail(L, szName);
    uValue &= pGrid->GetMaxValue();
    const int32_t w = pGrid->GetWidth(), h = pGrid->GetHeight();
    Tamb::BitGrid<1>* pResult = NewLuaBitGrid<1>(L, w, h, 0);
    if (!pResult)
        return HexFail(L, szName, "pResult");
    for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c)
            if (pGrid->Get(c, r) == uValue)
                pResult->Set(c, r, 1);
    return 1;
}

} // namespace Kesh
