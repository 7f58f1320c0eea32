// The sound functions of scripts on a recording back end: the type and bank tables, the two
// forms of PlaySound, volumes, pause, voice chat with and without the platform client, the
// reports and neutral results.
#include "Kesh/luaStateFixture.h"

#include <algorithm>
#include <cfloat>
#include <filesystem>
#include <string>

#include "Kesh/api/apiSound.h"
#include "Kesh/objects/objListener.h"
#include "Kesh/online/onSteam.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsMount.h"
#include "Tamb/sound/sndLiveSound.h"
#include "Tamb/sound/sndSoundFile.h"
#include "lua/lua.h"
#include "Kesh/online/onlineDoubles.h"
#include "testSounds.h"

namespace {

// Drives the sound functions from Lua chunks and then looks at what they left in C++: the type and
// bank tables, and the sounds a recording library created. Each test first runs a script that
// checks return values and reports itself, and leaves sound handles in Lua globals. The C++ half
// reads those globals and finds the recorded sounds by handle. The prelude gives the scripts
// Expect, which raises on a difference, and Reported, which wants exactly one report holding the
// given text and uses it up.
const char s_szSoundPrelude[] = R"(
function Expect(got, want, what)
  if got ~= want then
    raise(("%s: got %s, expected %s"):format(what or "value", tostring(got), tostring(want)))
  end
end
function Reported(name, cond)
  local e = TakeLuaErrors()
  Expect(#e, 1, "reports of " .. name)
  Expect(e[1]:find(name .. ": " .. (cond or ""), 1, true) ~= nil, true, "report: " .. tostring(e[1]))
end
)";

// Fixture that registers the sound functions, loads the prelude and owns the recording library and
// the client double. Types and banks are found by global name lookups, so the tests use distinct
// names for them.
class SoundScript : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        // Reported calls TakeLuaErrors from Lua, so it has to be registered before a script uses
        // the prelude.
        kesh_test::RegisterTakeLuaErrors(L, m_Log);
        Kesh::RegisterSoundFunctions(L);
        Kesh::ResetVoiceRecordingState();
        ASSERT_EQ(Run(s_szSoundPrelude), "");
    }
    void TearDown() override
    {
        // The online client is shut down while its pointer is still set, and only then is the
        // pointer cleared.
        Kesh::ShutdownOnlineClient();
        Plat::SetOnlineClient(nullptr);
        LuaStateTest::TearDown();
    }
    // Runs a chunk that must not fail.
    void Script(const char* szCode)
    {
        const std::string s = Run(szCode);
        // A raised Expect makes Run return text that starts with "ERR"; the position 0 limits the
        // search to the start.
        EXPECT_EQ(s.rfind("ERR", 0), std::string::npos) << s;
    }
    // Finds a created sound by its handle, or gives null. Stopped sounds are found too, which the
    // voice test relies on. When PlaySound fails its first result is false, which lua_tointeger
    // reads as 0, so callers assert the pointer before they use it.
    kesh_test::RecordingSound* Sound(int64_t h)
    {
        for (auto* p : m_Lib.created)
            if (p->m_nHandle == h)
                return p;
        return nullptr;
    }

    kesh_test::FakeOnlineClient m_Client; // outlives the binding's shutdown in TearDown
    kesh_test::RecordingSoundLib m_Lib;
};

TEST_F(SoundScript, TypesAndBanksLoadFromTheirTables)
{
    // The tables mix complete entries with ones that leave fields out or go past the numeric
    // range, so the checks below cover defaults and clamping as well as plain reading.
    Script(R"lua(
        Expect(const.MaxVolume, 1000)
        LoadSoundTypes{
          {name = "SsOff", channels = 2, volume = 80},
          {name = "SsFar", channels = 2, volume = 80, enable = true, mindistance = 2000, group = "SsG",
           replace = true, positional = true, reverb = true, pause = true, restricted = true},
          {name = "SsNone", channels = 2, enable = true, mindistance = 0},
          {name = "SsHuge", channels = 1, volume = 0x7FFFFFFFFFFFFFFF, mindistance = 1e300},
        }
        LoadSoundBank{name = "SsBank", type = "SsFar", volume = 50, looping = true, mindistance = 100,
                      silence_frequency = 3, loop_start = 10, loop_end = 20, offset = 5,
                      {file = "a", frequency = 2}, {file = "", frequency = 4}, {file = "b", frequency = 0},
                      {frequency = 1}, {file = "c", frequency = 1}}
        local r = table.pack(PlaySound("x.wav", "SsOff", 1000))
        Expect(r[1], false) Expect(r[2], "disabled")
    )lua");
    const Tamb::SoundType* pOff = Tamb::FindSoundTypeByName("SsOff");
    const Tamb::SoundType* pFar = Tamb::FindSoundTypeByName("SsFar");
    const Tamb::SoundType* pNone = Tamb::FindSoundTypeByName("SsNone");
    ASSERT_TRUE(pOff && pFar && pNone);
    // No enable key means the type is disabled, and PlaySound then answers false and "disabled".
    EXPECT_EQ(pOff->m_uFlags, Tamb::uSoundTypeDisabled);
    EXPECT_EQ(pOff->m_nLimit, 2);
    // Volumes in the tables are percentages and are stored on the scale of const.MaxVolume: 80
    // becomes 800.
    EXPECT_EQ(pOff->m_nTypeVolume, 800);
    EXPECT_EQ(pFar->m_uFlags, 0x2000u | 0x800 | 0x400 | 0x4000 | 0x80000);
    // Minimum distances are divided by 100 and stored squared: 2000 gives 20, and 20 squared is
    // 400. The bank's 100 gives 1 in the same way.
    EXPECT_EQ(pFar->m_fMinDistance, 400.0f);
    EXPECT_EQ(pFar->m_Group, StrID("SsG"));
    // A distance of 0 is stored as -1, the mark for no distance of its own.
    EXPECT_EQ(pNone->m_fMinDistance, -1.0f);
    EXPECT_EQ(pNone->m_nTypeVolume, 0); // a missing number reads 0
    const Tamb::SoundType* pHuge = Tamb::FindSoundTypeByName("SsHuge");
    ASSERT_NE(pHuge, nullptr);
    EXPECT_EQ(pHuge->m_nTypeVolume, INT32_MAX); // saturates rather than wraps
    EXPECT_EQ(pHuge->m_fMinDistance, FLT_MAX);
    const Tamb::SoundBank* b = Tamb::FindSoundBankByName("SsBank");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->m_pType, pFar);
    // An entry counts only with a file name and a frequency above 0, so the empty name, "b" at
    // frequency 0 and the entry without a file drop out. Files and weights stay parallel: "a" has
    // 2 and "c" has 1.
    EXPECT_EQ(b->m_aFiles, (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(b->m_aWeights, (std::vector<int32_t>{2, 1}));
    EXPECT_EQ(b->m_nVolume, 500);
    EXPECT_EQ(b->m_uFlags, Tamb::uSoundBankLooping);
    EXPECT_EQ(b->m_fMinDistance, 1.0f);
    EXPECT_EQ(b->m_nSilenceWeight, 3);
    EXPECT_EQ(b->m_nLoopStart, 10);
    EXPECT_EQ(b->m_nLoopEnd, 20);
    EXPECT_EQ(b->m_nOffset, 5);

    // A reload resets the bank; a bad entry stops it with true, bad lists and names report.
    Script(R"lua(
        Expect(LoadSoundBank{name = "SsBank", type = "SsNope", {file = "d", frequency = 1}, 7}, true)
        Reported("Kesh::l_LoadSoundBank", "lua_istable(L, -1)")
        Expect(LoadSoundType{channels = 1}, true) Reported("Kesh::l_LoadSoundType", "pName")
        Expect(LoadSoundTypes(3), true) Reported("Kesh::l_LoadSoundTypes", "lua_istable(L, 1)")
        Expect(LoadSoundBanks{{name = "SsB2", type = "SsFar"}, 5, {name = "SsB3"}}, true)
        Reported("Kesh::l_LoadSoundBank", "lua_istable(L, -1)")
        Expect(select("#", LoadSoundBanks{{name = "SsB4", type = "SsFar"}}), 0)
    )lua");
    // The pointer b was taken before the reload and shows the new values, so a reload refills the
    // same bank object. The unknown type name "SsNope" leaves it without a type.
    EXPECT_EQ(b->m_pType, nullptr);
    // "d" came before the bad entry 7 and is kept: loading stops at the bad entry and does not
    // undo what it has read.
    EXPECT_EQ(b->m_aFiles, (std::vector<std::string>{"d"}));
    EXPECT_EQ(b->m_uFlags, 0u);
    EXPECT_NE(Tamb::FindSoundBankByName("SsB2"), nullptr);
    // The list stops at the 5 between the two banks, so "SsB2" is loaded and "SsB3" is never
    // reached.
    EXPECT_EQ(Tamb::FindSoundBankByName("SsB3"), nullptr);
}

TEST_F(SoundScript, PlaySoundReadsBothFormsAndScalesByTheBank)
{
    // Covers the positional form, by bank or by file and type, and the table form. A bank brings
    // its own type, while a loose file without one is refused as "invalid sound type". Successful
    // calls store their handles in H1 to H4 for the checks below.
    Script(R"lua(
        LoadSoundType{name = "SsPlay", channels = 8, enable = true, volume = 100, mindistance = 0}
        LoadSoundBank{name = "SsHalf", type = "SsPlay", volume = 50, {file = "half.wav", frequency = 1}}
        H1 = PlaySound("SsHalf", 1000)
        Expect(type(H1), "number")
        H2 = PlaySound("loose.wav", "SsPlay", 300, 0, true)
        local r = table.pack(PlaySound("loose.wav", 300))
        Expect(r[1], false) Expect(r[2], "invalid sound type")
        H3 = PlaySound("SsHalf", 2147483647)
        H4 = PlaySound{name = "loose.wav", type = "SsPlay", volume = 700, pos = point(100, 0, 0), loud_distance = 3}
        Expect(PlaySound({name = "loose.wav"}, 2), nil) Reported("Kesh::l_PlaySound", "")
        r = table.pack(PlaySound("loose.wav", "SsPlay", 1, 0, false, 17))
        Expect(r[2], "invalid param") Reported("Kesh::l_PlaySound", "!err")
        r = table.pack(PlaySound(nil, "SsPlay"))
        Expect(r[2], "invalid param") Reported("Kesh::l_PlaySound", "pSample")
        r = table.pack(PlaySound("far.wav", "SsPlay", 1000, 0, false, point(100000, 0, 0)))
        Expect(r[2], "Object too far")
    )lua");
    // Each lua_getglobal pushes one value, read at once from the top; the four are popped together
    // afterwards.
    lua_getglobal(L, "H1");
    kesh_test::RecordingSound* s1 = Sound(lua_tointeger(L, -1));
    lua_getglobal(L, "H2");
    kesh_test::RecordingSound* s2 = Sound(lua_tointeger(L, -1));
    lua_getglobal(L, "H3");
    kesh_test::RecordingSound* s3 = Sound(lua_tointeger(L, -1));
    lua_getglobal(L, "H4");
    kesh_test::RecordingSound* s4 = Sound(lua_tointeger(L, -1));
    lua_pop(L, 4);
    ASSERT_TRUE(s1 && s2 && s3 && s4);
    EXPECT_EQ(s1->m_sName, "half.wav");
    // The asked volume is scaled by the bank's: 1000 * 500 / 1000 is 500. The loose file has no
    // bank, so its 300 stays 300.
    EXPECT_EQ(s1->m_nVolume, 500);
    EXPECT_EQ(s2->m_nVolume, 300);
    EXPECT_EQ(s2->m_uFlags & Tamb::uSoundLoop, Tamb::uSoundLoop);
    // 2147483647 * 500 would overflow 32 bits; divided by 1000 it is still about 1.07 billion,
    // which the limit cuts to 5000.
    EXPECT_EQ(s3->m_nVolume, 5000); // wide product, then the clamp
    // A loud distance is squared without the division by 100, so 3 gives 9, while the position is
    // divided by 100 and 100 becomes 1.
    EXPECT_EQ(s4->m_fLoudDistance, 9.0f);
    EXPECT_EQ(s4->pos, (std::vector<float>{1.0f, 0.0f, 0.0f}));
    // Without a loud distance, a type minimum of -1 falls back to 400.
    Script(R"lua(H5 = PlaySound("loose.wav", "SsPlay", 1000, 0, false, point(100, 0, 0)))lua");
    lua_getglobal(L, "H5");
    kesh_test::RecordingSound* s5 = Sound(lua_tointeger(L, -1));
    lua_pop(L, 1);
    ASSERT_NE(s5, nullptr);
    // "SsPlay" was loaded with mindistance 0, stored as -1, so this positioned sound takes the
    // fallback.
    EXPECT_EQ(s5->m_fLoudDistance, 400.0f);
}

TEST_F(SoundScript, VolumesPauseAndQueries)
{
    // A real but empty folder becomes the file system's root, so that loading the durations fails
    // on the file name and not for want of a mounted tree.
    const std::string sRoot = std::string(KESH_BINARY_DIR) + "/sound_script_tests/";
    std::filesystem::create_directories(sRoot + "Sounds");
    ASSERT_EQ(FS::BuildFileSystemTree(sRoot.c_str()), nullptr);
    // SetSoundVolume takes a handle, a group or a type: "SsMusic" moves both sounds to 250, then
    // "SsVolB" moves only B to 100. Type, group and options volumes are each read back through
    // their own getter, and an unknown type reads as 1000. A handle that is unknown or stopped
    // gives no result at all, which select("#") tells apart from nil.
    Script(R"lua(
        LoadSoundTypes{{name = "SsVolA", channels = 8, enable = true, volume = 100, group = "SsMusic"},
                       {name = "SsVolB", channels = 8, enable = true, volume = 100, group = "SsMusic"}}
        LoadSoundBank{name = "SsLoopBank", type = "SsVolA", looping = true, volume = 100, {file = "l.wav", frequency = 1}}
        A = PlaySound("a.wav", "SsVolA", 1000)
        B = PlaySound("b.wav", "SsVolB", 1000)
        SetSoundVolume(A, 0, 1000)
        Expect(GetSoundVolume(A), 0)
        SetSoundVolume("SsMusic", 250)
        Expect(GetSoundVolume(A), 250) Expect(GetSoundVolume(B), 250)
        SetSoundVolume("SsVolB", 100)
        Expect(GetSoundVolume(A), 250) Expect(GetSoundVolume(B), 100)
        Expect(select("#", GetSoundVolume(123456)), 0)
        PauseSound(A, true) PauseSound(A)
        Expect(IsSoundLooping("SsLoopBank"), true)
        Expect(IsSoundLooping("SsNoBank"), false) Reported("Kesh::l_IsSoundLooping", "pBank")
        Expect(IsSoundLooping(A), false)
        Expect(IsSoundPlaying(A), false) -- the recording back end's sounds are done at once
        Expect(GetSoundCurrentTime("x"), -1)
        SetTypeVolume("SsVolA", 400) Expect(GetTypeVolume("SsVolA"), 400)
        Expect(GetTypeVolume("SsNoType"), 1000)
        Expect(GetTypeVolume(), 1000) Reported("Kesh::l_GetTypeVolume", "")
        SetGroupVolume("SsMusic", 600) Expect(GetGroupVolume("SsMusic"), 600)
        Expect(SetGroupVolume("SsMusic", "loud"), nil) Reported("Kesh::l_SetGroupVolume")
        SetOptionsGroupVolume("SsMusic", 700) Expect(GetOptionsGroupVolume("SsMusic"), 700)
        Expect(GetOptionsGroupVolume(5), nil) Reported("Kesh::l_GetOptionsGroupVolume", "")
        Expect(LoadSoundDurations(), "no file") Reported("Kesh::l_LoadSoundDurations", "lua_tostring(L, 1)")
        LoadSoundDurations("Sounds/missing")
        StopSound(B) Expect(select("#", GetSoundVolume(B)), 0)
    )lua");
    // The mounted tree, the root and the codecs are global and would otherwise stay for later
    // tests.
    FS::ReleaseMountTargets();
    FS::SetRoot(nullptr);
    FS::ClearCodecs();
    lua_getglobal(L, "A");
    kesh_test::RecordingSound* a = Sound(lua_tointeger(L, -1));
    lua_pop(L, 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->nPauses, 1);
    EXPECT_EQ(a->nResumes, 2); // the start, then PauseSound without a second argument
    const std::vector<std::string> log = TakeLog();
    // The failed duration load is looked for in the log by its prefix and the words "Not Found",
    // since the full line also depends on the path.
    EXPECT_NE(std::find_if(log.begin(), log.end(),
                           [](const std::string& s) {
                               // The file system's own words for a name it cannot find.
                               return s.rfind("LoadDurationCache error: ", 0) == 0 &&
                                      s.find("Not Found") != std::string::npos;
                           }),
              log.end())
        << ::testing::PrintToString(log);
}

TEST_F(SoundScript, VoiceWithoutTheClient)
{
    // The start runs with no client set, so decompressing and recording fail with their neutral
    // answers, while stopping a recording still gives true.
    Kesh::StartOnlineClient();
    // Voice data has to be a pstr; a plain Lua string is refused with a report. An empty pstr and
    // an unknown type give an error text and no report.
    Script(R"lua(
        LoadSoundType{name = "SsVoice", channels = 4, enable = true, volume = 100}
        Expect(AppendVoice(pstr("abcd"), 0, "SsVoice"), "Failed to decompress sound")
        Expect(AppendVoice(), "Invalid parameters") Reported("Kesh::l_AppendVoice", "")
        Expect(AppendVoice("abcd"), "Invalid parameters") Reported("Kesh::l_AppendVoice", "'pstr' expected ")
        Expect(AppendVoice(pstr("")), "No sound data")
        Expect(AppendVoice(pstr("ab"), 0, "SsNoType"), "No such sound type")
        Expect(RecordVoice(true), false)
        Expect(RecordVoice(false), true)
    )lua");
}

TEST_F(SoundScript, VoiceThroughTheClientDouble)
{
    kesh_test::FakeOnlineClient& client = m_Client;
    client.uVoiceRate = 16000;
    // The double is installed before StartOnlineClient, so the start already finds it.
    Plat::SetOnlineClient(&client);
    Kesh::StartOnlineClient();
    // A handle of 0 starts a new voice sound, and a live handle appends to it and comes back
    // unchanged. Once the sound is stopped its handle no longer serves, so the third call makes a
    // new one. Asking to record twice is accepted both times.
    Script(R"lua(
        LoadSoundType{name = "SsVoice2", channels = 4, enable = true, volume = 100}
        local err, h = AppendVoice(pstr("abcd"), 0, "SsVoice2", 0, nil, nil, 250, 100, 800)
        Expect(err, nil) Expect(type(h), "number")
        V1 = h
        local err2, h2 = AppendVoice(pstr("efgh"), h)
        Expect(err2, nil) Expect(h2, h)
        StopSound(h)
        local err3, h3 = AppendVoice(pstr("ij"), h, "SsVoice2")
        Expect(err3, nil) Expect(h3 ~= h, true)
        V3 = h3
        Expect(RecordVoice(true), true) Expect(RecordVoice(true), true)
        -- 30,000 bytes do not fit the first buffer: it grows to what the client asks.
        local err4 = AppendVoice(pstr(string.rep("x", 30000)), V3)
        Expect(err4, nil)
    )lua");
    EXPECT_TRUE(client.bRecording);
    lua_getglobal(L, "V1");
    kesh_test::RecordingSound* v = Sound(lua_tointeger(L, -1));
    lua_pop(L, 1);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->m_sName, "PCM");
    EXPECT_EQ(v->m_uFlags, Tamb::uSoundEndless);
    // The voice starts silent and fades towards the last argument, 800, so the volume and the fade
    // target are checked apart.
    EXPECT_EQ(v->m_nVolume, 0);
    EXPECT_EQ(v->GetFadeTarget(), 800);
    // The cast confirms that the sound plays from a PcmStream fed by the appended data and not
    // from a file.
    auto* pStream = dynamic_cast<Tamb::PcmStream*>(v->m_pFile);
    ASSERT_NE(pStream, nullptr);
    EXPECT_EQ(pStream->GetSampleRate(), 16000);
    // The limit works out as 8000: the 250 given to AppendVoice, taken as milliseconds of 16-bit
    // mono sound at 16000 samples a second, in bytes.
    EXPECT_EQ(pStream->GetSilenceLimit(), 16 * 16000 * 250 / 8000);
    char buf[8] = {};
    // Both appends went into one stream in call order, "abcd" then "efgh". The later "ij" is not
    // among them because it went to the new sound.
    EXPECT_EQ(pStream->Read(buf, 0, 8), 8u);
    EXPECT_EQ(std::string(buf, 8), "abcdefgh");
    // The log entry shows that all 30000 bytes reached the client at the client's own rate.
    EXPECT_NE(std::find(client.log.begin(), client.log.end(), "decompress 30000 at 16000"), client.log.end());
}

} // namespace
