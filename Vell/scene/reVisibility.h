// The visibility cell tree: a quadtree over the map's height grid in cells of 64 x 64 samples
// (a sample per metre), each node holding the height range below it. Walking it against a
// view's frustum lists the cells the view sees, their neighbours and optional boxes around
// the map; the scene collection turns that list into object queries.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "Tamb/math/mathFloat.h"
#include "Vell/scene/reFrustum.h"

namespace Tamb {
struct Box;
}

namespace Vell {

// Heights in 1/100 metre, row after row.
struct HeightGrid
{
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    int32_t nStride = 0;
    const uint16_t* pHeights = nullptr;
};

enum : uint8_t
{
    vcfVisible = 1,
    vcfDetail = 2,
    vcfBox = 4,
    vcfListed = 8,
};

inline constexpr uint32_t uUntestedMask = 0xFFFFFFF;

struct VisCell
{
    int32_t x = 0, y = 0;
    float fLowest = 0.0f, fHighest = 0.0f;
    float fDistance2 = 0.0f;
    uint32_t uFrustumMask = uUntestedMask;
    int32_t nSize = 1;
    uint8_t uFlags = 0;
    int32_t aBox[6] = {}; // box entries: min x, y, z, max x, y, z in world units
};

// What one build of a view's cell list needs.
struct VisViewInput
{
    const Frustum* pFrustum = nullptr;
    Vec3 vCamera{};          // metres
    float fDetailDistance2 = 0.0f;
};

class VisibilityTree
{
public:
    struct Node
    {
        float fLowest;
        float fHighest;
        uint8_t bLeaf;
    };

    bool Create(const HeightGrid& grid);
    void Destroy();
    // Widens the height ranges under a box of world units. The render thread calls it beside
    // the next frame's view builds: the two take the tree's lock.
    void UpdateHeights(const Tamb::Box& box);
    // Replaces out with the cells the view sees.
    void BuildVisibleCells(const VisViewInput& view, std::vector<VisCell>& out);

    int32_t GetSize() const { return m_nSize; }
    int32_t GetCellsPerSide() const { return m_nCellsPerSide; }
    int32_t GetLevelCount() const { return m_nLevels; }
    const std::vector<Node>& GetNodes() const { return m_aNodes; }

private:
    void FillNode(int32_t nIndex, int32_t nLevel, int32_t x, int32_t y, int32_t nSamples);
    void ScanHeights(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t& nMin, int32_t& nMax) const;
    void Walk(int32_t nIndex, int32_t x, int32_t y, int32_t nSamples, uint32_t uParentMask);
    void AddCell(int32_t c, int32_t r, const Node& node, uint32_t uMask);
    float CellDistance2(int32_t c, int32_t r) const;
    bool WidenNode(int32_t nIndex, int32_t nLevel, int32_t x, int32_t y, int32_t nSamples, int32_t bx0, int32_t by0,
                   int32_t bx1, int32_t by1);

    HeightGrid m_Grid;
    std::vector<Node> m_aNodes;
    int32_t m_nLevels = 0;
    int32_t m_nCellsPerSide = 0;
    int32_t m_nCellsX = 0, m_nCellsY = 0;
    std::vector<int32_t> m_aCellMap;
    int32_t m_nSize = 0;
    std::mutex m_Lock; // the node ranges between UpdateHeights and the view builds
    // During a build.
    const VisViewInput* m_pView = nullptr;
    std::vector<VisCell>* m_pOut = nullptr;
    int32_t m_nCameraX = 0, m_nCameraY = 0;
};

} // namespace Vell
