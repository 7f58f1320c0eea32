// Repack and the whole-grid scalar passes against the reference model (rgReference.h): integer
// pairs in 64-bit arithmetic cut to 32 bits, pairs with a Float32 side in single precision in the
// order the conversions are defined (scale, clamp, then truncate or round to even). Every packing pair,
// plain and scaled, over every count from 0 to 64 of random cells with the edge values mixed in;
// the destination's cells past the count are checked untouched where a pass must keep them.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "Kesh/raster/rgGrid.h"
#include "Kesh/raster/rgGridInternal.h"
#include "Kesh/raster/rgKernels.h"
#include "rgReference.h"

namespace {

using Kesh::BaseGrid;

// At least 64 cells lets the counts run through every remainder of a four-cell group, and makes a
// UInt1 row of 64 cells fill exactly 8 bytes.
constexpr int32_t kMaxCount = 64;
// Cells of a buffer of kMaxCount cells and its last group, with room to spare behind.
constexpr size_t kBufferBytes = 4 * (kMaxCount + 8);

// Raw bytes hold cells of any packing, and a plain assignment snapshots the whole 288 bytes. The
// tests lean on that to compare what a pass left behind its last cell.
struct alignas(16) Buffer
{
    uint8_t b[kBufferBytes];
};

// ---- the model (rgReference.h) ------------------------------------------------------------------

int64_t ReadInt(int32_t p, const Buffer& buf, int32_t i) { return rgref::ReadInt(p, buf.b, i); }
int32_t Wrap32(int64_t v) { return rgref::Wrap32(v); }

// ---- inputs ----------------------------------------------------------------------------------

const float s_aFloatEdges[] = {0.0f, -0.0f, 1e-30f, -1e-30f, 0.5f, 1.5f, 2.5f, -2.5f, 3.5f, 126.9f, 127.5f,
                               -127.9f, -128.0f, 32766.5f, 32767.4f, -32767.6f, -32768.5f, 40000.0f, -40000.0f,
                               FLT_MAX, -FLT_MAX, std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                               2147483648.0f, -2147483648.0f};
// Fill cuts these to the cell's width, so for Int8 some entries fold onto others: 300 is stored as
// 44, 255 as -1 and -129 as 127.
const int32_t s_aIntEdges[] = {0, 1, -1, 2, 127, -128, 128, -129, 255, 32767, -32768, 300, -300};

void Fill(int32_t p, Buffer& buf, std::mt19937& rng)
{
    // Random bytes go in first because they are the final content for UInt1, and for the integer
    // packings they remain in about two thirds of the cells and in the bytes behind the last cell.
    for (uint8_t& b : buf.b)
        b = uint8_t(rng());
    if (p == Tamb::Float32)
        for (int32_t i = 0; i < kMaxCount + 8; ++i)
        {
            // A quarter of the cells are edge values, a quarter lie exactly halfway between
            // integers, from -34999.5 to 35000.5, to exercise ties and the Int16 clamp, and the
            // rest are ordinary fractions within about 1003 of zero.
            const uint32_t k = rng() % 4;
            const float f = k == 0   ? s_aFloatEdges[rng() % std::size(s_aFloatEdges)]
                            : k == 1 ? float(int32_t(rng() % 70001) - 35000) + 0.5f
                                     : (float(rng() % 2000001) - 1000000.0f) / 997.0f;
            std::memcpy(buf.b + 4 * i, &f, 4);
        }
    else if (p != Tamb::UInt1)
        for (int32_t i = 0; i < kMaxCount + 8; ++i)
            if (rng() % 3 == 0)
            {
                const int16_t v = int16_t(s_aIntEdges[rng() % std::size(s_aIntEdges)]);
                if (p == Tamb::Int8)
                    buf.b[i] = uint8_t(v);
                else
                    std::memcpy(buf.b + 2 * i, &v, 2);
            }
}

// Cells past the count that a pass must keep: every bit of a UInt1 destination, and the cells
// of an integer destination filled from an integer source (the passes with a Float32 side may
// write the rest of their last group).
void ExpectKeptPastCount(int32_t d, bool bWholeGroups, const Buffer& before, const Buffer& after, int32_t nCount,
                         const char* szWhat)
{
    if (d == Tamb::UInt1)
    {
        // Checked bit by bit because a count such as 5 ends inside a byte, whose low bits may
        // change while its upper three must not.
        for (int32_t i = nCount; i < 8 * int32_t(kBufferBytes); ++i)
            ASSERT_EQ(ReadInt(d, after, i), ReadInt(d, before, i)) << szWhat << " bit " << i << " count " << nCount;
        return;
    }
    // With whole groups allowed, the check starts at the next multiple of four: count 5 gives (5 +
    // 3) / 4 * 4 = 8, while 8 stays 8.
    const int32_t nFrom = bWholeGroups ? (nCount + 3) / 4 * 4 : nCount;
    const size_t nCell = d == Tamb::Int8 ? 1 : d == Tamb::Int16 ? 2 : 4;
    ASSERT_EQ(std::memcmp(after.b + nFrom * nCell, before.b + nFrom * nCell, kBufferBytes - nFrom * nCell), 0)
        << szWhat << " count " << nCount;
}

struct Scale
{
    int32_t nNum, nDen;
};
// Equal pairs stand for the plain conversion, {0, 0} included. The others mix exact fractions
// (1/2, 1/4), inexact ones (1/3, -3/7), negative signs on either side and products that need more
// than 32 bits, such as 2 x INT32_MAX.
const Scale s_aScales[] = {{1, 1}, {5, 5}, {0, 0}, {1, 2}, {1, 3}, {-3, 7}, {1, 4}, {7, 2}, {-1, 1}, {100, 1},
                           {INT32_MAX, 1}, {INT32_MIN, -1}, {65536, 65536 * 2}, {3, -1}};

TEST(RasterRepack, EveryPairMatchesTheModel)
{
    // The fixed seed gives the same cells on every run, so a failure can be repeated as long as
    // the order of the loops and Fill calls stays the same.
    std::mt19937 rng(1234);
    for (int32_t d = 0; d < 4; ++d)
        for (int32_t s = 0; s < 4; ++s)
            for (const Scale& sc : s_aScales)
                for (int32_t nCount = 0; nCount <= kMaxCount; ++nCount)
                {
                    Buffer src, dst, before;
                    Fill(s, src, rng);
                    // The destination starts with random content rather than zeros, so that a
                    // stray write past the count shows up.
                    Fill(d, dst, rng);
                    before = dst;
                    Kesh::RepackBuffers(d, dst.b, s, src.b, nCount, sc.nNum, sc.nDen);
                    // The model writes over a copy of the old destination, so cells it does not
                    // touch hold the bytes the real pass has to be compared with.
                    Buffer expected = before;
                    rgref::ModelRepack(d, s, sc.nNum, sc.nDen, src.b, expected.b, nCount);
                    const bool bFloatPass = d == Tamb::Float32 || s == Tamb::Float32;
                    // Compare answers with a text, and an empty one means agreement.
                    ASSERT_EQ(rgref::Compare(d, bFloatPass, dst.b, expected.b, kBufferBytes, nCount), "")
                        << "d " << d << " s " << s << " " << sc.nNum << "/" << sc.nDen;
                }
}

// Runs both in-place passes on random cells and works out each expected cell from a snapshot. The
// packing is a template argument because the kernels take it as one.
template <int P>
void CheckMulAdd(std::mt19937& rng)
{
    const Kesh::GridMulAddParams aRecords[] = {
        {nullptr, nullptr, 2, 0, 1},       {nullptr, nullptr, 0, 0, 1},        {nullptr, nullptr, 0, 1, 1},
        {nullptr, nullptr, 1, -1, 1},      {nullptr, nullptr, 1, 0, 2},        {nullptr, nullptr, -3, 5, 0},
        {nullptr, nullptr, 65536, 7, -1},  {nullptr, nullptr, INT32_MIN, 0, -1}, {nullptr, nullptr, 257, -3, 3},
        {nullptr, nullptr, INT32_MAX, INT32_MAX, 2},
    };
    for (const Kesh::GridMulAddParams& r : aRecords)
        for (int32_t nCount = -1; nCount <= kMaxCount; ++nCount)
            for (bool bDiv : {false, true})
            {
                Buffer cells, before;
                Fill(P, cells, rng);
                // The passes overwrite their input, so the snapshot is the only source for the
                // expected values.
                before = cells;
                if (bDiv)
                    Kesh::GridMulAddDiv<P>(&r, cells.b, nCount);
                else
                    Kesh::GridMulAdd<P>(&r, cells.b, nCount);
                for (int32_t i = 0; i < nCount; ++i)
                {
                    const int64_t v = ReadInt(P, before, i);
                    // The product and the sum are each cut to 32 bits. With cell 2 and both
                    // numbers INT32_MAX, the product 4294967294 becomes -2 and the sum 2147483645.
                    int64_t x = Wrap32(Wrap32(v * r.m_nMul) + int64_t(r.m_nAdd));
                    // Dividing by 0 is defined to give 0. The quotient is taken in 64 bits because
                    // INT32_MIN / -1 does not fit in 32; cutting 2147483648 gives INT32_MIN again.
                    // Other quotients truncate toward zero, so -7 / 2 is -3.
                    if (bDiv)
                        x = r.m_nDiv == 0 ? 0 : Wrap32(x / r.m_nDiv);
                    // A UInt1 cell is set for any nonzero result, not by its low bit: 1 x 2 = 2
                    // still sets it. Int8 and Int16 keep the low bits, so 100 x 257 - 3 = 25697 is
                    // stored in Int8 as 97.
                    const int64_t e = P == Tamb::UInt1 ? x != 0 : P == Tamb::Int8 ? int8_t(Wrap32(x)) : int16_t(Wrap32(x));
                    ASSERT_EQ(ReadInt(P, cells, i), e) << "P " << P << " mul " << r.m_nMul << " add " << r.m_nAdd
                                                        << " div " << r.m_nDiv << (bDiv ? " (div)" : "") << " cell " << i;
                }
                // A count of -1 is passed on as 0, which demands that the pass left the entire
                // buffer alone.
                ExpectKeptPastCount(P, false, before, cells, std::max(nCount, 0), "muladd");
            }
}

TEST(RasterRepack, MultiplyAddPassesMatchTheModel)
{
    // One generator feeds all three calls, so reordering them changes the cells each packing sees.
    std::mt19937 rng(99);
    CheckMulAdd<Tamb::UInt1>(rng);
    CheckMulAdd<Tamb::Int8>(rng);
    CheckMulAdd<Tamb::Int16>(rng);
}

// Grids past the caches take other stores (streamed, wider where the processor has them): the
// same cells.
TEST(RasterRepack, LargeGridsMatchTheModel)
{
    // 1100 x 1100 cells take 4,840,000 bytes as Float32 and 2,420,000 as Int16.
    const int32_t n = 1100;
    BaseGrid* g = Kesh::CreateXMGrid(n, Tamb::Float32);
    ASSERT_TRUE(g);
    std::mt19937 rng(5);
    auto* p = static_cast<float*>(g->m_pData);
    // Besides the edge values, cells are multiples of 0.5 from -22500 to 22500; the odd multiples
    // are ties for the rounding.
    for (int64_t i = 0; i < g->GetCount(); ++i)
        p[i] = rng() % 8 == 0 ? s_aFloatEdges[rng() % std::size(s_aFloatEdges)] : float(int32_t(rng() % 90001) - 45000) * 0.5f;
    for (const Scale& sc : {Scale{1, 1}, Scale{3, 7}})
    {
        BaseGrid* r = g->Repack(Tamb::Int16, sc.nNum, sc.nDen);
        ASSERT_TRUE(r);
        const auto* q = static_cast<const int16_t*>(r->m_pData);
        // The scale is rounded to single precision once and then multiplied in. Computing p * 3 /
        // 7 instead could differ in the last bit and so move a tie.
        const float f = float(sc.nNum) / float(sc.nDen);
        for (int64_t i = 0; i < g->GetCount(); ++i)
        {
            const float x = sc.nNum == sc.nDen ? p[i] : p[i] * f;
            // Clamping comes before the cast, since converting FLT_MAX or an infinity to an
            // integer is undefined. The low limit is -32767, not -32768, and NaN lands there too.
            // nearbyint rounds ties to even in the default mode: 2.5 gives 2, 3.5 gives 4.
            const int64_t e = std::isnan(x) ? -32767 : int64_t(std::nearbyint(std::fmin(std::fmax(x, -32767.0f), 32767.0f)));
            ASSERT_EQ(q[i], e) << i << " from " << p[i];
        }
        BaseGrid::DestroyUnheld(r);
    }
    BaseGrid::DestroyUnheld(g);
}

// ---- the conversions by example, through grids ----------------------------------------------

struct RepackedDeleter
{
    // No null check is needed, because unique_ptr does not call its deleter for a null pointer.
    void operator()(BaseGrid* g) const { BaseGrid::DestroyUnheld(g); }
};
using RepackedPtr = std::unique_ptr<BaseGrid, RepackedDeleter>;

// A 3 x 3 grid of the packing with every cell v (through SetFloat), repacked.
RepackedPtr RepackOf(int32_t s, float v, int32_t d, int32_t nNum = 1, int32_t nDen = 1)
{
    RepackedPtr g(Kesh::CreateXMGrid(3, s));
    // Nine cells make two groups of four and one left over, and as UInt1 they spill one bit into a
    // second byte.
    for (int32_t i = 0; i < 9; ++i)
        g->SetFloat(i, v);
    return RepackedPtr(g->Repack(d, nNum, nDen));
}

TEST(RasterRepack, ConversionsByExample)
{
    // Results are read back through GetFloat, so one float column serves every destination. The
    // rows show that Float32 to Int8 truncates (3.7 gives 3) while Float32 to Int16 rounds to
    // even, and that integer sources wrap instead of clamping: 300 to Int8 is 300 - 256 = 44.
    struct Case
    {
        int32_t s;
        float v;
        int32_t d, nNum, nDen;
        float fExpected;
    } cases[] = {
        {Tamb::Float32, -3.7f, Tamb::Int8, 1, 1, -3},
        {Tamb::Float32, 3.7f, Tamb::Int8, 1, 1, 3},
        {Tamb::Float32, 200.0f, Tamb::Int8, 1, 1, 127},
        {Tamb::Float32, -200.0f, Tamb::Int8, 1, 1, -127},
        {Tamb::Float32, std::numeric_limits<float>::quiet_NaN(), Tamb::Int8, 1, 1, -127},
        {Tamb::Float32, 2.5f, Tamb::Int16, 1, 1, 2},
        {Tamb::Float32, 3.5f, Tamb::Int16, 1, 1, 4},
        {Tamb::Float32, -2.5f, Tamb::Int16, 1, 1, -2},
        {Tamb::Float32, 40000.0f, Tamb::Int16, 1, 1, 32767},
        {Tamb::Float32, -40000.0f, Tamb::Int16, 1, 1, -32767},
        {Tamb::Float32, -0.0f, Tamb::UInt1, 1, 1, 0},
        {Tamb::Float32, 0.0f, Tamb::UInt1, 1, 1, 0},
        {Tamb::Float32, 1e-30f, Tamb::UInt1, 1, 1, 1},
        {Tamb::Float32, std::numeric_limits<float>::quiet_NaN(), Tamb::UInt1, 1, 1, 0},
        {Tamb::Int16, 300, Tamb::Int8, 1, 1, 44},
        {Tamb::Int16, -1, Tamb::Int8, 1, 1, -1},
        {Tamb::Int16, -129, Tamb::Int8, 1, 1, 127},
        {Tamb::Int8, -5, Tamb::UInt1, 1, 1, 1},
        {Tamb::Int8, 0, Tamb::UInt1, 1, 1, 0},
        {Tamb::Int16, 7, Tamb::Int16, 1, 2, 3},
        {Tamb::Int16, -7, Tamb::Int16, 1, 2, -3},
        {Tamb::Int16, 5, Tamb::Int16, 1, 3, 1},
        {Tamb::Int16, -5, Tamb::Int8, 1, 3, -1},
        {Tamb::UInt1, 1, Tamb::Float32, 1, 4, 0.25f},
        {Tamb::UInt1, 1, Tamb::UInt1, 1, 3, 0},
        {Tamb::UInt1, 1, Tamb::Int16, 1, 3, 0},
        {Tamb::Int8, 100, Tamb::Float32, 1, 1, 100},
        // num = den is the plain conversion, with no rounding of a scale.
        {Tamb::Int16, 7, Tamb::Int16, 5, 5, 7},
        {Tamb::Float32, 2.5f, Tamb::Int16, 5, 5, 2},
        {Tamb::Float32, 2.5f, Tamb::Int16, 3, 1, 8},  // 7.5 rounds to even
    };
    for (const Case& c : cases)
    {
        RepackedPtr r = RepackOf(c.s, c.v, c.d, c.nNum, c.nDen);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->m_packing, c.d);
        EXPECT_EQ(r->m_nSize, 3);
        for (int32_t i = 0; i < 9; ++i)
            ASSERT_EQ(r->GetFloat(i), c.fExpected) << c.s << " " << c.v << " -> " << c.d << " cell " << i;
        if (c.d == Tamb::UInt1)
        {
            // Cells 0 to 7 fill byte 0 and cell 8 is bit 0 of byte 1, so the mask 0xFE covers the
            // seven bits that belong to no cell.
            EXPECT_EQ(static_cast<const uint8_t*>(r->m_pData)[1] & 0xFE, 0);  // no bit past cell 8
        }
    }
    RepackedPtr g(Kesh::CreateXMGrid(2, Tamb::Int8));
    // Packings run from 0 to 3, and a number on either side must yield null. The wrapper releases
    // the grid if one comes back after all.
    EXPECT_FALSE(RepackedPtr(g->Repack(4, 1, 1)));
    EXPECT_FALSE(RepackedPtr(g->Repack(-1, 1, 1)));
}

TEST(RasterRepack, SetPackedBitTouchesOneBit)
{
    uint8_t a[3] = {0xF0, 0x00, 0xFF};
    // Bit 9 is bit 1 of byte 1, hence 0x02. The value 2 counts as set although its own low bit is
    // 0.
    Kesh::SetPackedBit(a, 9, 2);
    EXPECT_EQ(a[0], 0xF0);
    EXPECT_EQ(a[1], 0x02);
    EXPECT_EQ(a[2], 0xFF);
    // Bit 23 is the top bit of byte 2, so clearing it turns 0xFF into 0x7F.
    Kesh::SetPackedBit(a, 23, 0);
    EXPECT_EQ(a[2], 0x7F);
    Kesh::SetPackedBit(a, 4, 0);
    EXPECT_EQ(a[0], 0xE0);
}

} // namespace
