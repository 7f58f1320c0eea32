/*
 * Moves, turns, measures and compares game objects for scripts. Both rotations shift the objects
 * by the offset, settle the centre from the shifted positions if none was given, then turn and
 * place the objects one by one. A scope object spans that work, so the realm's updates are put off
 * until its destructor runs. Angles are in arc-minutes, 21600 to a turn, and the fixed-point sines
 * and cosines count 4096 as one.
 */
#include "Kesh/api/apiGroups.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Kesh/api/apiRule.h"
#include "Kesh/objects/luaObjects.h"
#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/pathfind/pfPathTask.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaTables.h"
#include "Kesh/session/sesGameSession.h"
#include "Kesh/session/sesRealm.h"
#include "Kesh/terrain/geTerrain.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/math/mathFixed.h"
#include "Tamb/math/mathFloat.h"
#include "Tamb/math/mathPolygon.h"
#include "Tamb/math/mathRotation.h"
#include "lua/lua.h"

namespace Kesh {

namespace {

constexpr uint32_t uTerrainSurfaces = 512;
constexpr uint32_t uAllInvalidateFlags = 0xFFFFFFFFu;

// One realm refresh for a group move: the realm defers its updates meanwhile and gets the
// union of the moved objects' terrain boxes at the end.
class GroupMove
{
public:
    GroupMove() : m_pRealm(GameSession::GetRealm())
    {
        if (m_pRealm)
            m_pRealm->BeginDeferInvalidate(&m_bOldDefer);
    }
    // Reads the box as the object stands at the call, so both rotations call it before they turn
    // the object. An object without a box adds nothing.
    void Add(GameObject* o)
    {
        Tamb::Box box;
        if (!o->GetSurfacesBBox(box, uTerrainSurfaces, 0))
            return;
        if (m_bHasArea)
            m_Area.AddBox(box);
        else
            m_Area = box, m_bHasArea = true;
    }
    // Runs however the rotation returns, also when just the offset was applied. The area goes in
    // while the realm still defers, and restoring the old flag leaves an outer deferral in force.
    ~GroupMove()
    {
        if (!m_pRealm)
            return;
        if (m_bHasArea)
            m_pRealm->InvalidateArea(m_Area, uAllInvalidateFlags);
        // SetDeferInvalidate applies what was deferred once the flag is clear; with deferred
        // updates forced for the whole game the realm stays deferred.
        if (!Vars::config_NoPassability.m_nValue)
            m_pRealm->SetDeferInvalidate(m_bOldDefer);
    }

private:
    Realm* m_pRealm;
    uint8_t m_bOldDefer = 0;
    bool m_bHasArea = false;
    Tamb::Box m_Area;
};

// Rounds to the nearest, halves away from zero, so mirrored offsets stay mirrored: 6144 gives 2
// and -6144 gives -2.
int32_t RoundDiv4096(int64_t v)
{
    const int64_t r = v >= 0 ? (v + 2048) / 4096 : -((-v + 2048) / 4096);
    return int32_t(r);
}

// The height shifts just when both points have one; otherwise the point keeps its own z, even the
// mark for no height.
Tamb::Point Moved(const Tamb::Point& p, const Tamb::Point& offset)
{
    return Tamb::Point(Tamb::WrapAdd(p.x, offset.x), Tamb::WrapAdd(p.y, offset.y),
                       p.Is3D() && offset.Is3D() ? Tamb::WrapAdd(p.z, offset.z) : p.z);
}

void MoveByOffset(const std::vector<GameObject*>& objects, const Tamb::Point& offset)
{
    if (!offset.IsValid())
        return;
    for (GameObject* o : objects)
        if (o->IsPlaced())
            o->SetPos(Moved(o->GetPos(), offset), o->GetTime(), 0);
}

void RotateObjectsAroundCenterAxis(const std::vector<GameObject*>& objects, Tamb::Quaternion q, Tamb::Point centre,
                                   const Tamb::Point& offset)
{
    q = QuaternionNormalized(q);
    // Taken as no turn when w is within about 0.000001 of 1, a turn of roughly 0.16 degrees or
    // less. The negated test also counts a w that is not a number as no turn.
    const double h = 1.0 - double(q.w);
    const bool bIdentity = !(h * h > 1e-12);
    if (objects.empty() || (bIdentity && !offset.IsValid()))
        return;
    GroupMove move;
    // The offset goes first, so a centre worked out below already includes it, while a centre
    // given by the caller is used as it is.
    MoveByOffset(objects, offset);
    if (bIdentity)
        return;
    if (!centre.IsValid())
        centre = CenterOfObjects(objects);
    if (!centre.Is3D())
        if (const Terrain* t = GetCurrentTerrain())
            centre.z = t->GetHeight(centre);
    for (GameObject* o : objects)
    {
        const Tamb::Point p = o->GetVisualPos();
        if (!p.IsValid())
            continue;
        move.Add(o);
        Tamb::Quaternion r;
        QuaternionMultiply(&r, q, o->GetQuaternion());
        const float n2 = r.w * r.w + r.x * r.x + r.y * r.y + r.z * r.z;
        if (n2 < 0.999999f || n2 > 1.000001f)
            QuaternionNormalize(&r);
        Tamb::Point axis;
        int32_t nAngle = 0;
        QuaternionToAxisAngle(r, axis, nAngle);
        const int32_t t = o->GetTime();
        o->SetAxis(axis, t, 0);
        o->SetAngle(nAngle, t, 0);
        // A missing height on either side counts as no height difference, so the mark for no
        // height is kept out of the rotation.
        const Tamb::Point rel(Tamb::WrapSub(p.x, centre.x), Tamb::WrapSub(p.y, centre.y),
                              p.Is3D() && centre.Is3D() ? Tamb::WrapSub(p.z, centre.z) : 0);
        Tamb::Point np = centre + QuaternionRotatePoint(q, rel);
        if (!p.Is3D())
            np.z = Tamb::nInvalidZ;
        o->SetPos(np, t, 0);
    }
}

} // namespace

Tamb::Point CenterOfObjects(const std::vector<GameObject*>& objects)
{
    if (objects.empty())
        return Tamb::Point(0, 0, 0);
    int64_t s[3] = {0, 0, 0};
    for (GameObject* o : objects)
    {
        const Tamb::Point p = o->GetVisualPos();
        s[0] += p.x, s[1] += p.y, s[2] += p.z;
    }
    const int64_t n = int64_t(objects.size());
    return Tamb::Point(int32_t(s[0] / n), int32_t(s[1] / n), int32_t(s[2] / n));
}

void RotateObjectsAroundCenter2D(const std::vector<GameObject*>& objects, int32_t nAngle, Tamb::Point centre,
                                 const Tamb::Point& offset)
{
    int32_t nSin = 0, nCos = 0;
    // Brings negative angles into 0..21599, as -5400 becomes 16200; a whole turn becomes 0 and
    // counts as no turn.
    Tamb::SinCos(int32_t(((int64_t(nAngle) % 21600) + 21600) % 21600), nSin, nCos);
    const bool bIdentity = nSin == 0 && nCos == 4096;
    if (objects.empty() || (bIdentity && !offset.IsValid()))
        return;
    GroupMove move;
    MoveByOffset(objects, offset);
    if (bIdentity)
        return;
    if (!centre.IsValid())
        centre = CenterOfObjects(objects);
    for (GameObject* o : objects)
    {
        const Tamb::Point p = o->GetPos();
        if (!p.IsValid())
            continue;
        move.Add(o);
        // The products need 64 bits. At a quarter turn the sine is 4096 and the cosine 0, so an
        // offset of (100, 0) becomes (0, 100). The height is kept.
        const int64_t dx = int64_t(p.x) - centre.x, dy = int64_t(p.y) - centre.y;
        const Tamb::Point np(Tamb::WrapAdd(centre.x, RoundDiv4096(nCos * dx - nSin * dy)),
                             Tamb::WrapAdd(centre.y, RoundDiv4096(nCos * dy + nSin * dx)), p.z);
        const int32_t t = o->GetTime();
        o->SetPos(np, t, 0);
        o->RotateBy(Tamb::Point(0, 0, 4096), nAngle, t, 0);
    }
}

int l_CenterOfMasses(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_CenterOfMasses");
    std::vector<GameObject*> objects;
    if (!c.Exactly(1) || !c.Check(LuaGetGameObjectVector(L, 1, objects), ""))
        return c.FailFalse();
    return LuaPushPoint(L, CenterOfObjects(objects));
}

int l_RotateObjectsAroundCenter(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_RotateObjectsAroundCenter");
    std::vector<GameObject*> objects;
    Tamb::Point centre = ptInvalidPos, offset = ptInvalidPos;
    if (!c.AtLeast(2) || !c.Check(LuaGetGameObjectVector(L, 1, objects), "") || (c.Has(3) && !c.Point(3, centre)) ||
        (c.Has(4) && !c.Point(4, offset)))
        return c.Fail();
    // The Lua type picks the path: a number turns in the plane, anything else must read as a
    // quaternion. A numeric string is not a number here.
    if (lua_type(L, 2) == LUA_TNUMBER)
    {
        int32_t nAngle = 0;
        if (!c.Int(2, nAngle))
            return c.Fail();
        RotateObjectsAroundCenter2D(objects, nAngle, centre, offset);
        return 0;
    }
    Tamb::Quaternion q;
    if (!c.Check(LuaGetQuaternion(L, q) == nullptr, ""))
        return c.Fail();
    RotateObjectsAroundCenterAxis(objects, q, centre, offset);
    return 0;
}

int l_MinOrientedRectangle2D(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_MinOrientedRectangle2D");
    std::vector<GameObject*> objects;
    int32_t nMargin = 0;
    if (!c.Exactly(2) || !c.Check(LuaGetGameObjectVector(L, 1, objects), "") || !c.Int(2, nMargin))
        return c.Fail();
    std::vector<Tamb::Point> points;
    std::vector<WorldSurface> surfaces;
    for (GameObject* o : objects)
    {
        if (o->m_uEnumFlags & efRoad)
            continue;
        surfaces.clear();
        o->GetWorldSurfaces(0, surfaces);
        for (const WorldSurface& s : surfaces)
            points.insert(points.end(), std::begin(s.m_aCorners), std::end(s.m_aCorners));
    }
    std::vector<Tamb::Point> corners;
    if (points.empty() || !Tamb::MinOrientedRectangle2D(points.data(), int32_t(points.size()), corners, nMargin))
        return 0;
    return LuaPushPointArray(L, corners);
}

int l_SetOrientaionTo(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_SetOrientaionTo");
    GameObject* o = nullptr;
    Tamb::Point target;
    if (!c.Exactly(2) || !c.Check(LuaGetGameObject(L, 1, o) == nullptr && o, "") || !c.Point(2, target))
        return c.FailNothing();
    const Tamb::Point p = o->GetVisualPos();
    const int64_t dx = int64_t(target.x) - p.x, dy = int64_t(target.y) - p.y;
    // At 10 units or less the object keeps its angle: an offset of (6, 8) gives 100 and returns.
    if (dx * dx + dy * dy <= 100)
        return 0;
    int32_t a = Tamb::Atan2(int32_t(std::clamp<int64_t>(dy, INT32_MIN, INT32_MAX)),
                            int32_t(std::clamp<int64_t>(dx, INT32_MIN, INT32_MAX)));
    if (a < 0)
        a += 21600;
    // The time follows the shorter way round: from 600 to 21000 is 340 degrees, so 20 the other
    // way and 80 ms. Under one degree the division gives 0, and so does the time.
    int32_t d = (a - o->GetWorldAngle()) / 60;
    d = ((d % 360) + 360) % 360;
    const int32_t nTurn = 4 * (d <= 180 ? d : 360 - d);
    o->SetAngle(a, GameSession::GetGameTime(), nTurn);
    return 0;
}

int l_CompTables(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_CompTables");
    GameObject* a = nullptr;
    GameObject* b = nullptr;
    auto read = [&](int i, GameObject*& o) { return lua_isnil(L, i) || LuaGetGameObject(L, i, o) == nullptr; };
    if (!c.Exactly(2) || !c.Check(read(1, a) && read(2, b), ""))
        return c.FailZero();
    // Compares the objects behind the arguments, not the script tables. The integer casts give the
    // addresses of unrelated objects a usable order, which says nothing about age or position.
    lua_pushinteger(L, a == b ? 0 : (uintptr_t(a) < uintptr_t(b) ? -1 : 1));
    return 1;
}

int l_CompDistances(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_CompDistances");
    Tamb::Point p1, p2, p3;
    int64_t nRatio = 0;
    if (!c.Exactly(4) || !c.Point(1, p1) || !c.Point(2, p2) || !c.Point(3, p3) || !c.Int64(4, nRatio) ||
        !c.Check(nRatio >= 0, "ratio >= 0"))
        return c.FailFalse();
    // In 128 bits: a squared distance of the whole int32 range times any ratio fits.
    using U128 = unsigned __int128;
    auto d2 = [](const Tamb::Point& a, const Tamb::Point& b) {
        const uint64_t dx = uint64_t(a.x > b.x ? int64_t(a.x) - b.x : int64_t(b.x) - a.x);
        const uint64_t dy = uint64_t(a.y > b.y ? int64_t(a.y) - b.y : int64_t(b.y) - a.y);
        // Each square fits 64 bits but their sum may not, hence the widening before adding.
        return U128(dx * dx) + U128(dy * dy);
    };
    // The ratio acts on squared distances, so 4 means twice as far. With distances 10 and 6 and
    // ratio 4, 100 < 144 is true. Heights are ignored, and equal sides give false.
    lua_pushboolean(L, d2(p1, p2) < d2(p2, p3) * U128(uint64_t(nRatio)));
    return 1;
}

int l_AngleDiff(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_AngleDiff");
    int32_t a = 0, b = 0;
    if (!c.Exactly(2) || !c.Int(1, a) || !c.Int(2, b))
        return c.Fail();
    // Brings an angle into -10799..10800: 21000 becomes -600 and -10800 becomes 10800.
    auto norm = [](int32_t v) {
        if (v < -21599 || v > 21599)
            v %= 21600;
        if (v > 10800)
            v -= 21600;
        else if (v < -10799)
            v += 21600;
        return v;
    };
    int32_t d = norm(a) - norm(b);
    // The difference of two such angles can pass half a turn: 10000 less -10000 is 20000, folded
    // to -1600. A half turn keeps its sign, so 0 against 10800 gives -10800 and the reverse 10800.
    if (d >= 10801)
        d -= 21600;
    else if (d < -10800)
        d += 21600;
    lua_pushinteger(L, d);
    return 1;
}

} // namespace Kesh
