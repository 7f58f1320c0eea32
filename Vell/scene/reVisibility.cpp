/*
 * Finds the terrain cells a camera can see, using a quadtree over the height grid whose nodes hold
 * the lowest and highest point below them. Create builds the tree bottom-up, UpdateHeights widens
 * it after terrain edits, and BuildVisibleCells walks it against the frustum into a list of cells,
 * to which it can add boxes around the map. The tree keeps a pointer to the caller's heights,
 * which must stay alive as long as it is used. UpdateHeights and BuildVisibleCells share a lock;
 * Create and Destroy do not take it and must not run beside them.
 */
#include "Vell/scene/reVisibility.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

#include "Kesh/vars/varCatalogue.h"
#include "Tamb/math/mathPoint.h"

namespace Vell {

namespace {

constexpr int32_t nCellSamples = 64;
// 64 samples of 100 world units each; it has to change together with nCellSamples.
constexpr int32_t nWorldPerCell = 6400;

float MaxVisHeight()
{
    return float(Kesh::Vars::vell_MaxVisHeight.m_nValue);
}

int32_t ToWorld(float v)
{
    // The 0.1 makes up for float error before truncation: a product of 1228.99 still gives 1229.
    return int32_t(v * 100.0f + 0.1f);
}

// Zero inside the rectangle, and height does not count. For a square from 0 to 64, the point (10,
// 70) gives 6 * 6 = 36.
float Distance2ToRect(const Vec3& p, float x0, float y0, float x1, float y1)
{
    const float dx = p.x < x0 ? x0 - p.x : (p.x > x1 ? p.x - x1 : 0.0f);
    const float dy = p.y < y0 ? y0 - p.y : (p.y > y1 ? p.y - y1 : 0.0f);
    return dx * dx + dy * dy;
}

} // namespace

bool VisibilityTree::Create(const HeightGrid& grid)
{
    Destroy();
    m_Grid = grid;
    if (grid.nWidth <= 0 || grid.nHeight <= 0 || !grid.pHeights)
        return false;
    m_nCellsX = grid.nWidth / nCellSamples;
    m_nCellsY = grid.nHeight / nCellSamples;
    // The side is a power of two plus one sample, so that halving the intervals ends in whole
    // cells: a grid of 1025 keeps 1025, and one of 1000 is also raised to 1025.
    const int32_t n = std::max(grid.nWidth, grid.nHeight) - 1;
    if (n > 0 && (n & (n - 1)) == 0)
        m_nSize = n + 1;
    else
    {
        int32_t p = 1;
        while (p <= n)
            p <<= 1;
        m_nSize = p + 1;
    }
    m_nCellsPerSide = m_nSize / nCellSamples;
    m_nLevels = 1;
    int64_t nTotal = 1;
    const int64_t nCells2 = int64_t(m_nCellsPerSide) * m_nCellsPerSide;
    // Level k has 4 to the power k nodes, and levels are added until the last has one per cell. A
    // side of 1025 has 16 * 16 = 256 cells, which takes 5 levels and 1 + 4 + 16 + 64 + 256 = 341
    // nodes.
    while ((int64_t(1) << (2 * (m_nLevels - 1))) < nCells2)
    {
        ++m_nLevels;
        nTotal += int64_t(1) << (2 * (m_nLevels - 1));
    }
    m_aNodes.assign(size_t(nTotal), Node{0.0f, 0.0f, 0});
    FillNode(0, 0, 0, 0, m_nSize - 1);
    m_aCellMap.assign(size_t(nCells2), -1);
    return true;
}

void VisibilityTree::Destroy()
{
    m_aNodes = {};
    m_aCellMap = {};
    m_nLevels = m_nCellsPerSide = m_nCellsX = m_nCellsY = m_nSize = 0;
}

// Both ends are included and cut to the grid at the far side only, so x0 and y0 must not be
// negative. An empty range leaves nMin and nMax as they came, which callers detect by nMin > nMax.
void VisibilityTree::ScanHeights(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t& nMin, int32_t& nMax) const
{
    x1 = std::min(x1, m_Grid.nWidth - 1);
    y1 = std::min(y1, m_Grid.nHeight - 1);
    for (int32_t y = y0; y <= y1; ++y)
    {
        const uint16_t* pRow = m_Grid.pHeights + int64_t(y) * m_Grid.nStride;
        for (int32_t x = x0; x <= x1; ++x)
        {
            nMin = std::min<int32_t>(nMin, pRow[x]);
            nMax = std::max<int32_t>(nMax, pRow[x]);
        }
    }
}

// The children of node i are 4i + 1 to 4i + 4, in the order of aX and aY; WidenNode and Walk
// depend on the same layout.
void VisibilityTree::FillNode(int32_t nIndex, int32_t nLevel, int32_t x, int32_t y, int32_t nSamples)
{
    Node& node = m_aNodes[size_t(nIndex)];
    if (nLevel == m_nLevels - 1)
    {
        int32_t nMin = INT_MAX, nMax = INT_MIN;
        // Takes in the sample at x + nSamples, which is also the neighbour's first, because the
        // ground of this node reaches up to it.
        ScanHeights(x, y, x + nSamples, y + nSamples, nMin, nMax);
        if (nMin > nMax) // the node lies beyond the grid (the tree is larger)
            nMin = nMax = 0;
        node.fLowest = float(nMin) / 100.0f;
        node.fHighest = float(nMax) / 100.0f + MaxVisHeight();
        node.bLeaf = 1;
        return;
    }
    const int32_t h = nSamples / 2;
    const int32_t aX[4] = {x, x + h, x, x + h};
    const int32_t aY[4] = {y, y, y + h, y + h};
    node.fLowest = FLT_MAX;
    node.fHighest = -FLT_MAX;
    node.bLeaf = 0;
    for (int i = 0; i < 4; ++i)
    {
        FillNode(4 * nIndex + 1 + i, nLevel + 1, aX[i], aY[i], h);
        const Node& child = m_aNodes[size_t(4 * nIndex + 1 + i)];
        node.fLowest = std::min(node.fLowest, child.fLowest);
        node.fHighest = std::max(node.fHighest, child.fHighest);
    }
}

bool VisibilityTree::WidenNode(int32_t nIndex, int32_t nLevel, int32_t x, int32_t y, int32_t nSamples, int32_t bx0,
                               int32_t by0, int32_t bx1, int32_t by1)
{
    // Touching counts as overlap: sample 64 belongs to the cell from 0 to 64 and to the one from
    // 64 to 128, and both must be widened.
    if (bx1 < x || by1 < y || bx0 > x + nSamples || by0 > y + nSamples)
        return false;
    Node& node = m_aNodes[size_t(nIndex)];
    if (nLevel == m_nLevels - 1)
    {
        const float fPad = MaxVisHeight();
        int32_t nMin = INT_MAX, nMax = INT_MIN;
        ScanHeights(std::max(x, bx0), std::max(y, by0), std::min(x + nSamples, bx1), std::min(y + nSamples, by1), nMin,
                    nMax);
        if (nMin > nMax)
            return false;
        node.fLowest = std::min(node.fLowest, float(nMin) / 100.0f);
        // The stored top includes the padding, so it is taken off before comparing and put back
        // after. With padding 50, a stored 62 and new ground at 15 give max(12, 15) + 50 = 65.
        node.fHighest = std::max(node.fHighest - fPad, float(nMax) / 100.0f) + fPad;
        return true;
    }
    const int32_t h = nSamples / 2;
    const int32_t aX[4] = {x, x + h, x, x + h};
    const int32_t aY[4] = {y, y, y + h, y + h};
    bool bChanged = false;
    // All four children must be visited, so this cannot become a short-circuiting "or", which
    // would stop at the first change.
    for (int i = 0; i < 4; ++i)
        bChanged |= WidenNode(4 * nIndex + 1 + i, nLevel + 1, aX[i], aY[i], h, bx0, by0, bx1, by1);
    if (bChanged)
    {
        node.fLowest = FLT_MAX;
        node.fHighest = -FLT_MAX;
        for (int i = 0; i < 4; ++i)
        {
            const Node& child = m_aNodes[size_t(4 * nIndex + 1 + i)];
            node.fLowest = std::min(node.fLowest, child.fLowest);
            node.fHighest = std::max(node.fHighest, child.fHighest);
        }
    }
    return bChanged;
}

// Reads the heights from the grid again, so they must be written before this call. Ranges only
// grow: lowered ground keeps its old top until Create runs again, which costs some culling but
// hides nothing.
void VisibilityTree::UpdateHeights(const Tamb::Box& box)
{
    std::lock_guard lock(m_Lock);
    if (m_aNodes.empty())
        return;
    const int32_t bx0 = std::max(box.min.x, 0) / 100;
    const int32_t by0 = std::max(box.min.y, 0) / 100;
    if (bx0 >= m_nSize || by0 >= m_nSize || bx0 >= m_Grid.nWidth || by0 >= m_Grid.nHeight)
        return;
    // The lower edge rounds down and the upper one up, so partly covered samples count: 6401 gives
    // 65. The sum is made in 64 bits because adding 99 could overflow.
    const int32_t bx1 = std::min<int32_t>(int32_t((int64_t(box.max.x) + 99) / 100), m_Grid.nWidth - 1);
    const int32_t by1 = std::min<int32_t>(int32_t((int64_t(box.max.y) + 99) / 100), m_Grid.nHeight - 1);
    if (bx1 < bx0 || by1 < by0)
        return;
    WidenNode(0, 0, 0, 0, m_nSize - 1, bx0, by0, bx1, by1);
}

float VisibilityTree::CellDistance2(int32_t c, int32_t r) const
{
    const float s = float(nCellSamples);
    return Distance2ToRect(m_pView->vCamera, s * float(c), s * float(r), s * float(c + 1), s * float(r + 1));
}

// Lists the cell as visible and its up to eight neighbours as merely listed. The cell must lie
// inside the grid, or it gets no slot and the lookup after the loop fails.
void VisibilityTree::AddCell(int32_t c, int32_t r, const Node& node, uint32_t uMask)
{
    std::vector<VisCell>& out = *m_pOut;
    for (int32_t j = std::max(r - 1, 0); j <= r + 1 && j < m_nCellsY; ++j)
        for (int32_t i = std::max(c - 1, 0); i <= c + 1 && i < m_nCellsX; ++i)
        {
            int32_t& slot = m_aCellMap[size_t(j * m_nCellsPerSide + i)];
            if (slot >= 0)
                continue;
            VisCell e;
            e.x = i;
            e.y = j;
            // A neighbour borrows the heights of this cell for now. If Walk reaches it later, its
            // entry is overwritten in place with its own.
            e.fLowest = node.fLowest;
            e.fHighest = node.fHighest;
            e.fDistance2 = CellDistance2(i, j);
            e.uFrustumMask = uUntestedMask;
            e.nSize = 1;
            e.uFlags = vcfListed;
            // Slots are indices into the output, so nothing may be removed or reordered while the
            // walk runs.
            slot = int32_t(out.size());
            out.push_back(e);
        }
    VisCell& e = out[size_t(m_aCellMap[size_t(r * m_nCellsPerSide + c)])];
    e.uFlags |= vcfVisible;
    e.uFrustumMask = uMask;
    e.nSize = 1;
    e.fLowest = node.fLowest;
    e.fHighest = node.fHighest;
    e.fDistance2 = CellDistance2(c, r);
    // Squared in 64 bits, since a camera clamped to 1e8 gives about 1e16.
    const int64_t dx = std::max<int64_t>(std::abs(63 * int64_t(c) - m_nCameraX + 31) - 31, 0);
    const int64_t dy = std::max<int64_t>(std::abs(63 * int64_t(r) - m_nCameraY + 31) - 31, 0);
    if (float(dx * dx + dy * dy) < m_pView->fDetailDistance2)
        e.uFlags |= vcfDetail;
    else
        e.uFlags &= uint8_t(~vcfDetail);
}

// Hands the mask from each box test down to the children as their parent mask. A node found
// outside ends its whole branch.
void VisibilityTree::Walk(int32_t nIndex, int32_t x, int32_t y, int32_t nSamples, uint32_t uParentMask)
{
    const Node& node = m_aNodes[size_t(nIndex)];
    const AABox box{Vec3{float(x), float(y), node.fLowest},
                    Vec3{float(x + nSamples), float(y + nSamples), node.fHighest}};
    const uint32_t uMask = m_pView->pFrustum ? m_pView->pFrustum->TestBox(box, uParentMask) : 0;
    if (uMask == frOutside)
        return;
    if (nSamples >= nCellSamples && nSamples < 2 * nCellSamples)
    {
        const int32_t c = x / nCellSamples, r = y / nCellSamples;
        // With both variables nonzero only that one cell passes, though AddCell still lists its
        // neighbours.
        const int32_t px = Kesh::Vars::vell_TPatchX.m_nValue, py = Kesh::Vars::vell_TPatchY.m_nValue;
        if (px != 0 && py != 0 && (px != c || py != r))
            return;
        // The tree may be larger than the grid. At 1000 samples there are 15 whole cells, so the
        // one starting at 960 is dropped here, which keeps AddCell's indices valid.
        if (x >= m_Grid.nWidth - 1 || y >= m_Grid.nHeight - 1 || c >= m_nCellsX || r >= m_nCellsY)
            return;
        AddCell(c, r, node, uMask);
        return;
    }
    if (node.bLeaf || nSamples < nCellSamples)
        return;
    const int32_t h = nSamples / 2;
    // This order decides the order of the list when vell_SortVis is off.
    Walk(4 * nIndex + 1, x, y, h, uMask);
    Walk(4 * nIndex + 2, x + h, y, h, uMask);
    Walk(4 * nIndex + 4, x + h, y + h, h, uMask);
    Walk(4 * nIndex + 3, x, y + h, h, uMask);
}

void VisibilityTree::BuildVisibleCells(const VisViewInput& view, std::vector<VisCell>& out)
{
    std::lock_guard lock(m_Lock);
    out.clear();
    if (m_aNodes.empty())
        return;
    // An unplaced camera (NaN) sees nothing; a far one is clamped so the cell arithmetic stays
    // in range.
    if (!std::isfinite(view.vCamera.x) || !std::isfinite(view.vCamera.y) || !std::isfinite(view.vCamera.z))
        return;
    // The slots still point into the list of the previous call.
    std::fill(m_aCellMap.begin(), m_aCellMap.end(), -1);
    m_pView = &view;
    m_pOut = &out;
    m_nCameraX = int32_t(std::clamp(view.vCamera.x, -1.0e8f, 1.0e8f));
    m_nCameraY = int32_t(std::clamp(view.vCamera.y, -1.0e8f, 1.0e8f));
    Walk(0, 0, 0, m_nSize - 1, frAllPlanes);

    const int32_t nMinZ = Kesh::Vars::vell_RenderBandOutsidersMinZ.m_nValue;
    if (nMinZ != -12345)
    {
        const float b = float(Kesh::Vars::vell_RenderBandOutsideMap.m_nValue);
        const float W = float(m_Grid.nWidth - 1), H = float(m_Grid.nHeight - 1);
        const float z0 = float(nMinZ), z1 = float(Kesh::Vars::vell_RenderBandOutsidersMaxZ.m_nValue);
        // Four corners, then four sides, each b wide and lying around the map.
        const float aBoxes[8][4] = {{-b, -b, 0, 0}, {W, -b, W + b, 0}, {-b, H, 0, H + b}, {W, H, W + b, H + b},
                                    {0, -b, W, 0},  {-b, 0, 0, H},     {W, 0, W + b, H},  {0, H, W, H + b}};
        for (const auto& r : aBoxes)
        {
            const AABox box{Vec3{r[0], r[1], z0}, Vec3{r[2], r[3], z1}};
            if (view.pFrustum && view.pFrustum->TestBox(box) == frOutside)
                continue;
            VisCell e;
            e.x = e.y = 0;
            e.fLowest = z0;
            e.fHighest = z1;
            e.fDistance2 = Distance2ToRect(view.vCamera, r[0], r[1], r[2], r[3]);
            e.uFrustumMask = uUntestedMask;
            // Smaller than the 1 of a cell, so the pass below can drop a box under a cell but
            // never a cell.
            e.nSize = 0;
            e.uFlags = vcfBox;
            const int32_t aBox[6] = {ToWorld(r[0]), ToWorld(r[1]), ToWorld(z0), ToWorld(r[2]), ToWorld(r[3]), ToWorld(z1)};
            std::copy(aBox, aBox + 6, e.aBox);
            out.push_back(e);
        }
        // An entry under a larger one is dropped (boxes under cells); order is kept.
        auto area = [](const VisCell& e, int32_t a[4]) {
            if (e.uFlags & vcfBox)
            {
                a[0] = e.aBox[0], a[1] = e.aBox[1], a[2] = e.aBox[3], a[3] = e.aBox[4];
                return;
            }
            a[0] = e.x * nWorldPerCell, a[1] = e.y * nWorldPerCell;
            a[2] = (e.x + e.nSize) * nWorldPerCell, a[3] = (e.y + e.nSize) * nWorldPerCell;
        };
        std::vector<VisCell> kept;
        kept.reserve(out.size());
        for (const VisCell& e : out)
        {
            int32_t a[4];
            area(e, a);
            bool bCovered = false;
            for (const VisCell& o : out)
            {
                if (o.nSize <= e.nSize)
                    continue;
                int32_t b2[4];
                area(o, b2);
                if (b2[2] <= b2[0] || b2[3] <= b2[1])
                    continue;
                // Strict comparisons, so touching is not covering: on a map of 1025 samples the
                // last cell ends at 102400, where the eastern box begins, and that box stays.
                if (std::min(a[2], b2[2]) > std::max(a[0], b2[0]) && std::min(a[3], b2[3]) > std::max(a[1], b2[1]))
                {
                    bCovered = true;
                    break;
                }
            }
            if (!bCovered)
                kept.push_back(e);
        }
        // From here on the slots in m_aCellMap no longer match the list, so AddCell must not run
        // again before they are reset.
        out.swap(kept);
    }
    // The sort is not stable, so entries at equal distance may come in any order.
    if (Kesh::Vars::vell_SortVis.m_nValue)
        std::sort(out.begin(), out.end(),
                  [](const VisCell& a, const VisCell& b) { return a.fDistance2 < b.fDistance2; });
    m_pView = nullptr;
    m_pOut = nullptr;
}

} // namespace Vell
