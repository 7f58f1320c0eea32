// Grid generators: white noise, fractal perlin squares, the amplitude lists of the perlin
// levels, cones, direction fields and smooth discs.
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Tamb/math/mathFixed.h"
#include "Tamb/math/mathRandom.h"
#include "raster/rgGridInternal.h"
#include "raster/rgGridStats.h"
#include "raster/rgQueries.h"
#include "raster/rgResample.h"

namespace Kesh {

// ---- noise --------------------------------------------------------------------------------------

void FillWithNoise(BaseGrid* g, const GridNoiseParams* pParams)
{
    if (!g || !pParams || !pParams->m_pGenerator)
        return;
    const int32_t nCount = int32_t(g->GetCount());
    switch (g->m_packing)
    {
    case Tamb::UInt1: GridNoise<Tamb::UInt1>(pParams, g->m_pData, nCount); return;
    case Tamb::Int8: GridNoise<Tamb::Int8>(pParams, g->m_pData, nCount); return;
    case Tamb::Int16: GridNoise<Tamb::Int16>(pParams, g->m_pData, nCount); return;
    case Tamb::Float32: break;
    default: return;
    }
    if (!pParams->m_pScale4)
        return;
    float* p = static_cast<float*>(g->m_pData);
    const int64_t nCells = g->GetCount();
    const float* f = pParams->m_pScale4;
    // The engine's own generator is drawn from a block at a time, without a call per draw.
    auto* pMt = dynamic_cast<Tamb::RandomGenMercenneTwister*>(pParams->m_pGenerator);
    constexpr int64_t nChunk = 1024;
    alignas(16) int32_t aDraws[nChunk];
    for (int64_t i = 0; i < nCells; i += nChunk)
    {
        const int64_t nGroups = (std::min(nChunk, nCells - i) + 3) / 4;
        if (pMt)
            MersenneNextBlock(&pMt->GetState(), aDraws, size_t(nGroups * 4));
        else
            for (int64_t k = 0; k < nGroups * 4; ++k)
                aDraws[k] = pParams->m_pGenerator->Next();
        float* out = p + i;
        const int64_t nFull = std::min(nGroups * 4, nCells - i) / 4;
        // Cell 4k + j from draw 4k + 3 - j, in four lanes.
        const __m128 vScale = _mm_loadu_ps(f);
        for (int64_t k = 0; k < nFull; ++k)
        {
            const __m128i d = _mm_shuffle_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(aDraws + 4 * k)), _MM_SHUFFLE(0, 1, 2, 3));
            _mm_storeu_ps(out + 4 * k, _mm_mul_ps(_mm_cvtepi32_ps(d), vScale));
        }
        // A last partial group: its cells only, from the group's four draws.
        for (int64_t c = nFull * 4; c < std::min(nGroups * 4, nCells - i); ++c)
            out[c] = float(aDraws[(c & ~int64_t(3)) + 3 - (c & 3)]) * f[c & 3];
    }
}

// ---- perlin -------------------------------------------------------------------------------------

namespace {

constexpr int32_t nDrawMax = 1073741823;

int32_t RoundedDraw(int32_t a, int32_t d)
{
    const int64_t p = int64_t(a) * d;
    return int32_t((p < 0 ? p - 536870911 : p + 536870911) / nDrawMax);
}

// pGen->Range(lo, nDrawMax) a block at a time, the same values in the same order. The engine's
// generators are read straight from their word blocks (a virtual call per cell cost more than
// the level's arithmetic); any other generator is called draw by draw.
class RangeDraws
{
public:
    RangeDraws(Tamb::IRandomGenerator* pGen, int32_t lo) : m_pGen(pGen), m_lo(lo)
    {
        if (auto* pMt = dynamic_cast<Tamb::RandomGenMercenneTwister*>(pGen))
            m_pState = &pMt->GetState();
        else if (auto* pView = dynamic_cast<Tamb::RandState*>(pGen))
        {
            m_pState = pView->GetState();
            // A view on no state draws nothing and answers the low end.
            m_bNone = !m_pState;
        }
    }

    // n a multiple of 4.
    void Fill(int32_t* p, size_t n)
    {
        if (m_bNone)
        {
            std::fill(p, p + n, m_lo);
            return;
        }
        if (!m_pState)
        {
            for (size_t i = 0; i < n; ++i)
                p[i] = m_pGen->Range(m_lo, nDrawMax);
            return;
        }
        MersenneNextBlock(m_pState, p, n);
        // The draws are 0..INT32_MAX: Range's remainder by the span is a mask for 0..nDrawMax,
        // and for -nDrawMax..nDrawMax (span INT32_MAX) a shift that sends INT32_MAX to the low end.
        if (m_lo == 0)
        {
            const __m128i vMask = _mm_set1_epi32(nDrawMax);
            for (size_t i = 0; i < n; i += 4)
            {
                auto* q = reinterpret_cast<__m128i*>(p + i);
                _mm_storeu_si128(q, _mm_and_si128(_mm_loadu_si128(q), vMask));
            }
        }
        else if (m_lo == -nDrawMax)
        {
            const __m128i vMax = _mm_set1_epi32(INT32_MAX), vShift = _mm_set1_epi32(nDrawMax),
                          vLow = _mm_set1_epi32(-nDrawMax);
            for (size_t i = 0; i < n; i += 4)
            {
                auto* q = reinterpret_cast<__m128i*>(p + i);
                const __m128i d = _mm_loadu_si128(q);
                const __m128i bTop = _mm_cmpeq_epi32(d, vMax);
                const __m128i v = _mm_sub_epi32(d, vShift);
                _mm_storeu_si128(q, _mm_or_si128(_mm_and_si128(bTop, vLow), _mm_andnot_si128(bTop, v)));
            }
        }
        else
        {
            const int64_t span = int64_t(nDrawMax) - m_lo + 1;
            for (size_t i = 0; i < n; ++i)
                p[i] = int32_t(m_lo + p[i] % span);
        }
    }

private:
    Tamb::IRandomGenerator* m_pGen;
    MersenneState* m_pState = nullptr;
    int32_t m_lo;
    bool m_bNone = false;
};

constexpr int64_t nDrawChunk = 1024;

} // namespace

bool GeneratePerlinGrid(BaseGrid* g, BaseGrid* pScratch, Tamb::IRandomGenerator* pGen, const int32_t* pAmps,
                        int32_t nAmps, bool bAlt, bool bCentred, bool bPositive)
{
    if (!g || !pScratch || !pGen || !pAmps || nAmps <= 0 || g->m_packing != pScratch->m_packing)
        return false;
    if (g->m_packing != Tamb::Int16 && g->m_packing != Tamb::Float32)
        return false;
    const int32_t side = g->m_nSize;
    // The 2 x 2 start needs four cells, and every doubling the scratch of the grid's side.
    if (side < 2 || (side & (side - 1)) != 0 || pScratch->m_nSize < side)
        return false;
    const int32_t lo = bPositive ? 0 : -nDrawMax;
    const int32_t nMaxAmp = *std::max_element(pAmps, pAmps + nAmps);
    if (nMaxAmp <= 0)
    {
        // No level has a factor 1 / maxAmp to scale by.
        std::memset(g->m_pData, 0, g->m_nDataSize);
        return true;
    }
    int32_t L = 0;
    while ((1 << L) < side)
        ++L;
    RangeDraws draws(pGen, lo);
    alignas(16) int32_t aDraws[nDrawChunk];
    if (g->m_packing == Tamb::Int16)
    {
        auto* c = static_cast<int16_t*>(g->m_pData);
        auto* s = static_cast<int16_t*>(pScratch->m_pData);
        const int32_t t = 32767 / L;
        auto rescale = [&](int32_t a) { return nMaxAmp > t ? int32_t(Tamb::MulDivRound(a, t, nMaxAmp)) : a; };
        int32_t w = 2;
        const int32_t a0 = rescale(pAmps[0]);
        if (a0 > 0)
            for (int k = 0; k < 4; ++k)
                c[k] = int16_t(RoundedDraw(a0, pGen->Range(lo, nDrawMax)));
        for (int32_t j = 1; w < side; ++j)
        {
            const int32_t b = UpsampleRefine(c, s, w);
            UpsampleDual(s, c, b);
            w *= 2;
            const int32_t A = j < nAmps ? rescale(pAmps[j]) : 0;
            if (A > 0)
                for (int64_t i0 = 0, e = int64_t(w) * w; i0 < e; i0 += nDrawChunk)
                {
                    const int64_t m = std::min(nDrawChunk, e - i0);
                    draws.Fill(aDraws, size_t(m));
                    for (int64_t k = 0; k < m; ++k)
                        c[i0 + k] = int16_t(uint16_t(c[i0 + k]) + uint16_t(RoundedDraw(A, aDraws[k])));
                }
        }
        return true;
    }
    auto* c = static_cast<float*>(g->m_pData);
    auto* s = static_cast<float*>(pScratch->m_pData);
    const float tf = 1.0f / float(nMaxAmp), K = 9.313226e-10f;
    int32_t w = 2;
    if (bCentred && side >= 8)
    {
        w = 8;
        const float a1 = nAmps > 1 ? float(pAmps[1]) : 0.0f;
        const float base = (1.0f - a1 * tf) * K;
        for (int32_t r = 0; r < 4; ++r)
            for (int32_t q = 0; q < 4; ++q)
            {
                const int32_t D = (4 - r) * (4 - r) + (4 - q) * (4 - q);
                if (D >= 16)
                    continue;
                const float weight = (1.0f - float(D) * 0.0625f) * base;
                const int32_t idx[4] = {r * 8 + q, r * 8 + 7 - q, (7 - r) * 8 + q, (7 - r) * 8 + 7 - q};
                for (int32_t k : idx)
                    c[k] = float(pGen->Range(lo, nDrawMax)) * weight;
            }
    }
    else
    {
        const float f = tf * K * float(pAmps[0]);
        int32_t d[4];
        for (int32_t& v : d)
            v = pGen->Range(lo, nDrawMax);
        c[0] = float(d[3]) * f;
        c[1] = float(d[2]) * f;
        c[2] = float(d[1]) * f;
        c[3] = float(d[0]) * f;
    }
    for (int32_t j = 1; w < side; ++j)
    {
        const int32_t b = UpsampleRefine(c, s, w);
        UpsampleDual(s, c, b);
        w *= 2;
        if (j >= nAmps || pAmps[j] <= 0)
            continue;
        const float f = tf * K * float(pAmps[j]);
        const __m128 vF = _mm_set1_ps(f), vOne = _mm_set1_ps(1.0f);
        // Cell 4k + m takes draw 4k + 3 - m (w >= 4: whole groups of four).
        for (int64_t i0 = 0, e = int64_t(w) * w; i0 < e; i0 += nDrawChunk)
        {
            const int64_t m = std::min(nDrawChunk, e - i0);
            draws.Fill(aDraws, size_t(m));
            float* out = c + i0;
            for (int64_t k = 0; k < m; k += 4)
            {
                const __m128i d = _mm_shuffle_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(aDraws + k)),
                                                    _MM_SHUFFLE(0, 1, 2, 3));
                const __m128 df = _mm_mul_ps(_mm_cvtepi32_ps(d), vF);
                const __m128 v = _mm_loadu_ps(out + k);
                _mm_storeu_ps(out + k, bAlt ? _mm_mul_ps(v, _mm_add_ps(df, vOne)) : _mm_add_ps(v, df));
            }
        }
    }
    return true;
}

int32_t ExpandPerlinParams(int32_t nOctaves, int32_t nPersistence, int32_t nMainIdx, int32_t nAmp, int32_t* pOut,
                           int32_t& nFirst)
{
    nFirst = 1;
    if (nOctaves == 0)
        return 0;
    // The falling amplitudes until they stop changing (a persistence below 100 always gets there:
    // they never rise), and the first step at which they are 0.
    std::vector<int64_t> c{nAmp};
    for (;;)
    {
        const int64_t p = c.back() * nPersistence;
        const int64_t v = (p < 0 ? p - 50 : p + 50) / 100;
        if (v == c.back())
            break;
        c.push_back(v);
        if (v == 0)
            break;
    }
    const int64_t nZero = c.back() == 0 ? int64_t(c.size()) - 1 : INT64_MAX;
    auto at = [&](int64_t k) { return int32_t(k < int64_t(c.size()) ? c[size_t(k)] : c.back()); };
    int64_t first = 1, last;
    if (nOctaves > 0)
        last = std::min<int64_t>(nOctaves, nMaxPerlinParams);
    else
    {
        first = std::max<int64_t>(1, int64_t(nMainIdx) - nZero + 1);
        last = std::min<int64_t>(nMaxPerlinParams, nZero == INT64_MAX ? INT64_MAX : int64_t(nMainIdx) + nZero - 1);
    }
    if (first > last)
        return 0;
    for (int64_t i = first; i <= last; ++i)
        pOut[i] = at(i > nMainIdx ? i - nMainIdx : nMainIdx - i);
    nFirst = int32_t(first);
    return int32_t(last);
}

// ---- shapes -------------------------------------------------------------------------------------

void GridConeCells(int16_t* pCells, int32_t nSize, int32_t x, int32_t y, bool bScaled)
{
    using u128 = unsigned __int128;
    auto sq = [](int64_t v) { return u128(uint64_t(v < 0 ? -v : v)) * uint64_t(v < 0 ? -v : v); };
    const int64_t fx = std::max<int64_t>(x, int64_t(nSize) - 1 - x), fy = std::max<int64_t>(y, int64_t(nSize) - 1 - y);
    const u128 D = sq(fx) + sq(fy);
    for (int32_t r = 0; r < nSize; ++r)
        for (int32_t c = 0; c < nSize; ++c)
        {
            const u128 d2 = sq(int64_t(c) - x) + sq(int64_t(r) - y);
            uint64_t v;
            if (!bScaled)
            {
                const uint64_t d = uint64_t(d2 >> 64) ? UINT64_MAX : uint64_t(d2);
                v = d >> 32 ? uint64_t(std::sqrt(double(d))) : Tamb::IntSqrt(uint32_t(d));
            }
            else
                v = D == 0 ? 0 : uint64_t((d2 * 8192 / D) * 8192 / D);
            pCells[int64_t(r) * nSize + c] = int16_t(uint16_t(v));
        }
}

void GridDirectionCells(int16_t* pCells, int32_t nSize, int32_t x, int32_t y, int32_t nAngle, int32_t nLow,
                        int32_t nHigh)
{
    const int64_t range = int64_t(nHigh) - nLow;
    for (int32_t r = 0; r < nSize; ++r)
        for (int32_t c = 0; c < nSize; ++c)
        {
            int64_t dy = int64_t(r) - y, dx = int64_t(c) - x;
            // Offsets past 32 bits keep their direction at half the length.
            while (dy > INT32_MAX / 2 || dy < -(INT32_MAX / 2) || dx > INT32_MAX / 2 || dx < -(INT32_MAX / 2))
                dy /= 2, dx /= 2;
            int64_t d = int64_t(Tamb::Atan2(int32_t(dy), int32_t(dx))) - nAngle;
            if (d < -21599 || d > 21599)
                d %= 21600;
            if (d > 10800)
                d -= 21600;
            else if (d <= -10800)
                d += 21600;
            const int64_t v = nLow + range * (d < 0 ? -d : d) / 10800;
            pCells[int64_t(r) * nSize + c] = int16_t(uint16_t(uint64_t(v)));
        }
}

void SmoothCircleCells(float* pCells, int32_t nSize, int32_t nInner, int32_t nOuter, int32_t nValue)
{
    const float ri = float(nInner) * 0.005f * float(nSize), ro = float(nOuter) * 0.005f * float(nSize);
    const float m = ri * ri, o = ro * ro;
    const float t = o == m ? 1.0f : o - m;
    const float ctr = float(nSize) * 0.5f, u = float(nValue) * 0.01f, h = u / 2.0f;
    const double pi = 3.14159265358979323846;
    const float K = float(-pi / double(t)), J = float((double(m) / double(t) + 0.5) * pi);
    // Groups of four consecutive cells in row order (the side is even, so they cover the grid;
    // on sides of 2 mod 4 a group may span two rows).
    const int64_t nCells = int64_t(nSize) * nSize;
    for (int64_t i = 0; i < nCells; i += 4)
    {
        float w[4];
        bool bIn = true, bOut = true;
        for (int k = 0; k < 4; ++k)
        {
            const int64_t j = i + k;
            const float dx = float(int32_t(j % nSize)) - ctr, dy = float(int32_t(j / nSize)) - ctr;
            w[k] = dx * dx + dy * dy;
            bIn = bIn && w[k] <= m;
            bOut = bOut && w[k] >= o;
        }
        if (bOut)
            continue;
        for (int k = 0; k < 4; ++k)
        {
            if (bIn)
            {
                pCells[i + k] = u;
                continue;
            }
            const float x = std::min(std::max(w[k], m), o) * K + J;
            const float x2 = x * x, x3 = x2 * x, x5 = x3 * x2, x7 = x5 * x2;
            const float s = x - 0.16652186f * x3 + 0.008199913f * x5 - 0.00016147594f * x7;
            pCells[i + k] = s * h + h;
        }
    }
}

} // namespace Kesh
