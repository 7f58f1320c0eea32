/*
 * Steers the strategy camera: from keys, mouse, pads, wheel and scripted moves it works out an eye
 * and a look-at point and writes the view's frame from them. The input handlers leave key latches,
 * the rotating flag and wheel steps in atomics; Update uses them. Update first advances scripted
 * motion, then applies rotation or scrolling, zoom and height, clamps to the map, follows the
 * ground and builds the frame. The stored eye is the unzoomed one; GetEye applies the zoom when
 * the frame is built. Poses are in world units, while terrain and services use game units, 100 to
 * one world unit.
 */
#include "Vell/cameras/camRtsCam.h"

#include <algorithm>
#include <cmath>

#include "Kesh/collision/colWalkable.h"
#include "Kesh/input/inCursor.h"
#include "Kesh/input/inXInput.h"
#include "Kesh/session/sesGameSession.h"
#include "Kesh/session/sesViewsLayout.h"
#include "Kesh/terrain/geTerrain.h"
#include "Kesh/vars/varCatalogue.h"
#include "Vell/cameras/camCursorPick.h"
#include "Vell/cameras/camPreciseSelection.h"
#include "Vell/device/reEngineState.h"

namespace Vell {

namespace Vars = Kesh::Vars;

namespace {

// Windows virtual-key codes.
constexpr int32_t vkShift = 16, vkCtrl = 17, vkAlt = 18, vkPageUp = 33, vkPageDown = 34;

// The services used while none have been set: they forward to the real input, terrain and session.
class DefaultServices final : public IRtsCamServices
{
public:
    bool IsKeyDown(int32_t nKey) override { return Tamb::Terminal::IsKeyDown(nKey); }
    bool IsFocused() override { return Tamb::Terminal::IsActive(); }
    bool IsMButtonDown() override { return Tamb::Terminal::IsMButtonDown(); }
    Tamb::Point GetMousePos() override { return Tamb::GetMousePos(); }
    Tamb::Point GetClientSize() override { return Tamb::GetClientSize(); }
    Tamb::Point TakeRelativeMotion() override { return Tamb::TakeRelativeMouseMotion(); }
    void SetRelativeMouseMode(bool bOn) override { Tamb::SetRelativeMouseMode(bOn); }
    uint32_t GetPadCount() override
    {
        Tamb::RefPtr<Tamb::CInputController> p = Tamb::GetInputController();
        // No controller object counts as 0 pads, so Update's pad loops do not run.
        return p ? p->GetMaxControllers() : 0;
    }
    bool IsPadButtonDown(uint32_t uPad, uint16_t uMask) override
    {
        Tamb::RefPtr<Tamb::CInputController> p = Tamb::GetInputController();
        return p && p->IsButtonDown(uPad, uMask);
    }
    bool ReadPad(uint32_t uPad, Tamb::Point& left, Tamb::Point& right, int32_t& nTrigger) override
    {
        Tamb::RefPtr<Tamb::CInputController> p = Tamb::GetInputController();
        // False leaves the outputs as they were; Update adds them up only on true.
        if (!p || !p->IsControllerConnected(uPad))
            return false;
        left = p->GetLeftThumb(uPad);
        right = p->GetRightThumb(uPad);
        nTrigger = p->GetRightTrigger(uPad);
        return true;
    }
    int32_t GetTriggerThreshold() override { return Tamb::CXInput::nTriggerThreshold; }
    bool IsEditorActive() override { return IsPickEditorActive(); }
    bool HasSession() override { return Kesh::g_pGameSession != nullptr; }
    bool GetMapSize(int32_t& nWidth, int32_t& nHeight) override
    {
        const Kesh::Terrain* t = Kesh::GetCurrentTerrain();
        if (!t || t->GetMapWidth() <= 0 || t->GetMapHeight() <= 0 || !t->GetHeightMap())
            return false;
        nWidth = t->GetMapWidth();
        nHeight = t->GetMapHeight();
        return true;
    }
    int32_t GetTerrainZ(const Tamb::Point& p) override
    {
        const Kesh::Terrain* t = Kesh::GetCurrentTerrain();
        return t && t->GetHeightMap() ? t->GetHeight(p) : 0;
    }
    int32_t GetWalkableZ(const Tamb::Point& p) override
    {
        // 0 while the grid is not ready. GetGroundZ takes the larger of this and the terrain
        // height, so terrain above 0 wins.
        if (!Kesh::IsWalkableGridReady())
            return 0;
        Tamb::Point q = p;
        return Kesh::GetWalkableZ(q, nullptr, false);
    }
    Tamb::Point GetCursorTerrainPoint(const ViewRtsCam& cam) override
    {
        // The view's camera with the frame the camera has just built.
        Kesh::ViewsLayout* v = GetEngineState() ? GetEngineState()->m_pViews : nullptr;
        const Camera* pCamera = nullptr;
        // Finds the view whose frame this camera drives by comparing addresses. A camera without a
        // view gets a point with invalid z.
        for (int i = 0; v && i < v->GetViewCount(); ++i)
            if (&v->GetView(i)->m_Frame == cam.m_pFrame)
                pCamera = v->GetCamera(i);
        if (!pCamera || !cam.m_pFrame)
            return Tamb::Point(0, 0, Tamb::nInvalidZ);
        Camera c = *pCamera;
        c.m_frame = *cam.m_pFrame;
        CursorPick pick;
        GetMapSize(pick.mapSize.x, pick.mapSize.y);
        const Tamb::Point m = GetMousePos(), s = GetClientSize();
        return GetTerrainCursorPoint(pick, m.x, m.y, s.x, s.y, c);
    }
};

DefaultServices s_DefaultServices;
std::atomic<IRtsCamServices*> s_pServices{nullptr};

IRtsCamServices& Svc()
{
    return GetRtsCamServices();
}

// -1 stands for an unbound key and matches nothing.
bool KeyIs(int32_t nKey, const Kesh::LuaInt& var)
{
    return var.m_nValue != -1 && nKey == var.m_nValue;
}

bool KeyDown(const Kesh::LuaInt& var)
{
    return var.m_nValue != -1 && Svc().IsKeyDown(var.m_nValue);
}

// (v / 32768)^2 with the sign of v.
float SignedSquare(int32_t v)
{
    const float s = float(v) / 32768.0f;
    // 16384 gives 0.25 and -16384 gives -0.25, so small stick movements act more finely than full
    // ones.
    return s < 0.0f ? -s * s : s * s;
}

float Clamp(float v, float lo, float hi)
{
    // Not std::clamp: loaded or scripted limits may cross.
    return v < lo ? lo : (v > hi ? hi : v);
}

void Unit2D(float& x, float& y)
{
    // A zero vector stays zero instead of becoming NaN.
    const float l = std::sqrt(x * x + y * y);
    if (l > 0.0f)
        x /= l, y /= l;
    else
        x = y = 0.0f;
}

Vec3 ToWorld(const Tamb::Point& p, double fScale)
{
    return Vec3{float(p.x * fScale), float(p.y * fScale), p.Is3D() ? float(p.z * fScale) : 0.0f};
}

Tamb::Point ToGame(const Vec3& v)
{
    return Tamb::Point(ToGameUnits(v.x), ToGameUnits(v.y), ToGameUnits(v.z));
}

// The client size, 1024 x 768 while it is 0 wide; never 0.
Tamb::Point ClientSize()
{
    Tamb::Point s = Svc().GetClientSize();
    // A width of 0 replaces both sizes, while a height of 0 alone becomes 1. Callers divide by
    // these.
    if (s.x <= 0)
        s = Tamb::Point(1024, 768);
    return Tamb::Point(std::max(s.x, 1), std::max(s.y, 1));
}

int32_t Saturate(int64_t v)
{
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

} // namespace

// One counter for all strategy cameras, so steps not yet used carry over to whichever updates
// next.
std::atomic<int32_t> ViewRtsCam::s_nWheel{0};

void SetRtsCamServices(IRtsCamServices* pServices)
{
    s_pServices.store(pServices, std::memory_order_release);
}

IRtsCamServices& GetRtsCamServices()
{
    // Pairs with the release store in SetRtsCamServices, so the object is seen fully set up. Null
    // falls back to the defaults.
    IRtsCamServices* p = s_pServices.load(std::memory_order_acquire);
    return p ? *p : s_DefaultServices;
}

ViewRtsCam::~ViewRtsCam() = default;

// ---- frame-controller operations ----------------------------------------------------------------

void ViewRtsCam::Activate()
{
    Tamb::Terminal::AddTarget(this);
    // Clears the flag directly, without SetRotating, so the mouse mode is not touched here.
    m_bRotating.store(false);
    if (m_pFrame && m_pFrame->HasPosition())
    {
        // Takes over the pose the frame already shows, so that activation continues from the
        // current view.
        GetFramePose(m_vEye, m_vLookAt);
        m_fHeight = m_vEye.z - m_vLookAt.z;
    }
}

void ViewRtsCam::Deactivate()
{
    Tamb::Terminal::RemoveTarget(this);
}

// Writes three floats: the eye's velocity during a scripted move, zero otherwise. Steering by the
// user does not count.
void ViewRtsCam::GetVelocity(float* pOut)
{
    const bool bMoving = m_fMoveRemaining > 0.0f;
    pOut[0] = bMoving ? m_vMoveVelocity.x : 0.0f;
    pOut[1] = bMoving ? m_vMoveVelocity.y : 0.0f;
    pOut[2] = bMoving ? m_vMoveVelocity.z : 0.0f;
}

void ViewRtsCam::Unlock()
{
    m_fMoveElapsed = m_fMoveRemaining = m_fZoomEasingTime = m_fRotationElapsed = 0.0f;
    // A locked camera may have been placed outside the map or height limits, so the pose is
    // brought back within them before the user steers again.
    if (m_pFrame && m_pFrame->HasPosition())
        Normalize(m_vEye, m_vLookAt);
    m_bLocked = false;
}

// ---- input handlers (game thread) ---------------------------------------------------------------

int32_t ViewRtsCam::OnKey(const Tamb::Terminal::KeyboardEvent* e)
{
    using namespace Tamb::Terminal;
    // The handler returns 0 for an event it has used and 1 for the rest. A locked camera uses
    // none.
    if (m_bLocked)
        return 1;
    const int32_t k = e->key;
    // In the editor Alt, Page Up and Page Down are left alone.
    if (Svc().IsEditorActive() && (k == vkAlt || k == vkPageUp || k == vkPageDown))
        return 1;
    if (k == vkAlt)
    {
        if (e->type == kKeyDown)
        {
            SetRotating(true);
            return 0;
        }
        if (e->type == kKeyUp)
        {
            if (m_bRotating.load())
                SetRotating(false);
            return 0;
        }
        return 1;
    }
    // Shift held keeps new latches from being set; releases are noticed by Update, not here.
    if (e->type != kKeyDown || Svc().IsKeyDown(vkShift))
        return 1;
    if (KeyIs(k, Vars::vell_CameraRTSKeyPanUp) || KeyIs(k, Vars::vell_CameraRTSKeyPanUpAlt))
        m_bLatchUp.store(true);
    else if (KeyIs(k, Vars::vell_CameraRTSKeyPanDown) || KeyIs(k, Vars::vell_CameraRTSKeyPanDownAlt))
        m_bLatchDown.store(true);
    else if (KeyIs(k, Vars::vell_CameraRTSKeyPanLeft) || KeyIs(k, Vars::vell_CameraRTSKeyPanLeftAlt))
        m_bLatchLeft.store(true);
    else if (KeyIs(k, Vars::vell_CameraRTSKeyPanRight) || KeyIs(k, Vars::vell_CameraRTSKeyPanRightAlt))
        m_bLatchRight.store(true);
    else if (KeyIs(k, Vars::vell_CameraRTSKeyRotateLeft) || KeyIs(k, Vars::vell_CameraRTSKeyRotateLeftAlt))
    {
        // Turning shares the pan latches. With rotating on, Update calls RotateByMouse, which
        // reads a left or right latch as a turn instead of a pan.
        m_bLatchLeft.store(true);
        SetRotating(true);
    }
    else if (KeyIs(k, Vars::vell_CameraRTSKeyRotateRight) || KeyIs(k, Vars::vell_CameraRTSKeyRotateRightAlt))
    {
        m_bLatchRight.store(true);
        SetRotating(true);
    }
    else if (k == vkPageUp)
        s_nWheel.fetch_add(m_nUpDownSpeed);
    else if (k == vkPageDown)
        s_nWheel.fetch_sub(m_nUpDownSpeed);
    else
        return 1;
    return 0;
}

int32_t ViewRtsCam::OnMouse(const Tamb::Terminal::MouseEvent* e)
{
    if (m_bLocked || e->type != Tamb::Terminal::kMouseWheel)
        return 1;
    // One notch is 120, so a speed of 70 and an invert setting of 1 add 70 steps, and -1 subtracts
    // them. The product is formed in 64 bits and then saturated.
    const int64_t n = int64_t(m_nUpDownSpeed) * e->wheel * Vars::vell_InvertMouseWheel.m_nValue / 120;
    s_nWheel.fetch_add(Saturate(n));
    return 0;
}

// ---- pose -----------------------------------------------------------------------------------------

Vec3 ViewRtsCam::GetEye() const
{
    // Scales the eye's offset from the look-at point: offset (0, -10, 20) at zoom 0.5 becomes (0,
    // -5, 10). m_vEye itself stays unzoomed, because height and panning work on it.
    const Vec3& l = m_vLookAt;
    Vec3 e{l.x + (m_vEye.x - l.x) * m_fZoom, l.y + (m_vEye.y - l.y) * m_fZoom, l.z + (m_vEye.z - l.z) * m_fZoom};
    if (Vars::vell_CameraRTSZoomClip.m_nValue)
    {
        // Only z is limited, so at the limits the view's pitch changes instead of its ground
        // position.
        if (e.z - l.z > m_fMaxHeight)
            e.z = l.z + m_fMaxHeight;
        if (e.z - l.z < m_fMinHeight)
            e.z = l.z + m_fMinHeight;
    }
    int32_t W = 0, H = 0;
    if (Svc().GetMapSize(W, H))
    {
        // Samples the terrain under the eye and 4 units to each side, so that a slope beside the
        // camera lifts it in time. With the highest sample at 250 the eye stays at or above 2.5 +
        // 1 = 3.5.
        const float aOffsets[5][2] = {{-4, 0}, {4, 0}, {0, 4}, {0, -4}, {0, 0}};
        int32_t nHighest = INT32_MIN;
        for (const auto& o : aOffsets)
        {
            // Held within the map, so an eye beyond the edge samples the edge.
            const Tamb::Point p(std::clamp(ToGameUnits(e.x + o[0]), 0, W - 1), std::clamp(ToGameUnits(e.y + o[1]), 0, H - 1));
            nHighest = std::max(nHighest, Svc().GetTerrainZ(p));
        }
        e.z = std::max(e.z, float(nHighest) * 0.01f + 1.0f);
    }
    return e;
}

float ViewRtsCam::GetBorder() const
{
    float lo, hi;
    if (Svc().IsEditorActive())
        lo = hi = float(Vars::vell_CameraRTSBorderInEditor.m_nValue);
    else
    {
        lo = float(Vars::vell_CameraRTSBorderAtMinZoom.m_nValue);
        hi = float(Vars::vell_CameraRTSBorderAtMaxZoom.m_nValue);
    }
    // Blends the two borders by zoom: limits 0.5 and 1.5, zoom 1, borders 10 and 30 give 20. Equal
    // limits would divide by zero and take the first border.
    if (m_fMinZoom < m_fMaxZoom)
        return lo + (m_fZoom - m_fMinZoom) / (m_fMaxZoom - m_fMinZoom) * (hi - lo);
    return lo;
}

// Limits x and y to the map less the border on each side; z is not touched. Without a session or
// map the size is 0.
void ViewRtsCam::ClampToMap(Vec3& p) const
{
    int32_t nW = 0, nH = 0;
    float W = 0.0f, H = 0.0f, lowX = 0.0f, lowY = 0.0f;
    if (Svc().HasSession() && Svc().GetMapSize(nW, nH))
        W = float(nW) * 0.01f, H = float(nH) * 0.01f;
    if (HasMapBox())
    {
        // A map box can narrow the map's area but not widen it.
        W = std::min(W, m_vMapBoxMax.x);
        H = std::min(H, m_vMapBoxMax.y);
        lowX = std::max(m_vMapBoxMin.x, 0.0f);
        lowY = std::max(m_vMapBoxMin.y, 0.0f);
    }
    const float b = GetBorder();
    // Where the borders leave no room the middle is taken. Width 100 and border 10 turn 95 into
    // 90; width 15 and border 10 give 7.5.
    p.x = W <= 2.0f * b + lowX ? (lowX + W) * 0.5f : Clamp(p.x, lowX + b, W - b);
    p.y = H <= 2.0f * b + lowY ? (lowY + H) * 0.5f : Clamp(p.y, lowY + b, H - b);
}

void ViewRtsCam::ClampEyeLookAt()
{
    const Vec3 old = m_vLookAt;
    ClampToMap(m_vLookAt);
    // The eye moves by as much as the look-at point, so the viewing direction survives the clamp.
    m_vEye.x += m_vLookAt.x - old.x;
    m_vEye.y += m_vLookAt.y - old.y;
}

void ViewRtsCam::ClampInMapBoundaries(Tamb::Point& eye, Tamb::Point& lookAt) const
{
    Vec3 l = ToWorld(lookAt, 0.01);
    ClampToMap(l);
    const Tamb::Point c(ToGameUnits(l.x), ToGameUnits(l.y), lookAt.z);
    // The sum is made in 64 bits and saturated, since scripts may pass extreme points. Both z
    // values stay as given.
    eye.x = Saturate(int64_t(eye.x) + c.x - lookAt.x);
    eye.y = Saturate(int64_t(eye.y) + c.y - lookAt.y);
    lookAt.x = c.x;
    lookAt.y = c.y;
}

void ViewRtsCam::ClampLookat(Tamb::Point& p) const
{
    Vec3 l = ToWorld(p, 0.01);
    ClampToMap(l);
    p.x = ToGameUnits(l.x);
    p.y = ToGameUnits(l.y);
}

// Rebuilds a steerable pose: the look-at point inside the map and on the ground, the eye
// m_fLookAtDist away horizontally and at a height within the limits. Only the eye's horizontal
// direction is kept: at distance 10 an offset of (3, 4) becomes (6, 8).
void ViewRtsCam::Normalize(Vec3& eye, Vec3& lookAt) const
{
    const Vec3 old = lookAt;
    ClampToMap(lookAt);
    eye.x += lookAt.x - old.x;
    eye.y += lookAt.y - old.y;
    const float dz = Clamp(eye.z - lookAt.z, m_fMinHeight, m_fMaxHeight);
    float dx = eye.x - lookAt.x, dy = eye.y - lookAt.y;
    Unit2D(dx, dy);
    eye.x = lookAt.x + dx * m_fLookAtDist;
    eye.y = lookAt.y + dy * m_fLookAtDist;
    eye.z = lookAt.z + dz;
    // Without ground the look-at point keeps its z. Otherwise both points shift alike, so the
    // clamped height is kept.
    float g = lookAt.z;
    int32_t z = 0;
    if (Svc().HasSession() && GetGroundZ(ToGame(lookAt), z))
        g = float(z) * 0.01f;
    eye.z += g - lookAt.z;
    lookAt.z = g;
}

void ViewRtsCam::GetFramePose(Vec3& eye, Vec3& lookAt) const
{
    if (!m_pFrame)
        return;
    eye = m_pFrame->m_vPos;
    const float* f = m_pFrame->m_aRot[2];
    // Any point ahead will do here: Normalize keeps the direction and sets the distance itself.
    lookAt = Vec3{eye.x + f[0], eye.y + f[1], eye.z + f[2]};
    float z = 0.0f;
    // Ground level under the eye replaces the look-at z, so that Normalize sees the eye's height
    // above ground and not the tilt of the forward row.
    if (GetGroundHeight(eye, z))
        lookAt.z = z;
    Normalize(eye, lookAt);
}

bool ViewRtsCam::GetRightAndUp(Tamb::Point& right, Tamb::Point& up) const
{
    // m_pFrame must be set; it is not tested here.
    const float* r = m_pFrame->m_aRot[0];
    const float* u = m_pFrame->m_aRot[1];
    right = Tamb::Point(ToGameUnits(r[0]), ToGameUnits(r[1]), ToGameUnits(r[2]));
    up = Tamb::Point(ToGameUnits(u[0]), ToGameUnits(u[1]), ToGameUnits(u[2]));
    return true;
}

void ViewRtsCam::GetPosLookAtInts(Tamb::Point& eye, Tamb::Point& lookAt) const
{
    // The stored eye, before zoom and terrain lift; GetEye gives the one that is displayed.
    eye = ToGame(m_vEye);
    lookAt = ToGame(m_vLookAt);
}

bool ViewRtsCam::GetGroundZ(const Tamb::Point& p, int32_t& z) const
{
    // INT32_MAX means no lock. A locked z answers even without a map.
    if (m_nLockedZ != INT32_MAX)
    {
        z = m_nLockedZ;
        return true;
    }
    int32_t W = 0, H = 0;
    if (!Svc().GetMapSize(W, H))
        return false;
    z = Svc().GetTerrainZ(p);
    if (Vars::vell_CameraRTSFollowWalkable.m_nValue)
        z = std::max(z, Svc().GetWalkableZ(p));
    return true;
}

bool ViewRtsCam::GetGroundHeight(const Vec3& p, float& z) const
{
    int32_t n = 0;
    if (!Svc().HasSession() || !GetGroundZ(ToGame(p), n))
        return false;
    z = float(n) * 0.01f;
    return true;
}

void ViewRtsCam::SetRotating(bool bOn)
{
    // The exchange lets only a real change through, so the mouse mode is switched once although
    // Update and the key handler may ask repeatedly.
    if (m_bRotating.exchange(bOn) != bOn)
        Svc().SetRelativeMouseMode(bOn);
}

void ViewRtsCam::SetYawRestore(bool bOn)
{
    m_bYawRestore = bOn;
    if (bOn)
    {
        // Turns the view to yaw 0 at once, with the eye on the -y side of the look-at point.
        // Scroll later uses the flag to ease back to that yaw.
        m_vEye.x = m_vLookAt.x;
        m_vEye.y = m_vLookAt.y - m_fLookAtDist;
    }
}

void ViewRtsCam::SetLookatDist(float f)
{
    m_fLookAtDist = f;
    Normalize(m_vEye, m_vLookAt);
}

void ViewRtsCam::BuildFrame()
{
    if (!m_pFrame)
        return;
    LookAtFrame f;
    // Uses the zoomed eye and z as up. The rows are right, up and forward, the order Scroll and
    // GetFramePose rely on.
    BuildLookAtFrame(&f, GetEye(), m_vLookAt, Vec3{0.0f, 0.0f, 1.0f});
    const Vec3 aRows[3] = {f.right, f.up, f.forward};
    for (int i = 0; i < 3; ++i)
    {
        m_pFrame->m_aRot[i][0] = aRows[i].x;
        m_pFrame->m_aRot[i][1] = aRows[i].y;
        m_pFrame->m_aRot[i][2] = aRows[i].z;
    }
    m_pFrame->m_vPos = f.origin;
    m_pFrame->m_fScale = 1.0f;
}

// ---- scripted motion ----------------------------------------------------------------------------

void ViewRtsCam::SetPosLookAt(const Tamb::Point& eye, const Tamb::Point& lookAt, float fTime, bool bPrecise,
                              int32_t nEasing)
{
    // Precise points carry 100000 steps per world unit: 150000 precise and 150 plain both mean
    // 1.5.
    const double fScale = bPrecise ? 0.00001 : 0.01;
    Vec3 e = ToWorld(eye, fScale), l = ToWorld(lookAt, fScale);
    // While unlocked the target is kept inside the map and the eye shifts with it; a locked camera
    // may be sent anywhere.
    if (!m_bLocked)
    {
        const Vec3 old = l;
        ClampToMap(l);
        e.x += l.x - old.x;
        e.y += l.y - old.y;
    }
    StartMove(e, l, fTime, nEasing);
}

void ViewRtsCam::StartMove(const Vec3& eye, const Vec3& lookAt, float fTime, int32_t nEasing)
{
    m_vMoveStartEye = m_vEye;
    m_vMoveStartLookAt = m_vLookAt;
    m_vMoveTargetEye = eye;
    m_vMoveTargetLookAt = lookAt;
    m_fMoveRemaining = fTime;
    m_fMoveElapsed = 0.0f;
    // An unknown easing or one without a position function falls back to linear; a missing
    // velocity function is replaced on its own.
    const EasingEntry* e = GetEasing(nEasing);
    if (!e || !e->pfnPosition)
        e = GetEasing(easeLinear);
    m_pfnMovePosition = e->pfnPosition;
    m_pfnMoveVelocity = e->pfnVelocity ? e->pfnVelocity : GetEasingVelocity(easeLinear);
    // Time 0 places the camera now, since UpdateMoves skips a move with no time left.
    if (fTime == 0.0f)
    {
        m_vEye = eye;
        m_vLookAt = lookAt;
        m_fHeight = m_vEye.z - m_vLookAt.z;
    }
}

void ViewRtsCam::PrepareUnlocking(float fTime)
{
    m_vMoveStartEye = m_vEye;
    m_vMoveStartLookAt = m_vLookAt;
    // The target is the pose Normalize makes of the current frame, so the camera glides to where
    // steering can take over. The easing functions stay as they were set.
    GetFramePose(m_vMoveTargetEye, m_vMoveTargetLookAt);
    m_fMoveRemaining = fTime;
    m_fMoveElapsed = 0.0f;
}

void ViewRtsCam::UpdateMoves(float fDt)
{
    if (m_fMoveRemaining > 0.0f)
    {
        // The last step is cut to the time left, so the move ends exactly on its target.
        const float s = std::min(fDt, m_fMoveRemaining);
        m_fMoveElapsed += s;
        m_fMoveRemaining -= s;
        // Elapsed and remaining always add up to the full duration: 0.5 + 1.5 for a move of 2
        // seconds.
        const float D = m_fMoveElapsed + m_fMoveRemaining;
        const Vec3 dEye = Vec3Sub(m_vMoveTargetEye, m_vMoveStartEye);
        const Vec3 dLook = Vec3Sub(m_vMoveTargetLookAt, m_vMoveStartLookAt);
        m_vEye = m_pfnMovePosition(m_fMoveElapsed, m_vMoveStartEye, dEye, D);
        m_vLookAt = m_pfnMovePosition(m_fMoveElapsed, m_vMoveStartLookAt, dLook, D);
        m_vMoveVelocity = m_pfnMoveVelocity(m_fMoveElapsed, dEye, D);
    }
    // The height follows whatever the move did to the two points; Update's height step starts from
    // it.
    m_fHeight = m_vEye.z - m_vLookAt.z;
    if (m_fZoomEasingTime != 0.0f)
    {
        const float s = std::min(fDt, m_fZoomEasingTime);
        // Starts over from the current zoom with the time left, so a wheel step during the easing
        // only changes target and time. The zoom travels in x, and the length below brings it
        // back.
        const Vec3 v = GetWheelZoomEasing()(s, Vec3{m_fZoom, 0, 0}, Vec3{m_fTargetZoom - m_fZoom, 0, 0}, m_fZoomEasingTime);
        m_fZoomEasingTime -= s;
        m_fZoom = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    }
    if (m_fRotationElapsed < m_fRotationDuration)
    {
        const float s = std::min(fDt, m_fRotationDuration - m_fRotationElapsed);
        m_fRotationElapsed += s;
        // Works out the angle due by now and turns by the difference from what was applied, so
        // rounding does not build up. A turn of 1 over 2 seconds in steps of 0.5 applies 0.25 each
        // time.
        const float a = m_fRotationElapsed * m_fRotationTotal / m_fRotationDuration;
        if (a != m_fRotationApplied)
            RotatePoints(a - m_fRotationApplied, m_vEye, m_vLookAt);
        m_fRotationApplied = a;
    }
}

// With a time the turn is left to UpdateMoves and replaces one still running; with 0 it happens at
// once.
void ViewRtsCam::Rotate(float fAngle, float fTime)
{
    if (fTime != 0.0f)
    {
        m_fRotationDuration = fTime;
        m_fRotationElapsed = 0.0f;
        m_fRotationApplied = 0.0f;
        m_fRotationTotal = fAngle;
        return;
    }
    RotatePoints(fAngle, m_vEye, m_vLookAt);
}

void ViewRtsCam::RotatePoints(float fAngle, Vec3& p, Vec3& q) const
{
    // Copied first, because p or q may be m_vLookAt itself. A positive angle turns clockwise seen
    // from above: at a quarter turn the offset (1, 0) becomes (0, -1).
    const float cx = m_vLookAt.x, cy = m_vLookAt.y;
    const float c = std::cos(fAngle), s = std::sin(fAngle);
    for (Vec3* v : {&p, &q})
    {
        const float dx = v->x - cx, dy = v->y - cy;
        v->x = dx * c + dy * s + cx;
        v->y = dy * c - dx * s + cy;
    }
}

void ViewRtsCam::GetRotated(float fAngle, Tamb::Point& eye, Tamb::Point& lookAt) const
{
    Vec3 e = m_vEye, l = m_vLookAt;
    RotatePoints(fAngle, e, l);
    eye = ToGame(e);
    lookAt = ToGame(l);
}

// ---- steering -----------------------------------------------------------------------------------

bool ViewRtsCam::Scroll(float fDt, float nx, float ny, const Tamb::Point& L, bool bFast, bool bPadLocked)
{
    if (m_bYawRestore && m_vEye.x != m_vLookAt.x)
    {
        const float ex = m_vEye.x - m_vLookAt.x, ey = m_vEye.y - m_vLookAt.y;
        const float r = std::sqrt(ex * ex + ey * ey);
        // Yaw is measured from the -y side, where 0 is the restored view. The step stops at 0
        // without overshooting, and the distance r is kept.
        float yaw = std::atan2(ex, -ey);
        const float step = fDt * m_fRotateSpeed * 4.0f;
        yaw = yaw >= 0.0f ? std::max(yaw - step, 0.0f) : std::min(yaw + step, 0.0f);
        m_vEye.x = m_vLookAt.x + std::sin(yaw) * r;
        m_vEye.y = m_vLookAt.y - std::cos(yaw) * r;
    }
    if (!m_pFrame)
        return false;
    const float speed = bFast ? m_fMoveSpeedFast : m_fMoveSpeedNormal;
    // The pan step grows with height and zoom, so the view moves by a similar share of what it
    // shows. Speed 10, 0.1 seconds, height at the minimum, modifier 100 and zoom 1 give 10 * 0.1 *
    // 2 * 0.5 = 1.
    const float m = speed * (fDt * m_fHeight / m_fMinHeight) *
                    (float(Vars::vell_CameraRTSPanSpeedZoomModifier.m_nValue) * 0.01f + m_fZoom) * 0.5f;
    const float* R = m_pFrame->m_aRot[0];
    const float* U = m_pFrame->m_aRot[1];
    // Flattened onto the ground, the up row points where the view looks, so it serves as the
    // forward pan direction.
    float rx = R[0], ry = R[1], fx = U[0], fy = U[1];
    Unit2D(rx, ry);
    Unit2D(fx, fy);
    float mx = 0.0f, my = 0.0f;
    bool bMoved = false;
    // The key latches are read inside this block too, so the setting stops key panning as well as
    // edge scrolling.
    if (!Vars::vell_CameraRTSDisableMouseScroll.m_nValue)
    {
        // A border of 0.05 scrolls beyond 0.95 on either side. Left wins over right and up over
        // down; the two axes add up.
        const float B = 1.0f - m_fScrollBorder;
        const bool SOW = Vars::vell_CameraRTSScrollOutsideWindow.m_nValue != 0;
        if (((SOW || nx >= -1.0f) && nx < -B) || m_bLatchLeft.load())
            mx = -rx * m, my = -ry * m;
        else if (((SOW || nx <= 1.0f) && nx > B) || m_bLatchRight.load())
            mx = rx * m, my = ry * m;
        if (((SOW || ny >= -1.0f) && ny < -B) || m_bLatchUp.load())
            mx += fx * m, my += fy * m;
        else if (((SOW || ny <= 1.0f) && ny > B) || m_bLatchDown.load())
            mx -= fx * m, my -= fy * m;
    }
    const int64_t nLen = L.Len();
    // Dead zone of the stick, which also restarts the acceleration.
    if (bPadLocked || nLen <= 2048)
        m_fPadAccelerationTime = 0.0f;
    else
    {
        float s = m_fMoveSpeedNormal;
        if (nLen <= 16384)
            m_fPadAccelerationTime = 0.0f;
        else
        {
            m_fPadAccelerationTime += fDt;
            const float t = m_fPadAccelerationTime, A = Vars::vell_CameraRTSXBoxMoveSpeedAccelerationTime.m_fValue;
            // Beyond half deflection the speed climbs from normal to fast over A seconds: normal
            // 10, fast 30, A = 2 and t = 0.5 give 15.
            if (t > 0.0f)
                s = m_fMoveSpeedNormal + (m_fMoveSpeedFast - m_fMoveSpeedNormal) * std::min(t, A) / A;
        }
        const float k = s * fDt * std::max(m_fZoom, 1.0f) * 5.0f / 32768.0f *
                        Vars::vell_CameraRTSPrecisionMove.m_fValue * 0.01f;
        const float px = (rx * float(L.x) + fx * float(L.y)) * k;
        const float py = (ry * float(L.x) + fy * float(L.y)) * k;
        const float lr = std::sqrt(R[0] * R[0] + R[1] * R[1]), lu = std::sqrt(U[0] * U[0] + U[1] * U[1]);
        // Counts only towards the threshold below; the camera itself is moved in x and y.
        const float pz = ((lr > 0.0f ? R[2] / lr : 0.0f) * float(L.x) + (lu > 0.0f ? U[2] / lu : 0.0f) * float(L.y)) * k;
        if (px * px + py * py + pz * pz > 0.001f)
        {
            mx += px;
            my += py;
            bMoved = true;
        }
    }
    m_vEye.x += mx;
    m_vEye.y += my;
    m_vLookAt.x += mx;
    m_vLookAt.y += my;
    // True only for movement by the stick; edge and key panning do not report.
    return bMoved;
}

void ViewRtsCam::RotateByMouse(float fDt, float mx, float my)
{
    // Vertical motion becomes pending height, which Update spreads out. The motion is already that
    // of one update, so only the key parts are scaled by fDt.
    float v = -(m_fMoveSpeedNormal * my);
    if (m_bLatchUp.load())
        v += m_fMoveSpeedNormal * fDt * 3.0f;
    if (m_bLatchDown.load())
        v += -(m_fMoveSpeedNormal * fDt * 3.0f);
    // The sign flips when look is not inverted: speed 10 and my = 0.1 give -1, then +1, so moving
    // the mouse down raises the camera.
    if (!Vars::const_CameraControlInvertLook.m_bValue)
        v = -v;
    m_fPendingHeight += v;
    if (Vars::vell_CameraRTSRotationEnabled.m_nValue)
    {
        float a = -(m_fRotateSpeed * mx);
        if (m_bLatchLeft.load())
            a += m_fRotateSpeed * fDt * 3.0f;
        if (m_bLatchRight.load())
            a += -(m_fRotateSpeed * fDt * 3.0f);
        if (Vars::const_CameraControlInvertRotation.m_bValue)
            a = -a;
        Rotate(a, 0.0f);
    }
}

void ViewRtsCam::ZoomByPad(float fDt, const Tamb::Point& R, int32_t nTrigger)
{
    float d = float(m_nUpDownSpeed) * fDt * SignedSquare(R.y) * Vars::vell_CameraRTSPrecisionHeight.m_fValue * 0.01f;
    if (std::fabs(d) <= 0.001f)
        return;
    if (!Vars::const_CameraControlInvertLook.m_bValue)
        d = -d;
    // In zooming mode the right stick zooms until the right trigger passes its threshold; then,
    // and outside that mode, it changes the height.
    if (Vars::vell_CameraRTSZoomingMode.m_nValue && nTrigger < Svc().GetTriggerThreshold())
    {
        m_fZoom = ClampZoom((1.0f + d * 0.01f) * m_fZoom);
        // Target and easing follow, or a wheel easing still running would pull the zoom back.
        m_fTargetZoom = m_fZoom;
        m_fZoomEasingTime = 0.0f;
    }
    else
        m_fPendingHeight += d * 0.3f;
}

bool ViewRtsCam::RotateByPad(float fDt, const Tamb::Point& R)
{
    float s = SignedSquare(R.x);
    if (Vars::const_CameraControlInvertRotation.m_bValue)
        s = -s;
    const float a = -0.01f * fDt * m_fRotateSpeed * s * Vars::vell_CameraRTSPrecisionRotate.m_fValue;
    // Tiny turns are dropped, which serves as the stick's dead zone.
    if (std::fabs(a) > 0.001f && Vars::vell_CameraRTSRotationEnabled.m_nValue)
    {
        Rotate(a, 0.0f);
        return true;
    }
    return false;
}

void ViewRtsCam::Update(float fDt)
{
    if (!m_pFrame)
        return;
    const bool bPlaced = m_pFrame->HasPosition();
    // A camera placed by script before its frame has a position needs the frame now, because
    // Scroll takes its axes from it.
    if (!bPlaced && (m_vEye.x != 0.0f || m_vEye.y != 0.0f || m_vEye.z != 0.0f || m_vLookAt.x != 0.0f ||
                     m_vLookAt.y != 0.0f || m_vLookAt.z != 0.0f))
        BuildFrame();
    UpdateMoves(fDt);
    IRtsCamServices& svc = Svc();
    if (m_bLocked)
    {
        // A camera locked in the middle of a rotation must leave relative mouse mode.
        if (m_bRotating.load())
            SetRotating(false);
        BuildFrame();
        return;
    }
    // Without focus the scripted motion above has still advanced, but input is not read and the
    // frame is not rebuilt.
    if (!svc.IsFocused())
        return;

    // Keys: a latch holds while its key stays down.
    const bool rotL = KeyDown(Vars::vell_CameraRTSKeyRotateLeft) || KeyDown(Vars::vell_CameraRTSKeyRotateLeftAlt);
    const bool rotR = KeyDown(Vars::vell_CameraRTSKeyRotateRight) || KeyDown(Vars::vell_CameraRTSKeyRotateRightAlt);
    m_bLatchUp.store(m_bLatchUp.load() && (KeyDown(Vars::vell_CameraRTSKeyPanUp) || KeyDown(Vars::vell_CameraRTSKeyPanUpAlt)));
    m_bLatchDown.store(m_bLatchDown.load() &&
                       (KeyDown(Vars::vell_CameraRTSKeyPanDown) || KeyDown(Vars::vell_CameraRTSKeyPanDownAlt)));
    // The rotate keys hold this latch too, since OnKey sets it for them.
    m_bLatchLeft.store(m_bLatchLeft.load() && (rotL || KeyDown(Vars::vell_CameraRTSKeyPanLeft) ||
                                               KeyDown(Vars::vell_CameraRTSKeyPanLeftAlt)));
    m_bLatchRight.store(m_bLatchRight.load() && (rotR || KeyDown(Vars::vell_CameraRTSKeyPanRight) ||
                                                 KeyDown(Vars::vell_CameraRTSKeyPanRightAlt)));
    bool bRotateHeld = rotL || rotR || svc.IsKeyDown(vkAlt);
    bool bFastHeld = svc.IsKeyDown(vkCtrl);

    // A pressed left stick, else the middle button, rotates for this update.
    const uint32_t nPads = svc.GetPadCount();
    bool bStick = false;
    for (uint32_t i = 0; i < nPads && !bStick; ++i)
        bStick = svc.IsPadButtonDown(i, 0x40);
    if (bStick || svc.IsMButtonDown())
    {
        SetRotating(true);
        // Marks both keys as held, so the editor's stricter test below passes as well.
        bFastHeld = bRotateHeld = true;
    }
    // In the editor a rotate key works only together with Ctrl.
    if (svc.IsEditorActive())
        bRotateHeld = bRotateHeld && bFastHeld;
    if (m_bRotating.load() && !bRotateHeld)
        SetRotating(false);

    Tamb::Point L(0, 0), R(0, 0);
    int32_t T = 0;
    for (uint32_t i = 0; i < nPads; ++i)
    {
        Tamb::Point l(0, 0), r(0, 0);
        int32_t t = 0;
        if (svc.ReadPad(i, l, r, t))
        {
            // Sticks of all connected pads are summed, so any pad can steer.
            L.x += l.x, L.y += l.y, R.x += r.x, R.y += r.y;
            T += t;
        }
    }
    const bool bRightLocked = Vars::vell_XBoxRightThumbLocked.m_nValue != 0;
    if (!bRightLocked)
        RotateByPad(fDt, R);

    const Tamb::Point client = ClientSize();
    const int32_t w2 = std::max(client.x / 2, 1), h2 = std::max(client.y / 2, 1);
    if (!m_bRotating.load())
    {
        const Tamb::Point m = svc.GetMousePos();
        // Maps the mouse to -1..1 over the client: x = 1440 in a width of 1920 gives 480 * 2 /
        // 1920 = 0.5. Values beyond 1 mean outside the window.
        const float nx = float(int64_t(m.x) - client.x / 2) * 2.0f / float(client.x);
        const float ny = float(int64_t(m.y) - client.y / 2) * 2.0f / float(client.y);
        Scroll(fDt, nx, ny, L, bFastHeld, Vars::vell_XBoxLeftThumbLocked.m_nValue != 0);
    }
    else
    {
        const Tamb::Point d = svc.TakeRelativeMotion();
        float mx = float(d.x) / float(w2), my = float(d.y) / float(h2);
        // While a key turns the camera the mouse motion is taken but dropped, so the two do not
        // add up.
        if (m_bLatchLeft.load() || m_bLatchRight.load())
            mx = my = 0.0f;
        RotateByMouse(fDt, mx, my);
    }

    // Wheel.
    const bool bZooming = Vars::vell_CameraRTSZoomingMode.m_nValue != 0;
    bool bZoomAtCursor = false;
    Tamb::Point P0(0, 0);
    if (!bZooming)
        m_fPendingHeight += float(s_nWheel.exchange(0)) * 0.03f;
    else
    {
        // Uses half the waiting steps per update, which smooths the wheel: 70 gives 35, then 17,
        // then 9. Subtracting k instead of storing 0 keeps steps that arrive meanwhile.
        const int32_t k = std::clamp(s_nWheel.load(), -999, 999) / 2;
        s_nWheel.fetch_sub(k);
        if (k != 0)
        {
            const float step = Vars::vell_CameraRTSZoomingScrollStep.m_fValue;
            // Builds on the target, not the current zoom, so quick wheel steps add up. With target
            // 1 and step 0.01, k = 10 gives 1.1 / 0.9 = 1.22 and k = -10 gives 0.9.
            float z = (1.0f + float(k) * step) * m_fTargetZoom;
            if (k > 0)
                z /= 1.0f - float(k) * step;
            if (k < 0 && Vars::vell_CameraRTSRelativeZoomingMode.m_nValue)
            {
                // The ground point under the cursor before the zoom, compared after the frame is
                // built to shift the view.
                P0 = svc.GetCursorTerrainPoint(*this);
                bZoomAtCursor = true;
            }
            m_fTargetZoom = ClampZoom(z);
            m_fZoomEasingTime = Vars::vell_CameraRTSZoomingScrollTime.m_fValue;
            if (m_fZoomEasingTime == 0.0f)
                m_fZoom = m_fTargetZoom;
        }
    }
    if (!bRightLocked)
        ZoomByPad(fDt, R, T);
    if (bZooming)
        m_fZoom = ClampZoom(m_fZoom);

    // Height: all at once while a fast or rotate key is held, else by the inertia.
    const float p = Clamp(m_fPendingHeight, m_fMinHeight - m_fHeight, m_fMaxHeight - m_fHeight);
    const float a = (bFastHeld || bRotateHeld) ? p : std::min(fDt * m_fHeightInertia, 1.0f) * p;
    m_fPendingHeight = p - a;
    m_fHeight += a;
    m_vEye.z += a;
    m_vLookAt.z += a;

    // After all steering and before the ground lookup, so the height is read where the camera will
    // be.
    ClampEyeLookAt();

    // Follow the ground.
    float g = m_vLookAt.z;
    int32_t nz = 0;
    if (svc.HasSession() && GetGroundZ(ToGame(m_vLookAt), nz))
        g = float(nz) * 0.01f;
    const float d = m_vEye.z - g;
    // Over sudden steps in the ground the eye may lag only 10 units too low or 20 too high. Height
    // 30 with the ground 15 below gives c = 20, and an inertia share of 0.1 puts the eye at 21
    // above ground.
    const float lo = std::max(m_fHeight - 10.0f, 0.5f), hi = m_fHeight + 20.0f;
    const float c = d > hi ? hi : (d < lo ? lo : d);
    m_vEye.z = std::min(fDt * m_fHeightInertia, 1.0f) * (m_fHeight - c) + c + g;
    m_vLookAt.z = m_vEye.z - m_fHeight;

    // An eye straight above its target would look parallel to the up axis and leave the frame
    // without a right direction, so the target is nudged.
    if (m_vEye.x == m_vLookAt.x && m_vLookAt.y == m_vEye.y)
        m_vLookAt.y += 0.003f;
    // Built before the second cursor lookup, which reads the new frame.
    BuildFrame();

    if (bZooming && bZoomAtCursor)
    {
        Tamb::Point P1 = svc.GetCursorTerrainPoint(*this);
        // Both points are clamped alike, so a cursor beyond the border does not drag the view
        // outwards.
        ClampLookat(P0);
        ClampLookat(P1);
        // Moves the view by how far the ground slid under the cursor: 5000 before and 4800 after
        // shift it by 2 world units.
        const float dx = float(P0.x - P1.x) * 0.01f, dy = float(P0.y - P1.y) * 0.01f;
        m_vLookAt.x += dx, m_vLookAt.y += dy;
        m_vEye.x += dx, m_vEye.y += dy;
        BuildFrame();
    }
}

} // namespace Vell
