// The one-grid operations: negation, absolute value, value minus cell, the powers and the linear
// maps (plain and under a mask). Their passes by packing (integer packings and integer pairs
// through the kernels of rgKernelsOneGrid.h, a Float32 side four cells a step) and the
// dispatchers of Kesh::BaseGrid that make the result grid and run one pass.
#include <immintrin.h>

#include <cmath>
#include <cstring>

#include "raster/rgFloat4.h"
#include "raster/rgGridInternal.h"
#include "raster/rgKernelLoops.h"
#include "raster/rgKernelsOneGrid.h"
#include "raster/rgPasses.h"

namespace Kesh {

namespace {

// Turns an operation, a grid and an optional mask into one run of a typed pass. Each BaseGrid
// dispatcher hands its operation and record to RunToNew or RunInPlace, which look up a pass by
// operation, form and packings in a table built at compile time. The pass then goes to an integer
// kernel or to the Float32 code, where whole groups of four cells are worked, so Float32 buffers
// must hold the count rounded up to four. Value minus cell does not use the table; it goes through
// the scalar operation templates instead. The record stays untyped until the pass casts it, so
// operation and record type must match.
constexpr int F32 = Tamb::Float32;

// The table is indexed directly by packing, so both the runners and the lookup test this before
// any value is used as an index.
bool IsPacking(int32_t p) { return p >= Tamb::UInt1 && p <= Tamb::Float32; }

// ---- Float32 cells ---------------------------------------------------------------------------------

// dst = f(src) over the groups of four Float32 cells; a new grid of 4 MiB or more is written past
// the caches.
template <class F>
void FloatCells(const F& f, const void* pSrc, void* pDst, int32_t nCount)
{
    // The count is rounded up to whole groups: 5 cells make 2 groups, so 8 floats are read and
    // written. The loads and stores are the aligned ones, so both buffers must start on a 16-byte
    // boundary. Source and destination may be the same, because a group is loaded before it is
    // stored.
    if (nCount <= 0)
        return;
    const auto* s = static_cast<const float*>(pSrc);
    auto* d = static_cast<float*>(pDst);
    const int64_t nGroups = (int64_t(nCount) + 3) / 4;
    if (GridLoops::Streams(pDst, size_t(nCount) * 4, pSrc, pSrc))
    {
        for (int64_t g = 0; g < nGroups; ++g)
            _mm_stream_ps(d + 4 * g, f(_mm_load_ps(s + 4 * g)));
        // Streaming stores are weakly ordered; the fence makes them visible before any store that
        // follows, such as one that hands the grid to another thread.
        _mm_sfence();
        return;
    }
    for (int64_t g = 0; g < nGroups; ++g)
        _mm_store_ps(d + 4 * g, f(_mm_load_ps(s + 4 * g)));
}

struct FloatNegate
{
    // A subtraction from 0 rather than a flipped sign bit, so under the default rounding both +0.0
    // and -0.0 give +0.0.
    __m128 operator()(__m128 x) const { return _mm_sub_ps(_mm_setzero_ps(), x); }
};
// The larger of 0 - x and x: NaN stays (the second operand), -0.0 stays -0.0.
struct FloatAbs
{
    __m128 operator()(__m128 x) const { return _mm_max_ps(_mm_sub_ps(_mm_setzero_ps(), x), x); }
};
struct FloatOne
{
    // The cell's value plays no part, so NaN and infinite cells become 1 too.
    __m128 operator()(__m128) const { return _mm_set1_ps(1.0f); }
};
struct FloatSquare
{
    __m128 operator()(__m128 x) const { return _mm_mul_ps(x, x); }
};
// The C library's powf, lane by lane.
struct FloatPow
{
    // One exponent per lane: cell i is raised to e[i % 4]. The copy in the constructor lets the
    // caller's four floats have any alignment.
    float e[4];
    explicit FloatPow(const void* p) { std::memcpy(e, p, sizeof e); }
    __m128 operator()(__m128 x) const
    {
        alignas(16) float a[4];
        _mm_store_ps(a, x);
        for (int k = 0; k < 4; ++k)
            a[k] = powf(a[k], e[k]);
        return _mm_load_ps(a);
    }
};
// x^0.5 is the square root, which powf rounds a unit in the last place off now and then; zeros
// give +0 and -inf gives +inf as powf has them, negative cells NaN (without touching errno).
// Wide: the same eight cells a step, where the processor has AVX2 (the root of the 256-bit form
// is the same correctly rounded one, and the square roots' throughput is what bounds this pass).
struct FloatPowHalf
{
    __m128 operator()(__m128 x) const
    {
        // The root alone gives -0 for -0 and NaN for -inf. Both kinds of lane are cleared, which
        // already makes the zeros +0, and the -inf lanes then get +inf put in. NaN cells compare
        // unequal to both constants, so they keep the NaN of the root.
        const __m128 r = _mm_sqrt_ps(x);
        const __m128 zero = _mm_cmpeq_ps(x, _mm_setzero_ps());
        const __m128 minusInf = _mm_cmpeq_ps(x, _mm_set1_ps(-INFINITY));
        return _mm_or_ps(_mm_andnot_ps(_mm_or_ps(zero, minusInf), r), _mm_and_ps(minusInf, _mm_set1_ps(INFINITY)));
    }
    KESH_GRID_AVX2 __m256 Wide(__m256 x) const
    {
        const __m256 r = _mm256_sqrt_ps(x);
        // The ordered compare is false for NaN, as in the four-lane form, so both widths treat the
        // special cells alike.
        const __m256 zero = _mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_EQ_OQ);
        const __m256 minusInf = _mm256_cmp_ps(x, _mm256_set1_ps(-INFINITY), _CMP_EQ_OQ);
        return _mm256_or_ps(_mm256_andnot_ps(_mm256_or_ps(zero, minusInf), r),
                            _mm256_and_ps(minusInf, _mm256_set1_ps(INFINITY)));
    }
};
void PowHalfCells(const void* pSrc, void* pDst, int32_t nCount)
{
    if (nCount <= 0)
        return;
    // This test must come before the wide call, since AVX2 instructions fault on a processor
    // without them. Both ways are given the same number of groups of four and the same streaming
    // rule.
    if (!GridLoops::GridWideSteps())
        return FloatCells(FloatPowHalf(), pSrc, pDst, nCount);
    GridLoops::FloatGroupsWide(static_cast<const float*>(pSrc), static_cast<float*>(pDst), (int64_t(nCount) + 3) / 4,
                               GridLoops::Streams(pDst, size_t(nCount) * 4, pSrc, pSrc), FloatPowHalf());
}
// All four exponents have to be exactly 0.5. A record with a single differing lane takes the
// slower FloatPow for every lane, as the root form has no exponent per lane.
bool IsHalfExponent(const void* p)
{
    float e[4];
    std::memcpy(e, p, sizeof e);
    return e[0] == 0.5f && e[1] == 0.5f && e[2] == 0.5f && e[3] == 0.5f;
}
struct FloatMulAdd
{
    // Multiplier and addend per lane, loaded unaligned because the record only points at them. The
    // product is rounded before the addition.
    __m128 m, a;
    explicit FloatMulAdd(const void* p)
        : m(_mm_loadu_ps(static_cast<const GridMulAddParams*>(p)->m_pMul4)),
          a(_mm_loadu_ps(static_cast<const GridMulAddParams*>(p)->m_pAdd4))
    {
    }
    __m128 operator()(__m128 x) const { return _mm_add_ps(_mm_mul_ps(x, m), a); }
};

// x multiplied by itself n - 1 times in single precision, rounding after every product. Once a
// product repeats its factor bit for bit, or the value is 0, infinite or the factor's magnitude
// is 1, nothing but the sign changes any more (a negative factor flips it on every product),
// so the rest of a long run is known without computing it.
float FloatPowIntCell(float x, uint32_t n)
{
    // With n of 0 or 1 the loop does not run and x comes back as it is.
    float r = x;
    for (uint32_t k = 1; k < n; ++k)
    {
        const float rn = r * x;
        // The bits are compared, not the values. By value, x = -0.0 would stop at once, because
        // -0.0 x -0.0 = +0.0 counts as equal, and the sign would be lost for even n; a NaN would
        // never equal itself and would run to the end. Repeats also occur among the smallest
        // denormals, where a product with a factor such as 0.75 can round back to itself.
        if (std::memcmp(&rn, &r, 4) == 0)
            return r;
        r = rn;
        const float a = std::fabs(r);
        // n - 1 - k products are still to come, and each flips the sign if x is negative. For x =
        // -2 and n = 131, r becomes +inf at k = 127; 3 products remain, an odd number, so the
        // result is -inf. For n = 130, 2 remain and it stays +inf.
        if (a == 0.0f || a == INFINITY || std::fabs(x) == 1.0f)
            return std::signbit(x) && ((n - 1 - k) & 1) ? -r : r;
    }
    return r;
}

void FloatPowInt(int32_t n, const void* pSrc, void* pDst, int32_t nCount)
{
    if (nCount <= 0)
        return;
    const auto* s = static_cast<const float*>(pSrc);
    auto* d = static_cast<float*>(pDst);
    const int64_t nGroups = (int64_t(nCount) + 3) / 4;
    // An exponent below 2, including 0 and negative ones, leaves the values as they are. In place
    // there is nothing to copy, and memcpy must not be given the same buffer twice.
    if (n < 2)
    {
        if (pSrc != pDst)
            std::memcpy(pDst, pSrc, size_t(nGroups) * 16);
        return;
    }
    // Short runs four lanes a step; long ones lane by lane, which can stop early.
    constexpr int32_t kLanesUpTo = 64;
    for (int64_t g = 0; g < nGroups; ++g)
    {
        const __m128 x = _mm_load_ps(s + 4 * g);
        // Both branches make the same products in the same order, so the limit affects speed and
        // not results. Raising by repeated squaring would need fewer products but would round
        // differently.
        if (n <= kLanesUpTo)
        {
            __m128 r = x;
            for (int32_t k = 1; k < n; ++k)
                r = _mm_mul_ps(r, x);
            _mm_store_ps(d + 4 * g, r);
        }
        else
        {
            alignas(16) float a[4];
            _mm_store_ps(a, x);
            // Each lane stops on its own: a lane holding 1 ends after one product while its
            // neighbour may go on.
            for (float& f : a)
                f = FloatPowIntCell(f, uint32_t(n));
            _mm_store_ps(d + 4 * g, _mm_load_ps(a));
        }
    }
}

// ---- Float32 sides of the masked maps ---------------------------------------------------------------

// Cells of packing D (source, and destination) where the mask (packing M) is above 2^-23 take
// x x mul4 + add4, converted to D; the others keep their value exactly (integers are not sent
// through the float conversion).
template <int D, int M>
void FloatMasked(const GridMulAddParams* r, const void* pSrc, const void* pMask, void* pDst, int32_t nCount)
{
    // Source and destination may be the same buffer, since each group is read in full before it is
    // written. The operation is not a parameter: the plain and the dividing map do the same here,
    // both using the four-lane multiplier and addend.
    if (nCount <= 0)
        return;
    const __m128 vMul = _mm_loadu_ps(r->m_pMul4), vAdd = _mm_loadu_ps(r->m_pAdd4);
    const __m128 vEps = _mm_set1_ps(fGridMaskEpsilon);
    const int64_t nGroups = (int64_t(nCount) + 3) / 4;
    for (int64_t g = 0; g < nGroups; ++g)
    {
        const __m128 x = Float4::Load<D>(pSrc, g);
        // The compare gives all ones or all zeros per lane, ready for the bitwise selects below.
        // Integer mask cells count from 1 up; 0, negative and NaN mask cells leave the grid cell
        // alone.
        const __m128 sel = _mm_cmpgt_ps(Float4::Load<M>(pMask, g), vEps);
        const __m128 y = _mm_add_ps(_mm_mul_ps(x, vMul), vAdd);
        // Float32 stores all four lanes. One-bit cells are also told which lanes of the group
        // belong to the count, which matters for the last, partly filled group.
        if constexpr (D == F32 || D == Tamb::UInt1)
            Float4::Store<D>(pDst, g, _mm_or_ps(_mm_and_ps(sel, y), _mm_andnot_ps(sel, x)),
                             D == Tamb::UInt1 ? Float4::LanesOfGroup(g, nCount) : 15u);
        else
        {
            // Int16 rounds to nearest in the default mode and Int8 truncates: 2.7 becomes 3 in an
            // Int16 grid and 2 in an Int8 grid. The clamp has to come first, because a float
            // beyond the 32-bit range converts to the most negative integer: 3e9 would end as
            // -32768 after packing.
            const __m128i yi = D == Tamb::Int16 ? _mm_cvtps_epi32(Float4::Clamp(y, 32767.0f))
                                                : _mm_cvttps_epi32(Float4::Clamp(y, 127.0f));
            // Cells that are kept come back from the loaded float without the map or the clamp.
            // Single precision holds every 16-bit and 8-bit integer exactly, so this truncation
            // loses nothing.
            const __m128i xi = _mm_cvttps_epi32(x), si = _mm_castps_si128(sel);
            const __m128i o = _mm_or_si128(_mm_and_si128(si, yi), _mm_andnot_si128(si, xi));
            const __m128i o16 = _mm_packs_epi32(o, o);
            if constexpr (D == Tamb::Int16)
                _mm_storel_epi64(reinterpret_cast<__m128i*>(static_cast<int16_t*>(pDst) + 4 * g), o16);
            else
            {
                // The low 32 bits now hold the group's four Int8 cells. They are written with
                // memcpy, so exactly four bytes change and no alignment is needed.
                const int32_t nBytes = _mm_cvtsi128_si32(_mm_packs_epi16(o16, o16));
                std::memcpy(static_cast<int8_t*>(pDst) + 4 * g, &nBytes, 4);
            }
        }
    }
}

// ---- the passes ---------------------------------------------------------------------------------------

const int32_t* Exponent(const void* p) { return static_cast<const int32_t*>(p); }
// A plain cast with no check: the caller's operation must be one of the multiply-add maps.
const GridMulAddParams* MulAddRecord(const void* p) { return static_cast<const GridMulAddParams*>(p); }

// The kernel of an operation on integer cells, copy (s != null) or in place.
template <EGridOp eOp, int P>
void IntCells(const void* pRecord, const void* s, void* d, int32_t n)
{
// The kernels come in two overloads, told apart by their template arguments: two packings for
// source to destination, one for in place. The macro picks by s, so a null source means in place,
// as PassInPlace relies on.
#define KESH_GRID_RUN(Kernel, Record)                                                                            \
    (s ? Kernel<P, P>(Record, s, d, n) : Kernel<P>(Record, d, n))
    if constexpr (eOp == EGridOp::Negate)
        KESH_GRID_RUN(GridNegateKernel, nullptr);
    else if constexpr (eOp == EGridOp::Abs)
        KESH_GRID_RUN(GridAbsKernel, nullptr);
    else if constexpr (eOp == EGridOp::PowZero)
        KESH_GRID_RUN(GridPowZeroKernel, nullptr);
    else if constexpr (eOp == EGridOp::Square)
        KESH_GRID_RUN(GridPowSquareKernel, nullptr);
    else if constexpr (eOp == EGridOp::PowFloat)
        KESH_GRID_RUN(GridPowFloatKernel, nullptr);
    else if constexpr (eOp == EGridOp::PowInt)
        KESH_GRID_RUN(GridPowIntKernel, Exponent(pRecord));
    else if constexpr (eOp == EGridOp::MulAdd)
        KESH_GRID_RUN(GridMulAddValueKernel, MulAddRecord(pRecord));
    else
        KESH_GRID_RUN(GridMulAddDivValueKernel, MulAddRecord(pRecord));
#undef KESH_GRID_RUN
}

template <EGridOp eOp>
void FloatOp(const void* pRecord, const void* s, void* d, int32_t n)
{
    if constexpr (eOp == EGridOp::Negate)
        FloatCells(FloatNegate(), s, d, n);
    else if constexpr (eOp == EGridOp::Abs)
        FloatCells(FloatAbs(), s, d, n);
    else if constexpr (eOp == EGridOp::PowZero)
        FloatCells(FloatOne(), s, d, n);
    else if constexpr (eOp == EGridOp::Square)
        FloatCells(FloatSquare(), s, d, n);
    else if constexpr (eOp == EGridOp::PowFloat)
    {
        // The exponents are known only at run time, so the square root is chosen here, once per
        // pass and not per cell.
        if (IsHalfExponent(pRecord))
            PowHalfCells(s, d, n);
        else
            FloatCells(FloatPow(pRecord), s, d, n);
    }
    else if constexpr (eOp == EGridOp::PowInt)
        FloatPowInt(*Exponent(pRecord), s, d, n);
    else
        FloatCells(FloatMulAdd(pRecord), s, d, n);
}

// The unnamed mask parameter is there so that plain and masked passes share one function type and
// fit one table.
template <EGridOp eOp, int P>
void PassToNew(const void* pRecord, const void* pSrc, const void*, void* pDst, int32_t nCount)
{
    if constexpr (P == F32)
        FloatOp<eOp>(pRecord, pSrc, pDst, nCount);
    else
        IntCells<eOp, P>(pRecord, pSrc, pDst, nCount);
}

// The source argument is ignored and may be null. Float32 cells use the destination as their own
// source, while integer cells get a null source, which selects the in-place kernel.
template <EGridOp eOp, int P>
void PassInPlace(const void* pRecord, const void*, const void*, void* pDst, int32_t nCount)
{
    if constexpr (P == F32)
        FloatOp<eOp>(pRecord, pDst, pDst, nCount);
    else
        IntCells<eOp, P>(pRecord, nullptr, pDst, nCount);
}

template <EGridOp eOp, int D, int M>
void PassMaskedToNew(const void* pRecord, const void* pSrc, const void* pMask, void* pDst, int32_t nCount)
{
    const auto* r = MulAddRecord(pRecord);
    // One Float32 side is enough to leave the integer kernels: an Int16 grid under a Float32 mask
    // is computed in single precision and converted back by FloatMasked. Only integer pairs see
    // the difference between the two masked maps.
    if constexpr (D == F32 || M == F32)
        FloatMasked<D, M>(r, pSrc, pMask, pDst, nCount);
    else if constexpr (eOp == EGridOp::MulAddMasked)
        GridMulAddMaskedKernel<D, D, M>(r, pSrc, pMask, pDst, nCount);
    else
        GridMulAddDivMaskedKernel<D, D, M>(r, pSrc, pMask, pDst, nCount);
}

template <EGridOp eOp, int D, int M>
void PassMaskedInPlace(const void* pRecord, const void*, const void* pMask, void* pDst, int32_t nCount)
{
    const auto* r = MulAddRecord(pRecord);
    // The destination serves as source as well; the source argument is not read, so the runner
    // passes null for it.
    if constexpr (D == F32 || M == F32)
        FloatMasked<D, M>(r, pDst, pMask, pDst, nCount);
    else if constexpr (eOp == EGridOp::MulAddMasked)
        GridMulAddMaskedKernel<D, M>(r, pDst, pMask, nCount);
    else
        GridMulAddDivMaskedKernel<D, M>(r, pDst, pMask, nCount);
}

// ---- the table ------------------------------------------------------------------------------------------

constexpr int kFirst = int(EGridOp::Negate), kOps = int(EGridOp::Count) - kFirst;

// Entries start as null, and whatever Make does not fill stays null, which the lookup returns as
// no pass. The two inner dimensions of 4 require the packing values to be 0 to 3.
struct OneGridTable
{
    // [operation - Negate][0 new grid, 1 in place][grid packing][mask packing]
    GridPassFn m_aFns[kOps][2][4][4] = {};

    template <EGridOp eOp, int P>
    constexpr void NumberOf()
    {
        // A plain operation has no mask, so only mask column 0 is filled. GetOneGridPass has to
        // set its source packing to 0 to match.
        m_aFns[int(eOp) - kFirst][0][P][0] = &PassToNew<eOp, P>;
        m_aFns[int(eOp) - kFirst][1][P][0] = &PassInPlace<eOp, P>;
    }
    template <EGridOp eOp>
    constexpr void Number()
    {
        NumberOf<eOp, 0>();
        NumberOf<eOp, 1>();
        NumberOf<eOp, 2>();
        NumberOf<eOp, 3>();
    }
    template <EGridOp eOp, int D, int M>
    constexpr void MaskedOf()
    {
        // Masked operations fill all 16 pairs of grid and mask packing for each of the two forms.
        m_aFns[int(eOp) - kFirst][0][D][M] = &PassMaskedToNew<eOp, D, M>;
        m_aFns[int(eOp) - kFirst][1][D][M] = &PassMaskedInPlace<eOp, D, M>;
    }
    template <EGridOp eOp, int D>
    constexpr void MaskedRow()
    {
        MaskedOf<eOp, D, 0>();
        MaskedOf<eOp, D, 1>();
        MaskedOf<eOp, D, 2>();
        MaskedOf<eOp, D, 3>();
    }
    template <EGridOp eOp>
    constexpr void Masked()
    {
        MaskedRow<eOp, 0>();
        MaskedRow<eOp, 1>();
        MaskedRow<eOp, 2>();
        MaskedRow<eOp, 3>();
    }
    // A new operation between Negate and Count must be added here as well; without its line its
    // entries stay null and the runners do nothing, or return null for a new grid.
    static constexpr OneGridTable Make()
    {
        OneGridTable t;
        t.Number<EGridOp::Negate>();
        t.Number<EGridOp::Abs>();
        t.Number<EGridOp::PowZero>();
        t.Number<EGridOp::Square>();
        t.Number<EGridOp::PowInt>();
        t.Number<EGridOp::PowFloat>();
        t.Number<EGridOp::MulAdd>();
        t.Number<EGridOp::MulAddDiv>();
        t.Masked<EGridOp::MulAddMasked>();
        t.Masked<EGridOp::MulAddDivMasked>();
        return t;
    }
};

constexpr OneGridTable s_OneGridPasses = OneGridTable::Make();

// Decides which forms the lookup accepts and whether the mask packing is used as an index, so a
// further masked operation has to be named here too.
bool IsMasked(EGridOp op) { return op == EGridOp::MulAddMasked || op == EGridOp::MulAddDivMasked; }

// ---- running a pass on grids --------------------------------------------------------------------------

int32_t CountOf(const BaseGrid* g) { return int32_t(g->GetCount()); }

// The masked maps without a mask are the plain ones.
EGridOp Unmasked(EGridOp op, const BaseGrid* pMask)
{
    // Without this change a null mask would be looked up as packing 0 and the masked pass would
    // read through the null pointer.
    if (pMask)
        return op;
    return op == EGridOp::MulAddMasked ? EGridOp::MulAdd : op == EGridOp::MulAddDivMasked ? EGridOp::MulAddDiv : op;
}

BaseGrid* RunToNew(EGridOp op, const void* pRecord, const BaseGrid* g, const BaseGrid* pMask = nullptr)
{
    // This must precede the choice of form below, because IsMasked has to see the operation that
    // will really run.
    op = Unmasked(op, pMask);
    if (!IsPacking(g->m_packing))
        return nullptr;
    // A mask of no known packing selects nothing.
    if (pMask && !IsPacking(pMask->m_packing))
        return g->Clone();
    const GridPassFn fn = GetOneGridPass(op, IsMasked(op) ? EGridForm::BinaryToNew : EGridForm::ScalarToNew,
                                         g->m_packing, pMask ? pMask->m_packing : 0);
    if (!fn)
        return nullptr;
    // The new cells are not set beforehand, so a pass has to write each one, including those the
    // mask leaves unchanged. The pass runs over g's count, so a mask needs at least as many cells
    // as g.
    BaseGrid* r = CreateXMGridForOverwrite(g->m_nSize, g->m_packing);
    if (r)
        fn(pRecord, g->m_pData, pMask ? pMask->m_pData : nullptr, r->m_pData, CountOf(g));
    return r;
}

void RunInPlace(EGridOp op, const void* pRecord, BaseGrid* g, const BaseGrid* pMask = nullptr)
{
    op = Unmasked(op, pMask);
    // A mask of unknown packing leaves the grid as it is, the in-place counterpart of the clone in
    // RunToNew.
    if (!IsPacking(g->m_packing) || (pMask && !IsPacking(pMask->m_packing)))
        return;
    if (const GridPassFn fn = GetOneGridPass(op, IsMasked(op) ? EGridForm::BinaryInPlace : EGridForm::ScalarInPlace,
                                             g->m_packing, pMask ? pMask->m_packing : 0))
        fn(pRecord, nullptr, pMask ? pMask->m_pData : nullptr, g->m_pData, CountOf(g));
}

// Rebuilds the one-grid record in the form the scalar operations take. Without the four-lane value
// the splat keeps what a new GridOpParams holds.
GridOpParams ValueRecord(const GridUnaryParams* r)
{
    GridOpParams p;
    p.m_nValue = r->m_nValue;
    if (r->m_pValue4)
        std::memcpy(p.m_vSplat, r->m_pValue4, sizeof p.m_vSplat);
    return p;
}

} // namespace

GridPassFn GetOneGridPass(EGridOp op, EGridForm form, int32_t nDst, int32_t nSrc)
{
    // The range check comes first because the operation, less the first one, becomes an array
    // index.
    if (int(op) < kFirst || int(op) >= int(EGridOp::Count) || !IsPacking(nDst))
        return nullptr;
    int nForm;
    if (IsMasked(op))
    {
        // Masked operations go only with the binary forms and the others only with the scalar
        // forms; a mismatch gives null and not a pass that would misread its arguments.
        if (!IsPacking(nSrc) || (form != EGridForm::BinaryToNew && form != EGridForm::BinaryInPlace))
            return nullptr;
        nForm = form == EGridForm::BinaryToNew ? 0 : 1;
    }
    else
    {
        if (form != EGridForm::ScalarToNew && form != EGridForm::ScalarInPlace)
            return nullptr;
        nForm = form == EGridForm::ScalarToNew ? 0 : 1;
        nSrc = 0;
    }
    // For example Abs in place on packing 2 reads [Abs - Negate][1][2][0], whatever source packing
    // was passed in.
    return s_OneGridPasses.m_aFns[int(op) - kFirst][nForm][nDst][nSrc];
}

// ---- the dispatchers ------------------------------------------------------------------------------------

BaseGrid* BaseGrid::NegateToNewGrid(const BaseGrid* g) { return RunToNew(EGridOp::Negate, nullptr, g); }
void BaseGrid::NegateInPlace(BaseGrid* g) { RunInPlace(EGridOp::Negate, nullptr, g); }
BaseGrid* BaseGrid::AbsToNewGrid(const BaseGrid* g) { return RunToNew(EGridOp::Abs, nullptr, g); }
void BaseGrid::AbsInPlace(BaseGrid* g) { RunInPlace(EGridOp::Abs, nullptr, g); }

BaseGrid* BaseGrid::UnaryOpToNewGrid(const BaseGrid* g, const GridUnaryParams* r)
{
    // The converted record is a local, so it lasts just for the call below.
    const GridOpParams p = ValueRecord(r);
    return ScalarOpToNewGrid<OpAddNeg>(g, &p);
}
void BaseGrid::UnaryOpInPlace(BaseGrid* g, const GridUnaryParams* r)
{
    const GridOpParams p = ValueRecord(r);
    ScalarOpInPlace<OpAddNeg>(g, &p);
}

BaseGrid* BaseGrid::PowZeroToNewGrid(const BaseGrid* g) { return RunToNew(EGridOp::PowZero, nullptr, g); }
void BaseGrid::PowZeroInPlace(BaseGrid* g) { RunInPlace(EGridOp::PowZero, nullptr, g); }
BaseGrid* BaseGrid::PowFloatToNewGrid(const BaseGrid* g, const float* pExponent4)
{
    // The record must hold four floats, which a Float32 grid reads in full; integer kernels are
    // given no record.
    return RunToNew(EGridOp::PowFloat, pExponent4, g);
}
void BaseGrid::PowFloatInPlace(BaseGrid* g, const float* pExponent4) { RunInPlace(EGridOp::PowFloat, pExponent4, g); }
BaseGrid* BaseGrid::SquareToNewGrid(const BaseGrid* g) { return RunToNew(EGridOp::Square, nullptr, g); }
void BaseGrid::SquareInPlace(BaseGrid* g) { RunInPlace(EGridOp::Square, nullptr, g); }
BaseGrid* BaseGrid::PowIntToNewGrid(const BaseGrid* g, const int32_t* pExponent)
{
    // Here the record is a single integer shared by all cells, unlike the four lanes of PowFloat.
    return RunToNew(EGridOp::PowInt, pExponent, g);
}
void BaseGrid::PowIntInPlace(BaseGrid* g, const int32_t* pExponent) { RunInPlace(EGridOp::PowInt, pExponent, g); }

void BaseGrid::MulAddValues(const GridMulAddParams* r) { RunInPlace(EGridOp::MulAdd, r, this); }
void BaseGrid::MulAddDivValues(const GridMulAddParams* r) { RunInPlace(EGridOp::MulAddDiv, r, this); }
void BaseGrid::MulAddValuesMasked(const BaseGrid* pMask, const GridMulAddParams* r)
{
    // A null mask is allowed and makes this the same as MulAddValues.
    RunInPlace(EGridOp::MulAddMasked, r, this, pMask);
}
void BaseGrid::MulAddDivValuesMasked(const BaseGrid* pMask, const GridMulAddParams* r)
{
    RunInPlace(EGridOp::MulAddDivMasked, r, this, pMask);
}
BaseGrid* BaseGrid::MulAddToNewGrid(const BaseGrid* g, const GridMulAddParams* r)
{
    return RunToNew(EGridOp::MulAdd, r, g);
}
BaseGrid* BaseGrid::MulAddDivToNewGrid(const BaseGrid* g, const GridMulAddParams* r)
{
    return RunToNew(EGridOp::MulAddDiv, r, g);
}
BaseGrid* BaseGrid::MulAddMaskedToNewGrid(const BaseGrid* g, const BaseGrid* pMask, const GridMulAddParams* r)
{
    return RunToNew(EGridOp::MulAddMasked, r, g, pMask);
}
BaseGrid* BaseGrid::MulAddDivMaskedToNewGrid(const BaseGrid* g, const BaseGrid* pMask, const GridMulAddParams* r)
{
    // A null mask gives the result of MulAddDivToNewGrid, and a mask of unknown packing gives a
    // plain copy of g.
    return RunToNew(EGridOp::MulAddDivMasked, r, g, pMask);
}

} // namespace Kesh
