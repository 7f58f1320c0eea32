/*
 * Collects the flat obstacles around a planned move as triangles and circles in the caller's
 * scaled coordinates. CollectObstacles converts the move to world units, sets up an enumerator and
 * runs it over the map's objects, then adds steep terrain cells. Object surfaces are cut to a
 * height band above the terrain before their heights are dropped, and objects of the chosen class
 * also give circles. Results are appended to the caller's lists, which are not cleared here.
 * ShrinkOverlappingCircles is a separate step on such a circle list, for a body that already
 * overlaps some of them.
 */
#include "collision/colObstacles.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Tamb/math/mathFixed.h"
#include "collision/colWalkable.h"
#include "entities/entEntity.h"
#include "lua/lua.h"
#include "objects/objFlags.h"
#include "objects/objGameObject.h"
#include "objects/luaObjects.h"
#include "objects/objWorld.h"
#include "script/luaClasses.h"
#include "terrain/geTerrain.h"

namespace Kesh {

using Tamb::SaturateInt32;

namespace {

// Heights relative to the terrain under each corner, not absolute: surfaces wholly below -5 or
// wholly above 200 give no triangles.
constexpr float fBandLow = -5.0f;
constexpr float fBandHigh = 200.0f;

float HeightAboveTerrain(const Terrain& t, const Tamb::Point& p)
{
    return float(p.z) - float(InterpolateHeightMap(p, t.GetHeightMap(), t.GetHMapWidth(), t.GetHMapHeight()));
}

// 2D length as an integer: the squared sum shifted down in pairs until it fits 32 bits.
int64_t EdgeLength(const Tamb::Point& a, const Tamb::Point& b)
{
    const int64_t dx = int64_t(b.x) - a.x, dy = int64_t(b.y) - a.y;
    return int64_t(Tamb::IntSqrt64(uint64_t(dx * dx) + uint64_t(dy * dy)));
}

// Sums are 64-bit so that two large coordinates cannot overflow before the halving. One corner
// without a valid height makes the midpoint's height invalid too.
Tamb::Point Midpoint(const Tamb::Point& p, const Tamb::Point& q)
{
    const int64_t z = int64_t(p.z) + q.z;
    const bool bInvalid = !p.Is3D() || !q.Is3D() || z == Tamb::nInvalidZ;
    return Tamb::Point(int32_t((int64_t(p.x) + q.x) / 2), int32_t((int64_t(p.y) + q.y) / 2),
                       bInvalid ? Tamb::nInvalidZ : int32_t(z / 2));
}

struct CutPoint
{
    float x, y;
};

// One vertex of the band cut: the vertex itself inside the band, else the crossings of the band
// limit on its edges toward the previous and the next vertex.
void ClipTriangleVertexToBand(const Tamb::Point& P, const Tamb::Point& prev, const Tamb::Point& next, float hP,
                              float hPrev, float hNext, float fLow, float fHigh, CutPoint* pPoly, int32_t& nCount)
{
    if (hP >= fLow && hP <= fHigh)
    {
        pPoly[nCount++] = CutPoint{float(P.x), float(P.y)};
        return;
    }
    auto add = [&](const Tamb::Point& Q, float k) {
        pPoly[nCount++] = CutPoint{std::trunc(float(P.x) + float(Q.x - P.x) * k),
                                   std::trunc(float(P.y) + float(Q.y - P.y) * k)};
    };
    // Previous before next keeps the cut polygon's corners in order around the triangle, which the
    // fan built from them relies on.
    const Tamb::Point* qs[2] = {&prev, &next};
    const float hs[2] = {hPrev, hNext};
    for (int i = 0; i < 2; ++i)
    {
        // The strict test on the neighbour keeps the divisor above zero and adds nothing when the
        // neighbour lies exactly on the limit, since it is then a corner itself. With hP -25, a
        // neighbour at 75 and fLow -5, k is 20 / 100, so the crossing lies a fifth of the way
        // along the edge.
        if (hP < fLow && hs[i] > fLow)
            add(*qs[i], (fLow - hP) / (hs[i] - hP));
        else if (hP > fHigh && hs[i] < fHigh)
            add(*qs[i], (hP - fHigh) / (hP - hs[i]));
    }
}

bool IsSteep(float a, float b, float fLimit) { return std::fabs(a - b) > fLimit; }

} // namespace

uint32_t EnumCollectObstacles::GetRequiredFlags() { return efCollision | efVisible; }

// Takes corners in world units, drops their heights and scales x and y to the caller's
// coordinates.
void EnumCollectObstacles::AddTriangle(const Tamb::Point& a, const Tamb::Point& b, const Tamb::Point& c,
                                       GameObject* pOwner)
{
    const float s = m_fScale;
    m_pTriangles->push_back(ObstacleTriangle{Vec2f{float(a.x) * s, float(a.y) * s},
                                             Vec2f{float(b.x) * s, float(b.y) * s},
                                             Vec2f{float(c.x) * s, float(c.y) * s}, pOwner});
}

ObstacleCircle MakeObstacleCircle(GameObject* pObject, float fScale)
{
    const Tamb::Point p = pObject->GetVisualPos();
    return ObstacleCircle{float(p.x) * fScale, float(p.y) * fScale, float(pObject->GetRadius()) * fScale, pObject};
}

// One object can give both triangles and a circle, as the two parts are independent. Each path
// returns esContinue, so a rejected object never ends the enumeration.
EEnumerationStatus EnumCollectObstacles::Object(GameObject* pObject)
{
    if (!pObject->m_pEntity)
        return esContinue;
    Tamb::Box local;
    pObject->m_pEntity->CollectSurfacePoints(pObject->m_nState, local, 0xFFFFFFFFu);
    // Band heights are measured from the terrain, so without one no surfaces are sliced. The box
    // test avoids fetching world surfaces for objects out of reach.
    if (m_pTerrain && Tamb::Box::Intersect2D(pObject->TransformBoxToWorld(local), m_SearchBox))
    {
        std::vector<WorldSurface> surfaces;
        pObject->GetWorldSurfaces(m_nSurfaceKind, surfaces);
        for (const WorldSurface& s : surfaces)
            SliceObstacleTriangle(pObject, *this, s.m_aCorners[0], s.m_aCorners[1], s.m_aCorners[2], *m_pTerrain,
                                  fBandLow, fBandHigh, 0);
    }
    // An empty class id turns circles off altogether; triangles have already been added by now.
    if (m_idUnitClass.IsEmpty() || !HasAncestor(pObject->GetClassName(), m_idUnitClass))
        return esContinue;
    if (lua_State* L = m_pFilterState)
    {
        if (!(pObject->m_uClassFlags & cfLuaObject))
            return esContinue;
        // The filter function must be on top of the stack when the enumeration starts. A copy is
        // called because lua_pcall consumes it, and popping the single result or error leaves the
        // original on top for the next object. A failing call counts as a rejection.
        lua_pushvalue(L, -1);
        PushGameObject(L, pObject);
        const bool bPass = lua_pcall(L, 1, 1, 0) == LUA_OK && lua_toboolean(L, -1);
        lua_pop(L, 1); // the result or the dropped error
        if (!bPass)
            return esContinue;
    }
    const Tamb::Point p = pObject->GetVisualPos();
    if (p.x == m_nMoverX && p.y == m_nMoverY && p.z == m_nMoverZ)
        return esContinue; // the mover itself
    const int32_t R = pObject->GetRadius();
    const Tamb::Box b(Tamb::Point(p.x - R, p.y - R), Tamb::Point(p.x + R, p.y + R));
    if (Tamb::Box::Intersect2D(b, m_SearchBox))
        m_pCircles->push_back(MakeObstacleCircle(pObject, m_fScale));
    return esContinue;
}

// Drops, splits or emits one triangle. Terrain height is sampled at the corners only, so long
// triangles are halved first to follow uneven ground more closely. The early exit needs all three
// corners beyond the same limit; one above and one below may still cross the band.
void SliceObstacleTriangle(GameObject* pOwner, EnumCollectObstacles& e, const Tamb::Point& p0,
                           const Tamb::Point& p1, const Tamb::Point& p2, const Terrain& terrain, float fLow,
                           float fHigh, int32_t nDepth)
{
    const float h[3] = {HeightAboveTerrain(terrain, p0), HeightAboveTerrain(terrain, p1),
                        HeightAboveTerrain(terrain, p2)};
    if ((h[0] > fHigh && h[1] > fHigh && h[2] > fHigh) || (h[0] < fLow && h[1] < fLow && h[2] < fLow))
        return;
    const int64_t l01 = EdgeLength(p0, p1), l02 = EdgeLength(p0, p2), l12 = EdgeLength(p1, p2);
    const int64_t L = std::max({l01, l02, l12});
    // An edge of 600 is halved to 300 and then 150, which is short enough. Pieces reach depth 6 at
    // most, so one surface triangle yields no more than 64 of them.
    if (L >= 151 && nDepth <= 5)
    {
        // Longest edge (p, q) in the order p0-p1, p0-p2, p1-p2; o is the opposite corner.
        const Tamb::Point *p = &p1, *q = &p2, *o = &p0;
        if (l01 == L)
            p = &p0, q = &p1, o = &p2;
        else if (l02 == L)
            p = &p0, q = &p2, o = &p1;
        const Tamb::Point m = Midpoint(*p, *q);
        SliceObstacleTriangle(pOwner, e, *o, m, *p, terrain, fLow, fHigh, nDepth + 1);
        SliceObstacleTriangle(pOwner, e, *o, m, *q, terrain, fLow, fHigh, nDepth + 1);
        return;
    }
    auto inside = [&](float v) { return v >= fLow && v <= fHigh; };
    if (inside(h[0]) && inside(h[1]) && inside(h[2]))
    {
        e.AddTriangle(p0, p1, p2, pOwner);
        return;
    }
    // Each of the three vertices adds at most two points, so six slots are enough.
    CutPoint poly[6];
    int32_t n = 0;
    ClipTriangleVertexToBand(p0, p2, p1, h[0], h[2], h[1], fLow, fHigh, poly, n);
    ClipTriangleVertexToBand(p1, p0, p2, h[1], h[0], h[2], fLow, fHigh, poly, n);
    ClipTriangleVertexToBand(p2, p1, p0, h[2], h[1], h[0], fLow, fHigh, poly, n);
    const float s = e.m_fScale;
    // Fans out from the first point: five points give three triangles, and fewer than three give
    // none.
    for (int32_t k = 1; k + 1 < n; ++k)
        e.m_pTriangles->push_back(ObstacleTriangle{Vec2f{poly[0].x * s, poly[0].y * s},
                                                   Vec2f{poly[k].x * s, poly[k].y * s},
                                                   Vec2f{poly[k + 1].x * s, poly[k + 1].y * s}, pOwner});
}

void CollectTerrainObstacles(const Terrain* t, const Tamb::Box& box, ObstacleTriangles& triangles, float fScale)
{
    if (!t || !t->GetHeightMap())
        return;
    const int32_t w = t->GetHMapWidth(), h = t->GetHMapHeight();
    // The range rounds outward and is clamped to the map: x from 250 to 610 gives nodes 2 to 7.
    // The 64-bit sum matters because CollectObstacles may pass limits saturated at INT32_MAX. A
    // box off the map leaves an inverted range, caught below.
    const int32_t x0 = std::max(0, box.min.x / 100), x1 = int32_t(std::min<int64_t>((int64_t(box.max.x) + 99) / 100, w - 1));
    const int32_t y0 = std::max(0, box.min.y / 100), y1 = int32_t(std::min<int64_t>((int64_t(box.max.y) + 99) / 100, h - 1));
    if (x0 > x1 || y0 > y1)
        return;
    if (box.min.x == box.max.x && box.min.y == box.max.y && box.min.z == box.max.z)
        return; // an empty search box meets no cell
    const int32_t nw = x1 - x0 + 1;
    // Node heights are cached because neighbouring cells share corners, and each walkable height
    // would otherwise be looked up repeatedly.
    std::vector<float> z(size_t(nw) * size_t(y1 - y0 + 1));
    const uint16_t* pHeights = t->GetHeightMap();
    const bool bWalk = IsWalkableGridReady();
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x)
        {
            int32_t v = pHeights[size_t(y) * size_t(w) + size_t(x)];
            if (bWalk)
            {
                Tamb::Point q(x * 100, y * 100);
                // The walkable height can only raise a node above the height map, never lower it.
                v = std::max(v, GetWalkableZ(q));
            }
            z[size_t(y - y0) * size_t(nw) + size_t(x - x0)] = float(v);
        }
    auto Z = [&](int32_t x, int32_t y) { return z[size_t(y - y0) * size_t(nw) + size_t(x - x0)]; };
    auto V = [&](int32_t x, int32_t y) { return Vec2f{float(x * 100) * fScale, float(y * 100) * fScale}; };
    for (int32_t r = y0; r < y1; ++r)
        for (int32_t c = x0; c < x1; ++c)
        {
            // The cell box grown by 1, maximum exclusive, against the search box in x and y.
            if (c * 100 - 1 >= box.max.x || (c + 1) * 100 + 1 <= box.min.x || r * 100 - 1 >= box.max.y ||
                (r + 1) * 100 + 1 <= box.min.y)
                continue;
            const float s00 = Z(c, r), s10 = Z(c + 1, r), s01 = Z(c, r + 1), s11 = Z(c + 1, r + 1);
            // The diagonal of a 100-unit cell is about 141.4 long, so all limits stand for a slope
            // of one to one, and exactly that slope still passes. Each half tests its own two
            // sides plus the shared diagonal: with only s01 at 150 and the rest at 0, just the
            // first triangle is added. A null owner marks terrain.
            const bool bDiag = IsSteep(s11, s00, 141.4f);
            if (IsSteep(s01, s00, 100.0f) || IsSteep(s01, s11, 100.0f) || bDiag)
                triangles.push_back(ObstacleTriangle{V(c, r), V(c + 1, r + 1), V(c, r + 1), nullptr});
            if (IsSteep(s10, s00, 100.0f) || IsSteep(s10, s11, 100.0f) || bDiag)
                triangles.push_back(ObstacleTriangle{V(c, r), V(c + 1, r), V(c + 1, r + 1), nullptr});
        }
}

// pos and delta come multiplied by nScale, which must not be zero, while nRadius is in world
// units. With bHasFilter, the filter function must be on top of L's stack.
void CollectObstacles(const Tamb::Point& pos, const Tamb::Point& delta, int32_t nScale, int32_t nRadius,
                      ObstacleTriangles& triangles, ObstacleCircles& circles, bool bUnitsOnly, lua_State* L,
                      bool bHasFilter, StrID idUnitClass)
{
    const int64_t s = nScale;
    auto zOf = [&](int64_t z) { return z == Tamb::nInvalidZ ? Tamb::nInvalidZ : int32_t(z / s); };
    const int64_t ez = pos.Is3D() && delta.Is3D() ? int64_t(pos.z) + delta.z : Tamb::nInvalidZ;
    const Tamb::Point a(int32_t(pos.x / s), int32_t(pos.y / s), zOf(pos.z));
    const Tamb::Point b(int32_t((int64_t(pos.x) + delta.x) / s), int32_t((int64_t(pos.y) + delta.y) / s),
                        ez == Tamb::nInvalidZ || ez != int32_t(ez) ? Tamb::nInvalidZ : zOf(ez));
    // Reach is the travel length plus the radius: a scaled delta of 3000 at scale 10 with radius
    // 40 gives 340. Objects are then sought within 1840 of the path's box and terrain within 440.
    const int64_t v = Tamb::Point(delta.x, delta.y).Len() / s + nRadius;
    auto grown = [&](int64_t g) {
        return Tamb::Box(Tamb::Point(SaturateInt32(std::min(a.x, b.x) - g), SaturateInt32(std::min(a.y, b.y) - g)),
                         Tamb::Point(SaturateInt32(std::max(a.x, b.x) + g), SaturateInt32(std::max(a.y, b.y) + g)));
    };
    EnumCollectObstacles e;
    e.m_SearchBox = grown(v + 1500);
    e.m_pTriangles = &triangles;
    e.m_pCircles = &circles;
    e.m_nMoverX = a.x;
    e.m_nMoverY = a.y;
    e.m_nMoverZ = pos.z;
    // bUnitsOnly overrides the class passed in.
    e.m_idUnitClass = bUnitsOnly ? StrID("Unit") : idUnitClass;
    e.m_pFilterState = bHasFilter ? L : nullptr;
    e.m_pTerrain = GetCurrentTerrain();
    e.m_fScale = float(nScale);
    if (CMap* pMap = GetCurrentMap())
        pMap->EnumSegment(a, b, int32_t(std::min<int64_t>(v + 1500, INT32_MAX)), &e);
    CollectTerrainObstacles(e.m_pTerrain, grown(v + 100), triangles, float(nScale));
}

void ShrinkOverlappingCircles(ObstacleCircles& circles, float x, float y, float fRadius)
{
    for (ObstacleCircle& c : circles)
    {
        const float d = std::sqrt((c.x - x) * (c.x - x) + (c.y - y) * (c.y - y));
        // Leaves a gap of 0.001 so the body no longer touches the circle: distance 100, body
        // radius 30 and circle radius 80 give 69.999. A circle whose centre lies within the body
        // gets radius 0 but stays in the list.
        if (d < fRadius + c.r)
            c.r = std::max(0.0f, d - fRadius - 0.001f);
    }
}

} // namespace Kesh
