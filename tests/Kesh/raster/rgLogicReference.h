// The reference model of the logic, paint, inverted-product and interpolation passes, shared by
// the tests and fuzz/grid_kernels: written from the rules, cell by cell, on rgReference.h's cell
// readers and stores (integer pairs in 64 bits cut to 32; pairs with a Float32 side in single
// precision, converted as the grids do).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "Kesh/raster/rgLogicOps.h"
#include "rgReference.h"

namespace rgref {

using Kesh::EGridLogicOp;

struct LogicParams
{
    int32_t nK = 0, nMul = 1, nDiv = 1, nPercent = 0, nMinStep = 0, nValue = 0;
    float fK = 0.0f, fRatio = 1.0f, fStep = 0.0f, fFraction = 0.0f, fValue = 0.0f;
};

// The records of the engine's passes for p, their splats in s (16-byte aligned, 4 x 4 floats).
struct LogicRecords
{
    alignas(16) float aSplats[4][4];
    Kesh::GridPaintParams paint;
    Kesh::GridExcludeParams exclude;
    Kesh::GridExcludeScaledParams excludeScaled;
    Kesh::GridInterpolateParams interpolate;
    explicit LogicRecords(const LogicParams& p)
    {
        const float f[4] = {p.fK, p.fRatio, p.fStep, p.fValue};
        for (int k = 0; k < 4; ++k)
            for (int j = 0; j < 4; ++j)
                aSplats[k][j] = f[k];
        paint = {p.nValue, aSplats[3]};
        exclude = {p.nK, aSplats[0]};
        excludeScaled = {p.nK, p.nMul, p.nDiv, aSplats[0], aSplats[1]};
        interpolate = {aSplats[2], p.nPercent, p.nMinStep, p.fFraction};
    }
    const void* For(EGridLogicOp op) const
    {
        switch (op)
        {
        case EGridLogicOp::PaintMasked:
        case EGridLogicOp::Fill: return &paint;
        case EGridLogicOp::InvMul:
        case EGridLogicOp::MulInv: return &exclude;
        case EGridLogicOp::InvMulScaled:
        case EGridLogicOp::MulInvScaled: return &excludeScaled;
        case EGridLogicOp::Interpolate: return &interpolate;
        default: return nullptr;
        }
    }
};

inline bool LogicOneGrid(EGridLogicOp op) { return op == EGridLogicOp::Lnot || op == EGridLogicOp::Fill; }

inline uint32_t FloatBits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
inline float BitsFloat(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

inline int64_t LogicIntRule(EGridLogicOp op, const LogicParams& p, int64_t x, int64_t y)
{
    switch (op)
    {
    case EGridLogicOp::Land: return x != 0 && y != 0;
    case EGridLogicOp::Lor: return x != 0 || y != 0;
    case EGridLogicOp::Lxor: return x ^ y;
    case EGridLogicOp::PaintMasked: return y != 0 ? p.nValue : x;
    case EGridLogicOp::InvMul: return Wrap32(Wrap32(p.nK - x) * y);
    case EGridLogicOp::MulInv: return Wrap32(x * Wrap32(p.nK - y));
    case EGridLogicOp::InvMulScaled: return Div32(Wrap32(int64_t(Wrap32(Wrap32(p.nK - x) * y)) * p.nMul), p.nDiv);
    case EGridLogicOp::MulInvScaled: return Div32(Wrap32(int64_t(Wrap32(Wrap32(p.nK - y) * x)) * p.nMul), p.nDiv);
    case EGridLogicOp::Interpolate:
    {
        if (x == y)
            return y;
        const int64_t d = std::llabs(y - x);
        if (p.nMinStep >= d)
            return y;
        int64_t k = d * p.nPercent / 100;
        if (k < p.nMinStep)
            k = p.nMinStep;
        return y > x ? x + k : x - k;
    }
    default: return 0;
    }
}

inline float LogicFloatRule(EGridLogicOp op, const LogicParams& p, float x, float y)
{
    switch (op)
    {
    case EGridLogicOp::Land: return BitsFloat(FloatBits(x) & FloatBits(y));
    case EGridLogicOp::Lor: return BitsFloat(FloatBits(x) | FloatBits(y));
    case EGridLogicOp::Lxor: return BitsFloat(FloatBits(x) ^ FloatBits(y));
    case EGridLogicOp::PaintMasked: return y != 0.0f ? p.fValue : x;  // NaN paints, -0.0 does not
    case EGridLogicOp::InvMul: return (p.fK - x) * y;
    case EGridLogicOp::MulInv: return (p.fK - y) * x;
    case EGridLogicOp::InvMulScaled: return ((p.fK - x) * y) * p.fRatio;
    case EGridLogicOp::MulInvScaled: return ((p.fK - y) * x) * p.fRatio;
    case EGridLogicOp::Interpolate:
    {
        // The larger and the smaller as the vector steps pick them: the second operand when
        // either is NaN.
        const float d = y - x, a = std::fabs(d), fa = p.fFraction * a;
        const float m = fa > p.fStep ? fa : p.fStep;
        const float step = a < m ? a : m;
        return d > 0.0f ? x + step : x - step;
    }
    default: return 0.0f;
    }
}

// dst from a (of packing d) and b (of packing s), nCount cells; a may be dst.
inline void ModelLogic(EGridLogicOp op, int d, int s, const LogicParams& p, const uint8_t* a, const uint8_t* b,
                       uint8_t* dst, int32_t nCount)
{
    for (int32_t i = 0; i < nCount; ++i)
    {
        if (op == EGridLogicOp::Fill)
        {
            if (d == kFloat32)
                StoreFloat(d, dst, i, p.fValue);
            else
                StoreInt(d, dst, i, p.nValue);
        }
        else if (op == EGridLogicOp::Lnot)
        {
            if (d == kFloat32)
                StoreFloat(d, dst, i, FloatBits(ReadFloat(a, i)) == 0 ? 1.0f : 0.0f);
            else
                StoreInt(d, dst, i, ReadInt(d, a, i) == 0);
        }
        else if (d != kFloat32 && s != kFloat32)
            StoreInt(d, dst, i, LogicIntRule(op, p, ReadInt(d, a, i), ReadInt(s, b, i)));
        else if (op == EGridLogicOp::PaintMasked && d != kFloat32 && !(ReadFloat(b, i) != 0.0f))
            StoreInt(d, dst, i, ReadInt(d, a, i));  // an integer cell the mask leaves keeps its value
        else
            StoreFloat(d, dst, i, LogicFloatRule(op, p, CellAsFloat(d, a, i), CellAsFloat(s, b, i)));
    }
}

} // namespace rgref
