/*
 * Runs the deferred target code against a recording render device and reads the outcome back from
 * the device's call trace and its target descriptions. The tests cover which targets a scene size,
 * sample setting, device kind and obscurance switch lead to, and when they are destroyed and made
 * again. Handles live in globals such as g_ahDeferredTargets, where -1 stands for no target.
 * Taking the trace empties it, so a test takes it once after its own set-up and then sees just the
 * calls of the step under test.
 */
#include <gtest/gtest.h>

#include "effects/deferredTestUtil.h"

using namespace Vell;
using deferred_test::Calls;

namespace {

class DeferredTargets : public deferred_test::DeferredTest
{
protected:
    // The names of the targets created since the last take, in order.
    std::vector<std::string> Created()
    {
        std::vector<std::string> a;
        // The name lies between the first two quotes of a line: in X("gb0" they are at 2 and 6, so
        // three characters are copied from 3.
        for (const std::string& s : Calls(m_Device.TakeTrace(), "CreateRenderTarget"))
            a.push_back(s.substr(s.find('"') + 1, s.find('"', s.find('"') + 1) - s.find('"') - 1));
        return a;
    }
    TRenderTargetDesc Desc(int32_t h)
    {
        TRenderTargetDesc d;
        m_Device.GetRenderTargetDesc(h, d);
        return d;
    }
};

TEST_F(DeferredTargets, MultisamplingChangesRemakeAllTargets)
{
    const int32_t hScene = SceneTarget(640, 360);
    // Drops the creation of the scene target itself, which would otherwise head the list.
    m_Device.TakeTrace();
    CreateGBufferTargets(hScene, 3);
    // The order counts: the two multisample targets come first, so that the list without them is
    // simply the one from the third name on.
    const std::vector<std::string> aAll = {"msaa_depth_buffer",  "msaa_color_buffer",  "gb_normal_copy",
                                           "occlusion_buffer_0", "occlusion_buffer_1", "linear_depth_buffer",
                                           "gb0",                "gb1",                "gb2"};
    EXPECT_EQ(Created(), aAll);
    struct Expect
    {
        int32_t nTarget, nFormat, nFlags, nMsaa;
    };
    const int32_t nBackFormat = m_Device.GetRenderTargetFormat(m_Device.GetBackbuffer());
    for (const Expect& e : {Expect{dtGBuffer0, 3, 0x82, 3}, Expect{dtGBuffer1, 3, 0x92, 3}, Expect{dtGBuffer2, 3, 0x82, 3},
                            Expect{dtNormalCopy, 3, 0x02, 3}, Expect{dtMsaaDepth, 27, 0xAB, 3},
                            Expect{dtMsaaColor, nBackFormat, 0x02, 3}, Expect{dtOcclusion0, 20, 0x02, 0},
                            Expect{dtOcclusion1, 20, 0x02, 0}, Expect{dtLinearDepth, 22, 0x02, 0}})
    {
        SCOPED_TRACE(GetDeferredTargetName(e.nTarget));
        // Ends the test before a handle of -1 reaches the description query.
        ASSERT_GE(g_ahDeferredTargets[e.nTarget], 0);
        const TRenderTargetDesc d = Desc(g_ahDeferredTargets[e.nTarget]);
        EXPECT_EQ(d.width, 640);
        EXPECT_EQ(d.height, 360);
        EXPECT_EQ(d.format, e.nFormat);
        EXPECT_EQ(d.flags, e.nFlags);
        EXPECT_EQ(d.msaa, e.nMsaa);
    }
    TResourceDesc pyramid;
    m_Device.GetResourceDesc(g_hLinearDepthTexture, pyramid);
    EXPECT_EQ(pyramid.width, 640);
    // Five levels from 640 wide: 640, 320, 160, 80 and 40.
    EXPECT_EQ(pyramid.mips, 5);
    EXPECT_EQ(pyramid.format, 22);

    // Nothing changed: nothing is made.
    CreateGBufferTargets(hScene, 3);
    EXPECT_TRUE(Created().empty());

    // 4x to none: all nine go, the multisample ones do not come back.
    const int32_t hOldPyramid = g_hLinearDepthTexture;
    CreateGBufferTargets(hScene, 0);
    // Read without emptying, because Created below still needs the same lines.
    const std::vector<std::string> trace = m_Device.GetTrace();
    // Nine targets and the linear depth texture.
    EXPECT_EQ(Calls(trace, "DestroyResource").size(), 10u);
    EXPECT_EQ(Created(), std::vector<std::string>(aAll.begin() + 2, aAll.end()));
    EXPECT_EQ(g_ahDeferredTargets[dtMsaaDepth], -1);
    const int nOldGone = deferred_test::Find(trace, "DestroyResource(" + std::to_string(hOldPyramid) + ")");
    ASSERT_GE(nOldGone, 0);
    // The search starts at the destroy line, so a texture made before the old pyramid went would
    // not satisfy it.
    EXPECT_GT(deferred_test::Find(trace, "CreateTexture2D(", nOldGone), nOldGone);
    EXPECT_EQ(Desc(g_ahDeferredTargets[dtGBuffer0]).msaa, 0);
}

TEST_F(DeferredTargets, AResizeRemakesThemAtTheNewSize)
{
    CreateGBufferTargets(SceneTarget(640, 360), 0);
    const int32_t hBigger = SceneTarget(800, 600);
    m_Device.TakeTrace();
    CreateGBufferTargets(hBigger, 0);
    // Without multisampling two of the nine are left out.
    EXPECT_EQ(Created().size(), 7u);
    for (int32_t n : {dtGBuffer0, dtGBuffer1, dtGBuffer2, dtNormalCopy, dtOcclusion0, dtOcclusion1, dtLinearDepth})
    {
        EXPECT_EQ(Desc(g_ahDeferredTargets[n]).width, 800) << GetDeferredTargetName(n);
        EXPECT_EQ(Desc(g_ahDeferredTargets[n]).height, 600) << GetDeferredTargetName(n);
    }
}

TEST_F(DeferredTargets, ObscuranceTargetsFollowTheSwitchAndTheDevice)
{
    struct Case
    {
        int32_t nDevice;
        int32_t nSwitch;
        bool bTargets;
    };
    // With -1 the obscurance targets stay away on both devices; 0 makes them just as 1 does.
    for (const Case& c : {Case{rdtOpenGL, 0, true}, Case{rdtOpenGL, 1, true}, Case{rdtOpenGL, -1, false},
                          Case{rdtD3D11, 0, true}, Case{rdtD3D11, -1, false}})
    {
        SCOPED_TRACE(testing::Message() << c.nDevice << " " << c.nSwitch);
        RecordingRenderDevice d(c.nDevice);
        ASSERT_TRUE(d.Init());
        // The global points at a device local to this pass of the loop, so it has to go back to
        // m_Device before the closing brace.
        g_pRenderDevice = &d;
        Kesh::Vars::vell_EnableScreenSpaceAmbientObscurance.m_nValue = c.nSwitch;
        TRenderTargetDesc scene;
        scene.name = StrID("scene");
        scene.width = 320;
        scene.height = 240;
        scene.format = 3;
        CreateGBufferTargets(d.CreateRenderTarget(scene), 0);
        EXPECT_EQ(g_ahDeferredTargets[dtOcclusion0] >= 0, c.bTargets);
        EXPECT_EQ(g_ahDeferredTargets[dtOcclusion1] >= 0, c.bTargets);
        EXPECT_EQ(g_ahDeferredTargets[dtLinearDepth] >= 0, c.bTargets);
        EXPECT_EQ(g_hLinearDepthTexture >= 0, c.bTargets);
        EXPECT_GE(g_ahDeferredTargets[dtGBuffer2], 0);
        // Released while the global still names the device that made these handles.
        ReleaseDeferredResources();
        EXPECT_EQ(g_ahDeferredTargets[dtGBuffer0], -1);
        EXPECT_EQ(g_hLinearDepthTexture, -1);
        g_pRenderDevice = &m_Device;
    }
}

TEST_F(DeferredTargets, StartLooksUpTheShadingAndObscuranceEffects)
{
    CreateDeferredResources();
    std::vector<std::string> a;
    for (const deferred_test::Lookup& l : m_Cache.aLookups)
        a.push_back(l.sName + l.sDefines);
    // One entry a lookup, file name and defines joined, in the order the start asks for them.
    const std::vector<std::string> expected = {
        "DeferredShading.fx", "DeferredShading.fx|MARKED",
        "ScreenSpaceAmbientObscurance.fx|PASS_LINEARIZE_DEPTH", "ScreenSpaceAmbientObscurance.fx|PASS_DOWNSAMPLE_DEPTH",
        "ScreenSpaceAmbientObscurance.fx|PASS_SAO", "ScreenSpaceAmbientObscurance.fx|PASS_BILATERAL"};
    EXPECT_EQ(a, expected);
    EXPECT_GE(g_aUnitMeshes[umCone].hIndexBuffer, 0);
    ReleaseDeferredResources();
    EXPECT_EQ(GetDeferredShadingVariant(0), nullptr);
    EXPECT_EQ(GetAmbientObscuranceEffect(2), nullptr);
    EXPECT_EQ(g_aUnitMeshes[umCone].hIndexBuffer, -1);
}

} // namespace
