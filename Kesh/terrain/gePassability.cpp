// Passability of 50-unit cells: the queries, the nearest passable point, the rebuild from slopes
// and walk surfaces, the override grids and the road cells under walk surfaces.
#include <algorithm>
#include <atomic>
#include <climits>
#include <vector>

#include "Tamb/math/mathFixed.h"
#include "terrain/geTerrain.h"
#include "terrain/geWalkSurfaces.h"
#include "vars/varCatalogue.h"

namespace Kesh {

namespace {

// Answers whether a 50-unit cell or a world point is passable, searches outward for a passable
// point near another, and rebuilds the two pass grids and the road grid for a world box. A rebuild
// sets its cells passable, then clears the failing ones row by row, judged by terrain slope or,
// near walk surfaces, by sampled heights. Because it overwrites all three grids,
// ApplyPassOverrides and ApplySurfacePassShapes have to run after it. The override setters change
// only their flag grids and record a dirty box; the pass grids follow when the overrides are
// applied.
int32_t Clamp32(int64_t v)
{
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Cell of a world coordinate: truncated toward zero, so a little below the border is cell 0.
int64_t PassCellOf(int64_t c, int64_t nBorder)
{
    return (c - nBorder) / 50;
}

// The owner is reset first, so callers get null and height 0 while the walk surfaces are not
// ready.
int32_t WalkableZOrZero(const Tamb::Point& p, GameObject** ppOwner)
{
    if (ppOwner)
        *ppOwner = nullptr;
    const IWalkSurfaces& w = GetWalkSurfaces();
    if (!w.IsReady())
        return 0;
    Tamb::Point q = p;
    return w.GetZ(q, ppOwner, false);
}

bool HasWalkableBlocks(int64_t x0, int64_t y0, int64_t x1, int64_t y1)
{
    return GetWalkSurfaces().HasBlocksInBox(
        Tamb::Box(Tamb::Point(Clamp32(x0), Clamp32(y0)), Tamb::Point(Clamp32(x1), Clamp32(y1))));
}

// May be set on one thread and read on another: the release store and acquire load make what was
// written before the store visible to a reader that sees the pointer.
std::atomic<PathClassPassFlagsSource> s_pPassFlagsSource{nullptr};

} // namespace

// Without a source each class gets flag 1, so only pass grid 1 counts.
uint32_t GetPathClassPassFlags(int32_t nClass)
{
    const PathClassPassFlagsSource pSource = s_pPassFlagsSource.load(std::memory_order_acquire);
    return pSource ? pSource(nClass) : 1;
}

void SetPathClassPassFlagsSource(PathClassPassFlagsSource pSource)
{
    s_pPassFlagsSource.store(pSource, std::memory_order_release);
}

// ---------------------------------------------------------------- queries

bool Terrain::IsPassableCell(int32_t x, int32_t y, uint32_t uFlags) const
{
    // Bit 1 asks pass grid 1 and bit 2 asks pass grid 2; with 3 both must agree, and with 0 any
    // cell passes. A grid that is asked must exist.
    if ((uFlags & 1) && !m_pPassGrid1->Get(x, y))
        return false;
    if ((uFlags & 2) && !m_pPassGrid2->Get(x, y))
        return false;
    return true;
}

bool Terrain::IsPassableCellForClass(int32_t x, int32_t y, int32_t nClass) const
{
    return IsPassableCell(x, y, GetPathClassPassFlags(nClass));
}

bool Terrain::IsPassable(const Tamb::Point& pt, uint32_t uFlags) const
{
    // Clamping after the division keeps a far-off coordinate outside the grid instead of letting
    // it wrap round to a valid cell.
    const int32_t x = Clamp32(PassCellOf(pt.x, m_nBorder)), y = Clamp32(PassCellOf(pt.y, m_nBorder));
    return IsPassableCell(x, y, uFlags);
}

bool Terrain::IsPassableForClass(const Tamb::Point& pt, int32_t nClass) const
{
    return IsPassable(pt, GetPathClassPassFlags(nClass));
}

// Gives an inclusive cell range that leaves out the two outermost cells on each side. The minimum
// rounds down and the maximum up: with border 0, 120 to 260 gives cells 2 to 6. A box beyond the
// grid comes out with its maximum below its minimum, which callers must treat as empty.
Tamb::Box Terrain::WorldBoxToPassCells(const Tamb::Box& box) const
{
    const int64_t b = m_nBorder;
    return Tamb::Box(Tamb::Point(Clamp32(std::max<int64_t>(2, (box.min.x - b) / 50)),
                                 Clamp32(std::max<int64_t>(2, (box.min.y - b) / 50))),
                     Tamb::Point(Clamp32(std::min<int64_t>((box.max.x - b + 49) / 50, m_nPassWidth - 3)),
                                 Clamp32(std::min<int64_t>((box.max.y - b + 49) / 50, m_nPassHeight - 3))));
}

// Offers cell (i, j) as a candidate: best and nBest2 change only when it is strictly nearer, so
// the first of two equal candidates stays. The result tells whether the new best is also within
// nBound2; best may have changed even when it is false.
bool Terrain::PassCellDistance(int32_t i, int32_t j, const Tamb::Point& p, Tamb::Point& best, int64_t& nBest2,
                               int64_t nBound2) const
{
    const int64_t b = m_nBorder;
    int64_t cx = b + 25 + 50 * int64_t(i), cy = b + 25 + 50 * int64_t(j);
    if (p.x > cx)
        cx += std::min<int64_t>(p.x - cx, 49);
    if (p.y > cy)
        cy += std::min<int64_t>(p.y - cy, 49);
    Tamb::Point c(Clamp32(cx), Clamp32(cy));
    int64_t d2 = (p.x - cx) * (p.x - cx) + (p.y - cy) * (p.y - cy);
    if (p.Is3D())
    {
        // A 3D source also counts the height difference to the walkable height at the candidate,
        // so a cell close by but on another level can lose to a farther one.
        c.z = WalkableZOrZero(c, nullptr);
        d2 += (int64_t(p.z) - c.z) * (int64_t(p.z) - c.z);
    }
    if (d2 >= nBest2)
        return false;
    best = c;
    nBest2 = d2;
    return d2 <= nBound2;
}

// Without a current terrain the answer is (-1, -1), the same as for a search that finds nothing.
Tamb::Point FindNearestPassablePoint(const Tamb::Point& source, int32_t nRadius)
{
    const Terrain* t = GetCurrentTerrain();
    return t ? FindNearestPassablePoint(*t, source, nRadius) : Tamb::Point(-1, -1);
}

Tamb::Point FindNearestPassablePoint(const Terrain& terrain, const Tamb::Point& source, int32_t nRadius)
{
    const Terrain* t = &terrain;
    Tamb::Point best(-1, -1);
    const int64_t W = t->GetPassWidth(), H = t->GetPassHeight();
    const int64_t cx = PassCellOf(source.x, t->GetBorder()), cy = PassCellOf(source.y, t->GetBorder());
    // A source on a passable cell comes back unchanged, height included. The grid's outermost
    // cells are not accepted, and pass grid 1 alone is asked here and below.
    if (cx >= 1 && cx <= W - 2 && cy >= 1 && cy <= H - 2 && t->IsPassableCell(int32_t(cx), int32_t(cy), 1))
        return source;
    // The radius is rounded up to cells, so 120 becomes 3; zero or less searches as far as the
    // grid's longer side.
    const int64_t R = nRadius > 0 ? (int64_t(nRadius) + 49) / 50 : std::max(W, H);
    int64_t nBest2 = INT64_MAX;
    auto offer = [&](int64_t i, int64_t j) {
        if (t->IsPassableCell(int32_t(i), int32_t(j), 1))
            t->PassCellDistance(int32_t(i), int32_t(j), source, best, nBest2, INT64_MAX);
    };
    // Square rings of growing size around the source's cell. Ring 0 needs no visit, as the test
    // above has already turned that cell down.
    for (int64_t k = 1; k <= R; ++k)
    {
        const int64_t c0 = std::max<int64_t>(cx - k, 1), c1 = std::min<int64_t>(cx + k, W - 2);
        if (cy - k >= 1)
            for (int64_t i = c0; i <= c1; ++i)
                offer(i, cy - k);
        if (cy + k <= H - 2)
            for (int64_t i = c0; i <= c1; ++i)
                offer(i, cy + k);
        const int64_t r0 = std::max<int64_t>(cy - k, 1), r1 = std::min<int64_t>(cy + k, H - 2);
        for (int64_t j = r0 + 1; j < r1; ++j)
        {
            if (cx - k >= 1)
                offer(cx - k, j);
            if (cx + k <= W - 2)
                offer(cx + k, j);
        }
        if (nBest2 <= ((k + 1) * 50) * ((k + 1) * 50))
            break;
    }
    return best;
}

// ---------------------------------------------------------------- rebuild

void Terrain::GetSlopeLimits(int32_t& n25, int32_t& n100)
{
    // The cap at 80 degrees keeps the cosine well away from zero for the divisions below.
    const int32_t nDegrees = std::clamp(Vars::const_MaxPassableTerrainSlope.m_nValue, 0, 80);
    int32_t s = 0, c = 0;
    Tamb::SinCos(nDegrees * 60, s, c);
    // Both limits are tangent times distance, for 25 and 100 units; the scale of sine and cosine
    // cancels out. A slope of 45 degrees gives about 25 and 100.
    n25 = (50 * s) / (2 * c);
    n100 = (100 * s) / c;
}

void Terrain::RebuildPassability(const Tamb::Box& box, bool bSurfaces)
{
    int32_t n25 = 0, n100 = 0;
    GetSlopeLimits(n25, n100);
    const Tamb::Box cells = WorldBoxToPassCells(box);
    const int32_t x0 = cells.min.x, y0 = cells.min.y, x1 = cells.max.x, y1 = cells.max.y;
    if (x1 < x0 || y1 < y0)
        return;
    ++m_nPassRebuilds;
    // Start from passable and no road, so that the row pass need only write impassable runs and
    // road cells. Spans include their last cell.
    for (int32_t y = y0; y <= y1; ++y)
    {
        m_pPassGrid1->SetRowSpan(x0, x1, y, 1);
        m_pPassGrid2->SetRowSpan(x0, x1, y, 1);
        m_pRoad->SetRowSpan(x0, x1, y, 0);
    }
    for (int32_t y = y0; y <= y1; ++y)
        RebuildRow(y, x0, x1, bSurfaces, n25, n100);
}

void Terrain::RebuildRow(int32_t y, int32_t x0, int32_t x1, bool bSurfaces, int32_t n25, int32_t n100)
{
    const int64_t b = m_nBorder, Y = b + 50 * int64_t(y);
    const int32_t nWalk = Vars::const_MaxWalkableHeightDiff.m_nValue;
    const int32_t W = m_nHMapWidth, H = m_nHMapHeight;
    // The cell's sample and its neighbours; the sizes checked at Init keep them inside the map,
    // the clamp only guards the last column and row of odd borders.
    const int32_t row = std::min<int32_t>(int32_t((50 * int64_t(y) + b + 25) / 100), H - 1);
    // Two cells share a height sample and each looks towards its own side: with border 0, rows 4
    // and 5 both use sample row 2, row 4 compares it with row 1 and row 5 with row 3.
    const int32_t rowN = std::clamp(y & 1 ? row + 1 : row - 1, 0, H - 1);
    const uint16_t* pRow = m_pHeightMap + int64_t(row) * W;
    const uint16_t* pRowN = m_pHeightMap + int64_t(rowN) * W;
    const int32_t col0 = int32_t((b + 25) / 100);

    // One query for the whole row, a cell wider on each side, spares the queries per chunk where
    // no walk surface is near.
    const bool bRowSurfaces = bSurfaces && HasWalkableBlocks(b + 50 * int64_t(x0) - 50, Y - 50,
                                                             b + 50 * (int64_t(x1) + 2), Y + 50);
    bool bChunkSurfaces = false;
    int32_t nRunStart = -1;
    // Collects neighbouring impassable cells and writes them to both grids as one span; nEnd is
    // the first cell after the run. Does nothing when no run is open.
    auto endRun = [&](int32_t nEnd) {
        if (nRunStart < 0)
            return;
        m_pPassGrid1->SetRowSpan(nRunStart, nEnd - 1, y, 0);
        m_pPassGrid2->SetRowSpan(nRunStart, nEnd - 1, y, 0);
        nRunStart = -1;
    };
    for (int32_t x = x0; x <= x1; ++x)
    {
        // Asked again every 32 cells for the next 32 * 50 = 1600 units, so the costly sampling is
        // confined to chunks near a surface.
        if (bRowSurfaces && (x - x0) % 32 == 0)
            bChunkSurfaces = HasWalkableBlocks(b + 50 * int64_t(x) - 50, Y - 50, b + 50 * int64_t(x) + 1600, Y + 50);
        bool bPassable;
        if (bChunkSurfaces && bRowSurfaces)
            bPassable = SurfaceCellPassable(x, y, n25, nWalk);
        else
        {
            const int32_t col = std::min(col0 + x / 2, W - 1);
            const int32_t colN = std::clamp(x & 1 ? col + 1 : col - 1, 0, W - 1);
            const int32_t h = pRow[col];
            // Heights are 16 bits unsigned, so they are widened before subtracting. With a limit
            // of 100, samples of 500 and 620 differ by 120 and make the cell impassable.
            const int32_t dx = int32_t(pRow[colN]) - h, dy = int32_t(pRowN[col]) - h;
            bPassable = dx >= -n100 && dx <= n100 && dy >= -n100 && dy <= n100;
        }
        if (!bPassable && nRunStart < 0)
            nRunStart = x;
        else if (bPassable)
            endRun(x);
    }
    // Closes a run that reaches the last cell, which no passable cell has ended.
    endRun(x1 + 1);
}

// Compares the height at the cell's centre with a 3 x 3 pattern of points 25 units apart, from the
// cell's minimum corner to its far edges. Also sets the road bit, so it relies on
// RebuildPassability having cleared the road grid.
bool Terrain::SurfaceCellPassable(int32_t x, int32_t y, int32_t n25, int32_t nWalk)
{
    const int64_t b = m_nBorder, X = b + 50 * int64_t(x), Y = b + 50 * int64_t(y);
    GameObject* pCentreOwner = nullptr;
    int32_t z0 = 0;
    if (const IWalkSurfaces& w = GetWalkSurfaces(); w.IsReady())
        z0 = w.GetZAt(Tamb::Point(Clamp32(X + 25), Clamp32(Y + 25)), &pCentreOwner);
    bool bFailed = false;
    for (int l = 0; l < 3 && !bFailed; ++l)
        for (int m = 0; m < 3; ++m)
        {
            GameObject* pOwner = nullptr;
            const int32_t z = WalkableZOrZero(Tamb::Point(Clamp32(X + 25 * m), Clamp32(Y + 25 * l)), &pOwner);
            int64_t d = std::abs(int64_t(z) - z0);
            // The eight outer points count 5/7 of their difference, rounded down. With a limit of
            // 25, a step of 36 becomes 25 and passes, while 37 becomes 26 and fails.
            if (!(m == 1 && l == 1))
                d = d * 5 / 7;
            // An object's surface at either end of the comparison brings in the walkable step
            // limit; bare terrain at both ends uses the slope limit.
            const int32_t nLimit = pOwner || pCentreOwner ? nWalk : n25;
            if (d > nLimit)
            {
                bFailed = true;
                break;
            }
        }
    GameObject* pCornerOwner = nullptr;
    WalkableZOrZero(Tamb::Point(Clamp32(X), Clamp32(Y)), &pCornerOwner);
    if (pCornerOwner)
    {
        // The road bit depends on the minimum corner alone and is set even when the cell fails the
        // height test.
        m_pRoad->Set(x, y, 1);
        if (nWalk < 0)
            return false;
    }
    return !bFailed;
}

// ---------------------------------------------------------------- overrides

void Terrain::ApplyPassOverrides(const Tamb::Box& box)
{
    // Lays the two flag grids over both pass grids. Where a cell is flagged in both, impassable
    // wins.
    const Tamb::Box cells = WorldBoxToPassCells(box);
    const int32_t* impTiles = m_pForceImpassable->GetTiles();
    const int32_t* passTiles = m_pForcePassable->GetTiles();
    const int32_t nTilesX = m_pForceImpassable->GetTilesX();
    for (int32_t y = cells.min.y; y <= cells.max.y; ++y)
    {
        // The tile index is computed from the impassable grid and used for both, so the two flag
        // grids must have the same layout.
        const int64_t t0 = int64_t(nTilesX) * (y / 128);
        for (int32_t x = cells.min.x; x <= cells.max.x;)
        {
            // Runs stop at tile borders: cells 100 to 300 are taken as 100 to 127, 128 to 255 and
            // 256 to 300. Both branches below move x on themselves.
            const int32_t nEnd = std::min(cells.max.x, (x / 128) * 128 + 127);
            const int32_t imp = impTiles[t0 + x / 128], pass = passTiles[t0 + x / 128];
            if (imp > 0 || (imp == 0 && pass >= 0))
            {
                // Uniform tiles: the whole run at once.
                const uint32_t v = imp > 0 ? 0 : 1;
                // Two clear tiles leave the cells as the rebuild made them.
                if (imp > 0 || pass > 0)
                {
                    m_pPassGrid1->SetRowSpan(x, nEnd, y, v);
                    m_pPassGrid2->SetRowSpan(x, nEnd, y, v);
                }
                x = nEnd + 1;
                continue;
            }
            for (; x <= nEnd; ++x)
            {
                // Reached when a tile that matters is mixed, so the flags are read cell by cell.
                if (m_pForceImpassable->GetCell(x, y))
                {
                    m_pPassGrid1->Set(x, y, 0);
                    m_pPassGrid2->Set(x, y, 0);
                }
                else if (m_pForcePassable->GetCell(x, y))
                {
                    m_pPassGrid1->Set(x, y, 1);
                    m_pPassGrid2->Set(x, y, 1);
                }
            }
        }
    }
}

void Terrain::SetPassOverrideBox(FlagGrid* pGrid, const Tamb::Box& box, const float* pMask, int32_t nStride,
                                 uint8_t uValue)
{
    if (!pGrid)
        return;
    const int64_t b = m_nBorder;
    // Reaches one cell further on each side than WorldBoxToPassCells: with border 0, 500 to 600
    // gives cells 9 to 13 instead of 10 to 12.
    const int32_t x0 = Clamp32(std::max<int64_t>(2, (box.min.x - b - 50) / 50));
    const int32_t x1 = Clamp32(std::min<int64_t>((box.max.x - b + 99) / 50, m_nPassWidth - 3));
    const int32_t y0 = Clamp32(std::max<int64_t>(2, (box.min.y - b - 50) / 50));
    const int32_t y1 = Clamp32(std::min<int64_t>((box.max.y - b + 99) / 50, m_nPassHeight - 3));
    for (int32_t y = y0; y <= y1 && x0 <= x1; ++y)
    {
        if (!pMask)
        {
            pGrid->SetRowSpan(x0, x1, y, uValue);
            continue;
        }
        // The mask is indexed by absolute cell, not from the box's corner, so it has to cover the
        // rows and columns written. Cells at zero or below keep their flag.
        for (int32_t x = x0; x <= x1; ++x)
            if (!(pMask[int64_t(y) * nStride + x] <= 0.0f))
                pGrid->SetCell(x, y, uValue);
    }
    // The start of the last cell is enough as a maximum: WorldBoxToPassCells rounds up and turns
    // this box back into x0 to x1.
    const Tamb::Box world(Tamb::Point(Clamp32(b + 50 * int64_t(x0)), Clamp32(b + 50 * int64_t(y0))),
                          Tamb::Point(Clamp32(b + 50 * int64_t(x1)), Clamp32(b + 50 * int64_t(y1))));
    AddPassDirtyBox(world);
}

// A cell belongs to the circle when its minimum corner is within the radius, the rim included.
// With border 0, centre (1000, 1000) and radius 100, row 20 gets cells 18 to 22 and row 22 only
// cell 20.
void Terrain::FillPassCircle(FlagGrid* pGrid, const Tamb::Point& centre, int32_t nRadius, uint8_t uValue)
{
    if (!pGrid)
        return;
    const int64_t b = m_nBorder, px = int64_t(centre.x) - b, py = int64_t(centre.y) - b, r = nRadius;
    const int64_t rr = r * r;
    const int32_t y0 = Clamp32(std::max<int64_t>(2, (py - r - 50) / 50));
    const int32_t y1 = Clamp32(std::min<int64_t>((py + r + 99) / 50, m_nPassHeight - 3));
    const int32_t x0 = Clamp32(std::max<int64_t>(2, (px - r - 50) / 50));
    const int32_t x1 = Clamp32(std::min<int64_t>((px + r + 99) / 50, m_nPassWidth - 3));
    for (int32_t i = y0; i <= y1; ++i)
    {
        const int64_t dy = 50 * int64_t(i) - py;
        int32_t nFirst = -1;
        int32_t j = x0;
        // A row crosses a circle in one unbroken run, so the scan can stop at the first cell after
        // it. Either way j ends one past the last cell inside.
        for (; j <= x1; ++j)
        {
            const int64_t dx = 50 * int64_t(j) - px;
            const bool bInside = dx * dx + dy * dy <= rr;
            if (bInside && nFirst < 0)
                nFirst = j;
            else if (!bInside && nFirst >= 0)
                break;
        }
        if (nFirst >= 0)
            pGrid->SetRowSpan(nFirst, j - 1, i, uValue);
    }
    const Tamb::Box world(Tamb::Point(Clamp32(b + 50 * int64_t(x0)), Clamp32(b + 50 * int64_t(y0))),
                          Tamb::Point(Clamp32(b + 50 * int64_t(x1)), Clamp32(b + 50 * int64_t(y1))));
    AddPassDirtyBox(world);
}

void Terrain::SetForcePassableCircle(const Tamb::Point& centre, int32_t nRadius, uint8_t uValue)
{
    FillPassCircle(m_pForcePassable, centre, nRadius, uValue);
}

void Terrain::SetForceImpassableCircle(const Tamb::Point& centre, int32_t nRadius, uint8_t uValue)
{
    FillPassCircle(m_pForceImpassable, centre, nRadius, uValue);
}

// Takes the forced-passable flag away by writing 0; forced-impassable flags in the same box are
// not touched.
void Terrain::ClearForcePassableBox(const Tamb::Box& box, const float* pMask)
{
    SetPassOverrideBox(m_pForcePassable, box, pMask, m_nPassWidth, 0);
}

void Terrain::SetForceImpassableBox(const Tamb::Box& box, const float* pMask, uint8_t uValue)
{
    SetPassOverrideBox(m_pForceImpassable, box, pMask, m_nPassWidth, uValue);
}

// ---------------------------------------------------------------- roads under walk surfaces

void Terrain::ApplyPassShape(const Tamb::Box& clip, const Tamb::Point* tri)
{
    Tamb::Box bb;
    for (int i = 0; i < 3; ++i)
        bb.AddPoint(tri[i]);
    const int64_t b = m_nBorder;
    // From here on rows are pass cells, limited to the span table's size; the triangle is in world
    // units and the clip box in cells with an inclusive maximum.
    const int32_t r0 = Clamp32(std::max<int64_t>((bb.min.y - b) / 50, 0));
    const int32_t r1 = Clamp32(std::min<int64_t>((int64_t(bb.max.y) - b + 49) / 50, nSpanTableRows - 1));
    TSpanRow* table = GetSpanTable();
    // The table is used again for each triangle, so its rows must be emptied before the three
    // edges widen them.
    ResetSpanRows(table, r0, r1);
    ScanTriangleEdge(table, tri[0], tri[1], 50, int32_t(b));
    ScanTriangleEdge(table, tri[0], tri[2], 50, int32_t(b));
    ScanTriangleEdge(table, tri[1], tri[2], 50, int32_t(b));
    for (int32_t y = std::max(r0, clip.min.y); y <= std::min(r1, clip.max.y); ++y)
    {
        const TSpanRow& row = table[y];
        // No edge reached this row.
        if (row.nMax < row.nMin)
            continue;
        const int32_t f = std::max(row.nMin, clip.min.x), l = std::min(row.nMax, clip.max.x);
        if (f <= l)
            MarkRoadSpan(y, f, l, row.nZMin, row.nZMax);
    }
    // The dirty box follows the triangle, not the clip box, and is recorded even when no cell was
    // marked. It is a cell wider on each side and cut to the map.
    Tamb::Box grown(Tamb::Point(std::max<int32_t>(0, Clamp32(int64_t(bb.min.x) - 50)),
                                std::max<int32_t>(0, Clamp32(int64_t(bb.min.y) - 50))),
                    Tamb::Point(std::min(m_nMapWidth, Clamp32(int64_t(bb.max.x) + 50)),
                                std::min(m_nMapHeight, Clamp32(int64_t(bb.max.y) + 50))));
    if (!grown.IsEmpty())
        AddPassDirtyBox(grown);
}

// Expects 3 * nCount points, three in a row for each triangle.
void Terrain::ApplySurfacePassShapes(const Tamb::Box& clip, const Tamb::Point* pTriangles, int32_t nCount)
{
    for (int32_t i = 0; i < nCount; ++i)
        ApplyPassShape(clip, pTriangles + 3 * i);
}

// Marks cells where the surface is level with the terrain or above it. Bits are only set, so
// overlapping triangles add up; the span must hold at least one cell, as its length is a divisor.
void Terrain::MarkRoadSpan(int32_t nRow, int32_t nFirst, int32_t nLast, int32_t z0, int32_t z1)
{
    const int64_t n = int64_t(nLast) - nFirst + 1, b = m_nBorder;
    for (int64_t k = 0; k < n; ++k)
    {
        const int64_t i = nFirst + k;
        // The height rises in equal steps and reaches z1 at the last cell: from 100 to 200 over
        // four cells it is 125, 150, 175 and 200. Over ground at 160 the last two become road.
        const int64_t nThreshold = z0 + ((k + 1) * (int64_t(z1) - z0)) / n;
        const int32_t h = GetHeight(Tamb::Point(Clamp32(b + 50 * i + 25), Clamp32(b + 50 * int64_t(nRow) + 25)));
        if (nThreshold >= h)
            m_pRoad->Set(int32_t(i), nRow, 1);
    }
}

} // namespace Kesh
