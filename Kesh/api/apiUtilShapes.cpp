// Splines and shape tests of the utility table. They compute in single precision in scene units
// (world x 0.01); a point produced goes back to world units as trunc(v x 100 + 0.1).
#include "Kesh/api/apiUtility.h"

#include <cmath>

#include "Kesh/api/apiRule.h"
#include "Kesh/api/apiSystem.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaRegister.h"
#include "Tamb/math/mathCone.h"
#include "Tamb/math/mathFixed.h"
#include "Tamb/math/mathGeom3D.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace Kesh {

namespace {

Vec3 Scene(const Tamb::Point& p)
{
    return Vec3{float(p.x) * 0.01f, float(p.y) * 0.01f, float(p.z) * 0.01f};
}

int32_t World(float v)
{
    // The 0.1 catches products that rounding left just below a whole number: 149.99 would truncate
    // to 149, but 150.09 gives 150.
    return Tamb::TruncToInt32(v * 100.0f + 0.1f);
}

int PushScene(lua_State* L, const Vec3& v)
{
    return LuaPushPoint(L, Tamb::Point(World(v.x), World(v.y), World(v.z)));
}

// Arguments 5 and 6 of the point forms: t and the optional scale, not 0.
bool SplineParam(LuaApiCall& c, float& u)
{
    // With the default scale, t = 32768 means u = 0.5. Nothing clamps u, so a t below 0 or beyond
    // the scale evaluates the curve outside its two end points.
    int32_t t = 0, nScale = 65536;
    if (!c.Int(5, t) || (c.Has(6) && !c.Int(6, nScale)) || !c.Check(nScale != 0, "scale != 0"))
        return false;
    u = float(t) / float(nScale);
    return true;
}

int l_CatmullRomSpline(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_CatmullRomSpline");
    Tamb::Point p[4];
    float u = 0;
    if (!c.AtLeast(5) || !c.Point(1, p[0]) || !c.Point(2, p[1]) || !c.Point(3, p[2]) || !c.Point(4, p[3]) ||
        !SplineParam(c, u))
        return c.Fail();
    const Vec3 v0 = Scene(p[0]), v1 = Scene(p[1]), v2 = Scene(p[2]), v3 = Scene(p[3]);
    // One coordinate of the curve, nested so that no powers are needed. It yields c1 at u = 0 and
    // c2 at u = 1; c0 and c3 only shape the way between. For 0, 10, 20, 30 and u = 0.5 the two
    // inner sums vanish and 10 + 0.25 * 20 gives 15.
    auto f = [u](float c0, float c1, float c2, float c3) {
        return c1 + (u / 2) * ((c2 - c0) + u * ((2 * c0 - 5 * c1 + 4 * c2 - c3) + u * (3 * c1 - c0 - 3 * c2 + c3)));
    };
    return PushScene(L, Vec3{f(v0.x, v1.x, v2.x, v3.x), f(v0.y, v1.y, v2.y, v3.y), f(v0.z, v1.z, v2.z, v3.z)});
}

// x / s rounded half away from zero, a negative s negating both first.
__int128 RoundDiv(__int128 x, int64_t s)
{
    if (s < 0)
        x = -x, s = -s;
    // Adding half the divisor before a truncating division does the rounding: 7 / 2 becomes (7 +
    // 1) / 2 = 4, and -7 / 2 becomes (-7 - 1) / 2 = -4. The divisor must be positive by now, or
    // the half would push the wrong way.
    const __int128 h = s / 2;
    return x < 0 ? (x - h) / s : (x + h) / s;
}

// The type of the first argument picks the form. A number selects the integer form, which needs
// exactly six integers and returns one; anything else is read as four points plus t and an
// optional scale, and returns a point.
int l_HermiteSpline(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_HermiteSpline");
    if (lua_type(L, 1) == LUA_TNUMBER)
    {
        int32_t a[6] = {};
        if (!c.Exactly(6))
            return c.Fail();
        for (int i = 0; i < 6; ++i)
            if (!c.Int(i + 1, a[i]))
                return c.Fail();
        // Widened to 64 bits so that RoundDiv can negate even the smallest 32-bit scale without
        // overflow.
        const int64_t s = a[5], t = a[4];
        if (!c.Check(s != 0, "scale != 0"))
            return c.Fail();
        // The square of t can reach 2 to the 62nd, and with a scale of 1 it stays that large. The
        // products below multiply it by a sum of up to 35 bits, hence the 128-bit type.
        const __int128 q = RoundDiv(__int128(t) * t, s);
        const __int128 E = RoundDiv(__int128(a[1]) * t, s);
        const __int128 G = RoundDiv((int64_t(a[1]) + 5 * (int64_t(a[0]) - a[2]) + a[3]) * q, s);
        const __int128 H = RoundDiv((int64_t(a[3]) + 3 * (int64_t(a[0]) - a[2])) * q, s);
        // Summed in unsigned arithmetic, where wrapping to 32 bits is defined; the signed sum
        // could overflow. Every term is at double weight, and the division by 2 below removes
        // that, truncating toward zero.
        const uint32_t uSum = 2u * uint32_t(a[0]) - uint32_t(uint64_t(G)) + uint32_t(uint64_t(H)) + uint32_t(uint64_t(E));
        lua_pushinteger(L, int32_t(uSum) / 2);
        return 1;
    }
    Tamb::Point p0, m0, p1, m1;
    float u = 0;
    if (!c.AtLeast(5) || !c.Point(1, p0) || !c.Point(2, m0) || !c.Point(3, p1) || !c.Point(4, m1) ||
        !SplineParam(c, u))
        return c.Fail();
    const float u2 = u * u, u3 = u2 * u;
    // Blending weights of the two end points and their tangents. At u = 0 only h00 is 1 and at u =
    // 1 only h01 is, so the curve meets both points. At u = 0.5 they are 0.5, 0.125, 0.5 and
    // -0.125.
    const float h00 = 2 * u3 - 3 * u2 + 1, h10 = u3 - 2 * u2 + u, h01 = -2 * u3 + 3 * u2, h11 = u3 - u2;
    const Vec3 a = Scene(p0), ma = Scene(m0), b = Scene(p1), mb = Scene(m1);
    auto f = [&](float vp0, float vm0, float vp1, float vm1) { return h10 * vm0 + h00 * vp0 + h01 * vp1 + h11 * vm1; };
    return PushScene(L, Vec3{f(a.x, ma.x, b.x, mb.x), f(a.y, ma.y, b.y, mb.y), f(a.z, ma.z, b.z, mb.z)});
}

// ---- cones ---------------------------------------------------------------------------------

enum class ECone
{
    // The values index s_aNames in l_Cone, so both must keep the same order.
    Segment,
    Ray,
    Line,
};

template <ECone kind>
int l_Cone(lua_State* L)
{
    static const char* const s_aNames[] = {"Kesh::l_SegmentIntersectsCone", "Kesh::l_RayIntersectsCone",
                                           "Kesh::l_LineIntersectsCone"};
    LuaApiCall c(L, s_aNames[int(kind)]);
    Tamb::Point p0, p1, apex, axis;
    // A height left out goes to the intersection routines as -1.
    int32_t nAngle = 0, nHeight = -1;
    if (!c.AtLeast(5) || !c.Point(1, p0) || !c.Point(2, p1) || !c.Point(3, apex) || !c.Point(4, axis) ||
        !c.Int(5, nAngle) || (c.Has(6) && !c.Int(6, nHeight)))
        return c.FailFalse();
    Tamb::Point out[2];
    // Set by the ray and line routines for an end that has no point because it runs on without
    // limit. A segment is bounded and takes no such flags.
    bool open[2] = {false, false};
    int32_t n = 0;
    if (kind == ECone::Segment)
        n = Tamb::SegmentIntersectsCone(p0, p1, apex, axis, nAngle, nHeight, out);
    else if (kind == ECone::Ray)
        n = Tamb::RayIntersectsCone(p0, p1, apex, axis, nAngle, nHeight, out, open);
    else
        n = Tamb::LineIntersectsCone(p0, p1, apex, axis, nAngle, nHeight, out, open);
    // A miss returns no values at all, while bad arguments leave through FailFalse.
    if (n == 0)
        return 0;
    if (kind == ECone::Segment)
    {
        LuaPushPoint(L, out[0]);
        // Two equal points are a single touch and are returned once.
        if (n == 1 || out[1] == out[0])
            return 1;
        LuaPushPoint(L, out[1]);
        return 2;
    }
    if (kind == ECone::Ray)
    {
        LuaPushPoint(L, out[0]);
        if (n == 1)
            return 1;
        // The flag is tested before the points are compared, because an open end is reported as
        // text and its point is not used.
        if (open[1])
            lua_pushliteral(L, "infinity");
        else if (out[1] == out[0])
            return 1;
        else
            LuaPushPoint(L, out[1]);
        return 2;
    }
    // Unlike the other two kinds, a line returns both ends even when they are equal, and its first
    // end may be open as well.
    if (n == 1)
        return LuaPushPoint(L, out[0]);
    if (open[0])
        lua_pushliteral(L, "-infinity");
    else
        LuaPushPoint(L, out[0]);
    if (open[1])
        lua_pushliteral(L, "infinity");
    else
        LuaPushPoint(L, out[1]);
    return 2;
}

// ---- boxes and spheres ---------------------------------------------------------------------

int l_AABBTestSphere(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_AABBTestSphere");
    Tamb::Box box;
    Tamb::Point ctr;
    int32_t r = 0;
    if (!c.Exactly(3) || !c.Box(1, box) || !c.Point(2, ctr) || !c.Int(3, r))
        return c.FailFalse();
    const Vec3 lo = Scene(box.min), hi = Scene(box.max), s = Scene(ctr);
    const float fr = float(r) * 0.01f;
    // Looks for an axis on which the two are separated, with the sphere counting as its extent of
    // r either way along that axis. The comparisons are strict, so mere touching is reported as a
    // hit.
    const bool bApart = lo.x > s.x + fr || hi.x < s.x - fr || lo.y > s.y + fr || hi.y < s.y - fr ||
                        lo.z > s.z + fr || hi.z < s.z - fr;
    lua_pushboolean(L, !bApart);
    return 1;
}

int l_AABBTestAABB(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_AABBTestAABB");
    Tamb::Box a, b;
    if (!c.Exactly(2) || !c.Box(1, a) || !c.Box(2, b))
        return c.FailFalse();
    const Vec3 alo = Scene(a.min), ahi = Scene(a.max), blo = Scene(b.min), bhi = Scene(b.max);
    // Two boxes are apart as soon as one axis separates them; shared faces do not, as the
    // comparisons are strict.
    const bool bApart = alo.x > bhi.x || ahi.x < blo.x || alo.y > bhi.y || ahi.y < blo.y || alo.z > bhi.z ||
                        ahi.z < blo.z;
    lua_pushboolean(L, !bApart);
    return 1;
}

// The ray from a towards b in scene units; the distance from a to b.
float RayOf(const Tamb::Point& a, const Tamb::Point& b, Vec3& origin, Vec3& dir)
{
    origin = Scene(a);
    const Vec3 d = Vec3Sub(Scene(b), origin);
    Vec3Normalize(&dir, d);
    // The length comes from d, which is still unnormalised; dir could no longer supply it.
    return std::sqrt(Vec3Dot(d, d));
}

float Dist(const Vec3& a, const Vec3& b)
{
    const Vec3 d = Vec3Sub(b, a);
    return std::sqrt(Vec3Dot(d, d));
}

// A segment is handled as a ray whose hit must lie no farther from the origin than the second
// point. Both forms share the argument checks and the single false on a miss.
template <bool bSegment>
int l_LineAABB(lua_State* L)
{
    LuaApiCall c(L, bSegment ? "Kesh::l_SegmentIntersectsAABB" : "Kesh::l_RayIntersectsAABB");
    Tamb::Point a, b;
    Tamb::Box box;
    if (!c.Exactly(3) || !c.Point(1, a) || !c.Point(2, b) || !c.Box(3, box))
        return c.FailFalse();
    Vec3 origin, dir, hit{};
    const float fLen = RayOf(a, b, origin, dir);
    const Tamb::BoxF boxF{Scene(box.min), Scene(box.max)};
    // Here 0 means a hit, whereas IntersectRaySphere signals a miss with a negative value. The
    // distance is looked at only after a hit, when the hit point has a meaning.
    if (Tamb::IntersectRayBox(boxF, origin, dir, hit) != 0 || (bSegment && Dist(origin, hit) > fLen))
        return lua_pushboolean(L, 0), 1;
    // The order of results differs: the segment form returns true and then the point, the ray form
    // the point and then true. Scripts read results by position, so the order belongs to the
    // interface.
    if (bSegment)
    {
        lua_pushboolean(L, 1);
        PushScene(L, hit);
    }
    else
    {
        PushScene(L, hit);
        lua_pushboolean(L, 1);
    }
    return 2;
}

int l_SphereTestSphere(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_SphereTestSphere");
    Tamb::Point c1, c2;
    int32_t r1 = 0, r2 = 0;
    if (!c.Exactly(4) || !c.Point(1, c1) || !c.Int(2, r1) || !c.Point(3, c2) || !c.Int(4, r2))
        return c.FailFalse();
    const Vec3 d = Vec3Sub(Scene(c1), Scene(c2));
    // The radii are added as floats, since the sum of two large 32-bit integers could overflow.
    const float fSum = (float(r1) + float(r2)) * 0.01f;
    // Squared lengths spare the square root, and the 0.001 lets touching spheres pass despite
    // rounding. Centres 300 apart with radii 100 and 200 compare 9 with 9.001 and count as a hit.
    lua_pushboolean(L, !(Vec3Dot(d, d) > fSum * fSum + 0.001f));
    return 1;
}

template <bool bSegment>
int l_LineSphere(lua_State* L)
{
    LuaApiCall c(L, bSegment ? "Kesh::l_SegmentIntersectsSphere" : "Kesh::l_RayIntersectsSphere");
    Tamb::Point a, b, ctr;
    int32_t r = 0;
    if (!c.Exactly(4) || !c.Point(1, a) || !c.Point(2, b) || !c.Point(3, ctr) || !c.Int(4, r))
        return c.FailFalse();
    Vec3 origin, dir, hit{};
    const float fLen = RayOf(a, b, origin, dir);
    const Tamb::SphereF sphere{Scene(ctr), float(r) * 0.01f};
    if (Tamb::IntersectRaySphere(sphere, origin, dir, hit) < 0 || (bSegment && Dist(origin, hit) > fLen))
        return lua_pushboolean(L, 0), 1;
    // Both forms return true and then the point, unlike l_LineAABB, where the ray form puts the
    // point first.
    lua_pushboolean(L, 1);
    PushScene(L, hit);
    return 2;
}

int l_TestRaySphere(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_TestRaySphere");
    Tamb::Point a, d, ctr;
    int32_t r = 0;
    if (!c.Exactly(4) || !c.Point(1, a) || !c.Point(2, d) || !c.Point(3, ctr) || !c.Int(4, r))
        return c.FailFalse();
    const Tamb::SphereF sphere{Scene(ctr), float(r) * 0.01f};
    // The second point is handed on as it stands, neither taken relative to the first nor
    // normalised, unlike in l_LineSphere. Only the yes or no is returned, not a hit point.
    lua_pushboolean(L, Tamb::TestRaySphere(sphere, Scene(a), Scene(d)) >= 0);
    return 1;
}

const luaL_Reg s_aShapeFunctions[] = {
    {"CatmullRomSpline", &l_CatmullRomSpline},
    {"HermiteSpline", &l_HermiteSpline},
    {"SegmentIntersectsCone", &l_Cone<ECone::Segment>},
    {"RayIntersectsCone", &l_Cone<ECone::Ray>},
    {"LineIntersectsCone", &l_Cone<ECone::Line>},
    {"AABBTestSphere", &l_AABBTestSphere},
    {"AABBTestAABB", &l_AABBTestAABB},
    {"SegmentIntersectsAABB", &l_LineAABB<true>},
    {"RayIntersectsAABB", &l_LineAABB<false>},
    {"SphereTestSphere", &l_SphereTestSphere},
    {"SegmentIntersectsSphere", &l_LineSphere<true>},
    {"RayIntersectsSphere", &l_LineSphere<false>},
    {"TestRaySphere", &l_TestRaySphere},
    {nullptr, nullptr},
};

} // namespace

const luaL_Reg* GetUtilShapeFunctions()
{
    return s_aShapeFunctions;
}

// Hands each group's list to LuaRegisterFunctions; a new group has to be added here. The lists
// have no stored length, so each must end with its null pair. Restoring the stack top discards
// whatever the registrations leave behind.
void RegisterUtilityApiFunctions(lua_State* L)
{
    const int nTop = lua_gettop(L);
    for (const luaL_Reg* p : {GetUtilMathFunctions(), GetUtilRandomFunctions(), GetUtilTextFunctions(),
                              GetUtilDigestFunctions(), GetUtilShapeFunctions()})
        LuaRegisterFunctions(L, nullptr, p);
    LuaRegisterFunctions(L, nullptr, GetUtilSystemFunctions());
    lua_settop(L, nTop);
}

} // namespace Kesh
