// Orientation rows of the engine table: axis-angle orientations that turn a coordinate axis onto
// an object's axis or a direction, orientations from axis images, and composed rotations.
#include "Kesh/api/apiGeometry.h"

#include "Kesh/api/apiRule.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/luaObjects.h"
#include "Kesh/script/luaArgs.h"
#include "Tamb/math/mathFixed.h"
#include "Tamb/math/mathRotation.h"
#include "lua/lua.h"

namespace Kesh {

using Tamb::Point;

namespace {

// 1 x, 2 y, 3 z, negative the reversed axis; anything else is x.
int AxisId(int32_t n)
{
    return n == 1 || n == 2 || n == 3 || n == -1 || n == -2 || n == -3 ? n : 1;
}

// Gives a vector of length 4096 along the axis, so id -2 becomes (0, -4096, 0). AxisId has already
// limited the id to 1..3 and their negatives.
Point AxisVector(int id)
{
    const int32_t s = id < 0 ? -4096 : 4096;
    switch (id < 0 ? -id : id)
    {
    case 2: return Point(0, s, 0);
    case 3: return Point(0, 0, s);
    default: return Point(s, 0, 0);
    }
}

// Reads the object's rotation as axis A and angle w, turns axis k by it to find where that axis
// points in the world, then asks for the rotation that brings axis a onto that direction.
void OrientToObjAxis(int a, GameObject* pObj, int k, bool b2D, Point& axis, int32_t& angle)
{
    Point pos, A;
    int32_t w = 0, nScale = 100;
    pObj->GetSpotLoc(-1, pos, A, w, nScale);
    // For the same axis the object's own rotation is already an answer, and returning it keeps the
    // twist around that axis, which a single direction cannot describe. In 2D this is used only
    // when the object turns about a vertical axis.
    if (a == k && (!b2D || (A.x == 0 && A.y == 0)))
    {
        axis = A;
        angle = w;
        return;
    }
    float s = 0, c = 0;
    Tamb::SinCosF(w, s, c);
    Point v = RotateAroundAxis(AxisVector(k), A, s, c);
    // Flattening has to follow the rotation, because a tilted object's axis gets its z only there.
    if (b2D)
        v.z = 0;
    AxisToVectorRotation(a, v, axis, angle);
}

// The return value must match the number of values pushed, as Lua takes that many results: x, y, z
// and angle make 4, a point and an angle 2.
int PushOrientation(lua_State* L, const Point& axis, int32_t angle, bool bXYZ)
{
    if (bXYZ)
    {
        lua_pushinteger(L, axis.x);
        lua_pushinteger(L, axis.y);
        lua_pushinteger(L, axis.z);
    }
    else
        LuaPushPoint(L, axis);
    lua_pushinteger(L, angle);
    return bXYZ ? 4 : 2;
}

int ObjAxis(lua_State* L, const char* szName, bool b2D, bool bXYZ)
{
    LuaApiCall c(L, szName);
    int32_t a = 0, k = 1;
    GameObject* pObj = nullptr;
    if (!c.AtLeast(2) || !c.Int(1, a) || !c.Check(LuaGetGameObject(L, 2, pObj) == nullptr && pObj, "") ||
        (c.Has(3) && !c.Int(3, k)))
        return c.Fail();
    Point axis;
    int32_t angle = 0;
    OrientToObjAxis(AxisId(a), pObj, AxisId(k), b2D, axis, angle);
    return PushOrientation(L, axis, angle, bXYZ);
}

int ToVector(lua_State* L, const char* szName, bool bXYZ)
{
    LuaApiCall c(L, szName);
    int32_t a = 0;
    Point v;
    // Four arguments are read as axis, x, y, z; any other count must be exactly 2, axis and point,
    // so 3 fails.
    if (c.Count() == 4)
    {
        int32_t x = 0, y = 0, z = 0;
        if (!c.Int(1, a) || !c.Int(2, x) || !c.Int(3, y) || !c.Int(4, z))
            return c.Fail();
        v = Point(x, y, z);
    }
    else if (!c.Exactly(2) || !c.Int(1, a) || !c.Point(2, v))
        return c.Fail();
    Point axis;
    int32_t angle = 0;
    AxisToVectorRotation(AxisId(a), v, axis, angle);
    return PushOrientation(L, axis, angle, bXYZ);
}

// A zero vector stands for an axis that was not given. A flat point's z is left out, and 64-bit
// products keep a coordinate such as 100000 from overflowing when squared.
bool IsGiven(const Point& p)
{
    const int64_t n = int64_t(p.x) * p.x + int64_t(p.y) * p.y + (p.Is3D() ? int64_t(p.z) * p.z : 0);
    return n != 0;
}

} // namespace

int l_OrientAxisToObjAxis(lua_State* L)
{
    return ObjAxis(L, "Kesh::l_OrientAxisToObjAxis", false, false);
}

int l_OrientAxisToObjAxisXYZ(lua_State* L)
{
    return ObjAxis(L, "Kesh::l_OrientAxisToObjAxisXYZ", false, true);
}

int l_OrientAxisToObjAxis2D(lua_State* L)
{
    return ObjAxis(L, "Kesh::l_OrientAxisToObjAxis2D", true, false);
}

int l_OrientAxisToObjAxis2DXYZ(lua_State* L)
{
    return ObjAxis(L, "Kesh::l_OrientAxisToObjAxis2DXYZ", true, true);
}

int l_OrientAxisToVector(lua_State* L)
{
    return ToVector(L, "Kesh::l_OrientAxisToVector", false);
}

int l_OrientAxisToVectorXYZ(lua_State* L)
{
    return ToVector(L, "Kesh::l_OrientAxisToVectorXYZ", true);
}

int l_OrientationToAxisAngle(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_OrientationToAxisAngle");
    Point v[3];
    int32_t p = 0;
    if (!c.Exactly(4) || !c.Point(1, v[0]) || !c.Point(2, v[1]) || !c.Point(3, v[2]) || !c.Int(4, p))
        return c.Fail();
    const bool x = IsGiven(v[0]), y = IsGiven(v[1]), z = IsGiven(v[2]);
    const int nIndex = p - 1;
    // Two directions are needed to fix an orientation; one alone leaves the turn around itself
    // open. The 1-based index must name a given axis, and its range is tested before v is indexed:
    // with v[1] zero, p = 2 is refused.
    if (!c.Check((x && y) || (x && z) || (y && z), "x && y || x && z || y && z") ||
        !c.Check(nIndex >= 0 && nIndex < 3 && IsGiven(v[nIndex]), "index >= 0 && index < 3 && axes[index]"))
        return c.Fail();
    Point axis;
    int32_t angle = 0;
    AxesToAxisAngle(x ? &v[0] : nullptr, y ? &v[1] : nullptr, z ? &v[2] : nullptr, nIndex, axis, angle);
    return PushOrientation(L, axis, angle, false);
}

int l_ComposeRotation(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_ComposeRotation");
    Point a1, a2;
    int32_t w1 = 0, w2 = 0;
    if (!c.Exactly(4) || !c.Point(1, a1) || !c.Int(2, w1) || !c.Point(3, a2) || !c.Int(4, w2))
        return c.Fail();
    Point axis;
    int32_t angle = 0;
    // The script gives each axis before its angle, while the helper takes the angle first.
    ComposeRotation(w1, a1, w2, a2, axis, angle);
    return PushOrientation(L, axis, angle, false);
}

} // namespace Kesh
