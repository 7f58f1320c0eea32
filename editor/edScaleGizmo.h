// The scale gizmo: a triangular pyramid at the selection's centre. Pressing a face and dragging
// the mouse up grows the selection, down shrinks it, by a factor of the vertical movement over
// the room left to the window's edge; with ALT at the press the positions are scaled about the
// centre too. Scripts scale by a percent. Game thread, game lock.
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

// The pyramid's corners for the side S: three round the base in the XY plane (the first on +y,
// the others turned by +120 and -120 degrees about +z), the apex last.
void BuildPyramidPoints(float S, Vec3 (&corners)[4]);

class GizmoScaleBrush final : public IGizmoBrush
{
public:
    void Activate(Kesh::Terrain* pTerrain) override;
    void Deactivate() override;
    void OnBeginDraw(const Tamb::Point& pos) override;
    void OnDraw(const Tamb::Point& pos) override;
    void OnEndDraw(const Tamb::Point& pos, IEditOp*& pOp) override;
    void DrawCursor(const Tamb::Point& pos, int32_t nInner, int32_t nOuter, int32_t nExtra) override;
    void DrawGizmo(const Vec3& centre) override;
    bool IsDragging() override { return m_bDragging; }

    // Corners and edges at the current scale.
    void RebuildPyramid();
    // The nearest face the ray meets (offset by the centre); false on a miss.
    bool PickFace(const Vec3& eye, const Vec3& dir);
    // Scales and stored positions of the live selected objects, in order.
    void RecordStartState();
    // The factor of the drag for the cursor's normalised height.
    float FactorAt(float fY) const;
    // Every live selected object from its start by the factor (positions too under ALT).
    void ApplyDragFactor(float fFactor);
    // A script's factor on the start scales, within 0 ... 255; a result equal to the start moves
    // one step away from it. Positions are left alone.
    void ApplyScriptScale(double f);
    void ScaleByPercent(double fPercent);
    // What "OnGizmoScaleFactor" hears: the one selected object's scale, else the factor + 1.
    float GetReportedScale();

    std::vector<int32_t> m_aStartScales;
    std::vector<Tamb::Point> m_aStartPositions;
    std::vector<Kesh::Handle> m_aStartObjects;
    Kesh::Terrain* m_pTerrain = nullptr;
    Vec3 m_corners[4]{};
    GizmoPoints m_edges[6];
    Tamb::Point m_centre{0, 0, 0};
    Tamb::Point m_dragCentre{0, 0, 0};
    bool m_bDragging = false;
    Vec3 m_face[3]{};
    Vec3 m_hit{0, 0, 0};
    float m_fFactor = 1.0f;
    float m_fStartHeight = 0.0f;
    float m_fRange = 1.0f;
    bool m_bPositionsToo = false;

private:
    void DrawEdges(const Vec3& centre);
    void DrawPickedFace(const Vec3& centre);
    GizmoPoints m_scratch;
};

// The scale gizmo's function of the table `editor` (on the table at the stack top).
void RegisterScaleGizmoLuaFunctions(lua_State* L);

} // namespace EDIT
