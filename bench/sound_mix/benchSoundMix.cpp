// Mixing 64 sounds offline for 60 s of 48 kHz stereo output: the engine's back end (pumps run on
// this thread, the mix pulled in 10 ms quanta) beside OpenAL Soft rendering the same sources
// through its loopback device (ALC_SOFT_loopback). Sources: mono and stereo 16-bit tones at
// 22050, 44100 and 48000 Hz, the mono half placed around the listener, every fourth looping, the
// others started again when they end. The engine resamples with four points and low-passes the
// placed sounds (their distance gives a direct low-pass coefficient of 0.75), so the peer is run
// doing the same (its cubic resampler, AL_SOFT_source_resampler; an EFX low-pass on the placed
// sources), and once more with its defaults (linear, no filter) for reference. Prints the CPU
// time per quantum of each and the ratios (the least of --rounds=N rounds, default 3).
#include <time.h>

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <AL/efx.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Tamb/sound/sndSoundFile.h"
#include "Tamb/sound/sndXAudioLib.h"
#include "sndgenEncode.h"

namespace {

// Builds one set of 64 sources, then plays it in each round through RunEngine and twice through
// RunOpenAl, keeping the least CPU time of each. A source carries the same tone twice: a wave
// image for the engine and bare samples for OpenAL. Both runs prepare their data before the clock
// starts, produce kQuanta blocks of 480 stereo frames, and look for ended sounds at every fifth
// block. A negative result means that a side could not start, and main then stops without printing
// ratios.
constexpr int kSources = 64;
// At 48 kHz, 480 frames last 10 ms, so 6000 quanta make 60 s. The heading printed by main spells
// out the length and the 64 sounds as text, so it must be changed along with these constants.
constexpr int kQuanta = 6000; // 60 s
constexpr int kFileMs = 4000;

// Counts only the calling thread, so work that either side moved to another thread would be
// missing from its result.
double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Source
{
    int nRate, nChannels;
    bool bLoop, bPlaced;
    float afPos[3];
    std::vector<int16_t> pcm;
    std::string wave;
};

std::vector<Source> MakeSources()
{
    static const int kRates[3] = {22050, 44100, 48000};
    std::vector<Source> v(kSources);
    for (int i = 0; i < kSources; ++i)
    {
        Source& s = v[size_t(i)];
        s.nRate = kRates[i % 3];
        // Loop and placement go together: source 0 is mono and loops, 1 is stereo, 2 is mono and
        // plays once, 3 is stereo, and so on. That gives 16 looping mono sources, 16 mono ones
        // that end and 32 stereo ones that end.
        s.bPlaced = i % 2 == 0;
        s.nChannels = s.bPlaced ? 1 : 2;
        s.bLoop = i % 4 == 0;
        const float a = float(i) * 0.7f;
        // A circle of radius 20 around the listener, level with it. Stereo sources get a position
        // too, but neither side uses it.
        s.afPos[0] = 20.0f * std::cos(a);
        s.afPos[1] = 20.0f * std::sin(a);
        s.afPos[2] = 0.0f;
        const std::vector<float> f = sndgen::Tone(s.nRate, s.nChannels, 200.0 + 15.0 * i, 0.02, kFileMs);
        // Samples must stay within -1 to 1 or the cast to 16 bits would not hold them; 0.5 becomes
        // 16383.5 and rounds to 16384.
        for (float x : f)
            s.pcm.push_back(int16_t(std::lround(x * 32767.0f)));
        s.wave = sndgen::WaveFile(f, s.nRate, s.nChannels);
    }
    return v;
}

// An output that reports one device with default details, which is enough to create the library
// without a real device. No samples pass through it; RunEngine pulls the mix from the engine
// itself.
class Double : public Plat::Audio::IAudioOutput
{
public:
    int GetDeviceCount() override { return 1; }
    int32_t GetDeviceDetails(int, Plat::Audio::DeviceDetails& r) override
    {
        r = Plat::Audio::DeviceDetails();
        return 0;
    }
};

// The caller owns the returned file. Open gives nonzero on failure, and the result is then null.
Tamb::SoundFile* OpenWave(const Tamb::BlockPtr& b)
{
    auto* f = new Tamb::WaveFile();
    if (f->Open(b))
    {
        delete f;
        return nullptr;
    }
    return f;
}

// Returns the CPU seconds spent on starting, mixing and restarting the sounds, or -1 if the
// library could not be created.
double RunEngine(const std::vector<Source>& sources)
{
    auto* pLib = static_cast<Tamb::XAudioLib*>(Tamb::CreateXAudioLib(std::make_unique<Double>()));
    if (!pLib)
        return -1;
    Tamb::g_SoundLib = pLib;
    Tamb::SoundType type;
    type.m_nLimit = 256;
    // Filled before the clock starts and reused by each restart, so the timing includes opening a
    // wave but not copying its bytes here.
    std::vector<Tamb::BlockPtr> blocks(sources.size());
    for (size_t i = 0; i < sources.size(); ++i)
    {
        Tamb::CreateMemBlock(blocks[i], 4096);
        blocks[i]->SetSize(sources[i].wave.size());
        blocks[i]->Write(0, sources[i].wave.data(), sources[i].wave.size());
    }
    // The listener faces +y, which RunOpenAl's mapping turns into -z, OpenAL's default facing, so
    // that side needs no listener calls.
    const float afZero[3] = {0, 0, 0}, afAhead[3] = {0, 1, 0};
    pLib->SetListener(afZero, afAhead, afZero);
    // A null slot means that the source has ended or failed to start; the next 50 ms step tries it
    // again.
    std::vector<Tamb::Sound*> live(sources.size(), nullptr);
    auto Start = [&](size_t i) {
        const Source& s = sources[i];
        Tamb::Sound* p = nullptr;
        Tamb::StartSound(p, "bench", &type, 0, s.bLoop ? Tamb::uSoundLoop : 0, OpenWave(blocks[i]), 0, 0);
        if (p)
        {
            p->SetLoudDistance(25.0f);
            if (s.bPlaced)
                p->Set3D(s.afPos, afZero);
            p->Resume();
        }
        live[i] = p;
    };
    std::vector<float> out(480 * 2);
    const double t0 = ThreadCpuSeconds();
    for (size_t i = 0; i < sources.size(); ++i)
        Start(i);
    for (int q = 0; q < kQuanta; ++q)
    {
        // Runs the waiting audio tasks before each pull, so their cost lands on this thread's
        // clock.
        while (Tamb::RunOneAudioTask())
        {
        }
        pLib->m_pEngine->Pull(out.data(), 480);
        if (q % 5 == 0)
        {
            // The sound task's step every 50 ms: ended sounds go, and start again.
            {
                // Held while states are read, sounds stopped and the table updated; the inner
                // braces release it before Start is called. Each slot is cleared right after Stop,
                // so no pointer to a stopped sound is left when UpdateSounds runs.
                Tamb::CritSecLock lock(Tamb::GetSoundTableLock());
                for (size_t i = 0; i < live.size(); ++i)
                    if (live[i] && live[i]->m_nState.load() == 4)
                    {
                        live[i]->Stop();
                        live[i] = nullptr;
                    }
                Tamb::UpdateSounds(50);
            }
            for (size_t i = 0; i < live.size(); ++i)
                if (!live[i])
                    Start(i);
        }
    }
    const double t = ThreadCpuSeconds() - t0;
    pLib->Shutdown();
    Tamb::g_SoundLib = nullptr;
    return t;
}

// Returns CPU seconds, or -1 if the loopback device, its context or, with bSameWork, the cubic
// resampler or filter support is not there.
double RunOpenAl(const std::vector<Source>& sources, bool bSameWork)
{
    auto pOpen = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    auto pRender = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
    if (!pOpen || !pRender)
        return -1;
    ALCdevice* pDev = pOpen(nullptr);
    if (!pDev)
        return -1;
    // Must match the buffer given to pRender: interleaved float stereo at 48 kHz.
    const ALCint attrs[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                            ALC_FREQUENCY, 48000, 0};
    ALCcontext* pCtx = alcCreateContext(pDev, attrs);
    if (!pCtx || !alcMakeContextCurrent(pCtx))
        return -1;
    std::vector<ALuint> buffers(sources.size()), srcs(sources.size());
    alGenBuffers(ALsizei(buffers.size()), buffers.data());
    alGenSources(ALsizei(srcs.size()), srcs.data());
    // Resampler indices start at 0, so -1 marks "not found". If the extension is absent, n is 0,
    // the search never runs and the check below gives up.
    ALint nCubic = -1;
    ALuint uLowPass = 0;
    auto pGenFilters = reinterpret_cast<LPALGENFILTERS>(alGetProcAddress("alGenFilters"));
    auto pDeleteFilters = reinterpret_cast<LPALDELETEFILTERS>(alGetProcAddress("alDeleteFilters"));
    auto pFilteri = reinterpret_cast<LPALFILTERI>(alGetProcAddress("alFilteri"));
    auto pFilterf = reinterpret_cast<LPALFILTERF>(alGetProcAddress("alFilterf"));
    if (bSameWork)
    {
        auto pName = reinterpret_cast<LPALGETSTRINGISOFT>(alGetProcAddress("alGetStringiSOFT"));
        const ALint n = alIsExtensionPresent("AL_SOFT_source_resampler") && pName ? alGetInteger(AL_NUM_RESAMPLERS_SOFT)
                                                                                  : 0;
        for (ALint i = 0; i < n; ++i)
            if (std::strcmp(pName(AL_RESAMPLER_NAME_SOFT, i), "Cubic") == 0)
                nCubic = i;
        if (nCubic < 0 || !alcIsExtensionPresent(pDev, "ALC_EXT_EFX") || !pGenFilters || !pFilteri || !pFilterf)
            return -1;
        pGenFilters(1, &uLowPass);
        pFilteri(uLowPass, AL_FILTER_TYPE, AL_FILTER_LOWPASS);
        pFilterf(uLowPass, AL_LOWPASS_GAIN, 1.0f);
        // Overall gain stays at 1 and only the high frequencies are cut, so the filter has real
        // work to do.
        pFilterf(uLowPass, AL_LOWPASS_GAINHF, 0.5f);
    }
    for (size_t i = 0; i < sources.size(); ++i)
    {
        const Source& s = sources[i];
        // The size is in bytes: 88200 mono samples, 4 s at 22050 Hz, make 176400.
        alBufferData(buffers[i], s.nChannels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, s.pcm.data(),
                     ALsizei(s.pcm.size() * 2), s.nRate);
        alSourcei(srcs[i], AL_BUFFER, ALint(buffers[i]));
        alSourcei(srcs[i], AL_LOOPING, s.bLoop ? AL_TRUE : AL_FALSE);
        // A source takes over the filter's settings when it is attached, so the filter has to be
        // set up before this loop.
        if (bSameWork)
        {
            alSourcei(srcs[i], AL_SOURCE_RESAMPLER_SOFT, nCubic);
            if (s.bPlaced)
                alSourcei(srcs[i], AL_DIRECT_FILTER, ALint(uLowPass));
        }
        if (s.bPlaced)
        {
            // The engine's (x, y, up) as OpenAL's (x, up, -y).
            alSource3f(srcs[i], AL_POSITION, s.afPos[0], s.afPos[2], -s.afPos[1]);
            // With OpenAL's default inverse distance model, a source 20 away gets a gain of 5 / 20
            // = 0.25.
            alSourcef(srcs[i], AL_REFERENCE_DISTANCE, 5.0f);
        }
        else
        {
            // Sits on the listener, so distance does not lower the stereo sources.
            alSourcei(srcs[i], AL_SOURCE_RELATIVE, AL_TRUE);
            alSource3f(srcs[i], AL_POSITION, 0, 0, 0);
        }
    }
    std::vector<float> out(480 * 2);
    const double t0 = ThreadCpuSeconds();
    for (size_t i = 0; i < srcs.size(); ++i)
        alSourcePlay(srcs[i]);
    for (int q = 0; q < kQuanta; ++q)
    {
        pRender(pDev, out.data(), 480);
        // The same 50 ms step as in RunEngine, so both sides notice an ended sound equally late.
        // Looping sources never reach AL_STOPPED.
        if (q % 5 == 0)
            for (size_t i = 0; i < srcs.size(); ++i)
            {
                ALint st = 0;
                alGetSourcei(srcs[i], AL_SOURCE_STATE, &st);
                if (st == AL_STOPPED)
                    alSourcePlay(srcs[i]);
            }
    }
    const double t = ThreadCpuSeconds() - t0;
    // Sources go first, because a buffer still attached to a source cannot be deleted.
    alDeleteSources(ALsizei(srcs.size()), srcs.data());
    alDeleteBuffers(ALsizei(buffers.size()), buffers.data());
    if (uLowPass)
        pDeleteFilters(1, &uLowPass);
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(pCtx);
    alcCloseDevice(pDev);
    return t;
}

} // namespace

int main(int argc, char** argv)
{
    int nRounds = 3;
    // Text that is not a number reads as 0 and is raised to 1, so at least one round runs and
    // replaces the 1e30 start values.
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--rounds=", 9) == 0)
            nRounds = std::max(1, std::atoi(argv[i] + 9));
    const std::vector<Source> sources = MakeSources();
    double fEngine = 1e30, fPeer = 1e30, fDefaults = 1e30;
    for (int r = 0; r < nRounds; ++r)
    {
        const double a = RunEngine(sources);
        const double b = RunOpenAl(sources, true);
        const double c = RunOpenAl(sources, false);
        if (a < 0 || b < 0 || c < 0)
        {
            std::fprintf(stderr, "bench_sound_mix: %s did not start\n",
                         a < 0   ? "the engine's back end"
                         : b < 0 ? "OpenAL Soft with its cubic resampler and an EFX low-pass"
                                 : "OpenAL Soft");
            return 1;
        }
        // Other activity on the machine mostly adds time, so the least round is the closest to the
        // real cost.
        fEngine = std::min(fEngine, a);
        fPeer = std::min(fPeer, b);
        fDefaults = std::min(fDefaults, c);
    }
    std::printf("64 sounds, 60 s at 48 kHz stereo, CPU time per 10 ms quantum:\n");
    // Seconds per run to microseconds per quantum: 0.6 s / 6000 * 1e6 = 100 us, or 1% of the 10 ms
    // it covers.
    std::printf("  engine back end                              %8.1f us\n", fEngine / kQuanta * 1e6);
    std::printf("  OpenAL Soft, cubic resampler and low-pass    %8.1f us\n", fPeer / kQuanta * 1e6);
    std::printf("  OpenAL Soft, its defaults (linear, no filter) %7.1f us\n", fDefaults / kQuanta * 1e6);
    std::printf("  ratio engine / OpenAL Soft doing the same work: %.2f\n", fEngine / fPeer);
    std::printf("  ratio engine / OpenAL Soft with its defaults: %.2f\n", fEngine / fDefaults);
    return 0;
}
