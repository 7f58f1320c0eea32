// The neighbourhood and field operations of the grids: erosion and dilation against a plain
// clipped-window model, the filter and the box blur against the reference model
// (rgReferenceFields.h) on random grids of sides around the four-cell steps, and the examples
// and mended faults of outline, frame, distance transform, wave, orientation and relief.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "Kesh/raster/rgFields.h"
#include "Kesh/raster/rgGrid.h"
#include "rgReferenceFields.h"

namespace {

using Kesh::BaseGrid;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// unique_ptr skips its deleter for a null pointer, so a GridPtr may also hold the null that a
// refused operation returns.
struct GridDeleter
{
    void operator()(BaseGrid* g) const { BaseGrid::DestroyUnheld(g); }
};
using GridPtr = std::unique_ptr<BaseGrid, GridDeleter>;

// Many tests set only a few cells of the new grid and rely on all the others starting at 0.
GridPtr Make(int n, int p) { return GridPtr(Kesh::CreateXMGrid(n, p)); }

// The cells lie row after row, so (2, 3) on side 8 is cell 3 * 8 + 2 = 26. The row is widened to
// 64 bits before the product, which therefore cannot overflow an int.
int64_t Idx(const BaseGrid* g, int x, int y) { return int64_t(y) * g->m_nSize + x; }

// Copies the raw cells at four bytes each, so the grid must be Float32: a narrower packing holds
// fewer bytes than the copy reads. The copy keeps the sign of a zero and the bits of a NaN, which
// SameBits then compares.
std::vector<float> Floats(const BaseGrid* g)
{
    std::vector<float> v(size_t(g->GetCount()));
    std::memcpy(v.data(), g->m_pData, v.size() * 4);
    return v;
}
// Reads through GetInt rather than raw memory, so it serves every packing, the packed bits of
// UInt1 included.
std::vector<int32_t> Ints(const BaseGrid* g)
{
    std::vector<int32_t> v(size_t(g->GetCount()));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = g->GetInt(int64_t(i));
    return v;
}
// Stricter than comparing floats: 0.0 and -0.0 differ here, while a NaN equals a NaN of the same
// bits. The sizes are compared first, so memcmp stays inside both buffers.
bool SameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * 4) == 0;
}

// Random cells: mostly small values, some zeros (set and clear cells for the morphology).
void Fill(BaseGrid* g, std::mt19937& rng, bool bSparse)
{
    for (int64_t i = 0; i < g->GetCount(); ++i)
    {
        // The remainder is turned into an int before 3 is taken off, as the unsigned draw would
        // wrap below zero. The values run from -3 to 3, so integer cells stay within -27 to 27,
        // which fits Int8, and the float multiples of 0.75 are exact.
        const int v = int(rng() % 7) - 3;
        // With bSparse two draws of three give a clear cell, and a v of 0 adds more. Without it
        // the second draw is skipped, so the same seed then gives a different run of cells.
        if (g->m_packing == Tamb::Float32)
            g->SetFloat(i, bSparse && rng() % 3 ? 0.0f : float(v) * 0.75f);
        else
            g->SetInt(i, bSparse && rng() % 3 ? 0 : v * 9);
    }
}

// ---- erosion and dilation ------------------------------------------------------------------------

TEST(GridMorph, DilateAndErodeExamplesInEveryPacking)
{
    for (int p = 0; p < 4; ++p)
    {
        GridPtr g = Make(4, p);
        g->SetInt(0, 1);
        GridPtr d(g->Dilate(nullptr));
        // The window round a corner cell is clipped at the grid's edge, so the one set cell
        // reaches only columns and rows 0 and 1.
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(d->GetFloat(Idx(d.get(), x, y)), x < 2 && y < 2 ? 1.0f : 0.0f) << p << " " << x << "," << y;
        GridPtr full = Make(3, p);
        for (int i = 0; i < 9; ++i)
            full->SetInt(i, p == Tamb::UInt1 ? 1 : 5);
        // Cells outside the grid are skipped, not counted as clear, so a full grid stays full
        // right up to its border. The cells of 5 come back as 1, because the result holds only 0
        // and 1.
        GridPtr e(full->Erode(nullptr));
        EXPECT_EQ(Ints(e.get()), std::vector<int32_t>(9, 1)) << p;
        // On side 3 the window of every cell, the corners included, contains the centre, so
        // clearing that one cell clears the whole result.
        full->SetInt(4, 0);
        e.reset(full->Erode(nullptr));
        EXPECT_EQ(Ints(e.get()), std::vector<int32_t>(9, 0)) << p;
    }
    // -0.0 is clear, NaN is set.
    GridPtr f = Make(3, Tamb::Float32);
    f->SetFloat(0, -0.0f);
    f->SetFloat(8, kNaN);
    // Cell 8 is the corner (2, 2), whose window reaches cell 4 in the centre but not cell 0. So
    // cell 0 tests the negative zero alone and cell 4 tests the NaN alone.
    GridPtr d(f->Dilate(nullptr));
    EXPECT_EQ(d->GetFloat(0), 0.0f);
    EXPECT_EQ(d->GetFloat(4), 1.0f);
}

TEST(GridMorph, MatchesClippedWindowOnRandomGrids)
{
    // The seed is fixed, so a failing grid comes back on the next run.
    std::mt19937 rng(7);
    for (int p = 0; p < 4; ++p)
        for (int n : {1, 2, 3, 5, 9, 17})
        {
            GridPtr g = Make(n, p);
            Fill(g.get(), rng, true);
            // Erosion and dilation share this destination. The second operation finds the first
            // one's cells in it and has to write the clear cells as well as the set ones.
            GridPtr dst = Make(n, p);
            for (bool bDilate : {false, true})
            {
                BaseGrid* r = bDilate ? g->Dilate(dst.get()) : g->Erode(dst.get());
                // An operation that is given a destination returns that same grid, so r is only a
                // second name for dst and must not be destroyed on its own.
                ASSERT_EQ(r, dst.get());
                for (int y = 0; y < n; ++y)
                    for (int x = 0; x < n; ++x)
                    {
                        // These are the starting values for "any" and "all": one set cell turns
                        // bAny on and one clear cell turns bAll off. The cell itself is always in
                        // its window, so the window is never empty.
                        bool bAny = false, bAll = true;
                        for (int dy = -1; dy <= 1; ++dy)
                            for (int dx = -1; dx <= 1; ++dx)
                            {
                                const int tx = x + dx, ty = y + dy;
                                // Leaving the outside out of both tests is what clips the window;
                                // counting it as clear would erode every border cell.
                                if (tx < 0 || ty < 0 || tx >= n || ty >= n)
                                    continue;
                                const bool bSet = Kesh::GridCellIsSet(g.get(), Idx(g.get(), tx, ty));
                                bAny |= bSet;
                                bAll &= bSet;
                            }
                        EXPECT_EQ(r->GetInt(Idx(r, x, y)), (bDilate ? bAny : bAll) ? 1 : 0)
                            << p << " n " << n << " " << x << "," << y;
                    }
            }
        }
}

TEST(GridMorph, InPlaceAndNewGridsGiveTheSameCells)
{
    // Rows are written as the window moves down; the grid as its own destination must still see
    // its old cells, also where UInt1 rows share bytes. A new UInt1 grid leaves no bit set past
    // its last cell.
    std::mt19937 rng(21);
    for (int p = 0; p < 4; ++p)
        for (int n : {1, 2, 3, 5, 9, 40})
            for (bool bDilate : {false, true})
            {
                GridPtr g = Make(n, p);
                Fill(g.get(), rng, true);
                // The new grid is made first, from the untouched source, and serves as the
                // expected result for the run in place.
                GridPtr made(bDilate ? g->Dilate(nullptr) : g->Erode(nullptr));
                // The clone is both source and destination below, so g keeps its cells.
                GridPtr self(g->Clone());
                ASSERT_EQ(bDilate ? self->Dilate(self.get()) : self->Erode(self.get()), self.get());
                for (int64_t i = 0; i < int64_t(n) * n; ++i)
                    EXPECT_EQ(self->GetInt(i), made->GetInt(i)) << p << " n " << n << " cell " << i;
                // Only a last byte that is partly used has spare bits. Side 3 has 9 cells, so byte
                // 1 holds one cell in its lowest bit and must be 0 once shifted right by 1. Side
                // 40 fills its 200 bytes exactly and is passed over.
                if (p == Tamb::UInt1 && (n * n) % 8)
                {
                    EXPECT_EQ(static_cast<const uint8_t*>(made->m_pData)[(n * n) / 8] >> ((n * n) % 8), 0) << n;
                }
            }
}

// ---- filter -----------------------------------------------------------------------------------------

TEST(GridFilter, Int16ExamplesAndMask)
{
    GridPtr g = Make(3, Tamb::Int16);
    for (int i = 0; i < 9; ++i)
        g->SetInt(i, i + 1);
    const int32_t k[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    GridPtr d(g->Filter(k, 9, nullptr, nullptr, 1));
    // The centre is 45 / 9 = 5, its own value. The other eight cells lie on the border and keep
    // their source values: a clipped window would give cell 2 (2 + 3 + 5 + 6) / 9 = 1, not 3.
    EXPECT_EQ(Ints(d.get()), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    g->SetInt(4, 0);
    d.reset(g->Filter(k, 9, nullptr, nullptr, 1));
    // With the centre at 0 the other cells sum to 40, and the integer division drops the rest of
    // 4.44.
    EXPECT_EQ(d->GetInt(4), 40 / 9);

    // The centre 10 among zeros: filtered 1; a mask of 0 keeps 10, 50 of 100 moves half way
    // (10 + (10 - 90) * 50 / 900, truncated).
    GridPtr c = Make(3, Tamb::Int16), mask = Make(3, Tamb::Int16);
    c->SetInt(4, 10);
    // With a mask the filter moves the cell by a delta: the weighted sum less the cell times the
    // divisor, 10 - 10 * 9 = -80, times the mask value over divisor times mask scale. A mask value
    // of 0 makes that delta 0.
    d.reset(c->Filter(k, 9, nullptr, mask.get(), 100));
    EXPECT_EQ(d->GetInt(4), 10);
    mask->SetInt(4, 50);
    d.reset(c->Filter(k, 9, nullptr, mask.get(), 100));
    EXPECT_EQ(d->GetInt(4), 6);
    // A full mask: the delta -80 * 100 / 900 truncates to -8.
    mask->SetInt(4, 100);
    d.reset(c->Filter(k, 9, nullptr, mask.get(), 100));
    // A full mask is not quite the same as no mask on integers. Truncating the delta gives 10 - 8
    // = 2, while truncating the plain quotient 10 / 9 gives 1.
    EXPECT_EQ(d->GetInt(4), 2);

    // UInt1 grids are not filtered; a mask of another side or packing leaves the destination.
    GridPtr bits = Make(3, Tamb::UInt1), dst = Make(3, Tamb::UInt1);
    bits->SetInt(4, 1);
    // The call still returns the destination it was given, so the return value does not tell a
    // refused call from a finished one; the cells do.
    EXPECT_EQ(bits->Filter(k, 1, dst.get(), nullptr, 1), dst.get());
    EXPECT_TRUE(dst->IsEmpty());
    GridPtr small = Make(2, Tamb::Int16), other = Make(3, Tamb::Int16);
    EXPECT_EQ(c->Filter(k, 9, other.get(), small.get(), 100), other.get());
    EXPECT_TRUE(other->IsEmpty());
}

TEST(GridFilter, MatchesReferenceOnRandomGrids)
{
    std::mt19937 rng(11);
    for (int p : {int(Tamb::Int8), int(Tamb::Int16), int(Tamb::Float32)})
        for (int n : {2, 3, 4, 5, 6, 7, 8, 9, 10, 13, 33})
            for (bool bMask : {false, true})
            {
                // The mask shares the grid's side and packing, which the filter needs before it
                // writes at all.
                GridPtr g = Make(n, p), m = Make(n, p);
                Fill(g.get(), rng, false);
                for (int64_t i = 0; i < m->GetCount(); ++i)
                {
                    // Five levels from clear to full: 0 to 1 in quarters for floats, 0 to 100 in
                    // steps of 25 for integers, matching the mask scale of 100 below.
                    if (p == Tamb::Float32)
                        m->SetFloat(i, float(rng() % 5) * 0.25f);
                    else
                        m->SetInt(i, int(rng() % 5) * 25);
                }
                int32_t k[9];
                // Weights from -3 to 7, so that sums and deltas take both signs and the truncation
                // is tested on each side of zero.
                for (int32_t& w : k)
                    w = int32_t(rng() % 11) - 3;
                // The divisor runs from 1 to 12 and is never 0.
                const int32_t div = 1 + int32_t(rng() % 12), maskScale = 100;
                GridPtr d(g->Filter(k, div, nullptr, bMask ? m.get() : nullptr, maskScale));
                if (p == Tamb::Float32)
                {
                    const std::vector<float> vm = Floats(m.get());
                    // The float results must match bit for bit, so the filter has to round at the
                    // same steps as the model; a reordered sum that is merely close fails.
                    EXPECT_TRUE(SameBits(Floats(d.get()),
                                         rgfref::FilterFloat(Floats(g.get()), n, k, div, bMask ? &vm : nullptr, maskScale)))
                        << "n " << n << " mask " << bMask;
                }
                else
                {
                    const std::vector<int32_t> vm = Ints(m.get());
                    // Ints widens the cells to 32 bits, which loses their width, so the model is
                    // told it as 8 or 16.
                    EXPECT_EQ(Ints(d.get()), rgfref::FilterInt(Ints(g.get()), n, k, div, bMask ? &vm : nullptr, maskScale,
                                                               p == Tamb::Int8 ? 8 : 16))
                        << p << " n " << n << " mask " << bMask;
                }
            }
}

TEST(GridFilter, LargeGridsMatchTheReference)
{
    // From 16 MiB of cells the inner groups are written past the caches.
    std::mt19937 rng(13);
    // 2048 * 2048 cells of 4 bytes are exactly 16 MiB, the size at which the other way of writing
    // starts. A smaller side would no longer test it.
    const int n = 2048;
    GridPtr g = Make(n, Tamb::Float32), m = Make(n, Tamb::Float32);
    for (int64_t i = 0; i < g->GetCount(); ++i)
    {
        // Eighths from 0 to 63.875, each exact in a float.
        g->SetFloat(i, float(int(rng() % 512)) * 0.125f);
        m->SetFloat(i, float(rng() % 5) * 0.25f);
    }
    // The last weight breaks the kernel's symmetry, so applying it mirrored or turned round gives
    // other cells.
    const int32_t k[9] = {1, 2, 1, 2, 4, 2, 1, 2, -1};
    GridPtr d(g->Filter(k, 15, nullptr, m.get(), 3));
    const std::vector<float> vm = Floats(m.get());
    EXPECT_TRUE(SameBits(Floats(d.get()), rgfref::FilterFloat(Floats(g.get()), n, k, 15, &vm, 3)));
}

// ---- outline and frame ----------------------------------------------------------------------------

TEST(GridOutline, MarksEdgeNeighboursOnly)
{
    GridPtr f = Make(6, Tamb::Float32);
    for (int y = 2; y < 4; ++y)
        for (int x = 2; x < 4; ++x)
            f->SetFloat(Idx(f.get(), x, y), 1.0f);
    GridPtr o(f->Outline(50, 100));
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x)
        {
            const bool bBlock = x >= 2 && x < 4 && y >= 2 && y < 4;
            // Only cells that share a side with the block are marked. Cell (1, 1) touches it at a
            // corner and stays 0, and so do the block's own cells.
            const bool bEdge = !bBlock && ((x >= 2 && x < 4 && (y == 1 || y == 4)) || (y >= 2 && y < 4 && (x == 1 || x == 4)));
            EXPECT_EQ(o->GetFloat(Idx(o.get(), x, y)), bEdge ? 1.0f : 0.0f) << x << "," << y;
        }
    GridPtr i16 = Make(5, Tamb::Int16);
    i16->SetInt(Idx(i16.get(), 2, 2), -3);
    o.reset(i16->Outline(0, 1));
    // The set cell is 12, at (2, 2); the ones are at 7, 11, 13 and 17, above, left, right and
    // below. A negative cell has an outline just as a positive one does.
    EXPECT_EQ(Ints(o.get()), (std::vector<int32_t>{0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(GridFrame, WidthOneAndWide)
{
    GridPtr g = Make(4, Tamb::Int8);
    for (int i = 0; i < 16; ++i)
        g->SetInt(i, 3);
    g->Frame(1, 7, 1);
    EXPECT_EQ(Ints(g.get()), (std::vector<int32_t>{7, 7, 7, 7, 7, 3, 3, 7, 7, 3, 3, 7, 7, 7, 7, 7}));
    // Two cells from each edge of a side of 4 meet in the middle, so nothing of the interior is
    // left.
    g->Frame(2, -1, 1);
    EXPECT_EQ(Ints(g.get()), std::vector<int32_t>(16, -1));
    GridPtr f = Make(5, Tamb::Float32);
    // A frame of width 0 writes no cell, whatever its value.
    f->Frame(0, 100, 100);
    EXPECT_TRUE(f->IsEmpty());
    f->Frame(1, 50, 100);
    // The value is the second argument over the third, 50 / 100, and cell 12 is the centre, which
    // a frame of width 1 does not reach.
    EXPECT_EQ(f->GetFloat(0), 0.5f);
    EXPECT_EQ(f->GetFloat(12), 0.0f);
}

// ---- box blur --------------------------------------------------------------------------------------

TEST(GridBlur, RadiusRulesAndSingleCell)
{
    // A radius below 1 becomes 1, and one above side - 1 becomes side - 1, here 63.
    EXPECT_EQ(Kesh::GridBlurRadius(0, 64), 1);
    EXPECT_EQ(Kesh::GridBlurRadius(-3, 64), 1);
    EXPECT_EQ(Kesh::GridBlurRadius(1000, 64), 63);
    EXPECT_EQ(Kesh::GridBlurRadius(5, 64), 5);

    GridPtr g = Make(5, Tamb::Float32);
    g->SetFloat(0, 9.0f);
    GridPtr b(Kesh::GridBlur(g.get(), 1));
    const float f = 1.0f / 9.0f;
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
        {
            // The window wraps round the edges, so the cell in the corner also reaches column and
            // row 4: nine cells get a share, as they would in the middle of the grid.
            const bool bNear = (x == 0 || x == 1 || x == 4) && (y == 0 || y == 1 || y == 4);
            // 1.0f / 9.0f is already rounded, so the expected value is the same float product and
            // not a written 1.
            EXPECT_EQ(b->GetFloat(Idx(b.get(), x, y)), bNear ? f * 9.0f : 0.0f) << x << "," << y;
        }
    EXPECT_EQ(g->GetFloat(0), 9.0f);  // the source is unchanged
    GridPtr z = Make(8, Tamb::Float32);
    b.reset(Kesh::GridBlur(z.get(), 3));
    EXPECT_TRUE(b->IsEmpty());

    // Side 1: the window wraps onto the one cell, which keeps its value.
    GridPtr one = Make(1, Tamb::Float32);
    one->SetFloat(0, 4.0f);
    for (int r : {0, 1, 5})
    {
        b.reset(Kesh::GridBlur(one.get(), r));
        EXPECT_FLOAT_EQ(b->GetFloat(0), 4.0f) << r;
    }
}

TEST(GridBlur, MatchesReferenceInEveryForm)
{
    std::mt19937 rng(5);
    // The radii include ones below 1 and above side - 1, so the limits on the radius are tested on
    // each side as well. On side 1 the entry n - 1 is 0.
    for (int n : {1, 2, 3, 4, 5, 7, 8, 16, 33})
        for (int r : {-1, 1, 2, 3, n - 1, 1000})
        {
            GridPtr g = Make(n, Tamb::Float32), m = Make(n, Tamb::Float32);
            for (int64_t i = 0; i < g->GetCount(); ++i)
            {
                // Multiples of 1/64 between -15.625 and 15.625, which a float holds exactly.
                g->SetFloat(i, float(int(rng() % 2001) - 1000) / 64.0f);
                // About a third each of 0.0, 1.0 and -0.0, so clear mask cells come with both
                // signs of zero.
                m->SetFloat(i, rng() % 3 == 0 ? 0.0f : rng() % 2 ? 1.0f : -0.0f);
            }
            const std::vector<float> src = Floats(g.get()), mask = Floats(m.get());
            const std::vector<float> want = rgfref::Blur(src, n, r, nullptr);
            const std::vector<float> wantMasked = rgfref::Blur(src, n, r, &mask);
            GridPtr b(Kesh::GridBlur(g.get(), r));
            EXPECT_TRUE(SameBits(Floats(b.get()), want)) << n << " r " << r;
            b.reset(Kesh::GridBlurMasked(g.get(), r, m.get()));
            EXPECT_TRUE(SameBits(Floats(b.get()), wantMasked)) << n << " r " << r;
            // The two forms that return a new grid must leave their source as it was; the clones
            // below depend on that too.
            EXPECT_TRUE(SameBits(Floats(g.get()), src));
            // The forms in place overwrite their cells, so each one starts from its own clone of
            // the unchanged source.
            GridPtr c(g->Clone());
            Kesh::GridBlurInPlace(c.get(), r);
            EXPECT_TRUE(SameBits(Floats(c.get()), want));
            c.reset(g->Clone());
            Kesh::GridBlurInPlaceMasked(c.get(), r, m.get());
            EXPECT_TRUE(SameBits(Floats(c.get()), wantMasked));
        }
    // The running sums give the window means (up to rounding) of a direct sum.
    const int n = 16, r = 3;
    GridPtr g = Make(n, Tamb::Float32);
    for (int64_t i = 0; i < g->GetCount(); ++i)
        g->SetFloat(i, float(rng() % 100));
    GridPtr b(Kesh::GridBlur(g.get(), r));
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
        {
            double s = 0;
            for (int dy = -r; dy <= r; ++dy)
                for (int dx = -r; dx <= r; ++dx)
                    s += g->GetFloat(rgfref::Mod(y + dy, n) * n + rgfref::Mod(x + dx, n));
            // The window of radius 3 has 7 * 7 = 49 cells, taken round the edges, so row -3 is row
            // 13. The direct sum is made in double; the tolerance allows for the float rounding
            // that running sums gather.
            EXPECT_NEAR(b->GetFloat(Idx(b.get(), x, y)), s / 49.0, 1e-3);
        }
}

// Workers blurring grids of different sides at once each get their own row sums: every result
// matches the reference (a shared scratch would be resized under another blur).
TEST(GridBlurThreads, WorkersBlurSideBySide)
{
    constexpr int nThreads = 4;
    std::vector<GridPtr> grids;
    std::vector<std::vector<float>> want;
    std::mt19937 rng(11);
    for (int t = 0; t < nThreads; ++t)
    {
        // Sides 24, 41, 58 and 75 with radii 1 to 4, so no two workers need row sums of the same
        // length.
        const int n = 24 + 17 * t, r = 1 + t;
        grids.push_back(Make(n, Tamb::Float32));
        for (int64_t i = 0; i < grids.back()->GetCount(); ++i)
            grids.back()->SetFloat(i, float(int(rng() % 2001) - 1000) / 32.0f);
        want.push_back(rgfref::Blur(Floats(grids.back().get()), n, r, nullptr));
    }
    // A starting gate: each worker counts itself in and waits for the other three, or the first
    // might finish its rounds before the last has started.
    std::atomic<int> nReady{0};
    // Each worker counts into its own element, and the checks are made on the main thread after
    // the joins.
    std::atomic<int> aMismatches[nThreads] = {};
    std::vector<std::thread> threads;
    // t is captured by value because the loop changes it while the worker runs. The rest is
    // captured by reference and has to outlive the workers, which the joins below ensure.
    for (int t = 0; t < nThreads; ++t)
        threads.emplace_back([&, t] {
            nReady.fetch_add(1);
            while (nReady.load() < nThreads)
                std::this_thread::yield();
            for (int k = 0; k < 40; ++k)
            {
                GridPtr b(Kesh::GridBlur(grids[size_t(t)].get(), 1 + t));
                GridPtr c(grids[size_t(t)]->Clone());
                Kesh::GridBlurInPlace(c.get(), 1 + t);
                // The null check comes first, since Floats would read through a null grid.
                if (!b || !SameBits(Floats(b.get()), want[size_t(t)]) || !SameBits(Floats(c.get()), want[size_t(t)]))
                    aMismatches[t].fetch_add(1);
            }
            // Called by the worker itself, after its last blur.
            Kesh::GridBlurFreeScratch();
        });
    for (std::thread& th : threads)
        th.join();
    for (int t = 0; t < nThreads; ++t)
        EXPECT_EQ(aMismatches[t].load(), 0) << "thread " << t;
}

TEST(GridBlur, FloatMasksOfZerosAndOnes)
{
    // Clear cells keep their values and give nothing to their set neighbours; a lone set cell
    // keeps its own value; all set is the plain mean.
    GridPtr g = Make(6, Tamb::Float32), m = Make(6, Tamb::Float32);
    for (int64_t i = 0; i < 36; ++i)
        g->SetFloat(i, float(i));
    // The lone set cell (3, 3) has only itself to average, so its mean is its own value 21, and
    // every clear cell keeps its own.
    m->SetFloat(Idx(m.get(), 3, 3), 1.0f);
    GridPtr b(Kesh::GridBlurMasked(g.get(), 1, m.get()));
    for (int64_t i = 0; i < 36; ++i)
        EXPECT_EQ(b->GetFloat(i), float(i)) << i;
    m->SetFloat(Idx(m.get(), 4, 3), 1.0f);
    b.reset(Kesh::GridBlurMasked(g.get(), 1, m.get()));
    // Cells (3, 3) and (4, 3) hold 21 and 22 and see only each other, so the mean is 21.5 over two
    // cells, not nine. The clear cell (2, 3) next to them stays at 20.
    EXPECT_EQ(b->GetFloat(Idx(b.get(), 3, 3)), (21.0f + 22.0f) / 2.0f);
    EXPECT_EQ(b->GetFloat(Idx(b.get(), 2, 3)), 20.0f);
    for (int64_t i = 0; i < 36; ++i)
        m->SetFloat(i, 1.0f);
    b.reset(Kesh::GridBlurMasked(g.get(), 1, m.get()));
    GridPtr plain(Kesh::GridBlur(g.get(), 1));
    // The masked and the plain form need not round alike, so this comparison has a tolerance.
    for (int64_t i = 0; i < 36; ++i)
        EXPECT_NEAR(b->GetFloat(i), plain->GetFloat(i), 1e-4) << i;
    // A mask of another side makes nothing and changes nothing.
    GridPtr small = Make(5, Tamb::Float32);
    EXPECT_EQ(Kesh::GridBlurMasked(g.get(), 1, small.get()), nullptr);
    GridPtr c(g->Clone());
    Kesh::GridBlurInPlaceMasked(c.get(), 1, small.get());
    EXPECT_TRUE(c->Equals(g.get()));
}

// ---- distance transform ---------------------------------------------------------------------------

TEST(GridDistance, ChamferStepsAndCap)
{
    GridPtr g = Make(11, Tamb::Int16);
    g->SetInt(Idx(g.get(), 5, 5), 1);
    GridPtr d(g->DistanceTransform(false, 10, 100, 0));
    // Captures d by reference, so after the reset below it reads the new grid.
    auto at = [&](int x, int y) { return d->GetInt(Idx(d.get(), x, y)); };
    EXPECT_EQ(at(5, 5), 0);
    EXPECT_EQ(at(4, 5), 10);
    EXPECT_EQ(at(6, 5), 10);
    EXPECT_EQ(at(5, 4), 10);
    EXPECT_EQ(at(5, 6), 10);
    // Only the diagonal through (-1, -1) and (1, 1) has a step of its own, at 14. The other one is
    // reached by two straight steps, so (6, 4) and (4, 6) cost 20, and (7, 6) is one diagonal and
    // one straight step, 24.
    EXPECT_EQ(at(4, 4), 14);
    EXPECT_EQ(at(6, 6), 14);
    EXPECT_EQ(at(6, 4), 20);
    EXPECT_EQ(at(4, 6), 20);
    EXPECT_EQ(at(7, 6), 24);
    // The last row and column repeat their neighbours.
    for (int i = 0; i < 11; ++i)
    {
        // Cell (10, 5) therefore has the 40 of (9, 5), although it is five steps away from the set
        // cell.
        EXPECT_EQ(at(10, i), at(9, i));
        EXPECT_EQ(at(i, 10), at(i, 9));
    }
    d.reset(g->DistanceTransform(false, 10, 100, 12));
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
        {
            if (dx || dy)
            {
                // The cap of 12 cuts both kinds of diagonal neighbour, 14 and 20, to 12 and leaves
                // the straight 10 alone.
                EXPECT_EQ(at(5 + dx, 5 + dy), dx && dy ? 12 : 10);
            }
        }
    // In place gives the same cells.
    GridPtr c(g->Clone());
    EXPECT_EQ(c->DistanceTransform(true, 10, 100, 12), c.get());
    EXPECT_TRUE(c->Equals(d.get()));
}

TEST(GridDistance, FloatMatchesTheModelAlsoInPlace)
{
    // Set cells in the first row and column, the last column and the last row keep values apart
    // from what the passes write.
    std::mt19937 rng(31);
    for (int n : {1, 2, 3, 4, 7, 16, 33})
        for (int round = 0; round < 6; ++round)
        {
            GridPtr g = Make(n, Tamb::Float32);
            std::vector<float> c(size_t(n) * size_t(n));
            for (size_t i = 0; i < c.size(); ++i)
            {
                const uint32_t k = rng() % 10;
                // About one cell in ten is set to 1.0, and one in ten is a negative zero, which
                // looks clear. Negative set cells come only in rounds 3 to 5.
                c[i] = k == 0 ? 1.0f : k == 1 ? -0.0f : k == 2 && round > 2 ? -3.5f : 0.0f;
                g->SetFloat(int64_t(i), c[i]);
            }
            // The model takes the step as a float, the grid as a size over a scale: 37 over 100 or
            // 100 over 100. The two must be changed together.
            const float s = round % 2 ? 1.0f : 0.37f;
            const std::vector<float> e = rgfref::DistanceFloat(c, n, s);
            GridPtr d(g->DistanceTransform(false, round % 2 ? 100 : 37, 100, 0));
            GridPtr self(g->Clone());
            ASSERT_EQ(self->DistanceTransform(true, round % 2 ? 100 : 37, 100, 0), self.get());
            for (size_t i = 0; i < e.size(); ++i)
            {
                EXPECT_EQ(d->GetFloat(int64_t(i)), e[i]) << n << " cell " << i;
                EXPECT_EQ(self->GetFloat(int64_t(i)), e[i]) << n << " cell " << i;
            }
        }
}

TEST(GridDistance, FloatStepsNullsAndWraps)
{
    GridPtr f = Make(8, Tamb::Float32);
    f->SetFloat(Idx(f.get(), 3, 3), 1.0f);
    GridPtr d(f->DistanceTransform(false, 1, 1, 0));
    EXPECT_EQ(d->GetFloat(Idx(d.get(), 4, 3)), 1.0f);
    EXPECT_EQ(d->GetFloat(Idx(d.get(), 4, 4)), 1.4142135f);
    // A step of 0, or a scale of 0 to divide by, makes no grid, and neither does a UInt1 source.
    EXPECT_EQ(f->DistanceTransform(false, 0, 1, 0), nullptr);
    EXPECT_EQ(f->DistanceTransform(false, 1, 0, 0), nullptr);
    GridPtr bits = Make(8, Tamb::UInt1);
    EXPECT_EQ(bits->DistanceTransform(false, 1, 1, 0), nullptr);

    // Int8 distances past 127 wrap with no cap, and stay exact or capped under a cap of 127.
    GridPtr i8 = Make(40, Tamb::Int8);
    // The set cell is at (1, 1) and not in row 0, where it would spread nothing.
    i8->SetInt(Idx(i8.get(), 1, 1), 1);
    d.reset(i8->DistanceTransform(false, 10, 1, 0));
    // 13 steps of 10 make 130, which an Int8 cell holds as -126.
    EXPECT_EQ(d->GetInt(Idx(d.get(), 14, 1)), int8_t(130));
    d.reset(i8->DistanceTransform(false, 10, 1, 127));
    // 11 steps make 110, below the cap and so exact; the 130 at column 14 becomes 127.
    EXPECT_EQ(d->GetInt(Idx(d.get(), 12, 1)), 110);
    EXPECT_EQ(d->GetInt(Idx(d.get(), 14, 1)), 127);

    // A set cell in row 0 is 0 but spreads nothing: its neighbours stay at the far value.
    GridPtr r0 = Make(6, Tamb::Int16);
    r0->SetInt(Idx(r0.get(), 2, 0), 1);
    d.reset(r0->DistanceTransform(false, 10, 1, 0));
    EXPECT_EQ(d->GetInt(Idx(d.get(), 2, 0)), 0);
    // The far value is at least step times side times 4, here 240, well above the 10 that a
    // spreading cell would give.
    EXPECT_GE(d->GetInt(Idx(d.get(), 2, 1)), 10 * 6 * 4);
}

TEST(GridDistance, SmallSidesAndHugeSteps)
{
    // Side 1: 0 for a set cell, the far value (capped) for a clear one.
    for (int p : {int(Tamb::Int16), int(Tamb::Float32)})
    {
        GridPtr g = Make(1, p);
        GridPtr d(g->DistanceTransform(false, 10, 1, 0));
        // The far value on side 1: 10 * 1 * 4 = 40.
        EXPECT_EQ(d->GetFloat(0), 40.0f) << p;
        g->SetInt(0, 1);
        d.reset(g->DistanceTransform(false, 10, 1, 0));
        EXPECT_EQ(d->GetFloat(0), 0.0f) << p;
    }
    // tileSize 2^30 on side 64: the sums saturate instead of wrapping below the cap.
    GridPtr g = Make(64, Tamb::Int16);
    g->SetInt(Idx(g.get(), 20, 30), 1);
    GridPtr d(g->DistanceTransform(false, 1 << 30, 1, 30000));
    // One step already exceeds the cap of 30000, so every cell but the set one must be capped. A
    // second step would reach 2^31, past the largest int32_t, and a wrapped negative sum would
    // slip under the cap.
    for (int64_t i = 0; i < d->GetCount(); ++i)
        ASSERT_EQ(d->GetInt(i), i == Idx(d.get(), 20, 30) ? 0 : 30000) << i;
}

// ---- waves -------------------------------------------------------------------------------------------

GridPtr Filled(int n, int p, float v)
{
    GridPtr g = Make(n, p);
    for (int64_t i = 0; i < g->GetCount(); ++i)
    {
        if (p == Tamb::Float32)
            g->SetFloat(i, v);
        else
            g->SetInt(i, int32_t(v));
    }
    return g;
}

TEST(GridWave, StepsLimitsAndCosts)
{
    // One origin, given as an x, y pair; the 1 in the calls is the number of origins.
    const int32_t o[2] = {5, 5};
    GridPtr f = Filled(12, Tamb::Float32, 1.0f);
    GridPtr w(f->Wave(false, o, 1, 0, 0));
    auto at = [&](int x, int y) { return w->GetFloat(Idx(w.get(), x, y)); };
    EXPECT_EQ(at(5, 5), 0.0f);
    EXPECT_EQ(at(6, 5), 1.0f);
    EXPECT_EQ(at(5, 4), 1.0f);
    EXPECT_EQ(at(6, 6), 1.4142135f);
    EXPECT_EQ(at(7, 5), 2.0f);
    GridPtr i16 = Filled(12, Tamb::Int16, 1);
    GridPtr wi(i16->Wave(false, o, 1, 0, 0));
    EXPECT_EQ(wi->GetInt(Idx(wi.get(), 5, 5)), 0);
    EXPECT_EQ(wi->GetInt(Idx(wi.get(), 6, 5)), 1);
    // Int16 results are whole units, so the diagonal's 1.41 reads as 1, the same as a straight
    // step.
    EXPECT_EQ(wi->GetInt(Idx(wi.get(), 6, 6)), 1);
    EXPECT_EQ(wi->GetInt(Idx(wi.get(), 7, 5)), 2);

    // Limits: cost 3.0 or more stays unreached; 24 eighths on Int16.
    w.reset(f->Wave(false, o, 1, 0, 3));
    // The limit itself is excluded: cost 2 is kept, and cost 3 at (8, 5) reads -1, the mark of a
    // cell that was not reached.
    EXPECT_EQ(at(7, 5), 2.0f);
    EXPECT_EQ(at(8, 5), -1.0f);
    wi.reset(i16->Wave(false, o, 1, 0, 24));
    EXPECT_EQ(wi->GetInt(Idx(wi.get(), 7, 5)), 2);
    EXPECT_EQ(wi->GetInt(Idx(wi.get(), 8, 5)), -1);

    // An origin on a clear cell or outside the margin's band reaches nothing.
    GridPtr holed = Filled(12, Tamb::Float32, 1.0f);
    holed->SetFloat(Idx(holed.get(), 5, 5), 0.0f);
    w.reset(holed->Wave(false, o, 1, 0, 0));
    EXPECT_EQ(Floats(w.get()), std::vector<float>(144, -1.0f));
    // A margin of 6 on side 12 shuts out the origin at (5, 5), so the wave never starts.
    w.reset(f->Wave(false, o, 1, 6, 0));
    EXPECT_EQ(Floats(w.get()), std::vector<float>(144, -1.0f));
    // A negative margin is no margin: nothing outside the grid is visited.
    w.reset(f->Wave(false, o, 1, -5, 0));
    // Five diagonal steps lead from (5, 5) to the corner.
    EXPECT_NEAR(at(0, 0), 5 * 1.4142135f, 1e-4);

    // Weighted: the step times the target's value.
    GridPtr two = Filled(12, Tamb::Float32, 2.0f);
    w.reset(two->Wave(true, o, 1, 0, 0));
    EXPECT_EQ(at(6, 5), 2.0f);
    EXPECT_EQ(at(6, 6), 2.828427f);
    // Negative costs count as 0, so the wave ends, every cell at 0.
    GridPtr neg = Filled(16, Tamb::Float32, -1.0f);
    w.reset(neg->Wave(true, o, 1, 0, 0));
    EXPECT_TRUE(w->IsEmpty());
}

TEST(GridWave, Int16CostsSaturateInsteadOfWrapping)
{
    // Each straight step costs 1000 units, 8000 in the eighths kept on Int16, so the sum passes
    // 32767 on the fifth step. From there the cells must stay at 32767 >> 3 = 4095 and not turn
    // negative or fall.
    GridPtr g = Filled(1024, Tamb::Int16, 1000);
    const int32_t o[2] = {0, 0};
    GridPtr w(g->Wave(true, o, 1, 0, 0));
    int32_t nLast = 0;
    for (int x = 0; x < 1024; ++x)
    {
        const int32_t v = w->GetInt(x);
        ASSERT_GE(v, nLast) << x;
        nLast = v;
    }
    EXPECT_EQ(nLast, 32767 >> 3);
    // Above 1024: orthogonal steps of 1, no shift.
    GridPtr big = Filled(1100, Tamb::Int16, 1);
    w.reset(big->Wave(false, o, 1, 0, 0));
    // Without the finer units there are only straight steps, so (3, 4) costs 3 + 4 = 7.
    EXPECT_EQ(w->GetInt(Idx(w.get(), 3, 4)), 7);
}

// ---- orientation, slope, extrem -------------------------------------------------------------------

TEST(GridOrientation, LinesWrapAndBlend)
{
    // These are directions of lines, which repeat every 180 degrees: -170 is the same line as 10,
    // or 190, half way from 170 being 180. A last argument of 0 drops the first angle.
    EXPECT_FLOAT_EQ(Kesh::BlendOrientationDeg(170, -170, 1), 180.0f);
    EXPECT_FLOAT_EQ(Kesh::BlendOrientationDeg(10, 100, 0), 100.0f);
    // The line at 100 is also the line at -80, which is nearer to 0, so the even blend is -40 and
    // not 50.
    EXPECT_FLOAT_EQ(Kesh::BlendOrientationDeg(0, 100, 1), -40.0f);

    GridPtr h = Make(16, Tamb::Int16), v = Make(16, Tamb::Int16);
    for (int i = 2; i < 12; ++i)
    {
        h->SetInt(Idx(h.get(), i, 8), 1);
        v->SetInt(Idx(v.get(), 8, i), 1);
    }
    GridPtr oh(h->Orientation(1)), ov(v->Orientation(1));
    EXPECT_NEAR(oh->GetFloat(Idx(oh.get(), 6, 8)), 0.0f, 1e-4);
    EXPECT_NEAR(ov->GetFloat(Idx(ov.get(), 8, 6)), 90.0f, 1e-4);
    // Cell (6, 7) lies beside the line but is clear itself, and clear cells get 0.
    EXPECT_EQ(oh->GetFloat(Idx(oh.get(), 6, 7)), 0.0f);
    // Wrapping: a cell in column 0 sees column n - 1 to its left.
    GridPtr w = Make(8, Tamb::UInt1);
    w->SetInt(Idx(w.get(), 0, 3), 1);
    w->SetInt(Idx(w.get(), 7, 4), 1);
    GridPtr ow(w->Orientation(1));
    EXPECT_NEAR(ow->GetFloat(Idx(ow.get(), 0, 3)), 135.0f, 1e-4);  // (-1, +1): 135 degrees
    // A negative argument gives a grid of zeros, not a null.
    GridPtr none(h->Orientation(-2));
    EXPECT_TRUE(none->IsEmpty());
}

TEST(GridRelief, SlopeAndExtrem)
{
    GridPtr ramp = Make(8, Tamb::Float32);
    for (int64_t i = 0; i < 64; ++i)
        ramp->SetFloat(i, float(i % 8));
    // The ramp rises by 1 per column. The last row and column have no next cell to compare with
    // and stay 0.
    GridPtr s(Kesh::GridSlope(ramp.get(), 100, 100, false));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(s->GetFloat(Idx(s.get(), x, y)), x < 7 && y < 7 ? 1.0f : 0.0f) << x << "," << y;
    s.reset(Kesh::GridSlope(ramp.get(), 100, 100, true));
    // By the formula used below, b is -2, and c and d are -2 * 0.7071, so the squares sum to about
    // 8, and its root times 0.25 is 0.7071.
    EXPECT_NEAR(s->GetFloat(Idx(s.get(), 3, 3)), 0.70710f, 1e-4);
    EXPECT_EQ(s->GetFloat(Idx(s.get(), 0, 3)), 0.0f);
    // Central differences on uneven cells, against the formula in double precision.
    GridPtr hills = Make(8, Tamb::Float32);
    std::mt19937 rng(3);
    for (int64_t i = 0; i < 64; ++i)
        hills->SetFloat(i, float(1000 + rng() % 1500));
    s.reset(Kesh::GridSlope(hills.get(), 100, 100, true));
    auto hv = [&](int x, int y) { return double(hills->GetFloat(Idx(hills.get(), x, y))); };
    // The border is left out because central differences need a neighbour on each side.
    for (int y = 1; y < 7; ++y)
        for (int x = 1; x < 7; ++x)
        {
            const double a = hv(x, y - 1) - hv(x, y + 1), b = hv(x - 1, y) - hv(x + 1, y);
            const double c = (hv(x - 1, y - 1) - hv(x + 1, y + 1)) * 0.7071, d = (hv(x - 1, y + 1) - hv(x + 1, y - 1)) * 0.7071;
            EXPECT_NEAR(s->GetFloat(Idx(s.get(), x, y)), std::sqrt(a * a + b * b + c * c + d * d) * 0.25, 1e-3) << x << "," << y;
        }
    GridPtr flat = Make(6, Tamb::Float32);
    flat->SetFloat(Idx(flat.get(), 2, 2), 4.0f);
    GridPtr e(Kesh::GridExtrem(flat.get(), 1.0f));
    EXPECT_EQ(e->GetFloat(Idx(e.get(), 2, 2)), 2.0f);
    EXPECT_GT(e->GetFloat(Idx(e.get(), 3, 3)), 0.0f);
    EXPECT_LT(e->GetFloat(Idx(e.get(), 3, 3)), 2.0f);
    // An even ramp has no peak or hollow, so the result is 0 everywhere, the border included.
    e.reset(Kesh::GridExtrem(ramp.get(), 1.0f));
    EXPECT_TRUE(e->IsEmpty());
    GridPtr i16 = Make(6, Tamb::Int16);
    EXPECT_EQ(Kesh::GridExtrem(i16.get(), 1.0f), nullptr);
}

TEST(GridDistances, SqrtAndMinMax)
{
    // The list has values next to squares, the square of 2^32 - 1 and the largest 64-bit value,
    // whose root is that same 2^32 - 1.
    for (uint64_t v : {0ull, 1ull, 2ull, 3ull, 4ull, 99ull, 100ull, 10000000000ull, 0xFFFFFFFFull, 0xFFFFFFFE00000001ull,
                       0xFFFFFFFFFFFFFFFFull})
    {
        const uint64_t r = Kesh::GridSqrt64(v);
        EXPECT_LE(r * r, v) << v;
        // For a root of 2^32 - 1 the next square is 2^64, which wraps to 0 in 64 bits, so this
        // root has to be accepted without the product.
        EXPECT_TRUE(r == 0xFFFFFFFFull || (r + 1) * (r + 1) > v) << v;
    }
    GridPtr g = Make(5, Tamb::Int8);
    g->SetInt(Idx(g.get(), 2, 0), 1);
    g->SetInt(Idx(g.get(), 0, 2), 1);
    int32_t a[4];
    Kesh::GridDistMinMax(g.get(), 0, 0, a);
    // The array holds x, y of the nearest cell, then x, y of the farthest. Both cells are 4 away
    // in squares, and the tie goes to the first in cell order both times.
    EXPECT_EQ(std::vector<int32_t>(a, a + 4), (std::vector<int32_t>{2, 0, 2, 0}));
    // The second point (0, 3) breaks the tie: its squared distance is 1 to (0, 2) and 13 to (2,
    // 0).
    Kesh::GridDistMinMax2(g.get(), 0, 0, 0, 3, a);
    EXPECT_EQ(std::vector<int32_t>(a, a + 4), (std::vector<int32_t>{0, 2, 2, 0}));
    // Squared distances past 32 bits still order the cells.
    Kesh::GridDistMinMax(g.get(), 100000, 0, a);
    EXPECT_EQ(std::vector<int32_t>(a, a + 4), (std::vector<int32_t>{2, 0, 0, 2}));
    GridPtr empty = Make(3, Tamb::Float32);
    Kesh::GridDistMinMax(empty.get(), 1, 1, a);
    EXPECT_EQ(std::vector<int32_t>(a, a + 4), (std::vector<int32_t>{-1, -1, -1, -1}));
}

} // namespace
