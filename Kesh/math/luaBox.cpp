// "Kesh.Box": integer boxes for scripts (maximum exclusive), their constructors, editing
// functions, methods and operators.
#include <cstdio>
#include <new>

#include "Tamb/math/mathBoxTests.h"
#include "Tamb/math/mathPoint.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "math/luaMath.h"
#include "math/luaMathInternal.h"

namespace Kesh {

using Tamb::Box;
using Tamb::nInvalidZ;
using Tamb::Point;
using Tamb::WrapAdd;
using Tamb::WrapSub;
using namespace MathLua;

namespace {

// Answers box() with at most one argument and division by zero, and is the fallback value when
// growing or scaling gets bad arguments.
const Box kZeroBox(Point(0, 0), Point(0, 0));
// The maximum lies below the minimum on x and y, so sizex and sizey of this box give 0. Move,
// resize and offset use it as their failure value.
const Box kFailBox(Point(0, 0), Point(-1, -1));

// Raises a Lua argument error for a non-box, so callers may use the result without a null test.
// Functions that call ToBox directly report the problem and return a fallback value instead.
Box* CheckBox(lua_State* L, int i)
{
    return LuaCheckBox(L, i, true);
}

// Both corners need a valid height. A box with only one valid height is handled as flat wherever
// this test is used.
bool Is3D(const Box& b)
{
    return b.min.Is3D() && b.max.Is3D();
}

// The coordinates from argument i on (count of them given); false when one is not a number.
bool ReadInts(lua_State* L, int i, int n, int32_t* out)
{
    // LuaGetInt returns non-null on failure. The numbers read before a bad argument stay in out,
    // so callers must not use the array after false.
    for (int k = 0; k < n; ++k)
        if (LuaGetInt(L, i + k, out[k]))
            return false;
    return true;
}

// One coordinate pair moved by d where both heights are valid.
int32_t AddZ(int32_t z, int32_t d)
{
    // Without the test the invalid marker would be shifted like a number and pass for a real
    // height. Adding a flat offset to a valid height therefore gives an invalid height.
    return z != nInvalidZ && d != nInvalidZ ? WrapAdd(z, d) : nInvalidZ;
}

// ---- construction ----

// The corners of the two-point, four-number and six-number forms; false for any other form.
bool ReadCorners(lua_State* L, Point& a, Point& b)
{
    // The form is picked by the argument count alone, so this must run before anything is pushed
    // on the stack.
    const int n = lua_gettop(L);
    if (n == 2)
    {
        const Point* p1 = ToPoint(L, 1);
        const Point* p2 = ToPoint(L, 2);
        if (!p1 || !p2)
            return false;
        a = *p1;
        b = *p2;
        return true;
    }
    int32_t v[6];
    if (n == 4 && ReadInts(L, 1, 4, v))
    {
        a = Point(v[0], v[1]);
        b = Point(v[2], v[3]);
        return true;
    }
    if (n == 6 && ReadInts(L, 1, 6, v))
    {
        a = Point(v[0], v[1], v[2]);
        b = Point(v[3], v[4], v[5]);
        return true;
    }
    return false;
}

int l_box(lua_State* L)
{
    // A single argument is not looked at: box(7) and box(nil) both give the zero box without a
    // report.
    if (lua_gettop(L) <= 1)
        return PushNewBox(L, kZeroBox);
    Point a, b;
    if (!ReadCorners(L, a, b))
        return LuaReportNil(L, "Kesh::lua_BoxNew");
    // The corners go in as given; ordering them per axis is left to boxdiag.
    return PushNewBox(L, Box(a, b));
}

int l_boxdiag(lua_State* L)
{
    Point a, b;
    if (!ReadCorners(L, a, b))
        return LuaReportNil(L, "Kesh::lua_BoxDiag");
    // Each axis is ordered separately, so the two points may be any opposite corners: (10, 0) and
    // (0, 5) become (0, 0)-(10, 5).
    auto lo = [](int32_t u, int32_t v) { return u < v ? u : v; };
    auto hi = [](int32_t u, int32_t v) { return u < v ? v : u; };
    return PushNewBox(L, Box(Point(lo(a.x, b.x), lo(a.y, b.y), lo(a.z, b.z)),
                             Point(hi(a.x, b.x), hi(a.y, b.y), hi(a.z, b.z))));
}

int l_sizebox(lua_State* L)
{
    // Accepted forms are point and size point; point, width, height; x, y and size point; and x,
    // y, width, height. With three arguments, the type of the first tells the two mixed forms
    // apart.
    const int n = lua_gettop(L);
    if (n != 2 && n != 3 && n != 4)
    {
        // A wrong count returns no value at all, while a wrong type in an accepted count goes
        // through LuaReportNil.
        LuaReportMessage(L, "sizebox: invalid parameters", 1);
        return 0;
    }
    const Point* p = ToPoint(L, 1);
    int32_t v[4];
    Box r;
    if (n == 2)
    {
        const Point* s = ToPoint(L, 2);
        if (!p || !s)
            return LuaReportNil(L, "Kesh::lua_SizeBox");
        // The size is added to the position to get the exclusive maximum: position (5, 5) and size
        // (10, 20) give (5, 5)-(15, 25). The maximum gets a height only if position and size both
        // have one.
        r = Box(*p, Point(WrapAdd(p->x, s->x), WrapAdd(p->y, s->y), AddZ(p->z, s->z)));
    }
    else if (n == 3 && p)
    {
        if (!ReadInts(L, 2, 2, v))
            return LuaReportNil(L, "Kesh::lua_SizeBox");
        r = Box(*p, Point(WrapAdd(p->x, v[0]), WrapAdd(p->y, v[1])));
    }
    else if (n == 3)
    {
        const Point* s = ToPoint(L, 3);
        if (!s || !ReadInts(L, 1, 2, v))
            return LuaReportNil(L, "Kesh::lua_SizeBox");
        r = Box(Point(v[0], v[1]), Point(WrapAdd(v[0], s->x), WrapAdd(v[1], s->y)));
    }
    else
    {
        if (!ReadInts(L, 1, 4, v))
            return LuaReportNil(L, "Kesh::lua_SizeBox");
        r = Box(Point(v[0], v[1]), Point(WrapAdd(v[0], v[2]), WrapAdd(v[1], v[3])));
    }
    return PushNewBox(L, r);
}

int l_IsBox(lua_State* L)
{
    lua_pushboolean(L, ToBox(L, 1) != nullptr);
    return 1;
}

// ---- editing ----

int l_Extend(lua_State* L)
{
    const Box* b = ToBox(L, 1);
    if (!b)
        return LuaReportNil(L, "Kesh::lua_BoxExtend", "p1 || b1");
    // Work on a copy, so the script's own box is not changed under other references to it.
    Box r = *b;
    // Argument 2 may be a point or a box, and a point is tried first. A point in argument 3 is
    // added in either case, while anything else there is ignored.
    const Point* p1 = ToPoint(L, 2);
    const Box* b1 = p1 ? nullptr : ToBox(L, 2);
    if (!p1 && !b1)
        return FailBox(L, "Kesh::lua_BoxExtend", r, "p1 || b1");
    if (p1)
        r.AddPoint(*p1);
    if (const Point* p2 = ToPoint(L, 3))
        r.AddPoint(*p2);
    if (b1)
        r.AddBox(*b1);
    return PushBoxOrSame(L, 1, r);
}

// A target or size given as a point, as x, y (height invalid) or as x, y, z.
bool ReadPointForm(lua_State* L, Point& pt)
{
    // The count includes the box in slot 1, so 2 means a point, 3 means x, y and 4 means x, y, z.
    const int n = lua_gettop(L);
    if (n == 2)
    {
        const Point* p = ToPoint(L, 2);
        if (!p)
            return false;
        pt = *p;
        return true;
    }
    // With x and y only, ReadInts fills two entries and the preset invalid height remains.
    int32_t v[3] = {0, 0, nInvalidZ};
    if ((n != 3 && n != 4) || !ReadInts(L, 2, n - 1, v))
        return false;
    pt = Point(v[0], v[1], v[2]);
    return true;
}

// Puts the minimum corner on the target and carries the size over to the maximum: (10, 10)-(30,
// 20) moved to (0, 5) becomes (0, 5)-(20, 15).
int l_MoveTo(lua_State* L)
{
    const Box* b = ToBox(L, 1);
    Point t;
    if (!b || !ReadPointForm(L, t))
        return FailBox(L, "Kesh::lua_BoxMoveTo", kFailBox);
    if (t == b->min)
        return PushBoxOrSame(L, 1, *b);
    Box r(t, Point(WrapAdd(t.x, WrapSub(b->max.x, b->min.x)), WrapAdd(t.y, WrapSub(b->max.y, b->min.y))));
    // The depth can be carried over only when the box has both heights and the target has one.
    if (Is3D(*b) && t.Is3D())
        r.max.z = WrapAdd(t.z, WrapSub(b->max.z, b->min.z));
    return PushBoxOrSame(L, 1, r);
}

// The minimum stays and the size replaces the old one: (5, 5)-(9, 9) resized to 10, 20 becomes (5,
// 5)-(15, 25). A size without a height leaves the maximum with an invalid height.
int l_Resize(lua_State* L)
{
    const Box* b = ToBox(L, 1);
    Point s;
    if (!b || !ReadPointForm(L, s))
        return FailBox(L, "Kesh::lua_BoxResize", kFailBox);
    Box r(b->min, Point(WrapAdd(b->min.x, s.x), WrapAdd(b->min.y, s.y), AddZ(b->min.z, s.z)));
    return PushBoxOrSame(L, 1, r);
}

int l_Offset(lua_State* L)
{
    const Box* b = ToBox(L, 1);
    Point d;
    if (!b || !ReadPointForm(L, d))
        return FailBox(L, "Kesh::lua_BoxOffset", kFailBox);
    // Both corners move by the same amount, which keeps the size. A delta given as x, y has an
    // invalid height, so AddZ makes both heights of the result invalid.
    Box r(Point(WrapAdd(b->min.x, d.x), WrapAdd(b->min.y, d.y), AddZ(b->min.z, d.z)),
          Point(WrapAdd(b->max.x, d.x), WrapAdd(b->max.y, d.y), AddZ(b->max.z, d.z)));
    return PushBoxOrSame(L, 1, r);
}

// Serves both the "grow" method and the global GrowBox. After the box come another box, one number
// for x and y, dx and dy, dx, dy and dz, or four separate edge offsets.
int Grow(lua_State* L)
{
    const Box* b = ToBox(L, 1);
    const int n = lua_gettop(L);
    if (!b || n < 2 || n > 5)
        return FailBox(L, "Kesh::lua_BoxGrow", kZeroBox);
    Box r = *b;
    if (const Box* o = ToBox(L, 2); o && n == 2)
    {
        // A box operand gives a margin for each side, its min subtracted and its max added: (10,
        // 10)-(20, 20) grown by (1, 2)-(3, 4) becomes (9, 8)-(23, 24). Heights start invalid and
        // are filled in per corner where both boxes have one.
        r.min = Point(WrapSub(b->min.x, o->min.x), WrapSub(b->min.y, o->min.y), nInvalidZ);
        r.max = Point(WrapAdd(b->max.x, o->max.x), WrapAdd(b->max.y, o->max.y), nInvalidZ);
        if (b->min.Is3D() && o->min.Is3D())
            r.min.z = WrapSub(b->min.z, o->min.z);
        if (b->max.Is3D() && o->max.Is3D())
            r.max.z = WrapAdd(b->max.z, o->max.z);
        return PushBoxOrSame(L, 1, r);
    }
    // Four entries are enough because n is at most 5 and slot 1 holds the box.
    int32_t v[4];
    if (!ReadInts(L, 2, n - 1, v))
        return FailBox(L, "Kesh::lua_BoxGrow", kZeroBox);
    // The four-number form adds signed offsets to every edge, so growing outwards takes negative
    // values for the minimum: -1, -2, 3, 4 turn (10, 10)-(20, 20) into (9, 8)-(23, 24).
    if (n == 5)
    {
        r.min.x = WrapAdd(r.min.x, v[0]);
        r.min.y = WrapAdd(r.min.y, v[1]);
        r.max.x = WrapAdd(r.max.x, v[2]);
        r.max.y = WrapAdd(r.max.y, v[3]);
        return PushBoxOrSame(L, 1, r);
    }
    // From here the minimum is reduced and the maximum raised by the same amount. A single number
    // counts for both x and y but leaves the heights alone.
    const int32_t dx = v[0], dy = n >= 3 ? v[1] : v[0];
    r.min.x = WrapSub(r.min.x, dx);
    r.min.y = WrapSub(r.min.y, dy);
    r.max.x = WrapAdd(r.max.x, dx);
    r.max.y = WrapAdd(r.max.y, dy);
    if (n == 4)
    {
        // Each height is tested by itself, since only one corner may have a valid one and the
        // invalid marker must not be shifted.
        if (r.min.Is3D())
            r.min.z = WrapSub(r.min.z, v[2]);
        if (r.max.Is3D())
            r.max.z = WrapAdd(r.max.z, v[2]);
    }
    return PushBoxOrSame(L, 1, r);
}

int l_ScaleBox(lua_State* L)
{
    const Box* b = ToBox(L, 1);
    const int n = lua_gettop(L);
    // Factors are in thousandths, so 1000 keeps a coordinate and 1500 turns 10 into 15. Forms that
    // give no height factor keep this preset for z.
    int32_t f[3] = {1000, 1000, 1000};
    Box one;
    int32_t k;
    bool bOk = b != nullptr;
    // LuaGetBoxAndInt returns null on success, hence the negation. It accepts exactly two
    // arguments, which makes this the single-factor form.
    if (bOk && !LuaGetBoxAndInt(L, one, k))
        f[0] = f[1] = f[2] = k;
    else if (const Point* p = ToPoint(L, 2); bOk && p && n == 2)
    {
        f[0] = p->x;
        f[1] = p->y;
        f[2] = p->Is3D() ? p->z : 1000;
    }
    else
        bOk = bOk && (n == 3 || n == 4) && ReadInts(L, 2, n - 1, f);
    // On bad factors the fallback is the unscaled box, so a script can carry on with it; the zero
    // box is used only when argument 1 is no box.
    if (!bOk)
        return FailBox(L, "Kesh::lua_BoxScale", b ? *b : kZeroBox);
    // Scaling is about the origin, not the box's own corner, so the position changes too: (10,
    // 10)-(20, 20) at 500 becomes (5, 5)-(10, 10).
    auto sc = [](int32_t v, int32_t m) { return int32_t(Tamb::MulDivRound(v, m, 1000)); };
    Box r(Point(sc(b->min.x, f[0]), sc(b->min.y, f[1])), Point(sc(b->max.x, f[0]), sc(b->max.y, f[1])));
    if (Is3D(*b))
    {
        r.min.z = sc(b->min.z, f[2]);
        r.max.z = sc(b->max.z, f[2]);
    }
    return PushBoxOrSame(L, 1, r);
}

// Shared body of IntersectRects and AddRects. Both arguments must be boxes, otherwise a Lua error
// is raised.
int CombineOf(lua_State* L, bool bIntersect)
{
    const Box* a = CheckBox(L, 1);
    const Box* b = CheckBox(L, 2);
    Box r;
    if (bIntersect)
    {
        Box zero;
        a->Intersection(*b, zero);
        r = zero;
    }
    else
    {
        r = *a;
        r.AddBox(*b);
    }
    // A result equal to the first box is paired with argument 1; any other result is paired with
    // argument 2, whether or not it equals that box.
    if (r == *a)
        return PushBoxOrSame(L, 1, r);
    return PushBoxOrSame(L, 2, r);
}

int l_IntersectRects(lua_State* L) { return CombineOf(L, true); }
int l_AddRects(lua_State* L) { return CombineOf(L, false); }

// ---- accessors ----

int l_min(lua_State* L) { return PushNewPoint(L, CheckBox(L, 1)->min); }
int l_max(lua_State* L) { return PushNewPoint(L, CheckBox(L, 1)->max); }

// The member pointer and the corner flag are template arguments, so one body yields the four plain
// C functions for minx, miny, maxx and maxy.
template <int32_t Point::*pCoord, bool bMax>
int Coord(lua_State* L)
{
    const Box* b = CheckBox(L, 1);
    lua_pushinteger(L, (bMax ? b->max : b->min).*pCoord);
    return 1;
}

// Gives nil unless both corners have a valid height, even if the corner asked for has one.
template <bool bMax>
int CoordZ(lua_State* L)
{
    const Box* b = CheckBox(L, 1);
    if (!Is3D(*b))
        lua_pushnil(L);
    else
        lua_pushinteger(L, bMax ? b->max.z : b->min.z);
    return 1;
}

// The number of results varies: a box without heights returns two values, not a third one set to
// nil.
template <bool bMax>
int CoordXYZ(lua_State* L)
{
    const Box* b = CheckBox(L, 1);
    const Point& p = bMax ? b->max : b->min;
    lua_pushinteger(L, p.x);
    lua_pushinteger(L, p.y);
    if (!Is3D(*b))
        return 2;
    lua_pushinteger(L, p.z);
    return 3;
}

// The subtraction is done in 64 bits, so a span from INT32_MIN to INT32_MAX gives 4294967295
// instead of overflowing. Reversed edges count as empty: 5 to 3 gives 0.
int64_t SizeOf(int32_t lo, int32_t hi)
{
    return hi > lo ? int64_t(hi) - lo : 0;
}

int l_sizex(lua_State* L)
{
    const Box* b = CheckBox(L, 1);
    lua_pushinteger(L, SizeOf(b->min.x, b->max.x));
    return 1;
}

int l_sizey(lua_State* L)
{
    const Box* b = CheckBox(L, 1);
    lua_pushinteger(L, SizeOf(b->min.y, b->max.y));
    return 1;
}

int l_sizez(lua_State* L)
{
    const Box* b = CheckBox(L, 1);
    if (!Is3D(*b))
        lua_pushnil(L);
    else
        lua_pushinteger(L, SizeOf(b->min.z, b->max.z));
    return 1;
}

int l_sizexyz(lua_State* L)
{
    const Box* b = CheckBox(L, 1);
    lua_pushinteger(L, SizeOf(b->min.x, b->max.x));
    lua_pushinteger(L, SizeOf(b->min.y, b->max.y));
    if (!Is3D(*b))
        return 2;
    lua_pushinteger(L, SizeOf(b->min.z, b->max.z));
    return 3;
}

// Unlike sizex and its siblings this returns plain 32-bit differences, so a reversed box shows
// negative sizes: (0, 0)-(-1, -1) gives (-1, -1). Extra arguments count as a failure.
int l_size(lua_State* L)
{
    const Box* b = ToBox(L, 1);
    if (!b || lua_gettop(L) != 1)
        return LuaReportNil(L, "Kesh::lua_BoxGetSize");
    return PushNewPoint(L, Point(WrapSub(b->max.x, b->min.x), WrapSub(b->max.y, b->min.y),
                                 Is3D(*b) ? WrapSub(b->max.z, b->min.z) : nInvalidZ));
}

// A non-box yields four zeros with no error or report, so callers can always unpack four numbers.
int l_xyxy(lua_State* L)
{
    const Box* b = ToBox(L, 1);
    const Box r = b ? *b : Box();
    lua_pushinteger(L, b ? r.min.x : 0);
    lua_pushinteger(L, b ? r.min.y : 0);
    lua_pushinteger(L, b ? r.max.x : 0);
    lua_pushinteger(L, b ? r.max.y : 0);
    return 4;
}

int l_IsEmpty(lua_State* L)
{
    lua_pushboolean(L, CheckBox(L, 1)->IsEmpty());
    return 1;
}

int l_IsValid(lua_State* L)
{
    lua_pushboolean(L, CheckBox(L, 1)->IsValid());
    return 1;
}

int l_IsValidZ(lua_State* L)
{
    lua_pushboolean(L, Is3D(*CheckBox(L, 1)));
    return 1;
}

// Sums are taken in 64 bits because two large coordinates could overflow 32. The division
// truncates toward zero: 0 and 5 give 2, -3 and 0 give -1.
Point CenterOf(const Box& b)
{
    return Point(int32_t((int64_t(b.min.x) + b.max.x) / 2), int32_t((int64_t(b.min.y) + b.max.y) / 2),
                 Is3D(b) ? int32_t((int64_t(b.min.z) + b.max.z) / 2) : nInvalidZ);
}

int l_Center(lua_State* L)
{
    return PushNewPoint(L, CenterOf(*CheckBox(L, 1)));
}

int l_Radius(lua_State* L)
{
    lua_pushinteger(L, CheckBox(L, 1)->Radius());
    return 1;
}

int l_Radius2D(lua_State* L)
{
    // The heights are cleared on a copy, so Radius works on a flat box and the script's box keeps
    // its own.
    Box b = *CheckBox(L, 1);
    b.min.z = b.max.z = nInvalidZ;
    lua_pushinteger(L, b.Radius());
    return 1;
}

int l_GetBSphere(lua_State* L)
{
    const Box b = *CheckBox(L, 1);
    PushNewPoint(L, CenterOf(b));
    lua_pushinteger(L, b.Radius());
    return 2;
}

// Walks around the rectangle starting at the minimum and uses the exclusive maximum as it stands:
// (0, 0)-(4, 3) gives (0, 0), (4, 0), (4, 3), (0, 3).
int l_ToPoints2D(lua_State* L)
{
    const Box b = *CheckBox(L, 1);
    PushNewPoint(L, Point(b.min.x, b.min.y));
    PushNewPoint(L, Point(b.max.x, b.min.y));
    PushNewPoint(L, Point(b.max.x, b.max.y));
    PushNewPoint(L, Point(b.min.x, b.max.y));
    return 4;
}

// ---- distances and tests ----

// Gap from the box along one axis, maximum exclusive.
int64_t Gap(int32_t v, int32_t lo, int32_t hi)
{
    if (v < lo)
        return int64_t(lo) - v;
    // The last coordinate inside is hi - 1, so for 0 to 10 the value 9 gives 0, 10 gives 1 and 12
    // gives 3. Widening first keeps the subtraction from overflowing at INT32_MIN.
    const int64_t last = int64_t(hi) - 1;
    return v > last ? v - last : 0;
}

// Multiplies unsigned because a wide gap does not fit signed: 4000000000 squared is 1.6e19, above
// the signed 64-bit limit but below the unsigned one.
uint64_t Sq(int64_t v)
{
    return uint64_t(v) * uint64_t(v);
}

// Argument 2 may be a box or a point. For a point the per-axis gaps are combined and the integer
// root taken: from (0, 0)-(10, 10) to (12, 13) the gaps are 3 and 4, so the distance is 5.
template <bool b2D>
int DistOf(lua_State* L, const char* szName)
{
    const Box* b = CheckBox(L, 1);
    if (const Box* o = ToBox(L, 2))
    {
        lua_pushinteger(L, int64_t(Tamb::IntSqrt64(b2D ? Tamb::BoxDist2D(*b, *o) : Tamb::BoxDist(*b, *o))));
        return 1;
    }
    const Point* p = ToPoint(L, 2);
    if (!p)
        return FailInt(L, szName, 0);
    // The invalid position answers with the largest 32-bit distance, so it loses any search for
    // the nearest. The 2D form looks at x and y only.
    if (b2D ? (p->x == INT32_MIN && p->y == INT32_MIN) : *p == ptInvalidPos)
    {
        lua_pushinteger(L, INT32_MAX);
        return 1;
    }
    uint64_t d2 = Sq(Gap(p->x, b->min.x, b->max.x)) + Sq(Gap(p->y, b->min.y, b->max.y));
    // Height counts only if the point and both corners have one; otherwise the distance falls back
    // to x and y.
    if (!b2D && p->Is3D() && Is3D(*b))
        d2 += Sq(Gap(p->z, b->min.z, b->max.z));
    lua_pushinteger(L, int64_t(Tamb::IntSqrt64(d2)));
    return 1;
}

int l_Dist(lua_State* L) { return DistOf<false>(L, "Kesh::lua_BoxDist"); }
int l_Dist2D(lua_State* L) { return DistOf<true>(L, "Kesh::lua_BoxDist2D"); }

template <bool b2D>
int IntersectOf(lua_State* L, const char* szName)
{
    const int n = lua_gettop(L);
    if (n < 2)
        return LuaReportFalse(L, szName, "param_count > 1");
    const Box* b = CheckBox(L, 1);
    Box other;
    // With three or more arguments the other box is given by two corner points, which must both be
    // points or a Lua error is raised.
    if (n >= 3)
        other = Box(*LuaCheckPoint(L, 2, true), *LuaCheckPoint(L, 3, true));
    else
        other = *CheckBox(L, 2);
    // The answer is pushed as a number. Scripts have to compare it, because in Lua even 0 counts
    // as true.
    lua_pushinteger(L, b2D ? Box::Intersect2D(*b, other) : Box::Intersect(*b, other));
    return 1;
}

int l_Intersect(lua_State* L) { return IntersectOf<false>(L, "Kesh::lua_BoxIntersect"); }
int l_Intersect2D(lua_State* L) { return IntersectOf<true>(L, "Kesh::lua_BoxIntersect2D"); }

// ---- operators ----

Box Moved(const Box& b, const Point& d, bool bSub)
{
    return bSub ? Box(b.min - d, b.max - d) : Box(b.min + d, b.max + d);
}

// Every coordinate plus n, heights only where valid.
Box AddNumber(const Box& b, int32_t n)
{
    return Box(Point(WrapAdd(b.min.x, n), WrapAdd(b.min.y, n), AddZ(b.min.z, n)),
               Point(WrapAdd(b.max.x, n), WrapAdd(b.max.y, n), AddZ(b.max.z, n)));
}

int l_add(lua_State* L)
{
    const Box* a = ToBox(L, 1);
    const Box* b = ToBox(L, 2);
    // Two boxes are added corner by corner, which is not the enclosing box that AddRects gives.
    if (a && b)
        return PushNewBox(L, Box(a->min + b->min, a->max + b->max));
    // Lua passes the operands in source order, so the box may be on either side; nOther is the
    // slot of the other operand.
    const Box* box = a ? a : b;
    const int nOther = a ? 2 : 1;
    if (box)
    {
        if (const Point* p = ToPoint(L, nOther))
            return PushNewBox(L, Moved(*box, *p, false));
        if (IsNumber(L, nOther))
            return PushNewBox(L, AddNumber(*box, ToInt32(L, nOther)));
    }
    LuaReportMessage(L, "box add: invalid parameters", 1);
    lua_pushnil(L);
    return 1;
}

int l_sub(lua_State* L)
{
    const Box* a = ToBox(L, 1);
    const Box* b = ToBox(L, 2);
    if (a && b)
        return PushNewBox(L, Box(a->min - b->min, a->max - b->max));
    if (a)
    {
        if (const Point* p = ToPoint(L, 2))
            return PushNewBox(L, Moved(*a, *p, true));
        // Subtracting a number is adding its negative, which lets AddNumber deal with the heights.
        // The wrapping negation keeps INT32_MIN defined.
        if (IsNumber(L, 2))
            return PushNewBox(L, AddNumber(*a, WrapSub(0, ToInt32(L, 2))));
    }
    else if (b)
    {
        if (const Point* p = ToPoint(L, 1))
            return PushNewBox(L, Box(*p - b->min, *p - b->max));
        if (IsNumber(L, 1))
        {
            // Each corner is subtracted from the number and stays in its place: 10 minus (1,
            // 1)-(3, 3) gives (9, 9)-(7, 7). Invalid heights remain invalid.
            const int32_t n = ToInt32(L, 1);
            auto z = [n](int32_t v) { return v != nInvalidZ ? WrapSub(n, v) : nInvalidZ; };
            return PushNewBox(L, Box(Point(WrapSub(n, b->min.x), WrapSub(n, b->min.y), z(b->min.z)),
                                     Point(WrapSub(n, b->max.x), WrapSub(n, b->max.y), z(b->max.z))));
        }
    }
    LuaReportMessage(L, "box sub: invalid parameters", 1);
    lua_pushnil(L);
    return 1;
}

int l_mul(lua_State* L)
{
    // The box may be on either side, and 3 - nBox is the other slot. If neither operand is a box,
    // slot 2 is chosen and CheckBox raises the error.
    const int nBox = ToBox(L, 1) ? 1 : 2;
    const Box* b = CheckBox(L, nBox);
    // Only the low 32 bits of the factor count, so 4294967297 acts as 1.
    const int32_t n = int32_t(uint32_t(uint64_t(luaL_checkinteger(L, 3 - nBox))));
    if (n == 1)
    {
        // Returns the same userdata, not a copy, so the result and the operand are one object.
        lua_pushvalue(L, nBox);
        return 1;
    }
    return PushNewBox(L, Box(b->min * n, b->max * n));
}

int l_div(lua_State* L)
{
    const Box* b = CheckBox(L, 1);
    const int32_t n = int32_t(uint32_t(uint64_t(luaL_checkinteger(L, 2))));
    if (n == 1)
    {
        lua_pushvalue(L, 1);
        return 1;
    }
    // Division by zero is answered with the zero box before Point::Div is reached.
    if (n == 0)
        return PushNewBox(L, kZeroBox);
    return PushNewBox(L, Box(Point::Div(b->min, n), Point::Div(b->max, n)));
}

// An operand that is not a box raises an error here; it does not compare as false.
int l_eq(lua_State* L)
{
    const Box* a = CheckBox(L, 1);
    const Box* b = CheckBox(L, 2);
    lua_pushboolean(L, *a == *b);
    return 1;
}

// The caller supplies the punctuation, so both text forms share the choice between four and six
// numbers. A flat box comes out as (0, 0)-(10, 5) or box(0, 0, 10, 5).
void FormatBox(char* sz, size_t n, const Box& b, const char* szOpen, const char* szMid, const char* szClose)
{
    if (Is3D(b))
        std::snprintf(sz, n, "%s%d, %d, %d%s%d, %d, %d%s", szOpen, b.min.x, b.min.y, b.min.z, szMid, b.max.x,
                      b.max.y, b.max.z, szClose);
    else
        std::snprintf(sz, n, "%s%d, %d%s%d, %d%s", szOpen, b.min.x, b.min.y, szMid, b.max.x, b.max.y, szClose);
}

int l_tostring(lua_State* L)
{
    // Six 32-bit numbers take at most 11 characters each, so 160 leaves ample room for the
    // separators.
    char sz[160];
    FormatBox(sz, sizeof sz, *CheckBox(L, 1), "(", ")-(", ")");
    lua_pushstring(L, sz);
    return 1;
}

// The text is a call to the global box function in its four-number or six-number form, so running
// it builds an equal box.
int l_toluacode(lua_State* L)
{
    char sz[160];
    FormatBox(sz, sizeof sz, *CheckBox(L, 1), "box(", ", ", ")");
    return PushCode(L, sz);
}

} // namespace

// Null can come back only when bRequired is false, because luaL_argerror does not return.
Box* LuaCheckBox(lua_State* L, int nIndex, bool bRequired)
{
    Box* b = ToBox(L, nIndex);
    if (!b && bRequired)
        luaL_argerror(L, nIndex, "'box' expected");
    return b;
}

// The box is constructed inside memory owned by Lua, so callers must not delete it.
// RegisterBoxType has to run first, as it sets the metatable reference used here.
Box* LuaNewBoxData(lua_State* L)
{
    return new (LuaNewUserData(L, sizeof(Box), g_nBoxMetaRef)) Box();
}

// Returns null on success and an error text otherwise. Exactly two arguments are required, and box
// and n are left untouched on failure.
const char* LuaGetBoxAndInt(lua_State* L, Box& box, int32_t& n)
{
    const Box* b = ToBox(L, 1);
    if (lua_gettop(L) != 2 || !b || !IsNumber(L, 2))
        return g_szLuaReadFailed;
    box = *b;
    n = ToInt32(L, 2);
    return nullptr;
}

void RegisterBoxType(lua_State* L)
{
    static const luaL_Reg s_Methods[] = {
        {"min", l_min},
        {"max", l_max},
        {"minx", Coord<&Point::x, false>},
        {"miny", Coord<&Point::y, false>},
        {"minz", CoordZ<false>},
        {"minxyz", CoordXYZ<false>},
        {"maxx", Coord<&Point::x, true>},
        {"maxy", Coord<&Point::y, true>},
        {"maxz", CoordZ<true>},
        {"maxxyz", CoordXYZ<true>},
        {"sizex", l_sizex},
        {"sizey", l_sizey},
        {"sizez", l_sizez},
        {"sizexyz", l_sizexyz},
        {"size", l_size},
        {"xyxy", l_xyxy},
        {"grow", Grow},
        {"IsValidZ", l_IsValidZ},
        {"IsValid", l_IsValid},
        {"IsEmpty", l_IsEmpty},
        {"Center", l_Center},
        {"Radius", l_Radius},
        {"Radius2D", l_Radius2D},
        {"GetBSphere", l_GetBSphere},
        {"Dist", l_Dist},
        {"Dist2D", l_Dist2D},
        {"__mul", l_mul},
        {"__div", l_div},
        {"__add", l_add},
        {"__sub", l_sub},
        {"__eq", l_eq},
        {"__tostring", l_tostring},
        {"__toluacode", l_toluacode},
        {"Intersect", l_Intersect},
        {"Intersect2D", l_Intersect2D},
        {"ToPoints2D", l_ToPoints2D},
        {nullptr, nullptr},
    };
    // This reference ties new userdata to the methods above, so it must be stored before the first
    // box is made.
    g_nBoxMetaRef = LuaNewMetatable(L, "Kesh.Box", s_Methods);

    // This list is walked with a range loop and needs no closing null entry, unlike the method
    // list.
    static const luaL_Reg s_Globals[] = {
        {"box", l_box},
        {"boxdiag", l_boxdiag},
        {"sizebox", l_sizebox},
        {"AddRects", l_AddRects},
        {"IntersectRects", l_IntersectRects},
        {"IsBox", l_IsBox},
        {"GrowBox", Grow},
        {"Offset", l_Offset},
        {"Resize", l_Resize},
        {"ScaleBox", l_ScaleBox},
        {"MoveTo", l_MoveTo},
        {"Extend", l_Extend},
    };
    LuaGetNamespace(L, "");
    for (const luaL_Reg& r : s_Globals)
    {
        // lua_setfield pops the function again, so the namespace table is at -2 in each round and
        // a single pop removes it at the end.
        lua_pushcfunction(L, r.func);
        lua_setfield(L, -2, r.name);
    }
    lua_pop(L, 1);
    static const LuaIntConstant s_Constants[] = {
        {"irInside", 1},
        {"irOutside", 0},
        {"irIntersect", 2},
        {nullptr, 0},
    };
    LuaSetIntConstants(L, "const", s_Constants);
}

} // namespace Kesh
