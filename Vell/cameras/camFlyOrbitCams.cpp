/*
 * Drives two cameras that write their pose into a shared frame: one flies freely from keys, mouse
 * and pads, the other zooms, pans and orbits around a centre or follows an animated object.
 * Activate registers a camera for terminal events and Deactivate removes it. The event handlers
 * leave wheel steps in atomics and, for the orbit camera, a position to jump to; Update picks
 * these up once per frame and polls the remaining input itself. Positions are in frame units, 100
 * game units each, with z pointing up.
 */
#include "Vell/cameras/camFlyOrbitCams.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "Kesh/entities/entEntity.h"
#include "Kesh/entities/entRegistry.h"
#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objHandle.h"
#include "Kesh/session/sesGameSession.h"
#include "Kesh/session/sesViewsLayout.h"
#include "Kesh/vars/varCatalogue.h"
#include "Vell/cameras/camRtsCam.h"
#include "Vell/device/reEngineState.h"
#include "Vell/scene/reRenderObj.h"

namespace Vell {

namespace KV = Kesh::Vars;

namespace {

// Windows virtual-key codes. 17 and 18 match Ctrl and Alt on either side, while 162 to 164 tell
// the sides apart.
constexpr int32_t FovkShift = 16, FovkCtrl = 17, FovkAlt = 18, FovkZ = 90;
constexpr int32_t FovkLCtrl = 162, FovkRCtrl = 163, FovkLAlt = 164;
constexpr float FofPi = 3.14159265f, FofHalfPi = 1.5707964f;

IRtsCamServices& FoSvc()
{
    return GetRtsCamServices();
}

bool FoKeyDown(const Kesh::LuaInt& var)
{
    // A value of -1 means that no key is bound.
    return var.m_nValue != -1 && FoSvc().IsKeyDown(var.m_nValue);
}

void FoMouseDelta(float& dx, float& dy)
{
    const Tamb::Point m = FoSvc().TakeRelativeMotion();
    Tamb::Point c = FoSvc().GetClientSize();
    if (c.x == 0)
        c = Tamb::Point(1024, 768);
    // Motion is measured in halves of the client area, so it does not depend on resolution: 256
    // pixels on a 1024-wide client give 0.5. The lower bound of 1 prevents a division by zero on a
    // tiny client.
    dx = float(m.x) / float(std::max(c.x / 2, 1));
    dy = float(m.y) / float(std::max(c.y / 2, 1));
}

Vec3 FoRow(const Transform& t, int r)
{
    return Vec3{t.m_aRot[r][0], t.m_aRot[r][1], t.m_aRot[r][2]};
}

Vec3 FoAdd(const Vec3& a, const Vec3& b) { return Vec3{a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 FoScale(const Vec3& a, float s) { return Vec3{a.x * s, a.y * s, a.z * s}; }
float FoLen2(const Vec3& a) { return a.x * a.x + a.y * a.y + a.z * a.z; }

void FoWriteRows(Transform& t, const Vec3& r, const Vec3& u, const Vec3& f, const Vec3& o)
{
    const Matrix4x4 M{{{r.x, r.y, r.z, 0.0f}, {u.x, u.y, u.z, 0.0f}, {f.x, f.y, f.z, 0.0f}, {o.x, o.y, o.z, 1.0f}}};
    t.SetMatrix(M);
}

void FoPlaceLookAt(Transform& t, const Vec3& eye, const Vec3& target)
{
    LookAtFrame f;
    BuildLookAtFrame(&f, eye, target, Vec3{0.0f, 0.0f, 1.0f});
    FoWriteRows(t, f.right, f.up, f.forward, f.origin);
}

// The orbit centre of the views, when set.
bool FoOrbitCentre(Vec3& c, float& r)
{
    Kesh::ViewsLayout* v = GetEngineState() ? GetEngineState()->m_pViews : nullptr;
    return v && v->GetOrbitCentre(c, r);
}

// Per coordinate, b's unless a's lies less far outside the box.
Vec3 FoChooseInBounds(const Vec3& a, const Vec3& b)
{
    // A tie goes to b, so moves inside the box are accepted. With an upper bound of 60, going from
    // 61 to 63 keeps 61, while going from 61 to 60.5 is accepted, which lets a camera that is
    // already outside come back.
    const Vec3 ea = ViewMaxCam::ClampExcess(a), eb = ViewMaxCam::ClampExcess(b);
    return Vec3{ea.x * ea.x < eb.x * eb.x ? a.x : b.x, ea.y * ea.y < eb.y * eb.y ? a.y : b.y,
                ea.z * ea.z < eb.z * eb.z ? a.z : b.z};
}

} // namespace

// ---- fly camera ---------------------------------------------------------------------------------

ViewFlyingCam::~ViewFlyingCam()
{
    // Keeps the terminal from holding a pointer to a destroyed camera.
    Tamb::Terminal::RemoveTarget(this);
}

void ViewFlyingCam::Activate()
{
    Tamb::Terminal::AddTarget(this);
    FoSvc().SetRelativeMouseMode(true);
    SetSpeed(KV::vell_CameraFlySpeed.m_fValue);
    SetScrollSpeed(KV::vell_CameraFlyScrollSpeed.m_fValue);
    if (m_pFrame)
    {
        const Vec3 d = FoRow(*m_pFrame, 2);
        // Inverts the forward row that Update builds, (cp * sy, -cp * cy, -sp), so the view does
        // not jump on the first update. A forward of (0, -1, 0) gives yaw 0 and pitch 0.
        m_fYaw = std::atan2(d.x, -d.y);
        m_fPitch = -std::atan2(d.z, std::sqrt(d.x * d.x + d.y * d.y));
    }
    m_nSavedFov = KV::vell_FovAngle.m_nValue;
    // Wheel steps left from an earlier activation are dropped.
    m_nWheel.store(0);
}

void ViewFlyingCam::Deactivate()
{
    FoSvc().SetRelativeMouseMode(false);
    Tamb::Terminal::RemoveTarget(this);
    // Undoes the wheel's changes to the variable, using the value saved by Activate.
    if (KV::vell_FovAngle.m_nValue != m_nSavedFov)
        KV::vell_FovAngle.Set(m_nSavedFov);
}

int32_t ViewFlyingCam::OnKey(const Tamb::Terminal::KeyboardEvent*)
{
    // Keys are polled in Update, so key events are not acted on here.
    return 1;
}

int32_t ViewFlyingCam::OnMouse(const Tamb::Terminal::MouseEvent* e)
{
    if (e->type != Tamb::Terminal::kMouseWheel)
        return 1;
    // Subtracting flips the sign: a wheel value of +120 is read in Update as -120 and lowers the
    // angle.
    m_nWheel.fetch_sub(e->wheel);
    return 0;
}

void ViewFlyingCam::Update(float fDt)
{
    if (!m_pFrame)
        return;
    if (!m_pFrame->HasPosition())
        m_pFrame->m_vPos = Vec3{0.0f, 0.0f, 0.0f};
    // Leaving here keeps the gathered wheel steps for a later update.
    if (fDt == 0.0f || m_bLocked || !FoSvc().IsFocused())
        return;
    // The wheel steps vell.FovAngle by 5, raising it only below 120 and lowering it only above
    // 5; no camera reads the variable after start-up, so the view keeps its field of view.
    if (const int32_t n = m_nWheel.exchange(0))
    {
        const int32_t nFov = KV::vell_FovAngle.m_nValue;
        if (n > 0 && nFov < 120)
            KV::vell_FovAngle.Set(nFov + 5);
        else if (n < 0 && nFov > 5)
            KV::vell_FovAngle.Set(nFov - 5);
    }
    int32_t left = 0, right = 0, fwd = 0, back = 0, up = 0, down = 0;
    if (!FoSvc().IsKeyDown(FovkShift))
    {
        // Keys use the range of a pad stick: a plain key counts as half deflection and Ctrl makes
        // it full, so both kinds of input share the speed curve below.
        const int32_t k = FoSvc().IsKeyDown(FovkCtrl) ? 32767 : 16384;
        auto Key = [k](const Kesh::LuaInt& a, const Kesh::LuaInt& b) { return FoKeyDown(a) || FoKeyDown(b) ? k : 0; };
        left = Key(KV::vell_CameraFlyKeyMoveLeft, KV::vell_CameraFlyKeyMoveLeftAlt);
        right = Key(KV::vell_CameraFlyKeyMoveRight, KV::vell_CameraFlyKeyMoveRightAlt);
        fwd = Key(KV::vell_CameraFlyKeyMoveForward, KV::vell_CameraFlyKeyMoveForwardAlt);
        back = Key(KV::vell_CameraFlyKeyMoveBackward, KV::vell_CameraFlyKeyMoveBackwardAlt);
        up = Key(KV::vell_CameraFlyKeyMoveUp, KV::vell_CameraFlyKeyMoveUpAlt);
        down = Key(KV::vell_CameraFlyKeyMoveDown, KV::vell_CameraFlyKeyMoveDownAlt);
    }
    int32_t tl = 0, tr = 0, td = 0, tu = 0;
    for (uint32_t i = 0, n = FoSvc().GetPadCount(); i < n; ++i)
    {
        Tamb::Point L, R;
        int32_t nTrigger = 0;
        if (!FoSvc().ReadPad(i, L, R, nTrigger))
            continue;
        // The dead zone applies to the stick as a whole: once one axis passes 2048, the small
        // value of the other counts too. Several pads and the keys combine by taking the strongest
        // input per direction.
        if (std::abs(L.x) > 2048 || std::abs(L.y) > 2048)
        {
            left = std::max(left, -L.x), right = std::max(right, L.x);
            back = std::max(back, -L.y), fwd = std::max(fwd, L.y);
        }
        if (std::abs(R.x) > 2048 || std::abs(R.y) > 2048)
        {
            tl = std::max(tl, -R.x), tr = std::max(tr, R.x);
            td = std::max(td, -R.y), tu = std::max(tu, R.y);
        }
    }
    float dYaw = 0.0f, dPitch = 0.0f;
    FoMouseDelta(dYaw, dPitch);
    auto Stick = [fDt](int32_t lo, int32_t hi, bool bInvert) {
        float s = float(hi - lo) / 32767.0f;
        // Squares the deflection but keeps its sign, for finer control near the centre: 0.5 turns
        // at 0.25 of the speed.
        s *= std::fabs(s);
        const float c = KV::vell_CameraFlyRotationSpeed.m_fValue * fDt * s;
        return bInvert ? -c : c;
    };
    if (tl != tr)
        if (const float c = Stick(tl, tr, KV::const_CameraControlInvertRotation.m_bValue); std::fabs(c) > 0.001f)
            dYaw += c;
    if (tu != td)
        if (const float c = Stick(td, tu, KV::const_CameraControlInvertLook.m_bValue); std::fabs(c) > 0.001f)
            dPitch += c;
    // Stopping at straight up and straight down keeps the view from tipping over.
    m_fPitch = std::clamp(m_fPitch + dPitch, -FofHalfPi, FofHalfPi);
    m_fYaw += dYaw;
    // One correction is enough while a frame turns less than a full circle; 3.2 becomes about
    // -3.083.
    if (m_fYaw > FofPi)
        m_fYaw -= 2.0f * FofPi;
    else if (m_fYaw < -FofPi)
        m_fYaw += 2.0f * FofPi;
    const float sp = std::sin(m_fPitch), cp = std::cos(m_fPitch), sy = std::sin(m_fYaw), cy = std::cos(m_fYaw);
    // The right row has no z part, so the camera cannot roll. At yaw 0 and pitch 0 the rows are
    // (1, 0, 0), (0, 0, 1) and (0, -1, 0).
    const Vec3 rRight{cy, sy, 0.0f}, rUp{sp * sy, -sp * cy, cp}, rDir{cp * sy, -cp * cy, -sp};
    Vec3 o = m_pFrame->m_vPos;
    const int32_t m = std::max({left, right, fwd, back, up, down});
    if (m > 0)
    {
        float fSpeed;
        if (m >= 16384)
        {
            const float t = float(m - 16384) / 16384.0f;
            // Rises quadratically from m_fTurnSpeed at half strength to about m_fSpeed at full: a
            // strength of 24576 gives t = 0.5, a quarter of the way.
            fSpeed = m_fTurnSpeed + (m_fSpeed - m_fTurnSpeed) * t * t;
        }
        else
            // Sticks between the dead zone and half strength rise to the scroll speed.
            fSpeed = m_fTurnSpeed * float(m) / 16384.0f;
        // The strength also scales the step itself, so a plain key covers 16384 / 32767, about
        // half, of m_fTurnSpeed per second.
        const float u = fDt * fSpeed / 32767.0f;
        auto Axis = [&](int32_t pos, int32_t neg, const Vec3& row) {
            // Strengths fall into bands: 0, 1 to 16384, and above. Opposite inputs in the same
            // band cancel, so two plain keys stand still and so does a light stick against a plain
            // key. Otherwise the stronger side wins with its full value, not the difference.
            if ((pos + 16383) / 16384 == (neg + 16383) / 16384)
                return;
            const float v = neg > pos ? -float(neg) : float(pos);
            o = FoAdd(o, FoScale(row, u * v));
        };
        Axis(right, left, rRight);
        Axis(up, down, rUp);
        Axis(fwd, back, rDir);
    }
    FoWriteRows(*m_pFrame, rRight, rUp, rDir, o);
}

// ---- orbit camera -------------------------------------------------------------------------------

std::atomic<int32_t> ViewMaxCam::s_nWheel{0};

ViewMaxCam::~ViewMaxCam()
{
    Tamb::Terminal::RemoveTarget(this);
}

void ViewMaxCam::Activate()
{
    Tamb::Terminal::AddTarget(this);
}

void ViewMaxCam::Deactivate()
{
    Tamb::Terminal::RemoveTarget(this);
    // Ends the following of an object, so the next activation starts under user control.
    m_hAnimObj = 0;
}

int32_t ViewMaxCam::OnKey(const Tamb::Terminal::KeyboardEvent* e)
{
    // The frame and the saved position belong to the update on the frame-building workers.
    std::lock_guard<std::recursive_mutex> lock(Kesh::g_CameraLock);
    if (m_bLocked || !m_pFrame || e->type != Tamb::Terminal::kKeyDown || e->key != FovkZ || FoSvc().IsKeyDown(FovkCtrl))
        return 1;
    Vec3 c;
    float r = 0.0f;
    if (!FoOrbitCentre(c, r))
        return 1;
    const Vec3 d = FoRow(*m_pFrame, 2);
    // Two radii back from the centre along the current view direction, which leaves the centre
    // straight ahead. For a centre (50, 50, 0), r = 5 and a forward of (0, -1, 0) this is (50, 60,
    // 0). Update moves the camera there.
    m_afSaved[0] = c.x - d.x * r * 2.0f;
    m_afSaved[1] = c.y - d.y * r * 2.0f;
    m_afSaved[2] = c.z - d.z * r * 2.0f;
    return 0;
}

int32_t ViewMaxCam::OnMouse(const Tamb::Terminal::MouseEvent* e)
{
    using namespace Tamb::Terminal;
    if (m_bLocked)
        return 1;
    switch (e->type)
    {
    case kMouseWheel:
        // The variable is a multiplier: its sign sets the zoom direction and 0 stops zooming. The
        // product is formed in 64 bits and clamped so that it fits the 32-bit counter.
        s_nWheel.fetch_sub(int32_t(std::clamp<int64_t>(int64_t(e->wheel) * KV::vell_InvertMouseWheel.m_nValue,
                                                       -(1 << 24), 1 << 24)));
        return 0;
    case kMouseMButtonDown: FoSvc().SetRelativeMouseMode(true); return 0;
    case kMouseMButtonUp: FoSvc().SetRelativeMouseMode(false); return 0;
    default: return 1;
    }
}

// Returns per axis how far p lies outside the allowed box, with its sign, and 0 inside. The box is
// the map widened by a margin; for z it is the margin either side of 0. With a width of 60000 and
// a margin of 2000, x may run from -20 to 620, so 625 gives 5 and -23 gives -3. Without a map only
// the margins around the origin remain.
Vec3 ViewMaxCam::ClampExcess(const Vec3& p)
{
    int32_t W = 0, H = 0;
    if (!FoSvc().GetMapSize(W, H))
        W = H = 0;
    const float xy = float(KV::vell_CameraMaxClampXY.m_nValue) * 0.01f;
    const float z = float(KV::vell_CameraMaxClampZ.m_nValue) * 0.01f;
    auto Ex = [](float v, float lo, float hi) { return v < lo ? v - lo : (v > hi ? v - hi : 0.0f); };
    return Vec3{Ex(p.x, -xy, float(W) * 0.01f + xy), Ex(p.y, -xy, float(H) * 0.01f + xy), Ex(p.z, -z, z)};
}

void ViewMaxCam::Update(float fDt)
{
    if (!m_pFrame || fDt == 0.0f)
        return;
    // Following an object comes before the lock and focus tests, so it continues in a locked or
    // unfocused view.
    if (m_hAnimObj)
    {
        FollowAnimObj();
        return;
    }
    if (m_bLocked || !FoSvc().IsFocused())
        return;
    Vec3 p = m_pFrame->m_vPos;
    if (!m_pFrame->HasPosition())
        p = Vec3{0.0f, 0.0f, 0.0f};
    float f = 1.0f;
    Vec3 c{0, 0, 0};
    float r = 0.0f;
    const bool bCentre = FoOrbitCentre(c, r);
    // Slows zoom and pan near the centre: with r = 50, a ground distance of 20 gives 0.4, and
    // anything under 10 stays at 0.2 so the camera never stalls.
    if (bCentre && r > 0.0f)
        f = std::clamp(std::sqrt((p.x - c.x) * (p.x - c.x) + (p.y - c.y) * (p.y - c.y)) / r, 0.2f, 1.0f);
    // Without a map the height factor stays 1.
    int32_t W = 0, H = 0;
    if (FoSvc().GetMapSize(W, H))
    {
        const int32_t h = FoSvc().GetTerrainZ(Tamb::Point(std::clamp(ToGameUnits(p.x), 0, W - 1), std::clamp(ToGameUnits(p.y), 0, H - 1)));
        const double z = std::min<double>(ToGameUnits(p.z), W);
        // Speeds movement up high above the ground. Ground at 536 and the camera at 13536 give
        // 13000 * 10 / 65000 = 2; results up to 1 are ignored, so height never slows the camera.
        // The ground is sampled at a position clamped to the map.
        const double g = std::fabs(z - h) * 10.0 / (65536.0 - h);
        if (g > 1.0)
            f *= float(g);
    }
    const Vec3 d = FoRow(*m_pFrame, 2);
    if (const int32_t n = s_nWheel.exchange(0))
    {
        const float zs = FoSvc().IsKeyDown(FovkRCtrl) || FoSvc().IsKeyDown(FovkLAlt) ? KV::vell_CameraMaxZoomSpeedSlow.m_fValue
                         : FoSvc().IsKeyDown(FovkLCtrl)                          ? KV::vell_CameraMaxZoomSpeedFast.m_fValue
                                                                             : KV::vell_CameraMaxZoomSpeed.m_fValue;
        const Vec3 q = FoAdd(p, FoScale(d, float(n) / 120.0f * zs * f));
        // The zoom step is taken whole or not at all, so it stays on the view line; it may not
        // increase the distance outside the box.
        if (FoLen2(ClampExcess(q)) <= FoLen2(ClampExcess(p)))
            p = q;
        // Stored at once, because the paths below can return without writing the position.
        m_pFrame->m_vPos = p;
    }
    float dx = 0.0f, dy = 0.0f;
    FoMouseDelta(dx, dy);
    if (dx == 0.0f && dy == 0.0f)
    {
        // A jump prepared by OnKey waits for an update without mouse motion. The value -1000 then
        // marks it as used.
        if (m_afSaved[0] > -100.0f)
        {
            m_pFrame->m_vPos = Vec3{m_afSaved[0], m_afSaved[1], m_afSaved[2]};
            m_afSaved[0] = -1000.0f;
        }
        return;
    }
    // The motion has already been taken, so movement without the middle button is discarded rather
    // than saved up for the next drag.
    if (!FoSvc().IsMButtonDown())
        return;
    if (!FoSvc().IsKeyDown(FovkAlt))
    {
        const float s = f * (FoSvc().IsKeyDown(FovkLCtrl) ? KV::vell_CameraMaxPanSpeedFast.m_fValue
                                                       : KV::vell_CameraMaxPanSpeed.m_fValue);
        // Moves against the horizontal drag, so the scene follows the pointer.
        const Vec3 q = FoAdd(FoAdd(p, FoScale(FoRow(*m_pFrame, 0), -s * dx)), FoScale(FoRow(*m_pFrame, 1), s * dy));
        m_pFrame->m_vPos = FoChooseInBounds(p, q);
        return;
    }
    // Without a centre the camera turns on the spot, since its offset from the pivot is zero.
    const Vec3 centre = bCentre ? c : p;
    Vec3 np = p, nd = d;
    if (dx != 0.0f)
    {
        // Position and direction turn about the vertical by the same angle, so the centre keeps
        // its place in the view. Dragging across half the client width turns 2 radians.
        const float a = 2.0f * dx, ca = std::cos(a), sa = std::sin(a);
        const float px = np.x - centre.x, py = np.y - centre.y;
        np.x = centre.x + ca * px - sa * py;
        np.y = centre.y + sa * px + ca * py;
        const float ex = nd.x, ey = nd.y;
        nd.x = ca * ex - sa * ey;
        nd.y = sa * ex + ca * ey;
    }
    if (dy != 0.0f)
    {
        Matrix4x4 M;
        MatrixRotationAxis(&M, FoRow(*m_pFrame, 0), 1.5f * dy);
        Vec3 d2;
        Vec3TransformNormal(&d2, nd, M);
        // The tilt is refused if it would reverse x or y, as happens when passing over the
        // vertical, or if it is too steep: z * z must stay below 50 times the horizontal part,
        // which is about 82 degrees.
        if (d2.x * nd.x > 0.0f && d2.y * nd.y > 0.0f && 0.02f * d2.z * d2.z < d2.x * d2.x + d2.y * d2.y)
        {
            Vec3 off;
            Vec3TransformNormal(&off, Vec3{centre.x - np.x, centre.y - np.y, centre.z - np.z}, M);
            nd = d2;
            np = Vec3{centre.x - off.x, centre.y - off.y, centre.z - off.z};
        }
    }
    np = FoChooseInBounds(p, np);
    // The look-at rebuild with z up removes any roll. The target ten units ahead serves only to
    // give the direction.
    FoPlaceLookAt(*m_pFrame, np, FoAdd(np, FoScale(nd, 10.0f)));
}

// Takes the pose from two named spots on the object. If the object, its render object or either
// spot is missing, it returns false before touching the frame, which keeps its last pose.
bool ViewMaxCam::FollowAnimObj()
{
    Kesh::Handle h = m_hAnimObj;
    Kesh::GameObject* o = Kesh::ResolveHandle(h);
    if (!o || !o->IsAlive())
        return false;
    RenderObj* ro = static_cast<RenderObj*>(o->m_pRenderObject.load());
    if (!ro)
        return false;
    const int32_t t = (o->m_uGameFlags & Kesh::gofRealTimeAnim) ? Kesh::GameSession::GetRealTime()
                                                                 : Kesh::GameSession::GetGameTime();
    // The render object is brought to the current time before its spots are read, so that the
    // positions belong to this frame.
    ro->Update(t, 2);
    int32_t aSpots[2] = {-1, -1};
    const char* aNames[2] = {"Camera", "Target"};
    for (int i = 0; i < 2; ++i)
    {
        int32_t nFirst = 0, nEnd = 0;
        if (o->m_pEntity)
            o->m_pEntity->GetSpotRange(o->m_nState, Kesh::GetSpotTypeIndex(StrID(aNames[i])), nFirst, nEnd);
        // The range excludes nEnd, so equal ends mean no such spot; of several, the first is used.
        if (nEnd > nFirst)
            aSpots[i] = nFirst;
    }
    if (aSpots[0] < 0 || aSpots[1] < 0)
        return false;
    Tamb::Point aPos[2];
    // The render object's position is preferred for objects with bone transforms; if it cannot
    // supply one, the object's own spot position is used.
    for (int i = 0; i < 2; ++i)
        if (!((o->m_uGameFlags & Kesh::gofBoneTransform) && ro->GetSpotVisualPos(aSpots[i], aPos[i], o)))
            aPos[i] = o->GetSpotVisualPos(aSpots[i]);
    // The scale of the camera spot carries the field of view: 1000 becomes 3437 arc-minutes, about
    // 57.3 degrees.
    const float s = float(o->GetSpotVisualScale(aSpots[0]));
    if (Kesh::ViewsLayout* v = GetEngineState() ? GetEngineState()->m_pViews : nullptr)
        for (int i = 0; i < v->GetViewCount(); ++i)
            if (v->GetMaxCam(i) == this)
            {
                Camera* cam = v->GetCamera(i);
                cam->m_fFovXTarget = ArcMinutesToRadians(double(int32_t(s * 3.4377468f)));
                cam->m_fFovBlendTime = cam->m_fFovBlendElapsed = 0.0f;
                cam->m_fAutoAspectMin = cam->m_fAutoAspectMax = 0.0f;
                cam->UpdateFov();
                cam->UpdateMatrices();
            }
    auto W = [](const Tamb::Point& q) {
        // A spot without a valid height is placed at 0.
        return Vec3{float(q.x * 0.01), float(q.y * 0.01), q.Is3D() ? float(q.z * 0.01) : 0.0f};
    };
    FoPlaceLookAt(*m_pFrame, W(aPos[0]), W(aPos[1]));
    return true;
}

} // namespace Vell
