// Starting the renderer from a script over a fake window system: every way the start fails,
// and that nothing stays behind. The OpenGL device itself is tested on a real X
// server (tests/extra/render).
#include "Vell/core/reEngineFixture.h"

#include <strings.h>

#include "Kesh/api/apiRender.h"
#include "Kesh/session/sesRenderer.h"
#include "Vell/device/reRenderDevice.h"
#include "Vell/script/reRendererBridge.h"

namespace {

class RenderStart : public RenderEngineTest
{
protected:
    void SetUp() override
    {
        RenderEngineTest::SetUp();
        Vell::InstallRenderer();
    }
    void TearDown() override
    {
        Vell::ReleaseEngine();
        Kesh::SetRenderer(nullptr);
        RenderEngineTest::TearDown();
    }
};

// Every way the start fails leaves nothing behind: no renderer, no device, no window (unless it
// was not the renderer's), no device hooks, and the script sees the failure.
void ExpectNothingLeft(kesh_test::FakeWindowSystem& ws)
{
    EXPECT_EQ(Vell::g_pEngine, nullptr);
    EXPECT_EQ(Vell::g_pRenderDevice, nullptr);
    EXPECT_EQ(Tamb::GetRenderDeviceHooks(), nullptr);
    EXPECT_FALSE(ws.bWindow);
    EXPECT_EQ(Tamb::GetMainWindow(), nullptr);
    EXPECT_FALSE(Kesh::GetRenderer()->IsStarted());
}

TEST_F(RenderStart, FailedDeviceChoiceOrStartUndoesEverything)
{
    struct Case
    {
        const char* szApi;
        const char* szLine; // logged by the failure
    };
    // "" and "opengl" choose the OpenGL device, which needs a real window: its Init fails here.
    const Case cases[] = {
        {"bogus", "CreateRenderDevice failed"},       {"d3d11", "CreateRenderDevice failed"},
        {"D3D11", "CreateRenderDevice failed"},       {"opengl ", "CreateRenderDevice failed"},
        {"", "RenderDevice::Init failed"},            {"OpenGL", "RenderDevice::Init failed"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.szApi);
        Kesh::Vars::config_GraphicsApi.Set(std::string(c.szApi));
        TakeLog();
        EXPECT_EQ(Run("return InitRenderEngine('ShaderCache-%s.opk')"), "true");
        const std::vector<std::string> lines = TakeLog();
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.szLine), lines.end());
        const bool bD3D = strcasecmp(c.szApi, "d3d11") == 0;
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& s) { return s.find("Direct3D 11 is not available") == 0; }),
                  bD3D ? 1 : 0);
        ExpectNothingLeft(ws);
        EXPECT_TRUE(Kesh::GetRenderer()->WasStartAsked());
        EXPECT_STRNE(Kesh::GetRenderer()->GetStartFailure(), "");
        // The shutdown that follows a failed start finds nothing to release twice.
        Kesh::GetRenderer()->Release();
        ExpectNothingLeft(ws);
    }
}

TEST_F(RenderStart, AdapterPastTheMonitorsFailsBeforeAnyWindow)
{
    Kesh::Vars::config_GraphicsApi.Set(std::string("bogus"));
    for (int32_t nAdapter : {1, 7, -1})
    {
        SCOPED_TRACE(nAdapter);
        Kesh::Vars::config_Adapter.Set(nAdapter);
        TakeLog();
        EXPECT_EQ(Run("return InitRenderEngine('x')"), "true");
        EXPECT_FALSE(Logged("CreateRenderDevice failed")); // the start ended before the device
        ExpectNothingLeft(ws);
    }
}

TEST_F(RenderStart, WindowThatExistsAlreadyFailsTheStartAndStays)
{
    Kesh::Vars::config_GraphicsApi.Set(std::string("bogus"));
    ASSERT_TRUE(Tamb::CreateMainWindow(0));
    TakeLog();
    EXPECT_EQ(Run("return InitRenderEngine('x')"), "true");
    EXPECT_FALSE(Logged("CreateRenderDevice failed")); // the start ended at the window
    EXPECT_EQ(Vell::g_pEngine, nullptr);
    EXPECT_TRUE(ws.bWindow); // not the renderer's to close
    EXPECT_NE(Tamb::GetMainWindow(), nullptr);
    Tamb::DestroyMainWindow();
}

TEST_F(RenderStart, StartAfterAFailedOneIsAFreshTry)
{
    Kesh::Vars::config_GraphicsApi.Set(std::string("bogus"));
    EXPECT_EQ(Run("return InitRenderEngine('x')"), "true");
    ExpectNothingLeft(ws);
    TakeLog();
    EXPECT_EQ(Run("return InitRenderEngine('x')"), "true");
    EXPECT_TRUE(Logged("CreateRenderDevice failed")); // the second start got as far as the first
    ExpectNothingLeft(ws);
}

TEST_F(RenderStart, WithoutAnInstalledRendererTheStartFails)
{
    Kesh::SetRenderer(nullptr);
    Kesh::Vars::config_GraphicsApi.Set(std::string("opengl"));
    EXPECT_EQ(Run("return InitRenderEngine('x')"), "true");
    EXPECT_FALSE(ws.bWindow);
}

TEST(ShaderCachePath, PatternTakesTheApiTextAsGiven)
{
    struct Case
    {
        const char* szPattern;
        const char* szApi;
        const char* szPath;
    };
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
    EXPECT_EQ(Vell::BuildShaderCachePath(nullptr, "opengl"), "");
}

TEST(RenderDeviceChoice, ApiNamesIgnoreCase)
{
    struct Case
    {
        const char* szApi;
        Vell::ERenderDeviceType eType;
    };
    const Case cases[] = {
        {"opengl", Vell::rdtOpenGL}, {"OpenGL", Vell::rdtOpenGL}, {"OPENGL", Vell::rdtOpenGL},
        {"d3d11", Vell::rdtD3D11},   {"D3D11", Vell::rdtD3D11},   {"", Vell::rdtOpenGL},
        {nullptr, Vell::rdtOpenGL},   {"bogus", Vell::rdtNone},    {"opengl2", Vell::rdtNone},
        {" opengl", Vell::rdtNone},  {"d3d12", Vell::rdtNone},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Vell::DeviceTypeFromApiName(c.szApi), c.eType) << (c.szApi ? c.szApi : "(null)");
}

} // namespace
