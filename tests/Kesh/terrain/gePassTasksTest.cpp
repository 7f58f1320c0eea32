#include <gtest/gtest.h>

#include <algorithm>
#include <queue>
#include <random>
#include <vector>

#include "Kesh/terrain/gePassTasks.h"
#include "Tamb/base/tbTask.h"
#include "terrain/terrainTestUtil.h"

using namespace Kesh;
using Tamb::Box;
using Tamb::Point;
using terrain_test::B;

namespace {

// Cells as bytes, row-major, 1 passable.
struct Cells
{
    int32_t w = 0, h = 0;
    std::vector<uint8_t> v;

    Cells(int32_t nw, int32_t nh) : w(nw), h(nh), v(size_t(nw) * nh, 0) {}
    uint8_t& at(int32_t x, int32_t y) { return v[size_t(y) * w + x]; }
    uint8_t get(int32_t x, int32_t y) const { return x < 0 || y < 0 || x >= w || y >= h ? 0 : v[size_t(y) * w + x]; }
    void Fill(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t c)
    {
        for (int32_t y = y0; y < y1; ++y)
            for (int32_t x = x0; x < x1; ++x)
                at(x, y) = c;
    }
    // Words hold 32 rows of one column.
    void ToGrid(PassGrid& g) const
    {
        g.Resize(w, h, 0);
        uint32_t* words = const_cast<uint32_t*>(g.GetData());
        for (int32_t y = 0; y < h; ++y)
        {
            const uint8_t* row = &v[size_t(y) * w];
            uint32_t* wr = words + size_t(y / 32) * w;
            for (int32_t x = 0; x < w; ++x)
                wr[x] |= uint32_t(row[x]) << (y & 31);
        }
    }
    static Cells FromGrid(const PassGrid& g)
    {
        Cells c(g.GetWidth(), g.GetHeight());
        for (int32_t y = 0; y < c.h; ++y)
        {
            uint8_t* row = &c.v[size_t(y) * c.w];
            const uint32_t* wr = g.GetData() + size_t(y / 32) * c.w;
            for (int32_t x = 0; x < c.w; ++x)
                row[x] = uint8_t((wr[x] >> (y & 31)) & 1);
        }
        return c;
    }
};

// Random cells (3 in 5 passable) and a maze of one-cell walls every 8 cells with random gaps.
Cells Noise(int32_t n, uint32_t seed)
{
    Cells c(n, n);
    std::mt19937 rng(seed);
    for (uint8_t& b : c.v)
        b = rng() % 5 < 3;
    return c;
}

Cells Maze(int32_t n, uint32_t seed)
{
    Cells c(n, n);
    std::fill(c.v.begin(), c.v.end(), 1);
    std::mt19937 rng(seed);
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x)
            if ((x % 8 == 0 || y % 8 == 0) && rng() % 4 != 0)
                c.at(x, y) = 0;
    return c;
}

// Plain single-threaded removal over the whole grid: every 4-connected region of at most 1023
// cells and 63 x 63 that does not touch the grid's edge. A depth-first walk over a copy with a
// blocked frame around it.
Cells ReferenceSmallAreas(Cells c)
{
    const int32_t W = c.w + 2;
    std::vector<uint8_t> pad(size_t(W) * (c.h + 2), 0);
    for (int32_t y = 0; y < c.h; ++y)
        std::copy_n(&c.v[size_t(y) * c.w], c.w, &pad[size_t(y + 1) * W + 1]);
    std::vector<int32_t> stack, members;
    for (int32_t start = 0; start < int32_t(pad.size()); ++start)
    {
        if (pad[size_t(start)] != 1)
            continue;
        members.clear();
        stack.assign(1, start);
        pad[size_t(start)] = 2;
        int32_t mx = INT32_MAX, my = INT32_MAX, Mx = -1, My = -1;
        while (!stack.empty())
        {
            const int32_t i = stack.back();
            stack.pop_back();
            members.push_back(i);
            const int32_t x = i % W, y = i / W;
            mx = x < mx ? x : mx, Mx = x > Mx ? x : Mx, my = y < my ? y : my, My = y > My ? y : My;
            for (const int32_t n : {i - 1, i + 1, i - W, i + W})
                if (pad[size_t(n)] == 1)
                {
                    pad[size_t(n)] = 2;
                    stack.push_back(n);
                }
        }
        // Padded coordinates: the grid's edge is at 1 and at the size.
        const bool bSmall = members.size() <= 1023 && Mx - mx + 1 <= 63 && My - my + 1 <= 63;
        const bool bInside = mx > 1 && my > 1 && Mx < c.w && My < c.h;
        if (bSmall && bInside)
            for (int32_t m : members)
                c.v[size_t(m / W - 1) * c.w + size_t(m % W - 1)] = 0;
    }
    return c;
}

// The cells with a blocked margin of 13 around them, so windows of blocks copy whole rows.
struct Padded
{
    static constexpr int32_t m = 13;
    int32_t W;
    std::vector<uint8_t> v;
    explicit Padded(const Cells& c) : W(c.w + 2 * m), v(size_t(W) * (c.h + 2 * m), 0)
    {
        for (int32_t y = 0; y < c.h; ++y)
            std::copy_n(&c.v[size_t(y) * c.w], c.w, &v[size_t(y + m) * W + m]);
    }
    const uint8_t* Row(int32_t x, int32_t y) const { return &v[size_t(y + m) * W + size_t(x + m)]; }
};

// Whether every passable cell on the ring of the 16 x 16 block at (x0, y0) is joined to the
// others by passable cells within `margin` cells around the block: 0 without ring cells, 1
// joined, 2 not.
int32_t ReferenceRingCount(const Padded& p, int32_t x0, int32_t y0, int32_t margin)
{
    const int32_t side = 16 + 2 * margin, W = side + 2;
    uint8_t win[44 * 44] = {};
    for (int32_t y = 0; y < side; ++y)
        std::copy_n(p.Row(x0 - margin, y0 - margin + y), side, &win[(y + 1) * W + 1]);
    int32_t first = -1, nRing = 0;
    for (int32_t k = 0; k < 16; ++k)
        for (const auto& [x, y] : {std::pair{k, 0}, {k, 15}, {0, k}, {15, k}})
        {
            uint8_t& b = win[(y + margin + 1) * W + x + margin + 1];
            if (b == 1)
                b = 3, ++nRing, first = int32_t(&b - win);
        }
    if (nRing == 0)
        return 0;
    std::vector<int32_t> stack(1, first);
    int32_t nReached = 1;
    win[first] = 2;
    while (!stack.empty())
    {
        const int32_t i = stack.back();
        stack.pop_back();
        for (const int32_t n : {i - 1, i + 1, i - W, i + W})
            if (win[n] == 1 || win[n] == 3)
            {
                nReached += win[n] == 3;
                win[n] = 2;
                stack.push_back(n);
            }
    }
    return nReached == nRing ? 1 : 2;
}

struct SuperRef
{
    Cells single, right, down;
};

SuperRef ReferenceSuperCells(const Cells& c)
{
    const int32_t sw = (c.w + 15) / 16, sh = (c.h + 15) / 16;
    SuperRef r{Cells(sw, sh), Cells(sw, sh), Cells(sw, sh)};
    const Padded p(c);
    for (int32_t Y = 0; Y < sh; ++Y)
        for (int32_t X = 0; X < sw; ++X)
        {
            int32_t n = ReferenceRingCount(p, 16 * X, 16 * Y, 0);
            if (n > 1)
                n = ReferenceRingCount(p, 16 * X, 16 * Y, 12);
            r.single.at(X, Y) = n == 1;
        }
    for (int32_t Y = 0; Y < sh; ++Y)
        for (int32_t X = 0; X < sw; ++X)
        {
            if (Y + 1 < sh && (r.single.get(X, Y) || r.single.get(X, Y + 1)))
                for (int32_t x = 16 * X; x < 16 * X + 16; ++x)
                    if (c.get(x, 16 * Y + 15) && c.get(x, 16 * Y + 16))
                        r.down.at(X, Y) = 1;
            if (X + 1 < sw && (r.single.get(X, Y) || r.single.get(X + 1, Y)))
                for (int32_t y = 16 * Y; y < 16 * Y + 16; ++y)
                    if (c.get(16 * X + 15, y) && c.get(16 * X + 16, y))
                        r.right.at(X, Y) = 1;
        }
    return r;
}

// The "CPU Task" queue with n workers while alive.
class Workers
{
public:
    explicit Workers(int n) : m_nBefore(Tamb::g_CPUTaskQueue.GetThreadCount())
    {
        Tamb::g_CPUTaskQueue.StartThreads(n, 256 * 1024);
    }
    ~Workers() { Tamb::g_CPUTaskQueue.StartThreads(m_nBefore, 256 * 1024); }

private:
    int m_nBefore;
};

Cells RunSmallAreas(const Cells& c, const Box& cells)
{
    PassGrid g;
    c.ToGrid(g);
    RemoveGridSmallPassAreas(g, cells, 0);
    return Cells::FromGrid(g);
}

SuperRef RunSuperCells(const Cells& c, const Box& superBox)
{
    PassGrid g;
    c.ToGrid(g);
    const int32_t sw = (c.w + 15) / 16, sh = (c.h + 15) / 16;
    PassGrid s[3];
    for (PassGrid& p : s)
        p.Resize(sw, sh, 0);
    PassGrid* ps[3] = {&s[0], &s[1], &s[2]};
    UpdateGridSuperCells(g, ps, superBox);
    return SuperRef{Cells::FromGrid(s[0]), Cells::FromGrid(s[1]), Cells::FromGrid(s[2])};
}

int32_t Differences(const Cells& a, const Cells& b)
{
    int32_t n = 0;
    for (size_t i = 0; i < a.v.size(); ++i)
        n += a.v[i] != b.v[i];
    return n + int32_t(a.v.size() != b.v.size());
}

} // namespace

TEST(SmallPassAreas, PocketLimits)
{
    // Pockets in a blocked grid: area and sides against the limits, and one touching the edge.
    struct Case
    {
        int32_t w, h;
        bool bRemoved;
    } cases[] = {{33, 31, true}, {32, 32, false}, {63, 1, true}, {64, 1, false}, {1, 63, true}, {1, 64, false}};
    for (const Case& k : cases)
    {
        Cells c(200, 200);
        c.Fill(50, 60, 50 + k.w, 60 + k.h, 1);
        c.Fill(0, 150, 3, 153, 1); // touches the left edge: never removed
        const Cells r = RunSmallAreas(c, B(0, 0, 200, 200));
        EXPECT_EQ(r.get(50, 60) == 0, k.bRemoved) << k.w << " x " << k.h;
        EXPECT_EQ(r.get(0, 150), 1);
    }
}

TEST(SmallPassAreas, OnlyRegionsStartingInTheBox)
{
    Cells c(300, 300);
    c.Fill(10, 10, 14, 14, 1);    // minimum corner left of the box
    c.Fill(100, 100, 104, 104, 1);
    c.Fill(250, 250, 254, 254, 1); // minimum corner beyond the box
    const Cells r = RunSmallAreas(c, B(50, 50, 200, 200));
    EXPECT_EQ(r.get(10, 10), 1);
    EXPECT_EQ(r.get(100, 100), 0);
    EXPECT_EQ(r.get(250, 250), 1);
}

TEST(SmallPassAreas, TerrainBoxCoversBothGrids)
{
    // 257 x 257 samples, border 1000: 472 x 472 pass cells; a pocket in both grids.
    auto t = terrain_test::MakeTerrain(257, 257, 1000, [](int32_t, int32_t) { return 0; });
    for (uint32_t f : {1u, 2u})
        for (int32_t y = 100; y < 130; ++y)
            for (int32_t x = 100; x < 130; ++x)
                t->GetPassGrid(f)->Set(x, y, (x == 100 || y == 100 || x == 129 || y == 129) ? 0 : 1);
    t->RemoveSmallPassAreas(B(6000, 6000, 7000, 7000));
    EXPECT_FALSE(t->IsPassableCell(110, 110, 1));
    EXPECT_FALSE(t->IsPassableCell(110, 110, 2));
    EXPECT_TRUE(t->IsPassableCell(200, 200, 3));
}

TEST(SuperCellCounts, BorderRegions)
{
    std::vector<int32_t> work;
    struct Case
    {
        const char* name;
        void (*draw)(Cells&);
        int32_t n16, n40;
    } cases[] = {
        {"open", [](Cells& c) { c.Fill(0, 0, 64, 64, 1); }, 1, 1},
        {"blocked", [](Cells&) {}, 0, 0},
        // Two runs on the top edge of the block at (16, 16), joined by a loop 10 cells above it.
        {"joined outside",
         [](Cells& c) {
             c.Fill(18, 6, 20, 17, 1);
             c.Fill(28, 6, 30, 17, 1);
             c.Fill(18, 6, 30, 8, 1);
         },
         2, 1},
        // The same loop 14 cells above: outside the context window.
        {"joined far outside",
         [](Cells& c) {
             c.Fill(18, 2, 20, 17, 1);
             c.Fill(28, 2, 30, 17, 1);
             c.Fill(18, 2, 30, 3, 1);
         },
         2, 2},
        // An interior region alone does not count; the ring is what matters.
        {"interior only", [](Cells& c) { c.Fill(20, 20, 28, 28, 1); }, 0, 0},
    };
    for (const Case& k : cases)
    {
        Cells c(64, 64);
        k.draw(c);
        PassGrid g;
        c.ToGrid(g);
        EXPECT_EQ(CountSuperCellBorderComponents(g, 16, 16, work), k.n16) << k.name;
        EXPECT_EQ(CountSuperCellBorderComponentsInContext(g, 16, 16, work), k.n40) << k.name;
    }
    // A block over the grid's edge reads the outside as the default.
    Cells c(16, 16);
    c.Fill(0, 0, 16, 16, 1);
    PassGrid g;
    c.ToGrid(g);
    EXPECT_EQ(CountSuperCellBorderComponents(g, 16, 0, work), 0);
    g.SetDefault(1);
    EXPECT_EQ(CountSuperCellBorderComponents(g, 16, 0, work), 1);
}

TEST(SuperCellCounts, FloodFillByteGrid)
{
    std::vector<int32_t> work;
    uint8_t grid[5 * 4] = {1, 1, 0, 1, 1, //
                           0, 1, 0, 1, 0, //
                           1, 1, 1, 1, 0, //
                           0, 0, 0, 0, 1};
    EXPECT_EQ(FloodFillByteGrid(grid, 5, 4, 0, 0, 1, work), 0); // already the value
    EXPECT_EQ(FloodFillByteGrid(grid, 5, 4, 0, 0, 7, work), 10);
    EXPECT_EQ(grid[4], 7);
    EXPECT_EQ(grid[19], 1); // diagonal neighbours stay
    EXPECT_EQ(FloodFillByteGrid(grid, 5, 4, 2, 0, 3, work), 2);
}

TEST(SuperCells, WholeUpdateClearsFirstAndLinks)
{
    // Three blocks in a row: open, open, blocked ring; then the whole grid updated again after
    // the first block is closed.
    Cells c(48, 16);
    c.Fill(0, 0, 32, 16, 1);
    SuperRef r = RunSuperCells(c, B(0, 0, 3, 1));
    EXPECT_EQ(r.single.v, (std::vector<uint8_t>{1, 1, 0}));
    EXPECT_EQ(r.right.v, (std::vector<uint8_t>{1, 0, 0}));
    c.Fill(0, 0, 16, 16, 0);
    r = RunSuperCells(c, B(0, 0, 3, 1));
    EXPECT_EQ(r.single.v, (std::vector<uint8_t>{0, 1, 0}));
    EXPECT_EQ(r.right.v, (std::vector<uint8_t>{0, 0, 0}));
}

// The engine's passes equal the plain reference, and 1 and 7 workers give the same grids.
// The larger size is the least (in whole super cells) at which both passes, over the whole map,
// want more tasks than they may start (they run at the cap, as on the largest maps), and the
// part box below still splits into several tasks.
constexpr int32_t nLargePassMap = 5840;
static_assert((int64_t(nLargePassMap) * nLargePassMap + (int64_t(1) << 19)) >> 20 > nMaxPassSubTasks);
static_assert((int64_t(nLargePassMap / 16) * (nLargePassMap / 16) + 2048) / 4096 > nMaxPassSubTasks);
class PassTasksLarge : public ::testing::TestWithParam<int32_t>
{
};

TEST_P(PassTasksLarge, MatchReferenceAtOneAndSevenWorkers)
{
    const int32_t n = GetParam();
    // The largest size takes the noise map only: it keeps the test within a busy machine's limits.
    std::vector<Cells> maps{Noise(n, 7)};
    if (n <= 2048)
        maps.push_back(Maze(n, 11));
    for (const Cells& c : maps)
    {
        const Cells ref = ReferenceSmallAreas(c);
        const SuperRef sref = ReferenceSuperCells(ref);
        const Box whole = B(0, 0, n, n), part = B(n / 3, n / 5, n - 300, n / 2);
        Cells partOne(0, 0);
        for (int nWorkers : {1, 7})
        {
            Workers w(nWorkers);
            const Cells got = RunSmallAreas(c, whole);
            EXPECT_EQ(Differences(got, ref), 0) << nWorkers << " workers";
            const SuperRef s = RunSuperCells(got, B(0, 0, (n + 15) / 16, (n + 15) / 16));
            EXPECT_EQ(Differences(s.single, sref.single), 0) << nWorkers << " workers";
            EXPECT_EQ(Differences(s.right, sref.right), 0) << nWorkers << " workers";
            EXPECT_EQ(Differences(s.down, sref.down), 0) << nWorkers << " workers";
            // A part of the map: the same result whatever the number of workers.
            const Cells p = RunSmallAreas(c, part);
            if (nWorkers == 1)
                partOne = p;
            else
                EXPECT_EQ(Differences(p, partOne), 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, PassTasksLarge, ::testing::Values(2048, nLargePassMap));
