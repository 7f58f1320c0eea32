// Inside the raster folder: the 4-wide single-precision steps of the passes in which a Float32
// grid takes part. Group g is cells 4g .. 4g + 3; grid buffers hold whole groups (rgGrid.h's
// capacities) and Float32 cells are 16-byte aligned.
//
// Loading converts exactly: Int8 and Int16 as their signed values, a UInt1 cell as 1.0 or 0.0.
// Storing converts as every such pass does:
// - Int16: clamped to [-32767, 32767], rounded to nearest with ties to even;
// - Int8: clamped to [-127, 127], truncated toward zero;
//   (a NaN reaching either clamp comes out as its lower bound)
// - UInt1: set where the value is greater than 0 (a NaN clears), the other half of the byte
//   kept; only the cells of uLanes (bit k for cell 4g + k) are written, so that a pass writes
//   no bit past its last cell.
// The cells of a group past the last cell of an Int8, Int16 or Float32 grid lie in its spare
// room and may be written.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "raster/rgGrid.h"

namespace Kesh::Float4 {

inline __m128 LoadUInt1(const void* pBits, int64_t g)
{
    const uint32_t uNibble = uint32_t(static_cast<const uint8_t*>(pBits)[g >> 1] >> ((g & 1) * 4)) & 15u;
    const __m128i vBits = _mm_set_epi32(8, 4, 2, 1);
    const __m128i vSet = _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(int32_t(uNibble)), vBits), vBits);
    return _mm_and_ps(_mm_castsi128_ps(vSet), _mm_set1_ps(1.0f));
}

inline __m128 LoadInt8(const void* pCells, int64_t g)
{
    int32_t n;
    std::memcpy(&n, static_cast<const int8_t*>(pCells) + 4 * g, 4);
    __m128i v = _mm_cvtsi32_si128(n);
    v = _mm_unpacklo_epi8(v, v);
    v = _mm_unpacklo_epi16(v, v);
    return _mm_cvtepi32_ps(_mm_srai_epi32(v, 24));
}

inline __m128 LoadInt16(const void* pCells, int64_t g)
{
    __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(static_cast<const int16_t*>(pCells) + 4 * g));
    v = _mm_unpacklo_epi16(v, v);
    return _mm_cvtepi32_ps(_mm_srai_epi32(v, 16));
}

inline __m128 LoadFloat32(const void* pCells, int64_t g)
{
    return _mm_load_ps(static_cast<const float*>(pCells) + 4 * g);
}

template <int P>
inline __m128 Load(const void* pCells, int64_t g)
{
    if constexpr (P == Tamb::UInt1)
        return LoadUInt1(pCells, g);
    else if constexpr (P == Tamb::Int8)
        return LoadInt8(pCells, g);
    else if constexpr (P == Tamb::Int16)
        return LoadInt16(pCells, g);
    else
        return LoadFloat32(pCells, g);
}

// max(v, lo) answers lo for a NaN, min(., hi) then bounds above.
inline __m128 Clamp(__m128 v, float fBound)
{
    return _mm_min_ps(_mm_max_ps(v, _mm_set1_ps(-fBound)), _mm_set1_ps(fBound));
}

inline void StoreUInt1(void* pBits, int64_t g, __m128 v, uint32_t uLanes = 15u)
{
    const uint32_t uSet = uint32_t(_mm_movemask_ps(_mm_cmpgt_ps(v, _mm_setzero_ps()))) & uLanes;
    const uint32_t uShift = uint32_t(g & 1) * 4;
    uint8_t& b = static_cast<uint8_t*>(pBits)[g >> 1];
    b = uint8_t((b & ~(uLanes << uShift)) | (uSet << uShift));
}

inline void StoreInt8(void* pCells, int64_t g, __m128 v)
{
    const __m128i n = _mm_cvttps_epi32(Clamp(v, 127.0f));
    const __m128i b = _mm_packs_epi16(_mm_packs_epi32(n, n), _mm_setzero_si128());
    const int32_t nBytes = _mm_cvtsi128_si32(b);
    std::memcpy(static_cast<int8_t*>(pCells) + 4 * g, &nBytes, 4);
}

// The rounding mode is the processor's default, to nearest with ties to even.
inline void StoreInt16(void* pCells, int64_t g, __m128 v)
{
    const __m128i n = _mm_cvtps_epi32(Clamp(v, 32767.0f));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(static_cast<int16_t*>(pCells) + 4 * g), _mm_packs_epi32(n, n));
}

inline void StoreFloat32(void* pCells, int64_t g, __m128 v)
{
    _mm_store_ps(static_cast<float*>(pCells) + 4 * g, v);
}

// Two and four groups at once, the same cells as group by group: 8 Int16 or 16 Int8 cells from
// group g on.
inline __m128i ToInt16x8(__m128 a, __m128 b)
{
    return _mm_packs_epi32(_mm_cvtps_epi32(Clamp(a, 32767.0f)), _mm_cvtps_epi32(Clamp(b, 32767.0f)));
}

inline void StoreInt16x2(void* pCells, int64_t g, __m128 a, __m128 b)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(static_cast<int16_t*>(pCells) + 4 * g), ToInt16x8(a, b));
}

inline void StoreInt8x4(void* pCells, int64_t g, __m128 a, __m128 b, __m128 c, __m128 d)
{
    const __m128i ab = _mm_packs_epi32(_mm_cvttps_epi32(Clamp(a, 127.0f)), _mm_cvttps_epi32(Clamp(b, 127.0f)));
    const __m128i cd = _mm_packs_epi32(_mm_cvttps_epi32(Clamp(c, 127.0f)), _mm_cvttps_epi32(Clamp(d, 127.0f)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(static_cast<int8_t*>(pCells) + 4 * g), _mm_packs_epi16(ab, cd));
}

template <int P>
inline void Store(void* pCells, int64_t g, __m128 v, uint32_t uLanes = 15u)
{
    if constexpr (P == Tamb::UInt1)
        StoreUInt1(pCells, g, v, uLanes);
    else if constexpr (P == Tamb::Int8)
        StoreInt8(pCells, g, v);
    else if constexpr (P == Tamb::Int16)
        StoreInt16(pCells, g, v);
    else
        StoreFloat32(pCells, g, v);
}

// The lanes of group g that hold cells of a grid of nCells cells.
inline uint32_t LanesOfGroup(int64_t g, int64_t nCells)
{
    const int64_t nLeft = nCells - 4 * g;
    return nLeft >= 4 ? 15u : (1u << nLeft) - 1u;
}

} // namespace Kesh::Float4
