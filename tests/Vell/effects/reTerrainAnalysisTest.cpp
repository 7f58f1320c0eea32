#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

#include "effects/terrainTestUtil.h"

using namespace Vell;
using terrain_test::Ground;

namespace {

float AngleBetween(float ax, float ay, float az, float bx, float by, float bz)
{
    const float la = std::sqrt(ax * ax + ay * ay + az * az), lb = std::sqrt(bx * bx + by * by + bz * bz);
    return std::acos(std::clamp((ax * bx + ay * by + az * bz) / (la * lb), -1.0f, 1.0f));
}

std::unique_ptr<TerrainScene> Scene(Ground& g, int32_t nPool = 0)
{
    std::unique_ptr<TerrainScene> p(BuildTerrainScene(g.source, nPool, 64, 0));
    for (TerrainPatch* patch : p->aPatches)
        patch->WaitAnalysis();
    return p;
}

void Reanalyse(TerrainPatch& patch, float x0, float y0, float x1, float y1)
{
    patch.QueueAnalysis(x0, y0, x1, y1);
    patch.WaitAnalysis();
}

TEST(TerrainAnalysis, BoundsOnlyWiden)
{
    Ground g(128, 128, 1000);
    auto pScene = Scene(g);
    TerrainPatch& patch = *pScene->aPatches[0];
    EXPECT_FLOAT_EQ(patch.m_aNodes[0].fMinZ, 10.0f);
    EXPECT_FLOAT_EQ(patch.m_aNodes[0].fMaxZ, 10.0f);
    std::fill(g.aHeights.begin(), g.aHeights.end(), uint16_t(2000));
    Reanalyse(patch, 0, 0, 128, 128);
    EXPECT_FLOAT_EQ(patch.m_aNodes[0].fMinZ, 10.0f);
    EXPECT_FLOAT_EQ(patch.m_aNodes[0].fMaxZ, 20.0f);
    // Only nodes whose grown box meets the rectangle are sampled again.
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 20; ++x)
            g.aHeights[size_t(y) * 129 + size_t(x)] = 3000;
    Reanalyse(patch, 0, 0, 20, 20);
    EXPECT_FLOAT_EQ(patch.m_aNodes[0].fMaxZ, 30.0f);
    EXPECT_FLOAT_EQ(patch.m_aNodes[1].fMaxZ, 30.0f);
    EXPECT_FLOAT_EQ(patch.m_aNodes[4].fMaxZ, 20.0f);
}

TEST(TerrainAnalysis, ConesHoldTheSampledNormals)
{
    Ground g(128, 128);
    for (int32_t y = 0; y <= 128; ++y)
        for (int32_t x = 0; x <= 128; ++x)
            g.aHeights[size_t(y) * 129 + size_t(x)] = uint16_t(10 * x + 3 * y);
    auto pScene = Scene(g);
    // Node 8 (32..64 on both axes) lies inside the map, where every sample has the same slope.
    const TerrainNode& leaf = pScene->aPatches[0]->m_aNodes[8];
    const float nx = -4000.0f, ny = -1200.0f, nz = 40000.0f;
    EXPECT_LT(AngleBetween(leaf.afCone[0], leaf.afCone[1], leaf.afCone[2], nx, ny, nz), 0.01f);
    EXPECT_LT(leaf.afCone[3], 0.05f);
    const TerrainNode& root = pScene->aPatches[0]->m_aNodes[0];
    EXPECT_LE(AngleBetween(root.afCone[0], root.afCone[1], root.afCone[2], nx, ny, nz), root.afCone[3] + 1e-3f);
}

TEST(TerrainAnalysis, BoundingConeOfRandomNormals)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> d(-0.6f, 0.6f);
    for (int32_t nSet = 0; nSet < 50; ++nSet)
    {
        std::vector<Vec3> normals;
        const int32_t nCount = 1 + nSet % 17;
        for (int32_t i = 0; i < nCount; ++i)
        {
            Vec3 v{d(rng), d(rng), 1.0f};
            const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
            normals.push_back({v.x / l, v.y / l, v.z / l});
        }
        const TTerrainCone c = BoundingTerrainCone(normals.data(), nCount);
        for (const Vec3& v : normals)
            EXPECT_LE(AngleBetween(c.x, c.y, c.z, v.x, v.y, v.z), c.fAngle + 2e-3f) << "set " << nSet;
    }
}

TEST(TerrainAnalysis, MergedConesHoldBoth)
{
    struct Case
    {
        TTerrainCone a, b;
        int32_t nKept; // 0 a, 1 b, 2 a new cone
    };
    const Case aCases[] = {
        {{0, 0, 1, 0.5f}, {0, 0, 1, 0.2f}, 0},
        {{0, 0, 1, 0.1f}, {0, 0, 1, 0.6f}, 1},
        {{1, 0, 0, 0.1f}, {0, 1, 0, 0.1f}, 2},
        {{0, 0, 1, 0.3f}, {0.6f, 0, 0.8f, 0.05f}, 2},
    };
    for (const Case& c : aCases)
    {
        TTerrainCone m = c.a;
        MergeTerrainCone(m, c.b);
        if (c.nKept == 0)
        {
            EXPECT_EQ(m.fAngle, c.a.fAngle);
        }
        else if (c.nKept == 1)
        {
            EXPECT_EQ(m.fAngle, c.b.fAngle);
        }
        for (const TTerrainCone& part : {c.a, c.b})
            EXPECT_LE(AngleBetween(m.x, m.y, m.z, part.x, part.y, part.z) + part.fAngle, m.fAngle + 1e-4f);
    }
}

TEST(TerrainAnalysis, SampleStepsOfAnyNodeSize)
{
    // A 700-cell patch halves into sizes that are no power of two.
    Ground g(700, 700);
    g.aHeights[size_t(350) * 701 + 350] = 5000;
    auto pScene = Scene(g);
    for (const TerrainNode& node : pScene->aPatches[0]->m_aNodes)
        ASSERT_GE(TerrainSampleStep(node), 1) << node.fSize;
    EXPECT_FLOAT_EQ(pScene->aPatches[0]->m_aNodes[0].fMaxZ, 50.0f);
    EXPECT_FLOAT_EQ(pScene->aPatches[0]->m_aNodes[0].fMinZ, 10.0f);
    // The powers of two keep their steps.
    TerrainNode n;
    for (const auto& [fSize, nStep] : {std::pair{64.0f, 1}, {128.0f, 2}, {1024.0f, 16}, {32.0f, 1}})
    {
        n.fSize = fSize;
        n.fExtendedSize = TerrainExtendedSize(fSize);
        EXPECT_EQ(TerrainSampleStep(n), nStep) << fSize;
    }
}

TEST(TerrainAnalysis, HoleWordsFollowTheChildren)
{
    Ground g(128, 128);
    g.SetHole(10, 10, true);  // child 1
    g.SetHole(100, 10, true); // child 2
    auto pScene = Scene(g);
    TerrainPatch& patch = *pScene->aPatches[0];
    std::vector<int32_t>& words = pScene->aHoleWords;
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0], 1 | 2 | 4);
    EXPECT_EQ(patch.m_aNodes[1].uFlags & 1, 1);
    EXPECT_EQ(patch.m_aNodes[2].uFlags & 1, 1);
    EXPECT_EQ(patch.m_aNodes[3].uFlags & 1, 0);
    words[0] = 0;
    // Child 1 loses its holes while child 2 keeps them: every part goes back to full buffers.
    g.SetHole(10, 10, false);
    Reanalyse(patch, 0, 0, 128, 128);
    EXPECT_LT(words[0], 0);
    EXPECT_EQ(patch.m_aNodes[1].uFlags & 1, 0);
    words[0] = 0;
    // A node outside the rectangle keeps its flag and leaves its bit alone.
    g.SetHole(10, 10, true);
    Reanalyse(patch, 100, 100, 128, 128);
    EXPECT_EQ(patch.m_aNodes[1].uFlags & 1, 0);
    EXPECT_EQ(words[0] & 2, 0);
    // Every hole gone: the chunk's word asks for all buffers to be dropped.
    g.SetHole(10, 10, false);
    g.SetHole(100, 10, false);
    words[0] = 0;
    Reanalyse(patch, 0, 0, 128, 128);
    EXPECT_EQ(words[0], -1);
    EXPECT_EQ(patch.m_aNodes[0].uFlags & 1, 0);
}

// Signed area of a triangle of mesh vertices in (column, row) space.
int32_t Winding(int32_t a, int32_t b, int32_t c, int32_t n)
{
    const int32_t ax = a % n, ay = a / n, bx = b % n, by = b / n, cx = c % n, cy = c / n;
    return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
}

TerrainNode Node(float x, float y, float fSize)
{
    TerrainNode n;
    n.x = x, n.y = y, n.fSize = fSize, n.fExtendedSize = TerrainExtendedSize(fSize);
    return n;
}

TEST(TerrainHoleIndices, OneCornerQuadsKeepTheOtherThree)
{
    Ground g(64, 64);
    const TerrainNode node = Node(16, 16, 8); // 11 vertices a side, origin (15, 15), step 1
    constexpr int32_t n = 11;
    std::vector<uint16_t> full;
    BuildTerrainHoleIndices(node, g.source, full);
    ASSERT_EQ(int32_t(full.size()), TerrainLODIndexCount(3));
    g.SetHole(18, 19, true); // mesh vertex (3, 4)
    std::vector<uint16_t> idx;
    BuildTerrainHoleIndices(node, g.source, idx);
    ASSERT_EQ(idx.size(), full.size() - 4 * 3);
    std::vector<std::array<int32_t, 3>> tris;
    for (size_t t = 0; t < idx.size(); t += 3)
    {
        tris.push_back({idx[t], idx[t + 1], idx[t + 2]});
        EXPECT_GT(Winding(idx[t], idx[t + 1], idx[t + 2], n), 0) << "triangle " << t / 3;
        for (size_t k = 0; k < 3; ++k)
            EXPECT_NE(idx[t + k], 4 * n + 3);
    }
    // Each of the four quads around the hole keeps one triangle with the winding of its corner.
    const int32_t a00 = 4 * n + 3, a10 = 4 * n + 2, a01 = 3 * n + 3, a11 = 3 * n + 2;
    const std::array<int32_t, 3> aKept[] = {{a00 + n, a00 + 1, a00 + n + 1},
                                            {a10 + n + 1, a10 + n, a10},
                                            {a01 + n + 1, a01, a01 + 1},
                                            {a11, a11 + 1, a11 + n}};
    for (const auto& k : aKept)
        EXPECT_NE(std::find(tris.begin(), tris.end(), k), tris.end()) << k[0] << " " << k[1] << " " << k[2];
    // Two corners of one quad: nothing of it stays.
    g.SetHole(19, 19, true);
    BuildTerrainHoleIndices(node, g.source, idx);
    tris.clear();
    for (size_t t = 0; t < idx.size(); t += 3)
        tris.push_back({idx[t], idx[t + 1], idx[t + 2]});
    EXPECT_EQ(std::find(tris.begin(), tris.end(), aKept[0]), tris.end());
    EXPECT_NE(std::find(tris.begin(), tris.end(), aKept[3]), tris.end());
}

TEST(TerrainHoleIndices, QuadsOutsideTheMapAreSkipped)
{
    Ground g(64, 64);
    constexpr int32_t n = 11;
    struct Case
    {
        float x, y;
        int32_t nFirstColumn, nLastColumn; // mesh columns of the quads kept
    };
    for (const Case& c : {Case{0, 0, 1, 9}, Case{56, 56, 0, 8}, Case{24, 24, 0, 9}})
    {
        std::vector<uint16_t> idx;
        BuildTerrainHoleIndices(Node(c.x, c.y, 8), g.source, idx);
        const int32_t nQuads = c.nLastColumn - c.nFirstColumn + 1;
        ASSERT_EQ(int32_t(idx.size()), nQuads * nQuads * 6) << c.x;
        int32_t nMin = n, nMax = 0;
        for (const uint16_t i : idx)
            nMin = std::min(nMin, i % n), nMax = std::max(nMax, i % n);
        EXPECT_EQ(nMin, c.nFirstColumn);
        EXPECT_EQ(nMax, c.nLastColumn + 1);
        // The lower edge's quads keep their own mesh columns: the first kept quad is (1, 1).
        if (c.nFirstColumn == 1)
        {
            EXPECT_EQ(idx[0], n + 1);
        }
    }
}

// Edits of the holes every frame while chunks move between nodes: the holes run reads the
// node-to-chunk links, so an assignment waits for it.
TEST(TerrainAnalysisThreads, HoleEditsEveryFrameDuringChunkMoves)
{
    Tamb::g_CPUTaskQueue.StartThreads(2, 262144);
    {
        // Large enough that a holes run is still going when the chunks move.
        Ground g(512, 512);
        auto pScene = Scene(g, 2);
        TerrainPatch& patch = *pScene->aPatches[0];
        TerrainChunk pool[2];
        pool[0].nSlot = 0, pool[1].nSlot = 1;
        for (int32_t f = 0; f < 60; ++f)
        {
            g.SetHole(40, 40, f % 2 == 0);
            patch.QueueAnalysis(0, 0, 512, 512);
            AssignTerrainChunk(pool[f % 2], &patch, 1 + f % 4);
            // The next frame's wait, leaving the run to the workers.
            Tamb::WaitForTask(patch.m_pHoles, true);
            for (int32_t& w : pScene->aHoleWords)
                w = 0;
        }
        patch.WaitAnalysis();
        // The last frame cleared the hole: no node keeps the flag.
        for (const TerrainNode& node : patch.m_aNodes)
            EXPECT_EQ(node.uFlags & 1, 0);
        EXPECT_EQ(patch.m_aNodes[size_t(pool[0].nNode)].pChunk, &pool[0]);
        EXPECT_EQ(patch.m_aNodes[size_t(pool[1].nNode)].pChunk, &pool[1]);
    }
    Tamb::g_CPUTaskQueue.StartThreads(0, 0);
    Tamb::g_CPUTaskQueue.JoinRetiredThreads();
}

} // namespace
