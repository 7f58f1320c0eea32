// Starting the renderer from a script over a fake window system: every way the start fails
// before a device exists, and what stays behind. The OpenGL device itself is tested on a real X
// server (tests/extra/render).
#include "Kesh/input/inputFixture.h"
#include "Kesh/luaStateFixture.h"

#include <algorithm>

#include "Kesh/api/apiRender.h"
#include "Vell/core/reEngine.h"
#include "Vell/device/reRenderDevice.h"

namespace {

// Starts the renderer through InitRenderEngine on a fake window system with one monitor and checks
// how far each failing start gets. The script call answers true in every failing case here, so the
// tests tell the cases apart by the log, the window flag and the published engine and device
// pointers. The configuration variables and the engine are global, so TearDown puts them back for
// the next test. Two plain tests at the end check the shader cache path and the choice of device
// type without any renderer.
class RenderStart : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        Plat::SetWindowSystem(&ws);
        kesh_test::ResetInputState();
        ws.AddMonitor(0, 0, 1920, 1080);
        Kesh::Vars::config_Width.Set(1024);
        Kesh::Vars::config_Height.Set(720);
        Kesh::RegisterRenderEngineFunctions(L);
    }
    void TearDown() override
    {
        // The engine is released while ws is still installed, because a renderer that made its
        // window also closes it through the window system.
        Vell::ReleaseEngine();
        kesh_test::ResetInputState();
        Plat::SetWindowSystem(nullptr);
        Kesh::Vars::config_GraphicsApi.Set(std::string());
        Kesh::Vars::config_Adapter.Set(0);
        Kesh::Vars::config_Width.Set(0);
        Kesh::Vars::config_Height.Set(0);
        LuaStateTest::TearDown();
    }
    // Looks for a whole line, not a part of one. It takes the log while searching, so a second
    // call sees only lines written after the first; callers empty the log with TakeLog before the
    // step they want to check.
    bool Logged(const std::string& sLine)
    {
        const std::vector<std::string> lines = TakeLog();
        return std::find(lines.begin(), lines.end(), sLine) != lines.end();
    }

    kesh_test::FakeWindowSystem ws;
};

TEST_F(RenderStart, NoDeviceForTheApiFailsWithWindowKeptUntilDestroy)
{
    // No Direct3D 11 device exists here, so its names fail as an unknown one does.
    for (const char* szApi : {"bogus", "", "d3d11", "D3D11", "opengl "})
    {
        SCOPED_TRACE(szApi);
        Kesh::Vars::config_GraphicsApi.Set(std::string(szApi));
        TakeLog();
        EXPECT_EQ(Run("return InitRenderEngine('ShaderCache-%s.opk')"), "true");
        EXPECT_TRUE(Logged("CreateRenderDevice failed"));
        ASSERT_NE(Vell::g_pEngine, nullptr); // a failed renderer stays published
        EXPECT_EQ(Vell::g_pRenderDevice, nullptr);
        EXPECT_EQ(Vell::g_pEngine->m_pCursorCache, nullptr);
        EXPECT_TRUE(ws.bWindow);
        // The second Destroy checks that repeating it does no harm. The engine object itself stays
        // published until ReleaseEngine.
        Vell::g_pEngine->Destroy();
        Vell::g_pEngine->Destroy();
        EXPECT_FALSE(ws.bWindow);
        EXPECT_EQ(Tamb::GetMainWindow(), nullptr);
        // The next round needs an empty slot, since a start with an engine already published keeps
        // the old one.
        Vell::ReleaseEngine();
    }
}

TEST_F(RenderStart, OpenGLNeedsARealWindow)
{
    Kesh::Vars::config_GraphicsApi.Set(std::string("OpenGL"));
    EXPECT_EQ(Run("return InitRenderEngine()"), "true");
    EXPECT_TRUE(Logged("RenderDevice::Init failed"));
    EXPECT_EQ(Vell::g_pRenderDevice, nullptr);
    // A device whose Init failed must not leave its hooks registered.
    EXPECT_EQ(Tamb::GetRenderDeviceHooks(), nullptr);
}

TEST_F(RenderStart, AdapterPastTheMonitorsFailsBeforeAnyWindow)
{
    Kesh::Vars::config_GraphicsApi.Set(std::string("bogus"));
    // SetUp adds a single monitor, so 0 is the one valid index; 1 is just past the end, and -1
    // checks the lower bound.
    for (int32_t nAdapter : {1, 7, -1})
    {
        SCOPED_TRACE(nAdapter);
        Kesh::Vars::config_Adapter.Set(nAdapter);
        TakeLog();
        EXPECT_EQ(Run("return InitRenderEngine('x')"), "true");
        EXPECT_FALSE(ws.bWindow);
        EXPECT_FALSE(Logged("CreateRenderDevice failed")); // the start ended before the device
        Vell::ReleaseEngine();
    }
}

TEST_F(RenderStart, WindowThatExistsAlreadyFailsTheStartAndStays)
{
    Kesh::Vars::config_GraphicsApi.Set(std::string("bogus"));
    // The window is made before the renderer starts, so the renderer does not own it and its
    // Destroy must leave it open.
    ASSERT_TRUE(Tamb::CreateMainWindow(0));
    TakeLog();
    EXPECT_EQ(Run("return InitRenderEngine('x')"), "true");
    EXPECT_FALSE(Logged("CreateRenderDevice failed")); // the start ended at the window
    Vell::g_pEngine->Destroy();
    EXPECT_TRUE(ws.bWindow); // not the renderer's to close
    EXPECT_NE(Tamb::GetMainWindow(), nullptr);
}

TEST_F(RenderStart, SecondStartFailsAndKeepsTheFirstRenderer)
{
    Kesh::Vars::config_GraphicsApi.Set(std::string("bogus"));
    EXPECT_EQ(Run("return InitRenderEngine('x')"), "true");
    Vell::Engine* pFirst = Vell::g_pEngine;
    ASSERT_NE(pFirst, nullptr);
    EXPECT_EQ(Run("return InitRenderEngine('x')"), "true");
    // Comparing addresses shows that the second start neither replaced the first engine nor
    // cleared the pointer.
    EXPECT_EQ(Vell::g_pEngine, pFirst);
}

TEST(ShaderCachePath, PatternTakesTheApiTextAsGiven)
{
    struct Case
    {
        const char* szPattern;
        const char* szApi;
        const char* szPath;
    };
    // The marker is replaced as text, not by printf rules: "50%d%s" with "gl" gives "50%dgl", and
    // a second "%s" stays as it is. The api text keeps its letter case.
    const Case cases[] = {
        {"ShaderCache-%s.opk", "opengl", "ShaderCache-opengl.opk"},
        {"ShaderCache-%s.opk", "OpenGL", "ShaderCache-OpenGL.opk"},
        {"ShaderCache-%s.opk", "", "ShaderCache-.opk"},
        {"%s", "d3d11", "d3d11"},
        {"a%sb%sc", "X", "aXb%sc"}, // only the first "%s"
        {"NoMarker.opk", "opengl", "NoMarker.opk"},
        {"", "opengl", ""},
        {"50%d%s", "gl", "50%dgl"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Vell::BuildShaderCachePath(c.szPattern, c.szApi), c.szPath) << c.szPattern << " / " << c.szApi;
    // A null pattern gives an empty path and is not read.
    EXPECT_EQ(Vell::BuildShaderCachePath(nullptr, "opengl"), "");
}

TEST(RenderDeviceChoice, ApiNamesIgnoreCase)
{
    struct Case
    {
        const char* szApi;
        Vell::ERenderDeviceType eType;
    };
    // The whole name has to match apart from letter case, so a leading space or an added digit
    // gives rdtNone. A null name chooses Direct3D 11.
    const Case cases[] = {
        {"opengl", Vell::rdtOpenGL}, {"OpenGL", Vell::rdtOpenGL}, {"OPENGL", Vell::rdtOpenGL},
        {"d3d11", Vell::rdtD3D11},   {"D3D11", Vell::rdtD3D11},   {"", Vell::rdtD3D11},
        {nullptr, Vell::rdtD3D11},   {"bogus", Vell::rdtNone},    {"opengl2", Vell::rdtNone},
        {" opengl", Vell::rdtNone},  {"d3d12", Vell::rdtNone},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Vell::DeviceTypeFromApiName(c.szApi), c.eType) << (c.szApi ? c.szApi : "(null)");
}

} // namespace
