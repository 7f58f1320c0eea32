// The back end that makes sound, offline: a device double instead of SDL, the "Audio Task" run on
// the test's thread and the mix pulled by the test. Fixtures are WAVE files written here whose
// 16-bit samples count their own frame, so the output names the frames it played.
#include "Tamb/sound/sndXAudioLib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Tamb/base/crDebug.h"
#include "Tamb/fs/fsBlock.h"
#include "Tamb/math/mathFloat.h"
#include "Tamb/sound/sndSoundFile.h"

using namespace Tamb;
namespace Audio = Plat::Audio;

namespace {

std::string s_Log;
void CaptureLog(const char* sz)
{
    s_Log += sz;
}

void Put16Le(std::string& s, uint32_t v)
{
    s.push_back(char(v & 0xFF));
    s.push_back(char(v >> 8));
}
void Put32Le(std::string& s, uint32_t v)
{
    Put16Le(s, v & 0xFFFF);
    Put16Le(s, v >> 16);
}

// A 16-bit PCM WAVE file of the given samples (interleaved).
std::string Wave(const std::vector<int16_t>& a, int nRate, int nChannels)
{
    std::string fmt;
    Put16Le(fmt, 1);
    Put16Le(fmt, uint32_t(nChannels));
    Put32Le(fmt, uint32_t(nRate));
    Put32Le(fmt, uint32_t(nRate * nChannels * 2));
    Put16Le(fmt, uint32_t(nChannels * 2));
    Put16Le(fmt, 16);
    std::string data;
    for (int16_t v : a)
        Put16Le(data, uint16_t(v));
    std::string s = "RIFF";
    Put32Le(s, uint32_t(4 + 8 + fmt.size() + 8 + data.size()));
    s += "WAVEfmt ";
    Put32Le(s, uint32_t(fmt.size()));
    s += fmt + "data";
    Put32Le(s, uint32_t(data.size()));
    return s + data;
}

SoundFile* OpenWave(const std::string& bytes)
{
    BlockPtr b;
    EXPECT_EQ(CreateMemBlock(b, 256), nullptr);
    EXPECT_EQ(b->SetSize(bytes.size()), nullptr);
    EXPECT_EQ(b->Write(0, bytes.data(), bytes.size()), nullptr);
    auto* f = new WaveFile();
    EXPECT_EQ(f->Open(b), nullptr);
    return f;
}

// One second of mono 48 kHz whose frame i holds i - 24000, plus one from frame 24000 on (0 is
// silence).
constexpr int kCountBase = 24000;
SoundFile* CountingWave(int nMs = 1000, int nChannels = 1)
{
    std::vector<int16_t> a;
    for (int i = 0; i < 48 * nMs; ++i)
        for (int c = 0; c < nChannels; ++c)
            a.push_back(int16_t(i % 48000 - kCountBase + (i % 48000 >= kCountBase)));
    return OpenWave(Wave(a, 48000, nChannels));
}

SoundFile* ConstantWave(float fLevel, int nMs, int nRate = 48000)
{
    return OpenWave(Wave(std::vector<int16_t>(size_t(nRate) * nMs / 1000, int16_t(std::lround(fLevel * 32768))),
                         nRate, 1));
}

// The frame of a counting file that an output sample played; -1 for silence.
int FrameOf(float f)
{
    const int v = int(std::lround(f * 32768.0f));
    return v == 0 ? -1 : v < 0 ? v + kCountBase : v - 1 + kCountBase;
}

// Reports its file as streamed from disk.
class StreamedFile : public WaveFile
{
public:
    bool HasData() override { return false; }
};

class DeviceDouble : public Audio::IAudioOutput
{
public:
    explicit DeviceDouble(std::vector<Audio::DeviceDetails> d) : m_Devices(std::move(d)) {}
    int GetDeviceCount() override { return int(m_Devices.size()); }
    int32_t GetDeviceDetails(int i, Audio::DeviceDetails& r) override
    {
        if (i < 0 || i >= int(m_Devices.size()))
            return Audio::kErrInvalidArg;
        r = m_Devices[size_t(i)];
        return 0;
    }

private:
    std::vector<Audio::DeviceDetails> m_Devices;
};

Audio::DeviceDetails Device(int nChannels, int nRate, uint32_t uRole = 8)
{
    Audio::DeviceDetails d;
    d.sDisplayName = "Double";
    d.sDeviceId = "double:0";
    d.nChannels = nChannels;
    d.nSampleRate = nRate;
    d.uRole = uRole;
    d.uChannelMask = nChannels == 1 ? Audio::kFrontCenter : Audio::kFrontLeft | Audio::kFrontRight;
    return d;
}

bool s_bUseReverb = true;

class Backend : public ::testing::Test
{
protected:
    void SetUp() override
    {
        s_Log.clear();
        s_bUseReverb = true;
        Debug::SetOutputDebugString(true);
        Debug::SetDebugOutput(&CaptureLog);
        SetUseReverbQuery([] { return s_bUseReverb; });
        m_Type.m_sName = "test";
        m_Type.m_nLimit = 64;
        m_pSaved = g_SoundLib;
    }
    void TearDown() override
    {
        if (m_pLib)
            m_pLib->Shutdown();
        g_SoundLib = m_pSaved;
        SetUseReverbQuery(nullptr);
        Debug::SetDebugOutput(nullptr);
    }
    void Make(std::vector<Audio::DeviceDetails> d = {Device(2, 48000)})
    {
        m_pLib = static_cast<XAudioLib*>(CreateXAudioLib(std::make_unique<DeviceDouble>(std::move(d))));
        ASSERT_NE(m_pLib, nullptr);
        g_SoundLib = m_pLib;
    }
    XAudioSound* Start(SoundFile* f, uint32_t uFlags = 0, int32_t nOffset = 0, int32_t nLoopStart = 0,
                       int32_t nLoopEnd = 0, bool bRun = true)
    {
        Sound* p = nullptr;
        EXPECT_EQ(StartSound(p, "test", &m_Type, nOffset, uFlags, f, nLoopStart, nLoopEnd), nullptr);
        if (p && bRun)
            p->Resume();
        return static_cast<XAudioSound*>(p);
    }
    static void RunTasks()
    {
        while (RunOneAudioTask())
        {
        }
    }
    // Interleaved frames of the mix, the pumps run between quanta as a worker would.
    std::vector<float> Pull(int nFrames)
    {
        const int nCh = m_pLib->m_pEngine->GetChannels();
        std::vector<float> out(size_t(nFrames) * nCh);
        for (int f = 0; f < nFrames; f += 480)
        {
            RunTasks();
            m_pLib->m_pEngine->Pull(out.data() + size_t(f) * nCh, std::min(480, nFrames - f));
        }
        RunTasks();
        return out;
    }
    static double Rms(const std::vector<float>& a, int nCh, int c, int nFrom, int nTo)
    {
        double s = 0;
        for (int f = nFrom; f < nTo; ++f)
            s += double(a[size_t(f) * nCh + c]) * a[size_t(f) * nCh + c];
        return std::sqrt(s / std::max(nTo - nFrom, 1));
    }
    // Stops everything and mixes on until the stops have ramped out and every sound is freed.
    void Release()
    {
        for (int i = 0; i < 100; ++i)
        {
            {
                CritSecLock lock(GetSoundTableLock());
                StopAllSounds();
                UpdateSounds(0);
            }
            if (GetStoppedSoundCount() == 0 && m_pLib->m_nSounds.load() == 0)
                return;
            Pull(480);
        }
    }

    SoundType m_Type;
    XAudioLib* m_pLib = nullptr;
    SoundLib* m_pSaved = nullptr;
};

TEST_F(Backend, LoopRegionsPlayTheirFrames)
{
    Make();
    struct Case
    {
        const char* szWhat;
        int32_t nOffset, nLoopStart, nLoopEnd;
        int nFirst, nWrapAt, nWrapTo; // frames
    } cases[] = {
        {"0/0 is the whole file", 0, 0, 0, 0, 47999, 0},
        {"an end past the duration is the duration", 0, 250, 5000, 0, 47999, 12000},
        {"an offset past the end lands inside", 900, 200, 400, 14400, 19199, 9600},
        {"a start beyond the duration wraps", 0, 1100, 300, 0, 14399, 4800},
    };
    for (const Case& c : cases)
    {
        XAudioSound* p = Start(CountingWave(), uSoundLoop, c.nOffset, c.nLoopStart, c.nLoopEnd);
        const std::vector<float> out = Pull(48000 * 3);
        std::vector<int> frames;
        for (size_t i = 0; i < out.size(); i += 2)
        {
            ASSERT_EQ(out[i], out[i + 1]) << "mono to both sides";
            frames.push_back(FrameOf(out[i]));
        }
        size_t i = 0;
        while (i < frames.size() && frames[i] == -1)
            ++i;
        ASSERT_LT(i, 8u) << c.szWhat << ": playing starts at once";
        // A start part-way into the file ramps in over 5 ms: its frames count from there.
        const int nRamp = c.nOffset > 0 ? 240 : 0;
        i += size_t(nRamp);
        EXPECT_EQ(frames[i], c.nFirst + nRamp) << c.szWhat;
        int nWraps = 0;
        for (++i; i < frames.size(); ++i)
        {
            if (frames[i] == frames[i - 1] + 1)
                continue;
            EXPECT_EQ(frames[i - 1], c.nWrapAt) << c.szWhat << " at output frame " << i;
            EXPECT_EQ(frames[i], c.nWrapTo) << c.szWhat << " at output frame " << i;
            ++nWraps;
            if (HasFailure())
                break;
        }
        EXPECT_GE(nWraps, 2) << c.szWhat << ": again and again";
        EXPECT_EQ(p->m_nState.load(), 2);
        Release();
    }
}

TEST_F(Backend, EndsWithoutABufferOrWithTheLogLine)
{
    Make();
    // A WAVE started past its end submits nothing.
    XAudioSound* p = Start(CountingWave(), 0, 2000);
    RunTasks();
    EXPECT_EQ(p->m_nState.load(), 4);
    EXPECT_EQ(m_pLib->m_pEngine->GetSubmittedBuffers(), 0u);
    // A stereo file cannot be placed.
    s_Log.clear();
    XAudioSound* q = Start(CountingWave(1000, 2), uSoundPositional);
    RunTasks();
    EXPECT_EQ(q->m_nState.load(), 4);
    EXPECT_NE(s_Log.find("ERROR: positional multichannel sound test\n"), std::string::npos) << s_Log;
    // A file that plays through ends by its stream end.
    XAudioSound* r = Start(CountingWave(100));
    Pull(48 * 150);
    EXPECT_EQ(r->m_nState.load(), 4);
    Release();
    EXPECT_EQ(GetStoppedSoundCount(), 0u);
    EXPECT_EQ(m_pLib->m_nSounds.load(), 0);
}

TEST_F(Backend, MuteAndReverbSwitch)
{
    Make();
    Start(ConstantWave(0.5f, 1000), uSoundLoop);
    std::vector<float> out = Pull(4800);
    EXPECT_FLOAT_EQ(out.back(), 0.5f);
    // Muting and unmuting ramp over 5 ms (240 frames), then hold.
    m_pLib->SetMute(true);
    EXPECT_TRUE(m_pLib->IsMuted());
    out = Pull(4800);
    EXPECT_GT(out.front(), 0.49f) << "no jump";
    EXPECT_EQ(*std::max_element(out.begin() + 480, out.end()), 0.0f) << "silent after the ramp";
    m_pLib->SetMute(false);
    out = Pull(4800);
    EXPECT_LT(out.front(), 0.01f) << "no jump";
    EXPECT_FLOAT_EQ(*std::min_element(out.begin() + 480, out.end()), 0.5f) << "full level after the ramp";
    Release();

    m_Type.m_uFlags = uSoundTypeReverb;
    for (bool bUse : {true, false})
    {
        s_bUseReverb = bUse;
        XAudioSound* p = Start(ConstantWave(0.5f, 200));
        XAudioSound* q = Start(ConstantWave(0.5f, 200), uSoundPositional);
        RunTasks();
        for (XAudioSound* s : {p, q})
        {
            ASSERT_NE(s->m_pVoice, nullptr);
            EXPECT_EQ(s->m_bReverbSend, bUse);
            EXPECT_EQ(s->m_pVoice->GetSendCount(), bUse ? 2 : 0);
        }
        Release();
    }
}

TEST_F(Backend, DeviceDetailsAndTheChosenDevice)
{
    struct Case
    {
        std::vector<Audio::DeviceDetails> devices;
        int nChannels;
        uint32_t uRate;
        const char* szLine;
    } cases[] = {
        {{Device(1, 44100)}, 2, 44100, "\tMono device found, forcing internally to two speakers\n"},
        {{Device(2, 96000)}, 2, 48000, "\tSound device sample rate setting is too high (96000), setting to 48000\n"},
        {{Device(6, 48000, 0), Device(2, 48000, 8), Device(4, 48000, 1)}, 2, 48000, "\tEnumming all 3 sound devices\n"},
        {{Device(6, 32000, 0), Device(4, 48000, 0)}, 6, 32000, "channels: 6, sample rate: 32000, bits: 32\n"},
    };
    for (const Case& c : cases)
    {
        s_Log.clear();
        Make(c.devices);
        EXPECT_EQ(m_pLib->m_nOutputChannels, c.nChannels);
        EXPECT_EQ(m_pLib->m_pEngine->GetChannels(), c.nChannels);
        EXPECT_EQ(m_pLib->m_pEngine->GetRate(), c.uRate);
        EXPECT_NE(s_Log.find(c.szLine), std::string::npos) << s_Log;
        m_pLib->Shutdown();
        m_pLib = nullptr;
    }
    s_Log.clear();
    EXPECT_EQ(CreateXAudioLib(std::make_unique<DeviceDouble>(std::vector<Audio::DeviceDetails>{})), nullptr);
    // No device is no failure: the log says how many there were and no more.
    EXPECT_NE(s_Log.find("\tEnumming all 0 sound devices\n"), std::string::npos) << s_Log;
    EXPECT_EQ(s_Log.find("failed"), std::string::npos) << s_Log;
}

// The side a sound plays on is the side the camera shows it on. The renderer's view is
// left-handed (screen right = up x forward), so a listener facing north (+y) has east (+x) on
// its left; the listener hands over top = F x (F x Z), and X3DAudio's right is top x front.
TEST_F(Backend, PositionalLevels)
{
    Make();
    const float afZero[3] = {0, 0, 0}, afAhead[3] = {0, 100, 0};
    m_pLib->SetListener(afZero, afAhead, afZero);
    // Where the camera at the listener, looking the same way, draws a point: its x in view space.
    auto ViewX = [](const float* eye, const float* target, float x, float y) {
        Matrix4x4 v;
        MatrixLookAt(&v, Vec3{eye[0], eye[1], eye[2]}, Vec3{target[0], target[1], target[2]}, Vec3{0, 0, 1});
        return x * v.m[0][0] + y * v.m[1][0] + v.m[3][0];
    };
    const float fLoud = 16.0f; // s = 4
    auto Level = [&](float x, float y) {
        XAudioSound* p = Start(ConstantWave(0.25f, 1000), uSoundLoop, 0, 0, 0, false);
        p->SetLoudDistance(fLoud);
        const float pos[3] = {x, y, 0};
        p->Set3D(pos, afZero);
        p->Resume();
        const std::vector<float> out = Pull(9600);
        Release();
        return std::pair<double, double>(Rms(out, 2, 0, 4800, 9600), Rms(out, 2, 1, 4800, 9600));
    };
    for (float x : {12.0f, -12.0f})
    {
        const auto lr = Level(x, 0);
        const bool bLeft = ViewX(afZero, afAhead, x, 0) < 0;
        EXPECT_EQ(bLeft, x > 0) << "east is left of a camera facing north";
        EXPECT_GT(bLeft ? lr.first : lr.second, 10 * (bLeft ? lr.second : lr.first)) << "x = " << x;
    }
    // X3DAudio's stereo panning splits the amplitude: half to each side straight ahead; the
    // level falls as s / d beyond the curve distance scaler.
    const auto near = Level(0, 4);
    const auto far = Level(0, 8);
    EXPECT_NEAR(near.first, 0.125, 1e-3);
    EXPECT_NEAR(near.second, 0.125, 1e-3);
    EXPECT_NEAR(far.first / near.first, 0.5, 0.01);
    EXPECT_NEAR(far.second / near.second, 0.5, 0.01);
    // Inside the inner radius the sound spreads over both sides, still leaning to its own.
    const auto inside = Level(0.5f, 0);
    EXPECT_GT(inside.first, inside.second);
    EXPECT_LT(inside.first / inside.second, 1.5) << "spread inside the inner radius";
    EXPECT_NEAR(inside.first + inside.second, 0.25, 0.01);
    // The listener turns to face east: the sound north of it is now on the camera's right.
    const float afEast[3] = {100, 0, 0};
    EXPECT_GT(ViewX(afZero, afEast, 0, 12), 0);
    XAudioSound* p = Start(ConstantWave(0.25f, 1000), uSoundLoop, 0, 0, 0, false);
    p->SetLoudDistance(fLoud);
    const float pos[3] = {0, 12, 0};
    p->Set3D(pos, afZero);
    p->Resume();
    Pull(4800);
    m_pLib->SetListener(afZero, afEast, afZero);
    const std::vector<float> out = Pull(4800);
    EXPECT_GT(Rms(out, 2, 1, 2400, 4800), 10 * Rms(out, 2, 0, 2400, 4800));
}

// Every gain change ramps: around a stop, a pause and its resume, a mute and an unmute, a volume
// step, a fade's 50 ms steps and a start part-way into a tone, no step from one frame to the next
// is larger than 1.5 times the tone's own; a stop is silent once its ramp is over.
TEST_F(Backend, GainChangesRampWithoutClicks)
{
    Make();
    // 440 Hz at amplitude 0.5: a second of whole periods loops seamlessly.
    std::vector<int16_t> a(48000);
    for (size_t i = 0; i < a.size(); ++i)
        a[i] = int16_t(std::lround(16384.0 * std::sin(2 * M_PI * 440.0 * double(i) / 48000.0)));
    const double fOwn = 0.5 * 2 * std::sin(M_PI * 440.0 / 48000.0);
    auto Steps = [](const std::vector<float>& out) {
        double fMax = 0;
        for (size_t f = 1; f < out.size() / 2; ++f)
            for (size_t c = 0; c < 2; ++c)
                fMax = std::max(fMax, std::fabs(double(out[f * 2 + c]) - out[f * 2 - 2 + c]));
        return fMax;
    };
    auto Fade = [&](XAudioSound* p, int32_t nTo) {
        {
            CritSecLock lock(GetSoundTableLock());
            p->SetVolume(nTo, 100);
        }
        std::vector<float> out;
        for (int i = 0; i < 3; ++i)
        {
            const std::vector<float> part = Pull(2400);
            out.insert(out.end(), part.begin(), part.end());
            CritSecLock lock(GetSoundTableLock());
            UpdateSounds(50);
        }
        return out;
    };
    struct Case
    {
        const char* szWhat;
        int32_t nOffset;
        std::function<void(XAudioSound*)> change;
    } cases[] = {
        {"stop", 0, [](XAudioSound* p) { p->Stop(); }},
        {"pause", 0, [](XAudioSound* p) { p->Pause(); }},
        {"resume", 0,
         [&](XAudioSound* p) {
             p->Pause();
             Pull(4800);
             p->Resume();
         }},
        {"mute", 0, [&](XAudioSound*) { m_pLib->SetMute(true); }},
        {"unmute", 0,
         [&](XAudioSound*) {
             m_pLib->SetMute(true);
             Pull(4800);
             m_pLib->SetMute(false);
         }},
        {"volume step", 0,
         [](XAudioSound* p) {
             CritSecLock lock(GetSoundTableLock());
             p->SetVolume(300, 0);
         }},
        {"start part-way", 1, [](XAudioSound*) {}},
    };
    for (const Case& c : cases)
    {
        XAudioSound* p = Start(OpenWave(Wave(a, 48000, 1)), uSoundLoop, c.nOffset);
        std::vector<float> out = c.nOffset ? std::vector<float>() : Pull(4800);
        c.change(p);
        const std::vector<float> after = Pull(4800);
        out.insert(out.end(), after.begin(), after.end());
        EXPECT_GT(Steps(out), 0.5 * fOwn) << c.szWhat << ": the tone plays";
        EXPECT_LE(Steps(out), 1.5 * fOwn) << c.szWhat;
        if (c.szWhat == std::string("stop"))
        {
            // The ramp takes the pass after the stop; the voice is stopped at the pass after that.
            EXPECT_NE(after[200 * 2], 0.0f) << "ramping";
            EXPECT_EQ(*std::max_element(after.begin() + 960 * 2, after.end()), 0.0f) << "silent after its ramp";
            EXPECT_EQ(*std::min_element(after.begin() + 960 * 2, after.end()), 0.0f);
        }
        m_pLib->SetMute(false);
        Release();
    }
    // The sound manager's fades move in 50 ms steps: each ramps.
    XAudioSound* p = Start(OpenWave(Wave(a, 48000, 1)), uSoundLoop);
    Pull(4800);
    std::vector<float> out = Fade(p, 200);
    const std::vector<float> up = Fade(p, 1000);
    out.insert(out.end(), up.begin(), up.end());
    EXPECT_LE(Steps(out), 1.5 * fOwn) << "fade";
    Release();

    // A placed tone that jumps from the listener's left to its right, or a listener that jumps
    // past it, crossfades its levels: on each side, no step is larger than 1.5 times the largest
    // the tone makes there at its levels before or after. Near (inside the curve's distance) the
    // reverb send is fed too.
    const float afZero[3] = {0, 0, 0}, afNorth[3] = {0, 100, 0};
    auto SideSteps = [](const std::vector<float>& v, int c, int nFrom, int nTo) {
        double fMax = 0;
        for (int f = nFrom + 1; f < nTo; ++f)
            fMax = std::max(fMax, std::fabs(double(v[size_t(f) * 2 + c]) - v[size_t(f - 1) * 2 + c]));
        return fMax;
    };
    struct Jump
    {
        const char* szWhat;
        bool bReverb, bListener;
        float fX;     // from x to -x, or the listener from 0 to 2x
        double fSide; // how much louder the tone's side is
    } jumps[] = {
        {"sound jump", false, false, 12.0f, 4.0},
        {"listener jump", false, true, 12.0f, 4.0},
        {"near sound jump with the reverb send", true, false, 3.0f, 1.1},
        {"near listener jump with the reverb send", true, true, 3.0f, 1.1},
    };
    for (const Jump& j : jumps)
    {
        m_Type.m_uFlags = j.bReverb ? uSoundTypeReverb : 0;
        m_pLib->SetListener(afZero, afNorth, afZero);
        XAudioSound* q = Start(OpenWave(Wave(a, 48000, 1)), uSoundLoop, 0, 0, 0, false);
        q->SetLoudDistance(16.0f);
        const float afFrom[3] = {j.fX, 0, 0}, afTo[3] = {-j.fX, 0, 0};
        q->Set3D(afFrom, afZero);
        q->Resume();
        // The jump lands on a pass where the tone is near its peak (3840 frames are 35.2 periods).
        std::vector<float> v = Pull(3840);
        EXPECT_EQ(q->m_bReverbSend, j.bReverb) << j.szWhat;
        if (j.bListener)
        {
            const float afEye[3] = {2 * j.fX, 0, 0}, afAt[3] = {2 * j.fX, 100, 0};
            m_pLib->SetListener(afEye, afAt, afZero);
        }
        else
            q->Set3D(afTo, afZero);
        const std::vector<float> after = Pull(4800);
        v.insert(v.end(), after.begin(), after.end());
        // Left before, right after.
        EXPECT_GT(Rms(v, 2, 0, 1440, 3840), j.fSide * Rms(v, 2, 0, 6240, 8640)) << j.szWhat;
        EXPECT_GT(Rms(v, 2, 1, 6240, 8640), j.fSide * Rms(v, 2, 1, 1440, 3840)) << j.szWhat;
        for (int c = 0; c < 2; ++c)
        {
            const double fOwnSide = std::max(SideSteps(v, c, 1440, 3840), SideSteps(v, c, 6240, 8640));
            EXPECT_LE(SideSteps(v, c, 0, 8640), 1.5 * fOwnSide) << j.szWhat << ", channel " << c;
        }
        Release();
    }
    m_Type.m_uFlags = 0;
    m_pLib->SetListener(afZero, afNorth, afZero);
}

TEST_F(Backend, ResampledSineKeepsFrequencyAndLevel)
{
    Make();
    constexpr int kRate = 22050;
    std::vector<int16_t> a(kRate * 2);
    for (size_t i = 0; i < a.size(); ++i)
        a[i] = int16_t(std::lround(16384.0 * std::sin(2 * M_PI * 1000.0 * double(i) / kRate)));
    XAudioSound* p = Start(OpenWave(Wave(a, kRate, 1)));
    const std::vector<float> out = Pull(48000 * 3 / 2);
    EXPECT_EQ(p->m_nBufferSize, 8192);
    // One second from the middle: the 8 KiB buffers join about every 186 ms in it.
    std::vector<double> x;
    for (int f = 12000; f < 60000; ++f)
        x.push_back(out[size_t(f) * 2]);
    int nCrossings = 0;
    double fMaxStep = 0;
    for (size_t i = 1; i < x.size(); ++i)
    {
        nCrossings += (x[i - 1] < 0) != (x[i] < 0);
        if (i > 1)
            fMaxStep = std::max(fMaxStep, std::fabs(x[i] - 2 * x[i - 1] + x[i - 2]));
    }
    EXPECT_NEAR(nCrossings, 2000, 2);
    double s = 0;
    for (double v : x)
        s += v * v;
    const double fDb = 20 * std::log10(std::sqrt(s / double(x.size())) / (0.5 / std::sqrt(2.0)));
    EXPECT_NEAR(fDb, 0.0, 0.2);
    // A sine at 1 kHz bends by at most A (2 pi f / rate)^2 per frame; a step at a join would not.
    EXPECT_LT(fMaxStep, 1.3 * 0.5 * std::pow(2 * M_PI * 1000.0 / 48000.0, 2));
}

TEST_F(Backend, BuffersAndRelease)
{
    Make();
    XAudioSound* p = Start(CountingWave(2000));
    RunTasks();
    EXPECT_EQ(p->m_nBufferSize, 8192);
    EXPECT_EQ(p->m_uInFlight, 3u);
    EXPECT_FALSE(p->TryRelease()) << "buffers on the voice";

    auto* f = new StreamedFile();
    std::vector<int16_t> a(96000, 7);
    BlockPtr b;
    ASSERT_EQ(CreateMemBlock(b, 256), nullptr);
    const std::string bytes = Wave(a, 48000, 1);
    ASSERT_EQ(b->SetSize(bytes.size()), nullptr);
    ASSERT_EQ(b->Write(0, bytes.data(), bytes.size()), nullptr);
    ASSERT_EQ(f->Open(b), nullptr);
    XAudioSound* q = Start(f);
    RunTasks();
    EXPECT_EQ(q->m_nBufferSize, 65536);
    // A tiny file's buffer is the file.
    XAudioSound* r = Start(CountingWave(10));
    RunTasks();
    EXPECT_EQ(r->m_nBufferSize, 960);

    // Stopped before its pump ran: not freed while the task is queued.
    XAudioSound* s = Start(CountingWave());
    s->Stop();
    {
        CritSecLock lock(GetSoundTableLock());
        UpdateSounds(0);
    }
    EXPECT_EQ(GetStoppedSoundCount(), 1u);
    RunTasks();
    Release();
    EXPECT_EQ(GetStoppedSoundCount(), 0u);
    EXPECT_EQ(m_pLib->m_nSounds.load(), 0);
}

// ---- the sound layer on its own ------------------------------------------------------------------

struct Graph
{
    Graph()
    {
        pEngine.reset(Audio::Engine::Create());
        EXPECT_EQ(pEngine->CreateMasteringVoice(pMaster, 2, 48000, 3), 0);
        EXPECT_EQ(pEngine->CreateSubmixVoice(pSubmix, 2, true), 0);
    }
    // Mono float at the output rate.
    static Audio::WaveFormat MonoFloat()
    {
        Audio::WaveFormat f;
        f.uChannels = 1;
        f.uSamplesPerSec = 48000;
        f.uBitsPerSample = 32;
        f.uBlockAlign = 4;
        f.bFloat = true;
        return f;
    }
    Audio::SourceVoice* Source(const std::vector<float>& a)
    {
        Audio::SourceVoice* v = nullptr;
        Audio::Voice* sends[] = {pSubmix};
        EXPECT_EQ(pEngine->CreateSourceVoice(v, MonoFloat(), 0, 2.0f, &cb, sends, 1), 0);
        Audio::AudioBuffer b;
        b.uAudioBytes = uint32_t(a.size() * 4);
        b.pAudioData = reinterpret_cast<const uint8_t*>(a.data());
        EXPECT_EQ(v->SubmitSourceBuffer(b), 0);
        v->Start();
        return v;
    }
    struct Cb : Audio::IVoiceCallback
    {
        void OnBufferEnd(uintptr_t) override { ++n; }
        int n = 0;
    } cb;
    std::unique_ptr<Audio::Engine> pEngine;
    Audio::MasteringVoice* pMaster = nullptr;
    Audio::SubmixVoice* pSubmix = nullptr;
};

TEST(VoiceGraph, ReverbDecaysOverItsDecayTime)
{
    for (float fDecay : {0.5f, 2.0f})
    {
        Graph g;
        Audio::ReverbParams r;
        r.fDecayTime = fDecay;
        ASSERT_EQ(g.pSubmix->SetReverbParameters(r), 0);
        std::vector<float> click(480, 0.0f);
        click[0] = 1.0f;
        g.Source(click);
        const int nFrames = int(48000 * fDecay * 3);
        std::vector<float> out(size_t(nFrames) * 2);
        g.pEngine->Pull(out.data(), nFrames);
        // Backward-integrated energy; the decay from -5 to -35 dB gives the 60 dB time.
        std::vector<double> e(size_t(nFrames) + 1, 0.0);
        for (int f = nFrames - 1; f >= 0; --f)
            e[size_t(f)] = e[size_t(f) + 1] + double(out[size_t(f) * 2]) * out[size_t(f) * 2] +
                           double(out[size_t(f) * 2 + 1]) * out[size_t(f) * 2 + 1];
        ASSERT_GT(e[0], 0.0);
        int n5 = -1, n35 = -1;
        for (int f = 0; f < nFrames; ++f)
        {
            const double db = 10 * std::log10(e[size_t(f)] / e[0] + 1e-30);
            if (n5 < 0 && db <= -5)
                n5 = f;
            if (n35 < 0 && db <= -35)
                n35 = f;
        }
        ASSERT_GT(n35, n5);
        const double fT60 = 2.0 * (n35 - n5) / 48000.0;
        EXPECT_NEAR(fT60, fDecay, 0.25 * fDecay);
        EXPECT_EQ(g.cb.n, 1);
    }
    // Wet-dry 0 passes the dry input untouched (a source at the output rate is copied).
    Graph g;
    Audio::ReverbParams r;
    r.fWetDryMix = 0;
    ASSERT_EQ(g.pSubmix->SetReverbParameters(r), 0);
    std::vector<float> a(4800);
    for (size_t i = 0; i < a.size(); ++i)
        a[i] = float(std::sin(double(i) * 0.05)) * 0.5f;
    g.Source(a);
    std::vector<float> out(4800 * 2);
    g.pEngine->Pull(out.data(), 4800);
    for (size_t i = 0; i < 4800; ++i)
        ASSERT_NEAR(out[i * 2], a[i], 1e-6) << i;
}

// A source's levels toward each of its sends hold from its first pass, then crossfade in a
// straight line over 5 ms (240 frames) when changed: toward the mastering voice and toward a
// submix alike (whose reverb at wet-dry 0 passes its input through).
TEST(VoiceGraph, LevelsCrossfadeTowardEverySend)
{
    Graph g;
    Audio::ReverbParams r;
    r.fWetDryMix = 0;
    ASSERT_EQ(g.pSubmix->SetReverbParameters(r), 0);
    Audio::SourceVoice* v = nullptr;
    Audio::Voice* sends[] = {g.pMaster, g.pSubmix};
    ASSERT_EQ(g.pEngine->CreateSourceVoice(v, Graph::MonoFloat(), 0, 2.0f, &g.cb, sends, 2), 0);
    std::vector<float> a(48000, 0.5f);
    Audio::AudioBuffer b;
    b.uAudioBytes = uint32_t(a.size() * 4);
    b.pAudioData = reinterpret_cast<const uint8_t*>(a.data());
    ASSERT_EQ(v->SubmitSourceBuffer(b), 0);
    struct Step
    {
        const char* szWhat;
        int nSend;
        float afLevels[2];
    } steps[] = {
        {"first levels", 0, {0.2f, 0.0f}},
        {"first levels", 1, {0.0f, 0.4f}},
        {"the master's change", 0, {0.0f, 0.6f}},
        {"the submix's change", 1, {0.8f, 0.1f}},
        {"both", 0, {1.0f, 1.0f}},
        {"both", 1, {0.0f, 0.0f}},
    };
    float afFrom[2][2] = {}, afTo[2][2] = {};
    for (size_t i = 0; i < std::size(steps); ++i)
    {
        const Step& st = steps[i];
        ASSERT_EQ(v->SetOutputMatrix(sends[st.nSend], 1, 2, st.afLevels), 0);
        std::copy(st.afLevels, st.afLevels + 2, afTo[st.nSend]);
        if (i + 1 < std::size(steps) && std::strcmp(steps[i + 1].szWhat, st.szWhat) == 0)
            continue;
        const bool bFirst = i == 1;
        if (bFirst)
        {
            std::copy(&afTo[0][0], &afTo[0][0] + 4, &afFrom[0][0]);
            v->Start();
        }
        std::vector<float> out(960 * 2);
        g.pEngine->Pull(out.data(), 960);
        double fWorst = 0;
        for (int f = 0; f < 960; ++f)
        {
            const double t = f < 240 ? (f + 1) / 240.0 : 1.0;
            for (int c = 0; c < 2; ++c)
            {
                double want = 0;
                for (int s = 0; s < 2; ++s)
                    want += 0.5 * (afFrom[s][c] + (afTo[s][c] - afFrom[s][c]) * t);
                fWorst = std::max(fWorst, std::fabs(want - out[size_t(f) * 2 + c]));
            }
        }
        EXPECT_LT(fWorst, 1e-6) << st.szWhat;
        std::copy(&afTo[0][0], &afTo[0][0] + 4, &afFrom[0][0]);
    }
    v->Destroy();
}

TEST(VoiceGraph, SubmitFlushAndDestroy)
{
    Graph g;
    std::vector<float> a(100, 0.25f);
    Audio::SourceVoice* v = g.Source(a);
    Audio::AudioBuffer b;
    b.uAudioBytes = 400;
    b.pAudioData = reinterpret_cast<const uint8_t*>(a.data());
    EXPECT_EQ(v->SubmitSourceBuffer(b), 0);
    EXPECT_EQ(v->GetState().nBuffersQueued, 2);
    EXPECT_EQ(v->FlushSourceBuffers(), 0);
    std::vector<float> out(480 * 2 * 2);
    g.pEngine->Pull(out.data(), 480 * 2);
    EXPECT_EQ(g.cb.n, 2) << "flushed buffers end too, after the next pass";
    EXPECT_NE(v->SubmitSourceBuffer(Audio::AudioBuffer()), 0) << "no data";
    const float m[2] = {1, 1};
    EXPECT_NE(v->SetOutputMatrix(g.pMaster, 1, 2, m), 0) << "the master is no send of it";
    EXPECT_EQ(v->SetOutputVoices(nullptr, 0), 0);
    EXPECT_EQ(v->SetOutputMatrix(g.pMaster, 1, 2, m), 0) << "cleared sends go to the master";
    EXPECT_NE(v->SetFilterParameters({0.5f, 1.0f}), 0) << "made without the filter flag";
    v->Destroy();
    EXPECT_EQ(g.pEngine->GetVoiceCount(), 2);
    Audio::WaveFormat bad;
    bad.uChannels = 9;
    Audio::SourceVoice* w = nullptr;
    EXPECT_NE(g.pEngine->CreateSourceVoice(w, bad, 0, 2.0f, nullptr, nullptr, 0), 0);
    EXPECT_EQ(w, nullptr);
}

// Stops and starts between two passes, however many, leave room for the flush after them; the
// voice ends stopped with its buffer flushed, or playing it on.
TEST(VoiceGraph, StopsAndStartsBetweenPassesLeaveRoomForAFlush)
{
    for (bool bEndStopped : {true, false})
    {
        Graph g;
        std::vector<float> a(48000, 0.25f);
        Audio::SourceVoice* v = g.Source(a);
        std::vector<float> out(480 * 2);
        g.pEngine->Pull(out.data(), 480);
        for (int i = 0; i < 100; ++i)
        {
            ASSERT_EQ(v->Stop(), 0) << i;
            ASSERT_EQ(v->Start(), 0) << i;
        }
        if (bEndStopped)
        {
            EXPECT_EQ(v->Stop(), 0);
            EXPECT_EQ(v->FlushSourceBuffers(), 0);
        }
        for (int i = 0; i < 4; ++i)
            g.pEngine->Pull(out.data(), 480);
        EXPECT_EQ(g.cb.n, bEndStopped ? 1 : 0) << "the flushed buffer ends; the playing one goes on";
        EXPECT_EQ(v->GetState().nBuffersQueued, bEndStopped ? 0 : 1);
        v->Destroy();
    }
}

// Two voices whose buffers end in one pass: while the first one's callback runs, the other voice
// is destroyed (and its callback may be freed): none of its calls comes after Destroy returned.
TEST(VoiceGraph, DestroyedWhileThePassCallsBack)
{
    Graph g;
    struct Shared
    {
        std::mutex m;
        std::condition_variable cv;
        int nFirst = -1;
        bool bGo = false;
    } shared;
    struct Gate : Audio::IVoiceCallback
    {
        void OnBufferEnd(uintptr_t) override { Called(); }
        void OnStreamEnd() override { Called(); }
        void Called()
        {
            ++n;
            std::unique_lock<std::mutex> lock(p->m);
            if (p->nFirst >= 0)
                return;
            p->nFirst = nId;
            p->cv.notify_all();
            p->cv.wait(lock, [&] { return p->bGo; });
        }
        Shared* p = nullptr;
        int nId = 0;
        std::atomic<int> n{0};
    } gates[2];
    std::vector<float> a(100, 0.25f);
    Audio::SourceVoice* voices[2] = {};
    for (int i = 0; i < 2; ++i)
    {
        gates[i].p = &shared;
        gates[i].nId = i;
        ASSERT_EQ(g.pEngine->CreateSourceVoice(voices[i], Graph::MonoFloat(), 0, 2.0f, &gates[i], nullptr, 0), 0);
        Audio::AudioBuffer b;
        b.uFlags = Audio::kEndOfStream;
        b.uAudioBytes = uint32_t(a.size() * 4);
        b.pAudioData = reinterpret_cast<const uint8_t*>(a.data());
        ASSERT_EQ(voices[i]->SubmitSourceBuffer(b), 0);
        voices[i]->Start();
    }
    std::thread mixer([&] {
        std::vector<float> out(480 * 2);
        g.pEngine->Pull(out.data(), 480);
    });
    int nOther;
    {
        std::unique_lock<std::mutex> lock(shared.m);
        shared.cv.wait(lock, [&] { return shared.nFirst >= 0; });
        nOther = 1 - shared.nFirst;
    }
    voices[nOther]->Destroy();
    {
        std::lock_guard<std::mutex> lock(shared.m);
        shared.bGo = true;
    }
    shared.cv.notify_all();
    mixer.join();
    EXPECT_EQ(gates[nOther].n.load(), 0) << "a call after Destroy";
    EXPECT_EQ(gates[1 - nOther].n.load(), 2) << "its stream end and buffer end";
    voices[1 - nOther]->Destroy();
}

} // namespace
