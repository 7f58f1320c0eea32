// The element-wise grid operations: the table of passes by operation, form and pair of packings
// (integer pairs through the kernels, pairs with a Float32 side four cells a step), and the
// dispatchers of Kesh::BaseGrid that make the result grid and run one pass.
#include <emmintrin.h>

#include "raster/rgFloat4.h"
#include "raster/rgGridInternal.h"
#include "raster/rgKernelLoops.h"
#include "raster/rgPasses.h"

namespace Kesh {

bool g_bGridWideSteps = true;

namespace {

constexpr int F32 = Tamb::Float32;

// The same values index the two four-wide packing dimensions of PassTable, so a packing has to
// pass this test before it reaches the table. An out-of-range value would read past the array.
bool IsPacking(int32_t p) { return p >= Tamb::UInt1 && p <= Tamb::Float32; }

// ---- the four-lane loops -----------------------------------------------------------------------

// dst = f(a, b) group by group: a and dst of packing D, b of packing S, at least one of them
// Float32. Into the integer packings several groups make one store; a UInt1 destination writes
// only the lanes of cells below the count.
template <int D, int S, class F>
void FloatBinary(const F& f, const void* pA, const void* pB, void* pDst, int32_t nCount)
{
    // A zero or negative count leaves the destination untouched. The negative case has to stop
    // here, because the size_t cast in the Streams call below would turn it into a huge byte
    // count.
    if (nCount <= 0)
        return;
    // Rounds up to whole groups of four: 10 cells give (10 + 3) / 4 = 3 groups, the last one
    // covering cells 8 to 11. The sum is made in 64 bits because a count near the top of int32_t
    // would overflow when 3 is added.
    const int64_t nGroups = (int64_t(nCount) + 3) / 4;
    // Both operands of a group are loaded and combined before anything of that group is stored.
    // The in-place passes rely on this, since they give the destination as pA as well.
    auto step = [&](int64_t g) { return f(Float4::Load<D>(pA, g), Float4::Load<S>(pB, g)); };
    // One group index runs through all the loops: a wide loop advances it as far as whole stores
    // go and the last loop takes the rest. With an Int8 destination, 22 cells make 6 groups, of
    // which 0 to 3 go in one store and 4 and 5 singly.
    int64_t g = 0;
    // The branch is chosen at compile time by the destination packing. Two groups of Int16 cells
    // or four of Int8 cells fill 16 bytes, one SSE register. A UInt1 destination matches no branch
    // and goes wholly through the last loop.
    if constexpr (D == Tamb::Int16)
        for (; g + 2 <= nGroups; g += 2)
            Float4::StoreInt16x2(pDst, g, step(g), step(g + 1));
    else if constexpr (D == Tamb::Int8)
        for (; g + 4 <= nGroups; g += 4)
            Float4::StoreInt8x4(pDst, g, step(g), step(g + 1), step(g + 2), step(g + 3));
    else if constexpr (D == F32)
        if (GridLoops::Streams(pDst, size_t(nCount) * 4, pA, pB))
        {
            // Non-temporal stores write around the cache and need a destination aligned to 16
            // bytes. This loop takes all the groups, so the ordinary loop below then finds nothing
            // to do.
            for (; g < nGroups; ++g)
                _mm_stream_ps(static_cast<float*>(pDst) + 4 * g, step(g));
            // Streaming stores are weakly ordered. The fence puts them before any later store, so
            // another thread that is told the grid is ready cannot see old cells.
            _mm_sfence();
        }
    // The mask holds one bit per lane. For 10 cells of UInt1 the last group writes only cells 8
    // and 9. The other packings use 15, all four lanes, so their storage must have room up to the
    // next multiple of four cells.
    for (; g < nGroups; ++g)
        Float4::Store<D>(pDst, g, step(g), D == Tamb::UInt1 ? Float4::LanesOfGroup(g, nCount) : 15u);
}

// dst = f(src) over Float32 cells.
template <class F>
void FloatUnary(const F& f, const void* pSrc, void* pDst, int32_t nCount)
{
    // As in FloatBinary, a negative count must not reach the size_t cast below.
    if (nCount <= 0)
        return;
    // Source and destination are read and written with aligned SSE instructions, so both must lie
    // on 16-byte boundaries; an unaligned pointer can fault. They may be the same pointer, as in
    // the in-place passes.
    const auto* s = static_cast<const float*>(pSrc);
    auto* d = static_cast<float*>(pDst);
    // The last group is processed whole, padding lanes included: 5 cells make 2 groups, so 8
    // floats are read and 8 written. Both buffers must extend that far.
    const int64_t nGroups = (int64_t(nCount) + 3) / 4;
    int64_t g = 0;
    // There is one source here, so it fills both source arguments of Streams.
    if (GridLoops::Streams(pDst, size_t(nCount) * 4, pSrc, pSrc))
    {
        for (; g + 2 <= nGroups; g += 2)
        {
            // Both groups are computed before either is stored, which keeps the pair correct when
            // source and destination are the same cells.
            const __m128 x0 = f(_mm_load_ps(s + 4 * g)), x1 = f(_mm_load_ps(s + 4 * g + 4));
            _mm_stream_ps(d + 4 * g, x0);
            _mm_stream_ps(d + 4 * g + 4, x1);
        }
        // Fences the streamed pairs before the ordinary stores that may follow. With 20 cells
        // there are 5 groups: 0 to 3 are streamed, the pair loop below has no full pair left, and
        // group 4 goes through the single store at the end.
        _mm_sfence();
    }
    for (; g + 2 <= nGroups; g += 2)
    {
        const __m128 x0 = f(_mm_load_ps(s + 4 * g)), x1 = f(_mm_load_ps(s + 4 * g + 4));
        _mm_store_ps(d + 4 * g, x0);
        _mm_store_ps(d + 4 * g + 4, x1);
    }
    // After the pair loops at most one group is left, when the number of groups is odd.
    if (g < nGroups)
        _mm_store_ps(d + 4 * g, f(_mm_load_ps(s + 4 * g)));
}

// Reads four floats with the aligned load, so it suits only splats known to lie on 16 bytes, as
// m_vSplat of GridOpParams must. The caller's record therefore has to keep that alignment.
inline __m128 Splat(const float* p) { return _mm_load_ps(p); }
// For the records that hold a pointer to four floats: the pointer may have any float alignment,
// but all four floats must be there.
inline __m128 SplatUnaligned(const float* p) { return _mm_loadu_ps(p); }

// ---- the kernels of each tag -----------------------------------------------------------------

template <class Op>
struct Kernels;

// Pastes the family into the kernel's name, so Add calls GridAddValueKernel. One packing argument
// selects the in-place overload and two select the copying one; the copy keeps the packing, so
// both are P.
#define KESH_GRID_KERNELS_VALUE(Family)                                                                          \
    template <int P>                                                                                             \
    static void ValueInPlace(const GridOpParams* r, void* c, int32_t n)                                          \
    {                                                                                                            \
        Grid##Family##ValueKernel<P>(r, c, n);                                                                   \
    }                                                                                                            \
    template <int P>                                                                                             \
    static void ValueCopy(const GridOpParams* r, const void* s, void* d, int32_t n)                              \
    {                                                                                                            \
        Grid##Family##ValueKernel<P, P>(r, s, d, n);                                                             \
    }

// Gives a tag the plain, scaled and number forms under fixed names, so the pass templates can call
// any operation the same way. In the two-source forms the kernel arguments are D, D, S: the first
// operand has the destination's packing and only the second may differ.
#define KESH_GRID_KERNELS_FULL(Tag, Name)                                                                        \
    template <>                                                                                                  \
    struct Kernels<Tag>                                                                                          \
    {                                                                                                            \
        static constexpr bool kBinary = true, kScaled = true;                                                    \
        template <int D, int S>                                                                                  \
        static void PlainInPlace(const GridOpParams* r, void* d, const void* s, int32_t n)                       \
        {                                                                                                        \
            Grid##Name##Kernel<D, S>(r, d, s, n);                                                                \
        }                                                                                                        \
        template <int D, int S>                                                                                  \
        static void PlainTwo(const GridOpParams* r, const void* a, const void* b, void* d, int32_t n)            \
        {                                                                                                        \
            Grid##Name##Kernel<D, D, S>(r, a, b, d, n);                                                          \
        }                                                                                                        \
        template <int D, int S>                                                                                  \
        static void ScaledInPlace(const GridOpParams* r, void* d, const void* s, int32_t n)                      \
        {                                                                                                        \
            Grid##Name##ScaledKernel<D, S>(r, d, s, n);                                                          \
        }                                                                                                        \
        template <int D, int S>                                                                                  \
        static void ScaledTwo(const GridOpParams* r, const void* a, const void* b, void* d, int32_t n)           \
        {                                                                                                        \
            Grid##Name##ScaledKernel<D, D, S>(r, a, b, d, n);                                                    \
        }                                                                                                        \
        KESH_GRID_KERNELS_VALUE(Name)                                                                            \
    };
// The same without the scaled members. With kScaled false, PassTable::PairOf never names the
// scaled passes for the tag, so the missing members are not instantiated and those table entries
// stay null.
#define KESH_GRID_KERNELS_UNSCALED(Tag, Name)                                                                    \
    template <>                                                                                                  \
    struct Kernels<Tag>                                                                                          \
    {                                                                                                            \
        static constexpr bool kBinary = true, kScaled = false;                                                   \
        template <int D, int S>                                                                                  \
        static void PlainInPlace(const GridOpParams* r, void* d, const void* s, int32_t n)                       \
        {                                                                                                        \
            Grid##Name##Kernel<D, S>(r, d, s, n);                                                                \
        }                                                                                                        \
        template <int D, int S>                                                                                  \
        static void PlainTwo(const GridOpParams* r, const void* a, const void* b, void* d, int32_t n)            \
        {                                                                                                        \
            Grid##Name##Kernel<D, D, S>(r, a, b, d, n);                                                          \
        }                                                                                                        \
        KESH_GRID_KERNELS_VALUE(Name)                                                                            \
    };

KESH_GRID_KERNELS_FULL(OpAdd, Add)
KESH_GRID_KERNELS_FULL(OpSub, Sub)
KESH_GRID_KERNELS_FULL(OpMul, Mul)
KESH_GRID_KERNELS_FULL(OpDiv, Div)
KESH_GRID_KERNELS_UNSCALED(OpMin, Min)
KESH_GRID_KERNELS_UNSCALED(OpMax, Max)

template <>
struct Kernels<OpAddNeg>
{
    // This tag has number forms only. Both flags must be false, or PairOf would instantiate passes
    // that call PlainTwo and the other members this specialisation does not have.
    static constexpr bool kBinary = false, kScaled = false;
    KESH_GRID_KERNELS_VALUE(AddNeg)
};

#undef KESH_GRID_KERNELS_VALUE
#undef KESH_GRID_KERNELS_FULL
#undef KESH_GRID_KERNELS_UNSCALED

// ---- passes of the two-operand operations ----------------------------------------------------

template <class Op>
struct FloatPlain
{
    __m128 operator()(__m128 a, __m128 b) const { return Op::Float(a, b); }
};

// The factor is applied to the result of the operation, not to an operand: for an addition with a
// = 3, b = 5 and k = 0.5 the cell becomes (3 + 5) x 0.5 = 4.
template <class Op>
struct FloatScaled
{
    __m128 k;
    __m128 operator()(__m128 a, __m128 b) const { return _mm_mul_ps(Op::Float(a, b), k); }
};

// The number as the second operand: for division its reciprocal once, the cells multiplied by it.
template <class Op>
struct FloatValue
{
    __m128 v;
    __m128 operator()(__m128 x) const { return Op::Float(x, v); }
};
template <>
struct FloatValue<OpDiv>
{
    __m128 r;
    // A divisor of 4 gives r = 0.25 and turns a cell of 10 into 2.5. For a divisor such as 3 the
    // reciprocal is itself rounded, so a result can differ in the last bits from a true division.
    // A divisor of 0 gives an infinite r: nonzero cells become infinite and zero cells NaN.
    explicit FloatValue(__m128 v) : r(_mm_div_ps(_mm_set1_ps(1.0f), v)) {}
    __m128 operator()(__m128 x) const { return _mm_mul_ps(x, r); }
};

// All passes share one signature with an untyped record, so the cast is unchecked. The operation
// and form asked of the table must match the record type handed over.
const GridOpParams* OpRecord(const void* p) { return static_cast<const GridOpParams*>(p); }

// Float32 cells go through FloatUnary with the number's splat, loaded once before the loop; the
// integer packings go to the operation's value kernel. The second source is part of the shared
// signature and is ignored.
template <class Op, int P>
void PassScalarToNew(const void* pRecord, const void* pSrc, const void*, void* pDst, int32_t nCount)
{
    if constexpr (P == F32)
        FloatUnary(FloatValue<Op>{Splat(OpRecord(pRecord)->m_vSplat)}, pSrc, pDst, nCount);
    else
        Kernels<Op>::template ValueCopy<P>(OpRecord(pRecord), pSrc, pDst, nCount);
}

// The in-place passes ignore the first source, which RunInPlace gives as null, and read the cells
// through pDst instead.
template <class Op, int P>
void PassScalarInPlace(const void* pRecord, const void*, const void*, void* pDst, int32_t nCount)
{
    if constexpr (P == F32)
        FloatUnary(FloatValue<Op>{Splat(OpRecord(pRecord)->m_vSplat)}, pDst, pDst, nCount);
    else
        Kernels<Op>::template ValueInPlace<P>(OpRecord(pRecord), pDst, nCount);
}

// One Float32 side is enough to choose the float loop, even when the result is stored in an
// integer packing. The plain forms have no numbers, so the kernels get a null record here and must
// not read it.
template <class Op, int D, int S>
void PassBinaryToNew(const void*, const void* pA, const void* pB, void* pDst, int32_t nCount)
{
    if constexpr (D == F32 || S == F32)
        FloatBinary<D, S>(FloatPlain<Op>(), pA, pB, pDst, nCount);
    else
        Kernels<Op>::template PlainTwo<D, S>(nullptr, pA, pB, pDst, nCount);
}

// The destination doubles as the first operand, so its packing D also decides how the result is
// stored; adding a Float32 grid to an Int8 one leaves an Int8 grid.
template <class Op, int D, int S>
void PassBinaryInPlace(const void*, const void*, const void* pB, void* pDst, int32_t nCount)
{
    if constexpr (D == F32 || S == F32)
        FloatBinary<D, S>(FloatPlain<Op>(), pDst, pB, pDst, nCount);
    else
        Kernels<Op>::template PlainInPlace<D, S>(nullptr, pDst, pB, nCount);
}

// Unlike the plain passes this one needs its record on both paths: the float path reads the factor
// from m_vSplat, the kernels get the whole record.
template <class Op, int D, int S>
void PassScaledToNew(const void* pRecord, const void* pA, const void* pB, void* pDst, int32_t nCount)
{
    if constexpr (D == F32 || S == F32)
        FloatBinary<D, S>(FloatScaled<Op>{Splat(OpRecord(pRecord)->m_vSplat)}, pA, pB, pDst, nCount);
    else
        Kernels<Op>::template ScaledTwo<D, S>(OpRecord(pRecord), pA, pB, pDst, nCount);
}

template <class Op, int D, int S>
void PassScaledInPlace(const void* pRecord, const void*, const void* pB, void* pDst, int32_t nCount)
{
    if constexpr (D == F32 || S == F32)
        FloatBinary<D, S>(FloatScaled<Op>{Splat(OpRecord(pRecord)->m_vSplat)}, pDst, pB, pDst, nCount);
    else
        Kernels<Op>::template ScaledInPlace<D, S>(OpRecord(pRecord), pDst, pB, nCount);
}

// a + b x factor; with a Float32 side b x f + a.
template <int D, int S>
void PassAddMul(const void* pRecord, const void*, const void* pB, void* pDst, int32_t nCount)
{
    // The record here is GridAddMulParams, not the GridOpParams of the other two-grid passes, so
    // this pass must not be given their records.
    const auto* r = static_cast<const GridAddMulParams*>(pRecord);
    if constexpr (D == F32 || S == F32)
    {
        // The factor is widened once, outside the group loop. With a = 10, b = 4 and a factor of
        // 0.5 the cell becomes 4 x 0.5 + 10 = 12.
        const __m128 f = _mm_set1_ps(r->m_fFactor);
        FloatBinary<D, S>([f](__m128 a, __m128 b) { return _mm_add_ps(_mm_mul_ps(b, f), a); }, pDst, pB, pDst, nCount);
    }
    else
        GridAddMulKernel<D, S>(r, pDst, pB, nCount);
}

// ---- passes of the one-grid operations with numbers --------------------------------------------

// The Float32 rules, from the records' splats.
struct FloatClamp
{
    // The operand order in the rule matters: SSE max and min return their second operand when
    // either one is NaN, so max(a, x) lets a NaN cell through and min then yields b. With bounds 2
    // and 8 a cell of 9 becomes 8; with the bounds crossed as 8 and 2, a cell of 5 goes to 8 and
    // then to 2.
    __m128 a, b;
    explicit FloatClamp(const GridTwoParams* r) : a(SplatUnaligned(r->m_pFirst4)), b(SplatUnaligned(r->m_pSecond4)) {}
    // The maximum with the lower bound first: with crossed bounds the upper one wins, and a NaN
    // cell becomes the upper bound.
    __m128 operator()(__m128 x) const { return _mm_min_ps(_mm_max_ps(a, x), b); }
};
struct FloatMulDiv
{
    // The record already brings multiplier and divisor as a single factor, so the float path does
    // one multiplication per cell and no division.
    __m128 k;
    explicit FloatMulDiv(const GridMulDivParams* r) : k(SplatUnaligned(r->m_pRatio4)) {}
    __m128 operator()(__m128 x) const { return _mm_mul_ps(x, k); }
};
struct FloatReplace
{
    // Cells equal to a become b and the others keep their bits: with a = 3 and b = 7, cells 3 and
    // 4 become 7 and 4.
    __m128 a, b;
    explicit FloatReplace(const GridTwoParams* r) : a(SplatUnaligned(r->m_pFirst4)), b(SplatUnaligned(r->m_pSecond4)) {}
    __m128 operator()(__m128 x) const
    {
        // The comparison gives all ones or all zeros per lane and serves as a bit selector. It is
        // exact: a NaN cell never matches, not even when a is NaN, while -0 and +0 match each
        // other.
        const __m128 m = _mm_cmpeq_ps(x, a);
        return _mm_or_ps(_mm_and_ps(m, b), _mm_andnot_ps(m, x));
    }
};
// All ones where lo < x <= hi (never for a NaN).
inline __m128 InBand(__m128 x, __m128 lo, __m128 hi) { return _mm_and_ps(_mm_cmplt_ps(lo, x), _mm_cmple_ps(x, hi)); }
struct FloatBand
{
    __m128 a, b;
    explicit FloatBand(const GridTwoParams* r) : a(SplatUnaligned(r->m_pFirst4)), b(SplatUnaligned(r->m_pSecond4)) {}
    __m128 operator()(__m128 x) const { return _mm_and_ps(InBand(x, a, b), x); }
};
// The same band test as FloatBand, but a cell inside yields the record's one-splat instead of its
// own value. A cell outside, or a NaN, yields 0.
struct FloatMask
{
    __m128 a, b, one;
    explicit FloatMask(const GridMaskParams* r)
        : a(SplatUnaligned(r->m_pFirst4)), b(SplatUnaligned(r->m_pSecond4)), one(SplatUnaligned(r->m_pOne4))
    {
    }
    __m128 operator()(__m128 x) const { return _mm_and_ps(InBand(x, a, b), one); }
};
// Marks the cells exactly equal to v with the one-splat and sets the rest to 0. A NaN cell gives 0
// whatever v is.
struct FloatMaskValue
{
    __m128 v, one;
    explicit FloatMaskValue(const GridMaskValueParams* r) : v(SplatUnaligned(r->m_pValue4)), one(SplatUnaligned(r->m_pOne4)) {}
    __m128 operator()(__m128 x) const { return _mm_and_ps(_mm_cmpeq_ps(x, v), one); }
};

// The kernels and float rule of each operation with numbers, by its record.
template <EGridOp eOp>
struct NumberOp;
// Binds an operation to its record type, float rule and kernel in one place. The number passes
// cast their untyped record to R, so Record here must be the type the dispatcher of that operation
// passes in.
#define KESH_GRID_NUMBER_OP(Op, Record, Kernel, FloatRule)                                                       \
    template <>                                                                                                  \
    struct NumberOp<EGridOp::Op>                                                                                 \
    {                                                                                                            \
        using R = Record;                                                                                        \
        using F = FloatRule;                                                                                     \
        template <int P>                                                                                         \
        static void InPlace(const R* r, void* c, int32_t n)                                                      \
        {                                                                                                        \
            Kernel<P>(r, c, n);                                                                                  \
        }                                                                                                        \
        template <int P>                                                                                         \
        static void Copy(const R* r, const void* s, void* d, int32_t n)                                          \
        {                                                                                                        \
            Kernel<P, P>(r, s, d, n);                                                                            \
        }                                                                                                        \
    };
// Clamp, Replace and Band share GridTwoParams but read it differently: first and second are the
// bounds for Clamp and Band, and the value sought and its substitute for Replace.
KESH_GRID_NUMBER_OP(Clamp, GridTwoParams, GridClampValueKernel, FloatClamp)
KESH_GRID_NUMBER_OP(MulDiv, GridMulDivParams, GridMulDivValueKernel, FloatMulDiv)
KESH_GRID_NUMBER_OP(Replace, GridTwoParams, GridReplaceValueKernel, FloatReplace)
KESH_GRID_NUMBER_OP(Band, GridTwoParams, GridBandValueKernel, FloatBand)
KESH_GRID_NUMBER_OP(Mask, GridMaskParams, GridMaskValueKernel, FloatMask)
KESH_GRID_NUMBER_OP(MaskValue, GridMaskValueParams, GridMaskValueValueKernel, FloatMaskValue)
#undef KESH_GRID_NUMBER_OP

template <EGridOp eOp, int P>
void PassNumberToNew(const void* pRecord, const void* pSrc, const void*, void* pDst, int32_t nCount)
{
    using N = NumberOp<eOp>;
    // The cast goes through the operation's own record type, so one template serves all the
    // operations with numbers. On the Float32 path the rule is built from the record once and
    // reused for every group.
    const auto* r = static_cast<const typename N::R*>(pRecord);
    if constexpr (P == F32)
        FloatUnary(typename N::F(r), pSrc, pDst, nCount);
    else
        N::template Copy<P>(r, pSrc, pDst, nCount);
}

// Takes its cells from pDst, as the other in-place passes do; both source arguments are ignored.
template <EGridOp eOp, int P>
void PassNumberInPlace(const void* pRecord, const void*, const void*, void* pDst, int32_t nCount)
{
    using N = NumberOp<eOp>;
    const auto* r = static_cast<const typename N::R*>(pRecord);
    if constexpr (P == F32)
        FloatUnary(typename N::F(r), pDst, pDst, nCount);
    else
        N::template InPlace<P>(r, pDst, nCount);
}

// ---- the table -----------------------------------------------------------------------------------

constexpr int kOps = int(EGridOp::Count), kForms = int(EGridForm::Count);

// Every entry starts as null, and null means that the combination has no pass. Adding an operation
// takes a line in Make as well as its kernels; without that line the lookup quietly returns null.
struct PassTable
{
    // [operation][form][destination packing][second packing]; the number forms fill column 0.
    GridPassFn m_aFns[kOps][kForms][4][4] = {};

    // Fills the entries of one operation for one pair of packings. The flags are tested with if
    // constexpr, so a pass that a tag does not support is neither stored nor instantiated.
    template <class Op, int D, int S>
    constexpr void PairOf()
    {
        auto& f = m_aFns[int(Op::kOp)];
        if constexpr (Kernels<Op>::kBinary)
        {
            f[int(EGridForm::BinaryToNew)][D][S] = &PassBinaryToNew<Op, D, S>;
            f[int(EGridForm::BinaryInPlace)][D][S] = &PassBinaryInPlace<Op, D, S>;
        }
        if constexpr (Kernels<Op>::kScaled)
        {
            f[int(EGridForm::ScaledToNew)][D][S] = &PassScaledToNew<Op, D, S>;
            f[int(EGridForm::ScaledInPlace)][D][S] = &PassScaledInPlace<Op, D, S>;
        }
        // The number forms have no second packing. RowOf comes here four times for each D, and
        // this test makes only the S = 0 visit fill them, in the column GetGridPass reads.
        if constexpr (S == 0)
        {
            f[int(EGridForm::ScalarToNew)][D][0] = &PassScalarToNew<Op, D>;
            f[int(EGridForm::ScalarInPlace)][D][0] = &PassScalarInPlace<Op, D>;
        }
    }
    template <class Op, int D>
    constexpr void RowOf()
    {
        PairOf<Op, D, 0>();
        PairOf<Op, D, 1>();
        PairOf<Op, D, 2>();
        PairOf<Op, D, 3>();
    }
    template <class Op>
    constexpr void TwoOperand()
    {
        RowOf<Op, 0>();
        RowOf<Op, 1>();
        RowOf<Op, 2>();
        RowOf<Op, 3>();
    }
    template <int D>
    constexpr void AddMulRow()
    {
        // Only the in-place two-grid form exists for this operation; its other forms stay null, so
        // a request for a new grid gets no pass.
        auto& f = m_aFns[int(EGridOp::AddMul)][int(EGridForm::BinaryInPlace)][D];
        f[0] = &PassAddMul<D, 0>;
        f[1] = &PassAddMul<D, 1>;
        f[2] = &PassAddMul<D, 2>;
        f[3] = &PassAddMul<D, 3>;
    }
    template <EGridOp eOp, int P>
    constexpr void NumberOf()
    {
        // The operations with numbers take one grid, so they use the two scalar forms and column 0
        // alone.
        m_aFns[int(eOp)][int(EGridForm::ScalarToNew)][P][0] = &PassNumberToNew<eOp, P>;
        m_aFns[int(eOp)][int(EGridForm::ScalarInPlace)][P][0] = &PassNumberInPlace<eOp, P>;
    }
    template <EGridOp eOp>
    constexpr void Number()
    {
        NumberOf<eOp, 0>();
        NumberOf<eOp, 1>();
        NumberOf<eOp, 2>();
        NumberOf<eOp, 3>();
    }

    // Runs at compile time, starting from a table of nulls. Rows of operations not listed here
    // stay null; GetGridPass sends those from Negate on elsewhere before it looks at the table.
    static constexpr PassTable Make()
    {
        PassTable t;
        t.TwoOperand<OpAdd>();
        t.TwoOperand<OpSub>();
        t.TwoOperand<OpMul>();
        t.TwoOperand<OpDiv>();
        t.TwoOperand<OpMin>();
        t.TwoOperand<OpMax>();
        t.TwoOperand<OpAddNeg>();
        t.AddMulRow<0>();
        t.AddMulRow<1>();
        t.AddMulRow<2>();
        t.AddMulRow<3>();
        t.Number<EGridOp::Clamp>();
        t.Number<EGridOp::MulDiv>();
        t.Number<EGridOp::Replace>();
        t.Number<EGridOp::Band>();
        t.Number<EGridOp::Mask>();
        t.Number<EGridOp::MaskValue>();
        return t;
    }
};

// As a constexpr object the table is complete before any dynamic initialisation, so a pass can be
// looked up even from the constructor of a global object.
constexpr PassTable s_Passes = PassTable::Make();

bool IsNumberForm(EGridForm form) { return form == EGridForm::ScalarToNew || form == EGridForm::ScalarInPlace; }

// ---- running a pass on grids -------------------------------------------------------------------

int32_t CountOf(const BaseGrid* g) { return int32_t(g->GetCount()); }

// A new grid of a's packing and side from the pass; a second grid of an unknown packing leaves it
// zero-filled.
BaseGrid* RunToNew(EGridOp op, EGridForm form, const void* pRecord, const BaseGrid* a, const BaseGrid* b)
{
    // Returns null when a has an unknown packing, when the table has no pass or when the grid
    // cannot be made, so callers must be ready for null.
    if (!IsPacking(a->m_packing))
        return nullptr;
    // This comes before the lookup, so the zero-filled grid is returned even for a combination
    // that has no pass.
    if (b && !IsPacking(b->m_packing))
        return CreateXMGrid(a->m_nSize, a->m_packing);
    // Without a second grid the packing is given as 0, the column of the number forms.
    const GridPassFn fn = GetGridPass(op, form, a->m_packing, b ? b->m_packing : 0);
    // Tested before the grid is made, so there is nothing to release on this way out.
    if (!fn)
        return nullptr;
    // The cells are not cleared first, so the pass has to write all of them; a pass that skipped
    // cells would leave them undefined in the result.
    BaseGrid* g = CreateXMGridForOverwrite(a->m_nSize, a->m_packing);
    // The count comes from a alone and b's size is not compared with it, so b must hold at least
    // as many cells as a.
    if (g)
        fn(pRecord, a->m_pData, b ? b->m_pData : nullptr, g->m_pData, CountOf(a));
    return g;
}

void RunInPlace(EGridOp op, EGridForm form, const void* pRecord, BaseGrid* a, const BaseGrid* b)
{
    // An unknown packing on either side leaves a as it was. This differs from RunToNew, where an
    // unknown second packing gives a grid of zeros.
    if (!IsPacking(a->m_packing) || (b && !IsPacking(b->m_packing)))
        return;
    // The first source is null because the in-place passes read a's cells through the destination.
    // When there is no pass, nothing is changed and the caller is not told.
    if (const GridPassFn fn = GetGridPass(op, form, a->m_packing, b ? b->m_packing : 0))
        fn(pRecord, nullptr, b ? b->m_pData : nullptr, a->m_pData, CountOf(a));
}

} // namespace

GridPassFn GetGridPass(EGridOp op, EGridForm form, int32_t nDst, int32_t nSrc)
{
    // The enums are tested as integers on both ends because they index the table directly. The
    // second packing is not tested yet, since whether it matters depends on the form.
    if (int(op) < 0 || int(op) >= kOps || int(form) < 0 || int(form) >= kForms || !IsPacking(nDst))
        return nullptr;
    // The operations from Negate on are looked up elsewhere, with nSrc passed on unchecked. The
    // order of the enum matters: an operation filled in by PassTable::Make must stand before
    // Negate, or its entries would never be reached.
    if (op >= EGridOp::Negate)
        return GetOneGridPass(op, form, nDst, nSrc);
    // A number form ignores whatever second packing the caller gave and uses column 0. The
    // two-grid forms need a valid one, or the index below would leave the table.
    if (IsNumberForm(form))
        nSrc = 0;
    else if (!IsPacking(nSrc))
        return nullptr;
    // Can still be null for a valid index, for example for the scaled forms of Min and Max; the
    // caller must test it.
    return s_Passes.m_aFns[int(op)][int(form)][nDst][nSrc];
}

// ---- the dispatchers ---------------------------------------------------------------------------

template <class Op>
BaseGrid* BaseGrid::ScalarOpToNewGrid(const BaseGrid* g, const GridOpParams* pRecord)
{
    // The tag only supplies its operation number here. The choice of code by packing is made at
    // run time through the table.
    return RunToNew(Op::kOp, EGridForm::ScalarToNew, pRecord, g, nullptr);
}
template <class Op>
BaseGrid* BaseGrid::BinaryOpToNewGrid(const BaseGrid* a, const BaseGrid* b)
{
    // The plain two-grid passes take no numbers, so the record is null.
    return RunToNew(Op::kOp, EGridForm::BinaryToNew, nullptr, a, b);
}
template <class Op>
BaseGrid* BaseGrid::ScaledBinaryOpToNewGrid(const BaseGrid* a, const BaseGrid* b, const GridOpParams* pRecord)
{
    return RunToNew(Op::kOp, EGridForm::ScaledToNew, pRecord, a, b);
}
template <class Op>
void BaseGrid::ScalarOpInPlace(BaseGrid* g, const GridOpParams* pRecord)
{
    RunInPlace(Op::kOp, EGridForm::ScalarInPlace, pRecord, g, nullptr);
}
template <class Op>
void BaseGrid::BinaryOpInPlace(BaseGrid* a, const BaseGrid* b)
{
    RunInPlace(Op::kOp, EGridForm::BinaryInPlace, nullptr, a, b);
}
template <class Op>
void BaseGrid::ScaledBinaryOpInPlace(BaseGrid* a, const BaseGrid* b, const GridOpParams* pRecord)
{
    RunInPlace(Op::kOp, EGridForm::ScaledInPlace, pRecord, a, b);
}

// The template bodies stand in this source file, so other files can link only to the instances
// made explicitly here. A new tag needs its lines below, or its callers fail at link time.
#define KESH_GRID_SCALAR_FORMS(Op)                                                                               \
    template BaseGrid* BaseGrid::ScalarOpToNewGrid<Op>(const BaseGrid*, const GridOpParams*);                    \
    template void BaseGrid::ScalarOpInPlace<Op>(BaseGrid*, const GridOpParams*);
#define KESH_GRID_BINARY_FORMS(Op)                                                                               \
    template BaseGrid* BaseGrid::BinaryOpToNewGrid<Op>(const BaseGrid*, const BaseGrid*);                        \
    template void BaseGrid::BinaryOpInPlace<Op>(BaseGrid*, const BaseGrid*);
#define KESH_GRID_SCALED_FORMS(Op)                                                                               \
    template BaseGrid* BaseGrid::ScaledBinaryOpToNewGrid<Op>(const BaseGrid*, const BaseGrid*, const GridOpParams*); \
    template void BaseGrid::ScaledBinaryOpInPlace<Op>(BaseGrid*, const BaseGrid*, const GridOpParams*);

// The list follows the flags in Kernels: the four arithmetic tags have all three groups, OpMin and
// OpMax have no scaled one, and OpAddNeg has the scalar one alone.
KESH_GRID_SCALAR_FORMS(OpAdd)
KESH_GRID_BINARY_FORMS(OpAdd)
KESH_GRID_SCALED_FORMS(OpAdd)
KESH_GRID_SCALAR_FORMS(OpSub)
KESH_GRID_BINARY_FORMS(OpSub)
KESH_GRID_SCALED_FORMS(OpSub)
KESH_GRID_SCALAR_FORMS(OpMul)
KESH_GRID_BINARY_FORMS(OpMul)
KESH_GRID_SCALED_FORMS(OpMul)
KESH_GRID_SCALAR_FORMS(OpDiv)
KESH_GRID_BINARY_FORMS(OpDiv)
KESH_GRID_SCALED_FORMS(OpDiv)
KESH_GRID_SCALAR_FORMS(OpMin)
KESH_GRID_BINARY_FORMS(OpMin)
KESH_GRID_SCALAR_FORMS(OpMax)
KESH_GRID_BINARY_FORMS(OpMax)
KESH_GRID_SCALAR_FORMS(OpAddNeg)

#undef KESH_GRID_SCALAR_FORMS
#undef KESH_GRID_BINARY_FORMS
#undef KESH_GRID_SCALED_FORMS

void BaseGrid::AddScaledInPlace(BaseGrid* a, const BaseGrid* b, const GridAddMulParams* pRecord)
{
    // Uses the plain in-place form but, unlike BinaryOpInPlace, hands over a record, because
    // PassAddMul takes the factor from it. The record must not be null.
    RunInPlace(EGridOp::AddMul, EGridForm::BinaryInPlace, pRecord, a, b);
}

BaseGrid* BaseGrid::ClampToNewGrid(const BaseGrid* g, const GridTwoParams* r)
{
    // The operation named here decides the type the pass casts the record to, so it has to agree
    // with the parameter type of this method. The same holds for the dispatchers below.
    return RunToNew(EGridOp::Clamp, EGridForm::ScalarToNew, r, g, nullptr);
}
void BaseGrid::ClampInPlace(BaseGrid* g, const GridTwoParams* r)
{
    // In place a grid of an unknown packing stays unchanged, where the method above would return
    // null.
    RunInPlace(EGridOp::Clamp, EGridForm::ScalarInPlace, r, g, nullptr);
}
BaseGrid* BaseGrid::MulDivToNewGrid(const BaseGrid* g, const GridMulDivParams* r)
{
    return RunToNew(EGridOp::MulDiv, EGridForm::ScalarToNew, r, g, nullptr);
}
void BaseGrid::MulDivInPlace(BaseGrid* g, const GridMulDivParams* r)
{
    RunInPlace(EGridOp::MulDiv, EGridForm::ScalarInPlace, r, g, nullptr);
}
BaseGrid* BaseGrid::ReplaceToNewGrid(const BaseGrid* g, const GridTwoParams* r)
{
    return RunToNew(EGridOp::Replace, EGridForm::ScalarToNew, r, g, nullptr);
}
void BaseGrid::ReplaceInPlace(BaseGrid* g, const GridTwoParams* r)
{
    RunInPlace(EGridOp::Replace, EGridForm::ScalarInPlace, r, g, nullptr);
}
BaseGrid* BaseGrid::BandToNewGrid(const BaseGrid* g, const GridTwoParams* r)
{
    return RunToNew(EGridOp::Band, EGridForm::ScalarToNew, r, g, nullptr);
}
void BaseGrid::BandInPlace(BaseGrid* g, const GridTwoParams* r)
{
    RunInPlace(EGridOp::Band, EGridForm::ScalarInPlace, r, g, nullptr);
}
BaseGrid* BaseGrid::MaskToNewGrid(const BaseGrid* g, const GridMaskParams* r)
{
    return RunToNew(EGridOp::Mask, EGridForm::ScalarToNew, r, g, nullptr);
}
void BaseGrid::MaskInPlace(BaseGrid* g, const GridMaskParams* r)
{
    RunInPlace(EGridOp::Mask, EGridForm::ScalarInPlace, r, g, nullptr);
}
BaseGrid* BaseGrid::MaskValueToNewGrid(const BaseGrid* g, const GridMaskValueParams* r)
{
    return RunToNew(EGridOp::MaskValue, EGridForm::ScalarToNew, r, g, nullptr);
}
void BaseGrid::MaskValueInPlace(BaseGrid* g, const GridMaskValueParams* r)
{
    RunInPlace(EGridOp::MaskValue, EGridForm::ScalarInPlace, r, g, nullptr);
}

} // namespace Kesh
