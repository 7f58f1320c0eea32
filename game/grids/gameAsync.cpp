// The game's asynchronous operations: smooth vehicle paths over a distance field, heat grid
// steps toward their targets and terrain stamps. Main runs on the "CPU Task" workers; every
// grid argument is held (a registry reference per userdata, a reference per raster grid) until
// the op is released. The terrain stamp works on rows of its own and writes them into the
// terrain in PushResults, on the game thread under the game lock.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Kesh/math/luaGrid.h"
#include "Kesh/raster/luaXMGrid.h"
#include "Kesh/raster/rgGrid.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaAsync.h"
#include "Kesh/script/luaError.h"
#include "Kesh/session/sesGameSession.h"
#include "Kesh/terrain/geTerrain.h"
#include "Tamb/base/tbTask.h"
#include "Tamb/math/mathFixed.h"
#include "Tamb/math/mathGrid.h"
#include "Tamb/math/mathSpline.h"
#include "grids/gameGrids.h"
#include "grids/gridArgs.h"
#include "lua/lua.h"

namespace Kesh {

namespace {

constexpr const char* szInvalid = "Invalid Parameter";
constexpr const char* szNoMap = "No Map Loaded";

// Ops of the game run on the "CPU Task" queue.
class GameTaskOp : public AsyncTaskOp
{
public:
    bool Start() override
    {
        Tamb::g_CPUTaskQueue.Push(this);
        return true;
    }
    void Release() override
    {
        // Deletion happens under the queue's lock, so it cannot overlap other work done under that
        // lock. The lock object sits on the stack and refers to the global queue, so it can still
        // unlock after this object is gone.
        Tamb::CritSecLock lock(Tamb::g_CPUTaskQueue.GetLock());
        delete this;
    }
    ~GameTaskOp() override
    {
        for (BaseGrid* p : m_Held)
            p->Release();
    }

    // [-0, +0, m] Keeps the userdata at the index (and its raster grid, when given) alive.
    void Hold(lua_State* L, int nIndex, BaseGrid* pGrid)
    {
        // The userdata reference and the raster reference are taken independently. A raster grid
        // passed twice sits in m_Held twice and is released twice by the destructor, which keeps
        // the counts balanced.
        if (m_nRefs < nMaxRefs)
            m_Refs[m_nRefs++].Take(L, nIndex);
        if (pGrid)
        {
            pGrid->AddRef();
            m_Held.push_back(pGrid);
        }
    }

    // ReadParams returns the number of results it pushed, so zero means the op may run. Fail
    // leaves one string on the stack and returns 1, which lets a caller write return Fail(...) and
    // stop there.
    int Fail(lua_State* L, const char* szName, const char* szCondition, const char* szResult = szInvalid)
    {
        LuaReportError(L, szName, szCondition, 1);
        lua_pushstring(L, szResult);
        return 1;
    }

private:
    // Each op takes at most four grid arguments.
    static constexpr int nMaxRefs = 6;
    AsyncScriptRef m_Refs[nMaxRefs];
    int m_nRefs = 0;
    std::vector<BaseGrid*> m_Held;
};

// A raster grid field of the table (or nothing when absent); false for a present value that
// is no grid.
bool TableXMGrid(lua_State* L, GameTaskOp* pOp, int nTable, const char* szKey, BaseGrid*& pOut)
{
    // When the field is nil the output pointer is left as it was. AsyncFindSmoothPath relies on
    // this: a move cost grid given as the fourth argument survives a table without move_cost.
    lua_getfield(L, nTable, szKey);
    bool bOk = true;
    if (!lua_isnil(L, -1))
    {
        BaseGrid* p = nullptr;
        // The Check and LuaGet helpers return true on failure, hence the negation here and the
        // plain if (LuaGet...) return Fail pattern in the ReadParams methods.
        bOk = !CheckXMGrid(L, -1, p);
        if (bOk)
        {
            pOut = p;
            // The hold has to come before the pop below, because index -1 must still name the
            // grid's userdata.
            pOp->Hold(L, -1, p);
        }
    }
    lua_pop(L, 1);
    return bOk;
}

// Reads an optional point. A missing field, or one that does not parse as a point, leaves pt at
// the value it came in with, so the caller's default or positional argument stands and no error is
// raised.
void TablePoint(lua_State* L, int nTable, const char* szKey, Tamb::Point& pt)
{
    lua_getfield(L, nTable, szKey);
    Tamb::Point p;
    if (!lua_isnil(L, -1) && !LuaGetPoint(L, -1, p))
        pt = p;
    lua_pop(L, 1);
}

bool MapLoaded()
{
    return g_pGameSession && GameSession::GetRealm() && GetCurrentTerrain();
}

// ---- AsyncFindSmoothPath ------------------------------------------------------------------

class AsyncFindSmoothPath final : public GameTaskOp
{
public:
    int ReadParams(lua_State* L) override;
    void Main() override;
    int PushResults(lua_State* L) override;

    Tamb::Point m_Start{0, 0}, m_StartDir{0, 0}, m_End{0, 0}, m_EndDir{0, 0};
    // At least one of the two grids must be present. Without a distance field, Main builds one
    // from the move cost and destroys it again before the points are post-processed.
    BaseGrid* m_pDist = nullptr;
    BaseGrid* m_pMoveCost = nullptr;
    // Mass and friction are fixed-point values relative to m_nUnity, and zero switches either off.
    // m_nTangent divides the tangent lengths in SegmentSpline, so larger values give straighter
    // segments.
    int32_t m_nMass = 0, m_nFriction = 0, m_nTargetMinDist = 0, m_nTargetRefDist = 0, m_nTangent = 4;
    int32_t m_nMaxPoints = -1, m_nUnity = 1024, m_nAvgSplineDist = 0, m_nBorder = 0;
    bool m_bComplete = false, m_bDontSplinify = false, m_bFixLoops = false, m_bReachTarget = false;
    // Taken from the terrain in ReadParams so that Main needs no terrain access. Zero means that
    // no map was loaded, which Main turns into a message.
    int64_t m_nMapWidth = 0;
    std::vector<Tamb::Point> m_Points;
    // Points at string literals, so nothing has to be freed. Null after Main means that the target
    // was reached.
    const char* m_szMessage = nullptr;

private:
    void FixLoops();
    void Resample();
};

int AsyncFindSmoothPath::ReadParams(lua_State* L)
{
    const char* szName = "Kesh::AsyncFindSmoothPath::ReadParams";
    const int n = lua_gettop(L);
    if (n < 1 || !lua_istable(L, 1))
        return Fail(L, szName, "");
    if (n >= 2 && !lua_isnil(L, 2) && LuaGetPoint(L, 2, m_Start))
        return Fail(L, szName, "");
    if (n >= 3 && !lua_isnil(L, 3) && LuaGetPoint(L, 3, m_End))
        return Fail(L, szName, "");
    if (n >= 4 && !lua_isnil(L, 4))
    {
        if (CheckXMGrid(L, 4, m_pMoveCost))
            return Fail(L, szName, "");
        Hold(L, 4, m_pMoveCost);
    }
    if (n >= 5 && !lua_isnil(L, 5) && LuaGetInt(L, 5, m_nBorder))
        return Fail(L, szName, "");
    // The table is read after the positional arguments, so start_pos, end_pos and move_cost
    // override arguments 2, 3 and 4 when both are given.
    TablePoint(L, 1, "start_pos", m_Start);
    TablePoint(L, 1, "start_dir", m_StartDir);
    TablePoint(L, 1, "end_pos", m_End);
    TablePoint(L, 1, "end_dir", m_EndDir);
    if (!TableXMGrid(L, this, 1, "dist_to_target", m_pDist) || !TableXMGrid(L, this, 1, "move_cost", m_pMoveCost))
        return Fail(L, szName, "");
    TableInt(L, 1, "mass", m_nMass);
    TableInt(L, 1, "friction", m_nFriction);
    TableInt(L, 1, "target_min_dist", m_nTargetMinDist);
    TableInt(L, 1, "target_ref_dist", m_nTargetRefDist);
    TableInt(L, 1, "tangent", m_nTangent);
    TableInt(L, 1, "max_points", m_nMaxPoints);
    TableInt(L, 1, "unity", m_nUnity);
    TableInt(L, 1, "avg_spline_dist", m_nAvgSplineDist);
    TableBool(L, 1, "complete", m_bComplete);
    TableBool(L, 1, "dont_splinify", m_bDontSplinify);
    TableBool(L, 1, "fix_loops", m_bFixLoops);
    TableBool(L, 1, "reach_target", m_bReachTarget);
    if (m_nMass < 0)
        return Fail(L, szName, "nMass >= 0");
    // Besides keeping the friction factor in the range 0 up to but not including 1, this forces
    // m_nUnity to be at least 1, so Main can divide by it.
    if (!(m_nFriction >= 0 && m_nFriction < m_nUnity))
        return Fail(L, szName, "nFriction >= 0 && nFriction < nUnity");
    // SegmentSpline divides by this value.
    if (m_nTangent < 1)
        return Fail(L, szName, "nTangent >= 1");
    // Main reads the field through a raw float pointer, so the packing has to be checked before
    // the op runs.
    if (m_pDist && m_pDist->m_packing != Tamb::Float32)
        return Fail(L, szName, "!gDistToTarget || gDistToTarget->m_packing == Tamb::Float32");
    if (!m_pDist && !m_pMoveCost)
        return Fail(L, szName, "gDistToTarget || gMoveCost");
    if (m_pMoveCost && m_pMoveCost->m_packing != Tamb::Float32)
        return Fail(L, szName, "!gMoveCost || gMoveCost->m_packing == Tamb::Float32");
    if (m_nTargetRefDist < 0)
        return Fail(L, szName, "nTargetRefDist >= 0");
    if (Terrain* t = MapLoaded() ? GetCurrentTerrain() : nullptr)
        m_nMapWidth = t->GetMapWidth();
    return 0;
}

// Simulates a body that moves one cell per step. The downhill direction of the distance field
// accelerates it, mass and friction shape its velocity, and each new position is recorded in map
// units. Whatever ends the walk, the points gathered so far stay in m_Points for PushResults.
void AsyncFindSmoothPath::Main()
{
    m_Points.clear();
    if (m_nMapWidth <= 0)
    {
        m_szMessage = szNoMap;
        return;
    }
    // The move cost grid sets the cell scale when both grids are given. A distance field of
    // another size is then rejected below as unreachable, since its cells would not line up.
    const BaseGrid* pSize = m_pMoveCost ? m_pMoveCost : m_pDist;
    const int64_t s = pSize->m_nSize, W = m_nMapWidth;
    if (s <= 0)
    {
        m_szMessage = "Path uncomplete";
        return;
    }
    // The border comes in map units and is converted to whole cells, rounding down. With 500 cells
    // over a map width of 100000, a border of 5000 becomes 25 cells.
    const int64_t nBorder = s * m_nBorder / W;
    auto toCells = [&](int64_t v) { return double(v) * double(s) / double(W); };
    BaseGrid* pWave = nullptr;
    const BaseGrid* pDist = m_pDist;
    if (!pDist)
    {
        // A target off the map is pulled to at most one cell outside the grid, which also keeps
        // the narrowing to int32_t in range.
        const int32_t origin[2] = {int32_t(std::clamp<int64_t>(RoundHalfAway(toCells(m_End.x)), -1, s)),
                                   int32_t(std::clamp<int64_t>(RoundHalfAway(toCells(m_End.y)), -1, s))};
        pWave = m_pMoveCost->Wave(true, origin, 1, int32_t(std::clamp<int64_t>(nBorder, 0, s)), 0);
        pDist = pWave;
    }
    // The temporary field has no reference holder, so the exits after its creation must destroy it
    // explicitly: this one, and the one after the walk.
    if (!pDist || pDist->m_nSize != s)
    {
        if (pWave)
            BaseGrid::DestroyUnheld(pWave);
        m_szMessage = "Target unreachable";
        return;
    }
    const int64_t ds = pDist->m_nSize;
    const float* pField = static_cast<const float*>(pDist->m_pData);
    m_Points.reserve(size_t(std::min<int64_t>(2 * s, 1 << 20)));
    double px = toCells(m_Start.x), py = toCells(m_Start.y);
    double vx = toCells(m_StartDir.x), vy = toCells(m_StartDir.y);
    const double tx = toCells(m_End.x), ty = toCells(m_End.y);
    // The message starts pessimistic and is cleared on arrival. Running out of steps, being
    // stopped, coming to rest or leaving the numeric range therefore all report an incomplete path
    // without setting anything.
    m_szMessage = "Path uncomplete";
    m_Points.push_back(Tamb::Point(m_Start.x, m_Start.y));
    // The blending radius is never smaller than the arrival radius.
    const int32_t nRefDist = std::max(m_nTargetRefDist, m_nTargetMinDist);
    // Acceleration per step is unity / mass. With unity 1024, mass 2048 and friction 256, k is 0.5
    // and mu is 0.25, so on a straight run the speed settles where 0.25 * v equals 0.5, at v = 2.
    const double k = m_nMass ? double(m_nUnity) / m_nMass : 1.0;
    const double mu = double(m_nFriction) / m_nUnity;
    const double minDist = toCells(m_nTargetMinDist), R = toCells(nRefDist);
    // A negative limit stands for one step per cell of the grid.
    int64_t nSteps = m_nMaxPoints < 0 ? s * s : m_nMaxPoints;
    int nZero = 0;
    auto inside = [&](int64_t x, int64_t y) { return x >= nBorder && y >= nBorder && x < ds - nBorder && y < ds - nBorder; };
    while (nSteps-- > 0 && !IsStopped())
    {
        const double dx = tx - px, dy = ty - py;
        if (dx * dx + dy * dy <= minDist * minDist)
        {
            // Arrival is accepted within minDist of the target, so the exact end point is added on
            // request, unless the walk already stands on it.
            if (m_bComplete && dx * dx + dy * dy > 0)
                m_Points.push_back(m_End);
            m_szMessage = nullptr;
            break;
        }
        // Checked before the rounding below, which needs a finite value that fits an integer.
        if (!std::isfinite(px) || !std::isfinite(py) || std::fabs(px) > 1e9 || std::fabs(py) > 1e9)
            break;
        // Positions are kept as fractions of a cell, and the field is sampled at the nearest cell.
        const int64_t cx = RoundHalfAway(px), cy = RoundHalfAway(py);
        double gx = 0, gy = 0;
        // A value of -1 marks a cell without a distance. Cells outside the grid or inside the
        // border are treated the same way.
        const float b = inside(cx, cy) ? pField[cy * ds + cx] : -1.0f;
        if (inside(cx, cy) && b != -1.0f)
        {
            // Sums a pull from the usable neighbours, toward lower distances and away from higher
            // ones. With 10 here, 9 to the east and 11 to the west, both add 0.707 to gx, so the
            // pull points east. Neighbours marked -1 are skipped, since their marker would
            // otherwise count as a very low distance.
            for (int oy = -1; oy <= 1; ++oy)
                for (int ox = -1; ox <= 1; ++ox)
                {
                    if ((!ox && !oy) || !inside(cx + ox, cy + oy))
                        continue;
                    const float q = pField[(cy + oy) * ds + cx + ox];
                    if (q == -1.0f)
                        continue;
                    gx += ox * double(b - q) * 0.70710677;
                    gy += oy * double(b - q) * 0.70710677;
                }
            if (!(b < R))
                ;
            else
            {
                // Within R of the target the field direction fades into the straight line to the
                // target. At a distance of R / 4 the result is one quarter field and three
                // quarters straight line. Both vectors are normalised first, so f alone sets the
                // mix.
                const double gl = std::sqrt(gx * gx + gy * gy), dl = std::sqrt(dx * dx + dy * dy);
                const double f = b / R;
                gx = (gl > 0 ? gx / gl : 0) * f + (dl > 0 ? dx / dl : 0) * (1 - f);
                gy = (gl > 0 ? gy / gl : 0) * f + (dl > 0 ? dy / dl : 0) * (1 - f);
            }
        }
        else if (!m_bReachTarget)
        {
            // Off the usable field there is nothing to follow. Unless reach_target is set the walk
            // ends here, otherwise the branch below heads straight for the target across such
            // cells.
            m_szMessage = "Target unreachable";
            break;
        }
        else
            gx = dx, gy = dy;
        // Reduces the pull to a direction, so the steepness of the field does not affect the
        // acceleration. A zero or non-finite pull becomes no pull, and the body coasts on its
        // velocity.
        const double gl = std::sqrt(gx * gx + gy * gy);
        if (gl > 0 && std::isfinite(gl))
            gx /= gl, gy /= gl;
        else
            gx = gy = 0;
        if (m_nMass)
            gx *= k, gy *= k;
        if (m_nFriction && (gx != 0 || gy != 0))
            gx -= mu * vx, gy -= mu * vy;
        vx += gx, vy += gy;
        const double vl = std::sqrt(vx * vx + vy * vy);
        if (vl > 0 && std::isfinite(vl))
        {
            nZero = 0;
            // The step is one cell long whatever the speed. The length of the velocity matters
            // through inertia: a faster body is turned less by the same pull.
            px += vx / vl, py += vy / vl;
            const Tamb::Point w(int32_t(std::clamp<int64_t>(RoundHalfAway(px * double(W) / double(s)), INT32_MIN + 1, INT32_MAX)),
                                int32_t(std::clamp<int64_t>(RoundHalfAway(py * double(W) / double(s)), INT32_MIN + 1, INT32_MAX)));
            // Neighbouring steps can round to the same map point. Dropping the repeat avoids
            // zero-length segments, whose headings and tangents would mean nothing.
            if (!(w == m_Points.back()))
                m_Points.push_back(w);
            // Without mass and friction the velocity goes back to unit length, so it does not
            // build up and the walk stays responsive to the field. A first step without velocity
            // clears it and tries again, and a second one in a row ends the walk.
            if (!m_nMass && !m_nFriction)
                vx /= vl, vy /= vl;
        }
        else if (++nZero >= 2)
            break;
        else
            vx = vy = 0;
    }
    if (pWave)
        BaseGrid::DestroyUnheld(pWave);
    // Loops are cut before resampling, so that the length and the even spacing are worked out on
    // the path that remains. Both passes need at least one interior point.
    if (m_bFixLoops && m_Points.size() > 2)
        FixLoops();
    if (m_nAvgSplineDist > 0 && m_Points.size() > 2)
        Resample();
}

// Heading of a vector in minutes of arc, from -10800 to 10800, where a full turn is 21600. The
// vector (0, 1) gives 5400. A zero vector gives 0.
int32_t Heading(int64_t dx, int64_t dy)
{
    return int32_t(RoundHalfAway(std::atan2(double(dy), double(dx)) * 10800.0 / 3.14159265358979323846));
}

// Works in two passes: first it decides from the headings whether the path loops, then it takes
// shortcuts. A path without a detected loop is left untouched, so ordinary bends are not trimmed.
void AsyncFindSmoothPath::FixLoops()
{
    std::vector<Tamb::Point>& P = m_Points;
    int64_t fx = m_StartDir.x, fy = m_StartDir.y;
    if (!fx && !fy)
        fx = int64_t(P[1].x) - P[0].x, fy = int64_t(P[1].y) - P[0].y;
    // Without a start direction the first segment serves as the reference, so the first turn
    // measured is zero.
    int32_t prev = Heading(fx, fy);
    int64_t nSum = 0;
    bool bLoop = false;
    for (size_t i = 0; i + 1 < P.size() && !bLoop; ++i)
    {
        const int32_t h = Heading(int64_t(P[i + 1].x) - P[i].x, int64_t(P[i + 1].y) - P[i].y);
        // Wraps the turn into -10799 to 10800, so crossing the half-turn mark does not look like a
        // large turn. From -10000 to 10000 the raw difference is 20000, which becomes -1600.
        int32_t d = (h - prev) % 21600;
        if (d > 10800)
            d -= 21600;
        if (d < -10799)
            d += 21600;
        nSum += d;
        prev = h;
        // A single turn of more than 120 degrees, or a net turn of more than 180 degrees since the
        // start, counts as a loop. Left and right turns cancel out in the sum, so a winding path
        // does not trigger it.
        bLoop = d > 7200 || d < -7200 || nSum < -10800 || nSum > 10800;
    }
    if (!bLoop)
        return;
    std::vector<Tamb::Point> out{P[0]};
    // Looks, for each point kept, for the closest later point that is not its direct successor. If
    // that one is closer than the successor, the path has come back on itself. With j = 5 and best
    // = 20, point 20 is emitted, the walk resumes at 21, and points 5 to 19 are gone. The first
    // and last points survive. The cost grows with the square of the number of points.
    for (size_t j = 1; j < P.size();)
    {
        size_t best = 0;
        uint64_t nBest = UINT64_MAX;
        for (size_t k = j + 2; k < P.size(); ++k)
        {
            const uint64_t d = Tamb::DistSquared(P[j], P[k]);
            if (d < nBest)
                nBest = d, best = k;
        }
        if (best && j + 1 < P.size() && nBest < Tamb::DistSquared(P[j], P[j + 1]))
        {
            out.push_back(P[best]);
            j = best + 1;
        }
        else
        {
            out.push_back(P[j]);
            ++j;
        }
    }
    P.swap(out);
}

// The result spline of segment k (end tangents doubled as the results take them).
BS3Spline SegmentSpline(const std::vector<Tamb::Point>& P, size_t k, int32_t nTangent, const Tamb::Point& startDir,
                        const Tamb::Point& endDir, bool bDirs)
{
    // Needs at least two points and k below the index of the last one, since P[k + 1] is read.
    const size_t last = P.size() - 1;
    auto tangent = [&](size_t i) -> Tamb::Point {
        auto scaled = [&](const Tamb::Point& dir, const Tamb::Point& seg) {
            Tamb::Point t(dir.x, dir.y);
            // Takes the direction from dir but the length from the segment, so the size of the
            // vector the script passed does not matter.
            t.SetLen2D(int32_t(std::min<int64_t>(2 * seg.Len2D() / nTangent, INT32_MAX)));
            return t;
        };
        auto part = [&](const Tamb::Point& a, const Tamb::Point& b, int64_t mul) {
            Tamb::Point t(int32_t((int64_t(b.x) - a.x) * mul / nTangent), int32_t((int64_t(b.y) - a.y) * mul / nTangent));
            if (a.Is3D() && b.Is3D())
                t.z = int32_t((int64_t(b.z) - a.z) * mul / nTangent);
            return t;
        };
        if (i == 0)
        {
            // The two ends have one neighbour, so their single segment is doubled to match
            // interior points, whose tangent spans two segments. With points 1000 apart and a
            // tangent of 4, both cases give 500.
            const Tamb::Point seg(P[1].x - P[0].x, P[1].y - P[0].y);
            if (bDirs && (startDir.x || startDir.y))
                return scaled(startDir, seg);
            return part(P[0], P[1], 2);
        }
        if (i == last)
        {
            const Tamb::Point seg(P[last].x - P[last - 1].x, P[last].y - P[last - 1].y);
            // An end direction that points against the last segment is ignored, as it would make
            // the curve overshoot and double back. The segment's own direction is used instead.
            const int64_t dot = int64_t(endDir.x) * seg.x + int64_t(endDir.y) * seg.y;
            if (bDirs && (endDir.x || endDir.y) && dot >= 0)
                return scaled(endDir, seg);
            return part(P[last - 1], P[last], 2);
        }
        return part(P[i - 1], P[i + 1], 1);
    };
    // Neighbouring splines compute the same tangent for the point they share, one adding it and
    // the other subtracting it. Their control points lie on one line through that point, and the
    // curve passes it without a kink.
    const Tamb::Point t0 = tangent(k), t1 = tangent(k + 1);
    auto add = [](const Tamb::Point& a, const Tamb::Point& t, int sign) {
        Tamb::Point r(int32_t(int64_t(a.x) + sign * int64_t(t.x)), int32_t(int64_t(a.y) + sign * int64_t(t.y)));
        if (a.Is3D() && t.Is3D())
            r.z = int32_t(int64_t(a.z) + sign * int64_t(t.z));
        return r;
    };
    BS3Spline sp;
    sp.p[0] = P[k];
    sp.p[1] = add(P[k], t0, 1);
    sp.p[2] = add(P[k + 1], t1, -1);
    sp.p[3] = P[k + 1];
    return sp;
}

// Thins the path to about one point per m_nAvgSplineDist by sampling splines laid through the old
// points. It reads m_Points throughout, so the result is built aside and swapped in at the end.
void AsyncFindSmoothPath::Resample()
{
    const std::vector<Tamb::Point>& P = m_Points;
    uint64_t nLength = 0;
    for (size_t i = 0; i + 1 < P.size(); ++i)
        nLength += Tamb::IntSqrt64(uint64_t((int64_t(P[i + 1].x) - P[i].x) * (int64_t(P[i + 1].x) - P[i].x)) +
                                   uint64_t((int64_t(P[i + 1].y) - P[i].y) * (int64_t(P[i + 1].y) - P[i].y)));
    // Number of pieces, rounded up: a length of 10500 with a spacing of 1000 gives 11. If the
    // resulting n + 1 points would not be fewer than now, the path is kept, so this pass does not
    // add points.
    const uint64_t n = (nLength + uint64_t(m_nAvgSplineDist) - 1) / uint64_t(m_nAvgSplineDist);
    if (n == 0 || n + 1 >= P.size())
        return;
    // Over the segments, the last one included.
    const uint64_t nSegments = P.size() - 1;
    std::vector<Tamb::Point> out{P.front()};
    for (uint64_t i = 1; i < n; ++i)
    {
        // Spreads the samples evenly over the segment index, not over true length. With 10
        // segments and n = 4, sample 1 has num = 10, so it lies in segment 2 at position 2048 of
        // 4096, halfway along. As i stays below n, seg is a valid segment.
        const uint64_t num = i * nSegments;
        const size_t seg = size_t(num / n);
        const int32_t pos = int32_t(((num % n) * 4096 + n / 2) / n);
        // The start and end directions are left out here and applied in PushResults, when the
        // final splines are made from the thinned points.
        out.push_back(BS3GetSplinePos2D(SegmentSpline(P, seg, m_nTangent, m_StartDir, m_EndDir, false), pos));
    }
    out.push_back(P.back());
    m_Points.swap(out);
}

// Pushes two values: the message, then the path. The path is a list of points with dont_splinify,
// otherwise a list of splines with four control points each, one fewer than there are points. With
// fewer than two points there is no segment, and the second value is nil.
int AsyncFindSmoothPath::PushResults(lua_State* L)
{
    LuaPush(L, m_szMessage);
    if (m_bDontSplinify)
    {
        lua_createtable(L, int(std::min<size_t>(m_Points.size(), 1 << 20)), 0);
        for (size_t i = 0; i < m_Points.size(); ++i)
        {
            LuaPushPoint(L, m_Points[i]);
            lua_rawseti(L, -2, lua_Integer(i + 1));
        }
        return 2;
    }
    if (m_Points.size() < 2)
    {
        lua_pushnil(L);
        return 2;
    }
    lua_createtable(L, int(std::min<size_t>(m_Points.size() - 1, 1 << 20)), 0);
    for (size_t k = 0; k + 1 < m_Points.size(); ++k)
    {
        const BS3Spline sp = SegmentSpline(m_Points, k, m_nTangent, m_StartDir, m_EndDir, true);
        lua_createtable(L, 4, 0);
        for (int i = 0; i < 4; ++i)
        {
            LuaPushPoint(L, sp.p[i]);
            lua_rawseti(L, -2, i + 1);
        }
        lua_rawseti(L, -2, lua_Integer(k + 1));
    }
    return 2;
}

// ---- AsyncLerpHeatGrid --------------------------------------------------------------------

class AsyncLerpHeatGrid final : public GameTaskOp
{
public:
    int ReadParams(lua_State* L) override;
    void Main() override;
    int PushResults(lua_State* L) override;
    const char* GetName() const { return "AsyncLerpHeatGrid"; }

    // The step as a percentage of the remaining gap, and the smallest step taken toward the
    // target.
    int32_t m_nPercent = 1, m_nMinStep = 1;
    Tamb::BitGrid<8>* m_pGrid = nullptr;
    Tamb::BitGrid<16>* m_pTarget = nullptr;
    bool m_bChanged = false;
};

int AsyncLerpHeatGrid::ReadParams(lua_State* L)
{
    const char* szName = "Kesh::AsyncLerpHeatGrid::ReadParams";
    Tamb::Grid *pGrid = nullptr, *pTarget = nullptr;
    // Exactly four arguments are required, and both grids must have the same size because Main
    // walks them with one pair of coordinates.
    if (lua_gettop(L) != 4 || CheckGridArg(L, 1, pGrid) || CheckGridArg(L, 2, pTarget) ||
        LuaGetInt(L, 3, m_nPercent) || LuaGetInt(L, 4, m_nMinStep))
        return Fail(L, szName, "");
    if (pGrid->GetWidth() != pTarget->GetWidth() || pGrid->GetHeight() != pTarget->GetHeight())
        return Fail(L, szName,
                    "pGridParam->m_width == pGridTargetParam->m_width && pGridParam->m_height == "
                    "pGridTargetParam->m_height");
    if (!(m_nPercent >= 0 && m_nPercent <= 100))
        return Fail(L, szName, "nPercentStep >= 0 && nPercentStep <= 100");
    // CheckGridArg yields the general grid type, so the casts establish the cell widths that Main
    // relies on: 8 bits for the grid that moves, 16 bits for its target.
    if (!(m_pGrid = dynamic_cast<Tamb::BitGrid<8>*>(pGrid)))
        return Fail(L, szName, "pGrid");
    if (!(m_pTarget = dynamic_cast<Tamb::BitGrid<16>*>(pTarget)))
        return Fail(L, szName, "pGridTarget");
    // These are not raster grids, so the userdata reference alone keeps them alive and there is no
    // grid reference to add.
    Hold(L, 1, nullptr);
    Hold(L, 2, nullptr);
    return 0;
}

void AsyncLerpHeatGrid::Main()
{
    const int32_t w = m_pGrid->GetWidth(), h = m_pGrid->GetHeight();
    const int64_t nMin = m_nMinStep;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            // Target cells are stored with an offset of 32768. A stored 32868 means 100, and
            // values outside 0 to 255 are cut to what the 8-bit grid can hold.
            const int64_t g = std::clamp<int64_t>(int64_t(m_pTarget->Get(x, y)) - 32768, 0, 255);
            if (m_nPercent == 100)
            {
                m_pGrid->Set(x, y, uint32_t(g));
                continue;
            }
            const int64_t cur = m_pGrid->Get(x, y);
            if (cur == g)
                continue;
            m_bChanged = true;
            // Moves by a percentage of the gap, but by at least nMin and not past the target. At
            // 10 percent, 10 toward 110 gives 20. For 10 toward 13 the division truncates to no
            // movement, so a minimum step of 1 gives 11. Without the minimum, small gaps would
            // never close.
            const int64_t f = cur + (g - cur) * m_nPercent / 100;
            int64_t v = f;
            if (g > cur && f < cur + nMin)
                v = std::min(cur + nMin, g);
            else if (g < cur && f > cur - nMin)
                v = std::max(cur - nMin, g);
            m_pGrid->Set(x, y, uint32_t(std::clamp<int64_t>(v, 0, 255)));
        }
}

int AsyncLerpHeatGrid::PushResults(lua_State* L)
{
    lua_pushnil(L);
    lua_pushboolean(L, m_bChanged);
    return 2;
}

// ---- AsyncSetTerrainGrid ------------------------------------------------------------------

class AsyncSetTerrainGrid final : public GameTaskOp
{
public:
    int ReadParams(lua_State* L) override;
    void Main() override;
    int PushResults(lua_State* L) override;
    const char* GetName() const { return "AsyncSetTerrainGrid"; }

    BaseGrid *m_pHeight = nullptr, *m_pType = nullptr, *m_pPlace = nullptr, *m_pMask = nullptr;
    // m_x and m_y are the stamp's centre in map units, 100 to a cell, and the angle is in minutes
    // of arc. A height maximum of 0 stands for the full 16-bit range.
    int32_t m_x = 0, m_y = 0, m_nAngle = 0, m_nHeightOffset = 0, m_nPlaceIdx = -1, m_nHeightMax = 0, m_nHeightMin = 0;
    uint32_t m_uSeed = 0;
    bool m_bAdd = false, m_bClampDistortion = false;
    std::vector<int32_t> m_Invalid, m_Remap;
    Tamb::Box m_Box;
    const char* m_szError = nullptr;

    // The stamped rectangle (inclusive cells) and the op's rows: the heights and types it read
    // there and then writes.
    Terrain* m_pTerrain = nullptr;
    int32_t m_nHW = 0, m_nHH = 0, m_nTW = 0, m_nTH = 0;
    // The defaults describe an empty rectangle, with the last cell before the first. If
    // ComputeRect finds no overlap they stay, TakeRows allocates nothing, and Main returns at
    // once.
    int32_t m_c0 = 0, m_c1 = -1, m_r0 = 0, m_r1 = -1;
    std::vector<uint16_t> m_Heights;
    std::vector<int16_t> m_Types; // -1 outside the type map
    std::vector<uint8_t> m_Written; // 1 height, 2 type
    Tamb::Box m_Changed;
    bool m_bHasChange = false;

    void TakeRows(int32_t N);
    void WriteRows(Terrain* pTerrain);

private:
    void ComputeRect(int32_t N);
};

void ReadIntList(lua_State* L, int nTable, const char* szKey, std::vector<int32_t>& out)
{
    out.clear();
    lua_getfield(L, nTable, szKey);
    if (lua_istable(L, -1))
        for (lua_Integer i = 1; i <= 64; ++i)
        {
            lua_rawgeti(L, -1, i);
            int32_t v = 0;
            // The list ends at the first entry that is no number, or after 64 entries. The value
            // is popped before the loop is left, so the stack stays balanced.
            const bool b = lua_type(L, -1) == LUA_TNUMBER && !LuaGetInt(L, -1, v);
            lua_pop(L, 1);
            if (!b)
                break;
            out.push_back(v);
        }
    lua_pop(L, 1);
}

void AsyncSetTerrainGrid::ComputeRect(int32_t N)
{
    int32_t S = 0, C = 0;
    Tamb::SinCos(int32_t(m_nAngle % 21600), S, C);
    // Works in half cells, so that a centre between two cells stays exact: an x of 1250 becomes
    // 25, which is 12.5 cells.
    const int64_t cx = 2 * int64_t(m_x) / 100, cy = 2 * int64_t(m_y) / 100;
    // Half the width of the rotated square's bounding box, in half cells. Sine and cosine are
    // scaled so that 4096 is one. A stamp of 64 cells at angle 0 gives 64, which is 32 cells to
    // each side. At 45 degrees it grows to about 91.
    const int64_t E = (int64_t(N) * (std::abs(S) + std::abs(C)) + 2048) / 4096;
    const int64_t W = m_nHW - 1, H = m_nHH - 1;
    const int64_t fc = std::max<int64_t>(0, m_Box.min.x / 100), fr = std::max<int64_t>(0, m_Box.min.y / 100);
    // The box's maximum is exclusive and the rectangle is inclusive, hence the minus one: a
    // maximum of 5000 makes 49 the last cell.
    const int64_t lc = std::min<int64_t>(m_Box.max.x / 100 - 1, W), lr = std::min<int64_t>(m_Box.max.y / 100 - 1, H);
    if (2 * lc < cx - E || 2 * lr < cy - E || cx + E < 2 * fc || cy + E < 2 * fr)
        return;
    // Widened by half a cell on each side so that rounding loses no edge cell. Cells that turn out
    // to lie outside the stamp are skipped in Main.
    m_c0 = int32_t(std::clamp<int64_t>((cx - E - 1) / 2, fc, lc));
    m_c1 = int32_t(std::clamp<int64_t>((cx + E + 1) / 2, fc, lc));
    m_r0 = int32_t(std::clamp<int64_t>((cy - E - 1) / 2, fr, lr));
    m_r1 = int32_t(std::clamp<int64_t>((cy + E + 1) / 2, fr, lr));
}

// Needs the terrain, the map sizes and the box to be set already. It also marks what Main may do
// per cell: a type of -1, kept for cells beyond the type map or when no types are stamped, makes
// Main leave the type alone.
void AsyncSetTerrainGrid::TakeRows(int32_t N)
{
    Terrain* pTerrain = m_pTerrain;
    ComputeRect(N);
    // The rows the stamp covers, copied now: Main works on them alone.
    if (m_c1 >= m_c0 && m_r1 >= m_r0)
    {
        const int64_t w = int64_t(m_c1) - m_c0 + 1, h = int64_t(m_r1) - m_r0 + 1;
        m_Heights.resize(size_t(w * h));
        m_Types.assign(size_t(w * h), -1);
        m_Written.assign(size_t(w * h), 0);
        const uint16_t* pH = pTerrain->GetHeightMap();
        // Only a type stamp reads the types.
        const uint8_t* pT = m_pType ? pTerrain->GetTypeMap() : nullptr;
        for (int64_t r = 0; r < h; ++r)
        {
            const int64_t Y = m_r0 + r;
            std::memcpy(&m_Heights[size_t(r * w)], pH + Y * m_nHW + m_c0, size_t(w) * 2);
            // The type map can be smaller than the height map, so its rows and columns are bounded
            // separately.
            if (pT && Y < m_nTH)
                for (int64_t X = m_c0; X < std::min<int64_t>(m_c0 + w, m_nTW); ++X)
                    m_Types[size_t(r * w + X - m_c0)] = pT[Y * m_nTW + X];
        }
    }
}

int AsyncSetTerrainGrid::ReadParams(lua_State* L)
{
    const char* szName = "Kesh::AsyncSetTerrainGrid::ReadParams";
    const int n = lua_gettop(L);
    if (n < 1 || !lua_istable(L, 1))
        return Fail(L, szName, "");
    if (!TableXMGrid(L, this, 1, "height_grid", m_pHeight) || !TableXMGrid(L, this, 1, "type_grid", m_pType) ||
        !TableXMGrid(L, this, 1, "place_grid", m_pPlace) || !TableXMGrid(L, this, 1, "mask_grid", m_pMask))
        return Fail(L, szName, "");
    Tamb::Point pos(0, 0);
    TableInt(L, 1, "x", pos.x);
    TableInt(L, 1, "y", pos.y);
    // Read after x and y, so pos wins when both are given.
    TablePoint(L, 1, "pos", pos);
    m_x = pos.x, m_y = pos.y;
    TableInt(L, 1, "angle", m_nAngle);
    TableInt(L, 1, "height_offset", m_nHeightOffset);
    lua_getfield(L, 1, "height_op");
    // The type is tested before lua_tostring, which would convert a number in place. Anything but
    // the string "+" selects replacing rather than adding.
    m_bAdd = lua_type(L, -1) == LUA_TSTRING && std::strcmp(lua_tostring(L, -1), "+") == 0;
    lua_pop(L, 1);
    TableInt(L, 1, "place_idx", m_nPlaceIdx);
    TableBool(L, 1, "clamp_distortion", m_bClampDistortion);
    TableInt(L, 1, "height_max", m_nHeightMax);
    TableInt(L, 1, "height_min", m_nHeightMin);
    int64_t nSeed = 0;
    if (TableInt64(L, 1, "dither_seed", nSeed))
        m_uSeed = uint32_t(nSeed);
    ReadIntList(L, 1, "invalid_types", m_Invalid);
    ReadIntList(L, 1, "type_remapping", m_Remap);
    if (m_pHeight && m_pHeight->m_packing != Tamb::Int16)
        return Fail(L, szName, "!height_grid || height_grid->m_packing == Tamb::Int16");
    if (m_pType && m_pType->m_packing != Tamb::Int8)
        return Fail(L, szName, "!type_grid || type_grid->m_packing == Tamb::Int8");
    // With nothing to stamp the op is still valid: Main does nothing and PushResults returns two
    // nils. This comes before the map check, so no map is needed in that case.
    if (!m_pHeight && !m_pType)
        return 0;
    if (m_pType && m_pHeight && m_pType->m_nSize != m_pHeight->m_nSize)
        return Fail(L, szName, "!type_grid || !height_grid || type_grid->m_nSize == height_grid->m_nSize");
    if (m_pPlace && m_pPlace->m_packing != Tamb::Int16)
        return Fail(L, szName, "!place_grid || place_grid->m_packing == Tamb::Int16");
    const BaseGrid* pGrid = m_pHeight ? m_pHeight : m_pType;
    if (m_pMask && !(m_pMask->m_nSize == pGrid->m_nSize && m_pMask->m_packing == Tamb::Int8))
        return Fail(L, szName, "!mask_grid || mask_grid->m_nSize == grid->m_nSize && mask_grid->m_packing == Tamb::Int8");
    Terrain* pTerrain = MapLoaded() ? GetCurrentTerrain() : nullptr;
    if (!pTerrain || !pTerrain->GetHeightMap() || pTerrain->GetHMapWidth() < 2 || pTerrain->GetHMapHeight() < 2)
        return Fail(L, szName, "pTerrain", szNoMap);
    m_pTerrain = pTerrain;
    m_nHW = pTerrain->GetHMapWidth(), m_nHH = pTerrain->GetHMapHeight();
    // Without a type map both sizes are 0, and the bounds tests then rule out type reads and
    // writes.
    m_nTW = pTerrain->GetTypeMap() ? pTerrain->GetTMapWidth() : 0, m_nTH = pTerrain->GetTypeMap() ? pTerrain->GetTMapHeight() : 0;
    m_Box = Tamb::Box(Tamb::Point(0, 0), Tamb::Point(pTerrain->GetMapWidth(), pTerrain->GetMapHeight()));
    if (n >= 2 && !lua_isnil(L, 2) && LuaGetBox(L, 2, m_Box))
        return Fail(L, szName, "");
    // Has to come last, since it depends on the box, which the second argument may replace.
    TakeRows(pGrid->m_nSize);
    return 0;
}

void AsyncSetTerrainGrid::Main()
{
    if (!m_pHeight && !m_pType)
        return;
    if (m_Heights.empty())
        return;
    const BaseGrid* pGrid = m_pHeight ? m_pHeight : m_pType;
    const int64_t N = pGrid->m_nSize;
    int32_t S = 0, C = 0;
    Tamb::SinCos(int32_t(m_nAngle % 21600), S, C);
    const int64_t cx = 2 * int64_t(m_x) / 100, cy = 2 * int64_t(m_y) / 100;
    const int64_t w = int64_t(m_c1) - m_c0 + 1;
    const auto* pH = m_pHeight ? static_cast<const int16_t*>(m_pHeight->m_pData) : nullptr;
    const auto* pT = m_pType ? static_cast<const int8_t*>(m_pType->m_pData) : nullptr;
    const auto* pM = m_pMask ? static_cast<const int8_t*>(m_pMask->m_pData) : nullptr;
    // Heights are eased toward the limits over a band of 1024 rather than cut off. The default
    // upper bound of 64511 is 65535 less that band.
    const int64_t low0 = int64_t(m_nHeightMin) + 1024;
    const int64_t high0 = m_nHeightMax ? int64_t(m_nHeightMax) - 1024 : 64511;
    const int64_t top = m_nHeightMax ? m_nHeightMax : 65535;
    // Held in locals: the byte stores to the written marks could otherwise alias every member,
    // and each cell would read them again.
    uint16_t* const pHeights = m_Heights.data();
    uint8_t* const pWritten = m_Written.data();
    const bool bAdd = m_bAdd, bClamp = m_bClampDistortion;
    const int64_t nOffset = m_nHeightOffset, nMin = m_nHeightMin;
    const int64_t r0 = m_r0, r1 = m_r1, c0 = m_c0, c1 = m_c1;
    for (int64_t r = r0; r <= r1; ++r)
    {
        if (IsStopped())
            return;
        for (int64_t c = c0; c <= c1; ++c)
        {
            const int64_t dx = 2 * c - cx, dy = 2 * r - cy;
            // Rotates the terrain cell back into the stamp, in units of 1/4096 of a stamp cell.
            // Going from terrain to stamp gives each covered cell a value, with no gaps at odd
            // angles. At the centre dx and dy are 0, so a stamp of 64 cells yields 131072, which
            // is cell 32 with no fraction.
            const int64_t sx = DivRound(N * 4096 + dx * C + dy * S, 2);
            const int64_t sy = DivRound(N * 4096 + dy * C - dx * S, 2);
            // Negative positions must go before the division below, which truncates toward zero
            // and would count them as cell 0.
            if (sx < 0 || sy < 0)
                continue;
            const int64_t X = sx / 4096, Y = sy / 4096;
            if (X >= N || Y >= N)
                continue;
            // The last row and column have no further neighbour, so their fraction is dropped, and
            // the neighbour indices are clamped to keep the reads inside the grid.
            const int64_t fx = X == N - 1 ? 0 : sx % 4096, fy = Y == N - 1 ? 0 : sy % 4096;
            const int64_t X1 = std::min(X + 1, N - 1), Y1 = std::min(Y + 1, N - 1);
            auto bilinear = [&](auto* p) -> int64_t {
                const int64_t v00 = p[Y * N + X], v01 = p[Y1 * N + X], v10 = p[Y * N + X1], v11 = p[Y1 * N + X1];
                // Bilinear blend in integers. The cross term carries two fractions, hence the
                // division by 4096 squared. With v00 = 100, v10 = 200, fx = 2048 and fy = 0 the
                // result is 150.
                return v00 + ((v01 - v00) * fy + (v10 - v00) * fx) / 4096 + ((v11 + v00 - v01 - v10) * fx * fy) / (1 << 24);
            };
            // 127 means full strength, which is also what a stamp without a mask gets. Below -126
            // the cell is left alone.
            const int64_t m = pM ? bilinear(pM) : 127;
            if (m < -126)
                continue;
            const size_t at = size_t((r - r0) * w + (c - c0));
            if (pH)
            {
                const int64_t old = pHeights[at];
                // When adding, the old height takes the place of height_offset, which is not
                // applied in that mode.
                int64_t v = bilinear(pH) + (bAdd ? old : nOffset);
                int64_t low = low0, high = high0;
                if (bClamp)
                {
                    // Moves both limits inward by 0 to 64, following sine waves that repeat every
                    // 512 cells, so clamped areas are not perfectly flat.
                    const int64_t a = Tamb::Sin(int32_t(c * 21600 / 512)), b = Tamb::Sin(int32_t(r * 21600 / 512));
                    const int64_t d = ((a * a + b * b) * 64) / (int64_t(1) << 25);
                    low += d, high -= d;
                }
                if (v < low)
                    v = v > nMin ? low + Tamb::Sin(int32_t((v - low) * 5400 / 1024)) * 651 / 4096 : low - 651;
                else if (v > high)
                    v = v < top ? high + Tamb::Sin(int32_t((v - high) * 5400 / 1024)) * 651 / 4096 : high + 651;
                if (m < 127)
                    v = old + (Tamb::Sin(int32_t(m * 5400 / 127)) + 4096) * (v - old) / 8192;
                pHeights[at] = uint16_t(std::clamp<int64_t>(v, 0, 65535));
                pWritten[at] |= 1;
            }
            if (pT && m_Types[at] >= 0)
            {
                int64_t t = pT[Y * N + X];
                // -1 in the type grid means that the cell keeps its type.
                if (t == -1)
                    continue;
                // The remapping list is indexed from zero by the stamp's type, so a list of 5 and
                // 7 turns type 0 into 5 and type 1 into 7. Types beyond the list, and negative
                // ones, pass unchanged.
                if (t >= 0 && t < int64_t(m_Remap.size()))
                    t = m_Remap[size_t(t)];
                // A cell at full mask strength is written outright, as is one whose current
                // terrain type is listed as invalid. The others are dithered.
                bool bWrite = m >= 127 ||
                              std::find(m_Invalid.begin(), m_Invalid.end(), int32_t(m_Types[at])) != m_Invalid.end();
                if (!bWrite)
                {
                    // Steps a pseudo-random sequence held in m_uSeed. It advances for dithered
                    // cells alone and in scan order, so the same seed and input repeat the same
                    // pattern, while a change to the loop order would alter it. A stronger mask
                    // makes a write more likely.
                    const uint32_t s = m_uSeed * 2147001325u + 715136305u;
                    m_uSeed = ((s << 16) | (s >> 16)) ^ 826366246u;
                    bWrite = m + 127 >= int64_t(int32_t(m_uSeed) % 254);
                }
                if (!bWrite)
                    continue;
                m_Types[at] = int16_t(uint8_t(t));
                pWritten[at] |= 2;
                if (m_pPlace && r < m_nTH && m_nTW > 0 && m_nTH > 0)
                {
                    const int64_t P = m_pPlace->m_nSize;
                    // Scales type map cells to place grid cells through a reciprocal in 32.32
                    // fixed point. It is rounded up so that exact results do not fall one cell
                    // short: column 512 of 1024 maps to 128 in a place grid of 256. The bounds
                    // test below catches results past the edge.
                    const uint64_t rw = ((uint64_t(1) << 32) + uint64_t(m_nTW) - 1) / uint64_t(m_nTW);
                    const uint64_t rh = ((uint64_t(1) << 32) + uint64_t(m_nTH) - 1) / uint64_t(m_nTH);
                    const int64_t px = int64_t((uint64_t(c) * uint64_t(P) * rw) >> 32);
                    const int64_t py = int64_t((uint64_t(r) * uint64_t(P) * rh) >> 32);
                    if (px < P && py < P)
                        m_pPlace->SetInt(py * P + px, m_nPlaceIdx);
                }
            }
        }
    }
    // Set after the last row, so an op stopped midway reports no change and its rows are not
    // written to the terrain. The box spans the whole rectangle, including cells the stamp
    // skipped.
    m_Changed = Tamb::Box(Tamb::Point(m_c0 * 100, m_r0 * 100), Tamb::Point(m_c1 * 100, m_r1 * 100));
    m_bHasChange = true;
}

void AsyncSetTerrainGrid::WriteRows(Terrain* pTerrain)
{
    // Uses the sizes stored by the op as the row stride, so callers must make sure that the
    // terrain still has the dimensions the rows were taken with.
    uint16_t* pH = pTerrain->GetHeightMap();
    uint8_t* pT = pTerrain->GetTypeMap();
    HeightXorGrid* pHX = pTerrain->GetHeightXor();
    TypeXorGrid* pTX = pTerrain->GetTypeXor();
    const int64_t w = int64_t(m_c1) - m_c0 + 1;
    for (int64_t r = m_r0; r <= m_r1; ++r)
    {
        const uint8_t* pRow = &m_Written[size_t((r - m_r0) * w)];
        // Permanent, as the terrain's permanent edits are: the stamped value becomes the cell's
        // base (no undo entry), so an undo of temporary edits (the one after a load, or a
        // passability rebuild) keeps it. Written heights come in runs along the row.
        for (int64_t c = m_c0; c <= m_c1;)
        {
            if (!(pRow[c - m_c0] & 1))
            {
                ++c;
                continue;
            }
            // Finds the end of the run, exclusive. With marks 0 1 1 0 from column 0, c is 1 and e
            // is 3, so columns 1 and 2 are copied together.
            int64_t e = c + 1;
            while (e <= m_c1 && (pRow[e - m_c0] & 1))
                ++e;
            std::memcpy(pH + r * m_nHW + c, &m_Heights[size_t((r - m_r0) * w + (c - m_c0))], size_t(e - c) * 2);
            // The span call takes inclusive columns, hence e - 1. It is used when the whole run
            // fits the grid, and otherwise the cells are set one by one.
            if (pHX && r < pHX->GetHeight() && e <= pHX->GetWidth())
                pHX->SetRowSpan(int32_t(c), int32_t(e - 1), int32_t(r), 0);
            else if (pHX)
                for (int64_t k = c; k < e; ++k)
                    pHX->Set(int32_t(k), int32_t(r), 0);
            c = e;
        }
        // Only a type stamp marks types.
        if (!pT || !m_pType)
            continue;
        for (int64_t c = m_c0; c <= m_c1; ++c)
        {
            const size_t at = size_t((r - m_r0) * w + (c - m_c0));
            if ((m_Written[at] & 2) && c < m_nTW && r < m_nTH)
            {
                pT[r * m_nTW + c] = uint8_t(m_Types[at]);
                if (pTX)
                    pTX->Set(int32_t(c), int32_t(r), 0);
            }
        }
    }
}

int AsyncSetTerrainGrid::PushResults(lua_State* L)
{
    if (m_szError)
    {
        lua_pushstring(L, m_szError);
        return 1;
    }
    lua_pushnil(L);
    // The terrain the rows were taken from, if it is still the current one.
    Terrain* pTerrain = GetCurrentTerrain();
    // The map may have changed while the op ran. Comparing the pointer and the dimensions keeps
    // rows of one terrain from being written into another, and the op then returns nil in place of
    // a box.
    if (!m_bHasChange || pTerrain != m_pTerrain || !pTerrain || pTerrain->GetHMapWidth() != m_nHW ||
        pTerrain->GetHMapHeight() != m_nHH)
    {
        lua_pushnil(L);
        return 2;
    }
    WriteRows(pTerrain);
    LuaPushBox(L, m_Changed);
    return 2;
}

} // namespace

// Runs the height stamp directly, without Lua or the queue. It skips the checks in ReadParams, so
// the caller must pass a terrain with a height map and a grid packed as Int16, and must keep both
// alive for the call. The remaining settings keep their defaults: replace, no offset, no mask.
void StampHeightGrid(Terrain* pTerrain, const BaseGrid* pHeights, int32_t x, int32_t y, int32_t nAngle)
{
    AsyncSetTerrainGrid op;
    // The const_cast is needed for the member's type. Main only reads the height grid.
    op.m_pHeight = const_cast<BaseGrid*>(pHeights);
    op.m_x = x, op.m_y = y, op.m_nAngle = nAngle;
    op.m_pTerrain = pTerrain;
    op.m_nHW = pTerrain->GetHMapWidth(), op.m_nHH = pTerrain->GetHMapHeight();
    op.m_Box = Tamb::Box(Tamb::Point(0, 0), Tamb::Point(pTerrain->GetMapWidth(), pTerrain->GetMapHeight()));
    op.TakeRows(pHeights->m_nSize);
    op.Main();
    if (op.m_bHasChange)
        op.WriteRows(pTerrain);
}

int l_AsyncFindSmoothPath(lua_State* L)
{
    const bool bSync = AsyncTakeMode(L);
    // The op must come from new, because GameTaskOp::Release ends with delete this.
    return RunAsyncEntry(L, new AsyncFindSmoothPath, bSync);
}

int l_AsyncLerpHeatGrid(lua_State* L)
{
    const bool bSync = AsyncTakeMode(L);
    return RunAsyncEntry(L, new AsyncLerpHeatGrid, bSync);
}

int l_AsyncSetTerrainGrid(lua_State* L)
{
    const bool bSync = AsyncTakeMode(L);
    return RunAsyncEntry(L, new AsyncSetTerrainGrid, bSync);
}

int l_SetTerrainGrid(lua_State* L)
{
    int nResults = 0;
    {
        // This op lives on the stack and is run by hand, so it must not reach Start or Release.
        // The inner scope ends its life, and with it the references it holds, before
        // AsyncReleaseDroppedRefs is called below.
        AsyncSetTerrainGrid op;
        if (op.ReadParams(L))
            nResults = 1;
        else
        {
            op.Main();
            nResults = op.PushResults(L);
        }
    }
    AsyncReleaseDroppedRefs(L);
    return nResults;
}

} // namespace Kesh
