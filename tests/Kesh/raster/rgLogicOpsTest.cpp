// Logic, paint, the inverted products and interpolation against the reference model
// (rgLogicReference.h): every family x form x pair over counts 0-300 with edge cells and random
// records, the destination's bytes past the count A5 before and after (but the last group of a
// pass with a Float32 side); then the Parts' examples through the kernels by name and the grid
// dispatchers, and perturbation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "Kesh/raster/rgGrid.h"
#include "Kesh/raster/rgGridInternal.h"
#include "Kesh/raster/rgGridParams.h"
#include "Kesh/raster/rgKernels.h"
#include "Kesh/raster/rgLogicOps.h"
#include "rgLogicReference.h"

namespace {

using Kesh::BaseGrid;
using Kesh::EGridLogicOp;
using rgref::Buffer;
using rgref::LogicParams;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Both zeros and NaN are here because the rules part on them: a mask cell of -0.0 does not paint
// while NaN does, and 1e-30 is nonzero as a float yet 0 once truncated to an integer.
const float s_aFloatEdges[] = {0.0f, -0.0f, 1.0f, -1.0f, 2.0f, -2.0f, 0.5f, -128.0f, 127.0f, -32768.0f, 32767.0f,
                               2.5f, -3.7f, 1e-30f, 40000.0f, FLT_MAX, kInf, -kInf, kNaN, 100.0f};
const int32_t s_aIntEdges[] = {0, 1, -1, 2, 3, 127, -128, 32767, -32768, 100, -100, 255};

// Fills cells 0 to nCount - 1 of packing p. About a quarter come from the edge tables; the rest
// are fractions between -200 and 199 for Float32, or integers from -35000 to 34999, a little past
// the Int16 range on both sides.
void FillCells(std::mt19937& rng, int p, uint8_t* b, int32_t nCount)
{
    for (int32_t i = 0; i < nCount; ++i)
    {
        // One draw per cell serves both the choice and the value: the low two bits pick edge or
        // random, and the later shifts drop them so that they do not bias the value.
        const uint32_t u = rng();
        if (p == rgref::kFloat32)
        {
            float f = (u & 3) == 0 ? s_aFloatEdges[(u >> 2) % std::size(s_aFloatEdges)]
                                   : float(int32_t(u >> 8) % 400 - 200) / float(1 + (u >> 4) % 8);
            // The buffer is raw bytes, so the float is copied in rather than stored through a cast
            // pointer.
            std::memcpy(b + 4 * i, &f, 4);
        }
        else
            rgref::StoreInt(p, b, i, (u & 3) == 0 ? s_aIntEdges[(u >> 2) % std::size(s_aIntEdges)] : int32_t(u >> 9) % 70000 - 35000);
    }
}

// Draws one set of parameters with integer and float twins, the floats derived from the integers
// already drawn. The order of the draws is part of the test data: adding or moving one changes
// every later record and cell of a seeded run.
LogicParams RandomParams(std::mt19937& rng)
{
    LogicParams p;
    // The extremes make V - x leave 32 bits, so the wrap of the first subtraction is exercised and
    // not just that of the products.
    const int32_t aK[] = {0, 1, 2, 40, -1, 127, -256, 65534, INT32_MIN, INT32_MAX};
    p.nK = aK[rng() % std::size(aK)];
    p.nMul = int32_t(rng() % 7) - 3;
    // No zero here: nDiv divides both in the integer rule and in fRatio below.
    const int32_t aDiv[] = {1, 2, -1, 3, -7, 5};
    p.nDiv = aDiv[rng() % std::size(aDiv)];
    // The one 32-bit quotient that does not fit: a product of 3 times INT32_MIN, cut to 32 bits,
    // is INT32_MIN again, and dividing that by -1 overflows. A quarter of the records take this
    // path.
    if (rng() % 4 == 0)
        p.nMul = INT32_MIN, p.nDiv = -1;
    p.nPercent = int32_t(rng() % 101);
    // Runs from -10 to 39. A negative least step never binds, since the distance between two cells
    // is not negative.
    p.nMinStep = int32_t(rng() % 50) - 10;
    p.nValue = rng() % 3 == 0 ? int32_t(rng()) : int32_t(rng() % 600) - 300;
    // The float constant is kept small and need not equal nK: 65534 gives 534. NaN in a fifth of
    // the records checks that it spreads through the float products as in the model.
    p.fK = rng() % 5 == 0 ? kNaN : float(p.nK % 1000);
    p.fRatio = float(p.nMul) / float(p.nDiv);
    p.fStep = float(p.nMinStep) / 100.0f;
    p.fFraction = float(p.nPercent) * 0.01f;
    p.fValue = float(p.nValue) / 100.0f;
    return p;
}

// Every count from 0 to 300 meets every tail length of the short steps, 0 being the pass that must
// write nothing. 1409 is 11 x 128 + 1 and 4099 is 32 x 128 + 3, so both long runs also end in a
// few odd cells.
std::vector<int32_t> Counts()
{
    std::vector<int32_t> a;
    for (int32_t n = 0; n <= 300; ++n)
        a.push_back(n);
    a.push_back(1409);  // 11 bit blocks: two wide steps of four, three blocks alone
    a.push_back(4099);
    return a;
}

TEST(RasterLogicPasses, EveryFamilyFormAndPairMatchesTheModel)
{
    // The fixed seed makes a failure repeat with the same cells and parameters, provided the loops
    // before it are unchanged.
    std::mt19937 rng(101);
    int nRuns = 0;
    for (int op = 0; op < int(EGridLogicOp::Count); ++op)
        for (int d = 0; d < 4; ++d)
            for (int s = 0; s < 4; ++s)
            {
                const auto e = EGridLogicOp(op);
                // These passes read no second grid, so the source packing is meaningless and one
                // value of s per destination is enough.
                if (rgref::LogicOneGrid(e) && s != d)
                    continue;
                for (const bool bNew : {true, false})
                    for (const int32_t n : Counts())
                    {
                        // Sized for Float32, the widest packing, whatever the pair, plus 64 bytes
                        // in which a write past the end shows up in the comparison.
                        const size_t nBytes = rgref::GroupBytes(rgref::kFloat32, n) + 64;
                        Buffer a(nBytes), b(nBytes), dst(nBytes), expected(nBytes);
                        FillCells(rng, d, a.get(), n);
                        FillCells(rng, s, b.get(), n);
                        const LogicParams p = RandomParams(rng);
                        // The records point at splats stored inside r itself, so r has to stay
                        // alive, and must not be copied or moved, until the pass has run.
                        const rgref::LogicRecords r(p);
                        // A new grid starts as A5, so a cell the pass forgets stands out. In
                        // place, the destination must already hold the first operand.
                        if (bNew)
                            std::memset(dst.get(), 0xA5, nBytes);
                        else
                            std::memcpy(dst.get(), a.get(), nBytes);
                        // Taken before either side runs: the model writes only its cells, so what
                        // lies past them keeps the starting bytes and can be compared as well.
                        std::memcpy(expected.get(), dst.get(), nBytes);
                        // In place the model reads and writes the same buffer. That works because
                        // cell i is read before it is stored and no other cell is consulted.
                        rgref::ModelLogic(e, d, s, p, bNew ? a.get() : expected.get(), b.get(), expected.get(), n);
                        Kesh::RunGridLogicPass(e, r.For(e), d, s, a.get(), b.get(), dst.get(), n, bNew);
                        const bool bFloat = d == rgref::kFloat32 || s == rgref::kFloat32;
                        const std::string sDiff = rgref::Compare(d, bFloat, dst.get(), expected.get(), nBytes, n);
                        ASSERT_EQ(sDiff, "") << "op " << op << " dst " << d << " src " << s << (bNew ? " new" : " in place")
                                             << " count " << n;
                        ++nRuns;
                    }
            }
    // Guards against a sweep that has silently shrunk. One operation on two grids is 16 pairs x 2
    // forms x 303 counts = 9696 runs, so the floor needs more than two of them.
    EXPECT_GT(nRuns, 20000);
}

// The in-place UInt1 blocks: 130 cells change the first 16 bytes and bits 0-1 of the 17th.
TEST(RasterLogicPasses, BitBlocksKeepTheBitsPastTheCount)
{
    uint8_t a[20], b[20];
    for (int k = 0; k < 20; ++k)
        a[k] = uint8_t(0x5A + k), b[k] = 0xFF;
    uint8_t x[20];
    std::memcpy(x, a, 20);
    Kesh::GridBitsXorInPlace(x, b, 130);
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(x[k], uint8_t(~a[k]));
    // a[16] is 0x6A: the upper six bits stay and the lowest two go from 10 to 01, giving 0x69.
    EXPECT_EQ(x[16], uint8_t((a[16] & 0xFC) | (~a[16] & 0x03)));
    EXPECT_EQ(x[17], a[17]);
    std::memcpy(x, a, 20);
    // With all ones, and leaves every cell as it was, as or does with zeros below, so one
    // comparison of all 20 bytes is enough.
    Kesh::GridBitsAndInPlace(x, b, 130);
    EXPECT_EQ(0, std::memcmp(x, a, 20));
    const uint8_t zero[20] = {};
    Kesh::GridBitsOrInPlace(x, zero, 130);
    EXPECT_EQ(0, std::memcmp(x, a, 20));
}

// The in-place blocks from every start within a 64-byte line, the source at another offset, with
// the wide steps and without: each byte is the bytes' and / or / xor, the bits past the count kept.
TEST(RasterLogicPasses, BitBlocksFromEveryStartWithinALine)
{
    std::mt19937 rng(17);
    // The 64-byte alignment makes nAt the true offset within a line. The arrays must hold the
    // farthest byte looked at: offset 60 plus 7000 / 8 + 32 = 907 bytes ends at 967, inside 1024.
    alignas(64) uint8_t src[1024], dst[1024], was[1024];
    for (auto& u : src)
        u = uint8_t(rng());
    for (bool bWide : {true, false})
    {
        Kesh::g_bGridWideSteps = bWide;
        for (int nOp = 0; nOp < 3; ++nOp)
            for (int nAt = 0; nAt < 64; nAt += 4)
                for (int nCount : {127, 128, 1000, 4099, 7000})
                {
                    for (auto& u : dst)
                        u = uint8_t(rng());
                    std::memcpy(was, dst, sizeof dst);
                    uint8_t* d = dst + nAt;
                    // Start 0 pairs with source offset 16 and start 4 with 36. At 12, 28, 44 and
                    // 60 the two offsets are equal, so blocks that share an alignment are covered
                    // too.
                    const uint8_t* b = src + (nAt * 5 + 16) % 64;
                    (nOp == 0 ? Kesh::GridBitsAndInPlace : nOp == 1 ? Kesh::GridBitsOrInPlace : Kesh::GridBitsXorInPlace)(d, b, nCount);
                    // Goes 32 bytes past the last whole byte, where the mask is 0 and the old
                    // bytes are expected.
                    for (int i = 0; i < nCount / 8 + 32; ++i)
                    {
                        const uint8_t a = was[nAt + i];
                        const uint8_t r = uint8_t(nOp == 0 ? a & b[i] : nOp == 1 ? a | b[i] : a ^ b[i]);
                        // The number of this byte's bits inside the count: for 127 cells byte 15
                        // has 7 and mask 0x7F, and byte 16 has -1, clamped to 0, and mask 0.
                        const int nBits = std::clamp(nCount - 8 * i, 0, 8);
                        const uint8_t uMask = uint8_t((1u << nBits) - 1);
                        ASSERT_EQ(d[i], uint8_t((a & ~uMask) | (r & uMask)))
                            << "op " << nOp << " at " << nAt << " count " << nCount << " byte " << i << " wide " << bWide;
                    }
                    // The bytes ahead of the start must be untouched too, in case a pass aligns
                    // itself by stepping back.
                    ASSERT_EQ(0, std::memcmp(dst, was, size_t(nAt)));
                }
    }
    // The switch is global and the loop ends with it off, so it is turned on again for the tests
    // that follow.
    Kesh::g_bGridWideSteps = true;
}

// Float32 results of 4 MiB and more are written past the caches: the same cells as the same pass
// in place (which writes through them), over masks of two packings and hostile cells.
TEST(RasterLogicPasses, LargeFloatResultsEqualThePassInPlace)
{
    std::mt19937 rng(23);
    // The side must not drop below 1024: 1024 x 1024 x 4 bytes is exactly 4 MiB, and a smaller
    // grid would no longer reach the path under test.
    const int32_t n = 1100;  // 4.8 MB of cells
    BaseGrid* a = Kesh::CreateXMGrid(n, Tamb::Float32);
    BaseGrid* b = Kesh::CreateXMGrid(n, Tamb::Float32);
    BaseGrid* m8 = Kesh::CreateXMGrid(n, Tamb::Int8);
    const float aOdd[] = {0.0f, -0.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()};
    for (int64_t i = 0; i < a->GetCount(); ++i)
    {
        // 97 and 89 are odd, so the multiples run through all four odd values. The two grids meet
        // at multiples of 8633, where both hold the same one.
        static_cast<float*>(a->m_pData)[i] = i % 97 == 0 ? aOdd[i % 4] : float(int32_t(rng() % 20001) - 10000) / 7.0f;
        static_cast<float*>(b->m_pData)[i] = i % 89 == 0 ? aOdd[i % 4] : float(int32_t(rng() % 20001) - 10000) / 3.0f;
        // Values 0 to 2, so about a third of the mask cells leave the destination alone.
        static_cast<int8_t*>(m8->m_pData)[i] = int8_t(rng() % 3);
    }
    alignas(16) const float v7[4] = {0.07f, 0.07f, 0.07f, 0.07f}, step[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    // The record carries a value for integer cells and a splat for float ones. It keeps the
    // pointer, so v7 and step have to outlive the calls.
    const Kesh::GridPaintParams paint{7, v7};
    const Kesh::GridInterpolateParams lerp{step, 30, 0, 0.3f};
    const Kesh::GridExcludeParams excl{0, v7};
    // Takes over both grids and destroys them after comparing. The comparison is by bytes, so NaN
    // cells can match and 0.0 differs from -0.0. The ASSERT leaves only this lambda, not the test.
    const auto same = [&](BaseGrid* fresh, BaseGrid* inPlace, const char* szWhat) {
        ASSERT_NE(fresh, nullptr);
        EXPECT_EQ(0, std::memcmp(fresh->m_pData, inPlace->m_pData, fresh->m_nDataSize)) << szWhat;
        BaseGrid::DestroyUnheld(fresh);
        BaseGrid::DestroyUnheld(inPlace);
    };
    for (BaseGrid* mask : {m8, b})
    {
        // Each in-place run works on its own clone, which leaves a unchanged as the source of the
        // new-grid run and of the later passes.
        BaseGrid* c = a->Clone();
        BaseGrid::PaintMaskedInPlace(c, mask, &paint);
        same(BaseGrid::PaintMaskedToNewGrid(a, mask, &paint), c, "paint");
    }
    BaseGrid* c = a->Clone();
    BaseGrid::InterpolateInPlace(c, b, &lerp);
    same(BaseGrid::InterpolateToNewGrid(a, b, &lerp), c, "interpolate");
    c = a->Clone();
    BaseGrid::MulInvInPlace(c, b, &excl);
    same(BaseGrid::MulInvToNewGrid(a, b, &excl), c, "mulinv");
    for (BaseGrid* g : {a, b, m8})
        BaseGrid::DestroyUnheld(g);
}

// Widens the cells to int32_t so that one expected vector type serves all packings and a failure
// prints numbers, where int8_t would print characters.
template <class T>
std::vector<int32_t> Ints(const T* p, int n)
{
    return std::vector<int32_t>(p, p + n);
}

TEST(RasterLogicPasses, KernelExamples)
{
    using Kesh::GridNoRecord;
    // Exclusive or: 255 with -1 gives -256; 5 with a set bit 4; an Int8 1 with Int16 256 stays 1.
    int16_t c16[3] = {255, 5, 0};
    // The Int8 cell is sign-extended first: 0x00FF xor 0xFFFF is 0xFF00, which is -256.
    const int8_t m1[1] = {-1};
    Kesh::GridLxorKernel<Tamb::Int16, Tamb::Int8>(nullptr, c16, m1, 1);
    EXPECT_EQ(c16[0], -256);
    const uint8_t bit1[1] = {1};
    Kesh::GridLxorKernel<Tamb::Int16, Tamb::UInt1>(nullptr, c16 + 1, bit1, 1);
    EXPECT_EQ(c16[1], 4);
    int8_t c8[1] = {1};
    const int16_t s256[1] = {256};
    // The xor is 257, and cutting it to eight bits leaves 1.
    Kesh::GridLxorKernel<Tamb::Int8, Tamb::Int16>(nullptr, c8, s256, 1);
    EXPECT_EQ(c8[0], 1);
    // Bits 1, 1, 0, 0 xor 1, 3, -2, 0 give 0, 1, 1, 0.
    uint8_t bits[1] = {0x03};
    // A bit is set when the whole result is nonzero, not from its lowest bit: 1 xor 3 is 2 and
    // sets the bit, though both operands are odd.
    const int8_t xs[4] = {1, 3, -2, 0};
    Kesh::GridLxorKernel<Tamb::UInt1, Tamb::Int8>(nullptr, bits, xs, 4);
    EXPECT_EQ(bits[0], 0x06);
    int16_t o[3] = {7, 0, 0};
    const int8_t os[3] = {0, 0, -3};
    Kesh::GridLorKernel<Tamb::Int16, Tamb::Int8>(nullptr, o, os, 3);
    EXPECT_EQ(Ints(o, 3), (std::vector<int32_t>{1, 0, 1}));
    int16_t an[3] = {7, 7, 0};
    const int16_t as[3] = {-2, 0, 5};
    // Integer and is logical: 7 with -2 gives 1, where a bitwise and would give 6.
    Kesh::GridLandKernel<Tamb::Int16, Tamb::Int16>(nullptr, an, as, 3);
    EXPECT_EQ(Ints(an, 3), (std::vector<int32_t>{1, 0, 0}));
    int16_t nt[3] = {0, 5, -1}, nOut[3];
    Kesh::GridLnotKernel<Tamb::Int16, Tamb::Int16>(nullptr, nt, nOut, 3);
    EXPECT_EQ(Ints(nOut, 3), (std::vector<int32_t>{1, 0, 0}));

    // Inverted products.
    {
        const int16_t g[3] = {10, 20, 30}, s[3] = {1, 2, -1};
        int16_t out[3];
        const Kesh::GridExcludeParams r{40, nullptr};
        // The first operand is mirrored about V and then multiplied: (40 - 10) x 1, (40 - 20) x 2,
        // (40 - 30) x -1.
        Kesh::GridInvMulKernel<Tamb::Int16, Tamb::Int16, Tamb::Int16>(&r, g, s, out, 3);
        EXPECT_EQ(Ints(out, 3), (std::vector<int32_t>{30, 40, -10}));
        const int16_t g2[3] = {10, 21, 30}, one[3] = {1, 1, 1}, minus[3] = {-1, -1, -1};
        const Kesh::GridExcludeScaledParams h{40, 1, 2, nullptr, nullptr};
        Kesh::GridInvMulScaledKernel<Tamb::Int16, Tamb::Int16, Tamb::Int16>(&h, g2, one, out, 3);
        EXPECT_EQ(Ints(out, 3), (std::vector<int32_t>{15, 9, 5}));
        // Division truncates toward zero: the middle cell is (40 - 21) x -1 = -19, and half of it
        // is -9, not -10.
        Kesh::GridInvMulScaledKernel<Tamb::Int16, Tamb::Int16, Tamb::Int16>(&h, g2, minus, out, 3);
        EXPECT_EQ(Ints(out, 3), (std::vector<int32_t>{-15, -9, -5}));
        const int16_t g3[3] = {-5, 0, 10}, s3[3] = {2, 3, 4};
        const Kesh::GridExcludeParams r5{5, nullptr};
        Kesh::GridInvMulKernel<Tamb::Int16, Tamb::Int16, Tamb::Int16>(&r5, g3, s3, out, 3);
        EXPECT_EQ(Ints(out, 3), (std::vector<int32_t>{20, 15, -20}));
        const Kesh::GridExcludeScaledParams h5{5, 3, 2, nullptr, nullptr};
        // The multiplication comes before the division: (5 - 0) x 3 is 15, then 15 x 3 = 45 and 45
        // / 2 = 22. Dividing first would lose the half earlier and give 21.
        Kesh::GridInvMulScaledKernel<Tamb::Int16, Tamb::Int16, Tamb::Int16>(&h5, g3, s3, out, 3);
        EXPECT_EQ(Ints(out, 3), (std::vector<int32_t>{30, 22, -30}));
        const int16_t g4[3] = {3, -4, 7}, s4[3] = {1, 5, 9};
        const Kesh::GridExcludeParams r10{10, nullptr};
        // Here the second operand is the mirrored one: 3 x (10 - 1), -4 x (10 - 5), 7 x (10 - 9).
        Kesh::GridMulInvKernel<Tamb::Int16, Tamb::Int16, Tamb::Int16>(&r10, g4, s4, out, 3);
        EXPECT_EQ(Ints(out, 3), (std::vector<int32_t>{27, -20, 7}));
        // V = -1: (-1 + 32768) x 32767 x 3 wraps, / 2 truncates, stored -32766.
        const int16_t gw[1] = {-32768}, sw[1] = {32767};
        // In numbers: 32767 x 32767 x 3 = 3221028867 wraps to -1073938429, half of it truncates to
        // -536969214, and the low 16 bits of that are -32766.
        const Kesh::GridExcludeScaledParams hw{-1, 3, 2, nullptr, nullptr};
        Kesh::GridInvMulScaledKernel<Tamb::Int16, Tamb::Int16, Tamb::Int16>(&hw, gw, sw, out, 1);
        EXPECT_EQ(out[0], -32766);
        int8_t e8[2] = {-128, 127};
        const int8_t two[2] = {2, 2};
        const Kesh::GridExcludeParams rm1{-1, nullptr};
        // Only the store narrows to eight bits: (-1 + 128) x 2 = 254 becomes -2, and (-1 - 127) x
        // 2 = -256 becomes 0.
        Kesh::GridInvMulKernel<Tamb::Int8, Tamb::Int8>(&rm1, e8, two, 2);
        EXPECT_EQ(Ints(e8, 2), (std::vector<int32_t>{-2, 0}));
        int8_t m8[2] = {-100, 100};
        const Kesh::GridExcludeParams r0{0, nullptr};
        Kesh::GridInvMulKernel<Tamb::Int8, Tamb::Int8>(&r0, m8, two, 2);
        EXPECT_EQ(Ints(m8, 2), (std::vector<int32_t>{-56, 56}));
        int8_t f5[2] = {5, 5};
        const int8_t s04[2] = {0, 4};
        const Kesh::GridExcludeParams r4{4, nullptr};
        Kesh::GridMulInvKernel<Tamb::Int8, Tamb::Int8>(&r4, f5, s04, 2);
        EXPECT_EQ(Ints(f5, 2), (std::vector<int32_t>{20, 0}));
        // UInt1: bits 0, 1, 1 (V = 1) mirrored to 1, 0, 0, times 1, 1, 0.
        uint8_t ub[1] = {0x06 | 0xF0};
        // Three cells are passed, so bits 3 to 7 of the destination must survive: 0xF6 turns into
        // 0xF1.
        const uint8_t us[1] = {0x03};
        const Kesh::GridExcludeParams r1{1, nullptr};
        Kesh::GridInvMulKernel<Tamb::UInt1, Tamb::UInt1>(&r1, ub, us, 3);
        EXPECT_EQ(ub[0], 0xF1);
    }

    // Interpolation: c, t, percent, step -> result.
    struct Case
    {
        int32_t c, t, p, s, r;
    };
    // A distance no greater than the least step lands on the target (9 toward 10). Otherwise the
    // move is the larger of the truncated percentage and the least step: 0 toward 20 at 10 percent
    // is 2, raised to 3. With least step 0 a move can truncate to nothing, as 0 toward 1 at 99
    // percent does.
    const Case aCases[] = {{0, 10, 50, 1, 5},    {9, 10, 50, 1, 10},  {10, -10, 50, 1, 0},  {0, 1, 50, 1, 1},
                           {0, 100, 10, 3, 10},  {0, 20, 10, 3, 3},   {0, 2, 10, 3, 2},     {10, 110, 25, 0, 35},
                           {10, 110, 25, 40, 50}, {10, 15, 25, 5, 15}, {10, 13, 25, 2, 12}, {100, -100, 33, 0, 34},
                           {0, 1, 99, 0, 0},     {0, 1, 100, 0, 1},   {-3, 4, 50, -10, 0},  {0, 3, 0, 5, 3},
                           {0, 100, 1, 5, 5},    {7, 9, 0, 0, 7}};
    for (const Case& k : aCases)
    {
        const int16_t c[1] = {int16_t(k.c)}, t[1] = {int16_t(k.t)};
        int16_t out[1];
        // An integer pair works from the percentage and the least step, so the float splat can be
        // null.
        const Kesh::GridInterpolateParams r{nullptr, k.p, k.s, 0.0f};
        Kesh::GridInterpolateKernel<Tamb::Int16, Tamb::Int16, Tamb::Int16>(&r, c, t, out, 1);
        EXPECT_EQ(out[0], k.r) << k.c << " toward " << k.t;
    }
    int8_t c8b[1] = {0};
    const int16_t t300[1] = {300};
    const Kesh::GridInterpolateParams r100{nullptr, 100, 0, 1.0f};
    // At 100 percent the cell reaches 300, which an Int8 stores as 300 - 256 = 44.
    Kesh::GridInterpolateKernel<Tamb::Int8, Tamb::Int16>(&r100, c8b, t300, 1);
    EXPECT_EQ(c8b[0], 44);
    uint8_t ub2[1] = {0};
    const int16_t t200[2] = {200, -3};
    const Kesh::GridInterpolateParams r50{nullptr, 50, 0, 0.5f};
    // Halfway to 200 is 100, an even number, and the bit is still set because the value is
    // nonzero.
    Kesh::GridInterpolateKernel<Tamb::UInt1, Tamb::Int16>(&r50, ub2, t200, 1);
    EXPECT_EQ(ub2[0], 1);
    uint8_t ub3[1] = {0};
    const Kesh::GridInterpolateParams r05{nullptr, 0, 5, 0.0f};
    // A least step of 5 covers the distance of 3, so even at 0 percent the cell takes the target
    // -3, stored as a set bit.
    Kesh::GridInterpolateKernel<Tamb::UInt1, Tamb::Int16>(&r05, ub3, t200 + 1, 1);
    EXPECT_EQ(ub3[0], 1);
}

// Makes an n x n grid and fills it from cell 0. The list must not exceed n x n values, and the
// caller destroys the grid.
BaseGrid* Floats(int32_t n, std::initializer_list<float> a)
{
    BaseGrid* g = Kesh::CreateXMGrid(n, Tamb::Float32);
    int i = 0;
    for (float f : a)
        static_cast<float*>(g->m_pData)[i++] = f;
    return g;
}
// Reads the data as floats without checking the packing, so it may be given Float32 grids only.
float At(const BaseGrid* g, int64_t i) { return static_cast<const float*>(g->m_pData)[i]; }

TEST(RasterLogicPasses, DispatcherExamples)
{
    BaseGrid* f = Floats(2, {0.0f, -0.0f, 2.5f, kNaN});
    // Not tests the bit pattern: only +0.0 has all bits clear, so -0.0 gives 0 just as 2.5 and NaN
    // do.
    BaseGrid* n = BaseGrid::LogicalNotToNewGrid(f);
    EXPECT_EQ(At(n, 0), 1.0f);
    EXPECT_EQ(At(n, 1), 0.0f);
    EXPECT_EQ(At(n, 2), 0.0f);
    EXPECT_EQ(At(n, 3), 0.0f);
    BaseGrid* two = Floats(2, {2.0f, 2.0f, 1.0f, 0.0f});
    BaseGrid* one = Floats(2, {1.0f, 1.0f, 1.0f, 1.0f});
    BaseGrid* a = BaseGrid::LogicalAndToNewGrid(two, one);
    BaseGrid* o = BaseGrid::LogicalOrToNewGrid(two, one);
    BaseGrid* x = BaseGrid::LogicalXorToNewGrid(two, one);
    // Float logic works on the bits: 2.0 is 0x40000000 and 1.0 is 0x3F800000. They share no bit,
    // so and gives 0.0, while or gives 0x7F800000, which is infinity.
    EXPECT_EQ(At(a, 0), 0.0f);
    EXPECT_EQ(At(o, 0), kInf);
    EXPECT_EQ(At(x, 2), 0.0f);
    EXPECT_EQ(At(o, 3), 1.0f);
    // Paint 7 into Int16 through Int8 and Float32 masks; fills 44 and 0.25.
    alignas(16) float v7[4] = {0.07f, 0.07f, 0.07f, 0.07f};
    const Kesh::GridPaintParams p7{7, v7};
    BaseGrid* g16 = Kesh::CreateXMGrid(2, Tamb::Int16);
    BaseGrid* m8 = Kesh::CreateXMGrid(2, Tamb::Int8);
    // Only cell 1 is set; the checks below count on the other cells of a new grid being zero.
    static_cast<int8_t*>(m8->m_pData)[1] = -3;
    BaseGrid* p1 = BaseGrid::PaintMaskedToNewGrid(g16, m8, &p7);
    EXPECT_EQ(static_cast<int16_t*>(p1->m_pData)[1], 7);
    EXPECT_EQ(static_cast<int16_t*>(p1->m_pData)[0], 0);
    static_cast<int16_t*>(g16->m_pData)[0] = -32768;
    // With a Float32 mask the float value is painted even into integers: 0.07 truncates to 0, not
    // 7. The -32768 put there beforehand shows that the cell was really written.
    BaseGrid::PaintMaskedInPlace(g16, one, &p7);
    EXPECT_EQ(static_cast<int16_t*>(g16->m_pData)[0], 0);
    alignas(16) float v25[4] = {0.25f, 0.25f, 0.25f, 0.25f};
    const Kesh::GridPaintParams p300{300, v25};
    BaseGrid* i8 = BaseGrid::PaintToNewGrid(m8, &p300);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(static_cast<int8_t*>(i8->m_pData)[k], 44);
    BaseGrid* fl = BaseGrid::PaintToNewGrid(f, &p300);
    EXPECT_EQ(At(fl, 3), 0.25f);
    // Int8 toward a Float32 -3.7 at 100 percent: -3.
    BaseGrid* c8 = Kesh::CreateXMGrid(1, Tamb::Int8);
    BaseGrid* t = Floats(1, {-3.7f});
    alignas(16) float z4[4] = {};
    const Kesh::GridInterpolateParams ri{z4, 100, 0, 1.0f};
    BaseGrid::InterpolateInPlace(c8, t, &ri);
    EXPECT_EQ(static_cast<int8_t*>(c8->m_pData)[0], -3);
    for (BaseGrid* g : {f, n, two, one, a, o, x, g16, m8, p1, i8, fl, c8, t})
        BaseGrid::DestroyUnheld(g);
}

TEST(RasterPerturb, ThePartsExamplesAndPositionsOutsideTheGrid)
{
    auto Make = [](int32_t n, float v) {
        BaseGrid* g = Kesh::CreateXMGrid(n, Tamb::Float32);
        for (int64_t i = 0; i < g->GetCount(); ++i)
            static_cast<float*>(g->m_pData)[i] = v;
        return g;
    };
    for (const int32_t n : {64, 8})
    {
        BaseGrid* src = Make(n, 0.0f);
        // Each source cell holds its own index, so a value in the result names the cell it was
        // read from.
        for (int64_t i = 0; i < src->GetCount(); ++i)
            static_cast<float*>(src->m_pData)[i] = float(i);
        BaseGrid* dst = Make(n, -1.0f);
        BaseGrid *half = Make(n, 0.5f), *zero = Make(n, 0.0f), *full = Make(n, 1.0f);
        for (auto fn : {Kesh::GridPerturbClamp, Kesh::GridPerturbFadeEdges, Kesh::GridPerturbMirror})
        {
            // An offset of 0.5 maps to a displacement of 0.5 x 2 - 1 = 0, so all three modes must
            // copy the source exactly.
            ASSERT_EQ(fn(dst, src, half, half, 0.5f), dst);
            EXPECT_EQ(0, std::memcmp(dst->m_pData, src->m_pData, dst->m_nDataSize));
        }
        if (n == 64)
        {
            // A = 32: columns 0..32 read column 0, column 40 column 8.
            Kesh::GridPerturbClamp(dst, src, zero, half, 0.5f);
            for (int x = 0; x <= 32; ++x)
                EXPECT_EQ(At(dst, 64 * 5 + x), float(64 * 5));
            EXPECT_EQ(At(dst, 64 * 5 + 40), float(64 * 5 + 8));
            // Fade edges: no displacement across the border columns, nor the border rows.
            Kesh::GridPerturbFadeEdges(dst, src, zero, half, 0.5f);
            for (int k = 0; k < 64; ++k)
            {
                EXPECT_EQ(At(dst, 64 * k), float(64 * k));
                EXPECT_EQ(At(dst, 64 * k + 63), float(64 * k + 63));
            }
            EXPECT_EQ(At(dst, 64 * 5 + 10), float(64 * 5));  // 10 - min(32, 10)
            Kesh::GridPerturbFadeEdges(dst, src, half, full, 0.5f);
            for (int k = 0; k < 64; ++k)
            {
                EXPECT_EQ(At(dst, k), float(k));
                EXPECT_EQ(At(dst, 64 * 63 + k), float(64 * 63 + k));
            }
            EXPECT_EQ(At(dst, 64 * 60 + 7), float(64 * 63 + 7));  // 60 + min(32, 3)
        }
        else
        {
            // A = 8 x 0.25 = 2. Column 0 goes to -2 and is mirrored to 2; on the far side column 7
            // goes to 9 and comes back as 14 - 9 = 5.
            Kesh::GridPerturbMirror(dst, src, zero, half, 0.25f);
            EXPECT_EQ(At(dst, 0), 2.0f);
            EXPECT_EQ(At(dst, 1), 1.0f);
            Kesh::GridPerturbMirror(dst, src, full, half, 0.25f);
            EXPECT_EQ(At(dst, 7), 5.0f);
            EXPECT_EQ(At(dst, 6), 6.0f);
        }
        // Offsets -3 and 7, amounts -1 and 2: every cell read from inside the grid.
        BaseGrid *low = Make(n, -3.0f), *high = Make(n, 7.0f);
        // An offset of 7 is 13 times A, too far for a single mirroring to bring back inside, so
        // the final clamp is tested as well. The range check also fails on NaN.
        for (auto fn : {Kesh::GridPerturbClamp, Kesh::GridPerturbFadeEdges, Kesh::GridPerturbMirror})
            for (const float fAmount : {-1.0f, 2.0f, 0.5f})
                for (BaseGrid* px : {low, high, half})
                    for (BaseGrid* py : {low, high})
                    {
                        fn(dst, src, px, py, fAmount);
                        for (int64_t i = 0; i < dst->GetCount(); ++i)
                            ASSERT_TRUE(At(dst, i) >= 0.0f && At(dst, i) < float(src->GetCount()));
                    }
        // Grids of another side or packing are refused.
        BaseGrid* other = Make(n + 1, 0.5f);
        EXPECT_EQ(Kesh::GridPerturbClamp(dst, src, other, half, 0.5f), nullptr);
        for (BaseGrid* g : {src, dst, half, zero, full, low, high, other})
            BaseGrid::DestroyUnheld(g);
    }
}


// The cell rule written out once more, cell by cell: the mode's rule on the truncated (fade:
// rounded) displacement, then the clamp to the grid.
int32_t ModelSource(int mode, int32_t c, float p, float fA, int32_t n)
{
    // Conversion of an out-of-range float to an integer is undefined in C++, so the value is
    // limited to one billion either way first, and NaN counts as no displacement.
    const auto trunc = [](float f) -> int64_t {
        if (std::isnan(f))
            return 0;
        return int64_t(std::max(-1.0e9f, std::min(1.0e9f, f)));
    };
    const float fOff = p * 2.0f - 1.0f;
    int64_t v;
    if (mode == 1)
    {
        // The distance to the nearer border limits the displacement: with a positive amount,
        // border cells have 0 and stay put. A negative fA is always below the distance and passes
        // through unlimited.
        const float fEdge = float(std::min(c, n - 1 - c));
        const float t = fOff * (fEdge < fA ? fEdge : fA);
        // Rounds halves away from zero, so 2.5 moves 3 cells and -2.5 moves -3. The other two
        // modes truncate, giving 2 and -2.
        v = c + (t >= 0.0f ? trunc(t + 0.5f) : trunc(t - 0.5f));
    }
    else
    {
        v = c + trunc(fOff * fA);
        // Mirrors once only: with n = 8, position 9 becomes 5, but 20 becomes -6, which the clamp
        // below turns into 0.
        if (mode == 2)
            v = v < 0 ? -v : v >= n ? 2 * (n - 1) - v : v;
    }
    return int32_t(std::clamp<int64_t>(v, 0, n - 1));
}

// Random and hostile offsets (NaN, infinities, far outside [0, 1]) and amounts, sides with and
// without a partial last step: the vector steps and the one-cell loop read the cell the rule names.
TEST(RasterPerturb, EveryCellReadsTheSourceTheRuleNames)
{
    std::mt19937 rng(101);
    const float aOdd[] = {kNaN, kInf, -kInf, -3.0f, 7.0f, 1e30f, -1e30f, -0.0f, 0.5f, 1.0f, 0.0f};
    for (const bool bWide : {true, false})
    {
        Kesh::g_bGridWideSteps = bWide;
        // On side 1 every read must fall on cell 0. The largest grid has 17161 cells, few enough
        // for a float to hold each index exactly.
        for (const int32_t n : {1, 2, 7, 8, 9, 17, 64, 131})
        {
            BaseGrid *src = Kesh::CreateXMGrid(n, Tamb::Float32), *dst = Kesh::CreateXMGrid(n, Tamb::Float32);
            BaseGrid *px = Kesh::CreateXMGrid(n, Tamb::Float32), *py = Kesh::CreateXMGrid(n, Tamb::Float32);
            float *s = static_cast<float*>(src->m_pData), *fx = static_cast<float*>(px->m_pData),
                  *fy = static_cast<float*>(py->m_pData);
            for (int64_t i = 0; i < src->GetCount(); ++i)
            {
                s[i] = float(i);
                fx[i] = rng() % 4 == 0 ? aOdd[rng() % std::size(aOdd)] : float(rng() % 1001) / 1000.0f;
                fy[i] = rng() % 4 == 0 ? aOdd[rng() % std::size(aOdd)] : float(rng() % 1001) / 1000.0f;
            }
            // An infinite amount times a zero offset is NaN, which must leave the cell in place
            // and not throw it to a border.
            for (const float fAmount : {0.5f, 0.013f, -1.0f, 2.0f, 0.25f, 1e20f, kNaN, kInf})
                for (int mode = 0; mode < 3; ++mode)
                {
                    // The order ties to ModelSource, which knows the modes by these numbers.
                    auto fn = mode == 0 ? Kesh::GridPerturbClamp : mode == 1 ? Kesh::GridPerturbFadeEdges : Kesh::GridPerturbMirror;
                    ASSERT_EQ(fn(dst, src, px, py, fAmount), dst);
                    const float fA = float(n) * fAmount;
                    for (int32_t y = 0; y < n; ++y)
                        for (int32_t x = 0; x < n; ++x)
                        {
                            const int64_t i = int64_t(y) * n + x;
                            // The axes are independent: px displaces only the column and py only
                            // the row, both read at the destination cell.
                            const int32_t sx = ModelSource(mode, x, fx[i], fA, n), sy = ModelSource(mode, y, fy[i], fA, n);
                            ASSERT_EQ(At(dst, i), s[int64_t(sy) * n + sx])
                                << "n " << n << " mode " << mode << " amount " << fAmount << " cell " << x << ", " << y
                                << " wide " << bWide;
                        }
                }
            for (BaseGrid* g : {src, dst, px, py})
                BaseGrid::DestroyUnheld(g);
        }
    }
    Kesh::g_bGridWideSteps = true;
}

} // namespace
