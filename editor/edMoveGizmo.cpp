/*
 * Runs a drag of the gizmo from pick to undo operation. Meshes are built around the origin and
 * placed at m_centre when picked or drawn, so DrawCursor refreshes centre, scale and meshes before
 * drawing. Pick records the part under the ray in m_abFlags, which the colours, DragPoint and
 * IsDragging read. A press stores the grab offset and start positions, each drag event turns the
 * new ray into a world delta for MoveSelection, and the release builds the operation from the
 * start positions and where the objects stand. Script functions reach the same brush through the
 * global editor.
 */
#include "edMoveGizmo.h"

#include <algorithm>
#include <cmath>

#include "Kesh/input/inTerminal.h"
#include "Kesh/objects/luaObjectArgs.h"
#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaError.h"
#include "Kesh/script/luaRegister.h"
#include "Kesh/script/luaState.h"
#include "Kesh/script/luaTables.h"
#include "Kesh/session/sesCameras.h"
#include "Kesh/session/sesViewsLayout.h"
#include "Kesh/terrain/geTerrain.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/math/mathGeom3D.h"
#include "Vell/cameras/camRtsCam.h"
#include "Vell/debug/reGr.h"
#include "edEditor.h"
#include "edObjectOps.h"
#include "edSelection.h"
#include "edSnap.h"
#include "edUndo.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace EDIT {

namespace V = Kesh::Vars;

namespace {

Vec3 MgMul(const Vec3& v, float f) { return Vec3{v.x * f, v.y * f, v.z * f}; }

// A zero vector comes back as zero instead of being divided by its length.
Vec3 MgNormalised(const Vec3& v)
{
    const float l = std::sqrt(Vec3Dot(v, v));
    return l > 0.0f ? MgMul(v, 1.0f / l) : Vec3{0, 0, 0};
}

float MgLength(const Vec3& v) { return std::sqrt(Vec3Dot(v, v)); }

bool MgKeyDown(std::initializer_list<int32_t> keys)
{
    for (int32_t k : keys)
        if (Tamb::Terminal::IsKeyDown(k))
            return true;
    return false;
}

bool MgShiftDown() { return MgKeyDown({0x10, vkLShift, vkRShift}); }
bool MgCtrlDown() { return MgKeyDown({vkControl, 0xA2, 0xA3}); }

// The plane through centre with normal n, as a*x + b*y + c*z + d = 0. For n (0, 0, 1) and centre
// (5, 5, 3), d is -3, so points at z = 3 give 0.
void MgPlaneAt(Plane& out, const Vec3& n, const Vec3& centre)
{
    out.a = n.x;
    out.b = n.y;
    out.c = n.z;
    out.d = -Vec3Dot(n, centre);
}

// The move gizmo only while it is the current brush, else null. The comparison with its slot is
// what allows the unchecked cast.
GizmoMoveBrush* CurrentMgBrush()
{
    Editor* e = GetGlobalEditor();
    if (!e || !e->m_pCurrentBrush || e->m_pCurrentBrush.Get() != e->m_apBrushes[bsGizmoMove].Get())
        return nullptr;
    return static_cast<GizmoMoveBrush*>(e->m_pCurrentBrush.Get());
}

// The brush in the gizmo's slot whether or not it is current, so its axes can be toggled while
// another brush is in use.
GizmoMoveBrush* MgBrush()
{
    Editor* e = GetGlobalEditor();
    return e ? static_cast<GizmoMoveBrush*>(e->m_apBrushes[bsGizmoMove].Get()) : nullptr;
}

// The objects whose start positions were recorded, in the same order: the selection may also
// hold empty and stale handles, which the undo data leaves out.
Kesh::ObjList MgStartList(const std::vector<Kesh::Handle>& handles)
{
    // The operation keeps no data when its list and its positions differ in count, so the list
    // comes from the handles recorded alongside the positions.
    Kesh::ObjList list;
    list.assign(handles.begin(), handles.end());
    return list;
}

// Takes over the caller's reference: pOp must not be null and must not be used after the call.
// Without an undo queue the operation is just released.
void MgPushOp(IEditOp* pOp)
{
    if (IUndoQueue* q = GetUndoQueue())
        q->Push(pOp);
    pOp->Release();
}

} // namespace

GizmoMoveBrush::~GizmoMoveBrush() { delete m_pPrevSelection; }

void GizmoMoveBrush::Activate(Kesh::Terrain* pTerrain)
{
    m_pTerrain = pTerrain;
    // Each activation starts with local axes again, whatever the scripts toggled before.
    Rebuild(true);
    for (bool& b : m_abFlags)
        b = false;
    m_bDuplicated = false;
    m_pSelection = nullptr;
    // Deleted before the new one is made, so that activating twice in a row does not leak the
    // list.
    delete m_pPrevSelection;
    m_pPrevSelection = pTerrain ? new Kesh::ObjList() : nullptr;
}

void GizmoMoveBrush::Deactivate()
{
    delete m_pPrevSelection;
    m_pPrevSelection = nullptr;
}

// There is no separate drag state: a flagged part stands for the drag, and OnEndDraw ends it by
// clearing the flags.
bool GizmoMoveBrush::IsDragging()
{
    for (bool b : m_abFlags)
        if (b)
            return true;
    return false;
}

// Needs m_fScale up to date, as the scale is baked into the meshes. Without a live selected object
// the world axes are used even when bLocal is set.
void GizmoMoveBrush::Rebuild(bool bLocal)
{
    Kesh::ObjList* pSel = FilterSelection();
    m_bLocal = bLocal;
    Vec3 u[3];
    GizmoWorldAxes(u[0], u[1], u[2]);
    if (bLocal && pSel)
    {
        Kesh::ObjList::LiveIterator it(*pSel, 0);
        if (!it.AtEnd())
            GizmoGetObjectAxes(it.Get(), u[0], u[1], u[2]);
    }
    const float s = m_fScale, H = V::const_PlaneLineHeight.m_fValue, r = V::const_PlaneLineRadius.m_fValue;
    // The stored axes have the plane lines' length but no scale; the scale is multiplied in where
    // meshes are made from them.
    for (int i = 0; i < 3; ++i)
        m_axis[i] = MgMul(u[i], H);
    const float fShaft = V::const_AxisCylinderHeight.m_fValue * s, fHead = V::const_AxisConusHeight.m_fValue * s;
    const Vec3 zero{0, 0, 0};
    for (int i = 0; i < 3; ++i)
    {
        GizmoArrowMesh& a = m_arrows[i];
        const float fRadius = V::const_AxisCylinderRadius.m_fValue * s;
        BuildCylinderMesh(a.shaft, fRadius, fRadius, zero, MgMul(u[i], fShaft), V::const_AxisCylinderSlices.m_nValue);
        BuildConeMesh(a.head, V::const_AxisConusRadius.m_fValue * s, zero, MgMul(u[i], fHead),
                      V::const_AxisConusSlices.m_nValue);
        // The cone is built at the origin like the shaft, then pushed out by the shaft's length to
        // sit on its end.
        OffsetPoints(a.head, MgMul(u[i], fShaft));
        // The sphere spans the arrow's length. With a shaft of 3, a head of 1 and a scale of 2,
        // fHalf is 4: the centre lies 4 along the axis and the sphere reaches from 0 to 8.
        const float fHalf = (V::const_AxisConusHeight.m_fValue + V::const_AxisCylinderHeight.m_fValue) * s * 0.5f;
        a.sphere = GizmoBoundSphere{MgMul(u[i], fHalf), fHalf};
    }
    const Vec3 X = MgMul(m_axis[0], s), Y = MgMul(m_axis[1], s), Z = MgMul(m_axis[2], s);
    const int32_t n = V::const_PlaneLineSlices.m_nValue;
    const float fLine = r * s;
    // Line i starts at the tip at[i] and runs along[i]. The index tables in Pick and DrawGizmo
    // rely on this order, so they must change with it.
    const Vec3 along[6] = {Z, Y, Z, X, X, Y}, at[6] = {X, X, Y, Y, Z, Z};
    for (int i = 0; i < 6; ++i)
    {
        BuildCylinderMesh(m_lines[i], fLine, fLine, zero, along[i], n);
        OffsetPoints(m_lines[i], at[i]);
    }
    // Normalised because the axes carry the line length. The order XY, XZ, YZ must match the flags
    // from gpXY on.
    const Vec3 nXY = MgNormalised(Vec3Cross(m_axis[0], m_axis[1])), nXZ = MgNormalised(Vec3Cross(m_axis[0], m_axis[2])),
               nYZ = MgNormalised(Vec3Cross(m_axis[1], m_axis[2]));
    MgPlaneAt(m_planes[0], nXY, zero);
    MgPlaneAt(m_planes[1], nXZ, zero);
    MgPlaneAt(m_planes[2], nYZ, zero);
    // Each square lifted off its plane along the third axis.
    const Vec3 lift[3] = {MgMul(u[2], r), MgMul(u[1], r), MgMul(u[0], r)};
    // The two edges of each square, in the same XY, XZ, YZ order as the planes.
    const Vec3 a1[3] = {m_axis[1], m_axis[2], m_axis[2]}, a2[3] = {m_axis[0], m_axis[0], m_axis[1]};
    for (int i = 0; i < 3; ++i)
    {
        GizmoPoints& q = m_squares[i];
        q.clear();
        // The corners go round the square (start, one edge, both edges, other edge) as the fan
        // needs. Corners 0 and 2 are therefore opposite, which the bounding spheres below count
        // on.
        q.push_back(MgMul(lift[i], s));
        q.push_back(MgMul(Vec3Add(a1[i], lift[i]), s));
        q.push_back(MgMul(Vec3Add(Vec3Add(a1[i], a2[i]), lift[i]), s));
        q.push_back(MgMul(Vec3Add(a2[i], lift[i]), s));
    }
    // Half the diagonal plus the line radius, the lift cancelling out in the subtraction. With
    // lines of 10, a radius of 0.5 and a scale of 1 that is 7.07 + 0.5 = 7.57. One radius serves
    // all three squares because their edges are equally long and perpendicular.
    const float fRadius = MgLength(Vec3Sub(m_squares[0][2], m_squares[0][0])) * 0.5f + s * r;
    for (int i = 0; i < 3; ++i)
        m_squareSpheres[i] = GizmoBoundSphere{MgMul(Vec3Add(m_squares[i][0], m_squares[i][2]), 0.5f), fRadius};
}

// Clears the old flags first, so a miss leaves none set. Squares are tried only when no arrow was
// met, and bEnlarged widens the arrows alone.
bool GizmoMoveBrush::Pick(const Vec3& eye, const Vec3& dir, bool bEnlarged, Vec3& hit)
{
    const Vec3 c = GizmoFromWorld(m_centre);
    for (int i = gpX; i < gpCount; ++i)
        m_abFlags[i] = false;
    bool bAny = false;
    for (int i = 0; i < 3; ++i)
    {
        const GizmoArrowMesh& a = m_arrows[i];
        // The sphere is a cheap rejection before the triangle tests. Arrows that overlap on screen
        // can be flagged together.
        m_abFlags[i] = PickSphere(eye, dir, c, a.sphere) && (PickTriangleStrip(eye, dir, c, a.shaft, bEnlarged) ||
                                                             PickTriangleFan(eye, dir, c, a.head, bEnlarged));
        bAny = bAny || m_abFlags[i];
    }
    if (bAny)
    {
        // The centre stands in when DragPoint finds no point, which makes the grab offset zero.
        // DragPoint reads the flags, so it can only be asked once they are set.
        hit = c;
        Vec3 p;
        if (DragPoint(eye, dir, p))
            hit = p;
        return true;
    }
    // XY with the Z lines, XZ with the Y lines, YZ with the X lines.
    const int lines[3][2] = {{0, 2}, {1, 5}, {3, 4}};
    float fDist[3];
    for (int i = 0; i < 3; ++i)
    {
        // Starts as a miss, computed just like fMiss below so that the comparisons with it are
        // exact.
        fDist[i] = MgLength(Vec3{fGizmoMiss, fGizmoMiss, fGizmoMiss});
        if (!PickSphere(eye, dir, c, m_squareSpheres[i]))
            continue;
        Vec3 p;
        // The first mesh met, square before lines, gives the distance; the others are then not
        // tested.
        if (PickTriangleFan(eye, dir, c, m_squares[i], false, &p) ||
            PickTriangleStrip(eye, dir, c, m_lines[lines[i][0]], false, &p) ||
            PickTriangleStrip(eye, dir, c, m_lines[lines[i][1]], false, &p))
            fDist[i] = MgLength(Vec3Sub(p, eye));
    }
    const float fMiss = MgLength(Vec3{fGizmoMiss, fGizmoMiss, fGizmoMiss});
    // XY wins whenever it is hit; only XZ and YZ are compared by distance, a tie going to XZ.
    // Distances of 50, 20 and a miss flag XY; a miss, 20 and 30 flag XZ.
    if (fDist[0] < fMiss)
        m_abFlags[gpXY] = true;
    else if (fDist[1] >= fMiss && fDist[2] >= fMiss)
        return false;
    else if (fDist[1] <= fDist[2])
        m_abFlags[gpXZ] = true;
    else
        m_abFlags[gpYZ] = true;
    hit = c;
    Vec3 p;
    if (DragPoint(eye, dir, p))
        hit = p;
    return true;
}

// The point of the flagged part that the ray points at: on the axis line for an arrow, on the
// plane for a square. Press and drag both use it, so their results can be subtracted. On false, p
// must not be used.
bool GizmoMoveBrush::DragPoint(const Vec3& eye, const Vec3& dir, Vec3& p) const
{
    const Vec3 c = GizmoFromWorld(m_centre);
    if (m_abFlags[gpX] || m_abFlags[gpY] || m_abFlags[gpZ])
    {
        // With one arrow flagged both indices name its axis; when Z is among several, Z takes
        // both.
        const int nPlane = m_abFlags[gpZ] ? gpZ : m_abFlags[gpX] ? gpX : gpY;
        const int nLine = m_abFlags[gpZ] ? gpZ : m_abFlags[gpY] ? gpY : gpX;
        Plane plane;
        GizmoPlaneThroughRay(eye, dir, m_axis[nPlane], plane);
        return PlaneIntersectLine(&p, plane, c, Vec3Add(c, m_axis[nLine])) != nullptr;
    }
    for (int i = 0; i < 3; ++i)
        if (m_abFlags[gpXY + i])
        {
            Plane plane;
            // The stored plane passes through the origin, so only its normal is used and the plane
            // is placed at the centre again.
            MgPlaneAt(plane, Vec3{m_planes[i].a, m_planes[i].b, m_planes[i].c}, c);
            // Zero when the ray runs parallel to the plane and has no single crossing point, as
            // with normal (0, 0, 1) and direction (1, 0, 0).
            const float fDen = plane.a * dir.x + plane.b * dir.y + plane.c * dir.z;
            if (fDen == 0.0f)
                return false;
            return PlaneIntersectLine(&p, plane, eye, Vec3Add(eye, dir)) != nullptr;
        }
    return false;
}

bool GizmoMoveBrush::OnHover(const Tamb::Point&)
{
    Vec3 eye, dir, hit;
    if (!GetGizmoRay(eye, dir))
        return false;
    // The widened test runs only after an exact miss, so a square hit exactly beats an arrow that
    // was narrowly missed. OnBeginDraw tests in the same order, so a press grabs the part that
    // hovering showed.
    return Pick(eye, dir, false, hit) || Pick(eye, dir, true, hit);
}

// Fills both vectors in one pass, so equal indexes belong to the same object. Must run before
// anything moves, since these are the positions undo returns to.
void GizmoMoveBrush::RecordStartPositions()
{
    m_aStart.clear();
    m_aStartObjects.clear();
    if (!m_pSelection)
        return;
    // The stored positions, for the undo: a height left to the terrain (invalid) comes back so.
    for (Kesh::ObjList::LiveIterator it(*m_pSelection, 0); !it.AtEnd(); it.Next())
    {
        m_aStart.push_back(it.Get()->GetPos());
        m_aStartObjects.push_back(it.Get()->m_hHandle);
    }
}

void GizmoMoveBrush::OnBeginDraw(const Tamb::Point& pos)
{
    FilterSelection();
    Vec3 eye, dir, hit;
    const bool bRay = GetGizmoRay(eye, dir);
    if (!bRay || (!Pick(eye, dir, false, hit) && !Pick(eye, dir, true, hit)))
    {
        CallGizmoMissed(pos);
        return;
    }
    // Where on the part it was grabbed, relative to the centre; without it the selection would
    // jump to the cursor on the first drag event.
    m_grab = Vec3Sub(hit, GizmoFromWorld(m_centre));
    RecordStartPositions();
    m_clones.clear();
    // Stays open for the whole drag. It is reached only with a part flagged, which is the
    // condition OnEndDraw checks before closing it.
    BeginDeferInvalidate();
}

void GizmoMoveBrush::OnDraw(const Tamb::Point&)
{
    if (!IsDragging())
        return;
    Vec3 eye, dir, p;
    // An event without a usable point is skipped and nothing is lost: the delta is measured from
    // the centre, so the next event makes up for it.
    if (!GetGizmoRay(eye, dir) || !DragPoint(eye, dir, p))
        return;
    // With the centre at 100 and a grab offset of 30, a point at 135 gives a delta of 5. The
    // centre then moves to 105, and the same point gives 0.
    const Vec3 d = Vec3Sub(Vec3Sub(p, GizmoFromWorld(m_centre)), m_grab);
    const Tamb::Point delta = GizmoVectorToWorld(d);
    if (m_pSelection && !m_pSelection->empty())
        MoveSelection(delta);
    // SHIFT takes precedence: while both keys are down no copies are made.
    if (MgShiftDown())
        FollowCamera(delta);
    else if (MgCtrlDown() && !m_bDuplicated)
        Duplicate();
}

// Snaps a single deciding object and moves all by the resulting delta, so the objects keep their
// distances from each other.
void GizmoMoveBrush::MoveSelection(Tamb::Point delta)
{
    if (!m_pSelection || (delta.x == 0 && delta.y == 0 && delta.z == 0))
        return;
    ScopedGizmoDefer defer;
    const bool bVertical = m_abFlags[gpZ];
    if (IsSnappingEnabled())
    {
        const int32_t nStep = GetSnapPosStep(*m_pSelection);
        Kesh::GameObject* pDecider = nullptr;
        bool bWithStep = true;
        // The first live object flagged as snappable decides, using the selection's step. Failing
        // that, FindSnapReference may name one, which is snapped without that step; with no
        // decider at all the delta stays as it is.
        for (Kesh::ObjList::LiveIterator it(*m_pSelection, 0); !it.AtEnd(); it.Next())
            if (it.Get()->m_uClassFlags & Kesh::cfEditorSnappable)
            {
                pDecider = it.Get();
                break;
            }
        if (!pDecider)
        {
            FindSnapReference(*m_pSelection, pDecider, bVertical);
            bWithStep = false;
        }
        if (pDecider)
        {
            const Tamb::Point pos = pDecider->GetVisualPos(pDecider->GetTime(), false);
            const Tamb::Point q = SnapPos(pDecider, GizmoAdd(pos, delta), pDecider->GetWorldAngle(), bVertical,
                                          bWithStep ? &nStep : nullptr);
            // If the decider stands at 130, the delta is 40 and SnapPos answers 200, every object
            // moves by 70.
            delta = GizmoSub(q, pos);
        }
    }
    // Follows the snapped delta, so that small movements add up. If a delta of 30 snaps to
    // nothing, the centre stays, and a cursor 30 further on gives 60, which may reach the next
    // step.
    m_centre = GizmoAdd(m_centre, delta);
    std::vector<Kesh::GameObject*> cb;
    std::vector<Tamb::Point> olds, news;
    for (Kesh::ObjList::LiveIterator it(*m_pSelection, 0); !it.AtEnd(); it.Next())
    {
        Kesh::GameObject* o = it.Get();
        const Tamb::Point pos = GizmoObjectPos(o), n = GizmoAdd(pos, delta);
        o->SetPos(n, o->GetTime(), 0);
        if (o->m_uClassFlags & Kesh::cfEditorCallback)
        {
            cb.push_back(o);
            olds.push_back(pos);
            news.push_back(n);
        }
    }
    // Sent after the loop, so the scripts find the whole selection already moved. The three lists
    // run in parallel.
    SendMoveCallback(cb, olds, news);
}

// The clones are not added to the selection: the drag goes on moving the originals and the copies
// stay behind.
void GizmoMoveBrush::Duplicate()
{
    // Set before anything can return early, so one drag tries this only once.
    m_bDuplicated = true;
    if (m_pPrevSelection && m_pSelection)
        m_pPrevSelection->assign(m_pSelection->begin(), m_pSelection->end());
    if (!m_pSelection)
        return;
    ScopedGizmoDefer defer;
    std::vector<Kesh::GameObject*> all, cbClones, cbSources;
    std::vector<Kesh::Handle> visited;
    for (Kesh::ObjList::LiveIterator it(*m_pSelection, 0); !it.AtEnd(); it.Next())
    {
        Kesh::GameObject* o = it.Get();
        // A handle listed twice in the selection is cloned once.
        if (std::find(visited.begin(), visited.end(), o->m_hHandle) != visited.end())
            continue;
        visited.push_back(o->m_hHandle);
        Kesh::GameObject* c = o->Clone(StrID());
        if (!c)
            continue;
        if (c->m_uClassFlags & Kesh::cfEditorCallback)
        {
            cbClones.push_back(c);
            cbSources.push_back(o);
        }
        all.push_back(c);
        // Kept as handles for OnEndDraw, which looks up the copies still alive at the release.
        m_clones.push_back(c->m_hHandle);
    }
    SendCloneCallbacks(all, true, cbClones, cbSources);
}

// Shifts eye and look-at point by the same delta, so the view direction and distance stay. Only
// the RTS and Max cameras follow; with another active controller nothing happens.
void GizmoMoveBrush::FollowCamera(const Tamb::Point& delta)
{
    Kesh::ViewsLayout* v = Kesh::GetObjectWorld().pViews;
    if (!v || v->GetViewCount() <= 0)
        return;
    Vell::FrameController* pActive = v->GetActiveController(-1);
    if (!pActive)
        return;
    if (pActive == v->GetRtsCam(-1))
    {
        if (auto* rts = dynamic_cast<Vell::ViewRtsCam*>(pActive))
        {
            Tamb::Point eye, lookAt;
            rts->GetPosLookAtInts(eye, lookAt);
            rts->SetPosLookAt(GizmoAdd(eye, delta), GizmoAdd(lookAt, delta), 0.0f, false, 0);
        }
    }
    else if (pActive == v->GetMaxCam(-1) && pActive->m_pFrame)
    {
        Tamb::Point eye, lookAt;
        Vell::FrameController::GetPosLookAt(eye, lookAt, *pActive->m_pFrame);
        pActive->PlaceFrame(GizmoAdd(eye, delta), GizmoAdd(lookAt, delta), false);
    }
}

void GizmoMoveBrush::OnEndDraw(const Tamb::Point&, IEditOp*& pOp)
{
    // A press whose picks missed left no flag, so pOp stays untouched and no deferral is closed
    // that was never opened.
    if (!IsDragging())
        return;
    if (m_pSelection)
        SnapAfterDrag(*m_pSelection, m_abFlags[gpZ]);
    EndDeferInvalidate();
    for (bool& b : m_abFlags)
        b = false;
    if (!m_pSelection)
        return;
    if (!m_bDuplicated)
    {
        Kesh::ObjList started = MgStartList(m_aStartObjects);
        pOp = MakeGizmoMoveObjectsEditOp(started, m_aStart);
        return;
    }
    m_bDuplicated = false;
    // The copies are what the drag added, the selection what it moved: undo moves the selected
    // objects back and takes the copies away, so that every object keeps its own handle and the
    // operations before this one still find theirs.
    IEditOp* pPlace = MakePlaceObjectsEditOp(LiveObjects(m_clones));
    Kesh::ObjList started = MgStartList(m_aStartObjects);
    IEditOp* pMove = MakeGizmoMoveObjectsEditOp(started, m_aStart);
    pOp = MakeTupleEditOp(pPlace, pMove);
    // Each Make function returns its operation with one reference for the caller, given up here
    // now that the tuple is built.
    pPlace->Release();
    pMove->Release();
    m_clones.clear();
}

void GizmoMoveBrush::DrawCursor(const Tamb::Point&, int32_t, int32_t, int32_t)
{
    // Recomputed at each draw, so the gizmo also follows moves made by undo or scripts. The order
    // matters: the scale is worked out for the new centre, and Rebuild uses the scale.
    m_centre = Kesh::ObjList::GetCenter(FilterSelection());
    UpdateScale(m_centre);
    Rebuild(m_bLocal);
    Vell::GrReset();
    DrawGizmo(GizmoFromWorld(m_centre));
    Vell::GrReset();
}

void GizmoMoveBrush::DrawGizmo(const Vec3& centre)
{
    const uint32_t normal[3] = {uint32_t(V::const_XAxisColor.m_nValue), uint32_t(V::const_YAxisColor.m_nValue),
                                uint32_t(V::const_ZAxisColor.m_nValue)};
    const uint32_t selected[3] = {uint32_t(V::const_XAxisColorSelected.m_nValue),
                                  uint32_t(V::const_YAxisColorSelected.m_nValue),
                                  uint32_t(V::const_ZAxisColorSelected.m_nValue)};
    // Y and Z at X in X's colour, X and Z at Y in Y's, X and Y at Z in Z's.
    const int lineColour[6] = {0, 0, 1, 1, 2, 2};
    for (int nPass = 0; nPass < 2; ++nPass)
    {
        for (int i = 0; i < 3; ++i)
        {
            const uint32_t u = m_abFlags[i] ? selected[i] : normal[i];
            DrawGizmoFan(centre, m_arrows[i].head, u);
            DrawGizmoStrip(centre, m_arrows[i].shaft, u);
        }
        for (int i = 0; i < 6; ++i)
            DrawGizmoStrip(centre, m_lines[i], normal[lineColour[i]]);
        // The squares are drawn only while flagged; at other times they can be picked but not
        // seen.
        for (int i = 0; i < 3; ++i)
            if (m_abFlags[gpXY + i])
                DrawGizmoFan(centre, m_squares[i], uint32_t(V::const_PlaneColor.m_nValue));
    }
}

// Goes through the same snapping as a drag, so the objects may move by another amount than delta.
// The start positions are recorded before the move and the operation is made after it, since it
// reads the final positions from the objects.
void GizmoMoveBrush::MoveObjectsBy(const Tamb::Point& delta)
{
    FilterSelection();
    RecordStartPositions();
    if (m_pSelection && !m_pSelection->empty())
        MoveSelection(delta);
    if (!FilterSelection())
        return;
    Kesh::ObjList started = MgStartList(m_aStartObjects);
    MgPushOp(MakeGizmoMoveObjectsEditOp(started, m_aStart));
}

void GizmoMoveBrush::SetObjectsOnTerrain()
{
    FilterSelection();
    RecordStartPositions();
    Kesh::ObjList* pSel = GetSelectionList();
    if (!pSel)
        return;
    if (Kesh::Terrain* t = m_pTerrain)
    {
        auto height = [t](const Tamb::Point& p) {
            return Kesh::InterpolateHeightMap(p, t->GetHeightMap(), t->GetHMapWidth(), t->GetHMapHeight());
        };
        // The centre is lowered or raised too, without waiting for the next draw.
        m_centre.z = height(m_centre);
        for (Kesh::ObjList::LiveIterator it(*pSel, 0); !it.AtEnd(); it.Next())
        {
            Tamb::Point p = it.Get()->GetPos();
            // Only the height is replaced; a former distance from the ground is lost and comes
            // back through undo alone.
            p.z = height(p);
            it.Get()->SetPos(p, it.Get()->GetTime(), 0);
        }
    }
    Kesh::ObjList started = MgStartList(m_aStartObjects);
    MgPushOp(MakeGizmoMoveObjectsEditOp(started, m_aStart));
}

// ---- script functions ----

namespace {

int l_GizmoMoveToggleLocalCoordinateSystem(lua_State*)
{
    if (GizmoMoveBrush* b = MgBrush())
        b->Rebuild(!b->m_bLocal);
    return 0;
}

// Returns no value at all when the gizmo is not the current brush, which a script can tell from
// false.
int l_IsGizmoMoveInLocalCoordinateSystem(lua_State* L)
{
    GizmoMoveBrush* b = CurrentMgBrush();
    if (!b)
        return 0;
    lua_pushboolean(L, b->m_bLocal);
    return 1;
}

int l_SetObjectsOnTerrain(lua_State*)
{
    if (GizmoMoveBrush* b = CurrentMgBrush())
        b->SetObjectsOnTerrain();
    return 0;
}

int l_GizmoMoveObjects(lua_State* L)
{
    Tamb::Point delta;
    // LuaGetPoint returns nonzero on failure. A wrong call reports an error and returns nil; a
    // correct one returns nothing, also when the gizmo is not current and nothing moves.
    if (lua_gettop(L) != 1 || Kesh::LuaGetPoint(L, 1, delta))
    {
        Kesh::LuaReportError(L, "EDIT::l_GizmoMoveObjects", "", 1);
        lua_pushnil(L);
        return 1;
    }
    if (GizmoMoveBrush* b = CurrentMgBrush())
        b->MoveObjectsBy(delta);
    return 0;
}

int MgPushAxis(lua_State* L, int i)
{
    GizmoMoveBrush* b = CurrentMgBrush();
    if (!b)
    {
        lua_pushnil(L);
        return 1;
    }
    // The axis is not a unit vector: it has the plane lines' length, unscaled, converted to world
    // units, and dates from the last Rebuild.
    return Kesh::LuaPushPoint(L, GizmoVectorToWorld(b->m_axis[i]));
}

int l_GizmoGetMoveAxisX(lua_State* L) { return MgPushAxis(L, 0); }
int l_GizmoGetMoveAxisY(lua_State* L) { return MgPushAxis(L, 1); }
int l_GizmoGetMoveAxisZ(lua_State* L) { return MgPushAxis(L, 2); }

} // namespace

void RegisterMoveGizmoLuaFunctions(lua_State* L)
{
    static const luaL_Reg s_aFunctions[] = {
        {"GizmoMoveToggleLocalCoordinateSystem", l_GizmoMoveToggleLocalCoordinateSystem},
        {"IsGizmoMoveInLocalCoordinateSystem", l_IsGizmoMoveInLocalCoordinateSystem},
        {"SetObjectsOnTerrain", l_SetObjectsOnTerrain},
        {"GizmoMoveObjects", l_GizmoMoveObjects},
        {"GizmoGetMoveAxisX", l_GizmoGetMoveAxisX},
        {"GizmoGetMoveAxisY", l_GizmoGetMoveAxisY},
        {"GizmoGetMoveAxisZ", l_GizmoGetMoveAxisZ},
    };
    for (const luaL_Reg& r : s_aFunctions)
    {
        // The pushed function puts the table at -2; lua_setfield pops the function again, so the
        // table is back on top for the next entry.
        lua_pushcfunction(L, r.func);
        lua_setfield(L, -2, r.name);
    }
}

} // namespace EDIT
