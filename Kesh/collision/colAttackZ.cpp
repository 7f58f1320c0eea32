/*
 * Picks the point an attack along a heading should aim at. l_ChooseAttackZ checks the script's
 * arguments and builds a ChooseAttackZEnum, whose constructor does the whole job: it collects
 * candidate aims at full reach, cuts them by the walkable height, then has the map call back
 * Object, where the surfaces of nearby objects cut them again. The surviving aim whose raising
 * place lies closest to half the reach becomes the result. m_aims, m_dists, m_hits and m_objects
 * run in parallel, so one index describes one shot. Sines and cosines are integers scaled by 4096.
 */
#include "collision/colAttackZ.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "Tamb/math/mathFixed.h"
#include "Tamb/math/mathGeom3D.h"
#include "Tamb/math/mathRotation.h"
#include "collision/colObjectFrame.h"
#include "collision/colScriptArgs.h"
#include "collision/colWalkable.h"
#include "entities/entEntity.h"
#include "lua/lua.h"
#include "math/luaMath.h"
#include "objects/luaObjects.h"
#include "objects/objFlags.h"
#include "objects/objWorld.h"
#include "script/luaArgs.h"
#include "script/luaError.h"
#include "terrain/geIntersect.h"
#include "terrain/geTerrain.h"

namespace Kesh {

using Tamb::SaturateInt32;

using Tamb::Box;
using Tamb::nInvalidZ;
using Tamb::Point;

namespace {

float Dist3(const Vec3& a, const Vec3& b)
{
    const Vec3 d = Vec3Sub(a, b);
    return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

} // namespace

// Only two opposite corners of the span are turned, which suffices for a span of zero width such
// as the one ChooseAttackZEnum builds. Products are 64-bit. The start's z is added only when start
// and box both carry one, so an nInvalidZ marker is not shifted.
Box SpanEnumerationBox(const Box& span, const Point& start, int32_t s, int32_t c)
{
    auto Turn = [&](int64_t x, int64_t y, int32_t z) {
        return Point(SaturateInt32(RoundDiv4096(x * c - y * s)), SaturateInt32(RoundDiv4096(x * s + y * c)), z);
    };
    Box b;
    b.AddPoint(Turn(span.min.x, span.min.y, span.min.z));
    b.AddPoint(Turn(span.max.x, span.max.y, span.max.z));
    GrowBoxBy(b, Point(30000, 30000, 30000));
    b.min.x = SaturateInt32(int64_t(b.min.x) + start.x);
    b.min.y = SaturateInt32(int64_t(b.min.y) + start.y);
    b.max.x = SaturateInt32(int64_t(b.max.x) + start.x);
    b.max.y = SaturateInt32(int64_t(b.max.y) + start.y);
    if (start.Is3D() && b.Is3D())
    {
        b.min.z = SaturateInt32(int64_t(b.min.z) + start.z);
        b.max.z = SaturateInt32(int64_t(b.max.z) + start.z);
    }
    return b;
}

// Adding 2048 before a truncating division would round negatives wrongly: -6144 is -1.5 and must
// give -2, yet (-6144 + 2048) / 4096 is -1. Negative input is therefore mirrored: (2048 + 6144) /
// 4096 = 2, then negated.
int64_t RoundDiv4096(int64_t v) { return v >= 0 ? (v + 2048) / 4096 : -((2048 - v) / 4096); }

// Tests the bounding sphere against the span, then the shot corners in the object's frame, then
// the object's box in the shot frame. An object must pass them all, as boxes aligned to one frame
// can overlap where the shapes do not. No entity or a radius of 0 means not near.
bool IsObjectNearSpan(GameObject* o, const Point& start, const Box& span, const Point (&corners)[4], int32_t nSin,
                      int32_t nCos, int32_t nMargin)
{
    if (!o->m_pEntity)
        return false;
    const ObjectFrame f = GetObjectFrame(o);
    Point centre;
    int32_t r = 0;
    GetObjectWorldBSphere(o, f.nTime, centre, r);
    if (r <= 0)
        return false;

    // Bounding sphere against the span, in the shot frame.
    const int64_t dx = int64_t(centre.x) - start.x, dy = int64_t(centre.y) - start.y;
    const int64_t along = RoundDiv4096(nCos * dx + nSin * dy), side = RoundDiv4096(nCos * dy - nSin * dx);
    const int64_t R = int64_t(r) + nMargin;
    if (side - R >= span.max.y || side + R < span.min.y || along - R >= span.max.x || along + R < span.min.x)
        return false;
    if (centre.Is3D() && start.Is3D() && span.Is3D())
    {
        const int64_t dz = int64_t(centre.z) - start.z;
        if (dz - R >= span.max.z || dz + R < span.min.z)
            return false;
    }

    // The shot's corners in the object's frame against its surfaces box.
    const Point O = f.pos - start;
    const Box S = GetObjectSurfacesBox(o, o->m_nState, false);
    const Point M(nMargin, nMargin, nMargin);
    Box B;
    // O is the object's position relative to the start, as the corners are. Subtracting it and
    // turning by the negated sine undoes the object's placement.
    for (const Point& c : corners)
        B.AddPoint(RotateAroundAxis(c - O, f.axis, -f.fSin, f.fCos));
    GrowBoxBy(B, M);
    if (Box::Intersect(B, S) == 0)
        return false;

    // The surfaces box placed in the world and turned into the shot frame against the span.
    Box W = Tamb::RotateBox(S, f.axis, f.fSin, f.fCos);
    W.Translate(O);
    W = RotateBox2D(W, -nSin, nCos);
    GrowBoxBy(W, M);
    return Box::Intersect(span, W) != 0;
}

// ---------------------------------------------------------------------------------------------

uint32_t ChooseAttackZEnum::GetAcceptedFlags() { return efCollision | efWalkable; }

// Keeps the parallel arrays aligned. During the walkable-height pass m_objects is still empty,
// which is why its size is tested first.
void ChooseAttackZEnum::Remove(size_t i)
{
    m_aims.erase(m_aims.begin() + std::ptrdiff_t(i));
    m_dists.erase(m_dists.begin() + std::ptrdiff_t(i));
    if (i < m_hits.size())
        m_hits.erase(m_hits.begin() + std::ptrdiff_t(i));
    if (i < m_objects.size())
        m_objects.erase(m_objects.begin() + std::ptrdiff_t(i));
}

ChooseAttackZEnum::ChooseAttackZEnum(const Point& p, int32_t nDirection, int32_t nReach, int32_t nClearance,
                                     int32_t nPitch)
    : m_ptStart(p), m_boxSpan(Point(0, 0, nInvalidZ), Point(0, 0, nInvalidZ)), m_ptResult(p)
{
    for (Point& c : m_ptCorners)
        c = Point(0, 0, nInvalidZ);
    Tamb::SinCos(nDirection, m_nSin, m_nCos);
    const Point D = nDirection ? RotatePoint2D(Point(nReach, 0, 0), nDirection) : Point(nReach, 0, 0);

    int32_t s = 0, c = 0;
    Tamb::SinCos(Tamb::ReduceAngle(nPitch), s, c);
    // Flipping both signs leaves the slope s / c as it was but makes the divisor positive, as the
    // rounding below needs.
    if (c < 0)
    {
        s = -s;
        c = -c;
    }
    // A vertical pitch leaves the rise unbounded (the script function refuses it).
    const int64_t maxRise = c == 0 ? INT32_MAX : [&] {
        // Reach times slope, rounded to the nearest: reach 1000 with s = c = 2896 gives (5792000 +
        // 2896) / 5792 = 1000.
        const int64_t num = int64_t(nReach) * s;
        return num >= 0 ? (2 * num + c) / (2 * int64_t(c)) : -((c - 2 * num) / (2 * int64_t(c)));
    }();
    int64_t bound = -maxRise - 1;
    // One sample per started 100 units: a reach of 250 gives 3 samples, at 83, 166 and 250 along
    // heading 0. A reach of 0 gives none, leaving just the level aim pushed below.
    const int32_t steps = int32_t((int64_t(nReach) + 99) / 100);

    const Vec3 P = ToVec3(p);
    const float fFarX = float(int64_t(p.x) + D.x), fFarY = float(int64_t(p.y) + D.y);
    m_aims.push_back(Vec3{fFarX, fFarY, P.z});
    m_dists.push_back(0);

    const Terrain* t = GetCurrentTerrain();
    const int32_t w = t ? t->GetMapWidth() : 0, h = t ? t->GetMapHeight() : 0;
    int64_t ax = 0, ay = 0;
    for (int32_t i = 1; i <= steps; ++i)
    {
        ax += D.x;
        ay += D.y;
        Point S(SaturateInt32(p.x + ax / steps), SaturateInt32(p.y + ay / steps), p.z);
        // Without a terrain w and h are 0, so every sample is skipped here.
        if (S.x < 0 || S.x >= w || S.y < 0 || S.y >= h)
            continue;
        const int64_t g = GetWalkableZ(S);
        // Scales the rise needed at the sample to the far end, where the aims lie: 100 at sample 2
        // of 4 becomes 200.
        int64_t rise = int32_t(uint32_t(uint64_t((g + nClearance - p.z) * steps / i)));
        rise = std::min(rise, maxRise);
        if (rise > bound)
        {
            m_aims.push_back(Vec3{fFarX, fFarY, float(int64_t(p.z) + rise)});
            m_dists.push_back(int32_t(int64_t(nReach) * i / steps));
            // With maxRise 1000 the bound starts at -1001; a kept rise of 200 lifts it to -790,
            // which a later sample's rise must exceed.
            bound = std::max(bound, rise - maxRise + 10);
        }
    }
    m_hits.assign(m_aims.size(), 0);

    // The walkable height stops the shots; one stopped before its raising place is dropped.
    for (size_t i = m_aims.size(); i-- > 0;)
    {
        Vec3 hit{0.0f, 0.0f, 0.0f};
        if (!IntersectSegmentSurfaceHeight(hit, P, Vec3Sub(m_aims[i], P), w, h))
            continue;
        m_aims[i] = hit;
        m_hits[i] = 1;
        // The level aim has distance 0 and cannot be dropped here. Walking backwards lets Remove
        // shift only entries already handled.
        if (Dist3(P, hit) < float(m_dists[i]))
            Remove(i);
    }

    float lo = 0.0f, hi = 0.0f;
    for (const Vec3& a : m_aims)
    {
        lo = std::min(lo, a.z - P.z);
        hi = std::max(hi, a.z - P.z);
    }
    const int32_t nLo = SaturateInt32(int64_t(std::trunc(double(lo))));
    const int32_t nHi = SaturateInt32(int64_t(std::trunc(double(hi))) + 1);
    // The upper limits get one unit more because the span tests treat max as exclusive. The span
    // has no width of its own; the margin of 10 in IsObjectNear supplies it.
    m_boxSpan = Box(Point(0, 0, nLo), Point(SaturateInt32(int64_t(nReach) + 1), 0, nHi));
    const Point far(SaturateInt32(RoundDiv4096(int64_t(m_nCos) * nReach)),
                    SaturateInt32(RoundDiv4096(int64_t(m_nSin) * nReach)), 0);
    m_ptCorners[0] = Point(0, 0, nLo);
    m_ptCorners[1] = Point(0, 0, nHi);
    m_ptCorners[2] = Point(far.x, far.y, nLo);
    m_ptCorners[3] = Point(far.x, far.y, nHi);
    m_objects.assign(m_aims.size(), nullptr);

    // EnumBox calls back Object while the constructor is still running, so the span, corners and
    // m_objects must be set by now.
    if (CMap* pMap = GetCurrentMap())
        pMap->EnumBox(SpanEnumerationBox(m_boxSpan, p, m_nSin, m_nCos), this);

    if (m_aims.empty())
        return;
    // On a tie the earlier, nearer entry stays: with reach 1000 and distances 400 and 600, 400
    // wins.
    const int64_t half = nReach / 2;
    size_t best = 0;
    for (size_t i = 1; i < m_aims.size(); ++i)
        if (std::llabs(m_dists[i] - half) < std::llabs(m_dists[best] - half))
            best = i;
    auto T = [](float v) { return SaturateInt32(int64_t(std::trunc(double(v)))); };
    m_ptResult = Point(T(m_aims[best].x), T(m_aims[best].y), T(m_aims[best].z));
    m_bHit = m_hits[best] != 0;
    m_pObject = m_objects[best];
}

bool ChooseAttackZEnum::IsObjectNear(GameObject* o)
{
    return IsObjectNearSpan(o, m_ptStart, m_boxSpan, m_ptCorners, m_nSin, m_nCos, 10);
}

EEnumerationStatus ChooseAttackZEnum::Object(GameObject* o)
{
    if ((o->m_uGameFlags & gofBoneSpotAttach) || !IsObjectNear(o))
        return esContinue;
    std::vector<WorldSurface> tris;
    if (o->m_uEnumFlags & efWalkable)
    {
        o->GetWorldSurfaces(2, tris);
        CutBySurfaces(tris, o);
    }
    if (o->m_uEnumFlags & efCollision)
    {
        tris.clear();
        o->GetWorldSurfaces(0, tris);
        CutBySurfaces(tris, o);
    }
    return esContinue;
}

// Each cut moves the aim to the hit, so a later t is limited to the shortened shot and the nearest
// surface wins whatever the order. A hit nearer than the raising place removes the shot instead.
void ChooseAttackZEnum::CutBySurfaces(const std::vector<WorldSurface>& surfaces, GameObject* o)
{
    const Vec3 P = ToVec3(m_ptStart);
    for (const WorldSurface& w : surfaces)
    {
        const Vec3 p0 = ToVec3(w.m_aCorners[0]), p1 = ToVec3(w.m_aCorners[1]), p2 = ToVec3(w.m_aCorners[2]);
        const double ux = double(p0.x) - p1.x, uy = double(p0.y) - p1.y, uz = double(p0.z) - p1.z;
        const double vx = double(p0.x) - p2.x, vy = double(p0.y) - p2.y, vz = double(p0.z) - p2.z;
        const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
        const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
        if (!(len > 0.0))
            continue; // a degenerate triangle has no plane to meet
        const Vec3 n{float(nx / len), float(ny / len), float(nz / len)};
        const float num = Vec3Dot(n, Vec3Sub(p0, P));
        for (size_t i = m_aims.size(); i-- > 0;)
        {
            const Vec3 d = Vec3Sub(m_aims[i], P);
            const float den = Vec3Dot(n, d);
            if (den == 0.0f)
                continue;
            const float t = num / den;
            if (!(t >= 0.0f && t <= 1.0f))
                continue;
            const Vec3 X{P.x + t * d.x, P.y + t * d.y, P.z + t * d.z};
            Vec3 a = p0, b = p1, c = p2;
            if (!IsPointInTriangle3D(X, a, b, c))
                continue;
            if (Dist3(P, X) >= float(m_dists[i]))
            {
                m_aims[i] = X;
                m_objects[i] = o;
                m_hits[i] = 2;
            }
            else
                Remove(i);
        }
    }
}

// Returns the integer 0 on bad arguments, one point when nothing stopped the shot, or else the
// point twice and the object. That object is null when the walkable height did the stopping, since
// only CutBySurfaces stores one.
int l_ChooseAttackZ(lua_State* L)
{
    const Point* p = lua_gettop(L) == 5 ? ToPointArg(L, 1) : nullptr;
    int32_t nDir = 0, nReach = 0, nClear = 0, nPitch = 0;
    const char* szFailed = "";
    bool bOk = p && ReadFlooredInt(L, 2, nDir) && ReadFlooredInt(L, 3, nReach);
    if (bOk)
        bOk = !(szFailed = LuaGetInt(L, 4, nClear)) && !(szFailed = LuaGetInt(L, 5, nPitch));
    // A vertical pitch would bound the rise by a division by zero: refused like a bad argument.
    if (bOk && Tamb::Cos(Tamb::ReduceAngle(nPitch)) == 0)
    {
        bOk = false;
        szFailed = "pitch";
    }
    if (!bOk)
    {
        LuaReportError(L, "Kesh::l_ChooseAttackZ", szFailed ? szFailed : "", 1);
        lua_pushinteger(L, 0);
        return 1;
    }
    ChooseAttackZEnum e(*p, nDir, nReach, nClear, nPitch);
    LuaPushPoint(L, e.m_ptResult);
    if (!e.m_bHit)
        return 1;
    LuaPushPoint(L, e.m_ptResult);
    PushGameObject(L, e.m_pObject);
    return 3;
}

} // namespace Kesh
