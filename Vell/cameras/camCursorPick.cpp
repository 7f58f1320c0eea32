#include "Vell/cameras/camCursorPick.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Kesh/collision/colWalkable.h"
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
    if (!(v >= -2147483648.0 && v < 2147483648.0))
        return std::numeric_limits<int32_t>::min();
    return int32_t(std::trunc(v));
}

} // namespace

Tamb::Point GetTerrainCursorPoint(const CursorPick& pick, int32_t x, int32_t y, int32_t nWidth, int32_t nHeight,
                                  const Camera& camera, int32_t* pDirection)
{
    if (nWidth <= 0)
        nWidth = 1024, nHeight = 768;
    if (nHeight <= 0)
        nHeight = 768;
    const float nx = float(x - nWidth / 2) * 2.0f / float(nWidth);
    const float ny = float(y - nHeight / 2) * 2.0f / float(nHeight);
    const Vec3 X = camera.FrameRow(0), Y = camera.FrameRow(1);
    Vec3 F = camera.FrameRow(2);
    Vec3Normalize(&F, F);
    const float n = camera.m_fNearZ;
    const float tx = std::tan(camera.m_fFovX * 0.5f), ty = std::tan(camera.m_fFovY * 0.5f);
    const Vec3 v = {F.x * n + X.x * (n * tx * nx) - Y.x * (n * ty * ny),
                    F.y * n + X.y * (n * tx * nx) - Y.y * (n * ty * ny),
                    F.z * n + X.z * (n * tx * nx) - Y.z * (n * ty * ny)};
    const Vec3 eye = camera.m_frame.m_vPos;
    const Vec3 o = {eye.x * 100.0f, eye.y * 100.0f, eye.z * 100.0f};
    const Vec3 d = {v.x * 100.0f, v.y * 100.0f, v.z * 100.0f};
    if (pDirection) {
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
        const float den = Vec3Dot(pl.normal, F);
        if (den == 0.0f)
            continue;
        const float t = -(Vec3Dot(pl.normal, eye) + pl.d) / den;
        if (t > 0.0f && t < tBest)
            tBest = t;
    }
    Vec3 p = eye;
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
    pick.cursorPoint = GetTerrainCursorPoint(pick, nMouseX, nMouseY, nClientW, nClientH, camera);
    pick.centrePoint = GetTerrainCursorPoint(pick, nTargetW / 2, nTargetH / 2, nClientW, nClientH, camera);
}

} // namespace Vell
