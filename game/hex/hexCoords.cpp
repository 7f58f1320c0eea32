/*
 * Turns world points, axial hexes and angles into one another in integer arithmetic and gives
 * scripts the same conversions as global functions. The constant tables and plain functions do the
 * maths, and the l_ functions wrap them: they read arguments, fail through HexFail or push
 * results. The grid helpers in the middle take 64-bit columns and rows and test them before
 * touching a grid. RegisterHexGridFunctions publishes the wrappers together with the grid, supply
 * and shape functions declared just above it, so it must run before a script calls any of them by
 * name. Apart from that registration no state is kept here.
 */
#include "hex/hexCoords.h"

#include <cstdlib>

#include "Kesh/math/mathHex.h"
#include "Kesh/objects/luaObjects.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaError.h"
#include "Tamb/math/mathFixed.h"
#include "Tamb/math/mathGrid.h"
#include "hex/hexArgs.h"
#include "lua/lua.h"

namespace Kesh {

// Axial steps; index k is the direction number used throughout, and k + 3 modulo 6 is its reverse.
// The tables below share this order, so changing one entry means changing them all.
const int32_t HexDirections[6][2] = {{1, 0}, {0, 1}, {-1, 1}, {-1, 0}, {0, -1}, {1, -1}};
// The same six steps as column and row offsets. They differ by parity because the column is q +
// r/2: direction 1 from row 0 stays in its column, while from row 1 it moves to column + 1, as r/2
// goes from 0 to 1.
const int32_t HexOffsetNeighbours[2][6][2] = {
    {{1, 0}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}},
    {{1, 0}, {1, 1}, {0, 1}, {-1, 0}, {0, -1}, {1, -1}},
};
// Bit k stands for direction k, so a set of directions fits in one mask.
const uint32_t HexDirectionBits[6] = {1, 2, 4, 8, 16, 32};
// The bit of the direction facing k: entry 0 is 8, the bit of direction 3. Marking a link on both
// hexes takes one entry from each table.
const uint32_t HexOppositeDirectionBits[6] = {8, 16, 32, 1, 2, 4};
// Corner offsets from the centre. Corners k + 1 and k + 2, modulo 6, bound the side that faces
// direction k: corners 1 and 2 share x = 500, the +x side.
const int32_t HexCorners[6][2] = {{0, -577}, {500, -288}, {500, 288}, {0, 577}, {-500, 288}, {-500, -288}};
// World vectors of directions 0 to 2, about 1000 long. The other three directions are their
// negatives, so three lines cover all six.
const int32_t HexAxes[3][2] = {{1000, 0}, {500, 866}, {-500, 866}};

// One step in q is (1000, 0) and one in r is (500, 866), so hex (2, 3) lands at (3500, 2598).
Tamb::Point HexToWorld(int32_t q, int32_t r)
{
    // The products are formed in 64 bits, so the sum is right before it is narrowed; a result
    // beyond int32 still does not fit a Point.
    return Tamb::Point(int32_t(int64_t(q) * 1000 + int64_t(r) * 500), int32_t(int64_t(r) * 866));
}

// Angles are in sixtieths of a degree, 21600 to the turn, and each direction owns a sector of 3600
// centred on it.
int32_t HexDirectionFromAngle(int32_t nAngle)
{
    // Adding half a sector turns rounding into plain division: 1799 gives 3599 / 3600 = 0 and 1800
    // gives 1. The sum is 64-bit so that a large angle cannot overflow.
    int64_t a = (int64_t(nAngle) + 1800) % 21600;
    // The remainder keeps the sign of a negative angle: -1801 leaves -1, which becomes 21599 and
    // so direction 5.
    if (a < 0)
        a += 21600;
    return int32_t(a / 3600);
}

// Two hexes share an axis when q, r or q + r is equal in both. From (1, 1) to (4, -2) the
// differences are 3 and -3, which gives direction 5 and distance 3. On false the outputs are left
// untouched.
bool HexGetDirection(Hex a, Hex b, int32_t& nDirection, int32_t& nDistance)
{
    const int64_t dq = int64_t(b.q) - a.q, dr = int64_t(b.r) - a.r;
    if (dq == 0 && dr == 0)
        return false;
    if (dq == 0)
        nDirection = dr > 0 ? 1 : 4, nDistance = int32_t(std::llabs(dr));
    else if (dr == 0)
        nDirection = dq > 0 ? 0 : 3, nDistance = int32_t(std::llabs(dq));
    else if (dq + dr == 0)
        nDirection = dq > 0 ? 5 : 2, nDistance = int32_t(std::llabs(dq));
    else
        return false;
    return true;
}

// A round trip through the hex drops the offset inside it; z is not carried over.
Tamb::Point HexNearestCenter(const Tamb::Point& pt)
{
    const Hex h = WorldToHex(pt);
    return HexToWorld(h.q, h.r);
}

int64_t HexRoot64(uint64_t u)
{
    return int64_t(Tamb::IntSqrt64(u));
}

// Projects pt on the three lines through anchor, keeps the closest projection and snaps it to a
// hex centre. With anchor (0, 0) and pt (1000, 100), the first axis gives (1000, 0) at distance
// 100 and the second (293, 508) at 816, so the first wins. An anchor that is not a centre can give
// a result off its own axes.
Tamb::Point HexClampToAxisPoint(const Tamb::Point& anchor, const Tamb::Point& pt)
{
    // Divides by 1000000 to the nearest, halves away from zero, so mirrored inputs give mirrored
    // results.
    auto round = [](int64_t p) { return (p + 500000 - (p < 0 ? 1000000 : 0)) / 1000000; };
    Tamb::Point best = anchor;
    // A negative value means no axis has been tried yet, so the first is taken whatever its
    // distance.
    int64_t nBest = -1;
    for (const auto& a : HexAxes)
    {
        // The dot product carries one factor of 1000 from the axis; multiplying by the axis again
        // adds the second, which round removes.
        const int64_t t = int64_t(a[0]) * (int64_t(pt.x) - anchor.x) + int64_t(a[1]) * (int64_t(pt.y) - anchor.y);
        const int64_t px = anchor.x + round(a[0] * t), py = anchor.y + round(a[1] * t);
        const int64_t dx = int64_t(pt.x) - px, dy = int64_t(pt.y) - py;
        const int64_t d = HexRoot64(uint64_t(dx * dx) + uint64_t(dy * dy));
        // The strict comparison lets the earlier axis win a tie.
        if (nBest < 0 || d < nBest)
            nBest = d, best = Tamb::Point(int32_t(px), int32_t(py));
    }
    return HexNearestCenter(best);
}

// Looks only at the hexes under the four corners. Results may be negative or past a grid's edge,
// so clip them before indexing.
void HexCellRangeOfBox(int32_t nMinX, int32_t nMinY, int32_t nMaxX, int32_t nMaxY, int32_t& nMinCol,
                       int32_t& nMinRow, int32_t& nMaxCol, int32_t& nMaxRow)
{
    auto cell = [](int32_t x, int32_t y, int32_t& c, int32_t& r) {
        const Hex h = WorldToHex(x, y);
        c = HexColumn(h.q, h.r), r = h.r;
    };
    int32_t c00, r00, c01, r01, c10, r10, c11, r11;
    cell(nMinX, nMinY, c00, r00);
    cell(nMinX, nMaxY, c01, r01);
    cell(nMaxX, nMinY, c10, r10);
    cell(nMaxX, nMaxY, c11, r11);
    // Both left corners count because odd rows sit half a hex to the right: x = 600 is column 1 in
    // row 0 but column 0 in row 1.
    nMinCol = std::min(c00, c01);
    nMinRow = std::min(r00, r10);
    nMaxCol = std::max(c11, c10);
    nMaxRow = std::max(r11, r01);
}

// ---- shared argument handling ------------------------------------------------------------

int HexFail(lua_State* L, const char* szName, const char* szCondition)
{
    LuaReportError(L, szName, szCondition, 1);
    lua_pushnil(L);
    return 1;
}

// Null covers a value that is no game object as well as an object that is no longer alive, so
// callers need one test.
GameObject* HexGetObject(lua_State* L, int nIndex)
{
    GameObject* p = nullptr;
    if (LuaGetGameObject(L, nIndex, p) || !p || !p->IsAlive())
        return nullptr;
    return p;
}

Hex ObjectHex(GameObject* pObject)
{
    return WorldToHex(pObject->GetVisualPos());
}

int32_t ObjectHexDirection(GameObject* pObject)
{
    return HexDirectionFromAngle(pObject->GetWorldAngle());
}

// Reads points from index 1 up to the first entry that is not one, so a hole ends the shape. An
// empty table succeeds with an empty shape; only a value that is not a table fails.
bool HexReadShape(lua_State* L, int nIndex, std::vector<Tamb::Point>& out)
{
    out.clear();
    if (!lua_istable(L, nIndex))
        return false;
    // The loop pushes values, which would make a negative index point at something else.
    nIndex = lua_absindex(L, nIndex);
    for (lua_Integer i = 1;; ++i)
    {
        lua_geti(L, nIndex, i);
        Tamb::Point pt;
        const bool bPoint = LuaGetPoint(L, -1, pt) == nullptr;
        lua_pop(L, 1);
        if (!bPoint)
            break;
        out.push_back(pt);
    }
    return true;
}

// Takes 64-bit values so that a column beyond int32 is rejected here, before the casts in the get
// and set below could wrap it into range.
bool HexCellInside(Tamb::Grid* pGrid, int64_t nColumn, int64_t nRow)
{
    return nColumn >= 0 && nRow >= 0 && nColumn < pGrid->GetWidth() && nRow < pGrid->GetHeight();
}

uint32_t HexCellGet(Tamb::Grid* pGrid, int64_t nColumn, int64_t nRow)
{
    return HexCellInside(pGrid, nColumn, nRow) ? pGrid->Get(int32_t(nColumn), int32_t(nRow)) : 0;
}

void HexCellSet(Tamb::Grid* pGrid, int64_t nColumn, int64_t nRow, uint32_t uValue)
{
    if (HexCellInside(pGrid, nColumn, nRow))
        pGrid->Set(int32_t(nColumn), int32_t(nRow), uValue);
}

bool HexGetInt(lua_State* L, int nIndex, int32_t& n)
{
    return LuaGetInt(L, nIndex, n) == nullptr;
}

// ---- script functions --------------------------------------------------------------------

namespace {

// A world position: a "Kesh.Point" or a live object's position.
bool GetWorldPos(lua_State* L, int nIndex, Tamb::Point& pt)
{
    // A table is tried only as an object; one that is not a live object fails and is not read as a
    // point.
    if (lua_istable(L, nIndex))
    {
        GameObject* p = HexGetObject(L, nIndex);
        if (!p)
            return false;
        pt = p->GetVisualPos();
        return true;
    }
    return LuaGetPoint(L, nIndex, pt) == nullptr;
}

int PushHex(lua_State* L, Hex h)
{
    lua_pushinteger(L, h.q);
    lua_pushinteger(L, h.r);
    return 2;
}

// Takes x and y as two integers, or one point or object.
int l_WorldToHex(lua_State* L)
{
    const char* szName = "Kesh::l_WorldToHex";
    const int n = lua_gettop(L);
    Tamb::Point pt;
    if (n == 2)
    {
        if (!HexGetInt(L, 1, pt.x) || !HexGetInt(L, 2, pt.y))
            return HexFail(L, szName);
    }
    else if (n != 1 || !GetWorldPos(L, 1, pt))
        return HexFail(L, szName);
    return PushHex(L, WorldToHex(pt));
}

int l_HexToWorld(lua_State* L)
{
    Hex h;
    if (lua_gettop(L) != 2 || !HexGetInt(L, 1, h.q) || !HexGetInt(L, 2, h.r))
        return HexFail(L, "Kesh::l_HexToWorld");
    const Tamb::Point pt = HexToWorld(h.q, h.r);
    lua_pushinteger(L, pt.x);
    lua_pushinteger(L, pt.y);
    return 2;
}

int l_HexGetNearestCenter(lua_State* L)
{
    Tamb::Point pt;
    if (lua_gettop(L) != 1 || LuaGetPoint(L, 1, pt))
        return HexFail(L, "Kesh::l_HexGetNearestCenter");
    Tamb::Point c = HexNearestCenter(pt);
    // The centre is computed from x and y alone, so the caller's height is put back.
    c.z = pt.z;
    return LuaPushPoint(L, c);
}

// Four integers are two axial hexes, while two arguments are world positions; a point holding q
// and r would be misread here.
int l_HexAxialDistance(lua_State* L)
{
    const char* szName = "Kesh::l_HexAxialDistance";
    const int n = lua_gettop(L);
    if (n == 4)
    {
        int32_t v[4];
        for (int i = 0; i < 4; ++i)
            if (!HexGetInt(L, i + 1, v[i]))
                return HexFail(L, szName);
        lua_pushinteger(L, HexDistance(v[0], v[1], v[2], v[3]));
        return 1;
    }
    Tamb::Point a, b;
    if (n != 2 || !GetWorldPos(L, 1, a) || !GetWorldPos(L, 2, b))
        return HexFail(L, szName);
    lua_pushinteger(L, WorldHexDistance(a, b));
    return 1;
}

// Both arguments must be points, and the z of neither reaches the result.
int l_HexClampToAxis(lua_State* L)
{
    Tamb::Point a, p;
    if (lua_gettop(L) != 2 || LuaGetPoint(L, 1, a) || LuaGetPoint(L, 2, p))
        return HexFail(L, "Kesh::l_HexClampToAxis");
    return LuaPushPoint(L, HexClampToAxisPoint(a, p));
}

int l_HexAngleToDirection(lua_State* L)
{
    const char* szName = "Kesh::l_HexAngleToDirection";
    if (lua_gettop(L) != 1)
        return HexFail(L, szName);
    int32_t nAngle = 0;
    if (lua_istable(L, 1))
    {
        GameObject* p = HexGetObject(L, 1);
        if (!p)
            return HexFail(L, szName);
        nAngle = p->GetWorldAngle();
    }
    else if (!HexGetInt(L, 1, nAngle))
        return HexFail(L, szName);
    lua_pushinteger(L, HexDirectionFromAngle(nAngle));
    return 1;
}

// Turns about hex (0, 0), with steps of either sign. In the two-argument form the point's x and y
// are q and r, not a world position.
int l_HexRotate(lua_State* L)
{
    const char* szName = "Kesh::l_HexRotate";
    const int n = lua_gettop(L);
    Hex h;
    int32_t nSteps = 0;
    if (n == 3)
    {
        if (!HexGetInt(L, 1, h.q) || !HexGetInt(L, 2, h.r) || !HexGetInt(L, 3, nSteps))
            return HexFail(L, szName);
    }
    else
    {
        Tamb::Point pt;
        if (n != 2 || LuaGetPoint(L, 1, pt) || !HexGetInt(L, 2, nSteps))
            return HexFail(L, szName);
        h = Hex{pt.x, pt.y};
    }
    return PushHex(L, HexRotate(h, nSteps));
}

// Points here also hold q and r. Bad arguments report an error and give nil, while hexes without a
// common axis return no values at all.
int l_HexGetDirection(lua_State* L)
{
    const char* szName = "Kesh::l_HexGetDirection";
    const int n = lua_gettop(L);
    Hex a, b;
    if (n == 4)
    {
        if (!HexGetInt(L, 1, a.q) || !HexGetInt(L, 2, a.r) || !HexGetInt(L, 3, b.q) || !HexGetInt(L, 4, b.r))
            return HexFail(L, szName);
    }
    else
    {
        Tamb::Point p1, p2;
        if (n != 2 || LuaGetPoint(L, 1, p1) || LuaGetPoint(L, 2, p2))
            return HexFail(L, szName);
        a = Hex{p1.x, p1.y}, b = Hex{p2.x, p2.y};
    }
    int32_t nDir = 0, nDist = 0;
    if (!HexGetDirection(a, b, nDir, nDist))
        return 0;
    lua_pushinteger(L, nDir);
    lua_pushinteger(L, nDist);
    return 2;
}

int l_HexGetVerticalSpacing(lua_State* L)
{
    lua_pushinteger(L, nHexRowSpacing);
    return 1;
}
int l_HexGetSize(lua_State* L)
{
    lua_pushinteger(L, nHexSize);
    return 1;
}
int l_HexGetHeight(lua_State* L)
{
    lua_pushinteger(L, nHexHeight);
    return 1;
}
int l_GetHexgridSpacingDefine(lua_State* L)
{
    lua_pushinteger(L, nHexSpacing);
    return 1;
}

} // namespace

// The hex grid and shape functions live beside their Parts.
int l_Geysers_FillObjectGrid(lua_State* L);
// Declared by hand, so these signatures must match the definitions, which need external linkage in
// this namespace to link.
int l_HexGridShapeAddObject(lua_State* L);
int l_HexGridShapeRemoveObject(lua_State* L);
int l_HexGridShapeGetObjectList(lua_State* L);
int l_HexGridGetObjects(lua_State* L);
int l_HexGridGetObjectsInRange(lua_State* L);
int l_HexGridGetObject(lua_State* L);
int l_HexGridGet(lua_State* L);
int l_HexGridSet(lua_State* L);
int l_HexGridShapeSetValue(lua_State* L);
int l_SupplyGridApplyBuilding(lua_State* L);
int l_SupplyGridRemoveBuilding(lua_State* L);
int l_SupplyGridAddConnection(lua_State* L);
int l_SupplyGridExpand(lua_State* L);
int l_CheckHexSurfaces(lua_State* L);
int l_GetSurfaceHexShapes(lua_State* L);
int l_GetPeripheralHexShape(lua_State* L);

// Assigning a global replaces any earlier value of that name. The stack is left as it was found.
void RegisterHexGridFunctions(lua_State* L)
{
    static const struct
    {
        const char* szName;
        lua_CFunction pfn;
    } s_Functions[] = {
        {"Geysers_FillObjectGrid", l_Geysers_FillObjectGrid},
        {"HexGridShapeAddObject", l_HexGridShapeAddObject},
        {"HexGridShapeRemoveObject", l_HexGridShapeRemoveObject},
        {"HexGridShapeGetObjectList", l_HexGridShapeGetObjectList},
        {"HexGridGetObjects", l_HexGridGetObjects},
        {"HexGridGetObjectsInRange", l_HexGridGetObjectsInRange},
        {"GetHexgridSpacingDefine", l_GetHexgridSpacingDefine},
        {"HexToWorld", l_HexToWorld},
        {"WorldToHex", l_WorldToHex},
        {"HexGetNearestCenter", l_HexGetNearestCenter},
        {"HexGetVerticalSpacing", l_HexGetVerticalSpacing},
        {"HexClampToAxis", l_HexClampToAxis},
        {"HexAxialDistance", l_HexAxialDistance},
        {"HexGetSize", l_HexGetSize},
        {"HexGetHeight", l_HexGetHeight},
        {"HexAngleToDirection", l_HexAngleToDirection},
        {"HexRotate", l_HexRotate},
        {"HexGetDirection", l_HexGetDirection},
        {"HexGridGetObject", l_HexGridGetObject},
        {"HexGridGet", l_HexGridGet},
        {"HexGridSet", l_HexGridSet},
        {"HexGridShapeSetValue", l_HexGridShapeSetValue},
        {"SupplyGridApplyBuilding", l_SupplyGridApplyBuilding},
        {"SupplyGridRemoveBuilding", l_SupplyGridRemoveBuilding},
        {"SupplyGridAddConnection", l_SupplyGridAddConnection},
        {"SupplyGridExpand", l_SupplyGridExpand},
        {"CheckHexSurfaces", l_CheckHexSurfaces},
        {"GetSurfaceHexShapes", l_GetSurfaceHexShapes},
        {"GetPeripheralHexShape", l_GetPeripheralHexShape},
    };
    lua_pushglobaltable(L);
    for (const auto& f : s_Functions)
    {
        // The function sits above the globals table, hence index -2 in the next call, which also
        // pops it.
        lua_pushcfunction(L, f.pfn);
        lua_setfield(L, -2, f.szName);
    }
    lua_pop(L, 1);
}

} // namespace Kesh
