// Height, type and hole edits. Permanent edits make the new value the base (xor entry 0);
// temporary ones keep each xor entry equal to current XOR base, so the realm's refresh can undo
// them in a box and apply the object surfaces again. Heights are computed wide and clamped into
// 0 .. 65535 rather than wrapped.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>

#include "Tamb/math/mathFixed.h"
#include "terrain/geTerrain.h"
#include "vars/varCatalogue.h"

namespace Kesh {

using Tamb::Box;
using Tamb::Point;

namespace {

// Takes 64 bits so that a product or blend far outside the range arrives whole: 70000 becomes
// 65535 and -5 becomes 0.
uint16_t ClampHeight(int64_t v)
{
    return uint16_t(std::clamp<int64_t>(v, 0, Terrain::MAX_HEIGHT_SCALED));
}

// Saturates instead of wrapping, so a coordinate near the int32 limits stays on its own side of
// the map after a shift or a multiplication by 100.
int32_t Clamp32(int64_t v)
{
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Grows a box that starts as the first corner alone. Only x and y are widened; the z values stay
// those of corner 0, so callers may use x and y only.
Box CornerBounds(const Point* tri)
{
    Box b(tri[0], tri[0]);
    for (int i = 1; i < 3; ++i)
    {
        b.min.x = std::min(b.min.x, tri[i].x), b.min.y = std::min(b.min.y, tri[i].y);
        b.max.x = std::max(b.max.x, tri[i].x), b.max.y = std::max(b.max.y, tri[i].y);
    }
    return b;
}

} // namespace

THeightPlane HeightPlaneFromTriangle(const Point* t)
{
    // Corners are scaled from hundredths to world units, and a corner without a height counts as z
    // = 0.
    auto v = [](const Point& p) {
        return Vec3{float(p.x) * 0.01f, float(p.y) * 0.01f, float(p.Is3D() ? p.z : 0) * 0.01f};
    };
    Plane pl;
    PlaneFromPoints(&pl, v(t[0]), v(t[1]), v(t[2]));
    return THeightPlane{pl.a, pl.b, pl.c, pl.d};
}

uint16_t PlaneHeight(int32_t x, int32_t y, const THeightPlane& p)
{
    // With c near 0 the plane is close to vertical and has no single height at (x, y); the
    // division below would give a huge or undefined result.
    if (p.c >= -0.0001f && p.c <= 0.0001f)
        return 0;
    // Solves the plane equation for z. With a = 0, b = 0, c = 1, d = -2 this gives z = 2, stored
    // as 200.
    const float z = -((float(y) * 0.01f) * p.b + (float(x) * 0.01f) * p.a + p.d) / p.c;
    // Written as a negated comparison so that NaN also ends here; it would pass a plain z < 0 test
    // and reach the integer cast.
    if (!(z >= 0.0f))
        return 0;
    const float h = z * 100.0f;
    // The cap comes before the cast because converting a float outside the integer's range is
    // undefined. Fractions are cut off, not rounded.
    return h >= 65535.0f ? uint16_t(65535) : uint16_t(int32_t(h));
}

// Fills the calling thread's span table and returns the rows worth reading. A triangle entirely
// off the table yields nFirst > nLast, which makes the callers' row loops run zero times.
void Terrain::ScanTriangleRows(const Point* tri, int32_t nShift, int32_t& nFirst, int32_t& nLast)
{
    Point p[3];
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    for (int i = 0; i < 3; ++i)
    {
        p[i] = Point(Clamp32(int64_t(tri[i].x) + nShift), Clamp32(int64_t(tri[i].y) + nShift), tri[i].z);
        // The first row is rounded down and the last one up: y from 120 to 260 gives rows 1 to 3.
        // Negative values are truncated towards zero, which does no harm as the first row is
        // clamped to 0 below.
        lo = std::min<int64_t>(lo, p[i].y / 100);
        hi = std::max<int64_t>(hi, (int64_t(p[i].y) + 99) / 100);
    }
    nFirst = Clamp32(std::max<int64_t>(lo, 0));
    nLast = Clamp32(std::min<int64_t>(hi, nSpanTableRows - 1));
    TSpanRow* table = GetSpanTable();
    // The table is reused by every scan on this thread, so rows left by an earlier triangle must
    // be emptied before the edges widen them.
    ResetSpanRows(table, nFirst, nLast);
    // A row is complete only after all three edges, since its left and right ends usually come
    // from different ones.
    ScanTriangleEdge(table, p[0], p[1], 100, 0);
    ScanTriangleEdge(table, p[0], p[2], 100, 0);
    ScanTriangleEdge(table, p[1], p[2], 100, 0);
}

// Records the ground touched by a height or hole triangle: its bounds grown by 100 units, then cut
// to the clip box (cells, hence the factor 100) and the map. Corners from x = 250 to 430 with a
// wide clip mark 150 to 530.
void Terrain::AddEditHeightBox(const Box& clip, const Point* tri)
{
    const Box c = CornerBounds(tri);
    const int64_t x0 = std::max<int64_t>({int64_t(c.min.x) - 100, 100 * int64_t(clip.min.x), 0});
    const int64_t x1 = std::min<int64_t>({int64_t(c.max.x) + 100, 100 * int64_t(clip.max.x), m_nMapWidth});
    const int64_t y0 = std::max<int64_t>({int64_t(c.min.y) - 100, 100 * int64_t(clip.min.y), 0});
    const int64_t y1 = std::min<int64_t>({int64_t(c.max.y) + 100, 100 * int64_t(clip.max.y), m_nMapHeight});
    // Drops an inverted box and a single point; a box that is flat in just one direction is still
    // recorded.
    if (x1 < x0 || y1 < y0 || (x0 == x1 && y0 == y1))
        return;
    AddHeightDirtyBox(Box(Point(int32_t(x0), int32_t(y0)), Point(int32_t(x1), int32_t(y1))));
}

// ---------------------------------------------------------------- heights

void Terrain::FlattenToTriangle(const Box& clip, const Point* tri, int32_t nMode)
{
    if (!m_pHeightMap || m_nHMapWidth <= 0)
        return;
    int32_t r0, r1;
    // No shift here: height sample x lies exactly at world 100 * x, the position at which
    // SetHeightSpan evaluates the plane.
    ScanTriangleRows(tri, 0, r0, r1);
    const THeightPlane plane = HeightPlaneFromTriangle(tri);
    const TSpanRow* table = GetSpanTable();
    const int32_t y0 = std::max({r0, clip.min.y, 0}), y1 = std::min({r1, clip.max.y, m_nHMapHeight - 1});
    for (int32_t r = y0; r <= y1; ++r)
    {
        const TSpanRow& row = table[r];
        // A row that no edge widened still has its maximum below its minimum.
        if (row.nMax < row.nMin)
            continue;
        const int32_t f = std::max({row.nMin, clip.min.x, 0}), l = std::min({row.nMax, clip.max.x, m_nHMapWidth - 1});
        if (f <= l)
            SetHeightSpan(r, f, l, plane, nMode);
    }
    // Marked in every mode, undo included, and without checking whether a height really changed.
    AddEditHeightBox(clip, tri);
}

// Does no bounds checks: row and span must already be clipped to the height map, as
// FlattenToTriangle does. In undo mode the plane is ignored.
void Terrain::SetHeightSpan(int32_t r, int32_t nFirst, int32_t nLast, const THeightPlane& plane, int32_t nMode)
{
    if (nMode == emUndo)
    {
        UndoHeightSpan(r, nFirst, nLast);
        return;
    }
    uint16_t* row = m_pHeightMap + int64_t(r) * m_nHMapWidth;
    for (int32_t x = nFirst; x <= nLast; ++x)
    {
        const uint16_t h = PlaneHeight(Clamp32(100 * int64_t(x)), Clamp32(100 * int64_t(r)), plane);
        // Keeps the way back: with base 100 and new height 120 the xor entry is 28, and 120 xor 28
        // gives 100 again.
        if (nMode == emTemporary)
            SetHeightCellTracked(row[x], m_pHeightXor, x, r, h);
        else
        {
            row[x] = h;
            // A zero entry makes the new height the base, so a later undo leaves it alone. Modes
            // other than the named ones skip this and keep the old entry.
            if (nMode == emPermanent && m_pHeightXor)
                m_pHeightXor->Set(x, r, 0);
        }
    }
}

// Expects 3 * nCount points. Triangles are applied in order, so where they overlap the last one
// decides the height.
void Terrain::ApplySurfaceHeightTriangles(const Box& clip, const Point* pTriangles, int32_t nCount)
{
    for (int32_t i = 0; i < nCount; ++i)
        FlattenToTriangle(clip, pTriangles + 3 * i, emTemporary);
}

void Terrain::SetHeightCircle(const Point& centre, int32_t nInner, int32_t nOuter, int32_t nHeight, int32_t nMode)
{
    // With fewer than two columns the upper clamp bound m_nHMapWidth - 2 would be below the lower
    // one, which std::clamp does not allow.
    if (!m_pHeightMap || m_nHMapWidth < 2)
        return;
    const int64_t cx = centre.x, cy = centre.y, a = nInner, R = nOuter;
    const int64_t x0 = std::clamp<int64_t>((cx - R - 100) / 100, 0, m_nHMapWidth - 2);
    const int64_t x1 = std::clamp<int64_t>((cx + R + 100) / 100, 0, m_nHMapWidth - 2);
    const int64_t y0 = std::clamp<int64_t>((cy - R - 100) / 100, 0, m_nHMapHeight - 2);
    const int64_t y1 = std::clamp<int64_t>((cy + R + 100) / 100, 0, m_nHMapHeight - 2);
    bool bChanged = false;
    for (int64_t i = y0; i <= y1; ++i)
        for (int64_t k = x0; k <= x1; ++k)
        {
            // Squared distances are compared in 64 bits, so the root is needed only for samples in
            // the blend ring.
            const int64_t d2 = (100 * i - cy) * (100 * i - cy) + (100 * k - cx) * (100 * k - cx);
            if (d2 > R * R)
                continue;
            uint16_t& cell = m_pHeightMap[i * m_nHMapWidth + k];
            const int64_t old = cell;
            int64_t v = nHeight;
            // Inside the inner radius the target height applies in full; from there it blends
            // linearly to the old height at the outer radius. With radii 100 and 300, target 1000,
            // old height 2000 and distance 200, the result is 1500. For radii of 0 or more,
            // getting here means a < R, so the divisor is not zero.
            if (d2 > a * a)
            {
                const int64_t e = int64_t(Tamb::IntSqrt64(uint64_t(d2)));
                const float f = float(old - nHeight) * (float(e - a) / float(R - a)) + float(nHeight);
                // Limits the float before the cast, which would be undefined beyond the int64
                // range.
                v = f >= 9.2e18f ? INT64_MAX : f <= -9.2e18f ? INT64_MIN : int64_t(f);
            }
            // The mode is applied after blending, so lowering or raising compares each sample's
            // blended value with its own old height.
            if (nMode == 1)
                v = std::min(v, old);
            else if (nMode == 2)
                v = std::max(v, old);
            const uint16_t h = ClampHeight(v);
            bChanged = bChanged || h != cell;
            cell = h;
            // Done for each sample in the circle, even one whose height stays: a temporary height
            // found there becomes permanent.
            if (m_pHeightXor)
                m_pHeightXor->Set(int32_t(k), int32_t(i), 0);
        }
    if (bChanged)
        AddHeightDirtyBox(Box(Point(Clamp32(std::max<int64_t>(cx - R, 0)), Clamp32(std::max<int64_t>(cy - R, 0))),
                              Point(Clamp32(std::min<int64_t>(cx + R, m_nMapWidth)),
                                    Clamp32(std::min<int64_t>(cy + R, m_nMapHeight)))));
}

void Terrain::ScaleHeight(int32_t nNumerator, int32_t nDenominator)
{
    // No quotient for a zero denominator: nothing changes.
    if (!m_pHeightMap || nDenominator == 0)
        return;
    const int64_t n = int64_t(m_nHMapWidth) * m_nHMapHeight;
    // Multiplies before dividing, in 64 bits, and truncates: 1001 scaled by 3 / 2 becomes 1501. A
    // negative ratio ends at 0.
    for (int64_t i = 0; i < n; ++i)
        m_pHeightMap[i] = ClampHeight(int64_t(nNumerator) * m_pHeightMap[i] / nDenominator);
    // The old entries were differences between unscaled values and would restore nonsense, so the
    // scaled heights become the new base.
    if (m_pHeightXor)
        m_pHeightXor->Fill(0);
    InvalidateAllHeight();
}

void Terrain::UndoHeightChanges(const Box& box)
{
    if (!m_pHeightMap || m_nHMapWidth <= 0)
        return;
    // The cell range is inclusive at both ends. This method adds no change record itself.
    const Box c = WorldBoxToHeightCells(box);
    for (int32_t r = c.min.y; r <= c.max.y; ++r)
        UndoHeightSpan(r, c.min.x, c.max.x);
}

void Terrain::RestoreHeight()
{
    if (m_pHeightMap && m_nHMapWidth > 0)
        for (int32_t r = 0; r < m_nHMapHeight; ++r)
            UndoHeightSpan(r, 0, m_nHMapWidth - 1);
    // Must follow the undo: the xor entries are the sole link back to the base heights, and
    // clearing them first would make the temporary heights permanent.
    ClearHeightRestore();
}

// Changes no height; it declares the current ones to be the base.
void Terrain::ClearHeightRestore()
{
    if (m_pHeightXor)
        m_pHeightXor->Fill(0);
}

// ---------------------------------------------------------------- types

void Terrain::SetTypeTriangle(const Box& clip, const Point* tri, uint8_t uType, bool bUndo)
{
    if (!m_pTypeMap || m_nTMapWidth <= 0)
        return;
    int32_t r0, r1;
    // Type cell k is centred on world 100 * k - 50, so the corners move by half a cell first: y =
    // 250 becomes 300 and falls on row 3.
    ScanTriangleRows(tri, 50, r0, r1);
    const TSpanRow* table = GetSpanTable();
    const int32_t y0 = std::max({r0, clip.min.y, 0}), y1 = std::min({r1, clip.max.y, m_nTMapHeight - 1});
    for (int32_t r = y0; r <= y1; ++r)
    {
        const TSpanRow& row = table[r];
        if (row.nMax < row.nMin)
            continue;
        const int32_t f = std::max({row.nMin, clip.min.x, 0}), l = std::min({row.nMax, clip.max.x, m_nTMapWidth - 1});
        if (f > l)
            continue;
        // Undo skips the slope test, so it also reaches cells whose surroundings have become steep
        // since they were painted.
        if (bUndo)
            UndoTypeSpan(r, f, l);
        else
            SetTypeSpanSlopeLimited(r, f, l, uType);
    }
    Box c = CornerBounds(tri);
    // Includes the half-cell shift plus a margin of 100 below and 200 above: corners from x = 250
    // to 430 give 200 to 680 before clipping. Unlike the height box, one that is flat in either
    // direction is dropped.
    const int64_t x0 = std::max<int64_t>({int64_t(c.min.x) + 50 - 100, 100 * int64_t(clip.min.x), 0});
    const int64_t x1 = std::min<int64_t>({int64_t(c.max.x) + 50 + 200, 100 * int64_t(clip.max.x), m_nMapWidth});
    const int64_t ya = std::max<int64_t>({int64_t(c.min.y) + 50 - 100, 100 * int64_t(clip.min.y), 0});
    const int64_t yb = std::min<int64_t>({int64_t(c.max.y) + 50 + 200, 100 * int64_t(clip.max.y), m_nMapHeight});
    if (x1 > x0 && yb > ya)
        AddTypeDirtyBox(Box(Point(int32_t(x0), int32_t(ya)), Point(int32_t(x1), int32_t(yb))));
}

// Paints only cells whose height differs from each existing neighbour, diagonals included, by no
// more than the limit. The write is tracked, so UndoTypeSpan can take it back.
void Terrain::SetTypeSpanSlopeLimited(int32_t r, int32_t nFirst, int32_t nLast, uint8_t uType)
{
    const int32_t nLimit = Vars::const_ApplyTypeMaxSlope.m_nValue;
    // Neighbours must lie inside both maps; those beyond the edge are skipped and do not count as
    // steep.
    const int32_t W = std::min(m_nTMapWidth, m_nHMapWidth), H = std::min(m_nTMapHeight, m_nHMapHeight);
    auto h = [this](int32_t x, int32_t y) { return int32_t(m_pHeightMap[int64_t(y) * m_nHMapWidth + x]); };
    for (int32_t x = std::max(nFirst, 0); x <= std::min(nLast, m_nTMapWidth - 1); ++x)
    {
        if (r < 0 || r >= m_nTMapHeight)
            break;
        const int32_t h0 = h(x, r);
        bool bSteep = false;
        for (int32_t dy = -1; dy <= 1 && !bSteep; ++dy)
            for (int32_t dx = -1; dx <= 1; ++dx)
            {
                const int32_t nx = x + dx, ny = r + dy;
                if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= W || ny >= H)
                    continue;
                // A difference equal to the limit still passes: with a limit of 100, heights 500
                // and 600 allow painting, 500 and 601 do not.
                if (std::abs(h(nx, ny) - h0) > nLimit)
                {
                    bSteep = true;
                    break;
                }
            }
        if (!bSteep)
            SetTypeCellTracked(m_pTypeMap[int64_t(r) * m_nTMapWidth + x], m_pTypeXor, x, r, uType);
    }
}

// pTypes holds one type per triangle, pTriangles three points per triangle.
void Terrain::ApplySurfaceTypeTriangles(const Box& clip, const Point* pTriangles, int32_t nCount, const uint8_t* pTypes,
                                        bool bUndo)
{
    for (int32_t i = 0; i < nCount; ++i)
        SetTypeTriangle(clip, pTriangles + 3 * i, pTypes[i], bUndo);
}

void Terrain::SetTypeCircle(const Point& centre, int32_t nRadius, uint8_t uType)
{
    if (!m_pTypeMap || m_nTMapWidth <= 0)
        return;
    const int64_t cx = centre.x, cy = centre.y, R = nRadius;
    // The range is one cell wider than the circle on both sides, to absorb the truncating
    // division; the distance test below picks the exact cells.
    const int64_t x0 = std::clamp<int64_t>((cx + 50 - R - 100) / 100, 0, m_nTMapWidth - 1);
    const int64_t x1 = std::clamp<int64_t>((cx + 50 + R + 100) / 100, 0, m_nTMapWidth - 1);
    const int64_t y0 = std::clamp<int64_t>((cy - R - 50) / 100, 0, m_nTMapHeight - 1);
    const int64_t y1 = std::clamp<int64_t>((cy + R + 150) / 100, 0, m_nTMapHeight - 1);
    int64_t nChanged = 0;
    for (int64_t j = y0; j <= y1; ++j)
        for (int64_t k = x0; k <= x1; ++k)
        {
            // Measures from the cell's centre: for a circle centred at x = 250, column 3 has dx =
            // 0.
            const int64_t dx = 100 * k - (cx + 50), dy = 100 * j - (cy + 50);
            if (dx * dx + dy * dy > R * R)
                continue;
            uint8_t& cell = m_pTypeMap[j * m_nTMapWidth + k];
            nChanged += cell != uType;
            cell = uType;
            // Permanent, also for cells that already had this type: a temporary type under the
            // circle becomes the base.
            if (m_pTypeXor)
                m_pTypeXor->Set(int32_t(k), int32_t(j), 0);
        }
    // Marks the whole scanned range rather than just the changed cells, but nothing when every
    // cell already had the type.
    if (nChanged)
        AddTypeDirtyBox(Box(Point(int32_t(100 * x0), int32_t(100 * y0)), Point(int32_t(100 * x1), int32_t(100 * y1))));
}

void Terrain::SetTypeCircleBySlope(const Point& centre, int32_t nRadius, uint8_t uGentle, uint8_t uSteep)
{
    if (!m_pTypeMap || m_nTMapWidth <= 0)
        return;
    const int64_t cx = centre.x, cy = centre.y, R = nRadius;
    const int64_t x0 = std::clamp<int64_t>((cx - R - 100) / 100, 0, m_nTMapWidth - 1);
    const int64_t x1 = std::clamp<int64_t>((cx + R + 100) / 100, 0, m_nTMapWidth - 1);
    const int64_t y0 = std::clamp<int64_t>((cy - R - 100) / 100, 0, m_nTMapHeight - 1);
    const int64_t y1 = std::clamp<int64_t>((cy + R + 100) / 100, 0, m_nTMapHeight - 1);
    int64_t nChanged = 0;
    for (int64_t j = y0; j <= y1; ++j)
        for (int64_t k = x0; k <= x1; ++k)
        {
            if ((100 * j - cy) * (100 * j - cy) + (100 * k - cx) * (100 * k - cx) > R * R)
                continue;
            // The slope is taken at world (100 * k, 100 * j), the height sample with the cell's
            // index, and the circle is measured from there too, without the half-cell shift of
            // SetTypeCircle.
            const Vec3 n = GetNormal(Point(int32_t(100 * k), int32_t(100 * j)));
            // The more upright the normal, the larger its z; a value exactly at the threshold
            // counts as steep.
            const uint8_t t = n.z > 0.3535f ? uGentle : uSteep;
            uint8_t& cell = m_pTypeMap[j * m_nTMapWidth + k];
            nChanged += cell != t;
            cell = t;
            if (m_pTypeXor)
                m_pTypeXor->Set(int32_t(k), int32_t(j), 0);
        }
    if (nChanged)
        AddTypeDirtyBox(Box(Point(int32_t(100 * x0), int32_t(100 * y0)), Point(int32_t(100 * x1), int32_t(100 * y1))));
}

void Terrain::RemapType(const std::vector<std::pair<uint8_t, uint8_t>>& table)
{
    if (!m_pTypeMap)
        return;
    // Wider than a type so that -1 can mean "not in the table" while all 256 types remain valid
    // targets. If a type is listed twice, the later pair wins.
    std::array<int16_t, 256> to;
    to.fill(-1);
    for (const auto& [from, value] : table)
        to[from] = value;
    // Every current type becomes the base, including temporary ones that the table does not
    // mention.
    if (m_pTypeXor)
        m_pTypeXor->Fill(0);
    // A default type listed in the table, even mapped to itself, causes the whole map to be marked
    // at the end instead of the changed bounds.
    const bool bDefault = m_nDefaultType < 256 && to[m_nDefaultType] >= 0;
    if (bDefault)
        m_nDefaultType = uint32_t(to[m_nDefaultType]);
    int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
    for (int32_t y = 0; y < m_nTMapHeight; ++y)
    {
        uint8_t* row = m_pTypeMap + int64_t(y) * m_nTMapWidth;
        for (int32_t x = 0; x < m_nTMapWidth; ++x)
        {
            // Each cell is looked up once by its old type, so pairs do not chain: 1 to 2 together
            // with 2 to 1 swaps the two types.
            const int16_t v = to[row[x]];
            if (v < 0)
                continue;
            const bool bChange = row[x] != v;
            row[x] = uint8_t(v);
            if (bChange && !bDefault)
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
    }
    if (bDefault)
    {
        InvalidateAllType();
        return;
    }
    if (x1 < x0)
        x0 = y0 = 0, x1 = y1 = -1;
    // Leaves a margin around the changed cells: a change in column 5 alone marks x from 400 to
    // 700.
    AddTypeDirtyBox(Box(Point(Clamp32(100 * (int64_t(x0) - 1)), Clamp32(100 * (int64_t(y0) - 1))),
                        Point(Clamp32(100 * (int64_t(x1) + 2)), Clamp32(100 * (int64_t(y1) + 2)))));
}

void Terrain::UndoTypeChanges(const Box& box)
{
    if (!m_pTypeMap || m_nTMapWidth <= 0)
        return;
    const Box c = WorldBoxToTypeCells(box);
    for (int32_t r = c.min.y; r <= c.max.y; ++r)
        UndoTypeSpan(r, c.min.x, c.max.x);
}

void Terrain::RestoreType()
{
    if (m_pTypeMap && m_nTMapWidth > 0)
        for (int32_t r = 0; r < m_nTMapHeight; ++r)
            UndoTypeSpan(r, 0, m_nTMapWidth - 1);
    // As with heights, the entries may be cleared only after they have been used for the undo.
    ClearTypeRestore();
}

void Terrain::ClearTypeRestore()
{
    if (m_pTypeXor)
        m_pTypeXor->Fill(0);
}

// ---------------------------------------------------------------- holes

void Terrain::AddHoleTriangle(const Box& clip, const Point* tri)
{
    if (!m_pHoles)
        return;
    int32_t r0, r1;
    // Holes use the same unshifted 100-unit grid as the heights.
    ScanTriangleRows(tri, 0, r0, r1);
    const TSpanRow* table = GetSpanTable();
    for (int32_t r = std::max({r0, clip.min.y, 0}); r <= std::min({r1, clip.max.y, m_nHMapHeight - 1}); ++r)
    {
        const TSpanRow& row = table[r];
        if (row.nMax >= row.nMin)
            AddHoleSpan(r, std::max(row.nMin, clip.min.x), std::min(row.nMax, clip.max.x));
    }
    // Hole edits are announced through the height change record.
    AddEditHeightBox(clip, tri);
}

void Terrain::ApplyHoleTriangles(const Box& clip, const Point* pTriangles, int32_t nCount)
{
    // Held over the whole batch because AddHoleTriangle and AddHoleSpan take no lock themselves;
    // another holder of the lock sees either none or all of these triangles.
    Tamb::CritSecLock lock(GetHolesLock());
    for (int32_t i = 0; i < nCount; ++i)
        AddHoleTriangle(clip, pTriangles + 3 * i);
}

void Terrain::AddHoleSpan(int32_t nRow, int32_t nFirst, int32_t nLast)
{
    // Drops an empty span, one entirely left of the grid and a row outside it.
    if (m_pHoles && nFirst <= nLast && nLast >= 0 && nRow >= 0 && nRow < m_pHoles->GetHeight())
        m_pHoles->SetRowSpan(nFirst, nLast, nRow, 1);
}

void Terrain::ClearHoles(const Box& box)
{
    // Taken before m_pHoles is tested, so the pointer and the cells are read under the same lock.
    Tamb::CritSecLock lock(GetHolesLock());
    if (!m_pHoles || m_nHMapWidth <= 0)
        return;
    const Box c = WorldBoxToHeightCells(box);
    // A box covering the whole map clears the grid in one call instead of row by row. Holes have
    // no xor grid, so cleared ones cannot be restored from here.
    if (c.min.x == 0 && c.min.y == 0 && c.max.x == m_nHMapWidth - 1 && c.max.y == m_nHMapHeight - 1)
    {
        m_pHoles->Fill(0);
        return;
    }
    for (int32_t r = c.min.y; r <= c.max.y; ++r)
        if (c.min.x <= c.max.x)
            m_pHoles->SetRowSpan(c.min.x, c.max.x, r, 0);
}

} // namespace Kesh
