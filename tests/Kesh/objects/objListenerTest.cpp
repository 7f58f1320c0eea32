// The sound listener on a small world with the session's views and a recording back end: the
// main view setting, which views follow, the play and stop ranges, pause, reaping, the radius,
// positional play, the camera kinds, and what becomes of sounds on destroyed, moved and
// dropped objects.
#include "objects/objListener.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Tamb/sound/sndLiveSound.h"
#include "objTestWorld.h"
#include "objects/objFlags.h"
#include "script/luaThreads.h"
#include "session/sesCameras.h"
#include "session/sesViewsLayout.h"
#include "testSounds.h"
#include "vars/varCatalogue.h"

namespace {

using Kesh::GameObject;

struct ListenerLib : kesh_test::RecordingSoundLib
{
    void SetListener(const float* p, const float* t, const float* v) override
    {
        listener.assign(p, p + 3);
        target.assign(t, t + 3);
        velocity.assign(v, v + 3);
    }
    void SetReverbParameters(const Tamb::ReverbSettings&) override { ++nReverbs; }
    std::vector<float> listener, target, velocity;
    int nReverbs = 0;
};

// Ground at a fixed height, and the sound services the engine's realm gives objects.
struct Services : Kesh::IObjectServices
{
    int32_t InterpolateHeightMap(const Tamb::Point&) override { return nGround; }
    void StopObjectSounds(GameObject* o) override { Kesh::StopObjectSounds(o); }
    void RetargetObjectSounds(GameObject* a, GameObject* b) override { Kesh::RetargetObjectSounds(a, b); }
    int32_t nGround = 0;
};

struct ThirdPerson : Vell::ThirdPersonCam
{
    Tamb::Point GetFollowPos() override { return follow; }
    Tamb::Point follow{0, 0, 0};
};

class Listener : public ::testing::Test
{
protected:
    Listener()
    {
        m_World.AddClass("Bell", Kesh::cfAudible | Kesh::cfComponentSound);
        Kesh::SetObjectServices(&m_Services);
        m_Views.SetViewCount(2);
        Kesh::GetObjectWorld().pViews = &m_Views;
        m_Type.m_nLimit = 8;
        Kesh::g_GameTimeWheel.m_nTime = 100000;
        SaveVars();
        PlaceCamera(0, {0, 0, 0}, {1000, 0, 0});
    }
    ~Listener() override
    {
        Kesh::GetObjectWorld().pViews = nullptr;
        Kesh::SetObjectServices(nullptr);
        Kesh::g_GameTimeWheel.m_nTime = 0;
        Tamb::ResumeSounds(~0u);
        RestoreVars();
    }
    void SaveVars()
    {
        m_aInts[0] = Kesh::Vars::listener_MainView.m_nValue;
        m_aInts[1] = Kesh::Vars::listener_ViewListenMask.m_nValue;
        m_aInts[2] = Kesh::Vars::listener_ViewFollowMask.m_nValue;
        m_aFloats[0] = Kesh::Vars::listener_DistanceFromCamera.m_fValue;
        m_aFloats[1] = Kesh::Vars::listener_RTSLookAtContribution.m_fValue;
    }
    void RestoreVars()
    {
        Kesh::Vars::listener_MainView.Set(m_aInts[0]);
        Kesh::Vars::listener_ViewListenMask.Set(m_aInts[1]);
        Kesh::Vars::listener_ViewFollowMask.Set(m_aInts[2]);
        Kesh::Vars::listener_DistanceFromCamera.Set(m_aFloats[0]);
        Kesh::Vars::listener_RTSLookAtContribution.Set(m_aFloats[1]);
    }
    // The view's camera at the eye looking at the point (world units).
    void PlaceCamera(int j, Tamb::Point eye, Tamb::Point at)
    {
        Vell::FrameController place;
        place.m_pFrame = &m_Views.GetCamera(j)->m_frame;
        place.PlaceFrame(eye, at, false);
    }
    GameObject* Bell(Tamb::Point p, bool bLoop = true)
    {
        GameObject* o = m_World.Place("Bell", p);
        Kesh::SoundData* s = o->GetSoundData();
        s->m_szName = const_cast<char*>("bell.wav");
        s->m_pType = &m_Type;
        s->m_nStartTime = 100000;
        s->m_nLength = -1;
        s->m_nVolume = 1000;
        s->m_fRadius = 400.0f;
        s->m_uFlags = bLoop ? Tamb::uSoundLoop : 0;
        o->SetEnumFlags(Kesh::efAudible);
        return o;
    }
    void Update() { Kesh::UpdateSoundListener(&m_Listener, 20); }
    // The newest sound the back end made, kept alive as a playing one.
    kesh_test::RecordingSound* Last()
    {
        if (m_Lib.created.empty())
            return nullptr;
        m_Lib.created.back()->m_nState = 2;
        return m_Lib.created.back();
    }
    static bool Audible(GameObject* o) { return (o->m_uEnumFlags & Kesh::efAudible) != 0; }

    kesh_test::TestWorld m_World;
    Services m_Services;
    Kesh::ViewsLayout m_Views;
    Tamb::SoundType m_Type;
    ListenerLib m_Lib;
    Kesh::SoundListener m_Listener;
    int64_t m_aInts[3] = {};
    float m_aFloats[2] = {};
};

TEST_F(Listener, MainViewIsClampedAndOnlyViewZeroFollowsByDefault)
{
    PlaceCamera(1, {5000, 5000, 100}, {6000, 5000, 100});
    for (auto [nSet, nRead] : {std::pair{7, 3}, std::pair{-1, 0}, std::pair{2, 2}})
    {
        Kesh::Vars::listener_MainView.Set(nSet);
        Update();
        EXPECT_EQ(Kesh::Vars::listener_MainView.m_nValue, nRead);
    }
    Kesh::Vars::listener_MainView.Set(0);
    Update();
    EXPECT_FLOAT_EQ(m_Listener.m_afTarget[0][0], 1.0f); // the point plus the forward vector
    EXPECT_EQ(m_Listener.m_afPos[1][0], 0.0f);          // view 1 is not followed
    ASSERT_EQ(m_Lib.listener.size(), 3u);
    EXPECT_EQ(m_Lib.velocity, (std::vector<float>{0, 0, 0}));
    EXPECT_GT(m_Lib.nReverbs, 0);

    Kesh::Vars::listener_ViewListenMask.Set(3);
    Kesh::Vars::listener_ViewFollowMask.Set(3);
    Update();
    EXPECT_FLOAT_EQ(m_Listener.m_afPos[1][0], 50.0f);
    // A view without a camera position ends the update before the back end hears of it.
    m_Views.GetCamera(1)->m_frame.ClearPosition();
    m_Lib.nReverbs = 0;
    Update();
    EXPECT_EQ(m_Lib.nReverbs, 0);
}

TEST_F(Listener, LoudDistanceSetsThePlayAndStopRanges)
{
    // 240 back-end units is 24,000 world units: start just inside, not just outside.
    GameObject* pNear = Bell({23900, 0, 0});
    GameObject* pFar = Bell({24100, 0, 0});
    const float fRadius = Kesh::Vars::listener_Radius.m_fValue;
    Kesh::Vars::listener_Radius.Set(300.0f); // both within the circle the pass looks at
    Update();
    Kesh::Vars::listener_Radius.Set(fRadius);
    ASSERT_EQ(m_Lib.created.size(), 1u);
    kesh_test::RecordingSound* s = Last();
    EXPECT_EQ(s->m_pObject, pNear);
    EXPECT_EQ(pNear->GetSoundData()->m_nVoice, s->m_nHandle);
    EXPECT_EQ(pFar->GetSoundData()->m_nVoice, 0);

    // Moving out: it keeps playing up to 280, then fades out once.
    pNear->SetPos({27900, 0, 0}, Kesh::g_GameTimeWheel.m_nTime, 0);
    Update();
    EXPECT_NEAR(s->pos[0], 279.0f, 0.01f);
    EXPECT_EQ(s->GetFadeTarget(), 1000);
    pNear->SetPos({28100, 0, 0}, Kesh::g_GameTimeWheel.m_nTime, 0);
    Update();
    EXPECT_EQ(s->GetFadeTarget(), -1);
    EXPECT_EQ(s->m_nFadeTime, Kesh::Vars::listener_FadeSoundsTime.m_nValue);
    s->AdvanceFade(50);
    Update(); // already fading: the fade is not started again
    EXPECT_EQ(s->m_nFadeTime, Kesh::Vars::listener_FadeSoundsTime.m_nValue - 50);
}

TEST_F(Listener, PauseStopsNewSoundsButRunningOnesFollow)
{
    GameObject* a = Bell({1000, 0, 0});
    Update();
    kesh_test::RecordingSound* s = Last();
    ASSERT_NE(s, nullptr);
    Tamb::PauseSounds(4, false);
    GameObject* b = Bell({2000, 0, 0});
    a->SetPos({3000, 0, 0}, Kesh::g_GameTimeWheel.m_nTime, 0);
    Update();
    EXPECT_EQ(m_Lib.created.size(), 1u);
    EXPECT_EQ(b->GetSoundData()->m_nVoice, 0);
    EXPECT_NEAR(s->pos[0], 30.0f, 0.01f);
    Tamb::ResumeSounds(4);
    Update();
    EXPECT_EQ(m_Lib.created.size(), 2u);
}

TEST_F(Listener, FinishedSoundsAreReapedAndTheirObjectsFallSilent)
{
    GameObject* o = Bell({1000, 0, 0});
    Update();
    kesh_test::RecordingSound* s = Last();
    const int32_t h = s->m_nHandle;
    s->m_nState = 4;
    Update();
    EXPECT_EQ(Tamb::FindLiveSound(h), nullptr);
    EXPECT_FALSE(Audible(o));
    EXPECT_EQ(o->GetSoundData()->m_szName, nullptr);
    Update();
    EXPECT_EQ(m_Lib.created.size(), 1u); // not started again
}

TEST_F(Listener, RadiusGrowsWithHeightAboveTheGround)
{
    m_Services.nGround = 1000; // 10 units
    const struct
    {
        int32_t z;
        float fRadius;
    } cases[] = {{2000, 100.0f}, {7000, 150.0f}, {11000, 200.0f}, {30000, 200.0f}};
    for (const auto& c : cases)
    {
        PlaceCamera(0, {0, 0, c.z}, {1000, 0, c.z});
        Update();
        EXPECT_FLOAT_EQ(m_Listener.m_afRadius[0], c.fRadius) << c.z;
    }
}

TEST_F(Listener, PositionalPlayTestsTheDistanceFromTheMainListener)
{
    Update();
    int32_t h = -5;
    const Tamb::Point far(24100, 0, 0), near(23900, 0, 0);
    EXPECT_STREQ(Kesh::PlayPositionalSound(&m_Listener, h, "x.wav", &m_Type, 1000, 0, 0, &far, nullptr, -1.0f, 0, 0, 0),
                 "Object too far");
    EXPECT_EQ(h, 0);
    EXPECT_EQ(Kesh::PlayPositionalSound(&m_Listener, h, "x.wav", &m_Type, 800, 0, 200, &near, nullptr, -1.0f, 0, 0, 0),
              nullptr);
    kesh_test::RecordingSound* s = Last();
    EXPECT_EQ(h, s->m_nHandle);
    EXPECT_EQ(s->m_fLoudDistance, 400.0f); // the type's minimum distance
    EXPECT_EQ(s->m_nVolume, 0);
    EXPECT_EQ(s->GetFadeTarget(), 800);
    EXPECT_EQ(s->nResumes, 1);
    EXPECT_EQ(s->vel, (std::vector<float>{0, 0, 0}));
    EXPECT_STREQ(Kesh::PlayPositionalSound(&m_Listener, h, nullptr, &m_Type, 1000, 0, 0, nullptr, nullptr, -1.0f, 0, 0, 0),
                 "invalid param");
    // The object wins over the point.
    GameObject* o = Bell({500, 0, 0});
    EXPECT_EQ(Kesh::PlayPositionalSound(&m_Listener, h, "x.wav", &m_Type, 1000, 0, 0, &far, o, 4.0f, 0, 0, 0), nullptr);
    s = Last();
    EXPECT_EQ(s->m_pObject, o);
    EXPECT_NEAR(s->pos[0], 5.0f, 0.01f);
    EXPECT_EQ(s->m_fLoudDistance, 4.0f);
}

TEST_F(Listener, CameraKindsPlaceTheListeningPoint)
{
    // Any other camera: ahead of the camera by the distance, horizontally.
    Kesh::Vars::listener_DistanceFromCamera.Set(3.0f);
    PlaceCamera(0, {1000, 2000, 500}, {1000, 3000, 0});
    Update();
    EXPECT_NEAR(m_Listener.m_afPos[0][0], 10.0f, 1e-4f);
    EXPECT_NEAR(m_Listener.m_afPos[0][1], 23.0f, 1e-4f);
    EXPECT_NEAR(m_Listener.m_afPos[0][2], 5.0f, 1e-4f);

    // The strategy camera: half way between the camera and its look-at point.
    Kesh::Vars::listener_DistanceFromCamera.Set(0.0f);
    Kesh::Vars::listener_RTSLookAtContribution.Set(0.5f);
    m_Views.ActivateCamera(Kesh::ckRts, 0);
    PlaceCamera(0, {0, 0, 4000}, {1000, 0, 0});
    m_Views.GetRtsCam(0)->m_vLookAt = Vec3{20.0f, 10.0f, 0.0f};
    Update();
    EXPECT_NEAR(m_Listener.m_afPos[0][0], 10.0f, 1e-4f);
    EXPECT_NEAR(m_Listener.m_afPos[0][1], 5.0f, 1e-4f);
    EXPECT_NEAR(m_Listener.m_afPos[0][2], 20.0f, 1e-4f);

    // The third-person camera: the eye where its move is at the game time, towards the
    // followed point raised by the offset.
    ThirdPerson* p3 = new ThirdPerson;
    Vell::ThirdPersonCam* pOld = m_Views.GetView(0)->m_pThirdPersonCam;
    m_Views.GetView(0)->m_pThirdPersonCam = p3;
    m_Views.ActivateCamera(Kesh::ckThirdPerson, 0);
    p3->follow = Tamb::Point(10000, 0, 0);
    p3->m_Eye.from = Tamb::Point(0, 0, 0);
    p3->m_Eye.to = Tamb::Point(0, 2000, 0);
    p3->m_Eye.start = 99000;
    p3->m_Eye.end = 101000;
    Update(); // the game time 100000 is half way through the move
    const float c = Kesh::Vars::listener_Camera3pLookAtContribution.m_fValue;
    const float h = Kesh::Vars::listener_Camera3pVerticalOffset.m_fValue;
    EXPECT_NEAR(m_Listener.m_afPos[0][0], c * 100.0f, 1e-3f);
    EXPECT_NEAR(m_Listener.m_afPos[0][1], (1.0f - c) * 10.0f, 1e-3f);
    EXPECT_NEAR(m_Listener.m_afPos[0][2], c * h, 1e-3f);
    Kesh::g_GameTimeWheel.m_nTime = 200000; // the move is over: its end point
    Update();
    EXPECT_NEAR(m_Listener.m_afPos[0][1], (1.0f - c) * 20.0f, 1e-3f);
    m_Views.ActivateCamera(Kesh::ckNone, 0);
    m_Views.GetView(0)->m_pThirdPersonCam = pOld;
    delete p3;
}

TEST_F(Listener, NoSoundOutlivesItsObject)
{
    // Destroyed: detached and stopped.
    GameObject* a = Bell({1000, 0, 0});
    Update();
    const int32_t ha = Last()->m_nHandle;
    a->RemoveFromWorld(false, nullptr);
    for (int i = 0; i < 4; ++i) // the record is freed once its deletion has aged
        Kesh::GetCurrentMap()->CollectGarbage();
    EXPECT_EQ(Tamb::FindLiveSound(ha), nullptr);
    Update(); // nothing reads the freed record

    // Moved in memory: the sound follows the new record.
    GameObject* b = Bell({1000, 0, 0});
    Update();
    kesh_test::RecordingSound* sb = Last();
    GameObject* b2 = b->Reallocate(b->m_uClassFlags | Kesh::cfComponentCustomData);
    ASSERT_NE(b2, b);
    EXPECT_EQ(sb->m_pObject, b2);
    b2->SetPos({4000, 0, 0}, Kesh::g_GameTimeWheel.m_nTime, 0);
    Kesh::GetCurrentMap()->CollectGarbage();
    Update();
    EXPECT_NEAR(sb->pos[0], 40.0f, 0.01f);

    // The map goes: every attached sound stops, a free one stays.
    int32_t hFree = 0;
    const Tamb::Point p(100, 0, 0);
    ASSERT_EQ(Kesh::PlayPositionalSound(&m_Listener, hFree, "free.wav", &m_Type, 1000, 0, 0, &p, nullptr, -1.0f, 0, 0, 0),
              nullptr);
    Last();
    Kesh::StopAllObjectSounds();
    EXPECT_EQ(Tamb::FindLiveSound(sb->m_nHandle), nullptr);
    EXPECT_NE(Tamb::FindLiveSound(hFree), nullptr);
    EXPECT_EQ(sb->m_pObject, nullptr);
}

TEST_F(Listener, TickRunsAtTheUpdateInterval)
{
    Kesh::ResetSoundListenerTick();
    Kesh::SoundListener* pSaved = Kesh::g_pSoundListener;
    Kesh::g_pSoundListener = &m_Listener;
    Kesh::Vars::listener_MainView.Set(9);
    Kesh::TickSoundListener(1000); // the first call runs
    EXPECT_EQ(Kesh::Vars::listener_MainView.m_nValue, 3);
    Kesh::Vars::listener_MainView.Set(9);
    Kesh::TickSoundListener(1019);
    EXPECT_EQ(Kesh::Vars::listener_MainView.m_nValue, 9);
    Kesh::TickSoundListener(1020);
    EXPECT_EQ(Kesh::Vars::listener_MainView.m_nValue, 3);
    Kesh::g_pSoundListener = pSaved;
    Kesh::ResetSoundListenerTick();
}

} // namespace
