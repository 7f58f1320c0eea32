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

#include <cstdint>

#include "Tamb/base/crError.h"
#include "Tamb/math/mathPoint.h"
#include "Tamb/math/mathTransform.h"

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
};

// Change callbacks: the vertical limits ("vell.FovAngleAutoMinY", "vell.FovAngleAutoMaxY",
// degrees) as radians, and the easing of field-of-view transitions ("vell.CameraFovEasing",
// by name; an unknown name keeps the current one).
void OnFovAngleAutoLimitChanged(Kesh::LuaVar* pVar);
void OnEasingSettingChanged(Kesh::LuaVar* pVar);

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

class RtsCam : public FrameController
{
public:
    // The controller's own save state.
    virtual Tamb::ErrorText Persist(Tamb::IPersistStream* pStream) { (void)pStream; return nullptr; }
};

class ThirdPersonCam : public FrameController
{
public:
    virtual Tamb::ErrorText Persist(Tamb::IPersistStream* pStream) { (void)pStream; return nullptr; }
};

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
