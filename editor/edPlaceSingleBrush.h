// The single-object placement brush: a cursor object of the chosen class follows the mouse;
// the press fixes it, dragging turns it about the press point and the release places it for
// good as one undoable operation, then the next cursor object of the same class appears.
// SHIFT + wheel and editor.SetNextObject/SetPrevObject step through the classes.
#pragma once

#include <cstdint>
#include <vector>

#include "Kesh/objects/objList.h"
#include "Tamb/base/tbStrID.h"
#include "edBrush.h"

struct lua_State;

namespace Kesh {
struct GameObject;
}

namespace EDIT {

class PlaceSingleObjectBrush final : public IEditBrush
{
public:
    void Activate(Kesh::Terrain* pTerrain) override;
    void Deactivate() override { ClearCursorObjects(); }
    void OnBeginDraw(const Tamb::Point& pos) override;
    void OnDraw(const Tamb::Point& pos) override { RotateCursorObjects(pos); }
    void OnEndDraw(const Tamb::Point& pos, IEditOp*& pOp) override;
    bool OnWheel(int32_t nDelta) override;
    void DrawCursor(const Tamb::Point& pos, int32_t nInner, int32_t nOuter, int32_t nExtra) override;

    // Removes the cursor objects from the world (with their script delete) and empties the list.
    void ClearCursorObjects();
    // A cursor object of the current class at the anchor, unless one exists or the editor is off.
    void CreateCursorObject();
    // The classes of "EditorState.ObjClassList" again, the index reset.
    void ReloadClasses();
    // The class index moved by one, wrapping; false when there is nothing to step.
    bool StepClass(int32_t nDelta);
    void RotateCursorObjects(const Tamb::Point& pos);
    bool HasCursorObjects();

    std::vector<StrID> m_aClasses;
    int32_t m_nClassIndex = 0;
    Kesh::ObjList* m_pCursorObjects = nullptr;
    Tamb::Point m_ptAnchor{0, 0};
    int32_t m_nDragStartAngle = 0;
    std::vector<Tamb::Point> m_aDragPositions;
    std::vector<int32_t> m_aDragAngles;
    bool m_bDragging = false;

private:
    void ParseClasses();
};

// Sets on the object and everything attached below it the walkable, pass-blocking and collision
// flags its own class has by default (all three without a class record).
void RestoreDefaultEnumFlags(Kesh::GameObject* pObject);

PlaceSingleObjectBrush* GetPlaceSingleObjectBrush();
void RegisterPlaceSingleLuaFunctions(lua_State* L);

} // namespace EDIT
