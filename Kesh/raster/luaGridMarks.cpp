// Object marks for scripts: an occupancy map of placed boxes in an Int16 grid (0 free, any other
// value the mark of what stands there), the marks under a point or a box of the map, and the first
// box of a list that meets a game object's collision surfaces.
#include <algorithm>
#include <atomic>
#include <climits>
#include <vector>

#include "Tamb/math/mathGeom3D.h"
#include "Tamb/math/mathPoint.h"
#include "lua/lua.h"
#include "objects/luaObjects.h"
#include "objects/objGameObject.h"
#include "raster/luaXMGrid.h"
#include "raster/luaXMGridInternal.h"
#include "script/luaArgs.h"
#include "script/luaRegister.h"

namespace Kesh {

namespace {

// Function names and condition texts passed to the failure reports.
constexpr char szMarkBox[] = "Kesh::lua_GridMarkBox";
constexpr char szGetMark[] = "Kesh::lua_GridGetMark";
constexpr char szGetMarks[] = "Kesh::lua_GridGetMarks";
constexpr char szIntersectList[] = "Kesh::lua_IntersectObjWithBBoxList";
constexpr char szMarkInt16[] = "gGrid->m_packing == Tamb::Int16";
constexpr char szMarkNoTerrain[] = "pTerrain";

// The collision triangles of the last IntersectObjWithBBoxList call.
std::vector<WorldSurface> s_MarkSurfaces;

// Pushes false, a reason code and optionally the mark in the way, and returns the number of Lua
// results. GridMarkBox uses code 1 for a box off the grid, 2 for a neighbour that is not allowed
// and 3 for an occupied cell.
int PushMarkFalse(lua_State* L, int nCode, int32_t nMark, bool bWithMark)
{
    lua_pushboolean(L, 0);
    lua_pushinteger(L, nCode);
    if (!bWithMark)
        return 2;
    lua_pushinteger(L, nMark);
    return 3;
}

// A game object argument; nil and false (no object) count as wrong arguments.
bool ReadMarkObject(lua_State* L, int nIndex, GameObject*& pObject)
{
    pObject = nullptr;
    return !LuaGetGameObject(L, nIndex, pObject) && pObject;
}

std::atomic<GridMarkMapWidthSource> s_pMarkMapWidth{nullptr};

// The map width that the mark grid spans, 0 without a map.
int64_t MarkMapWidth()
{
    // Loaded once, so the null test and the call use the same pointer even if the source is
    // replaced in between. The acquire pairs with the release in SetGridMarkMapWidthSource.
    const GridMarkMapWidthSource pSource = s_pMarkMapWidth.load(std::memory_order_acquire);
    return pSource ? pSource() : 0;
}

// Places a box: converts it to a cell rectangle, checks the surroundings, then the rectangle
// itself, and writes the mark last. Scripts get true, or false with a code from PushMarkFalse.
int lua_GridMarkBox(lua_State* L)
{
    const int nArgs = lua_gettop(L);
    BaseGrid* g = nullptr;
    int32_t nMark = 0, nTile = 1, nDistance = 0;
    Tamb::Box box;
    bool bCentred = false;
    int nAllowed = 0;
    bool bOk = nArgs >= 3 && !CheckXMGrid(L, 1, g) && !LuaGetInt(L, 2, nMark) && !LuaGetBox(L, 3, box);
    if (bOk && nArgs >= 4)
    {
        bOk = GridIsNumber(L, 4);
        nTile = GridInlineInt(L, 4);
    }
    bOk = bOk && (nArgs < 5 || !LuaGetBool(L, 5, bCentred)) && (nArgs < 6 || !LuaGetInt(L, 6, nDistance));
    if (bOk && nArgs >= 7)
    {
        bOk = lua_istable(L, 7);
        nAllowed = 7;
    }
    bOk = bOk && (nArgs < 8 || GridIsNumber(L, 8));
    if (!bOk)
        return GridFailFalse(L, szMarkBox, "");
    // The cells are accessed as int16_t below, so another packing would be misread.
    if (g->m_packing != Tamb::Int16)
        return GridFailFalse(L, szMarkBox, szMarkInt16);
    if (nTile <= 0)
        return GridFailFalse(L, szMarkBox, "nTileSize > 0");
    // Checked here because the final store narrows the mark to 16 bits.
    if (nMark < -32768 || nMark > 32767)
        return GridFailFalse(L, szMarkBox, "FitsInBits<16>(nMark)");

    // The cell rectangle, in 64 bits so that boxes near the int limits do not wrap.
    const int64_t n = g->m_nSize, t = nTile;
    int64_t col0, row0, col1, row1;
    if (bCentred)
    {
        // World zero is the middle of the grid here, so a column is (x + F / 2) / t; doubling both
        // sides avoids the half. With n = 4 and t = 10, F is 40 and G is 20: x from -5 to 5 gives
        // col0 = 30 / 20 = 1 and col1 = 69 / 20 = 3, that is columns 1 and 2.
        const int64_t F = n * t, G = 2 * t;
        col0 = (F + 2 * int64_t(box.min.x)) / G;
        row0 = (F + 2 * int64_t(box.min.y)) / G;
        col1 = (2 * int64_t(box.max.x) - 1 + G + F) / G;
        row1 = (2 * int64_t(box.max.y) - 1 + G + F) / G;
    }
    else
    {
        // The start rounds down and the exclusive end rounds up, so partly covered cells count:
        // with t = 10, x from 5 to 25 gives columns 0 to 2.
        col0 = box.min.x / t;
        row0 = box.min.y / t;
        col1 = (int64_t(box.max.x) + t - 1) / t;
        row1 = (int64_t(box.max.y) + t - 1) / t;
    }
    // The loops over the rectangle index the cells without further bounds checks and depend on
    // this test.
    if (col0 < 0 || col1 > n || row0 < 0 || row1 > n)
        return PushMarkFalse(L, 1, 0, false);
    auto* c = static_cast<int16_t*>(g->m_pData);

    // Marks within the distance that the allowed table does not allow.
    const int64_t d = nDistance / t;
    bool bAny = false;
    if (nAllowed)
    {
        lua_pushnil(L);
        // On a non-empty table lua_next leaves a key and a value to pop; on an empty one it has
        // already consumed the nil. An empty table thus turns the neighbour check off, as a
        // missing one does.
        if (lua_next(L, nAllowed))
        {
            bAny = true;
            lua_pop(L, 2);
        }
    }
    if (nDistance > 0 && bAny && d > 0)
    {
        const int64_t r0 = std::max<int64_t>(0, row0 - d), r1 = std::min<int64_t>(n, row1 + d);
        const int64_t c0 = std::max<int64_t>(0, col0 - d), c1 = std::min<int64_t>(n, col1 + d);
        for (int64_t y = r0; y < r1; ++y)
            for (int64_t x = c0; x < c1; ++x)
            {
                // The box's own cells are judged below, where even an allowed mark blocks the
                // placement.
                if (y >= row0 && y < row1 && x >= col0 && x < col1)
                    continue;
                const int32_t m = c[y * n + x];
                if (!m)
                    continue;
                lua_rawgeti(L, nAllowed, m);
                // Allowed means a boolean true stored under the mark's number; a missing key or a
                // value of another type refuses.
                const bool bAllowed = lua_type(L, -1) == LUA_TBOOLEAN && lua_toboolean(L, -1);
                lua_pop(L, 1);
                if (!bAllowed)
                    return PushMarkFalse(L, 2, m, true);
            }
    }
    // Occupied box cells: the first mark of the lowest row that has one.
    bool bTaken = false;
    int32_t nTaken = 0;
    for (int64_t y = row0; y < row1; ++y)
        for (int64_t x = col0; x < col1; ++x)
            if (const int32_t m = c[y * n + x])
            {
                bTaken = true;
                nTaken = m;
                // Ends just the current row, so later rows overwrite nTaken: with 5 in row 2 and 7
                // in row 3, the result is 7.
                break;
            }
    if (bTaken)
        return PushMarkFalse(L, 3, nTaken, true);
    // Reached after the checks have passed, so a refused call leaves the grid unchanged.
    for (int64_t y = row0; y < row1; ++y)
        for (int64_t x = col0; x < col1; ++x)
            c[y * n + x] = int16_t(nMark);
    lua_pushboolean(L, 1);
    return 1;
}

int lua_GridGetMark(lua_State* L)
{
    const int nArgs = lua_gettop(L);
    BaseGrid* g = nullptr;
    Tamb::Point p;
    GameObject* pObject = nullptr;
    bool bOk = !CheckXMGrid(L, 1, g);
    // The condition has already filled p. A second argument that is not a point is tried as an
    // object next.
    if (bOk && nArgs == 2 && !LuaGetPoint(L, 2, p))
        ;
    else if (bOk && nArgs == 2 && ReadMarkObject(L, 2, pObject))
        p = pObject->GetPos();
    else if (bOk && nArgs == 3 && GridIsNumber(L, 2) && GridIsNumber(L, 3))
        p = Tamb::Point(GridInlineInt(L, 2), GridInlineInt(L, 3));
    else
        bOk = false;
    if (!bOk)
        return GridFailInt(L, szGetMark, "", 0);
    if (g->m_packing != Tamb::Int16)
        return GridFailInt(L, szGetMark, szMarkInt16, 0);
    const int64_t nWidth = MarkMapWidth();
    if (nWidth <= 0)
        return GridFailInt(L, szGetMark, szMarkNoTerrain, 0);
    const int64_t n = g->m_nSize;
    // Map coordinate to the nearest cell index, halves away from zero. With 100 cells over a width
    // of 1000, 14 gives cell 1 and 15 gives cell 2, whereas GridGetMarks rounds a box's minimum
    // down.
    auto scale = [&](int32_t v) {
        const int64_t a = int64_t(v) * n;
        return a >= 0 ? (a + nWidth / 2) / nWidth : (a - nWidth / 2) / nWidth;
    };
    const int64_t cx = scale(p.x), cy = scale(p.y);
    const bool bInside = cx >= 0 && cy >= 0 && cx < n && cy < n;
    // A position off the grid reads as 0, the same as a free cell.
    lua_pushinteger(L, bInside ? static_cast<const int16_t*>(g->m_pData)[cy * n + cx] : 0);
    return 1;
}

// Takes a box, an object or four integers, each with an optional flag behind it. With the flag set
// the answer is true at the first mark found; otherwise it is a table keyed by the marks.
int lua_GridGetMarks(lua_State* L)
{
    const int nArgs = lua_gettop(L);
    BaseGrid* g = nullptr;
    Tamb::Box box;
    GameObject* pObject = nullptr;
    bool bAny = false;
    int nAnyAt = 0;
    bool bOk = !CheckXMGrid(L, 1, g);
    if (bOk && nArgs >= 2 && nArgs <= 3 && !LuaGetBox(L, 2, box))
        nAnyAt = 3;
    else if (bOk && nArgs >= 2 && nArgs <= 3 && ReadMarkObject(L, 2, pObject))
    {
        box = pObject->GetBBox();
        nAnyAt = 3;
    }
    else if (bOk && nArgs >= 5 && nArgs <= 6)
    {
        int32_t a[4];
        for (int k = 0; k < 4 && bOk; ++k)
            bOk = !LuaGetInt(L, 2 + k, a[k]);
        box = Tamb::Box(Tamb::Point(a[0], a[1]), Tamb::Point(a[2], a[3]));
        nAnyAt = 6;
    }
    else
        bOk = false;
    // nAnyAt is the flag's argument index for the form that matched; a shorter call leaves the
    // flag false.
    bOk = bOk && (nArgs < nAnyAt || !LuaGetBool(L, nAnyAt, bAny));
    if (!bOk)
        return GridFailNil(L, szGetMarks, "");
    if (g->m_packing != Tamb::Int16)
        return GridFailNil(L, szGetMarks, szMarkInt16);
    const int64_t nWidth = MarkMapWidth();
    if (nWidth <= 0)
        return GridFailNil(L, szGetMarks, szMarkNoTerrain);
    const int64_t n = g->m_nSize;
    const int64_t col0 = int64_t(box.min.x) * n / nWidth, row0 = int64_t(box.min.y) * n / nWidth;
    const int64_t col1 = (int64_t(box.max.x) * n + nWidth - 1) / nWidth;
    const int64_t row1 = (int64_t(box.max.y) * n + nWidth - 1) / nWidth;
    const auto* c = static_cast<const int16_t*>(g->m_pData);
    std::vector<int16_t> found;
    // Both ends are inclusive here, unlike in GridMarkBox. With 100 cells over a width of 1000, x
    // from 10 to 20 gives col0 = 1 and col1 = 2, and both columns are read. Clamping lets a box
    // hang over the grid's edge.
    for (int64_t y = std::max<int64_t>(row0, 0); y <= std::min(row1, n - 1); ++y)
        for (int64_t x = std::max<int64_t>(col0, 0); x <= std::min(col1, n - 1); ++x)
        {
            const int16_t m = c[y * n + x];
            // Negative marks are passed over along with free cells, although GridMarkBox can store
            // them.
            if (m <= 0)
                continue;
            if (bAny)
            {
                lua_pushboolean(L, 1);
                return 1;
            }
            found.push_back(m);
        }
    // No result at all, in either mode, which a script sees as nil.
    if (found.empty())
        return 0;
    // Sorting brings equal marks together for unique, so the table is sized by distinct marks.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    lua_createtable(L, 0, int(found.size()));
    for (int16_t m : found)
    {
        lua_pushboolean(L, 1);
        // The mark-to-true layout is the one GridMarkBox expects of its allowed table.
        lua_rawseti(L, -2, m);
    }
    return 1;
}

int lua_IntersectObjWithBBoxList(lua_State* L)
{
    GameObject* pObject = nullptr;
    if (lua_gettop(L) != 2 || !ReadMarkObject(L, 1, pObject) || !lua_istable(L, 2))
    {
        GridReport(L, szIntersectList, "");
        return 0;
    }
    // Emptied first so that no triangles of the previous object remain; the vector's storage is
    // reused.
    s_MarkSurfaces.clear();
    pObject->GetWorldSurfaces(0, s_MarkSurfaces);
    const lua_Integer nBoxes = lua_Integer(lua_rawlen(L, 2));
    for (lua_Integer i = 1; i <= nBoxes; ++i)
    {
        lua_rawgeti(L, 2, i);
        Tamb::Box b;
        const bool bBox = !LuaGetBox(L, -1, b);
        lua_pop(L, 1);
        // A bad entry ends the search with a failure, but entries behind the first hit are not
        // looked at.
        if (!bBox)
            return GridFailNil(L, szIntersectList, "tbBBox.Get(b, bbox)");
        // One missing height is enough to treat the box as two-dimensional; its half height is
        // then INT32_MAX.
        const bool b2D = b.min.z == Tamb::nInvalidZ || b.max.z == Tamb::nInvalidZ;
        auto mid = [](int32_t a, int32_t z) { return int32_t((int64_t(a) + z) / 2); };
        // Computed in 64 bits, and an inverted box gets half size 0. Halves round down: from 3 to
        // 8 the centre is 5 and the half size 2.
        auto halfOf = [](int32_t a, int32_t z) { return int32_t(std::max<int64_t>(int64_t(z) - a, 0) / 2); };
        const Tamb::Point centre(mid(b.min.x, b.max.x), mid(b.min.y, b.max.y),
                                 b2D ? Tamb::nInvalidZ : mid(b.min.z, b.max.z));
        const int32_t half[3] = {halfOf(b.min.x, b.max.x), halfOf(b.min.y, b.max.y),
                                 b2D ? INT32_MAX : halfOf(b.min.z, b.max.z)};
        for (const WorldSurface& s : s_MarkSurfaces)
            if (::TriangleBoxOverlap(centre, half, s.m_aCorners[0], s.m_aCorners[1], s.m_aCorners[2]))
            {
                // The answer is the 1-based index of the first box in list order that meets a
                // triangle.
                lua_pushinteger(L, i);
                return 1;
            }
    }
    return 0;
}

} // namespace

void SetGridMarkMapWidthSource(GridMarkMapWidthSource pSource)
{
    // With a null source the map width is 0, and GridGetMark and GridGetMarks report a missing
    // terrain.
    s_pMarkMapWidth.store(pSource, std::memory_order_release);
}

void RegisterGridMarkLua(lua_State* L)
{
    // The null pair at the end terminates the list.
    static const luaL_Reg aMarks[] = {
        {"GridMarkBox", lua_GridMarkBox},
        {"GridGetMark", lua_GridGetMark},
        {"GridGetMarks", lua_GridGetMarks},
        {"IntersectObjWithBBoxList", lua_IntersectObjWithBBoxList},
        {nullptr, nullptr},
    };
    LuaRegisterFunctions(L, nullptr, aMarks);
}

} // namespace Kesh
