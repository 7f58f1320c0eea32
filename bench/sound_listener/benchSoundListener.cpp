// One listener update with 256 live positional sounds attached to moving objects and 2,000
// audible objects around the listening point (the sounds of the others are full or already
// playing), beside OpenAL Soft moving 256 sources and its listener and rendering the same 20 ms
// through its loopback device (48 kHz stereo float). The engine's side mixes nothing, so OpenAL's
// rounds are also run rendering the same 20 ms with nothing moved, and the peer's figure is the
// difference: what moving the sources and the listener costs it, its panning work at the next
// render included. Each side runs --rounds=N rounds (default 5) of 500 steps; the ratio uses each
// side's least thread CPU time.
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objListener.h"
#include "Kesh/objects/objMap.h"
#include "Kesh/objects/objPool.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/script/luaClasses.h"
#include "Kesh/script/luaThreads.h"
#include "Kesh/session/sesCameras.h"
#include "Kesh/session/sesViewsLayout.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/sound/sndLiveSound.h"
#include "Tamb/sound/sndSoundLib.h"

namespace {

constexpr int kSounds = 256;
constexpr int kObjects = 2000;
constexpr int kSteps = 500;

double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// A back end whose sounds keep playing and keep what they are given.
struct PlayingSound : Tamb::Sound
{
    PlayingSound(const char* sz, Tamb::SoundType* t, uint32_t u) : Tamb::Sound(sz, t, u) { m_nState = 2; }
    void Set3D(const float* p, const float* v) override
    {
        std::memcpy(afPos, p, sizeof afPos);
        std::memcpy(afVel, v, sizeof afVel);
    }
    float afPos[3] = {}, afVel[3] = {};
};
struct PlayingLib : Tamb::SoundLib
{
    Tamb::Sound* CreateSound(const char* sz, Tamb::SoundType* t, int32_t, uint32_t u, Tamb::SoundFile*) override
    {
        return new PlayingSound(sz, t, u);
    }
    void Shutdown() override {}
};

double EngineRound(std::vector<Kesh::GameObject*>& objects, Kesh::SoundListener& listener)
{
    const double t0 = ThreadCpuSeconds();
    for (int s = 0; s < kSteps; ++s)
    {
        Kesh::g_GameTimeWheel.m_nTime += 20;
        // The sounding objects move a little each step, as units do.
        for (int i = 0; i < kSounds; ++i)
        {
            Tamb::Point p = objects[size_t(i)]->GetPos();
            p.x += (s & 1) ? 7 : -7;
            objects[size_t(i)]->SetPos(p, Kesh::g_GameTimeWheel.m_nTime, 0);
        }
        Kesh::UpdateSoundListener(&listener, 20);
    }
    return ThreadCpuSeconds() - t0;
}

// bMove false: the same renders with nothing moved, to take the mixing out of the peer's time.
double OpenAlRound(ALCdevice* pDevice, const std::vector<ALuint>& sources, std::vector<float>& out, bool bMove)
{
    auto pfnRender = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(pDevice, "alcRenderSamplesSOFT"));
    std::mt19937 rng(3);
    std::vector<float> pos(sources.size() * 3);
    for (float& f : pos)
        f = float(rng() % 20000) * 0.01f - 100.0f;
    const double t0 = ThreadCpuSeconds();
    for (int s = 0; s < kSteps; ++s)
    {
        for (size_t i = 0; bMove && i < sources.size(); ++i)
        {
            pos[i * 3] += (s & 1) ? 0.07f : -0.07f;
            alSource3f(sources[i], AL_POSITION, pos[i * 3], pos[i * 3 + 1], pos[i * 3 + 2]);
            alSource3f(sources[i], AL_VELOCITY, (s & 1) ? 3.5f : -3.5f, 0.0f, 0.0f);
        }
        const float ori[6] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
        if (bMove)
        {
            alListener3f(AL_POSITION, 0.0f, 0.0f, 20.0f);
            alListenerfv(AL_ORIENTATION, ori);
        }
        pfnRender(pDevice, out.data(), 960);
    }
    return ThreadCpuSeconds() - t0;
}

} // namespace

int main(int argc, char** argv)
{
    int nRounds = 5;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--rounds=", 9) == 0)
            nRounds = std::max(1, std::atoi(argv[i] + 9));

    // The engine's side: a map with the objects, a view looking over them, the listener.
    Kesh::ObjectHandlePool::Create(501000, 500000);
    Kesh::ObjectPool::Create(64 << 20);
    Kesh::Vars::config_MapSlotChunksMem.Set(8192);
    auto* pMap = new Kesh::CMap(Tamb::Point(51200, 51200, 0));
    Kesh::SetCurrentMapForTests(pMap);
    Kesh::ClassInfo* c = Kesh::GetOrCreateClassInfo(StrID("Bell"));
    c->m_nEnumFlags = int32_t(Kesh::efAlive | Kesh::efRoot);
    c->m_nClassFlags = int32_t(Kesh::cfAudible | Kesh::cfComponentSound);
    Kesh::g_ClassInfos[StrID("Bell")] = c;
    PlayingLib lib;
    Tamb::g_SoundLib = &lib;
    Tamb::SoundType type;
    type.m_nLimit = kSounds;
    Kesh::ViewsLayout views;
    views.SetViewCount(1);
    Kesh::GetObjectWorld().pViews = &views;
    Vell::FrameController place;
    place.m_pFrame = &views.GetCamera(0)->m_frame;
    place.PlaceFrame(Tamb::Point(25600, 25600, 2000), Tamb::Point(26600, 25600, 0), false);
    Kesh::Vars::listener_Radius.Set(120.0f);
    Kesh::g_GameTimeWheel.m_nTime = 100000;
    std::mt19937 rng(1);
    std::vector<Kesh::GameObject*> objects;
    for (int i = 0; i < kObjects; ++i)
    {
        const Tamb::Point p(25600 + int32_t(rng() % 20000) - 10000, 25600 + int32_t(rng() % 20000) - 10000, 0);
        Kesh::GameObject* o = Kesh::CreateGameObject(StrID("Bell"), p, 0);
        Kesh::SoundData* d = o->GetSoundData();
        d->m_szName = const_cast<char*>("hum.wav");
        d->m_pType = &type;
        d->m_nStartTime = 100000;
        d->m_nLength = -1;
        d->m_nVolume = 1000;
        d->m_fRadius = 400.0f;
        d->m_uFlags = Tamb::uSoundLoop;
        o->SetEnumFlags(Kesh::efAudible);
        objects.push_back(o);
    }
    Kesh::SoundListener listener;
    Kesh::UpdateSoundListener(&listener, 20); // the first 256 in range start; the type is then full
    int nLive = 0;
    for (int i = 0; i < 256; ++i)
        nLive += Tamb::GetLiveSoundSlot(i) != nullptr;
    // The sounding objects first: they are the ones moved.
    std::stable_partition(objects.begin(), objects.end(),
                          [](Kesh::GameObject* o) { return Tamb::FindLiveSound(o->GetSoundData()->m_nVoice); });

    // OpenAL Soft's side.
    auto pfnOpen = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    ALCdevice* pDevice = pfnOpen ? pfnOpen(nullptr) : nullptr;
    if (!pDevice)
    {
        std::fprintf(stderr, "OpenAL Soft's loopback device is not available\n");
        return 1;
    }
    const ALCint attrs[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                            ALC_FREQUENCY, 48000, ALC_MONO_SOURCES, kSounds + 16, 0};
    ALCcontext* pContext = alcCreateContext(pDevice, attrs);
    alcMakeContextCurrent(pContext);
    std::vector<float> tone(48000);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.25f * std::sin(float(i) * 2.0f * 3.14159265f * 440.0f / 48000.0f);
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_MONO_FLOAT32, tone.data(), ALsizei(tone.size() * sizeof(float)), 48000);
    std::vector<ALuint> sources(kSounds);
    alGenSources(kSounds, sources.data());
    for (ALuint s : sources)
    {
        alSourcei(s, AL_BUFFER, ALint(buffer));
        alSourcei(s, AL_LOOPING, AL_TRUE);
        alSourcef(s, AL_REFERENCE_DISTANCE, 20.0f);
        alSourcePlay(s);
    }
    std::vector<float> out(960 * 2);

    double fEngine = 1e9, fPeer = 1e9, fMixOnly = 1e9;
    for (int r = 0; r < nRounds; ++r)
    {
        fEngine = std::min(fEngine, EngineRound(objects, listener));
        fPeer = std::min(fPeer, OpenAlRound(pDevice, sources, out, true));
        fMixOnly = std::min(fMixOnly, OpenAlRound(pDevice, sources, out, false));
    }
    const double fPeerMoves = fPeer - fMixOnly;
    std::printf("live sounds %d of %d objects; %d steps of 20 ms\n", nLive, kObjects, kSteps);
    std::printf("engine listener update: %.3f us per step\n", fEngine / kSteps * 1e6);
    std::printf("OpenAL Soft 256 sources + listener + 20 ms render: %.3f us per step\n", fPeer / kSteps * 1e6);
    std::printf("OpenAL Soft 20 ms render, nothing moved: %.3f us per step\n", fMixOnly / kSteps * 1e6);
    int nStatus = 0;
    if (fPeerMoves > 0)
        std::printf("ratio engine / OpenAL Soft moving its sources and listener (render taken out): %.3f\n",
                    fEngine / fPeerMoves);
    else
    {
        std::printf("OpenAL Soft's moves cost nothing measurable over its render: no ratio\n");
        nStatus = 1;
    }

    alDeleteSources(kSounds, sources.data());
    alDeleteBuffers(1, &buffer);
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(pContext);
    alcCloseDevice(pDevice);
    Kesh::GetObjectWorld().pViews = nullptr;
    return nStatus;
}
