// The path brush: along the mouse path it levels the ground across the path's direction, each
// height sample near the path pulled to the height of the centre line beside it (fully within
// the inner radius, fading linearly to the outer one). One stroke is one height operation.
#pragma once

#include <vector>

#include "Kesh/terrain/geTerrain.h"
#include "edBrush.h"

namespace EDIT {

class MakePathBrush final : public IEditBrush
{
public:
    void Activate(Kesh::Terrain* pTerrain) override;
    void Deactivate() override;
    void OnBeginDraw(const Tamb::Point& pos) override;
    void OnDraw(const Tamb::Point& pos) override { Step(pos); }
    void OnEndDraw(const Tamb::Point& pos, IEditOp*& pOp) override;
    void Apply() override;

    Kesh::Terrain* m_pTerrain = nullptr;
    uint16_t* m_pSavedHeights = nullptr;
    Kesh::HeightXorGrid* m_pSavedHeightDiff = nullptr;
    float* m_pWeights = nullptr;
    std::vector<float> m_distances;
    std::vector<int32_t> m_targets;
    Tamb::Point m_ptOlder, m_ptLast;
    Tamb::Box m_boxStroke;
    int32_t m_nInnerRadius = 0;
    int32_t m_nOuterRadius = 0;

private:
    void Step(const Tamb::Point& pos);
    void Rasterise(const Tamb::Point& a, const Tamb::Point& b);
};

} // namespace EDIT
