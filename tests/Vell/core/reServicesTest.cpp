// The renderer's small services: screenshot, pixel and cursor requests, the immediate-draw ring,
// the procedural textures, the cone mesh and the entity reload list.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <new>
#include <string>
#include <vector>

#include "Kesh/vars/varCatalogue.h"
#include "Vell/core/reEngine.h"
#include "Vell/core/reServices.h"
#include "Vell/device/reImmediateDraw.h"
#include "Vell/device/reRecordingDevice.h"

using namespace Vell;

namespace {

struct ServicesEngine
{
    ServicesEngine() : e(*new (mem) Engine)
    {
        pSaved = g_pEngine;
        g_pEngine = &e;
    }
    ~ServicesEngine()
    {
        g_pEngine = pSaved;
        e.~Engine();
    }
    alignas(Engine) unsigned char mem[sizeof(Engine)];
    Engine& e;
    Engine* pSaved;
};

struct ServicesDevice
{
    ServicesDevice() { g_pRenderDevice = &device; }
    ~ServicesDevice()
    {
        DestroyImmediateBuffers();
        ReleaseProceduralTextures();
        g_pRenderDevice = nullptr;
    }
    size_t Count(const char* szCall)
    {
        size_t n = 0;
        for (const std::string& s : device.GetTrace())
            n += s.rfind(szCall, 0) == 0;
        return n;
    }
    RecordingRenderDevice device;
};

std::vector<ShotRequest> s_aWritten, s_aSamples;

void ClearShot()
{
    // Takes a pending request out through both points.
    SetShotWriters(nullptr, nullptr);
    for (bool b : {false, true})
        if (g_pEngine)
            g_pEngine->WriteDueScreenshot(b, 0, 0);
}

} // namespace

TEST(RendererServices, ScreenshotRequestsReplaceAndAreWrittenAtTheirPoint)
{
    ServicesEngine scope;
    ClearShot();
    s_aWritten.clear();
    s_aSamples.clear();
    SetShotWriters([](const ShotRequest& r) { s_aWritten.push_back(r); },
                   [](const ShotRequest& r) { s_aSamples.push_back(r); });
    Kesh::Vars::vell_InterfaceInScreenshot.Set(0);
    EXPECT_TRUE(IsScreenshotIdle());
    scope.e.RequestScreenshot("first.png", 640, 480, nullptr, 90, false);
    const Tamb::Box area(Tamb::Point(1, 2, 3), Tamb::Point(4, 5, 6));
    EXPECT_TRUE(scope.e.RequestScreenshot("second.tga", 320, 200, &area, 75, true));
    EXPECT_FALSE(IsScreenshotIdle());

    scope.e.WriteDueScreenshot(true, 0, 0); // the request is for the point before the interface
    EXPECT_TRUE(s_aWritten.empty());
    scope.e.WriteDueScreenshot(false, 0, 0);
    ASSERT_EQ(s_aWritten.size(), 1u) << "the second request replaced the first";
    const ShotRequest& r = s_aWritten[0];
    EXPECT_EQ(r.sPath, "second.tga");
    EXPECT_EQ(r.uWidth, 320u);
    EXPECT_EQ(r.uHeight, 200u);
    EXPECT_TRUE(r.bHasRect);
    EXPECT_EQ(r.anRect[3], 4);
    EXPECT_EQ(r.nQuality, 75);
    EXPECT_TRUE(r.bAlpha);
    EXPECT_TRUE(IsScreenshotIdle());
    scope.e.WriteDueScreenshot(false, 0, 0);
    EXPECT_EQ(s_aWritten.size(), 1u) << "written once";

    Kesh::Vars::vell_InterfaceInScreenshot.Set(1);
    scope.e.RequestScreenshot("ui.jpg", 0, 0, nullptr, 90, false);
    scope.e.WriteDueScreenshot(false, 0, 0);
    EXPECT_EQ(s_aWritten.size(), 1u);
    scope.e.WriteDueScreenshot(true, 0, 0);
    EXPECT_EQ(s_aWritten.size(), 2u);
    Kesh::Vars::vell_InterfaceInScreenshot.Set(0);

    scope.e.m_bSpecialShotUI = 0;
    scope.e.RequestShotSample(7, 9);
    scope.e.WriteDueScreenshot(false, 0, 0);
    ASSERT_EQ(s_aSamples.size(), 1u);
    EXPECT_EQ(s_aSamples[0].nX, 7);
    EXPECT_EQ(s_aWritten.size(), 2u);
    ClearShot();
}

TEST(RendererServices, PixelReadIsAnsweredWithZeroByTheFrame)
{
    uint32_t u = 123;
    AnswerPixelRead(5); // nothing pending: no change
    RequestPixelRead(10, 20);
    EXPECT_FALSE(GetPixelRead(u));
    AnswerPixelRead(0);
    ASSERT_TRUE(GetPixelRead(u));
    EXPECT_EQ(u, 0u);
    AnswerPixelRead(77);
    ASSERT_TRUE(GetPixelRead(u));
    EXPECT_EQ(u, 0u) << "only a pending request is answered";
}

TEST(RendererServices, CursorPickingOverADepthFixture)
{
    // Two side-by-side views of a 200 x 100 scene target on a 400 x 200 back buffer; the right
    // one looks along +y from (10, 0, 5) with 90-degree fields of view.
    CursorView views[2];
    views[0].x0 = 0, views[0].x1 = 100, views[0].y1 = 100;
    views[1].x0 = 100, views[1].x1 = 200, views[1].y1 = 100;
    for (CursorView& v : views)
    {
        v.fNear = 1.0f, v.fFar = 100.0f;
        v.fFovX = v.fFovY = float(M_PI / 2);
    }
    views[1].vPos[0] = 10.0f, views[1].vPos[2] = 5.0f;
    // Depth of a point 20 m away: the inverse of the linearization.
    const float fWanted = 20.0f;
    static float s_fDepth;
    s_fDepth = (1.0f / fWanted - 1.0f / 100.0f) / ((100.0f - 1.0f) / 100.0f);
    EXPECT_NEAR(LinearDepth(s_fDepth, 1.0f, 100.0f), fWanted, 1e-3f);
    static std::vector<std::pair<int32_t, int32_t>> s_aRead;
    s_aRead.clear();
    auto depth = [](void*, int32_t x, int32_t y) {
        s_aRead.emplace_back(x, y);
        return s_fDepth;
    };
    struct Case
    {
        int32_t x, y;
        float ex, ey, ez;
    } cases[] = {
        {300, 100, 10.0f, 20.0f, 5.0f},          // centre of the right view: straight ahead
        {398, 100, 10.0f + 20.0f * 0.98f, 20.0f, 5.0f}, // x' = 199: u = 0.98
        {300, 2, 10.0f, 20.0f, 5.0f + 20.0f * 0.98f},   // y' = 1: t = -0.98, upward
    };
    for (const Case& c : cases)
    {
        float out[3];
        PickWorldPos(c.x, c.y, 400, 200, 200, 100, views, 2, depth, nullptr, out);
        EXPECT_NEAR(out[0], c.ex, 1e-3f) << c.x << "," << c.y;
        EXPECT_NEAR(out[1], c.ey, 1e-3f);
        EXPECT_NEAR(out[2], c.ez, 1e-3f);
    }
    ASSERT_FALSE(s_aRead.empty());
    EXPECT_EQ(s_aRead[1], std::make_pair(199, 50)) << "(398 * 200 + 200) / 400, rounded";
    // Outside every view: (0, 0, 0) and no depth read.
    s_aRead.clear();
    float out[3] = {1, 1, 1};
    PickWorldPos(399, 199, 400, 100, 200, 100, views, 2, depth, nullptr, out);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.0f);
    EXPECT_EQ(out[2], 0.0f);
    EXPECT_TRUE(s_aRead.empty());
}

TEST(RendererServices, ImmediateRingAppendsDiscardsAndSkipsOversizedDraws)
{
    ServicesEngine scope; // made first: the device goes before the engine's shutdown sees it
    ServicesDevice dev;
    Kesh::Vars::vell_ImmediateDrawBuffer.Set(64);
    CreateImmediateBuffers();
    ASSERT_EQ(GetImmediateBufferSize(), 64u);
    struct Step
    {
        int32_t nFrame;
        uint32_t uBytes;
        uint32_t uOffset;
        uint32_t uMode;
    } steps[] = {
        {1, 24, 0, 4},  // first of the frame: discard
        {1, 24, 24, 8}, // appended
        {1, 24, 0, 4},  // 48 + 24 does not fit: restart with a discard within the frame
        {1, 8, 24, 8},
        {2, 8, 0, 4}, // a new frame discards
    };
    for (const Step& s : steps)
    {
        const ImmediateAlloc a = AllocImmediate(s.nFrame, s.uBytes);
        EXPECT_GE(a.hBuffer, 0);
        EXPECT_EQ(a.uOffset, s.uOffset) << s.nFrame << "/" << s.uBytes;
        EXPECT_EQ(a.uMapMode, s.uMode);
    }
    // The variable grows after the buffers exist: the made size still limits the draws.
    Kesh::Vars::vell_ImmediateDrawBuffer.Set(4096);
    EXPECT_LT(AllocImmediate(3, 100).hBuffer, 0);
    dev.device.TakeTrace();
    {
        const std::vector<uint8_t> aBytes(200, 1);
        DrawImmediate(4, 10, 20, aBytes.data()); // 200 bytes
        DrawImmediate(4, 10, 20, aBytes.data());
        EXPECT_EQ(dev.Count("WriteBuffer"), 0u);
        EXPECT_EQ(dev.Count("Draw"), 0u);
        DrawImmediate(4, 2, 16, aBytes.data());
        EXPECT_EQ(dev.Count("WriteBuffer"), 1u);
        EXPECT_EQ(dev.Count("Draw"), 1u);
    }
    Kesh::Vars::vell_ImmediateDrawBuffer.Set(1048576);
}

TEST(RendererServices, ProceduralTexturesAndTheCone)
{
    ServicesDevice dev;
    const int32_t h = GetDitherTexture();
    ASSERT_GE(h, 0);
    EXPECT_EQ(GetDitherTexture(), h) << "made once";
    EXPECT_EQ(dev.Count("UpdateImage"), 1u);
    uint32_t a[16];
    GetDitherTexels(a);
    EXPECT_EQ(a[0], 0x01000088u);
    EXPECT_EQ(a[15], 0x55000055u);

    GetSinCosNoiseTexels(a);
    for (uint32_t t : a)
    {
        const int c = int(t & 0xFF), s = int((t >> 8) & 0xFF);
        EXPECT_EQ(c, int((t >> 16) & 0xFF));
        EXPECT_EQ(s, int(t >> 24));
        const double dc = c / 127.5 - 1.0, ds = s / 127.5 - 1.0;
        EXPECT_NEAR(dc * dc + ds * ds, 1.0, 0.03) << std::hex << t;
    }
    EXPECT_GE(GetSinCosNoiseTexture(), 0);

    std::vector<float> v;
    std::vector<uint16_t> idx;
    GetConeMesh(v, idx);
    ASSERT_EQ(v.size(), size_t(nConeVertices) * 3);
    ASSERT_EQ(idx.size(), size_t(nConeIndices));
    for (uint16_t i : idx)
        EXPECT_LT(i, nConeVertices);
    for (int i = 8; i < 20; ++i) // the outer 12-gon: radius 1 at z = 1, 30 degrees apart
    {
        EXPECT_NEAR(std::hypot(v[i * 3], v[i * 3 + 1]), 1.0, 1e-5);
        EXPECT_NEAR(std::atan2(v[i * 3 + 1], v[i * 3]), std::remainder((i - 8) * M_PI / 6, 2 * M_PI), 1e-5);
        EXPECT_EQ(v[i * 3 + 2], 1.0f);
    }
    EXPECT_EQ(v[2], 0.0f) << "apex";
    // Every triangle of the side fan uses the apex.
    int nApex = 0;
    for (size_t t = 0; t < idx.size(); t += 3)
        nApex += idx[t + 1] == 0;
    EXPECT_EQ(nApex, 12);
}

TEST(RendererServices, EntityReloadListKeepsOneOfEachName)
{
    ServicesEngine scope;
    for (const char* s : {"A/x.ent", "A/y.ent", "A/x.ent", "a/x.ent"})
        scope.e.QueueEntityReload(s);
    EXPECT_EQ(scope.e.m_aStrings, (std::vector<std::string>{"A/x.ent", "A/y.ent", "a/x.ent"}));
}

// A game thread asks for a screenshot every pass while the render thread writes the due request
// each pass: every written request is whole (a path the game thread asked for, with its size).
TEST(RendererServicesThreads, ScreenshotRequestEveryPass)
{
    ServicesEngine scope;
    Kesh::Vars::vell_InterfaceInScreenshot.Set(0);
    static std::atomic<int32_t> s_nBad{0}, s_nWritten{0};
    s_nBad = 0;
    s_nWritten = 0;
    SetShotWriters(
        [](const ShotRequest& r) {
            const std::string sWant = "shots/frame_" + std::to_string(r.uWidth) + ".png";
            if (r.sPath != sWant || r.uHeight != r.uWidth + 1)
                ++s_nBad;
            ++s_nWritten;
        },
        nullptr);
    constexpr int32_t nFrames = 300;
    std::mutex lock;
    std::condition_variable cv;
    int32_t nRequested = 0, nRendered = 0;
    std::thread game([&] {
        for (int32_t i = 1; i <= nFrames; ++i)
        {
            const std::string sPath = "shots/frame_" + std::to_string(i) + ".png";
            scope.e.RequestScreenshot(sPath.c_str(), i, i + 1, nullptr, 90, false);
            std::unique_lock<std::mutex> l(lock);
            nRequested = i;
            cv.notify_all();
            // At most one pass ahead of the render thread.
            cv.wait(l, [&] { return nRendered >= i - 1; });
        }
    });
    for (int32_t f = 1; f <= nFrames; ++f)
    {
        {
            std::unique_lock<std::mutex> l(lock);
            cv.wait(l, [&] { return nRequested >= f; });
        }
        scope.e.WriteDueScreenshot(false, 0, 0);
        std::lock_guard<std::mutex> l(lock);
        nRendered = f;
        cv.notify_all();
    }
    game.join();
    scope.e.WriteDueScreenshot(false, 0, 0);
    EXPECT_EQ(s_nBad.load(), 0);
    EXPECT_GT(s_nWritten.load(), 0);
    EXPECT_TRUE(IsScreenshotIdle());
    SetShotWriters(nullptr, nullptr);
}
