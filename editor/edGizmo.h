// What the gizmo brushes share: the selection pruned by their class filter, the frame's centre
// and on-screen scale, the realm refresh held back through a drag, the snap at the end of a drag
// and the script calls around it. Game thread, game lock (DrawCursor: main thread, same lock).
#pragma once

#include <cstdint>
#include <vector>

#include "Kesh/objects/objList.h"
#include "Tamb/base/tbStrID.h"
#include "Tamb/math/mathFloat.h"
#include "Tamb/math/mathPoint.h"
#include "edBrush.h"

namespace EDIT {

class IGizmoBrush : public IEditBrush
{
public:
    IGizmoBrush();
    ~IGizmoBrush() override;

    virtual void DrawGizmo(const Vec3& centre) = 0;
    virtual bool IsDragging() = 0;

    // Drops from the editor selection what the class filter refuses (clearing its selection
    // flag) and the stale handles; the selection (null without an editor).
    Kesh::ObjList* FilterSelection();
    // Held from a press that picks a part to its release; the refresh runs once at the end.
    void BeginDeferInvalidate();
    void EndDeferInvalidate();
    // A class-name list; an empty one accepts every object.
    void SetFilter(const char* szText);
    std::vector<StrID> GetFilter() const { return m_aFilter; }
    void SetFilterInverted(bool b) { m_bFilterInverted = b; }
    bool IsFilterInverted() const { return m_bFilterInverted; }
    // The scale at which the gizmo keeps its screen size, from the current view's eye to the
    // centre; unchanged without a view.
    void UpdateScale(const Tamb::Point& centre);

    Kesh::ObjList* m_pSelection = nullptr;
    bool m_bDeferred = false;
    float m_fScale = 1.0f;
    std::vector<StrID> m_aFilter;
    bool m_bFilterInverted = false;
};

// The realm's deferral for one edit: the refresh runs when the scope ends, unless a deferral
// was already held.
class ScopedGizmoDefer
{
public:
    ScopedGizmoDefer();
    ~ScopedGizmoDefer();
    ScopedGizmoDefer(const ScopedGizmoDefer&) = delete;
    ScopedGizmoDefer& operator=(const ScopedGizmoDefer&) = delete;

private:
    uint8_t m_bPrevious = 0;
    bool m_bHeld = false;
};

// Point sums and differences whose height is invalid when either height is.
Tamb::Point GizmoAdd(const Tamb::Point& a, const Tamb::Point& b);
Tamb::Point GizmoSub(const Tamb::Point& a, const Tamb::Point& b);
// A gizmo vector as world integers, per coordinate.
Tamb::Point GizmoVectorToWorld(const Vec3& v);
// Where a gizmo edit starts an object from: its stored position under "EditorKeepInvalidZ",
// else where it is seen now.
Tamb::Point GizmoObjectPos(Kesh::GameObject* pObject);

// The scale limits of a drag: "const.MaxScale" above, 10000 over it below. Scripts can set the
// largest scale to 0 or less: false then (logged once), and drags leave scales as they are.
bool GizmoScaleLimits(int32_t& nMin, int32_t& nMax);
// A truncated scale within the limits: the largest above it, else at least the smallest (also
// for not-a-number).
int32_t ClampGizmoScale(double n, int32_t nMin, int32_t nMax);

// "EditorCallbackMove" for the moved objects with cfEditorCallback, their positions before and
// after. Nothing is sent for an empty list.
void SendMoveCallback(const std::vector<Kesh::GameObject*>& objects, const std::vector<Tamb::Point>& before,
                      const std::vector<Tamb::Point>& after);
// "EditorCallbackRotate" for the turned objects with cfEditorCallback: angles before in whole
// degrees, after in arc-minutes. Nothing is sent for an empty list.
void SendRotateCallback(const std::vector<Kesh::GameObject*>& objects, const std::vector<Tamb::Point>& axesBefore,
                        const std::vector<int64_t>& anglesBefore, const std::vector<Tamb::Point>& axesAfter,
                        const std::vector<int64_t>& anglesAfter);
// After a copy: Collection.Duplicate with every copy when bDuplicate, then "EditorCallbackClone"
// with the copies that have cfEditorCallback and their originals.
void SendCloneCallbacks(const std::vector<Kesh::GameObject*>& copies, bool bDuplicate,
                        const std::vector<Kesh::GameObject*>& cbCopies,
                        const std::vector<Kesh::GameObject*>& cbOriginals);

// After a drag: the selection's snap leader onto its grid, every live object by the same step.
void SnapAfterDrag(Kesh::ObjList& selection, bool bVertical);

// editor.GizmoMissed(point), editor.OnGizmoOperationInit(centre), editor.OnGizmoOperationDone();
// script errors stay with the scripts.
void CallGizmoMissed(const Tamb::Point& pos);
void CallOnGizmoOperationInit(const Tamb::Point& centre);
void CallOnGizmoOperationDone();

// The ray the gizmos pick with, in gizmo units. The default is the mouse through the current
// view; tests install their own (null: the default).
using GizmoRaySource = bool (*)(Vec3& eye, Vec3& dir);
void SetGizmoRaySource(GizmoRaySource pfn);
bool GetGizmoRay(Vec3& eye, Vec3& dir);

// The gizmo brushes the editor has made (none before its brushes exist).
std::vector<IGizmoBrush*> GetGizmoBrushes();

} // namespace EDIT
