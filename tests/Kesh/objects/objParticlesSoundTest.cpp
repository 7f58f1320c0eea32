// Particle systems and sounds on objects, against a fake particle library and the sound manager
// with a recording back end: names and
// start words, the bank and type cases of SetSound, fades of playing voices, and a listener
// thread beside the game thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "Tamb/fs/fsMount.h"
#include "Tamb/sound/sndLiveSound.h"
#include "objTestDoubles.h"
#include "objTestWorld.h"
#include "objects/objParticles.h"
#include "script/luaThreads.h"
#include "testPaths.h"
#include "testSounds.h"

namespace {

namespace stdfs = std::filesystem;
using Kesh::GameObject;

// Registers itself as the particle library for as long as it lives, so the systems a test can find
// are those in defs.
class FakeParticles : public Kesh::IParticleLibrary
{
public:
    FakeParticles() { Kesh::SetParticleLibrary(this); }
    ~FakeParticles() override { Kesh::SetParticleLibrary(nullptr); }
    bool FindParticleSystem(const StrID& id, Kesh::ParticleSystemInfo& out) override
    {
        auto it = defs.find(id.IsEmpty() ? "" : id.c_str());
        // An empty id is refused even if defs had an entry under the empty text.
        if (it == defs.end() || id.IsEmpty())
            return false;
        out = it->second;
        return true;
    }
    bool GetFrameTime(bool bGameTime, int32_t& n) override
    {
        // The two clocks return different fixed numbers, so a start word of 1234 or 5678 shows
        // which clock was asked.
        n = bGameTime ? 1234 : 5678;
        return true;
    }
    std::map<std::string, Kesh::ParticleSystemInfo> defs;
};

// The catalogues the script loaders would fill: a type "sfx" and a bank "ring" of one file, whose
// duration comes from a duration file read through the file systems.
class SampleSounds
{
public:
    SampleSounds()
    {
        pType = Tamb::CreateSoundType("sfx");
        pType->m_fMinDistance = 250.0f;
        pType->m_nLimit = 1000;
        pBank = Tamb::CreateSoundBank("ring");
        pBank->m_pType = pType;
        pBank->m_nVolume = 800;
        // With no distance of its own the bank falls back on the 250 of its type, which the bank
        // test checks.
        pBank->m_fMinDistance = -1.0f;
        pBank->m_uFlags = Tamb::uSoundBankLooping;
        pBank->m_nDefaultFadeMs = 60;
        pBank->m_nOffset = 150;
        pBank->m_aFiles = {"bank_sample.wav"};
        pBank->m_aWeights = {1};
        pBank->m_nSilenceWeight = 0;
        pBank->m_nTotalWeight = -1;

        const stdfs::path root = stdfs::path(kesh_test::BinaryDir()) / "object_sound_tests";
        stdfs::create_directories(root);
        // The size is passed because the text holds zero bytes: 15 characters of the name, its
        // closing zero and a four-byte duration, low byte first, make 20. The duration is the 2500
        // that the bank test expects.
        std::ofstream(root / "durations.bin", std::ios::binary).write("bank_sample.wav\0\xC4\x09\0\0", 20);
        EXPECT_EQ(FS::BuildFileSystemTree((root.string() + "/").c_str()), nullptr);
        EXPECT_EQ(Tamb::LoadSoundDurations("durations.bin"), nullptr);
        // The durations are cached by now, so the file systems are taken down again before a test
        // runs.
        FS::ReleaseMountTargets();
        FS::SetRoot(nullptr);
        FS::ClearCodecs();
    }
    ~SampleSounds() { Tamb::ClearSoundDurations(); }
    // A live sound of the type, as the listener would start it.
    Tamb::Sound* Start()
    {
        Tamb::Sound* p = nullptr;
        EXPECT_EQ(Tamb::StartSound(p, "bank_sample.wav", pType, 0, 0, nullptr, 0, 0), nullptr);
        return p;
    }
    Tamb::SoundType* pType;
    Tamb::SoundBank* pBank;
    kesh_test::RecordingSoundLib lib;
};

// The classes differ in one flag or component at a time: BareSmoke takes particles but has no
// custom data to hold them, Rock has the data but not the particle flag, and Mute has the sound
// component without being audible. Members are destroyed in reverse order, so the sounds and the
// particle library go before the world.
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
        Kesh::g_GameTimeWheel.m_nTime = 10000;
    }
    // The time wheel is global, so it is set back for the tests that follow.
    ~ObjectSoundTest() override { Kesh::g_GameTimeWheel.m_nTime = 0; }

    kesh_test::TestWorld m_World;
    kesh_test::RecordingServices m_Services;
    FakeParticles m_Particles;
    SampleSounds m_Sounds;
};

// Each case places a fresh object. An unknown name on a proper class is still stored, though the
// call returns false and the start word becomes 0, while a class lacking the flag or the data
// keeps an empty name.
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
        // All ones stand for an untouched word, so a refused call can be told from one that wrote
        // 0.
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
        // The clock flag is compared just for names that were found; the empty and the unknown
        // name leave it unchecked.
        if (c.bResult && *c.szName) {
            EXPECT_EQ((o->m_uGameFlags & Kesh::gofRealTimeAnim) != 0, c.bRealTime) << c.szName;
        }
    }
    // A new name clears the important mark.
    GameObject* o = m_World.Place("Smoke", {100, 100, 0});
    // Sets the top bit by hand; the start word 5678 written with the new name must not carry it
    // over.
    o->GetCustomData()->m_Words[0] |= 0x80000000u;
    o->SetParticlesName(StrID("fire"));
    EXPECT_FALSE(o->GetCustomData()->m_Words[0] & 0x80000000u);
}

TEST_F(ObjectSoundTest, BanksScaleTheVolumeAndDelayTheStart)
{
    GameObject* o = m_World.Place("Bell", {100, 100, 0});
    // Volume 500 is scaled by the bank's 800 in 1000, giving 400. The fade of -1 asks for the
    // bank's default of 60, and looping comes from the bank although the call passes false.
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
    // With a type given, the name is a plain file name: the volume stays 900 unscaled, and a fade
    // of -1 becomes 0.
    o->SetSound(szName, "sfx", 900, -1, true);
    Kesh::SoundData* s = o->GetSoundData();
    // The caller's buffer is local, so the object must hold its own copy of the text and mark it
    // as owned.
    EXPECT_NE(s->m_szName, szName);
    EXPECT_STREQ(s->m_szName, "door.wav");
    EXPECT_EQ(s->m_uFlags, Kesh::uSoundNameOwned | Tamb::uSoundBankLooping);
    EXPECT_EQ(s->m_nVolume, 900);
    EXPECT_EQ(s->m_nFadeTime, 0) << "a type has no fade time of its own";
    EXPECT_FLOAT_EQ(s->m_fRadius, 250.0f);
    EXPECT_TRUE(o->m_uEnumFlags & Kesh::efAudible);
    o->StopSound();   // frees the copy (the sanitizer run checks)
    EXPECT_EQ(s->m_szName, nullptr);
    EXPECT_FALSE(o->m_uEnumFlags & Kesh::efAudible);

    for (auto [szSound, szType] : {std::pair{"door.wav", "nosuchtype"}, {"door.wav", nullptr}}) {
        // A valid sound is set first in each round, so the null name afterwards proves that the
        // failed call stopped it rather than that nothing was ever set.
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
    Tamb::Sound* pLive = m_Sounds.Start();
    ASSERT_NE(pLive, nullptr);
    // Adding 256 leaves the low eight bits of the handle as they were but makes it a different
    // handle, so the live voice must not be faded.
    o->GetSoundData()->m_nVoice = pLive->m_nHandle + 256; // the slot went to another voice
    o->SetSound("ring", nullptr, 1000, 300, false);
    EXPECT_EQ(pLive->m_nFadeDelta, 0);
    // Now the handle matches, and the same call has to start a fade of 300 on the voice, with the
    // target -1 that ends in a stop.
    o->GetSoundData()->m_nVoice = pLive->m_nHandle;
    o->SetSound("ring", nullptr, 1000, 300, false);
    EXPECT_EQ(pLive->GetFadeTarget(), -1);
    EXPECT_EQ(pLive->m_nFadeTime, 300);
    // The fade ends in a stop and a release.
    Tamb::UpdateSounds(300);
    EXPECT_EQ(Tamb::FindLiveSound(o->GetSoundData()->m_nVoice), nullptr);
    EXPECT_EQ(m_Sounds.lib.nReleased, 1);
}

// A sound thread starts, fades and stops voices under the table lock while the game thread
// re-sets sounds whose voices they may be.
TEST_F(ObjectSoundTest, SoundThreadBesideSetSound)
{
    GameObject* o = m_World.Place("Bell", {100, 100, 0});
    std::atomic<bool> bDone{false};
    std::atomic<int> nRounds{0};
    std::atomic<int32_t> nHandle{0};
    std::thread worker([&] {
        while (!bDone.load()) {
            {
                // The lock covers both the start and the update, so the game thread cannot meet a
                // voice that is half started or half released.
                Tamb::CritSecLock lock(Tamb::GetSoundTableLock());
                if (Tamb::Sound* p = m_Sounds.Start())
                    nHandle = p->m_nHandle;
                Tamb::UpdateSounds(50);
            }
            nRounds.fetch_add(1);
        }
    });
    // Waits for one full round, so that a handle has normally been published before the loop below
    // uses it.
    while (nRounds.load() < 1)
        std::this_thread::yield();
    for (int i = 0; i < 200; ++i) {
        // The handle may belong to a voice that the worker has already stopped, so SetSound meets
        // live and dead voices alike.
        o->GetSoundData()->m_nVoice = nHandle.load();
        // Odd rounds name the bank and even ones a file of the type, so owned and unowned names
        // replace each other. The fade grows from 0 to 199.
        o->SetSound(i % 2 ? "ring" : "door.wav", "sfx", 1000, i, false);
    }
    bDone = true;
    worker.join();
    // Both names can be played, so the object must still be audible whatever the worker did to the
    // voices.
    EXPECT_TRUE(o->m_uEnumFlags & Kesh::efAudible);
}

} // namespace
