// The raster grid object: sizes and capacities (with the spare room "config.GridSizeExcess"
// asks for), the cell accessors of each packing, the bilinear samples, persistence both ways and
// the reads that refuse bad sides, and the UInt1 bits past the last cell that readers clear.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "Kesh/raster/rgGrid.h"
#include "Kesh/raster/rgGridInternal.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsPersist.h"

namespace {

using Kesh::BaseGrid;

struct GridDeleter
{
    void operator()(BaseGrid* g) const { BaseGrid::DestroyUnheld(g); }
};
using GridPtr = std::unique_ptr<BaseGrid, GridDeleter>;

GridPtr Make(int32_t nSide, int32_t nPacking)
{
    return GridPtr(Kesh::CreateXMGrid(nSide, nPacking));
}

// Sets "config.GridSizeExcess" for a scope.
class Excess
{
public:
    explicit Excess(int32_t n) : m_nOld(Kesh::Vars::config_GridSizeExcess.m_nValue)
    {
        Kesh::Vars::config_GridSizeExcess.m_nValue = n;
    }
    ~Excess() { Kesh::Vars::config_GridSizeExcess.m_nValue = m_nOld; }

private:
    int32_t m_nOld;
};

using Bytes = std::vector<uint8_t>;

// The grid written as the one object of a stream of that version.
Bytes Write(BaseGrid* g, uint32_t uVersion)
{
    Tamb::BlockPtr block;
    EXPECT_EQ(Tamb::CreateMemBlock(block, 256), nullptr);
    {
        Tamb::PersistStreamPtr w;
        EXPECT_EQ(Tamb::OpenPersistWrite(w, block, 0x54534554, uVersion), nullptr);
        Tamb::IPersistent* p = g;
        EXPECT_EQ(w->PersistObject(p), nullptr);
    }
    Bytes b(block->GetSize());
    EXPECT_EQ(block->Read(0, b.data(), b.size()), nullptr);
    return b;
}

// Reads a grid body into a new empty grid of the packing; the error text, null on success.
Tamb::ErrorText ReadBody(const Bytes& body, uint32_t uVersion, int32_t nPacking, GridPtr& out)
{
    Tamb::BlockPtr block;
    EXPECT_EQ(Tamb::CreateMemBlock(block, 256), nullptr);
    block->SetSize(body.size());
    if (!body.empty())
        block->Write(0, body.data(), body.size());
    Tamb::PersistStreamPtr r(new Tamb::CStreamPSRead(block));
    r->version = uVersion;
    out.reset(Kesh::CreateEmptyXMGrid(nPacking));
    return out->Persist(r.Get());
}

Bytes Int32Bytes(int32_t v)
{
    Bytes b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}

TEST(RasterGrid, SidesCapacitiesAndByteLengths)
{
    struct Case
    {
        int32_t nSide, nPacking, nExcess;
        int64_t nCapacity, nDataSize;
    } cases[] = {
        // Side 0: no cells, but room to align (Float32) and the spare bytes of the bit buffers.
        {0, Tamb::Float32, 0, 16, 0},
        {0, Tamb::Int8, 0, 0, 0},
        {0, Tamb::Int16, 0, 0, 0},
        {0, Tamb::UInt1, 0, 4, 0},
        // 4 x 110 x 110 = 48400, rounded up to 48448, plus 16.
        {100, Tamb::Float32, 10, 48464, 40000},
        // A negative excess counts as none.
        {100, Tamb::Float32, -5, 40016, 40000},
        {3, Tamb::UInt1, 0, 6, 2},
        {3, Tamb::Int8, 0, 16, 9},
        {3, Tamb::Int16, 0, 32, 18},
        {5, Tamb::UInt1, 10, 33, 4},
    };
    for (const Case& c : cases)
    {
        Excess excess(c.nExcess);
        GridPtr g = Make(c.nSide, c.nPacking);
        ASSERT_TRUE(g) << c.nSide << " " << c.nPacking;
        EXPECT_EQ(g->GetAllocSize(), c.nCapacity) << c.nSide << " " << c.nPacking << " " << c.nExcess;
        EXPECT_EQ(g->m_nDataSize, c.nDataSize);
        EXPECT_EQ(g->m_nSize, c.nSide);
        EXPECT_EQ(g->m_packing, c.nPacking);
        EXPECT_EQ(g->GetRefs(), 0);
        EXPECT_EQ(Kesh::XMGridCapacity(c.nSide, c.nPacking, c.nExcess), c.nCapacity);
        if (c.nPacking == Tamb::Float32)
        {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(g->m_pData) % 16, 0u);
        }
        // Zero-filled up to the capacity (the vector passes read whole groups).
        const auto* p = static_cast<const uint8_t*>(g->m_pData);
        const size_t nReach = g->GetAllocSize() - size_t(p - g->m_pBuffer);
        for (size_t i = 0; i < nReach; ++i)
            ASSERT_EQ(p[i], 0) << i;
    }
}

TEST(RasterGrid, ImpossibleGridsAreRefused)
{
    // A spare room that would pass 2^31 - 1 bytes makes no grid; the engine goes on.
    {
        Excess excess(1 << 30);
        EXPECT_FALSE(Make(100, Tamb::Float32));
        EXPECT_FALSE(Make(0, Tamb::UInt1));
        EXPECT_EQ(Kesh::XMGridCapacity(100, Tamb::Float32, int64_t(1) << 30), -1);
    }
    for (int32_t nSide : {-1, -5, Kesh::nMaxXMGridSide + 1, INT32_MAX})
        for (int32_t p = 0; p < 4; ++p)
            EXPECT_FALSE(Make(nSide, p)) << nSide;
    EXPECT_FALSE(Make(4, 4));
    EXPECT_FALSE(Make(4, -1));
    EXPECT_FALSE(Kesh::CreateEmptyXMGrid(4));
    // The largest side of the bit grids fits at the largest excess that keeps it in bounds.
    EXPECT_GT(Kesh::XMGridCapacity(Kesh::nMaxXMGridSide, Tamb::Float32, 0), 0);
    EXPECT_EQ(Kesh::XMGridCapacity(Kesh::nMaxXMGridSide, Tamb::Float32, 10000), -1);

    GridPtr g(Kesh::CreateXMGridForBits(7, 3));
    ASSERT_TRUE(g);
    EXPECT_EQ(g->m_packing, Tamb::UInt1);
    for (auto [nBits, nPacking] : std::initializer_list<std::pair<int32_t, int32_t>>{{32, 3}, {16, 2}, {8, 1}, {1, 0}, {0, 0}, {64, 0}})
        EXPECT_EQ(GridPtr(Kesh::CreateXMGridForBits(nBits, 2))->m_packing, nPacking);
}

TEST(RasterGrid, AccessorsOfEachPacking)
{
    const float fNaN = std::numeric_limits<float>::quiet_NaN();
    GridPtr b = Make(3, Tamb::UInt1);
    // Cell 8 is bit 0 of byte 1.
    b->SetInt(8, 5);
    EXPECT_EQ(static_cast<const uint8_t*>(b->m_pData)[1], 1);
    EXPECT_EQ(b->GetInt(8), 1);
    b->SetFloat(8, -0.0f);
    EXPECT_EQ(b->GetInt(8), 0);
    b->SetFloat(8, fNaN);
    EXPECT_EQ(b->GetInt(8), 1);
    b->SetFloat(0, 0.25f);
    EXPECT_EQ(b->GetFloat(0), 1.0f);
    b->AddInt(0, 0);
    b->AddFloat(0, 0.0f);
    EXPECT_EQ(b->GetInt(0), 1);  // the Add forms never clear
    b->AddFloat(1, -3.0f);
    EXPECT_EQ(b->GetInt(1), 1);

    GridPtr i8 = Make(2, Tamb::Int8);
    i8->SetInt(0, 200);
    EXPECT_EQ(i8->GetInt(0), -56);
    i8->SetInt(1, 100);
    i8->AddInt(1, 100);
    EXPECT_EQ(i8->GetInt(1), -56);
    i8->SetFloat(2, 300.9f);  // truncated, then the low 8 bits
    EXPECT_EQ(i8->GetInt(2), 44);
    i8->SetFloat(3, fNaN);
    EXPECT_EQ(i8->GetInt(3), 0);
    i8->AddFloat(3, -2.7f);
    EXPECT_EQ(i8->GetFloat(3), -2.0f);

    GridPtr i16 = Make(2, Tamb::Int16);
    i16->SetInt(0, 70000);
    EXPECT_EQ(i16->GetInt(0), 70000 - 65536);
    i16->SetFloat(1, 1e20f);  // saturates, then the low 16 bits
    EXPECT_EQ(i16->GetInt(1), -1);
    i16->AddInt(2, -32769);
    EXPECT_EQ(i16->GetInt(2), 32767);

    GridPtr f = Make(2, Tamb::Float32);
    f->SetFloat(0, -2.7f);
    EXPECT_EQ(f->GetInt(0), -2);
    f->SetFloat(1, fNaN);
    EXPECT_EQ(f->GetInt(1), 0);
    f->SetFloat(2, 3e9f);
    EXPECT_EQ(f->GetInt(2), INT32_MAX);
    f->SetInt(3, 7);
    f->AddInt(3, 2);
    f->AddFloat(3, 0.5f);
    EXPECT_EQ(f->GetFloat(3), 9.5f);

    // Indices outside the cells read 0 and write nothing.
    for (BaseGrid* g : {b.get(), i8.get(), i16.get(), f.get()})
    {
        const int64_t n = g->GetCount();
        for (int64_t i : {int64_t(-1), n, int64_t(1) << 40})
        {
            g->SetInt(i, 1);
            g->AddInt(i, 1);
            g->SetFloat(i, 1);
            g->AddFloat(i, 1);
            EXPECT_EQ(g->GetInt(i), 0);
            EXPECT_EQ(g->GetFloat(i), 0.0f);
        }
        EXPECT_EQ(g->GetBitsPerCell(), Kesh::aGridBitsPerCell[g->m_packing]);
        EXPECT_EQ(g->GetPacking(), g->m_packing);
        EXPECT_EQ(g->GetSize(), g->m_nSize);
    }
}

TEST(RasterGrid, BilinearSamples)
{
    // Cells v(x, y) = x + 10 y on a 4 x 4 grid.
    const int32_t n = 4;
    for (int32_t p : {Tamb::Int8, Tamb::Int16, Tamb::Float32})
    {
        GridPtr g = Make(n, p);
        for (int32_t y = 0; y < n; ++y)
            for (int32_t x = 0; x < n; ++x)
                g->SetInt(y * n + x, x + 10 * y);
        EXPECT_FLOAT_EQ(g->GetBilinear(1.5f, 2.25f, -1), 1.5f + 22.5f);
        // (n - 1, n - 1.5): y truncates to n - 2, only the vertical interpolation.
        EXPECT_FLOAT_EQ(g->GetBilinear(float(n - 1), float(n) - 1.5f, -1), 3 + 25.0f);
        // (-0.5, 0) is column 0 with a fraction of -0.5: extrapolated from cells 0 and 1.
        EXPECT_FLOAT_EQ(g->GetBilinear(-0.5f, 0, -1), -0.5f);
        EXPECT_FLOAT_EQ(g->GetBilinear(2.5f, float(n - 1), -1), 32.5f);
        EXPECT_FLOAT_EQ(g->GetBilinear(float(n - 1), float(n - 1), -1), 33.0f);
        for (float fOut : {-1.0f, float(n), std::numeric_limits<float>::quiet_NaN(), 1e30f, -1e30f})
        {
            EXPECT_EQ(g->GetBilinear(fOut, 0, -7), -7);
            EXPECT_EQ(g->GetBilinear(0, fOut, -7), -7);
        }

        // Fixed point with 4096 units per cell.
        EXPECT_EQ(g->GetBilinearScaled(4096 + 2048, 2 * 4096 + 1024, 4096, -1), 24);
        // x = -100 reads column 0 with fx = -100: -100 / 4096 of the step to column 1, which
        // truncates to nothing; -4095 still truncates to column 0, -4096 is outside.
        EXPECT_EQ(g->GetBilinearScaled(-100, 0, 4096, -1), 0);
        EXPECT_EQ(g->GetBilinearScaled(-100, 3 * 4096, 4096, -1), 30);
        EXPECT_EQ(g->GetBilinearScaled(-4095, 8192, 4096, -1), 20);
        EXPECT_EQ(g->GetBilinearScaled(-4096, 0, 4096, -1), -1);
        EXPECT_EQ(g->GetBilinearScaled(3 * 4096, 2 * 4096 + 2048, 4096, -1), 3 + 25);
        EXPECT_EQ(g->GetBilinearScaled(n * 4096, 0, 4096, -9), -9);
        EXPECT_EQ(g->GetBilinearScaled(0, -4096, 4096, -9), -9);
        EXPECT_EQ(g->GetBilinearScaled(0, 0, 0, -9), -9);
        // Every scale and coordinate completes (products wrap; the square of 2^16 is 0).
        EXPECT_EQ(g->GetBilinearScaled(INT32_MAX, INT32_MAX, INT32_MAX, -9), 11);
        EXPECT_EQ(g->GetBilinearScaled(65536 + 100, 65536 + 100, 65536, -9), 11);
    }
    GridPtr f = Make(2, Tamb::Float32);
    f->SetFloat(1, 100.9f);
    EXPECT_EQ(f->GetBilinearScaled(50, 0, 100, -1), 50);  // corners truncated first
    GridPtr b = Make(2, Tamb::UInt1);
    b->SetInt(1, 1);
    EXPECT_EQ(b->GetBilinear(0.9f, 0, -1), 0.0f);  // the cell, without interpolation
    EXPECT_EQ(b->GetBilinear(1.2f, 0.9f, -1), 1.0f);
    EXPECT_EQ(b->GetBilinearScaled(150, 50, 100, -1), 1);
}

TEST(RasterGrid, CloneEqualsEmptyAndMinMax)
{
    GridPtr f = Make(3, Tamb::Float32);
    EXPECT_TRUE(f->IsEmpty());
    f->SetFloat(4, -0.0f);
    EXPECT_TRUE(f->IsEmpty());
    EXPECT_FALSE(f->Equals(Make(3, Tamb::Float32).get()));  // -0.0 differs in its bytes
    f->SetFloat(8, 2.5f);
    f->SetFloat(0, std::numeric_limits<float>::quiet_NaN());
    GridPtr c(f->Clone());
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->Equals(f.get()));
    EXPECT_FALSE(c->Equals(Make(3, Tamb::Int8).get()));
    EXPECT_FALSE(c->Equals(nullptr));
    const Kesh::GridRange r = f->MinMax();
    EXPECT_EQ(r.m_fMin, 0.0f);
    EXPECT_EQ(r.m_fMax, 2.5f);
    EXPECT_EQ(r.m_nMin, 0);
    EXPECT_EQ(r.m_nMax, 0);
    const Kesh::GridRange e = Make(0, Tamb::Float32)->MinMax();
    EXPECT_EQ(e.m_fMin, 3.4028235e38f);
    EXPECT_EQ(e.m_fMax, -3.4028235e38f);

    GridPtr i = Make(3, Tamb::Int16);
    i->SetInt(2, -300);
    i->SetInt(7, 12);
    EXPECT_FALSE(i->IsEmpty());
    EXPECT_EQ(i->MinMax().m_nMin, -300);
    EXPECT_EQ(i->MinMax().m_nMax, 12);
    const Kesh::GridRange u = Make(3, Tamb::UInt1)->MinMax();
    EXPECT_EQ(u.m_nMin, 0);
    EXPECT_EQ(u.m_nMax, 0);
    EXPECT_EQ(Make(0, Tamb::Int8)->MinMax().m_nMin, INT32_MAX);
}

TEST(RasterGrid, PersistsSideLegacyTextAndCells)
{
    GridPtr g = Make(3, Tamb::Float32);
    for (int32_t i = 0; i < 9; ++i)
        g->SetFloat(i, float(i) - 4.5f);
    for (uint32_t uVersion : {0u, 1u, 2u, 7u})
    {
        const Bytes b = Write(g.get(), uVersion);
        // Header 12, class id 4, side 4, the empty text below version 2, 36 bytes of cells.
        const size_t nBody = 4 + (uVersion < 2 ? 4 : 0) + 36;
        ASSERT_EQ(b.size(), 12 + 4 + nBody) << uVersion;
        EXPECT_EQ(std::memcmp(b.data() + 12, "23mx", 4), 0);
        EXPECT_EQ(std::memcmp(b.data() + b.size() - 36, g->m_pData, 36), 0);

        GridPtr r;
        EXPECT_EQ(ReadBody(Bytes(b.begin() + 16, b.end()), uVersion, Tamb::Float32, r), nullptr);
        EXPECT_TRUE(r->Equals(g.get()));
        EXPECT_EQ(r->GetRefs(), 0);
    }
    // A legacy text is dropped whatever it holds.
    Bytes body = Int32Bytes(2);
    for (int c : {5, 0, 0, 0, int('h'), int('e'), int('l'), int('l'), int('o'), 1, 2, 3, 4})
        body.push_back(uint8_t(c));
    GridPtr r;
    EXPECT_EQ(ReadBody(body, 1, Tamb::Int8, r), nullptr);
    EXPECT_EQ(r->m_nSize, 2);
    EXPECT_EQ(r->GetInt(3), 4);
}

TEST(RasterGrid, ReadsRefuseBadSidesAndShortCells)
{
    // A stored side outside 0..16384 is refused before anything is allocated.
    for (int32_t nSide : {-1, Kesh::nMaxXMGridSide + 1, INT32_MAX, INT32_MIN})
        for (int32_t p = 0; p < 4; ++p)
        {
            Bytes body = Int32Bytes(nSide);
            body.resize(body.size() + 64);
            GridPtr r;
            EXPECT_STREQ(ReadBody(body, 2, p, r), Kesh::errInvalidGridSize) << nSide;
        }
    // A side the stream has no cells for: the stream's error, without a buffer of that size.
    GridPtr r;
    Bytes body = Int32Bytes(Kesh::nMaxXMGridSide);
    body.resize(body.size() + 100);
    EXPECT_STREQ(ReadBody(body, 2, Tamb::Float32, r), Tamb::errPersistError);
    EXPECT_EQ(r->m_pBuffer, nullptr);
    // A legacy text longer than the stream.
    body = Int32Bytes(1);
    body.insert(body.end(), {0xFF, 0xFF, 0xFF, 0x7F, 1, 2});
    EXPECT_STREQ(ReadBody(body, 0, Tamb::Int8, r), Tamb::errPersistError);
    // Side 0 reads no cells.
    EXPECT_EQ(ReadBody(Int32Bytes(0), 2, Tamb::Int16, r), nullptr);
    EXPECT_EQ(r->m_nSize, 0);
    EXPECT_EQ(r->m_nDataSize, 0u);
}

TEST(RasterGrid, ReadersClearTheBitsPastTheLastCell)
{
    // A 3 x 3 grid read from FF FF equals one with its nine cells set.
    Bytes body = Int32Bytes(3);
    body.insert(body.end(), {0xFF, 0xFF});
    GridPtr r;
    ASSERT_EQ(ReadBody(body, 2, Tamb::UInt1, r), nullptr);
    GridPtr nine = Make(3, Tamb::UInt1);
    for (int32_t i = 0; i < 9; ++i)
        nine->SetInt(i, 1);
    EXPECT_EQ(static_cast<const uint8_t*>(r->m_pData)[1], 1);
    EXPECT_TRUE(r->Equals(nine.get()));
    // And one without set cells is empty although its stored byte had bits set past the cells.
    body = Int32Bytes(3);
    body.insert(body.end(), {0x00, 0xFE});
    ASSERT_EQ(ReadBody(body, 2, Tamb::UInt1, r), nullptr);
    EXPECT_TRUE(r->IsEmpty());
}

TEST(RasterGrid, ReferencesDestroyWithTheLast)
{
    BaseGrid* g = Kesh::CreateXMGrid(2, Tamb::Int8);
    ASSERT_TRUE(g);
    g->AddRef();
    g->AddRef();
    EXPECT_EQ(g->GetRefs(), 2);
    g->Release();
    EXPECT_EQ(g->GetRefs(), 1);
    g->Release();  // destroyed; the sanitizer sees a leak otherwise
}

TEST(RasterGrid, PersistFactoryKnowsTheFourClasses)
{
    Kesh::RegisterXMGridPersist();
    for (int32_t p = 0; p < 4; ++p)
    {
        std::unique_ptr<Tamb::IPersistent> o(Tamb::GetPersistFactory()->Create(Kesh::aXMGridClassIDs[p]));
        auto* g = dynamic_cast<BaseGrid*>(o.get());
        ASSERT_TRUE(g) << p;
        EXPECT_EQ(g->m_packing, p);
        EXPECT_EQ(g->m_nSize, 0);
        EXPECT_EQ(g->GetClassID(), Kesh::aXMGridClassIDs[p]);
    }
}

} // namespace
