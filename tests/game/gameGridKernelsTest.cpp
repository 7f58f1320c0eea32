// The grid walks against the plain cell-by-cell forms they replace: the buildable grid (every
// cell testing each sample of its box for its hex), the free flood fill (a breadth-first walk
// over the six neighbours) and the Catmull-Rom growth (every result cell from its sixteen
// source cells). Same cells, bit for bit, on dense and tiled grids and on awkward inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "Kesh/raster/rgGrid.h"
#include "Kesh/terrain/geTerrain.h"
#include "Tamb/math/mathFixed.h"
#include "Tamb/math/mathGrid.h"
#include "grids/gameGrids.h"
#include "hex/hexCoords.h"

namespace {

// ---- the plain forms ----------------------------------------------------------------------------

void PlainBuildable(Kesh::Terrain* pTerrain, Tamb::Grid* g, const Kesh::BuildableParams& p)
{
    // The answer is built in three passes over g: a first value for each cell, a mark on cells
    // beside an unbuildable one, then the marks turned into U. U is also what the kernel has to
    // write, so both grids must be given the same p.
    const uint32_t U = p.uUnbuildable;
    const int64_t W = pTerrain->GetMapWidth(), H = pTerrain->GetMapHeight();
    const int64_t nX = pTerrain->GetHMapWidth(), nY = pTerrain->GetHMapHeight();
    const uint16_t* pHeights = pTerrain->GetHeightMap();
    const int64_t B = p.nMapBorder;
    for (int32_t r = 0; r < g->GetHeight(); ++r)
        for (int32_t c = 0; c < g->GetWidth(); ++c)
        {
            // Hex centres lie 1000 units apart along a row, odd rows are shifted right by 500, and
            // rows are 866 apart: column 3 of row 5 is centred at (3500, 4330).
            const int64_t x = 1000 * int64_t(c) + 500 * (r & 1), y = 866 * int64_t(r);
            // The limits reach one hex width (1000) and one hex height (1155) past the border
            // line. With B = 1500 a centre at x = 0 goes, while x = 500 passes. The test on the
            // height map and its size comes before anything reads a sample.
            if (x < B - 1000 || y < B - 1155 || x >= W - B + 1000 || y >= H - B + 1155 || !pHeights || nX < 2 || nY < 2)
            {
                g->Set(c, r, U);
                continue;
            }
            const Kesh::Hex hex{Kesh::HexAxialQ(c, r), r};
            const int64_t t =
                Kesh::InterpolateHeightMap(Tamb::Point(int32_t(x), int32_t(y)), pHeights, int32_t(nX), int32_t(nY));
            int64_t nSum = 0, nCount = 0;
            bool bFlat = true;
            // Samples sit at 100 * i + 50, so this box covers the hex and a little more: for x =
            // 3000 it runs over i = 25 to 35, centres 2550 to 3550. Quotients below zero are
            // raised to 0 by the max. The bFlat test ends the outer loop after the inner one
            // breaks.
            for (int64_t j = std::max<int64_t>(0, (y - 577) / 100); j <= std::min(nY - 1, (y + 677) / 100) && bFlat; ++j)
                for (int64_t i = std::max<int64_t>(0, (x - 500) / 100); i <= std::min(nX - 1, (x + 599) / 100); ++i)
                {
                    // Neighbouring boxes overlap, and this test gives a sample to one hex only,
                    // also on a tie, where the rounding inside WorldToHex decides.
                    if (!(Kesh::WorldToHex(int32_t(100 * i + 50), int32_t(100 * j + 50)) == hex))
                        continue;
                    const int64_t s = pHeights[j * nX + i];
                    // The threshold itself already fails: with t = 1200 and a threshold of 400, a
                    // sample of 1599 passes and 1600 does not. At 0 or below, any sample fails, so
                    // only cells that own no sample can stay buildable.
                    if (std::abs(s - t) >= p.nFlatThreshold)
                    {
                        bFlat = false;
                        break;
                    }
                    nSum += s;
                    ++nCount;
                }
            // The centre height counts as one more sample, which also keeps the divisor above zero
            // where the hex owns none. With t = 1200 and samples 1210 and 1250 the cell gets 3660
            // / 3 = 1220.
            g->Set(c, r, bFlat ? uint32_t((t + nSum) / (1 + nCount)) : U);
        }
    // Places outside the grid read as U, so the cells along the grid's own edge have an
    // unbuildable neighbour and go too.
    auto cell = [&](int64_t c, int64_t r) {
        return c >= 0 && r >= 0 && c < g->GetWidth() && r < g->GetHeight() ? g->Get(int32_t(c), int32_t(r)) : U;
    };
    // Cells to be dropped get U - 1 rather than U, because the walk reads neighbours it has
    // already visited. With U written at once, row 0 would go for lying on the edge, row 1 for
    // touching row 0, and so on down the whole grid.
    for (int32_t r = 0; r < g->GetHeight(); ++r)
        for (int32_t c = 0; c < g->GetWidth(); ++c)
        {
            if (g->Get(c, r) == U)
                continue;
            // The column offsets of the six neighbours depend on whether the row is odd, hence the
            // table is picked by r & 1.
            for (const auto& d : Kesh::HexOffsetNeighbours[r & 1])
                if (cell(int64_t(c) + d[0], int64_t(r) + d[1]) == U)
                {
                    g->Set(c, r, U - 1);
                    break;
                }
        }
    // U - 1 is masked to the cell width because that is the form in which Get can return it. A
    // cell whose own height equals U - 1 is turned as well: with U = 200, a cell holding 199 ends
    // as 200.
    for (int32_t r = 0; r < g->GetHeight(); ++r)
        for (int32_t c = 0; c < g->GetWidth(); ++c)
            if (g->Get(c, r) == ((U - 1) & g->GetMaxValue()))
                g->Set(c, r, U);
}

// Fills the free (zero) cells connected to the start with 1 and returns how many there were. A
// start outside the grid or on a non-zero cell returns 0 and changes nothing.
int64_t PlainFloodFill(Tamb::Grid* g, int32_t c0, int32_t r0)
{
    auto inside = [&](int64_t c, int64_t r) { return c >= 0 && r >= 0 && c < g->GetWidth() && r < g->GetHeight(); };
    if (!inside(c0, r0) || g->Get(c0, r0) != 0)
        return 0;
    // The list is queue and record in one: i chases its growing end, and entries are not removed,
    // so its final size is the number of cells filled.
    std::vector<std::pair<int32_t, int32_t>> list{{c0, r0}};
    g->Set(c0, r0, 1);
    for (size_t i = 0; i < list.size(); ++i)
    {
        // The pair is copied, not referenced, since push_back below can move the vector's storage
        // while c and r are still in use.
        const auto [c, r] = list[i];
        for (const auto& d : Kesh::HexOffsetNeighbours[r & 1])
        {
            const int64_t nc = int64_t(c) + d[0], nr = int64_t(r) + d[1];
            if (!inside(nc, nr) || g->Get(int32_t(nc), int32_t(nr)) != 0)
                continue;
            // The cell is marked when it is queued, not when it is taken from the list. Otherwise
            // two neighbours could both queue it and the count would be too high.
            g->Set(int32_t(nc), int32_t(nr), 1);
            list.push_back({int32_t(nc), int32_t(nr)});
        }
    }
    return int64_t(list.size());
}

// Cell k of the grown grid, cell by cell.
std::vector<int64_t> PlainGrow(const std::vector<float>& s, int64_t n, int64_t N, bool b16)
{
    // N has to be a whole multiple of n. With n = 3 and N = 7, f would be 2 and the last column
    // would look for source column 3, past the end.
    const int64_t f = N / n;
    // Source index of the tap o steps from k, folded back inside at the edges. For n = 5: k = 0
    // with o = -1 gives 1; k = 3 with o = 2 gives 2; k = 4 gives 3, 3 and 2 for o = -1, 1 and 2.
    // The order of the tests matters on tiny grids, where one k is both first and last.
    auto idx = [n](int64_t k, int o) -> int64_t {
        int64_t v;
        if (k == 0)
            v = o == -1 ? 1 : k + o;
        else if (k == n - 1)
            v = o == -1 ? k - 1 : o == 1 ? k - 1 : k - 2;
        else if (k == n - 2)
            v = o == 2 ? k - 1 : k + o;
        else
            v = k + o;
        // For sides of 1 and 2 the folded index can still fall outside: n = 1, k = 0, o = -1 gives
        // 1, which becomes 0.
        return std::clamp<int64_t>(v, 0, n - 1);
    };
    // Weights of the four taps at the fraction k / f. At k = 0 they are 0, 1, 0, 0; at one half
    // they are -0.0625, 0.5625, 0.5625, -0.0625. The fraction is formed by multiplying with the
    // reciprocal, which can differ from a division in the last bit, and the comparison is exact.
    auto weights = [f](int64_t k, float* w) {
        const float t = float(k) * (1.0f / float(f)), t2 = t * t, t3 = t2 * t;
        w[0] = -0.5f * t3 + t2 - 0.5f * t;
        w[1] = 1.5f * t3 - 2.5f * t2 + 1.0f;
        w[2] = -1.5f * t3 + 2.0f * t2 + 0.5f * t;
        w[3] = 0.5f * t3 - 0.5f * t2;
    };
    std::vector<int64_t> out(size_t(N * N));
    for (int64_t Y = 0; Y < N; ++Y)
        for (int64_t X = 0; X < N; ++X)
        {
            const int64_t i = Y / f, j = X / f;
            const int64_t rows[4] = {idx(i, -1), i, idx(i, 1), idx(i, 2)}, cols[4] = {idx(j, -1), j, idx(j, 1), idx(j, 2)};
            float wx[4], wy[4], row[4];
            weights(X % f, wx);
            weights(Y % f, wy);
            // Each of the four rows is reduced first, then the four results are combined by
            // column. Float sums depend on their order, so regrouping them could change a result.
            // Taps of weight 0 still take part: 0 times an infinity is a NaN, even where the cell
            // falls right on a source cell.
            for (int b = 0; b < 4; ++b)
                row[b] = wx[0] * s[size_t(rows[b] * n + cols[0])] + wx[1] * s[size_t(rows[b] * n + cols[1])] +
                         wx[2] * s[size_t(rows[b] * n + cols[2])] + wx[3] * s[size_t(rows[b] * n + cols[3])];
            const float r = wy[0] * row[0] + wy[1] * row[1] + wy[2] * row[2] + wy[3] * row[3];
            // The limits bring infinities and huge values into a range that converts to an
            // integer. Both comparisons are false for a NaN, which passes through and is turned
            // into 0 by the r == r test below.
            const float c = r < -2e9f ? -2e9f : r > 2e9f ? 2e9f : r;
            // Halves round away from zero: 2.5 becomes 3 and -2.5 becomes -3.
            const int64_t v = r == r ? int64_t(c < 0 ? c - 0.5f : c + 0.5f) : 0;
            // The value wraps to its low bits and does not saturate: 70001 becomes 4465 in 16 bits
            // and 113 in 8.
            out[size_t(Y * N + X)] = b16 ? int16_t(uint16_t(uint64_t(v))) : int8_t(uint8_t(uint64_t(v)));
        }
    return out;
}

// ---- grids of every kind ----------------------------------------------------------------------

std::unique_ptr<Tamb::Grid> MakeGrid(int nKind, int32_t w, int32_t h)
{
    // Kinds 0 to 3 are dense grids of 16, 8, 32 and 1 bits a cell; any other number gives the
    // tiled grid. The cases below refer to these numbers.
    switch (nKind)
    {
    case 0: return std::make_unique<Tamb::BitGrid<16>>(w, h, 0);
    case 1: return std::make_unique<Tamb::BitGrid<8>>(w, h, 0);
    case 2: return std::make_unique<Tamb::BitGrid<32>>(w, h, 0);
    case 3: return std::make_unique<Tamb::BitGrid<1>>(w, h, 0);
    default: return std::make_unique<Tamb::HierarchicalGrid<16, 16>>(w, h, 0);
    }
}

// Reads row by row through Get, so grids compare by their cell values and not by how they store
// them.
std::vector<uint32_t> Cells(Tamb::Grid* g)
{
    std::vector<uint32_t> v;
    for (int32_t r = 0; r < g->GetHeight(); ++r)
        for (int32_t c = 0; c < g->GetWidth(); ++c)
            v.push_back(g->Get(c, r));
    return v;
}

// Rows of sample centres on which q or s of some sample rounds on a tie: the walk takes them
// sample by sample.
int TieRows(int64_t nRows)
{
    int n = 0;
    for (int64_t j = 0; j < nRows; ++j)
    {
        const Kesh::HexRowTerms t = Kesh::HexRowOf(int32_t(100 * j + 50));
        bool bTie = false;
        // Ten samples are enough: a step of 100 units brings the remainder modulo 1000 back after
        // ten.
        for (int64_t i = 0; i < 10; ++i)
        {
            const int64_t q = 100 * i + 50 - t.k, s = -(q + t.r);
            // Adding 1000 before the second remainder makes negative values count too: -500 gives
            // 500, a tie, just as 500 does.
            bTie = bTie || ((q % 1000) + 1000) % 1000 == 500 || ((s % 1000) + 1000) % 1000 == 500;
        }
        n += bTie;
    }
    return n;
}

// The plain height stamp, turned by the angle about the world point: every cell of the rectangle
// the turned grid can reach takes the bilinear sample under it, kept inside the height range by
// the soft bands; the other cells and their undo marks stay as they were.
void PlainStamp(std::vector<uint16_t>& heights, std::vector<uint32_t>& xorCells, int32_t hw, int32_t hh,
                int32_t nMapW, int32_t nMapH, const std::vector<int16_t>& g, int32_t N, int32_t x, int32_t y,
                int32_t nAngle)
{
    // Angles are in minutes, 21600 to a turn, and S and C are scaled by 4096. The remainder keeps
    // its sign, so -2700 is passed on as -2700.
    int32_t S = 0, C = 0;
    Tamb::SinCos(int32_t(nAngle % 21600), S, C);
    // Positions are held in half samples, so a point midway between two samples stays exact: x =
    // 150 gives 3, which is sample 1.5.
    const int64_t cx = 2 * int64_t(x) / 100, cy = 2 * int64_t(y) / 100;
    // Half the side of the box around the turned grid, in half samples and rounded. With N = 16, S
    // = 0 and C = 4096 it is 16, that is 8 samples to each side.
    const int64_t E = (int64_t(N) * (std::abs(S) + std::abs(C)) + 2048) / 4096;
    const int64_t lc = std::min<int64_t>(nMapW / 100 - 1, hw - 1), lr = std::min<int64_t>(nMapH / 100 - 1, hh - 1);
    // A box wholly off the map returns with both arrays untouched. For x = 20000, cx is 400, while
    // 2 * lc is at most 192 on the 97 samples of the test.
    if (2 * lc < cx - E || 2 * lr < cy - E || cx + E < 0 || cy + E < 0)
        return;
    const int64_t c0 = std::clamp<int64_t>((cx - E - 1) / 2, 0, lc), c1 = std::clamp<int64_t>((cx + E + 1) / 2, 0, lc);
    const int64_t r0 = std::clamp<int64_t>((cy - E - 1) / 2, 0, lr), r1 = std::clamp<int64_t>((cy + E + 1) / 2, 0, lr);
    // Halves and rounds odd values away from zero: 3 gives 2 and -3 gives -2.
    auto half = [](int64_t a) { return a < 0 ? (a - 1) / 2 : (a + 1) / 2; };
    for (int64_t r = r0; r <= r1; ++r)
        for (int64_t c = c0; c <= c1; ++c)
        {
            const int64_t dx = 2 * c - cx, dy = 2 * r - cy;
            // Turns the offset back by the angle to find the place in the stamp, in 1/4096 of a
            // cell, with the centre at N / 2. For N = 16, no turn and dx = 2 (one sample to the
            // right), sx is 36864, which is cell 9.
            const int64_t sx = half(int64_t(N) * 4096 + dx * C + dy * S), sy = half(int64_t(N) * 4096 + dy * C - dx * S);
            // The sign is tested on sx and sy themselves, because -1 / 4096 truncates to 0 and
            // would pass as the first cell.
            if (sx < 0 || sy < 0 || sx / 4096 >= N || sy / 4096 >= N)
                continue;
            const int64_t X = sx / 4096, Y = sy / 4096;
            // The last column and row have no next cell to blend with, so their fraction is 0 and
            // the edge value holds across the whole cell.
            const int64_t fx = X == N - 1 ? 0 : sx % 4096, fy = Y == N - 1 ? 0 : sy % 4096;
            const int64_t X1 = std::min<int64_t>(X + 1, N - 1), Y1 = std::min<int64_t>(Y + 1, N - 1);
            // The first digit steps along X and the second along Y: v01 is the cell of the next
            // row and goes with fy, v10 that of the next column and goes with fx.
            const int64_t v00 = g[size_t(Y * N + X)], v01 = g[size_t(Y1 * N + X)], v10 = g[size_t(Y * N + X1)],
                          v11 = g[size_t(Y1 * N + X1)];
            // The linear and the cross part are divided separately, each truncating, so merging
            // them could shift a result by one. The cross product needs 64 bits.
            int64_t v = v00 + ((v01 - v00) * fy + (v10 - v00) * fx) / 4096 + ((v11 + v00 - v01 - v10) * fx * fy) / (1 << 24);
            const int64_t low = 1024, high = 64511;
            // Between 0 and 1024 the value is bent along a quarter sine from 373 up to 1024, so
            // 512 becomes about 564; at 0 and below it stays at 373. The upper band mirrors this,
            // but int16 stamp cells end at 32767 and do not reach it.
            if (v < low)
                v = v > 0 ? low + Tamb::Sin(int32_t((v - low) * 5400 / 1024)) * 651 / 4096 : low - 651;
            else if (v > high)
                v = v < 65535 ? high + Tamb::Sin(int32_t((v - high) * 5400 / 1024)) * 651 / 4096 : high + 651;
            heights[size_t(r * hw + c)] = uint16_t(std::clamp<int64_t>(v, 0, 65535));
            xorCells[size_t(r * hw + c)] = 0;
        }
}

// ---- the cases ----------------------------------------------------------------------------------

TEST(GameGridKernels, BuildableGridMatchesTheCellByCellForm)
{
    struct Case
    {
        int32_t nSamplesX, nSamplesY, nCols, nRows;
        int nKind;
        int32_t nThreshold, nBorder;
        uint32_t U;
    };
    const Case cases[] = {
        {241, 263, 30, 36, 0, 400, 0, 65535},   // the grid inside the map, rows with ties among them
        {241, 263, 40, 40, 0, 60, 1500, 65535}, // a border; the grid beyond the map's edges
        {241, 263, 30, 36, 1, 400, 0, 200},     // 8-bit cells, U inside the height range
        {241, 263, 30, 36, 2, 0, 0, 7},         // threshold 0: every cell with a sample goes
        {241, 263, 30, 36, 2, -5, 0, 7},        // below 0 as well
        {241, 263, 30, 36, 4, 300, 700, 65535}, // a tiled grid: its cells through its own calls
        {2, 2, 5, 5, 0, 400, 0, 65535},         // the smallest terrain
        {57, 31, 300, 300, 4, 250, 0, 65535},   // a grid far wider than the map
        {301, 281, 20, 22, 0, 400, 0, 65535},   // a map reaching past the grid's last column and row
    };
    // Makes sure the 263-row terrains contain rows with ties; without them the sample-by-sample
    // path would go unexercised and the test would still pass.
    ASSERT_GT(TieRows(263), 0);
    // The seed is fixed, so each run sees the same terrain. The generator is shared by the cases,
    // so adding or moving one changes the noise of those after it.
    std::mt19937 rng(5);
    for (const Case& k : cases)
    {
        Kesh::Terrain terrain;
        ASSERT_EQ(terrain.Init(k.nSamplesX, k.nSamplesY, 0), nullptr);
        uint16_t* h = terrain.GetHeightMap();
        for (int32_t j = 0; j < k.nSamplesY; ++j)
            for (int32_t i = 0; i < k.nSamplesX; ++i)
                // Smooth hills with noise and flat plateaus, so that both outcomes occur.
                h[j * k.nSamplesX + i] = i % 90 < 45 ? 1200
                                                     : uint16_t(1000 + 500 * std::sin(i * 0.07) * std::cos(j * 0.05) +
                                                                int(rng() % 40));
        Kesh::BuildableParams p;
        p.uUnbuildable = k.U;
        p.nFlatThreshold = k.nThreshold;
        p.nMapBorder = k.nBorder;
        auto ours = MakeGrid(k.nKind, k.nCols, k.nRows), plain = MakeGrid(k.nKind, k.nCols, k.nRows);
        Kesh::ComputeBuildableGrid(&terrain, ours.get(), p, false);
        PlainBuildable(&terrain, plain.get(), p);
        const std::vector<uint32_t> a = Cells(ours.get()), b = Cells(plain.get());
        ASSERT_EQ(a, b) << k.nSamplesX << " x " << k.nSamplesY << " kind " << k.nKind << " threshold " << k.nThreshold;
        // Not all alike: the case tells something.
        if (k.nThreshold > 0 && k.nSamplesX > 2)
        {
            // The cell count is compared with U cut to the cell width, as a grid returns it. Cases
            // with a threshold of 0 or below and the 2 x 2 terrain are left out, since they may
            // well be unbuildable throughout.
            EXPECT_NE(std::count(a.begin(), a.end(), p.uUnbuildable & ours->GetMaxValue()), int64_t(a.size()));
        }
    }
}

TEST(GameGridKernels, FreeFloodFillMarksWhatTheBreadthFirstWalkMarks)
{
    std::mt19937 rng(9);
    for (int nKind = 0; nKind < 5; ++nKind)
        for (const int nPercent : {0, 20, 45, 60})
            for (int nStart = 0; nStart < 4; ++nStart)
            {
                const int32_t w = 37 + nKind, h = 29 + nStart;
                auto ours = MakeGrid(nKind, w, h), plain = MakeGrid(nKind, w, h);
                for (int32_t r = 0; r < h; ++r)
                    for (int32_t c = 0; c < w; ++c)
                        if (int(rng() % 100) < nPercent)
                        {
                            // Blocked cells hold any non-zero value the cells take.
                            const uint32_t v = 1 + rng() % 3;
                            // One draw serves both grids, so they start out alike and any
                            // difference comes from the fills.
                            ours->Set(c, r, v), plain->Set(c, r, v);
                        }
                // The last start lies in column -1, where the fill must return 0 and leave the
                // cells as they are. The other starts may land on a blocked cell, which has to end
                // the same way.
                const int32_t c0 = nStart == 3 ? -1 : int32_t(rng() % uint32_t(w)), r0 = int32_t(rng() % uint32_t(h));
                const int64_t n = Kesh::FloodFillFree(ours.get(), c0, r0);
                EXPECT_EQ(n, PlainFloodFill(plain.get(), c0, r0)) << nKind << " " << nPercent << " " << nStart;
                EXPECT_EQ(Cells(ours.get()), Cells(plain.get())) << nKind << " " << nPercent << " " << nStart;
            }
    // A freed grid reads 0 everywhere and keeps no mark: nothing is filled, and the fill ends.
    Tamb::BitGrid<8> freed(8, 8, 0);
    freed.Free();
    EXPECT_EQ(Kesh::FloodFillFree(&freed, 3, 3), 0);
}

TEST(GameGridKernels, GrowthMatchesTheCellByCellFormula)
{
    std::mt19937 rng(3);
    // The values that take the special paths of the formula: NaN, infinities, numbers beyond the
    // 2e9 limits, halves, minus zero and one too big for 16 bits. The rng() % 9 below must match
    // their number.
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), 3e9f, -3e9f, 2.5f, -2.5f, -0.0f, 70000.5f};
    for (const int64_t n : {1, 2, 3, 5, 7, 12})
        for (const int64_t f : {2, 3, 4, 5})
            for (const bool b16 : {true, false})
            {
                Kesh::BaseGrid* pSrc = Kesh::CreateXMGrid(int32_t(n), Tamb::Float32);
                ASSERT_NE(pSrc, nullptr);
                std::vector<float> src(size_t(n * n));
                // The ordinary values are quarters between -50000 and 49999.75, exact in a float
                // and wide enough to wrap in both result types.
                for (size_t i = 0; i < src.size(); ++i)
                    src[i] = rng() % 5 == 0 ? specials[rng() % 9] : float(int(rng() % 400000) - 200000) * 0.25f;
                std::memcpy(pSrc->m_pData, src.data(), src.size() * sizeof(float));
                Kesh::BaseGrid* pDst = Kesh::FastGrowRepack(pSrc, int32_t(n * f), b16 ? Tamb::Int16 : Tamb::Int8);
                ASSERT_NE(pDst, nullptr);
                const std::vector<int64_t> want = PlainGrow(src, n, n * f, b16);
                for (int64_t k = 0; k < n * f * n * f; ++k)
                {
                    // Read as signed cells, since PlainGrow widens its wrapped values with their
                    // sign.
                    const int64_t got = b16 ? static_cast<const int16_t*>(pDst->m_pData)[k]
                                            : static_cast<const int8_t*>(pDst->m_pData)[k];
                    ASSERT_EQ(got, want[size_t(k)]) << "side " << n << " x " << f << " cell " << k;
                }
                Kesh::BaseGrid::DestroyUnheld(pDst);
                Kesh::BaseGrid::DestroyUnheld(pSrc);
            }
}

TEST(GameGridKernels, TurnedHeightStampMatchesTheCellByCellForm)
{
    // Odd grid sides down to one cell, angles on and off the axes (negative and past a turn),
    // points inside, across the map's edges and beyond them.
    const int32_t hw = 97, hh = 83;
    // One terrain serves all the cases; this works because the loop refills every height and undo
    // mark before each stamp.
    Kesh::Terrain terrain;
    ASSERT_EQ(terrain.Init(hw, hh, 0), nullptr);
    ASSERT_NE(terrain.GetHeightXor(), nullptr);
    std::mt19937 rng(11);
    int64_t nStamped = 0;
    for (const int32_t N : {1, 2, 5, 16, 37, 64})
        for (const int32_t nAngle : {0, 37 * 60, 90 * 60, 180 * 60 + 7, -45 * 60, 21600 + 100, 359 * 60})
            for (const Tamb::Point pos : {Tamb::Point(4800, 4100), Tamb::Point(150, 7900), Tamb::Point(9550, 250),
                                          Tamb::Point(-900, 4000), Tamb::Point(20000, 20000)})
            {
                // Values below the band, around its edge and well inside it.
                std::vector<int16_t> g(size_t(N) * N);
                // A quarter of the cells lie between -1500 and 1499, the rest between 0 and 29999.
                for (int16_t& v : g)
                    v = int16_t(rng() % 4 == 0 ? int32_t(rng() % 3000) - 1500 : int32_t(rng() % 30000));
                Kesh::BaseGrid* pGrid = Kesh::CreateXMGrid(N, Tamb::Int16);
                ASSERT_NE(pGrid, nullptr);
                std::memcpy(pGrid->m_pData, g.data(), g.size() * 2);
                uint16_t* pH = terrain.GetHeightMap();
                Kesh::HeightXorGrid* pX = terrain.GetHeightXor();
                std::vector<uint16_t> want(size_t(hw) * hh);
                std::vector<uint32_t> wantXor(want.size());
                for (int32_t yy = 0; yy < hh; ++yy)
                    for (int32_t xx = 0; xx < hw; ++xx)
                    {
                        const size_t k = size_t(yy) * hw + xx;
                        pH[k] = want[k] = uint16_t(2000 + rng() % 500);
                        // Undo marks on some tiles' cells, so that the stamp has some to clear.
                        wantXor[k] = (xx + yy) % 3 == 0 ? 1 + rng() % 7 : 0;
                        pX->Set(xx, yy, wantXor[k]);
                    }
                PlainStamp(want, wantXor, hw, hh, terrain.GetMapWidth(), terrain.GetMapHeight(), g, N, pos.x, pos.y,
                           nAngle);
                Kesh::StampHeightGrid(&terrain, pGrid, pos.x, pos.y, nAngle);
                std::vector<uint32_t> gotXor(want.size());
                for (int32_t yy = 0; yy < hh; ++yy)
                    for (int32_t xx = 0; xx < hw; ++xx)
                        gotXor[size_t(yy) * hw + xx] = pX->Get(xx, yy);
                // Counts cells that started with an undo mark, those on each third diagonal, and
                // have none after the plain stamp. The marks set above are 1 to 7, so a zero here
                // means the stamp covered the cell.
                for (size_t k = 0; k < want.size(); ++k)
                    nStamped += wantXor[k] == 0 && (k % hw + k / hw) % 3 == 0;
                ASSERT_EQ(std::vector<uint16_t>(pH, pH + want.size()), want) << N << " " << nAngle << " " << pos.x;
                ASSERT_EQ(gotXor, wantXor) << N << " " << nAngle << " " << pos.x;
                Kesh::BaseGrid::DestroyUnheld(pGrid);
            }
    // The cases stamp something.
    EXPECT_GT(nStamped, 1000);
}

} // namespace
