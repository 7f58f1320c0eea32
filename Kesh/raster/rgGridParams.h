// The parameter records of the element-wise grid operations. The caller fills a record for one
// call and owns it; operations and kernels only read it. Each record carries the script's
// integers as given (never divided by a scale) for the integer packings, and the float operands
// for the Float32 paths as splats of four equal lanes, 16-byte aligned, in the record or behind a
// pointer (the script functions use the slots of Kesh::g_GridOpSplats).
#pragma once

#include <cstdint>

namespace Kesh {

// Add, sub, mul, div, min, max and addneg: a number (m_nValue, and m_vSplat = number / scale),
// or the scaled two-grid forms (m_nValue = mul, m_nDivisor = div, m_vSplat = mul / div).
struct alignas(16) GridOpParams
{
    float m_vSplat[4] = {0, 0, 0, 0};
    int32_t m_nValue = 0;
    int32_t m_nDivisor = 0;
};

// Clamp, replace and band with the numbers P (first) and Q (second).
struct GridTwoParams
{
    const float* m_pFirst4 = nullptr;
    const float* m_pSecond4 = nullptr;
    int32_t m_nFirst = 0;
    int32_t m_nSecond = 0;
};

// Mask: 1 where P < x <= Q.
struct GridMaskParams
{
    const float* m_pFirst4 = nullptr;
    const float* m_pSecond4 = nullptr;
    const float* m_pOne4 = nullptr;
    int32_t m_nFirst = 0;
    int32_t m_nSecond = 0;
};

// Multiply-divide: x * P / Q, the Float32 paths multiplying by the ratio.
struct GridMulDivParams
{
    const float* m_pRatio4 = nullptr;
    int32_t m_nMul = 0;
    int32_t m_nDiv = 0;
};

// Mask value: 1 where x equals the value.
struct GridMaskValueParams
{
    const float* m_pValue4 = nullptr;
    const float* m_pOne4 = nullptr;
    int32_t m_nValue = 0;
};

// Scaled accumulation a + b * factor: the integer factor for pairs of integer packings, the float
// factor where a Float32 grid takes part.
struct GridAddMulParams
{
    int32_t m_nFactor = 0;
    float m_fFactor = 0.0f;
};

// Paint: the value where the mask is set.
struct GridPaintParams
{
    int32_t m_nValue = 0;
    const float* m_pValue4 = nullptr;
};

// Value minus cell (invert, one-minus): the value for the integer packings, its splat for Float32.
struct GridUnaryParams
{
    int32_t m_nValue = 0;
    const float* m_pValue4 = nullptr;
};

} // namespace Kesh
