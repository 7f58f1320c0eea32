/*
 * Works out where a jump lands and where a wall can be reached, for three script functions. A
 * flight curve or a straight line becomes a list of points, shortened first if the caller gave
 * circles. FindJumpPosEnum::Search trims that list against the terrain, lets the map feed it
 * nearby objects that cut it further, and picks the last usable point. m_points and m_marks run in
 * parallel and must stay the same length. The wall search casts three rays per direction instead.
 * Angles have 21600 units to a turn and sines are scaled by 4096.
 */
#include "collision/colJump.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "Tamb/math/mathFixed.h"
#include "Tamb/math/mathGeom2D.h"
#include "Tamb/math/mathGeom3D.h"
#include "Tamb/math/mathRotation.h"
#include "collision/colAttackZ.h"
#include "collision/colObjectFrame.h"
#include "collision/colScriptArgs.h"
#include "collision/colSegments.h"
#include "collision/colStepZ.h"
#include "collision/colWalkable.h"
#include "lua/lua.h"
#include "objects/objFlags.h"
#include "objects/objWorld.h"
#include "script/luaArgs.h"
#include "script/luaError.h"
#include "script/luaTables.h"
#include "terrain/geIntersect.h"
#include "terrain/geTerrain.h"
#include "vars/varCatalogue.h"

namespace Kesh {

using Tamb::Box;
using Tamb::nInvalidZ;
using Tamb::Point;
using Tamb::SaturateInt32;

namespace {

// Heights: an invalid one stays invalid under addition and subtraction.
int32_t AddZ(int32_t z, int64_t d) { return z == nInvalidZ ? nInvalidZ : SaturateInt32(int64_t(z) + d); }
int32_t SubZ(int32_t a, int32_t b)
{
    return a == nInvalidZ || b == nInvalidZ ? nInvalidZ : SaturateInt32(int64_t(a) - b);
}

int32_t Trunc(float v) { return SaturateInt32(int64_t(std::trunc(double(v)))); }

int32_t Sat128(__int128 v) { return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : int32_t(v); }

// Without a terrain both sizes stay 0 and Inside is false for every point, which Search relies on
// before it uses the terrain.
struct MapSize
{
    int32_t w = 0, h = 0;
    MapSize()
    {
        if (const Terrain* t = GetCurrentTerrain())
            w = t->GetMapWidth(), h = t->GetMapHeight();
    }
    bool Inside(const Point& p) const { return p.x >= 0 && p.x < w && p.y >= 0 && p.y < h; }
};

float Dist2(const Vec3& a, const Vec3& b)
{
    const Vec3 d = Vec3Sub(a, b);
    return d.x * d.x + d.y * d.y + d.z * d.z;
}

Vec3 Mid(const Vec3& a, const Vec3& b) { return Vec3{(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f, (a.z + b.z) * 0.5f}; }

Box TriangleBox(const WorldSurface& s)
{
    Box b;
    for (const Point& c : s.m_aCorners)
        b.AddPoint(c);
    return b;
}

} // namespace

// ---------------------------------------------------------------------------------------------

FindJumpPosEnum::FindJumpPosEnum()
    : m_ptStart(0, 0, nInvalidZ), m_boxSpan(Point(0, 0, nInvalidZ), Point(0, 0, nInvalidZ))
{
    for (Point& c : m_ptCorners)
        c = Point(0, 0, nInvalidZ);
}

uint32_t FindJumpPosEnum::GetAcceptedFlags() { return efCollision | efWalkable; }

// m_marks tells the use of each point: 0 is near the ground, a positive mark is the height from
// which the column up to the point must be free, -100 is no place to land, and -200 is where an
// object cut the path. The result is ptInvalidPos when no usable point is left.
Point FindJumpPosEnum::Search(const std::vector<Point>& p)
{
    m_points.clear();
    m_marks.clear();
    m_boxSpan = Box(Point(0, 0, nInvalidZ), Point(0, 0, nInvalidZ));
    for (Point& c : m_ptCorners)
        c = Point(0, 0, nInvalidZ);
    if (p.size() < 2)
        return ptInvalidPos;
    const size_t n = p.size();
    m_ptStart = p[0];
    int32_t heading = Tamb::Atan2(SaturateInt32(int64_t(p[n - 1].y) - p[0].y), SaturateInt32(int64_t(p[n - 1].x) - p[0].x));
    if (heading < 0)
        heading += 21600;
    Tamb::SinCos(heading, m_nSin, m_nCos);
    m_points.reserve(n);
    m_marks.reserve(n);

    const int64_t lift = 2 * int64_t(Vars::const_passSpheroidHeight.m_nValue) / 3;
    size_t h = n - 1;
    for (size_t i = 0; i + 1 < n; ++i)
        if (p[i + 1].z < p[i].z)
        {
            h = i;
            break;
        }
    // h is the last point before the first descent. With a start at 1000, lift 120 and a peak of
    // 1300, apex is 1120, and rising points lower than that are raised to it.
    const int32_t apex = std::min(p[h].z, AddZ(p[0].z, lift));

    const MapSize map;
    const Terrain* t = GetCurrentTerrain();
    const uint32_t uFlags = GetPathClassPassFlags(0);
    for (size_t i = 0; i < n; ++i)
    {
        Point c = p[i];
        // This also guards t: with no terrain the first point already ends the loop, m_points
        // stays empty and the function returns before t is used.
        if (!map.Inside(c))
            break;
        const bool bRising = i == 0 ? p[0].z < p[1].z : i <= h;
        if (bRising && c.z < apex)
            c.z = apex;
        bool bCrossing = false;
        if (i > 0)
        {
            const Point last = m_points.back();
            if (c == last)
                continue;
            const Vec3 a = ToVec3(last);
            Vec3 hit{0.0f, 0.0f, 0.0f};
            if (IntersectSegmentSurfaceHeight(hit, a, Vec3Sub(ToVec3(c), a), map.w, map.h))
            {
                const Point x(Trunc(hit.x), Trunc(hit.y), std::max(0, Trunc(hit.z)));
                if (x == last)
                    break;
                c = x;
                bCrossing = true;
            }
        }

        Point q = c;
        if (!t->IsPassable(q, uFlags))
        {
            const Point r = FindNearestPassablePoint(q, 100);
            if (r.x >= 0)
                q = r;
        }
        const int32_t g1 = InterpolateWalkableZ(q);
        Point qc = q;
        const int32_t g2 = GetWalkableZ(qc);
        const int64_t gd = int64_t(g2) - g1;
        // Two ground heights less than 50 apart count as one floor and the higher wins: 500 and
        // 530 give 530. With 500 and 700 the first is kept.
        const int64_t ground = gd >= -49 && gd <= 49 ? std::max(g1, g2) : g1;
        // A point without a height is never near the ground.
        const int64_t above = c.Is3D() ? int64_t(c.z) - ground : INT64_MAX;
        m_points.push_back(c);
        // With ground 500, lift 120 and c at 900, above is 400 and the mark is 620; with c at 600
        // it is 0.
        if (above < -1 || !t->IsPassable(Point(c.x, c.y), uFlags))
            m_marks.push_back(-100);
        else if (above > lift)
            m_marks.push_back(SaturateInt32(ground + lift));
        else
            m_marks.push_back(0);
        // Landing ends the path: a crossing, a point under the ground, or one at most 1 above it
        // after the rise. The first point is exempt, or a jump from the ground would end at once.
        if (i > 0 && (bCrossing || above < -1 || (above <= 1 && !bRising)))
            break;
    }

    while (!m_marks.empty() && m_marks.back() < 0)
    {
        m_marks.pop_back();
        m_points.pop_back();
    }
    if (m_points.size() < 2)
        return ptInvalidPos;

    // The span in the path frame, from the caller's path points.
    for (size_t j = 1; j < m_points.size(); ++j)
    {
        const int32_t d = SaturateInt32(Tamb::Dist2D(p[0], p[j]));
        m_boxSpan.AddPoint(Point(d, 0, SubZ(p[j].z, p[0].z)));
        if (m_marks[j] > 0)
            m_boxSpan.AddPoint(Point(d, 0, SubZ(m_marks[j], p[0].z)));
    }
    const int64_t len = int64_t(m_boxSpan.max.x) - 1;
    const int32_t rx = SaturateInt32(RoundDiv4096(m_nCos * len)), ry = SaturateInt32(RoundDiv4096(m_nSin * len));
    const int32_t lo = m_boxSpan.min.z, hi = AddZ(m_boxSpan.max.z, -1);
    m_ptCorners[0] = Point(0, 0, lo);
    m_ptCorners[1] = Point(0, 0, hi);
    m_ptCorners[2] = Point(rx, ry, lo);
    m_ptCorners[3] = Point(rx, ry, hi);

    // EnumBox calls Object, which may shorten or empty both lists, so their size is tested again
    // afterwards.
    if (CMap* pMap = GetCurrentMap())
        pMap->EnumBox(SpanEnumerationBox(m_boxSpan, m_ptStart, m_nSin, m_nCos), this);

    if (m_points.size() < 2)
        return ptInvalidPos;
    // An object stopped the jumper here; the point counts as a landing only where the terrain is
    // passable.
    if (m_marks.back() == -200 && t->IsPassable(m_points.back(), uFlags))
        m_marks.back() = 0;
    // Goes back as far as index 0, so the take-off point itself can be the answer; l_JumpGetPos
    // checks for such short results.
    for (size_t k = m_points.size(); k-- > 0;)
        if (m_marks[k] >= 0)
            return m_points[k];
    return ptInvalidPos;
}

bool FindJumpPosEnum::IsObjectNear(GameObject* o)
{
    return IsObjectNearSpan(o, m_ptStart, m_boxSpan, m_ptCorners, m_nSin, m_nCos, 30);
}

// Walkable surfaces only cut the path; collision surfaces also block columns. Enumeration stops
// once no segment is left to test.
EEnumerationStatus FindJumpPosEnum::Object(GameObject* o)
{
    if ((o->m_uGameFlags & gofBoneSpotAttach) || !IsObjectNear(o))
        return esContinue;
    std::vector<WorldSurface> tris;
    if (o->m_uEnumFlags & efWalkable)
    {
        o->GetWorldSurfaces(2, tris);
        CutBySurfaces(tris);
    }
    if (o->m_uEnumFlags & efCollision)
    {
        tris.clear();
        o->GetWorldSurfaces(0, tris);
        CutBySurfaces(tris);
        CheckColumns(tris);
    }
    return m_points.size() <= 1 ? esStop : esContinue;
}

// n is the number of points still valid and only shrinks, so each later triangle is tested against
// what is left of the path, and a cut nearer the start replaces one farther along.
void FindJumpPosEnum::CutBySurfaces(const std::vector<WorldSurface>& surfaces)
{
    size_t n = m_points.size();
    for (const WorldSurface& s : surfaces)
    {
        if (n == 0)
            break;
        Box B = TriangleBox(s);
        GrowBoxBy(B, Point(30, 30, 30));
        const Vec3 p0 = ToVec3(s.m_aCorners[0]), p1 = ToVec3(s.m_aCorners[1]), p2 = ToVec3(s.m_aCorners[2]);
        auto inside = [&](int32_t v, int32_t lo, int32_t hi) { return lo <= v && v < hi; };
        const Point& f = m_points[0];
        if (inside(f.x, B.min.x, B.max.x) && inside(f.y, B.min.y, B.max.y) &&
            (!B.Is3D() || inside(f.z, B.min.z, B.max.z)) &&
            PointTriangleDistance2FromVertices(ToVec3(f), p0, p1, p2, nullptr) < 900.0f)
        {
            // The take-off point touches the object.
            m_points.clear();
            m_marks.clear();
            return;
        }
        auto meets = [](int32_t a, int32_t b, int32_t lo, int32_t hi) {
            return hi >= std::min(a, b) && lo < std::max(a, b);
        };
        for (size_t j = 1; j < n; ++j)
        {
            const Point &A = m_points[j - 1], &Bp = m_points[j];
            if (!meets(A.x, Bp.x, B.min.x, B.max.x) || !meets(A.y, Bp.y, B.min.y, B.max.y) ||
                (B.Is3D() && !meets(A.z, Bp.z, B.min.z, B.max.z)))
                continue;
            Vec3 a = ToVec3(A), b = ToVec3(Bp);
            if (!SegmentSpheroidHitsTriangle(a, b, p0, p1, p2))
                continue;
            // Halves the segment, with a on the free side and b on the struck one, until they are
            // at most 7.5 apart (squared 56.25). A length of 50 takes three rounds: 25, 12.5,
            // 6.25.
            while (Dist2(a, b) > 56.25f)
            {
                const Vec3 m = Mid(a, b);
                if (SegmentSpheroidHitsTriangle(a, m, p0, p1, p2))
                    b = m;
                else
                    a = m;
            }
            m_points[j] = Point(Trunc(a.x), Trunc(a.y), Trunc(a.z));
            // The cut point replaces point j, unless truncation puts it onto point j - 1, which
            // then becomes the marked end. This keeps two equal points from following each other.
            if (m_points[j] != m_points[j - 1])
            {
                n = j + 1;
                m_marks[j] = -200;
            }
            else
            {
                n = j;
                m_marks[j - 1] = -200;
            }
            break;
        }
    }
    m_points.resize(std::min(n, m_points.size()));
    m_marks.resize(m_points.size());
}

// Tests the space below a point high in the air, down to its mark. A blocked column only forbids
// landing there: the point gets -100 but the flight goes on past it.
void FindJumpPosEnum::CheckColumns(const std::vector<WorldSurface>& surfaces)
{
    for (size_t i = 0; i < m_points.size(); ++i)
    {
        const int32_t m = m_marks[i];
        const Point& pt = m_points[i];
        if (m <= 0 || !pt.Is3D() || pt.z <= m)
            continue;
        const int64_t c = pt.z;
        // Heights scaled so that the column from m to c is 60 high: a spheroid of radius 30.
        const float e = 60.0f / float(c - m);
        // With m 620 and c 920, e is 0.2, the scaled column runs from 124 to 184 and its centre is
        // 154. Corners are scaled alike below, so the limit of 900 is the radius squared.
        const Vec3 test{float(pt.x), float(pt.y), float(m + c) * e * 0.5f};
        for (const WorldSurface& s : surfaces)
        {
            const Box b = TriangleBox(s);
            if (int64_t(pt.x) + 30 < b.min.x || int64_t(pt.x) - 30 >= int64_t(b.max.x) - 1 ||
                int64_t(pt.y) + 30 < b.min.y || int64_t(pt.y) - 30 >= int64_t(b.max.y) - 1)
                continue;
            if (b.Is3D() && (c + 30 < b.min.z || int64_t(m) - 30 >= int64_t(b.max.z) - 1))
                continue;
            Vec3 q[3];
            for (int k = 0; k < 3; ++k)
            {
                q[k] = ToVec3(s.m_aCorners[k]);
                q[k].z *= e;
            }
            if (PointTriangleDistance2FromVertices(test, q[0], q[1], q[2], nullptr) < 900.0f)
            {
                m_marks[i] = -100;
                break;
            }
        }
    }
    if (m_marks.empty() || m_marks.back() >= 0)
        return;
    size_t count = 0;
    for (size_t k = m_marks.size(); k-- > 0;)
        if (m_marks[k] >= 0)
        {
            // Keeps one unusable point after the last usable one, so an end marked -200 directly
            // behind it survives for Search. Marks 0, 620, -100, -100 give k 1 and count 3. With
            // no usable mark count stays 0. The last mark is negative here, so the resize never
            // grows the lists.
            count = k + 2;
            break;
        }
    m_points.resize(count);
    m_marks.resize(count);
}

// Tests a triangle against a spheroid around the segment, 30 wide on each side and reaching 30
// past both ends. Space is scaled until the spheroid is a unit sphere at the origin, so the last
// test is a distance below 1.
bool SegmentSpheroidHitsTriangle(const Vec3& a, const Vec3& b, const Vec3& p0, const Vec3& p1, const Vec3& p2)
{
    const Vec3 d = Vec3Sub(b, a);
    const float L = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    const Vec3 u = L > 0.0f ? Vec3{d.x / L, d.y / L, d.z / L} : Vec3{0.0f, 0.0f, 0.0f};
    const Vec3 mid = Mid(a, b);
    // Shrinks the part along u to 60 / (L + 60). For L 60 that is one half, so the spheroid
    // reaches 30 / 0.5 = 60 from its middle, which is L / 2 + 30.
    const float k = L / (L + 60.0f);
    Vec3 w[3];
    const Vec3* v[3] = {&p0, &p1, &p2};
    for (int i = 0; i < 3; ++i)
    {
        const Vec3 r = Vec3Sub(*v[i], mid);
        const Vec3 s{r.x / 30.0f, r.y / 30.0f, r.z / 30.0f};
        const float f = Vec3Dot(u, s) * k;
        w[i] = Vec3{s.x - u.x * f, s.y - u.y * f, s.z - u.z * f};
    }
    return PointTriangleDistance2FromVertices(Vec3{0.0f, 0.0f, 0.0f}, w[0], w[1], w[2], nullptr) < 1.0f;
}

// ---------------------------------------------------------------------------------------------

namespace {

// Time in ms until the flight from height z0 with vertical speed vz reaches height 0.
int64_t GroundTime(int64_t z0, int32_t vz, int32_t g)
{
    // Takes the later root of z0 + vz * t - g * t * t / 2 = 0. With vz 0, g 1000 and z0 500, q is
    // 1000000, s is 1000 and the time 1000 ms. g must not be 0; a negative q, a height never
    // reached, takes s as 0.
    const __int128 q = __int128(vz) * vz + __int128(2) * g * z0;
    const int64_t s = q > 0 ? int64_t(Tamb::IntSqrt64(q > __int128(UINT64_MAX) ? UINT64_MAX : uint64_t(q))) : 0;
    return int64_t((__int128(s) + vz) * 1000 / g);
}

Point PointAt(const Point& P, const Point& V, int32_t g, int64_t t)
{
    const __int128 z = (__int128(V.z) - __int128(g) * t / 2000) * t / 1000;
    return Point(Sat128(P.x + __int128(V.x) * t / 1000), Sat128(P.y + __int128(V.y) * t / 1000),
                 P.Is3D() ? Sat128(z + P.z) : nInvalidZ);
}

bool InRect(const Point& a, const Point& b, const Point& p)
{
    return p.x >= std::min(a.x, b.x) && p.x <= std::max(a.x, b.x) && p.y >= std::min(a.y, b.y) &&
           p.y <= std::max(a.y, b.y);
}

} // namespace

// Samples the flight every 50 units of ground distance and also exactly at its top, if the limit
// allows. A limit below 0 means none, and with g not above 0 the path is P alone.
void BuildJumpTrajectory(std::vector<Point>& path, const Point& P, const Point& V, int32_t g, int64_t limit)
{
    path.clear();
    path.push_back(P);
    if (g <= 0)
        return;
    const int64_t h = Tamb::Dist2D(Point(0, 0), Point(V.x, V.y));
    if (h == 0)
    {
        if (V.z > 0)
        {
            // v² / 2g, halves away from zero.
            const int64_t rise = (int64_t(V.z) * V.z + g) / (2 * int64_t(g));
            if (rise != 0)
                path.push_back(Point(P.x, P.y, AddZ(P.z, rise)));
        }
        if (path.back().z > -100)
            path.push_back(Point(P.x, P.y, -100));
        return;
    }
    const MapSize map;
    const int64_t tg = GroundTime(P.Is3D() ? P.z : 0, V.z, g);
    const int64_t ta = V.z > 0 ? int64_t(V.z) * 1000 / g : 0;
    auto Capped = [&](int64_t T) { return limit >= 0 ? std::min(T, limit) : T; };
    // T is the next event: first the top, if the flight rises, and then 100 ms past the time of
    // height 0, so the path dips below it.
    int64_t T = Capped(ta > 0 ? ta : tg + 100);
    for (int64_t k = 1;;)
    {
        // Time in ms to cover k steps of 50: at h 1000 each takes 50 ms. With the top at 120 ms
        // the samples fall at 50, 100, 120, 150, because k waits while an event is taken.
        const int64_t D = k * 50000 / h;
        int64_t t = D;
        if (D > T)
            t = T; // an event: the same step again after it
        else
            ++k;
        const Point q = PointAt(P, V, g, t);
        if (q != path.back())
            path.push_back(q);
        // Has to come before the exit test, or the flight would end at its top.
        if (t == ta)
            T = Capped(tg + 100);
        if (t >= T || q.z < 0 || !map.Inside(q))
            break;
    }
}

// Each circle that does not hold the end proposes one stop: where the segment leaves it, or the
// closest approach if the segment misses it. The stop nearest to from wins. With from (0, 0), to
// (100, 0), a circle at the origin of radius 40 and one at (20, 0) of radius 30, the proposals are
// 40 and 50, so the result is (40, 0).
Point ClipLineByCircles(const Point& from, const Point& to, const JumpCircles& circles)
{
    Point result = to;
    int64_t best = -1;
    for (size_t i = 0; i < circles.Count(); ++i)
    {
        const Point& C = circles.centres[i];
        const int32_t r = circles.radii[i];
        if (Tamb::Dist2D(C, to) <= r)
            continue;
        Point cand, m1, m2;
        if (Tamb::Dist2D(C, from) <= r)
        {
            if (!LineCircleIntersection2D(from, to, C, r, m1, m2))
                cand = from;
            else
                cand = InRect(from, to, m1) ? m1 : InRect(from, to, m2) ? m2 : from;
        }
        else
        {
            Point cp;
            const int64_t q = SegmentPointDist2D2(from, to, C, &cp);
            cand = cp;
            if (int64_t(Tamb::IntSqrt64(uint64_t(q))) < r && LineCircleIntersection2D(from, to, C, r, m1, m2))
            {
                const bool b1 = InRect(from, to, m1), b2 = InRect(from, to, m2);
                // The segment starts and ends outside, so with two crossings the farther one is
                // the exit.
                if (b1 && b2)
                    cand = Tamb::Dist2D(from, m1) > Tamb::Dist2D(from, m2) ? m1 : m2;
                else if (b1 || b2)
                    cand = b1 ? m1 : m2;
            }
        }
        const int64_t d = Tamb::Dist2D(from, cand);
        if (best < 0 || d < best)
        {
            result = cand;
            best = d;
        }
    }
    return result;
}

Point FindJumpPosOnTrajectory(const Point& P, const Point& V, int32_t g, const JumpCircles& circles)
{
    const int64_t h = Tamb::Dist2D(Point(0, 0), Point(V.x, V.y));
    int64_t limit = -1;
    if (circles.Count() > 0 && h != 0 && g > 0)
    {
        const int64_t T = GroundTime(P.Is3D() ? P.z : 0, V.z, g) + 100;
        const Point F(Sat128(P.x + __int128(V.x) * T / 1000), Sat128(P.y + __int128(V.y) * T / 1000), nInvalidZ);
        const Point C = ClipLineByCircles(P, F, circles);
        // Only a moved end sets a limit: 300 of ground distance at h 600 gives 500 ms.
        if (C.x != F.x || C.y != F.y)
            limit = Tamb::Dist2D(P, C) * 1000 / h;
    }
    std::vector<Point> path;
    BuildJumpTrajectory(path, P, V, g, limit);
    FindJumpPosEnum e;
    return e.Search(path);
}

void BuildJumpLine(std::vector<Point>& path, const Point& from, const Point& to)
{
    path.clear();
    path.push_back(from);
    const int64_t L = Tamb::Dist2D(from, to) / 50;
    if (L == 0)
    {
        // Too short to divide; the second point, without a height, still gives Search the two it
        // needs.
        path.push_back(Point(from.x, from.y, nInvalidZ));
        return;
    }
    const MapSize map;
    const int64_t dx = int64_t(to.x) - from.x, dy = int64_t(to.y) - from.y;
    const bool b3D = from.Is3D() && to.Is3D();
    const int64_t dz = b3D ? int64_t(to.z) - from.z : 0;
    for (int64_t k = 0; k <= L; ++k)
    {
        const Point q(SaturateInt32(from.x + k * dx / L), SaturateInt32(from.y + k * dy / L),
                      b3D ? SaturateInt32(from.z + k * dz / L) : nInvalidZ);
        path.push_back(q);
        if (!map.Inside(q))
            break;
    }
}

// The middle comes first, then pairs outward, with repeats left out. nAngle 0 and nSweep 2000 give
// 0, 20700, 900, 19800, 1800, 19600, 2000: the last pair sits exactly on the sweep.
std::vector<int32_t> JumpWallDirections(int32_t nAngle, int32_t nSweep)
{
    const int64_t steps = (int64_t(nSweep) + 899) / 900;
    std::vector<int32_t> dirs;
    std::vector<bool> seen(21600, false);
    auto Add = [&](int64_t h) {
        const int32_t a = int32_t(((h % 21600) + 21600) % 21600);
        if (!seen[size_t(a)])
        {
            seen[size_t(a)] = true;
            dirs.push_back(a);
        }
    };
    Add(int64_t(nAngle) - (steps == 0 ? nSweep : 0));
    for (int64_t i = 1; i <= steps; ++i)
    {
        if (i < steps && i > 24)
            i = steps; // 900 i repeats an earlier turn from here on
        const int64_t m = i == steps ? nSweep : 900 * i;
        Add(int64_t(nAngle) - m);
        Add(int64_t(nAngle) + m);
    }
    return dirs;
}

// Turns the level part both ways in steps of 900, up to but not including nMaxAngle, and scales it
// by the cosine of the turn: at 3600 c is 2048, which halves the speed. V.z stays as it was.
std::vector<Point> TurnedJumpVelocities(const Point& V, int32_t nMaxAngle)
{
    std::vector<Point> out;
    // Past a whole turn the velocities repeat.
    for (int64_t a = 900; a < nMaxAngle && a <= 21600; a += 900)
    {
        const int32_t c = Tamb::Sin(int32_t(a) + 5400);
        for (const int32_t turn : {int32_t(a), int32_t(-a)})
        {
            const Point r = RotatePoint2D(Point(V.x, V.y), turn);
            const Point v(SaturateInt32(int64_t(r.x) * c / 4096), SaturateInt32(int64_t(r.y) * c / 4096), V.z);
            // One already tried gives the same answer again.
            if (std::find(out.begin(), out.end(), v) == out.end())
                out.push_back(v);
        }
    }
    return out;
}

// Three hits per direction span a plane, and the nearest upright one wins. wall can be written
// even when the result is false, nFacing only on success.
bool FindJumpWall(const Point& P, int32_t nAngle, int32_t nSweep, int32_t nDistance, Point& wall, int32_t& nFacing)
{
    const MapSize map;
    if (!map.Inside(P) || !P.Is3D() || P.z < 0)
        return false;
    const std::vector<int32_t> dirs = JumpWallDirections(nAngle, nSweep);
    std::vector<Point> segs;
    segs.reserve(dirs.size() * 6);
    const Point up(P.x, P.y, AddZ(P.z, 40));
    for (const int32_t h : dirs)
    {
        const Point D = RotatePoint2D(Point(nDistance, 0, 0), h);
        const Point s1 = RotatePoint2D(Point(0, 40, 0), h), s2 = RotatePoint2D(Point(0, -40, 0), h);
        for (const Point& a : {up, P + s1, P + s2})
        {
            segs.push_back(a);
            segs.push_back(a + D);
        }
    }
    int32_t nHits = 0;
    std::vector<Point> hits;
    std::vector<GameObject*> objs;
    if (!CollideSegments(segs, scmObjs, nHits, hits, objs, 0))
        return false;

    bool bFound = false;
    int64_t best = 0;
    Vec3 bestN{0.0f, 0.0f, 0.0f};
    for (size_t d = 0; d < dirs.size() && 3 * d + 2 < hits.size(); ++d)
    {
        const Point &A = hits[3 * d], &E = hits[3 * d + 1], &F = hits[3 * d + 2];
        if (A == ptInvalidPos || E == ptInvalidPos || F == ptInvalidPos)
            continue;
        const Vec3 a = ToVec3(A);
        Vec3 n = Vec3Cross(Vec3Sub(ToVec3(E), a), Vec3Sub(ToVec3(F), a));
        const float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        n = len > 0.0f ? Vec3{n.x / len, n.y / len, n.z / len} : Vec3{0.0f, 0.0f, 0.0f};
        // In a unit normal this refuses faces leaning more than 30 degrees from upright, floors
        // and ceilings among them.
        if (std::fabs(n.z) > 0.5f)
            continue;
        const bool b3D = A.Is3D() && E.Is3D() && F.Is3D();
        auto Third = [](int32_t a, int32_t e, int32_t f) {
            return SaturateInt32(a + ((int64_t(e) - a) + (int64_t(f) - a)) / 3);
        };
        const Point W(Third(A.x, E.x, F.x), Third(A.y, E.y, F.y), b3D ? Third(A.z, E.z, F.z) : nInvalidZ);
        const int64_t dist = Point::Dist(P, W);
        // Strictly nearer, so at equal distance the direction listed earlier is kept.
        if (!bFound || dist < best)
        {
            bFound = true;
            best = dist;
            wall = W;
            bestN = n;
        }
    }
    if (!bFound || !map.Inside(wall) || !wall.Is3D() || wall.z < 1)
        return false;
    // The normal points back toward the jumper: a wall met squarely at heading 0 faces 10800.
    // Swapping the two side rays would turn it around.
    nFacing = Tamb::Atan2(Trunc(bestN.y * 4096.0f), Trunc(bestN.x * 4096.0f));
    if (nFacing < 0)
        nFacing += 21600;
    return true;
}

// ---------------------------------------------------------------------------------------------

namespace {

// The optional circle arrays at nIndex and nIndex + 1; the reader's text on failure.
const char* ReadJumpCircles(lua_State* L, int nIndex, JumpCircles& c)
{
    if (const char* err = LuaGetPointVectorR(L, nIndex, c.centres))
        return err;
    return LuaGetIntVectorR(L, nIndex + 1, c.radii);
}

} // namespace

// Tries the given velocity, then turned ones, then a jump straight up. Gives scripts the landing
// point and the flight time in ms, nothing when there is no landing, and nil after a reported
// error.
int l_JumpGetPos(lua_State* L)
{
    const int nArgs = lua_gettop(L);
    const Point* pStart = nArgs == 4 || nArgs == 6 ? ToPointArg(L, 1) : nullptr;
    const Point* pVel = pStart ? ToPointArg(L, 2) : nullptr;
    int32_t g = 0, nMaxAngle = 0;
    const char* szFailed = "";
    JumpCircles circles;
    bool bOk = pVel && ReadFlooredInt(L, 3, g) && !(szFailed = LuaGetInt(L, 4, nMaxAngle));
    if (bOk && nArgs == 6)
        bOk = !(szFailed = ReadJumpCircles(L, 5, circles));
    // The flight time and the landing time divide by the gravity: refused like a bad argument.
    if (bOk && g <= 0)
    {
        bOk = false;
        szFailed = "gravity";
    }
    if (!bOk)
    {
        LuaReportError(L, "Kesh::l_JumpGetPos", szFailed ? szFailed : "", 1);
        lua_pushnil(L);
        return 1;
    }
    const Point P = *pStart, V = *pVel;
    const MapSize map;
    if (!map.Inside(P) || !P.Is3D() || P.z < 0 || P.z > 1999999)
        return 0;

    Point R = FindJumpPosOnTrajectory(P, V, g, circles);
    Point U = V;
    const bool bHorizontal = V.x != 0 || V.y != 0;
    // A landing within 10 is as good as none if the jump may turn; a turned one must get past 25.
    // If none does, the short landing stands.
    if (R == ptInvalidPos || (bHorizontal && nMaxAngle > 0 && Tamb::Dist2D(P, R) <= 10))
    {
        for (const Point& Vt : TurnedJumpVelocities(V, nMaxAngle))
        {
            const Point Rt = FindJumpPosOnTrajectory(P, Vt, g, circles);
            if (Rt != ptInvalidPos && Tamb::Dist2D(P, Rt) > 25)
            {
                R = Rt;
                U = Vt;
                break;
            }
        }
    }
    // U may stay as it is: R then lies in the same column as P, and the time comes from U.z alone.
    if (R == ptInvalidPos && bHorizontal && nMaxAngle > 0)
        R = FindJumpPosOnTrajectory(P, Point(0, 0, V.z), g, circles);
    if (R == ptInvalidPos)
        return 0;

    const int64_t d = Tamb::Dist2D(P, R);
    const int64_t h = Tamb::Dist2D(Point(0, 0), Point(U.x, U.y));
    int64_t t = d > 10 && h > 0 ? (d * 1000 + h / 2) / h : 0;
    if (t == 0)
    {
        // Vertical flight: the time to come down to the landing height.
        const __int128 m = __int128(U.z) * U.z - __int128(2) * g * (int64_t(R.z) - P.z);
        const int64_t s = m > 0 ? int64_t(Tamb::IntSqrt64(m > __int128(UINT64_MAX) ? UINT64_MAX : uint64_t(m))) : 0;
        // For U.z 1000, g 1000 and equal heights, s is 1000 and the time 2000 ms.
        t = std::max<int64_t>(0, s + U.z) * 1000 / g;
    }
    LuaPushPoint(L, R);
    lua_pushinteger(L, t);
    return 2;
}

// Follows a straight line in place of a flight. A reported error returns 0 and a line with no
// landing returns nothing, so scripts can tell them apart.
int l_JumpLineGetPos(lua_State* L)
{
    const int nArgs = lua_gettop(L);
    const Point* pFrom = nArgs == 2 || nArgs == 4 ? ToPointArg(L, 1) : nullptr;
    const Point* pTo = pFrom ? ToPointArg(L, 2) : nullptr;
    const char* szFailed = "";
    JumpCircles circles;
    bool bOk = pTo != nullptr;
    if (bOk && nArgs == 4)
        bOk = !(szFailed = ReadJumpCircles(L, 3, circles));
    if (!bOk)
    {
        LuaReportError(L, "Kesh::l_JumpLineGetPos", szFailed ? szFailed : "", 1);
        lua_pushinteger(L, 0);
        return 1;
    }
    const Point from = *pFrom;
    Point to = *pTo;
    if (circles.Count() > 0)
    {
        const Point c = ClipLineByCircles(from, to, circles);
        // A clip point has no height of its own: it takes the line's height there, or the whole
        // line would lose its heights.
        if (!c.Is3D() && from.Is3D() && to.Is3D())
        {
            const int64_t full = Tamb::Dist2D(from, to), part = Tamb::Dist2D(from, c);
            // With full 400, part 100 and heights from 1000 to 1200, the clip point gets 1050.
            to = Point(c.x, c.y, full > 0 ? SaturateInt32(from.z + (int64_t(to.z) - from.z) * part / full) : from.z);
        }
        else
            to = c;
    }
    std::vector<Point> path;
    BuildJumpLine(path, from, to);
    FindJumpPosEnum e;
    const Point R = e.Search(path);
    if (R == ptInvalidPos)
        return 0;
    LuaPushPoint(L, R);
    return 1;
}

// Returns the wall point and its facing, nothing when no wall is found, or 0 after a reported
// error.
int l_JumpWallGetPos(lua_State* L)
{
    const Point* p = lua_gettop(L) == 4 ? ToPointArg(L, 1) : nullptr;
    int32_t nAngle = 0, nSweep = 0, nDistance = 0;
    const char* szFailed = "";
    const bool bOk = p && ReadFlooredInt(L, 2, nAngle) && ReadFlooredInt(L, 3, nSweep) &&
                     !(szFailed = LuaGetInt(L, 4, nDistance));
    if (!bOk)
    {
        LuaReportError(L, "Kesh::l_JumpWallGetPos", szFailed ? szFailed : "", 1);
        lua_pushinteger(L, 0);
        return 1;
    }
    Point wall;
    int32_t nFacing = 0;
    if (!FindJumpWall(*p, nAngle, nSweep, nDistance, wall, nFacing))
        return 0;
    LuaPushPoint(L, wall);
    lua_pushinteger(L, nFacing);
    return 2;
}

} // namespace Kesh
