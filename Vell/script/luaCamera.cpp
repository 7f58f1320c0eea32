/*
 * Lets Lua scripts read and steer the cameras of the engine's views, and fills the script tables
 * camera, cameraRTS, cameraFly, camera3p and cameraMax with the functions for it. A call first
 * checks its Lua arguments, then turns a view number counted from 1 into an index from 0, with -1
 * for no usable view, and then goes to the view's camera or controller, mostly under
 * Kesh::g_CameraLock. Bad arguments end in one of two ways: a message in verbose mode only, or a
 * reported error, mostly with nil as the result. The orbit and flying cameras are changed only
 * while a controller of that class steers the view.
 */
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
#include "Kesh/script/luaHelpers.h"
#include "Kesh/script/luaRegister.h"
#include "Kesh/session/sesCameras.h"
#include "Kesh/session/sesViewsLayout.h"
#include "Kesh/terrain/geTerrain.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/math/mathFixed.h"
#include "Tamb/math/mathPoint.h"
#include "Tamb/math/mathTransform.h"
#include "Vell/cameras/camViewCamera.h"
#include "Vell/core/reEngine.h"
#include "Vell/scene/reFrustum.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace Vell {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Null while there is no engine or the engine has no views layout, so callers test the result
// before they use it.
Kesh::ViewsLayout* CamViews()
{
    return g_pEngine ? g_pEngine->m_pViews : nullptr;
}

// Tests the type itself, where lua_isnumber would also accept a string such as "10" that converts
// to a number.
bool CamIsNumber(lua_State* L, int i)
{
    return lua_type(L, i) == LUA_TNUMBER;
}

// A number argument floored, as the engine's integer readers take it (no integer value: 0).
double CamNumber(lua_State* L, int i)
{
    // The floor goes downwards for negatives too: 2.7 gives 2 and -0.5 gives -1. NaN and the
    // infinities pass through floor unchanged and become 0, which as a view number means the
    // current view.
    const double d = std::floor(lua_tonumber(L, i));
    return std::isfinite(d) ? d : 0.0;
}

int32_t CamInt(lua_State* L, int i)
{
    // The reader's own result is dropped, so n starts at 0 to have a value even if nothing is
    // stored in it.
    int32_t n = 0;
    Kesh::LuaGetInt(L, i, n);
    return n;
}

// The index of a view number: below 1 the current view; -1 past the views in use.
int CamViewIndex(Kesh::ViewsLayout& v, double n)
{
    const int nCount = v.GetViewCount();
    // With two views in use, 1 gives index 0, 2 gives 1, 3 gives -1 and 0 the current view. The
    // current view is checked against the count as well. The upper limit is compared as a double,
    // so a huge number is turned down before the cast to int could overflow.
    if (n < 1.0)
        return v.GetCurrentView() < nCount ? v.GetCurrentView() : -1;
    return n <= double(nCount) ? int(n) - 1 : -1;
}

// An optional view argument at i (absent: the current view): false when it is there and no
// number; nIndex -1 when it names no view in use.
bool CamOptionalView(lua_State* L, int i, Kesh::ViewsLayout& v, int& nIndex)
{
    // Absent means that the argument list is shorter than i. An explicit nil counts as present and
    // fails the number test below.
    if (lua_gettop(L) < i)
    {
        nIndex = CamViewIndex(v, 0.0);
        return true;
    }
    if (!CamIsNumber(L, i))
        return false;
    nIndex = CamViewIndex(v, CamNumber(L, i));
    return true;
}

// The two failure styles.
void CamQuiet(lua_State* L)
{
    // Outside verbose mode a quiet failure leaves no trace but the default result, or the lack of
    // one, that the caller gives back.
    if (Debug::g_bVerbose)
        Kesh::LuaReportMessage(L, "", 1);
}
// Leaves nil on the stack and returns the count 1, so a Lua function can end with a plain return
// of this call.
int CamReported(lua_State* L, const char* szName)
{
    Kesh::LuaReportError(L, szName, "", 1);
    lua_pushnil(L);
    return 1;
}

// The view of a function taking at most one optional view number; -1 (after a quiet failure)
// for another argument list or a view not in use.
int CamQuietView(lua_State* L, Kesh::ViewsLayout*& v)
{
    v = CamViews();
    int nIndex = -1;
    // The order matters: v is tested before it is dereferenced, and nIndex holds an answer only
    // once CamOptionalView has run. Callers that get -1 still push their default, so the script
    // receives a value either way.
    if (!v || lua_gettop(L) > 1 || !CamOptionalView(L, 1, *v, nIndex) || nIndex < 0)
    {
        CamQuiet(L);
        return -1;
    }
    return nIndex;
}

// The same for the reported functions.
int CamReportedView(lua_State* L, Kesh::ViewsLayout*& v, const char* szName)
{
    // Unlike CamReported this pushes nothing: the caller sees -1 and has to supply the nil itself.
    v = CamViews();
    int nIndex = -1;
    if (!v || lua_gettop(L) > 1 || !CamOptionalView(L, 1, *v, nIndex) || nIndex < 0)
    {
        Kesh::LuaReportError(L, szName, "", 1);
        return -1;
    }
    return nIndex;
}

// Half away from zero; no integer value gives 0.
lua_Integer CamRound(double d)
{
    const double r = std::round(d);
    if (!std::isfinite(r))
        return 0;
    // The limit lies a little below 2^63 (about 9.223e18), so whatever passes both tests fits the
    // integer cast. Values beyond it go to the end of the range.
    if (r >= 9.2e18)
        return INT64_MAX;
    if (r <= -9.2e18)
        return INT64_MIN;
    return lua_Integer(r);
}

// Clamps instead of wrapping: 3e9 gives 2147483647. Two nearly parallel planes in
// l_CameraGetViewArea can meet that far out.
int32_t CamRound32(double d)
{
    const lua_Integer n = CamRound(d);
    return n > INT32_MAX ? INT32_MAX : n < INT32_MIN ? INT32_MIN : int32_t(n);
}

// What l_CameraGetPos returns when the view can't be used or its frame has no position; a script
// can tell it from a real point at the origin.
const Tamb::Point s_InvalidPosition(INT32_MIN, INT32_MIN, INT32_MIN);

// ---- camera ---------------------------------------------------------------------------------

int l_CameraGetPos(lua_State* L)
{
    Kesh::ViewsLayout* v = nullptr;
    const int i = CamQuietView(L, v);
    Tamb::Point pos = s_InvalidPosition;
    if (i >= 0)
    {
        // Held over the test and the three reads, so that the coordinates come from one state of
        // the frame.
        Lock lock(Kesh::g_CameraLock);
        const Transform& t = v->GetView(i)->m_Frame;
        if (t.HasPosition())
            pos = Tamb::Point(ToGameUnits(t.m_vPos.x), ToGameUnits(t.m_vPos.y), ToGameUnits(t.m_vPos.z));
    }
    return Kesh::LuaPushPoint(L, pos);
}

int l_CameraLock(lua_State* L)
{
    Kesh::ViewsLayout* v = nullptr;
    const int i = CamReportedView(L, v, "Vell::LuaCameraLock");
    // The script gets nil after a failure and no value at all after a success.
    if (i < 0)
        return Kesh::LuaPushNil(L);
    v->LockCamera(i);
    return 0;
}

int l_CameraUnlock(lua_State* L)
{
    Kesh::ViewsLayout* v = nullptr;
    const int i = CamReportedView(L, v, "Vell::LuaCameraUnlock");
    if (i < 0)
        return Kesh::LuaPushNil(L);
    v->UnlockCamera(i);
    return 0;
}

// Gives true or false for a view in use and nil after a reported failure. A plain Lua condition
// treats nil like false, so a script has to compare with nil to tell them apart.
int l_CameraIsLocked(lua_State* L)
{
    Kesh::ViewsLayout* v = nullptr;
    const int i = CamReportedView(L, v, "Vell::LuaCameraIsLocked");
    if (i < 0)
        return Kesh::LuaPushNil(L);
    lua_pushboolean(L, v->IsCameraLocked(i));
    return 1;
}

// Row Z of a view's frame, under the camera lock.
Vec3 CamViewDirection(Kesh::ViewsLayout& v, int i)
{
    Lock lock(Kesh::g_CameraLock);
    const float* z = v.GetView(i)->m_Frame.m_aRot[2];
    // Returned by value, so the callers do their trigonometry after the lock is released.
    return Vec3{z[0], z[1], z[2]};
}

int l_CameraGetYaw(lua_State* L)
{
    Kesh::ViewsLayout* v = nullptr;
    const int i = CamQuietView(L, v);
    int32_t nYaw = 0;
    if (i >= 0)
    {
        const Vec3 z = CamViewDirection(*v, i);
        // Atan2 takes integers, so the components are scaled by 4096 first to keep their
        // fractions. The angle isn't divided by 60 as in l_CameraGetPitch: yaw comes out in
        // arc-minutes, pitch in whole degrees.
        nYaw = Kesh::NormalizeAngle(Tamb::Atan2(Tamb::TruncToInt32(z.y * 4096.0f), Tamb::TruncToInt32(z.x * 4096.0f)));
    }
    lua_pushinteger(L, nYaw);
    return 1;
}

int l_CameraGetPitch(lua_State* L)
{
    Kesh::ViewsLayout* v = nullptr;
    const int i = CamQuietView(L, v);
    int32_t nPitch = 0;
    if (i >= 0)
    {
        const Vec3 z = CamViewDirection(*v, i);
        // The height is negated so that looking down counts as positive. For the direction (0.6,
        // 0, -0.8) the arguments are 3276 and 2457, an angle of about 53 degrees.
        const int32_t p = Tamb::Atan2(Tamb::TruncToInt32(-z.z * 4096.0f),
                                      Tamb::TruncToInt32(std::sqrt(z.x * z.x + z.y * z.y) * 4096.0f));
        // Degrees, positive looking down.
        const int32_t d = p / 60;
        // Brings negative degrees into 0 to 359. An angle of -3187 arc-minutes divides to -53, as
        // the division cuts towards zero, and becomes 307; -59 arc-minutes already divides to 0.
        nPitch = d >= 0 ? d : d + 360;
    }
    lua_pushinteger(L, nPitch);
    return 1;
}

int l_CameraGetDirection(lua_State* L)
{
    Kesh::ViewsLayout* v = nullptr;
    const int i = CamQuietView(L, v);
    // The default for an unusable view is the X axis. A length of 1024 stands for 1, so scripts
    // get a direction in integers.
    Tamb::Point dir(1024, 0, 0);
    if (i >= 0)
    {
        Vec3 z;
        // Normalized first, so the result is about 1024 long whatever the scale of the frame's
        // row. The direction (0.6, 0, -0.8) becomes (614, 0, -819).
        Vec3Normalize(&z, CamViewDirection(*v, i));
        dir = Tamb::Point(Tamb::TruncToInt32(z.x * 1024.0f), Tamb::TruncToInt32(z.y * 1024.0f),
                          Tamb::TruncToInt32(z.z * 1024.0f));
    }
    return Kesh::LuaPushPoint(L, dir);
}

// The unlimited field of view of a view's camera in arc-minutes.
int CamGetFov(lua_State* L, bool bVertical)
{
    Kesh::ViewsLayout* v = nullptr;
    const int i = CamQuietView(L, v);
    lua_Integer nFov = 0;
    if (i >= 0)
    {
        Lock lock(Kesh::g_CameraLock);
        const Camera* c = v->GetCamera(i);
        // The factor is 180 x 60 / pi, radians to arc-minutes: 1.0472 radians, or 60 degrees,
        // gives 3600. The unlimited angles read here are other fields than the m_fFovX and m_fFovY
        // that l_CameraGetAspect uses.
        nFov = CamRound(double(bVertical ? c->m_fFovYUnlimited : c->m_fFovXUnlimited) * 3437.7467707849396);
    }
    lua_pushinteger(L, nFov);
    return 1;
}

int l_CameraGetFovX(lua_State* L)
{
    return CamGetFov(L, false);
}

int l_CameraGetFovY(lua_State* L)
{
    return CamGetFov(L, true);
}

// (angle [, time [, view]]), all numbers.
int CamSetFov(lua_State* L, bool bVertical, const char* szName)
{
    const int n = lua_gettop(L);
    Kesh::ViewsLayout* v = CamViews();
    int i = -1;
    // The view can only be given after a time, and a nil in the place of either is an error. The
    // index i stays -1 unless the checks before CamOptionalView pass.
    if (!v || n < 1 || n > 3 || !CamIsNumber(L, 1) || (n >= 2 && !CamIsNumber(L, 2)) || !CamOptionalView(L, 3, *v, i) ||
        i < 0)
        return CamReported(L, szName);
    const int32_t nAngle = CamInt(L, 1);
    // The script's time is in milliseconds: 500 becomes 0.5 seconds. Without a time the camera
    // gets 0.
    const float fSeconds = n >= 2 ? float(CamInt(L, 2)) * 0.001f : 0.0f;
    Lock lock(Kesh::g_CameraLock);
    Camera* c = v->GetCamera(i);
    if (bVertical)
        c->SetFovY(nAngle, fSeconds);
    else
        c->SetFovX(nAngle, fSeconds);
    return 0;
}

int l_CameraSetFovX(lua_State* L)
{
    return CamSetFov(L, false, "Vell::LuaCameraSetFovX");
}

int l_CameraSetFovY(lua_State* L)
{
    return CamSetFov(L, true, "Vell::LuaCameraSetFovY");
}

// width / height, 0 when either is not above 0.
float CamAspect(int32_t w, int32_t h)
{
    // Both sides are tested before the division: 1920 and 1080 give about 1.778, 1920 and 0 give
    // 0.
    return w > 0 && h > 0 ? float(w) / float(h) : 0.0f;
}

// (view, time, angle, width, height) or (view, time, angle1, width1, height1, angle2, width2,
// height2).
int l_CameraSetAutoFovX(lua_State* L)
{
    const char* szName = "Vell::LuaCameraSetAutoFovX";
    const int n = lua_gettop(L);
    Kesh::ViewsLayout* v = CamViews();
    if (!v || (n != 5 && n != 8))
        return CamReported(L, szName);
    // All arguments are checked before the first is used, so a bad one late in the list leaves the
    // camera as it was.
    for (int k = 1; k <= n; ++k)
        if (!CamIsNumber(L, k))
            return CamReported(L, szName);
    const int i = CamViewIndex(*v, CamNumber(L, 1));
    if (i < 0)
        return CamReported(L, szName);
    const float fSeconds = float(CamInt(L, 2)) * 0.001f;
    const float fFov1 = ArcMinutesToRadians(CamInt(L, 3));
    const float fAspect1 = CamAspect(CamInt(L, 4), CamInt(L, 5));
    // The short form with five arguments passes the same angle and aspect twice, as both ends of
    // the range.
    const float fFov2 = n == 8 ? ArcMinutesToRadians(CamInt(L, 6)) : fFov1;
    const float fAspect2 = n == 8 ? CamAspect(CamInt(L, 7), CamInt(L, 8)) : fAspect1;
    Lock lock(Kesh::g_CameraLock);
    v->GetCamera(i)->SetAutoFov(fSeconds, fFov1, fAspect1, fFov2, fAspect2);
    return 0;
}

// (scale [, effective [, view]]) -> round(scale x aspect).
int l_CameraGetAspect(lua_State* L)
{
    const int n = lua_gettop(L);
    Kesh::ViewsLayout* v = CamViews();
    int i = -1;
    // Nil is allowed here and counts as false, so a script can name a view without choosing the
    // effective aspect.
    const bool bEffectiveOk = n < 2 || lua_isboolean(L, 2) || lua_isnil(L, 2);
    if (!v || n < 1 || n > 3 || !CamIsNumber(L, 1) || !bEffectiveOk || !CamOptionalView(L, 3, *v, i) || i < 0)
    {
        // A quiet failure returns no value here, while the getters built on CamQuietView push a
        // default.
        CamQuiet(L);
        return 0;
    }
    // The scale is floored like other numbers, so 1.5 acts as 1. Scripts get the precision they
    // need from a large scale: 1000 with an aspect of 16 to 9 gives 1778.
    const double fScale = CamNumber(L, 1);
    const bool bEffective = n >= 2 && lua_toboolean(L, 2);
    double fAspect;
    {
        Lock lock(Kesh::g_CameraLock);
        const Camera* c = v->GetCamera(i);
        // The effective aspect follows from the current angles: the width and height of the view
        // at any distance are in the ratio of the tangents of the half angles. Otherwise the
        // camera's stored aspect is used.
        fAspect = bEffective ? std::tan(c->m_fFovX * 0.5f) / std::tan(c->m_fFovY * 0.5f) : c->m_fAspect;
    }
    lua_pushinteger(L, CamRound(fScale * fAspect));
    return 1;
}

int l_CameraGetViewport(lua_State* L)
{
    Kesh::ViewsLayout* v = nullptr;
    const int i = CamQuietView(L, v);
    // Stays a default box, and is returned as such, when the view can't be used.
    Tamb::Box box;
    if (i >= 0)
    {
        Lock lock(Kesh::g_CameraLock);
        box = v->GetViewport(i);
    }
    return Kesh::LuaPushBox(L, box);
}

int l_CameraSetViewport(lua_State* L)
{
    const int n = lua_gettop(L);
    Kesh::ViewsLayout* v = CamViews();
    Tamb::Box box;
    int i = -1;
    // LuaGetBox returns true when it fails, as LuaGetPoint does below, hence no negation here.
    if (!v || n < 1 || n > 2 || Kesh::LuaGetBox(L, 1, box) || !CamOptionalView(L, 2, *v, i) || i < 0)
    {
        CamQuiet(L);
        return 0;
    }
    Lock lock(Kesh::g_CameraLock);
    v->SetViewport(box, i);
    return 0;
}

int l_CameraGetViewCount(lua_State* L)
{
    Kesh::ViewsLayout* v = CamViews();
    // Gives 0 while there is no views layout, so a script loop over the views then does nothing.
    lua_pushinteger(L, v ? v->GetViewCount() : 0);
    return 1;
}

int l_CameraSetViewCount(lua_State* L)
{
    Kesh::ViewsLayout* v = CamViews();
    if (!v || lua_gettop(L) != 1 || !CamIsNumber(L, 1))
        return CamReported(L, "Vell::LuaCameraSetViewCount");
    Lock lock(Kesh::g_CameraLock);
    v->SetViewCount(CamInt(L, 1));
    return 0;
}

int l_CameraDeactivate(lua_State* L)
{
    // Takes the same argument as the Activate functions, exactly one view number, since it only
    // activates the kind that stands for no camera.
    return ActivateCamera(Kesh::ckNone, L);
}

// (border, point) on the first view or (view, border, point).
int l_CameraIsPointInView(lua_State* L)
{
    const int n = lua_gettop(L);
    Kesh::ViewsLayout* v = CamViews();
    Tamb::Point p;
    int i = -1;
    // The point is the last argument and the border the one before it, so both forms share these
    // tests. Any failure leaves i at -1 and ends in the one error branch below, which returns
    // false, not nil.
    if (v && (n == 2 || n == 3) && CamIsNumber(L, 1) && CamIsNumber(L, n - 1) && !Kesh::LuaGetPoint(L, n, p))
        i = n == 2 ? (v->GetViewCount() > 0 ? 0 : -1) : CamViewIndex(*v, CamNumber(L, 1));
    if (i < 0)
    {
        Kesh::LuaReportError(L, "Vell::LuaIsPointInView", "", 1);
        lua_pushboolean(L, false);
        return 1;
    }
    // Kept in 64 bits so that adding it to a viewport edge, or taking it off, can't overflow.
    const int64_t nBorder = CamInt(L, n - 1);
    int32_t px[2];
    Tamb::Box box;
    {
        // The projection and the viewport are read under one lock, so that pixel and box belong to
        // the same state.
        Lock lock(Kesh::g_CameraLock);
        // Behind the camera the mirrored pixel is tested as well.
        v->GetCamera(i)->GameToScreen(p, px);
        box = v->GetViewport(i);
    }
    // An empty viewport (the default) holds no point, whatever the border.
    const bool bEmpty = int64_t(box.max.x) - box.min.x < 1 || int64_t(box.max.y) - box.min.y < 1;
    // The lower edges are inside and the upper ones outside. For a viewport from 0 to 1920 and a
    // border of 10, the columns 10 to 1909 count as in view.
    lua_pushboolean(L, !bEmpty && px[0] >= box.min.x + nBorder && px[1] >= box.min.y + nBorder && px[0] < box.max.x - nBorder &&
                           px[1] < box.max.y - nBorder);
    return 1;
}

// The point of two planes at a height; false when their horizontal normals are parallel.
bool CamPlanesAtHeight(const Plane& p, const Plane& q, float z, float& x, float& y)
{
    // At a fixed z each plane becomes a line a x + b y = e, and the two lines are solved by
    // Cramer's rule. The planes x = 2 (a 1, d -2) and y = 3 (b 1, d -3) give e1 = 2, e2 = 3 and
    // det = -1, hence x = -2 / -1 = 2 and y = -3 / -1 = 3.
    const float e1 = -(p.c * z + p.d), e2 = -(q.c * z + q.d);
    const float det = p.b * q.a - q.b * p.a;
    if (det == 0.0f || !std::isfinite(det))
        return false;
    x = (e2 * p.b - e1 * q.b) / det;
    y = (e1 * q.a - e2 * p.a) / det;
    return true;
}

// The four corners of the current frame's view on the ground under the first view's camera.
int l_CameraGetViewArea(lua_State* L)
{
    Engine* e = g_pEngine;
    if (!e || !e->GetSceneMap())
    {
        lua_pushboolean(L, false);
        lua_pushstring(L, "no scene");
        return 2;
    }
    Frustum f;
    Tamb::Point eye(0, 0, 0);
    bool bPlaced = false;
    {
        // The frustum is copied under the same lock as the camera position is read, so the planes
        // can be used after its release.
        Lock lock(Kesh::g_CameraLock);
        e->CopyFrustum(f);
        Kesh::ViewsLayout* v = e->m_pViews;
        if (const Camera* c = v && v->GetViewCount() > 0 ? v->GetCamera(0) : nullptr; c && c->m_frame.HasPosition())
        {
            // Only x and y are set, as the point serves just to look up the terrain height.
            eye = Tamb::Point(ToGameUnits(c->m_frame.m_vPos.x), ToGameUnits(c->m_frame.m_vPos.y));
            bPlaced = true;
        }
    }
    // Without a terrain or a placed camera the corners are taken at height 0. The terrain's
    // heights are in 1/100 metre, the planes in metres.
    float z = 0.0f;
    if (const Kesh::Terrain* t = Kesh::GetCurrentTerrain(); t && bPlaced)
        z = float(t->GetHeight(eye)) * 0.01f;
    // Left with top, right with top, right with bottom, left with bottom.
    const Plane none{};
    // A plane past the frustum's count is replaced by an all-zero one. Its determinant with any
    // other plane is 0, so the corner fails with the math error instead of reading unset planes.
    auto side = [&](uint64_t k) -> const Plane& { return k < f.m_nPlanes ? f.m_planes[k] : none; };
    // By plane index, 1 is left, 2 right, 3 bottom and 4 top. The pairs go round the view, so the
    // four results form an outline in order.
    const int aPairs[4][2] = {{1, 4}, {2, 4}, {2, 3}, {1, 3}};
    Tamb::Point aCorners[4];
    for (int k = 0; k < 4; ++k)
    {
        float x = 0.0f, y = 0.0f;
        if (!CamPlanesAtHeight(side(aPairs[k][0]), side(aPairs[k][1]), z, x, y))
        {
            lua_pushboolean(L, false);
            lua_pushstring(L, "math error");
            return 2;
        }
        aCorners[k] = Tamb::Point(CamRound32(double(x) * 100.0), CamRound32(double(y) * 100.0));
    }
    // Pushed only after all four corners are found, so a failure returns just false and its text.
    for (const Tamb::Point& c : aCorners)
        Kesh::LuaPushPoint(L, c);
    return 4;
}

// ---- the controllers' tables ----------------------------------------------------------------

// The current view's active controller when it is of class T, under the camera lock.
template <class T>
T* CamActive(Kesh::ViewsLayout& v, int i)
{
    // The index is checked here because callers pass the current view without comparing it with
    // the count. A missing controller or one of another class gives null. The pointer is to be
    // used under the lock the caller already holds.
    if (i < 0 || i >= v.GetViewCount())
        return nullptr;
    return dynamic_cast<T*>(v.GetActiveController(i));
}

// The kind is a template argument because a luaL_Reg entry holds a bare function pointer, with no
// room for a value: each kind gets a function of its own.
template <int Kind>
int l_CamActivate(lua_State* L)
{
    return ActivateCamera(Kind, L);
}

template <int Kind>
int l_CamIsActive(lua_State* L)
{
    Kesh::ViewsLayout* v = CamViews();
    lua_pushboolean(L, v && v->IsCameraKind(Kind));
    return 1;
}

// Two points from nFirst on, then an optional time (a number) and, with bEasing, an optional
// easing index (an integer); both are checked but not used: these cameras move at once.
bool CamReadPosLookAt(lua_State* L, int nFirst, bool bEasing, Tamb::Point& eye, Tamb::Point& lookAt)
{
    const int n = lua_gettop(L);
    // LuaGetPoint returns true on failure. Both points are required.
    if (n < nFirst + 1 || Kesh::LuaGetPoint(L, nFirst, eye) || Kesh::LuaGetPoint(L, nFirst + 1, lookAt))
        return false;
    if (n >= nFirst + 2 && !CamIsNumber(L, nFirst + 2))
        return false;
    // The easing has to be an integer in Lua's sense, so 2.0 is turned down. Without bEasing a
    // further argument is itself an error, which is how l_MaxSetCameraEx limits its list to four.
    if (n >= nFirst + 3 && (!bEasing || !lua_isinteger(L, nFirst + 3)))
        return false;
    return true;
}

int l_FlySetCamera(lua_State* L)
{
    Tamb::Point eye, lookAt;
    // Bad arguments are reported with nil as the result, but a view steered by another class of
    // camera is left alone without a message.
    if (!CamReadPosLookAt(L, 1, true, eye, lookAt))
        return CamReported(L, "Vell::LuaCameraSetPosLookAt");
    Kesh::ViewsLayout* v = CamViews();
    if (!v)
        return 0;
    Lock lock(Kesh::g_CameraLock);
    if (FlyingCam* c = CamActive<FlyingCam>(*v, v->GetCurrentView()))
        c->SetPosLookAt(eye, lookAt);
    return 0;
}

// The orbit camera steering view i with a frame; null otherwise.
MaxCam* CamOrbit(Kesh::ViewsLayout& v, int i)
{
    // The frame is tested here once, so callers can dereference m_pFrame on any result that isn't
    // null.
    MaxCam* c = CamActive<MaxCam>(v, i);
    return c && c->m_pFrame ? c : nullptr;
}

int CamMaxPlace(lua_State* L, bool bPrecise)
{
    Tamb::Point eye, lookAt;
    if (!CamReadPosLookAt(L, 1, true, eye, lookAt))
        return CamReported(L, "Vell::LuaCameraSetPosLookAt");
    Kesh::ViewsLayout* v = CamViews();
    if (!v)
        return 0;
    Lock lock(Kesh::g_CameraLock);
    // Another kind of camera steers the view: nothing changes.
    if (MaxCam* c = CamOrbit(*v, v->GetCurrentView()))
        c->PlaceFrame(eye, lookAt, bPrecise);
    return 0;
}

int l_MaxSetCamera(lua_State* L)
{
    // Both variants read the same integer points; only the flag tells PlaceFrame which unit they
    // are in.
    return CamMaxPlace(L, false);
}

// Thousandths of game units.
int l_MaxSetCameraPrecise(lua_State* L)
{
    return CamMaxPlace(L, true);
}

// (view, eye, look-at [, time]): below 1 the current view, past the views in use nothing.
int l_MaxSetCameraEx(lua_State* L)
{
    Tamb::Point eye, lookAt;
    if (lua_gettop(L) < 1 || !CamIsNumber(L, 1) || !CamReadPosLookAt(L, 2, false, eye, lookAt))
        return CamReported(L, "Vell::LuaCameraSetPosLookAtEx");
    Kesh::ViewsLayout* v = CamViews();
    if (!v)
        return 0;
    const int i = CamViewIndex(*v, CamNumber(L, 1));
    Lock lock(Kesh::g_CameraLock);
    if (MaxCam* c = i >= 0 ? CamOrbit(*v, i) : nullptr)
        c->PlaceFrame(eye, lookAt, false);
    return 0;
}

// ([view]) -> eye, look-at of the orbit camera; 0 is the first view, absent or negative the
// current one; (0, 0, no height) twice for any other controller.
int l_MaxGetPosLookAt(lua_State* L)
{
    const int nArgs = lua_gettop(L);
    if (nArgs > 1 || (nArgs == 1 && !CamIsNumber(L, 1)))
        return CamReported(L, "Vell::LuaCameraGetPosLookAt");
    // Set before any lookup, so this is the answer for a missing view, another controller or a
    // frame without a position alike.
    Tamb::Point eye(0, 0, Tamb::nInvalidZ), lookAt(0, 0, Tamb::nInvalidZ);
    if (Kesh::ViewsLayout* v = CamViews())
    {
        int i = -1;
        if (nArgs == 0)
            i = CamViewIndex(*v, 0.0);
        else
        {
            const double n = CamNumber(L, 1);
            // Here 0 means the first view, unlike in the other functions, so it is raised to 1
            // before CamViewIndex would take it for the current view. Thus 0 and 1 both give index
            // 0, 2 gives 1 and -1 the current view.
            i = n < 0.0 ? CamViewIndex(*v, 0.0) : CamViewIndex(*v, n < 1.0 ? 1.0 : n);
        }
        Lock lock(Kesh::g_CameraLock);
        if (MaxCam* c = i >= 0 ? CamOrbit(*v, i) : nullptr; c && c->m_pFrame->HasPosition())
            FrameController::GetPosLookAt(eye, lookAt, *c->m_pFrame);
    }
    Kesh::LuaPushPoint(L, eye);
    Kesh::LuaPushPoint(L, lookAt);
    return 2;
}

// (eye, look-at, roll): points in thousandths of game units, the roll in arc-minutes about the
// viewing direction.
int l_MaxSetPositionLookatAndRoll(lua_State* L)
{
    Tamb::Point eye, lookAt;
    if (lua_gettop(L) != 3 || Kesh::LuaGetPoint(L, 1, eye) || Kesh::LuaGetPoint(L, 2, lookAt) || !CamIsNumber(L, 3))
        return CamReported(L, "Vell::LuaSetPositionLookatAndRoll");
    // For example 5400 arc-minutes, a quarter turn, becomes about 1.5708.
    const float fRoll = ArcMinutesToRadians(CamInt(L, 3));
    Kesh::ViewsLayout* v = CamViews();
    if (!v)
        return 0;
    Lock lock(Kesh::g_CameraLock);
    if (MaxCam* c = CamOrbit(*v, v->GetCurrentView()))
        SetFrameLookAtRoll(c, eye, lookAt, fRoll);
    return 0;
}

// (object [, view]): the orbit camera of the view (below 1: the current one) follows the object,
// which is drawn always from then on; nil or false: none. Failures are quiet.
int l_MaxSetAnimObj(lua_State* L)
{
    const int nArgs = lua_gettop(L);
    Kesh::GameObject* o = nullptr;
    // Nil is let through before the object is read and leaves o null, which later clears the
    // followed object.
    if (nArgs < 1 || nArgs > 2 || (!lua_isnil(L, 1) && Kesh::LuaGetGameObject(L, 1, o)) || (nArgs == 2 && !CamIsNumber(L, 2)))
    {
        CamQuiet(L);
        return 0;
    }
    Kesh::ViewsLayout* v = CamViews();
    const int i = v ? CamViewIndex(*v, nArgs == 2 ? CamNumber(L, 2) : 0.0) : -1;
    if (i < 0)
    {
        CamQuiet(L);
        return 0;
    }
    // Done before the camera lock is taken. The returned pointer replaces o, so the camera is
    // given the object that has the component.
    if (o)
        o = Kesh::EnsureObjectComponents(o, Kesh::cfComponentEx, L, 1);
    Lock lock(Kesh::g_CameraLock);
    // Fetched with GetMaxCam and not through CamOrbit, so the object can be set without a test
    // that this camera steers the view.
    if (MaxCam* c = v->GetMaxCam(i))
        c->SetAnimObj(o);
    return 0;
}

} // namespace

// Makes the position getter callable from other sources, as the function itself is local to this
// one.
int LuaCameraGetPos(lua_State* L)
{
    return l_CameraGetPos(L);
}

int ActivateCamera(int nKind, lua_State* L)
{
    if (lua_gettop(L) != 1 || !CamIsNumber(L, 1))
        return CamReported(L, "Vell::ActivateCamera");
    Kesh::ViewsLayout* v = CamViews();
    if (!v)
        return 0;
    const double n = CamNumber(L, 1);
    // A number from 1 on picks one view. Anything below means every view in use, not the current
    // view as in CamViewIndex.
    if (n >= 1.0)
    {
        const int i = CamViewIndex(*v, n);
        if (i < 0)
            return CamReported(L, "Vell::ActivateCamera");
        v->ActivateCamera(nKind, i);
        return 0;
    }
    for (int i = 0; i < v->GetViewCount(); ++i)
        v->ActivateCamera(nKind, i);
    bool bLocked = false;
    // Asked only after all views were switched: if the script function IsCameraLocked answers
    // true, the first view's camera is locked. Activating a single view returns before this.
    if (Kesh::LuaCallGetBool(L, "IsCameraLocked", bLocked) && bLocked && v->GetViewCount() > 0)
        v->LockCamera(0);
    return 0;
}

void RegisterCameraLua(lua_State* L)
{
    // GetPos and GetEye are two names for one function. The null pair ends each list, and the
    // lists are static because they are constant data shared by all calls.
    static const luaL_Reg s_aCamera[] = {
        {"GetPos", &l_CameraGetPos},
        {"GetEye", &l_CameraGetPos},
        {"Lock", &l_CameraLock},
        {"Unlock", &l_CameraUnlock},
        {"IsLocked", &l_CameraIsLocked},
        {"GetYaw", &l_CameraGetYaw},
        {"GetPitch", &l_CameraGetPitch},
        {"GetDirection", &l_CameraGetDirection},
        {"GetFovX", &l_CameraGetFovX},
        {"GetFovY", &l_CameraGetFovY},
        {"SetFovX", &l_CameraSetFovX},
        {"SetFovY", &l_CameraSetFovY},
        {"SetAutoFovX", &l_CameraSetAutoFovX},
        {"GetAspect", &l_CameraGetAspect},
        {"GetViewport", &l_CameraGetViewport},
        {"SetViewport", &l_CameraSetViewport},
        {"GetViewCount", &l_CameraGetViewCount},
        {"SetViewCount", &l_CameraSetViewCount},
        {"Deactivate", &l_CameraDeactivate},
        {"IsPointInView", &l_CameraIsPointInView},
        {"GetViewArea", &l_CameraGetViewArea},
        {nullptr, nullptr},
    };
    // The RTS and third-person functions come as finished lists from their own getters; only their
    // table names are given here.
    const luaL_Reg* s_aRts = GetCameraRtsFunctions();
    static const luaL_Reg s_aFly[] = {
        {"Activate", &l_CamActivate<Kesh::ckFlying>},
        {"IsActive", &l_CamIsActive<Kesh::ckFlying>},
        {"SetCamera", &l_FlySetCamera},
        {nullptr, nullptr},
    };
    const luaL_Reg* s_a3p = GetCamera3pFunctions();
    static const luaL_Reg s_aMax[] = {
        {"Activate", &l_CamActivate<Kesh::ckMax>},
        {"IsActive", &l_CamIsActive<Kesh::ckMax>},
        {"SetCamera", &l_MaxSetCamera},
        {"SetCameraEx", &l_MaxSetCameraEx},
        {"SetCameraPrecise", &l_MaxSetCameraPrecise},
        {"GetPosLookAt", &l_MaxGetPosLookAt},
        {"SetPositionLookatAndRoll", &l_MaxSetPositionLookatAndRoll},
        {"SetAnimObj", &l_MaxSetAnimObj},
        {nullptr, nullptr},
    };
    const struct
    {
        const char* szName;
        const luaL_Reg* pFuncs;
    } aTables[] = {{"camera", s_aCamera}, {"cameraRTS", s_aRts}, {"cameraFly", s_aFly}, {"camera3p", s_a3p},
                   {"cameraMax", s_aMax}};
    const int nTop = lua_gettop(L);
    for (const auto& t : aTables)
    {
        Kesh::LuaRegisterFunctions(L, t.szName, t.pFuncs);
        // Drops whatever the registration leaves on the Lua stack, so the caller finds it as high
        // as before and the tables don't pile up on it.
        lua_settop(L, nTop);
    }
}

} // namespace Vell
