// Passability for scripts: walks along lines, splines and parallelograms, point tests, hole
// filling, overrides, the image dump, hashes and rebuild requests.
#include <algorithm>
#include <climits>
#include <map>
#include <vector>

#include "Tamb/image/imgTga.h"
#include "Tamb/math/mathLineWalk.h"
#include "data/luaMemorySavegame.h"
#include "raster/luaXMGrid.h"
#include "raster/rgGrid.h"
#include "script/luaTables.h"
#include "terrain/geRealmAccess.h"
#include "terrain/luaTerrainInternal.h"

namespace Kesh::TerrainLua {

using Tamb::Box;
using Tamb::Point;

namespace {

// Gives Lua scripts queries and edits on the current terrain's pass grid, whose cells are 50 units
// wide and start at the terrain border. The path queries break their shape into straight segments,
// hand these to WalkFree cell by cell and answer through PushWalk. The hole functions take a
// snapshot with HoleMap, flood it with FillRegion, write the result with ForceImpassable and
// announce it with RefreshHoleBox, in that order. Edits go into the terrain's force-passable and
// force-impassable grids, not into the computed pass data. Scripts reach the functions through
// g_aPassFuncs at the end.
Point CellCentre(const Terrain& t, int32_t x, int32_t y)
{
    // The sum is made in 64 bits and narrowed at the end. With a border of 1000, cell x = 3 gives
    // 1000 + 150 + 25 = 1175.
    const int64_t b = t.GetBorder();
    return Point(int32_t(b + 50 * int64_t(x) + 25), int32_t(b + 50 * int64_t(y) + 25));
}

// Walks a to b cell by cell; false with the first blocking cell's centre.
bool WalkFree(const Terrain& t, const Point& a, const Point& b, uint32_t uFlags, bool bCentreInMap, Point& block)
{
    GridLineWalker w;
    GridLineWalker::Init(w, a, b, t.GetBorder());
    // The walk may run off the grid, so these sizes bound every cell before it is looked up.
    const int32_t pw = t.GetPassWidth(), ph = t.GetPassHeight();
    for (;;)
    {
        int32_t x = 0, y = 0;
        w.Step(x, y);
        // The range tests must stay in front: they keep IsPassableCell from being asked about a
        // cell outside the grid. Leaving the grid counts as blocked.
        bool bBlocked = x < 0 || y < 0 || x >= pw || y >= ph || !t.IsPassableCell(x, y, uFlags);
        if (!bBlocked && bCentreInMap)
        {
            const Point c = CellCentre(t, x, y);
            // A cell can lie in the pass grid while its centre fails InMap. The spline and
            // parallelogram queries treat that as blocked; l_LinePassable does not ask for it.
            bBlocked = !InMap(t, c.x, c.y);
        }
        if (bBlocked)
        {
            // The cell may be outside the grid here, so the reported point can lie beyond the
            // terrain. block is left untouched when the walk succeeds.
            block = CellCentre(t, x, y);
            return false;
        }
        // Tested after the cell's own check, so the cell of the last step is examined too.
        if (w.done)
            return true;
    }
}

// Lua gets a lone true for a free path, or false followed by the blocking point. The return value
// is the number of results pushed.
int PushWalk(lua_State* L, bool bFree, const Point& block)
{
    lua_pushboolean(L, bFree);
    if (bFree)
        return 1;
    LuaNewPoint(L, block);
    return 2;
}

int l_LinePassable(lua_State* L)
{
    static const char szName[] = "Kesh::l_LinePassable";
    const Point* a = ToPoint(L, 1);
    const Point* b = ToPoint(L, 2);
    // Class 0 stands when the script omits the argument; ClassFlags turns the class into flags or
    // refuses it.
    int32_t nClass = 0;
    uint32_t uFlags = 0;
    if (lua_gettop(L) < 2 || !a || !b || (!Absent(L, 3) && !Int(L, 3, nClass)) || !ClassFlags(nClass, uFlags))
        return Fail(L, szName, "", Neutral::False);
    const Terrain* t = GetCurrentTerrain();
    if (!t)
        return Fail(L, szName, szNoTerrain, Neutral::False);
    Point block;
    // PushWalk takes block by reference, so it reads what WalkFree wrote while the arguments were
    // evaluated, in whatever order that happened.
    return PushWalk(L, WalkFree(*t, *a, *b, uFlags, false, block), block);
}

// Longer walks would run for minutes; scripts use a few dozen pieces.
constexpr int32_t nMaxSplineSteps = 1 << 16;

int l_SplinePassable(lua_State* L)
{
    static const char szName[] = "Kesh::l_SplinePassable";
    // Kept between calls so its storage is reused. The coefficients below read the first four
    // points; further ones are ignored.
    static thread_local std::vector<Point> s_Points;
    int32_t nSteps = 20, nClass = 0;
    bool bControl = true;
    uint32_t uFlags = 0;
    // Note the opposite senses: Int returns true when it succeeds, LuaGetBool returns true when it
    // fails.
    if (lua_gettop(L) < 1 || lua_type(L, 1) != LUA_TTABLE || !LuaGetPointVector(L, 1, s_Points) ||
        s_Points.size() < 4 || (!Absent(L, 2) && !Int(L, 2, nSteps)) ||
        (!Absent(L, 3) && LuaGetBool(L, 3, bControl)) || (!Absent(L, 4) && !Int(L, 4, nClass)) ||
        !ClassFlags(nClass, uFlags))
        return Fail(L, szName, "", Neutral::False);
    if (nSteps > nMaxSplineSteps)
        return Fail(L, szName, "nSteps <= 65536", Neutral::False);
    const Terrain* t = GetCurrentTerrain();
    if (!t)
        return Fail(L, szName, szNoTerrain, Neutral::False);
    // Zero and negative counts fall back to the default instead of being refused.
    if (nSteps <= 0)
        nSteps = 20;
    // One sample makes no segment, so the answer is true without a cell being tested.
    if (nSteps == 1)
        return PushWalk(L, true, Point());
    // Cubic coefficients, from constant to third power, held in 64 bits so that the multiples of
    // 32-bit coordinates fit.
    int64_t ax[4], ay[4];
    const Point* P = s_Points.data();
    if (bControl)
    {
        // Converts four Bezier control points to polynomial form. For x of 0, 100, 200, 300 the
        // coefficients are 0, 300, 0, 0, a straight line that reaches 150 halfway.
        const int64_t x0 = P[0].x, x1 = P[1].x, x2 = P[2].x, x3 = P[3].x;
        const int64_t y0 = P[0].y, y1 = P[1].y, y2 = P[2].y, y3 = P[3].y;
        ax[0] = x0, ax[1] = 3 * (x1 - x0), ax[2] = 3 * (x0 - 2 * x1 + x2), ax[3] = x3 - 3 * x2 + 3 * x1 - x0;
        ay[0] = y0, ay[1] = 3 * (y1 - y0), ay[2] = 3 * (y0 - 2 * y1 + y2), ay[3] = y3 - 3 * y2 + 3 * y1 - y0;
    }
    else
        for (int i = 0; i < 4; ++i)
            ax[i] = P[i].x, ay[i] = P[i].y;
    auto clamp32 = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    // P[0] is the constant coefficient in both modes, hence the curve's position at parameter 0.
    Point prev = P[0];
    for (int32_t k = 1; k < nSteps; ++k)
    {
        // The parameter is fixed point with 4096 as 1. With 20 steps, k = 1 gives 215 and k = 19
        // gives exactly 4096, so the last sample hits the curve's end.
        const int64_t tt = 4096 * int64_t(k) / (nSteps - 1);
        // Horner's scheme, dividing by 4096 after each multiplication. Every division truncates
        // toward zero, so regrouping the terms could move a sample into another cell.
        const int64_t x = ((ax[3] * tt / 4096 + ax[2]) * tt / 4096 + ax[1]) * tt / 4096 + ax[0];
        const int64_t y = ((ay[3] * tt / 4096 + ay[2]) * tt / 4096 + ay[1]) * tt / 4096 + ay[0];
        const Point next(clamp32(x), clamp32(y));
        Point block;
        if (!WalkFree(*t, prev, next, uFlags, true, block))
            return PushWalk(L, false, block);
        // The next segment starts at the clamped end of this one, which leaves no gap between
        // them.
        prev = next;
    }
    return PushWalk(L, true, Point());
}

int l_ParallelogramPassable(lua_State* L)
{
    static const char szName[] = "Kesh::l_ParallelogramPassable";
    const Point* o = ToPoint(L, 1);
    const Point* a = ToPoint(L, 2);
    const Point* b = ToPoint(L, 3);
    int32_t nClass = 0;
    uint32_t uFlags = 0;
    if (lua_gettop(L) < 3 || !o || !a || !b || (!Absent(L, 4) && !Int(L, 4, nClass)) || !ClassFlags(nClass, uFlags))
        return Fail(L, szName, "", Neutral::False);
    const Terrain* t = GetCurrentTerrain();
    if (!t)
        return Fail(L, szName, szNoTerrain, Neutral::False);
    // a and b are edge vectors from the corner o, not corners themselves. For o = (100, 100) and a
    // = (200, 0), oa is (300, 100).
    const Point oa = Point(o->x, o->y) + Point(a->x, a->y), ob = Point(o->x, o->y) + Point(b->x, b->y);
    GridLineWalker wa, wb;
    // wa follows the edge from o to o + a while wb follows the opposite edge, from o + b to o + a
    // + b.
    GridLineWalker::Init(wa, Point(o->x, o->y), oa, t->GetBorder());
    GridLineWalker::Init(wb, ob, oa + Point(b->x, b->y), t->GetBorder());
    int32_t ax = 0, ay = 0, bx = 0, by = 0;
    bool bDoneA = false, bDoneB = false;
    // The two edges may cross different numbers of cells. The walker that finishes first keeps its
    // last cell while the other goes on, so the loop ends when both are done.
    while (!bDoneA || !bDoneB)
    {
        if (!bDoneA)
            wa.Step(ax, ay), bDoneA = wa.done;
        if (!bDoneB)
            wb.Step(bx, by), bDoneB = wb.done;
        Point block;
        // Tests the strip between the two current edge cells. Both ends belong to the walk, so the
        // edges a and their opposite are covered without a pass of their own.
        if (!WalkFree(*t, CellCentre(*t, ax, ay), CellCentre(*t, bx, by), uFlags, true, block))
            return PushWalk(L, false, block);
    }
    return PushWalk(L, true, Point());
}

// x, y [, class] or Point [, class]; the class index slot.
bool ReadPointClass(lua_State* L, Point& pt, int& nClassIndex)
{
    // A number in the first slot selects the coordinate form, which then needs a second integer;
    // otherwise the first slot must hold a Point.
    if (IsNum(L, 1))
    {
        int32_t x = 0, y = 0;
        if (!Int(L, 1, x) || !Int(L, 2, y))
            return false;
        pt = Point(x, y);
        nClassIndex = 3;
        return true;
    }
    const Point* p = ToPoint(L, 1);
    if (!p)
        return false;
    pt = *p;
    nClassIndex = 2;
    return true;
}

int l_IsPassable(lua_State* L)
{
    static const char szName[] = "Kesh::l_IsPassable";
    Point pt;
    int nClassIndex = 0;
    int32_t nClass = 0;
    uint32_t uFlags = 0;
    if (!ReadPointClass(L, pt, nClassIndex))
        return Fail(L, szName, "", Neutral::False);
    // In the Point form a class that is not a number is passed over and class 0 stays; the next
    // test refuses it in the coordinate form.
    if (IsNum(L, nClassIndex) && !Int(L, nClassIndex, nClass))
        return Fail(L, szName, "", Neutral::False);
    if (nClassIndex == 3 && !Absent(L, 3) && !IsNum(L, 3))
        return Fail(L, szName, "", Neutral::False);
    if (!ClassFlags(nClass, uFlags))
        return Fail(L, szName, "", Neutral::False);
    const Terrain* t = GetCurrentTerrain();
    if (!t)
        return Fail(L, szName, szNoTerrain, Neutral::False);
    // InMap comes first, so a position off the map answers false and never reaches IsPassable.
    lua_pushboolean(L, InMap(*t, pt.x, pt.y) && t->IsPassable(pt, uFlags));
    return 1;
}

int l_IsSCell(lua_State* L)
{
    static const char szName[] = "Kesh::l_IsSCell";
    Point pt;
    int nNext = 0;
    if (!ReadPointClass(L, pt, nNext))
        return Fail(L, szName, "", Neutral::False);
    const Terrain* t = GetCurrentTerrain();
    if (!t)
        return Fail(L, szName, szNoTerrain, Neutral::False);
    // Off the map the script receives no value at all, where l_IsPassable pushes false.
    if (!InMap(*t, pt.x, pt.y))
        return 0;
    const PassGrid* g = t->GetSuperCellGrid(0);
    const int64_t b = t->GetBorder();
    // A super cell spans 800 units, the width of 16 pass cells: 1700 units past the border is
    // index 2.
    const int64_t x = (pt.x - b) / 800, y = (pt.y - b) / 800;
    bool bSet = false;
    // A grid that is absent, or an index past its size, leaves the answer false.
    if (g && x >= 0 && y >= 0 && x < g->GetWidth() && y < g->GetHeight())
        bSet = const_cast<PassGrid*>(g)->Get(int32_t(x), int32_t(y)) != 0;
    lua_pushboolean(L, bSet);
    return 1;
}

int l_IsRoad(lua_State* L)
{
    static const char szName[] = "Kesh::l_IsRoad";
    const Point* p = ToPoint(L, 1);
    const int n = lua_gettop(L);
    // A second argument is accepted if it is a number, but its value is not used.
    if (n < 1 || n > 2 || !p || (n == 2 && !IsNum(L, 2)))
        return Fail(L, szName, "", Neutral::False);
    const Terrain* t = GetCurrentTerrain();
    if (!t)
        return Fail(L, szName, szNoTerrain, Neutral::False);
    bool bRoad = false;
    if (InMap(*t, p->x, p->y))
    {
        const int64_t b = t->GetBorder();
        // Road cells have the same 50-unit width and border origin as pass cells.
        const int64_t x = (p->x - b) / 50, y = (p->y - b) / 50;
        FlagGrid* g = t->GetRoadGrid();
        if (g && x >= 0 && y >= 0 && x < g->GetWidth() && y < g->GetHeight())
            bRoad = g->Get(int32_t(x), int32_t(y)) != 0;
    }
    lua_pushboolean(L, bRoad);
    return 1;
}

int l_PassMapSize(lua_State* L)
{
    const Terrain* t = GetCurrentTerrain();
    if (!t)
        return Fail(L, "Kesh::l_PassMapSize", szNoTerrain, Neutral::Zero);
    // Both sizes are in cells, not world units.
    lua_pushinteger(L, t->GetPassWidth());
    lua_pushinteger(L, t->GetPassHeight());
    return 2;
}

// Registered for both PassTileSize and RoadTileSize. The 50 must agree with CellCentre and with
// the divisions by 50 in this code.
int l_PassTileSize(lua_State* L)
{
    lua_pushinteger(L, 50);
    return 1;
}

// kWhich picks both the value returned and the name used in the report, so the order of aNames is
// tied to the numbers in g_aPassFuncs. As a template argument it gives Lua a separate plain
// function for each number.
template <int kWhich>
int Counter(lua_State* L)
{
    static const char* const aNames[] = {"Kesh::l_GetPassId", "Kesh::l_HashPassability", "Kesh::l_HashGrids"};
    Terrain* t = GetCurrentTerrain();
    if (!t)
        return Fail(L, aNames[kWhich], szNoTerrain, Neutral::Zero);
    lua_pushinteger(L, kWhich == 0 ? lua_Integer(t->GetPassRebuilds())
                                   : lua_Integer(kWhich == 1 ? t->HashPassGrids() : t->HashGrids()));
    return 1;
}

int l_RebuildPassability(lua_State* L)
{
    Terrain* t = GetCurrentTerrain();
    if (!t)
        return Fail(L, "Kesh::l_RebuildPassability", szNoTerrain, Neutral::None);
    // The request covers the whole map and goes through the current realm, not straight to the
    // terrain.
    IRealmAccess& a = GetRealmAccess();
    a.InvalidateArea(a.GetCurrentRealm(), Box(Point(0, 0), Point(t->GetMapWidth(), t->GetMapHeight())),
                     riPassability);
    return 0;
}

int l_UpdateTerrainDebugDraw(lua_State* L)
{
    Terrain* t = GetCurrentTerrain();
    if (!t)
        return Fail(L, "Kesh::l_UpdateTerrainDebugDraw", szNoTerrain, Neutral::None);
    // Invalidating all pass data is the function's whole effect; it draws nothing itself.
    t->InvalidateAllPass();
    return 0;
}

int l_CreateImpassableGuardingArea(lua_State* L)
{
    Terrain* t = GetCurrentTerrain();
    if (!t)
        return Fail(L, "Kesh::l_CreateImpassableGuardingArea", szNoTerrain, Neutral::None);
    t->ClearPassBorder();
    return 0;
}

int l_SetForcedImpassableBox(lua_State* L)
{
    static const char szName[] = "Kesh::l_SetForcedImpassableBox";
    Box box;
    bool bValue = false;
    // Two call forms: a Box and an optional flag, or up to four numbers with the flag in slot 5.
    if (const Box* p = ToBox(L, 1))
    {
        if (!Absent(L, 2) && LuaGetBool(L, 2, bValue))
            return Fail(L, szName, "", Neutral::False);
        box = *p;
    }
    else
    {
        // The first two numbers are required. A missing third or fourth stays 0 and becomes a
        // coordinate of the box's second corner.
        int32_t v[4] = {};
        if (!IsNum(L, 1) || !IsNum(L, 2))
            return Fail(L, szName, "", Neutral::False);
        for (int i = 0; i < 4; ++i)
            if (!Absent(L, i + 1) && !Int(L, i + 1, v[i]))
                return Fail(L, szName, "", Neutral::False);
        // Anything but a real boolean true counts as false here, while the Box form refuses a flag
        // it cannot read.
        bValue = lua_type(L, 5) == LUA_TBOOLEAN && lua_toboolean(L, 5);
        box = Box(Point(v[0], v[1]), Point(v[2], v[3]));
    }
    Terrain* t = GetCurrentTerrain();
    if (!t)
        return Fail(L, szName, szNoTerrain, Neutral::False);
    // A false flag writes 0, so the same call that forces a box impassable also lifts the
    // override.
    t->SetPassOverrideBox(t->GetForceImpassableGrid(), box, nullptr, 0, bValue ? 1 : 0);
    return 0;
}

int l_SetPassability(lua_State* L)
{
    static const char szName[] = "Kesh::l_SetPassability";
    BaseGrid* g = nullptr;
    // Grid cells with this value are skipped. It starts at 0, so a table entry for level 0 has no
    // effect unless the script passes another number as third argument.
    int32_t nIgnored = 0;
    bool bKeep = false;
    std::map<int32_t, bool> levels;
    if (lua_gettop(L) < 2 || CheckXMGrid(L, 1, g) || lua_type(L, 2) != LUA_TTABLE ||
        (!Absent(L, 3) && !Int(L, 3, nIgnored)) || (!Absent(L, 4) && LuaGetBool(L, 4, bKeep)))
        return Fail(L, szName, "", Neutral::Nil);
    // lua_next starts from a nil key and replaces it with a key and value pair in each round.
    lua_pushnil(L);
    while (lua_next(L, 2))
    {
        int32_t k = 0;
        bool v = false;
        if (!Int(L, -2, k) || LuaGetBool(L, -1, v))
        {
            // Drops the key and the value, so the stack holds just the arguments again before the
            // failure is reported.
            lua_pop(L, 2);
            return Fail(L, szName, "", Neutral::Nil);
        }
        levels[k] = v;
        // Removes the value but leaves the key, which lua_next needs to find the following entry.
        lua_pop(L, 1);
    }
    if (g->m_nSize <= 0)
        return Fail(L, szName, "gPass->m_nSize > 0", Neutral::Nil);
    if (levels.empty())
        return Fail(L, szName, "vLevelToPassability.size() > 0", Neutral::Nil);
    Terrain* t = GetCurrentTerrain();
    if (!t)
        return Fail(L, szName, szNoTerrain, Neutral::Nil);
    const int64_t n = g->m_nSize, pw = t->GetPassWidth(), ph = t->GetPassHeight();
    const bool bSame = n == pw && n == ph;
    for (int64_t y = 0; y < ph; ++y)
        for (int64_t x = 0; x < pw; ++x)
        {
            // A grid of another size is stretched over the pass map. With n = 100 and a 200 by 200
            // map, cell (150, 10) reads row 5, column 75, index 575.
            const int64_t i = bSame ? y * n + x : (y * n / ph) * n + x * n / pw;
            const int32_t v = g->GetInt(i);
            if (v == nIgnored)
                continue;
            // A value missing from the table leaves the cell's overrides alone. Matches set a 1 in
            // one grid and do not clear the other.
            const auto it = levels.find(v);
            if (it == levels.end())
                continue;
            (it->second ? t->GetForcePassableGrid() : t->GetForceImpassableGrid())->Set(int32_t(x), int32_t(y), 1);
        }
    // A true fourth argument leaves out the invalidation, so the overrides are written without
    // announcing the change here.
    if (!bKeep)
        t->InvalidateAllPass();
    return 0;
}

// One byte per pass cell: 0 passable once the overrides apply, 1 otherwise.
std::vector<uint8_t> HoleMap(const Terrain& t)
{
    const int32_t w = t.GetPassWidth(), h = t.GetPassHeight();
    // Cells start as blocked and are opened below. A forced-passable cell wins even where the
    // impassable override is set as well.
    std::vector<uint8_t> m(size_t(w) * size_t(h), 1);
    FlagGrid* fp = t.GetForcePassableGrid();
    FlagGrid* fi = t.GetForceImpassableGrid();
    PassGrid* p1 = t.GetPassGrid(1);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (fp->Get(x, y) || (p1->Get(x, y) && !fi->Get(x, y)))
                m[size_t(y) * w + x] = 0;
    return m;
}

// Fills the 4-connected region of the start cell's value with v; its cells in order of filling.
void FillRegion(std::vector<uint8_t>& m, int32_t w, int32_t h, int32_t sx, int32_t sy, uint8_t v,
                std::vector<int32_t>& cells)
{
    cells.clear();
    const uint8_t old = m[size_t(sy) * w + sx];
    // Without this exit a visited cell would still match old and be queued again without end.
    if (old == v)
        return;
    // Cells are marked when queued, not when taken out, so none enters the list twice.
    m[size_t(sy) * w + sx] = v;
    cells.push_back(sy * w + sx);
    // The list is both the work queue and the result. It grows during the loop, which is why it is
    // walked by index: a push may move the storage and break an iterator.
    for (size_t k = 0; k < cells.size(); ++k)
    {
        const int32_t x = cells[k] % w, y = cells[k] / w;
        auto visit = [&](int32_t nx, int32_t ny) {
            uint8_t& c = m[size_t(ny) * w + nx];
            if (c == old)
                c = v, cells.push_back(ny * w + nx);
        };
        // The edge tests also stop a step left or right from wrapping into the neighbouring row,
        // since cells are stored as y * w + x.
        if (x > 0)
            visit(x - 1, y);
        if (x + 1 < w)
            visit(x + 1, y);
        if (y > 0)
            visit(x, y - 1);
        if (y + 1 < h)
            visit(x, y + 1);
    }
}

// Sets the cells in the force-impassable grid and widens the cell box by them.
void ForceImpassable(Terrain& t, const std::vector<int32_t>& cells, int64_t& x0, int64_t& y0, int64_t& x1, int64_t& y1)
{
    const int32_t w = t.GetPassWidth();
    for (int32_t c : cells)
    {
        const int32_t x = c % w, y = c / w;
        t.GetForceImpassableGrid()->Set(x, y, 1);
        // The box is widened, not reset, so several regions can share it. The caller starts it
        // inverted, with huge minima and maxima of -1.
        x0 = std::min<int64_t>(x0, x), y0 = std::min<int64_t>(y0, y);
        x1 = std::max<int64_t>(x1, x), y1 = std::max<int64_t>(y1, y);
    }
}

// The filled cells' box in world units, united into the pass dirty box and refreshed.
void RefreshHoleBox(Terrain& t, int64_t x0, int64_t y0, int64_t x1, int64_t y1)
{
    // A box still inverted means that no cell was filled, so there is nothing to refresh.
    if (x0 > x1 || y0 > y1)
        return;
    const int64_t b = t.GetBorder();
    auto cx = [&](int64_t v) { return int32_t(std::clamp<int64_t>(b + 50 * v, 0, t.GetMapWidth())); };
    auto cy = [&](int64_t v) { return int32_t(std::clamp<int64_t>(b + 50 * v, 0, t.GetMapHeight())); };
    // Cell bounds are inclusive, hence the + 1 to reach the far edge. With a border of 1000, cells
    // 2 to 4 become 1100 to 1250, if the map is that large.
    const Box box(Point(cx(x0), cy(y0)), Point(cx(x1 + 1), cy(y1 + 1)));
    t.AddPassDirtyBox(box);
    IRealmAccess& a = GetRealmAccess();
    if (Realm* r = a.GetCurrentRealm())
        a.InvalidateArea(r, box, 8);
}

int l_FillPassabilityHole(lua_State* L)
{
    Terrain* t = GetCurrentTerrain();
    if (!t)
        return Fail(L, "Kesh::l_FillPassabilityHole", szNoTerrain, Neutral::None);
    const Point* p = ToPoint(L, 1);
    // Without a Point the fill starts from the world origin.
    const Point pt = p ? *p : Point(0, 0);
    const int64_t b = t->GetBorder();
    const int64_t sx = (pt.x - b) / 50, sy = (pt.y - b) / 50;
    const int32_t w = t->GetPassWidth(), h = t->GetPassHeight();
    if (sx < 0 || sy < 0 || sx >= w || sy >= h)
        return 0;
    std::vector<uint8_t> m = HoleMap(*t);
    std::vector<int32_t> cells;
    // The region takes the start cell's own value, 0 or 1. The marker 2 does not occur in a fresh
    // HoleMap, so at least the start cell is returned.
    FillRegion(m, w, h, int32_t(sx), int32_t(sy), 2, cells);
    int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = -1, y1 = -1;
    ForceImpassable(*t, cells, x0, y0, x1, y1);
    RefreshHoleBox(*t, x0, y0, x1, y1);
    return 0;
}

int l_FindAndFillPassabilityHoles(lua_State* L)
{
    Terrain* t = GetCurrentTerrain();
    if (!t)
        return Fail(L, "Kesh::l_FindAndFillPassabilityHoles", szNoTerrain, Neutral::Nil);
    // Both limits are cell counts and default to 0. A region has at least one cell, so with no
    // arguments nothing is filled or reported.
    const int32_t nSmallest = LuaToIntegerOr(L, 1, 0), nLargest = LuaToIntegerOr(L, 2, 0);
    const int32_t w = t->GetPassWidth(), h = t->GetPassHeight();
    std::vector<uint8_t> m = HoleMap(*t);
    std::vector<int32_t> cells;
    std::vector<Point> found;
    int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = -1, y1 = -1;
    size_t nFrom = 0;
    for (;;)
    {
        // Resumes at the last start cell, as everything before it has already been searched for
        // zeros.
        const auto it = std::find(m.begin() + ptrdiff_t(nFrom), m.end(), uint8_t(0));
        if (it == m.end())
            break;
        nFrom = size_t(it - m.begin());
        const int32_t sx = int32_t(nFrom % size_t(w)), sy = int32_t(nFrom / size_t(w));
        FillRegion(m, w, h, sx, sy, 2, cells);
        const int64_t c = int64_t(cells.size());
        // With limits 10 and 50, a region of 10 cells is filled, one of 11 to 50 is reported to
        // the script, and one of 51 is left alone. The reported point is the centre of the
        // region's first cell in row order, not its middle.
        if (c <= nSmallest)
            ForceImpassable(*t, cells, x0, y0, x1, y1);
        else if (c <= nLargest)
            found.push_back(CellCentre(*t, sx, sy));
        for (int32_t k : cells)
            m[size_t(k)] = 1;
    }
    // One refresh after the loop covers all filled regions, including the ground between them.
    RefreshHoleBox(*t, x0, y0, x1, y1);
    return LuaPushPointArray(L, found);
}

// Carries the image through the callback's untyped pointer. It borrows the pixels, so the vector
// behind them must stay alive and unresized while the callback can run.
struct TgaWrite
{
    const uint32_t* pPixels;
    int32_t w, h;
};

Tamb::ErrorText WriteTgaInto(Tamb::BlockPtr block, void* pUser)
{
    const auto* p = static_cast<const TgaWrite*>(pUser);
    // The cast to an rvalue hands the block on to the writer as a move.
    return Tamb::WriteTgaBlock(p->pPixels, static_cast<Tamb::BlockPtr&&>(block), p->w, p->h);
}

int l_SavePassabilityToTga(lua_State* L)
{
    static const char szName[] = "Kesh::l_SavePassabilityToTga";
    size_t nLen = 0;
    // Exactly one argument is accepted; any other count is refused like a value that is not a
    // string.
    const char* sz = lua_gettop(L) == 1 ? LuaToStringOrPStr(L, 1, nLen) : nullptr;
    if (!sz)
        return Fail(L, szName, "", Neutral::None);
    const std::string sPath(sz, nLen);
    Terrain* t = GetCurrentTerrain();
    if (!t)
        return Fail(L, szName, szNoTerrain, Neutral::None);
    // The picture shows passability for path class 0: passable cells are 0 and blocked ones have
    // all 32 bits set.
    const uint32_t uFlags = GetPathClassPassFlags(0);
    const int32_t w = t->GetPassWidth(), h = t->GetPassHeight();
    std::vector<uint32_t> px(size_t(w) * size_t(h));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            px[size_t(y) * w + x] = t->IsPassableCell(x, y, uFlags) ? 0u : 0xFFFFFFFFu;
    TgaWrite tw{px.data(), w, h};
    // err tests true when writing failed, and its text goes into the report.
    if (Tamb::ErrorText err = WriteSaveFile(sPath.c_str(), &WriteTgaInto, &tw))
        return Fail(L, szName, err, Neutral::None);
    return 0;
}

} // namespace

// The names scripts see, ended by the null pair. Counter's template numbers here must match the
// order of its aNames.
const luaL_Reg g_aPassFuncs[] = {
    {"FillPassabilityHole", l_FillPassabilityHole},
    {"FindAndFillPassabilityHoles", l_FindAndFillPassabilityHoles},
    {"SetPassability", l_SetPassability},
    {"SavePassabilityToTga", l_SavePassabilityToTga},
    {"ParallelogramPassable", l_ParallelogramPassable},
    {"SplinePassable", l_SplinePassable},
    {"LinePassable", l_LinePassable},
    {"CreateImpassableGuardingArea", l_CreateImpassableGuardingArea},
    {"HashGrids", Counter<2>},
    {"GetPassId", Counter<0>},
    {"HashPassability", Counter<1>},
    {"RebuildPassability", l_RebuildPassability},
    {"UpdateTerrainDebugDraw", l_UpdateTerrainDebugDraw},
    {"PassMapSize", l_PassMapSize},
    {"PassTileSize", l_PassTileSize},
    {"RoadTileSize", l_PassTileSize},
    {"SetForcedImpassableBox", l_SetForcedImpassableBox},
    {"IsSCell", l_IsSCell},
    {"IsPassable", l_IsPassable},
    {"IsRoad", l_IsRoad},
    {nullptr, nullptr},
};

} // namespace Kesh::TerrainLua
