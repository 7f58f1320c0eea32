/*
 * Checks the shapes that BuildUnitMesh produces and the buffers made from them. One table of
 * expected counts drives both the geometry test and the device test. The geometry tests look at
 * the index lists, the winding and the distance of faces from the centre. The device test then
 * compares the uploaded bytes with a freshly built mesh, draws the quad and releases everything.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <utility>

#include "effects/deferredTestUtil.h"

using namespace Vell;
using deferred_test::Calls;

namespace {

struct MeshCase
{
    // Doubles as the index into g_aUnitMeshes.
    int32_t nSlot;
    int32_t nVertices;
    int32_t nIndices;
    bool bClosed; // a closed surface: every edge in two triangles of opposite direction
    bool bFlat = false; // the fan's first triangle repeats its first point
};

// The closed shapes satisfy vertices - edges + triangles = 2. The pyramid has 288 / 3 = 96
// triangles and 96 * 3 / 2 = 144 edges: 50 - 144 + 96 = 2.
constexpr MeshCase s_aMeshes[] = {
    {umQuad, 4, 6, false},   {umPyramid, 50, 288, true}, {umSphere, 182, 1080, true},
    {umFan, 12, 36, false, true},  {umBox, 8, 36, true},       {umCone, 20, 108, true},
};

TEST(UnitMeshes, CountsIndexRangeAndClosedSurfaces)
{
    for (const MeshCase& c : s_aMeshes)
    {
        SCOPED_TRACE(c.nSlot);
        std::vector<float> v;
        std::vector<uint16_t> i;
        BuildUnitMesh(c.nSlot, v, i);
        ASSERT_EQ(int32_t(v.size()), c.nVertices * 3);
        ASSERT_EQ(int32_t(i.size()), c.nIndices);
        std::map<std::pair<int, int>, int> edges;
        for (size_t t = 0; t < i.size(); t += 3)
        {
            for (int k = 0; k < 3; ++k)
            {
                ASSERT_LT(i[t + k], c.nVertices);
                // Edges are counted with their direction, and the remainder closes the triangle
                // from its third corner to its first. Two neighbours wound alike run along their
                // common edge in opposite directions.
                ++edges[{i[t + k], i[t + (k + 1) % 3]}];
            }
            if (!c.bFlat || t > 0)
            {
                EXPECT_TRUE(i[t] != i[t + 1] && i[t + 1] != i[t + 2] && i[t] != i[t + 2]) << "triangle " << t / 3;
            }
        }
        if (!c.bClosed)
            continue;
        for (const auto& [e, n] : edges)
        {
            // A count of 2 would mean two triangles wound against each other or a doubled face; a
            // missing twin would mean a gap in the surface.
            EXPECT_EQ(n, 1) << e.first << "-" << e.second;
            const auto back = edges.find({e.second, e.first});
            EXPECT_TRUE(back != edges.end() && back->second == 1) << e.first << "-" << e.second << " has no twin";
        }
    }
    std::vector<float> v;
    std::vector<uint16_t> i;
    // A slot without a shape gives empty lists.
    BuildUnitMesh(6, v, i);
    EXPECT_TRUE(v.empty() && i.empty());
}

// The faceted sphere is scaled so that its faces stay outside the unit sphere; every face of
// the sphere and of the pyramid's curved side winds the same way (clockwise seen from outside).
TEST(UnitMeshes, FacetedShapesEncloseTheUnitSphere)
{
    for (int32_t nSlot : {umSphere, umPyramid})
    {
        std::vector<float> v;
        std::vector<uint16_t> i;
        BuildUnitMesh(nSlot, v, i);
        // The pyramid's first 72 triangles are its curved face; the rest meet at the apex.
        const size_t nTris = nSlot == umPyramid ? 72 : i.size() / 3;
        // Both start outside the range a correct face can give, so the first triangle replaces
        // them.
        float fNearest = 2.0f, fFarthest = -2.0f;
        for (size_t t = 0; t < nTris; ++t)
        {
            const float* a = &v[i[3 * t] * 3];
            const float* b = &v[i[3 * t + 1] * 3];
            const float* c = &v[i[3 * t + 2] * 3];
            const float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
            const float w[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
            const float n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
            const float fLen = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            // Distance of the plane from the centre, negative for a clockwise face.
            const float fDistance = -(n[0] * a[0] + n[1] * a[1] + n[2] * a[2]) / fLen;
            fNearest = std::min(fNearest, fDistance);
            fFarthest = std::max(fFarthest, fDistance);
        }
        // The pyramid's corner cells dip a little inside the sphere at the scale it has.
        EXPECT_GE(fNearest, nSlot == umSphere ? 0.999f : 0.98f) << nSlot;
        EXPECT_LT(fFarthest, 1.03f) << nSlot;
    }
}

// Needs its own name, because googletest does not let TEST and TEST_F share a suite.
class UnitMeshDevice : public deferred_test::DeferredTest
{
};

TEST_F(UnitMeshDevice, BuffersHoldTheMeshesAndTheQuadDrawsPerInstance)
{
    m_Device.TakeTrace();
    CreateUnitMeshes();
    for (const MeshCase& c : s_aMeshes)
    {
        const TUnitMesh& m = g_aUnitMeshes[c.nSlot];
        EXPECT_EQ(m.nVertexCount, c.nVertices);
        EXPECT_EQ(m.nIndexCount, c.nIndices);
        std::vector<float> v;
        std::vector<uint16_t> i;
        BuildUnitMesh(c.nSlot, v, i);
        const std::vector<uint8_t>* pV = m_Device.GetBufferBytes(m.hVertexBuffer);
        const std::vector<uint8_t>* pI = m_Device.GetBufferBytes(m.hIndexBuffer);
        ASSERT_TRUE(pV && pI);
        // Four bytes for each float and two for each index. The sizes must agree before the bytes
        // are compared.
        ASSERT_EQ(pV->size(), v.size() * 4);
        ASSERT_EQ(pI->size(), i.size() * 2);
        EXPECT_EQ(std::memcmp(pV->data(), v.data(), pV->size()), 0);
        EXPECT_EQ(std::memcmp(pI->data(), i.data(), pI->size()), 0);
    }
    for (int32_t n : {6, 7})
        EXPECT_EQ(g_aUnitMeshes[n].hVertexBuffer, -1);
    ASSERT_GE(g_hUnitMeshFormat, 0);
    // One vertex format serves all the meshes.
    EXPECT_EQ(Calls(m_Device.GetTrace(), "CreateVertexFormat").size(), 1u);

    m_Device.TakeTrace();
    DrawUnitMesh(umQuad, 1);
    DrawUnitMesh(umQuad, 5);
    const std::vector<std::string> draws = Calls(m_Device.GetTrace(), "DrawIndexed");
    ASSERT_EQ(draws.size(), 2u);
    // The fifth value is the instance count passed to DrawUnitMesh; the six indices are the quad's
    // two triangles.
    EXPECT_EQ(draws[0], "DrawIndexed(0, 6, 0, 0, 1, true)");
    EXPECT_EQ(draws[1], "DrawIndexed(0, 6, 0, 0, 5, true)");
    EXPECT_EQ(m_Device.GetBoundVertexBuffer(0), g_aUnitMeshes[umQuad].hVertexBuffer);
    EXPECT_EQ(m_Device.GetBoundIndexBuffer(), g_aUnitMeshes[umQuad].hIndexBuffer);
    EXPECT_EQ(m_Device.GetBoundVertexFormat(), g_hUnitMeshFormat);

    // Kept because the release sets the global to -1. The old handle must then report the same
    // kind as an invalid one.
    const int32_t hFormat = g_hUnitMeshFormat;
    ReleaseUnitMeshes();
    EXPECT_EQ(g_hUnitMeshFormat, -1);
    EXPECT_EQ(m_Device.GetResourceKind(hFormat), m_Device.GetResourceKind(-1));
    for (const MeshCase& c : s_aMeshes)
        EXPECT_EQ(g_aUnitMeshes[c.nSlot].nIndexCount, 0);
}

} // namespace
