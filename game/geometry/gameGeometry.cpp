// The game's geometry helpers: point codes, lines of sight over terrain and object surfaces,
// cable test lines, hierarchy boxes, roll/pitch/yaw.
#include "geometry/gameGeometry.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Kesh/entities/entEntity.h"
#include "Kesh/entities/entRegistry.h"
#include "Kesh/objects/luaObjects.h"
#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objMap.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaError.h"
#include "Kesh/terrain/geTerrain.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/math/mathFixed.h"
#include "Tamb/math/mathGeom3D.h"
#include "Tamb/math/mathRotation.h"
#include "lua/lua.h"

namespace Kesh {

namespace {

// 2^20, added to a coordinate so that a signed value fits an unsigned 21-bit field: -1048576
// becomes 0 and 1048575 becomes 2097151.
constexpr int64_t nCodeOffset = 0x100000;
// All 21 bits set. It marks a missing height and also serves as the mask of one field when
// decoding.
constexpr int64_t nNoHeight = 0x1FFFFF;

// Reports the error and pushes a single nil, returning 1 as the result count, so a script function
// can end with "return GeometryFail(...)".
int GeometryFail(lua_State* L, const char* szName, const char* szCondition = "")
{
    LuaReportError(L, szName, szCondition, 1);
    lua_pushnil(L);
    return 1;
}

// Gives null for a wrong argument and for an object that is no longer alive, so callers need one
// test only. The LuaGet helpers return true on failure, which is why their results are joined with
// || here and below.
GameObject* GeometryObject(lua_State* L, int i)
{
    GameObject* p = nullptr;
    if (LuaGetGameObject(L, i, p) || !p || !p->IsAlive())
        return nullptr;
    return p;
}

// A float truncated toward zero into int32; NaN and what no int32 holds give 0 and the limits.
int32_t TruncFloat(double f)
{
    // NaN is the one value unequal to itself. The range tests must also come before the cast,
    // since converting an unrepresentable floating value to an integer is undefined in C++.
    if (!(f == f))
        return 0;
    if (f >= 2147483647.0)
        return INT32_MAX;
    if (f <= -2147483648.0)
        return INT32_MIN;
    return int32_t(f);
}

} // namespace

// Must hold before EncodePointCode is called, which does no range check of its own. An invalid
// point passes because it has a code, 0.
bool CanEncodePoint(const Tamb::Point& pt)
{
    if (!pt.IsValid())
        return true;
    auto in = [](int64_t v, int64_t hi) { return v >= -1048576 && v <= hi; };
    // The height stops one short of the other axes: 1048575 would be stored as 0x1FFFFF, which
    // means no height.
    return in(pt.x, 1048575) && in(pt.y, 1048575) && (!pt.Is3D() || in(pt.z, 1048574));
}

// Packs x into bits 42 to 62, y into bits 21 to 41 and the height into bits 0 to 20. Bit 63 keeps
// a valid point's code from ever being 0. The point (0, 0) without height gives
// 0xC0000200001FFFFF. A coordinate out of range would spill into the neighbouring field.
int64_t EncodePointCode(const Tamb::Point& pt)
{
    if (!pt.IsValid())
        return 0;
    const uint64_t z = pt.Is3D() ? uint64_t(pt.z + nCodeOffset) : uint64_t(nNoHeight);
    return int64_t(uint64_t(1) << 63 | uint64_t(pt.x + nCodeOffset) << 42 | uint64_t(pt.y + nCodeOffset) << 21 | z);
}

Tamb::Point DecodePointCode(int64_t nCode)
{
    if (nCode == 0)
        return Tamb::Point(INT32_MIN, INT32_MIN, INT32_MIN);
    // Unsigned, so that the shifts bring in zeros and not copies of bit 63. After the shift by 42
    // that marker bit is still there as bit 21, and the mask removes it.
    const uint64_t c = uint64_t(nCode);
    const int64_t z = int64_t(c & nNoHeight);
    return Tamb::Point(int32_t(int64_t((c >> 42) & nNoHeight) - nCodeOffset),
                       int32_t(int64_t((c >> 21) & nNoHeight) - nCodeOffset),
                       z == nNoHeight ? Tamb::nInvalidZ : int32_t(z - nCodeOffset));
}

// Takes a point, an object, or two or three numbers. Failures give the code 0 and not nil, so a
// script gets an integer on every path. An argument list matching none of the forms keeps the
// starting value and encodes (0, 0).
int l_EncodePoint(lua_State* L)
{
    const char* szName = "Kesh::EncodePoint";
    const int n = lua_gettop(L);
    Tamb::Point pt(0, 0);
    if (n == 1 && lua_isuserdata(L, 1))
    {
        // Userdata that is not a point is encoded as (0, 0) without a report.
        if (LuaGetPoint(L, 1, pt))
            pt = Tamb::Point(0, 0);
    }
    else if (n == 1 && (lua_istable(L, 1) || lua_isboolean(L, 1)))
    {
        GameObject* p = GeometryObject(L, 1);
        if (!p)
        {
            LuaReportError(L, szName, "", 1);
            lua_pushinteger(L, 0);
            return 1;
        }
        pt = p->GetVisualPos();
    }
    else if (n >= 1 && lua_type(L, 1) == LUA_TNUMBER)
    {
        LuaGetInt(L, 1, pt.x);
        // When y is refused as an integer, it is read as a number and rounded down, so -1.5
        // becomes -2. A y that is missing or not numeric counts as 0.
        if (n < 2 || LuaGetInt(L, 2, pt.y))
        {
            int isnum = 0;
            const lua_Number f = n >= 2 ? lua_tonumberx(L, 2, &isnum) : 0;
            pt.y = isnum ? TruncFloat(std::floor(f)) : 0;
        }
        int isnum = 0;
        const lua_Number z = n >= 3 ? lua_tonumberx(L, 3, &isnum) : 0;
        // The height is always rounded down, so -0.5 becomes -1. Without a numeric third argument
        // the point has no height.
        pt.z = isnum ? TruncFloat(std::floor(z)) : Tamb::nInvalidZ;
    }
    // INT32_MIN in one coordinate is enough to mean an invalid position. This has to precede the
    // range check, which could report such a value as an error. It also lets the numbers that
    // decoding 0 yields be encoded back to 0.
    if (pt.x == INT32_MIN || pt.y == INT32_MIN || pt.z == INT32_MIN)
    {
        lua_pushinteger(L, 0);
        return 1;
    }
    if (!CanEncodePoint(pt))
    {
        LuaReportError(L, szName, "CanEncode(pt)", 1);
        lua_pushinteger(L, 0);
        return 1;
    }
    lua_pushinteger(L, EncodePointCode(pt));
    return 1;
}

int l_DecodePoint(lua_State* L)
{
    int isnum = 0;
    // Numbers and numeric text; anything else (a float without an integer value too) is no code.
    const lua_Integer nCode = lua_gettop(L) >= 1 ? lua_tointegerx(L, 1, &isnum) : 0;
    const Tamb::Point pt = DecodePointCode(isnum ? nCode : 0);
    lua_pushinteger(L, pt.x);
    lua_pushinteger(L, pt.y);
    // Two results for a point without height, so a script sees nil for z, and passing the results
    // straight to EncodePoint leaves the height out again.
    if (pt.z == Tamb::nInvalidZ)
        return 2;
    lua_pushinteger(L, pt.z);
    return 3;
}

// Division rounded up, so that a remainder gets a line of its own: span 25 and segment 10 give (25
// + 9) / 10 = 3. The sum is made in 64 bits because it can exceed int32.
int32_t CableLinesCount(int32_t nSpan, int32_t nSegment)
{
    if (nSegment == 0)
        return 0;
    const int64_t n = (int64_t(nSpan) + nSegment - 1) / nSegment;
    return n <= 0 ? 0 : int32_t(std::min<int64_t>(n, INT32_MAX));
}

// Models the hanging cable as a parabola over the distance from F and replaces it by n straight
// lines. Heights come from F.z and nHeightDiff; G gives only the direction in plan, its height is
// not read. The tension is a divisor and must not be 0, and a higher one gives a flatter curve.
void CalculateCableLines(const Tamb::Point& F, const Tamb::Point& G, int32_t nHeightDiff, int32_t nSpan, int32_t n,
                         float fTension, std::vector<CableLine>& out)
{
    out.clear();
    if (n <= 0)
        return;
    // Heights are scaled by 0.01 for the curve and back by 100 below, and the span by 10.
    const float w = 0.681699f, m = float(nHeightDiff) * 0.01f, L = 10.0f * float(nSpan), H = fTension;
    const float o = L / 2 - (L / std::sqrt(m * m + L * L)) * (H * m) * (1.4669231f / L);
    // For level ends m is 0, so o is L / 2 and t becomes w / (2 * H), which puts the lowest point
    // w * L * L / (8 * H) below the ends.
    const float t = ((w * o * o * L) / (2 * H) + m * o) / (L * L * o - L * o * o);
    // Chosen so that curve(L) equals m whatever t is: the curve starts at height 0 over F and
    // arrives at the given height difference.
    const float u = (m - L * L * t) / L;
    auto curve = [&](float s) { return t * s * s + u * s; };
    const float delta = L / float(n);
    Tamb::Point prev(F.x, F.y);
    int64_t z0 = F.z;
    for (int32_t i = 1; i <= n; ++i)
    {
        // G - F wraps as point arithmetic does.
        const Tamb::Point P(int32_t(F.x + Tamb::MulDivRound(int32_t(uint32_t(G.x) - uint32_t(F.x)), i, n)),
                            int32_t(F.y + Tamb::MulDivRound(int32_t(uint32_t(G.y) - uint32_t(F.y)), i, n)));
        const int64_t zi = int64_t(F.z) + TruncFloat(100.0f * curve(float(i) * delta));
        // Height of the curve above F.z halfway along this line, where the straight chord is
        // farthest from the cable.
        const int64_t cmid = TruncFloat(100.0f * curve((float(i) - 0.5f) * delta));
        // Half the gap between chord and curve at the middle. Moving the line down by it splits
        // the error: with F.z, z0 and zi at 100 and cmid at -10 the gap is 10, N is 5, and the
        // line runs at 95, between the chord at 100 and the cable at 90.
        const int64_t N = ((z0 + zi) / 2 - cmid - F.z) / 2;
        out.push_back(CableLine{Tamb::Point(prev.x, prev.y, int32_t(z0 - N)), Tamb::Point(P.x, P.y, int32_t(zi - N))});
        prev = P;
        // Keeps the height on the curve, not the lowered one, or the shift would add up from line
        // to line.
        z0 = zi;
    }
}

// Needs exactly five arguments: both ends, height difference, span and segment length. The result
// is an array of two-point arrays, and it is empty when the count is 0.
int l_CalculateCableLOSTestLines(lua_State* L)
{
    const char* szName = "Kesh::CalculateCableLOSTestLines";
    Tamb::Point F, G;
    int32_t nDiff = 0, nSpan = 0, nSegment = 0;
    if (lua_gettop(L) != 5 || LuaGetPoint(L, 1, F) || LuaGetPoint(L, 2, G) || LuaGetInt(L, 3, nDiff) ||
        LuaGetInt(L, 4, nSpan) || LuaGetInt(L, 5, nSegment))
        return GeometryFail(L, szName);
    const int32_t n = CableLinesCount(nSpan, nSegment);
    // A script asking for millions of lines gets an error, not a table that fills the memory.
    if (n > (1 << 20))
        return GeometryFail(L, szName);
    std::vector<CableLine> lines;
    CalculateCableLines(F, G, nDiff, nSpan, n, float(Vars::vell_CatenaryHotizontalTension.m_nValue), lines);
    lua_createtable(L, int(lines.size()), 0);
    lua_Integer i = 0;
    for (const CableLine& l : lines)
    {
        lua_createtable(L, 2, 0);
        LuaPushPoint(L, l.a);
        lua_rawseti(L, -2, 1);
        LuaPushPoint(L, l.b);
        lua_rawseti(L, -2, 2);
        // Pops the finished pair into the outer table at indices from 1, so the stack does not
        // grow with the number of lines.
        lua_rawseti(L, -2, ++i);
    }
    return 1;
}

namespace {

// Squared horizontal distance from a point to the segment F-G.
uint64_t SegmentDistance2(const Tamb::Point& p, const Tamb::Point& F, const Tamb::Point& G)
{
    const int64_t dx = int64_t(G.x) - F.x, dy = int64_t(G.y) - F.y;
    const int64_t px = int64_t(p.x) - F.x, py = int64_t(p.y) - F.y;
    // The differences need up to 33 bits, so their products can overflow 64 bits. The ratio t /
    // len2 is the place of the nearest point along F-G: for F (0, 0), G (10, 0) and p (4, 3) it is
    // 40 / 100, the nearest point is (4, 0) and the result 9.
    const __int128 t = __int128(px) * dx + __int128(py) * dy, len2 = __int128(dx) * dx + __int128(dy) * dy;
    int64_t cx = 0, cy = 0;
    // Before F, or F and G at the same place: the nearest point is F itself. Testing len2 here
    // also keeps the division below from dividing by zero.
    if (t <= 0 || len2 == 0)
        cx = F.x, cy = F.y;
    else if (t >= len2)
        cx = G.x, cy = G.y;
    else
        cx = F.x + int64_t(__int128(dx) * t / len2), cy = F.y + int64_t(__int128(dy) * t / len2);
    const __int128 ex = __int128(p.x) - cx, ey = __int128(p.y) - cy, d = ex * ex + ey * ey;
    // Capped, not wrapped, so that a very distant point can't appear close.
    return d > __int128(UINT64_MAX) ? UINT64_MAX : uint64_t(d);
}

::Vec3 V(const Tamb::Point& p)
{
    return ::Vec3{float(p.x), float(p.y), float(p.z)};
}

// The segment F-G passes through the triangle.
bool SegmentHitsTriangle(const Tamb::Point& F, const Tamb::Point& G, const WorldSurface& s)
{
    const double ax = s.m_aCorners[0].x, ay = s.m_aCorners[0].y, az = s.m_aCorners[0].z;
    const double ux = s.m_aCorners[1].x - ax, uy = s.m_aCorners[1].y - ay, uz = s.m_aCorners[1].z - az;
    const double vx = s.m_aCorners[2].x - ax, vy = s.m_aCorners[2].y - ay, vz = s.m_aCorners[2].z - az;
    // Normal of the triangle's plane, the cross product of two edges. Its length doesn't matter,
    // as it cancels out in lambda.
    const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    const double gx = double(G.x) - F.x, gy = double(G.y) - F.y, gz = double(G.z) - F.z;
    const double denom = nx * gx + ny * gy + nz * gz;
    // The segment runs parallel to the plane, or the triangle has no area. Neither counts as a
    // hit, even when the segment lies in the plane.
    if (denom == 0)
        return false;
    // Place of the crossing along the segment, 0 at F and 1 at G. A rise from height 0 to 100
    // through a level triangle at 50 gives 0.5. The negated test below also rejects NaN.
    const double lambda = (nx * (ax - F.x) + ny * (ay - F.y) + nz * (az - F.z)) / denom;
    if (!(lambda >= 0 && lambda <= 1))
        return false;
    const ::Vec3 p{float(F.x + gx * lambda), float(F.y + gy * lambda), float(F.z + gz * lambda)};
    ::Vec3 a = V(s.m_aCorners[0]), b = V(s.m_aCorners[1]), c = V(s.m_aCorners[2]);
    return IsPointInTriangle3D(p, a, b, c);
}

// Sign of the turn a-b-c in plan: 1 left, -1 right, 0 in line (exact for any int32 corners).
int Turn2D(int64_t ax, int64_t ay, int64_t bx, int64_t by, int64_t cx, int64_t cy)
{
    const __int128 d = __int128(bx - ax) * (cy - ay) - __int128(by - ay) * (cx - ax);
    return d > 0 ? 1 : d < 0 ? -1 : 0;
}

// Closed segments a-b and c-d meet in plan.
bool SegmentsMeet2D(const Tamb::Point& a, const Tamb::Point& b, const Tamb::Point& c, const Tamb::Point& d)
{
    const int d1 = Turn2D(c.x, c.y, d.x, d.y, a.x, a.y), d2 = Turn2D(c.x, c.y, d.x, d.y, b.x, b.y);
    const int d3 = Turn2D(a.x, a.y, b.x, b.y, c.x, c.y), d4 = Turn2D(a.x, a.y, b.x, b.y, d.x, d.y);
    // Each segment has its ends strictly on opposite sides of the other, so they cross at an inner
    // point. Touching and overlapping segments have a zero turn and are left to the tests below.
    if (d1 * d2 < 0 && d3 * d4 < 0)
        return true;
    // Checks only the bounding rectangle of p-q, so it is meaningful only for an r already known
    // to be in line with p and q.
    auto on = [](const Tamb::Point& p, const Tamb::Point& q, const Tamb::Point& r) {
        return std::min(p.x, q.x) <= r.x && r.x <= std::max(p.x, q.x) && std::min(p.y, q.y) <= r.y &&
               r.y <= std::max(p.y, q.y);
    };
    return (d1 == 0 && on(c, d, a)) || (d2 == 0 && on(c, d, b)) || (d3 == 0 && on(a, b, c)) ||
           (d4 == 0 && on(a, b, d));
}

// A line with an end without height has no height along it: it runs on the map, and a triangle
// blocks it when the two meet in plan (walls standing upright included).
bool SegmentHitsTriangle2D(const Tamb::Point& F, const Tamb::Point& G, const WorldSurface& s)
{
    const Tamb::Point* c = s.m_aCorners;
    for (int i = 0; i < 3; ++i)
        if (SegmentsMeet2D(F, G, c[i], c[(i + 1) % 3]))
            return true;
    // Wholly inside the triangle: F is on the inner side of every edge.
    const int t0 = Turn2D(c[0].x, c[0].y, c[1].x, c[1].y, F.x, F.y);
    const int t1 = Turn2D(c[1].x, c[1].y, c[2].x, c[2].y, F.x, F.y);
    const int t2 = Turn2D(c[2].x, c[2].y, c[0].x, c[0].y, F.x, F.y);
    // The shared sign may be 1 or -1, so the winding of the corners doesn't matter. A triangle
    // seen edge-on has no area in plan and can't give three equal nonzero turns. Testing F is
    // enough, because no edge was met and G must be on the same side.
    return t0 != 0 && t0 == t1 && t1 == t2;
}

} // namespace

// Tests the terrain first, by samples, and then the surfaces of objects near the line. The terrain
// must not be null; without a map the terrain alone decides.
int32_t CheckLineOfSight(Terrain* pTerrain, const Tamb::Point& F, const Tamb::Point& G, uint32_t uObjectFlags,
                         uint32_t uSurfaceMask)
{
    if (F.Is3D() && F.z < pTerrain->GetHeight(F))
        return 0;
    const int64_t dx = int64_t(G.x) - F.x, dy = int64_t(G.y) - F.y;
    // Number of steps, rounded up so that samples are at most about 100 units apart: a length of
    // 250 gives (250 + 99) / 100 = 3. With both ends at one place in plan it is 0, the loop
    // doesn't run, and i / n is never evaluated.
    const int64_t n = (int64_t(Tamb::IntSqrt64(uint64_t(dx * dx) + uint64_t(dy * dy))) + 99) / 100;
    // Without a height at both ends there is nothing to compare along the way, so the ground
    // between them is not sampled.
    if (F.Is3D() && G.Is3D())
    {
        const int64_t dz = int64_t(G.z) - F.z;
        for (int64_t i = 1; i <= n; ++i)
        {
            const Tamb::Point s(int32_t(F.x + dx * i / n), int32_t(F.y + dy * i / n));
            const int64_t z = F.z + dz * i / n;
            // Ground exactly at the line's height does not block. The last sample is G, so an end
            // below the ground does.
            if (pTerrain->GetHeight(s) > z)
                return 0;
        }
    }
    CMap* pMap = GetCurrentMap();
    if (!pMap)
        return 1;
    bool bBlocked = false;
    const bool b2D = !F.Is3D() || !G.Is3D();
    std::vector<WorldSurface> surfaces;
    pMap->EnumSegmentFn(
        F, G, GetLargestEntityRadius(),
        [&](GameObject* p) -> EEnumerationStatus {
            if (!p->HasAnySurfaceKinds(uSurfaceMask))
                return esContinue;
            // Widened to 64 bits before squaring: a radius of 50000 already gives 2500000000, more
            // than int32 holds. The test uses distance in plan and spares far objects the costly
            // building of triangles.
            const int64_t r = p->GetRadius();
            if (SegmentDistance2(p->GetPos(), F, G) > uint64_t(r * r))
                return esContinue;
            // Roads never block a line, whatever surfaces they have.
            if (p->m_uEnumFlags & efRoad)
                return esContinue;
            for (int32_t i = 0; i < nStateSurfaceTypes && !bBlocked; ++i)
            {
                // Bit i of the mask selects surface kind i, so the script default of 5 means kinds
                // 0 and 2.
                if (!(uSurfaceMask & (1u << i)))
                    continue;
                surfaces.clear();
                p->GetWorldSurfaces(i, surfaces);
                for (const WorldSurface& s : surfaces)
                    if (b2D ? SegmentHitsTriangle2D(F, G, s) : SegmentHitsTriangle(F, G, s))
                    {
                        // Ends the search at three levels: the break leaves the triangles, the
                        // loop condition the kinds, and esStop the enumeration.
                        bBlocked = true;
                        break;
                    }
            }
            return bBlocked ? esStop : esContinue;
        },
        uObjectFlags, 0xFFFFFFFFu);
    return bBlocked ? 0 : 1;
}

int l_CheckLineOfSight(lua_State* L)
{
    const char* szName = "Kesh::CheckLineOfSight";
    Tamb::Point F, G;
    const int n = lua_gettop(L);
    if (n < 2 || LuaGetPoint(L, 1, F) || LuaGetPoint(L, 2, G))
        return GeometryFail(L, szName);
    // Defaults that stay in place for a missing or nil argument, so a script can pass nil for the
    // flags and still choose a mask.
    int64_t nFlags = 0x100008, nMask = 5;
    if (n >= 3 && !lua_isnil(L, 3) && LuaGetInt64(L, 3, nFlags))
        return GeometryFail(L, szName);
    if (n >= 4 && !lua_isnil(L, 4) && LuaGetInt64(L, 4, nMask))
        return GeometryFail(L, szName);
    Terrain* pTerrain = GetCurrentTerrain();
    if (!pTerrain)
    {
        LuaReportError(L, szName, "terrain", 1);
        lua_pushinteger(L, 0);
        return 1;
    }
    lua_pushboolean(L, CheckLineOfSight(pTerrain, F, G, uint32_t(nFlags), uint32_t(nMask)));
    return 1;
}

namespace {

// Adds the boxes of an object and its attached children to the shared result. An unplaced object
// ends its whole branch, while one that merely fails the flag test is skipped and its children are
// still visited. The depth limit bounds the recursion.
void AddHierarchyBox(GameObject* p, uint32_t uEnum, uint32_t uClass, Tamb::Box& box, int nDepth)
{
    if (!p->IsPlaced() || nDepth > nMaxAttachDepth)
        return;
    // One common bit per mask is enough. A mask of -1 has all bits set, yet an object whose flags
    // are 0 still doesn't match it.
    if ((p->m_uEnumFlags & uEnum) && (p->m_uClassFlags & uClass) && p->m_pEntity)
    {
        Tamb::Point mn, mx;
        if (p->m_pEntity->GetStateBBox(p->m_nState, mn, mx))
        {
            Tamb::Box b(mn, mx);
            if (!b.IsEmpty())
            {
                // Mirroring negates x, which swaps the ends: -3 to 10 becomes -10 to 3. Both
                // values are read from mn and mx, since b.min.x is already overwritten when
                // b.max.x is set.
                if (p->IsMirrored())
                    b.min.x = -mx.x, b.max.x = -mn.x;
                box.AddBox(p->TransformBoxToWorld(b));
            }
        }
    }
    std::vector<GameObject*> children;
    p->GetChildren(children);
    for (GameObject* c : children)
        AddHierarchyBox(c, uEnum, uClass, box, nDepth + 1);
}

} // namespace

int l_ObjectHierarchyBBox(lua_State* L)
{
    const char* szName = "Kesh::ObjectHierarchyBBox";
    const int n = lua_gettop(L);
    if (n < 1)
        return GeometryFail(L, szName);
    if (lua_isboolean(L, 1) && !lua_toboolean(L, 1))
        return GeometryFail(L, szName, "pObj");
    GameObject* p = GeometryObject(L, 1);
    if (!p)
        return GeometryFail(L, szName);
    int64_t nEnum = -1, nClass = -1;
    // Stack index of the optional boolean, which follows however many masks were given: 2 after
    // the object alone, 3 after one mask, 4 after two.
    int nFlag = 2;
    if (n >= 3 && lua_type(L, 3) == LUA_TNUMBER)
    {
        LuaGetInt64(L, 2, nEnum);
        LuaGetInt64(L, 3, nClass);
        nFlag = 4;
    }
    else if (n >= 2 && lua_type(L, 2) == LUA_TNUMBER)
    {
        LuaGetInt64(L, 2, nEnum);
        nFlag = 3;
    }
    // Only a real true asks for six plain numbers, minimum before maximum; otherwise the script
    // gets one box value.
    const bool bNumbers = n >= nFlag && lua_isboolean(L, nFlag) && lua_toboolean(L, nFlag);
    Tamb::Box box(Tamb::Point(0, 0), Tamb::Point(0, 0));
    AddHierarchyBox(p, uint32_t(nEnum), uint32_t(nClass), box, 0);
    if (!bNumbers)
        return LuaPushBox(L, box);
    for (int32_t v : {box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z})
        lua_pushinteger(L, v);
    return 6;
}

int l_GetRollPitchYaw(lua_State* L)
{
    GameObject* p = lua_gettop(L) == 1 ? GeometryObject(L, 1) : nullptr;
    if (!p)
        return GeometryFail(L, "Kesh::GetRollPitchYaw");
    // One time for both reads, so that the angle and the axis of a turning object belong to the
    // same moment.
    const int32_t t = p->GetTime();
    const int32_t nAngle = p->GetVisualAngleAt(t);
    const Tamb::Quaternion q = nAngle == 0 ? Tamb::Quaternion() : QuaternionFromAxisAngle(p->GetVisualAxisAt(t), nAngle);
    int32_t r = 0, pi = 0, y = 0;
    QuaternionToRollPitchYaw(q, r, pi, y);
    lua_pushinteger(L, r);
    lua_pushinteger(L, pi);
    lua_pushinteger(L, y);
    return 3;
}

int l_SetRollPitchYaw(lua_State* L)
{
    const char* szName = "Kesh::SetRollPitchYaw";
    int32_t r = 0, pi = 0, y = 0, nDuration = 0;
    GameObject* p = lua_gettop(L) >= 4 ? GeometryObject(L, 1) : nullptr;
    // Every argument is checked before the object is touched, so a bad call changes nothing. A
    // missing or nil duration is 0.
    if (!p || LuaGetInt(L, 2, r) || LuaGetInt(L, 3, pi) || LuaGetInt(L, 4, y) ||
        (lua_gettop(L) >= 5 && !lua_isnil(L, 5) && LuaGetInt(L, 5, nDuration)))
        return GeometryFail(L, szName);
    Tamb::Point axis;
    int32_t nAngle = 0;
    // The object stores one axis and one angle, so the three turns are first combined into a
    // quaternion and then converted.
    QuaternionToAxisAngle(QuaternionFromRollPitchYaw(r, pi, y), axis, nAngle);
    p->SetAxisAngle(axis, nAngle, p->GetTime(), nDuration);
    return 0;
}

} // namespace Kesh
