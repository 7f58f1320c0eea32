// The scene copy for refraction on a recording device: made at the copy size, refreshed once
// per main view while "vell.SecondCopyScene" is on, and scaled from the frame's viewport.
#include "Vell/core/reEngineFixture.h"

#include <algorithm>
#include <string>
#include <vector>

#include "Kesh/session/sesViewsLayout.h"
#include "Tamb/base/tbTask.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsMount.h"
#include "Tamb/fs/fsTestUtil.h"
#include "Vell/scene/reFrameDescr.h"
#include "Vell/device/reRecordingDevice.h"

namespace {

// Runs a whole engine on a recording device and checks the blits into the refraction copy by
// comparing lines of the device's trace as text. The fixture installs a factory that keeps a
// pointer to the device it makes, then starts the task threads, the file system and the engine
// with one view. Tests render frames, empty the trace with TakeTrace and look at what the next
// step recorded. One test goes through complete frames; the other calls CopySceneForRefraction
// directly with a viewport of its own.
Vell::RecordingRenderDevice* s_pCopyDevice = nullptr;

// Called through the factory while the engine is being created. The pointer is kept because the
// engine's side sees a plain RenderDevice, while the tests need the recording interface. The
// fixture doesn't delete the device; it clears the pointer after the engine is released.
Vell::RenderDevice* MakeDevice()
{
    s_pCopyDevice = new Vell::RecordingRenderDevice(Vell::rdtOpenGL);
    return s_pCopyDevice;
}

class SceneCopy : public RenderEngineTest
{
protected:
    // The API setting, the device factory, the task threads and the file system have to be in
    // place before CreateEngine. The views come afterwards because they are handed to the engine
    // that it creates.
    void SetUp() override
    {
        RenderEngineTest::SetUp();
        Kesh::Vars::config_GraphicsApi.Set(std::string("opengl"));
        Vell::SetRenderDeviceFactory(&MakeDevice);
        Tamb::g_CPUTaskQueue.StartThreads(2, 1 << 20);
        ASSERT_EQ(FS::BuildFileSystemTree(m_Dir.Root().c_str()), nullptr);
        std::string sPattern = "ShaderCache-%s.opk";
        ASSERT_TRUE(Vell::CreateEngine(sPattern));
        views.SetViewCount(1);
        views.GetView(0)->m_Frame.SetPosition(0.0f, 0.0f, 0.0f);
        Vell::g_pEngine->SetViews(&views);
    }
    // The engine goes first, while the views, file system and task threads it works with still
    // exist. The two variables are set to fixed values at the end so that a test's settings don't
    // reach the next one.
    void TearDown() override
    {
        Vell::ReleaseEngine();
        views.ReleaseCameras();
        FS::ReleaseMountTargets();
        FS::Shutdown();
        Tamb::g_CPUTaskQueue.StartThreads(0, 0);
        Tamb::g_CPUTaskQueue.JoinRetiredThreads();
        Vell::SetRenderDeviceFactory(nullptr);
        s_pCopyDevice = nullptr;
        Kesh::Vars::vell_SecondCopyScene.Set(1);
        Kesh::Vars::vell_RefractionRenderTargetSize.Set(50);
        RenderEngineTest::TearDown();
    }
    // The blits into the scene copy the last frame recorded.
    std::vector<std::string> CopyBlits(const std::vector<std::string>& trace) const
    {
        // The destination handle comes first in a recorded blit. The comma in the prefix keeps
        // handles apart: "Blit(1, " doesn't match a line that starts with "Blit(12, ".
        const std::string sPrefix = "Blit(" + std::to_string(Vell::g_pEngine->m_hSceneCopy) + ", ";
        std::vector<std::string> out;
        std::copy_if(trace.begin(), trace.end(), std::back_inserter(out),
                     [&](const std::string& s) { return s.rfind(sPrefix, 0) == 0; });
        return out;
    }

    Kesh::ViewsLayout views;
    fstest::TempDir m_Dir;
};

} // namespace

TEST_F(SceneCopy, RefreshedOncePerFrameWhileSwitchedOn)
{
    Vell::Engine& e = *Vell::g_pEngine;
    Kesh::Vars::vell_SecondCopyScene.Set(1);
    Kesh::Vars::vell_RefractionRenderTargetSize.Set(50);
    for (int i = 0; i < 3; ++i)
        e.Frame();
    ASSERT_GE(e.m_hSceneCopy, 0);
    int32_t S = 0, sh = 0, C = 0, ch = 0;
    s_pCopyDevice->GetRenderTargetSize(e.m_hSceneTarget, S, sh);
    s_pCopyDevice->GetRenderTargetSize(e.m_hSceneCopy, C, ch);
    ASSERT_GT(S, 0);
    EXPECT_EQ(C, S / 2);
    // Drops what the earlier frames recorded, so the next trace covers exactly one frame and the
    // count of one blit means once per frame.
    s_pCopyDevice->TakeTrace();
    e.Frame();
    const std::vector<std::string> trace = s_pCopyDevice->TakeTrace();
    const std::vector<std::string> blits = CopyBlits(trace);
    ASSERT_EQ(blits.size(), 1u);
    // The whole scene into the whole copy, filtered.
    const std::string sWant = "Blit(" + std::to_string(e.m_hSceneCopy) + ", 0, 0, 0, 0, " + std::to_string(C) + ", " +
                              std::to_string(ch) + ", " + std::to_string(e.m_hSceneTarget) + ", 0, 0, 0, 0, " +
                              std::to_string(S) + ", " + std::to_string(sh) + ", 1)";
    EXPECT_EQ(blits[0], sWant);

    // Switched off: the copy goes at the next frame's settings step, and nothing is blitted.
    Kesh::Vars::vell_SecondCopyScene.Set(0);
    // The first frame after the switch releases the copy, and its trace is thrown away; the frame
    // after it is the one that must record no blit.
    e.Frame();
    EXPECT_EQ(e.m_hSceneCopy, -1);
    s_pCopyDevice->TakeTrace();
    e.Frame();
    // The handle is now -1, so a blit still aimed at the copy would be recorded with -1 as its
    // destination.
    for (const std::string& s : s_pCopyDevice->TakeTrace())
        EXPECT_EQ(s.find("Blit(-1"), std::string::npos) << s;
}

TEST_F(SceneCopy, ViewportScalesByTheCopyWidth)
{
    Vell::Engine& e = *Vell::g_pEngine;
    Kesh::Vars::vell_SecondCopyScene.Set(1);
    // The corners are scaled and the size is taken as their difference. At 50 percent the box (1,
    // 1) to (4, 4) has corners 0.5 and 2, which become 0 and 2, so the copy gets 2 pixels and not
    // the 1 that a truncated width of 1.5 would give.
    struct Case
    {
        int32_t nPercent;
        Tamb::Box viewport;
        const char* szDest; // x, y, width, height in the copy
    } cases[] = {
        {50, Tamb::Box(Tamb::Point(100, 50), Tamb::Point(612, 434)), "50, 25, 256, 192"},
        {50, Tamb::Box(Tamb::Point(1, 1), Tamb::Point(4, 4)), "0, 0, 2, 2"}, // rounded per corner
        {25, Tamb::Box(Tamb::Point(0, 0), Tamb::Point(1024, 720)), "0, 0, 256, 180"},
        {100, Tamb::Box(Tamb::Point(10, 20), Tamb::Point(30, 60)), "10, 20, 20, 40"},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.szDest);
        Kesh::Vars::vell_RefractionRenderTargetSize.Set(k.nPercent);
        // A full frame applies the new percentage, so the copy has its new size before the blit is
        // made by hand.
        e.Frame();
        ASSERT_GE(e.m_hSceneCopy, 0);
        int32_t S = 0, sh = 0;
        s_pCopyDevice->GetRenderTargetSize(e.m_hSceneTarget, S, sh);
        ASSERT_EQ(S, 1024);
        // The frame keeps one viewport per parity; the one the render side currently uses has to
        // be replaced for the call to see it.
        const int32_t p = Vell::g_nRenderParity.load() & 1;
        Vell::TFrameDescr* pFrame = e.m_pFrame;
        ASSERT_NE(pFrame, nullptr);
        const Tamb::Box saved = pFrame->m_aViewport[p];
        pFrame->m_aViewport[p] = k.viewport;
        // The render frame is set just for this call and cleared again, and the viewport is put
        // back, so the full frame of the next case starts from unchanged data.
        e.m_pRenderFrame = pFrame;
        s_pCopyDevice->TakeTrace();
        e.CopySceneForRefraction();
        e.m_pRenderFrame = nullptr;
        pFrame->m_aViewport[p] = saved;
        const std::vector<std::string> blits = CopyBlits(s_pCopyDevice->TakeTrace());
        ASSERT_EQ(blits.size(), 1u);
        const Tamb::Box& v = k.viewport;
        // The destination is the scaled box, while the source is the unscaled viewport given as
        // position and size, such as 100, 50, 512, 384 in the first case.
        const std::string sWant = "Blit(" + std::to_string(e.m_hSceneCopy) + ", 0, 0, " + k.szDest + ", " +
                                  std::to_string(e.m_hSceneTarget) + ", 0, 0, " + std::to_string(v.min.x) + ", " +
                                  std::to_string(v.min.y) + ", " + std::to_string(v.max.x - v.min.x) + ", " +
                                  std::to_string(v.max.y - v.min.y) + ", 1)";
        EXPECT_EQ(blits[0], sWant);
    }
}
