// Motion queries of g_CObjectFuncs: velocity, acceleration and gravity, the kinematic solvers,
// distances, vectors and angles between objects, points and boxes, closer tests and the Morton
// order. Products that could leave 64 bits are formed in 128.
#include "Tamb/math/mathFixed.h"
#include "Tamb/math/mathKinematics.h"
#include "objects/luaObjectFuncs.h"
#include "objects/objGameObject.h"
#include "objects/objMotion.h"

#include "lua/lauxlib.h"

namespace Kesh {

using namespace ObjLua;
using Tamb::nInvalidZ;
using Tamb::Point;

// Coordinates are widened to 64 bits before subtracting, because two 32-bit values can lie nearly
// 2^32 apart, and the square of that needs the 128-bit sum. The height counts only if both points
// have one: (0, 0, 0) to (3, 4, 12) gives 169, but 25 with b2D or when either z is nInvalidZ.
unsigned __int128 ObjLua::DistSq(const Point& a, const Point& b, bool b2D)
{
    auto sq = [](int64_t d) { return (unsigned __int128)(__int128(d) * d); };
    unsigned __int128 s = sq(int64_t(a.x) - b.x) + sq(int64_t(a.y) - b.y);
    if (!b2D && a.z != nInvalidZ && b.z != nInvalidZ)
        s += sq(int64_t(a.z) - b.z);
    return s;
}

int64_t ObjLua::Dist(const Point& a, const Point& b, bool b2D)
{
    return int64_t(IntSqrt128(DistSq(a, b, b2D)));
}

namespace {

const Point kNoHeight(0, 0, nInvalidZ);
// Answer for an object without a valid position, so that a script's test for being near fails
// instead of seeing a distance of 0.
constexpr int32_t kFar = 0x7FFFFFFF;

// p * q / r rounded half away from zero, 128-bit; 0 for r = 0.
int64_t MulDivRound64(int64_t p, int64_t q, int64_t r)
{
    if (r == 0)
        return 0;
    __int128 a = __int128(p) * q, c = r;
    // The sign moves to the dividend, so the rounding below has to look only at a.
    if (c < 0)
        a = -a, c = -c;
    // Division cuts toward zero, so half the divisor is first added away from zero: 7 * 1 / 2
    // becomes (7 + 1) / 2 = 4, and -7 * 1 / 2 becomes (-7 - 1) / 2 = -4.
    const __int128 h = c / 2;
    return int64_t(a < 0 ? (a - h) / c : (a + h) / c);
}

// Start speed for a solver that is given none: the same value as GetVelocity with one argument.
int64_t SpeedOf(GameObject* p)
{
    return p->GetVelocity(p->GetTime(), false).Len();
}

// ---- velocity, acceleration, gravity

int l_GetVelocity(lua_State* L)
{
    const int n = lua_gettop(L);
    GameObject* p = n >= 1 && n <= 3 ? LiveObject(L, 1) : nullptr;
    if (!p || (n >= 2 && !IsNumber(L, 2)) || (n == 3 && !IsBool(L, 3)))
        return FailPoint(L, "Kesh::l_GetVelocity", kNoHeight);
    const int32_t t = n >= 2 ? Int(L, 2) : p->GetTime();
    lua_pushinteger(L, p->GetVelocity(t, n == 3 && lua_toboolean(L, 3)).Len());
    return 1;
}

int l_GetVelocityVector(lua_State* L)
{
    const int n = lua_gettop(L);
    GameObject* p = n >= 1 && n <= 4 ? LiveObject(L, 1) : nullptr;
    if (!p || (n >= 2 && !IsNumber(L, 2)) || (n >= 3 && !IsBool(L, 3)) || (n == 4 && !IsBool(L, 4)))
        return FailPoint(L, "Kesh::l_GetVelocityVector", kNoHeight);
    const int32_t t = n >= 2 ? Int(L, 2) : p->GetTime();
    const Point v = p->GetVelocity(t, n >= 3 && lua_toboolean(L, 3));
    if (n == 4 && lua_toboolean(L, 4)) {
        lua_pushinteger(L, v.x);
        lua_pushinteger(L, v.y);
        lua_pushinteger(L, v.z);
        return 3;
    }
    return LuaPushPoint(L, v);
}

int l_GetAcceleration(lua_State* L)
{
    GameObject* p = lua_gettop(L) == 1 ? LiveObject(L, 1) : nullptr;
    if (!p)
        return LuaReportNil(L, "Kesh::l_GetAcceleration");
    // An object without the Ex component reads as 0; the getter does not add the component.
    const ExData* x = p->GetExData();
    lua_pushinteger(L, x ? x->m_nAcceleration : 0);
    return 1;
}

int l_SetAcceleration(lua_State* L)
{
    GameObject* p = lua_gettop(L) == 2 ? LiveObject(L, 1) : nullptr;
    if (!p || !IsNumber(L, 2))
        return Fail(L, "Kesh::l_SetAcceleration");
    EnsureObjectComponents(p, cfComponentEx, L, 1)->SetAcceleration(Int(L, 2));
    return 0;
}

int l_GetGravity(lua_State* L)
{
    GameObject* p = lua_gettop(L) == 1 ? LiveObject(L, 1) : nullptr;
    if (!p)
        return LuaReportNil(L, "Kesh::l_GetGravity");
    const ExData* x = p->GetExData();
    lua_pushinteger(L, x ? x->m_nGravity : 0);
    return 1;
}

int l_SetGravity(lua_State* L)
{
    const int n = lua_gettop(L);
    GameObject* p = n == 1 || n == 2 ? LiveObject(L, 1) : nullptr;
    if (!p || (n == 2 && !IsNumber(L, 2)))
        return Fail(L, "Kesh::l_SetGravity");
    // Leaving out the number sets the default gravity; an explicit 0 is passed on as 0.
    EnsureObjectComponents(p, cfComponentEx, L, 1)->SetGravity(n == 2 ? Int(L, 2) : nDefaultGravity);
    return 0;
}

// ---- kinematic solvers

// The distance from the object's visual position now to the point.
int64_t DistanceTo(GameObject* p, const Point& pt)
{
    return Dist(p->GetVisualPos(), pt);
}

// Solves s = vs * t + a * t * t / 2 for a, with t in thousandths of the speed's time unit; hence
// the factors 2000 and 2000000 (2 * 1000 * 1000). For s = 1000, vs = 0 and t = 1000 the
// acceleration is 2000 and the final speed 0 + 1000 * 2000 / 1000 = 2000.
int l_GetAccelerationAndFinalSpeed(lua_State* L)
{
    const int n = lua_gettop(L);
    GameObject* p = n == 3 || n == 4 ? LiveObject(L, 1) : nullptr;
    const Point* pt = ToPoint(L, 2);
    if (!p || !pt || !IsNumber(L, 3) || (n == 4 && !IsNumber(L, 4)))
        return LuaReportNil(L, "Kesh::l_GetAccelerationAndFinalSpeed");
    // The time is the last argument in both forms. The start speed sits before it or, with three
    // arguments, is the object's current speed.
    const int64_t vs = n == 4 ? Int(L, 3) : SpeedOf(p);
    const int64_t t = Int(L, n);
    if (t == 0) {
        lua_pushinteger(L, 0);
        lua_pushinteger(L, vs);
        return 2;
    }
    const int64_t s = DistanceTo(p, *pt);
    const int64_t a = MulDivRound64(s, 2000000, t * t) - MulDivRound64(vs, 2000, t);
    lua_pushinteger(L, a);
    lua_pushinteger(L, vs + MulDivRound64(t, a, 1000));
    return 2;
}

// The same motion solved from its end: a = 2 * vf / t - 2 * s / (t * t). For vf = 2000, s = 1000
// and t = 1000 it gives 4000 - 2000 = 2000, and a start speed of 2000 - 2000 = 0.
int l_GetAccelerationAndStartSpeed(lua_State* L)
{
    GameObject* p = lua_gettop(L) == 4 ? LiveObject(L, 1) : nullptr;
    const Point* pt = ToPoint(L, 2);
    if (!p || !pt || !IsNumber(L, 3) || !IsNumber(L, 4))
        return LuaReportNil(L, "Kesh::l_GetAccelerationAndStartSpeed");
    const int64_t vf = Int(L, 3), t = Int(L, 4);
    if (t == 0) {
        lua_pushinteger(L, 0);
        lua_pushinteger(L, vf);
        return 2;
    }
    const int64_t s = DistanceTo(p, *pt);
    const int64_t a = MulDivRound64(vf, 2000, t) - MulDivRound64(s, 2000000, t * t);
    lua_pushinteger(L, a);
    lua_pushinteger(L, vf - MulDivRound64(t, a, 1000));
    return 2;
}

int l_GetAccelerationAndTime(lua_State* L)
{
    const int n = lua_gettop(L);
    GameObject* p = LiveObject(L, 1);
    Point target;
    // Index of the final speed: 3 after a point, 5 after x, y, z. It stays 0 if neither form fits,
    // which fails the check below.
    int nSpeedArg = 0;
    if (const Point* pt = ToPoint(L, 2); pt && (n == 3 || n == 4)) {
        target = *pt;
        nSpeedArg = 3;
    } else if (IsNumber(L, 2) && (n == 5 || n == 6) && IsNumber(L, 3) && IsNumber(L, 4)) {
        target = Point(Int(L, 2), Int(L, 3), Int(L, 4));
        nSpeedArg = 5;
    }
    if (!p || !nSpeedArg || !IsNumber(L, nSpeedArg) || (n > nSpeedArg && !IsNumber(L, n)))
        return LuaReportNil(L, "Kesh::l_GetAccelerationAndTime");
    const int64_t vf = Int(L, nSpeedArg);
    // A start speed of -1 means the same as leaving it out: the object's current speed is used.
    int64_t vs = n > nSpeedArg ? Int(L, n) : -1;
    if (vs == -1)
        vs = SpeedOf(p);
    int64_t a = 0, t = 0;
    const unsigned __int128 s2 = DistSq(p->GetVisualPos(), target);
    // The speeds must not be negative and not both 0, since their sum divides below. With no
    // distance to cover or no valid position there is no solution either; the answer is then 0, 0
    // and no error.
    if (IsValidPos(p->GetPos()) && s2 != 0 && (vf != 0 ? vf >= 0 : vs != 0) && vs >= 0) {
        const int64_t s = int64_t(IntSqrt128(s2));
        // The mean speed is (vf + vs) / 2, so t = 2 * s / (vf + vs), and a = (vf * vf - vs * vs) /
        // (2 * s). With s = 1000, vs = 0 and vf = 2000, t is 1000 and a is 2000.
        t = MulDivRound64(1000, 2 * s, vf + vs);
        a = MulDivRound64(vf - vs, vf + vs, 2 * s);
    }
    lua_pushinteger(L, a);
    lua_pushinteger(L, t);
    return 2;
}

int l_GetGravityFallTime(lua_State* L)
{
    const int n = lua_gettop(L);
    GameObject* p = n == 2 || n == 3 ? LiveObject(L, 1) : nullptr;
    if (!p || !IsNumber(L, 2) || (n == 3 && !IsNumber(L, 3)))
        return LuaReportNil(L, "Kesh::l_GetGravityFallTime");
    const ExData* x = p->GetExData();
    const int32_t g = n == 3 ? Int(L, 3) : (x ? x->m_nGravity : 0);
    lua_pushinteger(L, GravityFallTime(Int(L, 2), g));
    return 1;
}

int l_GetGravityAngleTime(lua_State* L)
{
    const int n = lua_gettop(L);
    GameObject* p = n == 3 || n == 4 ? LiveObject(L, 1) : nullptr;
    const Point* pt = ToPoint(L, 2);
    if (!p || !pt || !IsNumber(L, 3) || (n == 4 && !IsNumber(L, 4)))
        return LuaReportNil(L, "Kesh::l_GetGravityAngleTime");
    Point to = *pt;
    // A target without a height is put on the ground at its x, y before the solver sees it.
    if (to.z == nInvalidZ)
        to.z = p->GetGroundZ(to);
    const ExData* x = p->GetExData();
    const int32_t g = n == 4 ? Int(L, 4) : (x ? x->m_nGravity : 0);
    lua_pushinteger(L, GravityAngleTime(p->GetVisualPos(), to, Int(L, 3), g));
    return 1;
}

// ---- distances

enum EDistKind { dkStored, dkStored2D, dkVisual, dkVisual2D };

// obj, obj2 / obj, box / obj, point (and obj, x, y for the visual 2D form).
int Distance(lua_State* L, const char* szName, EDistKind k, int32_t nError)
{
    const int n = lua_gettop(L);
    GameObject* p = LiveObject(L, 1);
    if (!p || n < 2)
        return FailInt(L, szName, nError);
    // Stored kinds measure between GetPos positions and visual kinds between visual ones, but
    // whether an object has a position is decided by GetPos in both.
    const bool bVisual = k == dkVisual || k == dkVisual2D;
    const bool b2D = k == dkStored2D || k == dkVisual2D;
    // One time serves both objects, so two moving objects are compared at the same moment.
    const int32_t t = p->GetTime();
    const Point a = bVisual ? p->GetVisualPos(t) : p->GetPos();
    int64_t d;
    // A table or boolean is taken for an object and never reaches the box and point tests further
    // down.
    if (IsTable(L, 2) || IsBool(L, 2)) {
        GameObject* q = n == 2 ? LiveObject(L, 2) : nullptr;
        if (!q)
            return FailInt(L, szName, nError);
        // Only the stored 2D kind measures to the second object without checking that its position
        // is valid.
        const bool bSecondMatters = k != dkStored2D;
        if (!IsValidPos(p->GetPos()) || (bSecondMatters && !IsValidPos(q->GetPos()))) {
            lua_pushinteger(L, kFar);
            return 1;
        }
        d = Dist(a, bVisual ? q->GetVisualPos(t) : q->GetPos(), b2D);
    } else if (IsNumber(L, 2)) {
        if (k != dkVisual2D || n != 3 || !IsNumber(L, 3))
            return FailInt(L, szName, nError);
        if (!IsValidPos(p->GetPos())) {
            lua_pushinteger(L, kFar);
            return 1;
        }
        d = Dist(a, Point(Int(L, 2), Int(L, 3)), true);
    } else if (const Tamb::Box* pBox = k != dkVisual2D && n == 2 ? ToBox(L, 2) : nullptr) {
        if (!IsValidPos(p->GetPos())) {
            lua_pushinteger(L, kFar);
            return 1;
        }
        // For a box the distance is the length of its DistVector; a vector of (3, 4, 12) gives 13,
        // or 5 for a 2D kind, where the dropped height counts as 0.
        Point v = pBox->DistVector(a);
        if (b2D)
            v.z = nInvalidZ;
        d = int64_t(IntLength(v.x, v.y, v.z == nInvalidZ ? 0 : v.z));
    } else if (const Point* pt = n == 2 ? ToPoint(L, 2) : nullptr) {
        if (!IsValidPos(p->GetPos())) {
            lua_pushinteger(L, kFar);
            return 1;
        }
        d = Dist(a, *pt, b2D);
    } else {
        return FailInt(L, szName, nError);
    }
    lua_pushinteger(L, d);
    return 1;
}

int l_GetDist(lua_State* L) { return Distance(L, "Kesh::l_GetDist", dkStored, 0); }
// The error value is kFar here but 0 in the other three, so a failed 2D query does not look like a
// near object.
int l_GetDist2D(lua_State* L) { return Distance(L, "Kesh::l_GetDist2D", dkStored2D, kFar); }
int l_GetVisualDist(lua_State* L) { return Distance(L, "Kesh::l_GetVisualDist", dkVisual, 0); }
int l_GetVisualDist2D(lua_State* L) { return Distance(L, "Kesh::l_GetVisualDist2D", dkVisual2D, 0); }

// ---- vectors and angles

int Vector(lua_State* L, const char* szName, bool b2D)
{
    GameObject* p = lua_gettop(L) == 2 ? LiveObject(L, 1) : nullptr;
    GameObject* q = p ? LiveObject(L, 2) : nullptr;
    if (!q)
        return FailPoint(L, szName, kNoHeight);
    // Both positions are taken at the second object's time; AngleToObject uses the first object's.
    const int32_t t = q->GetTime();
    Point v = q->GetVisualPos(t) - p->GetVisualPos(t);
    if (b2D)
        v.z = nInvalidZ;
    return LuaPushPoint(L, v);
}

int l_VectorTo(lua_State* L) { return Vector(L, "Kesh::l_VectorTo", false); }
int l_VectorTo2D(lua_State* L) { return Vector(L, "Kesh::l_VectorTo2D", true); }

int32_t RelativeAngle(GameObject* p, const Point& c, const Point& target)
{
    int32_t A = Atan2Wide(int64_t(target.y) - c.y, int64_t(target.x) - c.x);
    if (A < 0)
        A += Tamb::nFullTurn;
    // The added turn keeps the dividend from going negative, where % would return a negative
    // remainder. The result is the shorter way round, from just above minus half a turn up to half
    // a turn: a bearing of 1/8 turn against an own angle of 7/8 gives +1/4, the reverse gives 3/4,
    // returned as -1/4.
    const int32_t d = (A - p->GetWorldAngle() + Tamb::nFullTurn) % Tamb::nFullTurn;
    return d <= Tamb::nHalfTurn ? d : d - Tamb::nFullTurn;
}

int l_AngleToPoint(lua_State* L)
{
    GameObject* p = lua_gettop(L) == 2 ? LiveObject(L, 1) : nullptr;
    const Point* pt = ToPoint(L, 2);
    if (!p || !pt)
        return FailInt(L, "Kesh::l_AngleToPoint", 0);
    lua_pushinteger(L, RelativeAngle(p, p->GetVisualPos(), *pt));
    return 1;
}

int l_AngleToObject(lua_State* L)
{
    GameObject* p = lua_gettop(L) == 2 ? LiveObject(L, 1) : nullptr;
    GameObject* q = p ? LiveObject(L, 2) : nullptr;
    if (!q)
        return FailInt(L, "Kesh::l_AngleToObject", 0);
    const int32_t t = p->GetTime();
    lua_pushinteger(L, RelativeAngle(p, p->GetVisualPos(t), q->GetVisualPos(t)));
    return 1;
}

// ---- closer tests

int Closer(lua_State* L, bool b2D)
{
    constexpr const char* szName = "Kesh::l_IsCloser";
    const int n = lua_gettop(L);
    GameObject* p = LiveObject(L, 1);
    if (!p || n < 3)
        return FailBool(L, szName, false);
    Point target;
    // False for a target without a position, which makes the final answer false but is not an
    // error.
    bool bTarget = true;
    int nDistArg = 0;
    if (IsTable(L, 2) || IsBool(L, 2)) {
        GameObject* q = n == 3 ? LiveObject(L, 2) : nullptr;
        if (!q)
            return FailBool(L, szName, false);
        nDistArg = 3;
        bTarget = IsValidPos(q->GetPos());
        if (bTarget)
            target = q->GetVisualPos();
    } else if (IsNumber(L, 2)) {
        const int nCoords = b2D ? 2 : 3;
        // Object, coordinates and distance make four arguments in 2D and five in 3D. The loop
        // checks the coordinates after the first; the distance is checked below for every form.
        if (n != 2 + nCoords)
            return FailBool(L, szName, false);
        for (int i = 3; i < 2 + nCoords; ++i)
            if (!IsNumber(L, i))
                return FailBool(L, szName, false);
        target = Point(Int(L, 2), Int(L, 3), b2D ? nInvalidZ : Int(L, 4));
        nDistArg = n;
    } else if (const Point* pt = n == 3 ? ToPoint(L, 2) : nullptr) {
        target = *pt;
        // INT32_MIN in any coordinate marks the point as no target.
        bTarget = target.x != INT32_MIN && target.y != INT32_MIN && target.z != INT32_MIN;
        nDistArg = 3;
    } else {
        return FailBool(L, szName, false);
    }
    if (!IsNumber(L, nDistArg))
        return FailBool(L, szName, false);
    int64_t nDist = 0;
    (void)LuaGetInt64(L, nDistArg, nDist);
    bool b = false;
    if (!bTarget) {
        b = false;
    } else if (nDist < 0) {
        // Squaring would turn -5 into the same radius as 5, so a negative distance must be refused
        // first.
        return FailBool(L, szName, false, "nDist >= 0");
    } else if (IsValidPos(p->GetPos())) {
        const unsigned __int128 r = (unsigned __int128)(__int128(nDist) * nDist);
        // Comparing squares avoids the root. The test is strict: at distance 5 a limit of 5 gives
        // 25 < 25, false, and 6 gives 25 < 36, true; a limit of 0 is never met.
        b = DistSq(p->GetVisualPos(), target, b2D) < r;
    }
    lua_pushboolean(L, b);
    return 1;
}

int l_IsCloser(lua_State* L) { return Closer(L, false); }
int l_IsCloser2D(lua_State* L) { return Closer(L, true); }

// ---- Morton order

int l_MortonXYPosCompare(lua_State* L)
{
    GameObject *a = nullptr, *b = nullptr;
    // ReadObject can succeed with a null object, which is ordered below rather than refused; only
    // orFailed is an error.
    if (lua_gettop(L) != 2 || ReadObject(L, 1, a) == orFailed || ReadObject(L, 2, b) == orFailed)
        return FailInt(L, "Kesh::l_MortonXYPosCompare", 0);
    int r = 0;
    if (a == b) {
        r = 0;
    } else if (!a || !b) {
        r = a ? 1 : -1;
    } else if (a->GetPos() != b->GetPos()) {
        // As unsigned values negative coordinates sort after positive ones, -1 being 0xFFFFFFFF.
        const uint32_t ax = uint32_t(a->m_nPos[0]), ay = uint32_t(a->m_nPos[1]);
        const uint32_t bx = uint32_t(b->m_nPos[0]), by = uint32_t(b->m_nPos[1]);
        // The highest bit in which the objects differ decides, x before y at each bit, which
        // equals comparing interleaved coordinates without building a 64-bit code. (1, 0) sorts
        // before (0, 3): in bit 1 x agrees and y is 0 against 2, so the larger x in bit 0 is not
        // looked at.
        for (uint32_t m = 0x80000000u; m && r == 0; m >>= 1) {
            if ((ax & m) != (bx & m))
                r = (ax & m) < (bx & m) ? -1 : 1;
            else if ((ay & m) != (by & m))
                r = (ay & m) < (by & m) ? -1 : 1;
        }
        // x and y are equal here although the positions differ, so z is left to decide.
        if (r == 0)
            r = a->m_nPos[2] < b->m_nPos[2] ? -1 : 1;
    }
    lua_pushinteger(L, r);
    return 1;
}

const luaL_Reg s_Functions[] = {
    {"GetVelocity", l_GetVelocity},
    {"GetVelocityVector", l_GetVelocityVector},
    {"GetAcceleration", l_GetAcceleration},
    {"SetAcceleration", l_SetAcceleration},
    {"GetGravity", l_GetGravity},
    {"SetGravity", l_SetGravity},
    {"GetAccelerationAndFinalSpeed", l_GetAccelerationAndFinalSpeed},
    {"GetAccelerationAndStartSpeed", l_GetAccelerationAndStartSpeed},
    {"GetAccelerationAndTime", l_GetAccelerationAndTime},
    {"GetGravityFallTime", l_GetGravityFallTime},
    {"GetGravityAngleTime", l_GetGravityAngleTime},
    {"GetDist", l_GetDist},
    {"GetDist2D", l_GetDist2D},
    {"GetVisualDist", l_GetVisualDist},
    {"GetVisualDist2D", l_GetVisualDist2D},
    {"VectorTo", l_VectorTo},
    {"VectorTo2D", l_VectorTo2D},
    {"AngleToPoint", l_AngleToPoint},
    {"AngleToObject", l_AngleToObject},
    {"IsCloser", l_IsCloser},
    {"IsCloser2D", l_IsCloser2D},
    {"MortonXYPosCompare", l_MortonXYPosCompare},
    {nullptr, nullptr},
};

} // namespace

void RegisterObjectMotionFunctions(lua_State* L)
{
    LuaRegisterFunctions(L, "g_CObjectFuncs", s_Functions);
}

} // namespace Kesh
