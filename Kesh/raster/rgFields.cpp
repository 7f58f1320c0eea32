// Fields derived from a grid's shape: the two-pass chamfer distance to the set cells, the wave of
// least path costs from origins, the local orientation of regions, the relief measures of Float32
// height grids and the nearest and farthest set cells from a point.
#include <emmintrin.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "raster/rgFields.h"
#include "raster/rgGridInternal.h"
#include "raster/rgKernels.h"

namespace Kesh {

namespace {

// Masks off the sign bit, so 0.0 and -0.0 are both unset, while NaN and denormals count as set.
inline bool FloatSet(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return (u & 0x7FFFFFFFu) != 0;
}

// The % operator takes the sign of a, so a negative remainder is moved up by n: -1 with n = 5
// gives 4. n must be positive.
inline int32_t FieldMod(int64_t a, int32_t n)
{
    const int64_t m = a % n;
    return int32_t(m < 0 ? m + n : m);
}

// Clamps at the top only; callers pass sums of non-negative distances and steps.
inline int32_t Saturate32(int64_t v) { return v > INT32_MAX ? INT32_MAX : int32_t(v); }

// One byte per cell: whether it is set (read before anything is written, for the in-place forms).
std::vector<uint8_t> SetFlags(const BaseGrid* g)
{
    // Both distance transforms take this copy before writing any cell, which is what lets the
    // output be the source grid itself.
    const int64_t nCells = g->GetCount();
    std::vector<uint8_t> a(static_cast<size_t>(nCells));
    uint8_t* f = a.data();
    // The packing picked once, not per cell.
    switch (g->m_packing)
    {
    case Tamb::Float32:
    {
        const auto* c = static_cast<const uint32_t*>(g->m_pData);
        for (int64_t i = 0; i < nCells; ++i)
            f[i] = (c[i] & 0x7FFFFFFFu) != 0;
        break;
    }
    case Tamb::Int16:
    {
        const auto* c = static_cast<const int16_t*>(g->m_pData);
        for (int64_t i = 0; i < nCells; ++i)
            f[i] = c[i] != 0;
        break;
    }
    case Tamb::Int8:
    {
        const auto* c = static_cast<const int8_t*>(g->m_pData);
        for (int64_t i = 0; i < nCells; ++i)
            f[i] = c[i] != 0;
        break;
    }
    default:
        for (int64_t i = 0; i < nCells; ++i)
            f[i] = GridCellIsSet(g, i) ? 1 : 0;
    }
    return a;
}

// ---- distance transform --------------------------------------------------------------------

void DistanceFloat(const BaseGrid* g, float* pOut, int32_t n, float s)
{
    const float d = s * 1.4142135f;
    // Stands for "no set cell found yet". It is finite, so it can remain in the result: in a grid
    // with no set cells the values stay of this order rather than becoming infinite.
    const float big = float(4 * int64_t(n)) * s;
    const std::vector<uint8_t> aSet = SetFlags(g);
    auto set = [&aSet](int64_t i) { return aSet[size_t(i)] != 0; };
    if (n < 2)
    {
        for (int64_t i = 0; i < int64_t(n) * n; ++i)
            pOut[i] = set(i) ? 0.0f : big;
        return;
    }
    // The passes work in the output itself. Where the output of the backward pass differs from
    // the values it reads back (set cells in the first row and column, which keep the forward
    // value; the last column, which takes its neighbour's), those come from copies: sRight
    // along the row, aFirst and aLast for the row below.
    float* S = pOut;
    std::vector<float> aFirst(static_cast<size_t>(n)), aLast(static_cast<size_t>(n));
    // The first row, and below it the first column, start at big even where cells are set, because
    // the forward pass looks up and left and has nothing to read there.
    for (int32_t x = 0; x < n; ++x)
        S[x] = big;
    for (int32_t y = 1; y < n; ++y)
    {
        float* r = S + int64_t(y) * n;
        const float* u = r - n;
        r[0] = big;
        // The forward pass takes its diagonal step from the upper left; the backward pass takes it
        // from the lower right. With s = 1, a cell right of a set cell gets 1 and one at its lower
        // right gets 1.414.
        for (int32_t x = 1; x < n; ++x)
            r[x] = set(int64_t(y) * n + x) ? 0.0f : std::min(std::min(u[x - 1] + d, u[x] + s), r[x - 1] + s);
    }
    // Saved before the backward pass, which overwrites the last column with its left neighbour
    // while the row above still needs the forward values.
    for (int32_t y = 0; y < n; ++y)
        aLast[size_t(y)] = S[int64_t(y) * n + n - 1];
    aFirst[size_t(n - 1)] = S[int64_t(n - 1) * n];
    for (int32_t y = n - 2; y >= 0; --y)
    {
        float* r = S + int64_t(y) * n;
        const float* b = r + n;
        const int64_t i = int64_t(y) * n;
        float sRight = r[n - 1];
        for (int32_t x = n - 2; x >= 0; --x)
        {
            const float b1 = x + 1 == n - 1 ? aLast[size_t(y) + 1] : b[x + 1];
            const float b0 = x == 0 ? aFirst[size_t(y) + 1] : b[x];
            float v;
            if (set(i + x))
            {
                v = r[x];
                r[x] = 0.0f;
            }
            else
                r[x] = v = std::min(std::min(std::min(b1 + d, b0 + s), sRight + s), r[x]);
            // Hands on v rather than r[x]: for a set cell in the first row or column the output is
            // 0, but its left neighbour has to see the forward value.
            sRight = v;
        }
        aFirst[size_t(y)] = sRight;
        // The last column isn't computed but copied, and the last row likewise after the loop. For
        // n = 3, s = 1 and only the centre set, the rows come out as 1.414 1 1, then 1 0 0, then 1
        // 0 0.
        r[n - 1] = r[n - 2];
    }
    std::memcpy(pOut + int64_t(n - 1) * n, pOut + int64_t(n - 2) * n, sizeof(float) * size_t(n));
}

// Integer steps: sums formed in 64 bits and saturated at INT32_MAX, then the cap.
template <int P>
void DistanceInt(const BaseGrid* g, void* pOut, int32_t n, int32_t nStep, int32_t nCap)
{
    const int64_t s = nStep;
    // The diagonal step, rounded to the nearest integer: a step of 5 gives 7 and a step of 10
    // gives 14.
    const int64_t d = (s * 1414213 + 500000) / 1000000;
    const int32_t big = Saturate32(s * n * 4);
    const std::vector<uint8_t> aSet = SetFlags(g);
    auto set = [&aSet](int64_t i) { return aSet[size_t(i)] != 0; };
    // The cap is applied only on the way out, so the passes go on with uncapped distances. 0 means
    // no cap.
    auto store = [&](int64_t i, int32_t v) {
        if (nCap != 0 && nCap < v)
            v = nCap;
        GridStoreCell<P>(pOut, i, v);
    };
    if (n < 2)
    {
        for (int64_t i = 0; i < int64_t(n) * n; ++i)
            store(i, set(i) ? 0 : big);
        return;
    }
    // The passes run on 32-bit values of their own, since a narrow cell couldn't hold the
    // intermediate distances. As the output is never read back for them, the saved columns of
    // DistanceFloat aren't needed here.
    std::vector<int32_t> aS(size_t(n) * size_t(n));
    int32_t* S = aS.data();
    for (int32_t x = 0; x < n; ++x)
        S[x] = big;
    for (int32_t y = 1; y < n; ++y)
    {
        int32_t* r = S + int64_t(y) * n;
        const int32_t* u = r - n;
        r[0] = big;
        for (int32_t x = 1; x < n; ++x)
            r[x] = set(int64_t(y) * n + x)
                       ? 0
                       : Saturate32(std::min(std::min(u[x - 1] + d, u[x] + s), int64_t(r[x - 1]) + s));
    }
    using Cell = typename GridCellType<P>::Type;
    Cell* pCells = static_cast<Cell*>(pOut);
    for (int32_t y = n - 2; y >= 0; --y)
    {
        int32_t* r = S + int64_t(y) * n;
        const int32_t* b = r + n;
        const int64_t nRow = int64_t(y) * n;
        for (int32_t x = n - 2; x >= 0; --x)
        {
            // The output becomes 0 while S keeps its forward value, which for a set cell in the
            // first row or column is big, as in DistanceFloat.
            if (set(nRow + x))
            {
                pCells[nRow + x] = 0;
                continue;
            }
            const int32_t v = Saturate32(
                std::min(std::min(std::min(b[x + 1] + d, b[x] + s), int64_t(r[x + 1]) + s), int64_t(r[x])));
            r[x] = v;
            store(nRow + x, v);
        }
        pCells[nRow + n - 1] = pCells[nRow + n - 2];
    }
    // Row n - 2 must be complete, its last column included, before it is copied. The early return
    // for n < 2 guarantees that it exists.
    std::memcpy(pCells + int64_t(n - 1) * n, pCells + int64_t(n - 2) * n, sizeof(Cell) * size_t(n));
}

// ---- waves ---------------------------------------------------------------------------------------

constexpr int32_t aOrthogonal[4][2] = {{0, -1}, {-1, 0}, {1, 0}, {0, 1}};
constexpr int32_t aDiagonal[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};

// The sweeps of a wave: Cost(c, target, step) gives the new cost or a negative value to skip,
// Take(target, new) stores it when it is better.
template <class Seed, class Relax>
void RunWave(int32_t n, const int32_t* pPointsXY, int32_t nPoints, int32_t nMargin, bool bDiagonals, Seed seed,
             Relax relax)
{
    // Cells are confined to lo .. hi on both axes; a negative margin counts as 0. A margin of half
    // the side or more leaves hi < lo, so no point is accepted and the wave ends at once.
    const int64_t lo = std::max(nMargin, 0), hi = int64_t(n) - lo - 1;
    std::vector<uint32_t> aFront, aNext;
    aFront.reserve(size_t(int64_t(n) * n / 8));
    aNext.reserve(size_t(int64_t(n) * n / 8));
    for (int32_t k = 0; k < nPoints; ++k)
    {
        const int64_t x = pPointsXY[2 * k], y = pPointsXY[2 * k + 1];
        // A cell is packed as x in the low and y in the high 16 bits, so coordinates must stay
        // below 65536: x = 5, y = 2 is 0x00020005. Points outside the margin or refused by seed
        // are dropped silently.
        if (x >= lo && x <= hi && y >= lo && y <= hi && seed(y * n + x))
            aFront.push_back(uint32_t(x) | uint32_t(y) << 16);
    }
    // Each round relaxes the neighbours of the current front and collects improved cells for the
    // next one. A cell can return to the front whenever a cheaper path reaches it, so the loop
    // ends only because relax accepts nothing but a first visit or a strictly lower cost.
    while (!aFront.empty())
    {
        aNext.clear();
        // The whole front makes its orthogonal moves before any diagonal one. New cells go to
        // aNext, as growing aFront would invalidate the iteration over it.
        for (int group = 0; group < (bDiagonals ? 2 : 1); ++group)
        {
            const auto& aMoves = group == 0 ? aOrthogonal : aDiagonal;
            for (const uint32_t uCell : aFront)
            {
                const int32_t x = int32_t(uCell & 0xFFFF), y = int32_t(uCell >> 16);
                const int64_t i = int64_t(y) * n + x;
                for (const auto& m : aMoves)
                {
                    const int64_t tx = x + m[0], ty = y + m[1];
                    if (tx < lo || tx > hi || ty < lo || ty > hi)
                        continue;
                    if (relax(i, ty * n + tx, group))
                        aNext.push_back(uint32_t(tx) | uint32_t(ty) << 16);
                }
            }
        }
        aFront.swap(aNext);
    }
}

// ---- orientation ----------------------------------------------------------------------------

template <int P>
inline bool Positive(const void* pCells, int64_t i)
{
    // Written as a negation so that NaN counts as positive; v > 0 would exclude it.
    if constexpr (P == Tamb::Float32)
        return !(static_cast<const float*>(pCells)[i] <= 0.0f);
    else if constexpr (P == Tamb::UInt1)
        return GetPackedBit(pCells, i) != 0;
    else
        return GridReadCell<P>(pCells, i) >= 1;
}

// The largest direction table made: beyond it the radius only repeats the wrapped grid.
constexpr int64_t nMaxOrientationTable = int64_t(1) << 26;

// sqrt(v) x f over whole groups of four cells.
void ScaleRoots(float* p, int64_t nCells, float f, bool bAbsOnly)
{
    const __m128 vf = _mm_set1_ps(f);
    const __m128 vAbs = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    // The count is rounded up, so up to three floats past the last cell are read and written: 9
    // cells take 3 groups, or 12 floats. The buffer must have that room and be 16-byte aligned, as
    // _mm_load_ps and _mm_store_ps require.
    for (int64_t g = 0, nGroups = (nCells + 3) / 4; g < nGroups; ++g)
    {
        __m128 v = _mm_load_ps(p + 4 * g);
        v = bAbsOnly ? _mm_and_ps(v, vAbs) : _mm_sqrt_ps(v);
        _mm_store_ps(p + 4 * g, _mm_mul_ps(v, vf));
    }
}

} // namespace

// ---- the grid operations ---------------------------------------------------------------------

template <int P>
BaseGrid* CXMGrid<P>::DistanceTransform(bool bInPlace, int32_t nStepNum, int32_t nDen, int32_t nCap)
{
    if (P == Tamb::UInt1 || nStepNum <= 0 || nDen <= 0)
        return nullptr;
    // The Float32 passes write every cell.
    BaseGrid* d = bInPlace ? this : P == Tamb::Float32 ? CreateXMGridForOverwrite(m_nSize, P) : CreateXMGrid(m_nSize, P);
    if (!d)
        return nullptr;
    // Float32 uses the quotient nStepNum / nDen with a small positive floor and has no cap. The
    // integer packings take nStepNum itself as the step, and nDen only has to be positive.
    if constexpr (P == Tamb::Float32)
        DistanceFloat(this, static_cast<float*>(d->m_pData), m_nSize,
                      std::max(float(nStepNum) / float(nDen), 1.1920929e-7f));
    else if constexpr (P != Tamb::UInt1)
        DistanceInt<P>(this, d->m_pData, m_nSize, nStepNum, nCap);
    return d;
}

template <int P>
BaseGrid* CXMGrid<P>::Wave(bool bWeighted, const int32_t* pPointsXY, int32_t nPoints, int32_t nMargin,
                           int32_t nLimit) const
{
    BaseGrid* d = CreateXMGrid(m_nSize, P);
    if (!d || m_nSize == 0)
        return d;
    // UInt1 and Int8 match neither branch, so their new grid is returned as it was created.
    if constexpr (P == Tamb::Float32)
        GridWaveFloat32(bWeighted, Cells(), static_cast<float*>(d->m_pData), m_nSize, pPointsXY, nPoints, nMargin,
                        nLimit);
    else if constexpr (P == Tamb::Int16)
        GridWaveInt16(bWeighted, Cells(), static_cast<int16_t*>(d->m_pData), m_nSize, pPointsXY, nPoints, nMargin,
                      nLimit);
    return d;
}

template <int P>
BaseGrid* CXMGrid<P>::Orientation(int32_t nRadius) const
{
    auto* d = static_cast<CXMGrid<Tamb::Float32>*>(CreateXMGrid(m_nSize, Tamb::Float32));
    if (!d || nRadius <= 0 || m_nSize == 0)
        return d;
    const int32_t n = m_nSize;
    const int64_t r = nRadius, w = 2 * r + 1;
    // The table is refused before it is allocated, and the result grid, which nobody else holds
    // yet, is released first.
    if (w * w > nMaxOrientationTable)
    {
        DestroyUnheld(d);
        return nullptr;
    }
    // Direction of each offset in degrees, computed once because the loops below read it for every
    // inside cell: dx = 1, dy = 1 gives 45. The factor 0.31830987 is 1 / pi. With r = 1 that
    // offset is at index 2 * 3 + 2 = 8.
    std::vector<float> aAngles(static_cast<size_t>(w * w));
    for (int64_t dy = -r; dy <= r; ++dy)
        for (int64_t dx = -r; dx <= r; ++dx)
            aAngles[size_t((dy + r) * w + dx + r)] =
                dx == 0 && dy == 0 ? 0.0f : std::atan2(float(dy), float(dx)) * 180.0f * 0.31830987f;
    // Wrapped coordinates: aWrap[j] = (j - r) mod n.
    std::vector<int32_t> aWrap(static_cast<size_t>(n + 2 * r + 1));
    // Lets the window cross the edges without a modulo per neighbour, even when the radius exceeds
    // the grid: for n = 5 and r = 2 the entries begin 3, 4, 0, 1.
    for (int64_t j = 0; j < int64_t(aWrap.size()); ++j)
        aWrap[size_t(j)] = FieldMod(j - r, n);
    std::vector<uint8_t> aInside(static_cast<size_t>(GetCount()));
    for (int64_t i = 0; i < GetCount(); ++i)
        aInside[size_t(i)] = Positive<P>(m_pData, i) ? 1 : 0;
    float* pOut = d->Cells();
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x)
        {
            if (!aInside[size_t(int64_t(y) * n + x)])
                continue;
            float t = 0.0f, k = 0.0f;
            for (int64_t dy = -r; dy <= r; ++dy)
            {
                const int64_t nRow = int64_t(aWrap[size_t(y + dy + r)]) * n;
                const float* pA = aAngles.data() + (dy + r) * w + r;
                for (int64_t dx = -r; dx <= r; ++dx)
                {
                    if ((dx == 0 && dy == 0) || !aInside[size_t(nRow + aWrap[size_t(x + dx + r)])])
                        continue;
                    // k is the number of neighbours already blended, so t is a running mean in
                    // which the first neighbour replaces the initial 0 outright.
                    t = BlendOrientationDeg(t, pA[dx], k);
                    k += 1.0f;
                }
            }
            // Brings the axis into 0 <= t < 180. The order matters: a tiny negative t plus 180 can
            // round to exactly 180, which the second loop then turns into 0.
            while (t < 0.0f)
                t += 180.0f;
            while (t >= 180.0f)
                t -= 180.0f;
            pOut[int64_t(y) * n + x] = t;
        }
    return d;
}

#define KESH_FIELD_OPS(P)                                                                                        \
    template BaseGrid* CXMGrid<P>::DistanceTransform(bool, int32_t, int32_t, int32_t);                            \
    template BaseGrid* CXMGrid<P>::Wave(bool, const int32_t*, int32_t, int32_t, int32_t) const;                   \
    template BaseGrid* CXMGrid<P>::Orientation(int32_t) const;
KESH_FIELD_OPS(Tamb::UInt1)
KESH_FIELD_OPS(Tamb::Int8)
KESH_FIELD_OPS(Tamb::Int16)
KESH_FIELD_OPS(Tamb::Float32)
#undef KESH_FIELD_OPS

// ---- the routines ------------------------------------------------------------------------------

void GridWaveFloat32(bool bWeighted, const float* pSrc, float* pOut, int32_t n, const int32_t* pPointsXY,
                     int32_t nPoints, int32_t nMargin, int32_t nLimit)
{
    // -1 marks a cell not reached. Costs are never negative, so the mark can't be mistaken for
    // one.
    std::fill(pOut, pOut + int64_t(n) * n, -1.0f);
    const float fLimit = float(nLimit);
    const float aSteps[2] = {1.0f, 1.4142135f};
    RunWave(
        n, pPointsXY, nPoints, nMargin, true,
        [&](int64_t i) {
            if (!FloatSet(pSrc[i]))
                return false;
            pOut[i] = 0.0f;
            return true;
        },
        [&](int64_t i, int64_t t, int group) {
            if (!FloatSet(pSrc[t]))
                return false;
            float fCost = aSteps[group];
            if (bWeighted)
            {
                // The weight is that of the cell entered: a diagonal move onto 2.5 costs about
                // 3.54. Negative and NaN products become 0, because a negative cost would let a
                // path circle and get cheaper forever.
                fCost = fCost * pSrc[t];
                if (!(fCost > 0.0f))
                    fCost = 0.0f;
            }
            const float fNew = pOut[i] + fCost;
            const float fCur = pOut[t];
            // The limit is exclusive, and 0 or less means none. Starting cells get cost 0 without
            // being tested against it.
            if ((fCur == -1.0f || fNew < fCur) && (nLimit <= 0 || fNew < fLimit))
            {
                pOut[t] = fNew;
                return true;
            }
            return false;
        });
}

void GridWaveInt16(bool bWeighted, const int16_t* pSrc, int16_t* pOut, int32_t n, const int32_t* pPointsXY,
                   int32_t nPoints, int32_t nMargin, int32_t nLimit)
{
    const int64_t nCells = int64_t(n) * n;
    std::fill(pOut, pOut + nCells, int16_t(-1));
    // Up to a side of 1024, costs are kept in eighths, 8 for a straight and 11 for a diagonal move
    // (1.375), and divided at the end. Larger grids use whole steps of 1 without diagonals, and
    // nLimit has no effect on them.
    const bool bEighths = n <= 1024;
    const int32_t aSteps[2] = {bEighths ? 8 : 1, 11};
    RunWave(
        n, pPointsXY, nPoints, nMargin, bEighths,
        [&](int64_t i) {
            if (pSrc[i] == 0)
                return false;
            pOut[i] = 0;
            return true;
        },
        [&](int64_t i, int64_t t, int group) {
            if (pSrc[t] == 0)
                return false;
            int64_t nCost = bWeighted ? int64_t(aSteps[group]) * pSrc[t] : aSteps[group];
            if (nCost < 0)
                nCost = 0;
            // Saturated so the cost fits the cell. A cell already at 32767 can't be improved by
            // another saturated path, so the wave still ends.
            const int64_t nNew = std::min<int64_t>(pOut[i] + nCost, 32767);
            const int32_t nCur = pOut[t];
            if ((nCur == -1 || nNew < nCur) && (!bEighths || nLimit <= 0 || nNew < nLimit))
            {
                pOut[t] = int16_t(nNew);
                return true;
            }
            return false;
        });
    // Back from eighths to whole steps, rounding down: two diagonal moves are 22 and give 2, and
    // the saturated 32767 gives 4095. The shift leaves -1 as -1, so unreached cells keep their
    // mark.
    if (bEighths)
        for (int64_t i = 0; i < nCells; ++i)
            pOut[i] = int16_t(pOut[i] >> 3);
}

// Moves the mean axis t towards a by 1 / (k + 1) of the difference, where a and a + 180 are the
// same axis and the nearer one is used. For t = 10, a = 170, k = 1 the differences are 160 and
// -20, so the result is 10 - 10 = 0.
float BlendOrientationDeg(float t, float a, float k)
{
    auto wrap = [](float v) {
        // Infinity would never leave the loops below, since adding or subtracting 360 doesn't
        // change it.
        if (!std::isfinite(v))
            return v;
        while (v <= -180.0f)
            v += 360.0f;
        while (v > 180.0f)
            v -= 360.0f;
        return v;
    };
    const float d = wrap(a - t);
    const float e = wrap(a + 180.0f - t);
    return t + (std::fabs(d) > std::fabs(e) ? e : d) / (k + 1.0f);
}

BaseGrid* GridExtrem(const BaseGrid* g, float fScale)
{
    if (g->m_packing != Tamb::Float32)
        return nullptr;
    BaseGrid* d = CreateXMGrid(g->m_nSize, Tamb::Float32);
    if (!d)
        return nullptr;
    const int32_t n = g->m_nSize;
    const float* s = static_cast<const float*>(g->m_pData);
    float* o = static_cast<float*>(d->m_pData);
    // Each term is the cell minus the mean of two opposite neighbours, so an even slope gives 0. A
    // lone peak of 4 on a flat 0 gives 4 in all four directions: the root of 64, times 0.25, is 2
    // x fScale. Border cells lack neighbours and aren't computed.
    for (int32_t y = 1; y < n - 1; ++y)
        for (int32_t x = 1; x < n - 1; ++x)
        {
            const int64_t i = int64_t(y) * n + x;
            const float c = s[i];
            const float h = c - (s[i - n] + s[i + n]) * 0.5f;
            const float l = c - (s[i - 1] + s[i + 1]) * 0.5f;
            const float m = c - (s[i - n - 1] + s[i + n + 1]) * 0.5f;
            const float f = c - (s[i + n - 1] + s[i - n + 1]) * 0.5f;
            o[i] = h * h + l * l + m * m + f * f;
        }
    ScaleRoots(o, d->GetCount(), fScale * 0.25f, false);
    return d;
}

BaseGrid* GridSlope(const BaseGrid* g, int32_t nNum, int32_t nDen, bool bCentral)
{
    if (g->m_packing != Tamb::Float32)
        return nullptr;
    BaseGrid* d = CreateXMGrid(g->m_nSize, Tamb::Float32);
    if (!d)
        return nullptr;
    const int32_t n = g->m_nSize;
    const float* s = static_cast<const float*>(g->m_pData);
    float* o = static_cast<float*>(d->m_pData);
    const float f = float(nNum) / float(nDen);
    if (bCentral)
    {
        for (int32_t y = 1; y < n - 1; ++y)
            for (int32_t x = 1; x < n - 1; ++x)
            {
                const int64_t i = int64_t(y) * n + x;
                const float a = s[i - n] - s[i + n];
                const float b = s[i - 1] - s[i + 1];
                // Opposite corners lie sqrt(2) times farther apart than opposite sides, hence the
                // factor 0.7071. A ramp rising by 1 per column sums to 4 + 2 + 2 = 8, and the
                // result is about 0.707 x f.
                const float c = (s[i - n - 1] - s[i + n + 1]) * 0.7071f;
                const float e = (s[i + n - 1] - s[i - n + 1]) * 0.7071f;
                o[i] = a * a + b * b + c * c + e * e;
            }
        ScaleRoots(o, d->GetCount(), f * 0.25f, false);
    }
    else
    {
        for (int32_t y = 0; y < n - 1; ++y)
            for (int32_t x = 0; x < n - 1; ++x)
            {
                const int64_t i = int64_t(y) * n + x;
                const float d1 = s[i] - s[i + 1], d2 = s[i] - s[i + n];
                // Compares squares to find the larger difference in magnitude but stores it with
                // its sign, which ScaleRoots then removes instead of taking a root: -3 and 2 give
                // 3 x f. On a tie the horizontal one is taken.
                o[i] = d1 * d1 - d2 * d2 >= 0.0f ? d1 : d2;
            }
        ScaleRoots(o, d->GetCount(), f, true);
    }
    return d;
}

// Returns the root rounded down. A double has 53 bits of precision, so for large v the estimate
// can be off either way and is corrected in whole steps.
uint64_t GridSqrt64(uint64_t v)
{
    uint64_t r = uint64_t(std::sqrt(double(v)));
    // r > 0xFFFFFFFF is tested first because r * r would wrap: for v = 2^64 - 1 the estimate is
    // 2^32, whose square wraps to 0. The upper bound in the next loop protects (r + 1) * (r + 1)
    // in the same way.
    while (r > 0 && (r > 0xFFFFFFFFull || r * r > v))
        --r;
    while (r < 0xFFFFFFFFull && (r + 1) * (r + 1) <= v)
        ++r;
    return r;
}

namespace {

// With 32-bit coordinates each square fits int64_t, but the sum of two can pass its maximum, so
// they are added unsigned.
inline uint64_t Dist2(int64_t dx, int64_t dy) { return uint64_t(dx * dx) + uint64_t(dy * dy); }

// Scans row by row and fills aOut with the nearest cell in [0], [1] and the farthest in [2], [3];
// all four stay -1 when no cell is set. With bSecond, the distance to the second point decides
// ties.
template <bool bSecond>
void DistMinMax(const BaseGrid* g, int64_t x1, int64_t y1, int64_t x2, int64_t y2, int32_t aOut[4])
{
    aOut[0] = aOut[1] = aOut[2] = aOut[3] = -1;
    const int32_t n = g->m_nSize;
    uint64_t nNearD = 0, nNearE = 0, nFarD = 0, nFarE = 0;
    bool bAny = false;
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x)
        {
            if (!GridCellIsSet(g, int64_t(y) * n + x))
                continue;
            const uint64_t D = Dist2(x - x1, y - y1);
            const uint64_t E = bSecond ? Dist2(x - x2, y - y2) : 0;
            // The first set cell becomes both nearest and farthest. The comparisons are strict, so
            // on a full tie the earlier cell stays. From (0, 0), cells (5, 0) and (3, 4) both have
            // 25; with a second point (0, 9) they have 106 and 34, so (3, 4) is nearest and (5, 0)
            // farthest.
            if (!bAny || D < nNearD || (bSecond && D == nNearD && E < nNearE))
            {
                nNearD = D;
                nNearE = E;
                aOut[0] = x;
                aOut[1] = y;
            }
            if (!bAny || D > nFarD || (bSecond && D == nFarD && E > nFarE))
            {
                nFarD = D;
                nFarE = E;
                aOut[2] = x;
                aOut[3] = y;
            }
            bAny = true;
        }
}

} // namespace

void GridDistMinMax(const BaseGrid* g, int32_t x, int32_t y, int32_t aOut[4])
{
    DistMinMax<false>(g, x, y, 0, 0, aOut);
}

void GridDistMinMax2(const BaseGrid* g, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t aOut[4])
{
    DistMinMax<true>(g, x1, y1, x2, y2, aOut);
}

} // namespace Kesh
