// Script functions of spots: world transforms of an object's spots, spot types and ranges of
// entities, and moving objects onto spots (g_CObjectFuncs).
#include <string>

#include "Tamb/math/mathFixed.h"
#include "Tamb/math/mathRandom.h"
#include "Tamb/math/mathRotation.h"
#include "entities/entEntity.h"
#include "entities/entRegistry.h"
#include "objects/luaObjectArgs.h"
#include "objects/luaObjectFuncs.h"
#include "objects/objEntityLink.h"
#include "objects/objGameObject.h"

#include "lua/lauxlib.h"

namespace Kesh {

using namespace ObjLua;
using Tamb::Point;

namespace {

// (object [, spot]) with the spot a number when given.
GameObject* ObjectAndSpot(lua_State* L, bool bSpotRequired, int32_t& nSpot)
{
    const int n = lua_gettop(L);
    // Set before any check, so an omitted spot reads as -1. Arguments after the second are not
    // refused here; callers that need an exact count test it themselves.
    nSpot = -1;
    if (n < 1 || (bSpotRequired && n < 2))
        return nullptr;
    GameObject* p = LiveObject(L, 1);
    if (!p)
        return nullptr;
    if (n >= 2) {
        if (!IsNumber(L, 2))
            return nullptr;
        nSpot = Int(L, 2);
    }
    return p;
}

// Returns the number of values pushed, for callers that return it directly. Those that push more
// must add up the total by hand.
int PushXYZ(lua_State* L, const Point& p)
{
    lua_pushinteger(L, p.x);
    lua_pushinteger(L, p.y);
    lua_pushinteger(L, p.z);
    return 3;
}

// Holder for the four values that GetSpotLoc fills through references.
struct SpotLoc
{
    Point pos, axis;
    int32_t nAngle = 0, nScale = 0;
};

bool ReadSpotLoc(lua_State* L, const char* szName, SpotLoc& s)
{
    int32_t nSpot;
    GameObject* p = ObjectAndSpot(L, false, nSpot);
    // The value LuaReportNil leaves on the stack becomes the caller's single result, which is why
    // callers return 1 when this function gives false.
    if (!p) {
        LuaReportNil(L, szName);
        return false;
    }
    p->GetSpotLoc(nSpot, s.pos, s.axis, s.nAngle, s.nScale);
    return true;
}

int l_GetSpotLoc(lua_State* L)
{
    SpotLoc s;
    if (!ReadSpotLoc(L, "Kesh::l_GetSpotLoc", s))
        return 1;
    // Scripts rely on this order of results: position, angle, axis, scale.
    LuaPushPoint(L, s.pos);
    lua_pushinteger(L, s.nAngle);
    LuaPushPoint(L, s.axis);
    lua_pushinteger(L, s.nScale);
    return 4;
}

int l_GetSpotLocXYZ(lua_State* L)
{
    SpotLoc s;
    if (!ReadSpotLoc(L, "Kesh::l_GetSpotLocXYZ", s))
        return 1;
    PushXYZ(L, s.pos);
    lua_pushinteger(L, s.nAngle);
    PushXYZ(L, s.axis);
    lua_pushinteger(L, s.nScale);
    // Three for the position, one angle, three for the axis and one scale: 3 + 1 + 3 + 1 = 8.
    return 8;
}

int l_GetSpotLocPos(lua_State* L)
{
    SpotLoc s;
    if (!ReadSpotLoc(L, "Kesh::l_GetSpotLocPos", s))
        return 1;
    return LuaPushPoint(L, s.pos);
}

int l_GetSpotLocPosXYZ(lua_State* L)
{
    SpotLoc s;
    if (!ReadSpotLoc(L, "Kesh::l_GetSpotLocPosXYZ", s))
        return 1;
    return PushXYZ(L, s.pos);
}

int l_GetSpotPos(lua_State* L)
{
    int32_t nSpot;
    // With a wrong argument count ObjectAndSpot is not called and nSpot stays unset. That is
    // harmless only because p is null then and the function returns before reading it; the
    // functions below follow the same pattern.
    GameObject* p = lua_gettop(L) == 2 ? ObjectAndSpot(L, true, nSpot) : nullptr;
    if (!p)
        return LuaReportNil(L, "Kesh::l_GetSpotPos");
    return LuaPushPoint(L, p->GetSpotVisualPos(nSpot));
}

int l_GetSpotPosXYZ(lua_State* L)
{
    int32_t nSpot;
    GameObject* p = lua_gettop(L) == 2 ? ObjectAndSpot(L, true, nSpot) : nullptr;
    if (!p)
        return LuaReportNil(L, "Kesh::l_GetSpotPosXYZ");
    return PushXYZ(L, p->GetSpotVisualPos(nSpot));
}

int l_GetSpotVisualPos(lua_State* L)
{
    int32_t nSpot;
    GameObject* p = lua_gettop(L) == 2 ? ObjectAndSpot(L, true, nSpot) : nullptr;
    if (!p)
        return FailPoint(L, "Kesh::l_GetSpotVisualPos", kZero);
    return LuaPushPoint(L, p->GetSpotWorldPos(nSpot));
}

int l_GetSpotRotation(lua_State* L)
{
    int32_t nSpot;
    GameObject* p = lua_gettop(L) == 2 ? ObjectAndSpot(L, true, nSpot) : nullptr;
    if (!p)
        return FailInt(L, "Kesh::l_GetSpotRotation", 0);
    int32_t nAngle = 0;
    Point axis;
    p->GetSpotWorldOrientation(nSpot, nAngle, axis);
    // The angle goes first and the axis second, matching the order within l_GetSpotLoc.
    lua_pushinteger(L, nAngle);
    LuaPushPoint(L, axis);
    return 2;
}

int l_GetSpotVisualAxisAngle(lua_State* L)
{
    int32_t nSpot;
    GameObject* p = lua_gettop(L) == 2 ? ObjectAndSpot(L, true, nSpot) : nullptr;
    if (!p)
        return FailPoint(L, "Kesh::l_GetSpotVisualAxisAngle", kZero);
    int32_t nAngle = 0;
    Point axis;
    p->GetSpotVisualOrientation(nSpot, nAngle, axis);
    lua_pushinteger(L, nAngle);
    LuaPushPoint(L, axis);
    return 2;
}

int l_GetSpotScale(lua_State* L)
{
    int32_t nSpot;
    GameObject* p = lua_gettop(L) == 2 ? ObjectAndSpot(L, true, nSpot) : nullptr;
    if (!p)
        return FailInt(L, "Kesh::l_GetSpotScale", 0);
    lua_pushinteger(L, p->GetSpotWorldScale(nSpot));
    return 1;
}

int l_GetSpotVisualScale(lua_State* L)
{
    int32_t nSpot;
    GameObject* p = lua_gettop(L) == 2 ? ObjectAndSpot(L, true, nSpot) : nullptr;
    // Unlike its neighbours, reports nothing on bad arguments and just gives 0.
    lua_pushinteger(L, p ? p->GetSpotVisualScale(nSpot) : 0);
    return 1;
}

// Reduces a spot's axis and angle to one heading in the horizontal plane. A vertical axis needs no
// trigonometry; any other axis is handled by turning a test vector and measuring where it points.
int l_GetSpotAngle2D(lua_State* L)
{
    int32_t nSpot;
    GameObject* p = lua_gettop(L) == 2 ? ObjectAndSpot(L, true, nSpot) : nullptr;
    if (!p)
        return LuaReportNil(L, "Kesh::l_GetSpotAngle2D");
    SpotLoc s;
    p->GetSpotLoc(nSpot, s.pos, s.axis, s.nAngle, s.nScale);
    int32_t a;
    // Only x and y are tested, so a zero axis also takes the vertical branch and gives the plain
    // angle.
    if (s.axis.x != 0 || s.axis.y != 0) {
        // Turns a vector along x and drops its z in the next step. Points hold integers, so the
        // length of 4096 is what keeps the direction fine enough; a vector of length 1 would round
        // to a few directions.
        const Point v = RotateAroundAxisByAngle(Point(4096, 0, 0), s.axis, s.nAngle);
        a = Tamb::Atan2(v.y, v.x);
        // Brings a negative angle into the range from zero: minus a quarter turn becomes three
        // quarters.
        if (a < 0)
            a += Tamb::nFullTurn;
    } else {
        // A turn about an axis pointing down runs the other way when seen from above, so a quarter
        // turn about it is reported as three quarters of a full turn.
        a = s.axis.z < 0 ? Tamb::nFullTurn - s.nAngle : s.nAngle;
    }
    lua_pushinteger(L, a);
    return 1;
}

// Shared by the two functions below; bXYZ decides between three integers and one point. Exactly
// three arguments are needed, the last one a number handed on to GetSpotAxisVector.
int AxisVec(lua_State* L, const char* szName, bool bXYZ)
{
    int32_t nSpot;
    GameObject* p = lua_gettop(L) == 3 ? ObjectAndSpot(L, true, nSpot) : nullptr;
    if (!p || !IsNumber(L, 3))
        return LuaReportNil(L, szName);
    const Point v = GetSpotAxisVector(p, nSpot, Int(L, 3));
    return bXYZ ? PushXYZ(L, v) : LuaPushPoint(L, v);
}

int l_GetSpotAxisVec(lua_State* L) { return AxisVec(L, "Kesh::l_GetSpotAxisVec", false); }
int l_GetSpotAxisVecXYZ(lua_State* L) { return AxisVec(L, "Kesh::l_GetSpotAxisVecXYZ", true); }

// ---- spot types and ranges

// (object, type) or (entity, state, type); a type name EntitySpots lacks sets bFound false
// when bOptional, else fails.
struct TypeArgs
{
    // Filled only by the object form. pEntity can be null there even after a successful read, so
    // users of this struct test it.
    GameObject* pObject = nullptr;
    Entity* pEntity = nullptr;
    int32_t nState = 0;
    LuaSpot type;
};

bool ReadTypeArgs(lua_State* L, int nShort, int nLong, bool bOptional, TypeArgs& a)
{
    const int n = lua_gettop(L);
    // Must be set before LuaGetSpot runs, as it tells that call whether an unknown type name is
    // acceptable.
    a.type.m_bOptional = bOptional;
    if (n == nShort) {
        a.pObject = LiveObject(L, 1);
        if (!a.pObject)
            return false;
        // The object form takes the entity and state from the object as they are now; the entity
        // form takes both from the arguments.
        a.pEntity = a.pObject->m_pEntity;
        a.nState = a.pObject->m_nState;
        return LuaGetSpot(L, 2, a.type) == nullptr;
    }
    if (n != nLong)
        return false;
    // The LuaGet readers return null on success and something else on failure, so a true condition
    // here means a bad argument.
    if (LuaGetEntity(L, a.pEntity) || LuaGetState(L, 2, a.nState))
        return false;
    return LuaGetSpot(L, 3, a.type) == nullptr;
}

void TypeRange(const TypeArgs& a, int32_t& nFirst, int32_t& nEnd)
{
    // The range is half open: nEnd is one past the last spot. Zeroing both first makes a missing
    // entity or unknown type an empty range instead of an error.
    nFirst = nEnd = 0;
    if (a.pEntity && a.type.m_bFound)
        a.pEntity->GetSpotRange(a.nState, a.type.m_nSpot, nFirst, nEnd);
}

int l_HasSpot(lua_State* L)
{
    TypeArgs a;
    if (!ReadTypeArgs(L, 2, 3, true, a))
        return FailBool(L, "Kesh::l_HasSpot", false);
    int32_t nFirst, nEnd;
    TypeRange(a, nFirst, nEnd);
    // The origin type counts as present on any entity, even though its range may be empty. An
    // unknown type name gives false without a report.
    const bool b = a.type.m_bFound && a.pEntity && (a.type.m_nSpot == GetOriginSpotType() || nEnd > nFirst);
    lua_pushboolean(L, b);
    return 1;
}

// First and last index; (-1, -1) or (-1, -2) when empty.
void RangeResult(const TypeArgs& a, int32_t& nFirst, int32_t& nLast)
{
    int32_t nEnd;
    TypeRange(a, nFirst, nEnd);
    if (a.pEntity && a.type.m_bFound && nEnd > nFirst) {
        // Converts the half-open range to an inclusive one: 10 and 14 become 10 and 13.
        nLast = nEnd - 1;
        return;
    }
    nFirst = -1;
    // An ordinary type without spots gives -1 and -2, so a Lua loop from first to last runs zero
    // times. The origin type and an unknown name give -1 and -1, and the same loop runs once with
    // spot -1.
    nLast = !a.type.m_bFound || a.type.m_nSpot == GetOriginSpotType() ? -1 : -2;
}

int l_GetSpotRange(lua_State* L)
{
    TypeArgs a;
    int32_t nFirst = -1, nLast = -1;
    if (!ReadTypeArgs(L, 2, 3, true, a))
        Fail(L, "Kesh::l_GetSpotRange");
    else
        RangeResult(a, nFirst, nLast);
    lua_pushinteger(L, nFirst);
    lua_pushinteger(L, nLast);
    return 2;
}

int RangeEnd(lua_State* L, const char* szName, bool bLast)
{
    TypeArgs a;
    // Type names are not optional here, so an unknown one is reported, whereas l_GetSpotRange
    // answers it with -1 and -1.
    if (!ReadTypeArgs(L, 2, 3, false, a))
        return FailInt(L, szName, -1);
    int32_t nFirst, nLast;
    RangeResult(a, nFirst, nLast);
    // Folds the -2 that RangeResult may give into -1, so scripts have one value to test for an
    // empty range.
    lua_pushinteger(L, nFirst < 0 ? -1 : bLast ? nLast : nFirst);
    return 1;
}

int l_GetSpotBeginIndex(lua_State* L) { return RangeEnd(L, "Kesh::l_GetSpotBeginIndex", false); }
int l_GetSpotEndIndex(lua_State* L) { return RangeEnd(L, "Kesh::l_GetSpotEndIndex", true); }

// Takes (object, type), or (entity, state, type, number), where the number picks the spot. Without
// it the pick comes from the engine's random generator.
int l_GetRandomSpot(lua_State* L)
{
    const char* szName = "Kesh::l_GetRandomSpot";
    TypeArgs a;
    const int n = lua_gettop(L);
    if (n == 4 ? !IsNumber(L, 4) : n != 2)
        return FailInt(L, szName, -1);
    // Read before the stack is cut, since lua_settop drops argument 4. It is widened to 64 bits so
    // that the arithmetic below can't overflow.
    const int64_t nGiven = n == 4 ? int64_t(Int(L, 4)) : 0;
    // Leaves three or two arguments, the counts by which ReadTypeArgs tells its two forms apart.
    lua_settop(L, n == 4 ? 3 : 2);
    if (!ReadTypeArgs(L, 2, 3, false, a))
        return FailInt(L, szName, -1);
    if (!a.pEntity)
        return FailInt(L, szName, -1, "pEntity != NULL");
    // Drawn only after the arguments passed, so a failed call doesn't advance the generator. A
    // valid call on an empty range still does.
    const int64_t r = n == 4 ? nGiven : MersenneNext(GetEngineRandom());
    int32_t nFirst, nEnd;
    TypeRange(a, nFirst, nEnd);
    if (nEnd <= nFirst) {
        lua_pushinteger(L, -1);
        return 1;
    }
    // The remainder is taken non-negative: a negative number still picks inside the range.
    const int64_t c = int64_t(nEnd) - nFirst;
    // Example: with spots 10 to 13, c is 4. A number of -1 has remainder -1, plus 4 is 3, so spot
    // 13 is picked; 6 gives remainder 2 and spot 12.
    lua_pushinteger(L, nFirst + ((r % c) + c) % c);
    return 1;
}

int l_GetRandomSpotPos(lua_State* L)
{
    const int n = lua_gettop(L);
    GameObject* p = n == 2 || n == 3 ? LiveObject(L, 1) : nullptr;
    int32_t nState = p ? p->m_nState : 0;
    LuaSpot type;
    // The type is the last argument in both forms, so its index is n. Without a state argument the
    // object's current state is used.
    if (!p || (n == 3 && LuaGetState(L, 2, nState)) || LuaGetSpot(L, n, type))
        return FailInt(L, "Kesh::l_GetRandomSpotPos", -1);
    const int32_t nSpot = p->GetRandomSpot(nState, type.m_nSpot);
    // No matching spot is not an error: nothing is returned, which a script sees as nil when it
    // assigns the result.
    if (nSpot < 0)
        return 0;
    return LuaPushPoint(L, p->GetSpotVisualPos(nSpot));
}

int l_GetNearestSpot(lua_State* L)
{
    const int n = lua_gettop(L);
    GameObject* p = n == 3 || n == 4 ? LiveObject(L, 1) : nullptr;
    int32_t nState = p ? p->m_nState : 0;
    LuaSpot type;
    Point pt;
    // The point or object is last and the type just before it, hence n and n - 1 for both forms.
    // The null test on p must stay first, as it also covers a wrong argument count.
    if (!p || (n == 4 && LuaGetState(L, 2, nState)) || LuaGetSpot(L, n - 1, type) || LuaGetPointOrObjectPos(L, n, pt))
        return FailInt(L, "Kesh::l_GetNearestSpot", -1);
    lua_pushinteger(L, p->GetNearestSpot(nState, type.m_nSpot, pt));
    return 1;
}

int l_GetNearestSpotPlaneZ(lua_State* L)
{
    const int n = lua_gettop(L);
    GameObject* p = n == 3 || n == 4 ? LiveObject(L, 1) : nullptr;
    int32_t nState = p ? p->m_nState : 0;
    LuaSpot type;
    // Same layout as in l_GetNearestSpot, but the last argument is a plain height.
    if (!p || (n == 4 && LuaGetState(L, 2, nState)) || LuaGetSpot(L, n - 1, type) || !IsNumber(L, n))
        return FailInt(L, "Kesh::l_GetNearestSpotPlaneZ", -1);
    lua_pushinteger(L, p->GetNearestSpotPlaneZ(nState, type.m_nSpot, Int(L, n)));
    return 1;
}

// (entity, number) for the entity spot-record functions.
Entity* EntityAndIndex(lua_State* L, int32_t& nSpot)
{
    // Null means bad arguments only. Whether the entity has a spot with this number is left to the
    // callers, which ask HasSpot before reading any spot record.
    Entity* e = nullptr;
    if (lua_gettop(L) != 2 || LuaGetEntity(L, e) || !IsNumber(L, 2))
        return nullptr;
    nSpot = Int(L, 2);
    return e;
}

int l_GetAllSpots(lua_State* L)
{
    Entity* e = nullptr;
    int32_t nState = 0;
    if (lua_gettop(L) != 2 || LuaGetEntity(L, e) || LuaGetState(L, 2, nState))
        return FailInt(L, "Kesh::l_GetAllSpots", -1);
    int32_t nFirst, nEnd;
    e->GetStateSpotIndices(nState, nFirst, nEnd);
    const bool bAny = nEnd > nFirst;
    // The engine's range excludes its end, while scripts get the last index itself. An empty state
    // gives -1 twice.
    lua_pushinteger(L, bAny ? nFirst : -1);
    lua_pushinteger(L, bAny ? nEnd - 1 : -1);
    return 2;
}

int l_HasSpotIdx(lua_State* L)
{
    int32_t nSpot;
    Entity* e = EntityAndIndex(L, nSpot);
    if (!e) {
        Fail(L, "Kesh::l_HasSpotIdx");
        lua_pushstring(L, "");
        return 1;
    }
    lua_pushboolean(L, e->HasSpot(nSpot));
    return 1;
}

int l_GetSpotName(lua_State* L)
{
    int32_t nSpot;
    Entity* e = EntityAndIndex(L, nSpot);
    if (!e) {
        Fail(L, "Kesh::l_GetSpotName");
        lua_pushstring(L, "");
        return 1;
    }
    // lua_pushstring makes its own copy, so the character pointer has to last only for this call.
    lua_pushstring(L, e->HasSpot(nSpot) ? e->GetSpotName(nSpot).c_str() : "");
    return 1;
}

int l_GetSpotsType(lua_State* L)
{
    int32_t nSpot;
    Entity* e = EntityAndIndex(L, nSpot);
    if (!e)
        return FailInt(L, "Kesh::l_GetSpotsType", -1);
    // A valid number without a spot gives -1 and no report.
    lua_pushinteger(L, e->HasSpot(nSpot) ? e->GetSpotTypeId(nSpot) : -1);
    return 1;
}

int l_GetAttachBone(lua_State* L)
{
    Entity* e = nullptr;
    LuaSpot spot;
    if (lua_gettop(L) != 2 || LuaGetEntity(L, e) || LuaGetSpot(L, 2, spot))
        return FailInt(L, "Kesh::l_GetAttachBone", -1);
    lua_pushstring(L, e->HasSpot(spot.m_nSpot) ? e->GetSpotBone(spot.m_nSpot).c_str() : "");
    return 1;
}

int l_GetSpotAnnotation(lua_State* L)
{
    int32_t nSpot;
    Entity* e = EntityAndIndex(L, nSpot);
    if (!e)
        return LuaReportNil(L, "Kesh::l_GetSpotAnnotation");
    // A missing spot and a spot without a note are treated alike: nothing is returned and nothing
    // is reported. Only bad arguments lead to a report.
    const StrID note = e->HasSpot(nSpot) ? e->GetSpotNote(nSpot) : StrID();
    if (note.IsEmpty())
        return 0;
    lua_pushstring(L, note.c_str());
    return 1;
}

int l_GetEntitySpotScale(lua_State* L)
{
    int32_t nSpot;
    Entity* e = EntityAndIndex(L, nSpot);
    if (!e)
        return FailInt(L, "Kesh::l_GetEntitySpotScale", 0);
    // A missing spot gives 100, not 0, so scripts that scale by the result keep the size
    // unchanged.
    lua_pushinteger(L, e->HasSpot(nSpot) ? e->GetSpotScale(nSpot) : 100);
    return 1;
}

int l_GetEntitySpotAngle(lua_State* L)
{
    int32_t nSpot;
    Entity* e = EntityAndIndex(L, nSpot);
    if (!e)
        return FailPoint(L, "Kesh::l_GetEntitySpotAngle", kZero);
    lua_pushinteger(L, e->HasSpot(nSpot) ? e->GetSpotAngle(nSpot) : 0);
    return 1;
}

// Argument 1 as an entity name only; null when the name is not registered.
bool EntityByName(lua_State* L, Entity*& e)
{
    StrID id;
    if (LuaGetStrID(L, 1, id))
        return false;
    // True with a null e means the name was readable but matches nothing; false means the argument
    // itself was bad. Callers turn the first into zero results and report only the second.
    e = id.IsEmpty() ? nullptr : GetEntityLink()->FindEntity(id);
    return true;
}

// Takes (name, spot) for the spot's local position, or (name, state, number, spot) for its
// position in that state. The spot is the last argument either way, which is why index n is used
// for it.
int l_GetEntitySpotPos(lua_State* L)
{
    const char* szName = "Kesh::l_GetEntitySpotPos";
    const int n = lua_gettop(L);
    Entity* e = nullptr;
    if ((n != 2 && n != 4) || !EntityByName(L, e) || !IsNumber(L, n))
        return FailPoint(L, szName, kZero);
    const int32_t nSpot = Int(L, n);
    if (n == 2)
        return LuaPushPoint(L, e && e->HasSpot(nSpot) ? e->GetSpotLocalPos(nSpot) : Point(0, 0, 0));
    int32_t nState = 0;
    if (LuaGetState(L, 2, nState) || !IsNumber(L, 3))
        return FailPoint(L, szName, kZero);
    Point pos(0, 0, 0);
    // Position is reset on failure because GetSpotPos receives it by reference and could have
    // written to it before giving up.
    if (!e || !e->GetSpotPos(nState, Int(L, 3), nSpot, pos, nullptr, nullptr))
        pos = Point(0, 0, 0);
    return LuaPushPoint(L, pos);
}

int l_GetEntitySpotData(lua_State* L)
{
    const char* szName = "Kesh::l_GetEntitySpotData";
    Entity* e = nullptr;
    int32_t nState = 0;
    if (lua_gettop(L) != 4 || !EntityByName(L, e) || LuaGetState(L, 2, nState) || !IsNumber(L, 3) || !IsNumber(L, 4))
        return LuaReportNil(L, szName);
    Point pos(0, 0, 0), axis(0, 0, 0);
    int32_t nAngle = 0;
    // The state is checked before the position is asked for, which the four-argument form of
    // l_GetEntitySpotPos does not do. Any miss gives zeros for all three results, without a
    // report.
    if (!e || !GetEntityLink()->HasState(e, nState) || !e->GetSpotPos(nState, Int(L, 3), Int(L, 4), pos, &axis, &nAngle)) {
        pos = axis = Point(0, 0, 0);
        nAngle = 0;
    }
    // The axis comes before the angle here, the reverse of l_GetSpotLoc and l_GetSpotRotation.
    // Changing the order would break scripts without any error.
    LuaPushPoint(L, pos);
    LuaPushPoint(L, axis);
    lua_pushinteger(L, nAngle);
    return 3;
}

// ---- moving onto spots

int SetLocation(lua_State* L, const char* szName, GameObject* p, GameObject* pTarget, int32_t nSpot, int32_t nTime)
{
    // A refused move is reported as "result", which sets it apart from the bad-argument reports of
    // the callers.
    if (!SetLocationToSpot(p, pTarget, nSpot, nTime))
        return LuaReportNil(L, szName, "result");
    return 0;
}

int l_SetLocationToObjSpot(lua_State* L)
{
    const char* szName = "Kesh::l_SetLocationToObjSpot";
    const int n = lua_gettop(L);
    GameObject* p = n == 3 || n == 4 ? LiveObject(L, 1) : nullptr;
    // The target is read only once the moving object is known to be live, so testing pTarget alone
    // covers both objects and the argument count.
    GameObject* pTarget = p ? LiveObject(L, 2) : nullptr;
    if (!pTarget || !IsNumber(L, 3) || (n == 4 && !IsNumber(L, 4)))
        return LuaReportNil(L, szName);
    const int32_t nTime = n == 4 ? Int(L, 4) : 0;
    // An immediate move needs no extra component. For a timed one p is replaced by the returned
    // object before the move.
    if (nTime != 0)
        p = EnsureObjectComponents(p, cfComponentEx, L, 1);
    return SetLocation(L, szName, p, pTarget, Int(L, 3), nTime);
}

int RandomObjSpot(lua_State* L, const char* szName, bool bState)
{
    const int n = lua_gettop(L);
    // Both the index of the type argument and the argument count without a time. With bState it is
    // 4, so five arguments mean that a time was given.
    const int nBase = bState ? 4 : 3;
    GameObject* p = n == nBase || n == nBase + 1 ? LiveObject(L, 1) : nullptr;
    GameObject* pTarget = p ? LiveObject(L, 2) : nullptr;
    // Starts as the target's current state and is overwritten only in the form that passes one.
    int32_t nState = pTarget ? pTarget->m_nState : 0;
    LuaSpot type;
    if (!pTarget || (bState && LuaGetState(L, 3, nState)) || LuaGetSpot(L, nBase, type) ||
        (n == nBase + 1 && !IsNumber(L, n)))
        return LuaReportNil(L, szName);
    const int32_t nTime = n == nBase + 1 ? Int(L, n) : 0;
    // The spot is picked on the target, not on the object being moved, and the result goes to
    // SetLocation as it is.
    return SetLocation(L, szName, p, pTarget, pTarget->GetRandomSpot(nState, type.m_nSpot), nTime);
}

int l_SetLocationToRandomObjSpot(lua_State* L)
{
    return RandomObjSpot(L, "Kesh::l_SetLocationToRandomObjSpot", false);
}
int l_SetLocationToRandomObjStateSpot(lua_State* L)
{
    return RandomObjSpot(L, "Kesh::l_SetLocationToRandomObjStateSpot", true);
}

// GetSpotVisualRotation is the script name of l_GetSpotVisualAxisAngle. HasSpot, GetSpotScale and
// the other names shared with the globals are in the next table, so a name added here is reachable
// only as an object function.
const luaL_Reg s_Functions[] = {
    {"GetSpotLoc", l_GetSpotLoc},
    {"GetSpotLocXYZ", l_GetSpotLocXYZ},
    {"GetSpotLocPos", l_GetSpotLocPos},
    {"GetSpotLocPosXYZ", l_GetSpotLocPosXYZ},
    {"GetSpotPos", l_GetSpotPos},
    {"GetSpotPosXYZ", l_GetSpotPosXYZ},
    {"GetSpotVisualPos", l_GetSpotVisualPos},
    {"GetSpotRotation", l_GetSpotRotation},
    {"GetSpotVisualRotation", l_GetSpotVisualAxisAngle},
    {"GetSpotVisualScale", l_GetSpotVisualScale},
    {"GetSpotAngle2D", l_GetSpotAngle2D},
    {"GetSpotAxisVec", l_GetSpotAxisVec},
    {"GetSpotAxisVecXYZ", l_GetSpotAxisVecXYZ},
    {"GetRandomSpotPos", l_GetRandomSpotPos},
    {"GetNearestSpot", l_GetNearestSpot},
    {"GetNearestSpotPlaneZ", l_GetNearestSpotPlaneZ},
    {"SetLocationToObjSpot", l_SetLocationToObjSpot},
    {"SetLocationToRandomObjSpot", l_SetLocationToRandomObjSpot},
    {"SetLocationToRandomObjStateSpot", l_SetLocationToRandomObjStateSpot},
    {nullptr, nullptr},
};

// Registered as globals and again as object functions.
const luaL_Reg s_EntityFunctions[] = {
    {"HasSpot", l_HasSpot},
    {"GetSpotAnnotation", l_GetSpotAnnotation},
    {"HasSpotIdx", l_HasSpotIdx},
    {"GetSpotName", l_GetSpotName},
    {"GetSpotScale", l_GetSpotScale},
    {"GetEntitySpotAngle", l_GetEntitySpotAngle},
    {"GetEntitySpotScale", l_GetEntitySpotScale},
    {"GetAllSpots", l_GetAllSpots},
    {"GetSpotBone", l_GetAttachBone},
    {"GetRandomSpot", l_GetRandomSpot},
    {"GetSpotRange", l_GetSpotRange},
    {"GetSpotBeginIndex", l_GetSpotBeginIndex},
    {"GetSpotEndIndex", l_GetSpotEndIndex},
    {"GetSpotsType", l_GetSpotsType},
    {nullptr, nullptr},
};

// GetEntitySpotData and GetEntitySpotsData are two names for one function, so a change to it
// affects scripts using either.
const luaL_Reg s_GlobalFunctions[] = {
    {"GetEntitySpotPos", l_GetEntitySpotPos},
    {"GetEntitySpotData", l_GetEntitySpotData},
    {"GetEntitySpotsData", l_GetEntitySpotData},
    {nullptr, nullptr},
};

} // namespace

void RegisterObjectSpotFunctions(lua_State* L)
{
    // The entity table is registered twice, once among the object functions and once with a null
    // table name for the globals. Its functions must therefore cope with both kinds of call.
    LuaRegisterFunctions(L, "g_CObjectFuncs", s_Functions);
    LuaRegisterFunctions(L, "g_CObjectFuncs", s_EntityFunctions);
    LuaRegisterFunctions(L, nullptr, s_EntityFunctions);
    LuaRegisterFunctions(L, nullptr, s_GlobalFunctions);
}

} // namespace Kesh
