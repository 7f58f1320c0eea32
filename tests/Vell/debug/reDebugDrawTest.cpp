// The debug renderables: records built with the offset and the terrain when added, the point
// counts script numbers choose (and refuse), and what Render draws through Gr, including the
// delayed renderer's batches.
#include "grTestFixture.h"

#include "Vell/core/reEngine.h"
#include "Vell/debug/reDebugDraw.h"
#include "Vell/debug/reDebugShapes.h"

using namespace Vell;
using gr_test::GrFixture;

namespace {

// Each test adds records to the singleton renderables, compares their snapshots with worked-out
// points, then renders and counts the draws and vertices that reach the device. Heights come from
// a fake world whose two callbacks read the flags below, so a test can take away the session or
// the terrain halfway through. The record lists, the debug offset and the two parities are global.
// The fixture therefore empties the lists before and after each test and puts the offset back,
// while the one test that changes the parities resets them itself.
bool s_bSession = true, s_bTerrain = true;

class DebugRenderables : public GrFixture
{
protected:
    void SetUp() override
    {
        GrFixture::SetUp();
        // Tests switch these off and leave them off, so they are set again here.
        s_bSession = s_bTerrain = true;
        // Ground rising 1 per 100 in x from 500.
        SetDbgWorld({[] { return s_bSession; }, [](int32_t x, int32_t, int32_t& z) {
                         // Integer division: x 1000 gives 510 and x 2000 gives 520. The height is
                         // written even when the callback reports no terrain.
                         z = 500 + x / 100;
                         return s_bTerrain;
                     }});
        DbgClearVectors();
        DelayedRenderer::Instance().ClearList(0);
        DelayedRenderer::Instance().ClearList(1);
    }
    void TearDown() override
    {
        DbgClearVectors();
        DelayedRenderer::Instance().ClearList(0);
        DelayedRenderer::Instance().ClearList(1);
        SetDbgWorld({});
        // The arrow test expects this default on entry, and other tests change the offset.
        g_vDebugOffset = Tamb::Point(0, 0, 10);
        GrFixture::TearDown();
    }
};

} // namespace

TEST_F(DebugRenderables, ArrowsStartOnTheTerrainPlusTheOffset)
{
    // A point without z takes the terrain's height: 500 + 1000 / 100 + 10 = 520.
    DbgAddVector(Tamb::Point(1000, 0), Tamb::Point(0, 0, 300), 1);
    EXPECT_EQ(DbgGetVectorOffset(), Tamb::Point(0, 0, 10));
    // The setter changes z alone and returns the whole previous offset.
    const Tamb::Point old = DbgSetVectorOffsetZ(0);
    EXPECT_EQ(old, Tamb::Point(0, 0, 10));
    DbgAddVector(Tamb::Point(2000, 0), Tamb::Point(0, 0, 300), 2);
    DbgSetVectorOffset(Tamb::Point(5, 6, 7));
    // This origin has its own z, so the terrain is not used: 100 + 7 = 107, with x and y moved by
    // 5 and 6.
    DbgAddVector(Tamb::Point(0, 0, 100), Tamb::Point(1, 2), 3);
    const std::vector<DbgVector> v = DbgVectorsRenderable::Instance().Snapshot();
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0].origin, Tamb::Point(1000, 0, 520)) << "terrain 510 plus the default 10";
    EXPECT_EQ(v[1].origin, Tamb::Point(2000, 0, 520)) << "offset 0: on the ground";
    EXPECT_EQ(v[2].origin, Tamb::Point(5, 6, 107)) << "a given height keeps it; x and y move too";
    EXPECT_EQ(v[2].vector, Tamb::Point(1, 2, 0)) << "an unset vector height is 0";

    // Render: one line list of ten vertices an arrow, in renderer units, depth-tested.
    m_Device.TakeTrace();
    DbgVectorsRenderable::Instance().Render();
    const std::vector<gr_test::DrawCall> draws = Draws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].nCount, 30);
    const auto g = Gathered();
    // Renderer units are hundredths of world units: the origin at 520 becomes 5.2 and the tip at
    // 520 + 300 becomes 8.2.
    EXPECT_FLOAT_EQ(g[0].z, 5.2f);
    EXPECT_FLOAT_EQ(g[1].z, 8.2f);
    // Vertex 10 is the first of the second arrow, which was added with colour 2.
    EXPECT_EQ(g[10].uColor, 2u);
    EXPECT_TRUE(GrGetInfo().bDepthTest && GrGetInfo().bDepthWrite);

    // Many arrows go in draws of 4096 at most: one draw of all 10,000 would not fit the device's
    // immediate buffer and be skipped.
    DbgClearVectors();
    for (int32_t i = 0; i < 10000; ++i)
        DbgAddVector(Tamb::Point(i, 0, 100), Tamb::Point(0, 0, 300), 1);
    m_Device.TakeTrace();
    DbgVectorsRenderable::Instance().Render();
    const std::vector<gr_test::DrawCall> many = Draws();
    ASSERT_EQ(many.size(), 3u);
    EXPECT_EQ(many[0].nCount, 40960);
    // Two full draws take 8192 arrows; the remaining 1808 make 18080 vertices.
    EXPECT_EQ(many[2].nCount, (10000 - 2 * 4096) * 10);
}

TEST_F(DebugRenderables, TerrainRectanglesAndCirclesCountTheirPoints)
{
    // With no offset the stored heights are the bare terrain's.
    g_vDebugOffset = Tamb::Point(0, 0, 0);
    DbgAddTerrainRect(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(1000, 500)), 5);
    std::vector<DbgTerrainRecord> r = DbgTerrainRectRenderable::Instance().Snapshot();
    ASSERT_EQ(r.size(), 1u);
    // The default step is 100: the edge of 500 has 5 steps and 6 points, the edge of 1000 has 10
    // steps and 11 points. Both ends of an edge are stored, which is why corners repeat.
    ASSERT_EQ(r[0].points.size(), size_t(6 + 11 + 6 + 11));
    EXPECT_EQ(r[0].points[1], Tamb::Point(0, 100, 500)) << "the first edge runs along y";
    EXPECT_EQ(r[0].points[5], Tamb::Point(0, 500, 500));
    EXPECT_EQ(r[0].points[6], Tamb::Point(0, 500, 500)) << "shared corners twice";
    EXPECT_EQ(r[0].points[16], Tamb::Point(1000, 500, 510));
    // 0 to 1000 in 3 steps rounds to nearest: 333, 667.
    DbgTerrainRectRenderable::Instance().AddRect(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(1000, 1000)), 5, 333);
    r = DbgTerrainRectRenderable::Instance().Snapshot();
    // Three steps make 4 points an edge, 16 for the four edges.
    ASSERT_EQ(r[1].points.size(), 16u);
    EXPECT_EQ(r[1].points[1].y, 333);
    EXPECT_EQ(r[1].points[2].y, 667);
    // Steps below 1 and counts past a million points are refused.
    DbgTerrainRectRenderable::Instance().AddRect(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(10, 10)), 5, 0);
    // The width of 4,000,000,000 does not fit in an int32_t, so the refusal depends on a count
    // worked out in a wider type.
    DbgTerrainRectRenderable::Instance().AddRect(Tamb::Box(Tamb::Point(-2000000000, 0), Tamb::Point(2000000000, 10)), 5, 1);
    EXPECT_EQ(DbgTerrainRectRenderable::Instance().Count(), 2u);

    // The last argument is the segment count; -1 derives it from the radius. One segment is raised
    // to 3, which puts the second point at 120 degrees: x is -50 and y is 86.6, rounded to 87. The
    // terrain there is still 500, because -50 / 100 truncates to 0.
    DbgTerrainCircleRenderable::Instance().AddCircle(Tamb::Point(0, 0), 100, 1, 1);
    // 1000 * 44 / 700 is 62.86, truncated to 62 segments. The centre's 900 is above the terrain's
    // 510 at the first point.
    DbgTerrainCircleRenderable::Instance().AddCircle(Tamb::Point(0, 0, 900), 1000, 1, -1);
    DbgAddTerrainCircle(Tamb::Point(0, 0), 2000000000, 1, -1); // 125 million segments
    // A radius of 0 adds nothing, even with a valid segment count.
    DbgAddTerrainCircle(Tamb::Point(0, 0), 0, 1, 5);
    const std::vector<DbgTerrainRecord> c = DbgTerrainCircleRenderable::Instance().Snapshot();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].points.size(), 3u) << "at least 3 segments";
    EXPECT_EQ(c[0].points[1], Tamb::Point(-50, 87, 500)) << "rounded half away from zero";
    EXPECT_EQ(c[1].points.size(), 62u) << "1000 * 44 / 700";
    EXPECT_EQ(c[1].points[0].z, 900) << "the centre's height when above the terrain";

    // Without a terrain nothing is added.
    s_bTerrain = false;
    DbgAddTerrainRect(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(100, 100)), 5);
    DbgAddTerrainCircle(Tamb::Point(0, 0), 100, 1, 5);
    EXPECT_EQ(DbgTerrainRectRenderable::Instance().Count(), 2u);
    EXPECT_EQ(DbgTerrainCircleRenderable::Instance().Count(), 2u);

    // Render: all rectangles in one line list of closed outlines; one strip a circle.
    m_Device.TakeTrace();
    DbgTerrainRectRenderable::Instance().Render();
    DbgTerrainCircleRenderable::Instance().Render();
    const std::vector<gr_test::DrawCall> draws = Draws();
    ASSERT_EQ(draws.size(), 3u);
    EXPECT_EQ(draws[0].nPrimitive, primLineList);
    // A closed outline has as many lines as points, so the rectangles of 34 and 16 points give 50
    // lines of two vertices.
    EXPECT_EQ(draws[0].nCount, 2 * (34 + 16));
    EXPECT_EQ(draws[1].nPrimitive, primLineStrip);
    EXPECT_EQ(draws[1].nCount, 4) << "the first point again";
    EXPECT_EQ(draws[2].nCount, 63);
}

TEST_F(DebugRenderables, SplinePointCountsFromTheirLength)
{
    // Evenly spaced control points on the x axis make the curve a straight line whose length is
    // nLength.
    const auto Straight = [](int32_t nLength) {
        const Tamb::Point p[4] = {{0, 0}, {nLength / 3, 0}, {2 * nLength / 3, 0}, {nLength, 0}};
        return std::vector<Tamb::Point>(p, p + 4);
    };
    const struct
    {
        int32_t nLength, nCount;
        // A count of -1 derives the points from the length: 250 gives 2 and 1000 gives 10. A count
        // of 0 still adds a record, but one without points, and 1 is raised to 2 so that there is
        // a line to draw.
        size_t nStored;
    } cases[] = {{250, -1, 2}, {1000, -1, 10}, {1000, 0, 0}, {1000, 1, 2}, {1000, 5, 5}};
    DbgSplinesRenderable& s = DbgSplinesRenderable::Instance();
    for (const auto& c : cases)
    {
        const std::vector<Tamb::Point> v = Straight(c.nLength);
        const Tamb::Point p[4] = {v[0], v[1], v[2], v[3]};
        s.AddSpline(p, 1, c.nCount);
        ASSERT_EQ(s.Snapshot().back().points.size(), c.nStored) << c.nLength << " " << c.nCount;
    }
    EXPECT_FLOAT_EQ(s.Snapshot()[1].points[9].x, 10.0f) << "the last point is the end";
    EXPECT_FLOAT_EQ(s.Snapshot()[1].points[0].z, 5.1f) << "the terrain's height and the offset";

    const Tamb::Point still[4] = {{5, 5}, {5, 5}, {5, 5}, {5, 5}};
    // All four control points coincide, so there is no length to derive a count from.
    s.AddSpline(still, 1, -1);
    const Tamb::Point huge[4] = {{0, 0}, {0, 0}, {0, 0}, {10, 0}};
    s.AddSpline(huge, 1, 2000000);
    s_bSession = false;
    // Four points would be accepted; the missing session alone stops this one.
    s.AddSpline(huge, 1, 4);
    const Tamb::Point poly[2] = {{0, 0}, {100, 0}};
    DbgPolygonesRenderable::Instance().AddPolygon(poly, 2, 1);
    EXPECT_EQ(s.Count(), 5u) << "length 0, over a million points and no session add nothing";
    EXPECT_EQ(DbgPolygonesRenderable::Instance().Count(), 0u);

    // One strip a spline; the spline without points draws nothing.
    m_Device.TakeTrace();
    s.Render();
    const std::vector<gr_test::DrawCall> draws = Draws();
    // Five records are stored, and the one with count 0 is skipped.
    ASSERT_EQ(draws.size(), 4u);
    EXPECT_EQ(draws[1].nCount, 10);
}

TEST_F(DebugRenderables, DelayedCommandsDrawInBatchesOfOneKind)
{
    // Add writes to the list this parity selects, so the commands below land in list 1.
    g_nBuildParity.store(1);
    const auto Command = [](int32_t nKind, uint8_t bDepthTest = 1) {
        DelayedCommand c;
        c.nKind = nKind;
        c.b[0] = 1;
        c.b[2] = 2;
        c.bDepthTest = bDepthTest;
        return c;
    };
    // Order is kept, so equal kinds merge only when adjacent: two of kind 6 (20 vertices), one of
    // kind 0 (24), then one of kind 6 (10).
    for (int32_t k : {6, 6, 0, 6})
        DelayedRenderer::Instance().Add(Command(k));
    EXPECT_EQ(DelayedRenderer::Instance().Count(1), 4u);
    EXPECT_EQ(DelayedRenderer::Instance().Count(0), 0u) << "commands go to the frame being built";
    EXPECT_EQ(DelayedRenderer::Instance().RenderList(1), 3);
    std::vector<gr_test::DrawCall> draws = Draws();
    ASSERT_EQ(draws.size(), 3u);
    EXPECT_EQ(draws[0].nCount, 20);
    EXPECT_EQ(draws[1].nCount, 24);
    EXPECT_EQ(draws[2].nCount, 10);
    DelayedRenderer::Instance().ClearList(1);

    // Other depth bytes, a plane and a volume end a batch; the volume is the list's to free.
    DelayedCommand volume = Command(8);
    // The local command, its copy in the loop's list and the stored command all hold this same
    // pointer. Copies must not free it; clearing the list does.
    volume.pVolume = new DbgConvexVolume;
    volume.pVolume->uCount = 1;
    volume.pVolume->aPlanes[0][2] = 1;
    volume.uColor = 0x80FFFFFFu;
    DelayedCommand plane = Command(7);
    plane.plane[2] = 1;
    // No two neighbours can merge: the first two differ in the depth byte, and the plane and the
    // volume stand alone, so five commands make five batches.
    for (const DelayedCommand& c : {Command(4), Command(4, 0), plane, Command(4), volume})
        DelayedRenderer::Instance().Add(c);
    EXPECT_EQ(DelayedRenderer::Instance().RenderList(1), 5);
    draws = Draws();
    EXPECT_EQ(draws.size(), 5u);
    // ClearRenderList picks its list by the render parity, which must name list 1 here to empty
    // what was just drawn.
    g_nRenderParity.store(1);
    DelayedRenderer::Instance().ClearRenderList();
    EXPECT_EQ(DelayedRenderer::Instance().Count(1), 0u);

    // A run past 2048 vertices starts a new batch.
    for (int32_t i = 0; i < 300; ++i)
        DelayedRenderer::Instance().Add(Command(6));
    // The limit is tested between commands: 204 arrows are 2040 vertices, so one more goes in and
    // makes 2050. The other 95 form the second batch.
    EXPECT_EQ(DelayedRenderer::Instance().RenderList(1), 2) << "205 arrows fill the first batch";
    DelayedRenderer::Instance().ClearList(1);
    // The last row is the position, so axes of length 2 end at x 3 + 2 = 5 and z 5 + 2 = 7.
    Matrix4x4 m = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {3, 4, 5, 1}}};
    DelayedRenderer::Instance().AddAxes(m, 2, true);
    DelayedRenderer::Instance().RenderList(1);
    const auto g = Gathered();
    ASSERT_EQ(g.size(), 6u);
    EXPECT_EQ(g[1].x, 5.0f);
    EXPECT_EQ(g[5].z, 7.0f);
    EXPECT_TRUE(GrGetInfo().bDepthTest);
    EXPECT_FALSE(GrGetInfo().bDepthWrite);
    // The fixture does not touch the parities, so they are put back here for later tests.
    g_nBuildParity.store(0);
    g_nRenderParity.store(0);
}

TEST_F(DebugRenderables, BoxesAndTrianglesDrawAsOneListEach)
{
    // A box with its own heights keeps them without the offset: z 100 becomes 1, although the
    // offset is 10.
    DbgBoxRenderable::Instance().AddBox(Tamb::Box(Tamb::Point(0, 0, 100), Tamb::Point(200, 300, 400)), 1);
    DbgBoxRenderable::Instance().AddBox(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(1000, 100)), 2);
    const std::vector<DbgBoxRecord> b = DbgBoxRenderable::Instance().Snapshot();
    EXPECT_EQ(b[0].corners[1], (DbgFloat3{0, 3, 1})) << "(x0, y1, z0) second";
    EXPECT_EQ(b[0].corners[4], (DbgFloat3{0, 0, 4}));
    // The far corner's terrain is 500 + 1000 / 100 = 510, and the offset makes it 520.
    EXPECT_FLOAT_EQ(b[1].corners[0].z, 5.2f) << "the higher corner's terrain plus the offset";
    const DbgFloat3 t[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    DbgTriangleRenderable::Instance().AddTriangle(t, 3);
    DbgTriangleRenderable::Instance().AddTriangle(t, 4);
    m_Device.TakeTrace();
    DbgBoxRenderable::Instance().Render();
    DbgTriangleRenderable::Instance().Render();
    const std::vector<gr_test::DrawCall> draws = Draws();
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].nCount, 48);
    EXPECT_EQ(draws[1].nPrimitive, primTriangleList);
    EXPECT_EQ(draws[1].nCount, 6);
    // Despite its name this empties the box and triangle lists too, which the empty render below
    // proves.
    DbgClearVectors();
    m_Device.TakeTrace();
    RenderDebugRenderables();
    EXPECT_TRUE(Draws().empty()) << "empty lists draw nothing";
}
