/*
 * Tests the layout of up to two views, each with a frame, a camera and four possible controllers
 * of which at most one steers. A factory installed in SetUp gives the layout recording
 * controllers, and their calls land in one global event list that the tests drain and compare in
 * order. Saving and loading use the same Persist call on an in-memory stream, and several tests
 * patch or cut the saved bytes at known offsets. The threaded tests check that switching, locking
 * and updating share one re-entrant camera lock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Kesh/session/sesViewsLayout.h"
#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsPersist.h"

using Kesh::ViewsLayout;

namespace {

// Every controller and camera call, as "<name> <op>"; names are fly0, max1, rts0, 3p1, cam0 ...
std::vector<std::string> g_Events;
// Numbers the names given out by the factory. It restarts for each test, not for each layout, so a
// second layout in the same test gets names from 2 upwards.
int g_nViewsMade = 0;

// Records calls into g_Events, which has no lock of its own, so controllers of this kind must be
// driven by one thread at a time. Activation, deactivation and clearing are merely noted, whereas
// Lock and Unlock also call the base, because the layout's lock queries depend on the state kept
// there.
template <class Base>
class Recording : public Base
{
public:
    explicit Recording(std::string sName) : m_sName(std::move(sName)) {}
    void Activate() override { Note("Activate"); }
    void Deactivate() override { Note("Deactivate"); }
    void ClearPending() override { Note("ClearPending"); }
    void Update(float fDt) override
    {
        Note("Update " + std::to_string(int(fDt * 1000)));
        if (this->m_pFrame)
            this->m_pFrame->m_vPos.y += 1.0f; // steers its view
    }
    void Lock() override
    {
        Note("Lock");
        Base::Lock();
    }
    void Unlock() override
    {
        Note("Unlock");
        Base::Unlock();
    }
    void Note(const std::string& s) { g_Events.push_back(m_sName + " " + s); }

    std::string m_sName;
};

// The strategy and third-person cameras persist one int of their own.
template <class Base>
class Persisting : public Recording<Base>
{
public:
    using Recording<Base>::Recording;
    Tamb::ErrorText Persist(Tamb::IPersistStream* pStream) override { return pStream->PersistInt32(&m_nState); }
    int32_t m_nState = 0;
};

class RecordingCamera : public Vell::Camera
{
public:
    void UpdateMatrices() override { ++m_nMatrixUpdates; }
    void SetAspectFromViewport(const Tamb::Box& viewport) override { m_Aspect = viewport; }
    int m_nMatrixUpdates = 0;
    // Starts as a box that no test sets, so a call that never came cannot pass for a matching
    // viewport.
    Tamb::Box m_Aspect = Tamb::Box(Tamb::Point(-1, -1), Tamb::Point(-1, -1));
};

// Called by the layout once for each view, view 0 first, which is what makes the digit in a name
// equal the view index for a test's first layout.
void RecordingCameras(Kesh::TViewCameras& out)
{
    const std::string n = std::to_string(g_nViewsMade++);
    out.m_pCamera = new RecordingCamera;
    out.m_pRtsCam = new Persisting<Vell::RtsCam>("rts" + n);
    out.m_pMaxCam = new Recording<Vell::MaxCam>("max" + n);
    out.m_pThirdPersonCam = new Persisting<Vell::ThirdPersonCam>("3p" + n);
    out.m_pFlyingCam = new Recording<Vell::FlyingCam>("fly" + n);
}

class ViewsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_Events.clear();
        g_nViewsMade = 0;
        // The layout asks the factory for its cameras while it is constructed, so this has to be
        // in place before a test declares a ViewsLayout.
        Kesh::SetViewCameraFactory(&RecordingCameras);
    }
    void TearDown() override { Kesh::SetViewCameraFactory(nullptr); }

    std::vector<std::string> TakeEvents()
    {
        std::vector<std::string> v;
        v.swap(g_Events);
        return v;
    }

    static std::vector<uint8_t> Save(ViewsLayout& views)
    {
        Tamb::BlockPtr block;
        EXPECT_EQ(Tamb::CreateMemBlock(block, 256), nullptr);
        {
            // Released at the end of this scope, before the size is read, so the copy holds the
            // finished stream.
            Tamb::PersistStreamPtr w;
            EXPECT_EQ(Tamb::OpenPersistWrite(w, block, 0x7376676D, 14), nullptr);
            EXPECT_EQ(views.Persist(w.Get()), nullptr);
        }
        std::vector<uint8_t> bytes(block->GetSize());
        EXPECT_EQ(block->Read(0, bytes.data(), bytes.size()), nullptr);
        return bytes;
    }
    static Tamb::ErrorText Load(ViewsLayout& views, const std::vector<uint8_t>& bytes)
    {
        Tamb::BlockPtr block;
        EXPECT_EQ(Tamb::CreateStaticMemBlock(block, const_cast<uint8_t*>(bytes.data()), bytes.size()), nullptr);
        Tamb::PersistStreamPtr r;
        // Opening can already fail on a damaged stream, and that error is returned like one from
        // Persist, so callers need not tell them apart.
        if (Tamb::ErrorText err = Tamb::OpenPersistRead(r, block, 0x7376676D, false))
            return err;
        return views.Persist(r.Get());
    }
};

TEST_F(ViewsTest, ConstructionDefaults)
{
    ViewsLayout views;
    // No view is in use yet, but both exist and can be reached by index.
    EXPECT_EQ(views.GetViewCount(), 0);
    EXPECT_EQ(views.GetCurrentView(), 0);
    for (int i = 0; i < 2; ++i)
    {
        Kesh::View* v = views.GetView(i);
        EXPECT_FALSE(v->m_Frame.HasPosition());
        EXPECT_EQ(v->m_Frame.m_fScale, 1.0f);
        EXPECT_TRUE(v->m_Viewport.IsEmpty());
        EXPECT_EQ(v->m_pActiveController, nullptr);
        EXPECT_EQ(v->m_pFlyingCam->m_fSpeed, 150.0f);
        EXPECT_EQ(v->m_pFlyingCam->m_fTurnSpeed, 80.0f);
        EXPECT_EQ(v->m_pMaxCam->m_fDistance, -1000.0f);
        EXPECT_FALSE(v->m_pMaxCam->m_bLocked);
        EXPECT_EQ(views.GetCameraKind(i), Kesh::ckNone);
    }
}

TEST_F(ViewsTest, CountsAreClampedAndViewsCopyOrDropTheirState)
{
    ViewsLayout views;
    const int aAsked[] = {0, 5, -3, 1, 2, 1};
    const int aCount[] = {1, 2, 1, 1, 2, 1};
    for (int i = 0; i < 6; ++i)
    {
        // Set to a mark each time: the word must be cleared by every call, even one that leaves
        // the count as it was, such as the step from -3 to 1.
        views.m_uWord = 99;
        views.SetViewCount(aAsked[i]);
        EXPECT_EQ(views.GetViewCount(), aCount[i]) << aAsked[i];
        EXPECT_EQ(views.m_uWord, 0u);
    }

    views.GetSceneParams(0)->SetParam("FogStart", 0, 777, 0, 0);
    views.SetViewCount(2);
    EXPECT_EQ(views.GetSceneParams(1)->GetParam("FogStart", 0, 0), 777) << "an added view copies view 0";

    views.ActivateCamera(Kesh::ckThirdPerson, 1);
    TakeEvents();
    views.SetViewCount(1);
    // Dropping a view detaches its controller but keeps the view object, so index 1 can still be
    // asked about below.
    EXPECT_EQ(TakeEvents(), std::vector<std::string>{"3p1 Deactivate"});
    EXPECT_EQ(views.GetActiveController(1), nullptr);
    EXPECT_EQ(views.GetThirdPersonCam(1)->m_pFrame, nullptr);

    EXPECT_EQ(views.SetCurrentView(5), 0);
    EXPECT_EQ(views.GetCurrentView(), 0);
    views.SetViewCount(2);
    // The result is the highest valid index, not the former or the new view: with two views both 5
    // and -2 answer 1, while the current view becomes 1 and then 0.
    EXPECT_EQ(views.SetCurrentView(5), 1);
    EXPECT_EQ(views.GetCurrentView(), 1);
    EXPECT_EQ(views.SetCurrentView(-2), 1);
    EXPECT_EQ(views.GetCurrentView(), 0);
}

TEST_F(ViewsTest, SwitchingControllersCarriesTheLock)
{
    ViewsLayout views;
    views.SetViewCount(2);
    views.SetCurrentView(1);
    // An index of -1 stands for the current view, here view 1. The lock state is handed to the
    // controller before Activate, so it can rely on it there.
    views.ActivateCamera(Kesh::ckRts, -1);
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"rts1 Unlock", "rts1 Activate"}));
    EXPECT_EQ(views.GetRtsCam(1)->m_pFrame, &views.GetView(1)->m_Frame);
    EXPECT_TRUE(views.IsCameraKind(Kesh::ckRts));
    EXPECT_FALSE(views.IsCameraKind(Kesh::ckFlying));
    EXPECT_FALSE(views.IsCameraKind(0));

    views.LockCamera(-1);
    EXPECT_TRUE(views.IsCameraLocked(1));
    TakeEvents();
    views.ActivateCamera(Kesh::ckFlying, 1);
    // The old controller leaves first, then the new one takes over the view's lock and is
    // activated last. A different order would let two controllers hold the frame or activate one
    // with a stale lock.
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"rts1 Deactivate", "fly1 Lock", "fly1 Activate"}));
    EXPECT_TRUE(views.IsCameraLocked(1)) << "the view stays locked";
    EXPECT_EQ(views.GetCameraKind(1), Kesh::ckFlying);
    // A controller points at the view's frame only while it steers that view.
    EXPECT_EQ(views.GetRtsCam(1)->m_pFrame, nullptr);

    views.UnlockCamera(1);
    views.ActivateCamera(Kesh::ckMax, 1);
    EXPECT_FALSE(views.IsCameraLocked(1));
    EXPECT_EQ(views.GetCameraKind(1), Kesh::ckMax);
    views.ActivateCamera(7, 1);
    EXPECT_EQ(views.GetCameraKind(1), Kesh::ckMax) << "unknown kinds do nothing";
    views.ActivateCamera(Kesh::ckNone, 1);
    EXPECT_EQ(views.GetActiveController(1), nullptr);
    // The lock lives with the controller, so a view without one counts as unlocked, and locking it
    // has no effect.
    EXPECT_FALSE(views.IsCameraLocked(1));
    views.LockCamera(1); // no controller: nothing
    EXPECT_EQ(views.GetCameraKind(0), Kesh::ckNone);
}

TEST_F(ViewsTest, TheCameraLockIsReenteredFromControllers)
{
    // A controller that asks the layout about its own view while being activated, and a
    // second thread that waits for the lock meanwhile.
    struct Asking : Recording<Vell::FlyingCam>
    {
        using Recording::Recording;
        void Activate() override
        {
            m_bSawLocked = m_pViews->IsCameraLocked(0);
            Recording::Activate();
        }
        ViewsLayout* m_pViews = nullptr;
        bool m_bSawLocked = false;
    };
    ViewsLayout views;
    views.SetViewCount(1);
    Asking asking("ask");
    asking.m_pViews = &views;
    views.ActivateCamera(Kesh::ckMax, 0);
    views.LockCamera(0);
    bool bOtherSawLocked = false;
    std::thread other;
    {
        // Held across the switch, so SetController and the question asked from Activate take the
        // same lock again on this thread; a plain mutex would block here. The other thread starts
        // while it is held and gets its answer after the switch.
        std::lock_guard<std::recursive_mutex> lock(Kesh::g_CameraLock);
        other = std::thread([&] { bOtherSawLocked = views.IsCameraLocked(0); });
        views.SetController(&asking, 0);
    }
    other.join();
    EXPECT_TRUE(asking.m_bSawLocked);
    EXPECT_TRUE(bOtherSawLocked);
    // The controller is a local declared after the layout and is destroyed before it, so it must
    // be detached first.
    views.SetController(nullptr, 0);
}

TEST_F(ViewsTest, UpdateCamerasDrivesTheViewsInUse)
{
    ViewsLayout views;
    views.SetViewCount(1);
    views.ActivateCamera(Kesh::ckFlying, 0);
    views.ActivateCamera(Kesh::ckMax, 1); // beyond the count: not updated
    auto* cam0 = static_cast<RecordingCamera*>(views.GetCamera(0));
    auto* cam1 = static_cast<RecordingCamera*>(views.GetCamera(1));
    cam0->m_fFovBlendTime = 1.0f; // a field-of-view transition runs
    TakeEvents();
    views.UpdateCameras(0.25f);
    views.UpdateCameras(0.5f);
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"fly0 Update 250", "fly0 Update 500"}));
    // Two updates add 1 each to a y that started at 0. Had the camera copied the frame before its
    // controller ran, it would be one step behind, at 1.
    EXPECT_EQ(cam0->m_frame.m_vPos.y, 2.0f) << "the view frame as its controller left it";
    EXPECT_FLOAT_EQ(cam0->m_fFovBlendElapsed, 0.75f);
    EXPECT_EQ(cam0->m_nMatrixUpdates, 2);
    EXPECT_EQ(cam1->m_nMatrixUpdates, 0);

    cam0->m_fFovBlendTime = 0.0f;
    views.UpdateCameras(0.5f);
    // The clock reached 0.25 + 0.5 = 0.75 and advances only while the blend time is not zero.
    EXPECT_FLOAT_EQ(cam0->m_fFovBlendElapsed, 0.75f) << "no transition: the clock stands";

    const Tamb::Box box(Tamb::Point(10, 20), Tamb::Point(300, 400));
    views.SetViewport(box, 0);
    views.UpdateAspect(0);
    EXPECT_EQ(views.GetViewport(0), box);
    EXPECT_EQ(cam0->m_Aspect, box);
}

TEST_F(ViewsTest, ReleaseCamerasDetachesThenClears)
{
    ViewsLayout views;
    views.SetViewCount(2);
    views.ActivateCamera(Kesh::ckRts, 0);
    views.ActivateCamera(Kesh::ckThirdPerson, 1);
    TakeEvents();
    views.ReleaseCameras();
    // View 0 is finished before view 1 begins. Within a view the steering controller is detached
    // first, then all four drop their pending work, whether they were steering or not.
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{
                                "rts0 Deactivate", "fly0 ClearPending", "max0 ClearPending", "rts0 ClearPending",
                                "3p0 ClearPending", "3p1 Deactivate", "fly1 ClearPending", "max1 ClearPending",
                                "rts1 ClearPending", "3p1 ClearPending"}));
    EXPECT_EQ(views.GetActiveController(0), nullptr);
    EXPECT_EQ(views.GetActiveController(1), nullptr);
    views.FreeViews();
    // Freeing twice must be harmless, since the layout is also destroyed at the end of the test.
    views.FreeViews();
}

TEST_F(ViewsTest, PersistRoundTrips)
{
    ViewsLayout a;
    a.SetViewCount(2);
    a.GetView(0)->m_Frame.SetPosition(100.0f, 200.0f, 300.0f);
    a.GetView(0)->m_Frame.m_aRot[0][1] = 0.5f;
    a.GetView(1)->m_Frame.SetPosition(-1.0f, -2.0f, -3.0f);
    a.GetView(1)->m_Frame.SetScale(2.0f);
    a.GetView(0)->m_pFlyingCam->m_fSpeed = 33.0f;
    a.GetView(1)->m_pFlyingCam->m_bLocked = true;
    a.GetView(1)->m_pMaxCam->m_bLocked = true;
    static_cast<Persisting<Vell::RtsCam>*>(a.GetRtsCam(1))->m_nState = 17;
    static_cast<Persisting<Vell::ThirdPersonCam>*>(a.GetThirdPersonCam(0))->m_nState = 23;
    a.ActivateCamera(Kesh::ckThirdPerson, 0);
    a.ActivateCamera(Kesh::ckMax, 1);
    const std::vector<uint8_t> saved = Save(a);

    ViewsLayout b;
    ASSERT_EQ(Load(b, saved), nullptr);
    EXPECT_EQ(b.GetViewCount(), 2);
    EXPECT_EQ(b.GetView(0)->m_Frame.m_vPos.x, 100.0f);
    EXPECT_EQ(b.GetView(0)->m_Frame.m_aRot[0][1], 0.5f);
    EXPECT_EQ(b.GetView(1)->m_Frame.m_fScale, 2.0f);
    EXPECT_EQ(b.GetView(0)->m_pFlyingCam->m_fSpeed, 33.0f);
    // A controller that does not steer keeps the lock it was saved with, unlike the steering one
    // checked below.
    EXPECT_TRUE(b.GetView(1)->m_pFlyingCam->m_bLocked);
    EXPECT_EQ(static_cast<Persisting<Vell::RtsCam>*>(b.GetRtsCam(1))->m_nState, 17);
    EXPECT_EQ(static_cast<Persisting<Vell::ThirdPersonCam>*>(b.GetThirdPersonCam(0))->m_nState, 23);
    EXPECT_EQ(b.GetCameraKind(0), Kesh::ckThirdPerson);
    EXPECT_EQ(b.GetCameraKind(1), Kesh::ckMax);
    EXPECT_EQ(b.GetThirdPersonCam(0)->m_pFrame, &b.GetView(0)->m_Frame);
    // The loaded max camera's saved lock gives way to the lock of the view it is loaded into.
    EXPECT_FALSE(b.IsCameraLocked(1));
    b.LockCamera(1);
    a.LockCamera(1);
    // Comparing the bytes also covers saved fields that the checks above do not name. Both layouts
    // are locked first, so that the lock cannot make them differ.
    EXPECT_EQ(Save(b), Save(a));

    // One view in use still saves both.
    ViewsLayout c;
    c.SetViewCount(1);
    const std::vector<uint8_t> one = Save(c);
    // 20 bytes in front and 74 for each view make 168. The tests below rely on this layout: the
    // view count sits at offset 12, the number of saved records at 16, and each record ends with
    // its camera kind.
    EXPECT_EQ(one.size(), 12u + 8u + 2u * (13u * 4u + 1u + 8u + 1u + 4u + 4u + 4u));
}

TEST_F(ViewsTest, LoadingTheStrategyCameraPlacesTheViewAnew)
{
    ViewsLayout a;
    a.SetViewCount(2);
    a.GetView(0)->m_Frame.SetPosition(1.0f, 2.0f, 3.0f);
    a.GetView(1)->m_Frame.SetPosition(4.0f, 5.0f, 6.0f);
    a.ActivateCamera(Kesh::ckRts, 0);
    a.ActivateCamera(Kesh::ckFlying, 1);
    struct SeesFrame : Persisting<Vell::RtsCam>
    {
        using Persisting::Persisting;
        void Activate() override { m_bPlaced = m_pFrame->HasPosition(); }
        // Starts as true, so the check fails both when Activate is not called and when it sees a
        // frame that still has a position.
        bool m_bPlaced = true;
    };
    Kesh::SetViewCameraFactory([](Kesh::TViewCameras& out) {
        RecordingCameras(out);
        // The default strategy camera is deleted because its slot is about to be overwritten. The
        // substitute also derives from Persisting, so it reads the same four bytes; another size
        // would shift everything after it.
        delete out.m_pRtsCam;
        out.m_pRtsCam = new SeesFrame("rts");
    });
    ViewsLayout b;
    ASSERT_EQ(Load(b, Save(a)), nullptr);
    // An unplaced frame is marked by a NaN in x. NaN is unequal even to itself, hence isnan
    // instead of a comparison.
    EXPECT_TRUE(std::isnan(b.GetView(0)->m_Frame.m_vPos.x));
    EXPECT_EQ(b.GetView(0)->m_Frame.m_vPos.y, 0.0f);
    EXPECT_EQ(b.GetView(0)->m_Frame.m_vPos.z, 0.0f);
    EXPECT_FALSE(static_cast<SeesFrame*>(b.GetRtsCam(0))->m_bPlaced) << "reset before activation";
    EXPECT_EQ(b.GetView(1)->m_Frame.m_vPos.x, 4.0f) << "other kinds keep their position";
}

TEST_F(ViewsTest, ASavedViewCountAboveTwoIsClamped)
{
    ViewsLayout a;
    a.SetViewCount(2);
    a.ActivateCamera(Kesh::ckFlying, 1);
    std::vector<uint8_t> bytes = Save(a);
    const struct
    {
        int32_t nStored;
        int nCount;
    } cases[] = {{7, 2}, {3, 2}, {0x7FFFFFFF, 2}, {0, 1}, {-4, 1}, {1, 1}};
    for (const auto& c : cases)
    {
        // Offset 12 holds the view count. Both records stay in the stream, so view 1 comes back
        // with a steering camera even when the count is clamped to 1.
        std::memcpy(&bytes[12], &c.nStored, 4);
        ViewsLayout b;
        ASSERT_EQ(Load(b, bytes), nullptr) << c.nStored;
        EXPECT_EQ(b.GetViewCount(), c.nCount) << c.nStored;
        b.SetViewCount(b.GetViewCount()); // the views beyond the count can be dropped safely
        b.UpdateCameras(0.1f);
        EXPECT_EQ(b.SetCurrentView(9), c.nCount - 1);
    }
}

TEST_F(ViewsTest, PersistedViewsBeyondTwoAreNotRead)
{
    ViewsLayout a;
    a.SetViewCount(1);
    a.ActivateCamera(Kesh::ckMax, 0);
    std::vector<uint8_t> bytes = Save(a);
    const int32_t nMany = 9;
    // Nine records are announced but the stream holds two, so a load that believed the number
    // would run off the end and fail.
    std::memcpy(&bytes[16], &nMany, 4);
    ViewsLayout b;
    EXPECT_EQ(Load(b, bytes), nullptr);
    EXPECT_EQ(b.GetCameraKind(0), Kesh::ckMax);

    // One persisted view: the second record is left as it was.
    const int32_t nOne = 1;
    std::memcpy(&bytes[16], &nOne, 4);
    // 168 / 2 + 10 = 94 bytes, exactly the 20 in front and one record of 74. Reading a second
    // record would fail.
    bytes.resize(bytes.size() / 2 + 10);
    ViewsLayout c;
    EXPECT_EQ(Load(c, bytes), nullptr);
    EXPECT_EQ(c.GetCameraKind(1), Kesh::ckNone);

    // A cut stream fails with the stream's error.
    bytes.resize(40);
    ViewsLayout d;
    EXPECT_NE(Load(d, bytes), nullptr);
}

// The render thread updates the cameras while the game thread switches controllers: the
// active controller is read under the camera lock. Run under ThreadSanitizer as well.
TEST(ViewsThreads, CamerasUpdateWhileControllersSwitch)
{
    struct CountingFly : Vell::FlyingCam
    {
        void Update(float) override { ++m_nUpdates; }
        int m_nUpdates = 0; // render thread only, under the camera lock
    };
    // Without a factory the layout makes its ordinary cameras. The recording ones would write
    // g_Events from the render thread while the game thread switches.
    Kesh::SetViewCameraFactory(nullptr);
    ViewsLayout views;
    views.SetViewCount(2);
    CountingFly fly;
    std::atomic<bool> bStop{false};
    std::thread render([&] {
        while (!bStop.load())
            views.UpdateCameras(0.016f);
    });
    for (int i = 0; i < 4000; ++i)
    {
        // Kinds 0 to 4 take turns on both views, and every seventh step puts in the shared test
        // controller, so the render thread may find it, a camera or no controller at all.
        if (i % 7 == 0)
            views.SetController(&fly, i & 1);
        else
            views.ActivateCamera(i % 5, i & 1);
        if (i % 11 == 0)
            views.LockCamera(i & 1);
    }
    bStop.store(true);
    render.join();
    // The last even and odd steps decide the outcome. Neither 3998 nor 3999 is a multiple of 7, so
    // both ended in ActivateCamera, with kinds 3 and 4. Another loop length would need new numbers
    // here.
    EXPECT_EQ(views.GetCameraKind(0), 3998 % 5);
    EXPECT_EQ(views.GetCameraKind(1), 3999 % 5);
    // Comes after the join and detaches the local controller, which is destroyed before the
    // layout.
    views.ReleaseCameras();
}

} // namespace

// A save cut inside the strategy camera's record of a view whose strategy camera steers: the
// read fails and the controller stays on the view's frame.
TEST_F(ViewsTest, CutRecordLeavesTheActiveControllerOnItsFrame)
{
    Kesh::SetViewCameraFactory(nullptr);
    ViewsLayout a;
    a.SetViewCount(2);
    a.ActivateCamera(Kesh::ckRts, 1);
    std::vector<uint8_t> bytes = Save(a);
    bytes.resize(bytes.size() - 30);
    ViewsLayout b;
    b.SetViewCount(2);
    // The strategy camera already steers before the load, so the test can tell whether a failed
    // read leaves it attached or half removed.
    b.ActivateCamera(Kesh::ckRts, 1);
    EXPECT_NE(Load(b, bytes), nullptr);
    EXPECT_EQ(b.GetActiveController(1), b.GetRtsCam(1));
    EXPECT_EQ(b.GetRtsCam(1)->m_pFrame, &b.GetView(1)->m_Frame);
    // Whole, but with an unknown camera kind for that view: the controller stays, on its frame.
    bytes = Save(a);
    const int32_t nUnknown = 7;
    // The last four bytes of the stream are the second view's camera kind. An unknown kind does
    // not fail the load; like ActivateCamera, it changes nothing.
    std::memcpy(bytes.data() + bytes.size() - 4, &nUnknown, 4);
    EXPECT_EQ(Load(b, bytes), nullptr);
    EXPECT_EQ(b.GetActiveController(1), b.GetRtsCam(1));
    EXPECT_EQ(b.GetRtsCam(1)->m_pFrame, &b.GetView(1)->m_Frame);
    a.ReleaseCameras();
    b.ReleaseCameras();
}
