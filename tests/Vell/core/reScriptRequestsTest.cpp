// The engine table's renderer requests through the installed renderer: pixel and world-position
// requests answered at the end of a frame, polled by scripts; the terrain render mode taken by the
// next frame build; the sun and the marking volume of the renderer object.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Kesh/session/sesRenderer.h"
#include "Vell/core/reEngine.h"
#include "Vell/core/reServices.h"
#include "Vell/effects/reTerrainMode.h"
#include "Vell/script/reRendererBridge.h"
#include "luaStateFixture.h"
#include "../scene/scopedEngine.h"

namespace {

class ScriptRequests : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        m_pBefore = Kesh::GetRenderer();
        Vell::InstallRenderer();
    }
    void TearDown() override
    {
        Kesh::SetRenderer(m_pBefore);
        Vell::RequestTerrainRenderMode(-1);
        Vell::TakeTerrainRenderModeRequest();
        Vell::RequestTerrainRenderMode(0);
        Vell::TakeTerrainRenderModeRequest();
        LuaStateTest::TearDown();
    }
    Kesh::IRenderer* m_pBefore = nullptr;
};

} // namespace

TEST_F(ScriptRequests, PixelAnswersComeWithTheNextFrame)
{
    render_fakes::ScopedEngine engine;
    EXPECT_EQ(Run("RequestPixel(10, 20) return select('#', ReturnPixel())"), "0");
    Vell::AnswerPixelRead(0);
    EXPECT_EQ(Run("return ReturnPixel(), ReturnPixel()"), "0,0");
    // Bad coordinates still make a request.
    EXPECT_EQ(Run("RequestPixel('x') return select('#', ReturnPixel())"), "0");
    Vell::AnswerPixelRead(0);
    EXPECT_EQ(Run("return ReturnPixel()"), "0");
    // Without a device no view holds the pixel: (0, 0, 0).
    EXPECT_EQ(Run("RequestPixelWorldPos(5, 5) return select('#', ReturnPixelWorldPos())"), "0");
    engine->ResolveCursorWorldPos();
    EXPECT_EQ(Run("return ReturnPixelWorldPos():xyz()"), "0,0,0");
    EXPECT_TRUE(TakeLuaErrors().empty());
}

TEST_F(ScriptRequests, TerrainModeAppliesAfterTheNextFrameBuild)
{
    EXPECT_EQ(Run("SetTerrainRenderMode(1) return GetTerrainRenderMode()"), "0");
    Vell::TakeTerrainRenderModeRequest();
    EXPECT_EQ(Run("return GetTerrainRenderMode()"), "1");
    // -1 cancels a request not taken yet.
    EXPECT_EQ(Run("SetTerrainRenderMode(0) SetTerrainRenderMode(-1) return GetTerrainRenderMode()"), "1");
    Vell::TakeTerrainRenderModeRequest();
    EXPECT_EQ(Run("return GetTerrainRenderMode()"), "1");
    EXPECT_EQ(Run("return SetTerrainRenderMode('0')"), "nil");
    EXPECT_EQ(TakeLuaErrors().size(), 1u);
    Vell::TakeTerrainRenderModeRequest();
    EXPECT_EQ(Run("return GetTerrainRenderMode()"), "1");
}

TEST_F(ScriptRequests, SunPositionAndTimeOfDay)
{
    render_fakes::ScopedEngine engine;
    engine->ComputeSunParams();
    // Noon (720 minutes) on a day of 24 x 60000 ms.
    EXPECT_EQ(Run("SetTimeOfDay(720000, 60000) return 1"), "1");
    EXPECT_EQ(engine->m_nMsPerHour, 60000);
    EXPECT_EQ(Run("local a, e = GetSunPos() local a2, e2 = GetSunPos(-5) local a3, e3 = GetSunPos(720000) "
                  "return a == a2 and e == e2, a == a3 and e == e3, e > 0"),
              "true,true,true");
    EXPECT_EQ(Run("local a, e = GetSunPos(1, 2) local a2, e2 = GetSunPos() return a == a2 and e == e2"), "true");
    EXPECT_EQ(Run("return GetSunPos('noon'), InMarkingVolume()"), "nil,false");
    EXPECT_EQ(TakeLuaErrors().size(), 1u);
}

// The game thread asks for a pixel and its world position every frame while the render thread
// answers at each frame's end: every answer is whole, none is lost.
TEST(RendererServicesThreads, PixelRequestsEveryFrame)
{
    Kesh::IRenderer* pBefore = Kesh::GetRenderer();
    Vell::InstallRenderer();
    render_fakes::ScopedEngine engine;
    Kesh::IRenderer* r = Kesh::GetRenderer();
    constexpr int32_t nFrames = 400;
    std::mutex lock;
    std::condition_variable cv;
    int32_t nRequested = 0, nRendered = 0;
    std::atomic<int32_t> nAnswers{0}, nBad{0};
    std::thread game([&] {
        for (int32_t i = 1; i <= nFrames; ++i)
        {
            uint32_t u = 1;
            float a[3] = {1, 1, 1};
            // Polled while the render thread may be answering the last one.
            if (r->GetPixel(u))
                nAnswers += u == 0 ? 1 : 0, nBad += u == 0 ? 0 : 1;
            if (r->GetPixelWorldPos(a))
                nBad += a[0] == 0 && a[1] == 0 && a[2] == 0 ? 0 : 1;
            r->RequestPixel(i, i);
            r->RequestPixelWorldPos(i, -i);
            std::unique_lock<std::mutex> l(lock);
            nRequested = i;
            cv.notify_all();
            cv.wait(l, [&] { return nRendered >= i - 1; });
        }
    });
    for (int32_t f = 1; f <= nFrames; ++f)
    {
        {
            std::unique_lock<std::mutex> l(lock);
            cv.wait(l, [&] { return nRequested >= f; });
        }
        Vell::AnswerPixelRead(0);
        engine->ResolveCursorWorldPos();
        std::lock_guard<std::mutex> l(lock);
        nRendered = f;
        cv.notify_all();
    }
    game.join();
    uint32_t u = 1;
    EXPECT_TRUE(r->GetPixel(u));
    EXPECT_EQ(u, 0u);
    EXPECT_EQ(nBad.load(), 0);
    EXPECT_GT(nAnswers.load(), 0);
    Kesh::SetRenderer(pBefore);
}
