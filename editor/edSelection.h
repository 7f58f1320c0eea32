// The editor's object selection: a list of handles mirrored by gofEditorSelection on the
// objects, with the selection brush's filter, lock and stick-on-move mode, and the script
// functions that read and change it. Game thread, game lock.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "Kesh/objects/objList.h"
#include "Kesh/objects/objMap.h"
#include "Tamb/base/tbStrID.h"
#include "edBrush.h"

struct lua_State;

namespace Kesh {
struct GameObject;
}

namespace EDIT {

// The brush that selects objects with the mouse and moves them by dragging: a click picks
// the object under the cursor, a drag from empty ground draws a rectangle turned with the
// camera, a drag on a selected object moves the selection across a plane at its height.
// It is its own map enumerator for the rectangle's passes.
class SelectObjectsBrush final : public IEditBrush, public Kesh::IMapEnum
{
public:
    SelectObjectsBrush();
    ~SelectObjectsBrush() override;
    void Activate(Kesh::Terrain* pTerrain) override;
    void Deactivate() override;
    void OnBeginDraw(const Tamb::Point& pos) override;
    void OnDraw(const Tamb::Point& pos) override;
    void OnEndDraw(const Tamb::Point& pos, IEditOp*& pOp) override;
    void DrawCursor(const Tamb::Point& pos, int32_t nInner, int32_t nOuter, int32_t nExtra) override;
    // The rectangle pass's visit; the enumeration always goes on.
    Kesh::EEnumerationStatus Object(Kesh::GameObject* pObject) override;

    void ClearSelection();
    void ChangeSelectionWithUndoRedo(Kesh::ObjList& list);
    void ClearSelectionWithUndoRedo();
    void DeleteSelectionWithUndoRedo();
    void DeleteSelectionWithUndoRedoExceptCollections();
    bool ToggleSelectionLock()
    {
        m_bSelectionLocked = !m_bSelectionLocked;
        return m_bSelectionLocked;
    }
    void SetInvertFilter(bool b) { m_bInvertFilter = b; }
    bool IsFilterInverted() const { return m_bInvertFilter; }
    const std::vector<StrID>& GetFilter() const { return m_aFilterClasses; }
    void SetFilter(const char* szText);
    bool AcceptedByFilter(const StrID& idClass) const;
    Kesh::ObjList* GetDraggingList() { return m_pDragging; }

    // The object under the cursor, nearest first from nStart (wrapping once), that the filter
    // takes; its index among the candidates. Null and 0 when none.
    Kesh::GameObject* PickObject(int32_t nStart, const std::vector<StrID>& filter, bool bInvert, int32_t& nIndex);
    bool IsSelectionChanged() const;

    // The rectangle: the quad from the press to the cursor, its passes.
    void UpdateRectangle(const Tamb::Point& cursor);
    void UpdateQuad(const Tamb::Point& first, const Tamb::Point& second);
    void EnumRectangle();

    // The dragging list and the drag-move.
    void AddToDragging(Kesh::GameObject* pObject);
    void AddListToDragging(Kesh::ObjList& list);
    void EndDragging();
    void SelectDragged();
    void SetDragPlane(Kesh::GameObject* pPicked);
    Tamb::Point ProjectToDragPlane(const Tamb::Point& point) const;
    void DragMove(const Tamb::Point& cursor);
    // The start values of the dragged objects, in list order, for the gestures' undo.
    void CaptureScales();
    void CaptureBearings(const Tamb::Point& cursor);
    void CaptureOrientations();
    void CapturePositions();
    void CaptureCenter();
    // The turn, face-the-cursor and scale steps over the dragging list, from the start values.
    void RotateGroup(const Tamb::Point& cursor);
    void RotateToCursor(const Tamb::Point& cursor);
    void ScaleByCursor();
    // Copies of the list's live objects into the dragging list; scripts hear of them.
    void CloneList(Kesh::ObjList& list);
    Kesh::GameObject* CloneObject(Kesh::GameObject* pObject);

    int32_t m_nState = 0;
    Tamb::Point m_ptPress{0, 0};
    Tamb::Point m_ptDragStart{0, 0};
    int32_t m_nPressTime = 0;
    bool m_bAdditive = false;
    Tamb::Box m_boxQuad;
    Tamb::Point m_aQuad[4];
    std::vector<StrID> m_aFilterClasses;
    bool m_bInvertFilter = false;
    float m_fPressY = 0.0f;
    Kesh::ObjList* m_pSelection = nullptr;
    Kesh::ObjList* m_pStartSelection = nullptr;
    Kesh::ObjList* m_pDragging = nullptr;
    std::set<Kesh::GameObject*> m_setDragged;
    Kesh::ObjList m_passList;
    bool m_bMoved = false;
    bool m_bCopyDrag = false;
    int32_t m_nPickCycle = 0;
    Tamb::Point m_ptCenter{-1, -1};
    int32_t m_nStartBearing = 0;
    std::vector<int32_t> m_aStartBearings;
    std::vector<Tamb::Point> m_aStartPositions;
    // The objects m_aStartPositions belongs to, in the same order.
    std::vector<Kesh::Handle> m_aStartObjects;
    // Their stored positions, which undo puts back (a height left to the terrain stays invalid).
    std::vector<Tamb::Point> m_aUndoPositions;
    std::vector<Tamb::Point> m_aStartAxes;
    std::vector<int32_t> m_aStartAngles;
    std::vector<int32_t> m_aStartScales;
    int32_t m_nDragPlaneZ = Tamb::nInvalidZ;
    IEditOp* m_pPendingOp = nullptr;
    bool m_bSelectionLocked = false;
    bool m_bStickOnMove = false;
    // Offsets of the dragging list's members from m_ptDragStart, in step with the list.
    std::vector<Tamb::Point> m_aDragOffsets;

private:
    // The rotation, scale and copy gestures: the press that starts one, its steps and the
    // operation of its release.
    void BeginTurnOrScale(int32_t nState, const Tamb::Point& pos);
    void BeginCopyDrag(const Tamb::Point& pos);
    void TurnOrScaleStep(const Tamb::Point& pos);
    void EndTurnOrScale(const Tamb::Point& pos, IEditOp*& pOp);
    void ReleaseRectangle(const Tamb::Point& pos, IEditOp*& pOp);
    void ReleaseDrag(IEditOp*& pOp);
    // Stick-on-move: the dragged objects onto the nearest surface under the cursor.
    void StickToSurfaces();
    bool InSelection(Kesh::GameObject* pObject) const;
    void RemoveFromSelection(Kesh::GameObject* pObject);
};

// The selection root of an object: up the attachment parents to one marked as a root.
Kesh::GameObject* GetSelectionRoot(Kesh::GameObject* pObject);
// The active view's heading in arc-minutes (0: looking along +x); 0 without a camera.
int32_t GetCameraYaw();

// What the cursor ray meets: objects (with repeats) and their squared distances. The default
// asks the current view's picking service; tests install their own (null: the default).
using ObjectPickSource = void (*)(std::vector<Kesh::GameObject*>& objects, std::vector<int64_t>& distances);
void SetObjectPickSource(ObjectPickSource pfn);

// Adds the object, or the collection it selects, to the selection: how many were added.
int32_t SelectObject(Kesh::GameObject* pObject, bool bUpdateInterface);
// Removes the list's objects from the world, sparing the classes of
// "editor.sBrushesIgnoreClasses", and tells the scripts; the list is emptied. The removed
// objects in the order they go.
std::vector<Kesh::GameObject*> DeleteObjectsWithCallback(Kesh::ObjList& list);
// The objects DeleteObjectsWithCallback would remove, without removing them.
std::vector<Kesh::GameObject*> ObjectsToDelete(Kesh::ObjList& list);

// The editor's lists (null without an editor) and its selection brush (null until made).
Kesh::ObjList* GetSelectionList();
Kesh::ObjList* GetDraggingList();
SelectObjectsBrush* GetSelectionBrush();
// ClearSelection through the selection brush; without one nothing changes.
void ClearEditorSelection();
inline void ClearSelection() { ClearEditorSelection(); }
inline Kesh::ObjList* GetSelection() { return GetSelectionList(); }
// The objects the last placement stroke placed or kept (null without an editor).
Kesh::ObjList* GetLastPlaced();
void CallSelChangedHook();
void CallStartDraggingHook();

// The selection functions of the table `editor` (on the table at the stack top).
void RegisterSelectionLuaFunctions(lua_State* L);

} // namespace EDIT
