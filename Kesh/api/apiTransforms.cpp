/*
 * Converts between world points, screen pixels and angles on a sphere, using the camera of the
 * current view. World points are integers in hundredths of a scene unit, and angles are whole
 * arc-minutes. The CurView helpers take no lock themselves, so the script functions that call them
 * hold g_CameraLock around the call. GameToScreenFromView builds a temporary camera instead, which
 * borrows the current view's render target and field of view settings.
 */
#include "Kesh/api/apiTransforms.h"

#include <cmath>
#include <mutex>

#include "Kesh/api/apiRule.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/session/sesCameras.h"
#include "Kesh/session/sesViewsLayout.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/math/mathFixed.h"
#include "Tamb/math/mathGeom3D.h"
#include "Tamb/math/mathTransform.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace Kesh {

namespace {

constexpr double dPi = 3.14159265358979323846;
// Pi / 10800, as half a turn is 180 * 60 = 10800 arc-minutes.
constexpr double dArcMinute = 0.0002908882086657216;

// Half away from zero, to whole arc-minutes; NaN gives 0.
int32_t RoundArcMinutes(float f)
{
    // NaN is the one value that differs from itself. It can come from the 0 / 0 that
    // l_ScreenToPlanet computes at a pole, and its conversion to an integer is undefined.
    if (!(f == f))
        return 0;
    // The half is added in double and the truncation then drops the fraction: 2.5 becomes 3.0 and
    // gives 3, -2.5 becomes -3.0 and gives -3.
    return Tamb::TruncToInt32(f >= 0 ? double(f) + 0.5 : double(f) - 0.5);
}

float RadiansToArcMinutes(float fRadians)
{
    return float(double(fRadians * 10800.0f) * (1.0 / dPi));
}

Vec3 ToScene(const Tamb::Point& p)
{
    return Vec3{float(p.x) * 0.01f, float(p.y) * 0.01f, float(p.z) * 0.01f};
}

int PushScreenPoint(lua_State* L, const int32_t px[2])
{
    return LuaPushPoint(L, Tamb::Point(px[0], px[1]));
}

// A camera that draws into the render target of another (the temporary camera of
// GameToScreenFromView has no device of its own).
class BorrowedTargetCamera final : public Vell::Camera
{
public:
    // The target is borrowed, not owned, and must outlive this camera. It may be null; the size
    // then reads as 0 x 0.
    explicit BorrowedTargetCamera(const Vell::Camera* pTarget) : m_pTarget(pTarget) {}
    void GetRenderTargetSize(int32_t& nWidth, int32_t& nHeight) const override
    {
        nWidth = nHeight = 0;
        if (m_pTarget)
            m_pTarget->GetRenderTargetSize(nWidth, nHeight);
    }

private:
    const Vell::Camera* m_pTarget;
};

} // namespace

const Vell::Camera* GetCurrentViewCamera()
{
    ViewsLayout* v = GetObjectWorld().pViews;
    return v && v->GetViewCount() > 0 ? v->GetCamera(-1) : nullptr;
}

bool CurViewGameToCamera(const Tamb::Point& p, const Tamb::Point& eye, int32_t out[2])
{
    const Vell::Camera* c = GetCurrentViewCamera();
    return c && c->GameToCamera(p, eye, out);
}

bool CurViewScreenToGame(const Tamb::Point& pixel, Tamb::Point& out)
{
    const Vell::Camera* c = GetCurrentViewCamera();
    const int32_t px[2] = {pixel.x, pixel.y};
    return c && c->ScreenToGamePoint(px, out);
}

bool CurViewGameToScreen(const Tamb::Point& p, int32_t out[2])
{
    const Vell::Camera* c = GetCurrentViewCamera();
    return c && c->GameToScreen(p, out);
}

void SeedToSpherePoint(int32_t nSeed, int32_t& nTheta, int32_t& nPhi)
{
    // Two independent 15-bit numbers come out of the seed: bits 16 to 30 and bits 0 to 14. Bits 15
    // and 31 have no effect.
    const int32_t u = (nSeed >> 16) & 0x7FFF, v = nSeed & 0x7FFF;
    // The factor is 1 / 32767, so u covers 0 to 1 with both ends. Spreading the cosine evenly, not
    // the angle, keeps points from crowding at the poles. Seed 0 gives acos(-1), so theta 10800
    // and phi 0.
    const float fInv = 3.0518509e-05f;
    const float fTheta = std::acos(float(u) * fInv * 2.0f - 1.0f);
    const float fPhi = float(v) * fInv * 6.2831855f;
    nTheta = RoundArcMinutes(RadiansToArcMinutes(fTheta));
    nPhi = RoundArcMinutes(RadiansToArcMinutes(fPhi));
}

int l_CameraPosLastRenderedFrame(lua_State* L)
{
    std::lock_guard<std::recursive_mutex> lock(g_CameraLock);
    const Vell::Camera* c = GetCurrentViewCamera();
    if (!c || !c->m_frame.HasPosition())
        return LuaPushPoint(L, Tamb::Point(0, 0, 0));
    const Vec3& p = c->m_frame.m_vPos;
    return LuaPushPoint(L, Tamb::Point(Vell::ToGameUnits(p.x), Vell::ToGameUnits(p.y), Vell::ToGameUnits(p.z)));
}

int l_SeedToSpherePoint(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_SeedToSpherePoint");
    int32_t nSeed = 0;
    if (!c.Exactly(1) || !c.Int(1, nSeed))
        return c.FailFalse();
    int32_t nTheta = 0, nPhi = 0;
    SeedToSpherePoint(nSeed, nTheta, nPhi);
    lua_pushinteger(L, nTheta);
    lua_pushinteger(L, nPhi);
    return 2;
}

int l_PlanetToScreen(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_PlanetToScreen");
    int32_t nTheta = 0, nPhi = 0, nRadius = 0;
    Tamb::Point centre;
    if (!c.Exactly(4) || !c.Int(1, nTheta) || !c.Int(2, nPhi) || !c.Point(3, centre) || !c.Int(4, nRadius))
        return c.FailFalse();
    const float t = float(double(nTheta) * dArcMinute), p = float(double(nPhi) * dArcMinute);
    const Vec3 cs = ToScene(centre);
    const float r = float(nRadius) * 0.01f;
    const float st = std::sin(t);
    // Theta is measured from the +z axis and phi from +y towards +x. Theta 5400, phi 0 and radius
    // 1000 around the origin give (0, 10, 0) in scene units, which is the game point (0, 1000, 0).
    const Vec3 w{cs.x + r * std::sin(p) * st, cs.y + r * std::cos(p) * st, cs.z + r * std::cos(t)};
    const Tamb::Point world(Tamb::TruncToInt32(w.x * 100.0f), Tamb::TruncToInt32(w.y * 100.0f),
                            Tamb::TruncToInt32(w.z * 100.0f));
    int32_t px[2] = {0, 0};
    bool bInFront = false;
    {
        std::lock_guard<std::recursive_mutex> lock(g_CameraLock);
        if (const Vell::Camera* cam = GetCurrentViewCamera())
            bInFront = cam->GameToScreen(world, px);
    }
    lua_pushboolean(L, bInFront);
    PushScreenPoint(L, px);
    LuaPushPoint(L, world);
    return 3;
}

int l_ScreenToPlanet(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_ScreenToPlanet");
    Tamb::Point pixel, centre;
    int32_t nRadius = 0;
    if (!c.Exactly(3) || !c.Point(1, pixel) || !c.Point(2, centre) || !c.Int(3, nRadius))
        return c.FailFalse();
    // The eye and the scene point under the pixel are copied out under the lock, so the sphere
    // arithmetic runs after it is released.
    Vec3 eye{}, s{};
    {
        std::lock_guard<std::recursive_mutex> lock(g_CameraLock);
        const Vell::Camera* cam = GetCurrentViewCamera();
        const int32_t px[2] = {pixel.x, pixel.y};
        float out[3];
        if (!cam || !cam->ScreenToGame(px, out))
        {
            lua_pushboolean(L, 0);
            return 1;
        }
        eye = cam->m_frame.m_vPos;
        s = Vec3{out[0], out[1], out[2]};
    }
    const Tamb::SphereF sphere{ToScene(centre), float(nRadius) * 0.01f};
    Vec3 hit{};
    // The ray runs from the eye through the pixel's scene point, and -1 means that it misses the
    // sphere.
    if (Tamb::IntersectRaySphere(sphere, eye, Vec3{s.x - eye.x, s.y - eye.y, s.z - eye.z}, hit) == -1)
    {
        lua_pushboolean(L, 0);
        return 1;
    }
    const Vec3& cs = sphere.center;
    // A zero radius would divide by zero; a cosine of 1 gives theta 0 instead.
    const float fCos = sphere.radius != 0.0f ? (hit.z - cs.z) / sphere.radius : 1.0f;
    // Rounding can carry the cosine a little past 1 or -1, where acos gives NaN, hence the clamp.
    const float fTheta = std::acos(std::fmin(1.0f, std::fmax(-1.0f, fCos)));
    const float fPhi = std::atan((hit.x - cs.x) / (hit.y - cs.y));
    lua_pushboolean(L, 1);
    lua_pushinteger(L, RoundArcMinutes(RadiansToArcMinutes(fTheta)));
    lua_pushinteger(L, RoundArcMinutes(RadiansToArcMinutes(fPhi)));
    return 3;
}

int l_GameToCamera(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_GameToCamera");
    Tamb::Point p, eye, unused;
    if (!c.Exactly(3) || !c.Point(1, p) || !c.Point(2, eye) || !c.Point(3, unused))
        return c.Fail();
    int32_t px[2] = {0, 0};
    bool bOk = false;
    {
        std::lock_guard<std::recursive_mutex> lock(g_CameraLock);
        bOk = CurViewGameToCamera(p, eye, px);
    }
    if (!bOk)
    {
        lua_pushboolean(L, 0);
        return 1;
    }
    return PushScreenPoint(L, px);
}

int l_ScreenToGame(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_ScreenToGame");
    Tamb::Point pixel;
    if (!c.Exactly(1) || !c.Point(1, pixel))
        return c.Fail();
    Tamb::Point out;
    bool bOk = false;
    {
        std::lock_guard<std::recursive_mutex> lock(g_CameraLock);
        bOk = CurViewScreenToGame(pixel, out);
    }
    if (!bOk)
    {
        lua_pushboolean(L, 0);
        return 1;
    }
    return LuaPushPoint(L, out);
}

int l_GameToScreen(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_GameToScreen");
    Tamb::Point p;
    if (!c.Exactly(1) || !c.Point(1, p))
        return c.Fail();
    int32_t px[2] = {0, 0};
    bool bInFront = false;
    {
        std::lock_guard<std::recursive_mutex> lock(g_CameraLock);
        bInFront = CurViewGameToScreen(p, px);
    }
    lua_pushboolean(L, bInFront);
    // The point is pushed even when the flag is false, so scripts must look at the flag first.
    return 1 + PushScreenPoint(L, px);
}

int l_GameToScreenFromView(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_GameToScreenFromView");
    Tamb::Point eye, target;
    const int nTop = lua_gettop(L);
    float fWidth = 0.0f;
    int32_t nHeight = 0;
    int nFirst = 3;
    Tamb::Point probe;
    const bool bPoints = nTop >= 2 && LuaGetPoint(L, 1, eye) == nullptr && LuaGetPoint(L, 2, target) == nullptr;
    // The optional size counts only when arguments 3 and 4 are both numbers; otherwise the points
    // to project start at argument 3.
    if (bPoints && nTop >= 4 && lua_type(L, 3) == LUA_TNUMBER && lua_type(L, 4) == LUA_TNUMBER)
    {
        c.FlooredFloat(3, fWidth);
        c.Int(4, nHeight);
        nFirst = 5;
    }
    else if (!bPoints)
        return c.Fail();

    std::lock_guard<std::recursive_mutex> lock(g_CameraLock);
    const Vell::Camera* pView = GetCurrentViewCamera();
    BorrowedTargetCamera cam(pView);
    // A height of 0, whether left out or passed, takes both sizes from the current view's render
    // target and discards a passed width.
    if (nHeight == 0)
    {
        int32_t w = 0, h = 0;
        cam.GetRenderTargetSize(w, h);
        fWidth = float(w);
        nHeight = h;
    }
    cam.m_fAspect = nHeight != 0 ? fWidth / float(nHeight) : 1.0f;
    cam.m_fNearZ = float(Vars::vell_NearZ.m_nValue) * 0.01f;
    cam.m_fFarZ = float(Vars::vell_FarZ.m_nValue) * 0.01f;
    if (pView)
    {
        cam.m_fProjOffsetX = pView->m_fProjOffsetX;
        cam.m_fProjOffsetY = pView->m_fProjOffsetY;
        // A non-zero m_fAutoAspectMin selects the aspect-driven field of view with its limits.
        // Otherwise the view's target value is written to both fields, so the temporary camera
        // starts at its goal, and the aspect limits are zeroed.
        if (pView->m_fAutoAspectMin != 0.0f)
        {
            cam.m_fAutoAspectMin = pView->m_fAutoAspectMin;
            cam.m_fAutoFovXMin = pView->m_fAutoFovXMin;
            cam.m_fAutoAspectMax = pView->m_fAutoAspectMax;
            cam.m_fAutoFovXMax = pView->m_fAutoFovXMax;
        }
        else
        {
            cam.m_fFovX = cam.m_fFovXTarget = pView->m_fFovXTarget;
            cam.m_fAutoAspectMin = cam.m_fAutoAspectMax = 0.0f;
        }
    }
    cam.UpdateFov();
    LookAtFrame f;
    BuildLookAtFrame(&f, ToScene(eye), ToScene(target), Vec3{0.0f, 0.0f, 1.0f});
    const Vec3 rows[3] = {f.right, f.up, f.forward};
    for (int r = 0; r < 3; ++r)
    {
        cam.m_frame.m_aRot[r][0] = rows[r].x;
        cam.m_frame.m_aRot[r][1] = rows[r].y;
        cam.m_frame.m_aRot[r][2] = rows[r].z;
    }
    cam.m_frame.m_vPos = f.origin;
    cam.UpdateMatrices();
    int nResults = 0;
    for (int i = nFirst; i <= nTop; ++i)
    {
        if (LuaGetPoint(L, i, probe) != nullptr)
            luaL_argerror(L, i, "'point' expected");
        int32_t px[2] = {0, 0};
        // A point that cannot be projected still takes up a result, as nil, so the n-th result
        // belongs to the n-th point.
        if (cam.GameToScreen(probe, px))
            PushScreenPoint(L, px);
        else
            lua_pushnil(L);
        ++nResults;
    }
    return nResults;
}

int l_GetCameraLH(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_GetCameraLH");
    int32_t nAngle = 0, nDistance = 0;
    if (!c.Exactly(2) || !c.Int(1, nAngle) || !c.Int(2, nDistance))
        return c.Fail();
    if (nAngle == 0)
    {
        lua_pushinteger(L, nDistance);
        lua_pushinteger(L, 0);
        return 2;
    }
    // Adding 5400 arc-minutes, a quarter turn, turns the sine into a cosine; the sines are scaled
    // by 4096. Angle 5400 and distance 1000 give length 0 and height 1000. The product is 32-bit,
    // so distances from 524288 up can wrap.
    lua_pushinteger(L, Tamb::WrapMul(nDistance, Tamb::Sin(Tamb::WrapAdd(nAngle, 5400))) / 4096);
    lua_pushinteger(L, Tamb::WrapMul(nDistance, Tamb::Sin(nAngle)) / 4096);
    return 2;
}

} // namespace Kesh
