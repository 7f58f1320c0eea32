/*
 * Turns the selected objects about an axis, by mouse or from Lua, and draws the rings that are
 * grabbed for it. A press goes through Pick, which flags the part under the cursor and records the
 * start state; each movement then goes through DragRing or DragFree into RotateSelection, and the
 * end of the drag builds the undo operation. RotateSelection computes poses from the recorded
 * start state and running totals, not from the objects' current pose, so the start arrays must
 * match the selection's order. A second copy of the start state serves undo. The script functions
 * work on the brush just while it is the editor's current one.
 */
#include "edRotateGizmo.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "Kesh/input/inCursor.h"
#include "Kesh/input/inTerminal.h"
#include "Kesh/objects/luaObjectArgs.h"
#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaError.h"
#include "Kesh/script/luaRegister.h"
#include "Kesh/script/luaState.h"
#include "Kesh/script/luaTables.h"
#include "Kesh/terrain/geTerrain.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/math/mathFixed.h"
#include "Tamb/math/mathRotation.h"
#include "Vell/debug/reGr.h"
#include "edEditor.h"
#include "edObjectOps.h"
#include "edSelection.h"
#include "edUndo.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace EDIT {

namespace V = Kesh::Vars;

namespace {

constexpr double fRgTwoPi = 6.283185307179586;
constexpr double fRgDegToRad = 0.017453292519943295;
constexpr double fRgRadToDeg = 57.29577951308232;
// Arc-minutes in a radian: fRgRadToDeg x 60.
constexpr double fRgRadToMinutes = 3437.7467707849396;

// Held while the parts are rebuilt or drawn; taken after the game lock, nothing inside it.
std::mutex s_rotateLock;

// While a source is null, RgView and RgCursor read the current gizmo view and the real mouse
// position. Passing nulls to SetRotateGizmoSources therefore restores the defaults.
GizmoViewSource s_pfnViewSource = nullptr;
GizmoCursorSource s_pfnCursorSource = nullptr;

bool RgView(GizmoView& v) { return s_pfnViewSource ? s_pfnViewSource(v) : GetCurrentGizmoView(v); }

void RgCursor(float& x, float& y)
{
    if (s_pfnCursorSource)
        s_pfnCursorSource(x, y);
    else
        Tamb::GetMousePosNormalized(x, y);
}

Vec3 RgMul(const Vec3& v, float f) { return Vec3{v.x * f, v.y * f, v.z * f}; }
float RgLength2(const Vec3& v) { return Vec3Dot(v, v); }

Vec3 RgNormalised(const Vec3& v)
{
    // A vector of length zero comes back as zero instead of being divided by 0. Callers can thus
    // get a zero axis or tangent and must cope with it.
    const float l = std::sqrt(Vec3Dot(v, v));
    return l > 0.0f ? RgMul(v, 1.0f / l) : Vec3{0, 0, 0};
}

// While this is true, RotateSelection turns each object in place and leaves out the orbit around
// the centre.
bool RgCtrlDown()
{
    for (int32_t k : {int32_t(vkControl), 0xA2, 0xA3})
        if (Tamb::Terminal::IsKeyDown(k))
            return true;
    return false;
}

// Whole units of a value, truncated toward zero. A snapped total is a float multiple of the
// step, which may sit a hair under the whole value it stands for; the nudge keeps it whole.
// Not finite or out of range: 0.
int32_t RgWhole(double v)
{
    if (!std::isfinite(v))
        return 0;
    // The nudge takes the sign of v, so 44.99999 becomes 45 and -44.99999 becomes -45.
    v = std::trunc(v + std::copysign(1e-4, v));
    // The range is checked before the cast, because converting a double that does not fit an int32
    // is undefined.
    return v > 2e9 || v < -2e9 ? 0 : int32_t(v);
}

// Whole degrees in arc-minutes, reduced to less than a turn (the same orientation).
int32_t RgMinutes(float fRadians)
{
    double v = double(fRadians) * fRgRadToDeg;
    if (!std::isfinite(v))
        return 0;
    // The remainder keeps its sign: -370 degrees becomes -10 and then -600 arc-minutes. Fractions
    // of a degree are dropped, so 10.7 degrees gives 600.
    v = std::fmod(v, 360.0);
    return RgWhole(v) * 60;
}

// editor.OnGizmoRotateAngle(n), when the scripts have one.
void RgCallRotateAngle(int32_t n)
{
    lua_State* L = Kesh::g_pLuaState;
    if (!L)
        return;
    // The top is remembered so that the lookup leaves the stack as it was, whether or not the
    // table and the function exist.
    const int nTop = lua_gettop(L);
    lua_getglobal(L, "editor");
    bool bFunction = false;
    if (lua_type(L, -1) == LUA_TTABLE)
    {
        lua_pushstring(L, "OnGizmoRotateAngle");
        // A raw read, so a metamethod on the editor table is not run just to find out whether the
        // function exists.
        lua_rawget(L, -2);
        bFunction = lua_type(L, -1) == LUA_TFUNCTION;
    }
    lua_settop(L, nTop);
    if (bFunction)
        Kesh::LuaCallWithInt("editor", "OnGizmoRotateAngle", n);
}

Tamb::Point RgAxisToWorld(const Vec3& a) { return GizmoVectorToWorld(a); }

GizmoRotateBrush* CurrentRgBrush()
{
    // The cast below holds only because the current brush is first compared with the one in the
    // bsGizmoRotate slot. With another brush current the result is null, and the script functions
    // then turn nothing.
    Editor* e = GetGlobalEditor();
    if (!e || !e->m_pCurrentBrush || e->m_pCurrentBrush.Get() != e->m_apBrushes[bsGizmoRotate].Get())
        return nullptr;
    return static_cast<GizmoRotateBrush*>(e->m_pCurrentBrush.Get());
}

Kesh::ObjList RgList(const std::vector<Kesh::Handle>& handles)
{
    Kesh::ObjList list;
    list.assign(handles.begin(), handles.end());
    return list;
}

// eye + (p - eye) / ((p - eye) . f); p itself when the divisor is 0.
Vec3 RgProjectToImagePlane(const Vec3& p, const Vec3& eye, const Vec3& forward)
{
    // Dividing by the depth along the view direction puts the point at depth 1 from the eye, so
    // drags are measured as seen on screen and not by distance. With forward (0, 0, 1), an offset
    // of (2, 0, 10) becomes (0.2, 0, 1).
    const Vec3 d = Vec3Sub(p, eye);
    const float fDiv = Vec3Dot(d, RgNormalised(forward));
    if (fDiv == 0.0f)
        return p;
    return Vec3Add(eye, RgMul(d, 1.0f / fDiv));
}

} // namespace

void SetRotateGizmoSources(GizmoViewSource pfnView, GizmoCursorSource pfnCursor)
{
    s_pfnViewSource = pfnView;
    s_pfnCursorSource = pfnCursor;
}

void GizmoRotateBrush::Activate(Kesh::Terrain* pTerrain)
{
    m_pTerrain = pTerrain;
    // The rebuild comes first because it filters the selection, which the centre and the checksum
    // below then read.
    Rebuild(true);
    for (bool& b : m_abFlags)
        b = false;
    m_centre = Kesh::ObjList::GetCenter(m_pSelection);
    // Kept so that DrawCursor can tell when the selected handles change and the centre must be
    // found again.
    m_nChecksum = Kesh::ObjList::HandlesChecksum(m_pSelection);
}

// True while a part is flagged. Pick sets the flags for a hover as well as for a press, so code
// that needs a real press must test more than this.
bool GizmoRotateBrush::IsDragging()
{
    for (bool b : m_abFlags)
        if (b)
            return true;
    return false;
}

void GizmoRotateBrush::Rebuild(bool bLocal)
{
    // This mutex is not recursive and DrawGizmo takes it too, so neither may be called from inside
    // the other.
    std::lock_guard<std::mutex> lock(s_rotateLock);
    Kesh::ObjList* pSel = FilterSelection();
    m_bLocal = bLocal;
    // The world axes are the fallback. They are overwritten just below if the local system is on
    // and the selection has a live object, whose axes then stand for the whole selection.
    GizmoWorldAxes(m_axis[0], m_axis[1], m_axis[2]);
    if (bLocal && pSel)
    {
        Kesh::ObjList::LiveIterator it(*pSel, 0);
        if (!it.AtEnd())
            GizmoGetObjectAxes(it.Get(), m_axis[0], m_axis[1], m_axis[2]);
    }
    const float s = m_fScale, R1 = V::const_TorusRadius1.m_fValue, R2 = V::const_TorusRadius2.m_fValue;
    const Vec3 zero{0, 0, 0};
    // The axis lines keep their radius at every scale; only their length follows it.
    const float fRadius = V::const_AxisRadius.m_fValue, fLength = V::const_AxisLength.m_fValue * s;
    for (int i = 0; i < 3; ++i)
    {
        // The meshes are built around the origin, and the centre is passed separately when they
        // are picked or drawn.
        BuildCylinderMesh(m_lines[i], fRadius, fRadius, zero, RgMul(m_axis[i], fLength),
                          V::const_AxisSlices.m_nValue);
        BuildTorusMesh(m_rings[i], R1 * s, R2 * s, zero, RgMul(m_axis[i], s), V::const_TorusSlices.m_nValue,
                       V::const_TorusRings.m_nValue);
    }
    BuildBandSphereMesh(m_sphere, zero, (R1 - R2 - 0.001f) * s, V::const_SphereSlices.m_nValue,
                        V::const_SphereRings.m_nValue);
    // The inner sphere bounds the three rings and the free turn; the zone between the two spheres
    // belongs to the view ring. With R1 = 2 and scale 1 the radii are 2.2 and 3.
    m_inner = GizmoBoundSphere{zero, R1 * 1.1f * s};
    m_outer = GizmoBoundSphere{zero, R1 * 1.5f * s};
}

bool GizmoRotateBrush::PickRing(const Vec3& centre, const Vec3& eye, const Vec3& dir, const GizmoStrips& ring,
                                Vec3& hit) const
{
    // All strips get the exact test before the enlarged one is tried, so a near miss on an early
    // strip cannot win over a true hit on a later one.
    for (bool bEnlarged : {false, true})
        for (const GizmoPoints& strip : ring)
            if (PickTriangleStrip(eye, dir, centre, strip, bEnlarged, &hit))
                return true;
    return false;
}

bool GizmoRotateBrush::Pick(const Vec3& centre, const Vec3& eye, const Vec3& dir)
{
    // Cleared first, so at most one part is flagged afterwards and a miss leaves none.
    for (bool& b : m_abFlags)
        b = false;
    if (!PickSphere(eye, dir, centre, m_outer))
        return false;
    RecordStartState();
    if (PickSphere(eye, dir, centre, m_inner))
    {
        // A ring that was not hit keeps this far-off point, which loses the distance comparison
        // against a real hit.
        const Vec3 miss{fGizmoMiss, fGizmoMiss, fGizmoMiss};
        Vec3 hits[3] = {miss, miss, miss};
        bool bHit[3] = {false, false, false};
        bHit[rpZ] = PickRing(centre, eye, dir, m_rings[rpZ], hits[rpZ]);
        if (m_bWorldDirections)
        {
            // With world directions on, the Z ring is the one part that can be picked; the other
            // rings, the free turn and the view ring are left out.
            if (!bHit[rpZ])
                return false;
            m_abFlags[rpZ] = true;
            m_hit = hits[rpZ];
            return true;
        }
        bHit[rpY] = PickRing(centre, eye, dir, m_rings[rpY], hits[rpY]);
        bHit[rpX] = PickRing(centre, eye, dir, m_rings[rpX], hits[rpX]);
        if (bHit[0] || bHit[1] || bHit[2])
        {
            float d[3];
            for (int i = 0; i < 3; ++i)
                d[i] = bHit[i] ? RgLength2(Vec3Sub(hits[i], eye)) : RgLength2(miss);
            // The ring hit nearest to the eye wins. On equal distances Y goes before X, and both
            // go before Z: distances of 4, 9 and 4 for X, Y and Z pick X.
            const int n = d[rpX] >= d[rpY] ? (d[rpY] <= d[rpZ] ? rpY : rpZ) : (d[rpX] <= d[rpZ] ? rpX : rpZ);
            m_abFlags[n] = true;
            m_hit = hits[n];
            return true;
        }
        m_abFlags[rpFree] = true;
        // The starting cursor for DragFree, which turns by the difference from the previous
        // position; without it the first movement would jump.
        RgCursor(m_fPrevX, m_fPrevY);
        return true;
    }
    if (m_bWorldDirections)
        return false;
    Vec3 hit;
    // DrawGizmo builds the view ring, so the test runs against the ring as it was last drawn.
    if (!PickRing(centre, eye, dir, m_viewRing, hit))
        return false;
    m_abFlags[rpView] = true;
    m_hit = hit;
    return true;
}

// The flags left by Pick make DrawGizmo use the selected colour for the part under the cursor. The
// point argument is not used, as the ray comes from GetGizmoRay.
bool GizmoRotateBrush::OnHover(const Tamb::Point&)
{
    Vec3 eye, dir;
    if (!GetGizmoRay(eye, dir))
        return false;
    return Pick(GizmoFromWorld(m_centre), eye, dir);
}

void GizmoRotateBrush::RecordStartOrientations()
{
    m_fApplied = 0.0f;
    m_fRaw = 0.0f;
    m_aStartAxes.clear();
    m_aStartAngles.clear();
    m_aStartRotations.clear();
    m_aStartObjects.clear();
    if (!m_pSelection)
        return;
    for (Kesh::ObjList::LiveIterator it(*m_pSelection, 0); !it.AtEnd(); it.Next())
    {
        Kesh::GameObject* o = it.Get();
        // Each handle is recorded once, in selection order, so the start arrays run in parallel.
        // RotateSelection skips repeats in the same way and finds an object's entry by its
        // position in that order.
        if (std::find(m_aStartObjects.begin(), m_aStartObjects.end(), o->m_hHandle) != m_aStartObjects.end())
            continue;
        m_aStartObjects.push_back(o->m_hHandle);
        m_aStartAxes.push_back(RecordedAxis(o));
        m_aStartAngles.push_back(o->GetWorldAngle());
        // Prepared once here, so that a drag step only has to compose it with the new turn.
        m_aStartRotations.push_back(PrepareRotation(m_aStartAngles.back(), m_aStartAxes.back()));
    }
}

void GizmoRotateBrush::RestartOrbit()
{
    m_fAppliedPos = 0.0f;
    // Makes the next orbiting turn call PrepareOrbit again, which takes a fresh centre and fills
    // in missing heights.
    m_bOrbitPrepared = false;
    m_aStartPos.clear();
    if (!m_pSelection)
        return;
    std::vector<Kesh::Handle> seen;
    for (Kesh::ObjList::LiveIterator it(*m_pSelection, 0); !it.AtEnd(); it.Next())
    {
        Kesh::GameObject* o = it.Get();
        // Repeats are skipped as in RecordStartOrientations, so index n means the same object in
        // the positions as in the axes and angles.
        if (std::find(seen.begin(), seen.end(), o->m_hHandle) != seen.end())
            continue;
        seen.push_back(o->m_hHandle);
        m_aStartPos.push_back(o->GetPos());
    }
}

void GizmoRotateBrush::RecordStartState()
{
    RecordStartOrientations();
    RestartOrbit();
    // Undo needs its own copy, since DragFree records the start orientations again on each
    // movement while undo must go back to the press.
    m_aUndoObjects = m_aStartObjects;
    m_aUndoPos = m_aStartPos;
    m_aUndoAxes = m_aStartAxes;
    m_aUndoAngles = m_aStartAngles;
}

void GizmoRotateBrush::PrepareOrbit()
{
    m_bOrbitPrepared = true;
    // With EditorKeepInvalidZ off, a start position without a valid height gets the interpolated
    // terrain height, so the orbit has a real height to work with.
    if (!V::EditorKeepInvalidZ.m_bValue && m_pTerrain)
        for (Tamb::Point& p : m_aStartPos)
            if (p.z == Tamb::nInvalidZ)
                p.z = Kesh::InterpolateHeightMap(p, m_pTerrain->GetHeightMap(), m_pTerrain->GetHMapWidth(),
                                                 m_pTerrain->GetHMapHeight());
    // Taken once per recorded start, before the first orbiting step. Finding it again at each step
    // would mix moved objects into an orbit computed from start positions.
    m_centre = Kesh::ObjList::GetCenter(m_pSelection);
}

void GizmoRotateBrush::OnBeginDraw(const Tamb::Point& pos)
{
    FilterSelection();
    const Vec3 centre = GizmoFromWorld(m_centre);
    Vec3 eye, dir;
    if (!GetGizmoRay(eye, dir) || !Pick(centre, eye, dir))
    {
        // Nothing was grabbed. The deferral is not begun, and as no flag is set OnEndDraw will not
        // try to end it.
        CallGizmoMissed(pos);
        return;
    }
    RecordStartState();
    // In the local system Rebuild changes m_axis as the objects turn. The drag keeps these copies,
    // so its accumulated angle stays tied to a single axis.
    for (int i = 0; i < 3; ++i)
        m_axisStart[i] = m_axis[i];
    if (m_abFlags[rpX] || m_abFlags[rpY] || m_abFlags[rpZ])
        BeginTangentDrag(eye, dir, centre, m_axis[m_abFlags[rpX] ? 0 : m_abFlags[rpY] ? 1 : 2]);
    else if (m_abFlags[rpView])
        BeginTangentDrag(eye, dir, centre, RgNormalised(Vec3Sub(eye, centre)));
    CallOnGizmoOperationInit(m_centre);
    // Paired with EndDeferInvalidate in OnEndDraw.
    BeginDeferInvalidate();
}

void GizmoRotateBrush::BeginTangentDrag(const Vec3& eye, const Vec3& dir, const Vec3& centre, const Vec3& axis)
{
    // The direction in which the hit point moves as the ring turns. For the axis (0, 0, 1) and a
    // hit at (1, 0, 0) from the centre it is (0, 1, 0). Pick must have set m_hit before this runs.
    m_tangent = RgNormalised(Vec3Cross(axis, Vec3Sub(m_hit, centre)));
    Plane plane;
    GizmoPlaneThroughRay(eye, dir, m_tangent, plane);
    Vec3 g;
    // The offset from the hit to the point where the cursor's plane cuts the tangent line. It
    // makes the first DragRing measure from that point; without a cut the hit itself is used.
    m_grab = PlaneIntersectLine(&g, plane, m_hit, Vec3Add(m_hit, m_tangent)) ? Vec3Sub(g, m_hit) : Vec3{0, 0, 0};
    m_prevPoint = Vec3Add(m_hit, m_grab);
    GizmoView v;
    // Without a view the ray's own direction stands in, here as in DragRing, so both project in
    // the same way.
    const Vec3 forward = RgView(v) ? v.forward : dir;
    m_prevProj = RgProjectToImagePlane(m_prevPoint, eye, forward);
    const float s = m_fScale, L = V::const_TangentLength.m_fValue * s;
    const float fRadius = V::const_TangentRadius.m_fValue * s;
    // The shaft reaches L to both sides of the hit point, and the cone below continues from its
    // positive end.
    BuildCylinderMesh(m_tangentShaft, fRadius, fRadius, RgMul(m_tangent, L), RgMul(m_tangent, -L),
                      V::const_TangentSlices.m_nValue);
    BuildConeMesh(m_tangentHead, V::const_TangentConusRadius.m_fValue * s, RgMul(m_tangent, L),
                  RgMul(m_tangent, (V::const_TangentLength.m_fValue + V::const_TangentConusHeight.m_fValue) * s),
                  V::const_TangentSlices.m_nValue);
}

void GizmoRotateBrush::OnDraw(const Tamb::Point&)
{
    if (m_abFlags[rpFree])
        DragFree();
    else if (IsDragging())
        DragRing();
}

void GizmoRotateBrush::DragRing()
{
    Vec3 eye, dir;
    if (!GetGizmoRay(eye, dir))
        return;
    Plane plane;
    GizmoPlaneThroughRay(eye, dir, m_tangent, plane);
    Vec3 p;
    // A tangent line parallel to the plane: nothing to follow.
    const float fDen = plane.a * m_tangent.x + plane.b * m_tangent.y + plane.c * m_tangent.z;
    if (fDen == 0.0f || !PlaneIntersectLine(&p, plane, m_hit, Vec3Add(m_hit, m_tangent)))
        return;
    GizmoView v;
    const Vec3 proj = RgProjectToImagePlane(p, eye, RgView(v) ? v.forward : dir);
    // A distance of 1 on the plane at depth 1 is a full turn, so moving by 0.25 gives about 1.57
    // radians, a quarter turn. The length has no sign; the next test supplies it.
    float G = float(std::sqrt(double(RgLength2(Vec3Sub(proj, m_prevProj)))) * fRgTwoPi);
    // The sign of this step's movement along the tangent, also when it passes the grab point.
    if (Vec3Dot(Vec3Sub(p, m_prevPoint), m_tangent) < 0.0f)
        G = -G;
    m_prevProj = proj;
    m_prevPoint = p;
    // The view ring turns about the line of sight toward the centre, not normalised.
    const Vec3 axis = m_abFlags[rpView] ? Vec3Sub(GizmoFromWorld(m_centre), eye)
                                        : m_axisStart[m_abFlags[rpX] ? 0 : m_abFlags[rpY] ? 1 : 2];
    RotateSelection(axis, G);
    // Scripts get the total since the press after snapping, not this step's angle: a quarter turn
    // is reported as 5400.
    RgCallRotateAngle(RgWhole(double(m_fApplied) * fRgRadToMinutes));
    if (m_bLocal)
        Rebuild(true);
}

void GizmoRotateBrush::DragFree()
{
    float nx = 0, ny = 0;
    RgCursor(nx, ny);
    GizmoView v;
    // If there is no view both axes stay zero, and RotateSelection returns without turning
    // anything.
    Vec3 Sx{0, 0, 0}, Sy{0, 0, 0};
    if (RgView(v))
        GizmoViewHalfExtents(v, Sx, Sy);
    // Half of the normalised cursor range gives a turn of pi. Vertical movement turns about the
    // first view vector and horizontal movement about the second.
    const float ty = float(double(m_fPrevY - ny) * fRgTwoPi), tx = float(double(m_fPrevX - nx) * fRgTwoPi);
    m_fPrevX = nx;
    m_fPrevY = ny;
    RecordStartOrientations();
    RotateSelection(Sx, ty);
    // RotateSelection composes from the recorded start orientations. They must be taken again
    // between the two turns, or the second would overwrite the first instead of adding to it.
    RecordStartOrientations();
    RotateSelection(Sy, tx);
    if (m_bLocal)
        Rebuild(true);
}

void GizmoRotateBrush::RotateSelection(const Vec3& axis, float x, bool bScript)
{
    const Tamb::Point A = RgAxisToWorld(axis);
    // No axis, or no angle to speak of: nothing turns.
    if ((A.x == 0 && A.y == 0 && A.z == 0) || !std::isfinite(x))
        return;
    // m_fRaw sums the angles asked for, while m_fApplied holds what snapping let through. Keeping
    // both lets a drag leave a snapped angle again.
    m_fRaw += x;
    const int32_t nSnap = V::vell_GizmoRotateSnapAngle.m_nValue, nTol = V::vell_GizmoRotateSnapAngleTollerance.m_nValue;
    if (!V::EditorSnappingDisabled.m_bValue && nSnap > 0 && nTol > 0)
    {
        const double step = double(nSnap) * fRgDegToRad;
        const double k = double(m_fRaw) / step, m = std::floor(k + 0.5);
        // Outside the tolerance the applied total catches up with the raw one. With a snap angle
        // of 45 degrees and a tolerance of 5, a raw total of 52 is 7 away from 45, so a total held
        // at 45 moves on to 52.
        if (std::fabs(k - m) >= double(nTol) * fRgDegToRad / step)
            x = m_fRaw - m_fApplied;
        else if (bScript)
            x = float(m * step) - m_fApplied;
        else
        {
            // A mouse drag rounds the applied totals themselves. With the same 45 and 5, going
            // from 39 to 42 degrees comes within the tolerance and the total jumps from 39 to 45.
            x = 0.0f;
            m_fApplied = float(std::floor(double(m_fApplied) / step + 0.5) * step);
            // Rounded separately, because RestartOrbit resets the orbit's total and
            // RecordStartOrientations resets the other.
            m_fAppliedPos = float(std::floor(double(m_fAppliedPos) / step + 0.5) * step);
        }
    }
    m_fApplied += x;
    m_fAppliedPos += x;
    float alpha = m_fApplied, beta = m_fAppliedPos;
    if (m_bWorldDirections)
    {
        alpha = SnapToWorldDirection(alpha);
        beta = SnapToWorldDirection(beta);
    }
    // The totals are converted, not the steps, so dropped fractions do not add up: three steps of
    // 0.4 degrees end at 1 degree, where converting each step would give 0.
    const int32_t nAlpha = RgMinutes(alpha), nBeta = RgMinutes(beta);
    Kesh::ObjList* pSel = m_pSelection;
    if (!pSel)
        return;
    const bool bOrbit = !RgCtrlDown() && pSel->size() >= 2;
    // This must come before the offsets are computed, as it may change both m_centre and the start
    // heights.
    if (bOrbit && !m_bOrbitPrepared)
        PrepareOrbit();
    float fSin = 0, fCos = 1;
    Tamb::SinCosF(nBeta, fSin, fCos);
    const PreparedRotation turn = PrepareRotation(nAlpha, A);
    const AxisTurn orbit = PrepareAxisTurn(A, fSin, fCos);
    // Every start rotation turned at once: the batch overlaps their trigonometry.
    m_aTurnedAxes.resize(m_aStartRotations.size());
    m_aTurnedAngles.resize(m_aStartRotations.size());
    ComposeRotations(m_aStartRotations.data(), m_aStartRotations.size(), turn, m_aTurnedAxes.data(),
                     m_aTurnedAngles.data());
    // Every start offset orbited at once.
    if (bOrbit)
    {
        m_aOrbited.resize(m_aStartPos.size());
        for (size_t k = 0; k < m_aStartPos.size(); ++k)
        {
            const Tamb::Point start = m_aStartPos[k];
            // A height that is still invalid counts as level with the centre, so the marker value
            // does not enter the rotation as a distance.
            const bool bInvalid = start.z == Tamb::nInvalidZ;
            m_aOrbited[k] = Tamb::Point(Tamb::WrapSub(start.x, m_centre.x), Tamb::WrapSub(start.y, m_centre.y),
                                        bInvalid ? 0 : Tamb::WrapSub(start.z, m_centre.z));
        }
        RotateAroundAxis(m_aOrbited.data(), m_aOrbited.size(), orbit, m_aOrbited.data());
    }
    std::vector<Kesh::GameObject*> cb;
    std::vector<Tamb::Point> axesBefore, axesAfter;
    std::vector<int64_t> anglesBefore, anglesAfter;
    std::vector<Kesh::Handle> seen;
    // Lives to the end of the function, so it spans all the writes below and the callback.
    ScopedGizmoDefer defer;
    size_t i = 0;
    for (Kesh::ObjList::LiveIterator it(*pSel, 0); !it.AtEnd(); it.Next())
    {
        Kesh::GameObject* o = it.Get();
        if (std::find(seen.begin(), seen.end(), o->m_hHandle) != seen.end())
            continue;
        seen.push_back(o->m_hHandle);
        // Counts distinct handles, in step with the start arrays. The check below skips an object
        // whose handle differs from the recorded one, as after a change of selection, so it cannot
        // receive another object's pose.
        const size_t n = i++;
        if (n >= m_aStartAxes.size() || m_aStartObjects[n] != o->m_hHandle)
            continue;
        // Objects with this class flag have their pose noted before and after the writes, and
        // SendRotateCallback gets both in one call after the loop.
        const bool bCb = (o->m_uClassFlags & Kesh::cfEditorCallback) != 0;
        if (bCb)
        {
            cb.push_back(o);
            axesBefore.push_back(RecordedAxis(o));
            anglesBefore.push_back(o->GetWorldAngle());
        }
        Tamb::Point newAxis = m_aTurnedAxes[n];
        const int32_t nAngle = m_aTurnedAngles[n];
        const int32_t t = o->GetTime();
        o->SetAxis(newAxis, t, 0);
        o->SetAngle(nAngle, t, 0);
        if (bOrbit && n < m_aStartPos.size())
        {
            const Tamb::Point q = m_aOrbited[n];
            // The orbited offset is put back on the centre. With the centre at (100, 0) and a
            // start at (300, 0), half a turn makes the offset (-200, 0) and the position (-100,
            // 0).
            Tamb::Point np(m_centre.x + q.x, m_centre.y + q.y, m_centre.z + q.z);
            // The terrain height filled in for the orbit is not written back here: an object that
            // had no valid height gets the marker again.
            if (o->GetPos().z == Tamb::nInvalidZ && !V::EditorKeepInvalidZ.m_bValue)
                np.z = Tamb::nInvalidZ;
            o->SetPos(np, t, 0);
        }
        if (bCb)
        {
            axesAfter.push_back(RecordedAxis(o));
            anglesAfter.push_back(o->GetWorldAngle());
        }
    }
    SendRotateCallback(cb, axesBefore, anglesBefore, axesAfter, anglesAfter);
}

float GizmoRotateBrush::SnapToWorldDirection(float a)
{
    const int32_t nDirections = V::const_WorldDirections.m_nValue;
    if (nDirections <= 0 || !std::isfinite(a))
        return a;
    const double b = fRgTwoPi / nDirections;
    // The inner remainder can be negative, so a turn is added and the remainder taken again: -50
    // degrees becomes 310.
    const double w = std::fmod(std::fmod(double(a), fRgTwoPi) + fRgTwoPi, fRgTwoPi);
    const double c = std::floor(w / b);
    // With 8 directions, 50 degrees goes to 45 and 70 goes to 90. An angle near the end, such as
    // 350, goes to 360, which RgMinutes later reduces to 0.
    return float(std::fmod(w, b) > b / 2 ? (c + 1) * b : c * b);
}

void GizmoRotateBrush::ToggleWorldDirections()
{
    m_bWorldDirections = !m_bWorldDirections;
    // Switching the mode off leaves the objects as they stand.
    if (!m_bWorldDirections)
        return;
    Kesh::ObjList* pSel = FilterSelection();
    if (!pSel)
        return;
    // Turning the selection to the world directions changes the map like any turn: undo puts
    // back what it turned.
    std::vector<Kesh::Handle> objects;
    std::vector<Tamb::Point> positions, axes;
    std::vector<int32_t> angles;
    bool bChanged = false;
    {
        ScopedGizmoDefer defer;
        for (Kesh::ObjList::LiveIterator it(*pSel, 0); !it.AtEnd(); it.Next())
        {
            Kesh::GameObject* o = it.Get();
            const int32_t t = o->GetTime();
            const Tamb::Point axis = RecordedAxis(o);
            // The pose is recorded before the object is touched, as the undo operation is built
            // from these values.
            objects.push_back(o->m_hHandle);
            positions.push_back(o->GetPos());
            axes.push_back(axis);
            angles.push_back(o->GetWorldAngle());
            // A tilted object is first set upright with angle 0, and the snapping below then reads
            // that new angle.
            if (axis.x != 0 || axis.y != 0)
            {
                Tamb::Point up(0, 0, 4096);
                o->SetAxis(up, t, 0);
                o->SetAngle(0, t, 0);
            }
            const float a = float(double(o->GetWorldAngle() / 60) * fRgDegToRad);
            const float snapped = SnapToWorldDirection(a);
            if (snapped != a)
                o->SetAngle(RgWhole(double(snapped) * fRgRadToDeg * 60.0), t, 0);
            // Compares what the object now reports with what was recorded, so a toggle that turns
            // nothing adds no undo step.
            bChanged |= !(RecordedAxis(o) == axis) || o->GetWorldAngle() != angles.back();
        }
    }
    if (!bChanged)
        return;
    Kesh::ObjList turned = RgList(objects);
    IEditOp* pOp = MakeGizmoRotateObjectsEditOp(turned, positions, axes, angles);
    if (IUndoQueue* q = GetUndoQueue())
        q->Push(pOp);
    // Gives up the reference held here, whether or not there was a queue to push to.
    pOp->Release();
}

void GizmoRotateBrush::ToggleLocal()
{
    if (m_bLocal)
    {
        Rebuild(false);
        return;
    }
    // Going back to world axes is possible at any time, but the local system is entered from here
    // only with exactly one object selected.
    Kesh::ObjList* pSel = FilterSelection();
    if (pSel && pSel->size() == 1)
        Rebuild(true);
}

void GizmoRotateBrush::RotateObjectsBy(const Tamb::Point& axis, double fDegrees)
{
    FilterSelection();
    RecordStartState();
    float x = 0.0f;
    if (m_bWorldDirections)
    {
        const int32_t nDirections = std::max<int32_t>(1, V::const_WorldDirections.m_nValue);
        // Here the degrees supply just the sign, and the turn is one direction. With 8 directions
        // +1 gives about 39 degrees, which SnapToWorldDirection takes to 45; -1 gives about -51,
        // which it takes to 315, the same as -45.
        x = float((fDegrees > 0 ? 1.0 : -1.0) * fRgTwoPi / nDirections - 0.1);
    }
    else
        x = float(fDegrees * fRgDegToRad);
    RecordStartOrientations();
    // The last argument makes snapping land on the nearest multiple instead of using the mouse
    // rule.
    RotateSelection(GizmoFromWorld(axis), x, true);
    if (!FilterSelection())
        return;
    Kesh::ObjList started = RgList(m_aUndoObjects);
    IEditOp* pOp = MakeGizmoRotateObjectsEditOp(started, m_aUndoPos, m_aUndoAxes, m_aUndoAngles);
    if (IUndoQueue* q = GetUndoQueue())
        q->Push(pOp);
    pOp->Release();
}

void GizmoRotateBrush::OnEndDraw(const Tamb::Point&, IEditOp*& pOp)
{
    // Without a flagged part OnBeginDraw began no deferral, so there is none to end, and pOp is
    // left untouched.
    if (!IsDragging())
        return;
    // The final snapping runs while the deferral is still on, so it belongs to the same drag.
    if (m_pSelection)
        SnapAfterDrag(*m_pSelection, false);
    EndDeferInvalidate();
    for (bool& b : m_abFlags)
        b = false;
    CallOnGizmoOperationDone();
    Kesh::ObjList started = RgList(m_aUndoObjects);
    // Built from the state before the drag and handed to the caller, whereas RotateObjectsBy
    // pushes its operation itself.
    pOp = MakeGizmoRotateObjectsEditOp(started, m_aUndoPos, m_aUndoAxes, m_aUndoAngles);
}

void GizmoRotateBrush::DrawCursor(const Tamb::Point&, int32_t, int32_t, int32_t)
{
    Kesh::ObjList* pSel = FilterSelection();
    const int32_t nChecksum = Kesh::ObjList::HandlesChecksum(pSel);
    // The centre follows the set of selected handles and not their movement, so the gizmo stays
    // put while objects orbit around it.
    if (nChecksum != m_nChecksum)
    {
        m_nChecksum = nChecksum;
        m_centre = Kesh::ObjList::GetCenter(pSel);
    }
    // The scale comes before the rebuild, because the meshes are built at m_fScale.
    UpdateScale(m_centre);
    Rebuild(m_bLocal);
    DrawGizmo(GizmoFromWorld(m_centre));
}

void GizmoRotateBrush::DrawGizmo(const Vec3& centre)
{
    std::lock_guard<std::mutex> lock(s_rotateLock);
    Vell::GrReset();
    const uint32_t normal[3] = {uint32_t(V::const_XAxisColor.m_nValue), uint32_t(V::const_YAxisColor.m_nValue),
                                uint32_t(V::const_ZAxisColor.m_nValue)};
    const uint32_t selected[3] = {uint32_t(V::const_XAxisColorSelected.m_nValue),
                                  uint32_t(V::const_YAxisColorSelected.m_nValue),
                                  uint32_t(V::const_ZAxisColorSelected.m_nValue)};
    for (int nPass = 0; nPass < 2; ++nPass)
    {
        // The loop index serves the meshes, the colours and the flags alike, so rpX, rpY and rpZ
        // must stay 0, 1 and 2.
        for (int i = 0; i < 3; ++i)
            DrawGizmoStrip(centre, m_lines[i], m_abFlags[i] ? selected[i] : normal[i]);
        for (int i = 0; i < 3; ++i)
            for (const GizmoPoints& strip : m_rings[i])
                DrawGizmoStrip(centre, strip, m_abFlags[i] ? selected[i] : normal[i]);
    }
    GizmoView v;
    const Vec3 toCentre = RgView(v) ? Vec3Sub(centre, v.eye) : Vec3{0, 0, 1};
    const float s = m_fScale;
    // Built anew at each draw, since its axis is the line from the eye to the centre and changes
    // with the camera.
    BuildTorusMesh(m_viewRing, V::const_BigTorusRadius.m_fValue * s, V::const_BigTorusRadius2.m_fValue * s,
                   Vec3{0, 0, 0}, toCentre, V::const_BigTorusSlices.m_nValue, V::const_BigTorusRings.m_nValue);
    const uint32_t uView = uint32_t(m_abFlags[rpView] ? V::const_BigTorusColorSelected.m_nValue
                                                      : V::const_BigTorusColor.m_nValue);
    for (const GizmoPoints& strip : m_viewRing)
        DrawGizmoStrip(centre, strip, uView);
    // Hovering sets the same flags without building a tangent, so m_bDeferred is required as well.
    if (m_bDeferred && (m_abFlags[rpX] || m_abFlags[rpY] || m_abFlags[rpZ] || m_abFlags[rpView]))
        DrawTangent();
    if (m_abFlags[rpFree])
        DrawGizmoStrips(centre, m_sphere, uint32_t(V::const_SphereColor.m_nValue));
    Vell::GrReset();
}

void GizmoRotateBrush::DrawTangent()
{
    const uint32_t u = uint32_t(V::const_TangentColor.m_nValue);
    // A head at each end: the second is the first mirrored through the hit point.
    GizmoPoints mirrored = m_tangentHead;
    // The points are relative to m_hit, so changing their sign mirrors them through it. The shaft
    // already reaches both ways.
    for (Vec3& p : mirrored)
        p = RgMul(p, -1.0f);
    DrawGizmoFan(m_hit, m_tangentHead, u);
    DrawGizmoFan(m_hit, mirrored, u);
    DrawGizmoStrip(m_hit, m_tangentShaft, u);
}

// ---- script functions ----

namespace {

int l_GizmoRotateToggleWorldDirections(lua_State*)
{
    if (GizmoRotateBrush* b = CurrentRgBrush())
        b->ToggleWorldDirections();
    return 0;
}

int l_IsGizmoRotateInWorldDirections(lua_State* L)
{
    GizmoRotateBrush* b = CurrentRgBrush();
    // With another brush current the script gets no result at all, which differs from a false.
    if (!b)
        return 0;
    lua_pushboolean(L, b->m_bWorldDirections);
    return 1;
}

int l_GizmoRotateToggleLocalCoordinateSystem(lua_State*)
{
    if (GizmoRotateBrush* b = CurrentRgBrush())
        b->ToggleLocal();
    return 0;
}

int l_IsGizmoRotateInLocalCoordinateSystem(lua_State* L)
{
    GizmoRotateBrush* b = CurrentRgBrush();
    if (!b)
        return 0;
    lua_pushboolean(L, b->m_bLocal);
    return 1;
}

int l_GizmoRotateObjects(lua_State* L)
{
    Tamb::Point axis;
    double fDegrees = 0;
    // Exactly two arguments are accepted, and the type test refuses a numeric string that Lua
    // would otherwise convert.
    bool bOk = lua_gettop(L) == 2 && !Kesh::LuaGetPoint(L, 1, axis) && lua_type(L, 2) == LUA_TNUMBER;
    if (bOk)
    {
        if (lua_isinteger(L, 2))
            fDegrees = double(lua_tointeger(L, 2));
        else
            fDegrees = std::floor(lua_tonumber(L, 2));
        // A turn that is no number of degrees is refused like a wrong argument.
        bOk = std::isfinite(fDegrees);
    }
    if (!bOk)
    {
        Kesh::LuaReportError(L, "EDIT::l_GizmoRotateObjects", "", 1);
        lua_pushnil(L);
        return 1;
    }
    // Whole turns change nothing; far-off values keep their place within the turn.
    if (std::fabs(fDegrees) > 1e6)
        fDegrees = std::fmod(fDegrees, 360.0);
    // Wrong arguments are reported even when the brush is not current; correct ones then turn
    // nothing.
    if (GizmoRotateBrush* b = CurrentRgBrush())
        b->RotateObjectsBy(axis, fDegrees);
    return 0;
}

// Shared by the vector getters below. The callback fills v and returns false if it has no value;
// that, or a missing brush, gives the script nil. The lambdas must not capture anything, or they
// would not convert to this function pointer.
int RgPushVector(lua_State* L, bool (*pfn)(GizmoRotateBrush&, Vec3&))
{
    GizmoRotateBrush* b = CurrentRgBrush();
    Vec3 v;
    if (!b || !pfn(*b, v))
    {
        lua_pushnil(L);
        return 1;
    }
    return Kesh::LuaPushPoint(L, GizmoVectorToWorld(v));
}

int l_GizmoGetRotRayToCenterAxis(lua_State* L)
{
    return RgPushVector(L, [](GizmoRotateBrush& b, Vec3& v) {
        GizmoView view;
        if (!RgView(view))
            return false;
        // Not normalised, so its length is the distance from the eye to the centre. DragRing uses
        // the same vector as the axis of the view ring.
        v = Vec3Sub(GizmoFromWorld(b.m_centre), view.eye);
        return true;
    });
}

int l_GizmoGetRotScreenAxisX(lua_State* L)
{
    return RgPushVector(L, [](GizmoRotateBrush&, Vec3& v) {
        GizmoView view;
        Vec3 up;
        if (!RgView(view))
            return false;
        // The vector DragFree turns about for vertical cursor movement; the Y getter returns the
        // one for horizontal movement.
        GizmoViewHalfExtents(view, v, up);
        return true;
    });
}

int l_GizmoGetRotScreenAxisY(lua_State* L)
{
    return RgPushVector(L, [](GizmoRotateBrush&, Vec3& v) {
        GizmoView view;
        Vec3 right;
        if (!RgView(view))
            return false;
        GizmoViewHalfExtents(view, right, v);
        return true;
    });
}

int l_GizmoGetRotAxisX(lua_State* L)
{
    return RgPushVector(L, [](GizmoRotateBrush& b, Vec3& v) {
        // The axes are those of the last Rebuild, so the three axis getters return local or world
        // axes according to the current mode.
        v = b.m_axis[0];
        return true;
    });
}

int l_GizmoGetRotAxisY(lua_State* L)
{
    return RgPushVector(L, [](GizmoRotateBrush& b, Vec3& v) {
        v = b.m_axis[1];
        return true;
    });
}

int l_GizmoGetRotAxisZ(lua_State* L)
{
    return RgPushVector(L, [](GizmoRotateBrush& b, Vec3& v) {
        v = b.m_axis[2];
        return true;
    });
}

} // namespace

void RegisterRotateGizmoLuaFunctions(lua_State* L)
{
    static const luaL_Reg s_aFunctions[] = {
        {"GizmoRotateToggleWorldDirections", l_GizmoRotateToggleWorldDirections},
        {"IsGizmoRotateInWorldDirections", l_IsGizmoRotateInWorldDirections},
        {"GizmoRotateToggleLocalCoordinateSystem", l_GizmoRotateToggleLocalCoordinateSystem},
        {"IsGizmoRotateInLocalCoordinateSystem", l_IsGizmoRotateInLocalCoordinateSystem},
        {"GizmoRotateObjects", l_GizmoRotateObjects},
        {"GizmoGetRotRayToCenterAxis", l_GizmoGetRotRayToCenterAxis},
        {"GizmoGetRotScreenAxisX", l_GizmoGetRotScreenAxisX},
        {"GizmoGetRotScreenAxisY", l_GizmoGetRotScreenAxisY},
        {"GizmoGetRotAxisX", l_GizmoGetRotAxisX},
        {"GizmoGetRotAxisY", l_GizmoGetRotAxisY},
        {"GizmoGetRotAxisZ", l_GizmoGetRotAxisZ},
    };
    for (const luaL_Reg& r : s_aFunctions)
    {
        // The target table must be on top of the stack. The push moves it to -2, and setting the
        // field pops the function again, so the table is on top for the next entry.
        lua_pushcfunction(L, r.func);
        lua_setfield(L, -2, r.name);
    }
}

} // namespace EDIT
