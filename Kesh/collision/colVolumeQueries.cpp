/*
 * Finds the game objects whose surface triangles meet a cylinder or a cone given by a script, and
 * holds the bounding-sphere test that narrows the candidates. ReadParams checks the arguments and
 * calls Prepare, which uses Gather to copy the triangles of nearby objects out of the current map.
 * Main then tests only those copies, so Prepare must come first. Its hits are kept as pointers
 * with handles, and PushResults looks the handles up again before giving Lua a list.
 */
#include "collision/colVolumeQueries.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "Tamb/math/mathCone.h"
#include "Tamb/math/mathFixed.h"
#include "Tamb/math/mathGeom3D.h"
#include "entities/entEntity.h"
#include "entities/entRegistry.h"
#include "lua/lua.h"
#include "objects/objGameObject.h"
#include "objects/objMap.h"
#include "objects/objWorld.h"
#include "objects/luaObjectArgs.h"
#include "script/luaAsyncParams.h"
#include "script/luaError.h"

namespace Kesh {

// Raised in OnQueued and lowered in OnFinished, so it is above zero while a volume query is queued
// or running.
std::atomic<int32_t> g_nObstacleTasks{0};

using Tamb::SaturateInt32;

using Tamb::nInvalidZ;
using Tamb::Point;

bool GameObject::IsNearSegment(const Point& a, const Point& b, int32_t nRange)
{
    const int32_t t = GetTime();
    Point c(0, 0, 0);
    int32_t r = 0;
    // Without an entity or a sphere the object counts as a bare point at its visual position.
    if (!m_pEntity || !m_pEntity->GetStateBSphere(m_nState, c, r))
        c = Point(0, 0, 0), r = 0;
    const Point pos = c == Point(0, 0, 0) ? GetVisualPos(t) : LocalToWorld(c, t);
    // m_nScale is a percentage: range 500, sphere radius 200 and scale 150 give R = 800, so a
    // centre up to 800 from the segment passes.
    const int64_t R = int64_t(nRange) + int64_t(r) * m_nScale / 100;
    // A negative reach has to fail here, as squaring it below would make it positive.
    if (R < 0)
        return false;
    const uint64_t d2 = uint64_t(SegmentPointDist2(pos, a, b));
    return uint64_t(R) * uint64_t(R) >= d2;
}

namespace {

class EnumVolumeCandidates final : public IMapEnum
{
public:
    EEnumerationStatus Object(GameObject* o) override
    {
        if (!o->m_pEntity || !o->HasAnySurfaceKinds(uint32_t(m_nKindMask)) || !o->IsNearSegment(m_a, m_b, m_nRange))
            return esContinue;
        // Bit k of the mask selects kind k, so mask 5 takes kinds 0 and 2. Each kind with
        // triangles gets its own record, so an object hit through two kinds enters the results
        // twice.
        for (int32_t k = 0; k <= 9; ++k)
        {
            if (!(m_nKindMask & (1 << k)))
                continue;
            m_Scratch.clear();
            o->GetWorldSurfaces(k, m_Scratch);
            // uFirst counts triangles, not points, and is taken before this kind's corners are
            // added: with 12 points stored it is 4, and Main starts reading at point 12.
            GatheredSurfaces g{o, o->m_hHandle, uint32_t(m_pCorners->size() / 3), 0};
            for (const WorldSurface& w : m_Scratch)
            {
                const Point& p0 = w.m_aCorners[0];
                const Point& p1 = w.m_aCorners[1];
                const Point& p2 = w.m_aCorners[2];
                // Triangles with two equal corners are neither stored nor counted, so uCount
                // matches the stored run.
                if (p0 == p1 || p1 == p2 || p0 == p2)
                    continue;
                m_pCorners->insert(m_pCorners->end(), {p0, p1, p2});
                ++g.uCount;
            }
            if (g.uCount)
                m_pOut->push_back(g);
        }
        return esContinue;
    }
    uint32_t GetRequiredFlags() override { return uint32_t(m_nRequiredFlags); }
    uint32_t GetAcceptedFlags() override { return 0xFFFFFFFFu; }

    Point m_a, m_b;
    int32_t m_nRange = 0;
    int32_t m_nRequiredFlags = 0;
    int32_t m_nKindMask = 0;
    std::vector<GatheredSurfaces>* m_pOut = nullptr;
    std::vector<Point>* m_pCorners = nullptr;
    std::vector<WorldSurface> m_Scratch;
};

int BadParams(lua_State* L, const char* szName, const char* szCondition)
{
    // A null condition is reported as an empty text. The return value 1 is the one string left on
    // the Lua stack; ReadParams returns 0 on success.
    LuaReportError(L, szName, szCondition ? szCondition : "", 1);
    lua_pushliteral(L, "bad params");
    return 1;
}

// The cylinder's frame: origin, axes and length. An upright axis pointing down is turned to
// point up from the lower end, so that a downward cylinder is searched like an upward one.
struct CylinderFrame
{
    Point origin, X, Y, Z;
    // Negative when the axis was turned to point up, so callers take the absolute value; zero
    // means there is no axis to search.
    int32_t nFullLength = 0;
};

CylinderFrame MakeCylinderFrame(const Point& a, const Point& b)
{
    CylinderFrame f;
    f.origin = a;
    f.nFullLength = BuildCylinderFrame(a, b, f.X, f.Y, f.Z);
    return f;
}

bool CylinderHits(const CylinderFrame& f, int32_t nLength, int32_t nRadius, const Point* q)
{
    Point origin = f.origin;
    // The turned frame starts at the lower end, so the origin drops by the trimmed length, not the
    // full one. From z = 1000 down to 400 with trim 100, nLength is 500 and the search covers 500
    // to 1000, still beginning at a.
    if (f.nFullLength < 0)
        origin.z = SaturateInt32(int64_t(origin.z) - nLength);
    return IntersectTriangleWithCylinderFrame(q[0], q[1], q[2], origin, nLength, f.X, f.Y, f.Z, nRadius);
}

} // namespace

// ---------------------------------------------------------------------------------------------

void AsyncVolumeQuery::Gather(const Point& a, const Point& b, int32_t nRange, int32_t nRequiredFlags,
                              int32_t nKindMask)
{
    CMap* pMap = GetCurrentMap();
    if (!pMap)
        return;
    EnumVolumeCandidates e;
    e.m_a = a;
    e.m_b = b;
    e.m_nRange = nRange;
    e.m_nRequiredFlags = nRequiredFlags;
    e.m_nKindMask = nKindMask;
    e.m_pOut = &m_Gathered;
    e.m_pCorners = &m_Corners;
    // The map search is widened by the largest surface radius because an object's surfaces can
    // reach the segment from a position outside nRange. IsNearSegment then applies the object's
    // own radius.
    pMap->EnumSegment(a, b, SaturateInt32(int64_t(nRange) + GetMaxSurfacesRadius()), &e);
}

void AsyncVolumeQuery::AddResult(const GatheredSurfaces& g)
{
    // The two lists are parallel and must grow together, since PushResults pairs them by index.
    results.push_back(g.pObject);
    m_ResultHandles.push_back(g.hObject);
}

int AsyncVolumeQuery::PushResults(lua_State* L)
{
    // Objects may have moved in memory or been freed since the gathering: each is found again
    // through its handle, and one whose handle went stale is left out.
    std::vector<GameObject*> live;
    live.reserve(results.size());
    ObjectHandlePool* pPool = ObjectHandlePool::Get();
    for (size_t i = 0; i < results.size(); ++i)
    {
        Handle h = m_ResultHandles[i];
        if (GameObject* o = pPool && !IsNoneHandle(h) ? pPool->Resolve(h) : nullptr)
            live.push_back(o);
        results[i] = live.empty() ? nullptr : live.back();
    }
    // Tests the hits, not the survivors: no hit returns nothing to Lua, while hits whose handles
    // all went stale return nil and an empty list.
    if (results.empty())
        return 0;
    lua_pushnil(L);
    LuaPushObjList(L, live);
    return 2;
}

void AsyncVolumeQuery::OnQueued()
{
    // Counted before the base class takes over, so the task is already included once it is queued.
    g_nObstacleTasks.fetch_add(1);
    AsyncTaskOp::OnQueued();
}

bool AsyncVolumeQuery::OnFinished()
{
    // Lowered before Done: after Done the op may be gone.
    g_nObstacleTasks.fetch_sub(1);
    return AsyncTaskOp::OnFinished();
}

Point TrimmedFarPoint(const Point& a, const Point& b, int32_t nTrim)
{
    Point X, Y, Z;
    const int64_t L0 = std::llabs(int64_t(BuildCylinderFrame(a, b, X, Y, Z)));
    // A zero length would be the divisor below.
    if (L0 == 0)
        return b;
    // A negative trim makes Lt longer than L0 and moves the far point beyond b.
    const int64_t Lt = L0 - nTrim;
    const Point d = b - a;
    auto Far = [&](int32_t s, int32_t dv) {
        // Scales the difference by Lt / L0, rounding halves away from zero. With L0 = 1000, trim
        // 300 and dv = -5, q is -3500 and the result is -4; +5 gives 4. The 128-bit product leaves
        // room for long axes.
        const __int128 q = __int128(dv) * Lt;
        const __int128 h = L0 / 2;
        return SaturateInt32(int64_t(s) + int64_t(q < 0 ? (q - h) / L0 : (q + h) / L0));
    };
    return Point(Far(a.x, d.x), Far(a.y, d.y), a.Is3D() && b.Is3D() ? Far(a.z, d.z) : nInvalidZ);
}

// ---------------------------------------------------------------------------------------------

int AsyncIntersectCylinderWithObstacles::ReadParams(lua_State* L)
{
    int32_t r = 0, f = 0, k = 5, t = 0;
    LuaParamReader rd(L, 3, a, b, r, f, k, t);
    if (!rd.Ok())
        return BadParams(L, "Kesh::AsyncIntersectCylinderWithObstacles::ReadParams", rd.m_szError);
    radius = r, requiredFlags = f, kindMask = k, trim = t;
    Prepare();
    return 0;
}

void AsyncIntersectCylinderWithObstacles::Prepare()
{
    const int64_t L0 = std::llabs(int64_t(MakeCylinderFrame(a, b).nFullLength));
    // A trim that uses up the whole axis, such as 500 of 500, gathers nothing, and Main makes the
    // same check.
    if (L0 - trim <= 0)
        return;
    const Point p = TrimmedFarPoint(a, b, trim);
    Gather(a, p, radius, requiredFlags, kindMask);
}

void AsyncIntersectCylinderWithObstacles::Main()
{
    // Built from the untrimmed ends so that the rounding of the trimmed point cannot tilt the
    // axis; only the length is cut.
    const CylinderFrame f = MakeCylinderFrame(a, b);
    const int64_t L = std::llabs(int64_t(f.nFullLength)) - trim;
    if (L <= 0)
        return;
    for (const GatheredSurfaces& g : m_Gathered)
        for (uint32_t i = 0; i < g.uCount; ++i)
            if (CylinderHits(f, int32_t(L), radius, &m_Corners[size_t(g.uFirst + i) * 3]))
            {
                // One touching triangle is enough, so the rest of this record is not tested.
                AddResult(g);
                break;
            }
}

int AsyncIntersectConeWithObstacles::ReadParams(lua_State* L)
{
    int32_t ra = 0, rb = 0, f = 0, k = 5;
    LuaParamReader rd(L, a, b, ra, rb, f, k, flag);
    if (!rd.Ok())
        return BadParams(L, "Kesh::AsyncIntersectConeWithObstacles::ReadParams", rd.m_szError);
    radiusA = ra, radiusB = rb, requiredFlags = f, kindMask = k;
    // Equal radii describe a cylinder, which has no apex for the cone test to work from.
    if (radiusA == radiusB)
        return BadParams(L, "Kesh::AsyncIntersectConeWithObstacles::ReadParams", "nRadiusA != nRadiusB");
    Prepare();
    return 0;
}

void AsyncIntersectConeWithObstacles::Prepare()
{
    if (MakeCylinderFrame(a, b).nFullLength == 0)
        return;
    // The larger radius encloses the whole cone, so no candidate near the wide end is lost.
    Gather(a, b, std::max(radiusA, radiusB), requiredFlags, kindMask);
}

void AsyncIntersectConeWithObstacles::Main()
{
    // Works on copies, so a, b and the radii keep their values for the cylinder frame and rmax
    // below.
    Point c0 = a, c1 = b;
    int32_t r0 = radiusA, r1 = radiusB;
    Vec3 apex{}, axis{};
    float cos2 = 0.0f;
    const bool bCone = BuildConeFrame(c0, c1, r0, r1, apex, axis, cos2);
    const CylinderFrame f = MakeCylinderFrame(a, b);
    const int64_t L = std::llabs(int64_t(f.nFullLength));
    if (L <= 0 || !bCone)
        return;
    const int32_t rmax = std::max(radiusA, radiusB);
    for (const GatheredSurfaces& g : m_Gathered)
        for (uint32_t i = 0; i < g.uCount; ++i)
        {
            const Point* q = &m_Corners[size_t(g.uFirst + i) * 3];
            // The cone test receives no length, so the enclosing cylinder is what limits hits to
            // the stretch between a and b; a triangle must pass both.
            if (CylinderHits(f, int32_t(L), rmax, q) && IntersectTriangleWithConeFrame(q[0], q[1], q[2], apex, axis, cos2))
            {
                AddResult(g);
                break;
            }
        }
}

int l_AsyncIntersectCylinderWithObstacles(lua_State* L)
{
    return AsyncEntry<AsyncIntersectCylinderWithObstacles>(L);
}

int l_AsyncIntersectConeWithObstacles(lua_State* L) { return AsyncEntry<AsyncIntersectConeWithObstacles>(L); }

} // namespace Kesh
