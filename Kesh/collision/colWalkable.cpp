/*
 * Builds and answers a sparse grid of walk-surface heights over the current realm's map. Marking
 * only flags blocks. UpdateDirtyWalkableBlocks later rebuilds the flagged ones by turning object
 * triangles into planes, scanning them into cells and swapping the finished block into an atomic
 * table. A lookup clamps the point to the map, loads the table and block, then takes the terrain,
 * a ready height or the highest plane from the cell's list. InitWalkableGrid must come before the
 * other calls have any effect, and a replaced block is deleted at a later update, so readers on
 * other threads can finish with it.
 */
#include "collision/colWalkable.h"
#include "collision/colSurfaces.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <memory>
#include <vector>

#include "entities/entEntity.h"
#include "objects/objFlags.h"
#include "objects/objGameObject.h"
#include "objects/objRealmServices.h"
#include "terrain/geRealmAccess.h"
#include "terrain/geRealmServices.h"
#include "terrain/geTerrain.h"
#include "terrain/geWalkSurfaces.h"
#include "vars/varCatalogue.h"

namespace Kesh {

namespace {

// Must equal nCells * nCell (16 * 200), or CellIndex would leave the 256 cells of a block.
constexpr int32_t nBlock = 3200;
constexpr int32_t nCell = 200;
constexpr int32_t nCells = 16;
// Cell values from here up are list offsets, lower ones heights, and 0 means the terrain. With at
// most 64 entries and a count per cell, the last of 256 lists starts at 255 * 65 = 16575 at the
// latest, so its code 65471 still fits 16 bits. Raising nMaxCellEntries or nCells breaks this.
constexpr uint16_t uListCode = 0xBF00;
constexpr int nMaxCellEntries = 64;
constexpr int nMaxObjectTriangles = 180;
constexpr uint32_t uWalkSurfaceFlags = efVisible | efWalkable;

// A list is a count followed by that many entries. An entry is a plane's index plus one, so that
// even plane 0 can carry a sign: positive when the cell lies wholly inside the triangle, negative
// when the point must be tested. Both cell arrays share the lists; they differ only where fast
// holds a ready height.
struct WalkableBlock
{
    uint16_t exact[nCells * nCells];
    uint16_t fast[nCells * nCells];
    std::vector<WalkablePlane> planes;
    std::vector<int32_t> lists;
};

using BlockSlot = std::atomic<WalkableBlock*>;

// The table and dirty both hold bx * by slots, row by row. A null slot means that the terrain
// alone gives the height there.
struct WalkableGrid
{
    Realm* pRealm = nullptr;
    Terrain* pTerrain = nullptr;
    int32_t nWidth = 0, nHeight = 0;
    int32_t bx = 0, by = 0;
    std::unique_ptr<uint8_t[]> dirty;
    bool bDirty = false;
    std::vector<WalkableBlock*> pendingFree;
    // Readers on other threads load the table and its entries; the table changes only at
    // initialisation and shutdown.
    std::atomic<BlockSlot*> pTable{nullptr};
};

WalkableGrid s_Grid;

int32_t TerrainZ(int32_t x, int32_t y)
{
    return s_Grid.pTerrain ? s_Grid.pTerrain->GetHeight(Tamb::Point(x, y)) : 0;
}

bool IsValidOwner(const GameObject* p)
{
    return p && (p->m_uEnumFlags & efAlive);
}

// Does no bounds check, so the point must be clamped first. With bx = 10, the point (7000, 3300)
// gives slot 1 * 10 + 2 = 12. The acquire load pairs with the exchange in RebuildWalkableBlock, so
// the block's contents are seen complete.
WalkableBlock* BlockAt(BlockSlot* table, int32_t x, int32_t y)
{
    return table[int64_t(y / nBlock) * s_Grid.bx + x / nBlock].load(std::memory_order_acquire);
}

// For non-negative coordinates only. The point (3500, 450) lies 300 into its block along x, so it
// is in row 2, column 1, index 33.
int CellIndex(int32_t x, int32_t y)
{
    return ((y % nBlock) / nCell) * nCells + (x % nBlock) / nCell;
}

// The height of a point inside the map from a block's cell (the cell value itself, the
// terrain, or the highest counting plane of the cell's list); the terrain without a block.
int32_t LookUpInBlock(const WalkableBlock* b, int32_t x, int32_t y, bool bExact, GameObject** ppOwner,
                      bool bSkipDissolving, const WalkablePlane** ppTop = nullptr)
{
    if (!b)
        return TerrainZ(x, y);
    const int i = CellIndex(x, y);
    const uint32_t v = bExact ? b->exact[i] : b->fast[i];
    if (v == 0)
        return TerrainZ(x, y);
    const uint64_t off = v - uListCode;
    // The first test also covers the subtraction above, which wraps for a plain height.
    if (v < uListCode || off >= b->lists.size())
        return int32_t(v);
    const int32_t n = b->lists[off];
    const uint64_t nEnd = std::min<uint64_t>(off + 1 + uint64_t(std::max(n, 0)), b->lists.size());
    // The terrain is the starting height, so a plane at or below it does not count.
    int32_t h = TerrainZ(x, y);
    const Tamb::Point p(x, y);
    for (uint64_t k = off + 1; k < nEnd; ++k)
    {
        const int32_t e = b->lists[k];
        // Back to a zero-based index. An entry of 0 would wrap to a huge index and be skipped by
        // the bounds test.
        const uint64_t nPlane = uint64_t(e > 0 ? e : -int64_t(e)) - 1;
        if (nPlane >= b->planes.size())
            continue;
        const WalkablePlane& pl = b->planes[nPlane];
        if (e < 0 && !pl.Contains(p))
            continue;
        const int32_t z = pl.HeightAt(x, y);
        // Strictly higher only: of planes at equal height the first in the list wins. The owner is
        // looked at only after this test.
        if (z <= h)
            continue;
        if (bSkipDissolving && pl.owner && (pl.owner->m_uGameFlags & gofDissolve))
            continue;
        h = z;
        if (ppTop)
            *ppTop = &pl;
        if (ppOwner && IsValidOwner(pl.owner))
            *ppOwner = pl.owner;
    }
    return h;
}

// Loads the table once, so one lookup works on one table throughout. The point must already lie
// inside the map.
int32_t LookUp(int32_t x, int32_t y, bool bExact, GameObject** ppOwner, bool bSkipDissolving,
               const WalkablePlane** ppTop = nullptr)
{
    BlockSlot* table = s_Grid.pTable.load(std::memory_order_acquire);
    return LookUpInBlock(table ? BlockAt(table, x, y) : nullptr, x, y, bExact, ppOwner, bSkipDissolving, ppTop);
}

// The upper limit is the last unit inside the map, which keeps the block index below bx and by.
// The height of the point is left alone.
void ClampToMap(Tamb::Point& pt)
{
    pt.x = std::clamp(pt.x, 0, s_Grid.nWidth - 1);
    pt.y = std::clamp(pt.y, 0, s_Grid.nHeight - 1);
}

// Objects found by a map enumeration.
class CollectObjects final : public IRealmObjectVisitor
{
public:
    void Object(GameObject* p) override { objects.push_back(p); }
    std::vector<GameObject*> objects;
};

// Cell columns an edge touches per block row (-1 .. 16), in block-relative units with rows
// shifted by one cell so that row -1 is index 0.
struct EdgeSpans
{
    // One spare row on each side, so the neighbour test in ScanPlaneIntoBlock can read the rows
    // above and below any of the 16 real ones.
    static constexpr int nRows = nCells + 2;
    int64_t left[nRows];
    int64_t right[nRows];

    EdgeSpans()
    {
        // These values mark a row no edge has touched. They also fail both comparisons of the
        // inner test, so a cell beside an untouched row does not count as inner.
        std::fill_n(left, nRows, INT64_MAX);
        std::fill_n(right, nRows, INT64_MIN);
    }

    // Rounds down for negative values too: -1 and -200 give -1, -201 gives -2. Plain division
    // would put -1 into cell 0.
    static int64_t FloorCell(int64_t c) { return c >= 0 ? c / nCell : -((-c + nCell - 1) / nCell); }

    void Visit(int64_t cx, int64_t cy, bool bRight)
    {
        // Rows outside the block and its margin are dropped, but columns are kept as they are; the
        // caller cuts them to the block afterwards.
        if (cy < 0 || cy >= nRows)
            return;
        if (bRight)
            right[cy] = std::max(right[cy], cx);
        else
            left[cy] = std::min(left[cy], cx);
    }

    // Every cell the segment passes from s to e; at a corner the step goes along y first.
    void Walk(int64_t sx, int64_t sy, int64_t ex, int64_t ey, bool bRight)
    {
        int64_t cx = FloorCell(sx), cy = FloorCell(sy);
        const int64_t ecx = FloorCell(ex), ecy = FloorCell(ey);
        if ((cy < 0 && ecy < 0) || (cy >= nRows && ecy >= nRows))
            return;
        const int64_t dx = ex - sx, dy = ey - sy;
        const int64_t stepX = dx > 0 ? 1 : -1, stepY = dy > 0 ? 1 : -1;
        int64_t nx = std::abs(ecx - cx), ny = std::abs(ecy - cy);
        // The next grid lines the segment will cross in each direction. The loop makes exactly nx
        // + ny steps, so it ends in the end point's cell.
        int64_t lineX = (stepX > 0 ? cx + 1 : cx) * nCell, lineY = (stepY > 0 ? cy + 1 : cy) * nCell;
        Visit(cx, cy, bRight);
        while (nx + ny > 0)
        {
            bool bStepY;
            if (nx == 0)
                bStepY = true;
            else if (ny == 0)
                bStepY = false;
            else
            {
                // Compares the distances along the segment to the next x and y lines, multiplied
                // out to avoid division. From (50, 150) to (350, 250) both products are 15000: the
                // segment meets the corner (200, 200), and the tie goes to y.
                const __int128 tx = __int128(std::abs(lineX - sx)) * std::abs(dy);
                const __int128 ty = __int128(std::abs(lineY - sy)) * std::abs(dx);
                bStepY = ty <= tx;
            }
            if (bStepY)
            {
                cy += stepY;
                lineY += stepY * nCell;
                --ny;
            }
            else
            {
                cx += stepX;
                lineX += stepX * nCell;
                --nx;
            }
            Visit(cx, cy, bRight);
        }
    }
};

// Only the first n[c] entries of e[c] count. At over 64 KB it is better kept off the stack, and
// RebuildWalkableBlock allocates it.
struct ListScratch
{
    int32_t n[nCells * nCells] = {};
    int32_t e[nCells * nCells][nMaxCellEntries];
};

// Adds the plane's entries to the cells of block (i, j) it touches; false when it touches none.
bool ScanPlaneIntoBlock(const WalkablePlane& pl, int32_t i, int32_t j, int32_t nEntry, ListScratch& s)
{
    EdgeSpans spans;
    // The origin lies one cell before the block in y, so the block's first row comes out as index
    // 1.
    const int64_t ox = int64_t(i) * nBlock, oy = int64_t(j) * nBlock - nCell;
    for (int k = 0; k < 3; ++k)
    {
        const Tamb::Point& a = pl.tri[k];
        const Tamb::Point& b = pl.tri[(k + 1) % 3];
        const int64_t ax = a.x - ox, ay = a.y - oy, bx = b.x - ox, by = b.y - oy;
        // A level edge can be left out, since its two ends belong to the other two edges and are
        // visited with them.
        if (ay == by)
            continue;
        // An edge toward smaller y bounds the triangle on the right, toward larger y on the left.
        const bool bRight = by < ay;
        // Right edges are walked with rising x and left edges with falling x, whichever way the
        // triangle runs. As a corner tie steps along y first, this keeps a span from growing by a
        // cell the edge touches only at its corner.
        if (ax == bx)
            spans.Walk(ax, ay, bx, by, bRight);
        else if (bRight == (ax < bx))
            spans.Walk(ax, ay, bx, by, bRight);
        else
            spans.Walk(bx, by, ax, ay, bRight);
    }
    bool bAny = false;
    for (int r = 0; r < nCells; ++r)
    {
        const int idx = r + 1;
        if (spans.left[idx] == INT64_MAX)
            continue;
        // Cuts the span to the block. A row lacking a right edge still holds INT64_MIN there and
        // gives an empty range.
        const int64_t k0 = std::max<int64_t>(spans.left[idx], 0), k1 = std::min<int64_t>(spans.right[idx], nCells - 1);
        for (int64_t k = k0; k <= k1; ++k)
        {
            // Inner means strictly between the edge cells in this row and both neighbouring rows.
            // If all three span columns 2 to 9, columns 3 to 8 are inner and need no point test
            // later; 2 and 9 get a negative entry.
            bool bInner = true;
            for (int rr = idx - 1; rr <= idx + 1; ++rr)
                bInner = bInner && k > spans.left[rr] && k < spans.right[rr];
            const int c = r * nCells + int(k);
            // A full cell takes no further planes. If no cell takes the plane, the result is false
            // and the caller does not store it.
            if (s.n[c] >= nMaxCellEntries)
                continue;
            s.e[c][s.n[c]++] = bInner ? nEntry : -nEntry;
            bAny = true;
        }
    }
    return bAny;
}

} // namespace

// Looks at x and y only and relies on the winding set by MakeWalkablePlane. For the edge from (0,
// 0) to (0, 100), the point (5, 50) gives -500 and passes, while (-5, 50) gives 500 and fails.
bool WalkablePlane::Contains(const Tamb::Point& p) const
{
    for (int k = 0; k < 3; ++k)
    {
        const Tamb::Point& s = tri[k];
        const Tamb::Point& t = tri[(k + 1) % 3];
        const int64_t v = (int64_t(p.y) - s.y) * (int64_t(t.x) - s.x) - (int64_t(p.x) - s.x) * (int64_t(t.y) - s.y);
        if (v > 0)
            return false;
    }
    return true;
}

bool MakeWalkablePlane(const Tamb::Point& p0, const Tamb::Point& p1, const Tamb::Point& p2, GameObject* pOwner,
                       WalkablePlane& out)
{
    // A vertex without a height has no plane to give.
    if (!p0.Is3D() || !p1.Is3D() || !p2.Is3D())
        return false;
    const int64_t e1x = int64_t(p1.x) - p0.x, e1y = int64_t(p1.y) - p0.y, e1z = int64_t(p1.z) - p0.z;
    const int64_t e2x = int64_t(p2.x) - p0.x, e2y = int64_t(p2.y) - p0.y, e2z = int64_t(p2.z) - p0.z;
    __int128 n[3] = {__int128(e1y) * e2z - __int128(e1z) * e2y, __int128(e1z) * e2x - __int128(e1x) * e2z,
                     __int128(e1x) * e2y - __int128(e1y) * e2x};
    if (n[0] == 0 && n[1] == 0 && n[2] == 0)
        return false;
    // Scaled to length 16384: the squared length is divided by 4 until it fits 32 bits.
    unsigned __int128 s = 0;
    for (const __int128 c : n)
        s += (unsigned __int128)(c < 0 ? -c : c) * (unsigned __int128)(c < 0 ? -c : c);
    int k = 0;
    while (s > 0xFFFFFFFFu)
        s >>= 2, ++k;
    // The shift undoes the divisions by 4. A normal of (0, 0, 1000000) has the square 10^12, which
    // fits after k = 4 steps as 3906250000; its root 62500 shifted by 4 is 1000000 again.
    const __int128 len = __int128(Tamb::IntSqrt(uint32_t(s))) << k;
    if (len == 0)
        return false;
    int64_t N[3];
    for (int i = 0; i < 3; ++i)
        N[i] = int64_t(n[i] * 16384 / len);
    Tamb::Point a = p0, b = p1;
    // Completes the plane equation N * p + D = 0 through p0.
    __int128 D = -(__int128(N[2]) * a.z) - __int128(a.y) * N[1] - __int128(N[0]) * a.x;
    // An upward normal is turned over together with the order of the first two corners. The plane
    // stays the same, but Contains and the left and right edges in ScanPlaneIntoBlock depend on
    // this one winding.
    if (N[2] > 0)
    {
        std::swap(a, b);
        for (int64_t& c : N)
            c = -c;
        D = -D;
    }
    // Rules out a zero divisor below and keeps the slopes within about 2.7 million, well inside 32
    // bits.
    if (std::abs(N[2]) <= 100)
        return false;
    out.tri[0] = a;
    out.tri[1] = b;
    out.tri[2] = p2;
    // Solves the plane for z, with the slopes scaled by 16384. The triangle (0, 0, 0), (200, 0,
    // 100), (0, 200, 0) gives a = 8192, b = 0, c = 0, so HeightAt(100, 0) is 50.
    const __int128 A = -__int128(N[0]) * 16384 / N[2], B = -__int128(N[1]) * 16384 / N[2], C = -(D / N[2]);
    auto fit = [](__int128 v) { return int32_t(std::clamp<__int128>(v, INT32_MIN, INT32_MAX)); };
    out.a = fit(A);
    out.b = fit(B);
    out.c = fit(C);
    out.owner = pOwner;
    return true;
}

bool IsWalkableGridReady()
{
    return s_Grid.pTable.load(std::memory_order_acquire) != nullptr;
}

int32_t GetWalkableZ(Tamb::Point& pt, GameObject** ppOwner, bool bSkipDissolving)
{
    if (ppOwner)
        *ppOwner = nullptr;
    // Without a grid the result is 0 and the point is not clamped.
    if (!IsWalkableGridReady())
        return 0;
    ClampToMap(pt);
    // A ready height in the fast cells carries no owner, so asking for the owner or leaving out
    // dissolving objects needs the exact cells.
    return LookUp(pt.x, pt.y, ppOwner || bSkipDissolving, ppOwner, bSkipDissolving);
}

int32_t GetWalkableZAt(const Tamb::Point& pt, GameObject** ppOwner)
{
    if (ppOwner)
        *ppOwner = nullptr;
    if (!IsWalkableGridReady())
        return 0;
    // Works on a copy, so the caller's point is not changed.
    Tamb::Point p = pt;
    ClampToMap(p);
    return LookUp(p.x, p.y, true, ppOwner, false);
}

// The result points into a block's planes and lasts only as long as that block. Don't keep it
// across UpdateDirtyWalkableBlocks or ShutdownWalkableGrid.
const WalkablePlane* FindTopWalkablePlane(Tamb::Point& pt)
{
    if (!IsWalkableGridReady())
        return nullptr;
    ClampToMap(pt);
    const WalkablePlane* pTop = nullptr;
    LookUp(pt.x, pt.y, false, nullptr, false, &pTop);
    return pTop;
}

Vec3 GetWalkableNormal(const Tamb::Point& pt)
{
    Tamb::Point p = pt;
    if (const WalkablePlane* pl = FindTopWalkablePlane(p))
    {
        // The first edge is taken backwards, from corner 1 to corner 0. As the stored winding
        // points down, the cross product then points up.
        const double ax = double(pl->tri[0].x) - pl->tri[1].x, ay = double(pl->tri[0].y) - pl->tri[1].y,
                     az = double(pl->tri[0].z) - pl->tri[1].z;
        const double bx = double(pl->tri[2].x) - pl->tri[0].x, by = double(pl->tri[2].y) - pl->tri[0].y,
                     bz = double(pl->tri[2].z) - pl->tri[0].z;
        Vec3 n{float(ay * bz - az * by), float(az * bx - ax * bz), float(ax * by - ay * bx)};
        Vec3Normalize(&n, n);
        return n;
    }
    // Saturated so that the steps of 50 units cannot overflow at the ends of the integer range.
    auto z = [](int64_t x, int64_t y) {
        Tamb::Point q(Tamb::SaturateInt32(x), Tamb::SaturateInt32(y));
        return IsWalkableGridReady() ? GetWalkableZ(q) : 0;
    };
    // Without a plane the slope comes from heights 50 units to each side, and 0.01 turns the
    // difference over 100 units into a slope. Ground rising by 10 along x gives h = -0.1 and a
    // normal of about (-0.0995, 0, 0.995).
    const float h = float(z(int64_t(pt.x) - 50, pt.y) - z(int64_t(pt.x) + 50, pt.y)) * 0.01f;
    const float g = float(z(pt.x, int64_t(pt.y) - 50) - z(pt.x, int64_t(pt.y) + 50)) * 0.01f;
    const float d = std::sqrt(h * h + g * g + 1.0f);
    return Vec3{h / d, g / d, 1.0f / d};
}

bool HasWalkableBlocksInBox(const Tamb::Box& box)
{
    BlockSlot* table = s_Grid.pTable.load(std::memory_order_acquire);
    if (!table)
        return false;
    // The upper end is rounded up, so the range can include one block past the box: a max.x of
    // 3300 lies in block 1 but gives 2.
    const int64_t x0 = std::max<int64_t>(0, box.min.x / nBlock), y0 = std::max<int64_t>(0, box.min.y / nBlock);
    const int64_t x1 = std::min<int64_t>((int64_t(box.max.x) + nBlock - 1) / nBlock, s_Grid.bx - 1);
    const int64_t y1 = std::min<int64_t>((int64_t(box.max.y) + nBlock - 1) / nBlock, s_Grid.by - 1);
    // The pointers are only compared with null and not followed, so a relaxed load is enough.
    for (int64_t j = y0; j <= y1; ++j)
        for (int64_t i = x0; i <= x1; ++i)
            if (table[j * s_Grid.bx + i].load(std::memory_order_relaxed))
                return true;
    return false;
}

namespace {

// The grid as the terrain reads it.
class CWalkableGridSurfaces final : public IWalkSurfaces
{
public:
    bool IsReady() const override { return IsWalkableGridReady(); }
    int32_t GetZ(Tamb::Point& pt, GameObject** ppOwner, bool bSkipDissolving) const override
    {
        return GetWalkableZ(pt, ppOwner, bSkipDissolving);
    }
    int32_t GetZAt(const Tamb::Point& pt, GameObject** ppOwner) const override { return GetWalkableZAt(pt, ppOwner); }
    bool HasBlocksInBox(const Tamb::Box& box) const override { return HasWalkableBlocksInBox(box); }
};

} // namespace

void InitWalkableGrid(Realm* pRealm)
{
    // Installed before the first grid exists: until then the absent grid answers alike.
    static CWalkableGridSurfaces s_Surfaces;
    SetWalkSurfaces(&s_Surfaces);
    // Drops any earlier grid first. With no realm or an empty map the grid then stays absent and
    // lookups report it as not ready.
    ShutdownWalkableGrid();
    IRealmTerrain* pTerrain = pRealm ? GetRealmAccess().GetTerrain(pRealm) : nullptr;
    if (!pTerrain || pTerrain->GetMapWidth() <= 0 || pTerrain->GetMapHeight() <= 0)
        return;
    WalkableGrid& g = s_Grid;
    g.pRealm = pRealm;
    g.pTerrain = pTerrain->AsTerrain();
    g.nWidth = pTerrain->GetMapWidth();
    g.nHeight = pTerrain->GetMapHeight();
    // Rounded up so that a partly filled last block exists: a width of 10000 needs 4 blocks.
    g.bx = (g.nWidth + nBlock - 1) / nBlock;
    g.by = (g.nHeight + nBlock - 1) / nBlock;
    const size_t n = size_t(g.bx) * size_t(g.by);
    g.dirty.reset(new uint8_t[n]);
    // All blocks start dirty, so the first update that runs builds the whole map. Until then the
    // empty slots answer with the terrain.
    std::fill_n(g.dirty.get(), n, uint8_t(1));
    g.bDirty = true;
    BlockSlot* table = new BlockSlot[n];
    for (size_t i = 0; i < n; ++i)
        table[i].store(nullptr, std::memory_order_relaxed);
    // Published last. A reader that sees the table through an acquire load also sees the sizes and
    // the terrain written above.
    g.pTable.store(table, std::memory_order_release);
}

void ShutdownWalkableGrid()
{
    WalkableGrid& g = s_Grid;
    // New lookups find no table from here on, but the blocks are deleted at once and not queued,
    // so lookups on other threads must have ended before this call.
    BlockSlot* table = g.pTable.exchange(nullptr, std::memory_order_acq_rel);
    if (table)
    {
        // Needs bx and by, which is why the sizes are reset only at the end.
        for (size_t i = 0, n = size_t(g.bx) * size_t(g.by); i < n; ++i)
            delete table[i].load(std::memory_order_relaxed);
        delete[] table;
    }
    for (WalkableBlock* b : g.pendingFree)
        delete b;
    g.pendingFree.clear();
    g.dirty.reset();
    g.bDirty = false;
    g.pRealm = nullptr;
    g.pTerrain = nullptr;
    g.nWidth = g.nHeight = g.bx = g.by = 0;
}

void MarkWalkableBlocksDirty(const Tamb::Box& box)
{
    WalkableGrid& g = s_Grid;
    // The dirty array exists only while the grid does, so marks made without a grid are ignored.
    if (!g.dirty || box.max.x < 0 || box.max.y < 0 || box.min.x > g.nWidth || box.min.y > g.nHeight)
        return;
    // Both ends are included: a box from x = 100 to 3200 marks blocks 0 and 1.
    const int32_t x0 = std::clamp(box.min.x / nBlock, 0, g.bx - 1), x1 = std::clamp(box.max.x / nBlock, 0, g.bx - 1);
    const int32_t y0 = std::clamp(box.min.y / nBlock, 0, g.by - 1), y1 = std::clamp(box.max.y / nBlock, 0, g.by - 1);
    for (int32_t j = y0; j <= y1; ++j)
        for (int32_t i = x0; i <= x1; ++i)
            g.dirty[size_t(j) * g.bx + i] = 1;
    g.bDirty = true;
}

void UpdateDirtyWalkableBlocks()
{
    WalkableGrid& g = s_Grid;
    // These blocks were replaced before this call, so readers have had the time since then to
    // leave them.
    for (WalkableBlock* b : g.pendingFree)
        delete b;
    g.pendingFree.clear();
    // Without a session the marks stay set and a later call does the work.
    if (!g.pRealm || !GetRealmAccess().HasSession() || !g.bDirty)
        return;
    // Cleared before the loop: if a block already passed is marked during the loop, this is set
    // again and the next call picks it up.
    g.bDirty = false;
    for (int32_t j = 0; j < g.by; ++j)
        for (int32_t i = 0; i < g.bx; ++i)
            if (g.dirty[size_t(j) * g.bx + i])
                RebuildWalkableBlock(i, j);
}

void RebuildWalkableBlock(int32_t i, int32_t j)
{
    WalkableGrid& g = s_Grid;
    BlockSlot* table = g.pTable.load(std::memory_order_acquire);
    if (!table || i < 0 || j < 0 || i >= g.bx || j >= g.by)
        return;
    IRealmObjectMap* pMap = g.pRealm ? GetRealmAccess().GetObjectMap(g.pRealm) : nullptr;
    const Tamb::Box blockBox(Tamb::Point(i * nBlock, j * nBlock), Tamb::Point(i * nBlock + nBlock, j * nBlock + nBlock));

// Walk triangles of one object scanned into a block as planes, at most nMaxObjectTriangles.
class BlockPlanes final : public IWorldSurfaceVisitor
{
public:
    BlockPlanes(GameObject* p, WalkableBlock& block, ListScratch& scratch, int32_t i, int32_t j)
        : m_p(p), m_Block(block), m_Scratch(scratch), m_i(i), m_j(j)
    {
    }
    bool Visit(const WorldSurface& s) override
    {
        WalkablePlane pl;
        // The number given to the scan is the place the plane will take once pushed, plus one. The
        // scan must therefore come first, and the push must follow only when it wrote entries.
        if (MakeWalkablePlane(s.m_aCorners[0], s.m_aCorners[1], s.m_aCorners[2], m_p, pl) &&
            ScanPlaneIntoBlock(pl, m_i, m_j, int32_t(m_Block.planes.size()) + 1, m_Scratch))
            m_Block.planes.push_back(pl);
        // Rejected triangles count towards the limit too.
        return ++m_n < nMaxObjectTriangles;
    }

private:
    GameObject* m_p;
    WalkableBlock& m_Block;
    ListScratch& m_Scratch;
    int32_t m_i, m_j;
    int m_n = 0;
};

    auto block = std::make_unique<WalkableBlock>();
    auto scratch = std::make_unique<ListScratch>();
    if (pMap)
    {
        // Objects in the block look their ground up again.
        CollectObjects here;
        pMap->EnumBox(blockBox, 0, 0, &here);
        for (GameObject* p : here.objects)
            ResetObjectGround(p);

        // Widens the search by the setting times 100 units, to find objects outside the block
        // whose surfaces reach into it. Triangles that miss the block are dropped by the scan.
        const int32_t e = Vars::config_WalkablesEnumExtend.m_nValue * 100;
        const Tamb::Box search(Tamb::Point(std::max(0, blockBox.min.x - e), std::max(0, blockBox.min.y - e)),
                               Tamb::Point(std::min(g.nWidth, blockBox.max.x + e), std::min(g.nHeight, blockBox.max.y + e)));
        CollectObjects walkers;
        pMap->EnumBox(search, uWalkSurfaceFlags, 0, &walkers);
        for (GameObject* p : walkers.objects)
        {
            // A new visitor for each object, so the triangle limit starts afresh.
            BlockPlanes planes(p, *block, *scratch, i, j);
            p->ForEachWorldSurface(stWalk, planes);
        }
    }

    WalkableBlock* pNew = nullptr;
    // With no planes the slot becomes null, and lookups there go straight to the terrain.
    if (!block->planes.empty())
    {
        for (int c = 0; c < nCells * nCells; ++c)
        {
            const int32_t n = scratch->n[c];
            if (n == 0)
            {
                block->exact[c] = block->fast[c] = 0;
                continue;
            }
            // The code is taken before the list is appended, so it points at the count. If the
            // first list has 3 entries, its cell gets 0xBF00 and the next cell with a list gets
            // 0xBF04.
            block->exact[c] = block->fast[c] = uint16_t(uListCode + block->lists.size());
            block->lists.push_back(n);
            block->lists.insert(block->lists.end(), scratch->e[c], scratch->e[c] + n);
        }
        // Cells flat to within 3 units answer from a ready height; a height that would read as
        // a list code stays out. Done before the block is published: readers on other threads
        // see the old block or the finished new one.
        for (int c = 0; c < nCells * nCells; ++c)
        {
            const int32_t x0 = i * nBlock + (c % nCells) * nCell, y0 = j * nBlock + (c / nCells) * nCell;
            // Samples are held inside the map, because the last blocks can reach past its edge.
            auto z = [&](int32_t x, int32_t y) {
                return LookUpInBlock(block.get(), std::min(x, g.nWidth - 1), std::min(y, g.nHeight - 1), false,
                                     nullptr, false);
            };
            const int32_t C = z(x0 + 100, y0 + 100);
            // A height of 0 would read as the terrain and a negative one does not fit the cell, so
            // these cells keep what they have.
            if (C <= 0 || C >= uListCode)
                continue;
            bool bFlat = true;
            // Samples the four corners inside the cell against its centre. With C = 1200, corners
            // from 1197 to 1203 pass and 1204 does not.
            for (const auto& [dx, dy] : {std::pair{0, 0}, {199, 0}, {0, 199}, {199, 199}})
                bFlat = bFlat && std::abs(z(x0 + dx, y0 + dy) - C) < 4;
            // Only the fast cell changes; the exact one keeps its list for owner lookups. Cells
            // without planes get here too, so level terrain is stored as well and goes stale if
            // the terrain changes without the block being marked dirty.
            if (bFlat)
                block->fast[c] = uint16_t(C);
        }
        pNew = block.release();
    }
    const size_t nSlot = size_t(j) * g.bx + i;
    // The exchange publishes the finished block in one step. The old one is only queued, since a
    // reader may still be using it.
    if (WalkableBlock* pOld = table[nSlot].exchange(pNew, std::memory_order_acq_rel))
        g.pendingFree.push_back(pOld);
    g.dirty[nSlot] = 0;
}

void ResetObjectGround(GameObject* pObject)
{
    pObject->m_nCachedGroundZ = Tamb::nInvalidZ;
    pObject->SetGameFlags(gofDirtyPlacement);
}

// Changes the owner in the existing planes and rebuilds nothing. A null new owner changes nothing.
void ReplaceWalkableOwner(GameObject* pOld, GameObject* pNew)
{
    WalkableGrid& g = s_Grid;
    BlockSlot* table = g.pTable.load(std::memory_order_acquire);
    if (!table || !pNew)
        return;
    // The search is centred on the new object, so it must already stand where the old one's
    // surfaces are. Planes in blocks more than two away from its own keep their owner.
    const Tamb::Point p = pNew->GetPos();
    // Rounds down for negative positions: -1 gives block -1, not 0.
    const int64_t bx = (p.x >= 0 ? p.x : p.x - nBlock + 1) / nBlock, by = (p.y >= 0 ? p.y : p.y - nBlock + 1) / nBlock;
    for (int64_t j = std::max<int64_t>(0, by - 2); j <= std::min<int64_t>(g.by - 1, by + 2); ++j)
        for (int64_t i = std::max<int64_t>(0, bx - 2); i <= std::min<int64_t>(g.bx - 1, bx + 2); ++i)
            if (WalkableBlock* b = table[j * g.bx + i].load(std::memory_order_relaxed))
                for (WalkablePlane& pl : b->planes)
                    if (pl.owner == pOld)
                        pl.owner = pNew;
}

} // namespace Kesh
