// Heat target grids: 16-bit cells, two rows of one column per 32-bit word, laid over the map
// from an origin in square tiles. Samples whose cell falls outside the grid are skipped.
#include <algorithm>
#include <cmath>

#include "Kesh/math/luaGrid.h"
#include "Kesh/raster/luaXMGrid.h"
#include "Kesh/raster/rgGrid.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaError.h"
#include "Kesh/terrain/geTerrain.h"
#include "Tamb/math/mathFixed.h"
#include "Tamb/math/mathGrid.h"
#include "grids/gameGrids.h"
#include "grids/gridArgs.h"
#include "hex/hexArgs.h"
#include "lua/lua.h"

namespace Kesh {

namespace {

using HeatGrid = Tamb::BitGrid<16>;

// The cell's word and shift; false outside the grid.
struct HeatCells
{
    // A view into the grid's own storage, not a copy: it frees nothing, and writes through it
    // change the grid. It must not outlive the grid.
    uint32_t* pWords;
    int64_t w, h;

    bool At(int64_t c, int64_t r, uint32_t*& pWord, int& nShift) const
    {
        if (c < 0 || r < 0 || c >= w || r >= h || !pWords)
            return false;
        // Rows pair up, so r / 2 picks the row of words and the parity of r picks the half. With w
        // = 10, cell (3, 5) is word 3 + 2 * 10 = 23, upper half.
        pWord = pWords + c + (r / 2) * w;
        nShift = (r & 1) ? 16 : 0;
        return true;
    }
    void Add(int64_t c, int64_t r, int64_t v) const
    {
        uint32_t* p;
        int s;
        if (!At(c, r, p, s))
            return;
        // The sum wraps modulo 65536. A negative v works through unsigned wrap: 100 plus -30
        // stores 70, while 0 plus -1 stores 65535. The mask keeps the other row's half of the word
        // intact.
        const uint32_t cell = (*p >> s) & 0xFFFF;
        *p = (*p & ~(0xFFFFu << s)) | (((cell + uint32_t(v)) & 0xFFFF) << s);
    }
    int64_t Get(int64_t c, int64_t r) const
    {
        uint32_t* p;
        int s;
        // -1 can't be mistaken for a stored value, since cells read back as 0 to 65535.
        return At(c, r, p, s) ? (*p >> s) & 0xFFFF : -1;
    }
    void Set(int64_t c, int64_t r, uint32_t v) const
    {
        uint32_t* p;
        int s;
        if (At(c, r, p, s))
            *p = (*p & ~(0xFFFFu << s)) | ((v & 0xFFFF) << s);
    }
};

HeatCells CellsOf(HeatGrid* g)
{
    return HeatCells{const_cast<uint32_t*>(g->GetData()), g->GetWidth(), g->GetHeight()};
}

int64_t Sqrt64(int64_t v)
{
    return int64_t(Tamb::IntSqrt64(uint64_t(v)));
}

} // namespace

// Adds one amount, which may be negative, to every cell. Success returns no values; a bad argument
// gives nil, and a grid that isn't 16-bit gives false.
int l_Heat_AddAmbient(lua_State* L)
{
    const char* szName = "Kesh::Heat_AddAmbient";
    Tamb::Grid* pGrid = nullptr;
    int64_t v = 0;
    if (lua_gettop(L) != 2 || CheckGridArg(L, 1, pGrid) || LuaGetInt64(L, 2, v))
        return HexFail(L, szName);
    auto* g = dynamic_cast<HeatGrid*>(pGrid);
    if (!g)
        return GridFailBool(L, szName, "pGrid", false);
    const HeatCells cells = CellsOf(g);
    for (int64_t r = 0; r < cells.h; ++r)
        for (int64_t c = 0; c < cells.w; ++c)
            cells.Add(c, r, v);
    return 0;
}

// Adds E to cells within R of the point (x, y), then fades the amount linearly to 0 over the next
// V units. T is the border left out on each map side and S the step between samples.
int l_Heat_AddCircle(lua_State* L)
{
    const char* szName = "Kesh::Heat_AddCircle";
    Tamb::Grid* pGrid = nullptr;
    int64_t a[7] = {};
    if (lua_gettop(L) != 8 || CheckGridArg(L, 1, pGrid))
        return HexFail(L, szName);
    for (int i = 0; i < 7; ++i)
        if (lua_type(L, 2 + i) != LUA_TNUMBER || LuaGetInt64(L, 2 + i, a[i]))
            return HexFail(L, szName);
    // Keeps the low 32 bits as a signed value, which bounds the sums and products below.
    for (int64_t& v : a)
        v = int64_t(int32_t(v));
    const int64_t x = a[0], y = a[1], R = a[2], E = a[3], V = a[4], T = a[5], S = a[6];
    // A tile size below 1 would never step over the map.
    if (S <= 0)
        return HexFail(L, szName, "nTyleSize");
    Terrain* pTerrain = GetCurrentTerrain();
    if (!pTerrain)
        return HexFail(L, szName, "terrain");
    auto* g = dynamic_cast<HeatGrid*>(pGrid);
    if (!g)
        return GridFailBool(L, szName, "pGrid", false);
    const HeatCells cells = CellsOf(g);
    // No map reaches this far; keeps the squares inside 64 bits.
    const int64_t w = std::min<int64_t>(R + V, 3000000000);
    const int64_t x0 = std::max(T, x - w), y0 = std::max(T, y - w);
    // Subtracting S as well as T keeps the whole tile that starts at the last sample inside the
    // border.
    const int64_t x1 = std::min(x + w, pTerrain->GetMapWidth() - T - S);
    const int64_t y1 = std::min(y + w, pTerrain->GetMapHeight() - T - S);
    // A negative w also ends here, because y + w is then below y - w. An empty X range needs no
    // test: the inner loop just doesn't run.
    if (y1 < y0)
        return 0;
    int64_t vv = V, dsign = 1;
    // The rounded division below needs a positive divisor, so the sign of V moves into dsign.
    if (vv < 0)
        vv = -vv, dsign = -1;
    // x0 and y0 are at least T, so these divisions never round a negative number. Samples start at
    // x0 itself, not at a tile edge: with T = 100, S = 100 and x0 = 850, columns run 7, 8, 9 for X
    // = 850, 950, 1050.
    const int64_t c0 = (x0 - T) / S, r0 = (y0 - T) / S;
    int64_t r = r0;
    for (int64_t Y = y0; Y <= y1; Y += S, ++r)
    {
        if (r >= cells.h)
            break;
        int64_t c = c0;
        for (int64_t X = x0; X <= x1; X += S, ++c)
        {
            if (c >= cells.w)
                break;
            const int64_t d2 = (X - x) * (X - x) + (Y - y) * (Y - y);
            if (d2 > w * w)
                continue;
            int64_t K = E;
            if (V != 0 && d2 > R * R)
            {
                // The drop is E * delta / vv, rounded half away from zero in 128 bits. With E =
                // 1000, R = 300 and V = 200, a distance of 400 gives delta 100, drop 500 and K =
                // 500; at 500 the drop is 1000 and K is 0.
                const int64_t delta = (Sqrt64(d2) - R) * dsign;
                const __int128 p = __int128(E) * delta;
                const __int128 q = p < 0 ? (p - vv / 2) / vv : (p + vv / 2) / vv;
                K = E - int64_t(q);
            }
            cells.Add(c, r, K);
        }
    }
    return 0;
}

// Stamps a square float pattern, scaled by value, over the disc of radius range around (x, y). The
// checks on range and S protect the divisions and the loop steps below.
int l_Heat_AddColdArea(lua_State* L)
{
    const char* szName = "Kesh::Heat_AddColdArea";
    Tamb::Grid* pGrid = nullptr;
    BaseGrid* pPattern = nullptr;
    int64_t a[7] = {};
    if (lua_gettop(L) != 9 || CheckGridArg(L, 1, pGrid) || CheckXMGrid(L, 2, pPattern))
        return HexFail(L, szName);
    for (int i = 0; i < 7; ++i)
        if (lua_type(L, 3 + i) != LUA_TNUMBER || LuaGetInt64(L, 3 + i, a[i]))
            return HexFail(L, szName);
    for (int64_t& v : a)
        v = int64_t(int32_t(v));
    const int64_t b = a[0], x = a[1], y = a[2], range = a[3], value = a[4], T = a[5], S = a[6];
    // The pattern's storage is read as raw floats below, so any other packing must be refused
    // first.
    if (pPattern->m_packing != Tamb::Float32)
        return HexFail(L, szName, "pRasterGrid->m_packing == Tamb::Float32");
    if (range <= 0)
        return HexFail(L, szName, "nRange > 0");
    if (value == 0)
        return HexFail(L, szName, "nValue != 0");
    if (S <= 0)
        return HexFail(L, szName, "nTyleSize > 0");
    Terrain* pTerrain = GetCurrentTerrain();
    if (!pTerrain)
        return HexFail(L, szName, "terrain");
    auto* g = dynamic_cast<HeatGrid*>(pGrid);
    if (!g)
        return GridFailBool(L, szName, "pGrid", false);
    const HeatCells cells = CellsOf(g);
    const int64_t h = pPattern->m_nSize, m = h / 2;
    const float* pCells = static_cast<const float*>(pPattern->m_pData);
    const int64_t x0 = std::max(T, x - range), y0 = std::max(T, y - range);
    const int64_t x1 = std::min(x + range, pTerrain->GetMapWidth() - T - S);
    const int64_t y1 = std::min(y + range, pTerrain->GetMapHeight() - T - S);
    if (y1 < y0)
        return 0;
    const int64_t c0 = (x0 - T) / S;
    int64_t r = (y0 - T) / S;
    for (int64_t Y = y0; Y <= y1; Y += S, ++r)
    {
        if (r >= cells.h)
            break;
        // Maps a world offset to a pattern row: an offset of range lands b rows from the middle
        // row m. With h = 64, b = 30 and range = 3000, an offset of -1500 gives 32 - 15 = 17. Rows
        // outside the pattern are skipped, while the loop header still advances r.
        const int64_t pr = m + ((Y - y) * b) / range;
        if (pr < 0 || pr >= h)
            continue;
        int64_t c = c0;
        for (int64_t X = x0; X <= x1; X += S, ++c)
        {
            if (c >= cells.w)
                break;
            if ((X - x) * (X - x) + (Y - y) * (Y - y) > range * range)
                continue;
            const int64_t pc = m + ((X - x) * b) / range;
            if (pc < 0 || pc >= h)
                continue;
            const int64_t cell = cells.Get(c, r);
            if (cell < 0)
                continue;
            const double v = double(float(value) * pCells[pr * h + pc]);
            // Converting a non-finite or huge double to an integer is undefined, so the former
            // adds 0 and the latter is clamped first.
            const int64_t add = std::isfinite(v) ? RoundHalfAway(std::clamp(v, -1e9, 1e9)) : 0;
            // 32513 is the lowest value written. With value = -2000, a cell of 33000 becomes 32750
            // under a pattern sample of 0.125, but 0.5 would give 32000 and is raised to 32513. A
            // cell already below that is raised too, even when add is 0.
            cells.Set(c, r, uint32_t(std::max<int64_t>(cell + add, 32513)));
        }
    }
    return 0;
}

} // namespace Kesh
