// The element-wise grid passes against the reference model (tests/Kesh/raster/rgReference.h):
// the input picks the operation, form and packing pair, a count of 0 to 300, the parameters
// (edge values or any 32 bits, any float) and the cells; every call must give the model's cells
// and leave the destination past its count as it was. An operation byte from 240 up picks the
// 3 x 3 filter or the box blur instead, on a grid of side 1 to 40, against their reference model
// (tests/Kesh/raster/rgReferenceFields.h). A difference aborts the run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Kesh/raster/rgFields.h"
#include "Kesh/raster/rgGrid.h"
#include "Kesh/raster/rgPasses.h"
#include "tests/Kesh/raster/rgReference.h"
#include "tests/Kesh/raster/rgReferenceFields.h"

namespace {

struct Input
{
    const uint8_t* p;
    size_t n;
    uint32_t uMix = 0x9E3779B9u;
    uint8_t Byte()
    {
        if (n == 0)
        {
            // Past the input: a fixed sequence, so short inputs still fill whole buffers.
            uMix = uMix * 1664525u + 1013904223u;
            return uint8_t(uMix >> 24);
        }
        --n;
        return *p++;
    }
    uint32_t Word()
    {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k)
            v |= uint32_t(Byte()) << (8 * k);
        return v;
    }
};

const int32_t s_aEdges[] = {0, 1, -1, 2, -2, 3, 7, 100, 127, 128, -128, -129, 255, 256, 300, -300, 32767, 32768,
                            -32768, -32769, 65535, 65536, 100000, INT32_MAX, INT32_MIN, INT32_MIN + 1};
const float s_aFloats[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 2.5f, -2.5f, 3.5f, 1e-30f, 127.5f, -32767.5f, 40000.0f,
                           1e30f, -1e30f, __builtin_inff(), -__builtin_inff(), __builtin_nanf("")};

int32_t Int(Input& in)
{
    const uint8_t k = in.Byte();
    return k < 200 ? s_aEdges[k % std::size(s_aEdges)] : int32_t(in.Word());
}

float Float(Input& in, float fDerived)
{
    const uint8_t k = in.Byte();
    if (k < 160)
        return fDerived;
    if (k < 224)
        return s_aFloats[k % std::size(s_aFloats)];
    const uint32_t u = in.Word();
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

void Fill(Input& in, uint8_t* b, size_t nBytes, int p, int32_t nCells)
{
    const uint8_t kMode = in.Byte();
    for (size_t k = 0; k < nBytes; ++k)
        b[k] = kMode % 4 == 0 ? uint8_t(kMode) : in.Byte();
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
    return std::memcmp(&a, &b, 4) == 0 || (a != a && b != b);
}

[[noreturn]] void Differ(const char* szWhat, int n, int64_t i)
{
    std::fprintf(stderr, "%s: side %d, cell %lld differs from the model\n", szWhat, n, (long long)i);
    std::abort();
}

struct Grid
{
    Kesh::BaseGrid* g;
    explicit Grid(Kesh::BaseGrid* p) : g(p)
    {
        if (!g)
            std::abort();
    }
    ~Grid() { Kesh::BaseGrid::DestroyUnheld(g); }
};

void Neighbourhood(Input& in)
{
    const int kind = in.Byte() % 4;
    const int n = 1 + in.Byte() % 40;
    const int p = kind == 2 ? rgref::kInt8 : kind == 3 ? rgref::kInt16 : rgref::kFloat32;
    Grid g(Kesh::CreateXMGrid(n, p)), m(Kesh::CreateXMGrid(n, p));
    Fill(in, static_cast<uint8_t*>(g.g->m_pData), g.g->m_nDataSize, p, n * n);
    Fill(in, static_cast<uint8_t*>(m.g->m_pData), m.g->m_nDataSize, p, n * n);
    const bool bMask = in.Byte() % 2 == 1;
    const int64_t nCells = int64_t(n) * n;
    std::vector<float> fSrc(static_cast<size_t>(nCells)), fMask(static_cast<size_t>(nCells));
    std::memcpy(fSrc.data(), g.g->m_pData, p == rgref::kFloat32 ? size_t(nCells) * 4 : 0);
    std::memcpy(fMask.data(), m.g->m_pData, p == rgref::kFloat32 ? size_t(nCells) * 4 : 0);
    if (kind == 0)
    {
        // The blur, new and in place, with and without the mask.
        const int32_t r = Int(in);
        const std::vector<float> want = rgfref::Blur(fSrc, n, r, bMask ? &fMask : nullptr);
        Grid b(bMask ? Kesh::GridBlurMasked(g.g, r, m.g) : Kesh::GridBlur(g.g, r));
        Kesh::BaseGrid* c = g.g->Clone();
        Grid keep(c);
        if (bMask)
            Kesh::GridBlurInPlaceMasked(c, r, m.g);
        else
            Kesh::GridBlurInPlace(c, r);
        for (int64_t i = 0; i < nCells; ++i)
        {
            if (!SameFloat(b.g->GetFloat(i), want[size_t(i)]))
                Differ("blur", n, i);
            if (!SameFloat(c->GetFloat(i), want[size_t(i)]))
                Differ("blur in place", n, i);
        }
        return;
    }
    int32_t k[9];
    for (int32_t& w : k)
        w = in.Byte() < 200 ? int32_t(in.Byte() % 21) - 10 : Int(in);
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
    std::vector<int32_t> iSrc(static_cast<size_t>(nCells)), iMask(static_cast<size_t>(nCells));
    for (int64_t i = 0; i < nCells; ++i)
    {
        iSrc[size_t(i)] = g.g->GetInt(i);
        iMask[size_t(i)] = m.g->GetInt(i);
    }
    const std::vector<int32_t> want =
        rgfref::FilterInt(iSrc, n, k, nDiv, bMask ? &iMask : nullptr, nMaskScale, p == rgref::kInt8 ? 8 : 16);
    for (int64_t i = 0; i < nCells; ++i)
        if (d.g->GetInt(i) != want[size_t(i)])
            Differ("integer filter", n, i);
}

void One(Input& in)
{
    using rgref::EGridForm;
    using rgref::EGridOp;
    const uint8_t kOp = in.Byte();
    if (kOp >= 240)
    {
        Neighbourhood(in);
        return;
    }
    const auto op = EGridOp(kOp % int(EGridOp::Count));
    auto form = EGridForm(in.Byte() % int(EGridForm::Count));
    for (int k = 0; k < int(EGridForm::Count) && !rgref::HasForm(op, form); ++k)
        form = EGridForm((int(form) + 1) % int(EGridForm::Count));
    const int d = in.Byte() % 4, s = rgref::IsNumberForm(form) ? 0 : in.Byte() % 4;
    const int32_t nCount = int32_t((in.Byte() | (in.Byte() << 8)) % 301);

    rgref::Params p;
    p.nValue = Int(in);
    p.nSecond = Int(in);
    const int32_t nScale = 1 + in.Byte() % 200;
    const float r = 1.0f / float(nScale);
    p.fFirst = Float(in, rgref::IsScaled(form) ? float(p.nValue) / float(p.nSecond) : float(p.nValue) * r);
    p.fSecond = Float(in, float(p.nSecond) * r);
    p.fRatio = Float(in, (1.0f / p.fSecond) * p.fFirst);
    p.nFactor = Int(in);
    p.fFactor = Float(in, float(p.nFactor) * r);

    const size_t nBytes = 4 * size_t(nCount + 16);
    rgref::Buffer a(nBytes), b(nBytes), dst(nBytes), expected(nBytes);
    Fill(in, a.get(), nBytes, d, nCount + 8);
    Fill(in, b.get(), nBytes, s, nCount + 8);
    Fill(in, dst.get(), nBytes, d, nCount + 8);
    std::memcpy(expected.get(), dst.get(), nBytes);

    const rgref::Records rec(p);
    const Kesh::GridPassFn fn = Kesh::GetGridPass(op, form, d, s);
    if (!fn)
    {
        std::fprintf(stderr, "no pass for %s %s %d %d\n", rgref::OpName(op), rgref::FormName(form), d, s);
        std::abort();
    }
    fn(rec.For(op), a.get(), b.get(), dst.get(), nCount);
    rgref::ModelPass(op, form, d, s, p, a.get(), b.get(), expected.get(), nCount);
    const bool bFloat = d == rgref::kFloat32 || (!rgref::IsNumberForm(form) && s == rgref::kFloat32);
    const std::string sDiff = rgref::Compare(d, bFloat, dst.get(), expected.get(), nBytes, nCount);
    if (!sDiff.empty())
    {
        std::fprintf(stderr, "%s %s d %d s %d count %d value %d second %d: %s\n", rgref::OpName(op),
                     rgref::FormName(form), d, s, nCount, p.nValue, p.nSecond, sDiff.c_str());
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    Input in{pData, nSize};
    // A few calls per input, while it lasts.
    for (int k = 0; k < 8 && (k == 0 || in.n > 0); ++k)
        One(in);
    return 0;
}
