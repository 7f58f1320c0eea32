/*
 * Fills an area by keeping a tree of free and placed rectangles in m_Nodes, with node 0 as the
 * root. Insert asks FindNode for a free leaf, lets SplitNode cut it to size and marks it with the
 * caller's value. Insert refuses an empty tree, so Reset must run first and again after SetArea or
 * Free.
 */
#include "Vell/assets/vaRectPacker.h"

#include <algorithm>

namespace Vell {

RectPacker::RectPacker(const RectPacker& other) : m_Area(other.m_Area)
{
    Reset();
}

RectPacker& RectPacker::operator=(const RectPacker& other)
{
    m_Area = other.m_Area;
    Reset();
    return *this;
}

void RectPacker::Reset()
{
    m_Nodes.clear();
    m_Nodes.reserve(128);
    // An empty or inverted area gives -1 here, which not even a 0 x 0 rectangle fits.
    const int32_t w = std::max(m_Area.max.x - m_Area.min.x, 0) - 1;
    const int32_t h = std::max(m_Area.max.y - m_Area.min.y, 0) - 1;
    m_Nodes.push_back({m_Area.min.x, m_Area.min.y, w, h, 0, -1, -1, -1});
    m_nCapacity = std::max(w, 0) * std::max(h, 0);
    m_nUsed = 0;
}

void RectPacker::Free()
{
    std::vector<RectPackerNode>().swap(m_Nodes);
}

int64_t RectPacker::FindNode(int32_t w, int32_t h, int64_t nNode) const
{
    const RectPackerNode& n = m_Nodes[size_t(nNode)];
    if (n.kind == 0)
        return n.value == -1 && w <= n.w && h <= n.h ? nNode : -1;
    if (n.kind == 2)
        if (int64_t nFound = FindNode(w, h, n.second); nFound != -1)
            return nFound;
    return FindNode(w, h, n.first);
}

void RectPacker::SplitNode(int64_t nNode, int32_t w, int32_t h)
{
    // A copy, because push_back below may move the array and leave a reference dangling.
    RectPackerNode n = m_Nodes[size_t(nNode)];
    if (n.w == w && n.h == h)
        return;
    // Placing 30 x 20 in a 99 x 99 leaf at 0,0 gives dw 69 and dh 79, so first becomes 99 x 79 at
    // 0,20 and second 69 x 20 at 30,0.
    const int32_t dw = n.w - w, dh = n.h - h;
    const bool bBelow = dh >= dw; // the first cut runs across the full width
    n.first = int64_t(m_Nodes.size());
    if (bBelow)
        m_Nodes.push_back({n.x, n.y + h, n.w, dh, 0, -1, -1, -1});
    else
        m_Nodes.push_back({n.x + w, n.y, dw, n.h, 0, -1, -1, -1});
    if (w == n.w || h == n.h)
        n.kind = 1;
    else
    {
        n.second = int64_t(m_Nodes.size());
        if (bBelow)
            m_Nodes.push_back({n.x + w, n.y, dw, h, 0, -1, -1, -1});
        else
            m_Nodes.push_back({n.x, n.y + h, w, dh, 0, -1, -1, -1});
        n.kind = 2;
    }
    n.w = w;
    n.h = h;
    m_Nodes[size_t(nNode)] = n;
}

int64_t RectPacker::Insert(int32_t w, int32_t h, int64_t nValue)
{
    if (w < 0 || h < 0 || m_Nodes.empty())
        return -1;
    const int64_t nNode = FindNode(w, h, 0);
    if (nNode == -1)
        return -1;
    SplitNode(nNode, w, h);
    // An exact fit stays a leaf, so the value alone marks it as taken and must not be -1.
    m_Nodes[size_t(nNode)].value = nValue;
    m_nUsed += w * h;
    return nNode;
}

bool RectPacker::FitsAll(const Tamb::Point* pSizes, size_t nCount) const
{
    // Placed on a scratch copy, so the packer is left as it was whatever the answer.
    RectPacker trial;
    // The copy constructor would reset the trial to an empty tree, so area and nodes are copied
    // one by one.
    trial.m_Area = m_Area;
    trial.m_Nodes = m_Nodes;
    for (size_t i = 0; i < nCount; ++i)
        if (trial.Insert(pSizes[i].x, pSizes[i].y, 0x12345678) == -1)
            return false;
    return true;
}

Tamb::Box RectPacker::GetNodeRect(int64_t nNode) const
{
    if (nNode < 0 || size_t(nNode) >= m_Nodes.size())
        return Tamb::Box();
    const RectPackerNode& n = m_Nodes[size_t(nNode)];
    return Tamb::Box(Tamb::Point(n.x, n.y), Tamb::Point(n.x + n.w, n.y + n.h));
}

} // namespace Vell
