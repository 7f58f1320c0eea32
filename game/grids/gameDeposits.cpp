// Terrain deposits: a tiled 16-bit grid with one cell per hex (bit 15 the type, bits 0..14 the
// amount in units of the granularity), filled from the terrain types and emptied by buildings.
// Cells outside the deposit grid are skipped.
#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "Kesh/math/luaGrid.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaError.h"
#include "Kesh/terrain/geTerrain.h"
#include "Tamb/math/mathGeom2D.h"
#include "Tamb/math/mathGrid.h"
#include "grids/gameGrids.h"
#include "grids/gridArgs.h"
#include "hex/hexArgs.h"
#include "lua/lua.h"

namespace Kesh {

using DepositGrid = Tamb::HierarchicalGrid<16, 16>;

namespace {

constexpr const char* szShapeEmpty = "uSize > 0";
constexpr const char* szType = "nType && FitsInBits<DEPOSIT_TYPE_BITS>(nType)";

// The defaults mean "not given". The type map holds bytes, so -1 matches no tile, and type 0 is
// refused by every user except the check, which reads it as any type.
struct DepositParams
{
    int64_t nType = 0;
    int64_t nGranularity = 0;
    int64_t nTerrain1 = -1, nTerrain2 = -1;
    int64_t nDensity1 = 0, nDensity2 = 0;
};

// An index past the top of the stack or a value that is not a table leaves the defaults in place
// without an error. Callers therefore test the fields they depend on.
DepositParams ReadParams(lua_State* L, int nIndex)
{
    DepositParams p;
    if (nIndex > lua_gettop(L) || !lua_istable(L, nIndex))
        return p;
    TableInt64(L, nIndex, "gtype", p.nType);
    TableInt64(L, nIndex, "granularity", p.nGranularity);
    TableInt64(L, nIndex, "terrain_idx", p.nTerrain1);
    TableInt64(L, nIndex, "terrain2_idx", p.nTerrain2);
    TableInt64(L, nIndex, "density", p.nDensity1);
    TableInt64(L, nIndex, "density2", p.nDensity2);
    return p;
}

// Gives null for a grid of another class or tile size. Callers test for that before they use the
// cell accessors.
DepositGrid* AsDepositGrid(Tamb::Grid* p)
{
    return dynamic_cast<DepositGrid*>(p);
}

// A shape placed at a building: each offset's deposit cell, in list order.
struct PlacedCell
{
    // Kept in 64 bits because a column computed from a far hex may not fit 32; GridInside is asked
    // before either value is narrowed.
    int64_t c, r;
};

// Turns each offset by d, moves it to world units from P and looks up the hex there. Neighbours in
// a row are 1000 apart; each row is 866 lower and shifted by 500. With P at (0, 0), the rotated
// offset (1, 2) lands at x = 1000 + 2 * 500 = 2000, y = 2 * 866 = 1732. Offsets that fall in the
// same cell each give an entry.
void PlaceShape(const std::vector<Tamb::Point>& shape, const Tamb::Point& P, int32_t d, std::vector<PlacedCell>& out)
{
    out.clear();
    for (const Tamb::Point& e : shape)
    {
        const Hex rot = HexRotate(Hex{e.x, e.y}, d);
        // Summed in 64 bits and clamped afterwards, so that a large offset ends at the edge of the
        // int32 range instead of wrapping round to a cell near the building.
        const int64_t x = int64_t(P.x) + int64_t(rot.q) * 1000 + int64_t(rot.r) * 500;
        const int64_t y = int64_t(P.y) + int64_t(rot.r) * 866;
        const Hex h = WorldToHex(int32_t(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX)),
                                 int32_t(std::clamp<int64_t>(y, INT32_MIN, INT32_MAX)));
        out.push_back({HexCol64(h), h.r});
    }
}

Tamb::Point BuildingPos(GameObject* p)
{
    return p->GetVisualPos();
}

// A cell outside the grid reads as 0, the same as a cell that was never filled, so loops over
// placed cells need no bounds test of their own.
uint32_t CellGet(DepositGrid* g, const PlacedCell& c)
{
    return GridInside(g, c.c, c.r) ? g->GetCell(int32_t(c.c), int32_t(c.r)) : 0;
}

void CellSet(DepositGrid* g, const PlacedCell& c, uint32_t v)
{
    if (GridInside(g, c.c, c.r))
        g->SetCell(int32_t(c.c), int32_t(c.r), v);
}

// Adds up what the listed cells of one type still hold. With a granularity of 10, the cell value
// 0x8005 has type 1 and amount 5 and adds 50. A cell listed twice is counted twice.
int64_t SumLeft(DepositGrid* g, const std::vector<PlacedCell>& cells, int64_t nType, int64_t nGranularity)
{
    int64_t nLeft = 0;
    for (const PlacedCell& c : cells)
    {
        const uint32_t v = CellGet(g, c);
        if (v && int64_t(v >> 15) == nType)
            nLeft += nGranularity * (v & 0x7FFF);
    }
    return nLeft;
}

// One buffer reused by the calls below to save allocations. PlaceShape clears and refills it, so
// its contents last only until the next placement.
std::vector<PlacedCell>& SharedCells()
{
    static std::vector<PlacedCell> s_Cells;
    return s_Cells;
}

} // namespace

// Shared by the script functions that take a building shape, the terrain flattening among them.
// Each reads its own argument into it before use; nothing may rely on the contents after another
// of these functions has run.
std::vector<Tamb::Point>& GameSharedShape()
{
    static std::vector<Tamb::Point> s_Shape;
    return s_Shape;
}

// Counts the terrain tiles under a building's shape. The deposit grid plays no part, and tiles are
// counted whatever their type. The shape's rotated offsets go into a set, so a repeated offset
// does not count its tiles twice.
int l_TerrainDeposit_CountTiles(lua_State* L)
{
    const char* szName = "Kesh::TerrainDeposit_CountTiles";
    std::vector<Tamb::Point>& shape = GameSharedShape();
    GameObject* pObject = nullptr;
    if (lua_gettop(L) != 2 || !HexReadShape(L, 1, shape) || !(pObject = HexGetObject(L, 2)))
        return GridFailInt(L, szName);
    if (shape.empty())
        return GridFailInt(L, szName, szShapeEmpty);
    Terrain* pTerrain = GetCurrentTerrain();
    if (!pTerrain || !pTerrain->GetTypeMap())
        return GridFailInt(L, szName, "terrain");
    const Tamb::Point P = BuildingPos(pObject);
    const int32_t d = ObjectHexDirection(pObject);
    std::set<std::pair<int32_t, int32_t>> offsets;
    // Starts inside out, so the first offset sets all four limits. The shape is known not to be
    // empty here, which keeps these extremes out of the arithmetic below.
    int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
    for (const Tamb::Point& e : shape)
    {
        const Hex rot = HexRotate(Hex{e.x, e.y}, d);
        offsets.insert({rot.q, rot.r});
        const int64_t x = int64_t(P.x) + int64_t(rot.q) * 1000 + int64_t(rot.r) * 500, y = int64_t(P.y) + int64_t(rot.r) * 866;
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
    // The limits so far are hex centres. A hex reaches 500 to each side and about 577 to its top
    // and bottom corners, so the margins take in the whole outer hexes.
    x0 -= 500, x1 += 500, y0 -= 577, y1 += 578;
    const int64_t w = pTerrain->GetTMapWidth(), h = pTerrain->GetTMapHeight();
    // The lower bound is cut down and the upper one rounded up to whole tiles, then both are held
    // to the map: limits of 250 and 1250 give tiles 2 to 13. The extra tiles do no harm, since the
    // hex test below decides. A box wholly off the map leaves an empty range.
    const int64_t i0 = std::max<int64_t>(0, x0 / 100), i1 = std::min(w - 1, (x1 + 99) / 100);
    const int64_t j0 = std::max<int64_t>(0, y0 / 100), j1 = std::min(h - 1, (y1 + 99) / 100);
    int64_t nCount = 0;
    for (int64_t j = j0; j <= j1; ++j)
        for (int64_t i = i0; i <= i1; ++i)
        {
            // The tile is taken relative to the building, which puts the building at the centre of
            // hex (0, 0) and lets the result be compared with the rotated offsets directly, even
            // if the building does not stand on a hex centre.
            const Hex hx = WorldToHex(int32_t(100 * i - P.x), int32_t(100 * j - P.y));
            nCount += offsets.count({hx.q, hx.r}) != 0;
        }
    lua_pushinteger(L, nCount);
    return 1;
}

// Takes up to nAmount from the deposit cells under a building and returns the amount taken and the
// amount left. The demand is spread evenly in rounds; what poor cells can't give is asked of the
// others in the next round.
int l_TerrainDeposit_Extract(lua_State* L)
{
    const char* szName = "Kesh::TerrainDeposit_Extract";
    std::vector<Tamb::Point>& shape = GameSharedShape();
    GameObject* pObject = nullptr;
    Tamb::Grid* pGrid = nullptr;
    int64_t nAmount = 0;
    if (lua_gettop(L) != 5 || !HexReadShape(L, 1, shape) || !(pObject = HexGetObject(L, 2)) ||
        CheckGridArg(L, 3, pGrid) || !lua_istable(L, 4) || LuaGetInt64(L, 5, nAmount))
        return GridFailInt(L, szName);
    if (shape.empty())
        return GridFailInt(L, szName, szShapeEmpty);
    const DepositParams p = ReadParams(L, 4);
    // The type is stored in a single bit and 0 means none, so 1 is the only type that can be
    // extracted.
    if (p.nType != 1)
        return GridFailInt(L, szName, szType);
    if (!GetCurrentTerrain())
        return GridFailInt(L, szName, "terrain");
    DepositGrid* g = AsDepositGrid(pGrid);
    if (!g)
        return GridFailInt(L, szName, "pDGrid");
    // Without a granularity no amount can be divided out.
    if (p.nGranularity <= 0)
        return GridFailInt(L, szName, "nGranularity > 0");
    std::vector<PlacedCell>& cells = SharedCells();
    PlaceShape(shape, BuildingPos(pObject), ObjectHexDirection(pObject), cells);
    const int64_t gran = p.nGranularity;
    int64_t A = nAmount, k = int64_t(cells.size()), nExtracted = 0;
    // Example with granularity 1, cells of 2, 5 and 5, and 12 wanted: the quota is 4, the cells
    // give 2, 4 and 4, and 2 remain. The next quota is 2 / 3 rounded up, 1, and the second and
    // third cells give 1 each. The rounds end when the demand is met or a whole round finds no
    // cell to take from.
    while (A > 0 && k > 0)
    {
        // Rounded up, so the quota is at least 1 and a small remainder is still shared out. k is
        // then counted afresh and holds the cells that gave something in this round.
        const int64_t quota = (A + k - 1) / k;
        k = 0;
        for (const PlacedCell& c : cells)
        {
            if (A <= 0)
                break;
            const uint32_t v = CellGet(g, c);
            const int64_t a = v & 0x7FFF;
            // An exhausted cell is passed over, so it does not count in the next round's k and the
            // quota of the others grows.
            if (!v || int64_t(v >> 15) != p.nType || !a)
                continue;
            const int64_t avail = a * gran;
            // The last cells of a round may be asked for less than the quota, since rounding it up
            // can make the quotas add up to more than the demand.
            const int64_t t = std::min(quota, A);
            const int64_t l = std::max<int64_t>(avail - t, 0);
            // At least one unit was taken, so l is below a * gran and the stored amount falls by
            // one or more; this is what makes the rounds end. An emptied cell keeps its type bit
            // and reads 0x8000, which is not zero, so readers have to test the low 15 bits too.
            CellSet(g, c, uint32_t(p.nType << 15) | uint32_t(l / gran));
            nExtracted += avail - l;
            A -= avail - l;
            ++k;
        }
    }
    lua_pushinteger(L, nExtracted);
    // Read back from the cells after the writes, so it is the amount the grid now holds.
    lua_pushinteger(L, SumLeft(g, cells, p.nType, gran));
    return 2;
}

// Takes either a shape, object, grid and parameters, or an object, radius, grid and parameters. A
// number as the second argument selects the circle. Neither form changes the grid.
int l_TerrainDeposit_GetAmount(lua_State* L)
{
    const char* szName = "Kesh::TerrainDeposit_GetAmount";
    if (lua_gettop(L) != 4)
        return GridFailInt(L, szName);
    std::vector<Tamb::Point>& shape = GameSharedShape();
    GameObject* pObject = nullptr;
    Tamb::Grid* pGrid = nullptr;
    const bool bCircle = lua_type(L, 2) == LUA_TNUMBER;
    int32_t nRadius = 0;
    if (bCircle)
    {
        if (!(pObject = HexGetObject(L, 1)) || LuaGetInt(L, 2, nRadius) || CheckGridArg(L, 3, pGrid) ||
            !lua_istable(L, 4))
            return GridFailInt(L, szName);
        if (nRadius <= 0)
            return GridFailInt(L, szName, "nRadius > 0");
    }
    else
    {
        if (!HexReadShape(L, 1, shape) || !(pObject = HexGetObject(L, 2)) || CheckGridArg(L, 3, pGrid) ||
            !lua_istable(L, 4))
            return GridFailInt(L, szName);
        if (shape.empty())
            return GridFailInt(L, szName, "vShape.size() > 0");
    }
    const DepositParams p = ReadParams(L, 4);
    if (p.nType != 1)
        return GridFailInt(L, szName, szType);
    if (!GetCurrentTerrain())
        return GridFailInt(L, szName, "terrain");
    DepositGrid* g = AsDepositGrid(pGrid);
    if (!g)
        return GridFailInt(L, szName, "pDGrid");
    const Tamb::Point P = BuildingPos(pObject);
    int64_t nSum = 0;
    if (!bCircle)
    {
        // An object with no valid position covers no deposit; the answer is 0 and not an error.
        if (P == ptInvalidPos)
        {
            lua_pushinteger(L, 0);
            return 1;
        }
        std::vector<PlacedCell>& cells = SharedCells();
        PlaceShape(shape, P, ObjectHexDirection(pObject), cells);
        nSum = SumLeft(g, cells, p.nType, p.nGranularity);
    }
    else
    {
        // A cell counts in full when its centre is within the radius plus 577, the distance from a
        // hex's centre to its corner. For a building on a cell centre and a radius of 1000 the
        // limit is 1577: the six neighbours at about 1000 count, the next ring, from 1732 on, does
        // not.
        const int64_t rho = int64_t(nRadius) + 577;
        auto sat = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2)); };
        int32_t c0, r0, c1, r1;
        HexCellRangeOfBox(sat(P.x - rho), sat(P.y - rho), sat(P.x + rho), sat(P.y + rho), c0, r0, c1, r1);
        // GetCell is called below without a bounds test, so the range has to be cut to the grid
        // first.
        c0 = std::max(c0, 0), r0 = std::max(r0, 0);
        c1 = std::min(c1, g->GetWidth() - 1), r1 = std::min(r1, g->GetHeight() - 1);
        for (int64_t r = r0; r <= r1; ++r)
            for (int64_t c = c0; c <= c1; ++c)
            {
                const uint32_t v = g->GetCell(int32_t(c), int32_t(r));
                if (!v || int64_t(v >> 15) != p.nType || !(v & 0x7FFF))
                    continue;
                // The cell's centre from its column and row: odd rows are shifted right by 500.
                // Column 2 of row 3 lies at (2500, 2598).
                const int64_t dx = int64_t(P.x) - (1000 * c + 500 * (r & 1)), dy = int64_t(P.y) - 866 * r;
                if (dx * dx + dy * dy <= rho * rho)
                    nSum += p.nGranularity * (v & 0x7FFF);
            }
    }
    lua_pushinteger(L, nSum);
    return 1;
}

// Tells whether any cell under a shape still holds a deposit. The shape may be placed at an object
// or, with no object needed, at a point with an angle.
int l_TerrainDeposit_Check(lua_State* L)
{
    const char* szName = "Kesh::TerrainDeposit_Check";
    const int n = lua_gettop(L);
    if (n < 3)
        return HexFail(L, szName);
    std::vector<Tamb::Point>& shape = GameSharedShape();
    Tamb::Point P;
    Tamb::Grid* pGrid = nullptr;
    int32_t d = 0, nParams = 0;
    Tamb::Point pt;
    // The point form is taken only if all its arguments fit. The count alone can't decide, because
    // the object form has four arguments too when parameters are given. pGrid is read again in the
    // other branch.
    if (n >= 4 && !LuaGetPoint(L, 2, pt) && lua_type(L, 3) == LUA_TNUMBER && !CheckGridArg(L, 4, pGrid))
    {
        int32_t nAngle = 0;
        if (!HexReadShape(L, 1, shape) || LuaGetInt(L, 3, nAngle))
            return HexFail(L, szName);
        P = pt, d = HexDirectionFromAngle(nAngle), nParams = 5;
    }
    else
    {
        GameObject* pObject = nullptr;
        if (!HexReadShape(L, 1, shape) || !(pObject = HexGetObject(L, 2)) || CheckGridArg(L, 3, pGrid))
            return HexFail(L, szName);
        P = BuildingPos(pObject), d = ObjectHexDirection(pObject), nParams = 4;
    }
    // The parameters are optional here: without them the type is 0 and a deposit of either type
    // bit is accepted.
    const DepositParams p = ReadParams(L, nParams);
    if (p.nType != 0 && p.nType != 1)
        return GridFailBool(L, szName, "!nType || FitsInBits<DEPOSIT_TYPE_BITS>(nType)", false);
    DepositGrid* g = AsDepositGrid(pGrid);
    if (!g)
        return GridFailBool(L, szName, "pDGrid", false);
    std::vector<PlacedCell>& cells = SharedCells();
    PlaceShape(shape, P, d, cells);
    bool bFound = false;
    for (const PlacedCell& c : cells)
    {
        const uint32_t v = CellGet(g, c);
        // The amount is tested apart from the type bit, so a cell that has been extracted down to
        // nothing is not found.
        if (v && (v & 0x7FFF) && (p.nType == 0 || (v & 0x8000)))
        {
            bFound = true;
            break;
        }
    }
    lua_pushboolean(L, bFound);
    return 1;
}

// Fills deposit cells from the terrain: the densities of the tiles in a box or circle are summed
// for each hex and divided by the granularity. Cells are overwritten, not added to, so a repeated
// call on unchanged terrain gives the same values. Cells with no matching tile in the area keep
// what they had. The result is the sum of the densities before division and capping.
int l_TerrainDeposit_SyncAmount(lua_State* L)
{
    const char* szName = "Kesh::TerrainDeposit_SyncAmount";
    Tamb::Grid* pGrid = nullptr;
    const int n = lua_gettop(L);
    const bool bCircle = n >= 2 && lua_type(L, 2) == LUA_TNUMBER;
    int64_t e = 0;
    Tamb::Point C;
    Tamb::Box box;
    int nParams = 0;
    if (bCircle)
    {
        if (n != 4 || CheckGridArg(L, 1, pGrid) || LuaGetInt64(L, 2, e) || LuaGetPoint(L, 3, C) || !lua_istable(L, 4))
            return GridFailInt(L, szName);
        // Held to 32 bits so that the corners and the squared radius below fit into 64.
        e = std::clamp<int64_t>(e, INT32_MIN, INT32_MAX);
        box = Tamb::Box(Tamb::Point(int32_t(std::clamp<int64_t>(C.x - e, INT32_MIN, INT32_MAX)),
                                    int32_t(std::clamp<int64_t>(C.y - e, INT32_MIN, INT32_MAX))),
                        Tamb::Point(int32_t(std::clamp<int64_t>(C.x + e, INT32_MIN, INT32_MAX)),
                                    int32_t(std::clamp<int64_t>(C.y + e, INT32_MIN, INT32_MAX))));
        nParams = 4;
    }
    else
    {
        if (n != 3 || CheckGridArg(L, 1, pGrid) || LuaGetBox(L, 2, box) || !lua_istable(L, 3))
            return GridFailInt(L, szName);
        nParams = 3;
    }
    Terrain* pTerrain = GetCurrentTerrain();
    if (!pTerrain || !pTerrain->GetTypeMap())
        return GridFailInt(L, szName, "terrain");
    DepositGrid* g = AsDepositGrid(pGrid);
    if (!g)
        return GridFailInt(L, szName, "pDGrid");
    const DepositParams p = ReadParams(L, nParams);
    if (p.nType != 1)
        return GridFailInt(L, szName, szType);
    // Tested after narrowing because the division below uses the low 32 bits: a granularity of
    // 2^32 is not zero but would divide by zero there.
    if (uint32_t(p.nGranularity) == 0)
        return GridFailInt(L, szName, "nGranularity > 0");
    if (p.nTerrain1 == -1)
        return GridFailInt(L, szName, "nTerrain1 != -1");
    if (p.nDensity1 == 0)
        return GridFailInt(L, szName, "nDensity1 != 0");
    const int64_t w = pTerrain->GetTMapWidth(), h = pTerrain->GetTMapHeight();
    const uint8_t* pTypes = pTerrain->GetTypeMap();
    const int64_t i0 = std::max<int64_t>(0, box.min.x / 100), i1 = std::min(w - 1, (int64_t(box.max.x) + 99) / 100);
    const int64_t j0 = std::max<int64_t>(0, box.min.y / 100), j1 = std::min(h - 1, (int64_t(box.max.y) + 99) / 100);
    // The division has to wait until a cell's tiles are all added. Four tiles of density 3 with a
    // granularity of 10 give 12 / 10 = 1, while dividing tile by tile would give 0.
    std::map<std::pair<int32_t, int32_t>, int64_t> sums; // (row, column)
    for (int64_t j = j0; j <= j1; ++j)
        for (int64_t i = i0; i <= i1; ++i)
        {
            if (bCircle && e > 0)
            {
                const int64_t dx = 100 * i - C.x, dy = 100 * j - C.y;
                if (dx * dx + dy * dy > e * e)
                    continue;
            }
            const int64_t t = pTypes[j * w + i];
            // The first terrain wins if both indices are the same; a tile of any other type has
            // density 0 and is skipped.
            const int64_t dens = t == p.nTerrain1 ? p.nDensity1 : t == p.nTerrain2 ? p.nDensity2 : 0;
            if (!dens)
                continue;
            const Hex hx = WorldToHex(int32_t(100 * i), int32_t(100 * j));
            const int64_t c = HexCol64(hx);
            if (!GridInside(g, c, hx.r))
                continue;
            sums[{hx.r, int32_t(c)}] += dens;
        }
    int64_t nTotal = 0;
    const uint32_t uGran = uint32_t(p.nGranularity);
    for (const auto& [cell, sum] : sums)
    {
        // The amount has 15 bits: larger quotients are capped instead of reaching the type bit.
        const uint64_t q = uint64_t(uint32_t(sum)) / uGran;
        g->SetCell(cell.second, cell.first, uint32_t(p.nType << 15) | uint32_t(std::min<uint64_t>(q, 0x7FFF)));
        nTotal += sum;
    }
    lua_pushinteger(L, nTotal);
    return 1;
}

// Splits a raw cell value into its type and amount: 0x8005 gives 1 and 5. Anything but a single
// number gives 0 and 0.
int l_TerrainDeposit_Decode(lua_State* L)
{
    int64_t v = 0;
    if (lua_gettop(L) == 1 && lua_type(L, 1) == LUA_TNUMBER)
        LuaGetInt64(L, 1, v);
    lua_pushinteger(L, (v >> 15) & 1);
    lua_pushinteger(L, v & 0x7FFF);
    return 2;
}

namespace {

// [-0, +0, -] True when the hex holds a building or cable, or the question failed.
bool AskHex(lua_State* L, int nFunction, int32_t q, int32_t r)
{
    // The call consumes its function, so a copy is pushed and the original stays at nFunction for
    // the next hex.
    lua_pushvalue(L, nFunction);
    lua_pushinteger(L, q);
    lua_pushinteger(L, r);
    const bool bOk = GridPCall1(L, 2);
    const bool bTrue = !bOk || lua_toboolean(L, -1);
    lua_pop(L, 1);
    return bTrue;
}

} // namespace

// Asks about the hex at (x, y) and then about each neighbour whose shared edge the circle of
// radius rho crosses. Returns true if one is occupied and no value at all otherwise, which a
// script sees as nil.
int l_IsDepositObstructed(lua_State* L)
{
    const char* szName = "Kesh::IsDepositObstructed";
    int32_t x = 0, y = 0, rho = 0;
    if (lua_gettop(L) != 3 || lua_type(L, 1) != LUA_TNUMBER || lua_type(L, 2) != LUA_TNUMBER ||
        lua_type(L, 3) != LUA_TNUMBER || LuaGetInt(L, 1, x) || LuaGetInt(L, 2, y) || LuaGetInt(L, 3, rho))
        return HexFail(L, szName);
    lua_getglobal(L, "HexGetBuildingOrCable");
    const int nFunction = lua_gettop(L);
    const Hex h = WorldToHex(x, y);
    bool bObstructed = AskHex(L, nFunction, h.q, h.r);
    static const int32_t s_Neighbours[6][2] = {{0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}};
    const Tamb::Point C = HexToWorld(h.q, h.r), centre(x, y);
    // Stops at the first occupied hex, as every question is a call into Lua.
    for (int k = 0; k < 6 && !bObstructed; ++k)
    {
        const int32_t q = int32_t(int64_t(h.q) + s_Neighbours[k][0]), r = int32_t(int64_t(h.r) + s_Neighbours[k][1]);
        const Tamb::Point N = HexToWorld(q, r);
        // Builds the shared edge: M is midway between the two centres, and v is at right angles to
        // the line joining them, with the length of a hex side, 577. For a neighbour at (1000, 0)
        // from C, M is at (500, 0) and the edge runs between about (500, 288) and (500, -288).
        const Tamb::Point M(C.x + (N.x - C.x) / 2, C.y + (N.y - C.y) / 2);
        Tamb::Point v(N.y - C.y, -(N.x - C.x));
        v.SetLen2D(577);
        const Tamb::Point a(M.x - v.x / 2, M.y - v.y / 2), b(M.x + v.x / 2, M.y + v.y / 2);
        Tamb::Point o1, o2;
        // With a radius of zero or less only the hex under the point is asked about.
        if (rho > 0 && LineCircleIntersection2D(a, b, centre, rho, o1, o2))
            bObstructed = AskHex(L, nFunction, q, r);
    }
    // Drops the function, so that the stack is back at the arguments before the result is pushed.
    lua_settop(L, nFunction - 1);
    if (!bObstructed)
        return 0;
    lua_pushboolean(L, 1);
    return 1;
}

} // namespace Kesh
