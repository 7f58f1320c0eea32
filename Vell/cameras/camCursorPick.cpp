/*
 * Turns a screen pixel into a ray from the camera's eye and finds the ground point and the game
 * object that the ray meets. GetTerrainCursorPoint yields both the ray and the ground point; the
 * point then serves as the centre for gathering candidates and as the hit reported when no object
 * is struck. UpdateCursorPick stores the eye, the right vector and the cursor point in a
 * CursorPick. The pick functions start their rays at that stored eye, so it has to run before them
 * and with the same camera. Game units are 100 to one unit of the camera frame.
 */
#include "Vell/cameras/camCursorPick.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Kesh/collision/colWalkable.h"
#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objMap.h"
#include "Kesh/terrain/geTerrain.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/math/mathFixed.h"
#include "Kesh/session/sesCameras.h"
#include "Kesh/terrain/geIntersect.h"

namespace Vell {

namespace {

int32_t WalkableZ(int32_t x, int32_t y)
{
    if (!Kesh::IsWalkableGridReady())
        return 0;
    Tamb::Point p(x, y);
    return Kesh::GetWalkableZ(p, nullptr, false);
}

int32_t ToGame(float v) { return int32_t(std::trunc(double(v) * 100.0 + 0.1)); }

int32_t Trunc32(double v)
{
    // The test is negated so that NaN fails it too. Converting NaN or an out-of-range value to
    // int32_t is undefined in C++, so such input yields INT32_MIN instead.
    if (!(v >= -2147483648.0 && v < 2147483648.0))
        return std::numeric_limits<int32_t>::min();
    return int32_t(std::trunc(v));
}

Tamb::Point P(const int32_t v[3])
{
    return Tamb::Point(v[0], v[1], v[2]);
}

void Store(int32_t out[3], const Tamb::Point& p)
{
    out[0] = p.x, out[1] = p.y, out[2] = p.z;
}

Vec3 F(const int32_t v[3])
{
    return Vec3{float(v[0]), float(v[1]), float(v[2])};
}

float Len2(const Vec3& a, const Vec3& b)
{
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

// dx^2 + dy^2, plus dz^2 when both heights are valid; 64-bit.
int64_t Dist2(const Tamb::Point& a, const Tamb::Point& b)
{
    // Widening comes before the subtraction: in 32 bits, squaring a difference above 46340 would
    // already overflow.
    const int64_t dx = int64_t(a.x) - b.x, dy = int64_t(a.y) - b.y;
    int64_t d = dx * dx + dy * dy;
    if (a.Is3D() && b.Is3D())
    {
        const int64_t dz = int64_t(a.z) - b.z;
        d += dz * dz;
    }
    return d;
}

// Heights are left out even when both are valid, so PickRayFan ranks its hits by ground distance
// alone.
int64_t PlaneDist(const Tamb::Point& a, const Tamb::Point& b)
{
    const int64_t dx = int64_t(a.x) - b.x, dy = int64_t(a.y) - b.y;
    return int64_t(Tamb::IntSqrt64(uint64_t(dx * dx + dy * dy)));
}

// A squared distance larger than two int32_t points can have: three axes of 2^32 give about
// 5.5e19. It therefore stands for no limit.
constexpr float fNoLimit = 1e21f;

} // namespace

Tamb::Point GetTerrainCursorPoint(const CursorPick& pick, int32_t x, int32_t y, int32_t nWidth, int32_t nHeight,
                                  const Camera& camera, int32_t* pDirection)
{
    // A missing width replaces the height as well, so the fallback keeps a matching pair; a
    // missing height alone leaves the given width.
    if (nWidth <= 0)
        nWidth = 1024, nHeight = 768;
    if (nHeight <= 0)
        nHeight = 768;
    // Maps the pixel to -1..1 about the centre. With a width of 1024, x = 0 gives -1, x = 512
    // gives 0 and x = 1023 gives about 0.998. Screen y grows downwards, which is why the Y terms
    // below are subtracted.
    const float nx = float(x - nWidth / 2) * 2.0f / float(nWidth);
    const float ny = float(y - nHeight / 2) * 2.0f / float(nHeight);
    const Vec3 X = camera.FrameRow(0), Y = camera.FrameRow(1);
    Vec3 F = camera.FrameRow(2);
    Vec3Normalize(&F, F);
    const float n = camera.m_fNearZ;
    const float tx = std::tan(camera.m_fFovX * 0.5f), ty = std::tan(camera.m_fFovY * 0.5f);
    // The offset from the eye to the pixel's point on the near plane. It is not normalised, so its
    // length varies with the near distance and the pixel.
    const Vec3 v = {F.x * n + X.x * (n * tx * nx) - Y.x * (n * ty * ny),
                    F.y * n + X.y * (n * tx * nx) - Y.y * (n * ty * ny),
                    F.z * n + X.z * (n * tx * nx) - Y.z * (n * ty * ny)};
    const Vec3 eye = camera.m_frame.m_vPos;
    const Vec3 o = {eye.x * 100.0f, eye.y * 100.0f, eye.z * 100.0f};
    const Vec3 d = {v.x * 100.0f, v.y * 100.0f, v.z * 100.0f};
    if (pDirection) {
        // The near-plane offset can be short, so it is scaled up before truncation to keep its
        // angle in whole numbers: 0.1 frame units become 0.1 * 100 * 500 = 5000.
        pDirection[0] = Trunc32(double(d.x) * 500.0);
        pDirection[1] = Trunc32(double(d.y) * 500.0);
        pDirection[2] = Trunc32(double(d.z) * 500.0);
    }
    const int32_t W = std::max(pick.mapSize.x, 0), H = std::max(pick.mapSize.y, 0);

    Vec3 hit;
    if (Kesh::IntersectRaySurfaceHeightEx(hit, 0, o, d, W, H))
        return Tamb::Point(Trunc32(hit.x), Trunc32(hit.y), Trunc32(hit.z));

    // Over the sky: where the horizontal look line crosses the map border, the crossing whose
    // projection lies nearest the pixel.
    const float hl = std::sqrt(d.x * d.x + d.y * d.y);
    // A view straight up or down has no horizontal direction to follow, and dividing by hl would
    // fail.
    if (hl > 0.0f) {
        const double hx = d.x / hl, hy = d.y / hl;
        const double fx = o.x + 2.0 * W * hx, fy = o.y + 2.0 * H * hy;
        const double dx = fx - o.x, dy = fy - o.y;
        struct Border
        {
            bool bHorizontal;
            double value;
        };
        const Border borders[4] = {{true, 0.0}, {false, double(W)}, {true, double(H)}, {false, 0.0}};
        bool bFound = false;
        int64_t best = 0;
        Tamb::Point bestPt;
        for (const Border& b : borders) {
            const double den = b.bHorizontal ? dy : dx;
            if (den == 0.0)
                continue;
            // q is the position along the look line at which it meets the border. On a 1000 x 1000
            // map with the eye at (500, 500) looking along +x, dx is 2000: the border x = 1000
            // gives q = 0.25 and is kept, while x = 0 gives -0.25, behind the eye, and is dropped.
            const double q = (b.value - (b.bHorizontal ? double(o.y) : double(o.x))) / den;
            if (!(q >= 0.0))
                continue;
            Tamb::Point p(Trunc32(o.x + dx * q), Trunc32(o.y + dy * q));
            p.z = WalkableZ(p.x, p.y);
            int32_t px[2];
            if (!camera.GameToScreen(p, px))
                continue;
            const int64_t ex = int64_t(px[0]) - x, ey = int64_t(px[1]) - y;
            const int64_t d2 = ex * ex + ey * ey;
            // Screen distances are compared in 64 bits, and on a tie the earlier border in the
            // table stays.
            if (!bFound || d2 < best)
                bFound = true, best = d2, bestPt = p;
        }
        if (bFound)
            return bestPt;
    }

    // Nothing qualifies: the viewing direction against the ceiling and the four border planes.
    struct Plane
    {
        Vec3 normal;
        float d; // dot(normal, p) + d = 0
    };
    const float w = float(W) / 100.0f, h = float(H) / 100.0f;
    const Plane planes[5] = {{{0, 0, -1}, 655.35f}, {{0, 1, 0}, 0.0f}, {{-1, 0, 0}, w}, {{0, -1, 0}, h},
                             {{1, 0, 0}, 0.0f}};
    float tBest = std::numeric_limits<float>::infinity();
    for (const Plane& pl : planes) {
        // F is the view's centre direction, not the pixel's ray, so this last resort gives the
        // same point for every pixel. The normals point into the map. With the eye at x = 10, w =
        // 50 and F.x = 0.5, den is -0.5 and t = -(40) / -0.5 = 80, which lands on x = 50.
        const float den = Vec3Dot(pl.normal, F);
        if (den == 0.0f)
            continue;
        const float t = -(Vec3Dot(pl.normal, eye) + pl.d) / den;
        if (t > 0.0f && t < tBest)
            tBest = t;
    }
    Vec3 p = eye;
    // If no plane lies ahead, tBest is still infinite and the point under the eye itself is used.
    if (std::isfinite(tBest))
        p = {eye.x + F.x * tBest, eye.y + F.y * tBest, eye.z + F.z * tBest};
    Tamb::Point r(ToGame(p.x), ToGame(p.y));
    r.z = WalkableZ(r.x, r.y);
    return r;
}

void UpdateCursorPick(CursorPick& pick, const Camera& camera, int32_t nMouseX, int32_t nMouseY, int32_t nClientW,
                      int32_t nClientH, int32_t nTargetW, int32_t nTargetH)
{
    const Vec3 eye = camera.m_frame.m_vPos;
    pick.aEye[0] = ToGame(eye.x);
    pick.aEye[1] = ToGame(eye.y);
    pick.aEye[2] = ToGame(eye.z);
    pick.right = camera.FrameRow(0);
    // The map size in pick must already be set, since the terrain search and the border fallback
    // are bounded by it.
    pick.cursorPoint = GetTerrainCursorPoint(pick, nMouseX, nMouseY, nClientW, nClientH, camera);
    pick.centrePoint = GetTerrainCursorPoint(pick, nTargetW / 2, nTargetH / 2, nClientW, nClientH, camera);
}

// ---- object picks -------------------------------------------------------------------------------

void CollectCursorCandidates(const CursorPick& pick, const Tamb::Point& p, PickObjects& out, uint32_t uEnumFlags,
                             uint32_t uGameFlags)
{
    if (!pick.pMap)
        return;
    // A negative radius counts as 0. The upper corner is one unit further out: around x = 1000 a
    // radius of 200 spans 800 to 1201. The wrapping arithmetic keeps points near the int32_t
    // limits from causing signed overflow.
    const int32_t r = std::max(Kesh::Vars::const_SelectionEnumRadius.m_nValue, 0);
    const Tamb::Box box(Tamb::Point(Tamb::WrapSub(p.x, r), Tamb::WrapSub(p.y, r)),
                        Tamb::Point(Tamb::WrapAdd(p.x, r + 1), Tamb::WrapAdd(p.y, r + 1)));
    if (out.capacity() < 2048)
        out.reserve(2048);
    pick.pMap->CollectInBox(box, out, uEnumFlags, uGameFlags);
    pick.pMap->CollectOutsiders(out, uEnumFlags, uGameFlags);
}

void PickRayNearest(PickRay& R, const PickObjects& candidates, const Tamb::Point& defaultHit, PickObjects* pObjects,
                    std::vector<int64_t>* pDistances, bool bWalkable)
{
    const Vec3 o = F(R.origin), d = F(R.direction);
    float fLimit = fNoLimit;
    // The terrain hit becomes a squared limit handed to each object's test. Without a terrain, or
    // when the ray misses it, there is no limit.
    if (const Kesh::Terrain* t = Kesh::GetCurrentTerrain())
    {
        Vec3 th{9999999.0f, 9999999.0f, 9999999.0f};
        if (Kesh::IntersectRayTerrain(th, o, d, t->GetMapWidth(), t->GetMapHeight(), *t))
            fLimit = Len2(th, o);
    }
    // Written first so that it survives when nothing is struck. R.pObject is not reset here, so R
    // should arrive with it null, as in a fresh PickRay.
    Store(R.hit, defaultHit);
    int64_t nBest = 999999999999999LL;
    const Tamb::Point origin = P(R.origin), dir = P(R.direction);
    for (Kesh::GameObject* c : candidates)
    {
        Tamb::Point hit(0, 0, Tamb::nInvalidZ);
        if (!c || !c->IntersectRay(origin, dir, hit, bWalkable, &fLimit))
            continue;
        const int64_t d2 = Dist2(hit, origin);
        // Both lists grow in candidate order, not by distance. When both are requested and start
        // at equal length, equal indexes describe the same hit.
        if (pObjects)
            pObjects->push_back(c);
        if (pDistances)
            pDistances->push_back(d2);
        // The strict comparison keeps the earlier candidate when two hits are equally far.
        if (d2 < nBest)
        {
            nBest = d2;
            Store(R.hit, hit);
            R.pObject = c;
        }
    }
}

Kesh::GameObject* CursorPick::PickNearest(const int32_t direction[3], const Tamb::Point& defaultHit,
                                          const PickObjects& candidates, Tamb::Point* pHit) const
{
    PickRay R;
    std::copy(aEye, aEye + 3, R.origin);
    std::copy(direction, direction + 3, R.direction);
    PickRayNearest(R, candidates, defaultHit, nullptr, nullptr, false);
    if (pHit)
        *pHit = P(R.hit);
    return R.pObject;
}

namespace {

Kesh::GameObject* PickAlong(const CursorPick& pick, int32_t x, int32_t y, int32_t nWidth, int32_t nHeight,
                            const Camera& camera, bool bWalkable, const PickObjects* pGiven, uint32_t uEnumFlags,
                            Tamb::Point* pHit, PickObjects* pObjects, std::vector<int64_t>* pDistances)
{
    int32_t dir[3] = {0, 0, 0};
    const Tamb::Point T = GetTerrainCursorPoint(pick, x, y, nWidth, nHeight, camera, dir);
    PickObjects local;
    const PickObjects* pCandidates = pGiven;
    // The local list is declared outside this block because pCandidates goes on pointing at it
    // during the pick.
    if (!pCandidates)
    {
        CollectCursorCandidates(pick, T, local, uEnumFlags, 0xFFFFFFFFu);
        pCandidates = &local;
    }
    PickRay R;
    std::copy(pick.aEye, pick.aEye + 3, R.origin);
    std::copy(dir, dir + 3, R.direction);
    PickRayNearest(R, *pCandidates, T, pObjects, pDistances, bWalkable);
    if (pHit)
        *pHit = P(R.hit);
    return R.pObject;
}

} // namespace

Kesh::GameObject* PickObjectUnderCursor(const CursorPick& pick, int32_t x, int32_t y, int32_t nWidth, int32_t nHeight,
                                        const Camera* pCamera, uint32_t uEnumFlags, Tamb::Point* pHit,
                                        PickObjects* pObjects, std::vector<int64_t>* pDistances)
{
    if (!pCamera)
        return nullptr;
    return PickAlong(pick, x, y, nWidth, nHeight, *pCamera, (uEnumFlags & Kesh::efWalkable) != 0, nullptr, uEnumFlags,
                     pHit, pObjects, pDistances);
}

Kesh::GameObject* GetCursorObjSel(const CursorPick& pick, int32_t x, int32_t y, int32_t nWidth, int32_t nHeight,
                                  const Camera* pCamera, bool bWalkable, const PickObjects& candidates)
{
    if (!pCamera)
        return nullptr;
    // The enumeration flags are 0 because they matter only when candidates have to be collected,
    // and here they are supplied.
    return PickAlong(pick, x, y, nWidth, nHeight, *pCamera, bWalkable, &candidates, 0, nullptr, nullptr, nullptr);
}

void PickRayFan(PickFan& R, const PickObjects& candidates)
{
    // Arc-minutes to radians: 600 / 60 = 10 degrees, about 0.1745.
    const float a = float(double(R.nAngle) * (1.0 / 60.0) * 0.017453292519943295);
    int64_t nBestFar = 0;
    const Kesh::Terrain* t = Kesh::GetCurrentTerrain();
    const int32_t W = t ? std::max(t->GetMapWidth(), 0) : 0, H = t ? std::max(t->GetMapHeight(), 0) : 0;
    // Starting at the larger map side means that a hit counts as near only if it lies closer to
    // the reference than that.
    int64_t nBestNear = std::max(W, H);
    const Tamb::Point noPoint(INT32_MIN, INT32_MIN, INT32_MIN);
    Tamb::Point reference = noPoint;
    const Tamb::Point origin = P(R.origin);
    const Vec3 o = F(R.origin), d0 = F(R.direction);
    for (int32_t i = 0; i < R.nRays; ++i)
    {
        Vec3 d = d0;
        if (i > 0)
        {
            // Rays past half the angle wrap to the other side, so the fan is centred on ray 0.
            // Five rays give 0, a/5, 2a/5, -2a/5 and -a/5.
            float ai = float(i) * a / float(R.nRays);
            if (ai > a * 0.5f)
                ai -= a;
            Matrix4x4 M;
            MatrixRotationAxis(&M, R.axis, ai);
            Vec3TransformNormal(&d, d0, M);
        }
        Tamb::Point pt = noPoint;
        bool bSurface = false;
        float fLimit = fNoLimit;
        Vec3 sh{9999999.0f, 9999999.0f, 9999999.0f};
        if (Kesh::IntersectRaySurfaceHeightEx(sh, 0, o, d, W, H))
        {
            bSurface = true;
            pt = Tamb::Point(Trunc32(sh.x), Trunc32(sh.y), Trunc32(sh.z));
            fLimit = Len2(sh, o);
            // Only ray 0 sets the reference, so the choice between nearest and farthest below is
            // the same for the whole fan.
            if (i == 0)
                reference = pt;
        }
        bool bObject = false;
        int64_t nNearest = INT64_MAX;
        const Tamb::Point dir(Trunc32(d.x), Trunc32(d.y), Trunc32(d.z));
        for (Kesh::GameObject* c : candidates)
        {
            Tamb::Point hit(0, 0, Tamb::nInvalidZ);
            if (!c || (c->m_uClassFlags & Kesh::cfCursorTransparent) || !c->IntersectRay(origin, dir, hit, false, &fLimit))
                continue;
            const int64_t d2 = Dist2(hit, origin);
            // An object hit replaces the surface point of this ray; objects beyond that surface
            // are held back by fLimit.
            if (d2 < nNearest)
                nNearest = d2, pt = hit, bObject = true;
        }
        if (i == 0 && bSurface && !bObject)
        {
            Store(R.hit, pt);
            return;
        }
        // The ray met neither surface nor object, so it has no say in the result.
        if (!pt.IsValid())
            continue;
        if (!reference.IsValid())
        {
            const int64_t nFar = PlaneDist(pt, origin);
            // With nBestFar starting at 0, a hit directly above or below the origin is not stored.
            if (nFar > nBestFar)
                Store(R.hit, pt), nBestFar = nFar;
        }
        else if (const int64_t nNear = PlaneDist(pt, reference); nNear < nBestNear)
            Store(R.hit, pt), nBestNear = nNear;
    }
}

bool GetSurfaceCursorFanPt(const CursorPick& pick, Tamb::Point& out, int32_t nRays, int32_t nAngle)
{
    PickObjects candidates;
    CollectCursorCandidates(pick, pick.cursorPoint, candidates, Kesh::efVisible | Kesh::efCollision, 0xFFFFFFFFu);
    PickFan R;
    std::copy(pick.aEye, pick.aEye + 3, R.origin);
    const Tamb::Point& c = pick.cursorPoint;
    const bool bZ = c.Is3D() && pick.aEye[2] != Tamb::nInvalidZ;
    // The stored cursor point and eye define ray 0, so the fan follows the last UpdateCursorPick
    // rather than a current camera.
    R.direction[0] = Tamb::WrapSub(c.x, pick.aEye[0]);
    R.direction[1] = Tamb::WrapSub(c.y, pick.aEye[1]);
    R.direction[2] = bZ ? Tamb::WrapSub(c.z, pick.aEye[2]) : Tamb::nInvalidZ;
    R.axis = pick.right;
    R.nRays = nRays;
    R.nAngle = nAngle;
    PickRayFan(R, candidates);
    // If no ray stored a point, this is the default of PickFan: (0, 0) with an invalid height.
    out = P(R.hit);
    return true;
}

} // namespace Vell
