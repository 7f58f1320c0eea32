/*
 * Carries a cursor object from creation to permanent placement. CreateCursorObject puts an object
 * into the editor's dragging list, DrawCursor moves it with the mouse, OnBeginDraw saves its
 * position and angle, RotateCursorObjects turns it from those saved values, and OnEndDraw makes it
 * permanent, selects it and returns the undo operation. The list belongs to the editor and holds
 * handles, so methods resolve them to live objects before use. m_bDragging separates the hovering
 * phase from the turning phase, and the anchor is the point that both phases measure from.
 * Stepping or reloading classes deletes the cursor object and makes another.
 */
#include "edPlaceSingleBrush.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "Kesh/script/luaGameLock.h"
#include "Kesh/entities/entEntity.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/script/luaClasses.h"
#include "Kesh/script/luaState.h"
#include "Kesh/session/sesRealm.h"
#include "Kesh/terrain/geTerrain.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/math/mathFixed.h"
#include "Tamb/math/mathRotation.h"
#include "Vell/debug/reTerrainShapes.h"
#include "edEditor.h"
#include "edObjectOps.h"
#include "edSelection.h"
#include "edSnap.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace EDIT {

namespace V = Kesh::Vars;

namespace {

// Flags taken off a cursor object so that it does not block passage, carry units or collide while
// it follows the mouse; RestoreDefaultEnumFlags gives them back on release.
constexpr uint32_t uCursorNoEffects = Kesh::efWalkable | Kesh::efBlockPass | Kesh::efCollision;

// Keeps clear of both ends of the int32 range, so a computed coordinate cannot turn into
// INT32_MAX, which RotateCursorObjects reads as "no position".
int32_t PsClamp(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN + 1, INT32_MAX - 1)); }

// The direction from a to b in arc-minutes, 0 .. 21599; far points are brought into the range
// the angle function is exact for, keeping the direction.
int32_t PsDirection(const Tamb::Point& a, const Tamb::Point& b)
{
    // The differences are taken in 64 bits because two int32 coordinates can lie almost 2^32
    // apart. For example, (4000000000, 2000000000) is halved twice to (1000000000, 500000000),
    // which has the same direction and fits.
    int64_t dx = int64_t(b.x) - a.x, dy = int64_t(b.y) - a.y;
    while (dx > INT32_MAX / 2 || dx < -(INT32_MAX / 2) || dy > INT32_MAX / 2 || dy < -(INT32_MAX / 2))
        dx /= 2, dy /= 2;
    // Adding a full turn before the remainder makes negative angles positive: -5400 becomes 16200.
    return (Tamb::Atan2(int32_t(dy), int32_t(dx)) + 21600) % 21600;
}

// The angle an object shows in the world: an attached object that turns with its parent gives
// the world angle cached for its clock.
int32_t PsWorldAngle(Kesh::GameObject* p)
{
    if (Kesh::AttachData* a = p->GetAttachData(); a && a->m_pParent && !(p->m_uGameFlags & Kesh::gofLockedOrientation))
    {
        // The cached angle may be stale, so the transform is brought up to the object's own time
        // before it is read.
        p->UpdateAttachTransform(p->GetTime(), false);
        return a->m_nAngle;
    }
    return p->m_nAngle;
}

// Widens the box by the ground area of the object's surfaces. Z is dropped, because the box is
// used to invalidate a map area. Objects without an entity or without surface points add nothing,
// so the box can stay empty.
void PsAddSurfacesBox(Tamb::Box& into, Kesh::GameObject* p)
{
    if (!p->m_pEntity)
        return;
    Tamb::Box local;
    p->m_pEntity->CollectSurfacePoints(p->m_nState, local, 0xFFFFFFFF);
    if (local.IsEmpty())
        return;
    const Tamb::Box w = p->TransformBoxToWorld(local);
    into.AddBox(Tamb::Box(Tamb::Point(w.min.x, w.min.y), Tamb::Point(w.max.x, w.max.y)));
}

// Gives nInvalidZ when there is no height map or fewer than two samples along a side; DrawCursor
// then leaves heights out of the move.
int32_t PsTerrainHeight(const Kesh::Terrain* t, const Tamb::Point& p)
{
    if (!t || !t->GetHeightMap() || t->GetHMapWidth() < 2 || t->GetHMapHeight() < 2)
        return Tamb::nInvalidZ;
    return Kesh::InterpolateHeightMap(p, t->GetHeightMap(), t->GetHMapWidth(), t->GetHMapHeight());
}

} // namespace

void RestoreDefaultEnumFlags(Kesh::GameObject* p)
{
    // The mask limits the change to the three flags CreateCursorObject cleared. Children are
    // handled by recursion because their classes may have other defaults than the parent's.
    p->SetEnumFlags(p->m_pClass ? uint32_t(p->m_pClass->m_nEnumFlags) & uCursorNoEffects : uCursorNoEffects);
    std::vector<Kesh::GameObject*> children;
    p->GetChildren(children);
    for (Kesh::GameObject* c : children)
        if (c->IsAlive())
            RestoreDefaultEnumFlags(c);
}

void PlaceSingleObjectBrush::Activate(Kesh::Terrain* pTerrain)
{
    m_bDragging = false;
    Editor* e = GetGlobalEditor();
    // Borrowed from the editor, not owned. It is null without a terrain or an editor, which is why
    // the other methods test it first.
    m_pCursorObjects = pTerrain && e ? &e->m_Dragging : nullptr;
}

bool PlaceSingleObjectBrush::HasCursorObjects()
{
    if (!m_pCursorObjects)
        return false;
    // Handles of objects that are gone leave the list here.
    auto& l = *m_pCursorObjects;
    // Erasing dead handles here means that a true result guarantees at least one live object,
    // which OnBeginDraw and StepClass rely on.
    l.erase(std::remove_if(l.begin(), l.end(),
                           [](Kesh::Handle h) {
                               Kesh::GameObject* p = Kesh::ResolveHandle(h);
                               return !p || !p->IsAlive();
                           }),
            l.end());
    return !l.empty();
}

void PlaceSingleObjectBrush::ClearCursorObjects()
{
    if (!m_pCursorObjects)
        return;
    // The list is the editor's dragging list: only objects this brush made are removed from the
    // world (the flag marks them until a press fixes them, and then the drag is this brush's).
    for (Kesh::GameObject* p : LiveObjects(*m_pCursorObjects))
        if (m_bDragging || (p->m_uGameFlags & Kesh::gofEditorCursorObj))
            p->RemoveFromWorld(true, Kesh::g_pLuaState);
    m_pCursorObjects->clear();
}

// Rebuilds m_aClasses from the editor variable, with the named classes expanded to their
// descendants. A value that starts with ':' leaves the list empty.
void PlaceSingleObjectBrush::ParseClasses()
{
    m_aClasses.clear();
    const std::string& s = V::EditorState_ObjClassList.m_sValue;
    if (!s.empty() && s[0] == ':')
        return;
    Kesh::ClassList named;
    std::string sRejected;
    Kesh::ParseClassNameList(s.c_str(), sRejected, named);
    Kesh::CollectClassDescendants(named, m_aClasses);
}

void PlaceSingleObjectBrush::ReloadClasses()
{
    m_nClassIndex = 0;
    ParseClasses();
    if (!m_aClasses.empty())
    {
        // A single named class is chosen itself; a list keeps the first.
        const StrID whole(V::EditorState_ObjClassList.m_sValue.c_str());
        for (size_t i = 0; i < m_aClasses.size(); ++i)
            if (m_aClasses[i] == whole)
                m_nClassIndex = int32_t(i);
    }
    // The cursor object is replaced only if one was there. Clearing must come first, since
    // CreateCursorObject does nothing while a live one exists.
    if (HasCursorObjects())
    {
        ClearCursorObjects();
        CreateCursorObject();
    }
}

void PlaceSingleObjectBrush::CreateCursorObject()
{
    IEditor* e = GetEditor();
    if (!m_pCursorObjects || HasCursorObjects() || !e || !e->IsActive())
        return;
    Kesh::Realm* pRealm = CurrentRealm();
    uint8_t bOldDefer = 0;
    // The old defer state is saved here and put back at the end, so nested deferrals keep their
    // setting. Code added in between must not return early.
    if (pRealm)
        pRealm->BeginDeferInvalidate(&bOldDefer);
    const std::string& s = V::EditorState_ObjClassList.m_sValue;
    // For a value starting with ':' ParseClasses would empty the list, so the classes already in
    // m_aClasses are used as they are.
    if (s.empty() || s[0] != ':')
        ParseClasses();
    if (!m_aClasses.empty())
    {
        // The list may have become shorter since the index was chosen: its first class then.
        if (m_nClassIndex < 0 || size_t(m_nClassIndex) >= m_aClasses.size())
            m_nClassIndex = 0;
        // The object is made off the map and loses its blocking flags before it moves to the
        // anchor, so it does not arrive there as an obstacle. They are cleared again after the
        // move and the visibility change.
        if (Kesh::GameObject* o = Kesh::CreateObjectFromClassTemplate(m_aClasses[size_t(m_nClassIndex)], Tamb::ptInvalidPos))
        {
            o->m_nCollection = int16_t(e->GetStateValue());
            o->ClearHierarchyEnumFlags(uCursorNoEffects);
            o->SetPos(m_ptAnchor, o->GetTime(), 0);
            o->SetHierarchyEnumFlags(Kesh::efVisible);
            o->ClearHierarchyEnumFlags(uCursorNoEffects);
            // This mark lets ClearCursorObjects tell the brush's own object from others in the
            // shared dragging list.
            o->SetGameFlags(Kesh::gofEditorCursorObj);
            m_pCursorObjects->push_back(o->m_hHandle);
        }
    }
    if (pRealm)
        pRealm->SetDeferInvalidate(bOldDefer);
}

bool PlaceSingleObjectBrush::StepClass(int32_t nDelta)
{
    const int32_t n = int32_t(m_aClasses.size());
    if (n < 2 || !HasCursorObjects())
        return false;
    const int32_t i = m_nClassIndex >= 0 && m_nClassIndex < n ? m_nClassIndex : 0;
    // Only the sign of the delta counts. Adding n before the second remainder wraps backwards:
    // with 5 classes, index 0 and a negative delta, (-1 % 5 + 5) % 5 gives 4.
    m_nClassIndex = ((i + (nDelta > 0 ? 1 : -1)) % n + n) % n;
    ClearCursorObjects();
    CreateCursorObject();
    return true;
}

bool PlaceSingleObjectBrush::OnWheel(int32_t nDelta) { return StepClass(nDelta); }

// Besides drawing, this moves the cursor objects while no button is held. During a drag it draws
// just the line from the anchor, because RotateCursorObjects then owns the positions.
void PlaceSingleObjectBrush::DrawCursor(const Tamb::Point& m, int32_t, int32_t, int32_t)
{
    if (m_bDragging)
    {
        Vell::DbgDrawTerrainLine(m_ptAnchor, m, 0xFFFFFFFF);
        return;
    }
    // Held until the end of the method, because the objects are moved below.
    Tamb::CritSecLock lock(Kesh::g_GameLock);
    const std::vector<Kesh::GameObject*> objects =
        m_pCursorObjects ? LiveObjects(*m_pCursorObjects) : std::vector<Kesh::GameObject*>();
    if (V::Editor3DBrushPosEnabled.m_bValue)
    {
        // With 3D positions the mouse point is taken as it is, height included, with no offsets or
        // snapping.
        for (Kesh::GameObject* o : objects)
            o->SetPos(m, o->GetTime(), 0);
        m_ptAnchor = m;
        return;
    }
    const Kesh::Terrain* t = Kesh::GetCurrentTerrain();
    // Objects move by the mouse's offset from the anchor, which keeps their places relative to one
    // another. Heights follow the ground: if the ground is 1000 at the anchor and 1200 at the
    // mouse, an object at z 1500 goes to 1700.
    const int64_t dx = int64_t(m.x) - m_ptAnchor.x, dy = int64_t(m.y) - m_ptAnchor.y;
    const int32_t hm = PsTerrainHeight(t, m), ha = PsTerrainHeight(t, m_ptAnchor);
    const bool bDh = hm != Tamb::nInvalidZ && ha != Tamb::nInvalidZ;
    const int64_t dh = bDh ? int64_t(hm) - ha : 0;
    const bool bSnap = IsSnappingEnabled() && m_pCursorObjects;
    const int32_t nStep = bSnap ? GetSnapPosStep(*m_pCursorObjects) : 0;
    Tamb::Point anchor = m;
    for (Kesh::GameObject* o : objects)
    {
        const Tamb::Point q = o->GetPos();
        Tamb::Point n(PsClamp(q.x + dx), PsClamp(q.y + dy),
                      q.Is3D() && bDh ? PsClamp(q.z + dh) : Tamb::nInvalidZ);
        if (bSnap)
        {
            const int32_t a = PsWorldAngle(o);
            n = SnapPos(o, n, a, false, &nStep);
            // The anchor is snapped like the object, so movement too small for a step is not lost.
            // If snapping rounded to hundreds, a mouse at 30 would leave both at 0, and at 60 the
            // offset would still be 60 and reach 100. An anchor left at 30 would give an offset of
            // just 30. With several objects the last one sets the anchor.
            anchor = SnapPos(o, m, a, false, &nStep);
        }
        o->SetPos(n, o->GetTime(), 0);
    }
    m_ptAnchor = anchor;
}

void PlaceSingleObjectBrush::OnBeginDraw(const Tamb::Point& pos)
{
    if (!HasCursorObjects())
        return;
    // Set before the cursor mark is cleared: from here on this flag is what tells
    // ClearCursorObjects that the objects may be deleted.
    m_bDragging = true;
    const std::vector<Kesh::GameObject*> objects = LiveObjects(*m_pCursorObjects);
    for (Kesh::GameObject* o : objects)
        o->ClearGameFlags(Kesh::gofEditorCursorObj);
    // The drag turns relative to the direction of the press, so pressing beside the anchor does
    // not make the object jump.
    m_nDragStartAngle = PsDirection(m_ptAnchor, pos);
    m_aDragPositions.clear();
    m_aDragAngles.clear();
    for (Kesh::GameObject* o : objects)
    {
        // Saved in LiveObjects order, the order RotateCursorObjects reads them back in. Each turn
        // starts from these values, so rounding does not build up over a long drag.
        m_aDragPositions.push_back(o->GetPos());
        m_aDragAngles.push_back(PsWorldAngle(o));
    }
    RotateCursorObjects(pos);
    if (V::EditorState_BrushOperationExecuted.m_nValue != 1)
        V::EditorState_BrushOperationExecuted.Set(1);
}

void PlaceSingleObjectBrush::RotateCursorObjects(const Tamb::Point& pos)
{
    if (pos.x == INT32_MAX || !m_pCursorObjects || !m_bDragging)
        return;
    // Lies between -21599 and 21599 and may go the long way round: from 21000 to 600 gives -20400,
    // which is the same rotation as +1200.
    const int32_t turn = PsDirection(m_ptAnchor, pos) - m_nDragStartAngle;
    const Kesh::Terrain* t = Kesh::GetCurrentTerrain();
    const bool b3D = V::Editor3DBrushPosEnabled.m_bValue;
    size_t i = 0;
    for (Kesh::GameObject* o : LiveObjects(*m_pCursorObjects))
    {
        if (i >= m_aDragPositions.size())
            break;
        const Tamb::Point& from = m_aDragPositions[i];
        const bool bZ = from.Is3D() && m_ptAnchor.Is3D();
        Tamb::Point offset(PsClamp(int64_t(from.x) - m_ptAnchor.x), PsClamp(int64_t(from.y) - m_ptAnchor.y),
                           bZ ? PsClamp(int64_t(from.z) - m_ptAnchor.z) : Tamb::nInvalidZ);
        if (turn != 0)
            offset = RotatePoint2D(offset, turn);
        Tamb::Point target(PsClamp(int64_t(m_ptAnchor.x) + offset.x), PsClamp(int64_t(m_ptAnchor.y) + offset.y),
                           bZ && offset.Is3D() ? PsClamp(int64_t(m_ptAnchor.z) + offset.z) : Tamb::nInvalidZ);
        const int32_t nAngle = PsClamp(int64_t(m_aDragAngles[i]) + turn);
        if ((o->m_uClassFlags & Kesh::cfTerrainNormalOnPlace) && t)
        {
            const auto n = t->GetNormal(target);
            // Scales the normal to hundredths. The 0.1 makes up for float error before truncation:
            // 0.29f times 100 is just under 29 and would otherwise become 28.
            auto unit = [](float f) { return int32_t(std::trunc(double(f) * 100.0 + 0.1)); };
            o->SetNormalOrientation(Tamb::Point(unit(n.x), unit(n.y), unit(n.z)), nAngle, 0);
        }
        else
            o->SetAngle(nAngle, o->GetTime(), 0);
        // Without 3D positions, turning must not change the height, so the object's present z
        // replaces the computed one.
        if (!b3D)
            target.z = (o->m_uEnumFlags & 0x4) ? o->GetVisualPos().z : o->m_nPos[2];
        o->SetPos(target, o->GetTime(), 0);
        ++i;
    }
}

void PlaceSingleObjectBrush::OnEndDraw(const Tamb::Point& pos, IEditOp*& pOp)
{
    // The release point may differ from the last move, so the final turn is applied before
    // anything is recorded.
    RotateCursorObjects(pos);
    Editor* e = GetGlobalEditor();
    if (!e)
    {
        m_bDragging = false;
        return;
    }
    // The selection before; the operation is made once the placed objects are selected, so that
    // redo selects them again rather than clearing the selection after making them.
    Kesh::ObjList before;
    // Copied before the selection is cleared, as the undo side of the selection operation needs
    // it.
    before.assign(e->m_Selection.begin(), e->m_Selection.end());
    ClearEditorSelection();
    const uint64_t uFlags = Kesh::gofPermanent | (e->m_State.Public ? 0 : Kesh::gofEditorSelection);
    const std::vector<Kesh::GameObject*> placed =
        m_pCursorObjects ? LiveObjects(*m_pCursorObjects) : std::vector<Kesh::GameObject*>();
    std::vector<Kesh::GameObject*> cb;
    Tamb::Box box;
    for (Kesh::GameObject* o : placed)
    {
        o->SetGameFlags(uFlags);
        // The blocking flags have to be back before InvalidateArea below, so that the refreshed
        // area takes account of the placed objects.
        RestoreDefaultEnumFlags(o);
        if (o->m_uClassFlags & Kesh::cfEditorCallback)
            cb.push_back(o);
        PsAddSurfacesBox(box, o);
    }
    if (Kesh::Realm* r = CurrentRealm(); r && !box.IsEmpty())
        r->InvalidateArea(box, 0xFFFFFFFF);
    e->m_LastPlaced.clear();
    for (Kesh::GameObject* o : placed)
    {
        e->m_Selection.push_back(o->m_hHandle);
        e->m_LastPlaced.push_back(o->m_hHandle);
    }
    // Gives up the objects without deleting them. If the handles stayed, CreateCursorObject would
    // refuse to make the next one.
    if (m_pCursorObjects)
        m_pCursorObjects->clear();
    IEditOp* pPlace = MakePlaceObjectsEditOp(LiveObjects(e->m_Selection));
    IEditOp* pSelection = MakeChangeSelectionEditOp(e->m_Selection, before);
    pOp = MakeTupleEditOp(pPlace, pSelection);
    // The brush drops its own references once the tuple has been made from the two operations.
    pPlace->Release();
    pSelection->Release();
    // The next cursor object appears at the release point, as CreateCursorObject places it at the
    // anchor.
    m_ptAnchor = pos;
    m_bDragging = false;
    if (V::editor_sbStopAfterFirstPlaced.m_bValue)
        return;
    CreateCursorObject();
    SendPlaceCallback(cb);
}

PlaceSingleObjectBrush* GetPlaceSingleObjectBrush()
{
    Editor* e = GetGlobalEditor();
    // The cast is unchecked and relies on this slot holding a PlaceSingleObjectBrush. Without an
    // editor the result is null.
    return e ? static_cast<PlaceSingleObjectBrush*>(e->m_apBrushes[bsPlaceSingleObject].Get()) : nullptr;
}

namespace {

void StepCurrent(int32_t nDelta)
{
    PlaceSingleObjectBrush* b = GetPlaceSingleObjectBrush();
    // Scripts can call this at any time, so it does nothing unless this brush is the current one.
    // The null test also covers the case where there is no brush at all.
    if (b && GetCurrentBrush() == b)
        b->StepClass(nDelta);
}

int l_SetNextObject(lua_State*)
{
    StepCurrent(1);
    return 0;
}

int l_SetPrevObject(lua_State*)
{
    StepCurrent(-1);
    return 0;
}

} // namespace

void RegisterPlaceSingleLuaFunctions(lua_State* L)
{
    static const luaL_Reg s_aFuncs[] = {
        {"SetNextObject", l_SetNextObject},
        {"SetPrevObject", l_SetPrevObject},
        {nullptr, nullptr},
    };
    // Adds the functions to the table on top of the Lua stack, which the caller must have pushed.
    // The null pair ends the list.
    luaL_setfuncs(L, s_aFuncs, 0);
}

} // namespace EDIT
