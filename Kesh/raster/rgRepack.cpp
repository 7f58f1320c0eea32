// Repack: a grid's cells converted into another packing, optionally scaled by a fraction. Pairs
// of integer packings run the repack kernels; a pair with a Float32 side runs four cells a step.
#include <emmintrin.h>

#include "raster/rgFloat4.h"
#include "raster/rgGridInternal.h"
#include "raster/rgKernels.h"

namespace Kesh {

namespace {

using RepackFn = void (*)(const GridOpParams*, void*, const void*, int32_t);

template <int D, int S, bool bScaled>
void RepackFloat4(const GridOpParams* pRecord, void* pDst, const void* pSrc, int32_t nCount)
{
    const __m128 vScale = _mm_load_ps(pRecord->m_vSplat);
    const int64_t nGroups = (int64_t(nCount) + 3) / 4;
    for (int64_t g = 0; g < nGroups; ++g)
    {
        __m128 v = Float4::Load<S>(pSrc, g);
        if constexpr (bScaled)
            v = _mm_mul_ps(v, vScale);
        Float4::Store<D>(pDst, g, v, D == Tamb::UInt1 ? Float4::LanesOfGroup(g, nCount) : 15u);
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
