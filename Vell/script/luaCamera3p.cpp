// The table `camera3p`: the third-person camera of a view, whether or not it steers the view.
// The view is an optional last number (below 1: the current view; past the views in use:
// nothing is selected and the call fails). Points are game units, pitch and yaw arc-minutes,
// roll degrees, zoom percent, times milliseconds of game time. Failed checks are quiet (logged
// with verbose logging) and give no results, except AlignBehindCharacter and SetDefaultView,
// which report.
#include <algorithm>
#include <cmath>

#include "Kesh/objects/luaObjects.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaError.h"
#include "Kesh/session/sesViewsLayout.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/math/mathPoint.h"
#include "Vell/core/reEngine.h"
#include "Vell/script/luaCamera.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace Vell {

namespace {

// Null until the engine exists and holds a views layout, so callers test the result before using
// it.
Kesh::ViewsLayout* TpViews()
{
    return g_pEngine ? g_pEngine->m_pViews : nullptr;
}

// Tests the type itself, so a string such as "5", which Lua would convert to a number, is refused.
bool TpIsNum(lua_State* L, int i)
{
    return lua_type(L, i) == LUA_TNUMBER;
}

// Strict as well: nil or 0 is not taken for a boolean, so a left-out switch fails the check
// instead of reading as false or true.
bool TpIsBool(lua_State* L, int i)
{
    return lua_type(L, i) == LUA_TBOOLEAN;
}

// Rounded down and held to the int32 range (NaN: 0).
int32_t TpInt(lua_State* L, int i)
{
    // Flooring differs from a cast below zero: -1.5 becomes -2, while 2.9 becomes 2.
    const double d = std::floor(lua_tonumber(L, i));
    // NaN is the one value unequal to itself. It would pass both range tests below, and casting it
    // to an integer is undefined.
    if (!(d == d))
        return 0;
    // Both limits are exact in a double, and the tests must come before the cast, since converting
    // a double outside the int32 range is undefined.
    if (d >= 2147483647.0)
        return INT32_MAX;
    if (d <= -2147483648.0)
        return INT32_MIN;
    return int32_t(d);
}

// No results; the call stack goes to the log with verbose logging.
int TpQuiet(lua_State* L)
{
    if (Debug::g_bVerbose)
        Kesh::LuaReportMessage(L, "", 1);
    // Zero results read as nil where the script uses the call as a value.
    return 0;
}

// The camera of view argument i (0: none given, the current view); null when past the views.
ThirdPersonCam* TpCamAt(lua_State* L, int i)
{
    Kesh::ViewsLayout* v = TpViews();
    // With no views in use there is no current view either, so this test also covers calls without
    // a view number.
    if (!v || v->GetViewCount() <= 0)
        return nullptr;
    // Floored first, so a view of 0.5 becomes 0 and means the current view.
    const int32_t n = i > 0 ? TpInt(L, i) : 0;
    // -1 asks the layout for the camera of its current view.
    if (n < 1)
        return v->GetThirdPersonCam(-1);
    if (n > v->GetViewCount())
        return nullptr;
    // Script numbers start at 1 and the layout's at 0: with two views, 2 gives index 1, and 3 was
    // already refused above.
    return v->GetThirdPersonCam(n - 1);
}

// ([view]) functions: zero or one number.
ThirdPersonCam* TpViewOnly(lua_State* L)
{
    const int n = lua_gettop(L);
    // An explicit nil counts as an argument and is not a number, so f(nil) fails where f() takes
    // the current view.
    if (n > 1 || (n == 1 && !TpIsNum(L, 1)))
        return nullptr;
    // The argument count doubles as the index: 0 means no view was given, 1 that the view is
    // argument 1.
    return TpCamAt(L, n);
}

// (value [, view]) functions; bBool: the value is a boolean, else a number.
ThirdPersonCam* TpValueView(lua_State* L, bool bBool)
{
    const int n = lua_gettop(L);
    // The count is tested before the types, and the view's type only when there is a second
    // argument.
    if (n < 1 || n > 2 || (bBool ? !TpIsBool(L, 1) : !TpIsNum(L, 1)) || (n == 2 && !TpIsNum(L, 2)))
        return nullptr;
    return TpCamAt(L, n == 2 ? 2 : 0);
}

// (value [, time [, view]]) functions: the value checked by the caller; the time, 0 when absent.
ThirdPersonCam* TpTimedView(lua_State* L, int32_t& nTime)
{
    const int n = lua_gettop(L);
    // The view can only follow a time. (value, nil, 2) is refused because nil is no number, so a
    // script passes 0 as the time to reach the view.
    if (n < 1 || n > 3 || (n >= 2 && !TpIsNum(L, 2)) || (n == 3 && !TpIsNum(L, 3)))
        return nullptr;
    // Written only once the arguments have passed; on the null return above the caller's value
    // stays as it was.
    nTime = n >= 2 ? TpInt(L, 2) : 0;
    return TpCamAt(L, n == 3 ? 3 : 0);
}

// (object [, view]).
ThirdPersonCam* TpObjectView(lua_State* L, Kesh::GameObject*& o)
{
    const int n = lua_gettop(L);
    if (n < 1 || n > 2 || (n == 2 && !TpIsNum(L, 2)))
        return nullptr;
    o = nullptr;
    // LuaGetGameObject returns nonzero on failure. A read that succeeds but yields no object is
    // refused too, so callers that get a camera also have a non-null object.
    if (Kesh::LuaGetGameObject(L, 1, o) || !o)
        return nullptr;
    return TpCamAt(L, n == 2 ? 2 : 0);
}

// DetachObjects and Reset: exactly one number selects a view, anything else the current one.
ThirdPersonCam* TpAnyView(lua_State* L)
{
    // Arguments of the wrong kind or number do not fail here: (2, 1) or a string acts on the
    // current view. A single number past the views in use still gives null.
    return TpCamAt(L, lua_gettop(L) == 1 && TpIsNum(L, 1) ? 1 : 0);
}

int TpPushPoint(lua_State* L, const Tamb::Point& p)
{
    Kesh::LuaPushPoint(L, p);
    return 1;
}

int TpPushInt(lua_State* L, int32_t n)
{
    lua_pushinteger(L, n);
    return 1;
}

// ---- functions ----------------------------------------------------------------------------------

int l3p_AlignBehindCharacter(lua_State* L)
{
    // The view number is required here, unlike in the ([view]) functions; 0 names the current
    // view. Failure returns false, success returns nothing.
    ThirdPersonCam* c = lua_gettop(L) == 1 && TpIsNum(L, 1) ? TpCamAt(L, 1) : nullptr;
    if (!c)
    {
        Kesh::LuaReportError(L, "Vell::l3p_AlignBehindCharacter", "", 1);
        lua_pushboolean(L, false);
        return 1;
    }
    c->AlignBehindCharacter();
    return 0;
}

// Takes (pitch or boolean [, now [, view]]). A number is passed on as the pitch, false passes
// -5400 arc-minutes (-90 degrees), and true passes the checks but changes nothing.
int l3p_OverrideDefaultPitch(lua_State* L)
{
    const int n = lua_gettop(L);
    if (n < 1 || n > 3 || (!TpIsNum(L, 1) && !TpIsBool(L, 1)) || (n >= 2 && !TpIsBool(L, 2)) || (n == 3 && !TpIsNum(L, 3)))
        return TpQuiet(L);
    ThirdPersonCam* c = TpCamAt(L, n == 3 ? 3 : 0);
    if (!c)
        return TpQuiet(L);
    const bool bNow = n >= 2 && lua_toboolean(L, 2);
    // The type decides, not the truth value: the number 0 is a pitch of 0 and does not count as
    // false.
    if (TpIsNum(L, 1))
        c->OverrideDefaultPitch(bNow, TpInt(L, 1));
    else if (!lua_toboolean(L, 1))
        c->OverrideDefaultPitch(bNow, -5400);
    return 0;
}

int l3p_DistanceAtPitch(lua_State* L)
{
    ThirdPersonCam* c = TpValueView(L, false);
    return c ? TpPushInt(L, c->DistanceAtPitch(TpInt(L, 1))) : TpQuiet(L);
}

int l3p_EnableMouseControl(lua_State* L)
{
    ThirdPersonCam* c = TpValueView(L, true);
    if (!c)
        return TpQuiet(L);
    c->EnableMouseControl(lua_toboolean(L, 1) != 0);
    return 0;
}

int l3p_EnableController(lua_State* L)
{
    ThirdPersonCam* c = TpValueView(L, false);
    if (!c)
        return TpQuiet(L);
    // Changes one bit and keeps the others: mask 1 with controller 2 becomes 5. The & 31 keeps the
    // shift below the width of the mask, as a longer shift is undefined; 33 therefore means bit 1
    // and -1 means bit 31.
    c->SetControllerMask(c->GetControllerMask() | (1u << (uint32_t(TpInt(L, 1)) & 31)));
    return 0;
}

int l3p_DisableController(lua_State* L)
{
    ThirdPersonCam* c = TpValueView(L, false);
    if (!c)
        return TpQuiet(L);
    // The reverse of EnableController, with the same wrapping of the number: mask 7 without
    // controller 1 becomes 5.
    c->SetControllerMask(c->GetControllerMask() & ~(1u << (uint32_t(TpInt(L, 1)) & 31)));
    return 0;
}

int l3p_EnableCollisionAdjust(lua_State* L)
{
    ThirdPersonCam* c = TpValueView(L, true);
    if (!c)
        return TpQuiet(L);
    c->EnableCollisionAdjust(lua_toboolean(L, 1) != 0);
    return 0;
}

int l3p_EnableFollow(lua_State* L)
{
    ThirdPersonCam* c = TpValueView(L, true);
    if (!c)
        return TpQuiet(L);
    c->EnableFollow(lua_toboolean(L, 1) != 0);
    return 0;
}

int l3p_SetAutoRotate(lua_State* L)
{
    ThirdPersonCam* c = TpValueView(L, false);
    if (!c)
        return TpQuiet(L);
    // Goes through TpInt, so only whole values arrive: 1.7 is passed as 1 and -0.5 as -1.
    c->SetAutoRotate(float(TpInt(L, 1)));
    return 0;
}

int l3p_AttachObject(lua_State* L)
{
    Kesh::GameObject* o = nullptr;
    ThirdPersonCam* c = TpObjectView(L, o);
    if (!c)
        return TpQuiet(L);
    c->AttachObject(o);
    return 0;
}

int l3p_DetachObject(lua_State* L)
{
    Kesh::GameObject* o = nullptr;
    ThirdPersonCam* c = TpObjectView(L, o);
    if (!c)
        return TpQuiet(L);
    c->DetachObject(o);
    return 0;
}

int l3p_IsAttachedToObject(lua_State* L)
{
    Kesh::GameObject* o = nullptr;
    ThirdPersonCam* c = TpObjectView(L, o);
    if (!c)
        return TpQuiet(L);
    lua_pushboolean(L, c->IsAttachedToObject(o));
    return 1;
}

int l3p_DetachObjects(lua_State* L)
{
    // A missing camera is passed over without a log entry, even with verbose logging.
    if (ThirdPersonCam* c = TpAnyView(L))
        c->DetachObjects();
    return 0;
}

int l3p_Reset(lua_State* L)
{
    if (ThirdPersonCam* c = TpAnyView(L))
        c->Reset();
    return 0;
}

int l3p_GetFollowPos(lua_State* L)
{
    ThirdPersonCam* c = TpViewOnly(L);
    if (!c)
        return TpQuiet(L);
    const Tamb::Point p = c->GetFollowPos();
    // INT32_MIN in any coordinate marks that there is no follow position. The script then gets no
    // results, and nothing is logged because the arguments were fine.
    if (p.x == INT32_MIN || p.y == INT32_MIN || p.z == INT32_MIN)
        return 0;
    return TpPushPoint(L, p);
}

int l3p_SetDefaultView(lua_State* L)
{
    Kesh::ViewsLayout* v = TpViews();
    if (lua_gettop(L) != 1 || !TpIsNum(L, 1) || !v)
    {
        Kesh::LuaReportError(L, "Vell::l3p_SetDefaultView", "", 1);
        lua_pushnil(L);
        return 1;
    }
    // Widened to 64 bits because TpInt can return INT32_MIN, from which subtracting 1 would
    // overflow an int32.
    const int64_t n = int64_t(TpInt(L, 1)) - 1;
    // Out-of-range numbers are clamped rather than refused: with three views, 7 selects index 2
    // and 0 selects index 0. The inner max keeps the upper bound from falling to -1 when no view
    // is in use, as std::clamp needs its bounds in order.
    v->SetCurrentView(int(std::clamp<int64_t>(n, 0, std::max(v->GetViewCount() - 1, 0))));
    return 0;
}

int l3p_GetPitch(lua_State* L)
{
    ThirdPersonCam* c = TpViewOnly(L);
    return c ? TpPushInt(L, c->GetPitch()) : TpQuiet(L);
}

int l3p_GetYaw(lua_State* L)
{
    ThirdPersonCam* c = TpViewOnly(L);
    return c ? TpPushInt(L, c->GetYaw()) : TpQuiet(L);
}

int l3p_GetRoll(lua_State* L)
{
    ThirdPersonCam* c = TpViewOnly(L);
    return c ? TpPushInt(L, c->GetRoll()) : TpQuiet(L);
}

int l3p_GetRollOffset(lua_State* L)
{
    ThirdPersonCam* c = TpViewOnly(L);
    return c ? TpPushInt(L, c->GetRollOffset()) : TpQuiet(L);
}

int l3p_GetZoom(lua_State* L)
{
    ThirdPersonCam* c = TpViewOnly(L);
    // The camera holds hundredths of a percent: 15050 reads as 150, the remainder being dropped.
    // SetZoom multiplies by the same 100 through its Scale.
    return c ? TpPushInt(L, c->GetZoom() / 100) : TpQuiet(L);
}

int l3p_GetZoomTarget(lua_State* L)
{
    ThirdPersonCam* c = TpViewOnly(L);
    if (!c)
        return TpQuiet(L);
    int32_t nTarget = 0, nDuration = 0;
    // The script gets two results, the target in percent and then the duration.
    c->GetZoomTarget(nTarget, nDuration);
    lua_pushinteger(L, nTarget / 100);
    lua_pushinteger(L, nDuration);
    return 2;
}

// Setters of a number over a time.
template <void (ThirdPersonCam::*Set)(int32_t, int32_t), int32_t Scale>
int l3p_SetTimedValue(lua_State* L)
{
    int32_t nTime = 0;
    // TpTimedView leaves argument 1 to its caller, so its type is tested here first. SetZoom(150,
    // 500) then calls the setter with 150 * 100 = 15000 and 500 ms; the roll setters use a Scale
    // of 1 and pass the number as it is.
    ThirdPersonCam* c = lua_gettop(L) >= 1 && TpIsNum(L, 1) ? TpTimedView(L, nTime) : nullptr;
    if (!c)
        return TpQuiet(L);
    (c->*Set)(Tamb::WrapMul(TpInt(L, 1), Scale), nTime);
    return 0;
}

// Setters of a point over a time.
template <void (ThirdPersonCam::*Set)(const Tamb::Point&, int32_t)>
int l3p_SetTimedPoint(lua_State* L)
{
    Tamb::Point p;
    int32_t nTime = 0;
    // LuaGetPoint returns zero on success, hence the negation. Time and view are looked at only
    // after the point has been read.
    ThirdPersonCam* c = lua_gettop(L) >= 1 && !Kesh::LuaGetPoint(L, 1, p) ? TpTimedView(L, nTime) : nullptr;
    if (!c)
        return TpQuiet(L);
    (c->*Set)(p, nTime);
    return 0;
}

// The getter is a template argument, so each instance is a plain function whose address fits the
// registration table.
template <Tamb::Point (ThirdPersonCam::*Get)()>
int l3p_GetPoint(lua_State* L)
{
    ThirdPersonCam* c = TpViewOnly(L);
    return c ? TpPushPoint(L, (c->*Get)()) : TpQuiet(L);
}

int l3p_ClearLockedLookAt(lua_State* L)
{
    ThirdPersonCam* c = TpViewOnly(L);
    if (!c)
        return TpQuiet(L);
    c->ClearLockedLookAt();
    return 0;
}

int l3p_Activate(lua_State* L)
{
    return ActivateCamera(4, L);
}

// Takes no view argument and never fails: without a layout the answer is false.
int l3p_IsActive(lua_State* L)
{
    Kesh::ViewsLayout* v = TpViews();
    lua_pushboolean(L, v && v->IsCameraKind(Kesh::ckThirdPerson));
    return 1;
}

// The last entry must stay the null pair, which ends the list for whoever walks it. Setters made
// from the templates carry their scale here, so a new timed value needs its unit factor in its
// entry.
const luaL_Reg Tps_aFunctions[] = {
    {"AlignBehindCharacter", &l3p_AlignBehindCharacter},
    {"OverrideDefaultPitch", &l3p_OverrideDefaultPitch},
    {"DistanceAtPitch", &l3p_DistanceAtPitch},
    {"EnableMouseControl", &l3p_EnableMouseControl},
    {"EnableController", &l3p_EnableController},
    {"DisableController", &l3p_DisableController},
    {"EnableCollisionAdjust", &l3p_EnableCollisionAdjust},
    {"EnableFollow", &l3p_EnableFollow},
    {"SetAutoRotate", &l3p_SetAutoRotate},
    {"AttachObject", &l3p_AttachObject},
    {"DetachObject", &l3p_DetachObject},
    {"IsAttachedToObject", &l3p_IsAttachedToObject},
    {"DetachObjects", &l3p_DetachObjects},
    {"GetFollowPos", &l3p_GetFollowPos},
    {"SetDefaultView", &l3p_SetDefaultView},
    {"GetPitch", &l3p_GetPitch},
    {"GetYaw", &l3p_GetYaw},
    {"GetRoll", &l3p_GetRoll},
    {"SetRoll", &l3p_SetTimedValue<&ThirdPersonCam::SetRoll, 1>},
    {"GetRollOffset", &l3p_GetRollOffset},
    {"SetRollOffset", &l3p_SetTimedValue<&ThirdPersonCam::SetRollOffset, 1>},
    {"GetZoom", &l3p_GetZoom},
    {"GetZoomTarget", &l3p_GetZoomTarget},
    {"SetZoom", &l3p_SetTimedValue<&ThirdPersonCam::SetZoom, 100>},
    {"GetEyeOffset", &l3p_GetPoint<&ThirdPersonCam::GetEyeOffset>},
    {"SetEyeOffset", &l3p_SetTimedPoint<&ThirdPersonCam::SetEyeOffset>},
    {"GetLookAtOffset", &l3p_GetPoint<&ThirdPersonCam::GetLookAtOffset>},
    {"SetLookAtOffset", &l3p_SetTimedPoint<&ThirdPersonCam::SetLookAtOffset>},
    {"GetPan", &l3p_GetPoint<&ThirdPersonCam::GetPan>},
    {"SetPan", &l3p_SetTimedPoint<&ThirdPersonCam::SetPan>},
    {"GetEye", &l3p_GetPoint<&ThirdPersonCam::GetEye>},
    {"SetEye", &l3p_SetTimedPoint<&ThirdPersonCam::SetEye>},
    {"GetLookAt", &l3p_GetPoint<&ThirdPersonCam::GetLookAt>},
    {"SetLookAt", &l3p_SetTimedPoint<&ThirdPersonCam::SetLookAt>},
    {"GetLockedLookAt", &l3p_GetPoint<&ThirdPersonCam::GetLockedLookAt>},
    {"SetLockedLookAt", &l3p_SetTimedPoint<&ThirdPersonCam::SetLockedLookAt>},
    {"ClearLockedLookAt", &l3p_ClearLockedLookAt},
    {"Reset", &l3p_Reset},
    {"Activate", &l3p_Activate},
    {"IsActive", &l3p_IsActive},
    {nullptr, nullptr},
};

} // namespace

// The array has static storage, so the pointer stays valid and the caller must not free it.
const luaL_Reg* GetCamera3pFunctions()
{
    return Tps_aFunctions;
}

} // namespace Vell
