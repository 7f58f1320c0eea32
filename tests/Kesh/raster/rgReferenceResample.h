// The reference model of the grid resamplers, shared by the tests and fuzz targets: written from
// the rules one cell at a time (every neighbour looked up by its position, every sum in the order
// the rules give), not from the engine's loops. Cells are plain vectors, row by row; the integer
// arithmetic is the shared model's (rgReference.h). Files that include it build without
// contraction of float expressions.
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "rgReference.h"

namespace rgrref {

using rgref::Wrap32;

inline int Mod(int a, int n) { return ((a % n) + n) % n; }

// The integer bilinear sample of fixed-point coordinates with nScale units per cell.
inline int32_t BilinearScaled(const std::vector<int32_t>& s, int n, int32_t x, int32_t y, int32_t nScale,
                              int32_t nDefault)
{
    if (nScale <= 0)
        return nDefault;
    const int64_t x0 = x / nScale, y0 = y / nScale;
    if (x0 < 0 || y0 < 0 || x0 >= n || y0 >= n)
        return nDefault;
    const int64_t fx = x % nScale, fy = y % nScale;
    auto at = [&](int64_t cx, int64_t cy) { return int64_t(s[size_t(cy * n + cx)]); };
    const int64_t c00 = at(x0, y0);
    if (x0 < n - 1 && y0 < n - 1)
    {
        const int64_t c10 = at(x0 + 1, y0), c01 = at(x0, y0 + 1), c11 = at(x0 + 1, y0 + 1);
        const int32_t lin = Wrap32((c10 - c00) * fx + (c01 - c00) * fy);
        const int64_t fxfy = Wrap32(fx * fy), ss = Wrap32(int64_t(nScale) * nScale);
        const int64_t cross = Wrap32(c11 + c00 - c10 - c01);
        return Wrap32(c00 + lin / nScale + (ss ? Wrap32(cross * fxfy / ss) : 0));
    }
    if (x0 == n - 1 && y0 < n - 1)
        return Wrap32(c00 + Wrap32((at(x0, y0 + 1) - c00) * fy) / nScale);
    if (y0 == n - 1 && x0 < n - 1)
        return Wrap32(c00 + Wrap32((at(x0 + 1, y0) - c00) * fx) / nScale);
    return int32_t(c00);
}

// Integer resize by the bilinear family's general case: positions x n 4096 / m.
inline std::vector<int32_t> IntBilinearResize(const std::vector<int32_t>& s, int n, int m)
{
    std::vector<int32_t> r(size_t(m) * m);
    for (int y = 0; y < m; ++y)
        for (int x = 0; x < m; ++x)
            r[size_t(y) * m + x] =
                BilinearScaled(s, n, int32_t(int64_t(x) * n * 4096 / m), int32_t(int64_t(y) * n * 4096 / m), 4096, 0);
    return r;
}

// The box average of powers of two: each b x b block's cells times 1 / (b b), added row-major.
inline std::vector<float> BoxAverage(const std::vector<float>& s, int n, int m)
{
    const int b = n / m;
    const float w = 1.0f / float(b * b);
    std::vector<float> r(size_t(m) * m);
    for (int y = 0; y < m; ++y)
        for (int x = 0; x < m; ++x)
        {
            float acc = 0.0f;
            for (int k = 0; k < b; ++k)
                for (int l = 0; l < b; ++l)
                    acc = acc + s[size_t(y * b + k) * n + size_t(x * b + l)] * w;
            r[size_t(y) * m + x] = acc;
        }
    return r;
}

// Endpoint-aligned bilinear, b = (n - 1) / (m - 1).
inline std::vector<float> AlignedBilinear(const std::vector<float>& s, int n, int m)
{
    const float b = float(n - 1) / float(m - 1);
    auto at = [&](int x, int y) { return s[size_t(y) * n + x]; };
    std::vector<float> r(size_t(m) * m);
    for (int y = 0; y < m; ++y)
        for (int x = 0; x < m; ++x)
        {
            const float sx = float(x) * b, sy = float(y) * b;
            const int x0 = int(sx), y0 = int(sy);
            const float fx = sx - float(x0), fy = sy - float(y0);
            float v;
            if (x == m - 1 && y == m - 1)
                v = at(n - 1, n - 1);
            else if (x == m - 1)
                v = at(n - 1, y0) + (at(n - 1, y0 + 1) - at(n - 1, y0)) * fy;
            else if (y == m - 1)
                v = at(x0, n - 1) + fx * (at(x0 + 1, n - 1) - at(x0, n - 1));
            else
            {
                const float c00 = at(x0, y0), c10 = at(x0 + 1, y0), c01 = at(x0, y0 + 1), c11 = at(x0 + 1, y0 + 1);
                v = ((c10 - c00) * fx + c00) + (c01 - c00) * fy + (c11 - c01 - c10 + c00) * (fx * fy);
            }
            r[size_t(y) * m + x] = v;
        }
    return r;
}

inline float Hermite(float pm1, float p0, float p1, float p2, float t)
{
    const float T0 = (p1 - pm1) / 2.0f, T1 = (p2 - p0) / 2.0f;
    const float B = 3.0f * p1 - 3.0f * p0 - 2.0f * T0 - T1, A = 2.0f * p0 - 2.0f * p1 + T0 + T1;
    return ((A * t + B) * t + T0) * t + p0;
}
inline float Weighted(float pm1, float p0, float p1, float p2, float t)
{
    const float t2 = t * t, t3 = t2 * t;
    const float wm1 = (2.0f * t2 - t3 - t) / 2.0f, w0 = (3.0f * t3 - 5.0f * t2) / 2.0f + 1.0f;
    const float w1 = 2.0f * t2 - 1.5f * t3 + 0.5f * t, w2 = (t3 - t2) / 2.0f;
    return wm1 * pm1 + w0 * p0 + w1 * p1 + w2 * p2;
}
// The border table of the mirrored forms: the positions used for -1, +1, +2.
inline void MirrorAt(int p, int n, int out[3])
{
    const int off[3] = {p == 0 ? 1 : -1, p == n - 1 ? -1 : 1, p == 0 ? 2 : p == n - 2 ? -1 : p == n - 1 ? -2 : 2};
    for (int i = 0; i < 3; ++i)
        out[i] = p + off[i];
}

// Periodic block: per source cell, rows then columns in Hermite form, indices modulo n.
inline std::vector<float> CubicPeriodic(const std::vector<float>& s, int n, int m)
{
    const int d = m / n;
    auto at = [&](int x, int y) { return s[size_t(Mod(y, n)) * n + size_t(Mod(x, n))]; };
    std::vector<float> r(size_t(m) * m);
    for (int r0 = 0; r0 < n; ++r0)
        for (int c0 = 0; c0 < n; ++c0)
            for (int k = 0; k < d; ++k)
                for (int l = 0; l < d; ++l)
                {
                    const float tk = float(k) * (1.0f / float(d)), tl = float(l) * (1.0f / float(d));
                    float v[4];
                    for (int j = 0; j < 4; ++j)
                    {
                        const int c = c0 - 1 + j;
                        v[j] = Hermite(at(c, r0 - 1), at(c, r0), at(c, r0 + 1), at(c, r0 + 2), tk);
                    }
                    r[size_t(r0 * d + k) * m + size_t(c0 * d + l)] = Hermite(v[0], v[1], v[2], v[3], tl);
                }
    return r;
}

inline std::vector<float> CubicMirroredBlocks(const std::vector<float>& s, int n, int m)
{
    const int d = m / n;
    auto at = [&](int x, int y) { return s[size_t(y) * n + x]; };
    std::vector<float> r(size_t(m) * m);
    for (int r0 = 0; r0 < n; ++r0)
        for (int c0 = 0; c0 < n; ++c0)
            for (int k = 0; k < d; ++k)
                for (int l = 0; l < d; ++l)
                {
                    const float tk = float(k) * (1.0f / float(d)), tl = float(l) * (1.0f / float(d));
                    int mr[3], mc[3];
                    MirrorAt(r0, n, mr);
                    MirrorAt(c0, n, mc);
                    const int rows[4] = {mr[0], r0, mr[1], mr[2]};
                    float h[4];
                    for (int j = 0; j < 4; ++j)
                        h[j] = Weighted(at(mc[0], rows[j]), at(c0, rows[j]), at(mc[1], rows[j]), at(mc[2], rows[j]), tl);
                    r[size_t(r0 * d + k) * m + size_t(c0 * d + l)] = Hermite(h[0], h[1], h[2], h[3], tk);
                }
    return r;
}

inline std::vector<float> CubicSampled(const std::vector<float>& s, int n, int m)
{
    const float b = float(n - 1) / float(m - 1);
    auto at = [&](int x, int y) { return s[size_t(y) * n + x]; };
    std::vector<float> r(size_t(m) * m);
    for (int y = 0; y < m; ++y)
        for (int x = 0; x < m; ++x)
        {
            const float sx = float(x) * b, sy = float(y) * b;
            const int x0 = int(sx), y0 = int(sy);
            if (x0 >= n || y0 >= n)
                continue;
            int mr[3], mc[3];
            MirrorAt(y0, n, mr);
            MirrorAt(x0, n, mc);
            const int rows[4] = {mr[0], y0, mr[1], mr[2]};
            float h[4];
            for (int j = 0; j < 4; ++j)
                h[j] = Weighted(at(mc[0], rows[j]), at(x0, rows[j]), at(mc[1], rows[j]), at(mc[2], rows[j]),
                                sx - float(x0));
            r[size_t(y) * m + x] = Hermite(h[0], h[1], h[2], h[3], sy - float(y0));
        }
    return r;
}

// The half-cell resamplers: n -> n - 1, n + 1 and 2n - 1 (every odd cell averaged, the last
// column and row too). Float32 sums times 0.5 and 0.25; integer sums divided by 2 and 4,
// truncating, and stored in the cell width by the caller.
template <class T>
struct HalfRule
{
    static T Two(T a, T b) { return T((int64_t(a) + b) / 2); }
    static T Four(T a, T b, T c, T d) { return T((int64_t(a) + b + c + d) / 4); }
};
template <>
struct HalfRule<float>
{
    static float Two(float a, float b) { return (a + b) * 0.5f; }
    static float Four(float a, float b, float c, float d) { return (a + b + c + d) * 0.25f; }
};

template <class T>
std::vector<T> Shrink(const std::vector<T>& s, int n)
{
    const int m = n - 1;
    std::vector<T> r(size_t(m) * m);
    for (int y = 0; y < m; ++y)
        for (int x = 0; x < m; ++x)
            r[size_t(y) * m + x] = HalfRule<T>::Four(s[size_t(y) * n + x], s[size_t(y) * n + x + 1],
                                                     s[size_t(y + 1) * n + x], s[size_t(y + 1) * n + x + 1]);
    return r;
}

template <class T>
std::vector<T> Grow(const std::vector<T>& s, int n)
{
    const int m = n + 1;
    auto at = [&](int x, int y) { return s[size_t(y) * n + x]; };
    std::vector<T> r(size_t(m) * m);
    for (int y = 0; y < m; ++y)
        for (int x = 0; x < m; ++x)
        {
            const int x0 = x == 0 ? 0 : x - 1, x1 = x == n ? n - 1 : x, y0 = y == 0 ? 0 : y - 1, y1 = y == n ? n - 1 : y;
            const bool bEdgeX = x == 0 || x == n, bEdgeY = y == 0 || y == n;
            T v;
            if (bEdgeX && bEdgeY)
                v = at(x1 == x ? x : x0, y1 == y ? y : y0);
            else if (bEdgeY)
                v = HalfRule<T>::Two(at(x - 1, y == 0 ? 0 : n - 1), at(x, y == 0 ? 0 : n - 1));
            else if (bEdgeX)
                v = HalfRule<T>::Two(at(x == 0 ? 0 : n - 1, y - 1), at(x == 0 ? 0 : n - 1, y));
            else
                v = HalfRule<T>::Four(at(x - 1, y - 1), at(x, y - 1), at(x - 1, y), at(x, y));
            r[size_t(y) * m + x] = v;
        }
    return r;
}

template <class T>
std::vector<T> Refine(const std::vector<T>& s, int n)
{
    const int m = 2 * n - 1;
    auto at = [&](int x, int y) { return s[size_t(y) * n + x]; };
    std::vector<T> r(size_t(m) * m);
    for (int y = 0; y < m; ++y)
        for (int x = 0; x < m; ++x)
        {
            const int a = x / 2, b = y / 2;
            T v;
            if (x % 2 == 0 && y % 2 == 0)
                v = at(a, b);
            else if (y % 2 == 0)
                v = HalfRule<T>::Two(at(a, b), at(a + 1, b));
            else if (x % 2 == 0)
                v = HalfRule<T>::Two(at(a, b), at(a, b + 1));
            else
                v = HalfRule<T>::Four(at(a, b), at(a + 1, b), at(a, b + 1), at(a + 1, b + 1));
            r[size_t(y) * m + x] = v;
        }
    return r;
}

// Nearest: result (x, y) takes source (x n / m, y n / m).
template <class T>
std::vector<T> Nearest(const std::vector<T>& s, int n, int m)
{
    std::vector<T> r(size_t(m) * m);
    for (int y = 0; y < m; ++y)
        for (int x = 0; x < m; ++x)
            r[size_t(y) * m + x] = s[size_t(int64_t(y) * n / m) * n + size_t(int64_t(x) * n / m)];
    return r;
}

// What Resize gives for a source of side n >= 2 and a side m >= 2 other than n: the path its
// kind, the packing and the sides select (Float32 cells; integer cells read as int32 and stored
// in the cell width by the caller).
inline bool IsPow2(int v) { return v > 0 && (v & (v - 1)) == 0; }
inline std::vector<float> FloatResize(const std::vector<float>& s, int n, int m, int kind)
{
    if (kind == 2 && n >= 4)
    {
        if (IsPow2(n) && IsPow2(m) && m > n)
            return CubicPeriodic(s, n, m);
        if (m > n && m % n == 0)
            return CubicMirroredBlocks(s, n, m);
        return CubicSampled(s, n, m);
    }
    if (kind == 1 || kind == 2)
        return m == n - 1 ? Shrink(s, n) : m == n + 1 ? Grow(s, n) : m == 2 * n - 1 ? Refine(s, n) : AlignedBilinear(s, n, m);
    if (IsPow2(n) && IsPow2(m))
    {
        if (m < n)
            return BoxAverage(s, n, m);
        std::vector<float> r(size_t(m) * m);
        for (int y = 0; y < m; ++y)
            for (int x = 0; x < m; ++x)
                r[size_t(y) * m + x] = s[size_t(y / (m / n)) * n + size_t(x / (m / n))];
        return r;
    }
    return Nearest(s, n, m);
}
inline std::vector<int32_t> IntResize(const std::vector<int32_t>& s, int n, int m, int kind)
{
    if (kind == 0)
        return Nearest(s, n, m);
    return m == n - 1 ? Shrink(s, n) : m == n + 1 ? Grow(s, n) : m == 2 * n - 1 ? Refine(s, n) : IntBilinearResize(s, n, m);
}

// One Float32 grid drawn into another (GridDraw's rules), one destination cell at a time. The
// sample is bilinear at the turned and scaled position, 0 outside (-1, n) on either axis,
// truncated toward zero (so (-1, 0) blends with a negative fraction), with fewer corners on the
// last row and column.
inline float DrawSample(const std::vector<float>& s, int n, float x, float y)
{
    if (!(x > -1.0f && x < float(n) && y > -1.0f && y < float(n)))
        return 0.0f;
    const int x0 = int(x), y0 = int(y);
    const float fx = x - float(x0), fy = y - float(y0);
    const auto at = [&](int cx, int cy) { return s[size_t(cy) * n + size_t(cx)]; };
    const float c00 = at(x0, y0);
    if (x0 < n - 1 && y0 < n - 1)
    {
        const float c10 = at(x0 + 1, y0), c01 = at(x0, y0 + 1), c11 = at(x0 + 1, y0 + 1);
        return c00 + ((c11 - c01 - c10 + c00) * (fy * fx) + ((c01 - c00) * fy + (c10 - c00) * fx));
    }
    if (x0 == n - 1 && y0 < n - 1)
        return c00 + (at(x0, y0 + 1) - c00) * fy;
    if (y0 == n - 1 && x0 < n - 1)
        return c00 + (at(x0 + 1, y0) - c00) * fx;
    return c00;
}
struct DrawSpec
{
    int32_t nAngle, nX, nY, nSizeScale, nMul, nAdd, nParamScale;
    bool bTopLeft;
    char cOp;
};
// Turned (not the index-by-index copy of equal even sides): the destination's cells d of side
// nDst, those whose mask cell (when given) is 0 kept.
inline void Draw(std::vector<float>& d, int nDst, const std::vector<float>& s, int nSrc, const std::vector<float>* mk,
                 const DrawSpec& p)
{
    const auto toInt = [](float f) {
        const double v = f;
        return !(v == v) ? 0 : v <= -2147483648.0 ? INT32_MIN : v >= 2147483647.0 ? INT32_MAX : int32_t(v);
    };
    const float inv = 1.0f / float(p.nParamScale);
    const float fSize = float(p.nSizeScale) * inv, fMul = float(p.nMul) * inv, fAdd = float(p.nAdd) * inv;
    const float fAngle = float(p.nAngle) * 0.00029088822f;
    const float c = std::cos(fAngle), sn = std::sin(fAngle);
    const float t = (std::fabs(sn) + std::fabs(c)) * float(nSrc) * fSize;
    float fx = float(p.nX), fy = float(p.nY);
    if (p.bTopLeft)
    {
        fx -= (float(nDst) - t) / 2.0f;
        fy -= (float(nDst) - t) / 2.0f;
    }
    const auto first = [&](float off) { return std::max(0, toInt((float(nDst) - t) / 2.0f + off)); };
    const auto end = [&](float off) {
        const float e = (float(nDst) + t) / 2.0f + off;
        return std::min(nDst, toInt(e < 0 ? e - 0.5f : e + 0.5f));
    };
    const float invSize = 1.0f / fSize;
    const float cx = float(nDst - 1) / 2.0f + fx, cy = float(nDst - 1) / 2.0f + fy, sc = float(nSrc - 1) / 2.0f;
    for (int r = first(fy); r < end(fy); ++r)
        for (int q = first(fx); q < end(fx); ++q)
        {
            const size_t i = size_t(r) * nDst + size_t(q);
            if (mk && (*mk)[i] == 0.0f)
                continue;
            const float u = (float(q) - cx) * invSize, v = (float(r) - cy) * invSize;
            const float S = DrawSample(s, nSrc, u * c - v * sn + sc, u * sn + v * c + sc) * fMul + fAdd;
            float& o = d[i];
            switch (p.cOp)
            {
            case '+': o = o + S; break;
            case '-': o = o - S; break;
            case '=': o = S; break;
            case '*': o = o * S; break;
            case '>': o = S > o ? S : o; break;
            case '<': o = S < o ? S : o; break;
            default: break;
            }
        }
}

} // namespace rgrref
