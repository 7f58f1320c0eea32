// The back end that makes sound, offline, for the sound harnesses: one per process (FAudio's
// engine and its device take milliseconds to make), on a device double whose mix the harness
// pulls, the pumps run on the calling thread. After each input every sound is stopped and the
// mix pulled until all are freed, so no input sees another's sounds.
//
// PlaySoundOffline plays a file that a reader accepted: a control byte in front of the file's
// bytes chooses looping (bit 0), the start offset (bits 1-3, 60 ms steps), the loop start (bits
// 4-5, 100 ms steps) and the loop end (bits 6-7, 150 ms steps, 0 the file's end); the mix is
// pulled until the sound ends, or for two seconds of it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Tamb/base/crDebug.h"
#include "Tamb/sound/sndSoundFile.h"
#include "Tamb/sound/sndXAudioLib.h"

namespace kesh_fuzz {

inline Tamb::XAudioLib* OfflineSoundLib()
{
    class Double : public Plat::Audio::IAudioOutput
    {
    public:
        int GetDeviceCount() override { return 1; }
        int32_t GetDeviceDetails(int, Plat::Audio::DeviceDetails& r) override
        {
            r = Plat::Audio::DeviceDetails();
            r.uChannelMask = Plat::Audio::kFrontLeft | Plat::Audio::kFrontRight;
            r.uRole = 8;
            return 0;
        }
    };
    static Tamb::XAudioLib* s_pLib = [] {
        g_LogDebug.m_bEnabled = 0; // the back end's device lines
        // It lives as long as the process (the sound manager's tables go at its exit first).
        return static_cast<Tamb::XAudioLib*>(Tamb::CreateXAudioLib(std::make_unique<Double>()));
    }();
    return s_pLib;
}

// Pumps the voices and mixes one 10 ms quantum.
inline void MixOfflineQuantum(Tamb::XAudioLib* pLib)
{
    while (Tamb::RunOneAudioTask())
    {
    }
    static std::vector<float> s_Out(480 * Plat::Audio::kMaxChannels);
    pLib->m_pEngine->Pull(s_Out.data(), 480);
}

// Every sound stopped and freed (their stops ramp out over the next passes), the mute lifted.
inline void SettleOfflineSounds(Tamb::XAudioLib* pLib)
{
    for (int i = 0; i < 1000; ++i)
    {
        {
            Tamb::CritSecLock lock(Tamb::GetSoundTableLock());
            Tamb::ResumeSounds(~0u);
            Tamb::StopAllSounds();
            Tamb::UpdateSounds(0);
        }
        if (Tamb::GetStoppedSoundCount() == 0 && pLib->m_nSounds.load() == 0)
            break;
        MixOfflineQuantum(pLib);
    }
    pLib->SetMute(false);
}

inline void PlaySoundOffline(Tamb::SoundFile* pFile, uint8_t uControl)
{
    Tamb::XAudioLib* pLib = OfflineSoundLib();
    if (!pLib)
    {
        delete pFile;
        return;
    }
    Tamb::SoundLib* pSaved = Tamb::g_SoundLib;
    Tamb::g_SoundLib = pLib;
    static Tamb::SoundType s_Type;
    s_Type.m_nLimit = 4;
    s_Type.m_uFlags = Tamb::uSoundTypeReverb;
    const uint32_t uFlags = (uControl & 1) ? Tamb::uSoundLoop : 0;
    const int32_t nOffset = ((uControl >> 1) & 7) * 60, nLoopStart = ((uControl >> 4) & 3) * 100,
                  nLoopEnd = (uControl >> 6) * 150;
    Tamb::Sound* p = nullptr;
    if (!Tamb::StartSound(p, "fuzz", &s_Type, nOffset, uFlags, pFile, nLoopStart, nLoopEnd) && p)
    {
        p->Resume();
        for (int i = 0; i < 200 && p->m_nState.load() != 4; ++i)
            MixOfflineQuantum(pLib);
    }
    else
        delete pFile;
    SettleOfflineSounds(pLib);
    Tamb::g_SoundLib = pSaved;
}

} // namespace kesh_fuzz
