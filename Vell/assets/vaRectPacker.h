// Guillotine rectangle packer: places rectangles into an area (the UI renderer's atlas). Each
// placement splits a free node into the placed rectangle and up to two free pieces; nodes live
// in one array and name their children by index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Tamb/math/mathPoint.h"

namespace Vell {

struct RectPackerNode
{
    int32_t x, y, w, h; // a split node: the rectangle placed in it
    int32_t kind;       // 0 leaf, 1 split with one child, 2 split with two children
    int64_t value;      // -1 free, else the caller's value of the rectangle placed there
    int64_t first, second;
};

class RectPacker
{
public:
    RectPacker() = default;
    // Takes the other's area and resets.
    RectPacker(const RectPacker& other);
    RectPacker& operator=(const RectPacker& other);

    // The area to fill; call Reset to start over with it.
    void SetArea(const Tamb::Box& area) { m_Area = area; }
    const Tamb::Box& GetArea() const { return m_Area; }

    // One free root one pixel narrower and lower than the area.
    void Reset();
    // The node of the placed rectangle, or -1 when it does not fit (or has a negative side).
    int64_t Insert(int32_t w, int32_t h, int64_t nValue);
    // Whether all sizes (x = width, y = height) fit, placed in order; changes nothing.
    bool FitsAll(const Tamb::Point* pSizes, size_t nCount) const;
    bool CanFitAll(const Tamb::Point* pSizes, size_t nCount) const { return FitsAll(pSizes, nCount); }
    Tamb::Box GetNodeRect(int64_t nNode) const;
    void Free();

    const std::vector<RectPackerNode>& GetNodes() const { return m_Nodes; }
    int32_t GetCapacity() const { return m_nCapacity; }
    int32_t GetUsed() const { return m_nUsed; }

    // A free node under nNode that holds w x h, or -1; SplitNode places w x h at its corner.
    int64_t FindNode(int32_t w, int32_t h, int64_t nNode) const;
    void SplitNode(int64_t nNode, int32_t w, int32_t h);

private:

    Tamb::Box m_Area;
    std::vector<RectPackerNode> m_Nodes;
    int32_t m_nCapacity = 0;
    int32_t m_nUsed = 0;
};

} // namespace Vell
