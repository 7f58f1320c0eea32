// The height brushes: change height raises or lowers the ground under a stroke by a signed
// step, set height pulls it toward one target height; both edit the height map live from a
// snapshot taken at the press and hand back one height operation at the release. The combine
// brush drives two other brushes with one stroke.
#pragma once

#include "Kesh/terrain/geTerrain.h"
#include "edBrush.h"

struct lua_State;

namespace EDIT {

class Editor;

// At a stroke's first brush: the heights (and their xor grid) as the press found them, the
// weights and the pass mask cleared. Later brushes of the same stroke (a combine brush's parts)
// keep that snapshot, so each operation puts back what the stroke found.
void TakeStrokeSnapshot(Editor& e, const Kesh::Terrain& t, uint16_t* pSnapshot, Kesh::HeightXorGrid* pXorSnapshot,
                        float* pWeights, float* pPassMask);

class HeightBrushBase : public IEditBrush
{
public:
    void Activate(Kesh::Terrain* pTerrain) override;
    void Deactivate() override;
    void OnBeginDraw(const Tamb::Point& pos) override;
    void OnDraw(const Tamb::Point& pos) override;
    void OnEndDraw(const Tamb::Point& pos, IEditOp*& pOp) override;

    Kesh::Terrain* m_pTerrain = nullptr;
    uint16_t* m_pSnapshot = nullptr;
    Kesh::HeightXorGrid* m_pXorSnapshot = nullptr;
    float* m_pWeights = nullptr;
    float* m_pPassMask = nullptr;
    Tamb::Point m_ptPrev, m_ptLast;
    Tamb::Box m_changed;
    int32_t m_nInner = 0, m_nOuter = 0;
    int32_t m_nStrength = 0;

protected:
    // Height of a sample from its snapshot height and weight; false leaves the sample alone.
    virtual bool NewHeight(float fSnapshot, float fWeight, float& fOut) = 0;
    virtual bool IsSetHeight() const = 0;
    void WriteHeights();
    void ClearForcedPassability(const Tamb::Box& box);
};

class ChangeHeightBrush final : public HeightBrushBase
{
public:
    void Activate(Kesh::Terrain* pTerrain) override;
    void OnBeginDraw(const Tamb::Point& pos) override;
    void Apply() override;

    int32_t m_nHeightChange = 0;

protected:
    bool NewHeight(float fSnapshot, float fWeight, float& fOut) override;
    bool IsSetHeight() const override { return false; }
};

class SetHeightBrush final : public HeightBrushBase
{
public:
    void Activate(Kesh::Terrain* pTerrain) override;
    void OnBeginDraw(const Tamb::Point& pos) override;
    void Apply() override;

    uint16_t m_uTarget = 0xFFFF;

protected:
    bool NewHeight(float fSnapshot, float fWeight, float& fOut) override;
    bool IsSetHeight() const override { return true; }
};

class CombineBrush final : public IEditBrush
{
public:
    void Activate(Kesh::Terrain*) override {}
    void Deactivate() override {}
    void OnBeginDraw(const Tamb::Point& pos) override;
    void OnDraw(const Tamb::Point& pos) override;
    void OnEndDraw(const Tamb::Point& pos, IEditOp*& pOp) override;

    Tamb::RefPtr<IEditBrush> m_first, m_second;
};

// editor.SetCombineBrush(part, brush type), on the table at the stack top.
void RegisterCombineLua(lua_State* L);

} // namespace EDIT
