// Polygon helpers of the engine table beside Boost.Geometry, in one run, on the same 10,000
// points in a disc of radius 100,000:
// - the convex hull (BuildConvexHull2D; ConvexHull2D from script) beside convex_hull;
// - 10,000 point-in-hull tests (IsPointInsideConvexPoly2D; IsPointInsidePoly2D from script)
//   beside within;
// - an affine map of every point (Tamb::Poly2DTransform; Poly2DTransform from script) beside
//   transform with a matrix_transformer.
// The script rows include reading the argument tables and building the result arrays.
#include "bench/common/benchEngine.h"

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Kesh/api/apiEngineTable.h"
#include "Kesh/collision/colPointWorld.h"
#include "Kesh/math/luaMath.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/math/mathPolygon.h"

namespace bg = boost::geometry;

namespace {

// The script rows read argument tables and build result arrays, which a native call beside
// them does not: a baseline, not a peer.
void ScriptRowNote() { Bench::BaselineNote("script tables against native arrays"); }

using BPoint = bg::model::d2::point_xy<double>;
using BPolygon = bg::model::polygon<BPoint>;
using BMulti = bg::model::multi_point<BPoint>;

constexpr int kPoints = 10000;
constexpr int kReps = 20;

uint32_t Lcg(uint32_t& s)
{
    s = s * 1664525u + 1013904223u;
    return s;
}

std::vector<Tamb::Point> Disc(uint32_t seed)
{
    std::vector<Tamb::Point> v;
    while (int(v.size()) < kPoints)
    {
        const int32_t x = int32_t(Lcg(seed) % 200001) - 100000, y = int32_t(Lcg(seed) % 200001) - 100000;
        if (int64_t(x) * x + int64_t(y) * y <= int64_t(100000) * 100000)
            v.emplace_back(x, y);
    }
    return v;
}

void Prepare(lua_State* L)
{
    Kesh::RegisterMathLuaTypes(L, Kesh::GetEnginePointWorld());
    Kesh::RegisterEngineFunctions(L);
}

// Script set-up: the same points as the native rows.
const char* const s_szSetup = R"lua(
local seed = 12345
local function lcg() seed = (seed * 1664525 + 1013904223) & 0xFFFFFFFF return seed end
local function disc()
	local t = {}
	while #t < 10000 do
		local x, y = lcg() % 200001 - 100000, lcg() % 200001 - 100000
		if x * x + y * y <= 100000 * 100000 then t[#t + 1] = point(x, y) end
	end
	return t
end
pts = disc()
seed = 777
queries = disc()
hull = ConvexHull2D(pts)
)lua";

} // namespace

int main()
{
    Debug::SetDebugOutput([](const char*) {});
    const std::vector<Tamb::Point> pts = Disc(12345), queries = Disc(777);
    BMulti bpts;
    for (const Tamb::Point& p : pts)
        bg::append(bpts, BPoint(p.x, p.y));
    std::vector<BPoint> bqueries;
    for (const Tamb::Point& p : queries)
        bqueries.emplace_back(p.x, p.y);

    Bench::Header("Polygon helpers over 10,000 points beside Boost.Geometry", "thread CPU time");

    // Convex hull.
    std::vector<Tamb::Point> hull;
    BPolygon bhull;
    Bench::Timing ours, peer;
    Bench::BestInTurn(
        kReps, &Bench::ThreadCpu,
        [&] {
            hull.clear();
            BuildConvexHull2D(pts.data(), int32_t(pts.size()), hull);
        },
        [&] {
            bg::clear(bhull);
            bg::convex_hull(bpts, bhull);
        },
        ours.seconds, peer.seconds);
    ours.work = std::to_string(hull.size()) + " vertices";
    peer.work = std::to_string(bg::num_points(bhull) - 1) + " vertices";
    Bench::Row("convex hull", ours, "Boost convex_hull", peer);
    Bench::Timing script = Bench::RunInEngineState(
        Bench::TimedScript(s_szSetup, "return #ConvexHull2D(pts) .. ' vertices'", kReps), &Prepare);
    Bench::Row("ConvexHull2D from script", script, "Boost convex_hull", peer);
    ScriptRowNote();

    // Point in hull.
    int nInside = 0, nBInside = 0;
    Bench::BestInTurn(
        kReps, &Bench::ThreadCpu,
        [&] {
            nInside = 0;
            for (const Tamb::Point& q : queries)
                nInside += IsPointInsideConvexPoly2D(q, hull.data(), int32_t(hull.size())) ? 1 : 0;
        },
        [&] {
            nBInside = 0;
            for (const BPoint& q : bqueries)
                nBInside += bg::within(q, bhull) ? 1 : 0;
        },
        ours.seconds, peer.seconds);
    ours.work = std::to_string(nInside) + " inside";
    peer.work = std::to_string(nBInside) + " inside";
    // Points on the hull's edges count on one side only in the engine's test.
    Bench::Row("point in hull x 10000", ours, "Boost within", peer, false);
    script = Bench::RunInEngineState(
        Bench::TimedScript(s_szSetup,
                           "local n = 0 for i = 1, #queries do if IsPointInsidePoly2D(queries[i], hull) then n = n + 1 "
                           "end end return n .. ' inside'",
                           kReps),
        &Prepare);
    Bench::Row("IsPointInsidePoly2D from script x 10000", script, "Boost within", peer, false);
    ScriptRowNote();

    // Affine map: x' = 10 + x / 2 + y / 4, y' = -20 + x / 3 + y.
    std::vector<Tamb::Point> moved;
    std::vector<BPoint> bmoved;
    const bg::strategy::transform::matrix_transformer<double, 2, 2> m(0.5, 0.25, 10, 1.0 / 3.0, 1.0, -20, 0, 0, 1);
    Bench::BestInTurn(
        kReps, &Bench::ThreadCpu,
        [&] {
            moved = pts;
            Tamb::Poly2DTransform(moved.data(), int32_t(moved.size()), 0.5f, 0.25f, float(1.0 / 3.0), 1.0f, 10, -20);
        },
        [&] {
            bmoved.resize(bqueries.size());
            size_t i = 0;
            for (const BPoint& p : bpts)
                bg::transform(p, bmoved[i++], m);
        },
        ours.seconds, peer.seconds);
    double sum = 0, bsum = 0;
    for (const Tamb::Point& p : moved)
        sum += double(p.x) + p.y;
    for (const BPoint& p : bmoved)
        bsum += std::trunc(p.x()) + std::trunc(p.y());
    char sz[64];
    std::snprintf(sz, sizeof sz, "sum %.0f", sum);
    ours.work = sz;
    std::snprintf(sz, sizeof sz, "sum %.0f", bsum);
    peer.work = sz;
    // Single-precision products against double ones: the sums differ by rounding.
    Bench::Row("affine map of 10000 points", ours, "Boost transform", peer, false);
    script = Bench::RunInEngineState(
        Bench::TimedScript(s_szSetup, "return #Poly2DTransform(pts, 1, 2, 1, 4, 1, 3, 1, 1, 10, -20) .. ' points'",
                           kReps),
        &Prepare);
    Bench::Row("Poly2DTransform from script", script, "Boost transform", peer, false);
    ScriptRowNote();
    return Bench::Status();
}
