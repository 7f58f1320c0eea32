// The strategy camera: steering against a replayed input log, the wheel rule, the map clamp,
// the key and mouse handlers' pass-through cases, the save record and the limits' setters.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Kesh/vars/varCatalogue.h"
#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsPersist.h"
#include "Vell/cameras/camRtsCam.h"
#include "Vell/cameras/rtsFakeServices.h"
#include "testPaths.h"

using namespace Vell;
using kesh_test::FakeServices;
namespace Vars = Kesh::Vars;

namespace {

class RtsCamTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetRtsCamServices(&svc);
        ViewRtsCam::s_nWheel.store(0);
        cam.SetFrame(&frame);
    }
    void TearDown() override
    {
        cam.SetFrame(nullptr);
        SetRtsCamServices(nullptr);
        ViewRtsCam::s_nWheel.store(0);
    }
    // The camera over the map's middle, looking north, at rest.
    void Place()
    {
        cam.SetPosLookAt(Tamb::Point(10000, 8000, 3500), Tamb::Point(10000, 12000, 1000), 0.0f, false, -1);
    }
    int32_t Key(int32_t nType, int32_t nKey)
    {
        Tamb::Terminal::KeyboardEvent e{nType, nKey, 0, 0, 0, nullptr};
        return cam.OnKey(&e);
    }
    int32_t Wheel(int32_t nDelta)
    {
        Tamb::Terminal::MouseEvent e{Tamb::Terminal::kMouseWheel, 0, 0, nDelta, 0};
        return cam.OnMouse(&e);
    }

    FakeServices svc;
    Transform frame;
    ViewRtsCam cam;
};

std::string Fmt(const char* szFormat, double a, double b, double c)
{
    char sz[96];
    std::snprintf(sz, sizeof sz, szFormat, a, b, c);
    return sz;
}

} // namespace

// A replayed input log at a fixed step against the recorded trace of eye, look-at and zoom.
// KESH_UPDATE_GOLDEN=1 rewrites the trace.
TEST_F(RtsCamTest, ReplayedInputFollowsTheRecordedTrace)
{
    Place();
    struct Step
    {
        int nFrom, nTo;
        void (*pfn)(FakeServices&, RtsCamTest&);
    };
    std::ostringstream out;
    const float dt = 1.0f / 30.0f;
    for (int f = 0; f < 150; ++f)
    {
        // Right held for a second, a wheel notch, the mouse on the left edge, a middle-button
        // drag, then E (rotate right) and Ctrl with Up.
        if (f == 0)
            Key(Tamb::Terminal::kKeyDown, 39), svc.keys.insert(39);
        if (f == 30)
            svc.keys.erase(39), Key(Tamb::Terminal::kKeyUp, 39), Wheel(120);
        if (f == 45)
            svc.mouse = Tamb::Point(2, 300);
        if (f == 60)
            svc.mouse = Tamb::Point(512, 384), svc.bMButton = true;
        if (f >= 60 && f < 80)
            svc.motion = Tamb::Point(10, 3);
        if (f == 80)
            svc.bMButton = false;
        if (f == 90)
            Key(Tamb::Terminal::kKeyDown, 69), svc.keys.insert(69);
        if (f == 110)
            svc.keys.erase(69), svc.keys.insert(17), svc.keys.insert(38), Key(Tamb::Terminal::kKeyDown, 38);
        cam.Update(dt);
        if (f % 5 == 4)
        {
            const Vec3 e = cam.GetEye();
            out << f << " eye " << Fmt("%.3f %.3f %.3f", e.x, e.y, e.z) << " look "
                << Fmt("%.3f %.3f %.3f", cam.m_vLookAt.x, cam.m_vLookAt.y, cam.m_vLookAt.z) << " zoom "
                << Fmt("%.4f %.4f %.1f", cam.m_fZoom, cam.m_fTargetZoom, 0.0) << "\n";
        }
        ASSERT_TRUE(std::isfinite(frame.m_vPos.x) && std::isfinite(frame.m_aRot[2][2])) << f;
    }
    EXPECT_FALSE(svc.bRelative) << "rotation mode ends with the middle button";
    const std::string sPath = std::string(kesh_test::SourceDir()) + "/tests/golden/rts_camera_trace.txt";
    if (const char* u = std::getenv("KESH_UPDATE_GOLDEN"); u && *u == '1')
    {
        std::ofstream(sPath) << out.str();
        GTEST_SKIP() << "trace rewritten";
    }
    std::ifstream in(sPath);
    ASSERT_TRUE(in.good()) << sPath;
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(out.str(), golden.str());
}

// The wheel and the direction of the steering, independent of the trace.
TEST_F(RtsCamTest, WheelNotchIsConsumedHalfAtATime)
{
    Place();
    ASSERT_EQ(Vars::vell_InvertMouseWheel.m_nValue, -1);
    EXPECT_EQ(Wheel(120), 0);
    EXPECT_EQ(ViewRtsCam::s_nWheel.load(), -5);
    const float fOldTime = Vars::vell_CameraRTSZoomingScrollTime.m_fValue;
    Vars::vell_CameraRTSZoomingScrollTime.m_fValue = 0.0f; // applied in the same update
    std::vector<int32_t> left;
    float fZoom = cam.m_fZoom;
    for (int i = 0; i < 4; ++i)
    {
        cam.Update(0.02f);
        left.push_back(ViewRtsCam::s_nWheel.load());
        if (i == 0)
        {
            EXPECT_NEAR(cam.m_fZoom, fZoom * (1.0f - 2 * 0.001f), 1e-6f) << "inward: times (1 + k step)";
            EXPECT_EQ(cam.m_fZoom, cam.m_fTargetZoom);
        }
    }
    Vars::vell_CameraRTSZoomingScrollTime.m_fValue = fOldTime;
    EXPECT_EQ(left, (std::vector<int32_t>{-3, -2, -1, -1}));
    // Outward, with the easing: the target moves at once, the zoom over the time.
    ViewRtsCam::s_nWheel.store(40);
    fZoom = cam.m_fTargetZoom;
    cam.Update(0.02f);
    EXPECT_NEAR(cam.m_fTargetZoom, std::min(fZoom * 1.02f / 0.98f, 1.5f), 1e-5f);
    EXPECT_LT(cam.m_fZoom, cam.m_fTargetZoom);
    EXPECT_TRUE(cam.IsMoving());
}

TEST_F(RtsCamTest, NarrowMapPinsTheLookAtAndTheBoxLimitsIt)
{
    // Border at zoom 1 between 0.7 and 1.5: 75 + 0.375 * 40 = 90 world units.
    EXPECT_FLOAT_EQ(cam.GetBorder(), 90.0f);
    svc.nWidth = 17000, svc.nHeight = 15000; // both below 2 * 90: pinned to the middle
    Vec3 p{10.0f, 130.0f, 0.0f};
    cam.ClampToMap(p);
    EXPECT_FLOAT_EQ(p.x, 85.0f);
    EXPECT_FLOAT_EQ(p.y, 75.0f) << "150 high, 2 * 90 more: pinned too";
    svc.nWidth = 40000, svc.nHeight = 40000;
    p = Vec3{10.0f, 390.0f, 3.0f};
    cam.ClampToMap(p);
    EXPECT_FLOAT_EQ(p.x, 90.0f);
    EXPECT_FLOAT_EQ(p.y, 310.0f);
    EXPECT_FLOAT_EQ(p.z, 3.0f);
    // A map box limits further; one of 1e-5 width counts as unset.
    cam.SetMapBox(Vec3{100.0f, 0.0f, 0.0f}, Vec3{300.0f, 400.0f, 0.0f});
    p = Vec3{10.0f, 10.0f, 0.0f};
    cam.ClampToMap(p);
    EXPECT_FLOAT_EQ(p.x, 190.0f) << "100 + 90";
    cam.SetMapBox(Vec3{100.0f, 0.0f, 0.0f}, Vec3{100.000001f, 400.0f, 0.0f});
    p = Vec3{10.0f, 10.0f, 0.0f};
    cam.ClampToMap(p);
    EXPECT_FLOAT_EQ(p.x, 90.0f);
    // Without a map everything is pinned at 0.
    svc.bMap = false;
    cam.SetMapBox(Vec3{0, 0, 0}, Vec3{0, 0, 0});
    p = Vec3{10.0f, 10.0f, 0.0f};
    cam.ClampToMap(p);
    EXPECT_FLOAT_EQ(p.x, 0.0f);
}

TEST_F(RtsCamTest, EyeAboveTheLookAtIsNudgedAndYawRestoreKeepsDueNorth)
{
    cam.m_bYawRestore = false;
    cam.m_nLockedZ = 0;
    cam.SetHeightLimits(20.0f, 75.0f);
    cam.StartMove(Vec3{100.0f, 120.0f, 30.0f}, Vec3{100.0f, 120.0f, 0.0f}, 0.0f, 0);
    cam.Update(0.0f);
    EXPECT_FLOAT_EQ(cam.m_vLookAt.x, cam.m_vEye.x);
    EXPECT_FLOAT_EQ(cam.m_vLookAt.y, 120.003f);
    EXPECT_TRUE(std::isfinite(frame.m_aRot[0][0]));
    // Eye due north of the look-at (same x): yaw restore turns nothing.
    cam.m_bYawRestore = true;
    cam.StartMove(Vec3{100.0f, 160.0f, 30.0f}, Vec3{100.0f, 120.0f, 0.0f}, 0.0f, 0);
    cam.Scroll(0.1f, 0.0f, 0.0f, Tamb::Point(0, 0), false, true);
    EXPECT_FLOAT_EQ(cam.m_vEye.x, 100.0f);
    EXPECT_FLOAT_EQ(cam.m_vEye.y, 160.0f);
}

TEST_F(RtsCamTest, LockedUnfocusedAndShiftCases)
{
    Place();
    // Shift: pan and rotate keys pass on.
    svc.keys.insert(16);
    EXPECT_EQ(Key(Tamb::Terminal::kKeyDown, 39), 1);
    EXPECT_EQ(Key(Tamb::Terminal::kKeyDown, 69), 1);
    EXPECT_FALSE(cam.m_bLatchRight.load());
    svc.keys.erase(16);
    EXPECT_EQ(Key(Tamb::Terminal::kKeyDown, 39), 0);
    EXPECT_EQ(Key(Tamb::Terminal::kKeyUp, 39), 1) << "only key-down is handled";
    EXPECT_EQ(Key(Tamb::Terminal::kKeyDown, 65), 1);
    EXPECT_EQ(Key(Tamb::Terminal::kKeyDown, 18), 0);
    EXPECT_TRUE(svc.bRelative);
    EXPECT_EQ(Key(Tamb::Terminal::kKeyUp, 18), 0);
    EXPECT_FALSE(svc.bRelative);

    // Locked: every event passes, the scripted move runs and the frame is rebuilt.
    cam.Lock();
    EXPECT_EQ(Key(Tamb::Terminal::kKeyDown, 38), 1);
    EXPECT_EQ(Wheel(120), 1);
    EXPECT_EQ(ViewRtsCam::s_nWheel.load(), 0);
    cam.SetPosLookAt(Tamb::Point(12000, 8000, 3500), Tamb::Point(12000, 12000, 1000), 1.0f, false, 0);
    frame.ClearPosition();
    cam.Update(0.5f);
    EXPECT_NEAR(cam.m_vLookAt.x, 110.0f, 1e-4f);
    EXPECT_TRUE(frame.HasPosition());
    float v[3];
    cam.GetVelocity(v);
    EXPECT_NEAR(v[0], 20.0f, 1e-4f);
    cam.Unlock();
    EXPECT_FALSE(cam.IsMoving());

    // Unfocused: a scripted move still moves eye and look-at, the frame stays.
    svc.bFocused = false;
    cam.SetPosLookAt(Tamb::Point(8000, 8000, 3500), Tamb::Point(8000, 12000, 1000), 1.0f, false, 0);
    const Transform before = frame;
    cam.Update(0.5f);
    EXPECT_LT(cam.m_vLookAt.x, 105.0f);
    EXPECT_EQ(before.m_vPos.x, frame.m_vPos.x);
    svc.bFocused = true;
    cam.Update(0.0f);
    EXPECT_NE(before.m_vPos.x, frame.m_vPos.x);
}

// Key events on the game thread beside updates on a worker: the latches and the rotating flag.
TEST(RtsCamThreads, KeysDispatchedBesideUpdates)
{
    FakeServices svc;
    svc.keys = {38, 81};
    SetRtsCamServices(&svc);
    Transform frame;
    ViewRtsCam cam;
    cam.m_pFrame = &frame;
    cam.SetPosLookAt(Tamb::Point(10000, 3000, 3500), Tamb::Point(10000, 7000, 1000), 0.0f, false, -1);
    std::atomic<int> nUpdates{0};
    std::atomic<bool> bDone{false};
    std::thread worker([&] {
        while (!bDone.load() || nUpdates.load() < 200)
        {
            cam.Update(0.01f);
            nUpdates.fetch_add(1);
        }
    });
    for (int i = 0; i < 2000; ++i)
    {
        Tamb::Terminal::KeyboardEvent e{Tamb::Terminal::kKeyDown, i % 2 ? 38 : 81, 0, 0, 0, nullptr};
        cam.OnKey(&e);
        Tamb::Terminal::MouseEvent m{Tamb::Terminal::kMouseWheel, 0, 0, 120, 0};
        cam.OnMouse(&m);
    }
    bDone.store(true);
    worker.join();
    cam.m_pFrame = nullptr;
    SetRtsCamServices(nullptr);
    ViewRtsCam::s_nWheel.store(0);
    EXPECT_GE(nUpdates.load(), 200);
    EXPECT_TRUE(std::isfinite(cam.m_vEye.x) && std::isfinite(cam.m_fZoom));
}

// ---- record, limits -----------------------------------------------------------------------------

namespace {

std::vector<uint8_t> Save(RtsCam& c)
{
    Tamb::BlockPtr block;
    EXPECT_EQ(Tamb::CreateMemBlock(block, 256), nullptr);
    {
        Tamb::PersistStreamPtr w;
        EXPECT_EQ(Tamb::OpenPersistWrite(w, block, 0x7274730A, 1), nullptr);
        EXPECT_EQ(c.Persist(w.Get()), nullptr);
    }
    std::vector<uint8_t> bytes(block->GetSize());
    EXPECT_EQ(block->Read(0, bytes.data(), bytes.size()), nullptr);
    return bytes;
}

Tamb::ErrorText Load(RtsCam& c, std::vector<uint8_t>& bytes)
{
    Tamb::BlockPtr block;
    EXPECT_EQ(Tamb::CreateStaticMemBlock(block, bytes.data(), bytes.size()), nullptr);
    Tamb::PersistStreamPtr r;
    if (Tamb::ErrorText err = Tamb::OpenPersistRead(r, block, 0x7274730A, false))
        return err;
    return c.Persist(r.Get());
}

// Every persisted float of the record, in record order.
std::vector<float*> Floats(RtsCam& c)
{
    std::vector<float*> v;
    for (Vec3* p : {&c.m_vEye, &c.m_vLookAt})
        v.insert(v.end(), {&p->x, &p->y, &p->z});
    v.insert(v.end(), {&c.m_fLookAtDist, &c.m_fHeight, &c.m_fMaxHeight, &c.m_fMinHeight, &c.m_fHeightInertia,
                       &c.m_fPendingHeight, &c.m_fMoveSpeedNormal, &c.m_fMoveSpeedFast, &c.m_fSpareSpeed,
                       &c.m_fRotateSpeed, &c.m_fLowRotationRadius, &c.m_fHighRotationRadius});
    for (Vec3* p : {&c.m_vMoveTargetEye, &c.m_vMoveTargetLookAt, &c.m_vMoveStartEye, &c.m_vMoveStartLookAt,
                    &c.m_vMoveVelocity, &c.m_vMapBoxMin, &c.m_vMapBoxMax})
        v.insert(v.end(), {&p->x, &p->y, &p->z});
    v.insert(v.end(), {&c.m_fMoveRemaining, &c.m_fMoveElapsed, &c.m_fZoomEasingTime, &c.m_fRotationElapsed,
                       &c.m_fPadAccelerationTime, &c.m_fRotationDuration, &c.m_fRotationApplied,
                       &c.m_fRotationTotal, &c.m_fZoom, &c.m_fTargetZoom, &c.m_fMinZoom, &c.m_fMaxZoom});
    return v;
}

} // namespace

TEST(RtsCamRecord, EveryFieldComesBackBitForBitAcrossBothClasses)
{
    RtsCam plain;
    int i = 0;
    for (float* f : Floats(plain))
        *f = 0.1f + float(i++) * 1.37f; // each distinct
    plain.m_fTargetZoom = std::nanf("");  // even a NaN comes back as it was
    plain.m_bLocked = true;
    plain.m_bYawRestore = false;
    plain.m_bRotating.store(true);
    plain.m_nUpDownSpeed = -7;
    plain.m_nLockedZ = 1234;
    std::vector<uint8_t> bytes = Save(plain);

    // Into the renderer's camera (with a frame, a scroll border of its own), then back.
    FakeServices svc;
    SetRtsCamServices(&svc);
    Transform frame;
    ViewRtsCam view;
    view.m_pFrame = &frame;
    view.SetScrollBorder(0.25f);
    ASSERT_EQ(Load(view, bytes), nullptr);
    EXPECT_EQ(view.m_pFrame, nullptr) << "reading detaches";
    EXPECT_EQ(view.m_fScrollBorder, 0.25f);
    std::vector<float*> a = Floats(plain), b = Floats(view);
    for (size_t k = 0; k < a.size(); ++k)
        EXPECT_EQ(std::memcmp(a[k], b[k], 4), 0) << k;
    EXPECT_TRUE(view.m_bLocked);
    EXPECT_FALSE(view.m_bYawRestore);
    EXPECT_TRUE(view.m_bRotating.load());
    EXPECT_FALSE(svc.bRelative) << "reading does not switch the mouse mode";
    EXPECT_EQ(view.m_nUpDownSpeed, -7);
    EXPECT_EQ(view.m_nLockedZ, 1234);
    std::vector<uint8_t> again = Save(view);
    EXPECT_EQ(again, bytes);
    RtsCam back;
    ASSERT_EQ(Load(back, again), nullptr);
    EXPECT_EQ(Save(back), bytes);
    SetRtsCamServices(nullptr);

    // A short record stops at the first error; what follows keeps its value.
    RtsCam cut;
    std::vector<uint8_t> part(bytes.begin(), bytes.end() - 8);
    EXPECT_NE(Load(cut, part), nullptr);
    EXPECT_EQ(cut.m_nLockedZ, INT32_MAX);
}

TEST(RtsCamRecord, LimitSetters)
{
    struct Case
    {
        float fMin, fMax, fZoom, fExpect;
    } aCases[] = {
        {1.2f, 2.0f, 1.0f, 1.2f}, // raised to the new minimum
        {0.5f, 0.8f, 1.0f, 0.8f},
        {0.5f, 2.0f, 1.0f, 1.0f},
        {2.0f, 1.0f, 1.5f, 2.0f}, // crossed limits: below min gives min
        {2.0f, 1.0f, 3.0f, 1.0f}, // else at most max
    };
    for (const Case& c : aCases)
    {
        RtsCam cam;
        cam.m_fZoom = cam.m_fTargetZoom = c.fZoom;
        cam.SetZoomLimits(c.fMin, c.fMax);
        EXPECT_EQ(cam.m_fZoom, c.fExpect) << c.fMin << " " << c.fMax << " " << c.fZoom;
        EXPECT_EQ(cam.m_fTargetZoom, c.fExpect);
    }
    RtsCam cam;
    for (float fMin : {0.0f, -5.0f, std::nanf(""), INFINITY})
    {
        EXPECT_FALSE(cam.SetHeightLimits(fMin, 50.0f)) << fMin;
        EXPECT_EQ(cam.m_fMinHeight, 20.0f);
        EXPECT_EQ(cam.m_fMaxHeight, 75.0f);
    }
    EXPECT_FALSE(cam.SetHeightLimits(30.0f, 10.0f));
    EXPECT_TRUE(cam.SetHeightLimits(10.0f, 30.0f));
    EXPECT_EQ(cam.m_fMinHeight, 10.0f);
    cam.SetZoom(5.0f, 0.0f);
    EXPECT_EQ(cam.m_fZoom, 1.5f);
    cam.SetZoom(0.8f, 0.5f);
    EXPECT_EQ(cam.m_fZoom, 1.5f);
    EXPECT_EQ(cam.m_fTargetZoom, 0.8f);
    EXPECT_TRUE(cam.IsMoving());
    cam.SetZoom(1.0f);
    EXPECT_FALSE(cam.IsMoving());
}
