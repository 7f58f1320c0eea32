// The circle kernels and their dispatchers: a full-strength disc out to the inner radius and a
// ring falling linearly to zero at the outer radius, stamped into (or read from) the cells whose
// world points lie inside.
#include <xmmintrin.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "Tamb/math/mathFixed.h"
#include "Tamb/math/mathFloorSqrt.h"
#include "raster/rgKernels.h"
#include "raster/rgQueries.h"

namespace Kesh {

namespace {

using u128 = unsigned __int128;

// Square root of a wide square: shifted right two bits at a time until it fits 32 bits, the
// root shifted back as far.
int64_t RingDistance(u128 d2)
{
    unsigned k = 0;
    // Each pass drops two bits of the square and so one bit of the root. A square of 2^34 takes
    // two passes to reach 2^30, whose root 2^15 is shifted back by two to 2^17. The dropped bits
    // can only pull the result down.
    while (d2 >> 32)
    {
        d2 >>= 2;
        ++k;
    }
    return int64_t(Tamb::IntSqrt(uint32_t(d2))) << k;
}

// The rounded radii and the clamped box of one call.
struct CircleGeometry
{
    int64_t r = 0, R = 0;
    int32_t x0 = 0, x1 = -1, y0 = 0, y1 = -1;

    // Needs nStep > 0 and a grid size above 0, which RunCircle checks first: a step of 0 would
    // make h 0 and divide by it, and the clamp needs n - 1 >= 0. A negative inner radius counts as
    // 0 and an outer radius below the inner one is raised to it, so r <= R holds.
    CircleGeometry(const BaseGrid* g, Tamb::Point c, int32_t nInner, int32_t nStep, int32_t nOuter)
    {
        const int64_t h = (int64_t(nStep) + 1) / 2;
        const int64_t r0 = std::max<int64_t>(nInner, 0);
        const int64_t R0 = std::max<int64_t>(nOuter, r0);
        // Both radii round up to a multiple of h, half the step. With a step of 16, h is 8, so an
        // inner radius of 10 becomes 16 and an outer radius of 30 becomes 32.
        r = (r0 + h - 1) / h * h;
        R = (R0 + h - 1) / h * h;
        const int64_t n = g->m_nSize, s = nStep;
        auto clampCell = [n](int64_t v) { return int32_t(std::clamp<int64_t>(v, 0, n - 1)); };
        // The box may be a cell too wide on a side, and the scans reject the excess. For c.x =
        // 100, R = 32 and s = 16 it spans cells 4 to 9, though cells 4 and 9 lie 36 and 44 away. A
        // circle wholly off the grid clamps to an edge cell, which the distance tests then turn
        // down.
        x0 = clampCell((c.x - R) / s);
        x1 = clampCell((c.x + R + s - 1) / s);
        y0 = clampCell((c.y - R) / s);
        y1 = clampCell((c.y + R + s - 1) / s);
    }
};

// Cell access by packing: the value as int32 (a bit as 0 or 1) or float, and the store.
template <int P>
struct CellIO
{
    using V = std::conditional_t<P == Tamb::Float32, float, int32_t>;
    static V Get(const void* p, int64_t i)
    {
        if constexpr (P == Tamb::Float32)
            return static_cast<const float*>(p)[i];
        else
            return GridReadCell<P>(p, i);
    }
    static void Put(void* p, int64_t i, V v)
    {
        if constexpr (P == Tamb::Float32)
            static_cast<float*>(p)[i] = v;
        else
            GridStoreCell<P>(p, i, v);
    }
};

// The scan shared by the 24 kernels. Rule::Full(i) and Rule::Ring(i, dist) act on cell i. D is
// the type the squared distances are formed in: 64 bits when the radius and the step leave room,
// 128 otherwise.
template <class D, class Rule>
void ScanCircle(const BaseGrid* g, const CircleGeometry& geo, Tamb::Point c, int32_t nStep, Rule& rule)
{
    const int64_t n = g->m_nSize;
    const D r2 = D(geo.r) * D(geo.r), R2 = D(geo.R) * D(geo.R);
    const bool bRing = geo.r < geo.R;
    auto sq = [](int64_t v) { return D(v < 0 ? -v : v) * D(v < 0 ? -v : v); };
    int32_t xStart = geo.x0;
    for (int32_t y = geo.y0; y <= geo.y1; ++y)
    {
        const int64_t dy = int64_t(c.y) - int64_t(y) * nStep;
        const D dy2 = sq(dy);
        // A row exactly R away passes here but still finds no ring cell, since the ring test is
        // strict.
        if (dy2 > R2)
            continue;
        bool bInside = false;
        int32_t xFirst = -1;
        for (int32_t x = xStart; x <= geo.x1; ++x)
        {
            const int64_t dx = int64_t(c.x) - int64_t(x) * nStep;
            const D d2 = sq(dx) + dy2;
            const int64_t i = int64_t(y) * n + x;
            // The disc includes its own edge, while the ring leaves out d2 == R2, where the weight
            // would be 0. With equal radii there is no ring, and only the disc test can accept a
            // cell.
            if (d2 <= r2)
                rule.Full(i);
            else if (bRing && d2 < R2)
                rule.Ring(i, RingDistance(u128(d2)));
            else
            {
                // A row cuts a disc in one unbroken span, so the first miss after a hit ends the
                // row. Misses before the first hit only move on.
                if (bInside)
                    break;
                continue;
            }
            if (!bInside)
                xFirst = x;
            bInside = true;
        }
        // Past the centre the spans shrink: the next row starts where this one did.
        if (dy < 0 && xFirst >= 0)
            xStart = xFirst;
    }
}

// Division in C++ truncates toward zero, so a negative quotient with a remainder is lowered by
// one: -7 / 2 gives -3, and this gives -4. The divisor must be positive.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && a < 0); }
// Rounds up by negating around FloorDiv: -7 over 2 gives -3, and 7 over 2 gives 4.
int64_t CeilDiv(int64_t a, int64_t b) { return -FloorDiv(-a, b); }

// The same cells in the same order as ScanCircle<int64_t>, with each row's spans worked out
// from the radii instead of tested cell by cell: the cells of x * step within q of the centre
// for the largest q whose square fits what the row leaves of the squared radius.
template <class Rule>
void ScanCircleRows(const BaseGrid* g, const CircleGeometry& geo, Tamb::Point c, int32_t nStep, Rule& rule)
{
    const int64_t n = g->m_nSize, s = nStep;
    const int64_t r2 = geo.r * geo.r, R2 = geo.R * geo.R;
    const bool bRing = geo.r < geo.R;
    // Inside: d2 <= r2, or d2 < R2 with a ring (r < R makes r2 <= R2 - 1).
    const int64_t nInside = bRing ? R2 - 1 : r2;
    int64_t xStart = geo.x0;
    for (int32_t y = geo.y0; y <= geo.y1; ++y)
    {
        const int64_t dy = int64_t(c.y) - int64_t(y) * nStep;
        const int64_t dy2 = dy * dy;
        // This also keeps the argument of the square root below from going negative.
        if (dy2 > R2 || dy2 > nInside)
            continue;
        const int64_t q = Tamb::FloorSqrt64(nInside - dy2);
        // With c.x = 100, s = 16, r = 16, R = 32 and dy = 4, nInside is 1023 and q =
        // floor(sqrt(1007)) = 31, so the row runs from ceil(69 / 16) = 5 to floor(131 / 16) = 8.
        const int64_t xa = std::max(xStart, CeilDiv(int64_t(c.x) - q, s));
        const int64_t xb = std::min(int64_t(geo.x1), FloorDiv(int64_t(c.x) + q, s));
        if (xa > xb)
            continue;
        // This pair means no full cells: with fa past xb the first ring loop takes the whole row,
        // and with fa > fb the run is skipped.
        int64_t fa = xb + 1, fb = xb;
        if (dy2 <= r2)
        {
            // In the same example qf = floor(sqrt(240)) = 15, which makes cells 6 and 7 full and
            // leaves 5 and 8 to the ring.
            const int64_t qf = Tamb::FloorSqrt64(r2 - dy2);
            fa = std::max(xa, CeilDiv(int64_t(c.x) - qf, s));
            fb = std::min(xb, FloorDiv(int64_t(c.x) + qf, s));
            // Empty when no cell point falls within the disc on this row, or when the box cuts the
            // disc part away. The row may still hold ring cells, so it goes on with the empty
            // pair.
            if (fa > fb)
                fa = xb + 1, fb = xb;
        }
        const int64_t o = int64_t(y) * n;
        auto ring = [&](int64_t x) {
            const int64_t dx = int64_t(c.x) - x * s;
            rule.Ring(o + x, RingDistance(u128(dx * dx + dy2)));
        };
        int64_t x = xa;
        for (; x < fa && x <= xb; ++x)
            ring(x);
        if (fa <= fb)
        {
            // FullRun takes a half-open range, hence the + 1 on the inclusive fb.
            rule.FullRun(o + fa, o + fb + 1);
            x = fb + 1;
        }
        for (; x <= xb; ++x)
            ring(x);
        // Beyond the centre q shrinks from row to row, so no later row starts left of xa and this
        // bound cuts off no cell.
        if (dy < 0)
            xStart = xa;
    }
}

// Shared entry of all the kernels: checks the input, fixes the geometry, then picks a scan. A step
// or grid size of zero or less leaves cells and record untouched.
template <class Rule>
void RunCircle(const BaseGrid* g, Tamb::Point c, int32_t nInner, int32_t nStep, int32_t nOuter, Rule& rule)
{
    if (nStep <= 0 || g->m_nSize <= 0)
        return;
    const CircleGeometry geo(g, c, nInner, nStep, nOuter);
    // Must come before either scan, because Ring depends on the span and slope set here.
    rule.Setup(geo);
    // |dx|, |dy| <= R + step, so their squares' sum fits 63 bits below 2^31 each.
    if (geo.R + nStep < (int64_t(1) << 31))
        ScanCircleRows(g, geo, c, nStep, rule);
    else
        ScanCircle<u128>(g, geo, c, nStep, rule);
}

// Check only reads cells and widens the record. The others write cells, and of those only Add and
// Mul read the record, for its limits.
enum class CircleOp
{
    Add,
    Max,
    Clamp,
    Set,
    Mul,
    Check,
};

// Holds the state of one call and turns a cell index into one operation. The scans decide which
// cells are full or ring; this decides the strength and what is done with it.
template <int P, CircleOp Op>
struct CircleRule
{
    using IO = CellIO<P>;
    using V = typename IO::V;
    static constexpr bool bFloat = P == Tamb::Float32;

    void* pCells;
    // May be null for Max, Clamp and Set, whose branches do not touch it.
    GridCircleParams* pRecord;
    int32_t nValue;
    // Strength of a float grid, nValue / nScale. Integer packings use nValue as it stands and
    // ignore the scale.
    float fValue;
    int64_t R = 0, nSpan = 0;
    float fK = 0.0f;

    CircleRule(BaseGrid* g, GridCircleParams* p, int32_t v, int32_t s)
        : pCells(g->m_pData), pRecord(p), nValue(v), fValue(bFloat ? float(v) / float(s) : 0.0f)
    {
    }
    void Setup(const CircleGeometry& geo)
    {
        R = geo.R;
        nSpan = geo.R - geo.r;
        // A span of 0 means equal radii. The scans then never call Ring, so its integer division
        // by nSpan does not meet 0.
        fK = nSpan ? fValue / float(nSpan) : 0.0f;
    }

    V ClampValue(V x) const
    {
        // Written as a negated >= so that a NaN, which fails every comparison, becomes m_fMin
        // instead of passing through.
        if constexpr (bFloat)
            return !(x >= pRecord->m_fMin) ? pRecord->m_fMin : std::min(x, pRecord->m_fMax);
        else
            return x;
    }
    // Takes 64 bits so that a product is limited before it is narrowed: 100000 * 100000 is 10^10,
    // which would not fit int32, and comes out as m_nMax.
    static int32_t ClampWide(int64_t x, const GridCircleParams* p)
    {
        return int32_t(x < p->m_nMin ? p->m_nMin : x > p->m_nMax ? p->m_nMax : x);
    }

    // Here full is the strength at this cell: the whole value in the disc, the faded weight in the
    // ring.
    void Apply(int64_t i, V full)
    {
        if constexpr (Op == CircleOp::Check)
        {
            const V c = IO::Get(pCells, i);
            if constexpr (bFloat)
            {
                if (!(c >= pRecord->m_fMin))
                    pRecord->m_fMin = c;
                if (c > pRecord->m_fMax)
                    pRecord->m_fMax = c;
            }
            else
            {
                // The limits only ever widen, so the caller must seed them before the call. They
                // then cover the seed and the cells visited.
                pRecord->m_nMin = std::min(pRecord->m_nMin, c);
                pRecord->m_nMax = std::max(pRecord->m_nMax, c);
            }
        }
        else if constexpr (Op == CircleOp::Set)
            IO::Put(pCells, i, full);
        else
        {
            const V c = IO::Get(pCells, i);
            V out;
            if constexpr (Op == CircleOp::Max)
                out = c < full ? full : c;
            else if constexpr (Op == CircleOp::Clamp)
                out = !(c >= V(0)) ? V(0) : std::min(c, full);
            else if constexpr (bFloat)
                out = ClampValue(Op == CircleOp::Add ? c + full : full * c);
            else if constexpr (Op == CircleOp::Add)
                out = ClampWide(GridWrapAdd(c, full), pRecord);
            else
                out = ClampWide(int64_t(full) * c, pRecord);
            IO::Put(pCells, i, out);
        }
    }

    void Full(int64_t i)
    {
        if constexpr (bFloat)
            Apply(i, fValue);
        else
            Apply(i, nValue);
    }
    // Covers cells i0 up to but not including i1. Set on floats needs no old value, so it can
    // store whole vectors; the other cases go through Full cell by cell.
    void FullRun(int64_t i0, int64_t i1)
    {
        if constexpr (Op == CircleOp::Set && P == Tamb::Float32)
        {
            // Sixteen bytes a store: the compiler's fill stored one cell at a time.
            float* p = static_cast<float*>(pCells);
            const __m128 v = _mm_set1_ps(fValue);
            int64_t i = i0;
            for (; i + 8 <= i1; i += 8)
            {
                // Unaligned stores, since a run may start at any cell. The loop below finishes the
                // last seven or fewer.
                _mm_storeu_ps(p + i, v);
                _mm_storeu_ps(p + i + 4, v);
            }
            for (; i < i1; ++i)
                p[i] = fValue;
        }
        else
            for (int64_t i = i0; i < i1; ++i)
                Full(i);
    }
    // Linear fade: a value of 100 with r = 16 and R = 32 gives 100 * 12 / 16 = 75 at distance 20
    // and 25 at distance 28. The integer form truncates toward zero.
    void Ring(int64_t i, int64_t nDist)
    {
        if constexpr (bFloat)
            Apply(i, float(R - nDist) * fK);
        else
        {
            // The root may fall short of the true distance on wide squares: the weight is kept
            // within int32.
            const int64_t w = int64_t(nValue) * (R - nDist) / nSpan;
            Apply(i, int32_t(std::clamp<int64_t>(w, INT32_MIN, INT32_MAX)));
        }
    }
};

template <int P, CircleOp Op>
void CircleKernel(CXMGrid<P>* g, GridCircleParams* pRecord, int32_t nValue, int32_t nScale, Tamb::Point c,
                  int32_t nInner, int32_t nStep, int32_t nOuter)
{
    CircleRule<P, Op> rule(g, pRecord, nValue, nScale);
    RunCircle(g, c, nInner, nStep, nOuter, rule);
}

// Turns the run-time packing into a template argument. A packing not listed here is left alone
// without any report.
template <CircleOp Op>
void DispatchCircle(BaseGrid* g, GridCircleParams* pRecord, int32_t nValue, int32_t nScale, Tamb::Point c,
                    int32_t nInner, int32_t nStep, int32_t nOuter)
{
    switch (g->m_packing)
    {
    case Tamb::UInt1:
        CircleKernel<Tamb::UInt1, Op>(AsXMGrid<Tamb::UInt1>(g), pRecord, nValue, nScale, c, nInner, nStep, nOuter);
        break;
    case Tamb::Int8:
        CircleKernel<Tamb::Int8, Op>(AsXMGrid<Tamb::Int8>(g), pRecord, nValue, nScale, c, nInner, nStep, nOuter);
        break;
    case Tamb::Int16:
        CircleKernel<Tamb::Int16, Op>(AsXMGrid<Tamb::Int16>(g), pRecord, nValue, nScale, c, nInner, nStep, nOuter);
        break;
    case Tamb::Float32:
        CircleKernel<Tamb::Float32, Op>(AsXMGrid<Tamb::Float32>(g), pRecord, nValue, nScale, c, nInner, nStep,
                                        nOuter);
        break;
    default: break;
    }
}

} // namespace

// Defines a kernel under its public name and instantiates it for the four packings, so callers
// that see only a declaration can link. A new packing needs a line here, and also a case in
// DispatchCircle.
#define KESH_GRID_CIRCLE_DEFINE(Name, Op)                                                                        \
    template <int P>                                                                                             \
    void Name(CXMGrid<P>* g, GridCircleParams* pRecord, int32_t nValue, int32_t nScale, Tamb::Point c,          \
              int32_t nInner, int32_t nStep, int32_t nOuter)                                                     \
    {                                                                                                            \
        CircleKernel<P, CircleOp::Op>(g, pRecord, nValue, nScale, c, nInner, nStep, nOuter);                     \
    }                                                                                                            \
    template void Name<Tamb::UInt1>(CXMGrid<Tamb::UInt1>*, GridCircleParams*, int32_t, int32_t, Tamb::Point,      \
                                    int32_t, int32_t, int32_t);                                                  \
    template void Name<Tamb::Int8>(CXMGrid<Tamb::Int8>*, GridCircleParams*, int32_t, int32_t, Tamb::Point,        \
                                   int32_t, int32_t, int32_t);                                                   \
    template void Name<Tamb::Int16>(CXMGrid<Tamb::Int16>*, GridCircleParams*, int32_t, int32_t, Tamb::Point,      \
                                    int32_t, int32_t, int32_t);                                                  \
    template void Name<Tamb::Float32>(CXMGrid<Tamb::Float32>*, GridCircleParams*, int32_t, int32_t, Tamb::Point,  \
                                      int32_t, int32_t, int32_t);

KESH_GRID_CIRCLE_DEFINE(GridAddCircle, Add)
KESH_GRID_CIRCLE_DEFINE(GridMaxCircle, Max)
KESH_GRID_CIRCLE_DEFINE(GridClampCircle, Clamp)
KESH_GRID_CIRCLE_DEFINE(GridSetCircle, Set)
KESH_GRID_CIRCLE_DEFINE(GridMulCircle, Mul)
KESH_GRID_CIRCLE_DEFINE(GridCheckCircle, Check)

#undef KESH_GRID_CIRCLE_DEFINE

void GridCheckCircle(BaseGrid* g, GridCircleParams* pRecord, Tamb::Point c, int32_t nInner, int32_t nStep,
                     int32_t nOuter)
{
    // Check ignores the strength, so 0 over 1 is just a valid quotient. Ring cells count toward
    // the record as much as disc cells.
    DispatchCircle<CircleOp::Check>(g, pRecord, 0, 1, c, nInner, nStep, nOuter);
}
void GridMulCircle(BaseGrid* g, GridCircleParams* pRecord, int32_t nValue, int32_t nScale, Tamb::Point c,
                   int32_t nInner, int32_t nStep, int32_t nOuter)
{
    // The factor fades to 0, not to 1: doubling a float grid with r = 16 and R = 32 multiplies by
    // 1 at distance 24 and by less further out, while cells outside the circle keep their value.
    DispatchCircle<CircleOp::Mul>(g, pRecord, nValue, nScale, c, nInner, nStep, nOuter);
}
void GridAddCircle(BaseGrid* g, GridCircleParams* pRecord, int32_t nValue, int32_t nScale, Tamb::Point c,
                   int32_t nInner, int32_t nStep, int32_t nOuter)
{
    DispatchCircle<CircleOp::Add>(g, pRecord, nValue, nScale, c, nInner, nStep, nOuter);
}
void GridSetCircle(BaseGrid* g, int32_t nValue, int32_t nScale, Tamb::Point c, int32_t nInner, int32_t nStep,
                   int32_t nOuter)
{
    // Set overwrites, so ring cells take the faded strength whatever they held before.
    DispatchCircle<CircleOp::Set>(g, nullptr, nValue, nScale, c, nInner, nStep, nOuter);
}
void GridClampCircle(BaseGrid* g, int32_t nValue, int32_t nScale, Tamb::Point c, int32_t nInner, int32_t nStep,
                     int32_t nOuter)
{
    DispatchCircle<CircleOp::Clamp>(g, nullptr, nValue, nScale, c, nInner, nStep, nOuter);
}
void GridMaxCircle(BaseGrid* g, int32_t nValue, int32_t nScale, Tamb::Point c, int32_t nInner, int32_t nStep,
                   int32_t nOuter)
{
    DispatchCircle<CircleOp::Max>(g, nullptr, nValue, nScale, c, nInner, nStep, nOuter);
}

} // namespace Kesh
