// The renderer on a real X server: started from a script as the start-up scripts start it, with
// an OpenGL context on the main window whose frames are read back after they were presented.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "Kesh/api/apiRender.h"
#include "Kesh/session/sesRenderer.h"
#include "Kesh/input/inCursor.h"
#include "Kesh/input/inMonitor.h"
#include "Kesh/input/inWindow.h"
#include "Kesh/luaStateFixture.h"
#include "Kesh/script/luaCallQueue.h"
#include "Kesh/session/sesViewsLayout.h"
#include "Tamb/base/tbTask.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsMount.h"
#include "Tamb/fs/fsTestUtil.h"
#include "Vell/core/reEngine.h"
#include "Vell/device/reRenderDevice.h"
#include "Vell/script/luaVellTable.h"
#include "Vell/goldenImage.h"
#include "Vell/script/reRendererBridge.h"
#include "xWindowImage.h"

namespace {

class XvfbRender : public LuaStateTest
{
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
        LuaStateTest::SetUp();
        Tamb::ResetMonitorTable();
        Tamb::SetTitleAppName("Kesh render test");
        Kesh::Vars::config_GraphicsApi.Set(std::string("opengl"));
        Kesh::Vars::config_Width.Set(1024);
        Kesh::Vars::config_Height.Set(720);
        Vell::InstallRenderer();
        // Start-up builds the file-system tree before any script runs.
        ASSERT_EQ(FS::BuildFileSystemTree(m_Dir.Root().c_str()), nullptr);
    }
    void TearDown() override
    {
        // Compiling the scene copy's shaders reports to the scripts; the queue is the process's,
        // so this test's reports are taken here rather than by the next test's state.
        if (L)
        {
            Run("ReportShaderCompilation = ReportShaderCompilation or function() end");
            Kesh::RunLuaCallbacks(L);
        }
        Vell::ReleaseEngine();
        Kesh::SetRenderer(nullptr);
        Tamb::ResetCursorState();
        FS::ReleaseMountTargets();
        FS::Shutdown();
        Kesh::Vars::config_GraphicsApi.Set(std::string());
        Kesh::Vars::config_Adapter.Set(0);
        Kesh::Vars::config_Width.Set(0);
        Kesh::Vars::config_Height.Set(0);
        Kesh::Vars::config_RunUnpacked.Set(false);
        Tamb::SetTitleAppName("");
        LuaStateTest::TearDown();
    }
    bool Logged(const std::string& sPrefix)
    {
        const std::vector<std::string> lines = TakeLog();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& s) { return s.rfind(sPrefix, 0) == 0; });
    }
    // The pixel the X server shows at the centre of the main window, RGB: what a present
    // really put on the screen.
    static std::array<uint8_t, 3> ShownCentre()
    {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo(static_cast<SDL_Window*>(Tamb::GetMainWindow()), &info))
            return {1, 2, 3};
        Display* pDisplay = info.info.x11.display;
        const Window w = info.info.x11.window;
        XSync(pDisplay, False);
        XWindowAttributes attr;
        if (!XGetWindowAttributes(pDisplay, w, &attr) || attr.map_state != IsViewable)
            return {4, 5, 6};
        XImage* pImage = XGetImage(pDisplay, w, attr.width / 2, attr.height / 2, 1, 1, AllPlanes, ZPixmap);
        if (!pImage)
            return {7, 8, 9};
        const unsigned long uPixel = XGetPixel(pImage, 0, 0);
        XDestroyImage(pImage);
        return {static_cast<uint8_t>(uPixel >> 16), static_cast<uint8_t>(uPixel >> 8), static_cast<uint8_t>(uPixel)};
    }
    // The device's back buffer at its centre, RGB.
    static std::array<uint8_t, 3> BackBufferCentre()
    {
        Vell::RenderDevice* d = Vell::g_pRenderDevice;
        int32_t w = 0, h = 0;
        d->GetBackbufferSize(w, h);
        uint8_t bgra[4] = {1, 2, 3, 4};
        d->ReadImage(d->GetBackbuffer(), 0, 0, w / 2, h / 2, 1, 1, 4, bgra);
        return {bgra[2], bgra[1], bgra[0]};
    }
    static Tamb::Point BackbufferSize()
    {
        int32_t w = 0, h = 0;
        Vell::g_pRenderDevice->GetBackbufferSize(w, h);
        return Tamb::Point(w, h);
    }

    fstest::TempDir m_Dir;
};

// One start per process: Mesa keeps memory that only its unloaded driver referred to, and a
// second start in the same process shows it to the leak checker.
struct ApiCase
{
    const char* szApi;
    bool bStarts;
};

class XvfbRenderApi : public XvfbRender, public ::testing::WithParamInterface<ApiCase>
{
};

TEST_P(XvfbRenderApi, ApiNameChoosesTheDevice)
{
    Kesh::Vars::config_GraphicsApi.Set(std::string(GetParam().szApi));
    TakeLog();
    ASSERT_EQ(Run("return InitRenderEngine('ShaderCache-%s.opk')"), GetParam().bStarts ? "false" : "true");
    // A failed start leaves nothing published.
    ASSERT_EQ(Vell::g_pEngine != nullptr, GetParam().bStarts);
    ASSERT_EQ(Vell::g_pRenderDevice != nullptr, GetParam().bStarts);
    if (GetParam().bStarts)
    {
        EXPECT_EQ(Vell::g_pRenderDevice->GetDeviceType(), 1);
        EXPECT_EQ(Vell::g_pRenderDevice->GetVideoMemorySize(), 0);
        ASSERT_NE(Tamb::GetRenderDeviceHooks(), nullptr);
        EXPECT_EQ(Tamb::GetRenderDeviceHooks()->pfnGetDeviceType(), 1);
        EXPECT_NE(Vell::g_pEngine->m_pCursors, nullptr);
        EXPECT_EQ(Vell::g_pEngine->m_pCursors, Tamb::GetCursorCache());
        // The graphics-info block names the device and the API as configured.
        const std::vector<std::string> lines = TakeLog();
        const auto at = std::find(lines.begin(), lines.end(), "*** graphics info");
        ASSERT_NE(at, lines.end());
        ASSERT_GE(lines.end() - at, 5);
        EXPECT_EQ(at[1].rfind("GPU                            \t", 0), 0u) << at[1];
        EXPECT_NE(at[1].find("llvmpipe"), std::string::npos) << at[1];
        EXPECT_EQ(at[2], "API                            \t" + std::string(GetParam().szApi) + "");
        EXPECT_EQ(at[3], "GPU Driver Version             \t4.5 (Core Profile) Mesa 22.3.6");
        EXPECT_EQ(at[4], "GPU Driver Package Version     \tN/A");
    }
    else
        EXPECT_TRUE(Logged("CreateRenderDevice failed"));
    Vell::ReleaseEngine();
    EXPECT_EQ(Tamb::GetMainWindow(), nullptr);
    EXPECT_EQ(Tamb::GetRenderDeviceHooks(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Api, XvfbRenderApi,
                         ::testing::Values(ApiCase{"opengl", true}, ApiCase{"OpenGL", true}, ApiCase{"", true},
                                           ApiCase{"bogus", false}, ApiCase{"d3d11", false}),
                         [](const ::testing::TestParamInfo<ApiCase>& info) {
                             const std::string s = info.param.szApi;
                             return s.empty() ? std::string("empty") : s;
                         });

TEST_F(XvfbRender, ClientAreaAndBackBufferHaveTheConfiguredSize)
{
    ASSERT_EQ(Run("return InitRenderEngine()"), "false");
    const Tamb::Point client = Tamb::GetClientSize();
    EXPECT_EQ(client.x, 1024);
    EXPECT_EQ(client.y, 720);
    EXPECT_EQ(BackbufferSize(), Tamb::Point(1024, 720));
}

// The display queries on the OpenGL device in a window: no vsync whatever the setting, no refresh
// rate while windowed, the back buffer's size, a frame mark that is never 0; a second start is
// refused and leaves the first renderer as it was.
TEST_F(XvfbRender, DisplayQueriesReadTheStartedDevice)
{
    Kesh::Vars::config_Vsync.Set(true);
    Kesh::Vars::config_RefreshRate.Set(60);
    ASSERT_EQ(Run("return InitRenderEngine()"), "false");
    Vell::Engine* pEngine = Vell::g_pEngine;
    EXPECT_EQ(Run("local d = GetWindowDim() return IsVsync(), d.width, d.height, GetRefreshRate(), FullscreenMode(), "
                  "GetFrameMark() ~= 0"),
              "false,1024,720,0,0,true");
    EXPECT_EQ(Run("return GetRenderFrame()"), std::to_string(pEngine->m_nFrameCount.load()));
    EXPECT_EQ(Run("return InitRenderEngine()"), "true");
    EXPECT_EQ(Vell::g_pEngine, pEngine);
    EXPECT_EQ(Run("SetCameraOffset(512, -512)"), "");
    EXPECT_FLOAT_EQ(pEngine->m_afProjectionOffset[0].load(), 1.0f / 1024.0f);
    EXPECT_FLOAT_EQ(pEngine->m_afProjectionOffset[1].load(), -1.0f / 720.0f);
    Kesh::Vars::config_Vsync.Set(false);
    Kesh::Vars::config_RefreshRate.Set(0);
}

TEST_F(XvfbRender, AdapterPastTheMonitorsFails)
{
    const int32_t nMonitors = Tamb::GetMonitorCount();
    ASSERT_GE(nMonitors, 1);
    Kesh::Vars::config_Adapter.Set(nMonitors);
    EXPECT_EQ(Run("return InitRenderEngine()"), "true");
    EXPECT_EQ(Tamb::GetMainWindow(), nullptr);
    EXPECT_EQ(Vell::g_pRenderDevice, nullptr);
}

TEST_F(XvfbRender, PresentShowsTheClearedFrameAndCountsIt)
{
    ASSERT_EQ(Run("return InitRenderEngine()"), "false");
    Vell::Engine& e = *Vell::g_pEngine;
    struct Case
    {
        uint32_t uColor;
        std::array<uint8_t, 3> shown;
    };
    const Case cases[] = {{0xFFFF0000, {255, 0, 0}}, {0xFF00FF00, {0, 255, 0}}, {0xFF0000FF, {0, 0, 255}}};
    int32_t nFrame = e.m_nFrameCount;
    Vell::g_pRenderDevice->SetRenderTarget(0, Vell::g_pRenderDevice->GetBackbuffer(), -1, 0);
    for (const Case& c : cases)
    {
        Vell::g_pRenderDevice->ClearColor(-1, c.uColor);
        EXPECT_EQ(BackBufferCentre(), c.shown);
        EXPECT_NE(ShownCentre(), c.shown); // not shown before the present
        Kesh::Vars::vell_WindowsImePosChanged.Set(true);
        e.Present();
        EXPECT_FALSE(Kesh::Vars::vell_WindowsImePosChanged.m_bValue); // the input method follows each present
        EXPECT_EQ(e.m_nFrameCount, ++nFrame);
        EXPECT_EQ(ShownCentre(), c.shown);
    }
    // The UI-only frame clears to black before it presents.
    e.BeginUIFrame();
    e.RenderUIFrame();
    e.Present();
    EXPECT_EQ(e.m_nFrameCount, ++nFrame);
    EXPECT_EQ(ShownCentre(), (std::array<uint8_t, 3>{0, 0, 0}));
}

// The OpenGL device on the main window: its back buffer is the "display" target of the
// window's size, resources can be made, and handles and slots out of range reach nothing.
TEST_F(XvfbRender, DeviceOnTheMainWindow)
{
    ASSERT_EQ(Run("return InitRenderEngine()"), "false");
    Vell::RenderDevice& d = *Vell::g_pRenderDevice;
    const int32_t hBack = d.GetBackbuffer();
    ASSERT_GE(hBack, 0);
    EXPECT_EQ(d.GetResourceKind(hBack), Vell::rkRenderTarget);
    EXPECT_EQ(d.FindRenderTarget("DISPLAY"), hBack);
    EXPECT_EQ(d.GetRenderTarget(3), -1);
    EXPECT_EQ(d.GetShaderModel(), 450);
    EXPECT_STREQ(d.GetDriverPackageVersion(), "N/A");
    d.DestroyResource(hBack);
    d.DestroyResource(-1);
    EXPECT_EQ(d.GetResourceKind(hBack), Vell::rkRenderTarget);
    Vell::TResourceDesc desc;
    d.GetResourceDesc(hBack, desc);
    EXPECT_EQ(desc.kind, Vell::rkRenderTarget);
    EXPECT_EQ(Tamb::Point(desc.width, desc.height), Tamb::Point(1024, 720));
    EXPECT_EQ(desc.format, 3);

    const int32_t hTexture = d.CreateTexture2D(1000, 600, 1, 0, 3, 0, nullptr);
    ASSERT_GE(hTexture, 0);
    d.GetResourceDesc(hTexture, desc);
    EXPECT_EQ(desc.mips, 10);
    EXPECT_FALSE(d.GetResourceFailureFlag());

    d.SetRenderTarget(0, hBack, -1, 0);
    d.ClearColor(-1, 0xFF000000);
    for (int32_t hBad : {-2, 1 << 20})
    {
        uint8_t aPixels[16] = {};
        d.ReadImage(hBad, 0, 0, 0, 0, 2, 2, 8, aPixels);
        EXPECT_EQ(aPixels[0], 0);
        EXPECT_EQ(d.GetRenderTargetFormat(hBad), -1);
        EXPECT_EQ(d.GetResourceKind(hBad), 0);
    }
    d.SetRenderTarget(16, hBack, -1, 0);
    d.SetShaderResources(16, hBack, Vell::ssPixel);
    d.SetSamplerFilter(16, 4);
    EXPECT_EQ(d.GetRenderTarget(0), hBack);
    EXPECT_EQ(BackBufferCentre(), (std::array<uint8_t, 3>{0, 0, 0}));
    // A read outside the back buffer reads nothing.
    uint8_t aPixels[8] = {};
    d.ReadImage(hBack, 0, 0, 1023, 0, 2, 1, 8, aPixels);
    EXPECT_EQ(aPixels[3], 0);
    d.DestroyResource(hTexture);
}

TEST_F(XvfbRender, DestroyReleasesEverythingAndIsSafeTwice)
{
    ASSERT_EQ(Run("return InitRenderEngine()"), "false");
    Vell::Engine& e = *Vell::g_pEngine;
    e.Destroy();
    EXPECT_EQ(Vell::g_pRenderDevice, nullptr);
    EXPECT_EQ(Tamb::GetMainWindow(), nullptr);
    EXPECT_EQ(Tamb::GetRenderDeviceHooks(), nullptr);
    EXPECT_EQ(e.m_pCursors, nullptr);
    EXPECT_EQ(Tamb::GetCursorCache(), nullptr);
    EXPECT_EQ(e.m_pFrame, nullptr);
    e.Destroy();
    const int32_t nFrame = e.m_nFrameCount;
    e.Frame(); // the main loop may still run a pass: nothing to draw on, nothing counts
    EXPECT_EQ(e.m_nFrameCount, nFrame);
}

// The whole window as the X server shows it, B G R A, top row first.
std::vector<uint8_t> ShownWindow(int32_t& nWidth, int32_t& nHeight)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(static_cast<SDL_Window*>(Tamb::GetMainWindow()), &info))
        return {};
    return kesh_test::ReadXWindow(info.info.x11.display, info.info.x11.window, nWidth, nHeight);
}

TEST_F(XvfbRender, UIFrameIsTheGoldenClear)
{
    ASSERT_EQ(Run("return InitRenderEngine()"), "false");
    Vell::Engine& e = *Vell::g_pEngine;
    for (int i = 0; i < 3; ++i)
    {
        e.BeginUIFrame();
        e.RenderUIFrame();
        if (i == 2)
        {
            // What the frame drew, read back before the present.
            std::vector<uint8_t> drawn(size_t(1024) * 720 * 4);
            Vell::g_pRenderDevice->ReadImage(Vell::g_pRenderDevice->GetBackbuffer(), 0, 0, 0, 0, 1024, 720, 1024 * 4,
                                             drawn.data());
            for (size_t k = 3; k < drawn.size(); k += 4)
                drawn[k] = 255; // the window shows no alpha
            EXPECT_TRUE(kesh_test::MatchesGoldenImage("ui_frame_clear", 1024, 720, drawn.data()));
        }
        e.Present();
    }
    int32_t w = 0, h = 0;
    const std::vector<uint8_t> shown = ShownWindow(w, h);
    ASSERT_FALSE(shown.empty());
    EXPECT_TRUE(kesh_test::MatchesGoldenImage("ui_frame_clear", w, h, shown.data()));
}

// Scene frames on the OpenGL device with a placed test camera; the build runs on workers.
TEST_F(XvfbRender, SceneFramesOnTheDevice)
{
    ASSERT_EQ(Run("return InitRenderEngine()"), "false");
    Vell::Engine& e = *Vell::g_pEngine;
    Tamb::g_CPUTaskQueue.StartThreads(2, 1 << 20);
    Kesh::ViewsLayout views;
    views.SetViewCount(1);
    views.GetView(0)->m_Frame.SetPosition(0.0f, -500.0f, 300.0f);
    e.SetViews(&views);
    Kesh::Vars::vell_EnableMSAA.Set(std::string("MSAA_8x"));
    // The start presented its splash once.
    EXPECT_EQ(e.m_nFrameCount.load(), 1);
    for (int i = 0; i < 100; ++i)
        e.Frame();
    EXPECT_EQ(e.m_nFrameCount.load(), 101);
    // llvmpipe has no 8-sample targets.
    EXPECT_EQ(Kesh::Vars::vell_EnableMSAA.m_sValue, "");
    EXPECT_EQ(e.m_nMsaaMode, 0);
    e.FlushPending(true);
    Vell::ReleaseEngine();
    Tamb::g_CPUTaskQueue.StartThreads(0, 0);
    Tamb::g_CPUTaskQueue.JoinRetiredThreads();
}

// The main targets exist after one scene frame with formats OpenGL can make, follow the back
// buffer, and the refraction copy goes when it is switched off.
TEST_F(XvfbRender, MainTargetsFollowTheBackbuffer)
{
    ASSERT_EQ(Run("return InitRenderEngine()"), "false");
    ASSERT_EQ(Run("function OnDeviceReset() end"), "");
    Vell::Engine& e = *Vell::g_pEngine;
    Vell::RenderDevice& d = *Vell::g_pRenderDevice;
    Tamb::g_CPUTaskQueue.StartThreads(2, 1 << 20);
    Kesh::ViewsLayout views;
    views.SetViewCount(1);
    views.GetView(0)->m_Frame.SetPosition(0.0f, -500.0f, 300.0f);
    e.SetViews(&views);
    for (int i = 0; i < 2; ++i)
        e.Frame();
    const Tamb::Point back = BackbufferSize();
    struct Case
    {
        int32_t h;
        int32_t nFormat;
        int32_t nPercent;
    } cases[] = {{e.m_hMainDepth, 27, 100}, {e.m_hMainTarget, 15, 100}, {e.m_hSceneCopy, 15, 50}};
    for (const Case& c : cases)
    {
        ASSERT_GE(c.h, 0);
        Vell::TResourceDesc desc;
        d.GetResourceDesc(c.h, desc);
        EXPECT_EQ(desc.format, c.nFormat) << "target " << c.h;
        EXPECT_EQ(desc.width, back.x * c.nPercent / 100) << "target " << c.h;
        EXPECT_EQ(desc.height, back.y * c.nPercent / 100) << "target " << c.h;
    }
    EXPECT_EQ(e.m_hSceneTarget, e.m_hMainTarget) << "a scaled scene draws into the main target";
    Kesh::Vars::vell_SecondCopyScene.Set(0);
    e.Frame();
    EXPECT_EQ(e.m_hSceneCopy, -1);
    Kesh::Vars::vell_SecondCopyScene.Set(1);
    // A mode change: status 0 on OpenGL, the targets at the new size at the next frame.
    e.RequestVideoMode(800, 600, 0, 5, false, true);
    EXPECT_EQ(e.GetVideoModeStatus(), 1);
    e.ApplyVideoModeChange();
    EXPECT_EQ(e.GetVideoModeStatus(), 0);
    e.Frame();
    Vell::TResourceDesc desc;
    d.GetResourceDesc(e.m_hMainTarget, desc);
    EXPECT_EQ(Tamb::Point(desc.width, desc.height), BackbufferSize());
    e.SetViews(nullptr);
    Tamb::g_CPUTaskQueue.StartThreads(0, 0);
    Tamb::g_CPUTaskQueue.JoinRetiredThreads();
}

TEST(VideoModes, Names)
{
    const std::pair<int32_t, const char*> cases[] = {
        {0, "Windowed"}, {1, "Borderless"}, {2, "Fullscreen"}, {5, "Fullscreen"}, {-1, "Fullscreen"}};
    for (const auto& [nMode, szName] : cases)
        EXPECT_STREQ(Vell::GetVideoModeName(nMode), szName) << nMode;
}

TEST_F(XvfbRender, VideoModeRequestWaitsForTheMainLoop)
{
    ASSERT_EQ(Run("return InitRenderEngine()"), "false");
    // The start's splash compiles the UI shaders, which reports to the scripts.
    ASSERT_EQ(Run("ReportShaderCompilation = function() end"), "");
    ASSERT_EQ(Run("resets = 0 function OnDeviceReset() resets = resets + 1 end"), "");
    Vell::Engine& e = *Vell::g_pEngine;
    const Tamb::RenderDeviceHooks* pHooks = Tamb::GetRenderDeviceHooks();
    EXPECT_FALSE(pHooks->pfnIsVideoModeChangePending());
    e.ApplyVideoModeChange(); // nothing asked: nothing done, nothing queued
    e.RequestVideoMode(640, 480, 0, 0, false);
    e.RequestVideoMode(800, 600, 0, 0, false); // replaces the first
    EXPECT_NE(e.m_nVideoModeChangeRequest, 0);
    EXPECT_TRUE(pHooks->pfnIsVideoModeChangePending());
    EXPECT_EQ(Tamb::GetClientSize(), Tamb::Point(1024, 720));
    e.ApplyVideoModeChange();
    EXPECT_EQ(e.m_nVideoModeChangeRequest, 0);
    EXPECT_FALSE(pHooks->pfnIsVideoModeChangePending());
    EXPECT_EQ(Tamb::GetClientSize(), Tamb::Point(800, 600));
    EXPECT_EQ(BackbufferSize(), Tamb::Point(800, 600));
    Kesh::RunLuaCallbacks(L);
    EXPECT_EQ(Run("return resets"), "1");
}

// A windowed request past the screen fits the work area, also one past the integer range.
TEST_F(XvfbRender, HugeWindowedRequestsFitTheWorkArea)
{
    ASSERT_EQ(Run("return InitRenderEngine()"), "false");
    ASSERT_EQ(Run("ReportShaderCompilation = function() end OnDeviceReset = function() end"), "");
    Vell::RegisterVellLuaTable(L);
    Vell::Engine& e = *Vell::g_pEngine;
    auto Ask = [&](const std::string& sSize) {
        EXPECT_EQ(Run(("vell.ChangeVideoMode(" + sSize + ", " + sSize + ", 0, 0, false, false)").c_str()), "");
        e.ApplyVideoModeChange();
        return Tamb::GetClientSize();
    };
    const Tamb::Point fit = Ask("100000");
    EXPECT_GT(fit.x, 800);
    EXPECT_GT(fit.y, 600);
    for (const char* sz : {"2^31", "2^31 + 0.5", "2^32 + 640", "9223372036854775807", "1e300"})
    {
        EXPECT_EQ(Ask("800"), Tamb::Point(800, 800)) << sz;
        EXPECT_EQ(Ask(sz), fit) << sz;
    }
    EXPECT_TRUE(TakeLuaErrors().empty());
}

TEST_F(XvfbRender, ShaderCacheMountsAFolderWhenUnpacked)
{
    ::mkdir((m_Dir / "SC-opengl").c_str(), 0755);
    fstest::WriteFileBytes(m_Dir / "SC-opengl/boot.txt", std::vector<uint8_t>{'x'});
    Kesh::Vars::config_RunUnpacked.Set(true);
    ASSERT_EQ(Run("return InitRenderEngine(pstr('SC-%s'))"), "false");
    uint32_t uAttr = 0;
    EXPECT_EQ(FS::GetAttributes(uAttr, "ShaderCache/boot.txt"), nullptr);
    Vell::ReleaseEngine();
    EXPECT_NE(FS::GetAttributes(uAttr, "ShaderCache/boot.txt"), nullptr);
}

TEST_F(XvfbRender, MissingShaderCachePackIsOnlyLogged)
{
    TakeLog();
    ASSERT_EQ(Run("return InitRenderEngine('Missing-%s.opk')"), "false");
    // A missing cache is the usual case: said, not as a failure.
    const std::vector<std::string> lines = TakeLog();
    auto Count = [&](const char* sz) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& s) { return s.find(sz) != std::string::npos; });
    };
    EXPECT_EQ(Count("No shader cache Missing-opengl.opk: shaders are built as needed"), 1);
    EXPECT_EQ(Count("not mounted"), 0);
}

class XvfbRenderPattern : public XvfbRender, public ::testing::WithParamInterface<std::pair<const char*, bool>>
{
};

TEST_P(XvfbRenderPattern, PatternIsReadOnlyFromOneTextArgument)
{
    ::mkdir((m_Dir / "opengl").c_str(), 0755);
    fstest::WriteFileBytes(m_Dir / "opengl/boot.txt", std::vector<uint8_t>{'x'});
    Kesh::Vars::config_RunUnpacked.Set(true);
    ASSERT_EQ(Run(GetParam().first), "false");
    uint32_t uAttr = 0;
    EXPECT_EQ(FS::GetAttributes(uAttr, "ShaderCache/boot.txt") == nullptr, GetParam().second);
}

// Two arguments or a number: the pattern is empty, which mounts nothing.
INSTANTIATE_TEST_SUITE_P(Calls, XvfbRenderPattern,
                         ::testing::Values(std::make_pair("return InitRenderEngine('%s', 1)", false),
                                           std::make_pair("return InitRenderEngine(12)", false),
                                           std::make_pair("return InitRenderEngine('%s')", true)));

} // namespace
