// Boxes, spheres and sizes of an object in the world from its entity state's record: placed
// with the visual position and world angle now, scaled by the object's (or its attachment's)
// scale, mirrored in y by the object's own mirror bit.
#include <algorithm>
#include <cstdlib>
#include <tuple>
#include <utility>

#include "Tamb/math/mathFixed.h"
#include "Tamb/math/mathRotation.h"
#include "entities/entEntity.h"
#include "objects/objGameObject.h"
#include "script/luaClasses.h"

namespace Kesh {

using Tamb::Box;
using Tamb::Point;

namespace {

constexpr int32_t Z0 = Tamb::nInvalidZ;

// Scale for boxes and spheres: an attached object's world scale, else its own.
int32_t BoxScale(GameObject* o)
{
    const AttachData* a = o->GetAttachData();
    return a && a->m_pParent ? a->m_nWorldScale : o->m_nScale;
}

Point WorldAxis(GameObject* o)
{
    const AttachData* a = o->GetAttachData();
    if (a && a->m_pParent)
        return Point(a->m_nAxis[0], a->m_nAxis[1], a->m_nAxis[2]);
    return o->GetAxis();
}

// (a) / 4096 rounded half away from zero.
int32_t Div4096(int64_t a)
{
    return int32_t(a >= 0 ? (a + 2048) / 4096 : -((-a + 2048) / 4096));
}

} // namespace

Box GameObject::GetBBox()
{
    const Point p = GetVisualPos();
    // Not placed (nor placed through a parent): no box in the world.
    if (!p.IsValid())
        return Box();
    Point mn, mx;
    if (!m_pEntity || !m_pEntity->GetStateBBox(m_nState, mn, mx) || mn == mx)
        return Box(p, p);
    if (m_uGameFlags & gofMirrored)
        std::tie(mn.y, mx.y) = std::make_pair(-mx.y, -mn.y);
    const int32_t s = BoxScale(this);
    if (s != 100)
    {
        // Products can pass int32 before the division by 100: keep them in 64 bits.
        int64_t v[6] = {mn.x, mn.y, mn.z, mx.x, mx.y, mx.z};
        for (int i = 0; i < 6; ++i)
            if (!((i == 2 || i == 5) && v[i] == Z0))
                v[i] = v[i] * s / 100;
        mn = Point(int32_t(v[0]), int32_t(v[1]), int32_t(v[2]));
        mx = Point(int32_t(v[3]), int32_t(v[4]), int32_t(v[5]));
    }
    const int32_t a = GetWorldAngle();
    if (a != 0)
    {
        int32_t sn = 0, cs = 0;
        Tamb::SinCos(a, sn, cs);
        const Point axis = WorldAxis(this);
        if (axis.x == 0 && axis.y == 0 && axis.z >= 1)
        {
            int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
            for (int i = 0; i < 4; ++i)
            {
                const int64_t x = (i & 1) ? mx.x : mn.x, y = (i & 2) ? mx.y : mn.y;
                const int32_t rx = Div4096(int64_t(cs) * x - int64_t(sn) * y);
                const int32_t ry = Div4096(int64_t(sn) * x + int64_t(cs) * y);
                x0 = std::min(x0, rx), x1 = std::max(x1, rx), y0 = std::min(y0, ry), y1 = std::max(y1, ry);
            }
            mn.x = x0, mn.y = y0, mx.x = x1, mx.y = y1;
        }
        else
        {
            const bool b3D = mn.Is3D() && mx.Is3D();
            Box r;
            for (int i = 0; i < 8; ++i)
            {
                const Point c((i & 1) ? mx.x : mn.x, (i & 2) ? mx.y : mn.y, b3D ? ((i & 4) ? mx.z : mn.z) : 0);
                const Point w = RotateAroundAxisFixed(c, axis, sn, cs);
                if (i == 0)
                    r = Box(w, w);
                else
                    r.AddPoint(w);
            }
            mn = Point(r.min.x, r.min.y, b3D ? r.min.z : Z0);
            mx = Point(r.max.x, r.max.y, b3D ? r.max.z : Z0);
        }
    }
    // Positions far out may not leave room for the box: its corners stop inside the int32 range
    // (short of the invalid values).
    auto sum = [](int32_t a, int32_t b) {
        return int32_t(std::clamp<int64_t>(int64_t(a) + b, INT32_MIN + 1, INT32_MAX - 1));
    };
    auto add = [&](Point& q) {
        q.x = sum(q.x, p.x), q.y = sum(q.y, p.y);
        q.z = q.z == Z0 || p.z == Z0 ? Z0 : sum(q.z, p.z);
    };
    add(mn);
    add(mx);
    return Box(mn, mx);
}

int32_t GameObject::GetRadius()
{
    int32_t r = m_pClass ? m_pClass->m_nRadius : 0;
    if (r <= 0)
    {
        Point c;
        r = 0;
        if (m_pEntity)
            m_pEntity->GetStateBSphere(m_nState, c, r);
    }
    return int32_t(int64_t(std::max(r, 0)) * m_nScale / 100);
}

int32_t GameObject::GetHeight()
{
    Point c;
    int32_t r = 0;
    if (!m_pEntity || !m_pEntity->GetStateBSphere(m_nState, c, r))
        return 0;
    return int32_t((int64_t(c.Is3D() ? c.z : 0) + r) * m_nScale / 100);
}

void GameObject::GetBSphere(int32_t nState, Point& centre, int32_t& nRadius)
{
    if (!m_pEntity)
    {
        centre = GetVisualPos();
        nRadius = 0;
        return;
    }
    Point c(0, 0, 0);
    int32_t r = 0;
    m_pEntity->GetStateBSphere(nState, c, r);
    centre = LocalToWorld(c, GetTime());
    nRadius = int32_t(int64_t(r) * BoxScale(this) / 100);
}

int32_t GameObject::DistPointToOBB2D(const Point& q, int32_t nState)
{
    if (!m_pEntity)
        return -1;
    Point d(int32_t(int64_t(q.x) - m_nPos[0]), int32_t(int64_t(q.y) - m_nPos[1]));
    d = RotatePoint2D(d, -GetWorldAngle());
    const int64_t x = m_nScale ? int64_t(d.x) * 100 / m_nScale : 0;
    const int64_t y = m_nScale ? int64_t(d.y) * 100 / m_nScale : 0;
    Point mn, mx;
    m_pEntity->GetStateBBox(nState, mn, mx);
    auto dist = [](int64_t v, int64_t lo, int64_t hi) -> int64_t {
        if (v < lo)
            return lo - v;
        if (v > hi - 1)
            return v - (hi - 1);
        return 0;
    };
    // Clamped so that the sum of squares fits 64 bits whatever the scale.
    const int64_t dx = std::min<int64_t>(dist(x, mn.x, mx.x), INT32_MAX), dy = std::min<int64_t>(dist(y, mn.y, mx.y), INT32_MAX);
    return int32_t(Tamb::IntSqrt64(uint64_t(dx * dx + dy * dy)));
}

} // namespace Kesh
