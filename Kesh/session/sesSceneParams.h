// Scene parameters of one view: 79 named values (fog, sun, sky, stars, exposure, colour grading,
// depth of field, bloom, reverb, vignette, wind) that move linearly from their current value to
// a new one over a duration, plus the environment cube maps. The game thread writes them, the
// render and sound code read them, each at its own time, under the set's lock. SetParam,
// GetParam and the index readers take no lock: callers hold GetLock() around them.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "Tamb/base/tbStrID.h"
#include "Tamb/base/tbThread.h"

namespace Kesh {

// A linear transition between two int32 values over [start, end].
struct InterpolatedValue
{
    int32_t m_nFrom = 0;
    int32_t m_nTo = 0;
    int32_t m_nStart = 0;
    int32_t m_nEnd = 0;

    // Starts from the value reached at nTime (a zero duration jumps); returns the end time.
    int32_t Set(int32_t nValue, int32_t nTime, int32_t nDuration);
    // 64-bit intermediate, truncated toward zero.
    int32_t Get(int32_t nTime) const;
    float GetFloat(int32_t nTime) const;
};

class SceneParams
{
public:
    static constexpr int nParamCount = 79;
    static constexpr int nCubemapDataSize = 108;
    // Indices of the parameters the reverb record reads.
    static constexpr int nFirstReverbParam = 61;
    static constexpr int nReverbValues = 18;

    class SceneParam
    {
    public:
        explicit SceneParam(const char* szName) : m_szName(szName) {}
        virtual ~SceneParam() = default;
        virtual int32_t Set(int nElement, int32_t nValue, int32_t nTime, int32_t nDuration) = 0;
        virtual int32_t Get(int nElement, int32_t nTime) const = 0;
        // Colours only: red, green, blue, alpha in 0..1, raised to 2.2 with bGamma.
        virtual void GetColor(int32_t nTime, float* pOut, bool bGamma) const;
        // Copies the other's transitions when it is of the same class.
        virtual void CopyFrom(const SceneParam& other) = 0;

        const char* m_szName;
    };

    class SceneValueParam;
    class SceneColorParam;
    class SceneVectorParam;

    SceneParams();
    ~SceneParams();
    SceneParams(const SceneParams&) = delete;
    SceneParams& operator=(const SceneParams&) = delete;

    // An unknown name does nothing (0) / reads 0.
    int32_t SetParam(const char* szName, int nElement, int32_t nValue, int32_t nTime, int32_t nDuration);
    int32_t GetParam(const char* szName, int nElement, int32_t nTime) const;
    // By index (0..78, unchecked).
    void GetColorAt(int nIndex, int32_t nTime, float* pOut, bool bGamma) const;
    int32_t GetElementAt(int nIndex, int nElement, int32_t nTime) const;
    int32_t GetValueAt(int nIndex, int32_t nTime) const { return GetElementAt(nIndex, 0, nTime); }
    // -1 for an unknown name.
    int FindParam(const char* szName) const;
    const SceneParam* GetParamAt(int nIndex) const { return m_apParams[nIndex]; }

    // Both sets' locks, this one first; every parameter, the cube-map names and data blocks
    // (not the blend fields).
    void CopyFrom(SceneParams& other);
    // The 18 reverb settings for the sound library.
    void GetReverbValues(int32_t nTime, float* pOut) const;

    Tamb::CriticalSection& GetLock() { return m_Lock; }

    // Written by the engine script API, read by the renderer.
    int32_t m_nCubemapBlend = 0;
    int32_t m_nCubemapBlendEnd = 0;
    uint8_t m_bCubemapBlendFlag = 0;
    std::string m_asCubemap[2];
    uint8_t m_aCubemapData[2][nCubemapDataSize] = {};

private:
    mutable Tamb::CriticalSection m_Lock;
    std::unordered_map<StrID, int> m_NameMap;
    SceneParam* m_apParams[nParamCount] = {};
};

} // namespace Kesh
