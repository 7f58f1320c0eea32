// Reachability for scripts: floods over the pass cells around a point into a raster grid, into a
// script callback (at once or resumable), and the filter of points by direct reach.
#include "pathfind/pfReachable.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <new>

#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "objects/luaObjectFuncs.h"
#include "pathfind/luaPathfind.h"
#include "pathfind/pfPathFinder.h"
#include "raster/luaXMGrid.h"
#include "raster/rgGrid.h"
#include "terrain/geTerrain.h"

namespace Kesh {

using Tamb::Point;

// Finds reachable pass cells by running a ReachFlood over a ReachBox, which holds the area, the
// passability test and the marks. The script functions get terrain and pass flags from ClassPass,
// set up the box, queue start cells and run the flood with a lambda that accepts or refuses each
// cell. l_ReachableGrid keeps its visited set in the grid it returns, the others in the box. The
// delayed walk lives in a counted ReachSearch behind a Lua userdata, so RegisterReachableType must
// have run before one is made.
void PassTest::Init(const Terrain* pTerrain, uint32_t uPassFlags)
{
    m_nGrids = 0;
    m_bNever = false;
    for (uint32_t uBit : {1u, 2u})
    {
        if (!(uPassFlags & uBit))
            continue;
        PassGrid* g = pTerrain ? pTerrain->GetPassGrid(uBit) : nullptr;
        if (!g)
        {
            m_bNever = true;
            continue;
        }
        const bool bDefault = (g->GetDefault() & 1) != 0;
        if (!g->GetData())
        {
            // Every cell reads the default.
            m_bNever = m_bNever || !bDefault;
            continue;
        }
        // Only grids with cell data are listed, at most two. The data pointer is borrowed, so the
        // test holds only while the terrain keeps these grids.
        m_aGrids[m_nGrids++] = {g->GetData(), g->GetWidth(), g->GetHeight(), bDefault};
    }
}

// Takes the half-open cell box [x0, x0 + w) x [y0, y0 + h), where a negative size counts as empty.
// The box may reach past the pass grid, but marks exist only for the part that overlaps it.
// Returns false when memory for the marks runs out.
bool ReachBox::Init(int64_t x0, int64_t y0, int64_t w, int64_t h, const Terrain* pTerrain, uint32_t uPassFlags)
{
    m_Pass.Init(pTerrain, uPassFlags);
    m_x0 = x0, m_y0 = y0, m_x1 = x0 + std::max<int64_t>(w, 0), m_y1 = y0 + std::max<int64_t>(h, 0);
    const int64_t W = pTerrain ? pTerrain->GetPassWidth() : 0, H = pTerrain ? pTerrain->GetPassHeight() : 0;
    // Using the first result as the lower bound of the second clamp keeps the width from turning
    // negative. For x0 = -3 and w = 10 on a wide grid the range is [0, 7); a box wholly to the
    // left gives [0, 0).
    m_mx0 = std::clamp<int64_t>(m_x0, 0, W), m_mx1 = std::clamp<int64_t>(m_x1, m_mx0, W);
    m_my0 = std::clamp<int64_t>(m_y0, 0, H), m_my1 = std::clamp<int64_t>(m_y1, m_my0, H);
    const uint64_t nBits = uint64_t(m_mx1 - m_mx0) * uint64_t(m_my1 - m_my0);
    try
    {
        m_Bits.assign(size_t((nBits + 63) / 64), 0);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    return true;
}

// The size stays a power of two, 256 at first, since positions are reduced with a mask. Head 300
// and tail 556 in a ring of 256 start at index 44 and wrap; afterwards they are 0 and 256 in a
// ring of 512.
void ReachFlood::Grow()
{
    // The queued cells move to the front of a ring twice the size, in order.
    std::vector<ReachCell> ring(std::max<size_t>(m_Ring.size() * 2, 256));
    for (uint64_t i = m_nHead; i != m_nTail; ++i)
        ring[size_t(i - m_nHead)] = m_Ring[i & m_nMask];
    m_nTail -= m_nHead;
    m_nHead = 0;
    m_Ring.swap(ring);
    m_nMask = m_Ring.size() - 1;
}

namespace {

constexpr const char* kTypeName = "Kesh.ForEachReachable";
int32_t s_nReachMetaRef = LUA_NOREF;

Point CellPoint(int64_t x, int64_t y, int32_t nBorder)
{
    auto c = [&](int64_t v) { return int32_t(std::clamp<int64_t>(v * 50 + nBorder + 25, INT32_MIN, INT32_MAX)); };
    return Point(c(x), c(y));
}

bool ReadNumber64(lua_State* L, int i, int64_t& n)
{
    return lua_type(L, i) == LUA_TNUMBER && !LuaGetInt64(L, i, n);
}

// The terrain and the pass flags of the class; false without a path finder.
bool ClassPass(int64_t nClass, Terrain*& pTerrain, uint32_t& uFlags)
{
    AStarPathfinder* f = GetCurrentPathFinder();
    pTerrain = f ? f->GetTerrain() : nullptr;
    if (!pTerrain)
        return false;
    // A class outside the table takes the nearest entry: -1 reads the first.
    uFlags = f->GetSettings()->m_Entries[std::clamp<int64_t>(nClass, 0, PathfindSettings::nEntries - 1)].uPassFlags;
    return true;
}

// State of one script walk, kept between runs so that a stopped walk can go on. The count starts
// at 0: the delayed form takes references, while l_ForEachReachable has the search on the stack,
// where Release must never be called.
struct ReachSearch
{
    ReachBox box;
    ReachFlood flood;
    int32_t nBorder = 0;
    std::atomic<int32_t> nRefs{0};

    void AddRef() { nRefs.fetch_add(1, std::memory_order_relaxed); }
    void Release()
    {
        if (nRefs.fetch_sub(1, std::memory_order_acq_rel) <= 1)
            delete this;
    }
};

// The box and start cell of ForEachReachable and its delayed form.
bool InitScriptWalk(ReachSearch& s, const Point& p, int64_t nClass, int64_t r)
{
    Terrain* t;
    uint32_t uFlags;
    if (!ClassPass(nClass, t, uFlags))
        return false;
    s.nBorder = t->GetBorder();
    // The box runs from the cell of p - r up to, but not including, the cell of p + r. Radius 0
    // makes it empty, and the walk then has nothing queued.
    const int64_t x0 = PassCellOf64(int64_t(p.x) - r, s.nBorder), y0 = PassCellOf64(int64_t(p.y) - r, s.nBorder);
    const int64_t x1 = PassCellOf64(int64_t(p.x) + r, s.nBorder), y1 = PassCellOf64(int64_t(p.y) + r, s.nBorder);
    if (!s.box.Init(x0, y0, x1 - x0, y1 - y0, t, uFlags))
        return false;
    const int64_t cx = PassCellOf64(p.x, s.nBorder), cy = PassCellOf64(p.y, s.nBorder);
    if (s.box.Inside(cx, cy) && !s.box.Marked(cx, cy))
    {
        // The start is marked without asking whether it is passable, so a walk can leave a blocked
        // cell. The callback sees the start only as the cell another one was reached from.
        s.box.Mark(cx, cy);
        s.flood.Queue(int32_t(cx), int32_t(cy));
    }
    return true;
}

// [-0, +0, e] One run of the walk calling the function at the index for each passable cell.
void RunScriptWalk(lua_State* L, ReachSearch& s, int nFunction)
{
    s.flood.Run([&](int32_t x, int32_t y, int32_t ox, int32_t oy, int32_t nLevel) {
        if (!s.box.Inside(x, y) || s.box.Marked(x, y))
            return false;
        // Marking comes before the passability test and the callback, so a cell that either of
        // them refuses is not looked at again.
        s.box.Mark(x, y);
        if (!s.box.Passable(x, y))
            return false;
        lua_pushvalue(L, nFunction);
        LuaPushPoint(L, CellPoint(x, y, s.nBorder));
        LuaPushPoint(L, CellPoint(ox, oy, s.nBorder));
        lua_pushinteger(L, nLevel);
        lua_call(L, 3, 2);
        // Only a plain false refuses the cell; a callback that returns nothing accepts it. The
        // second result stops the walk only when it is true.
        const bool bAccept = !(lua_type(L, -2) == LUA_TBOOLEAN && !lua_toboolean(L, -2));
        if (lua_type(L, -1) == LUA_TBOOLEAN && lua_toboolean(L, -1))
            s.flood.m_bStop = true;
        lua_pop(L, 2);
        return bAccept;
    });
}

// Point, pf class, radius: the common arguments of the script walks.
bool ReadWalkArgs(lua_State* L, Point& p, int64_t& nClass, int64_t& r)
{
    return LuaGetPoint(L, 1, p) == nullptr && ReadNumber64(L, 2, nClass) && ReadNumber64(L, 3, r);
}

ReachSearch** ToSearchSlot(lua_State* L, int i)
{
    return static_cast<ReachSearch**>(LuaTestUserData(L, i, s_nReachMetaRef));
}

int lua_GCReachSearch(lua_State* L)
{
    ReachSearch** pp = ToSearchSlot(L, 1);
    if (!pp)
    {
        LuaReportError(L, "Kesh::lua_GCUserData", "p", 1);
        lua_pushnil(L);
        return 1;
    }
    // The slot is emptied before the release, so a later Resume finds null and reports it instead
    // of using a deleted search.
    if (ReachSearch* s = *pp)
    {
        *pp = nullptr;
        s->Release();
    }
    return 0;
}

int lua_SearchReachableResume(lua_State* L)
{
    static const char* kName = "Kesh::lua_SearchReachableResume";
    if (lua_gettop(L) < 1)
        return LuaReportFalse(L, kName);
    ReachSearch** pp = ToSearchSlot(L, 1);
    char sz[64];
    if (!pp || !*pp)
    {
        std::snprintf(sz, sizeof sz, pp ? "'%s' data is empty" : "'%s' expected ", kTypeName);
        return LuaReportFalse(L, kName, sz);
    }
    if (lua_type(L, 2) != LUA_TFUNCTION)
        return LuaReportFalse(L, kName, "lua_type(L, 2) == LUA_TFUNCTION");
    ReachSearch* s = *pp;
    // The walk may end the userdata's life through the callback: hold the search meanwhile.
    s->AddRef();
    struct Hold
    {
        ReachSearch* s;
        ~Hold() { s->Release(); }
    } hold{s};
    // A finished walk is not run again. The result is true once no cell is left, so a script can
    // call Resume until it gets true.
    if (!s->flood.Empty())
        RunScriptWalk(L, *s, 2);
    lua_pushboolean(L, s->flood.Empty());
    return 1;
}

} // namespace

int l_ReachableGrid(lua_State* L)
{
    static const char* kName = "Kesh::l_ReachableGrid";
    const int n = lua_gettop(L);
    Point p;
    int64_t r = 0, nClass = 0;
    if (n < 2 || LuaGetPoint(L, 1, p) || !ReadNumber64(L, 2, r) || (n >= 3 && !ReadNumber64(L, 3, nClass)))
        return LuaReportFalse(L, kName);
    Terrain* t;
    uint32_t uFlags;
    if (!ClassPass(nClass, t, uFlags))
        return LuaReportFalse(L, kName);
    const int32_t nBorder = t->GetBorder();
    // Radius in cells, rounded up: r = 120 gives a = 3 and a side of 6, and a negative radius
    // gives 0. A side above the limit creates no grid and ends in the report below.
    const int64_t a = std::max<int64_t>((r + 49) / 50, 0), nSide = 2 * a;
    BaseGrid* g = nSide <= nMaxXMGridSide ? CreateXMGrid(int32_t(nSide), Tamb::UInt1) : nullptr;
    if (!g)
        return LuaReportFalse(L, kName);
    g->AddRef();
    struct Hold
    {
        BaseGrid* g;
        ~Hold() { g->Release(); }
    } hold{g};
    const int64_t cx = PassCellOf64(p.x, nBorder), cy = PassCellOf64(p.y, nBorder);
    ReachBox box;
    if (!box.Init(cx - a, cy - a, nSide, nSide, t, uFlags))
        return LuaReportFalse(L, kName);
    ReachFlood flood;
    flood.Queue(int32_t(cx), int32_t(cy));
    // The grid's bits (row by row, the lowest bit first) are the visited set.
    uint8_t* pBits = static_cast<uint8_t*>(g->m_pData);
    flood.Run([&](int32_t x, int32_t y, int32_t, int32_t, int32_t) {
        if (!box.Passable(x, y))
            return false;
        // With a side of 6, the cell two columns and one row from the box corner has i = 8, which
        // is byte 1, bit 0.
        const int64_t i = (y - box.m_y0) * nSide + (x - box.m_x0);
        uint8_t& b = pBits[i >> 3];
        const uint8_t m = uint8_t(1u << (i & 7));
        if (b & m)
            return false;
        b = uint8_t(b | m);
        return true;
    });
    PushXMGrid(L, g);
    // The second result is the centre of the cell behind bit 0, from which a script can place the
    // other bits at 50 units per cell.
    LuaPushPoint(L, CellPoint(cx - a, cy - a, nBorder));
    return 2;
}

int l_ForEachReachable(lua_State* L)
{
    static const char* kName = "Kesh::l_ForEachReachable";
    Point p;
    int64_t nClass = 0, r = 0;
    if (lua_gettop(L) < 3 || !ReadWalkArgs(L, p, nClass, r))
        return LuaReportFalse(L, kName);
    if (lua_type(L, 4) != LUA_TFUNCTION)
        return LuaReportFalse(L, kName, "lua_type(L, 4) == LUA_TFUNCTION");
    ReachSearch s;
    if (!InitScriptWalk(s, p, nClass, r))
        return LuaReportFalse(L, kName);
    RunScriptWalk(L, s, 4);
    return 0;
}

int l_ForEachReachableDelayed(lua_State* L)
{
    static const char* kName = "Kesh::l_ForEachReachableDelayed";
    Point p;
    int64_t nClass = 0, r = 0;
    if (lua_gettop(L) != 3 || !ReadWalkArgs(L, p, nClass, r))
        return LuaReportFalse(L, kName);
    ReachSearch* s = new (std::nothrow) ReachSearch;
    if (!s)
        return LuaReportFalse(L, kName);
    // Taken before the setup, so that Release on failure brings the count to 0 and deletes the
    // search.
    s->AddRef();
    if (!InitScriptWalk(*s, p, nClass, r))
    {
        s->Release();
        return LuaReportFalse(L, kName);
    }
    // The userdata takes the reference; a memory error while making it must not leak the search.
    struct Hold
    {
        ReachSearch* s;
        ~Hold() { if (s) s->Release(); }
    } hold{s};
    ReachSearch** pp = static_cast<ReachSearch**>(LuaNewUserData(L, sizeof(ReachSearch*), s_nReachMetaRef));
    *pp = s;
    // The userdata owns the reference from here and its __gc gives it back, so the guard must not.
    hold.s = nullptr;
    return 1;
}

int l_FilterReachable(lua_State* L)
{
    static const char* kName = "Kesh::l_FilterReachable";
    Point p;
    int64_t nClass = 0, nMargin = 0;
    if (lua_gettop(L) != 4 || LuaGetPoint(L, 1, p) || !ReadNumber64(L, 2, nClass) || lua_type(L, 3) != LUA_TTABLE ||
        !ReadNumber64(L, 4, nMargin))
        return LuaReportFalse(L, kName);
    std::vector<Point> points;
    const lua_Integer nCount = lua_Integer(lua_rawlen(L, 3));
    for (lua_Integer i = 1; i <= nCount; ++i)
    {
        lua_rawgeti(L, 3, i);
        const Point* q = ObjLua::ToPoint(L, -1);
        if (q)
            points.push_back(*q);
        lua_pop(L, 1);
        if (!q)
            return LuaReportFalse(L, kName);
    }
    Terrain* t;
    uint32_t uFlags;
    if (!ClassPass(nClass, t, uFlags))
        return LuaReportFalse(L, kName);
    const int32_t nBorder = t->GetBorder();
    // The bounds start from p, so an empty list still gives a box. They are 64-bit, so adding the
    // margin to a point near the int32 limits does not overflow.
    int64_t x0 = p.x, y0 = p.y, x1 = p.x, y1 = p.y;
    for (const Point& q : points)
        x0 = std::min<int64_t>(x0, q.x), y0 = std::min<int64_t>(y0, q.y), x1 = std::max<int64_t>(x1, q.x),
        y1 = std::max<int64_t>(y1, q.y);
    // The extra 50 adds one cell because the box excludes its far end. With margin 0, border 0 and
    // a largest x of 1000, the box ends before cell 21 and still holds cell 20.
    const int64_t m = nMargin + 50;
    const int64_t cx0 = PassCellOf64(x0 - m, nBorder), cy0 = PassCellOf64(y0 - m, nBorder);
    ReachBox box;
    if (!box.Init(cx0, cy0, PassCellOf64(x1 + m, nBorder) - cx0, PassCellOf64(y1 + m, nBorder) - cy0, t, uFlags))
        return LuaReportFalse(L, kName);
    ReachFlood flood;
    for (const Point& q : points)
    {
        const int64_t cx = PassCellOf64(q.x, nBorder), cy = PassCellOf64(q.y, nBorder);
        if (box.Inside(cx, cy) && box.TryDirect(int32_t(cx), int32_t(cy), int32_t(cx), int32_t(cy), 0))
            flood.Queue(int32_t(cx), int32_t(cy));
    }
    flood.Run([&](int32_t x, int32_t y, int32_t ox, int32_t oy, int32_t nLevel) {
        return box.TryDirect(x, y, ox, oy, nLevel);
    });
    lua_createtable(L, 0, 0);
    lua_Integer k = 0;
    // The test goes by cell, so points sharing a cell are kept or dropped together. The given
    // points are returned in input order, not the cell centres.
    for (const Point& q : points)
        if (box.Marked(PassCellOf64(q.x, nBorder), PassCellOf64(q.y, nBorder)))
        {
            LuaPushPoint(L, q);
            lua_rawseti(L, -2, ++k);
        }
    return 1;
}

void RegisterReachableType(lua_State* L)
{
    static const luaL_Reg aFuncs[] = {
        {"__gc", &lua_GCReachSearch},
        {"Resume", &lua_SearchReachableResume},
        {nullptr, nullptr},
    };
    s_nReachMetaRef = LuaNewMetatable(L, kTypeName, aFuncs);
}

} // namespace Kesh
