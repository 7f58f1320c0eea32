/*
 * Levels a strip of terrain while the mouse is dragged, using a distance, a weight and a target
 * height kept for each height sample. OnBeginDraw copies the height map into a buffer borrowed
 * from the editor; Step then rasterises one piece of the path into those grids, and Apply blends
 * from the copy towards the targets. Because the blend starts from the copy and not from the live
 * map, repeated calls do not pile up. OnEndDraw makes one undo operation from the copy and the
 * live map. Without the buffers that Activate sets, the stroke methods return at once.
 */
#include "edPathBrush.h"

#include <algorithm>

#include "Kesh/session/sesRealm.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/math/mathFixed.h"
#include "edBrushUtil.h"
#include "edEditor.h"
#include "edTerrainOps.h"

namespace EDIT {

namespace {

// Farther than any real distance.
constexpr float fPathFar = 1.0e38f;
// The path advances in pieces at least this long (squared world units).
constexpr int64_t nPathMinStep2 = 250000;

// Squared distance from a point to the segment a-b; wide products keep far points exact.
uint64_t PathSegmentDist2(int64_t px, int64_t py, const Tamb::Point& a, const Tamb::Point& b)
{
    using Wide = __int128;
    const Wide vx = Wide(b.x) - a.x, vy = Wide(b.y) - a.y;
    const Wide wx = Wide(px) - a.x, wy = Wide(py) - a.y;
    // k / v2 is how far along the segment the foot of the point lies. For a (0, 0), b (1000, 0)
    // and the point (300, 400), k is 300000 and v2 is 1000000, so the foot is (300, 0) and the
    // result 160000. A segment of no length takes the first branch, away from the division.
    const Wide k = vx * wx + vy * wy;
    const Wide v2 = vx * vx + vy * vy;
    Wide d2;
    if (k <= 0 || v2 == 0)
        d2 = wx * wx + wy * wy;
    else if (v2 < k)
    {
        const Wide dx = Wide(px) - b.x, dy = Wide(py) - b.y;
        d2 = dx * dx + dy * dy;
    }
    else
    {
        const Wide qx = wx - vx * k / v2, qy = wy - vy * k / v2;
        d2 = qx * qx + qy * qy;
    }
    return d2 > Wide(UINT64_MAX) ? UINT64_MAX : uint64_t(d2);
}

} // namespace

void MakePathBrush::Activate(Kesh::Terrain* pTerrain)
{
    Deactivate();
    m_nInnerRadius = m_nOuterRadius = 0;
    m_pTerrain = pTerrain;
    Editor* e = GetGlobalEditor();
    if (!e || !pTerrain || e->m_heightSnapshot.empty())
        return;
    // Borrowed from the editor, not owned: resizing its vectors while the brush is active would
    // leave these dangling. OnBeginDraw writes one entry per height sample, so they must be that
    // long.
    m_pSavedHeights = e->m_heightSnapshot.data();
    m_pSavedHeightDiff = e->m_pHeightXorSnapshot.get();
    m_pWeights = e->m_weights.data();
    const size_t n = size_t(pTerrain->GetHMapWidth()) * size_t(pTerrain->GetHMapHeight());
    m_distances.assign(n, fPathFar);
    m_targets.assign(n, 0);
}

void MakePathBrush::Deactivate()
{
    m_pSavedHeights = nullptr;
    m_pSavedHeightDiff = nullptr;
    m_pWeights = nullptr;
    m_distances = {};
    m_targets = {};
}

void MakePathBrush::OnBeginDraw(const Tamb::Point& pos)
{
    Kesh::Terrain* t = m_pTerrain;
    Editor* e = GetGlobalEditor();
    if (!e || !t || !m_pSavedHeights || m_distances.empty())
        return;
    const size_t n = m_distances.size();
    // Both the undo state and the base that Apply blends from, so it has to be taken before the
    // first write.
    std::copy_n(t->GetHeightMap(), n, m_pSavedHeights);
    if (m_pSavedHeightDiff && t->GetHeightXor())
        m_pSavedHeightDiff->CopyFrom(*t->GetHeightXor());
    std::fill_n(m_pWeights, n, 0.0f);
    std::fill(m_distances.begin(), m_distances.end(), fPathFar);
    std::fill(m_targets.begin(), m_targets.end(), 0);
    // With both points at pos, the Step below sees no distance and returns; no height changes
    // until a point at least 500 units away arrives.
    m_ptOlder = m_ptLast = pos;
    m_nOuterRadius = e->m_State.BrushOuterRadius;
    m_nInnerRadius = m_nOuterRadius / 2;
    m_boxStroke = brush::Square(pos, m_nOuterRadius);
    Step(pos);
    Kesh::Vars::EditorState_BrushOperationExecuted.Set(1);
}

void MakePathBrush::Step(const Tamb::Point& pos)
{
    Kesh::Terrain* t = m_pTerrain;
    if (!t || !m_pSavedHeights || m_distances.empty())
        return;
    // A stroke begun at such a point never draws, since m_ptOlder moves on only at the end of a
    // full step.
    if (pos.x == INT32_MAX || m_ptOlder.x == INT32_MAX)
        return;
    // Wide: points far off the map square past 64 bits.
    const __int128 dx = int64_t(pos.x) - m_ptOlder.x, dy = int64_t(pos.y) - m_ptOlder.y;
    // An offset of (300, 400) gives exactly 250000 and passes. The test also keeps L2 in
    // Rasterise, which is divided by, from being zero.
    if (dx * dx + dy * dy < nPathMinStep2)
        return;
    Rasterise(m_ptOlder, pos);
    const int64_t R = m_nOuterRadius;
    Tamb::Box seg;
    seg.AddPoint(Tamb::Point(brush::Clamp32(m_ptOlder.x + R), brush::Clamp32(m_ptOlder.y + R)));
    seg.AddPoint(Tamb::Point(brush::Clamp32(m_ptOlder.x - R), brush::Clamp32(m_ptOlder.y - R)));
    seg.AddPoint(Tamb::Point(brush::Clamp32(pos.x + R), brush::Clamp32(pos.y + R)));
    seg.AddPoint(Tamb::Point(brush::Clamp32(pos.x - R), brush::Clamp32(pos.y - R)));
    // The pieces so far are written; this one's box joins the stroke after.
    Apply();
    const Tamb::Box onMap = brush::OnMap(seg, *t);
    t->AddHeightDirtyBox(onMap);
    t->AddPassDirtyBox(onMap);
    m_boxStroke.AddBox(seg);
    // The next piece starts one accepted point back, so pieces overlap: points A, B, C, D draw
    // A-B, A-C and B-D.
    m_ptOlder = m_ptLast;
    m_ptLast = pos;
    if (Kesh::Realm* r = CurrentRealm())
        r->ResetObjectsZInBox(onMap);
}

void MakePathBrush::Rasterise(const Tamb::Point& a, const Tamb::Point& b)
{
    Kesh::Terrain* t = m_pTerrain;
    const int32_t w = t->GetHMapWidth(), h = t->GetHMapHeight();
    const int64_t R = m_nOuterRadius, r = m_nInnerRadius;
    // Sample x lies at world position 100 * x. The rounded bounds may take in samples beyond the
    // radius; the distance test in the loop drops them.
    const int64_t x0 = std::max<int64_t>(0, (std::min<int64_t>(a.x, b.x) - R) / 100);
    const int64_t x1 = std::min<int64_t>(w - 1, (std::max<int64_t>(a.x, b.x) + R) / 100);
    const int64_t y0 = std::max<int64_t>(0, (std::min<int64_t>(a.y, b.y) - R) / 100);
    const int64_t y1 = std::min<int64_t>(h - 1, (std::max<int64_t>(a.y, b.y) + R) / 100);
    using Wide = __int128;
    const Wide bx = Wide(b.x) - a.x, by = Wide(b.y) - a.y, L2 = bx * bx + by * by;
    const uint16_t* pHeights = t->GetHeightMap();
    for (int64_t y = y0; y <= y1; ++y)
        for (int64_t x = x0; x <= x1; ++x)
        {
            const int64_t d = int64_t(Tamb::IntSqrt64(PathSegmentDist2(100 * x, 100 * y, a, b)));
            if (d > R)
                continue;
            const size_t k = size_t(y * w + x);
            // The nearest piece of the stroke owns a sample, and its distance, weight and target
            // are replaced together. On a tie the earlier piece stays.
            if (!(float(d) < m_distances[k]))
                continue;
            // With radii 500 and 1000, a distance of 750 weighs 0.5. When both radii are 0, only d
            // = 0 gets here and the division is not reached.
            const float fWeight = d <= r ? 1.0f : 1.0f - float(d - r) / float(R - r);
            // The foot on the line through a and b, not held to the segment.
            const Wide kk = bx * (Wide(100 * x) - a.x) + by * (Wide(100 * y) - a.y);
            const Wide fx = Wide(a.x) + bx * kk / L2, fy = Wide(a.y) + by * kk / L2;
            const Tamb::Point foot(brush::Clamp32(int64_t(fx)), brush::Clamp32(int64_t(fy)));
            m_distances[k] = float(d);
            m_pWeights[k] = fWeight;
            // Read from the live map, so the target includes what earlier pieces of this stroke
            // have written.
            m_targets[k] = Kesh::InterpolateHeightMap(foot, pHeights, w, h);
        }
}

void MakePathBrush::Apply()
{
    Kesh::Terrain* t = m_pTerrain;
    if (!t || !m_pSavedHeights || m_distances.empty())
        return;
    const int32_t w = t->GetHMapWidth(), h = t->GetHMapHeight();
    const int32_t x0 = std::max(0, m_boxStroke.min.x / 100), x1 = std::min(w - 1, m_boxStroke.max.x / 100);
    const int32_t y0 = std::max(0, m_boxStroke.min.y / 100), y1 = std::min(h - 1, m_boxStroke.max.y / 100);
    uint16_t* pMap = t->GetHeightMap();
    Kesh::HeightXorGrid* pXor = t->GetHeightXor();
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x)
        {
            const int64_t k = int64_t(y) * w + x;
            if (pXor)
                pXor->Set(x, y, 0);
            const float s = float(m_pSavedHeights[k]);
            // A saved height of 10000 with target 12000 and weight 0.5 becomes 11000; weight 0
            // gives the saved height back.
            const float f = (float(m_targets[size_t(k)]) - s) * m_pWeights[k] + s;
            pMap[k] = uint16_t(std::clamp(f, 0.0f, 65535.0f));
        }
}

void MakePathBrush::OnEndDraw(const Tamb::Point&, IEditOp*& pOp)
{
    Kesh::Terrain* t = m_pTerrain;
    if (!t || !m_pSavedHeights)
        return;
    if (Kesh::Realm* r = CurrentRealm())
        r->InvalidateArea(brush::OnMap(m_boxStroke, *t), 0xFFFFFFFFu);
    // The pointer is about to be overwritten, so an operation already in it gives up its reference
    // first.
    if (pOp)
        pOp->Release();
    pOp = MakeHeightEditOp(m_pSavedHeights, m_pSavedHeightDiff, t->GetHeightMap(), t->GetHeightXor(), m_boxStroke,
                           t->GetMapWidth(), t->GetMapHeight());
}

} // namespace EDIT
