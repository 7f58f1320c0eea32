// Engine-table rows that ask spatial questions of the world: the object under a screen ellipse,
// a free passable summon point, the surface triangles in an area, and boxes around points and
// objects.
#include "Kesh/api/apiGeometry.h"

#include <cmath>
#include <vector>

#include "Kesh/api/apiRule.h"
#include "Kesh/api/apiUtility.h"
#include "Kesh/collision/colEnumerators.h"
#include "Kesh/objects/luaObjects.h"
#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objMap.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaError.h"
#include "Kesh/session/sesCameras.h"
#include "Kesh/session/sesViewsLayout.h"
#include "Kesh/terrain/geTerrain.h"
#include "Tamb/math/mathFixed.h"
#include "Tamb/math/mathFloat.h"
#include "Tamb/math/mathRotation.h"
#include "lua/lua.h"

namespace Kesh {

using Tamb::Point;

namespace {

// Maps a world point to pixels and depth. Projected x and y run from -1 to 1 across the target,
// with y flipped because pixel rows count downwards: at W = 1920, x = 0 gives 960, and y = 1 gives
// row 0. Depth 0..1 is spread over fNear..fFar.
void Project(const EllipseView& v, const Vec3& p, float& sx, float& sy, float& d)
{
    Vec3 P;
    Vec3TransformCoord(&P, p, v.M);
    sx = (P.x + 1.0f) * v.W * 0.5f;
    sy = (1.0f - P.y) * v.H * 0.5f;
    d = (v.fFar - v.fNear) * P.z + v.fNear;
}

} // namespace

// Treats each candidate as a disc on screen. A disc that covers the ellipse centre beats the
// others, nearest depth first; failing that, the smallest pixel distance from the ellipse centre
// to a disc's centre or rim point inside the ellipse wins. Returns the index into candidates, or
// -1.
int FindClosestInsideEllipse(const std::vector<EllipseCandidate>& candidates, const EllipseView& v, float ex, float ey,
                             float rx, float ry)
{
    // Adding 1 keeps the divisors above zero, so a radius of 0 still accepts points up to one
    // pixel away.
    const float a = rx * rx + 1.0f, b = ry * ry + 1.0f;
    // -1 means nothing found yet. Once fBest is 0, only discs covering the ellipse centre can
    // still change the result, compared by fBestDepth.
    float fBest = -1.0f, fBestDepth = -1.0f;
    int nFound = -1;
    auto inEllipse = [&](float px, float py, float& q) {
        const float dx = px - ex, dy = py - ey;
        q = dx * dx + dy * dy;
        return dx * dx / a + dy * dy / b <= 1.0f;
    };
    for (size_t i = 0; i < candidates.size(); ++i)
    {
        const Point& centre = candidates[i].centre;
        const int32_t nRadius = candidates[i].nRadius;
        const int o = int(i);
        const Vec3 C{float(centre.x) * 0.01f, float(centre.y) * 0.01f, float(centre.z) * 0.01f};
        const float r = float(nRadius) * 0.01f;
        float sx, sy, d;
        Project(v, C, sx, sy, d);
        float q = 0;
        if (v.fNear < d && sx >= 0 && sx < v.W && sy >= 0 && sy < v.H && fBest != 0.0f && inEllipse(sx, sy, q) &&
            (fBest == -1.0f || fBest > q))
            fBest = q, nFound = o;
        float qx, qy, dq;
        // A point one radius to the camera's right projects onto the disc's edge, so its pixel
        // distance from the centre serves as the on-screen radius Rs.
        Project(v, Vec3{C.x + v.right.x * r, C.y + v.right.y * r, C.z + v.right.z * r}, qx, qy, dq);
        const float Rs = std::sqrt((qx - sx) * (qx - sx) + (qy - sy) * (qy - sy));
        if (v.fNear <= d && d <= v.fFar && (ex - sx) * (ex - sx) + (ey - sy) * (ey - sy) <= Rs * Rs)
        {
            // The first covering disc replaces whatever the ellipse tests had found; later ones
            // win only when nearer, so depth 12 beats an earlier 30.
            if (fBestDepth == -1.0f || fBestDepth > d)
                fBestDepth = d, nFound = o;
            fBest = 0.0f;
            continue;
        }
        if (fBest != 0.0f && v.fNear <= dq && dq <= v.fFar)
        {
            const float fDist = std::sqrt((ex - sx) * (ex - sx) + (ey - sy) * (ey - sy));
            // Walks from the disc centre towards the ellipse centre by Rs: with sx = 100, ex =
            // 160, equal y and Rs = 20, k is 1/3 and px is 120. The test avoids dividing by zero
            // when the centres coincide.
            const float k = fDist > 0.0f ? Rs / fDist : 0.0f;
            const float px = sx + (ex - sx) * k, py = sy + (ey - sy) * k;
            if (px >= 0 && px < v.W && py >= 0 && py < v.H && inEllipse(px, py, q) && (fBest == -1.0f || fBest > q))
                fBest = q, nFound = o;
        }
    }
    return nFound;
}

namespace {

GameObject* FindClosestObjInsideEllipse(const std::vector<GameObject*>& objects, const EllipseView& v, float ex,
                                        float ey, float rx, float ry)
{
    std::vector<EllipseCandidate> candidates(objects.size());
    for (size_t i = 0; i < objects.size(); ++i)
        objects[i]->GetBSphere(objects[i]->m_nState, candidates[i].centre, candidates[i].nRadius);
    const int n = FindClosestInsideEllipse(candidates, v, ex, ey, rx, ry);
    return n < 0 ? nullptr : objects[size_t(n)];
}

Vell::Camera* CurrentCamera()
{
    ViewsLayout* pViews = GetObjectWorld().pViews;
    return pViews && pViews->GetViewCount() > 0 ? pViews->GetCamera(pViews->GetCurrentView()) : nullptr;
}

} // namespace

int l_ClosestObjInsideEllipse(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_ClosestObjInsideEllipse");
    std::vector<GameObject*> list1, list2;
    Point centre;
    int32_t rx = 0;
    int64_t ry = 0;
    if (!c.Exactly(5) || !c.Table(1) || !c.Table(2) || !c.Point(3, centre) || !c.Int(4, rx) || !c.Int64(5, ry))
        return c.Fail();
    LuaGetGameObjectVector(L, 1, list1);
    LuaGetGameObjectVector(L, 2, list2);
    Vell::Camera* pCamera = CurrentCamera();
    if (!pCamera)
        return 0;
    EllipseView v{};
    MatrixMultiply(&v.M, pCamera->m_mView, pCamera->m_mProj);
    v.right = pCamera->FrameRow(0);
    v.fNear = pCamera->m_fNearZ;
    v.fFar = pCamera->m_fFarZ;
    int32_t W = 0, H = 0;
    pCamera->GetRenderTargetSize(W, H);
    v.W = float(W), v.H = float(H);
    const float ex = float(centre.x), ey = float(centre.y);
    // The second list is searched only when the first has no hit. The boolean tells which list
    // matched, false for the first and true for the second; no values at all means no hit.
    if (GameObject* p = FindClosestObjInsideEllipse(list1, v, ex, ey, float(rx), float(ry)))
    {
        PushGameObject(L, p);
        lua_pushboolean(L, 0);
        return 2;
    }
    if (GameObject* p = FindClosestObjInsideEllipse(list2, v, ex, ey, float(rx), float(ry)))
    {
        PushGameObject(L, p);
        lua_pushboolean(L, 1);
        return 2;
    }
    return 0;
}

namespace {

// The keep-out radius of an object before its spacing.
int32_t ObstacleRadius(GameObject* o)
{
    PathData* pPath = o->GetPathData();
    // The destlock radius wins over the collision radius; an object without path data falls back
    // to its own radius, whatever its flags say.
    if ((o->m_uEnumFlags & efDestlock) && pPath)
        return pPath->m_nDestlockRadius;
    if (pPath)
        return pPath->m_nCollisionRadius;
    return o->GetRadius();
}

} // namespace

// Draws offsets until one is inside the circle, passable and clear of the obstacles. Each draw is
// mixed from the one before, starting at the seed. Refused draws use up attempts, and out is
// written only on success.
bool FindSummonPoint(const std::vector<SummonObstacle>& obstacles, const Point& centre, int32_t nRadius,
                     int32_t nAttempts, int32_t nSeed, bool (*pfnPassable)(const Point&, const void*),
                     const void* pContext, Point& out)
{
    if (nRadius <= 0)
        return false;
    uint32_t v = uint32_t(nSeed);
    for (int32_t i = 0; i < nAttempts; ++i)
    {
        v = BraidMix(v);
        // The signed remainder covers both sides: a radius of 100 gives -99 to 99. That fills a
        // square, so the next test drops the corners; (60, -80) sits exactly on the circle and is
        // dropped as well.
        const int32_t dx = int32_t(v) % nRadius;
        v = BraidMix(v);
        const int32_t dy = int32_t(v) % nRadius;
        if (int64_t(dx) * dx + int64_t(dy) * dy >= int64_t(nRadius) * nRadius)
            continue;
        const Point cand(Tamb::WrapAdd(centre.x, dx), Tamb::WrapAdd(centre.y, dy));
        if (!pfnPassable(cand, pContext))
            continue;
        bool bFree = true;
        for (const SummonObstacle& ob : obstacles)
        {
            const int64_t ex = int64_t(cand.x) - ob.x, ey = int64_t(cand.y) - ob.y;
            // The square of the keep-out radius in 32 bits, as the distance check has always had it.
            const int64_t r2 = int32_t(uint32_t(int64_t(ob.r) * ob.r));
            if (ex * ex + ey * ey < r2)
            {
                bFree = false;
                break;
            }
        }
        if (bFree)
        {
            out = cand;
            return true;
        }
    }
    return false;
}

int l_GetSummonPt(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_GetSummonPt");
    std::vector<GameObject*> objects;
    Point centre;
    int32_t nRadius = 0, nSpacing = 0, nAttempts = 0, nSeed = 0;
    if (!c.AtLeast(6) || !c.Table(1) || !c.Point(2, centre) || !c.Int(3, nRadius) || !c.Int(5, nSpacing) ||
        !c.Int(6, nAttempts) || (c.Has(7) && !c.Int(7, nSeed)))
        return c.FailNothing();
    // A radius of 0 or less has no point inside.
    if (nRadius <= 0 || nAttempts <= 0)
        return 0;
    LuaGetGameObjectVector(L, 1, objects);
    std::vector<SummonObstacle> obstacles;
    obstacles.reserve(objects.size());
    for (GameObject* o : objects)
    {
        const Point p = o->GetVisualPos();
        obstacles.push_back({p.x, p.y, Tamb::WrapAdd(ObstacleRadius(o), nSpacing)});
    }
    const Terrain* pTerrain = GetCurrentTerrain();
    if (!pTerrain)
        return 0;
    // A lambda without captures converts to the plain function pointer that FindSummonPoint takes,
    // which is why the terrain travels as pContext.
    auto passable = [](const Point& p, const void* pCtx) {
        return static_cast<const Terrain*>(pCtx)->IsPassable(p, 1);
    };
    Point out;
    if (!FindSummonPoint(obstacles, centre, nRadius, nAttempts, nSeed, passable, pTerrain, out))
        return 0;
    return LuaPushPoint(L, out);
}

int l_GetSurfaces(lua_State* L)
{
    // The result table goes on the stack before the arguments are counted, so a correct call shows
    // 3 entries: two arguments and the table. Bad arguments or a missing map still return this
    // table, empty.
    lua_newtable(L);
    const int nTable = lua_gettop(L);
    Tamb::Box box;
    int32_t nKind = 0;
    if (lua_gettop(L) != 3 || LuaGetBox(L, 1, box) || LuaGetInt(L, 2, nKind))
    {
        LuaReportMessage(L, "", 1);
        lua_settop(L, nTable);
        return 1;
    }
    CMap* pMap = GetCurrentMap();
    if (!pMap)
        return 1;
    // The map is searched 1000 units wider on x and y while the enumerator keeps the asked box, so
    // objects positioned just outside can still be visited. Saturation stops a coordinate near the
    // 32-bit limits from wrapping.
    Tamb::Box query = box;
    query.min.x = Tamb::SaturateInt32(int64_t(box.min.x) - 1000);
    query.min.y = Tamb::SaturateInt32(int64_t(box.min.y) - 1000);
    query.max.x = Tamb::SaturateInt32(int64_t(box.max.x) + 1000);
    query.max.y = Tamb::SaturateInt32(int64_t(box.max.y) + 1000);
    EnumAddSurfacesToTable e(L, nKind, box);
    pMap->EnumBox(query, &e);
    lua_settop(L, nTable);
    return 1;
}

namespace {

int32_t Half(int64_t v)
{
    return Tamb::SaturateInt32(v / 2);
}

} // namespace

int l_ToBBox(lua_State* L)
{
    Point p;
    GameObject* pObj = nullptr;
    if (LuaGetPoint(L, 1, p) != nullptr)
    {
        if (LuaGetGameObject(L, 1, pObj) != nullptr || !pObj)
        {
            LuaReportMessage(L, "point or object expected!", 1);
            return 0;
        }
        p = pObj->GetVisualPos();
    }
    // lua_type, unlike lua_isnumber, does not take a numeric string for a number.
    if (lua_type(L, 2) == LUA_TNUMBER)
    {
        int32_t r = 0;
        LuaGetInt(L, 2, r);
        auto lo = [r](int32_t u) { return Tamb::SaturateInt32(int64_t(u) - r); };
        auto hi = [r](int32_t u) { return Tamb::SaturateInt32(int64_t(u) + r); };
        const bool b3D = p.Is3D();
        return LuaPushBox(L, Tamb::Box(Point(lo(p.x), lo(p.y), b3D ? lo(p.z) : Tamb::nInvalidZ),
                                       Point(hi(p.x), hi(p.y), b3D ? hi(p.z) : Tamb::nInvalidZ)));
    }
    Point s;
    int32_t nAngle = 0, nLift = 0;
    if (LuaGetPoint(L, 2, s) != nullptr || (lua_gettop(L) >= 3 && LuaGetInt(L, 3, nAngle)) ||
        (lua_gettop(L) >= 4 && LuaGetInt(L, 4, nLift)))
    {
        LuaReportMessage(L, "point or number expected!", 1);
        return 0;
    }
    // Twice the scale, so that the centre is whole.
    int64_t mn[3] = {2 * int64_t(p.x) - s.x, 2 * int64_t(p.y) - s.y, 0};
    // Half the size goes to each side: p.x = 100 and s.x = 25 give 175 and 225 here, which halve
    // to 87 and 112 at the end.
    int64_t mx[3] = {2 * int64_t(p.x) + s.x, 2 * int64_t(p.y) + s.y, 0};
    bool bZ = p.Is3D();
    if (bZ && !s.Is3D())
        mn[2] = mx[2] = 2 * int64_t(p.z);
    else if (bZ)
    {
        mn[2] = 2 * int64_t(p.z) - s.z;
        mx[2] = 2 * int64_t(p.z) + s.z;
        // Lift moves the box by half heights: with p.z = 1000, s.z = 200 and nLift = 1 the doubled
        // 1800..2200 becomes 2000..2400, so the box ends up at 1000..1200 and stands on the point.
        if (nLift != 0)
            mn[2] += int64_t(nLift) * s.z, mx[2] += int64_t(nLift) * s.z;
    }
    Tamb::Box box(Point(Tamb::SaturateInt32(mn[0]), Tamb::SaturateInt32(mn[1]),
                        bZ ? Tamb::SaturateInt32(mn[2]) : Tamb::nInvalidZ),
                  Point(Tamb::SaturateInt32(mx[0]), Tamb::SaturateInt32(mx[1]),
                        bZ ? Tamb::SaturateInt32(mx[2]) : Tamb::nInvalidZ));
    // Multiples of 10800 skip the rotation, as does a size with no x and y extent.
    if (nAngle % 10800 != 0 && (s.x != 0 || s.y != 0))
    {
        int32_t nSin = 0, nCos = 0;
        Tamb::SinCos(nAngle, nSin, nCos);
        box = RotateBox2D(box, nSin, nCos);
    }
    // The marker for a missing z must pass through unhalved, or a flat box would turn into one
    // with a height.
    auto half = [](int32_t u) { return u == Tamb::nInvalidZ ? u : Half(u); };
    return LuaPushBox(L, Tamb::Box(Point(Half(box.min.x), Half(box.min.y), half(box.min.z)),
                                   Point(Half(box.max.x), Half(box.max.y), half(box.max.z))));
}

} // namespace Kesh
