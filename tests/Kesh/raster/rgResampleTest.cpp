// Resize, extend, rotation and offset of the grids, the half-cell resamplers and the generators:
// the examples of each rule, the integer bilinear, box and cubic paths against the reference
// model (rgReferenceResample.h), and the mended faults of the perlin generator and the cone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "Kesh/raster/rgGrid.h"
#include "Kesh/raster/rgGridInternal.h"
#include "Kesh/raster/rgGridStats.h"
#include "Kesh/raster/rgKernels.h"
#include "Kesh/raster/rgResample.h"
#include "Tamb/math/mathRandom.h"
#include "rgReferenceResample.h"

namespace {

using Kesh::BaseGrid;

struct GridDeleter
{
    void operator()(BaseGrid* g) const
    {
        if (g)
            BaseGrid::DestroyUnheld(g);
    }
};
using GridPtr = std::unique_ptr<BaseGrid, GridDeleter>;

GridPtr Make(int n, int p) { return GridPtr(Kesh::CreateXMGrid(n, p)); }

std::vector<float> Floats(const BaseGrid* g)
{
    std::vector<float> v(size_t(g->GetCount()));
    std::memcpy(v.data(), g->m_pData, v.size() * 4);
    return v;
}
std::vector<int32_t> Ints(const BaseGrid* g)
{
    std::vector<int32_t> v(size_t(g->GetCount()));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = g->GetInt(int64_t(i));
    return v;
}
bool SameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * 4) == 0;
}
GridPtr Random(int n, int p, std::mt19937& rng)
{
    GridPtr g = Make(n, p);
    for (int64_t i = 0; i < g->GetCount(); ++i)
    {
        if (p == Tamb::Float32)
            g->SetFloat(i, float(int(rng() % 2001) - 1000) * 0.01f);
        else
            g->SetInt(i, int(rng() % 65536) - 32768);
    }
    return g;
}
GridPtr Seq(int n, int p, const std::vector<int>& v)
{
    GridPtr g = Make(n, p);
    for (size_t i = 0; i < v.size(); ++i)
        g->SetInt(int64_t(i), v[i]);
    return g;
}

constexpr int kPackings[4] = {Tamb::UInt1, Tamb::Int8, Tamb::Int16, Tamb::Float32};

TEST(GridResize, OneCellGrowsByExtendInEveryPackingAndKind)
{
    for (int p : kPackings)
        for (int kind : {0, 1, 2, 5})
        {
            GridPtr g = Make(1, p);
            g->SetInt(0, 1);
            GridPtr r(g->Resize(5, kind));
            ASSERT_TRUE(r) << p;
            ASSERT_EQ(r->m_nSize, 5);
            EXPECT_EQ(r->GetInt(0), 1);
            for (int64_t i = 1; i < 25; ++i)
                EXPECT_EQ(r->GetInt(i), 0) << p << " " << kind << " " << i;
        }
    // m = n is a copy; UInt1 to another side of 2 or more has no resampler.
    std::mt19937 rng(3);
    GridPtr f = Random(6, Tamb::Float32, rng);
    GridPtr same(f->Resize(6, 1));
    EXPECT_TRUE(same->Equals(f.get()));
    EXPECT_EQ(GridPtr(Make(8, Tamb::UInt1)->Resize(3, 1)), nullptr);
}

TEST(GridResize, FloatBoxAndEndpointAlignedBilinear)
{
    std::mt19937 rng(5);
    GridPtr g = Random(8, Tamb::Float32, rng);
    const std::vector<float> s = Floats(g.get());
    GridPtr box(g->Resize(4, 0));
    EXPECT_TRUE(SameBits(Floats(box.get()), rgrref::BoxAverage(s, 8, 4)));
    EXPECT_EQ(box->GetFloat(0), (((0.0f + s[0] * 0.25f) + s[1] * 0.25f) + s[8] * 0.25f) + s[9] * 0.25f);
    // Kind 1 samples at 0, 7/3, 14/3 and 7: the corners meet the source's corners.
    GridPtr lin(g->Resize(4, 1));
    EXPECT_TRUE(SameBits(Floats(lin.get()), rgrref::AlignedBilinear(s, 8, 4)));
    EXPECT_EQ(lin->GetFloat(0), s[0]);
    EXPECT_EQ(lin->GetFloat(15), s[63]);
    EXPECT_EQ(lin->GetFloat(3), s[7]);
    // Larger sides and ratios, both ways, against the model; with the 256-bit steps and without.
    for (bool bWide : {true, false})
    {
        Kesh::g_bGridWideSteps = bWide;
        for (auto [n, m] : {std::pair{64, 16}, {512, 128}, {16, 8}, {5, 8}, {9, 31}, {100, 37}, {33, 100}})
        {
            GridPtr a = Random(n, Tamb::Float32, rng);
            const std::vector<float> sa = Floats(a.get());
            if ((n & (n - 1)) == 0 && (m & (m - 1)) == 0)
            {
                EXPECT_TRUE(SameBits(Floats(GridPtr(a->Resize(m, 0)).get()), rgrref::BoxAverage(sa, n, m))) << n;
            }
            EXPECT_TRUE(SameBits(Floats(GridPtr(a->Resize(m, 1)).get()), rgrref::AlignedBilinear(sa, n, m))) << n << " " << m;
        }
    }
    Kesh::g_bGridWideSteps = true;
    // Results of 4 MiB and more take the streaming stores: the same cells.
    GridPtr large = Random(2048, Tamb::Float32, rng);
    const std::vector<float> sl = Floats(large.get());
    EXPECT_TRUE(SameBits(Floats(GridPtr(large->Resize(1024, 0)).get()), rgrref::BoxAverage(sl, 2048, 1024)));
    EXPECT_TRUE(SameBits(Floats(GridPtr(large->Resize(1100, 1)).get()), rgrref::AlignedBilinear(sl, 2048, 1100)));
    // Powers of two upward copy blocks; other sides take the nearest cell (x n / m).
    GridPtr up(g->Resize(16, 0));
    EXPECT_EQ(up->GetFloat(15 * 16 + 15), s[63]);
    EXPECT_EQ(up->GetFloat(2 * 16 + 3), s[1 * 8 + 1]);
    GridPtr near(g->Resize(5, 0));
    EXPECT_EQ(near->GetFloat(4 * 5 + 3), s[(4 * 8 / 5) * 8 + 3 * 8 / 5]);
}

TEST(GridResize, FloatCubicPaths)
{
    std::mt19937 rng(7);
    GridPtr g = Random(4, Tamb::Float32, rng);
    const std::vector<float> s = Floats(g.get());
    // 4 -> 8 periodic: a right border row blends toward the left border's values.
    EXPECT_TRUE(SameBits(Floats(GridPtr(g->Resize(8, 2)).get()), rgrref::CubicPeriodic(s, 4, 8)));
    GridPtr edge = Make(4, Tamb::Float32);
    for (int y = 0; y < 4; ++y)
        edge->SetFloat(y * 4, 1.0f);
    GridPtr we(edge->Resize(8, 2));
    EXPECT_GT(we->GetFloat(7), 0.0f);
    // 4 -> 12 mirrored blocks (factor 3); 4 -> 10 the mirrored sample at b = 3/9.
    EXPECT_TRUE(SameBits(Floats(GridPtr(g->Resize(12, 2)).get()), rgrref::CubicMirroredBlocks(s, 4, 12)));
    EXPECT_TRUE(SameBits(Floats(GridPtr(g->Resize(10, 2)).get()), rgrref::CubicSampled(s, 4, 10)));
    for (auto [n, m] : {std::pair{16, 64}, {6, 30}, {7, 5}, {20, 9}, {13, 40}})
    {
        GridPtr a = Random(n, Tamb::Float32, rng);
        const std::vector<float> sa = Floats(a.get());
        const std::vector<float> want = ((n & (n - 1)) == 0 && (m & (m - 1)) == 0 && m > n) ? rgrref::CubicPeriodic(sa, n, m)
                                        : (m > n && m % n == 0)                          ? rgrref::CubicMirroredBlocks(sa, n, m)
                                                                                         : rgrref::CubicSampled(sa, n, m);
        EXPECT_TRUE(SameBits(Floats(GridPtr(a->Resize(m, 2)).get()), want)) << n << " " << m;
    }
    // Below side 4 kind 2 is bilinear: 3 -> 5 grows to 2n - 1.
    GridPtr small = Random(3, Tamb::Float32, rng);
    EXPECT_TRUE(GridPtr(small->Resize(5, 2))->Equals(GridPtr(small->Resize(5, 1)).get()));
}

TEST(GridResize, HalfCellCasesAndIntegerBilinear)
{
    // Int16 10 -> 9 averages 2 x 2 with truncation: 1, 2, 2, 2 give 1.
    GridPtr g = Make(10, Tamb::Int16);
    g->SetInt(0, 1);
    g->SetInt(1, 2);
    g->SetInt(10, 2);
    g->SetInt(11, 2);
    GridPtr r(g->Resize(9, 1));
    EXPECT_EQ(r->GetInt(0), 1);
    // Int8 3 -> 5 grows to 2n - 1: (4, 1) the average of s(2, 0) and s(2, 1).
    GridPtr b = Seq(3, Tamb::Int8, {1, 2, 3, 4, 5, 7, 7, 8, 9});
    GridPtr b5(b->Resize(5, 1));
    EXPECT_EQ(b5->GetInt(1 * 5 + 4), (3 + 7) / 2);
    EXPECT_EQ(b5->GetInt(4 * 5 + 4), 9);
    EXPECT_EQ(b5->GetInt(1 * 5 + 1), (1 + 2 + 4 + 5) / 4);
    // The three routines on (1, 3; 5, 7), and the integer truncation toward zero.
    const float s[4] = {1, 3, 5, 7};
    float r9[9], d1[1];
    EXPECT_EQ(Kesh::UpsampleRefine(s, r9, 2), 3);
    EXPECT_EQ(std::vector<float>(r9, r9 + 9), (std::vector<float>{1, 2, 3, 3, 4, 5, 5, 6, 7}));
    EXPECT_EQ(Kesh::UpsampleDual(s, r9, 2), 3);
    EXPECT_EQ(std::vector<float>(r9, r9 + 9), (std::vector<float>{1, 2, 3, 3, 4, 5, 5, 6, 7}));
    EXPECT_EQ(Kesh::DownsampleDual(s, d1, 2), 1);
    EXPECT_EQ(d1[0], 4.0f);
    const int16_t si[4] = {-1, -2, 0, 0};
    int16_t ri[9];
    Kesh::UpsampleRefine(si, ri, 2);
    EXPECT_EQ(ri[1], -1);  // -3 / 2
    EXPECT_EQ(ri[4], 0);   // -3 / 4
    // Int16 and Int8 general sizes take the model's integer bilinear; nearest is x n / m.
    std::mt19937 rng(11);
    for (int p : {Tamb::Int8, Tamb::Int16})
        for (auto [n, m] : {std::pair{5, 8}, {10, 4}, {7, 20}, {64, 100}})
        {
            GridPtr a = Random(n, p, rng);
            const std::vector<int32_t> sa = Ints(a.get());
            std::vector<int32_t> want = rgrref::IntBilinearResize(sa, n, m);
            for (int32_t& v : want)
                v = p == Tamb::Int8 ? int8_t(v) : int16_t(v);
            EXPECT_EQ(Ints(GridPtr(a->Resize(m, 1)).get()), want) << p << " " << n << " " << m;
            GridPtr nn(a->Resize(m, 0));
            EXPECT_EQ(nn->GetInt(int64_t(m - 1) * m + m - 1), sa[size_t(int64_t(m - 1) * n / m * n + int64_t(m - 1) * n / m)]);
        }
}

TEST(GridExtend, MarginsCropsAndFills)
{
    std::mt19937 rng(13);
    GridPtr g = Random(4, Tamb::Float32, rng);
    GridPtr e(g->Extend(7, 5, 10, true));
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 7; ++x)
        {
            const bool bIn = x >= 1 && x <= 4 && y >= 1 && y <= 4;
            EXPECT_EQ(e->GetFloat(y * 7 + x), bIn ? g->GetFloat((y - 1) * 4 + x - 1) : 0.5f) << x << "," << y;
        }
    GridPtr six = Random(6, Tamb::Int16, rng);
    GridPtr mid(six->Extend(4, 0, 100, true)), corner(six->Extend(4, 9, 100, false));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
        {
            EXPECT_EQ(mid->GetInt(y * 4 + x), six->GetInt((y + 1) * 6 + x + 1));
            EXPECT_EQ(corner->GetInt(y * 4 + x), six->GetInt(y * 6 + x));
        }
    // Top-left growth fills the columns right of the block and the rows below it.
    GridPtr grown(six->Extend(8, -3, 1, false));
    EXPECT_EQ(grown->GetInt(0 * 8 + 6), -3);
    EXPECT_EQ(grown->GetInt(7 * 8 + 0), -3);
    EXPECT_EQ(grown->GetInt(5 * 8 + 5), six->GetInt(35));
    // UInt1: num 3 fills set bits, 0 leaves zeros; no bit past the last cell.
    GridPtr bits = Make(3, Tamb::UInt1);
    bits->SetInt(4, 1);
    GridPtr b3(bits->Extend(5, 3, 1, true)), b0(bits->Extend(5, 0, 1, true));
    int nSet3 = 0, nSet0 = 0;
    for (int i = 0; i < 25; ++i)
        nSet3 += b3->GetInt(i), nSet0 += b0->GetInt(i);
    EXPECT_EQ(nSet3, 25 - 8);  // the block's 8 clear cells stay clear
    EXPECT_EQ(nSet0, 1);
    EXPECT_EQ(b0->GetInt(2 * 5 + 2), 1);
    EXPECT_EQ(static_cast<const uint8_t*>(b3->m_pData)[3] >> 1, 0);
}

TEST(GridTransform, AngleZeroQuarterTurnAndAutomaticSide)
{
    std::mt19937 rng(17);
    for (int p : kPackings)
    {
        GridPtr g = Random(9, p, rng);
        if (p == Tamb::UInt1)
            for (int64_t i = 0; i < 81; ++i)
                g->SetInt(i, int(rng() % 2));
        GridPtr r(g->Transform(0, 9, 0, 1));
        EXPECT_TRUE(r->Equals(g.get())) << p;
        // A quarter turn moves (0, 0) to (0, 2) on a 3 x 3 grid: (x, y) samples (2 - y, x).
        GridPtr q = Make(3, p);
        for (int i = 0; i < 9; ++i)
            q->SetInt(i, p == Tamb::UInt1 ? i % 2 : i + 1);
        GridPtr t(q->Transform(5400, -1, 0, 1));
        ASSERT_EQ(t->m_nSize, 3);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x)
            {
                const int32_t want = q->GetInt((x) * 3 + (2 - y));
                if (p == Tamb::Float32)
                    EXPECT_NEAR(t->GetFloat(y * 3 + x), float(want), 1e-4) << x << "," << y;
                else
                    EXPECT_EQ(t->GetInt(y * 3 + x), want) << p << " " << x << "," << y;
            }
        if (p != Tamb::Float32)
        {
            EXPECT_EQ(t->GetInt(2 * 3 + 0), q->GetInt(0)) << p;
        }
        // 45 degrees on side 100: side 141 in both paths; outside cells take the default.
        GridPtr h = Make(100, p);
        GridPtr h45(h->Transform(2700, -1, 1, 1));
        ASSERT_TRUE(h45);
        EXPECT_EQ(h45->m_nSize, 141) << p;
        EXPECT_EQ(h45->GetInt(0), 1) << p;
        EXPECT_EQ(h45->GetInt(70 * 141 + 70), 0) << p;
    }
    EXPECT_EQ(GridPtr(Make(4, Tamb::Float32)->Transform(10, -1, 0, 0)), nullptr);
}

TEST(GridOffset, CyclicShiftsInEveryPacking)
{
    for (int p : kPackings)
    {
        GridPtr g = Make(3, p);
        for (int i = 0; i < 9; ++i)
            g->SetInt(i, p == Tamb::UInt1 ? (i == 2) : i + 1);
        GridPtr a(Kesh::GridOffset(g.get(), 1, 0)), b(Kesh::GridOffset(g.get(), -4, 0)),
            c(Kesh::GridOffset(g.get(), -1, 0)), d(Kesh::GridOffset(g.get(), 0, 7));
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x)
            {
                EXPECT_EQ(a->GetInt(y * 3 + (x + 1) % 3), g->GetInt(y * 3 + x)) << p;
                EXPECT_EQ(d->GetInt(((y + 1) % 3) * 3 + x), g->GetInt(y * 3 + x)) << p;
            }
        EXPECT_TRUE(b->Equals(c.get())) << p;
        EXPECT_EQ(GridPtr(Kesh::GridOffset(Make(0, p).get(), 5, 5))->m_nSize, 0);
    }
    // Float32 cells move as bit patterns.
    GridPtr f = Make(2, Tamb::Float32);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    f->SetFloat(0, nan);
    f->SetFloat(1, -0.0f);
    GridPtr fs(Kesh::GridOffset(f.get(), 1, 1));
    EXPECT_TRUE(std::isnan(fs->GetFloat(3)));
    EXPECT_TRUE(std::signbit(fs->GetFloat(2)));
}

TEST(GridPerlin, GeneratorChecksDefaultsAndMendedFaults)
{
    Tamb::RandomGenMercenneTwister gen(1);
    const int32_t amps[3] = {1024, 512, 256};
    GridPtr g = Make(16, Tamb::Float32), s = Make(16, Tamb::Float32), i16 = Make(16, Tamb::Int16);
    EXPECT_FALSE(Kesh::GeneratePerlinGrid(g.get(), s.get(), nullptr, amps, 3, false, false, false));
    EXPECT_FALSE(Kesh::GeneratePerlinGrid(g.get(), i16.get(), &gen, amps, 3, false, false, false));
    EXPECT_FALSE(Kesh::GeneratePerlinGrid(g.get(), s.get(), &gen, amps, 0, false, false, false));
    EXPECT_FALSE(Kesh::GeneratePerlinGrid(GridPtr(Make(12, Tamb::Float32)).get(), s.get(), &gen, amps, 3, false,
                                          false, false));
    EXPECT_FALSE(Kesh::GeneratePerlinGrid(GridPtr(Make(16, Tamb::Int8)).get(), GridPtr(Make(16, Tamb::Int8)).get(),
                                          &gen, amps, 3, false, false, false));
    // The same seed gives the same grid, in both packings.
    for (int p : {Tamb::Float32, Tamb::Int16})
    {
        GridPtr a = Make(32, p), b = Make(32, p), sc = Make(32, p);
        Tamb::RandomGenMercenneTwister g1(9), g2(9);
        ASSERT_TRUE(Kesh::GeneratePerlinGrid(a.get(), sc.get(), &g1, amps, 3, false, false, false));
        ASSERT_TRUE(Kesh::GeneratePerlinGrid(b.get(), sc.get(), &g2, amps, 3, false, false, false));
        EXPECT_TRUE(a->Equals(b.get()));
        EXPECT_FALSE(a->IsEmpty());
    }
    // Centred on sides below 8 starts from the plain square (no write past the small buffer).
    for (int n : {2, 4, 8})
    {
        GridPtr c = Make(n, Tamb::Float32), cs = Make(n, Tamb::Float32);
        EXPECT_TRUE(Kesh::GeneratePerlinGrid(c.get(), cs.get(), &gen, amps, 1, false, true, false));
        EXPECT_FALSE(c->IsEmpty()) << n;
    }
    // A largest amplitude of 0 or less gives a zero grid, not NaN cells.
    const int32_t none[2] = {0, -5};
    GridPtr z = Make(16, Tamb::Float32);
    z->SetFloat(3, 7.0f);
    EXPECT_TRUE(Kesh::GeneratePerlinGrid(z.get(), s.get(), &gen, none, 2, false, false, false));
    EXPECT_TRUE(z->IsEmpty());
}

// The float half-cell resamplers against the model, bit for bit, on sides around the four-cell
// steps and their tails, with NaN, infinities and signed zeros among the cells.
TEST(GridResize, FloatHalfCellStepsMatchTheModelBitForBit)
{
    std::mt19937 rng(21);
    const float special[5] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -0.0f,
                              3.4e38f, 1e-40f};
    for (int n = 2; n <= 19; ++n)
    {
        GridPtr g = Random(n, Tamb::Float32, rng);
        for (int k = 0; k < 5; ++k)
            g->SetFloat(int64_t(rng() % uint32_t(n * n)), special[k]);
        const std::vector<float> s = Floats(g.get());
        EXPECT_TRUE(SameBits(Floats(GridPtr(g->Resize(n + 1, 1)).get()), rgrref::Grow(s, n))) << n;
        EXPECT_TRUE(SameBits(Floats(GridPtr(g->Resize(2 * n - 1, 1)).get()), rgrref::Refine(s, n))) << n;
    }
}

// Forwards every draw to a Mersenne generator of its own: a generator the perlin levels must call
// draw by draw.
class ForwardingGenerator final : public Tamb::IRandomGenerator
{
public:
    explicit ForwardingGenerator(int32_t seed) : m_Gen(seed) {}
    int32_t Range(int32_t min, int32_t max) override { return m_Gen.Range(min, max); }
    int32_t Mod(int32_t n) override { return m_Gen.Mod(n); }
    int32_t Next() override { return m_Gen.Next(); }
    void SeedBytes(const void* data, size_t len) override { m_Gen.SeedBytes(data, len); }
    void SeedInt(int32_t seed) override { m_Gen.SeedInt(seed); }
    Tamb::ErrorText Persist(Tamb::IPersistStream* stream) override { return m_Gen.Persist(stream); }

private:
    Tamb::RandomGenMercenneTwister m_Gen;
};

// The plain form of a Float32 perlin grid not centred: four draws for the 2 x 2 start, then per
// level the model's doubling and one draw per cell, in groups of four taken last to first.
std::vector<float> PlainPerlin(int side, Tamb::IRandomGenerator& gen, const std::vector<int32_t>& amps, bool bAlt,
                               bool bPositive)
{
    const int32_t nDrawMax = 1073741823, lo = bPositive ? 0 : -nDrawMax;
    const float tf = 1.0f / float(*std::max_element(amps.begin(), amps.end())), K = 9.313226e-10f;
    int32_t d[4];
    for (int32_t& v : d)
        v = gen.Range(lo, nDrawMax);
    const float f0 = tf * K * float(amps[0]);
    std::vector<float> c = {float(d[3]) * f0, float(d[2]) * f0, float(d[1]) * f0, float(d[0]) * f0};
    int w = 2;
    for (size_t j = 1; w < side; ++j)
    {
        c = rgrref::Grow(rgrref::Refine(c, w), 2 * w - 1);
        w *= 2;
        if (j >= amps.size() || amps[j] <= 0)
            continue;
        const float f = tf * K * float(amps[j]);
        for (size_t i = 0; i < c.size(); i += 4)
        {
            for (int32_t& v : d)
                v = gen.Range(lo, nDrawMax);
            for (size_t k = 0; k < 4; ++k)
            {
                const float df = float(d[3 - k]) * f;
                c[i + k] = bAlt ? c[i + k] * (df + 1.0f) : c[i + k] + df;
            }
        }
    }
    return c;
}

// Each level's draws come in blocks from the engine's generators: the cells and the generator's
// state after the grid are those of the plain form, for every flag, both packings, a script
// generator's view of its state and a view on none.
TEST(GridPerlin, BlockDrawsGiveThePlainFormsCells)
{
    const std::vector<int32_t> amps = {1024, 512, 0, 128, 64, 32, 16};
    for (int side : {4, 16, 64, 128})
        for (int flags = 0; flags < 8; ++flags)
        {
            const bool bAlt = flags & 1, bCentred = flags & 2, bPositive = flags & 4;
            for (int p : {Tamb::Float32, Tamb::Int16})
            {
                GridPtr a = Make(side, p), b = Make(side, p), c = Make(side, p), sc = Make(side, p);
                Tamb::RandomGenMercenneTwister mt(side + flags);
                ForwardingGenerator fwd(side + flags);
                MersenneState state = mt.GetState();
                Tamb::RandState view(&state);
                ASSERT_TRUE(Kesh::GeneratePerlinGrid(a.get(), sc.get(), &mt, amps.data(), int32_t(amps.size()), bAlt,
                                                     bCentred, bPositive));
                ASSERT_TRUE(Kesh::GeneratePerlinGrid(b.get(), sc.get(), &fwd, amps.data(), int32_t(amps.size()), bAlt,
                                                     bCentred, bPositive));
                ASSERT_TRUE(Kesh::GeneratePerlinGrid(c.get(), sc.get(), &view, amps.data(), int32_t(amps.size()), bAlt,
                                                     bCentred, bPositive));
                EXPECT_TRUE(a->Equals(b.get())) << side << " " << flags << " " << p;
                EXPECT_TRUE(a->Equals(c.get())) << side << " " << flags << " " << p;
                const int32_t next = mt.Next();
                EXPECT_EQ(fwd.Next(), next);
                EXPECT_EQ(view.Next(), next);
                EXPECT_EQ(std::memcmp(&mt.GetState(), &state, sizeof state), 0);
                if (p == Tamb::Float32 && !bCentred)
                {
                    ForwardingGenerator plain(side + flags);
                    EXPECT_TRUE(SameBits(Floats(a.get()), PlainPerlin(side, plain, amps, bAlt, bPositive)))
                        << side << " " << flags;
                }
            }
        }
    // A view on no state answers the low end for every draw.
    for (bool bPositive : {false, true})
    {
        GridPtr g = Make(16, Tamb::Float32), sc = Make(16, Tamb::Float32);
        Tamb::RandState none;
        ASSERT_TRUE(Kesh::GeneratePerlinGrid(g.get(), sc.get(), &none, amps.data(), int32_t(amps.size()), false, false,
                                             bPositive));
        const float want = bPositive ? 0.0f : Floats(g.get())[0];
        for (float v : Floats(g.get()))
            EXPECT_EQ(v, want);
        EXPECT_EQ(g->IsEmpty(), bPositive);
    }
}

TEST(GridPerlin, ExpandedListsEndAt32Entries)
{
    int32_t out[Kesh::nMaxPerlinParams + 1] = {}, first = 0;
    ASSERT_EQ(Kesh::ExpandPerlinParams(-1, 50, 1, 1024, out, first), 32);
    EXPECT_EQ(first, 1);
    for (int i = 1; i <= 32; ++i)
        EXPECT_EQ(out[i], i <= 10 ? 1024 >> (i - 1) : 1) << i;
    ASSERT_EQ(Kesh::ExpandPerlinParams(-1, 30, 1, 100, out, first), 5);
    EXPECT_EQ((std::vector<int32_t>(out + 1, out + 6)), (std::vector<int32_t>{100, 30, 9, 3, 1}));
    ASSERT_EQ(Kesh::ExpandPerlinParams(5, 50, 3, 1024, out, first), 5);
    EXPECT_EQ((std::vector<int32_t>(out + 1, out + 6)), (std::vector<int32_t>{256, 512, 1024, 512, 256}));
    // A main level far above the list still ends, with the falling amplitudes below it.
    EXPECT_EQ(Kesh::ExpandPerlinParams(-1, 30, 12, 100, out, first), 16);
    EXPECT_EQ(first, 8);
    EXPECT_EQ(out[8], 1);
    EXPECT_EQ(Kesh::ExpandPerlinParams(2000000000, 99, 1999999999, 2000000000, out, first), 32);
    EXPECT_EQ(Kesh::ExpandPerlinParams(0, 50, 1, 1024, out, first), 0);
}

TEST(GridNoise, CellsAreTheGroupsOfFourDrawsInOrder)
{
    // Past one block of the generator's words, and a last group of one cell.
    alignas(16) const float f[4] = {0.5f, 0.25f, 2.0f, 1.0f};
    for (int n : {3, 50})
    {
        GridPtr g = Make(n, Tamb::Float32);
        Tamb::RandomGenMercenneTwister a(0), b(0);
        a.SeedInt(77);
        b.SeedInt(77);
        const Kesh::GridNoiseParams p{f, &a};
        Kesh::FillWithNoise(g.get(), &p);
        const Kesh::GridNoiseParams q{f, &b};
        for (int64_t i = 0; i < g->GetCount(); i += 4)
        {
            float group[4];
            q.NextGroup(group);
            for (int64_t k = 0; k < 4 && i + k < g->GetCount(); ++k)
                ASSERT_EQ(g->GetFloat(i + k), group[k]) << n << " " << i + k;
        }
        EXPECT_EQ(a.Next(), b.Next());
    }
}

TEST(GridShapes, ConeScaledOnSides1And512)
{
    std::vector<int16_t> one(1, 5);
    Kesh::GridConeCells(one.data(), 1, 0, 0, true);
    EXPECT_EQ(one[0], 0);
    std::vector<int16_t> big(512 * 512);
    Kesh::GridConeCells(big.data(), 512, 0, 0, true);
    const int64_t D = 2 * 511 * 511;
    for (auto [x, y] : {std::pair{511, 511}, {511, 0}, {300, 400}, {1, 0}})
    {
        const int64_t d2 = int64_t(x) * x + int64_t(y) * y;
        EXPECT_EQ(big[size_t(y) * 512 + x], int16_t(uint16_t((d2 * 8192 / D) * 8192 / D))) << x << "," << y;
    }
    // Past side 362 d^2 x 8192 needs more than 32 bits: the far corner is 8192^2 / D.
    EXPECT_EQ(big[511 * 512 + 511], 8192 * 8192 / D);
    std::vector<int16_t> dir(512 * 512);
    Kesh::GridDirectionCells(dir.data(), 512, 0, 0, 0, 0, 2000000000);
    EXPECT_EQ(dir[511 * 512], int16_t(uint16_t(uint64_t(int64_t(2000000000) * 5400 / 10800))));
}

} // namespace

// The turned draw against the cell-by-cell model, bit for bit, in every operator with and without
// a mask: odd and even sides, sources larger and smaller than the destination, one-cell grids,
// turns that land exactly on cells (the last row and column blend fewer corners), moves that put
// part of the source outside, scales and corner placement. Destinations hold signed zeros, masks
// signed zeros and NaN.
TEST(GridDraw, TurnedDrawsMatchTheCellModelBitForBit)
{
    struct Case
    {
        int nDst, nSrc;
        rgrref::DrawSpec spec;
    };
    const Case cases[] = {
        {64, 64, {1800, 0, 0, 100, 100, 0, 100, false, '+'}},   {33, 17, {1800, 0, 0, 100, 100, 0, 100, false, '+'}},
        {17, 33, {-4500, 3, -2, 73, 150, 25, 100, false, '+'}}, {31, 31, {0, 1, 0, 100, 100, 0, 100, false, '+'}},
        {30, 30, {0, 0, 1, 100, 100, 0, 100, false, '+'}},      {63, 63, {0, 0, 0, 101, 100, 0, 101, false, '+'}},
        {37, 20, {5400, 0, 0, 100, 100, 0, 100, false, '+'}},   {45, 45, {10800, -5, 7, 250, 100, 0, 100, true, '+'}},
        {9, 5, {12345, 0, 0, 300, -200, 50, 1000, false, '+'}}, {2, 3, {900, 0, 0, 100, 100, 0, 100, false, '+'}},
        {1, 1, {1800, 0, 0, 100, 100, 0, 100, false, '+'}},     {50, 1, {600, 0, 0, 100, 100, 0, 100, false, '+'}},
        {40, 40, {0, 0, 0, 50, 100, 0, 100, false, '+'}},       {32, 32, {2000, 40, -40, 100, 100, 0, 100, false, '+'}},
        {23, 23, {0, 0, 0, 125, 100, 0, 100, false, '+'}},      {29, 41, {-21600 + 7, 2, 3, 100, 33, -7, 10, true, '+'}},
    };
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> val(-100.0f, 100.0f);
    const float fNaN = std::numeric_limits<float>::quiet_NaN();
    for (const Case& k : cases)
        for (char op : {'+', '-', '=', '*', '>', '<'})
            for (bool bMasked : {false, true})
            {
                GridPtr src = Make(k.nSrc, Tamb::Float32), dst = Make(k.nDst, Tamb::Float32);
                GridPtr mask = Make(k.nDst, Tamb::Float32);
                auto* s = static_cast<float*>(src->m_pData);
                auto* d = static_cast<float*>(dst->m_pData);
                auto* m = static_cast<float*>(mask->m_pData);
                for (int64_t i = 0; i < src->GetCount(); ++i)
                    s[i] = val(rng);
                for (int64_t i = 0; i < dst->GetCount(); ++i)
                {
                    const uint32_t u = rng() % 8;
                    d[i] = u == 0 ? -0.0f : val(rng);
                    m[i] = u < 2 ? 1.0f : u == 2 ? 0.0f : u == 3 ? -0.0f : u == 4 ? fNaN : val(rng);
                }
                std::vector<float> want = Floats(dst.get());
                const std::vector<float> vSrc = Floats(src.get()), vMask = Floats(mask.get());
                rgrref::DrawSpec spec = k.spec;
                spec.cOp = op;
                rgrref::Draw(want, k.nDst, vSrc, k.nSrc, bMasked ? &vMask : nullptr, spec);
                Kesh::GridDrawParams p;
                p.m_bTopLeft = spec.bTopLeft;
                p.m_nX = spec.nX;
                p.m_nY = spec.nY;
                p.m_nAngle = spec.nAngle;
                p.m_nSizeScale = spec.nSizeScale;
                p.m_nMul = spec.nMul;
                p.m_nAdd = spec.nAdd;
                p.m_nParamScale = spec.nParamScale;
                p.m_cOp = op;
                Kesh::GridDraw(dst.get(), src.get(), bMasked ? mask.get() : nullptr, p);
                EXPECT_TRUE(SameBits(Floats(dst.get()), want))
                    << "sides " << k.nDst << " <- " << k.nSrc << ", angle " << spec.nAngle << ", op " << op
                    << (bMasked ? ", masked" : "");
            }
}
