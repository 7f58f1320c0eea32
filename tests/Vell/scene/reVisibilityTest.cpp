// The visibility cell tree over small height grids: its size rule, the cells a frustum sees
// with their neighbours, heights that only widen, and the optional boxes around the map.
#include "Vell/scene/reVisibility.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "Kesh/session/sesCameras.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/math/mathPoint.h"
#include "Vell/scene/reFrustum.h"

using namespace Vell;

namespace {

// Builds small height grids and hand-made frusta, runs them through VisibilityTree and checks the
// nodes and cell lists that come out. Each test creates a tree over a grid, then either reads the
// nodes directly or fills a VisViewInput and has BuildVisibleCells write the list. The tree reads
// samples through the grid's pointer after Create, so the grid is declared first and outlives the
// tree. Samples and boxes count hundredths of a metre, while node ranges, frusta and cameras use
// metres. A leaf cell spans 64 samples, one metre apart.
struct Grid
{
    Grid(int32_t w, int32_t h, uint16_t uHeight = 0) : aHeights(size_t(w) * size_t(h), uHeight)
    {
        grid.nWidth = w;
        grid.nHeight = h;
        grid.nStride = w;
        // Points into this object's own vector. A copied Grid would still point at the first one's
        // samples, and resizing aHeights would leave the pointer dangling.
        grid.pHeights = aHeights.data();
    }
    // Writes straight into the samples the tree reads. Node ranges don't follow until
    // UpdateHeights is called for the area. There is no bounds check.
    uint16_t& At(int32_t x, int32_t y) { return aHeights[size_t(y) * size_t(grid.nWidth) + size_t(x)]; }
    std::vector<uint16_t> aHeights;
    HeightGrid grid;
};

// A frustum that contains only the region x0..x1, y0..y1 (metres; every height).
Frustum Region(float x0, float y0, float x1, float y1)
{
    // A point is inside where a*x + b*y + c*z + d is not negative for all six planes. With x0 = 70
    // and x1 = 120, a point at x = 96 gives 96 - 70 = 26 and 120 - 96 = 24, so it passes both x
    // planes.
    Frustum f;
    f.m_planes[0] = Plane{1, 0, 0, -x0};
    f.m_planes[1] = Plane{-1, 0, 0, x1};
    f.m_planes[2] = Plane{0, 1, 0, -y0};
    f.m_planes[3] = Plane{0, -1, 0, y1};
    f.m_planes[4] = Plane{0, 0, 1, 1e6f};
    f.m_planes[5] = Plane{0, 0, -1, 1e6f};
    f.m_nPlanes = 6;
    return f;
}

const VisCell* Find(const std::vector<VisCell>& cells, int32_t x, int32_t y)
{
    // The size test skips the boxes around the map, which carry size 0. The result points into the
    // vector, so it is good only until the next build into it.
    for (const VisCell& c : cells)
        if (c.nSize == 1 && c.x == x && c.y == y)
            return &c;
    return nullptr;
}

} // namespace

TEST(VisibilityTree, SizeKeepsPowerOfTwoPlusOneAndRoundsOthersUp)
{
    struct Case
    {
        // The larger side decides. For 1000 x 600 the next power of two plus one is 1025, which
        // gives 1024 / 64 = 16 cells per side and, halving 16 down to 1, 5 levels. A side of 65 is
        // a single cell and a single level.
        int32_t w, h, nSize, nCells, nLevels;
    } cases[] = {
        {257, 257, 257, 4, 3}, {1000, 600, 1025, 16, 5}, {65, 65, 65, 1, 1}, {257, 100, 257, 4, 3}, {129, 300, 513, 8, 4},
    };
    for (const Case& c : cases)
    {
        Grid g(c.w, c.h);
        VisibilityTree tree;
        ASSERT_TRUE(tree.Create(g.grid));
        EXPECT_EQ(tree.GetSize(), c.nSize) << c.w << " x " << c.h;
        EXPECT_EQ(tree.GetCellsPerSide(), c.nCells) << c.w << " x " << c.h;
        EXPECT_EQ(tree.GetLevelCount(), c.nLevels) << c.w << " x " << c.h;
    }
}

TEST(VisibilityTree, NodesHoldTheHeightRangeBelowThemPlusTheMargin)
{
    // A sample of 1000 is 10 m. The two odd samples lie in different leaves (200 / 64 = 3 and 5 /
    // 64 = 0), so the root must combine both while each leaf keeps its own extreme.
    Grid g(257, 257, 1000);
    g.At(200, 10) = 5000; // inside leaf (3, 0)
    g.At(5, 5) = 200;     // inside leaf (0, 0)
    VisibilityTree tree;
    ASSERT_TRUE(tree.Create(g.grid));
    const auto& nodes = tree.GetNodes();
    // Read from the live setting, so the expectations follow its value. The margin is added to the
    // highest value and not to the lowest.
    const float fPad = float(Kesh::Vars::vell_MaxVisHeight.m_nValue);
    EXPECT_FLOAT_EQ(nodes[0].fLowest, 2.0f);
    EXPECT_FLOAT_EQ(nodes[0].fHighest, 50.0f + fPad);
    // Leaves of the last level: node 5 is child 0 of child 0 (cell 0, 0).
    EXPECT_EQ(nodes[5].bLeaf, 1);
    // Children of node n start at 4n + 1, so the root's are 1 to 4 and node 1's begin at 5. The 50
    // m sample belongs to another leaf and must not show up in this range.
    EXPECT_FLOAT_EQ(nodes[5].fLowest, 2.0f);
    EXPECT_FLOAT_EQ(nodes[5].fHighest, 10.0f + fPad);
    EXPECT_EQ(nodes[0].bLeaf, 0);
}

TEST(VisibilityTree, VisibleCellsBringTheirNeighboursAndTheDetailFlag)
{
    Grid g(257, 257);
    VisibilityTree tree;
    ASSERT_TRUE(tree.Create(g.grid));
    // Cell (1, 1) spans 64 to 128 m on both axes. The region stays clear of its edges, so no
    // neighbour can be seen by touching a plane.
    const Frustum f = Region(70.0f, 70.0f, 120.0f, 120.0f); // inside cell (1, 1) only
    VisViewInput in;
    in.pFrustum = &f;
    in.vCamera = Vec3{96.0f, 96.0f, 10.0f};
    // Distances are compared squared, so this is a 100 m limit.
    in.fDetailDistance2 = 100.0f * 100.0f;
    std::vector<VisCell> cells;
    tree.BuildVisibleCells(in, cells);
    // Cell (1, 1) and its eight neighbours.
    ASSERT_EQ(cells.size(), 9u);
    const VisCell* pSeen = Find(cells, 1, 1);
    ASSERT_NE(pSeen, nullptr);
    EXPECT_EQ(pSeen->uFlags & (vcfVisible | vcfListed), vcfVisible | vcfListed);
    EXPECT_TRUE(pSeen->uFlags & vcfDetail);
    // The camera stands over the middle of the cell (64 + 32 = 96), so there is no distance to
    // cover.
    EXPECT_EQ(pSeen->fDistance2, 0.0f);
    const VisCell* pNeighbour = Find(cells, 2, 2);
    ASSERT_NE(pNeighbour, nullptr);
    // An exact comparison, so the detail flag must be absent too, although this cell's squared
    // distance of 2048 is below the limit of 10000. Being near is not enough without being seen.
    EXPECT_EQ(pNeighbour->uFlags, vcfListed) << "listed though outside the frustum";
    EXPECT_EQ(pNeighbour->uFrustumMask, uUntestedMask);
    // The nearest corner of cell (2, 2) is (128, 128), which is 32 m from the camera on each axis.
    EXPECT_FLOAT_EQ(pNeighbour->fDistance2, 32.0f * 32.0f * 2.0f);
    // Nearest first.
    EXPECT_TRUE(std::is_sorted(cells.begin(), cells.end(),
                               [](const VisCell& a, const VisCell& b) { return a.fDistance2 < b.fDistance2; }));
    EXPECT_EQ(cells.front().x, 1);
}

TEST(VisibilityTree, CellsOnTheGridsLastSampleAndBeyondTheGridAreSkipped)
{
    // 200 samples: cells 0..2 exist in x and y; a tree of 257 covers cell 3 too.
    Grid g(200, 200);
    VisibilityTree tree;
    ASSERT_TRUE(tree.Create(g.grid));
    // Contains far more than the map, so the frustum rejects nothing and the grid's extent alone
    // limits the list. Cell 3 would need samples 192 to 256, but the grid ends at 199.
    const Frustum f = Region(-1e5f, -1e5f, 1e5f, 1e5f);
    VisViewInput in;
    in.pFrustum = &f;
    std::vector<VisCell> cells;
    tree.BuildVisibleCells(in, cells);
    EXPECT_EQ(cells.size(), 9u);
    for (const VisCell& c : cells)
    {
        EXPECT_LT(c.x, 3);
        EXPECT_LT(c.y, 3);
        // All nine are seen directly; none is there merely as a neighbour.
        EXPECT_TRUE(c.uFlags & vcfVisible);
    }
}

TEST(VisibilityTree, HeightUpdatesOnlyWidenTheRanges)
{
    // 129 samples make 2 x 2 cells, so the tree is the root and its four leaves, nodes 0 to 4.
    Grid g(129, 129, 1000);
    VisibilityTree tree;
    ASSERT_TRUE(tree.Create(g.grid));
    const float fPad = float(Kesh::Vars::vell_MaxVisHeight.m_nValue);
    // Node 1 is cell (0, 0), node 4 cell (1, 1).
    g.At(10, 10) = 3000;
    // The box covers 9 to 11 m and so includes sample (10, 10). The call gets no heights, so the
    // sample has to be written before it.
    tree.UpdateHeights(Tamb::Box(Tamb::Point(900, 900), Tamb::Point(1100, 1100)));
    EXPECT_FLOAT_EQ(tree.GetNodes()[1].fHighest, 30.0f + fPad);
    EXPECT_FLOAT_EQ(tree.GetNodes()[0].fHighest, 30.0f + fPad) << "the parent follows";
    EXPECT_FLOAT_EQ(tree.GetNodes()[4].fHighest, 10.0f + fPad) << "untouched cell";
    // Lowering back leaves the highest where it was; a lower sample widens the lowest.
    g.At(10, 10) = 500;
    tree.UpdateHeights(Tamb::Box(Tamb::Point(900, 900), Tamb::Point(1100, 1100)));
    // The grid now peaks at 10 m again, but a range that is too wide merely keeps a cell listed,
    // so the old 30 m stays.
    EXPECT_FLOAT_EQ(tree.GetNodes()[1].fHighest, 30.0f + fPad);
    EXPECT_FLOAT_EQ(tree.GetNodes()[1].fLowest, 5.0f);
    // A box beyond the tree changes nothing.
    tree.UpdateHeights(Tamb::Box(Tamb::Point(50000, 50000), Tamb::Point(60000, 60000)));
    EXPECT_FLOAT_EQ(tree.GetNodes()[0].fLowest, 5.0f);
}

TEST(VisibilityTree, BoxesAroundTheMapOnlyWhenTheBandIsOn)
{
    Grid g(129, 129);
    VisibilityTree tree;
    ASSERT_TRUE(tree.Create(g.grid));
    const Frustum f = Region(-1e5f, -1e5f, 1e5f, 1e5f);
    VisViewInput in;
    in.pFrustum = &f;
    std::vector<VisCell> cells;
    tree.BuildVisibleCells(in, cells);
    for (const VisCell& c : cells)
        EXPECT_FALSE(c.uFlags & vcfBox) << "no boxes by default";

    auto& minZ = Kesh::Vars::vell_RenderBandOutsidersMinZ;
    // Settings are global to the test program. The old value goes back right after the build,
    // before any check, so later tests see the default.
    const int32_t nOld = minZ.m_nValue;
    minZ.m_nValue = -20;
    tree.BuildVisibleCells(in, cells);
    minZ.m_nValue = nOld;
    int nBoxes = 0;
    for (const VisCell& c : cells)
        if (c.uFlags & vcfBox)
        {
            ++nBoxes;
            EXPECT_EQ(c.nSize, 0);
            // -20 x 100 + 0.1 is -1999.9, and dropping the fraction leaves -1999 instead of -2000.
            EXPECT_EQ(c.aBox[2], -1999) << "int(v x 100 + 0.1) truncates towards zero";
            EXPECT_EQ(c.aBox[5], Kesh::Vars::vell_RenderBandOutsidersMaxZ.m_nValue * 100);
        }
    // One box for each side and corner of the map: a 3 x 3 block without its middle.
    EXPECT_EQ(nBoxes, 8);
}

TEST(VisibilityTree, CameraFrustumSeesTheCellsInFrontOfIt)
{
    Grid g(513, 513);
    VisibilityTree tree;
    ASSERT_TRUE(tree.Create(g.grid));
    Camera cam;
    // Looking along +x from (32, 256, 50): right -y, up +z, forward +x.
    cam.m_frame.m_aRot[0][0] = 0, cam.m_frame.m_aRot[0][1] = -1, cam.m_frame.m_aRot[0][2] = 0;
    cam.m_frame.m_aRot[1][0] = 0, cam.m_frame.m_aRot[1][1] = 0, cam.m_frame.m_aRot[1][2] = 1;
    cam.m_frame.m_aRot[2][0] = 1, cam.m_frame.m_aRot[2][1] = 0, cam.m_frame.m_aRot[2][2] = 0;
    // y = 256 is the border between rows 3 and 4, so the view spreads evenly over the rows on both
    // sides.
    cam.m_frame.SetPosition(32.0f, 256.0f, 50.0f);
    cam.m_fAspect = 1.0f;
    cam.m_fFovXTarget = 0.5f;
    cam.m_fFarZ = 1000.0f;
    // The field of view was set as a target, so it has to be applied before the matrices are
    // built. The frustum is a separate object filled from the finished camera and comes last.
    cam.UpdateFov();
    cam.UpdateMatrices();
    Frustum f;
    f.SetFromCamera(cam);
    VisViewInput in;
    in.pFrustum = &f;
    in.vCamera = Vec3{32.0f, 256.0f, 50.0f};
    std::vector<VisCell> cells;
    tree.BuildVisibleCells(in, cells);
    ASSERT_FALSE(cells.empty());
    for (const VisCell& c : cells)
    {
        if (c.uFlags & vcfVisible)
        {
            // Half of 0.5 rad widens by about 0.255 m per metre. At the far edge, 480 m ahead, the
            // view reaches 123 m sideways, down to y = 133, which is still row 2. Unseen
            // neighbours may lie in row 1, so the check is limited to visible cells.
            EXPECT_GE(c.y, 2) << "a cone along +x stays near row 4";
        }
    }
    EXPECT_NE(Find(cells, 7, 4), nullptr);
    // Not listed even as a neighbour, since no cell in row 1 is seen.
    const VisCell* pBehind = Find(cells, 0, 0);
    EXPECT_EQ(pBehind, nullptr);
}

// A camera without a position (NaN, as a view no script placed) sees no cell; one far off the map
// still gets its cells without the detail flag (its cell arithmetic once overflowed).
TEST(VisibilityTree, UnplacedCameraSeesNothingAndAFarOneStaysInRange)
{
    Grid g(257, 257);
    VisibilityTree tree;
    ASSERT_TRUE(tree.Create(g.grid));
    const Frustum f = Region(70.0f, 70.0f, 120.0f, 120.0f);
    const float fNaN = std::nanf("");
    struct Case
    {
        // One coordinate that is not finite is enough to empty the list. 3.0e9 is finite but
        // beyond the int32_t range, and the square of 1.0e38 is beyond a float's.
        Vec3 vCamera;
        bool bSees;
    } cases[] = {
        {{fNaN, fNaN, fNaN}, false},
        {{96.0f, fNaN, 10.0f}, false},
        {{INFINITY, 96.0f, 10.0f}, false},
        {{3.0e9f, -3.0e9f, 10.0f}, true},
        {{-1.0e38f, 96.0f, 1.0e38f}, true},
    };
    for (const Case& c : cases)
    {
        VisViewInput in;
        in.pFrustum = &f;
        in.vCamera = c.vCamera;
        in.fDetailDistance2 = 100.0f * 100.0f;
        // Starts with a stale entry, so an empty result proves that the build clears the list even
        // when the camera is refused.
        std::vector<VisCell> cells{VisCell{}};
        tree.BuildVisibleCells(in, cells);
        EXPECT_EQ(!cells.empty(), c.bSees) << c.vCamera.x << ", " << c.vCamera.y;
        const VisCell* p = Find(cells, 1, 1);
        EXPECT_EQ(p != nullptr, c.bSees) << c.vCamera.x << ", " << c.vCamera.y;
        if (p)
        {
            // The frustum is the same in every case, so the cell is still seen; the distant camera
            // costs it the detail flag alone.
            EXPECT_FALSE(p->uFlags & vcfDetail) << c.vCamera.x << ", " << c.vCamera.y;
        }
    }
}

// The render thread widens the ranges for a height change while a build task lists a view's
// cells: the two share the tree's lock, and the view ends with the widened range.
TEST(VisibilityTreeThreads, HeightsWidenBesideAViewBuild)
{
    Grid g(129, 129, 1000);
    VisibilityTree tree;
    ASSERT_TRUE(tree.Create(g.grid));
    const float fPad = float(Kesh::Vars::vell_MaxVisHeight.m_nValue);
    // Written before the thread starts because At takes no lock. The threads then share the tree,
    // not a changing sample.
    g.At(100, 100) = 9000; // cell (1, 1), raised before either thread looks
    const Frustum f = Region(-1e5f, -1e5f, 1e5f, 1e5f);
    VisViewInput in;
    in.pFrustum = &f;
    std::atomic<int32_t> nWidened{0};
    std::thread render([&] {
        for (int32_t i = 0; i < 200; ++i)
        {
            tree.UpdateHeights(Tamb::Box(Tamb::Point(9900, 9900), Tamb::Point(10100, 10100)));
            nWidened.fetch_add(1);
        }
    });
    std::vector<VisCell> cells;
    int32_t nBuilds = 0;
    // Builds run until all 200 updates are done. The second condition forces one build even if the
    // thread finishes before the first check.
    while (nWidened.load() < 200 || nBuilds == 0)
    {
        tree.BuildVisibleCells(in, cells);
        ++nBuilds;
    }
    // No check that can leave the test stands between the thread's start and this join, as
    // destroying a joinable thread ends the program. The build after it sees the final ranges
    // whatever the timing was.
    render.join();
    tree.BuildVisibleCells(in, cells);
    const VisCell* c = Find(cells, 1, 1);
    ASSERT_TRUE(c);
    EXPECT_FLOAT_EQ(c->fHighest, 90.0f + fPad);
    ASSERT_TRUE(Find(cells, 0, 0));
    EXPECT_FLOAT_EQ(Find(cells, 0, 0)->fHighest, 10.0f + fPad);
}
