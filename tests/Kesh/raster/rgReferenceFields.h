// The reference model of the 3 x 3 filter and the wrapping box blur, shared by the tests and
// fuzz/grid_kernels: written from the rules one cell at a time (every index taken modulo the
// side, every sum in the order the rules give), not from the engine's loops. Cells are plain
// vectors, row by row. The files that include it build without contraction of float expressions.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace rgfref {

inline bool FloatSet(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return (u & 0x7FFFFFFFu) != 0;
}

inline int64_t Mod(int64_t a, int64_t n) { return ((a % n) + n) % n; }

inline int32_t Wrap32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }
inline int32_t Div32(int32_t a, int32_t b) { return b == 0 ? 0 : Wrap32(int64_t(a) / b); }

// The Float32 filter: border cells copied, inner cells the weighted sum (weights k / div in
// single precision), blended by mask / maskScale when a mask is given.
inline std::vector<float> FilterFloat(const std::vector<float>& s, int n, const int32_t k[9], int32_t div,
                                      const std::vector<float>* pMask, int32_t maskScale)
{
    std::vector<float> d = s;
    const float inv = 1.0f / float(div);
    float w[9];
    for (int i = 0; i < 9; ++i)
        w[i] = float(k[i]) * inv;
    for (int y = 1; y < n - 1; ++y)
        for (int x = 1; x < n - 1; ++x)
        {
            float f = 0.0f;
            int j = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx, ++j)
                {
                    const float t = w[j] * s[size_t((y + dy) * n + x + dx)];
                    f = j == 0 ? t : f + t;
                }
            const float c = s[size_t(y * n + x)];
            if (pMask)
                f = (f - c) * (*pMask)[size_t(y * n + x)] * (1.0f / float(maskScale)) + c;
            d[size_t(y * n + x)] = f;
        }
    return d;
}

// The Int8 and Int16 filter in 32-bit two's complement; results cut to nBits.
inline std::vector<int32_t> FilterInt(const std::vector<int32_t>& s, int n, const int32_t k[9], int32_t div,
                                      const std::vector<int32_t>* pMask, int32_t maskScale, int nBits)
{
    std::vector<int32_t> d = s;
    for (int y = 1; y < n - 1; ++y)
        for (int x = 1; x < n - 1; ++x)
        {
            int64_t S = 0;
            int j = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx, ++j)
                    S = Wrap32(S + int64_t(k[j]) * s[size_t((y + dy) * n + x + dx)]);
            const int32_t c = s[size_t(y * n + x)];
            int32_t r;
            if (!pMask)
                r = Div32(int32_t(S), div);
            else
            {
                const int32_t m = (*pMask)[size_t(y * n + x)];
                r = m == 0 ? c
                           : Wrap32(c + int64_t(Div32(Wrap32(int64_t(Wrap32(S - int64_t(div) * c)) * m),
                                                      Wrap32(int64_t(div) * maskScale))));
            }
            d[size_t(y * n + x)] = nBits == 8 ? int32_t(int8_t(r)) : int32_t(int16_t(r));
        }
    return d;
}

inline int BlurRadius(int r, int n) { return r < 1 ? 1 : (r < n - 1 ? r : n - 1); }

// The box blur: the row sums, then the column sums, each a running sum started with the centre
// and then k and n - k for k = 1 .. r, moved by dropping (i - r) and adding (i + r + 1). With a
// mask (set: not +-0.0) the weighted sums and weights run side by side, and only set cells
// change.
inline std::vector<float> Blur(const std::vector<float>& c, int n, int radius, const std::vector<float>* pMask)
{
    const int r = BlurRadius(radius, n);
    auto w = [&](int64_t i) { return !pMask || FloatSet((*pMask)[size_t(i)]) ? 1.0f : 0.0f; };
    auto v = [&](int64_t i) { return w(i) != 0.0f ? c[size_t(i)] : 0.0f; };
    std::vector<float> TV(c.size()), TW(c.size());
    for (int y = 0; y < n; ++y)
    {
        auto at = [&](int64_t x) { return int64_t(y) * n + Mod(x, n); };
        float sv = v(at(0)), sw = w(at(0));
        for (int k = 1; k <= r; ++k)
        {
            sv = (sv + v(at(k))) + v(at(n - k));
            sw = (sw + w(at(k))) + w(at(n - k));
        }
        for (int x = 0; x < n; ++x)
        {
            TV[size_t(y * n + x)] = sv;
            TW[size_t(y * n + x)] = sw;
            sv = (sv - v(at(x - r))) + v(at(x + r + 1));
            sw = (sw - w(at(x - r))) + w(at(x + r + 1));
        }
    }
    std::vector<float> d = c;
    const float f = 1.0f / float((2 * int64_t(r) + 1) * (2 * int64_t(r) + 1));
    for (int x = 0; x < n; ++x)
    {
        auto at = [&](int64_t y) { return size_t(Mod(y, n) * n + x); };
        float sv = TV[at(0)], sw = TW[at(0)];
        for (int k = 1; k <= r; ++k)
        {
            sv = (sv + TV[at(k)]) + TV[at(n - k)];
            sw = (sw + TW[at(k)]) + TW[at(n - k)];
        }
        for (int y = 0; y < n; ++y)
        {
            const size_t i = size_t(y * n + x);
            if (!pMask)
                d[i] = f * sv;
            else if (FloatSet((*pMask)[i]))
                d[i] = sv / sw;
            sv = (sv - TV[at(y - r)]) + TV[at(y + r + 1)];
            sw = (sw - TW[at(y - r)]) + TW[at(y + r + 1)];
        }
    }
    return d;
}

// The Float32 chamfer distance in its own buffers: a forward pass (row 0 and column 0 stay at
// 4 n s, set cells 0, others the least of up-left + s sqrt 2, up + s and left + s), then a
// backward pass from row n - 2 and column n - 2 (set cells 0, others the least of down-right
// + s sqrt 2, down + s, right + s and the forward value, which the later cells read); the
// last column and row repeat their neighbours.
inline std::vector<float> DistanceFloat(const std::vector<float>& c, int n, float s)
{
    const float d = s * 1.4142135f, big = float(4 * int64_t(n)) * s;
    std::vector<float> out(c.size());
    if (n < 2)
    {
        for (size_t i = 0; i < c.size(); ++i)
            out[i] = FloatSet(c[i]) ? 0.0f : big;
        return out;
    }
    std::vector<float> f(c.size(), big);
    auto at = [n](int x, int y) { return size_t(y) * size_t(n) + size_t(x); };
    for (int y = 1; y < n; ++y)
        for (int x = 1; x < n; ++x)
            f[at(x, y)] = FloatSet(c[at(x, y)])
                              ? 0.0f
                              : std::min(std::min(f[at(x - 1, y - 1)] + d, f[at(x, y - 1)] + s), f[at(x - 1, y)] + s);
    for (int y = n - 2; y >= 0; --y)
    {
        for (int x = n - 2; x >= 0; --x)
        {
            if (FloatSet(c[at(x, y)]))
                continue;
            f[at(x, y)] = std::min(std::min(std::min(f[at(x + 1, y + 1)] + d, f[at(x, y + 1)] + s), f[at(x + 1, y)] + s),
                                   f[at(x, y)]);
            out[at(x, y)] = f[at(x, y)];
        }
        out[at(n - 1, y)] = out[at(n - 2, y)];
    }
    for (int x = 0; x < n; ++x)
        out[at(x, n - 1)] = out[at(x, n - 2)];
    return out;
}

} // namespace rgfref
