// The selection brush's mouse gestures: picking under the cursor, the rectangle and the
// drag-move. Game thread under the game lock; DrawCursor runs on the main thread under the same
// lock, and the brush lock orders the dragging data against it.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "Kesh/api/apiTransforms.h"
#include "Kesh/script/luaGameLock.h"
#include "Kesh/collision/colWalkable.h"
#include "Kesh/input/inCursor.h"
#include "Kesh/input/inTerminal.h"
#include "Kesh/objects/luaObjectArgs.h"
#include "Kesh/objects/luaObjects.h"
#include "Kesh/objects/objCollection.h"
#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/script/luaClasses.h"
#include "Kesh/script/luaError.h"
#include "Kesh/script/luaState.h"
#include "Kesh/script/luaTables.h"
#include "Kesh/session/sesCameras.h"
#include "Kesh/session/sesGameSession.h"
#include "Kesh/session/sesRealm.h"
#include "Kesh/session/sesViewsLayout.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/base/tbThread.h"
#include "Tamb/math/mathFixed.h"
#include "Tamb/math/mathPolygon.h"
#include "Tamb/math/mathRotation.h"
#include "Vell/cameras/camCursorPick.h"
#include "Vell/cameras/camPreciseSelection.h"
#include "Vell/cameras/camViewsPick.h"
#include "Vell/debug/reTerrainShapes.h"
#include "edEditor.h"
#include "edGizmo.h"
#include "edObjectOps.h"
#include "edSelection.h"
#include "edSnap.h"
#include "edUndo.h"
#include "lua/lua.h"

namespace EDIT {

namespace V = Kesh::Vars;

namespace {

// Guards the dragging list, its set and offsets and the start vectors against the frame's
// cursor drawing. Recursive: a drag-move step runs its maintenance inside it.
Tamb::CriticalSection& SbBrushLock()
{
    // Created on the first call, so it does not depend on the order in which static objects of
    // different files are set up.
    static Tamb::CriticalSection s_Lock;
    return s_Lock;
}

// A click turns into a drag-move after this much real time.
constexpr int32_t nSbDragDelay = 150;
// A drag-move step never carries an object farther than this.
constexpr int64_t nSbMaxDragStep = 100000;

constexpr int32_t vkSbCapital = 0x14, vkSbLAlt = 0xA4, vkSbRAlt = 0xA5;

bool SbKey(int32_t k) { return Tamb::Terminal::IsKeyDown(k); }
bool SbCtrlDown() { return SbKey(vkControl) || SbKey(0xA2) || SbKey(0xA3); }

// Without a camera that has a position both lists stay empty, which PickObject reads as nothing
// under the cursor. The camera lock is held across the pick because the camera pointer is in use
// until it ends.
void SbDefaultPick(std::vector<Kesh::GameObject*>& objects, std::vector<int64_t>& distances)
{
    std::lock_guard<std::recursive_mutex> lock(Kesh::g_CameraLock);
    const Vell::Camera* c = Kesh::GetCurrentViewCamera();
    if (!c || !c->m_frame.HasPosition())
        return;
    const Tamb::Point m = Tamb::GetMousePos(), s = Tamb::GetClientSize();
    Vell::PickObjectUnderCursor(Vell::GetViewsCursorPick(), m.x, m.y, s.x, s.y, c, Kesh::efVisible, nullptr,
                                &objects, &distances);
}

// Never null, since SetObjectPickSource turns null into the default; PickObject therefore calls it
// without a test.
ObjectPickSource s_pfnPick = &SbDefaultPick;

bool SbValidZ(int32_t z) { return z != Tamb::nInvalidZ; }

// Where a drag starts an object from: its stored position under "EditorKeepInvalidZ", else
// where it is seen at its clock.
Tamb::Point SbDragPos(Kesh::GameObject* p)
{
    return V::EditorKeepInvalidZ.m_bValue ? p->GetPos() : p->GetVisualPos(p->GetTime(), false);
}

// The 2D distance: while the square sum needs more than 32 bits it is quartered and the root
// doubled back.
int64_t SbPlaneDistance(const Tamb::Point& a, const Tamb::Point& b)
{
    const uint64_t dx = uint64_t(std::abs(int64_t(a.x) - b.x)), dy = uint64_t(std::abs(int64_t(a.y) - b.y));
    // Past 2^31 each way the step is refused anyway.
    if (dx >= (1ull << 31) || dy >= (1ull << 31))
        return INT64_MAX;
    uint64_t s = dx * dx + dy * dy;
    int32_t k = 0;
    // Each quartering of the sum halves its root, and the shift at the end restores it. For dx =
    // 100000 and dy = 0 the sum 10^10 is quartered once to 2.5 * 10^9, whose root 50000 is doubled
    // back to 100000.
    while (s > 0xFFFFFFFFull)
    {
        s >>= 2;
        ++k;
    }
    return int64_t(Tamb::IntSqrt64(s)) << k;
}

// The common case of the drag-step check without the root: a square sum within 32 bits has a root
// under 65536, well inside the step, so only larger sums need SbPlaneDistance.
bool SbWithinDragStep(const Tamb::Point& a, const Tamb::Point& b)
{
    // With a step limit under 65536 the shortcut would accept moves that the full distance check
    // refuses, so the build stops instead.
    static_assert(nSbMaxDragStep >= 65536);
    const uint64_t dx = uint64_t(std::abs(int64_t(a.x) - b.x)), dy = uint64_t(std::abs(int64_t(a.y) - b.y));
    return dx < (1ull << 31) && dy < (1ull << 31) && dx * dx + dy * dy <= 0xFFFFFFFFull;
}

int32_t SbBearing(const Tamb::Point& from, const Tamb::Point& to)
{
    // Cursor points far off the map: the difference is halved into range, which keeps its bearing.
    int64_t dx = int64_t(to.x) - from.x, dy = int64_t(to.y) - from.y;
    while (std::abs(dx) >= (int64_t(1) << 30) || std::abs(dy) >= (int64_t(1) << 30))
        dx /= 2, dy /= 2;
    // Angles are in arc-minutes, 21600 to the full turn. Adding a turn before the remainder brings
    // negative results into 0 to 21599: -5400 becomes 16200.
    return (Tamb::Atan2(int32_t(dy), int32_t(dx)) + 21600) % 21600;
}

// The active camera's eye in world units; false without a camera.
bool SbEye(Tamb::Point& out)
{
    const Vell::Camera* c = Kesh::GetCurrentViewCamera();
    if (!c || !c->m_frame.HasPosition())
        return false;
    const Vec3& e = c->m_frame.m_vPos;
    // The camera works in units a hundred times larger. The added 0.1 makes up for floats that
    // fall just short: 0.7f * 100 is about 69.999999 and would be cut to 69 instead of 70. The
    // clamp keeps the value within the cast's range.
    auto unit = [](float f) { return int32_t(std::clamp(std::trunc(double(f) * 100.0 + 0.1), -2e9, 2e9)); };
    out = Tamb::Point(unit(e.x), unit(e.y), unit(e.z));
    return true;
}

Vell::FrameController* SbActiveController()
{
    Kesh::ViewsLayout* v = Kesh::GetObjectWorld().pViews;
    return v && v->GetViewCount() > 0 ? v->GetActiveController(-1) : nullptr;
}

} // namespace

void SetObjectPickSource(ObjectPickSource pfn) { s_pfnPick = pfn ? pfn : &SbDefaultPick; }

// Climbs from an attached object to its parent until it meets an object flagged efRoot or one
// without a parent. The depth limit ends the climb even if the links form a loop. Null passes
// through as null, so a failed pick can be handed in directly.
Kesh::GameObject* GetSelectionRoot(Kesh::GameObject* p)
{
    for (int32_t n = 0; p && n < Kesh::nMaxAttachDepth; ++n)
    {
        if (p->m_uEnumFlags & Kesh::efRoot)
            break;
        Kesh::AttachData* a = p->GetAttachData();
        if (!a || !a->m_pParent)
            break;
        p = a->m_pParent;
    }
    return p;
}

int32_t GetCameraYaw()
{
    const Vell::Camera* c = Kesh::GetCurrentViewCamera();
    if (!c)
        return 0;
    const Vec3 f = c->FrameRow(2);
    const float a = std::atan2(f.y, f.x) * 3437.7468f;
    // The angle is at most half a turn either way, so taking it from three full turns keeps the
    // value positive for the remainder. The yaw runs against the bearing: a view along +y has the
    // angle 5400 and gives (64800 - 5400) % 21600 = 16200.
    return int32_t((64800 - int64_t(std::trunc(a))) % 21600);
}

// ---- life ----

SelectObjectsBrush::~SelectObjectsBrush()
{
    delete m_pStartSelection;
    if (m_pPendingOp)
        m_pPendingOp->Release();
}

// The selection and dragging lists are shared ones fetched from outside, while the start selection
// is owned here, which is why Deactivate runs first to free that of an earlier activation. With a
// null terrain all three pointers stay null, and the methods test for that.
void SelectObjectsBrush::Activate(Kesh::Terrain* pTerrain)
{
    Tamb::CritSecLock lock(SbBrushLock());
    Deactivate();
    m_bMoved = false;
    m_bCopyDrag = false;
    m_nState = 0;
    m_ptCenter = Tamb::Point(-1, -1);
    m_nDragPlaneZ = Tamb::nInvalidZ;
    m_pSelection = pTerrain ? GetSelectionList() : nullptr;
    m_pDragging = pTerrain ? EDIT::GetDraggingList() : nullptr;
    m_pStartSelection = pTerrain ? new Kesh::ObjList() : nullptr;
}

void SelectObjectsBrush::Deactivate()
{
    delete m_pStartSelection;
    m_pStartSelection = nullptr;
}

bool SelectObjectsBrush::InSelection(Kesh::GameObject* p) const
{
    return m_pSelection && std::find(m_pSelection->begin(), m_pSelection->end(), p->m_hHandle) != m_pSelection->end();
}

void SelectObjectsBrush::RemoveFromSelection(Kesh::GameObject* p)
{
    if (!m_pSelection)
        return;
    auto it = std::find(m_pSelection->begin(), m_pSelection->end(), p->m_hHandle);
    if (it != m_pSelection->end())
        m_pSelection->erase(it);
}

bool SelectObjectsBrush::IsSelectionChanged() const
{
    // With a list missing, the selection counts as changed only if exactly one of the two is null.
    // Otherwise order is ignored: with equal sizes, finding each current handle in the start list
    // is enough, provided that neither list holds a handle twice.
    if (!m_pSelection || !m_pStartSelection)
        return (m_pSelection == nullptr) != (m_pStartSelection == nullptr);
    if (m_pSelection->size() != m_pStartSelection->size())
        return true;
    for (Kesh::Handle h : *m_pSelection)
        if (std::find(m_pStartSelection->begin(), m_pStartSelection->end(), h) == m_pStartSelection->end())
            return true;
    return false;
}

// ---- picking ----

Kesh::GameObject* SelectObjectsBrush::PickObject(int32_t nStart, const std::vector<StrID>& filter, bool bInvert,
                                                 int32_t& nIndex)
{
    // The hits are reduced to their selection roots, sorted from near to far, and searched from
    // nStart for the first whose class passes the filter. nIndex is a position in that sorted
    // list, which still contains the candidates the filter turns down.
    nIndex = 0;
    std::vector<Kesh::GameObject*> objects;
    std::vector<int64_t> distances;
    s_pfnPick(objects, distances);
    const size_t n = std::min(objects.size(), distances.size());
    // While a collection is locked this is its number, and candidates without a relation to it are
    // dropped. Zero means that none is locked.
    const uint16_t uLocked = GetEditor() ? uint16_t(GetEditor()->GetStateValue()) : 0;
    struct Candidate
    {
        Kesh::GameObject* p;
        int64_t d;
    };
    std::vector<Candidate> c;
    c.reserve(n);
    for (size_t i = 0; i < n; ++i)
    {
        Kesh::GameObject* r = GetSelectionRoot(objects[i]);
        if (!r || !r->IsAlive() || (uLocked != 0 && r->GetCollectionRelation(uLocked) == 0))
            continue;
        // An object met twice counts at its nearest hit.
        auto it = std::find_if(c.begin(), c.end(), [r](const Candidate& k) { return k.p == r; });
        if (it == c.end())
            c.push_back({r, distances[i]});
        else
            it->d = std::min(it->d, distances[i]);
    }
    if (c.empty())
        return nullptr;
    // A stable sort keeps equally distant candidates in the order the pick gave them, so stepping
    // through them with repeated clicks does not jump about.
    std::stable_sort(c.begin(), c.end(), [](const Candidate& a, const Candidate& b) { return a.d < b.d; });
    const size_t nCount = c.size();
    // The search wraps round: with three candidates and nStart = 4 it begins at 1 and visits 1, 2,
    // 0. A negative start counts as 0.
    const size_t nFirst = size_t(int64_t(nStart) < 0 ? 0 : int64_t(nStart)) % nCount;
    for (size_t k = 0; k < nCount; ++k)
    {
        const size_t i = (nFirst + k) % nCount;
        // Without bInvert the class has to be in the filter list, with it the class must not be.
        if (Kesh::IsKindOfAny(c[i].p->GetClassName(), filter) != bInvert)
        {
            nIndex = int32_t(i);
            return c[i].p;
        }
    }
    return nullptr;
}

// ---- the gesture ----

void SelectObjectsBrush::OnBeginDraw(const Tamb::Point& pos)
{
    // The press selects a state, and OnDraw and OnEndDraw act on it: 0 idle, 1 rectangle, 2
    // removal, 3 move, 4 each object turning after the cursor, 5 the group turning about its
    // centre, 6 scaling. A press in an inactive window records nothing and leaves the state alone.
    if (!Tamb::Terminal::IsActive())
        return;
    m_ptPress = pos;
    m_ptDragStart = pos;
    m_nPressTime = Kesh::GameSession::GetRealTime();
    UpdateQuad(m_ptPress, pos);
    if (m_pStartSelection && m_pSelection)
        m_pStartSelection->assign(m_pSelection->begin(), m_pSelection->end());
    if (m_pPendingOp)
    {
        m_pPendingOp->Release();
        m_pPendingOp = nullptr;
    }
    if (Kesh::Realm* r = CurrentRealm())
        r->BeginDeferInvalidate();

    const bool bCtrl = SbCtrlDown(), bLShift = SbKey(vkLShift), bRShift = SbKey(vkRShift),
               bCaps = SbKey(vkSbCapital), bLAlt = SbKey(vkSbLAlt), bRAlt = SbKey(vkSbRAlt);
    // Held for the whole gesture, so letting go of SHIFT halfway does not turn an additive
    // rectangle into a replacing one.
    m_bAdditive = bLShift;

    if (m_nState == 1 || m_nState == 3)
    {
        // A second button during a rectangle or a move only frees a held camera.
        if (Vell::FrameController* c = SbActiveController(); c && c->IsLocked())
            c->Unlock();
        return;
    }
    if (m_nState != 0 || !m_pSelection)
        return;

    Kesh::GameObject* pPicked = nullptr;
    if (bRAlt)
        pPicked = PickObject(m_nPickCycle, m_aFilterClasses, m_bInvertFilter, m_nPickCycle);
    else
    {
        pPicked = Vell::GetPreciseSelectionObject(1);
        if (!pPicked)
            pPicked = Vell::GetPreciseSelectionObject(0);
        // Precise picks may hit an attached part; selection works on roots, as PickObject does by
        // itself.
        pPicked = GetSelectionRoot(pPicked);
        m_nPickCycle = 0;
        if (!pPicked)
            pPicked = PickObject(0, m_aFilterClasses, m_bInvertFilter, m_nPickCycle);
    }
    // Moves the cycle past the object just found, so the next right-ALT click takes the one behind
    // it. After a plain click that took a precise pick the cycle stands at 1, the second
    // candidate.
    ++m_nPickCycle;

    // Has to come before anything is added to the dragging list: it may move m_ptDragStart onto
    // the drag plane, and the offsets are measured from that point.
    SetDragPlane(pPicked);

    // Tested before looking at what was hit, so these gestures turn the present selection wherever
    // the press lands. CTRL is kept out because CTRL with left ALT on a selected object means copy
    // and rotate, which BeginCopyDrag decides.
    if (!m_pSelection->empty() && !bCtrl)
    {
        if (bLAlt && bLShift)
            return BeginTurnOrScale(4, pos);
        if (bLAlt || bCaps)
            return BeginTurnOrScale(5, pos);
    }

    // Precise picks have not been through the class filter yet. The comparison is the exact
    // opposite of the one PickObject accepts by; an object that fails is replaced by the nearest
    // candidate that passes, if there is one.
    if (pPicked && (Kesh::IsKindOfAny(pPicked->GetClassName(), m_aFilterClasses) == m_bInvertFilter))
    {
        int32_t nIgnored = 0;
        pPicked = PickObject(0, m_aFilterClasses, m_bInvertFilter, nIgnored);
    }
    if (!pPicked)
    {
        m_nState = 1;
        if (!m_bAdditive)
            ClearSelection();
        return;
    }

    const bool bSelected = (pPicked->m_uGameFlags & Kesh::gofEditorSelection) != 0;
    // An unselected object is added to the selection under left SHIFT, and the gesture goes on as
    // a rectangle. Otherwise it replaces the selection and can be dragged with the same press. A
    // locked selection skips both.
    if (!bSelected && !m_bSelectionLocked)
    {
        EndDragging();
        if (bLShift)
        {
            m_nState = 1;
            SelectObject(pPicked, true);
            return;
        }
        ClearSelection();
        SelectObject(pPicked, true);
        m_nState = 3;
        // The order matters: the dragging list is filled from the new selection, and
        // CapturePositions then reads the dragging list.
        AddListToDragging(*m_pSelection);
        CapturePositions();
        CallStartDraggingHook();
        return;
    }
    if (bSelected && bRShift && !m_bSelectionLocked)
    {
        m_nState = 2;
        pPicked->ClearGameFlags(Kesh::gofEditorSelection);
        RemoveFromSelection(pPicked);
        return;
    }

    EndDragging();
    if (!m_pSelection->empty() && bSelected && !bRAlt)
    {
        // With both keys held a rectangle can be started on top of a selected object, where SHIFT
        // alone would scale and CTRL alone would copy.
        if (bLShift && bCtrl)
        {
            m_nState = 1;
            return;
        }
        if (bLShift)
            BeginTurnOrScale(6, pos);
        else if (bCtrl)
            BeginCopyDrag(pos);
        else
        {
            m_nState = 3;
            AddListToDragging(*m_pSelection);
            CapturePositions();
        }
    }
    // A copy drag keeps the originals selected for now; they are deselected at the release, when
    // the copies take their place.
    if (!m_bCopyDrag)
        ClearSelection();
}

void SelectObjectsBrush::OnDraw(const Tamb::Point& pos)
{
    switch (m_nState)
    {
    case 1:
        UpdateRectangle(pos);
        break;
    case 3:
        // Until the delay has passed the objects stay put and m_bMoved stays false, so the release
        // of a quick click produces a selection change and no move.
        if (int64_t(Kesh::GameSession::GetRealTime()) - m_nPressTime >= nSbDragDelay)
            DragMove(pos);
        break;
    case 4:
    case 5:
    case 6:
        TurnOrScaleStep(pos);
        break;
    default:
        break;
    }
}

void SelectObjectsBrush::OnEndDraw(const Tamb::Point& pos, IEditOp*& pOp)
{
    if (!V::config_NoPassability.m_nValue)
        if (Kesh::Realm* r = CurrentRealm())
            r->SetDeferInvalidate(0);
    if (m_pSelection)
    {
        if (m_nState == 1 || m_nState == 2)
            ReleaseRectangle(pos, pOp);
        else if (m_nState == 3)
            ReleaseDrag(pOp);
        else if (m_nState >= 4 && m_nState <= 6)
            EndTurnOrScale(pos, pOp);
    }
    // Only now, because the release handlers above still read the dragging list, the state and the
    // two flags.
    EndDragging();
    m_nState = 0;
    m_bMoved = false;
    m_bCopyDrag = false;
    CallSelChangedHook();
}

void SelectObjectsBrush::ReleaseRectangle(const Tamb::Point& pos, IEditOp*& pOp)
{
    // A right-SHIFT click (state 2 at the release) keeps its single removal: the point-sized
    // rectangle would clear the selection and select what it covers instead.
    if (m_nState == 1)
        UpdateRectangle(pos);
    Kesh::ObjList empty;
    pOp = MakeChangeSelectionEditOp(*m_pSelection, m_pStartSelection ? *m_pStartSelection : empty);
    // A box of zeros stands for no rectangle; DrawCursor tests for it and draws nothing.
    m_boxQuad = Tamb::Box(Tamb::Point(0, 0), Tamb::Point(0, 0));
}

void SelectObjectsBrush::ReleaseDrag(IEditOp*& pOp)
{
    const bool bLocked = m_bSelectionLocked;
    // Lifted just for the clearing and put back before the dragged objects are selected, so the
    // user's lock outlives the gesture.
    m_bSelectionLocked = false;
    ClearSelection();
    m_bSelectionLocked = bLocked;
    SelectDragged();
    Kesh::ObjList empty;
    Kesh::ObjList& start = m_pStartSelection ? *m_pStartSelection : empty;
    Tamb::CritSecLock lock(SbBrushLock());
    if (m_bMoved && m_pDragging)
    {
        ScopedGizmoDefer defer;
        // The last snap comes before the operations below are built, so that they see the objects
        // in their final places.
        SnapAfterDrag(*m_pDragging, false);
    }
    // The copies did not exist before the gesture, so the undo needs their placing and the old
    // selection, and no start positions.
    if (m_bCopyDrag)
    {
        IEditOp* pPlace = MakePlaceObjectsEditOp(LiveObjects(*m_pSelection));
        IEditOp* pSel = MakeChangeSelectionEditOp(*m_pSelection, start);
        pOp = MakeTupleEditOp(pPlace, pSel);
        pPlace->Release();
        pSel->Release();
        return;
    }
    IEditOp* pSel = MakeChangeSelectionEditOp(*m_pSelection, start);
    // Nothing was dragged, so the selection change alone is the result.
    if (!m_bMoved)
    {
        pOp = pSel;
        return;
    }
    // Over the objects whose start was captured, so that the positions stay in step.
    Kesh::ObjList moved;
    moved.assign(m_aStartObjects.begin(), m_aStartObjects.end());
    IEditOp* pMove = MakeGizmoMoveObjectsEditOp(moved, m_aUndoPositions);
    // A drag that leaves the selection as it was needs the move only, and the unused selection
    // operation is released here.
    if (!IsSelectionChanged())
    {
        pSel->Release();
        pOp = pMove;
        return;
    }
    // The selection's records are taken where the drag left the objects: redo moves them there
    // before it selects them, undo selects them there before it moves them back.
    pOp = MakeTupleEditOp(pMove, pSel);
    pSel->Release();
    pMove->Release();
}

void SelectObjectsBrush::DrawCursor(const Tamb::Point& pos, int32_t, int32_t, int32_t)
{
    Tamb::CritSecLock lock(SbBrushLock());
    switch (m_nState)
    {
    case 1:
    {
        if (m_boxQuad.min == m_boxQuad.max && m_boxQuad.min == Tamb::Point(0, 0))
            return;
        // A corner whose coordinates are both INT32_MIN marks the quad as unusable, and then no
        // side is drawn.
        for (const Tamb::Point& p : m_aQuad)
            if (p.x == INT32_MIN && p.y == INT32_MIN)
                return;
        for (int i = 0; i < 4; ++i)
            Vell::DbgDrawTerrainLine(m_aQuad[i], m_aQuad[(i + 1) % 4], 0xFFFFFFFFu);
        return;
    }
    case 4:
    case 5:
        Vell::DbgDrawTerrainLine(m_ptCenter, pos, 0xFFFFFFFFu);
        return;
    case 6:
        Vell::DbgDrawTerrainLine(m_ptPress, pos, 0xFFFFFFFFu);
        return;
    default:
        return;
    }
}

// ---- turning, scaling and copying ----

namespace {

// The list's members as they stand now: the handles the start values were captured over.
void SbCopyList(Kesh::ObjList* pFrom, Kesh::ObjList& out)
{
    if (pFrom)
        out.assign(pFrom->begin(), pFrom->end());
}

// "EditorCallbackRotate": the angles before in whole degrees, after in arc-minutes.
struct SbRotateReport
{
    std::vector<Kesh::GameObject*> objects;
    std::vector<Tamb::Point> axesBefore, axesAfter;
    std::vector<int64_t> anglesBefore, anglesAfter;

    // Has to run before the object is turned, because the values before the turn are read from the
    // object itself. The degrees are cut to whole ones: 5430 arc-minutes are reported as 90.
    void Add(Kesh::GameObject* o, const Tamb::Point& axis, int32_t nAngle)
    {
        if (!(o->m_uClassFlags & Kesh::cfEditorCallback))
            return;
        objects.push_back(o);
        // The world angle first: it refreshes an attached object's cached axis.
        anglesBefore.push_back(o->GetWorldAngle() / 60);
        axesBefore.push_back(RecordedAxis(o));
        axesAfter.push_back(axis);
        anglesAfter.push_back(nAngle);
    }
    void Send() const { SendRotateCallback(objects, axesBefore, anglesBefore, axesAfter, anglesAfter); }
};

// The start orientation followed by a turn about the vertical; the angle set before the axis.
void SbTurn(Kesh::GameObject* o, const Tamb::Point& startAxis, int32_t nStartAngle, int32_t nDelta,
            SbRotateReport& report)
{
    Tamb::Point axis;
    int32_t nAngle = 0;
    // Composed from the start orientation and the total turn, so rounding does not pile up over
    // the steps of a drag. The axis (0, 0, 4096) is the vertical at unit length.
    ComposeRotation(nStartAngle, startAxis, nDelta, Tamb::Point(0, 0, 4096), axis, nAngle);
    report.Add(o, axis, nAngle);
    o->SetAngle(nAngle, o->GetTime(), 0);
    o->SetAxis(axis, o->GetTime(), 0);
}

// A sum of offsets turned by table sines and cosines (4096 for one), halves away from zero.
int64_t SbTurnedCoord(int64_t a, int64_t b)
{
    // Both products are summed before the one rounding. A sum of 6144, which is 1.5, gives (6144 +
    // 2048) / 4096 = 2, and -6144 gives -2.
    const int64_t s = a + b;
    return (s < 0 ? s - 2048 : s + 2048) / 4096;
}

} // namespace

void SelectObjectsBrush::BeginTurnOrScale(int32_t nState, const Tamb::Point& pos)
{
    // The list is emptied and refilled before any capture, because the captures walk the dragging
    // list and fill one entry per member. The first step then runs at once, without waiting for
    // the mouse to move.
    EndDragging();
    m_nState = nState;
    AddListToDragging(*m_pSelection);
    if (nState == 4)
    {
        // In this state the centre is only the start of the line DrawCursor shows; each object
        // turns by the bearing from its own position.
        CaptureCenter();
        // Snapping may shift positions; the undo puts them back with the orientations.
        CapturePositions();
        CaptureOrientations();
        CaptureBearings(pos);
        RotateToCursor(pos);
    }
    else if (nState == 5)
    {
        CaptureCenter();
        CapturePositions();
        CaptureOrientations();
        // The group turns by the change from this bearing, so before snapping the step that
        // follows turns by zero.
        m_nStartBearing = SbBearing(m_ptCenter, pos);
        RotateGroup(pos);
    }
    else
    {
        CaptureScales();
        const Tamb::Point m = Tamb::GetMousePos();
        float x = 0.0f, y = 0.0f;
        Tamb::ClientToNormalized(m.x, m.y, x, y);
        // The height the scaling is measured from: ScaleByCursor leaves the scales at 100 percent
        // while the cursor stays level with it.
        m_fPressY = y;
        ScaleByCursor();
    }
}

void SelectObjectsBrush::BeginCopyDrag(const Tamb::Point& pos)
{
    m_bCopyDrag = true;
    // Left ALT at the press turns the copies about their centre; without it they are moved.
    m_nState = SbKey(vkSbLAlt) ? 5 : 3;
    Kesh::ObjList originals;
    SbCopyList(m_pSelection, originals);
    // CloneList puts the copies into the dragging list, so they follow the cursor while the
    // originals stay where they are. This has to precede the captures below, which read that list.
    CloneList(originals);
    // A copy-and-rotate's undo takes back only the copies, placed at the release: the
    // originals never left the world.
    if (m_nState == 5)
    {
        CaptureCenter();
        CapturePositions();
        CaptureOrientations();
        m_nStartBearing = SbBearing(m_ptCenter, pos);
    }
}

void SelectObjectsBrush::TurnOrScaleStep(const Tamb::Point& pos)
{
    if (m_nState == 4)
        RotateToCursor(pos);
    else if (m_nState == 5)
        RotateGroup(pos);
    else if (m_nState == 6)
        ScaleByCursor();
}

void SelectObjectsBrush::EndTurnOrScale(const Tamb::Point& pos, IEditOp*& pOp)
{
    // Refused in these states except in a copy drag, where it deselects the originals.
    ClearSelection();
    SelectDragged();
    Kesh::ObjList dragged;
    {
        Tamb::CritSecLock lock(SbBrushLock());
        // Copied under the lock and in list order, so that the handles line up with the start
        // arrays captured from the same list.
        SbCopyList(m_pDragging, dragged);
    }
    if (m_nState == 4)
    {
        // One more step at the release position, so the result belongs to where the button was let
        // go and not to the last OnDraw.
        RotateToCursor(pos);
        // Turning about the vertical changes a tilted object's axis too: the undo keeps both.
        Tamb::CritSecLock lock(SbBrushLock());
        pOp = MakeGizmoRotateObjectsEditOp(dragged, m_aUndoPositions, m_aStartAxes, m_aStartAngles);
    }
    else if (m_nState == 5)
    {
        RotateGroup(pos);
        if (m_bCopyDrag)
        {
            // The copies came selected in place of the originals: undo gives the selection back.
            Kesh::ObjList empty;
            IEditOp* pPlace = MakePlaceObjectsEditOp(LiveObjects(dragged));
            IEditOp* pSel = MakeChangeSelectionEditOp(*m_pSelection, m_pStartSelection ? *m_pStartSelection : empty);
            pOp = MakeTupleEditOp(pPlace, pSel);
            pPlace->Release();
            pSel->Release();
        }
        else
        {
            Tamb::CritSecLock lock(SbBrushLock());
            pOp = MakeGizmoRotateObjectsEditOp(dragged, m_aUndoPositions, m_aStartAxes, m_aStartAngles);
        }
        // Cleared only after the branch above has used it to choose between placing copies and
        // turning existing objects.
        m_bCopyDrag = false;
    }
    else
    {
        ScaleByCursor();
        Tamb::CritSecLock lock(SbBrushLock());
        pOp = MakeScaleObjectsEditOp(dragged, m_aStartScales);
    }
}

// Turns the whole group rigidly: one angle, taken from the cursor's bearing about the centre, is
// applied to each start orientation and start position. Objects without an entry in all three
// start arrays are left alone.
void SelectObjectsBrush::RotateGroup(const Tamb::Point& cursor)
{
    Tamb::CritSecLock lock(SbBrushLock());
    if (!m_pDragging || m_pDragging->empty())
        return;
    ScopedGizmoDefer defer;
    Kesh::ObjList& list = *m_pDragging;
    const size_t nStarts = std::min({m_aStartPositions.size(), m_aStartAxes.size(), m_aStartAngles.size()});
    int32_t nDelta = SbBearing(m_ptCenter, cursor) - m_nStartBearing;
    Kesh::GameObject* pReference = nullptr;
    if (!V::EditorSnappingDisabled.m_bValue)
    {
        const int32_t nStep = GetSnapAngleStep(list);
        bool bDecided = false;
        for (Kesh::ObjList::LiveIterator it(list, 0); !it.AtEnd(); it.Next())
            if ((it.Get()->m_uClassFlags & Kesh::cfEditorSnappable) && it.Index() < nStarts)
            {
                const int32_t a = m_aStartAngles[it.Index()];
                // The first snappable object decides for the group. If its start angle 100 turned
                // by 700 snaps from 800 to 900, nDelta becomes 800 and everybody turns by that,
                // which keeps the angles between the members.
                nDelta = SnapAngle(it.Get(), a + nDelta, &nStep) - a;
                bDecided = true;
                break;
            }
        if (!bDecided)
        {
            // Without a snappable member a reference object is looked up, and t is its place in
            // the list and so in the start arrays. The same object is handed to SnapList once the
            // group has been turned.
            const int32_t t = FindSnapReference(list, pReference, false);
            if (pReference && t >= 0 && size_t(t) < nStarts)
                nDelta = SnapAngle(pReference, m_aStartAngles[size_t(t)] + nDelta) - m_aStartAngles[size_t(t)];
        }
    }
    int32_t nSin = 0, nCos = 0;
    Tamb::SinCos(nDelta, nSin, nCos);
    SbRotateReport report;
    for (Kesh::ObjList::LiveIterator it(list, 0); !it.AtEnd(); it.Next())
    {
        const size_t i = it.Index();
        if (i >= nStarts)
            continue;
        Kesh::GameObject* o = it.Get();
        SbTurn(o, m_aStartAxes[i], m_aStartAngles[i], nDelta, report);
        const Tamb::Point& s = m_aStartPositions[i];
        const int64_t dx = int64_t(s.x) - m_ptCenter.x, dy = int64_t(s.y) - m_ptCenter.y;
        // The offset from the centre is turned by sines and cosines scaled to 4096. For a quarter
        // turn (sine 4096, cosine 0) the offset (100, 0) becomes (0, 100). The sum is made in 64
        // bits and then held within the 32-bit range.
        const int32_t x = int32_t(std::clamp<int64_t>(
            int64_t(m_ptCenter.x) + SbTurnedCoord(nCos * dx, -nSin * dy), INT32_MIN + 1, INT32_MAX - 1));
        const int32_t y = int32_t(std::clamp<int64_t>(
            int64_t(m_ptCenter.y) + SbTurnedCoord(nSin * dx, nCos * dy), INT32_MIN + 1, INT32_MAX - 1));
        // The height is that of the start, because the turn is about the vertical.
        o->SetPos(Tamb::Point(x, y, s.z), o->GetTime(), 0);
    }
    SnapList(list, pReference, false);
    // Scripts hear of the turn only after each member has been turned and snapped, so they do not
    // see a half-turned group.
    report.Send();
}

// Unlike RotateGroup, each object gets its own angle: the change in the bearing from itself to the
// cursor since the press. An object whose bearing goes from 5400 to 7200 turns by 1800 from its
// start angle, so it follows the cursor and keeps the direction it was grabbed with.
void SelectObjectsBrush::RotateToCursor(const Tamb::Point& cursor)
{
    Tamb::CritSecLock lock(SbBrushLock());
    if (!m_pDragging)
        return;
    ScopedGizmoDefer defer;
    const size_t nStarts = std::min({m_aStartBearings.size(), m_aStartAxes.size(), m_aStartAngles.size()});
    SbRotateReport report;
    for (Kesh::ObjList::LiveIterator it(*m_pDragging, 0); !it.AtEnd(); it.Next())
    {
        const size_t i = it.Index();
        if (i >= nStarts)
            continue;
        Kesh::GameObject* o = it.Get();
        const int32_t nDelta = SbBearing(o->GetVisualPos(o->GetTime(), false), cursor) - m_aStartBearings[i];
        SbTurn(o, m_aStartAxes[i], m_aStartAngles[i], nDelta, report);
    }
    SnapList(*m_pDragging, nullptr, false);
    report.Send();
}

void SelectObjectsBrush::ScaleByCursor()
{
    Tamb::CritSecLock lock(SbBrushLock());
    if (!m_pDragging || !Tamb::Terminal::IsActive())
        return;
    int32_t nMin = 0, nMax = 0;
    if (!GizmoScaleLimits(nMin, nMax))
        return;
    ScopedGizmoDefer defer;
    const Tamb::Point size = Tamb::GetClientSize();
    // A client size that reports no width falls back to a height of 768; a height of zero or less
    // ends the step before the division.
    const int32_t H = size.x == 0 ? 768 : size.y;
    if (H <= 0)
        return;
    // e is the cursor's height, -1 at the top and 1 at the bottom, and p that of the press. The
    // percentage runs linearly from 100 at the press to 300 at the top edge and 30 at the bottom.
    // With p = 0, e = -0.5 gives 150 + 50 = 200 and e = 0.5 gives 15 + 50 = 65.
    const float e = 2.0f * float(Tamb::GetMousePos().y - H / 2) / float(H), p = m_fPressY;
    const float f = e >= p ? 30.0f * (e - p) / (1.0f - p) + 100.0f * (1.0f - e) / (1.0f - p)
                           : 300.0f * (p - e) / (p + 1.0f) + 100.0f * (e + 1.0f) / (p + 1.0f);
    // A press on the bottom row has no room below it.
    if (!std::isfinite(f))
        return;
    std::vector<Kesh::GameObject*> cb;
    for (Kesh::ObjList::LiveIterator it(*m_pDragging, 0); !it.AtEnd(); it.Next())
    {
        const size_t i = it.Index();
        if (i >= m_aStartScales.size())
            continue;
        // Taken from the scale at the press, so moving the cursor back to its starting height
        // restores it.
        const float s = float(m_aStartScales[i]) * f * 0.01f;
        it.Get()->SetScale(ClampGizmoScale(double(s), nMin, nMax));
        if (it.Get()->m_uClassFlags & Kesh::cfEditorCallback)
            cb.push_back(it.Get());
    }
    // One message covers all the objects that asked for it and goes out after the last one is
    // scaled. It carries the objects alone, without old and new scales.
    lua_State* L = Kesh::g_pLuaState;
    if (cb.empty() || !L)
        return;
    const int nTop = lua_gettop(L);
    Kesh::LuaPushFunction(L, nullptr, "Msg");
    lua_pushstring(L, "EditorCallback");
    lua_pushstring(L, "EditorCallbackScale");
    Kesh::LuaPushObjList(L, cb);
    Kesh::LuaPCall(L, "Msg", 3, 0);
    lua_settop(L, nTop);
}

Kesh::GameObject* SelectObjectsBrush::CloneObject(Kesh::GameObject* pObject)
{
    if (!pObject)
        return nullptr;
    ScopedGizmoDefer defer;
    return pObject->Clone(StrID());
}

void SelectObjectsBrush::CloneList(Kesh::ObjList& list)
{
    ScopedGizmoDefer defer;
    std::set<Kesh::Handle> handled;
    std::vector<Kesh::GameObject*> copies, cbCopies, cbOriginals;
    for (Kesh::GameObject* o : LiveObjects(list))
    {
        // A handle that occurs twice in the list is cloned once.
        if (!handled.insert(o->m_hHandle).second)
            continue;
        Kesh::GameObject* c = CloneObject(o);
        if (!c)
            continue;
        AddToDragging(c);
        copies.push_back(c);
        if (c->m_uClassFlags & Kesh::cfEditorCallback)
        {
            // The two lists grow together, so a copy and its original share an index.
            cbCopies.push_back(c);
            cbOriginals.push_back(o);
        }
    }
    // Sent after the loop, when all the copies exist and are in the dragging list.
    SendCloneCallbacks(copies, V::vell_DisableGroupSelection.m_nValue == 0, cbCopies, cbOriginals);
}

// ---- the rectangle ----

void SelectObjectsBrush::UpdateQuad(const Tamb::Point& firstIn, const Tamb::Point& secondIn)
{
    // Cursor points far off the map are held where the corner arithmetic stays in range.
    auto hold = [](const Tamb::Point& p) {
        constexpr int32_t n = 1 << 30;
        return Tamb::Point(std::clamp(p.x, -n, n), std::clamp(p.y, -n, n));
    };
    const Tamb::Point first = hold(firstIn), second = hold(secondIn);
    const Tamb::Point lo(std::min(first.x, second.x), std::min(first.y, second.y));
    const Tamb::Point hi(std::max(first.x, second.x), std::max(first.y, second.y));
    const Tamb::Box box(lo, hi);
    // The same corners as last time leave the quad as it is and save the work below.
    if (box.min == m_boxQuad.min && box.max == m_boxQuad.max)
        return;
    const Tamb::Point a(first.x, first.y), b(second.x, second.y);
    Tamb::Point c(first.x, second.y), d(second.x, first.y);
    const int32_t nHeading = GetCameraYaw();
    if (nHeading != 0)
    {
        const int32_t cx = int32_t((int64_t(lo.x) + hi.x) / 2), cy = int32_t((int64_t(lo.y) + hi.y) / 2);
        // The press and the cursor stay opposite corners, while the other two are turned about the
        // centre until the sides run along the view. At a heading of 2700 the turn is 5400:
        // dragging from (0, 0) to (100, 0) puts them at (50, -50) and (50, 50), a square standing
        // on its corner. At 5400 the turn is zero and the sides follow the map axes.
        const int32_t nTurn = 10800 - 2 * nHeading;
        for (Tamb::Point* p : {&c, &d})
        {
            const Tamb::Point r = ::RotatePoint2D(Tamb::Point(p->x - cx, p->y - cy), nTurn);
            *p = Tamb::Point(r.x + cx, r.y + cy);
        }
        // The map is searched by an upright box, so this one encloses all four corners; Object
        // then tests against the quad itself.
        Tamb::Box q(a, a);
        for (const Tamb::Point& p : {b, c, d})
        {
            q.min = Tamb::Point(std::min(q.min.x, p.x), std::min(q.min.y, p.y));
            q.max = Tamb::Point(std::max(q.max.x, p.x), std::max(q.max.y, p.y));
        }
        m_boxQuad = q;
    }
    else
        m_boxQuad = box;
    // Stored in order round the outline, the two fixed corners alternating with the turned ones.
    // Both the drawing and the convex polygon test depend on that order.
    m_aQuad[0] = a;
    m_aQuad[1] = c;
    m_aQuad[2] = b;
    m_aQuad[3] = d;
}

void SelectObjectsBrush::UpdateRectangle(const Tamb::Point& cursor)
{
    if (m_bSelectionLocked || !m_pSelection)
        return;
    // Each step rebuilds the result instead of adjusting it, so objects the rectangle has left are
    // dropped again. For an additive rectangle, a pass in state 2 first removes what the previous
    // quad covered, which is why it runs before UpdateQuad replaces that quad.
    if (m_bAdditive)
    {
        m_nState = 2;
        EnumRectangle();
    }
    else
        ClearSelection();
    UpdateQuad(m_ptPress, cursor);
    m_nState = 1;
    EnumRectangle();
}

void SelectObjectsBrush::EnumRectangle()
{
    Kesh::CMap* pMap = CurrentObjectMap();
    if (!pMap || !m_pSelection)
        return;
    // The box holds its upper corner: a point-sized quad still meets what stands on it.
    Tamb::Box box = m_boxQuad;
    box.max = Tamb::Point(box.max.x + 1, box.max.y + 1);
    // Calls Object for what the box meets. Object edits the selection list at once but only notes
    // the handles in m_passList; the flags are changed below, so that during the enumeration they
    // still show the state before the pass.
    pMap->EnumBox(box, this);
    if (m_nState == 1)
    {
        for (Kesh::ObjList::LiveIterator it(m_passList, 0); !it.AtEnd(); it.Next())
            it.Get()->SetGameFlags(Kesh::gofEditorSelection);
        // Brings back objects that were selected at the press but were removed by the state 2 pass
        // when an earlier quad covered them. The flag test keeps those still selected from being
        // added twice.
        if (m_bAdditive && m_pStartSelection)
            for (Kesh::ObjList::LiveIterator it(*m_pStartSelection, 0); !it.AtEnd(); it.Next())
            {
                Kesh::GameObject* p = it.Get();
                if ((p->m_uEnumFlags & Kesh::efAlive) && !(p->m_uGameFlags & Kesh::gofEditorSelection) &&
                    Kesh::IsInLockedCollectionScope(p))
                {
                    p->SetGameFlags(Kesh::gofEditorSelection);
                    m_pSelection->push_back(p->m_hHandle);
                }
            }
    }
    else if (m_nState == 2)
        for (Kesh::ObjList::LiveIterator it(m_passList, 0); !it.AtEnd(); it.Next())
            it.Get()->ClearGameFlags(Kesh::gofEditorSelection);
    m_passList.clear();
}

Kesh::EEnumerationStatus SelectObjectsBrush::Object(Kesh::GameObject* pObject)
{
    if (!m_pSelection)
        return Kesh::esContinue;
    const uint16_t uLocked = GetEditor() ? uint16_t(GetEditor()->GetStateValue()) : 0;
    // Tests the position on the map plane alone, so objects at any height above or below the quad
    // count as inside.
    auto inQuad = [this](Kesh::GameObject* p) {
        const Tamb::Point q = p->GetPos();
        return ::IsPointInsideConvexPoly2D(Tamb::Point(q.x, q.y), m_aQuad, 4);
    };
    Kesh::CollectionFilter f;
    if (m_nState == 1)
    {
        if (pObject->m_uGameFlags & Kesh::gofEditorSelection)
            return Kesh::esContinue;
        Kesh::GameObject* r = GetSelectionRoot(pObject);
        // Several parts may lead to the same root within one pass, before its flag is set, so the
        // list is searched as well as the flag.
        if ((r->m_uClassFlags & (Kesh::cfParticles | Kesh::cfCodeRenderable)) || InSelection(r) ||
            (uLocked != 0 && r->GetCollectionRelation(uLocked) == 0) || !inQuad(r))
            return Kesh::esContinue;
        if (Kesh::IsKindOfAny(r->GetClassName(), m_aFilterClasses) != m_bInvertFilter &&
            (r->m_uEnumFlags & Kesh::efVisible))
        {
            m_passList.push_back(r->m_hHandle);
            m_pSelection->push_back(r->m_hHandle);
        }
        const int32_t c = uint16_t(r->m_nCollection);
        // One member brings in its whole collection, unless a collection is locked, when its
        // members are handled singly, or group selection is switched off.
        if (uLocked == 0 && c != 0 && V::vell_DisableGroupSelection.m_nValue == 0)
        {
            f.m_nCollection = int16_t(c);
            Kesh::EnumObjectsInCollection(f, [this](Kesh::GameObject* q) {
                if (!InSelection(q))
                {
                    m_passList.push_back(q->m_hHandle);
                    m_pSelection->push_back(q->m_hHandle);
                }
                return true;
            });
        }
    }
    else if (m_nState == 2)
    {
        // Removal looks at the met object itself, not its root, and passes over objects that are
        // not flagged as selected.
        if (!inQuad(pObject) || !(pObject->m_uGameFlags & Kesh::gofEditorSelection))
            return Kesh::esContinue;
        m_passList.push_back(pObject->m_hHandle);
        RemoveFromSelection(pObject);
        const int32_t c = uint16_t(pObject->m_nCollection);
        if (uLocked == 0 && c != 0)
        {
            f.m_nCollection = int16_t(c);
            Kesh::EnumObjectsInCollection(f, [this](Kesh::GameObject* q) {
                if (InSelection(q))
                {
                    RemoveFromSelection(q);
                    m_passList.push_back(q->m_hHandle);
                }
                return true;
            });
        }
    }
    return Kesh::esContinue;
}

// ---- dragging ----

void SelectObjectsBrush::AddToDragging(Kesh::GameObject* p)
{
    Tamb::CritSecLock lock(SbBrushLock());
    // The insertion is tested last, so nothing enters the set when there is no list to match it.
    // It also keeps an object from being added twice, which would break the pairing of list and
    // offsets.
    if (!p || !m_pDragging || !m_setDragged.insert(p).second)
        return;
    m_pDragging->push_back(p->m_hHandle);
    // The offset keeps an object at its distance from the cursor. Grabbed at 480, an object at 500
    // gets the offset 20 and stands at 620 when the cursor reaches 600.
    m_aDragOffsets.push_back(GizmoSub(SbDragPos(p), m_ptDragStart));
    p->SetGameFlags(Kesh::gofEditorCursorObj);
}

void SelectObjectsBrush::AddListToDragging(Kesh::ObjList& list)
{
    // Objects without a valid visible position are left out, since no offset could be measured
    // from them. AddToDragging enters the same lock again, which the recursive lock permits.
    Tamb::CritSecLock lock(SbBrushLock());
    // The list may be the selection, which a new member does not change.
    for (Kesh::GameObject* p : LiveObjects(list))
        if (!(p->GetVisualPos(p->GetTime(), false) == Tamb::ptInvalidPos))
            AddToDragging(p);
}

void SelectObjectsBrush::EndDragging()
{
    Tamb::CritSecLock lock(SbBrushLock());
    // The flags go first, because the dragging list is what leads to the flagged objects. List,
    // set and offsets are then emptied together to stay in step; the captured start values are not
    // touched.
    for (Kesh::ObjList* l : {m_pSelection, m_pDragging})
        if (l)
            for (Kesh::ObjList::LiveIterator it(*l, 0); !it.AtEnd(); it.Next())
                it.Get()->ClearGameFlags(Kesh::gofEditorCursorObj);
    if (m_pDragging)
        m_pDragging->clear();
    m_setDragged.clear();
    m_aDragOffsets.clear();
}

void SelectObjectsBrush::SelectDragged()
{
    Tamb::CritSecLock lock(SbBrushLock());
    if (!m_pDragging)
        return;
    bool bAdded = false;
    for (Kesh::GameObject* p : LiveObjects(*m_pDragging))
        if (!InSelection(p))
        {
            p->ClearGameFlags(Kesh::gofEditorCursorObj);
            // The call stands on the left of the or, so it runs for each object; the other way
            // round, the first success would skip all that follow.
            bAdded = SelectObject(p, false) > 0 || bAdded;
        }
    // The editor's state is stored once for the whole group, and only if something was added.
    if (bAdded)
        if (Editor* e = GetGlobalEditor())
            e->m_State.Store();
}

void SelectObjectsBrush::SetDragPlane(Kesh::GameObject* pPicked)
{
    Tamb::CritSecLock lock(SbBrushLock());
    // The plane lies at the lowest valid height among the dragged objects in scope and the picked
    // one: 300, 120 and a picked 200 give 120. If none has a valid height the plane stays invalid
    // and the drag starts from the press point itself.
    int32_t z = Tamb::nInvalidZ;
    if (m_pDragging)
        for (Kesh::ObjList::LiveIterator it(*m_pDragging, 0); !it.AtEnd(); it.Next())
        {
            const int32_t h = it.Get()->GetPos().z;
            if (SbValidZ(h) && Kesh::IsInLockedCollectionScope(it.Get()) && (!SbValidZ(z) || h < z))
                z = h;
        }
    if (pPicked)
    {
        const int32_t h = pPicked->GetPos().z;
        if (SbValidZ(h) && (!SbValidZ(z) || h < z))
            z = h;
    }
    m_nDragPlaneZ = z;
    if (SbValidZ(z))
        m_ptDragStart = ProjectToDragPlane(m_ptPress);
}

Tamb::Point SelectObjectsBrush::ProjectToDragPlane(const Tamb::Point& point) const
{
    if (V::Editor3DBrushPosEnabled.m_bValue)
        return point;
    Tamb::Point eye;
    // Without a valid plane below the eye the line of sight has no useful crossing with it, so the
    // point is returned unchanged.
    if (!SbValidZ(m_nDragPlaneZ) || !SbEye(eye) || m_nDragPlaneZ >= eye.z)
        return point;
    int32_t g = 0;
    if (CurrentRealm() && Kesh::IsWalkableGridReady())
    {
        Tamb::Point q(point.x, point.y);
        g = Kesh::GetWalkableZ(q, nullptr, false);
    }
    // The divisor below is the ground height less the eye's, which would be zero here.
    if (g == eye.z)
        return point;
    // The products of two 33-bit differences need more than 64 bits.
    const __int128 Z = m_nDragPlaneZ, E = eye.z, den = __int128(g) - E;
    // Follows the line from the eye to the ground point and stops at the plane's height. With the
    // eye at x = 0 and z = 1000, the ground point at x = 1000 and z = 0 and the plane at 500, x =
    // 0 + (-500 * 1000) / -1000 = 500. Without this, raised objects would slide away from the
    // cursor.
    const int64_t x = int64_t(std::clamp<__int128>(eye.x + (Z - E) * (__int128(point.x) - eye.x) / den, INT64_MIN, INT64_MAX));
    const int64_t y = int64_t(std::clamp<__int128>(eye.y + (Z - E) * (__int128(point.y) - eye.y) / den, INT64_MIN, INT64_MAX));
    auto clamp = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN + 1, INT32_MAX - 1)); };
    return Tamb::Point(clamp(x), clamp(y), m_nDragPlaneZ);
}

void SelectObjectsBrush::DragMove(const Tamb::Point& cursor)
{
    Tamb::CritSecLock lock(SbBrushLock());
    Tamb::CritSecLock game(Kesh::g_GameLock);
    if (!m_pDragging)
        return;
    ScopedGizmoDefer defer;
    const Tamb::Point P = ProjectToDragPlane(cursor);
    m_bMoved = true;
    const bool b3D = V::Editor3DBrushPosEnabled.m_bValue;
    std::vector<Kesh::GameObject*> cb;
    std::vector<Tamb::Point> olds, news;
    for (Kesh::ObjList::LiveIterator it(*m_pDragging, 0); !it.AtEnd(); it.Next())
    {
        Kesh::GameObject* o = it.Get();
        const size_t i = it.Index();
        const Tamb::Point stored = o->GetPos();
        // In the 3D mode each object goes to the cursor point itself. Otherwise it keeps its
        // offset from the cursor and its own height, and only x and y change.
        Tamb::Point target = P;
        if (!b3D)
        {
            const Tamb::Point off = i < m_aDragOffsets.size() ? m_aDragOffsets[i] : Tamb::Point(0, 0);
            target = Tamb::Point(int32_t(int64_t(P.x) + off.x), int32_t(int64_t(P.y) + off.y), stored.z);
        }
        if (o->m_uClassFlags & Kesh::cfEditorCallback)
        {
            cb.push_back(o);
            // Read before SetPos, so that the script receives the position from before this step.
            olds.push_back(SbDragPos(o));
            news.push_back(target);
        }
        if (SbWithinDragStep(stored, target))
        {
            o->SetPos(target, o->GetTime(), 0);
            continue;
        }
        const int64_t nDist = SbPlaneDistance(stored, target);
        // A longer step is refused and the object stays where it is until a later target comes
        // within reach.
        if (nDist <= nSbMaxDragStep)
            o->SetPos(target, o->GetTime(), 0);
        else if (Debug::g_bVerbose)
            KESH_LOG(::g_LogDebug, "Obj Pos (%d,%d), new pos (%d,%d), dist %d", stored.x, stored.y, target.x, target.y,
                     int32_t(std::min<int64_t>(nDist, INT32_MAX)));
    }
    // The order counts: all objects are moved, then snapped, then stuck to a surface if that is
    // on, and scripts are told last.
    SnapAfterDrag(*m_pDragging, false);
    if (m_bStickOnMove)
        StickToSurfaces();
    SendMoveCallback(cb, olds, news);
}

void SelectObjectsBrush::StickToSurfaces()
{
    Vell::PickObjects candidates;
    Tamb::Point eye, hitPoint;
    {
        // Held only while the eye, the cursor point and the candidates are gathered; the
        // intersection tests below work on these local copies.
        std::lock_guard<std::recursive_mutex> lock(Kesh::g_CameraLock);
        const Vell::CursorPick& pick = Vell::GetViewsCursorPick();
        hitPoint = pick.cursorPoint;
        eye = Tamb::Point(pick.aEye[0], pick.aEye[1], pick.aEye[2]);
        Vell::CollectCursorCandidates(pick, hitPoint, candidates, Kesh::efVisible,
                                      Kesh::efCollision | Kesh::efWalkable);
    }
    bool bHit = false;
    uint64_t uBest = 0;
    Tamb::Point best, tri[3];
    for (Kesh::GameObject* c : candidates)
    {
        // The dragged objects lie under the cursor too and would otherwise be stuck to themselves.
        if (!c || m_setDragged.count(c))
            continue;
        Tamb::Point h, t[3];
        if (c->IntersectSegmentSurfaces(eye, hitPoint, 5, &h, t) == 0)
            continue;
        // The hit nearest to the eye is the surface the user sees under the cursor. Squared
        // distances are enough for the comparison.
        const uint64_t d = Tamb::DistSquared(h, eye);
        if (!bHit || d < uBest)
        {
            bHit = true;
            uBest = d;
            best = h;
            tri[0] = t[0], tri[1] = t[1], tri[2] = t[2];
        }
    }
    if (!bHit)
        return;
    // Two sides of the triangle that was hit; their cross product is perpendicular to it and
    // becomes the surface normal, in 64 bits because the products outgrow 32.
    const Tamb::Point e1(tri[1].x - tri[0].x, tri[1].y - tri[0].y, tri[1].z - tri[0].z);
    const Tamb::Point e2(tri[2].x - tri[0].x, tri[2].y - tri[0].y, tri[2].z - tri[0].z);
    int64_t c[3] = {int64_t(e1.y) * e2.z - int64_t(e1.z) * e2.y, int64_t(e1.z) * e2.x - int64_t(e1.x) * e2.z,
                    int64_t(e1.x) * e2.y - int64_t(e1.y) * e2.x};
    // Brought into 32 bits before scaling to 4096.
    while (std::abs(c[0]) > (1 << 28) || std::abs(c[1]) > (1 << 28) || std::abs(c[2]) > (1 << 28))
        c[0] /= 2, c[1] /= 2, c[2] /= 2;
    Tamb::Point n{int32_t(c[0]), int32_t(c[1]), int32_t(c[2])};
    n.SetLen(4096);
    for (Kesh::ObjList::LiveIterator it(*m_pDragging, 0); !it.AtEnd(); it.Next())
    {
        Kesh::GameObject* o = it.Get();
        int32_t k = Kesh::GetLuaPropertyInt(o, "snap_on_move_offset");
        // A class without the field sits on the surface itself.
        if (k == int32_t(0x80000001))
            k = 0;
        // Moves the object from the hit point along the normal, whose length of 4096 is divided
        // out again. With an upright normal (0, 0, 4096) and an offset of 50 the object stands 50
        // above the surface.
        const Tamb::Point p(int32_t(best.x + int64_t(n.x) * k / 4096), int32_t(best.y + int64_t(n.y) * k / 4096),
                            int32_t(best.z + int64_t(n.z) * k / 4096));
        o->SetPos(p, o->GetTime(), 0);
        // Tilts the object to the surface and passes on the angle it already has.
        o->SetNormalOrientation(n, o->GetWorldAngle(), 0);
    }
}

// ---- start values ----

void SelectObjectsBrush::CaptureScales()
{
    Tamb::CritSecLock lock(SbBrushLock());
    m_aStartScales.clear();
    if (m_pDragging)
        for (Kesh::ObjList::LiveIterator it(*m_pDragging, 0); !it.AtEnd(); it.Next())
            m_aStartScales.push_back(it.Get()->m_nScale);
}

void SelectObjectsBrush::CaptureBearings(const Tamb::Point& cursor)
{
    Tamb::CritSecLock lock(SbBrushLock());
    m_aStartBearings.clear();
    // One bearing per member in list order, which RotateToCursor later finds again through the
    // iterator's index.
    if (m_pDragging)
        for (Kesh::ObjList::LiveIterator it(*m_pDragging, 0); !it.AtEnd(); it.Next())
            m_aStartBearings.push_back(SbBearing(it.Get()->GetVisualPos(it.Get()->GetTime(), false), cursor));
}

void SelectObjectsBrush::CaptureOrientations()
{
    Tamb::CritSecLock lock(SbBrushLock());
    m_aStartAngles.clear();
    m_aStartAxes.clear();
    if (!m_pDragging)
        return;
    for (Kesh::ObjList::LiveIterator it(*m_pDragging, 0); !it.AtEnd(); it.Next())
    {
        Kesh::GameObject* o = it.Get();
        Kesh::AttachData* a = o->GetAttachData();
        if (a && a->m_pParent && !(o->m_uGameFlags & Kesh::gofLockedOrientation))
        {
            // The attached object's angle and axis are cached values, so they are refreshed for
            // its clock before they are read.
            o->UpdateAttachTransform(o->GetTime(), false);
            m_aStartAngles.push_back(a->m_nAngle);
            m_aStartAxes.push_back(Tamb::Point(a->m_nAxis[0], a->m_nAxis[1], a->m_nAxis[2]));
        }
        else
        {
            m_aStartAngles.push_back(o->GetWorldAngle());
            m_aStartAxes.push_back(o->GetAxis());
        }
    }
}

void SelectObjectsBrush::CapturePositions()
{
    Tamb::CritSecLock lock(SbBrushLock());
    m_aStartPositions.clear();
    m_aStartObjects.clear();
    m_aUndoPositions.clear();
    if (!m_pDragging)
        return;
    for (Kesh::ObjList::LiveIterator it(*m_pDragging, 0); !it.AtEnd(); it.Next())
    {
        // Two positions are kept for each object: the one the turn starts from, which may be where
        // the object is seen, and the stored one for the undo. The handles go along, so that the
        // undo can name the objects in the same order.
        m_aStartPositions.push_back(SbDragPos(it.Get()));
        m_aStartObjects.push_back(it.Get()->m_hHandle);
        m_aUndoPositions.push_back(it.Get()->GetPos());
    }
}

void SelectObjectsBrush::CaptureCenter()
{
    Tamb::CritSecLock lock(SbBrushLock());
    Kesh::ObjList live;
    int64_t n = 0;
    if (m_pDragging)
        for (Kesh::ObjList::LiveIterator it(*m_pDragging, 0); !it.AtEnd(); it.Next())
            ++n, live.push_back(it.Get()->m_hHandle);
    const Tamb::Point s = Kesh::ObjList::GetCenter(&live);
    // The centre is used on the map plane alone, so its height is set to 0. With no live member it
    // is the origin.
    m_ptCenter = n > 0 ? Tamb::Point(s.x, s.y, 0) : Tamb::Point(0, 0, 0);
}

} // namespace EDIT
