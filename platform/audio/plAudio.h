// A float voice graph of our own: source voices feed a submix (with a reverb) and a mastering
// voice; the mastering voice is pulled in 10 ms quanta by an output (SDL2 audio, or a test that
// pulls it directly). It carries what the sound back end asks of a mixing engine.
//
// Mixing, per quantum and voice: bytes to float (8-bit unsigned, 16-bit signed, 32-bit float),
// a four-point Hermite resampler whose phase and history carry across buffers, a state-variable
// low-pass (bypassed at frequency 1.0), the volume, then each send's matrix into its
// destination. Sources feed submixes, submixes feed the mastering voice, whose volume applies
// before the output is clamped to +-1.
//
// Threads: every operation takes the graph's mutex, never longer than it works; the mixing
// allocates nothing. Callbacks are collected while mixing and called after the mutex is
// released, on the thread that pulled; OnBufferEnd comes for every buffer once, also for
// flushed ones (then on the thread that flushed). A buffer's OnStreamEnd comes before its
// OnBufferEnd. Lock order for callers: their locks first, then the graph's.
//
// The 3D rule (Calculate3D), in the listener's frame (right = front x top):
// - gain = min(1, s / d), s the emitter's curve distance scaler, d its distance;
// - equal-power panning between the two speakers nearest in azimuth (stereo speakers sit at
//   -90 and +90 degrees, others at their usual places); inside the inner radius the panned
//   powers blend towards an even spread over all speakers but LFE (all even at d = 0);
// - direct low-pass coefficient 0.5 + 0.5 min(1, s / d); reverb level 1 - 0.5 min(1, s / d),
//   reverb low-pass coefficient 1;
// - Doppler factor (c - k vl) / (c - k ve) with k the Doppler scaler and vl, ve the listener's
//   and emitter's speeds towards each other; 1 when k is 0.
//
// The reverb is a feedback delay network: the input's mono sum goes through the room filter
// (a one-pole low-pass at the room filter frequency, its main and HF gains in dB) and the
// reflections and reverb delays; early reflections are four taps through allpass diffusers
// (early diffusion 0..15) at the reflections gain; the late part is eight delay lines (lengths
// from room size and density, with late diffusion 0..15 in allpasses in front) mixed by a
// Hadamard matrix, each line's feedback set so that the energy falls 60 dB in the decay time.
// Low and high shelf EQ shape the wet signal (gain steps of 1 dB around 8, cutoffs 50 + 50 n Hz
// and 1000 + 500 n Hz). Output = dry (1 - m) + wet m, m = wet-dry mix / 100.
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
    int32_t SetOutputMatrix(Voice* pDest, int nSourceChannels, int nDestChannels, const float* pMatrix);
    int32_t GetOutputMatrix(Voice* pDest, int nSourceChannels, int nDestChannels, float* pMatrix) const;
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
    int nBuffersQueued = 0;
    uint64_t uSamplesPlayed = 0;
};

class SourceVoice : public Voice
{
public:
    int32_t Start();
    // Keeps the position: Start plays on from it.
    int32_t Stop();
    int32_t SubmitSourceBuffer(const AudioBuffer& buffer);
    // Drops every queued buffer (their OnBufferEnd come before it returns, on this thread).
    int32_t FlushSourceBuffers();
    // The queue's last buffer ends the stream.
    int32_t Discontinuity();
    int32_t SetFrequencyRatio(float fRatio);
    float GetFrequencyRatio() const;
    int32_t SetFilterParameters(const FilterParams& params);
    FilterParams GetFilterParameters() const;
    SourceState GetState() const;
    bool IsStarted() const;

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

// Where the mastering voice goes: a list of devices, then pulling once started.
class IAudioOutput
{
public:
    virtual ~IAudioOutput() = default;
    virtual int GetDeviceCount() = 0;
    virtual int32_t GetDeviceDetails(int nIndex, DeviceDetails& rOut) = 0;
    // Begins pulling the engine's mix (the engine outlives the pulling until Stop).
    virtual int32_t Start(int nIndex, Engine* pEngine) = 0;
    virtual void Stop() = 0;
};

// SDL2's default output device opened for F32 at 48000 Hz in 512-frame periods, two channels or
// more when the device has them; null with SDL's error text when none opens.
std::unique_ptr<IAudioOutput> OpenSdlAudioOutput(std::string& rError);

// The 3D calculation. Vectors are (x, up, z).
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
};
void Initialize3D(uint32_t uSpeakerMask, float fSpeedOfSound, Handle3D& rOut);
void Calculate3D(const Handle3D& h, const Listener3D& l, const Emitter3D& e, uint32_t uFlags, DspSettings& rOut);

// The graph. Create fails only without memory.
class Engine
{
public:
    static Engine* Create();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    int32_t CreateMasteringVoice(MasteringVoice*& rOut, int nChannels, uint32_t uRate, uint32_t uChannelMask);
    int32_t CreateSubmixVoice(SubmixVoice*& rOut, int nChannels, bool bReverb);
    int32_t CreateSourceVoice(SourceVoice*& rOut, const WaveFormat& format, uint32_t uFlags, float fMaxRatio,
                              IVoiceCallback* pCallback, Voice* const* ppSends, int nSends);

    uint32_t GetRate() const;
    int GetChannels() const;
    int GetQuantumFrames() const;
    // Fills nFrames frames of the mastering voice's channels (interleaved), rendering quanta as
    // needed; silence without a mastering voice. Callbacks run before it returns.
    void Pull(float* pOut, int nFrames);
    // Buffers submitted so far (diagnostics and tests).
    uint64_t GetSubmittedBuffers() const;
    int GetVoiceCount() const;

private:
    friend class Voice;
    friend struct VoiceNode;
    friend class SourceVoice;
    friend class SubmixVoice;
    struct Impl;
    Engine();
    Impl* m_pImpl;
};

} // namespace Plat::Audio
