// The gizmos' float geometry kit: the axes of the gizmo frame, the view ray under the cursor, the
// meshes every gizmo part is made of (cylinder strips, cone fans, torus and band-sphere strips),
// the ray tests that find the part under the cursor, and the parts' drawing through Gr. All of it
// works in gizmo units (1.0 = 100 world units, the camera's float units); meshes hold offsets
// from the gizmo centre, which the tests and the drawers add.
#pragma once

#include <cstdint>
#include <vector>

#include "Tamb/math/mathFloat.h"
#include "Tamb/math/mathPoint.h"

namespace Kesh {
struct GameObject;
}

namespace EDIT {

// Triangle strips, triangle fans and corner lists alike.
using GizmoPoints = std::vector<Vec3>;
using GizmoStrips = std::vector<GizmoPoints>;

// Each pickable part's sphere, tested before its triangles.
struct GizmoBoundSphere
{
    Vec3 centre; // offset from the gizmo centre
    float radius;
};

// Where a missed strip or fan pick leaves the hit point, so that hit distances compare.
inline constexpr float fGizmoMiss = 3.4e38f;

// World integers to gizmo units (x 0.01) and back: trunc(v x 100 + 0.1), so -1.0 gives -99.
float GizmoFromWorld(int32_t n);
Vec3 GizmoFromWorld(const Tamb::Point& p);
int32_t GizmoToWorld(float v);
// The on-screen size factor: the eye's distance from the centre over the distance at which the
// gizmo has its nominal size (all in gizmo units).
float GizmoScale(const Vec3& eye, const Vec3& centre, float fScreenDistance);

// What the cursor ray needs of the view camera, in gizmo units and radians.
struct GizmoView
{
    Vec3 eye{0, 0, 0};
    Vec3 forward{0, 0, 1}, right{1, 0, 0}, up{0, 1, 0};
    float fNear = 1.0f, fFovX = 1.0f, fFovY = 1.0f;
};
// The current view's camera; false without one.
bool GetCurrentGizmoView(GizmoView& out);
// The ray through client pixel (x, y) of a w x h client; a width of 0 counts as 1024 x 768.
void GizmoCursorRay(const GizmoView& view, int32_t x, int32_t y, int32_t w, int32_t h, Vec3& eye, Vec3& dir);
// The ray under the mouse cursor through the current view's camera, and when pPlane is given the
// plane through that ray built for the axis (GizmoPlaneThroughRay). False without a camera.
bool GizmoGetMouseRay(Vec3& eye, Vec3& dir, Plane* pPlane, const Vec3& axis);
// The plane through eye, eye + dir and eye + dir x axis: it holds the ray, so an axis line meets
// it at the axis point under the cursor.
void GizmoPlaneThroughRay(const Vec3& eye, const Vec3& dir, const Vec3& axis, Plane& out);
// The near plane's half extents along the camera's right and up vectors.
void GizmoViewHalfExtents(const GizmoView& view, Vec3& right, Vec3& up);
bool GizmoViewHalfExtents(Vec3& right, Vec3& up);

// (1, 0, 0), (0, -1, 0), (0, 0, 1): the Y handle points toward -y.
void GizmoWorldAxes(Vec3& X, Vec3& Y, Vec3& Z);
// The local axes of a frame turned about an axis (its int16 components as objects store them) by
// whole degrees of an angle in arc-minutes, truncated toward zero.
void GizmoAxesFromAxisAngle(const Tamb::Point& axis, int32_t nArcMinutes, Vec3& X, Vec3& Y, Vec3& Z);
// An object's local axes: its world axis (the attachment's while attached) and world angle.
void GizmoGetObjectAxes(Kesh::GameObject* pObject, Vec3& X, Vec3& Y, Vec3& Z);
// A unit vector perpendicular to the unit direction d, found through the plane at p normal to d.
Vec3 GizmoPerpendicular(const Vec3& p, const Vec3& d);
// About an axis through the origin, right-handed.
Vec3 RotatePointAboutAxis(const Vec3& p, const Vec3& axis, float fRadians);
void OffsetPoints(GizmoPoints& points, const Vec3& v);

// The builders clear and refill their output, which keeps its storage from frame to frame.
// Counts below 1 count as 1.
// A triangle strip between the ring of radius a at S and the ring of radius b at E; n slices give
// 4 * ceil(n / 2) + 2 points
// (closed by repeating its first two).
void BuildCylinderMesh(GizmoPoints& out, float a, float b, const Vec3& S, const Vec3& E, int32_t n);
// A triangle fan from the apex A over the base ring of radius r at B: n + 2 points.
void BuildConeMesh(GizmoPoints& out, float r, const Vec3& B, const Vec3& A, int32_t n);
// A ring of radius a round C in the plane normal to P - C, its tube of radius b: one closed
// strip per ring segment (r strips), s tube segments each.
void BuildTorusMesh(GizmoStrips& out, float a, float b, const Vec3& C, const Vec3& P, int32_t s, int32_t r);
// A sphere as n cylinder bands along world X, s slices each.
void BuildBandSphereMesh(GizmoStrips& out, const Vec3& C, float R, int32_t s, int32_t n);

// Ray tests: origin and unit direction in gizmo units; parts are offsets from centre. A hit
// point is written when asked for; strips and fans leave the miss point on a miss.
bool PickSphere(const Vec3& origin, const Vec3& dir, const Vec3& centre, const GizmoBoundSphere& sphere);
// The triangle scaled about its centroid by fFactor first (1.0 plain, 1.4 the enlarged test).
bool PickTriangle(const Vec3& origin, const Vec3& dir, const Vec3& a, const Vec3& b, const Vec3& c, float fFactor,
                  Vec3* pHit = nullptr);
bool PickTriangleStrip(const Vec3& origin, const Vec3& dir, const Vec3& centre, const GizmoPoints& strip,
                       bool bEnlarged, Vec3* pHit = nullptr);
// The first triangle (p0, p0, p1) is degenerate and never hits.
bool PickTriangleFan(const Vec3& origin, const Vec3& dir, const Vec3& centre, const GizmoPoints& fan,
                     bool bEnlarged, Vec3* pHit = nullptr);

// Drawing on the render thread through Gr, with depth comparison "always" and depth writes, so
// the scene never hides a part. Colours are ARGB. Fans are drawn as triangle lists.
void DrawGizmoStrip(const Vec3& centre, const GizmoPoints& strip, uint32_t uColor);
void DrawGizmoFan(const Vec3& centre, const GizmoPoints& fan, uint32_t uColor);
// In the sphere colour minus 0x01000000: the default 0xC0C0C0 (alpha 0) becomes opaque.
void DrawGizmoStrips(const Vec3& centre, const GizmoStrips& strips, uint32_t uSphereColor);

} // namespace EDIT
