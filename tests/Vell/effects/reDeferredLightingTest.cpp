/*
 * Renders deferred lighting frames against a recording device and checks the text of the calls
 * they leave behind. The fixture builds the targets and a frame description. A test then adjusts
 * that description or the global switches, runs the frame and searches the returned trace. The
 * host writes its own steps into the same trace as debug groups, so renderer steps and device
 * calls can be compared in one order. Shader variant choices are checked separately, through the
 * lookups recorded by the effect cache.
 */
#include <gtest/gtest.h>

#include "effects/deferredTestUtil.h"

using namespace Vell;
using deferred_test::Calls;
using deferred_test::Find;

namespace {

// Marks each renderer step in the device trace, so that the trace shows where it ran.
class MarkingHost final : public IDeferredHost
{
public:
    explicit MarkingHost(RecordingRenderDevice& d) : m_Device(d) {}
    void DrawTerrain() override { m_Device.BeginDebugGroup("terrain"); }
    void ServePixelRequest() override { m_Device.BeginDebugGroup("pixel"); }
    void RenderPreciseSelection(int32_t, const Tamb::Box&) override { m_Device.BeginDebugGroup("selection"); }
    // The handle is kept as well as marked, because the trace text alone would not show which
    // depth the frame handed over.
    void ReduceDepth(int32_t& hDepth, const Tamb::Box&) override
    {
        m_hReducedDepth = hDepth;
        m_Device.BeginDebugGroup("reduce");
    }
    void RenderShadowCascades() override { m_Device.BeginDebugGroup("cascades"); }
    void StartNextBuild() override { m_Device.BeginDebugGroup("build"); }

    // Held by reference, so the device has to outlive the host.
    RecordingRenderDevice& m_Device;
    int32_t m_hReducedDepth = -1;
};

// Gives the trace text of a host step, for example BeginDebugGroup("terrain"). The quotes are part
// of the recorded line and have to match.
std::string Marker(const char* sz)
{
    return std::string("BeginDebugGroup(\"") + sz + "\")";
}

class DeferredLighting : public deferred_test::DeferredTest
{
protected:
    // Must run before Run(), since it creates the resources and fills in the frame. The
    // multisample mode goes both to the G-buffer creation and into the frame, so the two agree.
    void Start(int32_t nMsaa)
    {
        CreateDeferredResources();
        m_hScene = SceneTarget(320, 240);
        m_hDepth = DepthTarget(320, 240);
        CreateGBufferTargets(m_hScene, nMsaa);
        m_Frame.box = Tamb::Box(Tamb::Point(0, 0), Tamb::Point(320, 240));
        m_Frame.nViewKindFlags = 0x10;
        m_Frame.uClearColor = 0xFF102030;
        m_Frame.hSceneColor = m_hScene;
        // The frame gets the address of the fixture's handle, not its value, so a change made
        // through it during rendering shows up in m_hDepth.
        m_Frame.phSceneDepth = &m_hDepth;
        m_Frame.nMsaaMode = nMsaa;
        m_Frame.pHost = &m_Host;
        // Drops the calls made by the setup, so that the first Run() returns nothing but the
        // frame's own calls.
        m_Device.TakeTrace();
    }
    std::vector<std::string> Run()
    {
        RenderDeferredLighting(m_Frame);
        return m_Device.TakeTrace();
    }
    // The expected line of a shading pass. Only the reference value varies, and tests compare the
    // whole line, so a change to the other stencil arguments fails them too.
    static std::string Stencil(int nRef)
    {
        return "SetStencilState(1, 2, " + std::to_string(nRef) + ", 1, 0, 1, 1, 1, 0)";
    }
    // The shading passes' stencil tests (the ones that enable it).
    static std::vector<std::string> Stencils(const std::vector<std::string>& trace)
    {
        // Keeps lines whose first argument is 1: "SetStencilState(1, 2, 0, ..." stays, while the
        // "SetStencilState(0, ..." that ends the test is dropped.
        std::vector<std::string> a;
        for (const std::string& s : Calls(trace, "SetStencilState"))
            if (s.rfind("SetStencilState(1,", 0) == 0)
                a.push_back(s);
        return a;
    }
    // Slot -1 stands for the depth target, and a handle of -1 unbinds the slot: Bound(1, -1)
    // expects "SetRenderTarget(1, -1, -1, 0)".
    std::string Bound(int nSlot, int32_t h) const
    {
        return "SetRenderTarget(" + std::to_string(nSlot) + ", " + std::to_string(h) + ", -1, 0)";
    }

    // The device belongs to the base class, so it is already constructed when the host takes its
    // reference.
    MarkingHost m_Host{m_Device};
    TDeferredFrame m_Frame;
    int32_t m_hScene = -1;
    int32_t m_hDepth = -1;
};

TEST_F(DeferredLighting, SwitchedOffOrNotADeferredViewDrawsNothing)
{
    Start(0);
    Kesh::Vars::vell_RenderDeferred.m_nValue = 0;
    EXPECT_TRUE(Run().empty());
    // Switched on again, so that the view kind alone accounts for the second empty trace.
    Kesh::Vars::vell_RenderDeferred.m_nValue = 1;
    m_Frame.nViewKindFlags = 0x8;
    EXPECT_TRUE(Run().empty());
}

TEST_F(DeferredLighting, StepsRunInOrderWithTwoShadingPasses)
{
    Start(0);
    const std::vector<std::string> trace = Run();
    const int32_t gb0 = g_ahDeferredTargets[dtGBuffer0];
    const std::vector<std::string> steps = {
        Bound(0, gb0), Bound(-1, m_hDepth), "ClearColor(-1, 0x0)", "ClearDepth(0, 0)", Marker("terrain"),
        "CopyResource(" + std::to_string(m_hDepth) + ", null)", Marker("pixel"),
        "CopyResource(" + std::to_string(gb0) + ", null)", Marker("selection"), Bound(1, -1), Marker("reduce"), Marker("build"),
        Bound(0, m_hScene), Bound(-1, m_hDepth), "ClearColor(0, 0xFF102030)", "SelectAlternateTargetViews(true)",
        Stencil(0), Stencil(1), "SelectAlternateTargetViews(false)",
        // The test ends with the shading: the next frame's G-buffer draws are not held by it.
        "SetStencilState(0,"};
    // Each search starts just past the previous match. This enforces the order and still allows
    // other calls in between.
    int nAt = 0;
    for (const std::string& s : steps)
    {
        const int n = Find(trace, s, nAt);
        // Has to stop the test: going on with n at -1 would put nAt back to 0 and search from the
        // top again.
        ASSERT_GE(n, 0) << s << " missing after line " << nAt;
        nAt = n + 1;
    }
    EXPECT_EQ(Stencils(trace).size(), 2u);
    EXPECT_EQ(Calls(trace, "DrawIndexed").size(), 2u);
    // No sun shadows without a shadow range; no multisample resolve.
    EXPECT_EQ(Find(trace, Marker("cascades")), -1);
    EXPECT_EQ(Find(trace, "ResolveRenderTarget"), -1);
    EXPECT_EQ(m_Frame.anDepthTargetSize[0], 0);
}

// With the flag set the stencil references come as 1, 0 instead of the 0, 1 of the plain frame.
TEST_F(DeferredLighting, TheViewFlagSwapsWhichPixelsTakeTheMarkedShading)
{
    Start(0);
    m_Frame.uViewFlags = 1;
    EXPECT_EQ(Stencils(Run()), (std::vector<std::string>{Stencil(1), Stencil(0)}));
}

TEST_F(DeferredLighting, MultisamplingShadesFourTimesOverTheMultisampleDepth)
{
    Start(3);
    const int32_t hMsaaDepth = g_ahDeferredTargets[dtMsaaDepth];
    ASSERT_GE(hMsaaDepth, 0);
    m_Frame.uViewFlags = 1;
    // Saved before the run because the frame can write to m_hDepth through its pointer.
    const int32_t hSceneDepth = m_hDepth;
    const std::vector<std::string> trace = Run();
    EXPECT_EQ(Stencils(trace), (std::vector<std::string>{Stencil(1), Stencil(1), Stencil(0), Stencil(0)}));
    EXPECT_EQ(m_Host.m_hReducedDepth, hMsaaDepth);
    EXPECT_GE(Find(trace, "ResolveRenderTarget(" + std::to_string(m_hDepth) + ", " + std::to_string(hMsaaDepth) + ")"),
              0);
    EXPECT_GT(Find(trace, "ClearDepth(keep, 0)", Find(trace, "ClearColor(0, 0xFF102030)")), 0);
    // The scene depth is the renderer's own again afterwards, bound with the scene colour.
    EXPECT_EQ(m_hDepth, hSceneDepth);
    EXPECT_EQ(m_Device.GetRenderTarget(-1), m_hDepth);
    EXPECT_EQ(m_Device.GetRenderTarget(0), m_hScene);
    // The multisample selection: base and marked with the flag that lets them ignore the
    // samples, the resolve variants without it.
    std::vector<std::pair<std::string, uint32_t>> selected;
    // Skips the first two lookups and then filters by effect name, so that lookups for other
    // effects don't disturb the expected list.
    for (size_t i = 2; i < m_Cache.aLookups.size(); ++i)
        if (m_Cache.aLookups[i].sName == "DeferredShading.fx")
            selected.emplace_back(m_Cache.aLookups[i].sDefines, m_Cache.aLookups[i].uFeatures);
    // The order counts as well: both base variants are looked up before the two resolve variants.
    const std::vector<std::pair<std::string, uint32_t>> expected = {
        {"", 0x8000}, {"|MARKED", 0x8000}, {"|MSAA_RESOLVE", 0}, {"|MSAA_RESOLVE|MARKED", 0}};
    EXPECT_EQ(selected, expected);
}

TEST_F(DeferredLighting, TerrainShadowsAndSelectionFollowTheirSwitches)
{
    struct Case
    {
        int32_t nTerrain, nShadowSwitch;
        float fRange;
        bool bShadowsOn;
        int32_t nSelectionMode, nSelectionMask;
        bool bTerrain, bCascades, bSelection;
    };
    // The selection results fit a bit test of the mask by mode: mode 2 needs bit 4, so mask 1
    // gives no selection and mask 4 does. The last three rows each turn off one condition for the
    // cascades: the switch, the range, then the frame's shadow flag.
    const Case aCases[] = {
        {1, 1, 100.0f, true, 0, 1, true, true, true},  {0, 1, 100.0f, true, 2, 1, false, true, false},
        {1, 0, 100.0f, true, 2, 4, true, false, true}, {1, 1, 0.0f, true, 0, 0, true, false, false},
        {1, 1, 100.0f, false, 0, 1, true, false, true},
    };
    Start(0);
    for (const Case& c : aCases)
    {
        // Adds the row's index to a failure message, as the checks below are the same for all
        // rows.
        SCOPED_TRACE(&c - aCases);
        Kesh::Vars::vell_RenderTerrain.m_nValue = c.nTerrain;
        Kesh::Vars::vell_EnableDeferredShadow.m_nValue = c.nShadowSwitch;
        Kesh::Vars::vell_EnablePreciseSelection.m_nValue = c.nSelectionMask;
        m_Frame.fSunShadowRange = c.fRange;
        m_Frame.bShadowsEnabled = c.bShadowsOn;
        m_Frame.nPreciseSelectionMode = c.nSelectionMode;
        const std::vector<std::string> trace = Run();
        EXPECT_EQ(Find(trace, Marker("terrain")) >= 0, c.bTerrain);
        EXPECT_EQ(Find(trace, Marker("cascades")) >= 0, c.bCascades);
        EXPECT_EQ(Find(trace, Marker("selection")) >= 0, c.bSelection);
    }
}

TEST_F(DeferredLighting, NormalsAreCopiedOnlyWhenSomethingReadsThem)
{
    Start(0);
    // A box away from the origin, so that mixing up corner and size would show: 110 - 10 gives
    // width 100 and 70 - 20 gives height 50.
    m_Frame.box = Tamb::Box(Tamb::Point(10, 20), Tamb::Point(110, 70));
    EXPECT_TRUE(Calls(Run(), "Blit").empty());
    g_bParticlesNeedNormalCopy = true;
    const std::vector<std::string> blits = Calls(Run(), "Blit");
    ASSERT_EQ(blits.size(), 1u);
    const std::string sCopy = std::to_string(g_ahDeferredTargets[dtNormalCopy]);
    const std::string sNormals = std::to_string(g_ahDeferredTargets[dtGBuffer0]);
    EXPECT_EQ(blits[0], "Blit(" + sCopy + ", 0, 0, 10, 20, 100, 50, " + sNormals + ", 0, 0, 10, 20, 100, 50, 0)");
}

TEST_F(DeferredLighting, ObscuranceRunsWhenSwitchedOn)
{
    Start(0);
    // Counted before the switch is set, so that the 8 extra draws are measured against the same
    // frame without obscurance.
    const size_t nPlain = Calls(Run(), "DrawIndexed").size();
    Kesh::Vars::vell_EnableScreenSpaceAmbientObscurance.m_nValue = 1;
    const std::vector<std::string> trace = Run();
    EXPECT_EQ(Calls(trace, "DrawIndexed").size(), nPlain + 8);
    // The obscurance comes after the depth reduction and before the shading.
    const int nObscurance = Find(trace, Bound(0, g_ahDeferredTargets[dtOcclusion0]));
    EXPECT_GT(nObscurance, Find(trace, Marker("reduce")));
    EXPECT_LT(nObscurance, Find(trace, "SelectAlternateTargetViews(true)"));
    // And the shading variants now read it.
    EXPECT_EQ(m_Cache.aLookups.back().sDefines, "|SAO|MARKED");
}

// Mirage yields a define only together with ice, and planet brings NORMAL_OCT24 along. Obscurance
// values 1 and 2 both give a plain SAO, whereas the grid's value is written out, so 3 becomes
// "BUILD_GRID 3".
TEST_F(DeferredLighting, OptionDefinesFromTheVariables)
{
    struct Case
    {
        int32_t nPlanet, nIce, nMirage, nSao, nGrid;
        const char* szDefines;
    };
    const Case aCases[] = {
        {0, 0, 0, 0, 0, ""},
        {0, 0, 1, 0, 0, ""},
        {0, 1, 1, 0, 0, "|ICE|MIRAGE"},
        {0, 1, 0, 0, 0, "|ICE"},
        {1, 0, 0, 1, 0, "|PLANET|NORMAL_OCT24|SAO"},
        {0, 0, 0, 0, 3, "|BUILD_GRID 3"},
        {1, 1, 1, 2, 9, "|PLANET|NORMAL_OCT24|ICE|MIRAGE|SAO|BUILD_GRID 9"},
    };
    Start(0);
    for (const Case& c : aCases)
    {
        // All five variables are set for every row, so nothing carries over from the row before.
        Kesh::Vars::vell_RenderPlanetView.m_nValue = c.nPlanet;
        Kesh::Vars::vell_RenderIce.m_nValue = c.nIce;
        Kesh::Vars::vell_RenderMirage.m_nValue = c.nMirage;
        Kesh::Vars::vell_EnableScreenSpaceAmbientObscurance.m_nValue = c.nSao;
        Kesh::Vars::vell_RenderBuildGrid.m_nValue = c.nGrid;
        char sz[1024];
        BuildShadingDefines(sz, sizeof sz);
        EXPECT_STREQ(sz, c.szDefines);
    }
    // Without the obscurance target the switch selects nothing.
    m_Device.DestroyResource(g_ahDeferredTargets[dtOcclusion0]);
    g_ahDeferredTargets[dtOcclusion0] = -1;
    Kesh::Vars::vell_EnableScreenSpaceAmbientObscurance.m_nValue = 1;
    // Mirage is still 1 from the last row, which adds nothing once ice is 0.
    Kesh::Vars::vell_RenderPlanetView.m_nValue = Kesh::Vars::vell_RenderIce.m_nValue =
        Kesh::Vars::vell_RenderBuildGrid.m_nValue = 0;
    char sz[1024];
    BuildShadingDefines(sz, sizeof sz);
    EXPECT_STREQ(sz, "");
}

TEST_F(DeferredLighting, ACascadeCountChangeSelectsTheVariantsAgain)
{
    Start(0);
    Run();
    // Taken after a first frame, which has already selected its variants. The repeat with
    // unchanged settings must then add no lookups.
    const size_t nBefore = m_Cache.aLookups.size();
    Run();
    EXPECT_EQ(m_Cache.aLookups.size(), nBefore);
    m_Frame.nShadowCascades = 3;
    Run();
    // The lines below index the new entries, so the test must stop here if they don't exist.
    ASSERT_EQ(m_Cache.aLookups.size(), nBefore + 2);
    EXPECT_EQ(m_Cache.aLookups[nBefore].uFeatures, 0x2u);
    EXPECT_EQ(m_Cache.aLookups[nBefore + 1].sDefines, "|MARKED");
    // The base variant in use is now the newly selected effect, not the one from the first frame.
    EXPECT_EQ(GetDeferredShadingVariant(0), m_Cache.aEffects[nBefore].get());
}

} // namespace
