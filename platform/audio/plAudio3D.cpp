// The 3D calculation on F3DAudio, with what it takes for granted made sure of: orthonormal
// orientations, finite positions, a destination count that matches the handle's speakers and
// a one-channel emitter.
#include <F3DAudio.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/audio/plAudio.h"

namespace Plat::Audio {

namespace {

// Each component is judged on its own, so (NaN, 2, 3) becomes (0, 2, 3) and the other two axes
// survive.
F3DAUDIO_VECTOR Fv(const Vec3& v)
{
    auto F = [](float f) { return std::isfinite(f) ? f : 0.0f; };
    return {F(v.x), F(v.y), F(v.z)};
}

float Dot3(const F3DAUDIO_VECTOR& a, const F3DAUDIO_VECTOR& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// Scales v to length 1, or returns false and leaves it as it was. The negated test also catches a
// NaN length, and finite components whose squares overflow, such as 1e30, fail because the length
// comes out infinite.
bool Normalize(F3DAUDIO_VECTOR& v)
{
    const float n = std::sqrt(Dot3(v, v));
    if (!(n > 1e-6f) || !std::isfinite(n))
        return false;
    v = {v.x / n, v.y / n, v.z / n};
    return true;
}

// A unit front, and a unit top across it: the given top without its share along the front,
// else the up axis, else z, made across the front the same way.
void Orient(const Vec3& front, const Vec3& top, F3DAUDIO_VECTOR& rFront, F3DAUDIO_VECTOR& rTop)
{
    rFront = Fv(front);
    if (!Normalize(rFront))
        rFront = {0, 0, 1};
    // With front and top both (0, 1, 0), the given top and the up axis each lose their whole
    // length to the front and fail Normalize, so z is taken.
    const F3DAUDIO_VECTOR aCandidates[3] = {Fv(top), {0, 1, 0}, {0, 0, 1}};
    for (const F3DAUDIO_VECTOR& c : aCandidates)
    {
        const float d = Dot3(c, rFront);
        F3DAUDIO_VECTOR t = {c.x - d * rFront.x, c.y - d * rFront.y, c.z - d * rFront.z};
        if (Normalize(t))
        {
            rTop = t;
            return;
        }
    }
    rTop = {1, 0, 0};
}

// Calculate3D needs as many speakers in the mask as it has destinations, so a new case must keep
// that count.
uint32_t DefaultMask(int nChannels)
{
    switch (nChannels)
    {
    case 1: return kFrontCenter;
    case 2: return kFrontLeft | kFrontRight;
    case 3: return kFrontLeft | kFrontRight | kLowFrequency;
    case 4: return kFrontLeft | kFrontRight | kBackLeft | kBackRight;
    case 5: return kFrontLeft | kFrontRight | kLowFrequency | kBackLeft | kBackRight;
    case 6: return kFrontLeft | kFrontRight | kFrontCenter | kLowFrequency | kBackLeft | kBackRight;
    case 7:
        return kFrontLeft | kFrontRight | kFrontCenter | kLowFrequency | kBackCenter | kSideLeft | kSideRight;
    default:
        return kFrontLeft | kFrontRight | kFrontCenter | kLowFrequency | kBackLeft | kBackRight | kSideLeft |
               kSideRight;
    }
}

// NaN, infinities, zero and negatives all give the default, and large values stop at 3.0e38, just
// under the float maximum.
float Positive(float f, float fDefault)
{
    return std::isfinite(f) && f > 0.0f ? std::min(f, 3.0e38f) : fDefault;
}

} // namespace

void Initialize3D(uint32_t uSpeakerMask, float fSpeedOfSound, Handle3D& rOut)
{
    // The mask and speed are stored as corrected, not as passed, because Calculate3D reads both
    // again to decide on and build a replacement handle. A mask of 0 means stereo.
    rOut.uSpeakerMask = uSpeakerMask ? uSpeakerMask : DefaultMask(2);
    rOut.fSpeedOfSound = std::isfinite(fSpeedOfSound) && fSpeedOfSound > 0.0f ? fSpeedOfSound : 340.0f;
    F3DAudioInitialize(rOut.uSpeakerMask, rOut.fSpeedOfSound, rOut.aData);
}

// Calculates one coefficient per destination for a mono emitter, then spreads that column over the
// source channels. Results that were not asked for keep the caller's values, except the distance,
// which is written on each call.
void Calculate3D(const Handle3D& h, const Listener3D& l, const Emitter3D& e, uint32_t uFlags, DspSettings& rOut)
{
    const int nSrc = std::clamp(rOut.nSrcChannels, 1, kMaxChannels);
    const int nDst = std::clamp(rOut.nDstChannels, 1, kMaxChannels);
    // F3DAudio calculates for as many destinations as the handle has speakers.
    F3DAUDIO_HANDLE other;
    const uint8_t* pHandle = h.aData;
    // The bits in the mask are the handle's speakers: a six-speaker handle with two destinations
    // gets a temporary stereo handle on the stack, at the same speed of sound. This is repeated
    // per call, so matching counts are cheaper.
    if (__builtin_popcount(h.uSpeakerMask) != nDst)
    {
        F3DAudioInitialize(DefaultMask(nDst), h.fSpeedOfSound, other);
        pHandle = other;
    }

    F3DAUDIO_LISTENER listener{};
    Orient(l.front, l.top, listener.OrientFront, listener.OrientTop);
    listener.Position = Fv(l.position);
    listener.Velocity = Fv(l.velocity);

    F3DAUDIO_EMITTER emitter{};
    Orient(e.front, e.top, emitter.OrientFront, emitter.OrientTop);
    emitter.Position = Fv(e.position);
    emitter.Velocity = Fv(e.velocity);
    emitter.InnerRadius = std::isfinite(e.fInnerRadius) ? std::clamp(e.fInnerRadius, 0.0f, 3.0e38f) : 0.0f;
    // F3DAudio takes this angle only from 0 to a quarter of pi.
    emitter.InnerRadiusAngle =
        std::isfinite(e.fInnerRadiusAngle) ? std::clamp(e.fInnerRadiusAngle, 0.0f, F3DAUDIO_PI / 4) : 0.0f;
    emitter.ChannelCount = 1;
    emitter.CurveDistanceScaler = Positive(e.fCurveDistanceScaler, 1.0f);
    emitter.DopplerScaler = std::isfinite(e.fDopplerScaler) ? std::clamp(e.fDopplerScaler, 0.0f, 3.0e38f) : 0.0f;

    // Holds one coefficient per destination; it is sized for the largest clamped nDst and starts
    // at zero.
    float afColumn[kMaxChannels] = {};
    F3DAUDIO_DSP_SETTINGS dsp{};
    dsp.pMatrixCoefficients = afColumn;
    dsp.SrcChannelCount = 1;
    dsp.DstChannelCount = uint32_t(nDst);
    // Only these five requests are passed on; any other flag bit is dropped here.
    const uint32_t uAsked = uFlags & (kCalcMatrix | kCalcLpfDirect | kCalcLpfReverb | kCalcReverb | kCalcDoppler);
    F3DAudioCalculate(pHandle, &listener, &emitter, uAsked, &dsp);

    auto Finite = [](float f, float fDefault) { return std::isfinite(f) ? f : fDefault; };
    // The matrix has one row per destination, nSrc wide. A column of {0.7, 0.3} with two sources
    // gives {0.7, 0.7, 0.3, 0.3}, so pMatrix needs room for nSrc * nDst floats.
    if ((uFlags & kCalcMatrix) && rOut.pMatrix)
        for (int dc = 0; dc < nDst; ++dc)
            for (int sc = 0; sc < nSrc; ++sc)
                rOut.pMatrix[dc * nSrc + sc] = Finite(afColumn[dc], 0.0f);
    // A result that is not finite falls back to a neutral one: 1 for the filter coefficients and
    // the Doppler factor, 0 for levels and distance.
    if (uFlags & kCalcLpfDirect)
        rOut.fLpfDirect = Finite(dsp.LPFDirectCoefficient, 1.0f);
    if (uFlags & kCalcLpfReverb)
        rOut.fLpfReverb = Finite(dsp.LPFReverbCoefficient, 1.0f);
    if (uFlags & kCalcReverb)
        rOut.fReverbLevel = Finite(dsp.ReverbLevel, 0.0f);
    if (uFlags & kCalcDoppler)
        rOut.fDopplerFactor = Finite(dsp.DopplerFactor, 1.0f);
    rOut.fDistance = Finite(dsp.EmitterToListenerDistance, 0.0f);
}

} // namespace Plat::Audio
