// Gr.fx on the OpenGL device (llvmpipe) from the built shader cache: the debug shapes drawn over a
// solid cube volume that writes depth; the arrows, one box, the cone and the sphere are
// depth-tested (hidden where the cube is nearer), the other box is not (drawn over it).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Tamb/math/mathFloat.h"
#include "Vell/core/reEngine.h"
#include "Vell/core/reServices.h"
#include "Vell/debug/reDebugShapes.h"
#include "Vell/debug/reGr.h"
#include "Vell/device/reImmediateDraw.h"
#include "Vell/opengl/reRenderDevice-gl.h"
#include "Vell/shaders/reShaderEffect.h"
#include "glTestFixture.h"
#include "goldenImage.h"

using namespace Vell;

namespace {

constexpr int32_t nWidth = 320, nHeight = 240;

class GrGL : public gl_test::GLFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(OpenDevice(nWidth, nHeight));
        ASSERT_TRUE(MountShaderCache(gl_test::BuildFolder("gr_gl_tests")));
        ASSERT_EQ(g_pEngine, nullptr);
        CreateImmediateBuffers();
        GrDone();
        GrInit();
        m_Saved = g_EffectInputs;
    }
    void TearDown() override
    {
        g_EffectInputs = m_Saved;
        GrDone();
        DestroyImmediateBuffers();
        GLFixture::TearDown();
    }
    TEffectInputs m_Saved;
};

} // namespace

TEST_F(GrGL, ShapesDepthTestedAndNot)
{
    RenderDevice& d = *m_pDevice;
    TRenderTargetDesc desc;
    desc.width = nWidth;
    desc.height = nHeight;
    desc.format = 3;
    const int32_t hColor = d.CreateRenderTarget(desc);
    desc.format = 27;
    desc.flags = rtfDepthStencil | rtfReadable;
    const int32_t hDepth = d.CreateRenderTarget(desc);
    ASSERT_GE(hColor, 0);
    ASSERT_GE(hDepth, 0);
    d.SetRenderTarget(0, hColor, -1, 0);
    d.SetRenderTarget(-1, hDepth, -1, 0);
    d.SetViewport(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(nWidth, nHeight)));
    d.ClearColor(-1, 0xFF202830u);
    d.ClearDepth(0.0f, 0);

    MatrixLookAt(&g_EffectInputs.mView, Vec3{2, -9, 5}, Vec3{0, 0, 1}, Vec3{0, 0, 1});
    MatrixPerspectiveFov(&g_EffectInputs.mProjection, 0.9f, float(nWidth) / float(nHeight), 1.0f, 100.0f);

    // The cube, solid and opaque, writing depth.
    GrReset();
    GrSetDepthTest(true);
    GrSetDepthWrite(true);
    DbgConvexVolume cube;
    const float aPlanes[6][4] = {{1, 0, 0, 1}, {-1, 0, 0, 1}, {0, 1, 0, 1}, {0, -1, 0, 1}, {0, 0, 1, 0}, {0, 0, -1, 2}};
    std::memcpy(cube.aPlanes, aPlanes, sizeof(aPlanes));
    cube.uCount = 6;
    DbgDrawConvexVolume(cube, 0xFF);

    // Depth-tested wireframe: arrows through the cube, a box round it, a cone and a sphere.
    GrSetDepthWrite(false);
    const float aOrigins[3][3] = {{-4, 2, 1}, {-4, 0, 1}, {-4, -2, 1}}, aVector[3] = {8, 0, 0};
    for (int32_t i = 0; i < 3; ++i)
        DbgDrawVector(aOrigins[i], aVector, 0xFFFFFFFFu, i == 0 ? 2 : i == 2 ? 1 : 3);
    const float aLo[3] = {-1.5f, -1.5f, 0}, aHi[3] = {1.5f, 1.5f, 2.5f};
    DbgDrawBox(aLo, aHi, 0xFFFFA000u, 0);
    Matrix4x4 mCone = {{{1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -1, 0}, {3.5f, 1, 3.5f, 1}}};
    DbgDrawSpotCone(3, 0.8f, mCone, 0xFF40FF40u, 0);
    const float aCentre[3] = {-3, 2.5f, 1.5f};
    DbgDrawSphere(aCentre, 1.2f, 0xFF60A0FFu, 0);

    // Not depth-tested: a box behind the cube shows in front of it.
    GrSetDepthTest(false);
    const float aBackLo[3] = {-0.5f, 1.5f, 0.5f}, aBackHi[3] = {0.5f, 2.5f, 1.5f};
    DbgDrawBox(aBackLo, aBackHi, 0xFFFF40FFu, 0);
    GrReset();

    std::vector<uint8_t> aImage(size_t(nWidth) * nHeight * 4);
    d.ReadImage(hColor, 0, 0, 0, 0, nWidth, nHeight, nWidth * 4, aImage.data());
    EXPECT_TRUE(kesh_test::MatchesImageFile(kesh_test::GoldenImagePath("gr_debug_shapes"), nWidth, nHeight,
                                            aImage.data(), 2, 0.002));
    d.SetRenderTarget(0, -1, -1, 0);
    d.SetRenderTarget(-1, -1, -1, 0);
    d.DestroyResource(hColor);
    d.DestroyResource(hDepth);
}
