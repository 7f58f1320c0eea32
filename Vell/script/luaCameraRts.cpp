// The table `cameraRTS`: the current view's strategy camera (whether it steers the view or not),
// and for SetCamera, GetEasingTime, GetEasingSpeed, GetPosLookAt and GetRightUp the one that steers
// it. Points are game units, zooms per mille, angles degrees, times milliseconds.
#include <cmath>
#include <cstdio>
#include <mutex>

#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaError.h"
#include "Kesh/session/sesEasing.h"
#include "Kesh/session/sesViewsLayout.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/math/mathFixed.h"
#include "Tamb/math/mathPoint.h"
#include "Vell/cameras/camRtsCam.h"
#include "Vell/core/reEngine.h"
#include "Vell/script/luaCamera.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace Vell {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Null before the engine and its layout exist; users test it before asking for a view.
Kesh::ViewsLayout* Views()
{
    return g_pEngine ? g_pEngine->m_pViews : nullptr;
}

// Accepts real numbers only, not strings that Lua could convert.
bool IsNum(lua_State* L, int i)
{
    return lua_type(L, i) == LUA_TNUMBER;
}

// A finite number; 0 for any other.
double Num(lua_State* L, int i)
{
    const double d = lua_tonumber(L, i);
    // Keeps NaN and the infinities out of the camera's floats, where they would spread through
    // later arithmetic.
    return std::isfinite(d) ? d : 0.0;
}

// Rounded down, as the engine's integer readers take numbers.
double Floor(lua_State* L, int i)
{
    // -1.2 becomes -2. View numbers and most properties are read this way, while results go out
    // through Trunc.
    return std::floor(Num(L, i));
}

// Toward zero, held to the int32 range (NaN: 0).
lua_Integer Trunc(double d)
{
    // NaN would slip past both range tests, and casting it is undefined, so it is caught first.
    if (!(d == d))
        return 0;
    // Held to int32 although lua_Integer may be wider, because several callers cast the result to
    // int32_t.
    if (d >= 2147483647.0)
        return INT32_MAX;
    if (d <= -2147483648.0)
        return INT32_MIN;
    return lua_Integer(std::trunc(d));
}

// Below 1 (or past the views in use) the current view.
int ViewIndex(Kesh::ViewsLayout& v, double n)
{
    // The view count must be above 0, which callers check first. With three views, 2 gives index
    // 1, while 0 or 5 gives the current view; a number past the end is not an error here.
    const int nCount = v.GetViewCount();
    if (n >= 1.0 && n <= double(nCount))
        return int(n) - 1;
    // A current view at or past the count falls back to the first view, so the index stays in
    // range.
    return v.GetCurrentView() < nCount ? v.GetCurrentView() : 0;
}

ViewRtsCam* ViewRts(Kesh::ViewsLayout& v, int i)
{
    // The cast gives null when the view's camera is of another class or absent, so the result
    // needs a test before use.
    return dynamic_cast<ViewRtsCam*>(v.GetRtsCam(i));
}

// The current view's strategy camera.
ViewRtsCam* CurrentRts()
{
    Kesh::ViewsLayout* v = Views();
    return v && v->GetViewCount() > 0 ? ViewRts(*v, ViewIndex(*v, 0.0)) : nullptr;
}

// The strategy camera steering view i.
ViewRtsCam* ActiveRts(Kesh::ViewsLayout& v, int i)
{
    // The range is tested before the index reaches the layout, since i may come straight from a
    // caller.
    if (i < 0 || i >= v.GetViewCount())
        return nullptr;
    ViewRtsCam* c = ViewRts(v, i);
    // Compares identity: a view whose active controller is some other camera gives null even
    // though its strategy camera exists.
    return c && v.GetActiveController(i) == c ? c : nullptr;
}

ViewRtsCam* CurrentActiveRts()
{
    Kesh::ViewsLayout* v = Views();
    return v && v->GetViewCount() > 0 ? ActiveRts(*v, ViewIndex(*v, 0.0)) : nullptr;
}

// Leaves nil on the stack and returns 1, so a function can end with "return Reported(...)".
// OptionalViewFromZero also relies on the result being nonzero.
int Reported(lua_State* L, const char* szName, const char* szCondition = "")
{
    Kesh::LuaReportError(L, szName, szCondition, 1);
    lua_pushnil(L);
    return 1;
}

// Pushes nothing; the caller decides what the script gets.
void Quiet(lua_State* L, const char* szMessage)
{
    if (Debug::g_bVerbose)
        Kesh::LuaReportMessage(L, szMessage, 1);
}

// The way back from WorldPoint, used for positions handed to scripts.
Tamb::Point GamePoint(const Vec3& v)
{
    return Tamb::Point(ToGameUnits(v.x), ToGameUnits(v.y), ToGameUnits(v.z));
}

// One world unit is 100 game units, so x = 250 becomes 2.5. A point without a height gets z = 0,
// so the height is no longer marked as missing afterwards.
Vec3 WorldPoint(const Tamb::Point& p)
{
    return Vec3{float(p.x * 0.01), float(p.y * 0.01), p.Is3D() ? float(p.z * 0.01) : 0.0f};
}

// The result for "no such camera": the script still receives a point, but one without a valid z.
const Tamb::Point s_NoPoint(0, 0, Tamb::nInvalidZ);

// ---- properties ---------------------------------------------------------------------------------

// The field as a number rounded down, or (where allowed) a string that scans as a decimal.
bool PropNumber(lua_State* L, const char* szKey, bool bString, float& out)
{
    // Expects the property table at stack index 2. The value is pushed on top, and out is written
    // only when the function returns true.
    lua_getfield(L, 2, szKey);
    bool bOk = false;
    if (lua_type(L, -1) == LUA_TNUMBER)
    {
        out = float(Floor(L, -1));
        bOk = true;
    }
    else if (bString && lua_type(L, -1) == LUA_TSTRING)
    {
        float f = 0.0f;
        // Accepts a string that begins with a number, so "12abc" gives 12, and refuses "inf" and
        // "nan". Fractions survive in strings, whereas a number is floored: "1.5" stays 1.5 but
        // 1.5 becomes 1.
        bOk = std::sscanf(lua_tostring(L, -1), "%f", &f) == 1 && std::isfinite(f);
        if (bOk)
            out = f;
    }
    // Runs on every path, so the stack height is the same however many properties are read.
    lua_pop(L, 1);
    return bOk;
}

// Both fields of a pair are read (the second even when the first is missing): true if both are set.
bool PropPair(lua_State* L, const char* szA, const char* szB, bool bString, float& a, float& b)
{
    // Kept in two locals because a single && would skip the second read. One half may be written
    // while the other is missing, so the outputs count only on a true result.
    const bool bA = PropNumber(L, szA, bString, a);
    const bool bB = PropNumber(L, szB, bString, b);
    return bA && bB;
}

void ApplyProperties(lua_State* L, ViewRtsCam& c)
{
    // Scratch values shared by all the reads below. They may hold leftovers from an earlier key,
    // so they are used only behind a true result.
    float a = 0.0f, b = 0.0f;
    // The paired limits go to the camera in one call, so a table with just one of the two keys
    // leaves both as they were.
    if (PropPair(L, "MinHeight", "MaxHeight", true, a, b))
        c.SetHeightLimits(a, b); // refuses a minimum of 0 or less, as a value of the wrong kind
    if (PropNumber(L, "HeightInertia", false, a))
        c.SetHeightInertia(a);
    if (PropPair(L, "MoveSpeedNormal", "MoveSpeedFast", false, a, b))
        c.SetMoveSpeeds(a, b);
    // Scripts give tenths: 25 sets a speed of 2.5, and l_GetProperties multiplies by 10 again.
    if (PropNumber(L, "RotateSpeed", false, a))
        c.SetRotateSpeed(a * 0.1f);
    if (PropNumber(L, "LookatDist", true, a))
        c.SetLookatDist(a);
    if (PropPair(L, "LowRotationRadius", "HighRotationRadius", false, a, b))
        c.SetRotationRadius(a, b);
    // Read as a number, not a boolean. After flooring, 0 clears the flag directly and any other
    // value goes through the setter; a missing key or another type leaves it alone.
    if (PropNumber(L, "CameraYawRestore", false, a))
    {
        if (a != 0.0f)
            c.SetYawRestore(true);
        else
            c.m_bYawRestore = false;
    }
    if (PropNumber(L, "UpDownSpeed", false, a))
        c.SetUpDownSpeed(int32_t(Trunc(a)));
    // Per mille to a factor: 500 and 2000 become 0.5 and 2.0.
    if (PropPair(L, "MinZoom", "MaxZoom", false, a, b))
        c.SetZoomLimits(a * 0.001f, b * 0.001f);
    lua_getfield(L, 2, "BBox");
    Tamb::Box box;
    // An absent box is skipped before the read is tried. LuaGetBox returns nonzero on failure, and
    // a box with its x bounds reversed or one that is not valid leaves the map box unchanged.
    if (!lua_isnil(L, -1) && !Kesh::LuaGetBox(L, -1, box) && box.min.x <= box.max.x && box.IsValid())
    {
        // The corners go over in world units; corners without a height both get z = 0.
        const Vec3 lo = WorldPoint(box.min), hi = WorldPoint(box.max);
        c.SetMapBox(lo, hi);
    }
    // Balances the lua_getfield above whether or not the box was taken.
    lua_pop(L, 1);
    // Per mille as well. This key can be set here but is not in the table that l_GetProperties
    // returns.
    if (PropNumber(L, "ScrollBorder", false, a))
        c.SetScrollBorder(a * 0.001f);
}

int l_SetProperties(lua_State* L)
{
    // Exactly two arguments are needed. l_Activate also calls this function directly, with the
    // stack arranged to match.
    if (lua_gettop(L) != 2)
    {
        Quiet(L, "Invalid number of arguments for function 'CameraRTS.SetProperties'");
        return 0;
    }
    if (!IsNum(L, 1))
    {
        Quiet(L, "'CameraRTS.SetProperties' - integer expected as first parameter");
        return 0;
    }
    if (!lua_istable(L, 2))
    {
        Quiet(L, "'CameraRTS.SetProperties' - table expected as first parameter");
        return 0;
    }
    Kesh::ViewsLayout* v = Views();
    if (!v || v->GetViewCount() <= 0)
        return 0;
    // Held for the whole update, so code that takes the same lock cannot see half of the new
    // properties. The mutex is recursive, so the thread that holds it may take it again.
    Lock lock(Kesh::g_CameraLock);
    // A view below 1 or past the end means the current one, so an unknown number still changes a
    // camera.
    if (ViewRtsCam* c = ViewRts(*v, ViewIndex(*v, Floor(L, 1))))
        ApplyProperties(L, *c);
    return 0;
}

int l_GetProperties(lua_State* L)
{
    if (lua_gettop(L) != 1)
    {
        Quiet(L, "Invalid number of arguments 'CameraRTS.GetProperties' expects 1 argument");
        return 0;
    }
    if (!IsNum(L, 1))
    {
        Quiet(L, "'CameraRTS.GetProperties' - integer expected as first parameter");
        return 0;
    }
    Kesh::ViewsLayout* v = Views();
    if (!v || v->GetViewCount() <= 0)
        return 0;
    Lock lock(Kesh::g_CameraLock);
    ViewRtsCam* c = ViewRts(*v, ViewIndex(*v, Floor(L, 1)));
    if (!c)
        return 0;
    // Reserves room for the 14 keys set below; a new key should raise the number, which is only a
    // size hint.
    lua_createtable(L, 0, 14);
    // Pushes the value above the table, which is then at -2, and lua_setfield removes the value
    // again. Fractions are cut toward zero, so a stored 12.7 reads as 12.
    auto Set = [L](const char* szKey, double d) {
        lua_pushinteger(L, Trunc(d));
        lua_setfield(L, -2, szKey);
    };
    Set("MinHeight", c->m_fMinHeight);
    Set("MaxHeight", c->m_fMaxHeight);
    Set("HeightInertia", c->m_fHeightInertia);
    Set("MoveSpeedNormal", c->m_fMoveSpeedNormal);
    Set("MoveSpeedFast", c->m_fMoveSpeedFast);
    // Undoes the factor 0.1 of SetProperties, as the factor 1000 on the zooms below undoes 0.001.
    Set("RotateSpeed", double(c->m_fRotateSpeed) * 10.0);
    Set("LookatDist", c->m_fLookAtDist);
    Set("LowRotationRadius", c->m_fLowRotationRadius);
    Set("HighRotationRadius", c->m_fHighRotationRadius);
    lua_pushboolean(L, c->m_bYawRestore);
    lua_setfield(L, -2, "CameraYawRestore");
    Set("UpDownSpeed", c->m_nUpDownSpeed);
    Set("MinZoom", double(c->m_fMinZoom) * 1000.0);
    Set("MaxZoom", double(c->m_fMaxZoom) * 1000.0);
    // The map box is kept in world units and goes back to the script in game units.
    Kesh::LuaPushBox(L, Tamb::Box(GamePoint(c->m_vMapBoxMin), GamePoint(c->m_vMapBoxMax)));
    lua_setfield(L, -2, "BBox");
    return 1;
}

// ---- activation, locking, moves -----------------------------------------------------------------

int l_Activate(lua_State* L)
{
    // Any result from the shared activation ends the call here, so the default tuning is applied
    // only when it returned none.
    if (const int n = ActivateCamera(3, L))
        return n;
    // The game's tuning: SetProperties(view, const.DefaultCameraRTS).
    lua_settop(L, 1);
    // The stack holds just the view here. This pushes `const` at 2 and then its field, or nil, at
    // 3.
    lua_getglobal(L, "const");
    if (lua_istable(L, -1))
        lua_getfield(L, -1, "DefaultCameraRTS");
    else
        lua_pushnil(L);
    // Drops `const`, leaving the view and the table as the exact two arguments l_SetProperties
    // expects. If the defaults are missing, nil sits in the second place, the table check there
    // refuses it quietly, and the properties stay as they are.
    lua_remove(L, 2);
    l_SetProperties(L);
    return 0;
}

int l_IsActive(lua_State* L)
{
    Kesh::ViewsLayout* v = Views();
    bool b = false;
    if (v && v->GetViewCount() > 0)
    {
        Lock lock(Kesh::g_CameraLock);
        const int i = ViewIndex(*v, 0.0);
        // The first test matters: with no controller and no strategy camera, two nulls would
        // compare equal and read as active.
        b = v->GetActiveController(i) && v->GetActiveController(i) == v->GetRtsCam(i);
    }
    lua_pushboolean(L, b);
    return 1;
}

int l_PrepareUnlocking(lua_State* L)
{
    if (lua_gettop(L) != 1 || !IsNum(L, 1))
        return Reported(L, "Vell::LuaCameraPrepareUnlocking");
    Lock lock(Kesh::g_CameraLock);
    if (ViewRtsCam* c = CurrentRts())
        c->PrepareUnlocking(float(Num(L, 1) * 0.001));
    return 0;
}

int l_SetYawRestore(lua_State* L)
{
    // Needs a real boolean, whereas the CameraYawRestore property is read as a number.
    if (lua_gettop(L) != 1 || !lua_isboolean(L, 1))
        return Reported(L, "Vell::LuaCameraSetYawRestore");
    Lock lock(Kesh::g_CameraLock);
    if (ViewRtsCam* c = CurrentRts())
        c->SetYawRestore(lua_toboolean(L, 1));
    return 0;
}

int l_GetYawRestore(lua_State* L)
{
    Lock lock(Kesh::g_CameraLock);
    ViewRtsCam* c = CurrentRts();
    // Without a strategy camera the answer is false rather than an error.
    lua_pushboolean(L, c && c->m_bYawRestore);
    return 1;
}

int l_SetLockedZ(lua_State* L)
{
    if (lua_gettop(L) != 2 || !IsNum(L, 1) || !IsNum(L, 2))
        return Reported(L, "Vell::LuaCameraSetLockedZ");
    Kesh::ViewsLayout* v = Views();
    if (!v || v->GetViewCount() <= 0)
        return 0;
    Lock lock(Kesh::g_CameraLock);
    // The height is stored as given, in whole game units: 150.9 becomes 150.
    if (ViewRtsCam* c = ViewRts(*v, ViewIndex(*v, Floor(L, 1))))
        c->m_nLockedZ = int32_t(Trunc(Floor(L, 2)));
    return 0;
}

int l_GetLockedZ(lua_State* L)
{
    if (lua_gettop(L) != 1 || !IsNum(L, 1))
        return Reported(L, "Vell::LuaCameraGetLockedZ");
    Kesh::ViewsLayout* v = Views();
    if (!v || v->GetViewCount() <= 0)
        return 0;
    Lock lock(Kesh::g_CameraLock);
    ViewRtsCam* c = ViewRts(*v, ViewIndex(*v, Floor(L, 1)));
    // INT32_MAX stands in when the view has no strategy camera. With no views at all, the function
    // has already returned without results.
    lua_pushinteger(L, c ? c->m_nLockedZ : INT32_MAX);
    return 1;
}

int l_IsMoving(lua_State* L)
{
    Lock lock(Kesh::g_CameraLock);
    ViewRtsCam* c = CurrentRts();
    // A missing camera counts as standing still.
    lua_pushboolean(L, c && c->IsMoving());
    return 1;
}

// Shared by the plain and the precise entry, which differ only in the flag handed to the camera.
// Time and easing are optional, but the easing can only follow a time.
int SetCamera(lua_State* L, bool bPrecise)
{
    const int n = lua_gettop(L);
    Tamb::Point eye, lookAt;
    // The easing must be of Lua's integer subtype, so 2 is accepted and 2.0 is reported.
    // LuaGetPoint returns nonzero on failure.
    if (n < 2 || n > 4 || Kesh::LuaGetPoint(L, 1, eye) || Kesh::LuaGetPoint(L, 2, lookAt) || (n >= 3 && !IsNum(L, 3)) ||
        (n >= 4 && !lua_isinteger(L, 4)))
        return Reported(L, "Vell::LuaCameraSetPosLookAt");
    const float fTime = n >= 3 ? float(Num(L, 3) * 0.001) : 0.0f;
    // An easing left out is passed as -1. Others are held to the int32 range before the cast.
    const int32_t nEasing = n >= 4 ? int32_t(Trunc(double(lua_tointeger(L, 4)))) : -1;
    Lock lock(Kesh::g_CameraLock);
    // If another controller steers the view, the call does nothing and reports no error.
    if (ViewRtsCam* c = CurrentActiveRts())
        c->SetPosLookAt(eye, lookAt, fTime, bPrecise, nEasing);
    return 0;
}

int l_SetCamera(lua_State* L)
{
    return SetCamera(L, false);
}

int l_SetCameraPrecise(lua_State* L)
{
    return SetCamera(L, true);
}

// Estimates how long an easing takes from the eye to a point. Failures are reported but return 0
// instead of nil, so the script can still calculate with the result.
int EasingTime(lua_State* L, bool b2D)
{
    const int n = lua_gettop(L);
    Tamb::Point p;
    if (n < 2 || n > 3 || Kesh::LuaGetPoint(L, 1, p) || !IsNum(L, 2) || (n == 3 && !IsNum(L, 3)))
    {
        Kesh::LuaReportError(L, "Vell::LuaCameraGetEasingTime", "", 1);
        lua_pushinteger(L, 0);
        return 1;
    }
    if (!Views())
    {
        Kesh::LuaReportError(L, "Vell::LuaCameraGetEasingTime", "Kesh::g_pGame", 1);
        lua_pushinteger(L, 0);
        return 1;
    }
    Lock lock(Kesh::g_CameraLock);
    ViewRtsCam* c = CurrentActiveRts();
    // Besides a strategy camera that steers the view, a frame is required.
    if (!c || !c->m_pFrame)
    {
        Kesh::LuaReportError(L, "Vell::LuaCameraGetEasingTime", "pFrame", 1);
        lua_pushinteger(L, 0);
        return 1;
    }
    // Brings the eye onto the whole game units that the script's point uses: 1.232 becomes 123
    // units and then 1.23, so a point read from the camera earlier is compared on the same grid.
    auto Rounded = [](float f) { return float(ToGameUnits(f)) * 0.01f; };
    // The vector from the eye to the point, in world units. A point without a height counts as z =
    // 0, not as level with the eye.
    Vec3 d{float(p.x * 0.01) - Rounded(c->m_vEye.x), float(p.y * 0.01) - Rounded(c->m_vEye.y),
           p.Is3D() ? float(p.z * 0.01) - Rounded(c->m_vEye.z) : -Rounded(c->m_vEye.z)};
    // The 2D form leaves height out of the distance here and out of the measured speed below, so
    // both describe the same plane.
    if (b2D)
        d.z = 0.0f;
    float fSpeed = 0.0f;
    // A given speed is in game units: 250 becomes 2.5.
    if (n == 3)
        fSpeed = float(Floor(L, 3) * 0.01);
    else
    {
        float v[3];
        // With no speed given, the length of the camera's present velocity is used: (3, 4, 0)
        // gives 5.
        c->GetVelocity(v);
        fSpeed = std::sqrt(v[0] * v[0] + v[1] * v[1] + (b2D ? 0.0f : v[2] * v[2]));
    }
    lua_Integer nMs = 0;
    const double e = Floor(L, 2);
    // The range is tested on the double, before the cast. An easing outside 0 to 9, or one without
    // a duration function, leaves the time at 0.
    if (e >= 0.0 && e <= 9.0)
        if (EasingDurationFn pfn = GetEasingDuration(int32_t(e)))
        {
            // Seconds to the nearest millisecond: 1.2346 gives 1235. Trunc then only limits the
            // range and turns NaN into 0.
            const double r = std::round(double(pfn(fSpeed, d)) * 1000.0);
            nMs = Trunc(r);
        }
    lua_pushinteger(L, nMs);
    return 1;
}

int l_GetEasingTime(lua_State* L)
{
    return EasingTime(L, false);
}

int l_GetEasingTime2D(lua_State* L)
{
    return EasingTime(L, true);
}

int l_GetEasingSpeed(lua_State* L)
{
    Lock lock(Kesh::g_CameraLock);
    ViewRtsCam* c = CurrentActiveRts();
    if (!c)
        return Reported(L, "Vell::LuaCameraGetEasingSpeed", "pCam");
    float v[3];
    c->GetVelocity(v);
    // The velocity is returned as a point, each component converted to game units.
    return Kesh::LuaPushPoint(L, GamePoint(Vec3{v[0], v[1], v[2]}));
}

// ([view]): 0 is the first view, absent or negative the current one.
int OptionalViewFromZero(lua_State* L, const char* szName, int& i)
{
    // Returns nonzero when the arguments were refused and a nil is already pushed; the caller must
    // return that number at once. On 0 the view is in i, with -1 for none.
    const int n = lua_gettop(L);
    if (n > 1 || (n == 1 && !IsNum(L, 1)))
        return Reported(L, szName);
    Kesh::ViewsLayout* v = Views();
    i = -1;
    if (v && v->GetViewCount() > 0)
    {
        const double d = n == 1 ? Floor(L, 1) : -1.0;
        // Counts from 0, unlike the other view arguments. With two views, 1 gives index 1, 2 gives
        // -1 and -3 gives the current view.
        i = d < 0.0 ? ViewIndex(*v, 0.0) : (d < double(v->GetViewCount()) ? int(d) : -1);
    }
    return 0;
}

int l_GetPosLookAt(lua_State* L)
{
    int i = -1;
    if (const int n = OptionalViewFromZero(L, "Vell::LuaCameraGetPosLookAt", i))
        return n;
    // Set beforehand so that the script gets two points in any case, even when no strategy camera
    // steers the view.
    Tamb::Point eye = s_NoPoint, lookAt = s_NoPoint;
    Lock lock(Kesh::g_CameraLock);
    // i is 0 or more only if the layout was found, so Views() is not dereferenced when null.
    if (ViewRtsCam* c = i >= 0 ? ActiveRts(*Views(), i) : nullptr)
        c->GetPosLookAtInts(eye, lookAt);
    Kesh::LuaPushPoint(L, eye);
    Kesh::LuaPushPoint(L, lookAt);
    return 2;
}

int l_GetRightUp(lua_State* L)
{
    int i = -1;
    if (const int n = OptionalViewFromZero(L, "Vell::LuaCameraGetRightAndUp", i))
        return n;
    Tamb::Point right = s_NoPoint, up = s_NoPoint;
    Lock lock(Kesh::g_CameraLock);
    // The camera's frame must exist as well; without it the two empty points are returned.
    if (ViewRtsCam* c = i >= 0 ? ActiveRts(*Views(), i) : nullptr; c && c->m_pFrame)
        c->GetRightAndUp(right, up);
    Kesh::LuaPushPoint(L, right);
    Kesh::LuaPushPoint(L, up);
    return 2;
}

// ---- queries of the current view's strategy camera ----------------------------------------------

int l_GetFramePosLookAt(lua_State* L)
{
    Lock lock(Kesh::g_CameraLock);
    ViewRtsCam* c = CurrentRts();
    if (!c)
        return 0;
    Kesh::ViewsLayout* v = Views();
    FrameController* a = v->GetActiveController(ViewIndex(*v, 0.0));
    // The eye comes from the frame of whatever controller steers the view, if that frame has a
    // position, and otherwise from the strategy camera. The look-at below is the strategy camera's
    // in both cases, so the two may belong to different cameras.
    const Vec3 eye = a && a->m_pFrame && a->m_pFrame->HasPosition() ? a->m_pFrame->m_vPos : c->m_vEye;
    Kesh::LuaPushPoint(L, GamePoint(eye));
    Kesh::LuaPushPoint(L, GamePoint(c->m_vLookAt));
    return 2;
}

// Also registered as GetRotateCenter, so a change here alters both script functions.
int l_GetLookAt(lua_State* L)
{
    Lock lock(Kesh::g_CameraLock);
    ViewRtsCam* c = CurrentRts();
    return c ? Kesh::LuaPushPoint(L, GamePoint(c->m_vLookAt)) : 0;
}

int l_GetRotationRadius(lua_State* L)
{
    Lock lock(Kesh::g_CameraLock);
    ViewRtsCam* c = CurrentRts();
    if (!c)
        return 0;
    // The radii go out in the unit they are held in, low before high, without the factor 100 used
    // for heights.
    lua_pushinteger(L, Trunc(c->m_fLowRotationRadius));
    lua_pushinteger(L, Trunc(c->m_fHighRotationRadius));
    return 2;
}

int l_GetHeightInterval(lua_State* L)
{
    Lock lock(Kesh::g_CameraLock);
    ViewRtsCam* c = CurrentRts();
    if (!c)
        return 0;
    // Held in world units: 12.5 is returned as 1250.
    lua_pushinteger(L, Trunc(double(c->m_fMinHeight) * 100.0));
    lua_pushinteger(L, Trunc(double(c->m_fMaxHeight) * 100.0));
    return 2;
}

int l_GetHeight(lua_State* L)
{
    Lock lock(Kesh::g_CameraLock);
    ViewRtsCam* c = CurrentRts();
    if (!c)
        return 0;
    // Height of the eye above the look-at point, not above the ground. The first term is widened
    // to lua_Integer, so the difference of two int32 values cannot overflow.
    lua_pushinteger(L, lua_Integer(ToGameUnits(c->m_vEye.z)) - ToGameUnits(c->m_vLookAt.z));
    return 1;
}

int l_GetLookatDist(lua_State* L)
{
    Lock lock(Kesh::g_CameraLock);
    ViewRtsCam* c = CurrentRts();
    if (!c)
        return 0;
    lua_pushinteger(L, Trunc(double(c->m_fLookAtDist) * 100.0));
    return 1;
}

int l_GetYaw(lua_State* L)
{
    Lock lock(Kesh::g_CameraLock);
    ViewRtsCam* c = CurrentRts();
    if (!c)
        return 0;
    // Taken in doubles so the differences cannot overflow. An eye straight above its look-at point
    // gives 0 for both, and so a yaw of 0.
    const double dx = double(ToGameUnits(c->m_vLookAt.x)) - ToGameUnits(c->m_vEye.x);
    const double dy = double(ToGameUnits(c->m_vLookAt.y)) - ToGameUnits(c->m_vEye.y);
    // With x as the first argument, the yaw is 0 along +y and 90 along +x, and runs from -180 to
    // 180. The factor is slightly above 180/pi, so a right angle comes to about 90.00007 and still
    // truncates to 90, not 89.
    lua_pushinteger(L, Trunc(std::atan2(dx, dy) * 57.295826));
    return 1;
}

int l_Rotate(lua_State* L)
{
    if (lua_gettop(L) != 2 || !IsNum(L, 1) || !IsNum(L, 2))
        return Reported(L, "Vell::LuaRTSCameraRotate");
    Lock lock(Kesh::g_CameraLock);
    if (ViewRtsCam* c = CurrentRts())
        c->Rotate(float(Num(L, 1) * 0.017453292519943295), float(Num(L, 2) * 0.001));
    return 0;
}

int l_GetCameraRotation(lua_State* L)
{
    if (lua_gettop(L) != 1 || !IsNum(L, 1))
        return Reported(L, "Vell::LuaRTSGetCameraRotation");
    Lock lock(Kesh::g_CameraLock);
    ViewRtsCam* c = CurrentRts();
    if (!c)
        return 0;
    Tamb::Point eye, lookAt;
    // The camera fills both points, which are pushed without conversion, unlike the world vectors
    // elsewhere in this table.
    c->GetRotated(float(Num(L, 1) * 0.017453292519943295), eye, lookAt);
    Kesh::LuaPushPoint(L, eye);
    Kesh::LuaPushPoint(L, lookAt);
    return 2;
}

int l_SetZoomLimits(lua_State* L)
{
    if (lua_gettop(L) != 2 || !IsNum(L, 1) || !IsNum(L, 2))
        return Reported(L, "Vell::LuaRTSCameraSetZoomLimits");
    Lock lock(Kesh::g_CameraLock);
    // The same per mille scale as MinZoom and MaxZoom in SetProperties, but fractions are kept
    // here: 500.5 passes 0.5005.
    if (ViewRtsCam* c = CurrentRts())
        c->SetZoomLimits(float(Num(L, 1) * 0.001), float(Num(L, 2) * 0.001));
    return 0;
}

int l_GetZoomLimits(lua_State* L)
{
    Lock lock(Kesh::g_CameraLock);
    ViewRtsCam* c = CurrentRts();
    if (!c)
        return 0;
    // Back to per mille, minimum first, so the two results fit the arguments of SetZoomLimits.
    lua_pushinteger(L, Trunc(double(c->m_fMinZoom) * 1000.0));
    lua_pushinteger(L, Trunc(double(c->m_fMaxZoom) * 1000.0));
    return 2;
}

int l_GetZoom(lua_State* L)
{
    Lock lock(Kesh::g_CameraLock);
    ViewRtsCam* c = CurrentRts();
    if (!c)
        return 0;
    lua_pushinteger(L, Trunc(double(c->m_fZoom) * 1000.0));
    return 1;
}

int l_SetZoom(lua_State* L)
{
    const int n = lua_gettop(L);
    if (n < 1 || n > 2 || !IsNum(L, 1) || (n == 2 && !IsNum(L, 2)))
        return Reported(L, "Vell::LuaRTSCameraSetZoom");
    Lock lock(Kesh::g_CameraLock);
    // SetZoom(1500, 250) passes a zoom of 1.5 and 0.25 seconds; without the second argument the
    // time is 0.
    if (ViewRtsCam* c = CurrentRts())
        c->SetZoom(float(Num(L, 1) * 0.001), n == 2 ? float(Num(L, 2) * 0.001) : 0.0f);
    return 0;
}

int l_Normalize(lua_State* L)
{
    Tamb::Point eye, lookAt;
    if (lua_gettop(L) != 2 || Kesh::LuaGetPoint(L, 1, eye) || Kesh::LuaGetPoint(L, 2, lookAt))
        return Reported(L, "Vell::LuaRTSCameraNormalize");
    Lock lock(Kesh::g_CameraLock);
    ViewRtsCam* c = CurrentRts();
    if (!c)
        return 0;
    // Normalize works on world vectors, so the points are converted on the way in and again on the
    // way out. Heights missing from the arguments enter as 0, and the results carry a z.
    Vec3 e = WorldPoint(eye), l = WorldPoint(lookAt);
    c->Normalize(e, l);
    Kesh::LuaPushPoint(L, GamePoint(e));
    Kesh::LuaPushPoint(L, GamePoint(l));
    return 2;
}

int l_ClampLookat(lua_State* L)
{
    Tamb::Point p;
    if (lua_gettop(L) != 1 || Kesh::LuaGetPoint(L, 1, p))
        return Reported(L, "Vell::LuaRTSCameraClampLookat");
    Lock lock(Kesh::g_CameraLock);
    // The point is adjusted in place; without a strategy camera the script gets it back as it was
    // given.
    if (ViewRtsCam* c = CurrentRts())
        c->ClampLookat(p);
    return Kesh::LuaPushPoint(L, p);
}

int l_ClampCameraInMapBoundaries(lua_State* L)
{
    const int n = lua_gettop(L);
    Tamb::Point eye, lookAt;
    // Either no arguments or exactly two points; a single point is reported.
    if (n != 0 && (n != 2 || Kesh::LuaGetPoint(L, 1, eye) || Kesh::LuaGetPoint(L, 2, lookAt)))
        return Reported(L, "Vell::LuaRTSCameraClampInMapBoundaries");
    Lock lock(Kesh::g_CameraLock);
    ViewRtsCam* c = CurrentRts();
    // Without arguments the camera clamps its own eye and look-at, and the script gets no results.
    if (n == 0)
    {
        if (c)
            c->ClampEyeLookAt();
        return 0;
    }
    // With points, the given pair is clamped and returned. If there is no strategy camera, the
    // same two points come back unchanged.
    if (c)
        c->ClampInMapBoundaries(eye, lookAt);
    Kesh::LuaPushPoint(L, eye);
    Kesh::LuaPushPoint(L, lookAt);
    return 2;
}

int l_GetBorder(lua_State* L)
{
    Lock lock(Kesh::g_CameraLock);
    ViewRtsCam* c = CurrentRts();
    if (!c)
        return 0;
    // World units to game units, cut toward zero: 2.5 gives 250.
    lua_pushinteger(L, Trunc(double(c->GetBorder()) * 100.0));
    return 1;
}

// GetPos and GetEye share one function, as do GetLookAt and GetRotateCenter. The null pair at the
// end closes the list and must remain last.
const luaL_Reg s_aRts[] = {
    {"Activate", &l_Activate},
    {"IsActive", &l_IsActive},
    {"SetProperties", &l_SetProperties},
    {"GetProperties", &l_GetProperties},
    {"PrepareUnlocking", &l_PrepareUnlocking},
    {"SetYawRestore", &l_SetYawRestore},
    {"GetYawRestore", &l_GetYawRestore},
    {"SetLockedZ", &l_SetLockedZ},
    {"GetLockedZ", &l_GetLockedZ},
    {"IsMoving", &l_IsMoving},
    {"SetCamera", &l_SetCamera},
    {"SetCameraPrecise", &l_SetCameraPrecise},
    {"GetEasingTime", &l_GetEasingTime},
    {"GetEasingTime2D", &l_GetEasingTime2D},
    {"GetEasingSpeed", &l_GetEasingSpeed},
    {"GetPosLookAt", &l_GetPosLookAt},
    {"GetRightUp", &l_GetRightUp},
    {"GetFramePosLookAt", &l_GetFramePosLookAt},
    {"GetPos", &LuaCameraGetPos},
    {"GetEye", &LuaCameraGetPos},
    {"GetLookAt", &l_GetLookAt},
    {"GetRotateCenter", &l_GetLookAt},
    {"GetRotationRadius", &l_GetRotationRadius},
    {"GetHeightInterval", &l_GetHeightInterval},
    {"GetHeight", &l_GetHeight},
    {"GetLookatDist", &l_GetLookatDist},
    {"GetYaw", &l_GetYaw},
    {"Rotate", &l_Rotate},
    {"GetCameraRotation", &l_GetCameraRotation},
    {"SetZoomLimits", &l_SetZoomLimits},
    {"GetZoomLimits", &l_GetZoomLimits},
    {"GetZoom", &l_GetZoom},
    {"SetZoom", &l_SetZoom},
    {"Normalize", &l_Normalize},
    {"ClampLookat", &l_ClampLookat},
    {"ClampCameraInMapBoundaries", &l_ClampCameraInMapBoundaries},
    {"GetBorder", &l_GetBorder},
    {nullptr, nullptr},
};

} // namespace

// Points to static storage, valid for the whole run and not to be freed.
const luaL_Reg* GetCameraRtsFunctions()
{
    return s_aRts;
}

} // namespace Vell
