// The box blur of Float32 grids: the mean over a (2r + 1)^2 window that wraps around both edges.
// Separable, on running sums, so the cost does not grow with the radius: a row pass writes the
// row-window sums into a scratch array (sixteen rows at a time, one per vector lane), and a column
// pass runs one running sum per column over that array, four columns a step. Every sum adds and
// drops its cells in one fixed order, the same in every form.
#include <emmintrin.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "raster/rgFields.h"
#include "raster/rgGridInternal.h"

namespace Kesh {

namespace {

inline int32_t Mod(int64_t a, int32_t n)
{
    const int64_t m = a % n;
    return int32_t(m < 0 ? m + n : m);
}

// The window's cells that leave and enter at each step: (i - r) mod n and (i + r + 1) mod n.
struct BlurIndices
{
    std::vector<int32_t> aOut, aIn;
    BlurIndices(int32_t n, int32_t r) : aOut(size_t(n)), aIn(static_cast<size_t>(n))
    {
        for (int32_t i = 0; i < n; ++i)
        {
            aOut[size_t(i)] = Mod(int64_t(i) - r, n);
            aIn[size_t(i)] = Mod(int64_t(i) + r + 1, n);
        }
    }
};

// The row-window sums of R rows whose cells are apRows[j], into apSums[j].
template <int R>
void RowSums(const float* const* apRows, float* const* apSums, int32_t n, int32_t r, const BlurIndices& ix)
{
    float s[R];
    for (int j = 0; j < R; ++j)
        s[j] = apRows[j][0];
    for (int32_t k = 1; k <= r; ++k)
    {
        const int32_t a = Mod(k, n), b = Mod(int64_t(n) - k, n);
        for (int j = 0; j < R; ++j)
            s[j] = (s[j] + apRows[j][a]) + apRows[j][b];
    }
    const int32_t* pOut = ix.aOut.data();
    const int32_t* pIn = ix.aIn.data();
    for (int32_t x = 0; x < n; ++x)
    {
        const int32_t o = pOut[x], i = pIn[x];
        for (int j = 0; j < R; ++j)
        {
            apSums[j][x] = s[j];
            s[j] = (s[j] - apRows[j][o]) + apRows[j][i];
        }
    }
}

// S = (S + a) + b over n floats, and S = (S - a) + b.
void AddTwo(float* s, const float* a, const float* b, int32_t n)
{
    int32_t x = 0;
    for (; x + 4 <= n; x += 4)
        _mm_storeu_ps(s + x, _mm_add_ps(_mm_add_ps(_mm_loadu_ps(s + x), _mm_loadu_ps(a + x)), _mm_loadu_ps(b + x)));
    for (; x < n; ++x)
        s[x] = (s[x] + a[x]) + b[x];
}
void SubAdd(float* s, const float* a, const float* b, int32_t n)
{
    int32_t x = 0;
    for (; x + 4 <= n; x += 4)
        _mm_storeu_ps(s + x, _mm_add_ps(_mm_sub_ps(_mm_loadu_ps(s + x), _mm_loadu_ps(a + x)), _mm_loadu_ps(b + x)));
    for (; x < n; ++x)
        s[x] = (s[x] - a[x]) + b[x];
}

// The column-window sums over the row sums T: calls emit(y, S) with the sums of row y.
template <class Emit>
void ColumnSums(const float* t, float* s, int32_t n, int32_t r, const BlurIndices& ix, Emit emit)
{
    for (int32_t x = 0; x < n; ++x)
        s[x] = t[x];
    for (int32_t k = 1; k <= r; ++k)
        AddTwo(s, t + int64_t(Mod(k, n)) * n, t + int64_t(Mod(int64_t(n) - k, n)) * n, n);
    for (int32_t y = 0; y < n; ++y)
    {
        emit(y, static_cast<const float*>(s));
        SubAdd(s, t + int64_t(ix.aOut[size_t(y)]) * n, t + int64_t(ix.aIn[size_t(y)]) * n, n);
    }
}

// Sixteen rows at once, one row per SSE lane: the rows are interleaved into X (cell x of row j at
// x * 16 + j), the four running sums step along x exactly as one row's would, and the sums are
// stored back row by row. X and O hold 16 n floats, 16-byte aligned.
void RowSums16(const float* const* apRows, float* const* apSums, int32_t n, int32_t r, const BlurIndices& ix,
               float* X, float* O)
{
    for (int jb = 0; jb < 16; jb += 4)
    {
        int32_t x = 0;
        for (; x + 4 <= n; x += 4)
        {
            __m128 a = _mm_loadu_ps(apRows[jb] + x), b = _mm_loadu_ps(apRows[jb + 1] + x);
            __m128 c = _mm_loadu_ps(apRows[jb + 2] + x), d = _mm_loadu_ps(apRows[jb + 3] + x);
            _MM_TRANSPOSE4_PS(a, b, c, d);
            _mm_store_ps(X + int64_t(x) * 16 + jb, a);
            _mm_store_ps(X + int64_t(x + 1) * 16 + jb, b);
            _mm_store_ps(X + int64_t(x + 2) * 16 + jb, c);
            _mm_store_ps(X + int64_t(x + 3) * 16 + jb, d);
        }
        for (; x < n; ++x)
            for (int j = 0; j < 4; ++j)
                X[int64_t(x) * 16 + jb + j] = apRows[jb + j][x];
    }
    __m128 s[4];
    for (int q = 0; q < 4; ++q)
        s[q] = _mm_load_ps(X + 4 * q);
    for (int32_t k = 1; k <= r; ++k)
    {
        const float* pa = X + int64_t(Mod(k, n)) * 16;
        const float* pb = X + int64_t(Mod(int64_t(n) - k, n)) * 16;
        for (int q = 0; q < 4; ++q)
            s[q] = _mm_add_ps(_mm_add_ps(s[q], _mm_load_ps(pa + 4 * q)), _mm_load_ps(pb + 4 * q));
    }
    const int32_t* pOut = ix.aOut.data();
    const int32_t* pIn = ix.aIn.data();
    for (int32_t x = 0; x < n; ++x)
    {
        const float* po = X + int64_t(pOut[x]) * 16;
        const float* pi = X + int64_t(pIn[x]) * 16;
        float* pd = O + int64_t(x) * 16;
        for (int q = 0; q < 4; ++q)
        {
            _mm_store_ps(pd + 4 * q, s[q]);
            s[q] = _mm_add_ps(_mm_sub_ps(s[q], _mm_load_ps(po + 4 * q)), _mm_load_ps(pi + 4 * q));
        }
    }
    for (int jb = 0; jb < 16; jb += 4)
    {
        int32_t x = 0;
        for (; x + 4 <= n; x += 4)
        {
            __m128 a = _mm_load_ps(O + int64_t(x) * 16 + jb), b = _mm_load_ps(O + int64_t(x + 1) * 16 + jb);
            __m128 c = _mm_load_ps(O + int64_t(x + 2) * 16 + jb), d = _mm_load_ps(O + int64_t(x + 3) * 16 + jb);
            _MM_TRANSPOSE4_PS(a, b, c, d);
            _mm_storeu_ps(apSums[jb] + x, a);
            _mm_storeu_ps(apSums[jb + 1] + x, b);
            _mm_storeu_ps(apSums[jb + 2] + x, c);
            _mm_storeu_ps(apSums[jb + 3] + x, d);
        }
        for (; x < n; ++x)
            for (int j = 0; j < 4; ++j)
                apSums[jb + j][x] = O[int64_t(x) * 16 + jb + j];
    }
}

struct alignas(16) Lanes
{
    float f[4];
};

// The row pass over a whole grid: row(y, k, j) gives row y of input k (j its place in a block of
// sixteen) and sum(y, k) its destination.
template <int K, class RowFn, class SumFn>
void RowPass(int32_t n, int32_t r, const BlurIndices& ix, RowFn row, SumFn sum)
{
    int32_t y = 0;
    if (n >= 16)
    {
        std::vector<Lanes> aX(size_t(4) * size_t(n)), aO(size_t(4) * size_t(n));
        for (; y + 16 <= n; y += 16)
            for (int k = 0; k < K; ++k)
            {
                const float* apRows[16];
                float* apSums[16];
                for (int j = 0; j < 16; ++j)
                {
                    apRows[j] = row(y + j, k, j);
                    apSums[j] = sum(y + j, k);
                }
                RowSums16(apRows, apSums, n, r, ix, reinterpret_cast<float*>(aX.data()),
                          reinterpret_cast<float*>(aO.data()));
            }
    }
    for (; y < n; ++y)
    {
        const float* apRows[K];
        float* apSums[K];
        for (int k = 0; k < K; ++k)
        {
            apRows[k] = row(y, k, 0);
            apSums[k] = sum(y, k);
        }
        RowSums<K>(apRows, apSums, n, r, ix);
    }
}

// One scratch per thread, so that blurs on several threads never share it.
std::vector<float>& BlurScratch()
{
    thread_local std::vector<float> t_a;
    return t_a;
}

void BlurCells(const float* pSrc, float* pDst, int32_t n, int32_t r)
{
    const BlurIndices ix(n, r);
    // The row sums live in the thread's blur scratch, kept between calls (GridBlurFreeScratch
    // gives it back): a fresh block of n^2 floats would cost its page faults at every call.
    std::vector<float>& aT = BlurScratch();
    if (aT.size() < size_t(n) * size_t(n))
        aT.resize(size_t(n) * size_t(n));
    std::vector<float> aS(static_cast<size_t>(n));
    float* t = aT.data();
    RowPass<1>(
        n, r, ix, [&](int32_t y, int, int) { return pSrc + int64_t(y) * n; },
        [&](int32_t y, int) { return t + int64_t(y) * n; });
    const int64_t nWindow = (2 * int64_t(r) + 1) * (2 * int64_t(r) + 1);
    const float f = 1.0f / float(nWindow);
    const __m128 vf = _mm_set1_ps(f);
    ColumnSums(t, aS.data(), n, r, ix, [&](int32_t y, const float* s) {
        float* o = pDst + int64_t(y) * n;
        int32_t x = 0;
        for (; x + 4 <= n; x += 4)
            _mm_storeu_ps(o + x, _mm_mul_ps(vf, _mm_loadu_ps(s + x)));
        for (; x < n; ++x)
            o[x] = f * s[x];
    });
}

void BlurCellsMasked(const float* pSrc, float* pDst, int32_t n, int32_t r, const BaseGrid* pMask)
{
    const BlurIndices ix(n, r);
    std::vector<uint8_t> aSet(size_t(n) * size_t(n));
    for (int64_t i = 0, nCells = int64_t(n) * n; i < nCells; ++i)
        aSet[size_t(i)] = GridCellIsSet(pMask, i) ? 1 : 0;
    std::vector<float> aV(size_t(n) * size_t(n)), aW(size_t(n) * size_t(n)), aS(static_cast<size_t>(n)), aSW(static_cast<size_t>(n));
    // The masked values and weights of up to four rows at a time.
    std::vector<float> aRows(size_t(32) * size_t(n));
    RowPass<2>(
        n, r, ix,
        [&](int32_t y, int k, int j) {
            float* p = aRows.data() + int64_t(16 * k + j) * n;
            const float* c = pSrc + int64_t(y) * n;
            const uint8_t* m = aSet.data() + int64_t(y) * n;
            for (int32_t x = 0; x < n; ++x)
                p[x] = m[x] ? (k == 0 ? c[x] : 1.0f) : 0.0f;
            return static_cast<const float*>(p);
        },
        [&](int32_t y, int k) { return (k == 0 ? aV.data() : aW.data()) + int64_t(y) * n; });
    // The weight sums of a row are found beside the value sums: run the weight columns one row
    // ahead into their own running sums.
    std::vector<float> aWRow(size_t(n) * size_t(n));
    ColumnSums(aW.data(), aSW.data(), n, r, ix, [&](int32_t y, const float* s) {
        std::copy(s, s + n, aWRow.data() + int64_t(y) * n);
    });
    ColumnSums(aV.data(), aS.data(), n, r, ix, [&](int32_t y, const float* s) {
        const int64_t nRow = int64_t(y) * n;
        for (int32_t x = 0; x < n; ++x)
            pDst[nRow + x] = aSet[size_t(nRow + x)] ? s[x] / aWRow[size_t(nRow + x)] : pSrc[nRow + x];
    });
}

bool MaskFits(const BaseGrid* g, const BaseGrid* pMask)
{
    return pMask && pMask->m_nSize == g->m_nSize;
}

} // namespace

void GridBlurFreeScratch()
{
    std::vector<float>().swap(BlurScratch());
}

int32_t GridBlurRadius(int32_t nRadius, int32_t n)
{
    if (nRadius < 1)
        return 1;
    return nRadius < n - 1 ? nRadius : n - 1;
}

BaseGrid* GridBlur(const BaseGrid* g, int32_t nRadius)
{
    if (g->m_packing != Tamb::Float32)
        return nullptr;
    BaseGrid* d = CreateXMGridForOverwrite(g->m_nSize, Tamb::Float32);
    if (d && g->m_nSize > 0)
        BlurCells(static_cast<const float*>(g->m_pData), static_cast<float*>(d->m_pData), g->m_nSize,
                  GridBlurRadius(nRadius, g->m_nSize));
    return d;
}

BaseGrid* GridBlurInPlace(BaseGrid* g, int32_t nRadius)
{
    if (g->m_packing == Tamb::Float32 && g->m_nSize > 0)
        BlurCells(static_cast<const float*>(g->m_pData), static_cast<float*>(g->m_pData), g->m_nSize,
                  GridBlurRadius(nRadius, g->m_nSize));
    return g;
}

BaseGrid* GridBlurMasked(const BaseGrid* g, int32_t nRadius, const BaseGrid* pMask)
{
    if (g->m_packing != Tamb::Float32 || !MaskFits(g, pMask))
        return nullptr;
    BaseGrid* d = CreateXMGridForOverwrite(g->m_nSize, Tamb::Float32);
    if (d && g->m_nSize > 0)
        BlurCellsMasked(static_cast<const float*>(g->m_pData), static_cast<float*>(d->m_pData), g->m_nSize,
                        GridBlurRadius(nRadius, g->m_nSize), pMask);
    return d;
}

BaseGrid* GridBlurInPlaceMasked(BaseGrid* g, int32_t nRadius, const BaseGrid* pMask)
{
    if (g->m_packing == Tamb::Float32 && MaskFits(g, pMask) && g->m_nSize > 0)
        BlurCellsMasked(static_cast<const float*>(g->m_pData), static_cast<float*>(g->m_pData), g->m_nSize,
                        GridBlurRadius(nRadius, g->m_nSize), pMask);
    return g;
}

} // namespace Kesh
