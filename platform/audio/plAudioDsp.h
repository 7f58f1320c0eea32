// The sample work the layer does itself, around FAudio's mixing:
// - Converter: a source's frames (8-bit unsigned, 16/24/32-bit signed, 32-bit float) become
//   float frames at the output rate. FAudio resamples linearly, which takes 0.7 % off a 1 kHz
//   tone from 22050 Hz (0.17 % from 44100 Hz) and leaves a kink at every input frame, so a
//   source at another rate goes through a four-point Hermite resampler here, its phase exact
//   (a ratio of integers) and its history carried across buffers; a source at the output rate is
//   copied. Garbage floats are bounded (non-finite to 0, else to +-64), so no mix of them
//   overflows and no effect's state turns NaN.
// - Shaper: what FAudio's voices lack, applied to a voice's frames after resampling: gain ramps
//   (every gain change takes kRampSeconds, so nothing clicks) and the state-variable low-pass
//   (bypassed at frequency 1.0; FAudio's own filter is a scalar loop four times dearer than the
//   rest of a voice's mixing), four frames per step.
// - MatrixMix: a voice's levels toward one destination (FAudio sets a new output matrix at a
//   pass's start, so a moving sound would step from one pass to the next): the voice's frames
//   are added into the destination's input here, and new levels crossfade over kRampSeconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Plat::Audio::Dsp {

inline constexpr float kRampSeconds = 0.005f;

enum class SampleKind : uint8_t
{
    U8,
    S16,
    S24,
    S32,
    F32
};

// Floats that grow without being cleared.
class FloatBuffer
{
public:
    float* Resize(size_t n);
    float* data() { return m_p.get(); }
    const float* data() const { return m_p.get(); }
    size_t size() const { return m_nSize; }

private:
    std::unique_ptr<float[]> m_p;
    size_t m_nSize = 0, m_nCapacity = 0;
};

struct PhaseTable;

class Converter
{
public:
    void Init(int nChannels, SampleKind kind, uint32_t uSrcRate, uint32_t uDstRate);
    // Writes (interleaved, at the output rate) the frames that these nFrames input frames
    // complete; the last two input frames of a resampled stream wait for the next call unless
    // bEnd (the stream ends here: the frames run out into silence, and the next call starts a new
    // stream). Returns the number of frames written.
    size_t Convert(const uint8_t* pData, size_t nFrames, bool bEnd, FloatBuffer& rOut);
    // A new stream: history and phase go.
    void Reset();
    bool Resamples() const { return m_pTable != nullptr; }
    int GetChannels() const { return m_nChannels; }

private:
    size_t BytesPerSample() const;
    float* Plane(int c) { return m_Work.data() + size_t(c) * m_nStride; }

    int m_nChannels = 1;
    SampleKind m_Kind = SampleKind::S16;
    // Source frames per output frame: m_uStep / m_uDen (odd rates to within 1e-7), and the
    // weights of each output over one period of the ratio's phases.
    uint32_t m_uStep = 1, m_uDen = 1;
    std::shared_ptr<const PhaseTable> m_pTable;
    // The next output frame's position in m_Work: frame m_uPosInt plus m_uPosNum / m_uDen.
    size_t m_uPosInt = 1;
    uint32_t m_uPosNum = 0;
    size_t m_nHistory = 1; // frames kept in m_Work from earlier calls
    size_t m_nDiscard = 0; // input frames that a step past the last one skipped
    size_t m_nStride = 0;  // frames per plane
    std::vector<float> m_Work; // planar input frames
};

// A gain that ramps linearly to its target.
struct GainRamp
{
    float fGain = 1.0f, fTarget = 1.0f, fStep = 0.0f;
    int nLeft = 0;
    void Set(float fNewTarget, int nRampFrames);
    bool Ramping() const { return nLeft > 0; }
    // Multiplies nFrames interleaved frames of nChannels by the gain.
    void Apply(float* p, int nFrames, int nChannels);
};

class Shaper
{
public:
    GainRamp gain;
    // 2 sin(pi fc / rate) and 1/Q as XAudio2 gives them; bFilter false passes everything.
    void SetFilter(bool bFilter, float fFrequency, float fOneOverQ);
    bool Filters() const { return m_bFilter; }
    // In place on nFrames interleaved frames.
    void Process(float* p, int nFrames, int nChannels);
    // The same, but a gain that holds is left to the caller: returns it (1 when applied here).
    float ProcessLeavingGain(float* p, int nFrames, int nChannels);
    // True when nothing comes out: a finished ramp to 0.
    bool Silent() const { return gain.fGain == 0.0f && !gain.Ramping(); }

private:
    void FilterMono(float* p, int nFrames);
    void FilterFrames(float* p, int nFrames, int nChannels);

    bool m_bFilter = false;
    float m_fF = 1.0f, m_fQ = 1.0f;
    float m_afLow[8] = {}, m_afBand[8] = {};
public:
    // n frames at a time (mono): outputs y = P0 low + P1 band + sum of T[j] x[j], and the state
    // after them from A^n and U0, U1 (the inputs' share). Four, and eight with AVX2.
    struct Block
    {
        float afP0[8], afP1[8], afT[7][8], afU0[8], afU1[8], afA[4];
    };

private:
    Block m_Four{}, m_Eight{};
};

// A voice's levels toward one destination: a row per destination channel, one coefficient per
// source channel (up to 8 x 8).
class MatrixMix
{
public:
    static constexpr int kMaxCoefficients = 64;
    // The channel counts and the levels, at once.
    void Init(int nSrc, int nDst, const float* pLevels);
    // New levels, reached linearly over nRampFrames (0: at once).
    void Set(const float* pLevels, int nRampFrames);
    bool Ramping() const { return m_nLeft > 0; }
    int Sources() const { return m_nSrc; }
    int Destinations() const { return m_nDst; }
    const float* Levels() const { return m_afLevel; }
    // Adds nFrames interleaved frames of the source's channels, times fGain and the levels, into
    // nFrames interleaved frames of the destination's; a ramp moves on by nFrames.
    void Mix(const float* pIn, int nFrames, float fGain, float* pOut);

private:
    int m_nSrc = 1, m_nDst = 1, m_nLeft = 0;
    float m_afLevel[kMaxCoefficients] = {}, m_afTarget[kMaxCoefficients] = {}, m_afStep[kMaxCoefficients] = {};
};

// The mastering voice's gain, then the clamp to +-1 (NaN to 0), on interleaved frames.
void ApplyMasterGain(GainRamp& g, float* p, int nFrames, int nChannels);

} // namespace Plat::Audio::Dsp
