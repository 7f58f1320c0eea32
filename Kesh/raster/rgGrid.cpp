#include "raster/rgGrid.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/memAlloc.h"
#include "Tamb/base/memPages.h"
#include "Tamb/fs/fsPersist.h"
#include "raster/rgGridInternal.h"
#include "raster/rgKernels.h"

namespace Kesh {

// ---- the grid object -------------------------------------------------------------------------

void* BaseGrid::operator new(size_t nSize) noexcept { return Tamb::MemAlloc(nSize); }
void BaseGrid::operator delete(void* p) noexcept { Tamb::MemFree(p); }

void BaseGrid::Release()
{
    if (m_nRefs.fetch_sub(1, std::memory_order_acq_rel) <= 1)
        delete this;
}

void BaseGrid::DestroyUnheld(BaseGrid* p) { delete p; }

BaseGrid* BaseGrid::Erode(BaseGrid* pDst) const { return pDst; }
BaseGrid* BaseGrid::Dilate(BaseGrid* pDst) const { return pDst; }
BaseGrid* BaseGrid::Filter(const int32_t*, int32_t, BaseGrid* pDst, const BaseGrid*, int32_t) const { return pDst; }
BaseGrid* BaseGrid::Transform(int32_t, int32_t, int32_t, int32_t) const { return nullptr; }
void BaseGrid::Frame(int32_t, int32_t, int32_t) {}
BaseGrid* BaseGrid::Outline(int32_t, int32_t) const { return nullptr; }
BaseGrid* BaseGrid::Orientation(int32_t) const { return nullptr; }
BaseGrid* BaseGrid::DistanceTransform(bool, int32_t, int32_t, int32_t) { return nullptr; }
BaseGrid* BaseGrid::Resize(int32_t, int32_t) const { return nullptr; }
BaseGrid* BaseGrid::Extend(int32_t, int32_t, int32_t, bool) const { return nullptr; }
BaseGrid* BaseGrid::Wave(bool, const int32_t*, int32_t, int32_t, int32_t) const { return nullptr; }
int32_t BaseGrid::Level(int32_t, int32_t, int32_t, int32_t, int32_t) const { return 0; }
bool BaseGrid::IsUniform(int32_t, int32_t) const { return false; }
int32_t BaseGrid::FindInRange(int32_t, int32_t, int32_t) const { return -1; }
int32_t BaseGrid::FindValue(int32_t, int32_t) const { return -1; }
GridRange BaseGrid::Normalize(int32_t, int32_t, int32_t) { return GridRange(); }

// ---- sizes ------------------------------------------------------------------------------------

int64_t XMGridDataSize(int32_t nSide, int32_t nPacking)
{
    const int64_t nCells = int64_t(nSide) * nSide;
    switch (nPacking)
    {
    case Tamb::UInt1: return (nCells + 7) / 8;
    case Tamb::Int8: return nCells;
    case Tamb::Int16: return 2 * nCells;
    default: return 4 * nCells;
    }
}

int64_t XMGridCapacity(int32_t nSide, int32_t nPacking, int64_t nExcess)
{
    if (nSide < 0 || nSide > nMaxXMGridSide || nPacking < Tamb::UInt1 || nPacking > Tamb::Float32)
        return -1;
    // Past 2^20 cells a side every packing passes the limit; the check keeps the squares in range.
    const int64_t m = int64_t(nSide) + std::max<int64_t>(nExcess, 0);
    if (m > (int64_t(1) << 20))
        return -1;
    auto roundUp = [](int64_t v, int64_t k) { return (v + k - 1) / k * k; };
    int64_t nBytes;
    switch (nPacking)
    {
    case Tamb::UInt1: nBytes = (m * m + 7) / 8 + 4; break;
    case Tamb::Int8: nBytes = roundUp(m * m, 16); break;
    case Tamb::Int16: nBytes = roundUp(2 * m * m, 32); break;
    default: nBytes = roundUp(4 * m * m, 64) + 16; break;
    }
    return nBytes <= nMaxXMGridBytes ? nBytes : -1;
}

template <int P>
bool CXMGrid<P>::Allocate(bool bZeroCells)
{
    const int64_t nCapacity = XMGridCapacity(m_nSize, P, Vars::config_GridSizeExcess.m_nValue);
    void* p = nCapacity > 0 ? Tamb::MemAlloc(size_t(nCapacity)) : nullptr;
    if (nCapacity < 0 || (nCapacity > 0 && !p))
    {
        m_nSize = 0;
        m_nDataSize = 0;
        return false;
    }
    // Large cells are mostly fresh pages: huge ones take one fault per 2 MiB instead of 512.
    if (nCapacity >= (int64_t(4) << 20))
        Tamb::AdviseHugePages(p, size_t(nCapacity));
    m_pBuffer = static_cast<uint8_t*>(p);
    m_nAllocSize = uint32_t(nCapacity);
    m_nDataSize = uint32_t(XMGridDataSize(m_nSize, P));
    m_pData = m_pBuffer;
    if (P == Tamb::Float32 && p)
        m_pData = m_pBuffer + ((16 - (reinterpret_cast<uintptr_t>(m_pBuffer) & 15)) & 15);
    if (p)
    {
        // Left to the caller: the whole bytes of cells (a UInt1 grid's last, partial byte is
        // cleared, so that no bit past the last cell is ever set).
        const size_t nLeft = bZeroCells ? 0 : P == Tamb::UInt1 ? size_t(GetCount() >> 3) : size_t(m_nDataSize);
        const size_t nFrom = size_t(static_cast<uint8_t*>(m_pData) - m_pBuffer) + nLeft;
        std::memset(m_pBuffer, 0, size_t(static_cast<uint8_t*>(m_pData) - m_pBuffer));
        std::memset(m_pBuffer + nFrom, 0, size_t(nCapacity) - nFrom);
    }
    return true;
}

template <int P>
void CXMGrid<P>::FreeCells()
{
    if (m_pBuffer)
        Tamb::MemFree(m_pBuffer);
    m_pBuffer = nullptr;
    m_pData = nullptr;
    m_nAllocSize = 0;
    m_nDataSize = 0;
}

template <int P>
CXMGrid<P>::~CXMGrid()
{
    FreeCells();
}

// ---- persistence ------------------------------------------------------------------------------

namespace {

// The text that streams of versions 0 and 1 carry after the side: read and dropped.
Tamb::ErrorText SkipLegacyText(Tamb::IPersistStream* s)
{
    uint32_t uLen = 0;
    if (Tamb::ErrorText err = s->PersistUInt32(&uLen))
        return err;
    if (Tamb::ErrorText err = s->CheckReadable(uLen))
        return err;
    uint8_t aScratch[4096];
    while (uLen > 0)
    {
        const uint32_t uPart = std::min<uint32_t>(uLen, sizeof aScratch);
        if (Tamb::ErrorText err = s->PersistRaw(aScratch, uPart))
            return err;
        uLen -= uPart;
    }
    return nullptr;
}

} // namespace

template <int P>
Tamb::ErrorText CXMGrid<P>::Persist(Tamb::IPersistStream* s)
{
    if (s->IsWriting())
    {
        int32_t nSide = m_nSize;
        if (Tamb::ErrorText err = s->PersistInt32(&nSide))
            return err;
        if (s->version < 2)
        {
            uint32_t uEmpty = 0;
            if (Tamb::ErrorText err = s->PersistUInt32(&uEmpty))
                return err;
        }
        return m_nDataSize ? s->PersistRaw(m_pData, m_nDataSize) : nullptr;
    }
    int32_t nSide = 0;
    if (Tamb::ErrorText err = s->PersistInt32(&nSide))
        return err;
    m_nRefs.store(0, std::memory_order_relaxed);
    if (nSide < 0 || nSide > nMaxXMGridSide)
        return errInvalidGridSize;
    if (s->version < 2)
        if (Tamb::ErrorText err = SkipLegacyText(s))
            return err;
    // A side that the stream has no cells for fails before the buffer is made.
    if (Tamb::ErrorText err = s->CheckReadable(uint64_t(XMGridDataSize(nSide, P))))
        return err;
    FreeCells();
    m_nSize = nSide;
    if (!Allocate(false))
        return Tamb::errAllocationError;
    Tamb::ErrorText err = m_nDataSize ? s->PersistRaw(m_pData, m_nDataSize) : nullptr;
    // A read that failed part way leaves zero cells, not what the stream had written so far.
    if (err && m_nDataSize)
        std::memset(m_pData, 0, m_nDataSize);
    if constexpr (P == Tamb::UInt1)
        ClearBitsPastCells(m_pData, GetCount());
    return err;
}

// ---- accessors --------------------------------------------------------------------------------

template <int P>
float CXMGrid<P>::GetFloat(int64_t i) const
{
    if (!Inside(i))
        return 0.0f;
    if constexpr (P == Tamb::UInt1)
        return float(GetPackedBit(m_pData, i));
    else
        return float(Cells()[i]);
}

template <int P>
int32_t CXMGrid<P>::GetInt(int64_t i) const
{
    if (!Inside(i))
        return 0;
    if constexpr (P == Tamb::UInt1)
        return GetPackedBit(m_pData, i);
    else if constexpr (P == Tamb::Float32)
        return SaturateToInt(Cells()[i]);
    else
        return Cells()[i];
}

template <int P>
void CXMGrid<P>::SetFloat(int64_t i, float f)
{
    if (!Inside(i))
        return;
    if constexpr (P == Tamb::UInt1)
        SetPackedBit(m_pData, i, !(f == 0.0f));
    else if constexpr (P == Tamb::Float32)
        Cells()[i] = f;
    else
        Cells()[i] = Cell(SaturateToInt(f));
}

template <int P>
void CXMGrid<P>::SetInt(int64_t i, int32_t v)
{
    if (!Inside(i))
        return;
    if constexpr (P == Tamb::UInt1)
        SetPackedBit(m_pData, i, v != 0);
    else if constexpr (P == Tamb::Float32)
        Cells()[i] = float(v);
    else
        Cells()[i] = Cell(v);
}

template <int P>
void CXMGrid<P>::AddFloat(int64_t i, float f)
{
    if (!Inside(i))
        return;
    if constexpr (P == Tamb::UInt1)
    {
        if (!(f == 0.0f))
            SetPackedBit(m_pData, i, 1);
    }
    else if constexpr (P == Tamb::Float32)
        Cells()[i] += f;
    else
        Cells()[i] = Cell(GridWrapAdd(Cells()[i], SaturateToInt(f)));
}

template <int P>
void CXMGrid<P>::AddInt(int64_t i, int32_t v)
{
    if (!Inside(i))
        return;
    if constexpr (P == Tamb::UInt1)
    {
        if (v != 0)
            SetPackedBit(m_pData, i, 1);
    }
    else if constexpr (P == Tamb::Float32)
        Cells()[i] += float(v);
    else
        Cells()[i] = Cell(GridWrapAdd(Cells()[i], v));
}

template <int P>
float CXMGrid<P>::GetBilinear(float x, float y, float fDefault) const
{
    const int32_t n = m_nSize;
    // Truncation toward zero: (-1, 0) is column 0, with a negative fraction.
    if (!(x > -1.0f && x < float(n) && y > -1.0f && y < float(n)))
        return fDefault;
    const int32_t x0 = int32_t(x), y0 = int32_t(y);
    const int64_t i = int64_t(y0) * n + x0;
    if constexpr (P == Tamb::UInt1)
        return GetFloat(i);
    else
    {
        const float c00 = GetFloat(i), fx = x - float(x0), fy = y - float(y0);
        if (x0 < n - 1 && y0 < n - 1)
        {
            const float c10 = GetFloat(i + 1), c01 = GetFloat(i + n), c11 = GetFloat(i + n + 1);
            return c00 + ((c11 - c01 - c10 + c00) * (fy * fx) + ((c01 - c00) * fy + (c10 - c00) * fx));
        }
        if (x0 == n - 1 && y0 < n - 1)
            return c00 + (GetFloat(i + n) - c00) * fy;
        if (y0 == n - 1 && x0 < n - 1)
            return c00 + (GetFloat(i + 1) - c00) * fx;
        return c00;
    }
}

template <int P>
int32_t CXMGrid<P>::GetBilinearScaled(int32_t x, int32_t y, int32_t nScale, int32_t nDefault) const
{
    const int32_t n = m_nSize;
    if (nScale <= 0)
        return nDefault;
    const int32_t x0 = x / nScale, y0 = y / nScale;
    if (x0 < 0 || y0 < 0 || x0 >= n || y0 >= n)
        return nDefault;
    const int32_t fx = x % nScale, fy = y % nScale;
    const int64_t i = int64_t(y0) * n + x0;
    const int32_t c00 = GetInt(i);
    if (x0 < n - 1 && y0 < n - 1)
    {
        const int32_t c10 = GetInt(i + 1), c01 = GetInt(i + n), c11 = GetInt(i + n + 1);
        const int32_t nLinear =
            GridWrapAdd(GridWrapMul(GridWrapSub(c10, c00), fx), GridWrapMul(GridWrapSub(c01, c00), fy)) / nScale;
        const int64_t nCorner = GridWrapSub(GridWrapSub(GridWrapAdd(c11, c00), c10), c01);
        const int64_t nFxFy = GridWrapMul(fx, fy), nScale2 = GridWrapMul(nScale, nScale);
        // A scale of 2^16 or more squares to a multiple of 2^32, which wraps to 0.
        const int32_t nCross = nScale2 ? int32_t(nCorner * nFxFy / nScale2) : 0;
        return GridWrapAdd(GridWrapAdd(c00, nLinear), nCross);
    }
    if (x0 == n - 1 && y0 < n - 1)
        return GridWrapAdd(c00, GridWrapMul(GridWrapSub(GetInt(i + n), c00), fy) / nScale);
    if (y0 == n - 1 && x0 < n - 1)
        return GridWrapAdd(c00, GridWrapMul(GridWrapSub(GetInt(i + 1), c00), fx) / nScale);
    return c00;
}

// ---- whole-grid operations -------------------------------------------------------------------

template <int P>
BaseGrid* CXMGrid<P>::Clone() const
{
    BaseGrid* g = CreateXMGridForOverwrite(m_nSize, P);
    if (g && m_nDataSize)
        std::memcpy(g->m_pData, m_pData, m_nDataSize);
    return g;
}

template <int P>
BaseGrid* CXMGrid<P>::Repack(int32_t nPacking, int32_t nNum, int32_t nDen) const
{
    BaseGrid* g = CreateXMGridForOverwrite(m_nSize, nPacking);
    if (g)
        RepackCells(g, this, nNum, nDen);
    return g;
}

template <int P>
bool CXMGrid<P>::Equals(const BaseGrid* pOther) const
{
    return pOther && pOther->m_packing == P && pOther->m_nDataSize == m_nDataSize &&
           (m_nDataSize == 0 || std::memcmp(pOther->m_pData, m_pData, m_nDataSize) == 0);
}

template <int P>
bool CXMGrid<P>::IsEmpty() const
{
    if constexpr (P == Tamb::Float32)
        return std::all_of(Cells(), Cells() + GetCount(), [](float f) { return f == 0.0f; });
    else
    {
        const auto* p = static_cast<const uint8_t*>(m_pData);
        return std::all_of(p, p + m_nDataSize, [](uint8_t b) { return b == 0; });
    }
}

template class CXMGrid<Tamb::UInt1>;
template class CXMGrid<Tamb::Int8>;
template class CXMGrid<Tamb::Int16>;
template class CXMGrid<Tamb::Float32>;

// ---- creators ---------------------------------------------------------------------------------

namespace {

template <int P>
BaseGrid* NewGrid(int32_t nSide, bool bZeroCells)
{
    auto* g = new CXMGrid<P>();
    if (!g)
        return nullptr;
    g->m_nSize = nSide;
    if (!g->Allocate(bZeroCells))
    {
        BaseGrid::DestroyUnheld(g);
        return nullptr;
    }
    return g;
}

template <int P>
Tamb::IPersistent* CreateEmpty()
{
    return new CXMGrid<P>();
}

} // namespace

void SetPackedBit(void* pBits, int64_t i, int32_t nFlag)
{
    uint8_t& b = static_cast<uint8_t*>(pBits)[i >> 3];
    const uint8_t uBit = uint8_t(1u << (i & 7));
    b = uint8_t(nFlag ? b | uBit : b & ~uBit);
}

namespace {

BaseGrid* NewGridOfPacking(int32_t nSide, int32_t nPacking, bool bZeroCells)
{
    switch (nPacking)
    {
    case Tamb::UInt1: return NewGrid<Tamb::UInt1>(nSide, bZeroCells);
    case Tamb::Int8: return NewGrid<Tamb::Int8>(nSide, bZeroCells);
    case Tamb::Int16: return NewGrid<Tamb::Int16>(nSide, bZeroCells);
    case Tamb::Float32: return NewGrid<Tamb::Float32>(nSide, bZeroCells);
    default: return nullptr;
    }
}

} // namespace

BaseGrid* CreateXMGrid(int32_t nSide, int32_t nPacking)
{
    return NewGridOfPacking(nSide, nPacking, true);
}

BaseGrid* CreateXMGridForOverwrite(int32_t nSide, int32_t nPacking)
{
    return NewGridOfPacking(nSide, nPacking, false);
}

BaseGrid* CreateXMGridForBits(int32_t nBits, int32_t nSide)
{
    return CreateXMGrid(nSide, nBits == 32 ? Tamb::Float32 : nBits == 16 ? Tamb::Int16 : nBits == 8 ? Tamb::Int8 : Tamb::UInt1);
}

BaseGrid* CreateEmptyXMGrid(int32_t nPacking)
{
    switch (nPacking)
    {
    case Tamb::UInt1: return new CXMGrid<Tamb::UInt1>();
    case Tamb::Int8: return new CXMGrid<Tamb::Int8>();
    case Tamb::Int16: return new CXMGrid<Tamb::Int16>();
    case Tamb::Float32: return new CXMGrid<Tamb::Float32>();
    default: return nullptr;
    }
}

void RegisterXMGridPersist()
{
    static bool s_bDone = false;
    if (s_bDone)
        return;
    s_bDone = true;
    Tamb::CPersistFactory* f = Tamb::GetPersistFactory();
    f->Register(CXMGrid<Tamb::UInt1>().GetClassID(), &CreateEmpty<Tamb::UInt1>);
    f->Register(CXMGrid<Tamb::Int8>().GetClassID(), &CreateEmpty<Tamb::Int8>);
    f->Register(CXMGrid<Tamb::Int16>().GetClassID(), &CreateEmpty<Tamb::Int16>);
    f->Register(CXMGrid<Tamb::Float32>().GetClassID(), &CreateEmpty<Tamb::Float32>);
}

int32_t PackingFromBits(int32_t nBits)
{
    switch (nBits)
    {
    case 1: return Tamb::UInt1;
    case 8: return Tamb::Int8;
    case 16: return Tamb::Int16;
    case 32: return Tamb::Float32;
    default: return -1;
    }
}

int32_t SaturateToInt(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return int32_t(v);
}

} // namespace Kesh
