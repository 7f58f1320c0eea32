/*
 * Keeps a fixed set of named scene parameters whose values move linearly from one number to
 * another over time. The constructor turns row i of a static table into the parameter object at
 * index i and maps its name to that index. Callers reach a parameter by name or by index, and a
 * virtual call leads to the InterpolatedValue objects that do the arithmetic. Nothing ticks: a
 * read works out the value from the time passed in.
 */
#include "session/sesSceneParams.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace Kesh {

namespace {

int32_t WrapAdd(int32_t a, int32_t b)
{
    // Adds in unsigned arithmetic because signed overflow is undefined; here 2147483647 + 1 gives
    // -2147483648.
    return int32_t(uint32_t(a) + uint32_t(b));
}

// Position of t within [start, end] as the elapsed part and the whole span (64-bit).
void Progress(const InterpolatedValue& v, int32_t nTime, int64_t& nDone, int64_t& nSpan)
{
    const int32_t lo = std::min(v.m_nStart, v.m_nEnd), hi = std::max(v.m_nStart, v.m_nEnd);
    // Clamping to the ordered pair holds the value at its ends outside the transition. With a
    // negative duration both results are zero or negative, so their ratio still runs from 0 to 1:
    // start 1000, end 600, time 700 gives -300 and -400, three quarters of the way.
    nDone = int64_t(std::clamp(nTime, lo, hi)) - v.m_nStart;
    nSpan = int64_t(v.m_nEnd) - v.m_nStart;
}

enum EParamKind
{
    pkValue,
    pkColor,
    pkVector,
};

// The kind decides which fields the constructor reads: a value takes nDefault, a colour nDefault
// and nAlpha, a vector only nElements. Default colours are greys: 180 with alpha 255 reads as
// 0xFFB4B4B4.
struct ParamDef
{
    const char* szName;
    EParamKind eKind;
    int32_t nDefault;  // value, or red/green/blue of a colour
    int32_t nElements; // vector
    int32_t nAlpha;    // colour
};

// Row order matters: a row's position is the parameter's index, and GetReverbValues walks a run of
// neighbouring rows by index. A table with too few rows still compiles, leaving zeroed rows with a
// null name at the end.
const ParamDef s_aParamDefs[SceneParams::nParamCount] = {
    {"FogColor", pkColor, 255, 0, 255},
    {"FogGlobalDensity", pkValue, 20, 0, 0},
    {"FogHeightFalloff", pkValue, 1500, 0, 0},
    {"FogStart", pkValue, 50, 0, 0},
    {"Shadow", pkValue, 1, 0, 0},
    {"ShadowRange", pkValue, 30000, 0, 0},
    {"SunWidth", pkValue, 0, 0, 0},
    {"SunHeight", pkValue, 70000, 0, 0},
    {"AOLowerLimit", pkValue, 0, 0, 0},
    {"PostProc", pkVector, 0, 4, 0},
    {"SSAO", pkValue, 0, 0, 0},
    {"Bloom", pkVector, 0, 4, 0},
    {"BloomInnerTint", pkColor, 180, 0, 255},
    {"BloomOuterTint", pkColor, 180, 0, 255},
    {"BloomRadii", pkVector, 0, 5, 0},
    {"MieCoefs", pkColor, 255, 0, 255},
    {"RayCoefs", pkColor, 255, 0, 255},
    {"MieSH", pkValue, 1200, 0, 0},
    {"RaySH", pkValue, 7994, 0, 0},
    {"MieMC", pkValue, 860, 0, 0},
    {"SkyExp", pkValue, 0, 0, 0},
    {"SkySunAlt", pkValue, -1, 0, 0},
    {"SkySunAzi", pkValue, -1, 0, 0},
    {"SunSpecularColor", pkColor, 255, 0, 0},
    {"SunDiffuseColor", pkColor, 255, 0, 0},
    {"SunIntensity", pkValue, 100, 0, 0},
    {"SunAngularRadius", pkValue, 27, 0, 0},
    {"SunShadowHeight", pkValue, 0, 0, 0},
    {"GlobalExposure", pkValue, 0, 0, 0},
    {"ExtEnvExposure", pkValue, 0, 0, 0},
    {"IntEnvExposure", pkValue, 0, 0, 0},
    {"ParticleExposure", pkValue, 0, 0, 0},
    {"ParticleFade", pkValue, 0, 0, 0},
    {"StarsIntensity", pkValue, 200, 0, 0},
    {"StarsBlueTint", pkValue, 30, 0, 0},
    {"StarsRotation", pkValue, 0, 0, 0},
    {"StarsPoleAlt", pkValue, 0, 0, 0},
    {"StarsPoleAzi", pkValue, 0, 0, 0},
    {"MilkyWayIntensity", pkValue, 200, 0, 0},
    {"MilkyWayBlueTint", pkValue, 30, 0, 0},
    {"UseTimeOfDay", pkValue, 0, 0, 0},
    {"IceStrength", pkValue, 0, 0, 0},
    {"IceColor", pkColor, 255, 0, 0},
    {"AutoExposureKeyBias", pkValue, 0, 0, 0},
    {"AutoExposureLumMin", pkValue, 0, 0, 0},
    {"AutoExposureLumMax", pkValue, 200000, 0, 0},
    {"AutoExposureAdaptSpeedBright", pkValue, 200, 0, 0},
    {"AutoExposureAdaptSpeedDark", pkValue, 200, 0, 0},
    {"Gain", pkColor, 128, 0, 255},
    {"Lift", pkColor, 128, 0, 255},
    {"Gamma", pkColor, 128, 0, 255},
    {"DiffuseDesat", pkColor, 128, 0, 255},
    {"NearFocusDistance", pkValue, 0, 0, 0},
    {"FarFocusDistance", pkValue, 0, 0, 0},
    {"NearDefocusDistance", pkValue, 0, 0, 0},
    {"NearDefocusStrength", pkValue, 0, 0, 0},
    {"FarDefocusDistance", pkValue, 0, 0, 0},
    {"FarDefocusStrength", pkValue, 0, 0, 0},
    {"Vignette", pkValue, 0, 0, 0},
    {"VignetteColor", pkColor, 0, 0, 0},
    {"WindIntensity", pkValue, 0, 0, 0},
    {"ReverbDryGain", pkValue, 100, 0, 0},
    {"ReverbWetDryMix", pkValue, 50, 0, 0},
    {"ReverbReflectionsDelay", pkValue, 150, 0, 0},
    {"ReverbReverbDelay", pkValue, 50, 0, 0},
    {"ReverbEarlyDiffusion", pkValue, 5, 0, 0},
    {"ReverbLateDiffusion", pkValue, 5, 0, 0},
    {"ReverbLowEQGain", pkValue, 8, 0, 0},
    {"ReverbLowEQCutoff", pkValue, 0, 0, 0},
    {"ReverbHighEQGain", pkValue, 8, 0, 0},
    {"ReverbHighEQCutoff", pkValue, 0, 0, 0},
    {"ReverbRoomFilterFreq", pkValue, 1000, 0, 0},
    {"ReverbRoomFilterMain", pkValue, 0, 0, 0},
    {"ReverbRoomFilterHF", pkValue, 0, 0, 0},
    {"ReverbReflectionsGain", pkValue, 0, 0, 0},
    {"ReverbReverbGain", pkValue, 0, 0, 0},
    {"ReverbDecayTime", pkValue, 10, 0, 0},
    {"ReverbDensity", pkValue, 100, 0, 0},
    {"ReverbRoomSize", pkValue, 50, 0, 0},
};

} // namespace

int32_t InterpolatedValue::Set(int32_t nValue, int32_t nTime, int32_t nDuration)
{
    // Get must run before the fields change, as it reads the old transition: retargeting halfway
    // from 0 to 100 continues from 50 without a jump. With duration 0 the new value goes straight
    // into m_nFrom.
    m_nFrom = nDuration != 0 ? Get(nTime) : nValue;
    m_nTo = nValue;
    m_nStart = nTime;
    m_nEnd = WrapAdd(nTime, nDuration);
    return m_nEnd;
}

// From 100 to 200 over 1000 to 1400, time 1100 gives 100 + 100 * 100 / 400 = 125. The division
// truncates toward zero, so a third of the way from 10 to 0 gives 7, not 6.
int32_t InterpolatedValue::Get(int32_t nTime) const
{
    // Equal ends mean no transition, and leaving here keeps the division below from dividing by
    // zero. Set with duration 0 relies on m_nFrom being the answer.
    if (m_nStart == m_nEnd)
        return m_nFrom;
    int64_t nDone, nSpan;
    Progress(*this, nTime, nDone, nSpan);
    // The full int32 range times the full span passes 64 bits.
    return int32_t(int64_t(m_nFrom) + int64_t(__int128(int64_t(m_nTo) - m_nFrom) * nDone / nSpan));
}

float InterpolatedValue::GetFloat(int32_t nTime) const
{
    if (m_nStart == m_nEnd)
        return float(m_nFrom);
    int64_t nDone, nSpan;
    Progress(*this, nTime, nDone, nSpan);
    return float(m_nFrom) + float(int64_t(m_nTo) - m_nFrom) * float(nDone) / float(nSpan);
}

// Default for kinds without a colour: pOut stays as the caller left it, so only a colour parameter
// fills it.
void SceneParams::SceneParam::GetColor(int32_t, float*, bool) const
{
}

class SceneParams::SceneValueParam final : public SceneParam
{
public:
    SceneValueParam(const char* szName, int32_t nDefault) : SceneParam(szName)
    {
        // With both values equal, the default comes back at any time, whatever the start and end
        // times hold.
        m_Value.m_nFrom = m_Value.m_nTo = nDefault;
    }
    int32_t Set(int, int32_t nValue, int32_t nTime, int32_t nDuration) override
    {
        return m_Value.Set(nValue, nTime, nDuration);
    }
    int32_t Get(int, int32_t nTime) const override { return m_Value.Get(nTime); }
    void CopyFrom(const SceneParam& other) override
    {
        // A parameter of another kind is ignored; a match copies the whole transition, so the copy
        // goes on moving at the same times.
        if (auto* p = dynamic_cast<const SceneValueParam*>(&other))
            m_Value = p->m_Value;
    }

    InterpolatedValue m_Value;
};

class SceneParams::SceneColorParam final : public SceneParam
{
public:
    SceneColorParam(const char* szName, int32_t nRGB, int32_t nAlpha) : SceneParam(szName)
    {
        for (int i = 0; i < 3; ++i)
            m_aChannels[i].m_nFrom = m_aChannels[i].m_nTo = nRGB;
        m_aChannels[3].m_nFrom = m_aChannels[3].m_nTo = nAlpha;
    }
    // ARGB in, each channel's own transition.
    int32_t Set(int, int32_t nValue, int32_t nTime, int32_t nDuration) override
    {
        const uint32_t u = uint32_t(nValue);
        // 0x80FF4020 splits into red 255, green 64, blue 32 and alpha 128; going unsigned first
        // keeps the alpha shift from spreading the sign bit.
        const int32_t aValues[4] = {int32_t((u >> 16) & 0xFF), int32_t((u >> 8) & 0xFF), int32_t(u & 0xFF),
                                    int32_t(u >> 24)};
        int32_t nEnd = 0;
        for (int i = 0; i < 4; ++i)
            nEnd = m_aChannels[i].Set(aValues[i], nTime, nDuration);
        return nEnd;
    }
    int32_t Get(int, int32_t nTime) const override
    {
        auto c = [&](int i) { return uint32_t(m_aChannels[i].Get(nTime)) & 0xFF; };
        return int32_t(c(3) << 24 | c(0) << 16 | c(1) << 8 | c(2));
    }
    void GetColor(int32_t nTime, float* pOut, bool bGamma) const override
    {
        for (int i = 0; i < 4; ++i)
        {
            const float f = m_aChannels[i].GetFloat(nTime) / 255.0f;
            // Channel value 128 gives about 0.502, or about 0.22 with bGamma; the power applies to
            // alpha as well.
            pOut[i] = bGamma ? std::pow(f, 2.2f) : f;
        }
    }
    void CopyFrom(const SceneParam& other) override
    {
        if (auto* p = dynamic_cast<const SceneColorParam*>(&other))
            std::copy(p->m_aChannels, p->m_aChannels + 4, m_aChannels);
    }

    InterpolatedValue m_aChannels[4]; // red, green, blue, alpha
};

class SceneParams::SceneVectorParam final : public SceneParam
{
public:
    SceneVectorParam(const char* szName, int nElements) : SceneParam(szName), m_Elements(size_t(nElements)) {}
    int32_t Set(int nElement, int32_t nValue, int32_t nTime, int32_t nDuration) override
    {
        if (nElement < 0 || size_t(nElement) >= m_Elements.size())
            return int32_t(m_Elements.size());
        return m_Elements[size_t(nElement)].Set(nValue, nTime, nDuration);
    }
    int32_t Get(int nElement, int32_t nTime) const override
    {
        // An element out of range reads as 0, as an unknown name does in GetParam.
        if (nElement < 0 || size_t(nElement) >= m_Elements.size())
            return 0;
        return m_Elements[size_t(nElement)].Get(nTime);
    }
    void CopyFrom(const SceneParam& other) override
    {
        if (auto* p = dynamic_cast<const SceneVectorParam*>(&other))
            m_Elements = p->m_Elements;
    }

    std::vector<InterpolatedValue> m_Elements;
};

SceneParams::SceneParams()
{
    m_NameMap.reserve(nParamCount);
    for (int i = 0; i < nParamCount; ++i)
    {
        const ParamDef& d = s_aParamDefs[i];
        switch (d.eKind)
        {
        case pkValue: m_apParams[i] = new SceneValueParam(d.szName, d.nDefault); break;
        case pkColor: m_apParams[i] = new SceneColorParam(d.szName, d.nDefault, d.nAlpha); break;
        case pkVector: m_apParams[i] = new SceneVectorParam(d.szName, d.nElements); break;
        }
        m_NameMap.emplace(StrID(d.szName), i);
    }
}

SceneParams::~SceneParams()
{
    for (SceneParam*& p : m_apParams)
    {
        delete p;
        p = nullptr;
    }
}

int SceneParams::FindParam(const char* szName) const
{
    auto it = m_NameMap.find(StrID(szName));
    return it == m_NameMap.end() ? -1 : it->second;
}

int32_t SceneParams::SetParam(const char* szName, int nElement, int32_t nValue, int32_t nTime, int32_t nDuration)
{
    const int i = FindParam(szName);
    return i < 0 ? 0 : m_apParams[i]->Set(nElement, nValue, nTime, nDuration);
}

int32_t SceneParams::GetParam(const char* szName, int nElement, int32_t nTime) const
{
    const int i = FindParam(szName);
    return i < 0 ? 0 : m_apParams[i]->Get(nElement, nTime);
}

// nIndex is used unchecked, so a -1 from FindParam must be caught before the call.
void SceneParams::GetColorAt(int nIndex, int32_t nTime, float* pOut, bool bGamma) const
{
    m_apParams[nIndex]->GetColor(nTime, pOut, bGamma);
}

int32_t SceneParams::GetElementAt(int nIndex, int nElement, int32_t nTime) const
{
    return m_apParams[nIndex]->Get(nElement, nTime);
}

void SceneParams::CopyFrom(SceneParams& other)
{
    // Copying onto itself would take the same lock twice.
    if (&other == this)
        return;
    std::lock_guard<Tamb::CriticalSection> lockThis(m_Lock);
    std::lock_guard<Tamb::CriticalSection> lockOther(other.m_Lock);
    // Both sets were built from the one table, so equal indices have equal kinds and the casts in
    // the parameters' CopyFrom match.
    for (int i = 0; i < nParamCount; ++i)
        m_apParams[i]->CopyFrom(*other.m_apParams[i]);
    m_asCubemap[0] = other.m_asCubemap[0];
    m_asCubemap[1] = other.m_asCubemap[1];
    // sizeof counts bytes, so this count fits only while the array's elements are one byte wide.
    std::copy(&other.m_aCubemapData[0][0], &other.m_aCubemapData[0][0] + sizeof(m_aCubemapData), &m_aCubemapData[0][0]);
}

// pOut must have room for nReverbValues floats. A stored -350 comes out as -3.5 at index 11 but as
// -350 at index 10.
void SceneParams::GetReverbValues(int32_t nTime, float* pOut) const
{
    for (int i = 0; i < nReverbValues; ++i)
    {
        const int32_t n = GetValueAt(nFirstReverbParam + i, nTime);
        // ReverbRoomFilterMain to ReverbReverbGain are hundredths.
        pOut[i] = i >= 11 && i < 15 ? float(n) * 0.01f : float(n);
    }
}

} // namespace Kesh
