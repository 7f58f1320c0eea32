// The sky in the renderer's frame on a recording device: the sums drawn before the lighting of
// the main view, the night sky after it, and the sky made and released with the renderer.
#include "Vell/core/reEngineFixture.h"

#include <string>
#include <vector>

#include "Kesh/session/sesViewsLayout.h"
#include "Tamb/base/tbTask.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsMount.h"
#include "Tamb/fs/fsTestUtil.h"
#include "Vell/scene/reFrameDescr.h"
#include "Vell/device/reRecordingDevice.h"
#include "Vell/effects/reSky.h"
#include "Vell/device/reUnitMeshes.h"
#include "Vell/shaders/reShaderEffect.h"

namespace {

// Runs whole engine frames on a recording device and checks the order of the sky's draws by
// searching the text of the recorded calls. The factory keeps a raw pointer to the device it
// makes, and the test reads the trace through it. The fixture prepares the factory, task threads
// and file system; the test body then creates the engine, sets a view and makes the scene objects,
// in that order. The pointer is only of use while the engine lives.
Vell::RecordingRenderDevice* s_pSkyDevice = nullptr;

Vell::RenderDevice* MakeSkyDevice()
{
    return s_pSkyDevice = new Vell::RecordingRenderDevice(Vell::rdtOpenGL);
}

class SkyFrame : public RenderEngineTest
{
protected:
    void SetUp() override
    {
        RenderEngineTest::SetUp();
        // The variable names the same API as the device the factory makes, and both are set before
        // the test body creates the engine.
        Kesh::Vars::config_GraphicsApi.Set(std::string("opengl"));
        Vell::SetRenderDeviceFactory(&MakeSkyDevice);
        Tamb::g_CPUTaskQueue.StartThreads(2, 1 << 20);
        ASSERT_EQ(FS::BuildFileSystemTree(m_Dir.Root().c_str()), nullptr);
    }
    void TearDown() override
    {
        // An ASSERT that fails in the test body leaves the engine alive, so it is released here as
        // well. It goes before the cameras because it was given a pointer to views.
        Vell::ReleaseEngine();
        views.ReleaseCameras();
        FS::ReleaseMountTargets();
        FS::Shutdown();
        // Asking for zero threads retires the workers, and the join then waits until they have
        // ended.
        Tamb::g_CPUTaskQueue.StartThreads(0, 0);
        Tamb::g_CPUTaskQueue.JoinRetiredThreads();
        Vell::SetRenderDeviceFactory(nullptr);
        s_pSkyDevice = nullptr;
        RenderEngineTest::TearDown();
    }

    Kesh::ViewsLayout views;
    fstest::TempDir m_Dir;
};

// Gives the index of the first entry at or after nFrom that begins with sStart, or -1. rfind with
// position 0 can match only at the start of the string. nFrom must not be negative, so callers
// check an earlier result before starting from it.
int Find(const std::vector<std::string>& trace, const std::string& sStart, int nFrom = 0)
{
    for (int i = nFrom; i < int(trace.size()); ++i)
        if (trace[size_t(i)].rfind(sStart, 0) == 0)
            return i;
    return -1;
}

TEST_F(SkyFrame, SumsBeforeTheLightingAndStarsAfterIt)
{
    std::string sPattern = "ShaderCache-%s.opk";
    ASSERT_TRUE(Vell::CreateEngine(sPattern));
    Vell::Engine& e = *Vell::g_pEngine;
    views.SetViewCount(1);
    views.GetView(0)->m_Frame.SetPosition(0.0f, 0.0f, 0.0f);
    e.SetViews(&views);
    ASSERT_EQ(Vell::g_pSky, nullptr);
    e.InitSceneObjects();
    ASSERT_NE(Vell::g_pSky, nullptr);
    Vell::CreateUnitMeshes();
    // The closing comma ends the number: without it, texture 1 would also match a call for texture
    // 12.
    const std::string sSums = "SetRenderTarget(0, " + std::to_string(Vell::g_pSky->GetScatteringTexture(false)) + ",";
    const std::string sStars = "DrawIndexed(0, " + std::to_string(Vell::g_aUnitMeshes[Vell::umQuad].nIndexCount) +
                               ", 0, 0, " + std::to_string(Vell::nStarCount) + ",";
    for (int i = 0; i < 3; ++i)
        e.Frame();
    // Throws away the calls of creation and of the first three frames, so that the trace holds the
    // fourth frame alone.
    s_pSkyDevice->TakeTrace();
    e.Frame();
    const std::vector<std::string> trace = s_pSkyDevice->GetTrace();
    const int nSums = Find(trace, sSums);
    ASSERT_GE(nSums, 0);
    EXPECT_EQ(Find(trace, "Draw(0, 6, 0)", nSums), Find(trace, "Draw(", nSums)) << "the sums' quad";
    const int nStars = Find(trace, sStars);
    ASSERT_GT(nStars, nSums);
    EXPECT_EQ(Find(trace, sSums, nSums + 1), -1) << "one pass a frame";
    // Under deferred lighting the G-buffer and shading lie between the two passes.
    if (Kesh::Vars::vell_RenderDeferred.m_nValue != 0)
    {
        // If nothing indexed were drawn between the passes, this would find the stars themselves
        // and the strict comparison would fail.
        const int nShading = Find(trace, "DrawIndexed", nSums);
        EXPECT_LT(nShading, nStars);
    }
    EXPECT_EQ(Vell::g_EffectInputs.hSkyRaySum,
              Kesh::Vars::vell_UseClearColor.m_nValue ? -1 : Vell::g_pSky->GetScatteringTexture(true));
    Vell::ReleaseUnitMeshes();
    e.FlushPending(true);
    Vell::ReleaseEngine();
    EXPECT_EQ(Vell::g_pSky, nullptr) << "gone with the renderer";
}

} // namespace
