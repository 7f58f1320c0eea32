// Copies of the height map, the type map and passability into raster grids.
#include <algorithm>
#include <climits>
#include <vector>

#include "raster/luaXMGrid.h"
#include "raster/rgGrid.h"
#include "script/luaTableReader.h"
#include "script/luaTables.h"
#include "terrain/geRealmAccess.h"
#include "terrain/luaTerrainInternal.h"

namespace Kesh::TerrainLua {

using Tamb::Box;
using Tamb::Point;

namespace {

// Samples the current terrain into a square grid for Lua, with one function each for heights,
// ground types and passability. Arguments come either by position, with a grid to fill, or as one
// table of named parameters, where a missing grid is created. The table path checks its input,
// works out the side, calls TargetGrid::Make, fills the cells and calls Push last, so an early
// return still leaves the new grid to the TargetGrid destructor. Failures go through Fail, which
// reports a condition and pushes false or nil. Coordinates are computed in 64 bits, and Sat
// narrows them where a 32-bit value is needed.
int32_t Sat(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// The grid to write: the given one, or a new one of the side and bits (reported when it cannot
// be made). pNew holds the new grid until it is pushed.
struct TargetGrid
{
    BaseGrid* pGrid = nullptr;
    bool bNew = false;

    // Has work to do only when a function returns between Make and Push. A grid passed in by the
    // script never sets bNew, so it is left alone here.
    ~TargetGrid()
    {
        if (bNew && pGrid)
        {
            pGrid->AddRef();
            pGrid->Release();
        }
    }
    // A given grid is accepted as it is and nBits is then ignored, so callers compare its side
    // with nSide beforehand. A side of zero or less, or above nMaxXMGridSide, yields no grid and
    // false.
    bool Make(int64_t nSide, int32_t nBits)
    {
        if (pGrid)
            return true;
        pGrid = nSide > 0 && nSide <= nMaxXMGridSide ? CreateXMGrid(int32_t(nSide), PackingFromBits(nBits)) : nullptr;
        bNew = pGrid != nullptr;
        return bNew;
    }
    // The result: the new grid, or true for a given one.
    void Push(lua_State* L)
    {
        if (!bNew)
        {
            lua_pushboolean(L, 1);
            return;
        }
        PushXMGrid(L, pGrid);
        // From here the Lua value stands for the grid; with bNew still set the destructor would
        // release it as well.
        bNew = false;
    }
};

inline constexpr const char szNoGrid[] = "grid != 0";

// Type at a world position, with 100 units to a type cell: x = 250 falls in column 2. Positions
// off the map are clamped to its edge, and the second clamp keeps the index inside the type map
// when the map is wider than its type cells cover.
int32_t TypeUnder(const Terrain& t, int64_t x, int64_t y)
{
    x = std::clamp<int64_t>(x, 0, t.GetMapWidth() - 1);
    y = std::clamp<int64_t>(y, 0, t.GetMapHeight() - 1);
    const int64_t cx = std::min<int64_t>(x / 100, t.GetTMapWidth() - 1), cy = std::min<int64_t>(y / 100, t.GetTMapHeight() - 1);
    return t.GetTypeMap()[cy * t.GetTMapWidth() + cx];
}

// Mask value for cell (t, j) of a grid with side n; callers skip the cell when it is not zero. A
// mask of another side is stretched over the grid: with n = 100 and a mask side of 50, column 75
// reads mask column 37. No mask reads as 0.
int32_t MaskAt(const BaseGrid* pMask, int64_t t, int64_t j, int64_t n)
{
    if (!pMask)
        return 0;
    const int64_t m = pMask->m_nSize;
    if (m != n && n > 0)
        t = t * m / n, j = j * m / n;
    return pMask->GetInt(j * m + t);
}

// The square of a world box: the side in 100-unit cells and the first cell.
struct BoxSquare
{
    int64_t w, h, m, n, ox, oy, x0, y0;
};

// Widens the box to a square around its middle, so the shorter axis gets equal padding on both
// sides. A box from (1000, 2000) to (1500, 2300) gives w = 500, h = 300, m = 500, n = 5, ox =
// 1000, oy = 1900, x0 = 10 and y0 = 19. An inverted axis counts as length 0, and a side under 100
// units gives n = 0, which Make refuses.
BoxSquare Square(const Box& b)
{
    BoxSquare s{};
    s.w = std::max<int64_t>(int64_t(b.max.x) - b.min.x, 0);
    s.h = std::max<int64_t>(int64_t(b.max.y) - b.min.y, 0);
    s.m = std::max(s.w, s.h);
    s.n = s.m / 100;
    s.ox = b.min.x + (s.w - s.m) / 2;
    s.oy = b.min.y + (s.h - s.m) / 2;
    s.x0 = s.ox / 100;
    s.y0 = s.oy / 100;
    return s;
}

// The max edges are outside, so boxes that share an edge never both claim a point.
bool InBox(const Box& b, int64_t x, int64_t y) { return x >= b.min.x && x < b.max.x && y >= b.min.y && y < b.max.y; }

// On null the report is made and false is already on the Lua stack, so the caller must return 1
// without pushing anything more.
Terrain* SessionTerrain(lua_State* L, const char* szName)
{
    if (!GetRealmAccess().HasSession())
        return Fail(L, szName, "g_pGameSession", Neutral::False), nullptr;
    if (!GetRealmAccess().GetCurrentRealm())
        return Fail(L, szName, "g_pGameSession->GetRealm()", Neutral::False), nullptr;
    Terrain* t = GetCurrentTerrain();
    if (!t)
        Fail(L, szName, szNoTerrain, Neutral::False);
    return t;
}

// By position it takes a grid and an optional step; by name it copies the whole map or the square
// around a box. The two direct copies write m_pData themselves and so accept only Float32 and
// Int16 grids, while the box path goes through SetInt.
int l_GetHeightGrid(lua_State* L)
{
    static const char szName[] = "Kesh::lua_GridHeight";
    const bool bNamed = lua_gettop(L) == 0 || lua_type(L, 1) == LUA_TTABLE;
    TargetGrid target;
    int32_t nStep = 0;
    // CheckXMGrid is true on failure whereas Int is true on success, hence the opposite tests. An
    // absent step stays 0, which leaves the choice of sampling to the grid's side.
    if (!bNamed && (CheckXMGrid(L, 1, target.pGrid) || (!Absent(L, 2) && !Int(L, 2, nStep))))
        return Fail(L, szName, "", Neutral::False);
    const LuaTableReader params(L, 1);
    Box bbox;
    BaseGrid* pMask = nullptr;
    int32_t nInvalidType = -1, nInvalid = 0, nOffset = 0, nBits = 32;
    bool bCheck = false, bBox = false;
    if (bNamed)
    {
        params.Get("grid", target.pGrid);
        // A box whose min equals its max counts as not given, which selects the whole map.
        bBox = params.Get("bbox", bbox) && !(bbox.min.x == bbox.max.x && bbox.min.y == bbox.max.y);
        params.Get("invalid_terrain_idx", nInvalidType);
        params.Get("invalid_height", nInvalid);
        params.Get("invalid_mask", pMask);
        params.Get("offset", nOffset);
        params.Get("bits", nBits);
        params.Get("check_overflow", bCheck);
    }
    Terrain* t = SessionTerrain(L, szName);
    if (!t)
        return 1;
    // A grid has a single side, so only a square height map can be copied cell for cell.
    if (t->GetHMapHeight() != t->GetHMapWidth())
        return Fail(L, szName, "pTerrain->GetHMapHeight() == pTerrain->GetHMapWidth()", Neutral::False);
    const int32_t W = t->GetHMapWidth(), H = t->GetHMapHeight();
    const uint16_t* pMap = t->GetHeightMap();
    auto isIntOrFloat = [](const BaseGrid* g) { return g->m_packing == Tamb::Float32 || g->m_packing == Tamb::Int16; };
    static const char szPacking[] = "grid->m_packing == Tamb::Float32 || grid->m_packing == Tamb::Int16";
    if (!bNamed)
    {
        BaseGrid* g = target.pGrid;
        if (!isIntOrFloat(g))
            return Fail(L, szName, szPacking, Neutral::False);
        const int64_t n = g->m_nSize;
        for (int64_t y = 0; y < n; ++y)
            for (int64_t x = 0; x < n; ++x)
            {
                int32_t h;
                // A positive step sets the world distance between samples: with step 50, cell (3,
                // 2) reads the point (150, 100). Without one, a grid of the map's own side copies
                // the stored heights, and any other side samples at 100 units per cell from the
                // map's origin.
                if (nStep > 0)
                    h = InterpolateHeightMap(Point(Sat(x * nStep), Sat(y * nStep)), pMap, W, H);
                else if (n == W)
                    h = pMap[y * W + x];
                else
                    h = InterpolateHeightMap(Point(Sat(100 * x), Sat(100 * y)), pMap, W, H);
                if (g->m_packing == Tamb::Float32)
                    static_cast<float*>(g->m_pData)[y * n + x] = float(h);
                else
                    static_cast<int16_t*>(g->m_pData)[y * n + x] = int16_t(h);
            }
        lua_pushboolean(L, 1);
        return 1;
    }
    if (!bBox)
    {
        if (target.pGrid && target.pGrid->m_nSize != W)
            return Fail(L, szName, "!grid || grid->m_nSize == size", Neutral::False);
        if (!target.Make(W, nBits))
            return Fail(L, szName, szNoGrid, Neutral::Nil);
        BaseGrid* g = target.pGrid;
        // Tested after Make so that a grid just created from nBits is covered too; on failure the
        // destructor disposes of it.
        if (!isIntOrFloat(g))
            return Fail(L, szName, szPacking, Neutral::False);
        for (int64_t i = 0, n = int64_t(W) * H; i < n; ++i)
        {
            // Added in 64 bits, since a large offset plus a height could overflow 32 bits.
            const int64_t v = int64_t(pMap[i]) + nOffset;
            if (g->m_packing == Tamb::Float32)
                static_cast<float*>(g->m_pData)[i] = float(v);
            else
                static_cast<int16_t*>(g->m_pData)[i] = int16_t(v);
        }
        target.Push(L);
        return 1;
    }
    const BoxSquare s = Square(bbox);
    if (target.pGrid && target.pGrid->m_nSize != s.n)
        return Fail(L, szName, "!grid || grid->m_nSize == gsize", Neutral::False);
    if (!target.Make(s.n, nBits))
        return Fail(L, szName, szNoGrid, Neutral::Nil);
    BaseGrid* g = target.pGrid;
    for (int64_t j = 0; j < s.n; ++j)
        for (int64_t c = 0; c < s.n; ++c)
        {
            const int64_t hx = s.x0 + c, hy = s.y0 + j;
            int32_t v = nInvalid;
            // The bounds tests come first because they guard the index into pMap. A cell that is
            // off the map, outside the real box, masked or of the excluded type keeps nInvalid, to
            // which the offset is not added.
            if (hx >= 0 && hy >= 0 && hx < W && hy < H && InBox(bbox, 100 * hx, 100 * hy) && !MaskAt(pMask, c, j, s.n) &&
                !(nInvalidType >= 0 && TypeUnder(*t, 100 * hx, 100 * hy) == nInvalidType))
                v = Sat(int64_t(pMap[hy * W + hx]) + nOffset);
            const int64_t go = j * s.n + c;
            g->SetInt(go, v);
            // Reading the cell back detects a value the grid did not keep exactly. The result is
            // then nil: a new grid is dropped, while a given one keeps the cells written so far.
            if (bCheck && g->GetInt(go) != v)
                return Fail(L, szName, "grid->GetIntAt(go) == nHeight", Neutral::Nil);
        }
    target.Push(L);
    return 1;
}

// Unlike the height version, the positional form needs exactly two arguments and a positive step.
// By name it can also return the list of types met inside a box.
int l_GetTypeGrid(lua_State* L)
{
    static const char szName[] = "Kesh::lua_GridType";
    const bool bNamed = lua_gettop(L) == 0 || lua_type(L, 1) == LUA_TTABLE;
    TargetGrid target;
    if (!bNamed)
    {
        int32_t nStep = 0;
        if (lua_gettop(L) != 2 || CheckXMGrid(L, 1, target.pGrid) || !Int(L, 2, nStep))
            return Fail(L, szName, "", Neutral::False);
        const Terrain* t = GetCurrentTerrain();
        if (!t)
            return Fail(L, szName, szNoTerrain, Neutral::False);
        if (nStep <= 0)
            return Fail(L, szName, "step > 0", Neutral::False);
        BaseGrid* g = target.pGrid;
        const int64_t n = g->m_nSize;
        // TypeUnder clamps, so samples beyond the map repeat the types along its edge.
        for (int64_t y = 0; y < n; ++y)
            for (int64_t x = 0; x < n; ++x)
                g->SetInt(y * n + x, TypeUnder(*t, x * nStep, y * nStep));
        lua_pushboolean(L, 1);
        return 1;
    }
    const LuaTableReader params(L, 1);
    Box bbox;
    BaseGrid* pMask = nullptr;
    int32_t nInvalidType = -1, nInvalid = -1, nBits = 16;
    bool bList = false;
    params.Get("grid", target.pGrid);
    const bool bBox = params.Get("bbox", bbox) && !(bbox.min.x == bbox.max.x && bbox.min.y == bbox.max.y);
    params.Get("invalid_terrain_idx", nInvalidType);
    params.Get("invalid_type", nInvalid);
    params.Get("invalid_mask", pMask);
    params.Get("bits", nBits);
    params.Get("idx_list", bList);
    const Terrain* t = GetCurrentTerrain();
    if (!t)
        return Fail(L, szName, szNoTerrain, Neutral::False);
    if (t->GetTMapHeight() != t->GetTMapWidth())
        return Fail(L, szName, "pTerrain->GetTMapHeight() == pTerrain->GetTMapWidth()", Neutral::False);
    // Replacing a type by itself changes nothing, so the filter is switched off; -1 means that no
    // type is excluded.
    if (nInvalidType == nInvalid)
        nInvalidType = -1;
    const int32_t W = t->GetTMapWidth(), H = t->GetTMapHeight();
    const uint8_t* pMap = t->GetTypeMap();
    if (!bBox)
    {
        if (target.pGrid && target.pGrid->m_nSize != W)
            return Fail(L, szName, "!grid || grid->m_nSize == size", Neutral::False);
        if (!target.Make(W, nBits))
            return Fail(L, szName, szNoGrid, Neutral::Nil);
        for (int64_t i = 0, n = int64_t(W) * H; i < n; ++i)
            target.pGrid->SetInt(i, pMap[i]);
        target.Push(L);
        return 1;
    }
    const BoxSquare s = Square(bbox);
    // The mask is read below with the grid's own index and no scaling, so its side has to match.
    if (pMask && pMask->m_nSize != s.n)
        return Fail(L, szName, "!invalid_mask || invalid_mask->m_nSize == gsize", Neutral::False);
    if (target.pGrid && target.pGrid->m_nSize != s.n)
        return Fail(L, szName, "!grid || grid->m_nSize == gsize", Neutral::False);
    if (!target.Make(s.n, nBits))
        return Fail(L, szName, szNoGrid, Neutral::Nil);
    // Columns c0 to c1 - 1 and rows r0 to r1 - 1 hold the real box, the rest is padding. For the
    // box (1000, 2000) to (1500, 2300) this gives columns 0 to 4 and rows 1 to 3: r0 = 200 / 200 =
    // 1 and r1 = (2300 - 1900) / 100 = 4.
    const int64_t c0 = (s.m - s.w) / 200, c1 = (int64_t(bbox.max.x) - s.ox) / 100;
    const int64_t r0 = (s.m - s.h) / 200, r1 = (int64_t(bbox.max.y) - s.oy) / 100;
    std::vector<int32_t> seen;
    bool aSeen[256] = {};
    // One flag is enough for values outside 0..255: the map holds bytes, so only nInvalid can lie
    // there.
    bool bInvalidSeen = false;
    for (int64_t i = 0; i < s.n; ++i)
        for (int64_t l = 0; l < s.n; ++l)
        {
            const int64_t tx = s.x0 + l, ty = s.y0 + i;
            int32_t v = nInvalid;
            if (tx >= 0 && ty >= 0 && tx < W && ty < H && l >= c0 && l < c1 && i >= r0 && i < r1 &&
                !(pMask && pMask->GetInt(i * s.n + l)))
            {
                const int32_t nType = pMap[ty * W + tx];
                if (!(nInvalidType >= 0 && nType == nInvalidType))
                    v = nType;
            }
            target.pGrid->SetInt(i * s.n + l, v);
            if (!bList)
                continue;
            const bool bType = v >= 0 && v < 256;
            // Each value enters the list once, in the order the row by row scan first meets it.
            // The invalid value is listed too when some cell received it.
            if (bType ? !aSeen[v] : !bInvalidSeen)
            {
                (bType ? aSeen[v] : bInvalidSeen) = true;
                seen.push_back(v);
            }
        }
    target.Push(L);
    // The list is filled only with idx_list set; otherwise the grid is the sole result.
    if (seen.empty())
        return 1;
    LuaPushInt32Array(L, seen);
    return 2;
}

// By position it clears blocked cells of a given grid; by name it builds a bit mask per 50-unit
// pass cell for the whole map, a circle or a box.
int l_GetPassGrid(lua_State* L)
{
    static const char szName[] = "Kesh::lua_GetPassGrid";
    const bool bNamed = lua_gettop(L) == 0 || lua_type(L, 1) == LUA_TTABLE;
    TargetGrid target;
    if (!bNamed)
    {
        int32_t nStep = 0, nClass = 0;
        uint32_t uFlags = 0;
        // The order matters: ClassFlags runs last because it needs the nClass that Int has just
        // read.
        if (lua_gettop(L) != 3 || CheckXMGrid(L, 1, target.pGrid) || !Int(L, 2, nStep) || !Int(L, 3, nClass) ||
            !ClassFlags(nClass, uFlags))
            return Fail(L, szName, "", Neutral::Nil);
        if (nStep <= 0)
            return Fail(L, szName, "step > 0", Neutral::Nil);
        const Terrain* t = GetCurrentTerrain();
        if (!t)
            return Fail(L, szName, szNoTerrain, Neutral::Nil);
        BaseGrid* g = target.pGrid;
        const int64_t n = g->m_nSize;
        for (int64_t y = 0; y < n; ++y)
            for (int64_t x = 0; x < n; ++x)
                if (!t->IsPassable(Point(Sat(x * nStep), Sat(y * nStep)), uFlags))
                    g->SetInt(y * n + x, 0);
        lua_pushboolean(L, 1);
        return 1;
    }
    const LuaTableReader params(L, 1);
    Box bbox, external;
    Point centre(0, 0);
    BaseGrid* pMask = nullptr;
    int32_t nBits = 8, nClass = 0, nRadius = 0, nBorder = 0, nPassable = 1, nForcedPassable = 0, nForcedImpassable = 0,
            nInvalidType = -1;
    uint32_t uFlags = 0;
    params.Get("grid", target.pGrid);
    const bool bBox = params.Get("bbox", bbox) && !(bbox.min.x == bbox.max.x && bbox.min.y == bbox.max.y);
    const bool bExternal =
        params.Get("external_bbox", external) && !(external.min.x == external.max.x && external.min.y == external.max.y);
    params.Get("bits", nBits);
    params.Get("pfclass", nClass);
    params.Get("radius", nRadius);
    params.Get("center", centre);
    params.Get("border", nBorder);
    params.Get("passable_bit", nPassable);
    params.Get("forced_passable_bit", nForcedPassable);
    params.Get("forced_impassable_bit", nForcedImpassable);
    params.Get("invalid_mask", pMask);
    params.Get("invalid_terrain_idx", nInvalidType);
    if (!ClassFlags(nClass, uFlags))
        return Fail(L, szName, "", Neutral::Nil);
    const Terrain* t = GetCurrentTerrain();
    if (!t)
        return Fail(L, szName, szNoTerrain, Neutral::Nil);
    if (t->GetMapHeight() != t->GetMapWidth())
        return Fail(L, szName, "pTerrain->GetMapHeight() == pTerrain->GetMapWidth()", Neutral::False);
    const int64_t B = t->GetBorder();
    int64_t side = 0, gx0 = 0, gy0 = 0;
    // A box takes precedence over a radius, and with neither the grid matches the pass grid cell
    // for cell, ignoring the border.
    enum { Whole, Circle, InBbox } mode = bBox ? InBbox : nRadius > 0 ? Circle : Whole;
    const int64_t nBorderCells = std::clamp<int64_t>(nBorder, -(1 << 20), 1 << 20);
    int64_t r = 0;
    if (mode == Whole)
        side = t->GetPassWidth();
    else if (mode == Circle)
    {
        // The border adds 50 units per cell on each side, and the side is rounded to the nearest
        // cell. Radius 120 with border 1 gives r = 170 and side = 365 / 50 = 7; with centre.x =
        // 1000 and B = 0 the first column is 830 / 50 = 16.
        r = int64_t(nRadius) + 50 * nBorderCells;
        side = (2 * r + 25) / 50;
        gx0 = (int64_t(centre.x) - r - B) / 50;
        gy0 = (int64_t(centre.y) - r - B) / 50;
    }
    else
    {
        // The box is converted to pass cells, squared around its middle and then widened by the
        // border. With B = 0 and border 1, a box from (100, 100) to (400, 250) has wc = 6 and hc =
        // 3, so side = 8, gx0 = 2 - 1 - 0 = 1 and gy0 = 2 - 1 - 1 = 0.
        const int64_t cx0 = (bbox.min.x - B) / 50, cy0 = (bbox.min.y - B) / 50;
        const int64_t cx1 = (bbox.max.x - B) / 50, cy1 = (bbox.max.y - B) / 50;
        const int64_t wc = cx1 - cx0, hc = cy1 - cy0;
        side = std::max<int64_t>(std::max(wc, hc), 0) + 2 * nBorderCells;
        gx0 = cx0 - nBorderCells - (side - 2 * nBorderCells - wc) / 2;
        gy0 = cy0 - nBorderCells - (side - 2 * nBorderCells - hc) / 2;
    }
    if (target.pGrid && target.pGrid->m_nSize != side)
        return Fail(L, szName, "!grid || grid->m_nSize == gsize", Neutral::False);
    if (!target.Make(side, nBits))
        return Fail(L, szName, szNoGrid, Neutral::Nil);
    BaseGrid* g = target.pGrid;
    // The loop below skips cells and writes only nonzero values, so a box result needs zeros
    // first. In the other modes a given grid keeps its old value wherever no bit is set.
    if (mode == InBbox)
        for (int64_t i = 0, n = g->GetCount(); i < n; ++i)
            g->SetInt(i, 0);
    // Bit numbers start at 1 and 0 turns an output off. With passable_bit 1 and
    // forced_passable_bit 2, a cell that has both stores 1 | 2 = 3.
    const uint32_t uPass = BitOf(nPassable), uFP = BitOf(nForcedPassable), uFI = BitOf(nForcedImpassable);
    const int64_t pw = t->GetPassWidth(), ph = t->GetPassHeight();
    // The radius without the border: border cells enlarge the grid but stay outside the circle.
    // The square is taken in 64 bits, as a radius of 50000 already gives 2500000000.
    const int64_t rr = int64_t(nRadius) * nRadius;
    for (int64_t i = 0; i < side; ++i)
        for (int64_t k = 0; k < side; ++k)
        {
            const int64_t px = gx0 + k, py = gy0 + i;
            // Tests use the middle of the pass cell: with B = 0, column 16 covers 800 to 849 and
            // is judged at 825.
            const int64_t cx = B + 50 * px + 25, cy = B + 50 * py + 25;
            if (mode == Circle && (!InMap(*t, cx, cy) ||
                                   (cx - centre.x) * (cx - centre.x) + (cy - centre.y) * (cy - centre.y) > rr))
                continue;
            if (mode == InBbox && (!InBox(bbox, cx, cy) || !InMap(*t, cx, cy)))
                continue;
            if (bExternal && !InBox(external, cx, cy))
                continue;
            if (MaskAt(pMask, k, i, side))
                continue;
            if (nInvalidType >= 0 && TypeUnder(*t, cx, cy) == nInvalidType)
                continue;
            uint32_t v = 0;
            // The grid may reach past the pass grid, for example through its border or padding, so
            // the cell lookups need this check.
            if (px >= 0 && py >= 0 && px < pw && py < ph)
            {
                const int32_t x = int32_t(px), y = int32_t(py);
                if (t->IsPassableCell(x, y, uFlags))
                    v |= uPass;
                if (t->GetForcePassableGrid()->Get(x, y))
                    v |= uFP;
                if (t->GetForceImpassableGrid()->Get(x, y))
                    v |= uFI;
            }
            if (v)
                g->SetInt(i * side + k, int32_t(v));
        }
    target.Push(L);
    return 1;
}

} // namespace

// The extern declaration in luaTerrainInternal.h gives this const table external linkage, so the
// header must stay included. The getters have internal linkage and are reached from other units
// through these entries; the null pair ends the list.
const luaL_Reg g_aGridFuncs[] = {
    {"GetHeightGrid", l_GetHeightGrid},
    {"GetTypeGrid", l_GetTypeGrid},
    {"GetPassGrid", l_GetPassGrid},
    {"SetHeightGrid", l_SetHeightGrid},
    {"SetTypeGrid", l_SetTypeGrid},
    {"SetPassGrid", l_SetPassGrid},
    {nullptr, nullptr},
};

} // namespace Kesh::TerrainLua
