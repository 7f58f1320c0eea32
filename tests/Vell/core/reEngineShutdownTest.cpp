// The renderer's shutdown on the OpenGL device leaves no GL object behind. The device draws on a
// pixel buffer the test owns, so the context outlives the renderer and can be asked afterwards.
#include "Vell/core/reEngineFixture.h"

#include <cmath>

#include "Kesh/session/sesViewsLayout.h"
#include "Tamb/base/tbTask.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsMount.h"
#include "Tamb/fs/fsTestUtil.h"
#include "Kesh/objects/objTestWorld.h"
#include "Kesh/session/sesCameras.h"
#include "Vell/debug/reDebugDraw.h"
#include "Vell/debug/reDebugGraph.h"
#include "Vell/debug/reDebugReports.h"
#include "Vell/effects/reClusteredLights.h"
#include "Vell/opengl/reRenderDevice-gl.h"
#include "Vell/scene/reAnimRenderObj.h"
#include "platform/gl/plGLContext.h"

namespace {

Plat::GLSurface* s_pSurface = nullptr;

Vell::RenderDevice* MakeDeviceOnTestSurface()
{
    Vell::GLRenderDevice* pDevice = Vell::GLRenderDevice::New();
    pDevice->SetSurface(s_pSurface);
    return pDevice;
}

class RenderShutdown : public RenderEngineTest
{
protected:
    void SetUp() override
    {
        RenderEngineTest::SetUp();
        std::string sError;
        m_pSurface.reset(Plat::CreatePbufferGLSurface(1024, 720, sError));
        ASSERT_NE(m_pSurface, nullptr) << sError;
        s_pSurface = m_pSurface.get();
        Kesh::Vars::config_GraphicsApi.Set(std::string("opengl"));
        Vell::SetRenderDeviceFactory(&MakeDeviceOnTestSurface);
        Tamb::g_CPUTaskQueue.StartThreads(2, 1 << 20);
        ASSERT_EQ(FS::BuildFileSystemTree(m_Dir.Root().c_str()), nullptr);
    }
    void TearDown() override
    {
        Vell::ReleaseEngine();
        views.ReleaseCameras();
        FS::ReleaseMountTargets();
        FS::Shutdown();
        Tamb::g_CPUTaskQueue.StartThreads(0, 0);
        Tamb::g_CPUTaskQueue.JoinRetiredThreads();
        Vell::SetRenderDeviceFactory(nullptr);
        s_pSurface = nullptr;
        m_pSurface.reset();
        RenderEngineTest::TearDown();
    }

    std::unique_ptr<Plat::GLSurface> m_pSurface;
    Kesh::ViewsLayout views;
    fstest::TempDir m_Dir;
};

// The GL object kinds a name can stand for, each with its glIs* query.
const char* const s_aIsQueries[] = {"glIsTexture", "glIsBuffer",  "glIsFramebuffer",     "glIsRenderbuffer",
                                    "glIsVertexArray", "glIsProgram", "glIsShader", "glIsSampler",
                                    "glIsQuery", "glIsProgramPipeline", "glIsTransformFeedback"};

// The names of live objects of every kind among the first nNames names.
std::vector<std::string> LiveObjects(Plat::GLSurface& surface, uint32_t nNames)
{
    using IsFn = unsigned char (*)(unsigned int);
    std::vector<std::string> live;
    for (const char* szQuery : s_aIsQueries)
    {
        const IsFn pfnIs = reinterpret_cast<IsFn>(surface.GetProcAddress(szQuery));
        if (!pfnIs)
        {
            live.push_back(std::string(szQuery) + " missing");
            continue;
        }
        for (uint32_t u = 1; u <= nNames; ++u)
            if (pfnIs(u))
                live.push_back(std::string(szQuery) + "(" + std::to_string(u) + ")");
    }
    return live;
}

TEST_F(RenderShutdown, LeavesNoGLObject)
{
    constexpr uint32_t nNames = 4096;
    ASSERT_TRUE(LiveObjects(*m_pSurface, nNames).empty());
    std::string sPattern = "ShaderCache-%s.opk";
    ASSERT_TRUE(Vell::CreateEngine(sPattern));
    Vell::Engine& e = *Vell::g_pEngine;
    // A running renderer reports animations that found no blend channel; a stopped one does not.
    EXPECT_EQ(Vell::VellAnimRenderObj::s_pfnDoubleUpdate.load(), &Vell::ReportAnimDoubleUpdate);
    // The cluster grid's wireframe draws into the debug vectors.
    Vell::DbgClearVectors();
    Kesh::Vars::vell_LightsClusterWireframe.Set(1);
    Vell::Camera camera;
    camera.UpdateMatrices();
    Vell::Clustered::DrawClusterWireframe(camera);
    EXPECT_GT(Vell::DbgVectorsRenderable::Instance().Count(), 0u);
    Vell::DbgClearVectors();
    views.SetViewCount(1);
    views.GetView(0)->m_Frame.SetPosition(0.0f, -500.0f, 300.0f);
    e.SetViews(&views);
    for (int i = 0; i < 4; ++i)
        e.Frame();
    e.BeginUIFrame();
    e.RenderUIFrame();
    e.Present();
    // The start made objects of its own: the check below would see them if they stayed.
    ASSERT_FALSE(LiveObjects(*m_pSurface, nNames).empty());
    Vell::ReleaseEngine();
    EXPECT_EQ(Vell::VellAnimRenderObj::s_pfnDoubleUpdate.load(), nullptr);
    EXPECT_EQ(Vell::Clustered::g_pfnDebugLine, nullptr);
    EXPECT_EQ(Vell::Clustered::g_pfnDebugPoint, nullptr);
    EXPECT_EQ(LiveObjects(*m_pSurface, nNames), std::vector<std::string>());
}

// The objects logged for scripts go with the renderer's scene: a scene release and the
// renderer's shutdown leave no log behind (a new object at a freed object's address would
// otherwise inherit its trail), while a logged object of a running scene keeps its log. The
// debug graphs keep their windows over a scene change, empty, and go at the shutdown.
TEST_F(RenderShutdown, SceneReleaseAndShutdownFreeTheUnitLogs)
{
    std::string sPattern = "ShaderCache-%s.opk";
    ASSERT_TRUE(Vell::CreateEngine(sPattern));
    ASSERT_TRUE(Vell::DebugGraph::Create("fps"));
    Vell::DebugGraph::PushValue("fps", 30.0f);
    kesh_test::TestWorld world;
    world.AddClass("House");
    Kesh::GameObject* a = world.Place("House", Tamb::Point(100, 200));
    Kesh::GameObject* b = world.Place("House", Tamb::Point(5000, 200));
    ASSERT_TRUE(Vell::LogUnit(a, Tamb::Point(100, 200), 1));
    ASSERT_TRUE(Vell::LogUnit(b, Tamb::Point(5000, 200), 2));
    Vell::ReleaseUnitLog(b);
    EXPECT_NE(Vell::FindUnitLog(a), nullptr);
    EXPECT_EQ(Vell::FindUnitLog(b), nullptr);
    Vell::g_pEngine->SetScene(nullptr, nullptr);
    EXPECT_EQ(Vell::FindUnitLog(a), nullptr);
    Vell::DebugGraph g;
    ASSERT_TRUE(Vell::DebugGraph::Find("fps", g));
    EXPECT_TRUE(std::isnan(g.m_aValues[0]));
    EXPECT_EQ(g.m_nCount, 600);
    // Freed logs are taken again; the shutdown frees them too.
    ASSERT_TRUE(Vell::LogUnit(b, Tamb::Point(5000, 200), 2));
    EXPECT_NE(Vell::FindUnitLog(b), nullptr);
    Vell::ReleaseEngine();
    EXPECT_EQ(Vell::FindUnitLog(b), nullptr);
    EXPECT_EQ(Vell::DebugGraph::GetCount(), 0);
}

} // namespace
