// The rotate gizmo: three rings about the selection's axes, a view ring facing the camera and
// free rotation inside the rings. Turns are snapped to a step angle, may be held to a number of
// world headings, and with two or more objects the positions orbit the selection's centre
// unless CTRL is held. Every step turns from the state recorded at the press, so rounding does
// not build up. Game thread, game lock; the parts have a lock of their own against the drawing.
#pragma once

#include <cstdint>
#include <vector>

#include "Tamb/math/mathRotation.h"
#include "edGizmo.h"
#include "edGizmoGeometry.h"

struct lua_State;

namespace Kesh {
class Terrain;
}

namespace EDIT {

class GizmoRotateBrush final : public IGizmoBrush
{
public:
    enum Part : int32_t
    {
        rpX, rpY, rpZ, rpFree, rpView, rpCount
    };

    void Activate(Kesh::Terrain* pTerrain) override;
    void Deactivate() override {}
    bool OnHover(const Tamb::Point& pos) override;
    void OnBeginDraw(const Tamb::Point& pos) override;
    void OnDraw(const Tamb::Point& pos) override;
    void OnEndDraw(const Tamb::Point& pos, IEditOp*& pOp) override;
    void DrawCursor(const Tamb::Point& pos, int32_t nInner, int32_t nOuter, int32_t nExtra) override;
    void DrawGizmo(const Vec3& centre) override;
    bool IsDragging() override;

    // The parts at the current scale, with world (false) or the first object's axes.
    void Rebuild(bool bLocal);
    // Flags the part the ray meets and records the start state when it meets the outer sphere.
    bool Pick(const Vec3& centre, const Vec3& eye, const Vec3& dir);
    // The CTRL release: the orbit starts again from where the objects are now.
    void RestartOrbit();
    void RecordStartOrientations();
    void RecordStartState();
    // Turns the selection by x radians more about the axis (gizmo units). bScript: a total
    // within the snap tolerance of a step multiple lands on that multiple.
    void RotateSelection(const Vec3& axis, float x, bool bScript = false);
    // The headings' snap: a into [0, 2 pi] on the nearest of "const.WorldDirections".
    static float SnapToWorldDirection(float a);
    void ToggleWorldDirections();
    void ToggleLocal();
    // The script turn by degrees about a world axis; pushes one undoable operation.
    void RotateObjectsBy(const Tamb::Point& axis, double fDegrees);

    Kesh::Terrain* m_pTerrain = nullptr;
    Tamb::Point m_centre{0, 0, 0};
    bool m_bLocal = true;
    bool m_bWorldDirections = false;
    int32_t m_nChecksum = 0;
    Vec3 m_axis[3]{};
    Vec3 m_axisStart[3]{};

    // One entry per live selected object, in order; and the copies the release's undo uses.
    std::vector<Kesh::Handle> m_aStartObjects;
    std::vector<Tamb::Point> m_aStartPos, m_aStartAxes;
    std::vector<int32_t> m_aStartAngles;
    // The start orientations ready for composing with each drag step's turn.
    std::vector<PreparedRotation> m_aStartRotations;
    // A drag step's orientations of them, kept to spare the allocation per step.
    std::vector<Tamb::Point> m_aTurnedAxes;
    std::vector<int32_t> m_aTurnedAngles;
    // And the start offsets from the centre, orbited.
    std::vector<Tamb::Point> m_aOrbited;
    std::vector<Kesh::Handle> m_aUndoObjects;
    std::vector<Tamb::Point> m_aUndoPos, m_aUndoAxes;
    std::vector<int32_t> m_aUndoAngles;

    GizmoPoints m_lines[3];
    GizmoStrips m_rings[3];
    GizmoStrips m_sphere;
    GizmoStrips m_viewRing;
    GizmoPoints m_tangentShaft, m_tangentHead;
    GizmoBoundSphere m_inner{}, m_outer{};

    Vec3 m_hit{0, 0, 0};
    Vec3 m_tangent{0, 0, 0};
    Vec3 m_grab{0, 0, 0};
    Vec3 m_prevPoint{0, 0, 0};
    Vec3 m_prevProj{0, 0, 0};
    float m_fPrevX = 0.0f, m_fPrevY = 0.0f;
    bool m_abFlags[rpCount]{};

    float m_fApplied = 0.0f;
    float m_fRaw = 0.0f;
    float m_fAppliedPos = 0.0f;
    bool m_bOrbitPrepared = false;

private:
    bool PickRing(const Vec3& centre, const Vec3& eye, const Vec3& dir, const GizmoStrips& ring, Vec3& hit) const;
    void BeginTangentDrag(const Vec3& eye, const Vec3& dir, const Vec3& centre, const Vec3& axis);
    void PrepareOrbit();
    void DragRing();
    void DragFree();
    void DrawTangent();
};

// Where the gizmo reads the camera and the cursor (normalised, -1 at the left and top edges).
// Tests install their own; null restores the current view and the mouse.
using GizmoViewSource = bool (*)(GizmoView& view);
using GizmoCursorSource = void (*)(float& x, float& y);
void SetRotateGizmoSources(GizmoViewSource pfnView, GizmoCursorSource pfnCursor);

// The rotate gizmo's functions of the table `editor` (on the table at the stack top).
void RegisterRotateGizmoLuaFunctions(lua_State* L);

} // namespace EDIT
