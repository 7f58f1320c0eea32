// The back end with its threads running: an "Audio Task" worker pumps, SDL's dummy and disk
// drivers (or a thread of the test) pull the mix, the test's thread plays the game thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "Tamb/fs/fsMount.h"
#include "Tamb/sound/sndSoundFile.h"
#include "Tamb/sound/sndXAudioLib.h"
#include "sndgenEncode.h"

using namespace Tamb;
namespace Audio = Plat::Audio;
namespace stdfs = std::filesystem;

namespace {

// Waits for a condition another thread makes true; the limit only ends a hung run.
template <class F>
bool WaitFor(F f, int nSeconds = 60)
{
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
    while (!f())
    {
        if (std::chrono::steady_clock::now() > tEnd)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

SoundFile* MonoTone()
{
    const std::string s = sndgen::WaveFile(sndgen::Tone(48000, 1, 300.0, 0.25, 400), 48000, 1);
    BlockPtr b;
    EXPECT_EQ(CreateMemBlock(b, 256), nullptr);
    EXPECT_EQ(b->SetSize(s.size()), nullptr);
    EXPECT_EQ(b->Write(0, s.data(), s.size()), nullptr);
    auto* f = new WaveFile();
    EXPECT_EQ(f->Open(b), nullptr);
    return f;
}

class SoundThreads : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Type.m_sName = "threads";
        m_Type.m_nLimit = 64;
        m_Type.m_uFlags = uSoundTypePausable | uSoundTypeReverb;
        m_pSaved = g_SoundLib;
        g_AudioTaskQueue.StartThreads(1, 512 * 1024);
        root = stdfs::path(KESH_BINARY_DIR) / ("sound_threads_" + std::to_string(::getpid()));
        stdfs::remove_all(root);
        stdfs::create_directories(root);
        stdfs::copy_file(stdfs::path(KESH_BINARY_DIR) / "Packs" / "Sounds.opk", root / "Sounds.opk");
        ASSERT_EQ(FS::BuildFileSystemTree((root.string() + "/").c_str()), nullptr);
        ASSERT_EQ(FS::MountPack("Sounds", "Sounds.opk", "in_mem", 0), nullptr);
    }
    void TearDown() override
    {
        if (m_pLib)
            m_pLib->Shutdown();
        g_SoundLib = m_pSaved;
        g_AudioTaskQueue.StartThreads(0, 0);
        g_AudioTaskQueue.JoinRetiredThreads();
        FS::ReleaseMountTargets();
        FS::SetRoot(nullptr);
        FS::ClearCodecs();
        ::unsetenv("SDL_AUDIODRIVER");
        ::unsetenv("SDL_DISKAUDIOFILE");
        ::unsetenv("SDL_DISKAUDIODELAY");
        stdfs::remove_all(root);
    }
    Sound* Play(const char* szName, uint32_t uFlags = 0, SoundFile* pFile = nullptr)
    {
        Sound* p = nullptr;
        EXPECT_EQ(StartSound(p, szName, &m_Type, 0, uFlags, pFile, 0, 0), nullptr);
        if (p)
            p->Resume();
        return p;
    }
    // Stops everything and waits until every sound of the back end is freed.
    bool ReleaseAll()
    {
        return WaitFor([&] {
            CritSecLock lock(GetSoundTableLock());
            StopAllSounds();
            UpdateSounds(0);
            return GetStoppedSoundCount() == 0 && m_pLib->m_nSounds.load() == 0;
        });
    }

    SoundType m_Type;
    XAudioLib* m_pLib = nullptr;
    SoundLib* m_pSaved = nullptr;
    stdfs::path root;
};

class XAudioThreads : public SoundThreads
{
};

class XAudioDisk : public SoundThreads
{
};

TEST_F(XAudioThreads, DummyDriverPlaysTheSampleWaveAndFreesIt)
{
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    m_pLib = static_cast<XAudioLib*>(CreateXAudioLib());
    ASSERT_NE(m_pLib, nullptr) << GetAudioOutputError();
    g_SoundLib = m_pLib;
    EXPECT_EQ(m_pLib->m_nOutputChannels, 2);
    EXPECT_EQ(m_pLib->m_uSampleRate, 48000u);
    Sound* p = Play("Sounds/beep");
    ASSERT_NE(p, nullptr);
    const uint64_t uBefore = m_pLib->m_pEngine->GetSubmittedBuffers();
    ASSERT_TRUE(WaitFor([&] { return p->m_nState.load() == 4; }));
    EXPECT_GT(m_pLib->m_pEngine->GetSubmittedBuffers(), uBefore + 1) << "played in several buffers";
    EXPECT_TRUE(ReleaseAll());
}

// Sounds stopped while paused, part-way into their pause's fade or long after it, are freed.
TEST_F(XAudioThreads, SoundsStoppedWhilePausedAreFreed)
{
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    m_pLib = static_cast<XAudioLib*>(CreateXAudioLib());
    ASSERT_NE(m_pLib, nullptr) << GetAudioOutputError();
    g_SoundLib = m_pLib;
    for (int nPassesPaused : {0, 1, 20})
    {
        Sound* p = Play("mono", uSoundLoop, MonoTone());
        ASSERT_NE(p, nullptr);
        uint64_t uMark = m_pLib->m_pEngine->GetSubmittedBuffers();
        ASSERT_TRUE(WaitFor([&] { return m_pLib->m_pEngine->GetSubmittedBuffers() > uMark + 4; }));
        p->Pause();
        uMark = m_pLib->m_pEngine->GetPasses();
        ASSERT_TRUE(WaitFor([&] { return m_pLib->m_pEngine->GetPasses() >= uMark + uint64_t(nPassesPaused); }));
        EXPECT_TRUE(ReleaseAll()) << "stopped after " << nPassesPaused << " passes paused";
    }
}

// The pump reads the position, the listener and the flags that this thread changes.
TEST_F(XAudioThreads, PositionalSoundMovedAndPausedWhilePumped)
{
    Audio::DeviceDetails d;
    d.sDisplayName = "Double";
    std::vector<Audio::DeviceDetails> devices{d};
    class Double : public Audio::IAudioOutput
    {
    public:
        explicit Double(std::vector<Audio::DeviceDetails> v) : m_v(std::move(v)) {}
        int GetDeviceCount() override { return 1; }
        int32_t GetDeviceDetails(int, Audio::DeviceDetails& r) override
        {
            r = m_v[0];
            return 0;
        }
        std::vector<Audio::DeviceDetails> m_v;
    };
    m_pLib = static_cast<XAudioLib*>(CreateXAudioLib(std::make_unique<Double>(devices)));
    ASSERT_NE(m_pLib, nullptr);
    g_SoundLib = m_pLib;
    std::atomic<bool> bQuit{false};
    std::thread mixer([&] {
        std::vector<float> out(480 * 2);
        while (!bQuit.load())
        {
            m_pLib->m_pEngine->Pull(out.data(), 480);
            std::this_thread::yield();
        }
    });
    const float afZero[3] = {0, 0, 0};
    std::vector<Sound*> sounds;
    for (int i = 0; i < 4; ++i)
    {
        Sound* p = nullptr;
        ASSERT_EQ(StartSound(p, "mono", &m_Type, 0, uSoundLoop, MonoTone(), 0, 0), nullptr);
        p->SetLoudDistance(100.0f);
        const float pos[3] = {float(i), 5, 0};
        p->Set3D(pos, afZero);
        p->Resume();
        sounds.push_back(p);
    }
    // Mono files in memory stay placed; now and then a stereo one plays from the pack by name.
    const uint64_t uStart = m_pLib->m_pEngine->GetSubmittedBuffers();
    int nRound = 0;
    while ((nRound < 300 || m_pLib->m_pEngine->GetSubmittedBuffers() < uStart + 40) && nRound < 200000)
    {
        const float pos[3] = {float(nRound % 17) - 8.0f, float(nRound % 5), 1.0f};
        const float vel[3] = {1, 0, 0};
        for (Sound* p : sounds)
        {
            CritSecLock lock(GetSoundTableLock());
            if (FindLiveSound(p->m_nHandle) != p)
                continue;
            p->Set3D(pos, vel);
            if (nRound % 3 == 0)
                p->Pause();
            else
                p->Resume();
            p->SetVolume(500 + nRound % 500, 0);
        }
        const float target[3] = {0, 1, float(nRound % 3)};
        m_pLib->SetListener(afZero, target, afZero);
        if (nRound % 50 == 0)
        {
            // Refused once the type's 64 are live (a slow mixer keeps them longer).
            Sound* p = nullptr;
            if (!StartSound(p, "Sounds/beep", &m_Type, 0, 0, nullptr, 0, 0) && p)
                p->Resume();
        }
        ++nRound;
        std::this_thread::yield();
    }
    EXPECT_GE(m_pLib->m_pEngine->GetSubmittedBuffers(), uStart + 40) << "the pumps ran meanwhile";
    EXPECT_TRUE(ReleaseAll());
    bQuit.store(true);
    mixer.join();
}

TEST_F(XAudioDisk, BothSamplesOneAfterTheOther)
{
    const std::string sFile = (root / "out.raw").string();
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", sFile.c_str(), 1);
    // 40 ms per 512-frame period, a quarter of the real pace: a pump that a busy machine holds
    // back still refills before its voice runs dry.
    ::setenv("SDL_DISKAUDIODELAY", "40", 1);
    m_pLib = static_cast<XAudioLib*>(CreateXAudioLib());
    ASSERT_NE(m_pLib, nullptr) << GetAudioOutputError();
    g_SoundLib = m_pLib;
    ASSERT_EQ(m_pLib->m_nOutputChannels, 2);
    m_Type.m_uFlags = 0; // no reverb tail between them
    ASSERT_TRUE(WaitFor([&] { return stdfs::exists(sFile) && stdfs::file_size(sFile) > 4800 * 8; }));
    for (const char* szName : {"Sounds/beep", "Sounds/chime"})
    {
        Sound* p = Play(szName);
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(WaitFor([&] { return p->m_nState.load() == 4; })) << szName;
        EXPECT_TRUE(ReleaseAll());
        // A fifth of a second of silence after each.
        const auto uEnd = stdfs::file_size(sFile);
        ASSERT_TRUE(WaitFor([&] { return stdfs::file_size(sFile) > uEnd + 9600 * 8; }));
    }
    m_pLib->Shutdown();
    m_pLib = nullptr;

    std::ifstream in(sFile, std::ios::binary);
    std::vector<float> a((stdfs::file_size(sFile)) / 4);
    in.read(reinterpret_cast<char*>(a.data()), std::streamsize(a.size() * 4));
    const size_t nFrames = a.size() / 2;
    auto Silent = [&](size_t f) { return a[f * 2] == 0.0f && a[f * 2 + 1] == 0.0f; };
    // Tones are runs of sound that no 4800 silent frames break. A pump that a very busy machine
    // holds back may leave short gaps inside one: frames are counted where they sound.
    struct Run
    {
        size_t nFrom, nTo, nSounding = 0;
        int nCrossings = 0;
        double afSquares[2] = {0, 0};
    };
    std::vector<Run> runs;
    size_t nQuiet = 0;
    bool bNegative = false; // the sign of the last left sample that was not 0
    for (size_t f = 0; f < nFrames; ++f)
    {
        if (Silent(f))
        {
            ++nQuiet;
            continue;
        }
        if (runs.empty() || nQuiet >= 4800)
            runs.push_back({f, f + 1});
        else if (a[f * 2] != 0.0f)
            runs.back().nCrossings += (a[f * 2] < 0) != bNegative;
        if (a[f * 2] != 0.0f)
            bNegative = a[f * 2] < 0;
        Run& r = runs.back();
        r.nTo = f + 1;
        ++r.nSounding;
        for (int c = 0; c < 2; ++c)
            r.afSquares[c] += double(a[f * 2 + size_t(c)]) * a[f * 2 + size_t(c)];
        nQuiet = 0;
    }
    std::string sRuns;
    for (const Run& r : runs)
        sRuns += " " + std::to_string(r.nFrom) + ".." + std::to_string(r.nTo);
    ASSERT_EQ(runs.size(), 2u) << "sound at frames" << sRuns;
    EXPECT_GT(runs[0].nFrom, 0u) << "silence before";
    EXPECT_GE(nFrames - runs[1].nTo, 4800u) << "silence after";
    const double afHz[2] = {440, 880};
    for (int k = 0; k < 2; ++k)
    {
        const Run& r = runs[size_t(k)];
        EXPECT_NEAR(double(r.nSounding), 24000.0, 480.0) << k << sRuns;
        EXPECT_NEAR(r.nCrossings, afHz[k] * double(r.nSounding) / 24000.0, 4) << k << sRuns;
        if (k == 0)
            for (int c = 0; c < 2; ++c)
            {
                const double fRms = std::sqrt(r.afSquares[c] / double(r.nSounding));
                EXPECT_NEAR(20 * std::log10(fRms / 0.1768), 0.0, 0.2) << "channel " << c;
            }
    }
}

} // namespace
