#include "Vell/script/luaCamera.h"

#include <cmath>
#include <mutex>

#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaError.h"
#include "Kesh/script/luaRegister.h"
#include "Kesh/session/sesCameras.h"
#include "Kesh/session/sesViewsLayout.h"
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

// Eye and look-at in game units; the frame is in world units (metres).
bool ReadPosLookAt(lua_State* L, Vec3& eye, Vec3& target)
{
    const int n = lua_gettop(L);
    Tamb::Point a, b;
    if (n < 2 || Kesh::LuaGetPoint(L, 1, a) || Kesh::LuaGetPoint(L, 2, b))
        return false;
    if (n >= 3 && !lua_isnumber(L, 3))
        return false;
    if (n >= 4 && !lua_isinteger(L, 4))
        return false;
    const auto ToWorld = [](int32_t v) { return v == Tamb::nInvalidZ ? 0.0f : float(v) * 0.01f; };
    eye = Vec3{ToWorld(a.x), ToWorld(a.y), ToWorld(a.z)};
    target = Vec3{ToWorld(b.x), ToWorld(b.y), ToWorld(b.z)};
    return true;
}

int l_MaxSetCamera(lua_State* L)
{
    Vec3 eye, target;
    if (!ReadPosLookAt(L, eye, target))
    {
        Kesh::LuaReportError(L, "Vell::LuaCameraSetPosLookAt", "", 1);
        return 0;
    }
    Kesh::ViewsLayout* v = Views();
    if (!v)
        return 0;
    std::lock_guard<std::recursive_mutex> lock(Kesh::g_CameraLock);
    Kesh::View* pView = v->GetView(-1);
    FrameController* c = pView->m_pActiveController;
    // Another kind of camera steers the view: nothing changes.
    if (!c || c != pView->m_pMaxCam || !c->m_pFrame)
        return 0;
    LookAtFrame f;
    BuildLookAtFrame(&f, eye, target, Vec3{0.0f, 0.0f, 1.0f});
    Transform& t = *c->m_pFrame;
    const Vec3 aRows[3] = {f.right, f.up, f.forward};
    for (int r = 0; r < 3; ++r)
    {
        t.m_aRot[r][0] = aRows[r].x;
        t.m_aRot[r][1] = aRows[r].y;
        t.m_aRot[r][2] = aRows[r].z;
    }
    t.SetPosition(f.origin.x, f.origin.y, f.origin.z);
    return 0;
}

} // namespace

void RegisterCameraLua(lua_State* L)
{
    static const luaL_Reg s_aMax[] = {
        {"Activate", &l_MaxActivate},
        {"IsActive", &l_MaxIsActive},
        {"SetCamera", &l_MaxSetCamera},
        {nullptr, nullptr},
    };
    const int nTop = lua_gettop(L);
    Kesh::LuaRegisterFunctions(L, "cameraMax", s_aMax);
    lua_settop(L, nTop);
}

} // namespace Vell
