// The terrain type brush paints one type on flat ground and another on steep ground where the
// brush pattern is bright enough, optionally only over the type under the press; the
// passability brush marks cells forced passable, forced impassable or neither. Each stroke
// hands back one undoable operation.
#pragma once

#include <memory>
#include <vector>

#include "Kesh/terrain/geTerrain.h"
#include "edBrush.h"

struct lua_State;

namespace EDIT {

class TerrainTypeBrush final : public IEditBrush
{
public:
    TerrainTypeBrush();
    void Activate(Kesh::Terrain* pTerrain) override;
    void Deactivate() override;
    void OnBeginDraw(const Tamb::Point& pos) override;
    void OnDraw(const Tamb::Point& pos) override;
    void OnEndDraw(const Tamb::Point& pos, IEditOp*& pOp) override;
    void Apply() override;

    Kesh::Terrain* m_pTerrain = nullptr;
    std::vector<uint8_t> m_typeSnapshot;
    std::unique_ptr<Kesh::TypeXorGrid> m_pTypeXorSnapshot;
    std::vector<float> m_weights;
    Tamb::Point m_ptPrev, m_ptSecond, m_ptStart;
    Tamb::Box m_changed;
    float m_fVerticalThreshold = 0.0f;
    int32_t m_nHorizontalType = 0, m_nVerticalType = 0;
    int32_t m_nStartType = 0;
    int32_t m_nRadius = 0;
    int32_t m_nLastTypeIndex = -1;
    std::vector<int32_t> m_vTypeIndices;
};

class PassabilityBrush final : public IEditBrush
{
public:
    void Activate(Kesh::Terrain* pTerrain) override;
    void Deactivate() override;
    void OnBeginDraw(const Tamb::Point& pos) override;
    void OnDraw(const Tamb::Point& pos) override;
    void OnEndDraw(const Tamb::Point& pos, IEditOp*& pOp) override;

    Kesh::Terrain* m_pTerrain = nullptr;
    std::unique_ptr<Kesh::FlagGrid> m_pImpassableSnapshot, m_pPassableSnapshot;
    Tamb::Box m_changed;
    // 1 forced passable, 2 forced impassable, 3 neither; other values paint nothing.
    int32_t m_nWorkMode = 2;

private:
    void Step(const Tamb::Point& pos);
};

// editor.GetNextTerrainType, GetPrevTerrainType, PassBrushSetWorkMode and PassBrushGetWorkMode,
// on the table at the stack top.
void RegisterTypeBrushLua(lua_State* L);

} // namespace EDIT
