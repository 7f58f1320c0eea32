// The reference model of the circle stamps, the random-position collectors and the integer noise
// cells, shared by the tests and fuzz/grid_kernels: written from the rules, cell by cell over the
// whole grid (no bounding box, no row shortcuts), squares in 128 bits.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "rgReference.h"

namespace rgref {

enum class CircleOp
{
    Add,
    Max,
    Clamp,
    Set,
    Mul,
    Check,
};

struct CircleCall
{
    CircleOp op = CircleOp::Set;
    int32_t value = 0, scale = 100, cx = 0, cy = 0, inner = 0, step = 1, outer = 0;
    float fMin = 0, fMax = 0;
    int32_t nMin = 0, nMax = 0;
};

inline int64_t ModelRoot(unsigned __int128 d2)
{
    unsigned k = 0;
    while (d2 >> 32)
    {
        d2 >>= 2;
        ++k;
    }
    const uint64_t n = uint64_t(d2);
    uint64_t r = uint64_t(std::sqrt(double(n)));
    while (r * r > n)
        --r;
    while ((r + 1) * (r + 1) <= n)
        ++r;
    return int64_t(r) << k;
}

// Applies the call to the n x n cells of packing p; Check updates c.fMin / c.fMax or c.nMin /
// c.nMax.
inline void ModelCircle(int p, uint8_t* b, int32_t n, CircleCall& c)
{
    if (c.step <= 0)
        return;
    const int64_t h = (int64_t(c.step) + 1) / 2;
    const int64_t r0 = std::max<int64_t>(c.inner, 0), R0 = std::max<int64_t>(c.outer, r0);
    const int64_t r = (r0 + h - 1) / h * h, R = (R0 + h - 1) / h * h;
    using W = __int128;
    const W r2 = W(r) * r, R2 = W(R) * R;
    const float v = float(c.value) / float(c.scale);
    const float k = R > r ? v / float(R - r) : 0.0f;
    for (int64_t y = 0; y < n; ++y)
        for (int64_t x = 0; x < n; ++x)
        {
            const W dx = W(c.cx) - W(x) * c.step, dy = W(c.cy) - W(y) * c.step;
            const W d2 = dx * dx + dy * dy;
            const bool bFull = d2 <= r2;
            if (!bFull && !(r < R && d2 < R2))
                continue;
            const int64_t i = y * n + x;
            const int64_t dist = bFull ? 0 : ModelRoot((unsigned __int128)d2);
            if (p == kFloat32)
            {
                const float full = bFull ? v : float(R - dist) * k;
                const float x0 = ReadFloat(b, i);
                auto clampF = [&](float e) { return !(e >= c.fMin) ? c.fMin : std::min(e, c.fMax); };
                float out = x0;
                switch (c.op)
                {
                case CircleOp::Add: out = clampF(x0 + full); break;
                case CircleOp::Mul: out = clampF(full * x0); break;
                case CircleOp::Max: out = x0 < full ? full : x0; break;
                case CircleOp::Clamp: out = !(x0 >= 0.0f) ? 0.0f : std::min(x0, full); break;
                case CircleOp::Set: out = full; break;
                case CircleOp::Check:
                    if (!(x0 >= c.fMin))
                        c.fMin = x0;
                    if (x0 > c.fMax)
                        c.fMax = x0;
                    continue;
                }
                StoreFloat(kFloat32, b, i, out);
                continue;
            }
            int64_t full = c.value;
            if (!bFull)
                full = std::clamp<int64_t>(int64_t(c.value) * (R - dist) / (R - r), INT32_MIN, INT32_MAX);
            const int64_t x0 = ReadInt(p, b, i);
            auto clampI = [&](int64_t e) { return e < c.nMin ? c.nMin : e > c.nMax ? c.nMax : e; };
            int64_t out = x0;
            switch (c.op)
            {
            case CircleOp::Add: out = clampI(Wrap32(x0 + full)); break;
            case CircleOp::Mul: out = clampI(full * x0); break;
            case CircleOp::Max: out = std::max(x0, full); break;
            case CircleOp::Clamp: out = x0 < 0 ? 0 : std::min(x0, full); break;
            case CircleOp::Set: out = full; break;
            case CircleOp::Check:
                c.nMin = int32_t(std::min<int64_t>(c.nMin, x0));
                c.nMax = int32_t(std::max<int64_t>(c.nMax, x0));
                continue;
            }
            StoreInt(p, b, i, out);
        }
}

// The integer collectors: the indices (from nIndex on) of the cells with lo < v <= hi whose
// mask cell (mask packing m, -1 for none) is not 0.
inline std::vector<int64_t> ModelCollect(int p, const uint8_t* b, int m, const uint8_t* mask, int32_t nCount,
                                         int32_t lo, int32_t hi, int32_t nIndex)
{
    std::vector<int64_t> out;
    for (int64_t i = 0; i < nCount; ++i)
    {
        const int64_t v = ReadInt(p, b, i);
        if (lo < v && v <= hi && (m < 0 || ReadInt(m, mask, i) != 0))
            out.push_back(nIndex + i);
    }
    return out;
}

// The float test of the collectors with a Float32 side: min x r < v <= max x r, the mask cell
// above 2^-23.
inline std::vector<int64_t> ModelCollectFloat(int p, const uint8_t* b, int m, const uint8_t* mask, int32_t nCount,
                                              float lo, float hi)
{
    std::vector<int64_t> out;
    for (int64_t i = 0; i < nCount; ++i)
    {
        const float v = CellAsFloat(p, b, i);
        if (lo < v && v <= hi && (m < 0 || CellAsFloat(m, mask, i) > 1.1920929e-7f))
            out.push_back(i);
    }
    return out;
}

// One noise cell from the draw r.
inline int64_t ModelNoise(int32_t r, int32_t nAmplitude)
{
    const __int128 b = __int128(r) * nAmplitude;
    // Rounded to nearest: the divisor is odd, so there are no ties.
    const __int128 d = 2147483647;
    const __int128 q = b >= 0 ? (2 * b + d) / (2 * d) : -((-2 * b + d) / (2 * d));
    return int64_t(q);
}

} // namespace rgref
