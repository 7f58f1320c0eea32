// The statistics of grids: the passes over every packing and mask packing against a plain model
// of the rules (integer cells in index order, Float32 cells in four single-precision lanes
// combined in lane order), over sides around the vector steps; then the searches, levels and
// normalisation, and the sums and deviations that left 32 and 64 bits.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>

#include "Kesh/raster/rgGrid.h"
#include "Kesh/raster/rgGridInternal.h"
#include "Kesh/raster/rgGridStats.h"
#include "Kesh/raster/rgKernels.h"
#include "Kesh/raster/rgKernelsOneGrid.h"

namespace {

using Kesh::BaseGrid;

// Lets unique_ptr release grids through DestroyUnheld in place of delete. unique_ptr does not call
// it for a null pointer, so an absent mask needs no special care.
struct GridDeleter
{
    void operator()(BaseGrid* g) const { BaseGrid::DestroyUnheld(g); }
};
using GridPtr = std::unique_ptr<BaseGrid, GridDeleter>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// 2^-23. A mask cell must be strictly greater than this to select when the grid or the mask is
// Float32, so a cell of exactly kEps selects nothing.
constexpr float kEps = 1.1920929e-7f;

GridPtr Make(int32_t nSide, int32_t nPacking) { return GridPtr(Kesh::CreateXMGrid(nSide, nPacking)); }

// Builds a square grid from a short list. The side grows until its square holds the list, so five
// values give side 3, and the four cells left over keep what CreateXMGrid put there. Values go
// through SetFloat, which lets one list serve every packing.
GridPtr GridOf(int32_t nPacking, std::initializer_list<float> aValues, int32_t nSide = 0)
{
    while (nSide * nSide < int32_t(aValues.size()))
        ++nSide;
    GridPtr g = Make(nSide, nPacking);
    int64_t i = 0;
    for (float v : aValues)
        g->SetFloat(i++, v);
    return g;
}

// Cells with edge values mixed in; masks hold zeros, negatives and values around 2^-23.
void Fill(BaseGrid* g, std::mt19937& rng, bool bMask)
{
    const int64_t n = g->GetCount();
    // Chosen for the comparisons that go wrong easily: both zeros, values just below, at and above
    // the mask threshold, a NaN, and FLT_MAX, whose square overflows to infinity.
    static const float aFloats[] = {0.0f, -0.0f, 1.0f, -1.0f, 1e-8f, 1e-6f, kEps, 2.5f, -32768.0f, 32767.0f, kNaN, FLT_MAX, -FLT_MAX};
    // The ends of the Int8 and Int16 ranges. Compute reads the cells back with GetInt, so its
    // expectations rest on what was stored, also where the packing is too narrow for the value
    // given.
    static const int32_t aInts[] = {0, 1, -1, 127, -128, 32767, -32768, 5};
    for (int64_t i = 0; i < n; ++i)
    {
        // About one cell in four takes an edge value. The others are -1, 0 or 1 in a mask, so that
        // roughly a third of a float mask's ordinary cells select, and wide random numbers
        // otherwise. Dividing by 7 makes the float cells inexact, so a different order of
        // additions can show in the sum.
        const uint32_t k = rng() % 4;
        if (g->m_packing == Tamb::Float32)
            g->SetFloat(i, k == 0 ? aFloats[rng() % std::size(aFloats)]
                           : bMask ? float(int32_t(rng() % 3) - 1)
                                   : float(int32_t(rng() % 20001) - 10000) / 7.0f);
        else
            g->SetInt(i, k == 0 ? aInts[rng() % std::size(aInts)] : bMask ? int32_t(rng() % 3) - 1 : int32_t(rng()));
    }
}

// ---- the model ---------------------------------------------------------------------------------

bool Selects(const BaseGrid* g, const BaseGrid* m, int64_t i)
{
    // Without a mask every cell counts.
    if (!m)
        return true;
    // One Float32 side is enough to switch to the threshold rule. Negative and NaN mask cells then
    // fail the comparison and select nothing.
    if (g->m_packing == Tamb::Float32 || m->m_packing == Tamb::Float32)
        return m->GetFloat(i) > kEps;
    // Between integer packings any non-zero mask cell selects, -1 included.
    return m->GetInt(i) != 0;
}

// The expected result for one grid and mask. The integer extremes and sums serve integer grids and
// the f members serve Float32, while the positions and nCount are used by both. If no cell is
// selected, the extremes keep their start values, with the minimum above the maximum, and the
// passes must report the same.
struct Model
{
    // Integer grids
    int32_t nMin = INT32_MAX, nMax = INT32_MIN, nMinPos = 0, nMaxPos = 0;
    int64_t nSum = 0, nSumSq = 0, nCount = 0;
    // Float32 grids, combined
    float fMin = FLT_MAX, fMax = -FLT_MAX, fSum = 0, fSumSq = 0;
};

// The plain reference for all four passes, one cell at a time. Integer grids go straight through
// in index order; Float32 grids imitate four parallel lanes, because rounding makes the result
// depend on which cells are added together.
Model Compute(const BaseGrid* g, const BaseGrid* m)
{
    Model r;
    const int64_t n = g->GetCount();
    if (g->m_packing != Tamb::Float32)
    {
        for (int64_t i = 0; i < n; ++i)
            if (Selects(g, m, i))
            {
                // The strict comparisons below leave the position at the first cell that reaches
                // an extreme.
                const int32_t v = g->GetInt(i);
                if (v < r.nMin)
                    r.nMin = v, r.nMinPos = int32_t(i);
                if (v > r.nMax)
                    r.nMax = v, r.nMaxPos = int32_t(i);
                r.nSum += v;
                // Widened before multiplying, so that the square is formed in 64 bits.
                r.nSumSq += int64_t(v) * v;
                ++r.nCount;
            }
        return r;
    }
    float aMin[4], aMax[4], aSum[4] = {}, aSq[4] = {};
    int32_t aMinPos[4] = {}, aMaxPos[4] = {};
    for (int k = 0; k < 4; ++k)
        aMin[k] = FLT_MAX, aMax[k] = -FLT_MAX;
    for (int64_t i = 0; i < n; ++i)
        if (Selects(g, m, i))
        {
            // The lane follows from the cell's index, not from the number of cells selected so
            // far. A masked-out cell leaves its lane unchanged and does not shift the later cells
            // to other lanes.
            const int k = int(i % 4);
            const float v = g->GetFloat(i);
            // A NaN fails both comparisons and never becomes an extreme, but it does enter the
            // sums below and turns them into NaN.
            if (v < aMin[k])
                aMin[k] = v, aMinPos[k] = int32_t(i);
            if (v > aMax[k])
                aMax[k] = v, aMaxPos[k] = int32_t(i);
            aSum[k] = aSum[k] + v;
            aSq[k] = aSq[k] + v * v;
            ++r.nCount;
        }
    int kMin = 0, kMax = 0;
    for (int k = 1; k < 4; ++k)
    {
        // On a tie the lower lane wins, even if its cell comes later. With equal minima at cells 1
        // and 4, lane 0 holds cell 4 and lane 1 holds cell 1, so the reported position is 4. For
        // Float32 grids the position is thus not always the first one.
        kMin = aMin[k] < aMin[kMin] ? k : kMin;
        kMax = aMax[k] > aMax[kMax] ? k : kMax;
    }
    r.fMin = aMin[kMin], r.fMax = aMax[kMax], r.nMinPos = aMinPos[kMin], r.nMaxPos = aMaxPos[kMax];
    // Added from left to right; pairing the lanes as (0 + 1) + (2 + 3) could round differently and
    // fail the bitwise comparison.
    r.fSum = ((aSum[0] + aSum[1]) + aSum[2]) + aSum[3];
    r.fSumSq = ((aSq[0] + aSq[1]) + aSq[2]) + aSq[3];
    return r;
}

// Compares bits, so 0.0 and -0.0 differ, but accepts any NaN for any other, since the payload and
// sign of a NaN are no part of the rules.
bool SameFloat(float a, float b) { return std::memcmp(&a, &b, 4) == 0 || (std::isnan(a) && std::isnan(b)); }

// Every pass on one grid and mask beside the model; the first difference as text.
std::string CheckPasses(const BaseGrid* g, const BaseGrid* m)
{
    // An empty string means agreement. Returning text lets the caller use EXPECT_EQ and carry on
    // to the next combination, with the packing, mask and side of the failing one in the message.
    const Model e = Compute(g, m);
    const std::string sAt = "packing " + std::to_string(g->m_packing) + " mask " +
                            (m ? std::to_string(m->m_packing) : std::string("none")) + " side " +
                            std::to_string(g->m_nSize) + ": ";
    if (g->m_packing == Tamb::Float32)
    {
        // Each pass gets a state of its own, so that nothing one pass leaves behind can reach
        // another.
        Kesh::GridMinMaxState a, p;
        Kesh::GridMinMax(g, m, &a);
        Kesh::GridMinMaxPos(g, m, &p);
        if (!SameFloat(a.LaneMin(), e.fMin) || !SameFloat(a.LaneMax(), e.fMax))
            return sAt + "extremes";
        if (!SameFloat(p.LaneMin(), e.fMin) || !SameFloat(p.LaneMax(), e.fMax) || p.LaneMinPos() != e.nMinPos ||
            p.LaneMaxPos() != e.nMaxPos)
            return sAt + "positions " + std::to_string(p.LaneMinPos()) + " " + std::to_string(p.LaneMaxPos()) +
                   " for " + std::to_string(e.nMinPos) + " " + std::to_string(e.nMaxPos);
        Kesh::GridSumState s, q;
        Kesh::GridSum(g, m, &s);
        Kesh::GridSumSquares(g, m, &q);
        if (!SameFloat(s.LaneSum(), e.fSum) || s.m_nCount != e.nCount)
            return sAt + "sum " + std::to_string(s.LaneSum()) + " for " + std::to_string(e.fSum);
        // The squares pass also produces the plain sum and count, which must match those of the
        // sum pass to the bit.
        if (!SameFloat(q.LaneSum(), e.fSum) || !SameFloat(q.LaneSumSq(), e.fSumSq) || q.m_nCount != e.nCount)
            return sAt + "squares";
        return "";
    }
    Kesh::GridMinMaxParams a, p;
    Kesh::GridMinMax(g, m, &a);
    Kesh::GridMinMaxPos(g, m, &p);
    if (a.m_nMin != e.nMin || a.m_nMax != e.nMax)
        return sAt + "extremes " + std::to_string(a.m_nMin) + " " + std::to_string(a.m_nMax);
    // The running index must end at the number of cells in the grid, whether or not the mask
    // selected them.
    if (p.m_nMin != e.nMin || p.m_nMax != e.nMax || p.m_nMinPos != e.nMinPos || p.m_nMaxPos != e.nMaxPos ||
        p.m_nIndex != int32_t(g->GetCount()))
        return sAt + "positions";
    Kesh::GridSumParams s, q;
    Kesh::GridSum(g, m, &s);
    Kesh::GridSumSquares(g, m, &q);
    if (s.m_nSum != e.nSum || s.m_nCount != e.nCount)
        return sAt + "sum " + std::to_string(s.m_nSum) + " for " + std::to_string(e.nSum);
    if (q.m_nSum != e.nSum || q.m_nSumSq != e.nSumSq || q.m_nCount != e.nCount)
        return sAt + "squares";
    return "";
}

TEST(RasterStats, EveryPassAndMaskPackingMatchesTheModel)
{
    // A fixed seed repeats the same grids on every run. The sides include the empty grid, and
    // squares such as 1, 9, 25 and 121 cells that leave a remainder after groups of 4, 8 or 16.
    std::mt19937 rng(100);
    // With the processor's wider steps where it has them, and with the SSE2 steps.
    for (bool bWide : {true, false})
    for (int32_t nSide : {0, 1, 2, 3, 4, 5, 7, 8, 11, 16, 33, 64, 181})
        for (int32_t gp = 0; gp < 4; ++gp)
            for (int32_t mp = -1; mp < 4; ++mp)
            {
                GridPtr g = Make(nSide, gp);
                Fill(g.get(), rng, false);
                // A mask packing of -1 stands for no mask and gives a null pointer, which the
                // passes take as selecting everything.
                GridPtr m = mp >= 0 ? Make(nSide, mp) : nullptr;
                if (m)
                    Fill(m.get(), rng, true);
                // The switch is global. It is set just before the check and put back right after,
                // which works because EXPECT_EQ does not leave the loop on a mismatch.
                Kesh::g_bGridWideSteps = bWide;
                EXPECT_EQ(CheckPasses(g.get(), m.get()), "");
                Kesh::g_bGridWideSteps = true;
            }
}

// Counts of cells equal to a value or in (lo, hi], over bounds inside, at and past each range.
TEST(RasterStats, CountsMatchTheModel)
{
    std::mt19937 rng(5);
    // Includes bounds that no Int8 or Int16 cell can reach, which must not be narrowed to the cell
    // type: -129 cut to 8 bits would become 127 and match real cells. Pairs with lo at or above hi
    // are run too and must count nothing.
    const int32_t aBounds[] = {INT32_MIN, -40000, -32769, -32768, -129, -128, -1, 0, 1, 5, 126, 127, 128, 32767, 40000, INT32_MAX};
    for (int32_t nSide : {1, 3, 8, 17, 40})
        for (int32_t gp = 0; gp < 4; ++gp)
        {
            // Sides 8 and 40 run with the wide steps, sides 1, 3 and 17 without them.
            Kesh::g_bGridWideSteps = nSide % 2 == 0;
            GridPtr g = Make(nSide, gp);
            // The mask filling yields many cells of -1, 0 and 1, so the small bounds meet plenty
            // of equal cells. UInt1 grids always use it, the others at random.
            Fill(g.get(), rng, gp == Tamb::UInt1 || rng() % 2);
            for (int32_t lo : aBounds)
                for (int32_t hi : aBounds)
                {
                    Kesh::GridCountParams p;
                    p.m_nLow = lo;
                    p.m_nHigh = hi;
                    const float r = 1.0f / 100.0f;
                    // The float bounds are the integer ones divided by 100, repeated in all four
                    // lanes and aligned to 16 bytes. For lo = 5 a Float32 cell is compared with
                    // 0.05.
                    alignas(16) float aLo[4], aHi[4];
                    for (int k = 0; k < 4; ++k)
                        aLo[k] = float(lo) * r, aHi[k] = float(hi) * r;
                    p.m_pLow4 = aLo;
                    p.m_pHigh4 = aHi;
                    // Copied before the first count runs, so that q starts with an untouched
                    // counter. The equality count takes m_nLow, or the lanes of m_pLow4, as the
                    // value to look for.
                    Kesh::GridCountParams q = p;
                    Kesh::GridCountInRange(g.get(), &p);
                    Kesh::GridCountEqual(g.get(), &q);
                    int64_t nRange = 0, nEqual = 0;
                    for (int64_t i = 0; i < g->GetCount(); ++i)
                    {
                        if (gp == Tamb::Float32)
                        {
                            const float v = g->GetFloat(i);
                            // The lower bound is excluded and the upper one included. A NaN cell
                            // fails both comparisons and the equality, so it is counted nowhere.
                            nRange += aLo[0] < v && v <= aHi[0];
                            nEqual += v == aLo[0];
                        }
                        else
                        {
                            const int32_t v = g->GetInt(i);
                            nRange += lo < v && v <= hi;
                            nEqual += v == lo;
                        }
                    }
                    ASSERT_EQ(p.m_nCount, nRange) << gp << " side " << nSide << " (" << lo << ", " << hi << "]";
                    ASSERT_EQ(q.m_nCount, nEqual) << gp << " side " << nSide << " = " << lo;
                }
            Kesh::g_bGridWideSteps = true;
        }
}

// The kernels' own cases: counts, masked sums, squares past 32 bits, first positions, an empty mask.
TEST(RasterStats, KernelCases)
{
    const int8_t a8[] = {3, -1, 3, 7};
    Kesh::GridCountParams c;
    c.m_nLow = 3;
    Kesh::GridCountEqualKernel<Tamb::Int8>(&c, a8, 4);
    EXPECT_EQ(c.m_nCount, 2);
    c = {};
    // In (-1, 3] the cell -1 is out as the open lower end, both 3s are in and 7 is above, which
    // leaves 2.
    c.m_nLow = -1;
    c.m_nHigh = 3;
    Kesh::GridCountInRangeKernel<Tamb::Int8>(&c, a8, 4);
    EXPECT_EQ(c.m_nCount, 2);

    const int16_t a16[] = {10, 20, 30};
    // Bits are taken from the lowest up: bits 0 and 2 select 10 and 30, giving 40 from 2 cells.
    const uint8_t uMask = 0b101;
    Kesh::GridSumParams s;
    Kesh::GridSumKernel<Tamb::Int16, Tamb::UInt1>(&s, a16, &uMask, 3);
    EXPECT_EQ(s.m_nSum, 40);
    EXPECT_EQ(s.m_nCount, 2);

    // Each square is 2^30, so two of them reach 2^31, one more than a signed 32-bit total can
    // hold.
    const int16_t aLow[] = {-32768, -32768};
    s = {};
    Kesh::GridSumSquaresKernel<Tamb::Int16>(&s, aLow, 2);
    EXPECT_EQ(s.m_nSumSq, int64_t(1) << 31);
    EXPECT_EQ(s.m_nSum, -65536);

    // Both extremes occur twice; the positions must name the first of each, cell 1 for the 2 and
    // cell 2 for the 9.
    const int16_t aPos[] = {5, 2, 9, 2, 9};
    Kesh::GridMinMaxParams m;
    Kesh::GridMinMaxPosKernel<Tamb::Int16>(&m, aPos, 5);
    EXPECT_EQ(m.m_nMin, 2);
    EXPECT_EQ(m.m_nMinPos, 1);
    EXPECT_EQ(m.m_nMax, 9);
    EXPECT_EQ(m.m_nMaxPos, 2);

    const int8_t aZero[5] = {};
    m = {};
    Kesh::GridMinMaxPosKernel<Tamb::Int16, Tamb::Int8>(&m, aPos, aZero, 5);
    EXPECT_EQ(m.m_nMin, INT32_MAX);
    EXPECT_EQ(m.m_nMax, INT32_MIN);
    // The index counts the cells passed, not those selected, so it reaches 5 although the mask is
    // all zero.
    EXPECT_EQ(m.m_nIndex, 5);

    // Sums and counts are 64-bit: 70000 cells of 32767 do not wrap.
    std::vector<int16_t> aMany(70000, 32767);
    s = {};
    Kesh::GridSumKernel<Tamb::Int16>(&s, aMany.data(), 70000);
    EXPECT_EQ(s.m_nSum, int64_t(70000) * 32767);

    // A UInt1 grid without a set bit has 0 as both extremes.
    const uint8_t aBits[2] = {};
    m = {};
    Kesh::GridMinMaxKernel<Tamb::UInt1>(&m, aBits, 9);
    EXPECT_EQ(m.m_nMin, 0);
    EXPECT_EQ(m.m_nMax, 0);
}

// ---- searches, levels, normalisation ----------------------------------------------------------------

TEST(RasterStats, LevelsSearchesAndUniformity)
{
    GridPtr f = Make(10, Tamb::Float32);
    for (int32_t i = 0; i < 100; ++i)
        f->SetFloat(i, float(i));
    // The answer is scaled by the divisor of 100: the median of 0 to 99 is about 50, returned as
    // about 5000. The tolerance of 100 is one whole cell value. With both bounds 0 the entire grid
    // takes part.
    EXPECT_NEAR(f->Level(50, 0, 0, 100, 1024), 5000, 100);
    // Only the cells in [lo / den, hi / den]: 20 .. 40, median about 30.
    EXPECT_NEAR(f->Level(50, 2000, 4000, 100, 1024), 3000, 100);
    // None in range: the maximum.
    EXPECT_EQ(f->Level(50, 20000, 30000, 100, 1024), 9900);

    GridPtr u = Make(4, Tamb::Float32);
    for (int32_t i = 0; i < 16; ++i)
        u->SetFloat(i, 2.5f);
    // With all cells equal the answer is exact, 2.5 times 100. IsUniform takes its value in the
    // same scaled form.
    EXPECT_EQ(u->Level(50, 0, 0, 100, 1024), 250);
    EXPECT_TRUE(u->IsUniform(250, 100));
    EXPECT_FALSE(u->IsUniform(251, 100));
    GridPtr s = Make(3, Tamb::Int16);
    for (int32_t i = 0; i < 9; ++i)
        s->SetInt(i, 7);
    // On an integer grid the divisor does not scale the answer: it is 7, not 700.
    EXPECT_EQ(s->Level(50, 0, 0, 100, 1024), 7);
    EXPECT_TRUE(s->IsUniform(7, 1));
    EXPECT_EQ(Make(3, Tamb::Int8)->Level(50, 0, 0, 100, 1024), 0);

    GridPtr i8 = GridOf(Tamb::Int8, {0, 0, 7, 3, 5});
    // Cells 0 and 1 hold 0 and are passed over, so the lower bound is excluded; 7 is too large and
    // cell 3 holds 3. The divisor of 100 plays no part here, or nothing could match 0 to 0.05.
    EXPECT_EQ(i8->FindInRange(0, 5, 100), 3);
    EXPECT_EQ(i8->FindValue(5, 1), 4);
    EXPECT_EQ(i8->FindValue(6, 1), -1);
    EXPECT_EQ(Make(3, Tamb::UInt1)->FindValue(0, 1), -1);

    // A Float32 grid of odd side never answers a cell of its last group's tail.
    GridPtr odd = Make(3, Tamb::Float32);
    // Nine cells take three groups of four floats, so slots 9 to 11 are padding behind the last
    // cell. Matching values are planted there through the raw pointer, and neither search may
    // return them.
    static_cast<float*>(odd->m_pData)[9] = 1.0f;
    static_cast<float*>(odd->m_pData)[10] = 1.0f;
    EXPECT_EQ(odd->FindValue(100, 100), -1);
    EXPECT_EQ(odd->FindInRange(50, 150, 100), -1);
    // Cell 8 is the last real cell and shares its group with the planted padding, so the search
    // must still find it there.
    odd->SetFloat(8, 1.0f);
    EXPECT_EQ(odd->FindValue(100, 100), 8);

    // The two tests treat the sign of zero differently: -0.0 counts as empty, yet the grid does
    // not equal a newly made one.
    GridPtr neg = Make(2, Tamb::Float32);
    for (int32_t i = 0; i < 4; ++i)
        neg->SetFloat(i, -0.0f);
    EXPECT_TRUE(neg->IsEmpty());
    EXPECT_FALSE(neg->Equals(Make(2, Tamb::Float32).get()));
}

TEST(RasterStats, NormalizeMapsTheRange)
{
    GridPtr a = GridOf(Tamb::Int16, {0, 5, 10, 3});
    // 5 lies halfway between the old extremes 0 and 10 and so becomes 50. The returned range holds
    // the extremes from before the mapping, not the new ones.
    Kesh::GridRange r = a->Normalize(0, 100, 1);
    EXPECT_EQ(a->GetInt(1), 50);
    EXPECT_EQ(r.m_nMin, 0);
    EXPECT_EQ(r.m_nMax, 10);
    GridPtr b = GridOf(Tamb::Int16, {1, 2, 4, 3});
    b->Normalize(0, 10, 1);
    EXPECT_EQ(b->GetInt(0), 0);
    // (2 - 1) * 10 / (4 - 1) is 3.33, stored as 3.
    EXPECT_EQ(b->GetInt(1), 3);
    EXPECT_EQ(b->GetInt(2), 10);
    GridPtr f = GridOf(Tamb::Float32, {0, 1, 2, 1});
    // For Float32 the target bounds are divided by the third argument, so 0 and 100 mean 0.0 and
    // 1.0. The returned extremes stay unscaled: 0 and 2.
    r = f->Normalize(0, 100, 100);
    EXPECT_EQ(f->GetFloat(0), 0.0f);
    EXPECT_EQ(f->GetFloat(1), 0.5f);
    EXPECT_EQ(f->GetFloat(2), 1.0f);
    EXPECT_EQ(r.m_fMin, 0.0f);
    EXPECT_EQ(r.m_fMax, 2.0f);
    // A uniform grid and a Float32 divisor of 0 leave the cells and answer zeros.
    GridPtr u = GridOf(Tamb::Int8, {4, 4, 4, 4});
    r = u->Normalize(0, 100, 1);
    EXPECT_EQ(u->GetInt(0), 4);
    EXPECT_EQ(r.m_nMax, 0);
    r = f->Normalize(0, 100, 0);
    // f still holds the result of the first mapping, 0 to 1, so an untouched cell 2 reads 1.0.
    EXPECT_EQ(f->GetFloat(2), 1.0f);
    EXPECT_EQ(r.m_fMax, 0.0f);
}

// The Int16 and Int8 linear maps on large grids holding every value, in place and to a new
// grid, against the cell rule (wrapping products and sums, truncated quotients, a zero divisor
// giving 0), also where the products leave 32 bits, and on both sides of the bounds of the
// single-float quotients (quotients of 2^20, divisors of 2^30, negative divisors).
TEST(RasterStats, LargeIntegerLinearMapsMatchTheCellRule)
{
    std::mt19937 rng(3);
    // 1024^2 cells leave room for all 65536 Int16 values and 333^2 for all 256 Int8 values, each
    // placed once at the front and followed by random ones. The side of 333 gives 110889 cells, an
    // odd number, so a vector step has a remainder to finish.
    GridPtr g16(Kesh::CreateXMGrid(1024, Tamb::Int16)), g8(Kesh::CreateXMGrid(333, Tamb::Int8));
    for (int64_t i = 0; i < g16->GetCount(); ++i)
        g16->SetInt(i, i < 65536 ? int16_t(uint16_t(i)) : int16_t(rng()));
    for (int64_t i = 0; i < g8->GetCount(); ++i)
        g8->SetInt(i, i < 256 ? int8_t(uint8_t(i)) : int8_t(rng()));
    // Keeps the low 32 bits. Going through unsigned types avoids signed overflow in the model
    // itself.
    auto wrap = [](int64_t v) { return int32_t(uint32_t(uint64_t(v))); };
    struct Case
    {
        int32_t nMul, nAdd, nDiv;
    };
    for (const BaseGrid* g : {g16.get(), g8.get()})
        for (const Case& k : {Case{1000, 20000000, 40000}, Case{-7, 3, 2}, Case{1, 0, 1}, Case{5, -9, -3},
                              Case{100000, 0, 7}, Case{INT32_MAX, INT32_MIN, 65535}, Case{3, 1, 0},
                              Case{1000, -20000000, 40001}, Case{-1000, 19999999, -39999}, Case{31, 32767, 1},
                              Case{32, 0, 1}, Case{31, -32767, -1}, Case{32767, 1 << 29, 2047},
                              Case{65535, -12345, (1 << 30) - 1}, Case{65535, 12345, -((1 << 30) - 1)},
                              Case{65535, 0, 1 << 30}, Case{-65535, 7, 3}, Case{997, -5, 33331}, Case{1, 0, 7},
                              Case{-1, 0, -7}, Case{48, 3, 3}})
        {
            // The integer map is given entirely by the three integers; the float factors stay
            // zero, so a path that used them by mistake would stand out.
            alignas(16) float aMul[4] = {}, aAdd[4] = {};
            const Kesh::GridMulAddParams p{aMul, aAdd, k.nMul, k.nAdd, k.nDiv};
            GridPtr r(BaseGrid::MulAddDivToNewGrid(g, &p));
            // The in-place form works on a clone, because g is the source for all the following
            // cases and for the expected values below.
            GridPtr inPlace(g->Clone());
            inPlace->MulAddDivValues(&p);
            ASSERT_TRUE(r && inPlace);
            const bool b16 = g->m_packing == Tamb::Int16;
            for (int64_t i = 0; i < g->GetCount(); ++i)
            {
                const int32_t c = g->GetInt(i);
                // The product wraps before the sum is taken: 32767 * 100000 = 3276700000 becomes
                // -1018267296.
                const int32_t n = wrap(int64_t(wrap(int64_t(c) * k.nMul)) + k.nAdd);
                // Divided in 64 bits, so that INT32_MIN / -1 cannot trap in the model. Quotients
                // are cut toward zero: with factors 5, -9 and -3 a cell of 1 gives -4 / -3 = 1.
                const int32_t q = k.nDiv == 0 ? 0 : wrap(int64_t(n) / k.nDiv);
                // The quotient is narrowed to its low bits, not clamped: an Int8 cell of 4 times
                // 32 is 128 and is stored as -128.
                const int32_t want = b16 ? int16_t(q) : int8_t(q);
                ASSERT_EQ(r->GetInt(i), want) << k.nMul << " " << k.nAdd << " " << k.nDiv << " cell " << c;
                ASSERT_EQ(inPlace->GetInt(i), want) << k.nMul << " " << k.nAdd << " " << k.nDiv << " cell " << c;
            }
        }
}

// ---- the masked linear map -------------------------------------------------------------------------

TEST(RasterStats, MaskedLinearMap)
{
    // The parameters carry the same map twice, as the float factor 0.1 and as 10 / 100 in
    // integers. The packing of the mask decides which one applies, and the two round differently.
    alignas(16) float aMul[4] = {0.1f, 0.1f, 0.1f, 0.1f}, aAdd[4] = {};
    const Kesh::GridMulAddParams p{aMul, aAdd, 10, 0, 100};
    GridPtr g = GridOf(Tamb::Int16, {57, 57, 57, 57});
    // The source grid for both masks. An integer mask must be positive to select here, unlike in
    // the statistics passes, where -1 selects as well.
    GridPtr one = GridOf(Tamb::Int8, {1, 1, -1, 0});
    GridPtr r(BaseGrid::MulAddDivMaskedToNewGrid(g.get(), one.get(), &p));
    EXPECT_EQ(r->GetInt(0), 5);   // 570 / 100 truncated
    EXPECT_EQ(r->GetInt(2), 57);  // -1 selects nothing
    EXPECT_EQ(r->GetInt(3), 57);
    // 1e-6 lies above the threshold of 2^-23, about 1.19e-7, and 1e-8 below it, so cells 0 and 2
    // are mapped and the others are copied.
    GridPtr fm = GridOf(Tamb::Float32, {1.0f, 1e-8f, 1e-6f, 0.0f});
    r.reset(BaseGrid::MulAddDivMaskedToNewGrid(g.get(), fm.get(), &p));
    EXPECT_EQ(r->GetInt(0), 6);   // 5.7 in floats, rounded
    EXPECT_EQ(r->GetInt(1), 57);  // below 2^-23
    EXPECT_EQ(r->GetInt(2), 6);

    // Int8 under a Float32 mask: clamped to -127; an unmasked -128 keeps its value.
    alignas(16) float aOne[4] = {1, 1, 1, 1}, aMinus[4] = {-150, -150, -150, -150};
    // A selected cell of 0 becomes 0 * 1 - 150 = -150, beyond the Int8 range. The clamp ends at
    // -127, so -128 can appear only in cells the mask leaves alone.
    const Kesh::GridMulAddParams q{aOne, aMinus, 1, -150, 1};
    GridPtr i8 = GridOf(Tamb::Int8, {0, -128, 0, 0});
    GridPtr half = GridOf(Tamb::Float32, {1, 0, 0, 0});
    i8->MulAddValuesMasked(half.get(), &q);
    EXPECT_EQ(i8->GetInt(0), -127);
    EXPECT_EQ(i8->GetInt(1), -128);
}

// ---- 64-bit sums and the deviation of large grids ---------------------------------------------------------

TEST(RasterStats, SumsAndDeviationOfLargeGrids)
{
    GridPtr g = Make(300, Tamb::Int16);
    for (int64_t i = 0; i < g->GetCount(); ++i)
        g->SetInt(i, 32767);
    Kesh::GridSumParams s;
    Kesh::GridSum(g.get(), &s);
    // The sum is 2949030000, which no longer fits in a signed 32-bit integer.
    EXPECT_EQ(s.m_nSum, int64_t(90000) * 32767);
    EXPECT_EQ(s.m_nCount, 90000);

    // 512^2 cells alternating 32767 and -32768 then a run of 30000: c x Q - S^2 leaves 64 bits.
    GridPtr d = Make(512, Tamb::Int16);
    // The values repeat in threes: -32768, 32767, 30000. The large squares against a mean of about
    // 10000 give a wide spread, which makes the product below big.
    for (int64_t i = 0; i < d->GetCount(); ++i)
        d->SetInt(i, i % 3 == 0 ? -32768 : i % 3 == 1 ? 32767 : 30000);
    Kesh::GridSumParams q;
    Kesh::GridSumSquares(d.get(), &q);
    int64_t nSum = 0, nSq = 0;
    for (int64_t i = 0; i < d->GetCount(); ++i)
        nSum += d->GetInt(i), nSq += int64_t(d->GetInt(i)) * d->GetInt(i);
    EXPECT_EQ(q.m_nSum, nSum);
    EXPECT_EQ(q.m_nSumSq, nSq);
    // Count times sum of squares less the squared sum is the variance times the squared count.
    // Here it is about 6.3e19, past even unsigned 64 bits, so the check itself needs 128.
    const __int128 v = __int128(q.m_nCount) * q.m_nSumSq - __int128(q.m_nSum) * q.m_nSum;
    EXPECT_GT(v, __int128(INT64_MAX));
    // The population deviation, exact in long double, against the integer root over the count.
    const long double fExact = std::sqrt((long double)v) / (long double)q.m_nCount;
    const int64_t nRoot = int64_t(Kesh::GridDeviationRoot(q.m_nCount, q.m_nSumSq, q.m_nSum));
    // The root still carries one factor of the count. Adding half the count before dividing rounds
    // to the nearest whole number instead of cutting.
    const int64_t nDev = (nRoot + q.m_nCount / 2) / q.m_nCount;
    EXPECT_NEAR(double(nDev), double(std::llround(fExact)), 1.0);
    EXPECT_GT(nDev, 30000);
    // Nothing to take the root of: 0.
    EXPECT_EQ(Kesh::GridDeviationRoot(4, 16, 8), 0u);
    EXPECT_EQ(Kesh::GridDeviationRoot(4, 8, 4), 4u);  // 0, 0, 2, 2: sqrt(4 x 8 - 16)
}

} // namespace
