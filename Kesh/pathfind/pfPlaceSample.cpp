// Formation placement: slot offsets tried at five centres near the formation point in a few
// orientations and shapes; slots that the formation point does not reach directly are pulled
// back along their line toward it; the try with the least weighted walking distance wins.
#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "Tamb/math/mathLineWalk.h"
#include "Tamb/math/mathRotation.h"
#include "lua/lua.h"
#include "objects/luaObjectFuncs.h"
#include "objects/objGameObject.h"
#include "pathfind/luaPathfind.h"
#include "pathfind/pfMovement.h"
#include "pathfind/pfPathFinder.h"
#include "pathfind/pfReachable.h"
#include "terrain/geTerrain.h"

namespace Kesh {

using Tamb::nInvalidZ;
using Tamb::Point;

namespace {

// Places a group of units for scripts. PlaceSample checks the arguments, floods the pass cells
// around the formation point once, then scores tries against the marked box. A try is one shape in
// one orientation at one of five centres; EvaluateSampleCandidate turns it into a slot and a
// distance per unit, and AdjustSampleSlot pulls back slots the flood did not reach. The flood must
// come before the first try, since the tries only read the SampleContext it fills.
constexpr const char* kName = "Kesh::l_PlaceSample";

struct SampleContext
{
    ReachBox box;
    Point form;
    int32_t nBorder = 0;

    // True when a slot may stay where it is: the flood marked its cell, or the cell lies outside
    // the box, where reach is not examined and the slot is accepted as it stands.
    bool Taken(const Point& p) const
    {
        const int64_t x = PassCellOf64(p.x, nBorder), y = PassCellOf64(p.y, nBorder);
        return !box.Inside(x, y) || box.Marked(x, y);
    }
};

// Where the segment from a to b enters the world rectangle [x0, x1) x [y0, y1); false when it
// misses it.
bool EnterRect(const Point& a, const Point& b, double x0, double y0, double x1, double y1, Point& out)
{
    // The segment is a + t * (b - a), and each axis narrows the part [t0, t1] inside the
    // rectangle. From (0, 0) to (100, 50) against x 20 to 60 and y 0 to 100, x gives 0.2 to 0.6
    // and y gives 0 to 2, so the entry is at t0 = 0.2, the point (20, 10).
    double t0 = 0.0, t1 = 1.0;
    const double d[2] = {double(b.x) - a.x, double(b.y) - a.y};
    const double p0[2] = {double(a.x), double(a.y)}, lo[2] = {x0, y0}, hi[2] = {x1, y1};
    for (int k = 0; k < 2; ++k)
    {
        if (d[k] == 0.0)
        {
            if (p0[k] < lo[k] || p0[k] >= hi[k])
                return false;
            continue;
        }
        double ta = (lo[k] - p0[k]) / d[k], tb = (hi[k] - p0[k]) / d[k];
        if (ta > tb)
            std::swap(ta, tb);
        t0 = std::max(t0, ta), t1 = std::min(t1, tb);
    }
    if (t0 > t1)
        return false;
    out = Point(ClampToInt32(std::llround(p0[0] + t0 * d[0])), ClampToInt32(std::llround(p0[1] + t0 * d[1])));
    return true;
}

// Walks from the target toward the formation point and returns the centre of the first acceptable
// cell, or the formation point if none turns up. An acceptable target comes back unchanged.
Point AdjustSampleSlot(const Point& target, const SampleContext& c)
{
    if (c.Taken(target))
        return target;
    const int64_t fx = PassCellOf64(c.form.x, c.nBorder), fy = PassCellOf64(c.form.y, c.nBorder);
    const int64_t tx = PassCellOf64(target.x, c.nBorder), ty = PassCellOf64(target.y, c.nBorder);
    if (tx == fx && ty == fy)
        return c.form;
    // The line stays inside the box (both ends are in it): only the cells of the pass grid can
    // be marked, so the walk starts where the line reaches them.
    int64_t mx0, my0, mx1, my1;
    c.box.GetMarkable(mx0, my0, mx1, my1);
    Point from = target;
    bool bSkipFirst = true;
    if (!(tx >= mx0 && ty >= my0 && tx < mx1 && ty < my1))
    {
        if (mx0 >= mx1 || my0 >= my1 ||
            !EnterRect(target, c.form, double(mx0 * 50 + c.nBorder), double(my0 * 50 + c.nBorder),
                       double(mx1 * 50 + c.nBorder), double(my1 * 50 + c.nBorder), from))
            return c.form;
        // The target's own cell is known to be unmarked and is skipped, but the entry cell has not
        // been looked at yet, so here the first cell counts.
        bSkipFirst = false;
    }
    GridLineWalker w;
    GridLineWalker::Init(w, from, c.form, c.nBorder);
    int32_t x, y;
    const int64_t sx = PassCellOf64(from.x, c.nBorder), sy = PassCellOf64(from.y, c.nBorder);
    // A 4-connected walk visits |dx| + |dy| cells after the first.
    for (int64_t n = std::abs(fx - sx) + std::abs(fy - sy) + (bSkipFirst ? 0 : 1); n >= 0 && !w.done; --n)
    {
        w.Step(x, y);
        if (bSkipFirst)
        {
            bSkipFirst = false;
            continue;
        }
        if (!c.box.Inside(x, y) || c.box.Marked(x, y))
            return Point(ClampToInt32(int64_t(x) * 50 + c.nBorder + 25), ClampToInt32(int64_t(y) * 50 + c.nBorder + 25));
    }
    return c.form;
}

// Fills slots and dists for one try and returns the mean distance. The division needs at least one
// unit, and shape needs an entry for each unit; PlaceSample sees to both.
int64_t EvaluateSampleCandidate(const std::vector<GameObject*>& units, const std::vector<Point>& shape,
                                const Point& centre, const SampleContext& c, std::vector<Point>& slots,
                                std::vector<int64_t>& dists)
{
    slots.resize(units.size());
    dists.resize(units.size());
    int64_t nSum = 0;
    for (size_t i = 0; i < units.size(); ++i)
    {
        const Point& off = shape[i];
        const Point target(ClampToInt32(int64_t(centre.x) + off.x), ClampToInt32(int64_t(centre.y) + off.y),
                           centre.z == nInvalidZ || off.z == nInvalidZ ? nInvalidZ
                                                                        : ClampToInt32(int64_t(centre.z) + off.z));
        const Point s = AdjustSampleSlot(target, c);
        GameObject* u = units[i];
        const Point o = !u || u->GetPos() == ptInvalidPos ? centre : u->GetVisualPos(UnitClock(u));
        // If even the pulled back slot is not acceptable, as when the flood refused the formation
        // point's own cell, the slot becomes the unit's starting point and adds distance 0.
        slots[i] = c.Taken(s) ? s : o;
        dists[i] = PathDist2D(slots[i], o);
        nSum += dists[i];
    }
    return nSum / int64_t(units.size());
}

// Offsets turned by the angle: plain, mirrored (x, -y) and reflected (-x, -y).
std::vector<Point> MakeShape(const std::vector<Point>& offsets, size_t n, int32_t nAngle, int nKind)
{
    // Sine and cosine are fixed point with 4096 as one. With s = 0 and k = 4096 the offset (100,
    // 50) gives (100, 50) for kind 0, (100, -50) for kind 1 and (-100, -50) for kind 2.
    int32_t s = 0, k = 4096;
    Tamb::SinCos(nAngle, s, k);
    std::vector<Point> out(n);
    for (size_t i = 0; i < n; ++i)
    {
        const int64_t x = offsets[i].x, y = offsets[i].y;
        int64_t ox, oy;
        if (nKind == 0)
            ox = k * x - s * y, oy = s * x + k * y;
        else if (nKind == 1)
            ox = k * x + s * y, oy = s * x - k * y;
        else
            ox = -k * x + s * y, oy = -(s * x + k * y);
        out[i] = Point(ClampToInt32(ox / 4096), ClampToInt32(oy / 4096), offsets[i].z);
    }
    return out;
}

int PushPoints(lua_State* L, const std::vector<Point>& v)
{
    lua_createtable(L, int(std::min<size_t>(v.size(), INT_MAX)), 0);
    for (size_t i = 0; i < v.size(); ++i)
    {
        LuaPushPoint(L, v[i]);
        lua_rawseti(L, -2, lua_Integer(i + 1));
    }
    return 1;
}

int Fail(lua_State* L, const char* szCondition = "")
{
    LuaReportError(L, kName, szCondition, 1);
    lua_pushboolean(L, 0);
    return 1;
}

// Lua arguments: units, state, offsets, extent, formation point, optional angle. Returns two
// arrays in unit order: the slots, and each distance in thousandths of the mean. nShapes may be at
// most 3, the size of shapes.
int PlaceSample(lua_State* L, int nOrientations, int32_t nStep, int nShapes)
{
    const int n = lua_gettop(L);
    std::vector<GameObject*> units;
    if (n < 5 || !LuaGetGameObjectVector(L, 1, units))
        return Fail(L);
    int32_t nState = 0;
    if (const char* sz = LuaGetState(L, 2, nState))
        return Fail(L, sz);
    std::vector<Point> offsets;
    if (lua_type(L, 3) != LUA_TTABLE)
        return Fail(L);
    const lua_Integer nCount = lua_Integer(lua_rawlen(L, 3));
    for (lua_Integer i = 1; i <= nCount; ++i)
    {
        lua_rawgeti(L, 3, i);
        const Point* p = ObjLua::ToPoint(L, -1);
        if (p)
            offsets.push_back(*p);
        lua_pop(L, 1);
        if (!p)
            return Fail(L);
    }
    Point extent, form;
    int32_t nAngle = 0;
    if (LuaGetPoint(L, 4, extent) || LuaGetPoint(L, 5, form) ||
        (n >= 6 && (lua_type(L, 6) != LUA_TNUMBER || LuaGetInt(L, 6, nAngle))))
        return Fail(L);
    if (form == ptInvalidPos)
        return Fail(L, "*pptFormPt != ptInvalidPos");
    if (offsets.size() < units.size())
        return Fail(L, "vPositions[0].size() >= olUnits.size()");
    // Leaving here also keeps the mean in EvaluateSampleCandidate from dividing by zero.
    if (units.empty())
    {
        lua_createtable(L, 0, 0);
        lua_createtable(L, 0, 0);
        return 2;
    }
    AStarPathfinder* f = GetCurrentPathFinder();
    Terrain* t = f ? f->GetTerrain() : nullptr;
    if (!t)
        return Fail(L);
    // The first unit's pf class; class 0 for a unit without a path block.
    const PathData* b = units[0] ? units[0]->GetPathData() : nullptr;
    const int32_t nClass = b ? int32_t(b->m_uStatus.load(std::memory_order_relaxed) & 0xFF) : 0;
    const uint32_t uFlags = f->GetSettings()->m_Entries[std::min(nClass, PathfindSettings::nEntries - 1)].uPassFlags;

    SampleContext c;
    c.form = form;
    c.nBorder = t->GetBorder();
    // Half the box side in cells, one more than the extent's length covers: length 400 gives a =
    // 9, so the box starts at fx - 9 and is 18 cells wide.
    const int64_t a = extent.Len2D() / 50 + 1;
    const int64_t fx = PassCellOf64(form.x, c.nBorder), fy = PassCellOf64(form.y, c.nBorder);
    if (!c.box.Init(fx - a, fy - a, 2 * a, 2 * a, t, uFlags))
        return Fail(L);
    ReachFlood flood;
    // The formation point's cell has to pass the test itself; otherwise the flood has no start and
    // no slot inside the box counts as reached.
    if (c.box.TryDirect(int32_t(fx), int32_t(fy), int32_t(fx), int32_t(fy), 0))
        flood.Queue(int32_t(fx), int32_t(fy));
    flood.Run([&](int32_t x, int32_t y, int32_t ox, int32_t oy, int32_t nLevel) {
        return c.box.TryDirect(x, y, ox, oy, nLevel);
    });

    // Only the y part of the extent, turned with the formation, moves the centres. With extent.y =
    // 400 and angle 0 they lie at 0, 100, 200, -100 and -200 along y.
    Point v(0, extent.y);
    if (nAngle != 0)
        v = RotatePoint2D(v, nAngle);
    auto shift = [&](int32_t num, int32_t den) {
        return Point(ClampToInt32(int64_t(form.x) + int64_t(v.x) * num / den),
                     ClampToInt32(int64_t(form.y) + int64_t(v.y) * num / den),
                     form.z == nInvalidZ || v.z == nInvalidZ ? nInvalidZ
                                                             : ClampToInt32(int64_t(form.z) + int64_t(v.z) * num / den));
    };
    const Point centres[5] = {form, shift(1, 4), shift(1, 2), shift(-1, 4), shift(-1, 2)};
    // A lower weight favours centres near the formation point. A mean of 1000 there scores 80000;
    // a quarter shift beats it only from 888 down (79920), a half shift only from 799 down
    // (79900).
    static constexpr int64_t kWeights[5] = {80, 90, 100, 90, 100};

    std::vector<Point> shapes[3];
    for (int k = 0; k < nShapes; ++k)
        shapes[k] = MakeShape(offsets, units.size(), nAngle, k);
    std::vector<Point> slots, bestSlots, turned;
    std::vector<int64_t> dists, bestDists;
    // Every try competes, even one whose weighted score leaves int32: some slots are returned.
    int64_t nBest = INT64_MAX, W = 0;
    for (int o = 0; o < nOrientations; ++o)
        for (int k = 0; k < nShapes; ++k)
        {
            const std::vector<Point>* pShape = &shapes[k];
            if (o != 0)
            {
                turned = shapes[k];
                for (Point& p : turned)
                {
                    const int32_t z = p.z;
                    p = RotatePoint2D(p, o * nStep);
                    p.z = z;
                }
                pShape = &turned;
            }
            for (int i = 0; i < 5; ++i)
            {
                const int64_t Z = EvaluateSampleCandidate(units, *pShape, centres[i], c, slots, dists);
                // The count term compares cells with world coordinates and is practically 0.
                const int64_t nScore = Z * kWeights[i];
                // Strictly less, so on a tie the earlier try stays: the lower orientation, then
                // the lower shape, then the formation point before the shifted centres.
                if (nScore < nBest)
                {
                    nBest = nScore;
                    W = Z;
                    bestSlots = slots;
                    bestDists = dists;
                }
            }
        }
    PushPoints(L, bestSlots);
    lua_createtable(L, int(bestDists.size()), 0);
    for (size_t i = 0; i < bestDists.size(); ++i)
    {
        // With W = 500 a distance of 750 becomes 1500. A mean below 1, as when the units already
        // stand on their slots, gives 1000 for each and avoids dividing by zero.
        lua_pushinteger(L, W < 1 ? 1000 : bestDists[i] * 1000 / W);
        lua_rawseti(L, -2, lua_Integer(i + 1));
    }
    return 2;
}

} // namespace

// Orientations times step is 21600 here and in the two other variants that turn, so their
// orientations are evenly spaced. This one makes 2 * 1 * 5 = 10 tries, l_PlaceSample4 makes 12 * 3
// * 5 = 180.
int l_PlaceSample(lua_State* L) { return PlaceSample(L, 2, 10800, 1); }
int l_PlaceSample2(lua_State* L) { return PlaceSample(L, 4, 5400, 1); }
int l_PlaceSample3(lua_State* L) { return PlaceSample(L, 1, 0, 2); }
int l_PlaceSample4(lua_State* L) { return PlaceSample(L, 12, 1800, 3); }

} // namespace Kesh
