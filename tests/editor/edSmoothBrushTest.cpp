// Smoothing and erosion: the blur and the erosion on their own (any map shape), and both brushes
// on the editor's 65 x 65 map with a camera in the current view.
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "Kesh/objects/objWorld.h"
#include "Kesh/raster/rgGrid.h"
#include "Kesh/session/sesCameras.h"
#include "Kesh/session/sesRealm.h"
#include "Kesh/session/sesViewsLayout.h"
#include "edSmoothBrush.h"
#include "edTestWorld.h"

namespace {

using ed_test::EditorWorld;
using namespace Tamb::Terminal;
using Tamb::Point;
namespace V = Kesh::Vars;

// A map of hills: every sample differs from its neighbours.
std::vector<uint16_t> Bumpy(int32_t w, int32_t h)
{
    // The value stays between 2000 and 8370 (5000 plus or minus 3000, plus at most 37 x 10), so
    // the cast to 16 bits cuts off nothing but the fraction.
    std::vector<uint16_t> v(size_t(w) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            v[size_t(y) * w + x] = uint16_t(5000 + 3000 * std::sin(x * 0.7) * std::cos(y * 0.45) + 37 * ((x * 7 + y * 13) % 11));
    return v;
}

// Each output is held against a plain mean over 2q + 1 samples, where an index off the line reads
// the nearest end. For q = 1 at index 0 the window is 1000, 1000, 1000 and gives 1000; at index 4
// it is 100, 65535, 7 with the sum 65642, and (65642 + 1) / 3 gives 21881.
TEST(SmoothBlur, LineBlurIsARoundedBoxFilterWithRepeatedEnds)
{
    const std::vector<uint16_t> in = {1000, 1000, 4000, 100, 65535, 7, 7, 900};
    // Radius 23 makes a window of 47 samples over a line of 8, so the repeated ends supply most of
    // every sum.
    for (int32_t q : {1, 2, 5, 23})
    {
        std::vector<uint16_t> out(in.size());
        EDIT::BlurLine(in.data(), out.data(), int32_t(in.size()), q);
        for (int64_t i = 0; i < int64_t(in.size()); ++i)
        {
            int64_t sum = 0;
            for (int64_t j = i - q; j <= i + q; ++j)
                sum += in[size_t(std::clamp<int64_t>(j, 0, int64_t(in.size()) - 1))];
            // Adding q, the whole part of half the odd divisor, turns the truncating division into
            // rounding to the nearest.
            const int64_t nearest = (sum + q) / (2 * q + 1);
            // The fixed-point reciprocal falls short only on exact multiples.
            EXPECT_LE(std::abs(int64_t(out[size_t(i)]) - nearest), 1) << q << " " << i;
        }
    }
    // No tolerance here: 1234 x 47 + 23 = 58021 leaves a remainder of 23 when divided by 47, far
    // from an exact multiple, so a flat line must come back unchanged even with a window wider
    // than itself.
    const std::vector<uint16_t> flat(9, 1234);
    std::vector<uint16_t> out(9);
    EDIT::BlurLine(flat.data(), out.data(), 9, 23);
    EXPECT_EQ(out, flat);
}

// Rows then columns, each line blurred three times: what the tasks must produce.
std::vector<uint16_t> ReferenceBlur(const std::vector<uint16_t>& v, int32_t w, int32_t x0, int32_t y0,
                                    int32_t x1, int32_t y1, int32_t q)
{
    // The result starts at 0xFFFF like the buffer the tests hand to ComputeSmoothedHeights.
    // Comparing whole buffers then checks the samples outside the rectangle as well, which must
    // keep that value.
    std::vector<uint16_t> rows(v.size()), out(v.size(), 0xFFFF);
    // The passes go from line to a, from a to b and from b back to a, so no pass reads the buffer
    // it writes and the third result ends in a.
    auto triple = [q](std::vector<uint16_t> line) {
        std::vector<uint16_t> a(line.size()), b(line.size());
        EDIT::BlurLine(line.data(), a.data(), int32_t(line.size()), q);
        EDIT::BlurLine(a.data(), b.data(), int32_t(line.size()), q);
        EDIT::BlurLine(b.data(), a.data(), int32_t(line.size()), q);
        return a;
    };
    // The line is cut to x0 up to but not including x1 before it is blurred. The repeated ends are
    // therefore the rectangle's own, and samples outside it have no influence.
    for (int32_t y = y0; y < y1; ++y)
    {
        const auto r = triple(std::vector<uint16_t>(v.begin() + y * w + x0, v.begin() + y * w + x1));
        for (int32_t x = x0; x < x1; ++x)
            rows[size_t(y) * w + x] = r[size_t(x - x0)];
    }
    // Columns are taken from the blurred rows, not from v. Each pass rounds to whole heights, so
    // doing columns first could shift a result by a unit, and the tests compare for equality.
    for (int32_t x = x0; x < x1; ++x)
    {
        std::vector<uint16_t> col;
        for (int32_t y = y0; y < y1; ++y)
            col.push_back(rows[size_t(y) * w + x]);
        const auto c = triple(col);
        for (int32_t y = y0; y < y1; ++y)
            out[size_t(y) * w + x] = c[size_t(y - y0)];
    }
    return out;
}

// Samples at both ends of the range beside ordinary ones: the largest window sums.
std::vector<uint16_t> Extremes(int32_t w, int32_t h)
{
    std::vector<uint16_t> v(size_t(w) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            // Three of the seven residues give the maximum, one gives 0 and three give a ramp that
            // wraps at 16 bits. Sample (0, 0) has k = 0 and is 65535, (0, 1) has k = 3 and is 0,
            // (1, 0) has k = 5 and is 997.
            const int32_t k = (x * 5 + y * 3) % 7;
            v[size_t(y) * w + x] = k < 3 ? uint16_t(65535) : k == 3 ? uint16_t(0) : uint16_t(x * 997 + y * 31);
        }
    return v;
}

TEST(SmoothBlur, EveryMapShapeBlursRowsAndColumnsOfTheirOwnLength)
{
    // 65 x 129 and 129 x 65 read and wrote past the transposed buffer when its side was the width.
    // Line counts and lengths off the vector widths, lines shorter than the window, radii that only
    // copy, and one past the vector form's largest radius.
    struct Case { int32_t w, h, x0, y0, x1, y1, q; bool bExtremes; };
    // The rectangles exclude x1 and y1, so 0, 0, 64, 64 on a 65 x 65 map leaves out the last row
    // and column. Radii 0 and -2 are the copying ones, and 16384 with 16385 stand on the two sides
    // of the vector form's limit.
    for (const Case& c : {Case{65, 65, 0, 0, 64, 64, 4, false}, Case{65, 129, 0, 0, 64, 128, 23, false},
                          Case{129, 65, 3, 2, 128, 60, 7, false}, Case{65, 129, 10, 70, 40, 128, 1, false},
                          Case{200, 70, 0, 0, 199, 69, 9, false}, Case{1, 1, 0, 0, 1, 1, 3, false},
                          Case{7, 5, 0, 0, 7, 5, 23, true}, Case{23, 19, 1, 2, 22, 19, 2, true},
                          Case{37, 41, 1, 3, 36, 40, 0, false}, Case{37, 41, 0, 0, 37, 41, -2, false},
                          Case{97, 53, 5, 4, 96, 51, 23, true}, Case{50, 33, 0, 1, 49, 33, 16384, true},
                          Case{50, 33, 2, 0, 47, 30, 16385, true}})
    {
        const std::vector<uint16_t> v = c.bExtremes ? Extremes(c.w, c.h) : Bumpy(c.w, c.h);
        std::vector<uint16_t> out(v.size(), 0xFFFF);
        EDIT::BlurTasks tasks;
        // The tasks are created for the size of the map, not of the rectangle, and must match the
        // w and h passed to the blur below.
        tasks.Create(c.w, c.h);
        EDIT::ComputeSmoothedHeights(v.data(), c.w, c.h, c.x0, c.y0, c.x1, c.y1, c.q, out.data(), tasks);
        EXPECT_EQ(out, ReferenceBlur(v, c.w, c.x0, c.y0, c.x1, c.y1, c.q)) << c.w << "x" << c.h << " q " << c.q;
    }
}

// The same blur is run without workers started here and then with three. Its rows and columns are
// split into tasks, so the result must not depend on which thread takes which task or in what
// order.
TEST(SmoothBlurThreads, WorkersBlurAsTheCallerAlone)
{
    const int32_t w = 300, h = 197;
    const std::vector<uint16_t> v = Bumpy(w, h);
    std::vector<uint16_t> alone(v.size(), 0xFFFF), shared(v.size(), 0xFFFF);
    EDIT::BlurTasks tasks;
    tasks.Create(w, h);
    EDIT::ComputeSmoothedHeights(v.data(), w, h, 1, 2, w - 1, h - 1, 11, alone.data(), tasks);
    Tamb::g_CPUTaskQueue.StartThreads(3, 1 << 20);
    // Several rounds, because the threads may share the work differently each time. They also
    // reuse one BlurTasks, which has to be ready again after every call.
    for (int i = 0; i < 3; ++i)
    {
        // Without the refill, a round that wrote nothing would pass on the result of the round
        // before.
        std::fill(shared.begin(), shared.end(), uint16_t(0xFFFF));
        EDIT::ComputeSmoothedHeights(v.data(), w, h, 1, 2, w - 1, h - 1, 11, shared.data(), tasks);
        EXPECT_EQ(shared, alone);
    }
    // The workers are told to go first and joined after, so that none is left running for the
    // tests that follow.
    Tamb::g_CPUTaskQueue.StartThreads(0, 0);
    Tamb::g_CPUTaskQueue.JoinRetiredThreads();
}

TEST(SmoothBlur, TheViewAreaFollowsTheCameraAndItsHeight)
{
    // The pose is in metres, position then height then direction, while the box is in map samples
    // of 100 units. The box is 630 samples wide both ways (664 - 34 and 242 + 388) and is not cut
    // to the map, hence the negative minimum.
    const EDIT::ViewPose pose{350.0f, 32.0f, 50.0f, 1.0f, 0.0f};
    const Tamb::Box b = EDIT::SmoothViewArea(&pose);
    EXPECT_EQ(b.min.x, 34); // 31500 behind the camera's line
    EXPECT_EQ(b.max.x, 664);
    EXPECT_EQ(b.min.y, -388);
    EXPECT_EQ(b.max.y, 242);
    // Above 100 m the area grows with the height.
    const EDIT::ViewPose high{350.0f, 32.0f, 300.0f, 1.0f, 0.0f};
    // At 300 m the half side is three times that at 50 m: (34968 - 94500) / 100 is -595 after
    // truncation. The centre stays at 34968, so the height changes the size alone.
    EXPECT_EQ(EDIT::SmoothViewArea(&high).min.x, (34968 - 3 * 31500) / 100);
    // With no camera the area is an empty box, which leaves nothing to smooth.
    EXPECT_EQ(EDIT::SmoothViewArea(nullptr), Tamb::Box(Point(0, 0), Point(0, 0)));
}

// ---- erosion ----

TEST(Erosion, APeakGivesItsSideNeighboursTwiceTheDiagonalShare)
{
    // One cell of height 1 on flat ground, and a single iteration, so the change can reach no
    // farther than the eight cells around it. The vector d is working space of the same size as
    // the field.
    const int32_t n = 8;
    std::vector<float> h(size_t(n) * n, 0.0f), d(h.size());
    h[4 * n + 4] = 1.0f;
    EDIT::ErodeParams p;
    p.nIterations = 1;
    ASSERT_TRUE(EDIT::ErodeField(h.data(), d.data(), n, p));
    const float side = h[3 * n + 4], diag = h[3 * n + 3];
    EXPECT_GT(diag, 0.0f);
    EXPECT_NEAR(side / diag, 2.0f, 1e-3f);
    // All four side neighbours receive the same product, so they must agree exactly and not just
    // closely.
    for (float f : {h[4 * n + 3], h[4 * n + 5], h[5 * n + 4]})
        EXPECT_EQ(f, side);
    // The peak loses its largest weighted drop; the neighbours get keep (1/32) of it, shared
    // by drop: the estimate of 1 / sum is good to about 12 bits.
    const float c = 1.0f - 0.005f, mu = c * 0.8f;
    // With the default values c is 0.995 and mu 0.796, so the peak falls to 0.204. The eight
    // neighbours together get 0.796 / 32, about 0.0249; the rest of the drop leaves the field, as
    // erosion does not keep the total height.
    EXPECT_NEAR(h[4 * n + 4], 1.0f - mu, 1e-6f);
    EXPECT_NEAR(side, mu * 0.03125f * (0.8f * c) / (4.8f * c), 1e-3f * side);
    EXPECT_EQ(h[0], 0.0f);
}

// Whenever nothing erodes, heights must survive the trip into the float grid and back without
// losing a unit. Flat ground has no drop beyond the threshold, an amount of 0 moves nothing, and a
// side coefficient of 1001 is one more than the highest value used elsewhere here.
TEST(Erosion, FlatMapsAndValuesThatDoNothingGiveTheHeightsBack)
{
    struct Case { int32_t w, h; bool bFlat; int32_t nAmount, nRect; };
    for (const Case& c : {Case{65, 65, true, 80, 1000}, Case{65, 129, true, 80, 1000}, Case{65, 65, false, 0, 1000},
                          Case{65, 65, false, 80, 1001}})
    {
        const std::vector<uint16_t> v = c.bFlat ? std::vector<uint16_t>(size_t(c.w) * c.h, 777) : Bumpy(c.w, c.h);
        // The grid is square even for an oblong map, so its side has to come from both dimensions.
        const int32_t side = EDIT::ErodeGridSide(c.w, c.h);
        Kesh::BaseGrid* g = Kesh::CreateXMGrid(side, Tamb::Float32);
        Kesh::BaseGrid* d = Kesh::CreateXMGrid(side, Tamb::Float32);
        EDIT::ErodeParams p;
        p.nAmount = c.nAmount;
        p.nCoefRect = c.nRect;
        // No height is negative, so a sample left at -1 shows that it was not written.
        std::vector<int32_t> out(v.size(), -1);
        EDIT::ComputeErodedHeights(v.data(), c.w, c.h, g, d, p, out.data());
        EXPECT_TRUE(std::equal(out.begin(), out.end(), v.begin())) << c.w << "x" << c.h << " " << c.nAmount;
        Kesh::BaseGrid::DestroyUnheld(g);
        Kesh::BaseGrid::DestroyUnheld(d);
    }
}

TEST(Erosion, TallMapsErodeTheirLowerRowsToo)
{
    // The grid took the width as its side, so rows past it were never read (and written past
    // the end): a hill at row 100 of a 65 x 129 map.
    for (auto [w, h] : {std::pair{65, 129}, std::pair{129, 65}})
    {
        std::vector<uint16_t> v(size_t(w) * h, 1000);
        // The hill sits at 100 along the longer axis, beyond the 65 samples of the shorter one, so
        // a grid sized by the wrong dimension would miss it.
        const int32_t px = w > h ? 100 : 30, py = w > h ? 30 : 100;
        v[size_t(py) * w + px] = 9000;
        const int32_t side = EDIT::ErodeGridSide(w, h);
        ASSERT_EQ(side, 130);
        Kesh::BaseGrid* g = Kesh::CreateXMGrid(side, Tamb::Float32);
        Kesh::BaseGrid* d = Kesh::CreateXMGrid(side, Tamb::Float32);
        std::vector<int32_t> out(v.size(), -1);
        EDIT::ComputeErodedHeights(v.data(), w, h, g, d, EDIT::ErodeParams(), out.data());
        EXPECT_LT(out[size_t(py) * w + px], 9000);
        EXPECT_GT(out[size_t(py) * w + px + 1], 1000);
        // The side neighbour below the hill must end higher than the diagonal one, which gets the
        // smaller share.
        EXPECT_GT(out[size_t(py + 1) * w + px], out[size_t(py + 1) * w + px + 1]);
        // Both corners are at least 34 cells from the hill along one axis and must keep the
        // ground's height.
        EXPECT_EQ(out[0], 1000);
        EXPECT_EQ(out.back(), 1000);
        Kesh::BaseGrid::DestroyUnheld(g);
        Kesh::BaseGrid::DestroyUnheld(d);
    }
}

// The erosion cell by cell, as plainly as it reads: every cell hands its shares to its
// neighbours' deltas in turn, then the deltas are added.
void ErodeCellByCell(std::vector<float>& h, int32_t n, const EDIT::ErodeParams& p)
{
    const float tau = float(p.nThreshold) * 0.0001f, g = float(p.nAmount) * 0.01f;
    // The share handed on is the smaller of two bounds. Amount 80 and persist 5 give min(0.25 x
    // 0.125, 0.05) = 0.03125. Amount 100 gives 0: cells then lose height and their neighbours gain
    // nothing.
    const float keep = std::min((1.0f / g - 1.0f) * 0.125f, float(p.nPersist) * 0.01f);
    const float kd = float(p.nCoefDiag) * 0.001f * g, ks = float(p.nCoefRect) * 0.001f * g;
    std::vector<float> d(h.size());
    for (int32_t it = 0; it < p.nIterations; ++it)
    {
        // Deltas belong to one iteration and are cleared before the next, or earlier changes would
        // be added again.
        std::fill(d.begin(), d.end(), 0.0f);
        for (int32_t y = 0; y < n; ++y)
            for (int32_t x = 0; x < n; ++x)
            {
                // Past an edge the neighbour is mirrored: in row 0 both up and down mean row 1, so
                // that row receives two shares. The side n must be at least 2, since a single row
                // has no row 1 to mirror to.
                const int32_t u = y == 0 ? 1 : y - 1, w = y == n - 1 ? n - 2 : y + 1;
                const int32_t l = x == 0 ? 1 : x - 1, r = x == n - 1 ? n - 2 : x + 1;
                auto at = [&](int32_t cx, int32_t cy) -> float& { return d[size_t(cy) * n + cx]; };
                auto hh = [&](int32_t cx, int32_t cy) { return h[size_t(cy) * n + cx]; };
                // Side: up, left, right, down; diagonal: up-left, up-right, down-left, down-right.
                const int32_t side[4][2] = {{x, u}, {l, y}, {r, y}, {x, w}};
                const int32_t diag[4][2] = {{l, u}, {r, u}, {l, w}, {r, w}};
                // A neighbour counts as lower only by what it lies below the cell's height less
                // the threshold; smaller drops hand out nothing.
                const float c = hh(x, y) - tau;
                bool bBelow = false;
                float s[4], dg[4];
                for (int i = 0; i < 4; ++i)
                {
                    bBelow = bBelow || hh(side[i][0], side[i][1]) < c || hh(diag[i][0], diag[i][1]) < c;
                    // max(c - h, 0) with 0 for a NaN difference, as the processor's max gives it.
                    const float a = c - hh(side[i][0], side[i][1]), b = c - hh(diag[i][0], diag[i][1]);
                    s[i] = (a > 0.0f ? a : 0.0f) * ks;
                    dg[i] = (b > 0.0f ? b : 0.0f) * kd;
                }
                // With no lower neighbour the sum would be 0, its reciprocal infinite and the
                // product with 0 not a number, which would then spread through the deltas.
                if (!bBelow)
                    continue;
                // The grouping is part of the rule. Float addition depends on its order, so a
                // plain running sum could differ in the last bit and fail the comparison of bytes.
                const float sum = ((s[0] + dg[0]) + (s[2] + dg[2])) + ((s[1] + dg[1]) + (s[3] + dg[3]));
                float mu = 0.0f;
                for (int i = 0; i < 4; ++i)
                    mu = std::max({mu, s[i], dg[i]});
                // The processor's approximate reciprocal is used on purpose: an exact 1 / sum
                // would differ from ErodeField in the low bits.
                const float f = mu * keep * _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(sum)));
                // Side shares go first, then the diagonals. Near a mirrored edge several shares
                // land in one delta, and their order decides the last bit.
                for (int i = 0; i < 4; ++i)
                    at(side[i][0], side[i][1]) += s[i] * f;
                for (int i = 0; i < 4; ++i)
                    at(diag[i][0], diag[i][1]) += dg[i] * f;
                // The cell's own loss goes into the deltas too. The heights stay untouched until
                // the whole pass is done, so each cell sees the same starting field whatever its
                // place in the loop.
                at(x, y) -= mu;
            }
        for (size_t i = 0; i < h.size(); ++i)
            h[i] += d[i];
    }
}

TEST(Erosion, EveryGridSideAndShapeErodesBitForBitAsCellByCell)
{
    // Sides around the vector widths (rows of n - 2 and n - 4 cells with every remainder), from
    // the smallest to a map's; fields with steep noise, terraces (equal cells that hand out
    // nothing, cells level with the threshold) and a lone peak.
    struct Field { const char* szName; float (*pfn)(int32_t x, int32_t y, int32_t n); };
    const Field aFields[] = {
        {"noise", [](int32_t x, int32_t y, int32_t) { return float((x * 7919 + y * 104729 + x * y * 31) % 1000) / 1000.0f; }},
        {"terraces", [](int32_t x, int32_t y, int32_t) { return float((x / 3 + y / 5) % 4) * 0.25f + ((x + y) % 9 == 0 ? 0.005f : 0.0f); }},
        {"peak", [](int32_t x, int32_t y, int32_t n) { return x == n / 2 && y == n / 3 ? 1.0f : 0.0f; }},
        {"slope", [](int32_t x, int32_t y, int32_t n) { return float(x + 2 * y) / float(3 * n) + 0.01f * std::sin(float(x * y)); }},
    };
    struct Values { int32_t nIterations, nAmount, nPersist, nDiag, nRect; };
    // The second row has amount 100 and so keeps nothing for the neighbours; the third has persist
    // 100, where the amount's bound of about 0.29 decides.
    const Values aValues[] = {{1, 80, 5, 500, 1000}, {3, 100, 5, 1, 1000}, {2, 30, 100, 1000, 1}, {10, 80, 5, 500, 1000}};
    for (int32_t n : {2, 4, 14, 16, 18, 20, 22, 24, 34, 66})
        for (const Field& f : aFields)
            for (const Values& v : aValues)
            {
                EDIT::ErodeParams p;
                p.nIterations = v.nIterations;
                p.nAmount = v.nAmount;
                p.nPersist = v.nPersist;
                p.nCoefDiag = v.nDiag;
                p.nCoefRect = v.nRect;
                // The working space starts with 123 to show that ErodeField does not rely on being
                // given zeros.
                std::vector<float> h(size_t(n) * n), d(h.size(), 123.0f);
                for (int32_t y = 0; y < n; ++y)
                    for (int32_t x = 0; x < n; ++x)
                        h[size_t(y) * n + x] = f.pfn(x, y, n);
                const std::vector<float> start = h;
                std::vector<float> model = h;
                ErodeCellByCell(model, n, p);
                ASSERT_TRUE(EDIT::ErodeField(h.data(), d.data(), n, p));
                // Bytes are compared, not values, so that even 0 and -0 count as different.
                EXPECT_EQ(std::memcmp(h.data(), model.data(), h.size() * sizeof(float)), 0)
                    << f.szName << " side " << n << " iterations " << v.nIterations << " amount " << v.nAmount;
                // Small fields may rightly stay as they were: the terraces on a side of 2 are flat
                // but for one corner 0.005 higher, which is about the threshold itself.
                if (n >= 16)
                {
                    EXPECT_NE(h, start) << f.szName << " side " << n;
                }
            }
}

// ---- the brushes ----

class SmoothBrushTest : public EditorWorld
{
protected:
    // The object world gets a bare pointer to the fixture's own views, and the game clock is
    // global. TearDown has to clear the pointer before the fixture dies and put the old time back.
    void SetUp() override
    {
        EditorWorld::SetUp();
        m_Views.SetViewCount(1);
        Kesh::GetObjectWorld().pViews = &m_Views;
        m_nOldTime = Kesh::g_RealTimeWheel.m_nTime;
    }
    void TearDown() override
    {
        Kesh::g_RealTimeWheel.m_nTime = m_nOldTime;
        Kesh::GetObjectWorld().pViews = nullptr;
        EditorWorld::TearDown();
    }
    // The camera at x (metres) above the middle row, looking along +x.
    void Camera(float x)
    {
        // The eye is 50 m up at y = 3200, which is row 32, and looks at a ground point 100 m
        // farther along x.
        Vell::FrameController place;
        place.m_pFrame = &m_Views.GetCamera(0)->m_frame;
        place.PlaceFrame(Point(int32_t(x * 100), 3200, 5000), Point(int32_t(x * 100) + 10000, 3200, 0), false);
    }
    void Hills()
    {
        const std::vector<uint16_t> v = Bumpy(65, 65);
        std::copy(v.begin(), v.end(), m_pTerrain->GetHeightMap());
    }
    std::vector<uint16_t> Heights() const
    {
        return std::vector<uint16_t>(m_pTerrain->GetHeightMap(), m_pTerrain->GetHeightMap() + 65 * 65);
    }
    // The clock moves only when a test sets it, so the number of smoothing steps does not depend
    // on the speed of the machine.
    void Tick(int32_t nTime)
    {
        Kesh::g_RealTimeWheel.m_nTime = nTime;
        EDIT::BrushTick();
    }

    Kesh::ViewsLayout m_Views;
    int32_t m_nOldTime = 0;
};

TEST_F(SmoothBrushTest, StrengthSetsTheBlurRadiusAndTheInnerRadius)
{
    // From 10 m before the map's edge the view area covers the whole map, so it does not limit the
    // brush.
    Camera(-10.0f);
    // Between strength 0 and 300 the blur radius rises evenly from 1 to 23, so 150 gives 12. The
    // inner radius goes up to a third of the outer 400, cut to 133, and half the strength gives
    // 66. Strength 1000 gives the same as 300.
    for (auto [nStrength, nBlur, nInner] : {std::tuple{0, 1, 0}, {300, 23, 133}, {1000, 23, 133}, {150, 12, 66}})
    {
        Activate("TerrainSmoothHeight", 400, 0, nStrength, 0.01f);
        auto* b = dynamic_cast<EDIT::SmoothHeightBrush*>(m_pEditor->m_pCurrentBrush.Get());
        ASSERT_NE(b, nullptr);
        Stroke({{3000, 3000}});
        EXPECT_EQ(b->m_nBlurRadius, nBlur) << nStrength;
        EXPECT_EQ(b->m_nInner, nInner) << nStrength;
        EXPECT_EQ(b->m_nOuter, 400);
    }
    EXPECT_EQ(V::EditorState_StatusText2.m_sValue, "Smooth");
}

TEST_F(SmoothBrushTest, HeldStillItSmoothsOnInTicksAndUndoRestoresTheGrids)
{
    Hills();
    m_pTerrain->GetHeightMap()[32 * 65 + 32] = 20000; // a hilltop
    // Passability rebuilt for these heights, as after a load.
    Kesh::GameSession::GetRealm()->InvalidateArea(Tamb::Box(Point(0, 0), Point(6400, 6400)), 0xFFFFFFFFu);
    const std::vector<uint16_t> before = Heights();
    // The hash is taken once passability matches the new heights; undo can then be checked on the
    // grids as well as on the heights.
    const uint32_t uHash = m_pTerrain->HashGrids();
    Camera(-10.0f);
    // 0.075 of the way per step.
    Activate("TerrainSmoothHeight", 500, 0, 150, 0.00005f);
    Kesh::g_RealTimeWheel.m_nTime = 1000;
    Mouse(kMouseLButtonDown, 3200, 3200);
    Tick(1000);
    const uint16_t h0 = Height(32, 32);
    EXPECT_LT(h0, 20000);
    // 500 ms held still in frames of 10 ms: a step whenever more than 30 ms have passed.
    uint16_t hPrev = h0;
    int32_t nSteps = 0;
    for (int32_t t = 1010; t <= 1500; t += 10)
    {
        Tick(t);
        const uint16_t h = Height(32, 32);
        // Frames between two steps leave the height alone, so equal is allowed, but it must not
        // rise again.
        EXPECT_LE(h, hPrev) << t;
        if (h != hPrev)
            ++nSteps;
        hPrev = h;
    }
    // At 30 ms the wait is not yet exceeded, so each step falls on the fourth frame. From 1040 to
    // 1480 in steps of 40 makes 12, and the next would be at 1520, after the loop.
    EXPECT_EQ(nSteps, 12); // 1040, 1080, ... 1480
    EXPECT_LT(hPrev, h0);
    Mouse(kMouseLButtonUp, 3200, 3200);
    // All the steps of one press form a single undo entry, so one Undo has to bring everything
    // back.
    EXPECT_EQ(Run("local u = editor.GetQueues() return #u, u[1]"), "1,Height Edit");
    EXPECT_EQ(Run("return editor.Undo()"), "true");
    EXPECT_EQ(Heights(), before);
    EXPECT_EQ(m_pTerrain->HashGrids(), uHash);
}

TEST_F(SmoothBrushTest, NothingOutsideTheViewAreaChanges)
{
    Hills();
    const std::vector<uint16_t> before = Heights();
    // From 350 m along +x the area starts at column 34.
    Camera(350.0f);
    // A brush of radius 1000 at x = 3500 reaches from column 25 to 45. Columns 25 to 33 are thus
    // under the brush but outside the view area, and those are the ones that tell.
    Activate("TerrainSmoothHeight", 1000, 0, 300, 0.1f);
    Mouse(kMouseLButtonDown, 3500, 3200);
    for (int32_t t = 2000; t <= 3000; t += 40)
        Tick(t);
    Mouse(kMouseLButtonUp, 3500, 3200);
    int32_t nChanged = 0;
    for (int32_t y = 0; y < 65; ++y)
        for (int32_t x = 0; x < 65; ++x)
        {
            if (x < 34)
            {
                EXPECT_EQ(Height(x, y), before[size_t(y) * 65 + x]) << x << "," << y;
            }
            nChanged += Height(x, y) != before[size_t(y) * 65 + x];
        }
    // Without this the test would also pass if the brush did nothing at all.
    EXPECT_GT(nChanged, 20);
}

TEST_F(SmoothBrushTest, ErosionStrokesLowerPeaksOrWriteTheSnapshotBack)
{
    struct Case { int32_t nAmount, nRect; bool bChanges; };
    for (const Case& c : {Case{80, 1000, true}, Case{0, 1000, false}, Case{80, 1001, false}})
    {
        Hills();
        m_pTerrain->GetHeightMap()[32 * 65 + 32] = 30000;
        // A value in the xor grid marks the sample as differing from the base map; the stroke must
        // clear it even when the heights come out unchanged.
        m_pTerrain->GetHeightXor()->Set(32, 32, 5);
        const std::vector<uint16_t> before = Heights();
        V::const_ErodeAmount.m_nValue = c.nAmount;
        V::const_ErodeCoefRect.m_nValue = c.nRect;
        Activate("TerrainErodeHeight", 600, 0, 100, 0.01f);
        Stroke({{3200, 3200}, {3300, 3200}});
        EXPECT_EQ(Heights() != before, c.bChanges) << c.nAmount << " " << c.nRect;
        if (c.bChanges)
        {
            EXPECT_LT(Height(32, 32), 30000);
        }
        // Written either way: the stroke's samples are base map now.
        EXPECT_EQ(m_pTerrain->GetHeightXor()->Get(32, 32), 0u);
    }
    // These values are global, so the working ones are put back for later tests.
    V::const_ErodeAmount.m_nValue = 80;
    V::const_ErodeCoefRect.m_nValue = 1000;
}

} // namespace
