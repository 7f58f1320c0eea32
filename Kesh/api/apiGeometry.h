// Engine-table rows of geometry: orientation helpers, planar geometry, world segment casts, the
// screen-ellipse pick, summon points, surfaces and bounding boxes. Each follows the rule of
// api/apiRule.h.
#pragma once

#include <cstdint>
#include <vector>

#include "Tamb/math/mathFloat.h"
#include "Tamb/math/mathPoint.h"

struct lua_State;

namespace Kesh {

// An object GetSummonPt keeps away from: its visual position and keep-out radius.
struct SummonObstacle
{
    int32_t x, y, r;
};
// What the ellipse pick needs of the current view: view x projection, the camera's right axis,
// its near and far planes and the viewport's size in pixels.
struct EllipseView
{
    Matrix4x4 M;
    Vec3 right;
    float fNear, fFar, W, H;
};
// A candidate sphere in world units.
struct EllipseCandidate
{
    Tamb::Point centre;
    int32_t nRadius;
};
// The index of the candidate the ellipse picks (a sphere covering its centre, nearest in
// depth; else the point nearest the centre inside it), or -1.
int FindClosestInsideEllipse(const std::vector<EllipseCandidate>& candidates, const EllipseView& view, float ex,
                             float ey, float rx, float ry);

// The summon search: seeded tries inside the circle, on a cell the predicate finds passable, at
// least each obstacle's radius from it. False when no try is accepted.
bool FindSummonPoint(const std::vector<SummonObstacle>& obstacles, const Tamb::Point& centre, int32_t nRadius,
                     int32_t nAttempts, int32_t nSeed, bool (*pfnPassable)(const Tamb::Point&, const void*),
                     const void* pContext, Tamb::Point& out);

// Orientation helpers (apiOrientation.cpp).
int l_OrientAxisToObjAxis(lua_State* L);
int l_OrientAxisToObjAxisXYZ(lua_State* L);
int l_OrientAxisToObjAxis2D(lua_State* L);
int l_OrientAxisToObjAxis2DXYZ(lua_State* L);
int l_OrientAxisToVector(lua_State* L);
int l_OrientAxisToVectorXYZ(lua_State* L);
int l_OrientationToAxisAngle(lua_State* L);
int l_ComposeRotation(lua_State* L);

// Planar geometry (apiGeometry.cpp).
int l_BoundSegmentInBox(lua_State* L);
int l_IsBehind2D(lua_State* L);
int l_GetPolyOrientation2D(lua_State* L);
int l_IntersectPolyWithSpline2D(lua_State* L);
int l_IntersectPolyWithPoly2D(lua_State* L);
int l_IntersectPolyWithCircle2D(lua_State* L);
int l_IntersectSegmentWithCircle2D(lua_State* L);
int l_IntersectLineWithCircle2D(lua_State* L);
int l_IntersectRayWithSegment2D(lua_State* L);
int l_DistSegmentToSegment2D(lua_State* L);
int l_IntersectSegmentWithSegment2D(lua_State* L);
int l_IntersectLineWithLine2D(lua_State* L);
int l_ClosestPtPointSegment(lua_State* L);
int l_ClosestPtPointRay(lua_State* L);
int l_DistSegmentToPt2D2(lua_State* L);
int l_DistSegmentToPt2D(lua_State* L);
int l_DistSegmentToPt(lua_State* L);
int l_IntersectRayWithBox(lua_State* L);

// World segment queries (apiSegments.cpp).
int l_IntersectRayWithScafHeight(lua_State* L);
int l_IntersectRayWithObstacles(lua_State* L);
int l_IntersectRayWithObject(lua_State* L);
int l_IntersectSegmentCylinder(lua_State* L);

// The ellipse pick, summon points, surfaces and boxes (apiPick.cpp).
int l_ClosestObjInsideEllipse(lua_State* L);
int l_GetSummonPt(lua_State* L);
int l_GetSurfaces(lua_State* L);
int l_ToBBox(lua_State* L);

} // namespace Kesh
