// The debug shapes' vertices as Gr gathers them: counts per drawer, the arrow's head, the cone's
// cap, the sphere's rings and meridians, the plane grid's line counts, the convex volume's faces
// and colours, and batching into one primitive.
#include "grTestFixture.h"

#include <cmath>
#include <set>

#include "Tamb/math/mathFloat.h"
#include "Vell/debug/reDebugShapes.h"

using namespace Vell;
using gr_test::GrFixture;

namespace {

// The tests call a drawer, then inspect either the draw calls or the vertices gathered for them,
// comparing counts, positions and colours with values worked out by hand. Reading the draws also
// discards them, so a bare Draws() call separates one check from the next. The sphere test changes
// global segment settings and must put them back before it ends.
class DebugShapes : public GrFixture
{
};

const Matrix4x4 mIdentity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

} // namespace

TEST_F(DebugShapes, VertexCountsAndPrimitivesOfEachDrawer)
{
    const float o[3] = {1, 2, 3}, v[3] = {0, 0, 5}, lo[3] = {0, 0, 0}, hi[3] = {1, 2, 3};
    // One function type lets every drawer share the loop; each lambda picks the arguments it
    // needs. An arrow is a shaft and four barbs, 5 lines; a box has 12 edges; the circle's strip
    // repeats its first point after 32 segments.
    const struct
    {
        const char* szName;
        void (*pfnDraw)(const float*, const float*, const float*, const float*);
        int32_t nPrimitive, nVertices;
    } cases[] = {
        {"arrow", [](const float* a, const float* b, const float*, const float*) { DbgDrawVector(a, b, 1, 0); },
         primLineList, 10},
        {"cross", [](const float* a, const float*, const float*, const float*) { DbgDrawCross(a, 2, 1, 0); },
         primLineList, 6},
        {"box", [](const float*, const float*, const float* l, const float* h) { DbgDrawBox(l, h, 1, 0); },
         primLineList, 24},
        {"oriented box",
         [](const float*, const float*, const float* l, const float* h) { DbgDrawOrientedBox(l, h, mIdentity, 1, 0); },
         primLineList, 24},
        {"cone", [](const float*, const float*, const float*, const float*) { DbgDrawSpotCone(4, 0.5f, mIdentity, 1, 0); },
         primLineList, 216},
        {"axes", [](const float*, const float*, const float*, const float*) { DbgDrawAxes(mIdentity, 2, 0); },
         primLineList, 6},
        {"circle", [](const float* a, const float*, const float*, const float*) { DbgDrawCircle(a, 2, 1); },
         primLineStrip, 33},
    };
    for (const auto& c : cases)
    {
        c.pfnDraw(o, v, lo, hi);
        const std::vector<gr_test::DrawCall> draws = Draws();
        ASSERT_EQ(draws.size(), 1u) << c.szName;
        EXPECT_EQ(draws[0].nPrimitive, c.nPrimitive) << c.szName;
        EXPECT_EQ(draws[0].nCount, c.nVertices) << c.szName;
    }

    // Three boxes batched 2, 3, 1 are one primitive; each switches the colour of its vertices.
    DbgDrawBox(lo, hi, 0xFF000001u, 2);
    DbgDrawBox(lo, hi, 0xFF000002u, 3);
    DbgDrawBox(lo, hi, 0xFF000003u, 1);
    const std::vector<gr_test::DrawCall> draws = Draws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].nCount, 72);
    const auto g = Gathered();
    EXPECT_EQ(g[0].uColor, 0xFF000001u);
    // A box has 24 vertices, so 24 is the second box's first and 71 the third box's last.
    EXPECT_EQ(g[24].uColor, 0xFF000002u);
    EXPECT_EQ(g[71].uColor, 0xFF000003u);
}

TEST_F(DebugShapes, ArrowHeadsAndTheZeroArrow)
{
    const float o[3] = {1, 2, 3}, zero[3] = {0, 0, 0}, up[3] = {0, 0, 10};
    // A zero vector has no direction to normalise. The vertices must still be finite and sit on
    // the origin, and a NaN would fail these comparisons.
    DbgDrawVector(o, zero, 0xFF00FF00u, 0);
    for (const auto& p : Gathered())
    {
        EXPECT_EQ(p.x, 1.0f);
        EXPECT_EQ(p.y, 2.0f);
        EXPECT_EQ(p.z, 3.0f);
        EXPECT_EQ(p.uColor, 0xFF00FF00u);
    }
    // Length 10: the head size clamps to 0.3; each barb ends 0.6 back from the tip and 0.3 aside.
    DbgDrawVector(zero, up, 1, 0);
    const auto g = Gathered();
    EXPECT_EQ(g[1].z, 10.0f) << "the shaft reaches the tip";
    // After the shaft's two vertices come four pairs, each the tip and then a barb's end.
    for (int32_t b = 0; b < 4; ++b)
    {
        EXPECT_EQ(g[2 + 2 * b].z, 10.0f);
        EXPECT_NEAR(g[3 + 2 * b].z, 9.4f, 1e-5f) << b;
        // Measuring the distance from the axis leaves open which side directions the drawer picks.
        EXPECT_NEAR(std::hypot(g[3 + 2 * b].x, g[3 + 2 * b].y), 0.3f, 1e-5f) << b;
    }
}

TEST_F(DebugShapes, ASpotConeOfAngleZeroCollapsesItsCap)
{
    Matrix4x4 m = mIdentity;
    // At angle 0 the cone has no radius, so all its points lie on the line x 5, y 0.
    m.m[3][0] = 5; // placed at x 5
    DbgDrawSpotCone(3, 0, m, 1, 0);
    int32_t nApex = 0, nCap = 0;
    for (const auto& p : Gathered())
    {
        EXPECT_EQ(p.x, 5.0f);
        EXPECT_EQ(p.y, 0.0f);
        (p.z == 0.0f ? nApex : nCap) += p.z == 0.0f || p.z == 3.0f;
    }
    // A point at any other height is counted in neither sum, so the total falls short of 216 if
    // one strays.
    EXPECT_EQ(nApex + nCap, 216) << "every point is the apex or the axis point at the range";
    EXPECT_EQ(nApex, 24) << "the twelve apex triangles touch the apex twice each";
}

TEST_F(DebugShapes, SphereRingsAtBandsZeroSixAndTwelveAndEightMeridians)
{
    const float c[3] = {0, 0, 0};
    DbgDrawSphere(c, 2, 1, 0);
    const auto g = Gathered();
    ASSERT_EQ(g.size() % 2, 0u);
    // Heights and angles are kept as rounded thousandths, so points that differ by float noise
    // count once.
    std::set<int32_t> ringHeights, meridians;
    // Vertices come in pairs, one line each: a level line belongs to a ring, any other to a
    // meridian.
    for (size_t i = 0; i < g.size(); i += 2)
        if (g[i].z == g[i + 1].z)
            ringHeights.insert(int32_t(std::lround(g[i].z * 1000)));
        else
            meridians.insert(int32_t(std::lround(std::atan2(g[i].y, g[i].x) * 1000)));
    std::set<int32_t> expected;
    // Band i lies at (i + 1) * 5.625 degrees of latitude, and each is mirrored below the centre.
    // For radius 2, band 0 gives 2 * sin(5.625) = 0.196, stored as 196.
    for (int32_t i : {0, 6, 12})
        for (int32_t s : {1, -1})
            expected.insert(int32_t(std::lround(s * 2 * std::sin((i + 1) * M_PI / 32) * 1000)));
    EXPECT_EQ(ringHeights, expected);
    EXPECT_EQ(meridians.size(), 8u);
    // Rings give 192 lines and meridians 256, so 448 lines or 896 vertices.
    EXPECT_EQ(g.size(), size_t((3 * 32 * 2 + 8 * 16 * 2) * 2));

    // Frequencies below 1 count as 1; no bands draw nothing.
    Kesh::Vars::vell_BSphereVSegFreq.Set(0);
    Kesh::Vars::vell_BSphereHSegFreq.Set(-3);
    DbgDrawSphere(c, 2, 1, 0);
    // At frequency 1 all 16 bands and 32 meridians are drawn: 1024 lines of each, 4096 vertices.
    EXPECT_EQ(Gathered().size(), size_t((16 * 32 * 2 + 32 * 16 * 2) * 2));
    Kesh::Vars::vell_BSphereVSeg.Set(0);
    Draws();
    DbgDrawSphere(c, 2, 1, 0);
    EXPECT_TRUE(Draws().empty());
    // These settings are global and outlive the test.
    Kesh::Vars::vell_BSphereVSeg.Set(16);
    Kesh::Vars::vell_BSphereVSegFreq.Set(6);
    Kesh::Vars::vell_BSphereHSegFreq.Set(4);
}

TEST_F(DebugShapes, PlaneGridLineCounts)
{
    // The plane is 2z - 4 = 0, so z = 2. Its normal has length 2, so projecting the point from z 9
    // is right only if that length is divided out.
    const float plane[4] = {0, 0, 2, -4}, p[3] = {1, 1, 9};
    // The line count is the size truncated and held between 5 and 20: 3 is raised to 5, 100 is cut
    // to 20 and 7.5 gives 7.
    for (const auto& [fSize, nLines] : {std::pair{3.0f, 5}, std::pair{100.0f, 20}, std::pair{7.5f, 7}})
    {
        DbgDrawPlane(plane, p, fSize, 1);
        const auto g = Gathered();
        // Each of the two directions has one line more than the count: size 3 gives 2 * 6 lines,
        // 24 vertices.
        EXPECT_EQ(g.size(), size_t(2 * (nLines + 1) * 2)) << fSize;
        for (const auto& v : g)
            EXPECT_NEAR(v.z, 2.0f, 1e-4f) << "the point is projected onto z = 2";
    }
}

TEST_F(DebugShapes, ACubeVolumeIsSixColouredQuads)
{
    DbgConvexVolume cube;
    // The normals point inwards: (1, 0, 0, 1) keeps x >= -1, so even planes are the faces at -1
    // and odd ones those at +1.
    const float planes[6][4] = {{1, 0, 0, 1}, {-1, 0, 0, 1}, {0, 1, 0, 1}, {0, -1, 0, 1}, {0, 0, 1, 1}, {0, 0, -1, 1}};
    std::memcpy(cube.aPlanes, planes, sizeof(planes));
    cube.uCount = 6;
    DbgDrawConvexVolume(cube, 0x80);
    const auto g = Gathered();
    ASSERT_EQ(g.size(), 36u) << "six faces of two triangles";
    const uint32_t colours[6] = {0x80FF0000u, 0x80FFFF00u, 0x80FF00FFu, 0x8000FF00u, 0x8000FFFFu, 0x800000FFu};
    for (size_t i = 0; i < g.size(); ++i)
    {
        const int32_t nFace = int32_t(i / 6);
        EXPECT_EQ(g[i].uColor, colours[nFace]) << i;
        const float aCoord[3] = {g[i].x, g[i].y, g[i].z};
        // Two faces share an axis: face 3 is checked on coordinate 1, y, and must lie at +1.
        EXPECT_NEAR(aCoord[nFace / 2], nFace % 2 ? 1.0f : -1.0f, 1e-3f) << "on its face: " << i;
        for (float f : aCoord)
            EXPECT_LE(std::fabs(f), 1.02f) << "clipped with a margin of 0.01";
    }
    DbgConvexVolume empty;
    Draws();
    // A new volume has no planes, and drawing it issues no call.
    DbgDrawConvexVolume(empty, 0xFF);
    EXPECT_TRUE(Draws().empty());

    GrBegin(primTriangleList, grColor, 0);
    GrColor(0x12345678u);
    // In C++ -1 % 6 is -1, so a plain remainder would index before the first colour. The call with
    // 7 then replaces this colour, and the vertex takes the last one set.
    DbgFaceColor(-1, 0xFF);
    DbgFaceColor(7, 0x40); // 7 mod 6: yellow
    GrVertex(0, 0, 0);
    EXPECT_EQ(Gathered()[0].uColor, 0x40FFFF00u);
    GrEnd();
}
