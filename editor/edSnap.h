// Keeping objects on a grid: classes marked snappable declare a position and an angle step
// (or the editor state overrides them), and the group functions move a whole list so that its
// leader lands on the grid. Script functions SnapObjects, Align and MirrorSel. Game thread,
// game lock (taken again around the class reads, which run script code).
#pragma once

#include <cstdint>

#include "Kesh/objects/objList.h"
#include "Tamb/math/mathPoint.h"

struct lua_State;

namespace Kesh {
struct GameObject;
}

namespace EDIT {

// Rounding to the nearest multiple of b, halves away from zero.
int64_t RoundToStep(int64_t a, int64_t b);
int32_t SnapAngle(Kesh::GameObject* pObject, int32_t nAngle, const int32_t* pStep = nullptr);
Tamb::Point SnapPos(Kesh::GameObject* pObject, const Tamb::Point& pos, int32_t nAngle, bool bVertical,
                    const int32_t* pStep = nullptr);
int32_t GetSnapPosStep(Kesh::ObjList& list);
int32_t GetSnapAngleStep(Kesh::ObjList& list);
// The list's snap leader and its index; -1 and null without a live object.
int32_t FindSnapReference(Kesh::ObjList& list, Kesh::GameObject*& pOut, bool bVertical, const int32_t* pStep = nullptr);
void SnapList(Kesh::ObjList& list, Kesh::GameObject* pReference, bool bVertical, const int32_t* pStep = nullptr);
bool IsSnappingEnabled();

void RegisterSnapLuaFunctions(lua_State* L);

} // namespace EDIT
