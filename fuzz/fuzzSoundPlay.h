// Plays a sound file that a reader accepted through the back end offline: a device double, the
// pumps run on the calling thread, the mix pulled until the sound ends (or two seconds of it).
// The first input bytes choose looping and the loop region.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Tamb/base/crDebug.h"
#include "Tamb/sound/sndXAudioLib.h"

namespace kesh_fuzz {

inline void PlaySoundOffline(Tamb::SoundFile* pFile, const uint8_t* pData, size_t nSize)
{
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
    g_LogDebug.m_bEnabled = 0; // the back end's device lines, once per input
    auto* pLib = static_cast<Tamb::XAudioLib*>(Tamb::CreateXAudioLib(std::make_unique<Double>()));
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
    const uint8_t b0 = nSize > 0 ? pData[0] : 0, b1 = nSize > 1 ? pData[1] : 0, b2 = nSize > 2 ? pData[2] : 0;
    const uint32_t uFlags = (b0 & 1) ? Tamb::uSoundLoop : 0;
    Tamb::Sound* p = nullptr;
    if (!Tamb::StartSound(p, "fuzz", &s_Type, (b0 >> 1) * 7, uFlags, pFile, b1 * 5, b2 * 5) && p)
    {
        p->Resume();
        std::vector<float> out(480 * 2);
        for (int i = 0; i < 200 && p->m_nState.load() != 4; ++i)
        {
            while (Tamb::RunOneAudioTask())
            {
            }
            pLib->m_pEngine->Pull(out.data(), 480);
        }
    }
    else
        delete pFile;
    pLib->Shutdown();
    Tamb::g_SoundLib = pSaved;
}

} // namespace kesh_fuzz
