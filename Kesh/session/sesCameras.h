// The camera side of the views layout: the view's camera record and the four frame controllers
// that steer a view, as far as the layout drives them. The renderer derives its cameras from
// these classes and installs a factory (SetViewCameraFactory); without one every view gets these
// plain ones, whose device questions have neutral answers and whose controllers do nothing per
// frame.
//
// Units: the camera works in float world units (1 = 100 game units); script and setting angles
// are arc-minutes (21600 to the turn), stored angles radians. Matrices are row-major for row
// vectors; view space is left-handed (x right, y up, z along the view), depth 0 at the near
// plane and 1 at the far plane.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <mutex>
#include <vector>

#include "Tamb/base/crError.h"
#include "Tamb/math/mathPoint.h"
#include "Tamb/math/mathTransform.h"
#include "session/sesEasing.h"

namespace Tamb {
class IPersistStream;
}

namespace Kesh {
struct GameObject;
class LuaVar;
} // namespace Kesh

namespace Vell {

// Arc-minutes to radians, in double precision, narrowed.
float ArcMinutesToRadians(double fArcMinutes);
// World units to game units: trunc(v * 100 + 0.1), held to the int32 range.
int32_t ToGameUnits(float f);

// The camera of one view. The render core copies the record by value into each frame (the
// copy keeps only this base part), so every field is plain data.
class Camera
{
public:
    Camera();
    virtual ~Camera() = default;
    Camera(const Camera&) = default;
    Camera& operator=(const Camera&) = default;

    // Advances a field-of-view transition and sets the effective and unlimited angles.
    virtual void UpdateFov();
    // View, view rotation and projections from m_frame, the angles, the planes and "vell.Ortho".
    virtual void UpdateMatrices();
    // From a viewport at least one unit wide and high, else from the render target; then
    // UpdateFov. Without a render target of any size the aspect stays.
    virtual void SetAspectFromViewport(const Tamb::Box& viewport);

    // What the camera asks of the renderer. Plain cameras: no target (0 x 0), no frame data.
    virtual void GetRenderTargetSize(int32_t& nWidth, int32_t& nHeight) const;
    // The map projection's inputs: the projection direction of the renderer's current frame and
    // the map's size in game units; false before the renderer has built a frame.
    virtual bool GetMapProjection(Vec3& direction, int32_t& nMapWidth, int32_t& nMapHeight) const;

    // Angles in arc-minutes, times in seconds; each switches the automatic mode off, and a time
    // <= 0 takes effect at once.
    void SetFovX(int32_t nArcMinutes, float fSeconds);
    void SetFovY(int32_t nArcMinutes, float fSeconds);
    void SetFovXRadians(float fRadians, float fSeconds);
    // The horizontal angle follows the aspect between the two ends (radians); a low aspect of 0
    // switches the automatic mode off.
    void SetAutoFov(float fSeconds, float fFovAtMin, float fAspectMin, float fFovAtMax, float fAspectMax);
    void AdvanceFovBlend(float fDt);

    // The pixel of a world point (game units) in the whole render target; true when the point
    // lies in front of the camera beyond the near plane. A point behind is mirrored through the
    // camera plane and still gives a pixel.
    bool GameToScreen(const Tamb::Point& p, int32_t out[2]) const;
    // The world point (world units) on the line of sight of a pixel; always true. A camera
    // whose view and projection cannot be inverted answers the frame's position.
    bool ScreenToGame(const int32_t pixel[2], float out[3]) const;
    bool ScreenToGamePoint(const int32_t pixel[2], Tamb::Point& out) const;
    // The pixel of p seen from another eye along this camera's direction (z up); false, with
    // nothing written, when p is not in front of that eye.
    bool GameToCamera(const Tamb::Point& p, const Tamb::Point& eye, int32_t out[2]) const;

    // Row r of the frame (0 right, 1 up, 2 viewing direction).
    Vec3 FrameRow(int r) const { return Vec3{m_frame.m_aRot[r][0], m_frame.m_aRot[r][1], m_frame.m_aRot[r][2]}; }

    float m_fFovX;           // effective horizontal field of view, radians
    float m_fFovY;           // effective vertical one
    float m_fAspect = 1.0f;  // width / height
    float m_fFovXUnlimited = 0.0f; // before the vertical limits
    float m_fFovYUnlimited = 0.0f;
    float m_fFovXTarget;
    float m_fFovBlendTime = 0.0f;    // remaining transition, seconds; <= 0 none
    float m_fFovBlendElapsed = 0.0f; // since the last UpdateFov
    float m_fAutoAspectMin = 0.0f;   // 0: no automatic field of view
    float m_fAutoFovXMin = 0.0f;
    float m_fAutoAspectMax = 0.0f;
    float m_fAutoFovXMax = 0.0f;
    float m_fNearZ = 1.0f;
    float m_fFarZ = 2047.0f;
    uint32_t m_uFlags = 0; // bit 0: cleared when the renderer prepares the frame's camera
    float m_fProjOffsetX = 0.0f; // added to normalised device x and y
    float m_fProjOffsetY = 0.0f;
    Transform m_frame; // copy of the view's frame; position x NaN: not placed
    Matrix4x4 m_mView{};
    Matrix4x4 m_mViewRot{};
    Matrix4x4 m_mProj{};
    Matrix4x4 m_mProj2{};
    // Sub-texel offsets of this frame's projection, in -1..1 (0 until a camera effect sets
    // them); the sun light follows them for soft shadow edges.
    float m_afJitter[2] = {0.0f, 0.0f};

private:
    // Keeps the inverse of view x projection with the pair it was made from; ScreenToGame uses
    // it while both matrices are unchanged (writers outside UpdateMatrices are caught so).
    void KeepViewProjInverse();
    Matrix4x4 m_mInverseOfView{};
    Matrix4x4 m_mInverseOfProj{};
    Matrix4x4 m_mViewProjInverse{};
    bool m_bViewProjInvertible = false;
};

// Change callbacks: the vertical limits ("vell.FovAngleAutoMinY", "vell.FovAngleAutoMaxY",
// degrees) as radians, and the easing of field-of-view transitions ("vell.CameraFovEasing",
// by name; an unknown name keeps the current one).
void OnFovAngleAutoLimitChanged(Kesh::LuaVar* pVar);
void OnEasingSettingChanged(Kesh::LuaVar* pVar);
// The strategy camera's wheel-zoom easing ("vell.CameraRTSZoomingScrollEasing", by name; an
// unknown name, or one without a position function, keeps the current one). Linear at first.
void OnCameraEasingChanged(Kesh::LuaVar* pVar);
EasingPositionFn GetWheelZoomEasing();

// The base of the controllers that steer a view; slot order as the renderer's controllers have
// it. A controller is detached (no frame) until a view makes it active.
class FrameController
{
public:
    virtual ~FrameController() = default;
    // Right after attaching to a view frame / before a controller with a frame is detached.
    virtual void Activate() {}
    virtual void Deactivate() {}
    virtual void ClearPending() {}
    virtual void Update(float fDt) { (void)fDt; }
    virtual void GetVelocity(float* pOut) { pOut[0] = pOut[1] = pOut[2] = 0.0f; }
    virtual bool IsLocked() { return m_bLocked; }
    virtual void Lock() { m_bLocked = true; }
    virtual void Unlock() { m_bLocked = false; }
    virtual uint32_t GetClassId() { return 0x6663746c; } // 'fctl'
    // A part of the update that may wait for the game lock, so it runs with no camera lock
    // held: after Update, TakeUnlockedStep says whether one is left; the views run it and then,
    // back under the lock and only while the controller still steers the view, FinishUpdate.
    virtual bool TakeUnlockedStep() { return false; }
    virtual void RunUnlockedStep() {}
    virtual void FinishUpdate() {}

    // Deactivates when a frame is replaced by none, activates when one is given.
    void SetFrame(Transform* pFrame);
    // The lock flag; reading detaches (the view attaches the controller again).
    Tamb::ErrorText Persist(Tamb::IPersistStream* pStream);
    // The frame's origin and the point 5 units along its view, in game units.
    static void GetPosLookAt(Tamb::Point& pos, Tamb::Point& lookAt, const Transform& frame);
    // Eye and look-at in game units (thousandths of them when precise), z up; nothing without a
    // frame.
    void PlaceFrame(const Tamb::Point& eye, const Tamb::Point& lookAt, bool bPrecise);

    Transform* m_pFrame = nullptr; // the view frame it writes; null while detached
    bool m_bLocked = false;
};

class FlyingCam : public FrameController
{
public:
    // Looks from eye to look-at (game units) with z up and takes its yaw and pitch from there.
    void SetPosLookAt(const Tamb::Point& eye, const Tamb::Point& lookAt);
    // The lock flag, then the move and scroll speeds.
    Tamb::ErrorText Persist(Tamb::IPersistStream* pStream);

    float m_fSpeed = 150.0f;
    float m_fTurnSpeed = 80.0f; // the scroll speed
    float m_fYaw = 0.0f;        // radians
    float m_fPitch = 0.0f;
};

class MaxCam : public FrameController
{
public:
    // Keeps the object (null: none) and draws it always.
    void SetAnimObj(Kesh::GameObject* pObject);

    float m_fDistance = -1000.0f;
    // The object whose camera spots the orbit camera follows, by handle (a destroyed object
    // resolves to none); 0 for none.
    int32_t m_hAnimObj = 0;
};

// The strategy camera's record: pose, tuning, scripted move, zoom easing and timed rotation, in
// world units and seconds. The steering lives with the renderer (a class derived from this one);
// the record and its save layout are here, so a save reads alike with or without the renderer.
class RtsCam : public FrameController
{
public:
    RtsCam();

    // The save record; reading detaches the frame and leaves the scroll border, the key latches
    // and the move easing as they are.
    virtual Tamb::ErrorText Persist(Tamb::IPersistStream* pStream);

    int32_t GetUpDownSpeed() const { return m_nUpDownSpeed; }
    void SetUpDownSpeed(int32_t n) { m_nUpDownSpeed = n; }
    void GetRotationRadius(float& fLow, float& fHigh) const { fLow = m_fLowRotationRadius, fHigh = m_fHighRotationRadius; }
    void SetRotationRadius(float fLow, float fHigh) { m_fLowRotationRadius = fLow, m_fHighRotationRadius = fHigh; }
    void GetLookAt(float out[3]) const { out[0] = m_vLookAt.x, out[1] = m_vLookAt.y, out[2] = m_vLookAt.z; }
    float GetLookatDist() const { return m_fLookAtDist; }
    void SetMapBox(const Vec3& vMin, const Vec3& vMax) { m_vMapBoxMin = vMin, m_vMapBoxMax = vMax; }
    void GetMapBox(Vec3& vMin, Vec3& vMax) const { vMin = m_vMapBoxMin, vMax = m_vMapBoxMax; }
    bool HasMapBox() const { return m_vMapBoxMax.x - m_vMapBoxMin.x > 1e-5f; }
    void SetScrollBorder(float f) { m_fScrollBorder = f; }
    // Both limits as given, then the target zoom and the zoom into them: below min gives min,
    // else at most max (a min above max then gives max).
    void SetZoomLimits(float fMin, float fMax);
    void GetZoomLimits(float& fMin, float& fMax) const { fMin = m_fMinZoom, fMax = m_fMaxZoom; }
    void GetZoom(float& f) const { f = m_fZoom; }
    // Zoom and target at once; ends a zoom easing.
    void SetZoom(float f);
    // The target, eased over the time (at once for a time of 0).
    void SetZoom(float f, float fTime);
    float ClampZoom(float f) const;
    float GetRotateSpeed() const { return m_fRotateSpeed; }
    void SetRotateSpeed(float f) { m_fRotateSpeed = f; }
    void GetMoveSpeeds(float& fNormal, float& fFast) const { fNormal = m_fMoveSpeedNormal, fFast = m_fMoveSpeedFast; }
    void SetMoveSpeeds(float fNormal, float fFast) { m_fMoveSpeedNormal = fNormal, m_fMoveSpeedFast = fFast; }
    float GetHeightInertia() const { return m_fHeightInertia; }
    void SetHeightInertia(float f) { m_fHeightInertia = f; }
    void GetHeightLimits(float& fMin, float& fMax) const { fMin = m_fMinHeight, fMax = m_fMaxHeight; }
    // The pan speed is divided by the minimum height: a minimum that is not a positive number
    // (or a maximum below it) is refused and false returned, the limits unchanged.
    bool SetHeightLimits(float fMin, float fMax);
    // A scripted move, a zoom easing or a timed rotation still running.
    bool IsMoving() const;

    Vec3 m_vEye{0, 0, 0};
    Vec3 m_vLookAt{0, 0, 0};
    float m_fLookAtDist = 40.0f;
    float m_fHeight = 0.0f;
    float m_fMaxHeight = 75.0f;
    float m_fMinHeight = 20.0f;
    float m_fHeightInertia = 4.0f;
    float m_fPendingHeight = 0.0f;
    float m_fMoveSpeedNormal = 40.0f;
    float m_fMoveSpeedFast = 160.0f;
    float m_fSpareSpeed = 25.0f;
    float m_fRotateSpeed = 3.0f;
    float m_fLowRotationRadius = 10.0f;
    float m_fHighRotationRadius = 20.0f;
    float m_fZoom = 1.0f;
    bool m_bYawRestore = true;
    // Written by the input handlers (game thread) and the update (frame-building workers).
    std::atomic<bool> m_bRotating{false};
    std::atomic<bool> m_bLatchUp{false}, m_bLatchDown{false}, m_bLatchLeft{false}, m_bLatchRight{false};
    float m_fMinZoom = 0.7f;
    float m_fMaxZoom = 1.5f;
    float m_fScrollBorder = 0.035f;
    Vec3 m_vMapBoxMin{0, 0, 0};
    Vec3 m_vMapBoxMax{0, 0, 0};
    int32_t m_nLockedZ = INT32_MAX; // game units; INT32_MAX: none
    int32_t m_nUpDownSpeed = 5;
    Vec3 m_vMoveTargetEye{0, 0, 0}, m_vMoveTargetLookAt{0, 0, 0};
    Vec3 m_vMoveStartEye{0, 0, 0}, m_vMoveStartLookAt{0, 0, 0};
    Vec3 m_vMoveVelocity{0, 0, 0};
    float m_fTargetZoom = 1.0f;
    float m_fMoveElapsed = 0.0f, m_fMoveRemaining = 0.0f;
    EasingPositionFn m_pfnMovePosition;
    EasingVelocityFn m_pfnMoveVelocity;
    float m_fZoomEasingTime = 0.0f;
    float m_fRotationElapsed = 0.0f, m_fRotationDuration = 0.0f;
    float m_fRotationApplied = 0.0f, m_fRotationTotal = 0.0f;
    float m_fPadAccelerationTime = 0.0f;
};

// A point eased over game time: `to` from `end` on, `from` up to `start`, integer steps between
// (an unset height stays unset).
struct TimedPoint
{
    Tamb::Point from{0, 0, 0}, to{0, 0, 0};
    int32_t start = 0, end = 0;
    Tamb::Point At(int32_t t) const;
    // To v over d ms from now: from the current value (d != 0) or v itself.
    void Set(const Tamb::Point& v, int32_t d, int32_t now);
    void Snap(const Tamb::Point& v, int32_t now);
    Tamb::ErrorText Persist(Tamb::IPersistStream* pStream);
};
struct TimedValue
{
    int32_t from = 0, to = 0;
    int32_t start = 0, end = 0;
    int32_t At(int32_t t) const;
    void Set(int32_t v, int32_t d, int32_t now);
};

// The third-person camera's record and the operations that need no input: timed eye, look-at,
// offsets, pan, zoom and roll, the pitch rules and the save layout. Every operation takes the
// shared third-person lock (GetLock). Game units, arc-minutes (roll in degrees), zoom 10000 = 1,
// milliseconds of game time. The renderer's class adds the per-frame update and the input.
class ThirdPersonCam : public FrameController
{
public:
    ThirdPersonCam();
    ~ThirdPersonCam() override = default;

    void ClearPending() override { DetachObjects(); }

    static std::recursive_mutex& GetLock();
    // "now" of the operations (the game time) and the render time of the frame being built;
    // both the session's game time until replaced (tests, the renderer). Null restores it.
    using Clock = int32_t (*)();
    static void SetClocks(Clock pfnNow, Clock pfnRender);
    static int32_t Now();
    static int32_t RenderTime();

    // Defaults everywhere, the followed objects dropped.
    void Reset();

    Tamb::Point GetEye();
    Tamb::Point GetPan();
    Tamb::Point GetEyeOffset();
    Tamb::Point GetLookAtOffset();
    int32_t GetZoom();
    int32_t GetRoll();
    int32_t GetRollOffset();
    // The locked look-at while that is on, else the look-at now.
    Tamb::Point GetLookAt();
    Tamb::Point GetLockedLookAt();
    void SetEye(const Tamb::Point& p, int32_t nDuration);
    void SetLookAt(const Tamb::Point& p, int32_t nDuration);
    void SetEyeOffset(const Tamb::Point& p, int32_t nDuration);
    void SetLookAtOffset(const Tamb::Point& p, int32_t nDuration);
    // An unset target height becomes 0.
    void SetPan(const Tamb::Point& p, int32_t nDuration);
    void SetZoom(int32_t n, int32_t nDuration);
    void SetRoll(int32_t n, int32_t nDuration);
    void SetRollOffset(int32_t n, int32_t nDuration);
    void SetLockedLookAt(const Tamb::Point& p, int32_t nDuration);
    void ClearLockedLookAt();
    void GetZoomTarget(int32_t& nTarget, int32_t& nDuration);
    // Arc-minutes, from the eye and the look-at now (no offsets). The UI turns camera-relative
    // rotations by the first view's yaw.
    int32_t GetPitch();
    int32_t GetYaw();

    // Followed objects, by handle where they have one: a destroyed object drops out.
    void AttachObject(Kesh::GameObject* pObject);
    void DetachObject(Kesh::GameObject* pObject);
    void DetachObjects();
    bool IsAttachedToObject(Kesh::GameObject* pObject);
    bool HasObjects();
    // The live followed objects, in order.
    void GetObjects(std::vector<Kesh::GameObject*>& out);
    // Drops the objects that are no longer alive.
    void PruneObjects();
    // Mean visual position at the render time; invalid (INT32_MIN) when no object counts.
    virtual Tamb::Point GetFollowPos();
    // The first followed object's facing at the render time.
    int32_t GetFollowedYaw();

    int32_t ResolvedDefaultPitch();
    int32_t DistanceAtPitch(int32_t nPitch);
    // The eye-to-look-at vector of a pitch along a direction (x, y).
    Tamb::Point PitchVector(const Tamb::Point& direction, int32_t nPitch);
    // Returns the previous default (resolved).
    int32_t OverrideDefaultPitch(bool bNow, int32_t nPitch);
    void EnableFollow(bool b);
    void EnableCollisionAdjust(bool b);
    void SetAutoRotate(float f);
    void SetControllerMask(uint32_t u);
    uint32_t GetControllerMask();
    // Sets the flag; the renderer's class also switches the relative mouse mode.
    virtual void EnableMouseControl(bool b);
    void AlignBehindCharacter();
    void SetView(const Tamb::Point& lookAt, const Tamb::Point& direction, int32_t nPitch, bool bAddVerticalOffset);

    // The save record (auto-rotation and the smoothing state stay as they are).
    virtual Tamb::ErrorText Persist(Tamb::IPersistStream* pStream);

    struct Followed
    {
        Kesh::GameObject* pObject;
        int32_t hHandle; // 0: none, the pointer is used as it is
    };
    std::vector<Followed> m_Objects;
    bool m_bFollow = true;
    bool m_bCollisionAdjust = true;
    bool m_bManualRotation = false, m_bManualByPad = false;
    bool m_bPitchReturning = false;
    int32_t m_nPitch = 0;
    int32_t m_nAlignTimer = -1;
    uint32_t m_uPadMask = 0;
    bool m_bMouseControl = false;
    bool m_bLockedLookAt = false;
    int32_t m_nDefaultPitch = -5400; // -5400: unset
    float m_fAutoRotate = 0.0f;      // arc-minutes per second
    TimedPoint m_Pan;
    TimedValue m_Zoom, m_Roll, m_RollOffset;
    TimedPoint m_LookAt, m_Eye, m_LookAtOffset, m_EyeOffset, m_LockedLookAt;
    Tamb::Point m_SmoothedPos{0, 0, 0};
    Tamb::Point m_PrevTarget{INT32_MIN, INT32_MIN, INT32_MIN};
    float m_afVelocity[3] = {0.0f, 0.0f, 0.0f};
    int32_t m_nLastStepTime = 0;

protected:
    Kesh::GameObject* Resolve(Followed& f);
};

// A list of objects as a count and object references; reading empties the list first.
Tamb::ErrorText PersistObjectList(Tamb::IPersistStream* pStream, std::vector<Kesh::GameObject*>& list);

// Places a controller's frame from eye and look-at in thousandths of game units, rolled about
// the view by roll radians. Equal points, or a view along the rolled up vector, leave the frame
// as it was.
void SetFrameLookAtRoll(FrameController* pController, const Tamb::Point& eye, const Tamb::Point& lookAt, float fRoll);

} // namespace Vell

// From `from` at t0 to `to` at t1 (milliseconds), extrapolated past t1; an unset z stays unset.
void InterpolatePoint(Tamb::Point& out, const Tamb::Point& from, const Tamb::Point& to, int32_t t0, int32_t t1,
                      int32_t t);

namespace Kesh {

// The camera and controllers of one view, owned by the view.
struct TViewCameras
{
    Vell::Camera* m_pCamera = nullptr;
    Vell::RtsCam* m_pRtsCam = nullptr;
    Vell::MaxCam* m_pMaxCam = nullptr;
    Vell::ThirdPersonCam* m_pThirdPersonCam = nullptr;
    Vell::FlyingCam* m_pFlyingCam = nullptr;
};

// Fills all five; views made after the call use it. Null restores the plain cameras.
using ViewCameraFactory = void (*)(TViewCameras& out);
void SetViewCameraFactory(ViewCameraFactory pfn);

} // namespace Kesh
