// Size and placement changes of raster grids: resampling (nearest, bilinear, cubic, box and
// block), margins and crops, rotation about the centre and cyclic shifts.
#include "raster/rgResample.h"

#include <immintrin.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#include "Tamb/math/mathFixed.h"
#include "raster/rgGridInternal.h"
#include "raster/rgKernels.h"

namespace Kesh {

namespace {

// ---- the half-cell resamplers ------------------------------------------------------------------

inline float Half(float a, float b) { return (a + b) * 0.5f; }
inline float Quarter(float a, float b, float c, float d) { return (a + b + c + d) * 0.25f; }
// Both integer forms sum in 32 bits, so two or four int16 cells cannot overflow before the
// division. The division truncates toward zero: cells 3 and 4 give 3, cells -3 and -4 give -3.
// Float arguments pick the non-template overloads above.
template <class T>
inline T Half(T a, T b)
{
    return T((int32_t(a) + int32_t(b)) / 2);
}
template <class T>
inline T Quarter(T a, T b, T c, T d)
{
    return T((int32_t(a) + int32_t(b) + int32_t(c) + int32_t(d)) / 4);
}

// Turns n x n cells into (2n - 1) x (2n - 1): source cells land on even rows and columns, and the
// cells between them are averages of their two or four neighbours. For n = 3 the result side is 5.
// R must hold all the result cells and must not overlap P. Returns the new side, or 0 for an empty
// source, in which case R is untouched.
template <class T>
int32_t Refine(const T* P, T* R, int32_t n)
{
    if (n <= 0)
        return 0;
    // Kept in 64 bits because the row offsets built from it outgrow 32 bits: n = 32769 gives a
    // side of 65537 and more than 2^32 result cells.
    const int64_t b = 2 * int64_t(n) - 1;
    for (int32_t y = 0; y < n; ++y)
    {
        const T* p = P + int64_t(y) * n;
        T* r0 = R + 2 * int64_t(y) * b;
        for (int32_t x = 0; x + 1 < n; ++x)
        {
            r0[2 * x] = p[x];
            r0[2 * x + 1] = Half(p[x], p[x + 1]);
        }
        // The last column has no right neighbour, so it is copied outside the loop; the loop would
        // read p[n].
        r0[2 * (n - 1)] = p[n - 1];
        // The last source row produces only its even result row. There is no row below it to
        // average with, which is why the side is 2n - 1 and not 2n.
        if (y + 1 == n)
            break;
        const T* q = p + n;
        T* r1 = r0 + b;
        for (int32_t x = 0; x + 1 < n; ++x)
        {
            // The odd result row lies between source rows p and q: under a source cell it averages
            // two cells vertically, and between columns it averages all four around the point.
            r1[2 * x] = Half(p[x], q[x]);
            r1[2 * x + 1] = Quarter(p[x], p[x + 1], q[x], q[x + 1]);
        }
        r1[2 * (n - 1)] = Half(p[n - 1], q[n - 1]);
    }
    return int32_t(b);
}

// The dual grid's first and last rows (from the first and last rows of P); b = n + 1.
template <class T>
void DualBorderRows(const T* P, T* Q, int32_t n, int64_t b)
{
    const T* pLast = P + int64_t(n - 1) * n;
    T* qLast = Q + int64_t(n) * b;
    // The four corners touch a single source cell and are copied. With n = 1 these four writes are
    // the entire 2 x 2 result.
    Q[0] = P[0];
    Q[n] = P[n - 1];
    qLast[0] = pLast[0];
    qLast[n] = pLast[n - 1];
    for (int32_t x = 1; x < n; ++x)
    {
        Q[x] = Half(P[x - 1], P[x]);
        qLast[x] = Half(pLast[x - 1], pLast[x]);
    }
}

// Puts a result cell at every corner point of the source cells, giving side n + 1. Inner points
// average the four cells that meet there, edge points two, corner points one. The float rows 1 2 /
// 3 4 become 1 1.5 2 / 2 2.5 3 / 3 3.5 4. Q needs (n + 1) x (n + 1) cells apart from P.
template <class T>
int32_t Dual(const T* P, T* Q, int32_t n)
{
    if (n <= 0)
        return 0;
    const int64_t b = int64_t(n) + 1;
    DualBorderRows(P, Q, n, b);
    for (int32_t y = 1; y < n; ++y)
    {
        const T* p0 = P + int64_t(y - 1) * n;
        const T* p1 = p0 + n;
        T* q = Q + int64_t(y) * b;
        // The first and last columns of an inner row touch only the cells above and below them, so
        // they are halves; the quarter loop would read outside the row there.
        q[0] = Half(p0[0], p1[0]);
        for (int32_t x = 1; x < n; ++x)
            q[x] = Quarter(p0[x - 1], p0[x], p1[x - 1], p1[x]);
        q[n] = Half(p0[n - 1], p1[n - 1]);
    }
    return int32_t(b);
}

// The float forms four cells a step, with the scalar forms' operations in their order.
template <>
int32_t Refine(const float* P, float* R, int32_t n)
{
    if (n <= 0)
        return 0;
    const int64_t b = 2 * int64_t(n) - 1;
    const __m128 vHalf = _mm_set1_ps(0.5f), vQuarter = _mm_set1_ps(0.25f);
    for (int32_t y = 0; y < n; ++y)
    {
        const float* p = P + int64_t(y) * n;
        float* r0 = R + 2 * int64_t(y) * b;
        int32_t x = 0;
        // The strict bound matters: the second load reads up to p[x + 4], which must still be in
        // the row. With n = 5 one step covers x = 0..3 and reads p[4], the last cell.
        for (; x + 4 < n; x += 4)
        {
            const __m128 a = _mm_loadu_ps(p + x), a1 = _mm_loadu_ps(p + x + 1);
            const __m128 h = _mm_mul_ps(_mm_add_ps(a, a1), vHalf);
            // Unpacking interleaves the copied cells with the halves, so four source cells fill
            // eight neighbouring result cells: a0 h0 a1 h1, then a2 h2 a3 h3.
            _mm_storeu_ps(r0 + 2 * x, _mm_unpacklo_ps(a, h));
            _mm_storeu_ps(r0 + 2 * x + 4, _mm_unpackhi_ps(a, h));
        }
        for (; x + 1 < n; ++x)
        {
            r0[2 * x] = p[x];
            r0[2 * x + 1] = Half(p[x], p[x + 1]);
        }
        r0[2 * (n - 1)] = p[n - 1];
        if (y + 1 == n)
            break;
        const float* q = p + n;
        float* r1 = r0 + b;
        x = 0;
        for (; x + 4 < n; x += 4)
        {
            const __m128 a = _mm_loadu_ps(p + x), a1 = _mm_loadu_ps(p + x + 1);
            const __m128 c = _mm_loadu_ps(q + x), c1 = _mm_loadu_ps(q + x + 1);
            const __m128 h = _mm_mul_ps(_mm_add_ps(a, c), vHalf);
            // The additions run in the order of Quarter(p[x], p[x + 1], q[x], q[x + 1]). Float
            // addition is not associative, so another grouping could round differently from the
            // cells the scalar tail computes.
            const __m128 f = _mm_mul_ps(_mm_add_ps(_mm_add_ps(_mm_add_ps(a, a1), c), c1), vQuarter);
            _mm_storeu_ps(r1 + 2 * x, _mm_unpacklo_ps(h, f));
            _mm_storeu_ps(r1 + 2 * x + 4, _mm_unpackhi_ps(h, f));
        }
        for (; x + 1 < n; ++x)
        {
            r1[2 * x] = Half(p[x], q[x]);
            r1[2 * x + 1] = Quarter(p[x], p[x + 1], q[x], q[x + 1]);
        }
        r1[2 * (n - 1)] = Half(p[n - 1], q[n - 1]);
    }
    return int32_t(b);
}

template <>
int32_t Dual(const float* P, float* Q, int32_t n)
{
    if (n <= 0)
        return 0;
    const int64_t b = int64_t(n) + 1;
    DualBorderRows(P, Q, n, b);
    const __m128 vQuarter = _mm_set1_ps(0.25f);
    for (int32_t y = 1; y < n; ++y)
    {
        const float* p0 = P + int64_t(y - 1) * n;
        const float* p1 = p0 + n;
        float* q = Q + int64_t(y) * b;
        q[0] = Half(p0[0], p1[0]);
        int32_t x = 1;
        // The loads start at x - 1 and at x, so the furthest cell read is p[x + 3]. The bound
        // keeps that at n - 1 or below, and column n is left to the half after the loops.
        for (; x + 3 < n; x += 4)
        {
            const __m128 a = _mm_loadu_ps(p0 + x - 1), a1 = _mm_loadu_ps(p0 + x);
            const __m128 c = _mm_loadu_ps(p1 + x - 1), c1 = _mm_loadu_ps(p1 + x);
            _mm_storeu_ps(q + x, _mm_mul_ps(_mm_add_ps(_mm_add_ps(_mm_add_ps(a, a1), c), c1), vQuarter));
        }
        for (; x < n; ++x)
            q[x] = Quarter(p0[x - 1], p0[x], p1[x - 1], p1[x]);
        q[n] = Half(p0[n - 1], p1[n - 1]);
    }
    return int32_t(b);
}

// Averages each overlapping 2 x 2 window, so the side drops by one: n = 3 gives 2 x 2 results from
// windows starting at columns 0 and 1. A source of side 1 has no window and returns 0. Running it
// after Dual returns to side n but smooths the cells, since it is not an inverse.
template <class T>
int32_t Shrink(const T* P, T* D, int32_t n)
{
    if (n <= 1)
        return 0;
    const int32_t m = n - 1;
    for (int32_t y = 0; y < m; ++y)
    {
        const T* p0 = P + int64_t(y) * n;
        const T* p1 = p0 + n;
        T* d = D + int64_t(y) * m;
        for (int32_t x = 0; x < m; ++x)
            d[x] = Quarter(p0[x], p0[x + 1], p1[x], p1[x + 1]);
    }
    return m;
}

// ---- cubic (Catmull-Rom) ------------------------------------------------------------------------

inline float Hermite(float pm1, float p0, float p1, float p2, float t)
{
    // t0 and t1 are the slopes at p0 and p1, each half the difference of the neighbours on either
    // side. The cubic passes through p0 at t = 0 and p1 at t = 1; pm1 and p2 only shape the
    // slopes. For 0, 0, 1, 1 at t = 0.5 the slopes are both 0.5, B is 1.5, A is -1, and the result
    // is 0.5.
    const float t0 = (p1 - pm1) * 0.5f, t1 = (p2 - p0) * 0.5f;
    const float B = 3.0f * p1 - 3.0f * p0 - 2.0f * t0 - t1;
    const float A = 2.0f * p0 - 2.0f * p1 + t0 + t1;
    return ((A * t + B) * t + t0) * t + p0;
}

// Hermite on four lanes, every operation in the same order as the one-cell form.
inline __m128 Hermite4(__m128 pm1, __m128 p0, __m128 p1, __m128 p2, __m128 t)
{
    // The multiplications and additions are separate steps that mirror Hermite one for one, so the
    // cells of a row agree whether a group of four or the scalar tail computes them.
    const __m128 half = _mm_set1_ps(0.5f), two = _mm_set1_ps(2.0f), three = _mm_set1_ps(3.0f);
    const __m128 t0 = _mm_mul_ps(_mm_sub_ps(p1, pm1), half), t1 = _mm_mul_ps(_mm_sub_ps(p2, p0), half);
    const __m128 B = _mm_sub_ps(_mm_sub_ps(_mm_sub_ps(_mm_mul_ps(three, p1), _mm_mul_ps(three, p0)), _mm_mul_ps(two, t0)), t1);
    const __m128 A = _mm_add_ps(_mm_add_ps(_mm_sub_ps(_mm_mul_ps(two, p0), _mm_mul_ps(two, p1)), t0), t1);
    return _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(A, t), B), t), t0), t), p0);
}

struct CubicWeights
{
    float wm1, w0, w1, w2;
    explicit CubicWeights(float t)
    {
        const float t2 = t * t, t3 = t2 * t;
        wm1 = (2.0f * t2 - t3 - t) * 0.5f;
        w0 = (3.0f * t3 - 5.0f * t2) * 0.5f + 1.0f;
        w1 = 2.0f * t2 - 1.5f * t3 + 0.5f * t;
        w2 = (t3 - t2) * 0.5f;
    }
    float Apply(float pm1, float p0, float p1, float p2) const { return wm1 * pm1 + w0 * p0 + w1 * p1 + w2 * p2; }
};

// The neighbours -1, +1, +2 of a position as the mirrored forms take them at the borders.
struct Mirror
{
    // These are cell indexes, not offsets. They stay within 0 .. n - 1 only for n of 3 or more;
    // Resize enters the cubic forms from n = 4 on. With n = 8, position 0 takes 1, 1, 2 and
    // position 7 takes 6, 6, 5.
    int32_t m1, p1, p2;
    Mirror(int32_t pos, int32_t n)
    {
        if (pos <= 0)
            m1 = 1, p1 = 1, p2 = 2;
        else if (pos >= n - 1)
            m1 = pos - 1, p1 = pos - 1, p2 = pos - 2;
        else if (pos == n - 2)
            m1 = pos - 1, p1 = pos + 1, p2 = pos - 1;
        else
            m1 = pos - 1, p1 = pos + 1, p2 = pos + 2;
    }
};

// The remainder in C++ takes the sign of the dividend, so -1 % 8 is -1 and needs n added to become
// 7. n must be positive, as zero would divide by zero.
inline int32_t Wrap(int32_t v, int32_t n)
{
    const int32_t r = v % n;
    return r < 0 ? r + n : r;
}

// n and m powers of two, m > n: every source cell's d x d block from the wrapping neighbours.
void CubicPeriodic(const float* s, float* r, int32_t n, int32_t m)
{
    // Both sides being powers of two makes d one as well, so inv and every fraction k * inv are
    // exact floats. With n = 4 and m = 16, d is 4 and the fractions are 0, 0.25, 0.5 and 0.75.
    const int32_t d = m / n;
    const float inv = 1.0f / float(d);
    std::vector<float> vCol(static_cast<size_t>(n));
    for (int32_t r0 = 0; r0 < n; ++r0)
    {
        const float* a = s + int64_t(Wrap(r0 - 1, n)) * n;
        const float* b = s + int64_t(r0) * n;
        const float* c = s + int64_t(Wrap(r0 + 1, n)) * n;
        const float* e = s + int64_t(Wrap(r0 + 2, n)) * n;
        // Each result row is made in two passes: first all n columns are blended vertically into
        // vCol, then vCol is blended horizontally. This way the vertical work is done once per
        // source column instead of once per result cell.
        for (int32_t k = 0; k < d; ++k)
        {
            const float tk = float(k) * inv;
            for (int32_t x = 0; x < n; ++x)
                vCol[size_t(x)] = Hermite(a[x], b[x], c[x], e[x], tk);
            // Source row r0 owns result rows r0 * d to r0 * d + d - 1. For d = 4, source cell (1,
            // 2) fills rows 4..7 and columns 8..11, with its own value at row 4, column 8.
            float* out = r + (int64_t(r0) * d + k) * m;
            for (int32_t c0 = 0; c0 < n; ++c0)
            {
                const float vm1 = vCol[size_t(Wrap(c0 - 1, n))], v0 = vCol[size_t(c0)];
                const float v1 = vCol[size_t(Wrap(c0 + 1, n))], v2 = vCol[size_t(Wrap(c0 + 2, n))];
                for (int32_t l = 0; l < d; ++l)
                    out[int64_t(c0) * d + l] = Hermite(vm1, v0, v1, v2, float(l) * inv);
            }
        }
    }
}

// m a multiple of n: rows first with the weights, then columns in Hermite form, mirrored.
void CubicMirroredBlocks(const float* s, float* r, int32_t n, int32_t m)
{
    // Because m is a multiple of n, each source cell meets the same d fractions, and one table of
    // d weights serves the whole grid. Here d may be any whole factor, so inv can be rounded.
    const int32_t d = m / n;
    const float inv = 1.0f / float(d);
    std::vector<CubicWeights> vW;
    for (int32_t l = 0; l < d; ++l)
        vW.emplace_back(float(l) * inv);
    // Holds the source stretched across only: n rows of m cells. It has to be complete before the
    // column pass, which for a source row also reads rows above and below it.
    std::vector<float> vRows(size_t(n) * size_t(m));
    for (int32_t y = 0; y < n; ++y)
    {
        const float* row = s + int64_t(y) * n;
        float* h = vRows.data() + size_t(y) * size_t(m);
        for (int32_t c0 = 0; c0 < n; ++c0)
        {
            const Mirror mc(c0, n);
            for (int32_t l = 0; l < d; ++l)
                h[int64_t(c0) * d + l] = vW[size_t(l)].Apply(row[mc.m1], row[c0], row[mc.p1], row[mc.p2]);
        }
    }
    for (int32_t r0 = 0; r0 < n; ++r0)
    {
        // The mirrored indexes now pick rows of vRows instead of cells of a row. They depend only
        // on r0, so the d result rows of the block share the same four input rows.
        const Mirror mr(r0, n);
        const float* a = vRows.data() + size_t(mr.m1) * size_t(m);
        const float* b = vRows.data() + size_t(r0) * size_t(m);
        const float* c = vRows.data() + size_t(mr.p1) * size_t(m);
        const float* e = vRows.data() + size_t(mr.p2) * size_t(m);
        for (int32_t k = 0; k < d; ++k)
        {
            const float tk = float(k) * inv;
            float* out = r + (int64_t(r0) * d + k) * m;
            for (int32_t x = 0; x < m; ++x)
                out[x] = Hermite(a[x], b[x], c[x], e[x], tk);
        }
    }
}

// Every result cell the mirrored sample at (x b, y b), b = (n - 1) / (m - 1). The row weights of
// a source row are the same for every result row, so each source row is weighted once into a
// small cache of rows (the five rows around a result row's source row take distinct slots).
void CubicSampled(const float* s, float* r, int32_t n, int32_t m)
{
    // Aligns the corner cells: result cell 0 falls on source cell 0, and cell m - 1 on source cell
    // n - 1 up to float rounding. m must be at least 2, or this divides by zero.
    const float b = float(n - 1) / float(m - 1);
    // Four source column indexes per result column, in the order -1, 0, +1, +2. A fourth entry of
    // -1 marks a column past the source; real indexes are not negative, so the sign alone tells
    // the cases apart.
    std::vector<int32_t> vCols(size_t(4) * size_t(m));
    std::vector<CubicWeights> vW;
    for (int32_t x = 0; x < m; ++x)
    {
        const float sx = float(x) * b;
        int32_t x0 = int32_t(sx);
        vW.emplace_back(sx - float(x0));
        // A column past the source gives 0; its weights are taken from column 0 and unused.
        const bool bPast = x0 >= n;
        if (bPast)
            x0 = 0;
        const Mirror mc(x0, n);
        int32_t* c = vCols.data() + size_t(4) * size_t(x);
        c[0] = mc.m1, c[1] = x0, c[2] = mc.p1, c[3] = bPast ? -1 : mc.p2;
    }
    // Source columns grow with x: the columns past the source are the last ones.
    int32_t nInside = m;
    // Only marked columns at the end are dropped, so the blending loops below can run over 0 ..
    // nInside - 1 without testing each column.
    while (nInside > 0 && vCols[size_t(4) * size_t(nInside - 1) + 3] < 0)
        --nInside;
    // A result row at source row y0 uses rows between y0 - 2 and y0 + 2. Any five consecutive rows
    // differ modulo 8, so filling one slot does not overwrite another that the same result row
    // holds a pointer to.
    constexpr int32_t kSlots = 8;
    std::vector<float> vCache(size_t(kSlots) * size_t(m));
    int32_t aTag[kSlots];
    // No source row has index -1, so every slot starts out as a miss.
    std::fill(aTag, aTag + kSlots, -1);
    // Returns source row `row` blended across to m cells, computing it only when its slot holds
    // another row. The pointer stays good until a row with the same remainder modulo 8 is asked
    // for. Row 9, for example, replaces row 1 in slot 1.
    auto weighted = [&](int32_t row) -> const float* {
        float* h = vCache.data() + size_t(row % kSlots) * size_t(m);
        if (aTag[row % kSlots] == row)
            return h;
        aTag[row % kSlots] = row;
        const float* src = s + int64_t(row) * n;
        for (int32_t x = 0; x < m; ++x)
        {
            const int32_t* c = vCols.data() + size_t(4) * size_t(x);
            h[x] = c[3] < 0 ? 0.0f : vW[size_t(x)].Apply(src[c[0]], src[c[1]], src[c[2]], src[c[3]]);
        }
        return h;
    };
    for (int32_t y = 0; y < m; ++y)
    {
        const float sy = float(y) * b;
        const int32_t y0 = int32_t(sy);
        const float fy = sy - float(y0);
        float* out = r + int64_t(y) * m;
        // Rounding could carry the last position to row n, which has no cells. Such a row is
        // zeroed, as the columns past the source are, before Mirror would index outside the grid.
        if (y0 >= n)
        {
            std::memset(out, 0, size_t(m) * sizeof(float));
            continue;
        }
        const Mirror mr(y0, n);
        // All four rows are requested before any blending. When enlarging, neighbouring result
        // rows often share the same source rows, and these calls then just return the cached ones.
        const float* h0 = weighted(mr.m1);
        const float* h1 = weighted(y0);
        const float* h2 = weighted(mr.p1);
        const float* h3 = weighted(mr.p2);
        int32_t x = 0;
        for (; x + 4 <= nInside; x += 4)
            _mm_storeu_ps(out + x, Hermite4(_mm_loadu_ps(h0 + x), _mm_loadu_ps(h1 + x), _mm_loadu_ps(h2 + x),
                                            _mm_loadu_ps(h3 + x), _mm_set1_ps(fy)));
        for (; x < nInside; ++x)
            out[x] = Hermite(h0[x], h1[x], h2[x], h3[x], fy);
        for (; x < m; ++x)
            out[x] = 0.0f;
    }
}

// ---- Float32 bilinear, box and block -----------------------------------------------------------

// Results of 4 MiB and more are written past the caches (whole rows of four-cell steps on a
// 16-byte aligned grid).
inline bool StreamResult(const float* r, int32_t m)
{
    // A side of 1024 is the smallest that qualifies: 1024 * 1024 * 4 bytes is exactly 4 MiB. The
    // side being a multiple of 4 keeps each row start 16-byte aligned once the grid is, which
    // _mm_stream_ps requires; an unaligned address would fault.
    return int64_t(m) * m * 4 >= (int64_t(4) << 20) && m % 4 == 0 && (reinterpret_cast<uintptr_t>(r) & 15) == 0;
}
// With bStream set, p must be 16-byte aligned, and the caller must issue _mm_sfence after its last
// store, since streamed writes are weakly ordered.
inline void Store4(float* p, __m128 v, bool bStream)
{
    if (bStream)
        _mm_stream_ps(p, v);
    else
        _mm_storeu_ps(p, v);
}

// The cells row[ix[k]] (in a) and row[ix[k] + 1] (in b) of four columns.
inline void Corners(const float* row, const int32_t* ix, __m128& a, __m128& b)
{
    // Each load takes 8 bytes, the cell at ix[k] and the one after it, so no index may exceed the
    // second-to-last column. The integer load and cast move the bits unchanged.
    const auto pair = [&](int k) { return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + ix[k]))); };
    const __m128 p01 = _mm_movelh_ps(pair(0), pair(1)), p23 = _mm_movelh_ps(pair(2), pair(3));
    a = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0));
    b = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1));
}

// Bilinear resampling with the corner cells aligned. Position x maps to x * (n - 1) / (m - 1): for
// n = 3 and m = 9 the step is 0.25, so x = 5 reads position 1.25, a quarter of the way from column
// 1 to column 2. Both sides must be at least 2.
void BilinearAligned(const float* s, float* r, int32_t n, int32_t m)
{
    const float b = float(n - 1) / float(m - 1);
    std::vector<int32_t> vX0(static_cast<size_t>(m));
    std::vector<float> vFx(static_cast<size_t>(m));
    // The last column is left out: both row loops write it from source column n - 1 directly, so
    // its table entries stay zero and are not read.
    for (int32_t x = 0; x + 1 < m; ++x)
    {
        const float sx = float(x) * b;
        int32_t x0 = int32_t(sx);
        if (x0 > n - 2)  // a float product that reaches the last column
            x0 = n - 2;
        vX0[size_t(x)] = x0;
        vFx[size_t(x)] = sx - float(x0);
    }
    const bool bStream = StreamResult(r, m);
    for (int32_t y = 0; y < m; ++y)
    {
        float* out = r + int64_t(y) * m;
        // The last result row is the last source row and has no row beneath it, so it is
        // interpolated across only and its final cell is copied exactly.
        if (y == m - 1)
        {
            const float* last = s + int64_t(n - 1) * n;
            for (int32_t x = 0; x + 1 < m; ++x)
            {
                const int32_t x0 = vX0[size_t(x)];
                out[x] = last[x0] + vFx[size_t(x)] * (last[x0 + 1] - last[x0]);
            }
            out[m - 1] = last[n - 1];
            break;
        }
        const float sy = float(y) * b;
        int32_t y0 = int32_t(sy);
        // The same clamp as for columns: y0 + 1 must be a real row. The fraction is taken after
        // the clamp, so it reaches about 1 instead of the position being lost.
        if (y0 > n - 2)
            y0 = n - 2;
        const float fy = sy - float(y0);
        const float* r0 = s + int64_t(y0) * n;
        const float* r1 = r0 + n;
        // Four result cells a step: the corners gathered, the formula in four lanes.
        const __m128 vfy = _mm_set1_ps(fy);
        int32_t x = 0;
        // The strict bound leaves at least the last column to the code after the loop. Groups
        // start at multiples of four, which keeps streamed stores aligned.
        for (; x + 4 < m; x += 4)
        {
            const int32_t* ix = vX0.data() + x;
            // Each left corner and its right neighbour in one 64-bit load, split by two shuffles.
            __m128 c00, c10, c01, c11;
            Corners(r0, ix, c00, c10);
            Corners(r1, ix, c01, c11);
            const __m128 fx = _mm_loadu_ps(vFx.data() + x);
            const __m128 t0 = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(c10, c00), fx), c00);
            const __m128 t1 = _mm_add_ps(t0, _mm_mul_ps(_mm_sub_ps(c01, c00), vfy));
            const __m128 cross = _mm_add_ps(_mm_sub_ps(_mm_sub_ps(c11, c01), c10), c00);
            Store4(out + x, _mm_add_ps(t1, _mm_mul_ps(cross, _mm_mul_ps(fx, vfy))), bStream);
        }
        for (; x + 1 < m; ++x)
        {
            const int32_t x0 = vX0[size_t(x)];
            const float fx = vFx[size_t(x)];
            const float c00 = r0[x0], c10 = r0[x0 + 1], c01 = r1[x0], c11 = r1[x0 + 1];
            // The blend is c00 plus a slope across, a slope down and a cross term. With corners 0,
            // 4, 8, 12 and both fractions 0.5 it gives 2 + 4 + 0 = 6, their mean. The four-lane
            // step above adds the same terms in the same order.
            out[x] = ((c10 - c00) * fx + c00) + (c01 - c00) * fy + (c11 - c01 - c10 + c00) * (fx * fy);
        }
        out[m - 1] = r0[n - 1] + (r1[n - 1] - r0[n - 1]) * fy;
    }
    // Orders the streamed rows before any later store, so another thread told that the grid is
    // ready does not see it half written.
    if (bStream)
        _mm_sfence();
}

// The shuffles work per 128-bit half; the 64-bit permute puts the cells back in order.
__attribute__((target("avx2"))) inline __m256 InOrder(__m256 v)
{
    // Takes the 64-bit quarters in the order 0, 2, 1, 3. Picking the even cells of 0..7 and 8..15
    // by shuffle gives 0 2 8 10 | 4 6 12 14, and this turns them into 0 2 4 6 8 10 12 14.
    return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(v), 0xD8));
}

// Eight result cells of a 2 x 2 box a step with AVX2, the same operations in the same order as
// the four-lane step; returns the cells done.
__attribute__((target("avx2"))) int32_t BoxHalfRow8(const float* r0, const float* r1, float* out, int32_t m,
                                                    float w, bool bStream)
{
    const __m256 vw = _mm256_set1_ps(w), zero = _mm256_setzero_ps();
    int32_t x = 0;
    for (; x + 8 <= m; x += 8)
    {
        const __m256 a0 = _mm256_loadu_ps(r0 + 2 * x), a1 = _mm256_loadu_ps(r0 + 2 * x + 8);
        const __m256 b0 = _mm256_loadu_ps(r1 + 2 * x), b1 = _mm256_loadu_ps(r1 + 2 * x + 8);
        const __m256 e0 = InOrder(_mm256_shuffle_ps(a0, a1, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m256 o0 = InOrder(_mm256_shuffle_ps(a0, a1, _MM_SHUFFLE(3, 1, 3, 1)));
        const __m256 e1 = InOrder(_mm256_shuffle_ps(b0, b1, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m256 o1 = InOrder(_mm256_shuffle_ps(b0, b1, _MM_SHUFFLE(3, 1, 3, 1)));
        __m256 acc = _mm256_add_ps(zero, _mm256_mul_ps(e0, vw));
        acc = _mm256_add_ps(acc, _mm256_mul_ps(o0, vw));
        acc = _mm256_add_ps(acc, _mm256_mul_ps(e1, vw));
        acc = _mm256_add_ps(acc, _mm256_mul_ps(o1, vw));
        // Streaming goes out in two 16-byte halves because StreamResult checks for 16-byte
        // alignment only; one 32-byte streamed store would need more.
        if (bStream)
        {
            _mm_stream_ps(out + x, _mm256_castps256_ps128(acc));
            _mm_stream_ps(out + x + 4, _mm256_extractf128_ps(acc, 1));
        }
        else
            _mm256_storeu_ps(out + x, acc);
    }
    // A multiple of 8, possibly 0 for narrow rows. The caller's four-lane loop and scalar tail
    // carry on from this column.
    return x;
}

// Averages b x b source blocks into one cell each. m must divide n; Resize calls it only for
// powers of two with m < n, which also makes the weight w exact. For n = 8 and m = 2, b is 4 and w
// is 1/16.
void BoxAverage(const float* s, float* r, int32_t n, int32_t m)
{
    const int32_t b = n / m;
    const float w = 1.0f / float(int64_t(b) * b);
    if (b == 2)
    {
        // Four result cells a step, each (((0 + a w) + b w) + c w) + d w over its 2 x 2 block.
        const __m128 vw = _mm_set1_ps(w), zero = _mm_setzero_ps();
        const bool bStream = StreamResult(r, m);
        // The AVX2 routine is compiled for its own target, so it may run only after the processor
        // check; on a machine without AVX2 its instructions would be illegal. The flag can switch
        // it off, and the four-lane loop then does the whole row.
        const bool bWide = g_bGridWideSteps && __builtin_cpu_supports("avx2");
        for (int32_t y = 0; y < m; ++y)
        {
            const float* r0 = s + int64_t(2 * y) * n;
            const float* r1 = r0 + n;
            float* out = r + int64_t(y) * m;
            int32_t x = bWide ? BoxHalfRow8(r0, r1, out, m, w, bStream) : 0;
            for (; x + 4 <= m; x += 4)
            {
                const __m128 a0 = _mm_loadu_ps(r0 + 2 * x), a1 = _mm_loadu_ps(r0 + 2 * x + 4);
                const __m128 b0 = _mm_loadu_ps(r1 + 2 * x), b1 = _mm_loadu_ps(r1 + 2 * x + 4);
                const __m128 e0 = _mm_shuffle_ps(a0, a1, _MM_SHUFFLE(2, 0, 2, 0));
                const __m128 o0 = _mm_shuffle_ps(a0, a1, _MM_SHUFFLE(3, 1, 3, 1));
                const __m128 e1 = _mm_shuffle_ps(b0, b1, _MM_SHUFFLE(2, 0, 2, 0));
                const __m128 o1 = _mm_shuffle_ps(b0, b1, _MM_SHUFFLE(3, 1, 3, 1));
                // Adding to zero first repeats the scalar form's leading 0.0f. It also has an
                // effect: a block made only of negative zeros yields +0 in both forms.
                __m128 acc = _mm_add_ps(zero, _mm_mul_ps(e0, vw));
                acc = _mm_add_ps(acc, _mm_mul_ps(o0, vw));
                acc = _mm_add_ps(acc, _mm_mul_ps(e1, vw));
                acc = _mm_add_ps(acc, _mm_mul_ps(o1, vw));
                Store4(out + x, acc, bStream);
            }
            for (; x < m; ++x)
                out[x] = 0.0f + r0[2 * x] * w + r0[2 * x + 1] * w + r1[2 * x] * w + r1[2 * x + 1] * w;
        }
        if (bStream)
            _mm_sfence();
        return;
    }
    // For larger blocks the sums build up in the result row itself while the b source rows pass
    // one after another, so the source is read in memory order. The row must be zeroed first
    // because accumulation starts from what it holds.
    for (int32_t y = 0; y < m; ++y)
    {
        float* out = r + int64_t(y) * m;
        for (int32_t x = 0; x < m; ++x)
            out[x] = 0.0f;
        for (int32_t k = 0; k < b; ++k)
        {
            const float* row = s + (int64_t(y) * b + k) * n;
            for (int32_t x = 0; x < m; ++x)
            {
                float acc = out[x];
                const float* p = row + int64_t(x) * b;
                for (int32_t l = 0; l < b; ++l)
                    acc = acc + p[l] * w;
                out[x] = acc;
            }
        }
    }
}

// Enlarges by repeating each source cell over a b x b block; m must be a multiple of n. With n = 2
// and m = 8, b is 4 and source column 1 fills result columns 4..7.
template <class T>
void BlockCopy(const T* s, T* r, int32_t n, int32_t m)
{
    const int32_t b = m / n;
    for (int32_t y = 0; y < n; ++y)
    {
        T* out = r + int64_t(y) * b * m;
        const T* row = s + int64_t(y) * n;
        for (int32_t x = 0; x < n; ++x)
            for (int32_t l = 0; l < b; ++l)
                out[int64_t(x) * b + l] = row[x];
        // The first row of each block is complete by now, so the other b - 1 rows are plain copies
        // of it.
        for (int32_t k = 1; k < b; ++k)
            std::memcpy(out + int64_t(k) * m, out, size_t(m) * sizeof(T));
    }
}

// Result column x takes source column floor(x * n / m): for n = 3 and m = 5 that is 0, 0, 1, 1, 2.
// Since x is below m the index stays below n, and the 64-bit product avoids overflow for large
// sides. The column table is built once because every row uses the same one.
template <class T>
void Nearest(const T* s, T* r, int32_t n, int32_t m)
{
    std::vector<int32_t> vX(static_cast<size_t>(m));
    for (int32_t x = 0; x < m; ++x)
        vX[size_t(x)] = int32_t(int64_t(x) * n / m);
    for (int32_t y = 0; y < m; ++y)
    {
        const T* row = s + (int64_t(y) * n / m) * n;
        T* out = r + int64_t(y) * m;
        for (int32_t x = 0; x < m; ++x)
            out[x] = row[vX[size_t(x)]];
    }
}

bool IsPow2(int32_t v) { return v > 0 && (v & (v - 1)) == 0; }

} // namespace

// ---- the public resamplers ---------------------------------------------------------------------

int32_t UpsampleRefine(const float* s, float* r, int32_t n) { return Refine(s, r, n); }
// The caller provides the result storage in all of these wrappers, and the return value is the new
// side: n + 1 here, 2n - 1 for the refining form, n - 1 for the shrinking one.
int32_t UpsampleDual(const float* s, float* r, int32_t n) { return Dual(s, r, n); }
int32_t DownsampleDual(const float* s, float* r, int32_t n) { return Shrink(s, r, n); }
int32_t UpsampleRefine(const int16_t* s, int16_t* r, int32_t n) { return Refine(s, r, n); }
int32_t UpsampleDual(const int16_t* s, int16_t* r, int32_t n) { return Dual(s, r, n); }
int32_t DownsampleDual(const int16_t* s, int16_t* r, int32_t n) { return Shrink(s, r, n); }
int32_t UpsampleRefine(const int8_t* s, int8_t* r, int32_t n) { return Refine(s, r, n); }
int32_t UpsampleDual(const int8_t* s, int8_t* r, int32_t n) { return Dual(s, r, n); }
int32_t DownsampleDual(const int8_t* s, int8_t* r, int32_t n) { return Shrink(s, r, n); }

// ---- Resize -------------------------------------------------------------------------------------

template <int P>
BaseGrid* CXMGrid<P>::Resize(int32_t m, int32_t nKind) const
{
    const int32_t n = m_nSize;
    // The aligned resamplers divide by m - 1 and need two cells to interpolate between, so smaller
    // sides only copy the common cells, with the remainder filled from a zero value.
    if (n < 2 || m < 2)
        return Extend(m, 0, 100, false);
    if (m == n)
        return Clone();
    // One-bit grids have no resampling here, so callers must expect null for them. The two early
    // returns above still apply, so a one-bit grid of equal or tiny size does give a result.
    if constexpr (P == Tamb::UInt1)
        return nullptr;
    else
    {
        auto* g = static_cast<CXMGrid<P>*>(CreateXMGridForOverwrite(m, P));
        if (!g)
            return nullptr;
        const Cell* s = Cells();
        Cell* r = g->Cells();
        if constexpr (P == Tamb::Float32)
        {
            // The cubic forms need neighbours two cells away, so sources of side 2 or 3 asked for
            // kind 2 drop to the bilinear branch below.
            if (nKind == 2 && n >= 4)
            {
                // The order of tests matters, since two powers of two with m > n also pass the
                // multiple test. The borders differ too: 8 to 32 wraps around the edges, while 6
                // to 18 in blocks and 6 to 16 by sampling mirror them. Every cubic reduction is
                // sampled.
                if (IsPow2(n) && IsPow2(m) && m > n)
                    CubicPeriodic(s, r, n, m);
                else if (m > n && m % n == 0)
                    CubicMirroredBlocks(s, r, n, m);
                else
                    CubicSampled(s, r, n, m);
            }
            else if (nKind == 1 || nKind == 2)
            {
                // Three target sizes have plain averages instead of general sampling: for n = 5
                // these are 4, 6 and 9. For n = 2 the side 3 matches both enlarging tests, and
                // Dual, tested first, gives the same cells as Refine would.
                if (m == n - 1)
                    Shrink(s, r, n);
                else if (m == n + 1)
                    Dual(s, r, n);
                else if (int64_t(m) == 2 * int64_t(n) - 1)
                    Refine(s, r, n);
                else
                    BilinearAligned(s, r, n, m);
            }
            else if (IsPow2(n) && IsPow2(m))
            {
                // Any kind other than 1 or 2 arrives here for float grids. Between powers of two
                // the result is a true box average or exact repetition; other sizes take the
                // nearest cell.
                if (m < n)
                    BoxAverage(s, r, n, m);
                else
                    BlockCopy(s, r, n, m);
            }
            else
                Nearest(s, r, n, m);
        }
        else
        {
            // Integer cells have no cubic or box form: kind 0 is nearest even between powers of
            // two, and every other kind is linear.
            if (nKind == 0)
                Nearest(s, r, n, m);
            else if (m == n - 1)
                Shrink(s, r, n);
            else if (m == n + 1)
                Dual(s, r, n);
            else if (int64_t(m) == 2 * int64_t(n) - 1)
                Refine(s, r, n);
            else
            {
                for (int32_t y = 0; y < m; ++y)
                {
                    // Source position in 1/4096 of a cell, with the step n / m rather than the
                    // corner-aligned (n - 1) / (m - 1) of the float form. For n = 4 and m = 8, y =
                    // 3 gives 6144, which is row 1.5. The product is formed in 64 bits before the
                    // division.
                    const int32_t py = int32_t(int64_t(y) * n * 4096 / m);
                    for (int32_t x = 0; x < m; ++x)
                    {
                        const int32_t px = int32_t(int64_t(x) * n * 4096 / m);
                        r[int64_t(y) * m + x] = Cell(CXMGrid<P>::GetBilinearScaled(px, py, 4096, 0));
                    }
                }
            }
        }
        return g;
    }
}

// ---- Extend -------------------------------------------------------------------------------------

template <int P>
BaseGrid* CXMGrid<P>::Extend(int32_t m, int32_t nNum, int32_t nDen, bool bCentred) const
{
    const int32_t n = m_nSize;
    // An equal size returns a clone before the fill value is looked at, since there is no margin
    // to fill.
    if (m == n)
        return Clone();
    auto* g = static_cast<CXMGrid<P>*>(CreateXMGrid(m, P));
    if (!g)
        return nullptr;
    // c is the side of the block both grids share, k its offset in the result and o its offset in
    // the source. At most one offset is nonzero, and both stay 0 unless centring is asked for.
    int32_t c, k = 0, o = 0;
    if (m > n)
    {
        c = n;
        // An odd difference puts the extra row and column at the far end: going from 4 to 7 gives
        // k = 1, so one margin row before the block and two after it.
        if (bCentred)
            k = (m - n) / 2;
    }
    else
    {
        c = m;
        if (bCentred)
            o = (n - m) / 2;
    }
    // The fill first (every cell), the copied block over it.
    if (nNum != 0)
    {
        if constexpr (P == Tamb::Float32)
        {
            // Only float grids use the fraction nNum / nDen; the integer branch stores nNum
            // itself, and a one-bit grid is set throughout for any nonzero nNum.
            const float f = float(nNum) / float(nDen);
            std::fill(g->Cells(), g->Cells() + g->GetCount(), f);
        }
        else if constexpr (P == Tamb::UInt1)
        {
            // Filling whole bytes also sets the spare bits after the last cell, so those are
            // cleared again to leave only real cells set.
            std::memset(g->m_pData, 0xFF, g->m_nDataSize);
            ClearBitsPastCells(g->m_pData, g->GetCount());
        }
        else
            std::fill(g->Cells(), g->Cells() + g->GetCount(), Cell(nNum));
    }
    for (int32_t y = 0; y < c; ++y)
    {
        const int64_t iSrc = int64_t(o + y) * n + o, iDst = int64_t(k + y) * m + k;
        // Packed cells run on from row to row without padding, so a row can begin in the middle of
        // a byte, and source and result rows may sit at different bit positions. That rules out
        // memcpy and forces a bit-by-bit copy.
        if constexpr (P == Tamb::UInt1)
        {
            for (int32_t x = 0; x < c; ++x)
                SetPackedBit(g->m_pData, iDst + x, GetPackedBit(m_pData, iSrc + x));
        }
        else
            std::memcpy(g->Cells() + iDst, Cells() + iSrc, size_t(c) * sizeof(Cell));
    }
    return g;
}

// ---- Transform ----------------------------------------------------------------------------------

template <int P>
BaseGrid* CXMGrid<P>::Transform(int32_t nAngle, int32_t nSize, int32_t nDefaultNum, int32_t nDen) const
{
    // Checked for every cell type, though only the float branch divides by nDen; the integer
    // branches use nDefaultNum unscaled.
    if (nDen == 0)
        return nullptr;
    const int32_t n = m_nSize;
    if constexpr (P == Tamb::Float32)
    {
        // The angle becomes radians here: nAngle = 5400 comes to about 1.5708, a quarter turn.
        const float theta = float(nAngle) * 0.00029088822f;
        const float c = std::cos(theta), s = std::sin(theta);
        // A negative size asks for the square that encloses the rotated source, rounded to whole
        // cells. A source of side 100 turned by an eighth of a circle needs 141.42, so 141.
        if (nSize < 0)
            nSize = int32_t((std::fabs(c) + std::fabs(s)) * float(n) + 0.5f);
        auto* g = static_cast<CXMGrid<P>*>(CreateXMGridForOverwrite(nSize, P));
        if (!g)
            return nullptr;
        // Both centres are measured between the first and last cell, so a side of 4 has its centre
        // at 1.5 and the rotation leaves the middle of the grid in place for even and odd sides.
        const float sc = float(n - 1) * 0.5f, dc = float(nSize - 1) * 0.5f;
        const float fDefault = float(nDefaultNum) / float(nDen);
        float* out = g->Cells();
        for (int32_t y = 0; y < nSize; ++y)
        {
            const float v = float(y) - dc;
            for (int32_t x = 0; x < nSize; ++x)
            {
                const float u = float(x) - dc;
                // The mapping runs backwards, from each result cell to the source position it
                // samples. Every result cell is therefore written exactly once, where a forward
                // mapping would leave holes.
                const float px = (u * c + sc) - v * s, py = (u * s + sc) + v * c;
                out[int64_t(y) * nSize + x] = CXMGrid<P>::GetBilinear(px, py, fDefault);
            }
        }
        return g;
    }
    else
    {
        int32_t s = 0, c = 0;
        Tamb::SinCos(nAngle, s, c);
        // The sine and cosine are used here as whole numbers in 1/4096 units, so the sum is scaled
        // back by 4096, and adding 2048 first rounds to the nearest cell.
        if (nSize < 0)
            nSize = int32_t((int64_t(n) * (std::abs(s) + std::abs(c)) + 2048) / 4096);
        auto* g = static_cast<CXMGrid<P>*>(CreateXMGrid(nSize, P));
        // Covers both a failed creation, which returns null, and an empty result, which is
        // returned without walking any cells.
        if (!g || nSize <= 0)
            return g;
        // Fixed point of 1/8192 cell, walked by whole steps per column and row.
        const int64_t a = 1 - int64_t(nSize);
        // The source centre (n - 1) / 2 is (n - 1) * 4096 in these units, and cell 0 of the result
        // lies (1 - nSize) / 2 cells from its centre, which scaled by c becomes a * c. With nSize
        // = n, s = 0 and c = 4096 the two parts cancel and the walk starts at position 0.
        int64_t rowX = int64_t(n - 1) * 4096 + a * c - a * s, rowY = int64_t(n - 1) * 4096 + a * s + a * c;
        for (int32_t y = 0; y < nSize; ++y)
        {
            int64_t px = rowX, py = rowY;
            for (int32_t x = 0; x < nSize; ++x)
            {
                const int32_t v = CXMGrid<P>::GetBilinearScaled(int32_t(px), int32_t(py), 8192, nDefaultNum);
                const int64_t i = int64_t(y) * nSize + x;
                if constexpr (P == Tamb::UInt1)
                    SetPackedBit(g->m_pData, i, v != 0);
                else
                    g->Cells()[i] = Cell(v);
                // One column moves the position by c / 4096 of a cell, which is 2 * c in 1/8192
                // units; c = 4096 gives 8192, one whole cell. The steps are integers, so no
                // rounding error builds up along a row.
                px += 2 * c;
                py += 2 * s;
            }
            // A row step is the column step turned by a quarter circle, hence the swapped terms
            // and the minus sign.
            rowX -= 2 * s;
            rowY += 2 * c;
        }
        return g;
    }
}

// ---- Offset -------------------------------------------------------------------------------------

template <int P>
BaseGrid* CXMGrid<P>::Offset(int32_t dx, int32_t dy) const
{
    const int32_t n = m_nSize;
    auto* g = static_cast<CXMGrid<P>*>(CreateXMGridForOverwrite(n, P));
    // The empty grid must leave here, because Wrap below would divide by n = 0.
    if (!g || n == 0)
        return g;
    // Shifts of any size or sign reduce to 0 .. n - 1, so dx = -1 with n = 5 becomes a shift by 4.
    const int32_t sx = Wrap(dx, n), sy = Wrap(dy, n);
    for (int32_t y = 0; y < n; ++y)
    {
        const int64_t iSrc = int64_t(y) * n, iDst = int64_t((y + sy) % n) * n;
        if constexpr (P == Tamb::UInt1)
        {
            for (int32_t x = 0; x < n; ++x)
                SetPackedBit(g->m_pData, iDst + (x + sx) % n, GetPackedBit(m_pData, iSrc + x));
        }
        else
        {
            const Cell* src = Cells() + iSrc;
            Cell* dst = g->Cells() + iDst;
            // A shifted row is two straight pieces. With n = 5 and sx = 4, the first source cell
            // goes to column 4 and the other four go to columns 0..3. For sx = 0 the first copy
            // takes the whole row and the second copies nothing.
            std::memcpy(dst + sx, src, size_t(n - sx) * sizeof(Cell));
            std::memcpy(dst, src + (n - sx), size_t(sx) * sizeof(Cell));
        }
    }
    return g;
}

BaseGrid* GridOffset(const BaseGrid* g, int32_t dx, int32_t dy)
{
    // Picks the typed grid from the packing stored in it; g must not be null. A packing without a
    // case gives null, so callers have to test the result.
    switch (g->m_packing)
    {
    case Tamb::UInt1: return AsXMGrid<Tamb::UInt1>(g)->Offset(dx, dy);
    case Tamb::Int8: return AsXMGrid<Tamb::Int8>(g)->Offset(dx, dy);
    case Tamb::Int16: return AsXMGrid<Tamb::Int16>(g)->Offset(dx, dy);
    case Tamb::Float32: return AsXMGrid<Tamb::Float32>(g)->Offset(dx, dy);
    default: return nullptr;
    }
}


// ---- drawing one grid into another ---------------------------------------------------------------

namespace {

// Converting a float outside the int range is undefined in C++, so such values are clamped to the
// limits and NaN becomes 0. The comparison is made in double because 2147483647 has no exact
// float.
int32_t TruncToInt(float f)
{
    const double d = f;
    return !(d == d) ? 0 : d <= -2147483648.0 ? INT32_MIN : d >= 2147483647.0 ? INT32_MAX : int32_t(d);
}
// Halves move away from zero: 2.5 gives 3 and -2.5 gives -3.
int32_t RoundToInt(float f) { return TruncToInt(f < 0 ? f - 0.5f : f + 0.5f); }

// The combining step of one operator, on one cell and on four lanes (max/min keep the
// destination on ties and NaN, as the comparisons do).
template <char Op>
inline float Combine(float d, float S)
{
    if constexpr (Op == '+')
        return d + S;
    else if constexpr (Op == '-')
        return d - S;
    else if constexpr (Op == '=')
        return S;
    else if constexpr (Op == '*')
        return d * S;
    else if constexpr (Op == '>')
        return S > d ? S : d;
    else
        return S < d ? S : d;
}
// _mm_max_ps and _mm_min_ps return their second operand on ties and NaN, so d has to stay second;
// swapping the operands would break the match with Combine.
template <char Op>
inline __m128 Combine4(__m128 d, __m128 S)
{
    if constexpr (Op == '+')
        return _mm_add_ps(d, S);
    else if constexpr (Op == '-')
        return _mm_sub_ps(d, S);
    else if constexpr (Op == '=')
        return S;
    else if constexpr (Op == '*')
        return _mm_mul_ps(d, S);
    else if constexpr (Op == '>')
        return _mm_max_ps(S, d);
    else
        return _mm_min_ps(S, d);
}

// What stays constant over one draw, shared by DrawCell and DrawRow: the borrowed grids and
// optional mask, the rotation, the centres of both grids, the inverse size, and the factor and
// offset applied to each sample. A null mk means no mask.
struct DrawFrame
{
    const CXMGrid<Tamb::Float32>* src;
    float* d;
    const float* mk;
    int32_t nDst, nSrc;
    float c, sn, sc, cx, cy, invSize, fMul, fAdd;
};

// One destination cell as the plain walk takes it.
template <char Op>
inline void DrawCell(const DrawFrame& f, int32_t r, int32_t q)
{
    const int64_t i = int64_t(r) * f.nDst + q;
    // The mask is a plain on/off test: zero leaves the destination cell as it is, and any other
    // value draws at full strength.
    if (f.mk && f.mk[i] == 0.0f)
        return;
    // The offset from the destination centre is divided by the size, rotated, and then moved to
    // the source centre, which gives the source position this cell shows.
    const float u = (float(q) - f.cx) * f.invSize, v = (float(r) - f.cy) * f.invSize;
    const float sx = u * f.c - v * f.sn + f.sc, sy = u * f.sn + v * f.c + f.sc;
    f.d[i] = Combine<Op>(f.d[i], f.src->CXMGrid<Tamb::Float32>::GetBilinear(sx, sy, 0.0f) * f.fMul + f.fAdd);
}

// Columns q0 .. q1 of row r, four at a time: the sample positions and the bilinear blend in the
// plain walk's operations and order, lanes outside the source taking 0. A group with a lane on
// the source's last row or column (whose blend has fewer corners) goes cell by cell.
template <char Op>
void DrawRow(const DrawFrame& f, int32_t r, int32_t q0, int32_t q1)
{
    const float* s = static_cast<const float*>(f.src->m_pData);
    const int32_t n = f.nSrc;
    const float v = (float(r) - f.cy) * f.invSize;
    const __m128 vvs = _mm_set1_ps(v * f.sn), vvc = _mm_set1_ps(v * f.c);
    const __m128 vc = _mm_set1_ps(f.c), vsn = _mm_set1_ps(f.sn), vsc = _mm_set1_ps(f.sc), vcx = _mm_set1_ps(f.cx);
    const __m128 vinv = _mm_set1_ps(f.invSize), vMul = _mm_set1_ps(f.fMul), vAdd = _mm_set1_ps(f.fAdd);
    // Positions strictly between -1 and n count as inside the source, on both axes; the
    // comparisons are false for NaN, so such lanes count as outside.
    const __m128 vLo = _mm_set1_ps(-1.0f), vHi = _mm_set1_ps(float(n)), zero = _mm_setzero_ps();
    const __m128i vLast = _mm_set1_epi32(n - 1), vStep = _mm_set_epi32(3, 2, 1, 0);
    float* drow = f.d + int64_t(r) * f.nDst;
    const float* mrow = f.mk ? f.mk + int64_t(r) * f.nDst : nullptr;
    int32_t q = q0;
    for (; q + 4 <= q1; q += 4)
    {
        __m128 keep = zero;
        if (mrow)
        {
            keep = _mm_cmpeq_ps(_mm_loadu_ps(mrow + q), zero);
            // Four masked-out cells need neither sampling nor a store. A partly masked group goes
            // on, and keep restores its masked lanes at the end.
            if (_mm_movemask_ps(keep) == 15)
                continue;
        }
        const __m128 u = _mm_mul_ps(_mm_sub_ps(_mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(q), vStep)), vcx), vinv);
        const __m128 sx = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(u, vc), vvs), vsc);
        const __m128 sy = _mm_add_ps(_mm_add_ps(_mm_mul_ps(u, vsn), vvc), vsc);
        const __m128 in = _mm_and_ps(_mm_and_ps(_mm_cmpgt_ps(sx, vLo), _mm_cmplt_ps(sx, vHi)),
                                     _mm_and_ps(_mm_cmpgt_ps(sy, vLo), _mm_cmplt_ps(sy, vHi)));
        const int nIn = _mm_movemask_ps(in);
        // A group wholly outside the source keeps this zero and is still combined: '=' then writes
        // fAdd there and '*' multiplies by fAdd. Only the mask leaves cells of the span untouched.
        __m128 sample = zero;
        if (nIn)
        {
            // Truncation goes toward zero, so a position of -0.25 gets index 0 and fraction -0.25.
            // The blend then continues the slope of the first two cells: 4 and 8 give 3.
            const __m128i x0 = _mm_cvttps_epi32(sx), y0 = _mm_cvttps_epi32(sy);
            const __m128 inner = _mm_and_ps(in, _mm_castsi128_ps(_mm_and_si128(_mm_cmplt_epi32(x0, vLast),
                                                                                 _mm_cmplt_epi32(y0, vLast))));
            const int nInner = _mm_movemask_ps(inner);
            if (nInner != nIn)
            {
                for (int k = 0; k < 4; ++k)
                    DrawCell<Op>(f, r, q + k);
                continue;
            }
            alignas(16) int32_t ax[4], ay[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(ax), x0);
            _mm_store_si128(reinterpret_cast<__m128i*>(ay), y0);
            const float* p[4];
            // Lanes outside the source are pointed at cell 0 so that the pair loads have something
            // to read, and their value is masked off later. At this point at least one lane is
            // inner, which means n is at least 2 and the cells at s, s + 1, s + n and s + n + 1
            // exist.
            for (int k = 0; k < 4; ++k)
                p[k] = (nInner >> k) & 1 ? s + (int64_t(ay[k]) * n + ax[k]) : s;
            // Each lane's two corners of a row are neighbours: loaded as pairs, then split.
            const auto pairs = [](const float* a, const float* b) {
                return _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(a)),
                                    reinterpret_cast<const __m64*>(b));
            };
            const __m128 t01 = pairs(p[0], p[1]), t23 = pairs(p[2], p[3]);
            const __m128 b01 = pairs(p[0] + n, p[1] + n), b23 = pairs(p[2] + n, p[3] + n);
            const __m128 c00 = _mm_shuffle_ps(t01, t23, _MM_SHUFFLE(2, 0, 2, 0));
            const __m128 c10 = _mm_shuffle_ps(t01, t23, _MM_SHUFFLE(3, 1, 3, 1));
            const __m128 c01 = _mm_shuffle_ps(b01, b23, _MM_SHUFFLE(2, 0, 2, 0));
            const __m128 c11 = _mm_shuffle_ps(b01, b23, _MM_SHUFFLE(3, 1, 3, 1));
            const __m128 fx = _mm_sub_ps(sx, _mm_cvtepi32_ps(x0)), fy = _mm_sub_ps(sy, _mm_cvtepi32_ps(y0));
            const __m128 k11 = _mm_add_ps(_mm_sub_ps(_mm_sub_ps(c11, c01), c10), c00);
            const __m128 lin = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(c01, c00), fy), _mm_mul_ps(_mm_sub_ps(c10, c00), fx));
            const __m128 val = _mm_add_ps(c00, _mm_add_ps(_mm_mul_ps(k11, _mm_mul_ps(fy, fx)), lin));
            sample = _mm_and_ps(inner, val);
        }
        const __m128 dv = _mm_loadu_ps(drow + q);
        const __m128 res = Combine4<Op>(dv, _mm_add_ps(_mm_mul_ps(sample, vMul), vAdd));
        // A per-lane choice without branches: masked lanes get their old bits back, the others
        // take the combined value.
        _mm_storeu_ps(drow + q, _mm_or_ps(_mm_and_ps(keep, dv), _mm_andnot_ps(keep, res)));
    }
    for (; q < q1; ++q)
        DrawCell<Op>(f, r, q);
}

// f called with the operator as a compile-time constant (std::integral_constant<char, op>).
template <class F>
void WithDrawOp(char op, F&& f)
{
    // Each case instantiates f separately, so the operator is tested once per draw and not per
    // cell. Anything unlisted is treated as '<', so the caller has to reject unknown operators
    // first, as GridDraw does.
    switch (op)
    {
    case '+': return f(std::integral_constant<char, '+'>());
    case '-': return f(std::integral_constant<char, '-'>());
    case '=': return f(std::integral_constant<char, '='>());
    case '*': return f(std::integral_constant<char, '*'>());
    case '>': return f(std::integral_constant<char, '>'>());
    default: return f(std::integral_constant<char, '<'>());
    }
}

} // namespace

void GridDraw(BaseGrid* gDst, const BaseGrid* gSrc, const BaseGrid* pMask, const GridDrawParams& p)
{
    // Requests that do not fit are dropped silently with the destination unchanged. Both scales
    // must be positive because each ends up in a divisor, and the mask must have the destination's
    // side because one index addresses both.
    if (!gDst || !gSrc || gDst->m_packing != Tamb::Float32 || gSrc->m_packing != Tamb::Float32 || p.m_nParamScale <= 0 ||
        p.m_nSizeScale <= 0 || (pMask && (pMask->m_packing != Tamb::Float32 || pMask->m_nSize != gDst->m_nSize)))
        return;
    const auto* src = AsXMGrid<Tamb::Float32>(gSrc);
    const char op = p.m_cOp;
    if (op != '+' && op != '-' && op != '=' && op != '*' && op != '>' && op != '<')
        return;
    const float inv = 1.0f / float(p.m_nParamScale);
    // Size, factor and offset are integers over the common m_nParamScale: with a scale of 100, an
    // m_nMul of 50 means about 0.5. The position and the angle are not divided by it.
    const float fSize = float(p.m_nSizeScale) * inv, fMul = float(p.m_nMul) * inv, fAdd = float(p.m_nAdd) * inv;
    const float fAngle = float(p.m_nAngle) * 0.00029088822f;
    float fx = float(p.m_nX), fy = float(p.m_nY);
    float* d = static_cast<float*>(gDst->m_pData);
    const float* mk = pMask ? static_cast<const float*>(pMask->m_pData) : nullptr;
    const int32_t nDst = gDst->m_nSize, nSrc = gSrc->m_nSize;
    constexpr float fTiny = 1.4210855e-14f;  // 2^-46
    // With no shift, turn or scaling, cells correspond one to one and sampling can be skipped. The
    // squares compare magnitudes without regard to sign. The even side makes the cell count a
    // multiple of four, for example 6 x 6 = 36, so the groups of four below end exactly at the
    // last cell.
    if (nDst == nSrc && nDst % 2 == 0 && fx * fx <= fTiny && fy * fy <= fTiny && fAngle * fAngle <= fTiny &&
        (fSize - 1.0f) * (fSize - 1.0f) <= fTiny)
    {
        const float* s = static_cast<const float*>(gSrc->m_pData);
        WithDrawOp(op, [&](auto tOp) {
            for (int64_t i = 0, e = gDst->GetCount(); i < e; i += 4)
            {
                if (mk && mk[i] == 0.0f && mk[i + 1] == 0.0f && mk[i + 2] == 0.0f && mk[i + 3] == 0.0f)
                    continue;
                for (int k = 0; k < 4; ++k)
                    if (!mk || mk[i + k] != 0.0f)
                        d[i + k] = Combine<decltype(tOp)::value>(d[i + k], s[i + k] * fMul + fAdd);
            }
        });
        return;
    }
    const float c = std::cos(fAngle), sn = std::sin(fAngle);
    // The side of the upright square that encloses the turned and scaled source: 64 cells at size
    // 0.5, turned by an eighth of a circle, need about 45.25.
    const float t = (std::fabs(sn) + std::fabs(c)) * float(nSrc) * fSize;
    // Positions normally shift the source from the centre of the destination; here they name the
    // corner of the enclosing square. With nDst = 100, t = 40 and m_nX = 10, fx becomes -20 and
    // the columns drawn are 10 to 49.
    if (p.m_bTopLeft)
    {
        fx -= (float(nDst) - t) / 2.0f;
        fy -= (float(nDst) - t) / 2.0f;
    }
    // Limits the walk to the destination cells the enclosing square can reach. When the square
    // lies entirely outside, b ends at or below a and the loops simply do not run.
    auto span = [&](float off, int32_t& a, int32_t& b) {
        a = std::max(0, TruncToInt((float(nDst) - t) / 2.0f + off));
        b = std::min(nDst, RoundToInt((float(nDst) + t) / 2.0f + off));
    };
    int32_t r0, r1, q0, q1;
    span(fy, r0, r1);
    span(fx, q0, q1);
    const float invSize = 1.0f / fSize;
    // Centres are in cell indexes, where the middle of a side of 100 is 49.5; span works in cell
    // edges instead and so uses half the full side.
    const float cx = float(nDst - 1) / 2.0f + fx, cy = float(nDst - 1) / 2.0f + fy, sc = float(nSrc - 1) / 2.0f;
    const DrawFrame f{src, d, mk, nDst, nSrc, c, sn, sc, cx, cy, invSize, fMul, fAdd};
    WithDrawOp(op, [&](auto tOp) {
        for (int32_t r = r0; r < r1; ++r)
            DrawRow<decltype(tOp)::value>(f, r, q0, q1);
    });
}

// The member templates are defined in this source file, so other translation units can link to
// them only through these explicit instantiations. A further cell type needs its own line below,
// and a case in GridOffset.
#define KESH_GRID_RESAMPLE_MEMBERS(P)                                                                            \
    template BaseGrid* CXMGrid<P>::Resize(int32_t, int32_t) const;                                               \
    template BaseGrid* CXMGrid<P>::Extend(int32_t, int32_t, int32_t, bool) const;                                \
    template BaseGrid* CXMGrid<P>::Transform(int32_t, int32_t, int32_t, int32_t) const;                          \
    template BaseGrid* CXMGrid<P>::Offset(int32_t, int32_t) const;

KESH_GRID_RESAMPLE_MEMBERS(Tamb::UInt1)
KESH_GRID_RESAMPLE_MEMBERS(Tamb::Int8)
KESH_GRID_RESAMPLE_MEMBERS(Tamb::Int16)
KESH_GRID_RESAMPLE_MEMBERS(Tamb::Float32)

} // namespace Kesh
