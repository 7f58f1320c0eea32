// The sound manager on a recording back end and a test clock: the start and replace rules,
// handles, volumes and fades, pause reasons, bank picks, the duration cache and the shutdown.
#include "Tamb/sound/sndLiveSound.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Tamb/base/tbOS.h"
#include "Tamb/base/tbPeriodic.h"
#include "Tamb/base/tbTask.h"
#include "Tamb/fs/fsMount.h"
#include "Tamb/sound/sndSoundLib.h"
#include "testSounds.h"

using namespace Tamb;
namespace stdfs = std::filesystem;

namespace {

// Milliseconds, moved by the tests alone. It gives sounds their age, while fades advance by the
// argument of UpdateSounds, so a test can move one without the other.
int32_t g_nNow = 100000;
int32_t TestClock() { return g_nNow; }

struct LiveSounds : ::testing::Test
{
    LiveSounds()
    {
        SetSoundClock(TestClock);
        g_nNow = 100000;
        type.m_sName = "test";
        // Above the 256 slots of the table, so a test can fill the table without reaching the
        // type's limit.
        type.m_nLimit = 300;
    }
    // Stopped sounds are released by an update, so the update follows the stop. This body runs
    // before the members are destroyed, while the type and the back end still exist. Clearing all
    // pause reasons keeps them from the next test.
    ~LiveSounds() override
    {
        StopAllSounds();
        UpdateSounds(0);
        ResumeSounds(~0u);
        SetSoundClock(nullptr);
    }
    // Returns null when the start is refused, with the reason in pError. A null error text means
    // success.
    Sound* Start(int32_t nOffset = 0, SoundType* pType = nullptr, ErrorText* pError = nullptr)
    {
        Sound* p = nullptr;
        ErrorText e = StartSound(p, "a.wav", pType ? pType : &type, nOffset, 0, nullptr, 0, 0);
        if (pError)
            *pError = e;
        return p;
    }
    // Members are destroyed in reverse order, so being declared before lib makes the type go last.
    SoundType type; // outlives the back end's sounds
    kesh_test::RecordingSoundLib lib;
};

TEST_F(LiveSounds, StartRules)
{
    // nLive is written straight into the type without any sound behind it. The rules are thus
    // tested on the counts alone, and a type can be full with nothing in the table to replace.
    const struct
    {
        const char* szWhat;
        int32_t nLimit, nLive;
        uint32_t uFlags;
        int32_t nOffset;
        uint32_t uPause;
        const char* szResult;
    } cases[] = {
        {"limit 0", 0, 0, 0, 0, 0, "replacing not available"},
        {"limit 0, replace", 0, 0, uSoundReplace, 0, 0, "cannot replace"},
        {"full, replace, offset 1", 1, 1, uSoundReplace, 1, 0, "newer sound exists"},
        {"disabled", 5, 0, uSoundTypeDisabled, 0, 0, "disabled"},
        {"paused", 5, 0, uSoundTypePausable, 0, 2, "paused"},
        {"paused but not pausable", 5, 0, 0, 0, 2, nullptr},
        {"room left", 5, 4, 0, 0, 0, nullptr},
    };
    for (const auto& c : cases)
    {
        SoundType t;
        t.m_nLimit = c.nLimit;
        t.m_nLive = c.nLive;
        t.m_uFlags = c.uFlags;
        // With false the call records the reasons without touching sounds already playing. A mask
        // of 0 records nothing.
        PauseSounds(c.uPause, false);
        ErrorText e = nullptr;
        Sound* p = Start(c.nOffset, &t, &e);
        EXPECT_STREQ(e, c.szResult) << c.szWhat;
        EXPECT_EQ(p != nullptr, c.szResult == nullptr) << c.szWhat;
        // The pause mask is global, so it is cleared before the next row.
        ResumeSounds(~0u);
        // The type t ends with this turn of the loop, so its sound must be stopped and released
        // first.
        if (p)
        {
            p->Stop();
            UpdateSounds(0);
        }
    }
    Sound* p = nullptr;
    EXPECT_STREQ(StartSound(p, "", &type, 0, 0, nullptr, 0, 0), "invalid param");
    EXPECT_STREQ(StartSound(p, "a.wav", nullptr, 0, 0, nullptr, 0, 0), "invalid param");
}

TEST_F(LiveSounds, AFullTypeReplacesItsOldestSoundOlderThan500ms)
{
    SoundType t;
    t.m_nLimit = 2;
    t.m_uFlags = uSoundReplace;
    Sound* a = Start(0, &t);
    g_nNow += 100;
    Sound* b = Start(0, &t);
    ASSERT_TRUE(a && b);
    g_nNow += 450; // a is 550 ms old, b 450
    // Handles are kept because a replaced sound may be released; looking up an old handle gives
    // null, whereas the old pointer could not be used.
    const int32_t nA = a->m_nHandle, nB = b->m_nHandle;
    Sound* c = Start(0, &t);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(FindLiveSound(nA), nullptr) << "the oldest went";
    EXPECT_EQ(FindLiveSound(nB), b);
    // One sound left and one came, so the count stays at the limit.
    EXPECT_EQ(t.m_nLive, 2);
    ErrorText e = nullptr;
    EXPECT_EQ(Start(0, &t, &e), nullptr);
    EXPECT_STREQ(e, "cannot replace") << "b is 450 ms old, c new";
    // The clock is now 601 ms past the start: b, begun at 100, is 501 ms old and may be replaced,
    // while c is 51.
    g_nNow += 51;
    EXPECT_NE(Start(0, &t), nullptr) << "b is past 500 ms now";
    EXPECT_EQ(FindLiveSound(nB), nullptr);
    UpdateSounds(0);
    // The two replaced sounds, a and b.
    EXPECT_EQ(lib.nReleased, 2);
    StopAllSounds(); // before the type goes
    UpdateSounds(0);
}

namespace {

// The table's own count of live slots, checked against the slots.
uint32_t CheckedLiveCount()
{
    // Held over the whole count, so that the table's number and the slots are read in the same
    // state.
    CritSecLock lock(GetSoundTableLock());
    uint32_t uLive = 0;
    Sound* const* aSlots = GetLiveSoundSlots(uLive);
    uint32_t n = 0;
    for (int i = 0; i < 256; ++i)
        n += aSlots[i] != nullptr;
    EXPECT_EQ(uLive, n);
    return uLive;
}

} // namespace

TEST_F(LiveSounds, Handles)
{
    // The counter holds the last handle given. The next is 0xFFFFFFFF, or -1 as a signed number;
    // the one after would be 0, which is skipped for 1.
    SetSoundHandleCounter(0xFFFFFFFE);
    Sound* a = Start();
    Sound* b = Start();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(uint32_t(a->m_nHandle), 0xFFFFFFFFu);
    EXPECT_EQ(b->m_nHandle, 1) << "0 is never a handle";
    EXPECT_EQ(FindLiveSound(0), nullptr);
    // 257 has the low byte 1 and so points to b's slot, but the whole handle is compared, not just
    // the slot.
    EXPECT_EQ(FindLiveSound(1 + 256), nullptr) << "a stale handle of the slot";
    EXPECT_EQ(FindLiveSound(1), b);
    EXPECT_EQ(CheckedLiveCount(), 2u);
    a->Stop();
    a->Stop(); // a second stop leaves the table alone
    EXPECT_EQ(CheckedLiveCount(), 1u);
    StopAllSounds();
    UpdateSounds(0);
    EXPECT_EQ(CheckedLiveCount(), 0u);

    // All 256 slots taken: the next sound takes the slot of counter + 1, stopping its sound.
    SetSoundHandleCounter(1000);
    std::vector<Sound*> all;
    for (int i = 0; i < 256; ++i)
        all.push_back(Start());
    // 256 handles in a row have 256 different low bytes, so each slot is used once, from 1001 in
    // slot 233 round to 1256 in slot 232.
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(all[size_t(i)]->m_nHandle, 1001 + i);
    EXPECT_EQ(GetSoundHandleCounter(), 1256u);
    // The sound to go is the one in the slot of 1257, which is 233. It was started as 1001.
    const int32_t nOld = int32_t(1257 - 256);
    Sound* pNew = Start();
    ASSERT_NE(pNew, nullptr);
    // The handle is 1513, a full round past 1257. Its low byte is 233 again, so it falls in the
    // slot just freed.
    EXPECT_EQ(pNew->m_nHandle, 1256 + 257);
    EXPECT_EQ(FindLiveSound(nOld), nullptr);
    EXPECT_EQ(GetLiveSoundSlot((1256 + 257) & 0xFF), pNew);
    // One sound was stopped and one added. The type's limit of 300 plays no part here.
    EXPECT_EQ(type.m_nLive, 256);
    EXPECT_EQ(CheckedLiveCount(), 256u) << "the new sound took the stopped one's slot";
}

TEST_F(LiveSounds, VolumesAndFades)
{
    Sound* p = Start();
    ASSERT_NE(p, nullptr);
    auto* r = lib.created.back();
    // 1000 to 0 over 100 ms, stepped by the 50 ms update.
    p->SetVolume(0, 100);
    // The fade runs from the starting volume of 1000, so 50 of its 100 ms bring it to 500.
    EXPECT_EQ(p->m_nVolume, 1000) << "a fade applies nothing at once";
    UpdateSounds(50);
    EXPECT_EQ(p->m_nVolume, 500);
    EXPECT_EQ(p->m_nEffective, 500);
    UpdateSounds(50);
    EXPECT_EQ(p->m_nVolume, 0);
    // The list holds the volumes handed to the back end. The starting 1000 is not among them.
    EXPECT_EQ(r->applied, (std::vector<int32_t>{500, 0}));
    // Clamps.
    p->SetVolume(9000, 0);
    // Volumes are held between -1 and 5000, and -1 means stop.
    EXPECT_EQ(p->m_nVolume, 5000);
    p->SetVolume(-7, 0);
    EXPECT_EQ(p->m_nVolume, -1);
    EXPECT_EQ(p->m_nEffective, -1);
    // Read before the update, which releases the sound and leaves p dangling.
    const int32_t h = p->m_nHandle;
    UpdateSounds(50);
    EXPECT_EQ(FindLiveSound(h), nullptr) << "volume -1 stops at the next update";
    EXPECT_EQ(lib.nReleased, 1);

    // A fade out over a second stops after it; the type's factor scales the effective volume.
    type.m_nTypeVolume = 500;
    Sound* q = Start();
    q->SetVolume(800, 0);
    // 800 * 500 / 1000 = 400. The sound's own volume stays 800.
    EXPECT_EQ(q->m_nEffective, 400);
    q->SetVolume(-1, 1000);
    // Nineteen updates make 950 of the 1000 ms, which leaves the volume still above 0. The
    // twentieth reaches -1 and stops and releases the sound in that same update. The 2 released
    // are p and q.
    for (int i = 0; i < 19; ++i)
        UpdateSounds(50);
    EXPECT_NE(FindLiveSound(q->m_nHandle), nullptr);
    UpdateSounds(50);
    EXPECT_EQ(lib.nReleased, 2) << "faded to -1 and stopped";
}

TEST_F(LiveSounds, TypeAndGroupVolumes)
{
    // Types made by name are shared records that outlive the test, so the names are ones no other
    // test here uses.
    SoundType* t = CreateSoundType("live_sound_test_music");
    SoundType* u = CreateSoundType("live_sound_test_music2");
    ASSERT_EQ(CreateSoundType("live_sound_test_music"), t) << "one record per name";
    EXPECT_EQ(FindSoundTypeByName("live_sound_test_music"), t);
    EXPECT_EQ(FindSoundTypeByName(nullptr), nullptr);
    const StrID group("live_sound_test_group");
    t->m_Group = u->m_Group = group;
    // An unknown group counts as 1000, which changes nothing.
    EXPECT_EQ(GetGroupVolume(StrID("no such group")), 1000);
    SetGroupVolume(group, 200, 100);
    EXPECT_EQ(GetGroupVolume(group), 200) << "the target of the fade";
    UpdateSounds(50);
    // Halfway from 1000 to 200. Both types carry the value, as both belong to the group.
    EXPECT_EQ(t->m_nGroupVolume, 600);
    EXPECT_EQ(u->m_nGroupVolume, 600);
    SetOptionsGroupVolume(group, 500);
    EXPECT_EQ(GetOptionsGroupVolume(group), 500);
    // Group 600, options 500 and type 1000, each in thousandths: 600 * 500 / 1000 = 300.
    EXPECT_EQ(t->GetVolumeFactor(), 300);
    t->m_nLimit = 1;
    Sound* p = Start(0, t);
    ASSERT_NE(p, nullptr);
    p->SetVolume(1000, 0);
    EXPECT_EQ(p->m_nEffective, 300);
    UpdateSounds(50);
    // The fade has ended at 200, and 200 * 500 / 1000 = 100. The sound follows without a SetVolume
    // of its own.
    EXPECT_EQ(p->m_nEffective, 100) << "the group fade reaches the sound";
    // The destructor of the fixture does not reset group volumes, so they are put back to 1000
    // here.
    SetGroupVolume(group, 1000, 0);
    SetOptionsGroupVolume(group, 1000);
}

TEST_F(LiveSounds, TheWideProductsOfScriptVolumes)
{
    // The factor is group * options * type / 1000000. In the third row group times options still
    // fits 64 bits, but that times 1000 does not, so the order of multiplying and dividing
    // matters. In the fourth even the result is too large and is held at INT64_MIN.
    const struct
    {
        int32_t nGroup, nOptions, nType;
        int64_t nFactor;
    } cases[] = {
        {1000, 1000, 1000, 1000},
        {100000, 100000, 1000, 10000000},
        {INT32_MAX, INT32_MAX, 1000, int64_t(INT32_MAX) * INT32_MAX / 1000},
        {INT32_MIN, INT32_MAX, INT32_MAX, INT64_MIN},
        {-1000, 1000, 1000, -1000},
    };
    for (const auto& c : cases)
    {
        SoundType t;
        t.m_nGroupVolume = c.nGroup, t.m_nOptionsVolume = c.nOptions, t.m_nTypeVolume = c.nType;
        t.m_nLimit = 1;
        EXPECT_EQ(t.GetVolumeFactor(), c.nFactor) << c.nGroup << " " << c.nOptions << " " << c.nType;
        Sound* p = Start(0, &t);
        ASSERT_NE(p, nullptr);
        p->SetVolume(5000, 0);
        // The effective volume is checked for the neutral factor and for one beyond 32 bits, where
        // it must stop at INT32_MAX instead of wrapping. The other rows check the factor alone.
        if (c.nFactor == 1000) {
            EXPECT_EQ(p->m_nEffective, 5000);
        } else if (c.nFactor > INT32_MAX) {
            EXPECT_EQ(p->m_nEffective, INT32_MAX) << "saturated";
        }
        p->Stop();
        UpdateSounds(0);
    }
}

TEST_F(LiveSounds, PauseReasons)
{
    SoundType pausable;
    pausable.m_nLimit = 4;
    pausable.m_uFlags = uSoundTypePausable;
    Start(0, &pausable);
    Start(0, &type);
    // The back end lists its sounds in the order they were started.
    auto* rp = lib.created[0];
    auto* rq = lib.created[1];
    // The mask carries two reasons, yet the sound is paused once. It goes on when the last of its
    // reasons is cleared.
    PauseSounds(1 | 2, true);
    EXPECT_EQ(rp->nPauses, 1);
    EXPECT_EQ(rq->nPauses, 0) << "only pausable types";
    ResumeSounds(1);
    EXPECT_EQ(rp->nResumes, 0) << "reason 2 still holds";
    ResumeSounds(2);
    EXPECT_EQ(rp->nResumes, 1);
    ResumeSounds(2);
    EXPECT_EQ(rp->nResumes, 1) << "nothing to resume";
    PauseSounds(4, false);
    EXPECT_EQ(rp->nPauses, 1) << "not now";
    EXPECT_EQ(GetSoundPauseMask(), 4u);
    ResumeSounds(4);
    // The type pausable is local to the test, so its sounds have to go before it does.
    StopAllSounds();
    UpdateSounds(0);
}

TEST(SoundBank, WeightedPicks)
{
    SoundBank two;
    two.m_aFiles = {"a", "b"};
    two.m_aWeights = {1, 1};
    two.m_nSilenceWeight = 0;
    // The number is taken modulo the total weight, here 2, and walked through the weights: 0 and 2
    // land on a, 3 lands on b.
    EXPECT_STREQ(two.PickSample(0), "a");
    EXPECT_STREQ(two.PickSample(2), "a") << "two files may repeat";
    EXPECT_STREQ(two.PickSample(3), "b");

    SoundBank three;
    three.m_aFiles = {"a", "b", "c"};
    three.m_aWeights = {1, 1, 1};
    three.m_nSilenceWeight = 0;
    // With three files the last pick is left out of the next draw, so the loop compares each name
    // with the one before.
    const char* szLast = three.PickSample(0);
    for (int32_t r = 1; r < 200; ++r)
    {
        // 7919 shares no factor with 1000, so the 199 numbers are all different and spread over
        // the range.
        const char* sz = three.PickSample(r * 7919 % 1000);
        ASSERT_NE(sz, nullptr);
        EXPECT_STRNE(sz, szLast) << "three never twice in a row";
        szLast = sz;
    }

    // Negative weights from scripts leave nothing to pick: silence, no division by zero.
    SoundBank neg;
    neg.m_aFiles = {"a"};
    neg.m_aWeights = {5};
    neg.m_nSilenceWeight = -5;
    EXPECT_EQ(neg.PickSample(3), nullptr);
    SoundBank mixed;
    mixed.m_aFiles = {"a", "b", "c"};
    mixed.m_aWeights = {2, -1, 1};
    mixed.m_nSilenceWeight = 0;
    EXPECT_STREQ(mixed.PickSample(0), "a");
    EXPECT_EQ(mixed.PickSample(1), nullptr) << "total 0 after excluding a";

    SoundBank silent;
    silent.m_aFiles = {"a"};
    silent.m_aWeights = {0};
    // The silence weight is left at its default of 100. With the file's weight 0 that is the whole
    // total, so the draw falls on silence.
    EXPECT_EQ(silent.PickSample(5), nullptr);
    EXPECT_EQ(silent.GetTotalWeight(), 100);
}

struct Durations : ::testing::Test
{
    void SetUp() override
    {
        root = stdfs::path(KESH_BINARY_DIR) / "sound_duration_tests";
        stdfs::create_directories(root);
        ASSERT_EQ(FS::BuildFileSystemTree((root.string() + "/").c_str()), nullptr);
        // The language is global. It is copied into a string before SetLanguage changes it, so
        // TearDown can put it back.
        const char* szLanguage = GetLanguage();
        m_sLanguage = szLanguage ? szLanguage : "";
        SetLanguage("English");
    }
    void TearDown() override
    {
        SetLanguage(m_sLanguage.c_str());
        ClearSoundDurations();
        FS::ReleaseMountTargets();
        FS::SetRoot(nullptr);
        FS::ClearCodecs();
    }
    void Write(const char* szName, const std::string& s)
    {
        // The unnamed stream is closed at the end of the statement, so the file is complete before
        // a test loads it.
        std::ofstream(root / szName, std::ios::binary) << s;
    }
    // A record is the name, a zero byte and the time as four bytes, lowest first: 500 ends in F4
    // 01 00 00 and -3 in FD FF FF FF.
    static std::string Record(const std::string& sName, int32_t nMs)
    {
        std::string s = sName;
        s.push_back('\0');
        for (int i = 0; i < 4; ++i)
            s.push_back(char(uint32_t(nMs) >> (8 * i)));
        return s;
    }
    stdfs::path root;
    std::string m_sLanguage;
};

TEST_F(Durations, ReadsRecordsAndNamesTheLanguage)
{
    const std::string file = Record("Sounds/beep.wav", 500) + Record("english/Voice/hello.opus", 1200) +
                             Record("Sounds/beep.wav", 650) + Record("Sounds/long.opus", -3);
    Write("d.bin", file);
    ASSERT_EQ(LoadSoundDurations("d.bin"), nullptr);
    EXPECT_EQ(GetCachedSoundDuration("Sounds/beep.wav"), 650) << "a later record wins";
    // The folder of the language in use is stored under CurrentLanguage, whatever its case, so the
    // same file is not found under its literal name.
    EXPECT_EQ(GetCachedSoundDuration("CurrentLanguage/Voice/hello.opus"), 1200);
    EXPECT_EQ(GetCachedSoundDuration("english/Voice/hello.opus"), -1);
    // A stored negative time comes back as it is, while -1 is also the answer for an unknown name.
    EXPECT_EQ(GetCachedSoundDuration("Sounds/long.opus"), -3);
    EXPECT_EQ(GetCachedSoundDuration("nothing"), -1);

    // The last record cut short is not read; the ones before it are.
    ClearSoundDurations();
    // The record of b has six bytes. Four are kept: the name, the zero and half of the time.
    Write("cut.bin", Record("a", 1) + Record("b", 2).substr(0, 4));
    ASSERT_EQ(LoadSoundDurations("cut.bin"), nullptr);
    EXPECT_EQ(GetCachedSoundDuration("a"), 1);
    EXPECT_EQ(GetCachedSoundDuration("b"), -1);
    // A name with no zero byte gives no record and no error, unlike a file that can't be opened.
    Write("nonul.bin", "abc");
    EXPECT_EQ(LoadSoundDurations("nonul.bin"), nullptr);
    EXPECT_NE(LoadSoundDurations("missing.bin"), nullptr);
}

// The real task: installed with the silent back end, its runs release stopped sounds; the
// shutdown waits for it and leaves nothing behind.
TEST(SoundManager, TheTaskRunsAndTheShutdownReleasesEverything)
{
    // Null stands for the silent back end, so a library is installed afterwards.
    SetSoundLib(nullptr);
    ASSERT_NE(g_SoundLib, nullptr);
    SoundType t;
    t.m_nLimit = 10;
    Sound* p = nullptr;
    ASSERT_EQ(StartSound(p, "a.wav", &t, 0, 0, nullptr, 0, 0), nullptr);
    ASSERT_EQ(StartSound(p, "b.wav", &t, 0, 0, nullptr, 0, 0), nullptr);
    // The second start has overwritten p, so this stops b.wav. The other sound plays on, which is
    // why the loop waits for a live count of 1.
    p->SetVolume(-1, 0);
    // A run may be under way at this moment. Waiting for two more ensures that at least one began
    // after the stop.
    const int64_t nRuns = GetSoundTaskRuns();
    // The test thread works the "CPU Task" queue the periodic thread puts the task on.
    while (GetSoundTaskRuns() < nRuns + 2 || GetStoppedSoundCount() != 0 || t.m_nLive != 1)
        RunOneTask(1000);
    ShutdownSound();
    EXPECT_EQ(g_SoundLib, nullptr);
    EXPECT_EQ(t.m_nLive, 0);
    EXPECT_EQ(GetStoppedSoundCount(), 0u);
}

} // namespace
