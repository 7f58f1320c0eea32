// Circle stamps and checks, their dispatch, the random-position collectors and the integer noise
// cells: table cases, then random calls against the reference model (rgReferenceQueries.h).
// Then the random draws' one native case, a state whose next word is 0x80000000.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <random>
#include <tuple>
#include <vector>

#include "Kesh/math/luaMath.h"
#include "Kesh/raster/luaXMGrid.h"
#include "Kesh/raster/luaXMGridInternal.h"
#include "Kesh/raster/rgGridStats.h"
#include "Kesh/raster/rgQueries.h"
#include "Kesh/raster/rgResample.h"
#include "Tamb/math/mathRandom.h"
#include "lua/lua.h"
#include "luaStateFixture.h"
#include "rgReferenceQueries.h"

namespace {

using Kesh::BaseGrid;
using Kesh::GridCircleParams;

// Owns one grid for a scope: made in the constructor, destroyed in the destructor. Keep it a named
// local and hand on only the raw pointer g.
struct GridPtr
{
    BaseGrid* g;
    GridPtr(int32_t n, int p) : g(Kesh::CreateXMGrid(n, p)) {}
    ~GridPtr() { BaseGrid::DestroyUnheld(g); }
    BaseGrid* operator->() const { return g; }
    uint8_t* bytes() const { return static_cast<uint8_t*>(g->m_pData); }
};

// Copies the whole cell buffer by its size in bytes, so a comparison also covers the unused bits
// at the end of a UInt1 grid.
std::vector<uint8_t> Bytes(const BaseGrid* g)
{
    const auto* b = static_cast<const uint8_t*>(g->m_pData);
    return std::vector<uint8_t>(b, b + g->m_nDataSize);
}

// Runs a call through the dispatcher of its operation.
void Dispatch(BaseGrid* g, rgref::CircleCall& c)
{
    // The bounds travel in a record that the operation may write to, which is how Check returns
    // its minimum and maximum. Max, Clamp and Set are not given the record, so for them the bounds
    // come back unchanged.
    GridCircleParams r{c.fMin, c.fMax, c.nMin, c.nMax};
    const Tamb::Point p(c.cx, c.cy);
    switch (c.op)
    {
    case rgref::CircleOp::Add: Kesh::GridAddCircle(g, &r, c.value, c.scale, p, c.inner, c.step, c.outer); break;
    case rgref::CircleOp::Mul: Kesh::GridMulCircle(g, &r, c.value, c.scale, p, c.inner, c.step, c.outer); break;
    case rgref::CircleOp::Max: Kesh::GridMaxCircle(g, c.value, c.scale, p, c.inner, c.step, c.outer); break;
    case rgref::CircleOp::Clamp: Kesh::GridClampCircle(g, c.value, c.scale, p, c.inner, c.step, c.outer); break;
    case rgref::CircleOp::Set: Kesh::GridSetCircle(g, c.value, c.scale, p, c.inner, c.step, c.outer); break;
    case rgref::CircleOp::Check: Kesh::GridCheckCircle(g, &r, p, c.inner, c.step, c.outer); break;
    }
    // Copied back for every operation, so a test can also see a bound that should have stayed as
    // it was.
    c.fMin = r.m_fMin;
    c.fMax = r.m_fMax;
    c.nMin = r.m_nMin;
    c.nMax = r.m_nMax;
}

// Fills in a call with the widest bounds, the largest finite floats and the int limits. The scale
// is not set here and keeps the default of CircleCall; tests that need narrower bounds change them
// afterwards.
rgref::CircleCall Call(rgref::CircleOp op, int32_t value, int32_t cx, int32_t cy, int32_t inner, int32_t step,
                       int32_t outer)
{
    rgref::CircleCall c;
    c.op = op;
    c.value = value;
    c.cx = cx;
    c.cy = cy;
    c.inner = inner;
    c.step = step;
    c.outer = outer;
    c.fMin = -3.4028235e38f;
    c.fMax = 3.4028235e38f;
    c.nMin = INT32_MIN;
    c.nMax = INT32_MAX;
    return c;
}

// The cells (x, y) that a call changed from 0 (value written where the grid held 0).
std::vector<std::pair<int, int>> Touched(const BaseGrid* g)
{
    // Lists the cells row by row, so an expected list must be in that order. A cell that was
    // written with 0 does not appear.
    std::vector<std::pair<int, int>> v;
    for (int y = 0; y < g->m_nSize; ++y)
        for (int x = 0; x < g->m_nSize; ++x)
            if (g->GetFloat(int64_t(y) * g->m_nSize + x) != 0.0f)
                v.emplace_back(x, y);
    return v;
}

TEST(GridCircle, RadiiRoundOutwardAndTheRingIsExclusive)
{
    using Op = rgref::CircleOp;
    // Step 100: 120 and 130 both round to 150, no ring: every point within 150 (d2 <= 22500).
    GridPtr g(8, rgref::kInt16);
    auto c = Call(Op::Set, 7, 250, 250, 120, 100, 130);
    Dispatch(g.g, c);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
        {
            // The centre (250, 250) lies between grid points. The four round it are at 50 * 50 * 2
            // = 5000 and are written; the next ones are at 150 * 150 + 50 * 50 = 25000, just
            // outside.
            const int64_t d2 = int64_t(250 - 100 * x) * (250 - 100 * x) + int64_t(250 - 100 * y) * (250 - 100 * y);
            EXPECT_EQ(g->GetInt(y * 8 + x), d2 <= 22500 ? 7 : 0) << x << "," << y;
        }
    // A negative inner and a smaller outer radius: radius 0, the centre's own point only.
    GridPtr h(8, rgref::kInt8);
    // The centre is in the units of the step, so (200, 300) at step 100 is cell (2, 3).
    c = Call(Op::Set, 9, 200, 300, -5, 100, -10);
    Dispatch(h.g, c);
    EXPECT_EQ(Touched(h.g), (std::vector<std::pair<int, int>>{{2, 3}}));
    // Step 1 keeps the radii: inner 2 full, ring to 4 with (4 - 3) / (4 - 2) of 100, 4 itself out.
    GridPtr s(10, rgref::kInt16);
    c = Call(Op::Set, 100, 5, 5, 2, 1, 4);
    Dispatch(s.g, c);
    // The three cells lie 2, 3 and 4 below the centre: the edge of the full disc, the middle of
    // the ring and the excluded outer radius.
    EXPECT_EQ(s->GetInt(7 * 10 + 5), 100);
    EXPECT_EQ(s->GetInt(8 * 10 + 5), 50);
    EXPECT_EQ(s->GetInt(9 * 10 + 5), 0);
    // d2 = R2 gets the full value when the ring is empty: step 1, radius 3, (5, 8).
    GridPtr e(10, rgref::kInt16);
    c = Call(Op::Set, 100, 5, 5, 3, 1, 3);
    Dispatch(e.g, c);
    EXPECT_EQ(e->GetInt(8 * 10 + 5), 100);
    // Far outside touches nothing; on the corner only the quarter inside.
    GridPtr o(6, rgref::kFloat32);
    c = Call(Op::Set, 100, -100000, 50, 1000, 10, 2000);
    Dispatch(o.g, c);
    EXPECT_TRUE(Touched(o.g).empty());
    c = Call(Op::Set, 100, 0, 0, 20, 10, 0);
    Dispatch(o.g, c);
    // Radius 20 at step 10 takes the cells with x * x + y * y up to 4, so (1, 1) is in and (2, 1)
    // is out. The outer radius of 0, smaller than the inner one, adds no ring.
    EXPECT_EQ(Touched(o.g), (std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {0, 2}}));
    // Radii and step at the int limits stay exact: every cell inside, nothing wraps.
    for (int p = 0; p < 4; ++p)
    {
        GridPtr big(4, p);
        c = Call(Op::Set, 1, 0, 0, INT32_MAX, 1, INT32_MAX);
        Dispatch(big.g, c);
        EXPECT_EQ(Touched(big.g).size(), 16u) << p;
        GridPtr wide(4, p);
        // Centre, radii and step are all at the limits, so the expected cells come from the model
        // and are compared as bytes.
        c = Call(Op::Set, 1, INT32_MAX, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX);
        Dispatch(wide.g, c);
        rgref::Buffer m(wide->m_nDataSize);
        auto mc = c;
        rgref::ModelCircle(p, m.get(), 4, mc);
        EXPECT_EQ(Bytes(wide.g), std::vector<uint8_t>(m.get(), m.get() + wide->m_nDataSize)) << p;
    }
}

TEST(GridCircle, RulesByPacking)
{
    using Op = rgref::CircleOp;
    // Int8 sums wrap when the bounds are the int limits; the bounds clamp otherwise.
    GridPtr a(4, rgref::kInt8);
    a->SetInt(0, 120);
    auto c = Call(Op::Add, 20, 0, 0, 0, 1, 0);
    Dispatch(a.g, c);
    // 120 + 20 = 140 does not fit an Int8 cell, which keeps 140 - 256 = -116.
    EXPECT_EQ(a->GetInt(0), -116);
    a->SetInt(0, 100);
    c = Call(Op::Add, 100, 0, 0, 0, 1, 0);
    // Only the upper bound is narrowed: the sum of 200 is cut to 120 before it is stored, and so
    // does not wrap.
    c.nMax = 120;
    Dispatch(a.g, c);
    EXPECT_EQ(a->GetInt(0), 120);
    // UInt1: 5 sets the disc, 0 clears it; ring weights truncating to 0 clear.
    GridPtr b(8, rgref::kUInt1);
    c = Call(Op::Set, 5, 3, 3, 2, 1, 0);
    Dispatch(b.g, c);
    // A disc of radius 2 has 13 cells and one of radius 1 has 5, so clearing the inner disc leaves
    // 8.
    EXPECT_EQ(Touched(b.g).size(), 13u);
    c = Call(Op::Set, 0, 3, 3, 1, 1, 0);
    Dispatch(b.g, c);
    EXPECT_EQ(Touched(b.g).size(), 8u);
    // With an inner radius of 0 every cell but the centre lies in the ring, where the weight is
    // below 1 and 1 times it truncates to 0. So the 8 cells left over are cleared too.
    c = Call(Op::Set, 1, 3, 3, 0, 1, 3);
    Dispatch(b.g, c);
    EXPECT_EQ(Touched(b.g), (std::vector<std::pair<int, int>>{{3, 3}}));
    // Clamp 10 on Int16: -5 to 0, 20 to 10, 3 stays.
    GridPtr k(4, rgref::kInt16);
    k->SetInt(0, -5);
    k->SetInt(1, 20);
    k->SetInt(2, 3);
    c = Call(Op::Clamp, 10, 0, 0, 3, 1, 0);
    Dispatch(k.g, c);
    EXPECT_EQ(k->GetInt(0), 0);
    EXPECT_EQ(k->GetInt(1), 10);
    EXPECT_EQ(k->GetInt(2), 3);
    // Mul 2: Float32 at scale 100 times 0.02, Int16 doubled.
    GridPtr f(4, rgref::kFloat32), i(4, rgref::kInt16);
    // On side 4 cell 5 is (1, 1), the centre of the stamp below.
    f->SetFloat(5, 50.0f);
    i->SetInt(5, 21);
    c = Call(Op::Mul, 2, 1, 1, 1, 1, 0);
    Dispatch(f.g, c);
    Dispatch(i.g, c);
    // The scale divides the factor only on Float32, 2 / 100; the Int16 cell is simply doubled. The
    // expected float is worked out the same way, so it rounds alike.
    EXPECT_EQ(f->GetFloat(5), 50.0f * (2.0f / 100.0f));
    EXPECT_EQ(i->GetInt(5), 42);
    // Check over disc and ring, cells unchanged; nothing inside keeps the start values.
    GridPtr ch(6, rgref::kInt16);
    // Each cell holds its index less 10, so an extreme value tells which cell it came from.
    for (int n = 0; n < 36; ++n)
        ch->SetInt(n, n - 10);
    const auto before = Bytes(ch.g);
    c = Call(Op::Check, 0, 2, 2, 1, 1, 2);
    // The bounds start the wrong way round, so the first cell looked at replaces both.
    c.nMin = INT32_MAX;
    c.nMax = INT32_MIN;
    Dispatch(ch.g, c);
    EXPECT_EQ(Bytes(ch.g), before);
    // Were the outer radius of 2 included, the minimum would be -8 from (2, 0) and the maximum 16
    // from (2, 4); the ring's farthest cells are the diagonal ones, at 1.41.
    EXPECT_EQ(c.nMin, 1 + 6 * 1 - 10);  // (1, 1) in the ring
    EXPECT_EQ(c.nMax, 3 + 6 * 3 - 10);  // (3, 3)
    c = Call(Op::Check, 0, -50, -50, 1, 1, 2);
    c.nMin = INT32_MAX;
    c.nMax = INT32_MIN;
    Dispatch(ch.g, c);
    EXPECT_EQ(c.nMin, INT32_MAX);
    EXPECT_EQ(c.nMax, INT32_MIN);
}

TEST(GridCircle, DispatchReachesEachPackingAndRefusesOthers)
{
    using Op = rgref::CircleOp;
    // The four packing values are 0 to 3, and each result is compared with the model's.
    for (int p = 0; p < 4; ++p)
    {
        GridPtr g(5, p);
        for (int n = 0; n < 25; ++n)
            g->SetInt(n, n % 3);
        auto c = Call(Op::Check, 0, 200, 200, 100, 100, 150);
        c.fMin = 1e30f;
        c.fMax = -1e30f;
        c.nMin = INT32_MAX;
        c.nMax = INT32_MIN;
        rgref::CircleCall m = c;
        Dispatch(g.g, c);
        // The model reads the grid's own cells after the call, which works because Check does not
        // change them.
        rgref::ModelCircle(p, g.bytes(), 5, m);
        EXPECT_EQ(c.fMin, m.fMin) << p;
        EXPECT_EQ(c.fMax, m.fMax) << p;
        EXPECT_EQ(c.nMin, m.nMin) << p;
        EXPECT_EQ(c.nMax, m.nMax) << p;
        // An unknown packing value leaves cells and record alone.
        const auto before = Bytes(g.g);
        // The value is put back below, before the grid is destroyed. In between, its cells are not
        // read through GetInt or GetFloat.
        g->m_packing = 7;
        auto bad = Call(Op::Add, 5, 200, 200, 100, 100, 150);
        Dispatch(g.g, bad);
        auto chk = Call(Op::Check, 0, 200, 200, 100, 100, 150);
        Dispatch(g.g, chk);
        g->m_packing = p;
        EXPECT_EQ(Bytes(g.g), before);
        // The record still has the full range it started with, while a check that had run would
        // have taken in the cells.
        EXPECT_EQ(chk.nMin, INT32_MIN);
        EXPECT_EQ(chk.nMax, INT32_MAX);
    }
}

TEST(GridCircle, RandomCallsMatchTheModel)
{
    std::mt19937 rng(104);
    auto pick = [&](std::initializer_list<int32_t> v) { return *(v.begin() + rng() % v.size()); };
    for (int t = 0; t < 3000; ++t)
    {
        // Any of the four packings, on sides from 1 to 23.
        const int p = int(rng() % 4);
        const int32_t n = int32_t(1 + rng() % 23);
        GridPtr g(n, p);
        for (int64_t i = 0; i < g->GetCount(); ++i)
            p == rgref::kFloat32 ? g->SetFloat(i, float(int32_t(rng() % 2001) - 1000) / 8.0f)
                                 : g->SetInt(i, int32_t(rng() % 65536) - 32768);
        // The draws are arguments of one call, and C++ leaves the order of their evaluation open.
        // Seed 104 can therefore give other cases with another compiler, and a case number is only
        // good for the same build.
        rgref::CircleCall c = Call(rgref::CircleOp(rng() % 6), pick({0, 1, -1, 5, 100, -300, 70000, INT32_MAX, INT32_MIN}),
                                   int32_t(rng() % 4000) - 1000, int32_t(rng() % 4000) - 1000,
                                   pick({-5, 0, 1, 99, 250, 777, 5000, INT32_MAX}), pick({1, 2, 3, 50, 100, 333}),
                                   pick({-1, 0, 10, 300, 800, 1500, INT32_MAX}));
        c.scale = pick({1, 100, 1000});
        // Half of the calls get narrow bounds. The upper one is the lower one plus a draw that is
        // not negative, so the two are never crossed.
        if (rng() % 2)
        {
            c.nMin = int32_t(rng() % 400) - 200;
            c.nMax = c.nMin + int32_t(rng() % 400);
            c.fMin = float(c.nMin) / 10.0f;
            c.fMax = float(c.nMax) / 10.0f;
        }
        rgref::Buffer m(g->m_nDataSize);
        // The model gets its copy of the cells before Dispatch changes the grid.
        std::memcpy(m.get(), g->m_pData, g->m_nDataSize);
        rgref::CircleCall mc = c;
        rgref::ModelCircle(p, m.get(), n, mc);
        Dispatch(g.g, c);
        ASSERT_EQ(Bytes(g.g), std::vector<uint8_t>(m.get(), m.get() + g->m_nDataSize))
            << "case " << t << " packing " << p << " op " << int(c.op);
        ASSERT_EQ(c.nMin, mc.nMin);
        ASSERT_EQ(c.nMax, mc.nMax);
        // A NaN is unequal to itself, so the second half accepts a NaN on both sides, which a
        // plain comparison would reject.
        ASSERT_TRUE(c.fMin == mc.fMin || (c.fMin != c.fMin && mc.fMin != mc.fMin));
        ASSERT_EQ(c.fMax, mc.fMax);
    }
}

// ---- collectors and noise ---------------------------------------------------------------------

TEST(GridRandomPosKernels, BoundsMasksAndTheIndex)
{
    GridPtr b(5, rgref::kUInt1);
    for (int i : {0, 3, 7, 24})
        b->SetInt(i, 1);
    // Empties the shared candidate list before each run and returns a copy, so a later run does
    // not disturb an earlier result.
    auto collect = [&](int32_t lo, int32_t hi) {
        Kesh::g_RandomPosCandidates.clear();
        Kesh::GridRandomPosParams r{nullptr, nullptr, 0, lo, hi};
        Kesh::GridRandomPos<Tamb::UInt1>(&r, b->m_pData, 25);
        // The index counts the cells gone through, 25, not the 4 candidates found.
        EXPECT_EQ(r.m_nIndex, 25);
        return Kesh::g_RandomPosCandidates;
    };
    EXPECT_EQ(collect(0, 1), (std::vector<int64_t>{0, 3, 7, 24}));
    // The range is open below and closed above, so the set cells are in (0, 1], while nothing is
    // in (1, 1].
    EXPECT_TRUE(collect(1, 1).empty());
    // An all-zero mask takes nothing but still counts every cell; a count of 0 counts none.
    GridPtr zero(5, rgref::kInt8);
    Kesh::g_RandomPosCandidates.clear();
    Kesh::GridRandomPosParams r{nullptr, nullptr, 10, -100, 100};
    Kesh::GridRandomPosMasked<Tamb::UInt1, Tamb::Int8>(&r, b->m_pData, zero->m_pData, 25);
    // The index goes on from its starting value: 10 + 25 = 35. That lets one count run over
    // several calls.
    EXPECT_EQ(r.m_nIndex, 35);
    Kesh::GridRandomPosMasked<Tamb::UInt1, Tamb::Int8>(&r, b->m_pData, zero->m_pData, 0);
    EXPECT_EQ(r.m_nIndex, 35);
    EXPECT_TRUE(Kesh::g_RandomPosCandidates.empty());
}

TEST(GridRandomPosKernels, CandidatesMatchTheModel)
{
    std::mt19937 rng(7);
    for (int t = 0; t < 400; ++t)
    {
        // A mask packing of -1 stands for no mask. The mask grid is still made, as packing 0,
        // because the loop below fills it either way.
        const int p = int(rng() % 4), m = int(rng() % 5) - 1;
        const int32_t n = int32_t(1 + rng() % 30);
        GridPtr g(n, p), mask(n, m < 0 ? 0 : m);
        for (int64_t i = 0; i < g->GetCount(); ++i)
        {
            p == rgref::kFloat32 ? g->SetFloat(i, float(int32_t(rng() % 300) - 100) / 100.0f)
                                 : g->SetInt(i, int32_t(rng() % 300) - 100);
            m == rgref::kFloat32 ? mask->SetFloat(i, float(int32_t(rng() % 3) - 1) * 1e-7f * float(rng() % 3))
                                 : mask->SetInt(i, int32_t(rng() % 3) - 1);
        }
        // hi is never below lo; when they are equal, the range is empty.
        const int32_t lo = int32_t(rng() % 200) - 100, hi = lo + int32_t(rng() % 200), s = 100;
        const float fr = 1.0f / float(s);
        // The bounds go in twice, as floats divided by the scale and as the plain integers. Which
        // pair counts depends on the packings, as bFloat shows below.
        Kesh::GridRandomPosParams r{Kesh::GridSplat(0, float(lo) * fr), Kesh::GridSplat(1, float(hi) * fr), 0, lo, hi};
        Kesh::g_RandomPosCandidates.clear();
        Kesh::GridRandomPosCandidates(g.g, m < 0 ? nullptr : mask.g, &r);
        // One Float32 grid is enough, source or mask: an integer source under a float mask is
        // compared with the scaled bounds too.
        const bool bFloat = p == rgref::kFloat32 || m == rgref::kFloat32;
        const auto expected =
            bFloat ? rgref::ModelCollectFloat(p, g.bytes(), m, mask.bytes(), int32_t(g->GetCount()), float(lo) * fr,
                                              float(hi) * fr)
                   : rgref::ModelCollect(p, g.bytes(), m, mask.bytes(), int32_t(g->GetCount()), lo, hi, 0);
        ASSERT_EQ(Kesh::g_RandomPosCandidates, expected) << "case " << t << " packings " << p << "/" << m;
        // The index covers the whole grid, with or without a mask.
        ASSERT_EQ(r.m_nIndex, int32_t(g->GetCount()));
    }
}

TEST(GridNoiseKernels, AmplitudesAndSeeds)
{
    // Returns a bare grid that the caller has to destroy. The generator lives only inside this
    // lambda, and the parameters that point to it end with it.
    auto fill = [](int p, int32_t n, int32_t nAmp, int32_t nSeed) {
        BaseGrid* g = Kesh::CreateXMGrid(n, p);
        Tamb::RandomGenMercenneTwister gen(0);
        gen.SeedInt(nSeed);
        Kesh::GridNoiseParams np;
        np.m_pGenerator = &gen;
        np.m_nAmplitude = nAmp;
        // The cells start at 1, so that the amplitude of 0 has something to clear.
        for (int64_t i = 0; i < g->GetCount(); ++i)
            g->SetInt(i, 1);
        Kesh::FillWithNoise(g, &np);
        return g;
    };
    // Amplitude 0 clears every cell.
    BaseGrid* z = fill(rgref::kInt16, 9, 0, 3);
    EXPECT_TRUE(z->IsEmpty());
    BaseGrid::DestroyUnheld(z);
    // Amplitude 1 sets about half the bits.
    BaseGrid* b = fill(rgref::kUInt1, 64, 1, 5);
    int nSet = 0;
    for (int64_t i = 0; i < b->GetCount(); ++i)
        nSet += b->GetInt(i);
    // Of 64 * 64 = 4096 cells, more than 1638 and fewer than 2457 must be set.
    EXPECT_GT(nSet, 4096 * 4 / 10);
    EXPECT_LT(nSet, 4096 * 6 / 10);
    // Amplitude 300 on Int8 keeps the low 8 bits of each draw's cell, in cell order; the same seed
    // gives the same grid.
    BaseGrid* w = fill(rgref::kInt8, 11, 300, 9);
    BaseGrid* w2 = fill(rgref::kInt8, 11, 300, 9);
    EXPECT_TRUE(w->Equals(w2));
    Tamb::RandomGenMercenneTwister gen(0);
    gen.SeedInt(9);
    bool bWrapped = false;
    for (int64_t i = 0; i < w->GetCount(); ++i)
    {
        // Replays the generator from the same seed with one draw per cell, so a kernel that drew
        // in another order, or more often, would fail here.
        const int64_t q = rgref::ModelNoise(gen.Next(), 300);
        bWrapped |= q > 127;
        // The model's value is cut to its low 8 bits and read as signed: 200 becomes -56.
        ASSERT_EQ(w->GetInt(i), int32_t(int8_t(uint8_t(q)))) << i;
    }
    // Makes sure that this seed gave at least one value above 127, as otherwise the wrapping would
    // not have been tested.
    EXPECT_TRUE(bWrapped);
    BaseGrid::DestroyUnheld(w);
    BaseGrid::DestroyUnheld(w2);
    BaseGrid::DestroyUnheld(b);
    // Negative amplitudes round symmetrically.
    for (int32_t r : {0, 1, 1073741823, 1073741824, 2147483647})
        for (int32_t a : {-7, 7, -300, 32767})
        {
            const int64_t q = rgref::ModelNoise(r, a), qn = rgref::ModelNoise(r, -a);
            EXPECT_EQ(q, -qn);
        }
}

// ---- the draw of the one word without a positive absolute value -------------------------------

class GridRandomPosDraw : public LuaStateTest
{
};

// Writes the word into the state itself, because waiting for a seed to draw it is not practical.
TEST_F(GridRandomPosDraw, WordOf0x80000000TakesTheNonNegativeRemainder)
{
    Kesh::RegisterXMGridLua(L);
    // Three cells match the range used below, in cell order (1, 0), (2, 1) and (3, 2), so the draw
    // is taken modulo 3.
    ASSERT_EQ(Run("g = grid(4, 16) g:set(1, 0, 5) g:set(2, 1, 5) g:set(3, 2, 5) rs = RandState(1)"), "");
    lua_getglobal(L, "rs");
    MersenneState* s = Kesh::LuaCheckRandState(L, -1, true);
    // The state stays alive after the pop, because the global rs still refers to it.
    lua_pop(L, 1);
    ASSERT_NE(s, nullptr);
    // The index is a byte offset, so a quarter of it is the next word. The remainder keeps the
    // write inside the array when the index is at the end.
    s->words[s->index / 4 % kMersenneWords] = 0x80000000u;
    // At the end of the words the index goes back to 0, with the value in the first word, so the
    // next draw finds it there.
    if (s->index >= kMersenneEnd)
    {
        s->index = 0;
        s->words[0] = 0x80000000u;
    }
    // -2147483648 mod 3 is 1: the second candidate in cell order, (2, 1).
    ASSERT_EQ(Run("local t = g:RandomPos(0, 100, 100, rs) assert(#t == 1) p = t[1]"), "");
    ASSERT_EQ(Run("if p:x() ~= 2 or p:y() ~= 1 then raise('drew ' .. tostring(p)) end"), "");
    EXPECT_TRUE(TakeLuaErrors().empty());
}

} // namespace

namespace {

// The box of the cells in (lo, hi], cell by cell.
bool ModelBox(const BaseGrid* g, float lo, float hi, int32_t aBox[4])
{
    // Fills the box as smallest x, smallest y, largest x, largest y. With no match it returns
    // false and leaves the box alone.
    const int32_t n = g->m_nSize;
    bool bAny = false;
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x)
        {
            const float v = g->GetFloat(int64_t(y) * n + x);
            // Written as a negated range test, so a NaN, for which both comparisons are false, is
            // passed over.
            if (!(lo < v && v <= hi))
                continue;
            // The first match sets all four sides, so the caller's starting values have no part in
            // the box.
            if (!bAny)
                aBox[0] = aBox[2] = x, aBox[1] = aBox[3] = y;
            aBox[0] = std::min(aBox[0], x), aBox[2] = std::max(aBox[2], x);
            aBox[1] = std::min(aBox[1], y), aBox[3] = std::max(aBox[3], y);
            bAny = true;
        }
    return bAny;
}

} // namespace

TEST(GridBBox, MatchesAtEveryLaneAndRowEdge)
{
    // Sides around the vector widths, matches placed at row starts, ends and lane borders, and
    // the bounds themselves (open below, closed above) among the other cells.
    std::mt19937 rng(11);
    for (int p : {int(Tamb::Int8), int(Tamb::Int16), int(Tamb::Float32)})
        for (int32_t n : {1, 3, 4, 7, 8, 9, 15, 16, 17, 31, 33, 70})
            for (int round = 0; round < 12; ++round)
            {
                GridPtr g(n, p);
                const int64_t nCells = int64_t(n) * n;
                // The filler is 0 or 10, below and above the range, so a search that tests only
                // one of the bounds finds too much.
                for (int64_t i = 0; i < nCells; ++i)
                    g->SetFloat(i, rng() % 2 ? 0.0f : 10.0f);
                // Between 0 and 3 matches, so some grids have none and the search must return
                // false.
                const int nMatches = int(rng() % 4);
                for (int k = 0; k < nMatches; ++k)
                {
                    const int32_t y = int32_t(rng() % uint32_t(n));
                    // The first and last column, a random one, and columns 8 and 15, held to the
                    // last column on small sides.
                    const int32_t aX[] = {0, n - 1, int32_t(rng() % uint32_t(n)), std::min(n - 1, 8), std::min(n - 1, 15)};
                    // Two thirds of the matches are 3 and the others exactly 5, the bound that
                    // still counts.
                    g->SetFloat(int64_t(y) * n + aX[rng() % 5], rng() % 3 ? 3.0f : 5.0f);
                }
                int32_t aBox[4] = {-1, -1, -1, -1}, aModel[4] = {-1, -1, -1, -1};
                const bool bFound = Kesh::GridValueRangeBox(g.g, 2, 5, 1, aBox);
                ASSERT_EQ(bFound, ModelBox(g.g, 2.0f, 5.0f, aModel)) << p << " " << n;
                if (bFound)
                    for (int k = 0; k < 4; ++k)
                        EXPECT_EQ(aBox[k], aModel[k]) << p << " " << n << " corner " << k;
            }
}

TEST(GridCenterOfMass, ZeroAndNaNCellsCountForNothing)
{
    // Weights on a few cells; the zeros, negative zeros and NaN between them change nothing.
    GridPtr g(33, Tamb::Float32), h(33, Tamb::Float32);
    // One NaN taken into a sum would make the whole centre a NaN, so its absence from the result
    // is a strict test.
    for (int64_t i = 0; i < 33 * 33; ++i)
        g->SetFloat(i, i % 3 == 0 ? -0.0f : i % 5 == 0 ? std::numeric_limits<float>::quiet_NaN() : 0.0f);
    // The weights go into both grids: g has them among the odd zeros and NaN, h among plain zeros.
    for (const auto& [x, y, w] : std::vector<std::tuple<int, int, float>>{{0, 0, 2.0f}, {32, 4, 1.0f}, {10, 30, 1.0f}})
    {
        g->SetFloat(int64_t(y) * 33 + x, w);
        h->SetFloat(int64_t(y) * 33 + x, w);
    }
    const Tamb::Point a = Kesh::GridCenterOfMass(g.g), b = Kesh::GridCenterOfMass(h.g);
    // Both means end in .5, so they also fix the rounding: halves go up.
    EXPECT_EQ(a.x, 11);  // (32 + 10) / 4 = 10.5
    EXPECT_EQ(a.y, 9);   // (4 + 30) / 4 = 8.5
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
}
