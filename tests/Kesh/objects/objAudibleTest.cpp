// The listener's pass over audible objects on the sound manager with a recording back end: when a voice starts, where
// it joins the sound, its fade-in, the range test, limits, failed starts, and the re-entrant
// live-sound lock.
#include "objects/objAudible.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Tamb/sound/sndLiveSound.h"
#include "objTestWorld.h"
#include "objects/objFlags.h"
#include "script/luaThreads.h"
#include "testSounds.h"
#include "vars/varCatalogue.h"

namespace {

using Kesh::GameObject;

// The back end records each start: its sound's name, offset and flags, whether the starting
// thread holds the table lock (taken again) and whether another thread could get it meanwhile.
struct Start
{
    std::string sName;
    int32_t nOffset;
    uint32_t uFlags;
    bool bRelocked, bOtherLocked;
};
std::vector<Start> g_Starts;

class StartRecorder : public kesh_test::RecordingSoundLib
{
public:
    StartRecorder()
    {
        g_Starts.clear();
        pfnOnCreate = [](kesh_test::RecordingSoundLib*) {
            Tamb::CriticalSection& cs = Tamb::GetSoundTableLock();
            bool bOtherGotIt = true;
            std::thread([&] {
                bOtherGotIt = cs.TryEnter();
                if (bOtherGotIt)
                    cs.Leave();
            }).join();
            g_Starts.push_back({"", 0, 0, cs.IsHeldByMe(), bOtherGotIt});
        };
    }
    Tamb::Sound* CreateSound(const char* szName, Tamb::SoundType* pType, int32_t nOffset, uint32_t uFlags,
                             Tamb::SoundFile* pStream) override
    {
        Tamb::Sound* p = RecordingSoundLib::CreateSound(szName, pType, nOffset, uFlags, pStream);
        g_Starts.back().sName = szName;
        g_Starts.back().nOffset = nOffset;
        g_Starts.back().uFlags = uFlags;
        return p;
    }
};

constexpr int32_t nNow = 100000;
constexpr int32_t nInterval = 20; // join threshold 21

class AudiblePass : public ::testing::Test
{
protected:
    AudiblePass()
    {
        m_World.AddClass("Bell", Kesh::cfAudible | Kesh::cfComponentSound);
        m_World.AddClass("Stone");
        Kesh::g_GameTimeWheel.m_nTime = nNow;
        m_Type.m_nLimit = 8;
        m_nFade = Kesh::Vars::listener_FadeSoundsTime.m_nValue;
        m_nMask = Kesh::Vars::listener_ViewListenMask.m_nValue;
        m_nMain = Kesh::Vars::listener_MainView.m_nValue;
        Kesh::Vars::listener_FadeSoundsTime.Set(100);
        Kesh::Vars::listener_ViewListenMask.Set(1);
        Kesh::Vars::listener_MainView.Set(0);
    }
    ~AudiblePass() override
    {
        Kesh::g_GameTimeWheel.m_nTime = 0;
        Tamb::ResumeSounds(~0u);
        Kesh::Vars::listener_FadeSoundsTime.Set(m_nFade);
        Kesh::Vars::listener_ViewListenMask.Set(m_nMask);
        Kesh::Vars::listener_MainView.Set(m_nMain);
    }
    // A Bell at p (world units) whose sound began elapsed ms ago.
    GameObject* Bell(Tamb::Point p, int32_t nElapsed, int32_t nFadeIn = 0, int32_t nDuration = -1, uint32_t uFlags = 0)
    {
        GameObject* o = m_World.Place("Bell", p);
        Kesh::SoundData* s = o->GetSoundData();
        s->m_szName = const_cast<char*>("bell.wav");
        s->m_pType = &m_Type;
        s->m_nStartTime = nNow - nElapsed;
        s->m_nFadeTime = nFadeIn;
        s->m_nLength = nDuration;
        s->m_nVolume = 1000;
        s->m_fRadius = 400.0f;
        s->m_uFlags = uFlags;
        o->SetEnumFlags(Kesh::efAudible);
        return o;
    }
    // One update with a single listener at the origin hearing 300 m around.
    void Update(std::vector<Kesh::ListenerView> views = {{{0.0f, 0.0f, 0.0f}, 300.0f}})
    {
        Kesh::RunAudibleObjectPass(m_World.Map(), nullptr, views, nInterval);
    }
    static bool Audible(GameObject* o) { return (o->m_uEnumFlags & Kesh::efAudible) != 0; }

    kesh_test::TestWorld m_World;
    Tamb::SoundType m_Type; // outlives the sounds of the back end
    StartRecorder m_Lib;
    int32_t m_nFade = 0, m_nMask = 0, m_nMain = 0;
};

TEST_F(AudiblePass, TheWorkedFades)
{
    const struct
    {
        int32_t nFadeIn, nElapsed, nFadeTime;
        int32_t nStartVolume, nLeft; // right after the start
    } cases[] = {
        {0, 0, 100, 0, 100},       // a 100 ms ramp from silence
        {0, 150, 100, 500, 50},    // joins half way up, full after 50 ms
        {0, 5000, 100, 1000, 0},   // long running: at full volume
        {2000, 500, 100, 266, 1100},
        {0, 0, 0, 1000, 0},        // no fade time: at once
    };
    for (const auto& c : cases)
    {
        Kesh::Vars::listener_FadeSoundsTime.Set(c.nFadeTime);
        GameObject* o = Bell({1000, 2000, 300}, c.nElapsed, c.nFadeIn);
        const size_t nBefore = m_Lib.created.size();
        Update();
        ASSERT_EQ(m_Lib.created.size(), nBefore + 1) << c.nElapsed;
        const kesh_test::RecordingSound& s = *m_Lib.created.back();
        EXPECT_EQ(s.m_nVolume, c.nStartVolume) << c.nFadeIn << "/" << c.nElapsed;
        EXPECT_EQ(s.m_nFadeTime, c.nLeft) << c.nFadeIn << "/" << c.nElapsed;
        EXPECT_EQ(s.GetFadeTarget(), 1000);
        EXPECT_EQ(g_Starts.back().nOffset, c.nElapsed > nInterval + 1 ? c.nElapsed : 0);
        EXPECT_EQ(s.m_pObject, o);
        EXPECT_EQ(s.nResumes, 1);
        EXPECT_EQ(s.m_fLoudDistance, 400.0f);
        EXPECT_EQ(o->GetSoundData()->m_nVoice, s.m_nHandle);
        EXPECT_EQ(s.pos, (std::vector<float>{10.0f, 20.0f, 3.0f})) << "metres";
        EXPECT_TRUE(Audible(o));
        const bool bSilenceFirst = !s.applied.empty() && s.applied.front() == 0;
        EXPECT_EQ(bSilenceFirst, c.nFadeTime != 0) << "a ramp starts from silence; no fade time sets the volume";
        o->ClearEnumFlags(Kesh::efAudible); // out of the next rounds
    }
}

TEST_F(AudiblePass, JoinDurationAndClockEdges)
{
    const struct
    {
        int32_t nElapsed, nDuration;
        uint32_t uFlags;
        bool bStarts;
        int32_t nOffset;
    } cases[] = {
        {nInterval + 1, -1, 0, true, 0},
        {nInterval + 2, -1, 0, true, nInterval + 2},
        {1000, 1000, 0, false, 0},      // ended
        {999, 1000, 0, true, 999},
        {100000, -1, 0, true, 100000},  // unknown duration never ends here
        {5000, 1000, 0x200, true, 5000}, // looping
        {-500, 100, 0, true, 0},        // begins later: joins at the start, does not end
    };
    for (const auto& c : cases)
    {
        GameObject* o = Bell({100, 100, 0}, c.nElapsed, 0, c.nDuration, c.uFlags);
        const size_t nBefore = g_Starts.size();
        Update();
        ASSERT_EQ(g_Starts.size(), nBefore + (c.bStarts ? 1 : 0)) << c.nElapsed;
        if (c.bStarts)
        {
            EXPECT_EQ(g_Starts.back().nOffset, c.nOffset) << c.nElapsed;
            EXPECT_EQ(g_Starts.back().uFlags, c.uFlags);
            EXPECT_TRUE(Audible(o));
            o->ClearEnumFlags(Kesh::efAudible);
            continue;
        }
        EXPECT_FALSE(Audible(o)) << "an ended sound leaves the pass";
        EXPECT_EQ(o->GetSoundData()->m_szName, nullptr);
        EXPECT_EQ(o->GetSoundData()->m_nVolume, 1000);
        EXPECT_EQ(o->GetSoundData()->m_fRadius, 400.0f);
    }
}

TEST_F(AudiblePass, TheMainListenerDecidesTheRange)
{
    // 12 m threshold and 400 loud distance: 240 m is out, just inside is in.
    GameObject* pFar = Bell({24000, 0, 0}, 0);
    Update();
    EXPECT_TRUE(g_Starts.empty());
    EXPECT_TRUE(Audible(pFar)) << "too far stays audible";
    pFar->ClearEnumFlags(Kesh::efAudible);
    Bell({23999, 0, 0}, 0);
    Update();
    EXPECT_EQ(g_Starts.size(), 1u);

    // Heard from two views: one voice. Near a second view only, far from the main one: none.
    g_Starts.clear();
    Kesh::Vars::listener_ViewListenMask.Set(3);
    GameObject* pBoth = Bell({20000, 20000, 0}, 0);
    GameObject* pSecond = Bell({2000, 1000, 0}, 0);
    const std::vector<Kesh::ListenerView> views = {{{200.0f, 200.0f, 0.0f}, 100.0f}, {{20.0f, 20.0f, 0.0f}, 300.0f}};
    Update(views);
    Update(views);
    ASSERT_EQ(g_Starts.size(), 1u);
    EXPECT_EQ(m_Lib.created.back()->m_pObject, pBoth);
    EXPECT_TRUE(Audible(pSecond));

    // The second view as the main one; a main view past the views there are is the last one.
    Kesh::Vars::listener_MainView.Set(9);
    Update(views);
    ASSERT_EQ(g_Starts.size(), 2u);
    EXPECT_EQ(m_Lib.created.back()->m_pObject, pSecond);
}

TEST_F(AudiblePass, LimitsFailedStartsAndSoundlessObjects)
{
    m_Type.m_nLimit = 0;
    GameObject* o = Bell({100, 100, 0}, 0);
    Update();
    Update();
    EXPECT_TRUE(g_Starts.empty()) << "a type at its limit is skipped";
    EXPECT_TRUE(Audible(o));
    // The replace flag tries; with nothing to replace the start fails and is tried again.
    o->GetSoundData()->m_uFlags = Tamb::uSoundReplace;
    m_Type.m_uFlags = Tamb::uSoundReplace;
    Update();
    Update();
    EXPECT_TRUE(g_Starts.empty());
    EXPECT_EQ(o->GetSoundData()->m_nVoice, 0);
    EXPECT_TRUE(Audible(o));
    m_Type.m_nLimit = 1;
    Update();
    ASSERT_EQ(g_Starts.size(), 1u);
    EXPECT_NE(o->GetSoundData()->m_nVoice, 0);
    EXPECT_TRUE(g_Starts[0].bRelocked) << "starting takes the table lock again";
    EXPECT_FALSE(g_Starts[0].bOtherLocked) << "the pass holds it meanwhile";
    m_Type.m_uFlags = 0;

    GameObject* pPaused = Bell({100, 100, 0}, 0);
    m_Type.m_nLimit = 8;
    Tamb::PauseSounds(1, false);
    Update();
    EXPECT_EQ(g_Starts.size(), 1u) << "paused sounds: no pass";
    Tamb::ResumeSounds(1);
    Update();
    Update();
    EXPECT_EQ(g_Starts.size(), 2u) << "a running voice is left alone";
    EXPECT_EQ(m_Lib.created.back()->m_pObject, pPaused);

    GameObject* pNoType = Bell({100, 100, 0}, 0);
    pNoType->GetSoundData()->m_pType = nullptr;
    GameObject* pNoName = Bell({100, 100, 0}, 0);
    pNoName->GetSoundData()->m_szName = nullptr;
    GameObject* pStone = m_World.Place("Stone", {100, 100, 0});
    pStone->SetEnumFlags(Kesh::efAudible);
    Update();
    for (GameObject* p : {pNoType, pNoName, pStone})
        EXPECT_FALSE(Audible(p)) << "no playable sound leaves the pass";
    EXPECT_EQ(g_Starts.size(), 2u);
}

} // namespace
