// The move gizmo: three arrows and three plane squares at the selection's centre; dragging one
// moves the selection along the axis or in the plane, snapped to the grid. SHIFT makes the
// camera follow, CTRL once per drag leaves copies where the objects were. Axes are the world's
// or the first selected object's. Game thread, game lock.
#pragma once

#include <cstdint>
#include <vector>

#include "edGizmo.h"
#include "edGizmoGeometry.h"

struct lua_State;

namespace Kesh {
class Terrain;
}

namespace EDIT {

struct GizmoArrowMesh
{
    GizmoPoints shaft; // strip
    GizmoPoints head;  // fan
    GizmoBoundSphere sphere{};
};

class GizmoMoveBrush final : public IGizmoBrush
{
public:
    enum Part : int32_t
    {
        gpX, gpY, gpZ, gpXY, gpXZ, gpYZ, gpCount
    };

    void Activate(Kesh::Terrain* pTerrain) override;
    void Deactivate() override;
    bool OnHover(const Tamb::Point& pos) override;
    void OnBeginDraw(const Tamb::Point& pos) override;
    void OnDraw(const Tamb::Point& pos) override;
    void OnEndDraw(const Tamb::Point& pos, IEditOp*& pOp) override;
    void DrawCursor(const Tamb::Point& pos, int32_t nInner, int32_t nOuter, int32_t nExtra) override;
    void DrawGizmo(const Vec3& centre) override;
    bool IsDragging() override;

    // The parts at the current scale, with world (false) or local axes.
    void Rebuild(bool bLocal);
    // Flags the part the ray meets (arrows first, widened when bEnlarged); the point on it.
    bool Pick(const Vec3& eye, const Vec3& dir, bool bEnlarged, Vec3& hit);
    // The selection by a world delta, snapped unless snapping is off; the centre follows.
    void MoveSelection(Tamb::Point delta);
    // Start positions of the live selected objects, in order.
    void RecordStartPositions();
    // The script moves: by a delta, and onto the terrain; each pushes one undoable move.
    void MoveObjectsBy(const Tamb::Point& delta);
    void SetObjectsOnTerrain();

    std::vector<Tamb::Point> m_aStart;
    std::vector<Kesh::Handle> m_aStartObjects;
    bool m_bDuplicated = false;
    bool m_bLocal = true;
    Kesh::Terrain* m_pTerrain = nullptr;
    Tamb::Point m_centre{0, 0, 0};
    Vec3 m_grab{0, 0, 0};
    Kesh::ObjList* m_pPrevSelection = nullptr;
    Vec3 m_axis[3]{};
    GizmoArrowMesh m_arrows[3];
    // Z at X, Y at X, Z at Y, X at Y, X at Z, Y at Z.
    GizmoPoints m_lines[6];
    GizmoPoints m_squares[3];
    GizmoBoundSphere m_squareSpheres[3]{};
    Plane m_planes[3]{};
    bool m_abFlags[gpCount]{};
    // The copies a drag made, for the undo of the copy.
    Kesh::ObjList m_clones;

    ~GizmoMoveBrush() override;

private:
    bool DragPoint(const Vec3& eye, const Vec3& dir, Vec3& p) const;
    void Duplicate();
    void FollowCamera(const Tamb::Point& delta);
};

// The move gizmo's functions of the table `editor` (on the table at the stack top).
void RegisterMoveGizmoLuaFunctions(lua_State* L);

} // namespace EDIT
