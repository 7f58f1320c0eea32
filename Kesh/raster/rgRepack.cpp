// Repack: a grid's cells converted into another packing, optionally scaled by a fraction. Pairs
// of integer packings run the repack kernels; a pair with a Float32 side runs four cells a step.
#include <immintrin.h>

#include "raster/rgFloat4.h"
#include "raster/rgGridInternal.h"
#include "raster/rgKernelLoops.h"

namespace Kesh {

namespace {

using RepackFn = void (*)(const GridOpParams*, void*, const void*, int32_t);

// Cells from which a conversion into Int16 streams its stores past the caches.
constexpr int32_t kStreamingCells = 1 << 20;

// Float32 into Int16 with eight lanes where the processor has them: the same clamp, the same
// rounding (the processor's, to nearest with ties to even) and the same NaN rule as the four-lane
// steps, so the same cells. Groups g0 .. up to the last whole pair of 8-cell steps; returns the
// next group.
__attribute__((target("avx2"))) int64_t ToInt16Avx2(const float* pSrc, int16_t* pDst, int64_t nGroups, bool bScaled,
                                                    float fScale, bool bStream)
{
    const __m256 vLo = _mm256_set1_ps(-32767.0f), vHi = _mm256_set1_ps(32767.0f), vScale = _mm256_set1_ps(fScale);
    int64_t g = 0;
    for (; g + 4 <= nGroups; g += 4)
    {
        __m256 a = _mm256_loadu_ps(pSrc + 4 * g), b = _mm256_loadu_ps(pSrc + 4 * g + 8);
        if (bScaled)
            a = _mm256_mul_ps(a, vScale), b = _mm256_mul_ps(b, vScale);
        const __m256i na = _mm256_cvtps_epi32(_mm256_min_ps(_mm256_max_ps(a, vLo), vHi));
        const __m256i nb = _mm256_cvtps_epi32(_mm256_min_ps(_mm256_max_ps(b, vLo), vHi));
        // The pack works within 128-bit halves: put the four quarters back in order.
        const __m256i v = _mm256_permute4x64_epi64(_mm256_packs_epi32(na, nb), 0xD8);
        auto* p = reinterpret_cast<__m128i*>(pDst + 4 * g);
        if (bStream)
        {
            _mm_stream_si128(p, _mm256_castsi256_si128(v));
            _mm_stream_si128(p + 1, _mm256_extracti128_si256(v, 1));
        }
        else
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    }
    if (bStream)
        _mm_sfence();
    return g;
}

template <int D, int S, bool bScaled>
void RepackFloat4(const GridOpParams* pRecord, void* pDst, const void* pSrc, int32_t nCount)
{
    const __m128 vScale = _mm_load_ps(pRecord->m_vSplat);
    const int64_t nGroups = (int64_t(nCount) + 3) / 4;
    auto load = [&](int64_t g) {
        const __m128 v = Float4::Load<S>(pSrc, g);
        return bScaled ? _mm_mul_ps(v, vScale) : v;
    };
    int64_t g = 0;
    // Into the integer packings several groups make one store.
    if constexpr (D == Tamb::Int16)
    {
        // A grid much larger than the caches goes to memory without being read into them first.
        const bool bStream = nCount >= kStreamingCells && (reinterpret_cast<uintptr_t>(pDst) & 15) == 0;
        if constexpr (S == Tamb::Float32)
        {
            if (GridLoops::GridWideSteps())
                g = ToInt16Avx2(static_cast<const float*>(pSrc), static_cast<int16_t*>(pDst), nGroups, bScaled,
                                pRecord->m_vSplat[0], bStream);
        }
        if (bStream)
        {
            auto* p = static_cast<__m128i*>(pDst);
            for (; g + 2 <= nGroups; g += 2)
                _mm_stream_si128(p + g / 2, Float4::ToInt16x8(load(g), load(g + 1)));
            _mm_sfence();
        }
        for (; g + 2 <= nGroups; g += 2)
            Float4::StoreInt16x2(pDst, g, load(g), load(g + 1));
    }
    else if constexpr (D == Tamb::Int8)
    {
        for (; g + 4 <= nGroups; g += 4)
            Float4::StoreInt8x4(pDst, g, load(g), load(g + 1), load(g + 2), load(g + 3));
    }
    for (; g < nGroups; ++g)
    {
        Float4::Store<D>(pDst, g, load(g), D == Tamb::UInt1 ? Float4::LanesOfGroup(g, nCount) : 15u);
    }
}

template <int D, int S, bool bScaled>
constexpr RepackFn RepackFunction()
{
    if constexpr (D == Tamb::Float32 && S == Tamb::Float32 && !bScaled)
        return &GridRepack<D, S>;
    else if constexpr (D == Tamb::Float32 || S == Tamb::Float32)
        return &RepackFloat4<D, S, bScaled>;
    else if constexpr (bScaled)
        return &GridRepackScaled<D, S>;
    else
        return &GridRepack<D, S>;
}

template <bool bScaled, int D>
constexpr void FillRow(RepackFn (&row)[4])
{
    row[0] = RepackFunction<D, Tamb::UInt1, bScaled>();
    row[1] = RepackFunction<D, Tamb::Int8, bScaled>();
    row[2] = RepackFunction<D, Tamb::Int16, bScaled>();
    row[3] = RepackFunction<D, Tamb::Float32, bScaled>();
}

// [destination][source]
struct RepackTable
{
    RepackFn m_aFns[4][4] = {};
    template <bool bScaled>
    static constexpr RepackTable Make()
    {
        RepackTable t;
        FillRow<bScaled, Tamb::UInt1>(t.m_aFns[0]);
        FillRow<bScaled, Tamb::Int8>(t.m_aFns[1]);
        FillRow<bScaled, Tamb::Int16>(t.m_aFns[2]);
        FillRow<bScaled, Tamb::Float32>(t.m_aFns[3]);
        return t;
    }
};

constexpr RepackTable s_Plain = RepackTable::Make<false>();
constexpr RepackTable s_Scaled = RepackTable::Make<true>();

bool IsPacking(int32_t p) { return p >= Tamb::UInt1 && p <= Tamb::Float32; }

} // namespace

void RepackBuffers(int32_t nDstPacking, void* pDst, int32_t nSrcPacking, const void* pSrc, int32_t nCount,
                   int32_t nNum, int32_t nDen)
{
    if (!IsPacking(nDstPacking) || !IsPacking(nSrcPacking))
        return;
    GridOpParams rec;
    const float f = nDen ? float(nNum) / float(nDen) : 0.0f;
    for (float& v : rec.m_vSplat)
        v = f;
    rec.m_nValue = nNum;
    rec.m_nDivisor = nDen;
    const RepackTable& t = nNum == nDen ? s_Plain : s_Scaled;
    t.m_aFns[nDstPacking][nSrcPacking](&rec, pDst, pSrc, nCount);
}

void RepackCells(BaseGrid* pDst, const BaseGrid* pSrc, int32_t nNum, int32_t nDen)
{
    if (pDst->m_nSize == pSrc->m_nSize)
        RepackBuffers(pDst->m_packing, pDst->m_pData, pSrc->m_packing, pSrc->m_pData, int32_t(pSrc->GetCount()), nNum,
                      nDen);
}

template void GridMulAdd<Tamb::UInt1>(const GridMulAddParams*, void*, int32_t);
template void GridMulAdd<Tamb::Int8>(const GridMulAddParams*, void*, int32_t);
template void GridMulAdd<Tamb::Int16>(const GridMulAddParams*, void*, int32_t);
template void GridMulAddDiv<Tamb::UInt1>(const GridMulAddParams*, void*, int32_t);
template void GridMulAddDiv<Tamb::Int8>(const GridMulAddParams*, void*, int32_t);
template void GridMulAddDiv<Tamb::Int16>(const GridMulAddParams*, void*, int32_t);

} // namespace Kesh
