// The editor's object selection: a list of handles mirrored by gofEditorSelection on the
// objects, with the selection brush's filter, lock and stick-on-move mode, and the script
// functions that read and change it. Game thread, game lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Kesh/objects/objList.h"
#include "Tamb/base/tbStrID.h"
#include "edBrush.h"

struct lua_State;

namespace Kesh {
struct GameObject;
}

namespace EDIT {

class SelectObjectsBrush final : public IEditBrush
{
public:
    SelectObjectsBrush();
    void Activate(Kesh::Terrain* pTerrain) override;
    void Deactivate() override;
    // The mouse gestures of this brush are not here yet: a stroke selects nothing.
    void OnBeginDraw(const Tamb::Point&) override {}
    void OnDraw(const Tamb::Point&) override {}
    void OnEndDraw(const Tamb::Point&, IEditOp*&) override {}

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

    std::vector<StrID> m_aFilterClasses;
    bool m_bInvertFilter = false;
    Kesh::ObjList* m_pSelection = nullptr;
    Kesh::ObjList* m_pDragging = nullptr;
    bool m_bSelectionLocked = false;
    bool m_bStickOnMove = false;
    // The mouse protocol's state (3 to 6: dragging) and its copy-drag flag.
    int32_t m_nState = 0;
    bool m_bCopyDrag = false;
};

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
