// Particle systems and sounds on objects against fake particle and sound libraries: names and
// start words, the bank and type cases of SetSound, fades of playing voices, and a listener
// thread beside the game thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <thread>

#include "Tamb/sound/sndObjectSounds.h"
#include "objTestDoubles.h"
#include "objTestWorld.h"
#include "objects/objParticles.h"
#include "script/luaThreads.h"

namespace {

using Kesh::GameObject;

class FakeParticles : public Kesh::IParticleLibrary
{
public:
    FakeParticles() { Kesh::SetParticleLibrary(this); }
    ~FakeParticles() override { Kesh::SetParticleLibrary(nullptr); }
    bool FindParticleSystem(const StrID& id, Kesh::ParticleSystemInfo& out) override
    {
        auto it = defs.find(id.IsEmpty() ? "" : id.c_str());
        if (it == defs.end() || id.IsEmpty())
            return false;
        out = it->second;
        return true;
    }
    bool GetFrameTime(bool bGameTime, int32_t& n) override
    {
        n = bGameTime ? 1234 : 5678;
        return true;
    }
    std::map<std::string, Kesh::ParticleSystemInfo> defs;
};

class FakeSounds : public Tamb::IObjectSoundLib
{
public:
    FakeSounds() { Tamb::SetObjectSoundLib(this); }
    ~FakeSounds() override { Tamb::SetObjectSoundLib(nullptr); }
    const void* FindSoundBank(const char* sz) override { return banks.count(sz) ? &banks[sz] : nullptr; }
    Tamb::SoundBankInfo GetBankInfo(const void* p) override { return *static_cast<const Tamb::SoundBankInfo*>(p); }
    const char* PickSample(const void*, int32_t) override { return "bank_sample.wav"; }
    const void* FindSoundTypeByName(const char* sz) override { return sz && types.count(sz) ? &types[sz] : nullptr; }
    Tamb::SoundTypeInfo GetTypeInfo(const void* p) override { return *static_cast<const Tamb::SoundTypeInfo*>(p); }
    int32_t GetCachedSoundDuration(const char*) override { return 2500; }
    bool IsVoiceLive(int32_t n) override { return live.count(n & 0xFF) && live[n & 0xFF] == n; }
    void SetVoiceVolume(int32_t n, int32_t nVolume, int32_t nTime) override
    {
        volumes.push_back({n, nVolume, nTime});
        if (nVolume == -1)
            live.erase(n & 0xFF);
    }
    std::map<std::string, Tamb::SoundBankInfo> banks;
    std::map<std::string, Tamb::SoundTypeInfo> types;
    std::map<int32_t, int32_t> live;   // table slot -> voice id
    struct Change
    {
        int32_t nVoice, nVolume, nTime;
    };
    std::vector<Change> volumes;
};

class ObjectSoundTest : public ::testing::Test
{
protected:
    ObjectSoundTest()
    {
        m_World.AddClass("Smoke", Kesh::cfParticles | Kesh::cfComponentCustomData);
        m_World.AddClass("BareSmoke", Kesh::cfParticles);
        m_World.AddClass("Rock", Kesh::cfComponentCustomData);
        m_World.AddClass("Bell", Kesh::cfAudible | Kesh::cfComponentSound);
        m_World.AddClass("Mute", Kesh::cfComponentSound);
        m_Particles.defs["fire"] = {700, false, true, false};
        m_Particles.defs["clock"] = {0, true, false, true};
        m_Sounds.types["sfx"] = {250.0f, 40};
        m_Sounds.banks["ring"] = {&m_Sounds.types["sfx"], 800, -1.0f, Tamb::uSoundBankLooping, 60, 150, -1};
        Kesh::g_GameTimeWheel.m_nTime = 10000;
    }
    ~ObjectSoundTest() override { Kesh::g_GameTimeWheel.m_nTime = 0; }

    kesh_test::TestWorld m_World;
    kesh_test::RecordingServices m_Services;
    FakeParticles m_Particles;
    FakeSounds m_Sounds;
};

TEST_F(ObjectSoundTest, ParticleNamesSetTheStartWordAndTheClock)
{
    struct Case
    {
        const char* szClass;
        const char* szName;
        bool bResult;
        const char* szStored;   // null: unchanged
        uint32_t uWord0;
        bool bRealTime;
    } cases[] = {
        {"Smoke", "fire", true, "fire", 5678, true},    // animation time
        {"Smoke", "clock", true, "clock", 1234, false}, // "game_time_animated"
        {"Smoke", "", true, "", 0, false},
        {"Smoke", "nothing", false, "nothing", 0, false},
        {"Rock", "fire", false, nullptr, 0xFFFFFFFF, false},
        {"BareSmoke", "fire", false, nullptr, 0, false},
    };
    for (const Case& c : cases) {
        GameObject* o = m_World.Place(c.szClass, {100, 100, 0});
        if (Kesh::CustomData* d = o->GetCustomData())
            d->m_Words[0] = 0xFFFFFFFF;
        EXPECT_EQ(o->SetParticlesName(StrID(c.szName)), c.bResult) << c.szClass << " " << c.szName;
        if (!c.szStored) {
            EXPECT_TRUE(o->GetParticlesName().IsEmpty());
            if (Kesh::CustomData* d = o->GetCustomData()) {
                EXPECT_EQ(d->m_Words[0], c.uWord0);
            }
            continue;
        }
        EXPECT_EQ(o->GetParticlesName(), StrID(c.szStored));
        EXPECT_EQ(o->GetCustomData()->m_Words[0], c.uWord0) << c.szName;
        if (c.bResult && *c.szName) {
            EXPECT_EQ((o->m_uGameFlags & Kesh::gofRealTimeAnim) != 0, c.bRealTime) << c.szName;
        }
    }
    // A new name clears the important mark.
    GameObject* o = m_World.Place("Smoke", {100, 100, 0});
    o->GetCustomData()->m_Words[0] |= 0x80000000u;
    o->SetParticlesName(StrID("fire"));
    EXPECT_FALSE(o->GetCustomData()->m_Words[0] & 0x80000000u);
}

TEST_F(ObjectSoundTest, BanksScaleTheVolumeAndDelayTheStart)
{
    GameObject* o = m_World.Place("Bell", {100, 100, 0});
    o->SetSound("ring", nullptr, 500, -1, false);
    const Kesh::SoundData* s = o->GetSoundData();
    EXPECT_EQ(s->m_nVolume, 400);
    EXPECT_EQ(s->m_nStartTime, o->GetTime() + 150);
    EXPECT_STREQ(s->m_szName, "bank_sample.wav");
    EXPECT_EQ(s->m_uFlags, Tamb::uSoundBankLooping);   // forced on, name not owned
    EXPECT_EQ(s->m_nLength, 2500);                     // the file's cached duration
    EXPECT_EQ(s->m_nFadeTime, 60);
    EXPECT_FLOAT_EQ(s->m_fRadius, 250.0f);            // the type's, the bank has none
    EXPECT_TRUE(o->m_uEnumFlags & Kesh::efAudible);
}

TEST_F(ObjectSoundTest, TypedNamesAreOwnedCopiesAndUnknownNamesStop)
{
    GameObject* o = m_World.Place("Bell", {100, 100, 0});
    char szName[] = "door.wav";
    o->SetSound(szName, "sfx", 900, -1, true);
    Kesh::SoundData* s = o->GetSoundData();
    EXPECT_NE(s->m_szName, szName);
    EXPECT_STREQ(s->m_szName, "door.wav");
    EXPECT_EQ(s->m_uFlags, Kesh::uSoundNameOwned | Tamb::uSoundBankLooping);
    EXPECT_EQ(s->m_nVolume, 900);
    EXPECT_EQ(s->m_nFadeTime, 40);
    EXPECT_TRUE(o->m_uEnumFlags & Kesh::efAudible);
    o->StopSound();   // frees the copy (the sanitizer run checks)
    EXPECT_EQ(s->m_szName, nullptr);
    EXPECT_FALSE(o->m_uEnumFlags & Kesh::efAudible);

    for (auto [szSound, szType] : {std::pair{"door.wav", "nosuchtype"}, {"door.wav", nullptr}}) {
        o->SetSound("door.wav", "sfx", 900, 0, false);
        o->SetSound(szSound, szType, 900, 0, false);
        EXPECT_EQ(o->GetSoundData()->m_szName, nullptr);
        EXPECT_FALSE(o->m_uEnumFlags & Kesh::efAudible);
    }
    // Without cfAudible nothing plays.
    GameObject* mute = m_World.Place("Mute", {100, 100, 0});
    mute->SetSound("ring", nullptr, 1000, 0, false);
    EXPECT_EQ(mute->GetSoundData()->m_szName, nullptr);
    EXPECT_FALSE(mute->m_uEnumFlags & Kesh::efAudible);
}

TEST_F(ObjectSoundTest, ANewSoundFadesOutTheLiveVoiceOnly)
{
    GameObject* o = m_World.Place("Bell", {100, 100, 0});
    o->SetSound("ring", nullptr, 1000, 0, false);
    o->GetSoundData()->m_nVoice = 0x305;
    m_Sounds.live[5] = 0x405;   // the slot went to another voice
    o->SetSound("ring", nullptr, 1000, 300, false);
    EXPECT_TRUE(m_Sounds.volumes.empty());
    o->GetSoundData()->m_nVoice = 0x405;
    o->SetSound("ring", nullptr, 1000, 300, false);
    ASSERT_EQ(m_Sounds.volumes.size(), 1u);
    EXPECT_EQ(m_Sounds.volumes[0].nVoice, 0x405);
    EXPECT_EQ(m_Sounds.volumes[0].nVolume, -1);
    EXPECT_EQ(m_Sounds.volumes[0].nTime, 300);
}

// A listener thread walks the voice table under its lock while the game thread re-sets sounds.
TEST_F(ObjectSoundTest, ListenerBesideSetSound)
{
    GameObject* o = m_World.Place("Bell", {100, 100, 0});
    std::atomic<bool> bDone{false};
    std::atomic<int> nRounds{0};
    std::thread listener([&] {
        while (!bDone.load()) {
            {
                std::lock_guard<std::recursive_mutex> lock(m_Sounds.GetLiveSoundLock());
                m_Sounds.live[nRounds.load() & 0xFF] = nRounds.load();
            }
            nRounds.fetch_add(1);
        }
    });
    while (nRounds.load() < 1)
        std::this_thread::yield();
    for (int i = 0; i < 200; ++i) {
        o->GetSoundData()->m_nVoice = i & 0xFF;
        o->SetSound(i % 2 ? "ring" : "door.wav", "sfx", 1000, i, false);
    }
    bDone = true;
    listener.join();
    EXPECT_TRUE(o->m_uEnumFlags & Kesh::efAudible);
}

} // namespace
