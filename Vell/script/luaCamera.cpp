#include "Vell/script/luaCamera.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <mutex>

#include "Kesh/objects/luaObjects.h"
#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaError.h"
#include "Kesh/script/luaRegister.h"
#include "Kesh/session/sesCameras.h"
#include "Kesh/session/sesViewsLayout.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/math/mathPoint.h"
#include "Tamb/math/mathTransform.h"
#include "Vell/core/reEngine.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace Vell {

namespace {

Kesh::ViewsLayout* Views()
{
    return g_pEngine ? g_pEngine->m_pViews : nullptr;
}

int ActivateKind(lua_State* L, int nKind)
{
    if (lua_gettop(L) != 1 || !lua_isnumber(L, 1))
    {
        Kesh::LuaReportError(L, "Vell::ActivateCamera", "", 1);
        lua_pushnil(L);
        return 1;
    }
    Kesh::ViewsLayout* v = Views();
    if (!v)
        return 0;
    const lua_Number n = lua_tonumber(L, 1);
    if (n >= 1.0)
    {
        if (n <= double(v->GetViewCount()))
            v->ActivateCamera(nKind, int(n) - 1);
        return 0;
    }
    for (int i = 0; i < v->GetViewCount(); ++i)
        v->ActivateCamera(nKind, i);
    bool bLocked = false;
    if (Kesh::LuaCallGetBool(L, "IsCameraLocked", bLocked) && bLocked)
        v->LockCamera(0);
    return 0;
}

int l_MaxActivate(lua_State* L)
{
    return ActivateKind(L, Kesh::ckMax);
}

int l_MaxIsActive(lua_State* L)
{
    Kesh::ViewsLayout* v = Views();
    lua_pushboolean(L, v && v->IsCameraKind(Kesh::ckMax));
    return 1;
}

// Two points from nFirst on, then an optional time (a number) and, with bEasing, an optional
// easing index (an integer); both are checked but not used: the orbit camera moves at once.
// The points times fScale are world units (metres).
bool ReadPosLookAt(lua_State* L, int nFirst, float fScale, bool bEasing, Vec3& eye, Vec3& target)
{
    const int n = lua_gettop(L);
    Tamb::Point a, b;
    if (n < nFirst + 1 || Kesh::LuaGetPoint(L, nFirst, a) || Kesh::LuaGetPoint(L, nFirst + 1, b))
        return false;
    if (n >= nFirst + 2 && !lua_isnumber(L, nFirst + 2))
        return false;
    if (n >= nFirst + 3 && (!bEasing || !lua_isinteger(L, nFirst + 3)))
        return false;
    const auto ToWorld = [fScale](int32_t v) { return v == Tamb::nInvalidZ ? 0.0f : float(double(v) * fScale); };
    eye = Vec3{ToWorld(a.x), ToWorld(a.y), ToWorld(a.z)};
    target = Vec3{ToWorld(b.x), ToWorld(b.y), ToWorld(b.z)};
    return true;
}

// The rows and position of a frame.
void SetFrame(Transform& t, const Vec3& right, const Vec3& up, const Vec3& forward, const Vec3& pos)
{
    const Vec3 aRows[3] = {right, up, forward};
    for (int r = 0; r < 3; ++r)
    {
        t.m_aRot[r][0] = aRows[r].x;
        t.m_aRot[r][1] = aRows[r].y;
        t.m_aRot[r][2] = aRows[r].z;
    }
    t.SetPosition(pos.x, pos.y, pos.z);
}

// The orbit camera steering view i (negative: the current view) with a frame; null when another
// controller steers it or the view is not in use. Under the camera lock.
FrameController* OrbitController(Kesh::ViewsLayout& v, int i)
{
    if (i >= v.GetViewCount())
        return nullptr;
    Kesh::View* pView = v.GetView(i);
    FrameController* c = pView->m_pActiveController;
    return c && c == pView->m_pMaxCam && c->m_pFrame ? c : nullptr;
}

// Looks from eye to target with z up.
void PlaceOrbitFrame(int nView, const Vec3& eye, const Vec3& target)
{
    Kesh::ViewsLayout* v = Views();
    if (!v)
        return;
    std::lock_guard<std::recursive_mutex> lock(Kesh::g_CameraLock);
    FrameController* c = OrbitController(*v, nView);
    // Another kind of camera steers the view: nothing changes.
    if (!c)
        return;
    LookAtFrame f;
    BuildLookAtFrame(&f, eye, target, Vec3{0.0f, 0.0f, 1.0f});
    SetFrame(*c->m_pFrame, f.right, f.up, f.forward, f.origin);
}

int SetPosLookAt(lua_State* L, float fScale)
{
    Vec3 eye, target;
    if (!ReadPosLookAt(L, 1, fScale, true, eye, target))
    {
        Kesh::LuaReportError(L, "Vell::LuaCameraSetPosLookAt", "", 1);
        return 0;
    }
    PlaceOrbitFrame(-1, eye, target);
    return 0;
}

int l_MaxSetCamera(lua_State* L)
{
    return SetPosLookAt(L, 0.01f);
}

// Thousandths of game units.
int l_MaxSetCameraPrecise(lua_State* L)
{
    return SetPosLookAt(L, 0.00001f);
}

// (view, eye, look-at [, time]): below 1 the current view, past the views in use nothing.
int l_MaxSetCameraEx(lua_State* L)
{
    Vec3 eye, target;
    if (lua_gettop(L) < 1 || !lua_isnumber(L, 1) || !ReadPosLookAt(L, 2, 0.01f, false, eye, target))
    {
        Kesh::LuaReportError(L, "Vell::LuaCameraSetPosLookAtEx", "", 1);
        return 0;
    }
    const lua_Number n = std::floor(lua_tonumber(L, 1));
    Kesh::ViewsLayout* v = Views();
    if (!v || n > double(v->GetViewCount()))
        return 0;
    PlaceOrbitFrame(n >= 1.0 ? int(n) - 1 : -1, eye, target);
    return 0;
}

// Game units of a world coordinate, as the camera queries give them.
int32_t ToGameUnits(float f)
{
    const double d = std::trunc(double(f) * 100.0 + 0.1);
    return d >= 2147483647.0 ? INT32_MAX : d <= -2147483648.0 ? INT32_MIN : int32_t(d);
}

// ([view]) -> eye, look-at of the orbit camera; 0 is the first view, absent or negative the
// current one; (0, 0, no height) twice for any other controller.
int l_MaxGetPosLookAt(lua_State* L)
{
    const int nArgs = lua_gettop(L);
    if (nArgs > 1 || (nArgs == 1 && !lua_isnumber(L, 1)))
    {
        Kesh::LuaReportError(L, "Vell::LuaCameraGetPosLookAt", "", 1);
        lua_pushnil(L);
        return 1;
    }
    int nView = -1;
    if (nArgs == 1)
    {
        const lua_Number n = std::floor(lua_tonumber(L, 1));
        nView = !(n >= 0.0) ? -1 : n < 1.0 ? 0 : n > 1e6 ? 1000000 : int(n) - 1;
    }
    Tamb::Point eye(0, 0, Tamb::nInvalidZ), lookAt(0, 0, Tamb::nInvalidZ);
    if (Kesh::ViewsLayout* v = Views())
    {
        std::lock_guard<std::recursive_mutex> lock(Kesh::g_CameraLock);
        FrameController* c = OrbitController(*v, nView);
        if (c && c->m_pFrame->HasPosition())
        {
            const Transform& t = *c->m_pFrame;
            const Vec3& p = t.m_vPos;
            eye = Tamb::Point(ToGameUnits(p.x), ToGameUnits(p.y), ToGameUnits(p.z));
            lookAt = Tamb::Point(ToGameUnits(p.x + 5.0f * t.m_aRot[2][0]), ToGameUnits(p.y + 5.0f * t.m_aRot[2][1]),
                                 ToGameUnits(p.z + 5.0f * t.m_aRot[2][2]));
        }
    }
    Kesh::LuaPushPoint(L, eye);
    Kesh::LuaPushPoint(L, lookAt);
    return 2;
}

Vec3 Normalized(const Vec3& v)
{
    const float f = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return f > 0.0f ? Vec3{v.x / f, v.y / f, v.z / f} : Vec3{0.0f, 0.0f, 0.0f};
}

Vec3 Cross(const Vec3& a, const Vec3& b)
{
    return Vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// (eye, look-at, roll): points in thousandths of game units, the roll in arc-minutes about the
// viewing direction.
int l_MaxSetPositionLookatAndRoll(lua_State* L)
{
    Tamb::Point a, b;
    if (lua_gettop(L) != 3 || Kesh::LuaGetPoint(L, 1, a) || Kesh::LuaGetPoint(L, 2, b) || !lua_isnumber(L, 3))
    {
        Kesh::LuaReportError(L, "Vell::LuaSetPositionLookatAndRoll", "", 1);
        return 0;
    }
    const auto ToWorld = [](int32_t v) { return v == Tamb::nInvalidZ ? 0.0f : float(double(v) * 0.00001); };
    const Vec3 eye{ToWorld(a.x), ToWorld(a.y), ToWorld(a.z)};
    const Vec3 target{ToWorld(b.x), ToWorld(b.y), ToWorld(b.z)};
    const double fRoll = lua_tonumber(L, 3) * (2.0 * M_PI / 21600.0);
    const Vec3 f = Normalized(Vec3{target.x - eye.x, target.y - eye.y, target.z - eye.z});
    const Vec3 w{0.0f, float(std::sin(fRoll)), float(std::cos(fRoll))};
    const Vec3 r = Normalized(Cross(w, f));
    const Vec3 u = Cross(f, r);
    Kesh::ViewsLayout* v = Views();
    if (!v)
        return 0;
    std::lock_guard<std::recursive_mutex> lock(Kesh::g_CameraLock);
    if (FrameController* c = OrbitController(*v, -1))
        SetFrame(*c->m_pFrame, r, u, f, eye);
    return 0;
}

// (object [, view]): the orbit camera of the view (below 1: the current one) follows the object,
// which is drawn always from then on; nil or false: none. Failures are quiet.
int l_MaxSetAnimObj(lua_State* L)
{
    const int nArgs = lua_gettop(L);
    Kesh::GameObject* o = nullptr;
    if (nArgs < 1 || nArgs > 2 || (!lua_isnil(L, 1) && Kesh::LuaGetGameObject(L, 1, o)) ||
        (nArgs == 2 && !lua_isnumber(L, 2)))
    {
        if (Debug::g_bVerbose)
            Kesh::LuaReportMessage(L, "", 1);
        return 0;
    }
    const lua_Number n = nArgs == 2 ? std::floor(lua_tonumber(L, 2)) : 0.0;
    Kesh::ViewsLayout* v = Views();
    if (!v || n > double(v->GetViewCount()))
        return 0;
    if (o)
    {
        o = Kesh::EnsureObjectComponents(o, Kesh::cfComponentEx, L, 1);
        o->SetGameFlags(Kesh::gofAlwaysRenderable);
    }
    std::lock_guard<std::recursive_mutex> lock(Kesh::g_CameraLock);
    if (MaxCam* pCam = v->GetMaxCam(n >= 1.0 ? int(n) - 1 : -1))
        pCam->m_hAnimObj = o ? o->m_hHandle : 0;
    return 0;
}

} // namespace

void RegisterCameraLua(lua_State* L)
{
    static const luaL_Reg s_aMax[] = {
        {"Activate", &l_MaxActivate},
        {"IsActive", &l_MaxIsActive},
        {"SetCamera", &l_MaxSetCamera},
        {"SetCameraEx", &l_MaxSetCameraEx},
        {"SetCameraPrecise", &l_MaxSetCameraPrecise},
        {"GetPosLookAt", &l_MaxGetPosLookAt},
        {"SetPositionLookatAndRoll", &l_MaxSetPositionLookatAndRoll},
        {"SetAnimObj", &l_MaxSetAnimObj},
        {nullptr, nullptr},
    };
    const int nTop = lua_gettop(L);
    Kesh::LuaRegisterFunctions(L, "cameraMax", s_aMax);
    lua_settop(L, nTop);
}

} // namespace Vell
