// The back end that makes sound: FAudio's voices (through platform/audio) with one mastering
// voice, a two-channel reverb submix and one source voice per sound. Each sound streams from its
// file through two alternating buffers filled by a pump task on the "Audio Task" queue; the
// device's consumption (OnBufferEnd) drives the refills.
//
// Locks, always in this order: the table lock, the voice lock (the "Audio Task" queue's own
// lock), the sound layer's mutex. A sound's state, its in-flight bits and its voice change under
// the table and voice locks; its position, velocity and loud distance under the table lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "Tamb/base/tbTask.h"
#include "Tamb/sound/sndLiveSound.h"
#include "Tamb/sound/sndSoundLib.h"
#include "platform/audio/plAudio.h"

namespace Tamb {

// Opens SDL's default output; null when none opens (the log says why, GetAudioOutputError
// holds SDL's text).
SoundLib* CreateXAudioLib();
// The same on a given output (a test's device double).
SoundLib* CreateXAudioLib(std::unique_ptr<Plat::Audio::IAudioOutput> pOutput);
const char* GetAudioOutputError();

// "config.UseReverb", asked when a voice is made and at each 3D calculation; without a query
// reverb is on.
using UseReverbQuery = bool (*)();
void SetUseReverbQuery(UseReverbQuery pfn);

// Runs one queued "Audio Task" task on the calling thread; false when none was queued.
bool RunOneAudioTask();

class XAudioLib : public SoundLib
{
public:
    XAudioLib() = default;
    ~XAudioLib() override;
    // Build steps of the device, voices and reverb; false when the back end cannot work.
    bool Init(std::unique_ptr<Plat::Audio::IAudioOutput> pOutput);

    void Shutdown() override;
    Sound* CreateSound(const char* szName, SoundType* pType, int32_t nStartOffsetMs, uint32_t uFlags,
                       SoundFile* pStream) override;
    void SetListener(const float* pPos, const float* pTarget, const float* pVelocity) override;
    void SetReverbParameters(const ReverbSettings& settings) override;
    void SetMute(bool bMute) override;
    bool IsMuted() override { return m_bMuted; }

    bool UseReverb() const;

    Plat::Audio::Engine* m_pEngine = nullptr;
    Plat::Audio::MasteringVoice* m_pMaster = nullptr;
    Plat::Audio::SubmixVoice* m_pReverbSubmix = nullptr;
    Plat::Audio::Voice* m_apSendList[2] = {};
    bool m_bHasSendList = false;
    int32_t m_nOutputChannels = 2;
    uint32_t m_uSampleRate = 48000;
    Plat::Audio::Handle3D m_3D;
    Plat::Audio::Listener3D m_Listener; // under the table lock
    float m_fDryLevel = 100.0f;          // under the table lock
    bool m_bMuted = false;
    // Sounds made and not yet freed.
    std::atomic<int32_t> m_nSounds{0};

private:
    std::unique_ptr<Plat::Audio::IAudioOutput> m_pOutput;
};

class XAudioSound : public Sound, public Task, public Plat::Audio::IVoiceCallback
{
public:
    XAudioSound(XAudioLib* pLib, const char* szName, SoundType* pType, uint32_t uFlags, int32_t nStartOffsetMs);
    ~XAudioSound() override;

    void Pause() override;
    int32_t GetDurationMs() override;
    bool TryRelease() override;
    void Resume() override;
    void Stop() override;
    void ApplyVolume(int32_t nEffective) override;
    int32_t GetCurrentTimeMs() override;
    void Set3D(const float* pPos, const float* pVelocity) override;
    void Tick() override {}

    // Under the table lock.
    void Calculate3D();

    // The pump and its completion hook.
    void Run() override;
    bool OnFinished() override;

    void OnStreamEnd() override;
    void OnBufferEnd(uintptr_t uContext) override;
    void OnVoiceError(uintptr_t uContext, int32_t nError) override;

    XAudioLib* m_pLib;
    Plat::Audio::SourceVoice* m_pVoice = nullptr;
    // The start offset in ms until the voice is made, then the byte offset of the next read.
    std::atomic<int64_t> m_nPosition;
    int32_t m_nBufferSize = 0;
    uint8_t* m_apBuffers[2] = {};
    uint32_t m_uInFlight = 0; // under the voice lock
    float m_afPosition3D[3] = {};
    float m_afVelocity3D[3] = {};
    bool m_bReverbSend = false;
    // Loop region in bytes, set when the voice is made.
    uint64_t m_uLoopStartBytes = 0, m_uLoopEndBytes = 0;
    int32_t m_nEmptyReads = 0;

private:
    bool StartVoice();
    void PumpBuffer();
    void SetState(int32_t n);
};

} // namespace Tamb
