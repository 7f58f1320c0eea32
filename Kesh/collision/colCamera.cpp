/*
 * Keeps a camera's eye clear of terrain and obstacles, and turns the mouse cursor into a world
 * point for an object at a given height. CollideCamera lifts the eye over the height map, casts a
 * tube of rays from the target to it and shortens the view line when the tube is blocked.
 * l_GetOffsetCursorPos casts one segment along the cursor ray, then walks from the hit toward the
 * camera. It needs the accessor stored by SetViewCameraAccess and gives scripts no result without
 * it.
 */
#include "collision/colCamera.h"

#include <algorithm>
#include <vector>

#include "Tamb/math/mathRotation.h"
#include "script/luaGameLock.h"
#include "collision/colObjectFrame.h"
#include "collision/colSegments.h"
#include "collision/colSpheres.h"
#include "collision/colWalkable.h"
#include "input/inCursor.h"
#include "lua/lua.h"
#include "objects/luaObjectFuncs.h"
#include "objects/objGameObject.h"
#include "script/luaState.h"
#include "terrain/geTerrain.h"
#include "vars/varCatalogue.h"

namespace Kesh {

using Tamb::nInvalidZ;
using Tamb::Point;

namespace {

constexpr int32_t nTubeRadius = 28;
constexpr int32_t nBehindTarget = 14;
constexpr int32_t nEyeContactRadius = 50;

IViewCameraAccess* s_pCameraAccess = nullptr;

Point WithLen(Point v, int32_t nLen)
{
    v.SetLen(nLen);
    return v;
}

// Global table name = {[0] = p0, [1] = p1, ...}.
void SetDebugTable(lua_State* L, const char* szName, const std::vector<Point>& pts)
{
    lua_createtable(L, 0, int(pts.size()));
    for (size_t i = 0; i < pts.size(); ++i)
    {
        LuaPushPoint(L, pts[i]);
        lua_rawseti(L, -2, lua_Integer(i));
    }
    lua_setglobal(L, szName);
}

} // namespace

void SetViewCameraAccess(IViewCameraAccess* p) { s_pCameraAccess = p; }
IViewCameraAccess* GetViewCameraAccess() { return s_pCameraAccess; }

bool CollideCamera(Point& eye, const Point& target, int32_t minLookAtDist, int32_t minObstacleDist,
                   int32_t minTerrainDist)
{
    bool bResult = false;
    if (const Terrain* t = GetCurrentTerrain(); t && eye.Is3D())
    {
        const int32_t h = InterpolateHeightMap(eye, t->GetHeightMap(), t->GetHMapWidth(), t->GetHMapHeight()) +
                          minTerrainDist;
        if (eye.z < h)
            eye.z = h, bResult = true;
    }
    const Point V = eye - target;
    const int64_t nLenV = V.Len();
    // P is level and at right angles to V, and is turned around V below to give the tube's edge
    // rays.
    const Point P = WithLen(Point(V.y, Tamb::WrapSub(0, V.x), 0), nTubeRadius);
    // Starts 14 units beyond the target on the side away from the eye; the same 14 is taken off
    // each hit distance later.
    const Point S = eye - WithLen(V, int32_t(nLenV + nBehindTarget));

    // Per call: the camera may ask from its own thread while scripts ask on the game thread.
    std::vector<Point> segs{S, eye};
    for (int32_t a = 0; a < Tamb::nFullTurn; a += 2700)
    {
        float fs = 0.0f, fc = 1.0f;
        Tamb::SinCosF(a, fs, fc);
        const Point Q = RotateAroundAxis(P, V, fs, fc);
        segs.push_back(S + Q);
        segs.push_back(eye + Q);
    }
    // Kept apart from the list given to CollideSegments, because hit i is measured from the start
    // at 2 * i.
    const std::vector<Point> starts = segs;
    int32_t nCount = 0;
    std::vector<Point> hits;
    std::vector<GameObject*> objs;
    if (CollideSegments(segs, scmCamera, nCount, hits, objs, 0))
    {
        if (Vars::const_CameraDebugCollision.m_nValue != 0)
        {
            GameLockHeld lock;
            if (lua_State* L = g_pLuaState)
            {
                SetDebugTable(L, "CameraDebugSegments", starts);
                SetDebugTable(L, "CameraDebugPoints", hits);
            }
        }
        std::vector<GameObject*> touched;
        {
            GameLockHeld lock;
            Point normal;
            CollectCollisionNormal(eye, nEyeContactRadius, nEyeContactRadius, Point(0, 0, nInvalidZ), touched,
                                   normal, true, Vars::const_CameraRepulse.m_bValue ? efCameraRepulse : 0);
        }
        // A single thin obstacle does not pull the camera in: with nine hit entries, eight rays
        // must be blocked unless the eye itself touches something.
        if (!touched.empty() || size_t(nCount) + 1 >= hits.size())
        {
            int64_t J = ShiftedSqrt(V.Length2());
            for (size_t i = 0; i < hits.size(); ++i)
            {
                if (hits[i] == ptInvalidPos)
                    continue;
                const int64_t N = Point::Dist(starts[2 * i], hits[i]) - nBehindTarget;
                // Hits level with or behind the target are skipped. With V 1000 long and a hit 614
                // from its start, N is 600 and becomes the new J.
                if (N > 0 && N < J)
                    J = N;
            }
            // A J of 600 and a minObstacleDist of 50 give 550. minLookAtDist has the last word,
            // even if that puts the eye past the obstacle.
            const int64_t L = std::max<int64_t>(J - minObstacleDist, minLookAtDist);
            eye = target + WithLen(V, int32_t(L));
            bResult = true;
        }
    }
    if (Vars::const_CameraDebugCollision.m_nValue != 0)
    {
        GameLockHeld lock;
        Vars::const_CameraDebugCollision.Set(0);
    }
    return bResult;
}

namespace {

int64_t Len64(const Point& p) { return ShiftedSqrt(p.Length2()); }

// The point of the cursor ray C + s * D at height z.
Point RayAtHeight(const Point& C, const Point& D, const Point& O, int32_t z)
{
    // A level ray never reaches another height, so the object's own column stands in for the
    // crossing.
    if (D.z == 0)
        return Point(O.x, O.y, z);
    // 32-bit products; the quotient in 64 bits so that INT32_MIN / -1 wraps instead of trapping.
    const int32_t dz = Tamb::WrapSub(z, C.z);
    auto Q = [&](int32_t d) { return int32_t(int64_t(Tamb::WrapMul(dz, d)) / D.z); };
    return Point(Tamb::WrapAdd(C.x, Q(D.x)), Tamb::WrapAdd(C.y, Q(D.y)), z);
}

// p + sign * d * num / den per component; 128-bit products, quotients truncated.
Point AddScaled(const Point& p, const Point& d, int64_t num, int64_t den, int sign)
{
    auto Q = [&](int32_t v) { return int32_t(__int128(v) * num / den * sign); };
    return Point(Tamb::WrapAdd(p.x, Q(d.x)), Tamb::WrapAdd(p.y, Q(d.y)),
                 p.Is3D() && d.Is3D() ? Tamb::WrapAdd(p.z, Q(d.z)) : nInvalidZ);
}

int32_t FloorNumber(lua_State* L, int i)
{
    int32_t n = 0;
    return LuaGetInt(L, i, n) ? 0 : n;
}

} // namespace

int l_GetOffsetCursorPos(lua_State* L)
{
    const char* szName = "Kesh::l_GetOffsetCursorPos";
    if (lua_gettop(L) != 4 || lua_type(L, 2) != LUA_TNUMBER || lua_type(L, 3) != LUA_TNUMBER)
        return LuaReportNil(L, szName);
    GameObject* o = nullptr;
    const ObjLua::EObjRead r = ObjLua::ReadObject(L, 1, o);
    int32_t heightRange = 0;
    if (r == ObjLua::orFailed || LuaGetInt(L, 4, heightRange))
    {
        // nil reads as no object too: nothing to start from.
        if (lua_isnil(L, 1))
            return ObjLua::Fail(L, szName);
        return LuaReportNil(L, szName);
    }
    if (r == ObjLua::orFalse)
        return ObjLua::Fail(L, szName);
    const int32_t height = FloorNumber(L, 2), maxAngle = FloorNumber(L, 3);

    const Point O = o->GetVisualPos(o->GetTime());
    if (O == ptInvalidPos || !O.Is3D())
        return 0;
    const int32_t base = Tamb::WrapAdd(O.z, height);
    float c[3], g[3];
    // The comparison of c[0] with itself is true only for NaN, so a camera without a real position
    // ends the call with no result.
    if (!s_pCameraAccess || !s_pCameraAccess->GetCameraPos(c) || c[0] != c[0] ||
        !s_pCameraAccess->ScreenToGame(Tamb::GetMousePos(), g))
        return 0;
    auto World = [](const float v[3]) {
        // The 0.1 offsets float error before the cast cuts the fraction: 1233.99 would become
        // 1233, with it 1234.
        return Point(int32_t(v[0] * 100.0f + 0.1f), int32_t(v[1] * 100.0f + 0.1f), int32_t(v[2] * 100.0f + 0.1f));
    };
    const Point C = World(c), G = World(g);
    const Point D = C - G;
    int32_t low = Tamb::WrapSub(base, heightRange);
    if (low <= 0)
        low = base < 0 ? base : 0;
    // The camera's height caps the search. The inner max keeps the bounds in order, which
    // std::clamp requires, when the range is negative or the sum wraps.
    const int32_t high = std::clamp(C.z, base, std::max(base, Tamb::WrapAdd(base, heightRange)));
    const Point Pbase = RayAtHeight(C, D, O, base);
    Point Phigh = RayAtHeight(C, D, O, high);
    Point Plow = RayAtHeight(C, D, O, low);

    // Keep the point from being seen too steeply from the object.
    const int32_t s = Tamb::Sin(maxAngle);
    int64_t e = 0;
    if (!(Phigh.x == O.x && Phigh.y == O.y && high == base))
    {
        const int64_t len = Len64(Phigh - Point(O.x, O.y, base));
        // Sine of the elevation of Phigh seen from the object, in 4096ths: 300 up over a distance
        // of 500 gives 2457.
        e = len != 0 ? (int64_t(high) - base) * 4096 / len : 0;
    }
    if (s < e && D.z != 0)
    {
        const Point H(O.x - Pbase.x, O.y - Pbase.y, 0);
        const int64_t R = H.Len2D();
        const int64_t lenD = Len64(D);
        const int64_t sRay = lenD != 0 ? int64_t(D.z) * 4096 / lenD : 0;
        const int32_t A = R != 0 ? AngleBetweenVectors(D, H, false) : 0;
        // Law of sines in the triangle of Pbase, the object at base height and the sought ray
        // point: k is the sine of the angle at the object. For an upright ray, s 2048 gives Q
        // 1800, and with R 1000 the point lies 2048 * 1000 / 3547 = 577 along it.
        const int64_t k = sRay != 0 ? int64_t(Tamb::Sin(A)) * s / sRay : 0;
        const int32_t Q = Tamb::Asin(int32_t(std::clamp<int64_t>(k, -4096, 4096)));
        const int64_t U = k * R;
        const int64_t Vv = int64_t(Tamb::Sin(Q + A)) * lenD;
        if (U != 0 && Vv != 0 && Pbase.z + __int128(D.z) * U / Vv < high)
            Phigh = AddScaled(Pbase, D, U, Vv, 1);
        // Down the ray the angle at Pbase is the supplement of A, hence A - Q; with A not above Q
        // the two lines do not meet on that side.
        const int64_t Wv = A > Q ? int64_t(Tamb::Sin(A - Q)) * lenD : 0;
        if (U != 0 && Wv != 0 && Pbase.z + __int128(D.z) * U / Wv > low)
            Plow = AddScaled(Pbase, D, U, Wv, -1);
    }

    std::vector<Point> segs{Phigh, Plow};
    std::vector<Point> hits;
    std::vector<GameObject*> objs;
    int32_t nCount = 0;
    const Point K = CollideSegments(segs, scmObjs, nCount, hits, objs, gofDissolve) && !hits.empty() ? hits[0] : Pbase;

    // Walk toward the camera while the point hovers within the height over the walkable ground.
    Point Rp = K;
    if (height != 0 && !(K == C))
    {
        const Point Dv = C - K;
        // Lengths past int32 are cut: the walk takes 50-unit steps along at most that far.
        const int32_t L = int32_t(std::min<int64_t>(Dv.Len(), INT32_MAX));
        const int64_t h = height;
        int64_t prevDiff = 0;
        for (int64_t off = 0; L > 0 && off < L; off += 50)
        {
            const Point Pt = K + Point::MulDivRound(Dv, int32_t(off), L);
            Point q = Pt;
            const int64_t ground = IsWalkableGridReady() ? GetWalkableZ(q) : 0;
            const int64_t diff = int64_t(Pt.z) - ground;
            if (-h <= diff && diff < h)
            {
                Rp = Pt, prevDiff = diff;
                continue;
            }
            // The walk has just left the band upward, so the exact exit is interpolated. With
            // height 100, diff 80 at 150 and 120 at 200, at is 200 - 20 * 50 / 40 = 175. A step of
            // 50 or more in z is not interpolated.
            if (off != 0 && diff >= h && std::abs(int64_t(Pt.z) - Rp.z) < 50 && diff != prevDiff)
            {
                const int64_t at = off + (h - diff) * 50 / (diff - prevDiff);
                Rp = K + Point::MulDivRound(Dv, Tamb::SaturateInt32(at), L);
            }
            break;
        }
    }
    LuaPushPoint(L, Rp);
    LuaPushPoint(L, K);
    return 2;
}

} // namespace Kesh
