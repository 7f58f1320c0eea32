// The sound layer the back end calls, on FAudio: its XAudio2 voices (sources, submixes, the
// mastering voice), its reverb effect, F3DAudio's 3D calculation and its SDL2 output (which
// honours SDL_AUDIODRIVER). What FAudio lacks is added here (plAudioDsp.h): every source reaches
// FAudio as float frames at the output rate through our four-point resampler; gains ramp over
// 5 ms (volumes, starts part-way or after a pause, stops, the mastering voice's mute); the
// low-pass is ours; and a source's levels toward its destinations (its output matrices) are
// applied here, crossfading over 5 ms when they change, where FAudio would step them at a pass's
// start. The mix runs in 10 ms quanta ("passes").
//
// Changes to a source's transport (Start, Stop) take effect at the next pass; a Stop first
// ramps the voice to silence and stops it at the pass after, and what was asked after it
// (flush, discontinuity, buffers) waits for that. Buffers, flushes and discontinuities asked
// with nothing pending go to FAudio at once.
//
// Outputs: a device (FAudio's SDL2 device, which pulls the mix on SDL's thread), or pulled: the
// caller pulls the mix with Engine::Pull (tests and offline mixing; FAudio's own device then
// opens on SDL's "dummy" driver and is ignored). Pulled, time stands still between pulls: a
// stop waits for the next pass.
//
// Callbacks: collected while a pass mixes and called after it, with no lock of this layer or of
// FAudio held, on the thread that runs passes (SDL's, or the one that pulls). OnBufferEnd comes
// once for every buffer, flushed ones too (after the next pass); a buffer's OnStreamEnd comes
// before its OnBufferEnd. A voice's Destroy drops what is still to come for its callback, and
// waits while another thread is calling it: then the caller may free it. Lock order for callers:
// their locks first, then the layer's.
//
// The 3D calculation is F3DAudio's (X3DAudio's rules: a left-handed frame, the listener's right
// is top x front, the default curves), on the listener and emitter as given.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace Plat::Audio {

// Results: 0 success, else one of these.
inline constexpr int32_t kErrInvalidCall = int32_t(0x88960001);
inline constexpr int32_t kErrOutOfMemory = int32_t(0x8007000E);
inline constexpr int32_t kErrInvalidArg = int32_t(0x80070057);

inline constexpr int kMaxChannels = 8;
inline constexpr int kMaxQueuedBuffers = 64;
inline constexpr uint32_t kMaxRate = 48000;
inline constexpr uint32_t kEndOfStream = 0x40;
inline constexpr uint32_t kUseFilter = 8;
// SourceVoice::Start: ramp in from silence (a start part-way into a sound). A start after a Stop
// always ramps in.
inline constexpr uint32_t kStartFadeIn = 1;
// CreateMasteringVoice's device when the caller pulls the mix (Engine::Pull).
inline constexpr int kPulledOutput = -1;

// Speaker bits of channel masks.
inline constexpr uint32_t kFrontLeft = 0x1, kFrontRight = 0x2, kFrontCenter = 0x4, kLowFrequency = 0x8,
                          kBackLeft = 0x10, kBackRight = 0x20, kBackCenter = 0x100, kSideLeft = 0x200,
                          kSideRight = 0x400;

struct WaveFormat
{
    uint16_t uFormatTag = 0xFFFE;
    uint16_t uChannels = 0;
    uint32_t uSamplesPerSec = 0;
    uint32_t uAvgBytesPerSec = 0;
    uint16_t uBlockAlign = 0;
    uint16_t uBitsPerSample = 0;
    uint16_t uExtraSize = 22;
    uint16_t uValidBits = 0;
    uint32_t uChannelMask = 0;
    bool bFloat = false; // sub-format IEEE float, else PCM
};

struct AudioBuffer
{
    uint32_t uFlags = 0; // kEndOfStream
    uint32_t uAudioBytes = 0;
    const uint8_t* pAudioData = nullptr;
    uint32_t uPlayBegin = 0, uPlayLength = 0, uLoopBegin = 0, uLoopLength = 0, uLoopCount = 0;
    uintptr_t uContext = 0;
};

class IVoiceCallback
{
public:
    virtual void OnVoiceProcessingPassStart(uint32_t) {}
    virtual void OnVoiceProcessingPassEnd() {}
    virtual void OnStreamEnd() {}
    virtual void OnBufferStart(uintptr_t) {}
    virtual void OnBufferEnd(uintptr_t uContext) = 0;
    virtual void OnLoopEnd(uintptr_t) {}
    virtual void OnVoiceError(uintptr_t, int32_t) {}

protected:
    ~IVoiceCallback() = default;
};

class Engine;
struct VoiceNode;

// A voice of the graph (source, submix or mastering). Destroy frees it.
class Voice
{
public:
    int32_t SetVolume(float fVolume);
    float GetVolume() const;
    // The matrix from this voice's channels to the destination's (row per destination
    // channel, one coefficient per source channel); the destination must be one of the sends.
    // A source's takes effect at the next pass, and once it has played, crossfades from the
    // levels before over 5 ms. New sends start at FAudio's default levels.
    int32_t SetOutputMatrix(Voice* pDest, int nSourceChannels, int nDestChannels, const float* pMatrix);
    // Null or none: a source or submix goes to the mastering voice alone.
    int32_t SetOutputVoices(Voice* const* ppSends, int nSends);
    int GetSendCount() const;
    int GetChannels() const;
    void Destroy();

protected:
    friend class Engine;
    explicit Voice(VoiceNode* p) : m_pNode(p) {}
    ~Voice() = default;
    VoiceNode* m_pNode;
};

struct FilterParams
{
    float fFrequency = 1.0f; // 2 sin(pi fc / rate), 1.0 lets everything through
    float fOneOverQ = 1.0f;
};

struct SourceState
{
    int nBuffersQueued = 0; // submitted and not yet ended
};

class SourceVoice : public Voice
{
public:
    // uFlags: kStartFadeIn.
    int32_t Start(uint32_t uFlags = 0);
    // Ramps to silence, then stops; keeps the position: Start plays on from it.
    int32_t Stop();
    // The data stays the caller's until the buffer's OnBufferEnd.
    int32_t SubmitSourceBuffer(const AudioBuffer& buffer);
    // Drops every queued buffer (their OnBufferEnd come after the next pass).
    int32_t FlushSourceBuffers();
    // The stream ends after what is queued.
    int32_t Discontinuity();
    // Pitch on top of the source's own rate (FAudio's linear resampler does this part).
    int32_t SetFrequencyRatio(float fRatio);
    int32_t SetFilterParameters(const FilterParams& params);
    SourceState GetState() const;

private:
    friend class Engine;
    using Voice::Voice;
};

// The 18 numbers of the reverb, XAudio2-style ranges.
struct ReverbParams
{
    float fWetDryMix = 100.0f;
    uint32_t uReflectionsDelay = 5;
    uint8_t uReverbDelay = 5, uRearDelay = 5, uPositionLeft = 6, uPositionRight = 6, uPositionMatrixLeft = 27,
            uPositionMatrixRight = 27, uEarlyDiffusion = 8, uLateDiffusion = 8, uLowEQGain = 8, uLowEQCutoff = 4,
            uHighEQGain = 8, uHighEQCutoff = 4;
    float fRoomFilterFreq = 5000.0f, fRoomFilterMain = 0.0f, fRoomFilterHF = 0.0f, fReflectionsGain = 0.0f,
          fReverbGain = 0.0f, fDecayTime = 1.0f, fDensity = 100.0f, fRoomSize = 100.0f;
};

class SubmixVoice : public Voice
{
public:
    int32_t SetReverbParameters(const ReverbParams& params);
    bool HasReverb() const;

private:
    friend class Engine;
    using Voice::Voice;
};

class MasteringVoice : public Voice
{
private:
    friend class Engine;
    using Voice::Voice;
};

struct DeviceDetails
{
    std::string sDisplayName;
    std::string sDeviceId;
    uint16_t uFormatTag = 0xFFFE;
    int32_t nChannels = 2;
    int32_t nSampleRate = 48000;
    int32_t nBits = 32;
    uint32_t uRole = 0; // 8: default game device
    uint32_t uChannelMask = kFrontLeft | kFrontRight;
};

// The devices the mastering voice can go to.
class IAudioOutput
{
public:
    virtual ~IAudioOutput() = default;
    virtual int GetDeviceCount() = 0;
    virtual int32_t GetDeviceDetails(int nIndex, DeviceDetails& rOut) = 0;
    // CreateMasteringVoice's device for device nIndex; kPulledOutput (a device double's) when the
    // caller pulls the mix itself.
    virtual int GetEngineDevice(int) { return kPulledOutput; }
};

// SDL2's default output device: its details from opening it once for F32 at 48000 Hz, two
// channels or more when the device has them (SDL's dummy and disk drivers report nothing before
// a device is open); FAudio opens it again for the mix. Null with SDL's error text when none
// opens.
std::unique_ptr<IAudioOutput> OpenSdlAudioOutput(std::string& rError);

// The 3D calculation (F3DAudio's). Vectors are (x, up, z) of a left-handed frame; front and top
// should be orthonormal (a listener or emitter whose are not gets a front and top made from what
// is given: a zero front looks along z, a top that is zero or not across the front is made
// across it). Emitters are one channel: a voice of more channels gets the same levels on each.
struct Vec3
{
    float x = 0, y = 0, z = 0;
};
struct Listener3D
{
    Vec3 front, top, position, velocity;
};
struct Emitter3D
{
    Vec3 front, top, position, velocity;
    float fInnerRadius = 0, fInnerRadiusAngle = 0;
    int nChannels = 1;
    float fCurveDistanceScaler = 1, fDopplerScaler = 0;
};
inline constexpr uint32_t kCalcMatrix = 0x1, kCalcLpfDirect = 0x4, kCalcLpfReverb = 0x8, kCalcReverb = 0x10,
                          kCalcDoppler = 0x20;
struct DspSettings
{
    float* pMatrix = nullptr; // nSrc x nDst, row per destination channel
    int nSrcChannels = 1, nDstChannels = 2;
    float fLpfDirect = 1, fLpfReverb = 1, fReverbLevel = 0, fDopplerFactor = 1, fDistance = 0;
};
struct Handle3D
{
    uint32_t uSpeakerMask = kFrontLeft | kFrontRight;
    float fSpeedOfSound = 340.0f;
    uint8_t aData[20] = {}; // F3DAudio's handle
};
void Initialize3D(uint32_t uSpeakerMask, float fSpeedOfSound, Handle3D& rOut);
void Calculate3D(const Handle3D& h, const Listener3D& l, const Emitter3D& e, uint32_t uFlags, DspSettings& rOut);

// The engine. Create fails only without memory; FAudio starts with the mastering voice.
class Engine
{
public:
    static Engine* Create();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // nDevice: FAudio's device index (0 the default), or kPulledOutput.
    int32_t CreateMasteringVoice(MasteringVoice*& rOut, int nChannels, uint32_t uRate, uint32_t uChannelMask,
                                 int nDevice = kPulledOutput);
    int32_t CreateSubmixVoice(SubmixVoice*& rOut, int nChannels, bool bReverb);
    int32_t CreateSourceVoice(SourceVoice*& rOut, const WaveFormat& format, uint32_t uFlags, float fMaxRatio,
                              IVoiceCallback* pCallback, Voice* const* ppSends, int nSends);

    uint32_t GetRate() const;
    int GetChannels() const;
    int GetQuantumFrames() const;
    bool IsPulled() const;
    // Pulled: fills nFrames frames of the mastering voice's channels (interleaved), running
    // passes as needed (one caller at a time); callbacks run before it returns. Silence without a
    // mastering voice or on a device.
    void Pull(float* pOut, int nFrames);
    // Buffers submitted so far (diagnostics and tests).
    uint64_t GetSubmittedBuffers() const;
    // Passes run so far, their callbacks delivered (tests).
    uint64_t GetPasses() const;
    int GetVoiceCount() const;

    struct Impl;

private:
    friend class Voice;
    friend struct VoiceNode;
    friend class SourceVoice;
    friend class SubmixVoice;
    Engine();
    Impl* m_pImpl;
};

} // namespace Plat::Audio
