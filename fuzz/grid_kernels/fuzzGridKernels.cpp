// The element-wise grid passes against the reference model (tests/Kesh/raster/rgReference.h):
// the input picks the operation, form and packing pair, a count of 0 to 300, the parameters
// (edge values or any 32 bits, any float) and the cells; every call must give the model's cells
// and leave the destination past its count as it was. An operation byte from 240 up picks the
// 3 x 3 filter or the box blur instead, on a grid of side 1 to 40, against their reference model
// (tests/Kesh/raster/rgReferenceFields.h). The statistics passes (extremes with positions, sums,
// sums of squares, counts) on grids of every packing, with and without a mask of every packing,
// against a plain model: integer cells in index order, Float32 cells in four single-precision
// lanes. Resize of grids of side 2 to 40 to sides 2 to 80 by every kind in Float32, Int16 and
// Int8 against the resampling model (tests/Kesh/raster/rgReferenceResample.h). The circle
// kernels (radii, steps and centres to the int limits) and the random-position collectors under
// masks of every packing against their model (tests/Kesh/raster/rgReferenceQueries.h). A
// difference aborts the run.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Kesh/raster/rgFields.h"
#include "Kesh/raster/rgGrid.h"
#include "Kesh/raster/rgGridStats.h"
#include "Kesh/raster/rgPasses.h"
#include "Kesh/raster/rgQueries.h"
#include "Kesh/raster/luaXMGridInternal.h"
#include "tests/Kesh/raster/rgLogicReference.h"
#include "tests/Kesh/raster/rgReference.h"
#include "tests/Kesh/raster/rgReferenceFields.h"
#include "tests/Kesh/raster/rgReferenceResample.h"
#include "tests/Kesh/raster/rgReferenceQueries.h"

namespace {

// Checks the grid kernels by running each on cells and parameters drawn from the input and
// comparing the result with a model's. LLVMFuzzerTestOneInput makes up to eight calls per input,
// and each picks a family: One (which passes some on to Neighbourhood), Stats, Logic, Resample or
// Queries. They all draw from the same Input by reference, so the order of draws is the input
// format, and adding or moving one changes what a saved input does. Kernel and model start from
// equal cells, and a difference prints its case and aborts.
struct Input
{
    // The next unread byte, in a buffer owned by the caller; it moves on exactly when n goes down.
    const uint8_t* p;
    size_t n;
    // State of the filler sequence. Each Input starts from the same value, so an input that runs
    // out early still replays identically.
    uint32_t uMix = 0x9E3779B9u;
    uint8_t Byte()
    {
        if (n == 0)
        {
            // Past the input: a fixed sequence, so short inputs still fill whole buffers.
            uMix = uMix * 1664525u + 1013904223u;
            // The top byte is taken because the low bits of such a sequence repeat quickly: modulo
            // 2^32 its lowest byte has a period of at most 256, and small choices such as Byte() %
            // 4 would run in a short cycle.
            return uint8_t(uMix >> 24);
        }
        --n;
        return *p++;
    }
    // Four draws, lowest byte first: 1, 2, 0, 0 give 0x0201, or 513. Drawing in a loop fixes the
    // order of the bytes.
    uint32_t Word()
    {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k)
            v |= uint32_t(Byte()) << (8 * k);
        return v;
    }
};

// Values on both sides of the 8-bit and 16-bit limits, such as 127 and 128 or -32768 and -32769,
// where saturating and wrapping part ways, and the ends of the 32-bit range. Int indexes by
// remainder, so inserting an entry changes the meaning of saved inputs.
const int32_t s_aEdges[] = {0, 1, -1, 2, -2, 3, 7, 100, 127, 128, -128, -129, 255, 256, 300, -300, 32767, 32768,
                            -32768, -32769, 65535, 65536, 100000, INT32_MAX, INT32_MIN, INT32_MIN + 1};
// Halves such as 2.5 and 3.5 tell rounding rules apart: to even they give 2 and 4, away from zero
// 3 and 4. The square of 1e30 overflows to infinity in single precision and that of 1e-30 vanishes
// to 0. Negative zero and NaN are there for the bitwise comparison.
const float s_aFloats[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 2.5f, -2.5f, 3.5f, 1e-30f, 127.5f, -32767.5f, 40000.0f,
                           1e30f, -1e30f, __builtin_inff(), -__builtin_inff(), __builtin_nanf("")};

// Draws one integer parameter. Bytes below 200 choose an edge value, so 127 gives entry 127 % 26 =
// 23, INT32_MAX; the others cost four more bytes and can give any 32-bit value.
int32_t Int(Input& in)
{
    const uint8_t k = in.Byte();
    return k < 200 ? s_aEdges[k % std::size(s_aEdges)] : int32_t(in.Word());
}

// Draws one float parameter. Below 160 it is fDerived, the caller's float counterpart of its
// integer parameter, so that most records are consistent; then come the table (160 gives entry 160
// % 17 = 7, 3.5) and raw bits. Callers may draw a byte inside the fDerived argument, and that draw
// comes before the one here.
float Float(Input& in, float fDerived)
{
    const uint8_t k = in.Byte();
    if (k < 160)
        return fDerived;
    if (k < 224)
        return s_aFloats[k % std::size(s_aFloats)];
    const uint32_t u = in.Word();
    float f;
    // The bits are copied, not converted, so denormals, infinities and every NaN pattern can come
    // out.
    std::memcpy(&f, &u, 4);
    return f;
}

// Fills a buffer of nBytes with cells of packing p. The caller must make sure that 4 * nCells fits
// in nBytes when p is Float32, as the second loop writes that many bytes.
void Fill(Input& in, uint8_t* b, size_t nBytes, int p, int32_t nCells)
{
    // A multiple of 4 fills the buffer with that byte alone, so mode 8 makes every byte 8 and
    // takes no more input. Other modes draw each byte.
    const uint8_t kMode = in.Byte();
    for (size_t k = 0; k < nBytes; ++k)
        b[k] = kMode % 4 == 0 ? uint8_t(kMode) : in.Byte();
    // Random bits read as floats are mostly of extreme size. Odd modes replace them with a 16-bit
    // integer divided by 1 to 8, for instance 1000 / 4 = 250, so that sums and rounding meet
    // ordinary values too.
    if (p == rgref::kFloat32 && kMode % 2 == 1)
        for (int32_t i = 0; i < nCells; ++i)
        {
            const float f = float(int16_t(in.Byte() | (in.Byte() << 8))) / float(1 + in.Byte() % 8);
            std::memcpy(b + 4 * i, &f, 4);
        }
}

// Floats equal as bits, or both NaN.
bool SameFloat(float a, float b)
{
    // Comparing bits keeps 0.0 and -0.0 apart, which == would not. NaNs match whatever their
    // payload.
    return std::memcmp(&a, &b, 4) == 0 || (a != a && b != b);
}

// Reports a mismatch and never returns, so callers need no clean-up after it. The cell is -1 where
// the mismatch lies in a record and not in a cell.
[[noreturn]] void Differ(const char* szWhat, int n, int64_t i)
{
    std::fprintf(stderr, "%s: side %d, cell %lld differs from the model\n", szWhat, n, (long long)i);
    std::abort();
}

// Owns one grid for a scope. Copying an instance would destroy the grid twice, so each is built in
// place.
struct Grid
{
    Kesh::BaseGrid* g;
    explicit Grid(Kesh::BaseGrid* p) : g(p)
    {
        // A null result from a creating or filtering call counts as a failure, and the users below
        // needn't test for it.
        if (!g)
            std::abort();
    }
    ~Grid() { Kesh::BaseGrid::DestroyUnheld(g); }
};

// Kind 0 is the box blur and 1 the Float32 filter; 2 and 3 are the filter on Int8 and Int16.
// Source and mask share one packing and one side of 1 to 40.
void Neighbourhood(Input& in)
{
    const int kind = in.Byte() % 4;
    const int n = 1 + in.Byte() % 40;
    const int p = kind == 2 ? rgref::kInt8 : kind == 3 ? rgref::kInt16 : rgref::kFloat32;
    Grid g(Kesh::CreateXMGrid(n, p)), m(Kesh::CreateXMGrid(n, p));
    Fill(in, static_cast<uint8_t*>(g.g->m_pData), g.g->m_nDataSize, p, n * n);
    Fill(in, static_cast<uint8_t*>(m.g->m_pData), m.g->m_nDataSize, p, n * n);
    // The mask grid was already made and filled, so this choice doesn't change which bytes the
    // source and the mask are made from.
    const bool bMask = in.Byte() % 2 == 1;
    const int64_t nCells = int64_t(n) * n;
    std::vector<float> fSrc(static_cast<size_t>(nCells)), fMask(static_cast<size_t>(nCells));
    // For integer packings the length is 0 and the vectors stay zero; their cells are read through
    // GetInt further down.
    std::memcpy(fSrc.data(), g.g->m_pData, p == rgref::kFloat32 ? size_t(nCells) * 4 : 0);
    std::memcpy(fMask.data(), m.g->m_pData, p == rgref::kFloat32 ? size_t(nCells) * 4 : 0);
    if (kind == 0)
    {
        // The blur, new and in place, with and without the mask.
        const int32_t r = Int(in);
        // The radius comes from Int, so 0, negative values and the int limits all reach the blur
        // and its model.
        const std::vector<float> want = rgfref::Blur(fSrc, n, r, bMask ? &fMask : nullptr);
        Grid b(bMask ? Kesh::GridBlurMasked(g.g, r, m.g) : Kesh::GridBlur(g.g, r));
        // The in-place blur overwrites its grid, so it works on a clone of the untouched source;
        // keep owns that clone, while c is only a shorter name for it.
        Kesh::BaseGrid* c = g.g->Clone();
        Grid keep(c);
        if (bMask)
            Kesh::GridBlurInPlaceMasked(c, r, m.g);
        else
            Kesh::GridBlurInPlace(c, r);
        for (int64_t i = 0; i < nCells; ++i)
        {
            // Both blurs are held against the same model result, so they must also agree with each
            // other.
            if (!SameFloat(b.g->GetFloat(i), want[size_t(i)]))
                Differ("blur", n, i);
            if (!SameFloat(c->GetFloat(i), want[size_t(i)]))
                Differ("blur in place", n, i);
        }
        return;
    }
    int32_t k[9];
    // Mostly weights from -10 to 10, so that many sums stay moderate; a first byte of 200 or more
    // takes an edge or arbitrary value instead.
    for (int32_t& w : k)
        w = in.Byte() < 200 ? int32_t(in.Byte() % 21) - 10 : Int(in);
    // The divisor may be 0, which is the first edge value; it goes to the filter and the model
    // alike.
    const int32_t nDiv = Int(in), nMaskScale = Int(in);
    Grid d(g.g->Filter(k, nDiv, nullptr, bMask ? m.g : nullptr, nMaskScale));
    if (p == rgref::kFloat32)
    {
        const std::vector<float> want = rgfref::FilterFloat(fSrc, n, k, nDiv, bMask ? &fMask : nullptr, nMaskScale);
        for (int64_t i = 0; i < nCells; ++i)
            if (!SameFloat(d.g->GetFloat(i), want[size_t(i)]))
                Differ("filter", n, i);
        return;
    }
    // Integer cells are compared as integers, so source and mask are read again here without a
    // detour through float.
    std::vector<int32_t> iSrc(static_cast<size_t>(nCells)), iMask(static_cast<size_t>(nCells));
    for (int64_t i = 0; i < nCells; ++i)
    {
        iSrc[size_t(i)] = g.g->GetInt(i);
        iMask[size_t(i)] = m.g->GetInt(i);
    }
    // The last argument is the cell width in bits, 8 or 16, for the model.
    const std::vector<int32_t> want =
        rgfref::FilterInt(iSrc, n, k, nDiv, bMask ? &iMask : nullptr, nMaskScale, p == rgref::kInt8 ? 8 : 16);
    for (int64_t i = 0; i < nCells; ++i)
        if (d.g->GetInt(i) != want[size_t(i)])
            Differ("integer filter", n, i);
}

// Tests one element-wise pass: choose operation, form and packings, make matching parameters, run
// pass and model on the same sources, and compare whole buffers.
void One(Input& in)
{
    using rgref::EGridForm;
    using rgref::EGridOp;
    // The top 16 byte values are set aside for the neighbourhood passes; a change of this bound
    // reassigns saved inputs.
    const uint8_t kOp = in.Byte();
    if (kOp >= 240)
    {
        Neighbourhood(in);
        return;
    }
    const auto op = EGridOp(kOp % int(EGridOp::Count));
    auto form = EGridForm(in.Byte() % int(EGridForm::Count));
    // Not every operation has every form. The search steps cyclically from the drawn form to the
    // first one that exists, and stops after one full round even if none does; the missing pass is
    // then reported below.
    for (int k = 0; k < int(EGridForm::Count) && !rgref::HasForm(op, form); ++k)
        form = EGridForm((int(form) + 1) % int(EGridForm::Count));
    // Number forms have no second grid, so s is fixed at 0 and no byte is drawn for it.
    const int d = in.Byte() % 4, s = rgref::IsNumberForm(form) ? 0 : in.Byte() % 4;
    const int32_t nCount = int32_t((in.Byte() | (in.Byte() << 8)) % 301);

    rgref::Params p;
    p.nValue = Int(in);
    p.nSecond = Int(in);
    // The scale, 1 to 200, ties the float parameters to the integer ones: value 100 at scale 200
    // gives a float of about 0.5.
    const int32_t nScale = 1 + in.Byte() % 200;
    const float r = 1.0f / float(nScale);
    // Scaled forms take value over second as their factor, the others the value over the scale.
    p.fFirst = Float(in, rgref::IsScaled(form) ? float(p.nValue) / float(p.nSecond) : float(p.nValue) * r);
    p.fSecond = Float(in, float(p.nSecond) * r);
    // Built from the two floats as finally drawn, so it must come after both. It is a reciprocal
    // times a value, rounded twice, which need not equal the plain quotient in the last bit.
    p.fRatio = Float(in, (1.0f / p.fSecond) * p.fFirst);
    p.nFactor = Int(in);
    p.fFactor = Float(in, float(p.nFactor) * r);

    // Float32 powers take one rounded product per step: exponents that keep the model short.
    if (op == EGridOp::PowInt && d == rgref::kFloat32)
        p.nValue = int32_t(uint32_t(p.nValue) % 600) - 2;

    // Sized for 4-byte cells whatever the packing, with room for 16 more. A count of 0 still has
    // 64 bytes that must stay unchanged.
    const size_t nBytes = 4 * size_t(nCount + 16);
    rgref::Buffer a(nBytes), b(nBytes), dst(nBytes), expected(nBytes);
    // Asking for nCount + 8 float cells stays inside the nCount + 16 allotted. Sources a and dst
    // are filled as packing d, and b as packing s.
    Fill(in, a.get(), nBytes, d, nCount + 8);
    Fill(in, b.get(), nBytes, s, nCount + 8);
    Fill(in, dst.get(), nBytes, d, nCount + 8);
    // Copied before the pass runs: bytes the pass should leave alone are then equal in both
    // buffers, and a write past the count shows up as a difference.
    std::memcpy(expected.get(), dst.get(), nBytes);

    // Built only after the exponent for PowInt was cut down, since the pass gets its parameters
    // from here and the model gets them from p.
    const rgref::Records rec(p);
    const Kesh::GridPassFn fn = Kesh::GetGridPass(op, form, d, s);
    // A combination that HasForm accepts must have a pass for all packing pairs, so a null
    // function is a failure, not a skipped case.
    if (!fn)
    {
        std::fprintf(stderr, "no pass for %s %s %d %d\n", rgref::OpName(op), rgref::FormName(form), d, s);
        std::abort();
    }
    fn(rec.For(op), a.get(), b.get(), dst.get(), nCount);
    rgref::ModelPass(op, form, d, s, p, a.get(), b.get(), expected.get(), nCount);
    // True when either grid of the pass holds floats. A number form has no second grid, so s,
    // fixed at 0 there, must not count.
    const bool bFloat = d == rgref::kFloat32 || (!rgref::IsNumberForm(form) && s == rgref::kFloat32);
    const std::string sDiff = rgref::Compare(d, bFloat, dst.get(), expected.get(), nBytes, nCount);
    if (!sDiff.empty())
    {
        std::fprintf(stderr, "%s %s d %d s %d count %d value %d second %d: %s\n", rgref::OpName(op),
                     rgref::FormName(form), d, s, nCount, p.nValue, p.nSecond, sDiff.c_str());
        std::abort();
    }
}

// ---- statistics ------------------------------------------------------------------------------

struct GridDeleter
{
    // Unlike Grid, a unique_ptr with this deleter may be null, which Stats needs for "no mask".
    void operator()(Kesh::BaseGrid* g) const { Kesh::BaseGrid::DestroyUnheld(g); }
};
using GridPtr = std::unique_ptr<Kesh::BaseGrid, GridDeleter>;

// Fills through the setters, cell by cell. In integer grids a mode divisible by 3 leaves only -2
// to 2, so zeros in masks and ties between extremes are common; other modes use edge values. Float
// grids get whole numbers from -128 to 127, or in odd modes mostly thirds.
void FillGrid(Input& in, Kesh::BaseGrid* g)
{
    const int64_t n = g->GetCount();
    const uint8_t kMode = in.Byte();
    for (int64_t i = 0; i < n; ++i)
    {
        if (g->m_packing == Tamb::Float32)
            g->SetFloat(i, kMode % 2 ? Float(in, float(int8_t(in.Byte())) / 3.0f) : float(int8_t(in.Byte())));
        else
            g->SetInt(i, kMode % 3 == 0 ? int32_t(int8_t(in.Byte())) % 3 : Int(in));
    }
}

// The model's rule for whether cell i counts; without a mask each one does.
bool Selects(const Kesh::BaseGrid* g, const Kesh::BaseGrid* m, int64_t i)
{
    if (!m)
        return true;
    // As soon as either grid is Float32 the mask cell must exceed a small positive threshold, so
    // negative and NaN cells deselect. Between integer grids any non-zero value selects: a mask
    // cell of -1 counts there but not beside a Float32 grid.
    if (g->m_packing == Tamb::Float32 || m->m_packing == Tamb::Float32)
        return m->GetFloat(i) > 1.1920929e-7f;
    return m->GetInt(i) != 0;
}

bool Same(float a, float b) { return std::memcmp(&a, &b, 4) == 0 || (a != a && b != b); }

// The statistics counterpart of Differ. A mask packing of -1 in the message means there was no
// mask.
[[noreturn]] void Differs(const char* szWhat, const Kesh::BaseGrid* g, const Kesh::BaseGrid* m)
{
    std::fprintf(stderr, "statistics: %s, packing %d mask %d side %d\n", szWhat, g->m_packing, m ? m->m_packing : -1,
                 g->m_nSize);
    std::abort();
}

// Compares the statistics passes with plain loops, on sides from 0 to 23. Integer grids use one
// running result, Float32 grids four, because single-precision sums depend on the order of
// addition.
void Stats(Input& in)
{
    const int32_t nSide = in.Byte() % 24;
    GridPtr g(Kesh::CreateXMGrid(nSide, in.Byte() % 4));
    // Gives -1 to 3, where -1 stands for no mask.
    const int mp = in.Byte() % 5 - 1;
    GridPtr m(mp >= 0 ? Kesh::CreateXMGrid(nSide, mp) : nullptr);
    // A grid that can't be made ends the case quietly here.
    if (!g || (mp >= 0 && !m))
        return;
    FillGrid(in, g.get());
    if (m)
        FillGrid(in, m.get());
    const int64_t n = g->GetCount();
    if (g->m_packing != Tamb::Float32)
    {
        // With nothing selected these starting values are the expected answer: INT32_MAX,
        // INT32_MIN and position 0.
        int32_t nMin = INT32_MAX, nMax = INT32_MIN, nMinPos = 0, nMaxPos = 0;
        int64_t nSum = 0, nSq = 0, nCount = 0;
        for (int64_t i = 0; i < n; ++i)
            if (Selects(g.get(), m.get(), i))
            {
                const int32_t v = g->GetInt(i);
                // The strict comparison keeps the first of equal cells: for 5, 2, 2 the minimum's
                // position is 1. The same holds for the maximum below.
                if (v < nMin)
                    nMin = v, nMinPos = int32_t(i);
                if (v > nMax)
                    nMax = v, nMaxPos = int32_t(i);
                nSum += v, nSq += int64_t(v) * v, ++nCount;
            }
        Kesh::GridMinMaxParams a, p;
        Kesh::GridMinMax(g.get(), m.get(), &a);
        Kesh::GridMinMaxPos(g.get(), m.get(), &p);
        // The record's index must end at the number of cells, masked-out ones included.
        if (a.m_nMin != nMin || a.m_nMax != nMax || p.m_nMin != nMin || p.m_nMax != nMax || p.m_nMinPos != nMinPos ||
            p.m_nMaxPos != nMaxPos || p.m_nIndex != int32_t(n))
            Differs("extremes", g.get(), m.get());
        Kesh::GridSumParams s;
        Kesh::GridSumSquares(g.get(), m.get(), &s);
        if (s.m_nSum != nSum || s.m_nSumSq != nSq || s.m_nCount != nCount)
            Differs("sums", g.get(), m.get());
        Kesh::GridCountParams c;
        c.m_nLow = Int(in);
        c.m_nHigh = Int(in);
        // Copied before the first count runs, so both start from the same bounds. The equality
        // count is expected to use m_nLow alone.
        Kesh::GridCountParams e = c;
        Kesh::GridCountInRange(g.get(), &c);
        Kesh::GridCountEqual(g.get(), &e);
        int64_t nRange = 0, nEqual = 0;
        for (int64_t i = 0; i < n; ++i)
        {
            const int32_t v = g->GetInt(i);
            // The lower bound is excluded and the upper included: 2 and 5 count the values 3, 4
            // and 5. Neither count takes a mask, so all cells are visited.
            nRange += c.m_nLow < v && v <= c.m_nHigh;
            nEqual += v == c.m_nLow;
        }
        if (c.m_nCount != nRange || e.m_nCount != nEqual)
            Differs("counts", g.get(), m.get());
        return;
    }
    float aMin[4], aMax[4], aSum[4] = {}, aSq[4] = {};
    int32_t aMinPos[4] = {}, aMaxPos[4] = {};
    int64_t nCount = 0;
    // Starting from the largest finite floats, not infinities, means that a grid of only positive
    // infinity keeps 3.4028235e38 as its minimum. NaN fails both comparisons below and never
    // becomes an extreme, though it does enter the sums.
    for (int k = 0; k < 4; ++k)
        aMin[k] = 3.4028235e38f, aMax[k] = -3.4028235e38f;
    for (int64_t i = 0; i < n; ++i)
        if (Selects(g.get(), m.get(), i))
        {
            // The lane follows the cell's index, not the number of cells selected so far, so a
            // masked-out cell still uses up its lane's turn.
            const int k = int(i % 4);
            const float v = g->GetFloat(i);
            if (v < aMin[k])
                aMin[k] = v, aMinPos[k] = int32_t(i);
            if (v > aMax[k])
                aMax[k] = v, aMaxPos[k] = int32_t(i);
            aSum[k] = aSum[k] + v;
            aSq[k] = aSq[k] + v * v;
            ++nCount;
        }
    int kMin = 0, kMax = 0;
    for (int k = 1; k < 4; ++k)
    {
        // On a tie the lower lane wins, not the lower cell. If cells 3 and 4 share the minimum,
        // they sit in lanes 3 and 0, and position 4 is expected.
        kMin = aMin[k] < aMin[kMin] ? k : kMin;
        kMax = aMax[k] > aMax[kMax] ? k : kMax;
    }
    Kesh::GridMinMaxState p;
    Kesh::GridMinMaxPos(g.get(), m.get(), &p);
    if (!Same(p.LaneMin(), aMin[kMin]) || !Same(p.LaneMax(), aMax[kMax]) || p.LaneMinPos() != aMinPos[kMin] ||
        p.LaneMaxPos() != aMaxPos[kMax])
        Differs("Float32 extremes", g.get(), m.get());
    Kesh::GridSumState s;
    Kesh::GridSumSquares(g.get(), m.get(), &s);
    // The lanes are added from 0 to 3 in this grouping; another grouping could round differently
    // and fail the bitwise comparison.
    if (!Same(s.LaneSum(), ((aSum[0] + aSum[1]) + aSum[2]) + aSum[3]) ||
        !Same(s.LaneSumSq(), ((aSq[0] + aSq[1]) + aSq[2]) + aSq[3]) || s.m_nCount != nCount)
        Differs("Float32 sums", g.get(), m.get());
}

} // namespace

// Logic, paint, the inverted products and interpolation: any pair, form, count and record.
void Logic(Input& in)
{
    const auto op = rgref::EGridLogicOp(in.Byte() % int(rgref::EGridLogicOp::Count));
    // Operations on one grid use its packing for both and draw no byte for the second.
    const int d = in.Byte() % 4, s = rgref::LogicOneGrid(op) ? d : in.Byte() % 4;
    const bool bNew = in.Byte() % 2 == 0;
    const int32_t nCount = int32_t((in.Byte() | (in.Byte() << 8)) % 301);
    rgref::LogicParams p;
    p.nK = Int(in);
    p.nMul = Int(in);
    p.nDiv = Int(in);
    p.nPercent = int32_t(in.Byte() % 101);
    p.nMinStep = Int(in);
    p.nValue = Int(in);
    p.fK = Float(in, float(p.nK));
    // A divisor of 0 is replaced by 1 only for this float ratio; p.nDiv itself stays 0 in the
    // record.
    p.fRatio = Float(in, float(p.nMul) / float(p.nDiv == 0 ? 1 : p.nDiv));
    p.fStep = Float(in, float(p.nMinStep) / 100.0f);
    p.fFraction = float(p.nPercent) * 0.01f;
    p.fValue = Float(in, float(p.nValue) / 100.0f);
    const size_t nBytes = 4 * size_t(nCount + 16);
    rgref::Buffer a(nBytes), b(nBytes), dst(nBytes), expected(nBytes);
    Fill(in, a.get(), nBytes, d, nCount + 8);
    Fill(in, b.get(), nBytes, s, nCount + 8);
    // A new result starts from unrelated cells, while the in-place form starts from the cells of
    // a, since the destination is then the source as well.
    if (bNew)
        Fill(in, dst.get(), nBytes, d, nCount + 8);
    else
        std::memcpy(dst.get(), a.get(), nBytes);
    std::memcpy(expected.get(), dst.get(), nBytes);
    const rgref::LogicRecords rec(p);
    Kesh::RunGridLogicPass(op, rec.For(op), d, s, a.get(), b.get(), dst.get(), nCount, bNew);
    // For the in-place form the model reads and writes expected, which holds the same cells as a,
    // so its source and destination coincide too.
    rgref::ModelLogic(op, d, s, p, bNew ? a.get() : expected.get(), b.get(), expected.get(), nCount);
    const std::string sDiff =
        rgref::Compare(d, d == rgref::kFloat32 || s == rgref::kFloat32, dst.get(), expected.get(), nBytes, nCount);
    if (!sDiff.empty())
    {
        std::fprintf(stderr, "logic op %d d %d s %d %s count %d: %s\n", int(op), d, s, bNew ? "new" : "in place", nCount,
                     sDiff.c_str());
        std::abort();
    }
}

// Compares Resize with the resampling model, from sides 2 to 40 up or down to other sides.
void Resample(Input& in)
{
    const int aPackings[3] = {Tamb::Float32, Tamb::Int16, Tamb::Int8};
    const int p = aPackings[in.Byte() % 3], n = 2 + in.Byte() % 39, kind = in.Byte() % 4;
    int m = 2 + in.Byte() % 79;
    if (const uint8_t k = in.Byte(); k < 96)
        m = k < 32 ? n - 1 : k < 64 ? n + 1 : 2 * n - 1;  // the half-cell cases
    // Brings the side back into range: side 2 with the "one less" case would give 1 and becomes 3.
    // Equal sides are replaced as well, so a resize to the same side isn't tried.
    if (m < 2 || m == n)
        m = n + 1;
    Kesh::BaseGrid* g = Kesh::CreateXMGrid(n, p);
    for (int64_t i = 0; i < int64_t(n) * n; ++i)
    {
        // The derived values are quarters from -32 to 31.75, which float holds exactly.
        if (p == Tamb::Float32)
            g->SetFloat(i, Float(in, float(int(in.Byte()) - 128) * 0.25f));
        else
            g->SetInt(i, Int(in));
    }
    Kesh::BaseGrid* r = g->Resize(m, kind);
    // A null result or a wrong side already counts as a difference, and the cell comparisons are
    // then skipped.
    bool bOk = r && r->m_nSize == m;
    if (bOk && p == Tamb::Float32)
    {
        std::vector<float> s(size_t(n) * n);
        std::memcpy(s.data(), g->m_pData, s.size() * 4);
        const std::vector<float> want = rgrref::FloatResize(s, n, m, kind);
        for (size_t i = 0; bOk && i < want.size(); ++i)
        {
            const float a = static_cast<const float*>(r->m_pData)[i], b = want[i];
            bOk = std::memcmp(&a, &b, 4) == 0 || (a != a && b != b);
        }
    }
    else if (bOk)
    {
        std::vector<int32_t> s(size_t(n) * n);
        for (size_t i = 0; i < s.size(); ++i)
            s[i] = g->GetInt(int64_t(i));
        const std::vector<int32_t> want = rgrref::IntResize(s, n, m, kind);
        // The model returns 32-bit values, which are cut to the cell's width before comparing: 200
        // in an Int8 grid must read back as -56.
        for (size_t i = 0; bOk && i < want.size(); ++i)
            bOk = r->GetInt(int64_t(i)) == (p == Tamb::Int8 ? int8_t(want[i]) : int16_t(want[i]));
    }
    if (!bOk)
    {
        std::fprintf(stderr, "resize packing %d %d -> %d kind %d differs from the model\n", p, n, m, kind);
        std::abort();
    }
    Kesh::BaseGrid::DestroyUnheld(r);
    Kesh::BaseGrid::DestroyUnheld(g);
}

// Tests either the random-position collector or one circle kernel, on a grid of side 1 to 40 in
// any of the four packings.
void Queries(Input& in)
{
    const int p = in.Byte() % 4;
    const int n = 1 + in.Byte() % 40;
    Grid g(Kesh::CreateXMGrid(n, p));
    Fill(in, static_cast<uint8_t*>(g.g->m_pData), g.g->m_nDataSize, p, n * n);
    if (in.Byte() % 2)
    {
        // Here too -1 means no mask. A grid of packing 0 is made and filled all the same, so mb
        // below is a valid pointer, while the collector gets null and the model gets -1.
        const int m = int(in.Byte() % 5) - 1;
        Grid mask(Kesh::CreateXMGrid(n, m < 0 ? 0 : m));
        Fill(in, static_cast<uint8_t*>(mask.g->m_pData), mask.g->m_nDataSize, m < 0 ? 0 : m, n * n);
        const int32_t lo = Int(in), hi = Int(in), s = 1 + in.Byte();
        const float r = 1.0f / float(s);
        Kesh::GridRandomPosParams rec{Kesh::GridSplat(0, float(lo) * r), Kesh::GridSplat(1, float(hi) * r), 0, lo, hi};
        // This list is global and outlives the call, so it is emptied to hold only this call's
        // candidates.
        Kesh::g_RandomPosCandidates.clear();
        Kesh::GridRandomPosCandidates(g.g, m < 0 ? nullptr : mask.g, &rec);
        const auto* b = static_cast<const uint8_t*>(g.g->m_pData);
        const auto* mb = static_cast<const uint8_t*>(mask.g->m_pData);
        // One Float32 grid of the two is enough to switch to the float bounds, lo and hi divided
        // by the scale; otherwise the integer bounds apply.
        const auto want = p == rgref::kFloat32 || m == rgref::kFloat32
                              ? rgref::ModelCollectFloat(p, b, m, mb, n * n, float(lo) * r, float(hi) * r)
                              : rgref::ModelCollect(p, b, m, mb, n * n, lo, hi, 0);
        // The lists must match in order as well as content, and the index must have advanced over
        // all cells.
        if (want != Kesh::g_RandomPosCandidates || rec.m_nIndex != n * n)
            Differ("random-position candidates", n, 0);
        return;
    }
    rgref::CircleCall c;
    c.op = rgref::CircleOp(in.Byte() % 6);
    c.value = Int(in);
    c.scale = 1 + in.Byte() % 200;
    // Centres near the grid's world box, or anywhere.
    c.step = in.Byte() < 200 ? 1 + in.Byte() % 120 : Int(in);
    // The drawn step may be 0 or negative and goes to the kernel like that; only the derived
    // positions and radii use at least 1.
    const int64_t nStep = c.step > 0 ? c.step : 1;
    // Products and sums are formed in 64 bits and clamped, as a step near INT32_MAX times 43 would
    // not fit in 32.
    auto near = [&](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    // Places the centre -4 to 43 steps along the axis, so it can lie a little outside the grid:
    // byte 10 with step 100 gives 600.
    c.cx = in.Byte() < 200 ? near(int64_t(in.Byte() % 48 - 4) * nStep) : Int(in);
    c.cy = in.Byte() < 200 ? near(int64_t(in.Byte() % 48 - 4) * nStep) : Int(in);
    // Radii go in sixteenths of a step, so circles end between cells: byte 40 with step 100 gives
    // 250. The derived outer radius adds to the inner one, while the arbitrary one may be smaller.
    c.inner = in.Byte() < 180 ? near(int64_t(in.Byte()) * nStep / 16) : Int(in);
    c.outer = in.Byte() < 180 ? near(int64_t(c.inner) + int64_t(in.Byte()) * nStep / 16) : Int(in);
    c.nMin = Int(in);
    c.nMax = Int(in);
    c.fMin = Float(in, float(c.nMin) / float(c.scale));
    c.fMax = Float(in, float(c.nMax) / float(c.scale));
    // The cells are copied before the kernel changes the grid in place; the model works on this
    // copy.
    rgref::Buffer want(g.g->m_nDataSize);
    std::memcpy(want.get(), g.g->m_pData, g.g->m_nDataSize);
    // The model gets its own copy of the call because it leaves its minimum and maximum there; rec
    // below must start from the unchanged c.
    rgref::CircleCall mc = c;
    rgref::ModelCircle(p, want.get(), n, mc);
    Kesh::GridCircleParams rec{c.fMin, c.fMax, c.nMin, c.nMax};
    const Tamb::Point centre(c.cx, c.cy);
    switch (c.op)
    {
    case rgref::CircleOp::Add: Kesh::GridAddCircle(g.g, &rec, c.value, c.scale, centre, c.inner, c.step, c.outer); break;
    case rgref::CircleOp::Mul: Kesh::GridMulCircle(g.g, &rec, c.value, c.scale, centre, c.inner, c.step, c.outer); break;
    case rgref::CircleOp::Max: Kesh::GridMaxCircle(g.g, c.value, c.scale, centre, c.inner, c.step, c.outer); break;
    case rgref::CircleOp::Clamp: Kesh::GridClampCircle(g.g, c.value, c.scale, centre, c.inner, c.step, c.outer); break;
    case rgref::CircleOp::Set: Kesh::GridSetCircle(g.g, c.value, c.scale, centre, c.inner, c.step, c.outer); break;
    case rgref::CircleOp::Check: Kesh::GridCheckCircle(g.g, &rec, centre, c.inner, c.step, c.outer); break;
    }
    const auto* got = static_cast<const uint8_t*>(g.g->m_pData);
    for (int64_t i = 0; i < int64_t(n) * n; ++i)
        if (p == rgref::kFloat32 ? !SameFloat(rgref::ReadFloat(got, i), rgref::ReadFloat(want.get(), i))
                                 : rgref::ReadInt(p, got, i) != rgref::ReadInt(p, want.get(), i))
            Differ("circle", n, i);
    // Checked after each operation, not only Check: a kernel that isn't given rec leaves it as it
    // was, so the model must leave its copy's bounds alone too.
    if (rec.m_nMin != mc.nMin || rec.m_nMax != mc.nMax || !SameFloat(rec.m_fMin, mc.fMin) ||
        !SameFloat(rec.m_fMax, mc.fMax))
        Differ("circle check record", n, -1);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    // Of the 256 mode bytes a quarter go to Stats, an eighth to Logic, a sixteenth each to
    // Resample and Queries, and the remaining half to One. The first call is made even for an
    // empty input, which then runs wholly on the filler sequence; later calls need at least one
    // byte left.
    Input in{pData, nSize};
    // A few calls per input, while it lasts.
    for (int k = 0; k < 8 && (k == 0 || in.n > 0); ++k)
        if (const uint8_t kMode = in.Byte(); kMode % 4 == 0)
            Stats(in);
        else if (kMode % 8 == 1)
            Logic(in);
        else if (kMode % 16 == 2)
            Resample(in);
        else if (kMode % 16 == 6)
            Queries(in);
        else
            One(in);
    return 0;
}
