#include "platform/audio/plAudioDsp.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace Plat::Audio::Dsp {

namespace {

// Finite values bounded to +-64, the rest 0 (x - x is 0 only for a finite x).
inline float Bounded(float f)
{
    return f - f == 0.0f ? std::min(std::max(f, -64.0f), 64.0f) : 0.0f;
}

// The four Hermite (Catmull-Rom) weights at t of the frames before, at, after and two after.
inline void Weights(__m128 t, __m128& w0, __m128& w1, __m128& w2, __m128& w3)
{
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 t2 = _mm_mul_ps(t, t);
    const __m128 t3 = _mm_mul_ps(t2, t);
    const __m128 ht = _mm_mul_ps(half, t), ht2 = _mm_mul_ps(half, t2), ht3 = _mm_mul_ps(half, t3);
    // w0 = -t3/2 + t2 - t/2, w1 = 3t3/2 - 5t2/2 + 1, w2 = -3t3/2 + 2t2 + t/2, w3 = t3/2 - t2/2
    w0 = _mm_sub_ps(_mm_sub_ps(t2, ht3), ht);
    w3 = _mm_sub_ps(ht3, ht2);
    w1 = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(_mm_set1_ps(3.0f), ht3), _mm_mul_ps(_mm_set1_ps(5.0f), ht2)),
                    _mm_set1_ps(1.0f));
    w2 = _mm_add_ps(_mm_sub_ps(_mm_add_ps(t2, t2), _mm_mul_ps(_mm_set1_ps(3.0f), ht3)), ht);
}

inline float Hermite(const float* y, float t)
{
    const float c1 = 0.5f * (y[2] - y[0]);
    const float c2 = y[0] - 2.5f * y[1] + 2.0f * y[2] - 0.5f * y[3];
    const float c3 = 0.5f * (y[3] - y[0]) + 1.5f * (y[1] - y[2]);
    return ((c3 * t + c2) * t + c1) * t + y[1];
}

} // namespace

// ---- converter --------------------------------------------------------------------------------

void Converter::Init(int nChannels, SampleKind kind, uint32_t uSrcRate, uint32_t uDstRate)
{
    m_nChannels = std::clamp(nChannels, 1, 8);
    m_Kind = kind;
    const uint32_t g = std::gcd(std::max(uSrcRate, 1u), std::max(uDstRate, 1u));
    const uint32_t uSrc = std::max(uSrcRate, 1u) / g;
    m_uDen = std::max(uDstRate, 1u) / g;
    m_uStepInt = uSrc / m_uDen;
    m_uStepNum = uSrc % m_uDen;
    m_Work.clear();
    m_nStride = 0;
    Reset();
}

void Converter::Reset()
{
    // One silent frame before the stream's first, which the first output sits on exactly.
    m_nHistory = 1;
    m_uPosInt = 1;
    m_uPosNum = 0;
    m_nDiscard = 0;
    for (int c = 0; c < m_nChannels && m_nStride > 0; ++c)
        Plane(c)[0] = 0.0f;
}

void Converter::Decode(const uint8_t* p, size_t nFrames, float* pDst, size_t nDstStride, size_t nDstStep) const
{
    if (nFrames == 0)
        return;
    const int nCh = m_nChannels;
    for (int c = 0; c < nCh; ++c)
    {
        float* d = pDst + size_t(c) * nDstStride;
        switch (m_Kind)
        {
        case SampleKind::U8:
            for (size_t f = 0; f < nFrames; ++f)
                d[f * nDstStep] = (float(p[f * nCh + c]) - 128.0f) * (1.0f / 128.0f);
            break;
        case SampleKind::S16:
            for (size_t f = 0; f < nFrames; ++f)
            {
                int16_t v;
                std::memcpy(&v, p + (f * nCh + c) * 2, 2);
                d[f * nDstStep] = float(v) * (1.0f / 32768.0f);
            }
            break;
        case SampleKind::S24:
            for (size_t f = 0; f < nFrames; ++f)
            {
                const uint8_t* s = p + (f * nCh + c) * 3;
                const int32_t v = int32_t(uint32_t(s[0]) << 8 | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 24) >> 8;
                d[f * nDstStep] = float(v) * (1.0f / 8388608.0f);
            }
            break;
        case SampleKind::S32:
            for (size_t f = 0; f < nFrames; ++f)
            {
                int32_t v;
                std::memcpy(&v, p + (f * nCh + c) * 4, 4);
                d[f * nDstStep] = float(v) * (1.0f / 2147483648.0f);
            }
            break;
        case SampleKind::F32:
            for (size_t f = 0; f < nFrames; ++f)
            {
                float v;
                std::memcpy(&v, p + (f * nCh + c) * 4, 4);
                d[f * nDstStep] = Bounded(v);
            }
            break;
        }
    }
}

size_t Converter::Convert(const uint8_t* pData, size_t nFrames, bool bEnd, std::vector<float>& rOut)
{
    const int nCh = m_nChannels;
    if (!Resamples())
    {
        const size_t nBase = rOut.size();
        rOut.resize(nBase + nFrames * size_t(nCh));
        Decode(pData, nFrames, rOut.data() + nBase, 1, size_t(nCh));
        return nFrames;
    }
    // Frames that an earlier call's last step went past.
    const size_t nSkip = std::min(m_nDiscard, nFrames);
    m_nDiscard -= nSkip;
    if (nSkip)
        pData += nSkip * size_t(nCh) * BytesPerSample();
    nFrames -= nSkip;

    // Room for the history, these frames and the silence after an end.
    const size_t nNeed = m_nHistory + nFrames + 4;
    if (nNeed > m_nStride)
    {
        const size_t nStride = std::max(nNeed, m_nStride * 2);
        std::vector<float> work(nStride * size_t(nCh), 0.0f);
        for (int c = 0; c < nCh && m_nStride > 0; ++c)
            std::memcpy(work.data() + size_t(c) * nStride, Plane(c), sizeof(float) * m_nHistory);
        m_Work.swap(work);
        m_nStride = nStride;
    }
    Decode(pData, nFrames, Plane(0) + m_nHistory, m_nStride, 1);
    const size_t nHave = m_nHistory + nFrames;
    if (bEnd)
        for (int c = 0; c < nCh; ++c)
            std::fill(Plane(c) + nHave, Plane(c) + nHave + 3, 0.0f);
    // An output at frame i (plus a fraction) reads frames i - 1 to i + 2: without an end, the
    // last two frames wait; with one, outputs run to the last frame and read silence after it.
    const int64_t nLast = bEnd ? int64_t(nHave) - 1 : int64_t(nHave) - 3;
    const uint64_t uDen = m_uDen;
    const uint64_t uStep = uint64_t(m_uStepInt) * uDen + m_uStepNum;
    const uint64_t uPos = uint64_t(m_uPosInt) * uDen + m_uPosNum;
    const uint64_t uLimit = nLast >= 0 ? uint64_t(nLast + 1) * uDen : 0;
    const size_t nOut = uLimit > uPos ? size_t((uLimit - uPos + uStep - 1) / uStep) : 0;

    const size_t nBase = rOut.size();
    rOut.resize(nBase + nOut * size_t(nCh));
    float* pOut = rOut.data() + nBase;
    const float fInvDen = 1.0f / float(uDen);
    size_t i = m_uPosInt;
    uint32_t uNum = m_uPosNum;
    auto Advance = [&] {
        i += m_uStepInt;
        uNum += m_uStepNum;
        if (uNum >= m_uDen)
        {
            uNum -= m_uDen;
            ++i;
        }
    };
    size_t j = 0;
    for (; j + 4 <= nOut; j += 4)
    {
        size_t ai[4];
        float at[4];
        for (int k = 0; k < 4; ++k)
        {
            ai[k] = i - 1;
            at[k] = float(uNum) * fInvDen;
            Advance();
        }
        __m128 w0, w1, w2, w3;
        Weights(_mm_loadu_ps(at), w0, w1, w2, w3);
        __m128 aOut[2];
        for (int c = 0; c < nCh; ++c)
        {
            const float* x = Plane(c);
            __m128 r0 = _mm_loadu_ps(x + ai[0]), r1 = _mm_loadu_ps(x + ai[1]), r2 = _mm_loadu_ps(x + ai[2]),
                   r3 = _mm_loadu_ps(x + ai[3]);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            const __m128 o = _mm_add_ps(_mm_add_ps(_mm_mul_ps(r0, w0), _mm_mul_ps(r1, w1)),
                                        _mm_add_ps(_mm_mul_ps(r2, w2), _mm_mul_ps(r3, w3)));
            if (nCh == 1)
                _mm_storeu_ps(pOut + j, o);
            else if (nCh == 2)
                aOut[c] = o;
            else
            {
                float a[4];
                _mm_storeu_ps(a, o);
                for (int k = 0; k < 4; ++k)
                    pOut[(j + size_t(k)) * size_t(nCh) + size_t(c)] = a[k];
            }
        }
        if (nCh == 2)
        {
            _mm_storeu_ps(pOut + j * 2, _mm_unpacklo_ps(aOut[0], aOut[1]));
            _mm_storeu_ps(pOut + j * 2 + 4, _mm_unpackhi_ps(aOut[0], aOut[1]));
        }
    }
    for (; j < nOut; ++j)
    {
        const float t = float(uNum) * fInvDen;
        for (int c = 0; c < nCh; ++c)
            pOut[j * size_t(nCh) + size_t(c)] = Hermite(Plane(c) + i - 1, t);
        Advance();
    }

    if (bEnd)
    {
        Reset();
        return nOut;
    }
    // Keep what the next output reads from on.
    const size_t nFirst = i - 1;
    if (nFirst >= nHave)
    {
        m_nDiscard = nFirst - nHave;
        m_nHistory = 0;
    }
    else
    {
        m_nHistory = nHave - nFirst;
        for (int c = 0; c < nCh; ++c)
            std::memmove(Plane(c), Plane(c) + nFirst, sizeof(float) * m_nHistory);
    }
    m_uPosInt = i - nFirst;
    m_uPosNum = uNum;
    return nOut;
}

size_t Converter::BytesPerSample() const
{
    switch (m_Kind)
    {
    case SampleKind::U8: return 1;
    case SampleKind::S16: return 2;
    case SampleKind::S24: return 3;
    default: return 4;
    }
}

// ---- gains ------------------------------------------------------------------------------------

void GainRamp::Set(float fNewTarget, int nRampFrames)
{
    if (nRampFrames <= 0 || fNewTarget == fGain)
    {
        fGain = fTarget = fNewTarget;
        nLeft = 0;
        return;
    }
    fTarget = fNewTarget;
    nLeft = nRampFrames;
    fStep = (fNewTarget - fGain) / float(nRampFrames);
}

void GainRamp::Apply(float* p, int nFrames, int nChannels)
{
    int f = 0;
    if (nLeft > 0)
    {
        const int n = std::min(nLeft, nFrames);
        for (; f < n; ++f)
        {
            fGain += fStep;
            for (int c = 0; c < nChannels; ++c)
                p[f * nChannels + c] *= fGain;
        }
        nLeft -= n;
        if (nLeft == 0)
            fGain = fTarget;
    }
    if (fGain == 1.0f)
        return;
    const float g = fGain;
    float* q = p + f * nChannels;
    const int n = (nFrames - f) * nChannels;
    for (int k = 0; k < n; ++k)
        q[k] *= g;
}

void ApplyMasterGain(GainRamp& g, float* p, int nFrames, int nChannels)
{
    if (g.Ramping() || g.fGain != 1.0f)
        g.Apply(p, nFrames, nChannels);
    const int n = nFrames * nChannels;
    for (int k = 0; k < n; ++k)
    {
        const float v = p[k];
        p[k] = v > 1.0f ? 1.0f : v < -1.0f ? -1.0f : v == v ? v : 0.0f;
    }
}

// ---- shaper -----------------------------------------------------------------------------------

void Shaper::SetFilter(bool bFilter, float fFrequency, float fOneOverQ)
{
    if (!bFilter)
    {
        m_bFilter = false;
        return;
    }
    if (m_bFilter && fFrequency == m_fF && fOneOverQ == m_fQ)
        return;
    if (!m_bFilter)
    {
        std::fill(std::begin(m_afLow), std::end(m_afLow), 0.0f);
        std::fill(std::begin(m_afBand), std::end(m_afBand), 0.0f);
    }
    m_bFilter = true;
    m_fF = fFrequency;
    m_fQ = fOneOverQ;
    // Per frame: low' = low + f band; band' = band + f (x - low' - q band); out = low'. As a state
    // (low, band): s' = A s + B x with A = [1, f; -f, 1 - f^2 - f q], B = (0, f), out = low of s'.
    const double f = fFrequency, q = fOneOverQ;
    const double a[2][2] = {{1.0, f}, {-f, 1.0 - f * f - f * q}};
    double pw[5][2][2]; // A^0 .. A^4
    pw[0][0][0] = 1, pw[0][0][1] = 0, pw[0][1][0] = 0, pw[0][1][1] = 1;
    for (int k = 1; k <= 4; ++k)
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 2; ++c)
                pw[k][r][c] = pw[k - 1][r][0] * a[0][c] + pw[k - 1][r][1] * a[1][c];
    // g[k]: how much of an input k frames back is in an output (low of A^k B).
    double g[4];
    for (int k = 0; k < 4; ++k)
        g[k] = pw[k][0][1] * f;
    for (int k = 0; k < 4; ++k)
    {
        m_afP0[k] = float(pw[k + 1][0][0]);
        m_afP1[k] = float(pw[k + 1][0][1]);
        m_afT0[k] = float(g[k]);
        m_afT1[k] = k >= 1 ? float(g[k - 1]) : 0.0f;
        m_afT2[k] = k >= 2 ? float(g[k - 2]) : 0.0f;
        // The state after four frames: input j goes through A^(3 - j) B.
        m_afU0[k] = float(pw[3 - k][0][1] * f);
        m_afU1[k] = float(pw[3 - k][1][1] * f);
    }
    m_afA4[0] = float(pw[4][0][0]);
    m_afA4[1] = float(pw[4][0][1]);
    m_afA4[2] = float(pw[4][1][0]);
    m_afA4[3] = float(pw[4][1][1]);
}

void Shaper::FilterFrames(float* p, int nFrames, int nChannels)
{
    const float fF = m_fF, fQ = m_fQ;
    for (int c = 0; c < nChannels; ++c)
    {
        float low = m_afLow[c], band = m_afBand[c];
        for (int f = 0; f < nFrames; ++f)
        {
            float& x = p[f * nChannels + c];
            low += fF * band;
            const float high = x - low - fQ * band;
            band += fF * high;
            x = low;
        }
        m_afLow[c] = low;
        m_afBand[c] = band;
    }
}

void Shaper::FilterMono(float* p, int nFrames)
{
    const __m128 p0 = _mm_loadu_ps(m_afP0), p1 = _mm_loadu_ps(m_afP1), t0 = _mm_loadu_ps(m_afT0),
                 t1 = _mm_loadu_ps(m_afT1), t2 = _mm_loadu_ps(m_afT2), u0 = _mm_loadu_ps(m_afU0),
                 u1 = _mm_loadu_ps(m_afU1);
    float low = m_afLow[0], band = m_afBand[0];
    int f = 0;
    for (; f + 4 <= nFrames; f += 4)
    {
        const __m128 x = _mm_loadu_ps(p + f);
        const __m128 y = _mm_add_ps(
            _mm_add_ps(_mm_mul_ps(p0, _mm_set1_ps(low)), _mm_mul_ps(p1, _mm_set1_ps(band))),
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(t0, _mm_shuffle_ps(x, x, 0x00)), _mm_mul_ps(t1, _mm_shuffle_ps(x, x, 0x55))),
                       _mm_mul_ps(t2, _mm_shuffle_ps(x, x, 0xAA))));
        _mm_storeu_ps(p + f, y);
        // Both dot products of the inputs at once: [u0.x, u1.x] in the two low lanes.
        const __m128 m0 = _mm_mul_ps(u0, x), m1 = _mm_mul_ps(u1, x);
        const __m128 s = _mm_add_ps(_mm_unpacklo_ps(m0, m1), _mm_unpackhi_ps(m0, m1));
        const __m128 d = _mm_add_ps(s, _mm_movehl_ps(s, s));
        const float d0 = _mm_cvtss_f32(d), d1 = _mm_cvtss_f32(_mm_shuffle_ps(d, d, 0x55));
        const float nl = m_afA4[0] * low + m_afA4[1] * band + d0;
        band = m_afA4[2] * low + m_afA4[3] * band + d1;
        low = nl;
    }
    m_afLow[0] = low;
    m_afBand[0] = band;
    if (f < nFrames)
        FilterFrames(p + f, nFrames - f, 1);
}

void Shaper::Process(float* p, int nFrames, int nChannels)
{
    if (m_bFilter)
    {
        if (nChannels == 1)
            FilterMono(p, nFrames);
        else
            FilterFrames(p, nFrames, std::min(nChannels, 8));
        // A state that decays into denormals would slow every frame after it.
        for (int c = 0; c < std::min(nChannels, 8); ++c)
        {
            if (std::fabs(m_afLow[c]) < 1e-20f)
                m_afLow[c] = 0.0f;
            if (std::fabs(m_afBand[c]) < 1e-20f)
                m_afBand[c] = 0.0f;
        }
    }
    if (gain.Ramping() || gain.fGain != 1.0f)
        gain.Apply(p, nFrames, nChannels);
}

} // namespace Plat::Audio::Dsp
