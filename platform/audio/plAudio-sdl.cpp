// The output through SDL2 audio: the default device, opened once to learn what it gives (SDL's
// dummy and disk drivers report nothing before a device is open).
#include <SDL.h>
#include <dlfcn.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/audio/plAudio.h"

namespace Plat::Audio {

namespace {

void SilentAlsa(const char*, int, const char*, int, const char*, ...) {}

// On a machine without a sound card ALSA's library prints a page of complaints on standard error
// when SDL tries it ("cannot find card '0'", "Unknown PCM default"); the engine's own log line
// about silent sounds says what matters. With a card, its messages stay.
void QuietAlsaWithoutCard()
{
    std::ifstream cards("/proc/asound/cards");
    for (std::string sLine; std::getline(cards, sLine);)
    {
        const size_t n = sLine.find_first_not_of(' ');
        if (n != std::string::npos && std::isdigit(static_cast<unsigned char>(sLine[n])))
            return;
    }
    // The library stays loaded: SDL's own load of it shares the handler.
    void* pLib = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    if (auto* pfnSet = pLib ? reinterpret_cast<int (*)(Handler)>(dlsym(pLib, "snd_lib_error_set_handler")) : nullptr)
        pfnSet(&SilentAlsa);
}

class SdlOutput final : public IAudioOutput
{
public:
    ~SdlOutput() override
    {
        Stop();
        if (m_Device)
            SDL_CloseAudioDevice(m_Device);
        if (m_bInit)
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    bool Open(std::string& rError)
    {
        QuietAlsaWithoutCard();
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        {
            rError = SDL_GetError();
            return false;
        }
        m_bInit = true;
        SDL_AudioSpec want{};
        want.freq = 48000;
        want.format = AUDIO_F32SYS;
        want.channels = 2;
        want.samples = 512;
        want.callback = &SdlOutput::Callback;
        want.userdata = this;
        m_Device = SDL_OpenAudioDevice(nullptr, 0, &want, &m_Have, SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
        if (m_Device == 0)
        {
            rError = SDL_GetError();
            return false;
        }
        const char* szDriver = SDL_GetCurrentAudioDriver();
        const char* szName = SDL_GetNumAudioDevices(0) > 0 ? SDL_GetAudioDeviceName(0, 0) : nullptr;
        m_Details.sDisplayName = szName ? szName : (szDriver ? szDriver : "SDL");
        m_Details.sDeviceId = std::string("sdl:") + (szDriver ? szDriver : "default");
        m_Details.uFormatTag = 0xFFFE;
        m_Details.nChannels = m_Have.channels;
        m_Details.nSampleRate = m_Have.freq;
        m_Details.nBits = 32;
        m_Details.uRole = 0xF; // the default device in every role
        static const uint32_t kMasks[9] = {0,
                                           kFrontCenter,
                                           kFrontLeft | kFrontRight,
                                           kFrontLeft | kFrontRight | kLowFrequency,
                                           kFrontLeft | kFrontRight | kBackLeft | kBackRight,
                                           kFrontLeft | kFrontRight | kLowFrequency | kBackLeft | kBackRight,
                                           kFrontLeft | kFrontRight | kFrontCenter | kLowFrequency | kBackLeft |
                                               kBackRight,
                                           kFrontLeft | kFrontRight | kFrontCenter | kLowFrequency | kBackCenter |
                                               kSideLeft | kSideRight,
                                           kFrontLeft | kFrontRight | kFrontCenter | kLowFrequency | kBackLeft |
                                               kBackRight | kSideLeft | kSideRight};
        m_Details.uChannelMask = m_Have.channels <= 8 ? kMasks[m_Have.channels] : 0;
        return true;
    }

    int GetDeviceCount() override { return m_Device ? 1 : 0; }

    int32_t GetDeviceDetails(int nIndex, DeviceDetails& rOut) override
    {
        if (nIndex != 0 || !m_Device)
            return kErrInvalidArg;
        rOut = m_Details;
        return 0;
    }

    int32_t Start(int nIndex, Engine* pEngine) override
    {
        if (nIndex != 0 || !m_Device || !pEngine || pEngine->GetChannels() < 1)
            return kErrInvalidCall;
        Stop();
        m_nEngineChannels = pEngine->GetChannels();
        m_Convert.assign(size_t(m_Have.samples > 0 ? m_Have.samples : 512) * size_t(m_nEngineChannels), 0.0f);
        SDL_LockAudioDevice(m_Device);
        m_pEngine = pEngine;
        SDL_UnlockAudioDevice(m_Device);
        SDL_PauseAudioDevice(m_Device, 0);
        return 0;
    }

    void Stop() override
    {
        if (!m_Device)
            return;
        SDL_PauseAudioDevice(m_Device, 1);
        // The device lock waits for a callback in progress.
        SDL_LockAudioDevice(m_Device);
        m_pEngine = nullptr;
        SDL_UnlockAudioDevice(m_Device);
    }

private:
    static void SDLCALL Callback(void* pUser, Uint8* pStream, int nLen)
    {
        static_cast<SdlOutput*>(pUser)->Fill(reinterpret_cast<float*>(pStream), nLen);
    }

    void Fill(float* pOut, int nLen)
    {
        const int nDevCh = m_Have.channels > 0 ? m_Have.channels : 1;
        int nFrames = nLen / int(sizeof(float) * size_t(nDevCh));
        if (!m_pEngine)
        {
            std::memset(pOut, 0, size_t(nLen));
            return;
        }
        if (m_nEngineChannels == nDevCh)
        {
            m_pEngine->Pull(pOut, nFrames);
            return;
        }
        // A device with other channels than the mix: the first ones go across, a mono device
        // hears the average of the front pair.
        const int nChunk = int(m_Convert.size() / size_t(m_nEngineChannels));
        while (nFrames > 0)
        {
            const int n = std::min(nFrames, nChunk);
            m_pEngine->Pull(m_Convert.data(), n);
            for (int f = 0; f < n; ++f)
            {
                const float* s = m_Convert.data() + size_t(f) * m_nEngineChannels;
                float* d = pOut + size_t(f) * nDevCh;
                if (nDevCh == 1)
                    d[0] = m_nEngineChannels >= 2 ? 0.5f * (s[0] + s[1]) : s[0];
                else
                    for (int c = 0; c < nDevCh; ++c)
                        d[c] = c < m_nEngineChannels ? s[c] : 0.0f;
            }
            pOut += size_t(n) * nDevCh;
            nFrames -= n;
        }
    }

    bool m_bInit = false;
    SDL_AudioDeviceID m_Device = 0;
    SDL_AudioSpec m_Have{};
    DeviceDetails m_Details;
    Engine* m_pEngine = nullptr; // written under the device lock
    int m_nEngineChannels = 2;
    std::vector<float> m_Convert;
};

} // namespace

std::unique_ptr<IAudioOutput> OpenSdlAudioOutput(std::string& rError)
{
    auto p = std::make_unique<SdlOutput>();
    if (!p->Open(rError))
        return nullptr;
    return p;
}

} // namespace Plat::Audio
