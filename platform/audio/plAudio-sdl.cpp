// The default SDL2 output device, opened once to learn what it gives (SDL's dummy and disk
// drivers report nothing before a device is open) and closed again: FAudio opens it for the mix.
#include <SDL.h>

#include "platform/audio/plAudio.h"

namespace Plat::Audio {

namespace {

// Probes SDL's default playback device once and then answers queries from what it learned.
// OpenSdlAudioOutput builds the object and runs Open, which fills m_Details; the getters read that
// snapshot without asking SDL again, so a later device change does not show. The audio subsystem
// stays initialised for as long as the object lives, though the probed device itself is closed.
class SdlOutput final : public IAudioOutput
{
public:
    ~SdlOutput() override
    {
        // SDL counts subsystem inits, so only a successful one is paired with a quit, including
        // when the device then failed to open.
        if (m_bInit)
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    bool Open(std::string& rError)
    {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        {
            rError = SDL_GetError();
            return false;
        }
        m_bInit = true;
        SDL_AudioSpec want{}, have{};
        want.freq = 48000;
        want.format = AUDIO_F32SYS;
        want.channels = 2;
        want.samples = 512;
        want.callback = &SdlOutput::Silence;
        // Only the channel count may differ from the request; for rate and format SDL converts, so
        // have.freq stays 48000 and samples stay 32-bit float.
        const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
        if (device == 0)
        {
            rError = SDL_GetError();
            return false;
        }
        SDL_CloseAudioDevice(device);
        const char* szDriver = SDL_GetCurrentAudioDriver();
        const char* szName = SDL_GetNumAudioDevices(0) > 0 ? SDL_GetAudioDeviceName(0, 0) : nullptr;
        m_Details.sDisplayName = szName ? szName : (szDriver ? szDriver : "SDL");
        m_Details.sDeviceId = std::string("sdl:") + (szDriver ? szDriver : "default");
        m_Details.uFormatTag = 0xFFFE;
        m_Details.nChannels = have.channels;
        m_Details.nSampleRate = have.freq;
        m_Details.nBits = 32;
        m_Details.uRole = 0xF; // the default device in every role
        // Indexed by channel count, with as many speaker bits per entry: 6 gives front pair,
        // centre, low frequency and back pair.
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
        // Past 8 channels the table ends, so the mask is 0.
        m_Details.uChannelMask = have.channels <= 8 ? kMasks[have.channels] : 0;
        return true;
    }

    int GetDeviceCount() override { return 1; }

    int32_t GetDeviceDetails(int nIndex, DeviceDetails& rOut) override
    {
        // On a bad index rOut is left untouched.
        if (nIndex != 0)
            return kErrInvalidArg;
        rOut = m_Details;
        return 0;
    }

    // FAudio's device 0 is SDL's default device.
    int GetEngineDevice(int) override { return 0; }

private:
    static void SDLCALL Silence(void*, Uint8* pStream, int nLen) { SDL_memset(pStream, 0, size_t(nLen)); }

    bool m_bInit = false;
    DeviceDetails m_Details;
};

} // namespace

std::unique_ptr<IAudioOutput> OpenSdlAudioOutput(std::string& rError)
{
    auto p = std::make_unique<SdlOutput>();
    // On failure rError holds SDL's message, and destroying p releases whatever Open had
    // initialised.
    if (!p->Open(rError))
        return nullptr;
    return p;
}

} // namespace Plat::Audio
