// Two height brushes that do not follow the stroke's path: the ramp lays a straight, flat-topped
// ramp from the press to the cursor, rebuilt live; the vertex push raises or lowers the sample
// nearest the press with the vertical mouse motion (relative mouse mode) or by a scripted amount.
#pragma once

#include <vector>

#include "Kesh/terrain/geTerrain.h"
#include "edBrush.h"

struct lua_State;

namespace EDIT {

class TerrainRampBrush final : public IEditBrush
{
public:
    void Activate(Kesh::Terrain* pTerrain) override;
    void Deactivate() override;
    void OnBeginDraw(const Tamb::Point& pos) override;
    void OnDraw(const Tamb::Point& pos) override;
    void OnEndDraw(const Tamb::Point& pos, IEditOp*& pOp) override;
    void DrawCursor(const Tamb::Point& pos, int32_t nInner, int32_t nOuter, int32_t nExtra) override;

    // The cursor's colour at p: red where the ramp from the start would be steeper than
    // "vell.EditorRampThreshold" / 4096, else all bits set.
    uint32_t CursorColor(const Tamb::Point& p) const;

    Kesh::Terrain* m_pTerrain = nullptr;
    uint16_t* m_pSnapshot = nullptr;
    Kesh::HeightXorGrid* m_pXorSnapshot = nullptr;
    Tamb::Box m_changed;
    // The height is the largest int32 before the first stroke.
    Tamb::Point m_ptStart{0, 0, INT32_MAX};
    Tamb::Point m_ptEnd{0, 0, INT32_MAX};
    bool m_bDrawing = false;
    // A ramp of this stroke stands on the terrain (a press alone builds none).
    bool m_bBuilt = false;
    int32_t m_nHalfWidth = 0;
    Tamb::Point m_aTriangles[2][3];

private:
    Tamb::Point Clamped(const Tamb::Point& p) const;
    void Build(int32_t nMode);
    void TakeBack();
};

class VertexPushBrush final : public IEditBrush
{
public:
    void Activate(Kesh::Terrain* pTerrain) override;
    void Deactivate() override;
    void OnBeginDraw(const Tamb::Point& pos) override;
    void OnDraw(const Tamb::Point& pos) override;
    void OnEndDraw(const Tamb::Point& pos, IEditOp*& pOp) override;
    void DrawCursor(const Tamb::Point& pos, int32_t nInner, int32_t nOuter, int32_t nExtra) override;
    virtual void OnIdle() {}
    virtual bool IsDragging() const { return m_bDragging; }

    // The sample corner nearest p (world units, multiples of 100) with its terrain height.
    // Picking makes it the brush's vertex.
    Tamb::Point PickVertex(const Tamb::Point& p);
    // Snapshots, zero weights, the changed box and the radii and strength of the state.
    void Prepare();
    // Stamps the vertex into the weights and writes snapshot + amount x weight.
    void Push(int32_t nAmount);
    // The height operation of the push so far (one reference).
    IEditOp* MakeOp() const;

    Kesh::Terrain* m_pTerrain = nullptr;
    uint16_t* m_pSnapshot = nullptr;
    Kesh::HeightXorGrid* m_pXorSnapshot = nullptr;
    std::vector<float> m_weights;
    int32_t m_nInner = 0, m_nOuter = 0, m_nStrength = 0;
    Tamb::Point m_ptVertex{0, 0};
    int32_t m_nVertexHeight = 0;
    int32_t m_nAmount = 0;
    Tamb::Box m_changed;
    bool m_bDragging = false;
};

// editor.VertexPushHeight(amount), on the table at the stack top.
void RegisterVertexPushLua(lua_State* L);

} // namespace EDIT
