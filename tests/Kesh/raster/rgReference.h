// The reference model of the element-wise grid passes, shared by the tests and fuzz/grid_kernels:
// written from the rules, not from the engine's loops. Integer pairs compute in 64 bits and cut
// to 32 (a zero denominator gives 0, INT_MIN / -1 cuts back to INT_MIN); pairs with a Float32
// side compute in single precision in the order the rules give and convert as the grids do
// (Float32 as is; Int16 clamped to +-32767 and rounded to even; Int8 clamped to +-127 and
// truncated; a NaN gives the lower bound; UInt1 set for a result above 0). The model walks the
// cells one by one, reading each operand just before it writes the cell, so it also defines what
// a kernel gives for buffers that overlap. The files that include it build without contraction
// of float expressions.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Kesh/raster/rgGridParams.h"
#include "Kesh/raster/rgKernels.h"
#include "Kesh/raster/rgPasses.h"

namespace rgref {

using Kesh::EGridForm;
using Kesh::EGridOp;

constexpr int kUInt1 = 0, kInt8 = 1, kInt16 = 2, kFloat32 = 3;

inline const char* OpName(EGridOp op)
{
    static const char* const a[] = {"Add",   "Sub",    "Mul",     "Div",  "Min",  "Max",      "AddNeg",
                                    "AddMul", "Clamp", "MulDiv", "Replace", "Band", "Mask", "MaskValue",
                                    "Negate", "Abs", "PowZero", "Square", "PowInt", "PowFloat", "MulAdd",
                                    "MulAddDiv", "MulAddMasked", "MulAddDivMasked"};
    return int(op) >= 0 && int(op) < int(EGridOp::Count) ? a[int(op)] : "?";
}
inline const char* FormName(EGridForm f)
{
    static const char* const a[] = {"ScalarToNew", "ScalarInPlace", "BinaryToNew",
                                    "BinaryInPlace", "ScaledToNew",  "ScaledInPlace"};
    return int(f) >= 0 && int(f) < int(EGridForm::Count) ? a[int(f)] : "?";
}

inline bool IsNumberForm(EGridForm f) { return f == EGridForm::ScalarToNew || f == EGridForm::ScalarInPlace; }
inline bool IsInPlace(EGridForm f)
{
    return f == EGridForm::ScalarInPlace || f == EGridForm::BinaryInPlace || f == EGridForm::ScaledInPlace;
}
inline bool IsScaled(EGridForm f) { return f == EGridForm::ScaledToNew || f == EGridForm::ScaledInPlace; }
// The operations of one grid (Negate on); the masked maps take the mask as the second grid.
inline bool IsOneGrid(EGridOp op) { return op >= EGridOp::Negate; }
inline bool IsMaskedMap(EGridOp op) { return op == EGridOp::MulAddMasked || op == EGridOp::MulAddDivMasked; }

// The forms each operation has.
inline bool HasForm(EGridOp op, EGridForm f)
{
    switch (op)
    {
    case EGridOp::Add:
    case EGridOp::Sub:
    case EGridOp::Mul:
    case EGridOp::Div: return true;
    case EGridOp::Min:
    case EGridOp::Max: return !IsScaled(f);
    case EGridOp::AddMul: return f == EGridForm::BinaryInPlace;
    case EGridOp::MulAddMasked:
    case EGridOp::MulAddDivMasked: return f == EGridForm::BinaryToNew || f == EGridForm::BinaryInPlace;
    default: return IsNumberForm(f);
    }
}

// ---- cells ---------------------------------------------------------------------------------------

inline int64_t ReadInt(int p, const uint8_t* b, int64_t i)
{
    switch (p)
    {
    case kUInt1: return (b[i >> 3] >> (i & 7)) & 1;
    case kInt8: return int8_t(b[i]);
    case kInt16:
    {
        int16_t v;
        std::memcpy(&v, b + 2 * i, 2);
        return v;
    }
    default: return 0;
    }
}

inline float ReadFloat(const uint8_t* b, int64_t i)
{
    float f;
    std::memcpy(&f, b + 4 * i, 4);
    return f;
}

inline int32_t Wrap32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }
inline int32_t Div32(int64_t a, int64_t b) { return b == 0 ? 0 : Wrap32(a / b); }

inline void StoreInt(int p, uint8_t* b, int64_t i, int64_t v)
{
    const int32_t r = Wrap32(v);
    switch (p)
    {
    case kUInt1:
        if (r != 0)
            b[i >> 3] = uint8_t(b[i >> 3] | (1u << (i & 7)));
        else
            b[i >> 3] = uint8_t(b[i >> 3] & ~(1u << (i & 7)));
        break;
    case kInt8: b[i] = uint8_t(r); break;
    case kInt16:
    {
        const int16_t v16 = int16_t(uint16_t(uint32_t(r)));
        std::memcpy(b + 2 * i, &v16, 2);
        break;
    }
    default: break;
    }
}

// A float result into any packing.
inline void StoreFloat(int p, uint8_t* b, int64_t i, float x)
{
    switch (p)
    {
    case kFloat32: std::memcpy(b + 4 * i, &x, 4); break;
    case kUInt1: StoreInt(p, b, i, x > 0.0f ? 1 : 0); break;
    case kInt8: StoreInt(p, b, i, std::isnan(x) ? -127 : int64_t(std::trunc(std::fmin(std::fmax(x, -127.0f), 127.0f)))); break;
    default:
        StoreInt(p, b, i, std::isnan(x) ? -32767 : int64_t(std::nearbyint(std::fmin(std::fmax(x, -32767.0f), 32767.0f))));
        break;
    }
}

inline float CellAsFloat(int p, const uint8_t* b, int64_t i) { return p == kFloat32 ? ReadFloat(b, i) : float(ReadInt(p, b, i)); }

// ---- parameters ------------------------------------------------------------------------------------

// What one call passes, in the script's terms; Records() makes the engine's records of it.
struct Params
{
    int32_t nValue = 0;   // the number, or the multiplier of a scaled form, or P
    int32_t nSecond = 0;  // the divisor of a scaled form, or Q
    float fFirst = 0;     // the number / scale, mul / div, or P's float
    float fSecond = 0;    // Q's float
    float fRatio = 0;     // muldiv's float factor
    int32_t nFactor = 0;  // scaled accumulation
    float fFactor = 0;
    // The one-grid operations: the integer exponent is nValue, the real one fFirst; the linear
    // maps take mul nValue, add nSecond, div nFactor and the floats fFirst, fSecond.
};

struct alignas(16) Splats
{
    float a[4][4];
};

struct Records
{
    Splats s;
    Kesh::GridOpParams op;
    Kesh::GridTwoParams two;
    Kesh::GridMaskParams mask;
    Kesh::GridMulDivParams mulDiv;
    Kesh::GridMaskValueParams maskValue;
    Kesh::GridAddMulParams addMul;
    Kesh::GridMulAddParams mulAdd;
    int32_t nExponent = 0;

    explicit Records(const Params& p)
    {
        const float f[4] = {p.fFirst, p.fSecond, 1.0f, p.fRatio};
        for (int k = 0; k < 4; ++k)
            for (float& x : s.a[k])
                x = f[k];
        for (float& x : op.m_vSplat)
            x = p.fFirst;
        op.m_nValue = p.nValue;
        op.m_nDivisor = p.nSecond;
        two = {s.a[0], s.a[1], p.nValue, p.nSecond};
        mask = {s.a[0], s.a[1], s.a[2], p.nValue, p.nSecond};
        mulDiv = {s.a[3], p.nValue, p.nSecond};
        maskValue = {s.a[0], s.a[2], p.nValue};
        addMul = {p.nFactor, p.fFactor};
        mulAdd = {s.a[0], s.a[1], p.nValue, p.nSecond, p.nFactor};
        nExponent = p.nValue;
    }
    Records(const Records&) = delete;
    Records& operator=(const Records&) = delete;

    const void* For(EGridOp op_) const
    {
        switch (op_)
        {
        case EGridOp::AddMul: return &addMul;
        case EGridOp::Clamp:
        case EGridOp::Replace:
        case EGridOp::Band: return &two;
        case EGridOp::Mask: return &mask;
        case EGridOp::MulDiv: return &mulDiv;
        case EGridOp::MaskValue: return &maskValue;
        case EGridOp::Negate:
        case EGridOp::Abs:
        case EGridOp::PowZero:
        case EGridOp::Square: return nullptr;
        case EGridOp::PowInt: return &nExponent;
        case EGridOp::PowFloat: return s.a[0];
        case EGridOp::MulAdd:
        case EGridOp::MulAddDiv:
        case EGridOp::MulAddMasked:
        case EGridOp::MulAddDivMasked: return &mulAdd;
        default: return &op;
        }
    }
};

// ---- the rules -----------------------------------------------------------------------------------

inline int64_t IntRule(EGridOp op, int64_t a, int64_t b)
{
    switch (op)
    {
    case EGridOp::Add: return a + b;
    case EGridOp::Sub: return a - b;
    case EGridOp::Mul: return a * b;
    case EGridOp::Div: return Div32(a, b);
    case EGridOp::Min: return a < b ? a : b;
    case EGridOp::Max: return a > b ? a : b;
    case EGridOp::AddNeg: return b - a;
    default: return 0;
    }
}

inline float FloatRule(EGridOp op, float x, float y)
{
    switch (op)
    {
    case EGridOp::Add: return x + y;
    case EGridOp::Sub: return x - y;
    case EGridOp::Mul: return x * y;
    case EGridOp::Div: return x * (1.0f / y);
    case EGridOp::Min: return x < y ? x : y;  // y where either is NaN
    case EGridOp::Max: return x > y ? x : y;
    case EGridOp::AddNeg: return y - x;
    default: return 0;
    }
}

// The one-grid operations with numbers, integer and float.
inline int64_t NumberIntRule(EGridOp op, int64_t x, const Params& p)
{
    const int64_t P = p.nValue, Q = p.nSecond;
    switch (op)
    {
    case EGridOp::Clamp: return x < P ? P : x > Q ? Q : x;
    case EGridOp::MulDiv: return Div32(Wrap32(x * P), Q);
    case EGridOp::Replace: return x == P ? Q : x;
    case EGridOp::Band: return P < x && x <= Q ? x : 0;
    case EGridOp::Mask: return P < x && x <= Q ? 1 : 0;
    case EGridOp::MaskValue: return x == P ? 1 : 0;
    default: return IntRule(op, x, P);
    }
}

inline float NumberFloatRule(EGridOp op, float x, const Params& p)
{
    const float a = p.fFirst, b = p.fSecond;
    switch (op)
    {
    case EGridOp::Clamp:
    {
        const float t = a > x ? a : x;  // x where either is NaN
        return t < b ? t : b;
    }
    case EGridOp::MulDiv: return x * p.fRatio;
    case EGridOp::Replace: return x == a ? b : x;
    case EGridOp::Band: return a < x && x <= b ? x : 0.0f;
    case EGridOp::Mask: return a < x && x <= b ? 1.0f : 0.0f;
    case EGridOp::MaskValue: return x == a ? 1.0f : 0.0f;
    default: return FloatRule(op, x, a);
    }
}

// The one-grid rules on an integer cell of packing d (UInt1 bits keep their value under the
// sign and power rules) and on a float.
inline int64_t OneGridIntRule(EGridOp op, int d, int64_t x, const Params& p)
{
    const bool bBit = d == kUInt1;
    switch (op)
    {
    case EGridOp::Negate: return bBit ? x : -x;
    case EGridOp::Abs: return bBit || x >= 0 ? x : -x;
    case EGridOp::PowZero: return 1;
    case EGridOp::Square: return bBit ? x : x * x;
    case EGridOp::PowInt:
    {
        if (bBit || p.nValue < 2)
            return x;
        // The low 32 bits of x^n: one product at a time for short runs, by the exponent's bits
        // for long ones.
        uint32_t r = uint32_t(x);
        if (p.nValue <= 4096)
        {
            for (int32_t k = 1; k < p.nValue; ++k)
                r *= uint32_t(x);
            return int32_t(r);
        }
        uint32_t b = uint32_t(x);
        r = 1;
        for (uint32_t e = uint32_t(p.nValue); e; e >>= 1, b *= b)
            if (e & 1)
                r *= b;
        return int32_t(r);
    }
    case EGridOp::PowFloat: return x;
    case EGridOp::MulAdd: return Wrap32(x * p.nValue) + int64_t(p.nSecond);
    case EGridOp::MulAddDiv: return Div32(Wrap32(Wrap32(x * p.nValue) + int64_t(p.nSecond)), p.nFactor);
    default: return 0;
    }
}

inline float OneGridFloatRule(EGridOp op, float x, const Params& p)
{
    switch (op)
    {
    case EGridOp::Negate: return 0.0f - x;
    case EGridOp::Abs:
    {
        const float t = 0.0f - x;
        return t > x ? t : x;
    }
    case EGridOp::PowZero: return 1.0f;
    case EGridOp::Square: return x * x;
    case EGridOp::PowInt:
    {
        float r = x;
        for (int32_t k = 1; k < p.nValue; ++k)
            r = r * x;
        return r;
    }
    // The half power is the correctly rounded root, with powf's +0 for -0 and +inf for -inf.
    case EGridOp::PowFloat:
        if (p.fFirst == 0.5f)
            return x == 0.0f ? 0.0f : x == -INFINITY ? INFINITY : std::sqrt(x);
        return powf(x, p.fFirst);
    default:
    {
        const float t = x * p.fFirst;
        return t + p.fSecond;
    }
    }
}

// The one-grid operations over nCount cells: a (packing d; dst in place), the mask b (packing s)
// for the masked maps. Integer pairs map where the mask is above 0 by the integer rules; a
// Float32 side maps in single precision where the mask is above 2^-23; other cells keep their
// value exactly.
inline void ModelOneGrid(EGridOp op, EGridForm form, int d, int s, const Params& p, const uint8_t* a, const uint8_t* b,
                         uint8_t* dst, int32_t nCount)
{
    if (IsInPlace(form))
        a = dst;
    const EGridOp eMap = op == EGridOp::MulAddMasked ? EGridOp::MulAdd : EGridOp::MulAddDiv;
    for (int32_t i = 0; i < nCount; ++i)
    {
        if (IsMaskedMap(op) && d != kFloat32 && s != kFloat32)
        {
            const int64_t x = ReadInt(d, a, i);
            StoreInt(d, dst, i, ReadInt(s, b, i) > 0 ? OneGridIntRule(eMap, d, x, p) : x);
        }
        else if (IsMaskedMap(op))
        {
            if (CellAsFloat(s, b, i) > 1.1920929e-7f)
                StoreFloat(d, dst, i, OneGridFloatRule(eMap, CellAsFloat(d, a, i), p));
            else if (d == kFloat32)
                std::memcpy(dst + 4 * i, a + 4 * i, 4);
            else
                StoreInt(d, dst, i, ReadInt(d, a, i));
        }
        else if (d == kFloat32)
        {
            const float r = OneGridFloatRule(op, ReadFloat(a, i), p);
            std::memcpy(dst + 4 * i, &r, 4);
        }
        else
            StoreInt(d, dst, i, OneGridIntRule(op, d, ReadInt(d, a, i), p));
    }
}

// ---- one pass ------------------------------------------------------------------------------------

// Runs the model of (op, form) over nCount cells: a (packing d), b (packing s), dst (packing d).
// In-place forms read a from dst; number forms have no b.
inline void ModelPass(EGridOp op, EGridForm form, int d, int s, const Params& p, const uint8_t* a, const uint8_t* b,
                      uint8_t* dst, int32_t nCount)
{
    if (IsOneGrid(op))
        return ModelOneGrid(op, form, d, s, p, a, b, dst, nCount);
    if (IsInPlace(form))
        a = dst;
    const bool bNumber = IsNumberForm(form);
    const bool bFloat = d == kFloat32 || (!bNumber && s == kFloat32);
    for (int32_t i = 0; i < nCount; ++i)
    {
        if (!bFloat)
        {
            const int64_t x = ReadInt(d, a, i);
            int64_t r;
            if (bNumber)
                r = NumberIntRule(op, x, p);
            else
            {
                const int64_t y = ReadInt(s, b, i);
                if (op == EGridOp::AddMul)
                    r = x + Wrap32(y * p.nFactor);
                else if (!IsScaled(form))
                    r = IntRule(op, x, y);
                else if (op == EGridOp::Div)
                    r = Div32(Wrap32(x * p.nValue), Wrap32(y * p.nSecond));
                else
                    r = Div32(Wrap32(int64_t(Wrap32(IntRule(op, x, y))) * p.nValue), p.nSecond);
            }
            StoreInt(d, dst, i, r);
            continue;
        }
        const float x = CellAsFloat(d, a, i);
        float r;
        if (bNumber)
            r = NumberFloatRule(op, x, p);
        else
        {
            const float y = CellAsFloat(s, b, i);
            if (op == EGridOp::AddMul)
            {
                const float t = y * p.fFactor;
                r = t + x;
            }
            else
            {
                r = FloatRule(op, x, y);
                if (IsScaled(form))
                    r = r * p.fFirst;
            }
        }
        StoreFloat(d, dst, i, r);
    }
}

// The repack of nCount cells of src (packing s) into dst (packing d), scaled by nNum / nDen when
// the two differ: integer pairs by the integer rule, a Float32 side in single precision times
// float(nNum) / float(nDen); Float32 into Float32 unscaled copies the bits.
inline void ModelRepack(int d, int s, int32_t nNum, int32_t nDen, const uint8_t* src, uint8_t* dst, int32_t nCount)
{
    const bool bScaled = nNum != nDen;
    for (int32_t i = 0; i < nCount; ++i)
    {
        if (d != kFloat32 && s != kFloat32)
        {
            const int64_t v = ReadInt(s, src, i);
            StoreInt(d, dst, i, bScaled ? Div32(Wrap32(v * nNum), nDen) : v);
        }
        else if (d == kFloat32 && s == kFloat32 && !bScaled)
            std::memcpy(dst + 4 * i, src + 4 * i, 4);
        else
        {
            float x = CellAsFloat(s, src, i);
            if (bScaled)
                x = x * (float(nNum) / float(nDen));
            StoreFloat(d, dst, i, x);
        }
    }
}

// ---- buffers -------------------------------------------------------------------------------------

inline size_t CellBytes(int p) { return p == kInt8 ? 1 : p == kInt16 ? 2 : 4; }
// The bytes nCount cells use (UInt1: the bytes holding them).
inline size_t UsedBytes(int p, int64_t nCount) { return p == kUInt1 ? size_t(nCount + 7) / 8 : size_t(nCount) * CellBytes(p); }
// The bytes of nCount cells rounded up to whole groups of four.
inline size_t GroupBytes(int p, int64_t nCount) { return p == kUInt1 ? size_t((nCount + 3) / 4 + 1) / 2 : size_t((nCount + 3) / 4 * 4) * CellBytes(p); }

// 64-byte aligned, with room behind the cells.
struct Buffer
{
    std::unique_ptr<uint8_t, void (*)(void*)> p{nullptr, &std::free};
    size_t n = 0;
    explicit Buffer(size_t nBytes) : p(static_cast<uint8_t*>(std::aligned_alloc(64, (nBytes + 63) / 64 * 64)), &std::free), n(nBytes)
    {
        std::memset(p.get(), 0, (nBytes + 63) / 64 * 64);
    }
    uint8_t* get() const { return p.get(); }
};

// Where the engine's destination dst differs from the model's expected, as text ("" when they
// agree): cells below the count exactly (float bits, or both NaN); past them nothing may change
// but the cells of the last group of an Int8, Int16 or Float32 destination of a pass with a
// Float32 side.
inline std::string Compare(int d, bool bFloatPass, const uint8_t* dst, const uint8_t* expected, size_t nBytes, int32_t nCount)
{
    for (int32_t i = 0; i < nCount; ++i)
    {
        if (d == kFloat32)
        {
            const float f = ReadFloat(dst, i), e = ReadFloat(expected, i);
            if (!(std::isnan(f) && std::isnan(e)) && std::memcmp(&f, &e, 4) != 0)
                return "cell " + std::to_string(i) + ": " + std::to_string(f) + " for " + std::to_string(e);
        }
        else if (ReadInt(d, dst, i) != ReadInt(d, expected, i))
            return "cell " + std::to_string(i) + ": " + std::to_string(ReadInt(d, dst, i)) + " for " +
                   std::to_string(ReadInt(d, expected, i));
    }
    if (d == kUInt1)
    {
        for (int64_t i = nCount; i < int64_t(nBytes) * 8; ++i)
            if (ReadInt(d, dst, i) != ReadInt(d, expected, i))
                return "bit " + std::to_string(i) + " past the count " + std::to_string(nCount) + " changed";
        return "";
    }
    const size_t nFrom = bFloatPass ? GroupBytes(d, nCount) : UsedBytes(d, nCount);
    for (size_t k = nFrom; k < nBytes; ++k)
        if (dst[k] != expected[k])
            return "byte " + std::to_string(k) + " past the count " + std::to_string(nCount) + " changed";
    return "";
}

} // namespace rgref
