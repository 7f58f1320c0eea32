/*
 * Keeps an eye and a look-at behind the followed objects and turns them into the view's frame.
 * Update takes input, which changes yaw and pitch, lets Follow move the pair towards the target
 * through the damped steps of Smooth, then adds offsets, zoom and pan. Without collision it writes
 * the frame itself; with collision it parks the pose in the pending fields, RunUnlockedStep
 * corrects the eye without taking the camera lock, and FinishUpdate writes the frame. Positions
 * are integer game units, angles arc-minutes except the roll, which is in degrees.
 */
#include "Vell/cameras/camThirdPersonCam.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include "Kesh/collision/colCamera.h"
#include "Kesh/script/luaHelpers.h"
#include "Kesh/session/sesGameSession.h"
#include "Kesh/session/sesViewsLayout.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/math/mathRotation.h"
#include "Vell/cameras/camRtsCam.h"
#include "Vell/device/reEngineState.h"
#include "Vell/scene/reFrameDescr.h"

namespace Vell {

namespace KV = Kesh::Vars;
using Tamb::Point;

namespace {

using TpTpLock = std::lock_guard<std::recursive_mutex>;

constexpr double TpfPi = 3.141592653589793;

bool TpIsZero(const Vec3& v)
{
    return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f;
}

// INT32_MIN in any coordinate means there is no point. Activate and Follow store it in
// m_PrevTarget to make Smooth start over.
bool TpIsValidPoint(const Point& p)
{
    return p.x != INT32_MIN && p.y != INT32_MIN && p.z != INT32_MIN;
}

// Only a set height is raised; adding to the unset marker would turn it into a real height.
Point TpWithHeight(Point p, int32_t dz)
{
    if (p.Is3D())
        p.z = Tamb::WrapAdd(p.z, dz);
    return p;
}

// Turned about the vertical by arc-minutes (float); an unset height stays unset.
Point TpTurnZ(const Point& p, float fArcMinutes)
{
    // 10800 arc-minutes are 180 degrees, so 5400 give a quarter turn.
    const double a = double(fArcMinutes) * TpfPi / 10800.0;
    return RotateAroundAxis(p, Point(0, 0, 4096), float(std::sin(a)), float(std::cos(a)));
}

// The relative mouse motion as fractions of the client's half size.
void TpMouseDelta(float& dx, float& dy)
{
    IRtsCamServices& s = GetRtsCamServices();
    const Point m = s.TakeRelativeMotion();
    Point c = s.GetClientSize();
    if (c.x == 0)
        c = Point(1024, 768);
    // At least 1, so a client 0 or 1 pixels high can't divide by zero. In a client 1000 wide, 50
    // pixels of motion give 50 / 500 = 0.1.
    const int32_t hw = std::max(c.x / 2, 1), hh = std::max(c.y / 2, 1);
    dx = float(m.x) / float(hw);
    dy = float(m.y) / float(hh);
}

} // namespace

void ViewThirdPersonCam::EnableMouseControl(bool b)
{
    TpTpLock l(GetLock());
    m_bMouseControl = b;
    GetRtsCamServices().SetRelativeMouseMode(b);
}

// Starts from the current frame if it has a position, else from a pose above the middle of the
// map, and at the origin without a map. A valid follow position then replaces the look-at, and
// only the heading of that first pose survives.
void ViewThirdPersonCam::Activate()
{
    TpTpLock l(GetLock());
    m_bManualRotation = false;
    IRtsCamServices& s = GetRtsCamServices();
    s.SetRelativeMouseMode(m_bMouseControl);
    Point eye, look;
    if (!m_pFrame || !m_pFrame->HasPosition())
    {
        int32_t w = 0, h = 0;
        if (s.GetMapSize(w, h))
        {
            const Point c(w / 2, h / 2);
            const int32_t z = s.GetTerrainZ(c);
            eye = Point(c.x - 200, c.y, Tamb::WrapAdd(z, 300));
            look = Point(c.x, c.y, Tamb::WrapAdd(z, 200));
        }
        else
            eye = look = Point(0, 0, Tamb::nInvalidZ);
    }
    else
    {
        const Vec3& o = m_pFrame->m_vPos;
        eye = Point(ToGameUnits(o.x), ToGameUnits(o.y), ToGameUnits(o.z));
        const float* f = m_pFrame->m_aRot[2];
        // The forward row is scaled up so its direction survives the conversion to integers. Only
        // its horizontal part is used, and SetLen2D then sets the real distance for the pitch.
        Point d(ToGameUnits(f[0] * 100.0f), ToGameUnits(f[1] * 100.0f), 0);
        d.SetLen2D(DistanceAtPitch(m_nPitch));
        look = Point(Tamb::WrapAdd(eye.x, d.x), Tamb::WrapAdd(eye.y, d.y), eye.z);
    }
    const int32_t now = Now();
    const Point F = GetFollowPos();
    if (!TpIsValidPoint(F))
    {
        m_Eye.Snap(eye, now);
        m_LookAt.Snap(look, now);
    }
    else
    {
        const Point G = TpWithHeight(F, KV::const_CameraVerticalOffset.m_nValue);
        const Point v = PitchVector(look - eye, m_nPitch);
        m_Eye.Snap(G - v, now);
        m_LookAt.Snap(G, now);
    }
    m_SmoothedPos = m_LookAt.to;
    // Without a previous target the next Smooth takes its target and time as the start, so no time
    // from before the activation is caught up.
    m_PrevTarget = Point(INT32_MIN, INT32_MIN, INT32_MIN);
    m_afVelocity[0] = m_afVelocity[1] = m_afVelocity[2] = 0.0f;
}

// Returns 1 for mouse input, 2 for pad input and 0 for neither; the mouse wins when both move. The
// motions are summed in arc-minutes and applied once.
int ViewThirdPersonCam::HandleInput(float fDt)
{
    if (m_Objects.empty())
        return 0;
    IRtsCamServices& s = GetRtsCamServices();
    float a = 0.0f, b = 0.0f;
    bool bMouse = false, bPad = false;
    if (s.IsFocused() && m_bMouseControl)
    {
        float dx = 0.0f, dy = 0.0f;
        TpMouseDelta(dx, dy);
        // With dx 0.02 and a sensitivity of 100 this turns by 0.02 * 100 * 3 = 6 arc-minutes.
        a = dx * float(KV::const_CameraControlMouseSensitivityX.m_nValue) * 3.0f;
        b = dy * float(KV::const_CameraControlMouseSensitivityY.m_nValue);
        bMouse = std::fabs(a) > 0.001f || std::fabs(b) > 0.001f;
    }
    if (const uint32_t nPads = s.GetPadCount())
    {
        int64_t sx = 0, sy = 0;
        for (uint32_t i = 0; i < nPads && i < 32; ++i)
        {
            if (!(m_uPadMask & (1u << i)))
                continue;
            Point left, right;
            int32_t nTrigger = 0;
            if (s.ReadPad(i, left, right, nTrigger))
                sx += right.x, sy += right.y;
        }
        // Arc-minutes per stick unit for this update: fDt 0.1 and speed 100 give 150 / 8192, so a
        // stick at 8192 turns by 150 arc-minutes, or 2.5 degrees.
        const double k = double(fDt) * KV::const_CameraControlRotationSpeed.m_nValue * 15.0 / 8192.0;
        // The threshold applies to the sum over the pads and to pitch only, so a mostly sideways
        // stick doesn't tilt the camera.
        if (std::llabs(sy) > KV::const_CameraControlPitchTreshold.m_nValue)
            b += float(std::trunc(double(sy) * k));
        a += float(std::trunc(double(sx) * k));
        bPad = std::fabs(a) > 0.001f || std::fabs(b) > 0.001f;
    }
    // Added after bPad is set, so automatic rotation turns the camera without counting as manual
    // input.
    a += fDt * m_fAutoRotate;
    if (KV::const_CameraControlInvertRotation.m_bValue)
        a = -a;
    if (KV::const_CameraControlInvertLook.m_bValue)
        b = -b;
    if (std::fabs(a) > 0.001f)
        ChangeYaw(a);
    // Pitch input is dropped while the pitch returns to its default, as both would write m_nPitch,
    // and when the limits leave no range.
    if (!m_bPitchReturning && KV::const_CameraMinPitch.m_nValue < KV::const_CameraMaxPitch.m_nValue &&
        std::fabs(b) > 0.001f)
        ChangePitch(b);
    return bMouse ? 1 : (bPad ? 2 : 0);
}

// The limits are in degrees and m_nPitch in arc-minutes: a maximum of 60 stops at 3600. The
// fraction of b is dropped, so 59.9 moves by 59. At a limit nothing changes and running moves of
// the eye and look-at go on; otherwise both are snapped, with the eye rebuilt around the look-at.
void ViewThirdPersonCam::ChangePitch(float b)
{
    const int64_t lo = int64_t(KV::const_CameraMinPitch.m_nValue) * 60;
    const int64_t hi = int64_t(KV::const_CameraMaxPitch.m_nValue) * 60;
    const int64_t n = std::clamp<int64_t>(int64_t(m_nPitch) + int64_t(std::trunc(double(b))), lo, hi);
    if (n == m_nPitch)
        return;
    m_nPitch = int32_t(n);
    const int32_t now = Now();
    const Point L = GetLookAt(), E = m_Eye.At(now);
    const Point v = PitchVector(L - E, m_nPitch);
    m_Eye.Snap(L - v, now);
    m_LookAt.Snap(L, now);
}

// Turns the eye around the look-at. With smoothing on, nothing turns until Smooth has had a first
// target.
void ViewThirdPersonCam::ChangeYaw(float a)
{
    const int32_t now = Now();
    const Point d = TpTurnZ(m_LookAt.to - m_Eye.to, a);
    if (!KV::const_Camera3pLerp.m_nValue)
    {
        const Point v = PitchVector(d, m_nPitch);
        m_Eye.Snap(m_LookAt.to - v, now);
        m_LookAt.from = m_LookAt.to;
    }
    else if (TpIsValidPoint(m_PrevTarget))
    {
        // The lag behind the target and the velocity turn with the camera, or the next steps would
        // pull it along the old heading. After a quarter turn, a lag of 100 along x lies along y.
        m_SmoothedPos = m_PrevTarget + TpTurnZ(m_SmoothedPos - m_PrevTarget, a);
        const Point vel = TpTurnZ(Point(Tamb::TruncToInt32(m_afVelocity[0]), Tamb::TruncToInt32(m_afVelocity[1]),
                                      Tamb::TruncToInt32(m_afVelocity[2])),
                                a);
        m_afVelocity[0] = float(vel.x), m_afVelocity[1] = float(vel.y), m_afVelocity[2] = float(vel.z);
        const Point v = PitchVector(d, m_nPitch);
        m_Eye.Snap(m_SmoothedPos - v, now);
        m_LookAt.Snap(m_SmoothedPos, now);
    }
    m_LookAt.start = m_LookAt.end = now;
}

// Moves m_SmoothedPos towards N in fixed time steps, so the motion depends little on the update
// rate. The target is interpolated for each step, and m_PrevTarget and m_nLastStepTime end at the
// last step done, not at now.
void ViewThirdPersonCam::Smooth(const Point& N, int32_t now)
{
    if (!TpIsValidPoint(N))
    {
        m_PrevTarget = N;
        m_nLastStepTime = now;
        return;
    }
    if (!TpIsValidPoint(m_PrevTarget))
    {
        m_PrevTarget = N;
        m_nLastStepTime = now;
    }
    // 0 would divide by zero and a rate above 1000 gives steps of 0 ms that never end.
    const int32_t nFps = std::clamp(KV::const_Camera3pFps.m_nValue, 1, 1000);
    // Whole milliseconds: 60 steps per second give 16.
    const int32_t step = 1000 / nFps;
    const int64_t T = int64_t(now) - m_nLastStepTime;
    const Point P0 = m_PrevTarget;
    const float fMaxAccel = float(KV::const_Camera3pMaxAcceleration.m_nValue);
    const float fFriction = float(KV::const_Camera3pFriction.m_nValue);
    const float fAccel = float(KV::const_Camera3pAcceleration.m_nValue);
    const bool b3D = N.Is3D() && P0.Is3D();
    // With 40 ms elapsed and a step of 16 this runs at 16 and 32; the last 8 ms stay for the next
    // call.
    for (int64_t k = step; k < T; k += step)
    {
        auto Lerp = [&](int32_t a, int32_t b) { return int32_t(int64_t(a) + (int64_t(b) - a) * k / T); };
        const Point g(Lerp(P0.x, N.x), Lerp(P0.y, N.y), b3D ? Lerp(P0.z, N.z) : Tamb::nInvalidZ);
        m_PrevTarget = g;
        float d[3] = {float(g.x) - float(m_SmoothedPos.x), float(g.y) - float(m_SmoothedPos.y),
                      g.Is3D() && m_SmoothedPos.Is3D() ? float(g.z) - float(m_SmoothedPos.z) : 0.0f};
        const float dl = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        // Limits the pull of a distant target; the direction is kept.
        if (dl > fMaxAccel && dl > 0.0f)
            for (float& c : d)
                c *= fMaxAccel / dl;
        float* v = m_afVelocity;
        const float s = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        float fr[3];
        // Drag opposes the velocity and grows with the square of the speed.
        for (int i = 0; i < 3; ++i)
            fr[i] = -v[i] * fFriction * s * float(step) * 1e-6f;
        const float fl = std::sqrt(fr[0] * fr[0] + fr[1] * fr[1] + fr[2] * fr[2]);
        // Drag may stop the motion but not reverse it, however long the step.
        if (fl > s && fl > 0.0f)
            for (float& c : fr)
                c *= s / fl;
        // A distance of 100 with acceleration 50 and a step of 16 adds 100 * 50 * 16 * 1e-4 = 8 to
        // the speed, which is in game units per second.
        for (int i = 0; i < 3; ++i)
            v[i] += fr[i] + d[i] * fAccel * float(step) * 1e-4f;
        m_SmoothedPos.x = Tamb::WrapAdd(m_SmoothedPos.x, Tamb::TruncToInt32(v[0] * float(step) * 0.001f));
        m_SmoothedPos.y = Tamb::WrapAdd(m_SmoothedPos.y, Tamb::TruncToInt32(v[1] * float(step) * 0.001f));
        if (m_SmoothedPos.Is3D())
            m_SmoothedPos.z = Tamb::WrapAdd(m_SmoothedPos.z, Tamb::TruncToInt32(v[2] * float(step) * 0.001f));
        m_nLastStepTime = Tamb::WrapAdd(m_nLastStepTime, step);
    }
}

void ViewThirdPersonCam::Follow(float fDt)
{
    if (!m_bFollow || m_Objects.empty())
        return;
    const Point pos = GetFollowPos();
    if (!TpIsValidPoint(pos))
        return;
    const int32_t now = Now();
    const Point F = TpWithHeight(pos, KV::const_CameraVerticalOffset.m_nValue);
    // Taken before the target moves, so the heading is kept while PitchVector sets the tilt and
    // length anew.
    const Point d = m_LookAt.to - m_Eye.to;
    if (m_bManualRotation && m_bManualByPad)
    {
        const int32_t diff = Kesh::NormalizeAngle(Tamb::WrapSub(GetFollowedYaw(), GetYaw()));
        // Manual rotation by pad ends once the camera has stayed within 15 degrees (900
        // arc-minutes) of the followed yaw, with the look-at still off its target, for longer than
        // the trigger time. A break in either condition restarts the wait.
        if (std::abs(diff) < 900 && !(F == m_LookAt.to))
        {
            const int32_t t = RenderTime();
            if (m_nAlignTimer == -1)
                m_nAlignTimer = t;
            else if (int64_t(t) - m_nAlignTimer > KV::const_CameraResetTriggerTime.m_nValue)
                m_bManualRotation = false;
        }
        else
            m_nAlignTimer = -1;
    }
    if (m_bPitchReturning)
    {
        const int32_t target = ResolvedDefaultPitch();
        const int32_t diff = Kesh::NormalizeAngle(Tamb::WrapSub(target, m_nPitch));
        int64_t step = int64_t(std::trunc(double(diff) * fDt * KV::const_CameraResetPitchSpeed.m_nValue));
        // At least 10 arc-minutes a step, or the whole rest if smaller, since the truncated
        // proportional step would reach 0 near the target and never arrive. With 6 left the step
        // is 6.
        if (diff > 0)
            step = std::max<int64_t>(step, std::min(10, diff));
        else if (diff < 0)
            step = std::min<int64_t>(step, std::max(-10, diff));
        m_nPitch = int32_t(std::clamp<int64_t>(m_nPitch + step, INT32_MIN, INT32_MAX));
        if (m_nPitch == target)
            m_bPitchReturning = false;
    }
    if (!KV::const_Camera3pLerp.m_nValue)
    {
        const Point v = PitchVector(d, m_nPitch);
        m_Eye.Snap(F - v, now);
        m_LookAt.Snap(F, now);
        // Keeps the smoothing state at rest on the target, so turning smoothing on later starts
        // without a jump.
        m_SmoothedPos = F;
        m_PrevTarget = Point(INT32_MIN, INT32_MIN, INT32_MIN);
        m_afVelocity[0] = m_afVelocity[1] = m_afVelocity[2] = 0.0f;
        return;
    }
    Smooth(F, now);
    const Point v = PitchVector(d, m_nPitch);
    m_Eye.Snap(m_SmoothedPos - v, now);
    m_LookAt.Snap(m_SmoothedPos, now);
}

void ViewThirdPersonCam::Update(float fDt)
{
    TpTpLock l(GetLock());
    // Cleared before the early return, so a step left from an earlier update can't be finished
    // after the frame is gone.
    m_bCollidePending = false;
    if (!m_pFrame)
        return;
    // Must come before input and following, which both work from m_Objects.
    PruneObjects();
    if (m_bFollow)
    {
        const int r = HandleInput(fDt);
        if (r == 1)
            m_bManualRotation = true, m_bManualByPad = false;
        else if (r == 2)
        {
            m_bManualRotation = m_bManualByPad = true;
            m_nAlignTimer = -1;
        }
    }
    Follow(fDt);
    const int32_t now = Now();
    const Point eyeW = m_Eye.At(now) + m_EyeOffset.At(now);
    const Point lookW = (m_bLockedLookAt ? GetLockedLookAt() : m_LookAt.At(now)) + m_LookAtOffset.At(now);
    Point d = eyeW - lookW;
    // Zoom is in ten-thousandths of the distance: 5000 halves it. The product is formed in 64
    // bits, as it can pass the 32-bit range.
    d.SetLen(int32_t(std::clamp<int64_t>(int64_t(m_Zoom.At(now)) * d.Len() / 10000, INT32_MIN, INT32_MAX)));
    Point E = lookW + d;
    const Point pan = m_Pan.At(now);
    // The pan is relative to the camera's heading, so it is turned by the yaw before it is added
    // in map axes.
    const Point p = TpTurnZ(pan, float(GetYaw()));
    E.x = Tamb::WrapAdd(E.x, p.x);
    E.y = Tamb::WrapAdd(E.y, p.y);
    if (p.Is3D() && E.Is3D())
        E.z = Tamb::WrapAdd(E.z, p.z);
    if (m_bCollisionAdjust)
    {
        m_PendingEye = m_PendingEyeBefore = E;
        // Stored without the pan, unlike the eye, because FinishUpdate may shorten the pan first.
        m_PendingLook = lookW;
        m_PendingPan = p;
        m_bCollided = false;
        m_bCollidePending = true;
        return;
    }
    WriteFrame(E, lookW + p);
}

// Only reports; the flag stays set until FinishUpdate or the next Update clears it.
bool ViewThirdPersonCam::TakeUnlockedStep()
{
    return m_bCollidePending;
}

// Runs between Update and FinishUpdate and touches only the pending fields and m_bCollided, as it
// doesn't take the lock.
void ViewThirdPersonCam::RunUnlockedStep()
{
    m_bCollided = Kesh::CollideCamera(m_PendingEye, m_PendingLook, KV::const_CameraMinLookAtDist.m_nValue,
                                      KV::const_CameraMinObstacleDist.m_nValue, KV::const_CameraMinTerrainDist.m_nValue);
}

void ViewThirdPersonCam::FinishUpdate()
{
    TpTpLock l(GetLock());
    if (!m_bCollidePending)
        return;
    m_bCollidePending = false;
    Point p = m_PendingPan;
    if (m_bCollided)
    {
        const int64_t moved = (m_PendingEyeBefore - m_PendingEye).Len2D();
        // The look-at gives up as much pan as the eye was moved horizontally: a pan of 100 with
        // the eye moved 30 leaves 70, and a move of 150 leaves 0.
        p.SetLen(int32_t(std::clamp<int64_t>(p.Len2D() - moved, 0, INT32_MAX)));
    }
    WriteFrame(m_PendingEye, m_PendingLook + p);
}

// Builds the axes from the view direction and the roll. An unset height counts as 0.
void ViewThirdPersonCam::WriteFrame(const Point& E, const Point& L)
{
    if (!m_pFrame)
        return;
    auto W = [](const Point& q) {
        return Vec3{float(q.x * 0.01), float(q.y * 0.01), q.Is3D() ? float(q.z * 0.01) : 0.0f};
    };
    const Vec3 e = W(E);
    const Vec3 dir = Vec3Sub(W(L), e);
    Vec3 f{0, 0, 0};
    if (!TpIsZero(dir))
        Vec3Normalize(&f, dir);
    const double r = double(m_Roll.At(Now())) * TpfPi / 180.0;
    const Vec3 w{0.0f, float(std::sin(r)), float(std::cos(r))};
    Vec3 right{0, 0, 0};
    // Zero when the view runs along w, as when looking straight down without roll; no side can be
    // derived then.
    const Vec3 c = Vec3Cross(w, f);
    if (!TpIsZero(c))
        Vec3Normalize(&right, c);
    // A frame without a direction or a side helps no one: the last one stays.
    if (TpIsZero(f) || TpIsZero(right))
        return;
    // Both inputs are unit length and perpendicular, so the result needs no normalising.
    const Vec3 up = Vec3Cross(f, right);
    const Matrix4x4 M{{{right.x, right.y, right.z, 0.0f}, {up.x, up.y, up.z, 0.0f}, {f.x, f.y, f.z, 0.0f},
                       {e.x, e.y, e.z, 1.0f}}};
    m_pFrame->SetMatrix(M);
}

// Reads the camera of view 0, whichever view is current; 0 also stands for no engine, layout or
// camera.
int32_t GetThirdPersonYaw()
{
    Kesh::ViewsLayout* v = GetEngineState() ? GetEngineState()->m_pViews : nullptr;
    ThirdPersonCam* c = v ? v->GetThirdPersonCam(0) : nullptr;
    return c ? c->GetYaw() : 0;
}

namespace {

int32_t TpEngineRenderTime()
{
    EngineState* e = GetEngineState();
    if (!e)
        return Kesh::GameSession::GetGameTime();
    // The low bit of the build parity selects one of two time slots. Before the engine state
    // exists, game time is used.
    return int32_t(std::atomic_ref<uint32_t>(e->m_aTimes[g_nBuildParity.load() & 1]).load(std::memory_order_relaxed));
}

} // namespace

// The clocks are set on the class, not on one camera.
void InstallThirdPersonClocks()
{
    ThirdPersonCam::SetClocks(nullptr, &TpEngineRenderTime);
}

} // namespace Vell
